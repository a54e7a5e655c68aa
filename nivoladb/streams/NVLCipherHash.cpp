// MD4 (RFC 1320), RIPEMD-128 and RIPEMD-256 (Dobbertin, Bosselaers, Preneel),
// with the message buffering and MD-style padding they share.
//
// The steps are expanded at compile time: every step index is a template
// argument, so message word indices, shift counts and the rotation of the four
// working variables are constants. Steps and rounds are forced inline: only
// then do the working variables live in registers instead of arrays in memory
// (a round of 32 steps is beyond the compiler's own inlining limits).
#include <bit>
#include <utility>

#include "nivoladb/streams/NVLCipher.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {

// Step i updates variable (-i) mod 4 from the next three: the working variables
// rotate roles (a, b, c, d) -> (d, a, b, c) after every step.
template <size_t I>
constexpr size_t Var(size_t k) {
  return (k + 4 - I % 4) % 4;
}

// --- MD4

constexpr uint8_t kMD4Index[48] = {0, 1, 2, 3,  4, 5,  6, 7,  8, 9, 10, 11, 12, 13, 14, 15,
                                   0, 4, 8, 12, 1, 5,  9, 13, 2, 6, 10, 14, 3,  7,  11, 15,
                                   0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5,  13, 3,  11, 7,  15};
constexpr uint8_t kMD4Shift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};

template <size_t I>
[[gnu::always_inline]] inline void MD4Step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
  uint32_t& a = v[Var<I>(0)];
  const uint32_t b = v[Var<I>(1)], c = v[Var<I>(2)], d = v[Var<I>(3)];
  constexpr size_t round = I / 16;
  uint32_t f;
  if constexpr (round == 0)
    f = (b & c) | (~b & d);
  else if constexpr (round == 1)
    f = ((b & c) | (b & d) | (c & d)) + 0x5A827999u;
  else
    f = (b ^ c ^ d) + 0x6ED9EBA1u;
  a = std::rotl(a + f + x[kMD4Index[I]], kMD4Shift[round][I % 4]);
}

template <size_t... I>
[[gnu::always_inline]] inline void MD4Steps(uint32_t (&v)[4], const uint32_t (&x)[16], std::index_sequence<I...>) {
  (MD4Step<I>(v, x), ...);
}

// --- RIPEMD: the left and right lines of four 16-step rounds

constexpr uint8_t kLeftIndex[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,   // round 1
                                    7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,    // round 2
                                    3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,   // round 3
                                    1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};   // round 4
constexpr uint8_t kRightIndex[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
                                     6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
                                     15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
                                     8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kLeftShift[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
                                    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
                                    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
                                    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kRightShift[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
                                     9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
                                     9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
                                     15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kLeftK[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kRightK[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The boolean functions f1 to f4; the left line uses them in the order 1-4,
// the right line in the order 4-1.
template <int F>
constexpr uint32_t RipeF(uint32_t x, uint32_t y, uint32_t z) {
  if constexpr (F == 1) return x ^ y ^ z;
  if constexpr (F == 2) return (x & y) | (~x & z);
  if constexpr (F == 3) return (x | ~y) ^ z;
  return (x & z) | (y & ~z);
}

template <bool Left, size_t I>
[[gnu::always_inline]] inline void RipeStep(uint32_t (&v)[4], const uint32_t (&x)[16]) {
  uint32_t& a = v[Var<I>(0)];
  const uint32_t b = v[Var<I>(1)], c = v[Var<I>(2)], d = v[Var<I>(3)];
  constexpr size_t round = I / 16;
  constexpr int f = Left ? static_cast<int>(round) + 1 : 4 - static_cast<int>(round);
  if constexpr (Left)
    a = std::rotl(a + RipeF<f>(b, c, d) + x[kLeftIndex[I]] + kLeftK[round], kLeftShift[I]);
  else
    a = std::rotl(a + RipeF<f>(b, c, d) + x[kRightIndex[I]] + kRightK[round], kRightShift[I]);
}

// One 16-step round of both lines; the lines are independent, so their steps
// alternate to give the processor two chains to overlap.
template <size_t Round, size_t... I>
[[gnu::always_inline]] inline void RipeRound(uint32_t (&l)[4], uint32_t (&r)[4], const uint32_t (&x)[16],
                      std::index_sequence<I...>) {
  ((RipeStep<true, Round * 16 + I>(l, x), RipeStep<false, Round * 16 + I>(r, x)), ...);
}

[[gnu::always_inline]] inline void LoadBlock(uint32_t (&x)[16], const uint8_t* block) {
  for (int i = 0; i < 16; ++i) x[i] = vcl::LoadLE32(block + 4 * i);
}

// The digests of the shared 32-byte test input (GetTestVector), computed once
// with Crypto++'s Weak::MD4, RIPEMD128 and RIPEMD256.
const uint8_t kMD4TestVector[16] = {0x87, 0xB2, 0xF7, 0x72, 0x8C, 0xA6, 0x96, 0x85,
                                    0xAA, 0x49, 0x81, 0xE4, 0x3F, 0x51, 0xBB, 0xE5};
const uint8_t kRipeMD128TestVector[16] = {0xF3, 0x15, 0x6A, 0x06, 0x7E, 0x0D, 0xDB, 0x3D,
                                          0xB7, 0x01, 0x9C, 0x1E, 0x93, 0x05, 0x61, 0xBE};
const uint8_t kRipeMD256TestVector[32] = {0x16, 0x3C, 0xA3, 0x98, 0xF9, 0xFC, 0x81, 0x33, 0xFC, 0x13, 0x52,
                                          0xE2, 0x66, 0x7E, 0x4D, 0xC7, 0x61, 0xBF, 0xBE, 0xFB, 0x9D, 0xEB,
                                          0x9D, 0x17, 0xA0, 0x15, 0xA4, 0x29, 0x49, 0xE5, 0x43, 0xBF};

std::unique_ptr<THash> NewMD4(TProtection* protection) {
  return std::make_unique<THash_MD4>(protection);
}
std::unique_ptr<THash> NewRipeMD128(TProtection* protection) {
  return std::make_unique<THash_RipeMD128>(protection);
}
std::unique_ptr<THash> NewRipeMD256(TProtection* protection) {
  return std::make_unique<THash_RipeMD256>(protection);
}

}  // namespace

THashClass THash_MD4::Class() {
  static const THashMeta meta("THash_MD4", THash::Class(), 16, kMD4TestVector, &NewMD4);
  return &meta;
}
THashClass THash_MD4::ClassType() const {
  return Class();
}

THashClass THash_RipeMD128::Class() {
  static const THashMeta meta("THash_RipeMD128", THash_MD4::Class(), 16, kRipeMD128TestVector, &NewRipeMD128);
  return &meta;
}
THashClass THash_RipeMD128::ClassType() const {
  return Class();
}

THashClass THash_RipeMD256::Class() {
  static const THashMeta meta("THash_RipeMD256", THash_MD4::Class(), 32, kRipeMD256TestVector, &NewRipeMD256);
  return &meta;
}
THashClass THash_RipeMD256::ClassType() const {
  return Class();
}

THash_MD4::THash_MD4(TProtection* protection) : THash(protection) {}

THash_MD4::~THash_MD4() {
  WipeBytes(FDigest, sizeof FDigest);
  WipeBytes(FBuffer, sizeof FBuffer);
  FCount = 0;
}

void THash_MD4::Init() {
  Protect(true);
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  std::memset(FDigest, 0, sizeof FDigest);
  vcl::StoreLE32(FDigest + 0, 0x67452301u);
  vcl::StoreLE32(FDigest + 4, 0xEFCDAB89u);
  vcl::StoreLE32(FDigest + 8, 0x98BADCFEu);
  vcl::StoreLE32(FDigest + 12, 0x10325476u);
}

void THash_RipeMD256::Init() {
  THash_MD4::Init();
  vcl::StoreLE32(FDigest + 16, 0x76543210u);
  vcl::StoreLE32(FDigest + 20, 0xFEDCBA98u);
  vcl::StoreLE32(FDigest + 24, 0x89ABCDEFu);
  vcl::StoreLE32(FDigest + 28, 0x01234567u);
}

// `data` is read step by step while the state changes: a caller may pass the
// digest itself (the key stream of paEncode does), and then the bytes after a
// completed block are those of the updated state.
void THash_MD4::Calc(const void* data, int32_t size) {
  if (size <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t k = static_cast<uint32_t>(FCount % 64);
  FCount += static_cast<uint64_t>(size);
  if (k > 0) {
    if (static_cast<uint32_t>(size) < 64 - k) {
      std::memcpy(FBuffer + k, p, static_cast<size_t>(size));
      return;
    }
    std::memcpy(FBuffer + k, p, 64 - k);
    Transform(FBuffer);
    p += 64 - k;
    size -= static_cast<int32_t>(64 - k);
  }
  for (; size >= 64; size -= 64, p += 64) Transform(p);
  if (size > 0) std::memcpy(FBuffer, p, static_cast<size_t>(size));
}

void THash_MD4::Done() {
  uint32_t k = static_cast<uint32_t>(FCount % 64);
  FBuffer[k++] = 0x80;
  if (k > 56) {
    std::memset(FBuffer + k, 0, 64 - k);
    Transform(FBuffer);
    k = 0;
  }
  std::memset(FBuffer + k, 0, 56 - k);
  vcl::StoreLE64(FBuffer + 56, FCount << 3);
  Transform(FBuffer);
  WipeBytes(FBuffer, sizeof FBuffer);
  Protect(false);
}

void THash_MD4::Transform(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(x, block);
  uint32_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = vcl::LoadLE32(FDigest + 4 * i);
  MD4Steps(v, x, std::make_index_sequence<48>());
  for (int i = 0; i < 4; ++i) vcl::StoreLE32(FDigest + 4 * i, vcl::LoadLE32(FDigest + 4 * i) + v[i]);
}

void THash_RipeMD128::Transform(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(x, block);
  uint32_t h[4];
  for (int i = 0; i < 4; ++i) h[i] = vcl::LoadLE32(FDigest + 4 * i);
  uint32_t l[4] = {h[0], h[1], h[2], h[3]};
  uint32_t r[4] = {h[0], h[1], h[2], h[3]};
  RipeRound<0>(l, r, x, std::make_index_sequence<16>());
  RipeRound<1>(l, r, x, std::make_index_sequence<16>());
  RipeRound<2>(l, r, x, std::make_index_sequence<16>());
  RipeRound<3>(l, r, x, std::make_index_sequence<16>());
  const uint32_t t = h[1] + l[2] + r[3];
  vcl::StoreLE32(FDigest + 4, h[2] + l[3] + r[0]);
  vcl::StoreLE32(FDigest + 8, h[3] + l[0] + r[1]);
  vcl::StoreLE32(FDigest + 12, h[0] + l[1] + r[2]);
  vcl::StoreLE32(FDigest + 0, t);
}

// RIPEMD-256 keeps the two lines in two groups of four state words and swaps
// one word between the lines after each round: A after round 1, B after 2, C
// after 3, D after 4.
void THash_RipeMD256::Transform(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(x, block);
  uint32_t l[4], r[4];
  for (int i = 0; i < 4; ++i) {
    l[i] = vcl::LoadLE32(FDigest + 4 * i);
    r[i] = vcl::LoadLE32(FDigest + 16 + 4 * i);
  }
  RipeRound<0>(l, r, x, std::make_index_sequence<16>());
  std::swap(l[0], r[0]);
  RipeRound<1>(l, r, x, std::make_index_sequence<16>());
  std::swap(l[1], r[1]);
  RipeRound<2>(l, r, x, std::make_index_sequence<16>());
  std::swap(l[2], r[2]);
  RipeRound<3>(l, r, x, std::make_index_sequence<16>());
  std::swap(l[3], r[3]);
  for (int i = 0; i < 4; ++i) {
    vcl::StoreLE32(FDigest + 4 * i, vcl::LoadLE32(FDigest + 4 * i) + l[i]);
    vcl::StoreLE32(FDigest + 16 + 4 * i, vcl::LoadLE32(FDigest + 16 + 4 * i) + r[i]);
  }
}

}  // namespace nvl
