// Object data sets on SQLite through a model component: exposers over a class
// with an inherited attribute and a reference path, editable and read-only,
// master-detail over a composition, an aggregation and a reference, object
// queries, parameters, and the refresh at the application's idle moment. The
// class tables are read back by SQLite itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/DataSets/zbDataSetExposer.h"

using namespace zb;
using namespace vcl;
using zbtest::RaisedText;

namespace {

// Party (Code) <- Person (Name, Age; Boss -> Person); Order (Number; Buyer ->
// Person; Lines composition of Line; Tags aggregation of Tag); Line (Qty); Tag (Label).
struct Shop {
  // The order of these members matters: the path is built from the directory and the adapter opens
  // the path. The path is kept because the tables are also read straight from the file.
  nvltest::TempDir dir;
  std::string file = dir.File("shop.db");
  zbtest::TAdapterPtr adapter = zbtest::OpenSQLite(file);
  TComponentPtr<TzbModel> model = CreateUnowned<TzbModel>();
  // Owns the data sets the tests make; the tests themselves hold plain pointers.
  std::vector<TComponentPtr<TzbDataSet>> sets;

  Shop() {
    model->SetDatabaseAdapter(adapter.get());
    // The model has no storage: it is built again at every open.
    model->OnBeforeOpen = [this](TzbModel*) { Build(); };
    // The handler above must be in place before this first open, or there would be no classes to
    // generate tables for. Closing and reopening the model later builds the classes again but does
    // not generate the tables again.
    model->Open();
    model->GenerateDatabase(false, nullptr);
  }
  void Build() {
    TDomainModel* m = model->DomainModel();
    // All classes are added before any relation or generalization, so the lines below can name
    // them in whatever order they need.
    for (const char* n : {"Party", "Person", "Order", "Line", "Tag"}) m->AddObject(n, "", 0);
    Class("Party")->AddAttribute("Code", "String", 10);
    // A person is therefore stored in two tables: Code in Party's, Name and Age in Person's. The
    // tests on rollback, inserts and deletes rely on this split.
    Class("Person")->AddGeneralization("Party");
    Class("Person")->AddAttribute("Name", "String", 40);
    Class("Person")->AddAttribute("Age", "Integer", 0);
    Class("Person")->AddRelation("Boss", "Person", rtAggregation, 0);
    Class("Order")->AddAttribute("Number", "Integer", 0);
    Class("Order")->AddRelation("Buyer", "Person", rtAggregation, 0);
    Class("Order")->AddRelation("Lines", "Line", rtComposition, 0)->SetTargetMaxCount(Unlimited);
    // Both Lines and Tags hold many objects, but a line is a part of its order, while a tag exists
    // by itself and can be linked and unlinked without being deleted.
    TModelRelation* tags = Class("Order")->AddRelation("Tags", "Tag", rtAggregation, 0);
    tags->SetTargetMaxCount(Unlimited);
    Class("Line")->AddAttribute("Qty", "Integer", 0);
    Class("Tag")->AddAttribute("Label", "String", 20);
  }
  // Data sets are released newest first, so a detail made after its master goes before it; only
  // then is the model closed.
  ~Shop() {
    while (!sets.empty()) sets.pop_back();
    model->Close();
  }
  TModelObject* Class(const std::string& n) { return model->DomainModel()->GetObject(n, ""); }
  TzbDatabase* Db() { return model->Database(); }
  // Stores a person through the object database, without a data set, and returns its id, which can
  // serve as the boss of another person. A boss of 0 means none, and the reference is then left
  // unset.
  int32_t Person(const std::string& name, int32_t age, const std::string& code, int32_t boss = 0) {
    TzbRef<IzbObject> p = Db()->CreateObject("Person");
    p->GetProperties("Name")->SetValue(Variant(name));
    p->GetProperties("Age")->SetValue(Variant(age));
    p->GetProperties("Code")->SetValue(Variant(code));
    if (boss) p->GetProperties("Boss")->SetAsObjectId(boss);
    p->Update();
    return p->GetObjectId();
  }
  // The data set is made without an owner and handed to sets, which keeps it until the fixture
  // ends. Callers must not delete the pointer they get.
  template <class T = TzbExposer>
  T* Make(const std::string& name) {
    T* ds = Create<T>(nullptr);
    sets.emplace_back(ds);
    ds->SetName(name);
    ds->SetModel(model.get());
    return ds;
  }
  // Returned closed, so that a test can still set filter, options or parameters. The number in the
  // name is the count of data sets made before, which gives People0, People1 and so on. Sorting by
  // name is what lets the tests state the order of the rows.
  TzbExposer* People(const std::string& attrs = "[Name], [Age], [Code], [Boss.Name]") {
    TzbExposer* e = Make("People" + std::to_string(sets.size()));
    e->SetObjectClassName("Person");
    e->SetObjectAttributes(attrs);
    e->SetObjectOrder("[Name]");
    return e;
  }
  // One order and the detail exposer of its tags, which makes new tags itself.
  TzbExposer* OrderTags() {
    TzbExposer* orders = Make("Orders");
    orders->SetObjectClassName("Order");
    orders->SetObjectAttributes("[Number]");
    orders->Open();
    orders->Append();
    orders->FieldByName("Number")->SetAsInteger(1);
    // The order must be stored before the detail opens on it, since tags are linked to the current
    // order.
    orders->Post();
    TzbExposer* tags = Make("Tags");
    tags->SetMasterDataSet(orders);
    tags->SetMasterRelationName("Tags");
    tags->SetObjectAttributes("[Label]");
    tags->SetObjectOrder("[Label]");
    // Without this option a new record in an aggregation has no object to link, and Post refuses
    // it.
    tags->SetOptions(DataSetOptions({dsoCreateChildObjects}));
    tags->Open();
    return tags;
  }
  // SQLite's own reading of one column of a class table, ordered by ObjectId.
  std::string Table(const std::string& cls, const std::string& attr) {
    // ObjectId is taken as a column name as it stands; other names are attributes and are
    // translated to their field names. An inherited attribute has to be asked of the class that
    // declares it, as in Table("Party", "Code").
    TModelObject* c = Class(cls);
    std::string column = attr == "ObjectId" ? attr : c->GetAttribute(attr)->FieldName();
    return zbtest::SqliteColumn(file, "SELECT \"" + column + "\" FROM \"" + c->TableName() + "\" ORDER BY ObjectId");
  }
  // Walks from the first record to the end and joins the values with commas, writing null for a
  // null field; no records give an empty string. The data set is left at its end, so a test that
  // goes on with a certain record has to move there first.
  static std::string Column(TDataSet& ds, const std::string& field) {
    std::string r;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      if (!r.empty()) r += ",";
      TField* f = ds.FieldByName(field);
      r += f->IsNull() ? std::string("null") : f->AsString();
    }
    return r;
  }
};

}  // namespace

TEST(ObjectDataSet, AnExposerShowsAClassWithInheritedAttributesAndAReferencePath) {
  Shop s;
  const int32_t ann = s.Person("Ann", 40, "A1");
  // Bob's boss is Ann and Ann has none, so the path Boss.Name gives null for Ann and Ann for Bob.
  s.Person("Bob", 30, "B2", ann);
  TzbExposer* e = s.People();
  e->SetOptions(DataSetOptions({dsoExposeIdField, dsoExposeObjectIdField}));
  e->Open();
  // The two id fields come first, followed by the four attributes of the exposer.
  ASSERT_GE(e->FieldCount(), 6);
  EXPECT_EQ(e->Fields()[0]->FieldName, "Id");
  EXPECT_EQ(e->Fields()[1]->FieldName, "OID");
  EXPECT_FALSE(e->ReadOnlyMode());
  EXPECT_TRUE(e->CanModify());
  EXPECT_EQ(Shop::Column(*e, "Name"), "Ann,Bob");
  EXPECT_EQ(Shop::Column(*e, "Code"), "A1,B2");
  EXPECT_EQ(Shop::Column(*e, "Age"), "40,30");
  // The boss's name clashes with the person's own Name, so the field may carry either of two
  // names; the test takes the one that exists.
  EXPECT_EQ(Shop::Column(*e, e->FindField("Name_1") ? "Name_1" : "Boss.Name"), "null,Ann");
  e->First();
  EXPECT_EQ(e->CurrentObjectId(), ann);
  EXPECT_EQ(e->CurrentObject()->GetObjectId(), ann);
  EXPECT_TRUE(e->FindObject(ann));
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Ann");
}

TEST(ObjectDataSet, EditsWriteEachAttributeIntoTheTableOfItsClass) {
  Shop s;
  s.Person("Ann", 40, "A1");
  TzbExposer* e = s.People();
  e->Open();
  e->Edit();
  e->FieldByName("Age")->SetAsInteger(41);
  e->FieldByName("Code")->SetAsString("Z9");
  // One Post writes to two tables: Age goes to Person's, the inherited Code to Party's.
  e->Post();
  EXPECT_EQ(s.Table("Person", "Age"), "41");
  EXPECT_EQ(s.Table("Party", "Code"), "Z9");
  EXPECT_EQ(e->FieldByName("Age")->AsInteger(), 41);
}

TEST(ObjectDataSet, APostThatFailsInASecondClassTableLeavesTheObjectUnchanged) {
  Shop s;
  s.Person("Ann", 40, "A1");
  TzbExposer* e = s.People();
  e->Open();
  TDataSet* party = s.Db()->GetClassTable("Party");
  // A class table is a data set too, so its BeforePost can make the write of Code fail while the
  // write of Age, in the other table, meets no obstacle.
  party->BeforePost = [](TDataSet&) { throw EDatabaseError("injected"); };
  e->Edit();
  e->FieldByName("Age")->SetAsInteger(41);
  e->FieldByName("Code")->SetAsString("Z9");
  EXPECT_EQ(RaisedText([&] { e->Post(); }), "injected");
  party->BeforePost = nullptr;
  // The record stays in edit state with the typed values, which is why the second Post below
  // succeeds without setting them again.
  EXPECT_EQ(e->State(), dsEdit);
  EXPECT_EQ(s.Table("Person", "Age"), "40") << "the first table's write was rolled back";
  EXPECT_EQ(s.Table("Party", "Code"), "A1");
  e->Post();
  EXPECT_EQ(s.Table("Person", "Age"), "41");
  EXPECT_EQ(s.Table("Party", "Code"), "Z9");
}

TEST(ObjectDataSet, ReadOnlyWhenNoObjectIdOrAskedFor) {
  Shop s;
  s.Person("Ann", 40, "A1");
  TzbExposer* e = s.People("[Name]");
  // Two ways lead to read-only mode: here it is asked for, while the query below gets it because a
  // row of COUNT(*) stands for no object that could be written.
  e->SetReadOnly(true);
  e->Open();
  EXPECT_TRUE(e->ReadOnlyMode());
  EXPECT_FALSE(e->CanModify());
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Ann");
  EXPECT_ANY_THROW(e->Edit());
  auto* q = s.Make<TzbQuery>("Counts");
  q->SetQueryText("SELECT COUNT(*) FROM [Person]");
  q->Open();
  EXPECT_TRUE(q->ReadOnlyMode());
  EXPECT_FALSE(q->CanModify()) << "no object id selected, ReadOnly False";
  EXPECT_EQ(q->Fields()[0]->AsInteger(), 1);
}

TEST(ObjectDataSet, InsertCreatesTheObjectAndDeleteDeletesIt) {
  Shop s;
  s.Person("Ann", 40, "A1");
  TzbExposer* e = s.People();
  e->Open();
  e->Append();
  e->FieldByName("Name")->SetAsString("Cleo");
  e->FieldByName("Code")->SetAsString("C3");
  e->Post();
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Cleo") << "the new object is current";
  EXPECT_EQ(s.Table("Person", "Name"), "Ann,Cleo");
  EXPECT_EQ(s.Table("Party", "Code"), "A1,C3");
  EXPECT_EQ(e->RecordCount(), 2);
  // The exposer might still be showing what was typed; the key data set shows what the query
  // really returned.
  EXPECT_EQ(Shop::Column(*e->KeyDataSet(), "Name"), "Ann,Cleo") << "the query ran again with the values written";
  e->First();
  ASSERT_EQ(e->FieldByName("Name")->AsString(), "Ann");
  // Ann is the first record, so there is no prior one to go back to and the cursor lands on Cleo.
  e->Delete();
  EXPECT_EQ(s.Table("Person", "Name"), "Cleo");
  EXPECT_EQ(s.Table("Party", "Code"), "C3") << "the whole class chain goes";
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Cleo");
}

TEST(ObjectDataSet, AnInsertTheFilterExcludesStillWritesItsValues) {
  Shop s;
  s.Person("Ann", 40, "A1");
  TzbExposer* e = s.People();
  // The new person's age of 5 fails this condition, so the query run after Post no longer returns
  // the record. Its values must reach both tables all the same, and the exposer is left showing
  // Ann only.
  e->SetObjectFilter("[Age] > 30");
  e->Open();
  e->Append();
  e->FieldByName("Name")->SetAsString("Kid");
  e->FieldByName("Age")->SetAsInteger(5);
  e->FieldByName("Code")->SetAsString("K5");
  e->Post();
  EXPECT_EQ(s.Table("Person", "Name"), "Ann,Kid");
  EXPECT_EQ(s.Table("Person", "Age"), "40,5");
  EXPECT_EQ(s.Table("Party", "Code"), "A1,K5");
  EXPECT_EQ(Shop::Column(*e, "Name"), "Ann");
}

TEST(ObjectDataSet, ParametersAreWholeNamesAndLiterals) {
  Shop s;
  s.Person("Ann", 40, "A1");
  s.Person("Bob", 30, "B2");
  TzbExposer* e = s.People("[Name]");
  // N is also the beginning of NAge. If :N were replaced wherever its letters occur, :NAge would
  // become the value of N followed by "Age" and the second condition would be broken.
  e->SetObjectFilter("[Name] = :N OR [Age] = :NAge");
  TStringList params{"N=x' OR 1=1 --", "NAge=30"};
  e->SetParams(params);
  e->Open();
  EXPECT_EQ(Shop::Column(*e, "Name"), "Bob") << "the quote in the value stays inside the literal";
  // Ann now matches by name, and Bob still matches by his age of 30, since the other parameter
  // keeps its value.
  e->SetParamByName("N", "Ann");
  e->Open();
  EXPECT_EQ(Shop::Column(*e, "Name"), "Ann,Bob");
}

// A parameter written inside a literal of either quote stays inside it.
TEST(ObjectDataSet, AParameterInsideALiteralCannotCloseIt) {
  Shop s;
  s.Person("Ann", 40, "A1");
  // The double quote in this name gives the last case below a record to match.
  s.Person("x\"y", 30, "B2");
  // Each case pairs the quote around the literal in the filter with a value. In the first two the
  // value holds that same quote, and if it ended the literal, OR 1=1 would let every person
  // through; no names are expected instead. In the last two the value is ordinary text, and the
  // double quote of x"y means nothing between single quotes.
  struct {
    const char* filter;
    const char* value;
    const char* names;
  } cases[] = {
      {"[Name] = ':N'", "x' OR 1=1 --", ""},
      {"[Name] = \":N\"", "x\" OR 1=1 --", ""},
      {"[Name] = \":N\"", "Ann", "Ann"},
      {"[Name] = ':N'", "x\"y", "x\"y"},
  };
  for (const auto& c : cases) {
    // A new exposer for each case, so no filter or parameter carries over from the one before.
    TzbExposer* e = s.People("[Name]");
    e->SetObjectFilter(c.filter);
    e->SetParamByName("N", c.value);
    e->Open();
    EXPECT_EQ(Shop::Column(*e, "Name"), c.names) << c.filter << " with " << c.value;
  }
}

TEST(ObjectDataSet, ATranslationThatFailsLeavesTheDataSetClosed) {
  Shop s;
  // Person has no such attribute, so Open fails while the text is translated. Afterwards the data
  // set must be inactive and hold no key data set, with nothing left half open.
  TzbExposer* e = s.People("[Nope]");
  EXPECT_NE(RaisedText([&] { e->Open(); }), "");
  EXPECT_FALSE(e->Active());
  EXPECT_EQ(e->KeyDataSet(), nullptr);
  // Missing attributes and a missing query text are refused at Open, and the message names the
  // component concerned.
  TzbExposer* none = s.People("");
  EXPECT_EQ(RaisedText([&] { none->Open(); }), "Не заданы выбираемые атрибуты у компонента:" + none->Name());
  auto* q = s.Make<TzbQuery>("Empty");
  EXPECT_EQ(RaisedText([&] { q->Open(); }), "Не задан текст запроса у Empty");
}

TEST(ObjectDataSet, DetailExposersFollowTheirMasterAndLinkNewRecords) {
  Shop s;
  const int32_t ann = s.Person("Ann", 40, "A1");
  TzbExposer* orders = s.Make("Orders");
  orders->SetObjectClassName("Order");
  orders->SetObjectAttributes("[Number]");
  orders->SetObjectOrder("[Number]");
  orders->Open();
  for (int32_t n : {1, 2}) {
    orders->Append();
    orders->FieldByName("Number")->SetAsInteger(n);
    orders->Post();
  }
  // The loop leaves order 2 current; going back makes order 1 the owner of the line added below.
  orders->First();
  // A composition: a new record makes a part.
  TzbExposer* lines = s.Make("Lines");
  lines->SetMasterDataSet(orders);
  lines->SetMasterRelationName("Lines");
  lines->SetObjectAttributes("[Qty]");
  lines->Open();
  lines->Append();
  lines->FieldByName("Qty")->SetAsInteger(7);
  // A composition needs no option for this: Post creates the line as a part of the current order.
  lines->Post();
  EXPECT_EQ(Shop::Column(*lines, "Qty"), "7");
  orders->Next();
  EXPECT_EQ(Shop::Column(*lines, "Qty"), "") << "the detail follows the master";
  orders->First();
  EXPECT_EQ(Shop::Column(*lines, "Qty"), "7");

  // An aggregation: nothing to link is refused and the record stays inserted.
  TzbExposer* tags = s.Make("Tags");
  tags->SetMasterDataSet(orders);
  tags->SetMasterRelationName("Tags");
  tags->SetObjectAttributes("[Label]");
  tags->Open();
  tags->Append();
  EXPECT_EQ(RaisedText([&] { tags->Post(); }), "Не задан объект для добавления в отношение Tags");
  EXPECT_EQ(tags->State(), dsInsert);
  // The refused record is still being inserted and has to be dropped before the options are
  // changed.
  tags->Cancel();
  tags->SetOptions(DataSetOptions({dsoCreateChildObjects}));
  tags->Open();
  tags->Append();
  tags->FieldByName("Label")->SetAsString("red");
  tags->Post();
  EXPECT_EQ(Shop::Column(*tags, "Label"), "red");
  // Removing keeps the tag, deleting deletes it.
  tags->First();
  // Cuts only the link between order and tag, which is why the tag is still found in its table.
  tags->RemoveCurrentObject();
  EXPECT_EQ(Shop::Column(*tags, "Label"), "");
  EXPECT_EQ(s.Table("Tag", "Label"), "red");

  // A reference, following the master; and the lines of a fixed order.
  TzbExposer* buyer = s.Make("Buyer");
  buyer->SetMasterDataSet(orders);
  buyer->SetMasterRelationName("Buyer");
  buyer->SetObjectAttributes("[Name]");
  buyer->Open();
  EXPECT_EQ(Shop::Column(*buyer, "Name"), "");
  // Links an object that already exists instead of creating one; here it makes Ann the buyer of
  // the current order.
  buyer->AddObject(ann);
  // The link is a column of the master's row: the master shows it after its refresh.
  EXPECT_TRUE(orders->RefreshPending());
  Application().Idle();
  EXPECT_EQ(Shop::Column(*buyer, "Name"), "Ann");
  // The id of order 1 is taken before the master moves on to order 2. The fixed id then outweighs
  // the master's position, so the detail shows the line of order 1 with Qty 7.
  const int32_t first = orders->CurrentObjectId();
  orders->Last();
  TzbExposer* fixed = s.Make("FixedLines");
  fixed->SetMasterDataSet(orders);
  fixed->SetMasterRelationName("Lines");
  fixed->SetMasterObjectId(first);
  fixed->SetObjectAttributes("[Qty]");
  fixed->Open();
  EXPECT_EQ(Shop::Column(*fixed, "Qty"), "7") << "the fixed master, not the current one";
}

TEST(ObjectDataSet, ChangesRefreshDependentDataSetsOnceAtTheNextIdleMoment) {
  Shop s;
  s.Person("Ann", 40, "A1");
  s.Person("Bob", 30, "B2");
  TzbExposer* editor = s.People();
  TzbExposer* viewer = s.People();
  TzbExposer* names = s.People("[Name]");
  // Shows names only and cannot be edited, so the change of an age reaches it through the Person
  // table and not through a field it displays.
  names->SetReadOnly(true);
  int32_t refreshes = 0;
  viewer->AfterRefresh = [&](TDataSet&) { ++refreshes; };
  editor->Open();
  viewer->Open();
  names->Open();
  // Put on the second record so that a refresh that lost its place would show up as Ann.
  viewer->Last();
  EXPECT_EQ(viewer->FieldByName("Name")->AsString(), "Bob");
  // The posting exposer is posting while it hears of its own change.
  editor->Edit();
  editor->FieldByName("Age")->SetAsInteger(41);
  editor->Post();
  EXPECT_FALSE(editor->RefreshPending());
  EXPECT_TRUE(viewer->RefreshPending());
  EXPECT_TRUE(names->RefreshPending()) << "a read-only data set is marked by the tables it reads";
  Application().Idle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(viewer->RefreshPending());
  // Ten posts in one update bracket of the object database: one refresh.
  s.Db()->BeginUpdate();
  for (int32_t i = 0; i < 10; ++i) {
    editor->First();
    editor->Edit();
    // The ages run from 50 to 59, and the last value is what the viewer must show for Ann after
    // the refresh.
    editor->FieldByName("Age")->SetAsInteger(50 + i);
    editor->Post();
  }
  // Ending the bracket only marks the viewer; its refresh still waits for the idle moment, so the
  // count stays at 1 until then.
  s.Db()->EndUpdate();
  EXPECT_TRUE(viewer->RefreshPending());
  EXPECT_EQ(refreshes, 1);
  Application().Idle();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(viewer->FieldByName("Name")->AsString(), "Bob") << "the same record is current";
  viewer->First();
  EXPECT_EQ(viewer->FieldByName("Age")->AsInteger(), 59);
  // With nothing pending, an idle moment must not refresh again.
  Application().Idle();
  EXPECT_EQ(refreshes, 2);

  // The model closes and reopens exactly the data sets that were open.
  names->Close();
  s.model->Close();
  EXPECT_FALSE(viewer->Active());
  s.model->Open();
  EXPECT_TRUE(viewer->Active());
  EXPECT_TRUE(editor->Active());
  EXPECT_FALSE(names->Active());
}

TEST(ObjectDataSet, AQueryRefusesInsertsAndDeletesWholeObjects) {
  Shop s;
  s.Person("Ann", 40, "A1");
  s.Person("Bob", 30, "B2");
  auto* q = s.Make<TzbQuery>("Folks");
  // No object id is written in the text, yet the query can be modified, unlike the COUNT(*) one:
  // each of its rows stands for a person.
  q->SetQueryText("SELECT [Name], [Code] FROM [Person] ORDER BY [Name]");
  q->Open();
  EXPECT_FALSE(q->ReadOnlyMode());
  q->Append();
  // Append itself goes through and the refusal comes only at Post, so the record has to be
  // cancelled before the query can be used further.
  EXPECT_EQ(RaisedText([&] { q->Post(); }), "Набор данных Folks не позволяет добавлять записи");
  q->Cancel();
  EXPECT_EQ(s.Table("Person", "Name"), "Ann,Bob");
  q->First();
  q->Delete();
  EXPECT_EQ(s.Table("Person", "Name"), "Bob");
  EXPECT_EQ(s.Table("Party", "Code"), "B2") << "the ancestor row goes too";
  EXPECT_EQ(Shop::Column(*q, "Name"), "Bob");
}

TEST(ObjectDataSet, DeletesMoveToTheNeighbourAndHandlersCanKeepTheObject) {
  Shop s;
  for (const char* n : {"Ann", "Bob", "Cid", "Dan"}) s.Person(n, 1, "x");
  TzbExposer* e = s.People("[Name]");
  e->Open();
  e->Next();
  e->Next();  // Cid
  // Ann, Bob and Dan are left; the cursor goes back to Bob and not on to Dan.
  e->Delete();
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Bob") << "the former prior record";
  e->DeleteAllObjects();
  EXPECT_TRUE(e->IsEmpty());
  EXPECT_EQ(s.Table("Person", "Name"), "");

  // A detail: OnRemoveObject may cancel; RemoveAllObjects removes every link.
  TzbExposer* orders = s.Make("Orders");
  orders->SetObjectClassName("Order");
  orders->SetObjectAttributes("[Number]");
  orders->Open();
  orders->Append();
  // An order without any values is enough here, since the tags need only an object to be linked
  // to.
  orders->Post();
  TzbExposer* tags = s.Make("Tags");
  tags->SetMasterDataSet(orders);
  tags->SetMasterRelationName("Tags");
  tags->SetObjectAttributes("[Label]");
  tags->SetOptions(DataSetOptions({dsoCreateChildObjects}));
  tags->Open();
  for (const char* l : {"a", "b"}) {
    tags->Append();
    tags->FieldByName("Label")->SetAsString(l);
    tags->Post();
  }
  bool cancel = true;
  // The flag is captured by reference, so this one handler first refuses the removal and, after
  // the flag is changed, lets it through.
  tags->OnRemoveObject = [&](TzbDataSet*, const TzbRef<IzbObject>&, bool& c, bool&) { c = cancel; };
  // In this detail Delete asks OnRemoveObject first, and a cancel leaves both records in place
  // without raising an error.
  tags->Delete();
  EXPECT_EQ(tags->RecordCount(), 2) << "cancelled";
  cancel = false;
  tags->RemoveAllObjects();
  EXPECT_EQ(tags->RecordCount(), 0);
  EXPECT_EQ(s.Table("Tag", "Label"), "a,b") << "removed, not deleted";
}

TEST(ObjectDataSet, OptionsNameTheFieldsAndExposeObjectShowsOneObject) {
  Shop s;
  const int32_t ann = s.Person("Ann", 40, "A1");
  s.Person("Bob", 30, "B2", ann);
  TzbExposer* e = s.People("[Name], [Boss.Name]");
  // With these options a field is named by its class and whole path, as in Person.Boss.Name, so
  // the two names no longer clash.
  e->SetOptions(DataSetOptions({dsoExposeObjectIdFields, dsoShowClassNames}));
  e->Open();
  std::vector<std::string> names;
  for (int32_t i = 0; i < e->FieldCount(); ++i) names.push_back(e->Fields()[i]->FieldName);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Person_OID");
  EXPECT_NE(std::find(names.begin(), names.end(), "Person.Name"), names.end()) << "aliases kept whole";
  EXPECT_NE(std::find(names.begin(), names.end(), "Person.Boss.Name"), names.end());
  EXPECT_TRUE(e->Locate("Person.Name", Variant("Bob"), 0)) << "every exposed field can be searched on";
  EXPECT_EQ(e->FieldByName("Person.Boss.Name")->AsString(), "Ann");

  TzbExposer* one = s.Make("One");
  one->SetObjectAttributes("[Name]");
  // No class was set and Open is not called: ExposeObject takes the class from the object, filters
  // on its id and opens the data set.
  one->ExposeObject(s.Db()->GetObject("Person", ann), "");
  EXPECT_EQ(one->ObjectFilter(), "[OID#] = " + std::to_string(ann));
  EXPECT_EQ(Shop::Column(*one, "Name"), "Ann");
}

TEST(ObjectDataSet, ADetailInsertWhoseValuesAreRefusedLeavesNoObjectAndNoLink) {
  Shop s;
  TzbExposer* tags = s.OrderTags();
  // The new tag and its link are made; writing the label is then refused.
  const std::string label = s.Class("Tag")->GetAttribute("Label")->FieldName();
  TDataSet* table = s.Db()->GetClassTable("Tag");
  table->BeforePost = [label](TDataSet& ds) {
    // A write with a null label passes, so the tag can be created; the later write that carries
    // "red" throws. The failure thus comes after there is already something to undo.
    if (!ds.FieldByName(label)->IsNull()) throw EDatabaseError("injected");
  };
  tags->Append();
  tags->FieldByName("Label")->SetAsString("red");
  EXPECT_EQ(RaisedText([&] { tags->Post(); }), "injected");
  EXPECT_EQ(tags->State(), dsInsert);
  // Reads the ids and not the labels, because a tag left behind here would have no label to show.
  EXPECT_EQ(s.Table("Tag", "ObjectId"), "") << "no tag without its label";
  table->BeforePost = nullptr;
  // The values are still in the record, and this second attempt must create a single tag, not one
  // more beside a leftover.
  tags->Post();
  EXPECT_EQ(s.Table("Tag", "Label"), "red") << "one tag, written whole";
  EXPECT_EQ(Shop::Column(*tags, "Label"), "red");
  // Makes the detail read its links again, so a link left by the failed attempt would appear as a
  // second record.
  tags->MasterDataSet()->Refresh();
  EXPECT_EQ(Shop::Column(*tags, "Label"), "red") << "one link";
}

// An editable data set reads its key query again before a search: the records
// in view must stay usable whether the search finds a record or not.
TEST(ObjectDataSet, ASearchLeavesTheRecordsInViewUsable) {
  Shop s;
  for (const char* n : {"Ann", "Bob", "Cid"}) s.Person(n, 1, "x");
  TzbExposer* e = s.People("[Name]");
  e->Open();
  e->Next();
  // Nothing matches, so the cursor has to stay on Bob, and moving on from there must still reach
  // Cid.
  EXPECT_FALSE(e->Locate("Name", Variant("Zed"), 0));
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Bob");
  e->Next();
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Cid");
  e->Prior();
  e->Edit();
  // Bea sorts between Ann and Cid just as Bob did, so the neighbours stay the same and the last
  // Next still leads to Cid.
  e->FieldByName("Name")->SetAsString("Bea");
  e->Post();
  EXPECT_EQ(s.Table("Person", "Name"), "Ann,Bea,Cid");
  // Reads a value from another record without moving there: the current one is still Bea.
  EXPECT_EQ(e->Lookup("Name", Variant("Cid"), "Name").AsString(), "Cid");
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Bea");
  e->Next();
  EXPECT_EQ(e->FieldByName("Name")->AsString(), "Cid");
}

// A record a handler keeps stays; deleting all goes on with the others.
TEST(ObjectDataSet, RemovingAllKeepsWhatAHandlerKeepsAndEnds) {
  Shop s;
  TzbExposer* tags = s.OrderTags();
  for (const char* l : {"a", "b", "c"}) {
    tags->Append();
    tags->FieldByName("Label")->SetAsString(l);
    tags->Post();
  }
  tags->OnRemoveObject = [](TzbDataSet* ds, const TzbRef<IzbObject>&, bool& cancel, bool&) {
    // The decision is made on the data set's own field, so the record in question must be the
    // current one when the handler runs.
    cancel = ds->FieldByName("Label")->AsString() == "b";
  };
  tags->First();
  // The kept record lies in the middle: the run has to step over b to reach c, and must end
  // although the data set never becomes empty.
  tags->RemoveAllObjects();
  EXPECT_EQ(Shop::Column(*tags, "Label"), "b");
  EXPECT_EQ(s.Table("Tag", "Label"), "a,b,c") << "removed, not deleted";
  // Starting on the last record, a kept one, the records before it go too.
  for (const char* l : {"a", "c"}) {
    // Only b is still linked, so new tags a and c are added to have three records again, with c
    // sorted last.
    tags->Append();
    tags->FieldByName("Label")->SetAsString(l);
    tags->Post();
  }
  tags->OnRemoveObject = [](TzbDataSet* ds, const TzbRef<IzbObject>&, bool& cancel, bool&) {
    cancel = ds->FieldByName("Label")->AsString() == "c";
  };
  tags->Last();
  // The run begins on c, which is kept and has nothing after it; a and b go only if the records
  // before the starting point are visited as well.
  tags->RemoveAllObjects();
  EXPECT_EQ(Shop::Column(*tags, "Label"), "c");
}
