// The system's millisecond tick counter, replaceable so that code which times
// itself can be tested without waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days).
uint32_t GetTickCount();

// Replaces the counter that GetTickCount reads; an empty function restores the
// monotonic system clock. Not to be changed while other threads read it.
void SetTickCountSource(std::function<uint32_t()> source);

}  // namespace vcl
