/*
 * Converts text between single-byte code pages, UTF-16 and UTF-8. One page is current for the
 * whole process: SetACP publishes it through an atomic slot, and the Ansi functions read it from
 * there, while Utf8ToCodePage uses only the table it is given. Each whole-string conversion loads
 * the page once, so a change made by another thread cannot mix two pages within one string.
 * Characters a page lacks become '?', and malformed UTF-8 becomes '?' or U+FFFD, depending on the
 * target.
 */
#include "platform/win/CodePage.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vcl {

namespace {
// 0x80..0x9F, where Windows-1252 differs from Latin-1; 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D keep their value.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// Constant-initialized, so that start-up code of any library may convert.
extern constexpr TCodePageTable CodePage1252 = [] {
  TCodePageTable t{};
  // Byte 0x80 takes entry 0, U+20AC; byte 0xE9 lies outside the window and stays U+00E9.
  for (int b = 0; b < 256; ++b) t[b] = b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : static_cast<char16_t>(b);
  return t;
}();

namespace {
// 0x80..0xBF of Windows-1251; 0xC0..0xFF are U+0410..U+044F in order.
constexpr char16_t k1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
}  // namespace

extern constexpr TCodePageTable CodePage1251 = [] {
  TCodePageTable t{};
  // Byte 0xA8 takes entry 0x28, U+0401; byte 0xFF is computed as 0x0410 + 0x3F = U+044F.
  for (int b = 0; b < 256; ++b)
    t[b] = b < 0x80 ? static_cast<char16_t>(b) : (b < 0xC0 ? k1251High[b - 0x80] : static_cast<char16_t>(0x0410 + b - 0xC0));
  return t;
}();

namespace {

// An installed page. Never freed: a thread may still be converting through a page
// that another thread has just replaced, and pages are installed rarely.
struct TCodePage {
  uint32_t Id;
  TCodePageTable ToWide;
  // (unit, byte) sorted by unit, then byte: the lowest byte wins when two bytes
  // share a unit.
  std::array<std::pair<char16_t, uint8_t>, 256> ToAnsi;

  TCodePage(uint32_t id, const TCodePageTable& table) : Id(id), ToWide(table) {
    for (int b = 0; b < 256; ++b) ToAnsi[b] = {table[b], static_cast<uint8_t>(b)};
    std::sort(ToAnsi.begin(), ToAnsi.end());
  }
};

// Every call adds a page, even for an id installed before. The vector holds pointers, so its
// growth does not move a page that a caller already uses. The lock covers concurrent installs.
const TCodePage* MakePage(uint32_t id, const TCodePageTable& table) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<TCodePage>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  pages.push_back(std::make_unique<TCodePage>(id, table));
  return pages.back().get();
}

std::atomic<const TCodePage*>& CurrentSlot() {
  // The first use installs 1252, which stays current until SetACP is called.
  static std::atomic<const TCodePage*> slot{MakePage(1252, CodePage1252)};
  return slot;
}

// The acquire pairs with the release in SetACP: a thread that sees the new pointer also sees its
// filled tables.
const TCodePage& Current() { return *CurrentSlot().load(std::memory_order_acquire); }

bool ToAnsi(const TCodePage& page, char16_t w, char& out) {
  // Shortcut for ASCII, taken only where the page maps the byte to itself; a custom table that
  // moves it falls through to the search.
  if (w < 0x80 && page.ToWide[w] == w) {
    out = static_cast<char>(w);
    return true;
  }
  // Byte 0 sorts before any other, so the search lands on the first entry of unit w when there is
  // one. In page 1252, U+20AC finds the pair (0x20AC, 0x80) and yields byte 0x80.
  auto it = std::lower_bound(page.ToAnsi.begin(), page.ToAnsi.end(), std::pair<char16_t, uint8_t>{w, 0});
  // Landing on a larger unit means the page has no byte for w; `out` is left untouched.
  if (it == page.ToAnsi.end() || it->first != w) return false;
  out = static_cast<char>(it->second);
  return true;
}

bool IsHighSurrogate(char16_t w) { return w >= 0xD800 && w <= 0xDBFF; }
bool IsLowSurrogate(char16_t w) { return w >= 0xDC00 && w <= 0xDFFF; }

}  // namespace

uint32_t GetACP() { return Current().Id; }

void SetACP(uint32_t codePage, const TCodePageTable& table) {
  CurrentSlot().store(MakePage(codePage, table), std::memory_order_release);
}

// The cast matters where char is signed: byte 0x80 would otherwise become a negative index.
char16_t AnsiCharToWide(char c) { return Current().ToWide[static_cast<uint8_t>(c)]; }

bool WideCharToAnsi(char16_t w, char& out) { return ToAnsi(Current(), w, out); }

std::u16string AnsiToWide(std::string_view s) {
  const TCodePage& page = Current();
  std::u16string r(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) r[i] = page.ToWide[static_cast<uint8_t>(s[i])];
  return r;
}

std::string WideToAnsi(std::u16string_view s) {
  const TCodePage& page = Current();
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c;
    if (ToAnsi(page, s[i], c)) {
      r.push_back(c);
      continue;
    }
    // A page may map a byte to a surrogate unit only in a custom table; a pair the
    // page cannot express stands for one character.
    if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) ++i;
    // A whole surrogate pair gives one '?', and so does a lone surrogate.
    r.push_back('?');
  }
  return r;
}

// Returns the length of the sequence at `i` (1 to 4), or 0 when it is malformed. `i` must be below
// s.size(). `cp` may hold a partial value after a 0, so use it only on success.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    cp = b0 & 0x1Fu, len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    cp = b0 & 0x0Fu, len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    cp = b0 & 0x07u, len = 4;
  } else {
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
    // upwards would exceed U+10FFFF.
    return 0;
  }
  // Stops a sequence cut off by the end of the text before its missing bytes are read.
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Appends to `out` without checking `cp`: the caller must pass a value up to U+10FFFF that is no
// surrogate. U+00E9 becomes C3 A9.
void EncodeUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string r;
  // Enough for any input: no sequence yields more units than it has bytes, four bytes giving two.
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {
      r.push_back(u'\uFFFD');
      // Skips one byte only, so decoding resumes at the next possible start; a cut-off E2 82
      // yields two U+FFFD.
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x10000) {
      r.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return r;
}

std::string Utf8ToCodePage(std::string_view utf8, const TCodePageTable& table) {
  std::string r;
  r.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(utf8, i, cp);
    if (len == 0) {
      r.push_back('?');
      ++i;
      continue;
    }
    i += len;
    char out = '?';
    if (cp < 0x80 && table[cp] == cp) {
      out = static_cast<char>(cp);
    } else if (cp < 0x10000) {
      // A plain scan, as a bare table has no sorted index; going upwards lets the lowest byte win,
      // as in the index. Values from 0x10000 up cannot match a 16-bit entry and keep the '?'.
      for (int b = 0; b < 256; ++b)
        if (table[b] == cp) {
          out = static_cast<char>(b);
          break;
        }
    }
    r.push_back(out);
  }
  return r;
}

}  // namespace vcl
