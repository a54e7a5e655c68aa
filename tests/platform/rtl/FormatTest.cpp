/*
 * Runs Format over tables of format strings and arguments, comparing either the text produced or
 * the EConvertError raised. Further tests change the global separators, find where %g switches to
 * exponents, and pass wide text that has to be narrowed to the code page. The separators are
 * shared state, so the test that changes them also puts them back.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/SysUtils.h"

using vcl::Format;

namespace {

struct FormatCase {
  const char* fmt;
  std::vector<vcl::TVarRec> args;
  const char* expected;
};

TEST(Format, Directives) {
  // An explicit index also moves the position for what follows: in "%1:s %0:s %s" the last %s
  // comes after argument 0 and so takes argument 1, giving "b a b". The star in "%*d" uses up an
  // argument as the width, so {4, 7} prints 7 in four columns.
  const std::vector<FormatCase> cases = {
      {"Field #%d not found", {5}, "Field #5 not found"},
      {"%.5d", {30001}, "30001"},
      {"%.5d", {42}, "00042"},
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%d", {-7}, "-7"},
      {"%.3d", {-7}, "-007"},
      {"%d", {int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%.2s", {"abcdef"}, "ab"},
      {"%s", {'c'}, "c"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"%.2f", {3.14159}, "3.14"},
      {"%f", {2.5}, "2.50"},
      {"%e", {1.5}, "1.50000000000000E+000"},
      {"%g", {0.5}, "0.5"},
      {"%g", {100.0}, "100"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"100%%", {}, "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args.data(), c.args.size()), c.expected) << c.fmt;
  }
}

TEST(Format, MismatchRaisesConvertError) {
  // The expected text stays empty here because only the exception counts.
  const std::vector<FormatCase> bad = {
      {"%d", {"text"}, ""},  {"%s", {5}, ""},   {"%d %d", {1}, ""},
      {"%f", {3}, ""},       {"%", {}, ""},     {"%q", {1}, ""},
  };
  for (const auto& c : bad) {
    EXPECT_THROW(Format(c.fmt, c.args.data(), c.args.size()), vcl::EConvertError) << c.fmt;
  }
  try {
    Format("%d", {"x"});
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

}  // namespace

namespace {

TEST(Format, FloatsFollowTheUserSeparators) {
  // FormatSettings is global, so without this copy the later tests would print commas as decimal
  // separators.
  vcl::TFormatSettings saved = vcl::FormatSettings;
  vcl::FormatSettings.DecimalSeparator = ',';
  vcl::FormatSettings.ThousandSeparator = '.';
  EXPECT_EQ(Format("%.2f", {3.14159}), "3,14");
  EXPECT_EQ(Format("%n", {1234567.891}), "1.234.567,89");
  EXPECT_EQ(Format("%g", {0.5}), "0,5");
  // Plain %d takes no thousand separator; only %n groups digits.
  EXPECT_EQ(Format("%d", {1234}), "1234");
  vcl::FormatSettings = saved;
}

TEST(Format, GeneralFormMatchesFloatToStr) {
  EXPECT_EQ(Format("%g", {0.0001}), "0.0001");
  // One more leading zero than 0.0001 switches to the exponent form, which has at least three
  // exponent digits and no plus sign.
  EXPECT_EQ(Format("%g", {0.00001}), "1E-005");
  EXPECT_EQ(Format("%g", {1e20}), "1E020");
  EXPECT_EQ(Format("%g", {123456.0}), "123456");
}

}  // namespace

namespace {

TEST(Format, WideArgumentsGoThroughTheCodePage) {
  // The euro sign is byte 0x80 in Windows-1252. The literal is split because "\x801" would be read
  // as one longer hex escape.
  EXPECT_EQ(Format("%s", {std::u16string(u"\u20AC1")}), "\x80" "1");
  EXPECT_EQ(Format("%s", {char16_t(0x0416)}), "?");
}

}  // namespace
