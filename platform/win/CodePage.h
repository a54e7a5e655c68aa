// The ANSI code page: the one table through which every 8-bit text of the engine
// becomes UTF-16 and back.
//
// It is an engine setting, never the environment's locale or codeset: Windows-1252
// unless a caller installs another single-byte page. Every byte maps to one UTF-16
// unit (the five bytes that Windows-1252 leaves undefined map to the C1 controls of
// the same value, as the Windows conversion does), so text → UTF-16 never fails;
// UTF-16 → text writes '?' for every character the page lacks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

using TCodePageTable = std::array<char16_t, 256>;  // entry b: the UTF-16 unit of byte b

// Windows-1252, the default page.
extern const TCodePageTable CodePage1252;
// Windows-1251 (Cyrillic), for files whose format fixes that page. Byte 0x98,
// which the page leaves undefined, maps to the C1 control of the same value.
extern const TCodePageTable CodePage1251;

// The identifier of the page in use (1252 by default).
uint32_t GetACP();
// Installs `table` as the page in use under the identifier `codePage`. Safe to call
// while other threads convert; a conversion sees either the old or the new page.
// Tables derived from the page at start-up (the engine's 8-bit case tables) keep
// the page they were built from.
void SetACP(uint32_t codePage, const TCodePageTable& table);

// Byte → UTF-16 through the page in use; always succeeds.
char16_t AnsiCharToWide(char c);
// UTF-16 unit → byte; false (and `out` untouched) when the page has no byte for it.
bool WideCharToAnsi(char16_t w, char& out);

// Whole texts. The results have one unit per byte and one byte per character
// (a valid surrogate pair is one character and becomes a single '?').
std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);

// The code point of the well-formed UTF-8 sequence at s[i] (i < s.size()) and
// its length; 0 for a malformed one (overlong forms, surrogates and values
// beyond U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp);
// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, no surrogate).
void EncodeUtf8(uint32_t cp, std::string& out);
// UTF-8 text as UTF-16; every byte of a malformed sequence becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view s);

// UTF-8 text written in the single-byte page `table`, whatever page is in use:
// one byte per character, '?' for a character the page lacks and for every byte
// of a malformed sequence.
std::string Utf8ToCodePage(std::string_view utf8, const TCodePageTable& table);

}  // namespace vcl
