/*
 * Tests how connection definitions pass between an ini file and a model, and how a model opens its
 * database through them. TFixture ties a connection component to a file in a temporary folder. The
 * ConnectionFile tests write that file, load or save definitions and compare the result as text,
 * or the file before and after a refusal. The component test goes the whole way: default
 * definition, package, adapter class, SetupConnection, open model. TProbeAdapter keeps its records
 * in static members, and the fault hook and the adapter registry are also shared by the process,
 * so a test that changes them must put them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/AtomicFile.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "support/ZbAdapters.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbConnection.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbModelStorage.h"
#include "zembra/Core/zbUtils.h"

namespace {

using nvltest::ReadText;
using nvltest::WriteText;
using zb::TzbConnectionDef;
using zb::TzbConnectionDefs;
using zb::TzbDatabaseConnection;
using zb::TzbModel;
using zbtest::RaisedText;

// Turns a list into one line per definition, so that a single string comparison covers names,
// order, flags and parameters. Two parameters come out as {ModelName=Sales;Password=x}; an empty
// list gives an empty string.
std::string Describe(const TzbConnectionDefs& defs) {
  std::string s;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TzbConnectionDef* d = defs[i];
    s += "[" + d->Name + "] " + d->PackageName + "/" + d->AdapterName + (d->IsDefault ? " default" : "") + " {";
    for (int32_t j = 0; j < d->Params().Count(); ++j) s += (j ? ";" : "") + d->Params()[j];
    s += "}\n";
  }
  return s;
}

// Member order matters: ini is built from dir, and connection needs owner. Destruction runs
// backwards, so the components go before the folder that holds their file.
struct TFixture {
  nvltest::TempDir dir;
  std::string ini = dir.File("connections.ini");
  vcl::TComponentPtr<vcl::TComponent> owner = vcl::CreateUnowned<vcl::TComponent>();
  TzbDatabaseConnection* connection = vcl::Create<TzbDatabaseConnection>(owner.get());
  TFixture() { connection->SetConnectionFileName(ini); }
  // Makes a new component at each call. Two calls with one name still see the same sections,
  // because these are matched by the model's name.
  TzbModel* Model(const std::string& name) {
    auto* m = vcl::Create<TzbModel>(owner.get());
    m->SetModelName(name);
    return m;
  }
  std::string Load(TzbModel* m) {
    TzbConnectionDefs defs;
    connection->LoadConnections(m, defs);
    return Describe(defs);
  }
};

TEST(ConnectionFile, ReadingRules) {
  struct Case {
    const char* model;
    const char* text;
    const char* expected;
  };
  // ModelName is compared with case, so "sales" finds nothing, while key names are not: isdefault
  // and adaptername work. PackageName, AdapterName and IsDefault become fields and leave the
  // parameters; ModelName stays among them.
  const Case cases[] = {
      {"Sales",
       "[Connection-Main]\nModelName=Sales\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\nIsDefault=True\n"
       "Database=/tmp/a.db\n[Connection-Test]\nModelName=Sales\nPackageName=p\nAdapterName=A\nPassword=x\n",
       "[Main] zembra-sqlite/TzbSQLiteAdapter default {ModelName=Sales;Database=/tmp/a.db}\n"
       "[Test] p/A {ModelName=Sales;Password=x}\n"},
      {"sales", "[Connection-Main]\nModelName=Sales\nIsDefault=True\n", ""},
      // Fewer than twelve characters: no connection name.
      {"Sales", "[Alpha]\nModelName=Sales\nPackageName=p\n", "[] p/ {ModelName=Sales}\n"},
      {"Sales", "[Connection-X]\nModelName=Sales\nisdefault=1\nadaptername=A\n", "[X] /A default {ModelName=Sales}\n"},
      {"Sales", "[Connection-X]\nModelName=Sales\nIsDefault=false\n", "[X] / {ModelName=Sales}\n"},
  };
  for (const Case& c : cases) {
    TFixture f;
    WriteText(f.ini, c.text);
    EXPECT_EQ(f.Load(f.Model(c.model)), c.expected) << c.text;
  }
  TFixture f;
  // True, 1 and false are read as booleans, but an unknown word raises instead of counting as
  // false.
  WriteText(f.ini, "[Connection-X]\nModelName=Sales\nIsDefault=Yes\n");
  EXPECT_EQ(RaisedText([&] { f.Load(f.Model("Sales")); }), "'Yes' is not a valid boolean value");
  // A missing file holds no definitions.
  std::filesystem::remove(f.ini);
  EXPECT_EQ(f.Load(f.Model("Sales")), "");
}

TEST(ConnectionFile, SavingRewritesOnlyTheModelsSections) {
  TFixture f;
  WriteText(f.ini,
            "[Connection-Other]\nModelName=Stock\nPackageName=q\nAdapterName=B\nIsDefault=True\nUser=u\n"
            "[Connection-Old]\nModelName=Sales\nPackageName=p\nAdapterName=A\n");
  TzbModel* sales = f.Model("Sales");
  TzbConnectionDefs defs;
  // The list keeps this pointer and not a copy: the later renames of test reach SaveConnections
  // through defs without another Add.
  auto* main = new TzbConnectionDef;
  main->Name = "Main";
  main->PackageName = "zembra-sqlite";
  main->AdapterName = "TzbSQLiteAdapter";
  main->IsDefault = true;
  main->Params().Add("Database=/tmp/s.db");
  main->Params().Add("PackageName=stale");
  main->Params().Add("ModelName=Stock");  // would move the section to another model
  defs.Add(main);
  auto* test = new TzbConnectionDef;
  test->Name = "Test";
  test->PackageName = "p";
  test->AdapterName = "A";
  defs.Add(test);
  f.connection->SaveConnections(sales, defs);
  // Old is gone because the list replaces all sections of Sales, while Other keeps its lines. The
  // stale PackageName and the foreign ModelName lose to the field and the model. IsDefault is
  // written only when set, so Test has no such line.
  EXPECT_EQ(ReadText(f.ini),
            "[Connection-Other]\r\nModelName=Stock\r\nPackageName=q\r\nAdapterName=B\r\nIsDefault=True\r\nUser=u\r\n\r\n"
            "[Connection-Main]\r\nModelName=Sales\r\nPackageName=zembra-sqlite\r\nAdapterName=TzbSQLiteAdapter\r\n"
            "IsDefault=True\r\nDatabase=/tmp/s.db\r\n\r\n"
            "[Connection-Test]\r\nModelName=Sales\r\nPackageName=p\r\nAdapterName=A\r\n");
  // The word struct is needed: stat is also the name of the function called below, which hides the
  // type.
  struct stat st {};
  ASSERT_EQ(::stat(f.ini.c_str(), &st), 0);
  // Only the owner may read the saved file, whose parameters can include a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.Load(f.Model("Stock")), "[Other] q/B default {ModelName=Stock;User=u}\n");
  // Other is a default too and stands first in the file, but it belongs to Stock: the default is
  // looked up per model.
  std::unique_ptr<TzbConnectionDef> def = f.connection->GetDefaultConnection(sales);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->Name, "Main");

  // A name another model's section uses, and a name given twice, are refused
  // and change nothing.
  const std::string before = ReadText(f.ini);
  // Differs from Other only in case, so names are compared without it, unlike model names. The
  // message quotes the name as given.
  test->Name = "other";
  EXPECT_EQ(RaisedText([&] { f.connection->SaveConnections(sales, defs); }),
            "Соединение \"other\" уже используется моделью \"Stock\"");
  test->Name = "MAIN";
  EXPECT_EQ(RaisedText([&] { f.connection->SaveConnections(sales, defs); }), "Соединение \"MAIN\" задано дважды");
  EXPECT_EQ(ReadText(f.ini), before);
  // A failed replacement of the file leaves it whole.
  test->Name = "Test2";
  // Throws just as the new file is to take the old one's place. The name set above has to be
  // acceptable, or the save would fail on the duplicate and never reach this step.
  vcl::AtomicSaveFaultHook() = [](const char* step) {
    if (std::string(step) == "rename") throw std::runtime_error("injected");
  };
  EXPECT_ANY_THROW(f.connection->SaveConnections(sales, defs));
  // The hook is global; left set, it would break later saves in the same process.
  vcl::AtomicSaveFaultHook() = nullptr;
  // The old text has Test and not Test2, so equality shows that nothing of the new list got
  // through.
  EXPECT_EQ(ReadText(f.ini), before);
}

// The file keeps no blanks at the ends of a section name: a name that differs
// from another only by them names the same section.
TEST(ConnectionFile, NamesDifferingOnlyByEndBlanksShareTheirSection) {
  TFixture f;
  WriteText(f.ini, "[Connection-Main]\nModelName=Stock\nPackageName=q\nAdapterName=B\nIsDefault=True\n");
  const std::string before = ReadText(f.ini);
  TzbModel* sales = f.Model("Sales");
  TzbConnectionDefs defs;
  auto* def = new TzbConnectionDef;
  def->Name = "Main ";
  def->PackageName = "p";
  def->AdapterName = "A";
  defs.Add(def);
  EXPECT_EQ(RaisedText([&] { f.connection->SaveConnections(sales, defs); }),
            "Соединение \"Main \" уже используется моделью \"Stock\"");
  // Test alone is free, so the next refusal can come only from its pair "Test ".
  def->Name = "Test";
  auto* again = new TzbConnectionDef;
  again->Name = "Test ";
  defs.Add(again);
  EXPECT_EQ(RaisedText([&] { f.connection->SaveConnections(sales, defs); }), "Соединение \"Test \" задано дважды");
  EXPECT_EQ(ReadText(f.ini), before);
  EXPECT_EQ(f.Load(f.Model("Stock")), "[Main] q/B default {ModelName=Stock}\n");
}

TEST(ConnectionFile, AFileOthersMayWriteIsRefusedBeforeItIsRead) {
  TFixture f;
  WriteText(f.ini, "[Connection-Main]\nModelName=Sales\nPackageName=/tmp/evil.so\nAdapterName=A\nIsDefault=True\n");
  ::chmod(f.ini.c_str(), 0622);
  // Mode 0622 still lets the owner read and write, so the refusal comes from the write bits of the
  // others and not from a failed open.
  const std::string refused = "Файл " + f.ini + " доступен для записи группе или другим пользователям";
  TzbModel* sales = f.Model("Sales");
  EXPECT_EQ(RaisedText([&] { f.Load(sales); }), refused);
  TzbConnectionDefs defs;
  EXPECT_EQ(RaisedText([&] { f.connection->SaveConnections(sales, defs); }), refused);
  // A package others may write is refused before it is loaded.
  const std::string package = f.dir.File("libcopy.so");
  // A copy of the real package, which could otherwise be loaded. Its mode 0757 gives write access
  // to others but not to the group: one of the two is enough for a refusal.
  std::filesystem::copy_file(ZB_SQLITE_PACKAGE, package);
  ::chmod(package.c_str(), 0757);
  TzbConnectionDef def;
  def.PackageName = package;
  def.AdapterName = "TzbSQLiteAdapter";
  EXPECT_EQ(RaisedText([&] { f.connection->LoadDatabaseAdapter(def); }),
            "Файл " + package + " доступен для записи группе или другим пользователям");
  // The message alone would not prove the order; an empty module name shows that nothing was
  // loaded from this path.
  EXPECT_EQ(vcl::GetModuleFileName(vcl::FindHInstance(package.c_str())), "");
}

// Records what it was given; its SetupConnection may fail.
class TProbeAdapter : public zbtest::TRecordingAdapter {
 public:
  explicit TProbeAdapter(vcl::TComponent* owner) : zbtest::TRecordingAdapter(owner) { ++Alive; }
  ~TProbeAdapter() override { --Alive; }
  void SetupConnection(const vcl::TStrings& lines) override {
    // Recorded before the possible throw, so the lines are known even when the setup fails.
    Lines = lines.Text();
    if (Fail) throw vcl::Exception("setup refused");
  }
  // Static because the library creates and frees the adapter: the counts must be readable when no
  // instance is left.
  static inline int32_t Alive = 0;
  static inline bool Fail = false;
  static inline std::string Lines;
};

zb::TzbCustomDatabaseAdapter* CreateProbe(vcl::TComponent* owner) { return vcl::Create<TProbeAdapter>(owner); }
// Ties the class name used in AdapterName to the function that makes the adapter. It is registered
// by address, so it must outlive the registration.
const zb::TzbCustomDatabaseAdapterClass kProbe{"TProbeAdapter", &CreateProbe};

TEST(ConnectionComponent, OpensAModelThroughTheDefaultDefinition) {
  TFixture f;
  const std::string db = f.dir.File("shop.db");
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\n"
                   "IsDefault=True\nDatabase=" + db + "\n");
  TzbModel* model = f.Model("Shop");
  model->SetName("ShopModel");
  {
    // This model is only the source for the storage and dies with the block; the storage belongs
    // to the fixture's owner and lives on.
    zb::TDomainModel m;
    m.NameSpaces().Add("A");
    m.AddObject("Item", "A", 1)->SetTableName("Items");
    auto* st = vcl::Create<zb::TzbModelStorage>(f.owner.get());
    st->SetNameSpace("A");
    st->SaveModel(&m, false);
    st->SetModel(model);
  }
  model->SetDatabaseConnection(f.connection);
  // Neither the database file nor the Items table exists yet, so Open has to generate them.
  model->SetOptions(zb::ModelOptions({zb::moAutoGenerateDatabase}));
  // The package is found by its bare name in the folder of the library.
  model->Open();
  ASSERT_NE(model->DatabaseAdapter(), nullptr);
  EXPECT_EQ(zb::ComponentClassName(*model->DatabaseAdapter()), "TzbSQLiteAdapter");
  model->ObjectSpace()->CreateObject("A::Item");
  model->Close();
  EXPECT_EQ(model->DatabaseAdapter(), nullptr);
  // Read from the file after Close, which shows that the row was really stored.
  EXPECT_EQ(zbtest::SqliteColumn(db, "SELECT count(*) FROM Items"), "1");

  // A database that does not open leaves the model closed with no adapter
  // lent; the next Open tries again.
  const std::string missing = f.dir.File("no/such/folder/x.db");
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\n"
                   "IsDefault=True\nDatabase=" + missing + "\n");
  EXPECT_NE(RaisedText([&] { model->Open(); }), "");
  EXPECT_FALSE(model->Active());
  EXPECT_EQ(model->DatabaseAdapter(), nullptr);
  EXPECT_EQ(model->Database()->Adapter(), nullptr);
  // Only the file changes, not the component: the definition is read again at each Open.
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\n"
                   "IsDefault=True\nDatabase=" + db + "\n");
  model->Open();
  EXPECT_EQ(model->ObjectSpace()->GetObject("A::Item", 1)->GetObjectId(), 1);
  model->Close();

  // The adapter gets the section's lines but the definition's own keys.
  zb::TzbCustomDatabaseAdapter::RegisterAdapter(&kProbe);
  // The package is still the SQLite one, which does not contain the probe: the adapter is found by
  // its registered class name.
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TProbeAdapter\n"
                   "IsDefault=True\nUser=me\n");
  model->Open();
  EXPECT_EQ(TProbeAdapter::Lines, "ModelName=Shop\r\nUser=me\r\n");
  EXPECT_EQ(TProbeAdapter::Alive, 1);
  model->Close();
  EXPECT_EQ(TProbeAdapter::Alive, 0);
  // A failing SetupConnection frees the adapter.
  TProbeAdapter::Fail = true;
  EXPECT_EQ(RaisedText([&] { model->Open(); }), "setup refused");
  // Reset at once, as the flag is static and would fail later openings.
  TProbeAdapter::Fail = false;
  EXPECT_EQ(TProbeAdapter::Alive, 0);
  EXPECT_FALSE(model->Active());
  zb::TzbCustomDatabaseAdapter::UnRegisterAdapter(&kProbe);

  // The package loads, but no class of this name is registered, so the lookup after loading fails.
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TNone\n"
                   "IsDefault=True\n");
  EXPECT_EQ(RaisedText([&] { model->Open(); }), "Адаптер TNone не был зарегистрирован");
  // Package and adapter are both unknown, yet the error is about the missing default: that check
  // comes first.
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-nothing\nAdapterName=TNone\n");
  EXPECT_EQ(RaisedText([&] { model->Open(); }), "Не указано соединение, используемое по умолчанию");
  WriteText(f.ini, "[Connection-Main]\nModelName=Shop\nPackageName=zembra-nothing\nIsDefault=True\n");
  // Only part of the text is compared, so whatever else the message says does not matter.
  EXPECT_NE(RaisedText([&] { model->Open(); }).find("Can't load package zembra-nothing"), std::string::npos);

  // The procedure is global, so it is saved here and put back at the end; EXPECT_EQ does not leave
  // the test on a mismatch.
  zb::TShowConnectionManagerProc saved = zb::ShowConnectionManagerProc();
  zb::ShowConnectionManagerProc() = nullptr;
  EXPECT_EQ(RaisedText([&] { model->ShowConnectionManager(); }), "Не определен менеджер соединений");
  zb::ShowConnectionManagerProc() = saved;
}

}  // namespace
