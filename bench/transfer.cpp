// Whole-table transfers on a disk file of NVL_BENCH_ROWS rows (default
// 100,000: integer key, two text columns, a float and a small BLOB), in one
// run against two peers: the engine's own scan plus insert through the table
// component (the floor of any copy) and SQLite doing the same work on a file
// (INSERT ... SELECT into an attached file in one transaction, VACUUM INTO),
// both without flushes.
//   CopyTable/other file        vs  cursor copy        vs  SQLite INSERT SELECT
//   CompactDatabase (silent)     vs  cursor copy        vs  SQLite VACUUM INTO
//   CopyTable with the default progress form (headless) vs silent
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "platform/win/WinFiles.h"

namespace {

// Measures how long it takes to copy or compact a whole table, in the engine and in SQLite.
// Source() builds both source files with the same rows at its first call, in a temporary directory
// that also receives the targets. The copying benchmarks delete their target while the clock is
// paused and write it anew, so each iteration starts from nothing. Engine tables find their files
// through the database names SRC and DST, so a database component with that name has to exist
// while they are used.
int32_t Rows() {
  const char* v = std::getenv("NVL_BENCH_ROWS");
  // atoi gives 0 for text that is no number, so an unset variable, "abc", "0" and "-5" all lead to
  // the default of 100,000.
  return v && std::atoi(v) > 0 ? std::atoi(v) : 100000;
}

// The lambda runs once, so later calls return the same directory. mkdtemp writes the final name
// into templ itself, which is why templ is returned and not the call's result.
std::string Dir() {
  static const std::string dir = [] {
    std::string templ = vcl::GetTempPath() + "nvlbench-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    return templ;
  }();
  return dir;
}

void Remove(const std::string& file) {
  // With an error code the call does not throw. That matters in the first iteration, when the
  // target does not exist yet.
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// The component has no owner, so whoever calls this has to Free it. Silent mode is the default
// here, and RunCopyTable switches it on the source for its comparison.
nvl::TNVLDatabase* MakeDatabase(const std::string& name, const std::string& file, bool create) {
  auto* db = vcl::Create<nvl::TNVLDatabase>(nullptr);
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(file);
  db->SilentMode = true;
  if (create) db->CreateDatabase();
  return db;
}

// Shared by the source and by the target of BM_CursorCopy. That keeps their fields in the same
// order, which the copying by position depends on.
void DefineTable(nvl::TNVLTable& t) {
  t.AdvFieldDefs().Add("ID", nvl::aftInteger, 0, true);
  t.AdvFieldDefs().Add("A", nvl::aftString, 20, false);
  t.AdvFieldDefs().Add("B", nvl::aftString, 20, false);
  t.AdvFieldDefs().Add("F", nvl::aftDouble, 0, false);
  t.AdvFieldDefs().Add("X", nvl::aftBlob, 0, false);
  t.AdvIndexDefs().Add("PK", "ID", vcl::ixPrimary);
}

struct TSource {
  TSource() {
    nvl::InitializeComponents();
    Db = MakeDatabase("SRC", Dir() + "/src.nvl", true);
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("SRC");
    t->SetTableName("T");
    DefineTable(*t);
    t->CreateTable();
    t->Open();
    for (int32_t i = 0; i < Rows(); ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("A")->SetAsString("alpha " + std::to_string(i));
      t->FieldByName("B")->SetAsString("beta " + std::to_string(i * 7));
      t->FieldByName("F")->SetAsFloat(i * 0.25);
      // A BLOB of 40 equal letters that cycle through the alphabet: row 27 gives 27 % 26 = 1 and
      // so forty times 'b'. The SQLite source gets the same bytes.
      t->FieldByName("X")->SetAsString(std::string(40, static_cast<char>('a' + i % 26)));
      t->Post();
    }
    t->Close();
    t->Free();
    // The engine source is left closed, and the copying benchmarks close it again after each
    // iteration, so each copy includes opening it.
    Db->Close();

    if (sqlite3_open((Dir() + "/src.sqlite").c_str(), &Lite) != SQLITE_OK) throw std::runtime_error("sqlite");
    // Turns off syncing and the rollback journal. This comes before BEGIN because SQLite does not
    // change these settings inside a transaction.
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    Exec("CREATE TABLE t (ID INTEGER PRIMARY KEY, A TEXT, B TEXT, F REAL, X BLOB)");
    Exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Lite, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string a = "alpha " + std::to_string(i), b = "beta " + std::to_string(i * 7);
      const std::string x(40, static_cast<char>('a' + i % 26));
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_text(st, 2, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, b.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 4, i * 0.25);
      // A BLOB has no terminator, so its length is passed explicitly.
      sqlite3_bind_blob(st, 5, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    // Several statements separated by semicolons may be passed; the first failing one stops the
    // rest and supplies the message.
    if (sqlite3_exec(Lite, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
      throw std::runtime_error(err ? err : "sqlite");
  }
  nvl::TNVLDatabase* Db;
  sqlite3* Lite = nullptr;
};

// Each benchmark calls this before its timed loop, so whichever runs first builds the data without
// it showing in the figures.
TSource& Source() {
  static TSource source;
  return source;
}

// CopyTable into a fresh file per iteration.
void RunCopyTable(benchmark::State& state, bool silent) {
  TSource& s = Source();
  const std::string target = Dir() + "/dst.nvl";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(target);
    nvl::TNVLDatabase* dst = MakeDatabase("DST", target, true);
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("SRC");
    t->SetTableName("T");
    // Set on the source database, because that is the one the copied table belongs to. It is put
    // back to true after each copy, so the other benchmarks run silently.
    s.Db->SilentMode = silent;
    state.ResumeTiming();
    std::string log;
    bool go = true;
    // The target was just created and has no table T, so the time includes creating it there.
    if (!t->CopyTable("T", log, go, target, "", false, false, true, 0, 100)) state.SkipWithError("copy failed");
    state.PauseTiming();
    t->Free();
    s.Db->Close();
    s.Db->SilentMode = true;
    dst->Free();
    state.ResumeTiming();
  }
  state.counters["rows"] = Rows();
}

void BM_CopyTableSilent(benchmark::State& state) { RunCopyTable(state, true); }
void BM_CopyTableWithProgressForm(benchmark::State& state) { RunCopyTable(state, false); }

// The floor: the same rows read and inserted field by field through the
// table component.
void BM_CursorCopy(benchmark::State& state) {
  Source();
  const std::string target = Dir() + "/dst.nvl";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(target);
    nvl::TNVLDatabase* dst = MakeDatabase("DST", target, true);
    auto* from = vcl::Create<nvl::TNVLTable>(nullptr);
    from->SetDatabaseName("SRC");
    from->SetTableName("T");
    auto* to = vcl::Create<nvl::TNVLTable>(nullptr);
    to->SetDatabaseName("DST");
    to->SetTableName("T");
    DefineTable(*to);
    state.ResumeTiming();
    // Creating the target table and closing both tables are inside the timed part, as a table copy
    // has to do this work too.
    to->CreateTable();
    from->Open();
    to->Open();
    for (from->First(); !from->Eof(); from->Next()) {
      to->Append();
      // Fields are matched by position and not by name.
      for (int32_t i = 0; i < from->FieldCount(); ++i) to->Fields()[i]->Assign(*from->Fields()[i]);
      to->Post();
    }
    to->Close();
    from->Close();
    state.PauseTiming();
    from->Free();
    to->Free();
    Source().Db->Close();
    dst->Free();
    state.ResumeTiming();
  }
}

void BM_SqliteInsertSelect(benchmark::State& state) {
  TSource& s = Source();
  const std::string target = Dir() + "/dst.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(target);
    // ATTACH creates the file when it is missing, which it is after Remove.
    s.Exec("ATTACH '" + target + "' AS dst");
    s.Exec("PRAGMA dst.synchronous=OFF; PRAGMA dst.journal_mode=OFF;");
    s.Exec("CREATE TABLE dst.t (ID INTEGER PRIMARY KEY, A TEXT, B TEXT, F REAL, X BLOB)");
    state.ResumeTiming();
    // The plain name t means the source: SQLite searches the main database before attached ones,
    // so dst.t is not picked up.
    s.Exec("BEGIN; INSERT INTO dst.t SELECT * FROM t; COMMIT;");
    state.PauseTiming();
    // Has to follow the COMMIT, as a database cannot be detached inside a transaction. It also
    // frees the name dst and the file for the next iteration.
    s.Exec("DETACH dst");
    state.ResumeTiming();
  }
}

// Works on the source database itself, so the second iteration starts from the result of the
// first.
void BM_CompactDatabase(benchmark::State& state) {
  TSource& s = Source();
  for (auto _ : state) {
    if (!s.Db->CompactDatabase()) state.SkipWithError("compaction failed");
  }
}

void BM_SqliteVacuumInto(benchmark::State& state) {
  TSource& s = Source();
  const std::string target = Dir() + "/vacuum.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    // VACUUM INTO refuses a target that already has content, so the old file has to go first.
    Remove(target);
    state.ResumeTiming();
    s.Exec("VACUUM INTO '" + target + "'");
  }
}

// Benchmarks run in the order of registration, so the engine's copies read the source before
// BM_CompactDatabase rewrites it.
BENCHMARK(BM_CopyTableSilent)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CopyTableWithProgressForm)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CursorCopy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CompactDatabase)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteVacuumInto)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
