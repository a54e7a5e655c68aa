/*
 * Checks how a Variant records its type, converts to other types and holds arrays. Each
 * constructor is matched to its type code first, since the conversions and the array elements are
 * then judged by those codes. Failures are told apart by exception class: a cast error when there
 * is no conversion, an overflow error when the value does not fit, and separate ones for a bad
 * index and for array calls on a plain value.
 */
#include "platform/rtl/Variants.h"

#include <gtest/gtest.h>

#include "platform/rtl/Conversions.h"

namespace {

using namespace vcl;

TEST(Variants, TypeCodesOfConstructors) {
  EXPECT_EQ(Variant().VType(), varEmpty);
  EXPECT_EQ(Variant::Null().VType(), varNull);
  EXPECT_EQ(Variant(int8_t{1}).VType(), varShortInt);
  EXPECT_EQ(Variant(uint8_t{1}).VType(), varByte);
  EXPECT_EQ(Variant(int16_t{1}).VType(), varSmallint);
  EXPECT_EQ(Variant(uint16_t{1}).VType(), varWord);
  EXPECT_EQ(Variant(int32_t{1}).VType(), varInteger);
  EXPECT_EQ(Variant(uint32_t{1}).VType(), varLongWord);
  EXPECT_EQ(Variant(int64_t{1}).VType(), varInt64);
  EXPECT_EQ(Variant(1.0f).VType(), varSingle);
  EXPECT_EQ(Variant(1.0).VType(), varDouble);
  EXPECT_EQ(Variant(Currency{1}).VType(), varCurrency);
  EXPECT_EQ(Variant::FromDate(1.0).VType(), varDate);
  EXPECT_EQ(Variant(true).VType(), varBoolean);
  EXPECT_EQ(Variant("a").VType(), varString);
  EXPECT_EQ(Variant(u"a").VType(), varOleStr);
  EXPECT_EQ(VarTypeAsText(varOleStr), "OleStr");
  EXPECT_EQ(VarTypeAsText(varLongWord), "LongWord");
  // varArray is a flag combined with the element's type code, and the text names both parts.
  EXPECT_EQ(VarTypeAsText(varArray | varVariant), "Array Variant");
}

TEST(Variants, Conversions) {
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  // The text is read as a number, leading space included, and then rounded: 2.5 goes to 2, while
  // 3.5 below goes to 4.
  EXPECT_EQ(Variant(" 2.5").AsInt64(), 2);  // halves to even
  EXPECT_EQ(Variant(3.5).AsInt64(), 4);
  // True becomes -1 rather than 1, and the text "true" follows the same rule.
  EXPECT_EQ(Variant(true).AsInt64(), -1);
  EXPECT_EQ(Variant("true").AsInt64(), -1);
  EXPECT_EQ(Variant(true).AsString(), "True");
  // Currency holds ten-thousandths, so a raw 15000 is 1.5.
  EXPECT_EQ(Variant(Currency{15000}).AsString(), "1.5");
  EXPECT_EQ(Variant(Currency{15000}).AsDouble(), 1.5);
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(uint32_t{4294967295u}).AsInt64(), 4294967295LL);
  EXPECT_EQ(Variant::FromDate(EncodeDate(2004, 1, 2)).AsString(), "1/2/2004");
  EXPECT_EQ(Variant(u"caf\u00e9").AsString(), "caf\xe9");
  EXPECT_EQ(Variant("caf\xe9").AsWideString(), u"caf\u00e9");
  // An empty variant converts to zero or empty text. Null does not: AsInteger raises, and VarToStr
  // is the call that turns it into "".
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_DOUBLE_EQ(Variant("1/2/2004").AsDateTime(), EncodeDate(2004, 1, 2));

  try {
    Variant::Null().AsInteger();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    // The message names Int64 although AsInteger was called.
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (Int64)");
  }
  EXPECT_THROW(Variant("abc").AsDouble(), EVariantTypeCastError);
  // 2^40 fits 64 bits but not the 32 of AsInteger, so this is an overflow and not a cast error.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e30).AsInt64(), EVariantOverflowError);
  // 300 is above 255, the largest byte value.
  EXPECT_THROW(VarAsType(Variant(300), varByte), EVariantOverflowError);
  EXPECT_EQ(VarAsType(Variant("7"), varWord).VType(), varWord);
  EXPECT_THROW(VarAsType(Variant::Null(), varInteger), EVariantTypeCastError);
}

TEST(Variants, OneDimensionalArrays) {
  // Both bounds are inclusive, so the valid indexes are 1, 2 and 3.
  Variant a = VarArrayCreate(1, 3, varInteger);
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.VType(), varArray | varInteger);
  EXPECT_EQ(a.ArrayLowBound(), 1);
  EXPECT_EQ(a.ArrayHighBound(), 3);
  // The array keeps its element type: the text "7" is converted on the way in and comes back as
  // varInteger.
  a.PutElement(2, Variant("7"));
  EXPECT_EQ(a.GetElement(2).VType(), varInteger);
  EXPECT_EQ(a.GetElement(2).AsInteger(), 7);
  EXPECT_EQ(a.GetElement(1).AsInteger(), 0);
  // String elements start as empty text, not as the text of zero.
  EXPECT_EQ(VarArrayCreate(0, 0, varOleStr).GetElement(0).AsWideString(), u"");
  EXPECT_EQ(VarArrayCreate(0, 0, varString).GetElement(0).AsString(), "");
  EXPECT_FALSE(VarArrayCreate(0, 0, varBoolean).GetElement(0).AsBoolean());
  EXPECT_THROW(a.GetElement(0), EVariantBadIndexError);
  EXPECT_THROW(a.PutElement(4, Variant(1)), EVariantBadIndexError);
  EXPECT_THROW(Variant(1).ArrayLowBound(), EVariantInvalidOpError);

  Variant b = a;  // deep copy
  b.PutElement(2, Variant(9));
  EXPECT_EQ(a.GetElement(2).AsInteger(), 7);

  // Elements given to VarArrayOf keep their own types, and indexes start at 0.
  Variant mixed = VarArrayOf({Variant(1), Variant("x"), Variant::Null()});
  EXPECT_EQ(mixed.ArrayHighBound(), 2);
  EXPECT_EQ(mixed.GetElement(1).VType(), varString);
  EXPECT_TRUE(mixed.GetElement(2).IsNull());
  // With no elements the high bound is one below the low bound of 0.
  EXPECT_EQ(VarArrayOf({}).ArrayHighBound(), -1);
  EXPECT_THROW(mixed.AsString(), EVariantTypeCastError);
}

}  // namespace
