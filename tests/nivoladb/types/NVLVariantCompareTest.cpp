/*
 * Exercises comparison, arithmetic and negation of typed values, through TNVLVariant and directly
 * through CompareValueBuffers. Operands of different types are first brought to a common type, so
 * a date and a text are compared as dates, while an integer added to a text becomes text.
 * Arithmetic writes its result into the left operand and may change that operand's type, so
 * several tests go on with the changed object. Errors are checked by code through CodeOf or by
 * full text through MessageOf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>

#include "platform/rtl/Ext80.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

#include "support/EngineErrors.h"

namespace {

using namespace nvl;

using nvltest::CodeOf;

// Returns an empty string if f throws nothing, so a missing error fails the comparison with the
// expected message. Catching the base class also covers the platform's own exceptions.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.Message();
  }
  return "";
}

TNVLVariant* Str(TNVLVariant& v, const char* s) {
  v.SetDataAsString(s);
  return &v;
}

TEST(NVLVariantCompare, NullMatrix) {
  // A variant built with only a type holds NULL of that type until a value is set.
  TNVLVariant null1(bftSignedInt32), null2(bftVarchar), five;
  five.SetDataAsSignedInt32(5);
  struct Case {
    const TNVLVariant* l;
    const TNVLVariant* r;
    // The same pair is compared twice: raw keeps NULL as a result of its own, cooked folds it into
    // an order in which NULL is lower than any value and equal to another NULL.
    TNVLCompareResult raw, cooked;
    int32_t order;
  };
  const Case cases[] = {
      {&null1, &five, cmprLeftNull, cmprLower, -1},
      {&five, &null1, cmprRightNull, cmprGreater, 1},
      {&null1, &null2, cmprBothNull, cmprEqual, 0},
      {&five, &five, cmprEqual, cmprEqual, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.l->Compare(*c.r, true, false, false), c.raw);
    EXPECT_EQ(c.l->Compare(*c.r, false, false, false), c.cooked);
    EXPECT_EQ(CompareValueBuffersForOrder(c.l->Data(), c.r->Data(), c.l->DataType(), c.r->DataType(),
                                          c.l->GetIsNull(), c.r->GetIsNull(), -1, false, vcl::LOCALE_USER_DEFAULT),
              c.order);
  }
  // NULL sides are never read, whatever their types.
  EXPECT_EQ(CompareValueBuffers(nullptr, nullptr, bftBlob, bftDate, true, true, -1, false, 0), cmprBothNull);
  const int32_t x = 1;
  // A null pointer is accepted only together with its NULL flag. Without the flag it is an error
  // and not a NULL.
  EXPECT_EQ(CodeOf([&] { CompareValueBuffers(nullptr, &x, bftSignedInt32, bftSignedInt32, false, false, -1, false, 0); }),
            30140);
}

TEST(NVLVariantCompare, StringsThroughTheCollation) {
  TNVLVariant a, b, c, d;
  Str(a, "abc");
  Str(b, "ABD");
  Str(c, "abcdef");
  Str(d, "ABC");
  // The second flag ignores case. The third limits the comparison to the length of the argument,
  // so "abcdef" equals "abc" from this side.
  EXPECT_EQ(a.Compare(b, true, true, false), cmprLower);
  EXPECT_EQ(a.Compare(d, true, true, false), cmprEqual);
  // Asks only for a difference, since which case sorts first is up to the collation.
  EXPECT_NE(a.Compare(d, true, false, false), cmprEqual);
  EXPECT_EQ(c.Compare(a, true, false, true), cmprEqual);
  EXPECT_EQ(c.Compare(a, true, false, false), cmprGreater);

  TNVLVariant wa, wd;
  wa.SetDataAsWideString(u"abc");
  wd.SetDataAsWideString(u"ABC");
  EXPECT_EQ(wa.Compare(wd, true, true, false), cmprEqual);
  EXPECT_EQ(wa.Compare(b, true, true, false), cmprLower);  // 8-bit against UTF-16 meets as UTF-16
  EXPECT_EQ(c.Compare(wa, true, false, true), cmprEqual);

  // Ignoring case ignores only case: superscripts, ordinal indicators, the
  // trade-mark sign and fullwidth letters stay different.
  struct Pair {
    std::u16string a, b;
    bool equal;
  };
  // The last pair differs in nothing but case, accents included, and is the only one expected to
  // be equal.
  const Pair pairs[] = {{u"x\u00B2", u"X2", false},
                        {u"\u00AA", u"A", false},
                        {u"\u2122", u"tm", false},
                        {u"\uFF41", u"A", false},
                        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true}};
  for (const Pair& p : pairs) {
    TNVLVariant x, y;
    x.SetDataAsWideString(p.a);
    y.SetDataAsWideString(p.b);
    const TNVLCompareResult wide = x.Compare(y, true, true, false);
    EXPECT_EQ(wide == cmprEqual, p.equal);
    // Swapping the operands must mirror the result, which fails if only one side were folded
    // before comparing.
    EXPECT_EQ(y.Compare(x, true, true, false), wide == cmprEqual ? cmprEqual : wide == cmprLower ? cmprGreater : cmprLower);
    const std::string xa = vcl::WideToAnsi(p.a), ya = vcl::WideToAnsi(p.b);
    // The 8-bit check runs only if both texts survive the trip through the ANSI code page.
    // Otherwise replacement characters would be compared and the result would mean nothing.
    if (vcl::AnsiToWide(xa) == p.a && vcl::AnsiToWide(ya) == p.b) {
      Str(x, xa.c_str());
      Str(y, ya.c_str());
      EXPECT_EQ(x.Compare(y, true, true, false), wide);
    }
  }
}

// Long UTF-16 texts are copied out of the value buffer in full: a difference far
// behind the start still decides, and a length limit still cuts before it.
TEST(NVLVariantCompare, LongWideTextsCompareInFull) {
  const std::u16string base(100, u'k');
  std::u16string later = base, upper = base;
  // Index 90 is the 91st unit, which the two limits at the end of this test rely on.
  later[90] = u'm';
  upper[99] = u'K';
  TNVLVariant a, b, c;
  a.SetDataAsWideString(base);
  b.SetDataAsWideString(later);
  c.SetDataAsWideString(upper);
  EXPECT_EQ(a.Compare(b, true, false, false), cmprLower);
  EXPECT_EQ(b.Compare(a, true, false, false), cmprGreater);
  // The texts differ only in the case of their last unit, and the lower-case one sorts first. This
  // shows that the comparison reaches the very end.
  EXPECT_EQ(a.Compare(c, true, false, false), cmprLower);
  EXPECT_EQ(a.Compare(c, true, true, false), cmprEqual);
  // A limit of 90 covers indexes 0 to 89, which are equal. One unit more takes in the 'm' and
  // decides the order.
  EXPECT_EQ(CompareValueBuffers(a.Data(), b.Data(), bftWideVarchar, bftWideVarchar, false, false, 90, false,
                                vcl::LOCALE_USER_DEFAULT),
            cmprEqual);
  EXPECT_EQ(CompareValueBuffers(a.Data(), b.Data(), bftWideVarchar, bftWideVarchar, false, false, 91, false,
                                vcl::LOCALE_USER_DEFAULT),
            cmprLower);
}

TEST(NVLVariantCompare, MixedTypesMeetInTheirCommonType) {
  TNVLVariant i8, u16, u32, i32;
  i8.SetDataAsSignedInt8(-1);
  u16.SetDataAsUnsignedInt16(5);
  u32.SetDataAsUnsignedInt32(4294967295u);
  i32.SetDataAsSignedInt32(-1);
  // The common type is bftSignedInt32, which keeps -1 below 5. Read as unsigned 16-bit, -1 would
  // be 65535 and the order would flip.
  EXPECT_EQ(i8.Compare(u16, true, false, false), cmprLower);
  EXPECT_EQ(u16.Compare(i8, true, false, false), cmprGreater);
  // In 32 bits both values have the same bit pattern. The pair has to be widened to bftSignedInt64
  // to be told apart.
  EXPECT_EQ(u32.Compare(i32, true, false, false), cmprGreater);

  TNVLVariant date, text, bad;
  date.SetDataAsNVLDate(731582);
  Str(text, "2004-01-02");
  Str(bad, "hello");
  // The text is converted to a date and not the date to text: day 731582 prints as 1/2/2004, which
  // would not match "2004-01-02". The price is that unreadable text raises an error instead of
  // giving an order.
  EXPECT_EQ(date.Compare(text, true, false, false), cmprEqual);
  EXPECT_EQ(text.Compare(date, true, false, false), cmprEqual);
  EXPECT_EQ(CodeOf([&] { date.Compare(bad, true, false, false); }), 30051);

  TNVLVariant blob1, blob2;
  blob1.SetData("ab", 2, bftBlob, true);
  blob2.SetData("ab", 2, bftBlob, true);
  // Two BLOBs fail with a code of their own, while a BLOB against another type gives the message
  // that names both types.
  EXPECT_EQ(CodeOf([&] { blob1.Compare(blob2, true, false, false); }), 30047);
  EXPECT_EQ(MessageOf([&] { blob1.Compare(text, true, false, false); }),
            "Cannot compare Incompatible DataTypes: 'BLOB' and 'STRING' - Native error: 30044");

  // Two CLOBs meet as text; a CLOB's bytes need no terminator.
  TNVLVariant clob1, clob2;
  // The stated size is 3, so the X lies outside the value and must not influence the result.
  clob1.SetData("abcX", 3, bftClob, true);
  clob2.SetData("abd", 3, bftClob, true);
  EXPECT_EQ(clob1.Compare(clob2, true, false, false), cmprLower);
  EXPECT_EQ(clob1.Compare(text, true, false, false), cmprGreater);  // "abc" after "2004-01-02"
}

TEST(NVLVariantCompare, NumericOrders) {
  // Both arguments arrive as copies and are passed by address, so their C++ type has to match the
  // layout of t. The tests give widths explicitly for this reason.
  auto cmp = [](auto a, auto b, TNVLBaseFieldType t) {
    return CompareValueBuffers(&a, &b, t, t, false, false, -1, false, 0);
  };
  // NaN compares as equal to any number, from either side.
  EXPECT_EQ(cmp(std::nan(""), 1.0, bftDouble), cmprEqual);
  EXPECT_EQ(cmp(1.0, std::nan(""), bftDouble), cmprEqual);
  EXPECT_EQ(cmp(-1.0f, 2.0f, bftSingle), cmprLower);
  EXPECT_EQ(cmp(uint32_t{0xFFFFFFFF}, uint32_t{1}, bftUnsignedInt32), cmprGreater);
  EXPECT_EQ(cmp(int32_t{-5}, int32_t{1}, bftTime), cmprLower);
  // Booleans are compared by truth and not by bits, so 1 and 0xFFFF are equal.
  EXPECT_EQ(cmp(uint16_t{1}, uint16_t{0xFFFF}, bftLogical), cmprEqual);
  EXPECT_EQ(cmp(uint16_t{0}, uint16_t{2}, bftLogical), cmprLower);
  EXPECT_EQ(cmp(vcl::Ext80::FromDouble(-3), vcl::Ext80::FromDouble(2), bftExtended), cmprLower);
  // The day decides first and the time only breaks ties: 6000 ms on day 10 is still before 0 ms on
  // day 11.
  const TNVLDateTime early{10, 5000}, late{10, 6000}, nextDay{11, 0};
  EXPECT_EQ(cmp(early, late, bftDateTime), cmprLower);
  EXPECT_EQ(cmp(late, nextDay, bftDateTime), cmprLower);
  EXPECT_EQ(cmp(nextDay, nextDay, bftDateTime), cmprEqual);
}

TEST(NVLVariantArithmetic, NullsAndStrings) {
  TNVLVariant ab, null(bftVarchar), five, nullInt(bftSignedInt32);
  Str(ab, "ab");
  five.SetDataAsSignedInt32(5);
  // For strings a NULL adds nothing: the text stays, and a NULL string takes over the other text.
  // For integers NULL wins, and the holder keeps its type.
  ab.Add(null);
  EXPECT_EQ(ab.GetDataAsString(), "ab");
  null.Add(ab);
  EXPECT_EQ(null.GetDataAsString(), "ab");
  five.Add(nullInt);
  EXPECT_TRUE(five.GetIsNull());
  EXPECT_EQ(five.DataType(), bftSignedInt32);
  nullInt.Add(ab);
  EXPECT_TRUE(nullInt.GetIsNull());

  TNVLVariant a, n, w;
  Str(a, "a");
  n.SetDataAsSignedInt32(5);
  a.Add(n);
  EXPECT_EQ(a.GetDataAsString(), "a5");
  w.SetDataAsWideString(u"x\u0100");
  // The 8-bit holder has to become bftWideVarchar first, because the added character does not fit
  // the 8-bit type.
  a.Add(w);
  EXPECT_EQ(a.DataType(), bftWideVarchar);
  EXPECT_EQ(a.GetDataAsWideString(), u"a5x\u0100");

  TNVLVariant s, t;
  Str(s, "7");
  Str(t, "2");
  // Text that happens to be a number is not parsed for these operators: the common type of two
  // strings is a string, and that has no subtraction.
  EXPECT_EQ(CodeOf([&] { s.Sub(t); }), 30125);
  EXPECT_EQ(CodeOf([&] { s.Mul(t); }), 30126);
  EXPECT_EQ(MessageOf([&] { s.Division(t); }), "Not numeric argument in numeric operator '/' - Native error: 30127");
  TNVLVariant blob1, blob2;
  blob1.SetData("ab", 2, bftBlob, true);
  blob2.SetData("ab", 2, bftBlob, true);
  // Two BLOBs have no common type, so the failure comes from the cast to 'Unknown' and not from
  // the addition.
  EXPECT_EQ(MessageOf([&] { blob1.Add(blob2); }), "Cannot cast from 'BLOB' to 'Unknown' - Native error: 30052");

  // Failing after the conversion leaves the holder converted with its old value.
  TNVLVariant seven;
  seven.SetDataAsSignedInt32(7);
  EXPECT_EQ(CodeOf([&] { seven.Sub(t); }), 30125);
  EXPECT_EQ(seven.DataType(), bftVarchar);
  EXPECT_EQ(seven.GetDataAsString(), "7");
}

TEST(NVLVariantArithmetic, IntegersWrapAndDateTimesCarry) {
  TNVLVariant a, b;
  a.SetDataAsSignedInt8(100);
  b.SetDataAsSignedInt8(100);
  a.Add(b);
  // 100 + 100 = 200 does not fit 8 signed bits and wraps to 200 - 256 = -56.
  EXPECT_EQ(a.GetDataAsSignedInt8(), -56);

  TNVLVariant max, one;
  max.SetDataAsSignedInt32(INT32_MAX);
  one.SetDataAsSignedInt32(1);
  max.Add(one);
  EXPECT_EQ(max.GetDataAsSignedInt32(), INT32_MIN);
  TNVLVariant w1, w2;
  w1.SetDataAsUnsignedInt16(65535);
  w2.SetDataAsUnsignedInt16(65535);
  // 65535 * 65535 is 0xFFFE0001, of which the low 16 bits are 1.
  w1.Mul(w2);
  EXPECT_EQ(w1.GetDataAsUnsignedInt16(), 1);

  TNVLVariant dt, delta;
  dt.SetDataAsNVLDateTime({10, 86399000});
  delta.SetDataAsNVLDateTime({0, 2000});
  // 86399000 + 2000 = 86401000 ms is one day and 1000 ms, so the day moves from 10 to 11. The
  // subtraction below borrows that day back from 1000 - 2000.
  dt.Add(delta);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Date, 11);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Time, 1000);
  dt.Sub(delta);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Date, 10);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Time, 86399000);
  TNVLVariant twice;
  twice.SetDataAsNVLDateTime({2, 2});
  // Day and time are multiplied separately before the carry: 172798000 - 86400000 = 86398000.
  dt.Mul(twice);  // (20, 172798000) carries one day
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Date, 21);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Time, 86398000);

  TNVLVariant t;
  t.SetDataAsNVLTime(86000000);
  TNVLVariant more;
  more.SetDataAsNVLTime(1000000);
  t.Add(more);  // no wrap at midnight
  EXPECT_EQ(t.GetDataAsNVLTime(), 87000000);

  TNVLVariant yes, no;
  yes.SetDataAsBoolean(true);
  no.SetDataAsBoolean(false);
  // Multiplying or dividing leaves the left Boolean as it is, and dividing by false raises no
  // error.
  yes.Mul(no);
  EXPECT_TRUE(yes.GetDataAsBoolean());
  no.Division(no);
  EXPECT_FALSE(no.GetDataAsBoolean());
}

TEST(NVLVariantArithmetic, Division) {
  // Returns an owned object so that a temporary such as *i32(2) lives until the end of the whole
  // expression, past the call that uses it.
  auto i32 = [](int32_t v) {
    auto p = std::make_unique<TNVLVariant>();
    p->SetDataAsSignedInt32(v);
    return p;
  };
  auto dbl = [](double v) {
    auto p = std::make_unique<TNVLVariant>();
    p->SetDataAsDouble(v);
    return p;
  };
  auto seven = i32(7);
  seven->Division(*i32(2));
  EXPECT_EQ(seven->GetDataAsSignedInt32(), 3);
  // The quotient is cut toward zero. Rounding down would give -4 here.
  auto negative = i32(-7);
  negative->Division(*i32(2));
  EXPECT_EQ(negative->GetDataAsSignedInt32(), -3);
  auto d = dbl(7);
  d->Division(*dbl(2));
  EXPECT_EQ(d->GetDataAsDouble(), 3.5);
  // The double operand turns the integer holder into a double before dividing, so the half is not
  // lost.
  auto mixed = i32(7);
  mixed->Division(*dbl(2));
  EXPECT_EQ(mixed->DataType(), bftDouble);
  EXPECT_EQ(mixed->GetDataAsDouble(), 3.5);

  EXPECT_EQ(MessageOf([&] { i32(7)->Division(*i32(0)); }), "Division error: Division by zero - Native error: 30128");
  // The true quotient 2147483648 is one above the largest 32-bit value, so it must be reported
  // before the division is attempted.
  EXPECT_EQ(MessageOf([&] { i32(INT32_MIN)->Division(*i32(-1)); }),
            "Division error: Integer overflow - Native error: 30128");
  EXPECT_EQ(MessageOf([&] { dbl(1)->Division(*dbl(0)); }),
            "Division error: Floating point division by zero - Native error: 30128");
  // Zero divided by zero is reported as an invalid operation, unlike one divided by zero above.
  EXPECT_EQ(MessageOf([&] { dbl(0)->Division(*dbl(0)); }),
            "Division error: Invalid floating point operation - Native error: 30128");
  // The quotient would be about 1e616, while a double ends near 1.8e308.
  EXPECT_EQ(MessageOf([&] { dbl(1e308)->Division(*dbl(1e-308)); }),
            "Division error: Floating point overflow - Native error: 30128");
  // A zero divisor is tested before dividing (the sanitizer build checks float
  // division by zero): infinities keep their signed infinity, NaN stays NaN.
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [a, b, expected] : {std::tuple{inf, 0.0, inf}, std::tuple{inf, -0.0, -inf}, std::tuple{-inf, 0.0, -inf}}) {
    auto q = dbl(a);
    q->Division(*dbl(b));
    EXPECT_EQ(q->GetDataAsDouble(), expected) << a << " / " << b;
  }
  auto nan = dbl(std::numeric_limits<double>::quiet_NaN());
  nan->Division(*dbl(0));
  EXPECT_TRUE(std::isnan(nan->GetDataAsDouble()));

  TNVLVariant big, minusOne;
  big.SetDataAsSignedInt64(INT64_MIN);
  minusOne.SetDataAsSignedInt64(-1);
  EXPECT_EQ(CodeOf([&] { big.Division(minusOne); }), 30128);
  TNVLVariant small, m1;
  small.SetDataAsSignedInt8(-128);
  m1.SetDataAsSignedInt8(-1);
  // The true quotient is 128, one more than 8 signed bits can hold. In contrast to the 32-bit and
  // 64-bit cases this raises nothing.
  small.Division(m1);  // computed in 32 bits, wraps back
  EXPECT_EQ(small.GetDataAsSignedInt8(), -128);
  TNVLVariant day, zeroDay;
  day.SetDataAsNVLDate(10);
  zeroDay.SetDataAsNVLDate(0);
  // Dates divide as plain day numbers, so day 0 counts as a zero divisor.
  EXPECT_EQ(CodeOf([&] { day.Division(zeroDay); }), 30128);
  TNVLVariant cu, cu0;
  cu.SetDataAsCurrency(1);
  cu0.SetDataAsCurrency(0);
  EXPECT_EQ(CodeOf([&] { cu.Division(cu0); }), 30128);
  // Outside Division the platform's floating-point errors are raised as they are.
  EXPECT_THROW(dbl(1e308)->Add(*dbl(1e308)), vcl::EOverflow);
}

TEST(NVLVariantArithmetic, InvertValue) {
  TNVLVariant v;
  v.SetDataAsSignedInt8(-128);
  // Negating -128 gives 128, which wraps back to -128 in 8 bits. The 32-bit and 64-bit minimum
  // values below raise EIntOverflow instead.
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsSignedInt8(), -128);
  v.Clear();
  v.SetDataAsSignedInt32(INT32_MIN);
  EXPECT_THROW(v.InvertValue(), vcl::EIntOverflow);
  v.Clear();
  v.SetDataAsSignedInt64(INT64_MIN);
  EXPECT_THROW(v.InvertValue(), vcl::EIntOverflow);
  v.Clear();
  v.SetDataAsUnsignedInt8(5);
  // Unsigned values wrap around their width: 256 - 5 = 251, and 2^32 - 5 = 4294967291 further
  // down.
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsUnsignedInt8(), 251);
  v.Clear();
  v.SetDataAsUnsignedInt32(5);
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsUnsignedInt32(), 4294967291u);
  v.Clear();
  v.SetDataAsExtended(2.5L);
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsExtended(), -2.5L);
  v.Clear();
  v.SetDataAsCurrency(1.5);
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsCurrency(), -1.5);
  v.Clear();
  v.SetDataAsNVLDate(5);
  v.InvertValue();
  EXPECT_EQ(v.GetDataAsNVLDate(), -5);
  v.Clear();
  v.SetDataAsNVLDate(DATE_IS_NULL);
  // The NULL date is the lowest 32-bit value, so it has no positive counterpart and raises instead
  // of becoming an ordinary date.
  EXPECT_THROW(v.InvertValue(), vcl::EIntOverflow);
  v.Clear();
  v.SetDataAsBoolean(true);
  v.InvertValue();
  EXPECT_FALSE(v.GetDataAsBoolean());
  v.Clear();
  v.SetDataAsNVLTime(5);
  // A date can be negated as a day count, but a time or a date-time is rejected as not numeric.
  EXPECT_EQ(MessageOf([&] { v.InvertValue(); }),
            "Cannot invert value with not numeric type 'TIME' - Native error: 30123");
  v.Clear();
  v.SetDataAsNVLDateTime({1, 1});
  EXPECT_EQ(CodeOf([&] { v.InvertValue(); }), 30123);
  TNVLVariant null(bftSignedInt32);
  // NULL is left alone and raises no error.
  null.InvertValue();
  EXPECT_TRUE(null.GetIsNull());

  // A borrowed buffer is never written: the holder takes a copy first.
  double field = 4;
  TNVLVariant borrowed;
  // Passing false makes the holder use field itself, so a write in place would show up in the
  // local variable.
  borrowed.SetData(&field, 8, bftDouble, false);
  borrowed.InvertValue();
  EXPECT_EQ(borrowed.GetDataAsDouble(), -4);
  EXPECT_EQ(field, 4);
  TNVLVariant one;
  one.SetDataAsDouble(1);
  // By now the holder owns its copy, and the addition works on that: -4 + 1 = -3, while field
  // still has its 4.
  borrowed.Add(one);
  EXPECT_EQ(field, 4);
  EXPECT_EQ(borrowed.GetDataAsDouble(), -3);
}

}  // namespace
