// The platform's money type: a 64-bit integer counting units of 1/10000.
//
// Conversion from a floating-point amount multiplies by 10000 in extended
// precision and rounds to the nearest unit, halves to even, as the FPU does in its
// default mode; an amount outside the range of the scaled integer (or NaN) is an
// invalid operation.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

struct Currency {
  int64_t Scaled = 0;

  static constexpr int64_t Scale = 10000;

  static constexpr Currency FromScaled(int64_t scaled) { return Currency{scaled}; }
  // Raises EInvalidOp for NaN, infinities and amounts beyond +/-922337203685477.5807.
  static Currency FromDouble(long double amount);
  double ToDouble() const { return static_cast<double>(static_cast<long double>(Scaled) / Scale); }
  long double ToLongDouble() const { return static_cast<long double>(Scaled) / Scale; }

  friend constexpr bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
};

// An amount rounded to four decimal places through the currency type.
inline double RoundToCurrency(long double amount) { return Currency::FromDouble(amount).ToDouble(); }

}  // namespace vcl
