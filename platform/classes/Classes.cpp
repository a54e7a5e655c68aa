/*
 * Moves bytes between callers and a memory block, a string or an operating-system handle behind
 * one stream interface. The base class builds sizing, exact transfers and stream-to-stream copying
 * on the virtual Read, Write and Seek, so a descendant that supplies those three gets the rest.
 * Reading and writing share one position, which the memory and string streams keep in a field and
 * the handle streams leave to the handle. Read and Write report a short transfer through their
 * result; ReadBuffer and WriteBuffer turn it into an exception.
 */
#include "platform/classes/Classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace vcl {

int32_t TStream::Seek(int32_t offset, uint16_t origin) {
  int64_t r;
  switch (origin) {
    case soFromBeginning: r = Seek(static_cast<int64_t>(offset), TSeekOrigin::soBeginning); break;
    case soFromCurrent: r = Seek(static_cast<int64_t>(offset), TSeekOrigin::soCurrent); break;
    case soFromEnd: r = Seek(static_cast<int64_t>(offset), TSeekOrigin::soEnd); break;
    default: r = Seek(int64_t{0}, TSeekOrigin::soCurrent); break;
  }
  // The move is already done when this check runs: a memory stream at 2147483647 that is moved by
  // 1 stands at 2147483648 when the exception leaves.
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    throw ERangeError("Range check error");
  return static_cast<int32_t>(r);
}

// Not a pure query: the position goes to the end and back, so other code sharing it must not read
// or write meanwhile.
int64_t TStream::GetSize() {
  int64_t pos = Seek(int64_t{0}, TSeekOrigin::soCurrent);
  int64_t size = Seek(int64_t{0}, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

// One Read call must deliver the whole count. When this raises, the bytes that did arrive are in
// the buffer and the position has moved past them.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  constexpr int32_t kMaxBuf = 0xF000;
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t result = count;
  // The lower bound of 1 keeps an empty source or a negative count from becoming a bad vector
  // size. A count of 100000 gives a buffer of 61440 bytes and two rounds, 61440 and 38560.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kMaxBuf)));
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kMaxBuf));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return result;
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

// Seek stores positions unchecked, so a negative one or one past the end is caught here and reads
// as 0 bytes.
int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  int64_t avail = FSize - FPosition;
  if (avail <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(avail, count));
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  if (count == 0) return 0;
  int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) SetCapacity(end);
    // realloc leaves new bytes undefined, so a gap left by seeking past the end is cleared. With
    // size 10, position 15 and 4 bytes to write, bytes 10 to 14 become zero, 15 to 18 get the data
    // and the size becomes 19.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  constexpr int64_t kDelta = 8192;
  // Rounds up to a multiple of kDelta, which must stay a power of two for the mask to work: 8192
  // stays 8192, 8193 becomes 16384. A request equal to FSize is kept exact.
  if (newCapacity > 0 && newCapacity != FSize) newCapacity = (newCapacity + (kDelta - 1)) & ~(kDelta - 1);
  if (newCapacity == FCapacity) return;
  if (newCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
  } else {
    // The result goes to a local first: when realloc fails the old block is still valid, and
    // FMemory must keep owning it.
    void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
    if (!p) throw EOutOfMemory("Out of memory while expanding memory stream");
    FMemory = static_cast<uint8_t*>(p);
  }
  FCapacity = newCapacity;
}

// Shrinking keeps the block. Growing clears the added range even inside the existing capacity,
// where bytes of earlier, longer content may remain.
void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  int64_t old = FSize;
  if (newSize > FCapacity) SetCapacity(newSize);
  if (newSize > old) std::memset(FMemory + old, 0, static_cast<size_t>(newSize - old));
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  // Frees the block, so a pointer obtained from Memory() is invalid afterwards.
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t n = source.Size();
  // Old content is overwritten in place, so if a read below raises, the size is already n and only
  // the front holds new data.
  SetSize(n);
  int64_t done = 0;
  while (done < n) {
    // ReadBuffer takes a 32-bit count, so large contents go in pieces of at most 1 GiB.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n - done, 1 << 30));
    source.ReadBuffer(FMemory + done, chunk);
    done += chunk;
  }
  FPosition = 0;
}

// Writes from byte 0 whatever FPosition is, and leaves FPosition alone; dest is written from its
// own current position.
void TMemoryStream::SaveToStream(TStream& dest) {
  int64_t done = 0;
  while (done < FSize) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FSize - done, 1 << 30));
    dest.WriteBuffer(FMemory + done, chunk);
    done += chunk;
  }
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  // Cleared only once the file is open, so a failed open keeps the old content. It also sets the
  // position to 0, from where the Write calls below append.
  Clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // close may change errno, so the value is saved first.
      int e = errno;
      ::close(fd);
      throw EReadError(std::string("Stream read error: ") + std::strerror(e));
    }
    if (r == 0) break;
    Write(buf, static_cast<int32_t>(r));
  }
  ::close(fd);
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  // O_TRUNC empties an existing file at once, so a later write error leaves it partly written.
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  int64_t done = 0;
  while (done < FSize) {
    // write may accept fewer bytes than asked; the loop goes on from done.
    ssize_t w = ::write(fd, FMemory + done, static_cast<size_t>(FSize - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = errno;
      ::close(fd);
      throw EWriteError(std::string("Stream write error: ") + std::strerror(e));
    }
    done += w;
  }
  ::close(fd);
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  int32_t r = FileRead(FHandle, buffer, count);
  return r < 0 ? 0 : r;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  int32_t r = FileWrite(FHandle, buffer, count);
  return r < 0 ? 0 : r;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The enum's values 0, 1 and 2 are passed on as numbers, so they must not be renumbered.
  return FileSeek(FHandle, offset, static_cast<int32_t>(origin));
}

void THandleStream::SetSize(int64_t newSize) {
  // SetEndOfFile acts at the current position, so the position is left at newSize, even when the
  // file grows.
  Seek(newSize, TSeekOrigin::soBeginning);
  if (!SetEndOfFile(FHandle)) {
    int e = GetLastError();
    throw EOSError("System Error.  Code: " + std::to_string(e) + ".\n" + SysErrorMessage(e));
  }
}

// The base starts with an invalid handle. If opening fails, the exception leaves the constructor
// and the destructor does not run, so FileClose is not called for the failed handle.
TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(fileName) {
  if (mode == fmCreate) {
    FHandle = FileCreate(fileName);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(GetLastError()));
  } else {
    FHandle = FileOpen(fileName, mode);
    if (FHandle < 0)
      throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(GetLastError()));
  }
}

TFileStream::~TFileStream() { FileClose(FHandle); }

int32_t TStringStream::Read(void* buffer, int32_t count) {
  int64_t size = GetSize();
  if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
  std::memcpy(buffer, FDataString.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + count;
  // Extending also fills a gap with zero bytes: "abc" at position 5 with 2 bytes written becomes 7
  // bytes long, with zeros at 3 and 4.
  if (end > GetSize()) FDataString.resize(static_cast<size_t>(end), '\0');
  std::memcpy(FDataString.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = GetSize() + offset; break;
  }
  return FPosition;
}

void TStringStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  FDataString.resize(static_cast<size_t>(newSize), '\0');
  if (FPosition > newSize) FPosition = newSize;
}

std::string TStringStream::ReadString(int32_t count) {
  std::string s(static_cast<size_t>(std::max<int32_t>(count, 0)), '\0');
  // Cuts the string to what Read delivered: asking for 10 bytes with 4 left gives 4. A negative
  // count gives an empty string.
  s.resize(static_cast<size_t>(Read(s.data(), count)));
  return s;
}

}  // namespace vcl
