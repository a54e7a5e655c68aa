/*
 * Checks that three allocators called through one table of function pointers hand out large
 * writable blocks which their matching releases take back, and that fresh virtual memory reads as
 * zeros.
 */
#include "platform/win/WinMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(WinMemory, EachAllocatorReleasesItsOwnBlocks) {
  constexpr size_t kSize = 70000;  // several pages
  struct Pair {
    void* (*alloc)(size_t);
    void (*release)(void*, size_t);
  };
  // VirtualFree takes the size as well, so it fits Pair as it is; the two lambdas drop the size
  // and, having no captures, convert to plain function pointers.
  const Pair pairs[] = {
      {vcl::HeapAlloc, [](void* p, size_t) { vcl::HeapFree(p); }},
      {vcl::VirtualAlloc, vcl::VirtualFree},
      {vcl::GlobalAlloc, [](void* p, size_t) { vcl::GlobalFree(p); }},
  };
  for (const Pair& pair : pairs) {
    auto* p = static_cast<uint8_t*>(pair.alloc(kSize));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, kSize);
    EXPECT_EQ(p[kSize - 1], 0xA5);
    pair.release(p, kSize);
  }
  // Committed virtual memory arrives zero-filled.
  auto* v = static_cast<uint8_t*>(vcl::VirtualAlloc(kSize));
  ASSERT_NE(v, nullptr);
  size_t nonZero = 0;
  for (size_t i = 0; i < kSize; ++i) nonZero += v[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  vcl::VirtualFree(v, kSize);

  EXPECT_GT(vcl::AvailablePhysicalMemory(), 0);
}

}  // namespace
