#include "nivoladb/storage/NVLMemEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {
constexpr int32_t kMemoryPageSize = 4096;
constexpr int32_t kBlobHeadSize = 12;

}  // namespace

// ===========================================================================
// Page store
// ===========================================================================

TNVLMemoryPageManager::TNVLMemoryPageManager() {
  SetPageSize(kMemoryPageSize, 0);
  // Page numbers run from 0 up to the capacity.
  IndexPagesByNumber();
}

TNVLMemoryPageManager::~TNVLMemoryPageManager() {
  FreeBuffers();
}

void TNVLMemoryPageManager::FreeBuffers() {
  for (uint8_t*& b : FBuffers) {
    try {
      MemoryManager->FreeAndNillMem(b);
    } catch (...) {
    }
  }
  FBuffers.clear();
}

bool TNVLMemoryPageManager::IsPageUsed(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FUsed.GetSize() && FUsed.GetBit(PageNo);
}

void TNVLMemoryPageManager::InternalAddPage(TNVLPage* Page) {
  // The lowest free number: every number below FFreeFrom is in use, so the
  // search starts there instead of at 0 (a table growing page by page would
  // otherwise walk all its pages for each new one).
  int32_t pageNo = FFreeFrom;
  const int32_t marked = std::min(FCapacity, FUsed.GetSize());
  while (pageNo < marked && FUsed.GetBit(pageNo)) ++pageNo;
  if (pageNo < marked) {
    FFreeFrom = pageNo + 1;
  } else {
    FFreeFrom = std::max(FFreeFrom, marked);
    pageNo = FCapacity == 0 ? 0 : vcl::CheckedAdd<int32_t>(FHighestPageNo, 1);
    if (pageNo >= FCapacity) {
      FCapacity = vcl::CheckedAdd<int32_t>(FCapacity, FGrowthStep);
      FUsed.SetSize(FCapacity);
    }
  }
  if (FUsed.GetBit(pageNo)) throw ENVLException(20037, "Not released page is allocated");
  FPageCount++;
  FUsed.SetBit(pageNo, true);
  // A buffer is allocated when its page number is first handed out, not with
  // the capacity step: the numbers above it hold nothing yet, and the stream
  // form writes zero bytes for them, as a fresh buffer holds.
  while (FBuffers.size() <= static_cast<size_t>(pageNo))
    FBuffers.push_back(static_cast<uint8_t*>(MemoryManager->AllocMem(kMemoryPageSize)));
  FHighestPageNo = std::max(FHighestPageNo, pageNo);
  if (Page->OwnBuffer && Page->PageBuffer) Page->FreeAndNilPageBuffer();
  Page->PageNo = pageNo;
  Page->PageBuffer = FBuffers[static_cast<size_t>(pageNo)];
  Page->OwnBuffer = false;
}

void TNVLMemoryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsPageUsed(PageNo)) return;
  FPageCount--;
  FUsed.SetBit(PageNo, false);
  FFreeFrom = std::min(FFreeFrom, PageNo);
}

bool TNVLMemoryPageManager::InternalReadPage(TNVLPage* Page) {
  if (!IsPageUsed(Page->PageNo) || static_cast<size_t>(Page->PageNo) >= FBuffers.size())
    throw ENVLException(10392, "Not released page is allocated");
  if (Page->OwnBuffer && Page->PageBuffer) Page->FreeAndNilPageBuffer();
  Page->PageBuffer = FBuffers[static_cast<size_t>(Page->PageNo)];
  Page->OwnBuffer = false;
  return true;
}

void TNVLMemoryPageManager::InternalWritePage(TNVLPage* Page) {
  if (!IsPageUsed(Page->PageNo) || static_cast<size_t>(Page->PageNo) >= FBuffers.size())
    throw ENVLException(10393, "Not released page is allocated");
  uint8_t* stored = FBuffers[static_cast<size_t>(Page->PageNo)];
  if (!Page->OwnBuffer || Page->PageBuffer == stored) return;
  std::memcpy(stored, Page->PageBuffer, kMemoryPageSize);
  // The page goes on as a view of the stored buffer, as a page read from the store
  // does: a copy of its own (one enlarged for a split) would hold every such page
  // twice for as long as the cache keeps it. Written pages are unpinned, so no
  // caller holds a pointer into the old buffer.
  Page->FreeAndNilPageBuffer();
  Page->PageBuffer = stored;
  Page->OwnBuffer = false;
}

void TNVLMemoryPageManager::SaveToStream(vcl::TStream* Stream) {
  uint8_t head[20];
  vcl::StoreLEI32(head, FCapacity);
  vcl::StoreLEI32(head + 4, FHighestPageNo);
  vcl::StoreLEI32(head + 8, FGrowthStep);
  vcl::StoreLE16(head + 12, GetPageSize());
  vcl::StoreLE16(head + 14, GetHeaderSize());
  vcl::StoreLEI32(head + 16, FPageCount);
  static const int32_t codes[6] = {10362, 10363, 10364, 10365, 10366, 10367};
  static const int32_t widths[6] = {4, 4, 4, 2, 2, 4};
  int32_t at = 0;
  for (int i = 0; i < 6; ++i) {
    SaveDataToStream(head + at, widths[i], *Stream, codes[i]);
    at += widths[i];
  }
  FUsed.SaveToStream(*Stream);
  for (int32_t i = 0; i < FCapacity; ++i) {
    if (static_cast<size_t>(i) < FBuffers.size()) {
      SaveDataToStream(FBuffers[static_cast<size_t>(i)], kMemoryPageSize, *Stream, 10368);
    } else {
      std::vector<uint8_t> zero(kMemoryPageSize, 0);
      SaveDataToStream(zero.data(), kMemoryPageSize, *Stream, 10368);
    }
  }
}

// Loading into a store that holds pages replaces them: their buffers are freed
// first.
void TNVLMemoryPageManager::LoadFromStream(vcl::TStream* Stream) {
  uint8_t head[20];
  static const int32_t codes[6] = {10369, 10370, 10371, 10372, 10373, 10374};
  static const int32_t widths[6] = {4, 4, 4, 2, 2, 4};
  int32_t at = 0;
  for (int i = 0; i < 6; ++i) {
    LoadDataFromStream(head + at, widths[i], *Stream, codes[i]);
    at += widths[i];
  }
  const int32_t capacity = vcl::LoadLEI32(head);
  const uint16_t pageSize = vcl::LoadLE16(head + 12);
  if (capacity < 0 || pageSize != kMemoryPageSize ||
      static_cast<int64_t>(capacity) * pageSize > Stream->Size() - Stream->Position())
    throw ENVLException(10375, "Invalid page store stream");
  TNVLBitsArray used;
  used.LoadFromStream(*Stream);
  FreeBuffers();
  FCapacity = capacity;
  FHighestPageNo = vcl::LoadLEI32(head + 4);
  FGrowthStep = std::max(vcl::LoadLEI32(head + 8), 1);
  FPageCount = vcl::LoadLEI32(head + 16);
  FUsed.SetSize(0);
  FUsed.SetSize(capacity);
  FFreeFrom = 0;
  for (int32_t i = 0; i < std::min(capacity, used.GetSize()); ++i) FUsed.SetBit(i, used.GetBit(i));
  for (int32_t i = 0; i < capacity; ++i) {
    FBuffers.push_back(static_cast<uint8_t*>(MemoryManager->AllocMem(kMemoryPageSize)));
    LoadDataFromStream(FBuffers.back(), kMemoryPageSize, *Stream, 10375);
  }
}

// ===========================================================================
// BLOB values
// ===========================================================================

TNVLMemoryBlobRegistry& TNVLMemoryBlobRegistry::Instance() {
  static TNVLMemoryBlobRegistry* registry = new TNVLMemoryBlobRegistry();  // lives to the end of the process
  return *registry;
}

uint32_t TNVLMemoryBlobRegistry::Add(uint8_t* block) {
  std::lock_guard<std::mutex> guard(FLock);
  uint32_t handle = FNextHandle;
  while (handle == 0 || FEntries.count(handle)) ++handle;
  FNextHandle = handle + 1;
  FEntries[handle] = TEntry{block, false};
  return handle;
}

uint8_t* TNVLMemoryBlobRegistry::Block(uint32_t handle) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FEntries.find(handle);
  return it == FEntries.end() ? nullptr : it->second.Block;
}

bool TNVLMemoryBlobRegistry::IsStored(uint32_t handle) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FEntries.find(handle);
  return it != FEntries.end() && it->second.Stored;
}

void TNVLMemoryBlobRegistry::MarkStored(uint32_t handle) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FEntries.find(handle);
  if (it != FEntries.end()) it->second.Stored = true;
}

void TNVLMemoryBlobRegistry::Free(uint32_t handle) {
  uint8_t* block = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FEntries.find(handle);
    if (it == FEntries.end()) return;
    block = it->second.Block;
    FEntries.erase(it);
  }
  MemoryManager->FreeAndNillMem(block);
}

int32_t TNVLMemoryBlobRegistry::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FEntries.size());
}

// ===========================================================================
// Record manager
// ===========================================================================

TNVLMemoryRecordManager::TNVLMemoryRecordManager(int32_t recordSize, int32_t growthStep)
    : FGrowthStep(std::max(growthStep, 1)) {
  if (recordSize == 0 && !IsDesignMode.load()) throw ENVLException(10011, "Invalid record size = 0");
  RecordBufferSize = recordSize;
  for (int b = 0; b < 256; ++b) {
    int zeros = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (!(b & (1 << bit))) ++zeros;
    FLiveCount[b] = static_cast<uint8_t>(zeros);
  }
}

TNVLMemoryRecordManager::~TNVLMemoryRecordManager() {
  try {
    Empty(-2);
  } catch (...) {
  }
}

void TNVLMemoryRecordManager::Empty(int32_t) {
  NVLAssertLockHeld(EngineLock);
  if (FRecords) MemoryManager->FreeAndNillMem(FRecords);
  if (FDeleted) MemoryManager->FreeAndNillMem(FDeleted);
  FCapacity = 0;
  RecordCount = 0;
  FFirstSlot = 0;
  FLastSlot = 0;
}

// New deleted marks are set: a slot never used counts as deleted, so record
// numbers computed from the marks never count it.
void TNVLMemoryRecordManager::Grow(int32_t capacity) {
  const int32_t areaSize = vcl::CheckedMul<int32_t>(capacity, std::max(RecordBufferSize, 1));
  const int32_t oldMarks = (FCapacity + 7) / 8;
  const int32_t marks = (capacity + 7) / 8;
  if (FRecords)
    MemoryManager->ReallocMem(FRecords, areaSize, false);
  else
    FRecords = static_cast<uint8_t*>(MemoryManager->GetMem(areaSize));
  if (FDeleted)
    MemoryManager->ReallocMem(FDeleted, marks, false);
  else
    FDeleted = static_cast<uint8_t*>(MemoryManager->GetMem(marks));
  if (marks > oldMarks) std::memset(FDeleted + oldMarks, 0xFF, static_cast<size_t>(marks - oldMarks));
  for (int32_t s = FCapacity; s < std::min(capacity, oldMarks * 8); ++s)
    FDeleted[s / 8] |= uint8_t(1u << (s % 8));
  FCapacity = capacity;
}

bool TNVLMemoryRecordManager::IsDeleted(int32_t slot) const {
  if (slot < 0 || slot >= FCapacity) return true;
  return (FDeleted[slot / 8] >> (slot % 8)) & 1;
}

void TNVLMemoryRecordManager::SetDeleted(int32_t slot, bool value) {
  if (value)
    FDeleted[slot / 8] |= uint8_t(1u << (slot % 8));
  else
    FDeleted[slot / 8] &= uint8_t(~(1u << (slot % 8)));
}

uint8_t* TNVLMemoryRecordManager::SlotData(int32_t slot) const {
  if (!InRange(slot) || IsDeleted(slot)) return nullptr;
  return FRecords + static_cast<size_t>(slot) * static_cast<size_t>(RecordBufferSize);
}

bool TNVLMemoryRecordManager::TryAddRecord(const uint8_t* buffer, TNVLPageItemID& recordID) {
  try {
    const int32_t slot = RecordCount > 0 ? vcl::CheckedAdd<int32_t>(FLastSlot, 1) : 0;
    if (slot >= FCapacity) Grow(vcl::CheckedAdd<int32_t>(FCapacity, FGrowthStep));
    std::memcpy(FRecords + static_cast<size_t>(slot) * static_cast<size_t>(RecordBufferSize), buffer,
                static_cast<size_t>(RecordBufferSize));
    SetDeleted(slot, false);
    if (RecordCount == 0) {
      FFirstSlot = slot;
      FLastSlot = slot;
    } else {
      FFirstSlot = std::min(FFirstSlot, slot);
      FLastSlot = std::max(FLastSlot, slot);
    }
    RecordCount++;
    IncChangeCounter();
    recordID.PageNo = slot;
    recordID.ItemNo = 0;
    return true;
  } catch (...) {
    return false;
  }
}

bool TNVLMemoryRecordManager::TryUpdateRecord(const uint8_t* buffer, TNVLPageItemID recordID) {
  uint8_t* data = SlotData(recordID.PageNo);
  if (!data) return false;
  std::memmove(data, buffer, static_cast<size_t>(RecordBufferSize));
  IncChangeCounter();
  return true;
}

bool TNVLMemoryRecordManager::TryDeleteRecord(TNVLPageItemID recordID) {
  const int32_t slot = recordID.PageNo;
  if (RecordCount == 0 || !InRange(slot) || IsDeleted(slot)) return false;
  SetDeleted(slot, true);
  RecordCount--;
  if (RecordCount > 0) {
    while (FFirstSlot < FLastSlot && IsDeleted(FFirstSlot)) ++FFirstSlot;
    while (FLastSlot > FFirstSlot && IsDeleted(FLastSlot)) --FLastSlot;
  } else {
    FFirstSlot = 0;
    FLastSlot = 0;
  }
  FNeverDeleted = false;
  IncChangeCounter();
  return true;
}

void TNVLMemoryRecordManager::AddRecord(int32_t, const uint8_t* buffer, TNVLPageItemID& recordID) {
  NVLAssertLockHeld(EngineLock);
  if (!TryAddRecord(buffer, recordID)) NVLRaise(TNVLError::ErrorAddingRecord);
}

void TNVLMemoryRecordManager::UpdateRecord(int32_t, TNVLPageItemID recordID, const uint8_t* buffer) {
  NVLAssertLockHeld(EngineLock);
  if (!TryUpdateRecord(buffer, recordID)) NVLRaise(TNVLError::ErrorUpdatingRecord);
}

void TNVLMemoryRecordManager::DeleteRecord(int32_t, TNVLPageItemID recordID) {
  NVLAssertLockHeld(EngineLock);
  if (!TryDeleteRecord(recordID)) NVLRaise(TNVLError::ErrorDeletingRecord);
}

void TNVLMemoryRecordManager::GetRecordBuffer(int32_t, TNVLNavigationInfo& info) {
  NVLAssertLockHeld(EngineLock);
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int32_t slot = -1;
  TNVLGetRecordResult result = grrOK;
  if (info.Bof) {
    if (info.GetRecordMode == grmNext) {
      slot = FFirstSlot;
      info.Bof = false;
    } else {
      result = info.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (info.Eof) {
    if (info.GetRecordMode == grmPrior) {
      slot = FLastSlot;
      info.Eof = false;
    } else {
      result = info.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else {
    const int32_t from = info.RecordID.PageNo;
    switch (info.GetRecordMode) {
      case grmCurrent:
        if (!InRange(from) || IsDeleted(from))
          result = grrError;
        else
          slot = from;
        break;
      case grmNext: {
        if (from >= FLastSlot) {
          result = grrEOF;
          break;
        }
        int32_t s = std::max(from + 1, FFirstSlot);
        while (s <= FLastSlot && IsDeleted(s)) ++s;
        if (s > FLastSlot)
          result = grrEOF;
        else
          slot = s;
        break;
      }
      case grmPrior: {
        if (from <= FFirstSlot) {
          result = grrBOF;
          break;
        }
        int32_t s = std::min(from - 1, FLastSlot);
        while (s >= FFirstSlot && IsDeleted(s)) --s;
        if (s < FFirstSlot)
          result = grrBOF;
        else
          slot = s;
        break;
      }
    }
  }
  info.GetRecordResult = result;
  if (result != grrOK) return;
  info.RecordID.PageNo = slot;
  info.RecordID.ItemNo = 0;
  if (!info.RecordBuffer) throw ENVLException(10019, "Error retreiving record");
  std::memcpy(info.RecordBuffer, FRecords + static_cast<size_t>(slot) * static_cast<size_t>(RecordBufferSize),
              static_cast<size_t>(RecordBufferSize));
}

int32_t TNVLMemoryRecordManager::CompareRecordID(TNVLPageItemID id1, TNVLPageItemID id2) {
  return id1.PageNo == id2.PageNo ? 0 : (id1.PageNo > id2.PageNo ? 1 : -1);
}

// An interpolation of the slot between the first and the last slot: it stays
// between 1 and the record count however sparse the slots are.
int64_t TNVLMemoryRecordManager::GetApproximateRecNo(int32_t, TNVLPageItemID recordID) {
  const int32_t slot = recordID.PageNo;
  if (RecordCount == 0 || !InRange(slot)) return -1;
  if (RecordCount == 1 || FLastSlot == FFirstSlot) return 1;
  const double share = static_cast<double>(slot - FFirstSlot) / static_cast<double>(FLastSlot - FFirstSlot);
  return static_cast<int64_t>(std::llround(share * static_cast<double>(RecordCount - 1))) + 1;
}

int64_t TNVLMemoryRecordManager::FindRecord(int64_t k) const {
  if (k < 0 || k >= RecordCount) return -1;
  if (FNeverDeleted) return k;
  int64_t live = 0;
  const int32_t bytes = (FCapacity + 7) / 8;
  for (int32_t i = 0; i < bytes; ++i) {
    const uint8_t marks = FDeleted[i];
    if (live + FLiveCount[marks] <= k) {
      live += FLiveCount[marks];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if (marks & (1u << bit)) continue;
      if (live == k) return static_cast<int64_t>(i) * 8 + bit;
      ++live;
    }
  }
  return -1;
}

int64_t TNVLMemoryRecordManager::GetTablePositionByRecordID(int64_t slot) const {
  if (slot < 0 || slot >= FCapacity) return -1;
  if (FNeverDeleted) return slot + 1;
  int64_t live = 0;
  const int64_t fullBytes = (slot + 1) / 8;
  for (int64_t i = 0; i < fullBytes; ++i) live += FLiveCount[FDeleted[i]];
  for (int64_t s = fullBytes * 8; s <= slot; ++s)
    if (!IsDeleted(static_cast<int32_t>(s))) ++live;
  return live;
}

void TNVLMemoryRecordManager::SetRecordCount(int32_t count) {
  if (count <= 0) {
    Empty(-2);
    return;
  }
  if (count > FCapacity) {
    Grow(count);
  } else {
    MemoryManager->ReallocMem(FRecords, vcl::CheckedMul<int32_t>(count, std::max(RecordBufferSize, 1)),
                              false);
    MemoryManager->ReallocMem(FDeleted, (count + 7) / 8, false);
    FCapacity = count;
    for (int32_t s = count; s < ((count + 7) / 8) * 8; ++s) FDeleted[s / 8] |= uint8_t(1u << (s % 8));
  }
}

// ===========================================================================
// Table data
// ===========================================================================

TNVLMemoryTableData::TNVLMemoryTableData(TNVLDatabaseData* databaseData, int32_t recordGrowthStep)
    : TNVLTableData(databaseData),
      RecordGrowthStep(recordGrowthStep),
      FPageStore(std::make_unique<TNVLMemoryPageManager>()) {
  PageManager = FPageStore.get();
  FPageStore->SetEngineLock(databaseData);
  DisableTempFiles = true;
}

TNVLMemoryTableData::~TNVLMemoryTableData() {
  try {
    if (RecordManager && FieldManager) {
      // The object is going: no other thread can reach it, the lock is not needed.
      RecordManager->EngineLock = nullptr;
      FPageStore->SetEngineLock(nullptr);
      FreeAllStoredBlobValues();
      RecordManager->Empty(-2);
    }
  } catch (...) {
  }
  // The indexes work on the page store: they go first.
  IndexManager.reset();
  PageManager = nullptr;
  FPageStore.reset();
}

TNVLMemoryRecordManager* TNVLMemoryTableData::MemoryRecordManager() const {
  return static_cast<TNVLMemoryRecordManager*>(RecordManager.get());
}

void TNVLMemoryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TNVLMemoryRecordManager>(GetRecordBufferSize(), RecordGrowthStep);
  RecordManager->EngineLock = DatabaseData;
}

void TNVLMemoryTableData::CreateFieldManager(TNVLFieldDefs& fieldDefs) {
  FieldManager.reset();
  FieldManager = std::make_unique<TNVLBaseFieldManager>(this);
  TNVLTableData::CreateFieldManager(fieldDefs);
}

void TNVLMemoryTableData::CreateIndexManager(TNVLIndexDefs& indexDefs) {
  IndexManager.reset();
  IndexManager = std::make_unique<TNVLBaseIndexManager>(this, FPageStore.get());
  TNVLTableData::CreateIndexManager(indexDefs);
}

void TNVLMemoryTableData::CreateConstraintManager(TNVLConstraintDefs& constraintDefs) {
  ConstraintManager.reset();
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TNVLConstraintType type = constraintDefs.GetDef(i)->ConstraintType;
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      NVLRaise(TNVLError::NotImplemented);
  }
  ConstraintManager = std::make_unique<TNVLBaseConstraintManager>(this);
  TNVLTableData::CreateConstraintManager(constraintDefs);
}

void TNVLMemoryTableData::CreateTable(TNVLCursor* cursor, TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                                      TNVLConstraintDefs& constraintDefs) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (fieldDefs.GetCount() == 0 && !IsDesignMode.load())
    throw ENVLException(10025, "Error creating table - no fields were specified");
  CheckNewTableDefinition(cursor ? cursor->TableName : TableName, fieldDefs);
  if (cursor) TableName = cursor->TableName;
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  if (cursor) InitCursor(cursor);
  IndexManager->CreateIndexesByIndexDefs(cursor);
  CommitIfAutocommit(cursor);
}

void TNVLMemoryTableData::DeleteTable(TNVLCursor* cursor, bool force) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::DeleteTable(cursor, force);
  if (!force || OpenCursors.empty()) delete this;
}

void TNVLMemoryTableData::FreeAllStoredBlobValues() {
  if (!FieldManager->BlobFieldsPresent() || !RecordManager) return;
  TNVLMemoryRecordManager* records = MemoryRecordManager();
  if (records->RecordCount == 0) return;
  for (int32_t s = records->GetFirstSlot(); s <= records->GetLastSlot(); ++s) {
    const uint8_t* data = records->SlotData(s);
    if (data) FreeReplacedBlobValues(data, nullptr);
  }
}

void TNVLMemoryTableData::EmptyTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::EmptyTable(cursor);
  FreeAllStoredBlobValues();
  RecordManager->Empty(-2);
  RecordManager->SetChangeCounter(RecordManager->GetChangeCounter() + 1);
  FPageStore->ApplyChanges(-2);
  CommitIfAutocommit(cursor);
}

void TNVLMemoryTableData::OpenTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TableName = cursor->TableName;
  TNVLTableData::OpenTable(cursor);
}

void TNVLMemoryTableData::CloseTable(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::CloseTable(cursor);
}

void TNVLMemoryTableData::AddIndex(TNVLIndexDef& indexDef, TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::AddIndex(indexDef, cursor);
  CommitIfAutocommit(cursor);
}

void TNVLMemoryTableData::DeleteIndex(int32_t indexID, TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLTableData::DeleteIndex(indexID, cursor);
  if (cursor)
    CommitIfAutocommit(cursor);
  else
    FPageStore->ApplyChanges(-2);
}

// Bitmap numbers are slots, and slots run up to the last live one.
int64_t TNVLMemoryTableData::GetBitmapRecordCount(int32_t) {
  const TNVLMemoryRecordManager* records = MemoryRecordManager();
  return records && records->RecordCount > 0 ? int64_t{records->GetLastSlot()} + 1 : 0;
}

int64_t TNVLMemoryTableData::GetBitmapRecNoByRecordID(TNVLPageItemID recordID) {
  return recordID.PageNo;
}

void TNVLMemoryTableData::GetRecordIDByBitmapRecNo(int64_t bitmapRecNo, TNVLPageItemID& recordID) {
  recordID.PageNo = vcl::CheckedCast<int32_t>(bitmapRecNo);
  recordID.ItemNo = 0;
}

uint32_t TNVLMemoryTableData::BlobHandle(const uint8_t* buffer, int32_t fieldNo) const {
  if (CheckNullFlag(fieldNo, buffer)) return 0;
  return vcl::LoadLE32(buffer + FieldManager->FieldDefs->GetDef(fieldNo)->MemoryOffset);
}

void TNVLMemoryTableData::StoreBlobValues(const uint8_t* buffer) {
  if (!FieldManager->BlobFieldsPresent()) return;
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBFieldType(fields.GetDef(i)->AdvancedFieldType))
      if (uint32_t h = BlobHandle(buffer, i)) TNVLMemoryBlobRegistry::Instance().MarkStored(h);
}

void TNVLMemoryTableData::UnshareBlobValues(uint8_t* buffer, const uint8_t* own) {
  if (!FieldManager->BlobFieldsPresent()) return;
  TNVLMemoryBlobRegistry& registry = TNVLMemoryBlobRegistry::Instance();
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    if (!IsBLOBFieldType(fields.GetDef(i)->AdvancedFieldType)) continue;
    const uint32_t h = BlobHandle(buffer, i);
    if (!h || !registry.IsStored(h) || (own && BlobHandle(own, i) == h)) continue;
    const uint8_t* block = registry.Block(h);
    if (!block) continue;
    const int32_t size = MemoryManager->GetMemoryBufferSize(block);
    uint8_t* copy = static_cast<uint8_t*>(MemoryManager->GetMem(size));
    std::memcpy(copy, block, static_cast<size_t>(size));
    vcl::StoreLE32(buffer + fields.GetDef(i)->MemoryOffset, registry.Add(copy));
  }
}

void TNVLMemoryTableData::FreeReplacedBlobValues(const uint8_t* old, const uint8_t* replacement) {
  if (!FieldManager->BlobFieldsPresent()) return;
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    if (!IsBLOBFieldType(fields.GetDef(i)->AdvancedFieldType)) continue;
    const uint32_t h = BlobHandle(old, i);
    if (h && (!replacement || BlobHandle(replacement, i) != h)) TNVLMemoryBlobRegistry::Instance().Free(h);
  }
}

void TNVLMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* buffer, int32_t fieldNo) {
  if (!FieldManager->BlobFieldsPresent() || CheckNullFlag(fieldNo, buffer)) return;
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(fieldNo);
  const uint32_t h = vcl::LoadLE32(buffer + def->MemoryOffset);
  if (h == 0) NVLRaise(TNVLError::MemoryEngineNilPointer);
  // A stored value belongs to its record: a buffer that shares it only lets go.
  if (!TNVLMemoryBlobRegistry::Instance().IsStored(h)) TNVLMemoryBlobRegistry::Instance().Free(h);
  std::memset(buffer + def->MemoryOffset, 0, static_cast<size_t>(def->MemoryDataSize));
  SetNullFlag(true, fieldNo, buffer);
}

void TNVLMemoryTableData::ClearBlobsCacheInRecordBuffer(uint8_t* buffer) {
  if (!buffer || !FieldManager || !FieldManager->BlobFieldsPresent()) return;
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    if (!IsBLOBFieldType(fields.GetDef(i)->AdvancedFieldType)) continue;
    const uint32_t h = BlobHandle(buffer, i);
    if (h && !TNVLMemoryBlobRegistry::Instance().IsStored(h)) TNVLMemoryBlobRegistry::Instance().Free(h);
  }
}

vcl::TStream* TNVLMemoryTableData::InternalCreateBlobStream(TNVLCursor* cursor, bool, int32_t fieldNo,
                                                            TNVLBLOBOpenMode openMode) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(fieldNo);
  if (def->BlobBlockSize == 0) throw ENVLException(10420, "Stream block size = 0 is not allowed");
  auto host = std::make_unique<TNVLTemporaryStream>(true);
  TNVLBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  bool newValue = openMode == bomWrite || !cursor->CurrentRecordBuffer ||
                  CheckNullFlag(fieldNo, cursor->CurrentRecordBuffer);
  if (!newValue) {
    const uint32_t h = vcl::LoadLE32(cursor->CurrentRecordBuffer + def->MemoryOffset);
    const uint8_t* block = TNVLMemoryBlobRegistry::Instance().Block(h);
    if (!block) {
      // Another cursor replaced the value since this buffer was read: the
      // current value of the buffer's own record (its bookmark; the cursor may
      // stand on another record meanwhile) is the one to show.
      TNVLPageItemID own = cursor->CurrentRecordID;
      if (cursor->BookmarkOffset > 0 &&
          cursor->BookmarkOffset + TNVLPageItemID::kStoredSize <= cursor->RecordBufferSize)
        own = TNVLPageItemID::Load(cursor->CurrentRecordBuffer + cursor->BookmarkOffset);
      const uint8_t* stored = MemoryRecordManager()->SlotData(own.PageNo);
      if (stored && !CheckNullFlag(fieldNo, stored))
        block = TNVLMemoryBlobRegistry::Instance().Block(BlobHandle(stored, fieldNo));
    }
    if (!block) NVLRaise(TNVLError::MemoryTableNilPointer);
    const int32_t blockSize = MemoryManager->GetMemoryBufferSize(block);
    if (blockSize < kBlobHeadSize) NVLRaise(TNVLError::MemoryTableNilPointer);
    host->WriteBuffer(block + kBlobHeadSize, blockSize - kBlobHeadSize);
    host->SetPosition(0);
    descriptor.BlockCount = vcl::LoadLEI32(block);
    descriptor.Size = vcl::LoadLEI64(block + 4);
  }
  auto inner = std::make_unique<TNVLCompressedBLOBStream>(*host, descriptor, newValue, false);
  return NVLBLOBStreamFactory(std::move(inner), cursor, openMode, fieldNo, std::move(host));
}

void TNVLMemoryTableData::WriteBLOBFieldToRecordBuffer(TNVLCursor* cursor, int32_t fieldNo,
                                                       vcl::TStream* blobStream) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  auto* local = dynamic_cast<TNVLCursorBLOBStream*>(blobStream);
  if (!local || !local->Modified) return;
  uint8_t* buffer = cursor->CurrentRecordBuffer;
  if (!buffer) NVLRaise(TNVLError::MemoryEngineNilPointer);
  const TNVLFieldDef* def = FieldManager->FieldDefs->GetDef(fieldNo);
  ClearBLOBFieldInRecordBuffer(buffer, fieldNo);
  if (local->Size() == 0) {
    std::memset(buffer + def->MemoryOffset, 0, static_cast<size_t>(def->MemoryDataSize));
    SetNullFlag(true, fieldNo, buffer);
    return;
  }
  auto* compressed = dynamic_cast<TNVLCompressedBLOBStream*>(local->Inner());
  vcl::TStream* host = local->Host();
  if (!compressed || !host) NVLRaise(TNVLError::MemoryEngineNilPointer);
  const int32_t stored = vcl::CheckedCast<int32_t>(host->Size());
  uint8_t* block =
      static_cast<uint8_t*>(MemoryManager->GetMem(vcl::CheckedAdd<int32_t>(stored, kBlobHeadSize)));
  vcl::StoreLEI32(block, static_cast<int32_t>(compressed->BLOBDescriptor().BlockCount));
  vcl::StoreLEI64(block + 4, compressed->BLOBDescriptor().Size);
  const int64_t position = host->Position();
  host->SetPosition(0);
  const int32_t read = host->Read(block + kBlobHeadSize, stored);
  host->SetPosition(position);
  if (read != stored) {
    MemoryManager->FreeAndNillMem(block);
    throw ENVLException(
        10117, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {0, stored, stored, read});
  }
  const uint32_t h = TNVLMemoryBlobRegistry::Instance().Add(block);
  std::memset(buffer + def->MemoryOffset, 0, static_cast<size_t>(def->MemoryDataSize));
  vcl::StoreLE32(buffer + def->MemoryOffset, h);
  SetNullFlag(false, fieldNo, buffer);
}

bool TNVLMemoryTableData::InsertRecord(TNVLCursor*& cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(10010, "Nil pointer occured");
  if (!cursor->CurrentRecordBuffer) throw ENVLException(10018, "Nil pointer occured");
  const int64_t before = GetGeneration();
  UnshareBlobValues(cursor->CurrentRecordBuffer, nullptr);
  TNVLPageItemID id;
  if (!MemoryRecordManager()->TryAddRecord(cursor->CurrentRecordBuffer, id)) return false;
  const TNVLPageItemID previous = cursor->CurrentRecordID;
  cursor->CurrentRecordID = id;
  try {
    IndexManager->InsertRecord(cursor);
  } catch (...) {
    // The record must not stay without its index entries.
    MemoryRecordManager()->TryDeleteRecord(id);
    cursor->CurrentRecordID = previous;
    throw;
  }
  StoreBlobValues(cursor->CurrentRecordBuffer);
  if (cursor->RecordBitmap() && cursor->RecordBitmap()->Complete)
    UpdateCursorBitmapAfterChange(cursor, id, IsRecordVisible(cursor), before);
  cursor->AtBOF = false;
  cursor->AtEOF = false;
  CommitIfAutocommit(cursor);
  return true;
}

bool TNVLMemoryTableData::DeleteRecord(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(10013, "Nil pointer occured");
  TNVLMemoryRecordManager* records = MemoryRecordManager();
  const TNVLPageItemID id = cursor->CurrentRecordID;
  // The record the cursor stands on afterwards, in its current order.
  bool haveNeighbour = false;
  TNVLPageItemID neighbour;
  {
    TNVLScopedBuffer scratch(std::max(cursor->RecordBufferSize > 0 ? cursor->RecordBufferSize : GetRecordBufferSize(), 1));
    uint8_t* position = cursor->SavePosition();
    uint8_t* own = cursor->CurrentRecordBuffer;
    cursor->CurrentRecordBuffer = scratch.Data;
    try {
      if (TNVLTableData::GetRecordBuffer(cursor, grmNext) == grrOK) {
        haveNeighbour = true;
        neighbour = cursor->CurrentRecordID;
      } else {
        cursor->RestorePosition(position);
        if (TNVLTableData::GetRecordBuffer(cursor, grmPrior) == grrOK) {
          haveNeighbour = true;
          neighbour = cursor->CurrentRecordID;
        }
      }
    } catch (...) {
      cursor->CurrentRecordBuffer = own;
      cursor->RestorePosition(position);
      cursor->FreePosition(position);
      throw;
    }
    cursor->CurrentRecordBuffer = own;
    cursor->RestorePosition(position);
    cursor->FreePosition(position);
  }
  const int64_t before = GetGeneration();
  IndexManager->DeleteRecord(cursor);
  const uint8_t* stored = records->SlotData(id.PageNo);
  std::vector<uint8_t> copy;
  if (stored) copy.assign(stored, stored + records->RecordBufferSize);
  if (!records->TryDeleteRecord(id)) return false;
  if (!copy.empty()) {
    FreeReplacedBlobValues(copy.data(), nullptr);
    // The cursor's copy named the values just freed.
    if (cursor->CurrentRecordBuffer && FieldManager->BlobFieldsPresent()) {
      const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
      for (int32_t i = 0; i < fields.GetCount(); ++i)
        if (IsBLOBFieldType(fields.GetDef(i)->AdvancedFieldType) &&
            !CheckNullFlag(i, cursor->CurrentRecordBuffer)) {
          std::memset(cursor->CurrentRecordBuffer + fields.GetDef(i)->MemoryOffset, 0,
                      static_cast<size_t>(fields.GetDef(i)->MemoryDataSize));
          SetNullFlag(true, i, cursor->CurrentRecordBuffer);
        }
    }
  }
  if (cursor->RecordBitmap() && cursor->RecordBitmap()->Complete)
    UpdateCursorBitmapAfterChange(cursor, id, false, before);
  if (haveNeighbour) {
    cursor->CurrentRecordID = neighbour;
    cursor->AtBOF = false;
    cursor->AtEOF = false;
  } else {
    cursor->AtBOF = true;
  }
  CommitIfAutocommit(cursor);
  return true;
}

bool TNVLMemoryTableData::UpdateRecord(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (!RecordManager) throw ENVLException(10014, "Nil pointer occured");
  if (!cursor->CurrentRecordBuffer) throw ENVLException(10017, "Nil pointer occured");
  TNVLMemoryRecordManager* records = MemoryRecordManager();
  const TNVLPageItemID id = cursor->CurrentRecordID;
  const uint8_t* stored = records->SlotData(id.PageNo);
  if (!stored) return false;
  std::vector<uint8_t> old(stored, stored + records->RecordBufferSize);
  const int64_t before = GetGeneration();
  // The indexes take the old keys from the edit-start buffer: it is the stored
  // record itself, whatever the caller left there.
  uint8_t* editStart = std::exchange(cursor->OldRecordBuffer, old.data());
  try {
    IndexManager->UpdateRecord(cursor);
  } catch (...) {
    cursor->OldRecordBuffer = editStart;
    throw;
  }
  cursor->OldRecordBuffer = editStart;
  UnshareBlobValues(cursor->CurrentRecordBuffer, old.data());
  if (!records->TryUpdateRecord(cursor->CurrentRecordBuffer, id)) return false;
  StoreBlobValues(cursor->CurrentRecordBuffer);
  FreeReplacedBlobValues(old.data(), cursor->CurrentRecordBuffer);
  if (cursor->RecordBitmap() && cursor->RecordBitmap()->Complete)
    UpdateCursorBitmapAfterChange(cursor, id, IsRecordVisible(cursor), before);
  CommitIfAutocommit(cursor);
  return true;
}

void TNVLMemoryTableData::InternalSetRecNo(TNVLCursor* cursor, int64_t recNo) {
  if (!RecordManager) throw ENVLException(10074, "Nil pointer occured");
  const int64_t slot = MemoryRecordManager()->FindRecord(recNo - 1);
  if (slot == -1) return;
  cursor->CurrentRecordID.PageNo = static_cast<int32_t>(slot);
  cursor->CurrentRecordID.ItemNo = 0;
}

int64_t TNVLMemoryTableData::InternalGetRecNo(TNVLCursor* cursor) {
  if (!RecordManager) throw ENVLException(10033, "Nil pointer occured");
  return MemoryRecordManager()->GetTablePositionByRecordID(cursor->CurrentRecordID.PageNo);
}

int64_t TNVLMemoryTableData::InternalGetRecordCount(TNVLCursor*) {
  if (!RecordManager) throw ENVLException(10009, "Nil pointer occured");
  return RecordManager->RecordCount;
}

int64_t TNVLMemoryTableData::LastAutoincValue(int32_t fieldNo, TNVLBaseSession* session) {
  return FieldManager->GetLastAutoinc(session, fieldNo);
}

int32_t TNVLMemoryTableData::GetPageDataSize() {
  return kMemoryPageSize;
}

// ---------------------------------------------------------------------------
// Table stream
// ---------------------------------------------------------------------------

namespace {
constexpr int32_t kTableHeaderSize = 43;
constexpr double kTableStreamVersion = 4.87;
constexpr int32_t kBlobEntryHeadSize = 20;
}  // namespace

void TNVLMemoryTableData::SaveTableHeader(vcl::TStream& stream, TNVLBLOBDescriptor& descriptor) {
  uint8_t head[kTableHeaderSize];
  std::memcpy(head, "NVL1", 4);
  vcl::StoreLEDouble(head + 4, kTableStreamVersion);
  vcl::StoreLEI64(head + 12, RecordManager ? RecordManager->RecordCount : 0);
  vcl::StoreLEI64(head + 20, descriptor.Size);
  vcl::StoreLEI64(head + 28, descriptor.BlockCount);
  vcl::StoreLEI32(head + 36, descriptor.BlockSize);
  head[40] = descriptor.CompressionAlgorithm;
  head[41] = descriptor.CompressionLevel;
  const std::string name = TableName.substr(0, 255);
  head[42] = static_cast<uint8_t>(name.size());
  SaveDataToStream(head, kTableHeaderSize, stream, 10156);
  if (!name.empty()) SaveDataToStream(name.data(), static_cast<int32_t>(name.size()), stream, 10157);
  uint8_t lastID[8];
  const auto* db = dynamic_cast<TNVLMemoryDatabaseData*>(DatabaseData);
  vcl::StoreLEI64(lastID, db ? db->LastObjectID : 0);
  SaveDataToStream(lastID, 8, stream, 10416);
  descriptor.StartOffset = stream.Position();
}

void TNVLMemoryTableData::LoadTableHeader(vcl::TStream& stream, TNVLBLOBDescriptor& descriptor) {
  uint8_t head[kTableHeaderSize];
  LoadDataFromStream(head, kTableHeaderSize, stream, 10160);
  if (std::memcmp(head, "NVL1", 4) != 0)
    throw ENVLException(10161, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {std::string(reinterpret_cast<const char*>(head), 4), std::string("NVL1")});
  const double version = vcl::LoadLEDouble(head + 4);
  if (version > 4.8701)
    throw ENVLException(10162, "Invalid version number = %f. Should be <= %f",
                        {version, kTableStreamVersion});
  if (version < 0.99)
    throw ENVLException(10443, "Invalid version number = %f. Should be <= %f",
                        {version, kTableStreamVersion});
  std::string name(head[42], '\0');
  if (!name.empty()) LoadDataFromStream(name.data(), static_cast<int32_t>(name.size()), stream, 10163);
  TableName = name;
  uint8_t lastID[8];
  LoadDataFromStream(lastID, 8, stream, 10417);
  if (auto* db = dynamic_cast<TNVLMemoryDatabaseData*>(DatabaseData)) {
    std::lock_guard<TNVLDatabaseData> guard(*db);
    const int64_t loaded = vcl::LoadLEI64(lastID);
    if (loaded > db->LastObjectID) db->LastObjectID = vcl::CheckedCast<int32_t>(loaded);
  }
  descriptor.BlockSize = vcl::LoadLEI32(head + 36);
  descriptor.BlockCount = vcl::LoadLEI64(head + 28);
  descriptor.Size = vcl::LoadLEI64(head + 20);
  descriptor.CompressionAlgorithm = head[40];
  descriptor.CompressionLevel = head[41];
  descriptor.StartOffset = stream.Position();
  LoadedRecordCount = vcl::CheckedCast<int32_t>(vcl::LoadLEI64(head + 12));
}

void TNVLMemoryTableData::SaveRecordToStream(uint8_t* buffer, vcl::TStream& stream) {
  const int32_t size = GetRecordBufferSize();
  if (!FieldManager->BlobFieldsPresent()) {
    SaveDataToStream(buffer, size, stream, 10200);
    return;
  }
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  struct TEntry {
    uint8_t Head[kBlobEntryHeadSize];
    const uint8_t* Bytes;
    int32_t Count;
  };
  std::vector<TEntry> entries;
  int64_t next = vcl::CheckedAdd<int64_t>(stream.Position(), size);
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNVLFieldDef* f = fields.GetDef(i);
    if (!IsBLOBFieldType(f->AdvancedFieldType) || CheckNullFlag(i, buffer)) continue;
    const uint8_t* block = TNVLMemoryBlobRegistry::Instance().Block(BlobHandle(buffer, i));
    if (!block) throw ENVLException(10196, "Nil pointer occured");
    TEntry e;
    e.Count = MemoryManager->GetMemoryBufferSize(block) - kBlobHeadSize;
    std::memcpy(e.Head, block, kBlobHeadSize);
    vcl::StoreLEI64(e.Head + 12, e.Count);
    e.Bytes = block + kBlobHeadSize;
    entries.push_back(e);
    std::memset(buffer + f->MemoryOffset, 0, static_cast<size_t>(f->MemoryDataSize));
    vcl::StoreLEI64(buffer + f->MemoryOffset, next);
    next = vcl::CheckedAdd<int64_t>(next, kBlobEntryHeadSize + int64_t{e.Count});
  }
  SaveDataToStream(buffer, size, stream, 10197);
  for (const TEntry& e : entries) {
    SaveDataToStream(e.Head, kBlobEntryHeadSize, stream, 10198);
    if (e.Count > 0) SaveDataToStream(e.Bytes, e.Count, stream, 10199);
  }
}

void TNVLMemoryTableData::LoadRecordFromStream(uint8_t* buffer, vcl::TStream& stream) {
  LoadDataFromStream(buffer, GetRecordBufferSize(), stream, 10201);
  if (!FieldManager->BlobFieldsPresent()) return;
  const TNVLFieldDefs& fields = *FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNVLFieldDef* f = fields.GetDef(i);
    if (!IsBLOBFieldType(f->AdvancedFieldType) || CheckNullFlag(i, buffer)) continue;
    SetStreamPosition(stream, vcl::LoadLEI64(buffer + f->MemoryOffset), 10202);
    uint8_t head[kBlobEntryHeadSize];
    LoadDataFromStream(head, kBlobEntryHeadSize, stream, 10203);
    const int64_t count = vcl::LoadLEI64(head + 12);
    if (count < 0 || count > stream.Size() - stream.Position())
      throw ENVLException(10204, "Invalid BLOB entry size = %d", {count});
    uint8_t* block = static_cast<uint8_t*>(
        MemoryManager->GetMem(vcl::CheckedAdd<int32_t>(kBlobHeadSize, vcl::CheckedCast<int32_t>(count))));
    std::memcpy(block, head, kBlobHeadSize);
    try {
      if (count > 0) LoadDataFromStream(block + kBlobHeadSize, static_cast<int32_t>(count), stream, 10204);
    } catch (...) {
      MemoryManager->FreeAndNillMem(block);
      throw;
    }
    std::memset(buffer + f->MemoryOffset, 0, static_cast<size_t>(f->MemoryDataSize));
    vcl::StoreLE32(buffer + f->MemoryOffset, TNVLMemoryBlobRegistry::Instance().Add(block));
  }
}

// ===========================================================================
// Database data
// ===========================================================================

void CommitTablePageStores(TNVLDatabaseData& database, int32_t sessionID) {
  std::lock_guard<TNVLDatabaseData> guard(database);
  for (TNVLTableData* t : database.TableDataList())
    if (t->PageManager) t->PageManager->ApplyChanges(sessionID);
}

void RaiseRollbackNotPossible(TNVLDatabaseData& database, int32_t sessionID) {
  CommitTablePageStores(database, sessionID);
  database.RollbackTables(sessionID);
  throw ENVLException(30610, "Cannot roll back changes in database '%s': changes are applied at once",
                      {database.DatabaseFileName});
}

TNVLMemoryDatabaseData::TNVLMemoryDatabaseData() {
  DatabaseFileName = "MEMORY";
}

TNVLMemoryDatabaseData::~TNVLMemoryDatabaseData() {
  while (!TableDataList().empty()) delete TableDataList().front();
}

TNVLTableData* TNVLMemoryDatabaseData::CreateTableData(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  auto table = std::make_unique<TNVLMemoryTableData>(this, 1000);
  table->TableName = cursor ? cursor->TableName : std::string();
  AddTableData(table.get());
  return table.release();
}

int32_t TNVLMemoryDatabaseData::GetNewObjectId() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  return LastObjectID = vcl::CheckedAdd<int32_t>(LastObjectID, 1);
}

void TNVLMemoryDatabaseData::Commit(int32_t sessionID, bool) {
  CommitTablePageStores(*this, sessionID);
}

void TNVLMemoryDatabaseData::Rollback(int32_t sessionID) {
  RaiseRollbackNotPossible(*this, sessionID);
}

}  // namespace nvl
