#include "nivoladb/storage/NVLPage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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
  if (!PageBuffer) throw ENVLException(20038, "Invalid page buffer. Buffer is Nil");
  if (NewSize < GetPageSize()) throw ENVLException(20039, "Invalid page modification");
  if (OwnBuffer) {
    MemoryManager->ReallocMem(PageBuffer, NewSize, false);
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
  if (!PageManager->InternalReadPage(this)) FDiscardWhenUnpinned = true;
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
  // Elements cut off leave the LRU order with them.
  for (int32_t i = N; i < FCount; ++i) FByStamp.erase(FItems[static_cast<size_t>(i)].Stamp);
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

int32_t TNVLSortedPageList::FindPositionForInsert(int32_t PageNo) const {
  auto first = FKeys.begin();
  return static_cast<int32_t>(std::lower_bound(first, first + FCount, PageNo) - first);
}

int32_t TNVLSortedPageList::FindPosition(int32_t PageNo) const {
  int32_t pos = FindPositionForInsert(PageNo);
  return pos < FCount && FKeys[static_cast<size_t>(pos)] == PageNo ? pos : -1;
}

TNVLPage* TNVLSortedPageList::Find(int32_t PageNo) const {
  int32_t pos = FindPosition(PageNo);
  return pos < 0 ? nullptr : FItems[static_cast<size_t>(pos)].Page;
}

void TNVLSortedPageList::Insert(TNVLPage* Page) {
  TNVLSortedPageItem item{Page, ++FLRUCounter};
  int32_t pos;
  if (FCount == 0)
    pos = 0;
  else if (FCount == 1)
    pos = Page->PageNo >= FKeys[0] ? 1 : 0;
  else
    pos = FindPositionForInsert(Page->PageNo);
  InsertByPosition(pos, Page->PageNo, item);
}

void TNVLSortedPageList::InsertByPosition(int32_t Position, int32_t PageNo, const TNVLSortedPageItem& Item) {
  assert(Position >= 0 && Position <= FCount);
  int32_t oldCount = FCount;
  // Grow the arrays without the LRU bookkeeping of SetSize: no element is cut off.
  SetSize(FCount + 1);
  auto at = static_cast<size_t>(Position);
  std::move_backward(FKeys.begin() + static_cast<ptrdiff_t>(at), FKeys.begin() + oldCount,
                     FKeys.begin() + oldCount + 1);
  std::move_backward(FItems.begin() + static_cast<ptrdiff_t>(at), FItems.begin() + oldCount,
                     FItems.begin() + oldCount + 1);
  FKeys[at] = PageNo;
  FItems[at] = Item;
  if (Item.Page) FByStamp[Item.Stamp] = Item.Page;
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
  assert(Position >= 0 && Position < FCount);
  auto at = static_cast<size_t>(Position);
  FByStamp.erase(FItems[at].Stamp);
  std::move(FKeys.begin() + static_cast<ptrdiff_t>(at) + 1, FKeys.begin() + FCount,
            FKeys.begin() + static_cast<ptrdiff_t>(at));
  std::move(FItems.begin() + static_cast<ptrdiff_t>(at) + 1, FItems.begin() + FCount,
            FItems.begin() + static_cast<ptrdiff_t>(at));
  // The last slot now repeats its neighbour; drop it without touching the stamps.
  FItems[static_cast<size_t>(FCount - 1)] = TNVLSortedPageItem{};
  SetSize(FCount - 1);
}

void TNVLSortedPageList::Clear() {
  FCount = 0;
  FByStamp.clear();
}

void TNVLSortedPageList::UpdateLRU(TNVLPage* Page) {
  int32_t pos = FindPosition(Page->PageNo);
  if (pos < 0) throw ENVLException(20167, "Page not found");
  TNVLSortedPageItem& item = FItems[static_cast<size_t>(pos)];
  FByStamp.erase(item.Stamp);
  item.Stamp = ++FLRUCounter;
  FByStamp[item.Stamp] = item.Page;
}

TNVLPage* TNVLSortedPageList::FirstByLRU() {
  if (FByStamp.empty()) return nullptr;
  auto it = FByStamp.begin();
  FLastLRUStamp = it->first;
  return it->second;
}

TNVLPage* TNVLSortedPageList::NextByLRU() {
  auto it = FByStamp.upper_bound(FLastLRUStamp);
  if (it == FByStamp.end()) return nullptr;
  FLastLRUStamp = it->first;
  return it->second;
}

// ===========================================================================
// TNVLPageManager
// ===========================================================================

namespace {
constexpr int32_t kMaxCachePages = 1000;
constexpr int64_t kCacheSlotBytes = 65536;
// Growth steps of the added and removed page arrays.
constexpr int32_t kPageArrayStep = 100;
constexpr int32_t kPageArrayMaxStep = 10000;
}  // namespace

int32_t PageCacheLimitFor(int64_t freeMemory) {
  int64_t slots = std::max<int64_t>(freeMemory, 0) / kCacheSlotBytes;
  return static_cast<int32_t>(std::clamp<int64_t>(slots, 1, kMaxCachePages));
}

TNVLPageManagerSession::TNVLPageManagerSession(int32_t sessionID)
    : SessionID(sessionID),
      DirtyPages(std::make_unique<TNVLSortedPageList>(0)),
      AddedPages(0, kPageArrayStep, kPageArrayMaxStep),
      RemovedPages(0, kPageArrayStep, kPageArrayMaxStep) {}

TNVLPageManager::TNVLPageManager()
    : FCacheLimit(PageCacheLimitFor(MemoryManager->GetFreeMemorySize())),
      FCacheList(std::make_unique<TNVLSortedPageList>(0)),
      FRandom(std::random_device{}()) {}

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
  if (headerSize >= pageSize) throw ENVLException(20039, "Invalid page modification");
  FPageSize = pageSize;
  FHeaderSize = headerSize;
  FDataSize = static_cast<uint16_t>(pageSize - headerSize);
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
  return static_cast<int32_t>(FSessions.size() - 1);
}

TNVLPageManagerSession& TNVLPageManager::SessionFor(int32_t SessionID) {
  int32_t index;
  if (!FindSession(SessionID, index)) index = AddNewSession(SessionID);
  return *FSessions[static_cast<size_t>(index)];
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

void TNVLPageManager::DiscardCachedCopy(int32_t PageNo) {
  int32_t pos = FCacheList->FindPosition(PageNo);
  if (pos < 0) return;
  TNVLPage* page = FCacheList->PageAt(pos);
  FCacheList->DeleteByPosition(pos);
  if (page->UseCount == 0) {
    delete page;
    return;
  }
  // Its holder keeps a valid page until it puts it back.
  page->PageList = nullptr;
  page->FDiscardWhenUnpinned = true;
  FOrphans.push_back(page);
}

void TNVLPageManager::RemoveOrphan(TNVLPage* Page) {
  auto it = std::find(FOrphans.begin(), FOrphans.end(), Page);
  assert(it != FOrphans.end());
  if (it != FOrphans.end()) FOrphans.erase(it);
}

TNVLPage* TNVLPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  TNVLPageManagerSession& session = SessionFor(SessionID);
  auto page = std::make_unique<TNVLPage>(this);
  InternalAddPage(page.get());
  if (page->PageNo == -1) throw ENVLException(20064, "Invalid page number");
  if (!page->PageBuffer) throw ENVLException(20038, "Invalid page buffer. Buffer is Nil");
  assert(!session.DirtyPages->Find(page->PageNo));
  page->UseCount++;
  page->IsDirty = true;
  if (FHeaderSize > 0) {
    page->SetPageType(PageType);
    page->SetChangeStamp(std::uniform_int_distribution<int32_t>(0, kPageStampRandomBound - 1)(FRandom));
  }
  page->PageList = session.DirtyPages.get();
  page->SessionID = SessionID;
  // A copy cached under the same number is stale from now on.
  DiscardCachedCopy(page->PageNo);
  session.DirtyPages->Insert(page.get());
  session.AddedPages.Append(page->PageNo);
  return page.release();
}

TNVLPage* TNVLPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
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
        DiscardCachedCopy(PageNo);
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
      if (!fresh->PageBuffer) throw ENVLException(20038, "Invalid page buffer. Buffer is Nil");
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
  page->UseCount++;
  return page;
}

void TNVLPageManager::PutPage(TNVLPage* Page) {
  assert(Page && Page->UseCount > 0);
  Page->UseCount--;
  if (!Page->PageList) {
    if (Page->UseCount == 0) {
      RemoveOrphan(Page);
      delete Page;
    }
    return;
  }
  TNVLSortedPageList* cache = FCacheList.get();
  if (Page->UseCount == 0 && Page->PageList == cache) {
    if (Page->IsDirty) {
      cache->Delete(Page->PageNo);
      TNVLPageManagerSession& session = SessionFor(Page->SessionID);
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
  SessionFor(SessionID).RemovedPages.Append(PageNo);
}

void TNVLPageManager::ApplyChanges(int32_t SessionID) {
  for (int32_t i = 0; i < FCacheList->Count(); ++i) {
    const TNVLPage* page = FCacheList->PageAt(i);
    if (page->SessionID == SessionID && page->UseCount > 0)
      throw ENVLException(20152, "Some session pages are not released");
  }
  for (const TNVLPage* page : FOrphans)
    if (page->SessionID == SessionID) throw ENVLException(20152, "Some session pages are not released");
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  TNVLPageManagerSession& session = *FSessions[static_cast<size_t>(index)];
  TNVLSortedPageList& dirty = *session.DirtyPages;

  // Each removed page leaves the note as soon as the store has freed it, so that
  // a failure part-way leaves only the pages still to free.
  while (session.RemovedPages.Count() > 0) {
    int32_t pageNo = session.RemovedPages[0];
    if (TNVLPage* own = dirty.Find(pageNo); own && own->UseCount > 0)
      throw ENVLException(20086, "Cannot write used page");
    InternalRemovePage(pageNo);
    session.RemovedPages.Delete(0);
    RemovePageIfExists(&dirty, pageNo);
    DiscardCachedCopy(pageNo);
  }
  session.RemovedPages.SetSize(0);
  session.AddedPages.SetSize(0);

  // Written pages are taken out of the dirty list before a failure propagates.
  int32_t handled = 0;
  try {
    for (; handled < dirty.Count(); ++handled) {
      TNVLPage* page = dirty.PageAt(handled);
      if (!page->IsDirty) throw ENVLException(20085, "Invalid dirty page");
      if (page->UseCount > 0) throw ENVLException(20086, "Cannot write used page");
      InternalWritePage(page);
      page->IsDirty = false;
      // The slot is cleared before the page may be freed below.
      DiscardCachedCopy(page->PageNo);
      if (FCacheList->Count() < FCacheLimit) {
        page->PageList = FCacheList.get();
        FCacheList->Insert(page);
      } else {
        delete page;
      }
    }
  } catch (...) {
    for (int32_t i = 0; i < handled; ++i) dirty.DeleteByPosition(0);
    throw;
  }
  dirty.Clear();
}

void TNVLPageManager::CancelChanges(int32_t SessionID) {
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  TNVLPageManagerSession& session = *FSessions[static_cast<size_t>(index)];
  TNVLSortedPageList& dirty = *session.DirtyPages;
  int32_t handled = 0;
  try {
    for (; handled < dirty.Count(); ++handled) {
      TNVLPage* page = dirty.PageAt(handled);
      if (!page->IsDirty) throw ENVLException(20087, "Invalid index page");
      if (page->UseCount > 0) throw ENVLException(20088, "Cannot remove used page");
      delete page;
    }
  } catch (...) {
    for (int32_t i = 0; i < handled; ++i) dirty.DeleteByPosition(0);
    throw;
  }
  dirty.Clear();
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
  } catch (...) {
    // Release reports it; a destructor cannot.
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
