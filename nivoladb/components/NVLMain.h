// Unit NVLMain: the data-access components through which a host reaches the
// engine (sessions and the session list, the engine error of record
// operations) and the start-up and shut-down of the whole component layer.
//
// Start-up and shut-down: InitializeComponents() makes, in this order, the
// engine's database list with the "MEMORY" and "TEMP" objects (clearing the
// design-mode flag) and the disk engine's factory, the progress form frmWait, the session list, the default
// session "Default" and the wide-string holder list; FinalizeComponents() frees
// them in reverse: every session (the default one last), then every database
// object, the holders and the form. Both may run any number of times; a
// second start finds nothing left over. A host that calls neither gets the
// start on first use of Sessions() or Session() and the shut-down at process
// exit, ahead of the engine's own.
//
// Lock order: the activation lock (ActivationLock(), taken by session
// activation, the automatic names and LockSession), then the session list's
// own lock, then the engine's DBDataList lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLMainDefs.h"  // the public definitions and their conversions
#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/classes/Streaming.h"
#include "platform/classes/SyncObjs.h"
#include "platform/db/DB.h"

namespace nvl {

class TNVLDatabase;
class TNVLLocalCursor;
class TNVLSession;
class TNVLSessionList;

// ===========================================================================
// Start-up and shut-down
// ===========================================================================

// Starts the component layer when it is not running (idempotent).
void InitializeComponents();
// Frees the sessions (closing their databases), the engine's database objects
// and the rest of the layer. REQUIRES: no other thread uses a component.
void FinalizeComponents();
bool ComponentsInitialized();

// The list of all sessions and the default session; both start the layer on
// first use. While the layer shuts down they give what is left (possibly null)
// and start nothing.
TNVLSessionList* Sessions();
TNVLSession* Session();

// Sets the engine's design-mode flag when `owner` is in the design state; every
// component calls it when it is created.
void SetDesignModeFromOwner(const vcl::TComponent* owner);

// The engine version text "4.87 ": two decimals, a point whatever the format
// settings say, one blank.
std::string CurrentVersion();

// Message boxes of the engine: an error box and a warning box over the
// platform's dialog hooks, which never block by default.
void ShowErrorMessage(const std::string& text);
void ShowWarningMessage(const std::string& text);

// The one process-wide critical section of session activation and LockSession.
vcl::TCriticalSection& ActivationLock();

// ===========================================================================
// Handles of session components
// ===========================================================================

// Makes the default session's shared handle the current one (once).
void InitEngine();
// Frees the current handle (the default session's) and clears the engine flag.
void FreeEngine();
// The current handle; ENVLException 20007 before InitEngine.
TNVLSessionComponentManager* GetEngineSessionHandle();
void SetCurrentSessionHandle(TNVLSessionComponentManager* handle);
void CreateSessionHandle(TNVLSessionComponentManager*& handle);
// Frees the handle when assigned and clears the variable.
void FreeSessionHandle(TNVLSessionComponentManager*& handle);
// Whether InitEngine has run since the last FreeEngine.
bool EngineInitialized();

// ===========================================================================
// Engine result codes of the record operations
// ===========================================================================

// The exception of a non-zero result code: message "Nivolane Engine Error # ",
// the code, one blank and the code's text (the given message for -8, nothing
// for a code outside -13 to -1).
class ENVLEngineError : public vcl::EDatabaseError {
 public:
  ENVLEngineError(int32_t resultCode, const std::string& message);
  int32_t ResultCode() const { return FResultCode; }
  const std::string& CodeText() const { return FCodeText; }

 private:
  int32_t FResultCode;
  std::string FCodeText;
};

// The text of a result code; empty for 0 and codes outside -13 to -1 (and for
// -8, whose text comes with the code).
std::string EngineResultText(int32_t resultCode);
[[noreturn]] void DbiError(int32_t resultCode, const std::string& message);
// Nothing for 0, else DbiError.
void Check(int32_t resultCode, const std::string& message = std::string());

// ===========================================================================
// Sessions
// ===========================================================================

enum TNVLDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };
// `param` holds the database concerned.
using TNVLDatabaseNotifyEvent = std::function<void(TNVLDatabaseEvent event, TNVLDatabase* const& param)>;

// The list of every session of the process. The first session added is the
// default one. The list's own lock is re-entrant and guards only the list.
class TNVLSessionList {
 public:
  TNVLSessionList() = default;
  // CloseAll.
  ~TNVLSessionList();
  TNVLSessionList(const TNVLSessionList&) = delete;
  TNVLSessionList& operator=(const TNVLSessionList&) = delete;

  void AddSession(TNVLSession* session);
  // Takes the session out of the list (a session does it when it is freed).
  void RemoveSession(TNVLSession* session);
  // Frees every session, from the last to the first, over a snapshot: each
  // one takes itself out of the list as it goes.
  void CloseAll();
  int32_t Count();
  TNVLSession* GetSession(int32_t index);
  // The first session whose handle is the current handle; null when none.
  TNVLSession* GetCurrentSession();
  void SetCurrentSession(TNVLSession* session);
  // An empty name gives the default session; otherwise the first session of
  // that name without regard to case, or null.
  TNVLSession* FindSession(const std::string& sessionName);
  // As FindSession; ENVLException 20002 "Invalid session name '%s'" when none.
  TNVLSession* GetSessionByName(const std::string& sessionName);
  void GetSessionNames(vcl::TStringList& list);
  // The session of that name, made without owner when missing, activated.
  TNVLSession* OpenSession(const std::string& sessionName);

  // The automatic session names in use: bit n stands for number n + 1.
  // REQUIRES: ActivationLock() held.
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t number);

 private:
  std::recursive_mutex FLock;
  std::vector<TNVLSession*> FSessions;
  std::vector<bool> FSessionNumbers;
};

// The scope in which database components and data sets live. Inactive after
// construction; active exactly while it holds a handle.
class TNVLSession : public vcl::TComponent {
 public:
  // Refuses a second session beside one with AutoSessionName on the same owner.
  explicit TNVLSession(vcl::TComponent* owner);
  ~TNVLSession() override;
  void BeforeDestruction() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool SessionNameStored() const { return !FAutoSessionName; }
  bool IsDefault() const { return FDefault; }
  int32_t SessionNumber() const { return FSessionNumber; }

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;
  // The handle made current; activates the session first when it has none.
  TNVLSessionComponentManager* GetHandle();
  void MakeCurrent();
  // Nested per session; the first level takes the activation lock (and makes
  // the session current, undoing the lock when that fails).
  void LockSession();
  void UnlockSession();
  int32_t LockCount() const { return FLockCount; }

  void SetName(const std::string& name);
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

  // The database components bound to this session.
  int32_t GetDatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
  TNVLDatabase* GetDatabase(int32_t index) const;
  void AddDatabase(TNVLDatabase* database);
  void RemoveDatabase(TNVLDatabase* database);
  // The first database of that name (without regard to case) that has a name
  // or is temporary; null when none.
  TNVLDatabase* FindDatabase(const std::string& databaseName);
  // With an owner, first a database of that owner with HandleShared set.
  TNVLDatabase* DoFindDatabase(const std::string& databaseName, vcl::TComponent* owner);
  // The engine session of a connected database of that name with HandleShared.
  TNVLBaseSession* FindDatabaseHandle(const std::string& databaseName);
  // Opens the database of that name, made as a temporary component (silent,
  // KeepConnection as KeepConnections) when the session has none, and counts
  // the use. A failure leaves no temporary database and no count behind.
  TNVLDatabase* OpenDatabase(const std::string& databaseName) {
    return DoOpenDatabase(databaseName, nullptr);
  }
  TNVLDatabase* DoOpenDatabase(const std::string& databaseName, vcl::TComponent* owner);
  // Ends one use; at no use left with KeepConnection off the database is closed
  // (freed when temporary).
  void CloseDatabase(TNVLDatabase* database);
  // Frees every temporary database that nobody uses.
  void DropConnections();
  void GetDatabaseNames(vcl::TStringList& list);
  void GetTableNames(const std::string& databaseName, vcl::TStringList& list);

  bool KeepConnections = true;
  vcl::TNotifyEvent OnStartup;
  TNVLDatabaseNotifyEvent OnDBNotify;

 private:
  friend class TNVLSessionList;
  friend class TNVLDatabase;
  void StartSession(bool value);
  // Deactivation: frees the temporary databases and closes the others, from
  // the last to the first.
  void CloseDatabases();
  void CheckInactive();
  void ValidateAutoSession(vcl::TComponent* owner, bool allSessions);
  void UpdateAutoSessionName();
  void SetSessionNames();
  void DBNotification(TNVLDatabaseEvent event, TNVLDatabase* database);

  TNVLSessionComponentManager* FHandle = nullptr;
  std::vector<TNVLDatabase*> FDatabases;
  bool FStreamedActive = false;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  int32_t FLockCount = 0;
  bool FInSessionList = false;
};

// ===========================================================================
// The database component
// ===========================================================================

using TNVLPasswordEvent = std::function<void(vcl::TObject* sender, bool& continueOpen)>;
using TNVLProgressEvent = std::function<void(vcl::TObject* sender, int32_t percentDone, bool& continueRun)>;
using TNVLOnNeedRepairEvent = std::function<void(vcl::TObject* sender, bool& doRepair)>;

// What a database knows of a data set that works through it; the data-set
// components implement it and register themselves with AddDataSet.
class INVLDatabaseDataSet {
 public:
  virtual ~INVLDatabaseDataSet() = default;
  // Queries are disconnected before the other data sets.
  virtual bool IsQuery() const { return false; }
  // Closes the data set and takes it out of the database's list.
  virtual void Disconnect() = 0;
};

// The connection to one database: a file, or the process-wide "MEMORY" or
// "TEMP" database. Open exactly while it holds an engine session (Handle).
class TNVLDatabase : public vcl::TComponent {
 public:
  static constexpr int32_t kDefaultPageSize = 4096;
  static constexpr int32_t kDefaultPagesPerExtent = 8;
  static constexpr int32_t kDefaultMaxConnections = 500;

  // Binds to the owner when it is a session, else to the default session.
  explicit TNVLDatabase(vcl::TComponent* owner);
  // Wipes the password copy.
  ~TNVLDatabase() override;
  // Closes with full virtual dispatch.
  void BeforeDestruction() override;
  void Loaded() override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

  // --- properties
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  // "4.87 "; writes have no effect.
  std::string CurrentVersion() const;
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // A change closes the database first.
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // Taken from the file at each open; the defaults otherwise.
  TNVLCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
  int32_t PageSize() const { return FPageSize; }
  int32_t PagesPerExtent() const { return FPagesPerExtent; }
  // The maintenance operations set these.
  void SetCryptoAlgorithm(TNVLCryptoAlgorithm value) { FCryptoAlgorithm = value; }
  void SetPageSize(int32_t value) { FPageSize = value; }
  void SetPagesPerExtent(int32_t value) { FPagesPerExtent = value; }

  bool Exclusive = false;
  bool HandleShared = false;
  int32_t MaxConnections = kDefaultMaxConnections;
  bool MultiUser = false;
  // No repair or conversion question at open and no progress form.
  bool SilentMode = false;
  bool DisableTempFiles = false;

  TNVLPasswordEvent OnPassword;
  vcl::TNotifyEvent BeforeRepair, AfterRepair;
  TNVLProgressEvent OnRepairProgress;
  vcl::TNotifyEvent BeforeCompact, AfterCompact;
  TNVLProgressEvent OnCompactProgress;
  vcl::TNotifyEvent BeforeChangePassword, AfterChangePassword;
  TNVLProgressEvent OnChangePasswordProgress;
  vcl::TNotifyEvent BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TNVLProgressEvent OnChangeDatabaseSettingsProgress;
  TNVLOnNeedRepairEvent OnNeedRepair;

  // --- binding
  TNVLBaseSession* Handle() const { return FHandle; }
  // Adopts an engine session that belongs to someone else (closing leaves it
  // alone); its owning handle must be this database's session handle. Null
  // only closes.
  void SetHandle(TNVLBaseSession* value);
  bool HandleBorrowed() const { return FHandleBorrowed; }
  TNVLSession* GetSession() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int32_t RefCount() const { return FRefCount; }
  bool InAutomaticRepair() const { return FInAutoRepair; }
  bool InTransaction() const;
  // Whether the file DatabaseFileName exists.
  bool Exists() const;

  // --- data sets working through this database (not owned)
  void AddDataSet(INVLDatabaseDataSet* dataSet);
  void RemoveDataSet(INVLDatabaseDataSet* dataSet);
  int32_t GetDataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  INVLDatabaseDataSet* GetDataSet(int32_t index) const;
  // Disconnects the queries, then the other data sets from the last; always
  // ends with the list empty.
  void CloseDataSets();

  // --- opening and closing
  void Open();
  void Close();
  // A new engine session with this component's settings.
  void CreateHandle();
  void DestroyHandle();
  // The handle of a HandleShared database of the same name in the session.
  bool OpenFromExistingDB();

  // --- engine services (the database must be named, bound and, for the first
  // two, open; for the file operations closed)
  int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  // Connects for the call when closed (and disconnects again, also on failure).
  void GetTablesList(vcl::TStringList& list);
  // Connects when closed and stays connected.
  bool TableExists(const std::string& tableName);
  // Writes a new file; the database stays closed. A file that is open here
  // (20092) or in another process (30670) is not replaced.
  void CreateDatabase();
  bool DeleteDatabase();
  bool RenameDatabase(const std::string& newFileName);

  // --- transactions
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();

  // --- maintenance by copying (NVLMainDatabaseMaintenance.cpp)
  //
  // Each copies every table into a new file made with the wanted settings.
  // Before any file is made the source is opened exclusively and its table
  // list read; a target that is the database file under any spelling (30685)
  // or that exists (30686, a leftover is named and left alone) is refused.
  // The in-place forms write "<file>.tmp" and put it over the database file
  // with one checked rename, holding the source exclusively until the rename
  // is done; on any failure or stop the database file stays as it was and
  // the ".tmp" file is removed.

  // The copy into `newFileName`; True when every table was copied (in repair
  // mode: when the copy was not stopped). The source is closed afterwards.
  bool InternalCopyDatabase(const std::string& newFileName, std::string& log, bool repair,
                            const std::string& newPassword, TNVLCryptoAlgorithm newCryptoAlgorithm,
                            int32_t pageSize, int32_t pagesPerExtent, int32_t maxConnections,
                            const vcl::TNotifyEvent& before, const TNVLProgressEvent& progress,
                            const vcl::TNotifyEvent& after);
  // Into `newFileName`; a failed or stopped copy removes it and raises
  // (30689 with the log for a copy that did not succeed).
  bool CompactDatabase(const std::string& newFileName);
  // In place.
  bool CompactDatabase();
  // Into `newFileName`, errors of single tables and records logged.
  bool RepairDatabase(const std::string& newFileName, std::string& log);
  // In place; False (the file unchanged) when the repair was stopped or the
  // new file could not be made.
  bool RepairDatabase(std::string& log);
  // In place, returning the log; the repair run of Open (a file not closed
  // correctly), whose log is shown in a warning box when not empty. A repair
  // that did not succeed raises 30689.
  virtual std::string RepairDatabase();
  std::string ChangePassword(const std::string& newPassword);
  std::string ChangePassword(const std::string& newPassword, TNVLCryptoAlgorithm newCryptoAlgorithm);
  // 20274 for a connection limit below 1, before any file is touched.
  bool ChangeDatabaseSettings(std::string& log, bool repair, const std::string& newPassword,
                              TNVLCryptoAlgorithm newCryptoAlgorithm, int32_t pageSize, int32_t pagesPerExtent,
                              int32_t maxConnections);
  // Gives the file's unused space back (exclusive open for the call).
  void TruncateDatabase();
  // Writes the executable followed by the database file into `outputFileName`;
  // an output that is either input is refused (30687).
  void MakeExecutableDatabase(const std::string& exeFileName, const std::string& outputFileName);

  // --- checks
  void CheckDatabaseName();
  void CheckSessionName(bool required);
  void CheckActive();
  void CheckInactive();
  void CheckConnected();
  void ValidateName(const std::string& name);

 protected:
  // Asks for the password again: OnPassword, else the password dialog.
  virtual bool GetPassword();
  void DoOnNeedRepair(bool& doRepair);
  void DoOnNeedConvert(bool& doRepair);

 private:
  friend class TNVLSession;
  void ConnectHandle();
  // The file's format version; 0 when the handle is not on a file.
  double HandleFormatVersion() const;
  void TakeSettingsFromHandle();
  void BindToSession(TNVLSession* session);

  std::vector<INVLDatabaseDataSet*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FHandleBorrowed = false;
  bool FReadOnly = false;
  int32_t FRefCount = 0;
  TNVLBaseSession* FHandle = nullptr;
  TNVLSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FPassword;
  TNVLCryptoAlgorithm FCryptoAlgorithm = static_cast<TNVLCryptoAlgorithm>(0);
  int32_t FPageSize = kDefaultPageSize;
  int32_t FPagesPerExtent = kDefaultPagesPerExtent;
  bool FInAutoRepair = false;
};

// The support contact named by error 20238.
extern const char* const SupportAddress;

// Tests only: called at each step of a maintenance copy ("list", "create",
// "table" with the table's position, "truncate", "replace"); an exception it
// raises stands for a failure of that step.
extern std::function<void(const char* step, int32_t index)> MaintenanceFaultHook;

// ===========================================================================
// Wide-string holders of calculated fields
// ===========================================================================

// Cells that hold wide-string values; each cell lives until it is released or
// the list is cleared.
class TNVLWideStringHolders {
 public:
  std::u16string* Add();
  void Release(std::u16string* cell);
  void Clear();
  int32_t Count();

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<std::u16string>> FCells;
};

// Null while the layer is not running.
TNVLWideStringHolders* WideStringHolders();

// ===========================================================================
// The data set over an engine cursor (NVLMainDataSet.cpp)
// ===========================================================================
//
// Record buffer, as the cursor lays it out: the engine record (null bitmap and
// fields) up to the cursor's BookmarkOffset, the record id (6 bytes, page then
// item, little-endian), the bookmark flag byte, then the calculated-field area
// (CalcFieldsSize bytes at the cursor's CalcFieldsOffset). A calculated slot is
// one has-value byte and the value in the field's native size; a wide-string
// slot holds a 32-bit handle (0 = none) into the data set's cell table, freed
// when its buffer is freed or cleared and at close.
//
// Key buffer: the key fields laid out as an engine record, then at the
// cursor's KeyFlagsOffset Modified (1 byte), Exclusive (1 byte) and FieldCount
// (int32).

class TNVLExpression;
class TNVLAO;
class TNVLBLOBStream;

constexpr int32_t kNVLKeyBufferCount = 6;

// Key-flag accessors of a key buffer (offsets after the cursor's KeyFlagsOffset).
bool KeyBufferModified(const TNVLCursor& cursor, const uint8_t* keyBuffer);
void SetKeyBufferModified(const TNVLCursor& cursor, uint8_t* keyBuffer, bool value);
bool KeyBufferExclusive(const TNVLCursor& cursor, const uint8_t* keyBuffer);
void SetKeyBufferExclusive(const TNVLCursor& cursor, uint8_t* keyBuffer, bool value);
int32_t KeyBufferFieldCount(const TNVLCursor& cursor, const uint8_t* keyBuffer);
void SetKeyBufferFieldCount(const TNVLCursor& cursor, uint8_t* keyBuffer, int32_t value);

using TUpdateRecordEvent =
    std::function<void(vcl::TDataSet& dataSet, vcl::TUpdateKind updateKind, vcl::TUpdateAction& updateAction)>;

// The common base of the table and the query: the platform's record-buffer
// protocol over an engine cursor. Descendants supply the cursor (CreateHandle).
class TNVLDataSet : public vcl::TDataSet, public INVLDatabaseDataSet {
 public:
  explicit TNVLDataSet(vcl::TComponent* owner);
  ~TNVLDataSet() override;

  // ---- properties
  std::string CurrentVersion() const;
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool StoreDefs = false;
  TUpdateRecordEvent OnUpdateRecord;

  TNVLCursor* Handle() const { return FHandle; }
  TNVLCursor* ExternalCursor() const { return FExternalCursor; }
  void SetExternalCursor(TNVLCursor* cursor) { FExternalCursor = cursor; }
  TNVLDatabase* Database() const { return FDatabase; }
  TNVLAdvFieldDefs& AdvFieldDefs() { return *FAdvFieldDefs; }
  TNVLAdvIndexDefs& AdvIndexDefs() { return *FAdvIndexDefs; }
  TNVLAdvFieldDefs& RestructureFieldDefs() { return *FRestructureFieldDefs; }
  TNVLAdvIndexDefs& RestructureIndexDefs() { return *FRestructureIndexDefs; }
  TNVLFieldDefs& NVLFieldDefs() { return *FNVLFieldDefs; }
  TNVLIndexDefs& NVLIndexDefs() { return *FNVLIndexDefs; }
  TNVLConstraintDefs& NVLConstraintDefs() { return *FNVLConstraintDefs; }
  uint8_t* OldRecordBuffer() const { return FOldRecordBuffer; }

  // ---- binding to a database
  void CheckInMemoryDatabaseName();
  void CheckDBSessionName();
  TNVLDatabase* OpenDatabase();
  void CloseDatabase(TNVLDatabase* database);
  // Flags 0 open, 1 prepared, 2 executing, 10 provider work; while any is set
  // the data set holds its database and is in the database's data-set list.
  virtual void SetDBFlag(int32_t flag, bool value);
  bool DBFlag(int32_t flag) const { return (FDBFlags >> flag) & 1u; }
  uint16_t DBFlags() const { return FDBFlags; }
  TNVLBaseSession* GetDBHandle() const;
  TNVLSession* GetDBSession() const;
  void GetDatabaseNameList(vcl::TStringList& list);
  bool FieldDefsStored() { return StoreDefs && FieldDefs().Count() > 0; }
  bool IndexDefsStored() { return StoreDefs && IndexDefs().Count() > 0; }
  void SetIndexDefs(const vcl::TIndexDefs& value) { IndexDefs().Assign(value); }
  // Close (the database's CloseDataSets).
  void Disconnect() override;
  // Whether this is a table component (record copy maps by field id only
  // between tables).
  virtual bool IsTable() const { return false; }

  // ---- opening and closing
  void SetActive(bool value) override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }

  // ---- index information
  void GetIndexInfo();
  void SwitchToIndex(const std::string& indexName);
  bool GetIsIndexField(const vcl::TField* field) const;
  bool IsIndexApplied() const;
  bool IsRangeApplied() const;
  bool IsDistinctApplied() const;
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  const std::vector<int32_t>& IndexFieldNumbers() const { return FIndexFieldNumbers; }
  int32_t IndexKeySize() const { return FIndexKeySize; }

  // ---- key buffers
  uint8_t* InitKeyBuffer(uint8_t* buffer);
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  // Whether a current range was in force (and is now reset).
  bool ResetCursorRange();
  uint8_t* KeyBuffer(TNVLKeyIndex index) const { return FKeyBuffers[index]; }
  uint8_t* CurrentKeyBuffer = nullptr;

  // ---- bookmarks and navigation
  bool BookmarkValid(const vcl::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const vcl::TBookmark& a, const vcl::TBookmark& b) override;
  int64_t RecordCount() override;
  int64_t RecNo() override;
  void SetRecNo(int64_t value) override;
  int32_t RecordSize() const override;
  bool GetCurrentRecord(uint8_t* buffer);
  bool GetCanModify() override;
  uint8_t* GetActiveRecordBuffer();

  // ---- field data
  using vcl::TDataSet::GetFieldData;
  using vcl::TDataSet::SetFieldData;
  bool GetFieldData(vcl::TField* field, void* buffer) override;
  void SetFieldData(vcl::TField* field, const void* buffer) override;
  void DataConvert(vcl::TField* field, const void* source, void* dest, bool toNative) override;
  // Between the platform's time stamp / date-time values and the engine's date,
  // time and date-time formats (toNative: towards the engine).
  void DateTimeConvert(vcl::TField* field, const void* source, bool toNative, void* dest);
  // Field `fieldNo` of the active record; `allFields` counts the table's fields,
  // otherwise the visible ones. A wide memo stores 8-bit text of the code page
  // and travels as a wide CLOB value of UTF-16 units: GetFieldValue widens it,
  // SetFieldValue narrows a wide CLOB or wide string value into it.
  void GetFieldValue(TNVLVariant& value, int32_t fieldNo, bool allFields);
  void SetFieldValue(TNVLVariant& value, int32_t fieldNo, bool allFields);
  std::unique_ptr<vcl::TStream> CreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) override;
  // The cursor's stream on the field of the active record (null when none).
  vcl::TStream* InternalCreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode);
  void CloseBlob(vcl::TField* field);
  // Wide-string cells of calculated fields in use.
  int32_t WideCellCount() const { return static_cast<int32_t>(FWideCells.size() - FFreeWideCells.size()); }

  // ---- filters and SQL support
  void ActivateFilters();
  void DeactivateFilters();
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(vcl::TFilterOptions value) override;
  void SetFilterData(const std::string& text, vcl::TFilterOptions options);
  void SetOnFilterRecord(vcl::TFilterRecordEvent value) override;
  bool IsOnFilterRecordApplied() const;
  // The cursor's record-filter callback; `dataSet` is the TNVLDataSet.
  static bool FilterRecord(uint8_t* recordBuffer, void* dataSet);
  bool InternalFilterRecord(uint8_t* recordBuffer);
  void SetSQLFilter(TNVLExpression* expression, TNVLAO* outerAO, TNVLCursor* outerCursor);
  void ApplyProjection(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames);

  // ---- search
  bool Locate(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options) override;
  vcl::Variant Lookup(const std::string& keyFields, const vcl::Variant& keyValues,
                      const std::string& resultFields) override;

  // ---- record copy
  void CopyRecords(TNVLDataSet& destination, std::string& log);
  // Copies every record of `source` into `destination` (any data sets); false
  // when an error was ignored or the progress handler stopped the copy. A
  // destination that is the source raises 10072 before anything is inserted.
  static bool InternalCopyRecords(vcl::TDataSet& source, vcl::TDataSet& destination, std::string& log,
                                  bool& continueCopy, bool ignoreErrors, bool mapByFieldID,
                                  const TNVLProgressEvent& onProgress, int32_t progressMin, int32_t progressMax);

  // ---- provider protocol
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() { return true; }
  std::string PSGetQuoteChar() { return "`"; }
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool commit) override;
  bool PSUpdateRecord(vcl::TUpdateKind kind, vcl::TDataSet* delta, vcl::TUpdateAction& action) override;
  void PSReset() override;

 protected:
  // The engine cursor of the data set, or null; the table and the query
  // supply theirs.
  virtual TNVLCursor* CreateHandle() { return nullptr; }
  // Set by a CreateHandle that has just read every field definition from the
  // new handle: the InternalOpen that follows takes them as they are instead
  // of reading them again. Any close or handle change drops it.
  bool FFieldDefsReadFromHandle = false;
  virtual void DestroyHandle();
  virtual void PrepareCursor() {}

  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalHandleException() override;
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  vcl::TGetResult GetRecord(uint8_t* buffer, vcl::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InitRecord(uint8_t* buffer) override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(const uint8_t* buffer, bool append) override;
  void InternalRefresh() override;
  vcl::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, vcl::TBookmarkFlag flag) override;
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override;
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override;
  void ClearCalcFields(uint8_t* buffer) override;
  bool FindRecord(bool restart, bool goForward) override;

  bool LocateRecord(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options);

  // Stores the database name without the setter's checks and events.
  void StoreDatabaseName(const std::string& value) { FDatabaseName = value; }

  TNVLCursor* FHandle = nullptr;
  TNVLCursor* FExternalCursor = nullptr;

 private:
  friend class TNVLBLOBStream;
  friend class TNVLSession;
  TNVLCursor& Cursor(int32_t code) const;
  // Record number of the record with that id (-1 when it cannot be fetched).
  int64_t RecNoOfBookmark(const uint8_t* bookmark, uint8_t* scratch);
  // Releases the wide-string cells of calculated slots in `buffer`.
  void ReleaseWideCells(uint8_t* buffer);
  std::u16string& WideCell(uint8_t* slot);
  void FreeOldRecordBuffer();

  std::string FSessionName;
  uint8_t* FFilterBuffer = nullptr;
  int32_t FIndexFieldCount = 0;
  std::vector<int32_t> FIndexFieldNumbers;
  int32_t FIndexKeySize = 0;
  uint16_t FDBFlags = 0;
  TNVLDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FReadOnly = false;
  bool FRefreshing = false;
  bool FSearching = false;
  bool FHasWideCalcFields = false;
  uint8_t* FOldRecordBuffer = nullptr;
  std::unique_ptr<TNVLConstraintDefs> FNVLConstraintDefs;
  std::unique_ptr<TNVLFieldDefs> FNVLFieldDefs;
  std::unique_ptr<TNVLIndexDefs> FNVLIndexDefs;
  std::unique_ptr<TNVLAdvIndexDefs> FAdvIndexDefs;
  std::unique_ptr<TNVLAdvFieldDefs> FAdvFieldDefs;
  std::unique_ptr<TNVLAdvIndexDefs> FRestructureIndexDefs;
  std::unique_ptr<TNVLAdvFieldDefs> FRestructureFieldDefs;
  uint8_t* FKeyBuffers[kNVLKeyBufferCount] = {};
  std::vector<std::unique_ptr<std::u16string>> FWideCells;  // handle = index + 1
  std::vector<uint32_t> FFreeWideCells;
};

// A stream on one BLOB field of a data set's active record, over the cursor's
// engine stream. Close() stores the value (through the cursor) and reports a
// failure; destruction without Close() releases the engine stream without
// storing. Without an engine stream it reads and writes nothing.
class TNVLBLOBStream : public TNVLStream, public vcl::IBlobStreamClose {
 public:
  // 10106 for a mode other than read on a read-only data set.
  TNVLBLOBStream(vcl::TField* field, vcl::TBlobStreamMode mode);
  ~TNVLBLOBStream() override;

  void Close() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  void Truncate();
  bool HasEngineStream() const { return FEngine != nullptr; }
  bool StreamModified() const { return FModified; }

 private:
  class TLink;
  friend class TLink;
  void Detach();

  bool FModified = false;
  vcl::TField* FField = nullptr;
  TNVLDataSet* FDataSet = nullptr;
  TNVLStream* FEngine = nullptr;
  TLink* FLink = nullptr;
};

// ===========================================================================
// The table component (NVLMainTable.cpp, NVLMainTableKeys.cpp)
// ===========================================================================
//
// Opens one table of its database by name and carries the table operations:
// create, delete, empty and rename a table, rename a column, add and drop
// indexes, read the structure. Every table operation works through a local
// cursor of its own, made for the call and freed at its end, so it never
// disturbs the cursor of the open data set.
//
// CreateTable replaces an existing table of the same name (the engine's
// contract), like the SQL engine's CREATE TABLE does.
//
// Navigation by the current index: the index is chosen by name (IndexName) or
// by a ';'-separated field list (IndexFieldNames); key search, ranges and the
// master/detail link fill the data set's key buffers and hand them to the
// cursor. Key search and range changes reposition under a shared table lock
// when one is granted (900 tries 100 ms apart) and anyway when it is refused.

using TNVLValues = std::vector<vcl::Variant>;

class TNVLTable : public TNVLDataSet {
 public:
  explicit TNVLTable(vcl::TComponent* owner);
  ~TNVLTable() override;
  bool IsTable() const override { return true; }

  // ---- properties
  const std::string& TableName() const { return FTableName; }
  // Stored as is while loading; otherwise a different name needs a closed
  // data set and sends a property-change event.
  void SetTableName(const std::string& value);
  bool Exclusive = false;
  bool Temporary() const { return FTemporary; }
  // Needs a closed data set; True also makes DatabaseName "TEMP".
  void SetTemporary(bool value);
  // The temp-file setting handed to the cursor when the database component is
  // a temporary one.
  bool DisableTempFiles = false;
  // Whether the table is there: False for an empty DatabaseName and for any
  // failure on the way (a database that cannot be opened, say).
  bool Exists() { return GetTableExists(); }
  bool GetTableExists();
  // The checked form for the layer's own callers: False only when the
  // database answers that the table is not there; every other failure
  // (an empty DatabaseName or TableName included) raises.
  bool CheckedTableExists();
  // "Missing TableName property" when TableName is blank.
  void CheckBlankTableName();
  vcl::TMasterDataLink& MasterLink() { return *FMasterLink; }

  // ---- index selection
  std::string IndexName() const;
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& value);
  // The field of index column `index`; "Field index out of range" outside the
  // current index, "Cannot access index field '%s'" when the data set has no
  // field object for it.
  vcl::TField* IndexFields(int32_t index);
  void SetIndexField(int32_t index, vcl::TField* value);

  // ---- key buffers
  uint8_t* GetKeyBuffer(TNVLKeyIndex keyIndex);
  // Makes the buffer current (saving a copy in kiSave, cleared when `clear`)
  // and enters dsSetKey.
  uint8_t* SetKeyBuffer(TNVLKeyIndex keyIndex, bool clear);
  // Leaves dsSetKey, keeping the edited buffer (`commit`) or the saved copy.
  void PostKeyBuffer(bool commit);
  void CheckSetKeyMode();
  // Only in dsSetKey ("Dataset not in edit or insert mode" otherwise).
  bool KeyExclusive();
  void SetKeyExclusive(bool value);
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t value);
  // Fills buffer `keyIndex` with `values` for the leading index columns; more
  // values than index columns give "Field index out of range" and leave the
  // state and the buffer as they were.
  void SetKeyFields(TNVLKeyIndex keyIndex, const TNVLValues& values);
  void SetKey();
  void EditKey();
  void Post() override;
  void Cancel() override;

  // ---- search
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const TNVLValues& values);
  void FindNearest(const TNVLValues& values);

  // ---- ranges
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void SetRange(const TNVLValues& startValues, const TNVLValues& endValues);
  void ApplyRange();
  void CancelRange();

  // ---- master/detail
  vcl::TDataSource* MasterSource() { return GetDataSource(); }
  // "Circular datalinks are not allowed" when `value` leads back here.
  void SetDataSource(vcl::TDataSource* value);
  void SetMasterSource(vcl::TDataSource* value) { SetDataSource(value); }
  vcl::TDataSource* GetDataSource() override;
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);

  // ---- structure
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DataEvent(vcl::TDataEvent event, intptr_t info) override;
  void DefChanged(vcl::TObject* sender) override;

  // ---- table operations (the data set's database is held for each call)
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void RenameField(const std::string& oldName, const std::string& newName);
  void AddIndex(const std::string& name, const std::string& fields, vcl::TIndexOptions options,
                const std::string& descFields = std::string(),
                const std::string& caseInsFields = std::string());
  // Both take the same exclusive table lock as AddIndex (20228 when refused).
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();

  // ---- services for the SQL engine and batch moves (open table only)
  std::string FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDescList,
                                const vcl::TStringList& caseList, bool& created);
  void ApplyDistinct(vcl::TStringList& fieldNames, const vcl::TStringList& ascDescList,
                     const vcl::TStringList& caseList);
  // The session's last autoincrement value of column `fieldNo` (0-based);
  // by name, of the field's own column.
  int64_t LastAutoincValue(int32_t fieldNo);
  int64_t LastAutoincValue(const std::string& fieldName);

  // ---- provider protocol
  vcl::TIndexDef* PSGetDefaultOrder() override;
  std::string PSGetKeyFields() override;
  std::string PSGetTableName() override { return FTableName; }
  std::unique_ptr<vcl::TIndexDefs> PSGetIndexDefs(vcl::TIndexOptions options) override;
  void PSSetParams(const vcl::TParams& params) override;
  void PSSetCommandText(const std::string& text) override;

  // ---- events of the transfer operations
  vcl::TDataSetNotifyEvent BeforeCopy, AfterCopy;
  TNVLProgressEvent OnCopyProgress;
  vcl::TDataSetNotifyEvent BeforeImport, AfterImport;
  TNVLProgressEvent OnImportProgress;
  vcl::TDataSetNotifyEvent BeforeExport, AfterExport;
  TNVLProgressEvent OnExportProgress;
  vcl::TDataSetNotifyEvent BeforeRestructure, AfterRestructure;
  TNVLProgressEvent OnRestructureProgress;
  vcl::TDataSetNotifyEvent BeforeBatchMove, AfterBatchMove;
  TNVLProgressEvent OnBatchMoveProgress;

  // ======== Transfer operations (NVLMainTableTransfer.cpp) ========
  // Each reports through its Before, progress and After events; an event not
  // assigned falls back to the progress form frmWait unless the database is
  // in SilentMode.

  // The structure and records of any data set into this (inactive) table; a
  // non-engine source takes its index definitions from `indexDefs` (may be
  // null). True when every record arrived.
  bool ImportTable(vcl::TDataSet& source, std::string& log, const vcl::TIndexDefs* indexDefs);
  bool ImportTable(vcl::TDataSet& source);
  // This table's structure and records into `dest`, which `createTableProc`
  // creates.
  bool ExportTable(vcl::TDataSet& dest, const std::function<void()>& createTableProc, std::string& log);
  bool ExportTable(vcl::TDataSet& dest, const std::function<void()>& createTableProc);
  // A copy named `newTableName` in this database (empty file name), in
  // "MEMORY" or in another database file. A destination that is this table
  // (by file identity and the engine's name folding) is refused (30447), also
  // with `overwriteExisting`. False when stopped or an error was logged
  // before the records.
  bool CopyTable(const std::string& newTableName, std::string& log, bool& continueCopy,
                 const std::string& destDatabaseFileName, const std::string& destPassword, bool ignoreErrors,
                 bool overwriteExisting, bool copyIndexes, int32_t progressMin, int32_t progressMax);
  bool CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                 const std::string& destPassword);
  // Rebuilds the (inactive) table from RestructureFieldDefs and
  // RestructureIndexDefs. A stop or a record that cannot be posted leaves the
  // table as it was (False); the old table goes only after every record
  // arrived. 20180 inside a transaction; 30680 when the undo itself fails,
  // naming the table that holds the data.
  bool RestructureTable(std::string& log);
  bool RestructureTable();
  // Merges the records of `source` into this table under `mode`; a source
  // that is this table is refused (30681).
  void BatchMove(TNVLDataSet& source, TNVLBatchMoveType mode, const std::string& indexName);

  // The SQL script of the (inactive) table as ExportToSqlOptions say.
  class TNVLExportToSqlOptions& ExportToSqlOptions();
  void ExportToSQL(vcl::TStream& stream);
  // Refuses the table's own database file under any spelling (30684).
  void ExportToSQL(const std::string& fileName);
  std::string ExportToSQL();

  void InternalBeforeCopy(vcl::TDataSet& sender);
  void InternalOnCopyProgress(vcl::TObject* sender, int32_t percentDone, bool& continueRun);
  void InternalAfterCopy(vcl::TDataSet& sender);
  void InternalBeforeImport(vcl::TDataSet& sender);
  void InternalOnImportProgress(vcl::TObject* sender, int32_t percentDone, bool& continueRun);
  void InternalAfterImport(vcl::TDataSet& sender);
  void InternalBeforeExport(vcl::TDataSet& sender);
  void InternalOnExportProgress(vcl::TObject* sender, int32_t percentDone, bool& continueRun);
  void InternalAfterExport(vcl::TDataSet& sender);
  void InternalBeforeRestructure(vcl::TDataSet& sender);
  void InternalOnRestructureProgress(vcl::TObject* sender, int32_t percentDone, bool& continueRun);
  void InternalAfterRestructure(vcl::TDataSet& sender);
  void InternalBeforeBatchMove(vcl::TDataSet& sender);
  void InternalOnBatchMoveProgress(vcl::TObject* sender, int32_t percentDone, bool& continueRun);
  void InternalAfterBatchMove(vcl::TDataSet& sender);

 private:
  bool SilentDatabase();
  std::shared_ptr<TNVLExportToSqlOptions> FExportToSqlOptions;

 public:
  // ======== end of the transfer operations ========

 protected:
  // A local cursor opened on this table; freed again when opening fails.
  virtual TNVLCursor* GetHandle();
  TNVLCursor* CreateHandle() override;
  void DestroyHandle() override;
  void PrepareCursor() override;
  void DoOnNewRecord() override;

  // The index name a selection stands for (empty for an empty value).
  std::string GetIndexParams(const std::string& value, bool fieldsIndex);
  void SetIndex(const std::string& value, bool fieldsIndex);
  // Reapplies the master's range when the link is active and has fields.
  void CheckMasterRange();
  void UpdateRange();
  void SetLinkRanges(const std::vector<vcl::TField*>& masterFields);
  bool SetCursorRange();
  // Hands the lookup buffer and its field count to the cursor's search.
  uint8_t* PrepareKeySearch();
  void MasterChanged();
  void MasterDisabled();

  // Every GUID definition of FieldDefs gets size 38.
  void AutoCorrectFieldDefs();
  // Values cast to the storage type (empty text: NULL), sizes 0 where the
  // type takes none, GUID 38.
  void AutoCorrectAdvFieldDefs();
  // The structure checks that run before CreateTable reaches the engine.
  void CheckAdvFieldDefs();
  void InternalInitFieldDefs() override;

 private:
  // A local cursor for one table operation: this table, exclusive, writable.
  std::unique_ptr<TNVLLocalCursor> NewOperationCursor();
  // The temp-file setting for a cursor of this table.
  bool TempFilesDisabled() const;
  // ENVLException `code` naming `operation` inside a transaction.
  void RefuseInTransaction(int32_t code, const char* operation);
  // Persistent data fields that FieldDefs lacks are added to it.
  void AddMissingPersistentFields();
  // 10424 for two columns whose names (cut to the stored length) differ at
  // most in case.
  void CheckFieldNames();
  // 30455 for an index of AdvIndexDefs over a BLOB column.
  void CheckIndexColumns();
  // Runs `body` on the data set's cursor or a temporary one, with its field
  // definitions refreshed, under the exclusive table lock (20228 when refused).
  void RunUnderExclusiveLock(const std::function<void(TNVLCursor&)>& body);
  // After the conversions a GUID column reads back with the size it has.
  void CorrectReadFieldDefs();

  std::string FTableName;
  bool FTemporary = false;
  std::string FIndexSelection;
  bool FFieldsIndex = false;
  std::unique_ptr<vcl::TMasterDataLink> FMasterLink;
};

// ===========================================================================
// The query component (NVLMainQuery.cpp)
// ===========================================================================
//
// Runs SQL text. Preparing makes an SQL processor through the factory that
// the SQL layer installs when the library loads (components cannot reach the
// SQL layer themselves); the processor parses the text, runs it and owns the
// result cursor, which the query shows as its records without owning it.
//
// Parameters: with ParamCheck on, every change of the SQL text rebuilds Params
// from the ":name" markers of the text (the values of parameters of the same
// name are carried over); a "?" marker takes the parameter of its position.
// Values reach the processor as typed values, never as SQL text. A data source set as DataSource acts as master:
// parameters that were given no value take the master fields of their names,
// and the query runs again when the master moves.

// What a query needs of an SQL processor.
class INVLSQLProcessor {
 public:
  virtual ~INVLSQLProcessor() = default;
  virtual void SetRequestLive(bool value) = 0;
  virtual void SetInMemory(bool value) = 0;
  // Stores the text; the processor parses it when it first runs.
  virtual void PrepareStatement(const std::string& sql) = 0;
  // The parameter values of the next run, in the order of the query's
  // parameter collection.
  virtual void ClearParams() = 0;
  virtual void AddParam(const std::string& name, const TNVLVariant& value) = 0;
  // Runs the statements; the result cursor of the last one (owned by the
  // processor), or null when it has none.
  virtual TNVLCursor* OpenQuery() = 0;
  virtual TNVLCursor* ExecuteQuery() = 0;
  // The rows the statements of the last run affected.
  virtual int64_t RowsAffected() const = 0;
  // Whether the result of the last run may not be edited.
  virtual bool ReadOnly() const = 0;
};

class TNVLQuery;
// Makes the processor of a query; installed by the SQL layer.
using TNVLSQLProcessorFactory = std::unique_ptr<INVLSQLProcessor> (*)(TNVLQuery& query);
extern TNVLSQLProcessorFactory SQLProcessorFactory;

class TNVLQueryDataLink : public vcl::TDetailDataLink {
 public:
  explicit TNVLQueryDataLink(TNVLQuery* query) : FQuery(query) {}
  vcl::TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(vcl::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TNVLQuery* FQuery;
};

class TNVLQuery : public TNVLDataSet {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TNVLQuery(vcl::TComponent* owner);
  ~TNVLQuery() override;
  void BeforeDestruction() override;
  bool IsQuery() const override { return true; }

  // ---- properties
  vcl::TStringList& SQL() { return *FSQL; }
  const vcl::TStringList& SQL() const { return *FSQL; }
  // Takes over `value` when its text differs (closing and unpreparing first).
  void SetQuery(const vcl::TStringList& value);
  vcl::TParams& Params() { return *FParams; }
  // Assigns the values of `value` to the parameters of the same names.
  void SetParamsList(const vcl::TParams& value);
  vcl::TParam& ParamByName(const std::string& name) { return FParams->ParamByName(name); }
  int32_t GetParamsCount() const { return FParams->Count(); }
  int32_t ParamCount() const { return GetParamsCount(); }
  bool ParamCheck = true;
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // The text the last parameter parsing produced.
  const std::string& Text() const { return FText; }
  vcl::TDataSource* GetDataSource() override;
  vcl::TDataSource* DataSource() { return GetDataSource(); }
  // "Circular datalinks are not allowed" when `value` leads back here.
  void SetDataSource(vcl::TDataSource* value);
  // The block read from the stored property "Data"; empty when none.
  bool HasBinaryData() const { return FBinaryData != nullptr; }
  const std::string& BinaryData() const;
  void SetBinaryData(const std::string& value);

  // ---- preparing and running
  bool Prepared() const { return FPrepared; }
  void SetPrepare(bool value);
  void Prepare();
  void UnPrepare();
  void ExecSQL();
  // While prepared the processor's count, otherwise the stored one (-1 before
  // any run).
  int64_t GetRowsAffected() const;
  int64_t RowsAffected() const { return GetRowsAffected(); }
  INVLSQLProcessor* Statement() const { return FStatement.get(); }

  void Disconnect() override;
  void SetDBFlag(int32_t flag, bool value) override;
  void GetDetailLinkFields(std::vector<vcl::TField*>& masterFields, std::vector<vcl::TField*>& detailFields);
  // Runs the query again when its master's data set is active.
  void RefreshParams();

  // ---- provider protocol
  void PSExecute() override { ExecSQL(); }
  vcl::TIndexDef* PSGetDefaultOrder() override;
  vcl::TParams* PSGetParams() override { return FParams.get(); }
  std::string PSGetTableName() override;
  void PSSetCommandText(const std::string& text) override;
  void PSSetParams(const vcl::TParams& params) override;

  void DefineProperties(vcl::TFiler& filer) override;

 protected:
  TNVLCursor* CreateHandle() override;
  void InternalRefresh() override;
  void SetPrepared(bool value);
  void PrepareSQL(const std::string& sql) { GetStatementHandle(sql); }
  void GetStatementHandle(const std::string& sql);
  void FreeStatement();
  TNVLCursor* CreateCursor(bool genHandle);
  TNVLCursor* GetQueryCursor(bool genHandle);
  void SetParamsFromCursor();
  void QueryChanged();

 private:
  friend class TNVLQueryDataLink;
  void ReadParamData(vcl::TReader& reader);
  void WriteParamData(vcl::TWriter& writer);
  bool ParamDataStored(const vcl::TFiler& filer) const;

  std::unique_ptr<INVLSQLProcessor> FStatement;
  std::unique_ptr<vcl::TStringList> FSQL;
  bool FPrepared = false;
  std::unique_ptr<vcl::TParams> FParams;
  std::string FText;
  std::unique_ptr<TNVLQueryDataLink> FDataLink;
  int64_t FRowsAffected = -1;
  bool FRequestLive = false;
  std::unique_ptr<std::string> FBinaryData;
  bool FCheckRowsAffected = false;
};

}  // namespace nvl
