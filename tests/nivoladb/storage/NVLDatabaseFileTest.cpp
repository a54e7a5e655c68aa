/*
 * Drives the database file class directly against real files, mostly in a temporary directory: the
 * checks on its open state and their error codes, sizes and transfers, injected I/O faults, and
 * the rules of byte locks and share modes. Expected refusals mostly go through CodeOf, which
 * yields the code of the error raised by a call, or 0 when the call completes, and can also hand
 * back its text. The lock tests open one file through several objects, and once from a second
 * process, so that each object acts as an independent user of the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TempDir.h"

using nvl::TNVLDatabaseFile;
using nvl::TNVLFileFaults;
using nvl::TNVLFileOperation;
using nvltest::CodeOf;

using disktest::ReadAll;
using disktest::WriteAll;

TEST(DatabaseFile, OperationsCheckTheOpenStateAndNameTheOperation) {
  nvltest::TempDir dir;
  TNVLDatabaseFile f;
  std::string msg;
  uint8_t b[4];
  // The caller's code 10464 is for a read that fails; the open state is checked before that and
  // raises its own code, 30376.
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(b, 0, 4, 10464); }, &msg), 30376);
  EXPECT_NE(msg.find("(ReadBuffer) on a closed file"), std::string::npos) << msg;
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(""); }), 30374);
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("missing"), nvl::amReadWrite, nvl::smShareDenyNone); }, &msg), 30364);
  EXPECT_NE(msg.find("missing"), std::string::npos) << msg;
  EXPECT_FALSE(f.Opened());
  f.CreateAndOpenFile(dir.File("a"));
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("a"), nvl::amReadWrite, nvl::smShareDenyNone); }, &msg), 30377);
  EXPECT_NE(msg.find("(OpenFile) on a opened file"), std::string::npos) << msg;
  // The access mode 7 is invalid too, but the file is still open and that check comes first; the
  // same call after the close gives 30366.
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("a"), static_cast<nvl::TNVLAccessMode>(7), nvl::smExclusive); }), 30377);
  f.CloseFile();
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("a"), static_cast<nvl::TNVLAccessMode>(7), nvl::smExclusive); }), 30366);
  EXPECT_EQ(CodeOf([&] { f.OpenFile(dir.File("a"), nvl::amReadOnly, static_cast<nvl::TNVLShareMode>(9)); }), 30367);
  EXPECT_EQ(CodeOf([&] { f.CloseFile(); }), 30376);

  // Rename does not replace an existing file; delete wants this object closed.
  WriteAll(dir.File("b"), {1});
  EXPECT_EQ(CodeOf([&] { f.RenameFile(dir.File("a"), dir.File("b")); }), 30378);
  f.RenameFile(dir.File("a"), dir.File("c"));
  f.OpenFile(dir.File("c"), nvl::amReadOnly, nvl::smShareDenyNone);
  EXPECT_EQ(CodeOf([&] { f.DeleteFile(dir.File("b")); }), 30377);
  f.CloseFile();
  f.DeleteFile(dir.File("c"));
  // Deleting a file that is already gone raises as well; it is not passed over in silence.
  EXPECT_EQ(CodeOf([&] { f.DeleteFile(dir.File("c")); }), 30362);
}

TEST(DatabaseFile, CreateReplacesAReadOnlyFileAndSizesAndReadsAsTold) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  WriteAll(name, std::vector<uint8_t>(100, 7));
  // Mode 0444 normally refuses an open for writing, so the creation below has to get past it, and
  // the 100 old bytes must not survive.
  chmod(name.c_str(), 0444);
  TNVLDatabaseFile f;
  f.CreateAndOpenFile(name);
  EXPECT_EQ(f.GetSize(), 0);

  std::vector<uint8_t> data(5000);
  // Multiplying by 31 makes neighbouring bytes differ (bytes 8 and 9 hold 248 and 23), so data
  // read back from a shifted position would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  f.WriteBuffer(data.data(), 0, 5000, 10462);
  // Cuts the 5000 bytes to 3000 and then grows the file to 9000. Only the first 3000 bytes are
  // compared below, as the rest of the pattern went with the cut.
  f.SetSize(3000);
  EXPECT_EQ(f.GetSize(), 3000);
  f.SetSize(9000);
  EXPECT_EQ(f.GetSize(), 9000);
  std::vector<uint8_t> back(3000);
  f.ReadBuffer(back.data(), 0, 3000, 10464);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));

  // Past the end: nothing read, the buffer keeps its bytes, and only the
  // counting form calls that anything but a failure.
  std::vector<uint8_t> keep(4096, 0xAB);
  EXPECT_EQ(f.ReadAvailable(keep.data(), 20000, 4096), 0);
  // Without an error code argument the read reports failure through its result and does not raise.
  EXPECT_FALSE(f.ReadBuffer(keep.data(), 20000, 4096));
  EXPECT_EQ(keep, std::vector<uint8_t>(4096, 0xAB));
  std::string msg;
  // Only 1000 bytes lie between position 8000 and the end at 9000, so a partly available range
  // counts as a failure. The text names the count asked for, not the count available.
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(keep.data(), 8000, 4096, 20197); }, &msg), 20197);
  EXPECT_NE(msg.find("Cannot Read from file: '" + name + "' Position = 8000, Count = 4096"), std::string::npos) << msg;
  EXPECT_EQ(CodeOf([&] { f.SetPosition(-1); }), 30372);
  f.SetPosition(1234);
  EXPECT_EQ(f.GetPosition(), 1234);
  f.CloseFile();
}

TEST(DatabaseFile, DesignTimeOpeningIsCounted) {
  nvltest::TempDir dir;
  TNVLDatabaseFile f;
  f.CreateAndOpenFile(dir.File("db"));
  f.CloseFile();
  // No name is passed: the object still has the one from the creation. Two opens need two closes,
  // the count going 2, 1, 0, and the file closes only at 0.
  f.OpenFileForDesignTime();
  f.OpenFileForDesignTime();
  EXPECT_TRUE(f.Opened());
  f.CloseFileForDesignTime();
  EXPECT_TRUE(f.Opened());
  f.CloseFileForDesignTime();
  EXPECT_FALSE(f.Opened());
  f.CloseFileForDesignTime();  // below one: nothing
  EXPECT_EQ(f.DesignTimeOpenCount(), 0);
}

TEST(DatabaseFile, InjectedFaultsRaiseTheCallersCodeAndShortWritesComplete) {
  nvltest::TempDir dir;
  struct Case {
    TNVLFileOperation op;
    bool shortCall;
    int32_t expected;  // 0: completes
  };
  // A shortened write is carried on until all bytes are out, hence 0, while a shortened read
  // counts as failed. Flushing and resizing take no code from the caller and raise their own.
  const Case cases[] = {
      {TNVLFileOperation::Write, false, 10475}, {TNVLFileOperation::Write, true, 0},
      {TNVLFileOperation::Read, false, 10474},  {TNVLFileOperation::Read, true, 10474},
      {TNVLFileOperation::Flush, false, 30379}, {TNVLFileOperation::Resize, false, 30370},
  };
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op) * 10 + c.shortCall);
    TNVLDatabaseFile f;
    f.CreateAndOpenFile(dir.File("db"));
    // Runs before the faults are attached, so it is not counted: call 1 below is the first one
    // made through the lambda, and FailAt = 2 hits the second.
    f.WriteBuffer(data.data(), 0, 1000, 10475);
    TNVLFileFaults faults;
    faults[c.op].FailAt = 2;
    faults[c.op].Short = c.shortCall;
    faults[c.op].ErrorCode = EIO;
    f.SetFaults(&faults);
    std::vector<uint8_t> buf(1000);
    auto call = [&] {
      switch (c.op) {
        case TNVLFileOperation::Write: f.WriteBuffer(data.data(), 0, 1000, 10475); break;
        case TNVLFileOperation::Read: f.ReadBuffer(buf.data(), 0, 1000, 10474); break;
        case TNVLFileOperation::Flush: f.FlushFileBuffers(); break;
        case TNVLFileOperation::Resize: f.SetSize(1000); break;
      }
    };
    EXPECT_EQ(CodeOf(call), 0);  // the first call passes
    std::string msg;
    int32_t code = CodeOf(call, &msg);
    if (c.op == TNVLFileOperation::Read) {
      // A failed read is tried once more: one failure is recovered, two raise.
      EXPECT_EQ(code, 0);
      // The counter keeps running, so the next failure is set relative to it. With one call per
      // attempt, three are used up (a pass, a failure, the retry), and calls 4 and 5 now fail,
      // which covers both the attempt and its retry.
      faults[c.op].FailAt = faults.CallsOf(c.op) + 1;
      faults[c.op].FailCount = 2;
      code = CodeOf(call, &msg);
    }
    EXPECT_EQ(code, c.expected) << msg;
    if (c.expected != 0) {
      EXPECT_NE(msg.find(std::strerror(EIO)), std::string::npos) << msg;
    }
    // The faults object is declared after f and destroyed before it, so f must not keep the
    // pointer.
    f.SetFaults(nullptr);
    f.CloseFile();
    if (c.op == TNVLFileOperation::Write) {
      // Each write carries the same bytes as the first one, so the content has to match whether
      // the second write raised or was completed.
      EXPECT_EQ(ReadAll(dir.File("db")), data);
    }
  }
}

TEST(DatabaseFile, AFullDiskRaises) {
  TNVLDatabaseFile f;
  // On Linux this device opens normally but fails each write with ENOSPC, which gives a real
  // disk-full error without filling a disk.
  if (CodeOf([&] { f.OpenFile("/dev/full", nvl::amReadWrite, nvl::smShareDenyNone); }) != 0)
    GTEST_SKIP() << "/dev/full cannot be opened here";
  std::vector<uint8_t> data(4096, 1);
  std::string msg;
  EXPECT_EQ(CodeOf([&] { f.WriteBuffer(data.data(), 0, 4096, 10469); }, &msg), 10469);
  EXPECT_NE(msg.find(std::strerror(ENOSPC)), std::string::npos) << msg;
  f.CloseFile();
}

// Locks belong to the handle and not to the process: a and b live in one process and must still
// exclude each other, as two separate programs would.
TEST(DatabaseFileLocks, FollowTheOriginalPlatformsRules) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDatabaseFile a, b;
  a.CreateAndOpenFile(name);
  a.SetSize(1000);
  // The handle left by the creation shares the file with nobody, so it has to be closed and opened
  // again in a sharing mode before b can join.
  a.CloseFile();
  a.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone);
  b.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone);

  // A probe of a free byte takes nothing: the other handle can lock it after.
  EXPECT_FALSE(a.IsByteLocked(10));
  EXPECT_TRUE(b.LockByte(10, 1));
  EXPECT_TRUE(a.IsByteLocked(10));
  EXPECT_TRUE(b.IsByteLocked(10));  // held by the prober itself
  // Probing the held byte through its holder releases nothing.
  EXPECT_FALSE(a.LockByte(10, 1));

  EXPECT_FALSE(b.LockByte(10, 1));  // the same range twice through one handle
  // The range covers bytes 5 to 14 and so contains byte 10, which b itself holds.
  EXPECT_FALSE(b.LockByte(5, 10));  // an overlapping one
  EXPECT_TRUE(b.LockByte(11, 4));
  EXPECT_FALSE(b.UnlockByte(11, 1));  // only the exact range unlocks
  EXPECT_TRUE(b.UnlockByte(11, 4));
  EXPECT_FALSE(b.UnlockByte(11, 4));
  // One locked byte is enough: bytes 0 to 19 include byte 10. The next range starts at 11, just
  // past it, where the four bytes have been released again.
  EXPECT_TRUE(a.IsRegionLocked(0, 20));
  EXPECT_FALSE(a.IsRegionLocked(11, 20));

  // Another descriptor of the file opened and closed keeps every lock.
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // With classic POSIX record locks, closing any descriptor of a file drops all locks the process
  // has on it; b's lock on byte 10 has to outlive that.
  EXPECT_TRUE(a.IsByteLocked(10));

  // A read-only open still takes exclusive locks.
  TNVLDatabaseFile r1, r2;
  r1.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyNone);
  r2.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyNone);
  EXPECT_TRUE(r1.LockByte(50, 1));
  EXPECT_FALSE(r2.LockByte(50, 1));
  // Locks taken through read-only and writable handles meet on the same bytes, so a is refused
  // too.
  EXPECT_FALSE(a.LockByte(50, 1));
  r1.CloseFile();
  EXPECT_TRUE(r2.LockByte(50, 1));

  b.CloseFile();  // closing releases the handle's locks
  EXPECT_FALSE(a.IsByteLocked(10));
  EXPECT_TRUE(a.LockByte(10, 1));
  a.CloseFile();
  r2.CloseFile();
}

TEST(DatabaseFileLocks, AnotherProcessSeesTheLocksUntilItIsKilled) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDatabaseFile a;
  a.CreateAndOpenFile(name);
  a.CloseFile();
  nvltest::TLockHolder holder;
  // The lambda runs in the child process, which opens the file for itself and reports through Hold
  // whether it got the lock. The wrapper is needed because a fatal failure inside a helper only
  // leaves that helper, not the test.
  ASSERT_NO_FATAL_FAILURE(holder.Start([&] {
    TNVLDatabaseFile c;
    c.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone);
    holder.Hold(c.LockByte(360, 1));
  }));
  EXPECT_EQ(holder.Answer, 'y');
  a.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone);
  EXPECT_TRUE(a.IsByteLocked(360));
  EXPECT_FALSE(a.LockByte(360, 1));
  // The child ends without closing its file, so it is the system that releases the lock. The probe
  // that follows relies on the process being gone when Kill returns.
  holder.Kill();
  EXPECT_FALSE(a.IsByteLocked(360));
  EXPECT_TRUE(a.LockByte(360, 1));
  a.CloseFile();
}

TEST(DatabaseFileLocks, AnExclusiveOpenKeepsOthersOut) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  TNVLDatabaseFile a, b;
  a.CreateAndOpenFile(name);
  // A file just created is held exclusively, so even a reader is refused.
  EXPECT_EQ(CodeOf([&] { b.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyNone); }), 30364);
  a.CloseFile();
  a.OpenFile(name, nvl::amReadWrite, nvl::smExclusive);
  EXPECT_EQ(CodeOf([&] { b.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone); }), 30364);
  a.CloseFile();
  // Denying writers lets further readers in: the writer below gets 30364, the reader 0.
  a.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyWrite);
  EXPECT_EQ(CodeOf([&] { b.OpenFile(name, nvl::amReadWrite, nvl::smShareDenyNone); }), 30364);
  EXPECT_EQ(CodeOf([&] { b.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyNone); }), 0);
  b.CloseFile();
  a.CloseFile();
  // A read-only open, which locks through a second descriptor, still counts
  // as a reader only.
  a.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyNone);
  // Here b is the one that denies writers, so its open would be refused if a counted as a writer.
  EXPECT_EQ(CodeOf([&] { b.OpenFile(name, nvl::amReadOnly, nvl::smShareDenyWrite); }), 0);
  b.CloseFile();
  a.CloseFile();
}
