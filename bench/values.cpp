// Cost of the engine's value comparison (the basis of index key order) against a
// direct comparison of the same keys, and of integer-to-text conversion against
// std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/types/NVLVariant.h"
#include "platform/win/Locale.h"

namespace {

// Compares the cost per call of the engine's value comparison and integer-to-text conversion with
// plain C++ doing the same. Each benchmark first fills a vector of 4096 random values from a fixed
// seed, so both sides see the same data. The timed loops then run through that vector, wrapping
// with a mask: the comparisons take neighbouring pairs, the conversions single values.
constexpr size_t kKeys = 4096;  // a power of two: the index wraps with a mask

// The cast shapes the data: int32_t keeps the low 32 bits and so gets negative numbers too, while
// double receives whole numbers from 0 up to about 1.8e19.
template <class T>
std::vector<T> RandomKeys() {
  std::mt19937_64 rng(42);
  std::vector<T> keys(kKeys);
  for (auto& k : keys) k = static_cast<T>(rng());
  return keys;
}

std::vector<std::string> RandomWords() {
  std::mt19937_64 rng(7);
  std::vector<std::string> words(kKeys);
  for (auto& w : words) {
    // Gives lengths from 4 to 15 letters.
    const size_t len = 4 + rng() % 12;
    for (size_t i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
  }
  return words;
}

// The field type is not derived from T, so the caller has to pass the one that matches the size
// and layout of T; the comparison sees just addresses.
template <class T>
void EngineCompare(benchmark::State& state, nvl::TNVLBaseFieldType type) {
  const auto keys = RandomKeys<T>();
  size_t i = 0;
  for (auto _ : state) {
    const T& a = keys[i & (kKeys - 1)];
    // At i = 4095 the mask turns 4096 into 0, so the last key is paired with the first.
    const T& b = keys[(i + 1) & (kKeys - 1)];
    benchmark::DoNotOptimize(
        nvl::CompareValueBuffersForOrder(&a, &b, type, type, false, false, -1, false, vcl::LOCALE_USER_DEFAULT));
    ++i;
  }
}

template <class T>
void DirectCompare(benchmark::State& state) {
  const auto keys = RandomKeys<T>();
  size_t i = 0;
  for (auto _ : state) {
    const T a = keys[i & (kKeys - 1)];
    const T b = keys[(i + 1) & (kKeys - 1)];
    // Yields -1, 0 or 1 without a branch in the source: 3 against 5 gives 0 - 1 = -1.
    benchmark::DoNotOptimize((a > b) - (a < b));
    ++i;
  }
}

void BM_Compare_Engine_Int32(benchmark::State& s) { EngineCompare<int32_t>(s, nvl::bftSignedInt32); }
void BM_Compare_Direct_Int32(benchmark::State& s) { DirectCompare<int32_t>(s); }
void BM_Compare_Engine_Int64(benchmark::State& s) { EngineCompare<int64_t>(s, nvl::bftSignedInt64); }
void BM_Compare_Direct_Int64(benchmark::State& s) { DirectCompare<int64_t>(s); }
void BM_Compare_Engine_Double(benchmark::State& s) { EngineCompare<double>(s, nvl::bftDouble); }
void BM_Compare_Direct_Double(benchmark::State& s) { DirectCompare<double>(s); }
BENCHMARK(BM_Compare_Engine_Int32);
BENCHMARK(BM_Compare_Direct_Int32);
BENCHMARK(BM_Compare_Engine_Int64);
BENCHMARK(BM_Compare_Direct_Int64);
BENCHMARK(BM_Compare_Engine_Double);
BENCHMARK(BM_Compare_Direct_Double);

void BM_Compare_Engine_String(benchmark::State& state) {
  const auto words = RandomWords();
  // The words are all lower case, so ignoring case changes the work done but not the outcome.
  const bool ignoreCase = state.range(0) != 0;
  size_t i = 0;
  for (auto _ : state) {
    const char* a = words[i & (kKeys - 1)].c_str();
    const char* b = words[(i + 1) & (kKeys - 1)].c_str();
    benchmark::DoNotOptimize(nvl::CompareValueBuffersForOrder(a, b, nvl::bftVarchar, nvl::bftVarchar, false, false,
                                                              -1, ignoreCase, vcl::LOCALE_USER_DEFAULT));
    ++i;
  }
}
BENCHMARK(BM_Compare_Engine_String)->Arg(0)->Arg(1);

void BM_Compare_Direct_String(benchmark::State& state) {
  const auto words = RandomWords();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = words[i & (kKeys - 1)];
    const std::string& b = words[(i + 1) & (kKeys - 1)];
    // The extra byte takes in the terminator of the shorter word, so a prefix sorts first: "name"
    // against "names" compares 5 bytes and ends with 0 against 's'.
    benchmark::DoNotOptimize(std::memcmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()) + 1));
    ++i;
  }
}
BENCHMARK(BM_Compare_Direct_String);

constexpr int32_t kConversions = 1000000;

// 1M int32 values to 8-bit text through the engine's conversion.
void BM_IntToText_Engine(benchmark::State& state) {
  const auto values = RandomKeys<int32_t>();
  for (auto _ : state) {
    for (int32_t n = 0; n < kConversions; ++n) {
      int32_t size;
      // The returned block goes out of scope before the next value, so its handling is part of the
      // figure. The std::to_chars side reuses one buffer on the stack.
      nvl::TNVLMemBlock block = nvl::CastToNewBuffer(&values[static_cast<size_t>(n) & (kKeys - 1)], -1,
                                                     nvl::bftSignedInt32, nvl::bftVarchar, size);
      benchmark::DoNotOptimize(block.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kConversions);
}
BENCHMARK(BM_IntToText_Engine)->Unit(benchmark::kMillisecond);

void BM_IntToText_ToChars(benchmark::State& state) {
  const auto values = RandomKeys<int32_t>();
  // The longest int32_t, -2147483648, takes 11 characters, and std::to_chars adds no terminator.
  char buf[16];
  for (auto _ : state) {
    for (int32_t n = 0; n < kConversions; ++n) {
      auto r = std::to_chars(buf, buf + sizeof buf, values[static_cast<size_t>(n) & (kKeys - 1)]);
      benchmark::DoNotOptimize(r.ptr);
      // Makes the compiler treat the contents of buf as read, so the writes are not dropped.
      benchmark::ClobberMemory();
    }
  }
  // Counts single conversions, so the report shows a rate per value and not per million.
  state.SetItemsProcessed(state.iterations() * kConversions);
}
BENCHMARK(BM_IntToText_ToChars)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
