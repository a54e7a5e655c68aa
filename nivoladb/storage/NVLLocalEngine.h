// Unit NVLLocalEngine: the engine's implementations of the abstract session and
// cursor, the BLOB stream a cursor hands out, and the process-wide list of
// database objects.
//
// Start-up and shutdown: the list and the built-in "MEMORY" and "TEMP"
// database objects are made on first use of DBDataList() (a host that links the
// library needs to call nothing) and freed at process exit. Tests may call
// InitializeEngine / FinalizeEngine to run them in a defined order.
//
// Lock order: levels 1 to 3 of the storage engine's order (NVLPage.h): session
// activation, DBDataList's lock, the engine lock of one database object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLBase.h"

namespace nvl {

class TNVLDiskTableData;

// ---------------------------------------------------------------------------
// The process-wide list of database objects (owned).
// ---------------------------------------------------------------------------
class TNVLDatabaseDataList {
 public:
  TNVLDatabaseDataList() = default;
  // Frees every database object still listed.
  ~TNVLDatabaseDataList();
  TNVLDatabaseDataList(const TNVLDatabaseDataList&) = delete;
  TNVLDatabaseDataList& operator=(const TNVLDatabaseDataList&) = delete;

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // Takes ownership under the lock.
  void Add(TNVLDatabaseData* databaseData);
  // Takes the object out of the list under the lock and gives it back to the
  // caller; removing an object that is not listed does nothing.
  std::unique_ptr<TNVLDatabaseData> Remove(TNVLDatabaseData* databaseData);
  // Frees every object (under the lock), in list order.
  void Clear();
  int32_t Count();
  // REQUIRES: the lock held.
  const std::vector<TNVLDatabaseData*>& Items() const { return FItems; }
  // The built-in databases.
  TNVLDatabaseData* Memory();
  TNVLDatabaseData* Temp();

 private:
  TNVLDatabaseData* FindByName(const std::string& name);

  std::recursive_mutex FLock;
  std::vector<TNVLDatabaseData*> FItems;
};

// The list, created with the MEMORY and TEMP objects on first use (which
// leaves the design-mode flag as it is).
TNVLDatabaseDataList& DBDataList();
// Creates the list and the built-in databases when missing (idempotent), and
// clears the design-mode flag as a process start does.
void InitializeEngine();
// Frees every database object and the list; the next DBDataList() starts
// again. REQUIRES: no session or cursor of the engine is in use.
void FinalizeEngine();

// DiskDatabaseDataFactory, set by the disk engine, is declared with the other
// seams in NVLBaseEngine.h.

// ---------------------------------------------------------------------------
// TNVLLocalBLOBStream: one BLOB field of a cursor's current record, over the
// engine's BLOB stream (owned, with the host stream beneath it).
// ---------------------------------------------------------------------------
class TNVLLocalBLOBStream : public TNVLCursorBLOBStream {
 public:
  // `stream` is the value's engine stream; `host` the stream it works on, freed
  // after it (may be null).
  TNVLLocalBLOBStream(std::unique_ptr<vcl::TStream> stream, TNVLCursor* cursor, TNVLBLOBOpenMode openMode,
                      int32_t fieldNo, std::unique_ptr<vcl::TStream> host = nullptr);
  ~TNVLLocalBLOBStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // 10115 on a stream opened bomRead.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  int64_t GetSize() override;
  // 10116 on a stream opened bomRead.
  void SetSize(int64_t newSize) override;
  void InternalSetSize(int64_t newSize);

  TNVLBLOBOpenMode OpenMode() const { return FOpenMode; }
  bool Writable() const { return FOpenMode != bomRead; }
  vcl::TStream* Inner() const override { return FStream.get(); }
  vcl::TStream* Host() const override { return FHost.get(); }
  TNVLCursor* Cursor() const { return FCursor; }

  // The data set's stream attached to this one (not owned here: the cursor
  // frees it when it closes its streams). Its destruction clears it.
  vcl::TStream* OwnerStream = nullptr;
  int32_t FieldNo;

 private:
  TNVLBLOBOpenMode FOpenMode;
  std::unique_ptr<vcl::TStream> FHost;
  std::unique_ptr<vcl::TStream> FStream;
  TNVLCursor* FCursor;
};

// ---------------------------------------------------------------------------
// TNVLLocalSession
// ---------------------------------------------------------------------------
class TNVLLocalSession : public TNVLBaseSession {
 public:
  TNVLLocalSession() = default;
  // Disconnects without raising; cursors of the session still open are closed
  // first and lose their session, so that none is left on a freed database.
  ~TNVLLocalSession() override;

  bool GetConnected() override;
  // Disconnecting while a cursor of the session has a table open raises 20294
  // naming the table and changes nothing: the cursor and its records stay
  // usable until the caller closes it.
  void SetConnected(bool value) override;
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool value) override;
  void CreateDatabase() override;
  void DeleteDatabase() override;
  void RenameDatabase(const std::string& newName) override;
  void GetTablesList(vcl::TStringList& list) override;
  bool TableExists(const std::string& tableName) override;
  void StartTransaction() override;
  // 20229 outside a transaction.
  void Commit(bool flush) override;
  // 20229 outside a transaction.
  void Rollback() override;
  void FlushBuffers() override;

  TNVLPassword* GetPassword() { return &Password; }
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

  bool IsAppropriateDatabaseData(TNVLDatabaseData* databaseData) const;
  // Under the list's lock.
  TNVLDatabaseData* FindDatabaseData();
  TNVLDatabaseData* CreateDatabaseData();
  TNVLDatabaseData* FindOrCreateDatabaseData();
  // The database object for a table-level command: the connected one, else
  // found or made for the session's names.
  TNVLDatabaseData* GetDatabaseData();
  bool IsBuiltInDatabase() const { return DatabaseName == "MEMORY" || DatabaseName == "TEMP"; }

  TNVLDatabaseData* DatabaseData = nullptr;
  TNVLPassword Password;
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;

 private:
  // The cursors of the connected session that have a table of DatabaseData
  // open; none when the session is not connected.
  std::vector<TNVLCursor*> OpenCursors();

  bool FConnected = false;
};

// ---------------------------------------------------------------------------
// TNVLLocalCursor
// ---------------------------------------------------------------------------
class TNVLLocalCursor : public TNVLCursor {
 public:
  TNVLLocalCursor();
  // Closes the table without raising.
  ~TNVLLocalCursor() override;

  void CreateTable(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                   TNVLConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                            TNVLConstraintDefs& constraintDefs) override;
  void CloseTable() override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TNVLLockType lockType, int32_t tries, int32_t delay) override;
  bool UnlockTable(TNVLLockType lockType, bool ignoreIfNotLocked) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  TNVLIndexDefs* GetIndexDefs() override;
  void AddIndex(TNVLIndexDef& indexDef) override;
  void DeleteIndex(const std::string& indexName) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                const vcl::TStringList& caseFlags, bool& created) override;
  void InternalInitRecord(uint8_t* buffer, bool applyDefaults) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int64_t GetRecordCount() override;
  TNVLGetRecordResult GetRecordBuffer(TNVLGetRecordMode mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel(bool isInsert) override;
  void InternalPost(bool isInsert) override;
  void InternalDelete() override;
  void ApplyDistinct(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                     const vcl::TStringList& caseFlags) override;
  void ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
  void DeactivateFilters() override;
  bool Locate(const std::string& keyFields, const vcl::Variant& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(TNVLSearchCondition condition) override;
  bool IsAnyRecordMatchCondition(const std::string& fieldName, TNVLDataOperator op,
                                 const TNVLVariant& value) override;
  vcl::TStream* InternalCreateBlobStream(bool isInsert, bool isEdit, int32_t fieldNo, TNVLBLOBOpenMode mode,
                                         bool isBrowse) override;
  void InternalCloseBLOB(int32_t fieldNo) override;
  void ClearBLOBStreams(bool onlyWritable) override;
  int64_t LastAutoincValue(int32_t fieldNo) override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool isInsert) override;

  // Opens the cursor on an existing table object (the index builder).
  void OpenTable(TNVLTableData* tableData);

  bool IsTempTable() const;

  TNVLTableData* TableData = nullptr;
  TNVLDatabaseData* DatabaseData = nullptr;

 private:
  TNVLDatabaseData& SessionDatabase();
  // The open table's index definitions (the cursor's copy when no table is
  // open).
  const TNVLIndexDefs* TableIndexDefs() const;
  // The disk table when the session works multi-user on one, else null: only
  // then does an edit, post or delete take table and record locks.
  TNVLDiskTableData* MultiUserTable() const;
  // Takes `lockType` up to `tries` times, leaving the engine lock for `pause`
  // ms after each refusal.
  bool LockTableLeavingEngine(TNVLLockType lockType, int32_t tries, int32_t pause);
  void FinishOpen();
  void FreeOpenState();
  // The post and delete without multi-user locks.
  void PostProper(bool isInsert);
  void DeleteProper();
  TNVLLocalBLOBStream* StreamAt(size_t index) const;
  void CloseStreamAt(size_t index);
};

// Parsed expressions for filters, Locate and record-match tests come from the
// SQL engine; it installs this factory. Without it these operations raise 30621.
using TNVLExpressionFactory = TNVLExpression* (*)();
extern TNVLExpressionFactory ExpressionFactory;

}  // namespace nvl
