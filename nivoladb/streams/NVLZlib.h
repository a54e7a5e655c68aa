// Unit NVLZlib: zlib deflate and inflate over a whole buffer, with an output
// block from the run time's heap (vcl::GetMem) that grows as needed. The caller
// owns the block and releases it with vcl::FreeMem.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace nvl {

class EZlibError : public vcl::Exception {
 public:
  explicit EZlibError(std::string msg) : vcl::Exception(std::move(msg)) {}
};
class ECompressionError : public EZlibError {
 public:
  explicit ECompressionError(std::string msg) : EZlibError(std::move(msg)) {}
};
class EDecompressionError : public EZlibError {
 public:
  explicit EDecompressionError(std::string msg) : EZlibError(std::move(msg)) {}
};

// Return `code` when it is not negative; raise ECompressionError /
// EDecompressionError "error" otherwise.
int32_t CCheck(int32_t code);
int32_t DCheck(int32_t code);

// Deflates the buffer in one zlib stream (window 15 bits, memory level 8, default
// strategy) at `level`. The output block starts at inBytes + inBytes / 10 + 12
// rounded up to a multiple of 256 bytes, zero-filled, grows by 256 bytes whenever
// deflate stops early, and is shrunk to the produced size. Raises
// ECompressionError for a zlib failure (an invalid level among them), with
// nothing handed out.
void ZLIBCompressBuf(const void* inBuf, int32_t inBytes, void*& outBuf, int32_t& outBytes, uint8_t level);

// Inflates one zlib stream. The output block starts at `outEstimate` bytes when
// that is 1 to 10000, otherwise at inBytes rounded up to a multiple of 256, and
// grows by the latter. Never raises: damaged or truncated input gives
// outBuf = nullptr and outBytes = 0. Bytes after the end of the stream are ignored.
// With outLimit > 0 the block grows no further once it holds more than outLimit
// bytes: a stream that is longer stops there and gives a result longer than
// outLimit but cut (a deflate stream can expand about 1000 times).
void ZLIBDecompressBuf(const void* inBuf, int32_t inBytes, int32_t outEstimate, void*& outBuf,
                       int32_t& outBytes, int32_t outLimit = 0);

// Output-block sizing of the whole-buffer coders, shared with NVLBZip2.
// x rounded up to a multiple of 256; raises EIntOverflow past the int32 range.
int32_t RoundUp256(int32_t x);
// The first output block of a compression: inBytes + inBytes / 10 + 12 rounded
// up to a multiple of 256.
int32_t CompressOutputSize(int32_t inBytes);
// The next size of a decompression's output block that grows by `increment`;
// with a limit (> 0) it grows to one byte beyond the limit at most, enough to
// show that the stream is longer than the limit.
int32_t GrownOutputSize(int32_t size, int32_t increment, int32_t limit);

}  // namespace nvl
