// Helpers shared by the engine's tests: the native code of the engine error that
// a call raises.
#pragma once

#include <cstdint>
#include <string>

#include "nivoladb/types/NVLExcept.h"

namespace nvltest {

// The native code of the ENVLException that `f` raises, or 0 when it returns;
// `message`, when given, receives the error's text. Other exceptions pass through.
template <typename F>
int32_t CodeOf(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const nvl::ENVLException& e) {
    if (message) *message = e.Message();
    return e.NativeError();
  }
  return 0;
}

}  // namespace nvltest
