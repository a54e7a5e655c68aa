#include "DecompressTarget.h"

// Levels 1 to 4 keep the model memory of the round trip small (2 to 16 MiB); coded
// input chooses its own memory size in its header.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecompress(nvl::acaPPM, data, size, 1, 4);
}
