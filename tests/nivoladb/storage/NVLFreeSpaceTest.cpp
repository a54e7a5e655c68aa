#include <gtest/gtest.h>

#include <random>
#include <set>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using disktest::Bytes;
using disktest::Pw;
using disktest::ReadAll;
using nvl::TNVLDatabaseFreeSpaceManager;
using nvl::TNVLDiskPageManager;
using nvltest::CodeOf;

namespace {

struct FreeSpaceDb {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;

  FreeSpaceDb(uint16_t pageSize, uint16_t extent) { m.CreateAndOpenDatabase(name, Pw(""), pageSize, extent); }
  TNVLDatabaseFreeSpaceManager& fsm() { return *m.FreeSpaceManager(); }
  int64_t FileSize() { return m.DatabaseFile().GetSize(); }
  int64_t SizeFor(int32_t pages) { return 380 + static_cast<int64_t>(pages) * m.GetPageSize(); }
  uint8_t Byte(int32_t page, int32_t offset) {
    uint8_t b = 0;
    m.ReadPageRegion(&b, page, static_cast<uint16_t>(offset), 1);
    return b;
  }
};

}  // namespace

TEST(FreeSpace, GrowthReuseAndTruncationFollowTheMaps) {
  FreeSpaceDb db(4096, 8);
  TNVLDatabaseFreeSpaceManager& f = db.fsm();
  EXPECT_EQ(f.PfsInterval(), 32448);
  EXPECT_EQ(f.EamInterval(), 129792);
  EXPECT_EQ(f.GetPage(), 2);
  EXPECT_EQ(db.m.GetDbHeader()->PageCount, 6);
  EXPECT_EQ(db.m.GetDbHeader()->LastUsedPage, 2);
  EXPECT_EQ(db.FileSize(), db.SizeFor(6));
  for (int32_t want = 3; want <= 7; ++want) EXPECT_EQ(f.GetPage(), want);
  EXPECT_EQ(db.Byte(0, 40), 0xFF);             // pages 0 to 7 used
  EXPECT_EQ(db.Byte(1, 40) & 3, 3);            // extent 0 full
  EXPECT_EQ(db.m.GetDbHeader()->PageCount, 14);  // grown by max(6 / 10, 8)

  // A page freed in the middle comes back first; the file does not grow.
  f.FreePage(4);
  EXPECT_EQ(db.Byte(1, 40) & 3, 1);
  EXPECT_EQ(CodeOf([&] { f.FreePage(4); }), 30427);
  EXPECT_EQ(f.GetPage(), 4);
  EXPECT_EQ(db.m.GetDbHeader()->PageCount, 14);
  EXPECT_EQ(CodeOf([&] { f.SetPageUsageToPFS(4, true); }), 30425);
  EXPECT_EQ(CodeOf([&] { f.SetPageUsageToPFS(14, true); }), 30430);
  EXPECT_EQ(CodeOf([&] { f.CheckPageNoForSystemPages(1); }), 30434);

  // Fill up to 40 pages, then free the tail: it is cut in whole steps of 8.
  while (db.m.GetDbHeader()->LastUsedPage < 39) f.GetPage();
  int32_t count = db.m.GetDbHeader()->PageCount;
  for (int32_t p = 39; p >= 20; --p) f.FreePage(p);
  int32_t step = std::max(count / 10, 8);
  int32_t tail = db.m.GetDbHeader()->PageCount - db.m.GetDbHeader()->LastUsedPage - 1;
  EXPECT_EQ(db.m.GetDbHeader()->LastUsedPage, 19);
  EXPECT_LT(tail, std::max(db.m.GetDbHeader()->PageCount / 10, 8));
  EXPECT_LT(db.m.GetDbHeader()->PageCount, count - step);
  EXPECT_EQ(db.FileSize(), db.SizeFor(db.m.GetDbHeader()->PageCount));
  db.m.TruncateDatabase();
  EXPECT_EQ(db.m.GetDbHeader()->PageCount, 20);
  EXPECT_EQ(db.FileSize(), db.SizeFor(20));
  EXPECT_EQ(f.PageCount(), 20);
}

TEST(FreeSpace, MapArithmetic) {
  // Page size 512: D = 472, a PFS page every 3776 pages; with 3 pages per
  // extent an EAM page every 5664 pages, moved up by one where that is a PFS
  // page (every second one).
  FreeSpaceDb db(512, 3);
  TNVLDatabaseFreeSpaceManager& f = db.fsm();
  EXPECT_EQ(f.PfsInterval(), 3776);
  EXPECT_EQ(f.EamInterval(), 5664);
  EXPECT_EQ(f.EamPageNoForEamPagePosition(0), 1);
  EXPECT_EQ(f.EamPageNoForEamPagePosition(1), 5664);
  EXPECT_EQ(f.EamPageNoForEamPagePosition(2), 11329);
  EXPECT_EQ(f.EamPageNoToEamPagePosition(11329), 2);
  EXPECT_EQ(f.EamPageNoForPageNo(11330), 11329);
  EXPECT_EQ(f.PfsPageNoForPageNo(7551), 3776);
  for (int32_t p : {0, 1, 3776, 5664, 7552, 11328, 11329}) EXPECT_TRUE(f.IsPagePfsOrEam(p)) << p;
  for (int32_t p : {2, 3777, 5665, 11330}) EXPECT_FALSE(f.IsPagePfsOrEam(p)) << p;
  int32_t first, last;
  f.PfsPositionsForExtentPosition(1258, first, last);  // pages 3774 to 3776
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);
}

// Random allocation and release against a model of the used pages, at page
// sizes whose maps cover few pages, so that growth and truncation pass PFS and
// EAM boundaries again and again (at 128 bytes and 2 pages per extent a PFS
// and an EAM page stand side by side every 704 pages).
TEST(FreeSpace, RandomAllocationAndReleaseMatchAModel) {
  for (auto [pageSize, extent] : {std::pair<uint16_t, uint16_t>{512, 8}, {512, 3}, {128, 2}}) {
    SCOPED_TRACE(testing::Message() << pageSize << "/" << extent);
    FreeSpaceDb db(pageSize, extent);
    TNVLDatabaseFreeSpaceManager& f = db.fsm();
    std::mt19937 rng(extent);
    std::set<int32_t> used;
    std::vector<int32_t> usedList;
    auto check = [&] {
      const nvl::TNVLDBHeader& h = *db.m.GetDbHeader();
      ASSERT_EQ(h.LastUsedPage, used.empty() ? -1 : *used.rbegin());
      ASSERT_EQ(db.FileSize(), db.SizeFor(h.PageCount));
      ASSERT_FALSE(h.PageCount > 0 && f.IsPagePfsOrEam(h.PageCount - 1));
    };
    // Grow to about 12000 pages, shrink to a few hundred, grow again.
    for (int phase = 0; phase < 3; ++phase) {
      size_t target = phase == 1 ? 300 : 12000;
      int ops = phase == 1 ? 12000 : 15000;
      for (int i = 0; i < ops; ++i) {
        bool alloc = used.size() < target ? rng() % 4 != 0 : rng() % 4 == 0;
        if (alloc || used.empty()) {
          int32_t p = f.GetPage();
          ASSERT_FALSE(f.IsPagePfsOrEam(p)) << p;
          ASSERT_TRUE(used.insert(p).second) << "handed out twice: " << p;
          usedList.push_back(p);
        } else {
          size_t k = rng() % usedList.size();
          int32_t p = usedList[k];
          usedList[k] = usedList.back();
          usedList.pop_back();
          used.erase(p);
          f.FreePage(p);
        }
        if (i % 500 == 0) check();
      }
      check();
      // Every PFS bit agrees with the model.
      const int32_t count = db.m.GetDbHeader()->PageCount;
      for (int32_t p = 0; p < count; ++p) {
        bool bit = (db.Byte(f.PfsPageNoForPageNo(p), 40 + (p % f.PfsInterval()) / 8) >> (p % 8)) & 1;
        ASSERT_EQ(bit, used.count(p) > 0 || f.IsPagePfsOrEam(p)) << p;
      }
    }
    // Freed pages come back before the file grows.
    int32_t count = db.m.GetDbHeader()->PageCount;
    int32_t holes = 0;
    for (int32_t p = 0; p < count; ++p) holes += !used.count(p) && !f.IsPagePfsOrEam(p);
    for (int32_t i = 0; i < holes; ++i) f.GetPage();
    EXPECT_EQ(db.m.GetDbHeader()->PageCount, count);
    f.GetPage();
    EXPECT_GT(db.m.GetDbHeader()->PageCount, count);
  }
}

// At 128 bytes and 2 pages per extent PFS page 704 and EAM page 705 stand
// side by side. With 783 pages, page 706 the last used one and 703 below it,
// freeing 706 leaves a tail of 79 pages and a step of 78: the cut must not stop
// between the two map pages, or EAM page 705 would be gone while PFS page 704
// says its range exists, and no later allocation could read it.
TEST(FreeSpace, TruncationNeverLeavesAMapPageLast) {
  FreeSpaceDb db(128, 2);
  TNVLDatabaseFreeSpaceManager& f = db.fsm();
  while (db.m.GetDbHeader()->LastUsedPage < 706) f.GetPage();
  db.m.ExtendFile(783 - db.m.GetDbHeader()->PageCount);
  db.m.SaveDBHeader();
  f.FreePage(706);
  int32_t count = db.m.GetDbHeader()->PageCount;
  EXPECT_FALSE(f.IsPagePfsOrEam(count - 1)) << count;
  EXPECT_EQ(db.FileSize(), db.SizeFor(count));
  std::set<int32_t> handed;
  for (int i = 0; i < 100; ++i) {
    int32_t p = f.GetPage();
    EXPECT_FALSE(f.IsPagePfsOrEam(p)) << p;
    EXPECT_TRUE(handed.insert(p).second) << p;
  }
}

// A cut of the file that fails part-way, at any write of it, leaves the file
// holding every page the header on disk counts: a header that counts pages the
// file no longer has would send later reads of map pages past its end.
TEST(FreeSpace, AFailedCutLeavesEveryCountedPageInTheFile) {
  auto countOnDisk = [](const std::string& name) { return vcl::LoadLEI32(&ReadAll(name)[30]); };
  for (bool whole : {false, true}) {
    for (int32_t k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << whole << " " << k);
      FreeSpaceDb db(512, 8);
      TNVLDatabaseFreeSpaceManager& f = db.fsm();
      int32_t last = -1;
      for (int i = 0; i < 30; ++i) last = f.GetPage();
      db.m.ExtendFile(40);
      db.m.SaveDBHeader();
      nvl::TNVLFileFaults faults;
      faults[nvl::TNVLFileOperation::Write].FailAt = k;
      faults[nvl::TNVLFileOperation::Write].FailCount = 1000;
      db.m.DatabaseFile().SetFaults(&faults);
      int32_t code = CodeOf([&] {
        if (whole)
          db.m.TruncateDatabase();
        else
          f.FreePage(last);
      });
      db.m.DatabaseFile().SetFaults(nullptr);
      EXPECT_GE(db.FileSize(), db.SizeFor(countOnDisk(db.name)));
      if (code == 0) {
        EXPECT_LT(countOnDisk(db.name), last + 40);  // it did cut
        break;
      }
    }
  }
}
