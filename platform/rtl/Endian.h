// Little-endian, unaligned loads and stores for stored and in-buffer layouts.
#pragma once

#include <cstdint>
#include <cstring>

namespace vcl {

inline uint16_t LoadLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
inline int16_t LoadLEI16(const void* p) { return static_cast<int16_t>(LoadLE16(p)); }
inline int32_t LoadLEI32(const void* p) { return static_cast<int32_t>(LoadLE32(p)); }
inline int64_t LoadLEI64(const void* p) { return static_cast<int64_t>(LoadLE64(p)); }
inline double LoadLEDouble(const void* p) {
  uint64_t u = LoadLE64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

inline void StoreLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLE64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  StoreLE32(b, static_cast<uint32_t>(v));
  StoreLE32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreLEI16(void* p, int16_t v) { StoreLE16(p, static_cast<uint16_t>(v)); }
inline void StoreLEI32(void* p, int32_t v) { StoreLE32(p, static_cast<uint32_t>(v)); }
inline void StoreLEI64(void* p, int64_t v) { StoreLE64(p, static_cast<uint64_t>(v)); }
inline void StoreLEDouble(void* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  StoreLE64(p, u);
}

// Big-endian forms, for algorithms whose standards number bytes most significant
// first (DES, Blowfish, the AES column words).
inline uint32_t LoadBE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline void StoreBE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

}  // namespace vcl
