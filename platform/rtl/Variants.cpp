#include "platform/rtl/Variants.h"

#include <cmath>
#include <limits>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/Math.h"
#include "platform/win/CodePage.h"

namespace vcl {

namespace {

[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                              VarTypeAsText(to) + ")");
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError("Arithmetic overflow converting variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

bool IsIntegerType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return true;
    default:
      return false;
  }
}

// Text to a number the way a variant reads it: the user's settings first, then
// the Boolean names.
bool TextToNumber(const std::string& s, long double& v) {
  if (TryStrToFloat(s, v, FormatSettings)) return true;
  auto matches = [&](const std::vector<std::string>& names, const char* fallback) {
    if (names.empty()) return s == fallback;
    for (const auto& n : names)
      if (n.size() == s.size() && std::equal(n.begin(), n.end(), s.begin(), [](char a, char b) {
            return (a | 0x20) == (b | 0x20);
          }))
        return true;
    return false;
  };
  if (matches(TrueBoolStrs, "True")) {
    v = -1;
    return true;
  }
  if (matches(FalseBoolStrs, "False")) {
    v = 0;
    return true;
  }
  return false;
}

}  // namespace

Variant::Variant(const Variant& o)
    : FType(o.FType), FInt(o.FInt), FFloat(o.FFloat), FStr(o.FStr), FWStr(o.FWStr),
      FArray(o.FArray ? std::make_unique<ArrayData>(*o.FArray) : nullptr) {}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Variant::~Variant() = default;

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant Variant::FromDate(TDateTime d) {
  Variant v;
  v.FType = varDate;
  v.FFloat = d;
  return v;
}

int64_t Variant::AsInt64() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return FInt;
    case varCurrency:
      return Round(static_cast<long double>(FInt) / Currency::Scale);
    case varSingle:
    case varDouble:
    case varDate:
      if (!(FFloat >= -9223372036854775808.0 && FFloat < 9223372036854775808.0)) OverflowError(FType, varInt64);
      return Round(FFloat);
    case varString:
    case varOleStr: {
      const std::string s = FType == varString ? FStr : WideToAnsi(FWStr);
      int64_t i;
      if (TryStrToInt64(s, i)) return i;
      long double v;
      if (!TextToNumber(s, v)) CastError(FType, varInt64);
      if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) OverflowError(FType, varInt64);
      return Round(v);
    }
    default:
      CastError(FType, varInt64);
  }
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) OverflowError(FType, varInteger);
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  if (IsIntegerType(FType)) return static_cast<double>(FInt);
  switch (FType) {
    case varEmpty:
      return 0;
    case varSingle:
    case varDouble:
    case varDate:
      return FFloat;
    case varCurrency:
      return Currency::FromScaled(FInt).ToDouble();
    case varString:
    case varOleStr: {
      long double v;
      if (!TextToNumber(FType == varString ? FStr : WideToAnsi(FWStr), v)) CastError(FType, varDouble);
      return static_cast<double>(v);
    }
    default:
      CastError(FType, varDouble);
  }
}

Currency Variant::AsCurrency() const {
  if (FType == varCurrency) return Currency::FromScaled(FInt);
  if (FType == varString || FType == varOleStr) {
    Currency c;
    if (TextToCurr(FType == varString ? FStr : WideToAnsi(FWStr), c, FormatSettings.DecimalSeparator)) return c;
  }
  const double d = AsDouble();
  try {
    return Currency::FromDouble(d);
  } catch (const EInvalidOp&) {
    OverflowError(FType, varCurrency);
  }
}

TDateTime Variant::AsDateTime() const {
  if (FType == varString || FType == varOleStr) {
    TDateTime d;
    if (TryStrToDateTime(FType == varString ? FStr : WideToAnsi(FWStr), d, FormatSettings)) return d;
  }
  return AsDouble();
}

bool Variant::AsBoolean() const {
  if (FType == varNull || IsArray()) CastError(FType, varBoolean);
  if (FType == varString || FType == varOleStr) {
    long double v;
    if (!TextToNumber(FType == varString ? FStr : WideToAnsi(FWStr), v)) CastError(FType, varBoolean);
    return v != 0;
  }
  return AsDouble() != 0;
}

std::string Variant::AsString() const {
  if (IsIntegerType(FType) && FType != varBoolean) return IntToStr(FInt);
  switch (FType) {
    case varEmpty:
      return {};
    case varBoolean:
      return BoolToStr(FInt != 0, true);
    case varSingle:
    case varDouble:
      return FloatToStr(FFloat);
    case varDate:
      return DateTimeToStr(FFloat);
    case varCurrency:
      return CurrToStr(Currency::FromScaled(FInt));
    case varString:
      return FStr;
    case varOleStr:
      return WideToAnsi(FWStr);
    default:
      CastError(FType, varString);
  }
}

std::u16string Variant::AsWideString() const {
  if (FType == varOleStr) return FWStr;
  try {
    return AnsiToWide(AsString());
  } catch (const EVariantTypeCastError&) {
    CastError(FType, varOleStr);
  }
}

Variant::ArrayData& Variant::Array() const {
  if (!FArray) throw EVariantInvalidOpError("Invalid variant operation");
  return *FArray;
}

int32_t Variant::ArrayLowBound() const { return Array().Low; }

int32_t Variant::ArrayHighBound() const {
  const ArrayData& a = Array();
  return static_cast<int32_t>(static_cast<int64_t>(a.Low) + static_cast<int64_t>(a.Items.size()) - 1);
}

const Variant& Variant::GetElement(int32_t index) const {
  const ArrayData& a = Array();
  const int64_t k = static_cast<int64_t>(index) - a.Low;
  if (k < 0 || k >= static_cast<int64_t>(a.Items.size()))
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
  return a.Items[static_cast<size_t>(k)];
}

void Variant::PutElement(int32_t index, const Variant& value) {
  ArrayData& a = Array();
  const int64_t k = static_cast<int64_t>(index) - a.Low;
  if (k < 0 || k >= static_cast<int64_t>(a.Items.size()))
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
  a.Items[static_cast<size_t>(k)] = a.ElementType == varVariant ? value : VarAsType(value, a.ElementType);
}

std::string VarTypeAsText(TVarType type) {
  std::string name;
  switch (type & varTypeMask) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varDispatch: name = "Dispatch"; break;
    case varError: name = "Error"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varUnknown: name = "Unknown"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varString: name = "String"; break;
    default: name = '$' + IntToHex(type & varTypeMask, 4); break;
  }
  if (type & varArray) name.insert(0, "Array ");
  return name;
}

Variant VarArrayCreate(int32_t low, int32_t high, TVarType elementType) {
  if (high < low - 1 || static_cast<int64_t>(high) - low + 1 > (int64_t{1} << 24))
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
  Variant v;
  v.FType = static_cast<TVarType>(varArray | elementType);
  v.FArray = std::make_unique<Variant::ArrayData>();
  v.FArray->Low = low;
  v.FArray->ElementType = elementType;
  // Elements start as Empty, empty text, or zero of their type.
  const Variant init = elementType == varVariant  ? Variant()
                       : elementType == varString ? Variant(std::string())
                       : elementType == varOleStr ? Variant(std::u16string())
                                                  : VarAsType(Variant(int32_t{0}), elementType);
  v.FArray->Items.assign(static_cast<size_t>(static_cast<int64_t>(high) - low + 1), init);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  Variant a = VarArrayCreate(0, static_cast<int32_t>(values.size()) - 1, varVariant);
  int32_t i = 0;
  for (const Variant& v : values) a.PutElement(i++, v);
  return a;
}

Variant VarAsType(const Variant& value, TVarType type) {
  if (value.VType() == type) return value;
  auto fits = [&](int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) OverflowError(value.VType(), type);
    return v;
  };
  if (value.IsEmpty() || value.IsNull() || value.IsArray()) {
    if (type == varString && value.IsEmpty()) return Variant(std::string());
    if (type == varOleStr && value.IsEmpty()) return Variant(std::u16string());
    CastError(value.VType(), type);
  }
  switch (type) {
    case varSmallint: return Variant(static_cast<int16_t>(fits(value.AsInt64(), INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(value.AsInteger());
    case varShortInt: return Variant(static_cast<int8_t>(fits(value.AsInt64(), INT8_MIN, INT8_MAX)));
    case varByte: return Variant(static_cast<uint8_t>(fits(value.AsInt64(), 0, UINT8_MAX)));
    case varWord: return Variant(static_cast<uint16_t>(fits(value.AsInt64(), 0, UINT16_MAX)));
    case varLongWord: return Variant(static_cast<uint32_t>(fits(value.AsInt64(), 0, UINT32_MAX)));
    case varInt64: return Variant(value.AsInt64());
    case varSingle: return Variant(static_cast<float>(value.AsDouble()));
    case varDouble: return Variant(value.AsDouble());
    case varCurrency: return Variant(value.AsCurrency());
    case varDate: return Variant::FromDate(value.AsDateTime());
    case varBoolean: return Variant(value.AsBoolean());
    case varString: return Variant(value.AsString());
    case varOleStr: return Variant(value.AsWideString());
    default: CastError(value.VType(), type);
  }
}

std::string VarToStr(const Variant& value) { return value.IsNull() ? std::string() : value.AsString(); }

}  // namespace vcl
