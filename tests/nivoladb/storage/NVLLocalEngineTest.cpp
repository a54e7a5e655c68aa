// What every engine answers alike through the local session and cursor: the
// table names and field definitions a table may be made with, key searches
// without a key, and a disconnect while cursors of the session are open. One
// list of cases over the disk, MEMORY and TEMP engines.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/nivoladb/storage/PeopleModel.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::CodeOf;
using nvltest::ExpectMatchesModel;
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

// Random inserts, edits and deletes, with refusals of duplicate keys and names
// (TEMP tables only append, with fresh keys), against a model in every index order and in
// physical order.
TEST_P(EveryEngine, RandomChangesFollowAModelInEveryIndexOrder) {
  const bool appendOnly = GetParam() == "TEMP";
  CreatePeople(*Session);
  std::map<int64_t, nvltest::TPeopleRow> model;
  std::mt19937 random(4242);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  auto nameTaken = [&](const std::string& name, int64_t except) {
    for (const auto& [id, row] : model)
      if (id != except && vcl::AnsiUpperCase(row.Name) == vcl::AnsiUpperCase(name)) return true;
    return false;
  };
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const int op = static_cast<int>(random() % 10);
    // TEMP tables neither change nor refuse rows: they get fresh keys only.
    const int64_t id = appendOnly ? step : static_cast<int64_t>(random() % 50);
    const std::string name = (random() % 2 ? "name" : "NAME") + std::to_string(appendOnly ? step : random() % 40);
    std::optional<int64_t> score;
    if (random() % 4) score = static_cast<int64_t>(random() % 30) - 10;
    if (op < 5 || model.empty() || appendOnly) {
      const int32_t result = InsertPerson(ds, id, name, score);
      const bool refused = model.count(id) || nameTaken(name, -1);
      ASSERT_EQ(result, refused ? -8 : 0) << ds.Cursor.LastErrorText;
      if (refused) ds.Cancel();
      else model[id] = {name, score};
      continue;
    }
    auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
    ds.Cursor.SetIndexName("PK");
    ds.Cursor.SetRecNo(std::distance(model.begin(), it) + 1);
    ASSERT_TRUE(ds.Current());
    ASSERT_EQ(*ds.Int("ID"), it->first);
    if (op < 8) {
      ASSERT_EQ(ds.Edit(), 0);
      ds.SetText("NAME", name);
      if (score) ds.SetInt("SCORE", *score);
      const int32_t result = ds.Post();
      const bool refused = nameTaken(name, it->first);
      ASSERT_EQ(result, refused ? -8 : 0) << ds.Cursor.LastErrorText;
      if (refused) ds.Cancel();
      else it->second = {name, score ? score : it->second.Score};
    } else {
      ASSERT_EQ(ds.Delete(), 0);
      model.erase(it);
    }
    if (step % 50 == 0) ExpectMatchesModel(*Session, model);
  }
  ExpectMatchesModel(*Session, model);
}

// BLOB values of every size class (empty, small, about a page, several pages)
// and every compression read back as written, then replaced and cleared (not in
// TEMP tables, which only append).
TEST_P(EveryEngine, BlobValuesOfEverySizeAndCompressionReadBackAsWritten) {
  for (const uint8_t algorithm : {nvl::acaNone, nvl::acaZLIB, nvl::acaBZIP, nvl::acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::string table = "B" + std::to_string(algorithm);
    CreatePeople(*Session, table, algorithm);
    TDataSet ds(*Session, table);
    ds.Open();
    const size_t sizes[] = {0, 1, 100, 4000, 4100, 30000};
    std::vector<std::string> values;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string v(sizes[i], '\0');
      for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<char>((k * 31 + i * 7 + k / 97) & 0xFF);
      values.push_back(v);
      ds.Append();
      ds.SetInt("ID", static_cast<int64_t>(i));
      ds.SetText("NAME", "n" + std::to_string(i));
      ds.WriteBlob("NOTE", v);
      ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
    }
    ds.Cursor.SetIndexName("PK");
    size_t i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) EXPECT_EQ(ds.ReadBlob("NOTE"), values[i]) << i;
    EXPECT_EQ(i, std::size(sizes));
    if (GetParam() == "TEMP") continue;
    // Each value replaced by the next larger one's, the last one cleared.
    i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) {
      ASSERT_EQ(ds.Edit(), 0);
      ds.WriteBlob("NOTE", i + 1 < values.size() ? values[i + 1] : std::string());
      ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
    }
    i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i)
      EXPECT_EQ(ds.ReadBlob("NOTE"), i + 1 < values.size() ? values[i + 1] : std::string()) << i;
  }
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
