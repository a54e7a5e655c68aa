// Shared body of the decompression fuzz targets. Input: three bytes of expected
// size (little-endian, taken modulo 1 MiB), one byte of compression level, then
// the coded bytes. Arbitrary coded bytes must decompress to a result or to false,
// never crash or read outside the input; the same bytes compressed at the level
// must decompress to themselves.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/System.h"
#include "nivoladb/streams/NVLCompression.h"

inline int FuzzDecompress(nvl::TNVLCompressionAlgorithm algorithm, const uint8_t* data, size_t size,
                          uint8_t minLevel, uint8_t maxLevel) {
  if (size < 4 || size > (1u << 20)) return 0;
  int32_t expected = static_cast<int32_t>((data[0] | (data[1] << 8) | (data[2] << 16)) % (1u << 20));
  auto level = static_cast<uint8_t>(minLevel + data[3] % (maxLevel - minLevel + 1));
  const uint8_t* coded = data + 4;
  auto codedSize = static_cast<int32_t>(size - 4);

  // The coded bytes in a block of exactly their size, so that any over-read is seen.
  vcl::THeapBlock input(vcl::GetMem(codedSize));
  if (codedSize > 0) std::memcpy(input.get(), coded, static_cast<size_t>(codedSize));

  void* out = nullptr;
  int32_t outSize = expected;
  if (nvl::NVLInternalDecompressBuffer(algorithm, input.get(), codedSize, out, outSize)) {
    if (out == nullptr || outSize <= 0) std::abort();
    if (algorithm == nvl::acaPPM && outSize > expected) std::abort();
  } else if (out != nullptr || outSize != 0) {
    std::abort();
  }
  vcl::FreeMem(out);

  if (codedSize == 0) return 0;
  void* packed = nullptr;
  int32_t packedSize = 0;
  if (!nvl::NVLInternalCompressBuffer(algorithm, level, input.get(), codedSize, packed, packedSize)) std::abort();
  vcl::THeapBlock packedOwner(packed);
  out = nullptr;
  outSize = codedSize;
  if (!nvl::NVLInternalDecompressBuffer(algorithm, packed, packedSize, out, outSize)) std::abort();
  vcl::THeapBlock outOwner(out);
  if (outSize != codedSize || std::memcmp(out, input.get(), static_cast<size_t>(codedSize)) != 0) std::abort();
  return 0;
}
