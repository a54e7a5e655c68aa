// Two tables with NULLs, duplicates and mixed-case text, held by the engine and
// by SQLite with the same rows, and SELECT texts run on both. The engine runs
// them through the SQL processor. TCountSelects counts every SELECT parsed in
// its scope: each parse of a query expression's leaf, which for a subquery is
// also each of its runs.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/sql/NVLSQLSelect.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "tests/support/NVLTestDataSet.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace nvltest {

using TRow = std::vector<std::string>;
using TRows = std::vector<TRow>;

// One row of T1 (ID, A, S) or T2 (ID, B, S); nullopt is NULL.
struct TFixtureRow {
  int Id;
  std::optional<int> Number;
  std::optional<std::string> Text;
};

// T1: duplicates in A and S, NULLs in both, "abc" beside "ABC".
inline const std::vector<TFixtureRow>& T1Rows() {
  static const std::vector<TFixtureRow> rows = {
      {1, 10, "abc"}, {2, 20, "ABC"}, {3, 20, "x"},          {4, std::nullopt, "x"},
      {5, 30, std::nullopt}, {6, 40, "abc"}, {7, 10, "Zed"}, {8, std::nullopt, std::nullopt},
  };
  return rows;
}

// T2: some of T1's values, one value T1 lacks, a NULL in each column.
inline const std::vector<TFixtureRow>& T2Rows() {
  static const std::vector<TFixtureRow> rows = {
      {1, 10, "ABC"}, {2, 30, "x"}, {3, 30, "y"}, {4, 50, std::nullopt}, {5, std::nullopt, "abc"},
  };
  return rows;
}

struct TCountSelects {
  TCountSelects() : Saved(nvl::NVLSelectMaker) {
    Parses = 0;
    nvl::NVLSelectMaker = [](nvl::TNVLLexer* lexer, nvl::TNVLDataSet* dataSet) {
      ++Parses;
      return std::unique_ptr<nvl::TNVLSQLCursorCommand>(std::make_unique<nvl::TNVLSQLSelect>(lexer, dataSet));
    };
  }
  ~TCountSelects() { nvl::NVLSelectMaker = Saved; }
  inline static int Parses = 0;
  nvl::TNVLSelectMaker Saved;
};

class QueryTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(TStore::Disk);
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    MakeTable("T1", "A", T1Rows());
    MakeTable("T2", "B", T2Rows());
    Query = std::make_unique<TTestTable>();
    Query->SetDatabaseName(FDatabaseName);
  }
  void TearDown() override {
    Query.reset();
    sqlite3_close(Db);
    TableTest::TearDown();
  }

  void MakeTable(const std::string& name, const std::string& number, const std::vector<TFixtureRow>& rows) {
    SqliteExec("CREATE TABLE " + name + " (ID INTEGER, " + number + " INTEGER, S TEXT)");
    nvl::TNVLTable* t = NewTable(name);
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add(number, nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 10, false);
    t->CreateTable();
    t->Open();
    for (const TFixtureRow& r : rows) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(r.Id);
      if (r.Number) t->FieldByName(number)->SetAsInteger(*r.Number);
      if (r.Text) t->FieldByName("S")->SetAsString(*r.Text);
      t->Post();
      SqliteExec("INSERT INTO " + name + " VALUES (" + std::to_string(r.Id) + ", " +
                 (r.Number ? std::to_string(*r.Number) : "NULL") + ", " + (r.Text ? "'" + *r.Text + "'" : "NULL") +
                 ")");
    }
    t->Close();
  }

  void SqliteExec(const std::string& sql) { nvltest::SqliteExec(Db, sql); }

  // The rows of `sql` by SQLite, sorted.
  TRows Sqlite(const std::string& sql) {
    TRows rows = SqliteTextRows(Db, sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The rows of `sql` by the engine, sorted unless `keepOrder`.
  TRows Engine(const std::string& sql, bool keepOrder = false) {
    nvl::TNVLLocalSQLProcessor processor(Query.get());
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    TRows rows;
    nvl::TNVLTable* result = processor.ResultDataset();
    if (!result) return rows;
    nvl::TNVLVariant v;
    for (result->First(); !result->Eof(); result->Next()) {
      TRow row;
      for (int32_t c = 0; c < result->FieldCount(); ++c) {
        result->GetFieldValue(v, c, false);
        row.push_back(v.GetIsNull() ? "NULL" : v.GetDataAsString());
      }
      rows.push_back(row);
    }
    if (!keepOrder) std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* Db = nullptr;
  std::unique_ptr<TTestTable> Query;
};

// "[1,a] [2,b]" for messages.
inline std::string Show(const TRows& rows) {
  std::string out;
  for (const TRow& r : rows) {
    out += "[";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + r[i];
    out += "] ";
  }
  return out;
}

}  // namespace nvltest
