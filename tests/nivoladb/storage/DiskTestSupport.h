// Helpers of the disk engine tests: files as bytes and managers opened the
// usual way.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"

namespace disktest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string& name) {
  Bytes out;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

inline void WriteAll(const std::string& name, const Bytes& b) {
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

inline nvl::TNVLPassword Pw(const std::string& text, nvl::TNVLCryptoAlgorithm a = nvl::craRijndael_128) {
  nvl::TNVLPassword p;
  p.Password = text;
  p.CryptoAlgorithm = a;
  return p;
}

// Opens for reading and writing, shared; returns RepairNeeded.
inline bool Open(nvl::TNVLDiskPageManager& m, const std::string& name, const nvl::TNVLPassword& pw) {
  bool readOnly = false, repair = false, multiUser = true;
  m.OpenDatabase(name, pw, readOnly, repair, false, multiUser);
  return repair;
}

}  // namespace disktest
