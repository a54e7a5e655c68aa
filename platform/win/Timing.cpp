/*
 * Reads milliseconds from the replaceable source when one is set, else from CLOCK_MONOTONIC,
 * computing in 64 bits before the cut to 32 so that the count wraps evenly.
 */
#include "platform/win/Timing.h"

#include <time.h>

namespace vcl {

namespace {
std::function<uint32_t()>& Source() {
  static std::function<uint32_t()> source;
  return source;
}
}  // namespace

uint32_t GetTickCount() {
  if (const auto& s = Source()) return s();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SetTickCountSource(std::function<uint32_t()> source) {
  Source() = std::move(source);
}

}  // namespace vcl
