// The MEMORY page store and record store on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nivoladb/storage/NVLMemEngine.h"
#include "nivoladb/streams/NVLCompression.h"
#include "platform/rtl/Endian.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvltest::CodeOf;

// The capacity grows in steps of 50 page numbers; a buffer is allocated only for
// a number handed out.
TEST(MemoryPageStore, NumbersGrowInStepsOf50AndAreReusedWithTheirBytes) {
  // The numbers are followed through one full cycle: 51 added, number 1 freed and handed out
  // again, then 3, 5 and 7 freed together. What is expected later depends on the state left by the
  // steps before it, so the order matters.
  nvl::TNVLMemoryPageManager store;
  std::vector<nvl::TNVLPage*> pages;
  for (int i = 0; i < 51; ++i) {
    pages.push_back(store.AddPage(-2, nvl::kPageTypeTableIndex));
    EXPECT_EQ(pages.back()->PageNo, i);
    EXPECT_FALSE(pages.back()->OwnBuffer);
    EXPECT_EQ(pages.back()->PageBuffer, store.StoredBuffer(i));
    // Checked after the first page alone: the capacity has already jumped to 50 while one buffer
    // exists. The 51st page, number 50, is the one that takes the capacity to 100.
    if (i == 0) {
      EXPECT_EQ(store.GetCapacity(), 50);
      EXPECT_EQ(store.GetBufferCount(), 1);
    }
  }
  EXPECT_EQ(store.GetCapacity(), 100);
  EXPECT_EQ(store.GetBufferCount(), 51);
  // The 16 marked bytes make the buffer of page 1 recognisable, so its byte 15 can show below that
  // the number came back with the same buffer.
  std::memset(pages[1]->GetPageData(), 0xAB, 16);
  for (nvl::TNVLPage* p : pages) store.PutPage(p);
  store.ApplyChanges(-2);
  store.RemovePage(-2, 1);
  store.ApplyChanges(-2);
  EXPECT_FALSE(store.IsPageUsed(1));
  nvl::TNVLPage* again = store.AddPage(-2, nvl::kPageTypeTableIndex);
  EXPECT_EQ(again->PageNo, 1);
  EXPECT_EQ(again->GetPageData()[15], 0xAB) << "the old buffer, with its old bytes";
  store.PutPage(again);
  store.ApplyChanges(-2);
  // 51 pages, less the removed one, plus the reused one.
  EXPECT_EQ(store.GetPageCount(), 51);
  // Freed numbers come back lowest first, whatever the order they were freed in,
  // and only then does the highest number grow.
  for (int32_t no : {7, 3, 5}) store.RemovePage(-2, no);
  store.ApplyChanges(-2);
  std::vector<int32_t> numbers;
  // Freed as 7, 3, 5, the numbers return as 3, 5, 7. The fourth request finds none free and takes
  // 51, one above the highest number so far, 50.
  for (int i = 0; i < 4; ++i) {
    nvl::TNVLPage* page = store.AddPage(-2, nvl::kPageTypeTableIndex);
    numbers.push_back(page->PageNo);
    store.PutPage(page);
  }
  store.ApplyChanges(-2);
  EXPECT_EQ(numbers, (std::vector<int32_t>{3, 5, 7, 51}));

  // Number 77 lies below the capacity of 100 but was never handed out, so it has no stored buffer.
  // Reading and writing it fail with separate codes.
  nvl::TNVLPage stray(&store);
  stray.PageNo = 77;
  EXPECT_EQ(CodeOf([&] { store.InternalReadPage(&stray); }), 10392);
  EXPECT_EQ(CodeOf([&] { store.InternalWritePage(&stray); }), 10393);
}

// A page that took a buffer of its own (enlarged for a split) goes back to being a
// view of the stored buffer once written, with its bytes: the store's pages are
// not held twice.
TEST(MemoryPageStore, AWrittenPageIsAViewOfTheStoredBuffer) {
  nvl::TNVLMemoryPageManager store;
  nvl::TNVLPage* page = store.AddPage(-2, nvl::kPageTypeTableIndex);
  const int32_t no = page->PageNo;
  // Asking for 64 bytes more than a page makes the page leave the stored buffer for one of its
  // own.
  page->EnlargePageBuffer(page->GetPageSize() + 64);
  ASSERT_TRUE(page->OwnBuffer);
  std::memset(page->GetPageData(), 0x3C, 32);
  // The bytes were changed through a raw pointer, so the page is marked by hand as needing to be
  // written.
  page->IsDirty = true;
  store.PutPage(page);
  // The total is read after PutPage, so a drop below it comes from ApplyChanges.
  const int32_t before = nvl::MemoryManager->TotalAllocated();
  store.ApplyChanges(-2);
  EXPECT_LT(nvl::MemoryManager->TotalAllocated(), before) << "the page's own buffer was released";
  nvl::TNVLPage* cached = store.GetPage(-2, no, nvl::kPageTypeTableIndex);
  EXPECT_FALSE(cached->OwnBuffer);
  EXPECT_EQ(cached->PageBuffer, store.StoredBuffer(no));
  EXPECT_EQ(cached->GetPageData()[31], 0x3C);
  store.PutPage(cached);
}

TEST(MemoryPageStore, StreamFormRoundTrip) {
  nvl::TNVLMemoryPageManager store;
  for (int i = 0; i < 3; ++i) {
    nvl::TNVLPage* p = store.AddPage(-2, nvl::kPageTypeTableIndex);
    // Page i starts with 10 + i, so page 2 can be told by the value 12 both in the stream and in
    // the loaded store.
    p->GetPageData()[0] = static_cast<uint8_t>(10 + i);
    store.PutPage(p);
  }
  store.ApplyChanges(-2);
  nvl::TNVLMemoryStream stream;
  store.SaveToStream(&stream);
  // 20 fixed bytes, the marks in their own form, then all 50 pages.
  nvl::TNVLBitsArray marks;
  // The length of the marks is measured on an array of the same 50 bits instead of being written
  // here as a number.
  marks.SetSize(50);
  nvl::TNVLMemoryStream marksForm;
  marks.SaveToStream(marksForm);
  EXPECT_EQ(stream.Size(), 20 + marksForm.Size() + 50 * 4096);
  uint8_t head[20];
  stream.SetPosition(0);
  stream.ReadBuffer(head, 20);
  // The little-endian fields take 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes. Offset 0 holds the capacity, 4
  // the highest page number, 12 the page size and 16 the page count.
  EXPECT_EQ(vcl::LoadLEI32(head), 50);
  EXPECT_EQ(vcl::LoadLEI32(head + 4), 2);
  EXPECT_EQ(vcl::LoadLEI32(head + 8), 50);
  EXPECT_EQ(vcl::LoadLE16(head + 12), 4096);
  EXPECT_EQ(vcl::LoadLE16(head + 14), 0);
  EXPECT_EQ(vcl::LoadLEI32(head + 16), 3);
  std::vector<uint8_t> page(4096);
  // Pages lie in number order, so page 2 follows the fixed bytes, the marks and two whole pages.
  stream.SetPosition(20 + marksForm.Size() + 2 * 4096);
  stream.ReadBuffer(page.data(), 4096);
  EXPECT_EQ(page[0], 12);
  // A page number never handed out has no buffer and is written as zeros.
  stream.SetPosition(20 + marksForm.Size() + 49 * 4096);
  stream.ReadBuffer(page.data(), 4096);
  EXPECT_EQ(page, std::vector<uint8_t>(4096, 0));
  stream.SetPosition(0);
  nvl::TNVLMemoryPageManager loaded;
  loaded.LoadFromStream(&stream);
  EXPECT_EQ(loaded.GetCapacity(), 50);
  EXPECT_EQ(loaded.GetHighestPageNo(), 2);
  EXPECT_EQ(loaded.GetPageCount(), 3);
  EXPECT_TRUE(loaded.IsPageUsed(2));
  EXPECT_FALSE(loaded.IsPageUsed(3));
  EXPECT_EQ(loaded.StoredBuffer(2)[0], 12);
  // A stream cut short is refused.
  nvl::TNVLMemoryStream cut;
  stream.SetPosition(0);
  // 1000 bytes go past the fixed part but end far short of the 50 * 4096 = 204800 bytes of pages.
  cut.CopyFrom(stream, 1000);
  cut.SetPosition(0);
  nvl::TNVLMemoryPageManager refused;
  EXPECT_NE(CodeOf([&] { refused.LoadFromStream(&cut); }), 0);
}

// Gives a record of 8 bytes, the size the stores below are created with, each byte holding the low
// 8 bits of v. The vector is a temporary at the call sites, so its data() is valid only until the
// call ends.
std::vector<uint8_t> Rec(int v) {
  return std::vector<uint8_t>(8, static_cast<uint8_t>(v));
}

// The slot travels in RecordID.PageNo. The buffer is borrowed and must outlive the returned info.
nvl::TNVLNavigationInfo Nav(nvl::TNVLGetRecordMode mode, int32_t slot, uint8_t* buffer) {
  nvl::TNVLNavigationInfo info;
  info.GetRecordMode = mode;
  info.RecordID.PageNo = slot;
  info.RecordBuffer = buffer;
  return info;
}

TEST(MemoryRecordStore, SlotsAndRecordNumbers) {
  nvl::TNVLMemoryRecordManager records(8, 1000);
  nvl::TNVLPageItemID id;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(records.TryAddRecord(Rec(i).data(), id));
    EXPECT_EQ(id.PageNo, i);
  }
  ASSERT_TRUE(records.TryDeleteRecord({1, 0}));
  EXPECT_FALSE(records.TryDeleteRecord({1, 0})) << "already deleted";
  ASSERT_TRUE(records.TryAddRecord(Rec(3).data(), id));
  EXPECT_EQ(id.PageNo, 3) << "deleted slots below the last are not reused";
  // The live slots are 0, 2 and 3. FindRecord counts live records from 0, so number 1 is slot 2,
  // and number 3, past the end, gives -1.
  EXPECT_EQ(records.FindRecord(0), 0);
  EXPECT_EQ(records.FindRecord(1), 2);
  EXPECT_EQ(records.FindRecord(2), 3);
  EXPECT_EQ(records.FindRecord(3), -1);
  // Positions count from 1, unlike the numbers FindRecord takes: slot 3 is the third live record.
  EXPECT_EQ(records.GetTablePositionByRecordID(3), 3);
  // The estimate must stay within 1 to 3 for deleted slot 1 as well; no exact value is asked for.
  for (int64_t s = 0; s <= 3; ++s) {
    const int64_t n = records.GetApproximateRecNo(0, {static_cast<int32_t>(s), 0});
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 3);
  }

  // Deleting the last slot moves the last slot down past deleted ones.
  ASSERT_TRUE(records.TryDeleteRecord({3, 0}));
  // Slot 1 was deleted earlier, so the last slot falls from 2 straight to 0 and the next record
  // goes into slot 1.
  ASSERT_TRUE(records.TryDeleteRecord({2, 0}));
  EXPECT_EQ(records.GetLastSlot(), 0);
  ASSERT_TRUE(records.TryAddRecord(Rec(4).data(), id));
  EXPECT_EQ(id.PageNo, 1);
  ASSERT_TRUE(records.TryDeleteRecord({0, 0}));
  ASSERT_TRUE(records.TryDeleteRecord({1, 0}));
  ASSERT_TRUE(records.TryAddRecord(Rec(5).data(), id));
  EXPECT_EQ(id.PageNo, 0) << "an empty table starts again at slot 0";
  // Slot 5 is past the last slot, which is reported by a false result.
  EXPECT_FALSE(records.TryUpdateRecord(Rec(6).data(), {5, 0}));
}

TEST(MemoryRecordStore, RecordNumbersAcrossABytesOfMarks) {
  nvl::TNVLMemoryRecordManager records(8, 1000);
  nvl::TNVLPageItemID id;
  // Ten records carry the marks into a second byte, where slots 8 and 9 are kept. With slot 8
  // deleted, number 8 has to step over it to slot 9.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(records.TryAddRecord(Rec(i).data(), id));
  ASSERT_TRUE(records.TryDeleteRecord({8, 0}));
  EXPECT_EQ(records.FindRecord(8), 9) << "record number 9 is slot 9";
  EXPECT_EQ(records.GetTablePositionByRecordID(9), 9);
  for (int i = 10; i < 1001; ++i) ASSERT_TRUE(records.TryAddRecord(Rec(i).data(), id));
  EXPECT_EQ(records.GetCapacity(), 2000) << "the 1001st record grows the array";
  // 1001 slots less the deleted one leave 1000 live records, so the last number, 999, is slot
  // 1000.
  EXPECT_EQ(records.FindRecord(999), 1000);
  EXPECT_EQ(records.GetTablePositionByRecordID(1000), 1000);
}

TEST(MemoryRecordStore, Navigation) {
  nvl::TNVLMemoryRecordManager records(8, 1000);
  uint8_t buffer[8];
  // On an empty table even a step backwards answers EOF, not BOF.
  for (auto mode : {nvl::grmCurrent, nvl::grmNext, nvl::grmPrior}) {
    auto info = Nav(mode, 0, buffer);
    records.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, nvl::grrEOF);
  }
  nvl::TNVLPageItemID id;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(records.TryAddRecord(Rec(i).data(), id));
  ASSERT_TRUE(records.TryDeleteRecord({0, 0}));
  ASSERT_TRUE(records.TryDeleteRecord({2, 0}));
  // Slots 1 and 3 are live. With Bof set, the step starts before the first record, passes deleted
  // slot 0 and clears the flag.
  auto info = Nav(nvl::grmNext, 0, buffer);
  info.Bof = true;
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrOK);
  EXPECT_EQ(info.RecordID.PageNo, 1);
  EXPECT_FALSE(info.Bof);
  info.GetRecordMode = nvl::grmNext;
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.RecordID.PageNo, 3) << "deleted slot 2 skipped";
  EXPECT_EQ(buffer[0], 3);
  // The info still stands on slot 3 from the call before, and nothing live follows it.
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrEOF);
  // Below slot 1 there is only deleted slot 0.
  info = Nav(nvl::grmPrior, 1, buffer);
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrBOF);
  // Asking for the current record on a deleted slot is an error; it does not slide to a neighbour.
  info = Nav(nvl::grmCurrent, 2, buffer);
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrError);
}

TEST(MemoryRecordStore, ZeroRecordSizeIsRefused) {
  EXPECT_EQ(CodeOf([] { nvl::TNVLMemoryRecordManager records(0, 10); }), 10011);
}

}  // namespace
