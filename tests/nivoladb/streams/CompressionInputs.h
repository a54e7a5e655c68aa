// Inputs shared by the compression tests: the table of empty, one-byte,
// compressible and incompressible buffers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nvl_test {

// Text-like bytes: words drawn from a small vocabulary, so every coder finds
// repeats at short and long distances.
inline std::vector<uint8_t> CompressibleBytes(size_t n, uint32_t seed = 1) {
  static const char* const kWords[] = {"table ", "index ", "record ", "page ", "blob ", "key ",
                                       "field, ", "value. ", "NULL ", "12345 ", "\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    for (const char* p = w; *p && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct NamedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline const std::vector<NamedInput>& InputTable() {
  static const std::vector<NamedInput> table = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"1 MiB compressible", CompressibleBytes(1 << 20)},
      {"1 MiB random", RandomBytes(1 << 20)},
  };
  return table;
}

}  // namespace nvl_test
