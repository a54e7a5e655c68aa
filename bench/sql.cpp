// SQL statements through prepared query components, against SQLite's prepared
// statements with bound parameters for the same work, in the same run; on
// files and in memory. Argument 0: a database file, the engine committing
// without flush against SQLite in WAL mode with synchronous=OFF (both survive
// a killed process, neither a power loss); 1 (writes only): the engine
// committing with flush against SQLite in WAL mode with synchronous=FULL;
// 2: the engine's MEMORY database against SQLite's ":memory:".
//
// T and U have 100,000 rows each: ID INTEGER (primary index), A VARCHAR(20)
// (unique, indexed), B VARCHAR(20) (unique, no index), F FLOAT (1,000
// distinct values, no index). U holds T's B values in another order.
//   PointById      100,000 lookups of a random ID, every column read
//   PointByText    100,000 lookups of a random A
//   RangeScan      1,000 runs of ID BETWEEN over 1% of the rows
//   RangeScanByComparisons  the same through ID >= :lo AND ID <= :hi
//   Aggregates     COUNT, SUM, AVG, MIN, MAX over F < 250 (a quarter)
//   GroupBy        GROUP BY F into 1,000 groups with COUNT and SUM
//   JoinIndexed    T with U on ID, COUNT and SUM over the join
//   JoinUnindexed  T with U on B
//   InsertSelect   all of T into an empty table with T's indexes, in one
//                  transaction
// and, for the record only, TOP 10 after ORDER BY, DISTINCT, a LEFT JOIN, a
// correlated subquery in the select list (over 1,000 outer rows), and an
// UPDATE and a DELETE of 10,000 rows chosen by an ID range, each in its own
// transaction (the deleted rows are put back outside the timing).
//
// Every engine result is checked against SQLite's before its loop runs. The
// loops of 100,000 and 1,000 runs are divided by NVL_BENCH_SCALE (default 1).
// Every SELECT runs on its own on both sides: the engine opens and locks its
// tables for each, SQLite takes its read transaction for each. Files are
// removed at the end of the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kRange = kRows / 100;
constexpr int32_t kChangeRows = 10000;
constexpr int32_t kSubqueryRows = 1000;

enum TStore { stFile = 0, stFileFlush = 1, stMemory = 2 };

int32_t Scaled(int32_t runs) {
  const char* v = std::getenv("NVL_BENCH_SCALE");
  const int32_t scale = v ? std::max(1, std::atoi(v)) : 1;
  return std::max(1, runs / scale);
}

std::string TextA(int32_t i) { return "alpha" + std::to_string((i * 7919) % kRows); }
// A bijection of the IDs for each salt, so that U holds T's B values.
std::string TextB(int32_t i, int32_t salt) { return "beta" + std::to_string((i * 3571 + salt) % kRows); }
double FloatF(int32_t i) { return (i * 7) % 1000 + 0.5; }

std::vector<int32_t> RandomIds(int32_t count, int32_t below, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t& id : ids) id = static_cast<int32_t>(rng() % static_cast<uint32_t>(below));
  return ids;
}

std::string TempDir() {
  std::string templ = std::string(P_tmpdir) + "/nvl-bench-sql-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

const char* const kCreate = "CREATE TABLE %s (ID INTEGER, A VARCHAR(20), B VARCHAR(20), F FLOAT, PRIMARY KEY (ID))";
const char* const kCreateLite = "CREATE TABLE %s (id INTEGER PRIMARY KEY, a TEXT, b TEXT, f REAL)";

std::string Named(const char* pattern, const std::string& table) {
  std::string s = pattern;
  s.replace(s.find("%s"), 2, table);
  return s;
}

// One result, every row and column as text, to compare both sides.
using TRows = std::vector<std::vector<std::string>>;

std::string Cell(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

struct TNivola {
  explicit TNivola(bool memory) : Database(memory ? "MEMORY" : "BENCH") {
    nvl::InitializeComponents();
    if (!memory) {
      Dir = TempDir();
      Db = vcl::Create<nvl::TNVLDatabase>(nullptr);
      Db->SetDatabaseName(Database);
      Db->SetDatabaseFileName(Dir + "/bench.nvl");
      Db->CreateDatabase();
      Db->Open();
    }
    for (const char* table : {"T", "U", "D"}) Create(table);
    Fill("T", 0);
    Fill("U", 12345);
    Begin();
    Run("INSERT INTO D SELECT * FROM T");
    Commit(false);
  }
  ~TNivola() {
    for (nvl::TNVLQuery* q : Queries) q->Free();
    if (Db) {
      Db->Close();
      Db->Free();
      std::filesystem::remove_all(Dir);
    }
  }

  nvl::TNVLQuery* Prepare(const std::string& sql) {
    auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
    Queries.push_back(q);
    q->SetDatabaseName(Database);
    q->SQL().SetText(sql);
    q->Prepare();
    return q;
  }
  void Run(const std::string& sql) {
    auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
    q->SetDatabaseName(Database);
    q->SQL().SetText(sql);
    try {
      q->ExecSQL();
    } catch (...) {
      q->Free();
      throw;
    }
    q->Free();
  }
  void Create(const std::string& table) {
    Run(Named(kCreate, table));
    Run("CREATE INDEX " + table + "_A ON " + table + " (A)");
  }
  void Fill(const std::string& name, int32_t salt) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName(Database);
    t->SetTableName(name);
    t->Open();
    vcl::TField* fields[4] = {t->Fields()[0], t->Fields()[1], t->Fields()[2], t->Fields()[3]};
    Begin();
    for (int32_t i = 0; i < kRows; ++i) {
      t->Append();
      fields[0]->SetAsInteger(i);
      fields[1]->SetAsString(TextA(i));
      fields[2]->SetAsString(TextB(i, salt));
      fields[3]->SetAsFloat(FloatF(i));
      t->Post();
    }
    Commit(false);
    t->Free();
  }
  // The MEMORY database has no transactions: its changes are never kept.
  void Begin() {
    if (Db) Db->StartTransaction();
  }
  void Commit(bool flush) {
    if (Db) Db->Commit(flush);
  }

  std::string Database;
  std::string Dir;
  nvl::TNVLDatabase* Db = nullptr;
  std::vector<nvl::TNVLQuery*> Queries;
};

// Runs an opened query's rows, reading every column; the row count.
int64_t ReadRows(nvl::TNVLQuery& q, TRows* rows = nullptr) {
  int64_t count = 0;
  std::vector<vcl::TField*> fields;
  for (int32_t c = 0; c < q.Fields().Count(); ++c) fields.push_back(q.Fields()[c]);
  for (; !q.Eof(); q.Next()) {
    ++count;
    if (rows) rows->emplace_back();
    for (vcl::TField* f : fields) {
      if (f->DataType() == vcl::ftString || f->DataType() == vcl::ftWideString) {
        std::string s = f->AsString();
        if (rows) rows->back().push_back(s);
        benchmark::DoNotOptimize(s);
      } else {
        const double v = f->IsNull() ? NAN : f->AsFloat();
        if (rows) rows->back().push_back(std::isnan(v) ? "NULL" : Cell(v));
        benchmark::DoNotOptimize(v);
      }
    }
  }
  return count;
}

std::unique_ptr<TNivola> gNivola[2];

TNivola& Nivola(int64_t store) {
  std::unique_ptr<TNivola>& n = gNivola[store == stMemory ? 1 : 0];
  if (!n) n = std::make_unique<TNivola>(store == stMemory);
  return *n;
}

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------

struct TSqlite {
  explicit TSqlite(bool memory) {
    if (!memory) Dir = TempDir();
    Check(sqlite3_open(memory ? ":memory:" : (Dir + "/bench.db").c_str(), &Db));
    if (!memory) Exec("PRAGMA journal_mode=WAL");
    SetDurable(false);
    for (const char* table : {"t", "u", "d"}) Create(table);
    Fill("t", 0);
    Fill("u", 12345);
    Exec("INSERT INTO d SELECT * FROM t");
  }
  ~TSqlite() {
    for (sqlite3_stmt* s : Statements) sqlite3_finalize(s);
    sqlite3_close(Db);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  void Check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
  }
  void Exec(const std::string& sql) { Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr)); }
  void SetDurable(bool full) { Exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF"); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr));
    Statements.push_back(s);
    return s;
  }
  void Create(const std::string& table) {
    Exec(Named(kCreateLite, table));
    Exec("CREATE INDEX " + table + "_a ON " + table + " (a)");
  }
  void Fill(const std::string& table, int32_t salt) {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string a = TextA(i), b = TextB(i, salt);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, FloatF(i));
      Check(sqlite3_step(insert));
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
  }

  std::string Dir;
  sqlite3* Db = nullptr;
  std::vector<sqlite3_stmt*> Statements;
};

// Steps a bound statement through its rows, reading every column, and resets
// it; the row count.
int64_t StepRows(sqlite3_stmt* s, TRows* rows = nullptr) {
  int64_t count = 0;
  const int columns = sqlite3_column_count(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++count;
    if (rows) rows->emplace_back();
    for (int c = 0; c < columns; ++c) {
      const int type = sqlite3_column_type(s, c);
      if (type == SQLITE_TEXT) {
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        if (rows) rows->back().push_back(text);
        benchmark::DoNotOptimize(text);
      } else {
        const double v = sqlite3_column_double(s, c);
        if (rows) rows->back().push_back(type == SQLITE_NULL ? "NULL" : Cell(v));
        benchmark::DoNotOptimize(v);
      }
    }
  }
  sqlite3_reset(s);
  return count;
}

std::unique_ptr<TSqlite> gSqlite[2];

TSqlite& Sqlite(int64_t store) {
  std::unique_ptr<TSqlite>& s = gSqlite[store == stMemory ? 1 : 0];
  if (!s) s = std::make_unique<TSqlite>(store == stMemory);
  return *s;
}

// ---------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------

// One statement in the engine's dialect and in SQLite's, with the parameters
// in the same order.
struct TCase {
  const char* Engine;
  const char* Lite;
};

// The engine's rows against SQLite's for the same parameter values, in any
// order unless the statement has an ORDER BY; throws on a difference, so that
// no figure is given for a wrong answer.
void Compare(TRows engine, TRows lite, const char* sql) {
  if (!std::strstr(sql, "ORDER BY")) {
    std::sort(engine.begin(), engine.end());
    std::sort(lite.begin(), lite.end());
  }
  if (engine == lite) return;
  std::string msg = std::string("results differ: ") + sql + "; rows " + std::to_string(engine.size()) + " vs " +
                    std::to_string(lite.size());
  for (size_t r = 0; r < engine.size() && r < lite.size(); ++r) {
    if (engine[r] == lite[r]) continue;
    msg += "; first difference in row " + std::to_string(r) + ", engine:";
    for (const std::string& c : engine[r]) msg += " " + c;
    msg += ", sqlite:";
    for (const std::string& c : lite[r]) msg += " " + c;
    break;
  }
  throw std::runtime_error(msg);
}

using TBindEngine = void (*)(nvl::TNVLQuery&, int32_t);
using TBindLite = void (*)(sqlite3_stmt*, int32_t);

void BindIdEngine(nvl::TNVLQuery& q, int32_t id) { q.Params()[0].SetAsInteger(id); }
void BindIdLite(sqlite3_stmt* s, int32_t id) { sqlite3_bind_int(s, 1, id); }
void BindTextEngine(nvl::TNVLQuery& q, int32_t id) { q.Params()[0].SetAsString(TextA(id)); }
void BindTextLite(sqlite3_stmt* s, int32_t id) {
  const std::string a = TextA(id);
  sqlite3_bind_text(s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
}
void BindRangeEngine(nvl::TNVLQuery& q, int32_t low) {
  q.Params()[0].SetAsInteger(low);
  q.Params()[1].SetAsInteger(low + kRange - 1);
}
void BindRangeLite(sqlite3_stmt* s, int32_t low) {
  sqlite3_bind_int(s, 1, low);
  sqlite3_bind_int(s, 2, low + kRange - 1);
}
void BindNoneEngine(nvl::TNVLQuery&, int32_t) {}
void BindNoneLite(sqlite3_stmt*, int32_t) {}

// The parameter values of a query case's runs, the same on both sides.
struct TQueryCase {
  TCase Sql;
  TBindEngine BindEngine;
  TBindLite BindLite;
  int32_t Runs;        // runs per iteration, before scaling
  int32_t ValuesBelow;  // parameter values are random in [0, ValuesBelow)
  int64_t RowsPerRun;   // -1: not checked
};

const TQueryCase kPointById = {{"SELECT ID, A, B, F FROM T WHERE ID = :id", "SELECT id, a, b, f FROM t WHERE id = ?"},
                               BindIdEngine, BindIdLite, kRows, kRows, 1};
const TQueryCase kPointByText = {
    {"SELECT ID, A, B, F FROM T WHERE A = :a", "SELECT id, a, b, f FROM t WHERE a = ?"}, BindTextEngine, BindTextLite,
    kRows, kRows, 1};
const TQueryCase kRangeScan = {{"SELECT ID, A, B, F FROM T WHERE ID BETWEEN :lo AND :hi",
                                "SELECT id, a, b, f FROM t WHERE id BETWEEN ? AND ?"},
                               BindRangeEngine, BindRangeLite, 1000, kRows - kRange, kRange};
// The same rows through two comparisons, for the figure beside BETWEEN's.
const TQueryCase kRangeByComparisons = {{"SELECT ID, A, B, F FROM T WHERE ID >= :lo AND ID <= :hi",
                                         "SELECT id, a, b, f FROM t WHERE id >= ? AND id <= ?"},
                                        BindRangeEngine, BindRangeLite, 1000, kRows - kRange, kRange};
const TQueryCase kAggregates = {{"SELECT COUNT(*), SUM(F), AVG(F), MIN(F), MAX(F) FROM T WHERE F < 250",
                                 "SELECT count(*), sum(f), avg(f), min(f), max(f) FROM t WHERE f < 250"},
                                BindNoneEngine, BindNoneLite, 1, 1, 1};
const TQueryCase kGroupBy = {{"SELECT F, COUNT(*), SUM(ID) FROM T GROUP BY F",
                              "SELECT f, count(*), sum(id) FROM t GROUP BY f"},
                             BindNoneEngine, BindNoneLite, 1, 1, 1000};
const TQueryCase kJoinIndexed = {{"SELECT COUNT(*), SUM(U.F) FROM T JOIN U ON T.ID = U.ID",
                                  "SELECT count(*), sum(u.f) FROM t JOIN u ON t.id = u.id"},
                                 BindNoneEngine, BindNoneLite, 1, 1, 1};
const TQueryCase kJoinUnindexed = {{"SELECT COUNT(*), SUM(U.F) FROM T JOIN U ON T.B = U.B",
                                    "SELECT count(*), sum(u.f) FROM t JOIN u ON t.b = u.b"},
                                   BindNoneEngine, BindNoneLite, 1, 1, 1};
const TQueryCase kTop10 = {{"SELECT TOP 10 ID, B, F FROM T ORDER BY F DESC, ID",
                            "SELECT id, b, f FROM t ORDER BY f DESC, id LIMIT 10"},
                           BindNoneEngine, BindNoneLite, 1, 1, 10};
const TQueryCase kDistinct = {{"SELECT DISTINCT F FROM T", "SELECT DISTINCT f FROM t"}, BindNoneEngine,
                              BindNoneLite, 1, 1, 1000};
const TQueryCase kLeftJoin = {{"SELECT COUNT(*), COUNT(U.ID), SUM(U.F) FROM T LEFT JOIN U ON T.ID = U.ID AND U.F < 500",
                               "SELECT count(*), count(u.id), sum(u.f) FROM t LEFT JOIN u ON t.id = u.id AND u.f < 500"},
                              BindNoneEngine, BindNoneLite, 1, 1, 1};
const TQueryCase kCorrelated = {
    {"SELECT T.ID, (SELECT U.A FROM U WHERE U.ID = T.ID) FROM T WHERE T.ID BETWEEN 0 AND 999",
     "SELECT t.id, (SELECT u.a FROM u WHERE u.id = t.id) FROM t WHERE t.id BETWEEN 0 AND 999"},
    BindNoneEngine, BindNoneLite, 1, 1, kSubqueryRows};

// The first run's rows of both sides, compared.
void CheckQuery(const TQueryCase& c, nvl::TNVLQuery& q, sqlite3_stmt* s, int32_t value) {
  TRows engine, lite;
  q.Close();
  c.BindEngine(q, value);
  q.Open();
  ReadRows(q, &engine);
  c.BindLite(s, value);
  StepRows(s, &lite);
  Compare(engine, lite, c.Sql.Engine);
}

void NivolaQuery(benchmark::State& state, const TQueryCase& c) {
  TNivola& n = Nivola(state.range(0));
  TSqlite& l = Sqlite(state.range(0));
  const int32_t runs = Scaled(c.Runs);
  const std::vector<int32_t> values = RandomIds(runs, c.ValuesBelow, 7);
  try {
    nvl::TNVLQuery* q = n.Prepare(c.Sql.Engine);
    CheckQuery(c, *q, l.Prepare(c.Sql.Lite), values[0]);
    for (auto _ : state) {
      for (int32_t v : values) {
        q->Close();
        c.BindEngine(*q, v);
        q->Open();
        if (ReadRows(*q) != c.RowsPerRun) throw std::runtime_error("wrong row count");
      }
    }
    q->Close();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * runs);
}

void SqliteQuery(benchmark::State& state, const TQueryCase& c) {
  TSqlite& l = Sqlite(state.range(0));
  const int32_t runs = Scaled(c.Runs);
  const std::vector<int32_t> values = RandomIds(runs, c.ValuesBelow, 7);
  try {
    sqlite3_stmt* s = l.Prepare(c.Sql.Lite);
    for (auto _ : state) {
      for (int32_t v : values) {
        c.BindLite(s, v);
        if (StepRows(s) != c.RowsPerRun) throw std::runtime_error("wrong row count");
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * runs);
}

#define QUERY_PAIR(NAME, CASE)                                                    \
  void BM_Nivola_##NAME(benchmark::State& state) { NivolaQuery(state, CASE); }    \
  void BM_SQLite_##NAME(benchmark::State& state) { SqliteQuery(state, CASE); }    \
  BENCHMARK(BM_Nivola_##NAME)->Arg(stFile)->Arg(stMemory)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_SQLite_##NAME)->Arg(stFile)->Arg(stMemory)->Unit(benchmark::kMillisecond)

QUERY_PAIR(PointById, kPointById);
QUERY_PAIR(PointByText, kPointByText);
QUERY_PAIR(RangeScan, kRangeScan);
QUERY_PAIR(RangeScanByComparisons, kRangeByComparisons);
QUERY_PAIR(Aggregates, kAggregates);
QUERY_PAIR(GroupBy, kGroupBy);
QUERY_PAIR(JoinIndexed, kJoinIndexed);
QUERY_PAIR(JoinUnindexed, kJoinUnindexed);
QUERY_PAIR(Top10, kTop10);
QUERY_PAIR(Distinct, kDistinct);
QUERY_PAIR(LeftJoin, kLeftJoin);
QUERY_PAIR(CorrelatedSubquery, kCorrelated);

// ---- changes

// All of T into a new, empty C with T's indexes, in one transaction.
void BM_Nivola_InsertSelect(benchmark::State& state) {
  TNivola& n = Nivola(state.range(0));
  const bool flush = state.range(0) == stFileFlush;
  try {
    n.Run("DROP TABLE IF EXISTS C");
    n.Create("C");
    nvl::TNVLQuery* insert = n.Prepare("INSERT INTO C SELECT * FROM T");
    nvl::TNVLQuery* check = n.Prepare("SELECT COUNT(*), SUM(ID), MIN(A), MAX(B), SUM(F) FROM C");
    for (auto _ : state) {
      state.PauseTiming();
      n.Run("DROP TABLE C");
      n.Create("C");
      state.ResumeTiming();
      n.Begin();
      insert->ExecSQL();
      n.Commit(flush);
      if (insert->RowsAffected() != kRows) throw std::runtime_error("wrong count");
    }
    check->Open();
    if (check->Fields()[0]->AsInteger() != kRows || check->Fields()[1]->AsFloat() != 4999950000.0 ||
        check->Fields()[2]->AsString() != "alpha0" || check->Fields()[3]->AsString() != "beta99999")
      throw std::runtime_error("wrong copy");
    check->Close();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SQLite_InsertSelect(benchmark::State& state) {
  TSqlite& l = Sqlite(state.range(0));
  try {
    l.SetDurable(state.range(0) == stFileFlush);
    l.Exec("DROP TABLE IF EXISTS c");
    l.Create("c");
    sqlite3_stmt* begin = l.Prepare("BEGIN");
    sqlite3_stmt* commit = l.Prepare("COMMIT");
    sqlite3_stmt* insert = l.Prepare("INSERT INTO c SELECT * FROM t");
    for (auto _ : state) {
      state.PauseTiming();
      l.Exec("DROP TABLE c");
      l.Create("c");
      state.ResumeTiming();
      StepRows(begin);
      StepRows(insert);
      StepRows(commit);
      if (sqlite3_changes(l.Db) != kRows) throw std::runtime_error("wrong count");
    }
    l.SetDurable(false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Each run the next 10,000 IDs of D, in its own transaction.
int32_t ChangeLow(int64_t run) { return static_cast<int32_t>((run * kChangeRows) % kRows); }

void BM_Nivola_UpdateRange(benchmark::State& state) {
  TNivola& n = Nivola(state.range(0));
  const bool flush = state.range(0) == stFileFlush;
  try {
    nvl::TNVLQuery* update = n.Prepare("UPDATE D SET F = F + 1 WHERE ID BETWEEN :lo AND :hi");
    int64_t run = 0;
    for (auto _ : state) {
      const int32_t low = ChangeLow(run++);
      update->Params()[0].SetAsInteger(low);
      update->Params()[1].SetAsInteger(low + kChangeRows - 1);
      n.Begin();
      update->ExecSQL();
      n.Commit(flush);
      if (update->RowsAffected() != kChangeRows) throw std::runtime_error("wrong count");
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}

void BM_SQLite_UpdateRange(benchmark::State& state) {
  TSqlite& l = Sqlite(state.range(0));
  try {
    l.SetDurable(state.range(0) == stFileFlush);
    sqlite3_stmt* begin = l.Prepare("BEGIN");
    sqlite3_stmt* commit = l.Prepare("COMMIT");
    sqlite3_stmt* update = l.Prepare("UPDATE d SET f = f + 1 WHERE id BETWEEN ? AND ?");
    int64_t run = 0;
    for (auto _ : state) {
      const int32_t low = ChangeLow(run++);
      sqlite3_bind_int(update, 1, low);
      sqlite3_bind_int(update, 2, low + kChangeRows - 1);
      StepRows(begin);
      StepRows(update);
      StepRows(commit);
      if (sqlite3_changes(l.Db) != kChangeRows) throw std::runtime_error("wrong count");
    }
    l.SetDurable(false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}

void BM_Nivola_DeleteRange(benchmark::State& state) {
  TNivola& n = Nivola(state.range(0));
  const bool flush = state.range(0) == stFileFlush;
  try {
    nvl::TNVLQuery* remove = n.Prepare("DELETE FROM D WHERE ID BETWEEN :lo AND :hi");
    nvl::TNVLQuery* restore = n.Prepare("INSERT INTO D SELECT * FROM T WHERE ID BETWEEN :lo AND :hi");
    int64_t run = 0;
    for (auto _ : state) {
      const int32_t low = ChangeLow(run++);
      for (nvl::TNVLQuery* q : {remove, restore}) {
        q->Params()[0].SetAsInteger(low);
        q->Params()[1].SetAsInteger(low + kChangeRows - 1);
      }
      n.Begin();
      remove->ExecSQL();
      n.Commit(flush);
      if (remove->RowsAffected() != kChangeRows) throw std::runtime_error("wrong count");
      state.PauseTiming();
      n.Begin();
      restore->ExecSQL();
      n.Commit(false);
      state.ResumeTiming();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}

void BM_SQLite_DeleteRange(benchmark::State& state) {
  TSqlite& l = Sqlite(state.range(0));
  try {
    sqlite3_stmt* begin = l.Prepare("BEGIN");
    sqlite3_stmt* commit = l.Prepare("COMMIT");
    sqlite3_stmt* remove = l.Prepare("DELETE FROM d WHERE id BETWEEN ? AND ?");
    sqlite3_stmt* restore = l.Prepare("INSERT INTO d SELECT * FROM t WHERE id BETWEEN ? AND ?");
    l.SetDurable(state.range(0) == stFileFlush);
    int64_t run = 0;
    for (auto _ : state) {
      const int32_t low = ChangeLow(run++);
      for (sqlite3_stmt* s : {remove, restore}) {
        sqlite3_bind_int(s, 1, low);
        sqlite3_bind_int(s, 2, low + kChangeRows - 1);
      }
      StepRows(begin);
      StepRows(remove);
      const int changed = sqlite3_changes(l.Db);
      StepRows(commit);
      if (changed != kChangeRows) throw std::runtime_error("wrong count");
      state.PauseTiming();
      StepRows(begin);
      StepRows(restore);
      StepRows(commit);
      state.ResumeTiming();
    }
    l.SetDurable(false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}

#define CHANGE_PAIR(NAME)                                                                              \
  BENCHMARK(BM_Nivola_##NAME)->Arg(stFile)->Arg(stFileFlush)->Arg(stMemory)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_SQLite_##NAME)->Arg(stFile)->Arg(stFileFlush)->Arg(stMemory)->Unit(benchmark::kMillisecond)

CHANGE_PAIR(InsertSelect);
CHANGE_PAIR(UpdateRange);
CHANGE_PAIR(DeleteRange);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& n : gNivola) n.reset();
  for (auto& s : gSqlite) s.reset();
  return 0;
}
