// Decodes arbitrary bytes as a PPM coded buffer into a bounded output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nivoladb/streams/NVLPPMd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(64 * 1024);
  std::vector<uint8_t> in(data, data + size);
  // The header's memory bits are cut to their low three (1..8 MiB) so that
  // restarts, where memory runs out, come within reach of short inputs and the
  // model stays far below the fuzzer's memory limit. Order and variant bits
  // are left as given.
  if (in.size() >= 2) {
    in[0] = static_cast<uint8_t>(in[0] & 0x7F);
    in[1] = static_cast<uint8_t>(in[1] & 0xF0);
  }
  int32_t n = nvl::PPMDecompressBuffer(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                       static_cast<int32_t>(out.size()));
  if (n < 0 || n > static_cast<int32_t>(out.size())) __builtin_trap();
  return 0;
}
