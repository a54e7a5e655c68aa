/*
 * Checks that overflowing integer arithmetic and narrowing casts raise EIntOverflow instead of
 * wrapping, with pairs of values on either side of each limit.
 */
#include "platform/rtl/CheckedMath.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace vcl;

TEST(CheckedMath, RaisesExactlyPastTheEdgesOfTheType) {
  EXPECT_EQ(CheckedAdd<int32_t>(INT32_MAX - 1, 1), INT32_MAX);
  EXPECT_THROW(CheckedAdd<int32_t>(INT32_MAX, 1), EIntOverflow);
  EXPECT_EQ(CheckedSub<int32_t>(INT32_MIN + 1, 1), INT32_MIN);
  EXPECT_THROW(CheckedSub<int32_t>(INT32_MIN, 1), EIntOverflow);
  EXPECT_THROW(CheckedSub<uint32_t>(0, 1), EIntOverflow);
  // 3037000499 is the largest integer whose square fits in int64_t; the square of 3037000500 is
  // 9223372037000250000, past the maximum.
  EXPECT_EQ(CheckedMul<int64_t>(3037000499, 3037000499), 9223372030926249001);
  EXPECT_THROW(CheckedMul<int64_t>(3037000500, 3037000500), EIntOverflow);
  // The product is 2147483648, one more than INT32_MAX.
  EXPECT_THROW(CheckedMul<int32_t>(INT32_MIN, -1), EIntOverflow);

  // Narrowing keeps every value the target can hold, whatever the signedness.
  EXPECT_EQ(CheckedCast<int32_t>(int64_t{INT32_MIN}), INT32_MIN);
  EXPECT_EQ(CheckedCast<int32_t>(size_t{INT32_MAX}), INT32_MAX);
  EXPECT_EQ(CheckedCast<uint16_t>(65535), 65535);
  EXPECT_THROW(CheckedCast<int32_t>(int64_t{INT32_MAX} + 1), EIntOverflow);
  EXPECT_THROW(CheckedCast<int32_t>(int64_t{INT32_MIN} - 1), EIntOverflow);
  // The same 32 bits read as signed would be INT32_MIN, so the check must compare values, not bit
  // patterns.
  EXPECT_THROW(CheckedCast<int32_t>(uint32_t{0x80000000u}), EIntOverflow);
  EXPECT_THROW(CheckedCast<uint32_t>(-1), EIntOverflow);
  EXPECT_THROW(CheckedCast<uint16_t>(65536), EIntOverflow);

  try {
    // Caught below as EIntError, so handlers for that base class see overflows too.
    CheckedAdd<int32_t>(INT32_MAX, INT32_MAX);
    ADD_FAILURE();
  } catch (const EIntError& e) {
    EXPECT_STREQ(e.what(), "Integer overflow");
  }
}

}  // namespace
