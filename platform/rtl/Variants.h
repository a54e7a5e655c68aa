// The platform's variant: a self-describing value with the OLE-compatible type
// codes (plus 256 for the platform's 8-bit string), Empty and Null, and
// one-dimensional variant arrays.
//
// Copies are deep: assigning a variant array copies its elements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace vcl {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// "Could not convert variant of type (<from>) into type (<to>)".
VCL_EXCEPTION_CLASS(EVariantTypeCastError, EVariantError);
// "Arithmetic overflow converting variant of type (<from>) into type (<to>)".
VCL_EXCEPTION_CLASS(EVariantOverflowError, EVariantError);
// "Variant or safe array index out of bounds".
VCL_EXCEPTION_CLASS(EVariantBadIndexError, EVariantError);
// "Invalid variant operation" for array operations on a non-array and the like.
VCL_EXCEPTION_CLASS(EVariantInvalidOpError, EVariantError);

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept = default;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept = default;
  ~Variant();

  Variant(int8_t v) : FType(varShortInt), FInt(v) {}
  Variant(uint8_t v) : FType(varByte), FInt(v) {}
  Variant(int16_t v) : FType(varSmallint), FInt(v) {}
  Variant(uint16_t v) : FType(varWord), FInt(v) {}
  Variant(int32_t v) : FType(varInteger), FInt(v) {}
  Variant(uint32_t v) : FType(varLongWord), FInt(v) {}
  Variant(int64_t v) : FType(varInt64), FInt(v) {}
  Variant(float v) : FType(varSingle), FFloat(v) {}
  Variant(double v) : FType(varDouble), FFloat(v) {}
  Variant(bool v) : FType(varBoolean), FInt(v ? -1 : 0) {}
  Variant(Currency v) : FType(varCurrency), FInt(v.Scaled) {}
  Variant(const char* v) : FType(varString), FStr(v ? v : "") {}
  Variant(std::string v) : FType(varString), FStr(std::move(v)) {}
  Variant(const char16_t* v) : FType(varOleStr), FWStr(v ? v : u"") {}
  Variant(std::u16string v) : FType(varOleStr), FWStr(std::move(v)) {}
  // Any other pointer would silently become a Boolean.
  template <class T>
  Variant(const T*) = delete;

  static Variant Null();
  static Variant FromDate(TDateTime v);

  TVarType VType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }

  // Conversions. Null and arrays raise EVariantTypeCastError; Empty gives 0, ""
  // or false; Booleans are -1 and 0 as numbers and "True"/"False" as text; text
  // is parsed with the user's settings. Narrowing out of range raises
  // EVariantOverflowError; reals are rounded half to even into integers.
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;
  std::u16string AsWideString() const;

  // Arrays. Indexes run from the low to the high bound; a bad index raises
  // EVariantBadIndexError, a non-array EVariantInvalidOpError. A typed array
  // converts what it is given into its element type.
  int32_t ArrayLowBound() const;
  int32_t ArrayHighBound() const;
  const Variant& GetElement(int32_t index) const;
  void PutElement(int32_t index, const Variant& value);

 private:
  friend Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType);
  struct ArrayData {
    int32_t Low = 0;
    TVarType ElementType = varVariant;
    std::vector<Variant> Items;
  };
  ArrayData& Array() const;

  TVarType FType = varEmpty;
  int64_t FInt = 0;    // integers, Boolean (-1/0), currency (scaled)
  double FFloat = 0;   // single, double, date
  std::string FStr;
  std::u16string FWStr;
  std::unique_ptr<ArrayData> FArray;
};

// The name of a type code as messages show it ("Integer", "OleStr", "String" ...).
std::string VarTypeAsText(TVarType type);
// A one-dimensional array with bounds low..high of elements of one type
// (varVariant for mixed elements), each initialised to Empty or zero.
Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType);
// A varVariant array 0..n-1 of the given values.
Variant VarArrayOf(std::initializer_list<Variant> values);
// The value converted to a simple type code; Empty and Null convert only to themselves.
Variant VarAsType(const Variant& value, TVarType type);
// The text of a variant; "" for Null.
std::string VarToStr(const Variant& value);
// The Null variant.
inline Variant NullVariant() { return Variant::Null(); }

}  // namespace vcl
