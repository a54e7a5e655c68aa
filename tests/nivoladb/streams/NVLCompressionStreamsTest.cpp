/*
 * Tests memory, file and temporary streams by comparing sizes, positions, contents and error codes
 * with exact values. Pattern makes the data, Content reads a stream back without moving it, and
 * CodeOf turns a raised error into its number and message. Tests that touch the disk first build a
 * TempDir, which points TMPDIR at a fresh directory whose entry count shows the file names left
 * behind. TMPDIR belongs to the whole process, so such tests must not run in parallel threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"

#include "support/EngineErrors.h"

using namespace nvl;
namespace fs = std::filesystem;

namespace {

// The term i / 251 keeps the sequence from repeating every 256 bytes: byte 0 is 0, while byte 256
// is (7936 + 1) & 0xFF = 1. A block copied to the wrong offset therefore shows up in a comparison.
std::string Pattern(int32_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int32_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return s;
}

// Puts the position back afterwards, so a test can still check Position. The result is cut to the
// bytes Read returned, so a short read shows as a mismatch.
std::string Content(vcl::TStream& s) {
  int64_t pos = s.Position();
  s.SetPosition(0);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  int32_t n = out.empty() ? 0 : s.Read(out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  s.SetPosition(pos);
  return out;
}

using nvltest::CodeOf;

// A private $TMPDIR for the test's lifetime.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "nvlstreams_XXXXXX").string();
    path_ = mkdtemp(templ.data());
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1); else unsetenv("TMPDIR");
    fs::remove_all(path_);
  }
  const std::string& Path() const { return path_; }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  std::string path_, old_;
  bool had_ = false;
};

// ---------------------------------------------------------------------------
// Memory stream
// ---------------------------------------------------------------------------

TEST(NVLMemoryStream, AdoptedBlockReadsAndEnd) {
  void* block = MemoryManager->GetMem(100);
  std::memset(block, 'x', 100);
  // The constructor receives no length, so the 100 must come from the block itself.
  TNVLMemoryStream s(block);
  EXPECT_EQ(s.Size(), 100);
  EXPECT_EQ(s.Position(), 0);
  std::vector<char> buf(200);
  EXPECT_EQ(s.Read(buf.data(), 200), 100);
  EXPECT_EQ(s.Read(buf.data(), 1), 0);
  s.Seek(int32_t{10}, vcl::soFromEnd);
  EXPECT_EQ(s.Read(buf.data(), 1), 0);
}

TEST(NVLMemoryStream, SeekOf32BitsKeepsThePositionForAnUnknownOrigin) {
  TNVLMemoryStream s;
  s.Write("0123456789", 10);
  struct Case {
    int32_t offset;
    uint16_t origin;
    int32_t expected;
  };
  // Each case starts where the one before it stopped: 3, then 3 + 2 = 5, then 10 - 1 = 9. The
  // origins 3 and 0xFFFF are unknown, so the offset 4 is ignored and 9 stays.
  for (const Case& c : {Case{3, vcl::soFromBeginning, 3}, Case{2, vcl::soFromCurrent, 5}, Case{-1, vcl::soFromEnd, 9},
                        Case{4, 3, 9}, Case{0, 0xFFFF, 9}}) {
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.origin;
    EXPECT_EQ(s.Position(), c.expected);
  }
}

TEST(NVLMemoryStream, WritePastEndGrowsExactlyWithZeroGap) {
  TNVLMemoryStream s;
  EXPECT_EQ(s.Write("ab", 2), 2);
  // This goes past the end; the next write then grows the stream to 10 + 2 = 12, and bytes 2 to 9
  // must read as zero.
  EXPECT_EQ(s.Seek(int64_t{10}, vcl::TSeekOrigin::soBeginning), 10);
  EXPECT_EQ(s.Write("cd", 2), 2);
  EXPECT_EQ(s.Size(), 12);
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(s.Memory()), 12);
  EXPECT_EQ(Content(s), std::string("ab\0\0\0\0\0\0\0\0cd", 12));
  s.SetSize(20);
  EXPECT_EQ(Content(s), std::string("ab\0\0\0\0\0\0\0\0cd\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(s.Position(), 12);
  // Growing left the position at 12; shrinking below it pulls it back to the new end.
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 5);
  // A negative size counts as zero and releases the block; a later write must allocate anew.
  s.SetSize(-3);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_NE(s.Memory(), nullptr);
  EXPECT_EQ(Content(s), "z");
}

TEST(NVLMemoryStream, NegativePositionOrCountAndWideValuesAreRefused) {
  TNVLMemoryStream s;
  s.Write("abcd", 4);
  s.Seek(int64_t{-2}, vcl::TSeekOrigin::soBeginning);
  char c = 'q';
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Write(&c, 1), 0);
  s.SetPosition(0);
  EXPECT_EQ(s.Read(&c, -1), 0);
  EXPECT_EQ(s.Write(&c, -5), 0);
  EXPECT_EQ(Content(s), "abcd");
  // Cut to 32 bits, this size would be 0 and would empty the stream, so it has to raise and leave
  // the 4 bytes alone.
  EXPECT_THROW(s.SetSize(int64_t{1} << 32), vcl::EIntOverflow);
  EXPECT_THROW(s.Seek(int64_t{3000000000}, vcl::TSeekOrigin::soBeginning), vcl::EIntOverflow);
  EXPECT_EQ(s.Size(), 4);
  // 2147483632 + 18 = 2147483650, which is 3 above the largest int32_t, so the end of the write
  // cannot be represented.
  s.SetPosition(0x7FFFFFF0);
  EXPECT_THROW(s.Write("0123456789abcdefgh", 18), vcl::EIntOverflow);
}

// ---------------------------------------------------------------------------
// Block-wise copies
// ---------------------------------------------------------------------------

TEST(NVLStream, SaveToStreamAppendsKeepsPositionsAndReportsProgress) {
  TNVLMemoryStream src, dst;
  const std::string data = Pattern(250000);
  src.Write(data.data(), static_cast<int32_t>(data.size()));
  src.SetPosition(7);
  dst.Write("head", 4);
  dst.SetPosition(2);
  std::vector<double> progress;
  src.OnProgress = [&](TNVLStream* sender, double p) {
    EXPECT_EQ(sender, &src);
    progress.push_back(p);
  };
  // The whole source is copied although src stands at 7, and writing begins at dst's position 2,
  // which replaces "ad". Both positions are put back afterwards.
  src.SaveToStream(dst);
  EXPECT_EQ(Content(dst), "he" + data);
  EXPECT_EQ(src.Position(), 7);
  EXPECT_EQ(dst.Position(), 2);
  ASSERT_GE(progress.size(), 3u);  // 0, one per block, 100
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  // An empty source still reports 0 and 100, and dst keeps its 2 + 250000 bytes.
  TNVLMemoryStream empty;
  progress.clear();
  empty.OnProgress = [&](TNVLStream*, double p) { progress.push_back(p); };
  empty.SaveToStream(dst);
  EXPECT_EQ(progress, (std::vector<double>{0, 100}));
  EXPECT_EQ(dst.Size(), 250002);
}

TEST(NVLStream, LoadFromStreamWithPositionReplacesAndFailsOnShortSource) {
  TNVLMemoryStream src, dst;
  const std::string data = Pattern(300000);
  src.Write(data.data(), static_cast<int32_t>(data.size()));
  src.SetPosition(11);
  dst.Write("old content", 11);
  dst.BlockSize = 1000;
  // With blocks of 1000 bytes, 123456 bytes take 123 full blocks and a last one of 456. Both
  // streams end at position 11 again, dst even though its content was replaced.
  dst.LoadFromStreamWithPosition(src, 5000, 123456);
  EXPECT_EQ(Content(dst), data.substr(5000, 123456));
  EXPECT_EQ(src.Position(), 11);
  EXPECT_EQ(dst.Position(), 11);

  std::string msg;
  // The first block covers 298500 to 299499. The second starts at 299500, where only 500 of its
  // 1000 bytes exist, and these are the numbers in the message.
  EXPECT_EQ(CodeOf([&] { dst.LoadFromStreamWithPosition(src, 298500, 2000); }, &msg), 10148);
  EXPECT_EQ(msg,
            "Cannot read from stream. Position = 299500, Stream size = 300000, Block size = 1000, "
            "Bytes Read = 500 - Native error: 10148");
  EXPECT_EQ(Content(dst), data.substr(298500, 1000));  // the blocks copied before the failure

  dst.LoadFromStream(src);
  EXPECT_EQ(Content(dst), data);
}

TEST(NVLStream, ZeroBlockSizeAndShortWritesRaise) {
  TNVLMemoryStream a, b;
  a.Write("abc", 3);
  // A copy in blocks of zero bytes could never advance, so saving and loading refuse it, each with
  // its own code.
  a.BlockSize = 0;
  std::string msg;
  EXPECT_EQ(CodeOf([&] { a.SaveToStream(b); }, &msg), 10418);
  EXPECT_EQ(msg, "Stream block size = 0 is not allowed - Native error: 10418");
  EXPECT_EQ(CodeOf([&] { a.LoadFromStream(b); }), 10419);

  // Takes at most one byte per write.
  struct ShortWriter : TNVLMemoryStream {
    int32_t Write(const void* buffer, int32_t count) override {
      return TNVLMemoryStream::Write(buffer, count > 1 ? 1 : count);
    }
  } shortWriter;
  a.BlockSize = 2;
  // One byte of the first block of two is accepted. The message gives the position before the
  // write, 0, and the size after it, 1.
  EXPECT_EQ(CodeOf([&] { a.SaveToStream(shortWriter); }, &msg), 10147);
  EXPECT_EQ(msg,
            "Cannot write to stream. Position = 0, Stream size = 1, Block size = 2, Bytes Write = 1 - "
            "Native error: 10147");
  EXPECT_EQ(CodeOf([&] { shortWriter.LoadFromStream(a); }), 10149);
}

// ---------------------------------------------------------------------------
// File stream
// ---------------------------------------------------------------------------

TEST(NVLFileStream, CreateOpenFailuresAndSetSize) {
  TempDir dir;
  const std::string name = dir.Path() + "/f.bin";
  std::string msg;
  // Opening a file that does not exist and creating one in a missing directory are told apart by
  // code, 10105 and 10104.
  EXPECT_EQ(CodeOf([&] { TNVLFileStream s(name, 32, false); }, &msg), 10105);
  EXPECT_EQ(msg, "Cannot open file. FileName = " + name + ", Mode = 32 - Native error: 10105");
  EXPECT_EQ(CodeOf([&] { TNVLFileStream s(dir.Path() + "/none/x", NVLFileCreateMode, false); }), 10104);

  TNVLMemoryStream m;
  m.Write("0123456789", 10);
  m.SaveToFile(name);
  EXPECT_EQ(fs::file_size(name), 10u);
  TNVLMemoryStream back;
  back.LoadFromFile(name);
  EXPECT_EQ(Content(back), "0123456789");

  TNVLFileStream f(name, vcl::fmOpenReadWrite | vcl::fmShareExclusive, false);
  EXPECT_EQ(f.BlockSize, DefaultFileBlockSize);
  f.SetPosition(4);
  // Cutting the file to 8 leaves position 4 alone; cutting it to 2 moves the position to the new
  // end.
  f.SetSize(8);
  EXPECT_EQ(f.Position(), 4);
  f.SetSize(2);
  EXPECT_EQ(f.Position(), 2);
  EXPECT_EQ(f.Size(), 2);
  EXPECT_EQ(CodeOf([&] { TNVLFileStream again(name, 32, false); }), 10105);  // held exclusively
}

TEST(NVLFileStream, TemporaryFileIsGoneAtOnceAndKeepsItsData) {
  TempDir dir;
  const std::string name = dir.Path() + "/t.bin";
  // The third argument makes the file temporary: its directory entry is gone at once, while the
  // open stream can still write and read the data.
  TNVLFileStream t(name, NVLFileCreateMode, true);
  EXPECT_EQ(dir.Entries(), 0u);
  EXPECT_EQ(t.Write("data", 4), 4);
  EXPECT_EQ(Content(t), "data");
}

// ---------------------------------------------------------------------------
// Temporary stream
// ---------------------------------------------------------------------------

TEST(NVLTemporaryStream, SpillsOneBytePastTheLimitKeepingContentAndPosition) {
  TempDir dir;
  const std::string data = Pattern(DefaultTemporaryLimit + 1);
  {
    TNVLTemporaryStream t;
    EXPECT_EQ(t.BlockSize, DefaultTemporaryBlockSize);
    EXPECT_EQ(t.Write(data.data(), DefaultTemporaryLimit), DefaultTemporaryLimit);
    EXPECT_TRUE(t.InMemory());
    // Overwriting inside the content still compares size + count with the limit.
    t.SetPosition(DefaultTemporaryLimit - 10);
    // Writes the byte that is already there, so the content can still be compared with data after
    // the move to the file.
    EXPECT_EQ(t.Write(data.data() + DefaultTemporaryLimit - 10, 1), 1);
    EXPECT_FALSE(t.InMemory());
    EXPECT_EQ(t.Position(), DefaultTemporaryLimit - 9);
    t.SetPosition(DefaultTemporaryLimit);
    EXPECT_EQ(t.Write(data.data() + DefaultTemporaryLimit, 1), 1);
    EXPECT_EQ(t.Size(), DefaultTemporaryLimit + 1);
    EXPECT_EQ(Content(t), data);
    EXPECT_EQ(fs::path(t.FileName()).parent_path(), fs::path(dir.Path()));
    EXPECT_EQ(fs::path(t.FileName()).filename().string().rfind("NVL", 0), 0u);
    EXPECT_EQ(dir.Entries(), 0u);  // no name is left behind even while open
  }
  EXPECT_EQ(dir.Entries(), 0u);
}

TEST(NVLTemporaryStream, StaysInMemoryAtTheLimitAndWithKeepInMemory) {
  TempDir dir;
  const std::string data = Pattern(DefaultTemporaryLimit + 5000);
  TNVLTemporaryStream atLimit;
  atLimit.Write(data.data(), 1000);
  // 1000 + (limit - 1000) reaches the limit exactly, which is still allowed in memory.
  atLimit.Write(data.data() + 1000, DefaultTemporaryLimit - 1000);
  EXPECT_TRUE(atLimit.InMemory());
  atLimit.SetSize(DefaultTemporaryLimit + 100);  // SetSize never moves the content
  EXPECT_TRUE(atLimit.InMemory());
  EXPECT_EQ(atLimit.Size(), DefaultTemporaryLimit + 100);

  // The argument true switches the limit off: 5000 bytes beyond it, and a further write, stay in
  // memory without a file name.
  TNVLTemporaryStream keep(true);
  EXPECT_EQ(keep.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  keep.Write(data.data(), 100);
  EXPECT_TRUE(keep.InMemory());
  EXPECT_EQ(keep.FileName(), "");
  EXPECT_EQ(dir.Entries(), 0u);
}

TEST(NVLTemporaryStream, ReportsAFileThatCannotBeMade) {
  TempDir dir;
  // Overrides the directory TempDir set, so making the file must fail. TempDir still restores the
  // earlier value, which it saved when constructed.
  setenv("TMPDIR", (dir.Path() + "/missing").c_str(), 1);
  const std::string data = Pattern(DefaultTemporaryLimit + 1);
  TNVLTemporaryStream t;
  EXPECT_EQ(CodeOf([&] { t.Write(data.data(), static_cast<int32_t>(data.size())); }), 10104);
  EXPECT_TRUE(t.InMemory());
  EXPECT_EQ(t.Size(), 0);
}

}  // namespace
