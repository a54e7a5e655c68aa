// Unit NVLCompression: the engine's buffer and stream services.
//
// The header is divided into sections, one per group of services; each section's
// sources live in their own .cpp files of the unit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "classes/Classes.h"

namespace nvl {

// ============================================================================
// Buffer services: compression algorithms, CRC32, exact stream transfers,
// temporary file names (NVLCompression.cpp)
// ============================================================================

// Stored as one byte wherever it appears (BLOB descriptors, table definitions).
enum TNVLCompressionAlgorithm : uint8_t {
  acaNone = 0,  // stored uncompressed
  acaZLIB = 1,  // zlib deflate; the level is zlib's compression level
  acaBZIP = 2,  // bzip2; the level is the block size in units of 100000 bytes
  acaPPM = 3,   // PPMd variant G; the level selects PPM_MO / PPM_SA below
};

// Indexed by TNVLCompressionAlgorithm.
inline constexpr std::array<std::string_view, 4> NVLCompressionAlgorithmNames = {"NONE", "ZLIB", "BZIP",
                                                                                 "PPM"};

// PPM levels 1 to 9 select a model order and a model memory size in MiB (index 0
// is unused). Levels 8 and 9 share 100 MiB.
inline constexpr std::array<uint8_t, 10> PPM_MO = {0, 2, 3, 4, 5, 7, 8, 10, 13, 16};
inline constexpr std::array<uint8_t, 10> PPM_SA = {0, 2, 3, 7, 16, 22, 25, 40, 100, 100};

// Compresses the whole buffer. `level` is zlib's level for acaZLIB, the block size
// in 100000 bytes for acaBZIP, and 1 to 9 for acaPPM. True only when compressed
// bytes were produced; then outBuf is a block of the run time's heap that the
// caller owns and releases with vcl::FreeMem, holding outSize bytes (for acaPPM the
// block keeps its full size of inSize + inSize / 20 + 50 bytes). Never raises:
// acaNone, an empty input, a bad level and every failure give false, with
// outBuf = nullptr and outSize = 0.
bool NVLInternalCompressBuffer(TNVLCompressionAlgorithm algorithm, uint8_t level, const void* inBuf,
                               int32_t inSize, void*& outBuf, int32_t& outSize);

// Decompresses a buffer made by NVLInternalCompressBuffer. On entry outSize is the
// expected uncompressed size; on return it is the produced size, which for
// acaZLIB and acaBZIP may differ from the expected one (callers compare). acaPPM
// never produces more than the expected size. Ownership and failures as for
// NVLInternalCompressBuffer: damaged or truncated input gives false, never raises.
bool NVLInternalDecompressBuffer(TNVLCompressionAlgorithm algorithm, const void* inBuf, int32_t inSize,
                                 void*& outBuf, int32_t& outSize);

// The value whose name equals `name` without regard to (ASCII) case; acaNone when
// no name matches.
TNVLCompressionAlgorithm GetCompressionAlgorithm(std::string_view name);

// Reflected CRC-32 (polynomial 0xEDB88320), table-driven, with no inversion at the
// start or the end: the register starts at `initial` (every engine caller passes
// 0). With no buffer or length 0 the result is `initial`. Starting from 0xFFFFFFFF
// and inverting the result gives the common CRC-32.
uint32_t CRC32(uint32_t initial, const void* buffer, uint32_t length);

// Write / read exactly `size` bytes at the stream's position and return `size`.
// They add no length or tag to the bytes. A short transfer raises ENVLException
// with the caller's `errorCode`, giving the position before the transfer, the
// stream's size, `size` and the bytes moved.
int32_t SaveDataToStream(const void* buffer, int32_t size, vcl::TStream& stream, int32_t errorCode);
int32_t LoadDataFromStream(void* buffer, int32_t size, vcl::TStream& stream, int32_t errorCode);

// Moves the stream to `position` and reads the position back; when the stream did
// not get there, raises ENVLException with the caller's `errorCode`, giving the
// requested position, the position before the attempt and the size.
void SetStreamPosition(vcl::TStream& stream, int64_t position, int32_t errorCode);

// The name of a new, empty file in the temporary directory ($TMPDIR, else /tmp)
// whose name starts with "NVL". The file is created exclusively with mode 0600, so
// the name is not shared with another process. An empty string when no file could
// be created (the caller's open of the name then fails).
std::string GetTempFileName();

// ============================================================================
// end of the buffer services
// ============================================================================

}  // namespace nvl
