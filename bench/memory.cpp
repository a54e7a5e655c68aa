// Allocation cost of the guarded memory manager against the plain heap.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "nivoladb/types/NVLMemory.h"

// Times one allocate-and-free pair per iteration, through MemoryManager and then through malloc
// and free, at the same three sizes, so the figures compare directly. DoNotOptimize makes the
// pointer count as used, which keeps the compiler from dropping the pair.
static void BM_MemoryManager_GetFree(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    void* p = nvl::MemoryManager->GetMem(size);
    benchmark::DoNotOptimize(p);
    nvl::MemoryManager->FreeAndNillMem(p);
  }
}
BENCHMARK(BM_MemoryManager_GetFree)->Arg(64)->Arg(4096)->Arg(100000);

static void BM_Malloc_Free(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_Malloc_Free)->Arg(64)->Arg(4096)->Arg(100000);

BENCHMARK_MAIN();
