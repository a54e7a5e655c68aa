// Unit NVLMain: the data-access components through which a host reaches the
// engine (sessions and the session list, the engine error of record
// operations) and the start-up and shut-down of the whole component layer.
//
// Start-up and shut-down: InitializeComponents() makes, in this order, the
// engine's database list with the "MEMORY" and "TEMP" objects (clearing the
// design-mode flag), the progress form frmWait, the session list, the default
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

#include "nivoladb/types/NVLBase.h"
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

  bool KeepConnections = true;
  vcl::TNotifyEvent OnStartup;
  TNVLDatabaseNotifyEvent OnDBNotify;

 private:
  friend class TNVLSessionList;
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
