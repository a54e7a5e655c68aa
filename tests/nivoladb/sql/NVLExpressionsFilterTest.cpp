// Filters on an engine cursor against SQLite: random conditions over a small
// table with NULLs, integers, doubles and ASCII text, the dialect's rules
// written out for SQLite; and the table of NULL rules per connective and
// predicate in both comparison modes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::CodeOf;

// Both the row builder and the generator pick from these with a bound of 11, so that number must
// follow the length of the list. The texts go into SQL literals without escaping and must not
// contain a quote.
const char* const kTexts[] = {"a", "A", "ab", "Ab", "b", "B", "ba", "abc", "Sm", "S", "Smith"};

// One row as written to both databases; an empty optional is a NULL in each.
struct TRow {
  int32_t Id;
  std::optional<int32_t> I;
  std::optional<double> D;
  std::optional<std::string> S;
  std::optional<std::string> S2;
};

// The engine's own string comparison, as an SQLite collation.
int CompareLikeTheEngine(void* ignoreCase, int n1, const void* s1, int n2, const void* s2) {
  // Only whether ignoreCase is null matters; the integer it points to is not read. The lengths are
  // passed on because SQLite does not promise terminated strings to a collation.
  nvl::TNVLVariant a, b;
  a.SetDataAsString(std::string(static_cast<const char*>(s1), static_cast<size_t>(n1)));
  b.SetDataAsString(std::string(static_cast<const char*>(s2), static_cast<size_t>(n2)));
  const nvl::TNVLCompareResult c = a.Compare(b, false, ignoreCase != nullptr, false);
  // SQLite wants a negative, zero or positive number; whatever is neither equal nor lower counts
  // as greater.
  return c == nvl::cmprEqual ? 0 : c == nvl::cmprLower ? -1 : 1;
}

// Holds the same rows twice, in the engine table T and in the SQLite table t. A test writes one
// condition in both dialects and compares the ids from EngineIds and SqliteIds. The parameter is
// true for disk and false for memory.
class FilterOracle : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The disk engine has to be registered before a session asks for it by name; TearDown clears
      // the factory again.
      nvl::RegisterDiskEngine();
      Session = nvltest::ConnectedEngineSession("DISK", Dir.File("f.nvl"));
    } else {
      Session = nvltest::ConnectedSession("MEMORY");
    }
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    static int caseSensitive = 0, caseInsensitive = 1;
    sqlite3_create_collation(Db, "NVL", SQLITE_UTF8, nullptr, CompareLikeTheEngine);
    // SQLite keeps this pointer and hands it to every comparison, so the variable is static and
    // outlives the connection. The collation above gets a null pointer and respects case.
    sqlite3_create_collation(Db, "NVLNOCASE", SQLITE_UTF8, &caseInsensitive, CompareLikeTheEngine);
    (void)caseSensitive;
    Exec("CREATE TABLE t(id INTEGER, i INTEGER, d REAL, s TEXT, s2 TEXT)");
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "I", nvl::aftInteger);
    nvltest::AddField(fields, "D", nvl::aftDouble);
    nvltest::AddField(fields, "S", nvl::aftString, 10);
    nvltest::AddField(fields, "S2", nvl::aftString, 10);
    {
      nvltest::TDataSet ds(*Session, "T");
      ds.Create(fields, indexes, constraints);
    }
    // The standard fixes what mt19937 yields for a seed, and pick uses a plain remainder, so every
    // run builds the same 80 rows. An added or moved draw changes all rows after it.
    std::mt19937 random(30);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int32_t id = 1; id <= 80; ++id) {
      TRow r{id, {}, {}, {}, {}};
      // About one value in five stays NULL, in each column on its own. Integers run from -5 to 15.
      if (pick(5)) r.I = pick(21) - 5;
      // Doubles run from -3.5 to 10 in steps of a half. Halves are exact in binary and in the six
      // decimals of to_string, so SQLite receives the same value as the engine.
      if (pick(5)) r.D = (pick(28) - 7) * 0.5;
      if (pick(5)) r.S = kTexts[pick(11)];
      if (pick(5)) r.S2 = kTexts[pick(11)];
      Rows.push_back(r);
    }
    Ds = std::make_unique<nvltest::TDataSet>(*Session, "T");
    Ds->Open();
    for (const TRow& r : Rows) {
      Ds->Append();
      Ds->SetInt("ID", r.Id);
      Ds->SetInt("I", r.I);
      // Left untouched for a NULL, as with the missing strings below, which are simply not set
      // after Append.
      nvl::TNVLVariant d;
      if (r.D) d.SetDataAsDouble(*r.D);
      Ds->Cursor.SetFieldValue(d, Ds->FieldNo("D"), false, Ds->Buffer);
      if (r.S) Ds->SetText("S", *r.S);
      if (r.S2) Ds->SetText("S2", *r.S2);
      ASSERT_EQ(Ds->Post(), 0);
      auto num = [](auto v) { return v ? std::to_string(*v) : std::string("NULL"); };
      auto txt = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("NULL"); };
      Exec("INSERT INTO t VALUES(" + std::to_string(r.Id) + "," + num(r.I) + "," +
           (r.D ? std::to_string(*r.D) : "NULL") + "," + txt(r.S) + "," + txt(r.S2) + ")");
    }
  }
  void TearDown() override {
    // The data set works on a cursor of the session and so has to go first.
    Ds.reset();
    Session.reset();
    sqlite3_close(Db);
    nvl::DiskDatabaseDataFactory = nullptr;
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    // A failed assertion only leaves Exec; the caller carries on, with the failure recorded.
    ASSERT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  std::vector<int32_t> SqliteIds(const std::string& where) {
    std::vector<int32_t> ids;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT id FROM t WHERE " + where + " ORDER BY id";
    // If the statement does not compile, stmt stays null, the step loop ends at once and the
    // result is empty, next to the reported failure.
    EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(Db) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }

  std::vector<int32_t> EngineIds(const std::string& filter, bool caseInsensitive, bool partial = false) {
    // The filter lasts for one walk only. If activation raises, the call below that removes it is
    // not reached, which is why the test of bad filters does its own clean-up.
    Ds->Cursor.ActivateFilters(filter, caseInsensitive, partial);
    std::vector<int32_t> ids;
    for (bool ok = Ds->First(); ok; ok = Ds->Next()) ids.push_back(static_cast<int32_t>(*Ds->Int("ID")));
    Ds->Cursor.DeactivateFilters();
    // SQLite returns its ids in order, while the engine table has no index to promise one, so
    // sorting makes the lists comparable.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Members are destroyed in reverse order, so the scope outlives everything else and the
  // directory outlives the session that may have a file in it.
  nvltest::TEngineScope Scope;
  nvltest::TempDir Dir;
  std::unique_ptr<nvl::TNVLLocalSession> Session;
  std::unique_ptr<nvltest::TDataSet> Ds;
  std::vector<TRow> Rows;
  sqlite3* Db = nullptr;
};

// A random condition in the dialect and the same condition for SQLite.
struct TCondition {
  std::string Dialect;
  std::string Sqlite;
};

// Builds each condition twice from the same draws, so both texts always describe the same tree. A
// fixed seed gives the same sequence again.
class TGenerator {
 public:
  TGenerator(uint32_t seed, bool caseInsensitive) : FRandom(seed), FCaseInsensitive(caseInsensitive) {}

  TCondition Condition(int depth) {
    // Above depth 0, one draw in ten gives NOT, one OR, two AND and the other six a predicate. At
    // depth 0 the kind is 7 to 9, so the recursion ends; depth 3 allows at most eight predicates.
    const int kind = depth > 0 ? Pick(10) : 7 + Pick(3);
    switch (kind) {
      case 0: {
        TCondition c = Condition(depth - 1);
        return {"NOT (" + c.Dialect + ")", "NOT (" + c.Sqlite + ")"};
      }
      case 1:
      case 2:
      case 3: {
        // The two are drawn in this order, one after the other. Every combination is put in
        // brackets, so the result does not depend on operator precedence in either dialect.
        TCondition a = Condition(depth - 1), b = Condition(depth - 1);
        const char* op = kind == 1 ? " OR " : " AND ";
        return {"(" + a.Dialect + op + b.Dialect + ")", "(" + a.Sqlite + op + b.Sqlite + ")"};
      }
      default:
        return Predicate();
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<unsigned>(n)); }
  std::string Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }
  std::string Text() { return kTexts[Pick(11)]; }
  std::string Collation() const { return FCaseInsensitive ? " COLLATE NVLNOCASE" : " COLLATE NVL"; }
  // NULL compared in NULL-lowest mode with a present value on the other side.
  static std::string NullLowest(const std::string& op, bool nullOnLeft) {
    // The result is SQL text for a CASE branch. With S NULL, S < 'ab' gives 1 and 'ab' < S gives
    // 0; = gives 0 and <> gives 1 on either side.
    const bool lower = nullOnLeft;
    if (op == "=") return "0";
    if (op == "<>") return "1";
    if (op == "<" || op == "<=") return lower ? "1" : "0";
    return lower ? "0" : "1";
  }

  // Each case returns a predicate and its SQLite form, adjusted wherever the two treat NULL or
  // case differently. A new case needs a larger bound in the switch, since the last one is the
  // default.
  TCondition Predicate() {
    switch (Pick(13)) {
      case 0: {
        const std::string op = Op(), c = std::to_string(Pick(21) - 5);
        // For a NULL the engine's comparison is false, where SQLite's is unknown. The difference
        // shows under NOT: NOT (I > 3) keeps a NULL row in the engine, and COALESCE to 0 makes
        // SQLite keep it too.
        return {"I " + op + " " + c, "COALESCE(i " + op + " " + c + ", 0)"};
      }
      case 1: {
        const std::string op = Op(), c = std::to_string(Pick(21) - 5);
        return {c + " " + op + " I", "COALESCE(" + c + " " + op + " i, 0)"};
      }
      case 2: {
        const std::string op = Op(), c = std::to_string((Pick(28) - 7) * 0.5);
        return {"D " + op + " " + c, "COALESCE(d " + op + " " + c + ", 0)"};
      }
      case 3: {
        const std::string op = Op();
        return {"I " + op + " D", "COALESCE(i " + op + " d, 0)"};
      }
      case 4: {
        const std::string op = Op(), t = Text();
        // A string column against a literal puts NULL lowest instead of making the test false, so
        // SQLite needs a CASE. Half of the draws swap the sides, which also swaps the NULL result.
        if (Pick(2))
          return {"S " + op + " '" + t + "'",
                  "(CASE WHEN s IS NULL THEN " + NullLowest(op, true) + " ELSE s " + op + " '" + t + "'" +
                      Collation() + " END)"};
        return {"'" + t + "' " + op + " S",
                "(CASE WHEN s IS NULL THEN " + NullLowest(op, false) + " ELSE '" + t + "' " + op + " s" +
                    Collation() + " END)"};
      }
      case 5: {
        const std::string op = Op();
        // Between two columns a NULL on either side makes the comparison false, unlike the literal
        // case above.
        return {"S " + op + " S2", "COALESCE(s " + op + " s2" + Collation() + ", 0)"};
      }
      case 6: {
        static const char* patterns[] = {"a%", "%b", "_b", "A%", "%", "a_c", "%a%"};
        const std::string p = patterns[Pick(7)];
        const bool negated = Pick(3) == 0;
        return {std::string("S ") + (negated ? "NOT " : "") + "LIKE '" + p + "'",
                std::string("s ") + (negated ? "NOT " : "") + "LIKE '" + p + "'"};
      }
      case 7: {
        std::string list = std::to_string(Pick(21) - 5) + ", " + std::to_string(Pick(21) - 5);
        const bool negated = Pick(2);
        return {std::string("I ") + (negated ? "NOT " : "") + "IN (" + list + ")",
                std::string("i ") + (negated ? "NOT " : "") + "IN (" + list + ")"};
      }
      case 8: {
        std::string list = "'" + Text() + "', '" + Text() + "'";
        const bool negated = Pick(2);
        // IN over strings ignores case in the engine even when the filter is case-sensitive, so
        // the collation is fixed and does not come from Collation().
        return {std::string("S ") + (negated ? "NOT " : "") + "IN (" + list + ")",
                std::string("s COLLATE NVLNOCASE ") + (negated ? "NOT " : "") + "IN (" + list + ")"};
      }
      case 9: {
        // The bounds are not ordered; with a above b the range is empty on both sides.
        const std::string a = std::to_string(Pick(21) - 5), b = std::to_string(Pick(21) - 5);
        const bool negated = Pick(2);
        return {std::string("I ") + (negated ? "NOT " : "") + "BETWEEN " + a + " AND " + b,
                std::string("i ") + (negated ? "NOT " : "") + "BETWEEN " + a + " AND " + b};
      }
      case 10: {
        const std::string a = Text(), b = Text();
        // BETWEEN on strings ignores case in both modes as well, hence the fixed collation.
        return {"S BETWEEN '" + a + "' AND '" + b + "'",
                "s COLLATE NVLNOCASE BETWEEN '" + a + "' AND '" + b + "'"};
      }
      case 11: {
        const std::string column = Pick(2) ? "I" : "S";
        const bool negated = Pick(2);
        const std::string lower = column == "I" ? "i" : "s";
        return {column + (negated ? " IS NOT NULL" : " IS NULL"), lower + (negated ? " IS NOT NULL" : " IS NULL")};
      }
      default: {
        const std::string op = Op(), c = std::to_string(Pick(21) - 5);
        const bool times = Pick(2);
        // Arithmetic on a NULL stays NULL, so the comparison is false, as for the bare column.
        return {std::string("I ") + (times ? "* 2" : "+ 2") + " " + op + " " + c,
                std::string("COALESCE(i ") + (times ? "* 2" : "+ 2") + " " + op + " " + c + ", 0)"};
      }
    }
  }

  std::mt19937 FRandom;
  bool FCaseInsensitive;
};

TEST_P(FilterOracle, RandomConditionsSelectWhatSqliteSelects) {
  int selectedSome = 0, selectedNone = 0;
  for (bool caseInsensitive : {false, true}) {
    Exec(std::string("PRAGMA case_sensitive_like = ") + (caseInsensitive ? "OFF" : "ON"));
    TGenerator generator(caseInsensitive ? 7 : 3, caseInsensitive);
    for (int n = 0; n < 200; ++n) {
      const TCondition c = generator.Condition(3);
      const std::vector<int32_t> expected = SqliteIds(c.Sqlite);
      // Stops at the first mismatch and prints both texts, which is enough to repeat the case by
      // hand.
      ASSERT_EQ(EngineIds(c.Dialect, caseInsensitive), expected)
          << c.Dialect << "\n" << c.Sqlite << (caseInsensitive ? "\n(case-insensitive)" : "");
      (expected.empty() || expected.size() == Rows.size() ? selectedNone : selectedSome)++;
    }
  }
  // Most conditions split the table.
  EXPECT_GT(selectedSome, 200);
}

TEST_P(FilterOracle, NullLowestComparisonsAgainstNull) {
  // The NULL keyword on the other side: NULL sorts lowest and equals NULL.
  EXPECT_EQ(EngineIds("I = NULL", false), SqliteIds("i IS NULL"));
  EXPECT_EQ(EngineIds("I <> NULL", false), SqliteIds("i IS NOT NULL"));
  EXPECT_EQ(EngineIds("I > NULL", false), SqliteIds("i IS NOT NULL"));
  EXPECT_EQ(EngineIds("I <= NULL", false), SqliteIds("i IS NULL"));
  // NULL equals NULL and every other value is higher, so all rows pass; for the same reason
  // nothing is below NULL.
  EXPECT_EQ(EngineIds("I >= NULL", false).size(), Rows.size());
  EXPECT_TRUE(EngineIds("I < NULL", false).empty());
  // An empty string literal acts as NULL. No row holds an empty text, so only the NULL rows can
  // match.
  EXPECT_EQ(EngineIds("S = ''", false), SqliteIds("s IS NULL"));
  EXPECT_EQ(EngineIds("s <> ''", false), SqliteIds("s IS NOT NULL"));
}

// Concatenation skips NULL operands and is NULL only when all of them are;
// for SQLite each operand is written as COALESCE(x, '') and the all-NULL case
// apart.
TEST_P(FilterOracle, ConcatenationSkipsNulls) {
  // For S = 'ab' and S2 NULL this gives 'ab', as in the engine. Two NULLs give an empty string
  // here but NULL in the engine, so the > case excludes them explicitly.
  const std::string both = "COALESCE(s, '') || COALESCE(s2, '')";
  const std::pair<const char*, std::string> cases[] = {
      {"S || S2 = 'ab'", both + " = 'ab' COLLATE NVL"},
      {"S + S2 > 'b'", "NOT (s IS NULL AND s2 IS NULL) AND " + both + " > 'b' COLLATE NVL"},
      {"S || 'b' = 'ab'", "COALESCE(s, '') || 'b' = 'ab' COLLATE NVL"},
      {"S || S2 LIKE 'a%'", both + " LIKE 'a%'"},
      {"S || S2 IS NULL", "s IS NULL AND s2 IS NULL"},
      {"UPPER(S || S2) = 'ABB'", "upper(" + both + ") = 'ABB'"},
  };
  Exec("PRAGMA case_sensitive_like = ON");
  for (const auto& [dialect, sqlite] : cases) {
    const std::vector<int32_t> expected = SqliteIds(sqlite);
    // An empty list on both sides would agree without showing anything, so each case must select
    // some rows.
    EXPECT_FALSE(expected.empty()) << dialect;
    EXPECT_EQ(EngineIds(dialect, false), expected) << dialect;
  }
}

TEST_P(FilterOracle, PartialCompareMatchesPrefixesOnly) {
  // 'Sm*' matches what begins with Sm, not the shorter S.
  EXPECT_EQ(EngineIds("S = 'Sm*'", false, true), SqliteIds("substr(s, 1, 2) = 'Sm'"));
  // NULL rows count as different, since NULL sorts lowest against a literal. The shorter S differs
  // as well, while Sm and Smith do not.
  EXPECT_EQ(EngineIds("S <> 'Sm*'", false, true), SqliteIds("s IS NULL OR substr(s, 1, 2) <> 'Sm'"));
  // Without partial compare the asterisk is a character.
  EXPECT_TRUE(EngineIds("S = 'Sm*'", false, false).empty());
  // A lone '*' matches every present value.
  EXPECT_EQ(EngineIds("S = '*'", false, true), SqliteIds("s IS NOT NULL"));
}

TEST_P(FilterOracle, BadFiltersRaiseAndLeaveNoFilter) {
  struct TBad {
    const char* Text;
    int32_t Code;
  };
  const TBad bad[] = {
      {"", 30119},          {" ; ", 30119},        {"I = 1 B", 30064},   {"I = 1; I = 2", 30064},
      {"NOSUCH = 1", 30115}, {"I = ", 30066},      {"I = :p", 30358},    {"(I = 1", 30059},
      {"I IN (SELECT I FROM T)", 30657}, {"LASTAUTOINC(T, ID) = 1", 30658},
  };
  for (const TBad& b : bad) {
    // First and Next are called inside the check too, so an error counts whether it comes on
    // activation or while rows are read.
    EXPECT_EQ(CodeOf([&] { Ds->Cursor.ActivateFilters(b.Text, false, false); if (Ds->First()) Ds->Next(); }),
              b.Code)
        << b.Text;
    // Removes whatever the failed activation left behind, so the next text starts without a
    // filter.
    Ds->Cursor.DeactivateFilters();
  }
  // The cursor still filters afterwards.
  EXPECT_EQ(EngineIds("I = 3", false), SqliteIds("i = 3"));
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, FilterOracle, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

// ---------------------------------------------------------------------------
// The NULL rules per connective and predicate, on constants: x stands for a
// NULL of the column's kind (raw-NULL mode: a NULL integer parameter against
// numbers; NULL-lowest mode: the NULL keyword).
// ---------------------------------------------------------------------------

std::string Truth(const std::string& text) {
  // Evaluates a text without cursor or parameters, so only constants can appear in it. NULL is
  // tested first because a boolean alone could not tell unknown from false.
  nvl::TNVLSQLExpression expression;
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  expression.ParseForBooleanExpression(lexer);
  nvl::TNVLVariant* v = expression.GetValue(true);
  return v->GetIsNull() ? "NULL" : v->GetDataAsBoolean() ? "TRUE" : "FALSE";
}

TEST(NullRules, ConnectivesAndPredicates) {
  // NULL = 1 is already FALSE here, so it cannot serve as an unknown operand; NULL IN (1) can. A
  // NULL in the list is passed over: 2 IN (1, NULL) is FALSE, where standard SQL gives unknown.
  const std::pair<const char*, const char*> rules[] = {
      // three-valued connectives; (NULL = 1) stands for an unknown operand via IN
      {"(NULL IN (1)) AND 1 = 0", "FALSE"},
      {"1 = 0 AND (NULL IN (1))", "FALSE"},
      {"(NULL IN (1)) AND 1 = 1", "NULL"},
      {"(NULL IN (1)) OR 1 = 1", "TRUE"},
      {"(NULL IN (1)) OR 1 = 0", "NULL"},
      {"NOT (NULL IN (1))", "NULL"},
      // predicates over NULL
      {"NULL IN (1, 2)", "NULL"},
      {"NULL NOT IN (1, 2)", "NULL"},
      {"2 IN (1, NULL)", "FALSE"},
      {"2 NOT IN (1, NULL)", "TRUE"},
      {"NULL BETWEEN 1 AND 2", "NULL"},
      {"1 BETWEEN NULL AND 2", "NULL"},
      {"5 BETWEEN 9 AND 1", "FALSE"},
      {"NOT (5 BETWEEN 9 AND 1)", "TRUE"},
      {"'b' BETWEEN 'A' AND 'C'", "TRUE"},
      {"'abc' IN ('ABC')", "TRUE"},
      {"'abc' = 'ABC'", "FALSE"},
      {"NULL LIKE 'a%'", "NULL"},
      {"NOT ('x' LIKE NULL)", "NULL"},
      {"NULL IS NULL", "TRUE"},
      {"1 IS NOT NULL", "TRUE"},
      // comparisons never give NULL: raw-NULL mode (no column) makes them FALSE
      {"NULL = 1", "FALSE"},
      {"NULL <> 1", "FALSE"},
      {"NOT (NULL > 1)", "TRUE"},
      {"(NULL = 1) IS UNKNOWN", "FALSE"},
      {"(1 = 1) IS NOT FALSE", "TRUE"},
      // CASE: a simple CASE ignores case
      {"CASE 'a' WHEN 'A' THEN 1 ELSE 2 END = 1", "TRUE"},
  };
  for (const auto& [text, expected] : rules) EXPECT_EQ(Truth(text), expected) << text;
  // Errors of evaluation leave the expression usable.
  EXPECT_EQ(CodeOf([] { Truth("1 LIKE 2"); }), 30120);
}

// Parameters reach the tree as values, whatever they hold.
TEST(ParameterValues, StayValues) {
  nvl::TNVLSQLParams params;
  nvl::TNVLSQLParam* p = params.AddCreated();
  p->Name = "P";
  // The value contains quotes and SQL words. It must be compared as one string, so it differs from
  // 'a' in the first expression.
  p->SetDataAsString("x' OR '1' = '1; DROP TABLE T");
  nvl::TNVLSQLExpression expression;
  nvl::TNVLLexer lexer("'a' = :P", &params);
  lexer.GetNextCommand();
  expression.ParseForBooleanExpression(lexer);
  EXPECT_FALSE(expression.GetResult());
  // The same text as a literal, with its quotes doubled, must equal the parameter. The expression
  // object is used again, so the second parse has to replace the first tree.
  nvl::TNVLLexer lexer2("'x'' OR ''1'' = ''1; DROP TABLE T' = :P", &params);
  lexer2.GetNextCommand();
  expression.ParseForBooleanExpression(lexer2);
  EXPECT_TRUE(expression.GetResult());
}

}  // namespace

namespace {

// An 8-bit column compared with a wide-string parameter compares as 8-bit text
// once bound.
TEST_P(FilterOracle, WideParameterAgainstAnEightBitColumn) {
  nvl::TNVLSQLParams params;
  nvl::TNVLSQLParam* p = params.AddCreated();
  p->Name = "W";
  p->SetDataAsWideString(u"ab");
  nvl::TNVLSQLExpression expression;
  nvl::TNVLLexer lexer("S = :W", &params);
  lexer.GetNextCommand();
  // The cursor is passed so that S can be resolved to a column; the filter mechanism of the cursor
  // is not used in this test.
  expression.ParseForBooleanExpression(lexer, &Ds->Cursor);
  std::vector<int32_t> ids;
  for (bool ok = Ds->First(); ok; ok = Ds->Next()) {
    // The expression reads its columns from this buffer, so it is assigned for each row before the
    // result is asked for.
    expression.AssignCursorBuffer(Ds->Buffer, false);
    if (expression.GetResult()) ids.push_back(static_cast<int32_t>(*Ds->Int("ID")));
  }
  std::sort(ids.begin(), ids.end());
  // SQLite compares byte by byte by default, so Ab and AB do not count as ab.
  EXPECT_EQ(ids, SqliteIds("s = 'ab'"));
  // Makes sure the comparison above was not between two empty lists.
  EXPECT_FALSE(ids.empty());
}

}  // namespace
