#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>

#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace {

// The table of an ICU single-byte converter, as an independent source of the
// published code page tables.
vcl::TCodePageTable IcuTable(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  vcl::TCodePageTable t{};
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    UChar out[4] = {};
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &status);
    t[b] = n == 1 ? out[0] : u'\uFFFD';
  }
  ucnv_close(cnv);
  return t;
}

std::string AllBytes() {
  std::string s(256, '\0');
  for (int b = 0; b < 256; ++b) s[b] = static_cast<char>(b);
  return s;
}

TEST(CodePage, Windows1252MatchesThePublishedTableAndRoundTrips) {
  EXPECT_EQ(vcl::GetACP(), 1252u);
  const vcl::TCodePageTable icu = IcuTable("windows-1252");
  const std::u16string wide = vcl::AnsiToWide(AllBytes());
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(vcl::CodePage1252[b], icu[b]) << "byte " << b;
    EXPECT_EQ(wide[b], icu[b]) << "byte " << b;
    EXPECT_EQ(vcl::AnsiCharToWide(static_cast<char>(b)), icu[b]) << "byte " << b;
  }
  EXPECT_EQ(vcl::WideToAnsi(wide), AllBytes());
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"A\u20AC\u0160\u0178\u00FF", "A\x80\x8A\x9F\xFF"},
      {u"A\u0100B", "A?B"},               // Latin Extended-A outside the page
      {u"\u039C", "?"},                   // Greek capital mu: no best fit to 'M'
      {u"x\U0001F600y", "x?y"},           // a surrogate pair is one character
      {u"\xD800x", "?x"},                 // lone high surrogate
      {u"\xDC00", "?"},                   // lone low surrogate
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // NUL is text like any other
  };
  for (const Case& c : cases) EXPECT_EQ(vcl::WideToAnsi(c.in), c.out);

  char out = 'k';
  EXPECT_FALSE(vcl::WideCharToAnsi(u'\u0100', out));
  EXPECT_EQ(out, 'k');
  EXPECT_TRUE(vcl::WideCharToAnsi(u'\u2122', out));
  EXPECT_EQ(out, '\x99');
}

// Installs a page for the scope of a test and puts Windows-1252 back.
struct ScopedCodePage {
  ScopedCodePage(uint32_t id, const vcl::TCodePageTable& t) { vcl::SetACP(id, t); }
  ~ScopedCodePage() { vcl::SetACP(1252, vcl::CodePage1252); }
};

TEST(CodePage, AnotherPageDrivesConversionCaseAndCollation) {
  ScopedCodePage page(1251, IcuTable("windows-1251"));
  EXPECT_EQ(vcl::GetACP(), 1251u);
  EXPECT_EQ(vcl::AnsiToWide("\xC0\xE0"), u"\u0410\u0430");  // А а
  EXPECT_EQ(vcl::WideToAnsi(u"\u0410\u00C0"), "\xC0?");     // À is not in 1251

  char s[] = "\xE0\xFF" "a";  // а я a
  vcl::CharUpperBuffA(s, 3);
  EXPECT_EQ(std::string(s), "\xC0\xDF" "A");
  EXPECT_EQ(vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, vcl::NORM_IGNORECASE, "\xE0", 1, "\xC0", 1),
            vcl::CSTR_EQUAL);
  // Cyrillic sorts after Latin, whatever the byte values say.
  EXPECT_EQ(vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, 0, "\xC0", 1, "z", 1), vcl::CSTR_GREATER_THAN);
}

TEST(CodePage, Windows1251TableMatchesIcuExceptItsHole) {
  const vcl::TCodePageTable icu = IcuTable("windows-1251");
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;  // undefined in the page: the C1 control
    EXPECT_EQ(vcl::CodePage1251[b], icu[b]) << b;
  }
  EXPECT_EQ(vcl::CodePage1251[0x98], u'\u0098');
}

TEST(CodePage, Utf8IntoAGivenPage) {
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"plain", "plain"},
      {"\xD0\x97\xD0\xB0 \xE2\x84\x96", "\xC7\xE0 \xB9"},  // За №
      {"\xC3\x80", "?"},                                   // À is not in 1251
      {"\xF0\x9F\x98\x80!", "?!"},                         // beyond the BMP
      {"\xC0\xAF" "a", "??a"},                              // overlong
      {"\xE2\x82", "??"},                                  // cut short
      {"\xED\xA0\x80", "???"},                             // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(vcl::Utf8ToCodePage(c.In, vcl::CodePage1251), c.Out) << c.In;
  // The page in use plays no part.
  EXPECT_EQ(vcl::GetACP(), 1252u);
  EXPECT_EQ(vcl::Utf8ToCodePage("\xE2\x82\xAC", vcl::CodePage1252), "\x80");
}

}  // namespace
