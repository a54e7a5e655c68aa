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
  for (int b = 0; b < 256; ++b) t[b] = b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : static_cast<char16_t>(b);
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

const TCodePage* MakePage(uint32_t id, const TCodePageTable& table) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<TCodePage>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  pages.push_back(std::make_unique<TCodePage>(id, table));
  return pages.back().get();
}

std::atomic<const TCodePage*>& CurrentSlot() {
  static std::atomic<const TCodePage*> slot{MakePage(1252, CodePage1252)};
  return slot;
}

const TCodePage& Current() { return *CurrentSlot().load(std::memory_order_acquire); }

bool ToAnsi(const TCodePage& page, char16_t w, char& out) {
  if (w < 0x80 && page.ToWide[w] == w) {
    out = static_cast<char>(w);
    return true;
  }
  auto it = std::lower_bound(page.ToAnsi.begin(), page.ToAnsi.end(), std::pair<char16_t, uint8_t>{w, 0});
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
    r.push_back('?');
  }
  return r;
}

}  // namespace vcl
