// The engine streams of unit NVLCompression: the stream base with block-wise
// copies, the memory, file and temporary streams.
#include <algorithm>
#include <cstring>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/win/WinFiles.h"

namespace nvl {

namespace {

constexpr const char* kReadError =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteError =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

}  // namespace

// ---------------------------------------------------------------------------
// TNVLStream
// ---------------------------------------------------------------------------

void TNVLStream::SaveToStream(vcl::TStream& dest) {
  if (BlockSize <= 0) throw ENVLException(10418, "Stream block size = 0 is not allowed");
  const int64_t oldPosition = Position();
  const int64_t oldDestPosition = dest.Position();
  SetPosition(0);
  int64_t copied = 0;
  DoOnProgress(0);
  const int64_t total = Size();
  const TNVLMemBlock buffer(MemoryManager->AllocMem(BlockSize));
  while (copied < total) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(BlockSize, total - copied));
    const int64_t readPosition = Position();
    const int32_t read = Read(buffer.get(), chunk);
    if (read != chunk) throw ENVLException(10146, kReadError, {readPosition, Size(), chunk, read});
    const int64_t writePosition = dest.Position();
    const int32_t written = dest.Write(buffer.get(), chunk);
    if (written != chunk)
      throw ENVLException(10147, kWriteError, {writePosition, dest.Size(), chunk, written});
    copied += chunk;
    const int64_t size = Size();
    DoOnProgress(size > 0 ? static_cast<double>(copied) / static_cast<double>(size) * 100.0 : 100.0);
  }
  SetPosition(oldPosition);
  dest.SetPosition(oldDestPosition);
  DoOnProgress(100);
}

void TNVLStream::LoadFromStreamWithPosition(vcl::TStream& source, int64_t startPosition, int64_t count) {
  if (BlockSize <= 0) throw ENVLException(10419, "Stream block size = 0 is not allowed");
  const int64_t oldPosition = Position();
  const int64_t oldSourcePosition = source.Position();
  source.SetPosition(startPosition);
  SetSize(0);
  SetPosition(0);
  DoOnProgress(0);
  const TNVLMemBlock buffer(MemoryManager->AllocMem(BlockSize));
  const int64_t end = vcl::CheckedAdd(startPosition, count);
  for (int64_t sourcePosition = source.Position(); sourcePosition < end; sourcePosition = source.Position()) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(BlockSize, end - sourcePosition));
    const int32_t read = source.Read(buffer.get(), chunk);
    if (read != chunk) throw ENVLException(10148, kReadError, {sourcePosition, source.Size(), chunk, read});
    const int64_t writePosition = Position();
    const int32_t written = Write(buffer.get(), chunk);
    if (written != chunk) throw ENVLException(10149, kWriteError, {writePosition, Size(), chunk, written});
    const int64_t sourceSize = source.Size();
    DoOnProgress(sourceSize > 0
                     ? static_cast<double>(source.Position()) / static_cast<double>(sourceSize) * 100.0
                     : 100.0);
  }
  SetPosition(oldPosition);
  source.SetPosition(oldSourcePosition);
  DoOnProgress(100);
}

void TNVLStream::LoadFromStream(vcl::TStream& source) {
  LoadFromStreamWithPosition(source, 0, source.Size());
}

void TNVLStream::LoadFromFile(const std::string& fileName) {
  TNVLFileStream file(fileName, vcl::fmOpenRead | vcl::fmShareDenyWrite, false);
  LoadFromStream(file);
}

void TNVLStream::SaveToFile(const std::string& fileName) {
  TNVLFileStream file(fileName, NVLFileCreateMode, false);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------
// TNVLMemoryStream
// ---------------------------------------------------------------------------

TNVLMemoryStream::TNVLMemoryStream(void* block) : FMemory(block) {
  if (FMemory) FSize = MemoryManager->GetMemoryBufferSize(FMemory);
}

TNVLMemoryStream::~TNVLMemoryStream() {
  try {
    MemoryManager->FreeAndNillMem(FMemory);
  } catch (...) {  // a damaged guard is reported by the manager's counters only
  }
}

void TNVLMemoryStream::InternalSetSize(int32_t newSize) {
  if (newSize <= 0) {
    MemoryManager->FreeAndNillMem(FMemory);
    FSize = 0;
  } else {
    if (FSize != 0 && FMemory) {
      MemoryManager->ReallocMem(FMemory, newSize, true);
    } else {
      void* block = MemoryManager->AllocMem(newSize);
      MemoryManager->FreeAndNillMem(FMemory);
      FMemory = block;
    }
    FSize = newSize;
  }
  if (FPosition > FSize) FPosition = FSize;
}

void TNVLMemoryStream::SetSize(int64_t newSize) {
  InternalSetSize(newSize <= 0 ? 0 : vcl::CheckedCast<int32_t>(newSize));
}

int64_t TNVLMemoryStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case vcl::TSeekOrigin::soBeginning:
      base = 0;
      break;
    case vcl::TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case vcl::TSeekOrigin::soEnd:
      base = FSize;
      break;
  }
  FPosition = vcl::CheckedCast<int32_t>(vcl::CheckedAdd(base, offset));
  return FPosition;
}

int32_t TNVLMemoryStream::Read(void* buffer, int32_t count) {
  if (count < 1 || FPosition < 0 || FPosition >= FSize) return 0;
  const int32_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, static_cast<const uint8_t*>(FMemory) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TNVLMemoryStream::Write(const void* buffer, int32_t count) {
  if (count < 1 || FPosition < 0) return 0;
  const int32_t end = vcl::CheckedAdd(FPosition, count);
  if (end > FSize) InternalSetSize(end);  // the position lies inside the new size
  std::memcpy(static_cast<uint8_t*>(FMemory) + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

// ---------------------------------------------------------------------------
// TNVLFileStream
// ---------------------------------------------------------------------------

TNVLFileStream::TNVLFileStream(const std::string& fileName, uint16_t mode, bool temporary)
    : FFileName(fileName), FMode(mode), FTemporary(temporary) {
  BlockSize = DefaultFileBlockSize;
  if (mode == NVLFileCreateMode) {
    FHandle = vcl::FileCreate(fileName, temporary);
    if (FHandle < 0) throw ENVLException(10104, "Cannot create file. FileName = %s", {fileName});
  } else {
    FHandle = vcl::FileOpen(fileName, mode);
    if (FHandle < 0)
      throw ENVLException(10105, "Cannot open file. FileName = %s, Mode = %d",
                          {fileName, static_cast<int32_t>(mode)});
  }
}

TNVLFileStream::TNVLFileStream(vcl::THandle handle, const std::string& fileName, bool temporary)
    : FHandle(handle), FFileName(fileName), FTemporary(temporary) {
  BlockSize = DefaultFileBlockSize;
}

TNVLFileStream::~TNVLFileStream() {
  if (FHandle >= 0) vcl::FileClose(FHandle);
}

int32_t TNVLFileStream::Read(void* buffer, int32_t count) {
  const int32_t r = vcl::FileRead(FHandle, buffer, count);
  return r < 0 ? 0 : r;
}

int32_t TNVLFileStream::Write(const void* buffer, int32_t count) {
  const int32_t r = vcl::FileWrite(FHandle, buffer, count);
  return r < 0 ? 0 : r;
}

int64_t TNVLFileStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  return vcl::FileSeek(FHandle, offset, static_cast<int32_t>(origin));
}

void TNVLFileStream::SetSize(int64_t newSize) {
  const int64_t oldPosition = Position();
  Seek(newSize, vcl::TSeekOrigin::soBeginning);
  if (!vcl::SetEndOfFile(FHandle)) {
    const int32_t e = vcl::GetLastError();
    throw vcl::EOSError("System Error.  Code: " + std::to_string(e) + ".\n" + vcl::SysErrorMessage(e));
  }
  if (newSize >= oldPosition) Seek(oldPosition, vcl::TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// TNVLTemporaryStream
// ---------------------------------------------------------------------------

TNVLTemporaryStream::TNVLTemporaryStream(bool keepInMemory)
    : FMemoryStream(std::make_unique<TNVLMemoryStream>()), FKeepInMemory(keepInMemory) {
  BlockSize = DefaultTemporaryBlockSize;
}

TNVLTemporaryStream::~TNVLTemporaryStream() = default;

vcl::TStream& TNVLTemporaryStream::Inner() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

int32_t TNVLTemporaryStream::Read(void* buffer, int32_t count) {
  return Inner().Read(buffer, count);
}

int64_t TNVLTemporaryStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  return Inner().Seek(offset, origin);
}

void TNVLTemporaryStream::SetSize(int64_t newSize) {
  Inner().SetSize(newSize);
}

int32_t TNVLTemporaryStream::Write(const void* buffer, int32_t count) {
  if (!FInMemory) return FFileStream->Write(buffer, count);
  if (FKeepInMemory || FMemoryStream->Size() + int64_t{count} <= FLimit)
    return FMemoryStream->Write(buffer, count);

  // The file is made with no name left behind and is used through its descriptor
  // only; the system removes its data when the handle is closed.
  std::string name;
  const vcl::THandle handle = vcl::CreateTemporaryFile("NVL", true, name);
  if (handle < 0)
    throw ENVLException(10104, "Cannot create file. FileName = %s", {vcl::GetTempPath() + "NVL"});
  auto file = std::make_unique<TNVLFileStream>(handle, name, true);
  file->LoadFromStream(*FMemoryStream);
  file->SetPosition(FMemoryStream->Position());
  FFileName = name;
  FFileStream = std::move(file);
  FMemoryStream.reset();
  FInMemory = false;
  return FFileStream->Write(buffer, count);
}

}  // namespace nvl
