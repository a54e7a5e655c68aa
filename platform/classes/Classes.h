// The stream family of the class library stand-in: the abstract TStream with the
// platform's semantics, the growable memory stream, the handle and file streams,
// the string stream; and the reference-counted base of interfaced objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/rtl/SysUtils.h"
#include "platform/win/WinFiles.h"

namespace vcl {

enum class TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Origins of the 32-bit Seek form.
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

class TStream {
 public:
  virtual ~TStream() = default;

  // Read and Write transfer at most `count` bytes and return how many moved; they
  // never raise for a short transfer.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The 32-bit form, origin one of soFromBeginning, soFromCurrent, soFromEnd;
  // any other origin keeps the position (and returns it). Raises ERangeError when
  // the resulting position does not fit in 32 bits.
  int32_t Seek(int32_t offset, uint16_t origin);

  // The size, found by seeking to the end and back (streams may override).
  virtual int64_t GetSize();
  // Changes the size; the base stream cannot and does nothing.
  virtual void SetSize(int64_t newSize);

  int64_t Size() { return GetSize(); }
  int64_t Position() { return Seek(int64_t{0}, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Exact transfers: raise EReadError "Stream read error" / EWriteError
  // "Stream write error" when fewer than `count` bytes move.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

  // Copies `count` bytes from `source`'s current position; `count` = 0 copies the
  // whole of `source` from its start. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over one growable heap block. Capacity grows in 8 KiB steps.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  using TStream::Seek;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void* Memory() const { return FMemory; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 protected:
  void SetCapacity(int64_t newCapacity);

 private:
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
};

// A stream on an operating-system handle, which it does not own. Read and Write
// return 0 for a failed call.
class THandleStream : public TStream {
 public:
  explicit THandleStream(THandle handle) : FHandle(handle) {}
  THandleStream(const THandleStream&) = delete;
  THandleStream& operator=(const THandleStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  using TStream::Seek;
  // Moves to newSize and sets the end of the file there; raises EOSError on failure.
  void SetSize(int64_t newSize) override;

  THandle Handle() const { return FHandle; }

 protected:
  THandle FHandle;
};

// A stream on a named file that it opens with a mode word (fmCreate, or an access
// mode or-ed with a share mode) and closes when destroyed. Raises EFCreateError
// "Cannot create file \"<name>\". <reason>" or EFOpenError "Cannot open file
// \"<name>\". <reason>".
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// A stream over a byte string. Writes overwrite and extend; nothing is cut.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = std::string()) : FDataString(std::move(data)) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  using TStream::Seek;
  int64_t GetSize() override { return static_cast<int64_t>(FDataString.size()); }
  void SetSize(int64_t newSize) override;

  const std::string& DataString() const { return FDataString; }
  // Reads up to `count` bytes from the position.
  std::string ReadString(int32_t count);
  void WriteString(const std::string& s) { Write(s.data(), static_cast<int32_t>(s.size())); }

 private:
  std::string FDataString;
  int64_t FPosition = 0;
};

// Base of reference-counted objects. The count starts at 0; the owner that takes
// the first reference calls _AddRef, and the _Release that brings the count to 0
// destroys the object. Objects of this kind are created with new.
class TInterfacedObject {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;
  virtual ~TInterfacedObject() = default;

  int32_t _AddRef() { return ++FRefCount; }
  int32_t _Release() {
    int32_t r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return FRefCount.load(); }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// Holds one counted reference to a TInterfacedObject descendant.
template <class T>
class TRefPtr {
 public:
  TRefPtr() = default;
  TRefPtr(T* p) : FPtr(p) {  // NOLINT: implicit, like an interface assignment
    if (FPtr) FPtr->_AddRef();
  }
  TRefPtr(const TRefPtr& o) : TRefPtr(o.FPtr) {}
  TRefPtr(TRefPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  ~TRefPtr() { Reset(); }
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  void Reset() {
    if (T* p = std::exchange(FPtr, nullptr)) p->_Release();
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

}  // namespace vcl
