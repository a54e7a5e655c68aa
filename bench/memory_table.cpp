// A MEMORY table through the local cursor against SQLite's ":memory:" database,
// both with prepared work and in the same run: 100,000 rows with an integer
// primary key and one text index inserted in one transaction, 100,000 point
// lookups by key, and one full scan with a filter (every tenth row passes).
// The insert benchmarks also report the memory held per row, counted the same
// way on both sides: every byte the C allocator hands out and has not taken
// back (mallinfo2), so the engine's page objects, vectors and maps count as
// well as its memory manager's blocks, and SQLite's page cache as well as its
// own accounting. SQLite's lookups run inside one read transaction.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLMemory.h"
#include "tests/support/LocalEngine.h"

namespace {

// Loads the same generated rows into an engine table and an SQLite table, then times loading, key
// lookups and a filtered scan on each. The insert benchmarks build a table of their own in each
// iteration and read the heap before and after; the read benchmarks take a shared one from Filled.
// The engine's two read benchmarks also share its cursor, so each sets the index it needs and
// clears the key buffer or filter callback it installed. Reads count their hits and report an
// error if the total is off.
constexpr int32_t kRows = 100000;

// The bytes in use from the C allocator: small chunks and mapped ones.
int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// 7919 shares no factor with 100,000, so the names are all distinct yet not in key order: row 1
// gives name7919 and row 13, from 102947, gives name2947. The largest product, 99999 * 7919, still
// fits in int32_t.
std::string NameOf(int32_t i) {
  return "name" + std::to_string((i * 7919) % kRows);
}

// Holds each key once, in an order fixed by the seed, so both sides look up the same sequence.
std::vector<int32_t> Keys() {
  std::vector<int32_t> keys(kRows);
  for (int32_t i = 0; i < kRows; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

// ---------------------------------------------------------------------------
// MEMORY
// ---------------------------------------------------------------------------

struct TMemoryTable {
  TMemoryTable() {
    nvl::InitializeEngine();
    Session = nvltest::ConnectedSession("MEMORY");
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "NAME", nvl::aftString, 20);
    nvltest::AddField(fields, "V", nvl::aftInteger);
    nvltest::AddIndex(indexes, "PK", "ID")->Primary = true;
    nvltest::AddIndex(indexes, "BY_NAME", "NAME");
    nvl::AddConstraintForIndex(*indexes.GetIndexDef(0), constraints);
    // Serves only to create the table; rows are posted and read through the second data set,
    // opened below.
    nvltest::TDataSet create(*Session, "BENCH");
    create.Create(fields, indexes, constraints);
    Table = std::make_unique<nvltest::TDataSet>(*Session, "BENCH");
    Table->Open();
  }
  ~TMemoryTable() {
    // The open data set goes first, so that this struct has no cursor left on the table when it is
    // deleted.
    Table.reset();
    nvltest::TDataSet drop(*Session, "BENCH");
    drop.Cursor.DeleteTable();
  }

  // As a data set posts: the record buffer filled through SetFieldData.
  void Fill() {
    nvl::TNVLLocalCursor& cursor = Table->Cursor;
    const nvl::TNVLFieldDefs& fields = *cursor.TableFieldDefs;
    // InternalPost takes no buffer, so the cursor is pointed at the one that the loop fills.
    cursor.CurrentRecordBuffer = Table->Buffer;
    Session->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      // One buffer serves all rows, so it is initialised again before each one is filled.
      cursor.InternalInitRecord(Table->Buffer, true);
      const std::string name = NameOf(i);
      const int32_t v = i % 10;
      nvl::SetFieldData(0, fields, &i, Table->Buffer);
      nvl::SetFieldData(1, fields, name.c_str(), Table->Buffer);
      nvl::SetFieldData(2, fields, &v, Table->Buffer);
      cursor.InternalPost(true);
      if (cursor.LastResult != 0) throw std::runtime_error("insert failed");
    }
    Session->Commit(false);
  }

  // Declared before Table, which is built on it: members are destroyed in reverse order, so the
  // session goes last.
  std::unique_ptr<nvl::TNVLLocalSession> Session;
  std::unique_ptr<nvltest::TDataSet> Table;
};

void BM_Memory_Insert(benchmark::State& state) {
  double perRow = 0;
  for (auto _ : state) {
    const int64_t before = HeapInUse();
    TMemoryTable t;
    t.Fill();
    // Read while t is still alive, so the empty table and its session count too. Growth of
    // 12,000,000 bytes would give 120 per row. Each iteration overwrites the value, so the counter
    // shows the last one.
    perRow = static_cast<double>(HeapInUse() - before) / kRows;
  }
  state.counters["bytes_per_row"] = perRow;
  state.SetItemsProcessed(state.iterations() * kRows);
}

// One filled table of each kind, shared by the read benchmarks and kept until
// the process ends.
template <class TTable>
TTable& Filled() {
  // Built on the first call for each TTable and never deleted, so the table's destructor does not
  // run.
  static TTable* table = [] {
    auto* t = new TTable();
    t->Fill();
    return t;
  }();
  return *table;
}

void BM_Memory_PointLookups(benchmark::State& state) {
  TMemoryTable& t = Filled<TMemoryTable>();
  nvl::TNVLLocalCursor& cursor = t.Table->Cursor;
  cursor.SetIndexName("PK");
  uint8_t* key = cursor.AllocateKeyRecordBuffer();
  // Initialised once; each lookup then overwrites field 0, the only one searched on.
  cursor.InternalInitKeyBuffer(key);
  const std::vector<int32_t> keys = Keys();
  const int32_t offset = cursor.TableFieldDefs->GetDef(0)->MemoryOffset;
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t k : keys) {
      nvl::SetFieldData(0, *cursor.TableFieldDefs, &k, key);
      cursor.KeySearchBuffer = key;
      cursor.KeySearchFieldCount = 1;
      // FindKey only positions the cursor; the record is read from the data set's buffer after
      // Current. The ID is then compared, so landing on a wrong row does not count as a hit.
      if (cursor.FindKey(nvl::scEqual) && t.Table->Current()) {
        int32_t id;
        // Copied bytewise because a field's offset in the record need not be aligned for an
        // int32_t.
        std::memcpy(&id, t.Table->Buffer + offset, 4);
        found += id == k;
      }
    }
  }
  // The shared cursor outlives this function, so it must let go of the key buffer before that is
  // freed.
  cursor.KeySearchBuffer = nullptr;
  nvl::MemoryManager->FreeAndNillMem(key);
  if (found != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("lookups missed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The data pointer leads to the offset of V in the record. V is the row number modulo 10, so rows
// 3, 13, 23 and so on pass, 10,000 in all.
bool EveryTenth(uint8_t* buffer, void* data) {
  int32_t v;
  std::memcpy(&v, buffer + *static_cast<int32_t*>(data), 4);
  return v == 3;
}

void BM_Memory_FilteredScan(benchmark::State& state) {
  TMemoryTable& t = Filled<TMemoryTable>();
  nvl::TNVLLocalCursor& cursor = t.Table->Cursor;
  cursor.SetIndexName("");
  int32_t offset = cursor.TableFieldDefs->GetDef(2)->MemoryOffset;
  cursor.FilterRecordCallback = &EveryTenth;
  // The cursor keeps the address of this local, which therefore has to live until the callback is
  // removed.
  cursor.FilterRecordData = &offset;
  int64_t rows = 0;
  for (auto _ : state) {
    // Repeated before each pass, so that later iterations start as the first one does.
    cursor.DisableRecordBitmap();
    for (bool ok = t.Table->First(); ok; ok = t.Table->Next()) ++rows;
  }
  // Without this, a later benchmark on the shared cursor would still be filtered, through a
  // pointer to a dead local.
  cursor.FilterRecordCallback = nullptr;
  cursor.DisableRecordBitmap();
  if (rows != static_cast<int64_t>(state.iterations()) * (kRows / 10))
    state.SkipWithError("scan missed rows");
  // Counts the rows scanned, not the tenth that passes.
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------

void Check(int rc, sqlite3* db) {
  // A step reports a row or completion with its own code, so those two are successes as well. The
  // message is the connection's latest, so the check has to follow the call directly.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct TSqliteTable {
  TSqliteTable() {
    Check(sqlite3_open(":memory:", &Db), Db);
    // An INTEGER PRIMARY KEY is SQLite's own row key, so lookups by id need no second index.
    Check(sqlite3_exec(Db, "CREATE TABLE bench(id INTEGER PRIMARY KEY, name TEXT, v INTEGER)", nullptr,
                       nullptr, nullptr),
          Db);
    Check(sqlite3_exec(Db, "CREATE INDEX by_name ON bench(name)", nullptr, nullptr, nullptr), Db);
  }
  ~TSqliteTable() { sqlite3_close(Db); }
  void Fill() {
    sqlite3_stmt* insert;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO bench VALUES(?, ?, ?)", -1, &insert, nullptr), Db);
    Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text; the binding outlasts name, which dies at the
      // end of each pass.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 10);
      Check(sqlite3_step(insert), Db);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    // An unfinalised statement would make sqlite3_close refuse to close the database.
    sqlite3_finalize(insert);
  }
  sqlite3* Db = nullptr;
};

void BM_Sqlite_Insert(benchmark::State& state) {
  double perRow = 0;
  for (auto _ : state) {
    const int64_t before = HeapInUse();
    TSqliteTable t;
    t.Fill();
    perRow = static_cast<double>(HeapInUse() - before) / kRows;
  }
  state.counters["bytes_per_row"] = perRow;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_PointLookups(benchmark::State& state) {
  TSqliteTable& t = Filled<TSqliteTable>();
  sqlite3_stmt* select;
  Check(sqlite3_prepare_v2(t.Db, "SELECT id, name, v FROM bench WHERE id = ?", -1, &select, nullptr), t.Db);
  const std::vector<int32_t> keys = Keys();
  int64_t found = 0;
  for (auto _ : state) {
    Check(sqlite3_exec(t.Db, "BEGIN", nullptr, nullptr, nullptr), t.Db);
    for (int32_t k : keys) {
      sqlite3_bind_int(select, 1, k);
      if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int(select, 0) == k;
      sqlite3_reset(select);
    }
    Check(sqlite3_exec(t.Db, "COMMIT", nullptr, nullptr, nullptr), t.Db);
  }
  sqlite3_finalize(select);
  if (found != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("lookups missed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_FilteredScan(benchmark::State& state) {
  TSqliteTable& t = Filled<TSqliteTable>();
  sqlite3_stmt* select;
  Check(sqlite3_prepare_v2(t.Db, "SELECT id, name, v FROM bench WHERE v = 3", -1, &select, nullptr), t.Db);
  int64_t rows = 0;
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) rows += sqlite3_column_int(select, 2) == 3;
    // Rewinds the finished statement, so that the next iteration scans from the first row again.
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (rows != static_cast<int64_t>(state.iterations()) * (kRows / 10))
    state.SkipWithError("scan missed rows");
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

// The insert benchmarks are registered ahead of the reads: each iteration creates and drops a
// table named BENCH, while the engine's reads leave one of that name in place.
BENCHMARK(BM_Memory_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memory_PointLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_PointLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_FilteredScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_FilteredScan)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
