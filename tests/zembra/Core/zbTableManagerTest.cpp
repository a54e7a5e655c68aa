/*
 * Runs the table manager against a SQLite file and checks its cache of data sets, its
 * single-record edits and the errors they raise. Every test starts from two empty tables with the
 * same layout. Edits go through the table manager, while counts and selections come from a
 * separate query manager on the same adapter, so what was written is confirmed by a second route
 * and not by the cached data set.
 */
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbQueryManager.h"
#include "zembra/Core/zbTableManager.h"

namespace {

using namespace zb;
using vcl::Variant;

class TableManager : public ::testing::Test {
 protected:
  void SetUp() override {
    FFile = FDir.File("tables.db");
    FAdapter = zbtest::OpenSQLite(FFile);
    for (const char* table : {"Person", "Other"}) {
      TTableDefs d;
      d.FieldDefs().Add("ObjectId", vcl::ftAutoInc);
      d.FieldDefs().Add("Name", vcl::ftString, 60);
      d.FieldDefs().Add("OwnerId", vcl::ftInteger);
      // A new table numbers its rows from 1, which lets the tests expect ids 1 and 2.
      d.IndexDefs().Add("zbPrimaryIdx", "ObjectId", vcl::ixPrimary | vcl::ixUnique);
      // The unique index on Name is what makes a repeated name fail; the row error test depends on
      // it.
      d.IndexDefs().Add("zbIndex1", "Name", vcl::ixUnique);
      FAdapter->CreateTable(table, d.FieldDefs(), d.IndexDefs());
    }
    FTables = std::make_unique<TzbTableManager>(FAdapter.get());
    FQueries = std::make_unique<TzbQueryManager>(FAdapter.get());
    FTables->OnTableChange = [this](const std::string& name, vcl::TDataSet* ds) {
      // The part after the colon is 1 when a data set came with the notification and 0 for null.
      FChanges.push_back(name + ":" + std::to_string(ds != nullptr));
    };
  }
  int32_t Count(const TFieldValues& where = {}) {
    return FQueries->CountRecords("Person", "ObjectId", where, "");
  }

  // Order matters: members are destroyed from last to first, so both managers go before the
  // adapter they point to, and the adapter goes before the directory holding its file.
  nvltest::TempDir FDir;
  std::string FFile;
  zbtest::TAdapterPtr FAdapter;
  std::unique_ptr<TzbTableManager> FTables;
  std::unique_ptr<TzbQueryManager> FQueries;
  std::vector<std::string> FChanges;
};

TEST_F(TableManager, CachesByNameInAnyCaseAndReportsPostsAndDeletes) {
  vcl::TDataSet* upper = FTables->GetTable("PERSON");
  EXPECT_EQ(FTables->GetTable("Person"), upper);
  ASSERT_EQ(FTables->TableCount(), 1);
  // The table was created as Person, yet the cache reports PERSON, and so do the change
  // notifications for calls that say person or Person.
  EXPECT_EQ(FTables->TableName(0), "PERSON");
  const int32_t ann = FTables->AddRecord("person", "ObjectId", {Variant("Name"), Variant("Ann")});
  const int32_t bob = FTables->AddRecord("Person", "ObjectId",
                                         {Variant("Name"), Variant("Bob"), Variant("OwnerId"), Variant(ann)});
  EXPECT_EQ(ann, 1);
  EXPECT_EQ(bob, 2);
  EXPECT_TRUE(FTables->UpdateRecord("Person", "ObjectId", ann, {Variant("Name"), Variant("Anna")}));
  EXPECT_TRUE(FTables->DeleteRecord("Person", "ObjectId", bob));
  // Two adds, one update and one delete, each reported once.
  EXPECT_EQ(FChanges, (std::vector<std::string>{"PERSON:1", "PERSON:1", "PERSON:1", "PERSON:1"}));
  // An id that is not there changes nothing.
  EXPECT_FALSE(FTables->UpdateRecord("Person", "ObjectId", 99, {Variant("Name"), Variant("X")}));
  EXPECT_FALSE(FTables->DeleteRecord("Person", "ObjectId", 99));
  EXPECT_EQ(FChanges.size(), 4u);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Count({Variant("Name"), Variant("Anna")}), 1);
  // Refreshing keeps the cache and the data set.
  FTables->RefreshAllTables();
  // Same pointer, not just same name: callers may hold a data set across a refresh, as upper is
  // held here.
  EXPECT_EQ(FTables->GetTable("person"), upper);
  EXPECT_TRUE(upper->Active());
  FTables->CloseAllTables();
  EXPECT_EQ(FTables->TableCount(), 0);
}

TEST_F(TableManager, RowErrorsKeepTheFirstMessageAndCancel) {
  FTables->AddRecord("Person", "ObjectId", {Variant("Name"), Variant("Ann")});
  try {
    FTables->AddRecord("Person", "ObjectId", {Variant("Name"), Variant("Ann")});
    FAIL();
  } catch (const EAddRecordError& e) {
    EXPECT_EQ(e.Message(),
              "Ошибка добавления записи в таблицу \"Person\": UNIQUE constraint failed: Person.Name");
  }
  // A failed post must not leave the cached data set in insert state, because the next add reuses
  // it.
  EXPECT_EQ(FTables->GetTable("Person")->State(), vcl::dsBrowse);
  try {
    FTables->AddRecord("Person", "ObjectId", {Variant("Nope"), Variant(1)});
    FAIL();
  } catch (const EAddRecordError& e) {
    // An unknown field fails before anything reaches the database, yet arrives as the same
    // exception type with the same prefix.
    EXPECT_EQ(e.Message(), "Ошибка добавления записи в таблицу \"Person\": Field 'Nope' not found");
  }
  const int32_t bob = FTables->AddRecord("Person", "ObjectId", {Variant("Name"), Variant("Bob")});
  try {
    FTables->UpdateRecord("Person", "ObjectId", bob, {Variant("Name"), Variant("Ann")});
    FAIL();
  } catch (const EUpdateRecordError& e) {
    EXPECT_EQ(e.Message(), "Ошибка изменения таблицы \"Person\": UNIQUE constraint failed: Person.Name");
  }
  EXPECT_EQ(FTables->GetTable("Person")->State(), vcl::dsBrowse);
  // The refused rename left the stored row as it was.
  EXPECT_EQ(Count({Variant("Name"), Variant("Bob")}), 1);

  zbtest::TAdapterPtr ro = zbtest::OpenSQLite(FFile, {"ReadOnly=True"});
  TzbTableManager readOnly(ro.get());
  try {
    // The row of bob exists, so the refusal comes from the read-only adapter; a missing id would
    // just return false.
    readOnly.DeleteRecord("Person", "ObjectId", bob);
    FAIL();
  } catch (const EDeleteRecordError& e) {
    EXPECT_EQ(e.Message(), "Ошибка удаления записи из таблицы \"Person\": Cannot modify a read-only dataset");
  }
}

// Values that try to end their literal or the statement: each one is found as
// itself, and every table stays.
TEST_F(TableManager, ValuesThatTryToEscapeStayValues) {
  const std::vector<std::string> values = {
      "O'Brien",      "a]b",        "a}b",     "x;y",        "--c", "'); DROP TABLE \"Other\"; --",
      "\" OR 1=1 --", "[ObjectId]", "{Other}", "' OR '1'='1"};
  // This row is the witness: if one of the values ran as a statement, the table or the row would
  // be gone at the end.
  FTables->AddRecord("Other", "ObjectId", {Variant("Name"), Variant("keep")});
  for (const std::string& v : values) {
    const int32_t id = FTables->AddRecord("Person", "ObjectId", {Variant("Name"), Variant(v)});
    TzbDataSetPtr found =
        FQueries->SelectRecords("Person", {"ObjectId", "Name"}, {Variant("Name"), Variant(v)}, "");
    ASSERT_EQ(found->RecordCount(), 1) << v;
    EXPECT_EQ(found->FieldByName("ObjectId")->AsInteger(), id) << v;
    EXPECT_EQ(found->FieldByName("Name")->AsString(), v);
    EXPECT_EQ(Count({Variant("Name"), Variant(v)}), 1) << v;
    // The old value is a prefix of the new one, so the count that follows shows that the complete
    // text was stored and compared.
    ASSERT_TRUE(FTables->UpdateRecord("Person", "ObjectId", id, {Variant("Name"), Variant(v + "!")}));
    EXPECT_EQ(Count({Variant("Name"), Variant(v + "!")}), 1) << v;
    FQueries->DeleteRecords("Person", {Variant("Name"), Variant(v + "!")});
    // Each round empties Person again, so the next value meets no leftovers.
    EXPECT_EQ(Count(), 0) << v;
  }
  EXPECT_TRUE(FAdapter->TableExists("Other"));
  EXPECT_EQ(FQueries->CountRecords("Other", "ObjectId", {}, ""), 1);
  // The filter of the editable table is handed over untouched.
  TzbDataSetPtr other = FQueries->SelectRecords("Other", "\"ObjectId\" = 1");
  EXPECT_EQ(other->FieldByName("Name")->AsString(), "keep");
  // Selecting by condition text gives a data set that can be edited.
  EXPECT_TRUE(other->CanModify());
}

}  // namespace
