// Random SELECT statements over random tables, run by the engine and by
// SQLite in the same test, their results compared as multisets of typed rows
// (in order where ORDER BY fixes it). A mismatch is shrunk, rows dropped while
// it still fails, and printed as a script case.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DataSetFixture.h"
#include "tests/support/NvlSqlEngine.h"
#include "tests/support/SqlGenerator.h"

namespace nvltest::sqlgen {
namespace {

// The engine's own string comparison, as SQLite collations.
int CompareLikeTheEngine(void* ignoreCase, int n1, const void* s1, int n2, const void* s2) {
  nvl::TNVLVariant a, b;
  a.SetDataAsString(std::string(static_cast<const char*>(s1), static_cast<size_t>(n1)));
  b.SetDataAsString(std::string(static_cast<const char*>(s2), static_cast<size_t>(n2)));
  const nvl::TNVLCompareResult c = a.Compare(b, false, ignoreCase != nullptr, false);
  return c == nvl::cmprEqual ? 0 : c == nvl::cmprLower ? -1 : 1;
}

using slt::Value;
using Rows = std::vector<slt::Row>;
using TableList = std::vector<Table>;

class Sqlite {
 public:
  explicit Sqlite(const TableList& tables) {
    sqlite3_open(":memory:", &FDb);
    static int caseInsensitive = 1;
    sqlite3_create_collation(FDb, "NVL", SQLITE_UTF8, nullptr, CompareLikeTheEngine);
    sqlite3_create_collation(FDb, "NVLNOCASE", SQLITE_UTF8, &caseInsensitive, CompareLikeTheEngine);
    Exec("PRAGMA case_sensitive_like = ON");
    for (const auto& t : tables) {
      std::string create = "CREATE TABLE " + t.name + " (";
      for (size_t i = 0; i < t.columns.size(); ++i)
        create += (i ? ", " : "") + t.columns[i].name +
                  (t.columns[i].type == 'I' ? " INTEGER" : t.columns[i].type == 'D' ? " REAL" : " TEXT");
      Exec(create + ")");
      for (const Row& r : t.rows) {
        std::string insert = "INSERT INTO " + t.name + " VALUES (";
        for (size_t i = 0; i < r.size(); ++i) insert += (i ? ", " : "") + Generator::Literal(r[i]);
        Exec(insert + ")");
      }
    }
  }
  ~Sqlite() { sqlite3_close(FDb); }

  static inline int64_t MaxSteps = 40'000'000;
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text + " in " + sql);
    }
  }

  // The rows, or the error text; `tooMany` when there are more than `limit`,
  // and then only the first of them, or when SQLite needs more than MaxSteps
  // steps of its program for them: joins of several of the larger tables,
  // whose intermediate rows would take the engine minutes.
  std::string Query(const std::string& sql, Rows& rows, size_t limit, bool& tooMany) {
    static constexpr int kStepsPerCall = 1000;
    tooMany = false;
    struct TBudget {
      int64_t Calls = 0, MaxCalls = 0;
    } budget{0, MaxSteps / kStepsPerCall};
    sqlite3_progress_handler(
        FDb, kStepsPerCall,
        [](void* b) {
          auto* budget = static_cast<TBudget*>(b);
          return ++budget->Calls > budget->MaxCalls ? 1 : 0;
        },
        &budget);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(FDb);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (rows.size() == limit) {
        tooMany = true;
        rc = SQLITE_DONE;
        break;
      }
      slt::Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        Value v;
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            v.kind = Value::Integer;
            v.i = sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_FLOAT:
            v.kind = Value::Real;
            v.r = sqlite3_column_double(stmt, i);
            break;
          case SQLITE_TEXT:
            v.t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            // The engine holds no empty strings: '' is NULL.
            if (!v.t.empty()) v.kind = Value::Text;
            break;
          default:
            break;
        }
        row.push_back(v);
      }
      rows.push_back(row);
    }
    if (rc == SQLITE_INTERRUPT) {
      tooMany = true;
      rc = SQLITE_DONE;
    }
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(FDb);
    sqlite3_finalize(stmt);
    sqlite3_progress_handler(FDb, 0, nullptr, nullptr);
    return error;
  }

 private:
  sqlite3* FDb = nullptr;
};

void LoadEngine(const std::string& databaseName, const TableList& tables) {
  for (const auto& t : tables) {
    auto* table = vcl::Create<nvl::TNVLTable>(nullptr);
    table->SetDatabaseName(databaseName);
    table->SetTableName(t.name);
    for (const Column& c : t.columns)
      table->FieldDefs().Add(c.name, c.type == 'I' ? vcl::ftInteger : c.type == 'D' ? vcl::ftFloat : vcl::ftString,
                             c.type == 'S' ? 4 : 0);
    for (const Index& ix : t.indexes)
      table->IndexDefs().Add(ix.name, ix.column,
                             (ix.descending ? vcl::ixDescending : 0) | (ix.caseInsensitive ? vcl::ixCaseInsensitive : 0));
    table->CreateTable();
    table->Open();
    for (const Row& r : t.rows) {
      table->Append();
      for (size_t i = 0; i < r.size(); ++i) {
        vcl::TField* f = table->Fields()[static_cast<int32_t>(i)];
        if (!r[i]) continue;
        if (std::holds_alternative<int64_t>(*r[i]))
          f->SetAsLargeInt(std::get<int64_t>(*r[i]));
        else if (std::holds_alternative<double>(*r[i]))
          f->SetAsFloat(std::get<double>(*r[i]));
        else
          f->SetAsString(std::get<std::string>(*r[i]));
      }
      table->Post();
    }
    table->Close();
    table->Free();
  }
}

// Numbers compare as numbers (reals to 1e-9 relative), text exactly.
bool Same(const Value& a, const Value& b) {
  if (a.kind == Value::Null || b.kind == Value::Null) return a.kind == b.kind;
  if (a.kind == Value::Text || b.kind == Value::Text) return a.kind == b.kind && a.t == b.t;
  if (a.kind == Value::Integer && b.kind == Value::Integer) return a.i == b.i;
  const double x = a.kind == Value::Integer ? static_cast<double>(a.i) : a.r;
  const double y = b.kind == Value::Integer ? static_cast<double>(b.i) : b.r;
  return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

std::string Show(const Value& v) {
  switch (v.kind) {
    case Value::Null:
      return "NULL";
    case Value::Integer:
      return std::to_string(v.i);
    case Value::Real:
      return Generator::Real(v.r);
    default:
      return v.t;
  }
}

// A key that sorts rows the same on both sides: numbers by value, text by bytes.
std::string Key(const slt::Row& row) {
  std::string key;
  for (const Value& v : row) {
    char buf[64];
    if (v.kind == Value::Null)
      key += "0|";
    else if (v.kind == Value::Text)
      key += "2" + v.t + "|";
    else {
      std::snprintf(buf, sizeof buf, "1%+.6e|", v.kind == Value::Integer ? static_cast<double>(v.i) : v.r);
      key += buf;
    }
  }
  return key;
}

bool SameRows(Rows a, Rows b, bool ordered) {
  if (a.size() != b.size()) return false;
  if (!ordered) {
    auto less = [](const slt::Row& x, const slt::Row& y) { return Key(x) < Key(y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
  }
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (size_t c = 0; c < a[r].size(); ++c)
      if (!Same(a[r][c], b[r][c])) return false;
  }
  return true;
}

std::string ShowRows(const Rows& rows) {
  std::string text;
  for (const slt::Row& r : rows) {
    for (const Value& v : r) text += Show(v) + " ";
    text += "\n";
  }
  return text;
}

// Both databases loaded with the same tables; MEMORY tables are dropped again
// at the end.
class Loaded {
 public:
  static constexpr size_t kMaxRows = 200000;

  Loaded(const TableList& tables, const std::string& file) : FLite(tables), FEngine(file), FTables(tables) {
    LoadEngine(FEngine.DatabaseName(), tables);
  }
  ~Loaded() {
    if (FEngine.DatabaseName() != "MEMORY") return;
    for (const Table& t : FTables) {
      auto* table = vcl::Create<nvl::TNVLTable>(nullptr);
      table->SetDatabaseName("MEMORY");
      table->SetTableName(t.name);
      try {
        table->DeleteTable();
      } catch (const vcl::Exception&) {
      }
      table->Free();
    }
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  // Empty when both agree, otherwise what differs.
  std::string Compare(const Statement& s) {
    Rows expected, got;
    bool tooMany = false;
    const std::string liteError = FLite.Query(s.sqlite, expected, kMaxRows, tooMany);
    if (!liteError.empty()) return "SQLite refused it: " + liteError;
    // Cross products of the larger tables give results that would not fit
    // this comparison's memory: such a statement is left out.
    if (tooMany) return "";
    const std::optional<slt::EngineError> e = FEngine.Query(s.engine, got);
    if (e) return "engine error " + std::to_string(e->code) + ": " + e->message;
    if (!SameRows(expected, got, s.ordered)) return "expected (SQLite):\n" + ShowRows(expected) + "got:\n" + ShowRows(got);
    return "";
  }

 private:
  Sqlite FLite;
  slt::NvlEngine FEngine;
  TableList FTables;
};

class SqlDifferential : public DataSetTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string File(int generation) { return GetParam() ? Dir.File("d" + std::to_string(generation) + ".nvl") : ""; }
  std::string Run(const TableList& tables, const Statement& s, int generation) {
    Loaded loaded(tables, File(generation));
    return loaded.Compare(s);
  }

  // Drops rows while the statement still fails the same way.
  TableList Shrink(TableList tables, const Statement& s, int& generation) {
    for (auto& t : tables) {
      size_t chunk = std::max<size_t>(1, t.rows.size() / 2);
      while (chunk >= 1 && !t.rows.empty()) {
        bool dropped = false;
        for (size_t at = 0; at < t.rows.size();) {
          std::vector<Row> saved = t.rows;
          t.rows.erase(t.rows.begin() + static_cast<long>(at),
                       t.rows.begin() + static_cast<long>(std::min(t.rows.size(), at + chunk)));
          if (!Run(tables, s, ++generation).empty()) {
            dropped = true;
          } else {
            t.rows = saved;
            at += chunk;
          }
        }
        if (!dropped) {
          if (chunk == 1) break;
          chunk /= 2;
        }
      }
    }
    return tables;
  }

  static std::string Script(const TableList& tables, const Statement& s) {
    std::string text;
    for (const auto& t : tables) {
      text += "statement ok\nCREATE TABLE " + t.name + " (";
      for (size_t i = 0; i < t.columns.size(); ++i)
        text += (i ? ", " : "") + t.columns[i].name +
                (t.columns[i].type == 'I' ? " INTEGER" : t.columns[i].type == 'D' ? " DOUBLE" : " VARCHAR(4)");
      text += ")\n\n";
      for (const Row& r : t.rows) {
        text += "statement ok\nINSERT INTO " + t.name + " VALUES (";
        for (size_t i = 0; i < r.size(); ++i) text += (i ? ", " : "") + Generator::Literal(r[i]);
        text += ")\n\n";
      }
    }
    return text + "query\n" + s.engine + "\n";
  }
};

TEST_P(SqlDifferential, RandomSelectsAgreeWithSqlite) {
  // NVL_SQLGEN_SEEDS=n runs n seeds of 200-row tables from NVL_SQLGEN_FIRST
  // (default 1); without it 12 seeds of 60-row tables run (6 in the sanitizer
  // build).
  const char* seedsText = std::getenv("NVL_SQLGEN_SEEDS");
  const char* firstText = std::getenv("NVL_SQLGEN_FIRST");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build runs about thirty times slower: half the seeds.
  const int defaultSeeds = 6;
#else
  const int defaultSeeds = 12;
#endif
  const int seeds = seedsText ? std::atoi(seedsText) : defaultSeeds;
  const int first = firstText ? std::max(1, std::atoi(firstText)) : 1;
  // The long run's larger tables join into many more rows: a tighter budget.
  Sqlite::MaxSteps = seedsText ? 5'000'000 : 40'000'000;
  const int queries = 40;
  int generation = 0, mismatches = 0;
  for (int seed = first; seed < first + seeds && mismatches < 3; ++seed) {
    Generator g(static_cast<uint64_t>(seed) * 7919 + (GetParam() ? 1 : 0));
    const TableList tables = g.Schema(seedsText ? 200 : 60);
    auto loaded = std::make_unique<Loaded>(tables, File(++generation));
    for (int q = 0; q < queries && mismatches < 3; ++q) {
      const Statement s = g.Select(tables);
      const std::string detail = loaded->Compare(s);
      if (detail.empty()) continue;
      ++mismatches;
      // MEMORY tables are shared by name: the databases of the shrinking
      // replace this one while they run.
      loaded.reset();
      if (Run(tables, s, ++generation).empty()) {
        ADD_FAILURE() << "seed " << seed << " query " << q << " fails only after the queries before it\nengine: "
                      << s.engine << "\n" << detail;
        loaded = std::make_unique<Loaded>(tables, File(++generation));
        continue;
      }
      const TableList small = Shrink(tables, s, generation);
      ADD_FAILURE() << "seed " << seed << " query " << q << "\nengine: " << s.engine << "\nsqlite: " << s.sqlite
                    << "\n"
                    << Run(small, s, ++generation) << "\nas a script case:\n"
                    << Script(small, s);
      loaded = std::make_unique<Loaded>(tables, File(++generation));
    }
    // A long run shows how far it got.
    if (seedsText) std::printf("seed %d done, %d mismatches so far\n", seed, mismatches), std::fflush(stdout);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SqlDifferential, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

}  // namespace
}  // namespace nvltest::sqlgen
