// The data set against the local cursor doing the same work underneath, on a
// table of 100,000 rows (integer key, two text columns, one float) in a disk
// file and in MEMORY: a full scan reading every field, appending every row in
// one transaction, and 10,000 moves to random saved bookmarks. Each benchmark
// also reports the engine memory blocks taken per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLMemory.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/NVLTestDataSet.h"

namespace {

// Runs three jobs, scanning, appending and jumping to bookmarks, once through the data set
// component and once directly on the cursor, for a disk file and for the MEMORY store. World()
// builds one filled table per store on first use; the scan and bookmark benchmarks only read it,
// while the append benchmarks create a fresh table in the same database on each iteration. Each
// loop takes the memory manager's call count before and after its work, and Report divides the
// accumulated difference by the records or moves handled.
constexpr int32_t kRows = 100000;
constexpr int32_t kMoves = 10000;

void CreateTable(nvl::TNVLBaseSession& session, const std::string& name) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  // The order of these calls fixes the field numbers 0 to 3 that the cursor code uses. The index
  // and constraint lists are passed on empty.
  nvltest::AddField(fields, "ID", nvl::aftInteger);
  nvltest::AddField(fields, "A", nvl::aftString, 20);
  nvltest::AddField(fields, "B", nvl::aftString, 40);
  nvltest::AddField(fields, "F", nvl::aftDouble);
  nvltest::TDataSet ds(session, name);
  ds.Create(fields, indexes, constraints);
}

std::string TextA(int32_t i) {
  return "name" + std::to_string(i);
}
// At most 23 characters plus six digits (99999 * 7 = 699993), 29 in all, which fits the 40
// declared for field B. TextA reaches 9 of its 20.
std::string TextB(int32_t i) {
  return "a somewhat longer text " + std::to_string(i * 7);
}

// Rows appended through the cursor alone, as the data set's post does it.
void CursorAppend(nvltest::TDataSet& ds, int32_t rows) {
  nvl::TNVLCursor& c = ds.Cursor;
  for (int32_t i = 0; i < rows; ++i) {
    // The order matters: point the cursor at the buffer, initialise the record, begin the insert,
    // set the fields, then post.
    c.CurrentRecordBuffer = ds.Buffer;
    c.InternalInitRecord(ds.Buffer, true);
    c.InternalInsert();
    // SetFieldData takes the address of a value, so each one is held in a local of the field's own
    // type; text is passed zero-terminated.
    const int32_t id = i;
    const std::string a = TextA(i), b = TextB(i);
    const double f = i * 0.5;
    c.SetFieldData(0, &id, ds.Buffer);
    c.SetFieldData(1, a.c_str(), ds.Buffer);
    c.SetFieldData(2, b.c_str(), ds.Buffer);
    c.SetFieldData(3, &f, ds.Buffer);
    c.InternalPost(true);
    // This loop learns of a failed post from LastResult. Unchecked, the table would lack rows that
    // the benchmarks count as written.
    if (c.LastResult != 0) throw std::runtime_error("post failed");
  }
}

// One database with the scanned table, made once per kind.
struct TWorld {
  explicit TWorld(bool disk) {
    nvl::InitializeComponents();
    if (disk) {
      // mkdtemp replaces the X's in place, so the template must be a writable array and not a
      // string literal. The result points into that array and is copied into Dir.
      char templ[] = "/tmp/nvlbench-XXXXXX";
      Dir = mkdtemp(templ);
      File = Dir + "/bench.nvl";
      Db = vcl::Create<nvl::TNVLDatabase>(nullptr);
      Db->SetDatabaseName("BENCH");
      Db->SetDatabaseFileName(File);
      Db->CreateDatabase();
      Db->Open();
      // Data sets find the database by this name, while the engine session opens it by File. For
      // MEMORY one word serves as both.
      Name = "BENCH";
    } else {
      File = Name = "MEMORY";
    }
    // A session of its own, beside the component database: the cursor benchmarks work through it,
    // the data set benchmarks through Name. The rows it commits here are read by both.
    Engine = nvltest::ConnectedSession(File);
    CreateTable(*Engine, "SCAN");
    nvltest::TDataSet ds(*Engine, "SCAN");
    ds.Open();
    Engine->StartTransaction();
    CursorAppend(ds, kRows);
    Engine->Commit(false);
  }
  std::string Dir, File, Name;
  nvl::TNVLDatabase* Db = nullptr;
  std::unique_ptr<nvl::TNVLLocalSession> Engine;
};

TWorld& World(bool disk) {
  // Indexed by the flag: 0 is MEMORY, 1 the disk file. The worlds are never deleted, so the filled
  // table serves every later benchmark, and they are built before any timing loop starts.
  static TWorld* worlds[2] = {};
  if (!worlds[disk]) worlds[disk] = new TWorld(disk);
  return *worlds[disk];
}

int64_t Allocations() {
  // A running total, so callers subtract an earlier reading from a later one.
  return nvl::MemoryManager->GetMemCalls();
}

void Report(benchmark::State& state, int64_t allocations, int64_t records) {
  // An average over all iterations: 300,000 calls for 100,000 records show as 3.
  state.counters["allocs/record"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(records));
}

// ---------------------------------------------------------------------------
// Full scan reading every field
// ---------------------------------------------------------------------------

void BM_ScanDataSet(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  auto* t = vcl::Create<nvltest::TTestTable>(nullptr);
  t->SetDatabaseName(w.Name);
  t->TableName = "SCAN";
  t->Open();
  // The fields are looked up by name once, before the loop, so the scan times reading values and
  // not name searches.
  vcl::TField* id = t->FieldByName("ID");
  vcl::TField* a = t->FieldByName("A");
  vcl::TField* b = t->FieldByName("B");
  vcl::TField* f = t->FieldByName("F");
  int64_t records = 0, allocations = 0;
  for (auto _ : state) {
    const int64_t before = Allocations();
    int64_t sum = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      // Adds the same four figures per row as BM_ScanCursor, so both scans consume the same data.
      sum += id->AsInteger() + static_cast<int64_t>(a->AsString().size() + b->AsString().size()) +
             static_cast<int64_t>(f->AsFloat());
      ++records;
    }
    allocations += Allocations() - before;
    benchmark::DoNotOptimize(sum);
  }
  Report(state, allocations, records);
  t->Free();
}

void BM_ScanCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  nvltest::TDataSet ds(*w.Engine, "SCAN");
  ds.Open();
  nvl::TNVLCursor& c = ds.Cursor;
  int64_t records = 0, allocations = 0;
  // Large enough for the longer text field, 40 characters and a terminating zero.
  char text[64];
  for (auto _ : state) {
    const int64_t before = Allocations();
    int64_t sum = 0;
    // The loop asks for the next record before it reads anything, so the cursor has to start ahead
    // of the first row.
    c.InternalFirst();
    for (;;) {
      c.CurrentRecordBuffer = ds.Buffer;
      if (c.GetRecordBuffer(nvl::grmNext) != nvl::grrOK) break;
      // Writes the row's id into the buffer at the bookmark position, so the record carries its
      // own location.
      c.CurrentRecordID.Store(ds.Buffer + c.BookmarkOffset);
      int32_t id = 0;
      double f = 0;
      c.GetFieldData(0, &id, ds.Buffer);
      c.GetFieldData(1, text, ds.Buffer);
      // Builds a std::string only to take its length, so that the cursor's side pays for a string
      // per text field as AsString does.
      sum += static_cast<int64_t>(std::string(text).size());
      c.GetFieldData(2, text, ds.Buffer);
      sum += static_cast<int64_t>(std::string(text).size());
      c.GetFieldData(3, &f, ds.Buffer);
      sum += id + static_cast<int64_t>(f);
      ++records;
    }
    allocations += Allocations() - before;
    benchmark::DoNotOptimize(sum);
  }
  Report(state, allocations, records);
}

// ---------------------------------------------------------------------------
// Appending every row in one transaction
// ---------------------------------------------------------------------------

std::string FreshTable(TWorld& w) {
  // One counter serves both stores and both append benchmarks, so names such as APP1 and APP2
  // never repeat, even when a benchmark function is run again.
  static int n = 0;
  const std::string name = "APP" + std::to_string(++n);
  CreateTable(*w.Engine, name);
  return name;
}

void BM_AppendDataSet(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  int64_t records = 0, allocations = 0;
  for (auto _ : state) {
    // Creating, naming and opening the table happens with the clock stopped, and the allocation
    // count is read only after this setup.
    state.PauseTiming();
    auto* t = vcl::Create<nvltest::TTestTable>(nullptr);
    t->SetDatabaseName(w.Name);
    t->TableName = FreshTable(w);
    t->Open();
    vcl::TField* id = t->FieldByName("ID");
    vcl::TField* a = t->FieldByName("A");
    vcl::TField* b = t->FieldByName("B");
    vcl::TField* f = t->FieldByName("F");
    state.ResumeTiming();
    const int64_t before = Allocations();
    t->Database()->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      t->Append();
      id->SetAsInteger(i);
      a->SetAsString(TextA(i));
      b->SetAsString(TextB(i));
      // The same values that CursorAppend writes, so both benchmarks store identical rows.
      f->SetAsFloat(i * 0.5);
      t->Post();
    }
    t->Database()->Commit(false);
    allocations += Allocations() - before;
    records += kRows;
    state.PauseTiming();
    t->Free();
    state.ResumeTiming();
  }
  Report(state, allocations, records);
}

void BM_AppendCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  int64_t records = 0, allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ds = std::make_unique<nvltest::TDataSet>(*w.Engine, FreshTable(w));
    ds->Open();
    state.ResumeTiming();
    const int64_t before = Allocations();
    w.Engine->StartTransaction();
    CursorAppend(*ds, kRows);
    w.Engine->Commit(false);
    allocations += Allocations() - before;
    records += kRows;
  }
  Report(state, allocations, records);
}

// ---------------------------------------------------------------------------
// Random moves to saved bookmarks
// ---------------------------------------------------------------------------

void BM_BookmarksDataSet(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  auto* t = vcl::Create<nvltest::TTestTable>(nullptr);
  t->SetDatabaseName(w.Name);
  t->TableName = "SCAN";
  t->Open();
  std::vector<vcl::TBookmark> marks;
  // Marks every 97th row, from row 0 to row 99910, which gives 1031 bookmarks.
  for (t->First(); !t->Eof(); t->MoveBy(97)) marks.push_back(t->GetBookmark());
  std::mt19937 rng(3);
  std::vector<size_t> order(kMoves);
  for (size_t& o : order) o = rng() % marks.size();
  vcl::TField* id = t->FieldByName("ID");
  int64_t moves = 0, allocations = 0;
  for (auto _ : state) {
    const int64_t before = Allocations();
    int64_t sum = 0;
    for (size_t o : order) {
      t->GotoBookmark(marks[o]);
      // Reading a field after each jump makes the moved-to record's contents part of the measured
      // work.
      sum += id->AsInteger();
    }
    moves += kMoves;
    allocations += Allocations() - before;
    benchmark::DoNotOptimize(sum);
  }
  Report(state, allocations, moves);
  t->Free();
}

void BM_BookmarksCursor(benchmark::State& state) {
  TWorld& w = World(state.range(0) != 0);
  nvltest::TDataSet ds(*w.Engine, "SCAN");
  ds.Open();
  std::vector<nvl::TNVLPageItemID> marks;
  int32_t n = 0;
  for (bool ok = ds.First(); ok; ok = ds.Next())
    if (n++ % 97 == 0) marks.push_back(ds.Cursor.CurrentRecordID);
  std::mt19937 rng(3);
  std::vector<size_t> order(kMoves);
  for (size_t& o : order) o = rng() % marks.size();
  int64_t moves = 0, allocations = 0;
  for (auto _ : state) {
    const int64_t before = Allocations();
    int64_t sum = 0;
    for (size_t o : order) {
      nvl::TNVLCursor& c = ds.Cursor;
      // Does a bookmark jump by hand: set the record id, clear the begin and end flags, point the
      // cursor at the buffer, then read the current record. A result other than grrOK means the
      // saved id no longer leads to a row.
      c.CurrentRecordID = marks[o];
      c.AtBOF = c.AtEOF = false;
      c.CurrentRecordBuffer = ds.Buffer;
      if (c.GetRecordBuffer(nvl::grmCurrent) != nvl::grrOK) throw std::runtime_error("lost bookmark");
      int32_t id = 0;
      c.GetFieldData(0, &id, ds.Buffer);
      sum += id;
    }
    moves += kMoves;
    allocations += Allocations() - before;
    benchmark::DoNotOptimize(sum);
  }
  Report(state, allocations, moves);
}

// Argument: 1 = disk file, 0 = MEMORY.
BENCHMARK(BM_ScanDataSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCursor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// Each iteration leaves another table of 100,000 rows in the shared database, so the count is
// fixed at two and not left to the library.
BENCHMARK(BM_AppendDataSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AppendCursor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BookmarksDataSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookmarksCursor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
