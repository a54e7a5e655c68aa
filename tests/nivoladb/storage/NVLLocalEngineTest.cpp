// What every engine answers alike through the local session and cursor: the
// table names and field definitions a table may be made with, key searches
// without a key, and a disconnect while cursors of the session are open. One
// list of cases over the disk, MEMORY and TEMP engines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::CodeOf;
using nvltest::CreatePeople;
using nvltest::InsertPerson;
using nvltest::TDataSet;

class EveryEngine : public ::testing::TestWithParam<std::string> {
 protected:
  EveryEngine() {
    nvl::RegisterDiskEngine();
    Session = nvltest::ConnectedEngineSession(GetParam(), File);
  }
  ~EveryEngine() override {
    Session.reset();
    nvl::DiskDatabaseDataFactory = nullptr;
  }

  std::vector<std::string> Tables() {
    vcl::TStringList names;
    Session->GetTablesList(names);
    std::vector<std::string> out;
    for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names[i]);
    return out;
  }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("test.nvl");
  std::unique_ptr<nvl::TNVLLocalSession> Session;
};

// The disk catalogue keeps 255 characters of a name; a longer one would be
// stored cut, and could never be opened under either name.
TEST_P(EveryEngine, TableNamesLongerThanTheCatalogueKeepsAreRefusedBeforeAnythingChanges) {
  const std::string longest(255, 'T');
  CreatePeople(*Session, longest);
  EXPECT_TRUE(Session->TableExists(longest));
  {
    TDataSet ds(*Session, longest);
    ds.Open();
    ASSERT_EQ(InsertPerson(ds, 1, "one", 1), 0);
  }
  for (const size_t length : {size_t{256}, size_t{301}}) {
    const std::string tooLong = longest + std::string(length - 255, 'X');
    EXPECT_EQ(CodeOf([&] { CreatePeople(*Session, tooLong); }), 20291) << length;
    TDataSet ds(*Session, longest);
    EXPECT_EQ(CodeOf([&] { ds.Cursor.RenameTable(tooLong); }), 20291) << length;
  }
  EXPECT_EQ(Tables(), std::vector<std::string>{longest});
  TDataSet ds(*Session, longest);
  ds.Open();
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 1);
}

// A size that gives a value a negative width: the MEMORY engine used to accept
// it and copy a negative length at the first post.
TEST_P(EveryEngine, FieldsOfNegativeSizeAreRefusedAtCreation) {
  CreatePeople(*Session, "KEEP");
  const std::vector<std::pair<nvl::TNVLAdvancedFieldType, int32_t>> bad = {
      {nvl::aftString, -5}, {nvl::aftWideString, -1}, {nvl::aftBytes, -3}, {nvl::aftVarBytes, -8},
      {nvl::aftInteger, -2}};
  for (const auto& [type, size] : bad) {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    AddField(fields, "ID", nvl::aftInteger);
    AddField(fields, "BAD", type, size);
    std::string message;
    {
      TDataSet ds(*Session, "T");
      EXPECT_EQ(CodeOf([&] { ds.Create(fields, indexes, constraints); }, &message), 20295) << size;
    }
    EXPECT_NE(message.find("'T'"), std::string::npos) << message;
    EXPECT_NE(message.find("BAD"), std::string::npos) << message;
    // Not even a table of the same name is replaced.
    TDataSet ds(*Session, "KEEP");
    EXPECT_EQ(CodeOf([&] { ds.Create(fields, indexes, constraints); }), 20295) << size;
  }
  EXPECT_EQ(Tables(), std::vector<std::string>{"KEEP"});
}

TEST_P(EveryEngine, FindKeyWithoutAKeyOrWithoutKeyFieldsRaises) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(InsertPerson(ds, i, "n" + std::to_string(i), i), 0);
  ds.Cursor.SetIndexName("PK");
  ds.Cursor.KeySearchBuffer = nullptr;
  ds.Cursor.KeySearchFieldCount = 1;
  EXPECT_EQ(CodeOf([&] { ds.Cursor.FindKey(nvl::scEqual); }), 20292);
  uint8_t* key = ds.Cursor.AllocateKeyRecordBuffer();
  ds.Cursor.InternalInitKeyBuffer(key);
  nvl::TNVLVariant v;
  v.SetDataAsSignedInt32(99);
  ds.Cursor.SetFieldValue(v, 0, false, key);
  ds.Cursor.KeySearchBuffer = key;
  for (const int32_t count : {0, -1}) {
    ds.Cursor.KeySearchFieldCount = count;
    EXPECT_EQ(CodeOf([&] { ds.Cursor.FindKey(nvl::scEqual); }), 20293) << count;
  }
  ds.Cursor.KeySearchFieldCount = 1;
  EXPECT_FALSE(ds.Cursor.FindKey(nvl::scEqual));
  ds.Cursor.KeySearchBuffer = nullptr;
  nvl::MemoryManager->FreeAndNillMem(key);
}

// A name or definition taken from the cursor's own index list is read before
// the operation refreshes that list: deleting every index by the names the list
// holds, and adding one of its definitions again (refused as taken).
TEST_P(EveryEngine, IndexOperationsTakeNamesAndDefinitionsFromTheCursorsOwnList) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ASSERT_EQ(InsertPerson(ds, 1, "one", 1), 0);
  const auto* defs = ds.Cursor.GetIndexDefs();
  ASSERT_EQ(defs->GetCount(), 3);
  EXPECT_EQ(CodeOf([&] { ds.Cursor.AddIndex(*static_cast<nvl::TNVLIndexDef*>(defs->GetDef(1))); }), 20022);
  for (int32_t left = 3; left > 0; --left) {
    defs = ds.Cursor.GetIndexDefs();
    ASSERT_EQ(defs->GetCount(), left);
    const std::string name = defs->GetDef(0)->Name();
    ds.Cursor.DeleteIndex(defs->GetDef(0)->Name());
    EXPECT_EQ(ds.Cursor.GetIndexDefs()->GetDefByName(name), nullptr) << name;
  }
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.Text("NAME"), "one");
}

// The disconnect would free the table objects under the open cursor: it is
// refused, the cursor goes on working, and once it is closed the session leaves.
TEST_P(EveryEngine, DisconnectingWithAnOpenCursorIsRefusedUntilTheCursorCloses) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ASSERT_EQ(InsertPerson(ds, 1, "one", 1), 0);
  std::string message;
  EXPECT_EQ(CodeOf([&] { Session->SetConnected(false); }, &message), 20294);
  EXPECT_NE(message.find("PEOPLE"), std::string::npos) << message;
  EXPECT_TRUE(Session->GetConnected());
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.Text("NAME"), "one");
  ds.Close();
  Session->SetConnected(false);
  EXPECT_FALSE(Session->GetConnected());
}

// A session destroyed with a cursor still open closes the cursor first: the
// cursor's later clean-up touches nothing that went with the session.
TEST_P(EveryEngine, ASessionDestroyedUnderAnOpenCursorClosesItFirst) {
  CreatePeople(*Session);
  auto ds = std::make_unique<TDataSet>(*Session, "PEOPLE");
  ds->Open();
  ASSERT_EQ(InsertPerson(*ds, 1, "one", 1), 0);
  Session.reset();
  EXPECT_FALSE(ds->Cursor.Active);
  ds.reset();
}

// Every store's page manager and record manager check that the caller holds the
// engine lock of its database (assertions: a release build checks nothing).
TEST_P(EveryEngine, PageAndRecordManagersStopACallerWithoutTheEngineLock) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock checks are assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ASSERT_EQ(InsertPerson(ds, 1, "one", 1), 0);
  nvl::TNVLTableData* table = ds.Cursor.TableData;
  ASSERT_NE(table->PageManager, nullptr);
  ASSERT_EQ(table->DatabaseData->LockDepthOfThisThread(), 0);
  const std::vector<uint8_t> record(static_cast<size_t>(table->RecordManager->RecordBufferSize), 0);
  nvl::TNVLPageItemID id;
  EXPECT_DEATH(table->RecordManager->AddRecord(-2, record.data(), id), "engine lock");
  EXPECT_DEATH(table->PageManager->AddPage(-2, nvl::kPageTypeTableRecord), "engine lock");
  nvl::TNVLNavigationInfo info;
  EXPECT_DEATH(table->RecordManager->GetRecordBuffer(nvl::CursorSessionID(&ds.Cursor), info), "engine lock");
  {
    std::lock_guard<nvl::TNVLDatabaseData> held(*table->DatabaseData);
    EXPECT_EQ(table->DatabaseData->LockDepthOfThisThread(), 1);
    EXPECT_EQ(table->PageManager->GetEngineLock(), table->DatabaseData);
    EXPECT_EQ(table->RecordManager->EngineLock, table->DatabaseData);
  }
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(Engines, EveryEngine, ::testing::Values("DISK", "MEMORY", "TEMP"));

}  // namespace
