// Unit NVLDiskEngine: the disk table data and the disk database object.
#include <algorithm>
#include <cstring>
#include <exception>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/storage/NVLTempEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Classes.h"
#include "platform/rtl/CheckedMath.h"

namespace nvl {

namespace {

// Tries and waits of the multi-user protocol.
constexpr int32_t kOpenTries = 50, kOpenDelay = 100;
// Tries multiplied by delay gives 2250 * 40 = 90,000 for a read lock against 50 * 100 = 5,000 for
// opening a table. A reader therefore puts up with a busy table far longer than an open does.
constexpr int32_t kReadTries = 2250, kReadDelay = 40;

}  // namespace

// ===========================================================================
// Disk table data
// ===========================================================================

TNVLDiskTableData::TNVLDiskTableData(TNVLDiskDatabaseData* DatabaseData)
    : TNVLTableData(DatabaseData), FDatabase(DatabaseData) {
  // A copy of the database's pointer, which is null while the database is closed. CreateTable and
  // OpenTable fetch it again, and OpenDatabase refreshes it for the tables already in its list.
  PageManager = DatabaseData->PageManager;
}

// FreeManagers swallows the engine's own exceptions from closing the BLOB manager but lets others
// through. They must stop here, because an exception leaving a destructor ends the program.
TNVLDiskTableData::~TNVLDiskTableData() {
  try {
    FreeManagers();
  } catch (...) {
  }
}

// The cast is unchecked and relies on CreateRecordManager, which installs a TNVLDiskRecordManager.
// The result is null while the table has no managers, so callers that can run on a closed table
// test for that first.
TNVLDiskRecordManager* TNVLDiskTableData::DiskRecordManager() const {
  return static_cast<TNVLDiskRecordManager*>(RecordManager.get());
}

// Both the flag and the lock manager are required. When either is absent, the lock and unlock
// methods below report success without touching the locks file.
bool TNVLDiskTableData::MultiUser() const { return FDatabase->MultiUser && FDatabase->TableLockManager(); }

// The temporary page manager goes last because the index manager was given a raw pointer to it.
// The BLOB manager is moved into a local, so the member is already null if Close fails. Calling
// this again with nothing left to free does no harm.
void TNVLDiskTableData::FreeManagers() {
  RecordManager.reset();
  ConstraintManager.reset();
  IndexManager.reset();
  FieldManager.reset();
  if (FBlobManager) {
    // Cache entries of record buffers that were never posted or cleared go
    // with the table; they hold no stored data.
    std::unique_ptr<TNVLDiskBlobManager> blobs = std::move(FBlobManager);
    try {
      blobs->Close();
    } catch (const ENVLException&) {
    }
  }
  FTemporaryPageManager.reset();
}

// Needs a loaded field manager, since both buffer sizes and the field count come from its
// definitions. The new manager is set up in a local and installed last, so a failing Init leaves
// RecordManager null and not half prepared.
void TNVLDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  auto records = std::make_unique<TNVLDiskRecordManager>(PageManager, FieldManager.get(), this);
  records->Init(GetRecordBufferSize(), GetDiskRecordBufferSize(), FieldManager->FieldDefs->GetCount());
  records->EngineLock = DatabaseData;
  RecordManager = std::move(records);
}

void TNVLDiskTableData::CreateFieldManager(TNVLFieldDefs& FieldDefs) {
  FieldManager.reset();
  FieldManager = std::make_unique<TNVLBaseFieldManager>(this);
  TNVLTableData::CreateFieldManager(FieldDefs);
}

void TNVLDiskTableData::CreateIndexManager(TNVLIndexDefs& IndexDefs) {
  // The old index manager must go before the next line replaces the temporary page manager whose
  // raw pointer it received.
  IndexManager.reset();
  FTemporaryPageManager = std::make_unique<TNVLTemporaryPageManager>(DisableTempFiles);
  FTemporaryPageManager->SetEngineLock(DatabaseData);
  IndexManager = std::make_unique<TNVLBaseIndexManager>(this, FTemporaryPageManager.get());
  TNVLTableData::CreateIndexManager(IndexDefs);
}

void TNVLDiskTableData::CreateConstraintManager(TNVLConstraintDefs& ConstraintDefs) {
  ConstraintManager.reset();
  // The types are checked before a new manager is built. Primary key, unique, not-null and check
  // constraints pass; one definition of another type refuses the whole set.
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TNVLConstraintType type = ConstraintDefs.GetDef(i)->ConstraintType;
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      NVLRaise(TNVLError::NotImplemented);
  }
  ConstraintManager = std::make_unique<TNVLBaseConstraintManager>(this);
  TNVLTableData::CreateConstraintManager(ConstraintDefs);
}

void TNVLDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // The session is noted before the pages are handled, so it counts as pending even if the call
  // fails. Commit also comes through here with InTransaction true, which is why it must call
  // ForgetTransaction afterwards: in the other order the session would stay listed and block later
  // immediate changes.
  if (InTransaction) FPendingBy.insert(SessionID);
  TNVLTableData::ApplyChanges(SessionID, InTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TNVLDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  // FPendingBy is left alone, because earlier changes of the same transaction may still be
  // waiting. Commit and Rollback take the session off the list through ForgetTransaction.
  TNVLTableData::CancelChanges(SessionID, InTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
}

int32_t TNVLDiskTableData::GetDiskRecordBufferSize() const {
  if (!FieldManager || FieldManager->FieldDefs->GetCount() == 0)
    throw ENVLException(20142, "Error creating table - no fields were specified");
  return FieldManager->FieldDefs->GetDiskRecordBufferSize();
}

// The constructor receives raw pointers to the field and record managers, so both must exist by
// now. This fixes the order of the steps in CreateTable and LoadMetadataFile.
void TNVLDiskTableData::CreateBlobManager() {
  FBlobManager.reset();
  FBlobManager = std::make_unique<TNVLDiskBlobManager>(PageManager, FieldManager.get(), DiskRecordManager());
}

// Metadata and most-updated pages are created under session -2, so CreateTable can apply or cancel
// them together with the rest of the new table. The locks file is sized by the number of
// connections the database allows.
void TNVLDiskTableData::CreateTableFiles() {
  auto* disk = FDatabase->DiskPageManager();
  FTableLocksFile = std::make_unique<TNVLTableLocksFile>(disk);
  FTableLocksFile->CreateFile(FDatabase->FMaxConnections);
  FMetadataFile = std::make_unique<TNVLInternalDBTransactedAccessFile>(disk, kPageTypeTableMetaData);
  FMetadataFile->CreateFile(-2);
  FMostUpdatedFile = std::make_unique<TNVLInternalDBTransactedAccessFile>(disk, kPageTypeTableMostUpdated);
  FMostUpdatedFile->CreateFile(-2);
}

// The three page numbers come from the table's catalogue entry. They share one type, so swapped
// arguments would compile and open the wrong pages; keep the order used by AddTable and the
// catalogue's OpenTable.
void TNVLDiskTableData::OpenTableFiles(int32_t MetadataFirstPage, int32_t MostUpdatedFirstPage,
                                       int32_t LocksFirstPage) {
  auto* disk = FDatabase->DiskPageManager();
  FMetadataFile = std::make_unique<TNVLInternalDBTransactedAccessFile>(disk, kPageTypeTableMetaData);
  FMetadataFile->OpenFile(MetadataFirstPage);
  FMostUpdatedFile = std::make_unique<TNVLInternalDBTransactedAccessFile>(disk, kPageTypeTableMostUpdated);
  FMostUpdatedFile->OpenFile(MostUpdatedFirstPage);
  FTableLocksFile = std::make_unique<TNVLTableLocksFile>(disk);
  FTableLocksFile->OpenFile(LocksFirstPage);
}

// Works through the open file objects without testing them, so DeleteTable calls it after
// OpenTable and before CloseTable, which frees them.
void TNVLDiskTableData::DeleteTableFiles() {
  FTableLocksFile->DeleteFile();
  FMetadataFile->DeleteFile(-2);
  FMostUpdatedFile->DeleteFile(-2);
}

void TNVLDiskTableData::FreeTableFiles() {
  FTableLocksFile.reset();
  FMetadataFile.reset();
  FMostUpdatedFile.reset();
}

// The sections go out as fields, indexes, constraints, records, BLOBs. LoadMetadataFile reads them
// back one after another in that order, and ReloadStoredSchema reads the first three, so a change
// of order or content here must be matched in both.
void TNVLDiskTableData::SaveMetadataFile(int32_t SessionID) {
  vcl::TMemoryStream stream;
  FieldManager->SaveMetadata(stream);
  IndexManager->SaveMetadata(stream);
  ConstraintManager->SaveMetadata(stream);
  DiskRecordManager()->SaveMetadata(stream);
  if (FieldManager->BlobFieldsPresent()) {
    FBlobManager->SaveMetadata(stream);
  } else {
    // Fills the place of the BLOB section in a table without BLOB fields. LoadMetadataFile makes
    // the same BlobFieldsPresent test and does not read these bytes.
    uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    stream.WriteBuffer(none, 4);
  }
  FMetadataFile->WriteFile(SessionID, stream.Memory(), static_cast<int32_t>(stream.Size()), acaZLIB, 1);
}

void TNVLDiskTableData::ReadMetadataStream(int32_t SessionID, vcl::TMemoryStream& Stream) {
  std::vector<uint8_t> content = NVLReadInternalFile(*FDatabase->DiskPageManager(), *FMetadataFile, SessionID);
  if (!content.empty()) Stream.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
  // Writing leaves the position at the end, so it is set back for the loaders. With empty content
  // the stream stays empty and the first loader has to deal with that.
  Stream.SetPosition(0);
}

// Builds every manager from the stored definitions.
void TNVLDiskTableData::LoadMetadataFile(int32_t SessionID) {
  vcl::TMemoryStream stream;
  ReadMetadataStream(SessionID, stream);
  FieldManager = std::make_unique<TNVLBaseFieldManager>(this);
  FieldManager->LoadMetadata(stream);
  FTemporaryPageManager = std::make_unique<TNVLTemporaryPageManager>(DisableTempFiles);
  FTemporaryPageManager->SetEngineLock(DatabaseData);
  IndexManager = std::make_unique<TNVLBaseIndexManager>(this, FTemporaryPageManager.get());
  IndexManager->LoadMetadata(stream);
  ConstraintManager = std::make_unique<TNVLBaseConstraintManager>(this);
  ConstraintManager->LoadMetadata(stream);
  // The record manager can be built at this point because the field definitions are loaded, and it
  // must exist before its own section is read. The BLOB manager comes next, as it takes the record
  // manager's pointer.
  CreateRecordManager();
  DiskRecordManager()->LoadMetadata(stream);
  CreateBlobManager();
  if (FieldManager->BlobFieldsPresent()) FBlobManager->LoadMetadata(stream);
}

// Field definitions change only at once (session -2), and the record and BLOB
// managers hold the buffers of open cursors: they stay as they are.
void TNVLDiskTableData::ReloadStoredSchema(int32_t SessionID) {
  vcl::TMemoryStream stream;
  ReadMetadataStream(SessionID, stream);
  // The stored fields are parsed into a local just to move the stream on to the index section, and
  // are then dropped.
  TNVLFieldDefs fields;
  fields.LoadFromStream(stream);
  TNVLIndexDefs indexes;
  indexes.LoadFromStream(stream);
  // Constraints are loaded into a separate manager, and the index definitions into a local. The
  // table itself is not altered until all three sections have been read, so a failed read leaves
  // the definitions in memory as they were.
  auto constraints = std::make_unique<TNVLBaseConstraintManager>(this);
  constraints->LoadMetadata(stream);
  IndexManager->ReplaceStoredIndexDefs(indexes);
  ConstraintManager = std::move(constraints);
}

void TNVLDiskTableData::ForgetTransaction(int32_t SessionID) {
  FPendingBy.erase(SessionID);
  FSchemaChangedBy.erase(SessionID);
}

// Guards the changes made at once under session -2: deleting or renaming the table and renaming a
// field. A pending transaction of the calling session blocks them just as one of another session
// does.
void TNVLDiskTableData::CheckNoPendingTransaction() {
  if (!FPendingBy.empty())
    throw ENVLException(30640,
                        "Cannot change table '%s' at once: a transaction holds uncommitted changes of it. Commit or "
                        "roll back first",
                        {TableName});
}

void TNVLDiskTableData::UndoFailedSchemaChange(TNVLCursor* Cursor) {
  if (!Cursor) return;
  // Outside a transaction or batch this first discards the session's unapplied pages, so the
  // reload below reads the stored definitions and not the half-written ones. Without a cursor
  // there is no session to undo for, hence the early return.
  FinishChange(Cursor);
  // The failure that brought us here is the one the caller hears of.
  try {
    ReloadStoredSchema(CursorSessionID(Cursor));
  } catch (...) {
  }
}

void TNVLDiskTableData::NoteSchemaChange(TNVLCursor* Cursor) {
  // Rollback looks in this set to decide whether the definitions must be read back. Outside a
  // transaction no note is needed, because the change is either applied at once or undone by
  // UndoFailedSchemaChange.
  if (CursorInTransaction(Cursor)) FSchemaChangedBy.insert(CursorSessionID(Cursor));
}

void TNVLDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FMostUpdatedFile) throw ENVLException(20176, "Pointer is nil");
  std::vector<uint8_t> content = NVLReadInternalFile(*FDatabase->DiskPageManager(), *FMostUpdatedFile, SessionID);
  // Upper bound on the stored size: 32 bytes plus 32 per field. With 3 fields the limit is 128, so
  // 129 bytes are refused as damaged header data before any manager parses them.
  const int64_t limit = 32 + 32 * static_cast<int64_t>(FieldManager->FieldDefs->GetCount());
  if (static_cast<int64_t>(content.size()) > limit) NVLRaise(TNVLError::InvalidTableHeaderData);
  const int32_t size = static_cast<int32_t>(content.size());
  int32_t offset = 0;
  // The field manager's part is read before the record manager's, which is the order
  // SaveMostUpdated writes them in.
  FieldManager->LoadMostUpdated(content.data(), size, offset);
  DiskRecordManager()->LoadMostUpdated(content.data(), size, offset);
}

void TNVLDiskTableData::SaveMostUpdated(int32_t SessionID) {
  // Room for the field manager's part plus 8 bytes for what the record manager adds. If the fields
  // need 20 bytes, the buffer has 28. The addition is checked, so an overflow cannot produce a
  // buffer that is too small.
  const int32_t size = vcl::CheckedAdd(FieldManager->GetMostUpdatedSize(), 8);
  std::vector<uint8_t> content(static_cast<size_t>(size), 0);
  int32_t offset = 0;
  FieldManager->SaveMostUpdated(content.data(), size, offset);
  DiskRecordManager()->SaveMostUpdated(content.data(), size, offset);
  // Stored without compression, unlike the metadata. This file is rewritten with each inserted,
  // updated or deleted record, while the metadata is written when the table's definitions change.
  FMostUpdatedFile->WriteFile(SessionID, content.data(), size, acaNone, 0);
}

// Outside multi-user mode this succeeds without looking at the locks file. Otherwise the table's
// files must be open, and false means that the lock was not obtained; the caller chooses the error
// to raise.
bool TNVLDiskTableData::LockTable(int32_t SessionID, TNVLLockType LockType, int32_t Tries, int32_t Delay) {
  if (!MultiUser()) return true;
  return FDatabase->TableLockManager()->LockTable(SessionID, LockType, *FTableLocksFile, Tries, Delay);
}

bool TNVLDiskTableData::UnlockTable(int32_t SessionID, TNVLLockType LockType, bool IgnoreIfMissing) {
  if (!MultiUser()) return true;
  return FDatabase->TableLockManager()->UnlockTable(SessionID, LockType, *FTableLocksFile, IgnoreIfMissing, false);
}

bool TNVLDiskTableData::LockRecord(int32_t SessionID, const TNVLPageItemID& RecordID, int32_t Tries,
                                   int32_t Delay) {
  if (!MultiUser()) return true;
  return FDatabase->TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID, Tries, Delay);
}

bool TNVLDiskTableData::UnlockRecord(int32_t SessionID, const TNVLPageItemID& RecordID) {
  if (!MultiUser()) return true;
  return FDatabase->TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

// Takes the shared lock for the length of one read. Callers pair it with UnlockAfterRead through
// NVLFinally, placed after the success test, so a lock that was refused is not released.
bool TNVLDiskTableData::LockForRead(int32_t SessionID) {
  return !MultiUser() || LockTable(SessionID, ltS, kReadTries, kReadDelay);
}

void TNVLDiskTableData::UnlockAfterRead(int32_t SessionID) {
  if (MultiUser()) UnlockTable(SessionID, ltS, false);
}

// The local cursor holds the write lock of a change in a multi-user database
// (ltXIRW or ltRW, with its retries and "Table is locked" when they run out);
// here the table only catches up with what other processes changed.
void TNVLDiskTableData::CatchUpBeforeWrite(TNVLCursor* Cursor) {
  // Writers call this before entering their try block. A failure here needs no FinishChange,
  // because nothing of the change has been written yet.
  if (!MultiUser()) return;
  LoadMostUpdated(CursorSessionID(Cursor));
  IndexManager->SynchronizeTemporaryIndexes(Cursor);
}

// A change that failed half-way must not reach the file with a later
// autocommit: the session's pages go, and the counters come back from the file.
void TNVLDiskTableData::FinishChange(TNVLCursor* Cursor) {
  const int32_t session = CursorSessionID(Cursor);
  // In a transaction the pages wait for Commit or Rollback. In a batch they also hold the earlier
  // records, which were left unapplied, so cancelling here would throw those away along with the
  // failed one.
  if (CursorInTransaction(Cursor) || Cursor->InBatchUpdate) return;
  CancelChanges(session, false);
  // This runs while another failure is being reported, or just before the caller returns false. A
  // second error from reading the counters must not take its place.
  try {
    LoadMostUpdated(session);
  } catch (...) {
  }
}

void TNVLDiskTableData::CreateTable(TNVLCursor* Cursor, TNVLFieldDefs& FieldDefs, TNVLIndexDefs& IndexDefs,
                                    TNVLConstraintDefs& ConstraintDefs) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (FieldDefs.GetCount() == 0) throw ENVLException(20128, "Error creating table - no fields were specified");
  CheckNewTableDefinition(Cursor ? Cursor->TableName : TableName, FieldDefs);
  if (Cursor) {
    TableName = Cursor->TableName;
    DisableTempFiles = Cursor->DisableTempFiles;
  }
  PageManager = FDatabase->PageManager;
  FObjectID = FDatabase->GetNewObjectId();
  FDatabase->LockTables();
  // Declared after the engine lock guard, so it runs first on the way out: the database-wide table
  // lock is given back while the engine lock is still held.
  auto unlock = NVLFinally([this] { FDatabase->UnlockTables(); });
  // Each step builds on earlier ones. Field definitions give the record sizes, the record manager
  // is handed to the BLOB manager, and the metadata is saved once the page indexes and index roots
  // exist. All pages belong to session -2, so a failure can drop them with one CancelChanges.
  try {
    CreateTableFiles();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    CreateBlobManager();
    SaveMostUpdated(-2);
    DiskRecordManager()->CreateRecordPageIndex();
    if (FieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
    // The index roots belong to the table's creation, session -2.
    IndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadataFile(-2);
    // The catalogue entry is made from the start pages of the three files, so they must be read
    // before FreeTableFiles destroys the objects.
    FDatabase->AddTable(FObjectID, TableName, FMetadataFile->StartPageNo(), FMostUpdatedFile->StartPageNo(),
                        FTableLocksFile->GetStartPageNo());
    FreeTableFiles();
    PageManager->ApplyChanges(-2);
  } catch (...) {
    FreeTableFiles();
    PageManager->CancelChanges(-2);
    FreeManagers();
    throw;
  }
  if (Cursor) InitCursor(Cursor);
  // With no cursor open the managers are dropped again, and the first OpenTable rebuilds them from
  // the stored metadata. InitCursor above still needs them, so this has to come last.
  if (OpenCursors.empty()) FreeManagers();
}

void TNVLDiskTableData::OpenTable(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  bool tablesLocked = false;
  // DeleteTable and RenameTable set FInDDL because they already hold the tables lock. Taking it a
  // second time here would also release it too early, when this method returns.
  if (!FInDDL) tablesLocked = FDatabase->LockTables();
  auto unlock = NVLFinally([&] {
    if (tablesLocked) FDatabase->UnlockTables();
  });
  // Catches a conflict inside this process before any lock in the file is tried. If one cursor has
  // the table open in shared mode, a second one asking for exclusive use is refused with 20242.
  if (!OpenCursors.empty() && Cursor->Exclusive && !FOpenedExclusive)
    throw ENVLException(20242, "Cannot access table '%s' in exclusive mode. Probably the table is open by another cursors",
                        {TableName});
  // The first cursor loads files and managers, and later cursors share them. If loading fails,
  // everything is freed, so that the next attempt starts from nothing.
  if (OpenCursors.empty()) {
    DisableTempFiles = Cursor->DisableTempFiles;
    PageManager = FDatabase->PageManager;
    if (TableName.empty()) TableName = Cursor->TableName;
    int32_t meta, mostUpdated, locks;
    FDatabase->OpenTable(TableName, FObjectID, meta, mostUpdated, locks);
    try {
      OpenTableFiles(meta, mostUpdated, locks);
      LoadMetadataFile(session);
      LoadMostUpdated(session);
    } catch (...) {
      FreeManagers();
      FreeTableFiles();
      throw;
    }
  }
  TNVLTableData::OpenTable(Cursor);
  // An exclusive cursor takes ltX and others take ltIS. The lock needs FTableLocksFile, which is
  // why it comes after the files were opened.
  const TNVLLockType type = Cursor->Exclusive ? ltX : ltIS;
  if (!LockTable(session, type, kOpenTries, kOpenDelay)) {
    if (Cursor->Exclusive)
      throw ENVLException(20208, "Cannot access table '%s' in exclusive mode. Probably the table is open by another user",
                          {TableName});
    throw ENVLException(20209, "Cannot open table '%s'. Table is locked", {TableName});
  }
  // Set once the lock is held. CloseTable tests the flag, so closing a cursor whose lock was
  // refused does not release a lock it does not own.
  Cursor->TableLockTaken = true;
  FOpenedExclusive = Cursor->Exclusive;
}

void TNVLDiskTableData::CloseTable(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  // A cursor that is not in the list, for instance one closed twice, gives back no lock.
  const bool listed = std::find(OpenCursors.begin(), OpenCursors.end(), Cursor) != OpenCursors.end();
  std::exception_ptr failure;
  if (listed && FTableLocksFile && Cursor->TableLockTaken) {
    // Each cursor gives back the lock it took.
    Cursor->TableLockTaken = false;
    try {
      // The lock type is worked out again from Exclusive, so the flag must still have the value it
      // had when the table was opened. This comes before the files are freed below, because
      // unlocking needs the locks file.
      UnlockTable(CursorSessionID(Cursor), Cursor->Exclusive ? ltX : ltIS, false);
    } catch (...) {
      // The error is kept until the end so that the cursor is still closed, and the managers and
      // files are freed if it was the last one. Throwing here would leave the table half open.
      failure = std::current_exception();
    }
  }
  TNVLTableData::CloseTable(Cursor);
  if (OpenCursors.empty()) {
    FreeManagers();
    FreeTableFiles();
  }
  if (failure) std::rethrow_exception(failure);
}

void TNVLDiskTableData::DeleteTable(TNVLCursor* Cursor, bool Force) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::DeleteTable(Cursor, Force);
  CheckNoPendingTransaction();
  FDatabase->LockTables();
  const bool savedExclusive = Cursor->Exclusive;
  FInDDL = true;
  // Forces the inner OpenTable to ask for ltX, so the delete fails if the table is in use
  // elsewhere. The cursor's own setting comes back in the restore block, after CloseTable has used
  // it.
  Cursor->Exclusive = true;
  auto restore = NVLFinally([&] {
    Cursor->Exclusive = savedExclusive;
    FInDDL = false;
    FDatabase->UnlockTables();
  });
  OpenTable(Cursor);
  std::exception_ptr failure;
  try {
    IndexManager->DropAllIndexes(-2);
    FBlobManager->Delete(-2);
    DiskRecordManager()->Delete(-2);
    // The lock is kept in the locks file that DeleteTableFiles is about to remove, so it has to be
    // released first. Clearing the flag stops CloseTable from releasing it again.
    if (Cursor->TableLockTaken) {
      Cursor->TableLockTaken = false;
      UnlockTable(CursorSessionID(Cursor), ltX, false);
    }
    DeleteTableFiles();
  } catch (...) {
    failure = std::current_exception();
  }
  CloseTable(Cursor);
  FDatabase->RemoveTable(TableName);
  // A delete whose pages cannot be applied is not done: the failure reaches
  // the caller.
  PageManager->ApplyChanges(-2);
  if (failure) std::rethrow_exception(failure);
}

void TNVLDiskTableData::EmptyTable(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const bool savedExclusive = Cursor->Exclusive;
  Cursor->Exclusive = true;
  auto restore = NVLFinally([&] { Cursor->Exclusive = savedExclusive; });
  OpenTable(Cursor);
  // Declared after restore and therefore run before it: CloseTable still sees Exclusive as true
  // and releases the ltX lock that OpenTable took. Swapping the two declarations would make it
  // release ltIS.
  auto close = NVLFinally([&] { CloseTable(Cursor); });
  const int32_t session = CursorSessionID(Cursor);
  TNVLTableData::EmptyTable(Cursor);
  // Works under the cursor's session and not under -2, so emptying a table inside a transaction
  // stays pending and can be rolled back. The counters are saved after both managers are emptied,
  // so the file gets the new values.
  FBlobManager->Empty(session);
  RecordManager->Empty(session);
  SaveMostUpdated(session);
  ApplyChanges(session, CursorInTransaction(Cursor));
}

void TNVLDiskTableData::RenameTable(const std::string& NewName, TNVLCursor* Cursor) {
  CheckNewTableName(NewName);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  CheckNoPendingTransaction();
  FDatabase->LockTables();
  const bool savedExclusive = Cursor->Exclusive;
  FInDDL = true;
  Cursor->Exclusive = true;
  auto restore = NVLFinally([&] {
    Cursor->Exclusive = savedExclusive;
    FInDDL = false;
    FDatabase->UnlockTables();
  });
  // Opening and closing exclusively is a test that nobody else uses the table. Its own pages are
  // not changed; the new name goes into the database's catalogue below.
  OpenTable(Cursor);
  CloseTable(Cursor);
  FDatabase->RenameTable(TableName, NewName);
  PageManager->ApplyChanges(-2);
}

void TNVLDiskTableData::RenameField(const std::string& OldName, const std::string& NewName) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  CheckNoPendingTransaction();
  TNVLTableData::RenameField(OldName, NewName);
  // Needs the open metadata file, so the table must be open. The change is written under -2 and
  // applied at once, outside the session's transaction.
  SaveMetadataFile(-2);
  PageManager->ApplyChanges(-2);
}

void TNVLDiskTableData::AddIndex(TNVLIndexDef& IndexDef, TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  try {
    TNVLTableData::AddIndex(IndexDef, Cursor);
    // Noted before the metadata is saved. If saving fails within a transaction, Rollback then
    // still knows that the definitions must be reloaded.
    NoteSchemaChange(Cursor);
    SaveMetadataFile(session);
    ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    UndoFailedSchemaChange(Cursor);
    throw;
  }
}

void TNVLDiskTableData::DeleteIndex(int32_t IndexID, TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const TNVLMetaObjectDef* def = IndexManager->IndexDefs->GetDefByObjectId(IndexID);
  // Read before the deletion, because the definition object may be gone afterwards. Removing a
  // temporary index leaves the stored metadata as it is, so that file is not rewritten.
  const bool temporary = def && static_cast<const TNVLIndexDef*>(def)->Temporary;
  try {
    TNVLTableData::DeleteIndex(IndexID, Cursor);
    if (!Cursor) return;
    const int32_t session = CursorSessionID(Cursor);
    if (!temporary) {
      NoteSchemaChange(Cursor);
      SaveMetadataFile(session);
    }
    ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    UndoFailedSchemaChange(Cursor);
    throw;
  }
}

// Gives the number of bit positions a record bitmap needs, not the number of records. With last
// record page 4 and 10 records per page the result is (4 + 1) * 10 = 50, counting empty slots and
// pages that hold something else. Without a record page the result is 1.
int64_t TNVLDiskTableData::GetBitmapRecordCount(int32_t SessionID) {
  TNVLDiskRecordManager* records = DiskRecordManager();
  if (!records) return 1;
  int32_t last;
  if (!records->PageIndex().GetLastRecordPage(SessionID, last)) return 1;
  return (static_cast<int64_t>(last) + 1) * records->RecordsPerPage();
}

// Maps a record's page and slot to one number. With 20 records per page, page 7 and item 3 give 7
// * 20 + 3 = 143. The page number is widened before the multiplication so that large files do not
// overflow 32 bits.
int64_t TNVLDiskTableData::GetBitmapRecNoByRecordID(TNVLPageItemID RecordID) {
  return static_cast<int64_t>(RecordID.PageNo) * DiskRecordManager()->RecordsPerPage() + RecordID.ItemNo;
}

// The inverse of GetBitmapRecNoByRecordID: 143 with 20 records per page gives page 143 / 20 = 7
// and item 143 % 20 = 3. Both must use the same RecordsPerPage. A page number too big for 32 bits
// is refused by the checked cast.
void TNVLDiskTableData::GetRecordIDByBitmapRecNo(int64_t BitmapRecNo, TNVLPageItemID& RecordID) {
  const int32_t n = DiskRecordManager()->RecordsPerPage();
  RecordID.PageNo = vcl::CheckedCast<int32_t>(BitmapRecNo / n);
  RecordID.ItemNo = static_cast<uint16_t>(BitmapRecNo % n);
}

// Unposted values of a cancelled edit go with their cache entries.
void TNVLDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) { ClearModifiedBLOBFieldsInRecordBuffer(Buffer); }

void TNVLDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* Buffer) {
  // DeleteRecord calls this while it already holds the same lock, so the engine lock has to allow
  // repeated entry by one thread. The tests below let it be called with no buffer or on a closed
  // table.
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!Buffer || !FBlobManager || !FieldManager) return;
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBFieldType(fields.GetDef(i)->BaseFieldType)) FBlobManager->ClearBlobInRecordBuffer(Buffer, i, true);
}

void TNVLDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* Buffer, int32_t FieldNo) {
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(Buffer, FieldNo, true);
}

TNVLGetRecordResult TNVLDiskTableData::GetRecordBuffer(TNVLCursor* Cursor, TNVLGetRecordMode Mode) {
  if (!MultiUser()) return TNVLTableData::GetRecordBuffer(Cursor, Mode);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  // A refused lock is reported through the result code here, whereas the methods below, which have
  // no such code, throw.
  if (!LockForRead(session)) return grrError;
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  // Moving to the next or previous record first rereads the counters that other processes may have
  // changed. Other modes skip that file read. The temporary indexes are brought up to date in
  // either case, before the record is fetched.
  if (Mode == grmNext || Mode == grmPrior) LoadMostUpdated(session);
  IndexManager->SynchronizeTemporaryIndexes(Cursor);
  return TNVLTableData::GetRecordBuffer(Cursor, Mode);
}

bool TNVLDiskTableData::Locate(TNVLCursor* Cursor, TNVLExpression* Expression) {
  if (!MultiUser()) return TNVLTableData::Locate(Cursor, Expression);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  // Locate, FindKey, SetRecNo, GetRecNo and the internal record-number methods share this pattern
  // and message. The codes from 20214 to 20220 differ, so the number tells which call ran out of
  // tries.
  if (!LockForRead(session)) throw ENVLException(20214, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  return TNVLTableData::Locate(Cursor, Expression);
}

bool TNVLDiskTableData::FindKey(TNVLCursor* Cursor, TNVLSearchCondition SearchCondition) {
  if (!MultiUser()) return TNVLTableData::FindKey(Cursor, SearchCondition);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20215, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  return TNVLTableData::FindKey(Cursor, SearchCondition);
}

void TNVLDiskTableData::SetRecNo(TNVLCursor* Cursor, uint64_t RecNo) {
  if (!MultiUser()) return TNVLTableData::SetRecNo(Cursor, RecNo);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20216, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  TNVLTableData::SetRecNo(Cursor, RecNo);
}

int64_t TNVLDiskTableData::GetRecNo(TNVLCursor* Cursor) {
  if (!MultiUser()) return TNVLTableData::GetRecNo(Cursor);
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20217, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  return TNVLTableData::GetRecNo(Cursor);
}

void TNVLDiskTableData::InternalSetRecNo(TNVLCursor* Cursor, int64_t RecNo) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) NVLRaise(TNVLError::DiskTableDataNilPointer);
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20219, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  // The record manager receives the cursor's CurrentRecordID to fill in, which is how the cursor
  // moves. No separate single-user path is needed, because LockForRead succeeds at once there.
  DiskRecordManager()->SetRecNo(session, RecNo, Cursor->CurrentRecordID);
}

int64_t TNVLDiskTableData::InternalGetRecNo(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) NVLRaise(TNVLError::DiskTableDataNilPointer);
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20220, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  int64_t recNo = 0;
  DiskRecordManager()->GetRecNo(session, Cursor->CurrentRecordID, recNo);
  return recNo;
}

int64_t TNVLDiskTableData::InternalGetRecordCount(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) NVLRaise(TNVLError::DiskTableDataNilPointer);
  // In single-user mode the counter in memory is current. In multi-user mode another process may
  // have added or removed records, so the counters are reread under the read lock before the value
  // is returned.
  if (!MultiUser()) return RecordManager->RecordCount;
  const int32_t session = CursorSessionID(Cursor);
  if (!LockForRead(session)) throw ENVLException(20218, "Table is locked");
  auto unlock = NVLFinally([&] { UnlockAfterRead(session); });
  LoadMostUpdated(session);
  return RecordManager->RecordCount;
}

int64_t TNVLDiskTableData::LastAutoincValue(int32_t FieldNo, TNVLBaseSession* Session) {
  return FieldManager->GetLastAutoinc(Session, FieldNo);
}

void TNVLDiskTableData::RaiseLastAutoincValues(TNVLCursor* Cursor, const std::vector<int64_t>& Values) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t session = CursorSessionID(Cursor);
  CatchUpBeforeWrite(Cursor);
  try {
    TNVLTableData::RaiseLastAutoincValues(Cursor, Values);
    // The raised values live in the most-updated file, so they are saved and applied as a record
    // change would be. In a batch the applying is left for later.
    SaveMostUpdated(session);
    if (!Cursor->InBatchUpdate) ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    FinishChange(Cursor);
    throw;
  }
}

int32_t TNVLDiskTableData::GetPageDataSize() { return PageManager ? PageManager->GetDataSize() : 4056; }

void TNVLDiskTableData::WriteBLOBFieldToRecordBuffer(TNVLCursor* Cursor, int32_t FieldNo, vcl::TStream* BlobStream) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!BlobStream || !Cursor->CurrentRecordBuffer) NVLRaise(TNVLError::BlobManagerNilPointer);
  // The value reaches the record buffer here and not the file. InsertRecord or UpdateRecord stores
  // it through WriteBlobs, and a cancelled edit drops it through
  // ClearModifiedBLOBFieldsInRecordBuffer.
  FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor->CurrentRecordBuffer, FieldNo, *BlobStream);
}

vcl::TStream* TNVLDiskTableData::InternalCreateBlobStream(TNVLCursor* Cursor, bool, int32_t FieldNo,
                                                          TNVLBLOBOpenMode OpenMode) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(FieldNo);
  if (def->BlobBlockSize == 0) throw ENVLException(20149, "Stream block size = 0 is not allowed");
  TNVLBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  auto host = std::make_unique<TNVLTemporaryStream>(DisableTempFiles);
  uint8_t* record = Cursor->CurrentRecordBuffer;
  // There is no old value to load when the stream is opened for writing, when the cursor has no
  // buffer, or when the field is null. In the other cases the present value is copied into the
  // temporary stream first.
  const bool newValue = OpenMode == bomWrite || !record || CheckNullFlag(FieldNo, record);
  if (!newValue) {
    try {
      FBlobManager->CopyBlobFromRecordBufferToStream(CursorSessionID(Cursor), record, FieldNo, descriptor, *host);
      host->SetPosition(0);
      if (descriptor.Size < 0) NVLRaise(TNVLError::InvalidBlobFieldSize);
    } catch (...) {
      // A failed copy may have left a cache entry tied to this record buffer, so it is removed
      // before the error goes on.
      FBlobManager->ClearBlobInRecordBuffer(record, FieldNo, true);
      throw;
    }
  }
  // The inner stream works on the object behind host. Moving the unique_ptr on the next line does
  // not move that object, so the reference stays good as long as the result keeps host alive.
  auto inner = std::make_unique<TNVLCompressedBLOBStream>(*host, descriptor, newValue, false);
  return NVLBLOBStreamFactory(std::move(inner), Cursor, OpenMode, FieldNo, std::move(host));
}

bool TNVLDiskTableData::InsertRecord(TNVLCursor*& Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) NVLRaise(TNVLError::DiskTableDataNilPointer);
  if (!Cursor->CurrentRecordBuffer) throw ENVLException(20136, "Nil pointer occured");
  const int32_t session = CursorSessionID(Cursor);
  CatchUpBeforeWrite(Cursor);
  try {
    // Runs before the record is added, so whatever it changes in the buffer is part of the stored
    // record. Since pages may already be written, the refused path below has to call FinishChange
    // too.
    FBlobManager->WriteBlobs(session, Cursor->CurrentRecordBuffer);
    // Taken before the change and handed to UpdateCursorBitmapAfterChange, so it must stay ahead
    // of the record and index writes.
    const int64_t before = GetGeneration();
    TNVLPageItemID id;
    if (!DiskRecordManager()->TryAddRecord(session, Cursor->CurrentRecordBuffer, id)) {
      FinishChange(Cursor);
      return false;
    }
    // The index manager gets nothing but the cursor, so the new ID has to be in place before it
    // inserts the keys.
    Cursor->CurrentRecordID = id;
    IndexManager->InsertRecord(Cursor);
    if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Complete)
      UpdateCursorBitmapAfterChange(Cursor, id, IsRecordVisible(Cursor), before);
    Cursor->AtBOF = false;
    Cursor->AtEOF = false;
    SaveMostUpdated(session);
    if (!Cursor->InBatchUpdate) ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    FinishChange(Cursor);
    throw;
  }
  return true;
}

bool TNVLDiskTableData::UpdateRecord(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(20138, "Nil pointer occured");
  if (!Cursor->CurrentRecordBuffer) throw ENVLException(20139, "Nil pointer occured");
  const int32_t session = CursorSessionID(Cursor);
  CatchUpBeforeWrite(Cursor);
  try {
    const TNVLPageItemID id = Cursor->CurrentRecordID;
    // Another process may have changed the record between the cursor's check
    // and this write lock: the change is refused rather than lost.
    if (MultiUser() && Cursor->OldRecordBuffer) {
      // At least one byte is allocated so that data() points at real storage even if the record
      // size comes out as 0.
      std::vector<uint8_t> stored(static_cast<size_t>(std::max(GetRecordBufferSize(), 1)), 0);
      if (ReadRecord(session, id, stored.data()) != grrOK ||
          !FieldManager->CompareRecordBuffers(stored.data(), Cursor->OldRecordBuffer)) {
        // Returning false tells the caller that the record was changed or removed meanwhile. For
        // example, if the edit began with the value 5 and the file now holds 6, the buffers differ
        // and the update is not made.
        FinishChange(Cursor);
        return false;
      }
    }
    const int64_t before = GetGeneration();
    // Unlike an insert, the record ID is known beforehand, so the indexes can go first. At this
    // moment the file still holds the old record, which TryUpdateRecord overwrites further down.
    IndexManager->UpdateRecord(Cursor);
    FBlobManager->WriteBlobs(session, Cursor->CurrentRecordBuffer);
    if (!DiskRecordManager()->TryUpdateRecord(session, Cursor->CurrentRecordBuffer, id)) {
      FinishChange(Cursor);
      return false;
    }
    if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Complete)
      UpdateCursorBitmapAfterChange(Cursor, id, IsRecordVisible(Cursor), before);
    SaveMostUpdated(session);
    if (!Cursor->InBatchUpdate) ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    FinishChange(Cursor);
    throw;
  }
  return true;
}

bool TNVLDiskTableData::DeleteRecord(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(20137, "Nil pointer occured");
  const int32_t session = CursorSessionID(Cursor);
  CatchUpBeforeWrite(Cursor);
  const TNVLPageItemID id = Cursor->CurrentRecordID;
  // Finds where the cursor will stand afterwards, while the record still exists to step from. With
  // records A, B, C, deleting B leads to C, deleting C leads to B, and deleting the last remaining
  // record leaves no neighbour.
  bool haveNeighbour = false;
  TNVLPageItemID neighbour;
  {
    std::vector<uint8_t> scratch(static_cast<size_t>(std::max(Cursor->RecordBufferSize, GetRecordBufferSize())), 0);
    uint8_t* position = Cursor->SavePosition();
    uint8_t* own = Cursor->CurrentRecordBuffer;
    // Reading a neighbour fills the cursor's current buffer, so a scratch buffer takes its place.
    // Otherwise the values of the record to be deleted, needed below for its BLOBs and index keys,
    // would be overwritten.
    Cursor->CurrentRecordBuffer = scratch.data();
    auto restore = NVLFinally([&] {
      Cursor->CurrentRecordBuffer = own;
      Cursor->RestorePosition(position);
      Cursor->FreePosition(position);
    });
    // The base method is called by name, which passes by this class's override with its read lock
    // and its reload of the counters; CatchUpBeforeWrite has already done that work.
    if (TNVLTableData::GetRecordBuffer(Cursor, grmNext) == grrOK) {
      haveNeighbour = true;
      neighbour = Cursor->CurrentRecordID;
    } else {
      // The failed step forward may have moved the cursor, so the search backwards starts from the
      // saved position.
      Cursor->RestorePosition(position);
      if (TNVLTableData::GetRecordBuffer(Cursor, grmPrior) == grrOK) {
        haveNeighbour = true;
        neighbour = Cursor->CurrentRecordID;
      }
    }
    // The scratch buffer may hold cache entries of the neighbour's BLOBs.
    ClearModifiedBLOBFieldsInRecordBuffer(scratch.data());
  }
  Cursor->CurrentRecordID = id;
  bool deleted = false;
  try {
    const int32_t counterBefore = RecordManager->GetChangeCounter();
    const int64_t before = GetGeneration();
    // Unposted values in the buffer are dropped first, and the stored BLOBs are deleted next. Both
    // need the record buffer, and the index entries are removed before the record itself.
    ClearModifiedBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer);
    FBlobManager->DeleteBlobs(session, Cursor->CurrentRecordBuffer);
    IndexManager->DeleteRecord(Cursor);
    deleted = DiskRecordManager()->TryDeleteRecord(session, id);
    if (!deleted) {
      FinishChange(Cursor);
      return false;
    }
    SaveMostUpdated(session);
    if (!Cursor->InBatchUpdate) ApplyChanges(session, CursorInTransaction(Cursor));
    (void)counterBefore;
    if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Complete)
      UpdateCursorBitmapAfterChange(Cursor, id, false, before);
  } catch (...) {
    FinishChange(Cursor);
    throw;
  }
  if (haveNeighbour) {
    Cursor->CurrentRecordID = neighbour;
    Cursor->AtBOF = false;
    Cursor->AtEOF = false;
  } else {
    // No record is left in the cursor's view, so it rests at the beginning.
    Cursor->AtBOF = true;
    Cursor->AtEOF = false;
  }
  return deleted;
}

void TNVLDiskTableData::Rollback(int32_t SessionID) {
  if (!FMostUpdatedFile || !RecordManager) {
    // A closed table reads its definitions from the file when it opens again.
    ForgetTransaction(SessionID);
    TNVLTableData::Rollback(SessionID);
    return;
  }
  LoadMostUpdated(SessionID);
  // Must be read before ForgetTransaction, which erases the session from this set.
  const bool reload = FSchemaChangedBy.count(SessionID) != 0;
  ForgetTransaction(SessionID);
  if (reload) ReloadStoredSchema(SessionID);
  // The session's unapplied temporary index pages are cancelled before the base rollback. Pages
  // that the base step itself leaves in the temporary page manager are applied after it, so they
  // do not hang over into the session's next change.
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
  TNVLTableData::Rollback(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

// ===========================================================================
// Disk database object
// ===========================================================================

TNVLDiskDatabaseData::TNVLDiskDatabaseData() = default;

TNVLDiskDatabaseData::~TNVLDiskDatabaseData() {
  // Table objects let go of their pages while the page manager is there.
  while (!TableDataList().empty()) delete TableDataList().back();
  try {
    // Tables are deleted before this, and the loop above ends because a deleted table leaves the
    // list. Errors from closing are swallowed, since a destructor must not let them out.
    CloseDatabase();
  } catch (...) {
  }
}

void TNVLDiskDatabaseData::CloseDatabase() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // These three objects were built on the page manager and go before it. The lock and page
  // managers are moved into locals, so the members are null even if closing throws. Null tests
  // make this usable on a half-opened database, as OpenDatabase's error path requires.
  FSystemDirectory.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  std::unique_ptr<TNVLDatabaseTableLockManager> locks = std::move(FTableLockManager);
  std::unique_ptr<TNVLDiskPageManager> pages = std::move(FPageManager);
  PageManager = nullptr;
  FSingleUserConnected = false;
  FRollbackOnly.clear();
  FWrittenByFailedCommit.clear();
  if (locks) {
    try {
      locks->Close();
    } catch (const ENVLException&) {
    }
  }
  if (pages) pages->CloseDatabase();
}

void TNVLDiskDatabaseData::OpenDatabase(TNVLBaseSession* Session, bool Exclusive, bool& RepairNeeded) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  try {
    FPageManager = std::make_unique<TNVLDiskPageManager>();
    MultiUser = Session->MultiUser;
    // Handed over as locals and copied back after the call, because the page manager may settle on
    // a mode other than the one asked for. The members then show what was really opened.
    bool readOnly = ReadOnly;
    bool multiUser = MultiUser;
    FPageManager->OpenDatabase(DatabaseFileName, FPassword, readOnly, RepairNeeded, Exclusive, multiUser);
    MultiUser = multiUser;
    ReadOnly = readOnly;
    PageManager = FPageManager.get();
    FPageManager->SetEngineLock(this);
    FPassword = *FPageManager->GetPassword();
    FPageSize = FPageManager->GetPageSize();
    FExtentPageCount = FPageManager->GetDbHeader()->PagesPerExtent;
    FSystemDirectory = std::make_unique<TNVLSystemDirectory>(FPageManager.get());
    // The directory has to be loaded first, because it gives the start pages of the session list
    // and the table list opened below.
    FSystemDirectory->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TNVLActiveSessionsFile>(FPageManager.get());
    FActiveSessionsFile->OpenFile(FSystemDirectory->GetFileFirstPageNo(dbftActiveSessionsList));
    // The file's slot count replaces the configured number of connections, and the lock manager
    // below is sized by it.
    FMaxConnections = FActiveSessionsFile->SlotCount();
    FTableListFile = std::make_unique<TNVLTableListFile>(FPageManager.get());
    FTableListFile->OpenFile(FSystemDirectory->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    FTableLockManager = std::make_unique<TNVLDatabaseTableLockManager>(FMaxConnections, FPageManager.get());
    // Table objects can outlive a close of the database, so their copied pointers are renewed for
    // the new page manager.
    for (TNVLTableData* t : TableDataList()) t->PageManager = PageManager;
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TNVLDiskDatabaseData::CreateDatabase() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // A local page manager is used and closed on every way out, so creating the file does not leave
  // this object open. The first ConnectSession opens it.
  auto pages = std::make_unique<TNVLDiskPageManager>();
  auto close = NVLFinally([&] { pages->CloseDatabase(); });
  // Page size and extent size must fit in 16 bits: the checked casts refuse 65,536 and do not let
  // it wrap to 0.
  pages->CreateAndOpenDatabase(DatabaseFileName, FPassword, vcl::CheckedCast<uint16_t>(FPageSize),
                               vcl::CheckedCast<uint16_t>(FExtentPageCount));
  TNVLSystemDirectory directory(pages.get());
  TNVLActiveSessionsFile sessions(pages.get());
  TNVLTableListFile tables(pages.get());
  // The directory must exist before the two files can be registered in it. It is saved once both
  // start pages are known, and one ApplyChanges for session -2 writes everything together.
  directory.CreateDirectory();
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxConnections));
  directory.CreateFile(dbftTablesList, tables.CreateFile());
  directory.SaveDirectory();
  pages->ApplyChanges(-2);
}

void TNVLDiskDatabaseData::ConnectSession(TNVLBaseSession* Session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  const bool opening = !FPageManager;
  if (opening) {
    // The object outlives a failed open: each first connection brings the
    // password it was given.
    TNVLSessionDiskSettings settings;
    if (SessionDiskSettings && SessionDiskSettings(*Session, settings)) FPassword = settings.Password;
    bool repair = false;
    OpenDatabase(Session, Session->Exclusive, repair);
    Session->RepairNeeded = repair;
    // The first session takes over the mode the database was really opened in, so the check below
    // can fail just for sessions that join later with another mode.
    Session->MultiUser = MultiUser;
  }
  if (Session->MultiUser != MultiUser)
    throw ENVLException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
  int32_t id = 0;
  try {
    if (MultiUser) {
      id = FActiveSessionsFile->MultiUserConnect();
    } else if (!FSingleUserConnected) {
      // In single-user mode the file is claimed once and the claim is shared by all sessions,
      // whose id stays 0. If the claim is refused, the database is treated as read-only and the
      // connection is not rejected.
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      if (!FSingleUserConnected) ReadOnly = true;
    }
  } catch (...) {
    // The file was opened for this session alone: nothing stays open or held.
    if (opening) CloseDatabase();
    throw;
  }
  TNVLDatabaseData::ConnectSession(Session);
  // Assigned after the base call, so this value is the one that stands.
  Session->SessionID = id;
}

void TNVLDiskDatabaseData::DisconnectSession(TNVLBaseSession* Session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // A reference to the live list, not a copy. It is used before the base call removes the session,
  // so a size of 1 below means that this is the last one and the single-user claim can be given
  // back.
  const auto& sessions = ConnectedSessions();
  if (std::find(sessions.begin(), sessions.end(), Session) == sessions.end()) return;
  std::exception_ptr failure;
  try {
    if (Session->MultiUser)
      FActiveSessionsFile->MultiUserDisconnect(Session->SessionID);
    else if (FSingleUserConnected && sessions.size() == 1)
      FActiveSessionsFile->SingleUserDisconnect();
  } catch (...) {
    // The error waits until the session is removed and, if it was the last, the database is
    // closed. Otherwise a failing write to the session list would leave the file open.
    failure = std::current_exception();
  }
  TNVLDatabaseData::DisconnectSession(Session);
  // A multi-user session's id goes back to the free slots.
  if (Session->MultiUser) {
    // The next connection may receive the same id. Left in place, these entries would make its
    // first commit fail or its first rollback report damage it did not cause.
    FRollbackOnly.erase(Session->SessionID);
    FWrittenByFailedCommit.erase(Session->SessionID);
  }
  if (ConnectedSessions().empty()) {
    if (Session->InTransaction) {
      try {
        Rollback(Session->SessionID);
      } catch (...) {
      }
    }
    CloseDatabase();
  }
  if (failure) std::rethrow_exception(failure);
}

// Frees nothing itself: it answers whether the object may go.
bool TNVLDiskDatabaseData::FreeIfNoSessionsConnected() { return SessionCount() == 0; }

void TNVLDiskDatabaseData::GetTablesList(vcl::TStringList& List) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  List.Clear();
  if (FTableListFile) FTableListFile->GetTablesList(List);
}

TNVLTableData* TNVLDiskDatabaseData::CreateTableData(TNVLCursor* Cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // Held by a unique_ptr until it is in the database's list, so a failing AddTableData does not
  // leak it. From then on the list decides its life, and the database's destructor deletes what is
  // still there.
  auto table = std::make_unique<TNVLDiskTableData>(this);
  table->TableName = Cursor ? Cursor->TableName : std::string();
  AddTableData(table.get());
  return table.release();
}

int32_t TNVLDiskDatabaseData::GetNewObjectId() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (!FPageManager) NVLRaise(TNVLError::DatabaseFileNotOpenedForTable);
  return FPageManager->GetNextObjectID();
}

void TNVLDiskDatabaseData::Commit(int32_t SessionID, bool Flush) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // Once a commit has failed, the session can no longer commit, because a second try might apply a
  // partly written set of changes. Rollback lifts this.
  if (FRollbackOnly.count(SessionID))
    throw ENVLException(30631, "Cannot commit changes. Transaction must be rolled back");
  const bool shared = MultiUser && FTableLockManager;
  bool applying = false;
  try {
    // The tables changed by the transaction are locked before any page is written. If that fails,
    // applying is still false and the failure counts as having written nothing.
    if (shared && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
      throw ENVLException(20233, "Cannot commit changes. Locks of modified tables failed");
    // A flushed commit is ordered by its flushes, and so is every commit while
    // the page manager's FlushOnCommit is set; the last flush below covers a
    // commit that had nothing to write.
    applying = true;
    if (FPageManager) FPageManager->ApplyChanges(SessionID, Flush || FPageManager->FlushOnCommit);
    for (TNVLTableData* t : TableDataList()) {
      t->ApplyChanges(SessionID, true);
      // Comes after the table's ApplyChanges, which puts the session back on the pending list. The
      // cast relies on CreateTableData, which adds tables of this class.
      static_cast<TNVLDiskTableData*>(t)->ForgetTransaction(SessionID);
    }
    if (Flush) FlushBuffers();
  } catch (...) {
    FRollbackOnly.insert(SessionID);
    using TProgress = TNVLDiskPageManager::TCommitProgress;
    // The page manager is asked how far it got just when this commit reached it. Otherwise the
    // answer could describe an earlier commit.
    const TProgress progress = applying && FPageManager ? FPageManager->LastCommitProgress() : TProgress::Nothing;
    if (progress == TProgress::Pages || progress == TProgress::Written)
      FWrittenByFailedCommit[SessionID] = progress;
    throw;
  }
  // Reached on success alone. After a failure the transaction's locks stay until Rollback clears
  // them, so other processes cannot change those tables in between.
  if (shared) FTableLockManager->ClearTransactionLocks(SessionID);
}

void TNVLDiskDatabaseData::Rollback(int32_t SessionID) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  using TProgress = TNVLDiskPageManager::TCommitProgress;
  TProgress written = TProgress::Nothing;
  // The note is taken out before the rollback starts, so it is reported once and cannot affect a
  // later transaction with the same id.
  if (auto it = FWrittenByFailedCommit.find(SessionID); it != FWrittenByFailedCommit.end()) {
    written = it->second;
    FWrittenByFailedCommit.erase(it);
  }
  if (MultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(SessionID);
  // After a commit that wrote pages, what is left to discard is only what it
  // did not write: the tables read their counters and definitions back from
  // the file.
  TNVLDatabaseData::Rollback(SessionID);
  // Cleared after the base rollback has succeeded; if that throws, the session stays barred from
  // committing. The two errors below come last, so the session is usable again when the caller
  // hears that some changes could not be taken back.
  FRollbackOnly.erase(SessionID);
  if (written == TProgress::Written)
    throw ENVLException(30642,
                        "Cannot roll back changes in database '%s': they were written to the file and only flushing "
                        "them failed",
                        {DatabaseFileName});
  if (written == TProgress::Pages)
    throw ENVLException(30643,
                        "Cannot roll back changes in database '%s': the failed commit wrote some or all of them to "
                        "the file. The database needs repair",
                        {DatabaseFileName});
}

void TNVLDiskDatabaseData::FlushBuffers() {
  if (FPageManager) FPageManager->DatabaseFile().FlushFileBuffers();
}

void TNVLDiskDatabaseData::AddTable(int32_t ObjectID, const std::string& Name, int32_t MetadataFirstPage,
                                    int32_t MostUpdatedFirstPage, int32_t LocksFirstPage) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (!FTableListFile) NVLRaise(TNVLError::DiskTableNilPointer);
  // Another process may have changed the catalogue since it was last read.
  FTableListFile->Load();
  // Load, change and save form one step that must not interleave with another process. CreateTable
  // holds the tables lock around it, and the pages become permanent with its ApplyChanges for
  // session -2.
  FTableListFile->AddTable(ObjectID, Name, MetadataFirstPage, MostUpdatedFirstPage, LocksFirstPage);
  FTableListFile->Save();
}

void TNVLDiskDatabaseData::OpenTable(const std::string& Name, int32_t& ObjectID, int32_t& MetadataFirstPage,
                                     int32_t& MostUpdatedFirstPage, int32_t& LocksFirstPage) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (!FTableListFile) NVLRaise(TNVLError::DiskTableNilPointer);
  // Read again on each open, so tables that other processes created, renamed or removed are seen.
  FTableListFile->Load();
  FTableListFile->OpenTable(Name, ObjectID, MetadataFirstPage, MostUpdatedFirstPage, LocksFirstPage);
}

void TNVLDiskDatabaseData::RemoveTable(const std::string& Name) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (!FTableListFile) throw ENVLException(20130, "Pointer is nil");
  // Reloaded before the change, because saving an old copy would undo what another process did to
  // the catalogue. The caller applies the pages afterwards.
  FTableListFile->Load();
  FTableListFile->RemoveTable(Name);
  FTableListFile->Save();
}

void TNVLDiskDatabaseData::RenameTable(const std::string& OldName, const std::string& NewName) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (!FTableListFile) throw ENVLException(20131, "Pointer is nil");
  FTableListFile->Load();
  FTableListFile->RenameTable(OldName, NewName);
  FTableListFile->Save();
}

void TNVLDiskDatabaseData::TruncateDatabase() {
  if (FPageManager) FPageManager->TruncateDatabase();
}

int32_t TNVLDiskDatabaseData::GetDBFileConnectionsCount() {
  return FActiveSessionsFile ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

bool TNVLDiskDatabaseData::LockTables() {
  // Tries repeatedly through TryLock and throws when it gives up or the database is closed, so a
  // normal return means the lock is held. Callers therefore set up their unlocking after this
  // call.
  if (!FPageManager || !TryLock([this] { return FPageManager->LockTables(); }))
    throw ENVLException(20210, "Database tables are locked");
  return true;
}

bool TNVLDiskDatabaseData::UnlockTables() {
  if (!FPageManager || !FPageManager->UnlockTables()) throw ENVLException(20211, "Cannot unlock database tables");
  return true;
}

bool TNVLDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  // False while no database is open. The setter below likewise has no effect then, so a value has
  // to be set after opening.
  return FPageManager && FPageManager->FreeSpaceManager() && FPageManager->FreeSpaceManager()->SuppressHeaderErrors;
}

void TNVLDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  if (FPageManager && FPageManager->FreeSpaceManager()) FPageManager->FreeSpaceManager()->SuppressHeaderErrors = Value;
}

void RegisterDiskEngine() {
  // The factory prepares an object and does not touch the file, which is opened by the first
  // ConnectSession. Without a positive MaxConnections, or without settings from the
  // SessionDiskSettings callback, the object keeps its own defaults.
  DiskDatabaseDataFactory = [](TNVLBaseSession& Session) -> TNVLDatabaseData* {
    auto db = std::make_unique<TNVLDiskDatabaseData>();
    db->DatabaseFileName = Session.DatabaseFileName;
    if (Session.MaxConnections > 0) db->FMaxConnections = Session.MaxConnections;
    TNVLSessionDiskSettings settings;
    if (SessionDiskSettings && SessionDiskSettings(Session, settings)) {
      *db->GetPassword() = settings.Password;
      db->FPageSize = settings.PageSize;
      db->FExtentPageCount = settings.PagesPerExtent;
    }
    // Ownership passes to the caller as a raw pointer. Until here the unique_ptr frees the object
    // if reading the settings throws.
    return db.release();
  };
}

}  // namespace nvl
