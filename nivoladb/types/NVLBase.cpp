// Schema definitions of unit NVLBase and their stream forms.
#include "nivoladb/types/NVLBase.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/SysUtils.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLTypesRoutines.h"
#include "nivoladb/types/NVLVariant.h"

namespace nvl {

namespace {

// The largest length that one length byte can hold. Names are cut to it before their size is cast
// to uint8_t, since a longer one would wrap and the reader would lose its place in the stream.
constexpr size_t kShortStringMax = 255;

std::string Cut(const std::string& s, size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

void SaveBool(vcl::TStream& stream, bool value, int32_t code) { SaveByteToStream(stream, value ? 1 : 0, code); }
// Any byte other than zero reads as true, and SaveBool writes it back as 1, so a load followed by
// a save can change such a byte.
bool LoadBool(vcl::TStream& stream, int32_t code) { return LoadByteFromStream(stream, code) != 0; }

// Characters of a string whose length was read already (at most 255 by every
// caller, so the buffer is bounded).
std::string LoadChars(vcl::TStream& stream, int32_t length, int32_t code) {
  std::string s(static_cast<size_t>(length), '\0');
  if (length > 0) LoadDataFromStream(s.data(), length, stream, code);
  return s;
}

void SaveChars(vcl::TStream& stream, const std::string& s, int32_t code) {
  if (!s.empty()) SaveDataToStream(s.data(), static_cast<int32_t>(s.size()), stream, code);
}

// A short string as its length byte and characters: the n bytes that follow a
// stored count n = length + 1.
void SaveShortStringBody(vcl::TStream& stream, const std::string& s, int32_t code) {
  // The string must already be cut to 255 bytes, or this length byte wraps. "ID" becomes the three
  // bytes 2, 'I', 'D', and the caller has stored the count 3 in front of them.
  std::string body(1, static_cast<char>(s.size()));
  body += s;
  SaveDataToStream(body.data(), static_cast<int32_t>(body.size()), stream, code);
}

// Reads the n bytes of a counted short string; its own length byte must be
// n - 1, else the data is damaged.
std::string LoadShortStringBody(vcl::TStream& stream, int32_t n, int32_t code) {
  std::string body = LoadChars(stream, n, code);
  // The length byte is compared as unsigned, because a plain char may be negative from 128 up. A
  // count of 3 must be followed by a length byte of 2, and the largest count, 256, by 255. Callers
  // refuse a count below 1 first, since the body needs at least its length byte.
  if (static_cast<uint8_t>(body[0]) != n - 1)
    throw ENVLException(code, "Invalid string length in stream - Length = %d, Count = %d",
                        {static_cast<int32_t>(static_cast<uint8_t>(body[0])), n});
  return body.substr(1);
}

// Reports an impossible count or size in the same way as a stream that holds too few bytes, so
// callers see damaged data as one kind of failure.
[[noreturn]] void RaiseBadCount(vcl::TStream& stream, int32_t count, int32_t code) {
  RaiseStreamShortage(stream, count, code);
}

}  // namespace

// --- TNVLMetaObjectDef ---

void TNVLMetaObjectDef::SetName(const std::string& name) { FName = Cut(name, kShortStringMax); }

void TNVLMetaObjectDef::Assign(const TNVLMetaObjectDef& source) {
  FName = source.FName;
  ObjectID = source.ObjectID;
  Comment = source.Comment;
}

// Writes the length byte, the name and then the object ID; derived classes append their own data
// after this. Comment is not written, so LoadFromStream leaves whatever Comment the object held
// before.
void TNVLMetaObjectDef::SaveToStream(vcl::TStream& stream) const {
  SaveByteToStream(stream, static_cast<uint8_t>(FName.size()), 10164);
  SaveChars(stream, FName, 10165);
  SaveInt32ToStream(stream, ObjectID, 10168);
}

void TNVLMetaObjectDef::LoadFromStream(vcl::TStream& stream) {
  const uint8_t length = LoadByteFromStream(stream, 10166);
  FName = LoadChars(stream, length, 10167);
  ObjectID = LoadInt32FromStream(stream, 10169);
}

// --- TNVLFieldDef ---

TNVLFieldDef::TNVLFieldDef()
    : DefaultValue(std::make_unique<TNVLVariant>(bftUnknown)), BlobBlockSize(DefaultBLOBBlockSize) {}

TNVLFieldDef::~TNVLFieldDef() = default;

// Takes the base class so that it can override the general Assign, but accepts only another field
// definition. The cast is checked before anything is copied, so a refused source leaves this
// object unchanged.
void TNVLFieldDef::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLFieldDef*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  if (src == this) return;
  TNVLMetaObjectDef::Assign(source);
  BaseFieldType = src->BaseFieldType;
  AdvancedFieldType = src->AdvancedFieldType;
  Size = src->Size;
  DiskDataSize = src->DiskDataSize;
  MemoryDataSize = src->MemoryDataSize;
  DiskOffset = src->DiskOffset;
  MemoryOffset = src->MemoryOffset;
  // The value is copied into this object's own variant. The pointer itself is never shared, since
  // each definition frees its variant.
  DefaultValue->Assign(*src->DefaultValue, true);
  BlobCompressionAlgorithm = src->BlobCompressionAlgorithm;
  BlobCompressionMode = src->BlobCompressionMode;
  BlobBlockSize = src->BlobBlockSize;
  AutoincIncrement = src->AutoincIncrement;
  AutoincInitialValue = src->AutoincInitialValue;
  AutoincMinValue = src->AutoincMinValue;
  AutoincMaxValue = src->AutoincMaxValue;
  AutoincCycled = src->AutoincCycled;
}

// Sets the field's type from the advanced type and derives the base type from it; the other
// overload goes the opposite way. An unsupported type raises after both type members have been
// stored, while Size and the derived sizes still hold their earlier values.
void TNVLFieldDef::SetFieldDefDataType(TNVLAdvancedFieldType type, int32_t size) {
  AdvancedFieldType = type;
  BaseFieldType = AdvancedFieldTypeToBaseFieldType(type);
  if (BaseFieldType == bftUnknown) throw ENVLException(30007, "Unsupported data type '%s'", {AftToStr(type)});
  Size = size;
  RecalcInternalSizes();
}

void TNVLFieldDef::SetFieldDefDataType(TNVLBaseFieldType type, int32_t size) {
  BaseFieldType = type;
  Size = size;
  AdvancedFieldType = BaseFieldTypeToAdvancedFieldType(type);
  if (AdvancedFieldType == aftUnknown) throw ENVLException(30008, "Unsupported data type '%s'", {BftToStr(type)});
  RecalcInternalSizes();
}

// Must run after every change of BaseFieldType or Size, because both byte counts are derived from
// them. It can raise EIntOverflow for a very large Size, which LoadFromStream turns into a
// damaged-data error.
void TNVLFieldDef::RecalcInternalSizes() {
  MemoryDataSize = GetDataSizeInMemory(BaseFieldType, Size);
  // A BLOB field takes 6 bytes in the disk record whatever its Size is; for other types the disk
  // and memory sizes are equal.
  DiskDataSize = IsBLOBFieldType(BaseFieldType) ? 6 : MemoryDataSize;
}

// The order and widths written here are the stored format, and LoadFromStream has to mirror them
// exactly. The derived sizes and both offsets are left out: a load recalculates the sizes but does
// not touch DiskOffset and MemoryOffset.
void TNVLFieldDef::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDef::SaveToStream(stream);
  SaveByteToStream(stream, BaseFieldType, 10170);
  SaveByteToStream(stream, AdvancedFieldType, 10171);
  SaveInt32ToStream(stream, Size, 10172);
  // These three values exist in the stream only for BLOB types. The base type is written earlier
  // so that the reader can make the same choice; a mismatch would shift everything that follows.
  if (IsBLOBFieldType(BaseFieldType)) {
    SaveByteToStream(stream, BlobCompressionAlgorithm, 10175);
    SaveByteToStream(stream, BlobCompressionMode, 10176);
    SaveInt32ToStream(stream, BlobBlockSize, 10177);
  }
  SaveInt64ToStream(stream, AutoincIncrement, 30412);
  SaveInt64ToStream(stream, AutoincInitialValue, 30413);
  SaveInt64ToStream(stream, AutoincMinValue, 30414);
  SaveInt64ToStream(stream, AutoincMaxValue, 30415);
  SaveBool(stream, AutoincCycled, 30416);
  DefaultValue->SaveToStream(stream);
}

void TNVLFieldDef::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDef::LoadFromStream(stream);
  BaseFieldType = static_cast<TNVLBaseFieldType>(LoadByteFromStream(stream, 10187));
  AdvancedFieldType = static_cast<TNVLAdvancedFieldType>(LoadByteFromStream(stream, 10188));
  Size = LoadInt32FromStream(stream, 10189);
  // A negative size would give the field a negative place in every record buffer.
  if (Size < 0) RaiseBadCount(stream, Size, 10189);
  if (IsBLOBFieldType(BaseFieldType)) {
    BlobCompressionAlgorithm = LoadByteFromStream(stream, 10192);
    BlobCompressionMode = LoadByteFromStream(stream, 10193);
    BlobBlockSize = LoadInt32FromStream(stream, 10194);
  }
  AutoincIncrement = LoadInt64FromStream(stream, 30407);
  AutoincInitialValue = LoadInt64FromStream(stream, 30408);
  AutoincMinValue = LoadInt64FromStream(stream, 30409);
  AutoincMaxValue = LoadInt64FromStream(stream, 30410);
  AutoincCycled = LoadBool(stream, 30411);
  // The variant is given the type that was just read, so BaseFieldType has to be loaded before
  // this point. This also drops the default value of an object that is being reused.
  DefaultValue->Clear(BaseFieldType);
  DefaultValue->LoadFromStream(stream);
  try {
    RecalcInternalSizes();
  } catch (const vcl::EIntOverflow&) {
    // A size whose value bytes do not fit an int32 record offset.
    RaiseBadCount(stream, Size, 10189);
  }
}

// --- TNVLIndexColumn ---

void TNVLIndexColumn::Assign(const TNVLIndexColumn& source) {
  FieldName = source.FieldName;
  Descending = source.Descending;
  CaseInsensitive = source.CaseInsensitive;
  MaxIndexedSize = source.MaxIndexedSize;
}

void TNVLIndexColumn::SaveToStream(vcl::TStream& stream) const {
  // FieldName is cut on a copy, so the object keeps its full name. A name of 300 bytes is stored
  // as its first 255 and comes back that way.
  const std::string name = Cut(FieldName, kShortStringMax);
  SaveByteToStream(stream, static_cast<uint8_t>(name.size()), 10354);
  SaveChars(stream, name, 10355);
  SaveBool(stream, Descending, 10356);
  SaveBool(stream, CaseInsensitive, 10357);
  SaveInt32ToStream(stream, MaxIndexedSize, 20169);
}

void TNVLIndexColumn::LoadFromStream(vcl::TStream& stream) {
  const uint8_t length = LoadByteFromStream(stream, 10358);
  FieldName = LoadChars(stream, length, 10359);
  Descending = LoadBool(stream, 10360);
  CaseInsensitive = LoadBool(stream, 10361);
  MaxIndexedSize = LoadInt32FromStream(stream, 20168);
  if (MaxIndexedSize < 0) RaiseBadCount(stream, MaxIndexedSize, 20168);
}

// --- TNVLIndexDef ---

TNVLIndexColumn* TNVLIndexDef::GetIndexColumn(int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) vcl::RaiseListIndexError(index);
  return Columns[static_cast<size_t>(index)].get();
}

// Shrinking drops columns from the end, and growing appends default ones; columns that remain keep
// their contents. Each column is a separate heap object, so a pointer from GetIndexColumn stays
// valid while its column remains, even when the vector grows.
void TNVLIndexDef::SetColumnCount(int32_t count) {
  if (count < 0) vcl::RaiseListIndexError(count);
  while (GetColumnCount() > count) Columns.pop_back();
  while (GetColumnCount() < count) Columns.push_back(std::make_unique<TNVLIndexColumn>());
}

void TNVLIndexDef::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLIndexDef*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  if (src == this) return;
  TNVLMetaObjectDef::Assign(source);
  IndexType = src->IndexType;
  Unique = src->Unique;
  Primary = src->Primary;
  RootPageNo = src->RootPageNo;
  // The counts are made equal first, so the loop can copy column by column into objects this
  // definition owns.
  SetColumnCount(src->GetColumnCount());
  for (int32_t i = 0; i < GetColumnCount(); ++i) Columns[static_cast<size_t>(i)]->Assign(*src->Columns[static_cast<size_t>(i)]);
  Temporary = src->Temporary;
  OwnerSessionID = src->OwnerSessionID;
  ChangeStamp = src->ChangeStamp;
}

// Builds the columns from three parallel lists, where entry j of each describes column j. Both
// length checks come before the first change, so a mismatch raises with the index still as it was.
void TNVLIndexDef::AssignByNames(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                 const vcl::TStringList& caseFlags) {
  if (fieldNames.Count() != ascDesc.Count())
    throw ENVLException(10278, "Error - different lists length. L1 = %d, L2 = %d",
                        {fieldNames.Count(), ascDesc.Count()});
  if (fieldNames.Count() != caseFlags.Count())
    throw ENVLException(10279, "Error - different lists length. L1 = %d, L2 = %d",
                        {fieldNames.Count(), caseFlags.Count()});
  SetColumnCount(fieldNames.Count());
  for (int32_t j = 0; j < fieldNames.Count(); ++j) {
    TNVLIndexColumn& c = *Columns[static_cast<size_t>(j)];
    c.FieldName = fieldNames[j];
    // Only the exact text "DESC" gives a descending column; anything else, "desc" included, gives
    // an ascending one. The "NO_CASE" test below works the same way.
    c.Descending = ascDesc[j] == "DESC";
    c.CaseInsensitive = caseFlags[j] == "NO_CASE";
    c.MaxIndexedSize = 20;
  }
}

// The column count is stored before RootPageNo and the columns come last, so the reader must fetch
// the page number between the count and the first column. Temporary, OwnerSessionID and
// ChangeStamp are not stored.
void TNVLIndexDef::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDef::SaveToStream(stream);
  SaveByteToStream(stream, IndexType, 10344);
  SaveBool(stream, Unique, 10345);
  SaveBool(stream, Primary, 10346);
  SaveInt32ToStream(stream, GetColumnCount(), 10347);
  SaveInt32ToStream(stream, RootPageNo, 10348);
  for (const auto& c : Columns) c->SaveToStream(stream);
}

void TNVLIndexDef::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDef::LoadFromStream(stream);
  // The flag is not in the stream, so it is reset in case the object is reused. OwnerSessionID and
  // ChangeStamp are not reset here and keep their values.
  Temporary = false;
  IndexType = LoadByteFromStream(stream, 10349);
  Unique = LoadBool(stream, 10350);
  Primary = LoadBool(stream, 10351);
  const int32_t count = LoadInt32FromStream(stream, 10352);
  if (count < 0) RaiseBadCount(stream, count, 10352);
  RootPageNo = LoadInt32FromStream(stream, 10353);
  // Columns are created as they are read, so a damaged count cannot make the
  // load allocate more than the stream holds.
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    auto c = std::make_unique<TNVLIndexColumn>();
    c->LoadFromStream(stream);
    Columns.push_back(std::move(c));
  }
}

// --- Constraint definitions ---

void TNVLConstraintDef::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLConstraintDef*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  TNVLMetaObjectDef::Assign(source);
  ConstraintType = src->ConstraintType;
}

void TNVLConstraintDef::SetReservedName(const std::string& name) {
  FReservedName = Cut(name, static_cast<size_t>(MaxNameLength()));
}
void TNVLConstraintDef::SetTableName(const std::string& name) {
  FTableName = Cut(name, static_cast<size_t>(MaxNameLength()));
}
void TNVLConstraintDef::SetTargetName(const std::string& name) {
  FTargetName = Cut(name, static_cast<size_t>(MaxNameLength()));
}

void TNVLConstraintDef::AssignPairs(const TNVLConstraintDef& source) {
  ReservedObjectID = source.ReservedObjectID;
  TableObjectID = source.TableObjectID;
  TargetObjectID = source.TargetObjectID;
  // The names go through the setters, so the MaxNameLength() limit applies again. A load fills the
  // name members directly, so a longer name read from a stream is kept there but cut when it is
  // copied.
  SetReservedName(source.FReservedName);
  SetTableName(source.FTableName);
  SetTargetName(source.FTargetName);
}

// Writes the three IDs and then the three names. codes[0] to codes[2] belong to the IDs, and each
// name takes two more, one for its count and one for its body: the table name, i = 1, uses
// codes[5] and codes[6].
void TNVLConstraintDef::SavePairsShort(vcl::TStream& stream, const int32_t (&codes)[9]) const {
  SaveInt32ToStream(stream, ReservedObjectID, codes[0]);
  SaveInt32ToStream(stream, TableObjectID, codes[1]);
  SaveInt32ToStream(stream, TargetObjectID, codes[2]);
  const std::string* names[3] = {&FReservedName, &FTableName, &FTargetName};
  for (int i = 0; i < 3; ++i) {
    // The setters keep these names within 254 characters, so n fits its byte.
    const std::string name = Cut(*names[i], 254);
    // The count includes the length byte, so "T1" is stored as 3, 2, 'T', '1' and an empty name as
    // 1, 0. At 254 bytes the count reaches 255, the most this byte can hold.
    SaveByteToStream(stream, static_cast<uint8_t>(name.size() + 1), codes[3 + 2 * i]);
    SaveShortStringBody(stream, name, codes[4 + 2 * i]);
  }
}

void TNVLConstraintDef::LoadPairsShort(vcl::TStream& stream, const int32_t (&codes)[9]) {
  ReservedObjectID = LoadInt32FromStream(stream, codes[0]);
  TableObjectID = LoadInt32FromStream(stream, codes[1]);
  TargetObjectID = LoadInt32FromStream(stream, codes[2]);
  std::string* names[3] = {&FReservedName, &FTableName, &FTargetName};
  for (int i = 0; i < 3; ++i) {
    const uint8_t n = LoadByteFromStream(stream, codes[3 + 2 * i]);
    // A writer never stores 0, because even an empty name has its length byte.
    if (n == 0) RaiseBadCount(stream, n, codes[3 + 2 * i]);
    *names[i] = LoadShortStringBody(stream, n, codes[4 + 2 * i]);
  }
}

namespace {
constexpr int32_t kNotNullWriteCodes[9] = {10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248};
constexpr int32_t kNotNullReadCodes[9] = {10249, 10250, 10251, 10252, 10253, 10254, 10255, 10256, 10257};
// The position in the array decides the use, not the numeric order: here the codes for the IDs are
// higher than those for the names. Sorting the list would attach the codes to the wrong values.
constexpr int32_t kCheckWriteCodes[9] = {10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226};
constexpr int32_t kCheckReadCodes[9] = {10230, 10231, 10232, 10233, 10234, 10235, 10236, 10237, 10238};
}  // namespace

void TNVLConstraintDefNotNull::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLConstraintDefNotNull*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  TNVLConstraintDef::Assign(source);
  AssignPairs(*src);
}

void TNVLConstraintDefNotNull::SetNames(const std::string& targetName, const std::string& tableName,
                                        const std::string& comment) {
  SetTargetName(targetName);
  SetTableName(tableName);
  Comment = comment;
}

// ConstraintType is not written here, so whoever reads the stream must already know which
// constraint class to create.
void TNVLConstraintDefNotNull::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDef::SaveToStream(stream);
  SavePairsShort(stream, kNotNullWriteCodes);
}

void TNVLConstraintDefNotNull::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDef::LoadFromStream(stream);
  LoadPairsShort(stream, kNotNullReadCodes);
}

TNVLConstraintDefCheck::TNVLConstraintDefCheck()
    : TNVLConstraintDef(ctCheck),
      MinValue(std::make_unique<TNVLVariant>(bftUnknown)),
      MaxValue(std::make_unique<TNVLVariant>(bftUnknown)) {}

TNVLConstraintDefCheck::~TNVLConstraintDefCheck() = default;

void TNVLConstraintDefCheck::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLConstraintDefCheck*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  if (src == this) return;
  TNVLConstraintDef::Assign(source);
  // The IDs and names are not covered by TNVLConstraintDef::Assign, so they are copied separately.
  // The two limits below are copied into this object's own variants.
  AssignPairs(*src);
  MinValue->Assign(*src->MinValue, true);
  MaxValue->Assign(*src->MaxValue, true);
}

void TNVLConstraintDefCheck::SetNames(const std::string& targetName, const std::string& tableName,
                                      const std::string& comment) {
  SetTargetName(targetName);
  SetTableName(tableName);
  Comment = comment;
}

void TNVLConstraintDefCheck::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDef::SaveToStream(stream);
  SavePairsShort(stream, kCheckWriteCodes);
  // The minimum comes before the maximum, and LoadFromStream relies on that order to tell them
  // apart.
  MinValue->SaveToStream(stream);
  MaxValue->SaveToStream(stream);
}

void TNVLConstraintDefCheck::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDef::LoadFromStream(stream);
  LoadPairsShort(stream, kCheckReadCodes);
  MinValue->LoadFromStream(stream);
  MaxValue->LoadFromStream(stream);
}

void TNVLConstraintDefUnique::Assign(const TNVLMetaObjectDef& source) {
  const auto* src = dynamic_cast<const TNVLConstraintDefUnique*>(&source);
  if (!src) throw vcl::EInvalidCast("Invalid class typecast");
  if (src == this) return;
  TNVLConstraintDef::Assign(source);
  AssignPairs(*src);
  Columns = src->Columns;
}

namespace {

// Same body as SaveShortStringBody, but behind a four-byte count instead of a single byte. That
// leaves room for a full 255-byte name, whose count is 256 and would not fit in one byte.
void SaveLongCountedName(vcl::TStream& stream, const std::string& name, int32_t countCode, int32_t bodyCode) {
  const std::string s = Cut(name, kShortStringMax);
  SaveInt32ToStream(stream, static_cast<int32_t>(s.size()) + 1, countCode);
  SaveShortStringBody(stream, s, bodyCode);
}

std::string LoadLongCountedName(vcl::TStream& stream, int32_t countCode, int32_t bodyCode) {
  const int32_t n = LoadInt32FromStream(stream, countCode);
  // A short string takes at most 256 bytes with its length byte.
  if (n < 1 || n > 256) RaiseBadCount(stream, n, countCode);
  return LoadShortStringBody(stream, n, bodyCode);
}

}  // namespace

// Stores the IDs, the three names and then the column list. Unlike the NOT NULL and check
// constraints it uses four-byte name counts, so SavePairsShort and LoadPairsShort cannot be used
// for this layout.
void TNVLConstraintDefUnique::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDef::SaveToStream(stream);
  SaveInt32ToStream(stream, ReservedObjectID, 30313);
  SaveInt32ToStream(stream, TableObjectID, 30314);
  SaveInt32ToStream(stream, TargetObjectID, 30318);
  SaveLongCountedName(stream, FReservedName, 30315, 30316);
  SaveLongCountedName(stream, FTableName, 30317, 30318);
  SaveLongCountedName(stream, FTargetName, 30323, 30324);
  SaveInt32ToStream(stream, static_cast<int32_t>(Columns.size()), 30319);
  for (const auto& c : Columns) {
    SaveInt32ToStream(stream, c.FieldObjectID, 30320);
    SaveLongCountedName(stream, c.Name, 30321, 30322);
  }
}

void TNVLConstraintDefUnique::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDef::LoadFromStream(stream);
  ReservedObjectID = LoadInt32FromStream(stream, 30303);
  TableObjectID = LoadInt32FromStream(stream, 30304);
  TargetObjectID = LoadInt32FromStream(stream, 30317);
  FReservedName = LoadLongCountedName(stream, 30305, 30306);
  FTableName = LoadLongCountedName(stream, 30307, 30308);
  FTargetName = LoadLongCountedName(stream, 30321, 30322);
  const int32_t count = LoadInt32FromStream(stream, 30309);
  if (count < 0) RaiseBadCount(stream, count, 30309);
  Columns.clear();
  // Each column is read before it is added, so an oversized count fails when the stream runs out
  // instead of reserving memory in advance. The columns read up to that point stay in the list
  // when the exception leaves.
  for (int32_t i = 0; i < count; ++i) {
    TNVLConstraintColumn c;
    c.FieldObjectID = LoadInt32FromStream(stream, 30310);
    c.Name = LoadLongCountedName(stream, 30311, 30312);
    Columns.push_back(std::move(c));
  }
}

}  // namespace nvl
