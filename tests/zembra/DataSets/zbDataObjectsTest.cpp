// Data objects over a model component on SQLite: the tree, data sets made on
// demand with their master wiring, forwarded events, parameters, names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/DataSets/zbDataObjects.h"

using namespace zb;
using namespace vcl;
using zbtest::RaisedText;

namespace {

// Order (Number; Lines composition of Line (Qty)).
struct Orders {
  // Members are destroyed in reverse order, so the data objects go before the model, the model
  // before the adapter, and the directory that holds the database file goes last.
  nvltest::TempDir dir;
  zbtest::TAdapterPtr adapter = zbtest::OpenSQLite(dir.File("orders.db"));
  TComponentPtr<TzbModel> model = CreateUnowned<TzbModel>();
  TComponentPtr<TzbDataObjects> objects = CreateUnowned<TzbDataObjects>();

  // The classes are described first, then the model is opened and its tables generated; only after
  // that can objects be stored. The loop leaves order 1 with one line of Qty 10 and order 2 with
  // one line of Qty 20, so a quantity tells which order a detail is showing.
  Orders() {
    model->SetDatabaseAdapter(adapter.get());
    TDomainModel* m = model->DomainModel();
    m->AddObject("Order", "", 0)->AddAttribute("Number", "Integer", 0);
    m->AddObject("Line", "", 0)->AddAttribute("Qty", "Integer", 0);
    m->GetObject("Order", "")->AddRelation("Lines", "Line", rtComposition, 0)->SetTargetMaxCount(Unlimited);
    model->Open();
    model->GenerateDatabase(false, nullptr);
    for (int32_t n : {1, 2}) {
      TzbRef<IzbObject> o = model->Database()->CreateObject("Order");
      o->GetProperties("Number")->SetValue(Variant(n));
      o->Update();
      TzbRef<IzbObject> l = o->GetProperties("Lines")->GetAsObjects()->Add();
      l->GetProperties("Qty")->SetValue(Variant(n * 10));
      l->Update();
    }
    objects->SetModel(model.get());
  }
  ~Orders() {
    // The data objects are released while the model they work on is still open.
    objects.reset();
    model->Close();
  }
  // Only describes the tree; no data set is made here. Orders is sorted by number, so order 1 is
  // the first record once it opens. The child is returned, and the parent can be reached by name.
  TzbDataObject* Tree() {
    TzbDataObject* o = objects->AddObject("Orders", "");
    o->ObjectClassName = "Order";
    o->ObjectAttributes = "[Number]";
    o->ObjectOrder = "[Number]";
    TzbDataObject* l = objects->AddObject("Lines", "Orders");
    // The child names a relation of its master and no class of its own: its records are the lines
    // of the current order.
    l->MasterRelationName = "Lines";
    l->ObjectAttributes = "[Qty]";
    return l;
  }
};

}  // namespace

TEST(DataObjects, AChildMakesItsParentFirstAndFollowsIt) {
  Orders f;
  f.Tree();
  EXPECT_EQ(f.objects->ObjectCount(), 2);
  EXPECT_EQ(f.objects->Objects(1)->Parent(), f.objects->Objects(0));
  std::vector<std::string> made;
  // Hooked before the first DataSets call, so the list records both data sets in the order they
  // are made, although only Lines is asked for.
  f.objects->OnCreateDataSet = [&](TzbCustomDataObjects*, const std::string& name, TzbDataSet*) {
    made.push_back(name);
  };
  TzbDataSet* lines = f.objects->DataSets("Lines");
  EXPECT_EQ(made, (std::vector<std::string>{"Orders", "Lines"})) << "the child has its parent made first";
  TzbDataSet* orders = f.objects->DataSets("Orders");
  EXPECT_EQ(lines->MasterDataSet(), orders);
  EXPECT_TRUE(lines->Active());
  EXPECT_EQ(lines->FieldByName("Qty")->AsInteger(), 10);
  // Moving the master from order 1 to order 2 is enough to turn the detail's 10 into 20; nothing
  // is called on the detail itself.
  orders->Next();
  EXPECT_EQ(lines->FieldByName("Qty")->AsInteger(), 20);
  EXPECT_EQ(f.objects->DataSources("Lines")->DataSet(), lines);
  EXPECT_TRUE(f.objects->Active());
  // Close also makes each data object give up its data set, so the pointers taken above must not
  // be used after this call.
  f.objects->Close();
  EXPECT_FALSE(f.objects->Active());
  EXPECT_EQ(f.objects->ObjectByName("Lines")->DataSet(), nullptr);
}

TEST(DataObjects, EventsComeWithTheDataObjectsName) {
  Orders f;
  f.Tree();
  std::vector<std::string> heard;
  f.objects->AfterScroll = [&](TzbCustomDataObjects* sender, const std::string& name, TzbDataSet* ds) {
    EXPECT_EQ(sender, f.objects.get());
    heard.push_back(name + ":" + ds->Name());
  };
  f.objects->OnDataChange = [&](TzbCustomDataObjects*, const std::string& name, TField* field) {
    heard.push_back(name + "." + field->FieldName);
  };
  f.objects->DataSources("Orders");
  // Whatever was heard while the data source and its data set were set up is dropped, so the list
  // holds only what the steps below cause.
  heard.clear();
  TzbDataSet* orders = f.objects->DataSets("Orders");
  orders->Next();
  orders->Edit();
  // Two entries are expected in all: Next gives the scroll and this assignment gives the data
  // change, while Edit and Cancel add none.
  orders->FieldByName("Number")->SetAsInteger(5);
  orders->Cancel();
  EXPECT_EQ(heard, (std::vector<std::string>{"Orders:" + orders->Name(), "Orders.Number"}));
}

TEST(DataObjects, NamesParamsAndErrors) {
  Orders f;
  TzbDataObject* lines = f.Tree();
  EXPECT_EQ(RaisedText([&] { f.objects->AddObject("Lines", ""); }), "Объект данных \"Lines\" уже существует");
  EXPECT_EQ(RaisedText([&] { lines->SetName("Orders"); }), "Объект данных с именем \"Orders\" уже существует");
  EXPECT_EQ(RaisedText([&] { f.objects->DataSets("Nope"); }), "Объект данных \"Nope\" не найден");
  // The class name is checked when it is set: TzbTable is refused, TzbQuery and TzbExposer are
  // taken. The message names the data object, not the class.
  EXPECT_EQ(RaisedText([&] { lines->SetDataSetClassName("TzbTable"); }),
            "Неизвестный класс объекта данных \"Lines\"");
  lines->SetDataSetClassName("TzbQuery");
  EXPECT_EQ(lines->DataSetClassName(), "TzbQuery");
  lines->SetDataSetClassName("TzbExposer");

  TzbDataObject* orders = f.objects->ObjectByName("Orders");
  // The filter belongs to the data object, while the value of :N is kept by the component. With N
  // = 1 one of the two orders matches.
  orders->ObjectFilter = "[Number] = :N";
  f.objects->SetParamByName("N", "1");
  TzbDataSet* ds = f.objects->DataSets("Orders");
  EXPECT_EQ(ds->RecordCount(), 1);
  // A change of the parameters reopens the open data sets with the new values.
  f.objects->SetParamByName("N", "2");
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->FieldByName("Number")->AsInteger(), 2);
  f.objects->DeleteObject("Orders");
  EXPECT_EQ(f.objects->ObjectCount(), 0) << "the children go with their parent";
}

TEST(DataObjects, AssignCopiesTheTreeThroughTheTextForm) {
  Orders f;
  TzbDataObject* lines = f.Tree();
  lines->Options = DataSetOptions({dsoCreateChildObjects});
  lines->AutoRefresh = true;
  f.objects->NameSpace = "";
  f.objects->SetName("Source");
  std::string heard;
  // The source is never opened in this test, so this text can be filled only by way of the copy.
  f.objects->AfterOpen = [&](TzbCustomDataObjects*, const std::string& name, TzbDataSet*) { heard += name + ";"; };
  auto copy = CreateUnowned<TzbDataObjects>();
  // The copy has a name of its own, which Assign must not replace with the source's.
  copy->SetName("Copy");
  copy->SetModel(f.model.get());
  copy->Assign(*f.objects);
  EXPECT_EQ(copy->Name(), "Copy");
  ASSERT_EQ(copy->ObjectCount(), 2);
  TzbDataObject* l = copy->ObjectByName("Lines");
  // Parent and owner must lead to the copy's own objects, not back into the source tree.
  EXPECT_EQ(l->Parent(), copy->ObjectByName("Orders"));
  EXPECT_EQ(l->Owner(), copy.get());
  EXPECT_EQ(l->MasterRelationName, "Lines");
  EXPECT_EQ(l->Options, DataSetOptions({dsoCreateChildObjects}));
  EXPECT_TRUE(l->AutoRefresh);
  EXPECT_EQ(copy->ObjectByName("Orders")->ObjectOrder, "[Number]");
  EXPECT_FALSE(copy->Active()) << "reading opens nothing";
  copy->Open();
  EXPECT_EQ(copy->DataSets("Lines")->FieldByName("Qty")->AsInteger(), 10);
  EXPECT_EQ(heard, "Orders;Lines;") << "the event bindings come along";
  copy.reset();
}
