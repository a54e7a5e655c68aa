#include "nivoladb/storage/NVLPage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <random>

#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/Endian.h"

namespace nvl {

// ===========================================================================
// TNVLPage
// ===========================================================================

TNVLPage::TNVLPage(TNVLPageManager* pageManager) : PageManager(pageManager) {}

TNVLPage::~TNVLPage() {
  if (OwnBuffer && PageBuffer) {
    try {
      MemoryManager->FreeAndNillMem(PageBuffer);
    } catch (...) {
      // A guard error found on release cannot leave a destructor.
    }
  }
}

uint16_t TNVLPage::GetPageHeaderSize() const { return PageManager->GetHeaderSize(); }
uint16_t TNVLPage::GetPageSize() const { return PageManager->GetPageSize(); }
uint8_t* TNVLPage::GetPageData() const {
  return PageBuffer ? PageBuffer + PageManager->GetHeaderSize() : nullptr;
}
uint16_t TNVLPage::GetPageDataSize() const { return PageManager->GetDataSize(); }

void TNVLPage::InitHeader() {
  assert(PageBuffer);
  // A store without a header keeps its whole page for data.
  if (PageManager->GetHeaderSize() < kPageHeaderInitSize) return;
  std::memcpy(PageBuffer + kPageHeaderMagicOffset, "NVLP", 4);
  vcl::StoreLEI32(PageBuffer + kPageHeaderStampOffset, 0);
  vcl::StoreLE16(PageBuffer + kPageHeaderTypeOffset, kPageTypeUnknown);
  vcl::StoreLEI32(PageBuffer + kPageHeaderNextPageOffset, -1);
  vcl::StoreLE32(PageBuffer + kPageHeaderCRCOffset, 0);
  PageBuffer[18] = 0;
  PageBuffer[19] = 0;
  PageBuffer[kPageHeaderAlgorithmOffset] = 0;
  PageBuffer[21] = 0;
  vcl::StoreLEI32(PageBuffer + kPageHeaderOwnerTableOffset, -1);
  vcl::StoreLEI32(PageBuffer + kPageHeaderReserved26Offset, -1);
  vcl::StoreLE16(PageBuffer + kPageHeaderReserved30Offset, 0);
}

void TNVLPage::ClearPageBuffer() {
  assert(PageBuffer);
  std::memset(PageBuffer, 0, GetPageSize());
}

void TNVLPage::AllocPageBuffer() {
  if (PageBuffer && OwnBuffer) MemoryManager->FreeAndNillMem(PageBuffer);
  PageBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(GetPageSize()));
  OwnBuffer = true;
  InitHeader();
}

void TNVLPage::FreeAndNilPageBuffer() {
  if (PageBuffer && OwnBuffer) {
    MemoryManager->FreeAndNillMem(PageBuffer);
  }
  PageBuffer = nullptr;
}

void TNVLPage::EnlargePageBuffer(int32_t NewSize) {
  if (!PageBuffer) NVLRaise(TNVLError::PageBufferNil);
  if (NewSize < GetPageSize()) NVLRaise(TNVLError::InvalidPageModification);
  // The bytes past the page size may move into the page (an entry inserted there
  // before a split) and so reach the store: they start as zeros, not as whatever
  // the allocator held.
  if (OwnBuffer) {
    MemoryManager->ReallocMem(PageBuffer, NewSize, true);
    return;
  }
  auto* own = static_cast<uint8_t*>(MemoryManager->AllocMem(NewSize));
  std::memcpy(own, PageBuffer, GetPageSize());
  PageBuffer = own;
  OwnBuffer = true;
}

void TNVLPage::Synchronize() {
  if (!PageManager->GetMultiUser() || PageManager->GetHeaderSize() < kPageHeaderInitSize) return;
  // Reading the page again would drop the changes of the session that holds it.
  if (IsDirty) return;
  int32_t onDisk = PageManager->InternalReadPageState(PageNo);
  if (onDisk == kPageStampUnknown || onDisk == GetChangeStamp()) {
    SetChangeStamp(onDisk);
    return;
  }
  // A half-read copy is never handed out; GetPage drops it.
  if (!PageManager->InternalReadPage(this))
    NVLRaise(TNVLError::PageReadFailed, {PageNo});
}

int32_t TNVLPage::GetChangeStamp() const { return vcl::LoadLEI32(PageBuffer + kPageHeaderStampOffset); }
void TNVLPage::SetChangeStamp(int32_t stamp) { vcl::StoreLEI32(PageBuffer + kPageHeaderStampOffset, stamp); }
uint16_t TNVLPage::GetPageType() const { return vcl::LoadLE16(PageBuffer + kPageHeaderTypeOffset); }
void TNVLPage::SetPageType(uint16_t type) { vcl::StoreLE16(PageBuffer + kPageHeaderTypeOffset, type); }
int32_t TNVLPage::GetNextPageNo() const { return vcl::LoadLEI32(PageBuffer + kPageHeaderNextPageOffset); }
void TNVLPage::SetNextPageNo(int32_t pageNo) { vcl::StoreLEI32(PageBuffer + kPageHeaderNextPageOffset, pageNo); }
uint32_t TNVLPage::GetDataCRC() const { return vcl::LoadLE32(PageBuffer + kPageHeaderCRCOffset); }
void TNVLPage::SetDataCRC(uint32_t crc) { vcl::StoreLE32(PageBuffer + kPageHeaderCRCOffset, crc); }
uint8_t TNVLPage::GetCryptoAlgorithm() const { return PageBuffer[kPageHeaderAlgorithmOffset]; }
void TNVLPage::SetCryptoAlgorithm(uint8_t algorithm) { PageBuffer[kPageHeaderAlgorithmOffset] = algorithm; }
int32_t TNVLPage::GetOwnerTable() const { return vcl::LoadLEI32(PageBuffer + kPageHeaderOwnerTableOffset); }
void TNVLPage::SetOwnerTable(int32_t objectId) {
  vcl::StoreLEI32(PageBuffer + kPageHeaderOwnerTableOffset, objectId);
}

// ===========================================================================
// TNVLSortedPageList
// ===========================================================================

TNVLSortedPageList::TNVLSortedPageList(int32_t Size) { SetSize(Size); }

void TNVLSortedPageList::Resize(int32_t capacity) {
  FKeys.resize(static_cast<size_t>(capacity));
  FItems.resize(static_cast<size_t>(capacity));
  FKeys.shrink_to_fit();
  FItems.shrink_to_fit();
  FCapacity = capacity;
}

void TNVLSortedPageList::SetSize(int32_t N) {
  assert(N >= 0);
  // Elements cut off leave the LRU order and the index with them.
  for (int32_t i = N; i < FCount; ++i) {
    if (TNVLPage* page = FItems[static_cast<size_t>(i)].Page) Unlink(page);
    Unindex(i);
  }
  SetCount(N);
}

void TNVLSortedPageList::IndexByPageNo() {
  assert(FCount == 0);
  FIndexed = true;
}

void TNVLSortedPageList::Unindex(int32_t Position) {
  if (!FIndexed) return;
  const auto at = static_cast<size_t>(FKeys[static_cast<size_t>(Position)]);
  if (at < FByPageNo.size()) FByPageNo[at] = nullptr;
}

void TNVLSortedPageList::SetCount(int32_t N) {
  if (N == 0) {
    FCount = 0;
    Resize(0);
    return;
  }
  if (N > FCapacity) {
    FGrowDelta = std::min(FGrowDelta * 2, FMaxDelta);
    Resize(FCapacity + FGrowDelta > N ? FCapacity + FGrowDelta : N);
  } else if (N < FCount && FCapacity - N > FShrinkDelta) {
    FShrinkDelta = std::min(FShrinkDelta * 2, FMaxDelta);
    Resize(N);
  }
  FCount = N;
}

void TNVLSortedPageList::Link(TNVLPage* page) {
  assert(!page->FLRUList && "a page sits in one list at a time");
  page->FLRUList = this;
  page->FLRUStamp = ++FLRUCounter;
  page->FLRUPrev = FLRUTail;
  page->FLRUNext = nullptr;
  (FLRUTail ? FLRUTail->FLRUNext : FLRUHead) = page;
  FLRUTail = page;
  // A walk that has passed every page goes on with the pages used after it.
  if (FWalking && !FWalkNext) FWalkNext = page;
}

void TNVLSortedPageList::Unlink(TNVLPage* page) {
  assert(page->FLRUList == this);
  if (FWalkNext == page) FWalkNext = page->FLRUNext;
  (page->FLRUPrev ? page->FLRUPrev->FLRUNext : FLRUHead) = page->FLRUNext;
  (page->FLRUNext ? page->FLRUNext->FLRUPrev : FLRUTail) = page->FLRUPrev;
  page->FLRUList = nullptr;
  page->FLRUPrev = page->FLRUNext = nullptr;
}

int32_t TNVLSortedPageList::FindPositionForInsert(int32_t PageNo) const {
  // Branch-free bisection: the cache is searched on every page access.
  const int32_t* base = FKeys.data();
  int32_t n = FCount;
  if (n == 0) return 0;
  while (n > 1) {
    int32_t half = n / 2;
    base = base[half - 1] < PageNo ? base + half : base;
    n -= half;
  }
  return static_cast<int32_t>(base - FKeys.data()) + (*base < PageNo ? 1 : 0);
}

int32_t TNVLSortedPageList::FindPosition(int32_t PageNo) const {
  int32_t pos = FindPositionForInsert(PageNo);
  return pos < FCount && FKeys[static_cast<size_t>(pos)] == PageNo ? pos : -1;
}

TNVLPage* TNVLSortedPageList::FindSorted(int32_t PageNo) const {
  int32_t pos = FindPosition(PageNo);
  return pos < 0 ? nullptr : FItems[static_cast<size_t>(pos)].Page;
}

void TNVLSortedPageList::Insert(TNVLPage* Page) {
  int32_t pos;
  if (FCount == 0)
    pos = 0;
  else if (FCount == 1)
    pos = Page->PageNo >= FKeys[0] ? 1 : 0;
  else
    pos = FindPositionForInsert(Page->PageNo);
  InsertByPosition(pos, Page->PageNo, TNVLSortedPageItem{Page});
}

void TNVLSortedPageList::InsertByPosition(int32_t Position, int32_t PageNo, const TNVLSortedPageItem& Item) {
  assert(Position >= 0 && Position <= FCount);
  int32_t oldCount = FCount;
  SetCount(FCount + 1);
  auto at = static_cast<size_t>(Position);
  std::move_backward(FKeys.begin() + static_cast<ptrdiff_t>(at), FKeys.begin() + oldCount,
                     FKeys.begin() + oldCount + 1);
  std::move_backward(FItems.begin() + static_cast<ptrdiff_t>(at), FItems.begin() + oldCount,
                     FItems.begin() + oldCount + 1);
  FKeys[at] = PageNo;
  FItems[at] = Item;
  if (Item.Page) Link(Item.Page);
  if (FIndexed && PageNo >= 0) {
    const auto no = static_cast<size_t>(PageNo);
    if (no >= FByPageNo.size()) FByPageNo.resize(std::max(no + 1, FByPageNo.size() * 2), nullptr);
    FByPageNo[no] = Item.Page;
  }
}

void TNVLSortedPageList::Delete(int32_t PageNo) {
  if (FCount == 0) throw ENVLException(20165, "TSortedPageList.Delete - no elements in array!");
  int32_t pos = FindPosition(PageNo);
  if (pos < 0)
    throw ENVLException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {PageNo, FCount});
  DeleteByPosition(pos);
}

void TNVLSortedPageList::DeleteByPosition(int32_t Position) {
  DeleteRange(Position, 1);
}

void TNVLSortedPageList::DeleteRange(int32_t Position, int32_t Count) {
  assert(Position >= 0 && Count >= 0 && Position + Count <= FCount);
  auto at = static_cast<ptrdiff_t>(Position);
  for (ptrdiff_t i = at; i < at + Count; ++i) {
    if (TNVLPage* page = FItems[static_cast<size_t>(i)].Page) Unlink(page);
    Unindex(static_cast<int32_t>(i));
  }
  std::move(FKeys.begin() + at + Count, FKeys.begin() + FCount, FKeys.begin() + at);
  std::move(FItems.begin() + at + Count, FItems.begin() + FCount, FItems.begin() + at);
  SetCount(FCount - Count);
}

void TNVLSortedPageList::Clear() {
  while (FLRUHead) Unlink(FLRUHead);
  for (int32_t i = 0; i < FCount; ++i) Unindex(i);
  FCount = 0;
  FWalking = false;
}

void TNVLSortedPageList::UpdateLRU(TNVLPage* Page) {
  if (Page->FLRUList != this) throw ENVLException(20167, "Page not found");
  Unlink(Page);
  Link(Page);
}

TNVLPage* TNVLSortedPageList::FirstByLRU() {
  FWalking = FLRUHead != nullptr;
  FWalkNext = FLRUHead ? FLRUHead->FLRUNext : nullptr;
  return FLRUHead;
}

TNVLPage* TNVLSortedPageList::NextByLRU() {
  TNVLPage* page = FWalkNext;
  if (page) FWalkNext = page->FLRUNext;
  return page;
}

int64_t TNVLSortedPageList::StampAt(int32_t Index) const { return PageAt(Index)->FLRUStamp; }

// ===========================================================================
// TNVLPageManager
// ===========================================================================

namespace {
constexpr int32_t kMaxCachePages = 1000;
constexpr int64_t kCacheSlotBytes = 65536;
// Growth steps of the added and removed page arrays.
constexpr int32_t kPageArrayStep = 100;
constexpr int32_t kPageArrayMaxStep = 10000;

// A new page's change stamp starts at an unpredictable value, so that a copy of
// an earlier page under the same number, still cached by another session, is not
// taken for current. Opening the system's random device costs far more than
// drawing a number, so each thread seeds its generator from it once.
std::minstd_rand& StampGenerator() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return generator;
}
}  // namespace

int32_t PageCacheLimitFor(int64_t freeMemory) {
  int64_t slots = std::max<int64_t>(freeMemory, 0) / kCacheSlotBytes;
  return static_cast<int32_t>(std::clamp<int64_t>(slots, 1, kMaxCachePages));
}

int32_t PageCacheLimitFor(int64_t freeMemory, uint16_t pageSize) {
  const int64_t bytes = std::clamp<int64_t>(freeMemory, 0, kMaxCachePages * kCacheSlotBytes);
  return static_cast<int32_t>(std::max<int64_t>(bytes / std::max<uint16_t>(pageSize, 1), 1));
}

TNVLPageManagerSession::TNVLPageManagerSession(int32_t sessionID)
    : SessionID(sessionID),
      DirtyPages(std::make_unique<TNVLSortedPageList>(0)),
      AddedPages(0, kPageArrayStep, kPageArrayMaxStep),
      RemovedPages(0, kPageArrayStep, kPageArrayMaxStep) {}

TNVLPageManager::TNVLPageManager()
    : FCacheLimit(PageCacheLimitFor(MemoryManager->GetFreeMemorySize())),
      FCacheList(std::make_unique<TNVLSortedPageList>(0)) {}

TNVLPageManager::~TNVLPageManager() {
  for (auto& session : FSessions) {
    TNVLSortedPageList& dirty = *session->DirtyPages;
    for (int32_t i = 0; i < dirty.Count(); ++i) delete dirty.PageAt(i);
  }
  for (int32_t i = 0; i < FCacheList->Count(); ++i) delete FCacheList->PageAt(i);
  for (TNVLPage* page : FOrphans) delete page;
}

void TNVLPageManager::Close() {
  for (auto& session : FSessions)
    if (session->DirtyPages->Count() > 0) throw ENVLException(20097, "Cannot free not commited pages");
}

void TNVLPageManager::SetPageSize(uint16_t pageSize, uint16_t headerSize) {
  if (headerSize >= pageSize) NVLRaise(TNVLError::InvalidPageModification);
  FPageSize = pageSize;
  FHeaderSize = headerSize;
  FDataSize = static_cast<uint16_t>(pageSize - headerSize);
}

void TNVLPageManager::SizeCacheByBytes() {
  FCacheLimit = PageCacheLimitFor(MemoryManager->GetFreeMemorySize(), FPageSize);
}

int32_t TNVLPageManager::GetPageCount() { return FPageCount; }
void TNVLPageManager::LoadFromStream(vcl::TStream*) {}
void TNVLPageManager::SaveToStream(vcl::TStream*) {}
int32_t TNVLPageManager::InternalReadPageState(int32_t) { return kPageStampUnknown; }

bool TNVLPageManager::FindSession(int32_t SessionID, int32_t& Index) const {
  for (size_t i = 0; i < FSessions.size(); ++i) {
    if (FSessions[i]->SessionID == SessionID) {
      Index = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

int32_t TNVLPageManager::AddNewSession(int32_t SessionID) {
  FSessions.push_back(std::make_unique<TNVLPageManagerSession>(SessionID));
  if (FIndexPagesByNumber) FSessions.back()->DirtyPages->IndexByPageNo();
  return static_cast<int32_t>(FSessions.size() - 1);
}

void TNVLPageManager::IndexPagesByNumber() {
  FIndexPagesByNumber = true;
  FCacheList->IndexByPageNo();
  for (auto& session : FSessions) session->DirtyPages->IndexByPageNo();
}

TNVLPageManagerSession& TNVLPageManager::SessionFor(int32_t SessionID) {
  // Asked for at every page access, mostly by the session asked for last.
  if (FLastSession && FLastSession->SessionID == SessionID) return *FLastSession;
  int32_t index;
  if (!FindSession(SessionID, index)) index = AddNewSession(SessionID);
  FLastSession = FSessions[static_cast<size_t>(index)].get();
  return *FLastSession;
}

bool TNVLPageManager::FindPage(TNVLSortedPageList* List, int32_t PageNo, TNVLPage*& Page) const {
  if (!List) return false;
  Page = List->Find(PageNo);
  return Page != nullptr;
}

void TNVLPageManager::RemovePageIfExists(TNVLSortedPageList* List, int32_t PageNo) {
  int32_t pos = List->FindPosition(PageNo);
  if (pos < 0) return;
  TNVLPage* page = List->PageAt(pos);
  List->DeleteByPosition(pos);
  delete page;
}

void TNVLPageManager::DiscardCachedCopy(int32_t PageNo, bool freedInStore) {
  // Mostly there is none (every page a commit writes is asked for).
  if (!FCacheList->Find(PageNo)) return;
  int32_t pos = FCacheList->FindPosition(PageNo);
  if (pos < 0) return;
  TNVLPage* page = FCacheList->PageAt(pos);
  FCacheList->DeleteByPosition(pos);
  if (page->UseCount == 0) {
    delete page;
    return;
  }
  // Its holder keeps a valid page until it puts it back.
  FPinnedCachePages--;
  page->PageList = nullptr;
  page->FDiscardWhenUnpinned = true;
  page->FFreedInStore = freedInStore;
  FOrphans.push_back(page);
}

void TNVLPageManager::RemoveOrphan(TNVLPage* Page) {
  auto it = std::find(FOrphans.begin(), FOrphans.end(), Page);
  assert(it != FOrphans.end());
  if (it != FOrphans.end()) FOrphans.erase(it);
}

TNVLPage* TNVLPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  NVLAssertLockHeld(FEngineLock);
  TNVLPageManagerSession& session = SessionFor(SessionID);
  auto page = std::make_unique<TNVLPage>(this);
  InternalAddPage(page.get());
  if (page->PageNo == -1) throw ENVLException(20064, "Invalid page number");
  if (!page->PageBuffer) NVLRaise(TNVLError::PageBufferNil);
  assert(!session.DirtyPages->Find(page->PageNo));
  page->UseCount++;
  page->IsDirty = true;
  if (FHeaderSize > 0) {
    page->SetPageType(PageType);
    page->SetChangeStamp(std::uniform_int_distribution<int32_t>(0, kPageStampRandomBound - 1)(StampGenerator()));
  }
  page->PageList = session.DirtyPages.get();
  page->SessionID = SessionID;
  // A copy cached under the same number is of a page freed since.
  DiscardCachedCopy(page->PageNo, true);
  session.DirtyPages->Insert(page.get());
  session.AddedPages.Append(page->PageNo);
  return page.release();
}

TNVLPage* TNVLPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
  NVLAssertLockHeld(FEngineLock);
  if (SessionID == -1) throw ENVLException(20186, "Invalid Session ID");
  TNVLPageManagerSession& session = SessionFor(SessionID);
  TNVLPage* page = session.DirtyPages->Find(PageNo);
  if (!page) {
    page = FCacheList->Find(PageNo);
    if (page) {
      try {
        page->Synchronize();
      } catch (...) {
        // The buffer may be half read: the copy must not be found again.
        DiscardCachedCopy(PageNo, false);
        throw;
      }
      page->PageList = FCacheList.get();
    } else {
      // Read before the page joins the cache, so that a failing read leaves
      // nothing behind.
      auto fresh = std::make_unique<TNVLPage>(this);
      fresh->PageNo = PageNo;
      fresh->SessionID = SessionID;
      bool read = InternalReadPage(fresh.get());
      if (!fresh->PageBuffer) NVLRaise(TNVLError::PageBufferNil);
      // A caller that names the type it expects reads the page's content: a
      // failed read must reach it as an error, not as a page of that type
      // (or of another) holding what the read left.
      if (!read && PageType != kPageTypeAny)
        NVLRaise(TNVLError::PageReadFailed, {PageNo});
      if (FHeaderSize > 0 && PageType != kPageTypeAny && fresh->GetPageType() != PageType)
        throw ENVLException(20153, "Invalid page type. Possibly data is corrupted. Expected type %d, but found %d",
                            {static_cast<int32_t>(PageType), static_cast<int32_t>(fresh->GetPageType())});
      // A failed read (change stamp kPageStampUnknown) is handed to the caller as
      // the store left it, but never cached for the next one.
      if (!read) fresh->FDiscardWhenUnpinned = true;
      fresh->PageList = FCacheList.get();
      FCacheList->Insert(fresh.get());
      page = fresh.release();
    }
  }
  if (page->UseCount > 0 && page->SessionID != SessionID)
    throw ENVLException(20090, "Page is used by other session");
  page->SessionID = SessionID;
  if (page->UseCount == 0 && page->PageList == FCacheList.get()) FPinnedCachePages++;
  page->UseCount++;
  return page;
}

void TNVLPageManager::PutPage(TNVLPage* Page) {
  NVLAssertLockHeld(FEngineLock);
  assert(Page && Page->UseCount > 0);
  Page->UseCount--;
  if (Page->UseCount == 0 && Page->PageList == FCacheList.get()) FPinnedCachePages--;
  if (!Page->PageList) {
    if (Page->UseCount > 0) return;
    RemoveOrphan(Page);
    // A change to a copy that another session's commit replaced is kept as this
    // session's change, as for two sessions that change one page in their own
    // dirty lists; a change to a page freed in the store is dropped.
    if (Page->IsDirty && !Page->FFreedInStore) {
      TNVLPageManagerSession& session = SessionFor(Page->SessionID);
      if (!session.DirtyPages->Find(Page->PageNo)) {
        Page->PageList = session.DirtyPages.get();
        session.DirtyPages->Insert(Page);
        return;
      }
    }
    delete Page;
    return;
  }
  TNVLSortedPageList* cache = FCacheList.get();
  if (Page->UseCount == 0 && Page->PageList == cache) {
    if (Page->IsDirty) {
      cache->Delete(Page->PageNo);
      TNVLPageManagerSession& session = SessionFor(Page->SessionID);
      // Only a session that changed a replaced copy and a fresh one of the same
      // page gets here: the copy already in its dirty list stays.
      if (session.DirtyPages->Find(Page->PageNo)) {
        delete Page;
        return;
      }
      Page->PageList = session.DirtyPages.get();
      session.DirtyPages->Insert(Page);
    } else if (Page->FDiscardWhenUnpinned) {
      cache->Delete(Page->PageNo);
      delete Page;
      return;
    } else {
      cache->UpdateLRU(Page);
    }
  }
  if (Page->PageList == cache && cache->Count() > FCacheLimit) EvictCachePages();
}

void TNVLPageManager::EvictCachePages() {
  TNVLSortedPageList* cache = FCacheList.get();
  for (TNVLPage* page = cache->FirstByLRU(); page && cache->Count() > FCacheLimit; page = cache->NextByLRU()) {
    if (page->UseCount != 0) continue;
    cache->Delete(page->PageNo);
    delete page;
  }
}

void TNVLPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  NVLAssertLockHeld(FEngineLock);
  SessionFor(SessionID).RemovedPages.Append(PageNo);
}

void TNVLPageManager::CheckSessionPagesReleased(int32_t SessionID) const {
  // Commits far outnumber the pages held across one: the cache is searched
  // only when it holds a pinned page.
  for (int32_t i = 0; FPinnedCachePages > 0 && i < FCacheList->Count(); ++i) {
    const TNVLPage* page = FCacheList->PageAt(i);
    if (page->SessionID == SessionID && page->UseCount > 0)
      NVLRaise(TNVLError::SessionPagesNotReleased);
  }
  for (const TNVLPage* page : FOrphans)
    if (page->SessionID == SessionID) NVLRaise(TNVLError::SessionPagesNotReleased);
}

void TNVLPageManager::CheckSessionCommittable(int32_t SessionID) const {
  CheckSessionPagesReleased(SessionID);
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  const TNVLSortedPageList& dirty = *FSessions[static_cast<size_t>(index)]->DirtyPages;
  for (int32_t i = 0; i < dirty.Count(); ++i) {
    const TNVLPage* page = dirty.PageAt(i);
    if (!page->IsDirty) NVLRaise(TNVLError::InvalidDirtyPage);
    if (page->UseCount > 0) NVLRaise(TNVLError::CannotWriteUsedPage);
  }
}

void TNVLPageManager::ApplyChanges(int32_t SessionID) {
  NVLAssertLockHeld(FEngineLock);
  CheckSessionPagesReleased(SessionID);
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  TNVLPageManagerSession& session = *FSessions[static_cast<size_t>(index)];
  TNVLSortedPageList& dirty = *session.DirtyPages;

  // Each removed page leaves the note as soon as the store has freed it, so that
  // a failure part-way leaves only the pages still to free.
  while (session.RemovedPages.Count() > 0) {
    int32_t pageNo = session.RemovedPages[0];
    if (TNVLPage* own = dirty.Find(pageNo); own && own->UseCount > 0)
      NVLRaise(TNVLError::CannotWriteUsedPage);
    InternalRemovePage(pageNo);
    session.RemovedPages.Delete(0);
    RemovePageIfExists(&dirty, pageNo);
    DiscardCachedCopy(pageNo, true);
  }
  session.RemovedPages.SetSize(0);

  // The pages written before a failure leave the dirty list and the added pages
  // before it propagates, so that a rollback afterwards drops only what was not
  // written and returns to the store only the added pages that were not.
  int32_t written = 0;
  try {
    for (; written < dirty.Count(); ++written) {
      TNVLPage* page = dirty.PageAt(written);
      if (!page->IsDirty) NVLRaise(TNVLError::InvalidDirtyPage);
      if (page->UseCount > 0) NVLRaise(TNVLError::CannotWriteUsedPage);
      InternalWritePage(page);
      page->IsDirty = false;
    }
  } catch (...) {
    CacheWrittenPages(dirty, written);
    for (int32_t i = session.AddedPages.Count() - 1; i >= 0; --i)
      if (!dirty.Find(session.AddedPages[i])) session.AddedPages.Delete(i);
    throw;
  }
  CacheWrittenPages(dirty, written);
  session.AddedPages.SetSize(0);
}

void TNVLPageManager::CacheWrittenPages(TNVLSortedPageList& dirty, int32_t count) {
  std::vector<TNVLPage*> pages;
  pages.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) pages.push_back(dirty.PageAt(i));
  ForgetFirstPages(dirty, count);
  for (TNVLPage* page : pages) {
    // What the store holds now is what the page holds, whatever its read gave.
    page->FDiscardWhenUnpinned = false;
    // Another session's copy read before the commit is stale.
    DiscardCachedCopy(page->PageNo, false);
    if (FCacheList->Count() < FCacheLimit) {
      page->PageList = FCacheList.get();
      FCacheList->Insert(page);
    } else {
      delete page;
    }
  }
}

void TNVLPageManager::ForgetFirstPages(TNVLSortedPageList& dirty, int32_t count) {
  // A list emptied keeps its arrays: a session commits again and again, and
  // arrays released at every commit would be allocated and cleared again at the
  // next change (with the grown delta, thousands of elements for a few pages).
  if (count == dirty.Count())
    dirty.Clear();
  else
    dirty.DeleteRange(0, count);
}

void TNVLPageManager::CancelChanges(int32_t SessionID) {
  NVLAssertLockHeld(FEngineLock);
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  TNVLPageManagerSession& session = *FSessions[static_cast<size_t>(index)];
  TNVLSortedPageList& dirty = *session.DirtyPages;
  // The pages dropped before a failure leave the dirty list before it propagates.
  int32_t dropped = 0;
  auto freeDropped = [&] {
    std::vector<TNVLPage*> pages;
    for (int32_t i = 0; i < dropped; ++i) pages.push_back(dirty.PageAt(i));
    ForgetFirstPages(dirty, dropped);
    for (TNVLPage* page : pages) delete page;
  };
  try {
    for (; dropped < dirty.Count(); ++dropped) {
      const TNVLPage* page = dirty.PageAt(dropped);
      if (!page->IsDirty) throw ENVLException(20087, "Invalid index page");
      if (page->UseCount > 0) throw ENVLException(20088, "Cannot remove used page");
    }
  } catch (...) {
    freeDropped();
    throw;
  }
  freeDropped();
  while (session.AddedPages.Count() > 0) {
    InternalRemovePage(session.AddedPages[0]);
    session.AddedPages.Delete(0);
  }
  session.AddedPages.SetSize(0);
  session.RemovedPages.SetSize(0);
}

// ===========================================================================
// TNVLPinnedPage
// ===========================================================================

TNVLPinnedPage::~TNVLPinnedPage() {
  if (!FPage) return;
  try {
    FPage->PageManager->PutPage(FPage);
  } catch (const ENVLException&) {
    // A put raises only when the cache's lists are broken (20165 to 20167): an
    // engine bug, not a state of the file.
    assert(false && "putting a pinned page back broke the page cache");
  } catch (...) {
    // Out of memory: Release reports it; a destructor cannot.
  }
}

TNVLPinnedPage& TNVLPinnedPage::operator=(TNVLPinnedPage&& other) noexcept {
  if (this != &other) {
    TNVLPinnedPage old(std::exchange(FPage, std::exchange(other.FPage, nullptr)));
  }
  return *this;
}

void TNVLPinnedPage::Release() {
  if (TNVLPage* page = std::exchange(FPage, nullptr)) page->PageManager->PutPage(page);
}

}  // namespace nvl
