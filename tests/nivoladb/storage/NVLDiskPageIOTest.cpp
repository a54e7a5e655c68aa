#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using disktest::Bytes;
using disktest::Open;
using disktest::Pw;
using disktest::ReadAll;
using disktest::WriteAll;
using nvl::TNVLDiskPageManager;
using nvl::TNVLPage;
using nvl::TNVLPinnedPage;
using nvltest::CodeOf;

namespace {

constexpr int32_t kSession = 1;

// Adds `n` pages of type 10 filled with `fill` after their header, commits,
// and returns their numbers.
std::vector<int32_t> AddFilledPages(TNVLDiskPageManager& m, int n, uint8_t fill) {
  std::vector<int32_t> pages;
  for (int i = 0; i < n; ++i) {
    TNVLPinnedPage p = TNVLPinnedPage::Add(m, kSession, nvl::kPageTypeTableRecord);
    std::memset(p->GetPageData(), fill, p->GetPageDataSize());
    pages.push_back(p->PageNo);
  }
  m.ApplyChanges(kSession);
  return pages;
}

void FillPages(TNVLDiskPageManager& m, const std::vector<int32_t>& pages, uint8_t fill) {
  for (int32_t no : pages) {
    TNVLPinnedPage p = TNVLPinnedPage::Get(m, kSession, no, nvl::kPageTypeTableRecord);
    std::memset(p->GetPageData(), fill, p->GetPageDataSize());
    p->IsDirty = true;
  }
}

nvl::TNVLDBHeader HeaderOnDisk(const std::string& name) {
  Bytes b = ReadAll(name);
  nvl::TNVLDBHeader h;
  h.Load(b.data());
  return h;
}

}  // namespace

TEST(DiskPageIO, PagesLieAtTheirOffsetsAndStampsAdvance) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw(""), 4096, 8);
  EXPECT_EQ(m.GetPageOffset(0), 380);
  EXPECT_EQ(m.GetPageOffset(5), 20860);
  EXPECT_EQ(CodeOf([&] { m.GetPageOffset(-1); }), 10471);

  std::vector<int32_t> pages = AddFilledPages(m, 1, 0x11);
  ASSERT_EQ(pages[0], 2);  // after the first PFS and EAM pages
  Bytes file = ReadAll(name);
  int32_t stamp = vcl::LoadLEI32(&file[380 + 2 * 4096 + 4]);
  FillPages(m, pages, 0x22);
  m.ApplyChanges(kSession);
  FillPages(m, pages, 0x33);
  m.ApplyChanges(kSession);
  file = ReadAll(name);
  EXPECT_EQ(vcl::LoadLEI32(&file[380 + 2 * 4096 + 4]), stamp + 2);
  EXPECT_EQ(file[380 + 2 * 4096 + 40], 0x33);

  // The stamps that mean "unknown" are never written: they wrap to 0.
  TNVLPage page(&m);
  page.PageNo = pages[0];
  page.AllocPageBuffer();
  page.SetChangeStamp(0x7FFFFFFC);
  m.InternalWritePage(&page);
  EXPECT_EQ(vcl::LoadLEI32(&ReadAll(name)[380 + 2 * 4096 + 4]), 0);

  // Regions are raw and bounded by the page.
  uint8_t region[4] = {1, 2, 3, 4};
  m.WritePageRegion(region, 3, 100, 4);
  uint8_t back[4] = {};
  m.ReadPageRegion(back, 3, 100, 4);
  EXPECT_EQ(std::memcmp(back, region, 4), 0);
  EXPECT_EQ(CodeOf([&] { m.ReadPageRegion(back, 3, 4093, 4); }), 10476);
  EXPECT_EQ(CodeOf([&] { m.WritePageRegion(back, 3, 4093, 4); }), 10477);
  EXPECT_EQ(CodeOf([&] { m.GetPage(kSession, 0, 255); }), 30434);
  EXPECT_EQ(CodeOf([&] { m.RemovePage(kSession, 1); }), 30434);
  m.CloseDatabase();
}

TEST(DiskPageIO, EncryptedDataAreasOnlyAndTheirCRCChecked) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  std::vector<int32_t> pages;
  {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, Pw("pw", nvl::craBlowfish), 4096, 8);
    pages = AddFilledPages(m, 1, 0x5A);
    // A direct-access file's page is never encrypted.
    nvl::TNVLInternalDBDirectAccessFile direct(&m, nvl::kPageTypeTableLocks);
    direct.CreateFile(100);
    m.ApplyChanges(-2);
    direct.OpenFile(direct.StartPageNo());
    Bytes text(100, 'd');
    direct.WriteBuffer(text.data(), 100, 0);
    pages.push_back(direct.StartPageNo());
    m.CloseDatabase();
  }
  Bytes file = ReadAll(name);
  size_t at = 380 + static_cast<size_t>(pages[0]) * 4096;
  EXPECT_EQ(file[at + 20], nvl::craBlowfish);
  EXPECT_NE(vcl::LoadLE32(&file[at + 14]), 0u);
  int plainBytes = 0;
  for (size_t i = 40; i < 4096; ++i) plainBytes += file[at + i] == 0x5A;
  EXPECT_LT(plainBytes, 100);
  // PFS page 0 in clear: pages 0 to 3 used.
  EXPECT_EQ(file[380 + 40], 0x0F);
  size_t directAt = 380 + static_cast<size_t>(pages[1]) * 4096;
  EXPECT_EQ(file[directAt + 40 + 10], 'd');

  TNVLDiskPageManager m;
  Open(m, name, Pw("pw", nvl::craSquare));
  {
    TNVLPinnedPage p = TNVLPinnedPage::Get(m, kSession, pages[0], nvl::kPageTypeTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 0x5A);
    EXPECT_EQ(p->GetPageData()[4055], 0x5A);
  }
  m.CloseDatabase();

  // A damaged data area, another algorithm byte, or one above 7 fail the check.
  for (auto [offset, value] : {std::pair{at + 1000, 0x00}, std::pair{at + 20, 0x01}, std::pair{at + 20, 0x09}}) {
    Bytes damaged = file;
    damaged[offset] = static_cast<uint8_t>(value);
    WriteAll(name, damaged);
    TNVLDiskPageManager d;
    Open(d, name, Pw("pw"));
    EXPECT_EQ(CodeOf([&] { d.GetPage(kSession, pages[0], nvl::kPageTypeTableRecord); }), 30446);
  }
}

TEST(DiskPageIO, ACommitMovesStateAndCounterOnlyWhenSomethingChanged) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw(""), 512, 8);
  std::vector<int32_t> pages = AddFilledPages(m, 3, 1);
  EXPECT_EQ(HeaderOnDisk(name).ChangeCounter, 1);
  Bytes before = ReadAll(name);
  m.ApplyChanges(kSession);  // nothing to write
  m.ApplyChanges(77);        // a session never seen
  EXPECT_EQ(ReadAll(name), before);

  nvl::TNVLFileFaults faults;
  m.DatabaseFile().SetFaults(&faults);
  m.FlushOnCommit = true;
  FillPages(m, pages, 2);
  m.ApplyChanges(kSession);
  EXPECT_EQ(faults.CallsOf(nvl::TNVLFileOperation::Flush), 3);
  nvl::TNVLDBHeader h = HeaderOnDisk(name);
  EXPECT_EQ(h.State, 2);
  EXPECT_EQ(h.ChangeCounter, 2);
  m.DatabaseFile().SetFaults(nullptr);

  // The change counter is only compared for equality: it wraps.
  m.CloseDatabase();
  Bytes b = ReadAll(name);
  vcl::StoreLEI32(&b[38], INT32_MAX);
  WriteAll(name, b);
  Open(m, name, Pw(""));
  FillPages(m, pages, 3);
  m.ApplyChanges(kSession);
  EXPECT_EQ(HeaderOnDisk(name).ChangeCounter, INT32_MIN);
  EXPECT_EQ(m.GetPageCount(), HeaderOnDisk(name).PageCount);
  m.CloseDatabase();
}

TEST(DiskPageIO, AFailedCommitLeavesStateOneAndRefusesLaterCommits) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  std::vector<int32_t> pages;
  {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, Pw(""), 512, 8);
    pages = AddFilledPages(m, 3, 1);
    nvl::TNVLFileFaults faults;
    m.DatabaseFile().SetFaults(&faults);
    FillPages(m, pages, 2);
    faults[nvl::TNVLFileOperation::Write].FailAt = 3;  // state 1, the first page, then this
    std::string msg;
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kSession); }, &msg), 10469);
    EXPECT_EQ(HeaderOnDisk(name).State, 1);
    m.DatabaseFile().SetFaults(nullptr);
    // The rest of the change is gone from the session, and nothing more is
    // written over the half commit.
    EXPECT_EQ(m.GetSession(0).DirtyPages->Count(), 0);
    FillPages(m, pages, 3);
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kSession); }), 30630);
    EXPECT_EQ(HeaderOnDisk(name).State, 1);
    m.CancelChanges(kSession);
    m.CloseDatabase();
  }
  // Another process finds the half commit: it reports it and does not commit.
  TNVLDiskPageManager m;
  EXPECT_TRUE(Open(m, name, Pw("")));
  FillPages(m, pages, 4);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kSession); }), 30630);
  EXPECT_EQ(HeaderOnDisk(name).State, 1);
  m.CancelChanges(kSession);
}

// A commit refused because the caller still holds one of the session's pages
// has written nothing: the file stays consistent and the commit goes through
// once the page is put back.
TEST(DiskPageIO, ACommitWithAPinnedPageWritesNothing) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw(""), 512, 8);
  std::vector<int32_t> pages = AddFilledPages(m, 3, 1);
  FillPages(m, {pages[0], pages[1]}, 2);
  Bytes before = ReadAll(name);
  {
    // A page changed and still pinned, and one of the cache pinned by the session.
    TNVLPinnedPage changed = TNVLPinnedPage::Get(m, kSession, pages[1], nvl::kPageTypeTableRecord);
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kSession); }), 20086);
    EXPECT_EQ(ReadAll(name), before);
    changed.Release();
    TNVLPinnedPage read = TNVLPinnedPage::Get(m, kSession, pages[2], nvl::kPageTypeTableRecord);
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kSession); }), 20152);
    EXPECT_EQ(ReadAll(name), before);
  }
  EXPECT_FALSE(m.RepairNeeded());
  m.ApplyChanges(kSession);
  nvl::TNVLDBHeader h = HeaderOnDisk(name);
  EXPECT_EQ(h.State, 2);
  EXPECT_EQ(h.ChangeCounter, 2);
  m.CloseDatabase();
}

TEST(DiskPageIO, ReadsBeyondTheFileGiveFreedPagesAndShortReadsFail) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw(""), 512, 8);
  AddFilledPages(m, 1, 7);
  TNVLPage far(&m);
  far.PageNo = 1000;
  EXPECT_TRUE(m.InternalReadPage(&far));
  EXPECT_EQ(far.GetChangeStamp(), nvl::kPageStampUnknown);
  EXPECT_EQ(far.GetPageData()[0], 0);

  nvl::TNVLFileFaults faults;
  faults[nvl::TNVLFileOperation::Read].FailAt = 1;
  faults[nvl::TNVLFileOperation::Read].Short = true;
  m.DatabaseFile().SetFaults(&faults);
  TNVLPage near(&m);
  near.PageNo = 2;
  EXPECT_FALSE(m.InternalReadPage(&near));
  EXPECT_EQ(near.GetChangeStamp(), nvl::kPageStampUnknown);
  m.DatabaseFile().SetFaults(nullptr);
  m.CloseDatabase();
}

// At design time the file is open only during an operation; a header write is
// refused when another application committed since this manager read it, but
// the manager's own two-step commit passes.
TEST(DiskPageIO, DesignTimeHeaderWritesSeeOtherApplications) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  std::vector<int32_t> pages;
  {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, Pw(""), 512, 8);
    pages = AddFilledPages(m, 2, 1);
  }
  nvl::IsDesignMode = true;
  {
    TNVLDiskPageManager m;
    Open(m, name, Pw(""));
    EXPECT_FALSE(m.DatabaseFile().Opened());
    FillPages(m, pages, 2);
    m.ApplyChanges(kSession);
    EXPECT_FALSE(m.DatabaseFile().Opened());
    EXPECT_EQ(HeaderOnDisk(name).ChangeCounter, 2);

    // Another application commits behind this manager's back.
    Bytes b = ReadAll(name);
    vcl::StoreLEI32(&b[38], 7);
    WriteAll(name, b);
    EXPECT_EQ(CodeOf([&] { m.SaveDBHeader(); }), 20196);
    m.LoadDBHeader();
    m.SaveDBHeader();
  }
  nvl::IsDesignMode = false;
}

// Two managers on one file, as two processes would have it: allocations of
// either see the other's growth, a cached page is read again once the other
// committed it, and a commit that cannot get the header lock reports it and
// keeps its changes for a retry.
TEST(DiskPageIO, TwoManagersShareTheFile) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, Pw("pw"), 512, 8);
  }
  TNVLDiskPageManager a, b;
  Open(a, name, Pw("pw"));
  Open(b, name, Pw("pw"));
  std::set<int32_t> pages;
  for (int i = 0; i < 30; ++i) {
    TNVLDiskPageManager& m = i % 2 ? b : a;
    for (int32_t no : AddFilledPages(m, 1 + i % 3, static_cast<uint8_t>(i))) EXPECT_TRUE(pages.insert(no).second) << no;
  }
  int32_t shared = *pages.begin();
  {
    TNVLPinnedPage p = TNVLPinnedPage::Get(b, kSession, shared, nvl::kPageTypeTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 0);
  }
  FillPages(a, {shared}, 0xEE);
  a.ApplyChanges(kSession);
  {
    TNVLPinnedPage p = TNVLPinnedPage::Get(b, kSession, shared, nvl::kPageTypeTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 0xEE);
  }

  ASSERT_TRUE(a.LockDBHeader());
  int sleeps = 0;
  nvl::NVLSleepHook = [&](int32_t) { ++sleeps; };
  nvl::NVLLockRetryCount = 2;
  FillPages(b, {shared}, 0x11);
  EXPECT_EQ(CodeOf([&] { b.ApplyChanges(kSession); }), 20213);
  EXPECT_EQ(CodeOf([&] { b.AddPage(kSession, nvl::kPageTypeTableRecord); }), 20231);
  EXPECT_EQ(sleeps, 4);
  nvl::NVLLockRetryCount = 4500;
  nvl::NVLSleepHook = nullptr;
  a.UnlockDBHeader();
  b.ApplyChanges(kSession);
  {
    TNVLPinnedPage p = TNVLPinnedPage::Get(a, kSession, shared, nvl::kPageTypeTableRecord);
    EXPECT_EQ(p->GetPageData()[0], 0x11);
  }
}
