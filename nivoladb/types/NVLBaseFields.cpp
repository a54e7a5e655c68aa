// Record-buffer field access in the data-set field format (unit NVLBase).
#include <bit>
#include <cstring>

#include "platform/rtl/Endian.h"
#include "platform/rtl/Ext80.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

bool GetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, void* buffer, const uint8_t* recordBuffer) {
  // The number and the record buffer are checked before the null flag is read,
  // so that a bad call never reads outside the buffer.
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw ENVLException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fieldDefs.GetCount()});
  if (!recordBuffer) throw ENVLException(10003, "Nil pointer occured");
  if (CheckNullFlag(fieldNo, recordBuffer)) return false;
  if (!buffer) return true;
  const TNVLFieldDef& f = *fieldDefs.GetDef(fieldNo);
  if (IsBLOBFieldType(f.AdvancedFieldType)) return true;
  try {
    const uint8_t* src = recordBuffer + f.MemoryOffset;
    auto* dest = static_cast<uint8_t*>(buffer);
    switch (f.AdvancedFieldType) {
      case aftShortint:
        vcl::StoreLEI16(dest, static_cast<int16_t>(static_cast<int8_t>(src[0])));
        break;
      case aftCardinal:
        std::memcpy(dest, src, 4);
        std::memset(dest + 4, 0, 4);
        break;
      case aftSingle: {
        const auto v = std::bit_cast<float>(vcl::LoadLE32(src));
        vcl::StoreLEDouble(dest, static_cast<double>(v));
        break;
      }
      case aftExtended:
        vcl::StoreLEDouble(dest, vcl::Ext80::Load(src).ToDouble());
        break;
      default:
        std::memcpy(dest, src, static_cast<size_t>(f.MemoryDataSize));
    }
  } catch (const std::exception&) {
    throw ENVLException(10002, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                        {fieldNo, f.MemoryOffset, f.MemoryDataSize});
  }
  return true;
}

namespace {

// Copies a text up to its terminator (at most `width` bytes) and zeroes the rest of
// the field. The caller's buffer need not be `width` bytes long past the
// terminator (a data set hands over a copy of the string), and what lies there must
// not reach a key or a stored record: those bytes are compared and written as they
// are.
void SetTextFieldBytes(bool wide, const uint8_t* src, uint8_t* dest, int32_t width) {
  size_t n = 0;
  const auto w = static_cast<size_t>(width);
  if (wide) {
    while (n + 2 <= w && (src[n] | src[n + 1]) != 0) n += 2;
    if (n + 2 > w) n = w;  // no terminator within the width: the whole width is copied
  } else {
    const void* end = std::memchr(src, 0, w);
    n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - src) : w;
  }
  std::memcpy(dest, src, n);
  std::memset(dest + n, 0, w - n);
}

}  // namespace

void SetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, const void* buffer, uint8_t* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw ENVLException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fieldDefs.GetCount()});
  const TNVLFieldDef& f = *fieldDefs.GetDef(fieldNo);
  const auto* src = static_cast<const uint8_t*>(buffer);
  const bool empty = !src || (IsStringFieldType(f.BaseFieldType) &&
                              (IsWideStringFieldType(f.BaseFieldType) ? vcl::LoadLE16(src) == 0 : src[0] == 0));
  if (empty) {
    SetNullFlag(true, fieldNo, recordBuffer);
    return;
  }
  SetNullFlag(false, fieldNo, recordBuffer);
  uint8_t* dest = recordBuffer + f.MemoryOffset;
  switch (f.AdvancedFieldType) {
    case aftShortint:
      dest[0] = src[0];  // the low byte of the 16-bit value
      break;
    case aftCardinal:
      std::memcpy(dest, src, 4);
      break;
    case aftSingle: {
      const auto v = static_cast<float>(vcl::LoadLEDouble(src));
      vcl::StoreLE32(dest, std::bit_cast<uint32_t>(v));
      break;
    }
    case aftExtended:
      vcl::Ext80::FromDouble(vcl::LoadLEDouble(src)).Store(dest);
      break;
    default:
      if (IsStringFieldType(f.BaseFieldType)) {
        SetTextFieldBytes(IsWideStringFieldType(f.BaseFieldType), src, dest, f.MemoryDataSize);
      } else {
        std::memcpy(dest, src, static_cast<size_t>(f.MemoryDataSize));
      }
  }
}

}  // namespace nvl
