// The value holder: ownership of its buffer, typed access, platform variants
// and the stream form.

#include "nivoladb/types/NVLVariant.h"

#include <cstring>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Ext80.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLTypesRoutines.h"

namespace nvl {

namespace {

bool IsText8(TNVLBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool IsText16(TNVLBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

// Stream-form codes: write, then read, for the type byte, the null byte, the size
// and the data.
constexpr int32_t kWriteType = 10179, kWriteNull = 10180, kWriteSize = 10181, kWriteData = 10182;
constexpr int32_t kReadType = 10183, kReadNull = 10184, kReadSize = 10185, kReadData = 10186;

[[noreturn]] void RaiseNull() { throw ENVLException(30016, "Value is Null"); }

// The bytes of `size` at `p` as 8-bit text (up to the first zero).
std::string TextOf(const void* p, int32_t size) {
  const char* s = static_cast<const char*>(p);
  // The bounded length keeps the scan inside the buffer when it holds no zero, and a size of zero
  // or less gives an empty string.
  return std::string(s, strnlen(s, size > 0 ? static_cast<size_t>(size) : 0));
}

std::u16string WideTextOf(const void* p, int32_t size) {
  std::u16string w;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // A unit is read only when both of its bytes lie inside size, so a size of 5 reads the units at
  // offsets 0 and 2 and ignores the last byte. The copy through memcpy allows an unaligned buffer.
  for (int32_t n = 0; n + 1 < size; n += 2) {
    char16_t u;
    std::memcpy(&u, b + n, 2);
    if (u == 0) break;
    w += u;
  }
  return w;
}

}  // namespace

TNVLVariant::TNVLVariant(TNVLBaseFieldType dataType) : FDataType(dataType) {}

TNVLVariant::~TNVLVariant() {
  // A borrowed buffer is left alone, since its lender releases it.
  if (FData && !FBorrowed) {
    try {
      MemoryManager->FreeAndNillMem(FData);
    } catch (...) {
      // A destructor cannot report a damaged block.
    }
  }
}

// ---- lifetime and state ------------------------------------------------------------

void TNVLVariant::Clear(TNVLBaseFieldType dataType) {
  // The fields are reset before the old block is freed, so an error from the memory manager leaves
  // an empty null value rather than one that still points at the block. A borrowed block is
  // dropped without being freed.
  void* old = FBorrowed ? nullptr : FData;
  FData = nullptr;
  FDataSize = 0;
  FBorrowed = false;
  FNullFlag = 255;
  FDataType = dataType;
  if (old) MemoryManager->FreeAndNillMem(old);
}

// Only the flag changes: the held type and the buffer stay, and the argument is ignored.
// SetDataValue can therefore write a later value of the same fixed-size type into the buffer that
// is still there.
void TNVLVariant::SetNull(TNVLBaseFieldType) { FNullFlag = 255; }

void TNVLVariant::CheckDataForNull() const {
  if (GetIsNull()) RaiseNull();
}

void TNVLVariant::SetDataType(TNVLBaseFieldType dataType) {
  // A null value has nothing to convert, so it just takes the new type, giving up any buffer that
  // was left behind.
  if (GetIsNull()) {
    if (FData)
      Clear(dataType);
    else
      FDataType = dataType;
    return;
  }
  try {
    Cast(dataType);
  } catch (const std::exception&) {
    // A failed conversion costs the value instead of reaching the caller: the result is null, but
    // it has the requested type. Call Cast directly when the failure must be seen.
    Clear(dataType);
  }
}

// Ownership of the block passes to this value, which becomes non-null. FDataType is not touched,
// so the caller must have set it to match the block. The old block is freed last, when the fields
// already describe the new one.
void TNVLVariant::TakeBlock(TNVLMemBlock block, int32_t size) {
  void* old = FBorrowed ? nullptr : FData;
  FData = block.release();
  FDataSize = size;
  FBorrowed = false;
  FNullFlag = 0;
  if (old) MemoryManager->FreeAndNillMem(old);
}

void TNVLVariant::Cast(TNVLBaseFieldType dataType) {
  if (dataType == FDataType) return;
  if (GetIsNull()) {
    Clear(dataType);
    return;
  }
  // This pair is handled here because the terminator has to be added, which needs one byte more
  // than the CLOB has.
  if (FDataType == bftClob && dataType == bftVarchar) {
    // A CLOB's bytes are its text without terminator.
    TNVLMemBlock block(MemoryManager->GetMem(vcl::CheckedAdd(FDataSize, 1)));
    std::memcpy(block.get(), FData, static_cast<size_t>(FDataSize));
    static_cast<uint8_t*>(block.get())[FDataSize] = 0;
    // The size of a string counts its terminator, so a CLOB of 5 bytes becomes a value of size 6,
    // from which StrLen gives 5 again.
    const int32_t size = FDataSize + 1;
    FDataType = dataType;
    TakeBlock(std::move(block), size);
    return;
  }
  int32_t newSize;
  TNVLMemBlock block = CastToNewBuffer(FData, FDataSize, FDataType, dataType, newSize);
  // The type changes only after the conversion has succeeded. If CastToNewBuffer raises, the old
  // type and data are still in place and still match.
  FDataType = dataType;
  TakeBlock(std::move(block), newSize);
}

// Turns a borrowed buffer into a private copy, after which the lender may release or change the
// original. The copy is allocated before any field changes, so a failed allocation leaves the
// value borrowing as before.
void TNVLVariant::MakeOwned() {
  if (!FBorrowed || !FData) return;
  TNVLMemBlock block(MemoryManager->GetMem(FDataSize));
  std::memcpy(block.get(), FData, static_cast<size_t>(FDataSize));
  FBorrowed = false;
  FData = block.release();
}

// ---- raw data ------------------------------------------------------------------------

void TNVLVariant::SetData(const void* buffer, int32_t size, TNVLBaseFieldType dataType, bool copyData) {
  if (!copyData) {
    // Clearing first releases a block this value owned. The caller's pointer is then kept as it
    // is, so the buffer must outlive this value or its next change, unless MakeOwned is called in
    // time.
    Clear(FDataType);
    FData = const_cast<void*>(buffer);
  } else {
    // An owned block of exactly the same size is written over in place, which saves a trip to the
    // memory manager. A borrowed one is not reused, because that would write into the lender's
    // memory.
    if (!(FData && !FBorrowed && FDataSize == size)) {
      Clear(FDataType);
      FData = MemoryManager->GetMem(size);
    }
    // The regions may overlap when the block is reused and the buffer points into it, which memcpy
    // does not allow.
    std::memmove(FData, buffer, static_cast<size_t>(size));
  }
  FDataType = dataType;
  FDataSize = size;
  FNullFlag = 0;
  FBorrowed = !copyData;
}

void TNVLVariant::Assign(const TNVLVariant& source, bool copyData) {
  if (&source == this) return;
  Clear(source.FDataType);
  FDataSize = source.FDataSize;
  FNullFlag = source.FNullFlag;
  FBorrowed = !copyData;
  // A null source hands over its type and its null flag, but no block.
  if (source.GetIsNull()) return;
  if (copyData) {
    void* block = MemoryManager->GetMem(source.FDataSize);
    std::memcpy(block, source.FData, static_cast<size_t>(source.FDataSize));
    FData = block;
  } else {
    // Both values now point at one block, and only the source may free it. The source must keep it
    // until this value is changed, destroyed or given its own copy by MakeOwned.
    FData = source.FData;
  }
}

bool TNVLVariant::CopyDataToAddress(void* address, int32_t maxSize) const {
  if (GetIsNull()) return false;
  // A string of one byte is its terminator alone, so empty 8-bit text is reported like null: the
  // result is false and the address is not written.
  if (IsStringFieldType(FDataType) && FDataSize <= 1) return false;
  // A maxSize of -1 turns the check off; the caller then vouches that the address has room for all
  // FDataSize bytes, terminator included.
  if (maxSize != -1 && maxSize < FDataSize) throw ENVLException(20056, "Buffer size exceeded");
  std::memcpy(address, FData, static_cast<size_t>(FDataSize));
  return true;
}

// For the string types the buffer holds a pointer to zero-terminated text; for the others it holds
// the value itself. The type this value already has wins: the input is converted to it, so an
// integer set on a bftVarchar value is stored as text.
void TNVLVariant::SetDataValue(const void* buffer, TNVLBaseFieldType dataType) {
  const bool isString = IsStringFieldType(dataType);
  // This is the quick path for repeated sets of one fixed-size type: the owned block already has
  // the right size and is overwritten without a new allocation.
  if (FDataType == dataType && FData && !FBorrowed && !isString &&
      FDataSize == GetDataSizeInMemory(dataType, 0)) {
    std::memcpy(FData, buffer, static_cast<size_t>(FDataSize));
  } else {
    // Clearing also sets the null flag, so an error in a later step leaves a null value of the
    // same type instead of a half-written one.
    if (FData) Clear(FDataType);
    // A value without a type adopts the type of its first input, and later inputs are converted to
    // that.
    if (FDataType == bftUnknown) FDataType = dataType;
    if (isString) {
      const void* text;
      std::memcpy(&text, buffer, sizeof text);
      char16_t first = 0;
      // One code unit is enough to recognise empty text. For 8-bit text a single byte is loaded
      // and the other half of first stays zero from its initialisation.
      if (text) std::memcpy(&first, text, IsText16(dataType) ? 2 : 1);
      const bool empty = first == 0;
      // Empty text and a null text pointer both leave here, before the null flag is cleared, so no
      // terminator-only block is stored.
      if (empty) return;
    }
    if (FDataType == dataType) {
      void* block = nullptr;
      int32_t size = 0;
      // AllocMemAndSetData follows the pointer to the text itself, so the buffer is passed on
      // unchanged; the cast in the other branch needs the text address and has to unwrap it first.
      AllocMemAndSetData(dataType, buffer, block, size);
      FData = block;
      FDataSize = size;
    } else {
      const void* source = buffer;
      if (isString) std::memcpy(&source, buffer, sizeof source);
      int32_t size;
      TNVLMemBlock block = CastToNewBuffer(source, -1, dataType, FDataType, size);
      FData = block.release();
      FDataSize = size;
    }
  }
  FNullFlag = 0;
  FBorrowed = false;
}

namespace {

// An integer of an integer type, widened; false for other types.
bool LoadWideInteger(const void* p, int32_t size, TNVLBaseFieldType type, int64_t& v) {
  // The type of the argument selects width and sign: the unsigned 32-bit value 4294967295 stays
  // positive, while a signed byte of -1 stays -1. A block shorter than the type gives false, which
  // sends the caller to the general conversion.
  auto load = [&](auto x) {
    if (size < static_cast<int32_t>(sizeof x)) return false;
    std::memcpy(&x, p, sizeof x);
    v = static_cast<int64_t>(x);
    return true;
  };
  switch (type) {
    case bftSignedInt8: return load(int8_t{});
    case bftSignedInt16: return load(int16_t{});
    case bftSignedInt32: return load(int32_t{});
    case bftSignedInt64: return load(int64_t{});
    case bftUnsignedInt8: return load(uint8_t{});
    case bftUnsignedInt16: return load(uint16_t{});
    case bftUnsignedInt32: return load(uint32_t{});
    default: return false;
  }
}

}  // namespace

// Exactly size bytes of the buffer are written on every path that returns, whatever the length of
// the held value. A null value raises 30016 before the buffer is touched.
void TNVLVariant::GetDataValue(void* buffer, int32_t size, TNVLBaseFieldType dataType) const {
  CheckDataForNull();
  // Integers read as 64-bit integers or doubles, as arithmetic does, without a
  // conversion buffer; the values are the cast's.
  int64_t whole;
  if (FDataType != dataType && (dataType == bftSignedInt64 || dataType == bftDouble) &&
      size == static_cast<int32_t>(sizeof(int64_t)) && LoadWideInteger(FData, FDataSize, FDataType, whole)) {
    if (dataType == bftSignedInt64) {
      std::memcpy(buffer, &whole, sizeof whole);
    } else {
      const double d = static_cast<double>(static_cast<long double>(whole));
      std::memcpy(buffer, &d, sizeof d);
    }
    return;
  }
  if (FDataType != dataType) {
    CastResultToType(dataType, buffer, size);
    return;
  }
  // With equal types the bytes are copied directly. A 4-byte value read into 8 bytes is followed
  // by 4 zeros, and a longer value is cut at size without an error, which for text can drop the
  // terminator.
  const int32_t n = FDataSize < size ? FDataSize : size;
  std::memcpy(buffer, FData, static_cast<size_t>(n));
  if (n < size) std::memset(static_cast<uint8_t*>(buffer) + n, 0, static_cast<size_t>(size - n));
}

void TNVLVariant::GetDataValue(std::string& value, TNVLBaseFieldType dataType) const {
  CheckDataForNull();
  if (FDataType != dataType) {
    CastResultToType(dataType, value);
  } else if (dataType == bftBlob) {
    // The length comes from the stored size and not from a search for a zero, so zeros inside the
    // data are kept.
    value.assign(static_cast<const char*>(FData), FDataSize > 0 ? static_cast<size_t>(FDataSize - 1) : 0);
  } else {
    value = TextOf(FData, FDataSize);
  }
}

void TNVLVariant::GetDataValue(std::u16string& value, TNVLBaseFieldType dataType) const {
  CheckDataForNull();
  if (FDataType != dataType)
    CastResultToType(dataType, value);
  else
    value = WideTextOf(FData, FDataSize);
}

void TNVLVariant::CastResultToType(TNVLBaseFieldType dataType, void* value, int32_t size) const {
  int32_t newSize;
  // The conversion works in a temporary block that is released on return, so reading a value as
  // another type does not change the held one.
  TNVLMemBlock block = CastToNewBuffer(FData, FDataSize, FDataType, dataType, newSize);
  const int32_t n = newSize < size ? newSize : size;
  std::memcpy(value, block.get(), static_cast<size_t>(n));
  if (n < size) std::memset(static_cast<uint8_t*>(value) + n, 0, static_cast<size_t>(size - n));
}

void TNVLVariant::CastResultToType(TNVLBaseFieldType dataType, std::string& value) const {
  int32_t newSize;
  TNVLMemBlock block = CastToNewBuffer(FData, FDataSize, FDataType, dataType, newSize);
  // The size of the converted text includes its terminator, which the string must not contain: a
  // newSize of 6 gives 5 characters.
  value.assign(static_cast<const char*>(block.get()), newSize > 0 ? static_cast<size_t>(newSize - 1) : 0);
}

void TNVLVariant::CastResultToType(TNVLBaseFieldType dataType, std::u16string& value) const {
  int32_t newSize;
  TNVLMemBlock block = CastToNewBuffer(FData, FDataSize, FDataType, dataType, newSize);
  // newSize counts bytes and the string counts units: 12 bytes are 6 units, less the terminator 5.
  // The string gets its length first, and the units are then copied over the zeros.
  value.assign(newSize / 2 > 0 ? static_cast<size_t>(newSize / 2 - 1) : 0, u'\0');
  std::memcpy(value.data(), block.get(), value.size() * 2);
}

// Converts into the type this value already has, unlike Cast, which changes the type. The old
// block is replaced only after the conversion has succeeded.
void TNVLVariant::CastAndSetData(const void* buffer, TNVLBaseFieldType dataType) {
  int32_t newSize;
  TNVLMemBlock block = CastToNewBuffer(buffer, -1, dataType, FDataType, newSize);
  TakeBlock(std::move(block), newSize);
}

void TNVLVariant::SetOwnedText(const std::string& text) {
  // The checked steps raise an error when the text and its terminator do not fit a 32-bit size.
  // The held type is not changed here, so it must already be an 8-bit string type.
  TNVLMemBlock block(MemoryManager->GetMem(vcl::CheckedAdd(vcl::CheckedCast<int32_t>(text.size()), 1)));
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  TakeBlock(std::move(block), static_cast<int32_t>(text.size() + 1));
}

void TNVLVariant::SetOwnedWideText(const std::u16string& text) {
  // The size is in bytes and includes a two-byte terminator, so 5 units need (5 + 1) * 2 = 12.
  const int32_t size = vcl::CheckedMul(vcl::CheckedAdd(vcl::CheckedCast<int32_t>(text.size()), 1), 2);
  TNVLMemBlock block(MemoryManager->GetMem(size));
  std::memcpy(block.get(), text.c_str(), static_cast<size_t>(size));
  TakeBlock(std::move(block), size);
}

// ---- typed accessors -------------------------------------------------------------------

template <class T>
void TNVLVariant::SetFixed(TNVLBaseFieldType type, T value) {
  // T must be exactly as wide as the storage type: SetDataValue gets only an address and takes the
  // number of bytes from the type, so a narrower T would be read past its end.
  SetDataValue(&value, type);
}

template <class T>
T TNVLVariant::GetFixed(TNVLBaseFieldType type) const {
  T v;
  // Here the width of T is passed along, and type must be the one that T represents, since the
  // bytes are copied into it without further conversion.
  GetDataValue(&v, static_cast<int32_t>(sizeof v), type);
  return v;
}

void TNVLVariant::SetDataAsSignedInt8(int8_t v) { SetFixed(bftSignedInt8, v); }
void TNVLVariant::SetDataAsSignedInt16(int16_t v) { SetFixed(bftSignedInt16, v); }
void TNVLVariant::SetDataAsSignedInt32(int32_t v) { SetFixed(bftSignedInt32, v); }
void TNVLVariant::SetDataAsSignedInt64(int64_t v) { SetFixed(bftSignedInt64, v); }
void TNVLVariant::SetDataAsUnsignedInt8(uint8_t v) { SetFixed(bftUnsignedInt8, v); }
void TNVLVariant::SetDataAsUnsignedInt16(uint16_t v) { SetFixed(bftUnsignedInt16, v); }
void TNVLVariant::SetDataAsUnsignedInt32(uint32_t v) { SetFixed(bftUnsignedInt32, v); }
void TNVLVariant::SetDataAsString(const std::string& v) {
  const char* text = v.c_str();
  // String types expect the address of a pointer to the text, hence the local variable. The length
  // of the string object is lost on the way, so for a value held as text anything after an
  // embedded zero is cut off.
  SetDataValue(&text, bftVarchar);
}
void TNVLVariant::SetDataAsWideString(const std::u16string& v) {
  const char16_t* text = v.c_str();
  SetDataValue(&text, bftWideVarchar);
}
void TNVLVariant::SetDataAsSingle(float v) { SetFixed(bftSingle, v); }
void TNVLVariant::SetDataAsDouble(double v) { SetFixed(bftDouble, v); }
// bftExtended takes 10 bytes in memory, which need not be the size of long double, so the number
// is packed into Ext80 first and unpacked again by GetDataAsExtended.
void TNVLVariant::SetDataAsExtended(long double v) { SetFixed(bftExtended, vcl::Ext80::FromLongDouble(v)); }
void TNVLVariant::SetDataAsNVLDate(int32_t v) { SetFixed(bftDate, v); }
// The time of day is dropped: 2.75 has 2 whole days and is stored as 2 + 693594 = 693596.
void TNVLVariant::SetDataAsTDate(vcl::TDateTime v) { SetFixed(bftDate, DateToNVLDate(v)); }
void TNVLVariant::SetDataAsNVLTime(int32_t v) { SetFixed(bftTime, v); }
void TNVLVariant::SetDataAsTTime(vcl::TDateTime v) { SetFixed(bftTime, TimeToNVLTime(v)); }
void TNVLVariant::SetDataAsNVLDateTime(const TNVLDateTime& v) {
  // The date takes the first four bytes and the time the last four. GetDataAsNVLDateTime splits
  // them the same way, so the two must change together.
  uint8_t b[8];
  std::memcpy(b, &v.Date, 4);
  std::memcpy(b + 4, &v.Time, 4);
  SetDataValue(b, bftDateTime);
}
// Both parts are converted in one call, so a time that rounds up to midnight carries into the
// date.
void TNVLVariant::SetDataAsTDateTime(vcl::TDateTime v) { SetDataAsNVLDateTime(DateTimeToNVLDateTime(v)); }
// True is stored with all 16 bits set, but GetDataAsBoolean accepts every non-zero word as true.
void TNVLVariant::SetDataAsBoolean(bool v) { SetFixed(bftLogical, static_cast<uint16_t>(v ? 0xFFFF : 0)); }
void TNVLVariant::SetDataAsCurrency(double v) { SetFixed(bftCurrency, v); }

int8_t TNVLVariant::GetDataAsSignedInt8() const { return GetFixed<int8_t>(bftSignedInt8); }
int16_t TNVLVariant::GetDataAsSignedInt16() const { return GetFixed<int16_t>(bftSignedInt16); }
int32_t TNVLVariant::GetDataAsSignedInt32() const { return GetFixed<int32_t>(bftSignedInt32); }
int64_t TNVLVariant::GetDataAsSignedInt64() const { return GetFixed<int64_t>(bftSignedInt64); }
uint8_t TNVLVariant::GetDataAsUnsignedInt8() const { return GetFixed<uint8_t>(bftUnsignedInt8); }
uint16_t TNVLVariant::GetDataAsUnsignedInt16() const { return GetFixed<uint16_t>(bftUnsignedInt16); }
uint32_t TNVLVariant::GetDataAsUnsignedInt32() const { return GetFixed<uint32_t>(bftUnsignedInt32); }
std::string TNVLVariant::GetDataAsString() const {
  std::string s;
  GetDataValue(s, bftVarchar);
  return s;
}
std::u16string TNVLVariant::GetDataAsWideString() const {
  std::u16string s;
  GetDataValue(s, bftWideVarchar);
  return s;
}
float TNVLVariant::GetDataAsSingle() const { return GetFixed<float>(bftSingle); }
double TNVLVariant::GetDataAsDouble() const { return GetFixed<double>(bftDouble); }
long double TNVLVariant::GetDataAsExtended() const { return GetFixed<vcl::Ext80>(bftExtended).ToLongDouble(); }
int32_t TNVLVariant::GetDataAsNVLDate() const { return GetFixed<int32_t>(bftDate); }
vcl::TDateTime TNVLVariant::GetDataAsTDate() const { return NVLDateToDate(GetDataAsNVLDate()); }
int32_t TNVLVariant::GetDataAsNVLTime() const { return GetFixed<int32_t>(bftTime); }
vcl::TDateTime TNVLVariant::GetDataAsTTime() const { return NVLTimeToTime(GetDataAsNVLTime()); }
TNVLDateTime TNVLVariant::GetDataAsNVLDateTime() const {
  uint8_t b[8];
  GetDataValue(b, 8, bftDateTime);
  TNVLDateTime v;
  std::memcpy(&v.Date, b, 4);
  std::memcpy(&v.Time, b + 4, 4);
  return v;
}
vcl::TDateTime TNVLVariant::GetDataAsTDateTime() const { return NVLDateTimeToDateTime(GetDataAsNVLDateTime()); }
bool TNVLVariant::GetDataAsBoolean() const { return GetFixed<uint16_t>(bftLogical) != 0; }
double TNVLVariant::GetDataAsCurrency() const { return GetFixed<double>(bftCurrency); }

// ---- platform variants -----------------------------------------------------------------

void TNVLVariant::SetDataAsVariant(const vcl::Variant& v) {
  const vcl::TVarType code = v.VType();
  switch (code) {
    case vcl::varEmpty:
    // An empty or null variant leaves the held type as it was, because SetNull ignores its
    // argument.
    case vcl::varNull: SetNull(bftUnknown); return;
    // Each integer code is narrowed to the width it stands for and stored through the matching
    // setter. If this value already has another type, the setter converts to that type.
    case vcl::varSmallint: SetDataAsSignedInt16(static_cast<int16_t>(v.AsInt64())); return;
    case vcl::varInteger: SetDataAsSignedInt32(static_cast<int32_t>(v.AsInt64())); return;
    case vcl::varSingle: SetDataAsSingle(static_cast<float>(v.AsDouble())); return;
    case vcl::varDouble: SetDataAsDouble(v.AsDouble()); return;
    case vcl::varCurrency: SetDataAsCurrency(v.AsCurrency().ToDouble()); return;
    case vcl::varDate: SetDataAsTDateTime(v.AsDateTime()); return;
    case vcl::varOleStr: SetDataAsWideString(v.AsWideString()); return;
    case vcl::varBoolean: SetDataAsBoolean(v.AsBoolean()); return;
    case vcl::varShortInt: SetDataAsSignedInt8(static_cast<int8_t>(v.AsInt64())); return;
    case vcl::varByte: SetDataAsUnsignedInt8(static_cast<uint8_t>(v.AsInt64())); return;
    case vcl::varWord: SetDataAsUnsignedInt16(static_cast<uint16_t>(v.AsInt64())); return;
    case vcl::varLongWord: SetDataAsUnsignedInt32(static_cast<uint32_t>(v.AsInt64())); return;
    case vcl::varInt64: SetDataAsSignedInt64(v.AsInt64()); return;
    default:
      // This range of codes is read as 8-bit text; every remaining code is refused with its number
      // in the message.
      if (code >= 256 && code <= 287) {
        SetDataAsString(v.AsString());
        return;
      }
      throw ENVLException(30113, "Unsupported Variant Type %s", {std::to_string(code)});
  }
}

vcl::Variant TNVLVariant::GetDataAsVariant() const {
  // Null becomes a null variant here, while the typed getters raise 30016 for it.
  if (GetIsNull()) return vcl::Variant::Null();
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    // GetDataAsString asks for bftVarchar, so bftChar and bftBlob pass through a conversion and
    // only bftVarchar is read directly.
    case bftBlob: return vcl::Variant(GetDataAsString());
    case bftWideChar:
    case bftWideVarchar: return vcl::Variant(GetDataAsWideString());
    case bftSignedInt8: return vcl::Variant(GetDataAsSignedInt8());
    case bftSignedInt16: return vcl::Variant(GetDataAsSignedInt16());
    case bftSignedInt32: return vcl::Variant(GetDataAsSignedInt32());
    case bftSignedInt64: return vcl::Variant(GetDataAsSignedInt64());
    case bftUnsignedInt8: return vcl::Variant(GetDataAsUnsignedInt8());
    case bftUnsignedInt16: return vcl::Variant(GetDataAsUnsignedInt16());
    case bftUnsignedInt32: return vcl::Variant(GetDataAsUnsignedInt32());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    // All four types are delivered as double, so a bftExtended value loses whatever precision a
    // double cannot hold.
    case bftCurrency: return vcl::Variant(GetDataAsDouble());
    case bftDate: return vcl::Variant(GetDataAsTDate());
    case bftTime: return vcl::Variant(GetDataAsTTime());
    case bftDateTime: return vcl::Variant::FromDate(GetDataAsTDateTime());
    case bftLogical: return vcl::Variant(GetDataAsBoolean());
    // The types without a case, among them bftClob, bftBytes and bftUnknown, raise 30114, but only
    // when the value is not null.
    default: throw ENVLException(30114, "Unsupported Variant Type %s", {BftToStr(FDataType)});
  }
}

// ---- questions about the type ------------------------------------------------------------

bool TNVLVariant::IsNumericDataType() const { return IsNumericFieldType(FDataType); }
bool TNVLVariant::IsStringDataType() const { return IsStringFieldType(FDataType); }
bool TNVLVariant::IsWideStringDataType() const { return IsWideStringFieldType(FDataType); }
bool TNVLVariant::IsBlobDataType() const { return IsBLOBFieldType(FDataType); }
bool TNVLVariant::IsDateTimeDataType() const { return IsDateTimeFieldType(FDataType); }

int32_t TNVLVariant::StrLen() const {
  // The length is in characters without the terminator: a size of 6 gives 5 for 8-bit text, and 12
  // gives 6 - 1 = 5 for 16-bit text. The result is -1 both for null and for a type that is not a
  // string, so it does not tell the two apart.
  if (GetIsNull()) return -1;
  if (IsText8(FDataType)) return FDataSize - 1;
  if (IsText16(FDataType)) return FDataSize / 2 - 1;
  return -1;
}

// ---- stream form ---------------------------------------------------------------------------

void TNVLVariant::SaveToStream(vcl::TStream& stream) const {
  const uint8_t type = FDataType;
  const bool isNull = GetIsNull();
  // The flag is written as 255 or 0 only; LoadFromStream treats every non-zero byte as null.
  const uint8_t nullFlag = isNull ? 255 : 0;
  SaveDataToStream(&type, 1, stream, kWriteType);
  SaveDataToStream(&nullFlag, 1, stream, kWriteNull);
  // A null value ends after its type and null bytes, with no size or data behind them. A 32-bit
  // integer takes 1 + 1 + 4 bytes of header and 4 of data.
  if (isNull) return;
  uint8_t size[4];
  std::memcpy(size, &FDataSize, 4);
  SaveDataToStream(size, 4, stream, kWriteSize);
  SaveDataToStream(FData, FDataSize, stream, kWriteData);
}

void TNVLVariant::LoadFromStream(vcl::TStream& stream) {
  // The old value is gone before the first read, and the null flag is cleared only in the last
  // step. A failure in between therefore leaves this value null, not with its former content.
  Clear(bftUnknown);
  uint8_t type, nullFlag;
  LoadDataFromStream(&type, 1, stream, kReadType);
  LoadDataFromStream(&nullFlag, 1, stream, kReadNull);
  // The type is set before the null test so that a null value gets its type back as well.
  FDataType = static_cast<TNVLBaseFieldType>(type);
  if (nullFlag != 0) return;
  uint8_t sizeBytes[4];
  LoadDataFromStream(sizeBytes, 4, stream, kReadSize);
  int32_t size;
  std::memcpy(&size, sizeBytes, 4);

  // Taken after the size field has been read, so the difference to the stream size is what is left
  // for the data.
  const int64_t position = stream.Position();
  const int64_t streamSize = stream.Size();
  auto damaged = [&]() {
    throw ENVLException(kReadData,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position, streamSize, size, 0});
  };
  // A stored size is trusted only as far as the stream and the type allow.
  if (size < 0 || size > streamSize - position) damaged();
  if (size > 0) {
    // The range test relies on the order of the enumeration: a type of variable length placed
    // between bftSignedInt8 and bftDateTime would wrongly be held to one size.
    const bool fixed = (FDataType >= bftSignedInt8 && FDataType <= bftDateTime) || FDataType == bftLogical ||
                       FDataType == bftCurrency;
    // The getters copy by the stored size, so a bftSignedInt32 claiming 8 bytes is refused here,
    // before any memory is requested.
    if (fixed && size != GetDataSizeInMemory(FDataType, 0)) damaged();
    if (IsText16(FDataType) && size % 2 != 0) damaged();
  }
  // The local block owns the memory until the checks below have passed, so a short read or a
  // missing terminator frees it on the way out.
  TNVLMemBlock block(MemoryManager->GetMem(size));
  LoadDataFromStream(block.get(), size, stream, kReadData);
  const uint8_t* b = static_cast<const uint8_t*>(block.get());
  // Every held string ends with its terminator.
  if (IsText8(FDataType) && b[size - 1] != 0) damaged();
  // Both bytes of the last unit must be zero, since a 16-bit character may well have one zero
  // byte.
  if (IsText16(FDataType) && (b[size - 1] != 0 || b[size - 2] != 0)) damaged();
  // Only now does the value take over the block, and clearing the null flag comes last.
  FData = block.release();
  FDataSize = size;
  FBorrowed = false;
  FNullFlag = 0;
}

}  // namespace nvl
