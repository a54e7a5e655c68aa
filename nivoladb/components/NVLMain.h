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

#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLMainDefs.h"  // the public definitions and their conversions
#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/classes/SyncObjs.h"
#include "platform/db/DB.h"

namespace nvl {

class TNVLDatabase;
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

  // The repair run of Open (a file not closed correctly); returns the log,
  // shown in a warning box when not empty. The maintenance unit provides it;
  // until then it raises 30671.
  virtual std::string RepairDatabase();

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

}  // namespace nvl
