// The node protocol, the arithmetic and math nodes and the string function nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/ExprNodes.h"
#include "tests/support/SqliteOracle.h"

namespace {

using namespace nvl;
using nvltest::Bool;
using nvltest::CodeOf;
using nvltest::Dbl;
using nvltest::Int;
using nvltest::NodePtr;
using nvltest::Null;
using nvltest::ShowValue;
using nvltest::Str;
using nvltest::TValueNode;
using nvltest::WStr;

// The operand is moved into the new node, which owns it from then on. A test that wants to watch
// or change an operand afterwards has to take its raw pointer before making this call, and may use
// that pointer only while the returned node lives.
NodePtr Arith(TNVLDataOperator op, NodePtr a) {
  return std::make_unique<TNVLExprNodeArithmetic>(op, std::move(a), true, false);
}
NodePtr Arith(TNVLDataOperator op, NodePtr a, NodePtr b) {
  return std::make_unique<TNVLExprNodeArithmetic>(op, std::move(a), std::move(b), true, false);
}
NodePtr Arith(TNVLDataOperator op, NodePtr a, NodePtr b, NodePtr c) {
  return std::make_unique<TNVLExprNodeArithmetic>(op, std::move(a), std::move(b), std::move(c), true, false);
}
// These overloads mirror the arithmetic ones but build the other node class. Neither helper checks
// that the operator suits the class, which lets a test hand an operator to the wrong one on
// purpose.
NodePtr StrFn(TNVLDataOperator op, NodePtr a) {
  return std::make_unique<TNVLExprNodeStringFunction>(op, std::move(a), true, false);
}
NodePtr StrFn(TNVLDataOperator op, NodePtr a, NodePtr b) {
  return std::make_unique<TNVLExprNodeStringFunction>(op, std::move(a), std::move(b), true, false);
}
NodePtr StrFn(TNVLDataOperator op, NodePtr a, NodePtr b, NodePtr c) {
  return std::make_unique<TNVLExprNodeStringFunction>(op, std::move(a), std::move(b), std::move(c), true,
                                                      false);
}

// The text carries the kind of the value as well as the value itself: "I:3" for an integer,
// "R:3.5" for a real, "T:a" for text, or plain "NULL". A result that is right in amount but wrong
// in kind therefore still fails a comparison. The string is returned by value, so it outlives a
// node built as a temporary in the caller's expression.
std::string Eval(TNVLExprNode& node) {
  return ShowValue(node.GetDataValue());
}

// ---------------------------------------------------------------------------
// Protocol
// ---------------------------------------------------------------------------

TEST(ExprNodeProtocol, DefaultTypeIsTheCommonTypeOfTheOperandsOrAnError) {
  // An integer and a double meet in double, an integer and a string in string.
  auto sum = Arith(doADD, Int(1), Dbl(2));
  EXPECT_EQ(sum->GetDataType(), aftDouble);
  EXPECT_EQ(Arith(doADD, Int(1), Int(2), Int(3))->GetDataType(), aftInteger);
  EXPECT_EQ(Arith(doADD, Int(1), Str("x"))->GetDataType(), aftString);

  // An integer and a blob have no common type, so asking for the type is an error.
  std::string message;
  EXPECT_EQ(CodeOf([] { Arith(doADD, Int(1), Null(aftBlob))->GetDataType(); }, &message), 30283);
  EXPECT_NE(message.find("Cannot determine expression type"), std::string::npos);
  // Without operands there is nothing to derive a type from, and that ends in the same error code.
  TNVLExprNodeArithmetic bare(doADD, true, false);
  EXPECT_EQ(CodeOf([&] { bare.GetDataType(); }), 30283);
}

TEST(ExprNodeProtocol, SizeSumsStringOperandsOfAdditionAndConcatenationOnly) {
  // The second argument of Str is the declared size, not the length of the text: two one-letter
  // operands declared as 10 give 20. Operands that are not strings contribute nothing, hence 0 for
  // the sum of two integers.
  EXPECT_EQ(StrFn(doCONCAT, Str("a", 10), Str("b", 10))->GetDataSize(), 20);
  EXPECT_EQ(Arith(doADD, Str("a", 10), Str("b", 7))->GetDataSize(), 17);
  EXPECT_EQ(Arith(doADD, Int(1), Int(2))->GetDataSize(), 0);
  EXPECT_EQ(Arith(doMUL, Int(1), Int(2))->GetPrecision(), 0);
}

TEST(ExprNodeProtocol, QuestionsToTheOperandsStopAtTheFirstAnswerThatDecides) {
  auto a = Int(1), b = Int(2);
  // Both pointers are taken before the operands move into the sum, and stay valid as long as the
  // sum does.
  TValueNode* pa = a.get();
  TValueNode* pb = b.get();
  auto sum = Arith(doADD, std::move(a), std::move(b));
  EXPECT_TRUE(sum->CanBeAssigned(nullptr, nullptr, nullptr, true));
  // The last argument of the question travels down to the operands. Seeing it on the second one
  // shows that a true from the first does not end the search.
  EXPECT_TRUE(pb->LastResultColumnLookup);
  pa->Assignable = false;
  // The flag was left true by the call above. It has to be cleared here, or the check below could
  // not tell an old question from a new one.
  pb->LastResultColumnLookup = false;
  EXPECT_FALSE(sum->CanBeAssigned(nullptr, nullptr, nullptr, true));
  EXPECT_FALSE(pb->LastResultColumnLookup) << "the second operand is not asked after a false";
  EXPECT_TRUE(sum->CanBeUsedInGroupBy("A"));
  // One operand that refuses is enough to make the whole sum unusable in GROUP BY, even though the
  // first operand still agrees.
  pb->UsableInGroupBy = false;
  EXPECT_FALSE(sum->CanBeUsedInGroupBy("A"));

  EXPECT_FALSE(sum->IsAggregated());
  EXPECT_FALSE(sum->CanUseIndex(0, scEqual, nullptr, 0));
  EXPECT_FALSE(sum->IsJoinCondition(nullptr, nullptr));
  TValueNode leaf(aftInteger);
  EXPECT_TRUE(leaf.CanBeUsedInGroupBy("")) << "a constant can be used in GROUP BY";
}

TEST(ExprNodeProtocol, GroupStartAndRowsReachAggregatesInsideOtherNodes) {
  // The count sits below an addition, so Init and Accumulate reach it only if the arithmetic node
  // passes them on. Two accumulated rows give 2 + 100 = 102; the second Init starts a new group,
  // and the count falls back to 0, leaving 100.
  auto count = std::make_unique<TNVLExprNodeAggregated>(doCOUNTALL);
  auto tree = Arith(doADD, std::move(count), Int(100));
  EXPECT_TRUE(tree->IsAggregated());
  tree->Init();
  tree->Accumulate();
  tree->Accumulate();
  EXPECT_EQ(Eval(*tree), "I:102");
  tree->Init();
  EXPECT_EQ(Eval(*tree), "I:100");
}

TEST(ExprNodeProtocol, OperatorNamesAndUnknownOperators) {
  EXPECT_EQ(GetOperatorName(doNOTLIKE), "NOT LIKE");
  EXPECT_EQ(GetOperatorName(doCONCAT), "||");
  EXPECT_EQ(GetOperatorName(doCOUNTALL), "COUNT(*)");
  // Operators written as function calls have no entry in the name table, so an error text built
  // from this name would show "unknown" for them.
  EXPECT_EQ(GetOperatorName(doSUBSTRING), "unknown");
  EXPECT_EQ(GetOperatorName(doSQRT), "unknown");

  std::string message;
  // Each node class rejects operators that belong to the other one, with a code of its own: 30121
  // from arithmetic, 30131 from the string functions.
  EXPECT_EQ(CodeOf([] { Arith(doCONCAT, Int(1))->GetDataValue(); }, &message), 30121);
  EXPECT_NE(message.find("Unknown operator: '||'"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([] { StrFn(doMUL, Str("a"))->GetDataValue(); }), 30131);
}

// ---------------------------------------------------------------------------
// Arithmetic and math
// ---------------------------------------------------------------------------

struct ValueCase {
  const char* name;
  // The node is made only when its case runs, so no state passes from one case to the next.
  std::function<NodePtr()> build;
  std::string value;  // ShowValue of the result
  // The declared type is checked apart from the value because the two can differ: UPPER over the
  // integer 5 yields the text "T:5" while the node still reports aftInteger.
  TNVLAdvancedFieldType type;
};

// The type is asked between two evaluations of one node. A node that kept a partial result, or
// changed its operands while answering, would show a different value the second time.
void CheckCases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodePtr node = c.build();
    EXPECT_EQ(Eval(*node), c.value);
    EXPECT_EQ(node->GetDataType(), c.type);
    EXPECT_EQ(Eval(*node), c.value) << "a second evaluation gives the same";
  }
}

TEST(ArithmeticNode, ValuesAndTypes) {
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. NULL makes a
  // numeric sum, product or quotient NULL, but in a string addition it is skipped and the text
  // stays. The two cases around the 32-bit limits still fit after rounding: FLOOR(2147483647.5) is
  // 2147483647 and CEIL(-2147483648.5) is -2147483648. POWER gives a double even for integers,
  // while SQR and ABS keep the type of their operand.
  CheckCases({
      {"7 / 2 truncates", [] { return Arith(doDIV, Int(7), Int(2)); }, "I:3", aftInteger},
      {"7.0 / 2", [] { return Arith(doDIV, Dbl(7), Int(2)); }, "R:3.5", aftDouble},
      {"1 + 2 + 3", [] { return Arith(doADD, Int(1), Int(2), Int(3)); }, "I:6", aftInteger},
      {"1 + 2.5", [] { return Arith(doADD, Int(1), Dbl(2.5)); }, "R:3.5", aftDouble},
      {"1 + NULL", [] { return Arith(doADD, Int(1), Null(aftInteger)); }, "NULL", aftInteger},
      {"'a' + NULL keeps the text", [] { return Arith(doADD, Str("a"), Null(aftString)); }, "T:a", aftString},
      {"-5", [] { return Arith(doSUB, Int(5)); }, "I:-5", aftInteger},
      {"-NULL", [] { return Arith(doSUB, Null(aftDouble)); }, "NULL", aftDouble},
      {"6 * 7", [] { return Arith(doMUL, Int(6), Int(7)); }, "I:42", aftInteger},
      {"6 * NULL", [] { return Arith(doMUL, Int(6), Null(aftInteger)); }, "NULL", aftInteger},
      {"6 / NULL", [] { return Arith(doDIV, Int(6), Null(aftInteger)); }, "NULL", aftInteger},
      {"ROUND(2.5)", [] { return Arith(doROUND, Dbl(2.5)); }, "I:2", aftInteger},
      {"ROUND(3.5)", [] { return Arith(doROUND, Dbl(3.5)); }, "I:4", aftInteger},
      {"ROUND(-2.5)", [] { return Arith(doROUND, Dbl(-2.5)); }, "I:-2", aftInteger},
      {"CEIL(-1.5)", [] { return Arith(doCEIL, Dbl(-1.5)); }, "I:-1", aftInteger},
      {"FLOOR(-1.5)", [] { return Arith(doFLOOR, Dbl(-1.5)); }, "I:-2", aftInteger},
      {"FLOOR(2147483647.5)", [] { return Arith(doFLOOR, Dbl(2147483647.5)); }, "I:2147483647", aftInteger},
      {"CEIL(-2147483648.5)", [] { return Arith(doCEIL, Dbl(-2147483648.5)); }, "I:-2147483648", aftInteger},
      {"SIGN(-0.1)", [] { return Arith(doSIGN, Dbl(-0.1)); }, "I:-1", aftInteger},
      {"SIGN(0)", [] { return Arith(doSIGN, Int(0)); }, "I:0", aftInteger},
      {"SIGN(1e300)", [] { return Arith(doSIGN, Dbl(1e300)); }, "I:1", aftInteger},
      {"POWER(2, 10)", [] { return Arith(doPOWER, Int(2), Int(10)); }, "R:1024", aftDouble},
      {"SQR(3) stays an integer", [] { return Arith(doSQR, Int(3)); }, "I:9", aftInteger},
      {"SQR(1.5)", [] { return Arith(doSQR, Dbl(1.5)); }, "R:2.25", aftDouble},
      {"SQR(NULL)", [] { return Arith(doSQR, Null(aftInteger)); }, "NULL", aftInteger},
      {"ABS(NULL)", [] { return Arith(doABS, Null(aftInteger)); }, "NULL", aftInteger},
      {"ABS(-7)", [] { return Arith(doABS, Int(-7)); }, "I:7", aftInteger},
      {"ABS(-2.5)", [] { return Arith(doABS, Dbl(-2.5)); }, "R:2.5", aftDouble},
      {"EXP(0)", [] { return Arith(doEXP, Int(0)); }, "R:1", aftDouble},
      {"LOG(1)", [] { return Arith(doLOG, Int(1)); }, "R:0", aftDouble},
      {"ATAN(0)", [] { return Arith(doATAN, Int(0)); }, "R:0", aftDouble},
  });
}

// The result keeps the operand's type (the column it fills has that type), so
// the lowest value of the type has no absolute value: an overflow, as for
// unary minus, never a wrapped negative value.
TEST(ArithmeticNode, AbsOfTheLowestIntegerOfItsTypeOverflows) {
  // Both integer widths are tried, because each has its own lowest value: the 32-bit range ends at
  // 2147483647, one short of the negation of -2147483648, and the 64-bit range is lopsided in the
  // same way.
  for (auto make : {std::function<NodePtr()>(
                        [] { return Arith(doABS, Int(std::numeric_limits<int32_t>::min())); }),
                    std::function<NodePtr()>(
                        [] { return Arith(doABS, nvltest::Int64(std::numeric_limits<int64_t>::min())); })}) {
    auto abs = make();
    try {
      abs->GetDataValue();
      ADD_FAILURE() << "no overflow";
    } catch (const nvl::ENVLException& e) {
      EXPECT_EQ(e.NativeError(), 30135);
      EXPECT_NE(e.Message().find("operator 'ABS'"), std::string::npos) << e.Message();
    }
  }
  // One above the lowest value is the nearest neighbour whose absolute value fits, and it lands
  // exactly on the largest 32-bit integer.
  EXPECT_EQ(Arith(doABS, Int(std::numeric_limits<int32_t>::min() + 1))->GetDataValue().GetDataAsSignedInt64(),
            2147483647);
}

TEST(ArithmeticNode, IntegerResultsOutsideTheirRangeRaiseInsteadOfWrapping) {
  // The near misses are the reverse of those that pass in the value table: CEIL(2147483647.5)
  // would be 2147483648 and FLOOR(-2147483648.5) would be -2147483649, each one step outside. NaN
  // has no integer value at all. SIGN appears with NaN alone, since its result for an ordinary
  // number is -1, 0 or 1 whatever the size of the operand.
  const struct {
    TNVLDataOperator op;
    double x;
  } cases[] = {
      {doROUND, 3e9},  {doROUND, -2147483649.0}, {doCEIL, 2147483647.5}, {doFLOOR, -2147483648.5},
      {doCEIL, 1e300}, {doROUND, std::nan("")},  {doFLOOR, -HUGE_VAL},     {doCEIL, std::nan("")},
      {doFLOOR, std::nan("")}, {doSIGN, std::nan("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Arith(c.op, Dbl(c.x))->GetDataValue(); }, &message), 30122);
    EXPECT_NE(message.find("out of the INTEGER range"), std::string::npos) << message;
  }
}

TEST(ArithmeticNode, NullAndFaultsOfTheMathFunctions) {
  // NULL does not pass through these functions; it raises. ABS, SQR and unary minus are absent
  // from the list because they return NULL for a NULL operand.
  for (TNVLDataOperator op : {doACOS, doASIN, doATAN, doCOS, doSIN, doEXP, doLOG, doSQRT, doCEIL, doFLOOR,
                              doROUND, doSIGN, doRAND}) {
    SCOPED_TRACE(int(op));
    EXPECT_EQ(CodeOf([&] { Arith(op, Null(aftDouble))->GetDataValue(); }), 30016);
  }
  EXPECT_EQ(CodeOf([] { Arith(doPOWER, Int(2), Null(aftInteger))->GetDataValue(); }), 30016);
  // Two families of errors meet here. Integer division by zero and a minus before text are engine
  // errors with a code, while faults of the math functions surface as run-time library exceptions,
  // chosen by kind: an argument outside the domain is EInvalidOp, a pole such as LOG(0) or 0 to
  // the power -1 is EZeroDivide, and a result too large for a double, as for EXP(1000), is
  // EOverflow.
  EXPECT_EQ(CodeOf([] { Arith(doDIV, Int(1), Int(0))->GetDataValue(); }), 30128);
  EXPECT_THROW(Arith(doSQRT, Int(-1))->GetDataValue(), vcl::EInvalidOp);
  EXPECT_THROW(Arith(doACOS, Int(2))->GetDataValue(), vcl::EInvalidOp);
  EXPECT_THROW(Arith(doLOG, Int(-1))->GetDataValue(), vcl::EInvalidOp);
  EXPECT_THROW(Arith(doLOG, Int(0))->GetDataValue(), vcl::EZeroDivide);
  EXPECT_THROW(Arith(doPOWER, Int(0), Int(-1))->GetDataValue(), vcl::EZeroDivide);
  EXPECT_THROW(Arith(doEXP, Int(1000))->GetDataValue(), vcl::EOverflow);
  EXPECT_EQ(CodeOf([] { Arith(doSUB, Str("a"))->GetDataValue(); }), 30123);
}

TEST(ArithmeticNode, SqrEvaluatesItsOperandTwiceAndRandStaysInItsRange) {
  auto leaf = Int(4);
  TValueNode* p = leaf.get();
  auto sqr = Arith(doSQR, std::move(leaf));
  EXPECT_EQ(Eval(*sqr), "I:16");
  // A single reading of SQR costs two evaluations of what stands inside it. That matters for an
  // operand whose value can change between evaluations, such as RAND.
  EXPECT_EQ(p->Evaluations(), 2);

  auto rand = Arith(doRAND, Int(10));
  bool seen[10] = {};
  for (int i = 0; i < 1000; ++i) {
    const int32_t r = rand->GetDataValue().GetDataAsSignedInt32();
    // These two checks must be the ASSERT forms: they leave the test before a value outside 0 to 9
    // could index past the array.
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen[r] = true;
  }
  // With even draws, the chance that some value is still missing after 1000 rounds is about 2 in
  // 10^45, so a failure here points at the range, not at bad luck.
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(rand->GetDataType(), aftInteger);
  // No integer lies in [0, n) for n below 1: 0 stands for that empty range.
  for (int32_t n : {1, 0, -3, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(Eval(*Arith(doRAND, Int(n))), "I:0") << n;
}

TEST(ArithmeticNode, AbsPowerAndSqrtAgreeWithSqlite) {
  nvltest::SqliteOracle sqlite;
  const double reals[] = {0, 1, -1, 2.5, -2.5, 1e-300, 123456.789, -9.75e20, 0.1};
  for (double x : reals) {
    // The exponent form keeps SQLite reading the literal as a real.
    const std::string lit = vcl::Format("%.17e", {x});
    SCOPED_TRACE(lit);
    EXPECT_EQ(Eval(*Arith(doABS, Dbl(x))), sqlite.Eval("abs(" + lit + ")"));
    // A negative operand raises in the engine, whereas SQLite answers NULL, so there is nothing to
    // compare.
    if (x >= 0) {
      EXPECT_EQ(Eval(*Arith(doSQRT, Dbl(x))), sqlite.Eval("sqrt(" + lit + ")"));
    }
    for (double y : {0.0, 1.0, 2.0, 0.5, -1.5, 3.0}) {
      // Zero to a negative power raises as well, and the next line drops negative bases with a
      // fractional exponent, which have no real result.
      if (x == 0 && y < 0) continue;
      if (x < 0 && y != std::floor(y)) continue;
      // For example 1e-300 to the power -1.5 would be 1e450. Underflow is not left out: 1e-300
      // squared becomes 0 and is compared.
      if (!std::isfinite(std::pow(x, y))) continue;  // an overflow, raised here
      // Eighteen significant digits, one more than a double needs to be read back unchanged, so
      // both sides compute from the same number.
      const std::string ylit = vcl::Format("%.17e", {y});
      EXPECT_EQ(Eval(*Arith(doPOWER, Dbl(x), Dbl(y))), sqlite.Eval("power(" + lit + "," + ylit + ")"))
          << ylit;
    }
  }
  // The lowest 32-bit value is left out on purpose: the engine raises an overflow for it, while
  // SQLite counts in 64 bits and would return 2147483648.
  for (int32_t i : {0, 1, -1, 42, -42, 2147483647, -2147483647}) {
    EXPECT_EQ(Eval(*Arith(doABS, Int(i))), sqlite.Eval("abs(" + std::to_string(i) + ")"));
  }
}

// ---------------------------------------------------------------------------
// String functions
// ---------------------------------------------------------------------------

TEST(StringFunctionNode, ValuesAndTypes) {
  // Positions count from 1, and 0 means not found. A SUBSTRING or TRIM that leaves no characters
  // yields NULL, not an empty text, and a start of 0 is taken as 1. LENGTH of NULL is 0.
  // Concatenation skips NULL operands and joins the rest as text, so NULL || 1 || 2 is "12" and
  // not 3, even where the declared type stays integer because the operands are numbers.
  CheckCases({
      {"LENGTH('abc')", [] { return StrFn(doLENGTH, Str("abc")); }, "I:3", aftInteger},
      {"LENGTH(NULL) is 0", [] { return StrFn(doLENGTH, Null(aftString)); }, "I:0", aftInteger},
      {"LENGTH of wide text counts units", [] { return StrFn(doLENGTH, WStr(u"\u00e9t\u00e9")); }, "I:3",
       aftInteger},
      {"LENGTH(12345)", [] { return StrFn(doLENGTH, Int(12345)); }, "I:5", aftInteger},
      {"POS('b', 'abc')", [] { return StrFn(doPOS, Str("b"), Str("abc")); }, "I:2", aftInteger},
      {"POS('z', 'abc')", [] { return StrFn(doPOS, Str("z"), Str("abc")); }, "I:0", aftInteger},
      {"POS('bc', wide)", [] { return StrFn(doPOS, Str("bc"), WStr(u"abc")); }, "I:2", aftInteger},
      {"POS(wide, 'abc')", [] { return StrFn(doPOS, WStr(u"c"), Str("abc")); }, "I:3", aftInteger},
      {"POS(3, 123)", [] { return StrFn(doPOS, Int(3), Int(123)); }, "I:3", aftInteger},
      {"SUBSTRING('abcdef', 2, 3)", [] { return StrFn(doSUBSTRING, Str("abcdef"), Int(2), Int(3)); }, "T:bcd",
       aftString},
      {"SUBSTRING('abcdef', 4)", [] { return StrFn(doSUBSTRING, Str("abcdef"), Int(4)); }, "T:def",
       aftString},
      {"SUBSTRING('abc', 5, 2)", [] { return StrFn(doSUBSTRING, Str("abc"), Int(5), Int(2)); }, "NULL",
       aftString},
      {"SUBSTRING('abc', 0, 2) starts at 1", [] { return StrFn(doSUBSTRING, Str("abc"), Int(0), Int(2)); },
       "T:ab", aftString},
      {"SUBSTRING('abc', 2, -1)", [] { return StrFn(doSUBSTRING, Str("abc"), Int(2), Int(-1)); }, "NULL",
       aftString},
      {"SUBSTRING(NULL, 1)", [] { return StrFn(doSUBSTRING, Null(aftString), Int(1)); }, "NULL", aftString},
      {"SUBSTRING(12345, 2, 2) of a number", [] { return StrFn(doSUBSTRING, Int(12345), Int(2), Int(2)); },
       "T:23", aftInteger},
      {"TRIM of control characters", [] { return StrFn(doTRIM, Str("\t\n a b \r\x01")); }, "T:a b",
       aftString},
      {"LTRIM", [] { return StrFn(doLTRIM, Str("  a ")); }, "T:a ", aftString},
      {"RTRIM", [] { return StrFn(doRTRIM, Str("  a ")); }, "T:  a", aftString},
      {"TRIM of blanks only is NULL", [] { return StrFn(doTRIM, Str("   ")); }, "NULL", aftString},
      {"UPPER(NULL)", [] { return StrFn(doUPPER, Null(aftString)); }, "NULL", aftString},
      {"UPPER through the code page", [] { return StrFn(doUPPER, Str("a\xe9z")); }, "T:A\xc9Z", aftString},
      {"LOWER through the code page", [] { return StrFn(doLOWER, Str("A\xc9Z")); }, "T:a\xe9z", aftString},
      {"UPPER of a number keeps its type", [] { return StrFn(doUPPER, Int(5)); }, "T:5", aftInteger},
      {"UPPER of a memo", [] { return StrFn(doUPPER, Null(aftMemo)); }, "NULL", aftString},
      {"TRIM of a wide memo", [] { return StrFn(doTRIM, Null(aftWideMemo)); }, "NULL", aftWideString},
      {"'a' || NULL || 'b'", [] { return StrFn(doCONCAT, Str("a"), Null(aftString), Str("b")); }, "T:ab",
       aftString},
      {"NULL || NULL", [] { return StrFn(doCONCAT, Null(aftString), Null(aftString)); }, "NULL", aftString},
      {"NULL || 'b'", [] { return StrFn(doCONCAT, Null(aftString), Str("b")); }, "T:b", aftString},
      // Numbers after a NULL text join as text; they are not added to each other.
      {"NULL || 1 || 2", [] { return StrFn(doCONCAT, Null(aftString), Int(1), Int(2)); }, "T:12", aftString},
      {"NULL number || 1 || 2", [] { return StrFn(doCONCAT, Null(aftInteger), Int(1), Int(2)); }, "T:12",
       aftInteger},
      {"NULL || 2.5 || 'x'", [] { return StrFn(doCONCAT, Null(aftString), Dbl(2.5), Str("x")); }, "T:2.5x",
       aftString},
  });
}

TEST(StringFunctionNode, WideTextStaysWide) {
  for (TNVLDataOperator op : {doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM}) {
    auto node = StrFn(op, WStr(u" \u00e9A\u0416 "));
    const TNVLVariant& v = node->GetDataValue();
    EXPECT_TRUE(v.IsWideStringDataType()) << int(op);
    EXPECT_EQ(node->GetDataType(), aftWideString);
  }
  // U+00E9 exists in code page 1252 but not in 1251, and U+0436 the other way round, so a detour
  // through either 8-bit page would lose one of them.
  EXPECT_EQ(StrFn(doUPPER, WStr(u"\u00e9a\u0436"))->GetDataValue().GetDataAsWideString(), u"\u00c9A\u0416");
  EXPECT_EQ(StrFn(doSUBSTRING, WStr(u"\u0436\u0437\u0438"), Int(2))->GetDataValue().GetDataAsWideString(),
            u"\u0437\u0438");
}

TEST(StringFunctionNode, WideClobTextKeepsItsCharacters) {
  // "\u0436 ab\u0437 " as a wide CLOB value: UTF-16 without a terminator.
  const char16_t raw[] = u"\u0436 ab\u0437 ";
  // A new node for each use, because the function node under test takes ownership of its operand.
  auto clob = [&] {
    auto n = std::make_unique<TValueNode>(aftWideMemo);
    // The length is in bytes: six UTF-16 units of two bytes make 12, which leaves out the
    // terminator of the literal. Code that looked for a terminating zero would read past the
    // value.
    n->Holder().SetData(raw, 12, bftWideClob, true);
    return n;
  };
  const struct {
    TNVLDataOperator op;
    std::u16string text;
  } cases[] = {{doUPPER, u"\u0416 AB\u0417 "}, {doLOWER, u"\u0436 ab\u0437 "}, {doTRIM, u"\u0436 ab\u0437"},
               {doLTRIM, u"\u0436 ab\u0437 "}, {doRTRIM, u"\u0436 ab\u0437"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.op));
    auto node = StrFn(c.op, clob());
    // A memo operand is reported as a plain wide string, since the function's result is text.
    EXPECT_EQ(node->GetDataType(), aftWideString);
    const TNVLVariant& v = node->GetDataValue();
    ASSERT_TRUE(v.IsWideStringDataType());
    EXPECT_EQ(v.GetDataAsWideString(), c.text);
  }
  EXPECT_EQ(StrFn(doSUBSTRING, clob(), Int(5), Int(1))->GetDataValue().GetDataAsWideString(), u"\u0437");
  EXPECT_EQ(StrFn(doCONCAT, clob(), WStr(u"!"))->GetDataValue().GetDataAsWideString(), u"\u0436 ab\u0437 !");
  EXPECT_EQ(Eval(*StrFn(doLENGTH, clob())), "I:6");
  // In an 8-bit page without Cyrillic both U+0436 and U+0437 would turn into '?', and the search
  // would stop at position 1 instead of 5. The next check is the same trap for an absent letter:
  // U+0439 would also become '?' and be found.
  EXPECT_EQ(Eval(*StrFn(doPOS, WStr(u"\u0437"), clob())), "I:5") << "not the '?' of an 8-bit copy";
  EXPECT_EQ(Eval(*StrFn(doPOS, WStr(u"\u0439"), clob())), "I:0");
}

TEST(StringFunctionNode, NullStartLengthOrPositionArgumentsRaise) {
  // Only the text being cut may be NULL in SUBSTRING. A NULL start or length raises, and POS
  // accepts NULL on neither side.
  EXPECT_EQ(CodeOf([] { StrFn(doPOS, Null(aftString), Str("abc"))->GetDataValue(); }), 30016);
  EXPECT_EQ(CodeOf([] { StrFn(doPOS, Str("a"), Null(aftString))->GetDataValue(); }), 30016);
  EXPECT_EQ(CodeOf([] { StrFn(doSUBSTRING, Str("abc"), Null(aftInteger))->GetDataValue(); }), 30016);
  EXPECT_EQ(CodeOf([] { StrFn(doSUBSTRING, Str("abc"), Int(1), Null(aftInteger))->GetDataValue(); }), 30016);
}

TEST(StringFunctionNode, Sizes) {
  EXPECT_EQ(StrFn(doCONCAT, Str("a", 10), Str("b", 5))->GetDataSize(), 15);
  EXPECT_EQ(StrFn(doUPPER, Str("a", 12))->GetDataSize(), 12);
  // A declared size of the text wins over the length argument, so this is 30 although at most two
  // characters can come back. With a declared size of 0 the length argument decides, and without
  // that argument the size falls back to 4096.
  EXPECT_EQ(StrFn(doSUBSTRING, Str("abc", 30), Int(1), Int(2))->GetDataSize(), 30);
  EXPECT_EQ(StrFn(doSUBSTRING, Str("abc", 0), Int(1), Int(2))->GetDataSize(), 2);
  EXPECT_EQ(StrFn(doSUBSTRING, Str("abc", 0), Int(1))->GetDataSize(), 4096);
  EXPECT_EQ(StrFn(doSUBSTRING, Str("abc", 0), Int(1), Int(-3))->GetDataSize(), 0) << "no negative size";
  // Sizes that add up past the 32-bit range raise instead of wrapping negative.
  const int32_t huge = std::numeric_limits<int32_t>::max() / 2 + 1;
  // Each operand is declared as 1073741824, so the sum is 2147483648, one more than a 32-bit size
  // can hold.
  EXPECT_THROW(StrFn(doCONCAT, Str("a", huge), Str("b", huge))->GetDataSize(), vcl::EIntOverflow);
  EXPECT_THROW(Arith(doADD, Str("a", huge), Str("b", huge))->GetDataSize(), vcl::EIntOverflow);
  EXPECT_EQ(StrFn(doSUBSTRING, Int(1), Int(1))->GetDataSize(), 0) << "no string type";
  EXPECT_EQ(StrFn(doLENGTH, Str("abc", 30))->GetDataSize(), 0);
  EXPECT_EQ(StrFn(doPOS, Str("a", 3), Str("abc", 30))->GetDataSize(), 0);
}

TEST(StringFunctionNode, ConcatenationCastsOperandsOfAnotherTypeOnceWhenItsSizeIsAsked) {
  auto concat =
      std::make_unique<TNVLExprNodeStringFunction>(doCONCAT, Str("ab", 2), WStr(u"cd", 4), true, false);
  ASSERT_EQ(concat->GetDataType(), aftWideString);
  // The size has to be asked before the children are inspected, because this question is what puts
  // the CAST in place. The CAST keeps the operand's size of 2, so the total is 6.
  EXPECT_EQ(concat->GetDataSize(), 2 + 4);
  auto* cast = dynamic_cast<TNVLExprNodeCast*>(concat->Child(0));
  ASSERT_NE(cast, nullptr) << "the 8-bit operand is cast to the wide type";
  EXPECT_EQ(cast->TargetType(), aftWideString);
  EXPECT_EQ(concat->Child(1)->GetDataType(), aftWideString);
  // The operand that already has the common type is left as it was.
  EXPECT_EQ(dynamic_cast<TNVLExprNodeCast*>(concat->Child(1)), nullptr);
  // Asking again must neither change the total nor wrap the first operand in another CAST; the
  // check of the CAST's own child below confirms the latter.
  EXPECT_EQ(concat->GetDataSize(), 6);
  EXPECT_EQ(dynamic_cast<TNVLExprNodeCast*>(cast->Child(0)), nullptr) << "no second CAST";
  const TNVLVariant& v = concat->GetDataValue();
  EXPECT_TRUE(v.IsWideStringDataType());
  EXPECT_EQ(v.GetDataAsWideString(), u"abcd");
}

TEST(StringFunctionNode, AsciiFunctionsAgreeWithSqlite) {
  nvltest::SqliteOracle sqlite;
  // Plain ASCII with blanks as the only white space: SQLite folds the case of ASCII letters only
  // and trims only spaces, while the engine follows the code page and also strips control
  // characters.
  const std::string texts[] = {"abc", "Hello World", "  padded  ", "MiXeD 123 CaSe",
                               "x",   " ",           "a  b",       "ZZZ  "};
  for (const std::string& t : texts) {
    const std::string q = nvltest::SqliteOracle::Quote(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(Eval(*StrFn(doUPPER, Str(t))), sqlite.Eval("upper(" + q + ")"));
    EXPECT_EQ(Eval(*StrFn(doLOWER, Str(t))), sqlite.Eval("lower(" + q + ")"));
    EXPECT_EQ(Eval(*StrFn(doTRIM, Str(t))), sqlite.Eval("trim(" + q + ")"));
    EXPECT_EQ(Eval(*StrFn(doLTRIM, Str(t))), sqlite.Eval("ltrim(" + q + ")"));
    EXPECT_EQ(Eval(*StrFn(doRTRIM, Str(t))), sqlite.Eval("rtrim(" + q + ")"));
    EXPECT_EQ(Eval(*StrFn(doLENGTH, Str(t))), sqlite.Eval("length(" + q + ")"));
    // Starts begin at 1 because the two sides part ways below it: for 'abc', a start of 0 and a
    // length of 2 give "ab" here but "a" in SQLite, where a negative start counts from the end.
    for (int32_t start = 1; start <= 12; ++start) {
      EXPECT_EQ(Eval(*StrFn(doSUBSTRING, Str(t), Int(start))),
                sqlite.Eval("substr(" + q + "," + std::to_string(start) + ")"))
          << start;
      // Length 0 is included, negative lengths are not: SQLite then returns characters before the
      // start, while the engine gives NULL.
      for (int32_t len = 0; len <= 12; ++len)
        EXPECT_EQ(Eval(*StrFn(doSUBSTRING, Str(t), Int(start), Int(len))),
                  sqlite.Eval("substr(" + q + "," + std::to_string(start) + "," + std::to_string(len) + ")"))
            << start << "," << len;
    }
  }
}

}  // namespace
