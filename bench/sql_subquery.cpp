// Subqueries as SELECT text through the SQL processor, with SQLite's time for
// the same text beside them:
//  - an uncorrelated IN subquery: 10,000 outer rows probe the 10,000 values of
//    the subquery, which runs once;
//  - a correlated scalar subquery in the select list, parsed and run again for
//    each of 200 outer rows over a 1,000-row table; the figure of interest is
//    the time per outer row (the "per_row" counter).
// Tables are in MEMORY.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "tests/support/NVLTestDataSet.h"

namespace {

// PROBE.V takes the values 0 to 9,999 and VALS.V the even numbers 0 to 19,998. They share the even
// numbers below 10,000, so the IN query returns 5,000 rows, the kValues / 2 that both IN
// benchmarks check.
constexpr int32_t kValues = 10000;
constexpr int32_t kOuterRows = 200;
constexpr int32_t kInnerRows = 1000;

struct TWorld {
  TWorld() {
    nvl::InitializeComponents();
    // PROBE: 10,000 rows whose V is even for half of them; VALS: the even
    // numbers 0, 2, ...; OUTR and INNR for the correlated subquery.
    MakeTable("PROBE", kValues, [](int32_t i) { return i; });
    MakeTable("VALS", kValues, [](int32_t i) { return 2 * i; });
    MakeTable("OUTR", kOuterRows, [](int32_t i) { return i; });
    MakeTable("INNR", kInnerRows, [](int32_t i) { return i * 3; });
    Query = std::make_unique<nvltest::TTestTable>();
    Query->SetDatabaseName("MEMORY");
  }

  // Fills one table twice, once in the engine and once in SQLite, calling value(i) separately for
  // each. The function must therefore depend on i alone, or the two sides would hold different
  // rows. No index is declared on either side.
  template <class TValue>
  void MakeTable(const std::string& name, int32_t rows, TValue value) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName(name);
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("V", nvl::aftInteger, 0, false);
    t->CreateTable();
    t->Open();
    for (int32_t i = 0; i < rows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("V")->SetAsInteger(value(i));
      t->Post();
    }
    t->Free();
    // The first call opens the in-memory database and later calls reuse the connection, so all
    // four tables end up in the same one.
    if (!Db && sqlite3_open(":memory:", &Db) != SQLITE_OK) throw std::runtime_error("sqlite");
    Exec("CREATE TABLE " + name + " (id INTEGER, v INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, ("INSERT INTO " + name + " VALUES (?, ?)").c_str(), -1, &insert, nullptr);
    for (int32_t i = 0; i < rows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, value(i));
      sqlite3_step(insert);
      // A stepped statement must be reset before it can take new bindings for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  void Exec(const std::string& sql) {
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  }

  // Steps to the end without reading a column, then resets the statement so that the next
  // iteration can run it again without preparing it anew.
  int64_t SqliteRows(sqlite3_stmt* stmt) {
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_reset(stmt);
    return rows;
  }

  // Builds a new processor on each call, so the measured time includes parsing and preparing the
  // text as well as walking the result. The result table is used only while the processor that
  // produced it is alive.
  int64_t EngineRows(const std::string& sql) {
    nvl::TNVLLocalSQLProcessor processor(Query.get());
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    nvl::TNVLTable* result = processor.ResultDataset();
    int64_t rows = 0;
    for (result->First(); !result->Eof(); result->Next()) ++rows;
    return rows;
  }

  sqlite3* Db = nullptr;
  std::unique_ptr<nvltest::TTestTable> Query;
};

// Built on the first call and kept for the whole process. The benchmarks call it ahead of their
// timed loop, so filling the tables is not measured.
TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

const char* const kInText = "SELECT ID FROM PROBE WHERE V IN (SELECT V FROM VALS)";
// OUTR.ID runs from 0 to 199 and INNR.ID from 0 to 999, so each outer row matches exactly one
// inner row. Outer ID 7, for example, gets V = 21.
const char* const kCorrelatedText = "SELECT ID, (SELECT V FROM INNR WHERE INNR.ID = OUTR.ID) FROM OUTR";

void BM_InSubquery10kProbesInto10kValues(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.EngineRows(kInText) != kValues / 2) state.SkipWithError("IN subquery");
  // Items are the rows probed, 10,000 per iteration, not the 5,000 rows returned.
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_InSubquery10kProbesInto10kValues)->Unit(benchmark::kMillisecond);

void BM_SqliteInSubquery10kProbesInto10kValues(benchmark::State& state) {
  TWorld& w = World();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(w.Db, kInText, -1, &stmt, nullptr);
  for (auto _ : state)
    if (w.SqliteRows(stmt) != kValues / 2) state.SkipWithError("IN subquery");
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SqliteInSubquery10kProbesInto10kValues)->Unit(benchmark::kMillisecond);

void BM_CorrelatedScalarSubqueryPerOuterRow(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.EngineRows(kCorrelatedText) != kOuterRows) state.SkipWithError("correlated subquery");
  // kIsRate divides the row count by the measured time and kInvert turns that into seconds per
  // row. Five iterations make 1,000 outer rows; if they take 0.5 s, the counter shows 0.0005 s, or
  // 500 microseconds.
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kOuterRows),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CorrelatedScalarSubqueryPerOuterRow)->Unit(benchmark::kMillisecond);

void BM_SqliteCorrelatedScalarSubqueryPerOuterRow(benchmark::State& state) {
  TWorld& w = World();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(w.Db, kCorrelatedText, -1, &stmt, nullptr);
  for (auto _ : state)
    if (w.SqliteRows(stmt) != kOuterRows) state.SkipWithError("correlated subquery");
  sqlite3_finalize(stmt);
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kOuterRows),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqliteCorrelatedScalarSubqueryPerOuterRow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
