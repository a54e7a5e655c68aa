// Unit NVLBZip2: libbzip2 compression and decompression over a whole buffer, with
// an output block from the run time's heap (vcl::GetMem) that grows as needed. The
// caller owns the block and releases it with vcl::FreeMem.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace nvl {

class EBZip2Error : public vcl::Exception {
 public:
  explicit EBZip2Error(std::string msg) : vcl::Exception(std::move(msg)) {}
};
class EBZCompressionError : public EBZip2Error {
 public:
  explicit EBZCompressionError(std::string msg) : EBZip2Error(std::move(msg)) {}
};
class EBZDecompressionError : public EBZip2Error {
 public:
  explicit EBZDecompressionError(std::string msg) : EBZip2Error(std::move(msg)) {}
};

// Return `code` when it is not negative; raise EBZCompressionError /
// EBZDecompressionError "error <code>" otherwise.
int32_t BZCCheck(int32_t code);
int32_t BZDCheck(int32_t code);

// Compresses the buffer as one bzip2 stream with blocks of blockSize100k x 100000
// bytes (work factor 0). The output block starts at inBytes + inBytes / 10 + 12
// rounded up to a multiple of 256 bytes, grows by 256 bytes whenever the library
// stops early, and is shrunk to the produced size. Raises EBZCompressionError for
// a library failure (a block size outside 1 to 9 among them), with nothing handed
// out.
void BZCompressBuf(const void* inBuf, int32_t inBytes, void*& outBuf, int32_t& outBytes, int32_t blockSize100k);

// Decompresses one bzip2 stream. The output block starts at `outEstimate` bytes
// when that is positive, otherwise at inBytes rounded up to a multiple of 256, and
// grows by the latter. Input that yields no byte at all gives outBuf = nullptr and
// outBytes = 0; damaged data raises EBZDecompressionError with the library's
// code, and so does input that ends before the end of the stream once some output
// was produced ("error -7", the library's unexpected-end code). Bytes after the
// end of the stream are ignored. With outLimit > 0 the block grows no further
// once it holds more than outLimit bytes: a longer stream stops there and gives a
// result longer than outLimit but cut (bzip2 can expand a few bytes enormously).
void BZDecompressBuf(const void* inBuf, int32_t inBytes, int32_t outEstimate, void*& outBuf,
                     int32_t& outBytes, int32_t outLimit = 0);

}  // namespace nvl
