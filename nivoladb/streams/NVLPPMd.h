// PPM coder: PPMd variant G over a whole buffer.
//
// Coded buffer layout (little-endian):
//   offset 0, 4 bytes: header word
//       bits 0-3   model order - 1
//       bits 4-11  model memory in MiB - 1
//       bits 12-31 6 (variant G)
//   offset 4: range-coder bytes. The end of the data is an end marker coded
//       inside them (an escape out of every context); the last 4 bytes are the
//       coder's final flush. There is no length field.
//
// Both calls build their own model, so calls may run concurrently.
#pragma once

#include <cstdint>

namespace nvl {

// Compresses inSize bytes at order 2..16 with a model of memoryMiB (1..256) MiB.
// Returns bytes written (header included), 0 on failure (model memory
// unavailable, output capacity too small, order or memory out of range).
int32_t PPMCompressBuffer(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outCapacity, int32_t order,
                          int32_t memoryMiB);

// Returns bytes produced; 0 when the header is refused (another variant, or
// order 1, which variant G cannot code), memory unavailable, input
// damaged/truncated, or the output capacity is too small. A coded buffer that
// ends before the coder's final flush counts as truncated.
int32_t PPMDecompressBuffer(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outCapacity);

}  // namespace nvl
