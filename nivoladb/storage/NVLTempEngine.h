// Unit NVLTempEngine: the TEMP database of query results and temporary tables.
// Its tables are append-only. Records and index pages stay in memory up to a
// share of the free memory and then go to temporary files opened
// delete-on-close; BLOB values are appended to one BLOB file per table.
//
// A record id carries the record's 0-based number in insertion order as a
// 48-bit number: bits 0-31 in the page number, bits 32-47 in the item number.
//
// BLOB file entry (little-endian), appended at the end of the file:
//   offset 0   int32  block count of the value
//   offset 4   int64  uncompressed size
//   offset 12  int64  stored size S
//   offset 20  S bytes, the host stream of the compressed BLOB stream
// and the BLOB field of the record holds the entry's position as int64.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLEnvironment.h"
#include "nivoladb/storage/NVLMemEngine.h"
#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/streams/NVLCompression.h"

namespace nvl {

// A TEMP store's memory share comes from the environment (NVLEnvironment.h).

int64_t TempRecordNumber(TNVLPageItemID id);
TNVLPageItemID TempRecordID(int64_t number);

// ---------------------------------------------------------------------------
// TNVLTemporaryRecordManager: records by number, the first L in memory, the
// rest in a temporary file at (n - L) x record size.
// ---------------------------------------------------------------------------
class TNVLTemporaryRecordManager : public TNVLBaseRecordManager {
 public:
  // 10124 for a record size of 0.
  TNVLTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords, int32_t growthStep,
                             bool keepInMemory);
  ~TNVLTemporaryRecordManager() override;

  void Empty(int32_t SessionID) override;
  // Raises 30604 when the record cannot be added.
  void AddRecord(int32_t SessionID, const uint8_t* buffer, TNVLPageItemID& recordID) override;
  // Records never change: 30605 / 30606.
  void UpdateRecord(int32_t SessionID, TNVLPageItemID recordID, const uint8_t* buffer) override;
  void DeleteRecord(int32_t SessionID, TNVLPageItemID recordID) override;
  void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info) override;
  int32_t CompareRecordID(TNVLPageItemID id1, TNVLPageItemID id2) override;
  int64_t GetApproximateRecNo(int32_t SessionID, TNVLPageItemID recordID) override;

  // False on any failure.
  bool TryAddRecord(const uint8_t* buffer, TNVLPageItemID& recordID);
  void SaveTempPage();
  bool ReadRecord(uint8_t* buffer, int64_t n);

  int32_t GetMemoryLimit() const { return FMemoryLimit; }
  int32_t GetCapacity() const { return FCapacity; }
  bool HasRecordFile() const { return FRecordFile != nullptr; }
  const std::string& RecordFileName() const;

 private:
  int32_t FWriteBufferRecords;
  int32_t FWriteBufferSize;
  int32_t FRecordsInMemory = 0;
  uint8_t* FRecords = nullptr;
  int32_t FCapacity = 0;
  uint8_t* FWriteBuffer = nullptr;
  int32_t FBuffered = 0;
  std::unique_ptr<TNVLFileStream> FRecordFile;
  std::string FRecordFileName;
  int32_t FMemoryLimit;
  int32_t FGrowthStep;
  bool FKeepInMemory;
};

// ---------------------------------------------------------------------------
// TNVLTemporaryPageManager: pages below M in a memory store, the others in a
// temporary file at page number x 4096. File page numbers only grow.
// ---------------------------------------------------------------------------
class TNVLTemporaryPageManager : public TNVLPageManager {
 public:
  explicit TNVLTemporaryPageManager(bool keepInMemory);
  ~TNVLTemporaryPageManager() override;

  void InternalAddPage(TNVLPage* Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TNVLPage* Page) override;
  void InternalWritePage(TNVLPage* Page) override;

  int32_t GetMemoryPageLimit() const { return FMemoryPageLimit; }
  int32_t GetNextPageNo() const { return FNextPageNo; }
  bool HasPageFile() const { return FPageFile != nullptr; }
  int64_t PageFileSize() const;
  const std::string& PageFileName() const { return FPageFileName; }

 private:
  bool InMemory(int32_t pageNo) const { return FKeepInMemory || pageNo < FMemoryPageLimit; }
  bool IsUsed(int32_t pageNo) const;
  void MarkUsed(int32_t pageNo);
  void CreatePageFile();

  TNVLBitsArray FUsed;
  int32_t FNextPageNo = 0;
  std::unique_ptr<TNVLFileStream> FPageFile;
  std::string FPageFileName;
  int32_t FMemoryPageLimit;
  std::unique_ptr<TNVLMemoryPageManager> FMemoryStore;
  bool FKeepInMemory;
};

// ---------------------------------------------------------------------------
// TNVLTemporaryTableData
// ---------------------------------------------------------------------------
class TNVLTemporaryTableData : public TNVLTableData {
 public:
  TNVLTemporaryTableData(TNVLDatabaseData* databaseData, int32_t writeBufferRecords, int32_t growthStep);
  ~TNVLTemporaryTableData() override;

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
  void WriteBLOBFieldToRecordBuffer(TNVLCursor* cursor, int32_t fieldNo, vcl::TStream* blobStream) override;
  vcl::TStream* InternalCreateBlobStream(TNVLCursor* cursor, bool inserting, int32_t fieldNo,
                                         TNVLBLOBOpenMode openMode) override;
  bool InsertRecord(TNVLCursor*& cursor) override;
  bool DeleteRecord(TNVLCursor* cursor) override;
  bool UpdateRecord(TNVLCursor* cursor) override;
  void InternalSetRecNo(TNVLCursor* cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TNVLCursor* cursor) override;
  int64_t InternalGetRecordCount(TNVLCursor* cursor) override;
  int32_t GetPageDataSize() override;

  void CreateBLOBFile();
  void DeleteBLOBFile() { FBlobFile.reset(); }

  TNVLTemporaryRecordManager* TempRecordManager() const;
  TNVLTemporaryPageManager* TempPageManager() const { return FPageStore.get(); }
  TNVLStream* BlobFile() const { return FBlobFile.get(); }

  int32_t WriteBufferRecords;
  int32_t GrowthStep;

 private:
  std::unique_ptr<TNVLStream> FBlobFile;
  std::unique_ptr<TNVLTemporaryPageManager> FPageStore;
};

// ---------------------------------------------------------------------------
// TNVLTemporaryDatabaseData: the process's one "TEMP" database.
// ---------------------------------------------------------------------------
class TNVLTemporaryDatabaseData : public TNVLDatabaseData {
 public:
  TNVLTemporaryDatabaseData();
  ~TNVLTemporaryDatabaseData() override;

  TNVLTableData* CreateTableData(TNVLCursor* cursor) override;
  int32_t GetNewObjectId() override;
  void Commit(int32_t SessionID, bool flush) override;
  // Records are appended at once: 30610 after the session's pages are applied.
  void Rollback(int32_t SessionID) override;

  int32_t ObjectIDCounter = 0;
};

}  // namespace nvl
