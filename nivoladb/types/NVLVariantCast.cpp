// Coercion of storage types and conversion of one value into another storage
// type.

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Ext80.h"
#include "platform/rtl/Math.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLTypesRoutines.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/CodePage.h"

namespace nvl {

// Load and Result::Value copy numbers between buffers and variables byte for byte, with no
// swapping. On a big-endian machine each stored number would be read and written in the wrong byte
// order, so the build stops here instead.
static_assert(std::endian::native == std::endian::little, "value buffers hold numbers in the machine's order");

namespace {

// ---- the common-type table ----------------------------------------------------

constexpr TNVLBaseFieldType Ch = bftChar, WCh = bftWideChar, VC = bftVarchar, WVC = bftWideVarchar;
// The table built from these names is symmetric, so a change to row r, column c needs the same
// change at row c, column r. Signed and unsigned integers of one width meet in the next wider
// signed type: I8 with U8 gives I16, I16 with U16 gives I32 and I32 with U32 gives I64, so both
// ranges fit.
constexpr TNVLBaseFieldType I8 = bftSignedInt8, I16 = bftSignedInt16, I32 = bftSignedInt32, I64 = bftSignedInt64;
constexpr TNVLBaseFieldType U8 = bftUnsignedInt8, U16 = bftUnsignedInt16, U32 = bftUnsignedInt32;
// A real type wins over every integer type, even one with more significant bits. I64 with Sg gives
// Sg, whose 24-bit mantissa turns 16777217 into 16777216, so two different integers can become
// equal after coercion.
constexpr TNVLBaseFieldType Sg = bftSingle, Db = bftDouble, Ex = bftExtended;
// Dt (date) and DT (date-time) differ only in case, and a mix-up in the table still compiles. A
// date meeting a time gives DT, the one type of the three that holds both parts.
constexpr TNVLBaseFieldType Dt = bftDate, Tm = bftTime, DT = bftDateTime;
// Cu wins over all integer and real types but has no common type with dates, times or Booleans.
// The cell value __ is bftUnknown, which callers must test for before they convert anything.
constexpr TNVLBaseFieldType Lg = bftLogical, Cu = bftCurrency, __ = bftUnknown;

// Rows and columns run from bftChar (1) to bftCurrency (22) in the enumeration's
// order; every other type has no common type with anything.
constexpr TNVLBaseFieldType kCommonType[22][22] = {
    /* Ch  */ {Ch , WCh, VC , WVC, Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , __ , Ch , WCh, Ch , Ch },
    /* WCh */ {WCh, WCh, WCh, WVC, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, __ , WCh, WCh, WCh, WCh},
    /* VC  */ {VC , WCh, VC , WVC, VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , __ , VC , WVC, VC , VC },
    /* WVC */ {WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, __ , WVC, WVC, WVC, WVC},
    /* I8  */ {Ch , WCh, VC , WVC, I8 , I16, I32, I64, I16, I32, I64, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , I8 , Cu },
    /* I16 */ {Ch , WCh, VC , WVC, I16, I16, I32, I64, I16, I32, I64, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , I16, Cu },
    /* I32 */ {Ch , WCh, VC , WVC, I32, I32, I32, I64, I32, I32, I64, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , I32, Cu },
    /* I64 */ {Ch , WCh, VC , WVC, I64, I64, I64, I64, I64, I64, I64, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , I64, Cu },
    /* U8  */ {Ch , WCh, VC , WVC, I16, I16, I32, I64, U8 , U16, U32, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , U8 , Cu },
    /* U16 */ {Ch , WCh, VC , WVC, I32, I32, I32, I64, U16, U16, U32, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , U16, Cu },
    /* U32 */ {Ch , WCh, VC , WVC, I64, I64, I64, I64, U32, U32, U32, Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , U32, Cu },
    /* Sg  */ {Ch , WCh, VC , WVC, Sg , Sg , Sg , Sg , Sg , Sg , Sg , Sg , Db , Ex , Dt , Tm , DT , __ , __ , __ , Sg , Cu },
    /* Db  */ {Ch , WCh, VC , WVC, Db , Db , Db , Db , Db , Db , Db , Db , Db , Ex , Dt , Tm , DT , __ , __ , __ , Db , Cu },
    /* Ex  */ {Ch , WCh, VC , WVC, Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Dt , Tm , DT , __ , __ , __ , Ex , Cu },
    /* Dt  */ {Ch , WCh, VC , WVC, Dt , Dt , Dt , Dt , Dt , Dt , Dt , Dt , Dt , Dt , Dt , DT , DT , __ , __ , __ , __ , __ },
    /* Tm  */ {Ch , WCh, VC , WVC, Tm , Tm , Tm , Tm , Tm , Tm , Tm , Tm , Tm , Tm , DT , Tm , DT , __ , __ , __ , __ , __ },
    /* DT  */ {Ch , WCh, VC , WVC, DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , __ , __ , __ , __ , __ },
    /* Bl  */ {__ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ },
    /* Cl  */ {Ch , WCh, VC , WVC, __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , Ch , WCh, __ , __ },
    /* WCl */ {WCh, WCh, WVC, WVC, __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , WCh, WCh, __ , __ },
    /* Lg  */ {Ch , WCh, VC , WVC, I8 , I16, I32, I64, U8 , U16, U32, Sg , Db , Ex , __ , __ , __ , __ , __ , __ , Lg , __ },
    /* Cu  */ {Ch , WCh, VC , WVC, Cu , Cu , Cu , Cu , Cu , Cu , Cu , Cu , Cu , Cu , __ , __ , __ , __ , __ , __ , __ , Cu },
};

bool IsText8(TNVLBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool IsText16(TNVLBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
bool IsDateKind(TNVLBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }
// This test and IsFloatType are range checks that rely on the enumeration keeping the integer
// types, and then the real types, next to each other. A type inserted between them would be taken
// for a number.
bool IsIntegerType(TNVLBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsFloatType(TNVLBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }

// ---- reading values --------------------------------------------------------------

template <class T>
T Load(const void* p) {
  // Values may start at any byte offset, for instance inside a record buffer. Copying the bytes
  // avoids a misaligned or wrongly typed read, which a pointer cast would risk. T must be
  // trivially copyable.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value of an integer type, extended by the type's signedness.
int64_t LoadInteger(const void* p, TNVLBaseFieldType t) {
  // int64_t holds the full range of all seven types, so nothing is lost at this point; narrowing
  // happens only in PutInteger. The default branch reads four bytes as bftUnsignedInt32, so
  // callers must pass an integer type.
  switch (t) {
    case bftSignedInt8: return Load<int8_t>(p);
    case bftSignedInt16: return Load<int16_t>(p);
    case bftSignedInt32: return Load<int32_t>(p);
    case bftSignedInt64: return Load<int64_t>(p);
    case bftUnsignedInt8: return Load<uint8_t>(p);
    case bftUnsignedInt16: return Load<uint16_t>(p);
    default: return Load<uint32_t>(p);
  }
}

long double LoadFloat(const void* p, TNVLBaseFieldType t) {
  switch (t) {
    case bftSingle: return Load<float>(p);
    case bftDouble: return Load<double>(p);
    // Extended values are 10 bytes in the buffer whatever the size of the compiler's long double,
    // so they are decoded through Ext80 and not with Load<long double>, which could read past the
    // value.
    default: return vcl::Ext80::Load(p).ToLongDouble();
  }
}

// Text of a string source: up to its first zero, and within `size` bytes when the
// caller gave the size (so a buffer without terminator is never over-read).
std::string_view Text8(const void* p, int32_t size) {
  if (!p) return {};
  const char* s = static_cast<const char*>(p);
  // A size of 0 counts as unknown, just like -1: the text is then read up to its first zero, so
  // the buffer needs a terminator. With size 3 and the bytes "abc" followed by anything, the
  // result is "abc".
  return size > 0 ? std::string_view(s, strnlen(s, static_cast<size_t>(size))) : std::string_view(s);
}

// UTF-16 units read one by one: a buffer need not be aligned for char16_t.
std::u16string LoadUnits(const void* p, size_t maxUnits) {
  std::u16string w;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t n = 0; n < maxUnits; ++n) {
    char16_t u;
    std::memcpy(&u, b + 2 * n, 2);
    if (u == 0) break;
    w += u;
  }
  return w;
}

std::u16string Text16(const void* p, int32_t size) {
  if (!p) return {};
  // The size is in bytes, so it is halved to give units, and an odd last byte is ignored. The
  // limit for an unknown size is SIZE_MAX / 2 so that the offset 2 * n in LoadUnits cannot
  // overflow.
  return LoadUnits(p, size > 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX / 2);
}

// A CLOB's text: its first `size` bytes when size > 0, else up to the first zero.
std::string_view ClobText(const void* p, int32_t size) {
  if (!p) return {};
  const char* s = static_cast<const char*>(p);
  // Unlike Text8, a given size is taken in full, so zero bytes inside the CLOB stay part of the
  // text and are copied into a string or BLOB result.
  return size > 0 ? std::string_view(s, static_cast<size_t>(size)) : std::string_view(s);
}

std::u16string WideClobText(const void* p, int32_t size) {
  if (!p) return {};
  if (size <= 0) return LoadUnits(p, SIZE_MAX / 2);
  std::u16string w(static_cast<size_t>(size) / 2, u'\0');
  std::memcpy(w.data(), p, w.size() * 2);
  return w;
}

// ---- writing results ---------------------------------------------------------------

class Result {
 public:
  // The block is owned here while a conversion runs, so an exception thrown halfway releases it.
  // CastToNewBuffer moves it out only after success.
  TNVLMemBlock Block;
  int32_t Size = 0;

  void Raw(const void* data, int32_t size) {
    Block.reset(MemoryManager->GetMem(size));
    Size = size;
    std::memcpy(Block.get(), data, static_cast<size_t>(size));
  }
  template <class T>
  void Value(const T& v) {
    Raw(&v, static_cast<int32_t>(sizeof v));
  }
  // Text with a terminator of `terminator` zero bytes.
  void Bytes(const void* data, size_t count, int32_t terminator) {
    // The size is computed with checked arithmetic, so a text too long for int32_t cannot wrap to
    // a small block that the copy would then overrun. "abc" takes 3 + 1 = 4 bytes as 8-bit text
    // and 6 + 2 = 8 as UTF-16; an empty text still takes its terminator, so the size is never 0.
    const int32_t size = vcl::CheckedAdd(vcl::CheckedCast<int32_t>(count), terminator);
    Block.reset(MemoryManager->GetMem(size));
    Size = size;
    uint8_t* out = static_cast<uint8_t*>(Block.get());
    // An empty view may carry a null data pointer (Text8 returns one for a null buffer), and
    // memcpy must not be given a null pointer even for zero bytes.
    if (count) std::memcpy(out, data, count);
    std::memset(out + count, 0, static_cast<size_t>(terminator));
  }
  void Text8(std::string_view s) { Bytes(s.data(), s.size(), 1); }
  void Text16(std::u16string_view w) { Bytes(w.data(), vcl::CheckedMul<size_t>(w.size(), 2), 2); }
  void Logical(bool b) { Value(static_cast<uint16_t>(b ? 0xFFFF : 0)); }
};

// Text in an 8-bit or UTF-16 string target; false for any other target.
bool PutText(TNVLBaseFieldType to, std::string_view s, Result& out) {
  if (IsText8(to)) {
    out.Text8(s);
    return true;
  }
  if (IsText16(to)) {
    out.Text16(vcl::AnsiToWide(s));
    return true;
  }
  return false;
}

// An integer cut to the width of an integer target (two's complement bits).
bool PutInteger(TNVLBaseFieldType to, int64_t v, Result& out) {
  // No range check is made: 300 stored as bftUnsignedInt8 becomes 300 - 256 = 44, and -1 stored as
  // bftUnsignedInt16 becomes 65535. The false result for other targets lets callers chain this
  // with PutFloat and then handle what is left in their own switch.
  switch (to) {
    case bftSignedInt8: out.Value(static_cast<int8_t>(v)); return true;
    case bftSignedInt16: out.Value(static_cast<int16_t>(v)); return true;
    case bftSignedInt32: out.Value(static_cast<int32_t>(v)); return true;
    case bftSignedInt64: out.Value(v); return true;
    case bftUnsignedInt8: out.Value(static_cast<uint8_t>(v)); return true;
    case bftUnsignedInt16: out.Value(static_cast<uint16_t>(v)); return true;
    case bftUnsignedInt32: out.Value(static_cast<uint32_t>(v)); return true;
    default: return false;
  }
}

// A number rounded to a float or currency target. Rounding a finite value to
// infinity is the overflow the platform's FPU reports.
bool PutFloat(TNVLBaseFieldType to, long double x, Result& out) {
  auto check = [&](auto r) {
    // 1e300 is finite but rounds to infinity as a float, so it raises. An infinity or NaN that was
    // already in the source passes through unchanged, because only finite sources are checked.
    if (std::isinf(r) && std::isfinite(x)) throw vcl::EOverflow("Floating point overflow");
    return r;
  };
  switch (to) {
    case bftSingle: out.Value(check(static_cast<float>(x))); return true;
    case bftDouble:
    case bftCurrency: out.Value(check(static_cast<double>(x))); return true;
    // No overflow check is applied here, and the value is written as the 10 bytes that LoadFloat
    // reads back.
    case bftExtended: out.Value(vcl::Ext80::FromLongDouble(x)); return true;
    default: return false;
  }
}

void PutDateTime(int32_t date, int32_t time, Result& out) {
  // The day goes into bytes 0 to 3 and the milliseconds into bytes 4 to 7, the same offsets from
  // which Convert loads a date-time. Both places must change together.
  uint8_t b[8];
  std::memcpy(b, &date, 4);
  std::memcpy(b + 4, &time, 4);
  out.Raw(b, 8);
}

// This text and the one in NotAFloat do not reach the caller of CastToNewBuffer, which replaces
// any standard exception with its own 30051 message naming the two types.
[[noreturn]] void NotAnInteger(std::string_view s) {
  throw vcl::EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

[[noreturn]] void NotAFloat(std::string_view s) {
  throw vcl::EConvertError("'" + std::string(s) + "' is not a valid floating point value");
}

// Where a text came from: 8-bit strings also accept the ISO date formats; CLOBs
// parse 64-bit integers through 32 bits.
enum class TextOrigin : uint8_t { String8, Wide, Clob, WideClob };

bool FromText8(std::string_view s, TextOrigin origin, TNVLBaseFieldType to, Result& out) {
  if (to == bftChar || to == bftVarchar) {
    out.Text8(s);
    return true;
  }
  if (to == bftWideChar || to == bftWideVarchar) {
    out.Text16(vcl::AnsiToWide(s));
    return true;
  }
  const bool iso = origin == TextOrigin::String8;
  switch (to) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
      // The text is parsed as a 32-bit integer first and then cut to the target's width, so "300"
      // converts to bftUnsignedInt8 as 44 instead of failing. Only text that does not parse
      // raises.
      return PutInteger(to, vcl::StrToInt(s), out);
    case bftUnsignedInt32: {
      // Through 64 bits, so that every value of the type reads back.
      int64_t v;
      if (!vcl::TryStrToInt64(s, v) || v < 0 || v > 4294967295LL) NotAnInteger(s);
      return PutInteger(to, v, out);
    }
    case bftSignedInt64:
      return PutInteger(to, origin == TextOrigin::Clob || origin == TextOrigin::WideClob ? vcl::StrToInt(s)
                                                                                         : vcl::StrToInt64(s),
                        out);
    case bftSingle: {
      float f;
      // The decimal point is passed explicitly, so texts for the three real types read the same
      // under any regional settings. StrToCurr, used for currency further down, is given no such
      // argument.
      if (!vcl::TextToFloat(s, f, '.')) NotAFloat(s);
      out.Value(f);
      return true;
    }
    case bftDouble: {
      double d;
      if (!vcl::TextToFloat(s, d, '.')) NotAFloat(s);
      out.Value(d);
      return true;
    }
    case bftExtended: {
      long double e;
      if (!vcl::TextToFloat(s, e, '.')) NotAFloat(s);
      out.Value(vcl::Ext80::FromLongDouble(e));
      return true;
    }
    case bftDate: {
      vcl::TDateTime d;
      // The parsers run in order and the first that succeeds leaves its result in d. StrToDate is
      // reached at once for wide strings and CLOBs, and for 8-bit strings only after both ISO
      // forms were refused; if it throws as well, the whole conversion fails.
      if (!iso || (!ISOTimeStampStrToDateTime(s, d) && !ISODateStrToDate(s, d))) d = vcl::StrToDate(s);
      out.Value(DateToNVLDate(d));
      return true;
    }
    case bftTime: {
      vcl::TDateTime t;
      if (!iso || !ISOTimeStrToTime(s, t)) t = vcl::StrToTime(s);
      out.Value(TimeToNVLTime(t));
      return true;
    }
    case bftDateTime: {
      vcl::TDateTime x;
      if (!iso || (!ISOTimeStampStrToDateTime(s, x) && !ISODateStrToDate(s, x))) x = vcl::StrToDateTime(s);
      const TNVLDateTime v = DateTimeToNVLDateTime(x);
      PutDateTime(v.Date, v.Time, out);
      return true;
    }
    case bftLogical: {
      // This conversion does not reject any text: whatever is not exactly "1" or "TRUE" after
      // upper-casing the ASCII letters is false, including "", "2", "yes" and " true" with its
      // leading space.
      std::string upper(s);
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      out.Logical(upper == "1" || upper == "TRUE");
      return true;
    }
    case bftCurrency:
      out.Value(vcl::StrToCurr(s).ToDouble());
      return true;
    case bftBlob:
      // The BLOB gets the text plus one zero byte, which fits the holder's string getter, as that
      // one takes all bytes of a BLOB but the last.
      out.Text8(s);
      return true;
    default:
      return false;
  }
}

bool FromText16(std::u16string_view w, TextOrigin origin, TNVLBaseFieldType to, Result& out) {
  // UTF-16 targets and BLOBs are served before the text is narrowed, because WideToAnsi can lose
  // characters that the code page lacks. Every remaining target is parsed from the 8-bit form, so
  // the parsing rules live in FromText8 alone.
  if (IsText16(to) || to == bftBlob) {
    out.Text16(w);
    return true;
  }
  return FromText8(vcl::WideToAnsi(w), origin, to, out);
}

bool FromInteger(int64_t v, TNVLBaseFieldType to, Result& out) {
  // The text test comes first so that IntToStr runs only for string targets; PutInteger then takes
  // the integer targets, and the switch sees only the rest.
  if (((IsText8(to) || IsText16(to)) && PutText(to, vcl::IntToStr(v), out)) || PutInteger(to, v, out)) return true;
  switch (to) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return PutFloat(to, static_cast<long double>(v), out);
    case bftDate:
    case bftTime:
      // The integer is taken as an engine day number for a date and as milliseconds for a time,
      // cut to 32 bits without a range check. For a date-time it is the day, with time 0.
      out.Value(static_cast<int32_t>(v));
      return true;
    case bftDateTime:
      PutDateTime(static_cast<int32_t>(v), 0, out);
      return true;
    case bftLogical:
      out.Logical(v != 0);
      return true;
    default:
      return false;
  }
}

bool FromFloat(long double x, TNVLBaseFieldType to, Result& out) {
  if (IsText8(to) || IsText16(to)) return PutText(to, vcl::FloatToStr(x), out);
  // The fraction is dropped, not rounded, and the whole part is then cut to the target's width:
  // 2.9 gives 2, -2.9 gives -2, and 300.7 as bftUnsignedInt8 gives 44.
  if (IsIntegerType(to)) return PutInteger(to, vcl::Trunc(x), out);
  switch (to) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return PutFloat(to, x, out);
    case bftDate:
      out.Value(static_cast<int32_t>(vcl::Trunc(x)));
      return true;
    case bftTime:
      // For a time target the whole part counts as milliseconds and is reduced to one day:
      // 86400500 gives 500. A date-time target reads the number differently, as days with a
      // fraction: 2.5 gives day 2 and 43200000 ms.
      out.Value(static_cast<int32_t>(vcl::Trunc(x) % vcl::MSecsPerDay));
      return true;
    case bftDateTime:
      // Engine day numbers with a fraction, the fraction carrying the sign.
      PutDateTime(static_cast<int32_t>(vcl::Trunc(x)),
                  static_cast<int32_t>(vcl::Trunc(vcl::Frac(x) * vcl::MSecsPerDay)), out);
      return true;
    case bftLogical:
      out.Logical(x != 0);
      return true;
    default:
      return false;
  }
}

bool FromDate(int32_t d, TNVLBaseFieldType to, Result& out) {
  if (IsText8(to) || IsText16(to))
    return PutText(to, d == DATE_IS_NULL ? std::string() : vcl::DateToStr(NVLDateToDate(d)), out);
  // The day number itself is the result, cut to width for integers. PutFloat also covers currency,
  // so the switch below is left with time, date-time and Boolean.
  if (PutInteger(to, d, out) || PutFloat(to, d, out)) return true;
  switch (to) {
    case bftTime:
      out.Value(static_cast<int32_t>(d % vcl::MSecsPerDay));
      return true;
    case bftDateTime:
      PutDateTime(d, 0, out);
      return true;
    case bftLogical:
      out.Logical(d != DATE_IS_NULL);
      return true;
    default:
      return false;
  }
}

bool FromTime(int32_t m, TNVLBaseFieldType to, Result& out) {
  if (IsText8(to) || IsText16(to))
    return PutText(to, m == 0 ? std::string() : vcl::TimeToStr(NVLTimeToTime(m)), out);
  if (PutInteger(to, m, out) || PutFloat(to, m, out)) return true;
  switch (to) {
    case bftDate:
      out.Value(m);
      return true;
    case bftDateTime:
      // A time alone has no day, so the date part is set to DATE_IS_NULL. FromDateTime recognises
      // this marker: together with time 0 it gives an empty text and Boolean false.
      PutDateTime(DATE_IS_NULL, m, out);
      return true;
    case bftLogical:
      out.Logical(m != 0);
      return true;
    default:
      return false;
  }
}

bool FromDateTime(int32_t d, int32_t m, TNVLBaseFieldType to, Result& out) {
  const bool empty = d == DATE_IS_NULL && m == 0;
  if (IsText8(to) || IsText16(to))
    return PutText(to, empty ? std::string() : vcl::DateTimeToStr(NVLDateTimeToDateTime(TNVLDateTime{d, m})), out);
  // Integer targets receive the day number only and the time of day is dropped, which is why this
  // comes before the fraction is worked out.
  if (PutInteger(to, d, out)) return true;
  // Real and currency targets get days plus the fraction of a day: day 5 with 21600000 ms gives
  // 5.25. A DATE_IS_NULL day counts as 0, so a bare time of 43200000 ms gives 0.5. The cast to
  // long double in the next line keeps the division from being an integer one, which would yield
  // 0.
  long double x = d == DATE_IS_NULL ? 0 : d;
  if (m != 0) x += static_cast<long double>(m) / vcl::MSecsPerDay;
  switch (to) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
      return PutFloat(to, x, out);
    case bftCurrency:
      // Currency goes through RoundToCurrency here instead of PutFloat, since a fraction of a day
      // can have more decimals than a currency value keeps.
      out.Value(vcl::RoundToCurrency(x));
      return true;
    case bftDate:
      out.Value(d);
      return true;
    case bftTime:
      out.Value(m);
      return true;
    case bftLogical:
      out.Logical(!empty);
      return true;
    default:
      return false;
  }
}

bool FromLogical(bool b, TNVLBaseFieldType to, Result& out) {
  if (IsText8(to)) {
    // The mixed-case words read back correctly, because FromText8 upper-cases the text before it
    // compares it with "TRUE".
    out.Text8(b ? "True" : "False");
    return true;
  }
  if (IsText16(to)) {
    out.Text16(vcl::AnsiToWide(vcl::BoolToStr(b, true)));
    return true;
  }
  // True becomes 1 in every integer type, not the stored pattern 0xFFFF, so a Boolean cast to
  // bftUnsignedInt16 gives 1 and not 65535. Dates, times and currency are refused, in line with
  // the empty cells of the common-type table.
  if (PutInteger(to, b ? 1 : 0, out)) return true;
  if (IsFloatType(to)) return PutFloat(to, b ? 1 : 0, out);
  return false;
}

bool FromCurrency(double a, TNVLBaseFieldType to, Result& out) {
  if (IsText8(to) || IsText16(to)) return PutText(to, vcl::CurrToStr(vcl::Currency::FromDouble(a)), out);
  // Decimals are cut off without rounding: 12.99 gives 12.
  if (IsIntegerType(to)) return PutInteger(to, vcl::Trunc(a), out);
  if (IsFloatType(to)) return PutFloat(to, a, out);
  if (to == bftLogical) {
    out.Logical(a != 0);
    return true;
  }
  return false;
}

// Fixed-size types whose conversion to themselves is a copy of their bytes.
int32_t FixedCopySize(TNVLBaseFieldType t) {
  // The first range spans integers, reals, date, time and date-time in enumeration order. Strings,
  // CLOBs, BLOBs and unknown types give 0, which Convert takes as "no plain copy" and sends on to
  // the general path.
  if ((t >= bftSignedInt8 && t <= bftDateTime) || t == bftLogical || t == bftCurrency)
    return GetDataSizeInMemory(t, 0);
  return 0;
}

// This function and the From... functions share one contract: true with the result in out, false
// when the pair of types has no conversion, and an exception when the pair is supported but the
// value is not. CastToNewBuffer turns the last two into 30052 and 30051, so the distinction must
// be kept.
bool Convert(const void* p, int32_t size, TNVLBaseFieldType from, TNVLBaseFieldType to, Result& out) {
  if (from == to) {
    if (const int32_t n = FixedCopySize(from)) {
      if (!p) throw vcl::EConvertError("No value");
      // Copying the bytes keeps the value exactly as it was, for example a Boolean stored as 1
      // instead of 0xFFFF, which a round trip through FromLogical could not do.
      out.Raw(p, n);
      return true;
    }
  }
  // A null pointer is an error for all sources but text, where it reads as an empty string: cast
  // to bftVarchar it gives a block holding just the terminator. The check runs before the switch
  // dereferences p.
  if (!p && !IsText8(from) && !IsText16(from) && from != bftClob && from != bftWideClob)
    throw vcl::EConvertError("No value");
  switch (from) {
    case bftChar:
    case bftVarchar: return FromText8(Text8(p, size), TextOrigin::String8, to, out);
    case bftWideChar:
    case bftWideVarchar: return FromText16(Text16(p, size), TextOrigin::Wide, to, out);
    case bftClob:
      // No source type converts to a CLOB, not even a CLOB of the same kind. Returning early saves
      // reading the text for a pair that ends in 30052 anyway.
      if (to == bftClob || to == bftWideClob) return false;
      return FromText8(ClobText(p, size), TextOrigin::Clob, to, out);
    case bftWideClob:
      if (to == bftClob || to == bftWideClob) return false;
      return FromText16(WideClobText(p, size), TextOrigin::WideClob, to, out);
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return FromInteger(LoadInteger(p, from), to, out);
    case bftSingle:
    case bftDouble:
    case bftExtended: return FromFloat(LoadFloat(p, from), to, out);
    case bftDate: return FromDate(Load<int32_t>(p), to, out);
    case bftTime: return FromTime(Load<int32_t>(p), to, out);
    case bftDateTime: {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      return FromDateTime(Load<int32_t>(b), Load<int32_t>(b + 4), to, out);
    }
    // Any non-zero 16-bit value counts as true, not only 0xFFFF.
    case bftLogical: return FromLogical(Load<uint16_t>(p) != 0, to, out);
    case bftCurrency: return FromCurrency(Load<double>(p), to, out);
    default: return false;
  }
}

[[noreturn]] void RaiseCast(int32_t code, TNVLBaseFieldType from, TNVLBaseFieldType to) {
  throw ENVLException(code, "Cannot cast from '%s' to '%s'", {BftToStr(from), BftToStr(to)});
}

}  // namespace

TNVLBaseFieldType GetCommonDataType(TNVLBaseFieldType left, TNVLBaseFieldType right, bool preferDateTime) {
  // The range check must precede the lookup, since the table has no row for values below 1 or
  // above 22. For example, bftSignedInt8 (5) with bftUnsignedInt8 (9) reads kCommonType[4][8],
  // which is I16.
  if (left < bftChar || left > bftCurrency || right < bftChar || right > bftCurrency) return bftUnknown;
  // The table lets text win over dates: bftVarchar with bftDate gives bftVarchar. These two tests
  // reverse that, so the text is parsed as a date and compared by day instead of by its
  // characters.
  if (preferDateTime) {
    if (IsStringFieldType(left) && IsDateKind(right)) return right;
    if (IsDateKind(left) && IsStringFieldType(right)) return left;
  }
  return kCommonType[left - 1][right - 1];
}

TNVLAdvancedFieldType GetCommonDataType(TNVLAdvancedFieldType left, TNVLAdvancedFieldType right,
                                        bool preferDateTime) {
  const TNVLBaseFieldType l = AdvancedFieldTypeToBaseFieldType(left);
  const TNVLBaseFieldType r = AdvancedFieldTypeToBaseFieldType(right);
  const TNVLBaseFieldType common = GetCommonDataType(l, r, preferDateTime);
  // When two different declared types share one storage type, the left one is returned, so the
  // result of this overload can depend on the order of the operands.
  if (common == l) return left;
  if (common == r) return right;
  return BaseFieldTypeToAdvancedFieldType(common);
}

TNVLMemBlock CastToNewBuffer(const void* buffer, int32_t size, TNVLBaseFieldType fromType,
                             TNVLBaseFieldType toType, int32_t& newSize) {
  // The size is cleared first, so a caller that catches the exception finds 0 and not a stale
  // value.
  newSize = 0;
  Result out;
  bool supported;
  try {
    supported = Convert(buffer, size, fromType, toType, out);
  } catch (const std::exception&) {
    RaiseCast(30051, fromType, toType);
  }
  // This is raised outside the try block on purpose of order: inside it, the handler would catch
  // the exception and could report 30051 in place of 30052.
  if (!supported) RaiseCast(30052, fromType, toType);
  newSize = out.Size;
  // The block is a member of a local object and would not be moved implicitly; the explicit move
  // hands its ownership to the caller before out is destroyed.
  return std::move(out.Block);
}

TNVLMemBlock CastToNewBuffer(const void* buffer, int32_t size, TNVLBaseFieldType fromType,
                             TNVLBaseFieldType toType) {
  int32_t ignored;
  return CastToNewBuffer(buffer, size, fromType, toType, ignored);
}

}  // namespace nvl
