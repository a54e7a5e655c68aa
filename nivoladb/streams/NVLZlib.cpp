/*
 * Runs zlib over a whole buffer in memory and keeps enlarging the output block until the stream
 * ends. Both directions take the same path: size a heap block, aim a z_stream at it, call zlib in
 * a loop, enlarge the block and re-aim the output pointer when it fills, then shrink the block to
 * the produced bytes and release it to the caller. zlib failures while compressing leave as
 * ECompressionError through CCheck, whereas decompression turns every failure into a null block.
 */
#include "nivoladb/streams/NVLZlib.h"

#include <algorithm>

#define ZLIB_CONST
#include <zlib.h>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/System.h"

namespace nvl {

namespace {

uint8_t* Bytes(const vcl::THeapBlock& block) {
  return static_cast<uint8_t*>(block.get());
}

}  // namespace

int32_t RoundUp256(int32_t x) {
  // Adding 255 before clearing the low eight bits leaves exact multiples alone: 256 stays 256, 300
  // becomes 512 and 0 stays 0.
  return vcl::CheckedAdd<int32_t>(x, 255) & ~int32_t{255};
}

int32_t CompressOutputSize(int32_t inBytes) {
  // For 1000 input bytes this is 1000 + 100 + 12 = 1112, rounded up to 1280.
  return RoundUp256(vcl::CheckedAdd<int32_t>(vcl::CheckedAdd<int32_t>(inBytes, inBytes / 10), 12));
}

int32_t GrownOutputSize(int32_t size, int32_t increment, int32_t limit) {
  const int32_t grown = vcl::CheckedAdd<int32_t>(size, increment);
  if (limit <= 0 || grown <= limit) return grown;
  // The result is always above size, so the next inflate call has room. With size 1024, increment
  // 512 and limit 1200 it is 1201.
  return std::max(size, limit) + 1;
}

int32_t CCheck(int32_t code) {
  if (code < 0) throw ECompressionError("error");
  return code;
}

int32_t DCheck(int32_t code) {
  if (code < 0) throw EDecompressionError("error");
  return code;
}

void ZLIBCompressBuf(const void* inBuf, int32_t inBytes, void*& outBuf, int32_t& outBytes, uint8_t level) {
  outBuf = nullptr;
  outBytes = 0;
  if (inBytes < 0) CCheck(Z_BUF_ERROR);
  int32_t size = CompressOutputSize(inBytes);
  vcl::THeapBlock block(vcl::AllocMem(size));

  z_stream strm{};
  strm.next_in = static_cast<const Bytef*>(inBuf);
  strm.avail_in = static_cast<uInt>(inBytes);
  strm.next_out = Bytes(block);
  strm.avail_out = static_cast<uInt>(size);
  CCheck(deflateInit(&strm, level));
  try {
    while (CCheck(deflate(&strm, Z_FINISH)) != Z_STREAM_END) {
      int32_t produced = size - static_cast<int32_t>(strm.avail_out);
      size = vcl::CheckedAdd<int32_t>(size, 256);
      vcl::ReallocMem(block, size);
      // ReallocMem may move the block, so the output pointer is rebuilt from the offset already
      // produced.
      strm.next_out = Bytes(block) + produced;
      strm.avail_out = static_cast<uInt>(size - produced);
    }
  } catch (...) {
    deflateEnd(&strm);
    throw;
  }
  CCheck(deflateEnd(&strm));

  int32_t produced = size - static_cast<int32_t>(strm.avail_out);
  vcl::ReallocMem(block, produced);
  outBuf = block.release();
  outBytes = produced;
}

void ZLIBDecompressBuf(const void* inBuf, int32_t inBytes, int32_t outEstimate, void*& outBuf,
                       int32_t& outBytes, int32_t outLimit) {
  outBuf = nullptr;
  outBytes = 0;
  if (inBytes < 0) return;
  try {
    int32_t increment = RoundUp256(inBytes);
    int32_t size = outEstimate > 0 && outEstimate <= 10000 ? outEstimate : increment;
    vcl::THeapBlock block(vcl::GetMem(size));

    z_stream strm{};
    strm.next_in = static_cast<const Bytef*>(inBuf);
    strm.avail_in = static_cast<uInt>(inBytes);
    strm.next_out = Bytes(block);
    strm.avail_out = static_cast<uInt>(size);
    if (inflateInit(&strm) < 0) return;
    struct InflateGuard {
      z_stream* s;
      ~InflateGuard() {
        if (s) inflateEnd(s);
      }
    } guard{&strm};

    for (;;) {
      uInt availIn = strm.avail_in;
      uInt availOut = strm.avail_out;
      int r = inflate(&strm, Z_NO_FLUSH);
      // Truncated input ends here: once the input is used up, inflate can make no progress and
      // returns Z_BUF_ERROR, which is negative.
      if (r < 0) return;
      if (r == Z_STREAM_END) break;
      // A call that moves no byte would be repeated forever (a stream that asks
      // for a preset dictionary does this), growing the block each time.
      if (strm.avail_in == availIn && strm.avail_out == availOut) return;
      int32_t produced = size - static_cast<int32_t>(strm.avail_out);
      if (outLimit > 0 && produced > outLimit) break;
      size = GrownOutputSize(size, increment, outLimit);
      vcl::ReallocMem(block, size);
      strm.next_out = Bytes(block) + produced;
      strm.avail_out = static_cast<uInt>(size - produced);
    }
    int32_t produced = size - static_cast<int32_t>(strm.avail_out);
    // Disarms the guard, so that inflateEnd runs once and its result can be checked.
    guard.s = nullptr;
    if (inflateEnd(&strm) < 0) return;
    vcl::ReallocMem(block, produced);
    outBuf = block.release();
    outBytes = produced;
  } catch (...) {
    outBuf = nullptr;
    outBytes = 0;
  }
}

}  // namespace nvl
