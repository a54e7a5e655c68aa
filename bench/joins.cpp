// Joins, grouping and set operators over MEMORY tables of 100,000 rows, with
// SQLite's time for the same query beside them (an in-memory database, the
// same tables without indexes, every result row stepped through):
// - an equi-join on an integer key, 1:1 (JA with JB) and 1:10 (JA with JC:
//   each of JA's first 10,000 keys has ten partners), materialised and read;
//   the ordering of both inputs on the key alone, and the join's moves of its
//   scanned input, show where the time goes;
// - CROSS and inequality joins of 1,000 by 1,000 rows, which nest loops;
// - GROUP BY over 100,000 rows into 1,000 groups with COUNT, SUM and AVG;
// - UNION, INTERSECT and EXCEPT of two 100,000-row inputs that share half of
//   their values.
// Keys are stored in a shuffled order, so that every ordering has to sort.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kGroups = 1000;

nvl::TNVLSelectListItem Field(const std::string& name, const std::string& table = "") {
  nvl::TNVLSelectListItem item;
  item.FieldName = name;
  item.TableName = table;
  return item;
}

nvl::TNVLSelectListItem Computed(const std::string& text, const std::string& alias) {
  nvl::TNVLSelectListItem item;
  item.IsExpression = true;
  item.Expression = new nvl::TNVLSQLExpression();
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  item.Expression->ParseForValueExpression(lexer);
  item.Pseudonym = alias;
  return item;
}

// The rows of one table: its integer columns, column by column.
struct TTableData {
  const char* Name;
  std::vector<const char*> Columns;
  std::vector<std::vector<int32_t>> Values;
};

std::vector<int32_t> Shuffled(int32_t n, int32_t divisor, int32_t offset, uint32_t seed) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  for (int32_t& x : v) x = x / divisor + offset;
  return v;
}

struct TWorld {
  TWorld() {
    nvl::InitializeComponents();
    std::vector<int32_t> ids(kRows), small(kRows);
    std::iota(ids.begin(), ids.end(), 0);
    for (int32_t i = 0; i < kRows; ++i) small[static_cast<size_t>(i)] = (i * 7) % 1000;
    const std::vector<TTableData> tables = {
        {"JA", {"ID", "K", "V"}, {ids, Shuffled(kRows, 1, 0, 1), small}},
        {"JB", {"K", "W"}, {Shuffled(kRows, 1, 0, 2), small}},
        {"JC", {"K", "W"}, {Shuffled(kRows, 10, 0, 3), small}},
        {"GT", {"G", "N"}, {Shuffled(kRows, 1, 0, 4), small}},
        {"SA", {"N"}, {Shuffled(kRows, 1, 0, 5)}},
        {"SB", {"N"}, {Shuffled(kRows, 1, kRows / 2, 6)}},
    };
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) throw std::runtime_error("sqlite");
    for (TTableData d : tables) {
      if (std::string(d.Name) == "GT")
        for (int32_t& g : d.Values[0]) g %= kGroups;
      auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
      t->SetDatabaseName("MEMORY");
      t->SetTableName(d.Name);
      std::string create = std::string("CREATE TABLE ") + d.Name + " (", insert = std::string("INSERT INTO ") + d.Name + " VALUES (";
      for (size_t c = 0; c < d.Columns.size(); ++c) {
        t->AdvFieldDefs().Add(d.Columns[c], nvl::aftInteger, 0, false);
        create += std::string(c ? ", " : "") + d.Columns[c] + " INTEGER";
        insert += c ? ", ?" : "?";
      }
      t->CreateTable();
      t->Open();
      Exec(create + ")");
      Exec("BEGIN");
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(Db, (insert + ")").c_str(), -1, &stmt, nullptr);
      for (int32_t i = 0; i < kRows; ++i) {
        t->Append();
        for (size_t c = 0; c < d.Columns.size(); ++c) {
          const int32_t v = d.Values[c][static_cast<size_t>(i)];
          t->FieldByName(d.Columns[c])->SetAsInteger(v);
          sqlite3_bind_int(stmt, static_cast<int>(c + 1), v);
        }
        t->Post();
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
      }
      sqlite3_finalize(stmt);
      Exec("COMMIT");
      t->Free();
    }
  }
  // A MEMORY table with the rows of another.
  void Copy(const std::string& from, const std::string& to) {
    auto* source = vcl::Create<nvl::TNVLTable>(nullptr);
    source->SetDatabaseName("MEMORY");
    source->SetTableName(from);
    source->Open();
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName(to);
    for (int32_t c = 0; c < source->FieldCount(); ++c)
      t->AdvFieldDefs().Add(source->Fields()[c]->FieldName, nvl::aftInteger, 0, false);
    t->CreateTable();
    t->Open();
    for (source->First(); !source->Eof(); source->Next()) {
      t->Append();
      for (int32_t c = 0; c < source->FieldCount(); ++c) t->Fields()[c]->SetAsInteger(source->Fields()[c]->AsInteger());
      t->Post();
    }
    t->Free();
    source->Free();
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  }
  // Steps through every row of the query, reading each column.
  int64_t SqliteRows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    int64_t rows = 0, sum = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c) sum += sqlite3_column_int64(stmt, c);
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
    return rows;
  }
  sqlite3* Db = nullptr;
};

TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

std::unique_ptr<nvl::TNVLAOTable> Leaf(const char* table, const char* alias = "") {
  return std::make_unique<nvl::TNVLAOTable>(table, alias, "MEMORY", "", "", false, false, "");
}

// Reads every row of a materialised operator, each visible column.
int64_t ReadAll(nvl::TNVLAO& ao) {
  int64_t rows = 0;
  nvl::TNVLVariant v;
  for (ao.First(); !ao.GetEof(); ao.Next()) {
    ++rows;
    for (int32_t c : ao.VisibleFields) ao.GetFieldValue(v, c, false);
  }
  return rows;
}

double Ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// JA joined with `right` on K. Besides the time, the counters give the parts
// of it (ms per run): executing the join (ordering both inputs on the key
// through the session's temporary indexes, which later runs find again, the
// merge and the materialisation of its rows), reading the result, and freeing
// it; and the moves of the scanned input.
void Join(benchmark::State& state, const char* right, int64_t expected) {
  World();
  int64_t moves = 0;
  double execute = 0, read = 0, free = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto join = [&] {
      nvl::TNVLFields l, r;
      l.Append(Field("K", "A"));
      r.Append(Field("K", "B"));
      return std::make_unique<nvl::TNVLAOJoin>(Leaf("JA", "A"), Leaf(right, "B"), nvl::ajtInner, false, &l, &r,
                                               nullptr);
    }();
    std::vector<nvl::TNVLSelectListItem> none;
    join->SetResultFields(none, false);
    join->Execute(true, nullptr, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    if (!join->UsesMerge || ReadAll(*join) != expected) state.SkipWithError("join");
    const auto t2 = std::chrono::steady_clock::now();
    moves = join->ScannedMoves;
    join.reset();
    const auto t3 = std::chrono::steady_clock::now();
    execute += Ms(t0, t1);
    read += Ms(t1, t2);
    free += Ms(t2, t3);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["execute"] = execute / runs;
  state.counters["read"] = read / runs;
  state.counters["free"] = free / runs;
  state.counters["scanned moves"] = static_cast<double>(moves);
  state.SetItemsProcessed(state.iterations() * expected);
}

void BM_JoinOneToOne(benchmark::State& state) { Join(state, "JB", kRows); }
BENCHMARK(BM_JoinOneToOne)->Unit(benchmark::kMillisecond);

void BM_SqliteJoinOneToOne(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.SqliteRows("SELECT a.id, a.k, a.v, b.k, b.w FROM ja a JOIN jb b ON a.k = b.k") != kRows)
      state.SkipWithError("join");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteJoinOneToOne)->Unit(benchmark::kMillisecond);

void BM_JoinOneToTen(benchmark::State& state) { Join(state, "JC", kRows); }
BENCHMARK(BM_JoinOneToTen)->Unit(benchmark::kMillisecond);

void BM_SqliteJoinOneToTen(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.SqliteRows("SELECT a.id, a.k, a.v, c.k, c.w FROM ja a JOIN jc c ON a.k = c.k") != kRows)
      state.SkipWithError("join");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteJoinOneToTen)->Unit(benchmark::kMillisecond);

// CROSS joins and joins without an equality key read the scanned input once
// per driving row: n * m pairs, as designed. Here 1,000 rows of JA (ID below
// 1,000) with 1,000 of JB (K below 1,000): every pair, and the pairs whose
// values differ by less than 10.
std::unique_ptr<nvl::TNVLAOTable> FirstThousand(const char* table, const char* alias, const char* column) {
  auto leaf = Leaf(table, alias);
  nvl::TNVLLexer lexer(std::string(alias) + "." + column + " < 1000", nullptr);
  lexer.GetNextCommand();
  auto e = std::make_unique<nvl::TNVLSQLExpression>();
  e->ParseForBooleanExpression(lexer);
  leaf->SetFilter(std::move(e));
  return leaf;
}

void PairJoin(benchmark::State& state, nvl::TNVLJoinType type, const char* on) {
  World();
  int64_t rows = 0;
  for (auto _ : state) {
    std::unique_ptr<nvl::TNVLSQLExpression> condition;
    if (on) {
      nvl::TNVLLexer lexer(on, nullptr);
      lexer.GetNextCommand();
      condition = std::make_unique<nvl::TNVLSQLExpression>();
      condition->ParseForBooleanExpression(lexer);
    }
    nvl::TNVLAOJoin join(FirstThousand("JA", "A", "ID"), FirstThousand("JB", "B", "K"), type, false, nullptr, nullptr,
                         std::move(condition));
    std::vector<nvl::TNVLSelectListItem> list{Field("ID", "A"), Field("K", "B")};
    join.SetResultFields(list, false);
    join.Execute(true, nullptr, nullptr);
    rows = ReadAll(join);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}

// SQLite's inputs are materialised too, as the leaves with a filter are.
const char* const kThousands =
    "WITH a AS MATERIALIZED (SELECT id FROM ja WHERE id < 1000), b AS MATERIALIZED (SELECT k FROM jb WHERE k < 1000) ";

void BM_CrossJoinThousands(benchmark::State& state) { PairJoin(state, nvl::ajtCross, nullptr); }
BENCHMARK(BM_CrossJoinThousands)->Unit(benchmark::kMillisecond);

void BM_SqliteCrossJoinThousands(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        w.SqliteRows(std::string(kThousands) + "SELECT a.id, b.k FROM a CROSS JOIN b"));
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_SqliteCrossJoinThousands)->Unit(benchmark::kMillisecond);

void BM_BandJoinThousands(benchmark::State& state) {
  PairJoin(state, nvl::ajtInner, "A.ID - B.K < 10 AND B.K - A.ID < 10");
}
BENCHMARK(BM_BandJoinThousands)->Unit(benchmark::kMillisecond);

void BM_SqliteBandJoinThousands(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        w.SqliteRows(std::string(kThousands) + "SELECT a.id, b.k FROM a JOIN b ON a.id - b.k < 10 AND b.k - a.id < 10"));
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_SqliteBandJoinThousands)->Unit(benchmark::kMillisecond);

// What the first join over a table pays once: ordering 100,000 rows on K
// through a new temporary index (of a fresh copy of JB each run).
void BM_JoinInputOrderedFirstTime(benchmark::State& state) {
  TWorld& w = World();
  int copies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "JB_COPY" + std::to_string(++copies);
    w.Copy("JB", name);
    auto leaf = std::make_unique<nvl::TNVLAOTable>(name, "", "MEMORY", "", "", false, false, "");
    std::vector<nvl::TNVLSelectListItem> none;
    leaf->SetResultFields(none, false);
    leaf->Execute(false, nullptr, nullptr);
    state.ResumeTiming();
    vcl::TStringList names, directions, cases;
    names.Add("K");
    directions.Add("ASC");
    cases.Add("CASE");
    bool created = false;
    leaf->ResultTable->SetIndexName(leaf->ResultTable->FindOrCreateIndex(names, directions, cases, created));
    if (!created) state.SkipWithError("index found");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JoinInputOrderedFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroupBy(benchmark::State& state) {
  World();
  for (auto _ : state) {
    std::vector<nvl::TNVLSelectListItem> list{Field("G"), Computed("COUNT(*)", "C"), Computed("SUM(N)", "S"),
                                              Computed("AVG(N)", "A")};
    nvl::TNVLFields group;
    group.Append(Field("G"));
    nvl::TNVLAOGroupBy g(Leaf("GT"), &group, list);
    g.SetResultFields(list, false);
    g.Execute(true, nullptr, nullptr);
    if (ReadAll(g) != kGroups) state.SkipWithError("group");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GroupBy)->Unit(benchmark::kMillisecond);

void BM_SqliteGroupBy(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.SqliteRows("SELECT g, count(*), sum(n), avg(n) FROM gt GROUP BY g") != kGroups) state.SkipWithError("group");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond);

std::unique_ptr<nvl::TNVLAO> Column(const char* table) {
  auto expr = std::make_unique<nvl::TNVLAOTableExpr>(Leaf(table));
  std::vector<nvl::TNVLSelectListItem> list{Field("N")};
  expr->SetResultFields(list, false);
  return expr;
}

void SetOperation(benchmark::State& state, nvl::TNVLUnionType type, bool all, int64_t expected) {
  World();
  for (auto _ : state) {
    nvl::TNVLAOUnion u(Column("SA"), Column("SB"), type, nullptr, nullptr, false, !all, nullptr);
    u.Execute(true, nullptr, nullptr);
    if (ReadAll(u) != expected) state.SkipWithError("set operation");
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRows);
}

void SqliteSetOperation(benchmark::State& state, const char* op, int64_t expected) {
  TWorld& w = World();
  for (auto _ : state)
    if (w.SqliteRows(std::string("SELECT n FROM sa ") + op + " SELECT n FROM sb") != expected)
      state.SkipWithError("set operation");
  state.SetItemsProcessed(state.iterations() * 2 * kRows);
}

void BM_UnionAll(benchmark::State& state) { SetOperation(state, nvl::autUnion, true, 2 * kRows); }
BENCHMARK(BM_UnionAll)->Unit(benchmark::kMillisecond);
void BM_SqliteUnionAll(benchmark::State& state) { SqliteSetOperation(state, "UNION ALL", 2 * kRows); }
BENCHMARK(BM_SqliteUnionAll)->Unit(benchmark::kMillisecond);
void BM_Union(benchmark::State& state) { SetOperation(state, nvl::autUnion, false, kRows * 3 / 2); }
BENCHMARK(BM_Union)->Unit(benchmark::kMillisecond);
void BM_SqliteUnion(benchmark::State& state) { SqliteSetOperation(state, "UNION", kRows * 3 / 2); }
BENCHMARK(BM_SqliteUnion)->Unit(benchmark::kMillisecond);
void BM_Intersect(benchmark::State& state) { SetOperation(state, nvl::autIntersect, false, kRows / 2); }
BENCHMARK(BM_Intersect)->Unit(benchmark::kMillisecond);
void BM_SqliteIntersect(benchmark::State& state) { SqliteSetOperation(state, "INTERSECT", kRows / 2); }
BENCHMARK(BM_SqliteIntersect)->Unit(benchmark::kMillisecond);
void BM_Except(benchmark::State& state) { SetOperation(state, nvl::autExcept, false, kRows / 2); }
BENCHMARK(BM_Except)->Unit(benchmark::kMillisecond);
void BM_SqliteExcept(benchmark::State& state) { SqliteSetOperation(state, "EXCEPT", kRows / 2); }
BENCHMARK(BM_SqliteExcept)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
