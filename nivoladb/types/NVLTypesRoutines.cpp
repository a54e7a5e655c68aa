#include "nivoladb/types/NVLTypesRoutines.h"

#include <cstring>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Math.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"

namespace nvl {

using vcl::TDateTime;

TDateTime NVLDateToDate(int32_t date) {
  return static_cast<TDateTime>(vcl::CheckedSub<int32_t>(date, kNVLDateDelta));
}

int32_t DateToNVLDate(TDateTime x) {
  const uint64_t days = static_cast<uint64_t>(vcl::Trunc(x)) + static_cast<uint64_t>(kNVLDateDelta);
  return static_cast<int32_t>(static_cast<uint32_t>(days));
}

TDateTime NVLTimeToTime(int32_t time) {
  return static_cast<TDateTime>(vcl::Frac(static_cast<long double>(time) / vcl::MSecsPerDay));
}

int32_t TimeToNVLTime(TDateTime x) {
  // The product is formed in extended precision, as the platform's FPU did.
  return static_cast<int32_t>(vcl::Round(vcl::Frac(static_cast<long double>(x)) * vcl::MSecsPerDay));
}

TDateTime NVLDateTimeToDateTime(const TNVLDateTime& value) {
  return NVLDateToDate(value.Date) + NVLTimeToTime(value.Time);
}

TNVLDateTime DateTimeToNVLDateTime(TDateTime x) {
  TNVLDateTime r{DateToNVLDate(x), TimeToNVLTime(x)};
  if (r.Time == vcl::MSecsPerDay) {
    r.Date = static_cast<int32_t>(static_cast<uint32_t>(r.Date) + 1u);
    r.Time = 0;
  } else if (r.Time == -vcl::MSecsPerDay) {
    r.Date = static_cast<int32_t>(static_cast<uint32_t>(r.Date) - 1u);
    r.Time = 0;
  }
  return r;
}

namespace {

// Reads the fields of an ISO text in order. Each field is a run of digits that
// ends at the first non-digit; that character (or the end of the text) is then
// skipped unseen. A field is good when its run has exactly the wanted length.
class ISOFieldReader {
 public:
  explicit ISOFieldReader(std::string_view text) : FText(text) {}

  bool Read(int digits, uint16_t& value) {
    int count = 0;
    uint32_t v = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      if (count < digits) v = v * 10 + static_cast<uint32_t>(FText[FPos] - '0');
      ++count;
      ++FPos;
    }
    ++FPos;
    value = static_cast<uint16_t>(v);
    return count == digits;
  }
  // True when at most one character followed the last field: the skip after it
  // reached or passed the end of the text.
  bool AtEnd() const { return FPos >= FText.size(); }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

bool ReadDate(ISOFieldReader& r, uint16_t& y, uint16_t& m, uint16_t& d) {
  return r.Read(4, y) && r.Read(2, m) && r.Read(2, d);
}
bool ReadTime(ISOFieldReader& r, uint16_t& h, uint16_t& n, uint16_t& s) {
  return r.Read(2, h) && r.Read(2, n) && r.Read(2, s);
}

}  // namespace

bool ISODateStrToDate(std::string_view text, TDateTime& date) {
  ISOFieldReader r(text);
  uint16_t y, m, d;
  if (!ReadDate(r, y, m, d) || !r.AtEnd()) return false;
  date = vcl::EncodeDate(y, m, d);
  return true;
}

bool ISOTimeStrToTime(std::string_view text, TDateTime& time) {
  ISOFieldReader r(text);
  uint16_t h, n, s;
  if (!ReadTime(r, h, n, s) || !r.AtEnd()) return false;
  time = vcl::EncodeTime(h, n, s, 0);
  return true;
}

bool ISOTimeStampStrToDateTime(std::string_view text, TDateTime& dateTime) {
  ISOFieldReader r(text);
  uint16_t y, m, d, h, n, s;
  if (!ReadDate(r, y, m, d) || !ReadTime(r, h, n, s) || !r.AtEnd()) return false;
  // Composed rather than added: before 1899-12-30 the whole part counts backwards
  // while the time still counts forward from midnight.
  dateTime = vcl::ComposeDateTime(vcl::EncodeDate(y, m, d), vcl::EncodeTime(h, n, s, 0));
  return true;
}

int32_t GetDataSizeInMemory(TNVLBaseFieldType type, int32_t size) {
  switch (type) {
    case bftChar:
    case bftVarchar: return vcl::CheckedAdd<int32_t>(size, 1);
    case bftWideChar:
    case bftWideVarchar: return vcl::CheckedMul<int32_t>(vcl::CheckedAdd<int32_t>(size, 1), 2);
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency: return 8;
    case bftExtended:
    case bftBlob:
    case bftClob:
    case bftWideClob: return 10;
    case bftBytes:
    case bftVarBytes: return size;
    case bftUnknown:
    case bftBFile: break;
  }
  throw ENVLException(30050, "Unknown DataType: '%s'", {BftToStr(type)});
}

namespace {

int32_t AnsiLength(const char* text) { return text ? vcl::CheckedCast<int32_t>(std::strlen(text)) : 0; }

// Engine buffers (memory-manager blocks, record fields) need not be 2-byte
// aligned, so the code units are read bytewise.
int32_t WideLength(const void* text) {
  if (!text) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(text);
  size_t n = 0;
  while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
  return vcl::CheckedCast<int32_t>(n);
}

template <class P>
P LoadPointer(const void* ref) {
  P p = nullptr;
  if (ref) std::memcpy(&p, ref, sizeof p);
  return p;
}

}  // namespace

int32_t GetDataSizeInMemory(TNVLBaseFieldType type, const void* data) {
  if (type == bftChar || type == bftVarchar) return GetDataSizeInMemory(type, AnsiLength(static_cast<const char*>(data)));
  if (type == bftWideChar || type == bftWideVarchar)
    return GetDataSizeInMemory(type, WideLength(data));
  return GetDataSizeInMemory(type, 0);
}

void AllocMemAndSetData(TNVLBaseFieldType type, const void* data, void*& newData, int32_t& size) {
  newData = nullptr;
  const void* source = data;
  if (type == bftChar || type == bftVarchar) {
    const char* text = LoadPointer<const char*>(data);
    size = GetDataSizeInMemory(type, AnsiLength(text));
    source = text;
  } else if (type == bftWideChar || type == bftWideVarchar) {
    const void* text = LoadPointer<const void*>(data);
    size = GetDataSizeInMemory(type, WideLength(text));
    source = text;
  } else {
    size = GetDataSizeInMemory(type, 0);
    if (size == 0) return;
    if (!data) throw ENVLException(30054, "Cannot copy data into new memory");
  }
  newData = MemoryManager->GetMem(size);
  if (source) {
    std::memcpy(newData, source, static_cast<size_t>(size));
  } else {
    std::memset(newData, 0, static_cast<size_t>(size));  // empty text: the terminator alone
  }
}

}  // namespace nvl
