// Page indexes: record counts and used bytes by page number, against a
// std::map of the same counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "tests/nivoladb/storage/TestPageStore.h"
#include "tests/support/EngineErrors.h"

using namespace nvl;
using nvltest::CodeOf;
using nvltest::TTestPageStore;

namespace {

constexpr int32_t kSession = 1;

struct TRecordIndex {
  explicit TRecordIndex(int32_t maxRecords, uint16_t pageSize = 256) : Store(pageSize), Index(&Store) {
    Index.MaxRecordsPerPage = maxRecords;
    Index.CreateIndex(kSession);
  }
  std::vector<int32_t> Walk() {
    std::vector<int32_t> pages;
    int32_t p;
    if (!Index.GetFirstRecordPage(kSession, p)) return pages;
    do pages.push_back(p);
    while (Index.GetNextRecordPage(kSession, pages.back(), p));
    return pages;
  }
  TTestPageStore Store;
  TNVLBTreeRecordPageIndex Index;
};

// What the bounded search must answer: among the last leaf's entries from the
// end (all but its first when it has two or more), then the first leaf's from
// the start (all but its last), the first page with room.
int32_t BruteForceFree(const std::map<int32_t, int32_t>& counts, int32_t maxRecords, int32_t firstLeafCount,
                       int32_t lastLeafCount) {
  std::vector<std::pair<int32_t, int32_t>> v(counts.begin(), counts.end());
  if (v.empty()) return -1;
  const int32_t n = static_cast<int32_t>(v.size());
  for (int32_t j = 0; j < std::max(1, lastLeafCount - 1); ++j)
    if (v[static_cast<size_t>(n - 1 - j)].second < maxRecords) return v[static_cast<size_t>(n - 1 - j)].first;
  for (int32_t j = 0; j < std::max(1, firstLeafCount - 1); ++j)
    if (v[static_cast<size_t>(j)].second < maxRecords) return v[static_cast<size_t>(j)].first;
  return -1;
}

TEST(RecordPageIndex, RandomCountsAgainstAMap) {
  const int32_t maxRecords = 4;
  TRecordIndex t(maxRecords);
  std::map<int32_t, int32_t> counts;
  std::mt19937 rng(3);
  for (int32_t step = 0; step < 4000; ++step) {
    const int32_t page = static_cast<int32_t>(rng() % 2400);
    auto it = counts.find(page);
    if (rng() % 3 != 0) {
      if (it != counts.end() && it->second == maxRecords) {
        ASSERT_EQ(CodeOf([&] { t.Index.AddRecord(kSession, page); }), 20106);
      } else {
        t.Index.AddRecord(kSession, page);
        ++counts[page];
      }
    } else if (it == counts.end()) {
      ASSERT_EQ(CodeOf([&] { t.Index.DeleteRecord(kSession, page); }), 20111);
    } else {
      t.Index.DeleteRecord(kSession, page);
      if (--it->second == 0) counts.erase(it);
    }
    if (step % 17 == 0) {
      ASSERT_NO_THROW(t.Index.CheckIntegrity(kSession));
      std::vector<int32_t> expected;
      for (const auto& [p, c] : counts) expected.push_back(p);
      ASSERT_EQ(t.Walk(), expected);
      // Find-free-room against the brute force over the same counts.
      TNVLKeyPath first, last;
      int32_t firstLeaf = 0, lastLeaf = 0;
      if (t.Index.GetFirstPosition(kSession, first)) firstLeaf = first.Items[first.ItemCount - 1].EntryCount;
      if (t.Index.GetLastPosition(kSession, last)) lastLeaf = last.Items[last.ItemCount - 1].EntryCount;
      int32_t found = -1;
      if (!t.Index.FindPageForNewRecord(kSession, found)) found = -1;
      ASSERT_EQ(found, BruteForceFree(counts, maxRecords, firstLeaf, lastLeaf));
    }
    if (step % 501 == 0) {
      // Record numbers in page order, both ways.
      int64_t recNo = 0;
      for (const auto& [p, c] : counts)
        for (int32_t i = 0; i < c; ++i, ++recNo) {
          if (rng() % 8) continue;
          int32_t page2, index;
          t.Index.GetRecordByRecNo(kSession, recNo, page2, index);
          ASSERT_EQ(page2, p);
          ASSERT_EQ(index, i);
          int64_t back;
          t.Index.GetRecNoByRecord(kSession, p, i, back);
          ASSERT_EQ(back, recNo);
        }
      ASSERT_EQ(CodeOf([&] {
                  int32_t a, b;
                  t.Index.GetRecordByRecNo(kSession, recNo, a, b);
                }),
                20113);
      t.Store.ApplyChanges(kSession);
    }
  }
  int32_t depth = 0;
  TNVLKeyPath p;
  ASSERT_TRUE(t.Index.GetFirstPosition(kSession, p));
  depth = p.ItemCount;
  EXPECT_GE(depth, 3);
  // Prior walk from the last page.
  std::vector<int32_t> backwards;
  int32_t page;
  ASSERT_TRUE(t.Index.GetLastRecordPage(kSession, page));
  do backwards.push_back(page);
  while (t.Index.GetPriorRecordPage(kSession, backwards.back(), page));
  std::vector<int32_t> expected;
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) expected.push_back(it->first);
  EXPECT_EQ(backwards, expected);
}

// An add handed the place where the search found its page counts there; a
// place that no longer holds the page's entry (entries moved by later adds and
// splits, or the place of another page) is passed over, not written.
TEST(RecordPageIndex, AddsAtAFoundPlaceOnlyWhereItHoldsThePage) {
  const int32_t maxRecords = 3;
  TRecordIndex t(maxRecords);
  std::map<int32_t, int32_t> counts;
  std::mt19937 rng(11);
  TNVLPageIndexPlace kept;
  auto add = [&](int32_t page, const TNVLPageIndexPlace* place) {
    if (counts.count(page) && counts[page] == maxRecords) {
      ASSERT_EQ(CodeOf([&] { t.Index.AddRecord(kSession, page, place); }), 20106);
      return;
    }
    t.Index.AddRecord(kSession, page, place);
    ++counts[page];
  };
  for (int32_t step = 0; step < 3000; ++step) {
    TNVLPageIndexPlace place;
    int32_t found;
    switch (rng() % 4) {
      case 0:  // the search, then its page
        if (t.Index.FindPageForNewRecord(kSession, found, &place)) add(found, &place);
        break;
      case 1:  // remember a place for later
        t.Index.FindPageForNewRecord(kSession, found, &kept);
        break;
      default:  // any page, with a remembered place that may be stale
        add(static_cast<int32_t>(rng() % 1500), &kept);
        break;
    }
  }
  ASSERT_NO_THROW(t.Index.CheckIntegrity(kSession));
  std::map<int32_t, int32_t> seen;
  TNVLKeyPath path;
  for (bool ok = t.Index.GetFirstPosition(kSession, path); ok; ok = t.Index.GetNextPosition(kSession, path))
    seen[t.Index.GetPageNo(kSession, path)] = t.Index.GetPageRecordCount(kSession, path);
  EXPECT_EQ(seen, counts);
}

TEST(RecordPageIndex, SmallCases) {
  TRecordIndex t(3);
  int32_t page = 0;
  EXPECT_FALSE(t.Index.FindPageForNewRecord(kSession, page));
  t.Index.AddRecord(kSession, 57);
  TNVLKeyPath path;
  ASSERT_TRUE(t.Index.GetPosition(kSession, 57, path));
  EXPECT_EQ(t.Index.GetPageRecordCount(kSession, path), 1);
  t.Index.DeleteRecord(kSession, 57);
  EXPECT_TRUE(t.Walk().empty());
  EXPECT_EQ(CodeOf([&] { t.Index.DeleteRecord(kSession, 57); }), 20111);

  // Pages 3, 9, 12, all full but page 9.
  for (int32_t p : {3, 9, 12})
    for (int32_t i = 0; i < (p == 9 ? 1 : 3); ++i) t.Index.AddRecord(kSession, p);
  EXPECT_EQ(CodeOf([&] { t.Index.AddRecord(kSession, 3); }), 20106);
  ASSERT_TRUE(t.Index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 9);
  int32_t index;
  t.Index.GetRecordByRecNo(kSession, 3, page, index);
  EXPECT_EQ(page, 9);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(CodeOf([&] { t.Index.GetNextRecordPage(kSession, 4, page); }), 20104);
  EXPECT_EQ(CodeOf([&] { t.Index.GetPriorRecordPage(kSession, 4, page); }), 20105);
  int64_t recNo;
  EXPECT_EQ(CodeOf([&] { t.Index.GetRecNoByRecord(kSession, 4, 0, recNo); }), 20114);

  // A leaf holding only page 3 with room.
  TRecordIndex u(3);
  u.Index.AddRecord(kSession, 3);
  ASSERT_TRUE(u.Index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 3);

  // Empty paths and a missing tree.
  TNVLKeyPath empty;
  EXPECT_EQ(CodeOf([&] { u.Index.GetNextPosition(kSession, empty); }), 20099);
  EXPECT_EQ(CodeOf([&] { u.Index.GetPriorPosition(kSession, empty); }), 20101);
  EXPECT_EQ(CodeOf([&] { u.Index.GetPageValue(kSession, empty); }), 20107);
  EXPECT_EQ(CodeOf([&] { u.Index.SetPageValue(kSession, empty, 1); }), 20108);
  EXPECT_EQ(CodeOf([&] { u.Index.GetPageNo(kSession, empty); }), 20103);
  u.Index.DropIndex(kSession);
  EXPECT_EQ(u.Index.GetRootPageNo(), -1);
  u.Store.ApplyChanges(kSession);
  EXPECT_EQ(u.Store.GetPageCount(), 0);
  EXPECT_EQ(CodeOf([&] { u.Index.GetFirstPosition(kSession, empty); }), 20115);
  EXPECT_EQ(CodeOf([&] { u.Index.GetLastPosition(kSession, empty); }), 20116);
  EXPECT_EQ(CodeOf([&] { u.Index.GetPosition(kSession, 3, empty); }), 20117);
  EXPECT_EQ(CodeOf([&] { u.Index.AddRecord(kSession, 3); }), 20118);
  EXPECT_EQ(CodeOf([&] { u.Index.DeleteRecord(kSession, 3); }), 20110);
}

TEST(RecordPageIndex, EmptyIndexKeepsTheRoot) {
  TRecordIndex t(100);
  for (int32_t p = 0; p < 300; ++p) t.Index.AddRecord(kSession, p);
  t.Store.ApplyChanges(kSession);
  const int32_t root = t.Index.GetRootPageNo();
  EXPECT_GT(t.Store.GetPageCount(), 3);
  t.Index.EmptyIndex(kSession);
  t.Store.ApplyChanges(kSession);
  EXPECT_EQ(t.Store.GetPageCount(), 1);
  EXPECT_EQ(t.Index.GetRootPageNo(), root);
  EXPECT_TRUE(t.Walk().empty());
  t.Index.AddRecord(kSession, 8);
  EXPECT_EQ(t.Walk(), std::vector<int32_t>{8});
}

// A BLOB page of data size D with v bytes in use takes a BLOB of a bytes only
// while v + a < D - 2.
TEST(BlobPageIndex, RoomBelowTheDataSize) {
  TTestPageStore store(512);
  TNVLBTreeBlobPageIndex index(&store);
  index.CreateIndex(kSession);
  const int32_t d = store.GetDataSize();
  EXPECT_TRUE(index.CanAddNewItem(100, d - 103));
  EXPECT_FALSE(index.CanAddNewItem(100, d - 102));
  index.AddBlob(kSession, 100, 5);
  int32_t page = -1;
  ASSERT_TRUE(index.FindPageForNewBlob(kSession, d - 103, page));
  EXPECT_EQ(page, 5);
  EXPECT_FALSE(index.FindPageForNewBlob(kSession, d - 102, page));
  EXPECT_EQ(CodeOf([&] { index.AddBlob(kSession, d - 102, 5); }), 20106);
  index.AddBlob(kSession, 40, 5);
  index.DeleteBlob(kSession, 100, 5);
  TNVLKeyPath path;
  ASSERT_TRUE(index.GetPosition(kSession, 5, path));
  EXPECT_EQ(index.GetPageValue(kSession, path), 40);
  index.DeleteBlob(kSession, 40, 5);
  EXPECT_FALSE(index.GetPosition(kSession, 5, path));
}

// Page values are 16 bits: amounts that do not fit, and takes of more than a
// page holds, are refused instead of leaving a count cut to its low bits; an
// amount of 0 makes no entry.
TEST(PageIndex, ValuesStayWithinSixteenBits) {
  TRecordIndex t(0x7FFFFFFF);
  TNVLKeyPath path;
  EXPECT_EQ(CodeOf([&] { t.Index.AddPageItem(kSession, 0x10000, 7); }), 20106);
  EXPECT_EQ(CodeOf([&] { t.Index.AddPageItem(kSession, -1, 7); }), 20106);
  EXPECT_FALSE(t.Index.GetPosition(kSession, 7, path));
  t.Index.AddPageItem(kSession, 0, 7);
  EXPECT_FALSE(t.Index.GetPosition(kSession, 7, path));
  t.Index.AddPageItem(kSession, 0xFFFF, 7);
  EXPECT_EQ(CodeOf([&] { t.Index.AddPageItem(kSession, 1, 7); }), 20106);
  EXPECT_EQ(CodeOf([&] { t.Index.DeletePageItem(kSession, 0x10000, 7); }), 20112);
  t.Index.DeletePageItem(kSession, 5, 7);
  ASSERT_TRUE(t.Index.GetPosition(kSession, 7, path));
  EXPECT_EQ(t.Index.GetPageValue(kSession, path), 0xFFFA);
  EXPECT_EQ(CodeOf([&] { t.Index.DeletePageItem(kSession, 0xFFFB, 7); }), 20112);
  t.Index.DeletePageItem(kSession, 0xFFFA, 7);
  EXPECT_FALSE(t.Index.GetPosition(kSession, 7, path));
  EXPECT_NO_THROW(t.Index.CheckIntegrity(kSession));
}

// A view put back through itself: with the thread's spare views all taken up
// the view is freed on the way, and the page must still go back unpinned.
TEST(PageIndex, ViewPutBackThroughItself) {
  TRecordIndex t(4);
  TNVLBTreePagePtr view = t.Index.GetIndexPage(kSession, t.Index.GetRootPageNo());
  TNVLPage* page = view->Page;
  {
    std::vector<TNVLBTreePagePtr> spare;
    for (int i = 0; i < 100; ++i) spare.push_back(t.Index.GetIndexPage(kSession, t.Index.GetRootPageNo()));
  }
  ASSERT_EQ(page->UseCount, 1);
  view->PutIndexPage(view);
  EXPECT_FALSE(view);
  EXPECT_EQ(page->UseCount, 0);
}

}  // namespace
