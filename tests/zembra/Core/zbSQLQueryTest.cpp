/*
 * Parses query texts into clauses and items, prints them back and compares both forms, with no
 * database involved. Assigning a text fills the clause objects of a query, and Text prints from
 * those objects, so spacing and the case of "as" are normalized instead of kept. The later tests
 * go on to the builder, which chooses a query class by the first word of the text, and to the
 * object query, which adds a JOIN clause and detects aggregates. Wrong clause order is reported
 * while the text is assigned; a missing SELECT or FROM is reported by Validate.
 */
#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbObjectQuery.h"
#include "zembra/Core/zbSQLQuery.h"

namespace {

using namespace zb;

// Every clause of a parsed statement as "KEYWORD{item|item}", the empty ones
// left out, then the printed text.
std::string Clauses(const TAbstractQuery& q) {
  std::string out;
  for (int32_t i = 0; i < q.ExpressionCount(); ++i) {
    TQueryExpression* e = q.Expressions(i);
    // Clauses missing from the text still exist in the query with no items. DISTINCT is not an
    // item either, so it shows up in the printed text but not here.
    if (e->ItemCount() == 0) continue;
    out += e->Keyword() + "{";
    for (int32_t j = 0; j < e->ItemCount(); ++j) out += (j ? "|" : "") + e->Items(j)->Text();
    out += "}";
  }
  return out;
}

// Clause keywords count in upper case as whole words outside quotes, brackets and braces. So
// "select a from t" yields no clause, WHEREVER and distinctName stay text, and GROUP without BY is
// a plain item. Commas split the select list, also inside f(a, b), and printing joins the pieces
// with a bare comma. An upper-case AND splits conditions, while "z and w" remains one item.
TEST(SQLQuery, ParsingAndPrintingAsATable) {
  struct Case {
    const char* text;
    const char* clauses;
    const char* printed;
  } cases[] = {
      {"select a from t", "", ""},
      {"SELECT a, b FROM t ORDER BY a", "SELECT{a|b}FROM{t}ORDER BY{a}", "SELECT a,b FROM t ORDER BY a"},
      {"SELECT 'a,b', [c,d], \"e,f\" FROM t", "SELECT{'a,b'|[c,d]|\"e,f\"}FROM{t}",
       "SELECT 'a,b',[c,d],\"e,f\" FROM t"},
      {"SELECT f(a, b) FROM t", "SELECT{f(a|b)}FROM{t}", "SELECT f(a,b) FROM t"},
      {"SELECT DISTINCT [Name] FROM [Person]", "SELECT{[Name]}FROM{[Person]}",
       "SELECT DISTINCT [Name] FROM [Person]"},
      {"SELECT [Name] AS N, [a as b] FROM [Person] P, [Company]", "SELECT{[Name] as N|[a as b]}FROM{[Person] P|[Company]}",
       "SELECT [Name] as N,[a as b] FROM [Person] P,[Company]"},
      {"SELECT a FROM t WHERE x > 1 AND y = 'p AND q' AND z and w GROUP   BY a HAVING COUNT(*) > 1",
       "SELECT{a}FROM{t}WHERE{x > 1|y = 'p AND q'|z and w}GROUP BY{a}HAVING{COUNT(*) > 1}",
       "SELECT a FROM t WHERE x > 1 AND y = 'p AND q' AND z and w GROUP BY a HAVING COUNT(*) > 1"},
      // Keywords inside values, names and braces are text.
      {"SELECT [FROMAGE] FROM t WHERE [x] = 'ORDER BY' ORDER BY [x]",
       "SELECT{[FROMAGE]}FROM{t}WHERE{[x] = 'ORDER BY'}ORDER BY{[x]}",
       "SELECT [FROMAGE] FROM t WHERE [x] = 'ORDER BY' ORDER BY [x]"},
      {"SELECT a FROM {FROM} T1 WHERE WHEREVER = 1", "SELECT{a}FROM{{FROM} T1}WHERE{WHEREVER = 1}",
       "SELECT a FROM {FROM} T1 WHERE WHEREVER = 1"},
      {"SELECT GROUP FROM t", "SELECT{GROUP}FROM{t}", "SELECT GROUP FROM t"},
      {"SELECT distinctName FROM t", "SELECT{distinctName}FROM{t}", "SELECT distinctName FROM t"},
      {"SELECT a\rFROM t\rWHERE b = 1", "SELECT{a}FROM{t}WHERE{b = 1}", "SELECT a FROM t WHERE b = 1"},
  };
  for (const Case& c : cases) {
    TSelectQuery q;
    q.SetText(c.text);
    EXPECT_EQ(Clauses(q), c.clauses) << c.text;
    EXPECT_EQ(q.Text(), c.printed) << c.text;
  }
}

TEST(SQLQuery, ItemParts) {
  TSelectQuery q;
  q.SetText("SELECT DISTINCT [Name] as N, 'x as y' FROM [Person] P, [Company]");
  // DISTINCT is kept as a flag of the clause, so item 0 is [Name] with the alias N and the keyword
  // is no part of its expression.
  EXPECT_TRUE(q.Select()->Distinct());
  EXPECT_EQ(q.Select()->Items(0)->Expression(), "[Name]");
  EXPECT_EQ(q.Select()->Items(0)->Alias(), "N");
  // The "as" inside the quoted value is not a separator, so the whole literal is the expression
  // and the alias is empty. In FROM the alias needs no "as" at all: "[Person] P" gives P.
  EXPECT_EQ(q.Select()->Items(1)->Expression(), "'x as y'");
  EXPECT_EQ(q.Select()->Items(1)->Alias(), "");
  EXPECT_EQ(q.From()->Items(0)->Expression(), "[Person]");
  EXPECT_EQ(q.From()->Items(0)->Alias(), "P");
  EXPECT_EQ(q.From()->Items(1)->Alias(), "");
  // Find ignores case in the name, the "as" and the alias, and returns the item of the clause
  // itself. When nothing matches it returns null and raises nothing.
  EXPECT_EQ(q.Select()->Find("[NAME] AS n"), q.Select()->Items(0));
  EXPECT_EQ(q.Select()->Find("[Title]"), nullptr);
}

// A query built item by item prints like a parsed one: commas join the select items and AND joins
// the conditions, so a caller adds conditions without writing AND.
TEST(SQLQuery, BuildingByItemsPrintsTheClauseModel) {
  TSelectQuery q;
  q.Select()->Add("{T1}.[ObjectId] as ObjectId1");
  q.Select()->Add("{T1}.[Name]");
  q.From()->Add("{Person} T1");
  q.Where()->Add("{T1}.[Age] > 18");
  q.Where()->Add("{T1}.[Town] = 'X'");
  EXPECT_EQ(q.Text(),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[Name] FROM {Person} T1 WHERE {T1}.[Age] > 18 AND "
            "{T1}.[Town] = 'X'");
  // Clear drops the items of every clause, and a clause without items prints nothing, not even its
  // keyword.
  q.Clear();
  EXPECT_EQ(q.Text(), "");
}

// In the table the first word in the message is the one met too late, and the second is the one it
// should have preceded.
TEST(SQLQuery, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"SELECT a FROM t ORDER BY a WHERE b = 1",
       "Ключевое слово WHERE должно появляться в запросе до ключевого слова ORDER BY"},
      {"FROM t SELECT a", "Ключевое слово SELECT должно появляться в запросе до ключевого слова FROM"},
  };
  for (const Case& c : cases) {
    TSelectQuery q;
    try {
      q.SetText(c.text);
      ADD_FAILURE() << c.text;
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The same query is reused, and each SetText replaces the previous clauses. The first text lacks
  // both SELECT and FROM and the message names SELECT, so that check comes first; with "SELECT a"
  // the check for FROM is reached.
  TSelectQuery q;
  q.SetText("WHERE a = 1");
  try {
    q.Validate();
    ADD_FAILURE();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Отсутствует выражение SELECT запроса");
  }
  q.SetText("SELECT a");
  try {
    q.Validate();
    ADD_FAILURE();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Отсутствует выражение FROM запроса");
  }
  q.SetText("SELECT a FROM t");
  EXPECT_NO_THROW(q.Validate());
}

TEST(SQLQuery, Builder) {
  TAbstractQueryBuilder b;
  // The first word is recognized after leading spaces and in lower case.
  b.SetText("   update t set a = 1");
  EXPECT_NE(dynamic_cast<TUpdateQuery*>(b.Query()), nullptr);
  b.SetText("UPDATE {T} SET [a] = 1, [b] = 'x AND y' WHERE [c] = 2 AND [d] = 3");
  // UPDATE has no separate SET clause: table and assignments form one item, commas included. WHERE
  // is split at AND as in a select, but not inside 'x AND y'.
  EXPECT_EQ(Clauses(*b.Query()), "UPDATE{{T} SET [a] = 1, [b] = 'x AND y'}WHERE{[c] = 2|[d] = 3}");
  EXPECT_EQ(b.Text(), "UPDATE {T} SET [a] = 1, [b] = 'x AND y' WHERE [c] = 2 AND [d] = 3");
  b.SetText("DELETE  FROM {T} WHERE [c] = 2");
  ASSERT_NE(dynamic_cast<TDeleteQuery*>(b.Query()), nullptr);
  EXPECT_EQ(b.Text(), "DELETE FROM {T} WHERE [c] = 2");
  // The builder chooses the class without regard to case, while the clause parser accepts the
  // upper-case keyword. The SELECT clause therefore stays empty and the printed text starts with
  // the space before FROM.
  b.SetText("Select a FROM t");
  EXPECT_NE(dynamic_cast<TSelectQuery*>(b.Query()), nullptr);
  EXPECT_EQ(b.Text(), " FROM t");
  // A blank text is accepted and leaves no query. Text then returns an empty string, although
  // Query is null and must be checked before use.
  b.SetText("  ");
  EXPECT_EQ(b.Query(), nullptr);
  EXPECT_EQ(b.Text(), "");
  try {
    // A statement of another kind raises with its full text in the message, and the builder holds
    // no query afterwards.
    b.SetText("INSERT INTO t VALUES (1)");
    ADD_FAILURE();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Неверный тип запроса:INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(b.Query(), nullptr);
}

// The join type is read in either case and with extra spaces; without one the item becomes LEFT
// OUTER, and INNERMOST does not count as INNER. The filter loses just the outer parentheses after
// ON, which printing puts back. In the third row the quoted ')' does not close the filter, so it
// reads ([a] = 1) OR ([b] = ')').
TEST(ObjectQuery, JoinClauseAndItems) {
  struct Case {
    const char* item;
    TJoinType type;
    const char* path;
    const char* filter;
    const char* printed;
  } cases[] = {
      {"INNER [P.Orders] ON ([Total] > 5)", jtInner, "[P.Orders]", "[Total] > 5", "INNER [P.Orders] ON ([Total] > 5)"},
      {"[P.Company]", jtLeftOuter, "[P.Company]", "", "LEFT OUTER [P.Company]"},
      {"right  outer [P.Company] ON (([a] = 1) OR ([b] = ')'))", jtRightOuter, "[P.Company]",
       "([a] = 1) OR ([b] = ')')", "RIGHT OUTER [P.Company] ON (([a] = 1) OR ([b] = ')'))"},
      {"left outer [P.Company] ON ([t] <> '')", jtLeftOuter, "[P.Company]", "[t] <> ''",
       "LEFT OUTER [P.Company] ON ([t] <> '')"},
      {"INNERMOST [X]", jtLeftOuter, "INNERMOST [X]", "", "LEFT OUTER INNERMOST [X]"},
  };
  for (const Case& c : cases) {
    TJoinExpressionItem item;
    item.SetText(c.item);
    EXPECT_EQ(item.JoinType(), c.type) << c.item;
    EXPECT_EQ(item.RelationPath(), c.path) << c.item;
    EXPECT_EQ(item.AdditionalFilter(), c.filter) << c.item;
    EXPECT_EQ(item.Text(), c.printed) << c.item;
  }
  TObjectSelectQuery q;
  // The comma separates two join items, and the type belongs to its own item: the second path does
  // not inherit INNER and prints as LEFT OUTER.
  q.SetText("SELECT [Name] FROM [Person] P JOIN INNER [P.Company], [P.Orders] ON ([Total] > 5) WHERE [Age] > 1");
  EXPECT_EQ(Clauses(q),
            "SELECT{[Name]}FROM{[Person] P}JOIN{INNER [P.Company]|LEFT OUTER [P.Orders] ON ([Total] > 5)}"
            "WHERE{[Age] > 1}");
  EXPECT_EQ(q.Join()->Items(1)->RelationPath(), "[P.Orders]");
  try {
    // JOIN takes its place in the clause order between FROM and WHERE, and the order check of the
    // plain query covers it.
    q.SetText("SELECT a FROM t WHERE b = 1 JOIN [t.c]");
    ADD_FAILURE();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Ключевое слово JOIN должно появляться в запросе до ключевого слова WHERE");
  }
}

// A function counts when its whole name, in either case, is followed by a parenthesis in the
// select list, with a space allowed between them. Names in brackets, quoted text, longer words
// such as MAXIMUM, an alias COUNT and a subquery in WHERE do not count. DISTINCT makes the answer
// true without a function.
TEST(ObjectQuery, AggregateFunctionsAsATable) {
  struct Case {
    const char* text;
    bool aggregate;
  } cases[] = {
      {"SELECT COUNT(*) FROM [P]", true},
      {"SELECT count ([OID#]) FROM [P]", true},
      {"SELECT [a], Max([b]) FROM [P]", true},
      {"SELECT avg([a]) + sum([b]) FROM [P]", true},
      {"SELECT MIN([a]) FROM [P]", true},
      {"SELECT DISTINCT [a] FROM [P]", true},
      {"SELECT [Country], [Summary], [MaxSpeed], [Minimum] FROM [P]", false},
      {"SELECT [COUNT(x)], 'SUM(1)' FROM [P]", false},
      {"SELECT [a] FROM [P] WHERE [b] = (SELECT MAX(c) FROM t)", false},
      {"SELECT MAXIMUM([a]), [a] AS COUNT FROM [P]", false},
  };
  for (const Case& c : cases) {
    TObjectSelectQuery q;
    q.SetText(c.text);
    EXPECT_EQ(q.ContainsAggregateFunctions(), c.aggregate) << c.text;
  }
}

}  // namespace
