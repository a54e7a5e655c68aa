// The shared code of the abstract engine cursor and session of unit NVLBase.
#include <algorithm>
#include <cstring>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/CheckedMath.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Callers pass different codes, so the number in the exception tells which accessor refused the
// field. count is the size of the list that accessor was indexing, projected or physical.
[[noreturn]] void RaiseFieldNo(int32_t code, int32_t fieldNo, int32_t count) {
  throw ENVLException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
}

}  // namespace

// --- TNVLCursor ---

TNVLCursor::TNVLCursor()
    : ConstraintDefs(std::make_unique<TNVLConstraintDefs>()),
      TableFieldDefs(std::make_unique<TNVLFieldDefs>()),
      FieldDefs(std::make_unique<TNVLFieldDefs>()),
      IndexDefs(std::make_unique<TNVLIndexDefs>()),
      PositionCache(std::make_unique<TNVLIndexPositionCache>()) {}

// A bitmap that is still attached has to be released through its own Free routine, which passing
// null triggers here.
TNVLCursor::~TNVLCursor() { SetRecordBitmap(nullptr, nullptr); }

// Works on the physical definitions alone: the names in FieldDefs stay as they are until
// InitRecordSizes or ApplyProjection copies them again. Both checks come before the change, so a
// refused rename leaves the definition untouched.
void TNVLCursor::RenameField(const std::string& oldName, const std::string& newName) {
  const int32_t i = TableFieldDefs->GetDefNumberByName(oldName);
  if (i == -1) throw ENVLException(30345, "Field '%s' not found", {oldName});
  const int32_t taken = TableFieldDefs->GetDefNumberByName(newName);
  // A change of letter case alone finds the field itself and is allowed.
  if (taken != -1 && taken != i)
    throw ENVLException(30346, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  TableFieldDefs->GetDef(i)->SetName(newName);
}

TNVLIndexDefs* TNVLCursor::GetIndexDefs() { return IndexDefs.get(); }

void TNVLCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer) MemoryManager->FreeAndNillMem(buffer);
}

// IndexName keeps the requested name even when no definition has it; CurrentIndexID is then -1.
void TNVLCursor::SetIndexName(const std::string& name) {
  IndexName = name;
  const TNVLIndexDef* def = IndexDefs->GetIndexDefByName(name);
  CurrentIndexID = def ? def->ObjectID : -1;
}

// fieldNo counts in the projected list FieldDefs, and PhysicalFieldNo translates it into the
// table's list, whose offsets describe the record buffer. If a projection selects physical fields
// 4 and 1, fieldNo 0 reads field 4. The result is false for a null field, and a null output buffer
// just asks that question.
bool TNVLCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) RaiseFieldNo(10005, fieldNo, FieldDefs->GetCount());
  return nvl::GetFieldData(FieldDefs->GetDef(fieldNo)->PhysicalFieldNo, *TableFieldDefs, buffer, recordBuffer);
}

// A null buffer, or a string that begins with its terminator, marks the field null, so an empty
// string written by this route reads back as null.
void TNVLCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) RaiseFieldNo(10006, fieldNo, FieldDefs->GetCount());
  nvl::SetFieldData(FieldDefs->GetDef(fieldNo)->PhysicalFieldNo, *TableFieldDefs, buffer, recordBuffer);
}

// With physical set, fieldNo indexes the table's fields directly and can reach a field the
// projection leaves out. The record read is the one in CurrentRecordBuffer, which must be loaded
// beforehand.
void TNVLCursor::GetFieldValue(TNVLVariant& value, int32_t fieldNo, bool physical) const {
  int32_t physicalNo;
  if (physical) {
    if (fieldNo < 0 || fieldNo >= TableFieldDefs->GetCount())
      RaiseFieldNo(20191, fieldNo, TableFieldDefs->GetCount());
    physicalNo = fieldNo;
  } else {
    if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) RaiseFieldNo(10317, fieldNo, FieldDefs->GetCount());
    physicalNo = FieldDefs->GetDef(fieldNo)->PhysicalFieldNo;
  }
  const TNVLFieldDef& f = *TableFieldDefs->GetDef(physicalNo);
  if (CheckNullFlag(physicalNo, CurrentRecordBuffer)) {
    value.SetNull(f.BaseFieldType);
    return;
  }
  value.SetData(CurrentRecordBuffer + f.MemoryOffset, f.MemoryDataSize, f.BaseFieldType, true);
}

// Without a recordBuffer the write goes to CurrentRecordBuffer. The caller's own variant is cast
// to the field's type, so it may come back with another type than it had.
void TNVLCursor::SetFieldValue(TNVLVariant& value, int32_t fieldNo, bool physical, uint8_t* recordBuffer) const {
  uint8_t* buffer = recordBuffer ? recordBuffer : CurrentRecordBuffer;
  int32_t physicalNo;
  if (physical) {
    if (fieldNo < 0 || fieldNo >= TableFieldDefs->GetCount())
      RaiseFieldNo(20192, fieldNo, TableFieldDefs->GetCount());
    physicalNo = fieldNo;
  } else {
    if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) RaiseFieldNo(20193, fieldNo, FieldDefs->GetCount());
    physicalNo = FieldDefs->GetDef(fieldNo)->PhysicalFieldNo;
  }
  const TNVLFieldDef& f = *TableFieldDefs->GetDef(physicalNo);
  if (value.GetIsNull()) {
    SetNullFlag(true, physicalNo, buffer);
    return;
  }
  value.Cast(f.BaseFieldType);
  // Null is tested again in case the cast left no value; otherwise the flag would be cleared for a
  // field without data.
  if (value.GetIsNull()) {
    SetNullFlag(true, physicalNo, buffer);
    return;
  }
  SetNullFlag(false, physicalNo, buffer);
  // The value may be longer than the field (a string longer than the declared
  // size): never write past the field, and keep a string terminated.
  uint8_t* dest = buffer + f.MemoryOffset;
  const int32_t n = std::min(value.DataSize(), f.MemoryDataSize);
  std::memcpy(dest, value.Data(), static_cast<size_t>(n));
  // In a 10-byte bftChar field a 3-byte value is followed by 7 zero bytes, so nothing of the
  // previous value stays behind. A 14-byte value gives n = 10 and no padding; the terminator
  // written below then replaces the last byte, leaving 9 characters.
  std::memset(dest + n, 0, static_cast<size_t>(f.MemoryDataSize - n));
  if (IsStringFieldType(f.BaseFieldType)) {
    const int32_t terminator = IsWideStringFieldType(f.BaseFieldType) ? 2 : 1;
    if (f.MemoryDataSize >= terminator)
      std::memset(dest + f.MemoryDataSize - terminator, 0, static_cast<size_t>(terminator));
  }
}

uint8_t* TNVLCursor::AllocateRecordBuffer() const {
  return static_cast<uint8_t*>(MemoryManager->AllocMem(RecordBufferSize));
}

uint8_t* TNVLCursor::AllocateKeyRecordBuffer() const {
  return static_cast<uint8_t*>(MemoryManager->GetMem(KeyRecordBufferSize));
}

void TNVLCursor::InternalInitKeyBuffer(uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(KeyRecordBufferSize));
  InternalInitRecord(buffer, false);
}

// The block holds AtBOF in byte 0, AtEOF in byte 1 and the record ID from byte 2 on.
// RestorePosition depends on this layout, and the caller gives the block back through
// FreePosition.
uint8_t* TNVLCursor::SavePosition() const {
  auto* block = static_cast<uint8_t*>(MemoryManager->GetMem(8));
  block[0] = AtBOF ? 1 : 0;
  block[1] = AtEOF ? 1 : 0;
  CurrentRecordID.Store(block + 2);
  return block;
}

// Puts back the flags and the record ID alone; CurrentRecordBuffer is not reloaded here.
void TNVLCursor::RestorePosition(const uint8_t* block) {
  AtBOF = block[0] != 0;
  AtEOF = block[1] != 0;
  CurrentRecordID = TNVLPageItemID::Load(block + 2);
}

void TNVLCursor::FreePosition(uint8_t*& block) const {
  if (block) MemoryManager->FreeAndNillMem(block);
}

// The cursor takes over the bitmap and releases it through the Free routine of its own table, so
// the old bitmap has to go before either pointer is replaced. Handing in the same bitmap again
// skips the release and just swaps the routines, which are held by pointer and must outlive their
// use here.
void TNVLCursor::SetRecordBitmap(TNVLRecordBitmap* bitmap, const TNVLRecordBitmapRoutines* routines) {
  if (FRecordBitmap && FRecordBitmap != bitmap && FRecordBitmapRoutines && FRecordBitmapRoutines->Free)
    FRecordBitmapRoutines->Free(FRecordBitmap);
  FRecordBitmap = bitmap;
  FRecordBitmapRoutines = routines;
}

void TNVLCursor::DisableRecordBitmap() {
  if (FRecordBitmap && FRecordBitmapRoutines && FRecordBitmapRoutines->Clear)
    FRecordBitmapRoutines->Clear(FRecordBitmap);
}

// Rebuilds FieldDefs from the named table fields in the order given. InitRecordSizes overwrites
// the result with the full table list unless ProjectionApplied is set, a flag this method does not
// touch.
void TNVLCursor::ApplyProjection(const vcl::TStringList& fieldNames, const vcl::TStringList& aliases) {
  if (fieldNames.Count() != aliases.Count())
    throw ENVLException(10321, "Error - different lists length. L1 = %d, L2 = %d",
                        {fieldNames.Count(), aliases.Count()});
  if (fieldNames.Count() == 0) throw ENVLException(10322, "No fields were specified while setting projection");
  FieldDefs->Clear();
  for (int32_t i = 0; i < fieldNames.Count(); ++i) {
    const int32_t physicalNo = TableFieldDefs->GetDefNumberByName(fieldNames[i]);
    if (physicalNo == -1) throw ENVLException(10323, "Cannot find field %s", {fieldNames[i]});
    TNVLFieldDef* copy = FieldDefs->AddCreated();
    copy->Assign(*TableFieldDefs->GetDef(physicalNo));
    copy->PhysicalFieldNo = physicalNo;
    const std::string& alias = aliases[i];
    if (alias.empty()) continue;
    // The copy is already in the list under its table name and would be found as its own
    // duplicate: field A with alias A would become A_1. Clearing the name first prevents that. Two
    // fields with alias X end up as X and X_1.
    copy->SetName("");
    std::string name = alias;
    for (int32_t k = 1; k <= fieldNames.Count() && FieldDefs->GetDefNumberByName(name) != -1; ++k)
      name = alias + "_" + std::to_string(k);
    copy->SetName(name);
  }
}

// The key buffers are kept by pointer, not copied, so they must stay allocated while the range is
// in force. Clearing the bitmap drops what was gathered under the former range.
void TNVLCursor::ApplyRange(uint8_t* rangeStart, uint8_t* rangeEnd, int32_t startFieldCount, int32_t endFieldCount,
                            bool startExclusive, bool endExclusive) {
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  RangeStartFieldCount = startFieldCount;
  RangeEndFieldCount = endFieldCount;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  DisableRecordBitmap();
}

// Null pointers stand for no range; the field counts and exclusive flags keep their old values,
// and the key buffers are not freed here.
void TNVLCursor::ResetRange() {
  RangeStart = nullptr;
  RangeEnd = nullptr;
  DisableRecordBitmap();
}

void TNVLCursor::SetSQLFilter(TNVLExpression* expression, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  SQLFilter = expression;
  if (expression) expression->AssignCursor(this, outerAO, outerCursor);
}

// Offsets are recalculated before the last field is read, because the data ends at that field's
// offset plus its size. If it lies at 21 with 20 bytes, r = 41: bookmark and key flags start at
// 41, KeyRecordBufferSize is 47 and RecordSize 48. A table without fields gives r = 0 and sizes 6
// and 7.
void TNVLCursor::InitRecordSizes() {
  TableFieldDefs->RecalcFieldOffsets();
  const int32_t n = TableFieldDefs->GetCount();
  int32_t r = 0;
  FirstFieldOffset = 0;
  if (n > 0) {
    const TNVLFieldDef& last = *TableFieldDefs->GetDef(n - 1);
    r = vcl::CheckedAdd(last.MemoryOffset, last.MemoryDataSize);
    FirstFieldOffset = TableFieldDefs->GetDef(0)->MemoryOffset;
  }
  BookmarkOffset = r;
  KeyFlagsOffset = r;
  KeyRecordBufferSize = vcl::CheckedAdd(r, 6);
  RecordSize = vcl::CheckedAdd(r, 7);
  RecordBufferSize = RecordSize;
  CalcFieldsOffset = RecordSize;
  if (!ProjectionApplied) {
    FieldDefs->Assign(*TableFieldDefs);
    for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) FieldDefs->GetDef(i)->PhysicalFieldNo = i;
  }
}

// --- Session objects ---

TNVLSessionNamedObject::TNVLSessionNamedObject(const std::string& name)
    : FName(name.size() > 255 ? name.substr(0, 255) : name) {}

TNVLBaseSession::~TNVLBaseSession() = default;

// An object with ObjectID -1 is keyed by name, ignoring case, and any other by its ID. A match is
// replaced in place, which destroys the former object and invalidates pointers handed out for it
// by GetObjectByName or GetObjectByID.
void TNVLBaseSession::SetObject(std::unique_ptr<TNVLSessionNamedObject> obj) {
  const bool byName = obj->ObjectID == -1;
  const std::string name = byName ? vcl::AnsiUpperCase(obj->Name()) : std::string();
  for (auto& held : NamedObjects) {
    if (byName ? vcl::AnsiUpperCase(held->Name()) == name : held->ObjectID == obj->ObjectID) {
      held = std::move(obj);
      return;
    }
  }
  NamedObjects.push_back(std::move(obj));
}

TNVLSessionNamedObject* TNVLBaseSession::GetObjectByName(const std::string& name) {
  const std::string wanted = vcl::AnsiUpperCase(name);
  for (auto& held : NamedObjects)
    if (vcl::AnsiUpperCase(held->Name()) == wanted) return held.get();
  return nullptr;
}

TNVLSessionNamedObject* TNVLBaseSession::GetObjectByID(int32_t objectID) {
  for (auto& held : NamedObjects)
    if (held->ObjectID == objectID) return held.get();
  return nullptr;
}

}  // namespace nvl
