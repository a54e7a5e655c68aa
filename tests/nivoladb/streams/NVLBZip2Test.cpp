/*
 * Holds the bzip2 buffer functions to the byte-exact output of libbz2 and to the bzip2 command,
 * then feeds them damaged streams and bad block sizes. Two layers are checked side by side:
 * BZCompressBuf and BZDecompressBuf, which report trouble by exception, and
 * NVLInternalCompressBuffer and NVLInternalDecompressBuffer, which answer with a bool. Both hand
 * back a heap buffer through out parameters, and Take turns such a buffer into a vector. On
 * failure both layers must leave a null pointer, which the tests prove by passing a non-null one
 * in.
 */
#include "nivoladb/streams/NVLBZip2.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "CompressionInputs.h"
#include "platform/rtl/System.h"
#include "nivoladb/streams/NVLCompression.h"

namespace {

using namespace nvl;
using nvl_test::InputTable;

// Its address serves as a non-null start value for out parameters, so a null afterwards shows that
// the call stored it.
uint8_t gPlaceholder;

// Hands the buffer to a THeapBlock and returns a copy, so the pointer must not be used afterwards.
// Null with size 0 gives an empty vector.
std::vector<uint8_t> Take(void* buf, int32_t size) {
  vcl::THeapBlock owner(buf);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, int32_t blockSize) {
  void* out = nullptr;
  int32_t outBytes = -1;
  BZCompressBuf(in.data(), static_cast<int32_t>(in.size()), out, outBytes, blockSize);
  return Take(out, outBytes);
}

// The estimate is only a hint for the output size. A null result is accepted only together with a
// size of 0.
std::vector<uint8_t> Decompress(const std::vector<uint8_t>& in, int32_t estimate) {
  void* out = &gPlaceholder;
  int32_t outBytes = -1;
  BZDecompressBuf(in.data(), static_cast<int32_t>(in.size()), estimate, out, outBytes);
  if (!out) {
    EXPECT_EQ(outBytes, 0);
  }
  return Take(out, outBytes);
}

// Decodes with the bzip2 command, through files.
std::vector<uint8_t> DecodeWithCommand(const std::vector<uint8_t>& packed) {
  std::string in = GetTempFileName();
  std::string out = GetTempFileName();
  EXPECT_FALSE(in.empty() || out.empty());
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the command reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                            static_cast<std::streamsize>(packed.size()));
  std::string cmd = "bzip2 -dc < '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> result((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(in.c_str());
  unlink(out.c_str());
  return result;
}

TEST(BZip2, MatchesLibraryRoundTripsAndDecodesWithTheCommand) {
  for (const auto& input : InputTable()) {
    const auto& in = input.bytes;
    const auto n = static_cast<int32_t>(in.size());
    for (int32_t level : {1, 5, 9}) {
      SCOPED_TRACE(input.name + " block size " + std::to_string(level));
      std::vector<uint8_t> packed = Compress(in, level);

      // Worst-case room for bzip2 output, 1% plus 600 bytes: 1059661 for 1 MiB, 600 for empty
      // input.
      std::vector<uint8_t> reference(in.size() + in.size() / 100 + 600);
      auto refLen = static_cast<unsigned>(reference.size());
      char none = 0;  // the library refuses a null source even for 0 bytes
      char* source = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
      ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(reference.data()), &refLen, source,
                                         static_cast<unsigned>(n), level, 0, 0),
                BZ_OK);
      reference.resize(refLen);
      EXPECT_EQ(packed, reference);
      EXPECT_EQ(DecodeWithCommand(packed), in);

      // An exact, a zero and a far too small estimate must give the same bytes.
      for (int32_t estimate : {n, 0, 1}) EXPECT_EQ(Decompress(packed, estimate), in) << "estimate " << estimate;

      void* out = nullptr;
      int32_t outSize = -1;
      bool compressed = NVLInternalCompressBuffer(acaBZIP, static_cast<uint8_t>(level), in.data(), n, out, outSize);
      // Empty input is where the layers differ: BZCompressBuf yields a valid stream, the bool
      // function declines and returns no buffer.
      EXPECT_EQ(compressed, !in.empty());
      if (!compressed) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outSize, 0);
        continue;
      }
      EXPECT_EQ(Take(out, outSize), packed);
      int32_t size = n;
      ASSERT_TRUE(NVLInternalDecompressBuffer(acaBZIP, packed.data(), static_cast<int32_t>(packed.size()), out,
                                              size));
      EXPECT_EQ(Take(out, size), in);
    }
  }
}

TEST(BZip2, DamagedOrTruncatedInputFails) {
  // Level 1 splits 1 MiB into ten blocks, so a cut after the first block leaves
  // decoded output and a stream that waits for more input.
  const std::vector<uint8_t> in = nvl_test::CompressibleBytes(1 << 20);
  const std::vector<uint8_t> packed = Compress(in, 1);
  auto prefix = [&](size_t n) { return std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<long>(n)); };
  std::vector<uint8_t> flipped = packed;
  // One bit changes a third of the way in, past the first block, so output decoded before the
  // error has to be dropped too.
  flipped[flipped.size() / 3] ^= 0x04;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* wrapperError;  // nullptr: the wrapper hands out nothing without raising
  };
  const std::vector<Case> cases = {
      {"cut inside the first block", prefix(100), nullptr},
      {"cut after some blocks", prefix(packed.size() * 6 / 10), "error -7"},
      {"cut before the end mark", prefix(packed.size() - 1), "error -7"},
      {"flipped bit", flipped, "error -4"},
      {"not bzip2", nvl_test::RandomBytes(500, 3), "error -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<int32_t>(c.bytes.size());
    for (int32_t estimate : {static_cast<int32_t>(in.size()), 0}) {
      void* out = &gPlaceholder;
      int32_t outBytes = -1;
      try {
        BZDecompressBuf(c.bytes.data(), size, estimate, out, outBytes);
        // Reached only without an exception, so a case that names an error fails here.
        EXPECT_EQ(c.wrapperError, nullptr);
      } catch (const EBZDecompressionError& e) {
        EXPECT_STREQ(e.what(), c.wrapperError ? c.wrapperError : "(none)");
      }
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(outBytes, 0);

      // Goes in as the expected size and must come back as 0 on failure.
      int32_t expected = estimate;
      out = &gPlaceholder;
      EXPECT_FALSE(NVLInternalDecompressBuffer(acaBZIP, c.bytes.data(), size, out, expected));
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(expected, 0);
    }
  }
}

TEST(BZip2, BlockSizeOutsideOneToNineFails) {
  const std::vector<uint8_t> in(100, 7);
  for (int32_t level : {0, 10}) {
    void* out = &gPlaceholder;
    int32_t size = -1;
    try {
      BZCompressBuf(in.data(), 100, out, size, level);
      ADD_FAILURE() << "no exception";
    } catch (const EBZCompressionError& e) {
      // -2 is BZ_PARAM_ERROR, the library's answer to a block size outside its range.
      EXPECT_STREQ(e.what(), "error -2");
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(NVLInternalCompressBuffer(acaBZIP, static_cast<uint8_t>(level), in.data(), 100, out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
  }
  // BZ_FINISH_OK is positive, a progress code, and passes through; negative codes raise.
  EXPECT_EQ(BZCCheck(BZ_FINISH_OK), BZ_FINISH_OK);
  EXPECT_THROW(BZDCheck(BZ_DATA_ERROR), EBZDecompressionError);
}

}  // namespace
