#include "platform/win/Locale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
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

// The simple case folding of one unit: it joins exactly the forms that differ
// by case (both cases of a letter, title-case digraphs, final sigma, long s),
// and leaves alone letters whose upper or lower form is another letter's
// (dotless i upper-cases to I, dotted capital I lower-cases to i). Folded
// forms are the lower-case ones, so a form without a case mapping of its own
// (a ligature, a script letter) keeps its place next to them.
char16_t FoldUnit(char16_t w) {
  UChar32 u = u_foldCase(w, U_FOLD_CASE_DEFAULT);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : w;
}

// Case-folded copy of n units, for ignoring case.
void FoldInto(std::u16string& buffer, const char16_t* s, int32_t n) {
  buffer.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] = FoldUnit(s[i]);
}

// An iterator over a NUL-terminated text that hands out the case-folded form
// of each unit. ICU reads such a text lazily through it, as ucol_strcoll does with
// a length of -1: a comparison decided by the first characters never walks the
// rest (LIKE compares each remaining pattern with "%" this way). The length is
// only measured when ICU asks for it. context is the text, index the position,
// length and limit -1 until measured.
const char16_t* TextOf(const UCharIterator* it) {
  return static_cast<const char16_t*>(it->context);
}

int32_t MeasuredLength(UCharIterator* it) {
  if (it->length < 0) {
    int32_t n = it->index;
    while (TextOf(it)[n] != 0) ++n;
    it->length = it->limit = n;
  }
  return it->length;
}

int32_t U_CALLCONV FoldedGetIndex(UCharIterator* it, UCharIteratorOrigin origin) {
  switch (origin) {
    case UITER_ZERO:
    case UITER_START:
      return 0;
    case UITER_CURRENT:
      return it->index;
    case UITER_LIMIT:
    case UITER_LENGTH:
      return MeasuredLength(it);
  }
  return -1;
}

int32_t U_CALLCONV FoldedMove(UCharIterator* it, int32_t delta, UCharIteratorOrigin origin) {
  int64_t pos;
  switch (origin) {
    case UITER_ZERO:
    case UITER_START:
      pos = delta;
      break;
    case UITER_CURRENT:
      pos = int64_t{it->index} + delta;
      break;
    case UITER_LIMIT:
    case UITER_LENGTH:
      pos = int64_t{MeasuredLength(it)} + delta;
      break;
    default:
      return -1;
  }
  if (pos < 0) pos = 0;
  if (it->length >= 0) {
    if (pos > it->length) pos = it->length;
  } else {
    // Forward without a length: stop at the NUL.
    int32_t i = it->index < pos ? it->index : 0;
    while (i < pos && TextOf(it)[i] != 0) ++i;
    pos = i;
  }
  it->index = static_cast<int32_t>(pos);
  return it->index;
}

UBool U_CALLCONV FoldedHasNext(UCharIterator* it) {
  return it->length >= 0 ? it->index < it->length : TextOf(it)[it->index] != 0;
}

UBool U_CALLCONV FoldedHasPrevious(UCharIterator* it) {
  return it->index > 0;
}

UChar32 U_CALLCONV FoldedCurrent(UCharIterator* it) {
  return FoldedHasNext(it) ? FoldUnit(TextOf(it)[it->index]) : U_SENTINEL;
}

UChar32 U_CALLCONV FoldedNext(UCharIterator* it) {
  return FoldedHasNext(it) ? FoldUnit(TextOf(it)[it->index++]) : U_SENTINEL;
}

UChar32 U_CALLCONV FoldedPrevious(UCharIterator* it) {
  return it->index > 0 ? FoldUnit(TextOf(it)[--it->index]) : U_SENTINEL;
}

uint32_t U_CALLCONV FoldedGetState(const UCharIterator* it) {
  return static_cast<uint32_t>(it->index);
}

void U_CALLCONV FoldedSetState(UCharIterator* it, uint32_t state, UErrorCode* status) {
  if (U_FAILURE(*status)) return;
  const auto index = static_cast<int32_t>(state);
  if (index < 0 || (it->length >= 0 && index > it->length)) {
    *status = U_INDEX_OUTOFBOUNDS_ERROR;
    return;
  }
  it->index = index;
}

void SetFoldedIterator(UCharIterator& it, const char16_t* s) {
  it = UCharIterator{};
  it.context = s;
  it.length = -1;
  it.start = 0;
  it.index = 0;
  it.limit = -1;
  it.getIndex = &FoldedGetIndex;
  it.move = &FoldedMove;
  it.hasNext = &FoldedHasNext;
  it.hasPrevious = &FoldedHasPrevious;
  it.current = &FoldedCurrent;
  it.next = &FoldedNext;
  it.previous = &FoldedPrevious;
  it.getState = &FoldedGetState;
  it.setState = &FoldedSetState;
}

// Ignoring case ignores exactly the differences that case folding removes:
// both texts are folded and compared at full (tertiary) strength, so that
// differences a weaker strength would also drop (superscripts, ordinal
// indicators, compatibility forms, width, kana type) still count, and the order
// of texts that differ otherwise stays that of the case-sensitive comparison.
int32_t Collate(uint32_t flags, const char16_t* s1, int32_t n1, const char16_t* s2, int32_t n2) {
  UCollator* c = ThreadCollator();
  if (c == nullptr) return 0;
  UCollationResult r;
  if ((flags & NORM_IGNORECASE) == 0) {
    r = ucol_strcoll(c, s1, n1, s2, n2);
  } else if (n1 < 0 && n2 < 0) {
    UCharIterator i1, i2;
    SetFoldedIterator(i1, s1);
    SetFoldedIterator(i2, s2);
    UErrorCode status = U_ZERO_ERROR;
    r = ucol_strcollIter(c, &i1, &i2, &status);
    if (U_FAILURE(status)) return 0;
  } else {
    // Reused per thread: the comparison of short keys must not allocate each time.
    thread_local std::u16string u1, u2;
    if (n1 < 0) n1 = CountedLength(s1, -1);
    if (n2 < 0) n2 = CountedLength(s2, -1);
    FoldInto(u1, s1, n1);
    FoldInto(u2, s2, n2);
    r = ucol_strcoll(c, u1.data(), n1, u2.data(), n2);
  }
  switch (r) {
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

uint32_t CharUpperBuffA(char* lpsz, uint32_t cchLength) {
  return MapAnsi<UpperUnit>(lpsz, cchLength);
}

std::string AnsiUpperCase(std::string s) {
  if (!s.empty()) CharUpperBuffA(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}
uint32_t CharLowerBuffA(char* lpsz, uint32_t cchLength) {
  return MapAnsi<LowerUnit>(lpsz, cchLength);
}
uint32_t CharUpperBuffW(char16_t* lpsz, uint32_t cchLength) {
  return MapWide<UpperUnit>(lpsz, cchLength);
}
uint32_t CharLowerBuffW(char16_t* lpsz, uint32_t cchLength) {
  return MapWide<LowerUnit>(lpsz, cchLength);
}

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
