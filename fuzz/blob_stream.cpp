// Opens a compressed BLOB stream over arbitrary host bytes, reads it, and then
// always appends, grows and shrinks it and reads it again. Damaged input must
// end in an exception of the engine or the platform, never in a crash, an
// over-read, a runaway allocation or a fill towards a size no block holds.
//
// Input: 8 bytes of descriptor, then the host's bytes (the value starts at 0).
//   0     algorithm: value mod 3 (none, ZLIB, BZIP)
//   1     level: value mod 10
//   2     bit 0: tolerant open
//   3..4  block size - 1 (little-endian)
//   5     block count
//   6..7  size of an uncompressed value (little-endian)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtl/Endian.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLExcept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  nvl::TNVLBLOBDescriptor d;
  d.CompressionAlgorithm = static_cast<uint8_t>(data[0] % 3);
  d.CompressionLevel = static_cast<uint8_t>(data[1] % 10);
  const bool tolerant = (data[2] & 1) != 0;
  d.BlockSize = static_cast<int32_t>(vcl::LoadLE16(data + 3)) + 1;
  d.BlockCount = data[5];
  d.Size = vcl::LoadLE16(data + 6);
  d.StartOffset = 0;

  nvl::TNVLMemoryStream host;
  if (size > 8) host.Write(data + 8, static_cast<int32_t>(size - 8));
  const int64_t hostSize = host.Size();
  try {
    nvl::TNVLCompressedBLOBStream s(host, d, false, tolerant);
    std::vector<uint8_t> buf(4096);
    // A block that fails to read must not keep the writes below from running:
    // they are what a damaged header could send astray.
    try {
      int64_t total = 0;
      for (int32_t n; (n = s.Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) {
        total += n;
        if (total > (int64_t{1} << 24)) break;
      }
      s.SetPosition(s.Size() / 2);
      s.Read(buf.data(), 100);
    } catch (const vcl::Exception&) {
    }
    // Whatever the headers said, an opened value is one its blocks can hold, so
    // the writes below stay within a few blocks of work.
    try {
      s.Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
      s.Write(data, static_cast<int32_t>(size < 300 ? size : 300));
      s.SetSize(s.Size() + vcl::LoadLE16(data + 6) % 5000 + 1);
      s.SetSize(s.Size() - s.Size() / 3);
      s.SetPosition(s.Size() + data[1]);
      s.Write(data, 8);
    } catch (const vcl::Exception&) {
    }
    // A few blocks of at most 65536 bytes were written: the host cannot have
    // grown by more than that.
    if (host.Size() > hostSize + (int64_t{1} << 20)) __builtin_trap();
    s.SetPosition(0);
    while (s.Read(buf.data(), static_cast<int32_t>(buf.size())) > 0) {
    }
  } catch (const vcl::Exception&) {
  }
  return 0;
}
