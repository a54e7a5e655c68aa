// The table component against the local cursor doing the same work
// underneath, on 100,000 rows (integer primary key, two text columns, one
// float) in a disk file and in MEMORY, with SQLite's time for the same work
// beside them: appending every row in one transaction, a full scan reading
// every field, 100,000 key searches on the primary key, 1,000 ranges of 100
// rows each walked, and 1,000 searches of a text column without index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLMemory.h"
#include "tests/support/LocalEngine.h"

namespace {

// Times three contenders on the same rows: the table component, a bare engine cursor and SQLite,
// each on a disk file and in memory. World() and Sqlite() build their fixture at the first
// request, fill a table SCAN in it and keep it until the process ends, so the build stays outside
// the timed loops. The scan, key, range and locate benchmarks share that SCAN and leave it
// unchanged; the append benchmarks add new tables beside it. Contenders of one kind draw their ids
// from the same seed and add what they read into a sum, which keeps the reads from being optimized
// away.
constexpr int32_t kRows = 100000;
constexpr int32_t kFinds = 100000;
constexpr int32_t kRanges = 1000;
// Range starts are drawn below kRows - kRangeRows, so the last possible range is 99899 to 99998
// and each range holds its full 100 rows.
constexpr int32_t kRangeRows = 100;
constexpr int32_t kLocates = 1000;

std::string TextA(int32_t i) {
  // The number makes each value unique, so a search for TextA(k) can match row k alone. The
  // longest, "name99999", has 9 characters and fits the 20 of column A.
  return "name" + std::to_string(i);
}
std::string TextB(int32_t i) {
  // The product peaks at 99999 * 7 = 699993, which gives a text of 29 characters: within the 40 of
  // column B and the 64-byte buffer in TCursorSide::ReadAll.
  return "a somewhat longer text " + std::to_string(i * 7);
}

// The same random choices for every contender.
std::vector<int32_t> RandomIds(int32_t count, int32_t below, uint32_t seed) {
  // A fixed seed makes the sequence repeatable, which is what lets separate benchmarks search for
  // the same ids in the same order.
  std::mt19937 rng(seed);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  // The remainder lies in 0 to below - 1, so below must be positive. Ids may repeat, and some rows
  // may never be drawn.
  for (int32_t& id : ids) id = static_cast<int32_t>(rng() % static_cast<uint32_t>(below));
  return ids;
}

// One engine database holding the filled SCAN table, reachable two ways: through table components
// by the database name in Name, and through the session in Engine, which is connected by File.
struct TWorld {
  explicit TWorld(bool disk) {
    nvl::InitializeComponents();
    if (disk) {
      // mkdtemp replaces the X characters in place, so the template has to be a writable array and
      // not a string literal.
      char templ[] = "/tmp/nvlbench-XXXXXX";
      Dir = mkdtemp(templ);
      File = Dir + "/bench.nvl";
      Db = vcl::Create<nvl::TNVLDatabase>(nullptr);
      Db->SetDatabaseName("BENCH");
      Db->SetDatabaseFileName(File);
      Db->CreateDatabase();
      Db->Open();
      Name = "BENCH";
    } else {
      // In memory there is no database component: Db stays null, and the one word serves both as
      // the database name of the tables and as the file of the session.
      File = Name = "MEMORY";
    }
    // Comes after the branch above, which sets File and, for the disk case, creates the database
    // behind it.
    Engine = nvltest::ConnectedSession(File);
    Create("SCAN");
    nvl::TNVLTable* t = Table("SCAN");
    t->Open();
    Begin(*t);
    Append(*t);
    Commit(*t);
    t->Free();
  }
  // Worlds live until the process ends. The deleted destructor turns a delete, a local or a static
  // TWorld into a compile error, which leaves new in World() as the way to make one.
  ~TWorld() = delete;

  // Returns a closed table without owner, so the caller has to Free it. Index names and
  // definitions are to be set before it is opened or created.
  nvl::TNVLTable* Table(const std::string& name) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName(Name);
    t->SetTableName(name);
    return t;
  }
  // The order of the definitions fixes the field numbers that the cursor code uses: ID is 0, A is
  // 1, B is 2 and F is 3. The index name PK is the one later passed to SetIndexName.
  void Create(const std::string& name) {
    nvl::TNVLTable* t = Table(name);
    t->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    t->FieldDefs().Add("A", vcl::ftString, 20);
    t->FieldDefs().Add("B", vcl::ftString, 40);
    t->FieldDefs().Add("F", vcl::ftFloat);
    t->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
    t->CreateTable();
    t->Free();
  }
  void Begin(nvl::TNVLTable& t) {
    // A table may report no database component, and then there is no transaction to start; Commit
    // makes the same test, so the two stay paired.
    if (t.Database()) t.Database()->StartTransaction();
  }
  void Commit(nvl::TNVLTable& t) {
    if (t.Database()) t.Database()->Commit(false);
  }
  // Needs an open table. The four fields are looked up once before the loop, so the time per row
  // holds no search by name.
  static void Append(nvl::TNVLTable& t) {
    vcl::TField* id = t.FieldByName("ID");
    vcl::TField* a = t.FieldByName("A");
    vcl::TField* b = t.FieldByName("B");
    vcl::TField* f = t.FieldByName("F");
    for (int32_t i = 0; i < kRows; ++i) {
      t.Append();
      id->SetAsInteger(i);
      a->SetAsString(TextA(i));
      b->SetAsString(TextB(i));
      // Halves are exact in binary, so each contender stores the same value and truncates it alike
      // when reading: row 5 holds 2.5 and adds 2 to the sum.
      f->SetAsFloat(i * 0.5);
      t.Post();
    }
  }

  std::string Dir, File, Name;
  nvl::TNVLDatabase* Db = nullptr;
  std::unique_ptr<nvl::TNVLLocalSession> Engine;
};

TWorld& World(bool disk) {
  // Slot 0 is memory and slot 1 is disk, indexed by the bool itself. Holding pointers means no
  // destructor runs at exit.
  static TWorld* worlds[2] = {};
  if (!worlds[disk]) worlds[disk] = new TWorld(disk);
  return *worlds[disk];
}

std::string FreshName() {
  // One counter serves both storage kinds and SQLite too, so a name never comes back within a run.
  // The append benchmarks need that, because their tables are not dropped afterwards.
  static int n = 0;
  return "APP" + std::to_string(++n);
}

// The cursor side: a local cursor on the primary index with a record buffer
// and key buffers of its own.
struct TCursorSide {
  TCursorSide(TWorld& w, const std::string& table) : Set(*w.Engine, table) {
    // Has to be set before Open, since the cursor of a memory table is opened in a different mode
    // from one on a file.
    Set.Cursor.InMemory = w.Name == "MEMORY";
    Set.Open();
    // Makes PK the active index, which the key searches and ranges rely on; BM_LocateCursor
    // changes it again.
    Set.Cursor.SetIndexName("PK");
    for (uint8_t*& k : Keys) {
      k = Set.Cursor.AllocateKeyRecordBuffer();
      Set.Cursor.InternalInitKeyBuffer(k);
    }
  }
  // BM_RangeCursor leaves its last range applied, so the range is dropped first, while the key
  // buffers still exist. Set is a member and is destroyed after this body, so the cursor is still
  // usable here.
  ~TCursorSide() {
    Set.Cursor.ResetRange();
    for (uint8_t*& k : Keys) nvl::MemoryManager->FreeAndNillMem(k);
  }
  void Key(uint8_t* key, int32_t id) {
    // The buffers are reused for many keys, so each is initialized again before the new ID goes in
    // and nothing of the previous key remains.
    Set.Cursor.InternalInitKeyBuffer(key);
    Set.Cursor.SetFieldData(0, &id, key);
  }
  // Reads every field of the current record.
  int64_t ReadAll() {
    nvl::TNVLCursor& c = Set.Cursor;
    char text[64];
    int32_t id = 0;
    double f = 0;
    c.GetFieldData(0, &id, Set.Buffer);
    c.GetFieldData(1, text, Set.Buffer);
    // The length is found by looking for the terminator, so it counts the stored characters and
    // not the declared column size. The same buffer is then reused for column B.
    int64_t sum = static_cast<int64_t>(std::string(text).size());
    c.GetFieldData(2, text, Set.Buffer);
    sum += static_cast<int64_t>(std::string(text).size());
    c.GetFieldData(3, &f, Set.Buffer);
    return sum + id + static_cast<int64_t>(f);
  }
  // Declared before Keys because the buffers are allocated from its cursor. It works on the
  // session owned by the world, which therefore has to outlive it.
  nvltest::TDataSet Set;
  // Slot 0 holds the searched key in BM_FindKeyCursor; slots 1 and 2 hold the low and high ends in
  // BM_RangeCursor.
  uint8_t* Keys[3] = {};
};

// Expects the fields in the order ID, A, B, F. Row 10 gives 10 + 6 for "name10" + 25 for the
// longer text + 5 for 5.0, which is 46, the same as the cursor and SQLite versions.
int64_t ReadAll(vcl::TField* const (&f)[4]) {
  return f[0]->AsInteger() + static_cast<int64_t>(f[1]->AsString().size() + f[2]->AsString().size()) +
         static_cast<int64_t>(f[3]->AsFloat());
}

// ---------------------------------------------------------------------------
// SQLite doing the same work on the same rows
// ---------------------------------------------------------------------------

struct TSqlite {
  explicit TSqlite(bool disk) {
    if (disk) {
      char templ[] = "/tmp/nvlbench-sqlite-XXXXXX";
      Path = std::string(mkdtemp(templ)) + "/bench.db";
    }
    Check(sqlite3_open(disk ? Path.c_str() : ":memory:", &Db));
  }
  void Check(int rc) {
    // sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW and not as SQLITE_OK, so the three
    // codes are accepted and one check serves each kind of call.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error(sqlite3_errmsg(Db));
  }
  void Exec(const char* sql) { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr)); }
  // The caller owns the statement and has to finalize it.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr));
    return s;
  }
  void Fill(const std::string& table) {
    Exec(("CREATE TABLE " + table + "(ID INTEGER PRIMARY KEY, A TEXT, B TEXT, F REAL)").c_str());
    // Without an explicit transaction SQLite would commit after each INSERT, which would measure
    // 100,000 commits instead of one.
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO " + table + " VALUES(?, ?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string a = TextA(i), b = TextB(i);
      sqlite3_bind_int(insert, 1, i);
      // Parameters count from 1, while result columns count from 0. SQLITE_TRANSIENT makes SQLite
      // take its own copy, as a and b die at the end of each pass.
      sqlite3_bind_text(insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, i * 0.5);
      Check(sqlite3_step(insert));
      // A stepped statement must be reset before it can be bound again. Old bindings survive the
      // reset, but the four calls above overwrite them.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  static int64_t ReadRow(sqlite3_stmt* s) {
    // Relies on a SELECT that lists ID, A, B, F in this order. The byte counts equal the character
    // counts because the texts are plain ASCII.
    return sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1) + sqlite3_column_bytes(s, 2) +
           static_cast<int64_t>(sqlite3_column_double(s, 3));
  }
  std::string Path;
  sqlite3* Db = nullptr;
};

TSqlite& Sqlite(bool disk) {
  // Follows the same scheme as World(): one connection per storage kind, created and filled with
  // SCAN at the first request and then kept.
  static TSqlite* dbs[2] = {};
  if (!dbs[disk]) {
    dbs[disk] = new TSqlite(disk);
    dbs[disk]->Fill("SCAN");
  }
  return *dbs[disk];
}

// ---------------------------------------------------------------------------
// Appending every row in one transaction
// ---------------------------------------------------------------------------

void BM_AppendTable(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  for (auto _ : state) {
    // Creating and opening the table is left out of the time. The clock runs from the start of the
    // transaction through the commit and stops again before the table is freed.
    state.PauseTiming();
    const std::string name = FreshName();
    w.Create(name);
    nvl::TNVLTable* t = w.Table(name);
    t->Open();
    state.ResumeTiming();
    w.Begin(*t);
    TWorld::Append(*t);
    w.Commit(*t);
    state.PauseTiming();
    t->Free();
    state.ResumeTiming();
  }
}

// Does by hand what a table's Append and Post stand for: initialize the record buffer, enter
// insert state, write the fields, post. The steps depend on this order, since initializing after
// the field writes would lose them.
void BM_AppendCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = FreshName();
    w.Create(name);
    TCursorSide side(w, name);
    nvl::TNVLCursor& c = side.Set.Cursor;
    state.ResumeTiming();
    // The transaction is started on the session the cursor belongs to, not on the database
    // component.
    w.Engine->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      c.CurrentRecordBuffer = side.Set.Buffer;
      c.InternalInitRecord(side.Set.Buffer, true);
      c.InternalInsert();
      const std::string a = TextA(i), b = TextB(i);
      const double f = i * 0.5;
      // Values go in by address: the integer and the double as raw variables, the texts as
      // terminated strings. They need to live only until the post of the same pass.
      c.SetFieldData(0, &i, side.Set.Buffer);
      c.SetFieldData(1, a.c_str(), side.Set.Buffer);
      c.SetFieldData(2, b.c_str(), side.Set.Buffer);
      c.SetFieldData(3, &f, side.Set.Buffer);
      c.InternalPost(true);
      // InternalPost is followed by a look at LastResult, where a failure shows as a nonzero code.
      if (c.LastResult != 0) throw std::runtime_error("post failed");
    }
    w.Engine->Commit(false);
  }
}

void BM_AppendSqlite(benchmark::State& state) {
  TSqlite& s = Sqlite(state.range(0) != 0);
  // Fill is timed as a whole, so creating the table and preparing the statement are counted along
  // with the inserts.
  for (auto _ : state) s.Fill(FreshName());
}

// ---------------------------------------------------------------------------
// Full scan reading every field
// ---------------------------------------------------------------------------

void BM_ScanTable(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  nvl::TNVLTable* t = w.Table("SCAN");
  t->Open();
  // Field objects belong to the table and follow its current record, so they are fetched once and
  // must not be used after t->Free().
  vcl::TField* const f[4] = {t->FieldByName("ID"), t->FieldByName("A"), t->FieldByName("B"),
                             t->FieldByName("F")};
  for (auto _ : state) {
    int64_t sum = 0;
    // The previous iteration ended at Eof, so First is needed to start each scan over.
    for (t->First(); !t->Eof(); t->Next()) sum += ReadAll(f);
    benchmark::DoNotOptimize(sum);
  }
  t->Free();
}

void BM_ScanCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  TCursorSide side(w, "SCAN");
  nvl::TNVLCursor& c = side.Set.Cursor;
  for (auto _ : state) {
    int64_t sum = 0;
    // Only rewinds the cursor. The first row is fetched by grmNext in the loop, just like the
    // later ones.
    c.InternalFirst();
    for (;;) {
      // Each fetch is told where to put the record. After a successful one, the bookmark found at
      // BookmarkOffset in that buffer is stored as the current record id, before the next fetch
      // moves on.
      c.CurrentRecordBuffer = side.Set.Buffer;
      if (c.GetRecordBuffer(nvl::grmNext) != nvl::grrOK) break;
      c.CurrentRecordID.Store(side.Set.Buffer + c.BookmarkOffset);
      sum += side.ReadAll();
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ScanSqlite(benchmark::State& state) {
  TSqlite& s = Sqlite(state.range(0) != 0);
  sqlite3_stmt* scan = s.Prepare("SELECT ID, A, B, F FROM SCAN");
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) sum += TSqlite::ReadRow(scan);
    // Puts the statement back to its start, so that the next iteration scans from the first row
    // again.
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
}

// ---------------------------------------------------------------------------
// Key search on the primary key
// ---------------------------------------------------------------------------

void BM_FindKeyTable(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  // Ids run from 0 to 99999 and SCAN holds exactly these keys, so each search has to succeed and a
  // miss is treated as an error.
  const std::vector<int32_t> ids = RandomIds(kFinds, kRows, 11);
  nvl::TNVLTable* t = w.Table("SCAN");
  t->SetIndexName("PK");
  t->Open();
  vcl::TField* id = t->FieldByName("ID");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      if (!t->FindKey({vcl::Variant(k)})) throw std::runtime_error("key not found");
      sum += id->AsInteger();
    }
    benchmark::DoNotOptimize(sum);
  }
  t->Free();
}

void BM_FindKeyCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomIds(kFinds, kRows, 11);
  TCursorSide side(w, "SCAN");
  nvl::TNVLCursor& c = side.Set.Cursor;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      side.Key(side.Keys[0], k);
      // The search is described by cursor state rather than by arguments: the key buffer, and 1 as
      // the number of key fields that count. Both are set before FindKey.
      c.KeySearchBuffer = side.Keys[0];
      c.KeySearchFieldCount = 1;
      // A hit alone is not enough: Current() has to succeed as well before ID is read from
      // Set.Buffer.
      if (!c.FindKey(nvl::scEqual) || !side.Set.Current()) throw std::runtime_error("key not found");
      int32_t id = 0;
      c.GetFieldData(0, &id, side.Set.Buffer);
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FindKeySqlite(benchmark::State& state) {
  TSqlite& s = Sqlite(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomIds(kFinds, kRows, 11);
  // An INTEGER PRIMARY KEY is SQLite's own row id, so this goes straight down the table's tree
  // without a second index.
  sqlite3_stmt* find = s.Prepare("SELECT ID FROM SCAN WHERE ID = ?");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      sqlite3_bind_int(find, 1, k);
      if (sqlite3_step(find) != SQLITE_ROW) throw std::runtime_error("key not found");
      sum += sqlite3_column_int(find, 0);
      sqlite3_reset(find);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(find);
}

// ---------------------------------------------------------------------------
// Ranges of 100 rows, each walked
// ---------------------------------------------------------------------------

void BM_RangeTable(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  const std::vector<int32_t> starts = RandomIds(kRanges, kRows - kRangeRows, 13);
  nvl::TNVLTable* t = w.Table("SCAN");
  t->SetIndexName("PK");
  t->Open();
  vcl::TField* const f[4] = {t->FieldByName("ID"), t->FieldByName("A"), t->FieldByName("B"),
                             t->FieldByName("F")};
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t s : starts) {
      // Both ends belong to the range: a start of 500 gives 500 to 599, which is 100 rows.
      t->SetRange({vcl::Variant(s)}, {vcl::Variant(s + kRangeRows - 1)});
      // There is no First here; the walk relies on SetRange having placed the table on the first
      // row of the range.
      for (; !t->Eof(); t->Next()) sum += ReadAll(f);
    }
    benchmark::DoNotOptimize(sum);
  }
  t->Free();
}

void BM_RangeCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  const std::vector<int32_t> starts = RandomIds(kRanges, kRows - kRangeRows, 13);
  TCursorSide side(w, "SCAN");
  nvl::TNVLCursor& c = side.Set.Cursor;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t s : starts) {
      side.Key(side.Keys[1], s);
      side.Key(side.Keys[2], s + kRangeRows - 1);
      // Each new range replaces the previous one without a reset in between. InternalFirst must
      // come after it, so that the walk starts at the low end of the new range.
      c.ApplyRange(side.Keys[1], side.Keys[2], 1, 1, false, false);
      c.InternalFirst();
      for (;;) {
        c.CurrentRecordBuffer = side.Set.Buffer;
        if (c.GetRecordBuffer(nvl::grmNext) != nvl::grrOK) break;
        c.CurrentRecordID.Store(side.Set.Buffer + c.BookmarkOffset);
        sum += side.ReadAll();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_RangeSqlite(benchmark::State& state) {
  TSqlite& db = Sqlite(state.range(0) != 0);
  const std::vector<int32_t> starts = RandomIds(kRanges, kRows - kRangeRows, 13);
  // BETWEEN includes both bounds, so the same 100 rows come back as from the engine's ranges.
  sqlite3_stmt* range = db.Prepare("SELECT ID, A, B, F FROM SCAN WHERE ID BETWEEN ? AND ?");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t s : starts) {
      sqlite3_bind_int(range, 1, s);
      sqlite3_bind_int(range, 2, s + kRangeRows - 1);
      while (sqlite3_step(range) == SQLITE_ROW) sum += TSqlite::ReadRow(range);
      sqlite3_reset(range);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(range);
}

// ---------------------------------------------------------------------------
// Search of a text column without index
// ---------------------------------------------------------------------------

void BM_LocateTable(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomIds(kLocates, kRows, 17);
  nvl::TNVLTable* t = w.Table("SCAN");
  t->Open();
  vcl::TField* id = t->FieldByName("ID");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      // Column A is in no index, so the row has to be found by comparing values. The 0 passes no
      // locate options.
      if (!t->Locate("A", vcl::Variant(TextA(k)), 0)) throw std::runtime_error("not located");
      sum += id->AsInteger();
    }
    benchmark::DoNotOptimize(sum);
  }
  t->Free();
}

void BM_LocateCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomIds(kLocates, kRows, 17);
  TCursorSide side(w, "SCAN");
  // The constructor of TCursorSide selected PK; the index setting is changed once here, before the
  // timed loop.
  side.Set.Cursor.SetIndexName("");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      side.Set.Cursor.CurrentRecordBuffer = side.Set.Buffer;
      if (!side.Set.Cursor.Locate("A", vcl::Variant(TextA(k)), false, false) || !side.Set.Current())
        throw std::runtime_error("not located");
      int32_t id = 0;
      side.Set.Cursor.GetFieldData(0, &id, side.Set.Buffer);
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_LocateSqlite(benchmark::State& state) {
  TSqlite& s = Sqlite(state.range(0) != 0);
  const std::vector<int32_t> ids = RandomIds(kLocates, kRows, 17);
  // LIMIT 1 ends the scan at the first hit. Rows are read in ID order, so finding "name500" takes
  // 501 rows, and a random id about half the table.
  sqlite3_stmt* find = s.Prepare("SELECT ID FROM SCAN WHERE A = ? LIMIT 1");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : ids) {
      const std::string a = TextA(k);
      sqlite3_bind_text(find, 1, a.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(find) != SQLITE_ROW) throw std::runtime_error("not located");
      sum += sqlite3_column_int(find, 0);
      sqlite3_reset(find);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(find);
}

// Argument: 1 = disk file, 0 = MEMORY (SQLite: a file, or ":memory:").
#define NVL_CASE(name, iterations) \
  BENCHMARK(name)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(iterations)
// Iteration counts are fixed instead of being calibrated by the library. For the append cases this
// also bounds how many 100,000-row tables pile up in the shared databases.
NVL_CASE(BM_AppendTable, 2);
NVL_CASE(BM_AppendCursor, 2);
NVL_CASE(BM_AppendSqlite, 2);
NVL_CASE(BM_ScanTable, 8);
NVL_CASE(BM_ScanCursor, 8);
NVL_CASE(BM_ScanSqlite, 8);
NVL_CASE(BM_FindKeyTable, 3);
NVL_CASE(BM_FindKeyCursor, 3);
NVL_CASE(BM_FindKeySqlite, 3);
NVL_CASE(BM_RangeTable, 8);
NVL_CASE(BM_RangeCursor, 8);
NVL_CASE(BM_RangeSqlite, 8);
// One iteration is already 1,000 searches through unindexed rows, by far the longest walk per
// search here.
NVL_CASE(BM_LocateTable, 1);
NVL_CASE(BM_LocateCursor, 1);
NVL_CASE(BM_LocateSqlite, 1);

}  // namespace

BENCHMARK_MAIN();
