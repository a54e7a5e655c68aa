// The SQLite adapter's table data set against the same statements prepared on
// SQLite directly, on one file with the layout of a class table (autoincrement
// key, owner columns, a name; the primary and owner indexes): 100,000 appends in
// one transaction, and 100,000 Locate-and-read by id in random order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "adapters/sqlite/zbSQLiteAdapter.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbTypes.h"

namespace {

// Measures what the adapter's data set adds on top of SQLite for appending rows and for finding
// them by id. Both sides go through a connection opened by OpenAdapter() on the same file; the
// direct side merely takes the raw handle from the adapter, so settings and table layout are
// equal. The append benchmarks time the filling of a table created while the clock is paused. The
// locate benchmarks fill the table first and then look up each id in shuffled order.
constexpr int32_t kRows = 100000;

// The process id in the name keeps parallel runs apart. The path is computed once, so each adapter
// opens the same file.
const std::string& File() {
  static const std::string f = vcl::GetTempPath() + "zb_adapter_bench_" + std::to_string(::getpid()) + ".db";
  return f;
}

vcl::TComponentPtr<zb::TzbSQLiteAdapter> OpenAdapter() {
  auto a = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  a->Database = File();
  a->OpenDatabase();
  // A setting of the connection and not of the file, so it has to be made after each opening.
  // FillWithSQLite gets it too, as it uses this connection.
  a->ExecQuery("PRAGMA synchronous = OFF");
  return a;
}

// An empty class table.
void CreateTable(zb::TzbSQLiteAdapter& a) {
  zb::TTableDefs d;
  d.FieldDefs().Add("ObjectId", vcl::ftAutoInc);
  d.FieldDefs().Add("OwnerId", vcl::ftInteger);
  d.FieldDefs().Add("RelationId", vcl::ftInteger);
  d.FieldDefs().Add("ClassId", vcl::ftInteger);
  d.FieldDefs().Add("Name", vcl::ftString, 40);
  d.IndexDefs().Add("zbPrimaryIdx", "ObjectId", vcl::ixPrimary | vcl::ixUnique);
  // The second index spans two columns and has to be kept up on each insert, so its upkeep is part
  // of both append times.
  d.IndexDefs().Add("zbOwnerIdx", "OwnerId;RelationId", 0);
  a.CreateTable("Person", d.FieldDefs(), d.IndexDefs());
}

std::string Name(int32_t i) {
  return "Person number " + std::to_string(i);
}

// Opens the transaction before the table, so the rows go in under one commit. OwnerId, RelationId
// and ObjectId are not assigned; the other side binds null for them.
void FillWithDataSet(zb::TzbSQLiteAdapter& a) {
  a.StartTransaction();
  zb::TzbDataSetPtr t = a.OpenTable("Person", false, "");
  vcl::TField* cls = t->FieldByName("ClassId");
  vcl::TField* name = t->FieldByName("Name");
  vcl::TField* id = t->FieldByName("ObjectId");
  int64_t sum = 0;
  for (int32_t i = 0; i < kRows; ++i) {
    t->Append();
    cls->SetAsInteger(1);
    name->SetAsString(Name(i));
    t->Post();
    // Reading the id after Post fetches the key that was generated for the row, the counterpart of
    // sqlite3_last_insert_rowid in FillWithSQLite.
    sum += id->AsInteger();
  }
  benchmark::DoNotOptimize(sum);
  // The data set is released before the commit. The three field pointers belong to it and are not
  // used afterwards.
  t.reset();
  a.CommitTransaction();
}

void FillWithSQLite(sqlite3* db) {
  // IMMEDIATE takes the write lock at once instead of at the first INSERT.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO \"Person\" (\"ObjectId\", \"OwnerId\", \"RelationId\", \"ClassId\", \"Name\") "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      -1, &st, nullptr);
  int64_t sum = 0;
  for (int32_t i = 0; i < kRows; ++i) {
    const std::string n = Name(i);
    // A null in an integer primary key makes SQLite assign the next id itself.
    sqlite3_bind_null(st, 1);
    sqlite3_bind_null(st, 2);
    sqlite3_bind_null(st, 3);
    sqlite3_bind_int(st, 4, 1);
    // The length is given, so SQLite need not search for the terminator; the copy is needed
    // because n ends with the pass.
    sqlite3_bind_text(st, 5, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    sum += sqlite3_last_insert_rowid(db);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

std::vector<int32_t> RandomIds() {
  std::vector<int32_t> ids(kRows);
  // The ids are 1 to 100000, matching the keys a new table hands out. Shuffling only reorders
  // them, so each row is looked up exactly once.
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
  return ids;
}

void BM_AppendThroughDataSet(benchmark::State& state) {
  auto a = OpenAdapter();
  for (auto _ : state) {
    state.PauseTiming();
    CreateTable(*a);
    state.ResumeTiming();
    FillWithDataSet(*a);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_AppendSQLitePrepared(benchmark::State& state) {
  auto a = OpenAdapter();
  for (auto _ : state) {
    state.PauseTiming();
    CreateTable(*a);
    state.ResumeTiming();
    // Runs on the adapter's own connection and includes BEGIN, preparing and COMMIT, as the
    // transaction is part of the other side's time as well.
    FillWithSQLite(a->Handle());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LocateByIdThroughDataSet(benchmark::State& state) {
  auto a = OpenAdapter();
  CreateTable(*a);
  // Filled directly through SQLite here too, so both locate benchmarks search a table loaded in
  // the same way.
  FillWithSQLite(a->Handle());
  const std::vector<int32_t> ids = RandomIds();
  zb::TzbDataSetPtr t = a->OpenTable("Person", false, "");
  vcl::TField* name = t->FieldByName("Name");
  for (auto _ : state) {
    size_t total = 0;
    for (int32_t id : ids) {
      // Reading the name after the hit makes the row's data part of the work; total adds up the
      // lengths.
      if (t->Locate("ObjectId", vcl::Variant(id), 0)) total += name->AsString().size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LocateByIdSQLitePrepared(benchmark::State& state) {
  auto a = OpenAdapter();
  CreateTable(*a);
  FillWithSQLite(a->Handle());
  const std::vector<int32_t> ids = RandomIds();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      a->Handle(),
      "SELECT \"ObjectId\", \"OwnerId\", \"RelationId\", \"ClassId\", \"Name\" FROM \"Person\" "
      "WHERE \"ObjectId\" = ?1",
      -1, &st, nullptr);
  for (auto _ : state) {
    size_t total = 0;
    for (int32_t id : ids) {
      sqlite3_bind_int(st, 1, id);
      if (sqlite3_step(st) == SQLITE_ROW) {
        // The text pointer is valid only until the statement is stepped or reset, so the name is
        // copied before the reset below.
        const std::string n(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)),
                            static_cast<size_t>(sqlite3_column_bytes(st, 4)));
        total += n.size();
      }
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(total);
  }
  // The statement has to be finalized while the adapter still holds the connection open; a goes
  // out of scope at the end of the function.
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Three fixed iterations of 100,000 rows each; the rate set in the benchmarks is therefore per
// row, not per iteration.
BENCHMARK(BM_AppendThroughDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendSQLitePrepared)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocateByIdThroughDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocateByIdSQLitePrepared)->Unit(benchmark::kMillisecond)->Iterations(3);

struct TRemoveFile {
  ~TRemoveFile() {
    std::remove(File().c_str());
    std::remove((File() + "-journal").c_str());
  }
} const kRemoveFile;

}  // namespace

BENCHMARK_MAIN();
