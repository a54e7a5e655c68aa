/*
 * Tests the zlib wrappers together with the dispatch routines, and holds both against direct calls
 * to zlib. The local helpers call the wrappers and pass the returned heap block to one function
 * that copies it and takes it over. Good input must give the same bytes by way of wrapper,
 * dispatch and zlib itself; bad input must end in a null pointer and size 0. Output variables
 * start with values that a correct call has to replace.
 */
#include "nivoladb/streams/NVLZlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "CompressionInputs.h"
#include "platform/rtl/System.h"
#include "nivoladb/streams/NVLCompression.h"

namespace {

using namespace nvl;
using nvl_test::InputTable;

// The owner is set up before the copy, so the block is covered even if the vector's allocation
// throws. A null block with size 0 gives an empty vector.
std::vector<uint8_t> Take(void* buf, int32_t size) {
  vcl::THeapBlock owner(buf);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, uint8_t level) {
  void* out = nullptr;
  int32_t outBytes = -1;
  ZLIBCompressBuf(in.data(), static_cast<int32_t>(in.size()), out, outBytes, level);
  return Take(out, outBytes);
}

// A non-null placeholder, to see that a failing routine resets the caller's pointer.
uint8_t gPlaceholder;

// Decompresses through the wrapper; ok tells whether a block was handed out.
std::vector<uint8_t> Decompress(const std::vector<uint8_t>& in, int32_t estimate, bool& ok) {
  // Were the pointer left untouched on failure, ok would wrongly come out true.
  void* out = &gPlaceholder;
  int32_t outBytes = -1;
  ZLIBDecompressBuf(in.data(), static_cast<int32_t>(in.size()), estimate, out, outBytes);
  ok = out != nullptr;
  if (!ok) {
    EXPECT_EQ(outBytes, 0);
  }
  return Take(out, outBytes);
}

TEST(Zlib, MatchesZlibAndRoundTripsAtSeveralLevels) {
  for (const auto& input : InputTable()) {
    const auto& in = input.bytes;
    for (uint8_t level : {1, 6, 9}) {
      SCOPED_TRACE(input.name + " level " + std::to_string(level));
      std::vector<uint8_t> packed = Compress(in, level);

      // deflateInit at the level with zlib's defaults: the same bytes as compress2.
      std::vector<uint8_t> reference(compressBound(in.size()));
      // Holds the capacity going in and the written length coming back, as backLen does below.
      uLongf refLen = reference.size();
      ASSERT_EQ(compress2(reference.data(), &refLen, in.data(), in.size(), level), Z_OK);
      reference.resize(refLen);
      EXPECT_EQ(packed, reference);

      // The extra byte gives zlib a real buffer even when the input is empty.
      std::vector<uint8_t> back(in.size() + 1);
      uLongf backLen = back.size();
      ASSERT_EQ(uncompress(back.data(), &backLen, packed.data(), packed.size()), Z_OK);
      back.resize(backLen);
      EXPECT_EQ(back, in);

      // Exact, missing and far too small estimates all grow to the whole result.
      const auto n = static_cast<int32_t>(in.size());
      for (int32_t estimate : {n, 0, 1, 10000, 10001}) {
        bool ok = false;
        EXPECT_EQ(Decompress(packed, estimate, ok), in) << "estimate " << estimate;
        // An empty result also comes back as a null block, so ok is false here without any damage
        // to the stream.
        EXPECT_EQ(ok, !in.empty());
      }

      void* out = nullptr;
      int32_t outSize = -1;
      bool compressed = NVLInternalCompressBuffer(acaZLIB, level, in.data(), n, out, outSize);
      // The dispatch turns an empty input down, although the wrapper above produces a valid stream
      // for it.
      EXPECT_EQ(compressed, !in.empty());
      if (!compressed) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outSize, 0);
        continue;
      }
      EXPECT_EQ(Take(out, outSize), packed);

      // Goes in as the expected length and comes back as the decoded one.
      int32_t size = n;
      ASSERT_TRUE(NVLInternalDecompressBuffer(acaZLIB, packed.data(), static_cast<int32_t>(packed.size()), out,
                                              size));
      EXPECT_EQ(Take(out, size), in);
    }
  }
}

TEST(Zlib, DamagedOrTruncatedInputGivesNoResult) {
  const std::vector<uint8_t> in = nvl_test::CompressibleBytes(64 * 1024);
  const std::vector<uint8_t> packed = Compress(in, 6);
  std::vector<std::vector<uint8_t>> bad;
  // Two bytes are just the zlib header, and the longest prefix lacks only the last byte of the
  // checksum.
  for (size_t keep : {size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 1})
    bad.emplace_back(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
  std::vector<uint8_t> flipped = packed;
  flipped[flipped.size() / 2] ^= 0x10;
  bad.push_back(flipped);
  std::vector<uint8_t> badCheck = packed;
  // The deflate data stays intact, so decoding runs to the end and only the checksum comparison
  // can fail.
  badCheck.back() ^= 1;  // Adler-32 of the data
  bad.push_back(badCheck);
  bad.push_back(nvl_test::RandomBytes(1000, 9));
  // A valid header that asks for a preset dictionary: inflate stops at it on
  // every call, which must not grow the output forever.
  bad.push_back({0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00});

  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    bool ok = true;
    EXPECT_TRUE(Decompress(bad[i], static_cast<int32_t>(in.size()), ok).empty());
    EXPECT_FALSE(ok);
    void* out = &gPlaceholder;
    int32_t size = static_cast<int32_t>(in.size());
    EXPECT_FALSE(NVLInternalDecompressBuffer(acaZLIB, bad[i].data(), static_cast<int32_t>(bad[i].size()), out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
  }
}

TEST(Zlib, InvalidLevelRaisesInTheWrapperAndFailsTheDispatch) {
  const std::vector<uint8_t> in(100, 7);
  void* out = &gPlaceholder;
  int32_t size = -1;
  // The message is checked as well as the type, hence the catch block in place of EXPECT_THROW.
  try {
    ZLIBCompressBuf(in.data(), 100, out, size, 10);
    ADD_FAILURE() << "no exception";
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
  }
  EXPECT_EQ(out, nullptr);
  // The dispatch reports the same bad level as false instead of letting an exception out.
  EXPECT_FALSE(NVLInternalCompressBuffer(acaZLIB, 10, in.data(), 100, out, size));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
  // Codes that are not errors pass through unchanged, and Z_STREAM_END is one of them; zlib's
  // error codes are negative.
  EXPECT_EQ(CCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_THROW(DCheck(Z_DATA_ERROR), EDecompressionError);
}

}  // namespace
