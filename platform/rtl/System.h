// The run time's general heap: GetMem, AllocMem, ReallocMem and FreeMem over the C
// allocator. Blocks from these routines carry no frame (unlike the engine's
// MemoryManager) and are released only with FreeMem.
#pragma once

#include <cstdint>
#include <memory>

namespace vcl {

// An interface identifier.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0, D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

constexpr int32_t S_OK = 0;
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The base of every reference-counted interface: a query by identifier and the
// two reference counts. An implementation whose lifetime is owned elsewhere (a
// component) answers the counts without acting on them. TRefPtr holds one
// counted reference to an interface as to an interfaced object.
class IInterface {
 public:
  // S_OK with *obj set (and one reference taken) when the object implements the
  // interface `iid`, E_NOINTERFACE with *obj null otherwise.
  virtual int32_t QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IInterface() = default;
};

// A new block of `size` bytes with undefined content; nullptr for size 0. Raises
// EOutOfMemory "Out of memory" when the heap cannot provide it or size < 0.
void* GetMem(int32_t size);
// As GetMem, with the bytes zeroed (lazily, by the allocator).
void* AllocMem(int32_t size);
// Resizes the block in place or moves it, keeping the common prefix; the grown tail
// is undefined. Size 0 frees the block and sets p to nullptr. On failure p still
// points to the old, unchanged block and EOutOfMemory is raised.
void ReallocMem(void*& p, int32_t size);
// Releases a block from the routines above; nullptr is ignored.
void FreeMem(void* p) noexcept;

// Deleter for std::unique_ptr holding a block of this heap.
struct TFreeMemDeleter {
  void operator()(void* p) const noexcept { FreeMem(p); }
};

// An owned block of this heap.
using THeapBlock = std::unique_ptr<void, TFreeMemDeleter>;

// ReallocMem on an owned block: on failure the block keeps the old memory.
void ReallocMem(THeapBlock& block, int32_t size);

// The process-wide pseudo-random generator: a 32-bit linear congruential
// sequence (seed * 0x08088405 + 1) starting from seed 0 unless the program seeds
// it. Random(range) is a number r with 0 <= r < range, 0 for a range below 1.
// Safe to call from several threads.
int32_t Random(int32_t range);
void SetRandSeed(uint32_t seed);

}  // namespace vcl
