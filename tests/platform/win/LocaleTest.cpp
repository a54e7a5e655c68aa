#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

extern char** environ;

namespace {

using vcl::CSTR_EQUAL;
using vcl::CSTR_GREATER_THAN;
using vcl::CSTR_LESS_THAN;
using vcl::LOCALE_USER_DEFAULT;
using vcl::NORM_IGNORECASE;
using vcl::SORT_STRINGSORT;

std::u16string Upper(std::u16string s) {
  EXPECT_EQ(vcl::CharUpperBuffW(s.data(), static_cast<uint32_t>(s.size())), s.size());
  return s;
}
std::u16string Lower(std::u16string s) {
  EXPECT_EQ(vcl::CharLowerBuffW(s.data(), static_cast<uint32_t>(s.size())), s.size());
  return s;
}

TEST(CaseMapping, WideIsSimpleMappingUnitByUnit) {
  struct Case {
    std::u16string in, upper, lower;
  };
  const Case cases[] = {
      {u"abcXYZ09_", u"ABCXYZ09_", u"abcxyz09_"},
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},     // ß has no single-unit upper form
      {u"\u00FF\u0178", u"\u0178\u0178", u"\u00FF\u00FF"},  // ÿ Ÿ
      {u"\u00B5", u"\u039C", u"\u00B5"},                    // micro sign → Greek capital mu
      {u"\u0131\u0130", u"I\u0130", u"\u0131i"},            // dotless i, dotted capital I
      {u"\u03C2\u03A3", u"\u03A3\u03A3", u"\u03C2\u03C3"},  // final sigma
      {u"\u01C5", u"\u01C4", u"\u01C6"},                    // title-case digraph Dž
      {u"\U00010400\U00010428", u"\U00010400\U00010428", u"\U00010400\U00010428"},  // surrogates untouched
      {std::u16string(u"a\0b", 3), std::u16string(u"A\0B", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Upper(c.in), c.upper);
    EXPECT_EQ(Lower(c.in), c.lower);
  }
  EXPECT_EQ(vcl::CharUpperBuffW(nullptr, 5), 0u);
  char16_t partial[] = u"abc";
  vcl::CharUpperBuffW(partial, 2);
  EXPECT_EQ(std::u16string(partial), u"ABc");
}

// Every byte maps as its UTF-16 unit does, back through the page (a byte whose
// mapped unit the page lacks stays), also under a page that moves ASCII letters
// elsewhere: 'a' becomes U+0100 and the unit 'b' sits at byte 0xE2.
TEST(CaseMapping, AnsiFollowsTheWideMappingThroughThePage) {
  vcl::TCodePageTable moved = vcl::CodePage1252;
  moved['a'] = u'\u0100';
  std::swap(moved['b'], moved[0xE2]);
  const vcl::TCodePageTable* const tables[] = {&vcl::CodePage1252, &moved};
  for (const vcl::TCodePageTable* table : tables) {
    vcl::SetACP(table == &moved ? 65001u : 1252u, *table);
    for (int b = 0; b < 256; ++b) {
      for (bool upper : {true, false}) {
        char16_t w = vcl::AnsiCharToWide(static_cast<char>(b));
        upper ? vcl::CharUpperBuffW(&w, 1) : vcl::CharLowerBuffW(&w, 1);
        char expected = static_cast<char>(b);
        vcl::WideCharToAnsi(w, expected);
        char c = static_cast<char>(b);
        upper ? vcl::CharUpperBuffA(&c, 1) : vcl::CharLowerBuffA(&c, 1);
        EXPECT_EQ(static_cast<uint8_t>(c), static_cast<uint8_t>(expected)) << b << (upper ? " upper" : " lower");
      }
      // Comparing without copies agrees with comparing the upper-cased copies.
      const std::string x(1, static_cast<char>(b));
      for (int o = 0; o < 256; ++o) {
        const std::string y = "k" + std::string(1, static_cast<char>(o));
        EXPECT_EQ(vcl::AnsiSameUpperCase("k" + x, y), vcl::AnsiUpperCase("k" + x) == vcl::AnsiUpperCase(y))
            << b << " / " << o;
      }
    }
  }
  EXPECT_FALSE(vcl::AnsiSameUpperCase("ab", "ABC"));
  EXPECT_TRUE(vcl::AnsiSameUpperCase("", ""));
  vcl::SetACP(1252, vcl::CodePage1252);
  EXPECT_EQ(vcl::AnsiUpperCase("name-7_\xE9"), "NAME-7_\xC9");
}

// The order of a fixed word list under the default collation locale. Run in this
// process and in children with other LANG / LC_ALL values.
void ExpectFixedOrder() {
  const std::vector<std::string> expected = {" ", "_",     "-",    "1",   "10", "9",  "a",
                                             "A", "\xE5",  "\xC5", "ab",  "aB", "Ab", "b",
                                             "B", "co-op", "coop", "cop", "z",  "Z"};
  std::vector<std::string> words = expected;
  std::reverse(words.begin(), words.end());
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return vcl::CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT, a.data(), -1, b.data(), -1) ==
           CSTR_LESS_THAN;
  });
  EXPECT_EQ(words, expected);
  // The wide comparison agrees with the 8-bit one on every pair.
  for (const std::string& a : expected) {
    for (const std::string& b : expected) {
      for (uint32_t flags : {0u, NORM_IGNORECASE}) {
        std::u16string wa = vcl::AnsiToWide(a), wb = vcl::AnsiToWide(b);
        EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, a.data(), -1, b.data(), -1),
                  vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, wa.data(), -1, wb.data(), -1))
            << a << " / " << b;
      }
    }
  }
  // Case never matters to the case mapping either (no Turkish dotted I).
  EXPECT_EQ(Upper(u"i"), u"I");
  EXPECT_EQ(vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"I", 1, u"i", 1), CSTR_EQUAL);
}

TEST(Collation, FixedOrderWithSignificantPunctuationAndCase) {
  ExpectFixedOrder();
}

// Only run as a child of the test below.
TEST(CollationChild, DISABLED_FixedOrder) {
  ExpectFixedOrder();
}

int RunChildWithLocale(const std::string& locale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("LANG=", 0) != 0 && v.rfind("LC_", 0) != 0 && v.rfind("LANGUAGE=", 0) != 0) env.push_back(v);
  }
  for (const char* name : {"LANG=", "LC_ALL=", "LC_COLLATE=", "LC_CTYPE=", "LANGUAGE="})
    env.push_back(name + locale);
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=CollationChild.DISABLED_FixedOrder",
              disabled = "--gtest_also_run_disabled_tests", brief = "--gtest_brief=1";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), brief.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Collation, IndependentOfTheEnvironmentLocale) {
  // Swedish sorts å after z and Turkish upper-cases i to İ: either would show.
  for (const char* locale : {"sv_SE.UTF-8", "tr_TR.UTF-8", "C"})
    EXPECT_EQ(RunChildWithLocale(locale), 0) << locale;
}

TEST(Collation, FlagsCountsAndFailures) {
  struct Case {
    uint32_t flags;
    std::u16string a;
    int32_t na;
    std::u16string b;
    int32_t nb;
    int32_t expected;
  };
  const Case cases[] = {
      {0, u"abc", -1, u"ABC", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"abc", -1, u"ABC", -1, CSTR_EQUAL},
      {NORM_IGNORECASE | SORT_STRINGSORT, u"abc", -1, u"ABD", -1, CSTR_LESS_THAN},
      {NORM_IGNORECASE, u"a", -1, u"\u00E1", -1, CSTR_LESS_THAN},  // accents still count
      {0, u"abcdef", 3, u"abcxyz", 3, CSTR_EQUAL},
      {0, u"abcdef", 4, u"abc", 4, CSTR_GREATER_THAN},  // a count stops at the NUL
      {0, std::u16string(u"ab\0z", 4), 4, u"ab", -1, CSTR_EQUAL},
      {0, u"", 0, u"", -1, CSTR_EQUAL},
      {0, u"b", -1, u"a", -1, CSTR_GREATER_THAN},
      {0x2 /* NORM_IGNORENONSPACE */, u"a", -1, u"a", -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vcl::CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a.data(), c.na, c.b.data(), c.nb),
              c.expected)
        << c.flags << " " << c.na << " " << c.nb;
    std::string a = vcl::WideToAnsi(c.a), b = vcl::WideToAnsi(c.b);
    EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, c.flags, a.data(), c.na, b.data(), c.nb), c.expected);
  }
  EXPECT_EQ(vcl::CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, 1, u"a", 1), 0);
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, "a", 1, nullptr, -1), 0);
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, nullptr, 0, "", -1), CSTR_EQUAL);
  // 8-bit text goes through the code page: Š/š, Œ/œ.
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "\x8A\x9C", -1, "\x9A\x8C", -1),
            CSTR_EQUAL);
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, "\x9A", -1, "\x8A", -1), CSTR_LESS_THAN);
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, "\x8A", -1, "t", -1), CSTR_LESS_THAN);  // Š before t
  EXPECT_EQ(vcl::AnsiStrLComp("abcX", "abcY", 3), 0);
  EXPECT_EQ(vcl::AnsiStrLComp("abcX", "abcY", 4), -1);
}

// Ignoring case ignores case differences and nothing else, in 8-bit and UTF-16
// text alike. Pairs are written in UTF-16; those the code page can express are
// also compared as 8-bit text.
TEST(Collation, IgnoreCaseIgnoresOnlyCase) {
  struct Pair {
    const char* what;
    std::u16string a, b;
    bool equal;
  };
  const Pair pairs[] = {
      {"ASCII", u"Hello World", u"hELLO wORLD", true},
      {"accented letters", u"été à Ø", u"ÉTÉ À ø", true},
      {"y diaeresis", u"ÿ", u"Ÿ", true},
      {"s and oe with caron and ligature", u"šœž", u"ŠŒŽ", true},
      {"sharp s inside", u"straße", u"STRAßE", true},
      {"Greek", u"αβγ", u"ΑΒΓ", true},
      {"Cyrillic", u"дом", u"ДОМ", true},
      {"fullwidth letters by case", u"ａ", u"Ａ", true},
      {"superscript two and 2", u"x²", u"x2", false},
      {"superscript two and 2, other case", u"X²", u"x2", false},
      {"feminine ordinal and a", u"ª", u"a", false},
      {"masculine ordinal and O", u"º", u"O", false},
      {"trade mark and TM", u"™", u"TM", false},
      {"ellipsis and dots", u"…", u"...", false},
      {"one half and 1/2", u"½", u"1/2", false},
      {"sharp s and SS", u"ß", u"SS", false},
      {"fullwidth and ordinary Latin", u"Ａ", u"A", false},
      {"fullwidth and ordinary, other case", u"ａ", u"A", false},
      {"fi ligature and fi", u"ﬁ", u"FI", false},
      {"hiragana and katakana", u"あ", u"ア", false},
      {"accent still counts", u"e", u"É", false},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    const int32_t expected = p.equal ? CSTR_EQUAL : 0;
    const int32_t w = vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, p.a.data(),
                                          -1, p.b.data(), -1);
    const int32_t counted =
        vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, p.a.data(),
                            static_cast<int32_t>(p.a.size()), p.b.data(), static_cast<int32_t>(p.b.size()));
    EXPECT_EQ(w, counted);
    if (p.equal) {
      EXPECT_EQ(w, expected);
    } else {
      EXPECT_NE(w, CSTR_EQUAL);
      EXPECT_NE(w, 0);
    }
    const std::string a = vcl::WideToAnsi(p.a), b = vcl::WideToAnsi(p.b);
    if (vcl::AnsiToWide(a) == p.a && vcl::AnsiToWide(b) == p.b) {
      EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), -1, b.data(), -1), w);
    }
  }
}

// Texts that differ other than by case keep the order of the secondary-strength
// comparison wherever that one tells them apart: ignoring case only adds
// distinctions, it never reorders. ICU gives the oracle.
TEST(Collation, IgnoreCaseKeepsTheOrderOfOtherDifferences) {
  const std::vector<std::u16string> words = {
      u"",   u" ",  u"-",  u"_", u"1", u"2",     u"²",    u"10",  u"a", u"A", u"ª",  u"ab", u"aB",
      u"Ab", u"áb", u"ÁB", u"b", u"B", u"co-op", u"coop", u"COP", u"o", u"º", u"ö",  u"Ö",  u"ss",
      u"ß",  u"SS", u"tm", u"™", u"z", u"Z",     u"Ｚ",   u"σ",   u"ς", u"Σ", u"あ", u"ア"};
  UErrorCode status = U_ZERO_ERROR;
  UCollator* secondary = ucol_open("en_US", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  ucol_setAttribute(secondary, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(secondary, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (const std::u16string& a : words) {
    for (const std::u16string& b : words) {
      const int32_t r = vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), -1, b.data(), -1);
      const int32_t reverse =
          vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, b.data(), -1, a.data(), -1);
      EXPECT_EQ(r + reverse, 2 * CSTR_EQUAL);
      // Terminated texts are read lazily, counted ones copied: both agree.
      EXPECT_EQ(
          r, vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                                 static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())));
      const UCollationResult old = ucol_strcoll(secondary, a.data(), -1, b.data(), -1);
      if (old == UCOL_LESS) {
        EXPECT_EQ(r, CSTR_LESS_THAN);
      } else if (old == UCOL_GREATER) {
        EXPECT_EQ(r, CSTR_GREATER_THAN);
      }
      if (Upper(a) == Upper(b)) {
        EXPECT_EQ(r, CSTR_EQUAL);
      }
    }
  }
  ucol_close(secondary);
}

// Letters that differ by more than case stay apart (dotless and dotted i are
// other letters, whatever their upper or lower forms), and texts without a
// case difference keep the case-sensitive order, also against forms that have
// no case mapping of their own (ligatures, script letters).
TEST(Collation, IgnoreCaseKeepsLettersAndOrderBeyondCase) {
  const std::pair<std::u16string, std::u16string> apart[] = {
      {u"\u0131", u"i"}, {u"\u0131", u"I"}, {u"\u0130", u"I"}, {u"\u0130", u"i"}};
  for (const auto& [a, b] : apart) {
    EXPECT_NE(vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), -1, b.data(), -1), CSTR_EQUAL);
  }
  const std::pair<std::u16string, std::u16string> ordered[] = {
      {u"ff", u"\uFB00"}, {u"fi", u"\uFB01"}, {u"l", u"\u2113"}, {u"g", u"\u210A"}, {u"ss", u"\u00DF"}};
  for (const auto& [a, b] : ordered) {
    const int32_t sensitive = vcl::CompareStringW(LOCALE_USER_DEFAULT, 0, a.data(), -1, b.data(), -1);
    EXPECT_EQ(vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), -1, b.data(), -1), sensitive);
    EXPECT_EQ(vcl::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int32_t>(a.size()),
                                  b.data(), static_cast<int32_t>(b.size())),
              sensitive);
  }
}

TEST(Collation, ConfigurableLocale) {
  EXPECT_EQ(vcl::GetCollationLocale(), "en_US");
  struct Restore {
    ~Restore() { vcl::SetCollationLocale("en_US"); }
  } restore;
  vcl::SetCollationLocale("sv_SE");
  EXPECT_EQ(vcl::GetCollationLocale(), "sv_SE");
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, "\xE5", -1, "z", -1), CSTR_GREATER_THAN);
  // The collators a thread already holds follow every change.
  vcl::SetCollationLocale("en_US");
  EXPECT_EQ(vcl::CompareStringA(LOCALE_USER_DEFAULT, 0, "\xE5", -1, "z", -1), CSTR_LESS_THAN);
}

TEST(Collation, ConcurrentComparisonsAgree) {
  const std::vector<std::u16string> words = {u"apple", u"Apple", u"\u00E1pple", u"banana",
                                             u"co-op", u"coop",  u"Zebra"};
  std::vector<int32_t> expected;
  for (const auto& a : words)
    for (const auto& b : words)
      for (uint32_t flags : {0u, NORM_IGNORECASE})
        expected.push_back(vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, a.data(), -1, b.data(), -1));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        size_t i = 0;
        for (const auto& a : words)
          for (const auto& b : words)
            for (uint32_t flags : {0u, NORM_IGNORECASE})
              if (vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, a.data(), -1, b.data(), -1) !=
                  expected[i++])
                ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
