#include "platform/win/Locale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/win/CodePage.h"

namespace vcl {

namespace {

// ---- Case mapping

char16_t UpperUnit(char16_t w) {
  UChar32 u = u_toupper(w);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : w;
}

char16_t LowerUnit(char16_t w) {
  UChar32 u = u_tolower(w);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : w;
}

template <char16_t (*Map)(char16_t)>
uint32_t MapAnsi(char* s, uint32_t n) {
  if (s == nullptr) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    char16_t w = AnsiCharToWide(s[i]);
    char16_t m = Map(w);
    char c;
    if (m != w && WideCharToAnsi(m, c)) s[i] = c;
  }
  return n;
}

template <char16_t (*Map)(char16_t)>
uint32_t MapWide(char16_t* s, uint32_t n) {
  if (s == nullptr) return 0;
  for (uint32_t i = 0; i < n; ++i) s[i] = Map(s[i]);
  return n;
}

// ---- Collation

// The setting, and a generation number that every change increases so that each
// thread knows when to reopen its collators.
struct TCollationSetting {
  std::mutex Mutex;
  std::string Locale = "en_US";
  uint64_t Generation = 1;
};

TCollationSetting& Setting() {
  static TCollationSetting s;
  return s;
}

std::atomic<uint64_t> gGeneration{1};

UCollator* OpenCollator(const std::string& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    return nullptr;
  }
  return c;
}

// ICU collators must not be shared between threads that compare at the same time,
// so each thread owns one.
struct TThreadCollator {
  UCollator* Collator = nullptr;
  uint64_t Generation = 0;

  TThreadCollator() = default;
  TThreadCollator(const TThreadCollator&) = delete;
  TThreadCollator& operator=(const TThreadCollator&) = delete;
  ~TThreadCollator() { Close(); }

  void Close() {
    if (Collator != nullptr) ucol_close(Collator);
    Collator = nullptr;
  }
};

// The calling thread's collator for the setting in force; nullptr when ICU fails.
UCollator* ThreadCollator() {
  thread_local TThreadCollator t;
  if (t.Generation != gGeneration.load(std::memory_order_acquire)) {
    TCollationSetting& s = Setting();
    std::lock_guard<std::mutex> lock(s.Mutex);
    t.Close();
    t.Collator = OpenCollator(s.Locale, UCOL_TERTIARY);
    t.Generation = t.Collator != nullptr ? s.Generation : 0;
  }
  return t.Collator;
}

template <class C>
int32_t CountedLength(const C* s, int32_t count) {
  int32_t n = 0;
  if (count < 0) {
    while (s[n] != 0) ++n;
  } else {
    while (n < count && s[n] != 0) ++n;
  }
  return n;
}

constexpr uint32_t kSupportedFlags = NORM_IGNORECASE | SORT_STRINGSORT;

// Upper-cased copy of n units (n < 0: up to the NUL), for ignoring case.
void UpperInto(std::u16string& buffer, const char16_t* s, int32_t n) {
  if (n < 0) n = CountedLength(s, -1);
  buffer.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] = UpperUnit(s[i]);
}

// Ignoring case ignores exactly the differences that the case mapping removes:
// both texts are upper-cased and compared at full (tertiary) strength, so that
// differences a weaker strength would also drop (superscripts, ordinal
// indicators, compatibility forms, width, kana type) still count, and the order
// of texts that differ otherwise stays that of the case-sensitive comparison.
int32_t Collate(uint32_t flags, const char16_t* s1, int32_t n1, const char16_t* s2, int32_t n2) {
  UCollator* c = ThreadCollator();
  if (c == nullptr) return 0;
  if ((flags & NORM_IGNORECASE) != 0) {
    // Reused per thread: the comparison of short keys must not allocate each time.
    thread_local std::u16string u1, u2;
    UpperInto(u1, s1, n1);
    UpperInto(u2, s2, n2);
    s1 = u1.data();
    s2 = u2.data();
    n1 = static_cast<int32_t>(u1.size());
    n2 = static_cast<int32_t>(u2.size());
  }
  switch (ucol_strcoll(c, s1, n1, s2, n2)) {
    case UCOL_LESS:
      return CSTR_LESS_THAN;
    case UCOL_EQUAL:
      return CSTR_EQUAL;
    default:
      return CSTR_GREATER_THAN;
  }
}

void WidenInto(std::u16string& buffer, const char* s, int32_t n) {
  buffer.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] = AnsiCharToWide(s[i]);
}

}  // namespace

uint32_t CharUpperBuffA(char* lpsz, uint32_t cchLength) { return MapAnsi<UpperUnit>(lpsz, cchLength); }

std::string AnsiUpperCase(std::string s) {
  if (!s.empty()) CharUpperBuffA(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}
uint32_t CharLowerBuffA(char* lpsz, uint32_t cchLength) { return MapAnsi<LowerUnit>(lpsz, cchLength); }
uint32_t CharUpperBuffW(char16_t* lpsz, uint32_t cchLength) { return MapWide<UpperUnit>(lpsz, cchLength); }
uint32_t CharLowerBuffW(char16_t* lpsz, uint32_t cchLength) { return MapWide<LowerUnit>(lpsz, cchLength); }

int32_t CompareStringW(uint32_t /*Locale*/, uint32_t dwCmpFlags, const char16_t* lpString1, int32_t cchCount1,
                       const char16_t* lpString2, int32_t cchCount2) {
  if ((dwCmpFlags & ~kSupportedFlags) != 0) return 0;
  if ((lpString1 == nullptr && cchCount1 != 0) || (lpString2 == nullptr && cchCount2 != 0)) return 0;
  static constexpr char16_t kEmpty[1] = {0};
  const char16_t* s1 = lpString1 != nullptr ? lpString1 : kEmpty;
  const char16_t* s2 = lpString2 != nullptr ? lpString2 : kEmpty;
  // ICU reads a NUL-terminated text lazily; measuring it first would make every
  // comparison cost the whole length even when the first character decides.
  return Collate(dwCmpFlags, s1, cchCount1 < 0 ? -1 : CountedLength(s1, cchCount1), s2,
                 cchCount2 < 0 ? -1 : CountedLength(s2, cchCount2));
}

int32_t CompareStringA(uint32_t /*Locale*/, uint32_t dwCmpFlags, const char* lpString1, int32_t cchCount1,
                       const char* lpString2, int32_t cchCount2) {
  if ((dwCmpFlags & ~kSupportedFlags) != 0) return 0;
  if ((lpString1 == nullptr && cchCount1 != 0) || (lpString2 == nullptr && cchCount2 != 0)) return 0;
  // Reused per thread: the comparison of short keys must not allocate each time.
  thread_local std::u16string w1, w2;
  WidenInto(w1, lpString1, lpString1 != nullptr ? CountedLength(lpString1, cchCount1) : 0);
  WidenInto(w2, lpString2, lpString2 != nullptr ? CountedLength(lpString2, cchCount2) : 0);
  return Collate(dwCmpFlags, w1.data(), static_cast<int32_t>(w1.size()), w2.data(),
                 static_cast<int32_t>(w2.size()));
}

int32_t AnsiStrLComp(const char* S1, const char* S2, uint32_t MaxLen) {
  int32_t n = MaxLen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(MaxLen);
  return CompareStringA(LOCALE_USER_DEFAULT, 0, S1, n, S2, n) - CSTR_EQUAL;
}

std::string GetCollationLocale() {
  TCollationSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Mutex);
  return s.Locale;
}

void SetCollationLocale(const std::string& name) {
  UCollator* probe = OpenCollator(name, UCOL_TERTIARY);
  if (probe == nullptr) throw EConvertError("No collation for locale \"" + name + "\"");
  ucol_close(probe);
  TCollationSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Mutex);
  s.Locale = name;
  ++s.Generation;
  gGeneration.store(s.Generation, std::memory_order_release);
}

}  // namespace vcl
