// Unit NVLBTree: key paths, key references, B-tree pages and their
// controllers, page indexes.
#include <cmath>
#include <cstring>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/Ext80.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Locale of every key comparison: keys order the same in every environment.
constexpr uint32_t kKeyLocale = 1024;

// AddItem raises this when a descent goes deeper than kKeyPathMaxLevels. Damaged child links that
// loop back upwards thus end in this error instead of writing past the Items array.
[[noreturn]] void RaiseDamagedPath(int32_t PageNo, int32_t EntryNo) {
  throw ENVLException(20028, "Index integrity violated. PageNo=%d EntryNo=%d", {PageNo, EntryNo});
}

// Compares instead of subtracting: the difference of two int32 values such as -2147483648 and 1
// would overflow, while here the result is simply -1. The key comparisons negate the result for
// descending parts, which is safe for -1, 0 and 1.
template <class T>
int32_t Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Value comparisons of two non-NULL values of one number type, without the type
// dispatch of CompareValueBuffersForOrder; for integers its results.
int32_t CompareI8(const uint8_t* A, const uint8_t* B) { return Sign(static_cast<int8_t>(A[0]), static_cast<int8_t>(B[0])); }
int32_t CompareU8(const uint8_t* A, const uint8_t* B) { return Sign(A[0], B[0]); }
int32_t CompareI16(const uint8_t* A, const uint8_t* B) { return Sign(vcl::LoadLEI16(A), vcl::LoadLEI16(B)); }
int32_t CompareU16(const uint8_t* A, const uint8_t* B) { return Sign(vcl::LoadLE16(A), vcl::LoadLE16(B)); }
int32_t CompareI32(const uint8_t* A, const uint8_t* B) { return Sign(vcl::LoadLEI32(A), vcl::LoadLEI32(B)); }
int32_t CompareU32(const uint8_t* A, const uint8_t* B) { return Sign(vcl::LoadLE32(A), vcl::LoadLE32(B)); }
int32_t CompareI64(const uint8_t* A, const uint8_t* B) { return Sign(vcl::LoadLEI64(A), vcl::LoadLEI64(B)); }

// Floating-point keys in one total order, which a tree needs and the value
// comparison (NaN equal to everything) does not give: NaN after every number,
// the infinities included, and all NaNs equal to each other. A descending part
// mirrors it like any other value. Otherwise the value comparison's order.
template <class T>
int32_t CompareFloats(T A, T B) {
  const bool nanA = std::isnan(A), nanB = std::isnan(B);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  return Sign(A, B);
}
// In a key the value starts one byte after the NULL flag, so its address is usually not aligned
// for T. The copy through memcpy avoids reading a float or double through a misaligned pointer.
template <class T>
T LoadFloat(const uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}
int32_t CompareF32(const uint8_t* A, const uint8_t* B) { return CompareFloats(LoadFloat<float>(A), LoadFloat<float>(B)); }
int32_t CompareF64(const uint8_t* A, const uint8_t* B) {
  return CompareFloats(LoadFloat<double>(A), LoadFloat<double>(B));
}
int32_t CompareF80(const uint8_t* A, const uint8_t* B) {
  return CompareFloats(vcl::Ext80::Load(A).ToLongDouble(), vcl::Ext80::Load(B).ToLongDouble());
}

// Null means that the type has no direct comparison, as for text and every type not listed.
// GetDirectCompare then gives up the short path for the whole key, and ComparePart goes on to the
// text or general routine. Dates and times compare as int32, currency as double.
TNVLValueCompare FastCompareFor(TNVLBaseFieldType Type) {
  switch (Type) {
    case bftSignedInt8:
      return CompareI8;
    case bftUnsignedInt8:
      return CompareU8;
    case bftSignedInt16:
      return CompareI16;
    case bftUnsignedInt16:
      return CompareU16;
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return CompareI32;
    case bftUnsignedInt32:
      return CompareU32;
    case bftSignedInt64:
      return CompareI64;
    case bftSingle:
      return CompareF32;
    case bftDouble:
    case bftCurrency:
      return CompareF64;
    case bftExtended:
      return CompareF80;
    default:
      return nullptr;
  }
}

// Whether a shortened text value runs to the end of its stored width, so that
// the record may hold more of it: no terminator among the stored characters.
// Equal stored values are then decided by the full values. (Probing with an
// extra character instead would depend on the collation weighing control
// characters, which it does not.)
bool FillsStoredWidth(const TNVLKeyPart& Part, const uint8_t* Value) {
  // The stored characters take the part without its NULL flag and its reserve: a column indexed to
  // 20 bytes has ShortSize 23 and reserve 2, so width is 23 - 2 - 1 = 20. Wide text is scanned in
  // pairs of bytes, 10 characters here, since a single zero byte is a normal half of a UTF-16
  // unit.
  const int32_t width = Part.ShortSize - Part.TruncationReserve - 1;
  if (Part.BaseFieldType == bftWideChar || Part.BaseFieldType == bftWideVarchar) {
    for (int32_t i = 0; i + 1 < width; i += 2)
      if (Value[i] == 0 && Value[i + 1] == 0) return false;
    return true;
  }
  for (int32_t i = 0; i < width; ++i)
    if (Value[i] == 0) return false;
  return true;
}

// The result of CompareValueBuffersForOrder for two 8-bit texts of at most
// Count characters, without its dispatch: the collation routine itself, so that
// keys follow exactly the value order, ignoring case included. 2 when the
// collation fails, for the general routine to report. Both texts lie in parts of
// Count bytes, which the collation may read whole.
int32_t CompareAnsiText(const char* A, const char* B, int32_t Count, bool IgnoreCase) {
  // String sort weighs hyphens and apostrophes like other symbols, where the default word sort
  // gives them special treatment. Changing these flags would change the order of keys already
  // stored in trees, and binary searches on them would then miss entries.
  const uint32_t flags = vcl::SORT_STRINGSORT | (IgnoreCase ? vcl::NORM_IGNORECASE : 0);
  switch (vcl::CompareFixedStringA(flags, A, B, Count)) {
    case vcl::CSTR_LESS_THAN:
      return -1;
    case vcl::CSTR_EQUAL:
      return 0;
    case vcl::CSTR_GREATER_THAN:
      return 1;
    default:
      return 2;
  }
}

// Assign lets just these types be cut to MaxIndexedSize. A type added here must also be understood
// by ComparePart and FillsStoredWidth, which treat text as either 8-bit or wide.
bool IsTextType(TNVLBaseFieldType Type) {
  return Type == bftChar || Type == bftWideChar || Type == bftVarchar || Type == bftWideVarchar;
}

}  // namespace

// ---------------------------------------------------------------------------
// TNVLKeyPath
// ---------------------------------------------------------------------------

void TNVLKeyPath::Assign(const TNVLKeyPath& Source) {
  // Copies the used items and leaves the slots past ItemCount as they were, so nothing may be read
  // from them after an Assign.
  ItemCount = Source.ItemCount;
  Level = Source.Level;
  for (int32_t i = 0; i < ItemCount; ++i) Items[i] = Source.Items[i];
}

// Writes at Level and then raises Level and ItemCount together. During a descent that starts with
// both at 0, Level therefore names the slot after the parent's item. That is why a leaf that
// splits or merges first lowers Level by one to find its parent.
void TNVLKeyPath::AddItem(int32_t PageNo, int32_t EntryNo, int32_t EntryCount) {
  if (Level < 0 || Level >= kKeyPathMaxLevels || ItemCount >= kKeyPathMaxLevels) RaiseDamagedPath(PageNo, EntryNo);
  Items[Level] = TNVLKeyPathItem{PageNo, EntryNo, EntryCount};
  ++Level;
  ++ItemCount;
}

// Takes back the last AddItem. The walks over several children call it after a child without a
// result, so that the next child's item takes the same slot. At 0 both counters stay at 0.
void TNVLKeyPath::DeleteLastItem() {
  if (Level > 0) --Level;
  if (ItemCount > 0) --ItemCount;
}

// The check protects the array bounds, not the contents: right after a descent Level lies one past
// the last written item. Callers must lower Level to an ancestor before they use the result.
TNVLKeyPathItem& TNVLKeyPath::CurrentItem() {
  if (Level < 0 || Level >= kKeyPathMaxLevels) NVLRaise(TNVLError::InvalidKeyPath);
  return Items[Level];
}

bool TNVLKeyPath::PageExists(int32_t PageNo) const {
  for (int32_t i = 0; i < ItemCount; ++i)
    if (Items[i].PageNo == PageNo) return true;
  return false;
}

// Example: (page 5, entry 2)(page 9, entry 0) against (page 5, entry 3)(page 11, entry 7) gives -1
// at the first level, and pages 9 and 11 are not compared. Both paths must have the same number of
// levels, as all leaves of one tree lie at the same depth.
int32_t TNVLKeyPath::Compare(const TNVLKeyPath& Other) const {
  if (ItemCount != Other.ItemCount) NVLRaise(TNVLError::InvalidKeyPath);
  // Below the first level where the entries differ the paths go through
  // different pages by nature; only a page that differs above it means the
  // paths are not of one unchanged tree.
  for (int32_t i = 0; i < ItemCount; ++i) {
    if (Items[i].PageNo != Other.Items[i].PageNo) NVLRaise(TNVLError::KeyPathsOnDifferentPages);
    if (Items[i].EntryNo < Other.Items[i].EntryNo) return -1;
    if (Items[i].EntryNo > Other.Items[i].EntryNo) return 1;
  }
  return 0;
}

// The result is a fraction from 0 up to 1, not a number out of 100. It is an estimate: each level
// is taken as if all its pages held as many entries as the page on the path.
double TNVLKeyPath::GetApproxRecNoInPercents() const {
  // Long double keeps the product of the entry counts exact well past 2^53; a
  // path of 32 levels of 65535 entries would overflow int64.
  long double n = 0, d = 1;
  // Works from the leaf up, like reading a number with a different base per digit. With entry 1 of
  // 2 in the root and entry 3 of 4 in the leaf, the leaf gives n = 3 and d = 4, the root n = 3 + 1
  // * 4 = 7 and d = 8, so the result is 0.875.
  for (int32_t i = ItemCount - 1; i >= 0; --i) {
    n += static_cast<long double>(Items[i].EntryNo) * d;
    d *= Items[i].EntryCount;
  }
  // An item with EntryCount 0, as FillItemsByBitmapRecNo leaves it, makes d zero; the answer is
  // then 0 rather than a division by zero. An empty path keeps n = 0 and d = 1 and also gives 0.
  if (d <= 0) return 0;
  return static_cast<double>(n / d);
}

// Packs the path into one number of base MaxEntriesPerPage + 1, with EntryNo + 1 as the digit of
// each level. No digit is 0 for a valid path, so paths of different lengths do not collide. With
// 99 entries per page, entries 1 and 4 give 2 * 100 + 5 = 205. FillItemsByBitmapRecNo undoes it
// and must use the same MaxEntriesPerPage.
int64_t TNVLKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
  const double base = static_cast<double>(MaxEntriesPerPage) + 1;
  int64_t result = 0;
  for (int32_t i = 0; i < ItemCount; ++i) {
    // Rounded rather than cut, because pow works in floating point and may return a value just
    // below the whole number.
    const int64_t power = std::llround(std::pow(base, ItemCount - 1 - i));
    result = vcl::CheckedAdd(result, vcl::CheckedMul(static_cast<int64_t>(Items[i].EntryNo) + 1, power));
  }
  return result;
}

void TNVLKeyPath::FillItemsByBitmapRecNo(int32_t BitmapRecNo, int32_t MaxEntriesPerPage) {
  if (MaxEntriesPerPage < 1) NVLRaise(TNVLError::InvalidKeyPath);
  // Widened before the addition, so that the largest int32 page capacity does not overflow when 1
  // is added.
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  int32_t digits[kKeyPathMaxLevels];
  int32_t count = 0;
  for (int64_t r = BitmapRecNo; r > 0; r /= base) {
    if (count == kKeyPathMaxLevels) NVLRaise(TNVLError::InvalidKeyPath);
    digits[count++] = static_cast<int32_t>(r % base);
  }
  ItemCount = count;
  Level = 0;
  // The number carries entry positions and nothing else: the page numbers are set to -1 and the
  // entry counts to 0. The path cannot be used to read pages until a caller has filled them in.
  for (int32_t k = 0; k < count; ++k) Items[count - 1 - k] = TNVLKeyPathItem{-1, digits[k] - 1, 0};
}

// ---------------------------------------------------------------------------
// TNVLBTreeKeyRef
// ---------------------------------------------------------------------------

void TNVLBTreeKeyRef::SetPartCount(int32_t N) {
  // A negative count is taken as 0. ComparedPartCount is set back to all parts, so a caller that
  // wants to compare a leading part of the key must lower it after this call.
  Parts.resize(static_cast<size_t>(N < 0 ? 0 : N));
  ComparedPartCount = GetPartCount();
}

// Looks at the compared parts alone: a shortened column behind ComparedPartCount has no influence
// on the search. GetChildPagesToCheck uses the answer to decide whether strict conditions must
// visit more children.
bool TNVLBTreeKeyRef::HasShortenedParts() const {
  const int32_t parts = ComparedPartCount < GetPartCount() ? ComparedPartCount : GetPartCount();
  for (int32_t i = 0; i < parts; ++i)
    if (Parts[static_cast<size_t>(i)].TruncationReserve > 0) return true;
  return false;
}

// ShortKeySize must be final by now, so the parts have to be set up first. The caller owns the
// buffer and gives it back through FreeAndNilKeyBuffer or an owner such as TNVLKeyBuffer.
uint8_t* TNVLBTreeKeyRef::AllocShortKeyBuffer() const {
  return static_cast<uint8_t*>(MemoryManager->AllocMem(ShortKeySize));
}

uint8_t* TNVLBTreeKeyRef::AllocFullKeyBuffer() const {
  return static_cast<uint8_t*>(MemoryManager->AllocMem(FullKeySize));
}

void TNVLBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& Key) {
  if (Key) MemoryManager->FreeAndNillMem(Key);
}

// A record reference is compared as a signed 32-bit number and then an unsigned 16-bit one, since
// the order of its little-endian bytes is not the order of the numbers. Other sizes go byte by
// byte, which is a total order but not a numeric one: the 2-byte value 256 (bytes 0, 1) comes
// before 1 (bytes 1, 0).
int32_t TNVLBTreeKeyRef::CompareReferences(const uint8_t* Ref1, const uint8_t* Ref2, int32_t Size) {
  if (Size == TNVLPageItemID::kStoredSize) {
    const int32_t c = Sign(vcl::LoadLEI32(Ref1), vcl::LoadLEI32(Ref2));
    if (c != 0) return c;
    return Sign(vcl::LoadLE16(Ref1 + 4), vcl::LoadLE16(Ref2 + 4));
  }
  for (int32_t i = 0; i < Size; ++i)
    if (Ref1[i] != Ref2[i]) return Ref1[i] < Ref2[i] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// TNVLRecordKeyRef
// ---------------------------------------------------------------------------

void TNVLRecordKeyRef::Assign(const TNVLIndexDef& IndexDef, TNVLRecordKeySource* Source) {
  // The source is kept as a pointer and read again by RetrieveFullKeyByRecordID, so it must stay
  // alive as long as this key reference is used for comparisons.
  TableData = Source;
  SetPartCount(IndexDef.GetColumnCount());
  ShortKeySize = 0;
  FullKeySize = 0;
  if (!Source) NVLRaise(TNVLError::IndexPageNilPointer);
  TNVLFieldDefs* fieldDefs = Source->GetKeyFieldDefs();
  if (!fieldDefs) throw ENVLException(20045, "Pointer is nil");
  for (int32_t i = 0; i < GetPartCount(); ++i) {
    const TNVLIndexColumn& column = *IndexDef.GetIndexColumn(i);
    TNVLKeyPart& part = Parts[static_cast<size_t>(i)];
    // Offsets are the running totals of the parts before this one. For an int32 column followed by
    // a text of 101 bytes indexed to 20, part 0 takes 5 bytes in both layouts; part 1 starts at 5
    // and takes 23 bytes in the short key and 102 in the full one. The totals are 28 and 107.
    part.ShortOffset = ShortKeySize;
    part.FullOffset = FullKeySize;
    const int32_t fieldNo = fieldDefs->GetDefNumberByName(column.FieldName);
    if (fieldNo < 0) throw ENVLException(20043, "Cannot find index field '%s'", {column.FieldName});
    const TNVLFieldDef& field = *fieldDefs->GetDef(fieldNo);
    part.RecordOffset = field.MemoryOffset;
    part.FieldNo = fieldNo;
    part.BaseFieldType = field.BaseFieldType;
    part.FastCompare = FastCompareFor(part.BaseFieldType);
    part.Descending = column.Descending;
    part.CaseInsensitive = column.CaseInsensitive;
    const int32_t s = field.MemoryDataSize;
    // Only text is cut: a number or a date shortened to fewer bytes than its
    // type has could not be compared without reading past its part.
    if (column.MaxIndexedSize < s && IsTextType(part.BaseFieldType)) {
      // The part is one flag byte, MaxIndexedSize bytes of text and 2 reserve bytes. The reserve
      // holds a terminator for both kinds of text, as a wide character needs two zero bytes. A
      // TruncationReserve above 0 is also the mark by which the rest of the unit knows a shortened
      // part.
      part.TruncationReserve = 2;
      part.ShortSize = vcl::CheckedAdd(column.MaxIndexedSize, 3);
    } else {
      part.TruncationReserve = 0;
      part.ShortSize = vcl::CheckedAdd(s, 1);
    }
    part.FullSize = vcl::CheckedAdd(s, 1);
    ShortKeySize = vcl::CheckedAdd(ShortKeySize, part.ShortSize);
    FullKeySize = vcl::CheckedAdd(FullKeySize, part.FullSize);
  }
}

void TNVLRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* Key) {
  // Remembered as the source of the full values of this key: CompareShortKeys reads it when no
  // RecordID1 is given. The record buffer must therefore stay valid and unchanged until the search
  // with this key is over, and the search must use the key made last.
  LastRecordBuffer = RecordBuffer;
  for (const TNVLKeyPart& part : Parts) {
    uint8_t* dest = Key + part.ShortOffset;
    // The record starts with one bit per field, set when the field is NULL: field 10 is bit 2 of
    // byte 1. The key turns that bit into a flag byte of its own in front of each part, 1 for
    // NULL.
    if ((RecordBuffer[part.FieldNo / 8] >> (part.FieldNo % 8)) & 1) {
      dest[0] = 1;
    } else {
      dest[0] = 0;
      // The reserve bytes are not written here, nor are the value bytes of a NULL part. The caller
      // must pass a zeroed buffer, so that a text that fills the stored width finds its terminator
      // in the reserve.
      std::memcpy(dest + 1, RecordBuffer + part.RecordOffset,
                  static_cast<size_t>(part.ShortSize - part.TruncationReserve - 1));
    }
  }
}

// Unlike the short key, this one does not touch LastRecordBuffer. CompareShortKeys builds full
// keys of other records in the middle of a search, and the remembered record of the searched key
// must survive that.
void TNVLRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* Key) const {
  for (const TNVLKeyPart& part : Parts) {
    uint8_t* dest = Key + part.FullOffset;
    if ((RecordBuffer[part.FieldNo / 8] >> (part.FieldNo % 8)) & 1) {
      dest[0] = 1;
    } else {
      dest[0] = 0;
      std::memcpy(dest + 1, RecordBuffer + part.RecordOffset, static_cast<size_t>(part.FullSize - 1));
    }
  }
}

void TNVLRecordKeyRef::RetrieveFullKeyByRecordID(const TNVLPageItemID& RecordID, uint8_t* Key, int32_t SessionID) {
  if (!TableData) NVLRaise(TNVLError::IndexPageNilPointer);
  // The record buffer is released when the method ends, also when an error is raised; the full key
  // is a copy and does not point into it. The caller's Key must hold FullKeySize bytes.
  TNVLMemBlock buffer(MemoryManager->AllocMem(TableData->GetKeyRecordBufferSize()));
  uint8_t* record = static_cast<uint8_t*>(buffer.get());
  if (!TableData->ReadKeyRecord(SessionID, RecordID, record))
    throw ENVLException(20170, "Cannot retreive record for index");
  MakeFullKeyFromRecordBuffer(record, Key);
}

int32_t TNVLRecordKeyRef::ComparePart(const TNVLKeyPart& Part, const uint8_t* P1, const uint8_t* P2,
                                      int32_t PartSize) const {
  // NULL sorts before every value, and two NULLs are equal. The callers negate the result for a
  // descending part, so there the NULLs come last.
  const bool null1 = P1[0] != 0, null2 = P2[0] != 0;
  if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
  if (Part.FastCompare) return Part.FastCompare(P1 + 1, P2 + 1);
  // Text is compared up to its terminator but never past its part: a sound key
  // always ends within it, a damaged page must not make the comparison read on.
  // (Text has no direct comparison, so it is asked for before one is looked up.)
  int32_t length = -1;
  if (Part.BaseFieldType == bftChar || Part.BaseFieldType == bftVarchar) {
    length = PartSize - 1;
    const int32_t c = CompareAnsiText(reinterpret_cast<const char*>(P1 + 1), reinterpret_cast<const char*>(P2 + 1),
                                      length, Part.CaseInsensitive);
    // A result of 2 means that the collation failed. The comparison then falls through to the
    // general routine below, with the same length limit.
    if (c != 2) return c;
  } else if (Part.BaseFieldType == bftWideChar || Part.BaseFieldType == bftWideVarchar) {
    // Wide text is counted in characters of 2 bytes: a part of 23 bytes gives (23 - 1) / 2 = 11,
    // the 10 stored characters and the terminator.
    length = (PartSize - 1) / 2;
  } else if (const TNVLValueCompare fast = FastCompareFor(Part.BaseFieldType)) {
    // Parts set up by hand have no direct comparison; numbers still take the
    // key order (NaN placed) rather than the value comparison.
    return fast(P1 + 1, P2 + 1);
  }
  return CompareValueBuffersForOrder(P1 + 1, P2 + 1, Part.BaseFieldType, Part.BaseFieldType, false, false, length,
                                     Part.CaseInsensitive, kKeyLocale);
}

// Compares part by part and stops at the first difference. The stored values decide as long as
// they differ or end before their stored width; the full records are read for the remaining ties,
// and only if CompareFull is set. RecordID2 must then be a record reference, which node entries do
// not have.
int32_t TNVLRecordKeyRef::CompareShortKeys(const uint8_t* Key1, const uint8_t* Key2, bool CompareFull,
                                           int32_t SessionID, const uint8_t* RecordID1, const uint8_t* RecordID2) {
  const int32_t parts = ComparedPartCount < GetPartCount() ? ComparedPartCount : GetPartCount();
  for (int32_t i = 0; i < parts; ++i) {
    const TNVLKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* p1 = Key1 + part.ShortOffset;
    const uint8_t* p2 = Key2 + part.ShortOffset;
    // Two values of an integer-like type or of 8-bit text (the usual keys):
    // compared here, without the general routine.
    int32_t c = 2;
    // The flags are joined by an OR, so one test covers both: the sum is 0 when neither value is
    // NULL. In every other case c stays 2 and ComparePart decides.
    if ((p1[0] | p2[0]) == 0) {
      if (part.FastCompare)
        c = part.FastCompare(p1 + 1, p2 + 1);
      else if (part.BaseFieldType == bftChar || part.BaseFieldType == bftVarchar)
        c = CompareAnsiText(reinterpret_cast<const char*>(p1 + 1), reinterpret_cast<const char*>(p2 + 1),
                            part.ShortSize - 1, part.CaseInsensitive);
    }
    // Still 2 for a NULL, for wide text, for a type without direct comparison and for a failed
    // collation.
    if (c == 2) c = ComparePart(part, p1, p2, part.ShortSize);
    // Equal stored text that fills its width may belong to different values. Indexed to 3
    // characters, "abcd" and "abce" are both stored as "abc" and need their records, while "ab"
    // and "ab" end within the width and are equal without any reading. Reading costs up to two
    // record accesses per compared entry.
    if (c == 0 && CompareFull && part.TruncationReserve > 0 && RecordID2 && p1[0] == 0 &&
        FillsStoredWidth(part, p1 + 1) && (RecordID1 || LastRecordBuffer)) {
      TNVLKeyBuffer full1(AllocFullKeyBuffer());
      TNVLKeyBuffer full2(AllocFullKeyBuffer());
      if (RecordID1)
        RetrieveFullKeyByRecordID(TNVLPageItemID::Load(RecordID1), full1.get(), SessionID);
      else
        MakeFullKeyFromRecordBuffer(LastRecordBuffer, full1.get());
      RetrieveFullKeyByRecordID(TNVLPageItemID::Load(RecordID2), full2.get(), SessionID);
      // Returned as it is, without the negation below, because CompareFullKeys has already applied
      // Descending to each part. It also compares the parts after this one, so the loop need not
      // go on.
      return CompareFullKeys(full1.get(), full2.get());
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

namespace {

// Calls FastCompare without testing it and ignores truncation, so it is valid just for keys that
// GetDirectCompare has accepted. NULL flags are treated as in ComparePart; both must give the same
// order, since a tree may be searched through either.
int32_t CompareFastParts(const TNVLBTreeKeyRef& KeyRef, const uint8_t* Key1, const uint8_t* Key2) {
  const int32_t parts = KeyRef.ComparedPartCount < KeyRef.GetPartCount() ? KeyRef.ComparedPartCount : KeyRef.GetPartCount();
  for (int32_t i = 0; i < parts; ++i) {
    const TNVLKeyPart& part = KeyRef.Parts[static_cast<size_t>(i)];
    const uint8_t* p1 = Key1 + part.ShortOffset;
    const uint8_t* p2 = Key2 + part.ShortOffset;
    int32_t c;
    if ((p1[0] | p2[0]) != 0)
      c = p1[0] != 0 && p2[0] != 0 ? 0 : (p1[0] != 0 ? -1 : 1);
    else
      c = part.FastCompare(p1 + 1, p2 + 1);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// The most common key: one ascending int32 column.
int32_t CompareSingleInt32(const TNVLBTreeKeyRef&, const uint8_t* Key1, const uint8_t* Key2) {
  if ((Key1[0] | Key2[0]) != 0) return Key1[0] != 0 && Key2[0] != 0 ? 0 : (Key1[0] != 0 ? -1 : 1);
  return Sign(vcl::LoadLEI32(Key1 + 1), vcl::LoadLEI32(Key2 + 1));
}

// A page key is a bare 32-bit page number without a NULL flag, so the value is read from the first
// byte of the key and not from the second.
int32_t ComparePageKeys(const TNVLBTreeKeyRef&, const uint8_t* Key1, const uint8_t* Key2) {
  return Sign(vcl::LoadLEI32(Key1), vcl::LoadLEI32(Key2));
}

}  // namespace

// Picks one comparison for a whole search. One compared part that is text, has no direct
// comparison or is shortened rules it out, because the direct functions have no way to read full
// values. The choice depends on ComparedPartCount and must be asked for again after that changes.
TNVLDirectKeyCompare TNVLRecordKeyRef::GetDirectCompare() const {
  const int32_t parts = ComparedPartCount < GetPartCount() ? ComparedPartCount : GetPartCount();
  for (int32_t i = 0; i < parts; ++i) {
    const TNVLKeyPart& part = Parts[static_cast<size_t>(i)];
    if (!part.FastCompare || part.TruncationReserve != 0) return nullptr;
  }
  // The count is tested first, so Parts[0] is not read when nothing is compared. With 0 parts
  // CompareFastParts is returned, for which all keys are equal.
  if (parts == 1 && Parts[0].FastCompare == CompareI32 && !Parts[0].Descending && Parts[0].ShortOffset == 0)
    return CompareSingleInt32;
  return CompareFastParts;
}

// Both keys must be in the full layout, with FullOffset and FullSize; a short key passed here
// would be read at wrong offsets. A result of 0 means equal in all compared parts, and the
// reference then decides the order of entries.
int32_t TNVLRecordKeyRef::CompareFullKeys(const uint8_t* Key1, const uint8_t* Key2) {
  const int32_t parts = ComparedPartCount < GetPartCount() ? ComparedPartCount : GetPartCount();
  for (int32_t i = 0; i < parts; ++i) {
    const TNVLKeyPart& part = Parts[static_cast<size_t>(i)];
    int32_t c = ComparePart(part, Key1 + part.FullOffset, Key2 + part.FullOffset, part.FullSize);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TNVLPageKeyRef
// ---------------------------------------------------------------------------

TNVLPageKeyRef::TNVLPageKeyRef() {
  // Describes a key of 4 bytes with no flag byte and a reference of 2 bytes, the value kept for a
  // page. The short and the full size are equal, which tells CheckIntegrity that stored keys are
  // whole and that the order of references can be checked too.
  SetPartCount(1);
  TNVLKeyPart& part = Parts[0];
  part.ShortSize = 4;
  part.FullSize = 4;
  part.BaseFieldType = bftSignedInt32;
  ShortKeySize = 4;
  FullKeySize = 4;
  ReferenceSize = 2;
}

// The key is whole, so the request for full values and the record references have no meaning here
// and are ignored.
int32_t TNVLPageKeyRef::CompareShortKeys(const uint8_t* Key1, const uint8_t* Key2, bool, int32_t, const uint8_t*,
                                         const uint8_t*) {
  return Sign(vcl::LoadLEI32(Key1), vcl::LoadLEI32(Key2));
}

int32_t TNVLPageKeyRef::CompareFullKeys(const uint8_t* Key1, const uint8_t* Key2) {
  return Sign(vcl::LoadLEI32(Key1), vcl::LoadLEI32(Key2));
}

TNVLDirectKeyCompare TNVLPageKeyRef::GetDirectCompare() const { return ComparePageKeys; }

// ---------------------------------------------------------------------------
// TNVLBTreePage
// ---------------------------------------------------------------------------

namespace {

// An EntryNo of -1 says that the page as a whole is at fault, not one of its entries.
[[noreturn]] void RaiseIntegrity(int32_t Code, int32_t PageNo, int32_t EntryNo) {
  throw ENVLException(Code, "Index integrity violated. PageNo=%d EntryNo=%d", {PageNo, EntryNo});
}

[[noreturn]] void RaiseLinkIntegrity(int32_t Code, int32_t PageNo, int32_t EntryNo) {
  throw ENVLException(Code, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d", {PageNo, EntryNo});
}

void StoreChildPageNo(uint8_t* Reference, int32_t PageNo) { vcl::StoreLEI32(Reference, PageNo); }

using TNVLBytes = std::vector<uint8_t>;

}  // namespace

namespace {

// Views are taken and given back for every page that a tree operation visits;
// each thread keeps a few for reuse instead of allocating one per page.
constexpr size_t kPooledViews = 64;

// Holds idle views that own no pinned page: TNVLBTreePagePut takes the pin out before it puts a
// view here. The pool owns the views by raw pointer and frees them when its thread ends.
struct TViewPool {
  std::vector<TNVLBTreePage*> Free;
  ~TViewPool();
};

// The thread's pool while it lives, null before and after: trivially
// destructible, so that it can be read while the thread's objects go, and one
// thread-local read for each view taken or given back.
thread_local TViewPool* gViewPool = nullptr;
// Set when the thread's pool has gone: views taken later (by objects that go
// after it) are allocated and freed one by one.
thread_local bool gViewPoolGone = false;

TViewPool::~TViewPool() {
  // The pointer is cleared before the views are deleted, so that a view given back from now on is
  // deleted directly and not pushed into a vector that is being destroyed.
  gViewPool = nullptr;
  gViewPoolGone = true;
  for (TNVLBTreePage* view : Free) delete view;
}

// The thread's pool, null once it has gone.
TViewPool* ViewPool() {
  if (TViewPool* pool = gViewPool) return pool;
  // Must come before the thread-local object below: once that object has been destroyed, passing
  // its declaration again would hand out a dead pool.
  if (gViewPoolGone) return nullptr;
  thread_local TViewPool pool;
  gViewPool = &pool;
  return &pool;
}

}  // namespace

// Runs when an owner of a view lets it go. The pin is released first, in a scope of its own, so
// the page is free before the view is pooled or deleted.
void TNVLBTreePagePut::operator()(TNVLBTreePage* Page) const noexcept {
  if (!Page) return;
  { TNVLPinnedPage pin = Page->TakePin(); }
  // Reads gViewPool and not ViewPool(), so giving a view back does not create a pool on a thread
  // that has none. With 64 views already waiting the view is deleted.
  if (TViewPool* pool = gViewPool) {
    if (pool->Free.size() < kPooledViews) {
      try {
        // Growing the vector can run out of memory, and this operator must not throw. The error is
        // swallowed and the view goes to the delete below.
        pool->Free.push_back(Page);
        return;
      } catch (...) {
      }
    }
  }
  delete Page;
}

TNVLBTreePagePtr TNVLBTreePage::NewView() const {
  TViewPool* pool = ViewPool();
  if (!pool || pool->Free.empty()) return TNVLBTreePagePtr(new TNVLBTreePage(PageManager, KeyRef));
  TNVLBTreePagePtr view(pool->Free.back());
  pool->Free.pop_back();
  // A pooled view may last have served another index or another database. Its manager, key
  // reference and cached sizes must all be set anew before a page is held in it.
  view->Bind(PageManager, KeyRef);
  return view;
}

void TNVLBTreePage::Bind(TNVLPageManager* Manager, TNVLBTreeKeyRef* Ref) {
  PageManager = Manager;
  KeyRef = Ref;
  FHeaderSize = Manager->GetHeaderSize();
  FDataSize = Manager->GetDataSize();
}

// The two controllers keep a pointer to this view, so the object must stay at its address: views
// are passed around by pointer and not moved. The header and data sizes are cached here and in
// Bind.
TNVLBTreePage::TNVLBTreePage(TNVLPageManager* PageManager, TNVLBTreeKeyRef* KeyRef)
    : KeyRef(KeyRef),
      PageManager(PageManager),
      LeafController(this),
      NodeController(this),
      FHeaderSize(PageManager->GetHeaderSize()),
      FDataSize(PageManager->GetDataSize()) {}

TNVLBTreePage::~TNVLBTreePage() = default;

// Replaces the key alone; the reference and the entry count stay. The method does not mark the
// page dirty, so callers do that before they call it.
void TNVLBTreePage::UpdateKey(int32_t Index, const uint8_t* Key) {
  std::memcpy(GetPKey(Index), Key, GetKeyPrefixSize());
}

void TNVLBTreePage::UpdateReference(int32_t Index, const uint8_t* Reference) {
  std::memcpy(GetPReference(Index), Reference, static_cast<size_t>(GetReferenceSize()));
}

void TNVLBTreePage::Init() {
  uint8_t* d = GetPageData();
  std::memset(d, 0, kBTreeHeaderSize);
  // -1 means no neighbour. The zeros written above would otherwise read as links to page 0.
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

// A new tree is a single page that is root and leaf at once. The key size written here is what
// CheckPageFormat later compares with the key reference, so the reference must be set up before.
void TNVLBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetKeyPrefixSize(static_cast<uint16_t>(KeyRef->ShortKeySize));
}

// Brings the whole header of the source along: leaf and root flags, sibling links and key size.
// Callers then correct the links and the root flag as needed. The entry count comes with the
// header too and is set last for that reason.
void TNVLBTreePage::CopyFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count) {
  std::memmove(GetPageData(), Source.GetPageData(), static_cast<size_t>(Source.GetEntriesOffset()));
  const int32_t e = Source.GetEntrySize();
  std::memmove(GetPKey(0), Source.GetPKey(From), static_cast<size_t>(Count * e));
  SetEntryCount(static_cast<uint16_t>(Count));
}

// Does not check for room; CanMergeWithPage must have agreed before. Both pages must have the same
// entry size, which CheckPageFormat ensures by tying the key size to the key reference.
void TNVLBTreePage::AppendFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count) {
  const int32_t n = GetEntryCount();
  std::memmove(GetPKey(n), Source.GetPKey(From), static_cast<size_t>(Count * GetEntrySize()));
  SetEntryCount(static_cast<uint16_t>(n + Count));
}

void TNVLBTreePage::InsertFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count) {
  const int32_t n = GetEntryCount();
  const size_t e = static_cast<size_t>(GetEntrySize());
  // The existing entries move up by Count places before the new ones are copied to the front; in
  // the other order they would be overwritten. As in AppendFrom, the caller has checked the room.
  std::memmove(GetPKey(Count), GetPKey(0), n * e);
  std::memmove(GetPKey(0), Source.GetPKey(From), static_cast<size_t>(Count) * e);
  SetEntryCount(static_cast<uint16_t>(n + Count));
}

// Run by GetIndexPage on each page it takes, so the code behind it may address entries by plain
// arithmetic. The key size is checked first, because the entry size used below depends on it.
void TNVLBTreePage::CheckPageFormat() const {
  const int32_t dataSize = GetPageDataSize();
  if (dataSize < kBTreeHeaderSize) RaiseIntegrity(20028, GetPageNo(), -1);
  if (GetKeyPrefixSize() != KeyRef->ShortKeySize || GetPagePrefixSize() != 0 || GetHasSuffixes())
    RaiseIntegrity(20028, GetPageNo(), -1);
  const int32_t e = GetEntrySize();
  // Taken in 64 bits, since the count of a damaged page may be as high as 65535 and the product
  // with a long entry would overflow int32.
  const int64_t used = static_cast<int64_t>(GetEntryCount()) * e + GetEntriesOffset();
  if (used <= dataSize) return;
  // A page that a caller above holds pinned may be one entry past full for the
  // moment (InsertEntry enlarges the buffer before the split).
  if (used > static_cast<int64_t>(dataSize) + e || !GetOwnBuffer() ||
      MemoryManager->GetMemoryBufferSize(GetPageBuffer()) < GetPageSize() + e)
    RaiseIntegrity(20028, GetPageNo(), GetEntryCount());
}

// The new page has an empty header apart from the sibling links. The caller must fill it by
// InitAsRoot or CopyFrom before entries are addressed, and must mark it dirty.
TNVLBTreePagePtr TNVLBTreePage::AddIndexPage(int32_t SessionID) {
  TNVLBTreePagePtr view = NewView();
  view->Hold(TNVLPinnedPage::Add(*PageManager, SessionID, kPageTypeTableIndex));
  view->Init();
  return view;
}

TNVLBTreePagePtr TNVLBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo) {
  TNVLBTreePagePtr view = NewView();
  view->Hold(TNVLPinnedPage::Get(*PageManager, SessionID, PageNo, kPageTypeTableIndex));
  view->CheckPageFormat();
  return view;
}

void TNVLBTreePage::PutIndexPage(TNVLBTreePagePtr& Page) {
  if (!Page) return;
  // Page may own this very view: nothing of it is read after the reset.
  TNVLPinnedPage pin = Page->TakePin();
  Page.reset();
  pin.Release();
}

void TNVLBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) { PageManager->RemovePage(SessionID, PageNo); }

bool TNVLBTreePage::FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key,
                                    TNVLSearchCondition Condition, TNVLKeyPath& Path, uint8_t* Reference) {
  // An empty tree is one empty leaf and simply has no match. Path and Reference are left as they
  // were.
  if (GetEntryCount() == 0) return false;
  return Controller().FindByCondition(SessionID, FindFirst, Key, Condition, Path, Reference);
}

void TNVLBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TNVLKeyPath& Path) {
  // RootSplit turns the old root into a node before it comes here. A leaf arriving at this point
  // means that the path and the tree do not agree.
  if (GetIsLeaf()) NVLRaise(TNVLError::InternalIndexError);
  NodeController.InsertNodeEntry(SessionID, Key, Reference, Path);
}

void TNVLBTreePage::DeleteNodeEntry(int32_t SessionID, TNVLKeyPath& Path, bool MergedToLeft) {
  if (GetIsLeaf()) throw ENVLException(20024, "Internal index error");
  NodeController.DeleteNodeEntry(SessionID, Path, MergedToLeft);
}

// ---------------------------------------------------------------------------
// TNVLBTreePageController
// ---------------------------------------------------------------------------

TNVLBTreeKeyRef* TNVLBTreePageController::GetKeyRef() const { return FPage->KeyRef; }
uint8_t* TNVLBTreePageController::GetPKey(int32_t Index) const { return FPage->GetPKey(Index); }
uint8_t* TNVLBTreePageController::GetPReference(int32_t Index) const { return FPage->GetPReference(Index); }

// The sign is that of Key against the entry: negative when Key comes first. The integrity checks
// rely on this, as CompareKeys(..., i + 1, GetPKey(i)) > 0 means that entry i is greater than its
// successor. No record reference is passed for Key, so its full values come from LastRecordBuffer.
int32_t TNVLBTreePageController::CompareKeys(bool CompareFull, int32_t SessionID, int32_t Index, const uint8_t* Key) {
  return FPage->KeyRef->CompareShortKeys(Key, GetPKey(Index), CompareFull, SessionID, nullptr, GetPReference(Index));
}

int32_t TNVLBTreePageController::CompareReferences(const uint8_t* Reference, int32_t Index) {
  return TNVLBTreeKeyRef::CompareReferences(Reference, GetPReference(Index), FPage->GetReferenceSize());
}

// Binary search from Low to the last entry. With kppOnKey the result is a matching entry; with
// kppBeforeKey it is the first entry above the key, or the entry count when there is none. For
// keys 10, 20, 30 the key 25 gives 2 and the key 40 gives 3. kppEOF is returned for an empty page.
// Nodes pass 1 for Low, as the key of their entry 0 bounds nothing.
uint16_t TNVLBTreePageController::GetKeyPosition(bool CompareFull, int32_t SessionID, const uint8_t* Key,
                                                 const uint8_t* Reference, int32_t Low,
                                                 TNVLKeyPathPosition* Position, TNVLKeySearchType SearchType) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) {
    if (Position) *Position = kppEOF;
    return 0;
  }
  // The entries are addressed from one base for the whole search; the buffer
  // does not move during it.
  TNVLBTreeKeyRef& keyRef = *FPage->KeyRef;
  const TNVLDirectKeyCompare direct = keyRef.GetDirectCompare();
  const uint8_t* base = FPage->GetPKey(0);
  const int32_t e = FPage->GetEntrySize(), k = FPage->GetKeyPrefixSize();
  int32_t lo = Low, hi = n - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const uint8_t* entry = base + static_cast<ptrdiff_t>(mid) * e;
    // The direct comparison has no CompareFull argument and needs none, as it is offered just for
    // keys that are stored whole. In a leaf, entry + k is the record reference of the entry, which
    // the full comparison uses to read the record.
    int32_t c = direct ? direct(keyRef, Key, entry) : keyRef.CompareShortKeys(Key, entry, CompareFull, SessionID, nullptr, entry + k);
    // With a reference, equal keys are ordered further. A leaf compares the stored references,
    // while a node has to open the child and look at its first entry, which makes this the
    // expensive step of a descent.
    if (c == 0 && Reference) c = CompareEntries(CompareFull, SessionID, Key, Reference, mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      if (Position) *Position = kppOnKey;
      int32_t r = mid;
      // The search may land anywhere in a run of equal keys, so the end of the run is reached step
      // by step, at a cost that grows with the duplicates. The steps compare keys without the
      // reference: kstFirst can thus end on an entry with another reference, and FindEntryOnPage
      // walks on from there.
      if (SearchType == kstFirst) {
        while (r > Low && CompareKeys(CompareFull, SessionID, r - 1, Key) == 0) --r;
      } else if (SearchType == kstLast) {
        while (r < n - 1 && CompareKeys(CompareFull, SessionID, r + 1, Key) == 0) ++r;
      }
      return static_cast<uint16_t>(r);
    }
  }
  if (Position) *Position = kppBeforeKey;
  return static_cast<uint16_t>(lo);
}

bool TNVLBTreePageController::CanAddEntry() const {
  return (FPage->GetEntryCount() + 1) * FPage->GetEntrySize() + FPage->GetEntriesOffset() <=
         FPage->GetPageDataSize();
}

bool TNVLBTreePageController::IsOverflow() const {
  return FPage->GetEntryCount() * FPage->GetEntrySize() + FPage->GetEntriesOffset() > FPage->GetPageDataSize();
}

// Less than half of the entry area is in use. With 4000 bytes for entries of 40 bytes, 49 entries
// (1960) can underflow and 50 (2000) cannot. The answer only starts an attempt to merge; a page
// that finds no partner stays as it is.
bool TNVLBTreePageController::CanUnderflow() const {
  return FPage->GetEntryCount() * FPage->GetEntrySize() < (FPage->GetPageDataSize() - FPage->GetEntriesOffset()) / 2;
}

bool TNVLBTreePageController::CanMergeWithPage(const TNVLBTreePage& Other) const {
  // An empty page goes into any sibling: a page that had to stay empty because
  // its siblings are exactly full would hide the rest of its level from the
  // first/last position walks.
  if (FPage->GetEntryCount() == 0) return true;
  // The merged page must stay below its full size, not reach it. With room for 100 entries, 49 and
  // 50 are joined and 49 and 51 are not.
  return (FPage->GetEntryCount() + Other.GetEntryCount()) * FPage->GetEntrySize() + FPage->GetEntriesOffset() <
         Other.GetPageDataSize();
}

// Room for one entry beyond the page size, which is enough because each insertion is followed by a
// split as soon as the page overflows.
void TNVLBTreePageController::EnlargePageBuffer() {
  FPage->EnlargePageBuffer(FPage->GetPageSize() + FPage->GetEntrySize());
}

void TNVLBTreePageController::InsertEntry(const uint8_t* Key, const uint8_t* Reference, int32_t Index) {
  // Dirty before the change: a failure later in the operation must leave the
  // page to the session's rollback, not in the shared cache.
  FPage->SetIsDirty(true);
  // Enlarging may move the buffer, so all pointers into the page are taken after this line. Key
  // and Reference must not point into this page: both the move and the shift below would change
  // what they show.
  if (!CanAddEntry()) EnlargePageBuffer();
  const int32_t n = FPage->GetEntryCount();
  const size_t e = static_cast<size_t>(FPage->GetEntrySize());
  // Opens a gap of one entry: with 3 entries and Index 1, entries 1 and 2 move to 2 and 3. For
  // Index equal to the count nothing is moved and the entry is appended.
  std::memmove(GetPKey(Index + 1), GetPKey(Index), static_cast<size_t>(n - Index) * e);
  uint8_t* key = GetPKey(Index);
  // A null Key leaves zeros, which RootSplit uses for the first entry of a new root. That key is
  // not looked at by searches, as they start at entry 1.
  std::memset(key, 0, FPage->GetKeyPrefixSize());
  if (Key) std::memcpy(key, Key, FPage->GetKeyPrefixSize());
  std::memcpy(GetPReference(Index), Reference, static_cast<size_t>(FPage->GetReferenceSize()));
  FPage->SetEntryCount(static_cast<uint16_t>(n + 1));
}

// The caller must pass an Index within the page; just the empty page is caught here. For the last
// entry the move covers 0 bytes.
void TNVLBTreePageController::DeleteEntry(int32_t Index) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) throw ENVLException(20025, "Index error: page is empty");
  FPage->SetIsDirty(true);
  const size_t e = static_cast<size_t>(FPage->GetEntrySize());
  std::memmove(GetPKey(Index), GetPKey(Index + 1), static_cast<size_t>(n - Index - 1) * e);
  FPage->SetEntryCount(static_cast<uint16_t>(n - 1));
}

void TNVLBTreePageController::Split(int32_t SessionID, TNVLKeyPath& Path) {
  if (FPage->GetIsRoot())
    RootSplit(SessionID, Path);
  else
    NonRootSplit(SessionID, Path);
}

// The root keeps its page number, so FRootPageNo and other places that name the root stay valid.
// Its entries go to two new pages and the root becomes a node above them, which is the one way the
// tree grows higher. With 5 entries the left page gets 2 and the right page 3.
void TNVLBTreePageController::RootSplit(int32_t SessionID, TNVLKeyPath& Path) {
  TNVLBTreePagePtr a = FPage->AddIndexPage(SessionID);
  TNVLBTreePagePtr b = FPage->AddIndexPage(SessionID);
  const int32_t n = FPage->GetEntryCount();
  const int32_t h = n / 2;
  FPage->SetIsDirty(true);
  a->CopyFrom(*FPage, 0, h);
  b->CopyFrom(*FPage, h, n - h);
  a->SetIsRoot(false);
  b->SetIsRoot(false);
  a->SetLeftPageNo(-1);
  a->SetRightPageNo(b->GetPageNo());
  b->SetLeftPageNo(a->GetPageNo());
  b->SetRightPageNo(-1);
  a->SetIsDirty(true);
  b->SetIsDirty(true);
  // Changed after the copies, because both halves take over the kind of the old root from its
  // header. It must happen before the insertions below, which are refused on a leaf.
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  uint8_t child[kBTreeNodeReferenceSize];
  StoreChildPageNo(child, a->GetPageNo());
  FPage->InsertNodeEntry(SessionID, nullptr, child, Path);
  StoreChildPageNo(child, b->GetPageNo());
  // The first key of the right half becomes the separator. If the old root was a node, that key
  // was a real separator there, so it is still a lower bound for everything under the right half.
  FPage->InsertNodeEntry(SessionID, b->GetPKey(0), child, Path);
  FPage->SetIsDirty(true);
}

// The upper half goes to a new page on the right, and the lower half stays, so the parent's entry
// for this page remains correct. The parent gains one entry and may overflow and split in turn, up
// to the root.
void TNVLBTreePageController::NonRootSplit(int32_t SessionID, TNVLKeyPath& Path) {
  TNVLBTreePagePtr c = FPage->AddIndexPage(SessionID);
  const int32_t n = FPage->GetEntryCount();
  const int32_t h = n / 2;
  c->CopyFrom(*FPage, h, n - h);
  c->SetRightPageNo(FPage->GetRightPageNo());
  c->SetLeftPageNo(FPage->GetPageNo());
  c->SetIsDirty(true);
  // The old right neighbour still points back at this page and must point at the new one. Without
  // this, CheckIntegrity reports a wrong link and a backward step skips the new page.
  if (c->GetRightPageNo() != -1) {
    TNVLBTreePagePtr right = FPage->GetIndexPage(SessionID, c->GetRightPageNo());
    right->SetIsDirty(true);
    right->SetLeftPageNo(c->GetPageNo());
  }
  FPage->SetIsDirty(true);
  FPage->SetRightPageNo(c->GetPageNo());
  FPage->SetEntryCount(static_cast<uint16_t>(h));
  // Lowers the path to the parent's item, whose EntryNo tells InsertNodeEntry where this page
  // hangs, so that the new page is placed right behind it. The level is raised again afterwards
  // for the caller.
  Path.DecLevel();
  TNVLBTreePagePtr parent = FPage->GetIndexPage(SessionID, Path.GetCurrentPageNo());
  uint8_t child[kBTreeNodeReferenceSize];
  StoreChildPageNo(child, c->GetPageNo());
  parent->InsertNodeEntry(SessionID, c->GetPKey(0), child, Path);
  parent->SetIsDirty(true);
  Path.IncLevel();
}

// Tries the left neighbour first, then the right one. After a merge this page has been removed
// from the file, so callers must not read or change it any more. The root has no neighbours and
// may hold few entries or none.
bool TNVLBTreePageController::TryMerge(int32_t SessionID, TNVLKeyPath& Path) {
  if (FPage->GetIsRoot()) return false;
  bool merged = false;
  if (FPage->GetLeftPageNo() != -1) merged = TryMergeWithPage(SessionID, FPage->GetLeftPageNo(), Path);
  if (!merged && FPage->GetRightPageNo() != -1) merged = TryMergeWithPage(SessionID, FPage->GetRightPageNo(), Path);
  return merged;
}

bool TNVLBTreePageController::TryMergeWithPage(int32_t SessionID, int32_t SiblingPageNo, TNVLKeyPath& Path) {
  TNVLBTreePagePtr sibling = FPage->GetIndexPage(SessionID, SiblingPageNo);
  bool merged = false;
  // Neighbours lie on one level of the tree, where all pages are leaves or all are nodes. Mixing
  // the two would join entries with different kinds of references.
  if (sibling->GetIsLeaf() != FPage->GetIsLeaf()) RaiseIntegrity(20028, SiblingPageNo, -1);
  if (CanMergeWithPage(*sibling)) {
    if (SiblingPageNo == FPage->GetLeftPageNo())
      MergeWithLeftPage(SessionID, *sibling, Path);
    else
      MergeWithRightPage(SessionID, *sibling, Path);
    // Removed last: the merge still reads the entries and links of this page, and DeleteNodeEntry
    // may still look for its first key.
    FPage->RemoveIndexPage(SessionID, FPage->GetPageNo());
    merged = true;
  }
  return merged;
}

void TNVLBTreePageController::MergeWithLeftPage(int32_t SessionID, TNVLBTreePage& Left, TNVLKeyPath& Path) {
  if (FPage->GetRightPageNo() != -1) {
    TNVLBTreePagePtr right = FPage->GetIndexPage(SessionID, FPage->GetRightPageNo());
    right->SetIsDirty(true);
    right->SetLeftPageNo(FPage->GetLeftPageNo());
  }
  // The level stays on the parent after the merge and is not raised again, since the page it
  // pointed to is gone. Path no longer names a position in the tree after that.
  Path.DecLevel();
  TNVLBTreePagePtr parent = FPage->GetIndexPage(SessionID, Path.GetCurrentPageNo());
  const int32_t n = FPage->GetEntryCount();
  // The key of a node's entry 0 bounds nothing and may be zeros or outdated. Behind the entries of
  // the left page it becomes a real separator, so it is first replaced by the first key found in
  // the leftmost leaf below it.
  if (!FPage->GetIsLeaf() && n > 0) {
    TNVLBytes key(static_cast<size_t>(FPage->GetKeyPrefixSize()));
    FPage->GetFirstKey(SessionID, key.data());
    FPage->SetIsDirty(true);
    FPage->UpdateKey(0, key.data());
  }
  Left.SetIsDirty(true);
  Left.AppendFrom(*FPage, 0, n);
  Left.SetRightPageNo(FPage->GetRightPageNo());
  Left.SetIsDirty(true);
  parent->DeleteNodeEntry(SessionID, Path, true);
}

void TNVLBTreePageController::MergeWithRightPage(int32_t SessionID, TNVLBTreePage& Right, TNVLKeyPath& Path) {
  if (FPage->GetLeftPageNo() != -1) {
    TNVLBTreePagePtr left = FPage->GetIndexPage(SessionID, FPage->GetLeftPageNo());
    left->SetIsDirty(true);
    left->SetRightPageNo(FPage->GetRightPageNo());
  }
  Path.DecLevel();
  TNVLBTreePagePtr parent = FPage->GetIndexPage(SessionID, Path.GetCurrentPageNo());
  // The same repair as in a merge to the left, but for the other page: this page's entries go in
  // front, so it is Right's entry 0 that becomes a separator in the middle. It must be done before
  // InsertFrom shifts that entry.
  if (!Right.GetIsLeaf() && Right.GetEntryCount() > 0) {
    TNVLBytes key(static_cast<size_t>(Right.GetKeyPrefixSize()));
    Right.GetFirstKey(SessionID, key.data());
    Right.SetIsDirty(true);
    Right.UpdateKey(0, key.data());
  }
  Right.SetIsDirty(true);
  Right.InsertFrom(*FPage, 0, FPage->GetEntryCount());
  Right.SetLeftPageNo(FPage->GetLeftPageNo());
  Right.SetIsDirty(true);
  parent->DeleteNodeEntry(SessionID, Path, false);
}

// ---------------------------------------------------------------------------
// TNVLBTreeLeafController
// ---------------------------------------------------------------------------

int32_t TNVLBTreeLeafController::CompareEntries(bool, int32_t, const uint8_t*, const uint8_t* Reference,
                                                int32_t Index) {
  // Called when the keys have already compared equal, so the reference alone decides.
  return CompareReferences(Reference, Index);
}

// With a key, the search gives the first entry of that key and the loop walks over its duplicates
// until the reference matches or the key changes. Without a key the whole page is scanned for the
// reference. EntryNo is -1 whenever the result is false.
bool TNVLBTreeLeafController::FindEntryOnPage(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              int32_t& EntryNo) {
  EntryNo = -1;
  const int32_t n = FPage->GetEntryCount();
  if (Key) {
    TNVLKeyPathPosition position;
    int32_t i = GetKeyPosition(true, SessionID, Key, Reference, 0, &position, kstFirst);
    if (position != kppOnKey) return false;
    while (CompareReferences(Reference, i) != 0) {
      ++i;
      if (i >= n || CompareKeys(false, -1, i, Key) != 0) return false;
    }
    EntryNo = i;
    return true;
  }
  for (int32_t i = 0; i < n; ++i)
    if (CompareReferences(Reference, i) == 0) {
      EntryNo = i;
      return true;
    }
  return false;
}

void TNVLBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TNVLKeyPath& Path) {
  TNVLKeyPathPosition position;
  const int32_t i = GetKeyPosition(true, SessionID, Key, Reference, 0, &position, kstAny);
  // Entries are ordered by (key, reference): a second copy of an entry would
  // break that order, and is refused before the page changes.
  if (position == kppOnKey) RaiseIntegrity(20028, FPage->GetPageNo(), i);
  InsertEntry(Key, Reference, i);
  // The page may now be one entry too long, in its enlarged buffer, and is split at once. Path
  // ends at the new entry only if no split was needed; after a split the caller must search again
  // to get a position.
  if (IsOverflow()) {
    Split(SessionID, Path);
  } else {
    FPage->SetIsDirty(true);
    Path.AddItem(FPage->GetPageNo(), i, FPage->GetEntryCount());
  }
}

bool TNVLBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TNVLKeyPath& Path) {
  int32_t entryNo;
  if (!FindEntryOnPage(SessionID, Key, Reference, entryNo)) return false;
  DeleteEntry(entryNo);
  FPage->SetIsDirty(true);
  // This may remove the page itself, so nothing of it is used afterwards. A root leaf cannot merge
  // and may become empty, which is the normal state of an empty index.
  if (CanUnderflow()) TryMerge(SessionID, Path);
  return true;
}

void TNVLBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRoot) {
  if (FPage->GetIsRoot() && KeepRoot) return;
  FPage->RemoveIndexPage(SessionID, FPage->GetPageNo());
}

void TNVLBTreeLeafController::CheckIntegrity(int32_t, TNVLKeyPath&) {
  const TNVLBTreeKeyRef& keyRef = *GetKeyRef();
  const bool keysWhole = keyRef.ShortKeySize == keyRef.FullKeySize;
  const int32_t n = FPage->GetEntryCount();
  if (!FPage->GetIsRoot() && n == 0) RaiseIntegrity(20028, FPage->GetPageNo(), 0);
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t c = CompareKeys(false, -1, i + 1, GetPKey(i));
    const int32_t r = CompareReferences(GetPReference(i), i + 1);
    // Equal stored keys must have rising references, but this holds just for keys stored whole. If
    // "abcd" and "abce" are both stored as "abc", the full values decide their order, and the
    // first may well have the greater reference.
    if (c > 0 || (keysWhole && c == 0 && r >= 0)) RaiseIntegrity(20028, FPage->GetPageNo(), i);
  }
}

bool TNVLBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TNVLKeyPath& Path) {
  int32_t entryNo;
  if (!FindEntryOnPage(SessionID, Key, Reference, entryNo)) return false;
  Path.AddItem(FPage->GetPageNo(), entryNo, FPage->GetEntryCount());
  return true;
}

bool TNVLBTreeLeafController::GetFirstPosition(int32_t, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  Path.AddItem(FPage->GetPageNo(), 0, n);
  return true;
}

bool TNVLBTreeLeafController::GetLastPosition(int32_t, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  Path.AddItem(FPage->GetPageNo(), n - 1, n);
  return true;
}

bool TNVLBTreeLeafController::FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key,
                                              TNVLSearchCondition Condition, TNVLKeyPath& Path, uint8_t* Reference) {
  const bool found = FindFirst ? FindFirstByCondition(SessionID, Key, Condition, Path)
                               : FindLastByCondition(SessionID, Key, Condition, Path);
  // The leaf search has just added the found entry as the last item of Path, and the reference is
  // copied from there.
  if (found && Reference)
    std::memcpy(Reference, FPage->GetPReference(Path.Items[Path.ItemCount - 1].EntryNo),
                static_cast<size_t>(FPage->GetReferenceSize()));
  return found;
}

bool TNVLBTreeLeafController::FindFirstByCondition(int32_t SessionID, const uint8_t* Key,
                                                   TNVLSearchCondition Condition, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  TNVLKeyPathPosition position = kppUnknown;
  int32_t e = -1;
  bool found = false;
  switch (Condition) {
    case scNone:
      e = 0;
      found = true;
      break;
    case scEqual:
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstFirst);
      found = position == kppOnKey;
      break;
    // The first entry below the key is entry 0 if there is one at all, so the search just answers
    // whether it exists. For keys 10, 20, 30 and the key 20, r goes from 1 to 0 and entry 0 is
    // found; for the key 10, r becomes -1 and nothing is. scLowerEqual works the same way, but
    // keeps r on an equal key.
    case scLower: {
      int32_t r = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstFirst);
      if (position == kppOnKey || position == kppBeforeKey) --r;
      found = r >= 0;
      e = 0;
      break;
    }
    case scGreater:
      // Goes to the last of the equal keys and one further. The result may be the entry count,
      // which means that this leaf has nothing above the key.
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstLast);
      if (position == kppOnKey) ++e;
      found = e < n;
      break;
    case scLowerEqual: {
      int32_t r = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstFirst);
      if (position == kppBeforeKey) --r;
      found = r >= 0;
      e = 0;
      break;
    }
    case scGreaterEqual:
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstFirst);
      found = e < n;
      break;
  }
  // Path grows only on success. The node above relies on this: when a child finds nothing, it
  // removes exactly the one item that it added itself.
  if (found) Path.AddItem(FPage->GetPageNo(), e, n);
  return found;
}

bool TNVLBTreeLeafController::FindLastByCondition(int32_t SessionID, const uint8_t* Key,
                                                  TNVLSearchCondition Condition, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  TNVLKeyPathPosition position = kppUnknown;
  int32_t e = -1;
  bool found = false;
  switch (Condition) {
    case scNone:
      e = n - 1;
      found = true;
      break;
    case scEqual:
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstLast);
      found = position == kppOnKey;
      break;
    // Mirrors FindFirstByCondition: here the lower conditions need the exact position and the
    // greater ones just an answer, as the last entry above the key is the last of the leaf. For
    // keys 10, 20, 30 and the key 20, scLower gives entry 0, and scGreater finds r = 2 and returns
    // entry 2.
    case scLower:
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstFirst);
      if (position == kppOnKey || position == kppBeforeKey) --e;
      found = e >= 0;
      break;
    case scGreater: {
      int32_t r = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstLast);
      if (position == kppOnKey) ++r;
      found = r < n;
      e = n - 1;
      break;
    }
    case scLowerEqual:
      e = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstLast);
      if (position == kppBeforeKey) --e;
      found = e >= 0;
      break;
    case scGreaterEqual: {
      const int32_t r = GetKeyPosition(true, SessionID, Key, nullptr, 0, &position, kstAny);
      found = r < n;
      e = n - 1;
      break;
    }
  }
  if (found) Path.AddItem(FPage->GetPageNo(), e, n);
  return found;
}

// On an empty leaf Key keeps its contents, so callers pass a buffer that is already set to zeros.
void TNVLBTreeLeafController::GetFirstKey(int32_t, uint8_t* Key) {
  if (FPage->GetEntryCount() == 0) return;
  std::memcpy(Key, GetPKey(0), FPage->GetKeyPrefixSize());
}

void TNVLBTreeLeafController::GetLastKey(int32_t, uint8_t* Key) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return;
  std::memcpy(Key, GetPKey(n - 1), FPage->GetKeyPrefixSize());
}

void TNVLBTreeLeafController::GetFirstEntry(int32_t, uint8_t* Key, uint8_t* Reference) {
  if (FPage->GetEntryCount() == 0) return;
  std::memcpy(Key, GetPKey(0), FPage->GetKeyPrefixSize());
  std::memcpy(Reference, GetPReference(0), GetKeyRef()->ReferenceSize);
}

void TNVLBTreeLeafController::GetLastEntry(int32_t, uint8_t* Key, uint8_t* Reference) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return;
  std::memcpy(Key, GetPKey(n - 1), FPage->GetKeyPrefixSize());
  std::memcpy(Reference, GetPReference(n - 1), GetKeyRef()->ReferenceSize);
}

// ---------------------------------------------------------------------------
// TNVLBTreeNodeController
// ---------------------------------------------------------------------------

TNVLBTreePagePtr TNVLBTreeNodeController::GetChild(int32_t SessionID, int32_t Index) {
  // Page links and computed positions come together here, so an index outside the node is refused
  // before its memory is read. The returned view keeps the child pinned as long as the caller
  // holds it, also through a recursive call on the temporary.
  if (Index < 0 || Index >= FPage->GetEntryCount()) RaiseIntegrity(20028, FPage->GetPageNo(), Index);
  return FPage->GetIndexPage(SessionID, FPage->GetChildPageNo(Index));
}

// Decides on which side of a separator an entry with the same stored key belongs, by comparing
// with the first leaf entry below it. If child i starts with key 20 and reference 7, the entry
// (20, 5) compares lower and goes to child i - 1.
int32_t TNVLBTreeNodeController::CompareEntries(bool, int32_t SessionID, const uint8_t* Key,
                                                const uint8_t* Reference, int32_t Index) {
  TNVLBTreeKeyRef& keyRef = *GetKeyRef();
  TNVLBytes firstKey(static_cast<size_t>(FPage->GetKeyPrefixSize()));
  TNVLBytes firstRef(keyRef.ReferenceSize);
  {
    // The scope releases the child before the comparison below, which may read records of the
    // table.
    TNVLBTreePagePtr child = GetChild(SessionID, Index);
    child->GetFirstEntry(SessionID, firstKey.data(), firstRef.data());
  }
  const int32_t c = keyRef.CompareShortKeys(Key, firstKey.data(), true, SessionID, nullptr, firstRef.data());
  if (c != 0) return c;
  return TNVLBTreeKeyRef::CompareReferences(Reference, firstRef.data(), keyRef.ReferenceSize);
}

// Finds the child whose range holds the key. With separators 20 and 40 at entries 1 and 2, the key
// 25 stops before entry 2 and gives child 1, and the key 5 stops before entry 1 and gives child 0.
int32_t TNVLBTreeNodeController::ChildForKey(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  if (!Key) NVLRaise(TNVLError::InternalIndexError);
  if (FPage->GetEntryCount() == 0) RaiseIntegrity(20028, FPage->GetPageNo(), 0);
  TNVLKeyPathPosition position;
  // CompareFull must be false here: a node entry is followed by a child page number, which the
  // full comparison would take for a record reference. Equal stored keys are settled by
  // CompareEntries instead.
  int32_t i = GetKeyPosition(false, SessionID, Key, Reference, 1, &position, kstAny);
  if (position == kppBeforeKey) --i;
  return i;
}

void TNVLBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TNVLKeyPath& Path) {
  const int32_t i = ChildForKey(SessionID, Key, Reference);
  // Added before the descent, because a child that splits finds its parent and its own place in it
  // through this item.
  Path.AddItem(FPage->GetPageNo(), i, FPage->GetEntryCount());
  GetChild(SessionID, i)->InsertLeafEntry(SessionID, Key, Reference, Path);
}

bool TNVLBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TNVLKeyPath& Path) {
  const int32_t i = ChildForKey(SessionID, Key, Reference);
  Path.AddItem(FPage->GetPageNo(), i, FPage->GetEntryCount());
  return GetChild(SessionID, i)->DeleteLeafEntry(SessionID, Key, Reference, Path);
}

bool TNVLBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TNVLKeyPath& Path) {
  if (!Key) {
    // Without a key only a walk of every child can find the reference.
    for (int32_t i = 0; i < FPage->GetEntryCount(); ++i) {
      Path.AddItem(FPage->GetPageNo(), i, FPage->GetEntryCount());
      if (GetChild(SessionID, i)->FindEntry(SessionID, nullptr, Reference, Path)) return true;
      Path.DeleteLastItem();
    }
    return false;
  }
  const int32_t i = ChildForKey(SessionID, Key, Reference);
  Path.AddItem(FPage->GetPageNo(), i, FPage->GetEntryCount());
  return GetChild(SessionID, i)->FindEntry(SessionID, Key, Reference, Path);
}

void TNVLBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRoot) {
  if (!FPage->Page || FPage->GetPageNo() == -1) return;
  FreeSubtree(SessionID, KeepRoot, 1);
}

// Frees the children before the page itself, since their numbers are read from its entries. A kept
// root still lists the freed pages when this returns, and the caller must initialise it anew. The
// depth limit ends the recursion on links that form a loop.
void TNVLBTreeNodeController::FreeSubtree(int32_t SessionID, bool KeepRoot, int32_t Depth) {
  if (Depth > kKeyPathMaxLevels) RaiseIntegrity(20032, FPage->GetPageNo(), 0);
  for (int32_t i = 0; i < FPage->GetEntryCount(); ++i) {
    TNVLBTreePagePtr child = GetChild(SessionID, i);
    if (child->GetIsLeaf())
      child->FreeAllPages(SessionID, KeepRoot);
    else
      child->NodeController.FreeSubtree(SessionID, KeepRoot, Depth + 1);
  }
  if (FPage->GetIsRoot() && KeepRoot) return;
  FPage->RemoveIndexPage(SessionID, FPage->GetPageNo());
}

namespace {

// Levels from the page down to its leftmost leaf (1 for a leaf), bounded so
// that looping links end.
int32_t LeftmostDepth(TNVLBTreePage& Page, int32_t SessionID) {
  if (Page.GetIsLeaf()) return 1;
  int32_t depth = 1;
  TNVLBTreePagePtr current;
  int32_t pageNo = Page.GetPageNo();
  bool leaf = false;
  while (!leaf) {
    TNVLBTreePage& view = current ? *current : Page;
    if (view.GetEntryCount() == 0) RaiseIntegrity(20028, pageNo, 0);
    pageNo = view.GetChildPageNo(0);
    if (++depth > kKeyPathMaxLevels) RaiseIntegrity(20032, pageNo, 0);
    TNVLBTreePagePtr next = Page.GetIndexPage(SessionID, pageNo);
    leaf = next->GetIsLeaf();
    // The child replaces the current view after its kind has been read. Pages are always taken
    // through Page, which serves here as the source of the page manager and key reference.
    current = std::move(next);
  }
  return depth;
}

}  // namespace

void TNVLBTreeNodeController::CheckIntegrity(int32_t SessionID, TNVLKeyPath& Path) {
  const int32_t pageNo = FPage->GetPageNo();
  const int32_t n = FPage->GetEntryCount();
  // DeleteNodeEntry replaces a root node of one child by that child, so a root that is a node must
  // have at least two.
  if (n == 0 || (FPage->GetIsRoot() && n < 2)) RaiseIntegrity(20028, pageNo, 0);
  TNVLBTreeKeyRef& keyRef = *GetKeyRef();
  const size_t keySize = FPage->GetKeyPrefixSize();
  const bool keysWhole = keyRef.ShortKeySize == keyRef.FullKeySize;

  // Outer neighbours of the first and last child: the last child of this node's
  // left sibling, the first child of its right sibling, or none at the ends of
  // the level.
  int32_t outerLeft = -1, outerRight = -1;
  if (FPage->GetLeftPageNo() != -1) {
    TNVLBTreePagePtr left = FPage->GetIndexPage(SessionID, FPage->GetLeftPageNo());
    if (left->GetIsLeaf() || left->GetEntryCount() == 0) RaiseLinkIntegrity(20033, pageNo, 0);
    outerLeft = left->GetChildPageNo(left->GetEntryCount() - 1);
  }
  if (FPage->GetRightPageNo() != -1) {
    TNVLBTreePagePtr right = FPage->GetIndexPage(SessionID, FPage->GetRightPageNo());
    if (right->GetIsLeaf() || right->GetEntryCount() == 0) RaiseLinkIntegrity(20034, pageNo, n - 1);
    outerRight = right->GetChildPageNo(0);
  }

  int32_t depth = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t childNo = FPage->GetChildPageNo(i);
    // Path holds the pages from the root down to the parent of this node. Finding this page or the
    // child among them means that a link leads back up, and the recursion below would not end.
    if (Path.PageExists(pageNo) || Path.PageExists(childNo) || childNo == pageNo)
      throw ENVLException(20032, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d", {pageNo, i});
    Path.AddItem(pageNo, i, n);
    TNVLBTreePagePtr child = GetChild(SessionID, i);
    if (child->GetIsRoot()) RaiseIntegrity(20028, childNo, -1);
    const int32_t expectedLeft = i > 0 ? FPage->GetChildPageNo(i - 1) : outerLeft;
    const int32_t expectedRight = i + 1 < n ? FPage->GetChildPageNo(i + 1) : outerRight;
    if (child->GetLeftPageNo() != expectedLeft) RaiseLinkIntegrity(20033, pageNo, i);
    if (child->GetRightPageNo() != expectedRight) RaiseLinkIntegrity(20034, pageNo, i);
    // All children must be equally deep. Each one is measured along its leftmost pages, and as
    // every child checks its own children in the same way, all leaves are covered.
    const int32_t childDepth = LeftmostDepth(*child, SessionID);
    if (depth == -1) depth = childDepth;
    if (childDepth != depth) RaiseIntegrity(20028, pageNo, i);
    child->CheckIntegrity(SessionID, Path);
    Path.DeleteLastItem();
  }

  // Separators: key i bounds child i - 1 from above and child i from below.
  TNVLBytes lastKey(keySize), firstKey(keySize);
  TNVLBytes lastRef(keyRef.ReferenceSize), firstRef(keyRef.ReferenceSize);
  for (int32_t i = 1; i < n; ++i) {
    // Starts with entries 1 and 2, as the key of entry 0 has no meaning to check. Equal
    // neighbouring separators are allowed, since many duplicates can fill several children.
    if (i + 1 < n && CompareKeys(false, -1, i + 1, GetPKey(i)) > 0) RaiseIntegrity(20029, pageNo, i);
    GetChild(SessionID, i - 1)->GetLastEntry(SessionID, lastKey.data(), lastRef.data());
    GetChild(SessionID, i)->GetFirstEntry(SessionID, firstKey.data(), firstRef.data());
    // The last key on the left may equal the separator but not exceed it, and the first key on the
    // right may equal it but not lie below. Equality on both sides is normal for duplicates that
    // cross a page border.
    if (CompareKeys(false, -1, i, lastKey.data()) > 0) RaiseIntegrity(20030, pageNo, i);
    if (CompareKeys(false, -1, i, firstKey.data()) < 0) RaiseIntegrity(20031, pageNo, i);
    // With whole keys, an equal pair across the border must still rise by reference, as it does
    // within a leaf.
    if (keysWhole && keyRef.CompareShortKeys(lastKey.data(), firstKey.data(), false, -1, nullptr, nullptr) == 0 &&
        TNVLBTreeKeyRef::CompareReferences(lastRef.data(), firstRef.data(), keyRef.ReferenceSize) >= 0)
      RaiseIntegrity(20194, pageNo, i);
  }
}

bool TNVLBTreeNodeController::GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) RaiseIntegrity(20028, FPage->GetPageNo(), 0);
  Path.AddItem(FPage->GetPageNo(), 0, n);
  return GetChild(SessionID, 0)->GetFirstPosition(SessionID, Path);
}

bool TNVLBTreeNodeController::GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) RaiseIntegrity(20028, FPage->GetPageNo(), 0);
  Path.AddItem(FPage->GetPageNo(), n - 1, n);
  return GetChild(SessionID, n - 1)->GetLastPosition(SessionID, Path);
}

// Gives the range of children that may hold a match, which can include some without one. Position
// 1 is the lowest that the searches look at, so the child before the found separator is at least
// child 0.
void TNVLBTreeNodeController::GetChildPagesToCheck(const uint8_t* Key, TNVLSearchCondition Condition,
                                                   int32_t& First, int32_t& Last) {
  const int32_t n = FPage->GetEntryCount();
  First = 0;
  Last = n - 1;
  if (!Key) return;
  // A node entry holds the first stored key of its child. With shortened keys
  // an entry equal to the key tells nothing of the full values: the child
  // before the last equal entry may still hold values above the key, and the
  // child of the first equal entry values below it. The strict conditions then
  // visit the children of the inclusive ones; the leaves, which compare full
  // values, decide.
  if (GetKeyRef()->HasShortenedParts()) {
    if (Condition == scGreater) Condition = scGreaterEqual;
    if (Condition == scLower) Condition = scLowerEqual;
  }
  TNVLKeyPathPosition position = kppUnknown;
  switch (Condition) {
    case scNone:
      break;
    case scEqual:
      First = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstFirst);
      if (position == kppOnKey) {
        // Duplicates may start at the end of the child before the first equal separator. With
        // separators 20, 20, 40 at entries 1 to 3, the key 20 gives children 0 to 2; the key 25
        // stops before entry 3 and gives child 2 alone.
        First = First > 0 ? First - 1 : 0;
        Last = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstLast);
      } else if (position == kppBeforeKey) {
        First = First - 1;
        Last = First;
      } else {
        Last = First;
      }
      break;
    case scLower:
      Last = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstFirst);
      // The child of an equal separator starts at the key, so nothing below the key can be in it,
      // and the range ends one child earlier.
      if (position == kppOnKey || position == kppBeforeKey) --Last;
      break;
    case scGreater:
      First = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstLast);
      if (position == kppBeforeKey) --First;
      break;
    case scLowerEqual:
      Last = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstLast);
      if (position == kppBeforeKey) --Last;
      break;
    case scGreaterEqual:
      First = GetKeyPosition(false, -1, Key, nullptr, 1, &position, kstFirst);
      // An equal key may also sit at the end of the child before the separator, so that child is
      // included. scGreater leaves it out and starts at the child of the last equal separator.
      if (position == kppOnKey || position == kppBeforeKey) --First;
      break;
  }
  if (First < 0) First = 0;
  if (Last > n - 1) Last = n - 1;
}

// Visits the children from the side that is asked for, so the first hit is the result: for
// children 0 to 2 and FindFirst false the order is 2, 1, 0. A child without a match is normal, as
// the range is chosen by separators alone.
bool TNVLBTreeNodeController::FindByConditionOnOneOfPages(int32_t SessionID, bool FindFirst, int32_t First,
                                                          int32_t Last, const uint8_t* Key,
                                                          TNVLSearchCondition Condition, TNVLKeyPath& Path,
                                                          uint8_t* Reference) {
  const int32_t start = FindFirst ? First : Last;
  const int32_t stop = FindFirst ? Last : First;
  const int32_t step = stop >= start ? 1 : -1;
  const int32_t n = FPage->GetEntryCount();
  for (int32_t i = start; i != stop + step; i += step) {
    if (i < 0 || i >= n) break;
    Path.AddItem(FPage->GetPageNo(), i, n);
    if (GetChild(SessionID, i)->FindByCondition(SessionID, FindFirst, Key, Condition, Path, Reference)) return true;
    Path.DeleteLastItem();
  }
  return false;
}

bool TNVLBTreeNodeController::FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key,
                                              TNVLSearchCondition Condition, TNVLKeyPath& Path, uint8_t* Reference) {
  int32_t first, last;
  GetChildPagesToCheck(Key, Condition, first, last);
  return FindByConditionOnOneOfPages(SessionID, FindFirst, first, last, Key, Condition, Path, Reference);
}

// Follows the first or last entry of each node down to a leaf and returns it pinned. No path is
// recorded, so the depth is counted here to end on looping links.
TNVLBTreePagePtr TNVLBTreeNodeController::DescendToEdge(int32_t SessionID, bool Last) {
  TNVLBTreePagePtr page;
  for (int32_t depth = 1;; ++depth) {
    TNVLBTreePage& view = page ? *page : *FPage;
    if (view.GetEntryCount() == 0) RaiseIntegrity(20028, view.GetPageNo(), 0);
    if (depth >= kKeyPathMaxLevels) RaiseIntegrity(20032, view.GetPageNo(), 0);
    TNVLBTreePagePtr child =
        FPage->GetIndexPage(SessionID, view.GetChildPageNo(Last ? view.GetEntryCount() - 1 : 0));
    // The number of the child was read from the view that page holds, so the old view is let go
    // after the child has been taken.
    page = std::move(child);
    if (page->GetIsLeaf()) return page;
  }
}

void TNVLBTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  DescendToEdge(SessionID, false)->GetFirstKey(SessionID, Key);
}

void TNVLBTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  DescendToEdge(SessionID, true)->GetLastKey(SessionID, Key);
}

void TNVLBTreeNodeController::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  DescendToEdge(SessionID, false)->GetFirstEntry(SessionID, Key, Reference);
}

void TNVLBTreeNodeController::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  DescendToEdge(SessionID, true)->GetLastEntry(SessionID, Key, Reference);
}

void TNVLBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TNVLKeyPath& Path) {
  const int32_t n = FPage->GetEntryCount();
  // Path must stand on this node, with the child that has split as its entry; the new child goes
  // right behind it. While RootSplit builds a root of 0 or 1 entries the path says nothing about
  // it, and the entry is simply appended.
  const int32_t position = n > 1 ? Path.CurrentItem().EntryNo + 1 : n;
  if (position < 0 || position > n) RaiseIntegrity(20028, FPage->GetPageNo(), position);
  InsertEntry(Key, Reference, position);
  FPage->SetIsDirty(true);
  if (IsOverflow()) Split(SessionID, Path);
}

// Removes the entry of a child whose contents went to a neighbour, and first corrects the
// separators that the move has made wrong. Path must stand on this node with the child as its
// entry. The separators can lie in a higher node, because a neighbour on the same level may have
// another parent.
void TNVLBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TNVLKeyPath& Path, bool MergedToLeft) {
  const int32_t level = Path.Level;
  const int32_t e = Path.CurrentItem().EntryNo;
  const int32_t n = FPage->GetEntryCount();
  if (e < 0 || e >= n) RaiseIntegrity(20028, FPage->GetPageNo(), e);
  const size_t keySize = FPage->GetKeyPrefixSize();
  if (MergedToLeft) {
    // The first child went to the left subtree: the separator above this node's
    // subtree becomes the key of the new first child.
    if (e == 0 && n > 1) {
      int32_t k = level;
      while (k > 0 && Path.Items[k].EntryNo == 0) --k;
      // If the path runs through entry 0 on all levels, this subtree is the leftmost one and no
      // separator stands above it.
      if (Path.Items[k].EntryNo > 0) {
        TNVLBTreePagePtr ancestor = FPage->GetIndexPage(SessionID, Path.Items[k].PageNo);
        ancestor->SetIsDirty(true);
        ancestor->UpdateKey(Path.Items[k].EntryNo, GetPKey(1));
      }
    }
  } else {
    // The child's entries went to the front of its right neighbour: the
    // separator of that neighbour, at the level where the path turns right,
    // becomes the removed child's lower bound. The key of entry 0 bounds
    // nothing, so the child's own first key is taken there.
    int32_t k = level;
    while (k >= 0 && Path.Items[k].EntryNo == Path.Items[k].EntryCount - 1) --k;
    // k is the deepest level at which the path does not go through the last entry; there the next
    // entry leads to the right neighbour. Below 0 there is none and nothing has to be corrected.
    if (k >= 0) {
      TNVLBytes bound(GetPKey(e), GetPKey(e) + keySize);
      bool haveBound = true;
      if (e == 0 && k < level) {
        // The page of the child still exists with its entries, as TryMergeWithPage removes it
        // after this call. An empty leaf has no first key, and nothing moved, so the old separator
        // stays right.
        TNVLBTreePagePtr child = GetChild(SessionID, 0);
        if (child->GetIsLeaf() && child->GetEntryCount() == 0)
          haveBound = false;
        else
          child->GetFirstKey(SessionID, bound.data());
      }
      if (haveBound) {
        if (k == level) {
          FPage->SetIsDirty(true);
          // With keys 20 and 40 at entries 1 and 2, child 1 merged into child 2 turns the key of
          // entry 2 into 20. After the deletion the node has 20 at entry 1, which bounds the
          // joined child.
          FPage->UpdateKey(Path.Items[k].EntryNo + 1, bound.data());
        } else {
          TNVLBTreePagePtr ancestor = FPage->GetIndexPage(SessionID, Path.Items[k].PageNo);
          if (Path.Items[k].EntryNo + 1 >= ancestor->GetEntryCount())
            RaiseIntegrity(20028, Path.Items[k].PageNo, Path.Items[k].EntryNo + 1);
          ancestor->SetIsDirty(true);
          ancestor->UpdateKey(Path.Items[k].EntryNo + 1, bound.data());
        }
      }
    }
  }
  DeleteEntry(e);
  FPage->SetIsDirty(true);
  if (CanUnderflow()) {
    const bool merged = TryMerge(SessionID, Path);
    // A root with a single child adds a level without use. It is a loop because the child taken up
    // may itself be a node with one entry.
    if (!merged && FPage->GetIsRoot())
      while (!FPage->GetIsLeaf() && FPage->GetEntryCount() == 1) DecreaseTreeDepth(SessionID);
  }
}

// The root takes over the child's header and entries and keeps its own page number, so the index
// is still found there. An only child has no neighbours, so its links of -1 are right for a root
// as well.
void TNVLBTreeNodeController::DecreaseTreeDepth(int32_t SessionID) {
  TNVLBTreePagePtr child = GetChild(SessionID, 0);
  FPage->SetIsDirty(true);
  FPage->CopyFrom(*child, 0, child->GetEntryCount());
  // The copied header says that the page is not a root, so the flag has to be set again.
  FPage->SetIsRoot(true);
  FPage->RemoveIndexPage(SessionID, child->GetPageNo());
}

// ---------------------------------------------------------------------------
// TNVLBTreePageIndex
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseInvalidPageNo(int32_t Code) { throw ENVLException(Code, "Index error: invalid page number"); }
[[noreturn]] void RaiseInvalidPosition(int32_t Code) { throw ENVLException(Code, "Index error: invalid position"); }

}  // namespace

// The index owns the key reference and the views point to it, so a view must not be used after the
// index has been destroyed.
TNVLBTreePageIndex::TNVLBTreePageIndex(TNVLPageManager* PageManager)
    : FKeyRef(std::make_unique<TNVLPageKeyRef>()), FPageManager(PageManager) {}

TNVLBTreePagePtr TNVLBTreePageIndex::AddIndexPage(int32_t SessionID) {
  // A view without a page, used to reach the methods that make views with the right manager and
  // key reference.
  TNVLBTreePage proto(FPageManager, FKeyRef.get());
  return proto.AddIndexPage(SessionID);
}

TNVLBTreePagePtr TNVLBTreePageIndex::GetIndexPage(int32_t SessionID, int32_t PageNo) {
  TNVLBTreePage proto(FPageManager, FKeyRef.get());
  return proto.GetIndexPage(SessionID, PageNo);
}

void TNVLBTreePageIndex::CreateIndex(int32_t SessionID) {
  TNVLBTreePagePtr root = AddIndexPage(SessionID);
  root->InitAsRoot();
  root->SetIsDirty(true);
  // Splits and merges keep the root on this page, so the number stays the same until DropIndex
  // sets it to -1.
  FRootPageNo = root->GetPageNo();
}

void TNVLBTreePageIndex::DropIndex(int32_t SessionID) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20118);
  GetIndexPage(SessionID, FRootPageNo)->FreeAllPages(SessionID, false);
  FRootPageNo = -1;
}

void TNVLBTreePageIndex::EmptyIndex(int32_t SessionID) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20118);
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  root->FreeAllPages(SessionID, true);
  root->SetIsDirty(true);
  // The kept root still lists the pages just freed. Initialising it turns it into an empty leaf
  // before anyone can follow those links.
  root->InitAsRoot();
}

bool TNVLBTreePageIndex::GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20115);
  Path.Clear();
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  return root->GetFirstPosition(SessionID, Path);
}

bool TNVLBTreePageIndex::GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20116);
  Path.Clear();
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  return root->GetLastPosition(SessionID, Path);
}

// Moves like a counter with one digit per level: the deepest item that can still move is changed,
// and all items below it go to the start or end of the next page. From (entry 0 of 2)(entry 9 of
// 10) a forward step gives entry 1 in the root and entry 0 of the right neighbour leaf. The counts
// come from Path, so it must be made anew after the tree has changed.
bool TNVLBTreePageIndex::StepPosition(int32_t SessionID, TNVLKeyPath& Path, bool Forward) {
  if (Path.ItemCount == 0) RaiseInvalidPosition(Forward ? 20099 : 20101);
  const int32_t last = Path.ItemCount - 1;
  int32_t k = last;
  while (k >= 0 && (Forward ? Path.Items[k].EntryNo >= Path.Items[k].EntryCount - 1 : Path.Items[k].EntryNo <= 0))
    --k;
  // The end of the index is reached. Path is still unchanged here and names the last valid
  // position.
  if (k < 0) return false;
  Path.Items[k].EntryNo += Forward ? 1 : -1;
  for (int32_t j = k + 1; j <= last; ++j) {
    int32_t neighbour;
    {
      TNVLBTreePagePtr page = GetIndexPage(SessionID, Path.Items[j].PageNo);
      neighbour = Forward ? page->GetRightPageNo() : page->GetLeftPageNo();
    }
    // An upper item has just moved within its page, so each level below must have a neighbour on
    // that side. A missing or empty one means damaged links.
    if (neighbour == -1) RaiseInvalidPageNo(Forward ? 20100 : 20102);
    const int32_t n = GetIndexPage(SessionID, neighbour)->GetEntryCount();
    if (n == 0) RaiseInvalidPageNo(Forward ? 20100 : 20102);
    Path.Items[j] = TNVLKeyPathItem{neighbour, Forward ? 0 : n - 1, n};
  }
  return true;
}

bool TNVLBTreePageIndex::GetNextPosition(int32_t SessionID, TNVLKeyPath& Path) {
  return StepPosition(SessionID, Path, true);
}

bool TNVLBTreePageIndex::GetPriorPosition(int32_t SessionID, TNVLKeyPath& Path) {
  return StepPosition(SessionID, Path, false);
}

bool TNVLBTreePageIndex::GetPosition(int32_t SessionID, int32_t PageNo, TNVLKeyPath& Path) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20117);
  Path.Clear();
  uint8_t key[4];
  vcl::StoreLEI32(key, PageNo);
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  return root->FindByCondition(SessionID, true, key, scEqual, Path);
}

// Checks the path against the page as it is now, since the tree may have changed after the path
// was made. The error code comes from the caller, so that each operation reports its own.
TNVLBTreePagePtr TNVLBTreePageIndex::GetLeafOfPath(int32_t SessionID, TNVLKeyPath& Path, int32_t EmptyPathCode) {
  if (Path.ItemCount <= 0 || Path.ItemCount > kKeyPathMaxLevels) RaiseInvalidPosition(EmptyPathCode);
  const TNVLKeyPathItem& item = Path.Items[Path.ItemCount - 1];
  TNVLBTreePagePtr leaf = GetIndexPage(SessionID, item.PageNo);
  if (!leaf->GetIsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->GetEntryCount())
    RaiseInvalidPosition(EmptyPathCode);
  return leaf;
}

uint16_t TNVLBTreePageIndex::GetPageValue(int32_t SessionID, TNVLKeyPath& Path) {
  TNVLBTreePagePtr leaf = GetLeafOfPath(SessionID, Path, 20107);
  return vcl::LoadLE16(leaf->GetPReference(Path.Items[Path.ItemCount - 1].EntryNo));
}

// Stores the value as given. A value of 0 does not remove the entry; that is done by
// DeletePageItem.
void TNVLBTreePageIndex::SetPageValue(int32_t SessionID, TNVLKeyPath& Path, uint16_t Value) {
  TNVLBTreePagePtr leaf = GetLeafOfPath(SessionID, Path, 20108);
  leaf->SetIsDirty(true);
  vcl::StoreLE16(leaf->GetPReference(Path.Items[Path.ItemCount - 1].EntryNo), Value);
}

int32_t TNVLBTreePageIndex::GetPageNo(int32_t SessionID, TNVLKeyPath& Path) {
  TNVLBTreePagePtr leaf = GetLeafOfPath(SessionID, Path, 20103);
  return vcl::LoadLEI32(leaf->GetPKey(Path.Items[Path.ItemCount - 1].EntryNo));
}

void TNVLBTreePageIndex::AddPageItem(int32_t SessionID, int32_t Amount, int32_t PageNo,
                                     const TNVLPageIndexPlace* Place) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(20118);
  // A page value is stored in 16 bits: an amount that would not fit is refused
  // rather than stored cut to its low bits.
  if (Amount < 0 || Amount > 0xFFFF) NVLRaise(TNVLError::IndexPageFull);
  // Both limits are checked before the page is marked dirty or written, so a refused amount leaves
  // the entry as it was.
  auto addTo = [&](TNVLBTreePage& leaf, int32_t entryNo) {
    uint8_t* reference = leaf.GetPReference(entryNo);
    const int32_t value = vcl::LoadLE16(reference);
    if (!CanAddNewItem(value, Amount) || value + Amount > 0xFFFF) NVLRaise(TNVLError::IndexPageFull);
    leaf.SetIsDirty(true);
    vcl::StoreLE16(reference, static_cast<uint16_t>(value + Amount));
  };
  if (Place && Place->LeafPageNo != -1) {
    TNVLBTreePagePtr leaf = GetIndexPage(SessionID, Place->LeafPageNo);
    const int32_t e = Place->EntryNo;
    // Place is a hint from an earlier FindPageForNewItem and may be out of date. It is used if the
    // entry still carries the key PageNo; otherwise the normal search below takes over.
    if (leaf->GetIsLeaf() && e >= 0 && e < leaf->GetEntryCount() && vcl::LoadLEI32(leaf->GetPKey(e)) == PageNo) {
      addTo(*leaf, e);
      return;
    }
  }
  TNVLKeyPath path;
  if (!GetPosition(SessionID, PageNo, path)) {
    // A page has an entry only while its value is not 0.
    if (Amount == 0) return;
    uint8_t key[4], reference[2];
    vcl::StoreLEI32(key, PageNo);
    vcl::StoreLE16(reference, static_cast<uint16_t>(Amount));
    path.Clear();
    GetIndexPage(SessionID, FRootPageNo)->InsertLeafEntry(SessionID, key, reference, path);
    return;
  }
  TNVLBTreePagePtr leaf = GetLeafOfPath(SessionID, path, 20107);
  addTo(*leaf, path.Items[path.ItemCount - 1].EntryNo);
}

void TNVLBTreePageIndex::DeletePageItem(int32_t SessionID, int32_t Amount, int32_t PageNo) {
  if (FRootPageNo == -1) throw ENVLException(20110, "Invalid page number");
  TNVLKeyPath path;
  if (!GetPosition(SessionID, PageNo, path)) throw ENVLException(20111, "Invalid page number");
  int32_t value;
  {
    TNVLBTreePagePtr leaf = GetLeafOfPath(SessionID, path, 20107);
    uint8_t* reference = leaf->GetPReference(path.Items[path.ItemCount - 1].EntryNo);
    value = vcl::LoadLE16(reference);
    // Taking more than the page holds would leave its low 16 bits as a bogus
    // count; it is refused like a page that is already empty.
    if (value == 0 || Amount < 0 || Amount > value) throw ENVLException(20112, "Index error: page is empty");
    const uint16_t newValue = static_cast<uint16_t>(value - Amount);
    // A remainder is written in place. A value that reaches 0 takes its entry out of the tree,
    // after the scope has released the leaf, because the deletion may merge pages.
    if (newValue != 0) {
      leaf->SetIsDirty(true);
      vcl::StoreLE16(reference, newValue);
      return;
    }
  }
  uint8_t key[4], reference[2];
  vcl::StoreLEI32(key, PageNo);
  // The deletion finds an entry by key and reference together, so it needs the value that is still
  // stored: for a page holding 5 of which 5 are taken, the reference is 5 and not 0.
  vcl::StoreLE16(reference, static_cast<uint16_t>(value));
  path.Clear();
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  root->DeleteLeafEntry(SessionID, key, reference, path);
}

bool TNVLBTreePageIndex::FindPassingEntryOnLeaf(TNVLBTreePage& Leaf, bool Backwards, int32_t Amount,
                                                int32_t& PageNo, TNVLPageIndexPlace* Place) {
  const int32_t n = Leaf.GetEntryCount();
  // Leaves out the entry at the far end: of 5 entries 4 are looked at, of 2 just 1. False
  // therefore does not prove that no page on the leaf has room.
  const int32_t looked = n > 2 ? n - 1 : (n > 0 ? 1 : 0);
  bool found = false;
  for (int32_t j = 0; j < looked && !found; ++j) {
    const int32_t i = Backwards ? n - 1 - j : j;
    if (CanAddNewItem(vcl::LoadLE16(Leaf.GetPReference(i)), Amount)) {
      PageNo = vcl::LoadLEI32(Leaf.GetPKey(i));
      if (Place) *Place = TNVLPageIndexPlace{Leaf.GetPageNo(), i};
      found = true;
    }
  }
  return found;
}

// Looks at the last leaf from its end and then at the first leaf from its start, and does not
// search the leaves between them. False means that neither offered a page. Place, if given, lets a
// following AddPageItem go straight to the entry.
bool TNVLBTreePageIndex::FindPageForNewItem(int32_t SessionID, int32_t Amount, int32_t& PageNo,
                                            TNVLPageIndexPlace* Place) {
  TNVLKeyPath path;
  {
    TNVLBTreePagePtr last = GetEdgeLeaf(SessionID, true, path);
    if (last->GetEntryCount() == 0) return false;
    if (FindPassingEntryOnLeaf(*last, true, Amount, PageNo, Place)) return true;
  }
  TNVLBTreePagePtr first = GetEdgeLeaf(SessionID, false, path);
  if (first->GetEntryCount() == 0) return false;
  return FindPassingEntryOnLeaf(*first, false, Amount, PageNo, Place);
}

// Path receives the node levels alone, without an item for the leaf. The leaf may be empty when
// the whole index is, so callers check its count. Looping links end in AddItem, which refuses a
// path that is too deep.
TNVLBTreePagePtr TNVLBTreePageIndex::GetEdgeLeaf(int32_t SessionID, bool Last, TNVLKeyPath& Path) {
  if (FRootPageNo == -1) RaiseInvalidPageNo(Last ? 20116 : 20115);
  Path.Clear();
  TNVLBTreePagePtr page = GetIndexPage(SessionID, FRootPageNo);
  while (!page->GetIsLeaf()) {
    const int32_t n = page->GetEntryCount();
    if (n == 0) RaiseIntegrity(20028, page->GetPageNo(), 0);
    const int32_t e = Last ? n - 1 : 0;
    Path.AddItem(page->GetPageNo(), e, n);
    TNVLBTreePagePtr child = page->GetIndexPage(SessionID, page->GetChildPageNo(e));
    page = std::move(child);
  }
  return page;
}

void TNVLBTreePageIndex::CheckIntegrity(int32_t SessionID) {
  // Held for the whole walk, as pages compared with each other must not change between two reads.
  TNVLEngineLockScope lock(FPageManager->GetEngineLock());
  if (FRootPageNo == -1) RaiseInvalidPageNo(20115);
  TNVLKeyPath path;
  TNVLBTreePagePtr root = GetIndexPage(SessionID, FRootPageNo);
  root->CheckIntegrity(SessionID, path);
}

// ---------------------------------------------------------------------------
// TNVLBTreeRecordPageIndex, TNVLBTreeBlobPageIndex
// ---------------------------------------------------------------------------

bool TNVLBTreeRecordPageIndex::CanAddNewItem(int32_t Value, int32_t) { return Value < MaxRecordsPerPage; }

bool TNVLBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  TNVLKeyPath path;
  if (!GetFirstPosition(SessionID, path)) return false;
  PageNo = GetPageNo(SessionID, path);
  return true;
}

bool TNVLBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  TNVLKeyPath path;
  if (!GetLastPosition(SessionID, path)) return false;
  PageNo = GetPageNo(SessionID, path);
  return true;
}

bool TNVLBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo) {
  return GetNeighbourRecordPage(SessionID, PageNo, NewPageNo, true);
}

bool TNVLBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo) {
  return GetNeighbourRecordPage(SessionID, PageNo, NewPageNo, false);
}

bool TNVLBTreeRecordPageIndex::GetNeighbourRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo,
                                                      bool Forward) {
  TNVLKeyPath path;
  if (!GetPosition(SessionID, PageNo, path)) throw ENVLException(Forward ? 20104 : 20105, "Invalid page number");
  // At the first or last page the result is false and NewPageNo keeps its contents. A PageNo that
  // is not in the index is an error instead.
  if (!StepPosition(SessionID, path, Forward)) return false;
  NewPageNo = GetPageNo(SessionID, path);
  return true;
}

// Adds up the record counts of the pages in order of page number until RecNo falls into one. With
// pages of 3 and 4 records, RecNo 5 passes the first (sum 3) and is below 7, so it is index 2 on
// the second page. RecNo starts at 0, and the cost grows with the number of pages.
void TNVLBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& IndexOnPage) {
  TNVLKeyPath path;
  if (RecNo >= 0 && GetFirstPosition(SessionID, path)) {
    int64_t sum = 0;
    do {
      const int64_t count = GetPageValue(SessionID, path);
      if (RecNo < sum + count) {
        PageNo = GetPageNo(SessionID, path);
        IndexOnPage = static_cast<int32_t>(RecNo - sum);
        return;
      }
      sum += count;
    } while (GetNextPosition(SessionID, path));
  }
  throw ENVLException(20113, "Cannot set RecNo greater than RecordCount");
}

// The reverse of GetRecordByRecNo: the index on the page plus the counts of all pages before it.
// Index 2 on the second page after one with 3 records gives 5.
void TNVLBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t IndexOnPage,
                                                int64_t& RecNo) {
  TNVLKeyPath path;
  if (!GetPosition(SessionID, PageNo, path)) throw ENVLException(20114, "Invalid page number");
  RecNo = IndexOnPage;
  while (GetPriorPosition(SessionID, path)) RecNo += GetPageValue(SessionID, path);
}

bool TNVLBTreeBlobPageIndex::CanAddNewItem(int32_t Value, int32_t Amount) {
  // The sum is taken in 64 bits so that a large Amount cannot overflow. For a data size of 4096,
  // 4000 and 93 fit (4093 < 4094) and 4000 and 94 do not.
  return static_cast<int64_t>(Value) + Amount < static_cast<int64_t>(FPageManager->GetDataSize()) - 2;
}

}  // namespace nvl
