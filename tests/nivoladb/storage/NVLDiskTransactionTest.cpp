// Transactions on disk tables: schema and table changes made inside a
// transaction, each rolled back or committed while a cursor keeps the table
// open, then more rows, then a reconnection; and rollbacks that cannot undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/win/Locale.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::CodeOf;
using nvltest::CreatePeople;
using nvltest::InsertPerson;
using nvltest::TDataSet;

std::string NameOf(int64_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "n%05d", static_cast<int>(id));
  return text;
}

int64_t ScoreOf(int64_t id) {
  return id % 7;
}

void InsertPeople(TDataSet& ds, int64_t from, int64_t to) {
  for (int64_t id = from; id <= to; ++id) ASSERT_EQ(InsertPerson(ds, id, NameOf(id), ScoreOf(id)), 0) << id;
}

// The sorted ids of the records, walked in the order of the index (physical
// order for ""), after checking that the walk follows the index's first
// column.
std::vector<int64_t> WalkIndex(TDataSet& ds, const std::string& index) {
  ds.Cursor.SetIndexName(index);
  const nvl::TNVLIndexDef* def =
      index.empty() ? nullptr
                    : static_cast<nvl::TNVLIndexDef*>(ds.Cursor.GetIndexDefs()->GetDefByName(index));
  std::vector<int64_t> ids;
  std::string previousText;
  int64_t previousInt = 0;
  for (bool ok = ds.First(); ok; ok = ds.Next()) {
    ids.push_back(*ds.Int("ID"));
    if (!def) continue;
    const auto& column = *def->Columns[0];
    const bool descending = column.Descending;
    if (column.FieldName == "NAME") {
      std::string text = ds.Text("NAME");
      if (column.CaseInsensitive) text = vcl::AnsiUpperCase(text);
      if (ids.size() > 1) {
        EXPECT_TRUE(descending ? previousText >= text : previousText <= text) << index;
      }
      previousText = text;
    } else {
      const int64_t value = *ds.Int(column.FieldName);
      if (ids.size() > 1) {
        EXPECT_TRUE(descending ? previousInt >= value : previousInt <= value) << index;
      }
      previousInt = value;
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every index of the table holds every record exactly once, in its order; the
// index names are returned sorted.
std::set<std::string> ExpectEveryIndexComplete(TDataSet& ds, const std::vector<int64_t>& expectedIds) {
  EXPECT_EQ(ds.Cursor.GetRecordCount(), static_cast<int64_t>(expectedIds.size()));
  EXPECT_EQ(WalkIndex(ds, ""), expectedIds);
  std::set<std::string> names;
  const nvl::TNVLIndexDefs* defs = ds.Cursor.GetIndexDefs();
  for (int32_t i = 0; i < defs->GetCount(); ++i) names.insert(defs->GetDef(i)->Name());
  for (const std::string& name : names) EXPECT_EQ(WalkIndex(ds, name), expectedIds) << name;
  ds.Cursor.SetIndexName("");
  return names;
}

std::vector<int64_t> Ids(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t id = from; id <= to; ++id) out.push_back(id);
  return out;
}

class DiskTransaction : public ::testing::Test {
 protected:
  DiskTransaction() { nvl::RegisterDiskEngine(); }
  ~DiskTransaction() override { nvl::DiskDatabaseDataFactory = nullptr; }

  std::unique_ptr<nvl::TNVLLocalSession> Connect() { return nvltest::ConnectedSession(File); }
  std::unique_ptr<nvl::TNVLLocalSession> CreateWithPeople(int64_t rows) {
    {
      auto s = std::make_unique<nvl::TNVLLocalSession>();
      s->DatabaseFileName = File;
      s->CreateDatabase();
    }
    auto session = Connect();
    CreatePeople(*session);
    TDataSet ds(*session, "PEOPLE");
    ds.Open();
    InsertPeople(ds, 1, rows);
    return session;
  }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("test.nvl");
};

// Adds a one-column ascending index through the cursor.
void AddIndexTo(TDataSet& ds, const std::string& name, const std::string& field, bool unique) {
  nvl::TNVLIndexDefs defs;
  nvl::TNVLIndexDef* def = nvltest::AddIndex(defs, name, field);
  def->Unique = unique;
  ds.Cursor.AddIndex(*def);
}

struct TDDLCase {
  const char* Name;
  // Run inside the transaction on the cursor that stays open.
  std::function<void(TDataSet&)> Change;
  std::set<std::string> IndexesAfterCommit;
};

const std::set<std::string> kPeopleIndexes = {"BY_NAME", "BY_SCORE", "PK"};

std::vector<TDDLCase> DDLCases() {
  return {
      {"AddIndex",
       [](TDataSet& ds) { AddIndexTo(ds, "UP_SCORE", "SCORE", false); },
       {"BY_NAME", "BY_SCORE", "PK", "UP_SCORE"}},
      {"AddUniqueIndex",
       [](TDataSet& ds) { AddIndexTo(ds, "UP_NAME", "NAME", true); },
       {"BY_NAME", "BY_SCORE", "PK", "UP_NAME"}},
      {"DeleteIndex", [](TDataSet& ds) { ds.Cursor.DeleteIndex("BY_NAME"); }, {"BY_SCORE", "PK"}},
      {"DeleteAllIndexes", [](TDataSet& ds) { ds.Cursor.DeleteAllIndexes(); }, {}},
      {"AddThenDeleteIndex",
       [](TDataSet& ds) {
         AddIndexTo(ds, "UP_SCORE", "SCORE", false);
         ds.Cursor.DeleteIndex("BY_SCORE");
       },
       {"BY_NAME", "PK", "UP_SCORE"}},
      {"DeleteThenAddIndexOfTheSameName",
       [](TDataSet& ds) {
         ds.Cursor.DeleteIndex("BY_SCORE");
         AddIndexTo(ds, "BY_SCORE", "SCORE", false);
       },
       kPeopleIndexes},
  };
}

// A schema change inside a transaction, rolled back or committed while a
// cursor keeps the table open: afterwards every index holds every record, the
// rows inserted after the transaction included, in the process and after
// reconnecting; a rolled-back unique index no longer refuses duplicates and a
// rolled-back delete of one refuses them again.
TEST_F(DiskTransaction, SchemaChangesRolledBackOrCommittedKeepEveryIndexComplete) {
  for (const TDDLCase& c : DDLCases()) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (commit ? " commit" : " rollback"));
      auto session = CreateWithPeople(100);
      std::vector<int64_t> expected = Ids(1, 100);
      {
        TDataSet ds(*session, "PEOPLE");
        ds.Open();
        session->StartTransaction();
        c.Change(ds);
        InsertPeople(ds, 101, 130);
        if (commit) {
          session->Commit(false);
          expected = Ids(1, 130);
        } else {
          session->Rollback();
        }
        InsertPeople(ds, 131, 170);
        for (int64_t id = 131; id <= 170; ++id) expected.push_back(id);
        const std::set<std::string> indexes = ExpectEveryIndexComplete(ds, expected);
        EXPECT_EQ(indexes, commit ? c.IndexesAfterCommit : kPeopleIndexes);
        // The unique name index (or its absence) decides over a duplicate.
        const bool nameUnique = indexes.count("BY_NAME") || indexes.count("UP_NAME");
        EXPECT_EQ(InsertPerson(ds, 500, NameOf(1), 0), nameUnique ? -8 : 0) << ds.Cursor.LastErrorText;
        if (nameUnique) {
          ds.Cancel();
        } else {
          expected.push_back(500);
        }
        // What was rolled back can be done again.
        if (!commit) c.Change(ds);
      }
      session->SetConnected(false);
      session = Connect();
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      EXPECT_EQ(ExpectEveryIndexComplete(ds, expected), c.IndexesAfterCommit);
      ds.Close();
      session->SetConnected(false);
      std::remove(File.c_str());
    }
  }
}

// Emptying the table is part of the transaction: a rollback brings the rows
// back, with every index complete.
TEST_F(DiskTransaction, EmptyingTheTableIsRolledBackOrCommitted) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto session = CreateWithPeople(100);
    session->StartTransaction();
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      InsertPeople(ds, 101, 130);
    }
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Cursor.EmptyTable();
    }
    if (commit) {
      session->Commit(false);
    } else {
      session->Rollback();
    }
    std::vector<int64_t> expected = commit ? Ids(131, 170) : Ids(1, 100);
    if (!commit)
      for (int64_t id = 131; id <= 170; ++id) expected.push_back(id);
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      InsertPeople(ds, 131, 170);
      EXPECT_EQ(ExpectEveryIndexComplete(ds, expected), kPeopleIndexes);
    }
    session->SetConnected(false);
    session = Connect();
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      EXPECT_EQ(ExpectEveryIndexComplete(ds, expected), kPeopleIndexes);
    }
    session->SetConnected(false);
    std::remove(File.c_str());
  }
}

// Deleting, replacing or renaming a table and renaming a field apply at once.
// Over uncommitted changes of a transaction to that table they are refused
// (the commit would write into pages the table no longer owns, or the file
// would keep definitions that the rollback takes away); on a table the
// transaction has not changed they are done, and a rollback leaves them done.
TEST_F(DiskTransaction, ChangesAppliedAtOnceWaitForTheTransactionsChangesOfTheTable) {
  for (bool schemaChange : {false, true}) {
    SCOPED_TRACE(schemaChange ? "after an index change" : "after inserts");
    auto session = CreateWithPeople(100);
    CreatePeople(*session, "OTHER");
    session->StartTransaction();
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      if (schemaChange) {
        AddIndexTo(ds, "UP_SCORE", "SCORE", false);
      } else {
        InsertPeople(ds, 101, 130);
      }
      EXPECT_EQ(CodeOf([&] { ds.Cursor.RenameField("NOTE", "REMARK"); }), 30640);
    }
    {
      TDataSet ds(*session, "PEOPLE");
      EXPECT_EQ(CodeOf([&] { ds.Cursor.DeleteTable(); }), 30640);
      EXPECT_EQ(CodeOf([&] { ds.Cursor.RenameTable("PERSONS"); }), 30640);
      EXPECT_EQ(CodeOf([&] { CreatePeople(*session); }), 30640);
    }
    {
      TDataSet other(*session, "OTHER");
      other.Cursor.RenameTable("OTHERS");
    }
    session->Rollback();
    EXPECT_TRUE(session->TableExists("OTHERS"));
    EXPECT_FALSE(session->TableExists("OTHER"));
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      ds.Cursor.RenameField("NOTE", "REMARK");
      EXPECT_EQ(ExpectEveryIndexComplete(ds, Ids(1, 100)), kPeopleIndexes);
    }
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Cursor.RenameTable("PERSONS");
    }
    session->SetConnected(false);
    session = Connect();
    {
      TDataSet ds(*session, "PERSONS");
      ds.Open();
      EXPECT_GE(ds.Cursor.FieldDefs->GetDefNumberByName("REMARK"), 0);
      EXPECT_EQ(ExpectEveryIndexComplete(ds, Ids(1, 100)), kPeopleIndexes);
      ds.Close();
      ds.Cursor.DeleteTable();
    }
    session->SetConnected(false);
    std::remove(File.c_str());
  }
}

// The flushes of a commit: three when the caller asks for them, three for
// every commit while the page manager's FlushOnCommit is set, none otherwise.
TEST_F(DiskTransaction, ACommitIsFlushedWhenAskedOrWhileFlushOnCommitIsSet) {
  auto session = CreateWithPeople(1);
  TDataSet ds(*session, "PEOPLE");
  ds.Open();
  auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
  int64_t next = 2;
  for (const bool flush : {false, true}) {
    for (const bool flushOnCommit : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flush " << flush << ", FlushOnCommit " << flushOnCommit);
      db->DiskPageManager()->FlushOnCommit = flushOnCommit;
      session->StartTransaction();
      InsertPeople(ds, next, next + 4);
      next += 5;
      nvl::TNVLFileFaults faults;
      db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
      session->Commit(flush);
      db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
      EXPECT_EQ(faults.CallsOf(nvl::TNVLFileOperation::Flush), flush || flushOnCommit ? (flush ? 4 : 3) : 0);
    }
  }
  db->DiskPageManager()->FlushOnCommit = false;
}

// A commit asked to flush whose flush, or write, fails at each call in turn:
// the rollback says what it could not undo. When the file holds every change
// (only the last flush failed) it raises 30642; when the commit stopped after
// it began writing pages, 30643 (the file asks for repair); when it stopped
// before, the rollback returns. The transaction ends in every case, and the
// open table shows what the file holds.
TEST_F(DiskTransaction, ARollbackAfterAFailedCommitSaysWhatItCouldNotUndo) {
  using Op = nvl::TNVLFileOperation;
  // The rows the reconnected file holds (-1: it asks for repair).
  const auto attempt = [&](Op op, int32_t failAt, int32_t& calls, int32_t& rollbackCode,
                           std::string& message) {
    auto session = CreateWithPeople(1);
    {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      session->StartTransaction();
      InsertPeople(ds, 2, 30);
      auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
      nvl::TNVLFileFaults faults;
      faults[op].FailAt = failAt;
      db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
      const int32_t commitCode = CodeOf([&] { session->Commit(true); });
      db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
      calls = faults.CallsOf(op);
      if (failAt == 0) {
        EXPECT_EQ(commitCode, 0);
      } else {
        EXPECT_NE(commitCode, 0);
        EXPECT_TRUE(session->InTransaction);
        rollbackCode = CodeOf([&] { session->Rollback(); }, &message);
        EXPECT_FALSE(session->InTransaction);
        EXPECT_EQ(ds.Cursor.GetRecordCount(), rollbackCode == 0 ? 1 : 30);
      }
    }
    session->SetConnected(false);
    session = Connect();
    int64_t rows = -1;
    if (!session->RepairNeeded) {
      TDataSet ds(*session, "PEOPLE");
      ds.Open();
      rows = ds.Cursor.GetRecordCount();
    }
    session->SetConnected(false);
    std::remove(File.c_str());
    return rows;
  };
  for (Op op : {Op::Flush, Op::Write}) {
    SCOPED_TRACE(op == Op::Flush ? "flush" : "write");
    int32_t calls = 0, unused = 0;
    std::string none;
    ASSERT_EQ(attempt(op, 0, calls, unused, none), 30);
    ASSERT_GT(calls, 0);
    std::set<int32_t> codes;
    for (int32_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(k);
      int32_t code = -1;
      std::string message;
      const int64_t rows = attempt(op, k, unused, code, message);
      codes.insert(code);
      if (rows == 30) {
        EXPECT_EQ(code, 30642) << "a rollback that undid nothing returned normally";
        EXPECT_NE(message.find("written"), std::string::npos) << message;
        EXPECT_NE(message.find("flush"), std::string::npos) << message;
      } else if (rows == 1) {
        EXPECT_EQ(code, 0) << message;
      } else {
        EXPECT_EQ(rows, -1) << "part of the commit, yet not asking for repair";
        EXPECT_TRUE(code == 0 || code == 30643) << message;
      }
    }
    if (op == Op::Flush) {
      EXPECT_EQ(codes, (std::set<int32_t>{0, 30642, 30643}));
    } else {
      EXPECT_EQ(codes, (std::set<int32_t>{0, 30643}));
    }
  }
}

}  // namespace

// What one session keeps of a table between its moves (record numbers by
// leaf, a range's plan and place) follows another session's transaction: a
// cursor that has walked the table sees the other session's inserts once they
// are committed and never after a rollback.
TEST_F(DiskTransaction, ACursorsKeptPositionsFollowAnotherSessionsCommitAndRollback) {
  auto reader = CreateWithPeople(200);
  auto writer = Connect();
  TDataSet seen(*reader, "PEOPLE");
  seen.Open();
  seen.Cursor.SetIndexName("PK");
  // The id at each record number asked, after asking each twice.
  auto idsAt = [&](std::initializer_list<int64_t> recNos) {
    std::vector<int64_t> ids;
    for (int round = 0; round < 2; ++round) {
      ids.clear();
      for (int64_t recNo : recNos) {
        seen.Cursor.SetRecNo(recNo);
        EXPECT_TRUE(seen.Current()) << recNo;
        ids.push_back(*seen.Int("ID"));
        EXPECT_EQ(seen.Cursor.GetRecNo(), recNo);
      }
    }
    return ids;
  };
  auto rangeIds = [&](int32_t from, int32_t to) {
    const nvl::TNVLFieldDefs& fields = *seen.Cursor.TableFieldDefs;
    uint8_t* low = seen.Cursor.AllocateKeyRecordBuffer();
    uint8_t* high = seen.Cursor.AllocateKeyRecordBuffer();
    seen.Cursor.InternalInitKeyBuffer(low);
    seen.Cursor.InternalInitKeyBuffer(high);
    nvl::SetFieldData(0, fields, &from, low);
    nvl::SetFieldData(0, fields, &to, high);
    seen.Cursor.ApplyRange(low, high, 1, 1, false, false);
    std::vector<int64_t> ids;
    for (bool ok = seen.First(); ok; ok = seen.Next()) ids.push_back(*seen.Int("ID"));
    seen.Cursor.ResetRange();
    nvl::MemoryManager->FreeAndNillMem(low);
    nvl::MemoryManager->FreeAndNillMem(high);
    return ids;
  };
  EXPECT_EQ(idsAt({1, 100, 200}), (std::vector<int64_t>{1, 100, 200}));
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    writer->StartTransaction();
    {
      TDataSet ds(*writer, "PEOPLE");
      ds.Open();
      InsertPeople(ds, -50, -1);
      ds.Close();
    }
    (void)idsAt({1, 100, 200});
    (void)rangeIds(-60, 10);
    if (commit)
      writer->Commit(false);
    else
      writer->Rollback();
    EXPECT_EQ(seen.Cursor.GetRecordCount(), commit ? 250 : 200);
    EXPECT_EQ(idsAt({1, 100, 200}), commit ? (std::vector<int64_t>{-50, 50, 150}) : (std::vector<int64_t>{1, 100, 200}));
    EXPECT_EQ(rangeIds(-60, 3).size(), commit ? 53u : 3u);
  }
}
