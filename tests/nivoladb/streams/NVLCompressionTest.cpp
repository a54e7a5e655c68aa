/*
 * Tests CRC32, the choice of a compression algorithm by name, buffer compression and
 * decompression, exact stream transfers and temporary file names. Successful compression calls
 * return blocks the caller must free, so Take copies each one and frees it. For the stream
 * helpers, TBoundedStream produces short writes and rejected seeks, and RaisedMessage checks the
 * error number and hands back the text to compare.
 */
#include "nivoladb/streams/NVLCompression.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CompressionInputs.h"
#include "platform/rtl/System.h"
#include "nivoladb/types/NVLExcept.h"

namespace {

using namespace nvl;

uint32_t Crc(std::string_view s, uint32_t initial = 0) {
  return CRC32(initial, s.data(), static_cast<uint32_t>(s.size()));
}

TEST(CRC32, CheckValues) {
  EXPECT_EQ(Crc("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(Crc("abc"), 0xCA6598D0u);
  // No bytes, whether from a zero length or a null buffer, leave the starting value unchanged.
  EXPECT_EQ(CRC32(5, "x", 0), 5u);
  EXPECT_EQ(CRC32(5, nullptr, 10), 5u);
  // Starting from all ones and inverting the result gives the common CRC-32.
  EXPECT_EQ(~Crc("123456789", 0xFFFFFFFFu), 0xCBF43926u);
}

TEST(CRC32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(7);
  for (uint32_t len : {1u, 2u, 3u, 255u, 256u, 4097u, 65536u}) {
    std::vector<uint8_t> buf(len);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    uint32_t initial = static_cast<uint32_t>(rng());
    // zlib's crc32(c, ...) inverts its register on the way in and out.
    EXPECT_EQ(CRC32(initial, buf.data(), len), ~static_cast<uint32_t>(crc32(~initial, buf.data(), len)))
        << len;
    // Chaining over two halves equals one pass.
    uint32_t half = CRC32(0, buf.data(), len / 2);
    // Length 1 also covers an empty first part, since 1 / 2 = 0 bytes leave the CRC at 0.
    EXPECT_EQ(CRC32(half, buf.data() + len / 2, len - len / 2), CRC32(0, buf.data(), len));
  }
}

TEST(CompressionAlgorithm, Names) {
  struct Case {
    const char* name;
    TNVLCompressionAlgorithm expected;
  };
  // Case does not matter, but the whole name has to match: "PPMD" and " ZLIB" fall back to
  // acaNone, just as an empty name does.
  for (const Case& c : {Case{"NONE", acaNone}, Case{"ZLIB", acaZLIB}, Case{"bzip", acaBZIP}, Case{"ppm", acaPPM},
                        Case{"Zlib", acaZLIB}, Case{"", acaNone}, Case{"PPMD", acaNone}, Case{" ZLIB", acaNone}})
    EXPECT_EQ(GetCompressionAlgorithm(c.name), c.expected) << c.name;
  // A name's index in the array must equal its enum value.
  for (size_t i = 0; i < NVLCompressionAlgorithmNames.size(); ++i)
    EXPECT_EQ(GetCompressionAlgorithm(NVLCompressionAlgorithmNames[i]), static_cast<int>(i));
}

TEST(CompressionDispatch, RefusesWhatItCannotCompress) {
  uint8_t placeholder = 0;
  const std::vector<uint8_t> data(1000, 'x');
  struct Case {
    TNVLCompressionAlgorithm algorithm;
    uint8_t level;
    int32_t size;
  };
  // PPM levels 0 and 10 lie just outside 1 to 9, and 4 is no known algorithm. The decompression
  // below takes no level, so there those rows only offer 1000 'x' bytes, which must be refused as
  // packed data.
  for (const Case& c : {Case{acaNone, 5, 1000}, Case{acaZLIB, 5, 0}, Case{acaBZIP, 5, 0}, Case{acaPPM, 5, 0},
                        Case{acaPPM, 0, 1000}, Case{acaPPM, 10, 1000}, Case{acaZLIB, 5, -1},
                        Case{static_cast<TNVLCompressionAlgorithm>(4), 5, 1000}}) {
    // Both outputs start with junk, so the checks prove that a refusal clears them.
    void* out = &placeholder;
    int32_t outSize = 123;
    EXPECT_FALSE(NVLInternalCompressBuffer(c.algorithm, c.level, data.data(), c.size, out, outSize))
        << int(c.algorithm) << " " << int(c.level) << " " << c.size;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0);

    out = &placeholder;
    outSize = 1000;
    EXPECT_FALSE(NVLInternalDecompressBuffer(c.algorithm, data.data(), c.size, out, outSize));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0);
  }
}

std::vector<uint8_t> Take(void* buf, int32_t size) {
  // Takes ownership of buf and frees it on return, after the bytes were copied, so the caller's
  // pointer is dead from then on.
  vcl::THeapBlock owner(buf);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return std::vector<uint8_t>(p, p + size);
}

// Every level's order and memory reach the coder (they are in the header word),
// text round-trips at every level, and the decoder refuses to produce more than
// the expected size.
TEST(CompressionDispatch, PPMRoundTripsAtEveryLevel) {
  const std::vector<uint8_t> text = nvl_test::CompressibleBytes(200000);
  const auto n = static_cast<int32_t>(text.size());
  for (uint8_t level = 1; level <= 9; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    void* out = nullptr;
    int32_t packedSize = 0;
    ASSERT_TRUE(NVLInternalCompressBuffer(acaPPM, level, text.data(), n, out, packedSize));
    std::vector<uint8_t> packed = Take(out, packedSize);
    // The lowest byte comes first. The cast keeps a top byte of 0x80 or more from overflowing a
    // signed int in the shift.
    uint32_t header = packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24;
    // For example, values 8 and 16 from the two tables would give 7 | 15 << 4 | 6 << 12 = 0x60F7.
    EXPECT_EQ(header, (PPM_MO[level] - 1u) | (PPM_SA[level] - 1u) << 4 | 6u << 12);
    EXPECT_LT(packedSize, n / 3);

    // This goes in as the expected length and comes back as the length produced.
    int32_t size = n;
    ASSERT_TRUE(NVLInternalDecompressBuffer(acaPPM, packed.data(), packedSize, out, size));
    EXPECT_EQ(Take(out, size), text);

    // One byte less than the text needs: the call must fail rather than truncate, and hand out no
    // block.
    size = n - 1;
    out = nullptr;
    EXPECT_FALSE(NVLInternalDecompressBuffer(acaPPM, packed.data(), packedSize, out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
    if (level > 1) continue;  // the damage cases do not depend on the level

    size = n;
    EXPECT_FALSE(NVLInternalDecompressBuffer(acaPPM, packed.data(), packedSize / 2, out, size));
    EXPECT_EQ(out, nullptr);
    std::vector<uint8_t> otherVariant = packed;
    // Keeps the low four bits, which belong to the memory field, and changes the 6 in header bits
    // 12 to 15 to 7.
    otherVariant[1] = static_cast<uint8_t>((otherVariant[1] & 0x0F) | 0x70);  // variant H
    size = n;
    EXPECT_FALSE(NVLInternalDecompressBuffer(acaPPM, otherVariant.data(), packedSize, out, size));
    EXPECT_EQ(out, nullptr);
  }
}

// The coder fails rather than overrun, so a true result at every level shows that
// incompressible input fits in the block of inSize + inSize / 20 + 50 bytes.
TEST(CompressionDispatch, PPMRandomMebibyteFitsTheOutputBlock) {
  // For 1048576 bytes that block has 1048576 + 52428 + 50 = 1101054 bytes.
  const std::vector<uint8_t> noise = nvl_test::RandomBytes(1 << 20);
  const auto n = static_cast<int32_t>(noise.size());
  for (uint8_t level = 1; level <= 9; ++level) {
    void* out = nullptr;
    int32_t packedSize = 0;
    ASSERT_TRUE(NVLInternalCompressBuffer(acaPPM, level, noise.data(), n, out, packedSize)) << int(level);
    std::vector<uint8_t> packed = Take(out, packedSize);
    if (level != 9) continue;
    int32_t size = n;
    ASSERT_TRUE(NVLInternalDecompressBuffer(acaPPM, packed.data(), packedSize, out, size));
    EXPECT_EQ(Take(out, size), noise);
  }
}

// A memory stream that refuses to grow past a capacity and cannot be positioned
// outside 0..size, like a file stream on a full or read-only device.
class TBoundedStream : public vcl::TMemoryStream {
 public:
  explicit TBoundedStream(int64_t capacity) : FCapacityLimit(capacity) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // With a capacity of 10 and position 4, a count of 8 is cut to 6. Past the capacity the room
    // is 0, never negative.
    int64_t room = std::max<int64_t>(0, FCapacityLimit - Position());
    return vcl::TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override {
    // Remembers the position, tries the seek, and goes back if the target is outside 0..size; the
    // caller notices because the result is not what it asked for. The base is called by qualified
    // name, since a plain Seek would come back here.
    int64_t before = vcl::TMemoryStream::Seek(int64_t{0}, vcl::TSeekOrigin::soCurrent);
    int64_t target = vcl::TMemoryStream::Seek(offset, origin);
    if (target < 0 || target > GetSize()) return vcl::TMemoryStream::Seek(before, vcl::TSeekOrigin::soBeginning);
    return target;
  }
  using vcl::TStream::Seek;

 private:
  int64_t FCapacityLimit;
};

template <class F>
std::string RaisedMessage(int32_t expectedCode, F&& f) {
  // Other exception types pass through to the test framework. If f raises nothing, that is
  // recorded as a failure and the text stays empty.
  try {
    f();
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.NativeError(), expectedCode);
    return e.Message();
  }
  ADD_FAILURE() << "no ENVLException";
  return {};
}

TEST(StreamHelpers, ExactTransfersMoveTheBytesAsTheyAre) {
  vcl::TMemoryStream s;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(SaveDataToStream(data, 5, s, 1), 5);
  EXPECT_EQ(SaveDataToStream(data, 0, s, 1), 0);
  EXPECT_EQ(s.Size(), 5);
  SetStreamPosition(s, 1, 2);
  uint8_t back[4] = {};
  EXPECT_EQ(LoadDataFromStream(back, 4, s, 3), 4);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
  EXPECT_EQ(s.Position(), 5);
}

TEST(StreamHelpers, ShortTransfersAndBadSeeksRaiseTheCallersCode) {
  TBoundedStream s(10);
  const std::vector<uint8_t> data(16, 0xAB);
  s.Write(data.data(), 4);
  // Capacity 10 leaves room for 6 of the 8 bytes. The message holds the position before the write
  // and the size after it.
  EXPECT_EQ(RaisedMessage(10123, [&] { SaveDataToStream(data.data(), 8, s, 10123); }),
            "Cannot write to stream. Position = 4, Stream size = 10, Block size = 8, Bytes Write = 6"
            " - Native error: 10123");

  std::vector<uint8_t> in(16);
  s.SetPosition(7);
  // Three bytes remain after position 7, and they reach the buffer even though the call raises.
  // The number is padded to five places.
  EXPECT_EQ(RaisedMessage(777, [&] { LoadDataFromStream(in.data(), 5, s, 777); }),
            "Cannot read from stream. Position = 7, Stream size = 10, Block size = 5, Bytes Read = 3"
            " - Native error:   777");
  EXPECT_EQ(in[0], 0xAB);

  s.SetPosition(2);
  // Position = 2 in the message shows that the stream went back. Position 10, equal to the size,
  // is accepted further down.
  EXPECT_EQ(RaisedMessage(30555, [&] { SetStreamPosition(s, 11, 30555); }),
            "Cannot set stream position to 11. Position = 2, Size = 10 - Native error: 30555");
  EXPECT_EQ(RaisedMessage(30556, [&] { SetStreamPosition(s, -1, 30556); }),
            "Cannot set stream position to -1. Position = 2, Size = 10 - Native error: 30556");
  SetStreamPosition(s, 10, 1);
  EXPECT_EQ(s.Position(), 10);
}

TEST(TempFileName, CreatesAPrivateEmptyFileWithThePrefix) {
  char dirTemplate[] = "/tmp/nvltmpdirXXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  ASSERT_EQ(setenv("TMPDIR", dir.c_str(), 1), 0);
  // The call creates the file as well, so each name must be unlinked before rmdir can remove the
  // directory.
  std::string a = GetTempFileName();
  std::string b = GetTempFileName();
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    ASSERT_EQ(name.rfind(dir + "/NVL", 0), 0u) << name;
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(name.c_str());
  }
  // With no directory to create in, the result is an empty name instead of an exception.
  ASSERT_EQ(setenv("TMPDIR", (dir + "/missing").c_str(), 1), 0);
  EXPECT_EQ(GetTempFileName(), "");
  unsetenv("TMPDIR");
  rmdir(dir.c_str());
}

}  // namespace
