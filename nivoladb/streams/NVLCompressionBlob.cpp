// The compressed BLOB stream of unit NVLCompression.
#include <algorithm>
#include <cstring>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/CheckedMath.h"

namespace nvl {

namespace {

constexpr int32_t kHeaderSize = TNVLCompressedStreamBlockHeader::kStoredSize;
// Several checks share these texts, so the error code is what narrows down which one failed.
constexpr const char* kPositionError = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kSizeError = "Invalid stream size = %d. Should be = %d";
constexpr const char* kTooSmall = "Stream size = %d too small. Should be at least = %d";
constexpr const char* kBlockSizeError = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
constexpr const char* kReadError =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteError =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// Moves the host and checks where it got to; the message gives the wanted
// position, the position reached and the host's size.
void SetHostPosition(vcl::TStream& host, int64_t position, int32_t code) {
  host.SetPosition(position);
  const int64_t reached = host.Position();
  if (reached != position) throw ENVLException(code, kPositionError, {position, reached, host.Size()});
}

// The header goes out in one write at the host's current position, which the caller must have set.
void WriteHeader(vcl::TStream& host, const TNVLCompressedStreamBlockHeader& header, int32_t code) {
  uint8_t stored[kHeaderSize];
  header.Store(stored);
  const int64_t position = host.Position();
  const int32_t written = host.Write(stored, kHeaderSize);
  if (written != kHeaderSize)
    throw ENVLException(code, kWriteError, {position, host.Size(), kHeaderSize, written});
}

}  // namespace

// Levels above 9 also get the largest size; level 5, for example, gives 1048576.
int32_t TNVLCompressedBLOBStream::InternalGetBlockSize(uint8_t level) {
  if (level == 0) return DefaultBLOBBlockSize;
  if (level <= 3) return BlockSizeForFastest;
  if (level <= 6) return BlockSizeForNormal;
  return BlockSizeForMax;
}

// Binds the stream to a host that it does not own and that must outlive it. For a compressed value
// the block list is rebuilt from the host; for a plain one only the size is settled.
TNVLCompressedBLOBStream::TNVLCompressedBLOBStream(vcl::TStream& host, const TNVLBLOBDescriptor& descriptor,
                                                   bool newValue, bool tolerant)
    : FHost(&host),
      FDescriptor(descriptor),
      FAlgorithm(static_cast<TNVLCompressionAlgorithm>(descriptor.CompressionAlgorithm)),
      FLevel(descriptor.CompressionLevel),
      FTolerant(tolerant) {
  // LoadHeaders and the plain branch below only check that the host stands at the start offset, so
  // the move has to come first.
  SetHostPosition(host, FDescriptor.StartOffset, 10103);
  BlockSize = FDescriptor.BlockSize;
  FDataStart = FDescriptor.StartOffset;
  if (Compressed()) {
    FHeaders = std::make_unique<TNVLCompressedStreamBlockHeadersArray>();
    if (newValue) {
      if (FDescriptor.BlockSize <= 0) FDescriptor.BlockSize = InternalGetBlockSize(FLevel);
      // With a count of 0 LoadHeaders reads nothing, and the new value starts empty.
      FDescriptor.BlockCount = 0;
    }
    // Copied after a missing block size has been filled in. From here on BlockSize is also the
    // divisor that maps positions to blocks, so it must not change while a compressed value is
    // open.
    BlockSize = FDescriptor.BlockSize;
    FSize = 0;
    FCompressedSum = 0;
    LoadHeaders();
    // The size in the descriptor gives way to the sum of the plain sizes found in the headers.
    FDescriptor.Size = FSize;
    FCurrentBlock = 0;
    FPosition = 0;
  } else {
    const int64_t position = host.Position();
    if (position != FDataStart)
      throw ENVLException(10079, kPositionError, {FDataStart, position, host.Size()});
    if (newValue) {
      FSize = 0;
    } else {
      // A plain value has no headers to count, so the descriptor's size is taken. With start 100,
      // size 50 and a host of 149 bytes, 49 < 50 raises, unless the open is tolerant.
      FSize = FDescriptor.Size;
      const int64_t hostSize = host.Size();
      if (!FTolerant && hostSize - position < FSize)
        throw ENVLException(10081, kTooSmall, {hostSize, vcl::CheckedAdd(position, FSize)});
    }
    FDescriptor.Size = FSize;
  }
  CalculateRate();
}

// Nothing is written back here: the owner takes BLOBDescriptor() before the stream goes away.
TNVLCompressedBLOBStream::~TNVLCompressedBLOBStream() = default;

// Walks the chain from the start offset. Each header's distance must be its
// compressed size + 20, so that the walk always advances and the count of
// headers is bounded by the host's size. The writer keeps every block but the
// last full and the last one 1 to BlockSize bytes long (so no block fits a
// BlockSize below 1); a header that breaks this is damage, found here rather
// than by a later append or resize that would fill towards a size no block
// holds. A tolerant open keeps the blocks before it, and ends the value with a
// shorter block at the host's end (no header fits after it) that the
// descriptor does not count as last.
void TNVLCompressedBLOBStream::LoadHeaders() {
  FSize = 0;
  FCompressedSum = 0;
  const int64_t hostPosition = FHost->Position();
  if (hostPosition != FDataStart)
    throw ENVLException(10080, kPositionError, {FDataStart, hostPosition, FHost->Size()});
  FHeaders->SetSize(0);
  const int64_t hostSize = FHost->Size();
  for (int64_t i = 0; i < FDescriptor.BlockCount; ++i) {
    const int64_t position = FHost->Position();
    // Also true when the position lies beyond the host's end, as the difference is then negative.
    if (hostSize - position < kHeaderSize) {
      if (FTolerant) {
        FDescriptor.BlockCount = i;
        break;
      }
      throw ENVLException(10082, kTooSmall, {hostSize, vcl::CheckedAdd(position, int64_t{kHeaderSize})});
    }
    uint8_t stored[kHeaderSize];
    LoadDataFromStream(stored, kHeaderSize, *FHost, 10082);
    const TNVLCompressedStreamBlockHeader header = TNVLCompressedStreamBlockHeader::Load(stored);
    // The sum is formed in 64 bits, so a compressed size near the int32 limit cannot wrap; 480
    // compressed bytes need a distance of 500. A mismatch raises in a tolerant open too, since the
    // next header cannot be located.
    if (header.CompressedSize < 0 || header.Distance != int64_t{header.CompressedSize} + kHeaderSize) {
      // The distance is still unchecked stored data, and a signed addition could overflow, so the
      // sum for the message is formed unsigned.
      const auto wanted =
          static_cast<int64_t>(static_cast<uint64_t>(position) + static_cast<uint64_t>(header.Distance));
      throw ENVLException(10083, kPositionError, {wanted, position, hostSize});
    }
    // The block's bytes lie in the host; a file or memory host also lets a seek
    // go past its end, and an append would then start behind the claimed bytes.
    if (header.Distance > hostSize - position) {
      if (FTolerant) {
        FDescriptor.BlockCount = i;
        break;
      }
      throw ENVLException(10083, kPositionError, {position + header.Distance, position, hostSize});
    }
    bool last = i + 1 == FDescriptor.BlockCount;
    const bool lastBlockSize = BlockSize >= 1 && header.UncompressedSize >= 1 && header.UncompressedSize <= BlockSize;
    // A descriptor that claims more blocks than were written: a shorter block
    // after which the host has no room for another header is sound as the last
    // one, and a tolerant open ends the value with it. (One with more blocks
    // behind it has a damaged header.)
    if (FTolerant && !last && lastBlockSize && header.UncompressedSize < BlockSize &&
        hostSize - position - header.Distance < kHeaderSize) {
      // Lowering the count instead of leaving the loop lets this block still be appended below;
      // the loop condition then ends the walk.
      FDescriptor.BlockCount = i + 1;
      last = true;
    }
    // With BlockSize 100, plain sizes 100, 100, 40 are sound. For 100, 40, 100 the second block is
    // rejected: a strict open raises, a tolerant one keeps just the first block.
    if (last ? !lastBlockSize : BlockSize < 1 || header.UncompressedSize != BlockSize) {
      if (FTolerant) {
        FDescriptor.BlockCount = i;
        break;
      }
      throw ENVLException(10088, kBlockSizeError, {BlockSize, header.UncompressedSize});
    }
    const int64_t next = position + header.Distance;
    FSize = vcl::CheckedAdd(FSize, int64_t{header.UncompressedSize});
    FCompressedSum += header.CompressedSize;
    // The header's host position is kept beside it, so later reads reach a block by index without
    // walking the chain again.
    FHeaders->AppendItem(header, position);
    FHost->SetPosition(next);
    const int64_t reached = FHost->Position();
    if (reached != next) throw ENVLException(10083, kPositionError, {next, reached, hostSize});
  }
}

// Guards the divisions by BlockSize. An existing value with no blocks opens even when its block
// size is 0, because LoadHeaders then has no header to compare, so the first operation that needs
// the size must check it. `count` appears only in the compression message.
void TNVLCompressedBLOBStream::CheckBlockSize(int32_t code, int32_t count) const {
  if (BlockSize > 0) return;
  if (code == 10090) throw ENVLException(10090, "Cannot read from stream. ReadSize = %d", {BlockSize});
  throw ENVLException(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                      {static_cast<int32_t>(FAlgorithm), static_cast<int32_t>(FLevel), count, 0});
}

// Fetches one block through the host and hands back its plain bytes, owned by the caller. The
// host's position moves but FPosition does not. Size and CRC are both compared before anything is
// returned, so callers can copy from the block without further checks on its content.
vcl::THeapBlock TNVLCompressedBLOBStream::LoadBlock(int64_t index, int32_t& plainSize) {
  const TNVLCompressedStreamBlockHeader& header = FHeaders->Header(index);
  const int64_t dataPosition = FHeaders->Position(index) + kHeaderSize;
  SetHostPosition(*FHost, dataPosition, 10086);
  // Sizes come from stored bytes: check them before anything is allocated.
  const int64_t hostSize = FHost->Size();
  const int64_t available = std::max<int64_t>(0, hostSize - dataPosition);
  // The cast to 32 bits in the message cannot lose anything, because `available` is below a 32-bit
  // size on this path.
  if (header.CompressedSize > available)
    throw ENVLException(10086, kReadError,
                        {dataPosition, hostSize, header.CompressedSize, static_cast<int32_t>(available)});
  // LoadHeaders lets a compressed size of 0 pass; it is stopped here, before memory is requested.
  if (header.CompressedSize <= 0 || header.UncompressedSize <= 0 || header.UncompressedSize > BlockSize)
    throw ENVLException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {static_cast<int32_t>(FAlgorithm), header.CompressedSize, header.UncompressedSize});
  vcl::THeapBlock plain;
  // Goes in as the expected size and comes back as the produced one.
  int32_t produced = header.UncompressedSize;
  {
    const TNVLMemBlock compressed(MemoryManager->GetMem(header.CompressedSize));
    LoadDataFromStream(compressed.get(), header.CompressedSize, *FHost, 10086);
    void* out = nullptr;
    const bool ok =
        NVLInternalDecompressBuffer(FAlgorithm, compressed.get(), header.CompressedSize, out, produced);
    // Taken over at once, so that the throws below release the block.
    plain.reset(out);
    if (!ok)
      throw ENVLException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                          {static_cast<int32_t>(FAlgorithm), header.CompressedSize, produced});
  }
  // zlib and bzip2 can return a size other than the expected one, so success alone does not prove
  // the length.
  if (produced != header.UncompressedSize)
    throw ENVLException(10088, kBlockSizeError, {produced, header.UncompressedSize});
  // Taken over the plain bytes, so it covers the decompression as well as the stored data.
  const uint32_t crc = CRC32(0, plain.get(), static_cast<uint32_t>(produced));
  if (crc != header.CRC32)
    throw ENVLException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {static_cast<int32_t>(crc), static_cast<int32_t>(header.CRC32)});
  plainSize = produced;
  return plain;
}

// Compresses `n` bytes and fills in all four header fields without touching the host.
// InternalDecreaseSize relies on that to prepare its shortened block before it cuts anything.
vcl::THeapBlock TNVLCompressedBLOBStream::PrepareBufferForWriting(const void* buffer, int32_t n,
                                                                  TNVLCompressedStreamBlockHeader& header,
                                                                  int32_t& compressedSize) {
  header.UncompressedSize = n;
  header.CRC32 = CRC32(0, buffer, static_cast<uint32_t>(n));
  void* out = nullptr;
  compressedSize = 0;
  const bool ok = NVLInternalCompressBuffer(FAlgorithm, FLevel, buffer, n, out, compressedSize);
  vcl::THeapBlock compressed(out);
  if (!ok)
    throw ENVLException(10085,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {static_cast<int32_t>(FAlgorithm), static_cast<int32_t>(FLevel), n, compressedSize});
  header.CompressedSize = compressedSize;
  // The distance counts the header itself: 1000 compressed bytes give 1020.
  header.Distance = int64_t{compressedSize} + kHeaderSize;
  return compressed;
}

// Writes the block at index FCurrentBlock; its list entry and host position must be set
// beforehand. The host is left just behind the written bytes, which is where Write places the next
// block.
void TNVLCompressedBLOBStream::InternalWriteBlock(const void* buffer, int32_t n) {
  TNVLCompressedStreamBlockHeader& header = FHeaders->Header(FCurrentBlock);
  int32_t compressedSize = 0;
  // `header` refers to the list entry, so the list is updated along with the host. Compressing
  // comes before the seek because the stored header needs the compressed size.
  vcl::THeapBlock compressed = PrepareBufferForWriting(buffer, n, header, compressedSize);
  SetHostPosition(*FHost, FHeaders->Position(FCurrentBlock), 10099);
  WriteHeader(*FHost, header, 10100);
  SaveDataToStream(compressed.get(), compressedSize, *FHost, 10101);
}

// Adds list entries for the bytes still to be written and moves the host to the end of the chain.
// With BlockSize 100, count 250 and 30 bytes done, the rest is 220, giving (220 + 99) / 100 = 3
// new entries.
void TNVLCompressedBLOBStream::InternalWritePrepare(int32_t count, int32_t done) {
  const int64_t count0 = FHeaders->Count();
  // Derived from the last header's distance, so it must run after a rewrite of that block, whose
  // compressed length may have changed.
  const int64_t start =
      count0 > 0 ? FHeaders->Position(count0 - 1) + FHeaders->Header(count0 - 1).Distance : FDataStart;
  FCurrentBlock = count0;
  // Held in 64 bits so that rounding up cannot overflow for a count near the int32 limit.
  const int64_t rest = count - done;
  FHeaders->SetSize(count0 + (rest + BlockSize - 1) / BlockSize);
  SetHostPosition(*FHost, start, 10102);
}

// Fills the gap between the end and a position set past it. With size 100 and position 130,
// SetSize(130) appends 30 zero bytes. It works through InternalIncreaseSize and so calls Write
// again; that inner call starts exactly at the end and does not come back here.
void TNVLCompressedBLOBStream::InternalWriteBeyondEOF() {
  const int64_t wanted = FPosition;
  FPosition = 0;
  SetSize(wanted);
  FPosition = wanted;
  if (FPosition != wanted) throw ENVLException(10091, kPositionError, {wanted, FPosition, FSize});
  if (FSize != wanted) throw ENVLException(10092, kSizeError, {FSize, wanted});
}

int32_t TNVLCompressedBLOBStream::Read(void* buffer, int32_t count) {
  if (!Compressed()) {
    const int32_t n = FHost->Read(buffer, count);
    // The host alone decides where a plain read ends; the position is taken from it afterwards.
    FPosition = FHost->Position() - FDataStart;
    return n;
  }
  // A position at or past the end reads nothing, which Seek allows.
  if (count < 1 || FPosition < 0 || FPosition >= FSize) return 0;
  CheckBlockSize(10090, count);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  // With BlockSize 100, position 250 lies in block 2 at offset 50.
  FCurrentBlock = FPosition / BlockSize;
  while (FPosition < FSize && done < count) {
    if (FCurrentBlock >= FHeaders->Count())
      throw ENVLException(10090, "Cannot read from stream. ReadSize = %d", {0});
    int32_t held = 0;
    vcl::THeapBlock block = LoadBlock(FCurrentBlock, held);
    const auto offset = static_cast<int32_t>(FPosition % BlockSize);
    // The piece is the smallest of four limits: the rest of the block, of the request, of the
    // value, and of the bytes held. With BlockSize 100, size 240, position 190 and count 80, the
    // pieces are 10 and then 40, so 50 is returned.
    int64_t n = BlockSize - offset;
    n = std::min<int64_t>(n, count - done);
    n = std::min<int64_t>(n, FSize - FPosition);
    n = std::min<int64_t>(n, held - offset);
    // A piece of 0 bytes would leave the loop without progress.
    if (n <= 0) throw ENVLException(10090, "Cannot read from stream. ReadSize = %d", {n});
    std::memcpy(out + done, static_cast<const uint8_t*>(block.get()) + offset, static_cast<size_t>(n));
    done += static_cast<int32_t>(n);
    if (done < count) ++FCurrentBlock;
    FPosition += n;
  }
  return done;
}

// Appends to a compressed value in two stages: top up a partly filled last block, then add new
// blocks. With BlockSize 100, size 140 and a count of 200, 60 bytes complete block 1, and the
// remaining 140 become blocks of 100 and 40.
int32_t TNVLCompressedBLOBStream::Write(const void* buffer, int32_t count) {
  int32_t done = 0;
  if (!Compressed()) {
    done = FHost->Write(buffer, count);
    // A plain value reaches to the host's end, so its size follows the host's.
    FSize = FHost->Size() - FDataStart;
    FPosition = FHost->Position() - FDataStart;
  } else {
    if (count < 1 || FPosition < FSize) return 0;
    CheckBlockSize(10085, count);
    if (FPosition > FSize) InternalWriteBeyondEOF();
    const auto* in = static_cast<const uint8_t*>(buffer);
    FCurrentBlock = FHeaders->Count() > 0 ? FHeaders->Count() - 1 : 0;
    // The position equals the size here, so this is the number of bytes in a partly filled last
    // block; 0 means that block is full or that there is none.
    const auto offset = static_cast<int32_t>(FPosition % BlockSize);
    bool rewroteLast = false;
    if (offset > 0) {
      int32_t held = 0;
      // A compressed block cannot be extended in place: its plain bytes are loaded, joined with
      // the new ones and compressed again.
      vcl::THeapBlock last = LoadBlock(FCurrentBlock, held);
      if (held != offset) throw ENVLException(10088, kBlockSizeError, {offset, held});
      const TNVLMemBlock work(MemoryManager->GetMem(BlockSize));
      std::memcpy(work.get(), last.get(), static_cast<size_t>(held));
      done = std::min(BlockSize - offset, count);
      std::memcpy(static_cast<uint8_t*>(work.get()) + offset, in, static_cast<size_t>(done));
      // Overwrites the block at its old position. Its compressed length may change, which is
      // possible because no listed block follows it.
      InternalWriteBlock(work.get(), offset + done);
      ++FCurrentBlock;
      rewroteLast = true;
    }
    if (done < count) {
      if (rewroteLast) --FCurrentBlock;
      InternalWritePrepare(count, done);
      while (done < count) {
        const int32_t n = std::min(BlockSize, count - done);
        // Set before the call, because InternalWriteBlock seeks to this entry; the host now stands
        // at the end of the previous block.
        FHeaders->Position(FCurrentBlock) = FHost->Position();
        InternalWriteBlock(in + done, n);
        done += n;
        ++FCurrentBlock;
      }
    }
    FSize += done;
    FPosition += done;
    // Taken from the list once the writes have gone through, so the descriptor counts the added
    // blocks.
    FDescriptor.BlockCount = FHeaders->Count();
  }
  FDescriptor.Size = FSize;
  CalculateRate();
  return done;
}

void TNVLCompressedBLOBStream::SetSize(int64_t newSize) {
  InternalSetSize(std::max<int64_t>(newSize, 0));
}

void TNVLCompressedBLOBStream::InternalSetSize(int64_t newSize) {
  if (Compressed()) {
    if (newSize > FSize) {
      InternalIncreaseSize(newSize);
    } else if (newSize < FSize) {
      InternalDecreaseSize(newSize);
    }
  } else {
    FHost->SetSize(vcl::CheckedAdd(FDataStart, newSize));
  }
  // Growing has already brought FSize here through Write; shrinking leaves it to this line.
  FSize = newSize;
  FDescriptor.Size = newSize;
  CalculateRate();
  // Matters when shrinking a value. Growing a compressed one leaves the position at the new end,
  // wherever it was before.
  if (FPosition > FSize) FPosition = FSize;
}

// Grows the value by appending zero bytes through Write. With BlockSize 100, size 40 and a new
// size of 250, the pieces are 100, 100 and 10; the first puts 60 bytes into block 0 and 40 into
// block 1, and the result is blocks of 100, 100 and 50.
void TNVLCompressedBLOBStream::InternalIncreaseSize(int64_t newSize) {
  CheckBlockSize(10085, 0);
  // Write refuses a compressed position before the end and fills a gap for one past it, so the
  // position must be exactly the end.
  FPosition = FSize;
  const int64_t extension = newSize - FSize;
  if (extension <= 0)
    throw ENVLException(10098,
                        "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                        {newSize, FSize, extension});
  const TNVLMemBlock zeros(MemoryManager->AllocMem(BlockSize));
  for (int64_t written = 0; written < extension;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(BlockSize, extension - written));
    const int64_t position = FPosition;
    const int32_t w = Write(zeros.get(), n);
    if (w != n) throw ENVLException(10097, kWriteError, {position, FHost->Size(), n, w});
    written += n;
  }
}

void TNVLCompressedBLOBStream::InternalDecreaseSize(int64_t newSize) {
  CheckBlockSize(10090, 0);
  // With BlockSize 100, a new size of 250 gives q = 2, r = 50 and three blocks; 200 gives q = 2, r
  // = 0 and two blocks.
  const int64_t q = newSize / BlockSize;
  const auto r = static_cast<int32_t>(newSize % BlockSize);
  const int64_t newCount = q + (r > 0 ? 1 : 0);
  // Only damaged headers give a size that the listed blocks cannot hold.
  if (newCount > FHeaders->Count()) throw ENVLException(10090, "Cannot read from stream. ReadSize = %d", {0});
  TNVLCompressedStreamBlockHeader header;
  vcl::THeapBlock compressed;
  int32_t compressedSize = 0;
  // The block that the new end falls into is loaded, shortened and compressed before the list,
  // descriptor or host changes, so a failure up to here leaves the value as it was.
  if (r > 0) {
    int32_t held = 0;
    vcl::THeapBlock plain = LoadBlock(q, held);
    if (held < r) throw ENVLException(10088, kBlockSizeError, {held, r});
    compressed = PrepareBufferForWriting(plain.get(), r, header, compressedSize);
  }
  FDescriptor.BlockCount = newCount;
  FHeaders->SetSize(newCount);
  if (r > 0) {
    // Entry q survived the cut of the list, because the new count is q + 1 when r is positive.
    const int64_t blockStart = FHeaders->Position(q);
    // The host is cut at the block's start before the new form is written, so no bytes of the old
    // form remain behind a shorter one.
    FHost->SetSize(blockStart);
    if (FHost->Size() != blockStart) throw ENVLException(10093, kSizeError, {FHost->Size(), blockStart});
    // The shortened block must be written at the new end, so the position is set and checked
    // explicitly after the resize.
    FHost->Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
    if (FHost->Position() != blockStart)
      throw ENVLException(10094, kPositionError, {blockStart, FHost->Position(), FHost->Size()});
    header.Distance = int64_t{compressedSize} + kHeaderSize;
    FHeaders->Header(q) = header;
    uint8_t stored[kHeaderSize];
    header.Store(stored);
    if (FHost->Write(stored, kHeaderSize) != kHeaderSize)
      throw ENVLException(10095, "Error writing to stream");
    if (FHost->Write(compressed.get(), compressedSize) != compressedSize)
      throw ENVLException(10096, "Error writing to stream");
  } else {
    // The dropped blocks' bytes must not stay in the host: the owner stores the
    // host's whole content.
    const int64_t end = newCount > 0
                            ? FHeaders->Position(newCount - 1) + FHeaders->Header(newCount - 1).Distance
                            : FDataStart;
    FHost->SetSize(end);
    if (FHost->Size() != end) throw ENVLException(10093, kSizeError, {FHost->Size(), end});
  }
}

int64_t TNVLCompressedBLOBStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  switch (origin) {
    case vcl::TSeekOrigin::soBeginning:
      InternalSeek(offset);
      break;
    case vcl::TSeekOrigin::soCurrent:
      // The sums are checked, so an offset that would overflow 64 bits cannot wrap to a valid
      // position.
      InternalSeek(vcl::CheckedAdd(FPosition, offset));
      break;
    case vcl::TSeekOrigin::soEnd:
      InternalSeek(vcl::CheckedAdd(FSize, offset));
      break;
  }
  return FPosition;
}

// For a compressed value this only records the position, which may lie past the end: Read then
// returns 0, and Write fills the gap first. A negative position becomes 0. For a plain value the
// host moves, and the position it reached is read back.
void TNVLCompressedBLOBStream::InternalSeek(int64_t newPosition) {
  if (Compressed()) {
    FPosition = newPosition;
    if (newPosition <= 0) {
      FPosition = 0;
      FCurrentBlock = 0;
    }
  } else {
    FHost->SetPosition(vcl::CheckedAdd(FDataStart, newPosition));
    FPosition = FHost->Position() - FDataStart;
  }
}

// Sums the listed headers afresh on each call, so the cost grows with the number of blocks. A size
// of 1000 stored in blocks of 200 and 150 compressed bytes gives (1 - 350 / 1000) x 100 = 65; the
// rate is negative when the compressed bytes outnumber the plain ones. The size test also keeps
// the division from meeting 0.
void TNVLCompressedBLOBStream::CalculateRate() {
  if (Compressed() && FSize != 0) {
    FCompressedSum = 0;
    for (int64_t i = 0; i < FHeaders->Count(); ++i) FCompressedSum += FHeaders->Header(i).CompressedSize;
    FCompressionRate = (1.0 - static_cast<double>(FCompressedSum) / static_cast<double>(FSize)) * 100.0;
  } else {
    FCompressedSum = FSize;
    FCompressionRate = 0;
  }
}

double TNVLCompressedBLOBStream::GetCompressionRate() {
  CalculateRate();
  return FCompressionRate;
}

}  // namespace nvl
