// A database file from arbitrary bytes opened as a disk database: its tables
// listed, walked in every order, their BLOB values read and their record-page
// index checked. Damage gives the engine's errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/support/DiskDamage.h"

namespace {

const std::string& FileName() {
  static const std::string name = [] {
    std::string n;
    vcl::THandle h = vcl::CreateTemporaryFile("fuzzdisk", false, n);
    vcl::FileClose(h);
    return n;
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const bool ready = [] {
    nvl::InitializeEngine();
    nvl::RegisterDiskEngine();
    return true;
  }();
  (void)ready;
  vcl::THandle h = vcl::FileCreate(FileName());
  if (h == vcl::INVALID_HANDLE_VALUE) return 0;
  vcl::FileWriteAt(h, data, static_cast<int64_t>(size), 0);
  vcl::FileClose(h);
  nvltest::ExerciseDatabaseFile(FileName(), 2000);
  return 0;
}
