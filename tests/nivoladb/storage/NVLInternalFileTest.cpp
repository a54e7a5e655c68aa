/*
 * Exercises files kept as page chains inside a database, through a transacted class that can
 * compress its content and a direct access class that moves raw bytes and takes locks. What the
 * transacted calls change is kept by ApplyChanges or dropped by CancelChanges. Content written
 * with WriteFile or WriteBuffer is read back and compared, while UsedPages shows whether a chain
 * took or gave back the right number of pages. The last test also looks into the database file
 * itself and lets a second process compete for byte locks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TempDir.h"

using disktest::Bytes;
using disktest::Open;
using disktest::Pw;
using disktest::ReadAll;
using nvl::TNVLDiskPageManager;
using nvl::TNVLInternalDBDirectAccessFile;
using nvl::TNVLInternalDBTransactedAccessFile;
using nvltest::CodeOf;

namespace {

// The transacted calls and the ApplyChanges or CancelChanges that settles them share this number;
// the direct access files take no session, and their page changes are applied under -2.
constexpr int32_t kSession = 3;

// Leaves out the PFS and EAM pages themselves, so a difference between two calls comes from pages
// that files took or gave back. Each && result adds 0 or 1.
int32_t UsedPages(TNVLDiskPageManager& m) {
  nvl::TNVLDatabaseFreeSpaceManager& f = *m.FreeSpaceManager();
  int32_t n = 0;
  for (int32_t p = 0; p < m.GetDbHeader()->PageCount; ++p) n += !f.IsPagePfsOrEam(p) && f.GetPageUsageFromPFS(p);
  return n;
}

}  // namespace

TEST(InternalFiles, ChainArithmetic) {
  nvltest::TempDir dir;
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(dir.File("db"), Pw(""), 4096, 8);
  TNVLInternalDBTransactedAccessFile f(&m, nvl::kPageTypeTableMetaData);
  EXPECT_EQ(f.GetPageCountForDataSize(0), 1);
  EXPECT_EQ(f.GetPageCountForDataSize(4046), 1);
  EXPECT_EQ(f.GetPageCountForDataSize(4047), 2);
  int32_t index, offset;
  // The first page holds positions 0 to 4045, so position 4046 is byte 0 of the page at index 1.
  f.GetPageNoAndOffsetForPosition(4046, index, offset);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(offset, 0);
  std::string msg;
  uint8_t b[4];
  // Neither CreateFile nor OpenFile has run on f, so there is no chain to read.
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSession, b, 4); }, &msg), 30389);
  EXPECT_NE(msg.find("(ReadFile)"), std::string::npos);
}

// The internal-file header at the start of the first page's data area, to the byte.
TEST(InternalFiles, HeaderIsLaidOutToTheByte) {
  uint8_t b[nvl::NVLInternalFileHeaderSize];
  std::memset(b, 0xEE, sizeof(b));
  // The layout is 1 + 4 + 4 + 1 bytes: the header's own length, two little-endian sizes and the
  // algorithm. The negative size shows that the sign survives, as FE FF FF FF.
  nvl::TNVLInternalFileHeader{0x01020304, -2, 3}.Store(b);
  const Bytes expected = {10, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 3};
  EXPECT_EQ(Bytes(b, b + sizeof(b)), expected);
  const nvl::TNVLInternalFileHeader h = nvl::TNVLInternalFileHeader::Load(b);
  EXPECT_EQ(h.StoredSize, 0x01020304);
  EXPECT_EQ(h.FullSize, -2);
  EXPECT_EQ(h.Algorithm, 3);
}

// Grow, shrink and rewrite, raw and compressed, against a byte model; each step
// is committed and read back through a fresh manager at the end.
TEST(InternalFiles, TransactedContentFollowsAByteModel) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  std::mt19937 rng(5);
  const nvl::TNVLCompressionAlgorithm algorithms[] = {nvl::acaNone, nvl::acaZLIB, nvl::acaBZIP};
  int32_t start;
  Bytes model;
  nvl::TNVLCompressionAlgorithm lastAlgorithm = nvl::acaNone;
  {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, Pw("pw"), 512, 8);
    TNVLInternalDBTransactedAccessFile f(&m, nvl::kPageTypeTableMetaData);
    f.CreateFile(kSession);
    m.ApplyChanges(kSession);
    start = f.StartPageNo();
    // Taken while the empty file already owns one page, hence the "baseline - 1" in the check
    // below.
    int32_t baseline = UsedPages(m);
    // A 512-byte page leaves 472 bytes for data, 462 of them after the file header, so 462 just
    // fills the first page. Large and small sizes alternate to make the chain both grow and
    // shrink.
    for (size_t size : {size_t{0}, size_t{461}, size_t{462}, size_t{5000}, size_t{40}, size_t{30000}, size_t{1},
                        size_t{12345}, size_t{0}, size_t{2000}}) {
      for (nvl::TNVLCompressionAlgorithm a : algorithms) {
        SCOPED_TRACE(testing::Message() << size << " " << static_cast<int>(a));
        model.resize(size);
        // Compressible text with some noise in it.
        for (size_t i = 0; i < size; ++i) model[i] = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 'a' + i % 13);
        f.WriteFile(kSession, model.data(), static_cast<int32_t>(size), a, 6);
        m.ApplyChanges(kSession);
        int32_t stored, full;
        nvl::TNVLCompressionAlgorithm got;
        f.GetFileSize(kSession, stored, full, got);
        ASSERT_EQ(full, static_cast<int32_t>(size));
        if (a == nvl::acaNone || size == 0) {
          ASSERT_EQ(stored, full);
        }
        // The chain holds exactly the pages the stored size needs.
        ASSERT_EQ(UsedPages(m), baseline - 1 + f.GetPageCountForDataSize(stored));
        Bytes back(size);
        f.ReadFile(kSession, back.data(), static_cast<int32_t>(size));
        ASSERT_EQ(back, model);
        // Read again, shorter: the same content's first bytes.
        Bytes prefix(size / 2);
        f.ReadFile(kSession, prefix.data(), static_cast<int32_t>(prefix.size()));
        ASSERT_EQ(prefix, Bytes(model.begin(), model.begin() + static_cast<ptrdiff_t>(prefix.size())));
        lastAlgorithm = got;
      }
    }
    // Asking for one byte more than the full size raises an error instead of giving a short read.
    Bytes big(model.size() + 1);
    EXPECT_EQ(CodeOf([&] { f.ReadFile(kSession, big.data(), static_cast<int32_t>(big.size())); }), 30387);
    m.CloseDatabase();
  }
  TNVLDiskPageManager m;
  Open(m, name, Pw("pw"));
  TNVLInternalDBTransactedAccessFile f(&m, nvl::kPageTypeTableMetaData);
  // The number was noted before the first WriteFile, so this also requires that rewriting never
  // moves the first page.
  f.OpenFile(start);
  Bytes back(model.size());
  f.ReadFile(kSession, back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, model);
  EXPECT_EQ(lastAlgorithm, nvl::acaBZIP);

  // 10000 compressible bytes fit one page; a damaged stored block is refused.
  Bytes text(10000, 'z');
  f.WriteFile(kSession, text.data(), 10000, nvl::acaZLIB, 9);
  int32_t stored, full;
  nvl::TNVLCompressionAlgorithm got;
  f.GetFileSize(kSession, stored, full, got);
  EXPECT_LT(stored, 472 - 10);
  EXPECT_EQ(full, 10000);
  EXPECT_EQ(got, nvl::acaZLIB);
  {
    nvl::TNVLPinnedPage p = nvl::TNVLPinnedPage::Get(m, kSession, start, nvl::kPageTypeTableMetaData);
    // Index 12 lies beyond the ten header bytes: the sizes stay intact and only the compressed
    // block is damaged.
    p->GetPageData()[12] ^= 0x55;
  }
  Bytes out(10000);
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSession, out.data(), 10000); }), 20189);
  m.CancelChanges(kSession);
  // A stored size that the pages of the file cannot hold is refused before any
  // room is made for it, also when a damaged header claims a million pages.
  {
    nvl::TNVLPinnedPage p = nvl::TNVLPinnedPage::Get(m, kSession, start, nvl::kPageTypeTableMetaData);
    // Offset 1 is the stored size. The value is 134217728, while a million pages of 472 bytes
    // would hold 472000000, so comparing it with PageCount alone would let it pass.
    vcl::StoreLEI32(p->GetPageData() + 1, 0x08000000);
  }
  m.GetDbHeader()->PageCount = 1000000;
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSession, back.data(), static_cast<int32_t>(back.size())); }), 20189);
  m.CancelChanges(kSession);
  // PageCount was overwritten in memory, and UsedPages loops up to it, so the header is loaded
  // again first.
  m.LoadDBHeader();

  f.DeleteFile(kSession);
  m.ApplyChanges(kSession);
  EXPECT_EQ(f.StartPageNo(), -1);
  EXPECT_EQ(UsedPages(m), 0);
}

TEST(InternalFiles, DirectAccessFilesAreRawAndBounded) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw("pw"), 4096, 8);
  m.CloseDatabase();
  Open(m, name, Pw("pw"));  // shared with the helper process below
  TNVLInternalDBDirectAccessFile d(&m, nvl::kPageTypeActiveSessionList);
  d.CreateFile(500);
  m.ApplyChanges(-2);
  EXPECT_EQ(CodeOf([&] { d.CreateFile(10); }), 20157);
  d.OpenFile(d.StartPageNo());
  EXPECT_EQ(d.Size(), 4046);  // a one-page file offers its whole room
  EXPECT_EQ(d.GetSize(), 500);
  uint8_t one = 1;
  // The limit is the created size of 500, not the 4046 bytes of room: 499 is the last position
  // that can be written.
  EXPECT_EQ(CodeOf([&] { d.WriteBuffer(&one, 1, 500); }), 20158);
  EXPECT_EQ(d.WriteBuffer(&one, 1, 499), 1);

  TNVLInternalDBDirectAccessFile big(&m, nvl::kPageTypeTableLocks);
  big.CreateFile(9000);
  m.ApplyChanges(-2);
  big.OpenFile(big.StartPageNo());
  ASSERT_EQ(big.PageList().Count(), 3);
  Bytes data(9000);
  // The pattern repeats every 256 bytes, and 4046 is no multiple of that, so a page read from the
  // wrong place shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  // No ApplyChanges follows before the file is read from disk, so the bytes must already be there
  // when WriteBuffer returns.
  EXPECT_EQ(big.WriteBuffer(data.data(), 9000, 0), 9000);
  Bytes back(9000);
  EXPECT_EQ(big.ReadBuffer(back.data(), 9000, 0), 9000);
  EXPECT_EQ(back, data);
  // Stored as written, page headers apart.
  Bytes file = ReadAll(name);
  size_t second = 380 + static_cast<size_t>(big.PageList()[1]) * 4096;
  EXPECT_EQ(file[second + 40], data[4046]);
  EXPECT_EQ(CodeOf([&] { big.ReadBuffer(back.data(), 1, 20000); }), 20159);

  // A region over two pages whose last byte another process locks.
  nvltest::TLockHolder holder;
  ASSERT_NO_FATAL_FAILURE(holder.Start([&] {
    TNVLDiskPageManager other;
    Open(other, name, Pw("pw"));
    TNVLInternalDBDirectAccessFile o(&other, nvl::kPageTypeTableLocks);
    o.OpenFile(big.StartPageNo());
    holder.Hold(o.LockByte(4050));
  }));
  EXPECT_EQ(holder.Answer, 'y');
  // Position 4050 is the fifth byte of the second page. Eleven bytes from 4040 end on it, ten end
  // at 4049, just short of it.
  EXPECT_TRUE(big.IsRegionLocked(4040, 11));
  EXPECT_FALSE(big.IsRegionLocked(4040, 10));
  EXPECT_TRUE(big.IsByteLocked(4050));
  EXPECT_FALSE(big.LockByte(4050));
  // The whole-file lock is granted although the other process still holds a byte.
  EXPECT_TRUE(big.LockFile());
  EXPECT_TRUE(big.UnlockFile());
  holder.Kill();
  EXPECT_FALSE(big.IsRegionLocked(0, 9000));

  big.DeleteFile();
  m.ApplyChanges(-2);
  EXPECT_EQ(CodeOf([&] { big.GetSize(); }), 20156);
  m.CloseDatabase();
}
