// Unit NVLCompression: the engine's buffer and stream services.
//
// The header is divided into sections, one per group of services; each section's
// sources live in their own .cpp files of the unit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/classes/Classes.h"
#include "platform/classes/SyncObjs.h"
#include "platform/rtl/System.h"
#include "nivoladb/types/NVLTypes.h"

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
// never produces more than the expected size. With a positive expected size,
// acaZLIB and acaBZIP stop once the output passes it: a longer stream then gives
// a result longer than expected but cut, so that damaged input cannot make the
// output grow far beyond what the caller expects. Ownership and failures as for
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

// Single little-endian values through the two transfers above, for the stored
// layouts that are written field by field.
void SaveByteToStream(vcl::TStream& stream, uint8_t value, int32_t errorCode);
uint8_t LoadByteFromStream(vcl::TStream& stream, int32_t errorCode);
void SaveInt32ToStream(vcl::TStream& stream, int32_t value, int32_t errorCode);
int32_t LoadInt32FromStream(vcl::TStream& stream, int32_t errorCode);
void SaveInt64ToStream(vcl::TStream& stream, int64_t value, int32_t errorCode);
int64_t LoadInt64FromStream(vcl::TStream& stream, int32_t errorCode);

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

// ============================================================================
// Engine streams (NVLCompressionStreams.cpp)
// ============================================================================

// Block sizes of the stream classes, in bytes.
inline constexpr int32_t DefaultMemoryBlockSize = 102400;
inline constexpr int32_t DefaultFileBlockSize = 102400;
inline constexpr int32_t DefaultTemporaryBlockSize = 102400;
// A temporary stream keeps up to this many bytes in memory.
inline constexpr int32_t DefaultTemporaryLimit = 1048576;
// Uncompressed bytes per block of a compressed BLOB value, by compression level
// (0; 1 to 3; 4 to 6; 7 to 9) when the value's descriptor gives none.
inline constexpr int32_t DefaultBLOBBlockSize = 102400;
inline constexpr int32_t BlockSizeForFastest = 524288;
inline constexpr int32_t BlockSizeForNormal = 1048576;
inline constexpr int32_t BlockSizeForMax = 1572864;

class TNVLStream;
// Called during block-wise copies with the percentage done (0 first, 100 last).
using TNVLNoCancelProgressEvent = std::function<void(TNVLStream* sender, double percentDone)>;

// Base of the engine's streams: block-wise copies to and from other streams with
// progress, and a critical section for owners that share a stream.
class TNVLStream : public vcl::TStream {
 public:
  TNVLStream() = default;
  TNVLStream(const TNVLStream&) = delete;
  TNVLStream& operator=(const TNVLStream&) = delete;

  virtual void Lock() { FLock.Enter(); }
  virtual void Unlock() { FLock.Leave(); }

  void DoOnProgress(double percentDone) {
    if (OnProgress) OnProgress(this, percentDone);
  }

  // Appends the whole content at the destination's position, BlockSize bytes at a
  // time; both positions are kept. Raises 10418 for a block size of 0 or less,
  // 10146 / 10147 for a short read / write (the destination keeps what was
  // written before).
  void SaveToStream(vcl::TStream& dest);
  // Replaces the content by `count` bytes of the source from `startPosition`;
  // both positions are kept. Raises 10419 for a block size of 0 or less, 10148 /
  // 10149 for a short read / write (this stream keeps what was read before).
  void LoadFromStreamWithPosition(vcl::TStream& source, int64_t startPosition, int64_t count);
  void LoadFromStream(vcl::TStream& source);
  // Through a TNVLFileStream: read with others denied writing (mode 32), or made
  // anew (fmCreate).
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  // Size of the work buffer of the copies.
  int32_t BlockSize = DefaultMemoryBlockSize;
  TNVLNoCancelProgressEvent OnProgress;
  // Set by writers that changed a BLOB stream's content; the engines store a BLOB
  // value back only when it is set.
  bool Modified = false;

 private:
  vcl::TCriticalSection FLock;
};

// A stream in one block of MemoryManager, grown to the exact size by every
// growing write. Size and position are 32-bit: a 64-bit size or position that
// does not fit raises EIntOverflow. A negative position or count reads and
// writes nothing. Bytes that a growth adds (SetSize, or a write past the end)
// are zero.
class TNVLMemoryStream : public TNVLStream {
 public:
  // Adopts `block` (a MemoryManager block, or nullptr for an empty stream); its
  // size is the block's size.
  explicit TNVLMemoryStream(void* block = nullptr);
  ~TNVLMemoryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  void SetSize(int64_t newSize) override;

  void* Memory() const { return FMemory; }

 private:
  void InternalSetSize(int32_t newSize);

  void* FMemory = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

// Mode word of TNVLFileStream that creates the file (other values are the
// platform's open and share modes, e.g. 32 = read, others may not write).
inline constexpr uint16_t NVLFileCreateMode = 0xFFFF;

// A stream on a file handle that it owns. A temporary stream's file is deleted
// when the handle is closed (it has no name from its creation on).
class TNVLFileStream : public TNVLStream {
 public:
  // Creates (mode 0xFFFF) or opens the file. Raises 10104 "Cannot create file.
  // FileName = %s" or 10105 "Cannot open file. FileName = %s, Mode = %d".
  TNVLFileStream(const std::string& fileName, uint16_t mode, bool temporary);
  // Takes over an open handle, e.g. of a temporary file that was never reopened
  // by name.
  TNVLFileStream(vcl::THandle handle, const std::string& fileName, bool temporary);
  ~TNVLFileStream() override;

  // A failed call transfers 0 bytes.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  // Keeps the position unless it lies beyond the new end, which it then becomes.
  // Raises EOSError when the end cannot be set.
  void SetSize(int64_t newSize) override;

  vcl::THandle Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool Temporary() const { return FTemporary; }

 private:
  vcl::THandle FHandle = vcl::INVALID_HANDLE_VALUE;
  std::string FFileName;
  uint16_t FMode = NVLFileCreateMode;
  bool FTemporary = false;
};

// Starts in memory and moves itself into a delete-on-close temporary file when
// a write would take its size past the limit; it never moves back. With
// keep-in-memory it never moves. SetSize never moves it.
class TNVLTemporaryStream : public TNVLStream {
 public:
  explicit TNVLTemporaryStream(bool keepInMemory = false);
  ~TNVLTemporaryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Raises 10104 when the temporary file cannot be made.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  void SetSize(int64_t newSize) override;

  bool InMemory() const { return FInMemory; }
  bool KeepInMemory() const { return FKeepInMemory; }
  int32_t Limit() const { return FLimit; }
  // The temporary file's name (already removed from its directory); empty while
  // in memory.
  const std::string& FileName() const { return FFileName; }

 private:
  vcl::TStream& Inner();

  int32_t FLimit = DefaultTemporaryLimit;
  std::unique_ptr<TNVLMemoryStream> FMemoryStream;
  std::unique_ptr<TNVLFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FKeepInMemory;
};

// ============================================================================
// end of the engine streams
// ============================================================================

// ============================================================================
// Compressed BLOB stream (NVLCompressionBlob.cpp)
// ============================================================================

// One BLOB value as a random-access stream over the value's stored form in a
// host stream (not owned), starting at the descriptor's start offset.
//
// Uncompressed (acaNone): the value's bytes, from the start offset to the end of
// the host; reads and writes go straight to the host at any position.
//
// Compressed: a chain of blocks, each a 20-byte TNVLCompressedStreamBlockHeader
// (little-endian: compressed size int32, uncompressed size int32, CRC32 of the
// plain bytes with initial value 0, distance to the next header int64 =
// compressed size + 20) followed by the block's compressed bytes. Every block
// but the last holds exactly BlockSize plain bytes, the last 1 to BlockSize.
// Writes append only: a write before the end writes nothing, a write past the
// end first fills the gap with zero bytes. A read decompresses only the blocks
// it covers and checks each one's size and CRC; damage raises there, and blocks
// before it stay readable.
//
// After every completed Write and SetSize the block list, the descriptor's
// block count and size, and the host's bytes agree; the owner stores the value
// from BLOBDescriptor() and the host's content.
class TNVLCompressedBLOBStream : public TNVLStream {
 public:
  // newValue starts an empty value (a compressed one whose descriptor gives no
  // block size gets the level's, see InternalGetBlockSize). tolerant accepts a
  // host that ends before the descriptor's last block header and cuts the value
  // to the blocks present.
  TNVLCompressedBLOBStream(vcl::TStream& host, const TNVLBLOBDescriptor& descriptor, bool newValue,
                           bool tolerant);
  ~TNVLCompressedBLOBStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, vcl::TSeekOrigin origin) override;
  using TStream::Seek;
  // A negative size counts as 0.
  void SetSize(int64_t newSize) override;

  const TNVLBLOBDescriptor& BLOBDescriptor() const { return FDescriptor; }
  const TNVLCompressedStreamBlockHeadersArray& BlockHeaders() const { return *FHeaders; }
  // The host stream's size.
  int64_t GetCompressedSize() { return FHost->Size(); }
  // (1 - compressed bytes / size) x 100 over the listed blocks, headers not
  // counted; 0 for an uncompressed or empty value.
  double GetCompressionRate();

  // The block size of a new value by compression level.
  static int32_t InternalGetBlockSize(uint8_t level);

 private:
  bool Compressed() const { return FAlgorithm != acaNone; }
  void LoadHeaders();
  vcl::THeapBlock LoadBlock(int64_t index, int32_t& plainSize);
  vcl::THeapBlock PrepareBufferForWriting(const void* buffer, int32_t n, TNVLCompressedStreamBlockHeader& header,
                                          int32_t& compressedSize);
  void InternalWriteBlock(const void* buffer, int32_t n);
  void InternalWritePrepare(int32_t count, int32_t done);
  void InternalWriteBeyondEOF();
  void InternalSetSize(int64_t newSize);
  void InternalIncreaseSize(int64_t newSize);
  void InternalDecreaseSize(int64_t newSize);
  void InternalSeek(int64_t newPosition);
  void CalculateRate();
  void CheckBlockSize(int32_t code, int32_t count) const;

  vcl::TStream* FHost;
  TNVLBLOBDescriptor FDescriptor;
  TNVLCompressionAlgorithm FAlgorithm;
  uint8_t FLevel;
  std::unique_ptr<TNVLCompressedStreamBlockHeadersArray> FHeaders;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCompressedSum = 0;
  double FCompressionRate = 0;
  int64_t FCurrentBlock = 0;
  int64_t FDataStart = 0;
  bool FTolerant;
};

// ============================================================================
// end of the compressed BLOB stream
// ============================================================================

}  // namespace nvl
