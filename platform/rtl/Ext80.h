// The 10-byte x87 extended-precision value as it is stored in buffers and
// streams: bytes 0-7 hold the 64-bit significand with its explicit integer bit,
// bytes 8-9 the 15-bit biased exponent (bias 16383) and the sign in bit 15, all
// little-endian. 1.0 is 00 00 00 00 00 00 00 80 FF 3F.
#pragma once

#include <cstdint>
#include <cstring>

namespace vcl {

struct Ext80 {
  uint8_t b[10] = {};

  // Exact: every double is representable.
  static Ext80 FromDouble(double v);
  static Ext80 FromLongDouble(long double v);
  // Rounds to nearest, ties to even; values beyond the double range become
  // infinities, patterns the FPU calls invalid (unnormals) become NaN.
  double ToDouble() const;
  long double ToLongDouble() const;

  static Ext80 Load(const void* p) {
    Ext80 e;
    std::memcpy(e.b, p, sizeof e.b);
    return e;
  }
  void Store(void* p) const { std::memcpy(p, b, sizeof b); }

  friend bool operator==(const Ext80& x, const Ext80& y) { return std::memcmp(x.b, y.b, sizeof x.b) == 0; }
};
static_assert(sizeof(Ext80) == 10);

}  // namespace vcl
