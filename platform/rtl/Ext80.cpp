#include "platform/rtl/Ext80.h"

#include <cfloat>
#include <cmath>

namespace vcl {

// On x86 the compiler's long double is the x87 format itself: its first ten bytes
// are the stored value and the rest is padding.
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "long double must be the x87 extended format");

Ext80 Ext80::FromLongDouble(long double v) {
  unsigned char raw[sizeof(long double)];
  std::memcpy(raw, &v, sizeof v);
  Ext80 e;
  std::memcpy(e.b, raw, sizeof e.b);
  return e;
}

Ext80 Ext80::FromDouble(double v) { return FromLongDouble(static_cast<long double>(v)); }

long double Ext80::ToLongDouble() const {
  unsigned char raw[sizeof(long double)] = {};
  std::memcpy(raw, b, sizeof b);
  long double v;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

double Ext80::ToDouble() const { return static_cast<double>(ToLongDouble()); }

}  // namespace vcl
