// Subqueries in expressions: scalar, IN, EXISTS and the quantified
// comparisons, run as SELECT text against SQLite over the same rows, the
// quantified ones and the NULL cases of IN against a brute-force evaluator of
// the dialect's rules; errors; how often subquery texts are parsed and run.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressionsSubquery.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/QueryFixture.h"

namespace {

using nvltest::CodeOf;
using nvltest::Show;
using nvltest::TRows;

class Subqueries : public nvltest::QueryTest {};

TEST_F(Subqueries, EveryKindMatchesSqlite) {
  struct TCase {
    const char* engine;
    const char* sqlite;  // "" when the same text
  };
  const std::vector<TCase> cases = {
      // scalar, uncorrelated: in the select list and in WHERE
      {"SELECT ID, (SELECT B FROM T2 WHERE ID = 2) FROM T1", ""},
      {"SELECT ID FROM T1 WHERE A = (SELECT B FROM T2 WHERE ID = 1)", ""},
      {"SELECT ID FROM T1 WHERE (SELECT S FROM T2 WHERE ID = 2) = S", ""},
      // scalar, correlated, with the outer table named inside
      {"SELECT ID, (SELECT B FROM T2 WHERE T2.ID = T1.ID - 3) FROM T1 WHERE ID > 3", ""},
      {"SELECT ID, (SELECT S FROM T2 WHERE T2.ID = T1.ID - 3) || '!' FROM T1 WHERE ID > 3 AND ID <> 7", ""},
      {"SELECT ID FROM T1 WHERE A = (SELECT B FROM T2 WHERE T2.ID = CASE WHEN T1.ID > 5 THEN T1.ID - 5 ELSE "
       "T1.ID END)",
       ""},
      // IN over a subquery without NULLs, uncorrelated and correlated
      {"SELECT ID FROM T1 WHERE A IN (SELECT B FROM T2 WHERE B IS NOT NULL)", ""},
      {"SELECT ID FROM T1 WHERE A IS NOT NULL AND A NOT IN (SELECT B FROM T2 WHERE B IS NOT NULL)", ""},
      {"SELECT ID FROM T1 WHERE S IN (SELECT S FROM T2 WHERE S IS NOT NULL)", ""},
      {"SELECT ID FROM T1 WHERE ID IN (SELECT ID FROM T2 WHERE T2.B = T1.A)", ""},
      {"SELECT ID FROM T1 WHERE ID IN ((SELECT ID FROM T2 WHERE B IS NOT NULL))",
       "SELECT ID FROM T1 WHERE ID IN (SELECT ID FROM T2 WHERE B IS NOT NULL)"},
      // EXISTS, uncorrelated and correlated, with and without parentheses
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT * FROM T2 WHERE B > 40)", ""},
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT * FROM T2 WHERE B > 90)", ""},
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT ID FROM T2 WHERE T2.S = T1.S)", ""},
      {"SELECT ID FROM T1 WHERE NOT EXISTS ((SELECT ID FROM T2 WHERE T2.B = T1.A))",
       "SELECT ID FROM T1 WHERE NOT EXISTS (SELECT ID FROM T2 WHERE T2.B = T1.A)"},
      {"SELECT ID FROM T1 WHERE EXISTS SELECT ID FROM T2 WHERE T2.ID = T1.ID",
       "SELECT ID FROM T1 WHERE EXISTS (SELECT ID FROM T2 WHERE T2.ID = T1.ID)"},
      // one table name inside and outside: the inner T1 is the subquery's own
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT * FROM T1 X WHERE X.A > T1.A)", ""},
      {"SELECT ID FROM T1 WHERE A IN (SELECT A FROM T1 WHERE ID > 5 AND A IS NOT NULL)", ""},
      {"SELECT ID, (SELECT S FROM T1 X WHERE X.ID = 9 - T1.ID) FROM T1", ""},
      // nested: a subquery inside a correlated one
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT ID FROM T2 WHERE T2.ID = T1.ID AND T2.B IN "
       "(SELECT A FROM T1 WHERE A IS NOT NULL))",
       ""},
      {"SELECT ID FROM T1 WHERE A = (SELECT B FROM T2 WHERE ID = (SELECT ID FROM T1 WHERE S = 'Zed') - 6)", ""},
      // EXISTS over rows whose first column is NULL
      {"SELECT ID FROM T1 WHERE EXISTS (SELECT B FROM T2 WHERE B IS NULL)", ""},
      // beside joins, grouping and FROM subqueries
      {"SELECT T1.ID, T2.ID FROM T1 JOIN T2 ON T1.A = T2.B WHERE EXISTS (SELECT * FROM T1 X WHERE X.S = T2.S)", ""},
      {"SELECT T1.ID FROM T1, T2 WHERE T1.ID = T2.ID AND T2.B IN (SELECT A FROM T1 WHERE A IS NOT NULL)", ""},
      {"SELECT S, COUNT(*) FROM T1 WHERE A IN (SELECT B FROM T2 WHERE B IS NOT NULL) GROUP BY S", ""},
      {"SELECT D.ID FROM (SELECT ID, A FROM T1 WHERE EXISTS (SELECT * FROM T2 WHERE T2.ID = T1.ID)) D "
       "WHERE D.A IS NOT NULL",
       ""},
      {"SELECT ID FROM T1 WHERE (SELECT COUNT(*) FROM T2 WHERE T2.B > T1.A) = 2", ""},
      // correlated over a join of joins: the inner joins are materialised
      // before the outer columns are read
      {"SELECT T1.ID FROM T1 LEFT JOIN T2 ON T1.ID = T2.ID LEFT JOIN T2 Y ON T1.A = Y.B "
       "WHERE EXISTS (SELECT * FROM T2 X WHERE X.B = T1.A)",
       ""},
      {"SELECT T1.ID, Y.ID FROM T1 JOIN T2 ON T1.ID = T2.ID JOIN T2 Y ON T1.A = Y.B "
       "WHERE EXISTS (SELECT * FROM T2 X WHERE X.ID = Y.ID AND X.S = T2.S)",
       ""},
      {"SELECT T1.ID FROM T1 LEFT JOIN (SELECT ID, S FROM T2) D ON T1.ID = D.ID RIGHT JOIN T2 Y ON T1.A = Y.B "
       "WHERE NOT EXISTS (SELECT * FROM T1 X WHERE X.S = D.S)",
       ""},
      {"SELECT T1.ID, (SELECT COUNT(*) FROM T2 X WHERE X.ID = T2.ID) FROM T1 LEFT JOIN T2 ON T1.ID = T2.ID "
       "LEFT JOIN T2 Y ON T1.A = Y.B",
       ""},
      {"SELECT T1.ID, Y.ID FROM T1 LEFT JOIN (SELECT ID, S FROM T2) D ON T1.ID = D.ID LEFT JOIN T2 Y "
       "ON T1.ID = Y.ID AND EXISTS (SELECT * FROM T2 X WHERE X.S = D.S)",
       ""},
      // ... and over FROM subqueries whose column only the subquery reads
      {"SELECT T1.ID, (SELECT COUNT(*) FROM T2 X WHERE X.ID = E.ID) FROM T1 LEFT JOIN (SELECT ID, A FROM T1) D "
       "ON T1.ID = D.ID LEFT JOIN (SELECT ID, S FROM T2) E ON T1.S = E.S",
       ""},
      {"SELECT DISTINCT T1.S, (SELECT COUNT(*) FROM T2 X WHERE X.ID = D.A) FROM T1 LEFT JOIN (SELECT ID, A FROM T1 "
       "WHERE A > 10) D ON T1.ID = D.ID FULL JOIN (SELECT ID, S FROM T2 WHERE B > 20) E ON T1.S = E.S",
       ""},
      // a subquery in a set operation's branch
      {"SELECT ID FROM T1 WHERE A IN (SELECT B FROM T2 WHERE B IS NOT NULL) UNION SELECT ID FROM T2 WHERE "
       "EXISTS (SELECT * FROM T1 WHERE T1.ID = T2.ID + 5)",
       ""},
  };
  for (const TCase& c : cases) {
    const std::string expected = *c.sqlite ? c.sqlite : c.engine;
    TRows engine;
    ASSERT_NO_THROW(engine = Engine(c.engine)) << c.engine;
    EXPECT_EQ(Show(engine), Show(Sqlite(expected))) << c.engine;
  }
}

// The dialect's comparison of IN and ALL/ANY/SOME: NULL lowest and equal to
// NULL, strings case-sensitive.
using TValue = std::optional<int>;

int Order(const TValue& a, const TValue& b) {
  if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value() ? 0 : !a.has_value() ? -1 : 1;
  const int x = a.value_or(0), y = b.value_or(0);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool Holds(const std::string& op, int c) {
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  return c >= 0;
}

bool Quantified(const TValue& left, const std::string& op, bool all, const std::vector<TValue>& rows) {
  for (const TValue& r : rows)
    if (Holds(op, Order(left, r)) != all) return !all;
  return all;
}

TEST_F(Subqueries, QuantifiedComparisonsFollowTheDialectsRules) {
  // Subquery row sets of T2.B: none, plain, with NULL rows, only NULL.
  struct TSet {
    const char* where;
    std::vector<TValue> values;
  };
  const std::vector<TSet> sets = {
      {"B > 90", {}},
      {"ID < 4", {10, 30, 30}},
      {"ID > 3", {50, std::nullopt}},
      {"B IS NULL", {std::nullopt}},
  };
  const std::vector<std::string> ops = {"=", "<>", "<", ">", "<=", ">="};
  for (const TSet& set : sets)
    for (const std::string& op : ops)
      for (const char* quantifier : {"ALL", "ANY", "SOME"}) {
        const std::string sql = std::string("SELECT ID FROM T1 WHERE A ") + op + " " + quantifier +
                                " (SELECT B FROM T2 WHERE " + set.where + ")";
        TRows expected;
        for (const nvltest::TFixtureRow& r : nvltest::T1Rows())
          if (Quantified(r.Number, op, std::string(quantifier) == "ALL", set.values))
            expected.push_back({std::to_string(r.Id)});
        std::sort(expected.begin(), expected.end());
        TRows engine;
        ASSERT_NO_THROW(engine = Engine(sql)) << sql;
        EXPECT_EQ(Show(engine), Show(expected)) << sql;
      }
}

TEST_F(Subqueries, InOverNoRowsNullRowsAndNullValues) {
  // IN is = ANY of the same rules: NULL finds a NULL row, NOT IN is its negation.
  struct TSet {
    const char* where;
    std::vector<TValue> values;
  };
  const std::vector<TSet> sets = {
      {"B > 90", {}}, {"ID < 4", {10, 30, 30}}, {"ID > 3", {50, std::nullopt}}, {"B IS NULL", {std::nullopt}}};
  for (const TSet& set : sets)
    for (const bool negated : {false, true})
      for (const char* probe : {"A", "(SELECT A FROM T1 WHERE ID = 8)"}) {
        const std::string sql = std::string("SELECT ID FROM T1 WHERE ") + probe + (negated ? " NOT" : "") +
                                " IN (SELECT B FROM T2 WHERE " + set.where + ")";
        TRows expected;
        for (const nvltest::TFixtureRow& r : nvltest::T1Rows()) {
          TValue value;
          if (std::string(probe) == "A") value = r.Number;
          if (Quantified(value, "=", false, set.values) != negated) expected.push_back({std::to_string(r.Id)});
        }
        std::sort(expected.begin(), expected.end());
        TRows engine;
        ASSERT_NO_THROW(engine = Engine(sql)) << sql;
        EXPECT_EQ(Show(engine), Show(expected)) << sql;
      }
  // Whole values, case-sensitive: only the exact "abc" and "x" of T2 are found.
  EXPECT_EQ(Show(Engine("SELECT ID FROM T1 WHERE S IN (SELECT S FROM T2 WHERE ID = 1)")), Show({{"2"}}));
}

TEST_F(Subqueries, RowAndColumnCountErrors) {
  struct TCase {
    const char* sql;
    int32_t code;
  };
  const std::vector<TCase> cases = {
      {"SELECT ID FROM T1 WHERE A = (SELECT B FROM T2 WHERE B > 90)", 20249},
      {"SELECT ID, (SELECT B FROM T2 WHERE B > 90) FROM T1", 20249},
      {"SELECT ID FROM T1 WHERE A = (SELECT B FROM T2 WHERE B = 30)", 20247},
      {"SELECT ID, (SELECT B FROM T2 WHERE T2.ID > T1.ID) FROM T1", 20247},
      {"SELECT ID FROM T1 WHERE A = (SELECT ID, B FROM T2 WHERE ID = 1)", 20246},
      {"SELECT ID FROM T1 WHERE A IN (SELECT * FROM T2)", 20246},
      {"SELECT ID FROM T1 WHERE A > ALL (SELECT ID, B FROM T2)", 20246},
      {"SELECT ID FROM T1 WHERE A IN (SELECT B FROM T2 UNION T2)", 30194},
      {"SELECT ID FROM T1 WHERE A IN (SELECT B FROM NOSUCH)", 10303},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CodeOf([&] { Engine(c.sql); }), c.code) << c.sql;
  }
  // A scalar subquery with one row and several columns is fine for EXISTS.
  EXPECT_EQ(Engine("SELECT ID FROM T1 WHERE ID = 1 AND EXISTS (SELECT * FROM T2 WHERE ID = 1)").size(), 1u);
}

TEST_F(Subqueries, SeveralStatementsKeepTheirOwnSubqueryTexts) {
  // The last statement's result; the first statement's correlated subquery
  // is parsed again while the lexer stands on the last command.
  const TRows rows = Engine(
      "SELECT ID FROM T2 WHERE EXISTS (SELECT * FROM T1 WHERE T1.ID = T2.ID); "
      "SELECT ID, (SELECT S FROM T2 WHERE T2.ID = T1.ID) FROM T1 WHERE A IN (SELECT B FROM T2 WHERE ID < 3) AND "
      "ID < 6");
  EXPECT_EQ(Show(rows), Show(Sqlite("SELECT ID, (SELECT S FROM T2 WHERE T2.ID = T1.ID) FROM T1 WHERE A IN "
                                    "(SELECT B FROM T2 WHERE ID < 3) AND ID < 6")));
}

TEST_F(Subqueries, ReparsingPutsTheLexerBack) {
  nvl::TNVLLexer lexer("SELECT B FROM T2 WHERE ID = 2; SELECT B FROM T2 WHERE B > 90; SELECT ID FROM T1", nullptr);
  lexer.GetNextCommand();
  nvl::TNVLExprNodeSubquery found(true, true, Query.get(), &lexer);
  nvl::TToken token;
  EXPECT_FALSE(lexer.GetCurrentToken(token));  // the text was read to its end
  lexer.GetNextCommand();
  nvl::TNVLExprNodeSubquery empty(true, true, Query.get(), &lexer);
  lexer.GetNextCommand();
  ASSERT_TRUE(lexer.SetCurrentTokenNo(2));
  auto expectPosition = [&](const char* after) {
    EXPECT_EQ(lexer.GetCurrentCommandNo(), 2) << after;
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 2) << after;
  };
  EXPECT_EQ(found.GetDataType(), nvl::aftInteger);
  expectPosition("type");
  EXPECT_EQ(found.GetDataValue().GetDataAsSignedInt64(), 30);
  expectPosition("value");
  EXPECT_EQ(CodeOf([&] { empty.GetDataValue(); }), 20249);
  expectPosition("error");
  EXPECT_TRUE(found.Exists());
  expectPosition("EXISTS");
  EXPECT_EQ(found.ParseCount(), 4);  // once when made, then for the type and each run
}

TEST_F(Subqueries, NestingIsBoundedAndEachTextParsedBoundedTimes) {
  // d nested subqueries, each inside parentheses that the grammar could share
  // between the subquery and a parenthesized value or query expression:
  // SELECT ID FROM T1 WHERE ID IN ((SELECT ID FROM T2 WHERE ID IN (((... 1 ...)))))
  auto nested = [](int depth, int parentheses, bool correlated) {
    std::string sql = "1";
    for (int i = 0; i < depth; ++i) {
      const std::string table = i % 2 ? "T1" : "T2";
      const std::string outer = i % 2 ? "T2" : "T1";
      sql = "SELECT ID FROM " + table + " WHERE " + (correlated && i > 0 ? "ID = " + outer + ".ID AND " : "") +
            "ID IN " + std::string(static_cast<size_t>(parentheses), '(') + sql +
            std::string(static_cast<size_t>(parentheses), ')');
    }
    return "SELECT ID FROM T1 WHERE ID IN " + std::string(static_cast<size_t>(parentheses) + 1, '(') +
           sql.substr(sql.find("SELECT")) + std::string(static_cast<size_t>(parentheses) + 1, ')');
  };
  auto parsesWhileParsing = [&](const std::string& sql) {
    nvltest::TCountSelects count;
    nvl::TNVLLexer lexer(sql, nullptr);
    nvl::TNVLLocalSQLProcessor processor(Query.get());
    processor.Parse(lexer);
    return nvltest::TCountSelects::Parses;
  };
  for (const int parentheses : {1, 3})
    for (const bool correlated : {false, true})
      for (int depth = 1; depth <= 8; ++depth) {
        const std::string sql = nested(depth, parentheses, correlated);
        // The statement and each subquery text once.
        EXPECT_EQ(parsesWhileParsing(sql), depth + 1) << sql;
      }
  // Running an uncorrelated chain parses it again a number of times that grows
  // with the square of the depth, not exponentially.
  std::vector<int> parses;
  for (int depth = 1; depth <= 8; ++depth) {
    nvltest::TCountSelects count;
    EXPECT_EQ(Show(Engine(nested(depth, 1, false))), Show({{"1"}})) << depth;
    parses.push_back(nvltest::TCountSelects::Parses);
  }
  std::string figures;
  for (int p : parses) figures += std::to_string(p) + " ";
  for (int depth = 1; depth <= 8; ++depth)
    EXPECT_LE(parses[static_cast<size_t>(depth - 1)], 2 * (depth + 1) * (depth + 1)) << figures;
  // A correlated chain gives the rows SQLite gives.
  EXPECT_EQ(Show(Engine(nested(5, 1, true))), Show(Sqlite(nested(5, 1, true))));
  // Deeper than expressions may nest: 30656, not a stack overflow.
  EXPECT_EQ(CodeOf([&] { Engine(nested(nvl::TNVLSQLExpression::MaxNesting + 1, 1, false)); }), 30656);
}

TEST_F(Subqueries, UncorrelatedSubqueriesRunOnceCorrelatedOncePerRow) {
  // SELECTs parsed while the statement runs: a subquery is parsed again for
  // each of its runs.
  auto parses = [&](const std::string& sql) {
    nvltest::TCountSelects count;
    Engine(sql);
    return nvltest::TCountSelects::Parses;
  };
  const int uncorrelated = parses("SELECT ID FROM T1 WHERE A IN (SELECT B FROM T2)");
  const int uncorrelatedHalf = parses("SELECT ID FROM T1 WHERE ID > 4 AND A IN (SELECT B FROM T2)");
  EXPECT_EQ(uncorrelated, uncorrelatedHalf);
  EXPECT_LE(uncorrelated, 8);
  const int correlated = parses("SELECT ID FROM T1 WHERE A IN (SELECT B FROM T2 WHERE T2.ID = T1.ID)");
  EXPECT_GE(correlated, static_cast<int>(nvltest::T1Rows().size()));
  EXPECT_LE(correlated, uncorrelated + 2 * static_cast<int>(nvltest::T1Rows().size()));
}

}  // namespace
