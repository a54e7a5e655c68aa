// The data-changing SQL statements on disk tables, with SQLite's time for the
// same statements on a disk file beside them: INSERT ... SELECT of 100,000
// rows from one table into another in one transaction, 10,000 parameterised
// single-row INSERTs in one transaction, an UPDATE of 10,000 rows chosen by an
// indexed range of a 100,000-row table, and a DELETE of half of a 20,000-row
// table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLSQLProcessor.h"

namespace {

// Each engine is wrapped in one object, made on first use and never destroyed, that keeps a
// database file open in its own new temporary directory. The benchmarks ask it for numbered tables
// filled with the same ids, texts and floats on both sides, then send SQL through Exec and compare
// the returned row count with the expected one. That count must hold, or the run is marked as an
// error. Tables that a benchmark would use up or fill are made anew with the clock paused, while
// source and update tables are kept across calls.
constexpr int32_t kCopyRows = 100000;
constexpr int32_t kInserts = 10000;
constexpr int32_t kUpdateTableRows = 100000;
constexpr int32_t kUpdateRows = 10000;
constexpr int32_t kDeleteTableRows = 20000;

// The largest id, 99999, gives "name99999", nine characters, which fits the STRING(20) column.
std::string Text(int32_t i) { return "name" + std::to_string(i); }

std::string TempDir(const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp overwrites the six trailing X characters in place, so it needs the string's own
  // writable buffer; afterwards templ holds the real path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

struct TWorld {
  TWorld() {
    nvl::InitializeComponents();
    Db = vcl::Create<nvl::TNVLDatabase>(nullptr);
    Db->SetDatabaseName("BENCH");
    Db->SetDatabaseFileName(TempDir("nvlbench-dml") + "/bench.nvl");
    Db->CreateDatabase();
    Db->Open();
    Query = Table("");
    Sql = std::make_unique<nvl::TNVLLocalSQLProcessor>(Query);
  }
  // With the destructor deleted, a local or static object will not compile; only a heap object
  // that is never deleted can exist.
  ~TWorld() = delete;

  // Only sets names: the table is neither created nor opened. With no owner passed, the caller has
  // to free it, as Create does.
  nvl::TNVLTable* Table(const std::string& name) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("BENCH");
    t->SetTableName(name);
    return t;
  }
  // A new table ID INTEGER (indexed), A STRING(20), F DOUBLE with `rows` rows.
  std::string Create(int32_t rows) {
    std::string name = "T";
    // The counter goes up before use, giving T1, T2 and so on, so no name repeats within the new
    // database.
    name += std::to_string(++Count);
    nvl::TNVLTable* t = Table(name);
    t->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    t->FieldDefs().Add("A", vcl::ftString, 20);
    t->FieldDefs().Add("F", vcl::ftFloat);
    t->IndexDefs().Add("IX", "ID", vcl::ixPrimary);
    t->CreateTable();
    t->Open();
    // One transaction spans all the rows. With rows at 0 it commits nothing and leaves an empty,
    // indexed table.
    Db->StartTransaction();
    for (int32_t i = 0; i < rows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("A")->SetAsString(Text(i));
      t->FieldByName("F")->SetAsFloat(i * 0.5);
      t->Post();
    }
    Db->Commit(false);
    t->Free();
    return name;
  }
  // The text is prepared anew on every call, even if it has not changed, so that cost is part of
  // every timed statement.
  int64_t Exec(const std::string& sql) {
    Sql->PrepareStatement(sql);
    Sql->ExecuteQuery();
    return Sql->RowsAffected();
  }

  nvl::TNVLDatabase* Db = nullptr;
  nvl::TNVLTable* Query = nullptr;
  std::unique_ptr<nvl::TNVLLocalSQLProcessor> Sql;
  int32_t Count = 0;
};

TWorld& World() {
  // Built at the first call, so a run filtered to the SQLite benchmarks never creates this
  // database.
  static TWorld* world = new TWorld();
  return *world;
}

struct TSqlite {
  TSqlite() { Check(sqlite3_open((TempDir("nvlbench-dml-sqlite") + "/bench.db").c_str(), &Db)); }
  ~TSqlite() = delete;
  void Check(int rc) {
    // sqlite3_exec reports success as OK, while sqlite3_step reports it as DONE or ROW, so one
    // check serves both.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
  }
  int64_t Exec(const std::string& sql) {
    Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr));
    // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so the result means nothing
    // after BEGIN, COMMIT or CREATE TABLE.
    return sqlite3_changes(Db);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr));
    return s;
  }
  std::string Create(int32_t rows) {
    std::string name = "t";
    name += std::to_string(++Count);
    Exec("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, a TEXT, f REAL)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO " + name + " VALUES (?, ?, ?)");
    for (int32_t i = 0; i < rows; ++i) Insert(insert, i);
    sqlite3_finalize(insert);
    Exec("COMMIT");
    return name;
  }
  void Insert(sqlite3_stmt* insert, int32_t i) {
    const std::string a = Text(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, i * 0.5);
    Check(sqlite3_step(insert));
    // A stepped statement must be reset before new values can be bound for the next row.
    sqlite3_reset(insert);
  }

  sqlite3* Db = nullptr;
  int32_t Count = 0;
};

TSqlite& Lite() {
  static TSqlite* lite = new TSqlite();
  return *lite;
}

void BM_Nivola_InsertSelect(benchmark::State& state) {
  TWorld& w = World();
  // The library may call this function several times with different iteration counts; the static
  // fills the source table only once.
  static const std::string source = w.Create(kCopyRows);
  for (auto _ : state) {
    state.PauseTiming();
    // ID is the primary index, so copying the same ids into an already filled target would clash;
    // each iteration gets an empty one.
    const std::string target = w.Create(0);
    state.ResumeTiming();
    w.Exec("START TRANSACTION");
    if (w.Exec("INSERT INTO " + target + " SELECT * FROM " + source) != kCopyRows)
      state.SkipWithError("wrong count");
    w.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kCopyRows);
}
BENCHMARK(BM_Nivola_InsertSelect)->Unit(benchmark::kMillisecond);

// The floor under INSERT ... SELECT: the same rows appended through a table
// component in one transaction, without SQL.
void BM_Nivola_AppendSameRowsThroughTable(benchmark::State& state) {
  TWorld& w = World();
  // Table creation and opening are timed here too, whereas the INSERT ... SELECT benchmarks make
  // their target with the clock paused.
  for (auto _ : state) w.Create(kCopyRows);
  state.SetItemsProcessed(state.iterations() * kCopyRows);
}
BENCHMARK(BM_Nivola_AppendSameRowsThroughTable)->Unit(benchmark::kMillisecond);

void BM_SQLite_InsertSelect(benchmark::State& state) {
  TSqlite& l = Lite();
  static const std::string source = l.Create(kCopyRows);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = l.Create(0);
    state.ResumeTiming();
    l.Exec("BEGIN");
    if (l.Exec("INSERT INTO " + target + " SELECT * FROM " + source) != kCopyRows)
      state.SkipWithError("wrong count");
    l.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kCopyRows);
}
BENCHMARK(BM_SQLite_InsertSelect)->Unit(benchmark::kMillisecond);

void BM_Nivola_ParameterisedInserts(benchmark::State& state) {
  TWorld& w = World();
  nvl::TNVLSQLParams& params = w.Sql->Params();
  // The parameter list belongs to the shared processor, so leftovers are removed before the three
  // are added. The pointers kept below are reused for every row, so the list must not be cleared
  // inside the loop.
  params.Clear();
  nvl::TNVLSQLParam* id = params.AddCreated();
  id->Name = "ID";
  nvl::TNVLSQLParam* a = params.AddCreated();
  a->Name = "A";
  nvl::TNVLSQLParam* f = params.AddCreated();
  f->Name = "F";
  for (auto _ : state) {
    state.PauseTiming();
    // Create fills tables through a table component, not the processor, so the parameters stay as
    // they are.
    const std::string insert = "INSERT INTO " + w.Create(0) + " VALUES (:ID, :A, :F)";
    state.ResumeTiming();
    w.Exec("START TRANSACTION");
    for (int32_t i = 0; i < kInserts; ++i) {
      id->SetDataAsSignedInt32(i);
      a->SetDataAsString(Text(i));
      f->SetDataAsDouble(i * 0.5);
      w.Exec(insert);
    }
    w.Exec("COMMIT");
  }
  params.Clear();
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Nivola_ParameterisedInserts)->Unit(benchmark::kMillisecond);

void BM_SQLite_ParameterisedInserts(benchmark::State& state) {
  TSqlite& l = Lite();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = l.Create(0);
    state.ResumeTiming();
    l.Exec("BEGIN");
    // Prepared once per iteration, inside the timed part, then reused for all the rows.
    sqlite3_stmt* insert = l.Prepare("INSERT INTO " + name + " VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kInserts; ++i) l.Insert(insert, i);
    sqlite3_finalize(insert);
    l.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_SQLite_ParameterisedInserts)->Unit(benchmark::kMillisecond);

// Each run updates the next 10,000 ids of the same table.
std::string UpdateRange(const std::string& table, int64_t run) {
  // Run 3 covers ids 30000 to 39999, run 9 covers 90000 to 99999, and run 10 wraps to 0. The table
  // size is a multiple of the step, so every range is full; ID is never changed, so repeats match
  // the same 10,000 rows.
  const int64_t low = (run * kUpdateRows) % kUpdateTableRows;
  return "UPDATE " + table + " SET F = F + 1 WHERE ID >= " + std::to_string(low) + " AND ID < " +
         std::to_string(low + kUpdateRows);
}

void BM_Nivola_UpdateIndexedRange(benchmark::State& state) {
  TWorld& w = World();
  static const std::string table = w.Create(kUpdateTableRows);
  // Restarts at 0 on each call although the table persists; only F keeps growing, which does not
  // affect the count.
  int64_t run = 0;
  for (auto _ : state)
    if (w.Exec(UpdateRange(table, run++)) != kUpdateRows) state.SkipWithError("wrong count");
  state.SetItemsProcessed(state.iterations() * kUpdateRows);
}
BENCHMARK(BM_Nivola_UpdateIndexedRange)->Unit(benchmark::kMillisecond);

void BM_SQLite_UpdateIndexedRange(benchmark::State& state) {
  TSqlite& l = Lite();
  static const std::string table = l.Create(kUpdateTableRows);
  int64_t run = 0;
  for (auto _ : state)
    if (l.Exec(UpdateRange(table, run++)) != kUpdateRows) state.SkipWithError("wrong count");
  state.SetItemsProcessed(state.iterations() * kUpdateRows);
}
BENCHMARK(BM_SQLite_UpdateIndexedRange)->Unit(benchmark::kMillisecond);

void BM_Nivola_DeleteHalf(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) {
    state.PauseTiming();
    // The DELETE uses up its rows, so each iteration needs a freshly filled table, built off the
    // clock.
    const std::string table = w.Create(kDeleteTableRows);
    state.ResumeTiming();
    // Ids run from 0 to 19999, so ID >= 10000 removes exactly 10,000 rows.
    if (w.Exec("DELETE FROM " + table + " WHERE ID >= " + std::to_string(kDeleteTableRows / 2)) !=
        kDeleteTableRows / 2)
      state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kDeleteTableRows / 2);
}
BENCHMARK(BM_Nivola_DeleteHalf)->Unit(benchmark::kMillisecond);

void BM_SQLite_DeleteHalf(benchmark::State& state) {
  TSqlite& l = Lite();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = l.Create(kDeleteTableRows);
    state.ResumeTiming();
    // Sent without BEGIN, so SQLite commits it by itself and the commit falls within the timed
    // part.
    if (l.Exec("DELETE FROM " + table + " WHERE id >= " + std::to_string(kDeleteTableRows / 2)) !=
        kDeleteTableRows / 2)
      state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kDeleteTableRows / 2);
}
BENCHMARK(BM_SQLite_DeleteHalf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
