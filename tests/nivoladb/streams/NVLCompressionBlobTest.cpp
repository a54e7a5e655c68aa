#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Endian.h"
#include "platform/rtl/SysUtils.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"

#include "support/EngineErrors.h"

using namespace nvl;

namespace {

constexpr int32_t kBlock = 102400;
constexpr int64_t kStart = 16;  // the value starts behind 16 bytes of other data

// Compressible but not trivial.
std::string Pattern(int32_t n, int seed = 1) {
  std::string s(static_cast<size_t>(n), '\0');
  uint32_t x = static_cast<uint32_t>(seed);
  for (int32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[static_cast<size_t>(i)] = static_cast<char>((i % 97 < 60) ? 'a' + (i % 7) : static_cast<char>(x >> 24));
  }
  return s;
}

std::string HostBytes(vcl::TStream& host) {
  int64_t pos = host.Position();
  host.SetPosition(0);
  std::string s(static_cast<size_t>(host.Size()), '\0');
  if (!s.empty()) host.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  host.SetPosition(pos);
  return s;
}

void SetHostBytes(vcl::TStream& host, const std::string& bytes) {
  host.SetSize(0);
  host.SetPosition(0);
  host.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads the whole value in pieces that straddle block boundaries.
std::string ReadAll(TNVLCompressedBLOBStream& s) {
  std::string out;
  s.SetPosition(0);
  std::vector<char> buf(70001);
  for (;;) {
    int32_t n = s.Read(buf.data(), static_cast<int32_t>(buf.size()));
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

int32_t Write(TNVLCompressedBLOBStream& s, const std::string& data) {
  return s.Write(data.data(), static_cast<int32_t>(data.size()));
}

using nvltest::CodeOf;

struct ParsedBlock {
  int64_t headerPosition;
  int32_t compressedSize, uncompressedSize;
  uint32_t crc;
  int64_t distance;
};

// Walks the host's block chain with the stored layout, independent of the stream.
std::vector<ParsedBlock> ParseBlocks(const std::string& host, int64_t start, int64_t count) {
  std::vector<ParsedBlock> blocks;
  int64_t pos = start;
  for (int64_t i = 0; i < count; ++i) {
    EXPECT_LE(pos + 20, static_cast<int64_t>(host.size()));
    if (pos + 20 > static_cast<int64_t>(host.size())) break;
    const auto* p = reinterpret_cast<const uint8_t*>(host.data()) + pos;
    ParsedBlock b{pos, static_cast<int32_t>(vcl::LoadLE32(p)), static_cast<int32_t>(vcl::LoadLE32(p + 4)),
                  vcl::LoadLE32(p + 8), static_cast<int64_t>(vcl::LoadLE64(p + 12))};
    EXPECT_EQ(b.distance, b.compressedSize + 20);
    blocks.push_back(b);
    pos += b.distance;
  }
  return blocks;
}

// The engine's CRC32 is the reflected register from 0 without inversions, which
// is the complement of the common CRC-32 continued from 0xFFFFFFFF.
uint32_t EngineCrc(const std::string& bytes) {
  return ~static_cast<uint32_t>(
      crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool AlgorithmAvailable(TNVLCompressionAlgorithm a, uint8_t level) {
  if (a == acaNone) return true;
  void* out = nullptr;
  int32_t size = 0;
  bool ok = NVLInternalCompressBuffer(a, level, "abcabcabc", 9, out, size);
  vcl::FreeMem(out);
  return ok;
}

struct AlgorithmCase {
  TNVLCompressionAlgorithm algorithm;
  uint8_t level;
};

class BlobScenario : public ::testing::TestWithParam<AlgorithmCase> {
 protected:
  TNVLBLOBDescriptor NewDescriptor() const {
    TNVLBLOBDescriptor d;
    d.BlockSize = kBlock;
    d.StartOffset = kStart;
    d.CompressionAlgorithm = GetParam().algorithm;
    d.CompressionLevel = GetParam().level;
    return d;
  }
  void SetUp() override {
    ASSERT_TRUE(AlgorithmAvailable(GetParam().algorithm, GetParam().level));
    host_.Write("0123456789ABCDEF", 16);
  }
  // Checks the value, the descriptor and (compressed) the host's blocks against
  // the model and the expected plain block sizes.
  // With exactEnd the host must end right behind the last block (a last block
  // rewritten in place may leave a few bytes of its longer predecessor).
  void Check(TNVLCompressedBLOBStream& s, const std::string& model, const std::vector<int32_t>& blockSizes,
             bool exactEnd = false) {
    EXPECT_EQ(s.Size(), static_cast<int64_t>(model.size()));
    EXPECT_EQ(s.BLOBDescriptor().Size, static_cast<int64_t>(model.size()));
    EXPECT_EQ(ReadAll(s), model);
    const std::string host = HostBytes(host_);
    EXPECT_EQ(host.substr(0, 16), "0123456789ABCDEF");
    if (GetParam().algorithm == acaNone) {
      EXPECT_EQ(host.substr(16), model);
      return;
    }
    EXPECT_EQ(s.BLOBDescriptor().BlockCount, static_cast<int64_t>(blockSizes.size()));
    auto blocks = ParseBlocks(host, kStart, static_cast<int64_t>(blockSizes.size()));
    ASSERT_EQ(blocks.size(), blockSizes.size());
    int64_t plainStart = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(blocks[i].uncompressedSize, blockSizes[i]);
      EXPECT_EQ(blocks[i].crc, EngineCrc(model.substr(static_cast<size_t>(plainStart),
                                                      static_cast<size_t>(blockSizes[i]))));
      plainStart += blockSizes[i];
    }
    const int64_t end = blocks.back().headerPosition + blocks.back().distance;
    if (exactEnd) {
      EXPECT_EQ(static_cast<int64_t>(host.size()), end);
    } else {
      EXPECT_GE(static_cast<int64_t>(host.size()), end);
    }
  }

  TNVLMemoryStream host_;
};

TEST_P(BlobScenario, WriteAppendGapAndShrink) {
  std::string model = Pattern(250000);
  auto s = std::make_unique<TNVLCompressedBLOBStream>(host_, NewDescriptor(), true, false);
  EXPECT_EQ(Write(*s, model), 250000);
  if (GetParam().algorithm != acaNone) {
    Check(*s, model, {kBlock, kBlock, 45200});
    // A write before the end changes nothing.
    s->SetPosition(100);
    EXPECT_EQ(Write(*s, "xyz"), 0);
    s->Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
  } else {
    s->Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
  }
  EXPECT_EQ(Write(*s, "0123456789"), 10);
  model += "0123456789";
  Check(*s, model, {kBlock, kBlock, 45210});

  s->SetPosition(300000);
  EXPECT_EQ(Write(*s, "!"), 1);
  model += std::string(300000 - 250010, '\0') + "!";
  EXPECT_EQ(s->Position(), 300001);
  // The 32-bit form with an origin word that is none of the three keeps the position.
  EXPECT_EQ(s->Seek(int32_t{5}, uint16_t{3}), 300001);
  EXPECT_EQ(s->Seek(int32_t{-7}, uint16_t{0xFFFF}), 300001);
  Check(*s, model, {kBlock, kBlock, 95201});

  // Reopen the stored value.
  TNVLBLOBDescriptor stored = s->BLOBDescriptor();
  s = std::make_unique<TNVLCompressedBLOBStream>(host_, stored, false, false);
  Check(*s, model, {kBlock, kBlock, 95201});

  s->SetSize(204800);  // on a block boundary: the third block goes, host included
  model.resize(204800);
  Check(*s, model, {kBlock, kBlock}, true);

  s->SetSize(150000);  // inside a block: block 1 is rebuilt from its first 47600 bytes
  model.resize(150000);
  Check(*s, model, {kBlock, 47600}, true);

  s->SetSize(160000);  // growing appends zeros
  model += std::string(10000, '\0');
  Check(*s, model, {kBlock, 57600});
  EXPECT_EQ(s->Position(), 160000);

  s->SetSize(0);
  EXPECT_EQ(s->Size(), 0);
  EXPECT_EQ(ReadAll(*s), "");
  EXPECT_EQ(HostBytes(host_), "0123456789ABCDEF");
  if (GetParam().algorithm != acaNone) {
    EXPECT_EQ(s->BLOBDescriptor().BlockCount, 0);
  }
}

TEST_P(BlobScenario, ReadsAcrossBlocksFromAnyPosition) {
  const std::string model = Pattern(3 * kBlock + 7, 3);
  TNVLCompressedBLOBStream s(host_, NewDescriptor(), true, false);
  Write(s, model);
  const int64_t starts[] = {0, kBlock - 1, kBlock, 2 * kBlock + 5, 3 * kBlock + 6};
  for (int64_t start : starts) {
    SCOPED_TRACE(start);
    s.SetPosition(start);
    std::string buf(kBlock + 10, '\0');
    int32_t n = s.Read(buf.data(), static_cast<int32_t>(buf.size()));
    const std::string expected = model.substr(static_cast<size_t>(start), buf.size());
    ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), expected);
    EXPECT_EQ(s.Position(), start + n);
  }
  s.SetPosition(static_cast<int64_t>(model.size()));
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Seek(int64_t{-10}, vcl::TSeekOrigin::soEnd), static_cast<int64_t>(model.size()) - 10);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, BlobScenario,
                         ::testing::Values(AlgorithmCase{acaNone, 0}, AlgorithmCase{acaZLIB, 6},
                                           AlgorithmCase{acaBZIP, 1}, AlgorithmCase{acaPPM, 2}),
                         [](const auto& info) {
                           return std::string(NVLCompressionAlgorithmNames[info.param.algorithm]);
                         });

// A ZLIB value as the stream stores it, built once for the damage tests.
class ZlibValue : public ::testing::Test {
 protected:
  void SetUp() override {
    desc_.BlockSize = kBlock;
    desc_.CompressionAlgorithm = acaZLIB;
    desc_.CompressionLevel = 6;
    model_ = Pattern(250000, 7);
    TNVLCompressedBLOBStream s(host_, desc_, true, false);
    Write(s, model_);
    desc_ = s.BLOBDescriptor();
    bytes_ = HostBytes(host_);
    blocks_ = ParseBlocks(bytes_, 0, 3);
  }

  TNVLBLOBDescriptor desc_;
  TNVLMemoryStream host_;
  std::string model_, bytes_;
  std::vector<ParsedBlock> blocks_;
};

TEST_F(ZlibValue, BlocksInflateWithZlibItself) {
  ASSERT_EQ(blocks_.size(), 3u);
  int64_t plainStart = 0;
  for (const ParsedBlock& b : blocks_) {
    std::string plain(static_cast<size_t>(b.uncompressedSize), '\0');
    uLongf plainLen = static_cast<uLongf>(plain.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &plainLen,
                         reinterpret_cast<const Bytef*>(bytes_.data() + b.headerPosition + 20),
                         static_cast<uLong>(b.compressedSize)),
              Z_OK);
    EXPECT_EQ(plainLen, static_cast<uLongf>(b.uncompressedSize));
    EXPECT_EQ(plain, model_.substr(static_cast<size_t>(plainStart), plain.size()));
    plainStart += b.uncompressedSize;
  }
  TNVLCompressedBLOBStream s(host_, desc_, false, false);
  EXPECT_GT(s.GetCompressionRate(), 0);
  EXPECT_EQ(s.GetCompressedSize(), static_cast<int64_t>(bytes_.size()));
}

TEST_F(ZlibValue, DamagedCrcRaisesOnlyOnReadsCoveringItsBlock) {
  std::string damaged = bytes_;
  damaged[static_cast<size_t>(blocks_[1].headerPosition + 8)] ^= 0x01;
  SetHostBytes(host_, damaged);
  TNVLCompressedBLOBStream s(host_, desc_, false, false);
  std::string buf(1000, '\0');
  s.SetPosition(kBlock - 1000);
  EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
  EXPECT_EQ(buf, model_.substr(kBlock - 1000, 1000));
  EXPECT_EQ(CodeOf([&] { s.Read(buf.data(), 1000); }), 10089);
  s.SetPosition(kBlock - 10);
  EXPECT_EQ(CodeOf([&] { s.Read(buf.data(), 20); }), 10089);
  s.SetPosition(2 * kBlock);
  EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
  EXPECT_EQ(buf, model_.substr(2 * kBlock, 1000));
}

TEST_F(ZlibValue, TolerantOpenCutsATruncatedHostStrictOpenRefuses) {
  SetHostBytes(host_, bytes_.substr(0, static_cast<size_t>(blocks_[2].headerPosition + 10)));
  EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, desc_, false, false); }), 10082);
  TNVLCompressedBLOBStream s(host_, desc_, false, true);
  EXPECT_EQ(s.BLOBDescriptor().BlockCount, 2);
  EXPECT_EQ(s.Size(), 2 * kBlock);
  EXPECT_EQ(ReadAll(s), model_.substr(0, 2 * kBlock));
}

// The descriptor claims more blocks than the host holds: the shorter last block
// is sound, only not the descriptor's last. A tolerant open keeps it with the
// others (and can append after it), also when the host ends in fewer bytes than
// a block header after it; a strict open refuses.
TEST_F(ZlibValue, TolerantOpenKeepsTheShorterLastBlockWhenMoreBlocksAreClaimed) {
  for (const int64_t claimed : {int64_t{4}, int64_t{9}}) {
    for (const size_t trailing : {size_t{0}, size_t{7}, size_t{19}}) {
      SCOPED_TRACE(testing::Message() << claimed << " blocks claimed, " << trailing << " bytes after the last");
      SetHostBytes(host_, bytes_ + std::string(trailing, '\x5A'));
      TNVLBLOBDescriptor d = desc_;
      d.BlockCount = claimed;
      EXPECT_NE(CodeOf([&] { TNVLCompressedBLOBStream s(host_, d, false, false); }), 0);
      TNVLCompressedBLOBStream s(host_, d, false, true);
      EXPECT_EQ(s.BLOBDescriptor().BlockCount, 3);
      EXPECT_EQ(s.Size(), 250000);
      EXPECT_TRUE(ReadAll(s) == model_);
      s.Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
      EXPECT_EQ(Write(s, "tail"), 4);
      EXPECT_TRUE(ReadAll(s) == model_ + "tail");
    }
  }
}

// A block whose compressed bytes would run past the host's end is damage
// found on open, wherever it stands: otherwise the next block of an append
// would be written behind it, growing the host by the claimed size.
TEST_F(ZlibValue, BlockRunningPastTheHostIsFoundWhenOpening) {
  for (int block : {1, 2}) {
    SCOPED_TRACE(block);
    std::string damaged = bytes_;
    uint8_t* header = reinterpret_cast<uint8_t*>(damaged.data()) + blocks_[static_cast<size_t>(block)].headerPosition;
    vcl::StoreLE32(header, 0x40000000u);
    vcl::StoreLE64(header + 12, uint64_t{0x40000000u} + 20);
    SetHostBytes(host_, damaged);
    EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, desc_, false, false); }), 10083);
    TNVLCompressedBLOBStream s(host_, desc_, false, true);
    EXPECT_EQ(s.BLOBDescriptor().BlockCount, block);
    EXPECT_EQ(s.Size(), int64_t{block} * kBlock);
    s.Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
    EXPECT_EQ(Write(s, "tail"), 4);
    EXPECT_LE(host_.Size(), static_cast<int64_t>(bytes_.size()));
    EXPECT_EQ(ReadAll(s), model_.substr(0, static_cast<size_t>(block) * kBlock) + "tail");
  }
}

TEST_F(ZlibValue, DamagedHeadersAndDescriptorsRaiseTheirCodes) {
  struct Case {
    const char* what;
    int64_t offset;  // byte of block 1's header to change
    uint32_t value;
    int32_t openCode, readCode;
  };
  const Case cases[] = {
      {"distance not compressed size + 20", 12, 5, 10083, 0},
      {"negative compressed size", 0, 0x80000000u, 10083, 0},
      {"uncompressed size above the block size", 4, kBlock + 1, 10088, 0},
      {"uncompressed size smaller than the block size", 4, 100, 10088, 0},
      {"negative uncompressed size", 4, 0xFFFFFFFFu, 10088, 0},
      {"huge uncompressed size", 4, 0x7FFFFFFFu, 10088, 0},
      {"crc damaged", 8, 0x12345678u, 0, 10089},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes_;
    uint8_t* p = reinterpret_cast<uint8_t*>(damaged.data()) + blocks_[1].headerPosition + c.offset;
    if (c.offset == 12) {
      vcl::StoreLE64(p, c.value);
    } else {
      vcl::StoreLE32(p, c.value);
    }
    SetHostBytes(host_, damaged);
    if (c.openCode) {
      EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, desc_, false, false); }), c.openCode);
      continue;
    }
    TNVLCompressedBLOBStream s(host_, desc_, false, false);
    std::string buf(static_cast<size_t>(kBlock) * 2, '\0');
    EXPECT_EQ(CodeOf([&] { s.Read(buf.data(), static_cast<int32_t>(buf.size())); }), c.readCode);
  }

  // A compressed size that runs past the host's end is caught on open, before
  // any read.
  SetHostBytes(host_, bytes_.substr(0, bytes_.size() - 1));
  EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, desc_, false, false); }), 10083);

  // A stored block size of 0 or less is damage, never a division: no block
  // header fits it, and a tolerant open keeps an empty value that cannot grow.
  SetHostBytes(host_, bytes_);
  for (int32_t bad : {0, -5}) {
    TNVLBLOBDescriptor d = desc_;
    d.BlockSize = bad;
    EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, d, false, false); }), 10088);
    TNVLCompressedBLOBStream s(host_, d, false, true);
    EXPECT_EQ(s.Size(), 0);
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 0);
    EXPECT_EQ(CodeOf([&] { s.Write(&c, 1); }), 10085);
    EXPECT_EQ(CodeOf([&] { s.SetSize(10); }), 10085);
  }
  // Not even headers that claim that block size make a block of it: the
  // tolerant value stays empty instead of taking a negative size.
  {
    std::string damaged = bytes_;
    for (int block : {0, 1})
      vcl::StoreLE32(reinterpret_cast<uint8_t*>(damaged.data()) + blocks_[static_cast<size_t>(block)].headerPosition + 4,
                     static_cast<uint32_t>(-5));
    SetHostBytes(host_, damaged);
    TNVLBLOBDescriptor d = desc_;
    d.BlockSize = -5;
    EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream s(host_, d, false, false); }), 10088);
    TNVLCompressedBLOBStream s(host_, d, false, true);
    EXPECT_EQ(s.BLOBDescriptor().BlockCount, 0);
    EXPECT_EQ(s.Size(), 0);
  }
}

// Block sizes that do not fit the writer's layout (every block full but the
// last, which holds 1 to BlockSize bytes) are refused by a strict open; a
// tolerant open keeps the blocks before the damaged one, and appending and
// resizing then work on that prefix instead of filling towards a claimed size.
TEST_F(ZlibValue, InconsistentBlockSizesAreFoundWhenOpening) {
  struct Case {
    const char* what;
    int block;
    uint32_t uncompressedSize;
  };
  const Case cases[] = {
      {"first block short", 0, kBlock - 1},
      {"middle block negative", 1, 0x80000000u},
      {"middle block oversized", 1, 0x7FFFFFFFu},
      {"last block empty", 2, 0},
      {"last block negative", 2, 0xFFFFFFF0u},
      {"last block above the block size", 2, kBlock + 1},
      {"last block huge", 2, 0x40000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes_;
    vcl::StoreLE32(reinterpret_cast<uint8_t*>(damaged.data()) + blocks_[static_cast<size_t>(c.block)].headerPosition + 4,
                   c.uncompressedSize);
    SetHostBytes(host_, damaged);
    const ENVLException e = [&] {
      try {
        TNVLCompressedBLOBStream s(host_, desc_, false, false);
      } catch (const ENVLException& x) {
        return x;
      }
      return ENVLException(0, "opened");
    }();
    EXPECT_EQ(e.NativeError(), 10088);
    EXPECT_EQ(std::string(e.what()),
              vcl::Format("Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d - Native error: 10088",
                          {kBlock, static_cast<int32_t>(c.uncompressedSize)}));
    EXPECT_EQ(HostBytes(host_), damaged);

    TNVLCompressedBLOBStream s(host_, desc_, false, true);
    const int64_t kept = int64_t{c.block} * kBlock;
    EXPECT_EQ(s.BLOBDescriptor().BlockCount, c.block);
    EXPECT_EQ(s.Size(), kept);
    EXPECT_EQ(ReadAll(s), model_.substr(0, static_cast<size_t>(kept)));
    s.Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
    EXPECT_EQ(Write(s, "tail"), 4);
    s.SetSize(kept + 4 + 10);
    s.SetSize(kept + 2);
    EXPECT_EQ(s.Size(), kept + 2);
    EXPECT_EQ(ReadAll(s), model_.substr(0, static_cast<size_t>(kept)) + "ta");
  }
}

// A block that inflates to far more than its header says is cut one byte past
// the header's size, not inflated in full before the size check.
TEST(CompressedBLOBStream, OverlongBlockIsNotInflatedInFull) {
  const std::string zeros(8 << 20, '\0');
  for (TNVLCompressionAlgorithm a : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(NVLCompressionAlgorithmNames[a]);
    void* packed = nullptr;
    int32_t packedSize = 0;
    ASSERT_TRUE(NVLInternalCompressBuffer(a, 9, zeros.data(), static_cast<int32_t>(zeros.size()), packed, packedSize));
    vcl::THeapBlock owner(packed);
    TNVLCompressedStreamBlockHeader h;
    h.CompressedSize = packedSize;
    h.UncompressedSize = 100;
    h.Distance = packedSize + 20;
    uint8_t stored[20];
    h.Store(stored);
    TNVLMemoryStream host;
    host.Write(stored, 20);
    host.Write(packed, packedSize);
    TNVLBLOBDescriptor d;
    d.BlockSize = kBlock;
    d.BlockCount = 1;
    d.CompressionAlgorithm = a;
    TNVLCompressedBLOBStream s(host, d, false, false);
    char c[10];
    try {
      s.Read(c, 10);
      ADD_FAILURE() << "no error";
    } catch (const ENVLException& e) {
      EXPECT_EQ(e.NativeError(), 10088);
      EXPECT_NE(std::string(e.what()).find("UncompSize = 101, Header.UncompSize = 100"), std::string::npos)
          << e.what();
    }
  }
}

TEST(CompressedBLOBStream, BlockSizeOfANewValueFollowsTheLevel) {
  const std::pair<uint8_t, int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},  {4, 1048576},
                                               {5, 1048576}, {6, 1048576}, {7, 1572864}, {9, 1572864}};
  for (auto [level, size] : cases) {
    TNVLMemoryStream host;
    TNVLBLOBDescriptor d;
    d.CompressionAlgorithm = acaZLIB;
    d.CompressionLevel = level;
    d.BlockCount = 5;  // ignored for a new value
    TNVLCompressedBLOBStream s(host, d, true, false);
    EXPECT_EQ(s.BlockSize, size);
    EXPECT_EQ(s.BLOBDescriptor().BlockSize, size);
    EXPECT_EQ(s.BLOBDescriptor().BlockCount, 0);
  }
}

TEST(CompressedBLOBStream, UncompressedValueLivesInTheHost) {
  TNVLMemoryStream host;
  host.Write("helloworld", 10);
  TNVLBLOBDescriptor d;
  d.BlockSize = kBlock;
  d.Size = 10;
  d.StartOffset = 0;
  TNVLCompressedBLOBStream s(host, d, false, false);
  EXPECT_EQ(s.Size(), 10);
  s.SetPosition(3);
  EXPECT_EQ(s.Write("LO", 2), 2);  // any position may be written
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(12);
  EXPECT_EQ(s.Write("!", 1), 1);
  EXPECT_EQ(s.Size(), 13);
  EXPECT_EQ(HostBytes(host), std::string("helLOworld\0\0!", 13));
  EXPECT_EQ(s.GetCompressionRate(), 0);

  d.Size = 20;
  EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream t(host, d, false, false); }), 10081);
  EXPECT_EQ(CodeOf([&] { TNVLCompressedBLOBStream t(host, d, false, true); }), 0);
}

}  // namespace
