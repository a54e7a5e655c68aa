// Disk tables used through the local cursor on a database file: every table
// command, records against a model across reopenings, BLOB values of both
// sizes for each compression, encrypted files, read-only and exclusive opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "platform/rtl/Endian.h"
#include "platform/win/Locale.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/nivoladb/storage/PeopleModel.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::AddIndex;
using nvltest::CodeOf;
using nvltest::TDataSet;
using nvltest::CreatePeople;
using nvltest::InsertPerson;

using TRow = nvltest::TPeopleRow;



using nvltest::ExpectMatchesModel;

class DiskTable : public ::testing::Test {
 protected:
  DiskTable() { nvl::RegisterDiskEngine(); }
  ~DiskTable() override { nvl::DiskDatabaseDataFactory = nullptr; }

  std::unique_ptr<nvl::TNVLLocalSession> NewSession(const nvl::TNVLPassword* password = nullptr) {
    auto s = std::make_unique<nvl::TNVLLocalSession>();
    s->DatabaseName = "db";
    s->DatabaseFileName = File;
    if (password) s->Password = *password;
    return s;
  }
  // The session leaves (the database object goes with it) and a new one connects.
  void Reconnect(std::unique_ptr<nvl::TNVLLocalSession>& session) {
    session->SetConnected(false);
    session = NewSession();
    session->SetConnected(true);
  }
  std::unique_ptr<nvl::TNVLLocalSession> CreateAndConnect(const nvl::TNVLPassword* password = nullptr) {
    auto s = NewSession(password);
    s->CreateDatabase();
    s->SetConnected(true);
    return s;
  }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("test.nvl");
};

// Every other round runs its first 40 steps in a transaction that adds or
// drops the index EXTRA half-way and then rolls back or commits, with the table
// open throughout.
TEST_F(DiskTable, RandomChangesSurviveEveryReopening) {
  auto session = NewSession();
  session->PageSize = 512;  // several leaves in every index
  session->CreateDatabase();
  session->SetConnected(true);
  CreatePeople(*session);
  // Beside the full-width BY_NAME: the same names stored cut to 3 and 4
  // characters, so that most keys are equal in the tree and only the records
  // order them.
  for (const int32_t width : {3, 4}) {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    nvl::TNVLIndexDefs defs;
    nvltest::AddIndex(defs, "BY_NAME" + std::to_string(width), "NAME", false, true)->Columns[0]->MaxIndexedSize =
        width;
    ds.Cursor.AddIndex(*defs.GetDef(0));
  }
  std::map<int64_t, TRow> model;
  bool extra = false;
  std::mt19937 random(11);
  for (int round = 0; round < 8; ++round) {
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      ds.Cursor.SetIndexName("PK");
      const bool transacted = round % 2 == 1;
      const std::map<int64_t, TRow> before = model;
      const bool extraBefore = extra;
      if (transacted) session->StartTransaction();
      for (int step = 0; step < 60; ++step) {
        if (transacted && step == 20) {
          if (extra) {
            ds.Cursor.DeleteIndex("EXTRA");
          } else {
            nvl::TNVLIndexDefs defs;
            ds.Cursor.AddIndex(*AddIndex(defs, "EXTRA", "SCORE"));
          }
          extra = !extra;
          ds.Cursor.SetIndexName("PK");
        }
        if (transacted && step == 40) {
          if (round % 4 == 1) {
            session->Rollback();
            model = before;
            extra = extraBefore;
          } else {
            session->Commit(false);
          }
        }
        const int64_t id = static_cast<int64_t>(random() % 120);
        // One prefix for all: the shortened keys are equal, only the records order them.
        const std::string name = "nam" + std::to_string(random() % 1000);
        const std::optional<int64_t> score =
            random() % 5 == 0 ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(random() % 50));
        const bool nameTaken = std::any_of(model.begin(), model.end(), [&](const auto& e) {
          return e.first != id && vcl::AnsiUpperCase(e.second.Name) == vcl::AnsiUpperCase(name);
        });
        // Half inserts, a fifth deletes, the rest updates: the table grows.
        const int roll = static_cast<int>(random() % 10);
        const int what = roll < 5 ? 0 : roll < 7 ? 1 : 2;
        if (what == 0) {
          const int32_t result = InsertPerson(ds, id, name, score);
          if (model.count(id) || nameTaken) {
            EXPECT_EQ(result, -8);
            ds.Cancel();
          } else {
            ASSERT_EQ(result, 0) << ds.Cursor.LastErrorText;
            model[id] = {name, score};
          }
        } else if (!model.empty()) {
          auto it = model.begin();
          std::advance(it, static_cast<long>(random() % model.size()));
          ASSERT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(static_cast<int32_t>(it->first)), false, false));
          ASSERT_TRUE(ds.Current());
          if (what == 1) {
            ASSERT_EQ(ds.Delete(), 0);
            model.erase(it);
          } else {
            ASSERT_EQ(ds.Edit(), 0);
            ds.SetInt("SCORE", score);
            ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
            it->second.Score = score;
          }
        }
      }
    }
    Reconnect(session);
    ExpectMatchesModel(*session, model);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    ASSERT_EQ(ds.Cursor.GetIndexDefs()->GetDefByName("EXTRA") != nullptr, extra);
    if (extra) {
      ds.Cursor.SetIndexName("EXTRA");
      std::multiset<std::optional<int64_t>> scores, expectedScores;
      std::optional<int64_t> previous;
      for (bool ok = ds.First(); ok; ok = ds.Next()) {
        EXPECT_TRUE(scores.empty() || previous <= ds.Int("SCORE"));
        previous = ds.Int("SCORE");
        scores.insert(previous);
      }
      for (const auto& [id, row] : model) expectedScores.insert(row.Score);
      EXPECT_EQ(scores, expectedScores);
    }
  }
  EXPECT_GT(model.size(), 20u);
}

TEST_F(DiskTable, TableCommandsAndTheirErrors) {
  auto session = CreateAndConnect();
  CreatePeople(*session);
  CreatePeople(*session, "Other");
  vcl::TStringList names;
  session->GetTablesList(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[1], "Other");
  EXPECT_TRUE(session->TableExists("people"));
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(InsertPerson(ds, i, "n" + std::to_string(i), i), 0);
    TDataSet other(*session, "people");
    EXPECT_EQ(CodeOf([&] { other.Cursor.DeleteTable(); }), 20017);
    // A second cursor of the process may not take the table exclusively.
    TDataSet exclusive(*session, "PEOPLE");
    exclusive.Cursor.Exclusive = true;
    EXPECT_EQ(CodeOf([&] { exclusive.Open(); }), 20242);
  }
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Cursor.EmptyTable();
    ds.Open();
    EXPECT_EQ(ds.Cursor.GetRecordCount(), 0);
    ASSERT_EQ(InsertPerson(ds, 1, "again", 1), 0);
    ds.Close();
    ds.Cursor.RenameTable("Persons");
    EXPECT_FALSE(session->TableExists("PEOPLE"));
    TDataSet renamed(*session, "PERSONS");
    renamed.Open();
    EXPECT_EQ(renamed.Cursor.GetRecordCount(), 1);
    renamed.Close();
    renamed.Cursor.DeleteTable();
    EXPECT_FALSE(session->TableExists("Persons"));

    nvl::TNVLFieldDefs noFields;
    nvl::TNVLIndexDefs noIndexes;
    nvl::TNVLConstraintDefs constraints;
    TDataSet empty(*session, "EMPTY");
    EXPECT_EQ(CodeOf([&] { empty.Create(noFields, noIndexes, constraints); }), 20128);
    nvl::TNVLFieldDefs fields;
    AddField(fields, "A", nvl::aftInteger);
    auto fk = std::make_unique<nvl::TNVLConstraintDefUnique>();
    fk->ConstraintType = nvl::ctFK;
    fk->SetName("FK");
    constraints.Add(std::move(fk));
    EXPECT_EQ(CodeOf([&] { empty.Create(fields, noIndexes, constraints); }), 30040);
    nvl::TNVLFieldDefs huge;
    AddField(huge, "B", nvl::aftBytes, 5000);
    nvl::TNVLConstraintDefs none;
    EXPECT_EQ(CodeOf([&] { empty.Create(huge, noIndexes, none); }), 20174);
  }
  // Cursors go before the last session: it frees the database object.
  Reconnect(session);
  session->GetTablesList(names);
  ASSERT_EQ(names.Count(), 1) << "failed creations leave nothing";
  EXPECT_EQ(names[0], "Other");
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  std::mt19937 random(static_cast<uint32_t>(seed));
  // Compressible but not constant.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (random() % 4) + (i / 97) % 7);
  return s;
}

class DiskBlobs : public DiskTable, public ::testing::WithParamInterface<uint8_t> {};

// Small values share pages, large ones take their own; each is written,
// appended to, shrunk, emptied and read back after reopening the file.
TEST_P(DiskBlobs, ValuesOfEverySizeSurviveReopening) {
  auto session = CreateAndConnect();
  CreatePeople(*session, "PEOPLE", GetParam());
  const std::vector<size_t> sizes = {1, 700, 3000, 4031, 4032, 9000, 60000};
  std::map<int64_t, std::string> model;
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    for (size_t i = 0; i < sizes.size(); ++i) {
      ds.Append();
      ds.SetInt("ID", static_cast<int64_t>(i));
      ds.SetText("NAME", "r" + std::to_string(i));
      model[static_cast<int64_t>(i)] = Pattern(sizes[i], static_cast<int>(i));
      ds.WriteBlob("NOTE", model[static_cast<int64_t>(i)]);
      ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
    }
    ds.Append();
    ds.SetInt("ID", 100);
    ds.SetText("NAME", "null");
    ASSERT_EQ(ds.Post(), 0);
  }
  Reconnect(session);
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    ds.Cursor.SetIndexName("PK");
    for (bool ok = ds.First(); ok; ok = ds.Next()) {
      const int64_t id = *ds.Int("ID");
      EXPECT_EQ(ds.ReadBlob("NOTE"), id == 100 ? std::string() : model[id]) << id;
    }
    // Grow a small value into a large one, shrink a large one, empty one, and
    // delete a record with a large value.
    auto edit = [&](int64_t id, const std::string& value, nvl::TNVLBLOBOpenMode mode) {
      ASSERT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(static_cast<int32_t>(id)), false, false));
      ASSERT_TRUE(ds.Current());
      ASSERT_EQ(ds.Edit(), 0);
      ds.WriteBlob("NOTE", value, mode);
      ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
    };
    edit(1, Pattern(9000, 50), nvl::bomReadWrite);
    model[1] += Pattern(9000, 50);
    edit(6, Pattern(10, 51), nvl::bomWrite);
    model[6] = Pattern(10, 51);
    edit(2, "", nvl::bomWrite);
    model[2].clear();
    ASSERT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(5), false, false));
    ASSERT_TRUE(ds.Current());
    ASSERT_EQ(ds.Delete(), 0);
    model.erase(5);
  }
  Reconnect(session);
  TDataSet again(*session, "PEOPLE");
  again.Open();
  again.Cursor.SetIndexName("PK");
  size_t seen = 0;
  for (bool ok = again.First(); ok; ok = again.Next()) {
    const int64_t id = *again.Int("ID");
    if (id == 100) continue;
    ++seen;
    EXPECT_EQ(again.ReadBlob("NOTE"), model[id]) << id;
    if (id == 2) {
      EXPECT_TRUE(nvl::CheckNullFlag(again.FieldNo("NOTE"), again.Buffer));
    }
  }
  EXPECT_EQ(seen, model.size());
}

INSTANTIATE_TEST_SUITE_P(Compression, DiskBlobs,
                         ::testing::Values(uint8_t{nvl::acaNone}, uint8_t{nvl::acaZLIB},
                                           uint8_t{nvl::acaBZIP}, uint8_t{nvl::acaPPM}));

// The page list of a large BLOB starts right after the stored bytes in the last
// data page, or at offset 0 of a page of its own only when that page is exactly
// full. For remainders of 0 to 8 bytes at two page sizes the stored link says
// so; values stored with the list on a page of its own for remainders of 1 to 3
// bytes (as files written earlier hold them) read back and delete as well.
TEST_F(DiskTable, ALargeBlobsPageListStartsRightAfterItsStoredBytes) {
  for (const int32_t pageSize : {4096, 1024}) {
    SCOPED_TRACE(pageSize);
    const int32_t d = pageSize - 40;
    std::filesystem::remove(File);
    auto session = NewSession();
    session->PageSize = pageSize;
    session->CreateDatabase();
    session->SetConnected(true);
    CreatePeople(*session);
    std::map<int64_t, std::string> values;
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      for (int32_t r = 0; r <= 8; ++r) {
        // The header page holds D - 32 stored bytes, the second page D - r.
        values[r] = Pattern(static_cast<size_t>(2 * d - 32 - r), r);
        ds.Append();
        ds.SetInt("ID", r);
        ds.SetText("NAME", "r" + std::to_string(r));
        ds.WriteBlob("NOTE", values[r]);
        ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
      }
      auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
      std::lock_guard<nvl::TNVLDatabaseData> guard(*db);
      nvl::TNVLPageManager& pages = *db->DiskPageManager();
      const int32_t sid = session->SessionID;
      ds.Cursor.SetIndexName("PK");
      int32_t r = 0;
      for (bool ok = ds.First(); ok; ok = ds.Next(), ++r) {
        SCOPED_TRACE(r);
        const nvl::TNVLPageItemID ref =
            nvl::TNVLPageItemID::Load(ds.Buffer + ds.Cursor.TableFieldDefs->GetDef(ds.FieldNo("NOTE"))->MemoryOffset);
        nvl::TNVLPinnedPage header = nvl::TNVLPinnedPage::Get(pages, sid, ref.PageNo, nvl::kPageTypeTableBlob);
        uint8_t* link = header->GetPageData() + 22;
        const int32_t listPage = vcl::LoadLEI32(link);
        const int32_t listOffset = vcl::LoadLE16(link + 4);
        ASSERT_EQ(vcl::LoadLEI32(link + 6), 2);
        // The list, followed through the next-page fields.
        std::vector<int32_t> list, listPages;
        for (int32_t p = listPage, offset = listOffset; list.size() < 2; offset = 0) {
          ASSERT_GE(p, 0);
          listPages.push_back(p);
          nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Get(pages, sid, p, nvl::kPageTypeTableBlob);
          for (; offset + 4 <= d && list.size() < 2; offset += 4) list.push_back(vcl::LoadLEI32(page->GetPageData() + offset));
          p = page->GetNextPageNo();
        }
        ASSERT_EQ(list[0], ref.PageNo);
        if (r == 0) {
          EXPECT_NE(listPage, list[1]) << "a full last page: the list on a page of its own";
          EXPECT_EQ(listOffset, 0);
        } else {
          EXPECT_EQ(listPage, list[1]);
          EXPECT_EQ(listOffset, d - r);
        }
        if (r >= 1 && r <= 3) {
          // Rewritten the other way: the link names the list's own page.
          ASSERT_EQ(listPages.size(), 2u);
          vcl::StoreLEI32(link, listPages[1]);
          vcl::StoreLE16(link + 4, 0);
          header->IsDirty = true;
          nvl::TNVLPinnedPage last = nvl::TNVLPinnedPage::Get(pages, sid, list[1], nvl::kPageTypeTableBlob);
          last->SetNextPageNo(-1);
          last->IsDirty = true;
        }
      }
      EXPECT_EQ(r, 9);
      pages.ApplyChanges(sid);
    }
    Reconnect(session);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    ds.Cursor.SetIndexName("PK");
    int32_t seen = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++seen)
      EXPECT_TRUE(ds.ReadBlob("NOTE") == values[*ds.Int("ID")]) << *ds.Int("ID");
    EXPECT_EQ(seen, 9);
    // Both forms delete.
    while (ds.First()) ASSERT_EQ(ds.Delete(), 0);
    EXPECT_EQ(ds.Cursor.GetRecordCount(), 0);
    ds.Close();
    session->SetConnected(false);
  }
}

class DiskEncryption : public DiskTable, public ::testing::WithParamInterface<int> {};

TEST_P(DiskEncryption, AnEncryptedFileOpensOnlyWithItsPassword) {
  const nvl::TNVLPassword password =
      disktest::Pw("s3cret", static_cast<nvl::TNVLCryptoAlgorithm>(GetParam()));
  {
    auto session = CreateAndConnect(&password);
    CreatePeople(*session);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(InsertPerson(ds, i, "secret name " + std::to_string(i), i), 0);
    ds.Append();
    ds.SetInt("ID", 99);
    ds.SetText("NAME", "blob");
    ds.WriteBlob("NOTE", Pattern(9000, 3));
    ASSERT_EQ(ds.Post(), 0);
  }
  const disktest::Bytes raw = disktest::ReadAll(File);
  const std::string text(raw.begin(), raw.end());
  EXPECT_EQ(text.find("secret name"), std::string::npos) << "records are encrypted";
  const nvl::TNVLPassword wrong = disktest::Pw("guess", static_cast<nvl::TNVLCryptoAlgorithm>(GetParam()));
  auto bad = NewSession(&wrong);
  EXPECT_NE(CodeOf([&] { bad->SetConnected(true); }), 0);
  auto session = NewSession(&password);
  session->SetConnected(true);
  TDataSet ds(*session, "PEOPLE");
  ds.Open();
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 41);
  ASSERT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(99), false, false));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.ReadBlob("NOTE"), Pattern(9000, 3));
}

INSTANTIATE_TEST_SUITE_P(Choices, DiskEncryption, ::testing::Range(0, 8));

TEST_F(DiskTable, EveryStorageTypeReadsBackAfterReopening) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  const std::vector<std::pair<nvl::TNVLAdvancedFieldType, int32_t>> types = {
      {nvl::aftString, 20},  {nvl::aftWideString, 10},    {nvl::aftShortint, 0}, {nvl::aftSmallint, 0},
      {nvl::aftInteger, 0},  {nvl::aftLargeint, 0},       {nvl::aftByte, 0},     {nvl::aftWord, 0},
      {nvl::aftCardinal, 0}, {nvl::aftAutoIncInteger, 0}, {nvl::aftSingle, 0},   {nvl::aftDouble, 0},
      {nvl::aftExtended, 0}, {nvl::aftBoolean, 0},        {nvl::aftCurrency, 0}, {nvl::aftDate, 0},
      {nvl::aftTime, 0},     {nvl::aftDateTime, 0},       {nvl::aftBytes, 8},    {nvl::aftVarBytes, 8},
      {nvl::aftGuid, 38}};
  for (size_t i = 0; i < types.size(); ++i)
    AddField(fields, "F" + std::to_string(i), types[i].first, types[i].second);
  auto session = CreateAndConnect();
  std::vector<std::vector<uint8_t>> stored;
  int32_t dataSize = 0;
  {
    TDataSet ds(*session, "ALLTYPES");
    ds.Create(fields, indexes, constraints);
    ds.Open();
    dataSize = ds.Cursor.TableFieldDefs->GetMemoryRecordBufferSize();
    std::mt19937 random(7);
    for (int row = 0; row < 5; ++row) {
      ds.Append();
      for (size_t i = 0; i < types.size(); ++i) {
        const nvl::TNVLFieldDef* f = ds.Cursor.TableFieldDefs->GetDef(static_cast<int32_t>(i));
        if (f->AdvancedFieldType == nvl::aftAutoIncInteger || row == 4) continue;
        for (int32_t b = 0; b < f->MemoryDataSize; ++b)
          ds.Buffer[f->MemoryOffset + b] = static_cast<uint8_t>(random());
        if (f->AdvancedFieldType == nvl::aftString || f->AdvancedFieldType == nvl::aftGuid)
          ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 1] = 0;
        if (f->AdvancedFieldType == nvl::aftWideString) {
          ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 1] = 0;
          ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 2] = 0;
        }
        nvl::SetNullFlag(false, static_cast<int32_t>(i), ds.Buffer);
      }
      ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
      stored.emplace_back(ds.Buffer, ds.Buffer + dataSize);
    }
  }
  Reconnect(session);
  TDataSet ds(*session, "ALLTYPES");
  ds.Open();
  int row = 0;
  for (bool ok = ds.First(); ok; ok = ds.Next(), ++row) {
    ASSERT_LT(row, 5);
    EXPECT_EQ(std::vector<uint8_t>(ds.Buffer, ds.Buffer + dataSize), stored[static_cast<size_t>(row)]) << row;
    EXPECT_EQ(ds.Int("F9"), row + 1);
  }
  EXPECT_EQ(row, 5);
  // Autoincrement values go on after the reopening.
  ds.Append();
  ASSERT_EQ(ds.Post(), 0);
  EXPECT_EQ(ds.Int("F9"), 6);
}

TEST_F(DiskTable, ReadOnlyAndExclusiveOpens) {
  {
    auto session = CreateAndConnect();
    CreatePeople(*session);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    ASSERT_EQ(InsertPerson(ds, 1, "a", 1), 0);
  }
  // Exclusive: no other handle opens the file.
  {
    auto session = NewSession();
    session->Exclusive = true;
    session->MultiUser = true;
    session->SetConnected(true);
    EXPECT_EQ(session->SessionID, 0);
    nvl::TNVLDiskPageManager other;
    EXPECT_NE(CodeOf([&] { disktest::Open(other, File, disktest::Pw("")); }), 0);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    ASSERT_EQ(InsertPerson(ds, 2, "b", 2), 0);
  }
  // A file that cannot be written opens read-only.
  if (geteuid() != 0) {
    chmod(File.c_str(), 0444);
    auto session = NewSession();
    session->SetConnected(true);
    EXPECT_TRUE(session->ReadOnly);
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      EXPECT_EQ(ds.Cursor.GetRecordCount(), 2);
    }
    session->SetConnected(false);
    chmod(File.c_str(), 0644);
  }
}

// The delete's pages cannot reach the file: the caller hears of it, and the
// table is still there (or the file asks for repair).
TEST_F(DiskTable, ADeleteWhoseCommitFailsIsReported) {
  auto session = CreateAndConnect();
  CreatePeople(*session);
  nvl::TNVLFileFaults faults;
  auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
  db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
  faults[nvl::TNVLFileOperation::Write].FailAt = 1;
  faults[nvl::TNVLFileOperation::Write].FailCount = 1 << 20;
  {
    TDataSet ds(*session, "PEOPLE");
    EXPECT_NE(CodeOf([&] { ds.Cursor.DeleteTable(); }), 0);
  }
  db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
  Reconnect(session);
  EXPECT_TRUE(session->RepairNeeded || session->TableExists("PEOPLE"));
}

// A transaction whose commit fails stays open and can only be rolled back: a
// second commit must not report the lost (or half-written) changes as done.
TEST_F(DiskTable, AFailedCommitLeavesTheTransactionRollbackOnly) {
  auto session = CreateAndConnect();
  CreatePeople(*session);
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    InsertPerson(ds, 1, "one", 1);
  }
  session->StartTransaction();
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    InsertPerson(ds, 2, "two", 2);
  }
  auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
  nvl::TNVLFileFaults faults;
  faults[nvl::TNVLFileOperation::Write].FailAt = 1;
  faults[nvl::TNVLFileOperation::Write].FailCount = 1 << 20;
  db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
  EXPECT_NE(CodeOf([&] { session->Commit(false); }), 0);
  db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
  ASSERT_TRUE(session->InTransaction);
  EXPECT_EQ(CodeOf([&] { session->Commit(false); }), 30631);
  EXPECT_TRUE(session->InTransaction);
  session->Rollback();
  EXPECT_FALSE(session->InTransaction);
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    EXPECT_EQ(ds.Cursor.GetRecordCount(), 1);
  }
  // The rollback ends the refusal: what is refused now is the file's (it asks
  // for repair), not the database object's.
  session->StartTransaction();
  {
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    InsertPerson(ds, 3, "three", 3);
  }
  EXPECT_EQ(CodeOf([&] { session->Commit(false); }), 30630);
}

// Another process's view of the file: its page manager and connection slots.
struct TOtherProcess {
  explicit TOtherProcess(const std::string& file) {
    disktest::Open(Pages, file, disktest::Pw(""));
    nvl::TNVLSystemDirectory dir(&Pages);
    dir.LoadDirectory();
    Slots.OpenFile(dir.GetFileFirstPageNo(nvl::dbftActiveSessionsList));
  }
  nvl::TNVLDiskPageManager Pages;
  nvl::TNVLActiveSessionsFile Slots{&Pages};
};

// A second process connected multi-user makes a single-user open read-only;
// sessions of both modes never mix in one object.
TEST_F(DiskTable, SingleAndMultiUserSessions) {
  { auto session = CreateAndConnect(); }
  TOtherProcess other(File);
  nvl::TNVLActiveSessionsFile& slots = other.Slots;
  ASSERT_EQ(slots.MultiUserConnect(), 0);
  auto single = NewSession();
  single->SetConnected(true);
  EXPECT_TRUE(single->ReadOnly);
  auto multi = NewSession();
  multi->MultiUser = true;
  EXPECT_EQ(CodeOf([&] { multi->SetConnected(true); }), 20235);
  single->SetConnected(false);
  multi->SetConnected(true);
  EXPECT_EQ(multi->SessionID, 1) << "slot 0 is the other process's";
  multi->SetConnected(false);
  slots.MultiUserDisconnect(0);
}

bool ScoreIsThree(uint8_t* buffer, void* offset) {
  int32_t score;
  std::memcpy(&score, buffer + *static_cast<int32_t*>(offset), sizeof score);
  return score == 3;
}

// A filtered walk keeps the record page it is on pinned from one record to the
// next. The pin goes when the move ends: another session changes the page the
// walk stopped on, and the next walk sees the change.
TEST_F(DiskTable, AFilteredWalkLeavesItsPagesToAnotherSessionAndSeesItsChanges) {
  auto first = CreateAndConnect();
  CreatePeople(*first);
  auto second = NewSession();
  second->SetConnected(true);
  TDataSet walker(*first, "PEOPLE");
  walker.Open();
  std::vector<int64_t> want;
  for (int64_t id = 1; id <= 300; ++id) {
    ASSERT_EQ(InsertPerson(walker, id, "p" + std::to_string(id), id % 7), 0);
    if (id % 7 == 3) want.push_back(id);
  }
  int32_t offset = walker.Cursor.TableFieldDefs->GetDef(walker.Cursor.TableFieldDefs->GetDefNumberByName("SCORE"))
                       ->MemoryOffset;
  auto walk = [&] {
    walker.Cursor.SetIndexName("");
    walker.Cursor.FilterRecordCallback = &ScoreIsThree;
    walker.Cursor.FilterRecordData = &offset;
    walker.Cursor.DisableRecordBitmap();
    std::vector<int64_t> ids;
    for (bool ok = walker.First(); ok && ids.size() <= 300; ok = walker.Next()) ids.push_back(*walker.Int("ID"));
    walker.Cursor.FilterRecordCallback = nullptr;
    walker.Cursor.DisableRecordBitmap();
    return ids;
  };
  EXPECT_EQ(walk(), want);
  TDataSet other(*second, "PEOPLE");
  other.Open();
  ASSERT_TRUE(other.Last());
  ASSERT_EQ(*other.Int("ID"), 300);
  ASSERT_EQ(other.Edit(), 0);
  other.SetInt("SCORE", 3);
  ASSERT_EQ(other.Post(), 0);
  want.push_back(300);
  EXPECT_EQ(walk(), want);
}

// A first connection that finds no free slot opens nothing: the file is not
// left open by a database object that has no session.
TEST_F(DiskTable, AConnectionRefusedForWantOfSlotsLeavesTheFileClosed) {
  {
    auto creator = NewSession();
    creator->MaxConnections = 1;
    creator->CreateDatabase();
  }
  TOtherProcess other(File);
  nvl::TNVLActiveSessionsFile& slots = other.Slots;
  ASSERT_EQ(slots.MultiUserConnect(), 0);
  auto multi = NewSession();
  multi->MultiUser = true;
  EXPECT_EQ(CodeOf([&] { multi->SetConnected(true); }), 20094);
  {
    nvl::TNVLDatabaseDataList& list = nvl::DBDataList();
    std::lock_guard<nvl::TNVLDatabaseDataList> guard(list);
    for (nvl::TNVLDatabaseData* db : list.Items()) {
      auto* disk = dynamic_cast<nvl::TNVLDiskDatabaseData*>(db);
      if (disk && disk->DatabaseFileName == File) {
        EXPECT_FALSE(disk->IsOpened());
      }
    }
  }
  slots.MultiUserDisconnect(0);
  multi->SetConnected(true);
  EXPECT_EQ(multi->SessionID, 0);
  multi->SetConnected(false);
}

// A first connection that fails (here on a wrong password) leaves no database
// object behind: nothing holds the file's name, so it can be made anew.
TEST_F(DiskTable, AFailedFirstConnectionLeavesNoDatabaseObject) {
  const nvl::TNVLPassword right = disktest::Pw("right");
  const nvl::TNVLPassword wrong = disktest::Pw("wrong");
  NewSession(&right)->CreateDatabase();
  auto listed = [&] {
    nvl::TNVLDatabaseDataList& list = nvl::DBDataList();
    std::lock_guard<nvl::TNVLDatabaseDataList> guard(list);
    return std::count_if(list.Items().begin(), list.Items().end(),
                         [&](nvl::TNVLDatabaseData* db) { return db->DatabaseFileName == File; });
  };
  {
    auto bad = NewSession(&wrong);
    EXPECT_EQ(CodeOf([&] { bad->SetConnected(true); }), 30445);
    EXPECT_FALSE(bad->GetConnected());
    EXPECT_EQ(listed(), 0);
  }
  NewSession()->CreateDatabase();
  auto session = NewSession();
  session->SetConnected(true);
  EXPECT_EQ(listed(), 1);
  // A failure on a file another session holds keeps the object it shares.
  auto second = NewSession(&wrong);
  second->MultiUser = true;
  EXPECT_NE(CodeOf([&] { second->SetConnected(true); }), 0);
  EXPECT_EQ(listed(), 1);
  session->SetConnected(false);
  EXPECT_EQ(listed(), 0);
}

// A file keeps the handling of the design mode it was opened in (open only
// during each piece of work, or open throughout) when the process-wide flag
// changes while it is open; a file made at design time is usable at once.
TEST_F(DiskTable, AnOpenFileKeepsTheDesignModeItWasOpenedIn) {
  struct Restore {
    ~Restore() {
      nvl::IsDesignMode = false;
      nvl::NVLLockRetryCount = 4500;
      nvl::NVLSleepHook = nullptr;
    }
  } restore;
  nvl::NVLLockRetryCount = 3;
  nvl::NVLSleepHook = [](int32_t) {};
  struct Case {
    bool designAtCreate, designAtOpen, designAfter;
  };
  for (const Case c : {Case{false, true, false}, Case{false, false, true}, Case{true, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.designAtCreate << c.designAtOpen << c.designAfter);
    std::filesystem::remove(File);
    nvl::IsDesignMode = c.designAtCreate;
    NewSession()->CreateDatabase();
    nvl::IsDesignMode = c.designAtOpen;
    auto session = NewSession();
    session->SetConnected(true);
    CreatePeople(*session);
    nvl::IsDesignMode = c.designAfter;
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      for (int i = 0; i < 3; ++i) ASSERT_EQ(InsertPerson(ds, i, "name " + std::to_string(i), i), 0);
    }
    nvl::IsDesignMode = false;
    Reconnect(session);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    EXPECT_EQ(ds.Cursor.GetRecordCount(), 3);
    ds.Close();
    session->SetConnected(false);
  }
}

}  // namespace

namespace {

// One fixed workload on a new file: texts handed over in buffers of the field's
// width with 0xEE past the terminator (as a data set's field buffer may hold),
// a BLOB, updates, deletes and two flushed commits.
void WriteFixedWorkload(const std::string& file) {
  auto session = nvltest::ConnectedEngineSession("DISK", file);
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  AddField(fields, "NAME", nvl::aftString, 12);
  AddField(fields, "WIDE", nvl::aftWideString, 6);
  nvltest::AddBlobField(fields, "DATA", nvl::acaNone, 64);
  AddIndex(indexes, "PK", "ID")->Primary = true;
  AddIndex(indexes, "BY_NAME", "NAME");
  AddIndex(indexes, "BY_WIDE", "WIDE");
  nvl::AddConstraintForIndex(*indexes.GetIndexDef(0), constraints);
  { TDataSet create(*session, "T"); create.Create(fields, indexes, constraints); }
  TDataSet ds(*session, "T");
  ds.Open();
  const nvl::TNVLFieldDefs& f = *ds.Cursor.TableFieldDefs;
  std::vector<uint8_t> text(64, 0xEE);
  session->StartTransaction();
  for (int32_t id = 0; id < 400; ++id) {
    ds.Append();
    nvl::SetFieldData(0, f, &id, ds.Buffer);
    const std::string name = id == 7 ? "Qz" : "n" + std::to_string((id * 7919) % 400);
    std::fill(text.begin(), text.end(), 0xEE);
    std::memcpy(text.data(), name.c_str(), name.size() + 1);
    nvl::SetFieldData(1, f, text.data(), ds.Buffer);
    std::fill(text.begin(), text.end(), 0xEE);
    text[0] = static_cast<uint8_t>('a' + id % 26);
    text[1] = 0;
    text[2] = text[3] = 0;
    nvl::SetFieldData(2, f, text.data(), ds.Buffer);
    if (id % 50 == 0) ds.WriteBlob("DATA", std::string(static_cast<size_t>(100 + id), 'b'));
    ASSERT_EQ(ds.Post(), 0);
  }
  session->Commit(true);
  session->StartTransaction();
  ASSERT_TRUE(ds.First());
  for (int32_t n = 0; n < 400; ++n) {
    if (n % 5 == 1) {
      ASSERT_EQ(ds.Edit(), 0);
      ds.SetInt("ID", 1000 + n);
      ASSERT_EQ(ds.Post(), 0);
    } else if (n % 5 == 3) {
      ASSERT_EQ(ds.Delete(), 0);
      ASSERT_TRUE(ds.Current() || ds.Next());
      continue;
    }
    if (!ds.Next()) break;
  }
  session->Commit(true);
  ds.Close();
  session->SetConnected(false);
}

// The file's bytes with each page's change stamp cleared: stamps are drawn at
// random by design (a page made again must not look like its cached copy).
disktest::Bytes WithoutChangeStamps(disktest::Bytes bytes, size_t firstPage, size_t pageSize) {
  for (size_t at = firstPage; at + pageSize <= bytes.size(); at += pageSize)
    std::memset(bytes.data() + at + nvl::kPageHeaderStampOffset, 0, 4);
  return bytes;
}

}  // namespace

// Stored bytes depend on the data only: the same workload twice, the second over
// a heap full of 0xEE, gives the same file (page change stamps aside), and the
// bytes after a short text's terminator in an index leaf are zero.
TEST_F(DiskTable, TheSameWorkloadWritesTheSameBytes) {
  const std::string second = Dir.File("second.nvl");
  WriteFixedWorkload(File);
  nvltest::LeaveGarbageInTheHeap();
  WriteFixedWorkload(second);
  const disktest::Bytes a = disktest::ReadAll(File), b = disktest::ReadAll(second);
  ASSERT_EQ(a.size(), b.size());
  const uint8_t magic[4] = {'N', 'V', 'L', 'P'};
  const auto first = std::search(a.begin(), a.end(), magic, magic + 4) - a.begin();
  ASSERT_LT(static_cast<size_t>(first), a.size());
  EXPECT_TRUE(WithoutChangeStamps(a, static_cast<size_t>(first), 4096) ==
              WithoutChangeStamps(b, static_cast<size_t>(first), 4096));
  const uint8_t fill[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::search(b.begin(), b.end(), fill, fill + 4), b.end()) << "bytes past a terminator were stored";

  // "Qz": the key's null flag, the text and its terminator, then 10 zero bytes.
  const uint8_t key[4] = {0, 'Q', 'z', 0};
  int leafKeys = 0;
  for (auto it = a.begin(); (it = std::search(it, a.end(), key, key + 4)) != a.end(); ++it) {
    const size_t at = static_cast<size_t>(it - a.begin());
    const size_t page = static_cast<size_t>(first) + (at - static_cast<size_t>(first)) / 4096 * 4096;
    if (vcl::LoadLE16(a.data() + page + nvl::kPageHeaderTypeOffset) != nvl::kPageTypeTableIndex) continue;
    ++leafKeys;
    ASSERT_LE(at + 4 + 10, a.size());
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + static_cast<long>(at + 4), a.begin() + static_cast<long>(at + 14)),
              std::vector<uint8_t>(10, 0));
  }
  EXPECT_GE(leafKeys, 1);
}
