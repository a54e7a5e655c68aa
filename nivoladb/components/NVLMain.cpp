// The component layer's start-up and shut-down, the session handles, the
// engine error of record operations and the sessions.
#include "nivoladb/components/NVLMain.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/ui/Forms.h"
#include "platform/win/Locale.h"

namespace nvl {

// ===========================================================================
// Start-up and shut-down
// ===========================================================================

namespace {

// A function-local static exists from its first use, whatever the order in which other static
// objects are built. It must be recursive: Sessions() calls InitializeComponents() while holding
// it, and a failed start calls FinalizeComponents() the same way.
std::recursive_mutex& StartLock() {
  static std::recursive_mutex lock;
  return lock;
}

// These pointers are atomic because Sessions(), Session() and WideStringHolders() read them
// without the start lock.
std::atomic<TNVLSessionList*> gSessions{nullptr};
std::atomic<TNVLSession*> gSession{nullptr};
std::atomic<TNVLWideStringHolders*> gHolders{nullptr};
// Guarded by StartLock().
bool gRunning = false;
// Set while a start is under way. On the starting thread the recursive lock does not stop a nested
// call, so this flag has to.
bool gStarting = false;
bool gStopping = false;
bool gAtExitRegistered = false;

std::atomic<bool> gEngineFlag{false};
// The handle made current last. Sessions keep their own pointer in FHandle, so switching sessions
// replaces this one without freeing anything.
std::atomic<TNVLSessionComponentManager*> gCurrentHandle{nullptr};

// An exception leaving an exit handler would end the process through std::terminate, so nothing
// may get out of here.
void FinalizeAtExit() {
  try {
    FinalizeComponents();
  } catch (...) {
  }
}

// Compares without regard to case by the user's locale. The length -1 makes both texts end at
// their first zero byte.
bool AnsiSameText(const std::string& a, const std::string& b) {
  return vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, vcl::NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         vcl::CSTR_EQUAL;
}

}  // namespace

vcl::TCriticalSection& ActivationLock() {
  static vcl::TCriticalSection lock;
  return lock;
}

void InitializeComponents() {
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  // Repeated calls do nothing, and neither do calls made from inside a start or a shut-down.
  if (gRunning || gStarting || gStopping) return;
  gStarting = true;
  try {
    InitializeEngine();
    RegisterDiskEngine();
    IsDesignMode = false;
    CreateWaitForm();
    // The list must be published before the default session is created, because the session's
    // constructor joins it through Sessions(). Being the first to join is also what marks that
    // session as the default one.
    gSessions.store(new TNVLSessionList());
    TNVLSession* defaultSession = vcl::Create<TNVLSession>(nullptr);
    gSession.store(defaultSession);
    defaultSession->SetSessionName("Default");
    gHolders.store(new TNVLWideStringHolders());
  } catch (...) {
    gStarting = false;
    // FinalizeComponents() returns at once unless the layer counts as running, so the flag is set
    // just to let it free the parts that were already made.
    gRunning = true;
    FinalizeComponents();
    throw;
  }
  gStarting = false;
  gRunning = true;
  if (!gAtExitRegistered) {
    // Everything the shut-down touches exists before the exit handler is
    // registered, so that it is destroyed only after the handler ran.
    ActivationLock();
    vcl::Application();
    vcl::DialogHooks();
    // Registered once per process, however often the layer is started and stopped. If atexit
    // refuses, the flag stays false and the next start tries again.
    gAtExitRegistered = std::atexit(FinalizeAtExit) == 0;
  }
}

void FinalizeComponents() {
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  if (!gRunning || gStopping) return;
  gStopping = true;
  // Sessions first (the default one last), while the list and the default
  // session can still be reached by the sessions that close.
  if (TNVLSessionList* list = gSessions.load()) {
    // An error while closing must not stop the rest of the shut-down, so it is swallowed and the
    // pointers are cleared all the same.
    try {
      list->CloseAll();
    } catch (...) {
    }
    gSession.store(nullptr);
    gSessions.store(nullptr);
    delete list;
  }
  gSession.store(nullptr);
  FreeEngine();
  FinalizeEngine();
  // The exchange takes the pointer away before the object is deleted, so a later
  // WideStringHolders() call gets null and not a freed address.
  if (TNVLWideStringHolders* holders = gHolders.exchange(nullptr)) {
    holders->Clear();
    delete holders;
  }
  FreeWaitForm();
  gRunning = false;
  gStopping = false;
}

// True only after a start has completed: during the start it is still false, and it stays true
// until the shut-down has finished its last step.
bool ComponentsInitialized() {
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  return gRunning;
}

// The first test avoids the lock once the list exists. Otherwise the layer is started on demand,
// also after an earlier shut-down has finished. A call from inside a start or shut-down starts
// nothing and may get null, so callers on those paths must test the result.
TNVLSessionList* Sessions() {
  if (TNVLSessionList* list = gSessions.load()) return list;
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  if (!gStarting && !gStopping) InitializeComponents();
  return gSessions.load();
}

TNVLSession* Session() {
  if (TNVLSession* s = gSession.load()) return s;
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  if (!gStarting && !gStopping) InitializeComponents();
  return gSession.load();
}

// Unlike Sessions(), this does not start the layer; it gives null until a start has made the
// holders.
TNVLWideStringHolders* WideStringHolders() {
  return gHolders.load();
}

// The flag is only ever raised here. An owner that is not designing does not lower it; the next
// start of the layer does.
void SetDesignModeFromOwner(const vcl::TComponent* owner) {
  if (!IsDesignMode && owner && owner->IsDesigning()) IsDesignMode = true;
}

// Two decimals and a trailing space: a version of 3.5 would read "3.50 ". With to_chars the
// decimal mark is a point in every locale.
std::string CurrentVersion() {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, NVLDBVersion, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr) + " ";
}

void ShowErrorMessage(const std::string& text) {
  vcl::ShowError(text);
}

void ShowWarningMessage(const std::string& text) {
  vcl::ShowWarning(text);
}

// ===========================================================================
// Handles
// ===========================================================================

void InitEngine() {
  // The exchange lets just one of several callers through, so the default handle is created once
  // until FreeEngine() clears the flag.
  if (gEngineFlag.exchange(true)) return;
  delete gCurrentHandle.exchange(new TNVLSessionComponentManager());
}

// Deletes whichever handle is current, not a particular one. The default session must therefore
// make its own handle current before it calls this.
void FreeEngine() {
  if (!gEngineFlag.exchange(false)) return;
  delete gCurrentHandle.exchange(nullptr);
}

bool EngineInitialized() {
  return gEngineFlag.load();
}

TNVLSessionComponentManager* GetEngineSessionHandle() {
  if (!gEngineFlag.load()) throw ENVLException(20007, "Database Engine is not initialized");
  return gCurrentHandle.load();
}

void SetCurrentSessionHandle(TNVLSessionComponentManager* handle) {
  gCurrentHandle.store(handle);
}

void CreateSessionHandle(TNVLSessionComponentManager*& handle) {
  handle = new TNVLSessionComponentManager();
}

// The caller's variable is nulled as well, so a second call deletes null and does nothing.
void FreeSessionHandle(TNVLSessionComponentManager*& handle) {
  delete handle;
  handle = nullptr;
}

// ===========================================================================
// Engine result codes
// ===========================================================================

std::string EngineResultText(int32_t resultCode) {
  static const char* const kTexts[] = {
      "Error adding record",
      "Error updating record",
      "Error deleting record",
      "Error updating record - record was modified by other process",
      "Error deleting record - record was modified by other process",
      "Error updating record - record was deleted by other process",
      "Error deleting record - record was deleted by other process",
      "",
      "Cannot update record in temporary mode",
      "Cannot delete record in temporary mode",
      "Cannot cancel operation in temporary mode",
      "Record is locked",
      "Table is locked",
  };
  // The table is indexed by -code - 1: -1 gives entry 0 and -13 the last one, entry 12. Codes
  // outside -13 to -1, among them 0, give an empty text.
  if (resultCode > -1 || resultCode < -13) return std::string();
  return kTexts[-resultCode - 1];
}

namespace {
std::string EngineErrorText(int32_t resultCode, const std::string& message) {
  // Code -8 has an empty entry in the table and takes its text from the caller. With other codes
  // the caller's message is not used.
  return resultCode == -8 ? message : EngineResultText(resultCode);
}
}  // namespace

// The code's text is worked out twice because the base class needs it for the full message before
// FCodeText exists.
ENVLEngineError::ENVLEngineError(int32_t resultCode, const std::string& message)
    : vcl::EDatabaseError("Nivolane Engine Error # " + std::to_string(resultCode) + " " +
                          EngineErrorText(resultCode, message)),
      FResultCode(resultCode),
      FCodeText(EngineErrorText(resultCode, message)) {}

void DbiError(int32_t resultCode, const std::string& message) {
  throw ENVLEngineError(resultCode, message);
}

// Zero is success and any other value raises, including codes without a text of their own; the
// number still appears in the message.
void Check(int32_t resultCode, const std::string& message) {
  if (resultCode != 0) DbiError(resultCode, message);
}

// ===========================================================================
// The session list
// ===========================================================================

TNVLSessionList::~TNVLSessionList() {
  try {
    CloseAll();
  } catch (...) {
  }
}

void TNVLSessionList::AddSession(TNVLSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Whoever joins an empty list becomes the default session, which shares the engine's handle
  // instead of creating its own.
  if (FSessions.empty()) session->FDefault = true;
  FSessions.push_back(session);
  session->FInSessionList = true;
}

void TNVLSessionList::RemoveSession(TNVLSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // A session that is not in the list is passed over without an error; its flag is cleared either
  // way.
  auto it = std::find(FSessions.begin(), FSessions.end(), session);
  if (it != FSessions.end()) FSessions.erase(it);
  session->FInSessionList = false;
}

void TNVLSessionList::CloseAll() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Freeing a session takes it out of FSessions, so the loop walks a copy. That removal also locks
  // FLock again on this thread, which is why the lock is recursive. Going backwards frees the
  // session that joined first last.
  const std::vector<TNVLSession*> snapshot = FSessions;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    // A session may already be gone with an earlier one that owned it.
    if (std::find(FSessions.begin(), FSessions.end(), *it) == FSessions.end()) continue;
    (*it)->Free();
  }
}

int32_t TNVLSessionList::Count() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int32_t>(FSessions.size());
}

TNVLSession* TNVLSessionList::GetSession(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (index < 0 || index >= static_cast<int32_t>(FSessions.size())) vcl::RaiseListIndexError(index);
  return FSessions[static_cast<size_t>(index)];
}

TNVLSession* TNVLSessionList::GetCurrentSession() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TNVLSessionComponentManager* current = gCurrentHandle.load();
  // Inactive sessions hold a null handle, so without this test a null current handle would match
  // the first of them.
  if (!current) return nullptr;
  for (TNVLSession* s : FSessions)
    if (s->FHandle == current) return s;
  return nullptr;
}

// A null session is ignored and leaves the current handle as it was. An inactive session makes the
// current handle null.
void TNVLSessionList::SetCurrentSession(TNVLSession* session) {
  if (session) SetCurrentSessionHandle(session->FHandle);
}

// An empty name means the default session. Other names are compared without regard to case, so
// "DEFAULT" finds "Default"; an unknown name gives null.
TNVLSession* TNVLSessionList::FindSession(const std::string& sessionName) {
  if (sessionName.empty()) return Session();
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (TNVLSession* s : FSessions)
    if (AnsiSameText(s->FSessionName, sessionName)) return s;
  return nullptr;
}

TNVLSession* TNVLSessionList::GetSessionByName(const std::string& sessionName) {
  if (sessionName.empty()) return Session();
  TNVLSession* s = FindSession(sessionName);
  if (!s) throw ENVLException(20002, "Invalid session name '%s'", {sessionName});
  return s;
}

void TNVLSessionList::GetSessionNames(vcl::TStringList& list) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  list.BeginUpdate();
  try {
    list.Clear();
    for (TNVLSession* s : FSessions) list.Add(s->FSessionName);
  } catch (...) {
    // BeginUpdate needs its EndUpdate on the error path too, or the caller's list would stay in
    // its updating state.
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

TNVLSession* TNVLSessionList::OpenSession(const std::string& sessionName) {
  TNVLSession* s = FindSession(sessionName);
  if (!s) {
    // A session made here has no owner. It lives until the caller frees it or CloseAll() does. If
    // naming it fails it is freed at once, so no unnamed session stays in the list.
    s = vcl::Create<TNVLSession>(nullptr);
    try {
      s->SetSessionName(sessionName);
    } catch (...) {
      s->Free();
      throw;
    }
  }
  s->SetActive(true);
  return s;
}

int32_t TNVLSessionList::TakeSessionNumber() {
  // Picks the lowest free number: with 0 and 2 taken it gives 1, with 0 and 1 taken it appends 2.
  // The callers hold the activation lock, since nothing is locked here. The index is worked out
  // before push_back, which would invalidate the iterator.
  auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int32_t>(it - FSessionNumbers.begin());
  if (it == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *it = true;
  return number;
}

void TNVLSessionList::ReleaseSessionNumber(int32_t number) {
  if (number >= 0 && number < static_cast<int32_t>(FSessionNumbers.size()))
    FSessionNumbers[static_cast<size_t>(number)] = false;
}

// ===========================================================================
// Sessions
// ===========================================================================

TNVLSession::TNVLSession(vcl::TComponent* owner) : vcl::TComponent(owner) {
  // The check runs before the session joins the list, so one that is refused never appears there.
  ValidateAutoSession(owner, false);
  SetDesignModeFromOwner(owner);
  // While the layer shuts down there is no list to join.
  if (TNVLSessionList* list = Sessions()) list->AddSession(this);
}

void TNVLSession::BeforeDestruction() {
  vcl::TComponent::BeforeDestruction();
  // Closing the databases runs while the derived classes are complete.
  try {
    SetActive(false);
  } catch (...) {
  }
}

TNVLSession::~TNVLSession() {
  // Calls StartSession directly because SetActive only records the wish while the component is
  // loading. Nothing may leave a destructor, hence the catch.
  if (Active()) {
    try {
      StartSession(false);
    } catch (...) {
    }
  }
  if (FAutoSessionName && FSessionNumber >= 0) {
    vcl::TCriticalSectionGuard lock(ActivationLock());
    // Reads the pointer itself and not Sessions(), which could start the layer again from a
    // destructor.
    if (TNVLSessionList* list = gSessions.load()) list->ReleaseSessionNumber(FSessionNumber);
  }
  if (FInSessionList)
    if (TNVLSessionList* list = gSessions.load()) list->RemoveSession(this);
}

TNVLDatabase* TNVLSession::GetDatabase(int32_t index) const {
  if (index < 0 || index >= GetDatabaseCount()) vcl::RaiseListIndexError(index);
  return FDatabases[static_cast<size_t>(index)];
}

void TNVLSession::SetActive(bool value) {
  // Properties may arrive in any order while loading, so the wish is kept and carried out in
  // Loaded().
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (value != Active()) StartSession(value);
}

void TNVLSession::StartSession(bool value) {
  vcl::TCriticalSectionGuard lock(ActivationLock());
  if (value) {
    // The event comes before the name is checked and while the session is still inactive, so a
    // handler can still supply the name.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) vcl::DatabaseError("Session name missing", this);
    if (!FDefault) {
      // The default session is started first, so a named session never runs without it while it
      // exists.
      if (TNVLSession* defaultSession = Session(); defaultSession && defaultSession != this)
        defaultSession->SetActive(true);
      CreateSessionHandle(FHandle);
    } else {
      InitEngine();
      FHandle = GetEngineSessionHandle();
    }
    return;
  }
  // This session's handle must be current before the branches below: in the default session's case
  // FreeEngine() deletes the current handle, which has to be this one.
  SetCurrentSessionHandle(FHandle);
  CloseDatabases();
  if (FDefault) {
    FreeEngine();
    FHandle = nullptr;
  } else {
    FreeSessionHandle(FHandle);
    TNVLSession* defaultSession = Session();
    // The handle just freed was the current one. Moving on to the default session's handle, or to
    // null, keeps the global pointer from referring to deleted memory.
    SetCurrentSessionHandle(defaultSession ? defaultSession->FHandle : nullptr);
  }
  FHandle = nullptr;
}

void TNVLSession::Loaded() {
  vcl::TComponent::Loaded();
  // The names are passed on before activation, so that databases beside the session already carry
  // its name when it starts.
  if (FAutoSessionName) SetSessionNames();
  if (FStreamedActive) SetActive(true);
}

// Asking for the handle has side effects: an active session becomes the current one, an inactive
// one is started. While the component is loading the start is only recorded and the result is
// null.
TNVLSessionComponentManager* TNVLSession::GetHandle() {
  if (FHandle)
    SetCurrentSessionHandle(FHandle);
  else
    SetActive(true);
  return FHandle;
}

void TNVLSession::MakeCurrent() {
  GetHandle();
}

// The activation lock is taken at every level (it is re-entrant), so that a
// second thread locking the same session waits like one locking another.
void TNVLSession::LockSession() {
  ActivationLock().Enter();
  // Only the outermost level makes the session current. Two nested calls enter the lock twice but
  // call MakeCurrent() once. If that fails, the lock is left again and the count stays 0, so the
  // caller must not unlock.
  if (FLockCount == 0) {
    try {
      MakeCurrent();
    } catch (...) {
      ActivationLock().Leave();
      throw;
    }
  }
  ++FLockCount;
}

void TNVLSession::UnlockSession() {
  // A call without a matching LockSession() must not leave a lock it never entered.
  if (FLockCount == 0) return;
  --FLockCount;
  ActivationLock().Leave();
}

void TNVLSession::CheckInactive() {
  if (Active()) vcl::DatabaseError("Cannot perform this operation on an active session", this);
}

void TNVLSession::ValidateAutoSession(vcl::TComponent* owner, bool allSessions) {
  if (!owner) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    vcl::TComponent* c = owner->Components(i);
    // The session may already be among its owner's components; without this test it would refuse
    // itself when allSessions is set.
    if (c == this) continue;
    auto* other = dynamic_cast<TNVLSession*>(c);
    if (!other) continue;
    if (allSessions)
      vcl::DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or data-module", this);
    if (other->FAutoSessionName)
      vcl::DatabaseErrorFmt(
          "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
          {other->Name()}, this);
  }
}

void TNVLSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    ValidateAutoSession(Owner(), true);
    // A value of -1 means that no number is held, which the later branches and the destructor test
    // for.
    FSessionNumber = -1;
    {
      vcl::TCriticalSectionGuard lock(ActivationLock());
      TNVLSessionList* list = Sessions();
      if (!list) vcl::DatabaseError("Session list is not available", this);
      FSessionNumber = list->TakeSessionNumber();
    }
    try {
      UpdateAutoSessionName();
    } catch (...) {
      vcl::TCriticalSectionGuard lock(ActivationLock());
      // The name was refused, so the number goes back for others to use, and the property keeps
      // its old value because it is assigned only at the end.
      if (TNVLSessionList* list = Sessions()) list->ReleaseSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
  } else if (FSessionNumber >= 0) {
    vcl::TCriticalSectionGuard lock(ActivationLock());
    if (TNVLSessionList* list = Sessions()) list->ReleaseSessionNumber(FSessionNumber);
  }
  FAutoSessionName = value;
}

void TNVLSession::UpdateAutoSessionName() {
  // The flag lets SetSessionName through while automatic naming is on. It is lowered on both
  // paths, or the name would stay open to changes from outside.
  FUpdatingAutoSessionName = true;
  try {
    // Numbers count from 0 and names from 1: a component called "Main" that holds number 0 becomes
    // "Main_1".
    SetSessionName(vcl::Format("%s_%d", {Name(), FSessionNumber + 1}));
    SetSessionNames();
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TNVLSession::SetSessionName(const std::string& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    vcl::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  if (!value.empty()) {
    TNVLSessionList* list = Sessions();
    TNVLSession* other = list ? list->FindSession(value) : nullptr;
    // Finding itself is allowed, so a session can change just the case of its name. An empty name
    // skips this test but is refused when the session starts.
    if (other && other != this) vcl::DatabaseErrorFmt("Duplicate session name '%s'", {value}, this);
  }
  FSessionName = value;
}

void TNVLSession::SetName(const std::string& name) {
  // The base class goes first because the automatic name is built from the new component name.
  vcl::TComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// Frees and closes may take databases out of the list as they go.
void TNVLSession::CloseDatabases() {
  const std::vector<TNVLDatabase*> snapshot = FDatabases;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    TNVLDatabase* database = *it;
    if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end()) continue;
    // A temporary database was made by the session and is freed. One that belongs to the program
    // is only closed and stays in the list.
    if (database->Temporary())
      database->Free();
    else
      database->Close();
  }
}

void TNVLSession::SetSessionNames() {
  vcl::TComponent* owner = Owner();
  if (!owner) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i)
    if (auto* database = dynamic_cast<TNVLDatabase*>(owner->Components(i)))
      if (!AnsiSameText(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
}

// A database inserted beside a session with an automatic name joins it (the
// whole binding, so that the list it is in and the session it names agree).
void TNVLSession::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  vcl::TComponent::Notification(component, operation);
  if (!FAutoSessionName || operation != vcl::opInsert) return;
  if (auto* dataSet = dynamic_cast<TNVLDataSet*>(component)) {
    dataSet->FSessionName = FSessionName;
    return;
  }
  auto* database = dynamic_cast<TNVLDatabase*>(component);
  // A connected database is left alone, as its connection belongs to the session it was opened
  // under.
  if (!database || database->FSession == this || database->Connected()) return;
  if (database->FSession) {
    database->FSession->RemoveDatabase(database);
    database->FSession->RemoveFreeNotification(database);
  }
  database->FSessionName = FSessionName;
  database->BindToSession(this);
}

void TNVLSession::AddDatabase(TNVLDatabase* database) {
  FDatabases.push_back(database);
  // The event follows the change, so a handler already finds the database in the list; on removal
  // it no longer does.
  DBNotification(dbAdd, database);
}

void TNVLSession::RemoveDatabase(TNVLDatabase* database) {
  auto it = std::find(FDatabases.begin(), FDatabases.end(), database);
  // A repeated removal ends here and sends no second event.
  if (it == FDatabases.end()) return;
  FDatabases.erase(it);
  DBNotification(dbRemove, database);
}

TNVLDatabase* TNVLSession::FindDatabase(const std::string& databaseName) {
  for (TNVLDatabase* d : FDatabases)
    if ((!d->DatabaseName().empty() || d->Temporary()) && AnsiSameText(d->DatabaseName(), databaseName))
      return d;
  return nullptr;
}

TNVLDatabase* TNVLSession::DoFindDatabase(const std::string& databaseName, vcl::TComponent* owner) {
  // A shared database with the same owner comes first, for instance one on the caller's own form.
  // Without such a match any database of that name in the session will do.
  if (owner)
    for (TNVLDatabase* d : FDatabases)
      if (d->Owner() == owner && d->HandleShared && AnsiSameText(d->DatabaseName(), databaseName)) return d;
  return FindDatabase(databaseName);
}

TNVLBaseSession* TNVLSession::FindDatabaseHandle(const std::string& databaseName) {
  for (TNVLDatabase* d : FDatabases)
    if (d->Handle() && d->HandleShared && AnsiSameText(d->DatabaseName(), databaseName)) return d->Handle();
  return nullptr;
}

TNVLDatabase* TNVLSession::DoOpenDatabase(const std::string& databaseName, vcl::TComponent* owner) {
  LockSession();
  // Gives the lock back on return and on an exception. It is declared outside the try, so a failed
  // database is freed while the lock is still held.
  struct Unlock {
    TNVLSession* s;
    ~Unlock() { s->UnlockSession(); }
  } unlock{this};
  TNVLDatabase* database = DoFindDatabase(databaseName, owner);
  TNVLDatabase* made = nullptr;
  try {
    if (!database) {
      made = vcl::Create<TNVLDatabase>(this);
      made->SetDatabaseName(databaseName);
      made->SetKeepConnection(KeepConnections);
      made->SetTemporary(true);
      made->SilentMode = true;
      database = made;
    }
    database->Open();
    // Counted only after a successful open, so a failure leaves the count of an existing database
    // unchanged.
    ++database->FRefCount;
  } catch (...) {
    // Only a database made in this call is freed; one that was found belongs to someone else.
    if (made) made->Free();
    throw;
  }
  return database;
}

void TNVLSession::CloseDatabase(TNVLDatabase* database) {
  if (!database) return;
  // A use count of 2 drops to 1 and the database stays open; at 1 it reaches 0 and the database is
  // closed, or freed if temporary. A count of 0 stays 0. KeepConnection holds an unused database
  // open until DropConnections() or the end of the session.
  if (database->FRefCount != 0) --database->FRefCount;
  if (database->FRefCount != 0 || database->KeepConnection()) return;
  if (!database->Temporary())
    database->Close();
  else if (!database->IsDestroying())
    database->Free();
}

void TNVLSession::DropConnections() {
  // Frees the temporary databases nobody uses, even where KeepConnection held them open. The walk
  // is over a copy because each one freed may change the list.
  const std::vector<TNVLDatabase*> snapshot = FDatabases;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
    if (std::find(FDatabases.begin(), FDatabases.end(), *it) != FDatabases.end() && (*it)->Temporary() &&
        (*it)->RefCount() == 0)
      (*it)->Free();
}

void TNVLSession::GetDatabaseNames(vcl::TStringList& list) {
  vcl::TStringList sorted;
  sorted.SetSorted(true);
  // The names are gathered and sorted in a separate list, and the caller's list is replaced in one
  // step at the end.
  for (TNVLDatabase* d : FDatabases) sorted.Add(d->DatabaseName());
  list.Assign(sorted);
}

void TNVLSession::GetTableNames(const std::string& databaseName, vcl::TStringList& list) {
  list.BeginUpdate();
  struct End {
    vcl::TStringList& l;
    ~End() { l.EndUpdate(); }
  } end{list};
  // Cleared before the name is tested, so an empty name gives an empty list and not the old
  // content.
  list.Clear();
  if (databaseName.empty()) return;
  TNVLDatabase* database = OpenDatabase(databaseName);
  try {
    if (database->Handle()) database->Handle()->GetTablesList(list);
  } catch (...) {
    // The open raised the use count, so it is taken back on the error path too; otherwise a
    // temporary database would stay in use.
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

void TNVLSession::DBNotification(TNVLDatabaseEvent event, TNVLDatabase* database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

// ===========================================================================
// Wide-string holders
// ===========================================================================

std::u16string* TNVLWideStringHolders::Add() {
  std::lock_guard<std::mutex> guard(FLock);
  // Each cell is allocated on its own, so the pointer handed out stays good when the vector grows.
  // It ends with Release() or Clear().
  FCells.push_back(std::make_unique<std::u16string>());
  return FCells.back().get();
}

void TNVLWideStringHolders::Release(std::u16string* cell) {
  std::lock_guard<std::mutex> guard(FLock);
  // Cells are matched by address without reading the pointer, so one already released, or never
  // given out here, is ignored.
  auto it = std::find_if(FCells.begin(), FCells.end(), [cell](const auto& p) { return p.get() == cell; });
  if (it != FCells.end()) FCells.erase(it);
}

void TNVLWideStringHolders::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  // Frees the cells whether or not they were released, so no pointer from Add() may be used
  // afterwards.
  FCells.clear();
}

int32_t TNVLWideStringHolders::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FCells.size());
}

}  // namespace nvl
