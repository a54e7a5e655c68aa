// Unit NVLDiskEngine: record pages, the disk record manager, BLOB pages and
// the disk BLOB manager.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"

namespace nvl {

// ===========================================================================
// Record pages
// ===========================================================================

int32_t NVLRecordsPerPage(int32_t DataSize, int32_t RecordSize) {
  // A size of zero or less gives 0, which Init turns into its "too large" error.
  if (RecordSize <= 0) return 0;
  // Each record costs its bytes plus one bitmap bit, 0.125 byte. The 1 taken off DataSize pays for
  // rounding the bitmap up to whole bytes. With 100 data bytes and 10-byte records, 99 / 10.125 =
  // 9.77 gives 9 records: 2 bitmap bytes + 90 = 92, which fits.
  return static_cast<int32_t>(std::trunc((static_cast<double>(DataSize) - 1) / (RecordSize + 0.125)));
}

// A view over a page the caller keeps pinned; it holds a plain pointer and owns nothing. The data
// area starts with a bitmap of one bit per slot, followed by the slots at fixed size, so a slot's
// place follows from its number alone.
TNVLSmallRecordPage::TNVLSmallRecordPage(TNVLPage* Page, int32_t RecordSize, int32_t RecordsPerPage)
    : FPage(Page), FRecordSize(RecordSize), FRecordsPerPage(RecordsPerPage) {
  // Rounded up to whole bytes: 8 slots need 1 byte, 9 slots need 2.
  FBitmapSize = RecordsPerPage / 8 + (RecordsPerPage % 8 > 0 ? 1 : 0);
  // Checked before any slot is touched, since the other methods compute offsets without testing
  // them against the page end. The product is taken in 64 bits so that large counts cannot wrap
  // and pass.
  if (RecordsPerPage <= 0 || RecordSize <= 0 ||
      static_cast<int64_t>(FBitmapSize) + static_cast<int64_t>(RecordsPerPage) * RecordSize > Page->GetPageDataSize())
    throw ENVLException(20140, "Invalid number of records on page");
}

// Slots outside the page count as unused, so the methods that take a RecordID use this as their
// range check as well. Slot 10 is bit 2 of bitmap byte 1.
bool TNVLSmallRecordPage::IsUsed(int32_t Slot) const {
  return Slot >= 0 && Slot < FRecordsPerPage && (FPage->GetPageData()[Slot / 8] >> (Slot % 8)) & 1;
}

// Does no range check and does not mark the page dirty. Callers pass a slot that
// FindUnusedRecordSlot or IsUsed has already accepted, and set IsDirty themselves.
void TNVLSmallRecordPage::SetUsed(int32_t Slot, bool Used) {
  uint8_t& b = FPage->GetPageData()[Slot / 8];
  b = Used ? static_cast<uint8_t>(b | (1u << (Slot % 8))) : static_cast<uint8_t>(b & ~(1u << (Slot % 8)));
}

// Gives the lowest free slot, so slots of deleted records are filled again before higher ones.
// Slot is left unset when the page is full.
bool TNVLSmallRecordPage::FindUnusedRecordSlot(int32_t& Slot) const {
  const uint8_t* bits = FPage->GetPageData();
  for (int32_t i = 0; i < FBitmapSize; ++i) {
    // A byte with all eight bits set has no free slot and is passed over without testing its bits.
    if (bits[i] == 0xFF) continue;
    // The bound stops at the last real slot: with 13 slots the second byte is searched for slots 8
    // to 12, and its three spare bits are never taken for free slots.
    for (int32_t j = i * 8; j < std::min(FRecordsPerPage, i * 8 + 8); ++j)
      if (!IsUsed(j)) {
        Slot = j;
        return true;
      }
  }
  return false;
}

int64_t TNVLSmallRecordPage::GetRecordCount() const {
  // The used bits of whole bitmap bytes, then those of the slots in the last,
  // partial byte; bits past the last slot are not counted.
  const uint8_t* bits = FPage->GetPageData();
  const int32_t whole = FRecordsPerPage / 8;
  int64_t n = 0;
  for (int32_t i = 0; i < whole; ++i) n += std::popcount(bits[i]);
  // With 13 slots, rest is 5 and the mask 0x1F keeps the bits of slots 8 to 12.
  if (const int32_t rest = FRecordsPerPage % 8; rest > 0)
    n += std::popcount(static_cast<uint8_t>(bits[whole] & ((1u << rest) - 1)));
  return n;
}

// Stores the record in the lowest free slot and returns its address in RecordID. A full page
// raises before anything is changed. The slot fits the uint16 item number because Init caps the
// number of records per page at 65535.
int32_t TNVLSmallRecordPage::AddRecord(const uint8_t* DiskRecord, TNVLPageItemID& RecordID) {
  int32_t slot;
  if (!FindUnusedRecordSlot(slot)) throw ENVLException(20141, "Cannot add record to page. Page is full");
  std::memcpy(FPage->GetPageData() + FBitmapSize + slot * FRecordSize, DiskRecord, static_cast<size_t>(FRecordSize));
  SetUsed(slot, true);
  FPage->IsDirty = true;
  RecordID = {FPage->PageNo, static_cast<uint16_t>(slot)};
  return slot;
}

// Overwrites the record in place, so its RecordID stays valid. An unused or out-of-range slot
// gives false and leaves the page unchanged.
bool TNVLSmallRecordPage::UpdateRecord(const uint8_t* DiskRecord, const TNVLPageItemID& RecordID) {
  if (!IsUsed(RecordID.ItemNo)) return false;
  std::memcpy(FPage->GetPageData() + FBitmapSize + RecordID.ItemNo * FRecordSize, DiskRecord,
              static_cast<size_t>(FRecordSize));
  FPage->IsDirty = true;
  return true;
}

// Clears the bitmap bit and nothing more: the old bytes stay until the slot is used again, and the
// other records keep their slots and IDs.
bool TNVLSmallRecordPage::DeleteRecord(const TNVLPageItemID& RecordID) {
  if (!IsUsed(RecordID.ItemNo)) return false;
  SetUsed(RecordID.ItemNo, false);
  FPage->IsDirty = true;
  return true;
}

bool TNVLSmallRecordPage::GetRecordBuffer(const TNVLPageItemID& RecordID, uint8_t* DiskRecord) const {
  if (!IsUsed(RecordID.ItemNo)) return false;
  std::memcpy(DiskRecord, FPage->GetPageData() + FBitmapSize + RecordID.ItemNo * FRecordSize,
              static_cast<size_t>(FRecordSize));
  return true;
}

// The pointer leads into the page's own buffer, not to a copy, so it may be used only while the
// caller holds the page. An unused slot gives nullptr.
const uint8_t* TNVLSmallRecordPage::RecordData(const TNVLPageItemID& RecordID) const {
  if (!IsUsed(RecordID.ItemNo)) return nullptr;
  return FPage->GetPageData() + FBitmapSize + RecordID.ItemNo * FRecordSize;
}

// Raises on a page with no records. The record manager relies on pages listed in the page index
// holding at least one, which is why TryDeleteRecord removes a page once its last record goes.
void TNVLSmallRecordPage::GetFirstRecordID(TNVLPageItemID& RecordID) const {
  for (int32_t i = 0; i < FRecordsPerPage; ++i)
    if (IsUsed(i)) {
      RecordID = {FPage->PageNo, static_cast<uint16_t>(i)};
      return;
    }
  throw ENVLException(20143, "Record not found");
}

void TNVLSmallRecordPage::GetLastRecordID(TNVLPageItemID& RecordID) const {
  for (int32_t i = FRecordsPerPage - 1; i >= 0; --i)
    if (IsUsed(i)) {
      RecordID = {FPage->PageNo, static_cast<uint16_t>(i)};
      return;
    }
  throw ENVLException(20144, "Record not found");
}

// Starts one past the given slot and does not ask whether that slot is still in use, so stepping
// works from a record deleted in the meantime. On false, RecordID is unchanged.
bool TNVLSmallRecordPage::GetNextRecordID(TNVLPageItemID& RecordID) const {
  for (int32_t i = RecordID.ItemNo + 1; i < FRecordsPerPage; ++i)
    if (IsUsed(i)) {
      RecordID = {FPage->PageNo, static_cast<uint16_t>(i)};
      return true;
    }
  return false;
}

bool TNVLSmallRecordPage::GetPriorRecordID(TNVLPageItemID& RecordID) const {
  // An item number past the last slot is pulled back to the slot count, so the search then starts
  // at the last slot.
  for (int32_t i = std::min<int32_t>(RecordID.ItemNo, FRecordsPerPage) - 1; i >= 0; --i)
    if (IsUsed(i)) {
      RecordID = {FPage->PageNo, static_cast<uint16_t>(i)};
      return true;
    }
  return false;
}

// K counts used slots from 0. With slots 0, 2 and 5 in use, K = 1 gives slot 2. The counter moves
// only on used slots, because && skips seen++ for the others.
void TNVLSmallRecordPage::GetRecordID(int32_t K, TNVLPageItemID& RecordID) const {
  int32_t seen = 0;
  for (int32_t i = 0; i < FRecordsPerPage; ++i)
    if (IsUsed(i) && seen++ == K) {
      RecordID = {FPage->PageNo, static_cast<uint16_t>(i)};
      return;
    }
  throw ENVLException(20146, "Record not found");
}

// Counts the used slots before the record, without the record itself, which makes it the reverse
// of GetRecordID: with slots 0, 2 and 5 in use, slot 5 gives 2.
void TNVLSmallRecordPage::GetRecNoOnPage(const TNVLPageItemID& RecordID, int32_t& Count) const {
  Count = 0;
  for (int32_t i = 0; i < std::min<int32_t>(RecordID.ItemNo, FRecordsPerPage); ++i) Count += IsUsed(i);
}

// ===========================================================================
// Disk record manager
// ===========================================================================

TNVLDiskRecordManager::TNVLDiskRecordManager(TNVLPageManager* PageManager, TNVLBaseFieldManager* FieldManager,
                                             TNVLDiskTableData* TableData)
    : FRecordPageIndex(std::make_unique<TNVLBTreeRecordPageIndex>(PageManager)),
      FPageManager(PageManager),
      FDiskPageManager(dynamic_cast<TNVLDiskPageManager*>(PageManager)),
      FFieldManager(FieldManager),
      FTableData(TableData) {}

TNVLDiskRecordManager::~TNVLDiskRecordManager() = default;

// Must run before records are read or written: it sets the slot size and slot count with which the
// page views are built. The third argument is ignored. Both the count and the change counter start
// at 0 here, so LoadMostUpdated has to come later to bring in stored values.
void TNVLDiskRecordManager::Init(int32_t MemoryRecordSize, int32_t DiskRecordSize, int32_t) {
  RecordBufferSize = MemoryRecordSize;
  FRecordSize = DiskRecordSize;
  FRecordsPerPage = NVLRecordsPerPage(FPageManager->GetDataSize(), DiskRecordSize);
  if (FRecordsPerPage <= 0)
    throw ENVLException(20174,
                        "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
  // A record number of the bitmaps is page * N + slot: every slot must fit a uint16.
  FRecordsPerPage = std::min(FRecordsPerPage, 65535);
  // One scratch buffer for the disk form of a record, shared by TryAddRecord and TryUpdateRecord.
  // Each fills it anew just before copying it to the page. It has at least one byte, so data()
  // points at real storage.
  FDiskRecord.assign(static_cast<size_t>(std::max(DiskRecordSize, 1)), 0);
  // The page index needs the same capacity as the page views, after the cap above, to tell which
  // pages still have room.
  FRecordPageIndex->MaxRecordsPerPage = FRecordsPerPage;
  RecordCount = 0;
  SetChangeCounter(0);
}

// The metadata is a single 4-byte little-endian number, the root page of the page index. It must
// match what SaveMetadata writes, byte for byte.
void TNVLDiskRecordManager::LoadMetadata(vcl::TStream& Stream) {
  uint8_t b[4];
  Stream.ReadBuffer(b, 4);
  FRecordPageIndex->OpenIndex(vcl::LoadLEI32(b));
}

void TNVLDiskRecordManager::SaveMetadata(vcl::TStream& Stream) const {
  uint8_t b[4];
  vcl::StoreLEI32(b, FRecordPageIndex->GetRootPageNo());
  Stream.WriteBuffer(b, 4);
}

// Reads 8 bytes at Offset, the change counter and then the record count, and moves Offset past
// them so that the caller can go on with the next part. SaveMostUpdated writes the same layout.
void TNVLDiskRecordManager::LoadMostUpdated(const uint8_t* Buffer, int32_t BufferSize, int32_t& Offset) {
  // Offset is tested for a negative value first; only then is BufferSize - Offset a sound measure
  // of the bytes left.
  if (Offset < 0 || BufferSize - Offset < 8) NVLRaise(TNVLError::InvalidTableHeaderData);
  // The generation moves on only when the stored counter differs: temporary
  // indexes are rebuilt when another process changed the table.
  const int32_t counter = vcl::LoadLEI32(Buffer + Offset);
  if (counter != GetChangeCounter()) SetChangeCounter(counter);
  // A negative stored count is taken as 0, which GetRecordBuffer reports as the end of the
  // records.
  RecordCount = std::max(0, vcl::LoadLEI32(Buffer + Offset + 4));
  Offset += 8;
}

void TNVLDiskRecordManager::SaveMostUpdated(uint8_t* Buffer, int32_t BufferSize, int32_t& Offset) const {
  if (Offset < 0 || BufferSize - Offset < 8) NVLRaise(TNVLError::InvalidTableHeaderData);
  vcl::StoreLEI32(Buffer + Offset, GetChangeCounter());
  vcl::StoreLEI32(Buffer + Offset + 4, static_cast<int32_t>(RecordCount));
  Offset += 8;
}

void TNVLDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex->CreateIndex(-2); }

// Tells whether a page still belongs to this table as a record page. The checks are skipped while
// header errors are suppressed and for files with a header version below 2.99. FDiskPageManager is
// null when the page manager is of another kind; the full check then applies.
bool TNVLDiskRecordManager::IsRecordPageValid(TNVLPage* Page) const {
  TNVLDiskPageManager* disk = FDiskPageManager;
  if (disk && disk->FreeSpaceManager() && disk->FreeSpaceManager()->SuppressHeaderErrors) return true;
  if (disk && disk->GetDbHeader()->Version < 2.99) return true;
  return Page->GetChangeStamp() <= 0x7FFFFFFD && Page->GetPageType() == kPageTypeTableRecord &&
         Page->GetOwnerTable() == FTableData->ObjectID();
}

// Puts the record on a page that the index offers, or on a new one, and then tells the index. Any
// vcl::Exception on the way becomes false, which AddRecord reports as ErrorAddingRecord, so the
// first cause does not reach the caller.
bool TNVLDiskRecordManager::TryAddRecord(int32_t SessionID, const uint8_t* Buffer, TNVLPageItemID& RecordID) {
  try {
    int32_t added;
    // Where the page index found the page: nothing changes that index before
    // its entry takes the record.
    TNVLPageIndexPlace place;
    {
      // The page is held only inside this block; the index is updated below after the hold has
      // ended. The page number is carried out in added.
      int32_t pageNo = -1;
      TNVLPinnedPage page;
      if (FRecordPageIndex->FindPageForNewRecord(SessionID, pageNo, &place)) {
        page = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, kPageTypeTableRecord);
      } else {
        page = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableRecord);
        // The owner must be set on a new page, since IsRecordPageValid compares it with the
        // table's ID and navigation would otherwise refuse the page.
        page->SetOwnerTable(FTableData->ObjectID());
        page->IsDirty = true;
      }
      FFieldManager->MemRecordBufferToDiskRecordBuffer(Buffer, FDiskRecord.data());
      TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
      view.AddRecord(FDiskRecord.data(), RecordID);
      added = page->PageNo;
    }
    // Called for new and existing pages alike. The place found by the search is handed back, so
    // nothing may touch the index between the two calls.
    FRecordPageIndex->AddRecord(SessionID, added, &place);
    // The count and the change counter move only after both the page and the index have taken the
    // record.
    ++RecordCount;
    IncChangeCounter();
    return true;
  } catch (const vcl::Exception&) {
    return false;
  }
}

// Writes over the old record in its slot. The page's record count does not change, so neither
// RecordCount nor the page index is touched. Unlike TryAddRecord it catches nothing: an error
// while getting the page goes straight to the caller, and false means that the slot is not in use.
bool TNVLDiskRecordManager::TryUpdateRecord(int32_t SessionID, const uint8_t* Buffer, const TNVLPageItemID& RecordID) {
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, RecordID.PageNo, kPageTypeTableRecord);
  FFieldManager->MemRecordBufferToDiskRecordBuffer(Buffer, FDiskRecord.data());
  TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
  if (!view.UpdateRecord(FDiskRecord.data(), RecordID)) return false;
  IncChangeCounter();
  return true;
}

// Clears the slot, then removes the page if that was its last record, and then informs the index.
// BLOB values of the record are not handled here; they need the BLOB manager's DeleteBlobs while
// the record buffer still holds their references.
bool TNVLDiskRecordManager::TryDeleteRecord(int32_t SessionID, const TNVLPageItemID& RecordID) {
  bool empty;
  {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, RecordID.PageNo, kPageTypeTableRecord);
    TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
    if (!view.DeleteRecord(RecordID)) return false;
    // Taken while the page is still held, because the view may not be used after this block.
    empty = view.GetRecordCount() == 0;
  }
  --RecordCount;
  IncChangeCounter();
  // Removal waits until the block above has let go of the page. The index call that follows needs
  // just the page number, not the page.
  if (empty) FPageManager->RemovePage(SessionID, RecordID.PageNo);
  FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo);
  return true;
}

// The three public changing methods require EngineLock to be held by the caller. They turn a false
// result into the matching engine error.
void TNVLDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* Buffer, TNVLPageItemID& RecordID) {
  NVLAssertLockHeld(EngineLock);
  if (!TryAddRecord(SessionID, Buffer, RecordID)) NVLRaise(TNVLError::ErrorAddingRecord);
}

void TNVLDiskRecordManager::UpdateRecord(int32_t SessionID, TNVLPageItemID RecordID, const uint8_t* Buffer) {
  NVLAssertLockHeld(EngineLock);
  if (!TryUpdateRecord(SessionID, Buffer, RecordID)) NVLRaise(TNVLError::ErrorUpdatingRecord);
}

void TNVLDiskRecordManager::DeleteRecord(int32_t SessionID, TNVLPageItemID RecordID) {
  NVLAssertLockHeld(EngineLock);
  if (!TryDeleteRecord(SessionID, RecordID)) NVLRaise(TNVLError::ErrorDeletingRecord);
}

// Common end of the navigation methods: it copies out the record and sets the new position. A
// caller that needs only the position passes no RecordBuffer. Bof and Eof are cleared so that the
// next GetRecordBuffer call goes by GetRecordMode instead of starting again at an end. CopyError
// is the code raised if the slot turns out to be unused.
void TNVLDiskRecordManager::Found(TNVLNavigationInfo& Info, const TNVLSmallRecordPage& Page,
                                  const TNVLPageItemID& RecordID, int32_t CopyError) {
  if (Info.RecordBuffer) {
    const uint8_t* stored = Page.RecordData(RecordID);
    if (!stored) throw ENVLException(CopyError, "Record not found");
    FFieldManager->DiskRecordBufferToMemRecordBuffer(stored, Info.RecordBuffer);
  }
  Info.RecordID = RecordID;
  Info.Bof = false;
  Info.Eof = false;
  Info.GetRecordResult = grrOK;
}

// Serves a position before the first record. Reading "current" there is an error and going back
// gives grrBOF; just the forward step reads a record. The result starts as grrError and stays so
// if the index has no page or the page fails its check.
void TNVLDiskRecordManager::GetFirstRecord(int32_t SessionID, TNVLNavigationInfo& Info) {
  Info.GetRecordResult = grrError;
  if (Info.GetRecordMode == grmCurrent) return;
  if (Info.GetRecordMode == grmPrior) {
    Info.GetRecordResult = grrBOF;
    return;
  }
  int32_t pageNo;
  if (!FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo)) return;
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, kPageTypeTableRecord);
  if (!IsRecordPageValid(page.get())) return;
  TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
  TNVLPageItemID id;
  view.GetFirstRecordID(id);
  Found(Info, view, id, 20145);
}

// Mirror image of GetFirstRecord for a position after the last record: here going forward gives
// grrEOF and the backward step reads the last record.
void TNVLDiskRecordManager::GetLastRecord(int32_t SessionID, TNVLNavigationInfo& Info) {
  Info.GetRecordResult = grrError;
  if (Info.GetRecordMode == grmCurrent) return;
  if (Info.GetRecordMode == grmNext) {
    Info.GetRecordResult = grrEOF;
    return;
  }
  int32_t pageNo;
  if (!FRecordPageIndex->GetLastRecordPage(SessionID, pageNo)) return;
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, kPageTypeTableRecord);
  if (!IsRecordPageValid(page.get())) return;
  TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
  TNVLPageItemID id;
  view.GetLastRecordID(id);
  Found(Info, view, id, 20147);
}

void TNVLDiskRecordManager::GetNextRecord(int32_t SessionID, TNVLNavigationInfo& Info) {
  StepRecord(SessionID, Info, true);
}

void TNVLDiskRecordManager::GetPriorRecord(int32_t SessionID, TNVLNavigationInfo& Info) {
  StepRecord(SessionID, Info, false);
}

// Between BeginWalk and EndWalk, StepPage keeps the current page pinned from one call to the next,
// so stepping through the records of a page does not fetch it each time. Walks may be nested; the
// page is let go when the outermost one ends.
void TNVLDiskRecordManager::BeginWalk() { ++FWalkDepth; }

void TNVLDiskRecordManager::EndWalk() noexcept {
  // A call without a matching BeginWalk does nothing, and the depth cannot fall below 0.
  if (FWalkDepth > 0 && --FWalkDepth == 0) {
    // Moving the pin into a local empties FWalkPage, and the page is released when the local goes
    // out of scope.
    TNVLPinnedPage released = std::move(FWalkPage);
  }
}

// Returns the page for a step, or nullptr if it fails IsRecordPageValid. Outside a walk the pin
// lies in own, so the caller must keep own alive as long as it uses the pointer. Inside a walk the
// pin lies in FWalkPage, and the next step to another page replaces it.
TNVLPage* TNVLDiskRecordManager::StepPage(int32_t SessionID, int32_t PageNo, TNVLPinnedPage& own) {
  // The kept page is used again only for the same page number, the same session and an unchanged
  // generation. If any of them differs, the page is fetched and checked anew.
  if (FWalkDepth > 0 && FWalkPage && FWalkPage->PageNo == PageNo && FWalkSessionID == SessionID &&
      FWalkGeneration == GetGeneration())
    return FWalkPage.get();
  own = TNVLPinnedPage::Get(*FPageManager, SessionID, PageNo, kPageTypeTableRecord);
  if (!IsRecordPageValid(own.get())) return nullptr;
  if (FWalkDepth == 0) return own.get();
  // The assignment also lets go of the page held for the previous step, so a walk keeps one page
  // at a time.
  FWalkPage = std::move(own);
  FWalkSessionID = SessionID;
  FWalkGeneration = GetGeneration();
  return FWalkPage.get();
}

// Looks for the neighbour on the current page first and asks the page index for the next or prior
// page only if there is none. If slot 3 is the last one used on page 7 and the index names page 9
// next, a forward step ends on the first used slot of page 9.
void TNVLDiskRecordManager::StepRecord(int32_t SessionID, TNVLNavigationInfo& Info, bool Forward) {
  Info.GetRecordResult = grrError;
  {
    TNVLPinnedPage own;
    TNVLPage* page = StepPage(SessionID, Info.RecordID.PageNo, own);
    if (!page) return;
    // Set ahead of the search: the current page is good, so if neither it nor the index has a
    // neighbour, the plain return below reports the end in the direction of travel.
    Info.GetRecordResult = Forward ? grrEOF : grrBOF;
    TNVLSmallRecordPage view(page, FRecordSize, FRecordsPerPage);
    // The search works on a copy, so Info.RecordID keeps its old value when no further record
    // exists.
    TNVLPageItemID id = Info.RecordID;
    if (Forward ? view.GetNextRecordID(id) : view.GetPriorRecordID(id))
      return Found(Info, view, id, Forward ? 20145 : 20147);
  }
  int32_t neighbour;
  if (!(Forward ? FRecordPageIndex->GetNextRecordPage(SessionID, Info.RecordID.PageNo, neighbour)
                : FRecordPageIndex->GetPriorRecordPage(SessionID, Info.RecordID.PageNo, neighbour)))
    return;
  // A fresh holder for the second page; the one used for the current page went out of scope before
  // the index was asked.
  TNVLPinnedPage own;
  TNVLPage* page = StepPage(SessionID, neighbour, own);
  // The result still says grrEOF or grrBOF from above, so it has to be set back: a neighbour that
  // fails the page check is an error, not the end of the records.
  if (!page) {
    Info.GetRecordResult = grrError;
    return;
  }
  TNVLSmallRecordPage view(page, FRecordSize, FRecordsPerPage);
  TNVLPageItemID id;
  if (Forward)
    view.GetFirstRecordID(id);
  else
    view.GetLastRecordID(id);
  Found(Info, view, id, Forward ? 20146 : 20148);
}

// Reads the record at the stored position again without moving. If it was deleted meanwhile, its
// slot is unused and the result stays grrError.
void TNVLDiskRecordManager::GetCurrentRecord(int32_t SessionID, TNVLNavigationInfo& Info) {
  Info.GetRecordResult = grrError;
  TNVLPinnedPage own;
  TNVLPage* page = StepPage(SessionID, Info.RecordID.PageNo, own);
  if (!page) return;
  TNVLSmallRecordPage view(page, FRecordSize, FRecordsPerPage);
  if (!view.IsUsed(Info.RecordID.ItemNo)) return;
  Found(Info, view, Info.RecordID, 20145);
}

// Entry point for navigation; EngineLock must be held. Bof and Eof outrank GetRecordMode, and Bof
// is tested before Eof. With no records the answer is grrEOF, whatever the mode and direction.
void TNVLDiskRecordManager::GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& Info) {
  NVLAssertLockHeld(EngineLock);
  if (RecordCount == 0) {
    Info.GetRecordResult = grrEOF;
    return;
  }
  // A page that another process freed or gave to another table fails the page
  // check: the position is lost, never misread. A page that cannot be read, or
  // that the file holds as another type, raises: it is not the end of the
  // records.
  try {
    if (Info.Bof)
      GetFirstRecord(SessionID, Info);
    else if (Info.Eof)
      GetLastRecord(SessionID, Info);
    else if (Info.GetRecordMode == grmNext)
      GetNextRecord(SessionID, Info);
    else if (Info.GetRecordMode == grmPrior)
      GetPriorRecord(SessionID, Info);
    else
      GetCurrentRecord(SessionID, Info);
  } catch (const ENVLException& e) {
    const int32_t code = e.NativeError();
    if (code != 20090) throw;
    Info.GetRecordResult = grrError;
  }
}

// RecNo counts from 1, the index from 0. If the first page holds 3 records and the second 4, RecNo
// 5 becomes 4, which is position 1 on the second page, and GetRecordID turns that into the second
// used slot there.
void TNVLDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TNVLPageItemID& RecordID) {
  int32_t pageNo, index;
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, pageNo, index);
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, kPageTypeTableRecord);
  TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
  view.GetRecordID(index, RecordID);
}

// Reverse of SetRecNo. The page gives the number of records before this one, the index adds those
// of earlier pages, and the final increment makes it count from 1: after a page of 3 records, the
// second record of the next page gives 3 + 1 + 1 = 5.
void TNVLDiskRecordManager::GetRecNo(int32_t SessionID, const TNVLPageItemID& RecordID, int64_t& RecNo) {
  int32_t onPage;
  {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, RecordID.PageNo, kPageTypeTableRecord);
    TNVLSmallRecordPage view(page.get(), FRecordSize, FRecordsPerPage);
    view.GetRecNoOnPage(RecordID, onPage);
  }
  FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, onPage, RecNo);
  ++RecNo;
}

// Removes the record pages and clears the index. BLOB values are found through the records, so the
// BLOB manager's Empty has to run before this one.
void TNVLDiskRecordManager::Empty(int32_t SessionID) {
  NVLAssertLockHeld(EngineLock);
  // A negative root page number means that there is no index, hence no pages to find; only the
  // counters are reset.
  if (FRecordPageIndex->GetRootPageNo() >= 0) {
    std::vector<int32_t> pages;
    int32_t pageNo;
    if (FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo)) {
      pages.push_back(pageNo);
      int32_t next;
      while (FRecordPageIndex->GetNextRecordPage(SessionID, pageNo, next)) pages.push_back(pageNo = next);
    }
    // Page numbers are gathered in full before the first page is removed, so the walk through the
    // index is over by then.
    for (int32_t p : pages) FPageManager->RemovePage(SessionID, p);
    FRecordPageIndex->EmptyIndex(SessionID);
  }
  RecordCount = 0;
  SetChangeCounter(0);
}

// Empty leaves the index in existence but without entries; dropping it is the extra step here. The
// root is tested again because a table may have no index at all.
void TNVLDiskRecordManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  if (FRecordPageIndex->GetRootPageNo() >= 0) FRecordPageIndex->DropIndex(SessionID);
}

// Orders by page number, then by slot: page 3 slot 9 comes before page 4 slot 0.
int32_t TNVLDiskRecordManager::CompareRecordID(TNVLPageItemID Id1, TNVLPageItemID Id2) {
  if (Id1.PageNo != Id2.PageNo) return Id1.PageNo < Id2.PageNo ? -1 : 1;
  if (Id1.ItemNo != Id2.ItemNo) return Id1.ItemNo < Id2.ItemNo ? -1 : 1;
  return 0;
}

// Ignores both arguments and answers with the middle of the table: 50 for 101 records. Use
// GetRecNo for the real number.
int64_t TNVLDiskRecordManager::GetApproximateRecNo(int32_t, TNVLPageItemID) { return RecordCount / 2; }

// ===========================================================================
// Shared BLOB pages
// ===========================================================================

TNVLDiskBlobHeader TNVLDiskBlobHeader::Load(const uint8_t* p) {
  // The braces fill the members in order: Id, BlockCount, StoredLength, Size. StoredLength is the
  // number of bytes kept on the pages and decides all offsets; Size comes from the stream's BLOB
  // descriptor and is merely carried along.
  return {vcl::LoadLE16(p + NVLDiskBlobIdOffset), vcl::LoadLEI32(p + NVLDiskBlobBlockCountOffset),
          vcl::LoadLEI64(p + NVLDiskBlobStoredLengthOffset), vcl::LoadLEI64(p + NVLDiskBlobSizeOffset)};
}

void TNVLDiskBlobHeader::Store(uint8_t* p) const {
  vcl::StoreLE16(p + NVLDiskBlobIdOffset, Id);
  vcl::StoreLEI32(p + NVLDiskBlobBlockCountOffset, BlockCount);
  vcl::StoreLEI64(p + NVLDiskBlobStoredLengthOffset, StoredLength);
  vcl::StoreLEI64(p + NVLDiskBlobSizeOffset, Size);
}

TNVLBlobPageListLink TNVLBlobPageListLink::Load(const uint8_t* p) {
  // On the header page of a large BLOB this link follows the BLOB header directly. It says where
  // the list of data page numbers begins, page and offset, and how many entries it has.
  return {vcl::LoadLEI32(p + NVLBlobListPageOffset), vcl::LoadLE16(p + NVLBlobListOffsetOffset),
          vcl::LoadLEI32(p + NVLBlobDataPageCountOffset)};
}

void TNVLBlobPageListLink::Store(uint8_t* p) const {
  vcl::StoreLEI32(p + NVLBlobListPageOffset, FirstListPage);
  vcl::StoreLE16(p + NVLBlobListOffsetOffset, FirstListOffset);
  vcl::StoreLEI32(p + NVLBlobDataPageCountOffset, DataPageCount);
}

// The first two bytes of a shared BLOB page hold the number of BLOBs; the BLOBs follow, each a
// header and its stored bytes, without gaps.
uint16_t TNVLSmallBlobPage::GetBlobCount() const { return vcl::LoadLE16(FPage->GetPageData()); }

void TNVLSmallBlobPage::SetBlobCount(uint16_t Count) { vcl::StoreLE16(FPage->GetPageData(), Count); }

// There is no table of offsets, so the position of BLOB K is found by stepping over the ones
// before it. With a header of H bytes and stored lengths of 100 and 50, the offsets are 2, 102 + H
// and 152 + 2H. K equal to the BLOB count is allowed and gives the end of the used part.
int32_t TNVLSmallBlobPage::BlobHeaderOffset(int32_t K) const {
  const int32_t d = FPage->GetPageDataSize();
  const uint8_t* data = FPage->GetPageData();
  int64_t offset = 2;
  for (int32_t i = 0; i < K; ++i) {
    // The header must lie wholly on the page before its length field is read.
    if (offset + NVLDiskBlobHeaderSize > d) NVLRaise(TNVLError::CannotFindBlob);
    int64_t length = vcl::LoadLEI64(data + offset + NVLDiskBlobStoredLengthOffset);
    // The length comes from the page, so it is held to 0..d before it is added. A negative value
    // would send the walk backwards, a huge one past the buffer.
    if (length < 0 || length > d) NVLRaise(TNVLError::CannotFindBlob);
    offset += NVLDiskBlobHeaderSize + length;
  }
  if (offset > d) NVLRaise(TNVLError::CannotFindBlob);
  return static_cast<int32_t>(offset);
}

int32_t TNVLSmallBlobPage::UsedBytes() const { return BlobHeaderOffset(GetBlobCount()); }

// Returns the position of the BLOB on the page, not its ID, or -1 if the ID is absent. Positions
// shift when an earlier BLOB is deleted, so they must not be kept; the ID is what references
// store.
int32_t TNVLSmallBlobPage::FindBlob(uint16_t Id) const {
  const int32_t n = GetBlobCount();
  const uint8_t* data = FPage->GetPageData();
  for (int32_t k = 0; k < n; ++k) {
    int32_t offset = BlobHeaderOffset(k);
    // BlobHeaderOffset accepts an offset up to the very end of the page, where no header fits any
    // more, so this is tested before the ID is read.
    if (offset + NVLDiskBlobHeaderSize > FPage->GetPageDataSize()) break;
    if (vcl::LoadLE16(data + offset + NVLDiskBlobIdOffset) == Id) return k;
  }
  return -1;
}

// Starts at the BLOB count, which is free as long as nothing was deleted, and counts up past
// clashes. With IDs 0, 1 and 2 and BLOB 0 deleted, the count is 2, ID 2 clashes and 3 is tried
// next.
uint16_t TNVLSmallBlobPage::GetNewBlobID() const {
  uint32_t candidate = GetBlobCount();
  const int32_t n = GetBlobCount();
  for (int32_t guard = 0; guard <= 65536; ++guard) {
    // The two marker values may not become IDs, because InternalReadBlob and InternalDeleteBlob
    // choose the page layout by them. Reaching NVLLargeBlobItem starts the search again at 0.
    if (candidate == NVLAmbiguousBlobItem) ++candidate;
    if (candidate >= NVLLargeBlobItem) candidate = 0;
    bool clash = false;
    for (int32_t k = 0; k < n && !clash; ++k)
      clash = vcl::LoadLE16(FPage->GetPageData() + BlobHeaderOffset(k) + NVLDiskBlobIdOffset) == candidate;
    if (!clash) return static_cast<uint16_t>(candidate);
    ++candidate;
  }
  throw ENVLException(20172, "Invalid blob field ID");
}

// Appends the value after the last one. Ref gets the ID, not the position, so it stays good when
// DeleteBlob moves values on the page.
void TNVLSmallBlobPage::AddBlob(const TNVLDiskBLOBCache& Cache, TNVLPageItemID& Ref) {
  const int32_t used = UsedBytes();
  const int64_t length = static_cast<int64_t>(Cache.Data.size());
  if (used + NVLDiskBlobHeaderSize + length > FPage->GetPageDataSize())
    throw ENVLException(20173, "Cannot add blob. Page is full");
  const uint16_t id = GetNewBlobID();
  uint8_t* h = FPage->GetPageData() + used;
  TNVLDiskBlobHeader{id, Cache.BlockCount, length, Cache.Size}.Store(h);
  if (length > 0) std::memcpy(h + NVLDiskBlobHeaderSize, Cache.Data.data(), static_cast<size_t>(length));
  // The count is raised after header and data are in place, since UsedBytes and GetNewBlobID go by
  // it and must see the old entries until then.
  SetBlobCount(static_cast<uint16_t>(GetBlobCount() + 1));
  FPage->IsDirty = true;
  Ref = {FPage->PageNo, id};
}

// Closes the gap so that the BLOBs stay packed, as BlobHeaderOffset requires. The other BLOBs keep
// their IDs but those behind move down.
void TNVLSmallBlobPage::DeleteBlob(const TNVLPageItemID& Ref, int32_t& FreedBytes) {
  const int32_t k = FindBlob(Ref.ItemNo);
  if (k < 0) NVLRaise(TNVLError::CannotFindBlob);
  const int32_t start = BlobHeaderOffset(k);
  // For the last BLOB, k + 1 equals the count and this is the end of the used part.
  const int32_t next = BlobHeaderOffset(k + 1);
  const int32_t d = FPage->GetPageDataSize();
  uint8_t* data = FPage->GetPageData();
  // Source and target may overlap, hence memmove. With d = 1000, start = 2 and next = 202, 798
  // bytes move down to offset 2 and the last 200 bytes, from 800, are cleared.
  std::memmove(data + start, data + next, static_cast<size_t>(d - next));
  std::memset(data + d - (next - start), 0, static_cast<size_t>(next - start));
  SetBlobCount(static_cast<uint16_t>(GetBlobCount() - 1));
  FPage->IsDirty = true;
  // Includes the BLOB header, like the size that InternalWriteBlob reports to the page index, so
  // both sides of the index's space count agree.
  FreedBytes = next - start;
}

// Replaces the cache's data, sizes and Modified flag; an absent ID gives false and leaves the
// cache alone.
bool TNVLSmallBlobPage::ReadBlob(TNVLDiskBLOBCache& Cache, const TNVLPageItemID& Ref) const {
  const int32_t k = FindBlob(Ref.ItemNo);
  if (k < 0) return false;
  const int32_t start = BlobHeaderOffset(k);
  const int32_t next = BlobHeaderOffset(k + 1);
  const uint8_t* h = FPage->GetPageData() + start;
  const TNVLDiskBlobHeader header = TNVLDiskBlobHeader::Load(h);
  Cache.BlockCount = header.BlockCount;
  Cache.Size = header.Size;
  // The stored bytes run from behind the header to the start of the next BLOB.
  Cache.Data.assign(h + NVLDiskBlobHeaderSize, static_cast<const uint8_t*>(FPage->GetPageData()) + next);
  Cache.Modified = false;
  return true;
}

// ===========================================================================
// Disk BLOB manager
// ===========================================================================

TNVLDiskBlobManager::TNVLDiskBlobManager(TNVLPageManager* PageManager, TNVLBaseFieldManager* FieldManager,
                                         TNVLDiskRecordManager* RecordManager)
    : FPageManager(PageManager),
      FFieldManager(FieldManager),
      FRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TNVLBTreeBlobPageIndex>(PageManager)) {}

void TNVLDiskBlobManager::Close() {
  // Noted before the clear, so the entries are freed even when the error is raised. An entry left
  // at this point means that some record buffer was not cleared with FreeCache.
  bool alive = !FCache.empty();
  FCache.clear();
  if (alive) throw ENVLException(20150, "Blob cache not released");
}

bool TNVLDiskBlobManager::HasBlobs() const { return FFieldManager->BlobFieldsPresent(); }

void TNVLDiskBlobManager::LoadMetadata(vcl::TStream& Stream) {
  uint8_t b[4];
  Stream.ReadBuffer(b, 4);
  FBlobPageIndex->OpenIndex(vcl::LoadLEI32(b));
}

void TNVLDiskBlobManager::SaveMetadata(vcl::TStream& Stream) const {
  uint8_t b[4];
  vcl::StoreLEI32(b, FBlobPageIndex->GetRootPageNo());
  Stream.WriteBuffer(b, 4);
}

void TNVLDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex->CreateIndex(-2); }

bool TNVLDiskBlobManager::IsSmallBlob(int64_t StoredLength) const {
  // A small BLOB shares its page, so the page must also hold the BLOB count and the header. The
  // comparison is strict: with 4096 data bytes, 4071 stored bytes are small and 4072 are large.
  return StoredLength + 24 < FPageManager->GetDataSize();
}

// In a memory record a BLOB field holds the page reference at its offset and, right behind it, a
// 4-byte cache handle.
TNVLPageItemID TNVLDiskBlobManager::GetRef(const uint8_t* Record, int32_t FieldNo) const {
  return TNVLPageItemID::Load(Record + FFieldManager->FieldDefs->GetDef(FieldNo)->MemoryOffset);
}

void TNVLDiskBlobManager::SetRef(uint8_t* Record, int32_t FieldNo, const TNVLPageItemID& Ref) const {
  Ref.Store(Record + FFieldManager->FieldDefs->GetDef(FieldNo)->MemoryOffset);
}

// The record carries a handle, not a pointer, and FCache owns the entry. A zero handle, or one
// whose entry has been freed, is not found and gives nullptr.
TNVLDiskBLOBCache* TNVLDiskBlobManager::GetCache(const uint8_t* Record, int32_t FieldNo) const {
  if (!Record) return nullptr;
  const uint32_t h = vcl::LoadLE32(Record + FFieldManager->FieldDefs->GetDef(FieldNo)->MemoryOffset +
                                   TNVLPageItemID::kStoredSize);
  auto it = FCache.find(h);
  return it == FCache.end() ? nullptr : it->second.get();
}

// Frees the field's previous entry first, so its old handle is not lost with the entry still in
// FCache. The returned pointer is valid until that entry is freed.
TNVLDiskBLOBCache* TNVLDiskBlobManager::CreateCache(uint8_t* Record, int32_t FieldNo) {
  FreeCache(Record, FieldNo);
  uint32_t h = FNextHandle++;
  // Zero stands for "no cache" in the record, so it is skipped when the counter comes round to it.
  if (h == 0) h = FNextHandle++;
  auto& entry = FCache[h];
  entry = std::make_unique<TNVLDiskBLOBCache>();
  vcl::StoreLE32(Record + FFieldManager->FieldDefs->GetDef(FieldNo)->MemoryOffset + TNVLPageItemID::kStoredSize, h);
  return entry.get();
}

// Erasing an unknown or zero handle has no effect, so this may be called on a field without a
// cache. Pointers from GetCache for this field are dead afterwards.
void TNVLDiskBlobManager::FreeCache(uint8_t* Record, int32_t FieldNo) {
  uint8_t* slot = Record + FFieldManager->FieldDefs->GetDef(FieldNo)->MemoryOffset + TNVLPageItemID::kStoredSize;
  FCache.erase(vcl::LoadLE32(slot));
  vcl::StoreLE32(slot, 0);
}

void TNVLDiskBlobManager::ReadSmall(int32_t SessionID, const TNVLPageItemID& Ref, TNVLDiskBLOBCache& Cache) {
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, Ref.PageNo, kPageTypeTableBlob);
  if (!TNVLSmallBlobPage(page.get()).ReadBlob(Cache, Ref)) NVLRaise(TNVLError::CannotReadBlobValue);
}

// Collects the data pages and list pages of a large BLOB for ReadLarge and DeleteLarge. Header is
// optional: if given, it receives the block count and size. DataPages starts with the header page
// itself, because InternalWriteBlob lists it first.
void TNVLDiskBlobManager::ReadPageList(int32_t SessionID, int32_t HeaderPageNo, int64_t& StoredLength,
                                       std::vector<int32_t>& DataPages, std::vector<int32_t>& ListPages,
                                       TNVLDiskBLOBCache* Header) {
  const int32_t d = FPageManager->GetDataSize();
  int32_t listPage, count;
  uint16_t listOffset;
  {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, HeaderPageNo, kPageTypeTableBlob);
    const TNVLDiskBlobHeader h = TNVLDiskBlobHeader::Load(page->GetPageData());
    StoredLength = h.StoredLength;
    if (Header) {
      Header->BlockCount = h.BlockCount;
      Header->Size = h.Size;
    }
    const TNVLBlobPageListLink link = TNVLBlobPageListLink::Load(page->GetPageData() + NVLDiskBlobHeaderSize);
    listPage = link.FirstListPage;
    listOffset = link.FirstListOffset;
    count = link.DataPageCount;
  }
  // The stored numbers are checked before the lists are built. A BLOB cannot have more data pages
  // than the file has pages, nor more bytes than those pages hold: with d = 1000 and 3 pages, a
  // length of 3001 is refused.
  const int64_t pages = FPageManager->GetPageCount();
  if (StoredLength < 0 || count <= 0 || count > pages || listOffset > d ||
      StoredLength > static_cast<int64_t>(count) * d)
    NVLRaise(TNVLError::CannotReadBlobValue);
  DataPages.clear();
  ListPages.clear();
  int32_t offset = listOffset;
  while (static_cast<int32_t>(DataPages.size()) < count) {
    // Stops a chain that ends early or runs in a circle. The first list page may hold no entry and
    // each later one holds at least one, so count + 1 list pages are enough.
    if (listPage < 0 || ListPages.size() > static_cast<size_t>(count)) NVLRaise(TNVLError::CannotReadBlobValue);
    ListPages.push_back(listPage);
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, listPage, kPageTypeTableBlob);
    const uint8_t* data = page->GetPageData();
    // Only whole 4-byte entries are read. With d = 1000 and a list offset of 998 the first page
    // yields none, and reading goes on at offset 0 of the next list page.
    for (; offset + 4 <= d && static_cast<int32_t>(DataPages.size()) < count; offset += 4)
      DataPages.push_back(vcl::LoadLEI32(data + offset));
    listPage = page->GetNextPageNo();
    offset = 0;
  }
}

void TNVLDiskBlobManager::ReadLarge(int32_t SessionID, int32_t PageNo, TNVLDiskBLOBCache& Cache) {
  int64_t length;
  std::vector<int32_t> dataPages, listPages;
  ReadPageList(SessionID, PageNo, length, dataPages, listPages, &Cache);
  const int32_t d = FPageManager->GetDataSize();
  Cache.Data.assign(static_cast<size_t>(length), 0);
  int64_t done = 0;
  for (size_t i = 0; i < dataPages.size() && done < length; ++i) {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, dataPages[i], kPageTypeTableBlob);
    // The first data page is the header page, where the data begins behind the BLOB header and the
    // list link.
    const int32_t from = i == 0 ? NVLDiskBlobHeaderSize + NVLBlobPageListLinkSize : 0;
    const int64_t n = std::min<int64_t>(d - from, length - done);
    std::memcpy(Cache.Data.data() + done, page->GetPageData() + from, static_cast<size_t>(n));
    done += n;
  }
  // ReadPageList allows up to count * d bytes, but the first page carries fewer than d, so a
  // length can pass there and still not be covered by the pages.
  if (done != length) NVLRaise(TNVLError::CannotReadBlobValue);
  Cache.Modified = false;
}

// Reads the page as if it were a large BLOB's header page and tests whether length and page count
// go together. With d = 1000, 2500 bytes take 3 pages, and 1000 < 2500 < 3000 holds. On a shared
// page these fields are other bytes, so the answer is a guess, and callers try the other layout if
// it fails.
bool TNVLDiskBlobManager::IsProbablyLargeBlob(int32_t SessionID, int32_t PageNo) {
  try {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, PageNo, kPageTypeTableBlob);
    const int64_t length = TNVLDiskBlobHeader::Load(page->GetPageData()).StoredLength;
    const int64_t n = TNVLBlobPageListLink::Load(page->GetPageData() + NVLDiskBlobHeaderSize).DataPageCount;
    const int64_t d = FPageManager->GetDataSize();
    return (n - 2) * d < length && length < n * d;
  } catch (const vcl::Exception&) {
    return false;
  }
}

// The item number of the reference selects the layout: the large marker, a plain ID on a shared
// page, or the ambiguous marker, for which the page content decides.
void TNVLDiskBlobManager::InternalReadBlob(int32_t SessionID, const TNVLPageItemID& Ref, TNVLDiskBLOBCache& Cache) {
  if (Ref.ItemNo == NVLLargeBlobItem) return ReadLarge(SessionID, Ref.PageNo, Cache);
  if (Ref.ItemNo != NVLAmbiguousBlobItem) return ReadSmall(SessionID, Ref, Cache);
  const bool large = IsProbablyLargeBlob(SessionID, Ref.PageNo);
  try {
    large ? ReadLarge(SessionID, Ref.PageNo, Cache) : ReadSmall(SessionID, Ref, Cache);
  } catch (const vcl::Exception&) {
    // The guess was wrong or the value cannot be read. If the other layout fails as well, its
    // exception goes to the caller.
    large ? ReadSmall(SessionID, Ref, Cache) : ReadLarge(SessionID, Ref.PageNo, Cache);
  }
}

// Stores the value and returns its new reference. A small value goes on a shared page with the
// BLOB's own ID; a large one gets pages of its own and the large marker. The record is not
// touched, that is left to WriteBlob.
TNVLPageItemID TNVLDiskBlobManager::InternalWriteBlob(int32_t SessionID, const TNVLDiskBLOBCache& Cache) {
  const int64_t length = static_cast<int64_t>(Cache.Data.size());
  const int32_t d = FPageManager->GetDataSize();
  TNVLPageItemID ref;
  if (IsSmallBlob(length)) {
    const int32_t need = static_cast<int32_t>(NVLDiskBlobHeaderSize + length);
    // Filled by the search and handed to AddBlob below, as in TryAddRecord: the index must not
    // change in between.
    TNVLPageIndexPlace place;
    {
      int32_t pageNo;
      TNVLPinnedPage page;
      if (FBlobPageIndex->FindPageForNewBlob(SessionID, need, pageNo, &place))
        page = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, kPageTypeTableBlob);
      else
        page = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableBlob);
      TNVLSmallBlobPage(page.get()).AddBlob(Cache, ref);
    }
    FBlobPageIndex->AddBlob(SessionID, need, ref.PageNo, &place);
    return ref;
  }
  std::vector<int32_t> dataPages;
  TNVLPinnedPage header = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableBlob);
  // The header page also carries the first data, so it is entry 0 of the list; ReadPageList and
  // ReadLarge count on that.
  dataPages.push_back(header->PageNo);
  {
    TNVLDiskBlobHeader{0, Cache.BlockCount, length, Cache.Size}.Store(header->GetPageData());
    header->IsDirty = true;
  }
  // Data: the header page from offset 32, then D bytes per new page.
  int64_t done = 0;
  // First free byte on the last data page, where the page list will start. With d = 1000 and 2500
  // bytes, the pages take 968, 1000 and 532 bytes, and the list follows at 532.
  int32_t lastOffset;
  TNVLPinnedPage last;
  {
    const int32_t from = NVLDiskBlobHeaderSize + NVLBlobPageListLinkSize;
    const int64_t n = std::min<int64_t>(d - from, length);
    std::memcpy(header->GetPageData() + from, Cache.Data.data(), static_cast<size_t>(n));
    done = n;
    lastOffset = static_cast<int32_t>(from + n);
  }
  while (done < length) {
    TNVLPinnedPage page = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableBlob);
    const int64_t n = std::min<int64_t>(d, length - done);
    std::memcpy(page->GetPageData(), Cache.Data.data() + done, static_cast<size_t>(n));
    page->IsDirty = true;
    dataPages.push_back(page->PageNo);
    done += n;
    lastOffset = static_cast<int32_t>(n);
    // The newest page stays pinned because the list may begin on it; the one before is let go by
    // this assignment.
    last = std::move(page);
  }
  // The list right after the data, or on a new page only when the last data
  // page is exactly full. With 1 to 3 bytes left the last data page holds no
  // entry and chains the next list page at once; readers and the delete expect
  // the link there.
  TNVLPage* listPage = last ? last.get() : header.get();
  TNVLPinnedPage extra;
  if (lastOffset == d) {
    extra = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableBlob);
    listPage = extra.get();
    lastOffset = 0;
  }
  // Kept now, because listPage moves on while the list is written, whereas the link has to name
  // its start.
  const int32_t firstListPage = listPage->PageNo;
  const uint16_t firstListOffset = static_cast<uint16_t>(lastOffset);
  // listPage is a bare pointer, so this vector keeps the added list pages pinned while they are
  // written.
  std::vector<TNVLPinnedPage> chained;
  int32_t offset = lastOffset;
  for (int32_t pageNo : dataPages) {
    if (offset + 4 > d) {
      TNVLPinnedPage next = TNVLPinnedPage::Add(*FPageManager, SessionID, kPageTypeTableBlob);
      listPage->SetNextPageNo(next->PageNo);
      listPage->IsDirty = true;
      listPage = next.get();
      chained.push_back(std::move(next));
      offset = 0;
    }
    vcl::StoreLEI32(listPage->GetPageData() + offset, pageNo);
    listPage->IsDirty = true;
    offset += 4;
  }
  // The link comes last, once the number of data pages and the start of the list are known; the
  // header page has stayed pinned for it.
  TNVLBlobPageListLink{firstListPage, firstListOffset, static_cast<int32_t>(dataPages.size())}.Store(
      header->GetPageData() + NVLDiskBlobHeaderSize);
  header->IsDirty = true;
  return {header->PageNo, NVLLargeBlobItem};
}

// Works like TryDeleteRecord: the page is removed after its last BLOB has gone and the pin has
// ended, then the index learns how many bytes became free.
void TNVLDiskBlobManager::DeleteSmall(int32_t SessionID, const TNVLPageItemID& Ref) {
  int32_t freed;
  bool empty;
  {
    TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, Ref.PageNo, kPageTypeTableBlob);
    TNVLSmallBlobPage view(page.get());
    view.DeleteBlob(Ref, freed);
    empty = view.GetBlobCount() == 0;
  }
  if (empty) FPageManager->RemovePage(SessionID, Ref.PageNo);
  FBlobPageIndex->DeleteBlob(SessionID, freed, Ref.PageNo);
}

void TNVLDiskBlobManager::DeleteLarge(int32_t SessionID, int32_t PageNo) {
  int64_t length;
  std::vector<int32_t> dataPages, listPages;
  // Both lists are read in full before anything is removed, since the list lies on the very pages
  // that are about to go.
  ReadPageList(SessionID, PageNo, length, dataPages, listPages, nullptr);
  for (int32_t p : dataPages) FPageManager->RemovePage(SessionID, p);
  // The list normally starts on the last data page, which the loop above has already removed; it
  // must not be removed twice. A first list page of its own, used when the last data page was
  // full, does not match and is removed here.
  for (size_t i = 0; i < listPages.size(); ++i)
    if (i > 0 || listPages[0] != dataPages.back()) FPageManager->RemovePage(SessionID, listPages[i]);
}

// Chooses the layout as InternalReadBlob does. DeleteSmall looks up the ID and DeleteLarge reads
// the whole page list before changing a page, so a wrong guess that fails there leaves the pages
// as they were for the second try.
void TNVLDiskBlobManager::InternalDeleteBlob(int32_t SessionID, const TNVLPageItemID& Ref) {
  if (Ref.ItemNo == NVLLargeBlobItem) return DeleteLarge(SessionID, Ref.PageNo);
  if (Ref.ItemNo != NVLAmbiguousBlobItem) return DeleteSmall(SessionID, Ref);
  const bool large = IsProbablyLargeBlob(SessionID, Ref.PageNo);
  try {
    large ? DeleteLarge(SessionID, Ref.PageNo) : DeleteSmall(SessionID, Ref);
  } catch (const vcl::Exception&) {
    large ? DeleteSmall(SessionID, Ref) : DeleteLarge(SessionID, Ref.PageNo);
  }
}

namespace {
// WriteBlob stores page -1 for an empty value, and a zero-filled reference has page 0; neither
// leads to a stored BLOB.
bool NamesPage(const TNVLPageItemID& Ref) { return Ref.PageNo != 0 && Ref.PageNo != -1; }
}  // namespace

// Loads the value into a cache entry for the record's field. An existing entry is left alone, so
// changes not yet written are not overwritten by the stored value.
void TNVLDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  if (GetCache(Record, FieldNo)) return;
  const TNVLPageItemID ref = GetRef(Record, FieldNo);
  if (!NamesPage(ref)) return;
  // Read into a local first: if reading raises, no entry is made and the record's handle is
  // unchanged.
  TNVLDiskBLOBCache value;
  InternalReadBlob(SessionID, ref, value);
  *CreateCache(Record, FieldNo) = std::move(value);
}

// Writes the field's cached value if it was changed, and puts the new reference into the memory
// record. The record itself has to be stored afterwards for that reference to reach the disk.
void TNVLDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  TNVLDiskBLOBCache* cache = GetCache(Record, FieldNo);
  if (!cache || !cache->Modified) return;
  const TNVLPageItemID old = GetRef(Record, FieldNo);
  // Stays as it is for an empty value, which takes no page; NamesPage later recognizes the -1.
  TNVLPageItemID ref{-1, NVLLargeBlobItem};
  if (cache->Size > 0) ref = InternalWriteBlob(SessionID, *cache);
  // The old value goes only once the new one is stored.
  if (NamesPage(old)) InternalDeleteBlob(SessionID, old);
  SetRef(Record, FieldNo, ref);
  SetNullFlag(cache->Size <= 0, FieldNo, Record);
  // Must precede the next call, which without Force keeps a modified entry. That call frees the
  // entry, so cache may not be used after it.
  cache->Modified = false;
  ClearBlobInRecordBuffer(Record, FieldNo, false);
}

void TNVLDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* Record) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  const TNVLFieldDefs& fields = *FFieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBFieldType(fields.GetDef(i)->BaseFieldType)) WriteBlob(SessionID, Record, i);
}

// Removes the stored value but leaves the reference in the record buffer, which therefore still
// names the removed value afterwards. A null field has nothing stored and is skipped.
void TNVLDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  if (CheckNullFlag(FieldNo, Record)) return;
  const TNVLPageItemID ref = GetRef(Record, FieldNo);
  if (NamesPage(ref)) InternalDeleteBlob(SessionID, ref);
  // Keeps a later WriteBlob on this buffer from storing the value again.
  if (TNVLDiskBLOBCache* cache = GetCache(Record, FieldNo)) cache->Modified = false;
}

void TNVLDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* Record) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  const TNVLFieldDefs& fields = *FFieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBFieldType(fields.GetDef(i)->BaseFieldType)) DeleteBlob(SessionID, Record, i);
}

// Writes the value in its stored form and gives its block count and size in Descriptor. A null
// field writes nothing and gives zeros. A value loaded for this stays cached in the record until
// it is cleared.
void TNVLDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* Record, int32_t FieldNo,
                                                           TNVLBLOBDescriptor& Descriptor, vcl::TStream& Stream) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  if (CheckNullFlag(FieldNo, Record)) {
    Descriptor.BlockCount = 0;
    Descriptor.Size = 0;
    return;
  }
  if (!GetCache(Record, FieldNo)) ReadBlob(SessionID, Record, FieldNo);
  TNVLDiskBLOBCache* cache = GetCache(Record, FieldNo);
  // ReadBlob makes no entry for a reference without a page, so a field that is not null can still
  // arrive here with no value.
  if (!cache) NVLRaise(TNVLError::CannotReadBlobValue);
  if (!cache->Data.empty()) Stream.WriteBuffer(cache->Data.data(), static_cast<int32_t>(cache->Data.size()));
  Descriptor.BlockCount = cache->BlockCount;
  Descriptor.Size = cache->Size;
}

// Takes the edited value from the stream into the field's cache; no page changes until WriteBlob.
// The stored bytes are taken from the host stream under the compressed one, not by reading the
// outer stream.
void TNVLDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* Record, int32_t FieldNo, vcl::TStream& Stream) {
  auto* local = dynamic_cast<TNVLCursorBLOBStream*>(&Stream);
  // An unchanged stream leaves the record's cache, reference and null flag as they are.
  if (local && !local->Modified) return;
  auto* compressed = local ? dynamic_cast<TNVLCompressedBLOBStream*>(local->Inner()) : nullptr;
  vcl::TStream* host = local ? local->Host() : nullptr;
  // A stream of another class ends here too: local is then null, and so are compressed and host.
  if (!compressed || !host || !Record) NVLRaise(TNVLError::BlobManagerNilPointer);
  const int64_t stored = host->Size();
  // The length is passed on to ReadBuffer as an int32, so larger streams are refused before the
  // old cache is replaced.
  if (stored < 0 || stored > INT32_MAX) NVLRaise(TNVLError::InvalidBlobFieldSize);
  TNVLDiskBLOBCache* cache = CreateCache(Record, FieldNo);
  cache->BlockCount = static_cast<int32_t>(compressed->BLOBDescriptor().BlockCount);
  cache->Size = compressed->BLOBDescriptor().Size;
  cache->Modified = true;
  cache->Data.assign(static_cast<size_t>(stored), 0);
  // The host stream is read from its start, and its position is put back afterwards so that its
  // other users do not notice.
  const int64_t position = host->Position();
  host->SetPosition(0);
  if (stored > 0) host->ReadBuffer(cache->Data.data(), static_cast<int32_t>(stored));
  host->SetPosition(position);
  SetNullFlag(local->Size() == 0, FieldNo, Record);
}

// Without Force an entry with unwritten changes is kept; with Force those changes are dropped.
void TNVLDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* Record, int32_t FieldNo, bool Force) {
  TNVLDiskBLOBCache* cache = GetCache(Record, FieldNo);
  if (!cache) return;
  if (cache->Modified && !Force) return;
  FreeCache(Record, FieldNo);
}

// Visits each record to delete its BLOBs, so the records must still be there: run it before the
// record manager's Empty, after which no reference could be found.
void TNVLDiskBlobManager::Empty(int32_t SessionID) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  if (!HasBlobs()) return;
  std::vector<uint8_t> record(static_cast<size_t>(std::max(FRecordManager->RecordBufferSize, 1)), 0);
  TNVLNavigationInfo info;
  info.GetRecordMode = grmNext;
  // Starts at the first record. Found clears Bof, so the following rounds step on with grmNext.
  info.Bof = true;
  info.RecordBuffer = record.data();
  for (;;) {
    FRecordManager->GetRecordBuffer(SessionID, info);
    if (info.GetRecordResult != grrOK) break;
    DeleteBlobs(SessionID, record.data());
  }
  if (FBlobPageIndex->GetRootPageNo() >= 0) FBlobPageIndex->EmptyIndex(SessionID);
}

void TNVLDiskBlobManager::Delete(int32_t SessionID) {
  NVLAssertLockHeld(FRecordManager->EngineLock);
  if (!HasBlobs()) return;
  Empty(SessionID);
  if (FBlobPageIndex->GetRootPageNo() >= 0) FBlobPageIndex->DropIndex(SessionID);
}

}  // namespace nvl
