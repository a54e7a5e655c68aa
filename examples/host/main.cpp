// A host program built against the installed libraries: it checks a CRC32,
// round-trips a buffer through each compressor and starts a session of the
// data-access components.
#include <cstdio>
#include <cstring>
#include <string>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/components/NVLPasswordDialog.h"
#include "nivoladb/streams/NVLCompression.h"
#include "platform/rtl/System.h"

int main() {
  const char check[] = "123456789";
  const uint32_t crc = ~nvl::CRC32(0xFFFFFFFFu, check, 9);
  if (crc != 0xCBF43926u) {
    std::printf("CRC32 gave %08X\n", crc);
    return 1;
  }

  std::string text;
  for (int i = 0; i < 2000; ++i) text += "host program line " + std::to_string(i % 37) + "\n";
  for (auto algorithm : {nvl::acaZLIB, nvl::acaBZIP, nvl::acaPPM}) {
    void* packed = nullptr;
    int32_t packedSize = 0;
    if (!nvl::NVLInternalCompressBuffer(algorithm, 6, text.data(), static_cast<int32_t>(text.size()), packed,
                                        packedSize)) {
      std::printf("compression %d failed\n", static_cast<int>(algorithm));
      return 1;
    }
    void* unpacked = nullptr;
    int32_t unpackedSize = static_cast<int32_t>(text.size());
    const bool ok = nvl::NVLInternalDecompressBuffer(algorithm, packed, packedSize, unpacked, unpackedSize);
    const bool same = ok && unpackedSize == static_cast<int32_t>(text.size()) &&
                      std::memcmp(unpacked, text.data(), text.size()) == 0;
    vcl::FreeMem(packed);
    if (unpacked) vcl::FreeMem(unpacked);
    if (!same) {
      std::printf("round trip through %d failed\n", static_cast<int>(algorithm));
      return 1;
    }
    std::printf("%s: %zu -> %d bytes\n", std::string(nvl::NVLCompressionAlgorithmNames[algorithm]).c_str(),
                text.size(), packedSize);
  }
  // The components start on first use and shut down at exit.
  nvl::TNVLSession* session = nvl::Sessions()->OpenSession("Host");
  if (!session->Active() || !nvl::Session()->Active() || !nvl::frmWait) {
    std::printf("session did not start\n");
    return 1;
  }
  std::printf("engine %s, session %s\n", nvl::CurrentVersion().c_str(), session->SessionName().c_str());
  std::printf("host ok\n");
  return 0;
}
