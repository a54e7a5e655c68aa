/*
 * Tests the model component from registration to streaming: how models are found by name, how
 * storages bind to them and share out namespaces, and how opening, generating and closing a
 * database run. ShopStorage supplies a small two-class schema for a namespace, and TOpened joins
 * it to a SQLite file and logs the model's events. Most checks compare that log, the raised
 * message texts or the tables read straight from the file. The model registry and the delete-error
 * handler are global, so tests free their models through an owner and put the handler back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>

#include <sys/stat.h>

#include "platform/classes/Streaming.h"
#include "support/ModelSnapshot.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbConnection.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbModelStorage.h"

namespace {

using zb::TzbModel;
using zb::TzbModelStorage;
using zbtest::RaisedText;

using TOwner = vcl::TComponentPtr<vcl::TComponent>;

// A storage of namespace `ns` holding the classes Item and Holder (which refers
// to one Item), and Part.
TzbModelStorage* ShopStorage(vcl::TComponent* owner, const std::string& ns) {
  // A scratch model that lives only in this function; SaveModel below hands its classes to the
  // storage before it goes away.
  zb::TDomainModel m;
  m.NameSpaces().Add(ns);
  zb::TModelObject* item = m.AddObject("Item", ns, 1);
  // The namespace is part of the table name, so A and B can share one database: AItem, BItem.
  // Tests query these names directly.
  item->SetTableName(ns + "Item");
  item->AddAttribute("Name", "String", 40)->SetFieldName("Name");
  zb::TModelObject* holder = m.AddObject("Holder", ns, 2);
  holder->SetTableName(ns + "Holder");
  // Ids 1, 2 and 3 are the same in every storage built here, yet A and B load into one model
  // together.
  zb::TModelRelation* r = holder->AddRelation("Item", ns + "::Item", zb::rtAggregation, 3);
  r->SetFieldName("ItemId");
  r->SetTargetMaxCount(1);
  auto* st = vcl::Create<TzbModelStorage>(owner);
  st->SetNameSpace(ns);
  st->SaveModel(&m, false);
  return st;
}

// An object data set as the model sees it.
class TStandInDataSet : public vcl::TComponent, public zb::IzbModelDataSet {
 public:
  TStandInDataSet(vcl::TComponent* owner, TzbModel* model, bool active)
      : vcl::TComponent(owner), Model(model), Active(active) {
    // Registered in the body, once Model and Active are set, so a callback from the registry sees
    // complete values.
    zb::RegisterModelDataSet(this);
  }
  // Takes the data set out of the registry, so a model that opens later does not reach a freed
  // one.
  ~TStandInDataSet() override { zb::UnregisterModelDataSet(this); }
  vcl::TComponent* GetDataSetComponent() override { return this; }
  TzbModel* GetDataSetModel() override { return Model; }
  bool GetDataSetActive() override { return Active; }
  // Changes counts calls through the interface alone. A test that writes Active directly, as a
  // user closing the data set would, leaves it untouched.
  void SetDataSetActive(bool value) override {
    Active = value;
    ++Changes;
  }
  TzbModel* Model;
  bool Active;
  int32_t Changes = 0;
};

TEST(ModelRegistry, NamesInTwoCasesAndTheDefaultModel) {
  TOwner owner = vcl::CreateUnowned<vcl::TComponent>();
  // Needs an empty registry: a model still alive from an earlier test would show up here.
  ASSERT_EQ(zb::DefaultModel(), nullptr);
  EXPECT_EQ(RaisedText([] { zb::ObjectSpace(); }), "Не доступно ни одной модели");
  auto* first = vcl::Create<TzbModel>(owner.get());
  auto* second = vcl::Create<TzbModel>(owner.get());
  EXPECT_EQ(zb::DefaultModel(), first);
  first->SetModelName("Sales");
  second->SetModelName("SALES");
  // Lookup ignores case and the earlier model wins, so Sales keeps the name although SALES was set
  // later.
  EXPECT_EQ(zb::FindModel("sales"), first);
  vcl::TStringList names;
  zb::GetRegisteredModels(names);
  // Two models, one entry: names that differ only in case share it, and it belongs to the first.
  EXPECT_EQ(names.Text(), "SALES\r\n");
  EXPECT_EQ(names.Objects(0), first);
  try {
    zb::GetModel("Stock");
    ADD_FAILURE();
  } catch (const zb::EModelNotFound& e) {
    EXPECT_EQ(e.Message(), "Модель Stock не найдена");
  }
  EXPECT_EQ(zb::ObjectSpace("sales").Get(), static_cast<zb::IzbObjectSpace*>(first->Database()));
  // The default goes with its model, not to the next one.
  first->Free();
  EXPECT_EQ(zb::DefaultModel(), nullptr);
  // The second model still carries the name SALES, but it does not move up into the entry the
  // first one left.
  EXPECT_EQ(zb::FindModel("Sales"), nullptr);
  auto* third = vcl::Create<TzbModel>(owner.get());
  // With no default set, the next model created becomes it.
  EXPECT_EQ(zb::DefaultModel(), third);
  EXPECT_EQ(second->Version(), "1.48");
}

TEST(ModelClient, BindsByNameByReferenceAndThroughLinkClients) {
  TOwner owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* early = vcl::Create<TzbModelStorage>(owner.get());
  early->SetName("Early");
  // The name is set before any model of that name exists, so the storage stays unbound, and later
  // calls that need a model raise an error quoting the component's own name.
  early->SetModelName("Shop");
  EXPECT_EQ(early->Model(), nullptr);
  EXPECT_EQ(RaisedText([&] { early->ModelNeeded(); }), "Не задана модель для Early");
  EXPECT_EQ(RaisedText([&] { early->DomainModel(); }), "Не задана модель для Early");
  auto* model = vcl::Create<TzbModel>(owner.get());
  model->SetModelName("Shop");
  auto* other = vcl::Create<TzbModelStorage>(owner.get());
  other->SetModelName("shop");  // client names compare with regard to case
  other->SetNameSpace("O");
  EXPECT_EQ(other->Model(), model);  // found through the registry
  // Unbound again, so that LinkClients has two loose storages to decide on. It takes early alone,
  // which gives the count of 1.
  other->SetModel(nullptr);
  model->LinkClients();
  EXPECT_EQ(early->Model(), model);
  EXPECT_EQ(other->Model(), nullptr);
  EXPECT_EQ(model->StorageCount(), 1);
  // A reference copies the model's name.
  auto* late = vcl::Create<TzbModelStorage>(owner.get());
  // A model accepts a namespace only once, so this storage needs one of its own before it is
  // bound.
  late->SetNameSpace("L");
  late->SetModel(model);
  EXPECT_EQ(late->ModelName(), "Shop");
  // The model's removal unbinds its clients; the names stay.
  model->Free();
  EXPECT_EQ(early->Model(), nullptr);
  EXPECT_EQ(late->Model(), nullptr);
  EXPECT_EQ(early->ModelName(), "Shop");
}

TEST(ModelStorages, ATakenNamespaceIsRefusedAndEventsGoByNamespaceInStorageOrder) {
  TOwner owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* model = vcl::Create<TzbModel>(owner.get());
  TzbModelStorage* a = ShopStorage(owner.get(), "A");
  TzbModelStorage* b = ShopStorage(owner.get(), "B");
  a->SetModel(model);
  b->SetModel(model);
  auto* twin = vcl::Create<TzbModelStorage>(owner.get());
  // Differs from the taken A only in case and still clashes; the message quotes the newcomer's
  // spelling.
  twin->SetNameSpace("a");
  EXPECT_EQ(RaisedText([&] { twin->SetModel(model); }), "Пространство имен \"a\" уже зарегистрировано в модели");
  EXPECT_EQ(twin->Model(), nullptr);
  // A refused storage of the very same namespace leaves it taken.
  twin->SetNameSpace("A");
  EXPECT_NE(RaisedText([&] { twin->SetModel(model); }), "");
  // Tried twice on purpose: had the first refusal removed A from the list while backing out, the
  // second attempt would succeed.
  EXPECT_NE(RaisedText([&] { twin->SetModel(model); }), "");
  EXPECT_EQ(model->DomainModel()->NameSpaces().Text(), "A\r\nB\r\n");
  EXPECT_EQ(RaisedText([&] { b->SetNameSpace("A"); }), "Пространство имен \"A\" уже зарегистрировано в модели");
  // The refused rename leaves the bound storage with its old namespace.
  EXPECT_EQ(b->NameSpace(), "B");
  // Namespaces stay taken while the model is unloaded.
  model->UnloadModel();
  EXPECT_NE(RaisedText([&] { twin->SetModel(model); }), "");
  // Asking for the domain model after the unload yields the classes again: Item and Holder from A
  // and from B, four in all.
  EXPECT_EQ(model->DomainModel()->ObjectCount(), 4);

  std::vector<std::string> calls;
  auto record = [&](const std::string& who) {
    // Captures who by copy, since the parameter refers to a temporary that is gone by the time the
    // handler runs.
    return [&calls, who](TzbModel*, zb::TModelObject* o, int32_t id) {
      calls.push_back(who + " " + o->FullName() + " " + std::to_string(id));
    };
  };
  a->OnDeleteObject = record("a-delete");
  b->OnDeleteObject = record("b-delete");
  a->OnValidateObject = record("a-validate");
  a->OnCalcAttribute = [&](TzbModel*, zb::TModelObject* o, int32_t id, zb::TModelAttribute* attr, vcl::Variant& v) {
    calls.push_back("a-calc " + o->FullName() + " " + attr->Name() + " " + std::to_string(id));
    v = vcl::Variant(v.AsString() + "+a");
  };
  // Bound to B and so not called for A::Item. If both handlers ran, the value would end as v+a+b
  // and not v+a.
  b->OnCalcAttribute = [&](TzbModel*, zb::TModelObject*, int32_t, zb::TModelAttribute*, vcl::Variant& v) {
    v = vcl::Variant(v.AsString() + "+b");
  };
  zb::TModelObject* itemA = model->DomainModel()->GetObject("A::Item", "");
  model->DoDeleteObject(itemA, 5);
  // Only a has a validate handler and this object is in B, so nothing is logged. That is why four
  // calls leave three entries.
  model->DoValidateObject(model->DomainModel()->GetObject("B::Item", ""), 6);
  model->DoDeleteObject(model->DomainModel()->GetObject("B::Holder", ""), 7);
  vcl::Variant value("v");
  model->DoCalculateAttriute(8, itemA->GetAttribute("Name"), value);
  EXPECT_EQ(value.AsString(), "v+a");
  EXPECT_EQ(calls, (std::vector<std::string>{"a-delete A::Item 5", "b-delete B::Holder 7", "a-calc A::Item Name 8"}));
}

struct TOpened {
  // Declared first because file is built from it, and destroyed last, after the adapter and the
  // model that use the database.
  nvltest::TempDir dir;
  std::string file = dir.File("shop.db");
  TOwner owner = vcl::CreateUnowned<vcl::TComponent>();
  zbtest::TAdapterPtr adapter = zbtest::OpenSQLite(file, {}, false);
  TzbModel* model = vcl::Create<TzbModel>(owner.get());
  std::vector<std::string> events;
  // Wires everything up but leaves the model closed; each test opens it or generates the database
  // itself. The name Shop appears in the error texts.
  TOpened() {
    model->SetName("Shop");
    ShopStorage(owner.get(), "A")->SetModel(model);
    model->SetDatabaseAdapter(adapter.get());
    model->OnBeforeOpen = [this](TzbModel*) { events.push_back("before"); };
    model->OnAfterOpen = [this](TzbModel*) { events.push_back("after"); };
    model->OnBeforeGenerateDatabase = [this](TzbModel*) { events.push_back("generate"); };
    model->OnAfterGenerateDatabase = [this](TzbModel*, bool ok) { events.push_back(ok ? "generated" : "failed"); };
  }
};

TEST(ModelLifecycle, OpenAndCloseInOrderAndAutoGenerationKeepsStoredObjects) {
  TOpened s;
  TzbModel* model = s.model;
  // Generation runs inside Open, after the before event and ahead of the after event.
  model->SetOptions(zb::ModelOptions({zb::moAutoGenerateDatabase}));
  model->Open();
  EXPECT_TRUE(model->Active());
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "generate", "generated", "after"}));
  zb::TzbRef<zb::IzbObject> item = model->ObjectSpace()->CreateObject("A::Item");
  item->GetProperties("Name")->SetAsString("Lamp");
  const int32_t id = item->GetObjectId();
  // Dropped before the close, so the later read goes through a new lookup by id.
  item = nullptr;
  model->Close();
  EXPECT_FALSE(model->Active());
  // Close discards the loaded domain model as well as the connection.
  EXPECT_FALSE(model->ModelLoaded());
  // Reopening creates only the missing tables: the object is still there.
  s.events.clear();
  model->SetActive(true);
  // The events repeat in full although the tables exist, so a generated event does not mean that
  // anything was created.
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "generate", "generated", "after"}));
  EXPECT_EQ(model->ObjectSpace()->GetObject("A::Item", id)->GetProperties("Name")->GetAsString(), "Lamp");
  // A rebuild stays available.
  model->GenerateDatabase(true, nullptr);
  // Passing true rebuilds the tables, so the row that survived the reopening is gone. The count is
  // read from the file, past the model.
  EXPECT_EQ(zbtest::SqliteColumn(s.file, "SELECT count(*) FROM AItem"), "0");
  // An adapter that reports its database closed closes the model.
  s.adapter->CloseDatabaseNotification();
  EXPECT_FALSE(model->Active());
  model->Open();
  model->SetActive(false);
  EXPECT_FALSE(model->Active());
}

TEST(ModelLifecycle, GenerationOnAClosedModelClosesTheDatabaseAgain) {
  TOpened s;
  s.model->GenerateDatabase(false, nullptr);
  EXPECT_FALSE(s.model->Active());
  // The model was closed before, so generation only borrows the database: the adapter is detached
  // again, while the table check below shows that the work was done.
  EXPECT_EQ(s.model->Database()->Adapter(), nullptr);
  EXPECT_EQ(zbtest::SqliteColumn(s.file, "SELECT count(*) FROM sqlite_master WHERE name = 'AHolder'"), "1");
  s.model->Open();
  s.model->GenerateDatabase(false, nullptr);
  // A model that was already open keeps its connection through generation.
  EXPECT_NE(s.model->Database()->Adapter(), nullptr);
}

TEST(ModelLifecycle, MissingAdapterAndConnectionExcludingEachOther) {
  TOpened s;
  TzbModel* model = s.model;
  model->SetDatabaseAdapter(nullptr);
  EXPECT_EQ(RaisedText([&] { model->Open(); }), "Не задан адаптер базы данных для Shop");
  EXPECT_FALSE(model->Active());
  EXPECT_EQ(RaisedText([&] { model->ShowConnectionManager(); }), "Не задано свойство DatabaseConnection у Shop");
  // With this option Open goes to the connection manager first, so the missing connection is
  // reported instead of the missing adapter.
  model->SetOptions(zb::ModelOptions({zb::moAutoShowConnectionManager}));
  EXPECT_EQ(RaisedText([&] { model->Open(); }), "Не задано свойство DatabaseConnection у Shop");
  // Cleared, or the Open calls below would ask for the connection manager too.
  model->SetOptions(0);

  model->SetDatabaseAdapter(s.adapter.get());
  model->Open();
  auto* connection = vcl::Create<zb::TzbDatabaseConnection>(s.owner.get());
  // Adapter and connection are alternatives: setting one clears the other. Changing the source of
  // an open model also closes it.
  model->SetDatabaseConnection(connection);
  EXPECT_FALSE(model->Active());
  EXPECT_EQ(model->DatabaseAdapter(), nullptr);
  model->SetDatabaseAdapter(s.adapter.get());
  EXPECT_EQ(model->DatabaseConnection(), nullptr);
  // The adapter's removal clears the property and closes the model.
  model->Open();
  s.adapter.reset();
  EXPECT_FALSE(model->Active());
  EXPECT_EQ(model->DatabaseAdapter(), nullptr);
}

// A close that failed has taken the adapter from the database all the same:
// the model is closed, and the next Open opens the database again.
TEST(ModelLifecycle, AFailedCloseLeavesTheModelClosed) {
  struct TFailingClose : zbtest::TRecordingAdapter {
    using zbtest::TRecordingAdapter::TRecordingAdapter;
    void CloseDatabase() override {
      // Runs first so that this Close is already in Calls. The size is 2 just after Open, Close; a
      // later close would bring it to 4 and pass.
      zbtest::TRecordingAdapter::CloseDatabase();
      if (Calls.size() == 2) throw vcl::Exception("close failed");
    }
  };
  TOwner owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* adapter = vcl::Create<TFailingClose>(owner.get());
  auto* model = vcl::Create<TzbModel>(owner.get());
  ShopStorage(owner.get(), "A")->SetModel(model);
  model->SetDatabaseAdapter(adapter);
  model->Open();
  EXPECT_EQ(RaisedText([&] { model->Close(); }), "close failed");
  EXPECT_FALSE(model->Active());
  EXPECT_EQ(model->Database()->Adapter(), nullptr);
  // Works only if the failed close left no adapter attached and no active flag behind.
  model->Open();
  EXPECT_TRUE(model->Active());
  EXPECT_EQ(adapter->Calls, (std::vector<std::string>{"Open", "Close", "Open"}));
}

TEST(ModelLifecycle, CloseReopensExactlyTheDataSetsItClosed) {
  TOpened s;
  TzbModel* model = s.model;
  auto* otherModel = vcl::Create<TzbModel>(s.owner.get());
  auto* open1 = new TStandInDataSet(s.owner.get(), model, true);
  auto* closed = new TStandInDataSet(s.owner.get(), model, false);
  // Belongs to another model, so closing this one must leave it open.
  auto* foreign = new TStandInDataSet(s.owner.get(), otherModel, true);
  auto* open2 = new TStandInDataSet(s.owner.get(), model, true);
  model->Open();
  model->Close();
  EXPECT_FALSE(open1->Active);
  EXPECT_FALSE(open2->Active);
  EXPECT_TRUE(foreign->Active);
  // Not even set to false again: a data set that was already closed gets no call.
  EXPECT_EQ(closed->Changes, 0);
  // One of them goes while the model is closed.
  open2->Free();
  // The reopening list was made at Close, so the data set freed since then must have dropped out
  // of it.
  model->Open();
  EXPECT_TRUE(open1->Active);
  EXPECT_FALSE(closed->Active);
  // Closed by its user meanwhile: the next Close does not record it.
  open1->Active = false;
  model->Close();
  model->Open();
  EXPECT_FALSE(open1->Active);
  // One close and one reopening. The direct write is not counted, and the second Close and Open
  // skip this data set.
  EXPECT_EQ(open1->Changes, 2);
}

TEST(ModelLifecycle, ARefusedDeleteReachesTheCallerUnlessADialogShowedIt) {
  TOpened s;
  TzbModel* model = s.model;
  // No auto-generation option is set here, so the tables must exist before Open and the inserts
  // below.
  model->GenerateDatabase(true, nullptr);
  model->Open();
  zb::TzbDatabase* db = model->Database();
  const int32_t item = db->CreateObjectId("A::Item");
  const int32_t holder = db->CreateObjectId("A::Holder");
  // The link from holder to item is what makes the delete of the item refused.
  db->UpdateObjectRelation("A::Holder", "Item", holder, 0, item);
  try {
    db->DeleteObject("A::Item", item, false);
    ADD_FAILURE() << "not refused";
  } catch (const zb::EDeleteObjectError& e) {
    EXPECT_EQ(e.Message(), "Нельзя удалить объект, на который есть ссылки из других объектов (A::Item, " +
                               std::to_string(item) + ")");
    EXPECT_EQ(e.ObjectId, item);
  }
  std::vector<std::string> shown;
  // The handler is global and the replacement captures a local vector, so the old one is saved
  // here and restored right after the one delete that needs it.
  const zb::TShowDeleteObjectErrorProc installed = zb::ShowDeleteObjectErrorHandler();
  zb::ShowDeleteObjectErrorHandler() = [&](TzbModel* m, zb::TModelObject* o, int32_t id) {
    shown.push_back(m->Name() + " " + o->FullName() + " " + std::to_string(id));
  };
  // The replacement returns normally, so the refusal counts as shown and the delete ends with
  // EAbort, the VCL's silent exception, in place of the detailed one.
  EXPECT_THROW(db->DeleteObject("A::Item", item, false), vcl::EAbort);
  zb::ShowDeleteObjectErrorHandler() = installed;
  EXPECT_EQ(shown, std::vector<std::string>{"Shop A::Item " + std::to_string(item)});
  // Neither refusal may leave its transaction open.
  EXPECT_FALSE(db->InTransaction());
}

// A host form: its owned components are written inside it.
class TShopForm : public vcl::TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TShopForm(vcl::TComponent* owner) : vcl::TComponent(owner) {}
  void GetChildren(const std::function<void(vcl::TComponent*)>& proc, vcl::TComponent* root) override {
    // Components owned by this form have it as owner, so the test passes them on when the form is
    // itself the root being written.
    for (int32_t i = 0; i < ComponentCount(); ++i)
      if (Components(i)->Owner() == root) proc(Components(i));
  }
};

}  // namespace

// The property table is empty: the form adds no published properties to those of its base.
VCL_DEFINE_CLASS_INFO(TShopForm, vcl::TComponent, [](vcl::TPropertyTable<TShopForm>&) {})

namespace {

// The model's published properties in a stored form; an active model read
// from a form opens once its connection reference is set.
TEST(ModelComponent, AStoredFormWithAnActiveModelOpensWhenRead) {
  nvltest::TempDir dir;
  const std::string ini = dir.File("c.ini");
  std::ofstream(ini) << "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\n"
                        "AdapterName=TzbSQLiteAdapter\nIsDefault=True\nDatabase=" + dir.File("s.db") + "\n";
  ::chmod(ini.c_str(), 0600);
  auto form = vcl::CreateUnowned<TShopForm>();
  form->SetName("ShopForm");
  auto* model = vcl::Create<TzbModel>(form.get());
  model->SetName("Model1");
  model->SetModelName("Shop");
  model->SetAutoGenerateNames(true);
  vcl::TStringList types;
  types.Add("Money=Currency");
  model->SetDomainTypes(types);
  auto* connection = vcl::Create<zb::TzbDatabaseConnection>(form.get());
  connection->SetName("Connection1");
  connection->SetConnectionFileName(ini);
  TzbModelStorage* storage = ShopStorage(form.get(), "A");
  storage->SetName("Storage1");
  storage->SetModel(model);
  model->SetDatabaseConnection(connection);
  model->SetOptions(zb::ModelOptions({zb::moAutoGenerateDatabase}));
  // Opened before writing, so that Active = True gets into the stored text.
  model->Open();
  const std::string text = vcl::WriteComponentText(*form);
  EXPECT_NE(text.find("    DatabaseConnection = Connection1\r\n"), std::string::npos) << text;
  // Four spaces of indent mark properties of a component nested in the form. The text also fixes
  // the order, Options ahead of Active.
  EXPECT_NE(text.find("    Options = [moAutoGenerateDatabase]\r\n    Active = True\r\n"), std::string::npos);
  EXPECT_NE(text.find("    ModelName = 'Shop'\r\n    NameSpace = 'A'"), std::string::npos);
  EXPECT_EQ(text.find("Version"), std::string::npos);
  EXPECT_EQ(text.find("    Model = "), std::string::npos);  // the name binds it
  // The first model must be gone before the text is read: it holds the name Shop, and the storage
  // being read binds by that name.
  form.reset();

  auto again = vcl::CreateUnowned<TShopForm>();
  again->SetName("ShopForm");
  vcl::ReadComponentText(*again, text);
  auto* read = dynamic_cast<TzbModel*>(again->FindComponent("Model1"));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->Active());
  EXPECT_TRUE(read->AutoGenerateNames());
  EXPECT_EQ(read->DomainTypes().Text(), "Money=Currency\r\n");
  EXPECT_EQ(read->DatabaseConnection(), again->FindComponent("Connection1"));
  // Item and Holder arrive through the storage, so this also proves that it bound to the new
  // model.
  EXPECT_EQ(read->DomainModel()->ObjectCount(), 2);
  // Writing the form that was read must give the same text, which covers the properties not
  // checked one by one.
  EXPECT_EQ(vcl::WriteComponentText(*again), text);
}

}  // namespace
