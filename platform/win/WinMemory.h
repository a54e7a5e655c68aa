// Memory services of the operating system that the engine's memory manager uses:
// the ordinary heap, committed virtual memory and fixed global memory, and the
// available physical memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcl {

// Each returns nullptr when the system has no memory for the request.
void* HeapAlloc(size_t size);
// Resizes a heap block, in place where the heap can; nullptr (the block kept as
// it was) when it cannot.
void* HeapReAlloc(void* p, size_t size);
void HeapFree(void* p);
void* VirtualAlloc(size_t size);  // committed, read-write, zero-filled pages
void VirtualFree(void* p, size_t size);
void* GlobalAlloc(size_t size);  // fixed block
// As HeapReAlloc, for a global block.
void* GlobalReAlloc(void* p, size_t size);
void GlobalFree(void* p);

// Bytes of physical memory available now (MemAvailable, or free RAM when the
// kernel does not report it), clamped to the int32 range.
int32_t AvailablePhysicalMemory();

}  // namespace vcl
