// A test engine for the table layer: the abstract slots of the table object and
// the record store over plain vectors, indexes as B+-trees in the test page
// store, a cursor and a session with just what the table layer reads, and a
// small condition expression over int32 fields. Everything of the engine-neutral
// layer runs on it without a database.
//
// Records live in slots that are never reused: slot s has the record id
// (s / 8 + 1, s % 8), so physical order is insertion order and record ids span
// several page numbers. A deleted slot stays empty.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nivoladb/storage/NVLBTreeRecordIndex.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/classes/Lists.h"
#include "tests/nivoladb/storage/TestPageStore.h"

namespace nvltest {

// Runs inserts, updates, deletes, navigation and index conditions of the table layer against
// vectors of bytes in place of record pages. A cursor holds the record buffers and the current
// record id; the table data takes both from it, changes the record slots and index trees under the
// database lock, applies the page changes and then corrects the cursor's bitmap. Slot numbers tie
// the parts together, serving as record ids, physical order and bitmap positions alike. The table
// must be created before a cursor is opened on it and must outlive that cursor, whose destructor
// closes it.
inline nvl::TNVLPageItemID SlotID(int64_t slot) {
  nvl::TNVLPageItemID id;
  id.PageNo = static_cast<int32_t>(slot / 8 + 1);
  id.ItemNo = static_cast<uint16_t>(slot % 8);
  return id;
}
// Inverse of SlotID: page 3, item 1 gives 2 * 8 + 1 = 17. Page 0 with an item below 8 gives a
// negative slot, which Live and GetRecordBuffer reject.
inline int64_t SlotOf(nvl::TNVLPageItemID id) { return (static_cast<int64_t>(id.PageNo) - 1) * 8 + id.ItemNo; }

// Keeps RecordCount as the number of live records, while Slots.size() also counts the deleted
// ones. Each change to a record raises the change counter.
class TTestRecordManager : public nvl::TNVLBaseRecordManager {
 public:
  // Numbering starts again at slot 0, so a record id kept from before the call can later name a
  // different record.
  void Empty(int32_t) override {
    Slots.clear();
    RecordCount = 0;
    SetChangeCounter(0);
  }
  void AddRecord(int32_t, const uint8_t* buffer, nvl::TNVLPageItemID& recordID) override {
    // Copies RecordBufferSize bytes, so that size must be set before the first insert;
    // TTestTableData::CreateTable does it once the fields are known.
    Slots.emplace_back(std::vector<uint8_t>(buffer, buffer + RecordBufferSize));
    recordID = SlotID(static_cast<int64_t>(Slots.size()) - 1);
    ++RecordCount;
    IncChangeCounter();
  }
  void UpdateRecord(int32_t, nvl::TNVLPageItemID recordID, const uint8_t* buffer) override {
    // Live throws for a missing record before anything changes, so the change counter is raised
    // only for an update that took place.
    Live(recordID)->assign(buffer, buffer + RecordBufferSize);
    IncChangeCounter();
  }
  void DeleteRecord(int32_t, nvl::TNVLPageItemID recordID) override {
    // Called only for its check: a missing record throws here, before RecordCount is lowered.
    Live(recordID);
    Slots[static_cast<size_t>(SlotOf(recordID))].reset();
    --RecordCount;
    IncChangeCounter();
  }
  // Reads the record at RecordID, or the nearest live one after or before it. On success it fills
  // the buffer and sets RecordID; on failure both stay as they were and only the result and, at an
  // end, the Bof and Eof flags change.
  void GetRecordBuffer(int32_t, nvl::TNVLNavigationInfo& info) override {
    ++Reads;
    const int64_t n = static_cast<int64_t>(Slots.size());
    int64_t slot;
    if (info.GetRecordMode == nvl::grmCurrent) {
      slot = SlotOf(info.RecordID);
      if (slot < 0 || slot >= n || !Slots[static_cast<size_t>(slot)]) {
        info.GetRecordResult = nvl::grrError;
        return;
      }
    } else {
      // A mode other than grmCurrent and grmNext steps backwards.
      const bool next = info.GetRecordMode == nvl::grmNext;
      // Bof and Eof override RecordID and start from the first or last slot. Otherwise the step
      // starts beside RecordID, whose own record may be deleted: from slot 4 with slot 5 empty,
      // next tries 5 and the loop below moves on to 6.
      slot = next ? (info.Bof ? 0 : SlotOf(info.RecordID) + 1) : (info.Eof ? n - 1 : SlotOf(info.RecordID) - 1);
      while (slot >= 0 && slot < n && !Slots[static_cast<size_t>(slot)]) slot += next ? 1 : -1;
      // An empty table also ends here: next starts at 0, which is not below n, and prior starts at
      // -1. Setting the flag for the end that was reached lets a following call in the other
      // direction start from that end.
      if (slot < 0 || slot >= n) {
        info.GetRecordResult = next ? nvl::grrEOF : nvl::grrBOF;
        info.Eof = next;
        info.Bof = !next;
        return;
      }
    }
    std::memcpy(info.RecordBuffer, Slots[static_cast<size_t>(slot)]->data(), static_cast<size_t>(RecordBufferSize));
    info.RecordID = SlotID(slot);
    info.Bof = info.Eof = false;
    info.GetRecordResult = nvl::grrOK;
  }
  // Compares slot numbers, so the order of two ids is the order in which their records were
  // inserted.
  int32_t CompareRecordID(nvl::TNVLPageItemID a, nvl::TNVLPageItemID b) override {
    const int64_t x = SlotOf(a), y = SlotOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // The slot number, bounded by the record count: an estimate that ignores
  // deleted slots, in constant time.
  int64_t GetApproximateRecNo(int32_t, nvl::TNVLPageItemID recordID) override {
    // With ten slots of which six are deleted, slot 9 is reported as 4.
    return std::clamp<int64_t>(SlotOf(recordID), 0, RecordCount);
  }
  // Counts the live records before the given one, so the first record gives 0. With slots 0 and 2
  // live and 1 deleted, slot 2 gives 1. The walk takes time proportional to the slot number.
  int64_t ExactRecNo(nvl::TNVLPageItemID recordID) const {
    int64_t before = 0;
    for (int64_t s = 0; s < SlotOf(recordID) && s < static_cast<int64_t>(Slots.size()); ++s)
      if (Slots[static_cast<size_t>(s)]) ++before;
    return before;
  }

  // Returns the stored bytes of a live record or throws. The pointer holds only until the slot is
  // reset or the vector grows, so use it at once.
  std::vector<uint8_t>* Live(nvl::TNVLPageItemID id) {
    const int64_t s = SlotOf(id);
    if (s < 0 || s >= static_cast<int64_t>(Slots.size()) || !Slots[static_cast<size_t>(s)])
      throw nvl::ENVLException(kInjectedFaultCode, "No such record");
    return &*Slots[static_cast<size_t>(s)];
  }

  // An empty optional marks a deleted record. Erasing the element instead would shift the later
  // slots and change the ids that indexes and cursors hold.
  std::vector<std::optional<std::vector<uint8_t>>> Slots;
  // Counts calls of GetRecordBuffer, including those that find no record, so a test can compare
  // the reads of two access paths.
  int64_t Reads = 0;
};

class TTestDatabaseData;

// Each change made through this class follows one pattern: lock the database, note the generation,
// change records and indexes, commit, then update the cursor's bitmap.
class TTestTableData : public nvl::TNVLTableData {
 public:
  TTestTableData(nvl::TNVLDatabaseData* db, const std::string& name, nvl::TNVLPageManager* store,
                 nvl::TNVLPageManager* temporaryStore)
      : nvl::TNVLTableData(db), TemporaryStore(temporaryStore) {
    TableName = name;
    PageManager = store;
    // A virtual call in a constructor runs this class's version, so the record manager exists
    // before CreateTable sets its buffer size.
    CreateRecordManager();
  }

  void CreateRecordManager() override { RecordManager = std::make_unique<TTestRecordManager>(); }
  // The cast holds because CreateRecordManager makes a TTestRecordManager.
  TTestRecordManager& Records() { return static_cast<TTestRecordManager&>(*RecordManager); }

  // The steps build on each other: the record size comes from the field definitions, and the
  // indexes are created from definitions that CreateIndexManager has taken in. The cursor may be
  // null, as it is when TTestEngine calls this, so the session id is taken through
  // CursorSessionID.
  void CreateTable(nvl::TNVLCursor* cursor, nvl::TNVLFieldDefs& fieldDefs, nvl::TNVLIndexDefs& indexDefs,
                   nvl::TNVLConstraintDefs& constraintDefs) override {
    FieldManager = std::make_unique<nvl::TNVLBaseFieldManager>(this);
    CreateFieldManager(fieldDefs);
    RecordManager->RecordBufferSize = GetRecordBufferSize();
    IndexManager = std::make_unique<nvl::TNVLBaseIndexManager>(this, TemporaryStore);
    CreateIndexManager(indexDefs);
    IndexManager->CreateIndexesByIndexDefs(nullptr);
    ConstraintManager = std::make_unique<nvl::TNVLBaseConstraintManager>(this);
    CreateConstraintManager(constraintDefs);
    Commit(nvl::CursorSessionID(cursor));
  }

  // Both stores keep each change at once, as outside a transaction (unless a
  // bulk load turns AutoCommit off and commits itself).
  void Commit(int32_t sessionID) {
    if (!AutoCommit) return;
    CommitNow(sessionID);
  }
  // Applies the pending changes of both page stores whatever AutoCommit says.
  void CommitNow(int32_t sessionID) {
    PageManager->ApplyChanges(sessionID);
    // The temporary store may be absent or be the main store itself; in the second case its
    // changes have just been applied.
    if (TemporaryStore && TemporaryStore != PageManager) TemporaryStore->ApplyChanges(sessionID);
    // Changes held under session -2 are applied as well, but not twice when that is the session
    // passed in.
    if (sessionID != -2) {
      PageManager->ApplyChanges(-2);
      if (TemporaryStore && TemporaryStore != PageManager) TemporaryStore->ApplyChanges(-2);
    }
  }

  // Counts deleted slots too, because a bitmap position is a slot number. This method and the two
  // conversions below must keep the same numbering: position 9 is page 2, item 1, and converts
  // back to 9.
  int64_t GetBitmapRecordCount(int32_t) override { return static_cast<int64_t>(Records().Slots.size()); }
  int64_t GetBitmapRecNoByRecordID(nvl::TNVLPageItemID recordID) override { return SlotOf(recordID); }
  void GetRecordIDByBitmapRecNo(int64_t bitmapRecNo, nvl::TNVLPageItemID& recordID) override {
    recordID = SlotID(bitmapRecNo);
  }
  void WriteBLOBFieldToRecordBuffer(nvl::TNVLCursor*, int32_t, vcl::TStream*) override {}
  vcl::TStream* InternalCreateBlobStream(nvl::TNVLCursor*, bool, int32_t, nvl::TNVLBLOBOpenMode) override {
    return nullptr;
  }
  // False: the table answers like a MEMORY table (no record pages to read).
  bool IsDiskTableData() const override { return DiskLike; }
  bool DiskLike = true;

  // Stores the record first, because the index entries need its id, and updates the bitmap last,
  // when records and indexes agree again.
  bool InsertRecord(nvl::TNVLCursor*& cursor) override {
    std::lock_guard<nvl::TNVLDatabaseData> guard(*DatabaseData);
    // Taken under the lock and before the first change, since UpdateCursorBitmapAfterChange is to
    // be given the generation this insert started from.
    const int64_t before = GetGeneration();
    // Must come before AddRecord, which copies the buffer: a value filled in later would be
    // missing from the stored record.
    FieldManager->ApplyAutoincsToRecordBuffer(cursor->Session, cursor->CurrentRecordBuffer);
    nvl::TNVLPageItemID id;
    RecordManager->AddRecord(nvl::CursorSessionID(cursor), cursor->CurrentRecordBuffer, id);
    // IndexManager->InsertRecord is given only the cursor, so the new id has to be in it by then.
    cursor->CurrentRecordID = id;
    IndexManager->InsertRecord(cursor);
    Commit(nvl::CursorSessionID(cursor));
    // IsRecordVisible is asked only when the view is restricted; in an unrestricted view the new
    // record counts as visible.
    UpdateCursorBitmapAfterChange(cursor, id, !cursor->IsViewRestricted() || IsRecordVisible(cursor), before);
    return true;
  }
  bool DeleteRecord(nvl::TNVLCursor* cursor) override {
    std::lock_guard<nvl::TNVLDatabaseData> guard(*DatabaseData);
    const int64_t before = GetGeneration();
    // Index entries go before the record, the reverse of an insert, so no entry points at an
    // emptied slot in between.
    IndexManager->DeleteRecord(cursor);
    RecordManager->DeleteRecord(nvl::CursorSessionID(cursor), cursor->CurrentRecordID);
    Commit(nvl::CursorSessionID(cursor));
    // A deleted record is passed as not visible, whatever the view is.
    UpdateCursorBitmapAfterChange(cursor, cursor->CurrentRecordID, false, before);
    return true;
  }
  // REQUIRES: the cursor's OldRecordBuffer holds the stored record.
  bool UpdateRecord(nvl::TNVLCursor* cursor) override {
    std::lock_guard<nvl::TNVLDatabaseData> guard(*DatabaseData);
    const int64_t before = GetGeneration();
    // The record keeps its id, so only index keys can move. The index manager gets both versions
    // through the cursor, the old one in OldRecordBuffer and the new one in CurrentRecordBuffer.
    IndexManager->UpdateRecord(cursor);
    RecordManager->UpdateRecord(nvl::CursorSessionID(cursor), cursor->CurrentRecordID, cursor->CurrentRecordBuffer);
    Commit(nvl::CursorSessionID(cursor));
    UpdateCursorBitmapAfterChange(cursor, cursor->CurrentRecordID,
                                  !cursor->IsViewRestricted() || IsRecordVisible(cursor), before);
    return true;
  }
  void EmptyTable(nvl::TNVLCursor* cursor) override {
    nvl::TNVLTableData::EmptyTable(cursor);
    // Record ids start again from slot 0 after this, so the indexes emptied by the base class must
    // not keep any of the old ones.
    RecordManager->Empty(nvl::CursorSessionID(cursor));
    Commit(nvl::CursorSessionID(cursor));
  }

  // Record numbers start at 1 and skip deleted slots: with slots 0 and 2 live, number 2 is slot 2.
  // A number outside the range leaves the current record id as it was.
  void InternalSetRecNo(nvl::TNVLCursor* cursor, int64_t recNo) override {
    int64_t seen = 0;
    for (size_t s = 0; s < Records().Slots.size(); ++s)
      if (Records().Slots[s] && ++seen == recNo) {
        cursor->CurrentRecordID = SlotID(static_cast<int64_t>(s));
        return;
      }
  }
  int64_t InternalGetRecNo(nvl::TNVLCursor* cursor) override {
    // ExactRecNo counts from 0, and the added 1 makes this the inverse of InternalSetRecNo.
    return Records().ExactRecNo(cursor->CurrentRecordID) + 1;
  }
  int64_t InternalGetRecordCount(nvl::TNVLCursor*) override { return RecordManager->RecordCount; }

  // Not owned; it is handed to the index manager and must live as long as the table.
  nvl::TNVLPageManager* TemporaryStore;
  bool AutoCommit = true;
};

// Owns the two page stores that its tables point to, so it has to outlive those tables.
class TTestDatabaseData : public nvl::TNVLDatabaseData {
 public:
  explicit TTestDatabaseData(uint16_t pageSize = 256) : Store(pageSize, 0), TemporaryStore(pageSize, 0) {}
  nvl::TNVLTableData* CreateTableData(nvl::TNVLCursor* cursor) override {
    auto* t = new TTestTableData(this, cursor->TableName, &Store, &TemporaryStore);
    AddTableData(t);
    return t;
  }
  // The first id handed out is 101, as the counter is raised before it is returned.
  int32_t GetNewObjectId() override { return ++LastObjectID; }

  TTestPageStore Store;
  TTestPageStore TemporaryStore;
  int32_t LastObjectID = 100;
};

// Gives cursors a session id and reports itself as connected. The transaction calls do nothing,
// because the table data applies its own changes.
class TTestSession : public nvl::TNVLBaseSession {
 public:
  explicit TTestSession(int32_t id) { SessionID = id; }
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(vcl::TStringList&) override {}
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void FlushBuffers() override {}
};

// A cursor with the table layer's view of a data set: one record buffer, the
// key buffers of ranges and key searches, an index by name.
class TTestCursor : public nvl::TNVLCursor {
 public:
  // The order matters: the record sizes follow from the field definitions, and the buffers are
  // allocated from those sizes. The table must already have its FieldManager, so CreateTable comes
  // first.
  TTestCursor(TTestTableData& table, nvl::TNVLBaseSession& session) : Table(table) {
    Session = &session;
    TableName = table.TableName;
    TableFieldDefs = std::make_unique<nvl::TNVLFieldDefs>();
    TableFieldDefs->Assign(*table.FieldManager->FieldDefs);
    InitRecordSizes();
    IndexDefs = std::make_unique<nvl::TNVLIndexDefs>();
    CurrentRecordBuffer = AllocateRecordBuffer();
    OldRecordBuffer = AllocateRecordBuffer();
    StartKey = AllocateRecordBuffer();
    EndKey = AllocateRecordBuffer();
    KeySearchBuffer = AllocateRecordBuffer();
    // The cursor starts before the first record, not on it; a test has to read forward to get one.
    AtBOF = true;
    table.OpenTable(this);
  }
  // Closes the table while the buffers still exist and frees them afterwards.
  ~TTestCursor() override {
    Table.CloseTable(this);
    for (uint8_t** b : {&CurrentRecordBuffer, &OldRecordBuffer, &StartKey, &EndKey, &KeySearchBuffer})
      FreeRecordBuffer(*b);
  }

  // Returns -1 for an unknown name, the same value UseIndex sets for an empty one, so an unknown
  // name also leaves no index selected.
  int32_t IndexID(const std::string& name) const {
    const auto* def = Table.IndexManager->IndexDefs->GetIndexDefByName(name);
    return def ? def->ObjectID : -1;
  }
  void UseIndex(const std::string& name) {
    CurrentIndexID = name.empty() ? -1 : IndexID(name);
    // The bitmap and the cached positions belong to the previous order, so both are dropped
    // whenever the index changes. CurrentRecordID is kept.
    DisableRecordBitmap();
    PositionCache = std::make_unique<nvl::TNVLIndexPositionCache>();
  }
  // Only sets the flags and reads nothing; CurrentRecordID and the buffers keep their old contents
  // until the next read.
  void First() {
    AtBOF = true;
    AtEOF = false;
  }
  void Last() {
    AtBOF = false;
    AtEOF = true;
  }

  // Field values of CurrentRecordBuffer (int32 fields; nullopt = NULL).
  std::optional<int32_t> Int(int32_t fieldNo, const uint8_t* buffer = nullptr) const {
    const uint8_t* b = buffer ? buffer : CurrentRecordBuffer;
    if (nvl::CheckNullFlag(fieldNo, b)) return std::nullopt;
    int32_t v;
    // Copied byte by byte because a field's offset in the buffer need not be aligned for an int32.
    std::memcpy(&v, b + TableFieldDefs->GetDef(fieldNo)->MemoryOffset, 4);
    return v;
  }
  // Static, so that TTestExpression can fill key buffers without having a cursor.
  static void SetInt(const nvl::TNVLFieldDefs& fields, uint8_t* buffer, int32_t fieldNo, std::optional<int32_t> v) {
    nvl::SetNullFlag(!v, fieldNo, buffer);
    // NULL is stored as zero bytes under the null flag, so no old value stays behind in the
    // buffer.
    int32_t x = v.value_or(0);
    std::memcpy(buffer + fields.GetDef(fieldNo)->MemoryOffset, &x, 4);
  }
  void SetInt(uint8_t* buffer, int32_t fieldNo, std::optional<int32_t> v) const {
    SetInt(*TableFieldDefs, buffer, fieldNo, v);
  }
  void SetText(uint8_t* buffer, int32_t fieldNo, const std::optional<std::string>& v) const {
    const nvl::TNVLFieldDef* f = TableFieldDefs->GetDef(fieldNo);
    nvl::SetNullFlag(!v, fieldNo, buffer);
    std::memset(buffer + f->MemoryOffset, 0, static_cast<size_t>(f->MemoryDataSize));
    // Copies at most MemoryDataSize - 1 bytes, so the last byte keeps the zero from the memset.
    // With a size of 11, a text of 15 bytes keeps its first 10.
    if (v) std::memcpy(buffer + f->MemoryOffset, v->data(), std::min<size_t>(v->size(), f->MemoryDataSize - 1));
  }
  // Every field NULL.
  void ClearRecord(uint8_t* buffer) const {
    // Has to run before the loop, as clearing the whole buffer would wipe the null flags too.
    std::memset(buffer, 0, static_cast<size_t>(RecordBufferSize));
    for (int32_t i = 0; i < TableFieldDefs->GetCount(); ++i) nvl::SetNullFlag(true, i, buffer);
  }
  // Stores CurrentRecordBuffer as a new record after the constraint check.
  void Insert() {
    // The result is discarded, so only an exception from the check keeps the record from being
    // stored.
    if (Table.ConstraintManager)
      Table.ConstraintManager->CheckConstraints(Session->SessionID, CurrentRecordBuffer, nullptr, true, {}, true);
    // InsertRecord takes a reference to a cursor pointer, and "this" can't be bound to one, so a
    // named pointer is needed.
    nvl::TNVLCursor* self = this;
    Table.InsertRecord(self);
  }
  void Delete() { Table.DeleteRecord(this); }
  // Replaces the current record by CurrentRecordBuffer.
  void Update(const std::function<void(uint8_t*)>& change) {
    // Meets the requirement of TTestTableData::UpdateRecord that OldRecordBuffer holds the stored
    // record.
    ReadCurrent(OldRecordBuffer);
    // Starts from the stored values, so change needs to set only the fields that differ; whatever
    // CurrentRecordBuffer held before is overwritten.
    std::memcpy(CurrentRecordBuffer, OldRecordBuffer, static_cast<size_t>(RecordBufferSize));
    change(CurrentRecordBuffer);
    if (Table.ConstraintManager)
      Table.ConstraintManager->CheckConstraints(Session->SessionID, CurrentRecordBuffer, OldRecordBuffer, false,
                                                CurrentRecordID, true);
    Table.UpdateRecord(this);
  }
  void ReadCurrent(uint8_t* buffer) {
    // No mode is set here, so the method depends on TNVLNavigationInfo starting out with
    // grmCurrent. It goes straight to the record manager and leaves the cursor's position alone.
    nvl::TNVLNavigationInfo info;
    info.RecordID = CurrentRecordID;
    info.RecordBuffer = buffer;
    Table.RecordManager->GetRecordBuffer(Session->SessionID, info);
    if (info.GetRecordResult != nvl::grrOK) throw nvl::ENVLException(kInjectedFaultCode, "No current record");
  }

  // --- The abstract cursor: what the table layer tests call, the rest refused ---
  void CreateTable(nvl::TNVLFieldDefs&, nvl::TNVLIndexDefs&, nvl::TNVLConstraintDefs&) override { Refuse(); }
  void DeleteTable() override { Refuse(); }
  void EmptyTable() override { Table.EmptyTable(this); }
  void RenameTable(const std::string&) override { Refuse(); }
  void InternalInitFieldDefs() override {}
  void OpenTableByFieldDefs(nvl::TNVLFieldDefs&, nvl::TNVLIndexDefs&, nvl::TNVLConstraintDefs&) override {}
  void CloseTable() override {}
  void LockTableData() override { Table.Lock(); }
  void UnlockTableData() override { Table.Unlock(); }
  bool LockTable(nvl::TNVLLockType, int32_t, int32_t) override { return true; }
  bool UnlockTable(nvl::TNVLLockType, bool) override { return true; }
  void AddIndex(nvl::TNVLIndexDef& indexDef) override {
    Table.AddIndex(indexDef, this);
    // Table.AddIndex doesn't pass through the insert, update or delete methods that commit, so its
    // page changes are applied here.
    Table.Commit(Session->SessionID);
  }
  void DeleteIndex(const std::string& indexName) override {
    Table.DeleteIndex(IndexID(indexName), this);
    Table.Commit(Session->SessionID);
  }
  void DeleteAllIndexes() override { Table.DeleteAllIndexes(this); }
  std::string FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                const vcl::TStringList& caseFlags, bool& created) override {
    std::string name = Table.FindOrCreateIndex(this, fieldNames, ascDesc, caseFlags, created);
    // Runs whether or not a new index was made.
    Table.Commit(Session->SessionID);
    return name;
  }
  void InternalInitRecord(uint8_t* buffer, bool) override { ClearRecord(buffer); }
  int64_t GetRecordCount() override { return Table.GetRecordCount(this); }
  nvl::TNVLGetRecordResult GetRecordBuffer(nvl::TNVLGetRecordMode mode) override {
    return Table.GetRecordBuffer(this, mode);
  }
  void SetRecNo(int64_t recNo) override { Table.SetRecNo(this, static_cast<uint64_t>(recNo)); }
  int64_t GetRecNo() override { return Table.GetRecNo(this); }
  void InternalFirst() override { First(); }
  void InternalLast() override { Last(); }
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  void ApplyDistinct(vcl::TStringList&, const vcl::TStringList&, const vcl::TStringList&) override { Refuse(); }
  void ActivateFilters(const std::string&, bool, bool) override { Refuse(); }
  // ActivateFilters is refused, so a filter is set by assigning FilterExpression directly and is
  // dropped here.
  void DeactivateFilters() override { FilterExpression.reset(); }
  bool Locate(const std::string&, const vcl::Variant&, bool, bool) override {
    Refuse();
    return false;
  }
  bool FindKey(nvl::TNVLSearchCondition condition) override { return Table.FindKey(this, condition); }
  bool IsAnyRecordMatchCondition(const std::string&, nvl::TNVLDataOperator, const nvl::TNVLVariant&) override {
    Refuse();
    return false;
  }
  vcl::TStream* InternalCreateBlobStream(bool, bool, int32_t, nvl::TNVLBLOBOpenMode, bool) override {
    return nullptr;
  }
  void InternalCloseBLOB(int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  int64_t LastAutoincValue(int32_t fieldNo) override {
    return Table.FieldManager->GetLastAutoinc(Session, fieldNo);
  }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool isInsert) override {
    return Table.ConstraintManager->CheckConstraints(Session->SessionID, CurrentRecordBuffer, OldRecordBuffer,
                                                     isInsert, CurrentRecordID, false);
  }

  // Held by reference and used again in the destructor, so the table must still exist when the
  // cursor goes.
  TTestTableData& Table;
  uint8_t* StartKey = nullptr;
  uint8_t* EndKey = nullptr;

 private:
  // Throws, so a test that strays into an unsupported call stops there instead of going on with a
  // default answer.
  [[noreturn]] static void Refuse() { throw nvl::ENVLException(kInjectedFaultCode, "Not part of the test cursor"); }
};

// A conjunction of comparisons "int32 field op constant" (and IS NULL), with a
// free-form predicate for anything else. Comparisons on the first column of an
// index become index conditions the planner may take out and give back.
class TTestExpression : public nvl::TNVLExpression {
 public:
  enum TOp { opEQ, opLT, opGT, opLE, opGE, opIsNull };
  // Removed is true while a chosen index condition stands in for the term; GetResult then skips
  // it, but Matches still checks it.
  struct TTerm {
    int32_t FieldNo;
    TOp Op;
    int32_t Value;
    bool Removed = false;
  };

  explicit TTestExpression(const nvl::TNVLFieldDefs& fields) : Fields(fields) {}

  TTestExpression& Where(int32_t fieldNo, TOp op, int32_t value = 0) {
    // Each term is allocated on its own so that its address stays the same as the vector grows;
    // index conditions keep these addresses as nodes.
    Terms.push_back(std::make_unique<TTerm>(TTerm{fieldNo, op, value}));
    return *this;
  }

  // A NULL value satisfies only opIsNull: with v NULL and k 5, both opLT and opGE give false.
  static bool Holds(TOp op, std::optional<int32_t> v, int32_t k) {
    if (op == opIsNull) return !v;
    if (!v) return false;
    switch (op) {
      case opEQ: return *v == k;
      case opLT: return *v < k;
      case opGT: return *v > k;
      case opLE: return *v <= k;
      case opGE: return *v >= k;
      default: return false;
    }
  }
  std::optional<int32_t> Value(int32_t fieldNo, const uint8_t* buffer) const {
    if (nvl::CheckNullFlag(fieldNo, buffer)) return std::nullopt;
    int32_t v;
    std::memcpy(&v, buffer + Fields.GetDef(fieldNo)->MemoryOffset, 4);
    return v;
  }
  // The whole condition, removed terms included: what a brute-force filter checks.
  bool Matches(const uint8_t* buffer) const {
    for (const auto& t : Terms)
      if (!Holds(t->Op, Value(t->FieldNo, buffer), t->Value)) return false;
    return !Predicate || Predicate(buffer);
  }

  void ParseForFilter(nvl::TNVLCursor*, const std::string&, bool, bool) override {}
  void ParseForLocate(nvl::TNVLCursor*, const std::string&, const vcl::Variant&, bool, bool) override {}
  void ParseForIsAnyRecordMatchCondition(nvl::TNVLCursor*, const std::string&, nvl::TNVLDataOperator,
                                         const nvl::TNVLVariant&) override {}
  void AssignCursor(nvl::TNVLCursor*, nvl::TNVLAO*, nvl::TNVLCursor*) override {}
  // Keeps only the pointer, so the buffer must stay valid until GetResult has run. Bound starts as
  // null, so this call has to come first.
  void AssignCursorBuffer(uint8_t* buffer, bool) override { Bound = buffer; }
  bool GetResult() override {
    // Lets a test see how many records were left for the expression after an index had narrowed
    // them.
    ++Evaluations;
    for (const auto& t : Terms)
      if (!t->Removed && !Holds(t->Op, Value(t->FieldNo, Bound), t->Value)) return false;
    return !Predicate || Predicate(Bound);
  }
  // True when there is no predicate and the index conditions have taken over every term, or there
  // were none; nothing is then left to evaluate per record.
  bool IsEmpty() override {
    if (Predicate) return false;
    for (const auto& t : Terms)
      if (!t->Removed) return false;
    return true;
  }
  // Offers one condition for each pair of a term and an index that starts with the term's field. A
  // term on a field that leads two indexes gives two alternatives; one whose field leads no index
  // gives none and stays in the expression.
  void CreateIndexScanConditions(nvl::TNVLIndexDefs& indexDefs, nvl::TNVLScanSearchConditionArray& conditions,
                                 int32_t) override {
    if (!UseIndexes) return;
    for (const auto& t : Terms) {
      const std::string& field = Fields.GetDef(t->FieldNo)->Name();
      for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
        const nvl::TNVLIndexDef* def = indexDefs.GetDef(i);
        // Only the leading column will do, since an index is sorted by a later column just within
        // equal values of the earlier ones.
        if (def->GetColumnCount() == 0 || def->GetIndexColumn(0)->FieldName != field) continue;
        const bool desc = def->GetIndexColumn(0)->Descending;
        nvl::TNVLScanSearchCondition c(false);
        switch (t->Op) {
          case opEQ: c.SearchCondition = nvl::scEqual; break;
          // A descending column turns the direction round: in the order 9, 7, 5, 3 the values
          // below 7 come after the key 7, so opLT becomes scGreater.
          case opLT: c.SearchCondition = desc ? nvl::scGreater : nvl::scLower; break;
          case opGT: c.SearchCondition = desc ? nvl::scLower : nvl::scGreater; break;
          case opLE: c.SearchCondition = desc ? nvl::scGreaterEqual : nvl::scLowerEqual; break;
          case opGE: c.SearchCondition = desc ? nvl::scLowerEqual : nvl::scGreaterEqual; break;
          // IS NULL is a search for a key whose field is NULL, which is what the key buffer holds
          // when no value is put into it.
          case opIsNull: c.SearchCondition = nvl::scEqual; break;
        }
        c.KeyRecordBufferSize = Fields.GetMemoryRecordBufferSize();
        c.KeyRecordBuffer = static_cast<uint8_t*>(nvl::MemoryManager->AllocMem(c.KeyRecordBufferSize));
        // All fields start as NULL and only the searched one gets a value; KeyFieldCount of 1
        // limits the key to that field.
        for (int32_t f = 0; f < Fields.GetCount(); ++f) nvl::SetNullFlag(true, f, c.KeyRecordBuffer);
        if (t->Op != opIsNull) TTestCursor::SetInt(Fields, c.KeyRecordBuffer, t->FieldNo, t->Value);
        c.KeyFieldCount = 1;
        c.IndexID = def->ObjectID;
        c.CreatedFromExpression = true;
        // NULL sorts first (last on a descending column): a bound toward that end
        // admits NULLs that the comparison refuses, so the comparison stays in
        // the expression; every other condition says all that its term says.
        const bool towardNulls = desc ? (c.SearchCondition == nvl::scGreater || c.SearchCondition == nvl::scGreaterEqual)
                                      : (c.SearchCondition == nvl::scLower || c.SearchCondition == nvl::scLowerEqual);
        // On an ascending column "below 7" also reaches the NULLs at the start, so its term must
        // stay to refuse them. "Above 7" runs away from them and its term can be extracted.
        if (!towardNulls) {
          // The two vectors run in parallel: RemoveExtractedNodes expects entry i of one to belong
          // to entry i of the other.
          c.ExtractedFromExpressions.push_back(this);
          // A TTerm is not a TNVLExprNode; the pointer only carries its address and must be cast
          // back the same way before use.
          c.ExtractedNodes.push_back(static_cast<nvl::TNVLExprNode*>(static_cast<void*>(t.get())));
        }
        conditions.AddCondition(c);
      }
    }
  }
  bool ExtendMultiFieldIndexCondition(nvl::TNVLScanSearchCondition&, nvl::TNVLIndexDef&) override { return false; }
  void RemoveExtractedNodes(nvl::TNVLScanSearchConditionArray& conditions, int32_t chosenA, int32_t chosenB) override {
    for (int32_t k : {chosenA, chosenB}) {
      // An index outside the array, such as -1 or one above 255, stands for no chosen condition
      // and is skipped.
      if (k < 0 || k > 255 || k >= conditions.Count()) continue;
      const nvl::TNVLScanSearchCondition* c = conditions.Items(k);
      // A condition can carry nodes of several expressions, so only those that came from this one
      // are marked.
      for (size_t i = 0; i < c->ExtractedNodes.size(); ++i)
        if (c->ExtractedFromExpressions[i] == this) static_cast<TTerm*>(static_cast<void*>(c->ExtractedNodes[i]))->Removed = true;
    }
  }
  // Undoes RemoveExtractedNodes for one term; the node must be an address this class handed out.
  void AddNode(nvl::TNVLExprNode* node) override { static_cast<TTerm*>(static_cast<void*>(node))->Removed = false; }

  // A reference, so the field definitions must outlive the expression.
  const nvl::TNVLFieldDefs& Fields;
  std::vector<std::unique_ptr<TTerm>> Terms;
  std::function<bool(const uint8_t*)> Predicate;
  bool UseIndexes = true;
  uint8_t* Bound = nullptr;
  int64_t Evaluations = 0;
};

// Field definitions: int32 columns by name, a string column, an autoincrement.
inline nvl::TNVLFieldDef* AddIntField(nvl::TNVLFieldDefs& defs, const std::string& name) {
  nvl::TNVLFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(nvl::aftInteger, 0);
  // Has to follow the type, from which the sizes are worked out.
  f->RecalcInternalSizes();
  return f;
}
inline nvl::TNVLFieldDef* AddTextField(nvl::TNVLFieldDefs& defs, const std::string& name, int32_t size) {
  nvl::TNVLFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(nvl::aftString, size);
  f->RecalcInternalSizes();
  return f;
}
inline nvl::TNVLIndexDef* AddIndexDef(nvl::TNVLIndexDefs& defs, const std::string& name,
                                      const std::vector<std::string>& fields, const std::vector<bool>& descending = {},
                                      const std::vector<bool>& caseInsensitive = {}) {
  nvl::TNVLIndexDef* def = defs.AddCreated();
  def->SetName(name);
  // Must come before the loop, which writes to Columns[i] for each field.
  def->SetColumnCount(static_cast<int32_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    def->Columns[i]->FieldName = fields[i];
    // A flag list may be shorter than the field list; the remaining columns are ascending and,
    // likewise, case-sensitive. Fields A and B with {true} give A descending and B ascending.
    def->Columns[i]->Descending = i < descending.size() && descending[i];
    def->Columns[i]->CaseInsensitive = i < caseInsensitive.size() && caseInsensitive[i];
    def->Columns[i]->MaxIndexedSize = 100;
  }
  return def;
}

// One database with one table made from the given definitions.
struct TTestEngine {
  TTestEngine(nvl::TNVLFieldDefs& fields, nvl::TNVLIndexDefs& indexes, nvl::TNVLConstraintDefs& constraints,
              const std::string& name = "T", uint16_t pageSize = 256)
      : Db(pageSize) {
    Table = new TTestTableData(&Db, name, &Db.Store, &Db.TemporaryStore);
    Db.AddTableData(Table);
    Table->CreateTable(nullptr, fields, indexes, constraints);
  }
  // Runs before the members are destroyed, so the page stores in Db still exist while the table is
  // taken down.
  ~TTestEngine() { delete Table; }
  // A copy would delete the same table twice.
  TTestEngine(const TTestEngine&) = delete;
  TTestEngine& operator=(const TTestEngine&) = delete;
  std::unique_ptr<TTestCursor> Cursor(int32_t session = 0) {
    // The argument selects a session and isn't its id: Cursor(1) uses Session1, whose SessionID is
    // 3.
    return std::make_unique<TTestCursor>(*Table, session == 0 ? Session0 : Session1);
  }

  TTestDatabaseData Db;
  TTestSession Session0{0};
  TTestSession Session1{3};
  TTestTableData* Table;
};

// A test of one table made from the given definitions, without constraints,
// and a cursor of session 0 on it; the cursor is released before the engine.
class TEngineTest : public ::testing::Test {
 protected:
  void OpenEngine(nvl::TNVLFieldDefs& fields, nvl::TNVLIndexDefs& indexes) {
    // Left empty; CreateTable still makes a constraint manager, so the cursor's checks run with
    // nothing to enforce.
    nvl::TNVLConstraintDefs constraints;
    Engine = std::make_unique<TTestEngine>(fields, indexes, constraints);
    Cursor = Engine->Cursor();
  }
  void TearDown() override {
    Cursor.reset();
    Engine.reset();
  }

  // Declared before Cursor, so that destruction in reverse order also releases the cursor first.
  std::unique_ptr<TTestEngine> Engine;
  std::unique_ptr<TTestCursor> Cursor;
};

}  // namespace nvltest
