// A disk table through the local cursor against SQLite on a file, in the same
// run, with prepared work on both sides and equal durability in pairs:
//   - the engine's commit without flush against SQLite in WAL mode with
//     synchronous=OFF (argument 0): both survive a killed process, neither a
//     power loss;
//   - the engine's commit with flush against SQLite with synchronous=FULL, both
//     in WAL mode (argument 1) and in rollback-journal mode (argument 2).
// The table has an integer key, two text columns and a float, with one index
// (the key).
//   Insert:   100,000 rows in one transaction
//   Lookups:  100,000 point lookups by key, warm; SQLite's inside one read
//             transaction, so that it does not take its locks and look for a
//             hot journal on every SELECT, as the engine's session keeps its
//             state between lookups
//   Scan:     a full scan with a filter and a count
//   Commits:  1,000 inserts each in its own transaction (with the pair's
//             durability)
//   Update:   100,000 updates of one column by key in one transaction, then
//             deleting every second row
// Counters: file reads and writes per row, the file's size in bytes (SQLite's
// with its WAL file). Every file a benchmark makes is removed when it ends.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/LocalEngine.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kCommits = 1000;

// 7919 has no common factor with 100,000, so the remainders are all different for the keys 0 to
// 99,999: key 13 gives 102,947 and so "alpha2947". The largest product, about 792 million, fits in
// int32_t, and the longest text has 10 characters, within the 12 of column A.
std::string TextA(int32_t i) { return "alpha" + std::to_string((i * 7919) % kRows); }
// Only 977 different texts occur, of at most 8 characters, which fits the 10 of column B.
std::string TextB(int32_t i) { return "beta-" + std::to_string(i % 977); }

// Returns each key once in shuffled order. The fixed seed gives the engine and SQLite the same
// sequence within a run, so neither gets an easier access pattern.
std::vector<int32_t> Keys() {
  std::vector<int32_t> keys(kRows);
  for (int32_t i = 0; i < kRows; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

// Only makes a name and creates no file. The process id separates concurrent runs and the counter
// separates the tables of one run.
std::string TempName(const char* tag) {
  static int counter = 0;
  return std::string(P_tmpdir) + "/nvl-bench-" + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

// A file that does not exist counts as 0 bytes, which lets TSqliteTable::Bytes add the WAL file
// even in rollback-journal mode.
int64_t FileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
}

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

struct TEngineTable {
  // Creates the database file, defines the table through a temporary data set, and then opens the
  // data set that the benchmarks keep using. The engine has to be initialized and the disk engine
  // registered before the session is used.
  TEngineTable() {
    nvl::InitializeEngine();
    nvl::RegisterDiskEngine();
    ::unlink(File.c_str());
    Session = std::make_unique<nvl::TNVLLocalSession>();
    Session->DatabaseName = "bench";
    Session->DatabaseFileName = File;
    Session->CreateDatabase();
    Session->SetConnected(true);
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "A", nvl::aftString, 12);
    nvltest::AddField(fields, "B", nvl::aftString, 10);
    nvltest::AddField(fields, "F", nvl::aftDouble);
    nvltest::AddIndex(indexes, "PK", "ID")->Primary = true;
    nvl::AddConstraintForIndex(*indexes.GetIndexDef(0), constraints);
    nvltest::TDataSet create(*Session, "BENCH");
    create.Create(fields, indexes, constraints);
    Table = std::make_unique<nvltest::TDataSet>(*Session, "BENCH");
    Table->Open();
    // Find searches for the key through this index, so code that selects another one must put PK
    // back.
    Table->Cursor.SetIndexName("PK");
    auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(Session->DatabaseData);
    // Attached last, so the reads and writes of creating the database and table are not in Counts.
    // Here the object serves only to count file calls.
    db->DiskPageManager()->DatabaseFile().SetFaults(&Counts);
  }
  // Tears down in dependency order: the data set that uses the session, then the connection, then
  // the session itself. The file is removed after that, so its size must be read before the table
  // is destroyed.
  ~TEngineTable() {
    Table.reset();
    Session->SetConnected(false);
    Session.reset();
    ::unlink(File.c_str());
  }

  // Inserts row i directly through the cursor, with ID = i and F = i / 2. It opens no transaction
  // of its own; Fill and BM_Engine_Commits put theirs around it. The field numbers 0 to 3 follow
  // the order of the AddField calls in the constructor.
  void Post(int32_t i) {
    nvl::TNVLLocalCursor& cursor = Table->Cursor;
    const nvl::TNVLFieldDefs& fields = *cursor.TableFieldDefs;
    cursor.CurrentRecordBuffer = Table->Buffer;
    cursor.InternalInitRecord(Table->Buffer, true);
    const std::string a = TextA(i), b = TextB(i);
    const double f = i * 0.5;
    nvl::SetFieldData(0, fields, &i, Table->Buffer);
    nvl::SetFieldData(1, fields, a.c_str(), Table->Buffer);
    nvl::SetFieldData(2, fields, b.c_str(), Table->Buffer);
    nvl::SetFieldData(3, fields, &f, Table->Buffer);
    cursor.InternalPost(true);
    // The cursor reports a failed insert in LastResult, which is turned into an exception here so
    // that a benchmark cannot go on with rows missing.
    if (cursor.LastResult != 0) throw std::runtime_error("insert failed: " + cursor.LastErrorText);
  }
  void Fill() {
    Session->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) Post(i);
    // Commits without a flush whatever the benchmark argument is; BM_Engine_Insert adds the flush
    // itself when it is asked for.
    Session->Commit(false);
  }
  // Positions the cursor on the record with key k.
  bool Find(int32_t k) {
    nvl::TNVLLocalCursor& cursor = Table->Cursor;
    // The key buffer is allocated on the first search and reused afterwards, so repeated lookups
    // do not pay for an allocation. Only field 0 changes between searches, and KeySearchFieldCount
    // limits the comparison to it.
    if (!Key) {
      Key = cursor.AllocateKeyRecordBuffer();
      cursor.InternalInitKeyBuffer(Key);
    }
    nvl::SetFieldData(0, *cursor.TableFieldDefs, &k, Key);
    cursor.KeySearchBuffer = Key;
    cursor.KeySearchFieldCount = 1;
    // True only if the key was found and the record could also be made current. The callers then
    // read or edit it in Table->Buffer.
    const bool found = cursor.FindKey(nvl::scEqual) && Table->Current();
    cursor.KeySearchBuffer = nullptr;
    return found;
  }

  // Initialized before the constructor body runs, which already uses the name to remove a leftover
  // file.
  std::string File = TempName("engine");
  nvl::TNVLFileFaults Counts;
  std::unique_ptr<nvl::TNVLLocalSession> Session;
  std::unique_ptr<nvltest::TDataSet> Table;
  uint8_t* Key = nullptr;
};

// Subtracts the call counts taken before the measured work and divides by the number of
// operations: 250 further writes over 1,000 commits show as 0.25. Assigning a counter replaces its
// earlier value, so where this is called in each iteration the last one is reported. It needs the
// table alive, since the destructor deletes the file.
void IoCounters(benchmark::State& state, TEngineTable& t, int64_t operations, int32_t reads0, int32_t writes0) {
  state.counters["reads_per_op"] =
      static_cast<double>(t.Counts.CallsOf(nvl::TNVLFileOperation::Read) - reads0) / static_cast<double>(operations);
  state.counters["writes_per_op"] =
      static_cast<double>(t.Counts.CallsOf(nvl::TNVLFileOperation::Write) - writes0) / static_cast<double>(operations);
  state.counters["file_bytes"] = static_cast<double>(FileSize(t.File));
}

void BM_Engine_Insert(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration needs an empty table, so building and destroying it happen with the clock
    // stopped.
    state.PauseTiming();
    auto t = std::make_unique<TEngineTable>();
    const int32_t r0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Read), w0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Write);
    state.ResumeTiming();
    t->Fill();
    // With argument 1 the flush belongs to the measured time; it follows the commit inside Fill,
    // which does not flush.
    if (state.range(0)) t->Session->FlushBuffers();
    state.PauseTiming();
    IoCounters(state, *t, kRows, r0, w0);
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The filled tables the read benchmarks share; dropped (and their files
// removed) when the run ends.
std::unique_ptr<TEngineTable> gFilledEngine;

// The first benchmark to ask pays for the filling, before its timed loop starts. Later ones get
// the same table and cursor, so they must leave the cursor as they found it.
TEngineTable& FilledEngineTable() {
  if (!gFilledEngine) {
    gFilledEngine = std::make_unique<TEngineTable>();
    gFilledEngine->Fill();
  }
  return *gFilledEngine;
}

void BM_Engine_Lookups(benchmark::State& state) {
  TEngineTable& t = FilledEngineTable();
  const std::vector<int32_t> keys = Keys();
  // The position of ID inside the record buffer, looked up once so that the loop can read the
  // value straight from memory.
  const int32_t offset = t.Table->Cursor.TableFieldDefs->GetDef(0)->MemoryOffset;
  int64_t found = 0;
  const int32_t r0 = t.Counts.CallsOf(nvl::TNVLFileOperation::Read), w0 = t.Counts.CallsOf(nvl::TNVLFileOperation::Write);
  for (auto _ : state)
    for (int32_t k : keys)
      if (t.Find(k)) {
        int32_t id;
        std::memcpy(&id, t.Table->Buffer + offset, 4);
        // Counts a lookup only if the record loaded carries the key asked for, so a search that
        // lands on a wrong record fails the check after the loop.
        found += id == k;
      }
  IoCounters(state, t, state.iterations() * kRows, r0, w0);
  if (found != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("lookups missed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The data pointer leads to the offset of column F in the record. As F = ID / 2, key 9,999 with
// 4,999.5 passes and key 10,000 with 5,000.0 does not, which leaves 10,000 rows per scan.
bool FloatFilter(uint8_t* buffer, void* data) {
  double f;
  std::memcpy(&f, buffer + *static_cast<int32_t*>(data), 8);
  return f < 5000.0;
}

void BM_Engine_FilteredCount(benchmark::State& state) {
  TEngineTable& t = FilledEngineTable();
  nvl::TNVLLocalCursor& cursor = t.Table->Cursor;
  cursor.SetIndexName("");
  int32_t offset = cursor.TableFieldDefs->GetDef(3)->MemoryOffset;
  int64_t rows = 0;
  for (auto _ : state) {
    cursor.FilterRecordCallback = &FloatFilter;
    cursor.FilterRecordData = &offset;
    cursor.DisableRecordBitmap();
    for (bool ok = t.Table->First(); ok; ok = t.Table->Next()) ++rows;
    // The filter data points to a local variable, so the callback must not stay on the shared
    // cursor after this function returns.
    cursor.FilterRecordCallback = nullptr;
    cursor.DisableRecordBitmap();
  }
  // Restores the index that Find depends on, because BM_Engine_Lookups uses the same cursor.
  cursor.SetIndexName("PK");
  if (rows != static_cast<int64_t>(state.iterations()) * 10000) state.SkipWithError("scan missed rows");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Inserts the keys 0 to 999 into a fresh table, each in its own transaction. The argument goes
// straight to Commit as its flush flag, so with 1 the flush is paid 1,000 times.
void BM_Engine_Commits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TEngineTable>();
    const int32_t r0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Read), w0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Write);
    state.ResumeTiming();
    for (int32_t i = 0; i < kCommits; ++i) {
      t->Session->StartTransaction();
      t->Post(i);
      t->Session->Commit(state.range(0) != 0);
    }
    state.PauseTiming();
    IoCounters(state, *t, kCommits, r0, w0);
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}

// Updates all rows in shuffled order, then deletes the 50,000 even keys in ascending order, all in
// one transaction. That makes 150,000 operations, the divisor for the counters and the item rate.
void BM_Engine_UpdateThenDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TEngineTable>();
    t->Fill();
    // Taken after Fill, so the calls that loaded the table do not count as update or delete work.
    const int32_t r0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Read), w0 = t->Counts.CallsOf(nvl::TNVLFileOperation::Write);
    const std::vector<int32_t> keys = Keys();
    const nvl::TNVLFieldDefs& fields = *t->Table->Cursor.TableFieldDefs;
    state.ResumeTiming();
    t->Session->StartTransaction();
    for (int32_t k : keys) {
      if (!t->Find(k)) throw std::runtime_error("update missed");
      // Find has to come first, since it positions the cursor on the record to edit. The new value
      // goes into the buffer between Edit and Post.
      t->Table->Edit();
      const double f = k * 2.0;
      nvl::SetFieldData(3, fields, &f, t->Table->Buffer);
      if (t->Table->Post() != 0) throw std::runtime_error("update failed");
    }
    for (int32_t k = 0; k < kRows; k += 2) {
      if (!t->Find(k) || t->Table->Delete() != 0) throw std::runtime_error("delete failed");
    }
    t->Session->Commit(state.range(0) != 0);
    state.PauseTiming();
    IoCounters(state, *t, kRows + kRows / 2, r0, w0);
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kRows + kRows / 2));
}

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The durability of one SQLite side; the benchmark argument.
enum TSqliteMode { smWalNoSync = 0, smWalFull = 1, smJournalFull = 2 };

struct TSqliteTable {
  // Sets the journal mode and the synchronous level before the table is created, so all later work
  // runs under the chosen durability. The insert is prepared last because SQLite resolves the
  // table name when it compiles the statement.
  explicit TSqliteTable(int64_t mode) {
    Remove();
    Check(sqlite3_open(File.c_str(), &Db), Db);
    Exec(mode == smJournalFull ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
    Exec(mode == smWalNoSync ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
    // An INTEGER PRIMARY KEY is SQLite's rowid itself, so the table is stored by key and needs no
    // separate index.
    Exec("CREATE TABLE bench(id INTEGER PRIMARY KEY, a TEXT, b TEXT, f REAL)");
    Check(sqlite3_prepare_v2(Db, "INSERT INTO bench VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), Db);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements. Insert is
  // finalized here; a benchmark that prepares its own statements must finalize them before it
  // destroys the table.
  ~TSqliteTable() {
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
    Remove();
  }
  // Also removes the journal, WAL and shared-memory files that SQLite puts beside the database.
  // Names that do not exist are simply passed over.
  void Remove() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((File + suffix).c_str());
  }
  // In WAL mode committed pages may still be in the WAL file and not yet in the main file, so the
  // main file alone would show too little.
  int64_t Bytes() const { return FileSize(File) + FileSize(File + "-wal"); }
  void Exec(const char* sql) {
    // A pragma answers with a row; run every statement to its end.
    Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr), Db);
  }
  // Writes the same values as the engine's Post for the same i. The transaction is again left to
  // the caller.
  void Post(int32_t i) {
    const std::string a = TextA(i), b = TextB(i);
    sqlite3_bind_int(Insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the strings end with this call while the
    // bindings stay on the statement.
    sqlite3_bind_text(Insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(Insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(Insert, 4, i * 0.5);
    Check(sqlite3_step(Insert), Db);
    sqlite3_reset(Insert);
  }
  void Fill() {
    Exec("BEGIN");
    for (int32_t i = 0; i < kRows; ++i) Post(i);
    Exec("COMMIT");
  }
  std::string File = TempName("sqlite");
  sqlite3* Db = nullptr;
  sqlite3_stmt* Insert = nullptr;
};

void BM_Sqlite_Insert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TSqliteTable>(state.range(0));
    state.ResumeTiming();
    t->Fill();
    state.PauseTiming();
    // Read before the table is destroyed, because the destructor removes the files and the size
    // would then be 0.
    state.counters["file_bytes"] = static_cast<double>(t->Bytes());
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

std::unique_ptr<TSqliteTable> gFilledSqlite;

// The read benchmarks take no argument and share one table, filled on first use in the mode that
// is cheapest to load.
TSqliteTable& FilledSqliteTable() {
  if (!gFilledSqlite) {
    gFilledSqlite = std::make_unique<TSqliteTable>(smWalNoSync);
    gFilledSqlite->Fill();
  }
  return *gFilledSqlite;
}

void BM_Sqlite_Lookups(benchmark::State& state) {
  TSqliteTable& t = FilledSqliteTable();
  sqlite3_stmt* select;
  Check(sqlite3_prepare_v2(t.Db, "SELECT id, a, b, f FROM bench WHERE id = ?", -1, &select, nullptr), t.Db);
  const std::vector<int32_t> keys = Keys();
  int64_t found = 0;
  for (auto _ : state) {
    t.Exec("BEGIN");
    for (int32_t k : keys) {
      sqlite3_bind_int(select, 1, k);
      if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int(select, 0) == k;
      // Ends this lookup so that the next key can be bound; the surrounding transaction stays
      // open.
      sqlite3_reset(select);
    }
    t.Exec("COMMIT");
  }
  sqlite3_finalize(select);
  if (found != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("lookups missed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_FilteredCount(benchmark::State& state) {
  TSqliteTable& t = FilledSqliteTable();
  sqlite3_stmt* select;
  Check(sqlite3_prepare_v2(t.Db, "SELECT count(*) FROM bench WHERE f < 5000.0", -1, &select, nullptr), t.Db);
  int64_t rows = 0;
  for (auto _ : state) {
    // count(*) answers with exactly one row, so a single step runs the whole scan and the number
    // is read from its column.
    if (sqlite3_step(select) == SQLITE_ROW) rows += sqlite3_column_int(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (rows != static_cast<int64_t>(state.iterations()) * 10000) state.SkipWithError("scan missed rows");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_Commits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TSqliteTable>(state.range(0));
    state.ResumeTiming();
    for (int32_t i = 0; i < kCommits; ++i) {
      t->Exec("BEGIN");
      t->Post(i);
      t->Exec("COMMIT");
    }
    state.PauseTiming();
    state.counters["file_bytes"] = static_cast<double>(t->Bytes());
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}

// The counterpart of BM_Engine_UpdateThenDelete, with the same shuffled keys, the same new values
// and the same even keys deleted. Both statements are prepared before the clock starts.
void BM_Sqlite_UpdateThenDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TSqliteTable>(state.range(0));
    t->Fill();
    sqlite3_stmt *update, *remove;
    Check(sqlite3_prepare_v2(t->Db, "UPDATE bench SET f = ? WHERE id = ?", -1, &update, nullptr), t->Db);
    Check(sqlite3_prepare_v2(t->Db, "DELETE FROM bench WHERE id = ?", -1, &remove, nullptr), t->Db);
    const std::vector<int32_t> keys = Keys();
    state.ResumeTiming();
    t->Exec("BEGIN");
    for (int32_t k : keys) {
      // Parameters are numbered by their place in the text, so the new value is 1 and the key is
      // 2.
      sqlite3_bind_double(update, 1, k * 2.0);
      sqlite3_bind_int(update, 2, k);
      Check(sqlite3_step(update), t->Db);
      sqlite3_reset(update);
    }
    for (int32_t k = 0; k < kRows; k += 2) {
      sqlite3_bind_int(remove, 1, k);
      Check(sqlite3_step(remove), t->Db);
      sqlite3_reset(remove);
    }
    t->Exec("COMMIT");
    state.PauseTiming();
    // Both must go before t.reset(), or the connection could not be closed.
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kRows + kRows / 2));
}

}  // namespace

// Engine argument 0: commit without flush; 1: with flush. SQLite argument: a
// TSqliteMode (0 pairs with the engine's 0, 1 and 2 with the engine's 1).
BENCHMARK(BM_Engine_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
// The iteration count is fixed because each iteration builds a new table outside the measured
// time, and the library would otherwise repeat that until enough measured time had passed.
BENCHMARK(BM_Sqlite_Insert)->Arg(smWalNoSync)->Arg(smWalFull)->Arg(smJournalFull)->Unit(benchmark::kMillisecond)->Iterations(2);
// Here the library chooses the number of iterations, which is why the checks in the read
// benchmarks multiply the expected rows by state.iterations().
BENCHMARK(BM_Engine_Lookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Lookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_FilteredCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_FilteredCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Commits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Commits)->Arg(smWalNoSync)->Arg(smWalFull)->Arg(smJournalFull)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Engine_UpdateThenDelete)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_UpdateThenDelete)->Arg(smWalNoSync)->Unit(benchmark::kMillisecond)->Iterations(1);

// Written out instead of BENCHMARK_MAIN so that the shared tables can be destroyed before main
// returns. Left to static destruction, they would go in no guaranteed order relative to static
// objects of other source files.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Does nothing if the command line selected no benchmark that fills this table.
  gFilledEngine.reset();
  gFilledSqlite.reset();
  return 0;
}
