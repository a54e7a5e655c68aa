#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/classes/Classes.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLTypes.h"

#include "support/EngineErrors.h"

using namespace nvl;

namespace {

using nvltest::CodeOf;

std::vector<uint8_t> Bytes(vcl::TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

TEST(NVLIntegerArray, GrowthStepsDoubleUpToTheMaximum) {
  TNVLIntegerArray a(0, 10, 1000);
  std::vector<int32_t> reservations;
  int32_t last = 0;
  for (int32_t i = 0; i < 5000; ++i) {
    a.Append(i);
    if (a.Allocated() != last) {
      reservations.push_back(a.Allocated() - last);
      last = a.Allocated();
    }
  }
  ASSERT_GE(reservations.size(), 8u);
  const std::vector<int32_t> expected = {20, 40, 80, 160, 320, 640, 1000, 1000};
  EXPECT_EQ(std::vector<int32_t>(reservations.begin(), reservations.begin() + 8), expected);
  for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(a[i], i);
}

TEST(NVLIntegerArray, DeleteKeepsStorageUntilEmpty) {
  TNVLIntegerArray a(0, 10, 100);
  a.Append(1);
  a.Append(2);
  a.Append(3);
  a.Delete(1);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Allocated(), 20);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 3);
  a.Delete(1);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Allocated(), 0);
}

TEST(NVLIntegerArray, ShrinkReleasesOnlyBeyondTheShrinkStep) {
  TNVLIntegerArray a(100, 10, 1000);  // 100 places reserved at once
  EXPECT_EQ(a.Allocated(), 100);
  a.SetSize(95);  // 5 spare places: not above the shrink step
  EXPECT_EQ(a.Allocated(), 100);
  a.SetSize(50);
  EXPECT_EQ(a.Allocated(), 50);
  EXPECT_EQ(a.ShrinkStep(), 20);
}

TEST(NVLIntegerArray, InsertMoveAndCopy) {
  TNVLIntegerArray a(0, 4, 16);
  a.Insert(0, 5);         // 5
  a.Insert(7, 9);         // beyond the end appends: 5 9
  a.Insert(0, 1);         // 1 5 9
  a.Insert(2, 7);         // 1 5 7 9
  std::vector<int32_t> v(4);
  a.CopyTo(v.data(), 0, 4);
  EXPECT_EQ(v, (std::vector<int32_t>{1, 5, 7, 9}));

  struct Move {
    int32_t from, to;
    std::vector<int32_t> after;
  };
  const std::vector<Move> moves = {
      {1, 1, {10, 11, 12, 13, 14}},  // nothing
      {1, 2, {10, 12, 11, 13, 14}},  // neighbours swap
      {2, 1, {10, 12, 11, 13, 14}},
      {4, 1, {10, 14, 11, 12, 13}},  // backward: ends at the target
      {0, 3, {11, 12, 10, 13, 14}},  // forward: ends just before the target's item
  };
  for (const auto& m : moves) {
    TNVLIntegerArray b(0, 4, 16);
    for (int32_t x = 10; x < 15; ++x) b.Append(x);
    b.MoveTo(m.from, m.to);
    std::vector<int32_t> got(5);
    b.CopyTo(got.data(), 0, 5);
    EXPECT_EQ(got, m.after) << m.from << "->" << m.to;
  }

  TNVLIntegerArray c(0, 2, 8);
  c.Assign(a);
  EXPECT_EQ(c.Count(), 4);
  EXPECT_TRUE(c.IsValueExists(7));
  EXPECT_FALSE(c.IsValueExists(8));
}

// Rank and select checked against a naive bit vector.
TEST(NVLBitsArray, RankAndSelectMatchNaiveCounting) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    const int32_t size = static_cast<int32_t>(rng() % 300) + 1;
    const double density = (round % 3 == 0) ? 0.05 : (round % 3 == 1 ? 0.5 : 0.95);
    std::bernoulli_distribution coin(density);
    TNVLBitsArray bits;
    bits.SetSize(size);
    std::vector<bool> naive(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) {
      naive[static_cast<size_t>(i)] = coin(rng);
      bits.SetBit(i, naive[static_cast<size_t>(i)]);
    }
    std::vector<int32_t> ones;
    for (int32_t i = 0; i < size; ++i)
      if (naive[static_cast<size_t>(i)]) ones.push_back(i);
    ASSERT_EQ(bits.GetSetCount(), static_cast<int32_t>(ones.size()));
    ASSERT_EQ(bits.GetNonZeroBitCount(), static_cast<int32_t>(ones.size()));
    int32_t rank = -1;
    for (int32_t i = 0; i < size; ++i) {
      if (naive[static_cast<size_t>(i)]) ++rank;
      ASSERT_EQ(bits.GetBitPositionByBitNo(i), rank) << "size " << size << " bit " << i;
    }
    for (size_t p = 0; p < ones.size(); ++p)
      ASSERT_EQ(bits.GetBitNoByBitPosition(static_cast<int32_t>(p)), ones[p]);
  }
}

TEST(NVLBitsArray, SmallExampleAndRangeErrors) {
  TNVLBitsArray bits;
  bits.SetSize(5);
  for (int32_t b : {1, 2, 4}) bits.SetBit(b, true);
  EXPECT_EQ(bits.GetBitNoByBitPosition(0), 1);
  EXPECT_EQ(bits.GetBitNoByBitPosition(2), 4);
  EXPECT_EQ(bits.GetBitPositionByBitNo(3), 1);
  EXPECT_EQ(bits.GetBitPositionByBitNo(0), -1);
  bits.SetBit(2, true);  // no change
  EXPECT_EQ(bits.GetSetCount(), 3);

  EXPECT_EQ(CodeOf([&] { bits.GetBit(5); }), 10394);
  EXPECT_EQ(CodeOf([&] { bits.GetBit(-1); }), 10394);
  EXPECT_EQ(CodeOf([&] { bits.SetBit(5, true); }), 10395);
  EXPECT_EQ(CodeOf([&] { bits.GetBitNoByBitPosition(3); }), 10428);
  EXPECT_EQ(CodeOf([&] { bits.GetBitPositionByBitNo(5); }), 10429);
  try {
    bits.GetBit(7);
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.Message(), "Invalid bit no = 7, number of bits = 5 - Native error: 10394");
  }
}

TEST(NVLBitsArray, GrowthClearsNewBitsAfterShrinkAndSetAll) {
  TNVLBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits();
  EXPECT_EQ(bits.GetSetCount(), 10);
  EXPECT_EQ(bits.GetBitNoByBitPosition(9), 9);
  bits.SetSize(16);
  for (int32_t i = 10; i < 16; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
  EXPECT_EQ(bits.GetSetCount(), 10);

  // Bits left in the last byte by a shrink must not come back.
  bits.SetAllBits();
  bits.SetSize(3);
  EXPECT_EQ(bits.GetSetCount(), 3);
  bits.SetSize(8);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 3);
  for (int32_t i = 3; i < 8; ++i) EXPECT_FALSE(bits.GetBit(i));

  // Whole bytes kept beyond the size by a shrink (the array holds spare room)
  // must read as 0 when it grows into them again.
  bits.SetSize(4000);
  bits.SetAllBits();
  bits.SetSize(20);
  bits.SetSize(3000);
  EXPECT_EQ(bits.GetSetCount(), 20);
  EXPECT_EQ(bits.GetNonZeroBitCount(), 20);
  int32_t next = -1;
  EXPECT_FALSE(bits.Find(false, true, 19, next));
}

TEST(NVLBitsArray, FindWalksInBothDirections) {
  TNVLBitsArray bits;
  bits.SetSize(10);
  bits.SetBit(2, true);
  bits.SetBit(7, true);
  int32_t n = -1;
  ASSERT_TRUE(bits.Find(true, false, 0, n));
  EXPECT_EQ(n, 7);
  ASSERT_TRUE(bits.Find(false, false, 7, n));
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(bits.Find(false, false, 2, n));
  ASSERT_TRUE(bits.Find(true, true, 0, n));
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(bits.Find(false, true, 2, n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(bits.Find(false, true, 7, n));
  ASSERT_TRUE(bits.FindBit(false, n));
  EXPECT_EQ(n, 0);
  TNVLBitsArray empty;
  EXPECT_FALSE(empty.Find(true, true, 0, n));
}

TEST(NVLBitsArray, StreamFormAndRoundTrip) {
  TNVLBitsArray bits;
  bits.SetSize(10);
  bits.SetBit(0, true);
  bits.SetBit(9, true);
  vcl::TMemoryStream s;
  bits.SaveToStream(s);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02}));

  s.SetPosition(0);
  TNVLBitsArray back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.GetSize(), 10);
  EXPECT_EQ(back.GetSetCount(), 2);
  EXPECT_TRUE(back.GetBit(9));

  TNVLBitsArray none;
  vcl::TMemoryStream e;
  none.SaveToStream(e);
  EXPECT_EQ(e.GetSize(), 8);
}

// A damaged stream raises the code of the field being read; a lying set count is
// recomputed, and stray bits beyond the size are dropped.
TEST(NVLBitsArray, DamagedStreamsAreRejectedOrRepaired) {
  auto load = [](const std::vector<uint8_t>& bytes, TNVLBitsArray& into) {
    vcl::TMemoryStream s;
    if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    return CodeOf([&] { into.LoadFromStream(s); });
  };
  const std::vector<uint8_t> good = {10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02};
  const int32_t cutCodes[] = {10401, 10401, 10401, 10401, 10426, 10426, 10426, 10426, 10402, 10402};
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TNVLBitsArray b;
    EXPECT_EQ(load(std::vector<uint8_t>(good.begin(), good.begin() + cut), b), cutCodes[cut]) << cut;
  }
  TNVLBitsArray b;
  EXPECT_EQ(load({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1}, b), 10402);  // 2^31 - 1 bits claimed
  EXPECT_EQ(load({0xF6, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, b), 10401);     // negative size
  ASSERT_EQ(load({10, 0, 0, 0, 99, 0, 0, 0, 0xFF, 0xFF}, b), 0);
  EXPECT_EQ(b.GetSetCount(), 10);
  EXPECT_EQ(b.GetBitNoByBitPosition(9), 9);
  b.SetSize(16);
  EXPECT_EQ(b.GetNonZeroBitCount(), 10);
}

TEST(NVLBlockHeadersArray, FindPositionMatchesLinearSearch) {
  TNVLCompressedStreamBlockHeadersArray a;
  EXPECT_EQ(a.FindPosition(123), 0);
  std::mt19937 rng(7);
  std::vector<int64_t> starts;
  int64_t pos = 0;
  for (int i = 0; i < 500; ++i) {
    starts.push_back(pos);
    TNVLCompressedStreamBlockHeader h;
    h.UncompressedSize = i;
    a.AppendItem(h, pos);
    pos += 1 + static_cast<int64_t>(rng() % 1000);
  }
  EXPECT_EQ(a.Count(), 500);
  EXPECT_EQ(a.Header(499).UncompressedSize, 499);
  for (int64_t p = -5; p < pos + 5; p += 7) {
    int64_t linear = 0;
    for (size_t i = 0; i < starts.size(); ++i)
      if (starts[i] <= p) linear = static_cast<int64_t>(i);
    ASSERT_EQ(a.FindPosition(p), linear) << p;
  }
  TNVLCompressedStreamBlockHeadersArray three;
  for (int64_t s : {0, 100, 200}) three.AppendItem({}, s);
  EXPECT_EQ(three.FindPosition(0), 0);
  EXPECT_EQ(three.FindPosition(99), 0);
  EXPECT_EQ(three.FindPosition(100), 1);
  EXPECT_EQ(three.FindPosition(250), 2);
  EXPECT_EQ(three.Allocated(), 20);
}

TEST(NVLBlockHeader, StoredLayout) {
  TNVLCompressedStreamBlockHeader h{0x11223344, 5, 0xAABBCCDD, 0x0102030405060708};
  uint8_t b[20];
  h.Store(b);
  const uint8_t expected[20] = {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 0xDD, 0xCC,
                                0xBB, 0xAA, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_TRUE(std::equal(b, b + 20, expected));
  EXPECT_EQ(TNVLCompressedStreamBlockHeader::Load(b), h);
}

TEST(NVLTypes, LocksCompatibleIsSymmetricWithUAndXRules) {
  int compatible = 0;
  for (int a = 0; a < kNVLLockTypeCount; ++a) {
    for (int b = 0; b < kNVLLockTypeCount; ++b) {
      EXPECT_EQ(LocksCompatible[a][b], LocksCompatible[b][a]) << a << "," << b;
      compatible += LocksCompatible[a][b];
    }
    EXPECT_EQ(LocksCompatible[ltU][a], a != ltX);
    EXPECT_FALSE(LocksCompatible[ltX][a]);
  }
  EXPECT_EQ(compatible, 28);
  EXPECT_FALSE(LocksCompatible[ltS][ltRW]);
  EXPECT_FALSE(LocksCompatible[ltSIRW][ltXIRW]);
  EXPECT_TRUE(LocksCompatible[ltSIRW][ltRW]);
}

TEST(NVLTypes, NullFlagsAddressBitsLeastSignificantFirst) {
  uint8_t buf[3] = {0, 0, 0xFF};
  SetNullFlag(true, 0, buf);
  SetNullFlag(true, 9, buf);
  SetNullFlag(false, 17, buf);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_EQ(buf[2], 0xFD);
  EXPECT_TRUE(CheckNullFlag(9, buf));
  EXPECT_FALSE(CheckNullFlag(8, buf));
  EXPECT_FALSE(CheckNullFlag(17, buf));
}

TEST(NVLTypes, TemporaryNamesAcrossThreads) {
  const std::regex shape("X(0|[1-9][0-9]{0,5})");
  std::vector<std::vector<std::string>> names(4);
  std::vector<std::thread> threads;
  for (auto& list : names)
    threads.emplace_back([&list] {
      for (int i = 0; i < 200; ++i) list.push_back(GetTemporaryName("X"));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : names)
    for (const auto& n : list) {
      EXPECT_TRUE(std::regex_match(n, shape)) << n;
      distinct.insert(n);
    }
  // 800 draws from a million values: a generator that repeats itself would show.
  EXPECT_GT(distinct.size(), 780u);
}

TEST(NVLTypes, EnumerationOrdinals) {
  EXPECT_EQ(doSQRT, 65);
  EXPECT_EQ(doMIMETOBIN, 48);
  EXPECT_EQ(doCOUNTALL, 39);
  EXPECT_EQ(ltX, 6);
  EXPECT_EQ(ctCheck, 4);
  EXPECT_EQ(dtefSecond, 5);
  uint8_t b[6];
  TNVLPageItemID id{0x01020304, 0x0506};
  id.Store(b);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[4], 6);
  EXPECT_EQ(TNVLPageItemID::Load(b), id);
}

}  // namespace
