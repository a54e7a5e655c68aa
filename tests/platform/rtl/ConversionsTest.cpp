/*
 * Drives the conversions between text and integers, floats, currency, booleans and dates, mostly
 * through tables in which an empty optional means that the text must be refused. The Try forms
 * report failure through their result, while the plain forms throw EConvertError with the
 * offending text in the message. Separators and date layouts come from a TFormatSettings, either
 * the global defaults or a local copy with changed members, so no case alters the settings another
 * one relies on.
 */
#include "platform/rtl/Conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace vcl;

TEST(Conversions, IntegerText) {
  struct Case {
    const char* text;
    std::optional<int32_t> i32;
    std::optional<int64_t> i64;
  };
  // Hex digits may fill the whole width of the type, decimals may not exceed its signed range:
  // $FFFFFFFF is -1 in 32 bits and 4294967295 in 64, whereas decimal 2147483648 is refused in 32
  // bits. Leading spaces are skipped, but a trailing space makes the text invalid.
  const Case cases[] = {
      {"12", 12, 12},
      {"   -7", -7, -7},
      {"+5", 5, 5},
      {"$FF", 255, 255},
      {"-$10", -16, -16},
      {"0x1f", 31, 31},
      {"X10", 16, 16},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"2147483648", std::nullopt, 2147483648LL},
      {"$FFFFFFFF", -1, 4294967295LL},
      {"$100000000", std::nullopt, 4294967296LL},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"$FFFFFFFFFFFFFFFF", std::nullopt, -1},
      {"12 ", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"$", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    int32_t v32 = 0;
    int64_t v64 = 0;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.i32.has_value()) << c.text;
    // The output is compared only after a success; nothing is asserted about what a failed call
    // leaves in it.
    if (c.i32) {
      EXPECT_EQ(v32, *c.i32) << c.text;
    }
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.i64.has_value()) << c.text;
    if (c.i64) {
      EXPECT_EQ(v64, *c.i64) << c.text;
    }
  }
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(4294967295LL), "4294967295");
}

TEST(Conversions, FloatToStrGeneralFormat) {
  struct Case {
    long double value;
    const char* text;
  };
  // Numbers are rounded to 15 significant digits before the notation is chosen: 999999999999999.9
  // has 16, rounds up to 10 to the 15th and so prints as 1E15. Small values change to an exponent
  // below 0.0001. The float 0.1f shows its own error once widened, from the ninth decimal on.
  const Case cases[] = {
      {0.0L, "0"},
      {1.0L, "1"},
      {-1.5L, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {1e20, "1E20"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.9, "1E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-2.25L, comma), "-2,25");
  EXPECT_EQ(FloatToStr(2.5e-9L, comma), "2,5E-9");
}

TEST(Conversions, TextToFloatSyntax) {
  struct Case {
    const char* text;
    char sep;
    std::optional<double> value;
  };
  // Spaces are accepted on both sides, unlike for integers, and thousands separators are not
  // accepted at all. Too large a number is refused, but one too small for a double becomes 0 and
  // counts as valid.
  const Case cases[] = {
      {"1.5", '.', 1.5},        {"  -2.25  ", '.', -2.25}, {"+3", '.', 3.0},    {"1.", '.', 1.0},
      {".5", '.', 0.5},         {"1e3", '.', 1000.0},      {"-1E-3", '.', -0.001}, {"007.250", '.', 7.25},
      {"0.000", '.', 0.0},      {"1,5", ',', 1.5},         {"1,5", '.', {}},     {"1.5", ',', {}},
      {"1,000.5", '.', {}},     {"", '.', {}},             {".", '.', {}},       {"-", '.', {}},
      {"1e", '.', {}},          {"1e+", '.', {}},          {"1.5.2", '.', {}},   {"abc", '.', {}},
      {"INF", '.', {}},         {"1e400", '.', {}},        {"1e-400", '.', 0.0}, {"1 5", '.', {}},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(TextToFloat(c.text, v, c.sep), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(v, *c.value) << c.text;
    }
  }
  // Rounding is to the target type directly.
  float f;
  // Going through a double first would round twice and could differ from 0.1f in the last bit.
  ASSERT_TRUE(TextToFloat("0.1", f, '.'));
  EXPECT_EQ(f, 0.1f);
  long double e;
  // The range depends on the output type: the same text is refused for a double above.
  ASSERT_TRUE(TextToFloat("1e400", e, '.'));
  EXPECT_EQ(e, 1e400L);
  try {
    StrToFloat("x1");
    FAIL();
  } catch (const EConvertError& ex) {
    EXPECT_EQ(ex.Message(), "'x1' is not a valid floating point value");
  }
}

TEST(Conversions, CurrencyRoundsHalfToEven) {
  struct Case {
    const char* text;
    // The amount in units of 1/10000, so 1.5 is 15000.
    std::optional<int64_t> scaled;
  };
  // The decimal digits themselves decide a tie: 1.23455 is 12345.5 units and goes to the even
  // 12346, 1.23445 is 12344.5 and goes to 12344. One more digit far behind, as in 1.234450001,
  // breaks the tie upward to 12345. The limits are those of int64_t, so the negative side reaches
  // one unit further.
  const Case cases[] = {
      {"1.23455", 12346},
      {"1.23445", 12344},
      {"1.234450001", 12345},
      {"-0.00015", -2},
      {"-0.00005", 0},
      {"0.000049999", 0},
      {"12.5e-4", 12},
      {"1e2", 1000000},
      {"922337203685477.5807", INT64_MAX},
      {"922337203685477.5808", {}},
      {"-922337203685477.5808", INT64_MIN},
      {"1e15", {}},
      {"1,5", {}},
  };
  for (const auto& c : cases) {
    Currency v;
    EXPECT_EQ(TextToCurr(c.text, v, '.'), c.scaled.has_value()) << c.text;
    if (c.scaled) {
      EXPECT_EQ(v.Scaled, *c.scaled) << c.text;
    }
  }
  // Halves that are exact in binary: 1/32 and 3/32 units of 1/10000 x 10000.
  EXPECT_EQ(Currency::FromDouble(0.03125).Scaled, 312);
  // 0.09375 is 937.5 units and goes up to 938, while 312.5 above goes down to 312, both to the
  // even neighbour.
  EXPECT_EQ(Currency::FromDouble(0.09375).Scaled, 938);
  EXPECT_EQ(Currency::FromDouble(-0.03125).Scaled, -312);
  // A double that is NaN or too large for the scaled integer raises EInvalidOp, not the
  // EConvertError used for text.
  EXPECT_THROW(Currency::FromDouble(1e300), EInvalidOp);
  EXPECT_THROW(Currency::FromDouble(std::nan("")), EInvalidOp);

  EXPECT_EQ(CurrToStr(Currency{15000}), "1.5");
  EXPECT_EQ(CurrToStr(Currency{1000000}), "100");
  EXPECT_EQ(CurrToStr(Currency{-1}), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency{0}), "0");
  // This value has no positive counterpart in int64_t, so its digits cannot be had by negating the
  // scaled number.
  EXPECT_EQ(CurrToStr(Currency{INT64_MIN}), "-922337203685477.5808");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(CurrToStr(Currency{12345}, comma), "1,2345");
  EXPECT_EQ(StrToCurr("1,5", comma).Scaled, 15000);
  EXPECT_THROW(StrToCurr("1.5", comma), EConvertError);
}

TEST(Conversions, BoolToStr) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

TEST(Conversions, StrToBoolTakesNamesAndNumbers) {
  const std::pair<const char*, bool> cases[] = {{"True", true}, {"false", false}, {"TRUE", true},
                                                {"0", false},   {"-1", true},     {"$10", true}};
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToBool(text), value) << text;
  bool v = true;
  // Abbreviations and trailing spaces are refused, although an ftBoolean field does take "f".
  for (const char* bad : {"", "Yes", "T", "1x", "True "}) EXPECT_FALSE(TryStrToBool(bad, v)) << bad;
  try {
    StrToBool("Yes");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'Yes' is not a valid boolean value");
  }
}

TEST(Conversions, DateTimeToText) {
  const TDateTime d = EncodeDate(2004, 1, 2);
  EXPECT_EQ(DateToStr(d), "1/2/2004");
  EXPECT_EQ(DateTimeToStr(d), "1/2/2004");
  EXPECT_EQ(DateTimeToStr(d + EncodeTime(10, 20, 30, 0)), "1/2/2004 10:20:30 AM");
  // Half a second past midnight prints as midnight, so the time is left out just as for a whole
  // date.
  EXPECT_EQ(DateTimeToStr(d + EncodeTime(0, 0, 0, 500)), "1/2/2004");
  EXPECT_EQ(TimeToStr(EncodeTime(13, 5, 9, 0)), "1:05:09 PM");
  EXPECT_EQ(TimeToStr(0), "12:00:00 AM");
  EXPECT_EQ(DateTimeToStr(0.5), "12/30/1899 12:00:00 PM");
  // 1899-12-29 06:00: the whole part counts back, the fraction forward.
  EXPECT_EQ(DateTimeToStr(-1.25), "12/29/1899 6:00:00 AM");

  struct Case {
    const char* fmt;
    const char* text;
  };
  const TDateTime v = EncodeDate(2004, 2, 29) + EncodeTime(23, 7, 5, 9);
  // The letters mm mean minutes after an hour and months elsewhere, as "h:mm" and "yyyy-mm-dd"
  // show. An am/pm or A/P marker changes the hour to the 12-hour clock, 23 to 11, and its case is
  // kept in the output. Quoted text is copied unchanged.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2004-02-29 23:07:05.009"},
      {"ddd d mmm yy", "Sun 29 Feb 04"},
      {"dddd, mmmm d", "Sunday, February 29"},
      {"h:mm", "23:07"},
      {"h:nn am/pm", "11:07 pm"},
      {"hh A/P", "11 P"},
      {"'at' h \"o'clock\"", "at 23 o'clock"},
      {"ddddd t", "2/29/2004 11:07 PM"},
      {"c", "2/29/2004 11:07:05 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, v), c.text) << c.fmt;

  TFormatSettings de;
  de.ShortDateFormat = "dd.MM.yyyy";
  de.DateSeparator = '.';
  de.LongTimeFormat = "hh:nn:ss";
  EXPECT_EQ(DateTimeToStr(v, de), "29.02.2004 23:07:05");
  EXPECT_THROW(DateToStr(std::nan("")), EInvalidOp);
}

TEST(Conversions, TextToDateTime) {
  const TDateTime d = EncodeDate(2004, 1, 2);
  struct Case {
    const char* text;
    int kind;  // 0 date, 1 time, 2 date-time
    std::optional<TDateTime> value;
  };
  // Digits after the seconds are a count of milliseconds and not a fraction: "10:20:30.5" is 5 ms,
  // not half a second. A marker may stand before the time, and with one the hour must suit a
  // 12-hour clock, so "13:00 PM" fails. As a date-time, "18:00" alone falls on day zero.
  const Case cases[] = {
      {"1/2/2004", 0, d},
      {" 1 / 2 / 2004 ", 0, d},
      {"1/2/04", 0, d},
      {"2004-01-02", 0, {}},
      {"13/1/2004", 0, {}},
      {"1/2/2004 x", 0, {}},
      {"10:20:30", 1, EncodeTime(10, 20, 30, 0)},
      {"10:20", 1, EncodeTime(10, 20, 0, 0)},
      {"10", 1, EncodeTime(10, 0, 0, 0)},
      {"1:05 PM", 1, EncodeTime(13, 5, 0, 0)},
      {"am 12:00", 1, 0.0},
      {"10:20:30.5", 1, EncodeTime(10, 20, 30, 5)},
      {"13:00 PM", 1, {}},
      {"25:00", 1, {}},
      {"10:", 1, {}},
      {"1/2/2004 10:20:30 AM", 2, d + EncodeTime(10, 20, 30, 0)},
      {"1/2/2004", 2, d},
      {"18:00", 2, EncodeTime(18, 0, 0, 0)},
      {"2004-01-02 10:20:30", 2, {}},
      {"garbage", 2, {}},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    const bool ok = c.kind == 0   ? TryStrToDate(c.text, v, FormatSettings)
                    : c.kind == 1 ? TryStrToTime(c.text, v, FormatSettings)
                                  : TryStrToDateTime(c.text, v, FormatSettings);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    if (c.value) {
      // Dates with a time are sums of fractions, so the comparison allows for a few units in the
      // last place.
      EXPECT_DOUBLE_EQ(v, *c.value) << c.text;
    }
  }
  TFormatSettings de;
  de.ShortDateFormat = "dd.MM.yyyy";
  de.DateSeparator = '.';
  // The order of day and month follows ShortDateFormat: 2.1.2004 is 2 January with the day first.
  // Single digits pass although the format has dd.
  EXPECT_DOUBLE_EQ(StrToDate("2.1.2004", de), d);
  TFormatSettings iso;
  iso.ShortDateFormat = "yyyy-MM-dd";
  iso.DateSeparator = '-';
  // The same text is refused in the table above, where the default settings apply.
  EXPECT_DOUBLE_EQ(StrToDate("2004-01-02", iso), d);
  try {
    StrToDateTime("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid date and time");
  }
}

}  // namespace
