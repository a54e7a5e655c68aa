#include "platform/rtl/Ext80.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vcl::Ext80;

TEST(Ext80, BytePatterns) {
  struct Case {
    double value;
    uint8_t bytes[10];
  };
  const Case cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.5, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1.5, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
      {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      // The smallest double subnormal, 2^-1074, is a normal extended value.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
  };
  for (const auto& c : cases) {
    const Ext80 e = Ext80::FromDouble(c.value);
    EXPECT_EQ(0, std::memcmp(e.b, c.bytes, 10)) << c.value;
    EXPECT_EQ(Ext80::Load(c.bytes).ToDouble(), c.value);
  }
}

TEST(Ext80, NarrowingRoundsToNearestEven) {
  // 1 + 2^-53 lies halfway between two doubles: the even one (1.0) wins.
  EXPECT_EQ(Ext80::FromLongDouble(1.0L + std::ldexp(1.0L, -53)).ToDouble(), 1.0);
  EXPECT_EQ(Ext80::FromLongDouble(1.0L + std::ldexp(3.0L, -54)).ToDouble(), 1.0 + std::ldexp(1.0, -52));
  // Beyond the double range the value becomes infinite.
  EXPECT_TRUE(std::isinf(Ext80::FromLongDouble(1e400L).ToDouble()));
  // A pattern with a clear integer bit and a non-zero exponent (an unnormal) is
  // not a number to the FPU.
  const uint8_t unnormal[10] = {1, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x3F};
  EXPECT_TRUE(std::isnan(Ext80::Load(unnormal).ToDouble()));
  const long double third = 1.0L / 3.0L;
  EXPECT_EQ(Ext80::FromLongDouble(third).ToLongDouble(), third);
}

}  // namespace
