// The comparison by measured weights must give exactly ICU's order (it orders
// index keys on disk). Each test compares the two paths of the same routine:
// SetFastCollation(false) forces every comparison through ICU.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace {

using vcl::LOCALE_USER_DEFAULT;
using vcl::NORM_IGNORECASE;
using vcl::SORT_STRINGSORT;

// Printable ASCII plus 8-bit characters that ICU orders with accents, by
// expansions, in contractions ("l" and a middle dot) or not at all (soft hyphen,
// control characters).
std::string Alphabet() {
  std::string a;
  for (int c = 0x20; c < 0x7F; ++c) a += static_cast<char>(c);
  a += "\x01\x1F\x7F\x80\x8A\x9A\x9F\xA0\xAA\xAD\xB5\xB7\xBA\xBF\xC6\xC9\xDF\xE9\xFF";
  return a;
}

std::vector<std::string> AllTexts(const std::string& alphabet, size_t maxLength) {
  std::vector<std::string> texts{""}, layer{""};
  for (size_t n = 1; n <= maxLength; ++n) {
    std::vector<std::string> next;
    for (const std::string& t : layer)
      for (char c : alphabet) next.push_back(t + c);
    texts.insert(texts.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  return texts;
}

std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (char c : s) w += vcl::AnsiCharToWide(c);
  return w;
}

struct TPathGuard {
  bool previous;
  explicit TPathGuard(bool fast) : previous(vcl::SetFastCollation(fast)) {}
  ~TPathGuard() { vcl::SetFastCollation(previous); }
};

int32_t CompareA(bool fast, uint32_t flags, const std::string& a, const std::string& b, bool counted) {
  TPathGuard g(fast);
  return vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, a.c_str(),
                             counted ? static_cast<int32_t>(a.size()) : -1, b.c_str(),
                             counted ? static_cast<int32_t>(b.size()) : -1);
}

int32_t CompareW(bool fast, uint32_t flags, const std::u16string& a, const std::u16string& b, bool counted) {
  TPathGuard g(fast);
  return vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, a.c_str(),
                             counted ? static_cast<int32_t>(a.size()) : -1, b.c_str(),
                             counted ? static_cast<int32_t>(b.size()) : -1);
}

// Both paths are total preorders, so they agree on every pair once they agree
// on each neighbouring pair of the texts sorted by one of them: sort by the
// weights, then check each neighbour (and their reversal) against ICU.
template <class Text, class Compare>
void ExpectSameOrder(std::vector<Text> texts, Compare compare, const char* what) {
  std::stable_sort(texts.begin(), texts.end(),
                   [&](const Text& x, const Text& y) { return compare(true, x, y) == vcl::CSTR_LESS_THAN; });
  size_t mismatches = 0;
  for (size_t i = 0; i + 1 < texts.size() && mismatches < 10; ++i) {
    const Text& x = texts[i];
    const Text& y = texts[i + 1];
    const int32_t icu = compare(false, x, y);
    if (icu != compare(true, x, y) || compare(false, y, x) != compare(true, y, x) ||
        icu == vcl::CSTR_GREATER_THAN) {
      ++mismatches;
      ADD_FAILURE() << what << ": neighbours " << i << " and " << i + 1 << " compare " << compare(true, x, y)
                    << " by weights, " << icu << " by ICU";
    }
  }
}

TEST(FastCollation, AllTextsUpToThreeCharactersOrderAsIcu) {
  const std::vector<std::string> texts = AllTexts(Alphabet(), 3);
  for (uint32_t flags : {SORT_STRINGSORT, NORM_IGNORECASE | SORT_STRINGSORT}) {
    SCOPED_TRACE(flags);
    ExpectSameOrder(
        texts,
        [flags](bool fast, const std::string& a, const std::string& b) {
          return CompareA(fast, flags, a, b, false);
        },
        "8-bit, terminated");
  }
}

TEST(FastCollation, WideAndCountedTextsUpToTwoCharactersOrderAsIcu) {
  const std::vector<std::string> texts = AllTexts(Alphabet(), 2);
  std::vector<std::u16string> wide;
  for (const std::string& t : texts) wide.push_back(Widen(t));
  // Units beyond the 8-bit page: another Latin letter, a combining accent, a
  // dotless i and a long s, case forms of ASCII letters, the Greek middle dot that
  // contracts with "l", a fullwidth letter, a surrogate half.
  for (char16_t u : {static_cast<char16_t>(0xD800), u'\u0100', u'\u0131', u'\u017F', u'\u0301', u'\u0387',
                     u'\u00E5', u'\uFF21'})
    for (const std::string& t : AllTexts("aAsSlL.", 1)) {
      wide.push_back(Widen(t) + u);
      wide.push_back(u + Widen(t));
    }
  for (uint32_t flags : {SORT_STRINGSORT, NORM_IGNORECASE | SORT_STRINGSORT}) {
    SCOPED_TRACE(flags);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(counted);
      ExpectSameOrder(
          wide,
          [flags, counted](bool fast, const std::u16string& a, const std::u16string& b) {
            return CompareW(fast, flags, a, b, counted);
          },
          "wide");
      ExpectSameOrder(
          texts,
          [flags, counted](bool fast, const std::string& a, const std::string& b) {
            return CompareA(fast, flags, a, b, counted);
          },
          "8-bit");
    }
  }
}

// The weights are measured on the collator of the setting in force: tailorings
// with contractions of ASCII letters ("ch" in Czech, "aa" in Danish), other
// orders of case and of letters still give ICU's order.
TEST(FastCollation, OtherLocalesOrderAsIcu) {
  const std::string saved = vcl::GetCollationLocale();
  const std::vector<std::string> texts = AllTexts(Alphabet(), 2);
  for (const char* locale : {"cs", "da", "sv", "tr", "de@collation=phonebook"}) {
    SCOPED_TRACE(locale);
    vcl::SetCollationLocale(locale);
    for (uint32_t flags : {SORT_STRINGSORT, NORM_IGNORECASE | SORT_STRINGSORT})
      ExpectSameOrder(
          texts,
          [flags](bool fast, const std::string& a, const std::string& b) {
            return CompareA(fast, flags, a, b, false);
          },
          "8-bit");
    for (const auto& [a, b] : {std::pair{"chz", "hz"}, {"Ch", "cH"}, {"aab", "zb"}, {"ich", "hch"}})
      for (uint32_t flags : {0u, NORM_IGNORECASE}) {
        EXPECT_EQ(CompareA(true, flags, a, b, false), CompareA(false, flags, a, b, false)) << a << " / " << b;
        EXPECT_EQ(CompareA(true, flags, b, a, true), CompareA(false, flags, b, a, true)) << b << " / " << a;
      }
  }
  vcl::SetCollationLocale(saved);
}

TEST(FastCollation, RandomLongerTextsCompareAsIcu) {
  std::mt19937 rng(20261229);
  const std::string alphabet = Alphabet();
  const std::string letters = "aAbBeElLzZ09 -'_\xB7";
  auto text = [&](bool mixed) {
    std::string s(1 + rng() % 24, 'a');
    for (char& c : s)
      c = mixed && rng() % 8 == 0 ? alphabet[rng() % alphabet.size()] : letters[rng() % letters.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const bool mixed = i % 2 == 1;
    std::string a = text(mixed), b = rng() % 4 == 0 ? a : text(mixed);
    // Texts that differ only late, or only in case, reach the tertiary level.
    if (rng() % 3 == 0) b = a.substr(0, rng() % (a.size() + 1)) + text(mixed);
    if (rng() % 5 == 0) b = vcl::AnsiUpperCase(a);
    for (uint32_t flags : {SORT_STRINGSORT, NORM_IGNORECASE | SORT_STRINGSORT})
      for (bool counted : {false, true}) {
        ASSERT_EQ(CompareA(true, flags, a, b, counted), CompareA(false, flags, a, b, counted))
            << a << " / " << b << " flags " << flags << " counted " << counted;
        ASSERT_EQ(CompareW(true, flags, Widen(a), Widen(b), counted),
                  CompareW(false, flags, Widen(a), Widen(b), counted))
            << a << " / " << b << " flags " << flags << " counted " << counted;
      }
  }
}

TEST(FastCollation, CountsAndEmbeddedNulsAsIcu) {
  struct Case {
    std::string a;
    int32_t na;
    std::string b;
    int32_t nb;
  };
  const std::vector<Case> cases = {
      {std::string("ab\0c", 4), 4, "ab", 2},   // a count stops at a NUL
      {std::string("ab\0c", 4), 4, "ab", -1},  // counted against terminated
      {"abc", 2, "ab", -1},                    // a count shorter than the text
      {"abc", 0, "", -1},
      {"ab", 2, std::string("ab\x01", 3), 3},  // an ignorable character at the end
      {std::string("a\x01", 2), 2, "A", 1},
      {"a", 1, std::string("a\xAD", 2), 2},  // soft hyphen
      {"Ab", 2, "aB", 2},
      {"a-b", 3, "ab", 2},
      {"l\xB7", 2, "l", 1},  // a contraction at the end
      {"lz", 2, "l\xB7", 2},
      {"L\xB7", 2, "l\xB7", -1},
  };
  for (const Case& c : cases)
    for (uint32_t flags : {0u, NORM_IGNORECASE}) {
      int32_t r[2], rw[2];
      const std::u16string wa = Widen(c.a), wb = Widen(c.b);
      for (bool fast : {false, true}) {
        TPathGuard g(fast);
        r[fast] = vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, c.a.data(), c.na, c.b.data(), c.nb);
        rw[fast] = vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, wa.data(), c.na, wb.data(), c.nb);
      }
      EXPECT_EQ(r[1], r[0]) << c.a << " " << c.na << " / " << c.b << " " << c.nb << " flags " << flags;
      EXPECT_EQ(rw[1], rw[0]) << c.a << " " << c.na << " / " << c.b << " " << c.nb << " flags " << flags;
    }
}

// Texts that share a prefix and part after it in every way the order can
// notice: case, digits, punctuation, hyphens and spaces (which have weights),
// accents and ignorable characters (which leave the rest to ICU), a contraction
// that starts at the end of the shared part, embedded NULs, empty texts, shared
// parts that end before, at and after 8 bytes. Compared as they are, terminated,
// and as fixed-size buffers (zero-filled, with other bytes after a NUL, cut
// short), which CompareFixedStringA may read whole.
TEST(FastCollation, SharedPrefixesOrderAsIcu) {
  const std::vector<std::string> stems = {"",        "name",     "Name",     "na",   "name1",
                                          "co-op",   "a b",      "caf\xE9", "l",    "abcdefg",
                                          "abcdefgh", "0123456789abcde"};
  const std::vector<std::string> tails = {
      "", "1", "10", "2", "9", "a", "A", "b", "B", "-", "-1", " ", " a", "'", "_", ".", "\xE9", "\xC9", "e",
      "\xAD", "\x01", "\xB7", "\xB7" "a", std::string("\0a", 2), std::string("a\0b", 3), "z", "Z"};
  std::vector<std::string> texts;
  for (const std::string& s : stems)
    for (const std::string& t : tails) texts.push_back(s + t);
  constexpr int32_t kSize = 20;
  struct TFixed {
    std::string zeros, other;
  };
  std::vector<TFixed> fixed;
  for (const std::string& t : texts) {
    TFixed f{t.substr(0, kSize), ""};
    f.other = f.zeros;
    if (f.other.size() < kSize) f.other += '\0';
    f.zeros.resize(kSize, '\0');
    f.other.resize(kSize, 'x');
    fixed.push_back(f);
  }
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = 0; j < texts.size(); ++j)
      for (uint32_t flags : {SORT_STRINGSORT, NORM_IGNORECASE | SORT_STRINGSORT}) {
        const std::string &a = texts[i], &b = texts[j];
        const std::u16string wa = Widen(a), wb = Widen(b);
        const int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
        int32_t r[2], rw[2], t[2], z[2], o[2], cut[2];
        for (bool fast : {false, true}) {
          TPathGuard g(fast);
          r[fast] = vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, a.data(), na, b.data(), nb);
          rw[fast] = vcl::CompareStringW(LOCALE_USER_DEFAULT, flags, wa.data(), na, wb.data(), nb);
          t[fast] = vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, a.c_str(), -1, b.c_str(), -1);
          z[fast] = vcl::CompareFixedStringA(flags, fixed[i].zeros.data(), fixed[j].zeros.data(), kSize);
          o[fast] = vcl::CompareFixedStringA(flags, fixed[i].other.data(), fixed[j].other.data(), kSize);
          cut[fast] = vcl::CompareFixedStringA(flags, fixed[i].zeros.data(), fixed[j].zeros.data(), 9);
        }
        ASSERT_EQ(r[1], r[0]) << a << " / " << b << " flags " << flags;
        ASSERT_EQ(rw[1], rw[0]) << a << " / " << b << " flags " << flags;
        ASSERT_EQ(t[1], t[0]) << a << " / " << b << " flags " << flags;
        // The fixed-size texts are the counted ones, whatever follows a NUL.
        ASSERT_EQ(z[1], z[0]) << a << " / " << b << " flags " << flags;
        ASSERT_EQ(z[0], vcl::CompareStringA(LOCALE_USER_DEFAULT, flags, fixed[i].zeros.data(), kSize,
                                            fixed[j].zeros.data(), kSize));
        ASSERT_EQ(o[1], z[1]) << a << " / " << b << " flags " << flags;
        ASSERT_EQ(o[0], z[0]) << a << " / " << b << " flags " << flags;
        ASSERT_EQ(cut[1], cut[0]) << a << " / " << b << " flags " << flags;
      }
}

}  // namespace
