// The engine's character tables and wide-character routines, prepared once when
// the library loads and read-only afterwards, and the case changes built on them.
//
// Every comparison and case change of engine text goes through the platform's
// locale services (platform/win/Locale.h): one fixed collation, never the
// environment's locale. The 8-bit tables are built from the ANSI code page in use
// when the library loads.
//
// For comparisons of values (ignore-case or not) call
//   vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, flags, s1, n1, s2, n2)  8-bit text
//   nvl::CompareStringW(vcl::LOCALE_USER_DEFAULT, flags, s1, n1, s2, n2)  UTF-16 text
// with flags vcl::SORT_STRINGSORT, plus vcl::NORM_IGNORECASE to ignore case; they
// return vcl::CSTR_LESS_THAN, vcl::CSTR_EQUAL or vcl::CSTR_GREATER_THAN (0 on
// failure).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nvl {

// Entry c: the upper-case / lower-case form of byte c in the ANSI code page
// (Windows-1252: š → Š, ÿ → Ÿ; µ and ß have no 8-bit upper form and stay).
extern const std::array<uint8_t, 256> ToUpperChars;
extern const std::array<uint8_t, 256> ToLowerChars;
// Entry c: how many of the 256 bytes sort strictly before the one-character text c
// in the case-sensitive collation; bytes the collation finds equal share a number.
extern const std::array<uint8_t, 256> OrderedChars;

// The wide-character routines in use, with the signatures of the Windows routines
// of the same names. They are always the platform's own: no substitute library is
// ever loaded.
using TCompareStringW = int32_t (*)(uint32_t Locale, uint32_t dwCmpFlags, const char16_t* lpString1,
                                    int32_t cchCount1, const char16_t* lpString2, int32_t cchCount2);
using TCharCaseBuffW = uint32_t (*)(char16_t* lpsz, uint32_t cchLength);
extern const TCompareStringW CompareStringW;
extern const TCharCaseBuffW CharUpperBuffW;
extern const TCharCaseBuffW CharLowerBuffW;

// A copy of S with every UTF-16 unit upper- / lower-cased (length kept).
std::u16string WideUpperCase(std::u16string_view S);
std::u16string WideLowerCase(std::u16string_view S);

// Replace every byte c of the NUL-terminated text Str by Table[c] (256 entries),
// in place; nothing happens when either pointer is missing.
void ChangeCaseCustom(char* Str, const uint8_t* Table);
// ChangeCaseCustom with ToUpperChars / ToLowerChars.
void ToUpperCase(char* Str);
void ToLowerCase(char* Str);

}  // namespace nvl
