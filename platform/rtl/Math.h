// Floating-point rounding with the platform's semantics: round to nearest with
// ties to even (the FPU's default mode), truncation toward zero, and an invalid
// operation error where a value has no integer image.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>

#include "platform/rtl/SysUtils.h"

namespace vcl {

[[noreturn]] inline void RaiseInvalidOp() { throw EInvalidOp("Invalid floating point operation"); }

// Nearest integral value, halves to the even neighbour; independent of the
// current rounding mode. NaN and infinities are returned unchanged.
template <std::floating_point F>
F RoundHalfEven(F x) {
  if (!std::isfinite(x)) return x;
  const F lower = std::floor(x);
  const F diff = x - lower;  // exact: both operands share the binade of x
  if (diff > F(0.5)) return lower + 1;
  if (diff < F(0.5)) return lower;
  return std::fmod(lower, F(2)) == 0 ? lower : lower + 1;
}

// The fractional part, with the sign of x.
template <std::floating_point F>
F Frac(F x) {
  return x - std::trunc(x);
}

namespace detail {
template <std::floating_point F>
int64_t ToInt64OrRaise(F integral) {
  // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
  if (!(integral >= F(-9223372036854775808.0) && integral < F(9223372036854775808.0))) RaiseInvalidOp();
  return static_cast<int64_t>(integral);
}
}  // namespace detail

// Round half to even into int64; raises EInvalidOp for NaN, infinities and
// values outside int64.
template <std::floating_point F>
int64_t Round(F x) {
  return detail::ToInt64OrRaise(RoundHalfEven(x));
}

// Truncation toward zero into int64; raises EInvalidOp as Round does.
template <std::floating_point F>
int64_t Trunc(F x) {
  return detail::ToInt64OrRaise(std::trunc(x));
}

}  // namespace vcl
