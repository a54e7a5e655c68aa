// INSERT, UPDATE and DELETE against SQLite: random statements over random
// tables run on both, compared as multisets with their rows-affected counts;
// the update that moves rows within its index, the written order of SET, the
// refused forms, and what a statement that fails half-way leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "nivoladb/storage/NVLEnvironment.h"
#include "tests/support/LockHolder.h"
#include "tests/support/SqlRun.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace {

using TRows = std::vector<std::string>;

class TSqlite {
 public:
  TSqlite() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  // Runs `sql`; the rows it changed.
  int64_t Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text + " in " + sql);
    }
    return sqlite3_changes(FDb);
  }
  // The rows of `select`, each as its values joined by "|", sorted.
  TRows Rows(const std::string& select) {
    TRows rows = nvltest::JoinedRows(nvltest::SqliteTextRows(FDb, select));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

class SQLDMLOracle : public nvltest::TableTest {
 protected:
  // Table T (ID INTEGER, A INTEGER, B STRING(8)) on `store`, with an index on
  // `indexFields` when given, and the same table in SQLite.
  void Prepare(nvltest::TStore store, const std::string& indexFields = "", vcl::TIndexOptions options = 0) {
    UseStore(store);
    CreateT(indexFields, options);
  }
  void CreateT(const std::string& indexFields, vcl::TIndexOptions options = 0) {
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("B", nvl::aftString, 8, false);
    if (!indexFields.empty()) t->AdvIndexDefs().Add("IX", indexFields, options);
    t->CreateTable();
    Run = std::make_unique<nvltest::TSqlRun>(NewTable(""));
    Database = HeldDatabase();
    Lite.Exec("CREATE TABLE t (id INTEGER, a INTEGER, b TEXT)");
  }

  // The rows of T, each "ID|A|B", sorted.
  TRows Rows() {
    nvl::TNVLTable* t = NewTable("T");
    t->Open();
    TRows rows;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (const char* name : {"ID", "A", "B"}) {
        vcl::TField* f = t->FieldByName(name);
        row += (row.empty() ? "" : "|") + (f->IsNull() ? std::string("NULL") : f->AsString());
      }
      rows.push_back(row);
    }
    t->Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs `sql` on both and compares the counts and the tables.
  void Both(const std::string& sql) {
    SCOPED_TRACE(sql);
    std::string message;
    int64_t count = -1;
    const int32_t code = nvltest::CodeOf([&] { count = Run->Exec(sql); }, &message);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(count, Lite.Exec(sql));
    ASSERT_EQ(Rows(), Lite.Rows("SELECT id, a, b FROM t"));
  }

  std::unique_ptr<nvltest::TSqlRun> Run;
  nvl::TNVLDatabase* Database = nullptr;
  TSqlite Lite;
};

// A random statement over T. SET assigns each column from itself or
// constants only, where the two dialects agree.
std::string RandomStatement(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto number = [&] { return std::to_string(pick(40) - 10); };
  const char* words[] = {"ab", "b", "cd", "x", "abc", "zz"};
  auto text = [&] { return std::string("'") + words[pick(6)] + "'"; };
  auto value = [&](int column) {
    if (pick(8) == 0) return std::string("NULL");
    return column == 2 ? text() : number();
  };
  // The SELECT of INSERT ... SELECT takes no subqueries.
  auto condition = [&](bool subqueries = true) -> std::string {
    switch (pick(subqueries ? 10 : 8)) {
      // Subqueries on the same table read it as it was before the statement.
      case 8: return "A < (SELECT MAX(A) FROM T) - 2";
      case 9: return "ID IN (SELECT A FROM T WHERE A IS NOT NULL AND B = " + text() + ")";
      case 0: return "A > " + number();
      case 1: return "A BETWEEN " + number() + " AND " + number();
      case 2: return "A = " + number() + " OR B = " + text();
      case 3: return "B >= " + text();
      case 4: return "A IS NULL";
      case 5: return "ID < " + number() + " AND A <> " + number();
      case 6: return "NOT (A < " + number() + ") AND A IS NOT NULL";
      default: return "A IN (" + number() + ", " + number() + ", " + number() + ")";
    }
  };
  switch (pick(8)) {
    case 0:
    case 1:
      return "INSERT INTO T VALUES (" + value(0) + ", " + value(1) + ", " + value(2) + ")";
    case 6:
      return "INSERT INTO T SELECT * FROM T WHERE " + condition(false);
    case 7:
      return "INSERT INTO T (B, ID) SELECT B, A + 1 FROM T WHERE " + condition(false);
    case 2:
      return "INSERT INTO T (B, A) VALUES (" + value(2) + ", " + value(1) + ")";
    case 3: {
      const char* sets[] = {"A = A + 3", "B = 'q'", "ID = ID * 2, A = -A", "B = NULL, A = 7"};
      std::string sql = "UPDATE T SET " + std::string(sets[pick(4)]);
      if (pick(5) != 0) sql += " WHERE " + condition();
      return sql;
    }
    default: {
      std::string sql = "DELETE FROM T";
      if (pick(6) != 0) sql += " WHERE " + condition();
      return sql;
    }
  }
}

struct TSetup {
  nvltest::TStore Store;
  const char* Index;
};

class SQLDMLRandom : public SQLDMLOracle, public testing::WithParamInterface<TSetup> {};

// NVL_SQLDML_SEEDS=n runs n more seeds after the fixed one, each on a fresh
// table (a long run).
TEST_P(SQLDMLRandom, RandomStatementsAgreeWithSQLite) {
  const char* seedsText = std::getenv("NVL_SQLDML_SEEDS");
  const int seeds = 1 + (seedsText ? std::max(0, std::atoi(seedsText)) : 0);
  for (int seed = 0; seed < seeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    if (seed == 0) {
      Prepare(GetParam().Store, GetParam().Index);
    } else {
      Run.reset();
      NewTable("T")->DeleteTable();
      Lite.Exec("DROP TABLE t");
      CreateT(GetParam().Index);
    }
    std::mt19937 random(1234 + static_cast<unsigned>(std::string(GetParam().Index).size()) +
                        static_cast<unsigned>(seed) * 7919u);
    for (int i = 0; i < 40; ++i)
      Both("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(static_cast<int>(random() % 30) - 5) +
           ", 'ab')");
    for (int i = 0; i < 150; ++i) {
      Both(RandomStatement(random));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SQLDMLRandom,
                         testing::Values(TSetup{nvltest::TStore::Disk, ""}, TSetup{nvltest::TStore::Disk, "A"},
                                         TSetup{nvltest::TStore::Memory, "B;A"},
                                         TSetup{nvltest::TStore::Disk, "ID"}),
                         [](const testing::TestParamInfo<TSetup>& info) {
                           return std::string(nvltest::StoreName(info.param.Store)) + "Index" +
                                  std::to_string(info.index);
                         });

// Every row the WHERE selects is chosen before any changes: a change that
// moves rows forward in the index the WHERE runs through touches each once.
TEST_F(SQLDMLOracle, AnUpdateThatMovesRowsInItsIndexChangesEachRowOnce) {
  Prepare(nvltest::TStore::Disk, "A");
  for (int i = 1; i <= 30; ++i) Both("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 'r')");
  Both("UPDATE T SET A = A + 10 WHERE A > 0");
  Both("UPDATE T SET A = A + 100 WHERE A >= 15 AND A < 40");
  Both("DELETE FROM T WHERE A > 20");
  Both("UPDATE T SET A = -A WHERE A > 0");
}

// INSERT ... SELECT: from another table by position or by name, and from the
// target itself, whose rows it reads before it inserts any.
TEST_F(SQLDMLOracle, InsertSelectFromAnotherTableAndFromTheTargetItself) {
  Prepare(nvltest::TStore::Disk, "A");
  nvl::TNVLTable* u = NewTable("U");
  u->AdvFieldDefs().Add("X", nvl::aftInteger, 0, false);
  u->AdvFieldDefs().Add("Y", nvl::aftString, 8, false);
  u->CreateTable();
  Lite.Exec("CREATE TABLE u (x INTEGER, y TEXT)");
  for (int i = 0; i < 20; ++i) {
    const std::string row = "(" + std::to_string(i) + ", 'y" + std::to_string(i % 4) + "')";
    Run->Exec("INSERT INTO U VALUES " + row);
    Lite.Exec("INSERT INTO u VALUES " + row);
  }
  Both("INSERT INTO T SELECT X, X * 2 AS D, Y FROM U WHERE X < 5");
  Both("INSERT INTO T (B, A) SELECT Y, X FROM U WHERE Y = 'y1'");
  Both("INSERT INTO T (ID) SELECT X FROM U WHERE X >= 18");
  Both("INSERT INTO T SELECT * FROM T");
  Both("INSERT INTO T SELECT * FROM T WHERE A > 3");
  Both("INSERT INTO T (A) SELECT A + 100 FROM T WHERE A >= 0");
  EXPECT_EQ(Run->Exec("INSERT INTO T (SELECT X, X + 1 AS E, Y FROM U WHERE X = 7)"), 1);
  EXPECT_EQ(Run->Exec("INSERT INTO T (ID, A) (SELECT X, X + 1 AS E FROM U WHERE X > 100)"), 0);
}

// SET assigns in the written order: each expression reads the row as the
// assignments before it left it (SQLite reads the old row throughout).
TEST_F(SQLDMLOracle, SetAssignsInWrittenOrder) {
  Prepare(nvltest::TStore::Disk);
  Run->Exec("INSERT INTO T VALUES (1, 2, 'x')");
  EXPECT_EQ(Run->Exec("UPDATE T SET ID = A, A = ID"), 1);
  EXPECT_EQ(Rows(), (TRows{"2|2|x"}));
  EXPECT_EQ(Run->Exec("UPDATE T SET A = A + 1, ID = A * 10"), 1);
  EXPECT_EQ(Rows(), (TRows{"30|3|x"}));
}

TEST_F(SQLDMLOracle, RefusedUpdatesAndDeletesChangeNothing) {
  Prepare(nvltest::TStore::Disk);
  Both("INSERT INTO T VALUES (1, 2, 'x')");
  Both("INSERT INTO T VALUES (3, 4, 'y')");
  nvl::TNVLTable* u = NewTable("U");
  u->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
  u->CreateTable();
  struct TCase {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {"UPDATE", 30161, "Unexpected end"},
      {"UPDATE T", 30220, "Token 'SET' expected"},
      {"UPDATE T WHERE A = 1", 30220, "but 'WHERE' found"},
      {"UPDATE MEMORY", 30161, "Unexpected end"},
      {"UPDATE T PASSWORD x SET A = 1", 30219, "Quoted password expected"},
      {"UPDATE T SET A 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"UPDATE T x SET x.A = 1", 30221, "but '.' found"},
      {"UPDATE T SET A = 1 B = 2", 30222, "Token ',' expected, but 'B' found"},
      {"UPDATE T SET A = 1,", 30223, "Unexpected end"},
      {"UPDATE T SET A =", 30223, "Unexpected end"},
      {"UPDATE T SET A = 1 WHERE", 30735, "Unexpected end"},
      {"UPDATE T SET A = 1 WHERE A = 1 ORDER BY A", 30733, "End of SQL command expected, but 'ORDER' found"},
      {"UPDATE T SET Z = 1", 30736, "Column 'Z' not found in table 'T'"},
      {"UPDATE T SET A = 'abc'", 30051, ""},
      {"UPDATE T SET A = 3000000000", 30730, "out of range for field 'A'"},
      {"DELETE T", 30184, "Token 'FROM' expected, but 'T' found"},
      {"DELETE", 30184, "Unexpected end"},
      {"DELETE FROM T, U", 30734, "DELETE needs a single table, but ',' found at line 1, column 14"},
      {"DELETE FROM T JOIN U ON T.ID = U.ID", 30734, "but 'JOIN' found"},
      {"DELETE FROM T INNER JOIN U ON T.ID = U.ID", 30734, "but 'INNER' found"},
      {"DELETE FROM T x LEFT JOIN U ON x.ID = U.ID", 30734, "but 'LEFT' found"},
      {"DELETE FROM T NATURAL JOIN U", 30734, "but 'NATURAL' found"},
      {"DELETE FROM (SELECT * FROM T) x", 30734, "but '(' found"},
      {"DELETE FROM T WHERE A > 0 GROUP BY A", 30734, "but 'GROUP' found"},
      {"DELETE FROM T GROUP BY A", 30734, "but 'GROUP' found"},
      {"DELETE FROM T HAVING A > 0", 30734, "but 'HAVING' found"},
      {"DELETE FROM T WHERE A > 0 HAVING A > 0", 30734, "but 'HAVING' found"},
      {"DELETE FROM T WHERE", 30735, "Unexpected end"},
      {"DELETE FROM T WHERE A > 0 x", 30733, "but 'x' found"},
      {"INSERT INTO T (A, B) SELECT ID, A, B FROM T", 20259, "2 <> 3"},
      {"INSERT INTO T (A, B, ID) SELECT ID FROM T", 20259, "3 <> 1"},
      {"INSERT INTO T SELECT ID, A, B, A + 1 AS E FROM T", 20259, "3 <> 4"},
      {"INSERT INTO T (SELECT A FROM U x y)", 20256, "Missing symbol ')' at line 1, column 34"},
      {"INSERT INTO T (ID) (SELECT ID FROM U", 30059, "Missing symbol ')'"},
      {"INSERT INTO T SELECT * FROM T WHERE A > 0 'x'", 20260, ""},
      {"INSERT INTO T SELECT 'abc' FROM T", 30051, ""},
      {"INSERT INTO T (A) SELECT 3000000000 FROM T", 30730, "out of range for field 'A'"},
  };
  for (const TCase& c : cases) {
    std::string message;
    if (c.Code == 20260) {
      EXPECT_NE(Run->Code(c.Sql, &message), 0) << c.Sql;
      continue;
    }
    EXPECT_EQ(Run->Code(c.Sql, &message), c.Code) << c.Sql << ": " << message;
    EXPECT_NE(message.find(c.Text), std::string::npos) << c.Sql << ": " << message;
  }
  EXPECT_EQ(Rows(), (TRows{"1|2|x", "3|4|y"}));
  // The table name qualifies a SET column; an alias names the table in WHERE.
  EXPECT_EQ(Run->Exec("UPDATE T SET T.A = 5 WHERE ID = 1"), 1);
  EXPECT_EQ(Run->Exec("UPDATE T x SET A = 6 WHERE x.ID = 3"), 1);
  EXPECT_EQ(Rows(), (TRows{"1|5|x", "3|6|y"}));
  EXPECT_EQ(Run->Exec("DELETE FROM T x WHERE x.A = 6"), 1);
  EXPECT_EQ(Rows(), (TRows{"1|5|x"}));

  // A parsed UPDATE or DELETE runs once: its condition went into the first run.
  Lite.Exec("DELETE FROM t; INSERT INTO t VALUES (1, 5, 'x')");
  Both("INSERT INTO T VALUES (2, 7, 'z')");
  for (const std::string sql : {"UPDATE T SET A = 0 WHERE ID = 2", "DELETE FROM T WHERE ID = 2"}) {
    nvl::TNVLLexer lexer(sql, nullptr);
    Run->Processor().Parse(lexer);
    nvl::TNVLSQLCommand& statement = *Run->Processor().Statement(Run->Processor().StatementCount() - 1);
    bool readOnly = true;
    statement.ExecSQL(Run->Processor().Statement(0)->DataSet(), true, false, readOnly, nullptr, nullptr);
    EXPECT_EQ(statement.RowsAffected(), 1) << sql;
    Lite.Exec(sql);
    EXPECT_EQ(nvltest::CodeOf([&] {
                statement.ExecSQL(statement.DataSet(), true, false, readOnly, nullptr, nullptr);
              }),
              30739)
        << sql;
    Run->Processor().ClearQueries();
    EXPECT_EQ(Rows(), Lite.Rows("SELECT id, a, b FROM t")) << sql;
  }
}

using TOtherProgram = nvltest::TLockHelperProgram;

// A table that another program holds with its read-write lock cannot be
// opened for a change: each statement fails and changes nothing; once the
// lock is gone each runs.
TEST_F(SQLDMLOracle, AStatementOnATableAnotherProgramLocksFailsAndRunsOnceTheLockIsGone) {
  UseStore(nvltest::TStore::Disk, true);
  CreateT("");
  Run->Exec("INSERT INTO T VALUES (1, 2, 'x'); INSERT INTO T VALUES (3, 4, 'y')");
  TOtherProgram other;
  ASSERT_NO_FATAL_FAILURE(other.Start(Dir.File("data.nvl")));
  ASSERT_EQ(other.Answer, 'y');
  for (const char* sql : {"UPDATE T SET A = 0", "DELETE FROM T WHERE A > 0", "INSERT INTO T SELECT * FROM T",
                          "INSERT INTO T VALUES (5, 6, 'z')"}) {
    std::string message;
    try {
      Run->Exec(sql);
    } catch (const vcl::Exception& e) {
      message = e.Message();
    }
    EXPECT_NE(message, "") << sql;
  }
  other.Kill();
  EXPECT_EQ(Rows(), (TRows{"1|2|x", "3|4|y"}));
  EXPECT_EQ(Run->Exec("UPDATE T SET A = 0"), 2);
  EXPECT_EQ(Run->Exec("INSERT INTO T SELECT * FROM T"), 2);
  EXPECT_EQ(Run->Exec("DELETE FROM T WHERE ID = 1"), 2);
  EXPECT_EQ(Rows(), (TRows{"3|0|y", "3|0|y"}));
}

// A table that another program reads under a shared lock opens for a change,
// and the statement waits for the lock it needs to change rows. Here every
// retry is instant, so each statement runs out of tries at once: it fails with
// its own code and changes nothing. With real pauses it waits, and runs, once,
// when the other program's lock is gone.
TEST_F(SQLDMLOracle, AStatementWaitsForAnotherProgramsSharedLock) {
  UseStore(nvltest::TStore::Disk, true);
  CreateT("");
  Run->Exec("INSERT INTO T VALUES (1, 2, 'x'); INSERT INTO T VALUES (3, 4, 'y')");
  const struct {
    const char* Sql;
    int32_t Code;
    int32_t Rows;
  } cases[] = {{"UPDATE T SET A = A + 1", 20223, 2},
               {"INSERT INTO T SELECT * FROM T", 20224, 2},
               {"DELETE FROM T WHERE ID = 1", 20223, 2}};
  {
    TOtherProgram other;
    ASSERT_NO_FATAL_FAILURE(other.Start(Dir.File("data.nvl"), nvl::ltS));
    ASSERT_EQ(other.Answer, 'y');
    for (const auto& c : cases) EXPECT_EQ(nvltest::CodeOf([&] { Run->Exec(c.Sql); }), c.Code) << c.Sql;
  }
  EXPECT_EQ(Rows(), (TRows{"1|2|x", "3|4|y"}));
  nvl::NVLSleepHook = [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  for (const auto& c : cases) {
    TOtherProgram other;
    ASSERT_NO_FATAL_FAILURE(other.Start(Dir.File("data.nvl"), nvl::ltS));
    ASSERT_EQ(other.Answer, 'y') << c.Sql;
    std::thread release([&other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other.Kill();
    });
    int32_t rows = -1;
    try {
      rows = Run->Exec(c.Sql);
    } catch (const vcl::Exception& e) {
      ADD_FAILURE() << c.Sql << ": " << e.Message();
    }
    release.join();
    EXPECT_EQ(rows, c.Rows) << c.Sql;
  }
  nvl::NVLSleepHook = [](int32_t) {};
  EXPECT_EQ(Rows(), (TRows{"3|5|y", "3|5|y"}));
}

// A unique-key violation at the 500th row. Outside a transaction a disk table
// is left as it was; MEMORY keeps the rows changed before the failing one;
// inside a transaction those rows stay in the transaction until ROLLBACK.
class SQLDMLFailure : public SQLDMLOracle, public testing::WithParamInterface<nvltest::TStore> {
 protected:
  // The text of the error `sql` raises, empty when it runs.
  std::string Error(const std::string& sql) {
    try {
      Run->Exec(sql);
    } catch (const vcl::Exception& e) {
      return e.Message();
    }
    return "";
  }
  // The rows whose key the update changed.
  static int64_t Moved(const TRows& rows) {
    return std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return std::stoi(r) > 1000; });
  }
};

TEST_P(SQLDMLFailure, AnUpdateFailingAtItsFiveHundredthRow) {
  const nvltest::TStore store = GetParam();
  Prepare(store, "ID", vcl::ixUnique);
  // Row 500 takes the same new key as row 1.
  Run->Exec("START TRANSACTION");
  for (int i = 1; i <= 1000; ++i)
    Run->Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i == 500 ? 1 : i) + ", 'r')");
  if (store == nvltest::TStore::Memory)
    EXPECT_EQ(Run->Code("ROLLBACK"), 30610);
  else
    Run->Exec("COMMIT");
  const TRows before = Rows();
  ASSERT_EQ(before.size(), 1000u);
  const std::string message = Error("UPDATE T SET ID = 5000 + A");
  EXPECT_NE(message.find("Duplicate found"), std::string::npos) << message;
  const TRows after = Rows();
  ASSERT_EQ(after.size(), 1000u);
  if (store == nvltest::TStore::Memory) {
    EXPECT_EQ(Moved(after), 499) << message;
    return;
  }
  EXPECT_EQ(after, before) << message;
  Run->Exec("START TRANSACTION");
  EXPECT_NE(Error("UPDATE T SET ID = 5000 + A"), "");
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_EQ(Moved(Rows()), 499);
  Run->Exec("ROLLBACK");
  EXPECT_EQ(Rows(), before);
}

TEST_P(SQLDMLFailure, AnInsertSelectFailingAtItsFiveHundredthRow) {
  const nvltest::TStore store = GetParam();
  Prepare(store, "ID", vcl::ixUnique);
  nvl::TNVLTable* u = NewTable("U");
  u->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
  u->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
  u->AdvFieldDefs().Add("B", nvl::aftString, 8, false);
  u->CreateTable();
  // Row 500 of U repeats the key of row 1.
  for (int i = 1; i <= 1000; ++i)
    Run->Exec("INSERT INTO U VALUES (" + std::to_string(i == 500 ? 1 : i) + ", " + std::to_string(i) + ", 'u')");
  const std::string message = Error("INSERT INTO T SELECT * FROM U");
  EXPECT_NE(message.find("Duplicate found"), std::string::npos) << message;
  EXPECT_EQ(Rows().size(), store == nvltest::TStore::Memory ? 499u : 0u);
  if (store == nvltest::TStore::Memory) return;
  Run->Exec("START TRANSACTION");
  EXPECT_NE(Error("INSERT INTO T SELECT * FROM U"), "");
  EXPECT_EQ(Rows().size(), 499u);
  Run->Exec("ROLLBACK");
  EXPECT_TRUE(Rows().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, SQLDMLFailure, testing::Values(nvltest::TStore::Disk, nvltest::TStore::Memory),
                         [](const testing::TestParamInfo<nvltest::TStore>& info) {
                           return std::string(nvltest::StoreName(info.param));
                         });

}  // namespace
