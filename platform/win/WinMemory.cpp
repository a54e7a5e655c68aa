/*
 * Wraps malloc, mmap and the kernel's memory figures behind the engine's allocation calls. Each
 * family has its own release function, and VirtualFree needs the size that VirtualAlloc was given.
 */
#include "platform/win/WinMemory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vcl {

// malloc(0) may return nullptr, which a caller would take for lack of memory.
void* HeapAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
// With size 0, realloc may free the block and return nullptr; asking for one byte keeps it a plain
// resize.
void* HeapReAlloc(void* p, size_t size) { return std::realloc(p, size == 0 ? 1 : size); }
void HeapFree(void* p) { std::free(p); }

void* VirtualAlloc(size_t size) {
  void* p = mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void VirtualFree(void* p, size_t size) {
  if (p) munmap(p, size == 0 ? 1 : size);
}

void* GlobalAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void* GlobalReAlloc(void* p, size_t size) { return std::realloc(p, size == 0 ? 1 : size); }
void GlobalFree(void* p) { std::free(p); }

int32_t AvailablePhysicalMemory() {
  long long bytes = -1;
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long long kb;
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
        bytes = kb * 1024;
        break;
      }
    }
    std::fclose(f);
  }
  // A negative value means that no MemAvailable line was read.
  if (bytes < 0) {
    struct sysinfo si;
    if (sysinfo(&si) == 0) bytes = static_cast<long long>(si.freeram) * si.mem_unit;
  }
  if (bytes < 0) bytes = 0;
  // With 8 GiB available the result is 2147483647.
  if (bytes > std::numeric_limits<int32_t>::max()) bytes = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(bytes);
}

}  // namespace vcl
