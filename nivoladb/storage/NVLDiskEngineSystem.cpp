// Unit NVLDiskEngine: the system directory, the table catalogue, the
// connection slots, the table locks files and the table lock manager.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"

namespace nvl {

// The stored size was bounded by the file's pages when the chain was read; the
// full size of a compressed content is bounded by a generous ratio before
// anything is allocated.
std::vector<uint8_t> NVLReadInternalFile(TNVLDiskPageManager& PageManager, TNVLInternalDBTransactedAccessFile& File,
                                         int32_t SessionID) {
  // The cast to 64 bits comes before the multiplication, so the limit for a large database is not
  // computed in 32 bits: 1,000,000 pages of 4,000 data bytes would already give 4,000,000,000.
  return File.ReadWholeFile(SessionID,
                            static_cast<int64_t>(PageManager.GetDbHeader()->PageCount) * PageManager.GetDataSize());
}

// ===========================================================================
// System directory
// ===========================================================================

TNVLSystemDirectory::TNVLSystemDirectory(TNVLDiskPageManager* PageManager)
    : FPageManager(PageManager),
      FFile(std::make_unique<TNVLInternalDBTransactedAccessFile>(PageManager, kPageTypeFileSystemDirectory)) {}

void TNVLSystemDirectory::CreateDirectory() {
  FFile->CreateFile(-2);
  // LoadDirectory has no stored pointer to follow and opens the directory at this constant page.
  // Creation must therefore run while that page is the next one handed out; at any other page the
  // directory could not be found again.
  if (FFile->StartPageNo() != NVLSystemDirectoryPageNo)
    throw ENVLException(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {NVLSystemDirectoryPageNo, FFile->StartPageNo()});
  FEntries.clear();
}

void TNVLSystemDirectory::LoadDirectory() {
  FFile->OpenFile(NVLSystemDirectoryPageNo);
  std::vector<uint8_t> content = NVLReadInternalFile(*FPageManager, *FFile, -2);
  // The division drops an incomplete entry at the end of the content. An entry holds the file type
  // in byte 0 and the first page number, little endian, from byte 1.
  size_t count = content.size() / NVLSystemDirectoryEntrySize;
  FEntries.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = content.data() + i * NVLSystemDirectoryEntrySize;
    FEntries[i].FileType = static_cast<TNVLDBFileType>(p[0]);
    FEntries[i].FirstPageNo = vcl::LoadLEI32(p + 1);
  }
}

// Rewrites the whole directory from FEntries in the layout LoadDirectory reads, so the offsets in
// both methods must change together.
void TNVLSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> content(FEntries.size() * NVLSystemDirectoryEntrySize);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    uint8_t* p = content.data() + i * NVLSystemDirectoryEntrySize;
    p[0] = static_cast<uint8_t>(FEntries[i].FileType);
    vcl::StoreLEI32(p + 1, FEntries[i].FirstPageNo);
  }
  FFile->WriteFile(-2, content.data(), static_cast<int32_t>(content.size()), acaNone, 0);
}

// Registers a file that already has its first page; no page is allocated or written here. The
// entry reaches the disk with the next SaveDirectory. Types are not checked for duplicates, and
// GetFileFirstPageNo answers with the earliest entry of a type.
void TNVLSystemDirectory::CreateFile(TNVLDBFileType FileType, int32_t FirstPageNo) {
  FEntries.push_back({FileType, FirstPageNo});
}

int32_t TNVLSystemDirectory::GetFileFirstPageNo(TNVLDBFileType FileType) const {
  for (const TNVLSystemDirectoryEntry& e : FEntries)
    if (e.FileType == FileType) return e.FirstPageNo;
  // -1 stands for a type that is not registered.
  return -1;
}

// ===========================================================================
// Table catalogue
// ===========================================================================

void TNVLTableListEntry::SetTableName(std::string_view Value) {
  // The name is stored behind a length byte, which limits it to 255 bytes; the rest of a longer
  // name is cut. "orders" gives 6 followed by its six letters, and bytes behind them keep their
  // previous content.
  size_t n = std::min<size_t>(Value.size(), 255);
  Name[0] = static_cast<uint8_t>(n);
  std::memcpy(Name.data() + 1, Value.data(), n);
}

TNVLTableListFile::TNVLTableListFile(TNVLDiskPageManager* PageManager) : FPageManager(PageManager) {}

// Creates the file and closes it again, so OpenFile has to be called with the returned page before
// Load or Save can work. The page number is read first because CloseFile destroys the file object.
int32_t TNVLTableListFile::CreateFile() {
  FFile = std::make_unique<TNVLInternalDBTransactedAccessFile>(FPageManager, kPageTypeTableList);
  FFile->CreateFile(-2);
  int32_t start = FFile->StartPageNo();
  CloseFile();
  return start;
}

void TNVLTableListFile::OpenFile(int32_t StartPageNo) {
  if (FFile) throw ENVLException(30393, "Table list file already opened.");
  // The file is opened through a local pointer and handed to FFile at the end. If opening throws,
  // FFile stays empty and OpenFile can be tried again without meeting the "already opened" error.
  auto file = std::make_unique<TNVLInternalDBTransactedAccessFile>(FPageManager, kPageTypeTableList);
  file->OpenFile(StartPageNo);
  FFile = std::move(file);
}

void TNVLTableListFile::CloseFile() { FFile.reset(); }

int32_t TNVLTableListFile::GetStartPageNo() const { return FFile ? FFile->StartPageNo() : -1; }

void TNVLTableListFile::Load() {
  if (!FFile) NVLRaise(TNVLError::TableListFileNotOpened);
  std::vector<uint8_t> content = NVLReadInternalFile(*FPageManager, *FFile, -2);
  size_t count = content.size() / NVLTableListEntrySize;
  // Entries are decoded into a local vector and moved into FEntries last, so an exception on the
  // way leaves the previous catalogue in memory. The layout is 256 bytes of name and four 32-bit
  // numbers at 256, 260, 264 and 268, 272 bytes in total.
  std::vector<TNVLTableListEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = content.data() + i * NVLTableListEntrySize;
    std::memcpy(entries[i].Name.data(), p, 256);
    entries[i].ObjectID = vcl::LoadLEI32(p + 256);
    entries[i].MetadataFirstPage = vcl::LoadLEI32(p + 260);
    entries[i].MostUpdatedFirstPage = vcl::LoadLEI32(p + 264);
    entries[i].LocksFirstPage = vcl::LoadLEI32(p + 268);
  }
  FEntries = std::move(entries);
}

// Writes the catalogue back as a whole. AddTable, RemoveTable and RenameTable change just the list
// in memory, so their effect is lost unless Save follows. The offsets mirror those in Load.
void TNVLTableListFile::Save() {
  if (!FFile) NVLRaise(TNVLError::TableListFileNotOpened);
  std::vector<uint8_t> content(FEntries.size() * NVLTableListEntrySize);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    uint8_t* p = content.data() + i * NVLTableListEntrySize;
    std::memcpy(p, FEntries[i].Name.data(), 256);
    vcl::StoreLEI32(p + 256, FEntries[i].ObjectID);
    vcl::StoreLEI32(p + 260, FEntries[i].MetadataFirstPage);
    vcl::StoreLEI32(p + 264, FEntries[i].MostUpdatedFirstPage);
    vcl::StoreLEI32(p + 268, FEntries[i].LocksFirstPage);
  }
  FFile->WriteFile(-2, content.data(), static_cast<int32_t>(content.size()), acaNone, 0);
}

// Both names go through the same folding before they are compared, so spellings that fold alike
// mean the same table. The index holds until the list is next changed, since RemoveTable shifts
// the later entries; -1 means not found.
int32_t TNVLTableListFile::GetTableIndex(const std::string& TableName) const {
  std::string wanted = NVLFoldTableName(TableName);
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (NVLFoldTableName(FEntries[i].TableName()) == wanted) return static_cast<int32_t>(i);
  return -1;
}

void TNVLTableListFile::AddTable(int32_t ObjectID, const std::string& TableName, int32_t MetadataFirstPage,
                                 int32_t MostUpdatedFirstPage, int32_t LocksFirstPage) {
  if (TableExists(TableName))
    throw ENVLException(30395, "Cannot create table. Table '%s' already exists", {TableName});
  TNVLTableListEntry e;
  e.SetTableName(TableName);
  e.ObjectID = ObjectID;
  e.MetadataFirstPage = MetadataFirstPage;
  e.MostUpdatedFirstPage = MostUpdatedFirstPage;
  e.LocksFirstPage = LocksFirstPage;
  FEntries.push_back(e);
}

void TNVLTableListFile::OpenTable(const std::string& TableName, int32_t& ObjectID, int32_t& MetadataFirstPage,
                                  int32_t& MostUpdatedFirstPage, int32_t& LocksFirstPage) const {
  int32_t i = GetTableIndex(TableName);
  // Thrown before an output parameter is assigned, so the caller's variables keep their values
  // when the table is missing.
  if (i < 0) throw ENVLException(30396, "Table '%s' not exists.", {TableName});
  const TNVLTableListEntry& e = FEntries[static_cast<size_t>(i)];
  ObjectID = e.ObjectID;
  MetadataFirstPage = e.MetadataFirstPage;
  MostUpdatedFirstPage = e.MostUpdatedFirstPage;
  LocksFirstPage = e.LocksFirstPage;
}

// Takes the entry out of the list in memory. The pages of the table's metadata, most updated and
// locks files are not released here.
void TNVLTableListFile::RemoveTable(const std::string& TableName) {
  int32_t i = GetTableIndex(TableName);
  if (i < 0) throw ENVLException(30405, "Table '%s' not exists.", {TableName});
  FEntries.erase(FEntries.begin() + i);
}

void TNVLTableListFile::RenameTable(const std::string& OldName, const std::string& NewName) {
  int32_t i = GetTableIndex(OldName);
  if (i < 0) throw ENVLException(30397, "Table '%s' not exists.", {OldName});
  // Just the name changes; the object ID and the three first pages stay, so the table's files
  // remain where they are.
  FEntries[static_cast<size_t>(i)].SetTableName(NewName);
}

void TNVLTableListFile::GetTablesList(vcl::TStringList& Strings) {
  // The list is read from the file again, which replaces FEntries: additions, removals and renames
  // not yet saved are dropped by this call.
  Load();
  Strings.Clear();
  for (const TNVLTableListEntry& e : FEntries) Strings.Add(e.TableName());
}

// ===========================================================================
// Connection slots
// ===========================================================================

TNVLActiveSessionsFile::TNVLActiveSessionsFile(TNVLDiskPageManager* PageManager) : FPageManager(PageManager) {}

int32_t TNVLActiveSessionsFile::GetStartPageNo() const { return FFile ? FFile->StartPageNo() : -1; }

// Allocates one byte for a connection slot and returns the first page. The object itself stays
// closed; OpenFile must follow before slots can be taken.
int32_t TNVLActiveSessionsFile::CreateFile(int32_t SlotCount) {
  auto file = std::make_unique<TNVLInternalDBDirectAccessFile>(FPageManager, kPageTypeActiveSessionList);
  file->CreateFile(SlotCount);
  return file->StartPageNo();
}

void TNVLActiveSessionsFile::OpenFile(int32_t FirstPageNo) {
  auto file = std::make_unique<TNVLInternalDBDirectAccessFile>(FPageManager, kPageTypeActiveSessionList);
  file->OpenFile(FirstPageNo);
  // The slot count is the smaller of the two sizes the file reports, and at least 0, so the scans
  // over the slots stay inside both.
  FSlotCount = std::max(0, std::min(file->GetSize(), file->Size()));
  FFile = std::move(file);
}

void TNVLActiveSessionsFile::CloseFile() {
  FFile.reset();
  FSlotCount = 0;
}

// Slots matter when several processes may share the database. Otherwise MultiUserConnect answers
// session 0 without touching the file and MultiUserDisconnect does nothing, so the mode must be
// the same at both calls.
bool TNVLActiveSessionsFile::SharedMode() const {
  return FPageManager->GetMultiUser() && !FPageManager->IsExclusive();
}

// Runs Operation under the file's own lock. Without the lock the operation
// does not run: the scans of two processes could otherwise interleave.
template <class F>
auto TNVLActiveSessionsFile::UnderFileLock(int32_t ErrorCode, F&& Operation) {
  if (!FFile) NVLRaise(TNVLError::SystemFileNilPointer);
  if (!TryLock([this] { return FFile->LockFile(); }))
    throw ENVLException(ErrorCode, "Cannot lock sessions file");
  // This guard releases the file's lock when Operation throws. It ignores the result of the
  // unlock, so the exception from Operation is the one that reaches the caller.
  auto unlock = NVLFinally([file = FFile.get()] { file->UnlockFile(); });
  auto result = Operation();
  // On the normal path the guard is switched off and the unlock is done by hand, because here a
  // failed unlock has to be reported. Leaving the guard active would unlock the file twice.
  unlock.Dismiss();
  if (!FFile->UnlockFile()) throw ENVLException(ErrorCode, "Cannot unlock sessions file");
  return result;
}

int32_t TNVLActiveSessionsFile::MultiUserConnect() {
  if (!SharedMode()) return 0;
  // Kept outside the lambda because UnderFileLock can still throw after the lambda has returned a
  // slot. The value -1 tells the handler that no slot was taken.
  int32_t id = -1;
  try {
    return UnderFileLock(20093, [&] {
      // The session ID is the first slot whose byte can be locked. With slots 0 and 1 held by
      // other connections, both attempts fail and the new session becomes 2. The byte stays locked
      // for as long as the session is connected.
      for (int32_t i = 0; i < FSlotCount; ++i)
        if (FFile->LockByte(i)) return id = i;
      throw ENVLException(20094,
                          "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                          "single-user mode");
    });
  } catch (...) {
    // A slot taken before the file's lock failed to come free is given back.
    if (id >= 0) FFile->UnlockByte(id);
    throw;
  }
}

void TNVLActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  if (!SharedMode()) return;
  UnderFileLock(20096, [&] {
    if (!FFile->UnlockByte(SessionID)) throw ENVLException(20095, "Cannot disconnect session");
    // UnderFileLock stores the result of the operation in a variable, so the lambda must return
    // some value even when there is nothing to report.
    return 0;
  });
}

bool TNVLActiveSessionsFile::SingleUserConnect() {
  return UnderFileLock(20240, [&] {
    // One locked slot is enough to refuse single-user mode. The count is tested first so that an
    // empty region is not asked about. When no slot is in use, the loop below takes them, which
    // leaves MultiUserConnect no slot to lock.
    if (FSlotCount > 0 && FFile->IsRegionLocked(0, FSlotCount)) return false;
    for (int32_t i = 0; i < FSlotCount; ++i) FFile->LockByte(i);
    return true;
  });
}

void TNVLActiveSessionsFile::SingleUserDisconnect() {
  UnderFileLock(20241, [&] {
    for (int32_t i = 0; i < FSlotCount; ++i) FFile->UnlockByte(i);
    return 0;
  });
}

int32_t TNVLActiveSessionsFile::GetDBFileConnectionsCount() {
  return UnderFileLock(30484, [&] {
    int32_t n = 0;
    // A locked byte adds 1 and a free one 0. The file's lock keeps connects and disconnects out
    // while the slots are being counted.
    for (int32_t i = 0; i < FSlotCount; ++i) n += FFile->IsByteLocked(i);
    return n;
  });
}

// ===========================================================================
// Table locks file
// ===========================================================================

namespace {
// The file is laid out in rows with one place per session: five rows of table lock bytes, one row
// of record lock bytes and a row of 6-byte record IDs, so 5 + 1 + 6 = 12. With 10 sessions these
// are bytes 0 to 49, 50 to 59 and 60 to 119.
constexpr int32_t kLockBytesPerSession = 12;
}

TNVLTableLocksFile::TNVLTableLocksFile(TNVLDiskPageManager* PageManager) : FPageManager(PageManager) {}

int32_t TNVLTableLocksFile::GetStartPageNo() const {
  if (!FFile) NVLRaise(TNVLError::SystemFileNilPointer);
  return FFile->StartPageNo();
}

// The lock type selects the row and the session the byte in it: with 10 sessions, type 2 of
// session 3 is byte 23.
int32_t TNVLTableLocksFile::GetTableLockByteNo(int32_t SessionID, TNVLLockType LockType) const {
  return static_cast<int32_t>(LockType) * FSessionCount + SessionID;
}

int32_t TNVLTableLocksFile::GetRecordLockByteNo(int32_t SessionID) const { return 5 * FSessionCount + SessionID; }

// With 10 sessions, session 3 keeps its record ID in bytes 78 to 83. The stored size of an ID must
// fit this step of 6, or neighbouring sessions would overwrite each other.
int32_t TNVLTableLocksFile::GetRecordLockRecordIDByteNo(int32_t SessionID) const {
  return 6 * FSessionCount + 6 * SessionID;
}

int32_t TNVLTableLocksFile::CreateFile(int32_t SessionCount) {
  // Keeps 12 * SessionCount within 32 bits. The largest count accepted is 178,956,970, which needs
  // 2,147,483,640 bytes.
  if (SessionCount < 0 || SessionCount > INT32_MAX / kLockBytesPerSession)
    NVLRaise(TNVLError::CannotSetTableLock);
  CloseFile();
  auto file = std::make_unique<TNVLInternalDBDirectAccessFile>(FPageManager, kPageTypeTableLocks);
  file->CreateFile(kLockBytesPerSession * SessionCount);
  FFile = std::move(file);
  FSessionCount = SessionCount;
  return FFile->StartPageNo();
}

void TNVLTableLocksFile::DeleteFile() {
  if (!FFile) NVLRaise(TNVLError::SystemFileNilPointer);
  FFile->DeleteFile();
  CloseFile();
}

void TNVLTableLocksFile::OpenFile(int32_t FirstPageNo) {
  CloseFile();
  auto file = std::make_unique<TNVLInternalDBDirectAccessFile>(FPageManager, kPageTypeTableLocks);
  file->OpenFile(FirstPageNo);
  // The session count is not stored anywhere in the file; it follows from the size, 120 bytes
  // meaning 10 sessions. All byte positions depend on it, so it must come out as the count given
  // to CreateFile.
  FSessionCount = std::max(0, file->GetSize() / kLockBytesPerSession);
  FFile = std::move(file);
}

void TNVLTableLocksFile::CloseFile() {
  FFile.reset();
  FSessionCount = 0;
}

// A file created in this process is used once its pages are on disk (after the
// commit of session -2); its page list is read at the first use.
void TNVLTableLocksFile::CheckOpened(int32_t ErrorCode) const {
  if (!FFile) throw ENVLException(ErrorCode, "Nil pointer occured");
  if (FFile->PageList().Count() == 0) FFile->ReadPageList();
}

bool TNVLTableLocksFile::LockFile() {
  CheckOpened(10483);
  return FFile->LockFile();
}

bool TNVLTableLocksFile::UnlockFile() {
  CheckOpened(10483);
  return FFile->UnlockFile();
}

// An empty range counts as unlocked without asking the file, which happens for the first and the
// last session of a row. FFile is used unchecked, so callers run CheckOpened beforehand.
bool TNVLTableLocksFile::RangeLocked(int32_t Position, int32_t Count) {
  return Count > 0 && FFile->IsRegionLocked(Position, Count);
}

// Tests a row in two parts and leaves out the session's own byte, so its own lock is not taken for
// a conflict. With 10 sessions, base 20 and session 3, the parts are bytes 20 to 22 and 24 to 29.
// A SessionID equal to the session count tests the whole row.
bool TNVLTableLocksFile::OthersHold(int32_t Base, int32_t SessionID) {
  return RangeLocked(Base, SessionID) || RangeLocked(Base + SessionID + 1, FSessionCount - SessionID - 1);
}

bool TNVLTableLocksFile::LockTable(int32_t SessionID, TNVLLockType LockType) {
  CheckOpened(10489);
  if (SessionID < 0 || SessionID >= FSessionCount)
    NVLRaise(TNVLError::CannotSetTableLock);
  // ltX has no byte in the file. The lock manager expresses it by keeping the lock on the whole
  // file, so there is nothing to set here.
  if (LockType == ltX) return false;
  return FFile->LockByte(GetTableLockByteNo(SessionID, LockType));
}

bool TNVLTableLocksFile::UnlockTable(int32_t SessionID, TNVLLockType LockType) {
  CheckOpened(10494);
  if (LockType == ltX || SessionID < 0 || SessionID >= FSessionCount) return false;
  return FFile->UnlockByte(GetTableLockByteNo(SessionID, LockType));
}

bool TNVLTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TNVLLockType LockType) {
  CheckOpened(10490);
  if (LockType == ltX) return false;
  return OthersHold(static_cast<int32_t>(LockType) * FSessionCount, std::clamp(SessionID, 0, FSessionCount));
}

// Goes through the lock types that conflict with the requested one and asks whether another
// session holds them. The answer is good only while the caller holds the file's lock; without it
// another process could set a lock between this test and LockTable.
bool TNVLTableLocksFile::IsTableLockAllowed(int32_t SessionID, TNVLLockType LockType) {
  for (int h = ltIS; h <= ltX; ++h) {
    auto held = static_cast<TNVLLockType>(h);
    if (LocksCompatible[h][LockType]) continue;
    // An ltSIRW of another session does not stop ltXIRW, whatever the compatibility table says.
    // The exception works in this direction only: a request for ltSIRW against a held ltXIRW still
    // goes by the table.
    if (LockType == ltXIRW && held == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(SessionID, held)) return false;
  }
  return true;
}

// There is one lock byte and one place for an ID per session, so a session can hold one record
// lock in a table at a time.
bool TNVLTableLocksFile::LockRecord(int32_t SessionID, const TNVLPageItemID& RecordID) {
  CheckOpened(10491);
  if (SessionID < 0 || SessionID >= FSessionCount)
    NVLRaise(TNVLError::CannotSetTableLock);
  if (!FFile->LockByte(GetRecordLockByteNo(SessionID))) return false;
  uint8_t id[TNVLPageItemID::kStoredSize];
  RecordID.Store(id);
  // The ID is written after the byte is locked. The caller must hold the file's lock across both
  // steps, or another process could see the byte locked and still read the ID of an earlier
  // record.
  FFile->WriteBuffer(id, sizeof id, GetRecordLockRecordIDByteNo(SessionID));
  return true;
}

bool TNVLTableLocksFile::UnlockRecord(int32_t SessionID, const TNVLPageItemID&) {
  CheckOpened(10492);
  if (SessionID < 0 || SessionID >= FSessionCount) return false;
  // Releasing the byte is enough. The ID stays in the file but has no meaning, because readers
  // look at an ID only after finding its byte locked.
  return FFile->UnlockByte(GetRecordLockByteNo(SessionID));
}

bool TNVLTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID, const TNVLPageItemID& RecordID) {
  CheckOpened(10493);
  SessionID = std::clamp(SessionID, 0, FSessionCount);
  // A quick test over the whole row of record lock bytes; the IDs are read one by one only if some
  // other session holds a record lock.
  if (!OthersHold(5 * FSessionCount, SessionID)) return false;
  for (int32_t i = 0; i < FSessionCount; ++i) {
    if (i == SessionID || !FFile->IsByteLocked(GetRecordLockByteNo(i))) continue;
    uint8_t id[TNVLPageItemID::kStoredSize] = {};
    if (FFile->ReadBuffer(id, sizeof id, GetRecordLockRecordIDByteNo(i)) != static_cast<int32_t>(sizeof id))
      continue;
    if (TNVLPageItemID::Load(id) == RecordID) return true;
  }
  return false;
}

// ===========================================================================
// Table lock lists
// ===========================================================================

void TNVLTableLockList::Close() {
  bool remained = !FEntries.empty();
  // The list is emptied before the error is raised, so it can be used again even when Close
  // reports remaining locks.
  FEntries.clear();
  if (remained) NVLRaise(TNVLError::TableLocksStillExist);
}

bool TNVLTableLockList::FindLock(TNVLLockType LockType, int32_t TableID, int32_t& Index) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].LockType == LockType && FEntries[i].TableID == TableID) {
      Index = static_cast<int32_t>(i);
      return true;
    }
  Index = -1;
  return false;
}

// A counts as stronger when it lets in no lock type that B would keep out. Two types with equal
// rows satisfy this both ways, and so does a type compared with itself, which is why
// StrongerLockExists excludes the same type.
bool TNVLTableLockList::IsLockStronger(TNVLLockType A, TNVLLockType B) {
  for (int t = 0; t < kNVLLockTypeCount; ++t)
    if (LocksCompatible[A][t] && !LocksCompatible[B][t]) return false;
  return true;
}

// Repeated locks of one type on one table share an entry and raise its count. FileLocked records
// whether a lock in the locks file stands behind the entry; it is stored with the first lock, and
// later calls do not change it.
void TNVLTableLockList::AddLock(TNVLLockType LockType, int32_t TableID, bool FileLocked) {
  int32_t i;
  if (FindLock(LockType, TableID, i))
    FEntries[static_cast<size_t>(i)].Count = vcl::CheckedAdd(FEntries[static_cast<size_t>(i)].Count, 1);
  else
    FEntries.push_back({LockType, TableID, 1, FileLocked});
}

// FileLocked tells the caller whether the lock in the file must now be released. With a count of
// 2, the first call leaves 1 and answers false; the second removes the entry and answers with its
// stored flag. Force removes the entry whatever the count.
void TNVLTableLockList::RemoveLock(TNVLLockType LockType, int32_t TableID, bool& FileLocked, bool Force) {
  int32_t i;
  if (!FindLock(LockType, TableID, i)) throw ENVLException(20202, "Cannot remove table lock. Lock not found");
  TNVLTableLockEntry& e = FEntries[static_cast<size_t>(i)];
  --e.Count;
  if (e.Count > 0 && !Force) {
    FileLocked = false;
    return;
  }
  // Read before the erase, which invalidates the reference.
  FileLocked = e.FileLocked;
  FEntries.erase(FEntries.begin() + i);
}

bool TNVLTableLockList::LockExists(TNVLLockType LockType, int32_t TableID) const {
  int32_t i;
  return FindLock(LockType, TableID, i);
}

bool TNVLTableLockList::StrongerLockExists(TNVLLockType LockType, int32_t TableID) const {
  for (const TNVLTableLockEntry& e : FEntries)
    if (e.TableID == TableID && e.LockType != LockType && IsLockStronger(e.LockType, LockType)) return true;
  return false;
}

// ===========================================================================
// Table lock manager
// ===========================================================================

int32_t NVLRandomDelay(int32_t Delay) {
  static std::mutex lock;
  static std::minstd_rand gen{std::random_device{}()};
  int32_t half = Delay / 2;
  // Too small to halve: 1 stays 1, and zero or a negative delay gives 0. From 2 upwards the result
  // lies in the upper half, so 100 gives 50 to 99. The spread keeps waiting sessions from retrying
  // in step.
  if (half <= 0) return std::max(Delay, 0);
  // The generator is shared by all callers and changes its state with each number, so calls from
  // several threads must take turns.
  std::lock_guard<std::mutex> g(lock);
  return half + std::uniform_int_distribution<int32_t>(0, half - 1)(gen);
}

namespace {

// 4500 tries with pauses of 20 ms amount to about 90 seconds of waiting. The commit values go
// through NVLRandomDelay, so 900 pauses of 50 to 99 ms add up to between 45 and about 89 seconds.
constexpr int32_t kUnlockTries = 4500;
constexpr int32_t kUnlockDelay = 20;
constexpr int32_t kCommitTries = 900;
constexpr int32_t kCommitDelay = 100;

// A locks file of its own for the table whose locks file starts at TableID.
std::unique_ptr<TNVLTableLocksFile> OpenLocksFile(TNVLDiskPageManager* PageManager, int32_t TableID) {
  auto file = std::make_unique<TNVLTableLocksFile>(PageManager);
  file->OpenFile(TableID);
  return file;
}

}  // namespace

TNVLDatabaseTableLockManager::TNVLDatabaseTableLockManager(int32_t SessionCount, TNVLDiskPageManager* PageManager)
    : FSessionCount(std::max(SessionCount, 0)), FPageManager(PageManager) {
  FLists.reserve(static_cast<size_t>(FSessionCount));
  for (int32_t i = 0; i < FSessionCount; ++i) FLists.push_back(std::make_unique<TNVLTableLockList>());
}

// A list that still holds locks does not stop the loop; the remaining lists are closed as well,
// and the error is raised once at the end.
void TNVLDatabaseTableLockManager::Close() {
  bool remained = false;
  for (auto& list : FLists) {
    try {
      list->Close();
    } catch (const ENVLException&) {
      remained = true;
    }
  }
  if (remained) NVLRaise(TNVLError::TableLocksStillExist);
}

TNVLTableLockList& TNVLDatabaseTableLockManager::LockList(int32_t SessionID) {
  if (SessionID < 0 || SessionID >= FSessionCount)
    NVLRaise(TNVLError::CannotSetTableLock);
  return *FLists[static_cast<size_t>(SessionID)];
}

bool TNVLDatabaseTableLockManager::Exclusive() const { return FPageManager->IsExclusive(); }

// Held says that the caller entered FCS itself. If not, FCS is left during the sleep so that other
// threads can go on and perhaps release the lock being waited for. With Held set, FCS stays taken
// for the whole pause.
void TNVLDatabaseTableLockManager::Pause(int32_t Milliseconds, bool Held) {
  if (!Held) FCS.Leave();
  NVLSleep(Milliseconds);
  if (!Held) FCS.Enter();
}

bool TNVLDatabaseTableLockManager::LockTable(int32_t SessionID, TNVLLockType LockType, TNVLTableLocksFile& File,
                                             int32_t Tries, int32_t Delay, bool Held) {
  if (Exclusive()) return true;
  if (!Held) FCS.Enter();
  auto leave = NVLFinally([this, Held] {
    if (!Held) FCS.Leave();
  });
  TNVLTableLockList& list = LockList(SessionID);
  // The start page of the locks file identifies the table in the lists. That is enough for the
  // commit methods to open the locks file again from a list entry.
  const int32_t table = File.GetStartPageNo();
  if (list.LockExists(LockType, table)) {
    // A second ltSIRW on the same table is refused, not counted. AddSIRWLocksToULocks therefore
    // checks for one before it asks.
    if (LockType == ltSIRW) return false;
    list.AddLock(LockType, table, true);
    return true;
  }
  // A stronger lock of the same session already keeps the conflicting ones out, so the new lock is
  // just listed. The false flag makes UnlockTable leave the file alone later.
  if (list.StrongerLockExists(LockType, table)) {
    list.AddLock(LockType, table, false);
    return true;
  }
  for (int32_t attempt = 0; attempt < Tries; ++attempt) {
    bool granted = false;
    // The file's lock makes the test and the setting of the lock one step for other processes. If
    // it cannot be had, the attempt counts as failed and is repeated after a pause.
    if (File.LockFile()) {
      bool keepFileLock = false;
      try {
        if (File.IsTableLockAllowed(SessionID, LockType)) {
          if (LockType == ltX) {
            // For ltX the file's lock is itself the table lock. It stays held after this method
            // returns, other sessions fail at LockFile, and UnlockTable gives it back.
            granted = keepFileLock = true;
          } else {
            if (!File.LockTable(SessionID, LockType)) throw ENVLException(20203, "Cannot set table lock");
            granted = true;
          }
        }
      } catch (...) {
        File.UnlockFile();
        throw;
      }
      if (!keepFileLock) File.UnlockFile();
    }
    if (granted) {
      list.AddLock(LockType, table, true);
      return true;
    }
    // The pause comes after the file's lock has been released, since the holder of a conflicting
    // lock needs the file's lock to give it up.
    Pause(NVLRandomDelay(Delay), Held);
  }
  return false;
}

bool TNVLDatabaseTableLockManager::UnlockTable(int32_t SessionID, TNVLLockType LockType, TNVLTableLocksFile& File,
                                               bool IgnoreIfMissing, bool Force) {
  if (Exclusive()) return true;
  vcl::TCriticalSectionGuard guard(FCS);
  TNVLTableLockList& list = LockList(SessionID);
  const int32_t table = File.GetStartPageNo();
  // Without IgnoreIfMissing a lock that is not listed goes on to RemoveLock, which throws.
  if (!list.LockExists(LockType, table) && IgnoreIfMissing) return true;
  bool fileLocked = false;
  list.RemoveLock(LockType, table, fileLocked, Force);
  // Nothing to release in the file: either the lock is still counted, or it was covered by a
  // stronger one and had no lock of its own.
  if (!fileLocked) return true;
  for (int32_t attempt = 0; attempt < kUnlockTries; ++attempt) {
    // An ltX holder already has the file locked and simply unlocks it. The other types take the
    // file's lock first so that their byte does not change in the middle of another session's
    // test.
    if (LockType == ltX) {
      if (File.UnlockFile()) return true;
    } else if (File.LockFile()) {
      bool unlocked = File.UnlockTable(SessionID, LockType);
      File.UnlockFile();
      if (!unlocked) throw ENVLException(20204, "Cannot unlock table");
      return true;
    }
    Pause(kUnlockDelay, false);
  }
  return false;
}

bool TNVLDatabaseTableLockManager::LockRecord(int32_t SessionID, TNVLTableLocksFile& File,
                                              const TNVLPageItemID& RecordID, int32_t Tries, int32_t Delay) {
  vcl::TCriticalSectionGuard guard(FCS);
  TNVLTableLockList& list = LockList(SessionID);
  const int32_t table = File.GetStartPageNo();
  // The ltU entry stands for the session's record lock in this table. The file has room for one,
  // so a second request is refused, even for the same record.
  if (list.LockExists(ltU, table)) return false;
  // With ltX the session holds the lock on the whole locks file, which already shuts others out.
  // The record lock is listed without one in the file.
  if (list.LockExists(ltX, table)) {
    list.AddLock(ltU, table, false);
    return true;
  }
  for (int32_t attempt = 0; attempt < Tries; ++attempt) {
    bool granted = false;
    if (File.LockFile()) {
      try {
        if (!File.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
          if (!File.LockRecord(SessionID, RecordID)) throw ENVLException(20205, "Cannot lock record");
          granted = true;
        }
      } catch (...) {
        File.UnlockFile();
        throw;
      }
      File.UnlockFile();
    }
    if (granted) {
      list.AddLock(ltU, table, true);
      return true;
    }
    Pause(Delay, false);
  }
  return false;
}

bool TNVLDatabaseTableLockManager::UnlockRecord(int32_t SessionID, TNVLTableLocksFile& File,
                                                const TNVLPageItemID& RecordID) {
  vcl::TCriticalSectionGuard guard(FCS);
  TNVLTableLockList& list = LockList(SessionID);
  const int32_t table = File.GetStartPageNo();
  if (!list.LockExists(ltU, table)) return false;
  bool fileLocked = false;
  list.RemoveLock(ltU, table, fileLocked, false);
  if (!fileLocked) return true;
  for (int32_t attempt = 0; attempt < kUnlockTries; ++attempt) {
    if (File.LockFile()) {
      bool unlocked = File.UnlockRecord(SessionID, RecordID);
      File.UnlockFile();
      if (!unlocked) throw ENVLException(20206, "Cannot unlock record");
      return true;
    }
    Pause(kUnlockDelay, false);
  }
  return false;
}

bool TNVLDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  vcl::TCriticalSectionGuard guard(FCS);
  TNVLTableLockList& list = LockList(SessionID);
  if (list.Count() == 0) return true;
  // Works on a copy because LockTable adds ltRW entries to the list during the loop.
  std::vector<TNVLTableLockEntry> start;
  for (int32_t i = 0; i < list.Count(); ++i) start.push_back(list[i]);
  bool ok = true;
  for (const TNVLTableLockEntry& e : start) {
    if (e.LockType != ltXIRW || list.StrongerLockExists(ltRW, e.TableID)) continue;
    auto file = OpenLocksFile(FPageManager, e.TableID);
    // FCS is already held by this method, hence the true for Held: the pauses between tries do not
    // leave it.
    if (!LockTable(SessionID, ltRW, *file, kCommitTries, kCommitDelay, true)) {
      ok = false;
      break;
    }
  }
  if (ok) return true;
  // One ltRW could not be had, so those in the list are given back and the commit gets false. The
  // index moves on only past entries that stay; after a removal the next entry has moved to the
  // same index.
  for (int32_t i = 0; i < list.Count();) {
    if (list[i].LockType != ltRW) {
      ++i;
      continue;
    }
    int32_t table = list[i].TableID;
    auto file = OpenLocksFile(FPageManager, table);
    // UnlockTable enters FCS again on the same thread, so the critical section must allow nested
    // entry. One call takes off one count; an ltRW counted twice would remain and raise 20234
    // below.
    UnlockTable(SessionID, ltRW, *file, false, false);
    if (list.LockExists(ltRW, table)) throw ENVLException(20234, "Some table locks still exist");
  }
  return false;
}

bool TNVLDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  vcl::TCriticalSectionGuard guard(FCS);
  // Runs while the write locks are still held. If an ltSIRW cannot be had, the method returns
  // false before any ltXIRW or ltRW is dropped.
  if (!AddSIRWLocksToULocks(SessionID)) return false;
  TNVLTableLockList& list = LockList(SessionID);
  for (int32_t i = 0; i < list.Count();) {
    // A copy, because UnlockTable removes the entry from the list while its fields are still
    // needed.
    const TNVLTableLockEntry e = list[i];
    if (e.LockType != ltXIRW && e.LockType != ltRW) {
      ++i;
      continue;
    }
    auto file = OpenLocksFile(FPageManager, e.TableID);
    // Force removes the entry whatever its count, so the next one moves to index i and the index
    // must not advance.
    UnlockTable(SessionID, e.LockType, *file, false, true);
  }
  return true;
}

// Adds an ltSIRW for tables where the session holds a record lock. The caller must already be
// inside FCS, as LockTable is told here that it is held.
bool TNVLDatabaseTableLockManager::AddSIRWLocksToULocks(int32_t SessionID) {
  TNVLTableLockList& list = LockList(SessionID);
  if (list.Count() == 0) return true;
  std::vector<TNVLTableLockEntry> start;
  for (int32_t i = 0; i < list.Count(); ++i) start.push_back(list[i]);
  for (const TNVLTableLockEntry& e : start) {
    if (e.LockType != ltU) continue;
    // An ltSIRW already held covers the record; asking again would be refused.
    if (list.LockExists(ltSIRW, e.TableID)) continue;
    auto file = OpenLocksFile(FPageManager, e.TableID);
    // On failure the ltSIRW locks obtained so far stay in the list. A repeated call passes over
    // them through the test above and goes on with the remaining tables.
    if (!LockTable(SessionID, ltSIRW, *file, kCommitTries, kCommitDelay, true)) return false;
  }
  return true;
}

}  // namespace nvl
