/*
 * Compresses and decompresses whole memory buffers behind one algorithm switch, computes a
 * table-driven CRC-32, and moves exact byte counts to and from streams. The two buffer calls turn
 * failures into a false result with cleared outputs, whereas the stream helpers raise
 * ENVLException with an error code the caller picks. The byte and integer helpers all pass through
 * SaveDataToStream or LoadDataFromStream, so a short transfer is detected in just those two
 * places. Nothing here keeps state between calls; the CRC table is a constant.
 */
#include "nivoladb/streams/NVLCompression.h"

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/System.h"
#include "platform/rtl/SysUtils.h"
#include "nivoladb/streams/NVLBZip2.h"
#include "nivoladb/streams/NVLPPMd.h"
#include "nivoladb/streams/NVLZlib.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/WinFiles.h"


namespace nvl {

namespace {

// Entry i is the register after byte i has been shifted out, low bit first. For i = 128 seven
// plain shifts bring the value to 1, and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

bool NVLInternalCompressBuffer(TNVLCompressionAlgorithm algorithm, uint8_t level, const void* inBuf,
                               int32_t inSize, void*& outBuf, int32_t& outSize) {
  // Cleared before the checks, so that each false return leaves a null pointer and size 0.
  outBuf = nullptr;
  outSize = 0;
  if (algorithm == acaNone || inSize <= 0 || !inBuf) return false;
  try {
    void* buf = nullptr;
    int32_t size = 0;
    switch (algorithm) {
      case acaZLIB:
        ZLIBCompressBuf(inBuf, inSize, buf, size, level);
        break;
      case acaBZIP:
        BZCompressBuf(inBuf, inSize, buf, size, level);
        break;
      case acaPPM: {
        // The level indexes PPM_MO and PPM_SA, which have ten entries with slot 0 unused, so it is
        // checked before the lookup.
        if (level < 1 || level > 9) return false;
        // Leaves room for input that grows: 1000 bytes get 1000 + 50 + 50 = 1100. The additions
        // are checked because an inSize near the int32 limit would wrap.
        int32_t capacity = vcl::CheckedAdd<int32_t>(vcl::CheckedAdd<int32_t>(inSize, inSize / 20), 50);
        // The holder frees the block if the coder raises; release() below hands it on to the
        // common exit.
        vcl::THeapBlock block(vcl::AllocMem(capacity));
        size = PPMCompressBuffer(static_cast<const uint8_t*>(inBuf), inSize, static_cast<uint8_t*>(block.get()),
                                 capacity, PPM_MO[level], PPM_SA[level]);
        buf = block.release();
        break;
      }
      default:
        return false;
    }
    // An empty result counts as failure. outBuf is still null here, so the block has to be freed
    // on this path.
    if (size <= 0) {
      vcl::FreeMem(buf);
      return false;
    }
    outBuf = buf;
    outSize = size;
    return true;
  } catch (...) {
    return false;
  }
}

bool NVLInternalDecompressBuffer(TNVLCompressionAlgorithm algorithm, const void* inBuf, int32_t inSize,
                                 void*& outBuf, int32_t& outSize) {
  // outSize carries the expected size in and the produced size out, so it must be read before it
  // is cleared.
  int32_t expected = outSize;
  outBuf = nullptr;
  outSize = 0;
  if (algorithm == acaNone || inSize <= 0 || !inBuf) return false;
  try {
    void* buf = nullptr;
    int32_t size = 0;
    switch (algorithm) {
      case acaZLIB:
        ZLIBDecompressBuf(inBuf, inSize, expected, buf, size, expected);
        break;
      case acaBZIP:
        BZDecompressBuf(inBuf, inSize, expected, buf, size, expected);
        break;
      case acaPPM: {
        // The output block is allocated at exactly the expected size before decoding, so PPM
        // cannot work without a positive one.
        if (expected <= 0) return false;
        vcl::THeapBlock block(vcl::AllocMem(expected));
        size = PPMDecompressBuffer(static_cast<const uint8_t*>(inBuf), inSize, static_cast<uint8_t*>(block.get()),
                                   expected);
        buf = block.release();
        break;
      }
      default:
        return false;
    }
    if (size <= 0) {
      vcl::FreeMem(buf);
      return false;
    }
    outBuf = buf;
    outSize = size;
    return true;
  } catch (...) {
    return false;
  }
}

// The matching index is cast to the enum, so the name table must keep the enum's order and hold
// upper-case names: "zlib" becomes "ZLIB", found at index 1, acaZLIB.
TNVLCompressionAlgorithm GetCompressionAlgorithm(std::string_view name) {
  const std::string upper = vcl::UpperCase(name);
  for (size_t i = 0; i < NVLCompressionAlgorithmNames.size(); ++i)
    if (upper == NVLCompressionAlgorithmNames[i]) return static_cast<TNVLCompressionAlgorithm>(i);
  return acaNone;
}

// As nothing is inverted, a result can be passed as `initial` for the next piece and gives the
// same value as one call over both pieces.
uint32_t CRC32(uint32_t initial, const void* buffer, uint32_t length) {
  uint32_t reg = initial;
  if (!buffer) return reg;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kCrcTable[(reg ^ p[i]) & 0xFF];
  return reg;
}

int32_t SaveDataToStream(const void* buffer, int32_t size, vcl::TStream& stream, int32_t errorCode) {
  // Taken before the transfer, because a short write may already have moved the stream when the
  // message is built.
  int64_t position = stream.Position();
  int32_t written = stream.Write(buffer, size);
  if (written != size)
    throw ENVLException(errorCode,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Write = %d",
                        {position, stream.Size(), size, written});
  return written;
}

int32_t LoadDataFromStream(void* buffer, int32_t size, vcl::TStream& stream, int32_t errorCode) {
  int64_t position = stream.Position();
  int32_t read = stream.Read(buffer, size);
  if (read != size)
    throw ENVLException(errorCode,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Read = %d",
                        {position, stream.Size(), size, read});
  return read;
}

void SaveByteToStream(vcl::TStream& stream, uint8_t value, int32_t errorCode) {
  SaveDataToStream(&value, 1, stream, errorCode);
}

uint8_t LoadByteFromStream(vcl::TStream& stream, int32_t errorCode) {
  uint8_t value = 0;
  LoadDataFromStream(&value, 1, stream, errorCode);
  return value;
}

void SaveInt32ToStream(vcl::TStream& stream, int32_t value, int32_t errorCode) {
  uint8_t b[4];
  // The byte order is fixed here, so the stored form does not depend on the machine.
  vcl::StoreLEI32(b, value);
  SaveDataToStream(b, 4, stream, errorCode);
}

int32_t LoadInt32FromStream(vcl::TStream& stream, int32_t errorCode) {
  uint8_t b[4];
  LoadDataFromStream(b, 4, stream, errorCode);
  return vcl::LoadLEI32(b);
}

void SaveInt64ToStream(vcl::TStream& stream, int64_t value, int32_t errorCode) {
  uint8_t b[8];
  vcl::StoreLEI64(b, value);
  SaveDataToStream(b, 8, stream, errorCode);
}

int64_t LoadInt64FromStream(vcl::TStream& stream, int32_t errorCode) {
  uint8_t b[8];
  LoadDataFromStream(b, 8, stream, errorCode);
  return vcl::LoadLEI64(b);
}

void SetStreamPosition(vcl::TStream& stream, int64_t position, int32_t errorCode) {
  int64_t before = stream.Position();
  stream.SetPosition(position);
  // The position is read back because the stream may end up somewhere other than requested.
  if (stream.Position() != position)
    throw ENVLException(errorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, before, stream.Size()});
}

std::string GetTempFileName() {
  std::string name;
  vcl::THandle handle = vcl::CreateTemporaryFile("NVL", false, name);
  if (handle == vcl::INVALID_HANDLE_VALUE) return std::string();
  // The empty file stays on disk and keeps its name reserved; the caller opens it again by name.
  vcl::FileClose(handle);
  return name;
}

}  // namespace nvl
