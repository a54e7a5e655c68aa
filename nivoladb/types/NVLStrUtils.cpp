#include "nivoladb/types/NVLStrUtils.h"

#include <algorithm>
#include <numeric>

#include "platform/win/Locale.h"

namespace nvl {

namespace {

std::array<uint8_t, 256> Identity() {
  std::array<uint8_t, 256> t{};
  std::iota(t.begin(), t.end(), 0);
  return t;
}

template <uint32_t (*CaseBuff)(char*, uint32_t)>
std::array<uint8_t, 256> CaseTable() {
  std::array<uint8_t, 256> t = Identity();
  char buffer[256];
  std::copy(t.begin(), t.end(), buffer);
  CaseBuff(buffer, 256);
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(buffer[c]);
  return t;
}

int32_t CompareOneChar(uint8_t a, uint8_t b) {
  const char s1[2] = {static_cast<char>(a), 0};
  const char s2[2] = {static_cast<char>(b), 0};
  return vcl::AnsiStrLComp(s1, s2, 1);
}

// Sorting the 256 bytes once and numbering them by rank gives, for every byte, the
// count of bytes strictly before it: a collation is a total preorder, so bytes that
// compare equal are neighbours and share the rank of the first of them.
std::array<uint8_t, 256> OrderTable() {
  std::array<uint8_t, 256> sorted = Identity();
  std::stable_sort(sorted.begin(), sorted.end(), [](uint8_t a, uint8_t b) { return CompareOneChar(a, b) < 0; });
  std::array<uint8_t, 256> t{};
  for (size_t i = 0; i < sorted.size(); ++i) {
    bool tied = i > 0 && CompareOneChar(sorted[i - 1], sorted[i]) == 0;
    t[sorted[i]] = tied ? t[sorted[i - 1]] : static_cast<uint8_t>(i);
  }
  return t;
}

}  // namespace

// Built before any other start-up code of this library can read them.
const std::array<uint8_t, 256> ToUpperChars __attribute__((init_priority(200))) = CaseTable<vcl::CharUpperBuffA>();
const std::array<uint8_t, 256> ToLowerChars __attribute__((init_priority(200))) = CaseTable<vcl::CharLowerBuffA>();
const std::array<uint8_t, 256> OrderedChars __attribute__((init_priority(200))) = OrderTable();

const TCompareStringW CompareStringW = &vcl::CompareStringW;
const TCharCaseBuffW CharUpperBuffW = &vcl::CharUpperBuffW;
const TCharCaseBuffW CharLowerBuffW = &vcl::CharLowerBuffW;

std::u16string WideUpperCase(std::u16string_view S) {
  std::u16string r(S);
  if (!r.empty()) CharUpperBuffW(r.data(), static_cast<uint32_t>(r.size()));
  return r;
}

std::u16string WideLowerCase(std::u16string_view S) {
  std::u16string r(S);
  if (!r.empty()) CharLowerBuffW(r.data(), static_cast<uint32_t>(r.size()));
  return r;
}

void ChangeCaseCustom(char* Str, const uint8_t* Table) {
  if (Str == nullptr || Table == nullptr) return;
  for (; *Str != 0; ++Str) *Str = static_cast<char>(Table[static_cast<uint8_t>(*Str)]);
}

void ToUpperCase(char* Str) { ChangeCaseCustom(Str, ToUpperChars.data()); }
void ToLowerCase(char* Str) { ChangeCaseCustom(Str, ToLowerChars.data()); }

}  // namespace nvl
