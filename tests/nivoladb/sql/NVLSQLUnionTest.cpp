// Query expressions: set operations over SELECTs run as SELECT text against
// SQLite over the same rows (ALL forms SQLite lacks against a multiset model),
// precedence and grouping, CORRESPONDING, the statement's own ORDER BY, INTO
// and the grammar's errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLUnion.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/QueryFixture.h"

namespace {

using nvltest::CodeOf;
using nvltest::Show;
using nvltest::TRows;

// Adds no state of its own; it only gives these tests a suite name. The helpers they call come
// with the base fixture.
class QueryExpressions : public nvltest::QueryTest {};

// Each case runs one text on the engine and one on SQLite and compares the two results as Show()
// text. Sqlite() returns sorted rows, so a case here proves which rows come back and how often,
// not their order.
TEST_F(QueryExpressions, SetOperatorsMatchSqlite) {
  struct TCase {
    const char* engine;
    const char* sqlite;  // "" when the same text
  };
  // SQLite gives all set operators one precedence, groups them from the left and takes no
  // parenthesised SELECT as an operand. Where the engine groups differently, the SQLite text wraps
  // that group as SELECT * FROM (...). CORRESPONDING is unknown to SQLite, so its text spells out
  // the matched columns on both sides.
  const std::vector<TCase> cases = {
      {"SELECT A FROM T1 UNION SELECT B FROM T2", ""},
      {"SELECT A, S FROM T1 UNION ALL SELECT B, S FROM T2", ""},
      {"SELECT S FROM T1 UNION SELECT S FROM T2", ""},
      {"SELECT A FROM T1 INTERSECT SELECT B FROM T2", ""},
      {"SELECT S FROM T1 INTERSECT SELECT S FROM T2", ""},
      {"SELECT A FROM T1 EXCEPT SELECT B FROM T2", ""},
      {"SELECT A FROM T1 MINUS SELECT B FROM T2", "SELECT A FROM T1 EXCEPT SELECT B FROM T2"},
      {"SELECT S FROM T2 EXCEPT SELECT S FROM T1", ""},
      // operators of one level group from the left
      {"SELECT A FROM T1 UNION SELECT B FROM T2 UNION ALL SELECT A FROM T1 WHERE ID < 3", ""},
      {"SELECT A FROM T1 EXCEPT SELECT B FROM T2 UNION SELECT ID FROM T2", ""},
      // INTERSECT binds tighter: A UNION B INTERSECT C is A UNION (B INTERSECT C)
      {"SELECT ID FROM T2 UNION SELECT A FROM T1 INTERSECT SELECT B FROM T2",
       "SELECT ID FROM T2 UNION SELECT * FROM (SELECT A FROM T1 INTERSECT SELECT B FROM T2)"},
      {"SELECT A FROM T1 EXCEPT SELECT B FROM T2 INTERSECT SELECT A FROM T1 WHERE ID > 4",
       "SELECT A FROM T1 EXCEPT SELECT * FROM (SELECT B FROM T2 INTERSECT SELECT A FROM T1 WHERE ID > 4)"},
      // parentheses group
      {"(SELECT ID FROM T2 UNION SELECT A FROM T1) INTERSECT SELECT B FROM T2",
       "SELECT * FROM (SELECT ID FROM T2 UNION SELECT A FROM T1) INTERSECT SELECT B FROM T2"},
      {"SELECT A FROM T1 EXCEPT (SELECT B FROM T2 UNION SELECT ID FROM T2)",
       "SELECT A FROM T1 EXCEPT SELECT * FROM (SELECT B FROM T2 UNION SELECT ID FROM T2)"},
      {"((SELECT A FROM T1)) UNION ((SELECT B FROM T2))", "SELECT A FROM T1 UNION SELECT B FROM T2"},
      // CORRESPONDING: by the columns of both sides, or by the list
      {"SELECT ID, S FROM T1 UNION CORRESPONDING BY (S) SELECT B, S FROM T2",
       "SELECT S FROM T1 UNION SELECT S FROM T2"},
      {"SELECT ID, A FROM T1 EXCEPT CORRESPONDING SELECT B, ID FROM T2",
       "SELECT ID FROM T1 EXCEPT SELECT ID FROM T2"},
      {"SELECT ID, S, A FROM T1 UNION ALL CORRESPONDING BY (S, ID) SELECT S, ID FROM T2",
       "SELECT S, ID FROM T1 UNION ALL SELECT S, ID FROM T2"},
      // a single SELECT is a query expression of one leaf
      {"SELECT ID, S FROM T1 WHERE A IS NULL", ""},
      {"(SELECT ID, S FROM T1 WHERE A IS NULL)", "SELECT ID, S FROM T1 WHERE A IS NULL"},
  };
  for (const TCase& c : cases) {
    // The test reads the first character, so the field may be empty but must not be null.
    const std::string expected = *c.sqlite ? c.sqlite : c.engine;
    TRows engine;
    // An exception ends the whole test here, so the cases after a throwing one are not run.
    ASSERT_NO_THROW(engine = Engine(c.engine)) << c.engine;
    EXPECT_EQ(Show(engine), Show(Sqlite(expected))) << c.engine;
  }
}

// SQLite runs only the two operand SELECTs, each by itself. The expected rows are then worked out
// from how often a row occurs on either side, so no rewritten SQL is needed for the operator.
TEST_F(QueryExpressions, AllFormsKeepDuplicatesByCount) {
  // Multisets of A (T1) and B (T2) with a third input of duplicates.
  auto counts = [&](const std::string& sql) {
    // The key is the whole row, so two rows count as duplicates only when all their columns are
    // equal.
    std::map<TRows::value_type, int> out;
    for (const auto& row : Sqlite(sql)) ++out[row];
    return out;
  };
  struct TCase {
    const char* op;
    const char* left;
    const char* right;
  };
  const std::vector<TCase> cases = {
      {"INTERSECT ALL", "SELECT A FROM T1", "SELECT B FROM T2"},
      {"INTERSECT ALL", "SELECT S FROM T1", "SELECT S FROM T1 WHERE ID > 2"},
      {"EXCEPT ALL", "SELECT A FROM T1", "SELECT B FROM T2"},
      {"EXCEPT ALL", "SELECT S FROM T1", "SELECT S FROM T1 WHERE ID > 5"},
      {"MINUS ALL", "SELECT A FROM T1", "SELECT A FROM T1 WHERE ID = 3"},
  };
  for (const TCase& c : cases) {
    const std::string sql = std::string(c.left) + " " + c.op + " " + c.right;
    const auto left = counts(c.left), right = counts(c.right);
    // A prefix test: rfind with position 0 can match only at the start. EXCEPT ALL and MINUS ALL
    // both fall to the subtracting branch below.
    const bool intersect = std::string(c.op).rfind("INTERSECT", 0) == 0;
    TRows expected;
    // Walking only the left side is enough: a row found only on the right yields no copies under
    // either operator.
    for (const auto& [row, count] : left) {
      const auto it = right.find(row);
      // A row missing on the right counts as 0 there, so INTERSECT ALL drops it and EXCEPT ALL
      // keeps all its copies.
      const int other = it == right.end() ? 0 : it->second;
      // With 3 copies on the left and 1 on the right, INTERSECT ALL keeps 1 and EXCEPT ALL keeps
      // 2. With 1 on the left and 3 on the right, the difference is -2 and the max turns it into
      // 0.
      const int copies = intersect ? std::min(count, other) : std::max(count - other, 0);
      for (int i = 0; i < copies; ++i) expected.push_back(row);
    }
    TRows engine;
    ASSERT_NO_THROW(engine = Engine(sql)) << sql;
    EXPECT_EQ(Show(engine), Show(expected)) << sql;
  }
}

TEST_F(QueryExpressions, OrderByAfterAParenthesisOrdersTheWholeResult) {
  const struct {
    const char* engine;
    const char* sqlite;
  } cases[] = {
      {"(SELECT ID, S FROM T1 WHERE ID > 5 UNION SELECT ID, S FROM T2) ORDER BY ID DESC",
       "SELECT ID, S FROM T1 WHERE ID > 5 UNION SELECT ID, S FROM T2 ORDER BY ID DESC"},
      {"(SELECT ID FROM T1 EXCEPT SELECT ID FROM T2 WHERE ID > 3) ORDER BY 1",
       "SELECT ID FROM T1 EXCEPT SELECT ID FROM T2 WHERE ID > 3 ORDER BY 1"},
      {"(SELECT ID FROM T1 WHERE ID < 4) ORDER BY ID DESC", "SELECT ID FROM T1 WHERE ID < 4 ORDER BY ID DESC"},
  };
  for (const auto& c : cases) {
    // SQLite's rows in its order: Sqlite() sorts.
    const TRows expected = nvltest::SqliteTextRows(Db, c.sqlite);
    TRows engine;
    // Passing true keeps the rows in the order the engine delivers them; without it the comparison
    // could not show whether ORDER BY took effect.
    EXPECT_NO_THROW(engine = Engine(c.engine, true)) << c.engine;
    EXPECT_EQ(Show(engine), Show(expected)) << c.engine;
  }
  // Without the parentheses the ORDER BY is the last SELECT's: UNION ALL shows
  // the left rows, then the right ones in that order (SQLite: 3, 2, 2, 1, 1).
  EXPECT_EQ(Show(Engine("SELECT ID FROM T1 WHERE ID < 3 UNION ALL SELECT ID FROM T2 WHERE ID < 4 ORDER BY ID DESC",
                        true)),
            Show({{"1"}, {"2"}, {"3"}, {"2"}, {"1"}}));
  // The union has one column, so position 2 lies past its end. An unknown name, as in the next
  // check, raises a different code.
  EXPECT_EQ(CodeOf([&] { Engine("(SELECT ID FROM T1 UNION SELECT ID FROM T2) ORDER BY 2"); }), 20243);
  EXPECT_EQ(CodeOf([&] { Engine("(SELECT ID FROM T1 UNION SELECT ID FROM T2) ORDER BY NOSUCH"); }), 30195);
}

TEST_F(QueryExpressions, IntoBelongsToASingleSelect) {
  // Run for its effect only: the rows land in COPIED, which the next query reads back.
  Engine("SELECT ID, S INTO COPIED FROM T1 WHERE ID > 5");
  EXPECT_EQ(Show(Engine("SELECT ID, S FROM COPIED")), Show(Sqlite("SELECT ID, S FROM T1 WHERE ID > 5")));
  // INTO is refused in the left operand, in the right one and inside parentheses followed by ORDER
  // BY, each time with the same code.
  for (const char* sql : {"SELECT ID INTO X FROM T1 UNION SELECT ID FROM T2",
                          "SELECT ID FROM T1 UNION SELECT ID INTO X FROM T2",
                          "(SELECT ID FROM T1 INTERSECT SELECT ID INTO X FROM T2) ORDER BY 1"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Engine(sql); }, &message), 20272) << sql;
    EXPECT_NE(message.find("UNION subselect cannot contain INTO"), std::string::npos) << message;
  }
}

TEST_F(QueryExpressions, GrammarErrors) {
  struct TCase {
    const char* sql;
    int32_t code;
    const char* text;
  };
  // Columns in the messages count from 1 and point at the offending token: in the first case
  // "SELECT ID FROM T1 UNION " takes 24 characters, so T2 stands at column 25. In the last case
  // T2X is taken as the alias of T2, which makes EXTRA the surplus token.
  const std::vector<TCase> cases = {
      {"SELECT ID FROM T1 UNION T2", 30194, "Token 'SELECT' expected, but 'T2' found at line 1, column 25"},
      {"(T1)", 30194, "Token 'SELECT' expected, but 'T1' found at line 1, column 2"},
      {"SELECT ID FROM T1 UNION ALL (VALUES)", 30194, "but 'VALUES' found"},
      {"SELECT ID FROM T1 UNION CORRESPONDING BY ID SELECT ID FROM T2", 30193,
       "Token '(' expected, but 'ID' found at line 1, column 42"},
      {"SELECT ID FROM T1 INTERSECT CORRESPONDING BY () SELECT ID FROM T2", 10408, ""},
      {"SELECT ID FROM T1 UNION SELECT ID FROM T2 T2X EXTRA", 20260, "but 'EXTRA' found"},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { Engine(c.sql); }, &message), c.code) << c.sql;
    EXPECT_NE(message.find(c.text), std::string::npos) << c.sql << ": " << message;
  }
}

TEST_F(QueryExpressions, TheTreeOfNodes) {
  // A UNION B INTERSECT C EXCEPT D: (A UNION (B INTERSECT C)) EXCEPT D, with
  // the flags of each operator on its node.
  nvl::TNVLLexer lexer(
      "SELECT ID FROM T1 UNION ALL SELECT ID FROM T2 INTERSECT CORRESPONDING SELECT ID FROM T1 EXCEPT "
      "CORRESPONDING BY (ID) SELECT ID FROM T2",
      nullptr);
  lexer.GetNextCommand();
  // The constructor does the parsing, so the lexer has to be moved to the command first; the tree
  // can be read as soon as it returns.
  nvl::TNVLSQLUnion query(&lexer, Query.get());
  const nvl::TNVLQueryExprNode& root = *query.Root();
  // EXCEPT and UNION share a level and group from the left, so the last of them in the text
  // becomes the root.
  EXPECT_EQ(root.FNodeType, nvl::qetExcept);
  // The ALL written after UNION must not carry over to this operator.
  EXPECT_FALSE(root.FAll);
  EXPECT_TRUE(root.FCorresponding);
  // Stops the test on a missing list, because the next line dereferences it.
  ASSERT_TRUE(root.FCorrespondingColumns);
  EXPECT_EQ(root.FCorrespondingColumns->Count(), 1);
  EXPECT_EQ(root.FRight->FNodeType, nvl::qetSelect);
  const nvl::TNVLQueryExprNode& left = *root.FLeft;
  EXPECT_EQ(left.FNodeType, nvl::qetUnion);
  EXPECT_TRUE(left.FAll);
  EXPECT_EQ(left.FLeft->FNodeType, nvl::qetSelect);
  // A leaf holds its SELECT in FSelect, while an operator node leaves it empty and has FLeft and
  // FRight instead.
  EXPECT_TRUE(left.FLeft->FSelect);
  EXPECT_FALSE(left.FSelect);
  // INTERSECT binds tighter, so it takes the second and third SELECT and hangs below the UNION as
  // its right operand.
  EXPECT_EQ(left.FRight->FNodeType, nvl::qetIntersect);
  EXPECT_TRUE(left.FRight->FCorresponding);
  // CORRESPONDING without BY sets the flag but leaves the column list null; at the root, BY (ID)
  // fills both.
  EXPECT_FALSE(left.FRight->FCorrespondingColumns);
}

}  // namespace
