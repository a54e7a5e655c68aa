// Unit NVLPage: pages, the page header, and the page cache.
//
// Every storage structure of the engine lives in fixed-size pages handed out by a
// TNVLPageManager. A caller takes a pinned page with GetPage or AddPage, works on
// its buffer, sets IsDirty when it changed it, and gives it back.
//
// The pin rule: every pin is owned by one TNVLPinnedPage, and its destructor is
// the normal way the page goes back. A B-tree view holds its page's
// TNVLPinnedPage, so a TNVLBTreePagePtr leaving its scope gives its page back
// as well. Code that must give a page back before the end of its scope (before
// a page removal, an index update or the next page of a chain) closes a block
// around the holder or lets a temporary holder end with its expression; it does
// not call a put. An explicit give-back (TNVLPinnedPage::Release,
// TNVLBTreePage::PutIndexPage) is only for a caller that must see a failure: a
// put raises only when the cache's lists are broken (20165 to 20167, an engine
// bug and never a state of the file), which the destructor asserts, or when
// memory runs out, which a destructor cannot report.
//
// Clean pages are shared by all sessions in one least-recently-used cache; a
// page that a session changed moves into that session's dirty list, invisible
// to the other sessions until ApplyChanges writes it or CancelChanges drops it.
//
// Locking: no operation of this unit enters a lock. Every call is made with the
// engine lock of the owning database held (which serialises all sessions of one
// database in the process); the manager's own critical section (Lock/Unlock) is
// there for callers that share a manager outside a database.
//
// Lock order of the storage engine, written once here; the other storage headers
// point to it. A thread that holds a lock of the list may take only locks further
// down it:
//   1. session activation (a local session making itself current)
//   2. the process-wide list of database objects (DBDataList's lock)
//   3. the engine lock of one database object (TNVLDatabaseData::Lock,
//      re-entrant); every table object, manager, index and page manager of that
//      database is used under it
//   4. the disk table lock manager's critical section (TNVLDatabaseTableLockManager;
//      left while its retry loops sleep)
//   5. a locks file's own lock byte
//   6. the database file's byte locks (header lock, session and table bytes)
//   7. a page manager's own critical section
//   8. the memory manager and the random generators, innermost
// LockTables / UnlockTables of the disk database object take 4 to 6 without 3.
// The engine lock is checked, not only stated: a manager that the contract says
// runs "with the engine lock held" asserts it on entry (NVLAssertLockHeld).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "nivoladb/types/NVLTypes.h"
#include "platform/classes/Classes.h"
#include "platform/classes/SyncObjs.h"

namespace nvl {

class TNVLPageManager;
class TNVLSortedPageList;

// ---------------------------------------------------------------------------
// Page header
//
// The first bytes of every page buffer of a manager whose header size is above 0
// (the disk engine: 40 bytes; the MEMORY and TEMP stores have no header). It is
// part of the database file format. All integers little-endian, unaligned.
//
//   offset  size  initial  field
//   0       4     "NVLP"   page magic; written, never checked on read
//   4       4     0        int32 change stamp: a cached copy whose stamp differs
//                          from the one on disk is read again (Synchronize);
//                          0x7FFFFFFF = state on disk unknown / page freed
//   8       2     0        uint16 page type (kPageType... below)
//   10      4     -1       int32 next page number of a page chain; -1 = end
//   14      4     0        uint32 CRC32 of the plain data area (encrypted
//                          databases only, written by the disk engine)
//   18      1     0        reserved
//   19      1     0        reserved
//   20      1     0        uint8 encryption algorithm of the data area
//                          (TNVLCryptoAlgorithm value; encrypted databases)
//   21      1     0        reserved
//   22      4     -1       int32 owner table object id (record pages only)
//   26      4     -1       int32 reserved
//   30      2     0        uint16 reserved
//   32      8     0        disk engine only: reserved, never written
//
// InitHeader writes bytes 0 to 31; the data area starts at the header size.
// ---------------------------------------------------------------------------
constexpr int32_t kPageHeaderMagicOffset = 0;
constexpr int32_t kPageHeaderStampOffset = 4;
constexpr int32_t kPageHeaderTypeOffset = 8;
constexpr int32_t kPageHeaderNextPageOffset = 10;
constexpr int32_t kPageHeaderCRCOffset = 14;
constexpr int32_t kPageHeaderAlgorithmOffset = 20;
constexpr int32_t kPageHeaderOwnerTableOffset = 22;
constexpr int32_t kPageHeaderReserved26Offset = 26;
constexpr int32_t kPageHeaderReserved30Offset = 30;
// Bytes that InitHeader writes.
constexpr int32_t kPageHeaderInitSize = 32;
// Header size of the disk engine's pages.
constexpr uint16_t kDiskPageHeaderSize = 40;
constexpr uint16_t kDefaultPageSize = 4096;
static_assert(kPageHeaderReserved30Offset + 2 == kPageHeaderInitSize, "InitHeader covers the fields up to offset 32");
static_assert(kPageHeaderInitSize + 8 == kDiskPageHeaderSize, "the disk header adds 8 reserved bytes");

// Change stamp of a page whose state on disk is not known (a failed read) or that
// was freed on disk.
constexpr int32_t kPageStampUnknown = 0x7FFFFFFF;
// AddPage draws a new page's stamp r uniformly with 0 <= r < this bound.
constexpr int32_t kPageStampRandomBound = 0x3FFFFFFF;

// Page types (header offset 8); NVLPageTypeNames (NVLConst.h) names them.
constexpr uint16_t kPageTypeUnknown = 0;
constexpr uint16_t kPageTypeEmpty = 1;
constexpr uint16_t kPageTypeEAM = 2;
constexpr uint16_t kPageTypePFS = 3;
constexpr uint16_t kPageTypeFileSystemDirectory = 4;
constexpr uint16_t kPageTypeActiveSessionList = 5;
constexpr uint16_t kPageTypeTableList = 6;
constexpr uint16_t kPageTypeTableLocks = 7;
constexpr uint16_t kPageTypeTableMetaData = 8;
constexpr uint16_t kPageTypeTableMostUpdated = 9;
constexpr uint16_t kPageTypeTableRecord = 10;
constexpr uint16_t kPageTypeTableBlob = 11;
constexpr uint16_t kPageTypeTableIndex = 12;
// GetPage with this type accepts a page of any type.
constexpr uint16_t kPageTypeAny = 255;

// ---------------------------------------------------------------------------
// TNVLEngineLock: the engine lock as the managers below the database object see
// it (level 3 of the lock order). The database object implements it and installs
// itself into the page and record managers it owns; a manager without one (a
// page store of the tests, outside any database) checks nothing.
// ---------------------------------------------------------------------------
class TNVLEngineLock {
 public:
  // The number of levels at which the calling thread holds the lock; 0 when it
  // does not hold it.
  virtual int32_t LockDepthOfThisThread() const = 0;
  // Re-entrant; for the few diagnostic entry points below the database object
  // that take the lock themselves (TNVLBTreePageIndex::CheckIntegrity).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  ~TNVLEngineLock() = default;
};

// Holds the lock (null: none) for its lifetime.
class TNVLEngineLockScope {
 public:
  explicit TNVLEngineLockScope(TNVLEngineLock* lock) : FLock(lock) {
    if (FLock) FLock->Lock();
  }
  ~TNVLEngineLockScope() {
    if (FLock) FLock->Unlock();
  }
  TNVLEngineLockScope(const TNVLEngineLockScope&) = delete;
  TNVLEngineLockScope& operator=(const TNVLEngineLockScope&) = delete;

 private:
  TNVLEngineLock* FLock;
};

// Runs an action when the scope ends, unless dismissed: the storage layer's one
// guard for "in a finally block" clean-ups that need no type of their own. The
// action must not raise.
template <class F>
class TNVLFinally {
 public:
  explicit TNVLFinally(F action) : FAction(std::move(action)) {}
  ~TNVLFinally() {
    if (FActive) FAction();
  }
  TNVLFinally(const TNVLFinally&) = delete;
  TNVLFinally& operator=(const TNVLFinally&) = delete;
  // The action will not run.
  void Dismiss() { FActive = false; }

 private:
  F FAction;
  bool FActive = true;
};
template <class F>
[[nodiscard]] TNVLFinally<F> NVLFinally(F action) {
  return TNVLFinally<F>(std::move(action));
}

// The check behind "REQUIRES: the engine lock held": the calling thread holds
// `lock` (null: no lock installed, nothing to check). An engine bug when it fails,
// so an assertion; it costs nothing in a release build.
inline void NVLAssertLockHeld([[maybe_unused]] const TNVLEngineLock* lock) {
  assert((lock == nullptr || lock->LockDepthOfThisThread() > 0) && "the engine lock of the database is not held");
}

// ---------------------------------------------------------------------------
// TNVLPage: one page in memory. Created and freed by its manager only.
// ---------------------------------------------------------------------------
class TNVLPage {
 public:
  // PageNo -1, no buffer, OwnBuffer true, clean, unpinned, EncryptOnWrite true.
  explicit TNVLPage(TNVLPageManager* pageManager);
  // Frees the buffer when the page owns it.
  ~TNVLPage();
  TNVLPage(const TNVLPage&) = delete;
  TNVLPage& operator=(const TNVLPage&) = delete;

  uint8_t* GetPageHeader() const { return PageBuffer; }
  uint16_t GetPageHeaderSize() const;
  uint16_t GetPageSize() const;
  uint8_t* GetPageData() const;
  uint16_t GetPageDataSize() const;

  // Writes the initial header (bytes 0 to 31). REQUIRES: a buffer.
  void InitHeader();
  // Zeroes page-size bytes of the buffer. REQUIRES: a buffer.
  void ClearPageBuffer();
  // A zero-filled page-size buffer from MemoryManager, owned, then InitHeader.
  // Any buffer the page owned before is released first.
  void AllocPageBuffer();
  // Releases an owned buffer through MemoryManager (a store's buffer is only
  // forgotten) and sets the buffer to null.
  void FreeAndNilPageBuffer();
  // Makes the buffer NewSize bytes long, keeping its contents. Raises 20038 without
  // a buffer, 20039 when NewSize is below the page size. A buffer that belongs to
  // the store is copied into a new buffer of the page's own; the store's buffer is
  // left as it is.
  void EnlargePageBuffer(int32_t NewSize);
  // Multi-user disk manager only: compares the cached change stamp with the one on
  // disk and reads the page again when they differ (30641 when that read fails).
  // Does nothing otherwise.
  void Synchronize();

  // Header fields. REQUIRES: a buffer and a manager with a header.
  int32_t GetChangeStamp() const;
  void SetChangeStamp(int32_t stamp);
  uint16_t GetPageType() const;
  void SetPageType(uint16_t type);
  int32_t GetNextPageNo() const;
  void SetNextPageNo(int32_t pageNo);
  uint32_t GetDataCRC() const;
  void SetDataCRC(uint32_t crc);
  uint8_t GetCryptoAlgorithm() const;
  void SetCryptoAlgorithm(uint8_t algorithm);
  int32_t GetOwnerTable() const;
  void SetOwnerTable(int32_t objectId);

  // The owning manager; never null.
  TNVLPageManager* const PageManager;
  // -1 until the manager assigns one.
  int32_t PageNo = -1;
  // Page-size bytes or more (EnlargePageBuffer); null until allocated.
  uint8_t* PageBuffer = nullptr;
  // False when the buffer belongs to the page store (the MEMORY store hands out
  // pointers into its own page array).
  bool OwnBuffer = true;
  // Changed since the last write; must be written at commit.
  bool IsDirty = false;
  // Holders that took the page and have not yet put it back (pin count).
  int32_t UseCount = 0;
  // The list the page sits in: the manager's cache list or one session's dirty
  // list; null only while the manager moves it or after it was orphaned (below).
  TNVLSortedPageList* PageList = nullptr;
  // The engine session that last took the page.
  int32_t SessionID = -1;
  // The disk engine encrypts the data area on write only when this is set.
  bool EncryptOnWrite = true;

 private:
  friend class TNVLPageManager;
  friend class TNVLSortedPageList;
  // The list's LRU links and stamp.
  TNVLSortedPageList* FLRUList = nullptr;
  TNVLPage* FLRUPrev = nullptr;
  TNVLPage* FLRUNext = nullptr;
  int64_t FLRUStamp = 0;
  // A copy that must not be cached again once it is unpinned: its read failed, or
  // a newer copy of the page was committed or added while it was pinned.
  bool FDiscardWhenUnpinned = false;
  // An orphaned copy of a page that the store freed: its changes are dropped.
  bool FFreedInStore = false;
};

// ---------------------------------------------------------------------------
// TNVLPageController: the base of typed views of one page (the B-tree page). It
// does not own the page (the B-tree view holds its pin); every accessor works on
// the controlled page.
// REQUIRES for every accessor: Page is set.
// ---------------------------------------------------------------------------
class TNVLPageController {
 public:
  TNVLPageController() = default;
  explicit TNVLPageController(TNVLPage* page) : Page(page) {}

  int32_t GetPageNo() const { return Page->PageNo; }
  void SetPageNo(int32_t value) { Page->PageNo = value; }
  uint16_t GetPageSize() const { return Page->GetPageSize(); }
  uint8_t* GetPageBuffer() const { return Page->PageBuffer; }
  void SetPageBuffer(uint8_t* value) { Page->PageBuffer = value; }
  bool GetOwnBuffer() const { return Page->OwnBuffer; }
  void SetOwnBuffer(bool value) { Page->OwnBuffer = value; }
  bool GetIsDirty() const { return Page->IsDirty; }
  void SetIsDirty(bool value) { Page->IsDirty = value; }
  int32_t GetUseCount() const { return Page->UseCount; }
  void SetUseCount(int32_t value) { Page->UseCount = value; }
  TNVLPageManager* GetPageManager() const { return Page->PageManager; }
  uint8_t* GetPageData() const { return Page->GetPageData(); }
  uint16_t GetPageDataSize() const { return Page->GetPageDataSize(); }
  void EnlargePageBuffer(int32_t NewSize) { Page->EnlargePageBuffer(NewSize); }

  // The controlled page, set by the descendant that holds its pin.
  TNVLPage* Page = nullptr;
};

// ---------------------------------------------------------------------------
// TNVLSortedPageList: pages sorted by page number, with a least-recently-used
// order. Does not own its pages: deleting an element never frees the page.
// Invariants: keys ascending and unique; a page sits in at most one list; each
// insertion or UpdateLRU gives the page a fresh stamp, so stamps are unique and
// the LRU order (a list threaded through the pages) is the order of the stamps.
// ---------------------------------------------------------------------------
struct TNVLSortedPageItem {
  TNVLPage* Page = nullptr;
};

class TNVLSortedPageList {
 public:
  explicit TNVLSortedPageList(int32_t Size = 0);
  TNVLSortedPageList(const TNVLSortedPageList&) = delete;
  TNVLSortedPageList& operator=(const TNVLSortedPageList&) = delete;

  // Sets the count to N. The arrays grow by a delta that doubles on each growth
  // (first 2000, at most 10000 elements) and shrink when more than the shrink
  // delta would be left unused; N = 0 releases them.
  void SetSize(int32_t N);
  // The index of the first key not below PageNo; the count when all are below.
  int32_t FindPositionForInsert(int32_t PageNo) const;
  // The index of PageNo, or -1.
  int32_t FindPosition(int32_t PageNo) const;
  // The page with that number, or null.
  TNVLPage* Find(int32_t PageNo) const {
    if (FIndexed && PageNo >= 0) {
      const auto at = static_cast<size_t>(PageNo);
      return at < FByPageNo.size() ? FByPageNo[at] : nullptr;
    }
    return FindSorted(PageNo);
  }
  // Find answers from an array indexed by page number, kept beside the sorted
  // keys: for stores whose page numbers are dense and small (the memory
  // stores), where the bisection is the larger part of a page access.
  // REQUIRES: the list empty.
  void IndexByPageNo();
  // Adds the page under its PageNo as the most recently used.
  // REQUIRES: PageNo not yet in the list.
  void Insert(TNVLPage* Page);
  // Opens a gap at Position in both arrays and stores the key and the element.
  // REQUIRES: 0 <= Position <= count; the order of the keys is kept.
  void InsertByPosition(int32_t Position, int32_t PageNo, const TNVLSortedPageItem& Item);
  // Raise 20165 on an empty list, 20166 for a missing key.
  void Delete(int32_t PageNo);
  // REQUIRES: 0 <= Position < count.
  void DeleteByPosition(int32_t Position);
  // Removes Count elements from Position on in one move.
  // REQUIRES: 0 <= Position, Position + Count <= count.
  void DeleteRange(int32_t Position, int32_t Count);
  // Count 0; the capacity stays.
  void Clear();
  // The page becomes the most recently used. Raises 20167 when it is not listed.
  void UpdateLRU(TNVLPage* Page);
  // The least recently used page (null for an empty list); NextByLRU gives the
  // one used next after the last page returned, null at the end. Deleting the
  // page last returned does not disturb the walk.
  TNVLPage* FirstByLRU();
  TNVLPage* NextByLRU();

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowDelta() const { return FGrowDelta; }
  int32_t ShrinkDelta() const { return FShrinkDelta; }
  // REQUIRES: 0 <= Index < count.
  int32_t Key(int32_t Index) const { return FKeys[static_cast<size_t>(Index)]; }
  TNVLPage* PageAt(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Page; }
  int64_t StampAt(int32_t Index) const;

 private:
  void Resize(int32_t capacity);
  TNVLPage* FindSorted(int32_t PageNo) const;
  void Unindex(int32_t Position);
  // SetSize without taking cut-off pages out of the LRU order.
  void SetCount(int32_t N);
  void Link(TNVLPage* page);
  void Unlink(TNVLPage* page);

  std::vector<int32_t> FKeys;                // capacity elements, the first count used
  int32_t FCount = 0;
  int32_t FGrowDelta = 1000;
  int32_t FShrinkDelta = 1000;
  int32_t FMaxDelta = 10000;
  int32_t FCapacity = 0;
  int64_t FLRUCounter = 0;
  std::vector<TNVLSortedPageItem> FItems;    // parallel to FKeys
  // Least recently used first; constant-time updates on every PutPage.
  TNVLPage* FLRUHead = nullptr;
  TNVLPage* FLRUTail = nullptr;
  // The page NextByLRU returns; kept current when pages leave or move.
  TNVLPage* FWalkNext = nullptr;
  bool FWalking = false;
  // IndexByPageNo: the element of each listed page number, null elsewhere.
  bool FIndexed = false;
  std::vector<TNVLPage*> FByPageNo;
};

// ---------------------------------------------------------------------------
// TNVLPageManager: the page cache and the unit of transactions of one page store.
//
// Invariants (checked by the tests after every operation):
//  1. A page object sits in exactly one list, the cache list or one session's
//     dirty list, and its PageList names it (orphans, below, sit in none).
//  2. A page number occurs at most once in a list; the cache holds at most one
//     copy of a page.
//  3. Cache pages are clean once unpinned; every dirty-list page has IsDirty set.
//  4. The cache holds at most the cache limit of unpinned pages.
// An orphan is a pinned cached copy that a newer copy replaced (a commit, a
// removal or an AddPage of the same number): it leaves the cache at once and
// stays valid for its holders. When its last pin is put back it is freed, unless
// it was changed and its page still exists: then it joins its session's dirty
// list, as when two sessions change one page each in their own dirty lists (the
// later commit wins; the engine's locks keep sessions from doing so).
//
// REQUIRES for every operation: the engine lock of the owning database held;
// AddPage, GetPage, PutPage, RemovePage, ApplyChanges and CancelChanges assert it
// when the database installed its lock (SetEngineLock).
// ---------------------------------------------------------------------------
struct TNVLPageManagerSession {
  explicit TNVLPageManagerSession(int32_t SessionID);

  int32_t SessionID;
  // Pages this session changed or added and has not yet committed; owned by the
  // manager.
  std::unique_ptr<TNVLSortedPageList> DirtyPages;
  TNVLIntegerArray AddedPages;
  TNVLIntegerArray RemovedPages;
};

class TNVLPageManager {
 public:
  TNVLPageManager();
  // Frees every page, committed or not; never raises. Call Close first to have
  // uncommitted pages reported.
  virtual ~TNVLPageManager();
  TNVLPageManager(const TNVLPageManager&) = delete;
  TNVLPageManager& operator=(const TNVLPageManager&) = delete;

  // Raises 20097 when a session still has uncommitted pages.
  void Close();

  virtual int32_t GetPageCount();
  virtual void LoadFromStream(vcl::TStream* Stream);
  virtual void SaveToStream(vcl::TStream* Stream);
  // The page-store operations, filled by the disk, MEMORY and TEMP stores.
  // Gives a new page its page number and a buffer.
  virtual void InternalAddPage(TNVLPage* Page) = 0;
  // Returns a page number to the store's free space.
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  // Fills the page's buffer from the store, allocating the buffer if needed. False
  // when the read failed; the store then sets the change stamp to
  // kPageStampUnknown (stores with a header).
  virtual bool InternalReadPage(TNVLPage* Page) = 0;
  // Writes the page's buffer to the store.
  virtual void InternalWritePage(TNVLPage* Page) = 0;

  // Notes PageNo as freed by the session; it is freed at commit.
  virtual void RemovePage(int32_t SessionID, int32_t PageNo);
  // The session's pinned page PageNo. Raises 20186 for session -1, 30641 when
  // the read from the store failed (with a PageType other than kPageTypeAny, or
  // when a cached copy is read again), 20153 when a page read from the store is
  // not of PageType (kPageTypeAny accepts any), 20090 when another session holds
  // it pinned. A failed read leaves nothing cached.
  virtual TNVLPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType);
  // Commits the session: frees its removed pages, writes its dirty pages in page
  // number order and returns them to the cache. Raises 20152 (a cached page of the
  // session still pinned), 20085 (a dirty-list page not dirty), 20086 (a dirty
  // page still pinned); the pages handled before a failure are out of the dirty
  // list.
  virtual void ApplyChanges(int32_t SessionID);
  // The checks of ApplyChanges that need no store: raises 20152, 20085 or 20086
  // as ApplyChanges would, before anything is written.
  void CheckSessionCommittable(int32_t SessionID) const;
  // The change stamp of PageNo in the store, for Synchronize; the multi-user disk
  // manager reads it from the file. The base knows none: kPageStampUnknown.
  virtual int32_t InternalReadPageState(int32_t PageNo);

  // A new pinned, dirty page of the session. Raises 20064 when the store gives it
  // no page number.
  TNVLPage* AddPage(int32_t SessionID, uint16_t PageType);
  // Gives back a page taken with GetPage or AddPage. REQUIRES: the page is pinned.
  void PutPage(TNVLPage* Page);
  // Rolls back the session: drops its dirty pages and returns its added page
  // numbers to the store. Raises 20087 (not dirty), 20088 (still pinned).
  void CancelChanges(int32_t SessionID);
  bool FindSession(int32_t SessionID, int32_t& Index) const;
  int32_t AddNewSession(int32_t SessionID);
  // False when List is null.
  bool FindPage(TNVLSortedPageList* List, int32_t PageNo, TNVLPage*& Page) const;
  // Deletes the page from the list and frees it when it is there.
  void RemovePageIfExists(TNVLSortedPageList* List, int32_t PageNo);
  void Lock() { FCS.Enter(); }
  void Unlock() { FCS.Leave(); }

  uint16_t GetPageSize() const { return FPageSize; }
  uint16_t GetHeaderSize() const { return FHeaderSize; }
  uint16_t GetDataSize() const { return FDataSize; }
  bool GetMultiUser() const { return FMultiUser; }
  int32_t GetCacheLimit() const { return FCacheLimit; }
  const TNVLSortedPageList& GetCacheList() const { return *FCacheList; }
  int32_t GetSessionCount() const { return static_cast<int32_t>(FSessions.size()); }
  // REQUIRES: 0 <= Index < GetSessionCount().
  const TNVLPageManagerSession& GetSession(int32_t Index) const { return *FSessions[static_cast<size_t>(Index)]; }
  // The lock every operation requires; installed by the database object that
  // owns the manager (null: none, nothing is checked). Not owned.
  void SetEngineLock(TNVLEngineLock* lock) { FEngineLock = lock; }
  TNVLEngineLock* GetEngineLock() const { return FEngineLock; }
  // Pinned copies that a newer copy replaced, not yet put back.
  int32_t GetOrphanCount() const { return static_cast<int32_t>(FOrphans.size()); }
  // Pages of the cache list with a pin.
  int32_t GetPinnedCachePageCount() const { return FPinnedCachePages; }

 protected:
  // Descendants set the geometry once at creation. Raises 20039 when the header
  // does not fit in the page.
  void SetPageSize(uint16_t pageSize, uint16_t headerSize);
  // Bounds the cache by bytes of free memory in pages of the current size
  // (PageCacheLimitFor with the page size).
  void SizeCacheByBytes();
  void SetMultiUser(bool value) { FMultiUser = value; }
  // Tests shrink the cache so that eviction is reached with few pages. REQUIRES: 1
  // or more.
  void SetCacheLimit(int32_t limit) { FCacheLimit = limit; }
  // The cache and the dirty lists find pages through an array indexed by page
  // number (TNVLSortedPageList::IndexByPageNo): for stores whose page numbers
  // are dense. REQUIRES: no page taken yet.
  void IndexPagesByNumber();

  // Kept by the MEMORY and TEMP stores; the disk store computes its own.
  int32_t FPageCount = 0;

 private:
  TNVLPageManagerSession& SessionFor(int32_t SessionID);
  // Raises 20152 when a cached page of the session is still pinned.
  void CheckSessionPagesReleased(int32_t SessionID) const;
  // Frees unpinned cache pages from the least recently used on until the cache is
  // within its limit.
  void EvictCachePages();
  // Takes the cached copy of PageNo out of the cache: freed when unpinned, else
  // orphaned until it is put back. freedInStore: the page itself is gone.
  void DiscardCachedCopy(int32_t PageNo, bool freedInStore);
  void RemoveOrphan(TNVLPage* Page);
  // Moves the first `count` pages of a dirty list, written, into the cache while
  // it has room and frees the others.
  void CacheWrittenPages(TNVLSortedPageList& dirty, int32_t count);
  // Takes the first `count` pages out of a dirty list (they are not freed).
  void ForgetFirstPages(TNVLSortedPageList& dirty, int32_t count);

  vcl::TCriticalSection FCS;
  int32_t FCacheLimit;
  std::unique_ptr<TNVLSortedPageList> FCacheList;
  std::vector<std::unique_ptr<TNVLPageManagerSession>> FSessions;  // never removed
  // The session SessionFor found last; null before the first.
  TNVLPageManagerSession* FLastSession = nullptr;
  uint16_t FPageSize = kDefaultPageSize;
  uint16_t FHeaderSize = 0;
  uint16_t FDataSize = kDefaultPageSize;
  bool FMultiUser = false;
  bool FIndexPagesByNumber = false;
  int32_t FPinnedCachePages = 0;
  std::vector<TNVLPage*> FOrphans;  // owned
  TNVLEngineLock* FEngineLock = nullptr;
};

// The cache limit for a given amount of free memory: one slot per 64 KB, at most
// 1000 and at least 1.
int32_t PageCacheLimitFor(int64_t freeMemory);
// The same bound read as the bytes it implies (1000 slots of 64 KB, fewer when
// free memory is short), counted in pages of the store's own size; at least 1.
// For stores that read their pages from a file: 4 KB pages then fill the
// budget instead of a sixteenth of it.
int32_t PageCacheLimitFor(int64_t freeMemory, uint16_t pageSize);

// ---------------------------------------------------------------------------
// TNVLPinnedPage: owns one pin of a page and puts it back when it goes (the pin
// rule at the top of this header). A failure of PutPage in the destructor is
// asserted (a broken cache) or dropped (out of memory); call Release where it
// must reach the caller. Move-only.
// ---------------------------------------------------------------------------
class TNVLPinnedPage {
 public:
  TNVLPinnedPage() = default;
  // Adopts a pin taken with GetPage or AddPage.
  explicit TNVLPinnedPage(TNVLPage* page) : FPage(page) {}
  ~TNVLPinnedPage();
  TNVLPinnedPage(TNVLPinnedPage&& other) noexcept : FPage(std::exchange(other.FPage, nullptr)) {}
  TNVLPinnedPage& operator=(TNVLPinnedPage&& other) noexcept;
  TNVLPinnedPage(const TNVLPinnedPage&) = delete;
  TNVLPinnedPage& operator=(const TNVLPinnedPage&) = delete;

  static TNVLPinnedPage Get(TNVLPageManager& manager, int32_t SessionID, int32_t PageNo, uint16_t PageType) {
    return TNVLPinnedPage(manager.GetPage(SessionID, PageNo, PageType));
  }
  static TNVLPinnedPage Add(TNVLPageManager& manager, int32_t SessionID, uint16_t PageType) {
    return TNVLPinnedPage(manager.AddPage(SessionID, PageType));
  }

  TNVLPage* get() const { return FPage; }
  TNVLPage* operator->() const { return FPage; }
  TNVLPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Puts the page back now; errors propagate. The holder is empty afterwards.
  void Release();

 private:
  TNVLPage* FPage = nullptr;
};

}  // namespace nvl
