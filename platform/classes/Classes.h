// The stream family of the class library stand-in: the abstract TStream with the
// platform's semantics and the growable memory stream.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/SysUtils.h"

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
  // The 32-bit form, origin one of soFromBeginning, soFromCurrent, soFromEnd.
  // Raises ERangeError when the resulting position does not fit in 32 bits.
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

}  // namespace vcl
