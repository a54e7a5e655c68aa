// The engine's guarded memory manager. Every block is framed:
//
//   offset 0      int32  requested size
//   offset 4      uint8  allocation method (0 heap, 1 virtual memory, 2 global memory)
//   offset 5      uint32 header guard 0xACCACCAC
//   offset 9      size   caller's data (the pointer handed out points here)
//   offset 9+size uint32 trailer guard 0xACCEACCE
//
// so a foreign pointer or an overrun past the end of a block is detected when the
// block is released. Callers (the memory stream among them) rely on the header
// lying 9 bytes before the data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/classes/SyncObjs.h"

namespace nvl {

constexpr int32_t kMemBlockHeaderSize = 9;
constexpr int32_t kMemBlockOverhead = 13;
constexpr uint32_t kMemHeaderGuard = 0xACCACCAC;
constexpr uint32_t kMemTrailerGuard = 0xACCEACCE;

enum : uint8_t { kMemMethodHeap = 0, kMemMethodVirtual = 1, kMemMethodGlobal = 2 };

// The method a block of `blockSize` bytes (data + 13) is allocated with.
uint8_t MemoryMethodForBlockSize(int64_t blockSize);

class TNVLMemoryManager {
 public:
  TNVLMemoryManager() = default;
  explicit TNVLMemoryManager(int32_t limit) : FLimit(limit) {}
  TNVLMemoryManager(const TNVLMemoryManager&) = delete;
  TNVLMemoryManager& operator=(const TNVLMemoryManager&) = delete;

  // A new block of `size` bytes with undefined content. Raises 30286 for 0 bytes,
  // 30004 when the limit would be passed, 30015 for any failure to allocate.
  void* GetMem(int32_t size);
  // As GetMem, with the data zeroed.
  void* AllocMem(int32_t size);
  // Checks and releases the block and sets p to null. Raises 30001 for a foreign
  // pointer (nothing released), 30137 after releasing a block whose trailer guard
  // was overwritten.
  void FreeAndNillMem(void*& p);
  // Replaces the block by one of `newSize` bytes holding the common prefix; with
  // clearTail the bytes past the old size are zero. Raises 30014 on any failure.
  // Once the new block exists, p points to it even if releasing the old one fails.
  void ReallocMem(void*& p, int32_t newSize, bool clearTail);
  void ReallocMemAndClearTail(void*& p, int32_t newSize) { ReallocMem(p, newSize, true); }
  // The requested size of a block; 0 for null; raises 30005 for a foreign pointer.
  int32_t GetMemoryBufferSize(const void* p) const;
  // Available physical memory, no more than the limit when one is set. The
  // system's figure is read again once the last reading is a quarter of a
  // second old.
  int32_t GetFreeMemorySize();

  template <class T>
  void FreeAndNillMem(T*& p) {
    void* v = const_cast<void*>(static_cast<const void*>(p));
    try {
      FreeAndNillMem(v);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = nullptr;
  }
  template <class T>
  void ReallocMem(T*& p, int32_t newSize, bool clearTail) {
    void* v = p;
    try {
      ReallocMem(v, newSize, clearTail);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }
  template <class T>
  void ReallocMemAndClearTail(T*& p, int32_t newSize) {
    ReallocMem(p, newSize, true);
  }

  int32_t Limit() const { return FLimit; }
  void SetLimit(int32_t limit) { FLimit = limit; }
  // The live bytes as a 32-bit sum (it wraps past 2 GiB).
  int32_t TotalAllocated() const { return static_cast<int32_t>(FLiveBytes.load(std::memory_order_relaxed)); }
  int32_t FreeMemory() const { return FFreeMemory.load(std::memory_order_relaxed); }
  int32_t AllocMemCalls() const { return FAllocMemCalls.load(std::memory_order_relaxed); }
  int32_t GetMemCalls() const { return FGetMemCalls.load(std::memory_order_relaxed); }
  int32_t FreeAndNillMemCalls() const { return FFreeAndNillMemCalls.load(std::memory_order_relaxed); }
  int32_t ReallocMemCalls() const { return FReallocMemCalls.load(std::memory_order_relaxed); }

 private:
  // ReallocMem through the block's own allocator; false when that does not apply.
  bool ResizeInPlace(void*& p, int32_t oldSize, int32_t newSize, bool clearTail);
  // GetMem and FreeAndNillMem without counting the call: the counters say what
  // callers asked for, not what the manager does inside.
  void* NewBlock(int32_t size);
  void FreeBlock(void*& p);
  int32_t FLimit = 0;
  // Bytes in live blocks: the bound on a block's size; TotalAllocated reads it.
  std::atomic<int64_t> FLiveBytes{0};
  std::atomic<int32_t> FFreeMemory{0};
  std::atomic<int32_t> FAllocMemCalls{0};
  std::atomic<int32_t> FGetMemCalls{0};
  std::atomic<int32_t> FFreeAndNillMemCalls{0};
  std::atomic<int32_t> FReallocMemCalls{0};
};

// The process-wide manager, alive before and after every other unit of the engine.
extern TNVLMemoryManager* const MemoryManager;

// Owner of a block of MemoryManager: releases it when the owner goes. A guard
// error found on that release cannot be raised from a destructor and is dropped;
// release explicitly (FreeAndNillMem of release()) where it must be reported.
struct TNVLMemFree {
  void operator()(void* p) const noexcept {
    try {
      MemoryManager->FreeAndNillMem(p);
    } catch (...) {
    }
  }
};
using TNVLMemBlock = std::unique_ptr<void, TNVLMemFree>;

// A zeroed block of MemoryManager for the length of a scope, released (errors
// dropped, as in TNVLMemFree) when the scope ends.
struct TNVLScopedBuffer {
  explicit TNVLScopedBuffer(int32_t size) : Data(static_cast<uint8_t*>(MemoryManager->AllocMem(size))) {}
  ~TNVLScopedBuffer() {
    if (Data) TNVLMemFree()(Data);
  }
  TNVLScopedBuffer(const TNVLScopedBuffer&) = delete;
  TNVLScopedBuffer& operator=(const TNVLScopedBuffer&) = delete;
  uint8_t* Data;
};

// Byte copy that is correct for overlapping ranges.
void NVLMove(const void* source, void* dest, int32_t count);

}  // namespace nvl
