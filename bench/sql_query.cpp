// The round trip of a point query (parse, plan, open, first row) through a
// prepared query component re-opened with a new parameter value each time,
// against SQLite's prepared statement bound and stepped the same way, over
// 10,000 rows with an integer primary key in MEMORY and in ":memory:". Each
// iteration looks up one key of a fixed random sequence and reads its text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"

namespace {

constexpr int32_t kRows = 10000;
const char* const kPointQuery = "SELECT ID, NAME FROM POINTS WHERE ID = :id";

std::string NameOf(int32_t i) {
  return "name" + std::to_string(i * 7);
}

std::vector<int32_t> Keys() {
  std::mt19937 rng(11);
  std::vector<int32_t> keys(4096);
  for (int32_t& k : keys) k = static_cast<int32_t>(rng() % kRows);
  return keys;
}

// The MEMORY table, made once for the program.
void MakeTable() {
  static bool made = false;
  if (made) return;
  made = true;
  nvl::InitializeComponents();
  auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
  t->SetDatabaseName("MEMORY");
  t->SetTableName("POINTS");
  t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, true);
  t->AdvFieldDefs().Add("NAME", nvl::aftString, 20, false);
  t->AdvIndexDefs().Add("PK", "ID", vcl::ixPrimary);
  t->CreateTable();
  t->Open();
  for (int32_t i = 0; i < kRows; ++i) t->AppendRecord({vcl::Variant(i), vcl::Variant(NameOf(i))});
  t->Close();
  t->Free();
}

void BM_NivolaPreparedPointQuery(benchmark::State& state) {
  MakeTable();
  const std::vector<int32_t> keys = Keys();
  auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
  q->SetDatabaseName("MEMORY");
  q->SQL().SetText(kPointQuery);
  size_t next = 0;
  try {
    q->Prepare();
    for (auto _ : state) {
      q->Close();
      const int32_t key = keys[next++ % keys.size()];
      q->ParamByName("id").SetAsInteger(key);
      q->Open();
      if (q->Eof() || q->FieldByName("ID")->AsInteger() != key) {
        state.SkipWithError("wrong row");
        break;
      }
      benchmark::DoNotOptimize(q->FieldByName("NAME")->AsString());
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  q->Free();
}
BENCHMARK(BM_NivolaPreparedPointQuery);

void BM_SqlitePreparedPointQuery(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db, "CREATE TABLE points (id INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO points VALUES (?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kRows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const std::vector<int32_t> keys = Keys();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM points WHERE id = :id", -1, &select, nullptr);
  size_t next = 0;
  for (auto _ : state) {
    const int32_t key = keys[next++ % keys.size()];
    sqlite3_bind_int(select, 1, key);
    if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_int(select, 0) != key) {
      state.SkipWithError("wrong row");
      break;
    }
    benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))));
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePreparedPointQuery);

}  // namespace

BENCHMARK_MAIN();
