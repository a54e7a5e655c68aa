#include <gtest/gtest.h>

#include <string>

#include "nivoladb/types/NVLStrUtils.h"
#include "platform/win/Locale.h"

namespace {

// CharUpperBuffA / CharLowerBuffA on Windows-1252 as published: ASCII letters,
// Latin-1 letters except × and ÷, and the pairs Š/š, Œ/œ, Ž/ž, Ÿ/ÿ. Everything
// else (µ, ß, ª, º, ƒ, digits, symbols) has no 8-bit counterpart and stays.
uint8_t ExpectedUpper(int c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<uint8_t>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return static_cast<uint8_t>(c);
  }
}

uint8_t ExpectedLower(int c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<uint8_t>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return static_cast<uint8_t>(c);
  }
}

TEST(NVLStrUtils, CaseTablesFollowWindows1252) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(nvl::ToUpperChars[c], ExpectedUpper(c)) << "byte " << c;
    EXPECT_EQ(nvl::ToLowerChars[c], ExpectedLower(c)) << "byte " << c;
  }
}

TEST(NVLStrUtils, OrderedCharsCountsTheBytesThatSortBefore) {
  for (int c = 0; c < 256; ++c) {
    int before = 0;
    for (int k = 0; k < 256; ++k) {
      const char a[2] = {static_cast<char>(c), 0}, b[2] = {static_cast<char>(k), 0};
      if (vcl::AnsiStrLComp(a, b, 1) > 0) ++before;
    }
    EXPECT_EQ(nvl::OrderedChars[c], before) << "byte " << c;
  }
  const auto& o = nvl::OrderedChars;
  // NUL and the control characters the collation ignores tie at the start.
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  EXPECT_LT(o[' '], o['0']);
  EXPECT_LT(o['9'], o['a']);
  EXPECT_LT(o['a'], o['A']);     // lower case first
  EXPECT_LT(o['A'], o[0xE1]);    // á after A
  EXPECT_LT(o[0xE1], o['b']);
  EXPECT_LT(o['s'], o[0x9A]);    // š between s and t, before Š
  EXPECT_LT(o[0x9A], o[0x8A]);
  EXPECT_LT(o[0x8A], o['t']);
}

TEST(NVLStrUtils, WideRoutinesAreThePlatformOnes) {
  EXPECT_EQ(nvl::CompareStringW, &vcl::CompareStringW);
  EXPECT_EQ(nvl::CharUpperBuffW, &vcl::CharUpperBuffW);
  EXPECT_EQ(nvl::CharLowerBuffW, &vcl::CharLowerBuffW);
}

TEST(NVLStrUtils, CaseChanges) {
  EXPECT_EQ(nvl::WideUpperCase(u""), u"");
  EXPECT_EQ(nvl::WideUpperCase(u"stra\u00DFe \u00FF\u00B5"), u"STRA\u00DFE \u0178\u039C");
  EXPECT_EQ(nvl::WideLowerCase(u"STRASSE \u0178\u0130"), u"strasse \u00FFi");

  char text[] = "Stra\xDF" "e \xFF\xB5\x9A";
  nvl::ToUpperCase(text);
  EXPECT_EQ(std::string(text), "STRA\xDF" "E \x9F\xB5\x8A");
  nvl::ToLowerCase(text);
  EXPECT_EQ(std::string(text), "stra\xDF" "e \xFF\xB5\x9A");

  // Stops at the first NUL; a missing text or table is ignored.
  char twoParts[] = "ab\0cd";
  nvl::ToUpperCase(twoParts);
  EXPECT_EQ(std::string(twoParts, 5), std::string("AB\0cd", 5));
  nvl::ToUpperCase(nullptr);
  nvl::ChangeCaseCustom(twoParts, nullptr);
  uint8_t shift[256];
  for (int c = 0; c < 256; ++c) shift[c] = static_cast<uint8_t>(c + 1);
  nvl::ChangeCaseCustom(nullptr, shift);
  nvl::ChangeCaseCustom(twoParts, shift);
  EXPECT_EQ(std::string(twoParts, 5), std::string("BC\0cd", 5));
}

}  // namespace
