/*
 * Replays the generator's recurrence next to vcl::Random to pin the exact sequence, then checks
 * the range and spread of further draws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/System.h"

namespace {

TEST(Random, TheSequenceIsTheLinearCongruentialOneAndStaysInItsRange) {
  vcl::SetRandSeed(0);
  // seed 0 -> 1 -> 0x08088406 -> ...; r = seed * range >> 32.
  uint32_t seed = 0;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 0x08088405u + 1u;
    // For i = 1 the seed is 0x08088406 and the range 7920, so the draw is 248.
    const int32_t range = 1 + i * 7919;
    EXPECT_EQ(vcl::Random(range),
              static_cast<int32_t>((uint64_t{seed} * static_cast<uint32_t>(range)) >> 32));
  }
  std::vector<int> hits(10);
  for (int i = 0; i < 10000; ++i) {
    const int32_t r = vcl::Random(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    ++hits[static_cast<size_t>(r)];
  }
  // An even spread would put about 1000 draws in each bucket.
  for (int h : hits) EXPECT_GT(h, 800);
  EXPECT_EQ(vcl::Random(0), 0);
  EXPECT_EQ(vcl::Random(-5), 0);
}

}  // namespace
