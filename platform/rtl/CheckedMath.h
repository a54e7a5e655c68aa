// Overflow-checked integer arithmetic: counters, sizes and positions raise
// EIntOverflow instead of wrapping.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/rtl/SysUtils.h"

namespace vcl {

[[noreturn]] inline void RaiseIntOverflow() { throw EIntOverflow("Integer overflow"); }

template <class T>
  requires std::is_integral_v<T>
T CheckedAdd(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <class T>
  requires std::is_integral_v<T>
T CheckedSub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <class T>
  requires std::is_integral_v<T>
T CheckedMul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

// Narrows `v` to T, raising EIntOverflow when it does not fit.
template <class T, class U>
  requires std::is_integral_v<T> && std::is_integral_v<U>
T CheckedCast(U v) {
  T r;
  if (__builtin_add_overflow(v, U{0}, &r)) RaiseIntOverflow();
  return r;
}

}  // namespace vcl
