// Shared containers of unit NVLTypes: integer and bit arrays, the block table of
// compressed BLOB streams, the position cache, null flags, temporary names and the
// lock matrix.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/classes/Classes.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

// --- Record ids and lock matrix ---

void TNVLPageItemID::Store(uint8_t* dest) const {
  // Written field by field because the struct occupies 8 bytes in memory with padding, while the
  // stored form has 6. The cast keeps the bit pattern, so a negative page number comes back
  // unchanged from Load.
  vcl::StoreLE32(dest, static_cast<uint32_t>(PageNo));
  vcl::StoreLE16(dest + 4, ItemNo);
}

TNVLPageItemID TNVLPageItemID::Load(const uint8_t* src) {
  TNVLPageItemID id;
  id.PageNo = static_cast<int32_t>(vcl::LoadLE32(src));
  id.ItemNo = vcl::LoadLE16(src + 4);
  return id;
}

// Lock type values index this table directly, so rows and columns must follow the order of
// TNVLLockType. Changing one cell means changing its mirror too: [ltS][ltRW] and [ltRW][ltS] are
// both false.
const bool LocksCompatible[kNVLLockTypeCount][kNVLLockTypeCount] = {
    //           ltIS   ltS    ltSIRW ltXIRW ltRW   ltU    ltX
    /* ltIS   */ {true, true, true, true, true, true, false},
    /* ltS    */ {true, true, true, true, false, true, false},
    /* ltSIRW */ {true, true, true, false, true, true, false},
    /* ltXIRW */ {true, true, false, false, false, true, false},
    /* ltRW   */ {true, false, true, false, false, true, false},
    /* ltU    */ {true, true, true, true, true, true, false},
    /* ltX    */ {false, false, false, false, false, false, false},
};

// --- Null flags ---

bool CheckNullFlag(int32_t fieldNo, const void* buffer) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Field 10 is bit 2 of byte 1. There is no bounds check: the buffer must hold at least fieldNo /
  // 8 + 1 bytes.
  return (bytes[fieldNo / 8] >> (fieldNo % 8) & 1) != 0;
}

void SetNullFlag(bool isNull, int32_t fieldNo, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The mask selects one bit, so the flags of the seven neighbouring fields in the same byte
  // survive; field 10 gives mask 0x04 in byte 1.
  const auto mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (isNull)
    bytes[fieldNo / 8] |= mask;
  else
    bytes[fieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// --- Temporary names ---

std::string GetTemporaryName(const std::string& prefix) {
  static std::mutex mutex;
  // Both statics are initialised on the first call, which C++ makes thread-safe. Later draws
  // change the generator's state, hence the mutex.
  static std::mt19937 generator{std::random_device{}()};
  // The run time's generator yields numbers below 2147483647; the name keeps the
  // last six decimal digits.
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  int32_t n;
  {
    // The lock covers just the draw; the name is built from the local n after it is released.
    std::lock_guard<std::mutex> lock(mutex);
    n = draw(generator);
  }
  // No zero padding, so the suffix varies in length: a draw of 5000042 yields "42".
  return prefix + std::to_string(n % 1000000);
}

// --- TNVLIntegerArray ---

TNVLIntegerArray::TNVLIntegerArray(int32_t size, int32_t initialStep, int32_t maxStep)
    : FGrowStep(initialStep), FShrinkStep(initialStep), FMaxStep(maxStep) {
  // Starting from no storage, a positive size takes the growing branch of SetSize and doubles the
  // grow step; size 0 leaves both steps as given.
  SetSize(size);
}

// Changes the storage but not FCount, which callers adjust themselves. Swapping with an empty
// vector releases the memory, whereas clear() would keep the capacity.
void TNVLIntegerArray::Reallocate(int32_t places) {
  if (places == 0) {
    std::vector<int32_t>().swap(FItems);
  } else {
    FItems.resize(static_cast<size_t>(places));
    FItems.shrink_to_fit();
  }
  FAllocated = places;
}

void TNVLIntegerArray::SetSize(int32_t newSize) {
  if (newSize < 0) throw vcl::ERangeError("Invalid integer array size");
  if (newSize == 0) {
    FCount = 0;
    Reallocate(0);
    return;
  }
  // With an initial step of 10, the first append makes the step 20 and reserves 20 places; the
  // 21st makes it 40 and reserves 60. A request beyond the stepped size gets exactly newSize
  // places.
  if (newSize > FAllocated) {
    FGrowStep = std::min(vcl::CheckedMul(FGrowStep, 2), FMaxStep);
    const int64_t grown = int64_t{FAllocated} + FGrowStep;
    Reallocate(grown > newSize ? vcl::CheckedCast<int32_t>(grown) : newSize);
  } else if (newSize < FCount) {
    // Storage is given back when the slack exceeds the shrink step, so small changes around one
    // size don't reallocate each time. With 60 places and step 10, shrinking to 55 keeps the
    // block; shrinking to 40 reallocates and doubles the step to 20.
    if (FAllocated - newSize > FShrinkStep) {
      FShrinkStep = std::min(vcl::CheckedMul(FShrinkStep, 2), FMaxStep);
      Reallocate(newSize);
    }
  }
  // Growing inside the existing storage clears nothing: items cut off by an earlier shrink can
  // reappear, so callers must write the new places.
  FCount = newSize;
}

void TNVLIntegerArray::Append(int32_t value) {
  SetSize(vcl::CheckedAdd(FCount, 1));
  FItems[static_cast<size_t>(FCount - 1)] = value;
}

void TNVLIntegerArray::Insert(int32_t index, int32_t value) {
  SetSize(vcl::CheckedAdd(FCount, 1));
  // FCount already includes the new item here. An index at or past the old end therefore appends:
  // index 9 in an array of three items stores at 3.
  if (FCount == 1 || index >= FCount - 1) {
    FItems[static_cast<size_t>(FCount - 1)] = value;
    return;
  }
  // The ranges overlap, hence memmove. Inserting at 1 into four items shifts the three items at 1
  // to 3 up by one place.
  std::memmove(&FItems[static_cast<size_t>(index) + 1], &FItems[static_cast<size_t>(index)],
               static_cast<size_t>(FCount - 1 - index) * sizeof(int32_t));
  FItems[static_cast<size_t>(index)] = value;
}

void TNVLIntegerArray::Delete(int32_t index) {
  if (index < FCount - 1)
    std::memmove(&FItems[static_cast<size_t>(index)], &FItems[static_cast<size_t>(index) + 1],
                 static_cast<size_t>(FCount - 1 - index) * sizeof(int32_t));
  // The count drops whatever the index, so the caller must name an existing item. The steps stay
  // as they are, even when the storage is released.
  --FCount;
  if (FCount == 0) Reallocate(0);
}

void TNVLIntegerArray::MoveTo(int32_t fromIndex, int32_t toIndex) {
  if (fromIndex == toIndex) return;
  auto at = [this](int32_t i) -> int32_t& { return FItems[static_cast<size_t>(i)]; };
  // Moving forward by one needs this case: the general forward branch puts the item just before
  // toIndex, which would leave it where it was.
  if (fromIndex - toIndex == 1 || toIndex - fromIndex == 1) {
    std::swap(at(fromIndex), at(toIndex));
    return;
  }
  // From a b c d e, moving 3 to 1 gives a d b c e, and moving 1 to 4 gives a c d b e. The item is
  // saved first because the shift overwrites its place.
  const int32_t item = at(fromIndex);
  if (toIndex < fromIndex) {
    for (int32_t i = fromIndex; i > toIndex; --i) at(i) = at(i - 1);
    at(toIndex) = item;
  } else {
    for (int32_t i = fromIndex; i < toIndex - 1; ++i) at(i) = at(i + 1);
    at(toIndex - 1) = item;
  }
}

void TNVLIntegerArray::CopyTo(int32_t* dest, int32_t startIndex, int32_t count) const {
  // The empty test avoids indexing a vector without elements. Otherwise startIndex + count must
  // stay within Count(), and dest must have room for count items.
  if (FCount == 0 || count <= 0) return;
  std::memcpy(dest, &FItems[static_cast<size_t>(startIndex)], static_cast<size_t>(count) * sizeof(int32_t));
}

void TNVLIntegerArray::Assign(const TNVLIntegerArray& source) {
  if (&source == this) return;
  // Copies the items but not the source's steps; this array's own steps apply and may double here.
  SetSize(source.FCount);
  if (source.FCount > 0)
    std::memcpy(FItems.data(), source.FItems.data(), static_cast<size_t>(source.FCount) * sizeof(int32_t));
}

bool TNVLIntegerArray::IsValueExists(int32_t value) const {
  // The search stops at FCount because spare places hold zeros or removed values, which would
  // otherwise be found.
  return std::find(FItems.begin(), FItems.begin() + FCount, value) != FItems.begin() + FCount;
}

// --- TNVLBitsArray ---

namespace {

// The sum is made in 64 bits, since adding 7 to a size near INT32_MAX would overflow. 8 bits need
// 1 byte, 9 need 2.
constexpr int32_t ByteCountForBits(int32_t bits) { return static_cast<int32_t>((int64_t{bits} + 7) / 8); }

// Bits of a byte below `bitCount` (1 to 8).
constexpr uint8_t LowBitsMask(int32_t bitCount) { return static_cast<uint8_t>((1u << bitCount) - 1u); }

// For 10428 the two numbers are a position and the count of 1 bits, not a bit number and the array
// size.
[[noreturn]] void RaiseBitNo(int32_t code, int32_t bitNo, int32_t limit) {
  throw ENVLException(code, "Invalid bit no = %d, number of bits = %d", {bitNo, limit});
}

}  // namespace

TNVLBitsArray::~TNVLBitsArray() {
  if (FData) MemoryManager->FreeAndNillMem(FData);
}

// Counts a prefix independently of FSize, so SetSize can call it before storing the new size. For
// 12 bits it takes byte 0 whole and byte 1 masked with 0x0F; for a multiple of 8 it doesn't touch
// the following byte, which may lie outside the block.
int32_t TNVLBitsArray::CountBits(int32_t bitCount) const {
  if (bitCount <= 0) return 0;
  const int32_t whole = bitCount / 8;
  int32_t n = 0;
  for (int32_t i = 0; i < whole; ++i) n += std::popcount(FData[i]);
  if (bitCount % 8) n += std::popcount(static_cast<uint8_t>(FData[whole] & LowBitsMask(bitCount % 8)));
  return n;
}

void TNVLBitsArray::SetSize(int32_t newSize) {
  if (newSize < 0) throw vcl::ERangeError("Invalid bits array size");
  if (newSize == 0) {
    if (FData) MemoryManager->FreeAndNillMem(FData);
    FSize = 0;
    FSetCount = 0;
    FCapacity = 0;
    return;
  }
  const int32_t newBytes = ByteCountForBits(newSize);
  if (newBytes > FCapacity) {
    // Grow by half again at least: a bitmap filled one record at a time would
    // otherwise copy the whole array for every new highest bit.
    const int32_t grown = FCapacity > INT32_MAX / 3 * 2 ? INT32_MAX : FCapacity + FCapacity / 2;
    // With 100 bytes held, a need for 101 reserves 150. The larger of the two wins, so a big jump
    // gets exactly what it needs.
    const int32_t capacity = std::max(newBytes, grown);
    if (FData)
      MemoryManager->ReallocMemAndClearTail(FData, capacity);
    else
      FData = static_cast<uint8_t*>(MemoryManager->AllocMem(capacity));
    FCapacity = capacity;
  }
  if (newSize > FSize) {
    // Bits beyond the old size may still be set (left by a shrink); the new
    // bits must read as 0.
    const int32_t oldBytes = ByteCountForBits(FSize);
    // After shrinking 16 set bits to 10, growing back masks byte 1 with 0x03. Bytes past the new
    // size are left for the growth that reaches them. FSetCount stays valid because the added bits
    // are all 0.
    if (FSize % 8) FData[FSize / 8] &= LowBitsMask(FSize % 8);
    if (newBytes > oldBytes) std::memset(FData + oldBytes, 0, static_cast<size_t>(newBytes - oldBytes));
  } else {
    // Shrinking keeps the block and its capacity; just the count has to follow.
    FSetCount = CountBits(newSize);
  }
  FSize = newSize;
}

bool TNVLBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FSize) RaiseBitNo(10394, bitNo, FSize);
  return (FData[bitNo / 8] >> (bitNo % 8) & 1) != 0;
}

void TNVLBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FSize) RaiseBitNo(10395, bitNo, FSize);
  uint8_t& byte = FData[bitNo / 8];
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  // Leaving early when the bit already has this value keeps FSetCount exact; the select and rank
  // methods rely on it for their limits and shortcuts.
  if (((byte & mask) != 0) == value) return;
  if (value) {
    byte |= mask;
    ++FSetCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FSetCount;
  }
}

int32_t TNVLBitsArray::GetNonZeroBitCount() const { return CountBits(FSize); }

void TNVLBitsArray::SetAllBits() {
  if (FSize == 0) return;
  const int32_t bytes = ByteCountForBits(FSize);
  std::memset(FData, 0xFF, static_cast<size_t>(bytes));
  // Trims the last byte to the bits in use: 12 bits become FF 0F.
  if (FSize % 8) FData[bytes - 1] = LowBitsMask(FSize % 8);
  FSetCount = FSize;
}

int32_t TNVLBitsArray::GetBitNoByBitPosition(int32_t position) const {
  if (position < 0 || position >= FSetCount) RaiseBitNo(10428, position, FSetCount);
  // When all bits are 1, position and bit number coincide.
  if (FSetCount == FSize) return position;
  // Skip whole bytes while their 1 bits do not reach the wanted one.
  int32_t seen = 0;
  int32_t byteNo = 0;
  const int32_t bytes = ByteCountForBits(FSize);
  for (; byteNo < bytes; ++byteNo) {
    // With bytes 0x05 and 0x12, the 1 bits are 0, 2, 9 and 12. For position 2, byte 0 is skipped
    // with seen = 2, and the scan of byte 1 returns bit 9.
    const int32_t n = std::popcount(FData[byteNo]);
    if (seen + n > position) break;
    seen += n;
  }
  for (int32_t bitNo = byteNo * 8; bitNo < FSize && bitNo < byteNo * 8 + 8; ++bitNo) {
    if (FData[byteNo] >> (bitNo % 8) & 1) {
      if (seen == position) return bitNo;
      ++seen;
    }
  }
  // Unreachable while the set count is exact.
  RaiseBitNo(10428, position, FSetCount);
}

int32_t TNVLBitsArray::GetBitPositionByBitNo(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FSize) RaiseBitNo(10429, bitNo, FSize);
  if (FSetCount == FSize) return bitNo;
  // Starting at -1 turns a count into a zero-based position, the inverse of GetBitNoByBitPosition:
  // in bytes 0x05 and 0x12, bit 9 gives -1 + 2 + 1 = 2. A 0 bit gets the position of the nearest 1
  // bit below it, or -1 if there is none.
  int32_t rank = -1;
  const int32_t byteNo = bitNo / 8;
  for (int32_t i = 0; i < byteNo; ++i) rank += std::popcount(FData[i]);
  return rank + std::popcount(static_cast<uint8_t>(FData[byteNo] & LowBitsMask(bitNo % 8 + 1)));
}

// Leaves bitNo unchanged when nothing matches, so callers must test the result.
bool TNVLBitsArray::FindBit(bool value, int32_t& bitNo) const {
  for (int32_t i = 0; i < FSize; ++i) {
    if (((FData[i / 8] >> (i % 8) & 1) != 0) == value) {
      bitNo = i;
      return true;
    }
  }
  return false;
}

bool TNVLBitsArray::Find(bool first, bool forward, int32_t startBitNo, int32_t& bitNo) const {
  // 64 bits keep startBitNo plus or minus 1 from overflowing. Starting forward from -1 or backward
  // from the size covers the whole array; a first index outside the array finds nothing.
  int64_t i;
  if (first)
    i = forward ? 0 : int64_t{FSize} - 1;
  else
    i = forward ? int64_t{startBitNo} + 1 : int64_t{startBitNo} - 1;
  const int64_t step = forward ? 1 : -1;
  for (; i >= 0 && i < FSize; i += step) {
    if (FData[i / 8] >> (i % 8) & 1) {
      bitNo = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

// Each part has its own error code, which tells where a write failed. An array of 12 bits takes 4
// + 4 + 2 = 10 bytes.
void TNVLBitsArray::SaveToStream(vcl::TStream& stream) const {
  uint8_t word[4];
  vcl::StoreLE32(word, static_cast<uint32_t>(FSize));
  SaveDataToStream(word, 4, stream, 10398);
  vcl::StoreLE32(word, static_cast<uint32_t>(FSetCount));
  SaveDataToStream(word, 4, stream, 10427);
  if (FSize >= 1) {
    if (!FData) throw ENVLException(10399, "Nil pointer occured");
    SaveDataToStream(FData, ByteCountForBits(FSize), stream, 10400);
  }
}

void TNVLBitsArray::LoadFromStream(vcl::TStream& stream) {
  uint8_t word[4];
  LoadDataFromStream(word, 4, stream, 10401);
  const auto size = static_cast<int32_t>(vcl::LoadLE32(word));
  if (size < 0) RaiseStreamShortage(stream, size, 10401);
  // Read to move past the stored count; its value is not used.
  LoadDataFromStream(word, 4, stream, 10426);
  // Up to here a failure leaves the old content intact; from here on it is gone.
  SetSize(0);
  if (size == 0) return;
  const int32_t bytes = ByteCountForBits(size);
  CheckStreamHolds(stream, bytes, 10402);
  SetSize(size);
  LoadDataFromStream(FData, bytes, stream, 10402);
  if (size % 8) FData[bytes - 1] &= LowBitsMask(size % 8);
  FSetCount = CountBits(size);
}

// --- Stream checks shared by the stream forms ---

void RaiseStreamShortage(vcl::TStream& stream, int64_t needed, int32_t errorCode) {
  // Bytes Read is reported as 0 because the shortage is found before reading begins. A negative
  // claim appears unchanged as the block size.
  const int64_t position = stream.Position();
  throw ENVLException(errorCode,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                      {position, stream.GetSize(), needed, 0});
}

void CheckStreamHolds(vcl::TStream& stream, int64_t needed, int32_t errorCode) {
  // Comparing with the remaining bytes, rather than adding needed to the position, avoids overflow
  // for huge claims. A need equal to the remainder passes.
  if (needed < 0 || needed > stream.GetSize() - stream.Position()) RaiseStreamShortage(stream, needed, errorCode);
}

// --- TNVLCompressedStreamBlockHeader and its array ---

void TNVLCompressedStreamBlockHeader::Store(uint8_t* dest) const {
  // Stored field by field at fixed offsets, since alignment may put padding before Distance in
  // memory while the stored form has it at offset 12.
  vcl::StoreLE32(dest, static_cast<uint32_t>(CompressedSize));
  vcl::StoreLE32(dest + 4, static_cast<uint32_t>(UncompressedSize));
  vcl::StoreLE32(dest + 8, CRC32);
  vcl::StoreLE64(dest + 12, static_cast<uint64_t>(Distance));
}

TNVLCompressedStreamBlockHeader TNVLCompressedStreamBlockHeader::Load(const uint8_t* src) {
  TNVLCompressedStreamBlockHeader h;
  h.CompressedSize = static_cast<int32_t>(vcl::LoadLE32(src));
  h.UncompressedSize = static_cast<int32_t>(vcl::LoadLE32(src + 4));
  h.CRC32 = vcl::LoadLE32(src + 8);
  h.Distance = static_cast<int64_t>(vcl::LoadLE64(src + 12));
  return h;
}

// Both vectors are resized together so that one index names the same block in each.
void TNVLCompressedStreamBlockHeadersArray::Reallocate(int64_t places) {
  if (places == 0) {
    std::vector<TNVLCompressedStreamBlockHeader>().swap(FHeaders);
    std::vector<int64_t>().swap(FPositions);
  } else {
    FHeaders.resize(static_cast<size_t>(places));
    FPositions.resize(static_cast<size_t>(places));
    FHeaders.shrink_to_fit();
    FPositions.shrink_to_fit();
  }
  FAllocated = places;
}

void TNVLCompressedStreamBlockHeadersArray::SetSize(int64_t newSize) {
  if (newSize < 0) throw vcl::ERangeError("Invalid block header array size");
  if (newSize == 0) {
    FCount = 0;
    Reallocate(0);
    return;
  }
  if (newSize > FAllocated) {
    FGrowStep = std::min(vcl::CheckedMul(FGrowStep, int64_t{2}), FMaxStep);
    // No wider type is at hand for 64-bit sizes, so the addition itself is checked.
    const int64_t grown = vcl::CheckedAdd(FAllocated, FGrowStep);
    Reallocate(grown > newSize ? grown : newSize);
  } else if (newSize < FCount) {
    if (FAllocated - newSize > FShrinkStep) {
      FShrinkStep = std::min(vcl::CheckedMul(FShrinkStep, int64_t{2}), FMaxStep);
      Reallocate(newSize);
    }
  }
  FCount = newSize;
}

void TNVLCompressedStreamBlockHeadersArray::AppendItem(const TNVLCompressedStreamBlockHeader& header,
                                                       int64_t position) {
  // Callers must append blocks in ascending order of position, because FindPosition searches by
  // halves.
  SetSize(vcl::CheckedAdd(FCount, int64_t{1}));
  FHeaders[static_cast<size_t>(FCount - 1)] = header;
  FPositions[static_cast<size_t>(FCount - 1)] = position;
}

int64_t TNVLCompressedStreamBlockHeadersArray::FindPosition(int64_t position) const {
  if (FCount == 0) return 0;
  const auto begin = FPositions.begin();
  // The range ends at FCount; positions in the spare places would break the ascending order.
  const auto end = begin + FCount;
  // Finds the first start above position, then steps back one. With starts 0, 120 and 300,
  // position 120 or 299 gives block 1, and 5000 gives block 2: the end of the last block isn't
  // checked.
  const auto above = std::upper_bound(begin, end, position);
  return above == begin ? 0 : (above - begin) - 1;
}

// --- TNVLIndexPositionCache ---

TNVLIndexPositionCache::~TNVLIndexPositionCache() {
  if (FKeyPath && FFreeKeyPath) FFreeKeyPath(FKeyPath);
}

void TNVLIndexPositionCache::SetKeyPath(TNVLKeyPath* path, TKeyPathFree freePath) {
  // The old path must be freed with its own routine before both fields are replaced. Installing
  // the same path again must not free it, or the cache would hold a dangling pointer. IndexID,
  // RecordID and ChangeCounter are left for the caller to set.
  if (FKeyPath && FFreeKeyPath && FKeyPath != path) FFreeKeyPath(FKeyPath);
  FKeyPath = path;
  FFreeKeyPath = freePath;
}

}  // namespace nvl
