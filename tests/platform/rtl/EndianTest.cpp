/*
 * Stores values through the little-endian helpers at an odd address, then checks both the bytes in
 * memory and what several widths read back.
 */
#include "platform/rtl/Endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace vcl;

TEST(Endian, LittleEndianAtUnalignedAddresses) {
  std::array<uint8_t, 10> buf{};
  uint8_t* const p = buf.data() + 1;  // odd address: no alignment is assumed

  StoreLE64(p, 0x0102030405060708u);
  EXPECT_EQ(buf, (std::array<uint8_t, 10>{0, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(LoadLE16(p), 0x0708u);
  EXPECT_EQ(LoadLE32(p), 0x05060708u);
  EXPECT_EQ(LoadLE64(p), 0x0102030405060708u);

  StoreLEI32(p, -2);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[4], 0xFF);
  EXPECT_EQ(LoadLEI32(p), -2);
  // The stored bytes are FE FF FF FF, so the first two alone read as 0xFFFE, which is -2 again.
  EXPECT_EQ(LoadLEI16(p), -2);
  EXPECT_EQ(LoadLE32(p), 0xFFFFFFFEu);
  StoreLEI64(p, INT64_MIN);
  EXPECT_EQ(LoadLEI64(p), INT64_MIN);
  EXPECT_EQ(buf[8], 0x80);
  StoreLEI16(p, INT16_MIN);
  EXPECT_EQ(LoadLE16(p), 0x8000u);

  StoreLEDouble(p, 1.0);
  // The outer zeros, buf[0] and buf[9], show that nothing was written beside the eight bytes.
  EXPECT_EQ(buf, (std::array<uint8_t, 10>{0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0}));
  EXPECT_EQ(LoadLEDouble(p), 1.0);
}

}  // namespace
