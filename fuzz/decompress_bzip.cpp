/*
 * Fuzzes BZIP at levels 1 to 9; level byte 10 gives 2.
 */
#include "DecompressTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecompress(nvl::acaBZIP, data, size, 1, 9);
}
