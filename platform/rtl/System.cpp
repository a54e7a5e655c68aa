#include "platform/rtl/System.h"

#include <atomic>
#include <cstdlib>

#include "platform/rtl/SysUtils.h"

namespace vcl {

namespace {
[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory"); }
}  // namespace

void* GetMem(int32_t size) {
  if (size == 0) return nullptr;
  if (size < 0) RaiseOutOfMemory();
  void* p = std::malloc(static_cast<size_t>(size));
  if (!p) RaiseOutOfMemory();
  return p;
}

void* AllocMem(int32_t size) {
  if (size == 0) return nullptr;
  if (size < 0) RaiseOutOfMemory();
  void* p = std::calloc(1, static_cast<size_t>(size));
  if (!p) RaiseOutOfMemory();
  return p;
}

void ReallocMem(void*& p, int32_t size) {
  if (size < 0) RaiseOutOfMemory();
  if (size == 0) {
    std::free(p);
    p = nullptr;
    return;
  }
  void* q = std::realloc(p, static_cast<size_t>(size));
  if (!q) RaiseOutOfMemory();
  p = q;
}

void ReallocMem(THeapBlock& block, int32_t size) {
  void* p = block.get();
  ReallocMem(p, size);
  (void)block.release();
  block.reset(p);
}

void FreeMem(void* p) noexcept { std::free(p); }

namespace {
std::atomic<uint32_t> RandSeed{0};
}  // namespace

int32_t Random(int32_t range) {
  uint32_t seed = RandSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed * 0x08088405u + 1u;
  } while (!RandSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  if (range < 1) return 0;
  return static_cast<int32_t>((uint64_t{next} * static_cast<uint32_t>(range)) >> 32);
}

void SetRandSeed(uint32_t seed) { RandSeed.store(seed, std::memory_order_relaxed); }

}  // namespace vcl
