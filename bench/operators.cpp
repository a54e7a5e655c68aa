// Operator trees over a MEMORY table of 100,000 rows (integer key with an
// index, an integer, a text and a float column), with SQLite's time for the
// same query beside them: materialising every row into TEMP, a point query and
// a 100-row range on the indexed key, and TOP 10 over the key's order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"

namespace {

// Times operator trees put together by hand against SQLite running the equivalent SQL text. World
// loads both sides once with the same rows; Leaf makes the table operator, which is either run
// alone with a filter from Condition or placed under a TNVLAOTableExpr. Trees are built inside the
// timed loops, and SQLite likewise compiles its statement in every iteration, so both figures
// include preparation. The engine's filtered and top queries check their row counts.
constexpr int32_t kRows = 100000;

// The lexer is advanced with GetNextCommand before the expression reads from it. It is local,
// while the expression goes to the caller, who hands it to the leaf.
std::unique_ptr<nvl::TNVLSQLExpression> Condition(const std::string& text) {
  auto e = std::make_unique<nvl::TNVLSQLExpression>();
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  e->ParseForBooleanExpression(lexer);
  return e;
}

nvl::TNVLSelectListItem Field(const std::string& name) {
  nvl::TNVLSelectListItem item;
  item.FieldName = name;
  return item;
}

// The constructor does all the loading, so a finished object means that both tables are filled.
struct TWorld {
  TWorld() {
    nvl::InitializeComponents();
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName("OPS");
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("N", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 20, false);
    t->AdvFieldDefs().Add("F", nvl::aftDouble, 0, false);
    t->AdvIndexDefs().Add("PK", "ID", vcl::ixPrimary);
    t->CreateTable();
    t->Open();
    for (int32_t i = 0; i < kRows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      // N cycles through 0 to 96, while F grows in steps of 0.25, which a double holds exactly, up
      // to 24999.75.
      t->FieldByName("N")->SetAsInteger(i % 97);
      t->FieldByName("S")->SetAsString("name" + std::to_string(i));
      t->FieldByName("F")->SetAsFloat(i * 0.25);
      t->Post();
    }
    // Created without an owner, so it is freed by hand; the table itself stays in MEMORY for the
    // leaves to open.
    t->Free();
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) throw std::runtime_error("sqlite");
    Exec("CREATE TABLE ops (id INTEGER PRIMARY KEY, n INTEGER, s TEXT, f REAL)");
    // One transaction around the load spares SQLite a commit for each row.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO ops VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string s = "name" + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i % 97);
      // The text is copied, since s is gone before the next row is bound.
      sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, i * 0.25);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  }
  // Compiles, runs and finalises the statement on each call. Rows are only counted; no column
  // value is fetched.
  int64_t SqliteCount(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(Db, sql.c_str(), -1, &stmt, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_finalize(stmt);
    return rows;
  }
  sqlite3* Db = nullptr;
};

TWorld& World() {
  // Loaded on first use and kept until the process ends. The benchmarks call World before their
  // loops, which keeps the loading out of the timing.
  static TWorld* world = new TWorld();
  return *world;
}

// Returns a fresh operator each time, because a tree takes ownership of its leaf.
std::unique_ptr<nvl::TNVLAOTable> Leaf() {
  return std::make_unique<nvl::TNVLAOTable>("OPS", "", "MEMORY", "", "", false, false, "");
}

int64_t Count(nvl::TNVLAO& ao) {
  int64_t rows = 0;
  for (ao.First(); !ao.GetEof(); ao.Next()) ++rows;
  return rows;
}

void BM_MaterializeAllRows(benchmark::State& state) {
  // Called only for its effect: OPS has to exist before a leaf runs on it.
  World();
  for (auto _ : state) {
    nvl::TNVLAOTableExpr top(Leaf());
    std::vector<nvl::TNVLSelectListItem> list{Field("ID"), Field("N"), Field("S"), Field("F")};
    top.SetResultFields(list, false);
    top.Execute(true, nullptr, nullptr);
    benchmark::DoNotOptimize(top.GetRecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MaterializeAllRows)->Unit(benchmark::kMillisecond);

void BM_SqliteCreateTempTableAsSelect(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) {
    w.Exec("CREATE TEMP TABLE r AS SELECT id, n, s, f FROM ops");
    // Dropped within the timed loop, as the next CREATE would fail if r were still there.
    w.Exec("DROP TABLE r");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteCreateTempTableAsSelect)->Unit(benchmark::kMillisecond);

void BM_PointQuery(benchmark::State& state) {
  World();
  int32_t k = 0;
  for (auto _ : state) {
    auto leaf = Leaf();
    // The stride of 7919 spreads the keys over the table: 0, 7919, 15838 and so on, wrapping at
    // run 13 from 102947 to 2947.
    leaf->SetFilter(Condition("ID = " + std::to_string((k++ * 7919) % kRows)));
    std::vector<nvl::TNVLSelectListItem> none;
    leaf->SetResultFields(none, false);
    leaf->Execute(true, nullptr, nullptr);
    // IDs are unique and the key is within the table, so exactly one row must come back.
    if (Count(*leaf) != 1) state.SkipWithError("point query");
  }
}
BENCHMARK(BM_PointQuery)->Unit(benchmark::kMicrosecond);

void BM_SqlitePointQuery(benchmark::State& state) {
  TWorld& w = World();
  int32_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(w.SqliteCount("SELECT * FROM ops WHERE id = " + std::to_string((k++ * 7919) % kRows)));
}
BENCHMARK(BM_SqlitePointQuery)->Unit(benchmark::kMicrosecond);

void BM_RangeOf100(benchmark::State& state) {
  World();
  int32_t k = 0;
  for (auto _ : state) {
    // The start stays below 99,900, so the whole range lies in the table and always holds 100
    // rows. Run 13 starts at 102947 % 99900 = 3047 and covers IDs 3047 to 3146.
    const int32_t from = (k++ * 7919) % (kRows - 100);
    auto leaf = Leaf();
    leaf->SetFilter(Condition("ID >= " + std::to_string(from) + " AND ID < " + std::to_string(from + 100)));
    std::vector<nvl::TNVLSelectListItem> none;
    leaf->SetResultFields(none, false);
    leaf->Execute(true, nullptr, nullptr);
    if (Count(*leaf) != 100) state.SkipWithError("range");
  }
}
BENCHMARK(BM_RangeOf100)->Unit(benchmark::kMicrosecond);

void BM_SqliteRangeOf100(benchmark::State& state) {
  TWorld& w = World();
  int32_t k = 0;
  for (auto _ : state) {
    // Follows the same sequence of starting points as the engine's benchmark.
    const int32_t from = (k++ * 7919) % (kRows - 100);
    benchmark::DoNotOptimize(w.SqliteCount("SELECT * FROM ops WHERE id >= " + std::to_string(from) +
                                           " AND id < " + std::to_string(from + 100)));
  }
}
BENCHMARK(BM_SqliteRangeOf100)->Unit(benchmark::kMicrosecond);

void BM_Top10OverTheKeyOrder(benchmark::State& state) {
  World();
  for (auto _ : state) {
    nvl::TNVLAOTableExpr top(Leaf());
    std::vector<nvl::TNVLSelectListItem> list{Field("ID"), Field("S")};
    top.SetResultFields(list, false);
    top.SetIndex("ID", "ID", "");
    // The order and the row limit are both set before Execute, whose result must then hold exactly
    // ten records.
    top.SetTopRowCount(-1, 10);
    top.Execute(true, nullptr, nullptr);
    if (top.GetRecordCount() != 10) state.SkipWithError("top");
  }
}
BENCHMARK(BM_Top10OverTheKeyOrder)->Unit(benchmark::kMicrosecond);

void BM_SqliteTop10(benchmark::State& state) {
  TWorld& w = World();
  // Yields IDs 99999 down to 99990, which SQLite can read from the end of its key order without
  // sorting.
  for (auto _ : state) benchmark::DoNotOptimize(w.SqliteCount("SELECT id, s FROM ops ORDER BY id DESC LIMIT 10"));
}
BENCHMARK(BM_SqliteTop10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
