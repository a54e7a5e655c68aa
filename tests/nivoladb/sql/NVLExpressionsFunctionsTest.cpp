// Aggregate, CAST, CASE, COALESCE, MIMETOBIN and date function nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLDateFormat.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/streams/NVLDecUtil.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/DateUtils.h"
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

// Evaluates expression nodes directly, with no SQL parser or table behind them, and compares the
// text that ShowValue makes of a result, so that an expectation such as I:3 or R:1.5 covers the
// kind of the value as well as the value. The leaves are TValueNode objects whose holder a test
// fills; the node under test owns its leaf, and a test keeps a raw pointer where it has to change
// or question the leaf later. Expectations are constants, a brute force, the variant conversions
// or an SQLite oracle given the same random input. An aggregate needs Init, one Accumulate per
// row, and then the read. Failures are compared by error number through CodeOf.
std::string Eval(TNVLExprNode& node) {
  return ShowValue(node.GetDataValue());
}

// ---------------------------------------------------------------------------
// Aggregates
// ---------------------------------------------------------------------------

// One aggregate over a leaf whose value the test sets row by row.
struct Aggregate {
  // Rows are integers unless the caller brings a leaf of another type.
  Aggregate(TNVLDataOperator op, bool distinct)
      : Aggregate(op, distinct, std::make_unique<TValueNode>(aftInteger)) {}
  // Leaf takes the raw pointer in the initializer list, before the body moves the leaf into Node.
  // From then on Node owns it, so Leaf is valid just as long as Node is.
  Aggregate(TNVLDataOperator op, bool distinct, std::unique_ptr<TValueNode> leaf) : Leaf(leaf.get()) {
    Node = std::make_unique<TNVLExprNodeAggregated>(op, distinct, std::move(leaf));
  }
  // Runs one whole group through the node. set writes a row that is not NULL into the leaf's
  // holder, and a NULL row bypasses it through SetNull, so a setter never has to deal with NULL.
  template <class Set>
  std::string Over(const std::vector<std::optional<int32_t>>& rows, Set set) {
    // Starting with Init lets one Aggregate serve many groups in turn; a total or a DISTINCT set
    // left from the group before would otherwise show in this one.
    Node->Init();
    for (const auto& r : rows) {
      if (r)
        set(Leaf->Holder(), *r);
      else
        Leaf->Holder().SetNull();
      // Called for NULL rows too, so passing over them is the node's work and not the helper's.
      Node->Accumulate();
    }
    return Eval(*Node);
  }
  std::string Over(const std::vector<std::optional<int32_t>>& rows) {
    return Over(rows, [](TNVLVariant& h, int32_t v) { h.SetDataAsSignedInt32(v); });
  }

  // Not owned; it points into Node.
  TValueNode* Leaf;
  std::unique_ptr<TNVLExprNodeAggregated> Node;
};

// Expected answers, already in the text form that Eval returns, so they can be compared as
// strings.
struct BruteForce {
  std::string sum, avg, min, max, count;
};

// Works out the five answers in plain code. For the rows 5, NULL, 5, 2 with distinct, taken is 5
// and 2, giving sum I:7, average 3.5, minimum I:2, maximum I:5 and count I:2; without distinct the
// sum is I:12, the average 4 and the count I:3.
BruteForce Compute(const std::vector<std::optional<int32_t>>& rows, bool distinct) {
  std::vector<int64_t> taken;
  std::set<int64_t> seen;
  std::optional<int64_t> lo, hi;
  for (const auto& r : rows) {
    if (!r) continue;
    // The bounds are updated before the duplicate test. A repeated value cannot move a minimum or
    // maximum, so the order makes no difference to them.
    lo = lo ? std::min<int64_t>(*lo, *r) : *r;
    hi = hi ? std::max<int64_t>(*hi, *r) : *r;
    // insert returns false in second when the value was there already, which drops the repeat from
    // sum, average and count.
    if (distinct && !seen.insert(*r).second) continue;
    taken.push_back(*r);
  }
  BruteForce b;
  b.count = "I:" + std::to_string(taken.size());
  // With nothing taken the count is still I:0 while the other four are NULL. The early return also
  // keeps the division by the size and the reads of lo and hi below from running on an empty
  // group.
  if (taken.empty()) {
    b.sum = b.avg = b.min = b.max = "NULL";
    return b;
  }
  int64_t sum = 0;
  double dsum = 0;
  for (int64_t v : taken) {
    sum += v;
    // At most 39 values of 32 bits are added, which a double holds exactly, so the order of the
    // rows cannot change the expected average.
    dsum += static_cast<double>(v);
  }
  b.sum = "I:" + std::to_string(sum);
  b.avg = nvltest::ShowReal(dsum / static_cast<double>(taken.size()));
  b.min = "I:" + std::to_string(*lo);
  b.max = "I:" + std::to_string(*hi);
  return b;
}

TEST(AggregateNode, AgreeWithABruteForceOverRandomGroupsWithNulls) {
  // The constant seed gives the same groups in every run, so a group number in a failure message
  // can be reproduced.
  std::mt19937 rng(20240517);
  for (bool distinct : {false, true}) {
    // Built once for each distinct setting and reused for 300 groups, which makes the test depend
    // on Init clearing the state as well.
    Aggregate sum(doSUM, distinct), avg(doAVG, distinct), min(doMIN, distinct), max(doMAX, distinct),
        count(doCOUNT, distinct);
    TNVLExprNodeAggregated countAll(doCOUNTALL);
    for (int group = 0; group < 300; ++group) {
      // Between 0 and 39 rows, so empty groups can come up too.
      std::vector<std::optional<int32_t>> rows(rng() % 40);
      // Small value ranges give duplicates; wide ones overflow 32 bits in SUM.
      const bool wide = group % 5 == 0;
      for (auto& r : rows) {
        // A row skipped here stays nullopt, which makes about one row in four NULL.
        if (rng() % 4 == 0) continue;
        // A wide group takes all 32 random bits, negative values included. The others get -5 to 5:
        // a remainder of 0 becomes -5 and a remainder of 10 becomes 5.
        r = wide ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 11) - 5;
      }
      SCOPED_TRACE(testing::Message() << "distinct " << distinct << " group " << group);
      const BruteForce expected = Compute(rows, distinct);
      EXPECT_EQ(sum.Over(rows), expected.sum);
      EXPECT_EQ(avg.Over(rows), expected.avg);
      EXPECT_EQ(min.Over(rows), expected.min);
      EXPECT_EQ(max.Over(rows), expected.max);
      EXPECT_EQ(count.Over(rows), expected.count);
      countAll.Init();
      // COUNTALL has no operand, so nothing is set between the calls; it counts calls, and its
      // answer is the number of rows with the NULL ones included.
      for (size_t i = 0; i < rows.size(); ++i) countAll.Accumulate();
      EXPECT_EQ(Eval(countAll), "I:" + std::to_string(rows.size()));
    }
  }
}

TEST(AggregateNode, EmptyAndNullGroups) {
  for (bool distinct : {false, true}) {
    Aggregate sum(doSUM, distinct), avg(doAVG, distinct), count(doCOUNT, distinct), min(doMIN, distinct);
    // A group without rows and a group of two NULL rows must give the same answers: a count of 0
    // and NULL for the rest.
    for (const auto& rows : {std::vector<std::optional<int32_t>>{}, {std::nullopt, std::nullopt}}) {
      EXPECT_EQ(sum.Over(rows), "NULL");
      EXPECT_EQ(avg.Over(rows), "NULL");
      EXPECT_EQ(count.Over(rows), "I:0");
      EXPECT_EQ(min.Over(rows), "NULL");
    }
  }
  TNVLExprNodeAggregated countAll(doCOUNTALL);
  countAll.Init();
  // Read straight after Init, without a single Accumulate.
  EXPECT_EQ(Eval(countAll), "I:0");
  Aggregate avg(doAVG, false);
  // The average of integers is a real number: 3 / 2 is 1.5 and not 1.
  EXPECT_EQ(avg.Over({1, 2}), "R:1.5");
  Aggregate min(doMIN, false), max(doMAX, false);
  // The leading NULL must not become the starting value that 5 and 3 are then compared with.
  EXPECT_EQ(min.Over({std::nullopt, 5, 3}), "I:3");
  EXPECT_EQ(max.Over({std::nullopt, 5, 3}), "I:5");
  EXPECT_EQ(max.Over({std::nullopt}), "NULL");
}

TEST(AggregateNode, SumOfIntegersDoesNotWrapAtTheirWidth) {
  Aggregate sum(doSUM, false);
  const int32_t top = std::numeric_limits<int32_t>::max();
  // 2147483647 twice plus 2 is 4294967296, which is 2 to the power of 32 and would come out as 0
  // in a 32-bit total.
  EXPECT_EQ(sum.Over({top, top, 2}), "I:4294967296");
  // The kind of the computed value and the type that the node declares come from separate calls,
  // so both are checked.
  EXPECT_EQ(sum.Node->GetDataValue().DataType(), bftSignedInt64);
  EXPECT_EQ(sum.Node->GetDataType(), aftLargeint);
}

TEST(AggregateNode, MinAndMaxOfTextIgnoreCase) {
  // The 8 is the declared size of the leaf, which the aggregate hands on through GetDataSize
  // below.
  Aggregate min(doMIN, false, Str("", 8)), max(doMAX, false, Str("", 8));
  // The row number picks a letter: 0 is b, 1 is A, 2 is c and 3 is D.
  auto setText = [](TNVLVariant& h, int32_t v) { h.SetDataAsString(std::string(1, "bAcD"[v])); };
  EXPECT_EQ(min.Over({0, 1, 2}, setText), "T:A");
  // This is the line that tells the two orders apart: by character code c comes after D, and D is
  // the maximum only when case is ignored.
  EXPECT_EQ(max.Over({0, 1, 2, 3}, setText), "T:D");
  EXPECT_EQ(min.Node->GetDataType(), aftString);
  EXPECT_EQ(min.Node->GetDataSize(), 8);
}

TEST(AggregateNode, CountDistinctOfTextIsCaseSensitive) {
  Aggregate count(doCOUNT, true, Str("", 8));
  auto setText = [](TNVLVariant& h, int32_t v) { h.SetDataAsString(v == 0 ? "a" : (v == 1 ? "A" : "b")); };
  // The rows read a, A, a, b, A. Three values differ by case-sensitive comparison; ignoring case
  // would leave two.
  EXPECT_EQ(count.Over({0, 1, 0, 2, 1}, setText), "I:3");
}

// NaN has no place in the value order (it is neither below nor above a number),
// so DISTINCT sets it apart: after every number, all NaNs one value.
TEST(AggregateNode, DistinctTakesNaNOnceAsAValueOfItsOwn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds a new DISTINCT aggregate over a double leaf for each list of rows, so no call depends
  // on the one before.
  auto over = [&](TNVLDataOperator op, const std::vector<double>& rows) {
    Aggregate a(op, true, Dbl(0));
    a.Node->Init();
    for (double r : rows) {
      a.Leaf->Holder().SetDataAsDouble(r);
      a.Node->Accumulate();
    }
    return Eval(*a.Node);
  };
  EXPECT_EQ(over(doCOUNT, {nan, nan, 1, nan}), "I:2");
  EXPECT_EQ(over(doCOUNT, {1, nan, 2, 3}), "I:4");
  // The numbers 3, 1 and 2 make three values and the three NaNs one more. They are mixed so that a
  // NaN arrives before, between and after equal numbers.
  EXPECT_EQ(over(doCOUNT, {3, nan, 1, nan, 3, 2, nan, 1}), "I:4");
  // One NaN among the values makes the sum NaN. The comparison goes through text because a NaN is
  // not equal to itself.
  EXPECT_EQ(over(doSUM, {5, nan}), nvltest::ShowReal(nan));
  EXPECT_EQ(over(doSUM, {5, nan, 5, 1}), nvltest::ShowReal(nan));
  EXPECT_EQ(over(doAVG, {nan, 2, nan}), nvltest::ShowReal(nan));
  EXPECT_EQ(over(doSUM, {5, 1, 5}), "R:6");
  // Random groups against a brute force that maps NaN to one key of its own.
  std::mt19937 rng(7);
  // Holds NaN with both signs, which must still count as one value, and 1e300 as a number far
  // above the rest.
  const double pool[] = {nan, -1.5, 0, 1, 2, 1e300, -nan};
  for (int group = 0; group < 300; ++group) {
    std::vector<double> rows(rng() % 30);
    std::set<std::string> keys;
    for (double& r : rows) {
      r = pool[rng() % std::size(pool)];
      // std::to_string writes six decimals, which is enough to keep the numbers of the pool apart;
      // both NaNs go to the key nan.
      keys.insert(std::isnan(r) ? "nan" : std::to_string(r));
    }
    SCOPED_TRACE(group);
    ASSERT_EQ(over(doCOUNT, rows), "I:" + std::to_string(keys.size()));
  }
}

TEST(AggregateNode, TypesErrorsAndPlanningAnswers) {
  EXPECT_EQ(Aggregate(doSUM, false, Dbl(1)).Node->GetDataType(), aftDouble);
  // An integer operand widens to aftLargeint in SUM, in line with the 64-bit total, whereas AVG
  // answers aftDouble for the same operand.
  EXPECT_EQ(Aggregate(doSUM, false, Int(1)).Node->GetDataType(), aftLargeint);
  EXPECT_EQ(Aggregate(doAVG, false, Int(1)).Node->GetDataType(), aftDouble);
  EXPECT_EQ(Aggregate(doCOUNT, true, Str("x")).Node->GetDataType(), aftInteger);
  EXPECT_EQ(TNVLExprNodeAggregated(doCOUNTALL).GetDataType(), aftInteger);

  Aggregate sumText(doSUM, false, Str("x")), avgText(doAVG, false, Str("x"));
  // Init accepts a text operand; the error comes with the first row accumulated.
  sumText.Node->Init();
  avgText.Node->Init();
  std::string message;
  EXPECT_EQ(CodeOf([&] { sumText.Node->Accumulate(); }, &message), 30132);
  EXPECT_NE(message.find("Not numeric argument in numeric operator 'SUM'"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { avgText.Node->Accumulate(); }), 30133);
  // doADD is an operator but not an aggregate. The node can be built with it, and both
  // accumulating and reading then fail with the same number.
  Aggregate wrong(doADD, false);
  EXPECT_EQ(CodeOf([&] { wrong.Node->Accumulate(); }), 30134);
  EXPECT_EQ(CodeOf([&] { wrong.Node->GetDataValue(); }), 30134);

  Aggregate sum(doSUM, false);
  EXPECT_TRUE(sum.Node->IsAggregated());
  // The answer for an aggregate does not follow its operand: it stays true although the leaf says
  // no.
  sum.Leaf->UsableInGroupBy = false;
  EXPECT_TRUE(sum.Node->CanBeUsedInGroupBy("A"));

  // Only the grouping operator can evaluate an aggregate.
  int groupBy = 0, other = 0;
  // The addresses of two local integers stand in for operators. The predicate set below compares
  // the pointers and does not look at what they point to.
  auto* groupByAO = reinterpret_cast<TNVLAO*>(&groupBy);
  auto* otherAO = reinterpret_cast<TNVLAO*>(&other);
  EXPECT_FALSE(sum.Node->CanBeAssigned(groupByAO, nullptr, nullptr, true)) << "no grouping operator known";
  // A lambda without captures cannot use an ordinary local variable but can use a static one, so
  // the expected operator is passed to it this way.
  static const TNVLAO* s_groupBy;
  s_groupBy = groupByAO;
  // A global hook that decides which operator is a grouping one. While it was null, the check
  // above answered false even for groupByAO.
  IsGroupingOperator = [](const TNVLAO* ao) { return ao == s_groupBy; };
  EXPECT_FALSE(sum.Node->CanBeAssigned(otherAO, nullptr, nullptr, true));
  // Set to true beforehand so that the false read afterwards proves the leaf was really asked, and
  // with other arguments than the aggregate got.
  sum.Leaf->LastResultColumnLookup = true;
  EXPECT_TRUE(sum.Node->CanBeAssigned(groupByAO, nullptr, nullptr, true));
  EXPECT_FALSE(sum.Leaf->LastResultColumnLookup) << "the operand is asked without the column lookup";
  // The right operator is not enough: the operand has to be assignable as well.
  sum.Leaf->Assignable = false;
  EXPECT_FALSE(sum.Node->CanBeAssigned(groupByAO, nullptr, nullptr, true));
  // The hook outlives this test, while s_groupBy points at a local of it, so the hook is cleared
  // before the test returns.
  IsGroupingOperator = nullptr;
}

// ---------------------------------------------------------------------------
// CAST
// ---------------------------------------------------------------------------

NodePtr Cast(NodePtr operand, TNVLAdvancedFieldType type, NodePtr size = nullptr) {
  // A null size builds a CAST without a length, whose size then follows from the operand: Int(123)
  // cast to aftString reports 11.
  return std::make_unique<TNVLExprNodeCast>(std::move(operand), type, std::move(size));
}

TEST(CastNode, AgreesWithTheValueConversions) {
  // Functions that make leaves, and not leaves themselves, because each CAST takes ownership of
  // its operand and every value is cast to all the targets.
  std::vector<std::function<std::unique_ptr<TValueNode>()>> values = {
      [] { return Int(-42); },
      [] { return Dbl(2.75); },
      [] { return Str("123"); },
      [] { return Str("2004-07-15"); },
      [] { return Str("abc"); },
      [] { return Bool(true); },
      [] { return WStr(u"17"); },
      [] { return Null(aftInteger); },
      [] {
        auto d = std::make_unique<TValueNode>(aftDate);
        d->Holder().SetDataAsTDate(vcl::EncodeDate(2004, 7, 15));
        return d;
      },
  };
  const TNVLAdvancedFieldType targets[] = {aftInteger,    aftSmallint, aftLargeint, aftDouble,   aftString,
                                           aftWideString, aftBoolean,  aftDate,     aftCurrency, aftByte};
  for (size_t i = 0; i < values.size(); ++i) {
    for (TNVLAdvancedFieldType target : targets) {
      SCOPED_TRACE(testing::Message() << "value " << i << " to " << AftToStr(target));
      auto leaf = values[i]();
      TNVLVariant expected;
      // The leaf's value is taken here, before the leaf is moved into the CAST; the conversion of
      // this variant is the reference for the node.
      expected.Assign(leaf->Holder(), true);
      std::string expectedShow;
      int32_t expectedCode = 0;
      // The reference either yields a text or throws. A code of 0 stands for success and selects
      // which of the two checks below applies.
      try {
        expected.Cast(AdvancedFieldTypeToBaseFieldType(target));
        expectedShow = ShowValue(expected);
      } catch (const ENVLException& e) {
        expectedCode = e.NativeError();
      }
      auto cast = Cast(std::move(leaf), target);
      EXPECT_EQ(cast->GetDataType(), target);
      if (expectedCode) {
        // Where the plain conversion fails, the node has to fail with the same error number and
        // not turn the failure into NULL.
        EXPECT_EQ(CodeOf([&] { cast->GetDataValue(); }), expectedCode);
      } else {
        EXPECT_EQ(Eval(*cast), expectedShow);
        // The shown text alone could look alike for different kinds, so the kind is checked too.
        EXPECT_EQ(cast->GetDataValue().DataType(), AdvancedFieldTypeToBaseFieldType(target));
      }
    }
  }
}

TEST(CastNode, StringTargetsAreCutToTheirSize) {
  EXPECT_EQ(Eval(*Cast(Str("abcdef"), aftString, Int(3))), "T:abc");
  EXPECT_EQ(Eval(*Cast(Str("abcdef"), aftString, Int(6))), "T:abcdef");
  // A length of 0 gives NULL and not an empty string.
  EXPECT_EQ(Eval(*Cast(Str("abcdef"), aftString, Int(0))), "NULL");
  auto wide = Cast(WStr(u"\u0436\u0437\u0438"), aftWideString, Int(2));
  // The length counts wide characters: two of the three letters remain.
  EXPECT_EQ(wide->GetDataValue().GetDataAsWideString(), u"\u0436\u0437");
  EXPECT_TRUE(wide->GetDataValue().IsWideStringDataType());
  // Without a length the result is still bounded: 5000 characters come out as 4096.
  EXPECT_EQ(Cast(Str(std::string(5000, 'x')), aftString)->GetDataValue().StrLen(), 4096);
  // A NULL length is an error, unlike leaving the length out.
  EXPECT_EQ(CodeOf([] { Cast(Str("abc"), aftString, Null(aftInteger))->GetDataValue(); }), 30016);
}

TEST(CastNode, Sizes) {
  auto cast123 = Cast(Int(123), aftString);
  // 11 characters hold the longest 32-bit integer, -2147483648, so the size does not depend on the
  // three digits of this value.
  EXPECT_EQ(cast123->GetDataSize(), 11);
  EXPECT_EQ(Eval(*cast123), "T:123");
  // Expected string sizes by operand type. The integer ones fit the longest text of their range,
  // as in 4 for -128 and 6 for -32768.
  const struct {
    TNVLAdvancedFieldType operand;
    int32_t size;
  } cases[] = {{aftShortint, 4},    {aftSmallint, 6},  {aftAutoInc, 11},   {aftLargeint, 20},
               {aftByte, 3},        {aftWord, 5},      {aftCardinal, 10},  {aftExtended, 26},
               {aftBoolean, 5},     {aftCurrency, 21}, {aftTimeStamp, 26}, {aftMemo, 4096},
               {aftWideMemo, 4096}, {aftGuid, 38},     {aftBlob, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(AftToStr(c.operand));
    // The leaf declares a size of 7 whatever its type. It shows through for the blob alone; the
    // other types answer with a size of their own.
    EXPECT_EQ(Cast(Null(c.operand, 7), aftString)->GetDataSize(), c.size);
  }
  // Without a length the operand's declared size is taken, 9 here; in the next check an explicit
  // 20 wins over it.
  EXPECT_EQ(Cast(Str("abc", 9), aftWideString)->GetDataSize(), 9);
  EXPECT_EQ(Cast(Str("abc", 9), aftString, Int(20))->GetDataSize(), 20);
  auto negative = Cast(Str("abc", 9), aftString, Int(-5));
  EXPECT_EQ(negative->GetDataSize(), 0) << "no column of negative size";
  EXPECT_EQ(Eval(*negative), "NULL");
  EXPECT_EQ(Cast(Str("abc", 9), aftMemo)->GetDataSize(), 0) << "a memo is no string type";
  EXPECT_EQ(Cast(Int(1), aftInteger)->GetDataSize(), 0);
  std::string message;
  // An operand of unknown type fails when the size is asked, before any value is read.
  EXPECT_EQ(CodeOf([] { Cast(Null(aftUnknown), aftString)->GetDataSize(); }, &message), 30466);
  EXPECT_NE(message.find("Unsupported data type 'Unknown'"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// CASE and COALESCE
// ---------------------------------------------------------------------------

std::string IntOrNull(std::optional<int32_t> v) {
  return v ? std::to_string(*v) : "NULL";
}
// The same optional goes to the node through here and into the SQL text through IntOrNull, so both
// sides work on equal input.
std::unique_ptr<TValueNode> IntNode(std::optional<int32_t> v) {
  return v ? Int(*v) : Null(aftInteger);
}

TEST(CaseNode, AgreesWithSqliteOverRandomCases) {
  nvltest::SqliteOracle sqlite;
  std::mt19937 rng(7);
  // Gives NULL once in nullOneIn draws on average and otherwise 0 to 3. The narrow range makes the
  // input and a WHEN value agree often enough for the branches to be taken.
  auto maybe = [&](int nullOneIn) -> std::optional<int32_t> {
    if (rng() % nullOneIn == 0) return std::nullopt;
    return static_cast<int32_t>(rng() % 4);
  };
  for (int round = 0; round < 400; ++round) {
    const int whens = 1 + static_cast<int>(rng() % 4);
    const bool withElse = rng() % 2;
    const std::optional<int32_t> elseValue = maybe(4);
    SCOPED_TRACE(round);

    // Simple CASE over a non-NULL input (a NULL input matches a NULL WHEN here,
    // which SQL and SQLite do not do).
    const int32_t input = static_cast<int32_t>(rng() % 4);
    TNVLExprNodeCase simple(Int(input));
    // The SQL text grows side by side with the nodes, one WHEN and THEN pair at a time; END is
    // added at the comparison because an ELSE may still follow.
    std::string sql = "CASE " + std::to_string(input);
    // Searched CASE over Boolean conditions, NULL among them.
    TNVLExprNodeCase searched;
    std::string sqlSearched = "CASE";
    for (int w = 0; w < whens; ++w) {
      const std::optional<int32_t> when = maybe(5), then = maybe(4);
      simple.AddWhenExpression(IntNode(when));
      simple.AddResultExpression(IntNode(then));
      sql += " WHEN " + IntOrNull(when) + " THEN " + IntOrNull(then);
      // 0 is FALSE, 1 is TRUE and 2 is NULL, written as 0, 1 and NULL for SQLite.
      const int cond = static_cast<int>(rng() % 3);
      searched.AddWhenExpression(cond == 2 ? Null(aftBoolean) : Bool(cond == 1));
      searched.AddResultExpression(IntNode(then));
      sqlSearched +=
          std::string(" WHEN ") + (cond == 2 ? "NULL" : (cond == 1 ? "1" : "0")) + " THEN " + IntOrNull(then);
    }
    if (withElse) {
      simple.SetElseResultExpression(IntNode(elseValue));
      searched.SetElseResultExpression(IntNode(elseValue));
      sql += " ELSE " + IntOrNull(elseValue);
      sqlSearched += " ELSE " + IntOrNull(elseValue);
    }
    EXPECT_EQ(Eval(simple), sqlite.Eval(sql + " END")) << sql;
    EXPECT_EQ(Eval(searched), sqlite.Eval(sqlSearched + " END")) << sqlSearched;

    // COALESCE is the same node class built from a list of arguments, so it is checked in the same
    // rounds.
    std::vector<NodePtr> args;
    std::string sqlCoalesce = "COALESCE(";
    const int count = 1 + static_cast<int>(rng() % 4);
    // Declared outside the loop because the last argument is needed after it, when a single
    // argument has to be repeated.
    std::optional<int32_t> v;
    for (int a = 0; a < count; ++a) {
      v = maybe(2);
      args.push_back(IntNode(v));
      sqlCoalesce += (a ? "," : "") + IntOrNull(v);
    }
    // SQLite wants two arguments; repeating the last one changes nothing.
    if (count == 1) sqlCoalesce += "," + IntOrNull(v);
    TNVLExprNodeCase coalesce(std::move(args));
    EXPECT_EQ(Eval(coalesce), sqlite.Eval(sqlCoalesce + ")")) << sqlCoalesce;
  }
}

TEST(CaseNode, SimpleCaseIgnoresCaseAndMatchesNullWithNull) {
  // The input a takes the branch of A, so the ELSE value 2 must not appear.
  TNVLExprNodeCase text(Str("a"));
  text.AddWhenExpression(Str("A"));
  text.AddResultExpression(Int(1));
  text.SetElseResultExpression(Int(2));
  EXPECT_EQ(Eval(text), "I:1");

  TNVLExprNodeCase nulls(Null(aftString));
  nulls.AddWhenExpression(Null(aftString));
  nulls.AddResultExpression(Int(1));
  EXPECT_EQ(Eval(nulls), "I:1");

  auto input = Int(3);
  // The leaf is about to belong to the CASE; the raw pointer is kept to read its evaluation
  // counter afterwards.
  TValueNode* p = input.get();
  TNVLExprNodeCase once(std::move(input));
  for (int i = 0; i < 3; ++i) {
    once.AddWhenExpression(Int(i + 1));
    once.AddResultExpression(Int(10 * (i + 1)));
  }
  // The input 3 fails against 1 and 2 and matches the third WHEN, so all three comparisons run on
  // a single evaluation of the input.
  EXPECT_EQ(Eval(once), "I:30");
  EXPECT_EQ(p->Evaluations(), 1) << "the input is evaluated once";
}

TEST(CaseNode, SearchedCaseWithoutMatchIsTheElseValueOrNull) {
  TNVLExprNodeCase noElse;
  noElse.AddWhenExpression(Bool(false));
  noElse.AddResultExpression(Int(1));
  noElse.AddWhenExpression(Null(aftBoolean));
  noElse.AddResultExpression(Int(2));
  // FALSE and NULL both fail to select their branch, and without an ELSE the result is NULL.
  EXPECT_EQ(Eval(noElse), "NULL");
  TNVLExprNodeCase withElse;
  withElse.AddWhenExpression(Null(aftBoolean));
  withElse.AddResultExpression(Int(1));
  withElse.SetElseResultExpression(Int(9));
  EXPECT_EQ(Eval(withElse), "I:9") << "a NULL condition is not TRUE";
}

TEST(CaseNode, TypesAndSizesInsertCastsOnce) {
  std::vector<NodePtr> args;
  args.push_back(Null(aftString, 3));
  args.push_back(Str("x", 10));
  TNVLExprNodeCase coalesce(std::move(args));
  EXPECT_EQ(Eval(coalesce), "T:x");
  EXPECT_EQ(coalesce.GetDataType(), aftString);
  // The size is the larger of the argument sizes 3 and 10, although the argument of size 3 is
  // NULL.
  EXPECT_EQ(coalesce.GetDataSize(), 10);

  // The children alternate condition and result, with the ELSE at the end: child 1 is the integer
  // 1, child 3 the double 2.5 and child 4 the integer 3.
  TNVLExprNodeCase mixed;
  mixed.AddWhenExpression(Bool(true));
  mixed.AddResultExpression(Int(1));
  mixed.AddWhenExpression(Bool(false));
  mixed.AddResultExpression(Dbl(2.5));
  mixed.SetElseResultExpression(Int(3));
  ASSERT_EQ(mixed.GetDataType(), aftDouble);
  // GetDataType has answered aftDouble by now, but the integer branch still returns an integer.
  // The order of the calls in this test therefore matters.
  EXPECT_EQ(mixed.GetDataValue().DataType(), bftSignedInt32) << "before the size is asked";
  // Asking for the size has a side effect: results whose type differs from the common one are
  // wrapped in a CAST. The size itself is 0 for a double.
  EXPECT_EQ(mixed.GetDataSize(), 0);
  EXPECT_NE(dynamic_cast<TNVLExprNodeCast*>(mixed.Child(1)), nullptr);
  // The double already has the common type and stays as it is.
  EXPECT_EQ(dynamic_cast<TNVLExprNodeCast*>(mixed.Child(3)), nullptr);
  EXPECT_NE(dynamic_cast<TNVLExprNodeCast*>(mixed.Child(4)), nullptr);
  EXPECT_EQ(Eval(mixed), "R:1");
  EXPECT_EQ(mixed.GetDataValue().DataType(), bftDouble);
  // Asked a second time to show that the operand under the CAST is still the plain leaf.
  mixed.GetDataSize();
  EXPECT_EQ(dynamic_cast<TNVLExprNodeCast*>(mixed.Child(1)->Child(0)), nullptr) << "no second CAST";

  std::vector<NodePtr> strings;
  strings.push_back(Str("abc", 3));
  strings.push_back(WStr(u"wide", 12));
  TNVLExprNodeCase widened(std::move(strings));
  EXPECT_EQ(widened.GetDataType(), aftWideString);
  // Both this call and the one above come before the value is read, so the narrow abc is returned
  // as a wide string.
  EXPECT_EQ(widened.GetDataSize(), 12);
  EXPECT_TRUE(widened.GetDataValue().IsWideStringDataType());
  EXPECT_EQ(widened.GetDataValue().GetDataAsWideString(), u"abc");
}

// ---------------------------------------------------------------------------
// MIMETOBIN
// ---------------------------------------------------------------------------

TEST(BlobNode, DecodesBase64LikeTheDecoder) {
  TNVLExprNodeBlob abc(Str("QUJD"));
  const TNVLVariant& v = abc.GetDataValue();
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.GetDataAsString(), "ABC");
  EXPECT_EQ(abc.GetDataType(), aftString);
  // The declared size stays 0 although the decoded value has three bytes.
  EXPECT_EQ(abc.GetDataSize(), 0);

  const TStringFormat& mime = TStringFormat_MIME64::Class();
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    // 1 to 64 random bytes, zero bytes among them, so the checks below go by counted length and
    // not by a terminator.
    std::string bytes(1 + rng() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string text = mime.StrTo(bytes.data(), static_cast<int32_t>(bytes.size()));
    const std::string decoded = mime.ToStr(text.data(), static_cast<int32_t>(text.size()));
    // Checks first that the codec gives back what it encoded, since its output is the reference
    // for the node.
    ASSERT_EQ(decoded, bytes);
    TNVLExprNodeBlob node(Str(text));
    const TNVLVariant& value = node.GetDataValue();
    // DataSize counts one byte more than the content: three decoded bytes are reported as 4.
    ASSERT_EQ(value.DataSize(), static_cast<int32_t>(decoded.size()) + 1);
    EXPECT_EQ(std::string(static_cast<const char*>(value.Data()), decoded.size()), decoded);
  }
  EXPECT_EQ(CodeOf([] { TNVLExprNodeBlob(Null(aftString)).GetDataValue(); }), 30016);
}

// A decoded value may hold zero bytes; the text functions and concatenation
// over it take all of its counted bytes, as LENGTH counts them.
TEST(BlobNode, TextFunctionsTakeEveryByteOfAValueWithZeroBytes) {
  // The explicit length is needed, as a string built from the bare literal would end at the zero
  // byte.
  const std::string a0b("A\0B", 3);
  // QQBC decodes to the bytes 41, 00 and 42 in hexadecimal. Each use needs a node of its own
  // because the function node takes ownership.
  auto blob = [] { return std::make_unique<TNVLExprNodeBlob>(Str("QQBC")); };
  // Reads the counted bytes of a value without the extra one that DataSize includes. The max keeps
  // a size of 0 from becoming -1, which would turn into a huge length.
  auto text = [](TNVLExprNode& n) {
    const TNVLVariant& v = n.GetDataValue();
    EXPECT_FALSE(v.GetIsNull());
    return std::string(static_cast<const char*>(v.Data()), static_cast<size_t>(std::max(v.DataSize() - 1, 0)));
  };
  // The first operand goes in through the constructor and the optional second and third are added
  // as children in order.
  auto fn = [](TNVLDataOperator op, NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
    auto n = std::make_unique<TNVLExprNodeStringFunction>(op, std::move(a), true, false);
    if (b) n->AddChild(std::move(b));
    if (c) n->AddChild(std::move(c));
    return n;
  };
  EXPECT_EQ(text(*blob()), a0b);
  EXPECT_EQ(Eval(*fn(doLENGTH, blob())), "I:3");
  EXPECT_EQ(text(*fn(doUPPER, blob())), a0b);
  EXPECT_EQ(text(*fn(doLOWER, blob())), std::string("a\0b", 3));
  EXPECT_EQ(text(*fn(doCONCAT, blob(), Str("x"))), std::string("A\0Bx", 4));
  EXPECT_EQ(text(*fn(doCONCAT, Str("x"), blob())), std::string("xA\0B", 4));
  EXPECT_EQ(Eval(*fn(doLENGTH, fn(doCONCAT, blob(), blob()))), "I:6");
  // An addition over text concatenates it as CONCAT does.
  auto add = [](NodePtr a, NodePtr b) {
    return std::make_unique<TNVLExprNodeArithmetic>(doADD, std::move(a), std::move(b), true, false);
  };
  EXPECT_EQ(text(*add(blob(), Str("x"))), std::string("A\0Bx", 4));
  EXPECT_EQ(text(*add(Str("x"), blob())), std::string("xA\0B", 4));
  EXPECT_EQ(text(*fn(doTRIM, fn(doCONCAT, Str(" "), blob(), Str(" ")))), a0b);
  // Positions start at 1 and the zero byte takes position 2, so the rest from there is the zero
  // byte and B.
  EXPECT_EQ(text(*fn(doSUBSTRING, blob(), Int(2))), std::string("\0B", 2));
  EXPECT_EQ(text(*fn(doSUBSTRING, blob(), Int(3), Int(1))), "B");
  // The search runs past the zero byte and finds B at position 3.
  EXPECT_EQ(Eval(*fn(doPOS, Str("B"), blob())), "I:3");
  // The concatenation has five bytes, and the cut to 4 drops the y; the zero byte counts towards
  // the length.
  auto cast = std::make_unique<TNVLExprNodeCast>(fn(doCONCAT, blob(), Str("xy")), aftString, Int(4));
  EXPECT_EQ(text(*cast), std::string("A\0Bx", 4));
  // A wide result widens every byte of the value.
  auto widened = fn(doCONCAT, blob(), WStr(u"w"));
  const TNVLVariant& wide = widened->GetDataValue();
  ASSERT_TRUE(wide.IsWideStringDataType());
  // Three bytes from the blob and one wide letter.
  EXPECT_EQ(wide.StrLen(), 4);
}

// ---------------------------------------------------------------------------
// Date functions
// ---------------------------------------------------------------------------

std::unique_ptr<TValueNode> DateTimeNode(vcl::TDateTime value) {
  // Marks the leaf as a date-time, with the time part kept.
  auto n = std::make_unique<TValueNode>(aftDateTime);
  n->Holder().SetDataAsTDateTime(value);
  return n;
}

std::unique_ptr<TValueNode> DateNode(vcl::TDateTime value) {
  // Marks the leaf as a pure date, which EXTRACT and the conversions treat as a kind of its own.
  auto n = std::make_unique<TValueNode>(aftDate);
  n->Holder().SetDataAsTDate(value);
  return n;
}

TEST(DateFunctionNode, ExtractTakesOnePartOfADateOrTime) {
  // A TDateTime counts days with the time as the fraction, so a date and a time can simply be
  // added.
  const vcl::TDateTime at = vcl::EncodeDate(2004, 7, 15) + vcl::EncodeTime(10, 30, 45, 0);
  const struct {
    TNVLDateTimeExtractField field;
    const char* value;
  } cases[] = {{dtefYear, "I:2004"}, {dtefMonth, "I:7"},   {dtefDay, "I:15"},
               {dtefHour, "I:10"},   {dtefMinute, "I:30"}, {dtefSecond, "I:45"}};
  for (const auto& c : cases) {
    TNVLExprNodeDateFunction extract(doEXTRACT, c.field, DateTimeNode(at));
    EXPECT_EQ(Eval(extract), c.value) << int(c.field);
    // Each part has the same 16-bit unsigned kind, the year as well as the second.
    EXPECT_EQ(extract.GetDataValue().DataType(), bftUnsignedInt16);
    EXPECT_EQ(extract.GetDataType(), aftWord);
  }
  TNVLExprNodeDateFunction month(doEXTRACT, dtefMonth, DateNode(vcl::EncodeDate(2004, 7, 15)));
  EXPECT_EQ(Eval(month), "I:7");
  TNVLExprNodeDateFunction none(doEXTRACT, dtefDay, Null(aftDate));
  EXPECT_EQ(Eval(none), "NULL");
}

TEST(DateFunctionNode, ToDateStoresTheKindOfItsFormat) {
  // The kind follows from the format and not from the value: 00:00 under HH24:NN is still a time,
  // and a midnight under the long format is still a date-time.
  const struct {
    const char* format;
    const char* text;
    TNVLBaseFieldType type;
    vcl::TDateTime value;
  } cases[] = {
      {"HH24:NN", "09:30", bftTime, vcl::EncodeTime(9, 30, 0, 0)},
      {"HH24:NN", "00:00", bftTime, 0},
      {"DD.MM.YYYY", "05.11.2024", bftDate, vcl::EncodeDate(2024, 11, 5)},
      {"DD.MM.YYYY HH24:NN", "05.11.2024 13:45", bftDateTime,
       vcl::EncodeDate(2024, 11, 5) + vcl::EncodeTime(13, 45, 0, 0)},
      {"DD.MM.YYYY HH24:NN", "05.11.2024 00:00", bftDateTime, vcl::EncodeDate(2024, 11, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TNVLExprNodeDateFunction toDate(doTODATE, Str(c.text), c.format);
    const TNVLVariant& v = toDate.GetDataValue();
    EXPECT_EQ(v.DataType(), c.type);
    // A time is read through its own getter; the other two kinds are compared as date-times, where
    // a pure date equals midnight of that day.
    EXPECT_EQ(c.type == bftTime ? v.GetDataAsTTime() : v.GetDataAsTDateTime(), c.value);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(toDate.GetDataType()), c.type);
    EXPECT_EQ(toDate.GetDataSize(), 0);
  }
  TNVLExprNodeDateFunction none(doTODATE, Null(aftString), "DD.MM.YYYY");
  EXPECT_EQ(Eval(none), "NULL");
  // XX stands where the format wants an AM or PM mark, so the text cannot be read and the error
  // surfaces at evaluation.
  TNVLExprNodeDateFunction bad(doTODATE, Str("12:30 XX"), "HH:NN AMPM");
  EXPECT_EQ(CodeOf([&] { bad.GetDataValue(); }), 30129);
}

TEST(DateFunctionNode, ToStringWritesByItsFormat) {
  TNVLExprNodeDateFunction toString(doTOSTRING, DateTimeNode(vcl::EncodeDate(2024, 11, 5)), "DD-MM-YYYY");
  EXPECT_EQ(Eval(toString), "T:05-11-2024");
  EXPECT_EQ(toString.GetDataType(), aftString);
  // The declared size is the longest text the format can give, as the formatter reports it, and
  // not the length of this value.
  EXPECT_EQ(toString.GetDataSize(), TDateFormater("DD-MM-YYYY").GetStringMaxSize());
  auto time = std::make_unique<TValueNode>(aftTime);
  time->Holder().SetDataAsTTime(vcl::EncodeTime(21, 5, 0, 0));
  TNVLExprNodeDateFunction ofTime(doTOSTRING, std::move(time), "HH24:NN");
  EXPECT_EQ(Eval(ofTime), "T:21:05");
  TNVLExprNodeDateFunction none(doTOSTRING, Null(aftDate), "DD-MM-YYYY");
  EXPECT_EQ(Eval(none), "NULL");
}

TEST(DateFunctionNode, TheClockFunctionsReadTheClockAtEveryEvaluation) {
  TNVLExprNodeDateFunction sysdate(doSYSDATE), today(doCURRENT_DATE), now(doCURRENT_TIME);
  // The clock is read before and after the three evaluations, and the results are checked against
  // that interval because an exact value cannot be known.
  const vcl::TDateTime before = vcl::Now();
  const vcl::TDateTime s = sysdate.GetDataValue().GetDataAsTDateTime();
  const vcl::TDateTime d = today.GetDataValue().GetDataAsTDate();
  const vcl::TDateTime t = now.GetDataValue().GetDataAsTTime();
  const vcl::TDateTime after = vcl::Now();
  // The slack of 1e-8 days is a little under one millisecond and absorbs rounding in the
  // conversion.
  EXPECT_GE(s, before - 1e-8);
  EXPECT_LE(s, after + 1e-8);
  // Midnight may pass between the two readings, so either day is accepted.
  EXPECT_TRUE(d == std::floor(before) || d == std::floor(after));
  // A time is a fraction of a day, from 0 up to but not including 1.
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 1.0);
  EXPECT_EQ(sysdate.GetDataValue().DataType(), bftDateTime);
  EXPECT_EQ(today.GetDataValue().DataType(), bftDate);
  EXPECT_EQ(now.GetDataValue().DataType(), bftTime);
  EXPECT_EQ(sysdate.GetDataType(), aftDateTime);
  EXPECT_EQ(today.GetDataType(), aftDate);
  EXPECT_EQ(now.GetDataType(), aftTime);

  // An operator that is no date function fails with different numbers for the value and for the
  // type.
  TNVLExprNodeDateFunction wrong(doADD);
  EXPECT_EQ(CodeOf([&] { wrong.GetDataValue(); }), 30130);
  EXPECT_EQ(CodeOf([&] { wrong.GetDataType(); }), 30287);
}

}  // namespace
