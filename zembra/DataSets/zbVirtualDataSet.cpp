#include "zembra/DataSets/zbVirtualDataSet.h"

#include <cstring>

#include "platform/rtl/Endian.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

namespace zb {

using namespace vcl;

namespace {

constexpr const char* SNoKeyDataSet = "Не задано значение KeyDataSet";
constexpr const char* SKeyDataSetMissing = "KeyDataSet не задан";
constexpr const char* SListsDiffer =
    "Параметры ADataSetFields и AFieldAliases должны иметь одинаковое количество элементов";
constexpr const char* SMappedFieldNotFound = "Поле \"%s\" не найдено";
constexpr const char* SLocateKeyOnly = "Поиск допустим только по полям, принадлежащим набору данных KeyDataSet";
constexpr const char* SNoAddRecord = "InternalAddRecord не реализовано";
constexpr const char* SNoRecords = "No Records";
constexpr const char* SBlobInFilter = "Cannot access field '%s' in a filter";

// Types whose native bytes a data set may keep in a form of its own: their
// values travel between data sets through the value form.
bool TravelsAsValue(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime || t == ftWideString || t == ftVarBytes;
}

// Copies the source field's value into a slot in this data set's native form;
// false for a null value.
bool ReadInto(TDataSet& target, TField* targetField, TField* source, uint8_t* slot) {
  const TFieldType t = targetField->DataType();
  if (!TravelsAsValue(t) || source->DataType() != t) {
    std::vector<uint8_t> temp(static_cast<size_t>(std::max(source->DataSize(), targetField->DataSize())) + 1, 0);
    if (!source->GetData(temp.data(), true)) return false;
    std::memcpy(slot, temp.data(), static_cast<size_t>(targetField->DataSize()));
    return true;
  }
  if (t == ftWideString) {
    std::u16string v;
    if (!source->GetData(&v, false)) return false;
    target.DataConvert(targetField, &v, slot, true);
  } else if (t == ftVarBytes) {
    TBytes v;
    if (!source->GetData(&v, false)) return false;
    target.DataConvert(targetField, &v, slot, true);
  } else {
    TDateTime v = 0;
    if (!source->GetData(&v, false)) return false;
    target.DataConvert(targetField, &v, slot, true);
  }
  return true;
}

// Writes a slot's native bytes into the source field.
void WriteFrom(TDataSet& from, TField* fromField, TField* source, const uint8_t* slot) {
  const TFieldType t = fromField->DataType();
  if (!TravelsAsValue(t) || source->DataType() != t) {
    std::vector<uint8_t> temp(static_cast<size_t>(std::max(source->DataSize(), fromField->DataSize())) + 1, 0);
    std::memcpy(temp.data(), slot, static_cast<size_t>(fromField->DataSize()));
    source->SetData(temp.data(), true);
    return;
  }
  if (t == ftWideString) {
    std::u16string v;
    from.DataConvert(fromField, slot, &v, false);
    source->SetData(&v, false);
  } else if (t == ftVarBytes) {
    TBytes v;
    from.DataConvert(fromField, slot, &v, false);
    source->SetData(&v, false);
  } else {
    TDateTime v = 0;
    from.DataConvert(fromField, slot, &v, false);
    source->SetData(&v, false);
  }
}

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (pos < names.size()) {
    std::string n = ExtractFieldName(names, pos);
    if (!n.empty()) r.push_back(std::move(n));
  }
  return r;
}

std::string Join(const std::vector<std::string>& names) {
  std::string r;
  for (const std::string& n : names) {
    if (!r.empty()) r += ';';
    r += n;
  }
  return r;
}

// Element i of a value that is a variant array or, for one element, a single value.
Variant Element(const Variant& v, size_t i, size_t count) {
  if (!v.IsArray()) return count == 1 && i == 0 ? v : Variant::Null();
  const int32_t at = v.ArrayLowBound() + static_cast<int32_t>(i);
  return at <= v.ArrayHighBound() ? v.GetElement(at) : Variant::Null();
}

std::string StreamBytes(TStream& stream) {
  const int64_t size = stream.Size();
  if (size > INT32_MAX) throw EOutOfMemory("Out of memory");
  std::string r(static_cast<size_t>(size), '\0');
  stream.SetPosition(0);
  if (size > 0) stream.ReadBuffer(r.data(), static_cast<int32_t>(size));
  return r;
}

void CloseStream(TStream& s) {
  if (auto* c = dynamic_cast<IBlobStreamClose*>(&s)) c->Close();
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------

zbVirtualDataSet::TFieldInfo* TDataSetInfo::GetFields(int32_t index) const {
  if (index < 0 || index >= GetFieldCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FFields[static_cast<size_t>(index)].get();
}

TField* TDataSetInfo::GetSourceField(int32_t index) const {
  const int32_t at = GetFields(index)->SourceFieldIndex;
  if (at < 0 || at >= FSourceDataSet->FieldCount()) return FSourceDataSet->FieldByName(GetFields(index)->SourceFieldName);
  return FSourceDataSet->Fields()[at];
}

// ---------------------------------------------------------------------------
// Construction and configuration
// ---------------------------------------------------------------------------

TzbCustomVirtualDataSet::TzbCustomVirtualDataSet(TComponent* owner)
    : TDataSet(owner),
      FCustomCalcFields(std::make_unique<TFieldDefs>(nullptr)),
      FBlobData(std::make_unique<TzbBlobFieldData>(this)) {}

TzbCustomVirtualDataSet::~TzbCustomVirtualDataSet() {
  if (FFilterBuffer) delete[] FFilterBuffer;
}

void TzbCustomVirtualDataSet::BeforeDestruction() {
  TDataSet::BeforeDestruction();
  if (FKeyDataSet) {
    FKeyDataSet->BeforeClose = nullptr;
    FKeyDataSet->RemoveFreeNotification(this);
    FKeyDataSet = nullptr;
  }
  for (auto& info : FDataSets)
    if (info->SourceDataSet()) info->SourceDataSet()->RemoveFreeNotification(this);
}

TDataSetInfo* TzbCustomVirtualDataSet::AddDataSet(TDataSet* dataSet, const std::string& keyField,
                                                   const std::string& keyDataSetField,
                                                   const TStrings& dataSetFields, const TStrings& fieldAliases) {
  if (dataSetFields.Count() != fieldAliases.Count()) DatabaseError(SListsDiffer, this);
  Close();
  auto info = std::make_unique<TDataSetInfo>(dataSet, keyField, keyDataSetField);
  for (int32_t i = 0; i < dataSetFields.Count(); ++i) {
    auto f = std::make_unique<zbVirtualDataSet::TFieldInfo>();
    f->SourceFieldName = dataSetFields[i];
    f->OriginalFieldName = fieldAliases[i];
    f->VirtualFieldName = GetUniqueFieldName(fieldAliases[i]);
    FUniqueFieldNames.Add(f->VirtualFieldName);
    info->FFields.push_back(std::move(f));
  }
  TDataSetInfo* r = info.get();
  FDataSets.push_back(std::move(info));
  if (dataSet) dataSet->FreeNotification(this);
  return r;
}

void TzbCustomVirtualDataSet::RemoveDataSet(TDataSet* dataSet) {
  bool removed = false;
  for (int32_t i = GetDataSetCount() - 1; i >= 0; --i)
    if (FDataSets[static_cast<size_t>(i)]->SourceDataSet() == dataSet) {
      if (!removed && Active()) Close();
      FDataSets.erase(FDataSets.begin() + i);
      removed = true;
    }
  if (removed && dataSet && dataSet != FKeyDataSet) dataSet->RemoveFreeNotification(this);
  if (removed) Close();
}

void TzbCustomVirtualDataSet::RemoveAllDataSets() {
  Close();
  for (auto& info : FDataSets)
    if (info->SourceDataSet() && info->SourceDataSet() != FKeyDataSet)
      info->SourceDataSet()->RemoveFreeNotification(this);
  FDataSets.clear();
  FUniqueFieldNames.Clear();
}

int32_t TzbCustomVirtualDataSet::FindDataSet(const TDataSet* dataSet) const {
  for (size_t i = 0; i < FDataSets.size(); ++i)
    if (FDataSets[i]->SourceDataSet() == dataSet) return static_cast<int32_t>(i);
  return -1;
}

TDataSetInfo* TzbCustomVirtualDataSet::GetDataSetInfo(int32_t index) const {
  if (index < 0 || index >= GetDataSetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FDataSets[static_cast<size_t>(index)].get();
}

void TzbCustomVirtualDataSet::SetKeyDataSet(TDataSet* value) {
  if (value == FKeyDataSet) return;
  Close();
  if (FKeyDataSet) {
    FKeyDataSet->BeforeClose = nullptr;
    if (FindDataSet(FKeyDataSet) < 0) FKeyDataSet->RemoveFreeNotification(this);
  }
  FreeAllocatedBookmarks();
  FKeyDataSet = value;
  if (FKeyDataSet) {
    FKeyDataSet->FreeNotification(this);
    FKeyDataSet->BeforeClose = [this](TDataSet& ds) { KeyDataSetBeforeClose(ds); };
  }
}

void TzbCustomVirtualDataSet::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  Close();
  FReadOnly = value;
}

void TzbCustomVirtualDataSet::KeyDataSetBeforeClose(TDataSet&) { FreeAllocatedBookmarks(); }

void TzbCustomVirtualDataSet::FreeAllocatedBookmarks() { FAllocatedBookmarks.clear(); }

void TzbCustomVirtualDataSet::AddCustomCalcField(const std::string& name, TFieldType dataType, int32_t size) {
  Close();
  FCustomCalcFields->Add(name, dataType, size, false);
}

void TzbCustomVirtualDataSet::RemoveCustomCalcField(const std::string& name) {
  const int32_t at = FCustomCalcFields->IndexOf(name);
  if (at < 0) return;
  Close();
  FCustomCalcFields->Delete(at);
}

TFieldDef* TzbCustomVirtualDataSet::FindCustomCalcField(const std::string& name) const {
  const int32_t at = FCustomCalcFields->IndexOf(name);
  return at < 0 ? nullptr : FCustomCalcFields->Items(at);
}

void TzbCustomVirtualDataSet::AddCustomLookupField(const std::string& name, TFieldType dataType, int32_t size,
                                                   const std::string& keyFields, const std::string& lookupKeyFields,
                                                   const std::string& lookupResultField, TDataSet* lookupDataSet) {
  Close();
  auto d = std::make_unique<TCustomLookupFieldDef>();
  d->Name = name;
  d->FieldType = dataType;
  d->Size = size;
  d->KeyFields = keyFields;
  d->LookupKeyFields = lookupKeyFields;
  d->LookupResultField = lookupResultField;
  d->LookupDataSet = lookupDataSet;
  FCustomLookupFields.push_back(std::move(d));
}

TField* TzbCustomVirtualDataSet::GetFieldFromDataSet(int32_t dataSetIndex, int32_t fieldIndex) const {
  return FindField(GetDataSetInfo(dataSetIndex)->GetFields(fieldIndex)->VirtualFieldName);
}

void TzbCustomVirtualDataSet::GetDataSetFromField(const std::string& fieldName, int32_t& dataSetIndex,
                                                  int32_t& fieldIndex) const {
  for (int32_t i = 0; i < GetDataSetCount(); ++i) {
    const TDataSetInfo& info = *FDataSets[static_cast<size_t>(i)];
    for (int32_t j = 0; j < info.GetFieldCount(); ++j)
      if (info.GetFields(j)->VirtualFieldName == fieldName) {
        dataSetIndex = i;
        fieldIndex = j;
        return;
      }
  }
  DatabaseErrorFmt(SMappedFieldNotFound, {fieldName}, this);
}

std::string TzbCustomVirtualDataSet::GetUniqueFieldName(const std::string& originalFieldName) const {
  if (FUniqueFieldNames.IndexOf(originalFieldName) < 0) return originalFieldName;
  for (int32_t i = 1;; ++i) {
    std::string r = originalFieldName + "_" + std::to_string(i);
    if (FUniqueFieldNames.IndexOf(r) < 0) return r;
  }
}

void TzbCustomVirtualDataSet::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation != opRemove || component == this) return;
  auto* ds = dynamic_cast<TDataSet*>(component);
  if (!ds) return;
  if (ds == FKeyDataSet) {
    // The freed data set's handler is gone with it.
    FKeyDataSet = nullptr;
    FreeAllocatedBookmarks();
    if (Active()) Close();
  }
  if (FindDataSet(ds) >= 0) RemoveDataSet(ds);
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

bool TzbCustomVirtualDataSet::IsCursorOpen() const { return FKeyDataSet && FKeyDataSet->Active(); }

void TzbCustomVirtualDataSet::InternalOpen() {
  if (!FKeyDataSet) DatabaseError(SNoKeyDataSet, this);
  FKeyDataSet->Open();
  FKeyDataSet->First();
  for (auto& info : FDataSets)
    if (info->SourceDataSet()) info->SourceDataSet()->Open();
  FCanModify = false;
  if (!FReadOnly)
    for (auto& info : FDataSets)
      if (info->SourceDataSet() && info->SourceDataSet()->CanModify()) FCanModify = true;

  InternalInitFieldDefs();
  FieldDefs().Updated = true;
  if (DefaultFields()) CreateFields();
  BindFields(true);

  // The data area: every bound data field that is not a BLOB, in number order.
  int32_t maxNo = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) maxNo = std::max(maxNo, Fields()[i]->FieldNo());
  FFieldOffsets.assign(static_cast<size_t>(maxNo) + 1, -1);
  std::vector<TField*> byNumber(static_cast<size_t>(maxNo) + 1, nullptr);
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()[i];
    if (f->FieldNo() >= 1 && !f->IsBlob()) byNumber[static_cast<size_t>(f->FieldNo())] = f;
  }
  int32_t size = 0;
  for (int32_t no = 1; no <= maxNo; ++no)
    if (TField* f = byNumber[static_cast<size_t>(no)]) {
      FFieldOffsets[static_cast<size_t>(no)] = size;
      size += 1 + f->DataSize();
    }
  FRecordSize = size;
  FRecInfoOfs = FRecordSize + CalcFieldsSize();
  FRecBufSize = FRecInfoOfs + 5;
  BookmarkSize = 4;

  FSlots.assign(FDataSets.size(), {});
  for (size_t i = 0; i < FDataSets.size(); ++i) {
    const TDataSetInfo& info = *FDataSets[i];
    for (int32_t j = 0; j < info.GetFieldCount(); ++j) {
      TSlot s;
      s.Field = FindField(info.GetFields(j)->VirtualFieldName);
      if (s.Field && s.Field->FieldNo() >= 1 && !s.Field->IsBlob())
        s.Offset = FFieldOffsets[static_cast<size_t>(s.Field->FieldNo())];
      if (s.Field && s.Field->FieldNo() < 1) s.Field = nullptr;
      FSlots[i].push_back(s);
    }
  }
  delete[] FFilterBuffer;
  FFilterBuffer = new uint8_t[static_cast<size_t>(FRecBufSize)]();
  FBlobData->Clear();
  FPosition = posBOF;
  if (Filtered()) InstallKeyFilter();
}

void TzbCustomVirtualDataSet::InternalClose() {
  BindFields(false);
  if (FKeyDataSet) FKeyDataSet->Close();
  FreeAllocatedBookmarks();
  FBlobData->Clear();
  FSlots.clear();
  FPosition = posBOF;
}

void TzbCustomVirtualDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  FUniqueFieldNames.Clear();
  for (auto& info : FDataSets) {
    TDataSet* src = info->SourceDataSet();
    if (!src) continue;
    src->FieldDefs().Update();
    for (auto& m : info->FFields) {
      const TFieldDef* d = src->FieldDefs().Find(m->SourceFieldName);
      FieldDefs().Add(m->VirtualFieldName, d->DataType, d->Size, d->Required);
      FUniqueFieldNames.Add(m->VirtualFieldName);
      m->SourceFieldIndex = -1;
      if (src->Active())
        if (TField* f = src->FindField(m->SourceFieldName)) m->SourceFieldIndex = src->Fields().IndexOf(f);
    }
  }
  FCustomCalcNames.clear();
  for (int32_t i = 0; i < FCustomCalcFields->Count(); ++i) {
    const TFieldDef* d = FCustomCalcFields->Items(i);
    std::string name = GetUniqueFieldName(d->Name);
    FUniqueFieldNames.Add(name);
    FieldDefs().Add(name, d->DataType, d->Size, d->Required);
    FCustomCalcNames.push_back(std::move(name));
  }
  for (auto& l : FCustomLookupFields) {
    l->RealName = GetUniqueFieldName(l->Name);
    FUniqueFieldNames.Add(l->RealName);
    FieldDefs().Add(l->RealName, l->FieldType, l->Size, false);
  }
}

void TzbCustomVirtualDataSet::CreateFields() {
  TDataSet::CreateFields();
  for (const std::string& name : FCustomCalcNames)
    if (TField* f = FindField(name)) f->FieldKind = fkCalculated;
  for (auto& l : FCustomLookupFields)
    if (TField* f = FindField(l->RealName)) {
      f->FieldKind = fkLookup;
      f->KeyFields = l->KeyFields;
      f->LookupDataSet = l->LookupDataSet;
      f->LookupKeyFields = l->LookupKeyFields;
      f->LookupResultField = l->LookupResultField;
    }
}

// ---------------------------------------------------------------------------
// Record buffers and bookmarks
// ---------------------------------------------------------------------------

uint8_t* TzbCustomVirtualDataSet::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(FRecBufSize)](); }

void TzbCustomVirtualDataSet::FreeRecordBuffer(uint8_t*& buffer) {
  FBlobData->Release(buffer);
  delete[] buffer;
  buffer = nullptr;
}

void TzbCustomVirtualDataSet::InternalInitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  FBlobData->Release(buffer);
}

void TzbCustomVirtualDataSet::ClearCalcFields(uint8_t* buffer) {
  std::memset(buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

TBookmarkFlag TzbCustomVirtualDataSet::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<TBookmarkFlag>(buffer[FRecInfoOfs]);
}

void TzbCustomVirtualDataSet::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) { buffer[FRecInfoOfs] = flag; }

void TzbCustomVirtualDataSet::GetBookmarkData(const uint8_t* buffer, uint8_t* data) {
  std::memcpy(data, buffer + FRecInfoOfs + 1, 4);
}

void TzbCustomVirtualDataSet::SetBookmarkData(uint8_t* buffer, const uint8_t* data) {
  std::memcpy(buffer + FRecInfoOfs + 1, data, 4);
}

void TzbCustomVirtualDataSet::InternalGetBookmark(uint8_t* buffer) {
  buffer[FRecInfoOfs] = bfCurrent;
  const uint32_t id = ++FLastBookmarkId;
  FAllocatedBookmarks[id] = FKeyDataSet->GetBookmark();
  StoreLE32(buffer + FRecInfoOfs + 1, id);
}

void TzbCustomVirtualDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  auto it = FAllocatedBookmarks.find(LoadLE32(bookmark));
  if (it == FAllocatedBookmarks.end() || !FKeyDataSet) DatabaseError(dbmsg::SRecordNotFound, this);
  FKeyDataSet->GotoBookmark(it->second);
  FPosition = posNormal;
}

void TzbCustomVirtualDataSet::InternalSetToRecord(uint8_t* buffer) { InternalGotoBookmark(buffer + FRecInfoOfs + 1); }

bool TzbCustomVirtualDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4 || !FKeyDataSet) return false;
  auto it = FAllocatedBookmarks.find(LoadLE32(bookmark.data()));
  return it != FAllocatedBookmarks.end() && FKeyDataSet->BookmarkValid(it->second);
}

int32_t TzbCustomVirtualDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty() || !FKeyDataSet) return TDataSet::CompareBookmarks(a, b);
  auto x = FAllocatedBookmarks.find(LoadLE32(a.data())), y = FAllocatedBookmarks.find(LoadLE32(b.data()));
  if (x == FAllocatedBookmarks.end() || y == FAllocatedBookmarks.end()) return TDataSet::CompareBookmarks(a, b);
  return FKeyDataSet->CompareBookmarks(x->second, y->second);
}

int64_t TzbCustomVirtualDataSet::RecordCount() {
  if (!FKeyDataSet || !FKeyDataSet->Active()) return 0;
  return FKeyDataSet->RecordCount();
}

int64_t TzbCustomVirtualDataSet::RecNo() {
  if (!FKeyDataSet || !Active()) return 0;
  UpdateCursorPos();
  return FKeyDataSet->RecNo();
}

void TzbCustomVirtualDataSet::SetRecNo(int64_t value) {
  if (!FKeyDataSet || !Active() || value < 1 || value > RecordCount()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  FKeyDataSet->SetRecNo(value);
  FPosition = posNormal;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Navigation and fetch
// ---------------------------------------------------------------------------

void TzbCustomVirtualDataSet::InternalFirst() {
  FPosition = posBOF;
  if (FKeyDataSet) FKeyDataSet->First();
}

void TzbCustomVirtualDataSet::InternalLast() {
  FPosition = posEOF;
  if (FKeyDataSet) FKeyDataSet->Last();
}

TGetResult TzbCustomVirtualDataSet::GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) {
  if (!FKeyDataSet) throw Exception(SKeyDataSetMissing);
  if (FKeyDataSet->RecordCount() <= 0) return grEOF;
  TGetResult r = grOK;
  // One step of the key data set: the row it stands on when the virtual cursor
  // is on the near side (after First or Last), else the neighbour.
  auto step = [this, &r](TDataSetPosition nearSide, TDataSetPosition farSide, TGetResult atEnd, bool forward) {
    if (FPosition == nearSide && !FKeyDataSet->IsEmpty()) {
      FPosition = posNormal;
      return;
    }
    auto atEdge = [this, forward] { return forward ? FKeyDataSet->Eof() : FKeyDataSet->Bof(); };
    if (!atEdge()) forward ? FKeyDataSet->Next() : FKeyDataSet->Prior();
    if (atEdge() || FKeyDataSet->IsEmpty()) {
      FPosition = farSide;
      r = atEnd;
    } else {
      FPosition = posNormal;
    }
  };
  switch (mode) {
    case gmNext:
      step(posBOF, posEOF, grEOF, true);
      break;
    case gmPrior:
      step(posEOF, posBOF, grBOF, false);
      break;
    case gmCurrent:
      r = FPosition == posNormal && !FKeyDataSet->IsEmpty() ? grOK : grError;
      break;
  }
  if (r == grOK) {
    GetRecordData(buffer);
    InternalGetBookmark(buffer);
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
  } else if (r == grError && doCheck) {
    DatabaseError(SNoRecords, this);
  }
  return r;
}

TField* TzbCustomVirtualDataSet::KeyLinkField(const TDataSetInfo& info) const {
  return FKeyDataSet->FieldByName(info.KeyDataSetFieldName());
}

Variant TzbCustomVirtualDataSet::KeyLinkValue(const TDataSetInfo& info) const {
  return KeyLinkField(info)->Value();
}

bool TzbCustomVirtualDataSet::LocateSource(TDataSet* source, const std::string& keyField, const Variant& key) const {
  // A key row without a link has no row in that source.
  if (key.IsNull() || key.IsEmpty()) return false;
  return source->Locate(keyField, key, 0);
}

void TzbCustomVirtualDataSet::GetRecordData(uint8_t* buffer) {
  std::vector<Variant> keys(FDataSets.size());
  for (size_t i = 0; i < FDataSets.size(); ++i)
    if (FDataSets[i]->SourceDataSet() != FKeyDataSet) keys[i] = KeyLinkValue(*FDataSets[i]);
  GetRecordData(keys, buffer);
}

void TzbCustomVirtualDataSet::GetRecordData(const std::vector<Variant>& keyValues, uint8_t* buffer) {
  InternalInitRecord(buffer);
  for (size_t i = 0; i < FDataSets.size() && i < FSlots.size(); ++i) {
    const TDataSetInfo& info = *FDataSets[i];
    TDataSet* src = info.SourceDataSet();
    const bool found = src == FKeyDataSet || LocateSource(src, info.KeyFieldName(), keyValues[i]);
    if (!found) continue;
    const std::vector<TSlot>& slots = FSlots[i];
    for (size_t j = 0; j < slots.size(); ++j) {
      const TSlot& s = slots[j];
      if (!s.Field || s.Offset < 0) continue;
      TField* sf = info.GetSourceField(static_cast<int32_t>(j));
      if (sf->IsBlob()) continue;
      uint8_t* slot = buffer + s.Offset;
      slot[0] = ReadInto(*this, s.Field, sf, slot + 1) ? 1 : 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Field access
// ---------------------------------------------------------------------------

uint8_t* TzbCustomVirtualDataSet::GetActiveRecBuf() const {
  if (FCustomCalcFieldsState) return FCustomCalcFieldsBuffer;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

bool TzbCustomVirtualDataSet::GetFieldData(TField* field, void* buffer) {
  uint8_t* rec = GetActiveRecBuf();
  if (!rec) return false;
  if (field->FieldNo() < 1) {
    const TDataSetState s = State();
    if (!FCustomCalcFieldsState && s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields &&
        s != dsFilter)
      return false;
    const uint8_t* slot = rec + FRecordSize + field->Offset();
    if (buffer && slot[0]) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return slot[0] != 0;
  }
  if (field->IsBlob()) return !FBlobData->IsBlobFieldNull(field);
  if (static_cast<size_t>(field->FieldNo()) >= FFieldOffsets.size()) return false;
  const int32_t off = FFieldOffsets[static_cast<size_t>(field->FieldNo())];
  if (off < 0) return false;
  const uint8_t* slot = rec + off;
  if (buffer && slot[0]) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return slot[0] != 0;
}

void TzbCustomVirtualDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState s = State();
  if (!FCustomCalcFieldsState && s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields &&
      s != dsFilter && s != dsNewValue && s != dsInternalCalc)
    DatabaseError(dbmsg::SNotEditing, this);
  uint8_t* rec = GetActiveRecBuf();
  uint8_t* slot = nullptr;
  if (field->FieldNo() < 1) {
    if (rec) slot = rec + FRecordSize + field->Offset();
  } else {
    if (!FCustomCalcFieldsState) {
      if (s == dsCalcFields) DatabaseError(dbmsg::SNotEditing, this);
      if (field->ReadOnly && s != dsSetKey && s != dsFilter)
        DatabaseErrorFmt(dbmsg::SFieldReadOnly, {field->DisplayName()}, this);
      field->Validate(buffer);
    }
    if (rec && static_cast<size_t>(field->FieldNo()) < FFieldOffsets.size() &&
        FFieldOffsets[static_cast<size_t>(field->FieldNo())] >= 0)
      slot = rec + FFieldOffsets[static_cast<size_t>(field->FieldNo())];
  }
  if (slot) {
    slot[0] = buffer ? 1 : 0;
    if (buffer)
      std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    else
      std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
  }
  if (!FCustomCalcFieldsState && s != dsCalcFields && s != dsFilter && s != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TzbCustomVirtualDataSet::GetCalcFields(uint8_t* buffer) {
  TDataSet::GetCalcFields(buffer);
  if (!OnCustomCalcFields) return;
  FCustomCalcFieldsState = true;
  FCustomCalcFieldsBuffer = buffer;
  try {
    OnCustomCalcFields(*this);
  } catch (...) {
    FCustomCalcFieldsState = false;
    FCustomCalcFieldsBuffer = nullptr;
    throw;
  }
  FCustomCalcFieldsState = false;
  FCustomCalcFieldsBuffer = nullptr;
}

void TzbCustomVirtualDataSet::DoOnCalcFields() {
  TDataSet::DoOnCalcFields();
  if (OnCustomCalcFields) OnCustomCalcFields(*this);
}

// ---------------------------------------------------------------------------
// Posting and deleting
// ---------------------------------------------------------------------------

void TzbCustomVirtualDataSet::DoCreateRecord(TDataSet* dataSet, int32_t& recordId) {
  if (OnCreateRecord) OnCreateRecord(this, dataSet, recordId);
}

void TzbCustomVirtualDataSet::DoDeleteRecord(TDataSet* dataSet, int32_t recordId, bool& deleteRecord) {
  if (OnDeleteRecord) OnDeleteRecord(this, dataSet, recordId, deleteRecord);
}

void TzbCustomVirtualDataSet::UpdateRecordData(uint8_t* buffer, int32_t dataSetIndex) {
  const bool keyInserting = FKeyDataSet->State() == dsInsert;
  for (int32_t i = 0; i < GetDataSetCount(); ++i) {
    const TDataSetInfo& info = *FDataSets[static_cast<size_t>(i)];
    TDataSet* src = info.SourceDataSet();
    bool write = false;
    if (src == FKeyDataSet) {
      write = src->CanModify() && !KeyDataSetReadOnly && (dataSetIndex == -1 || dataSetIndex == i);
    } else if (src->CanModify()) {
      if (i == dataSetIndex)
        write = true;
      else if (dataSetIndex == -1) {
        const Variant link = KeyLinkValue(info);
        write = !link.IsNull() && !link.IsEmpty() && src->Locate(info.KeyFieldName(), Variant(link.AsInteger()), 0);
      }
    }
    if (!write) continue;
    const bool keyRowOfInsert = src == FKeyDataSet && keyInserting;
    try {
      src->Edit();
      const std::vector<TSlot>& slots = FSlots[static_cast<size_t>(i)];
      for (size_t j = 0; j < slots.size(); ++j) {
        const TSlot& s = slots[j];
        if (!s.Field || s.Offset < 0) continue;
        TField* sf = info.GetSourceField(static_cast<int32_t>(j));
        // A field the source keeps to itself (a generated key) is never written.
        if (sf->IsBlob() || sf->ReadOnly) continue;
        const uint8_t* slot = buffer + s.Offset;
        if (slot[0])
          WriteFrom(*this, s.Field, sf, slot + 1);
        else
          sf->Clear();
      }
      FBlobData->StoreBlobDataFromBuffers(i, buffer);
      if (!keyRowOfInsert) src->Post();
    } catch (...) {
      if (!keyRowOfInsert) {
        try {
          src->Cancel();
        } catch (...) {
        }
      }
      throw;
    }
  }
}

void TzbCustomVirtualDataSet::InternalPost() {
  CheckRequiredFields();
  uint8_t* buffer = ActiveBuffer();
  if (State() == dsEdit) {
    UpdateRecordData(buffer, -1);
    return;
  }
  FKeyDataSet->Append();
  try {
    for (int32_t i = 0; i < GetDataSetCount(); ++i) {
      const TDataSetInfo& info = *FDataSets[static_cast<size_t>(i)];
      TDataSet* src = info.SourceDataSet();
      int32_t newRecordId = -1;
      DoCreateRecord(src, newRecordId);
      if (newRecordId <= 0) {
        if (src != FKeyDataSet) src->Append();
        UpdateRecordData(buffer, i);
        // The key row does not link to itself.
        if (src == FKeyDataSet) continue;
        newRecordId = src->FieldByName(info.KeyFieldName())->AsInteger();
      }
      if (src != FKeyDataSet) KeyLinkField(info)->SetAsInteger(newRecordId);
    }
    FKeyDataSet->Post();
  } catch (...) {
    try {
      FKeyDataSet->Cancel();
    } catch (...) {
    }
    throw;
  }
  FPosition = posNormal;
}

void TzbCustomVirtualDataSet::InternalDelete() {
  for (auto& p : FDataSets) {
    const TDataSetInfo& info = *p;
    TDataSet* src = info.SourceDataSet();
    if (src == FKeyDataSet) continue;
    const Variant link = KeyLinkValue(info);
    if (link.IsNull() || link.IsEmpty()) continue;
    const int32_t recordId = link.AsInteger();
    bool deleteRecord = true;
    DoDeleteRecord(src, recordId, deleteRecord);
    if (deleteRecord && src->Locate(info.KeyFieldName(), Variant(recordId), 0)) src->Delete();
  }
  FKeyDataSet->Delete();
}

void TzbCustomVirtualDataSet::InternalAddRecord(const uint8_t*, bool) { DatabaseError(SNoAddRecord, this); }

// ---------------------------------------------------------------------------
// Locate, Lookup and filters
// ---------------------------------------------------------------------------

std::string TzbCustomVirtualDataSet::GetKeyDataSetFieldLocateFor(const std::string& fieldName) {
  int32_t dsi = -1, fi = -1;
  GetDataSetFromField(fieldName, dsi, fi);
  const TDataSetInfo* info = GetDataSetInfo(dsi);
  if (info->SourceDataSet() != FKeyDataSet) DatabaseError(SLocateKeyOnly, this);
  return info->GetFields(fi)->SourceFieldName;
}

bool TzbCustomVirtualDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                                           TLocateOptions options, bool syncCursor) {
  std::vector<std::string> mapped;
  for (const std::string& n : SplitNames(keyFields)) mapped.push_back(GetKeyDataSetFieldLocateFor(n));
  const std::string keyDataSetFields = Join(mapped);
  CheckBrowseMode();
  CursorPosChanged();

  std::vector<Variant> links(FDataSets.size());
  if (syncCursor) {
    if (!FKeyDataSet->Locate(keyDataSetFields, keyValues, options)) return false;
    FPosition = posNormal;
    return true;
  }
  // Without moving the key data set: its Lookup gives the links of the row
  // found and the values of the mapped key-data-set fields of that row.
  // The links first, then the key data set's own mapped fields.
  std::vector<std::string> result, ownNames;
  std::vector<std::pair<size_t, size_t>> own;  // (source, mapping) read from the key row found
  for (size_t i = 0; i < FDataSets.size(); ++i) {
    const TDataSetInfo& info = *FDataSets[i];
    if (info.SourceDataSet() != FKeyDataSet) {
      result.push_back(info.KeyDataSetFieldName());
      continue;
    }
    for (size_t j = 0; j < FSlots[i].size(); ++j)
      if (FSlots[i][j].Field && FSlots[i][j].Offset >= 0) {
        ownNames.push_back(info.GetFields(static_cast<int32_t>(j))->SourceFieldName);
        own.emplace_back(i, j);
      }
  }
  result.insert(result.end(), ownNames.begin(), ownNames.end());
  if (result.empty()) result.push_back(mapped.front());
  const Variant found = FKeyDataSet->Lookup(keyDataSetFields, keyValues, Join(result));
  if (found.IsNull() || found.IsEmpty() || (found.VType() == varBoolean && !found.AsBoolean())) return false;
  size_t at = 0;
  for (size_t i = 0; i < FDataSets.size(); ++i)
    if (FDataSets[i]->SourceDataSet() != FKeyDataSet) links[i] = Element(found, at++, result.size());
  uint8_t* buffer = TempBuffer();
  GetRecordData(links, buffer);
  FCustomCalcFieldsState = true;
  FCustomCalcFieldsBuffer = buffer;
  try {
    for (const auto& [i, j] : own) FSlots[i][j].Field->SetValue(Element(found, at++, result.size()));
  } catch (...) {
    FCustomCalcFieldsState = false;
    FCustomCalcFieldsBuffer = nullptr;
    throw;
  }
  FCustomCalcFieldsState = false;
  FCustomCalcFieldsBuffer = nullptr;
  return true;
}

bool TzbCustomVirtualDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                                     TLocateOptions options) {
  CheckActive();
  DoBeforeScroll();
  const uint32_t closes = CloseCount();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(rmExact | rmCenter);
    CheckOpenSince(closes);
    DoAfterScroll();
  }
  return found;
}

Variant TzbCustomVirtualDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                                        const std::string& resultFields) {
  CheckActive();
  if (!LocateRecord(keyFields, keyValues, 0, false)) return Variant::Null();
  uint8_t* buffer = TempBuffer();
  SetCalcBuffer(buffer);
  GetCalcFields(buffer);
  SetCalcBuffer(buffer);
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    Variant r = FieldValues(resultFields);
    RestoreState(saved);
    return r;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TzbCustomVirtualDataSet::DoFilterRecord(TDataSet&, bool& accept) {
  if (!OnFilterRecord()) return;
  GetRecordData(FFilterBuffer);
  ClearCalcFields(FFilterBuffer);
  const TDataSetState saved = SetTempState(dsFilter);
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TzbCustomVirtualDataSet::InstallKeyFilter() {
  FKeyDataSet->SetOnFilterRecord([this](TDataSet& ds, bool& accept) { DoFilterRecord(ds, accept); });
  FKeyDataSet->SetFiltered(Filtered());
}

void TzbCustomVirtualDataSet::SetFiltered(bool value) {
  if (!Active()) {
    SetFilteredFlag(value);
    return;
  }
  CheckBrowseMode();
  SetFilteredFlag(value);
  InstallKeyFilter();
  First();
}

void TzbCustomVirtualDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
  if (!Active()) {
    SetFilterEvent(std::move(value));
    return;
  }
  CheckBrowseMode();
  SetFilterEvent(std::move(value));
  if (Filtered()) {
    InstallKeyFilter();
    First();
  }
}

// ---------------------------------------------------------------------------
// BLOB fields
// ---------------------------------------------------------------------------

std::unique_ptr<TStream> TzbCustomVirtualDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) DatabaseErrorFmt(dbmsg::SFieldAccessError, {field->DisplayName(), "Blob"}, this);
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(dbmsg::SNotEditing, this);
  return std::make_unique<zbVirtualDataSet::TzbBlobStream>(blob, this, mode);
}

void TzbBlobFieldData::Own(const uint8_t* buffer) {
  if (buffer != FFieldBuffer) {
    FBuffers.clear();
    FFieldBuffer = buffer;
  }
}

void TzbBlobFieldData::Release(const uint8_t* buffer) {
  if (buffer == FFieldBuffer) {
    FBuffers.clear();
    FFieldBuffer = nullptr;
  }
}

void TzbBlobFieldData::GetBlobData(TField* field, TStream& stream) {
  stream.SetSize(0);
  const uint8_t* rec = FDataSet->GetActiveRecBuf();
  if (!rec) return;
  Own(rec);
  const std::string name = UpperCase(field->FieldName);
  auto it = FBuffers.find(name);
  const std::string* content = nullptr;
  if (it != FBuffers.end()) {
    content = &it->second;
  } else if (FDataSet->State() != dsInsert) {
    std::optional<std::string> loaded = LoadBlobDataToBuffer(field);
    if (loaded) content = &(FBuffers[name] = std::move(*loaded));
  }
  if (content && !content->empty()) stream.WriteBuffer(content->data(), static_cast<int32_t>(content->size()));
  stream.SetPosition(0);
}

std::optional<std::string> TzbBlobFieldData::LoadBlobDataToBuffer(TField* field) {
  TzbCustomVirtualDataSet& ds = *FDataSet;
  if (ds.GetActiveRecBuf() == ds.ActiveBuffer()) ds.UpdateCursorPos();
  int32_t dsi = -1, fi = -1;
  ds.GetDataSetFromField(field->FieldName, dsi, fi);
  const TDataSetInfo& info = *ds.GetDataSetInfo(dsi);
  TDataSet* src = info.SourceDataSet();
  if (src != ds.FKeyDataSet && !ds.LocateSource(src, info.KeyFieldName(), ds.KeyLinkValue(info)))
    return std::nullopt;
  TField* sf = info.GetSourceField(fi);
  std::unique_ptr<TStream> s = src->CreateBlobStream(sf, bmRead);
  if (!s) return std::string();
  std::string r = StreamBytes(*s);
  CloseStream(*s);
  return r;
}

void TzbBlobFieldData::SetBlobData(TField* field, TStream& stream) {
  const uint8_t* rec = FDataSet->GetActiveRecBuf();
  if (!rec) return;
  Own(rec);
  FBuffers[UpperCase(field->FieldName)] = StreamBytes(stream);
}

void TzbBlobFieldData::StoreBlobDataFromBuffers(int32_t dataSetIndex, const uint8_t* buffer) {
  if (buffer != FFieldBuffer || FBuffers.empty()) return;
  const TDataSetInfo& info = *FDataSet->GetDataSetInfo(dataSetIndex);
  for (int32_t j = 0; j < info.GetFieldCount(); ++j) {
    auto it = FBuffers.find(UpperCase(info.GetFields(j)->VirtualFieldName));
    if (it == FBuffers.end()) continue;
    std::unique_ptr<TStream> s = info.SourceDataSet()->CreateBlobStream(info.GetSourceField(j), bmWrite);
    if (!s) continue;
    s->SetSize(0);
    if (!it->second.empty()) s->WriteBuffer(it->second.data(), static_cast<int32_t>(it->second.size()));
    CloseStream(*s);
  }
}

bool TzbBlobFieldData::IsBlobFieldNull(TField* field) {
  TMemoryStream s;
  GetBlobData(field, s);
  return s.Size() == 0;
}

namespace zbVirtualDataSet {

TzbBlobStream::TzbBlobStream(TBlobField* field, TzbCustomVirtualDataSet* dataSet, TBlobStreamMode mode)
    : FField(field), FDataSet(dataSet), FMode(mode) {
  if (dataSet->State() == dsFilter) DatabaseErrorFmt(SBlobInFilter, {field->DisplayName()}, dataSet);
  if (mode != bmWrite) dataSet->BlobData().GetBlobData(field, *this);
  SetPosition(0);
  // A write-only stream replaces the value even when nothing is written.
  FModified = mode == bmWrite;
  FOpened = true;
}

TzbBlobStream::~TzbBlobStream() {
  try {
    Close();
  } catch (const std::exception& e) {
    Application().HandleException(FDataSet, e);
  }
}

int32_t TzbBlobStream::Write(const void* buffer, int32_t count) {
  FModified = true;
  return TMemoryStream::Write(buffer, count);
}

void TzbBlobStream::SetSize(int64_t newSize) {
  FModified = true;
  TMemoryStream::SetSize(newSize);
}

void TzbBlobStream::Close() {
  if (!FOpened) return;
  FOpened = false;
  if (!FModified) return;
  FField->Modified = true;
  if (FMode != bmRead) FDataSet->BlobData().SetBlobData(FField, *this);
  FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
}

}  // namespace zbVirtualDataSet

}  // namespace zb
