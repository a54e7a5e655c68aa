// Unit NVLVariant: the engine's typed value holder, the coercion of storage
// types, the conversion of one value into another storage type, and the
// comparison and arithmetic of values.
//
// Values live in buffers in their in-memory layout (little-endian numbers,
// zero-terminated text, 16-bit Booleans written 0xFFFF for true, currency as a
// double, extended as the 10-byte x87 format, TNVLDateTime as day then
// milliseconds). The sources are NVLVariant.cpp (the holder), NVLVariantCast.cpp
// (coercion and conversion) and NVLVariantCompare.cpp (comparison, arithmetic).
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/Classes.h"
#include "platform/rtl/Variants.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

// ============================================================================
// Coercion and conversion (NVLVariantCast.cpp)
// ============================================================================

// The storage type two operands are brought into before they are compared or
// combined; bftUnknown when they have none. Symmetric. With preferDateTime a
// string meeting a date, time or date-time meets it as that date type.
TNVLBaseFieldType GetCommonDataType(TNVLBaseFieldType left, TNVLBaseFieldType right, bool preferDateTime);
// The same on declared types: the left declared type when the common storage type
// is the left one's, else the right declared type when it is the right one's,
// else the declared type of the common storage type (aftUnknown for none).
TNVLAdvancedFieldType GetCommonDataType(TNVLAdvancedFieldType left, TNVLAdvancedFieldType right,
                                        bool preferDateTime);

// Converts one value into a new block of MemoryManager holding it in the layout
// of `toType` (string results with their terminator; `newSize` is the block's
// size). `buffer` points at the value; for the four string types and the CLOBs it
// points at the text itself. `size` is the source's byte count, or -1 when not
// known; only the CLOB types use it (a CLOB of size <= 0 runs to its first zero).
// Raises ENVLException "Cannot cast from '<from>' to '<to>'" with 30052 when the
// pair has no conversion and 30051 when the conversion fails (text that does not
// parse, a date out of range, exhausted memory), whatever was raised inside.
TNVLMemBlock CastToNewBuffer(const void* buffer, int32_t size, TNVLBaseFieldType fromType,
                             TNVLBaseFieldType toType, int32_t& newSize);
TNVLMemBlock CastToNewBuffer(const void* buffer, int32_t size, TNVLBaseFieldType fromType,
                             TNVLBaseFieldType toType);

// ============================================================================
// Comparison (NVLVariantCompare.cpp)
// ============================================================================

// Compares the value at buffer1 (of type1) with the value at buffer2 (of type2).
// NULL sides are not read. Values of different types (and two CLOBs) meet in
// GetCommonDataType(type1, type2, true) through temporary conversions; values of
// one type are compared in place without allocation. `length` is -1 for whole
// strings, else the number of characters compared. Strings go through the
// locale's collation (CompareStringA/W of `locale`); numbers compare by value
// (NaN equals everything), Booleans false before true, date-times by day, then
// milliseconds. Raises 30044 for types without a common type, 30140 for a
// missing buffer, 30047 for a type without an order (BLOB, bytes), 30045 / 30046
// when the collation fails, and the conversion errors 30051 / 30052.
TNVLCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                                      TNVLBaseFieldType type2, bool isNull1, bool isNull2, int32_t length,
                                      bool ignoreCase, uint32_t locale);
// -1, 0 or +1 with NULL before every value (two NULLs are equal).
int32_t CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TNVLBaseFieldType type1,
                                    TNVLBaseFieldType type2, bool isNull1, bool isNull2, int32_t length,
                                    bool ignoreCase, uint32_t locale);

// ============================================================================
// The value holder (NVLVariant.cpp; Compare and arithmetic in
// NVLVariantCompare.cpp)
// ============================================================================

// One typed value: its storage type, a buffer with its bytes and a null state.
// The buffer is owned (from MemoryManager, released on Clear, retyping and
// destruction) or borrowed (someone else's, typically a record buffer; never
// freed, resized or written by the holder). The value is NULL when the null flag
// is set or there is no buffer. A held string ends with its terminator inside
// DataSize; setting an empty string leaves the holder NULL.
class TNVLVariant {
 public:
  explicit TNVLVariant(TNVLBaseFieldType dataType = bftUnknown);
  virtual ~TNVLVariant();
  TNVLVariant(const TNVLVariant&) = delete;
  TNVLVariant& operator=(const TNVLVariant&) = delete;

  TNVLBaseFieldType DataType() const { return FDataType; }
  // Bytes in Data: the type's size for fixed-size types, text length + 1 (8-bit)
  // or 2(length + 1) (UTF-16) for strings, the byte count for BLOBs; 0 without a
  // buffer.
  int32_t DataSize() const { return FDataSize; }
  void* Data() const { return FData; }
  bool Borrowed() const { return FBorrowed; }
  // 0 when present, non-zero (255) when NULL.
  uint8_t NullFlag() const { return FNullFlag; }

  // ---- lifetime and state ----
  // Releases an owned buffer; the holder becomes a NULL of `dataType` without buffer.
  void Clear(TNVLBaseFieldType dataType = bftUnknown);
  // Sets the null flag only: type and buffer stay, so a later set of the same
  // fixed-size type reuses the buffer. The argument is ignored.
  void SetNull(TNVLBaseFieldType dataType = bftUnknown);
  bool GetIsNull() const { return FNullFlag != 0 || FData == nullptr; }
  // Raises 30016 "Value is Null".
  void CheckDataForNull() const;
  // A NULL holder is retyped (its buffer released); a present value is cast, and
  // becomes a NULL of the new type when the cast fails.
  void SetDataType(TNVLBaseFieldType dataType);
  // Converts the value in place; NULL is only retyped. A failed conversion raises
  // 30051 / 30052 and leaves the holder unchanged.
  void Cast(TNVLBaseFieldType dataType);

  // ---- raw data ----
  // Stores `size` raw bytes of `dataType`: borrowed without copyData, else copied
  // into the holder's own buffer (reused when it has exactly `size` bytes).
  void SetData(const void* buffer, int32_t size, TNVLBaseFieldType dataType, bool copyData);
  // Takes source's type, size and null state; copies its bytes with copyData,
  // else points at source's buffer (which the source keeps owning). Assigning a
  // holder to itself changes nothing.
  void Assign(const TNVLVariant& source, bool copyData);
  // Copies the raw bytes to address and returns true; false without copying for
  // NULL and for a string of DataSize <= 1. maxSize -1 means the caller guarantees
  // room; a smaller maxSize than DataSize raises 20056 "Buffer size exceeded".
  bool CopyDataToAddress(void* address, int32_t maxSize) const;
  // The common path of the typed setters. `buffer` points at the value in the
  // layout of `dataType`, except for the four string types where it points at a
  // pointer to zero-terminated text. The value is converted into the holder's
  // type (an untyped holder takes `dataType`); a failed conversion raises and
  // leaves the holder NULL.
  void SetDataValue(const void* buffer, TNVLBaseFieldType dataType);
  // The common path of the typed getters: the value in `dataType`, converted when
  // the holder's type differs. Raises 30016 for NULL. The raw form copies the
  // value's bytes (at most `size`, the rest zeroed); the string forms take 8-bit
  // text (bftChar, bftVarchar, and bftBlob: all bytes but the last) or UTF-16 text.
  void GetDataValue(void* buffer, int32_t size, TNVLBaseFieldType dataType) const;
  void GetDataValue(std::string& value, TNVLBaseFieldType dataType) const;
  void GetDataValue(std::u16string& value, TNVLBaseFieldType dataType) const;
  // Converts a copy of the value into `dataType` and delivers it.
  void CastResultToType(TNVLBaseFieldType dataType, void* value, int32_t size) const;
  void CastResultToType(TNVLBaseFieldType dataType, std::string& value) const;
  void CastResultToType(TNVLBaseFieldType dataType, std::u16string& value) const;
  // Converts the value at `buffer` (of `dataType`; for string types `buffer`
  // points at the text) into the holder's type and takes it as the holder's owned
  // value. The conversion is made into a new block first: when it fails the
  // holder keeps its old value.
  void CastAndSetData(const void* buffer, TNVLBaseFieldType dataType);

  // ---- typed accessors: a setter converts into the holder's type, a getter out
  // of it; getters raise 30016 for NULL ----
  void SetDataAsSignedInt8(int8_t value);
  void SetDataAsSignedInt16(int16_t value);
  void SetDataAsSignedInt32(int32_t value);
  void SetDataAsSignedInt64(int64_t value);
  void SetDataAsUnsignedInt8(uint8_t value);
  void SetDataAsUnsignedInt16(uint16_t value);
  void SetDataAsUnsignedInt32(uint32_t value);
  void SetDataAsString(const std::string& value);       // bftVarchar; "" sets NULL
  void SetDataAsWideString(const std::u16string& value);  // bftWideVarchar; u"" sets NULL
  void SetDataAsSingle(float value);
  void SetDataAsDouble(double value);
  void SetDataAsExtended(long double value);  // stored as the 10-byte format
  void SetDataAsNVLDate(int32_t value);
  void SetDataAsTDate(vcl::TDateTime value);
  void SetDataAsNVLTime(int32_t value);
  void SetDataAsTTime(vcl::TDateTime value);
  void SetDataAsNVLDateTime(const TNVLDateTime& value);
  void SetDataAsTDateTime(vcl::TDateTime value);
  void SetDataAsBoolean(bool value);  // stored as 0xFFFF / 0
  void SetDataAsCurrency(double value);

  int8_t GetDataAsSignedInt8() const;
  int16_t GetDataAsSignedInt16() const;
  int32_t GetDataAsSignedInt32() const;
  int64_t GetDataAsSignedInt64() const;
  uint8_t GetDataAsUnsignedInt8() const;
  uint16_t GetDataAsUnsignedInt16() const;
  uint32_t GetDataAsUnsignedInt32() const;
  std::string GetDataAsString() const;
  std::u16string GetDataAsWideString() const;
  float GetDataAsSingle() const;
  double GetDataAsDouble() const;
  long double GetDataAsExtended() const;
  int32_t GetDataAsNVLDate() const;
  vcl::TDateTime GetDataAsTDate() const;
  int32_t GetDataAsNVLTime() const;
  vcl::TDateTime GetDataAsTTime() const;
  TNVLDateTime GetDataAsNVLDateTime() const;
  vcl::TDateTime GetDataAsTDateTime() const;
  bool GetDataAsBoolean() const;
  double GetDataAsCurrency() const;

  // ---- platform variants ----
  // By type code: Empty and Null set NULL; VT_I2, VT_I4, VT_R4, VT_R8, VT_CY,
  // VT_DATE, VT_BSTR, VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8 and the 8-bit
  // strings (256 to 287) go through the matching setter; anything else raises
  // 30113 "Unsupported Variant Type <code>".
  void SetDataAsVariant(const vcl::Variant& value);
  // NULL gives Null; otherwise by type (reals and currency as VT_R8, dates and
  // times as VT_R8 day fractions, date-times as VT_DATE). Types without a variant
  // form raise 30114 "Unsupported Variant Type <type name>"; a BLOB ends in the
  // conversion error 30052.
  vcl::Variant GetDataAsVariant() const;

  // ---- questions about the type ----
  bool IsNumericDataType() const;
  bool IsStringDataType() const;
  bool IsWideStringDataType() const;
  bool IsBlobDataType() const;
  bool IsDateTimeDataType() const;
  // Characters of a string value; -1 for NULL or a value that is not a string.
  int32_t StrLen() const;

  // ---- stream form: type byte, null byte (255 NULL / 0 present), then for a
  // present value int32 DataSize and the DataSize bytes of the value ----
  void SaveToStream(vcl::TStream& stream) const;
  // Clears the holder to bftUnknown, then reads the stream form. A size that is
  // negative, beyond the rest of the stream, different from a fixed-size type's
  // size, or a string without its terminator raises 10186; size 0 is refused by
  // the memory manager (30286); short reads raise 10183 to 10186.
  void LoadFromStream(vcl::TStream& stream);

  // ---- comparison and arithmetic (NVLVariantCompare.cpp) ----
  // The holder (left) against value (right). Partial compares strings over the
  // shorter one's length. Without rawNullResult the NULL cases become
  // cmprLower / cmprGreater / cmprEqual.
  TNVLCompareResult Compare(const TNVLVariant& value, bool rawNullResult, bool ignoreCase, bool partial) const;
  // Negates the value in place (Booleans: NOT). INT32_MIN, INT64_MIN and a NULL
  // date raise the platform's integer-overflow error; time, date-time and
  // non-numeric types raise 30123.
  void InvertValue();
  // holder := holder op value, in the operands' common type. Integer results wrap.
  // A NULL operand makes the result NULL, except that Add treats NULL as an empty
  // string for a string holder. Division errors that are not the engine's own
  // (division by zero, INT_MIN / -1, invalid floating-point operations) raise
  // 30128 "Division error: <message>".
  void Add(const TNVLVariant& value);
  void Sub(const TNVLVariant& value);
  void Mul(const TNVLVariant& value);
  void Division(const TNVLVariant& value);

 private:
  template <class T>
  void SetFixed(TNVLBaseFieldType type, T value);
  template <class T>
  T GetFixed(TNVLBaseFieldType type) const;
  // Replaces the value by an owned block (type kept, null flag 0).
  void TakeBlock(TNVLMemBlock block, int32_t size);
  // Sets an owned copy of text in the holder's (string) type.
  void SetOwnedText(const std::string& text);
  void SetOwnedWideText(const std::u16string& text);
  // Copies a borrowed buffer so that the value can be changed in place.
  void MakeOwned();
  enum class ArithOp : uint8_t { Sub, Mul, Div };
  void Arithmetic(const TNVLVariant& value, ArithOp op);

  TNVLBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  void* FData = nullptr;
  bool FBorrowed = false;
  uint8_t FNullFlag = 255;
};

}  // namespace nvl
