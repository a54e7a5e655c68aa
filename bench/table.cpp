// The table layer on 1,000,000 rows of the test engine (records in vectors,
// indexes as B+-trees in the test page store with 4096-byte pages) against
// SQLite (an in-memory database, the same table with an index on A, prepared
// statements): an indexed range scan returning 1 % of the rows (walked to EOF,
// and stopped after its last row), a count with a
// filter on a column without index, and 10,000 random moves by record number in
// index order. Besides the time per operation each benchmark reports the pages
// fetched from the page cache and the records read per operation, so that the
// planner's two descents per candidate index and the linear walk along the
// leaves behind a record number show.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/TestEngine.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kRangeWidth = kRows / 100;

// Counts the pages the table layer fetches through the cache.
class TCountingStore : public nvltest::TTestPageStore {
 public:
  TCountingStore() : nvltest::TTestPageStore(4096, 0) {}
  nvl::TNVLPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) override {
    ++Fetches;
    return nvltest::TTestPageStore::GetPage(SessionID, PageNo, PageType);
  }
  int64_t Fetches = 0;
};

class TBenchDatabase : public nvltest::TTestDatabaseData {
 public:
  TBenchDatabase() : nvltest::TTestDatabaseData(4096) {}
  nvl::TNVLTableData* CreateTableData(nvl::TNVLCursor*) override { return nullptr; }
  TCountingStore Pages;
};

// A = a permutation of 0 .. rows - 1 (indexed), B = row mod 1000 (no index).
struct TEngineTable {
  TEngineTable() {
    nvl::TNVLFieldDefs fields;
    nvltest::AddIntField(fields, "A");
    nvltest::AddIntField(fields, "B");
    nvl::TNVLIndexDefs indexes;
    nvltest::AddIndexDef(indexes, "IA", {"A"});
    nvl::TNVLConstraintDefs constraints;
    Table = new nvltest::TTestTableData(&Db, "T", &Db.Pages, &Db.Pages);
    Db.AddTableData(Table);
    Table->CreateTable(nullptr, fields, indexes, constraints);
    Table->AutoCommit = false;
    Cursor = std::make_unique<nvltest::TTestCursor>(*Table, Session);
    std::mt19937 rng(1);
    std::vector<int32_t> a(kRows);
    for (int32_t i = 0; i < kRows; ++i) a[static_cast<size_t>(i)] = i;
    std::shuffle(a.begin(), a.end(), rng);
    for (int32_t i = 0; i < kRows; ++i) {
      Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
      Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, a[static_cast<size_t>(i)]);
      Cursor->SetInt(Cursor->CurrentRecordBuffer, 1, i % 1000);
      Cursor->Insert();
      if (i % 10000 == 9999) Table->CommitNow(0);
    }
    Table->CommitNow(0);
    Table->AutoCommit = true;
  }
  ~TEngineTable() {
    Cursor.reset();
    delete Table;
  }

  TBenchDatabase Db;
  nvltest::TTestSession Session{0};
  nvltest::TTestTableData* Table;
  std::unique_ptr<nvltest::TTestCursor> Cursor;
};

TEngineTable& Engine() {
  static TEngineTable* table = new TEngineTable();
  return *table;
}

struct TSqliteTable {
  TSqliteTable() {
    Check(sqlite3_open(":memory:", &Db));
    Exec("CREATE TABLE t(a INTEGER, b INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES(?, ?)");
    std::mt19937 rng(1);
    std::vector<int32_t> a(kRows);
    for (int32_t i = 0; i < kRows; ++i) a[static_cast<size_t>(i)] = i;
    std::shuffle(a.begin(), a.end(), rng);
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, a[static_cast<size_t>(i)]);
      sqlite3_bind_int(insert, 2, i % 1000);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("CREATE INDEX ia ON t(a)");
    Exec("COMMIT");
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
  }
  void Exec(const char* sql) { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr)); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql, -1, &s, nullptr));
    return s;
  }
  sqlite3* Db = nullptr;
};

TSqliteTable& Sqlite() {
  static TSqliteTable* table = new TSqliteTable();
  return *table;
}

void ReportPerOperation(benchmark::State& state, int64_t fetches, int64_t reads, int64_t operations) {
  state.counters["pages/op"] = benchmark::Counter(static_cast<double>(fetches) / static_cast<double>(operations));
  state.counters["records/op"] = benchmark::Counter(static_cast<double>(reads) / static_cast<double>(operations));
}

// state.range(0) = 1: the walk also asks for the record after the range (the
// move that ends at EOF); 0: it stops after the range's last row.
void BM_EngineRangeScan1Percent(benchmark::State& state) {
  const bool untilEof = state.range(0) != 0;
  TEngineTable& e = Engine();
  nvltest::TTestCursor& c = *e.Cursor;
  c.UseIndex("IA");
  std::mt19937 rng(2);
  int64_t fetches = 0, reads = 0, ops = 0;
  for (auto _ : state) {
    const int32_t low = static_cast<int32_t>(rng() % (kRows - kRangeWidth));
    c.ClearRecord(c.StartKey);
    c.SetInt(c.StartKey, 0, low);
    c.ClearRecord(c.EndKey);
    c.SetInt(c.EndKey, 0, low + kRangeWidth - 1);
    c.ApplyRange(c.StartKey, c.EndKey, 1, 1, false, false);
    const int64_t f0 = e.Db.Pages.Fetches, r0 = e.Table->Records().Reads;
    int64_t rows = 0;
    c.First();
    while ((untilEof || rows < kRangeWidth) && c.GetRecordBuffer(nvl::grmNext) == nvl::grrOK) ++rows;
    if (rows != kRangeWidth) state.SkipWithError("wrong row count");
    fetches += e.Db.Pages.Fetches - f0;
    reads += e.Table->Records().Reads - r0;
    ++ops;
    c.ResetRange();
  }
  ReportPerOperation(state, fetches, reads, ops);
  // One move per row returned, plus the first.
  state.counters["pages/move"] =
      benchmark::Counter(static_cast<double>(fetches) / static_cast<double>(ops * (kRangeWidth + 1)));
}

void BM_SqliteRangeScan1Percent(benchmark::State& state) {
  TSqliteTable& s = Sqlite();
  sqlite3_stmt* q = s.Prepare("SELECT a, b FROM t WHERE a BETWEEN ? AND ? ORDER BY a");
  std::mt19937 rng(2);
  for (auto _ : state) {
    const int32_t low = static_cast<int32_t>(rng() % (kRows - kRangeWidth));
    sqlite3_bind_int(q, 1, low);
    sqlite3_bind_int(q, 2, low + kRangeWidth - 1);
    int64_t rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) ++rows;
    sqlite3_reset(q);
    if (rows != kRangeWidth) state.SkipWithError("wrong row count");
  }
  sqlite3_finalize(q);
}

void BM_EngineCountWithFilter(benchmark::State& state) {
  TEngineTable& e = Engine();
  nvltest::TTestCursor& c = *e.Cursor;
  c.UseIndex("");
  auto* filter = new nvltest::TTestExpression(*c.TableFieldDefs);
  filter->Where(1, nvltest::TTestExpression::opLT, 10);
  c.FilterExpression.reset(filter);
  int64_t fetches = 0, reads = 0, ops = 0;
  for (auto _ : state) {
    c.DisableRecordBitmap();
    const int64_t f0 = e.Db.Pages.Fetches, r0 = e.Table->Records().Reads;
    if (c.GetRecordCount() != kRows / 100) state.SkipWithError("wrong count");
    fetches += e.Db.Pages.Fetches - f0;
    reads += e.Table->Records().Reads - r0;
    ++ops;
  }
  c.FilterExpression.reset();
  c.DisableRecordBitmap();
  ReportPerOperation(state, fetches, reads, ops);
}

void BM_SqliteCountWithFilter(benchmark::State& state) {
  TSqliteTable& s = Sqlite();
  sqlite3_stmt* q = s.Prepare("SELECT count(*) FROM t WHERE b < 10");
  for (auto _ : state) {
    if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int(q, 0) != kRows / 100) state.SkipWithError("wrong count");
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
}

// One iteration: 10,000 moves to random record numbers in index order (SQLite:
// 200 moves, its OFFSET walk being linear as well; compare s/move).
void BM_EngineRandomRecNo(benchmark::State& state) {
  TEngineTable& e = Engine();
  nvltest::TTestCursor& c = *e.Cursor;
  c.UseIndex("IA");
  std::mt19937 rng(3);
  int64_t fetches = 0, reads = 0, ops = 0;
  for (auto _ : state) {
    const int64_t f0 = e.Db.Pages.Fetches, r0 = e.Table->Records().Reads;
    for (int i = 0; i < 10000; ++i) {
      c.SetRecNo(1 + static_cast<int64_t>(rng() % kRows));
      benchmark::DoNotOptimize(c.CurrentRecordID);
    }
    fetches += e.Db.Pages.Fetches - f0;
    reads += e.Table->Records().Reads - r0;
    ops += 10000;
  }
  ReportPerOperation(state, fetches, reads, ops);
  state.counters["s/move"] = benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

void BM_SqliteRandomRecNo(benchmark::State& state) {
  TSqliteTable& s = Sqlite();
  sqlite3_stmt* q = s.Prepare("SELECT rowid FROM t ORDER BY a LIMIT 1 OFFSET ?");
  std::mt19937 rng(3);
  int64_t moves = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i, ++moves) {
      sqlite3_bind_int(q, 1, static_cast<int>(rng() % kRows));
      if (sqlite3_step(q) != SQLITE_ROW) state.SkipWithError("no row");
      benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
      sqlite3_reset(q);
    }
  }
  sqlite3_finalize(q);
  state.counters["s/move"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}

}  // namespace

// Enough iterations that the first one (cold caches, the planner's first
// estimate) does not stand for the case.
BENCHMARK(BM_EngineRangeScan1Percent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SqliteRangeScan1Percent)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineCountWithFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SqliteCountWithFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineRandomRecNo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteRandomRecNo)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
