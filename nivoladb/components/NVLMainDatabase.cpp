// The database component: binding to a session, opening with the password
// retry and the repair check, the file operations and transactions.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/streams/NVLCipher.h"
#include "nivoladb/components/NVLPasswordDialog.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/ui/Forms.h"
#include "platform/win/WinFiles.h"

#ifndef NVL_SUPPORT_ADDRESS
#define NVL_SUPPORT_ADDRESS "support@nivola.invalid"
#endif

namespace nvl {

const char* const SupportAddress = NVL_SUPPORT_ADDRESS;

namespace {

// Whether another open of the file (any process) holds it: an exclusive open
// is refused then. The original platform refuses to replace, delete or rename
// a file that is open; here those would silently part the file from its users.
bool FileInUse(const std::string& fileName) {
  if (!vcl::FileExists(fileName)) return false;
  const vcl::THandle h = vcl::FileOpen(fileName, vcl::fmOpenRead | vcl::fmShareExclusive);
  if (h == vcl::INVALID_HANDLE_VALUE) return errno == EACCES;
  vcl::FileClose(h);
  return false;
}

// Leaves the session's lock on every path.
class TSessionLock {
 public:
  explicit TSessionLock(TNVLSession* session) : FSession(session) { FSession->LockSession(); }
  ~TSessionLock() { FSession->UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TNVLSession* FSession;
};

}  // namespace

// ===========================================================================
// Construction and binding
// ===========================================================================

TNVLDatabase::TNVLDatabase(vcl::TComponent* owner) : vcl::TComponent(owner) {
  auto* session = dynamic_cast<TNVLSession*>(owner);
  if (!session) session = Session();
  if (session) {
    FSessionName = session->SessionName();
    BindToSession(session);
  }
  SetDesignModeFromOwner(owner);
}

void TNVLDatabase::BeforeDestruction() {
  vcl::TComponent::BeforeDestruction();
  try {
    Close();
  } catch (...) {
  }
}

TNVLDatabase::~TNVLDatabase() {
  if (FHandle) {
    try {
      Close();
    } catch (...) {
    }
  }
  WipeBytes(FPassword.data(), FPassword.size());
  FPassword.clear();
  if (FSession) FSession->RemoveDatabase(this);
}

void TNVLDatabase::BindToSession(TNVLSession* session) {
  FSession = session;
  session->FreeNotification(this);
  session->AddDatabase(this);
}

void TNVLDatabase::Loaded() {
  vcl::TComponent::Loaded();
  if (FStreamedConnected)
    Open();
  else
    CheckSessionName(false);
}

void TNVLDatabase::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  vcl::TComponent::Notification(component, operation);
  if (operation != vcl::opRemove || !FSession || component != FSession) return;
  // The session goes: nothing may point at it afterwards.
  const bool isDefault = FSession == Session();
  try {
    Close();
  } catch (...) {
  }
  FSession->RemoveDatabase(this);
  FSession = nullptr;
  if (!isDefault) FSessionName.clear();
}

void TNVLDatabase::SetSessionName(const std::string& value) {
  if (IsLoading()) {
    FSessionName = value;
    return;
  }
  CheckInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  if (!IsDestroying()) CheckSessionName(false);
}

void TNVLDatabase::CheckSessionName(bool required) {
  TNVLSessionList* list = Sessions();
  if (!list) return;
  TNVLSession* session = required ? list->GetSessionByName(FSessionName) : list->FindSession(FSessionName);
  if (session && session != FSession) {
    if (FSession) {
      FSession->RemoveDatabase(this);
      FSession->RemoveFreeNotification(this);
    }
    BindToSession(session);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (required && session) session->SetActive(true);
}

void TNVLDatabase::SetDatabaseName(const std::string& value) {
  if (IsLoading()) {
    FDatabaseName = value;
    return;
  }
  if (value == FDatabaseName) return;
  CheckInactive();
  ValidateName(value);
  FDatabaseName = value;
}

void TNVLDatabase::ValidateName(const std::string& name) {
  if (name.empty() || !FSession) return;
  TSessionLock lock(FSession);
  TNVLDatabase* other = FSession->FindDatabase(name);
  if (!other || other == this || (other->HandleShared && HandleShared)) return;
  if (other->FTemporary && other->FRefCount == 0) {
    other->Free();
    return;
  }
  vcl::DatabaseError("Cannot perform this operation on an open database", this);
}

void TNVLDatabase::SetDatabaseFileName(const std::string& value) {
  if (IsLoading()) {
    FDatabaseFileName = value;
    return;
  }
  if (value == FDatabaseFileName) return;
  SetConnected(false);
  FDatabaseFileName = value;
}

void TNVLDatabase::SetPassword(const std::string& value) {
  WipeBytes(FPassword.data(), FPassword.size());
  FPassword.clear();
  FPassword = value;
}

void TNVLDatabase::SetConnected(bool value) {
  if (IsLoading()) {
    FStreamedConnected = value;
    return;
  }
  if (value == Connected()) return;
  if (value)
    Open();
  else
    Close();
}

void TNVLDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  if (!value && FRefCount == 0) Close();
}

std::string TNVLDatabase::CurrentVersion() const {
  return nvl::CurrentVersion();
}

void TNVLDatabase::SetHandle(TNVLBaseSession* value) {
  if (Connected()) Close();
  if (!value) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (!FSession || value->Owner != FSession->FHandle)
    vcl::DatabaseError("Database handle owned by a different session", this);
  FHandle = value;
  FSession->DBNotification(dbOpen, this);
  FHandleBorrowed = true;
}

bool TNVLDatabase::OpenFromExistingDB() {
  FHandle = FSession ? FSession->FindDatabaseHandle(FDatabaseName) : nullptr;
  FHandleBorrowed = FHandle != nullptr;
  return FHandleBorrowed;
}

bool TNVLDatabase::Exists() const {
  return vcl::FileExists(FDatabaseFileName);
}

bool TNVLDatabase::InTransaction() const {
  return FHandle && FHandle->InTransaction;
}

// ===========================================================================
// Data sets
// ===========================================================================

void TNVLDatabase::AddDataSet(INVLDatabaseDataSet* dataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TNVLDatabase::RemoveDataSet(INVLDatabaseDataSet* dataSet) {
  auto it = std::find(FDataSets.begin(), FDataSets.end(), dataSet);
  if (it != FDataSets.end()) FDataSets.erase(it);
}

INVLDatabaseDataSet* TNVLDatabase::GetDataSet(int32_t index) const {
  if (index < 0 || index >= GetDataSetCount()) vcl::RaiseListIndexError(index);
  return FDataSets[static_cast<size_t>(index)];
}

// Works on snapshots: a data set that is still listed after its Disconnect
// (something else keeps it in use) is taken out of the list by force, so the
// loop ends whatever the data sets do.
void TNVLDatabase::CloseDataSets() {
  auto listed = [this](INVLDatabaseDataSet* d) {
    return std::find(FDataSets.begin(), FDataSets.end(), d) != FDataSets.end();
  };
  auto disconnect = [&](INVLDatabaseDataSet* d) {
    if (!listed(d)) return;
    d->Disconnect();
    RemoveDataSet(d);
  };
  while (!FDataSets.empty()) {
    const std::vector<INVLDatabaseDataSet*> snapshot = FDataSets;
    for (INVLDatabaseDataSet* d : snapshot)
      if (listed(d) && d->IsQuery()) disconnect(d);
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) disconnect(*it);
  }
}

// ===========================================================================
// Opening and closing
// ===========================================================================

void TNVLDatabase::CreateHandle() {
  auto session = std::make_unique<TNVLLocalSession>();
  session->DatabaseName = FDatabaseName;
  session->DatabaseFileName = FDatabaseFileName;
  session->GetPassword()->Password = FPassword;
  session->GetPassword()->CryptoAlgorithm = FCryptoAlgorithm;
  session->PageSize = FPageSize;
  session->PagesPerExtent = FPagesPerExtent;
  session->MaxConnections = MaxConnections;
  session->ReadOnly = FReadOnly;
  session->Exclusive = Exclusive;
  session->MultiUser = MultiUser;
  FHandle = session.release();
  FHandleBorrowed = false;
}

void TNVLDatabase::DestroyHandle() {
  if (!FHandle) return;
  // Databases that borrowed this engine session close first: it is going.
  if (!FHandleBorrowed && FSession) {
    const std::vector<TNVLDatabase*> databases = FSession->FDatabases;
    for (TNVLDatabase* d : databases)
      if (d != this && d->FHandleBorrowed && d->FHandle == FHandle) d->Close();
  }
  std::unique_ptr<TNVLBaseSession> handle(FHandle);
  FHandle = nullptr;
  FHandleBorrowed = false;
  handle->SetConnected(false);
}

void TNVLDatabase::ConnectHandle() {
  CreateHandle();
  if (!FHandle) vcl::DatabaseError("Database open error", this);
  try {
    FHandle->SetConnected(true);
  } catch (...) {
    try {
      DestroyHandle();
    } catch (...) {
    }
    throw;
  }
}

bool TNVLDatabase::GetPassword() {
  if (OnPassword) {
    bool continueOpen = false;
    OnPassword(this, continueOpen);
    return continueOpen;
  }
  return PasswordDialog(this, "");
}

double TNVLDatabase::HandleFormatVersion() const {
  auto* local = dynamic_cast<TNVLLocalSession*>(FHandle);
  auto* disk = local ? dynamic_cast<TNVLDiskDatabaseData*>(local->DatabaseData) : nullptr;
  if (!disk || !disk->DiskPageManager()) return 0;
  return disk->DiskPageManager()->GetDbHeader()->Version;
}

void TNVLDatabase::TakeSettingsFromHandle() {
  if (!IsDesigning()) FReadOnly = FHandle->ReadOnly;
  if (auto* local = dynamic_cast<TNVLLocalSession*>(FHandle)) {
    FCryptoAlgorithm = local->GetPassword()->CryptoAlgorithm;
    FPageSize = local->PageSize;
    FPagesPerExtent = local->PagesPerExtent;
  }
  MaxConnections = FHandle->MaxConnections;
}

void TNVLDatabase::DoOnNeedRepair(bool& doRepair) {
  doRepair = false;
  if (OnNeedRepair)
    OnNeedRepair(this, doRepair);
  else if (!FInAutoRepair)
    doRepair =
        vcl::ConfirmYesNo("Database file was not correctly closed last time. Do you want to repair it?");
}

void TNVLDatabase::DoOnNeedConvert(bool& doRepair) {
  doRepair = false;
  if (FInAutoRepair) return;
  vcl::ShowInformation(
      "Database file you are opening is of old format. It will be converted to the current Nivolane Database "
      "format now. It is recommended to make a backup of the database before continuing.");
  doRepair = true;
}

void TNVLDatabase::Open() {
  if (FHandle) return;
  // At design time a failed open leaves the database closed and says nothing.
  const bool swallow = IsDesigning();
  try {
    CheckDatabaseName();
    CheckSessionName(true);
    if (HandleShared && OpenFromExistingDB()) return;
    TSessionLock lock(FSession);
    if (!FTemporary && !vcl::FileExists(FDatabaseFileName))
      vcl::DatabaseErrorFmt("Database file '%s' does not exist", {FDatabaseFileName}, this);
    for (;;) {
      try {
        ConnectHandle();
        break;
      } catch (const ENVLException& e) {
        if (e.NativeError() != 30445 || !GetPassword()) throw;
      }
    }
    try {
      auto* local = dynamic_cast<TNVLLocalSession*>(FHandle);
      if (local && local->RepairNeeded && !SilentMode && !IsDesignMode) {
        bool doRepair = false;
        if (HandleFormatVersion() < 2.99)
          DoOnNeedConvert(doRepair);
        else
          DoOnNeedRepair(doRepair);
        if (doRepair) {
          DestroyHandle();
          const bool saved = FInAutoRepair;
          FInAutoRepair = true;
          try {
            const std::string log = RepairDatabase();
            if (!log.empty()) vcl::ShowWarning(log);
          } catch (...) {
            FInAutoRepair = saved;
            std::throw_with_nested(ENVLException(
                20238, std::string("Cannot convert database to the new format. Please contact ") +
                           SupportAddress + " with this issue"));
          }
          FInAutoRepair = saved;
          ConnectHandle();
        }
      }
      TakeSettingsFromHandle();
      FSession->DBNotification(dbOpen, this);
    } catch (...) {
      try {
        DestroyHandle();
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    if (FHandle && !FHandleBorrowed) {
      try {
        DestroyHandle();
      } catch (...) {
      }
    }
    if (!swallow) throw;
  }
}

void TNVLDatabase::Close() {
  if (!FHandle) return;
  if (FSession) FSession->DBNotification(dbClose, this);
  CloseDataSets();
  if (FHandleBorrowed) {
    FHandleBorrowed = false;
    FHandle = nullptr;
  } else {
    DestroyHandle();
  }
  FHandle = nullptr;
  FRefCount = 0;
}

// ===========================================================================
// Checks
// ===========================================================================

void TNVLDatabase::CheckDatabaseName() {
  if (FDatabaseName.empty() && !FTemporary) vcl::DatabaseError("Database name missing", this);
}

void TNVLDatabase::CheckActive() {
  if (!FHandle) vcl::DatabaseError("Cannot perform this operation on a closed database", this);
}

void TNVLDatabase::CheckInactive() {
  if (!FHandle) return;
  if (IsDesigning())
    Close();
  else
    vcl::DatabaseError("Cannot perform this operation on an open database", this);
}

void TNVLDatabase::CheckConnected() {
  if (FHandle) vcl::DatabaseError("Cannot perform this operation on an open database", this);
}

// ===========================================================================
// Engine services
// ===========================================================================

int32_t TNVLDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  auto* local = dynamic_cast<TNVLLocalSession*>(FHandle);
  return local ? local->GetDBFileConnectionsCount() : 0;
}

void TNVLDatabase::FlushBuffers() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  FHandle->FlushBuffers();
}

void TNVLDatabase::GetTablesList(vcl::TStringList& list) {
  const bool wasConnected = Connected();
  if (!wasConnected) Open();
  try {
    CheckActive();
    FHandle->GetTablesList(list);
  } catch (...) {
    if (!wasConnected) {
      try {
        Close();
      } catch (...) {
      }
    }
    throw;
  }
  if (!wasConnected) Close();
}

bool TNVLDatabase::TableExists(const std::string& tableName) {
  if (!Connected()) Open();
  return FHandle ? FHandle->TableExists(tableName) : false;
}

void TNVLDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  TSessionLock lock(FSession);
  CreateHandle();
  if (!FHandle) vcl::DatabaseError("Cannot create database", this);
  try {
    auto* local = dynamic_cast<TNVLLocalSession*>(FHandle);
    bool openHere = false;
    if (local) {
      std::lock_guard<TNVLDatabaseDataList> guard(DBDataList());
      openHere = local->FindDatabaseData() != nullptr;
    }
    // Open in this process: the engine refuses it itself (20092).
    if (local && !openHere && !local->IsBuiltInDatabase() && FileInUse(FDatabaseFileName))
      throw ENVLException(30670, "Cannot create database '%s'. The file is in use by another process",
                          {FDatabaseFileName});
    FHandle->CreateDatabase();
  } catch (...) {
    try {
      DestroyHandle();
    } catch (...) {
    }
    throw;
  }
  DestroyHandle();
}

bool TNVLDatabase::DeleteDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  if (FileInUse(FDatabaseFileName)) return false;
  return vcl::DeleteFile(FDatabaseFileName);
}

bool TNVLDatabase::RenameDatabase(const std::string& newFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  if (FileInUse(FDatabaseFileName) || !vcl::RenameFile(FDatabaseFileName, newFileName)) return false;
  FDatabaseFileName = newFileName;
  return true;
}

// ===========================================================================
// Transactions
// ===========================================================================

void TNVLDatabase::StartTransaction() {
  CheckActive();
  if (FHandle->InTransaction) vcl::DatabaseError("Database already in transaction");
  FHandle->StartTransaction();
}

void TNVLDatabase::Commit(bool flush) {
  CheckActive();
  FHandle->Commit(flush);
}

void TNVLDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

}  // namespace nvl
