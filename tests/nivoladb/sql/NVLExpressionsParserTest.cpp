// The condition and value grammars: texts with their printed trees, or the
// error code and position they raise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/types/NVLExcept.h"
#include "tests/support/EngineErrors.h"

namespace {

using namespace nvl;

// Checks a SQL expression parser by turning each input text into one compact string and comparing
// it with the expected string. Parse feeds the text through the lexer and one of two grammars,
// then Print walks the resulting tree; when the parser raises its own exception, the string holds
// the error code and position instead. Evaluate shares the value grammar but computes the result,
// for the arithmetic and overflow tests. The last tests drive the expression and node classes
// directly. No state is shared between tests, since each call builds its own lexer and expression.
const char* const kOperatorNames[] = {
    "?",        "=",        "<>",      ">",        "<",       ">=",       "<=",     "NOT",     "AND",   "OR",
    "IN",       "NOTIN",    "EXISTS",  "BETWEEN",  "NOTBETWEEN", "LIKE", "NOTLIKE", "ISNULL", "ISNOTNULL",
    "TRUE",     "FALSE",    "ADD",     "SUB",      "MUL",     "DIV",      "CONCAT", "UPPER",   "LOWER", "TRIM",
    "LTRIM",    "RTRIM",    "LENGTH",  "POS",      "SUBSTRING", "SUM",    "AVG",    "MIN",     "MAX",   "COUNT",
    "COUNTALL", "SYSDATE",  "CURDATE", "CURTIME",  "TODATE",  "TOSTRING", "EXTRACT", "CAST",   "LASTAUTOINC",
    "MIMETOBIN", "ROWNUM",  "ABS",     "ACOS",     "ASIN",    "ATAN",     "CEIL",   "COS",     "EXP",   "FLOOR",
    "LOG",      "POWER",    "RAND",    "ROUND",    "SIGN",    "SIN",      "SQR",    "SQRT"};
// Print indexes this table with the numeric value of a node's operator, so the entries have to
// stand in the order of that enumeration. The assertion checks the count and not the order: two
// swapped names still compile and show up as wrong trees in the tests. A new operator needs its
// name at the matching place and a new count here.
static_assert(sizeof(kOperatorNames) / sizeof(kOperatorNames[0]) == 66);

// Constants: 5 (32-bit), 5L (64-bit), 1.5D, 'text', TRUE/FALSE, NULL:<storage
// type number>, D:<day text> for dates. Fields by name. Comparisons carry "n"
// when NULL sorts lowest (raw-NULL off) and "p" when partial.
std::string Print(TNVLExprNode* node) {
  // Fields and constants return early because they print their content and not an operator name. A
  // field without a table name prints bare, so "a" gives a and "t.a" gives t.a.
  if (auto* f = dynamic_cast<TNVLExprNodeField*>(node))
    return f->TableName().empty() ? f->FieldName() : f->TableName() + "." + f->FieldName();
  if (auto* c = dynamic_cast<TNVLExprNodeConst*>(node)) {
    const TNVLVariant& v = c->Holder();
    // Nullness is tested before the switch because a NULL still has a storage type but no value to
    // print. Keeping the type number lets a row such as x = NULL pin it, as in =n(x,NULL:7).
    if (v.GetIsNull()) return "NULL:" + std::to_string(v.DataType());
    switch (v.DataType()) {
      case bftSignedInt32:
        return std::to_string(v.GetDataAsSignedInt32());
      case bftSignedInt64:
        // The suffix makes the storage width visible: 2147483646 prints plain, while 2147483647
        // prints as 2147483647L because the parser already stores it as 64-bit.
        return std::to_string(v.GetDataAsSignedInt64()) + "L";
      case bftDouble:
        return v.GetDataAsString() + "D";
      case bftLogical:
        return v.GetDataAsBoolean() ? "TRUE" : "FALSE";
      case bftVarchar:
        return "'" + ValueText(v) + "'";
      default:
        // Other storage types print their number and text, so DATE '2004-01-02' becomes
        // C15:1/2/2004.
        return "C" + std::to_string(v.DataType()) + ":" + v.GetDataAsString();
    }
  }
  // The table is read before the CASE check below replaces the name, so a CASE node's operator
  // must also lie within the 66 entries. COALESCE builds the same kind of node, which is why
  // COALESCE(a, b) prints as CASE(a,b).
  std::string text = kOperatorNames[node->Operator()];
  if (dynamic_cast<TNVLExprNodeCase*>(node)) text = "CASE";
  // The flags go directly behind the operator name. x = 'a' prints =n(x,'a'), while 5 = 'a' prints
  // =(5,'a'), so a row fails if the parser sets the NULL handling for the wrong pairing of
  // operands.
  if (auto* cmp = dynamic_cast<TNVLExprNodeComparison*>(node)) {
    if (!cmp->RawNullResult()) text += "n";
    if (cmp->PartialCompare()) text += "p";
  }
  // COUNT(DISTINCT a) prints as COUNTD(a), which keeps it apart from COUNT(a).
  if (auto* agg = dynamic_cast<TNVLExprNodeAggregated*>(node); agg && agg->Distinct()) text += "D";
  if (node->ChildCount() == 0) return text;
  text += "(";
  // Children print in tree order, so the expected strings also fix the order of operands. The
  // recursion goes as deep as the tree, which suits the flat 100000-branch chain only because that
  // test counts children and does not print them.
  for (int32_t i = 0; i < node->ChildCount(); ++i) text += (i ? "," : "") + Print(node->Child(i));
  return text + ")";
}

// The printed tree of a condition (or a value with `value`), or "E<code>" and
// the message's position, "E<code>@line:column"; `message`, when given,
// receives the error's text.
std::string Parse(const std::string& text, bool value = false, std::string* message = nullptr) {
  // Declared outside the try block so that the handler can still check that a failed parse left
  // nothing behind.
  TNVLSQLExpression expression;
  try {
    TNVLLexer lexer(text, nullptr);
    // The first command has to be loaded before either grammar runs, since the parser starts from
    // the lexer's current token.
    lexer.GetNextCommand();
    if (value)
      expression.ParseForValueExpression(lexer);
    else
      expression.ParseForBooleanExpression(lexer);
    // A parse can end without an error and without a tree, as for LENGTH(s) || 'x'. This test must
    // come before Print, which dereferences the node.
    if (!expression.Root()) return "nil";
    TToken rest;
    std::string result = Print(expression.Root());
    // Whatever token the parser stopped at is appended, so "a = 1 b" gives "=(a,1) | b". A row
    // without the bar therefore also proves that the whole text was consumed.
    if (lexer.GetCurrentToken(rest)) result += " | " + rest.Text;
    return result;
  } catch (const ENVLException& e) {
    // An error leaves the expression empty.
    EXPECT_TRUE(expression.IsEmpty()) << text;
    const std::string said = e.Message();
    if (message) *message = said;
    std::string where;
    // The position is read back from the message text, so the wording "at line N, column M" is
    // part of what the tests rely on. A message without it yields the bare code, as in E30077 for
    // CAST(x AS BLOB).
    const size_t at = said.find("at line ");
    if (at != std::string::npos) {
      int line = 0, column = 0;
      if (std::sscanf(said.c_str() + at, "at line %d, column %d", &line, &column) == 2)
        where = "@" + std::to_string(line) + ":" + std::to_string(column);
    }
    return "E" + std::to_string(e.NativeError()) + where;
  }
}

struct TCase {
  const char* Text;
  const char* Expected;
};

TEST(ConditionGrammar, TreesAndErrors) {
  // Positions point at the token the parser objects to: in "a IN (1 2 3)" the 2 stands at column
  // 9. A connective with nothing after it is reported at itself, so "a = 1 AND" gives column 7. In
  // "a NOT BETWEEN 1 AND 5 AND b = 1" the first AND belongs to the range and the second joins the
  // conditions. "a IN (1 -2)" holds one element, because the minus continues the value.
  const TCase cases[] = {
      // precedence and connectives: OR and AND are flat
      {"a = 1 OR b = 2 OR c = 3", "OR(=(a,1),=(b,2),=(c,3))"},
      {"a = 1 AND b = 2 AND c = 3", "AND(=(a,1),=(b,2),=(c,3))"},
      {"a = 1 OR b = 2 AND c = 3", "OR(=(a,1),AND(=(b,2),=(c,3)))"},
      {"(a = 1 OR b = 2) AND c = 3", "AND(OR(=(a,1),=(b,2)),=(c,3))"},
      {"NOT a = 1 AND b = 2", "AND(NOT(=(a,1)),=(b,2))"},
      {"NOT NOT a = 1", "E30066@1:1"},
      {"(a + b) > 3", ">(ADD(a,b),3)"},
      {"((a = 1))", "=(a,1)"},
      {"a = 1 AND (b = 2 AND c = 3)", "AND(=(a,1),=(b,2),=(c,3))"},
      // IS TRUE / FALSE / UNKNOWN
      {"(a = 1) IS TRUE", "=(a,1)"},
      {"(a = 1) IS NOT TRUE", "NOT(=(a,1))"},
      {"(a = 1) IS FALSE", "NOT(=(a,1))"},
      {"(a = 1) IS NOT FALSE", "=(a,1)"},
      {"(a = 1) IS UNKNOWN", "ISNULL(=(a,1))"},
      {"(a = 1) IS NOT UNKNOWN", "ISNOTNULL(=(a,1))"},
      {"(a = 1) IS MAYBE", "E30067@1:12"},
      {"flag", "E30066@1:1"},
      {"x IS UNKNOWN", "E30066@1:1"},
      {"flag = TRUE", "=(flag,TRUE)"},
      {"TRUE", "TRUE"},
      // predicates
      {"a LIKE 'x%'", "LIKE(a,'x%')"},
      {"a NOT LIKE 'x%'", "NOTLIKE(a,'x%')"},
      {"a IS NULL", "ISNULL(a)"},
      {"a IS NOT NULL", "ISNOTNULL(a)"},
      {"a BETWEEN 1 AND 5", "BETWEEN(a,1,5)"},
      {"a NOT BETWEEN 1 AND 5 AND b = 1", "AND(NOTBETWEEN(a,1,5),=(b,1))"},
      {"a IN (1, 2, 3)", "IN(a,1,2,3)"},
      {"a NOT IN ('x')", "NOTIN(a,'x')"},
      {"a IN (1 -2)", "IN(a,ADD(1,SUB(2)))"},
      {"a IN (1 2 3)", "E30653@1:9"},
      {"a IN (1, )", "E30066@1:1"},
      {"5 < x", "<(5,x)"},
      {"x > 5", ">(x,5)"},
      {"a <> b", "<>(a,b)"},
      {"a >= 1 AND a <= 2", "AND(>=(a,1),<=(a,2))"},
      // NULL rewrite and raw-NULL flag per pairing
      {"x = ''", "ISNULL(x)"},
      {"x <> ''", "ISNOTNULL(x)"},
      {"'' = x", "ISNULL(x)"},
      {"x = NULL", "=n(x,NULL:7)"},
      {"x = 'a'", "=n(x,'a')"},
      {"x < DATE '2004-01-02'", "<n(x,C15:1/2/2004)"},
      {"x = 5", "=(x,5)"},
      {"x = y", "=(x,y)"},
      {"5 = 'a'", "=(5,'a')"},
      {"x + 1 = 'a'", "=(ADD(x,1),'a')"},
      // literals
      {"x = 2147483646", "=(x,2147483646)"},
      {"x = 2147483647", "=(x,2147483647L)"},
      {"x = 1.5", "=(x,1.5D)"},
      // subqueries are refused
      {"EXISTS (SELECT * FROM t)", "E30657@1:1"},
      {"a IN (SELECT b FROM t)", "E30657@1:7"},
      {"a = (SELECT b FROM t)", "E30657@1:6"},
      {"a = ANY (SELECT b FROM t)", "E30657@1:5"},
      // errors of the connectives and the parentheses
      {"a = 1 AND", "E30069@1:7"},
      {"a = 1 OR", "E30070@1:7"},
      {"(a = 1 b)", "E30650@1:8"},
      {"", "E30118@0:0"},
      {"+", "E30066@1:1"},
      // text after the condition stays for the caller
      {"a = 1 b", "=(a,1) | b"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row failed.
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.Text), c.Expected) << c.Text;
}

TEST(ValueGrammar, TreesAndFunctions) {
  // Subtraction is stored as a sum with negated terms, so 1 - 2 - 3 prints ADD(1,SUB(2),SUB(3)). A
  // plus becomes CONCAT when a string literal is an operand or when it follows ||. Print shows
  // children alone: EXTRACT(YEAR FROM d) prints EXTRACT(d) and TODATE drops its format, so these
  // rows don't check the chosen part or format. In CASE a WHEN 1 THEN 'x' ELSE 'y' END the
  // children are operand, WHEN value, result and ELSE value.
  const TCase cases[] = {
      {"1 - 2 - 3", "ADD(1,SUB(2),SUB(3))"},
      {"2 * 3 / 4", "DIV(MUL(2,3),4)"},
      {"-a * b", "MUL(SUB(a),b)"},
      {"'a' + 'b'", "CONCAT('a','b')"},
      {"a + 'x'", "CONCAT(a,'x')"},
      {"a || b + 1", "CONCAT(a,b,1)"},
      {"a + b", "ADD(a,b)"},
      {"t.a", "t.a"},
      {"[my col]", "my col"},
      {"DATE '2004-01-01' + 1", "ADD(C15:1/1/2004,1)"},
      {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s,2,3)"},
      {"SUBSTRING(s, 2, 3)", "SUBSTRING(s,2,3)"},
      {"SUBSTRING(s, 2)", "SUBSTRING(s,2)"},
      {"CAST(NULL AS INTEGER)", "CAST(NULL:7)"},
      {"CAST(NULL, INTEGER)", "CAST(NULL:7)"},
      {"CAST(x AS VARCHAR(20))", "CAST(x,20)"},
      {"CAST(x AS BLOB)", "E30077"},
      {"CAST(NULL INTEGER)", "E30652@1:11"},
      {"CAST(x AS VARCHAR(20 30))", "E30654@1:22"},
      {"CAST(x AS INTEGER", "E30059@1:5"},
      {"COALESCE()", "E20276@1:10"},
      {"COALESCE(a, b)", "CASE(a,b)"},
      {"COALESCE(a b)", "E30653@1:12"},
      {"COALESCE(a, )", "E30655@1:13"},
      {"COALESCE a", "E20275@1:10"},
      {"EXTRACT(WEEK FROM d)", "E20278@1:9"},
      {"EXTRACT(SELECT FROM d)", "E20279@1:9"},
      {"EXTRACT(YEAR d)", "E20280@1:14"},
      {"EXTRACT(YEAR FROM d)", "EXTRACT(d)"},
      {"POS('b' IN 'abc')", "POS('b','abc')"},
      {"POS('b', 'abc')", "POS('b','abc')"},
      {"POSITION 'b'", "E30078@1:10"},
      {"POS(, 'a')", "E30079@1:5"},
      {"POS('b' 'a')", "E30080@1:9"},
      {"LENGTH(s) || 'x'", "nil"},
      {"LENGTH(s)", "LENGTH(s)"},
      {"LENGTH()", "E30085@1:8"},
      {"UPPER(s)", "UPPER(s)"},
      {"UPPER()", "E30092@1:7"},
      {"UPPER(s", "E30059@1:6"},
      {"ABS(-1)", "ABS(SUB(1))"},
      {"ABS()", "E20262@1:5"},
      {"SQRT x", "E20261@1:6"},
      {"POWER(2, 3)", "POWER(2,3)"},
      {"POWER(2 3)", "E20267@1:9"},
      {"COUNT(*)", "COUNTALL"},
      {"COUNT(DISTINCT a)", "COUNTD(a)"},
      {"SUM(a)", "SUM(a)"},
      {"SUM a", "E30074@1:5"},
      {"SUM()", "E30102@1:5"},
      {"CASE a WHEN 1 THEN 'x' ELSE 'y' END", "CASE(a,1,'x','y')"},
      {"CASE WHEN a = 1 THEN 'x' END", "CASE(=(a,1),'x')"},
      {"CASE a 1", "E30468@1:8"},
      {"CASE a WHEN 1 'x' END", "E30470@1:15"},
      {"CASE a WHEN 1 THEN 'x' ELSE END", "E30471@1:29"},
      {"CASE a WHEN 1 THEN 'x'", "E30472@1:20"},
      {"CASE WHEN THEN 1 END", "E30474@1:11"},
      {"CASE WHEN a = 1 'x' END", "E30475@1:17"},
      {"CASE WHEN a = 1 THEN END", "E30476@1:22"},
      {"CASE WHEN a = 1 THEN 2 ELSE END", "E30477@1:29"},
      {"CASE WHEN a = 1 THEN 2 ELSE 3", "E30478@1:29"},
      {"DATE 5", "E20283@1:6"},
      {"DATE '2004-13-01'", "E20284@1:6"},
      {"TIME 'noon'", "E20286@1:6"},
      {"TIMESTAMP 1", "E20287@1:11"},
      {"TODATE('2004', 'YYYY')", "TODATE('2004')"},
      {"TODATE('2004' 'YYYY')", "E30108@1:15"},
      {"TODATE('2004', x)", "E30109@1:16"},
      {"TOSTRING(d, 'YYYY')", "TOSTRING(d)"},
      {"TOSTRING(d, x)", "E30096@1:13"},
      {"MIMETOBIN('QUJD')", "MIMETOBIN('QUJD')"},
      {"MIMETOBIN(x)", "E30480@1:11"},
      {"LASTAUTOINC t", "E30086@1:13"},
      {"LASTAUTOINC(t id)", "E30334@1:15"},
      {"LASTAUTOINC(t, id", "E30059@1:12"},
      {"ROWNUM", "ROWNUM"},
      {"SYSDATE", "SYSDATE"},
      {"'a' ||", "E30659@1:5"},
      {"(1 + 2", "E30059@1:1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.Text, true), c.Expected) << c.Text;
}

// The remaining rows of the functions' error tables: code and position, and the
// names the messages carry.
TEST(ValueGrammar, EveryFunctionErrorRow) {
  // A missing argument is reported at the token found in its place, so TOSTRING() points at the
  // closing parenthesis in column 10. One code can cover two gaps: 30469 stands for a missing
  // value after WHEN and for a missing result after THEN, and the column tells them apart.
  const TCase cases[] = {
      {"(1 + 2 x)", "E30071@1:8"},
      {"COUNT(* x)", "E30073@1:9"},
      {"SUM(a b)", "E30075@1:7"},
      {"CAST(x AS INTEGER x)", "E30076@1:19"},
      {"CAST(x AS VARCHAR(20) x)", "E30465@1:23"},
      {"POS('a', )", "E30081@1:10"},
      {"POS('a', 'b' x)", "E30082@1:14"},
      {"LENGTH s", "E30083@1:8"},
      {"LENGTH(s x)", "E30084@1:10"},
      {"LASTAUTOINC(t, id x)", "E30089@1:19"},
      {"UPPER s", "E30090@1:7"},
      {"UPPER(s x)", "E30091@1:9"},
      {"TOSTRING d", "E30093@1:10"},
      {"TOSTRING()", "E30094@1:10"},
      {"TOSTRING(d x)", "E30095@1:12"},
      {"TOSTRING(d, 'Y' x)", "E30097@1:17"},
      {"SUBSTRING s", "E30098@1:11"},
      {"SUBSTRING()", "E30099@1:11"},
      {"SUBSTRING(s x)", "E30100@1:13"},
      {"SUBSTRING(s, )", "E30101@1:14"},
      {"SUBSTRING(s, 1 x)", "E30103@1:16"},
      {"SUBSTRING(s, 1, 2 x)", "E30104@1:19"},
      {"TODATE x", "E30105@1:8"},
      {"TODATE()", "E30107@1:8"},
      {"TODATE('a', 'b' x)", "E30106@1:17"},
      {"CASE END", "E30467@1:6"},
      {"CASE a WHEN THEN", "E30469@1:13"},
      {"CASE a WHEN 1 THEN END", "E30469@1:20"},
      {"ABS(1 x)", "E20263@1:7"},
      {"POWER x", "E20264@1:7"},
      {"POWER(, 1)", "E20265@1:7"},
      {"POWER(1, )", "E20268@1:10"},
      {"POWER(1, 2 x)", "E20266@1:12"},
      {"EXTRACT x", "E20277@1:9"},
      {"EXTRACT(YEAR FROM )", "E20281@1:19"},
      {"EXTRACT(YEAR FROM d x)", "E20282@1:21"},
      {"TIME 5", "E20285@1:6"},
      {"TIMESTAMP 'x'", "E20288@1:11"},
      {"MIMETOBIN x", "E30479@1:11"},
      {"MIMETOBIN('a' x)", "E30481@1:15"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.Text, true), c.Expected) << c.Text;
  // The returned tree is ignored and the message kept. If the text parsed without an error, m
  // would stay empty and the searches below would fail, so success cannot pass unnoticed.
  auto message = [](const std::string& text) {
    std::string m;
    Parse(text, true, &m);
    return m;
  };
  EXPECT_NE(message("POS('b' 'a')").find("Token ',' or 'IN' expected, but 'a' found"), std::string::npos);
  EXPECT_NE(message("SUBSTRING()").find("function 'unknown'"), std::string::npos);
  EXPECT_NE(message("UPPER()").find("function 'UPPER', but ')' found"), std::string::npos);
  EXPECT_NE(message("EXTRACT(YEAR FROM )").find("'EXTRACT (... FROM ...)'"), std::string::npos);
  EXPECT_NE(message("SUBSTRING(s, 1 x)").find("Token ')' or ',' or 'FOR' expected"), std::string::npos);
  EXPECT_NE(message("CASE a WHEN 1 THEN 'x' ELSE END").find("'Else Result Expression' for CASE"), std::string::npos);
}

// Values of constant expressions.
std::string Evaluate(const std::string& text) {
  TNVLSQLExpression expression;
  TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  expression.ParseForValueExpression(lexer);
  // Nothing is caught here, unlike in Parse, so the evaluator's exceptions reach CodeOf. The
  // result is turned into a string of its own before the expression goes out of scope.
  TNVLVariant* v = expression.GetValue(true);
  return v->GetIsNull() ? "NULL" : v->GetDataAsString();
}

// Integer arithmetic raises 30135 instead of wrapping; division by zero stays
// its own error.
TEST(ValueGrammar, IntegerOverflowIsAnError) {
  std::string message;
  // The operand is 2147483646 because 2147483647 would already be read as a 64-bit literal and the
  // sum would fit. Adding 2 gives 2147483648, one past the 32-bit maximum; adding 1, as checked
  // further down, just reaches it.
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("2147483646 + 2"); }, &message), 30135);
  EXPECT_NE(message.find("'+'"), std::string::npos) << message;
  // The running total goes to -2147483646 and then to -2147483649, one below the 32-bit minimum.
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("0 - 2147483646 - 3"); }), 30135);
  // The product is 4294967296, or 2 to the power 32, which would wrap to 0 in 32 bits and so look
  // like a valid result.
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("65536 * 65536"); }), 30135);
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("SQR(65536)"); }), 30135);
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("9223372036854775807 + 1"); }), 30135);
  EXPECT_EQ(nvltest::CodeOf([] { Evaluate("1 / 0"); }), 30128);
  EXPECT_EQ(Evaluate("2147483646 + 1"), "2147483647");
  EXPECT_EQ(Evaluate("-1 - (-2147483648)"), "2147483647");
  EXPECT_EQ(Evaluate("-(-2147483646)"), "2147483646");
  // SUM past 64 bits.
  auto value = std::make_unique<nvl::TNVLExprNodeConst>();
  // The value is 2 to the power 62. One Accumulate fits, and the second would make 2 to the power
  // 63, one past the 64-bit maximum. It has to be set before the node is moved into the aggregate.
  value->Holder().SetDataAsSignedInt64(INT64_MAX / 2 + 1);
  nvl::TNVLExprNodeAggregated total(nvl::doSUM, false, std::move(value));
  total.Init();
  total.Accumulate();
  EXPECT_EQ(nvltest::CodeOf([&] { total.Accumulate(); }, &message), 30135);
  EXPECT_NE(message.find("SUM"), std::string::npos) << message;
}

TEST(ValueGrammar, ConstantExpressionsEvaluate) {
  EXPECT_EQ(Evaluate("1 - 2 - 3"), "-4");
  EXPECT_EQ(Evaluate("'a' + 'b'"), "ab");
  // Comparing two evaluated dates avoids tying the row to the text format of dates.
  EXPECT_EQ(Evaluate("DATE '2004-01-01' + 1"), Evaluate("DATE '2004-01-02'"));
  EXPECT_EQ(Evaluate("COALESCE(NULL, 2)"), "2");
}

// Deep input: a result or the limit's error, in bounded time.
TEST(ConditionGrammar, NestingIsLimitedAndLongChainsStayFlat) {
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '(') + "a = 1" + std::string(static_cast<size_t>(depth), ')');
  };
  // One level below the limit passes and one above fails. The error checks cut the result to six
  // characters, which keeps the code and drops the position.
  EXPECT_EQ(Parse(nested(TNVLSQLExpression::MaxNesting - 1)), "=(a,1)");
  EXPECT_EQ(Parse(nested(TNVLSQLExpression::MaxNesting + 1)).substr(0, 6), "E30656");
  // A left operand in nested parentheses: each level tried as a condition and
  // as a value, which must not multiply.
  const std::string value = std::string(150, '(') + "a" + std::string(150, ')') + " = 1";
  EXPECT_EQ(Parse(value), "=(a,1)");
  EXPECT_EQ(Parse(std::string(150, '(') + "'a'" + std::string(150, ')') + " = x"), "=n('a',x)");
  // NOT is put in front of exactly MaxNesting parentheses, so the operator has to count towards
  // the depth for the error to appear.
  EXPECT_EQ(Parse("NOT " + nested(TNVLSQLExpression::MaxNesting)).substr(0, 6), "E30656");
  std::string longOr = "a = 0";
  for (int i = 1; i < 100000; ++i) longOr += " OR a = " + std::to_string(i);
  TNVLSQLExpression expression;
  TNVLLexer lexer(longOr, nullptr);
  lexer.GetNextCommand();
  expression.ParseForBooleanExpression(lexer);
  EXPECT_EQ(expression.Root()->ChildCount(), 100000);
  // Multiplication nests to the left, as 2 * 3 / 4 shows with DIV(MUL(2,3),4), so 1000 factors
  // more build a tree deeper than the limit although no parenthesis is used. The OR chain above
  // stays one level deep.
  std::string product = "a";
  for (int i = 0; i < 1000; ++i) product += " * a";
  EXPECT_EQ(Parse(product, true).substr(0, 6), "E30656");
}

}  // namespace

namespace {

TEST(ExpressionObject, TreeManagementAndUnitRoutines) {
  // The parts of a parenthesised group standing first move behind the direct conjuncts, so c = 3
  // comes out ahead of a = 1. Code that relies on the written order of conjuncts would go wrong
  // here.
  EXPECT_EQ(Parse("(a = 1 AND b = 2) AND c = 3"), "AND(=(c,3),=(a,1),=(b,2))");
  nvl::TNVLSQLExpression empty;
  EXPECT_TRUE(empty.IsEmpty());
  // An empty expression reacts differently by method: GetResult raises 30110, while GetValue
  // returns a null pointer that callers have to check.
  EXPECT_EQ(nvltest::CodeOf([&] { empty.GetResult(); }), 30110);
  EXPECT_EQ(empty.GetValue(true), nullptr);
  // An AND without children counts as empty even though a root node exists.
  nvl::TNVLSQLExpression emptyAnd(std::make_unique<nvl::TNVLExprNodeBoolean>(nvl::doAND, true, false));
  EXPECT_TRUE(emptyAnd.IsEmpty());
  std::string table, field;
  EXPECT_EQ(nvltest::CodeOf([&] { emptyAnd.GetFieldInfo(table, field); }), 30198);
  nvl::TNVLSQLExpression column(std::make_unique<nvl::TNVLExprNodeField>(nullptr, "B", "T"));
  EXPECT_TRUE(column.IsField());
  column.GetFieldInfo(table, field);
  EXPECT_EQ(table + "." + field, "T.B");
  std::vector<std::string> names;
  nvl::TNVLSQLExpression::FillFieldNames(names, " A; b ;;c;");
  // Names are trimmed and put in upper case. The empty entry between two semicolons is kept as "",
  // but the final semicolon adds none, so the list has four names.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "", "C"}));
  EXPECT_EQ(nvl::TNVLSQLExpression::GetFieldType("integer"), nvl::aftInteger);
  EXPECT_EQ(nvl::TNVLSQLExpression::GetFieldType("NOSUCHTYPE"), nvl::aftUnknown);
  // This operator has no name in the lookup, which explains why the message for SUBSTRING() speaks
  // of function 'unknown'.
  EXPECT_EQ(nvl::GetOperatorName(nvl::doSUBSTRING), "unknown");
}

// The errors of this engine's own limits name the token they stopped at.
TEST(ConditionGrammar, LimitErrorsNameTheirToken) {
  auto message = [](const std::string& text) {
    std::string m;
    Parse(text, false, &m);
    return m;
  };
  const std::string deep = std::string(TNVLSQLExpression::MaxNesting + 1, '(') + "a = 1" +
                           std::string(TNVLSQLExpression::MaxNesting + 1, ')');
  // The text opens with MaxNesting + 1 parentheses, so column 201 is the 201st of them. The number
  // is written out, so a change of MaxNesting needs a new column here.
  EXPECT_NE(message(deep).find("'(' found at line 1, column 201"), std::string::npos) << message(deep);
  EXPECT_NE(message("a IN (SELECT b FROM t)").find("'SELECT' found at line 1, column 7"), std::string::npos);
  EXPECT_NE(message("a = ANY (SELECT b FROM t)").find("'ANY' found at line 1, column 5"), std::string::npos);
}

// Conjuncts in parentheses join the root AND in one pass: a long filter of
// such groups must not take time growing with the square of its length.
TEST(ExpressionObject, ParenthesisedConjunctsFlattenInOnePass) {
  EXPECT_EQ(Parse("(a = 1 AND (b = 2 AND c = 3)) AND d = 4"), "AND(=(d,4),=(a,1),=(b,2),=(c,3))");
  std::string text = "(a = 0 AND b = 0)";
  const int32_t groups = 20000;
  for (int32_t i = 1; i < groups; ++i) text += " AND (a = " + std::to_string(i) + " AND b = 0)";
  nvl::TNVLSQLExpression expression;
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  expression.ParseForBooleanExpression(lexer);
  // ASSERT stops the test on a wrong count, since the lookups by index below would otherwise reach
  // for children that may not exist.
  ASSERT_EQ(expression.Root()->ChildCount(), 2 * groups);
  EXPECT_EQ(Print(expression.Root()->Child(0)), "=(a,0)");
  // Each group adds two children, so index 39998 holds the first half of the last group, a =
  // 19999. With no direct conjunct in the text, the groups keep their written order.
  EXPECT_EQ(Print(expression.Root()->Child(2 * groups - 2)), "=(a," + std::to_string(groups - 1) + ")");
}

TEST(ExpressionObject, RownumCountsEveryEvaluationAndConstantsHaveSizes) {
  nvl::TNVLSQLExpression rownum;
  nvl::TNVLLexer lexer("ROWNUM", nullptr);
  lexer.GetNextCommand();
  rownum.ParseForValueExpression(lexer);
  // The counter lives in the expression and advances with each GetValue call, giving 1, 2, 3.
  // Evaluating it twice for the same row would therefore skip a number.
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(rownum.GetValue(true)->GetDataAsSignedInt32(), i);
  nvl::TNVLExprNodeConst empty;
  // Storing an empty string makes the value NULL but keeps the varchar type, and its size is 0.
  // This agrees with the grammar, which turns x = '' into ISNULL(x).
  nvl::SetValueText(empty.Holder(), nvl::bftVarchar, "");
  EXPECT_EQ(empty.GetDataSize(), 0);
  EXPECT_TRUE(empty.Holder().GetIsNull());
  EXPECT_EQ(empty.Holder().DataType(), nvl::bftVarchar);
  nvl::TNVLExprNodeConst text;
  nvl::SetValueText(text.Holder(), nvl::bftVarchar, "abc");
  EXPECT_EQ(text.GetDataSize(), 3);
  EXPECT_EQ(text.GetDataType(), nvl::aftString);
}

}  // namespace
