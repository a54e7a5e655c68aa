#include <gtest/gtest.h>

#include <string>

#include "nivoladb/types/NVLConverts.h"
#include "platform/win/CodePage.h"

namespace {

struct LikeCase {
  const char* str;  // Windows-1252
  const char* pattern;
  bool ignoreCase;
  bool expected;
};

// One table for both matchers: the wide one sees the same texts through the code page.
const LikeCase kLikeCases[] = {
    {"abc", "a_c", false, true},
    {"abc", "a_", false, false},
    {"ab", "a%", false, true},
    {"a", "a%", false, true},
    {"", "%", false, true},
    {"", "", false, true},
    {"", "_", false, false},
    {"a", "", false, false},
    {"abc", "abc%%", false, true},
    {"", "%%", false, true},
    {"ABC", "abc", true, true},
    {"ABC", "abc", false, false},
    {"abc", "ABC%", true, true},
    {"a_b", "a\\_b", false, false},  // no escape character
    {"a\\xb", "a\\_b", false, true},
    {"a%b", "a%b", false, true},
    {"abc", "%b%", false, true},
    {"abc", "%c", false, true},
    {"abc", "%b", false, false},
    {"abc", "%%%d", false, false},
    {"abc", "a%%c", false, true},
    {"abc", "_%_%_", false, true},
    {"ab", "_%_%_", false, false},
    {"abcabd", "%ab_", false, true},
    {"abcabc", "%ab_%d", false, false},
    {"aXbXc", "a%b%c", false, true},
    {"ab", "abc", false, false},     // text ends first
    {"abc", "ab", false, false},     // pattern ends first
    {"a\x01", "a", false, false},    // the collation ignores \x01: it must not match the end
    {"\x9A", "\x8A", true, true},    // š / Š through the code page
    {"\x9A", "\x8A", false, false},
    {"\xE1", "a", true, false},      // accents count even without case
    {"\xFF" "x", "\x9F_", true, true},  // ÿ / Ÿ
    // Ignoring case ignores nothing but case.
    {"x\xB2", "X2", true, false},        // superscript two
    {"\xAA\xBA", "ao", true, false},     // ordinal indicators
    {"\x99", "TM", true, false},         // trade mark
    {"\x99", "_", true, true},
    {"\xB2x", "\xB2%", true, true},
};

TEST(NVLConvertsLike, AnsiAndWideAgreeOnTheTable) {
  for (const LikeCase& c : kLikeCases) {
    EXPECT_EQ(nvl::IsStrMatchPattern(c.str, c.pattern, c.ignoreCase), c.expected)
        << "'" << c.str << "' LIKE '" << c.pattern << "' " << c.ignoreCase;
    std::u16string s = vcl::AnsiToWide(c.str), p = vcl::AnsiToWide(c.pattern);
    EXPECT_EQ(nvl::IsWideStrMatchPattern(s.c_str(), p.c_str(), c.ignoreCase), c.expected)
        << "wide '" << c.str << "' LIKE '" << c.pattern << "' " << c.ignoreCase;
  }
}

TEST(NVLConvertsLike, MissingTextsAreEmpty) {
  EXPECT_TRUE(nvl::IsStrMatchPattern(nullptr, "%", false));
  EXPECT_TRUE(nvl::IsStrMatchPattern(nullptr, nullptr, false));
  EXPECT_FALSE(nvl::IsStrMatchPattern("a", nullptr, false));
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(nullptr, nullptr, false));
  EXPECT_FALSE(nvl::IsWideStrMatchPattern(u"a", nullptr, false));
}

TEST(NVLConvertsLike, WideStepsByUnit) {
  const std::u16string s = u"x\U0001F600y";  // the emoji is two units
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(s.c_str(), u"x__y", false));
  EXPECT_FALSE(nvl::IsWideStrMatchPattern(s.c_str(), u"x_y", false));
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(s.c_str(), u"x\U0001F600%", false));
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(u"\u0130STANBUL", u"\u0130stanbul", true));
  EXPECT_FALSE(nvl::IsWideStrMatchPattern(u"\uFF21BC", u"a%", true));  // fullwidth A is no A
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(u"\uFF21BC", u"\uFF41%", true));
}

// A pattern of many '%' signs nests one search per sign; it must not exhaust the
// machine stack (300,000 nested calls would).
TEST(NVLConvertsLike, ManyPercentSignsDoNotExhaustTheStack) {
  const size_t n = 300000;
  const std::string match = std::string(n, '%') + "a", miss = std::string(n, '%') + "b";
  EXPECT_TRUE(nvl::IsStrMatchPattern("a", match.c_str(), false));
  EXPECT_FALSE(nvl::IsStrMatchPattern("a", miss.c_str(), false));
  const std::u16string wmatch = vcl::AnsiToWide(match), wmiss = vcl::AnsiToWide(miss);
  EXPECT_TRUE(nvl::IsWideStrMatchPattern(u"a", wmatch.c_str(), false));
  EXPECT_FALSE(nvl::IsWideStrMatchPattern(u"a", wmiss.c_str(), false));
}

// Many '%' signs against a long text that does not match: the time must not
// grow with the number of ways the signs could split the text.
TEST(NVLConvertsLike, PercentSignsAgainstALongTextDoNotMultiply) {
  const std::string text(200, 'a');
  std::string run = std::string(80, '%') + "b", spread;
  for (int i = 0; i < 40; ++i) spread += "%a";
  spread += "%b";
  for (const std::string& pattern : {run, spread}) {
    EXPECT_FALSE(nvl::IsStrMatchPattern(text.c_str(), pattern.c_str(), false)) << pattern;
    const std::u16string wtext = vcl::AnsiToWide(text), wpattern = vcl::AnsiToWide(pattern);
    EXPECT_FALSE(nvl::IsWideStrMatchPattern(wtext.c_str(), wpattern.c_str(), false)) << pattern;
  }
  EXPECT_TRUE(nvl::IsStrMatchPattern((text + "b").c_str(), spread.c_str(), false));
  EXPECT_TRUE(nvl::IsStrMatchPattern((text + "b").c_str(), run.c_str(), true));
}

}  // namespace
