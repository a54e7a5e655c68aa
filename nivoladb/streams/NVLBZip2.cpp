/*
 * Compresses or decompresses a whole buffer with libbzip2 in one call. Both directions run the
 * same loop: the library fills a heap block, the block is enlarged while the stream is unfinished,
 * and it is finally cut to the produced size. The block stays owned by a local THeapBlock until
 * the last step, so an exception frees it and the caller sees a null buffer and a size of 0.
 * Library codes go through the two check functions, which turn negative ones into exceptions.
 */
#include "nivoladb/streams/NVLBZip2.h"

#include <bzlib.h>

#include "nivoladb/streams/NVLZlib.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/System.h"

namespace nvl {

namespace {

char* Chars(const vcl::THeapBlock& block) {
  return static_cast<char*>(block.get());
}

// libbzip2 takes a non-const input pointer but never writes through it.
char* InputChars(const void* p) {
  return const_cast<char*>(static_cast<const char*>(p));
}

}  // namespace

int32_t BZCCheck(int32_t code) {
  if (code < 0) throw EBZCompressionError(vcl::Format("error %d", {code}));
  return code;
}

int32_t BZDCheck(int32_t code) {
  if (code < 0) throw EBZDecompressionError(vcl::Format("error %d", {code}));
  return code;
}

void BZCompressBuf(const void* inBuf, int32_t inBytes, void*& outBuf, int32_t& outBytes,
                   int32_t blockSize100k) {
  outBuf = nullptr;
  outBytes = 0;
  if (inBytes < 0) BZCCheck(BZ_PARAM_ERROR);
  int32_t size = CompressOutputSize(inBytes);
  vcl::THeapBlock block(vcl::GetMem(size));

  bz_stream strm{};
  strm.next_in = InputChars(inBuf);
  strm.avail_in = static_cast<unsigned>(inBytes);
  strm.next_out = Chars(block);
  strm.avail_out = static_cast<unsigned>(size);
  // Stands outside the try block: a failed init leaves no library state for BZ2_bzCompressEnd to
  // free.
  BZCCheck(BZ2_bzCompressInit(&strm, blockSize100k, 0, 0));
  try {
    while (BZCCheck(BZ2_bzCompress(&strm, BZ_FINISH)) != BZ_STREAM_END) {
      int32_t produced = size - static_cast<int32_t>(strm.avail_out);
      size = vcl::CheckedAdd<int32_t>(size, 256);
      vcl::ReallocMem(block, size);
      // Reallocation may move the block, so the output pointer is rebuilt from the new base plus
      // the bytes already written.
      strm.next_out = Chars(block) + produced;
      strm.avail_out = static_cast<unsigned>(size - produced);
    }
  } catch (...) {
    BZ2_bzCompressEnd(&strm);
    throw;
  }
  BZCCheck(BZ2_bzCompressEnd(&strm));

  int32_t produced = size - static_cast<int32_t>(strm.avail_out);
  vcl::ReallocMem(block, produced);
  outBuf = block.release();
  outBytes = produced;
}

void BZDecompressBuf(const void* inBuf, int32_t inBytes, int32_t outEstimate, void*& outBuf,
                     int32_t& outBytes, int32_t outLimit) {
  outBuf = nullptr;
  outBytes = 0;
  if (inBytes < 0) BZDCheck(BZ_PARAM_ERROR);
  int32_t increment = RoundUp256(inBytes);
  int32_t size = outEstimate > 0 ? outEstimate : increment;
  vcl::THeapBlock block(vcl::GetMem(size));

  bz_stream strm{};
  strm.next_in = InputChars(inBuf);
  strm.avail_in = static_cast<unsigned>(inBytes);
  strm.next_out = Chars(block);
  strm.avail_out = static_cast<unsigned>(size);
  BZDCheck(BZ2_bzDecompressInit(&strm, 0, 0));
  try {
    for (;;) {
      // Remembered so that a call that moved neither input nor output can be told from progress.
      unsigned availIn = strm.avail_in;
      unsigned availOut = strm.avail_out;
      if (BZDCheck(BZ2_bzDecompress(&strm)) == BZ_STREAM_END) break;
      int32_t produced = size - static_cast<int32_t>(strm.avail_out);
      // Tested before the stall check, so input too short to yield a byte gives an empty result
      // and not an error.
      if (produced == 0) break;
      // Input that ends inside the stream leaves the library waiting for more:
      // every further call would move nothing while the block kept growing.
      if (strm.avail_in == availIn && strm.avail_out == availOut) BZDCheck(BZ_UNEXPECTED_EOF);
      // Tested before growing: the result may be longer than outLimit, which is how a caller
      // recognises a cut stream.
      if (outLimit > 0 && produced > outLimit) break;
      size = GrownOutputSize(size, increment, outLimit);
      vcl::ReallocMem(block, size);
      strm.next_out = Chars(block) + produced;
      strm.avail_out = static_cast<unsigned>(size - produced);
    }
  } catch (...) {
    BZ2_bzDecompressEnd(&strm);
    throw;
  }
  BZDCheck(BZ2_bzDecompressEnd(&strm));

  int32_t produced = size - static_cast<int32_t>(strm.avail_out);
  vcl::ReallocMem(block, produced);
  outBuf = block.release();
  outBytes = produced;
}

}  // namespace nvl
