// The expression engine behind data-set filters: 1,000,000 MEMORY rows (A and B
// integers) counted through the filter "A > 3 AND B < 500", against SQLite's
// SELECT COUNT(*) ... WHERE over the same rows in ":memory:". Beside it: the
// storage scan alone (a record filter that takes every record), the expression
// alone per record, both with the memory manager's allocations per record, and
// parse times of a 20-term condition and of one at the nesting limit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLMemory.h"
#include "tests/support/LocalEngine.h"

namespace {

// Both tables hold this many rows, and every per-record figure divides by it, so the engine and
// SQLite numbers stay comparable.
constexpr int32_t kRows = 1000000;
const char* const kFilter = "A > 3 AND B < 500";

int32_t AOf(int32_t i) { return i % 10; }
// The product is taken in 64 bits because 999,999 * 7919 is about 7.9 billion, past int32_t. 7919
// shares no factor with 1000, so each run of 1,000 rows takes every value from 0 to 999 once: rows
// 0, 1, 2 give 0, 919, 838.
int32_t BOf(int32_t i) { return static_cast<int32_t>((int64_t{i} * 7919) % 1000); }

// Recounts the filter in plain C++ as the reference for both filtered counts. Each 1,000 rows hold
// 600 with A > 3, half of them with B < 500, which makes 300,000 in all.
int64_t Expected() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += AOf(i) > 3 && BOf(i) < 500;
  return n;
}

struct TEngineTable {
  TEngineTable() {
    nvl::InitializeEngine();
    nvl::ExpressionFactory = &nvl::TNVLSQLExpression::Make;
    Session = nvltest::ConnectedSession("MEMORY");
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "A", nvl::aftInteger);
    nvltest::AddField(fields, "B", nvl::aftInteger);
    {
      // The creating data set goes out of scope before the table is opened again below.
      nvltest::TDataSet create(*Session, "BENCH");
      create.Create(fields, indexes, constraints);
    }
    Table = std::make_unique<nvltest::TDataSet>(*Session, "BENCH");
    Table->Open();
    nvl::TNVLLocalCursor& cursor = Table->Cursor;
    const nvl::TNVLFieldDefs& defs = *cursor.TableFieldDefs;
    // InternalPost gets no buffer argument, so the cursor is pointed at the buffer that the loop
    // fills.
    cursor.CurrentRecordBuffer = Table->Buffer;
    // One transaction spans all the inserts, so there is a single commit rather than one per row.
    Session->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      cursor.InternalInitRecord(Table->Buffer, true);
      const int32_t a = AOf(i), b = BOf(i);
      nvl::SetFieldData(0, defs, &a, Table->Buffer);
      nvl::SetFieldData(1, defs, &b, Table->Buffer);
      cursor.InternalPost(true);
      // A failed post shows up in LastResult; throwing here keeps a short table from being
      // measured.
      if (cursor.LastResult != 0)
        throw std::runtime_error("insert " + std::to_string(i) + " failed: " + cursor.LastErrorText);
    }
    Session->Commit(false);
  }
  std::unique_ptr<nvl::TNVLLocalSession> Session;
  std::unique_ptr<nvltest::TDataSet> Table;
};

// Built on the first call and shared by the engine benchmarks, which call it before their timed
// loops. It is never deleted, so nothing is torn down at exit.
TEngineTable& Engine() {
  static TEngineTable* table = new TEngineTable();
  return *table;
}

bool AcceptAll(uint8_t*, void*) { return true; }

// The storage scan alone: every record through a record filter that takes it.
void BM_Engine_ScanCount(benchmark::State& state) {
  nvl::TNVLLocalCursor& cursor = Engine().Table->Cursor;
  cursor.FilterRecordCallback = &AcceptAll;
  int64_t n = 0;
  for (auto _ : state) {
    // Done before each count so that no iteration starts from a record bitmap left by the previous
    // one.
    cursor.DisableRecordBitmap();
    n = cursor.GetRecordCount();
  }
  // The cursor is shared, so the callback must be removed or it would still be set in the next
  // benchmark.
  cursor.FilterRecordCallback = nullptr;
  cursor.DisableRecordBitmap();
  if (n != kRows) state.SkipWithError("count");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Engine_FilteredCount(benchmark::State& state) {
  nvl::TNVLLocalCursor& cursor = Engine().Table->Cursor;
  cursor.ActivateFilters(kFilter, false, false);
  const int64_t expected = Expected();
  int64_t n = 0;
  // Read after the filter is activated, and again before it is deactivated, so the difference
  // covers the counting loop alone.
  const int32_t allocsBefore = nvl::MemoryManager->AllocMemCalls();
  for (auto _ : state) {
    cursor.DisableRecordBitmap();
    n = cursor.GetRecordCount();
  }
  const int32_t allocs = nvl::MemoryManager->AllocMemCalls() - allocsBefore;
  cursor.DeactivateFilters();
  if (n != expected) state.SkipWithError("filtered count");
  state.counters["allocs_per_record"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * static_cast<int64_t>(kRows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The expression alone, over 1,024 record buffers filled beforehand.
void BM_Expression_PerRecord(benchmark::State& state) {
  nvltest::TDataSet& table = *Engine().Table;
  nvl::TNVLSQLExpression expression;
  expression.ParseForFilter(&table.Cursor, kFilter, false, false);
  const nvl::TNVLFieldDefs& defs = *table.Cursor.TableFieldDefs;
  // A power of two, so that i & (kBuffers - 1) equals i % kBuffers without a division in the timed
  // loop.
  constexpr int32_t kBuffers = 1024;
  std::vector<uint8_t*> buffers;
  int64_t expectedPerPass = 0;
  for (int32_t i = 0; i < kBuffers; ++i) {
    uint8_t* buffer = table.Cursor.AllocateRecordBuffer();
    table.Cursor.InternalInitRecord(buffer, false);
    const int32_t a = AOf(i), b = BOf(i);
    nvl::SetFieldData(0, defs, &a, buffer);
    nvl::SetFieldData(1, defs, &b, buffer);
    buffers.push_back(buffer);
  }
  // Expected() does not fit here because the rows repeat after 1,024: i = 1024 reads buffer 0 with
  // A = 0, while table row 1024 has A = 4. The 1,000,000 steps are 976 full rounds plus 576
  // buffers.
  for (int32_t i = 0; i < kRows; ++i) expectedPerPass += AOf(i & (kBuffers - 1)) > 3 && BOf(i & (kBuffers - 1)) < 500;
  int64_t passed = 0;
  const int32_t allocsBefore = nvl::MemoryManager->AllocMemCalls();
  for (auto _ : state) {
    for (int32_t i = 0; i < kRows; ++i) {
      expression.AssignCursorBuffer(buffers[static_cast<size_t>(i & (kBuffers - 1))], false);
      // Summing the results gives the check below its total and keeps each evaluation in use.
      passed += expression.GetResult();
    }
  }
  const int32_t allocs = nvl::MemoryManager->AllocMemCalls() - allocsBefore;
  for (uint8_t*& buffer : buffers) table.Cursor.FreeRecordBuffer(buffer);
  if (passed != expectedPerPass * static_cast<int64_t>(state.iterations())) state.SkipWithError("results");
  state.counters["allocs_per_record"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * static_cast<int64_t>(kRows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

struct TSqliteTable {
  TSqliteTable() {
    sqlite3_open(":memory:", &Db);
    // The open BEGIN puts all inserts in one transaction; otherwise SQLite would commit each row
    // by itself.
    sqlite3_exec(Db, "CREATE TABLE bench(a INTEGER, b INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(Db, "INSERT INTO bench VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, AOf(i));
      sqlite3_bind_int(insert, 2, BOf(i));
      sqlite3_step(insert);
      // A stepped statement must be reset before its parameters can be bound again.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* Db = nullptr;
};

void BM_Sqlite_FilteredCount(benchmark::State& state) {
  static TSqliteTable* t = new TSqliteTable();
  sqlite3_stmt* select;
  // Prepared once outside the loop, so SQL parsing is not part of the time.
  sqlite3_prepare_v2(t->Db, "SELECT COUNT(*) FROM bench WHERE a > 3 AND b < 500", -1, &select, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    if (sqlite3_step(select) == SQLITE_ROW) n = sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (n != Expected()) state.SkipWithError("count");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Lexer and expression are new in each iteration, so their construction and destruction count
// towards the time. GetNextCommand loads the text before the parser reads from the lexer.
void Parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nvl::TNVLSQLExpression expression;
    nvl::TNVLLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    expression.ParseForBooleanExpression(lexer);
    benchmark::DoNotOptimize(expression.Root());
  }
}

void BM_Parse_TwentyTerms(benchmark::State& state) {
  std::string text = "A = 0";
  // Multiples of 3 add an OR term, the others an AND term: A = 0 AND B > 1 AND B > 2 OR A < 3 and
  // so on, giving 13 ANDs and 6 ORs.
  for (int i = 1; i < 20; ++i) text += (i % 3 ? " AND B > " : " OR A < ") + std::to_string(i);
  Parse(state, text);
}

void BM_Parse_AtNestingLimit(benchmark::State& state) {
  // Derived from the parser's own constant, so the depth follows it if it changes; a MaxNesting of
  // 4 would give (((A = 1))).
  const size_t depth = nvl::TNVLSQLExpression::MaxNesting - 1;
  Parse(state, std::string(depth, '(') + "A = 1" + std::string(depth, ')'));
}

}  // namespace

BENCHMARK(BM_Engine_ScanCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_FilteredCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expression_PerRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_FilteredCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_TwentyTerms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse_AtNestingLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
