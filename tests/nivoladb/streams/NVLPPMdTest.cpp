/*
 * Checks PPMd buffer coding in both directions against stored vectors. The helpers load a vector
 * by name, turn the compressor's returned length into the size of the result and hand the
 * decompressor's length back unchanged. Two parameterised suites share one case type: one reads
 * golden files, the other generates random data at three level settings. Further tests cover the
 * header word, refused arguments, damaged input and concurrent calls. A returned length of 0
 * stands for refusal, which the compression helper shows as an empty vector.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nivoladb/streams/NVLPPMd.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadVector(const std::string& name) {
  std::ifstream f(std::string(NVL_TEST_DATA_DIR "/ppmd/vectors/") + name, std::ios::binary);
  // A function that returns a value cannot use ASSERT, so a missing file is reported here and the
  // caller goes on with an empty vector.
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Input text, order 7 and 22 MiB give text.o7m22.ppmg.
std::string CodedName(const std::string& input, int order, int mib) {
  return input + ".o" + std::to_string(order) + "m" + std::to_string(mib) + ".ppmg";
}

Bytes Compress(const Bytes& in, int order, int mib, size_t capacity) {
  Bytes out(capacity);
  int32_t n = nvl::PPMCompressBuffer(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                     static_cast<int32_t>(out.size()), order, mib);
  out.resize(static_cast<size_t>(n));
  return out;
}

int32_t Decompress(const Bytes& coded, size_t inputSize, Bytes& out) {
  // The size given here is the room the decoder gets, and zeroing stops bytes of an earlier call
  // from passing as decoded ones. After a refusal out still has this size, so callers must look at
  // the returned length.
  out.assign(inputSize, 0);
  return nvl::PPMDecompressBuffer(coded.data(), static_cast<int32_t>(coded.size()), out.data(),
                                  static_cast<int32_t>(out.size()));
}

// The output bound that the compression dispatch allocates.
size_t DispatchBound(size_t n) { return n + n / 20 + 50; }

struct Golden {
  const char* input;
  int order;
  int mib;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Golden.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.input << " order " << g.order << " " << g.mib << " MiB"; }

// Every vector of the golden set: orders 2/7/16 with the memories of levels
// 1, 5 and 9, plus order 16 in 2 MiB, where the model restarts.
const Golden kGolden[] = {
    {"empty", 2, 2},       {"empty", 7, 22},       {"empty", 16, 100},      {"one_41", 2, 2},
    {"one_41", 7, 22},     {"one_41", 16, 100},    {"one_00", 2, 2},        {"one_00", 7, 22},
    {"one_00", 16, 100},   {"text", 2, 2},         {"text", 7, 22},         {"text", 16, 100},
    {"lcg64k", 2, 2},      {"lcg64k", 7, 22},      {"lcg64k", 16, 2},       {"lcg64k", 16, 100},
    {"repeat200k", 2, 2},  {"repeat200k", 7, 22},  {"repeat200k", 16, 100}, {"words384k", 2, 2},
    {"words384k", 7, 22},  {"words384k", 16, 2},   {"words384k", 16, 100},  {"mixed256k", 2, 2},
    {"mixed256k", 7, 22},  {"mixed256k", 16, 2},   {"mixed256k", 16, 100},
};

// Test names may hold only letters, digits and underscores and must differ within a suite: text, 7
// and 22 become text_o7m22.
std::string GoldenName(const testing::TestParamInfo<Golden>& info) {
  return std::string(info.param.input) + "_o" + std::to_string(info.param.order) + "m" +
         std::to_string(info.param.mib);
}

class PPMdGolden : public testing::TestWithParam<Golden> {};

// Encodes into a buffer of exactly the coded size and decodes into exactly the
// input size. For the smaller vectors also: one byte less of output room
// either way, and the coded buffer missing its last byte, all give 0.
TEST_P(PPMdGolden, BothWaysWithExactBuffers) {
  const Golden& g = GetParam();
  const Bytes input = ReadVector(std::string(g.input) + ".bin");
  const Bytes coded = ReadVector(CodedName(g.input, g.order, g.mib));
  // Ends the test if the vector is missing, because coded.size() - 1 and coded.end() - 1 below
  // need a non-empty vector.
  ASSERT_GE(coded.size(), 9u);
  EXPECT_LE(coded.size(), DispatchBound(input.size()));

  EXPECT_EQ(Compress(input, g.order, g.mib, coded.size()), coded);
  Bytes out;
  ASSERT_EQ(Decompress(coded, input.size(), out), static_cast<int32_t>(input.size()));
  EXPECT_EQ(out, input);

  if (input.size() > 65536) return;
  EXPECT_TRUE(Compress(input, g.order, g.mib, coded.size() - 1).empty());
  // With an empty input, size() - 1 would wrap around to the largest size_t.
  if (!input.empty()) {
    EXPECT_EQ(Decompress(coded, input.size() - 1, out), 0);
  }
  const Bytes cut(coded.begin(), coded.end() - 1);
  EXPECT_EQ(Decompress(cut, input.size(), out), 0);
}

INSTANTIATE_TEST_SUITE_P(Vectors, PPMdGolden, testing::ValuesIn(kGolden), GoldenName);

// The low four bits hold order - 1, the next eight the memory in MiB - 1, and the top nibble of
// the 16-bit word is 6. Order 7 with 22 MiB gives 6, 0x15 and 6, hence 0x6156.
TEST(PPMd, HeaderWordPerOrderAndMemory) {
  struct Case {
    int order, mib;
    uint32_t word;
  };
  const Case cases[] = {{2, 2, 0x6011}, {3, 3, 0x6022},  {7, 22, 0x6156},
                        {13, 100, 0x663C}, {16, 100, 0x663F}, {16, 256, 0x6FFF}};
  const Bytes one = {'x'};
  for (const Case& c : cases) {
    const Bytes coded = Compress(one, c.order, c.mib, 64);
    ASSERT_GE(coded.size(), 4u);
    // The word is stored low byte first. The last byte is made unsigned before the shift, since a
    // value from 0x80 up would otherwise reach the sign bit of int.
    EXPECT_EQ(coded[0] | coded[1] << 8 | coded[2] << 16 | static_cast<uint32_t>(coded[3]) << 24, c.word)
        << c.order << "/" << c.mib;
  }
  EXPECT_EQ(ReadVector("text.o7m22.ppmg")[0], 0x56);
  EXPECT_EQ(ReadVector("text.o7m22.ppmg")[1], 0x61);
}

TEST(PPMd, RefusesOtherVariantsOrderOneAndBadArguments) {
  const Bytes input = ReadVector("one_41.bin");
  const Bytes coded = ReadVector("one_41.o2m2.ppmg");
  Bytes out;
  // The unchanged buffer must decode first, so that the refusals below come from the altered
  // bytes. It also leaves out with the one byte that the direct call further down writes to.
  ASSERT_EQ(Decompress(coded, 1, out), 1);

  Bytes variantH = coded;
  // Changes the top nibble from 6 to 7 and keeps the low nibble, which belongs to the memory size.
  variantH[1] = static_cast<uint8_t>((variantH[1] & 0x0F) | 0x70);
  EXPECT_EQ(Decompress(variantH, 1, out), 0);
  Bytes highBits = coded;
  highBits[3] = 0x80;
  EXPECT_EQ(Decompress(highBits, 1, out), 0);
  Bytes orderOne = coded;
  // Clears the order field, and a stored 0 means order 1.
  orderOne[0] = static_cast<uint8_t>(orderOne[0] & 0xF0);
  EXPECT_EQ(Decompress(orderOne, 1, out), 0);
  // Four bytes are the header word with no coded data after it; the next call gives less than the
  // header.
  EXPECT_EQ(Decompress(Bytes(coded.begin(), coded.begin() + 4), 1, out), 0);
  EXPECT_EQ(nvl::PPMDecompressBuffer(coded.data(), 3, out.data(), 1), 0);

  // These values lie just outside what is accepted: orders 2 and 16 and 256 MiB work in the tests
  // above. The last call has too little room for the four header bytes.
  EXPECT_TRUE(Compress(input, 1, 2, 64).empty());
  EXPECT_TRUE(Compress(input, 17, 2, 64).empty());
  EXPECT_TRUE(Compress(input, 2, 0, 64).empty());
  EXPECT_TRUE(Compress(input, 2, 257, 64).empty());
  EXPECT_TRUE(Compress(input, 2, 2, 3).empty());
}

class PPMdRandom : public testing::TestWithParam<Golden> {};

// Incompressible data at the orders and memories of levels 1, 5 and 9 stays
// within the dispatch's output buffer; at level 1 the model also restarts on
// the way, and the data comes back intact.
TEST_P(PPMdRandom, MegabyteFitsDispatchBound) {
  const Golden& level = GetParam();
  std::mt19937 rng(20240611);
  Bytes input(1 << 20);
  for (uint8_t& b : input) b = static_cast<uint8_t>(rng() >> 24);
  const Bytes coded = Compress(input, level.order, level.mib, DispatchBound(input.size()));
  ASSERT_FALSE(coded.empty());
  // The higher levels check the size bound alone, which for this input is 1048576 + 52428 + 50 =
  // 1101054 bytes.
  if (level.order != 2) return;
  Bytes out;
  ASSERT_EQ(Decompress(coded, input.size(), out), static_cast<int32_t>(input.size()));
  EXPECT_EQ(out, input);
}

const Golden kLevels[] = {{"level1", 2, 2}, {"level5", 7, 22}, {"level9", 16, 100}};
INSTANTIATE_TEST_SUITE_P(Levels, PPMdRandom, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<Golden>& info) { return std::string(info.param.input); });

// A cut-off coded buffer always needs bytes it does not have, so any prefix
// is refused; damaged bytes give 0 or some bounded output, never a fault.
TEST(PPMd, TruncatedAndDamagedInput) {
  const Bytes text = ReadVector("text.bin");
  const Bytes coded = ReadVector("text.o7m22.ppmg");
  Bytes out;
  // Tries the lengths 0 to 16 one by one, so that cuts inside and just after the header are
  // covered, then goes on in steps of 23: 39, 62 and so on.
  for (size_t n = 0; n < coded.size(); n += n < 16 ? 1 : 23) {
    const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(Decompress(cut, text.size(), out), 0) << n;
  }

  std::mt19937 rng(7);
  for (const char* name : {"text.o16m100.ppmg", "lcg64k.o16m2.ppmg", "words384k.o2m2.ppmg"}) {
    const Bytes good = ReadVector(name);
    for (int round = 0; round < 12; ++round) {
      Bytes bad = good;
      // Starting at offset 4 leaves the header valid, so the damage reaches the decoder itself.
      // The XOR value is 1 to 255, so the byte does change.
      size_t at = 4 + rng() % (bad.size() - 4);
      bad[at] = static_cast<uint8_t>(bad[at] ^ (1 + rng() % 255));
      int32_t n = Decompress(bad, 65536, out);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, 65536);
    }
  }
}

// Each call owns its model: concurrent calls give the same bytes as serial ones.
TEST(PPMd, ConcurrentCallsKeepTheirOwnModel) {
  const Golden jobs[] = {{"words384k", 16, 2}, {"mixed256k", 2, 2}, {"words384k", 7, 22}, {"lcg64k", 16, 2}};
  // A plain array gives each thread its own element to write; the packed bits of a vector<bool>
  // would be shared between threads.
  bool ok[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while threads run; the other
    // captures outlive the joins below.
    threads.emplace_back([&, i] {
      const Bytes input = ReadVector(std::string(jobs[i].input) + ".bin");
      const Bytes coded = ReadVector(CodedName(jobs[i].input, jobs[i].order, jobs[i].mib));
      Bytes out;
      ok[i] = Compress(input, jobs[i].order, jobs[i].mib, DispatchBound(input.size())) == coded &&
              Decompress(coded, input.size(), out) == static_cast<int32_t>(input.size()) && out == input;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ok[i]) << jobs[i].input << " " << jobs[i].order;
}

}  // namespace
