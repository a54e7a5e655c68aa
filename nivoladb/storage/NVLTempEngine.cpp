/*
 * Stores a temporary table: records and index pages go to memory first and to temporary files once
 * a memory limit is reached, unless temporary files are disabled, while BLOB values are appended
 * to one stream. A record is identified by its zero-based insertion number, packed into a
 * TNVLPageItemID, and that number also gives its place in memory or in the file. CreateTable
 * builds the page store before the managers, because the index manager is given a raw pointer to
 * it. Records can be added and read, but not changed or deleted singly; EmptyTable drops them
 * together. Operations such as CreateTable and InsertRecord hold the TNVLDatabaseData lock, which
 * the record manager asserts.
 */
#include "nivoladb/storage/NVLTempEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {
// Used both to turn the memory share into a page count and to turn a page number into a file
// offset, so the two stay consistent.
constexpr int32_t kTempPageSize = 4096;
// Head in front of a stored BLOB value: block count (4 bytes at 0), size (8 bytes at 4) and
// compressed size (8 bytes at 12), together 20 bytes.
constexpr int32_t kEntryHeadSize = 20;

// Bytes that one store may keep in memory: the configured share if it is positive, otherwise a
// tenth of the free memory. The stores ask once, in their constructors, so a later change of the
// setting does not move the limit of an existing store.
int64_t MemoryShare() {
  const int64_t share = NVLEnvironment().TempMemoryShare();
  if (share > 0) return share;
  return MemoryManager->GetFreeMemorySize() / 10;
}

// Bounds the upper end only. A quotient such as 3000000000 becomes 2147483647 instead of wrapping
// to a negative limit.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}
}  // namespace

// PageNo forms the low 32 bits and ItemNo the bits above, so PageNo 5 with ItemNo 1 gives
// 4294967301. The cast through uint32_t stops a negative PageNo from spreading its sign into the
// ItemNo bits.
int64_t TempRecordNumber(TNVLPageItemID id) {
  return static_cast<int64_t>(static_cast<uint32_t>(id.PageNo)) | (static_cast<int64_t>(id.ItemNo) << 32);
}

// Inverse of TempRecordNumber for numbers from 0 to 2^48 - 1; higher bits are dropped.
TNVLPageItemID TempRecordID(int64_t number) {
  TNVLPageItemID id;
  id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFF));
  id.ItemNo = static_cast<uint16_t>((number >> 32) & 0xFFFF);
  return id;
}

// ===========================================================================
// Record store
// ===========================================================================

TNVLTemporaryRecordManager::TNVLTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords,
                                                       int32_t growthStep, bool keepInMemory)
    : FWriteBufferRecords(writeBufferRecords > 0 ? writeBufferRecords : 1),
      FWriteBufferSize(0),
      FMemoryLimit(0),
      FGrowthStep(std::max(growthStep, 1)),
      FKeepInMemory(keepInMemory) {
  // Must come before the division by recordSize further down.
  if (recordSize <= 0) throw ENVLException(10124, "Invalid record size = 0");
  RecordBufferSize = recordSize;
  FWriteBufferSize = vcl::CheckedMul<int32_t>(FWriteBufferRecords, recordSize);
  // The limit counts records, not bytes: a share of 1000000 bytes with records of 100 bytes keeps
  // 10000 records in memory.
  FMemoryLimit = ClampToInt32(MemoryShare() / recordSize);
  FWriteBuffer = static_cast<uint8_t*>(MemoryManager->GetMem(FWriteBufferSize));
}

TNVLTemporaryRecordManager::~TNVLTemporaryRecordManager() {
  // Going: no other thread can reach the manager, the lock is not needed.
  EngineLock = nullptr;
  // An exception that left a destructor would end the program, so failures during cleanup are
  // swallowed.
  try {
    Empty(-2);
    MemoryManager->FreeAndNillMem(FWriteBuffer);
  } catch (...) {
  }
}

// The name is unset until the first record goes to the file, and Empty clears it again.
const std::string& TNVLTemporaryRecordManager::RecordFileName() const {
  return FRecordFileName;
}

// Drops the records wherever they are, including those still waiting in the write buffer. The
// buffer itself is kept for reuse, and with FCapacity at 0 the next add allocates FRecords anew.
// The session argument is ignored.
void TNVLTemporaryRecordManager::Empty(int32_t) {
  NVLAssertLockHeld(EngineLock);
  RecordCount = 0;
  FRecordsInMemory = 0;
  FCapacity = 0;
  FBuffered = 0;
  if (FRecords) MemoryManager->FreeAndNillMem(FRecords);
  FRecordFile.reset();
  FRecordFileName.clear();
}

// Appends one record and hands back its number as an id. Any exception becomes false, and
// RecordCount and recordID then keep their old values, so the number is free for the next attempt.
bool TNVLTemporaryRecordManager::TryAddRecord(const uint8_t* buffer, TNVLPageItemID& recordID) {
  try {
    bool toMemory = FRecordsInMemory < FCapacity;
    // Memory grows by FGrowthStep records at a time. With a limit of 2500 and a step of 1000 the
    // capacity goes 1000, 2000, 2500, and the record numbered 2500 is the first to go to the file.
    if (!toMemory && (FKeepInMemory || FCapacity < FMemoryLimit)) {
      int32_t capacity = vcl::CheckedAdd<int32_t>(FCapacity, FGrowthStep);
      // The cap keeps numbers below FMemoryLimit in memory and the others in the file. ReadRecord
      // and SaveTempPage compute positions from that split.
      if (!FKeepInMemory) capacity = std::min(capacity, FMemoryLimit);
      const int32_t size = vcl::CheckedMul<int32_t>(capacity, RecordBufferSize);
      if (FRecords)
        MemoryManager->ReallocMem(FRecords, size, false);
      else
        FRecords = static_cast<uint8_t*>(MemoryManager->GetMem(size));
      FCapacity = capacity;
      toMemory = true;
    }
    if (toMemory) {
      std::memcpy(FRecords + static_cast<size_t>(FRecordsInMemory) * static_cast<size_t>(RecordBufferSize),
                  buffer, static_cast<size_t>(RecordBufferSize));
      FRecordsInMemory++;
    } else {
      // The file is created when the first record needs it, so a small table never makes one.
      if (!FRecordFile) {
        FRecordFileName = GetTempFileName();
        FRecordFile = std::make_unique<TNVLFileStream>(FRecordFileName, NVLFileCreateMode, true);
      }
      SaveTempPage();
      std::memcpy(FWriteBuffer + static_cast<size_t>(FBuffered) * static_cast<size_t>(RecordBufferSize),
                  buffer, static_cast<size_t>(RecordBufferSize));
      FBuffered++;
    }
    // The id is the count before the increment, so the first record gets number 0.
    recordID = TempRecordID(RecordCount);
    RecordCount++;
    return true;
  } catch (...) {
    return false;
  }
}

// Writes the waiting records to their place in the file. FBuffered is reset only after a complete
// write, so after a failure the next call tries the same records at the same position.
void TNVLTemporaryRecordManager::SaveTempPage() {
  if (FBuffered == 0) return;
  if (FBuffered > FWriteBufferRecords)
    throw ENVLException(10126, "Invalid record count = %d. Limit is %d", {FBuffered, FWriteBufferRecords});
  // RecordCount already includes the buffered records, so they are subtracted to find the first of
  // them. With a limit of 2500, a count of 2502, one buffered record and 100 bytes per record, the
  // position is (2502 - 2500 - 1) * 100 = 100.
  const int64_t position = (RecordCount - FMemoryLimit - FBuffered) * int64_t{RecordBufferSize};
  const int64_t at = FRecordFile->Seek(position, vcl::TSeekOrigin::soBeginning);
  if (at != position)
    throw ENVLException(10128, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, at, FRecordFile->Size()});
  // Cannot overflow: FBuffered is at most FWriteBufferRecords here, and the constructor computed
  // that larger product with a checked multiplication.
  const int32_t bytes = FBuffered * RecordBufferSize;
  if (FRecordFile->Write(FWriteBuffer, bytes) != bytes) throw ENVLException(10125, "Error writing to stream");
  FBuffered = 0;
}

// Copies record n into buffer, which must hold RecordBufferSize bytes. A number outside 0 to
// RecordCount - 1 and any failure to read raise an exception; false is never returned.
bool TNVLTemporaryRecordManager::ReadRecord(uint8_t* buffer, int64_t n) {
  if (n < 0 || n >= RecordCount) NVLRaise(TNVLError::TemporaryRecordRead);
  if (FKeepInMemory || n < FMemoryLimit) {
    if (n >= FRecordsInMemory) NVLRaise(TNVLError::TemporaryRecordRead);
    std::memcpy(buffer, FRecords + static_cast<size_t>(n) * static_cast<size_t>(RecordBufferSize),
                static_cast<size_t>(RecordBufferSize));
    return true;
  }
  // The wanted record may still sit in the write buffer, so it has to reach the file before the
  // read.
  SaveTempPage();
  // File positions start at the first record that is not in memory: with a limit of 2500 and 100
  // bytes per record, number 2503 lies at 300.
  const int64_t position = (n - FMemoryLimit) * int64_t{RecordBufferSize};
  const int64_t at = FRecordFile->Seek(position, vcl::TSeekOrigin::soBeginning);
  if (at != position)
    throw ENVLException(10129, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, at, FRecordFile->Size()});
  const int32_t read = FRecordFile->Read(buffer, RecordBufferSize);
  if (read != RecordBufferSize)
    throw ENVLException(
        10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, FRecordFile->Size(), RecordBufferSize, read});
  return true;
}

// Same append as TryAddRecord, for callers that expect an exception instead of a false result.
void TNVLTemporaryRecordManager::AddRecord(int32_t, const uint8_t* buffer, TNVLPageItemID& recordID) {
  NVLAssertLockHeld(EngineLock);
  if (!TryAddRecord(buffer, recordID)) throw ENVLException(30604, "Error adding record");
}

void TNVLTemporaryRecordManager::UpdateRecord(int32_t, TNVLPageItemID, const uint8_t*) {
  NVLAssertLockHeld(EngineLock);
  throw ENVLException(30605, "Cannot update record in temporary mode");
}

void TNVLTemporaryRecordManager::DeleteRecord(int32_t, TNVLPageItemID) {
  NVLAssertLockHeld(EngineLock);
  throw ENVLException(30606, "Cannot delete record in temporary mode");
}

// Moves from info.RecordID as GetRecordMode asks and loads the record reached. The outcome is
// reported through GetRecordResult and not thrown. Bof and Eof are taken as the starting state;
// they are cleared when the move leaves that end but are not set here, so reaching an end shows
// only in the result.
void TNVLTemporaryRecordManager::GetRecordBuffer(int32_t, TNVLNavigationInfo& info) {
  NVLAssertLockHeld(EngineLock);
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int64_t n = TempRecordNumber(info.RecordID);
  TNVLGetRecordResult result = grrOK;
  if (info.Bof) {
    // From before the first record only a step forward makes sense: grmPrior stays at BOF, and
    // grmCurrent is an error because there is no current record.
    if (info.GetRecordMode == grmNext) {
      n = 0;
      info.Bof = false;
    } else {
      result = info.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (info.Eof) {
    if (info.GetRecordMode == grmPrior) {
      n = RecordCount - 1;
      info.Eof = false;
    } else {
      result = info.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else {
    switch (info.GetRecordMode) {
      case grmCurrent:
        result = n < RecordCount ? grrOK : grrError;
        break;
      case grmNext:
        // With 3 records, a step from number 1 reaches 2, and a step from 2 reports EOF and leaves
        // the number unchanged.
        if (n >= RecordCount - 1)
          result = grrEOF;
        else
          ++n;
        break;
      case grmPrior:
        if (n <= 0)
          result = grrBOF;
        else
          n = std::min(n - 1, RecordCount - 1);
        break;
    }
  }
  if (result == grrOK) {
    // A missing buffer and an exception from ReadRecord both end as grrError.
    try {
      if (!info.RecordBuffer || !ReadRecord(info.RecordBuffer, n)) result = grrError;
    } catch (...) {
      result = grrError;
    }
  }
  info.GetRecordResult = result;
  info.RecordID = TempRecordID(n);
}

// Ids compare by record number, which is the order of insertion.
int32_t TNVLTemporaryRecordManager::CompareRecordID(TNVLPageItemID id1, TNVLPageItemID id2) {
  const int64_t a = TempRecordNumber(id1);
  const int64_t b = TempRecordNumber(id2);
  return a == b ? 0 : (a > b ? 1 : -1);
}

// Record numbers start at 0 and the result at 1; an id past the last record gives -1.
int64_t TNVLTemporaryRecordManager::GetApproximateRecNo(int32_t, TNVLPageItemID recordID) {
  const int64_t n = TempRecordNumber(recordID);
  return n < RecordCount ? n + 1 : -1;
}

// ===========================================================================
// Page store
// ===========================================================================

TNVLTemporaryPageManager::TNVLTemporaryPageManager(bool keepInMemory)
    : FMemoryPageLimit(ClampToInt32(MemoryShare() / kTempPageSize)),
      FMemoryStore(std::make_unique<TNVLMemoryPageManager>()),
      FKeepInMemory(keepInMemory) {
  SetPageSize(kTempPageSize, 0);
}

TNVLTemporaryPageManager::~TNVLTemporaryPageManager() = default;

// May exceed the space of the pages in use, since InternalAddPage extends the file ahead of need.
int64_t TNVLTemporaryPageManager::PageFileSize() const {
  return FPageFile ? FPageFile->Size() : 0;
}

// The range test comes first because FUsed covers only numbers handed out so far.
bool TNVLTemporaryPageManager::IsUsed(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FUsed.GetSize() && FUsed.GetBit(pageNo);
}

// FNextPageNo stays one past the highest number seen, and FUsed is sized to match. FPageCount
// rises unconditionally, so the page must not be marked already.
void TNVLTemporaryPageManager::MarkUsed(int32_t pageNo) {
  if (pageNo >= FNextPageNo) {
    FNextPageNo = vcl::CheckedAdd<int32_t>(pageNo, 1);
    FUsed.SetSize(FNextPageNo);
  }
  FUsed.SetBit(pageNo, true);
  FPageCount++;
}

void TNVLTemporaryPageManager::CreatePageFile() {
  FPageFileName = GetTempFileName();
  FPageFile = std::make_unique<TNVLFileStream>(FPageFileName, NVLFileCreateMode, true);
}

void TNVLTemporaryPageManager::InternalAddPage(TNVLPage* Page) {
  // The test uses FNextPageNo and not FPageCount, so removing pages does not send later ones back
  // to memory once the limit is reached.
  if (FKeepInMemory || FNextPageNo < FMemoryPageLimit) {
    FMemoryStore->InternalAddPage(Page);
    MarkUsed(Page->PageNo);
    return;
  }
  if (!FPageFile) CreatePageFile();
  const int32_t pageNo = FNextPageNo;
  MarkUsed(pageNo);
  // MarkUsed has already raised FNextPageNo, so this size includes the new page.
  const int64_t needed = int64_t{FNextPageNo} * kTempPageSize;
  // Growing to one and a half times the need avoids a resize for each page. For page 1000 the need
  // is 1001 * 4096 = 4100096 bytes and the file becomes 6150144.
  if (FPageFile->Size() < needed) FPageFile->SetSize(needed * 3 / 2);
  Page->PageNo = pageNo;
  // A buffer the page does not own is let go without being freed, and the page gets one of its
  // own. Otherwise the clearing below would overwrite memory that belongs to someone else.
  if (!Page->PageBuffer || !Page->OwnBuffer) {
    Page->PageBuffer = nullptr;
    Page->OwnBuffer = true;
    Page->AllocPageBuffer();
  }
  Page->ClearPageBuffer();
}

// An unused number is ignored, so removing a page twice does no harm to FPageCount. A page in the
// file just loses its mark; the file does not shrink, and InternalAddPage gives out no freed file
// number again.
void TNVLTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsUsed(PageNo)) return;
  FPageCount--;
  FUsed.SetBit(PageNo, false);
  if (InMemory(PageNo)) FMemoryStore->InternalRemovePage(PageNo);
}

// Fills the page from the store that holds its number. Asking for a number that was never added,
// or was removed, raises an exception.
bool TNVLTemporaryPageManager::InternalReadPage(TNVLPage* Page) {
  if (!IsUsed(Page->PageNo)) throw ENVLException(10396, "Not released page is allocated");
  if (InMemory(Page->PageNo)) return FMemoryStore->InternalReadPage(Page);
  // Reading needs a buffer owned by the page, as in InternalAddPage, so that the file data does
  // not land in a borrowed one.
  if (!Page->PageBuffer || !Page->OwnBuffer) {
    Page->PageBuffer = nullptr;
    Page->OwnBuffer = true;
    Page->AllocPageBuffer();
  }
  if (!FPageFile) throw ENVLException(30482, "Invalid pointer");
  // The offset is the full page number times the page size. Unlike the record file, it is not
  // reduced by the number of pages kept in memory.
  FPageFile->Seek(int64_t{Page->PageNo} * kTempPageSize, vcl::TSeekOrigin::soBeginning);
  FPageFile->ReadBuffer(Page->PageBuffer, kTempPageSize);
  return true;
}

// The counterpart of InternalReadPage with the same choice of store and the same offsets. The page
// must be in use, so a removed page cannot be written back.
void TNVLTemporaryPageManager::InternalWritePage(TNVLPage* Page) {
  if (!IsUsed(Page->PageNo)) throw ENVLException(10397, "Not released page is allocated");
  if (InMemory(Page->PageNo)) {
    FMemoryStore->InternalWritePage(Page);
    return;
  }
  if (!FPageFile) CreatePageFile();
  FPageFile->Seek(int64_t{Page->PageNo} * kTempPageSize, vcl::TSeekOrigin::soBeginning);
  FPageFile->WriteBuffer(Page->PageBuffer, kTempPageSize);
}

// ===========================================================================
// Table data
// ===========================================================================

TNVLTemporaryTableData::TNVLTemporaryTableData(TNVLDatabaseData* databaseData, int32_t writeBufferRecords,
                                               int32_t growthStep)
    : TNVLTableData(databaseData), WriteBufferRecords(writeBufferRecords), GrowthStep(growthStep) {}

// The order matters: the index manager holds a raw pointer to the page store and has to go before
// it. PageManager points to the same store and is cleared so that the base destructor does not
// find a dangling pointer.
TNVLTemporaryTableData::~TNVLTemporaryTableData() {
  FBlobFile.reset();
  RecordManager.reset();
  IndexManager.reset();
  PageManager = nullptr;
  FPageStore.reset();
}

// The unchecked cast relies on CreateRecordManager being what fills RecordManager. Before that the
// result is null.
TNVLTemporaryRecordManager* TNVLTemporaryTableData::TempRecordManager() const {
  return static_cast<TNVLTemporaryRecordManager*>(RecordManager.get());
}

void TNVLTemporaryTableData::CreateRecordManager() {
  // Releasing the old manager first keeps its records and the new manager's buffer from taking up
  // memory together.
  RecordManager.reset();
  RecordManager = std::make_unique<TNVLTemporaryRecordManager>(GetRecordBufferSize(), WriteBufferRecords,
                                                               GrowthStep, DisableTempFiles);
  // Gives the manager the lock whose ownership its methods assert.
  RecordManager->EngineLock = DatabaseData;
}

void TNVLTemporaryTableData::CreateFieldManager(TNVLFieldDefs& fieldDefs) {
  FieldManager.reset();
  FieldManager = std::make_unique<TNVLBaseFieldManager>(this);
  TNVLTableData::CreateFieldManager(fieldDefs);
}

// Needs FPageStore to exist, since the manager receives the bare pointer. The base method then
// works from the definitions with the new manager in place.
void TNVLTemporaryTableData::CreateIndexManager(TNVLIndexDefs& indexDefs) {
  IndexManager.reset();
  IndexManager = std::make_unique<TNVLBaseIndexManager>(this, FPageStore.get());
  TNVLTableData::CreateIndexManager(indexDefs);
}

void TNVLTemporaryTableData::CreateConstraintManager(TNVLConstraintDefs& constraintDefs) {
  ConstraintManager.reset();
  ConstraintManager = std::make_unique<TNVLBaseConstraintManager>(this);
  TNVLTableData::CreateConstraintManager(constraintDefs);
}

void TNVLTemporaryTableData::CreateBLOBFile() {
  // Without BLOB fields FBlobFile is not created, and the BLOB methods raise an exception when
  // they find it null.
  if (!FieldManager->BlobFieldsPresent()) return;
  FBlobFile.reset();
  if (DisableTempFiles)
    FBlobFile = std::make_unique<TNVLMemoryStream>();
  else
    FBlobFile = std::make_unique<TNVLTemporaryStream>(false);
}

// Builds the whole table under the database lock. The definition is checked before anything is
// replaced, so a rejected one leaves the existing stores as they were.
void TNVLTemporaryTableData::CreateTable(TNVLCursor* cursor, TNVLFieldDefs& fieldDefs,
                                         TNVLIndexDefs& indexDefs, TNVLConstraintDefs& constraintDefs) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (fieldDefs.GetCount() == 0)
    throw ENVLException(10132, "Error creating table - no fields were specified");
  CheckNewTableDefinition(cursor ? cursor->TableName : TableName, fieldDefs);
  if (cursor) {
    TableName = cursor->TableName;
    // Has to precede the creation of the stores, which read DisableTempFiles when they are made.
    DisableTempFiles = cursor->DisableTempFiles;
  }
  // The old index manager still points to the old page store, which the next line destroys.
  IndexManager.reset();
  FPageStore = std::make_unique<TNVLTemporaryPageManager>(DisableTempFiles);
  FPageStore->SetEngineLock(DatabaseData);
  PageManager = FPageStore.get();
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  if (cursor) InitCursor(cursor);
  CreateBLOBFile();
  IndexManager->CreateIndexesByIndexDefs(cursor);
  CommitIfAutocommit(cursor);
}

void TNVLTemporaryTableData::DeleteTable(TNVLCursor* cursor, bool force) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::DeleteTable(cursor, force);
  // The object deletes itself here, so the caller must not use it afterwards. A forced delete with
  // cursors still open leaves it alive. The guard refers to DatabaseData and not to this object,
  // so it can still unlock.
  if (!force || OpenCursors.empty()) delete this;
}

// Emptying makes a fresh BLOB file, so values can be stored again at once.
void TNVLTemporaryTableData::EmptyTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  FBlobFile.reset();
  TNVLTableData::EmptyTable(nullptr);
  RecordManager->Empty(-2);
  // Raises the counter so that a value read earlier no longer matches the emptied table.
  RecordManager->SetChangeCounter(RecordManager->GetChangeCounter() + 1);
  PageManager->ApplyChanges(-2);
  CommitIfAutocommit(cursor);
  CreateBLOBFile();
}

void TNVLTemporaryTableData::OpenTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TableName = cursor->TableName;
  cursor->TempTableMark = true;
  TNVLTableData::OpenTable(cursor);
}

void TNVLTemporaryTableData::CloseTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::CloseTable(cursor);
}

void TNVLTemporaryTableData::AddIndex(TNVLIndexDef& indexDef, TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::AddIndex(indexDef, cursor);
  CommitIfAutocommit(cursor);
}

void TNVLTemporaryTableData::DeleteIndex(int32_t indexID, TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::DeleteIndex(indexID, cursor);
  // Without a cursor there is nothing to pass to the autocommit, so the page changes are applied
  // directly with -2, the number EmptyTable uses too.
  if (cursor)
    CommitIfAutocommit(cursor);
  else if (PageManager)
    PageManager->ApplyChanges(-2);
}

int64_t TNVLTemporaryTableData::GetBitmapRecordCount(int32_t) {
  return RecordManager ? RecordManager->RecordCount : 0;
}

// Bitmap numbers are the zero-based record numbers themselves, one less than what InternalGetRecNo
// returns for the same record.
int64_t TNVLTemporaryTableData::GetBitmapRecNoByRecordID(TNVLPageItemID recordID) {
  return TempRecordNumber(recordID);
}

void TNVLTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t bitmapRecNo, TNVLPageItemID& recordID) {
  recordID = TempRecordID(bitmapRecNo);
}

// Opens a BLOB field on a working copy. The stored bytes are loaded into a stream of their own, so
// edits stay out of FBlobFile until WriteBLOBFieldToRecordBuffer appends them.
vcl::TStream* TNVLTemporaryTableData::InternalCreateBlobStream(TNVLCursor* cursor, bool inserting,
                                                               int32_t fieldNo, TNVLBLOBOpenMode openMode) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!FBlobFile) throw ENVLException(10140, "Nil pointer occured");
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(fieldNo);
  TNVLBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  auto host = std::make_unique<TNVLTemporaryStream>(DisableTempFiles);
  // There is nothing to load when inserting, when the value will be overwritten, when no record is
  // current or when the field is null.
  const bool newValue = inserting || openMode == bomWrite || !cursor->CurrentRecordBuffer ||
                        CheckNullFlag(fieldNo, cursor->CurrentRecordBuffer);
  if (!newValue) {
    // The record holds the position of the value's head in FBlobFile, not the value.
    const int64_t position = vcl::LoadLEI64(cursor->CurrentRecordBuffer + def->MemoryOffset);
    SetStreamPosition(*FBlobFile, position, 10141);
    uint8_t head[kEntryHeadSize];
    LoadDataFromStream(head, kEntryHeadSize, *FBlobFile, 10142);
    const int64_t stored = vcl::LoadLEI64(head + 12);
    const int64_t remaining = FBlobFile->Size() - FBlobFile->Position();
    // The stored length is checked against what is left in the file before that many bytes are
    // copied.
    if (stored < 0 || stored > remaining)
      throw ENVLException(
          10142, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
          {position, FBlobFile->Size(), stored, remaining});
    host->LoadFromStreamWithPosition(*FBlobFile, position + kEntryHeadSize, stored);
    host->SetPosition(0);
    descriptor.BlockCount = vcl::LoadLEI32(head);
    descriptor.Size = vcl::LoadLEI64(head + 4);
  }
  auto inner = std::make_unique<TNVLCompressedBLOBStream>(*host, descriptor, newValue, false);
  // The inner stream refers to the host, so both are handed over together. Moving the unique_ptr
  // does not move the host itself, and the reference stays valid.
  return NVLBLOBStreamFactory(std::move(inner), cursor, openMode, fieldNo, std::move(host));
}

// Appends a changed value to FBlobFile and stores its position in the current record buffer.
// Streams that were not modified leave the record alone, and an empty value is recorded as null.
// Earlier values are not overwritten; their space stays taken until the BLOB file is replaced.
void TNVLTemporaryTableData::WriteBLOBFieldToRecordBuffer(TNVLCursor* cursor, int32_t fieldNo,
                                                          vcl::TStream* blobStream) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!FBlobFile) NVLRaise(TNVLError::TemporaryTableNilPointer);
  auto* local = dynamic_cast<TNVLCursorBLOBStream*>(blobStream);
  if (!local || !local->Modified) return;
  uint8_t* buffer = cursor->CurrentRecordBuffer;
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(fieldNo);
  if (local->Size() == 0) {
    SetNullFlag(true, fieldNo, buffer);
    return;
  }
  auto* compressed = dynamic_cast<TNVLCompressedBLOBStream*>(local->Inner());
  auto* host = dynamic_cast<TNVLStream*>(local->Host());
  if (!compressed || !host) NVLRaise(TNVLError::TemporaryTableNilPointer);
  uint8_t head[kEntryHeadSize];
  vcl::StoreLEI32(head, static_cast<int32_t>(compressed->BLOBDescriptor().BlockCount));
  vcl::StoreLEI64(head + 4, compressed->BLOBDescriptor().Size);
  vcl::StoreLEI64(head + 12, compressed->GetCompressedSize());
  // New entries start at the end of the file. At size 500 the head takes 500 to 519 and the data
  // begins at 520, where InternalCreateBlobStream looks for it.
  const int64_t position = FBlobFile->Size();
  SetStreamPosition(*FBlobFile, position, 10422);
  const int32_t written = FBlobFile->Write(head, kEntryHeadSize);
  if (written != kEntryHeadSize)
    throw ENVLException(
        10145, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
        {position, FBlobFile->Size(), kEntryHeadSize, written});
  host->SaveToStream(*FBlobFile);
  // Clears the whole field first, so no old bytes remain beside the 8-byte position.
  std::memset(buffer + def->MemoryOffset, 0, static_cast<size_t>(def->MemoryDataSize));
  vcl::StoreLEI64(buffer + def->MemoryOffset, position);
  SetNullFlag(false, fieldNo, buffer);
}

// Adds the cursor's current buffer as a new record. If the store refuses it, the result is false
// and the cursor, bitmap and indexes are untouched.
bool TNVLTemporaryTableData::InsertRecord(TNVLCursor*& cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(10134, "Nil pointer occured");
  if (!cursor->CurrentRecordBuffer) throw ENVLException(10135, "Nil pointer occured");
  // Read before the change, so that the bitmap update is given the generation from before this
  // insert.
  const int64_t before = GetGeneration();
  TNVLPageItemID id;
  if (!TempRecordManager()->TryAddRecord(cursor->CurrentRecordBuffer, id)) return false;
  // The index manager receives just the cursor, so the new id must be in it before the index
  // insert.
  cursor->CurrentRecordID = id;
  if (cursor->RecordBitmap() && cursor->RecordBitmap()->Complete)
    UpdateCursorBitmapAfterChange(cursor, id, IsRecordVisible(cursor), before);
  IndexManager->InsertRecord(cursor);
  cursor->AtBOF = false;
  cursor->AtEOF = false;
  CommitIfAutocommit(cursor);
  return true;
}

// Temporary records are append-only. Deleting and updating report false here, while the record
// manager's own methods for them raise an exception.
bool TNVLTemporaryTableData::DeleteRecord(TNVLCursor*) {
  return false;
}
bool TNVLTemporaryTableData::UpdateRecord(TNVLCursor*) {
  return false;
}

// Turns a record number counted from 1 into an id: 5 becomes number 4, and anything below 2
// selects the first record. The upper end is not checked here.
void TNVLTemporaryTableData::InternalSetRecNo(TNVLCursor* cursor, int64_t recNo) {
  if (!RecordManager) throw ENVLException(10136, "Nil pointer occured");
  cursor->CurrentRecordID = TempRecordID(recNo < 2 ? 0 : recNo - 1);
}

int64_t TNVLTemporaryTableData::InternalGetRecNo(TNVLCursor* cursor) {
  if (!RecordManager) throw ENVLException(10137, "Nil pointer occured");
  return TempRecordNumber(cursor->CurrentRecordID) + 1;
}

int64_t TNVLTemporaryTableData::InternalGetRecordCount(TNVLCursor*) {
  if (!RecordManager) throw ENVLException(10133, "Nil pointer occured");
  return RecordManager->RecordCount;
}

int32_t TNVLTemporaryTableData::GetPageDataSize() {
  return kTempPageSize;
}

// ===========================================================================
// Database data
// ===========================================================================

TNVLTemporaryDatabaseData::TNVLTemporaryDatabaseData() {
  DatabaseFileName = "TEMP";
}

// The loop relies on a table leaving TableDataList() when it is destroyed. It runs before the base
// destructor, while the database data the tables point to still exists.
TNVLTemporaryDatabaseData::~TNVLTemporaryDatabaseData() {
  while (!TableDataList().empty()) delete TableDataList().front();
}

// The unique_ptr frees the table if registering it throws. Afterwards the caller gets a plain
// pointer, and the table lives until DeleteTable or the destructor above deletes it.
TNVLTableData* TNVLTemporaryDatabaseData::CreateTableData(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  auto table = std::make_unique<TNVLTemporaryTableData>(this, 10, 1000);
  table->TableName = cursor ? cursor->TableName : std::string();
  AddTableData(table.get());
  return table.release();
}

// The lock keeps two threads from getting the same number.
int32_t TNVLTemporaryDatabaseData::GetNewObjectId() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  return ObjectIDCounter = vcl::CheckedAdd<int32_t>(ObjectIDCounter, 1);
}

void TNVLTemporaryDatabaseData::Commit(int32_t sessionID, bool) {
  CommitTablePageStores(*this, sessionID);
}

void TNVLTemporaryDatabaseData::Rollback(int32_t sessionID) {
  RaiseRollbackNotPossible(*this, sessionID);
}

}  // namespace nvl
