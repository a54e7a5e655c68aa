#include "nivoladb/types/NVLMemory.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/rtl/Endian.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/WinMemory.h"

namespace nvl {

namespace {

struct MethodRow {
  int64_t threshold;
  uint8_t method;
};
// First row whose threshold is at least the block size wins.
constexpr MethodRow kMethodTable[4] = {
    {726, kMemMethodHeap},
    {64500, kMemMethodGlobal},
    {1048576, kMemMethodHeap},
    {2147483647, kMemMethodGlobal},
};

uint8_t* BlockOf(const void* p) { return static_cast<uint8_t*>(const_cast<void*>(p)) - kMemBlockHeaderSize; }
// A live block has its header guard and a size between 0 and the live bytes of
// its manager (no block is larger than all live blocks together); anything else
// is not a block of this manager and its trailer is never looked for, so an
// overwritten size cannot send the trailer check outside the block.
bool HeaderGuardOk(const uint8_t* block, int64_t liveBytes) {
  if (vcl::LoadLE32(block + 5) != kMemHeaderGuard) return false;
  const int32_t size = vcl::LoadLEI32(block);
  return size >= 0 && size <= liveBytes;
}

}  // namespace

uint8_t MemoryMethodForBlockSize(int64_t blockSize) {
  for (const MethodRow& row : kMethodTable)
    if (row.threshold >= blockSize) return row.method;
  return kMethodTable[3].method;
}

void* TNVLMemoryManager::GetMem(int32_t size) {
  FGetMemCalls.fetch_add(1, std::memory_order_relaxed);
  return NewBlock(size);
}

void* TNVLMemoryManager::NewBlock(int32_t size) {
  if (size == 0) throw ENVLException(30286, "Cannot allocate 0 bytes");
  if (FLimit != 0 && static_cast<int64_t>(TotalAllocated()) + size > FLimit)
    throw ENVLException(30004, "Memory limit exceeded (Limit = %d bytes)", {FLimit});
  try {
    if (size < 0) throw vcl::EOutOfMemory(vcl::Format("Invalid block size %d", {size}));
    const int64_t blockSize = static_cast<int64_t>(size) + kMemBlockOverhead;
    const uint8_t method = MemoryMethodForBlockSize(blockSize);
    uint8_t* block = nullptr;
    switch (method) {
      case kMemMethodHeap: block = static_cast<uint8_t*>(vcl::HeapAlloc(static_cast<size_t>(blockSize))); break;
      case kMemMethodVirtual: block = static_cast<uint8_t*>(vcl::VirtualAlloc(static_cast<size_t>(blockSize))); break;
      case kMemMethodGlobal: block = static_cast<uint8_t*>(vcl::GlobalAlloc(static_cast<size_t>(blockSize))); break;
      default: throw ENVLException(30340, "Unknown GetMem method type: %d", {static_cast<int>(method)});
    }
    if (!block) throw vcl::EOutOfMemory("Out of memory");
    vcl::StoreLEI32(block, size);
    block[4] = method;
    vcl::StoreLE32(block + 5, kMemHeaderGuard);
    vcl::StoreLE32(block + kMemBlockHeaderSize + size, kMemTrailerGuard);
    FLiveBytes.fetch_add(size, std::memory_order_relaxed);
    return block + kMemBlockHeaderSize;
  } catch (const std::exception& e) {
    throw ENVLException(30015, "GetMem error: %s", {std::string(e.what())});
  }
}

void* TNVLMemoryManager::AllocMem(int32_t size) {
  FAllocMemCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = NewBlock(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TNVLMemoryManager::FreeAndNillMem(void*& p) {
  FFreeAndNillMemCalls.fetch_add(1, std::memory_order_relaxed);
  FreeBlock(p);
}

void TNVLMemoryManager::FreeBlock(void*& p) {
  if (!p) return;
  try {
    uint8_t* block = BlockOf(p);
    if (!HeaderGuardOk(block, FLiveBytes.load(std::memory_order_relaxed)))
      throw ENVLException(30001, "Invalid pointer");
    const int32_t size = vcl::LoadLEI32(block);
    const bool trailerOk = vcl::LoadLE32(block + kMemBlockHeaderSize + size) == kMemTrailerGuard;
    FLiveBytes.fetch_sub(size, std::memory_order_relaxed);
    switch (block[4]) {
      case kMemMethodHeap: vcl::HeapFree(block); break;
      case kMemMethodVirtual: vcl::VirtualFree(block, static_cast<size_t>(size) + kMemBlockOverhead); break;
      case kMemMethodGlobal: vcl::GlobalFree(block); break;
      default: break;
    }
    p = nullptr;
    if (!trailerOk) throw ENVLException(30137, "Memory overrun detected");
  } catch (const ENVLException&) {
    throw;
  } catch (const std::exception& e) {
    throw ENVLException(30138, "FreeAndNillMem error: %s", {std::string(e.what())});
  }
}

// A healthy block that stays with its allocator is resized by that allocator,
// which grows it in place where it can (a block grown step by step is then not
// copied every time). Everything else (another allocator, a damaged trailer, the
// limit, a failed resize) takes the path of a new block and a copy, with its
// errors.
bool TNVLMemoryManager::ResizeInPlace(void*& p, int32_t oldSize, int32_t newSize, bool clearTail) {
  if (newSize <= 0) return false;
  uint8_t* block = BlockOf(p);
  const uint8_t method = block[4];
  const int64_t blockSize = static_cast<int64_t>(newSize) + kMemBlockOverhead;
  if ((method != kMemMethodHeap && method != kMemMethodGlobal) || MemoryMethodForBlockSize(blockSize) != method)
    return false;
  if (vcl::LoadLE32(block + kMemBlockHeaderSize + oldSize) != kMemTrailerGuard) return false;
  if (FLimit != 0 && static_cast<int64_t>(TotalAllocated()) + newSize > FLimit) return false;
  auto* moved = static_cast<uint8_t*>(method == kMemMethodHeap
                                          ? vcl::HeapReAlloc(block, static_cast<size_t>(blockSize))
                                          : vcl::GlobalReAlloc(block, static_cast<size_t>(blockSize)));
  if (!moved) return false;
  vcl::StoreLEI32(moved, newSize);
  vcl::StoreLE32(moved + kMemBlockHeaderSize + newSize, kMemTrailerGuard);
  if (clearTail && oldSize < newSize)
    std::memset(moved + kMemBlockHeaderSize + oldSize, 0, static_cast<size_t>(newSize - oldSize));
  FLiveBytes.fetch_add(newSize - oldSize, std::memory_order_relaxed);
  p = moved + kMemBlockHeaderSize;
  return true;
}

void TNVLMemoryManager::ReallocMem(void*& p, int32_t newSize, bool clearTail) {
  FReallocMemCalls.fetch_add(1, std::memory_order_relaxed);
  try {
    if (!p) throw ENVLException(30002, "Invalid pointer");
    const uint8_t* block = BlockOf(p);
    if (!HeaderGuardOk(block, FLiveBytes.load(std::memory_order_relaxed)))
      throw ENVLException(30002, "Invalid pointer");
    const int32_t oldSize = vcl::LoadLEI32(block);
    if (ResizeInPlace(p, oldSize, newSize, clearTail)) return;
    // The inner calls are not the caller's: only the ReallocMem is counted.
    void* fresh = NewBlock(newSize);
    std::memcpy(fresh, p, static_cast<size_t>(oldSize < newSize ? oldSize : newSize));
    if (clearTail && oldSize < newSize)
      std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    // The caller holds the new block before the old one is checked and released,
    // so a damaged old block cannot make the new one leak.
    void* old = p;
    p = fresh;
    FreeBlock(old);
  } catch (const std::exception& e) {
    throw ENVLException(30014, "ReallocMem error: %s", {std::string(e.what())});
  }
}

int32_t TNVLMemoryManager::GetMemoryBufferSize(const void* p) const {
  if (!p) return 0;
  const uint8_t* block = BlockOf(p);
  if (!HeaderGuardOk(block, FLiveBytes.load(std::memory_order_relaxed)))
    throw ENVLException(30005, "Invalid pointer");
  return vcl::LoadLEI32(block);
}

namespace {
// Reading the system's figure costs a file read; every manager shares one
// reading for up to this long.
constexpr int64_t kFreeMemoryReadingNs = 250'000'000;
std::atomic<int32_t> gSystemFreeMemory{0};
std::atomic<int64_t> gSystemFreeMemoryReadAt{std::numeric_limits<int64_t>::min()};

int32_t SystemFreeMemory() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t readAt = gSystemFreeMemoryReadAt.load(std::memory_order_acquire);
  if (readAt != std::numeric_limits<int64_t>::min() && now - readAt < kFreeMemoryReadingNs)
    return gSystemFreeMemory.load(std::memory_order_relaxed);
  const int32_t avail = vcl::AvailablePhysicalMemory();
  gSystemFreeMemory.store(avail, std::memory_order_relaxed);
  gSystemFreeMemoryReadAt.store(now, std::memory_order_release);
  return avail;
}
}  // namespace

int32_t TNVLMemoryManager::GetFreeMemorySize() {
  int32_t avail = SystemFreeMemory();
  if (FLimit != 0 && FLimit < avail) avail = FLimit;
  FFreeMemory.store(avail, std::memory_order_relaxed);
  return avail;
}

namespace {
// Initialised before, and destroyed after, every other static object of the engine.
TNVLMemoryManager gMemoryManager __attribute__((init_priority(101)));
}  // namespace

TNVLMemoryManager* const MemoryManager = &gMemoryManager;

void NVLMove(const void* source, void* dest, int32_t count) {
  if (count <= 0) return;
  // memmove gives the same bytes as the byte-wise copies for near overlaps.
  std::memmove(dest, source, static_cast<size_t>(count));
}

}  // namespace nvl
