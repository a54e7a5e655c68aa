/*
 * Tests the record page and BLOB page views, and the byte layout of the BLOB header and page-list
 * link. A page is added and pinned under id -2, a view is laid over it, and the view's calls
 * change the page's bytes. The page tests release their pin and then cancel the changes of -2, so
 * the added pages are never applied to the file.
 */
#include <gtest/gtest.h>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using disktest::Bytes;
using nvltest::CodeOf;

TEST(RecordPages, SlotsPerPageAndTheLayoutCheck) {
  // The counts fit a bitmap of one bit per slot plus the records, together at most 4055 bytes: 400
  // records of 10 take 4000 + 50, while 401 would take 4010 + 51 = 4061. One slot of 4054 takes
  // 4055 with its bitmap byte; one of 4055 no longer fits.
  const std::pair<int32_t, int32_t> cases[] = {{1, 3604}, {10, 400}, {100, 40}, {1000, 4}, {4054, 1}, {4055, 0}};
  for (auto [size, slots] : cases) EXPECT_EQ(nvl::NVLRecordsPerPage(4056, size), slots) << size;
  nvltest::TempDir d;
  nvl::TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(d.File("db"), disktest::Pw(""), 4096, 8);
  nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(m, -2, nvl::kPageTypeTableRecord);
  EXPECT_EQ(CodeOf([&] { nvl::TNVLSmallRecordPage(page.get(), 100, 41); }), 20140);
  nvl::TNVLSmallRecordPage view(page.get(), 100, 40);
  uint8_t record[100] = {7};
  nvl::TNVLPageItemID id;
  for (int i = 0; i < 40; ++i) view.AddRecord(record, id);
  EXPECT_EQ(CodeOf([&] { view.AddRecord(record, id); }), 20141);
  ASSERT_TRUE(view.DeleteRecord({page->PageNo, 3}));
  EXPECT_FALSE(view.DeleteRecord({page->PageNo, 3}));
  EXPECT_EQ(view.AddRecord(record, id), 3) << "the lowest free slot is reused";
  int32_t below;
  view.GetRecNoOnPage({page->PageNo, 10}, below);
  EXPECT_EQ(below, 10);
  page.Release();
  m.CancelChanges(-2);
}

// The record count is that of the used slots: bits of the bitmap past the last
// slot (a damaged page) are not counted.
TEST(RecordPages, CountHoldsTheUsedSlotsOnly) {
  nvltest::TempDir d;
  nvl::TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(d.File("db"), disktest::Pw(""), 4096, 8);
  const std::pair<int32_t, int32_t> cases[] = {{40, 0}, {40, 40}, {13, 1}, {13, 13}, {9, 5}, {1, 1}};
  for (auto [slots, used] : cases) {
    nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(m, -2, nvl::kPageTypeTableRecord);
    nvl::TNVLSmallRecordPage view(page.get(), 100, slots);
    uint8_t record[100] = {1};
    nvl::TNVLPageItemID id;
    for (int32_t i = 0; i < used; ++i) view.AddRecord(record, id);
    // Sets the spare high bits of the last bitmap byte. With 13 slots byte 1 gets 0xE0, so
    // counting whole bytes would give 16 for 13 used slots. With 40 slots no bit is spare and byte
    // 5 lies past the bitmap, hence the condition.
    if (slots % 8) page->GetPageData()[slots / 8] |= static_cast<uint8_t>(0xFF << (slots % 8));
    EXPECT_EQ(view.GetRecordCount(), used) << slots << " slots";
    page.Release();
  }
  m.CancelChanges(-2);
}

TEST(BlobPages, IdsSkipTheMarkersAndClashes) {
  nvltest::TempDir d;
  nvl::TNVLDiskPageManager m;
  // The 255 BLOB headers of 22 bytes added below take 5610 bytes, more than the 4056 that a
  // 4096-byte page offers.
  m.CreateAndOpenDatabase(d.File("db"), disktest::Pw(""), 8192, 8);
  nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Add(m, -2, nvl::kPageTypeTableBlob);
  nvl::TNVLSmallBlobPage view(page.get());
  nvl::TNVLDiskBLOBCache value;
  value.Data.assign(5, 'x');
  value.Size = 5;
  nvl::TNVLPageItemID ref;
  for (int i = 0; i < 3; ++i) view.AddBlob(value, ref);
  int32_t freed;
  view.DeleteBlob({page->PageNo, 1}, freed);
  EXPECT_EQ(freed, nvl::NVLDiskBlobHeaderSize + 5);
  EXPECT_EQ(view.GetNewBlobID(), 3) << "the count, 2, is taken";
  EXPECT_EQ(CodeOf([&] { view.DeleteBlob({page->PageNo, 1}, freed); }), 20171);
  // 255 reads as either kind of BLOB: it is never handed out.
  value.Data.clear();
  while (view.GetBlobCount() < 255) view.AddBlob(value, ref);
  // The ids in use are 0, 2 to 254 and 256, which makes 255 BLOBs. The search starts at the count,
  // 255, passes over it and the taken 256, and gives 257.
  EXPECT_EQ(view.GetNewBlobID(), 257);
  nvl::TNVLDiskBLOBCache back;
  EXPECT_FALSE(view.ReadBlob(back, {page->PageNo, 255}));
  ASSERT_TRUE(view.ReadBlob(back, {page->PageNo, 2}));
  EXPECT_EQ(back.Data, std::vector<uint8_t>(5, 'x'));
  page.Release();
  m.CancelChanges(-2);
}

// The BLOB header and a large BLOB's page-list link, to the byte.
TEST(BlobPages, HeaderAndPageListLinkAreLaidOutToTheByte) {
  uint8_t b[nvl::NVLDiskBlobHeaderSize + nvl::NVLBlobPageListLinkSize] = {};
  // Fields are packed without padding, low byte first: 2 + 4 + 8 + 8 bytes of header, then 4 + 2 +
  // 4 of link. The differing bytes expose a swapped order or a misplaced field, and -2 a lost
  // sign.
  nvl::TNVLDiskBlobHeader{0x0102, 0x03040506, 0x0708090A0B0C0D0ELL, -2}.Store(b);
  nvl::TNVLBlobPageListLink{0x11121314, 0x1516, 0x1718191A}.Store(b + nvl::NVLDiskBlobHeaderSize);
  const uint8_t expected[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0xFE, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x13, 0x12, 0x11, 0x16, 0x15, 0x1A, 0x19, 0x18, 0x17};
  static_assert(sizeof(expected) == sizeof(b));
  EXPECT_EQ(Bytes(b, b + sizeof(b)), Bytes(expected, expected + sizeof(expected)));

  const nvl::TNVLDiskBlobHeader h = nvl::TNVLDiskBlobHeader::Load(b);
  EXPECT_EQ(h.Id, 0x0102);
  EXPECT_EQ(h.BlockCount, 0x03040506);
  EXPECT_EQ(h.StoredLength, 0x0708090A0B0C0D0ELL);
  EXPECT_EQ(h.Size, -2);
  const nvl::TNVLBlobPageListLink link = nvl::TNVLBlobPageListLink::Load(b + nvl::NVLDiskBlobHeaderSize);
  EXPECT_EQ(link.FirstListPage, 0x11121314);
  EXPECT_EQ(link.FirstListOffset, 0x1516);
  EXPECT_EQ(link.DataPageCount, 0x1718191A);
}
