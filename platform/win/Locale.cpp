#include "platform/win/Locale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uiter.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// The case mapping of an ASCII letter, which Unicode gives as the plain
// A-Z/a-z shift (no other ASCII character has one).
char16_t AsciiUpper(char16_t w) { return w >= u'a' && w <= u'z' ? static_cast<char16_t>(w - 0x20) : w; }
char16_t AsciiLower(char16_t w) { return w >= u'A' && w <= u'Z' ? static_cast<char16_t>(w + 0x20) : w; }

template <char16_t (*Map)(char16_t), char16_t (*AsciiMap)(char16_t)>
uint32_t MapAnsi(char* s, uint32_t n) {
  if (s == nullptr) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    // An ASCII byte that the page keeps as itself, mapped to one it also keeps,
    // needs no look-up in the case tables nor in the page's reverse table.
    if (b < 0x80 && AnsiCharToWide(static_cast<char>(b)) == b) {
      const char16_t m = AsciiMap(b);
      if (m == b) continue;
      if (AnsiCharToWide(static_cast<char>(m)) == m) {
        s[i] = static_cast<char>(m);
        continue;
      }
    }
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

// Collation weights of the characters for which the collator's order reduces to
// a per-character comparison: first the primary weights in order, then (when all
// primaries are equal) the tertiary weights in order. A character qualifies when
// the collator maps it to exactly one collation element with a non-zero primary
// and the common secondary weight. Texts of such characters then compare exactly
// as ICU compares them: the secondary level is equal whenever the primaries are,
// and no character changes the elements of the characters before it. The
// exception is a contraction or prefix rule: it starts at a character marked
// Starts and can only apply when the next character is one that some rule
// continues with (Follows) or one without weights, and only such a pair leaves
// the comparison to ICU. The weights are ranks measured on the collator at hand,
// never fixed values. Primary 0 marks any other character, for which the
// comparison is left to ICU.
// Plain: has weights and starts no rule, so that the character, shared by both
// texts at one place, leaves every level of the comparison equal.
struct alignas(8) TWeight {
  uint16_t Primary = 0;
  uint8_t Tertiary = 0;
  bool Starts = false;
  bool Follows = false;
  bool Plain = false;
};

// Weights indexed by an 8-bit character (through the code page) or by a UTF-16
// unit below 0x100, each as it is (Exact) and case-folded (Folded), the form in
// which NORM_IGNORECASE compares it. Measured once for each collation setting
// (Generation) and never changed after, so that every thread reads them.
struct TFastCollation {
  uint64_t Generation = 0;
  bool Enabled = false;
  std::array<TWeight, 256> AnsiExact{}, AnsiFolded{}, WideExact{}, WideFolded{};
};

// The setting, and a generation number that every change increases so that each
// thread knows when to reopen its collators.
struct TCollationSetting {
  std::mutex Mutex;
  std::string Locale = "en_US";
  uint64_t Generation = 1;
  std::vector<std::unique_ptr<TFastCollation>> FastTables;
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

std::atomic<bool> gFastCollation{true};

// The single collation element of u, or UCOL_NULLORDER when it has none or more.
int32_t SingleElement(const UCollator* c, char16_t u) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* e = ucol_openElements(c, &u, 1, &status);
  if (U_FAILURE(status)) return UCOL_NULLORDER;
  int32_t first = ucol_next(e, &status);
  int32_t second = U_SUCCESS(status) ? ucol_next(e, &status) : 0;
  ucol_closeElements(e);
  return U_SUCCESS(status) && first != UCOL_NULLORDER && second == UCOL_NULLORDER ? first : UCOL_NULLORDER;
}

void BuildFastCollation(const UCollator* c, TFastCollation& f) {
  std::vector<char16_t> candidates;
  for (int b = 0; b < 256; ++b) {
    const char16_t a = AnsiCharToWide(static_cast<char>(b));
    for (char16_t u : {static_cast<char16_t>(b), a, FoldUnit(static_cast<char16_t>(b)), FoldUnit(a)})
      candidates.push_back(u);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(c, contractions, nullptr, true, &status);
  const int32_t common = SingleElement(c, u'a');
  if (U_FAILURE(status) || common == UCOL_NULLORDER) {
    uset_close(contractions);
    return;
  }
  // The units that start a contraction or prefix rule, and those that come
  // second in one. A rule changes the elements of no character before the one
  // it starts with; one with three or more units applies only where its first
  // two follow each other (or with marks between, which have no weights).
  std::vector<bool> starts(65536, false), follows(65536, false);
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 lo, hi;
    UChar text[64];
    UErrorCode itemStatus = U_ZERO_ERROR;
    const int32_t len = uset_getItem(contractions, i, &lo, &hi, text, 64, &itemStatus);
    if (U_FAILURE(itemStatus)) {
      uset_close(contractions);
      return;
    }
    if (len == 0) {
      for (UChar32 u = lo; u <= hi && u <= 0xFFFF; ++u) starts[static_cast<size_t>(u)] = true;
    } else {
      starts[text[0]] = true;
      if (len > 1) follows[text[1]] = true;
    }
  }
  std::vector<char16_t> kept;
  for (char16_t u : candidates) {
    const int32_t ce = SingleElement(c, u);
    if (u != 0 && ce != UCOL_NULLORDER && ucol_primaryOrder(ce) != 0 &&
        ucol_secondaryOrder(ce) == ucol_secondaryOrder(common))
      kept.push_back(u);
  }
  uset_close(contractions);

  // In the collator's order, a new primary starts a new rank and the tertiary
  // ranks count within it. The primaries must rise along that order, or the
  // collator does not work as assumed and every comparison is left to ICU.
  std::stable_sort(kept.begin(), kept.end(),
                   [c](char16_t x, char16_t y) { return ucol_strcoll(c, &x, 1, &y, 1) == UCOL_LESS; });
  std::vector<TWeight> weights(65536);
  uint16_t primary = 0, tertiary = 0;
  int32_t lastPrimary = -1;
  for (size_t i = 0; i < kept.size(); ++i) {
    const int32_t p = ucol_primaryOrder(SingleElement(c, kept[i]));
    if (p != lastPrimary) {
      if (p < lastPrimary) return;
      ++primary;
      tertiary = 0;
      lastPrimary = p;
    } else if (ucol_strcoll(c, &kept[i - 1], 1, &kept[i], 1) != UCOL_EQUAL) {
      ++tertiary;
    }
    if (tertiary > UINT8_MAX) return;
    weights[kept[i]] =
        TWeight{primary, static_cast<uint8_t>(tertiary), starts[kept[i]], follows[kept[i]], !starts[kept[i]]};
  }
  for (int b = 0; b < 256; ++b) {
    const char16_t a = AnsiCharToWide(static_cast<char>(b)), w = static_cast<char16_t>(b);
    f.AnsiExact[static_cast<size_t>(b)] = weights[a];
    f.AnsiFolded[static_cast<size_t>(b)] = weights[FoldUnit(a)];
    f.WideExact[static_cast<size_t>(b)] = weights[w];
    f.WideFolded[static_cast<size_t>(b)] = weights[FoldUnit(w)];
  }
  f.Enabled = true;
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

// The weights of the setting in force, published once measured; a reader never
// needs a lock or its own copy.
std::atomic<const TFastCollation*> gFastTables{nullptr};

// Measures (or finds) the weights of the setting in force, under the lock.
[[gnu::noinline]] const TFastCollation& MeasureFastCollation() {
  TCollationSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Mutex);
  const TFastCollation* f = gFastTables.load(std::memory_order_acquire);
  if (f != nullptr && f->Generation == s.Generation) return *f;
  auto table = std::make_unique<TFastCollation>();
  if (UCollator* c = OpenCollator(s.Locale, UCOL_TERTIARY)) {
    BuildFastCollation(c, *table);
    ucol_close(c);
  }
  table->Generation = s.Generation;
  f = table.get();
  // Kept to the end: a thread may still read an earlier table.
  s.FastTables.push_back(std::move(table));
  gFastTables.store(f, std::memory_order_release);
  return *f;
}

inline const TFastCollation& CurrentFastCollation() {
  const TFastCollation* f = gFastTables.load(std::memory_order_acquire);
  if (f != nullptr && f->Generation == gGeneration.load(std::memory_order_acquire)) [[likely]]
    return *f;
  return MeasureFastCollation();
}

// The weights for this comparison, or nullptr when ICU has to compare.
inline const TWeight* FastWeights(bool ansi, uint32_t flags) {
  if (!gFastCollation.load(std::memory_order_relaxed)) return nullptr;
  const TFastCollation& f = CurrentFastCollation();
  if (!f.Enabled) return nullptr;
  const bool folded = (flags & NORM_IGNORECASE) != 0;
  return (ansi ? (folded ? f.AnsiFolded : f.AnsiExact) : (folded ? f.WideFolded : f.WideExact)).data();
}

constexpr int32_t kUndecided = -1;

template <class C>
size_t WeightIndex(C ch) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<uint8_t>(ch);
  } else {
    return ch < 0x100 ? ch : 0;
  }
}

template <class C>
bool AtEnd(const C* s, int32_t count, int32_t i) {
  return (count >= 0 && i >= count) || s[i] == 0;
}

// The length of the common prefix of plain characters. Such a prefix leaves
// every level equal, so that the comparison may start after it (the usual case
// in a sorted index is a long one). The NUL and a wide unit at or above 0x100
// are not plain and end it. Counted 8-bit texts known to lie in buffers of their
// and within buffers of that many bytes (WholeBuffers) are compared 8 bytes at a
// time.
template <bool WholeBuffers, class C>
int32_t SharedPlainPrefix(const TWeight* w, const C* s1, int32_t n1, const C* s2, int32_t n2) {
  const int32_t shared = n1 < 0 ? (n2 < 0 ? INT32_MAX : n2) : (n2 < 0 || n1 < n2 ? n1 : n2);
  int32_t i = 0;
  if constexpr (WholeBuffers && sizeof(C) == 1 && std::endian::native == std::endian::little) {
    {
      for (; shared - i >= 8; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, s1 + i, 8);
        std::memcpy(&b, s2 + i, 8);
        const uint64_t x = a ^ b;
        const int32_t same = x == 0 ? 8 : std::countr_zero(x) / 8;
        for (int32_t k = 0; k < same; ++k)
          if (!w[WeightIndex(s1[i + k])].Plain) return i + k;
        if (same < 8) return i + same;
      }
    }
  }
  while (i < shared && s1[i] == s2[i] && w[WeightIndex(s1[i])].Plain) ++i;
  return i;
}

// The comparison by weights (CSTR_*), or kUndecided as soon as a character
// without weights could take part in the result. A text ends at its count or
// at a NUL, whichever comes first; a count below 0 means only the NUL. Entry 0
// of the weights is the NUL's, which has none, so a wide unit at or above 0x100
// reads as undecided.
template <class C, bool WholeBuffers = false>
int32_t CompareByWeights(const TWeight* w, const C* s1, int32_t n1, const C* s2, int32_t n2) {
  // Whether the character at i, which has weights, may start a rule with the next.
  auto mayContract = [w](const C* s, int32_t n, int32_t i) {
    if (AtEnd(s, n, i + 1)) return false;
    const TWeight& next = w[WeightIndex(s[i + 1])];
    return next.Primary == 0 || next.Follows;
  };
  int32_t i = SharedPlainPrefix<WholeBuffers>(w, s1, n1, s2, n2);
  int32_t tertiary = CSTR_EQUAL;
  for (;; ++i) {
    const bool end1 = AtEnd(s1, n1, i), end2 = AtEnd(s2, n2, i);
    if (end1 || end2) {
      if (end1 && end2) return tertiary;
      // The longer text is greater if its next character has a primary weight.
      const C* longer = end1 ? s2 : s1;
      const TWeight& next = w[WeightIndex(longer[i])];
      if (next.Primary == 0 || (next.Starts && mayContract(longer, end1 ? n2 : n1, i))) return kUndecided;
      return end1 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    const TWeight a = w[WeightIndex(s1[i])], b = w[WeightIndex(s2[i])];
    if (a.Primary == 0 || b.Primary == 0) return kUndecided;
    if ((a.Starts && mayContract(s1, n1, i)) || (b.Starts && mayContract(s2, n2, i))) return kUndecided;
    if (a.Primary != b.Primary) return a.Primary < b.Primary ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    if (tertiary == CSTR_EQUAL && a.Tertiary != b.Tertiary)
      tertiary = a.Tertiary < b.Tertiary ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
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

// The comparison by ICU of two 8-bit texts (the counts as CompareStringA's).
int32_t CollateAnsi(uint32_t dwCmpFlags, const char* lpString1, int32_t cchCount1, const char* lpString2,
                    int32_t cchCount2) {
  // Reused per thread: the comparison of short keys must not allocate each time.
  thread_local std::u16string w1, w2;
  WidenInto(w1, lpString1, lpString1 != nullptr ? CountedLength(lpString1, cchCount1) : 0);
  WidenInto(w2, lpString2, lpString2 != nullptr ? CountedLength(lpString2, cchCount2) : 0);
  return Collate(dwCmpFlags, w1.data(), static_cast<int32_t>(w1.size()), w2.data(),
                 static_cast<int32_t>(w2.size()));
}

}  // namespace

uint32_t CharUpperBuffA(char* lpsz, uint32_t cchLength) {
  return MapAnsi<UpperUnit, AsciiUpper>(lpsz, cchLength);
}

std::string AnsiUpperCase(std::string s) {
  if (!s.empty()) CharUpperBuffA(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}
bool AnsiSameUpperCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The mapping goes byte by byte, so the texts can be compared so too.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    char x = a[i], y = b[i];
    MapAnsi<UpperUnit, AsciiUpper>(&x, 1);
    MapAnsi<UpperUnit, AsciiUpper>(&y, 1);
    if (x != y) return false;
  }
  return true;
}

uint32_t CharLowerBuffA(char* lpsz, uint32_t cchLength) {
  return MapAnsi<LowerUnit, AsciiLower>(lpsz, cchLength);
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
  if (const TWeight* w = FastWeights(false, dwCmpFlags)) {
    const int32_t r = CompareByWeights(w, s1, cchCount1, s2, cchCount2);
    if (r != kUndecided) return r;
  }
  // ICU reads a NUL-terminated text lazily; measuring it first would make every
  // comparison cost the whole length even when the first character decides.
  return Collate(dwCmpFlags, s1, cchCount1 < 0 ? -1 : CountedLength(s1, cchCount1), s2,
                 cchCount2 < 0 ? -1 : CountedLength(s2, cchCount2));
}

int32_t CompareStringA(uint32_t /*Locale*/, uint32_t dwCmpFlags, const char* lpString1, int32_t cchCount1,
                       const char* lpString2, int32_t cchCount2) {
  if ((dwCmpFlags & ~kSupportedFlags) != 0) return 0;
  if ((lpString1 == nullptr && cchCount1 != 0) || (lpString2 == nullptr && cchCount2 != 0)) return 0;
  if (const TWeight* w = FastWeights(true, dwCmpFlags)) {
    static constexpr char kEmpty[1] = {0};
    const int32_t r = CompareByWeights(w, lpString1 != nullptr ? lpString1 : kEmpty, cchCount1,
                                       lpString2 != nullptr ? lpString2 : kEmpty, cchCount2);
    if (r != kUndecided) return r;
  }
  return CollateAnsi(dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
}

int32_t CompareFixedStringA(uint32_t dwCmpFlags, const char* lpString1, const char* lpString2, int32_t Size) {
  if ((dwCmpFlags & ~kSupportedFlags) != 0 || Size < 0) return 0;
  if (const TWeight* w = FastWeights(true, dwCmpFlags)) {
    const int32_t r = CompareByWeights<char, true>(w, lpString1, Size, lpString2, Size);
    if (r != kUndecided) return r;
  }
  return CollateAnsi(dwCmpFlags, lpString1, Size, lpString2, Size);
}

int32_t AnsiStrLComp(const char* S1, const char* S2, uint32_t MaxLen) {
  int32_t n = MaxLen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(MaxLen);
  return CompareStringA(LOCALE_USER_DEFAULT, 0, S1, n, S2, n) - CSTR_EQUAL;
}

bool SetFastCollation(bool enabled) {
  return gFastCollation.exchange(enabled);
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
