// Definition lists of unit NVLBase: lookups, copies, stream forms, record layout
// and index matching.
#include <algorithm>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {


// A negative count is reported as a stream error here; the loading loops would otherwise run zero
// times and pass it off as an empty list.
int32_t LoadCount(vcl::TStream& stream, int32_t code) {
  const int32_t count = LoadInt32FromStream(stream, code);
  if (count < 0) RaiseStreamShortage(stream, count, code);
  return count;
}

}  // namespace

// --- TNVLMetaObjectDefs ---

TNVLMetaObjectDefs::~TNVLMetaObjectDefs() = default;

void TNVLMetaObjectDefs::CheckIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(FItems.size())) vcl::RaiseListIndexError(index);
}

// The base list accepts any definition. The typed lists override this to refuse foreign classes,
// which is what lets GetIndexDef use a static_cast.
void TNVLMetaObjectDefs::CheckKind(const TNVLMetaObjectDef&) const {}

void TNVLMetaObjectDefs::Add(std::unique_ptr<TNVLMetaObjectDef> def) {
  CheckKind(*def);
  FItems.push_back(std::move(def));
}

// Assign creates its elements through this call, so a list class that uses the base Assign must
// override it to append a definition of its own class.
TNVLMetaObjectDef* TNVLMetaObjectDefs::InternalAddCreated() {
  throw ENVLException(30339, "The method '%s' not overrided in class '%s'",
                      {"InternalAddCreated", std::string(ClassName())});
}

// Reads the count alone into LoadedCount; the typed lists call this first and then read that many
// definitions themselves.
void TNVLMetaObjectDefs::LoadFromStream(vcl::TStream& stream) {
  Clear();
  LoadedCount = LoadCount(stream, 10159);
}

void TNVLMetaObjectDefs::SaveToStream(vcl::TStream& stream) const { SaveInt32ToStream(stream, GetCount(), 10158); }

// The self test has to precede Clear, which would otherwise empty the source. Names are compared
// with those already copied, ignoring case, so a source holding both Id and ID raises an error at
// the second.
void TNVLMetaObjectDefs::Assign(const TNVLMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FItems) {
    if (GetDefNumberByName(def->Name()) != -1)
      throw ENVLException(10424, "Duplicate field name %s", {def->Name()});
    InternalAddCreated()->Assign(*def);
  }
}

void TNVLMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

void TNVLMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TNVLMetaObjectDef> def) {
  if (index < 0 || index > GetCount()) vcl::RaiseListIndexError(index);
  CheckKind(*def);
  FItems.insert(FItems.begin() + index, std::move(def));
}

// newIndex is the position the definition has after the move, because it is inserted once the old
// slot is gone. Moving 0 to 2 in A, B, C, D first leaves B, C, D and then gives B, C, A, D.
void TNVLMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  auto def = std::move(FItems[static_cast<size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(def));
}

void TNVLMetaObjectDefs::Clear() { FItems.clear(); }

void TNVLMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TNVLMetaObjectDef> def) {
  CheckIndex(index);
  // The caller may pass the pointer the slot already owns. Assigning it would delete the object
  // and keep its address, so the argument gives up its ownership instead.
  if (FItems[static_cast<size_t>(index)].get() == def.get()) {
    (void)def.release();  // the list owns it already
    return;
  }
  CheckKind(*def);
  FItems[static_cast<size_t>(index)] = std::move(def);
}

// A linear search for the first match, ignoring case; -1 means not found, which GetDefByName turns
// into a null pointer. Positions shift with Insert, Move and Delete, so a number should not be
// kept across them.
int32_t TNVLMetaObjectDefs::GetDefNumberByName(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (vcl::AnsiSameUpperCase(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TNVLMetaObjectDef* TNVLMetaObjectDefs::GetDefByName(const std::string& name) const {
  const int32_t i = GetDefNumberByName(name);
  return i == -1 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

int32_t TNVLMetaObjectDefs::GetDefNumberByObjectId(int32_t objectID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->ObjectID == objectID) return static_cast<int32_t>(i);
  return -1;
}

TNVLMetaObjectDef* TNVLMetaObjectDefs::GetDefByObjectId(int32_t objectID) const {
  const int32_t i = GetDefNumberByObjectId(objectID);
  return i == -1 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

// --- TNVLFieldDefs ---

void TNVLFieldDefs::CheckKind(const TNVLMetaObjectDef& def) const {
  if (!dynamic_cast<const TNVLFieldDef*>(&def)) throw vcl::EInvalidCast("Invalid class typecast");
}

TNVLMetaObjectDef* TNVLFieldDefs::InternalAddCreated() {
  FItems.push_back(std::make_unique<TNVLFieldDef>());
  return FItems.back().get();
}

void TNVLFieldDefs::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDefs::LoadFromStream(stream);
  // Definitions are created as they are read: a damaged count fails at the first
  // missing definition instead of reserving room for it.
  for (int32_t i = 0; i < LoadedCount; ++i) {
    auto def = std::make_unique<TNVLFieldDef>();
    def->LoadFromStream(stream);
    FItems.push_back(std::move(def));
  }
}

void TNVLFieldDefs::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDefs::SaveToStream(stream);
  for (const auto& def : FItems) def->SaveToStream(stream);
}

// Fields follow the null bitmap without gaps, in list order, with separate running offsets for
// disk and memory. With a 1-byte bitmap, disk sizes 4 and 10 and memory sizes 4 and 11, both
// layouts place the fields at 1 and 5, and a third starts at 15 on disk and 16 in memory. A change
// to the order or size of fields calls for another run.
void TNVLFieldDefs::RecalcFieldOffsets() {
  int32_t diskOffset = GetNullBitmapSize();
  int32_t memoryOffset = diskOffset;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TNVLFieldDef& f = *GetDef(i);
    f.DiskOffset = diskOffset;
    f.MemoryOffset = memoryOffset;
    diskOffset = vcl::CheckedAdd(diskOffset, f.DiskDataSize);
    memoryOffset = vcl::CheckedAdd(memoryOffset, f.MemoryDataSize);
  }
}

// Sums the sizes afresh, so the result does not depend on RecalcFieldOffsets having run; without
// fields it is the bitmap alone.
int32_t TNVLFieldDefs::GetMemoryRecordBufferSize() const {
  int32_t size = GetNullBitmapSize();
  for (int32_t i = 0; i < GetCount(); ++i) size = vcl::CheckedAdd(size, GetDef(i)->MemoryDataSize);
  return size;
}

int32_t TNVLFieldDefs::GetDiskRecordBufferSize() const {
  int32_t size = GetNullBitmapSize();
  for (int32_t i = 0; i < GetCount(); ++i) size = vcl::CheckedAdd(size, GetDef(i)->DiskDataSize);
  return size;
}

// --- TNVLIndexDefs ---

void TNVLIndexDefs::CheckKind(const TNVLMetaObjectDef& def) const {
  if (!dynamic_cast<const TNVLIndexDef*>(&def)) throw vcl::EInvalidCast("Invalid class typecast");
}

TNVLMetaObjectDef* TNVLIndexDefs::InternalAddCreated() {
  FItems.push_back(std::make_unique<TNVLIndexDef>());
  return FItems.back().get();
}

TNVLIndexDef* TNVLIndexDefs::GetIndexDef(int32_t index) const {
  return static_cast<TNVLIndexDef*>(TNVLMetaObjectDefs::GetDef(index));
}

void TNVLIndexDefs::SetIndexDef(int32_t index, std::unique_ptr<TNVLIndexDef> def) {
  TNVLMetaObjectDefs::SetDef(index, std::move(def));
}

void TNVLIndexDefs::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < LoadedCount; ++i) {
    auto def = std::make_unique<TNVLIndexDef>();
    def->LoadFromStream(stream);
    FItems.push_back(std::move(def));
  }
}

// Temporary indexes are left out, so the stored ones are counted in a first pass. The base method
// would write the full count, and LoadFromStream would then expect more definitions than follow.
// With 3 indexes, one of them temporary, the count written is 2.
void TNVLIndexDefs::SaveToStream(vcl::TStream& stream) const {
  int32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) ++stored;
  SaveInt32ToStream(stream, stored, 10343);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) GetIndexDef(i)->SaveToStream(stream);
}

// Finds the first index whose leading columns match the request and returns its ObjectID, not its
// position; -1 means none. An index on A, B, C serves a request for A, B but not for B alone.
// Empty lists match the first index visible to the session.
int32_t TNVLIndexDefs::FindIndex(const vcl::TStringList* fieldNames, const vcl::TStringList* ascDesc,
                                 const vcl::TStringList* caseFlags, int32_t sessionID,
                                 const TNVLFieldDefs* fieldDefs) const {
  if (!fieldNames) throw ENVLException(10389, "Nil pointer occured");
  if (!ascDesc) throw ENVLException(10390, "Nil pointer occured");
  if (!caseFlags) throw ENVLException(10391, "Nil pointer occured");
  const int32_t n = fieldNames->Count();
  if (ascDesc->Count() != n)
    throw ENVLException(10276, "Error - different lists length. L1 = %d, L2 = %d", {n, ascDesc->Count()});
  if (caseFlags->Count() != n)
    throw ENVLException(10277, "Error - different lists length. L1 = %d, L2 = %d", {n, caseFlags->Count()});

  std::vector<std::string> names;
  std::vector<bool> isString;
  // Names are upper-cased once here rather than for each index. isString stays false when
  // fieldDefs is null or lacks the field, and the CASE flag then rejects nothing.
  for (int32_t j = 0; j < n; ++j) {
    names.push_back(vcl::AnsiUpperCase((*fieldNames)[j]));
    const TNVLFieldDef* f = fieldDefs ? fieldDefs->GetFieldDefByName((*fieldNames)[j]) : nullptr;
    isString.push_back(f && IsStringFieldType(f->BaseFieldType));
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TNVLIndexDef& index = *GetIndexDef(i);
    if (index.GetColumnCount() < n) continue;
    // A temporary index can be chosen by the session that owns it and by no other.
    if (index.Temporary && index.OwnerSessionID != sessionID) continue;
    bool match = true;
    for (int32_t j = 0; j < n && match; ++j) {
      const TNVLIndexColumn& c = *index.Columns[static_cast<size_t>(j)];
      const std::string& dir = (*ascDesc)[j];
      const std::string& cs = (*caseFlags)[j];
      // A direction other than ASC or DESC accepts both orders, and a case flag other than CASE or
      // NO_CASE accepts both settings. CASE rejects a case-insensitive column for string fields
      // alone, while NO_CASE demands a case-insensitive column whatever the field type.
      match = vcl::AnsiUpperCase(c.FieldName) == names[static_cast<size_t>(j)] && !(dir == "ASC" && c.Descending) &&
              !(dir == "DESC" && !c.Descending) && !(isString[static_cast<size_t>(j)] && cs == "CASE" && c.CaseInsensitive) &&
              !(cs == "NO_CASE" && !c.CaseInsensitive);
    }
    if (match) return index.ObjectID;
  }
  return -1;
}

// --- TNVLConstraintDefs ---

void TNVLConstraintDefs::CheckKind(const TNVLMetaObjectDef& def) const {
  if (!dynamic_cast<const TNVLConstraintDef*>(&def)) throw vcl::EInvalidCast("Invalid class typecast");
}

// The list owns the new definition, and the returned pointer serves to fill it in; it is valid
// until the entry is deleted, replaced or cleared.
TNVLConstraintDefPrimary* TNVLConstraintDefs::AddPK() {
  auto* def = new TNVLConstraintDefPrimary();
  FItems.emplace_back(def);
  return def;
}

TNVLConstraintDefUnique* TNVLConstraintDefs::AddUnique() {
  auto* def = new TNVLConstraintDefUnique();
  FItems.emplace_back(def);
  return def;
}

TNVLConstraintDefNotNull* TNVLConstraintDefs::AddNotNull() {
  auto* def = new TNVLConstraintDefNotNull();
  FItems.emplace_back(def);
  return def;
}

TNVLConstraintDefCheck* TNVLConstraintDefs::AddCheck() {
  auto* def = new TNVLConstraintDefCheck();
  FItems.emplace_back(def);
  return def;
}

// Constraints come in several classes, so ConstraintType picks the one to create before the
// contents are copied. Unlike the base Assign, this one does not check for duplicate names.
void TNVLConstraintDefs::Assign(const TNVLMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto* def = dynamic_cast<const TNVLConstraintDef*>(source.GetDef(i));
    if (!def) throw vcl::EInvalidCast("Invalid class typecast");
    TNVLConstraintDef* copy;
    switch (def->ConstraintType) {
      case ctPK: copy = AddPK(); break;
      case ctUnique: copy = AddUnique(); break;
      case ctNotNull: copy = AddNotNull(); break;
      case ctCheck: copy = AddCheck(); break;
      default: throw ENVLException(30035, "Not implemented yet");
    }
    copy->Assign(*def);
  }
}

void TNVLConstraintDefs::SaveToStream(vcl::TStream& stream) const {
  TNVLMetaObjectDefs::SaveToStream(stream);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TNVLConstraintDef& def = *GetDef(i);
    // The type byte goes ahead of the definition because LoadFromStream must know the class before
    // it can create the object that reads the rest.
    const auto type = static_cast<uint8_t>(def.ConstraintType);
    SaveDataToStream(&type, 1, stream, 10219);
    def.SaveToStream(stream);
  }
}

void TNVLConstraintDefs::LoadFromStream(vcl::TStream& stream) {
  TNVLMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < LoadedCount; ++i) {
    uint8_t type = 0;
    LoadDataFromStream(&type, 1, stream, 10220);
    TNVLConstraintDef* def;
    switch (type) {
      case ctPK: def = AddPK(); break;
      case ctUnique: def = AddUnique(); break;
      case ctNotNull: def = AddNotNull(); break;
      case ctCheck: def = AddCheck(); break;
      // An unknown type ends the load: without its class there is no way to tell where the next
      // definition starts.
      default: throw ENVLException(30316, "Unknown Constraint Type: '%d'", {static_cast<int32_t>(type)});
    }
    def->LoadFromStream(stream);
  }
}

}  // namespace nvl
