// Unit NVLBaseEngine: the table object's set-up, table-level operations, cursor
// bitmaps, index positions and visibility tests.
#include <algorithm>
#include <cstring>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/classes/Lists.h"

namespace nvl {

void CheckNewTableName(const std::string& tableName) {
  if (tableName.size() > kMaxTableNameLength)
    throw ENVLException(20291, "Table name is too long: %d characters, at most %d are allowed",
                        {static_cast<int32_t>(tableName.size()), static_cast<int32_t>(kMaxTableNameLength)});
}

void CheckNewTableDefinition(const std::string& tableName, const TNVLFieldDefs& fieldDefs) {
  CheckNewTableName(tableName);
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TNVLFieldDef* f = fieldDefs.GetDef(i);
    // A negative size gives the value a negative width in every record buffer,
    // and the stored definition could not be read back.
    if (f->Size < 0 || f->MemoryDataSize < 0)
      throw ENVLException(20295, "Cannot create table '%s' with field: %s %s(%d)",
                          {tableName, f->Name(), AftToStr(f->AdvancedFieldType), f->Size});
  }
}

TNVLTableData::TNVLTableData(TNVLDatabaseData* databaseData) : DatabaseData(databaseData) {}

TNVLTableData::~TNVLTableData() {
  FieldManager.reset();
  IndexManager.reset();
  ConstraintManager.reset();
  RecordManager.reset();
  if (DatabaseData) DatabaseData->RemoveTableData(this);
}

void TNVLTableData::CommitIfAutocommit(TNVLCursor* cursor) {
  if (cursor && !CursorInTransaction(cursor) && !DatabaseData->InAnyTransaction() && PageManager)
    PageManager->ApplyChanges(CursorSessionID(cursor));
}

void TNVLTableData::Lock() { DatabaseData->Lock(); }
void TNVLTableData::Unlock() { DatabaseData->Unlock(); }

void TNVLTableData::FillDefsByObjectId(TNVLMetaObjectDefs& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i)->ObjectID = DatabaseData->GetNewObjectId();
}

void TNVLTableData::CreateFieldManager(TNVLFieldDefs& fieldDefs) {
  FillDefsByObjectId(fieldDefs);
  FieldManager->FieldDefs->Assign(fieldDefs);
  FieldManager->RecalcFieldOffsets();
  FieldManager->InitLastAutoIncValues();
}

void TNVLTableData::CreateIndexManager(TNVLIndexDefs& indexDefs) {
  FillDefsByObjectId(indexDefs);
  IndexManager->CreateIndexDefs(indexDefs);
}

void TNVLTableData::CreateConstraintManager(TNVLConstraintDefs& constraintDefs) {
  FillDefsByObjectId(constraintDefs);
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    TNVLConstraintDef* def = constraintDefs.GetDef(i);
    if (def->ConstraintType != ctPK && def->ConstraintType != ctUnique && def->ConstraintType != ctNotNull &&
        def->ConstraintType != ctCheck)
      throw ENVLException(30058, "Not implemented yet");
  }
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) constraintDefs.GetDef(i)->SetTableName(TableName);
  ConstraintManager->ConstraintDefs->Assign(constraintDefs);
  ConstraintManager->LinkObjectIds();
  ConstraintManager->FillConstraintAutoNames();
}

int32_t TNVLTableData::GetRecordBufferSize() const {
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  if (fields.GetCount() == 0 && !IsDesignMode.load())
    throw ENVLException(10131, "Error creating table - no fields were specified");
  return fields.GetMemoryRecordBufferSize();
}

int32_t TNVLTableData::InitCursor(TNVLCursor* cursor) {
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  cursor->FirstFieldOffset = fields.GetCount() > 0 ? fields.GetDef(0)->MemoryOffset : 0;
  cursor->RecordSize = GetRecordBufferSize();
  return cursor->RecordSize;
}

void TNVLTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->ApplyChanges(sessionID);
}

void TNVLTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->CancelChanges(sessionID);
}

TNVLFieldDefs* TNVLTableData::GetKeyFieldDefs() { return FieldManager ? FieldManager->FieldDefs.get() : nullptr; }

int32_t TNVLTableData::GetKeyRecordBufferSize() {
  return RecordManager ? RecordManager->RecordBufferSize : GetRecordBufferSize();
}

bool TNVLTableData::ReadKeyRecord(int32_t sessionID, const TNVLPageItemID& recordID, uint8_t* buffer) {
  return ReadRecord(sessionID, recordID, buffer) == grrOK;
}

void TNVLTableData::DeleteTable(TNVLCursor*, bool force) {
  if (!force && !OpenCursors.empty())
    throw ENVLException(20017, "Cannot delete table '%s'. Table is open by another dataset", {TableName});
}

void TNVLTableData::EmptyTable(TNVLCursor* cursor) {
  FieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(CursorSessionID(cursor));
}

void TNVLTableData::RenameTable(const std::string& newName, TNVLCursor*) {
  CheckNewTableName(newName);
  if (!OpenCursors.empty())
    throw ENVLException(10150, "Cannot rename table '%s'. Table is open by another dataset", {TableName});
  TableName = newName;
}

// A search state the cursor kept belongs to the table it was made on.
void TNVLTableData::OpenTable(TNVLCursor* cursor) {
  cursor->SearchState.reset();
  OpenCursors.push_back(cursor);
}

void TNVLTableData::CloseTable(TNVLCursor* cursor) {
  std::erase(OpenCursors, cursor);
  cursor->SearchState.reset();
}

void TNVLTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TNVLFieldDef* f = FieldManager->FieldDefs->GetFieldDefByName(oldName);
  if (!f) throw ENVLException(30343, "Field '%s' not found", {oldName});
  if (FieldManager->FieldDefs->GetFieldDefByName(newName))
    throw ENVLException(30344, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  f->SetName(newName);
  IndexManager->RenameField(oldName, newName);
}

void TNVLTableData::AddIndex(TNVLIndexDef& indexDef, TNVLCursor* cursor) {
  TNVLSavedPosition saved(cursor);
  const int32_t id = IndexManager->CreateIndex(cursor, indexDef);
  const TNVLIndexDef* stored = static_cast<TNVLIndexDef*>(IndexManager->IndexDefs->GetDefByObjectId(id));
  if (stored && !stored->Temporary && !(cursor && cursor->Temporary))
    ConstraintManager->AddConstraintFromIndex(*stored);
}

void TNVLTableData::DeleteIndex(int32_t indexID, TNVLCursor* cursor) {
  if (cursor) {
    const auto* def = static_cast<TNVLIndexDef*>(IndexManager->IndexDefs->GetDefByObjectId(indexID));
    if (def && !def->Temporary && !cursor->Temporary) ConstraintManager->DeleteConstraintForIndexID(indexID);
  }
  IndexManager->DropIndex(CursorSessionID(cursor), indexID);
}

void TNVLTableData::EmptyIndex(int32_t indexID, int32_t sessionID) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  IndexManager->EmptyIndex(sessionID, indexID);
}

void TNVLTableData::DeleteAllIndexes(TNVLCursor* cursor) {
  if (!IndexManager) return;
  while (IndexManager->IndexDefs->GetCount() > 0) DeleteIndex(IndexManager->IndexDefs->GetDef(0)->ObjectID, cursor);
}

void TNVLTableData::EmptyAllIndexes(int32_t sessionID) {
  if (IndexManager) IndexManager->EmptyAllIndexes(sessionID);
}

std::string TNVLTableData::FindOrCreateIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames,
                                             const vcl::TStringList& descFields,
                                             const vcl::TStringList& caseInsFields, bool& created) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLSavedPosition saved(cursor);
  const int32_t sessionID = CursorSessionID(cursor);
  const bool inTransaction = cursor && cursor->Session && cursor->Session->InTransaction;
  try {
    const int32_t id = IndexManager->FindOrCreateIndex(cursor, fieldNames, descFields, caseInsFields, created);
    const TNVLMetaObjectDef* def = IndexManager->IndexDefs->GetDefByObjectId(id);
    if (!def) throw ENVLException(10324, "Cannot find index by ID = %d", {id});
    std::string name = def->Name();
    ApplyChanges(sessionID, inTransaction);
    return name;
  } catch (...) {
    CancelChanges(sessionID, inTransaction);
    throw;
  }
}

bool TNVLTableData::IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID, const uint8_t* recordBuffer,
                                             const uint8_t* oldRecordBuffer, bool isInsert, TNVLPageItemID) {
  if (RecordManager->RecordCount == 0) return false;
  TNVLIndex* index = IndexManager->OpenIndex(indexID);
  if (isInsert) return !index->CanInsertRecord(sessionID, recordBuffer);
  return !index->CanUpdateRecord(sessionID, oldRecordBuffer, recordBuffer);
}

void TNVLTableData::ClearBlobsCacheInRecordBuffer(uint8_t*) {}
void TNVLTableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) {}

void TNVLTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* buffer) {
  if (!FieldManager->BlobFieldsPresent()) return;
  for (int32_t i = 0; i < FieldManager->FieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(FieldManager->FieldDefs->GetDef(i)->AdvancedFieldType)) ClearBLOBFieldInRecordBuffer(buffer, i);
}

int64_t TNVLTableData::LastAutoincValue(int32_t, TNVLBaseSession*) { return 0; }

void TNVLTableData::RaiseLastAutoincValues(TNVLCursor*, const std::vector<int64_t>& values) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  std::vector<int64_t>& last = FieldManager->LastAutoincValues;
  for (size_t i = 0; i < values.size() && i < last.size(); ++i) last[i] = std::max(last[i], values[i]);
}

int32_t TNVLTableData::GetPageDataSize() { return PageManager ? PageManager->GetDataSize() : 0; }

// ---------------------------------------------------------------------------
// Cursor bitmaps
// ---------------------------------------------------------------------------

TNVLRecordBitmap* TNVLTableData::CursorBitmap(TNVLCursor* cursor) {
  if (!cursor->RecordBitmap()) cursor->SetRecordBitmap(new TNVLRecordBitmap(this), TNVLRecordBitmap::Routines());
  return cursor->RecordBitmap();
}

bool TNVLTableData::InitRecordBitmap(TNVLRecordBitmap* bitmap, int32_t indexID) {
  bitmap->Clear();
  bitmap->ChangeStamp = GetGeneration();
  bitmap->IndexOrdered = indexID != -1;
  return bitmap->IndexOrdered;
}

void TNVLTableData::RefreshCursorRecordBitmap(TNVLCursor* cursor) {
  TNVLRecordBitmap* bitmap = CursorBitmap(cursor);
  if ((bitmap->Complete && bitmap->GetOutdated()) || (!bitmap->Complete && cursor->IsViewRestricted()))
    BuildCursorRecordBitmap(cursor);
}

void TNVLTableData::BuildCursorRecordBitmap(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLRecordBitmap* bitmap = CursorBitmap(cursor);
  bitmap->Clear();
  bitmap->SetSize(GetBitmapRecordCount(CursorSessionID(cursor)));
  if (RecordManager->RecordCount == 0) return;
  TNVLSavedPosition saved(cursor);
  TNVLScopedBuffer lent(GetRecordBufferSize());
  uint8_t* own = cursor->CurrentRecordBuffer;
  cursor->CurrentRecordBuffer = lent.Data;
  cursor->AtBOF = true;
  cursor->AtEOF = false;
  try {
    FindRecord(cursor, nullptr, nullptr, true, true, nullptr, bitmap, true);
  } catch (...) {
    cursor->CurrentRecordBuffer = own;
    throw;
  }
  cursor->CurrentRecordBuffer = own;
}

void TNVLTableData::UpdateCursorBitmapAfterChange(TNVLCursor* cursor, TNVLPageItemID recordID, bool visible,
                                                  int64_t generationBefore) {
  TNVLRecordBitmap* bitmap = cursor->RecordBitmap();
  if (!bitmap || !bitmap->Complete) return;
  const bool wasCurrent = bitmap->ChangeStamp == generationBefore;
  if (visible)
    bitmap->ShowRecord(recordID);
  else
    bitmap->HideRecord(recordID);
  if (wasCurrent && !cursor->IsDistinctApplied() && bitmap->Complete) bitmap->ChangeStamp = GetGeneration();
}

// ---------------------------------------------------------------------------
// Index positions
// ---------------------------------------------------------------------------

TNVLIndex* TNVLTableData::IndexOrRaise(int32_t indexID, int32_t code) {
  if (!IndexManager) throw ENVLException(code, "Pointer is nil");
  return IndexManager->OpenIndex(indexID);
}

int64_t TNVLTableData::GetBitmapRecNoByIndexPosition(int32_t indexID, const TNVLKeyPath* position) {
  return IndexManager->OpenIndex(indexID)->GetBitmapRecNoByIndexPosition(position);
}

void TNVLTableData::GetIndexPositionByBitmapRecNo(int32_t indexID, int64_t bitmapRecNo, TNVLKeyPath* position) {
  IndexManager->OpenIndex(indexID)->FillIndexPositionByBitmapRecNo(bitmapRecNo, position);
}

TNVLGetRecordResult TNVLTableData::ReadRecord(int32_t sessionID, TNVLPageItemID recordID, uint8_t* buffer) {
  TNVLNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = recordID;
  info.RecordBuffer = buffer;
  info.GetRecordResult = grrError;
  RecordManager->GetRecordBuffer(sessionID, info);
  return info.GetRecordResult;
}

void TNVLTableData::GetIndexPositionByRecordID(int32_t sessionID, int32_t indexID, TNVLPageItemID recordID,
                                               TNVLKeyPath* position) {
  TNVLScopedBuffer buffer(RecordManager->RecordBufferSize);
  if (ReadRecord(sessionID, recordID, buffer.Data) != grrOK) throw ENVLException(20252, "Record not found");
  if (!IndexManager->OpenIndex(indexID)->GetIndexPosition(sessionID, recordID, position, buffer.Data))
    throw ENVLException(20253, "Cannot retreive record for index");
}

void TNVLTableData::GetRecordIDByIndexPosition(int32_t sessionID, int32_t indexID, const TNVLKeyPath* position,
                                               TNVLPageItemID& recordID) {
  recordID = IndexManager->OpenIndex(indexID)->GetRecordIDByIndexPosition(sessionID, position);
}

// ---------------------------------------------------------------------------
// Visibility
// ---------------------------------------------------------------------------

bool TNVLTableData::IsRecordInRange(TNVLCursor* cursor) {
  if (!cursor->IsRangeApplied() || cursor->CurrentIndexID == -1) return true;
  TNVLIndex* index = IndexManager->OpenIndex(cursor->CurrentIndexID);
  if (cursor->RangeStart) {
    const int32_t c =
        index->CompareRecordBuffersByIndex(cursor->CurrentRecordBuffer, cursor->RangeStart, cursor->RangeStartFieldCount);
    if (cursor->RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor->RangeEnd) {
    const int32_t c =
        index->CompareRecordBuffersByIndex(cursor->CurrentRecordBuffer, cursor->RangeEnd, cursor->RangeEndFieldCount);
    if (cursor->RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TNVLTableData::IsRecordInDistinct(TNVLCursor* cursor) {
  if (!cursor->IsDistinctApplied() || !cursor->PriorRecordBuffer || cursor->CurrentIndexID == -1) return true;
  return IndexManager->OpenIndex(cursor->CurrentIndexID)
             ->CompareRecordBuffersByIndex(cursor->CurrentRecordBuffer, cursor->PriorRecordBuffer,
                                           cursor->DistinctFieldCount) != 0;
}

bool TNVLTableData::IsRecordVisible(TNVLCursor* cursor) {
  if (!IsRecordInRange(cursor)) return false;
  if (cursor->FilterExpression) {
    cursor->FilterExpression->AssignCursorBuffer(cursor->CurrentRecordBuffer, false);
    if (!cursor->FilterExpression->GetResult()) return false;
  }
  if (cursor->SQLFilter) {
    cursor->SQLFilter->AssignCursorBuffer(cursor->CurrentRecordBuffer, false);
    if (!cursor->SQLFilter->GetResult()) return false;
  }
  if (cursor->FilterRecordCallback)
    return cursor->FilterRecordCallback(cursor->CurrentRecordBuffer, cursor->FilterRecordData);
  return true;
}

}  // namespace nvl
