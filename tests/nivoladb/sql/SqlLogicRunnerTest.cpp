// The script runner itself, checked on SQLite: every record kind, the sort modes,
// hashing and labels pass on a correct script, and a wrong one reports each
// mismatch with its line.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/SqlLogic.h"

namespace {

using namespace nvltest::slt;

// Runs SQL on a private in-memory SQLite database and returns rows as typed values, so that the
// runner's parsing, sorting and reporting can be checked. Tables last as long as the object, so
// later records of a script see what earlier ones created.
class SqliteEngine : public Engine {
 public:
  SqliteEngine() { sqlite3_open(":memory:", &FDb); }
  ~SqliteEngine() override { sqlite3_close(FDb); }
  std::string Name() const override { return "sqlite"; }
  std::optional<EngineError> Statement(const std::string& sql) override {
    std::vector<Row> rows;
    // A statement takes the same path as a query and its rows are dropped, so SELECT 1 counts as a
    // statement that succeeds.
    return Query(sql, rows);
  }
  std::optional<EngineError> Query(const std::string& sql, std::vector<Row>& rows) override {
    sqlite3_stmt* stmt = nullptr;
    // Only the first SQL statement in the text is compiled. On an error SQLite leaves stmt null,
    // so this early return has nothing to finalize.
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return EngineError{sqlite3_errcode(FDb), sqlite3_errmsg(FDb)};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        Value v;
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL:
            break;
          case SQLITE_INTEGER:
            v.kind = Value::Integer;
            v.i = sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            v.kind = Value::Real;
            v.r = sqlite3_column_double(stmt, c);
            break;
          default:
            // An empty string stays Text here, which lets the script tell '' from NULL.
            v.kind = Value::Text;
            v.t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        }
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    std::optional<EngineError> e;
    // The code and message are read before sqlite3_finalize, while the failed step is still the
    // latest call on the connection. Rows fetched before the failure stay in the caller's vector.
    if (rc != SQLITE_DONE) e = EngineError{sqlite3_errcode(FDb), sqlite3_errmsg(FDb)};
    sqlite3_finalize(stmt);
    return e;
  }

 private:
  sqlite3* FDb = nullptr;
};

// Sorting is by text: valuesort turns 20, 10, 30, 2, 1, 3 into 1, 10, 2, 20, 3, 30. The second
// query labelled "same" lists no results, so only the label ties it to the first. The SQL under
// skipif, onlyif and after halt is invalid and would fail if it ran.
const char* const kScript = R"(# a comment
statement ok
CREATE TABLE t(a INTEGER, b TEXT, c REAL)

statement ok
INSERT INTO t VALUES (2, 'x', 1.5), (1, '', NULL), (3, NULL, 2.25)

statement error 1
SELECT nothing FROM nowhere

statement error
SELECT nothing FROM nowhere

query ITR rowsort
SELECT a, b, c FROM t
----
1
(empty)
NULL
2
x
1.500
3
NULL
2.250

query I valuesort
SELECT a * 10 FROM t UNION ALL SELECT a FROM t
----
1
10
2
20
3
30

query I nosort same
SELECT a FROM t ORDER BY a
----
3 values hashing to 6c2b8b5fac6bb6e7c4e6d0a4a9e0bc8d

query I nosort same
SELECT a FROM t ORDER BY a

skipif sqlite
statement ok
THIS IS NOT SQL

onlyif othereengine
statement ok
NOR THIS

hash-threshold 2

query I rowsort
SELECT a FROM t
----
1
2
3

halt

statement ok
NEVER RUN
)";

TEST(SqlLogicRunner, ACorrectScriptPassesEveryRecordKind) {
  // The hash of "1\n2\n3\n", computed here rather than trusted from the text.
  std::string script = kScript;
  const std::string hash = Md5Hex({"1", "2", "3"});
  const size_t at = script.find("6c2b8b5fac6bb6e7c4e6d0a4a9e0bc8d");
  // Both digests are 32 hex digits. If the script's digest and the one searched for drift apart,
  // find gives npos and replace throws std::out_of_range.
  script.replace(at, 32, hash);
  const std::vector<Record> records = ParseScript(script);
  // hash-threshold and halt count as records, skipif and onlyif lines do not, and parsing goes on
  // past halt to the last statement.
  ASSERT_EQ(records.size(), 14u);
  SqliteEngine engine;
  const std::vector<Failure> failures = RunScript(records, engine);
  for (const Failure& f : failures) ADD_FAILURE() << "line " << f.line << ": " << f.sql << "\nexpected\n" << f.expected << "got\n" << f.got;
  EXPECT_EQ(Md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of nothing
}

TEST(SqlLogicRunner, EachMismatchIsReportedWithItsLine) {
  const char* wrong = R"(statement ok
CREATE TABLE t(a INTEGER)

statement ok
INSERT INTO t VALUES (1), (2)

statement ok
SELECT nothing FROM nowhere

statement error 99
SELECT nothing FROM nowhere

statement error
SELECT 1

query I rowsort
SELECT a FROM t
----
1
3

query II
SELECT a FROM t
----
1

query I nosort lab
SELECT a FROM t

query I nosort lab
SELECT a + 1 FROM t
)";
  SqliteEngine engine;
  const std::vector<Failure> failures = RunScript(ParseScript(wrong), engine);
  std::vector<int> lines;
  for (const Failure& f : failures) lines.push_back(f.line);
  // Each number is the line of a record's header, not of its SQL: 7 fails unexpectedly, 10 has
  // another error code, 13 succeeds, 16 returns 2 for 3, 22 declares two columns for one, and 30
  // gives 2, 3 where its label already stands for 1, 2. The label's first use at 27 passes.
  EXPECT_EQ(lines, (std::vector<int>{7, 10, 13, 16, 22, 30}));
}

// An engine that also answers to the name of the setting it runs in.
class SqliteInSetting : public SqliteEngine {
 public:
  std::vector<std::string> Names() const override { return {Name(), "setting"}; }
};

TEST(SqlLogicRunner, SkipifAndOnlyifMatchAnyNameOfTheEngine) {
  const char* script = R"(skipif setting
statement ok
NOT RUN

onlyif setting
statement error
NOT SQL

onlyif other
onlyif setting
statement ok
SELECT 1

onlyif other
statement ok
NOT RUN EITHER

skipif other
skipif sqlite
statement ok
NOT RUN EITHER
)";
  SqliteInSetting engine;
  // Invalid SQL under "statement ok" would be reported if it ran, so an empty list shows it was
  // skipped. In the last record skipif other does not match but skipif sqlite does, and one match
  // is enough.
  EXPECT_TRUE(RunScript(ParseScript(script), engine).empty());
}

TEST(SqlLogicRunner, MalformedRecordsNameTheirLine) {
  struct Case {
    const char* text;
    // A part of the expected message, so the rest of the wording may change. Lines count from 1
    // and include blank ones, as the third word after two empty lines shows.
    const char* message;
  } cases[] = {
      {"statement maybe\nSELECT 1\n", "line 1"},
      {"query X\nSELECT 1\n", "line 1: column types"},
      {"query I sideways\nSELECT 1\n", "unknown sort mode"},
      {"\n\nfrobnicate\n", "line 3: unknown record"},
      {"statement ok\n\n", "SQL text expected"},
      {"skipif\nstatement ok\nSELECT 1\n", "one engine name"},
  };
  for (const Case& c : cases) {
    try {
      ParseScript(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
