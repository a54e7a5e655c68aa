// Unit NVLMemEngine: the MEMORY database. Its tables keep their records in a
// growable array of fixed-size slots with one deleted mark per slot, their BLOB
// values in memory blocks referenced from the record, and their indexes in an
// in-memory page store. Nothing is written to a file.
//
// A stored BLOB value is one MemoryManager block:
//   offset 0   int32  block count of the compressed value
//   offset 4   int64  uncompressed size
//   offset 12  ...    the host bytes of the compressed BLOB stream
// and the record holds a 32-bit handle to it in the first 4 bytes of the
// field's reference area (the other bytes are zero). Values are shared between
// the stored record and every record buffer read from it; who frees a value is
// kept by TNVLMemoryBlobRegistry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLTypes.h"

namespace vcl {
class TStream;
}

namespace nvl {

// ---------------------------------------------------------------------------
// TNVLMemoryPageManager: a page store that keeps every page in a memory block
// of its own. Pages carry no header (page size 4096, header size 0). Page
// numbers are reused lowest first. A page number's buffer is allocated when the
// number is first handed out and stays allocated for reuse until the manager
// goes.
//
// Stream form (little-endian): int32 capacity C, int32 highest page number,
// int32 growth step, uint16 page size P, uint16 header size, int32 page count,
// the used-page marks in the bit array's stream form, then C x P bytes of page
// buffers in page-number order.
// ---------------------------------------------------------------------------
class TNVLMemoryPageManager : public TNVLPageManager {
 public:
  TNVLMemoryPageManager();
  ~TNVLMemoryPageManager() override;

  void LoadFromStream(vcl::TStream* Stream) override;
  void SaveToStream(vcl::TStream* Stream) override;
  void InternalAddPage(TNVLPage* Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TNVLPage* Page) override;
  void InternalWritePage(TNVLPage* Page) override;

  int32_t GetCapacity() const { return FCapacity; }
  int32_t GetHighestPageNo() const { return FHighestPageNo; }
  int32_t GetBufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  bool IsPageUsed(int32_t PageNo) const;
  // The store's own buffer of a page number. REQUIRES: below GetBufferCount().
  uint8_t* StoredBuffer(int32_t PageNo) const { return FBuffers[static_cast<size_t>(PageNo)]; }

 private:
  void FreeBuffers();

  TNVLBitsArray FUsed;
  int32_t FCapacity = 0;
  int32_t FGrowthStep = 50;
  int32_t FHighestPageNo = 0;
  // Every page number below it is in use.
  int32_t FFreeFrom = 0;
  std::vector<uint8_t*> FBuffers;  // MemoryManager blocks of page-size bytes
};

// ---------------------------------------------------------------------------
// BLOB values of MEMORY tables, named in record buffers by a 32-bit handle
// (never 0). A value is either stored (owned by a stored record) or pending
// (written into a record buffer and not yet posted, owned by that buffer).
// Buffers read from the table share stored values without owning them, so a
// buffer that clears a field frees only a pending value; a stored value is
// freed only when its record is updated away, deleted or emptied.
// ---------------------------------------------------------------------------
class TNVLMemoryBlobRegistry {
 public:
  static TNVLMemoryBlobRegistry& Instance();

  // Registers a new pending value block (a MemoryManager block, now owned).
  uint32_t Add(uint8_t* block);
  // The block of a handle; null when the handle is unknown or freed.
  uint8_t* Block(uint32_t handle);
  bool IsStored(uint32_t handle);
  void MarkStored(uint32_t handle);
  // Frees the value; unknown handles are ignored, so freeing twice is harmless.
  void Free(uint32_t handle);
  int32_t Count();

 private:
  struct TEntry {
    uint8_t* Block;
    bool Stored;
  };
  std::mutex FLock;
  std::unordered_map<uint32_t, TEntry> FEntries;
  uint32_t FNextHandle = 1;
};

// ---------------------------------------------------------------------------
// TNVLMemoryRecordManager: fixed-size record slots. A record id carries the
// slot in its page number and 0 in its item number. New records take the slot
// after the last live one.
// ---------------------------------------------------------------------------
class TNVLMemoryRecordManager : public TNVLBaseRecordManager {
 public:
  // 10011 for a record size of 0 outside design mode.
  TNVLMemoryRecordManager(int32_t recordSize, int32_t growthStep);
  ~TNVLMemoryRecordManager() override;

  void Empty(int32_t SessionID) override;
  // The raising forms of the three changes (30601 to 30603 on refusal).
  void AddRecord(int32_t SessionID, const uint8_t* buffer, TNVLPageItemID& recordID) override;
  void UpdateRecord(int32_t SessionID, TNVLPageItemID recordID, const uint8_t* buffer) override;
  void DeleteRecord(int32_t SessionID, TNVLPageItemID recordID) override;
  void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info) override;
  int32_t CompareRecordID(TNVLPageItemID id1, TNVLPageItemID id2) override;
  int64_t GetApproximateRecNo(int32_t SessionID, TNVLPageItemID recordID) override;

  // False instead of an exception.
  bool TryAddRecord(const uint8_t* buffer, TNVLPageItemID& recordID);
  bool TryUpdateRecord(const uint8_t* buffer, TNVLPageItemID recordID);
  bool TryDeleteRecord(TNVLPageItemID recordID);

  // The slot of record number k + 1; -1 when there is none.
  int64_t FindRecord(int64_t k) const;
  // The 1-based record number of a slot; -1 outside the capacity.
  int64_t GetTablePositionByRecordID(int64_t slot) const;
  void SetRecordCount(int32_t count);

  bool IsDeleted(int32_t slot) const;
  // The stored bytes of a live slot; null otherwise.
  uint8_t* SlotData(int32_t slot) const;
  int32_t GetCapacity() const { return FCapacity; }
  int32_t GetFirstSlot() const { return FFirstSlot; }
  int32_t GetLastSlot() const { return FLastSlot; }
  bool GetNeverDeleted() const { return FNeverDeleted; }

 private:
  void Grow(int32_t capacity);
  bool InRange(int32_t slot) const { return RecordCount > 0 && slot >= FFirstSlot && slot <= FLastSlot; }
  void SetDeleted(int32_t slot, bool value);

  uint8_t* FRecords = nullptr;
  uint8_t* FDeleted = nullptr;
  int32_t FCapacity = 0;
  int32_t FGrowthStep;
  int32_t FFirstSlot = 0;
  int32_t FLastSlot = 0;
  uint8_t FLiveCount[256];
  bool FNeverDeleted = true;
};

// ---------------------------------------------------------------------------
// TNVLMemoryTableData: a MEMORY table with its own page store for its indexes.
// ---------------------------------------------------------------------------
class TNVLMemoryTableData : public TNVLTableData {
 public:
  TNVLMemoryTableData(TNVLDatabaseData* databaseData, int32_t recordGrowthStep);
  ~TNVLMemoryTableData() override;

  void CreateRecordManager() override;
  void CreateFieldManager(TNVLFieldDefs& fieldDefs) override;
  void CreateIndexManager(TNVLIndexDefs& indexDefs) override;
  void CreateConstraintManager(TNVLConstraintDefs& constraintDefs) override;
  void CreateTable(TNVLCursor* cursor, TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                   TNVLConstraintDefs& constraintDefs) override;
  void DeleteTable(TNVLCursor* cursor, bool force) override;
  void EmptyTable(TNVLCursor* cursor) override;
  void OpenTable(TNVLCursor* cursor) override;
  void CloseTable(TNVLCursor* cursor) override;
  void AddIndex(TNVLIndexDef& indexDef, TNVLCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TNVLCursor* cursor) override;
  int64_t GetBitmapRecordCount(int32_t SessionID) override;
  int64_t GetBitmapRecNoByRecordID(TNVLPageItemID recordID) override;
  void GetRecordIDByBitmapRecNo(int64_t bitmapRecNo, TNVLPageItemID& recordID) override;
  // Frees the values written into the buffer and not yet posted.
  void ClearBlobsCacheInRecordBuffer(uint8_t* buffer) override;
  void WriteBLOBFieldToRecordBuffer(TNVLCursor* cursor, int32_t fieldNo, vcl::TStream* blobStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* buffer, int32_t fieldNo) override;
  vcl::TStream* InternalCreateBlobStream(TNVLCursor* cursor, bool inserting, int32_t fieldNo,
                                         TNVLBLOBOpenMode openMode) override;
  bool InsertRecord(TNVLCursor*& cursor) override;
  bool DeleteRecord(TNVLCursor* cursor) override;
  bool UpdateRecord(TNVLCursor* cursor) override;
  void InternalSetRecNo(TNVLCursor* cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TNVLCursor* cursor) override;
  int64_t InternalGetRecordCount(TNVLCursor* cursor) override;
  int64_t LastAutoincValue(int32_t fieldNo, TNVLBaseSession* session) override;
  int32_t GetPageDataSize() override;

  // The table stream. Header, 43 bytes little-endian: "NVL1", float64 format
  // version (4.87), int64 record count, int64 size, int64 block count and int32
  // block size of the described compressed value, uint8 algorithm, uint8
  // level, uint8 name length n; then the n bytes of the table name and the
  // database's last object id as int64. The descriptor's start offset is the
  // position right after. Refused: another magic (10161), a version above 4.87
  // (10162) or below 0.99 (10443).
  void SaveTableHeader(vcl::TStream& stream, TNVLBLOBDescriptor& descriptor);
  void LoadTableHeader(vcl::TStream& stream, TNVLBLOBDescriptor& descriptor);
  // One record: the memory record buffer, in which each non-NULL BLOB field
  // holds the int64 stream offset of its entry, then per such field its entry
  // (int32 block count, int64 size, int64 stored byte count m, m bytes).
  // SaveRecordToStream writes the offsets into `buffer`: pass a copy.
  void SaveRecordToStream(uint8_t* buffer, vcl::TStream& stream);
  void LoadRecordFromStream(uint8_t* buffer, vcl::TStream& stream);

  // The handle in a BLOB field of a record buffer; 0 for a NULL field.
  uint32_t BlobHandle(const uint8_t* buffer, int32_t fieldNo) const;

  TNVLMemoryPageManager* MemoryPageManager() const { return FPageStore.get(); }
  TNVLMemoryRecordManager* MemoryRecordManager() const;

  int32_t RecordGrowthStep;
  int32_t LoadedRecordCount = 0;

 private:
  // Marks the buffer's BLOB values stored (after an insert or update).
  void StoreBlobValues(const uint8_t* buffer);
  // A stored value in `buffer` that `own` (the record being updated; null for
  // an insert) does not name belongs to another record: the buffer gets a
  // pending copy of it, so that no two records share one value.
  void UnshareBlobValues(uint8_t* buffer, const uint8_t* own);
  // Frees the stored values of `old` that `replacement` (null: none) no longer
  // names.
  void FreeReplacedBlobValues(const uint8_t* old, const uint8_t* replacement);
  void FreeAllStoredBlobValues();

  std::unique_ptr<TNVLMemoryPageManager> FPageStore;
};

// ---------------------------------------------------------------------------
// TNVLMemoryDatabaseData: the process's one "MEMORY" database.
// ---------------------------------------------------------------------------
class TNVLMemoryDatabaseData : public TNVLDatabaseData {
 public:
  TNVLMemoryDatabaseData();
  ~TNVLMemoryDatabaseData() override;

  TNVLTableData* CreateTableData(TNVLCursor* cursor) override;
  int32_t GetNewObjectId() override;
  // Applies the session's index pages of every table.
  void Commit(int32_t SessionID, bool flush) override;
  // Records change in place, so a rollback cannot undo them: the session's
  // index pages are applied (they match the records) and 30610 is raised.
  void Rollback(int32_t SessionID) override;

  int32_t LastObjectID = 0;
};

// Commit and rollback of a database whose tables keep their own page stores.
void CommitTablePageStores(TNVLDatabaseData& database, int32_t SessionID);
// 30610 "Cannot roll back changes in database '%s': changes are applied at once"
// after the session's pages were applied.
[[noreturn]] void RaiseRollbackNotPossible(TNVLDatabaseData& database, int32_t SessionID);

}  // namespace nvl
