/*
 * Checks pages, the sorted page list and the page manager against a test store whose stored bytes
 * and faults the tests control. Most manager tests place committed pages straight into the store,
 * let numbered sessions get, change and put back pages, then commit or roll back. The outcome is
 * read from the cache list, the sessions' dirty lists and the raw stored bytes. Engine errors are
 * compared by number, with 0 for a call that goes through. Pins must be put back before a commit
 * or rollback, so the order of the calls is part of what is tested.
 */
#include "nivoladb/storage/NVLPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/TestPageStore.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvl::TNVLPage;
using nvltest::CodeOf;
using nvltest::kInjectedFaultCode;
using nvltest::TTestPageStore;

constexpr uint16_t kIndex = nvl::kPageTypeTableIndex;

// Every page and buffer that a test's store allocates is released with the store.
class PageTest : public ::testing::Test {
 protected:
  // Stores are locals of the test bodies, so they are gone when TearDown compares the total with
  // the one taken here.
  void SetUp() override { FAllocated = nvl::MemoryManager->TotalAllocated(); }
  void TearDown() override { EXPECT_EQ(nvl::MemoryManager->TotalAllocated(), FAllocated) << "page buffers leaked"; }

 private:
  int32_t FAllocated = 0;
};

int32_t ValueOf(const TNVLPage* page) { return vcl::LoadLEI32(page->GetPageData()); }
// Sets the dirty flag with the value, because the manager goes by IsDirty: a page put back without
// it is treated as clean and its change would not be committed.
void SetValue(TNVLPage* page, int32_t value) {
  vcl::StoreLEI32(page->GetPageData(), value);
  page->IsDirty = true;
}
// Reads the store's own bytes past the header, so it shows what a commit has written, whatever the
// cache or a dirty list holds.
int32_t StoredValue(TTestPageStore& store, int32_t pageNo) {
  return vcl::LoadLEI32(store.Stored(pageNo).data() + store.GetHeaderSize());
}

// Puts `count` pages of type 12 holding the values 100, 101, ... straight into the
// store (nothing cached) and returns their numbers.
std::vector<int32_t> CommittedPages(TTestPageStore& store, int count) {
  std::vector<int32_t> numbers;
  int32_t first = 0;
  while (store.Holds(first)) ++first;
  for (int i = 0; i < count; ++i) {
    // A page object serves to build the bytes with a proper header, and the vector below copies
    // them, so the object can release its buffer at the end of the turn. The stamp keeps its
    // initial 0.
    TNVLPage image(&store);
    image.AllocPageBuffer();
    image.SetPageType(kIndex);
    vcl::StoreLEI32(image.GetPageData(), 100 + i);
    store.Store(first + i, std::vector<uint8_t>(image.PageBuffer, image.PageBuffer + store.GetPageSize()));
    numbers.push_back(first + i);
  }
  return numbers;
}

// ---------------------------------------------------------------------------
// Page and header
// ---------------------------------------------------------------------------

TEST_F(PageTest, FreshBufferHoldsTheInitialHeaderToTheByte) {
  TTestPageStore store(256, nvl::kDiskPageHeaderSize);
  TNVLPage page(&store);
  page.AllocPageBuffer();
  // Fields lie in the header without padding: the type takes offsets 8 and 9, so the next page
  // number starts at 10. The -1 fields appear as four 0xFF bytes.
  const uint8_t expected[40] = {'N', 'V', 'L', 'P', 0, 0, 0, 0,  // magic, stamp
                                0, 0,                            // type
                                0xFF, 0xFF, 0xFF, 0xFF,          // next page -1
                                0, 0, 0, 0,                      // CRC
                                0, 0, 0, 0,                      // reserved, algorithm, reserved
                                0xFF, 0xFF, 0xFF, 0xFF,          // owner table -1
                                0xFF, 0xFF, 0xFF, 0xFF,          // reserved -1
                                0, 0,                            // reserved
                                0, 0, 0, 0, 0, 0, 0, 0};         // disk engine only
  EXPECT_TRUE(std::equal(expected, expected + 40, page.PageBuffer));
  EXPECT_TRUE(std::all_of(page.GetPageData(), page.GetPageData() + page.GetPageDataSize(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(page.GetPageDataSize(), 216);
  EXPECT_EQ(page.GetNextPageNo(), -1);
  EXPECT_EQ(page.GetOwnerTable(), -1);

  // A store without a header keeps the whole page for data.
  TTestPageStore bare(256, 0);
  TNVLPage data(&bare);
  data.AllocPageBuffer();
  EXPECT_EQ(data.GetPageData(), data.PageBuffer);
  // With a header size of 0 not even the magic is written.
  EXPECT_TRUE(std::all_of(data.PageBuffer, data.PageBuffer + 256, [](uint8_t b) { return b == 0; }));
}

TEST_F(PageTest, EnlargePageBuffer) {
  TTestPageStore store(256);
  TNVLPage page(&store);
  // A page without a buffer is refused, and so is a smaller size, while the present size is
  // accepted: 255 fails on a 256-byte buffer and 256 passes.
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(512); }), 20038);
  page.AllocPageBuffer();
  page.PageBuffer[255] = 7;
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(255); }), 20039);
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(256); }), 0);
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(1000); }), 0);
  EXPECT_EQ(page.PageBuffer[255], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page.PageBuffer), 4), "NVLP");
  EXPECT_EQ(nvl::MemoryManager->GetMemoryBufferSize(page.PageBuffer), 1000);

  // A buffer that belongs to the store is copied; the store's bytes stay as they are.
  std::vector<uint8_t> stored(256, 0x5A);
  TNVLPage borrowed(&store);
  borrowed.PageBuffer = stored.data();
  borrowed.OwnBuffer = false;
  // The first 256 bytes are copied and the rest is zeroed, as bytes 255 and 299 show. The page
  // must own the new buffer, or nobody would release it.
  borrowed.EnlargePageBuffer(300);
  EXPECT_TRUE(borrowed.OwnBuffer);
  EXPECT_NE(borrowed.PageBuffer, stored.data());
  EXPECT_EQ(borrowed.PageBuffer[255], 0x5A);
  EXPECT_EQ(borrowed.PageBuffer[299], 0);
  borrowed.PageBuffer[0] = 1;
  EXPECT_EQ(stored[0], 0x5A);

  // Releasing a buffer that the store owns only forgets it.
  TNVLPage onStore(&store);
  onStore.PageBuffer = stored.data();
  onStore.OwnBuffer = false;
  onStore.FreeAndNilPageBuffer();
  EXPECT_EQ(onStore.PageBuffer, nullptr);
  EXPECT_EQ(stored[0], 0x5A);
}

TEST_F(PageTest, SynchronizeReadsAgainOnlyInMultiUserModeWhenTheStampOnDiskDiffers) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];
  auto takeAndPut = [&] {
    TNVLPage* page = store.GetPage(1, no, kIndex);
    int32_t value = ValueOf(page);
    store.PutPage(page);
    return value;
  };
  // Changes the stored page behind the manager's back, as another process would, so the cached
  // copy and the store differ in value and, if asked, in stamp.
  auto writeBehind = [&](int32_t value, int32_t stamp) {
    vcl::StoreLEI32(store.Stored(no).data() + store.GetHeaderSize(), value);
    vcl::StoreLEI32(store.Stored(no).data() + nvl::kPageHeaderStampOffset, stamp);
  };
  int32_t stamp = vcl::LoadLEI32(store.Stored(no).data() + nvl::kPageHeaderStampOffset);

  EXPECT_EQ(takeAndPut(), 100);  // now cached
  writeBehind(200, stamp + 1);
  EXPECT_EQ(takeAndPut(), 100) << "single-user: a cached page is never read again";
  EXPECT_EQ(store.StateReadCalls, 0);

  store.SetMultiUser(true);
  int32_t reads = store.ReadCalls;
  writeBehind(300, stamp + 1);
  // The cached copy still has the first stamp and the store now has one more, so the page is read
  // once more and brings 300 along with the new stamp.
  EXPECT_EQ(takeAndPut(), 300);
  EXPECT_EQ(store.ReadCalls, reads + 1);
  writeBehind(400, stamp + 1);  // same stamp: the cached copy counts as current
  EXPECT_EQ(takeAndPut(), 300);

  // A copy the session is changing is not overwritten by a read.
  TNVLPage* page = store.GetPage(1, no, kIndex);
  SetValue(page, 500);
  // The stamp differs again, but the copy is dirty, and reading 600 over it would lose the
  // session's 500.
  writeBehind(600, stamp + 2);
  TNVLPage* again = store.GetPage(1, no, kIndex);
  EXPECT_EQ(again, page);
  EXPECT_EQ(ValueOf(again), 500);
  store.PutPage(again);
  store.PutPage(page);
  store.ApplyChanges(1);
  EXPECT_EQ(StoredValue(store, no), 500);
}

// ---------------------------------------------------------------------------
// Sorted page list
// ---------------------------------------------------------------------------

TEST_F(PageTest, SortedListKeepsOrderAndGrowsByDoublingDeltas) {
  TTestPageStore store;
  std::vector<std::unique_ptr<TNVLPage>> pages;
  nvl::TNVLSortedPageList list;
  EXPECT_EQ(CodeOf([&] { list.Delete(1); }), 20165);
  std::vector<int32_t> capacities;
  std::set<int32_t> oracle;
  uint32_t x = 12345;
  while (oracle.size() < 14001) {
    x = x * 1103515245u + 12345u;
    // Unsigned arithmetic wraps, so the keys are the same in each run. The shift drops the low
    // bits, which repeat quickly in such a generator, and the keys stay in 0 to 999999, leaving -5
    // and 1000001 outside.
    auto no = static_cast<int32_t>((x >> 8) % 1000000);
    if (!oracle.insert(no).second) continue;
    pages.push_back(std::make_unique<TNVLPage>(&store));
    pages.back()->PageNo = no;
    list.Insert(pages.back().get());
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // The steps are 2000, 4000, 8000 and then 10000, so the last one is less than double. 14001
  // pages is the smallest number that forces the fourth step.
  EXPECT_EQ(capacities, (std::vector<int32_t>{2000, 6000, 14000, 24000}));
  ASSERT_EQ(list.Count(), 14001);
  int32_t i = 0;
  for (int32_t no : oracle) {
    ASSERT_EQ(list.Key(i), no);
    ASSERT_EQ(list.PageAt(i++)->PageNo, no);
  }
  // A missing key gives -1 from FindPosition, while FindPositionForInsert gives the place where it
  // would go, here past the last entry.
  EXPECT_EQ(list.FindPosition(-5), -1);
  EXPECT_EQ(list.FindPositionForInsert(1000001), list.Count());
  EXPECT_EQ(list.Find(*oracle.begin()), list.PageAt(0));

  std::string message;
  EXPECT_EQ(CodeOf([&] { list.Delete(-5); }, &message), 20166);
  EXPECT_NE(message.find("key = -5, itemCount = 14001"), std::string::npos) << message;
  TNVLPage stranger(&store);
  stranger.PageNo = -5;
  EXPECT_EQ(CodeOf([&] { list.UpdateLRU(&stranger); }), 20167);

  for (int32_t no : oracle) list.Delete(no);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_LT(list.Capacity(), 14001) << "emptying the list shrinks its arrays";
}

TEST_F(PageTest, SortedListWalksFromTheLeastRecentlyUsed) {
  TTestPageStore store;
  std::vector<std::unique_ptr<TNVLPage>> pages;
  nvl::TNVLSortedPageList list;
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  for (int32_t no : {5, 1, 9, 3}) {
    pages.push_back(std::make_unique<TNVLPage>(&store));
    pages.back()->PageNo = no;
    list.Insert(pages.back().get());
  }
  // Insertion order is the order of use at first, 5, 1, 9, 3, and this call moves 5 to the end: 1,
  // 9, 3, 5.
  list.UpdateLRU(pages[0].get());  // 5 becomes the most recently used
  std::vector<int32_t> walk;
  for (TNVLPage* p = list.FirstByLRU(); p; p = list.NextByLRU()) {
    walk.push_back(p->PageNo);
    // The list keeps the walk's position itself, so Delete has to leave it usable; NextByLRU then
    // goes on with 3.
    if (p->PageNo == 9) list.Delete(9);  // deleting the current page keeps the walk
  }
  EXPECT_EQ(walk, (std::vector<int32_t>{1, 9, 3, 5}));
  EXPECT_EQ(list.Count(), 3);
}

// A list indexed by page number finds what a plain one finds after every kind
// of change, the pages that left it included.
TEST_F(PageTest, SortedListIndexedByPageNoFindsWhatTheKeysHold) {
  TTestPageStore store;
  // A page sits in one list at a time: each list has page objects of its own.
  std::vector<std::unique_ptr<TNVLPage>> pages[2];
  for (auto& set : pages)
    for (int32_t no = 0; no < 40; ++no) {
      set.push_back(std::make_unique<TNVLPage>(&store));
      set.back()->PageNo = no;
    }
  nvl::TNVLSortedPageList lists[2];
  lists[1].IndexByPageNo();
  // Stands for no page; -100 lies outside the numbers -2 to 44 that are asked for, so a miss
  // cannot pass for a hit.
  auto numberOf = [](const TNVLPage* page) { return page ? page->PageNo : -100; };
  // Makes one change on both lists and then compares their answers for numbers below, inside and
  // above the pages' range 0 to 39, so a stale index entry shows up at once.
  auto both = [&](auto change) {
    for (int l = 0; l < 2; ++l) change(lists[l], pages[l]);
    for (int32_t no = -2; no < 45; ++no)
      ASSERT_EQ(numberOf(lists[1].Find(no)), numberOf(lists[0].Find(no))) << "page " << no;
  };
  for (int32_t no : {7, 3, 30, 12, 0, 39, 21, 5})
    both([&](auto& list, auto& set) { list.Insert(set[no].get()); });
  both([](auto& list, auto&) { list.Delete(30); });
  both([](auto& list, auto&) { list.DeleteRange(1, 3); });
  both([](auto& list, auto&) { list.SetSize(2); });
  both([](auto& list, auto& set) { list.Insert(set[39].get()); });
  both([](auto& list, auto&) { list.Clear(); });
  both([](auto& list, auto& set) { list.Insert(set[3].get()); });
  EXPECT_EQ(lists[1].Find(3), pages[1][3].get());
}

// ---------------------------------------------------------------------------
// Page manager
// ---------------------------------------------------------------------------

TEST_F(PageTest, CacheLimitComesFromFreeMemoryAndIsNeverZero) {
  // One slot per 65536 bytes of free memory, held between 1 and 1000: 5 times 65536 gives 5, 65535
  // would give 0 and is raised to 1, and 2 to the 40th is capped.
  struct Case {
    int64_t free;
    int32_t limit;
  } cases[] = {{-1, 1}, {0, 1}, {65535, 1}, {65536 * 5, 5}, {65536000, 1000}, {int64_t{1} << 40, 1000}};
  for (const Case& c : cases) EXPECT_EQ(nvl::PageCacheLimitFor(c.free), c.limit) << c.free;

  // Less than 64 KB of free memory still leaves one cache slot.
  int32_t limit = nvl::MemoryManager->Limit();
  // The store takes its limit when it is built, so the memory limit is lowered only around the
  // constructor and put back before the check.
  nvl::MemoryManager->SetLimit(1000);
  TTestPageStore starved;
  nvl::MemoryManager->SetLimit(limit);
  EXPECT_EQ(starved.GetCacheLimit(), 1);
}

TEST_F(PageTest, FileCacheLimitIsTheSlotBytesInPagesOfTheFilesSize) {
  // The cases fit free bytes capped at 65536000, divided by the page size, with a minimum of 1:
  // 327680 / 4096 is 80, 65536000 / 1024 is 64000, and 1000 / 4096 is 0, raised to 1.
  struct Case {
    int64_t free;
    uint16_t pageSize;
    int32_t limit;
  } cases[] = {{-1, 4096, 1},          {1000, 4096, 1},          {65536 * 5, 4096, 80},
               {65536000, 4096, 16000}, {int64_t{1} << 40, 4096, 16000}, {int64_t{1} << 40, 65535, 1000},
               {int64_t{1} << 40, 1024, 64000}};
  for (const Case& c : cases) EXPECT_EQ(nvl::PageCacheLimitFor(c.free, c.pageSize), c.limit) << c.free << " " << c.pageSize;
}

TEST_F(PageTest, ChangedPageStaysInvisibleToOtherSessionsUntilCommit) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];
  TNVLPage* mine = store.GetPage(1, no, kIndex);
  SetValue(mine, 7);
  store.PutPage(mine);

  // Putting back the changed page took it out of the cache into session 1's dirty list, so session
  // 2 gets an object of its own, read from the stored bytes.
  TNVLPage* theirs = store.GetPage(2, no, kIndex);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(ValueOf(theirs), 100);
  store.PutPage(theirs);
  EXPECT_EQ(store.GetCacheList().Find(no), theirs);

  // The commit replaces the other session's stale cached copy: one copy remains,
  // and it is the committed one.
  store.ApplyChanges(1);
  EXPECT_EQ(store.GetCacheList().Count(), 1);
  EXPECT_EQ(store.GetCacheList().Find(no), mine);
  TNVLPage* after = store.GetPage(2, no, kIndex);
  EXPECT_EQ(ValueOf(after), 7);
  store.PutPage(after);
}

TEST_F(PageTest, CommitOrphansAStaleCopyThatIsStillPinned) {
  TTestPageStore store;
  auto numbers = CommittedPages(store, 2);
  // Session 1 leaves changed copies of both pages in its dirty list, so session 2's gets below
  // read the old values 100 and 101 into separate copies.
  for (int32_t no : numbers) {
    TNVLPage* mine = store.GetPage(1, no, kIndex);
    SetValue(mine, 7);
    store.PutPage(mine);
  }
  TNVLPage* stale = store.GetPage(2, numbers[0], kIndex);
  TNVLPage* changed = store.GetPage(2, numbers[1], kIndex);
  SetValue(changed, 8);
  // Session 2 still pins both old copies, one clean and one changed. The commit cannot free them,
  // so they leave the lists and count as orphans.
  store.ApplyChanges(1);
  EXPECT_EQ(store.GetCacheList().Count(), 2);
  EXPECT_NE(store.GetCacheList().Find(numbers[0]), stale);
  EXPECT_EQ(store.GetOrphanCount(), 2);
  EXPECT_EQ(ValueOf(stale), 100) << "the holder keeps a valid page";
  EXPECT_EQ(CodeOf([&] { store.ApplyChanges(2); }), 20152);

  // Put back clean it is freed; put back changed it is the session's change.
  store.PutPage(stale);
  store.PutPage(changed);
  EXPECT_EQ(store.GetOrphanCount(), 0);
  TNVLPage* fresh = store.GetPage(2, numbers[0], kIndex);
  EXPECT_EQ(ValueOf(fresh), 7);
  store.PutPage(fresh);
  store.ApplyChanges(2);
  EXPECT_EQ(StoredValue(store, numbers[1]), 8);

  // A session that changes a replaced copy and a fresh copy of one page keeps one
  // of them in its dirty list, never both.
  TNVLPage* first = store.GetPage(1, numbers[1], kIndex);
  SetValue(first, 10);
  store.PutPage(first);
  TNVLPage* replaced = store.GetPage(2, numbers[1], kIndex);
  SetValue(replaced, 11);
  store.ApplyChanges(1);
  // The replaced copy is in no list, so a get by number finds the committed page with 10 instead.
  TNVLPage* second = store.GetPage(2, numbers[1], kIndex);
  EXPECT_NE(second, replaced);
  // The copy with 11 is put back first and enters the dirty list; the one with 12 comes second and
  // is dropped, so the commit stores 11.
  store.PutPage(replaced);
  SetValue(second, 12);
  store.PutPage(second);
  int32_t session2;
  ASSERT_TRUE(store.FindSession(2, session2));
  EXPECT_EQ(store.GetSession(session2).DirtyPages->Count(), 1);
  store.ApplyChanges(2);
  EXPECT_EQ(StoredValue(store, numbers[1]), 11);

  // A change to a pinned copy of a page freed meanwhile is dropped.
  TNVLPage* doomed = store.GetPage(2, numbers[0], kIndex);
  SetValue(doomed, 9);
  // Session 1 notes the free while session 2 has the page pinned; the commit takes the page from
  // the store, so the later put has no page left to change.
  store.RemovePage(1, numbers[0]);
  store.ApplyChanges(1);
  store.PutPage(doomed);
  EXPECT_EQ(store.GetOrphanCount(), 0);
  int32_t index;
  ASSERT_TRUE(store.FindSession(2, index));
  EXPECT_EQ(store.GetSession(index).DirtyPages->Count(), 0);
}

TEST_F(PageTest, PinsBelongToOneSession) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];
  TNVLPage* page = store.GetPage(1, no, kIndex);
  EXPECT_EQ(store.GetPage(1, no, kIndex), page);
  EXPECT_EQ(page->UseCount, 2);
  // While session 1 has pins on the cached object, session 2 is refused; after the last put the
  // same object passes to session 2.
  EXPECT_EQ(CodeOf([&] { store.GetPage(2, no, kIndex); }), 20090);
  EXPECT_EQ(CodeOf([&] { store.GetPage(-1, no, kIndex); }), 20186);
  store.PutPage(page);
  store.PutPage(page);
  TNVLPage* other = store.GetPage(2, no, kIndex);
  EXPECT_EQ(other, page);
  store.PutPage(other);
}

TEST_F(PageTest, PageTypeIsCheckedOnlyWhenThePageIsRead) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];
  std::string message;
  EXPECT_EQ(CodeOf([&] { store.GetPage(1, no, nvl::kPageTypeTableRecord); }, &message), 20153);
  EXPECT_NE(message.find("Expected type 10, but found 12"), std::string::npos) << message;
  EXPECT_EQ(store.GetCacheList().Count(), 0) << "a page that failed its check is not cached";

  TNVLPage* any = store.GetPage(1, no, nvl::kPageTypeAny);
  store.PutPage(any);
  // The page is in the cache now, so no read happens and the wrong type 10 is not noticed.
  TNVLPage* cached = store.GetPage(1, no, nvl::kPageTypeTableRecord);
  EXPECT_EQ(cached, any);
  store.PutPage(cached);
}

TEST_F(PageTest, FailedReadLeavesNothingCached) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];

  store.FailReadAt(1);
  EXPECT_EQ(CodeOf([&] { store.GetPage(1, no, kIndex); }), kInjectedFaultCode);
  EXPECT_EQ(store.GetCacheList().Count(), 0);

  // A read the store reports as failed is handed out with its stamp unknown, and
  // dropped once it is put back.
  store.FailReadAt(1, TTestPageStore::TReadFault::ReportFailure);
  TNVLPage* page = store.GetPage(1, no, nvl::kPageTypeAny);
  EXPECT_EQ(page->GetChangeStamp(), nvl::kPageStampUnknown);
  store.PutPage(page);
  EXPECT_EQ(store.GetCacheList().Count(), 0);

  int32_t reads = store.ReadCalls;
  page = store.GetPage(1, no, kIndex);
  EXPECT_EQ(store.ReadCalls, reads + 1);
  EXPECT_EQ(ValueOf(page), 100);
  store.PutPage(page);
  EXPECT_EQ(store.GetCacheList().Find(no), page);

  // So does a failing read of a cached copy that Synchronize finds stale.
  store.SetMultiUser(true);
  // A stamp other than the cached one makes the copy stale and forces the read that fails. The
  // copy must then leave the cache, since its contents cannot be relied on after a failed read.
  vcl::StoreLEI32(store.Stored(no).data() + nvl::kPageHeaderStampOffset, 12345);
  store.FailReadAt(1);
  EXPECT_EQ(CodeOf([&] { store.GetPage(1, no, kIndex); }), kInjectedFaultCode);
  EXPECT_EQ(store.GetCacheList().Count(), 0);
  page = store.GetPage(1, no, kIndex);
  EXPECT_EQ(page->GetChangeStamp(), 12345);
  store.PutPage(page);
}

TEST_F(PageTest, CommitRefusesPinnedPagesAndFreesWrittenPagesWhenTheCacheIsFull) {
  TTestPageStore store(256, nvl::kDiskPageHeaderSize, 2);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 5; ++i) {
    nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(store, 1, kIndex);
    SetValue(page.get(), 100 + i);
    numbers.push_back(page->PageNo);
  }
  store.ApplyChanges(1);
  EXPECT_EQ(store.GetCacheList().Count(), 2) << "written pages beyond the limit are freed";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StoredValue(store, numbers[i]), 100 + i);

  TNVLPage* clean = store.GetPage(1, numbers[0], kIndex);
  EXPECT_EQ(CodeOf([&] { store.ApplyChanges(1); }), 20152);
  SetValue(clean, 1);
  store.PutPage(clean);
  TNVLPage* dirty = store.GetPage(1, numbers[0], kIndex);
  // The code tells the two cases apart: 20152 for a pinned page without changes, 20086 for a
  // pinned page from the dirty list. Neither refusal loses the change, since the last commit
  // stores 1.
  EXPECT_EQ(CodeOf([&] { store.ApplyChanges(1); }), 20086);
  store.PutPage(dirty);
  store.ApplyChanges(1);
  EXPECT_EQ(StoredValue(store, numbers[0]), 1);
}

TEST_F(PageTest, CommitFailingHalfWayKeepsOnlyUnwrittenPagesInTheDirtyList) {
  TTestPageStore store(256, nvl::kDiskPageHeaderSize, 10);
  auto numbers = CommittedPages(store, 4);
  for (int32_t i = 0; i < 4; ++i) {
    TNVLPage* page = store.GetPage(1, numbers[i], kIndex);
    SetValue(page, 200 + i);
    store.PutPage(page);
  }
  // Writes go in page number order, so the first two pages are stored, the third write fails, and
  // the third and fourth pages stay dirty for the next commit.
  store.FailWriteAt(3);
  EXPECT_EQ(CodeOf([&] { store.ApplyChanges(1); }), kInjectedFaultCode);
  int32_t index;
  ASSERT_TRUE(store.FindSession(1, index));
  const nvl::TNVLSortedPageList& dirty = *store.GetSession(index).DirtyPages;
  ASSERT_EQ(dirty.Count(), 2);
  EXPECT_EQ(dirty.Key(0), numbers[2]);
  EXPECT_TRUE(dirty.PageAt(0)->IsDirty);
  EXPECT_EQ(StoredValue(store, numbers[0]), 200);
  EXPECT_EQ(StoredValue(store, numbers[2]), 102);

  store.ApplyChanges(1);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(StoredValue(store, numbers[i]), 200 + i);
  EXPECT_EQ(store.GetCacheList().Count(), 4);

  // A rollback after a failed commit keeps the added page that was written and
  // returns the others to the store.
  std::vector<int32_t> added;
  for (int i = 0; i < 3; ++i) {
    nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(store, 1, kIndex);
    SetValue(page.get(), 300 + i);
    added.push_back(page->PageNo);
  }
  // Of the three added pages the first is written and so committed before the fault. The rollback
  // must leave that one stored and give back the other two.
  store.FailWriteAt(2);
  EXPECT_EQ(CodeOf([&] { store.ApplyChanges(1); }), kInjectedFaultCode);
  store.CancelChanges(1);
  ASSERT_TRUE(store.Holds(added[0]));
  EXPECT_EQ(StoredValue(store, added[0]), 300);
  EXPECT_FALSE(store.Holds(added[1]));
  EXPECT_FALSE(store.Holds(added[2]));
}

TEST_F(PageTest, RollbackFailingHalfWayKeepsOnlyUnhandledPagesAndReturnsAddedPages) {
  TTestPageStore store;
  auto numbers = CommittedPages(store, 3);
  for (int32_t no : numbers) {
    TNVLPage* page = store.GetPage(1, no, kIndex);
    SetValue(page, 1);
    store.PutPage(page);
  }
  TNVLPage* added = store.AddPage(1, kIndex);
  int32_t addedNo = added->PageNo;
  store.PutPage(added);
  // Four pages are dirty, three changed and one added. The rollback handles the first, stops at
  // this pinned one and so leaves three, starting with numbers[1].
  TNVLPage* pinned = store.GetPage(1, numbers[1], kIndex);
  EXPECT_EQ(CodeOf([&] { store.CancelChanges(1); }), 20088);
  int32_t index;
  ASSERT_TRUE(store.FindSession(1, index));
  EXPECT_EQ(store.GetSession(index).DirtyPages->Count(), 3);
  EXPECT_EQ(store.GetSession(index).DirtyPages->Key(0), numbers[1]);
  store.PutPage(pinned);

  store.CancelChanges(1);
  EXPECT_EQ(store.GetSession(index).DirtyPages->Count(), 0);
  EXPECT_FALSE(store.Holds(addedNo)) << "the added page went back to the store";
  for (int32_t i = 0; i < 3; ++i) {
    TNVLPage* page = store.GetPage(1, numbers[i], kIndex);
    EXPECT_EQ(ValueOf(page), 100 + i);
    store.PutPage(page);
  }
}

TEST_F(PageTest, AddingAPageNumberThatIsCachedFreesTheCachedCopy) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 2)[1];
  TNVLPage* page = store.GetPage(2, no, kIndex);
  store.PutPage(page);
  // Another process frees the page and the store hands its number out again.
  store.InternalRemovePage(no);

  TNVLPage* added = store.AddPage(1, kIndex);
  ASSERT_EQ(added->PageNo, no);
  EXPECT_EQ(store.GetCacheList().Find(no), nullptr);
  SetValue(added, 55);
  store.PutPage(added);
  store.ApplyChanges(1);
  TNVLPage* seen = store.GetPage(2, no, kIndex);
  EXPECT_EQ(ValueOf(seen), 55);
  store.PutPage(seen);
}

TEST_F(PageTest, RemovedPagesAreFreedAtCommitOnly) {
  TTestPageStore store;
  auto numbers = CommittedPages(store, 2);
  store.RemovePage(1, numbers[0]);
  EXPECT_TRUE(store.Holds(numbers[0]));
  store.CancelChanges(1);
  store.ApplyChanges(1);
  EXPECT_TRUE(store.Holds(numbers[0])) << "rollback dropped the note";
  TNVLPage* cached = store.GetPage(2, numbers[0], kIndex);
  store.PutPage(cached);
  // Session 2's copy is cached and unpinned now; the commit has to free it too, or it would
  // outlive the stored page.
  store.RemovePage(1, numbers[0]);
  store.ApplyChanges(1);
  EXPECT_FALSE(store.Holds(numbers[0]));
  EXPECT_EQ(store.GetCacheList().Find(numbers[0]), nullptr);
}

TEST_F(PageTest, EvictionFreesTheLeastRecentlyUsedUnpinnedPages) {
  TTestPageStore store(256, nvl::kDiskPageHeaderSize, 1000);
  auto numbers = CommittedPages(store, 1001);
  std::vector<TNVLPage*> held;
  for (int32_t no : numbers) held.push_back(store.GetPage(1, no, kIndex));
  // Pinned pages cannot be evicted, so the cache may go one over its limit of 1000.
  EXPECT_EQ(store.GetCacheList().Count(), 1001);
  // Put back in order: page 0 is the least recently used, but pages 0 and 1 stay
  // pinned twice, so the walk passes them.
  store.GetPage(1, numbers[0], kIndex);
  store.GetPage(1, numbers[1], kIndex);
  for (TNVLPage* page : held) store.PutPage(page);
  // One page had to go to reach 1000. The first unpinned one in the walk is page 2, and with the
  // count at the limit the later puts evict nothing more.
  EXPECT_EQ(store.GetCacheList().Count(), 1000);
  EXPECT_NE(store.GetCacheList().Find(numbers[0]), nullptr);
  EXPECT_NE(store.GetCacheList().Find(numbers[1]), nullptr);
  EXPECT_EQ(store.GetCacheList().Find(numbers[2]), nullptr);
  store.PutPage(store.GetCacheList().Find(numbers[0]));
  store.PutPage(store.GetCacheList().Find(numbers[1]));
  EXPECT_EQ(store.GetCacheList().Count(), 1000);
}

TEST_F(PageTest, AddedPagesGetTypeAndARandomStamp) {
  TTestPageStore store;
  std::set<int32_t> stamps;
  for (int i = 0; i < 20; ++i) {
    nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(store, 1, nvl::kPageTypeTableBlob);
    EXPECT_EQ(page->GetPageType(), nvl::kPageTypeTableBlob);
    EXPECT_GE(page->GetChangeStamp(), 0);
    EXPECT_LT(page->GetChangeStamp(), nvl::kPageStampRandomBound);
    EXPECT_TRUE(page->IsDirty);
    stamps.insert(page->GetChangeStamp());
  }
  EXPECT_GT(stamps.size(), 1u);
  EXPECT_EQ(CodeOf([&] { store.Close(); }), 20097);
  store.ApplyChanges(1);
  store.Close();

  TTestPageStore bare(256, 0);
  nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(bare, 1, kIndex);
  EXPECT_TRUE(std::all_of(page->PageBuffer, page->PageBuffer + 256, [](uint8_t b) { return b == 0; }));
}

TEST_F(PageTest, PinnedPageHolderPutsThePageBack) {
  TTestPageStore store;
  int32_t no = CommittedPages(store, 1)[0];
  {
    nvl::TNVLPinnedPage a = nvl::TNVLPinnedPage::Get(store, 1, no, kIndex);
    nvl::TNVLPinnedPage b = nvl::TNVLPinnedPage::Get(store, 1, no, kIndex);
    EXPECT_EQ(a->UseCount, 2);
    // A move hands over the pin without a second get, so the count stays 2 and the source is
    // empty.
    nvl::TNVLPinnedPage moved = std::move(a);
    EXPECT_FALSE(a);
    b = std::move(moved);  // b's own pin is put back by the assignment
    EXPECT_EQ(b->UseCount, 1);
  }
  EXPECT_EQ(store.GetCacheList().Find(no)->UseCount, 0);
  nvl::TNVLPinnedPage c = nvl::TNVLPinnedPage::Get(store, 1, no, kIndex);
  SetValue(c.get(), 9);
  // Puts the page back before the holder goes out of scope, as the commit below needs it unpinned.
  c.Release();
  EXPECT_FALSE(c);
  store.ApplyChanges(1);
  EXPECT_EQ(StoredValue(store, no), 9);
}

}  // namespace
