#include "nivoladb/types/NVLMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/rtl/Endian.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/WinMemory.h"

namespace {

using namespace nvl;

template <class F>
ENVLException Raised(F&& f) {
  try {
    f();
  } catch (const ENVLException& e) {
    return e;
  }
  ADD_FAILURE() << "no ENVLException";
  return ENVLException(0, "none");
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t MethodOf(const void* p) { return Bytes(p)[4 - kMemBlockHeaderSize]; }

TEST(NVLMemory, BlockFramingAndZeroSize) {
  TNVLMemoryManager mm;
  EXPECT_EQ(Raised([&] { mm.GetMem(0); }).NativeError(), 30286);
  void* p = mm.GetMem(1);
  const uint8_t* header = Bytes(p) - 9;
  const std::array<uint8_t, 9> expectedHeader = {1, 0, 0, 0, kMemMethodHeap, 0xAC, 0xCC, 0xCA, 0xAC};
  EXPECT_EQ(0, std::memcmp(header, expectedHeader.data(), 9));
  const std::array<uint8_t, 4> expectedTrailer = {0xCE, 0xAC, 0xCE, 0xAC};
  EXPECT_EQ(0, std::memcmp(Bytes(p) + 1, expectedTrailer.data(), 4));
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 1);
  EXPECT_EQ(mm.TotalAllocated(), 1);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalAllocated(), 0);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);

  void* z = mm.AllocMem(300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Bytes(z)[i], 0);
  mm.FreeAndNillMem(z);
  // Only the outer call is counted.
  EXPECT_EQ(mm.GetMemCalls(), 2);
  EXPECT_EQ(mm.AllocMemCalls(), 1);
  EXPECT_EQ(mm.FreeAndNillMemCalls(), 2);
}

TEST(NVLMemory, MethodThresholdsAtExactSizes) {
  TNVLMemoryManager mm;
  struct Case {
    int32_t size;
    uint8_t method;
  };
  for (const Case& c : {Case{1, kMemMethodHeap}, Case{713, kMemMethodHeap}, Case{714, kMemMethodGlobal},
                        Case{64487, kMemMethodGlobal}, Case{64488, kMemMethodHeap},
                        Case{1048563, kMemMethodHeap}, Case{1048564, kMemMethodGlobal}}) {
    void* p = mm.GetMem(c.size);
    EXPECT_EQ(MethodOf(p), c.method) << c.size;
    EXPECT_EQ(vcl::LoadLE32(Bytes(p) + c.size), kMemTrailerGuard) << c.size;
    mm.FreeAndNillMem(p);
  }
  EXPECT_EQ(MemoryMethodForBlockSize(int64_t{2147483647} + 13), kMemMethodGlobal);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

TEST(NVLMemory, OverrunIsReportedAfterRelease) {
  TNVLMemoryManager mm;
  char* p = static_cast<char*>(mm.GetMem(10));
  p[10] = 'x';
  const ENVLException e = Raised([&] { mm.FreeAndNillMem(p); });
  EXPECT_EQ(e.NativeError(), 30137);
  EXPECT_STREQ(e.what(), "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

TEST(NVLMemory, ForeignPointerIsRefused) {
  TNVLMemoryManager mm;
  void* live = mm.GetMem(4);
  // The foreign pointer lies inside a larger buffer of ours, so reading the
  // place where a header would be stays within memory we own.
  alignas(8) std::array<uint8_t, 64> buffer{};
  void* foreign = buffer.data() + 32;
  void* const original = foreign;
  const ENVLException e = Raised([&] { mm.FreeAndNillMem(foreign); });
  EXPECT_EQ(e.NativeError(), 30001);
  EXPECT_STREQ(e.what(), "Invalid pointer - Native error: 30001");
  EXPECT_EQ(foreign, original);
  EXPECT_EQ(Raised([&] { mm.GetMemoryBufferSize(foreign); }).NativeError(), 30005);
  const ENVLException r = Raised([&] { mm.ReallocMem(foreign, 8, false); });
  EXPECT_EQ(r.NativeError(), 30014);
  EXPECT_STREQ(r.what(), "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(foreign, original);
  // A header guard with a negative size is no block either.
  vcl::StoreLEI32(buffer.data() + 23, -5);
  vcl::StoreLE32(buffer.data() + 28, kMemHeaderGuard);
  EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(foreign); }).NativeError(), 30001);
  EXPECT_EQ(mm.TotalAllocated(), 4);
  mm.FreeAndNillMem(live);
}

TEST(NVLMemory, OverwrittenSizeBeyondTheLiveBytesIsAForeignPointer) {
  TNVLMemoryManager mm;
  void* other = mm.GetMem(100);
  void* p = mm.GetMem(16);
  uint8_t* header = static_cast<uint8_t*>(p) - kMemBlockHeaderSize;
  // Guard intact, size pointing far past the block: the trailer must not be read.
  for (int32_t size : {117, 0x10000000, INT32_MAX}) {
    vcl::StoreLEI32(header, size);
    void* q = p;
    EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(q); }).NativeError(), 30001) << size;
    EXPECT_EQ(q, p);
    EXPECT_EQ(Raised([&] { mm.GetMemoryBufferSize(q); }).NativeError(), 30005) << size;
    EXPECT_EQ(Raised([&] { mm.ReallocMem(q, 8, false); }).NativeError(), 30014) << size;
    EXPECT_EQ(mm.TotalAllocated(), 116);
  }
  vcl::StoreLEI32(header, 16);
  mm.FreeAndNillMem(p);
  mm.FreeAndNillMem(other);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

// Live blocks may add up to more than the 32-bit total holds; real blocks are
// still released (their memory is reserved, never touched, so the test is cheap).
TEST(NVLMemory, BlocksAreReleasedWhenTheLiveBytesPassTwoGibibytes) {
  TNVLMemoryManager mm;
  constexpr int32_t kBig = 0x48000000;
  void* a = mm.GetMem(kBig);
  void* b = mm.GetMem(kBig);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), kBig);
  mm.FreeAndNillMem(b);
  mm.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

TEST(NVLMemory, ReallocKeepsContentsAndAdjustsTotal) {
  TNVLMemoryManager mm;
  void* other = mm.GetMem(100);
  char* p = static_cast<char*>(mm.GetMem(10));
  std::memcpy(p, "0123456789", 10);
  mm.ReallocMem(p, 4, false);
  EXPECT_EQ(std::string(p, 4), "0123");
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);
  EXPECT_EQ(mm.TotalAllocated(), 104);
  mm.ReallocMemAndClearTail(p, 10);
  EXPECT_EQ(std::string(p, 10), std::string("0123\0\0\0\0\0\0", 10));
  EXPECT_EQ(mm.TotalAllocated(), 110);
  EXPECT_EQ(vcl::LoadLE32(p + 10), kMemTrailerGuard);
  // Growing across a method threshold moves the block to the other allocator.
  mm.ReallocMem(p, 5000, true);
  EXPECT_EQ(MethodOf(p), kMemMethodGlobal);
  EXPECT_EQ(std::string(p, 4), "0123");
  EXPECT_EQ(mm.TotalAllocated(), 5100);
  EXPECT_EQ(mm.ReallocMemCalls(), 3);
  EXPECT_EQ(mm.GetMemCalls(), 2);
  EXPECT_EQ(mm.FreeAndNillMemCalls(), 0);
  // A failed ReallocMem leaves the caller on the old block.
  char* const before = p;
  EXPECT_EQ(Raised([&] { mm.ReallocMem(p, 0, false); }).NativeError(), 30014);
  EXPECT_EQ(p, before);
  mm.FreeAndNillMem(p);
  mm.FreeAndNillMem(other);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

TEST(NVLMemory, ReallocOfOverrunBlockKeepsTheNewBlock) {
  TNVLMemoryManager mm;
  char* p = static_cast<char*>(mm.GetMem(8));
  std::memcpy(p, "abcdefgh", 8);
  p[8] = 0;  // damages the trailer guard
  char* const old = p;
  const ENVLException e = Raised([&] { mm.ReallocMem(p, 16, true); });
  EXPECT_EQ(e.NativeError(), 30014);
  EXPECT_STREQ(e.what(), "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: 30014");
  ASSERT_NE(p, old);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 8), "abcdefgh");
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 16);
  EXPECT_EQ(mm.TotalAllocated(), 16);  // the damaged block was released
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

// Frames `size` data bytes at `block` as the manager does, with the given method.
void* Frame(uint8_t* block, int32_t size, uint8_t method) {
  vcl::StoreLEI32(block, size);
  block[4] = method;
  vcl::StoreLE32(block + 5, kMemHeaderGuard);
  vcl::StoreLE32(block + kMemBlockHeaderSize + size, kMemTrailerGuard);
  return block + kMemBlockHeaderSize;
}

TEST(NVLMemory, ReleaseFollowsTheMethodByte) {
  TNVLMemoryManager mm;
  // No size is given virtual memory, yet such a block is released through it.
  // The forged blocks are never counted in, so live bytes of a real block give
  // their sizes room under the manager's total.
  const int32_t size = 5000;
  void* cover = mm.GetMem(size + 4);
  auto* mapped = static_cast<uint8_t*>(vcl::VirtualAlloc(size + kMemBlockOverhead));
  ASSERT_NE(mapped, nullptr);
  char* p = static_cast<char*>(Frame(mapped, size, kMemMethodVirtual));
  std::memcpy(p, "virtual", 7);
  mm.ReallocMem(p, 7, false);
  EXPECT_EQ(MethodOf(p), kMemMethodHeap);
  EXPECT_EQ(std::string(p, 7), "virtual");
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalAllocated(), 4);

  // An unknown method byte releases nothing.
  alignas(8) std::array<uint8_t, 32> buffer{};
  void* q = Frame(buffer.data(), 4, 7);
  mm.FreeAndNillMem(q);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(mm.TotalAllocated(), 0);
  // The forged releases took the cover's bytes off the count: release it directly.
  uint8_t* coverBlock = static_cast<uint8_t*>(cover) - kMemBlockHeaderSize;
  ASSERT_EQ(coverBlock[4], kMemMethodGlobal);
  vcl::GlobalFree(coverBlock);
}

TEST(NVLMemory, LimitIsEnforcedWithTheLimitInTheMessage) {
  TNVLMemoryManager mm(1000);
  void* a = mm.GetMem(900);
  void* b = mm.GetMem(100);
  mm.FreeAndNillMem(b);
  const ENVLException e = Raised([&] { b = mm.GetMem(101); });
  EXPECT_EQ(e.NativeError(), 30004);
  EXPECT_STREQ(e.what(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(mm.TotalAllocated(), 900);
  // The old block still counts while ReallocMem takes the new one.
  EXPECT_EQ(Raised([&] { mm.ReallocMem(a, 101, false); }).NativeError(), 30014);
  EXPECT_EQ(mm.TotalAllocated(), 900);
  const int32_t freeMemory = mm.GetFreeMemorySize();
  EXPECT_LE(freeMemory, 1000);
  EXPECT_EQ(mm.FreeMemory(), freeMemory);
  mm.FreeAndNillMem(a);
}

TEST(NVLMemory, NegativeSizeIsAnAllocationError) {
  TNVLMemoryManager mm;
  EXPECT_EQ(Raised([&] { mm.GetMem(-1); }).NativeError(), 30015);
  EXPECT_EQ(mm.TotalAllocated(), 0);
}

TEST(NVLMemory, MoveIsCorrectForOverlappingRanges) {
  const std::string original = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
  for (int d : {-8, -4, -3, -2, -1, 0, 1, 2, 3, 4, 8}) {
    std::string buf = original;
    NVLMove(buf.data() + 8, buf.data() + 8 + d, 8);
    std::string expected = original;
    expected.replace(static_cast<size_t>(8 + d), 8, original.substr(8, 8));
    EXPECT_EQ(buf, expected) << d;
  }
  std::string buf = original;
  NVLMove(buf.data(), buf.data() + 1, 0);
  EXPECT_EQ(buf, original);
}

}  // namespace
