// Comparison of raw values and of holders, and the arithmetic of holders.

#include <cmath>
#include <limits>
#include <cstring>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Ext80.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Reads a T from any address by copying its bytes, because value buffers need not be aligned for T
// and a direct dereference could then be undefined.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes exactly sizeof(T) bytes, and T is deduced from the argument. Callers therefore cast
// arithmetic results back to the field's width: a uint16 expression promoted to int would write
// four bytes into a two-byte field.
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Uses just operator<, so two NaNs, or a NaN and a number, fall through both tests.
template <class T>
TNVLCompareResult Order(T a, T b) {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;  // also for unordered (NaN) values
}

// UTF-16 text of a value buffer, up to its zero unit and at most `length` units
// when length >= 0. Value blocks start at odd addresses, so the units are copied
// out rather than read in place: into a fixed buffer for short texts (index keys),
// so that comparing them does not allocate.
class TUnits {
 public:
  // With a negative length the loop stops at the zero unit alone, so the text must contain one.
  // With length 0 nothing is read and the text is empty.
  TUnits(const void* p, int32_t length) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (int32_t n = 0; length < 0 || n < length; ++n) {
      char16_t u;
      std::memcpy(&u, b + 2 * static_cast<size_t>(n), 2);
      if (u == 0) break;
      if (Size < kSmall) {
        Small[Size] = u;
      } else {
        // The 65th unit moves the text over: the 64 units already in Small are copied to Large
        // first, and from then on Large holds the whole text and Small a stale prefix.
        if (Size == kSmall) Large.assign(Small, kSmall);
        Large += u;
      }
      ++Size;
    }
  }
  TUnits(const TUnits&) = delete;
  TUnits& operator=(const TUnits&) = delete;

  // Small gets no terminator, so the pointer has to be used together with Length(). At exactly 64
  // units the text is still in Small.
  const char16_t* Data() const { return Size <= kSmall ? Small : Large.c_str(); }
  int32_t Length() const { return Size; }

 private:
  static constexpr int32_t kSmall = 64;
  char16_t Small[kSmall];
  std::u16string Large;
  int32_t Size = 0;
};

// Maps the CompareString result to the library's own. The flag wide plays no part in the mapping;
// it picks which error is raised for a code outside the three, such as the 0 Windows returns on
// failure.
TNVLCompareResult FromCollation(int32_t r, bool wide) {
  switch (r) {
    case vcl::CSTR_LESS_THAN: return cmprLower;
    case vcl::CSTR_EQUAL: return cmprEqual;
    case vcl::CSTR_GREATER_THAN: return cmprGreater;
    default:
      if (wide)
        throw ENVLException(30046,
                            "Unicode is not supported by this version of Windows. Please obtain the Microsoft Layer "
                            "for Unicode on Windows 95/98/Me Systems from the Microsoft web site and put "
                            "\"unicows.dll\" into the application's folder");
      throw ENVLException(30045, "Unknown return code: %d", {r});
  }
}

// Both buffers must be non-null and already hold type t. The length, ignoreCase and locale
// arguments affect the text types alone; a negative length means the text runs to its terminator.
TNVLCompareResult CompareSameType(const void* a, const void* b, TNVLBaseFieldType t, int32_t length,
                                  bool ignoreCase, uint32_t locale) {
  // String sort treats hyphen and apostrophe as ordinary symbols. The default word sort gives them
  // special weight, so that "coop" and "co-op" stay close together.
  const uint32_t flags = vcl::SORT_STRINGSORT | (ignoreCase ? vcl::NORM_IGNORECASE : 0);
  switch (t) {
    case bftChar:
    case bftVarchar:
      return FromCollation(vcl::CompareStringA(locale, flags, static_cast<const char*>(a), length,
                                               static_cast<const char*>(b), length),
                           false);
    case bftWideChar:
    case bftWideVarchar: {
      // The texts are cut at their zero unit or at length here, so the call below gets exact
      // counts and needs no terminator.
      const TUnits left(a, length), right(b, length);
      return FromCollation(
          vcl::CompareStringW(locale, flags, left.Data(), left.Length(), right.Data(), right.Length()), true);
    }
    case bftSignedInt8: return Order(Load<int8_t>(a), Load<int8_t>(b));
    case bftSignedInt16: return Order(Load<int16_t>(a), Load<int16_t>(b));
    case bftSignedInt32:
    case bftDate:
    case bftTime: return Order(Load<int32_t>(a), Load<int32_t>(b));
    case bftSignedInt64: return Order(Load<int64_t>(a), Load<int64_t>(b));
    case bftUnsignedInt8: return Order(Load<uint8_t>(a), Load<uint8_t>(b));
    case bftUnsignedInt16: return Order(Load<uint16_t>(a), Load<uint16_t>(b));
    case bftUnsignedInt32: return Order(Load<uint32_t>(a), Load<uint32_t>(b));
    case bftSingle: return Order(Load<float>(a), Load<float>(b));
    case bftDouble:
    case bftCurrency: return Order(Load<double>(a), Load<double>(b));
    // The x87 80-bit format is unpacked to long double first, since its stored bytes can't be
    // compared through a plain Load.
    case bftExtended: return Order(vcl::Ext80::Load(a).ToLongDouble(), vcl::Ext80::Load(b).ToLongDouble());
    case bftDateTime: {
      // The first four bytes hold the days and the next four the milliseconds, so the time decides
      // just when the days are equal: (10, 500) is lower than (10, 900), but (11, 0) is greater
      // than both.
      const TNVLCompareResult days = Order(Load<int32_t>(a), Load<int32_t>(b));
      if (days != cmprEqual) return days;
      return Order(Load<int32_t>(static_cast<const uint8_t*>(a) + 4), Load<int32_t>(static_cast<const uint8_t*>(b) + 4));
    }
    // Any nonzero value counts as true, so 1 and 0xFFFF compare equal, and false is lower than
    // true.
    case bftLogical: return Order(Load<uint16_t>(a) != 0, Load<uint16_t>(b) != 0);
    default: throw ENVLException(30047, "Unknown DataType: '%s'", {BftToStr(t)});
  }
}

}  // namespace

namespace {

// Values of different types (or two CLOBs) meet in their common type through
// temporary blocks, released when the comparison ends.
TNVLCompareResult CompareMixed(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                               TNVLBaseFieldType type2, int32_t length, bool ignoreCase, uint32_t locale) {
  // Both operands are brought to one type before any byte is compared. A pair without a common
  // type raises 30044 instead of getting an arbitrary order.
  const TNVLBaseFieldType t = GetCommonDataType(type1, type2, true);
  if (t == bftUnknown)
    throw ENVLException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                        {BftToStr(type1), BftToStr(type2)});
  // These blocks own the converted values while buffer1 and buffer2 merely point into them, so
  // they have to live until CompareSameType returns.
  TNVLMemBlock left, right;
  if (type1 != t) {
    left = CastToNewBuffer(buffer1, -1, type1, t);
    buffer1 = left.get();
  }
  if (type2 != t) {
    right = CastToNewBuffer(buffer2, -1, type2, t);
    buffer2 = right.get();
  }
  // Tested after the casts, so that it covers a converted block as well as a buffer passed in as
  // it was.
  if (!buffer1 || !buffer2) throw ENVLException(30140, "Value is Null");
  return CompareSameType(buffer1, buffer2, t, length, ignoreCase, locale);
}

// The public entry points call this directly rather than through each other, so
// that a key comparison costs one call into the library.
inline TNVLCompareResult CompareBuffers(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                                        TNVLBaseFieldType type2, bool isNull1, bool isNull2, int32_t length,
                                        bool ignoreCase, uint32_t locale) {
  // Nulls are settled before types and pointers are looked at, so a null operand may come with a
  // null pointer or an otherwise incompatible type without raising.
  if (isNull1 || isNull2) return isNull1 ? (isNull2 ? cmprBothNull : cmprLeftNull) : cmprRightNull;
  if (type1 != type2 || type1 == bftClob || type1 == bftWideClob)
    return CompareMixed(buffer1, buffer2, type1, type2, length, ignoreCase, locale);
  // A value whose null flag is false must have a buffer; a null pointer here is an error and not
  // treated as a null value.
  if (!buffer1 || !buffer2) throw ENVLException(30140, "Value is Null");
  return CompareSameType(buffer1, buffer2, type1, length, ignoreCase, locale);
}

}  // namespace

TNVLCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                                      TNVLBaseFieldType type2, bool isNull1, bool isNull2, int32_t length,
                                      bool ignoreCase, uint32_t locale) {
  return CompareBuffers(buffer1, buffer2, type1, type2, isNull1, isNull2, length, ignoreCase, locale);
}

// Reduces the result to -1, 0 or 1 for sorting. Nulls come first: a null on the left gives -1, one
// on the right gives 1, and two nulls give 0.
int32_t CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                                    TNVLBaseFieldType type2, bool isNull1, bool isNull2, int32_t length,
                                    bool ignoreCase, uint32_t locale) {
  switch (CompareBuffers(buffer1, buffer2, type1, type2, isNull1, isNull2, length, ignoreCase, locale)) {
    case cmprLower:
    case cmprLeftNull: return -1;
    case cmprGreater:
    case cmprRightNull: return 1;
    default: return 0;
  }
}

// ---- holders ---------------------------------------------------------------------------------

TNVLCompareResult TNVLVariant::Compare(const TNVLVariant& value, bool rawNullResult, bool ignoreCase,
                                       bool partial) const {
  // A length of -1 compares the texts in full.
  int32_t length = -1;
  if (partial) {
    // A partial comparison is limited to the shorter text, so "abc" against "abcdef" uses length 3
    // and gives equal. If either StrLen is negative the limit is dropped and the values are
    // compared whole.
    const int32_t a = StrLen(), b = value.StrLen();
    if (a >= 0 && b >= 0) length = a < b ? a : b;
  }
  // A CLOB's bytes carry no terminator, while the comparison reads a CLOB up to
  // its first zero: compare a terminated copy so that the read ends in the value.
  auto terminated = [](const TNVLVariant& v, TNVLMemBlock& copy) -> const void* {
    if (v.GetIsNull() || (v.FDataType != bftClob && v.FDataType != bftWideClob)) return v.FData;
    // An odd byte count in a wide CLOB is rounded down to whole units, so 7 bytes are copied as 6,
    // followed by a two-byte zero.
    const int32_t bytes = v.FDataType == bftClob ? v.FDataSize : v.FDataSize & ~1;
    const int32_t zeros = v.FDataType == bftClob ? 1 : 2;
    // The size is added with a check, because a wrapped sum would allocate less than the copy
    // below writes.
    copy.reset(MemoryManager->GetMem(vcl::CheckedAdd(bytes, zeros)));
    std::memcpy(copy.get(), v.FData, static_cast<size_t>(bytes));
    std::memset(static_cast<uint8_t*>(copy.get()) + bytes, 0, static_cast<size_t>(zeros));
    return copy.get();
  };
  // Declared outside the lambda because it returns raw pointers into these blocks, which must stay
  // allocated during the comparison.
  TNVLMemBlock leftCopy, rightCopy;
  const TNVLCompareResult r =
      CompareValueBuffers(terminated(*this, leftCopy), terminated(value, rightCopy), FDataType, value.FDataType,
                          GetIsNull(), value.GetIsNull(), length, ignoreCase, vcl::LOCALE_USER_DEFAULT);
  // Callers asking for the raw result can tell a null from a smaller value. For the others the
  // null results are folded into the normal order, with null lowest and two nulls equal.
  if (rawNullResult) return r;
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

namespace {

// The sign bit of a float buffer: the last byte's top bit for every IEEE and
// x87 format in little-endian order.
void FlipSign(void* p, int32_t size) { static_cast<uint8_t*>(p)[size - 1] ^= 0x80; }

// Adds modulo the width of T. Going through the unsigned type avoids signed overflow, which is
// undefined: for int8, 127 + 1 becomes 128 and reads back as -128.
template <class T>
T WrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
// Subtracts modulo the width of T in the same way: for int8, -128 - 1 gives 127.
template <class T>
T WrapSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <class T>
T WrapMul(T a, T b) {
  // Through the unsigned type of at least int's width: the product of two
  // promoted uint16 values would overflow a signed int.
  using U = std::make_unsigned_t<decltype(+T{})>;
  // For uint16, 65535 * 65535 is computed as 4294836225 in unsigned int and cut to its low 16
  // bits, giving 1.
  return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}

[[noreturn]] void RaiseZeroDivide() { throw vcl::EDivByZero("Division by zero"); }

// Integer quotient truncated toward zero. The operands are promoted to int as
// the platform's arithmetic does, so only the 32- and 64-bit types can meet
// INT_MIN / -1, which the processor traps.
template <class T>
T IntDiv(T a, T b) {
  // Tested first because integer division by zero is undefined in C++; raising here gives callers
  // an exception they can catch.
  if (b == 0) RaiseZeroDivide();
  if constexpr (std::is_signed_v<T> && sizeof(T) >= 4) {
    // The quotient would be one above the largest T. In the narrower types the division runs in
    // int, so int8 -128 / -1 gives 128 there and is then narrowed to -128 without a trap.
    if (a == std::numeric_limits<T>::min() && b == -1) vcl::RaiseIntOverflow();
  }
  return static_cast<T>(a / b);
}

// The FPU exceptions the platform leaves unmasked: invalid operation, division
// by zero and overflow.
template <class F>
F CheckFloat(F a, F b, F r, bool division) {
  // Zero over zero is an invalid operation and a finite nonzero dividend a division by zero. An
  // infinite or NaN dividend passes both tests and goes on to the checks on r.
  if (division && b == 0) {
    if (a == 0) throw vcl::EInvalidOp("Invalid floating point operation");
    if (std::isfinite(a)) throw vcl::EZeroDivide("Floating point division by zero");
  }
  // A NaN counts as an error just when the operation created it, as in infinity minus infinity. A
  // NaN that came in with an operand is passed on.
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) throw vcl::EInvalidOp("Invalid floating point operation");
  // An infinite result is an overflow if both operands were finite, as in 1e30f * 1e30f for float;
  // an infinity that was already in an operand passes through.
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) throw vcl::EOverflow("Floating point overflow");
  return r;
}

// A quotient whose divisor is zero is decided before any division: a zero or
// finite dividend raises, an infinite one gives the signed infinity and a NaN
// stays NaN, as the processor would give them.
template <class F>
F FloatDiv(F a, F b) {
  // A NaN divisor also takes this path, since NaN != 0 is true, while -0.0 equals 0 and goes on
  // below.
  if (b != 0) return CheckFloat(a, b, static_cast<F>(a / b), true);
  // Called for its exceptions, with a standing in for the result. If it returns, the dividend is
  // infinite or NaN.
  CheckFloat(a, b, a, true);
  if (std::isnan(a)) return a;
  // The sign of a zero divisor counts: infinity over -0.0 gives negative infinity.
  return std::signbit(a) != std::signbit(b) ? -std::numeric_limits<F>::infinity()
                                              : std::numeric_limits<F>::infinity();
}

// Computes in F and narrows back to F before checking, so an overflow is judged by the stored
// format. Any op other than the three listed divides.
template <class F>
F FloatOp(F a, F b, char op) {
  switch (op) {
    case '+': return CheckFloat(a, b, static_cast<F>(a + b), false);
    case '-': return CheckFloat(a, b, static_cast<F>(a - b), false);
    case '*': return CheckFloat(a, b, static_cast<F>(a * b), false);
    default: return FloatDiv(a, b);
  }
}

// Addition, subtraction and multiplication wrap silently; division is the one that can raise. Any
// op other than the three listed divides.
template <class T>
T IntOp(T a, T b, char op) {
  switch (op) {
    case '+': return WrapAdd(a, b);
    case '-': return WrapSub(a, b);
    case '*': return WrapMul(a, b);
    default: return IntDiv(a, b);
  }
}

}  // namespace

// Negates the value in place, or flips a logical one; a null stays null and does not raise,
// whatever its type. Types are checked before MakeOwned, so a rejected value is left as it was.
void TNVLVariant::InvertValue() {
  if (GetIsNull()) return;
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
    case bftDate:
    case bftLogical:
      break;
    default:
      throw ENVLException(30123, "Cannot invert value with not numeric type '%s'", {BftToStr(FDataType)});
  }
  // The holder never writes into a borrowed buffer.
  MakeOwned();
  switch (FDataType) {
    // The 8- and 16-bit types wrap, so -128 stays -128. The 32- and 64-bit types and dates go
    // through CheckedSub, because their minimum has no positive counterpart.
    case bftSignedInt8: Store(FData, WrapSub<int8_t>(0, Load<int8_t>(FData))); break;
    case bftSignedInt16: Store(FData, WrapSub<int16_t>(0, Load<int16_t>(FData))); break;
    case bftSignedInt32: Store(FData, vcl::CheckedSub<int32_t>(0, Load<int32_t>(FData))); break;
    case bftSignedInt64: Store(FData, vcl::CheckedSub<int64_t>(0, Load<int64_t>(FData))); break;
    // Negated as the signed number of the same width, read back unsigned: the
    // two's complement.
    case bftUnsignedInt8: Store(FData, static_cast<uint8_t>(0u - Load<uint8_t>(FData))); break;
    case bftUnsignedInt16: Store(FData, static_cast<uint16_t>(0u - Load<uint16_t>(FData))); break;
    case bftUnsignedInt32: Store(FData, static_cast<uint32_t>(0u - Load<uint32_t>(FData))); break;
    // Flipping the sign bit needs no arithmetic, so it works on the stored bytes of all four
    // formats and turns 0.0 into -0.0. FDataSize must be the exact width of the format, as it
    // locates the sign byte.
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: FlipSign(FData, FDataSize); break;
    case bftDate: Store(FData, vcl::CheckedSub<int32_t>(0, Load<int32_t>(FData))); break;
    // Logical is the one type left here: false becomes 0xFFFF and any nonzero value becomes 0.
    default: Store(FData, static_cast<uint16_t>(Load<uint16_t>(FData) != 0 ? 0 : 0xFFFF)); break;
  }
}

// Adds numbers or joins texts, leaving the result in this holder, whose type becomes the common
// type of both operands.
void TNVLVariant::Add(const TNVLVariant& value) {
  if (value.GetIsNull()) {
    // Adding null to a text leaves the text unchanged, as if it were empty; for the other types
    // the sum becomes null.
    if (!IsStringFieldType(FDataType)) SetNull(FDataType);
    return;
  }
  if (GetIsNull()) {
    // A null text takes over the value; a null of another type stays null.
    if (IsStringFieldType(FDataType)) Assign(value, true);
    return;
  }
  // The cast can change FDataType, so the switches below must come after it. They then read value
  // through the getter matching the new type.
  Cast(GetCommonDataType(FDataType, value.FDataType, false));
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
      // Text is joined and returned from before MakeOwned, since the result goes into new storage
      // and the old buffer is just read.
      SetOwnedText(GetDataAsString() + value.GetDataAsString());
      return;
    case bftWideChar:
    case bftWideVarchar:
      SetOwnedWideText(GetDataAsWideString() + value.GetDataAsWideString());
      return;
    default:
      break;
  }
  // The holder may be pointing at a buffer it does not own, and the stores below write through
  // FData.
  MakeOwned();
  switch (FDataType) {
    case bftSignedInt8: Store(FData, WrapAdd(Load<int8_t>(FData), value.GetDataAsSignedInt8())); break;
    case bftSignedInt16: Store(FData, WrapAdd(Load<int16_t>(FData), value.GetDataAsSignedInt16())); break;
    case bftSignedInt32: Store(FData, WrapAdd(Load<int32_t>(FData), value.GetDataAsSignedInt32())); break;
    case bftSignedInt64: Store(FData, WrapAdd(Load<int64_t>(FData), value.GetDataAsSignedInt64())); break;
    case bftUnsignedInt8: Store(FData, WrapAdd(Load<uint8_t>(FData), value.GetDataAsUnsignedInt8())); break;
    case bftUnsignedInt16: Store(FData, WrapAdd(Load<uint16_t>(FData), value.GetDataAsUnsignedInt16())); break;
    case bftUnsignedInt32: Store(FData, WrapAdd(Load<uint32_t>(FData), value.GetDataAsUnsignedInt32())); break;
    case bftSingle: Store(FData, FloatOp(Load<float>(FData), value.GetDataAsSingle(), '+')); break;
    case bftDouble: Store(FData, FloatOp(Load<double>(FData), value.GetDataAsDouble(), '+')); break;
    case bftCurrency: Store(FData, FloatOp(Load<double>(FData), value.GetDataAsCurrency(), '+')); break;
    case bftExtended:
      vcl::Ext80::FromLongDouble(FloatOp(vcl::Ext80::Load(FData).ToLongDouble(), value.GetDataAsExtended(), '+'))
          .Store(FData);
      break;
    case bftDate: Store(FData, WrapAdd(Load<int32_t>(FData), value.GetDataAsNVLDate())); break;
    case bftTime: Store(FData, WrapAdd(Load<int32_t>(FData), value.GetDataAsNVLTime())); break;
    case bftDateTime: {
      const TNVLDateTime v = value.GetDataAsNVLDateTime();
      int32_t days = WrapAdd(Load<int32_t>(FData), v.Date);
      // Summed in 64 bits so that the two times can't overflow before the carry is taken out.
      int64_t ms = int64_t{Load<int32_t>(static_cast<uint8_t*>(FData) + 4)} + v.Time;
      if (ms > vcl::MSecsPerDay - 1) {
        // Whole days move to the date: 80000000 + 10000000 ms is 90000000, which carries one day
        // and leaves 3600000 ms.
        days = WrapAdd(days, static_cast<int32_t>(ms / vcl::MSecsPerDay));
        ms %= vcl::MSecsPerDay;
      }
      Store(FData, days);
      Store(static_cast<uint8_t*>(FData) + 4, static_cast<int32_t>(ms));
      break;
    }
    case bftLogical:
      // For logical values plus means OR, and true is stored as 0xFFFF whichever nonzero value was
      // there.
      Store(FData, static_cast<uint16_t>(Load<uint16_t>(FData) != 0 || value.GetDataAsBoolean() ? 0xFFFF : 0));
      break;
    default:
      throw ENVLException(30124, "Not numeric argument in numeric operator '%s'", {"+"});
  }
}

void TNVLVariant::Sub(const TNVLVariant& value) { Arithmetic(value, ArithOp::Sub); }
void TNVLVariant::Mul(const TNVLVariant& value) { Arithmetic(value, ArithOp::Mul); }

void TNVLVariant::Division(const TNVLVariant& value) {
  try {
    Arithmetic(value, ArithOp::Div);
  } catch (const ENVLException&) {
    throw;
  } catch (const vcl::Exception& e) {
    throw ENVLException(30128, "Division error: %s", {e.Message()});
  }
}

// Shared body of Sub, Mul and Division. Unlike Add, it makes the result null for a text holder too
// when value is null, and it raises for text operands that are not null.
void TNVLVariant::Arithmetic(const TNVLVariant& value, ArithOp op) {
  if (value.GetIsNull()) {
    SetNull(FDataType);
    return;
  }
  if (GetIsNull()) return;
  Cast(GetCommonDataType(FDataType, value.FDataType, false));
  const char sym = op == ArithOp::Sub ? '-' : op == ArithOp::Mul ? '*' : '/';
  // Types are screened before MakeOwned and any store, so an unsupported type raises with the
  // operator's own code, though the cast to the common type has already been made.
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical:
      break;
    default: {
      const int32_t code = op == ArithOp::Sub ? 30125 : op == ArithOp::Mul ? 30126 : 30127;
      throw ENVLException(code, "Not numeric argument in numeric operator '%s'", {std::string(1, sym)});
    }
  }
  MakeOwned();
  switch (FDataType) {
    case bftSignedInt8: Store(FData, IntOp(Load<int8_t>(FData), value.GetDataAsSignedInt8(), sym)); break;
    case bftSignedInt16: Store(FData, IntOp(Load<int16_t>(FData), value.GetDataAsSignedInt16(), sym)); break;
    case bftSignedInt32: Store(FData, IntOp(Load<int32_t>(FData), value.GetDataAsSignedInt32(), sym)); break;
    case bftSignedInt64: Store(FData, IntOp(Load<int64_t>(FData), value.GetDataAsSignedInt64(), sym)); break;
    case bftUnsignedInt8: Store(FData, IntOp(Load<uint8_t>(FData), value.GetDataAsUnsignedInt8(), sym)); break;
    case bftUnsignedInt16: Store(FData, IntOp(Load<uint16_t>(FData), value.GetDataAsUnsignedInt16(), sym)); break;
    case bftUnsignedInt32: Store(FData, IntOp(Load<uint32_t>(FData), value.GetDataAsUnsignedInt32(), sym)); break;
    case bftSingle: Store(FData, FloatOp(Load<float>(FData), value.GetDataAsSingle(), sym)); break;
    case bftDouble: Store(FData, FloatOp(Load<double>(FData), value.GetDataAsDouble(), sym)); break;
    case bftCurrency: Store(FData, FloatOp(Load<double>(FData), value.GetDataAsCurrency(), sym)); break;
    case bftExtended:
      vcl::Ext80::FromLongDouble(FloatOp(vcl::Ext80::Load(FData).ToLongDouble(), value.GetDataAsExtended(), sym))
          .Store(FData);
      break;
    case bftDate: Store(FData, IntOp(Load<int32_t>(FData), value.GetDataAsNVLDate(), sym)); break;
    case bftTime: Store(FData, IntOp(Load<int32_t>(FData), value.GetDataAsNVLTime(), sym)); break;
    case bftDateTime: {
      const TNVLDateTime v = value.GetDataAsNVLDateTime();
      int32_t days = Load<int32_t>(FData);
      const int32_t msOld = Load<int32_t>(static_cast<uint8_t*>(FData) + 4);
      int64_t ms;
      if (op == ArithOp::Sub) {
        days = WrapSub(days, v.Date);
        ms = int64_t{msOld} - v.Time;
        // One borrowed day is enough while both times lie within a day: 1000 - 2000 ms gives
        // -1000, which becomes 86399000 ms on the day before.
        if (ms < 0) {
          days = WrapSub(days, 1);
          ms += vcl::MSecsPerDay;
        }
      } else if (op == ArithOp::Mul) {
        days = WrapMul(days, v.Date);
        // The product of two times in milliseconds can far exceed 32 bits, so it is formed in 64
        // bits and whole days are carried out before it is narrowed.
        ms = int64_t{msOld} * v.Time;
        if (ms > vcl::MSecsPerDay - 1) {
          days = WrapAdd(days, static_cast<int32_t>(ms / vcl::MSecsPerDay));
          ms %= vcl::MSecsPerDay;
        }
      } else {
        days = IntDiv(days, v.Date);
        ms = IntDiv(msOld, v.Time);
      }
      Store(FData, days);
      Store(static_cast<uint8_t*>(FData) + 4, static_cast<int32_t>(ms));
      break;
    }
    default:  // bftLogical: every operator is OR
      Store(FData, static_cast<uint16_t>(Load<uint16_t>(FData) != 0 || value.GetDataAsBoolean() ? 0xFFFF : 0));
      break;
  }
}

}  // namespace nvl
