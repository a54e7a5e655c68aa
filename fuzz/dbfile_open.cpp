// A database file from arbitrary bytes: opening it, reading its pages, its
// internal files and its free-space maps, allocating and freeing a page. Damaged
// input raises the engine's errors, never reads or writes outside a buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"

namespace {

const std::string& FileName() {
  static const std::string name = [] {
    std::string n;
    vcl::THandle h = vcl::CreateTemporaryFile("fuzzdb", false, n);
    vcl::FileClose(h);
    return n;
  }();
  return name;
}

template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t options = data[0];
  {
    vcl::THandle h = vcl::FileCreate(FileName());
    if (h == vcl::INVALID_HANDLE_VALUE) return 0;
    vcl::FileWriteAt(h, data + 1, static_cast<int64_t>(size - 1), 0);
    vcl::FileClose(h);
  }
  nvl::TNVLDiskPageManager m;
  m.FindEmbeddedDatabase = options & 1;
  nvl::TNVLPassword pw;
  if (options & 2) pw.Password = "pw";
  try {
    bool readOnly = false, repair = false, multiUser = (options & 4) != 0;
    m.OpenDatabase(FileName(), pw, readOnly, repair, false, multiUser);
  } catch (const std::exception&) {
    return 0;
  }
  int32_t pages = m.GetDbHeader()->PageCount;
  for (int32_t p = 0; p < pages && p < 8; ++p) {
    Try([&] {
      nvl::TNVLPinnedPage page = nvl::TNVLPinnedPage::Get(m, 1, p, nvl::kPageTypeAny);
      page.Release();
    });
  }
  Try([&] {
    nvl::TNVLInternalDBTransactedAccessFile f(&m, nvl::kPageTypeFileSystemDirectory);
    f.OpenFile(2);
    int32_t full = f.GetSize(1);
    if (full < 0 || full > (1 << 20)) return;
    std::vector<uint8_t> buf(static_cast<size_t>(full));
    f.ReadFile(1, buf.data(), full);
  });
  Try([&] {
    nvl::TNVLInternalDBDirectAccessFile d(&m, nvl::kPageTypeActiveSessionList);
    d.OpenFile(3);
    uint8_t buf[256];
    d.ReadBuffer(buf, sizeof buf, 0);
    d.IsRegionLocked(0, 256);
  });
  // Allocation grows the file by a tenth of its pages or an extent, and a
  // release scans the maps: only for small files.
  if ((options & 8) && pages < 5000 && m.GetDbHeader()->PagesPerExtent <= 64 && m.GetPageSize() <= 4096) {
    Try([&] {
      int32_t p = m.FreeSpaceManager()->GetPage();
      m.FreeSpaceManager()->FreePage(p);
    });
    Try([&] { m.FreeSpaceManager()->FindLastUsedPageNo(); });
  }
  Try([&] { m.CancelChanges(1); });
  Try([&] { m.CloseDatabase(); });
  return 0;
}
