// Unit NVLBaseEngine: the engine-neutral database and table layer.
//
// The table object (TNVLTableData) owns four managers: fields, indexes,
// constraints and records. It decides which records a cursor sees and in which
// order: navigation, Locate, FindKey, record numbers and counts go through its
// search planner and scan executors (NVLBaseEngineSearch.cpp), which work on the
// abstract index (TNVLIndex) and the abstract record store
// (TNVLBaseRecordManager). The disk, MEMORY and TEMP engines fill the abstract
// slots.
//
// Locking: every operation of a table object, its managers and its indexes runs
// under the engine lock of its database object (TNVLDatabaseData::Lock), which is
// re-entrant. The table object's own critical section exists but is never
// entered. The lock order of the storage engine is written once, at the top of
// NVLPage.h; the record managers assert the engine lock (EngineLock below).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// GetFieldData / SetFieldData live beside the record layout in NVLBase.
#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLMainDefs.h"  // AddConstraintForIndex, shared with the components
#include "nivoladb/types/NVLTypes.h"
#include "platform/classes/SyncObjs.h"

namespace vcl {
class TStream;
class TStringList;
}  // namespace vcl

namespace nvl {

class TNVLPageManager;
class TNVLTableData;
class TNVLDatabaseData;
class TNVLBaseIndexManager;

// Set by a data-set component created by an owner in design state; the engine
// only reads it.
extern std::atomic<bool> IsDesignMode;

// ===========================================================================
// Bitmap numbers of index positions
// ===========================================================================

// The bitmap number of an index position given by the entry numbers of its
// levels, root first: the sum of (entry + 1) * B^k with B = maxEntriesPerPage + 1
// and k counted from the leaf (0) up. Exact 64-bit arithmetic: a number that
// does not fit raises the platform's integer-overflow error instead of wrapping.
int64_t BitmapRecNoFromEntryNumbers(const int32_t* entryNos, int32_t levelCount, int32_t maxEntriesPerPage);
// The inverse: the entry numbers of the levels, root first. 0 or a negative
// number, or a digit 0 (no entry), gives an empty list.
std::vector<int32_t> EntryNumbersFromBitmapRecNo(int64_t recNo, int32_t maxEntriesPerPage);

// Whether a comparison result c (record against key) satisfies a condition kind;
// scNone never does.
bool IsComparisonMatchCondition(TNVLSearchCondition kind, int32_t c);

// Which of two bounds on one index is the lower one: negative when `condition1`
// is, positive when `condition2` is, 0 when neither bounds the other. A
// scGreater / scGreaterEqual condition is a lower bound and scLower /
// scLowerEqual an upper one; an scEqual condition is the lower bound against an
// upper bound and the upper bound against a lower bound (the start of the keys
// it admits, or their end).
int32_t CompareScanConditionBounds(const TNVLScanSearchCondition& condition1,
                                   const TNVLScanSearchCondition& condition2);

// ===========================================================================
// Record visibility bitmap
// ===========================================================================

// Which records of its table a cursor sees under its filters, range and
// DISTINCT once a scan has decided it. Bit n stands for the record whose bitmap
// record number is n: a record id mapped by the table object, or an index
// position of the cursor's current index when IndexOrdered. While Complete,
// counts, record numbers and moves come from the bits alone.
class TNVLRecordBitmap {
 public:
  // 10425 "Nil pointer occured" without a table object.
  explicit TNVLRecordBitmap(TNVLTableData* tableData);
  TNVLRecordBitmap(const TNVLRecordBitmap&) = delete;
  TNVLRecordBitmap& operator=(const TNVLRecordBitmap&) = delete;

  // Clear and free routines for a cursor that holds a bitmap of this class.
  static const TNVLRecordBitmapRoutines* Routines();

  int64_t GetSize() const { return Bits.GetSize(); }
  void SetSize(int64_t size);
  int64_t GetRecordCount() const { return Bits.GetSetCount(); }
  void SetAllBits() { Bits.SetAllBits(); }
  // Incomplete and empty.
  void Clear();
  // The table changed since the bitmap was started.
  bool GetOutdated() const;

  // The 1 bits from bit 0 through the record's bit (its 1-based number among
  // the visible records when its own bit is set); -1 when the bit lies beyond
  // the size.
  int64_t GetRecNoByRecordID(TNVLPageItemID recordID) const;
  int64_t GetRecNoByIndexPos(int32_t indexID, const TNVLKeyPath* position) const;
  // The recNo-th visible record (1-based); 10428 when there is none.
  TNVLPageItemID GetRecordIDByRecNo(int64_t recNo) const;
  void GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TNVLKeyPath* position) const;

  bool IsRecordVisible(TNVLPageItemID recordID) const;
  bool IsRecordVisible(int32_t indexID, const TNVLKeyPath* position) const;
  // By record id an index-ordered bitmap cannot follow the change: it is cleared
  // instead. Otherwise the bits grow to hold the record's number (new bits 0).
  void ShowRecord(TNVLPageItemID recordID);
  void HideRecord(TNVLPageItemID recordID);
  void ShowRecord(int32_t indexID, const TNVLKeyPath* position);
  void HideRecord(int32_t indexID, const TNVLKeyPath* position);

  // The next visible record in the direction from the start record (with
  // `first` from the first or last bit).
  bool FindRecord(bool first, bool forward, TNVLPageItemID startRecordID, TNVLPageItemID& recordID) const;
  bool FindRecord(bool first, bool forward, const TNVLKeyPath* startPosition, TNVLKeyPath* resultPosition,
                  int32_t indexID) const;

  TNVLBitsArray Bits;
  TNVLTableData* TableData;
  bool Complete = false;
  bool IndexOrdered = false;
  // The table's change generation when the bitmap was started; -1 = never.
  int64_t ChangeStamp = -1;

 private:
  int32_t BitOf(int64_t bitmapRecNo) const;
  void SetBitGrowing(int64_t bitmapRecNo, bool value);
};

// ===========================================================================
// Record store
// ===========================================================================

// The record store of a table, filled by each engine. The change counter is the
// stored validity counter of the engine (it may be reloaded after a rollback or
// reset when the table is emptied, so it can repeat a value); the generation is
// held in memory only and grows with every change of the counter, so bitmaps,
// position caches and temporary indexes compare with it.
class TNVLBaseRecordManager {
 public:
  TNVLBaseRecordManager() = default;
  virtual ~TNVLBaseRecordManager() = default;
  TNVLBaseRecordManager(const TNVLBaseRecordManager&) = delete;
  TNVLBaseRecordManager& operator=(const TNVLBaseRecordManager&) = delete;

  virtual void Empty(int32_t SessionID) = 0;
  // Stores the memory record `buffer` and returns its new record id.
  virtual void AddRecord(int32_t SessionID, const uint8_t* buffer, TNVLPageItemID& recordID) = 0;
  virtual void UpdateRecord(int32_t SessionID, TNVLPageItemID recordID, const uint8_t* buffer) = 0;
  virtual void DeleteRecord(int32_t SessionID, TNVLPageItemID recordID) = 0;
  // grmCurrent reads the record named by the info; grmNext / grmPrior the next
  // or prior one in record-id order (from the first or last record when the
  // info's BOF / EOF flag says so). Fills result, record id and the flags.
  virtual void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info) = 0;
  // Negative, 0 or positive in physical order.
  virtual int32_t CompareRecordID(TNVLPageItemID id1, TNVLPageItemID id2) = 0;
  // An estimate of the records before the given one.
  virtual int64_t GetApproximateRecNo(int32_t SessionID, TNVLPageItemID recordID) = 0;
  // A walk of the table layer over many records with GetRecordBuffer runs
  // between these (they nest): a store may keep what one step leaves for the
  // next (a pinned page) until the walk ends. By default nothing is kept.
  virtual void BeginWalk() {}
  virtual void EndWalk() noexcept {}

  int32_t GetChangeCounter() const { return FChangeCounter; }
  int64_t GetGeneration() const { return FGeneration; }
  // After a successful insert, update or delete.
  void IncChangeCounter();
  // A counter reloaded from storage or reset; the generation moves on whatever
  // the value.
  void SetChangeCounter(int32_t value);

  int64_t RecordCount = 0;
  int32_t RecordBufferSize = 0;
  // The engine lock that Empty, AddRecord, UpdateRecord, DeleteRecord and
  // GetRecordBuffer require (they assert it); the table object installs its
  // database object. Null: nothing is checked. Not owned.
  const TNVLEngineLock* EngineLock = nullptr;

 private:
  int32_t FChangeCounter = 0;
  int64_t FGeneration = 0;
};

// ===========================================================================
// Field manager
// ===========================================================================

// A table's columns: record layout, memory/disk conversion, defaults and
// autoincrement sequences. The last autoincrement values are the table's
// most-updated block:
//   offset 0      int32 N, the number of entries
//   offset 4      N int64 values in column order (0 for other columns)
// little-endian, at a running offset of the most-updated buffer.
class TNVLBaseFieldManager {
 public:
  explicit TNVLBaseFieldManager(TNVLTableData* tableData);
  virtual ~TNVLBaseFieldManager() = default;
  TNVLBaseFieldManager(const TNVLBaseFieldManager&) = delete;
  TNVLBaseFieldManager& operator=(const TNVLBaseFieldManager&) = delete;

  virtual int64_t GetNextAutoincVal(int32_t fieldNo);
  virtual void ApplyDefaultValuesToRecordBuffer(TNVLBaseSession* session, uint8_t* buffer);
  virtual void ApplyAutoincsToRecordBuffer(TNVLBaseSession* session, uint8_t* buffer);
  virtual int64_t GetNextAutoinc(TNVLBaseSession* session, int32_t fieldNo);
  virtual int64_t GetLastAutoinc(TNVLBaseSession* session, int32_t fieldNo);

  void LoadMetadata(vcl::TStream& stream);
  void SaveMetadata(vcl::TStream& stream) const;
  // `bufferSize` bounds the read: a block that claims more entries than the
  // buffer holds raises 10440.
  void LoadMostUpdated(const uint8_t* buffer, int32_t bufferSize, int32_t& offset);
  void SaveMostUpdated(uint8_t* buffer, int32_t bufferSize, int32_t& offset) const;
  int32_t GetMostUpdatedSize() const;
  void RecalcFieldOffsets() { FieldDefs->RecalcFieldOffsets(); }
  void InitLastAutoIncValues();
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* source, uint8_t* dest) const;
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* source, uint8_t* dest) const;
  bool CompareRecordBuffers(const uint8_t* a, const uint8_t* b) const;
  bool BlobFieldsPresent() const;
  void UpdateLastAutoinc(TNVLBaseSession* session, int32_t fieldNo, int64_t value);

  std::unique_ptr<TNVLFieldDefs> FieldDefs;
  TNVLTableData* TableData;
  std::vector<int64_t> LastAutoincValues;

 private:
  void GiveSessionSequenceValue(TNVLBaseSession* session, int32_t fieldNo, int64_t value);
};

// ===========================================================================
// Abstract index
// ===========================================================================

// One index of a table. Positions are key paths of the concrete index; the
// engine-neutral layer only passes them back to the index that made them. A
// search info is the state of one range scan, owned by the caller between
// CreateSearchInfo and FreeSearchInfo.
class TNVLIndex {
 public:
  explicit TNVLIndex(TNVLBaseIndexManager* manager) : Manager(manager) {}
  virtual ~TNVLIndex() = default;
  TNVLIndex(const TNVLIndex&) = delete;
  TNVLIndex& operator=(const TNVLIndex&) = delete;

  // Base: takes a copy of `indexDef` unless it is its own definition.
  virtual void CreateIndex(TNVLCursor* cursor, TNVLIndexDef& indexDef);
  virtual void DropIndex(int32_t SessionID) = 0;
  virtual void EmptyIndex(int32_t SessionID) = 0;
  // Base: takes a copy of `indexDef`.
  virtual void OpenIndex(const TNVLIndexDef& indexDef);
  virtual void RebuildTemporaryIndex(TNVLCursor* cursor) = 0;
  virtual void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info, TNVLIndexPositionCache* cache,
                               int64_t changeCounter) = 0;
  virtual TNVLKeyPath* CreateIndexPosition() = 0;
  virtual void FreeIndexPosition(TNVLKeyPath*& position) = 0;
  virtual bool GetIndexPosition(int32_t SessionID, TNVLPageItemID recordID, TNVLKeyPath* position,
                                const uint8_t* recordBuffer) = 0;
  virtual int32_t CompareRecordPositionsInIndex(const TNVLKeyPath* position1, const TNVLKeyPath* position2) = 0;
  virtual int64_t GetRecNoByRecordID(int32_t SessionID, TNVLPageItemID recordID, const uint8_t* recordBuffer) = 0;
  virtual TNVLPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t recNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TNVLRecordBitmap* bitmap, int32_t fieldCount) = 0;
  virtual void* CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(void*& searchInfo) = 0;
  virtual bool FindRecord(int32_t SessionID, bool restart, bool forward, const TNVLScanSearchCondition* condition,
                          const TNVLScanSearchCondition* secondCondition, const uint8_t* recordBuffer,
                          TNVLPageItemID& recordID, void* searchInfo) = 0;
  // The record of the first entry, in index order, that meets `condition`:
  // what FindRecord returns for a scan started forward from the beginning with
  // that one condition, without a search info. A found entry's position goes
  // to `cache` (when given) as GetRecordBuffer would leave it there.
  virtual bool FindFirstRecord(int32_t SessionID, const TNVLScanSearchCondition& condition,
                               TNVLPageItemID& recordID, TNVLIndexPositionCache* cache, int64_t changeCounter) = 0;
  virtual int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                              int32_t fieldCount) = 0;
  // Negative when `condition1` is the lower bound of the pair.
  virtual int32_t CompareConditions(const TNVLScanSearchCondition& condition1,
                                    const TNVLScanSearchCondition& condition2) = 0;
  virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t recordCount,
                                            const TNVLScanSearchCondition& condition1,
                                            const TNVLScanSearchCondition& condition2) = 0;
  virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* recordBuffer) = 0;
  virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* oldRecordBuffer, const uint8_t* recordBuffer) = 0;
  virtual void InsertRecord(TNVLCursor* cursor) = 0;
  virtual void DeleteRecord(TNVLCursor* cursor) = 0;
  virtual void UpdateRecord(TNVLCursor* cursor) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;
  virtual TNVLPageItemID GetRecordIDByIndexPosition(int32_t SessionID, const TNVLKeyPath* position) = 0;

  // Key-path services the table layer needs without knowing the path's layout:
  // the bitmap number of a position, a position rebuilt from such a number (only
  // GetRecordIDByIndexPosition can use it), the current position of a search
  // info, and the entry size used by the cost model.
  virtual int64_t GetBitmapRecNoByIndexPosition(const TNVLKeyPath* position) = 0;
  virtual void FillIndexPositionByBitmapRecNo(int64_t bitmapRecNo, TNVLKeyPath* position) = 0;
  virtual const TNVLKeyPath* GetSearchInfoPosition(void* searchInfo) = 0;
  virtual int32_t GetEntrySize() = 0;

  // The search states of the last scan moves that returned a record (the
  // latest last, a few of them, so that the scans of several cursors
  // interleave), kept so that the next move of the same scan continues from
  // that record's entry instead of finding it, and the scan's end, again. What
  // a state depends on is kept beside it: the session, the table's generation,
  // the bounds, the direction and the record returned. Info belongs to the
  // index (its descendant frees it).
  struct TKeptScan {
    void* Info = nullptr;
    int32_t SessionID = 0;
    int64_t Generation = -1;
    bool Forward = true;
    TNVLPageItemID RecordID;
    std::vector<uint8_t> Bounds;
  };
  static constexpr size_t kKeptScans = 4;
  std::vector<TKeptScan> KeptScans;

  std::unique_ptr<TNVLIndexDef> IndexDef;
  TNVLBaseIndexManager* Manager;
};

// ===========================================================================
// Index manager
// ===========================================================================

// A table's index definitions and open index objects. Every record change goes
// to every index, temporary ones included. Temporary indexes (named
// "TEMPORARY_INDEX_" and a random number) belong to the session that made them,
// are never stored and are rebuilt before use when the table changed.
class TNVLBaseIndexManager {
 public:
  TNVLBaseIndexManager(TNVLTableData* tableData, TNVLPageManager* temporaryPageManager);
  virtual ~TNVLBaseIndexManager();
  TNVLBaseIndexManager(const TNVLBaseIndexManager&) = delete;
  TNVLBaseIndexManager& operator=(const TNVLBaseIndexManager&) = delete;

  virtual void LoadMetadata(vcl::TStream& stream);
  virtual void SaveMetadata(vcl::TStream& stream) const;
  virtual void CreateIndexDefs(const TNVLIndexDefs& indexDefs);
  // The concrete index object for this manager (the B-tree record index).
  virtual std::unique_ptr<TNVLIndex> NewIndexObject();

  TNVLPageManager* GetPageManager(const TNVLIndex& index) const;
  void CreateIndexesByIndexDefs(TNVLCursor* cursor);
  bool IsIndexExists(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                     const vcl::TStringList& caseFlags, int32_t SessionID, const TNVLFieldDefs& fieldDefs) const;
  int32_t FindIndex(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                    const vcl::TStringList& caseFlags, int32_t SessionID, const TNVLFieldDefs& fieldDefs) const;
  int32_t FindOrCreateIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                            const vcl::TStringList& caseFlags, bool& created);
  int32_t CreateTemporaryIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames,
                               const vcl::TStringList& ascDesc, const vcl::TStringList& caseFlags);
  int32_t CreateIndex(TNVLCursor* cursor, const TNVLIndexDef& indexDef);
  TNVLIndex* FindOpenIndex(int32_t objectID) const;
  // 20018 "Index not found" when the definition is missing.
  TNVLIndex* OpenIndex(int32_t objectID);
  void CloseIndex(int32_t objectID);
  void DropIndex(int32_t SessionID, int32_t objectID);
  void DropAllIndexes(int32_t SessionID);
  void DropTemporaryIndexes(int32_t SessionID);
  void EmptyIndex(int32_t SessionID, int32_t objectID);
  void EmptyAllIndexes(int32_t SessionID);
  void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info, TNVLIndexPositionCache* cache,
                       int64_t changeCounter);
  void InsertRecord(TNVLCursor* cursor);
  void UpdateRecord(TNVLCursor* cursor);
  void DeleteRecord(TNVLCursor* cursor);
  void SynchronizeTemporaryIndexes(TNVLCursor* cursor);
  void RenameField(const std::string& oldName, const std::string& newName);
  // The stored definitions become `stored` (a rolled-back schema change):
  // temporary ones stay, the open objects of the replaced ones go.
  void ReplaceStoredIndexDefs(const TNVLIndexDefs& stored);

  TNVLTableData* TableData;
  std::unique_ptr<TNVLIndexDefs> IndexDefs;
  std::vector<std::unique_ptr<TNVLIndex>> OpenIndexes;
  TNVLPageManager* PageManager;
  TNVLPageManager* TemporaryPageManager;
  bool Synchronizing = false;

 protected:
  void InternalCreateIndex(TNVLCursor* cursor, TNVLIndexDef& indexDef);
  TNVLIndex* InternalOpenIndex(int32_t objectID);

 private:
  // The table generation each temporary index was last built or kept in step
  // under, by object id.
  std::map<int32_t, int64_t> FTemporaryGenerations;
};

// ===========================================================================
// Constraint manager
// ===========================================================================

// Primary-key, unique, not-null and check constraints of a table, linked to its
// fields and indexes by object id, and checked on a record before it is stored.
class TNVLBaseConstraintManager {
 public:
  explicit TNVLBaseConstraintManager(TNVLTableData* tableData);
  TNVLBaseConstraintManager(const TNVLBaseConstraintManager&) = delete;
  TNVLBaseConstraintManager& operator=(const TNVLBaseConstraintManager&) = delete;

  void LoadMetadata(vcl::TStream& stream);
  void SaveMetadata(vcl::TStream& stream) const;
  void LinkObjectId(TNVLConstraintDef& def);
  void LinkObjectIds();
  void FillConstraintAutoNames();
  void AddConstraintFromIndex(const TNVLIndexDef& indexDef);
  void DeleteConstraintForIndexID(int32_t indexID);
  bool CheckConstraints(int32_t SessionID, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                        bool isInsert, TNVLPageItemID recordID, bool raiseOnFailure);

  std::unique_ptr<TNVLConstraintDefs> ConstraintDefs;
  TNVLTableData* TableData;
};

// ===========================================================================
// Database data (the engine lock and the table list)
// ===========================================================================

// The one folding of table names for every lookup of the engine (table
// objects, the disk catalogue, TableExists): ASCII upper-casing, 'a' to 'z'
// only, so that a name found by one path is found by the others.
std::string NVLFoldTableName(std::string_view Name);

// The object that stands for one database in the process. Its critical section
// is the engine lock: every table object of the database enters it.
class TNVLDatabaseData : public TNVLEngineLock {
 public:
  TNVLDatabaseData() = default;
  virtual ~TNVLDatabaseData();
  TNVLDatabaseData(const TNVLDatabaseData&) = delete;
  TNVLDatabaseData& operator=(const TNVLDatabaseData&) = delete;

  // Under the lock: lists the session and gives it its id, 0.
  virtual void ConnectSession(TNVLBaseSession* session);
  // Removing a session that is not listed does nothing.
  virtual void DisconnectSession(TNVLBaseSession* session);
  // True when no session is connected: the caller may then free the object.
  virtual bool FreeIfNoSessionsConnected();
  // The names of the table objects, in list order.
  virtual void GetTablesList(vcl::TStringList& list);
  virtual void CreateDatabase();
  virtual TNVLTableData* CreateTableData(TNVLCursor* cursor) = 0;
  virtual int32_t GetNewObjectId() = 0;
  // The page manager's changes of the session are applied / dropped; Rollback
  // then resynchronises the tables' temporary indexes.
  virtual void Commit(int32_t SessionID, bool flush);
  virtual void Rollback(int32_t SessionID);
  virtual void FlushBuffers();
  // Under the lock, without regard to case.
  bool TableExists(const std::string& tableName);
  int32_t SessionCount();
  const std::vector<TNVLBaseSession*>& ConnectedSessions() const { return FSessions; }
  // Sessions that share one id keep one set of uncommitted pages, so only one
  // of them may hold a transaction at a time: a second one raises 30612.
  void BeginSessionTransaction(TNVLBaseSession* session);
  void EndSessionTransaction(TNVLBaseSession* session);
  // A session holds a transaction: changes of the others stay uncommitted
  // with it rather than commit its pages.
  bool InAnyTransaction();
  // The first table object whose name equals the cursor's table name without
  // regard to case.
  TNVLTableData* FindTableData(TNVLCursor* cursor);
  TNVLTableData* FindOrCreateTableData(TNVLCursor* cursor);
  // The table part of a session's rollback: every table object resynchronises
  // the temporary indexes of that session's cursors.
  void RollbackTables(int32_t SessionID);

  void Lock() override;
  void Unlock() override;
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  // For a wait inside a retry loop: leaves every level of the engine lock that
  // this thread holds and returns their number; RetakeLock enters them again.
  // REQUIRES: the calling thread holds the lock at least once.
  int32_t ReleaseLockFully();
  void RetakeLock(int32_t levels);
  // Sleeps `milliseconds` without holding the engine lock, whatever the depth at
  // which the caller holds it.
  void SleepWithoutLock(int32_t milliseconds);
  int32_t LockDepthOfThisThread() const override;
  // The wait of SleepWithoutLock; tests replace it so that they never wait.
  static void (*SleepRoutine)(int32_t milliseconds);

  // Owned; a table object removes itself on destruction.
  void AddTableData(TNVLTableData* tableData);
  void RemoveTableData(TNVLTableData* tableData);
  const std::vector<TNVLTableData*>& TableDataList() const { return FTableDataList; }

  std::string DatabaseFileName;
  TNVLPageManager* PageManager = nullptr;
  bool ReadOnly = false;
  bool MultiUser = false;

 private:
  std::recursive_mutex FEngineLock;
  std::atomic<std::thread::id> FOwner{};
  int32_t FDepth = 0;  // written only by the owning thread
  std::vector<TNVLTableData*> FTableDataList;
  std::vector<TNVLBaseSession*> FSessions;  // not owned
  TNVLBaseSession* TransactionOwner = nullptr;
};

// ===========================================================================
// Table data
// ===========================================================================

// A planner's search parameters shared by the executors.
struct TNVLScanParams {
  int32_t SessionID = -2;
  TNVLScanSearchConditionArray* Conditions = nullptr;
  int32_t First = -1;
  int32_t Second = -1;
  int32_t CurrentIndexID = -1;
  TNVLFilterRecordCallback Callback = nullptr;
  void* CallbackData = nullptr;
  TNVLPageItemID CurrentRecordID;
  bool FromStart = true;
  bool Forward = true;
  TNVLRecordBitmap* Bitmap = nullptr;
  bool FillBitmap = false;
};

// The shared object of one open table: its managers, the table-level operations
// and the whole search and navigation layer. Descendants store the records.
// REQUIRES for every operation: called with the engine lock of DatabaseData held
// (the public entry points take it themselves).
class TNVLTableData : public TNVLRecordKeySource {
 public:
  explicit TNVLTableData(TNVLDatabaseData* databaseData);
  ~TNVLTableData() override;
  TNVLTableData(const TNVLTableData&) = delete;
  TNVLTableData& operator=(const TNVLTableData&) = delete;

  // --- Virtual operations in slot order ---
  virtual void CreateRecordManager() = 0;
  virtual void CreateFieldManager(TNVLFieldDefs& fieldDefs);
  virtual void CreateIndexManager(TNVLIndexDefs& indexDefs);
  virtual void CreateConstraintManager(TNVLConstraintDefs& constraintDefs);
  virtual int32_t InitCursor(TNVLCursor* cursor);
  virtual void ApplyChanges(int32_t SessionID, bool inTransaction);
  virtual void CancelChanges(int32_t SessionID, bool inTransaction);
  virtual void CreateTable(TNVLCursor* cursor, TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                           TNVLConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable(TNVLCursor* cursor, bool force);
  virtual void EmptyTable(TNVLCursor* cursor);
  virtual void RenameTable(const std::string& newName, TNVLCursor* cursor);
  virtual void OpenTable(TNVLCursor* cursor);
  virtual void CloseTable(TNVLCursor* cursor);
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  virtual void AddIndex(TNVLIndexDef& indexDef, TNVLCursor* cursor);
  virtual void DeleteIndex(int32_t indexID, TNVLCursor* cursor);
  virtual std::string FindOrCreateIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames,
                                        const vcl::TStringList& descFields, const vcl::TStringList& caseInsFields,
                                        bool& created);
  virtual int64_t GetBitmapRecordCount(int32_t SessionID) = 0;
  virtual int64_t GetBitmapRecNoByRecordID(TNVLPageItemID recordID) = 0;
  virtual void GetRecordIDByBitmapRecNo(int64_t bitmapRecNo, TNVLPageItemID& recordID) = 0;
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* buffer);
  virtual TNVLGetRecordResult GetRecordBuffer(TNVLCursor* cursor, TNVLGetRecordMode mode);
  virtual bool Locate(TNVLCursor* cursor, TNVLExpression* expression);
  virtual bool FindKey(TNVLCursor* cursor, TNVLSearchCondition searchCondition);
  virtual void WriteBLOBFieldToRecordBuffer(TNVLCursor* cursor, int32_t fieldNo, vcl::TStream* blobStream) = 0;
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* buffer, int32_t fieldNo);
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* buffer);
  virtual vcl::TStream* InternalCreateBlobStream(TNVLCursor* cursor, bool inserting, int32_t fieldNo,
                                                 TNVLBLOBOpenMode openMode) = 0;
  virtual bool InsertRecord(TNVLCursor*& cursor) = 0;
  virtual bool DeleteRecord(TNVLCursor* cursor) = 0;
  virtual bool UpdateRecord(TNVLCursor* cursor) = 0;
  virtual void SetRecNo(TNVLCursor* cursor, uint64_t recNo);
  virtual int64_t GetRecNo(TNVLCursor* cursor);
  virtual void InternalSetRecNo(TNVLCursor* cursor, int64_t recNo) = 0;
  virtual int64_t InternalGetRecNo(TNVLCursor* cursor) = 0;
  virtual int64_t InternalGetRecordCount(TNVLCursor* cursor) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo, TNVLBaseSession* session);
  // Raises the table's last autoincrement values to `values` (one per column
  // in column order; a smaller value keeps the table's), kept as an insert
  // keeps them. A copy of a table uses it so that the numbers of deleted last
  // rows are not handed out again.
  virtual void RaiseLastAutoincValues(TNVLCursor* cursor, const std::vector<int64_t>& values);
  virtual void Rollback(int32_t SessionID);

  // --- What the record keys of the table's indexes read ---
  TNVLFieldDefs* GetKeyFieldDefs() override;
  int32_t GetKeyRecordBufferSize() override;
  bool ReadKeyRecord(int32_t SessionID, const TNVLPageItemID& recordID, uint8_t* buffer) override;

  // --- Locking ---
  void Lock();
  void Unlock();

  // --- Definitions and managers ---
  void FillDefsByObjectId(TNVLMetaObjectDefs& defs);
  int32_t GetRecordBufferSize() const;
  void EmptyIndex(int32_t indexID, int32_t SessionID);
  void DeleteAllIndexes(TNVLCursor* cursor);
  void EmptyAllIndexes(int32_t SessionID);
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t indexID, const uint8_t* recordBuffer,
                                const uint8_t* oldRecordBuffer, bool isInsert, TNVLPageItemID recordID);
  // The generation of the record store: it only grows.
  int64_t GetGeneration() const { return RecordManager ? RecordManager->GetGeneration() : 0; }

  // --- Cursor bitmaps ---
  // A cursor without a bitmap gets one of this table.
  TNVLRecordBitmap* CursorBitmap(TNVLCursor* cursor);
  bool InitRecordBitmap(TNVLRecordBitmap* bitmap, int32_t indexID);
  void RefreshCursorRecordBitmap(TNVLCursor* cursor);
  void BuildCursorRecordBitmap(TNVLCursor* cursor);
  // After a change made through `cursor`: the record's bit follows it while the
  // bitmap was current before the change, else the bitmap is started again.
  void UpdateCursorBitmapAfterChange(TNVLCursor* cursor, TNVLPageItemID recordID, bool visible,
                                     int64_t generationBefore);

  // --- Index positions ---
  int64_t GetBitmapRecNoByIndexPosition(int32_t indexID, const TNVLKeyPath* position);
  void GetIndexPositionByBitmapRecNo(int32_t indexID, int64_t bitmapRecNo, TNVLKeyPath* position);
  void GetIndexPositionByRecordID(int32_t SessionID, int32_t indexID, TNVLPageItemID recordID,
                                  TNVLKeyPath* position);
  void GetRecordIDByIndexPosition(int32_t SessionID, int32_t indexID, const TNVLKeyPath* position,
                                  TNVLPageItemID& recordID);

  // --- Visibility of the cursor's current record ---
  bool IsRecordInRange(TNVLCursor* cursor);
  bool IsRecordInDistinct(TNVLCursor* cursor);
  bool IsRecordVisible(TNVLCursor* cursor);

  // --- Search planner ---
  // `move` is set only for a next or prior move of the cursor: only then does
  // DISTINCT add its condition against the previous record.
  bool FindRecord(TNVLCursor* cursor, TNVLExpression* expression, const TNVLScanSearchCondition* keyCondition,
                  bool fromStart, bool forward, TNVLPageItemID* recordID, TNVLRecordBitmap* bitmap,
                  bool fillBitmap, bool move = false);
  // A search FindRecord answers with the index's first match alone: one equality
  // condition on the cursor's index, started forward from the beginning, with no
  // expression, filter, range, bitmap or DISTINCT step to meet besides.
  static bool IsPlainKeyLookup(const TNVLCursor* cursor, const TNVLScanSearchCondition& keyCondition,
                               const TNVLExpression* expression, bool fromStart, bool forward,
                               const TNVLRecordBitmap* bitmap, bool move);
  void PrepareConditions(TNVLCursor* cursor, TNVLScanSearchConditionArray& conditions,
                         const TNVLScanSearchCondition* keyCondition, TNVLExpression* expression, bool forward,
                         bool move);
  void OptimizeSearchConditions(TNVLScanSearchConditionArray& conditions, bool& incompatible);
  void MergeAndCheckSearchConditionsCompatibility(TNVLScanSearchCondition& kept, const TNVLScanSearchCondition& added,
                                                  bool& incompatible, bool& merged);
  bool IsEqualConditions(const TNVLScanSearchCondition& condition1, const TNVLScanSearchCondition& condition2);
  void RemoveDuplicateConditions(TNVLScanSearchConditionArray& conditions);
  // `fromStart`: the scan starts at the first (last) record of its order, not
  // after `currentRecordID`.
  void ChooseScanConditions(int32_t SessionID, TNVLScanSearchConditionArray& conditions, int32_t currentIndexID,
                            TNVLPageItemID currentRecordID, bool fromStart, bool forward,
                            TNVLFilterRecordCallback callback, int32_t& first, int32_t& second);
  bool ChooseScanConditionsByHeuristsics(TNVLScanSearchConditionArray& conditions, int32_t currentIndexID,
                                         int32_t& first, int32_t& second);
  void ChooseScanConditionsWithMinScanCost(int32_t SessionID, TNVLScanSearchConditionArray& conditions,
                                           int32_t currentIndexID, TNVLPageItemID currentRecordID, bool fromStart,
                                           TNVLFilterRecordCallback callback, int32_t& first, int32_t& second);
  bool IsIndexUnique(int32_t indexID);
  bool NeedToCheckOtherConditions(TNVLScanSearchConditionArray& conditions, int32_t first, int32_t second,
                                  TNVLFilterRecordCallback callback);
  // The page data size the cost model divides by: the page manager's, or the
  // value a descendant without page manager gives.
  virtual int32_t GetPageDataSize();
  // The disk engine's table object may hold record numbers without records, so
  // a bitmap of it is never filled by setting every bit.
  virtual bool IsDiskTableData() const { return false; }

  // --- Scan executors ---
  bool FindRecordByBitmapScan(int32_t SessionID, bool fromStart, bool forward, TNVLPageItemID currentRecordID,
                              TNVLPageItemID& recordID, TNVLRecordBitmap* bitmap, int32_t indexID);
  bool FindRecordByScan(const TNVLScanParams& params, TNVLPageItemID& recordID);
  bool FindRecordByScanWithoutCondition(const TNVLScanParams& params, TNVLPageItemID& recordID);
  bool FindRecordByScanWithConditionAndConditionIndex(const TNVLScanParams& params, TNVLPageItemID& recordID);
  bool FindRecordByScanWithConditionAndWihtoutCurrentIndex(const TNVLScanParams& params,
                                                           TNVLPageItemID& recordID);
  bool FindRecordByScanWithConditionAndNonConditionIndex(const TNVLScanParams& params, TNVLPageItemID& recordID);
  bool IsRecordMatchCondition(const TNVLScanSearchCondition& condition, const uint8_t* recordBuffer);
  bool IsRecordMatchConditions(TNVLScanSearchConditionArray& conditions, int32_t first, int32_t second,
                               TNVLFilterRecordCallback callback, void* callbackData, uint8_t* recordBuffer);
  // Reads the record `recordID` into `buffer` (false when it cannot be read) and
  // tests the scan's conditions other than its First and Second on it.
  bool IsStoredRecordMatchScan(const TNVLScanParams& params, TNVLPageItemID recordID, uint8_t* buffer);

  // --- Navigation ---
  void InternalGetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info, TNVLIndexPositionCache* cache,
                               int64_t changeCounter);
  TNVLGetRecordResult InternalFindOrGetRecordBuffer(TNVLCursor* cursor, TNVLGetRecordMode mode, bool fillBitmap);
  int64_t GetRecordCount(TNVLCursor* cursor);
  void RebuildTemporaryIndexes(int32_t SessionID);

  // --- State ---
  TNVLPageManager* PageManager = nullptr;
  TNVLDatabaseData* DatabaseData;
  std::string TableName;
  std::unique_ptr<TNVLBaseFieldManager> FieldManager;
  std::unique_ptr<TNVLBaseConstraintManager> ConstraintManager;
  std::unique_ptr<TNVLBaseIndexManager> IndexManager;
  std::unique_ptr<TNVLBaseRecordManager> RecordManager;
  std::vector<TNVLCursor*> OpenCursors;
  bool DisableTempFiles = false;

 protected:
  // For the stores whose page manager is the table's own (MEMORY, TEMP): a
  // change through a cursor outside any transaction is committed at once. All
  // sessions share one page set, so while one of them holds a transaction the
  // changes of the others stay uncommitted with it.
  void CommitIfAutocommit(TNVLCursor* cursor);
  // Reads the record `recordID` into `buffer` through the record manager.
  TNVLGetRecordResult ReadRecord(int32_t SessionID, TNVLPageItemID recordID, uint8_t* buffer);
  TNVLIndex* IndexOrRaise(int32_t indexID, int32_t code);

 private:
  // The index's estimate of the records between two conditions, taken from the
  // last estimate of the same conditions while the table and the session are
  // the same (a scan plans every move again; the bounds stay).
  int64_t ApproxRangeRecordCount(int32_t SessionID, TNVLIndex& index, int64_t records,
                                 const TNVLScanSearchCondition& lower, const TNVLScanSearchCondition& upper);

  struct TRangeEstimate {
    int32_t SessionID = 0;
    int32_t IndexID = -1;
    int64_t Generation = -1;
    int64_t Records = 0;
    std::vector<uint8_t> Signature;  // both conditions
    int64_t Count = 0;
  };
  std::vector<TRangeEstimate> FRangeEstimates;
  // A record buffer the scans without condition take in turn, so that a move
  // allocates none; a scan that finds it taken (a nested one) allocates its own.
  std::vector<uint8_t> FScanBuffer;
  bool FScanBufferTaken = false;
  vcl::TCriticalSection FOwnSection;  // never entered: Lock uses the engine lock
};

int32_t CursorSessionID(const TNVLCursor* cursor);

// ===========================================================================
// Seams to the local engine above
// ===========================================================================
// The disk, MEMORY and TEMP engines sit below the local session and cursor: what
// they need of them comes through these seams, which NVLLocalEngine.cpp installs.

// The BLOB stream a cursor hands out, as the engines see it: the value's engine
// stream (Inner) over the stream it works on (Host).
class TNVLCursorBLOBStream : public TNVLStream {
 public:
  virtual vcl::TStream* Inner() const = 0;
  virtual vcl::TStream* Host() const = 0;
};
// Makes the cursor's BLOB stream over `stream`; `host` is freed after it (may be
// null).
using TNVLBLOBStreamFactory = TNVLCursorBLOBStream* (*)(std::unique_ptr<vcl::TStream> stream, TNVLCursor* cursor,
                                                        TNVLBLOBOpenMode openMode, int32_t fieldNo,
                                                        std::unique_ptr<vcl::TStream> host);
extern TNVLBLOBStreamFactory NVLBLOBStreamFactory;

// What a disk database takes from the session that opens it: the password and,
// for a new file, the page size and pages per extent.
struct TNVLSessionDiskSettings {
  TNVLPassword Password;
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;
};
// False when the session carries no such settings (not a local session).
extern bool (*SessionDiskSettings)(TNVLBaseSession& session, TNVLSessionDiskSettings& settings);

// The other way round: makes the disk database object of a file; set by the
// disk engine (RegisterDiskEngine), called by the local session. Without it a
// session on a database file raises 30620.
using TNVLDiskDatabaseDataFactory = TNVLDatabaseData* (*)(TNVLBaseSession& session);
extern TNVLDiskDatabaseDataFactory DiskDatabaseDataFactory;
// The cursor's session holds a transaction; false without a cursor or session.
bool CursorInTransaction(const TNVLCursor* cursor);

// The longest table name the disk catalogue stores (a short string). Every
// engine keeps to it, so that a table means the same name wherever it lives.
constexpr size_t kMaxTableNameLength = 255;

// Refuses a new table name longer than kMaxTableNameLength with 20291. Called
// before a create or rename changes anything.
void CheckNewTableName(const std::string& tableName);

// Refuses, before a table is made, what no engine can store: a name that is too
// long (20291) or a field of negative size (20295, with the message the
// data-access layer gives a bad field size). Every engine's CreateTable
// checks this first, so that all of them accept the same definitions.
void CheckNewTableDefinition(const std::string& tableName, const TNVLFieldDefs& fieldDefs);

// Byte-wise equality of the first `length` bytes; 10122 / 10123 "Nil pointer
// occured" when the first / second buffer is missing.
bool CompareRecordBuffers(const uint8_t* buffer1, const uint8_t* buffer2, int32_t length);

// The cursor's position (none for a null cursor), restored when the scope ends
// unless Restore is cleared. Held in the object itself: a lookup saves it on
// every call.
struct TNVLSavedPosition {
  explicit TNVLSavedPosition(TNVLCursor* cursor) : Cursor(cursor) {
    if (!cursor) return;
    AtBOF = cursor->AtBOF;
    AtEOF = cursor->AtEOF;
    RecordID = cursor->CurrentRecordID;
  }
  ~TNVLSavedPosition() {
    if (!Cursor || !Restore) return;
    Cursor->AtBOF = AtBOF;
    Cursor->AtEOF = AtEOF;
    Cursor->CurrentRecordID = RecordID;
  }
  TNVLSavedPosition(const TNVLSavedPosition&) = delete;
  TNVLSavedPosition& operator=(const TNVLSavedPosition&) = delete;
  TNVLCursor* Cursor;
  bool AtBOF = false;
  bool AtEOF = false;
  TNVLPageItemID RecordID;
  bool Restore = true;
};

}  // namespace nvl
