// Locale text services: case mapping and collation, with the Windows names and
// signatures that the engine calls.
//
// Case mapping is Unicode's simple case mapping applied to one UTF-16 unit at a
// time, so a text keeps its length (ß stays ß; a surrogate is left as it is). The
// 8-bit forms go through the ANSI code page (CodePage.h): a byte whose changed
// form the page cannot express stays as it is (µ, ß and ƒ in Windows-1252).
//
// Collation orders index keys on disk, so it never depends on LANG, LC_ALL or any
// other part of the environment: one ICU collator for a fixed, configurable
// locale ("en_US" unless SetCollationLocale says otherwise), punctuation
// significant, at tertiary strength. NORM_IGNORECASE ignores case and nothing
// else: both texts go through simple case folding (letters whose upper or
// lower form is another letter's, such as dotless i, stay apart) and are then
// compared at the same strength, so accents, width, superscripts and other
// compatibility forms still count. 8-bit text is converted through
// the code page and compared by the same collator. Every routine here may run on
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

// Locale identifiers. Every identifier selects the configured collation locale.
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;

// Comparison flags. SORT_STRINGSORT is accepted and changes nothing: punctuation
// is always significant. Any other flag makes CompareString fail (return 0).
constexpr uint32_t NORM_IGNORECASE = 0x00000001;
constexpr uint32_t SORT_STRINGSORT = 0x00001000;

// Results of CompareString; 0 means failure.
constexpr int32_t CSTR_LESS_THAN = 1;
constexpr int32_t CSTR_EQUAL = 2;
constexpr int32_t CSTR_GREATER_THAN = 3;

// Compares two texts. A negative count means the text ends at its NUL; a count of
// zero or more compares at most that many characters and stops early at a NUL.
// Give both texts the same kind of length: a terminated text compared with a
// counted one is measured in full first.
// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 for a missing text
// with a non-zero count or for an unsupported flag.
int32_t CompareStringA(uint32_t Locale, uint32_t dwCmpFlags, const char* lpString1, int32_t cchCount1,
                       const char* lpString2, int32_t cchCount2);
int32_t CompareStringW(uint32_t Locale, uint32_t dwCmpFlags, const char16_t* lpString1, int32_t cchCount1,
                       const char16_t* lpString2, int32_t cchCount2);
// CompareStringA of two texts each stored in a buffer of Size readable bytes
// (a fixed-size field or key part): a text ends at its first NUL or at the end
// of its buffer, and the bytes after a NUL are never part of it. The buffers may
// be read whole. Size must not be negative.
int32_t CompareFixedStringA(uint32_t dwCmpFlags, const char* lpString1, const char* lpString2, int32_t Size);

// Case-sensitive comparison of at most MaxLen characters of two NUL-terminated
// texts: < 0, 0 or > 0 (CompareStringA with no flags, minus CSTR_EQUAL).
int32_t AnsiStrLComp(const char* S1, const char* S2, uint32_t MaxLen);

// Change the case of exactly cchLength units in place (a NUL is converted like
// any other unit, i.e. left alone) and return cchLength; a missing buffer does
// nothing and returns 0.
uint32_t CharUpperBuffA(char* lpsz, uint32_t cchLength);
uint32_t CharLowerBuffA(char* lpsz, uint32_t cchLength);
uint32_t CharUpperBuffW(char16_t* lpsz, uint32_t cchLength);
uint32_t CharLowerBuffW(char16_t* lpsz, uint32_t cchLength);

// An upper-cased copy of 8-bit text, through CharUpperBuffA.
std::string AnsiUpperCase(std::string s);
// AnsiUpperCase(a) == AnsiUpperCase(b), without making either copy.
bool AnsiSameUpperCase(std::string_view a, std::string_view b);

// Texts whose characters the collator orders one by one, without contractions,
// expansions or ignorable characters, are compared by weights measured on the
// collator when it opens, in the order ICU itself gives; any other text is
// compared by ICU. Passing false makes every comparison go through ICU (to check
// the two against each other). Returns the previous setting.
bool SetFastCollation(bool enabled);

// The collation locale (an ICU locale name). Changing it changes the order of
// every later comparison, so an engine sets it once, before it opens data.
// SetCollationLocale raises EConvertError when ICU cannot open a collator for it.
std::string GetCollationLocale();
void SetCollationLocale(const std::string& name);

}  // namespace vcl
