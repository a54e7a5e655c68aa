// TCipher_1DES, TCipher_3DES and TCipher_3TDES: DES as FIPS 46-3 defines it,
// computed with combined S-box/P tables.
//
// Bit conventions: a block is two big-endian words, DES bit 1 in the top bit of
// the first.  After the initial permutation, the eight 6-bit groups of the
// expansion E(R) are group j = ROTR(R, 27 - 4j) & 63, so ROTR(R, 3) holds groups
// 0, 2, 4, 6 in its bytes 3..0 and ROTR(R, 7) groups 7, 1, 3, 5; a round key is
// stored as those two words (subkey groups in the same places).
//
// Key schedule layout: one DES schedule is 32 words, the 16 round keys in the
// order they are applied.  TCipher_1DES keeps encryption then decryption
// schedule (64 words = 256 bytes); TCipher_3DES keeps six (768 bytes): encrypt
// K1, decrypt K2, encrypt K3 for Encode and decrypt K3, encrypt K2, decrypt K1
// for Decode.
#include <array>
#include <bit>
#include <utility>

#include "nivoladb/streams/NVLCipher.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

using TSPTable = std::array<std::array<uint32_t, 64>, 8>;

// SP[j][x]: the output of S-box j for the 6-bit input x (first expansion bit
// most significant), passed through P.
constexpr TSPTable MakeSP() {
  TSPTable sp{};
  for (int j = 0; j < 8; ++j) {
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      const uint32_t pre = static_cast<uint32_t>(kSBox[j][row * 16 + col]) << (28 - 4 * j);
      uint32_t out = 0;
      for (int i = 0; i < 32; ++i)
        if ((pre >> (32 - kP[i])) & 1) out |= 1u << (31 - i);
      sp[j][x] = out;
    }
  }
  return sp;
}

constexpr TSPTable kSP = MakeSP();

// Between the permutations both halves are held rotated right by 3 bits, so
// that a round needs one rotation: the S-box groups of E(R) are then the bytes
// of R' and of ROTR(R', 4), and the table outputs are stored rotated the same
// way.
constexpr TSPTable MakeRotatedSP() {
  TSPTable sp{};
  for (int j = 0; j < 8; ++j)
    for (int x = 0; x < 64; ++x) sp[j][x] = std::rotr(kSP[j][x], 3);
  return sp;
}

constexpr TSPTable kSPR = MakeRotatedSP();

inline void SwapMove(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// The initial permutation of FIPS 46-3 as five exchanges of bit groups, then
// the rotation of both halves; the final permutation undoes both in reverse
// order.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(l, r, 1, 0x55555555u);
  l = std::rotr(l, 3);
  r = std::rotr(r, 3);
}

inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  l = std::rotl(l, 3);
  r = std::rotl(r, 3);
  SwapMove(l, r, 1, 0x55555555u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
}

// f(R, K) rotated right by 3, for R' = ROTR(R, 3).
inline uint32_t F(uint32_t r, const uint32_t* k) {
  const uint32_t a = r ^ k[0];
  const uint32_t b = std::rotr(r, 4) ^ k[1];
  return kSPR[0][(a >> 24) & 63] ^ kSPR[2][(a >> 16) & 63] ^ kSPR[4][(a >> 8) & 63] ^ kSPR[6][a & 63] ^
         kSPR[7][(b >> 24) & 63] ^ kSPR[1][(b >> 16) & 63] ^ kSPR[3][(b >> 8) & 63] ^ kSPR[5][b & 63];
}

// The 16 rounds on a permuted block; leaves the halves in output order
// (R16, L16), which is also the input order of a following DES pass.
inline void Rounds(uint32_t& l, uint32_t& r, const uint32_t* ks) {
#pragma GCC unroll 16
  for (int i = 0; i < 32; i += 4) {
    l ^= F(r, ks + i);
    r ^= F(l, ks + i + 2);
  }
  std::swap(l, r);
}

// Builds the encryption schedule of `key` (8 bytes) into enc and the
// decryption schedule into dec (32 words each).
void MakeSchedule(const uint8_t* key, uint32_t* enc, uint32_t* dec) {
  const uint64_t k = (static_cast<uint64_t>(vcl::LoadBE32(key)) << 32) | vcl::LoadBE32(key + 4);
  uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPC1[i])) & 1);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t both = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((both >> (56 - kPC2[i])) & 1);
    uint32_t g[8];
    for (int j = 0; j < 8; ++j) g[j] = static_cast<uint32_t>(sub >> (42 - 6 * j)) & 63;
    uint32_t* e = enc + 2 * round;
    e[0] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
    e[1] = (g[7] << 24) | (g[1] << 16) | (g[3] << 8) | g[5];
    uint32_t* dd = dec + 2 * (15 - round);
    dd[0] = e[0];
    dd[1] = e[1];
  }
  c = d = 0;
  cd = 0;
  __asm__ __volatile__("" : : "r"(&c), "r"(&d), "r"(&cd) : "memory");
}

inline void Load(const uint8_t* block, uint32_t& l, uint32_t& r) {
  l = vcl::LoadBE32(block);
  r = vcl::LoadBE32(block + 4);
}

inline void Store(uint8_t* block, uint32_t l, uint32_t r) {
  vcl::StoreBE32(block, l);
  vcl::StoreBE32(block + 4, r);
}

// One whole DES (permutations included) of an 8-byte block.
inline void Des(uint8_t* block, const uint32_t* ks) {
  uint32_t l, r;
  Load(block, l, r);
  InitialPermutation(l, r);
  Rounds(l, r, ks);
  FinalPermutation(l, r);
  Store(block, l, r);
}

// Three DES passes with the schedules ks, ks + 32, ks + 64; the inner final and
// initial permutations cancel.
inline void Des3(uint8_t* block, const uint32_t* ks) {
  uint32_t l, r;
  Load(block, l, r);
  InitialPermutation(l, r);
  Rounds(l, r, ks);
  Rounds(l, r, ks + 32);
  Rounds(l, r, ks + 64);
  FinalPermutation(l, r);
  Store(block, l, r);
}

// Exchanges bytes 4-7 with bytes 8-11 of a 24-byte block.
inline void ExchangeLanes(uint8_t* block) {
  uint8_t t[4];
  std::memcpy(t, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, t, 4);
}

// Offsets of the six schedules of TCipher_3DES.
constexpr int kEncK1 = 0, kDecK2 = 32, kEncK3 = 64, kDecK3 = 96, kEncK2 = 128, kDecK1 = 160;

// The self-test outputs: the shared test input encrypted in cmCTS under the
// class name as key (cut to 8 or zero-padded to 24 bytes), with the vector
// E(all 0xFF).  Computed once with Nettle's DES and triple DES (and the lane
// exchange of TCipher_3TDES on Nettle's DES) for the block transform and the
// chaining written out from its definition.
const uint8_t k1DESTestVector[32] = {0x31, 0xAF, 0x70, 0x2A, 0xE5, 0xA3, 0x7C, 0x0E, 0x79, 0x9D, 0xBC,
                                     0x86, 0xE1, 0x51, 0x59, 0x7B, 0x46, 0xF5, 0xF2, 0x8B, 0xAB, 0x47,
                                     0x69, 0x0D, 0xFF, 0x4F, 0x7A, 0x62, 0xBC, 0x52, 0xE4, 0x74};
const uint8_t k3DESTestVector[32] = {0x75, 0xF5, 0x3C, 0xB7, 0xE7, 0x8A, 0x6C, 0xAC, 0x3E, 0xE8, 0xE0,
                                     0x67, 0x8A, 0x16, 0xE2, 0x1F, 0xB8, 0x11, 0xF6, 0xB0, 0x6B, 0xD8,
                                     0xEA, 0x00, 0xD3, 0xD6, 0x32, 0xBF, 0xB1, 0x0F, 0x59, 0xA4};
const uint8_t k3TDESTestVector[32] = {0x7A, 0x9E, 0xCB, 0x66, 0x2B, 0xA3, 0xC2, 0x21, 0x4E, 0x68, 0x9F,
                                      0x36, 0x6A, 0x1C, 0x60, 0x6E, 0x0D, 0x95, 0xB9, 0x7B, 0x34, 0xB3,
                                      0x79, 0x3D, 0x4A, 0xF8, 0xB1, 0x60, 0x6E, 0x9B, 0xA8, 0x22};

std::unique_ptr<TCipher> New1DES(const std::string& key, TProtection* p) {
  return std::make_unique<TCipher_1DES>(key, p);
}
std::unique_ptr<TCipher> New3DES(const std::string& key, TProtection* p) {
  return std::make_unique<TCipher_3DES>(key, p);
}
std::unique_ptr<TCipher> New3TDES(const std::string& key, TProtection* p) {
  return std::make_unique<TCipher_3TDES>(key, p);
}

}  // namespace

TCipherClass TCipher_1DES::Class() {
  static const TCipherMeta meta("TCipher_1DES", TCipher::Class(), 8, 8, 256, k1DESTestVector, &New1DES);
  return &meta;
}
TCipherClass TCipher_1DES::ClassType() const {
  return Class();
}

TCipherClass TCipher_3DES::Class() {
  static const TCipherMeta meta("TCipher_3DES", TCipher_1DES::Class(), 8, 24, 768, k3DESTestVector, &New3DES);
  return &meta;
}
TCipherClass TCipher_3DES::ClassType() const {
  return Class();
}

TCipherClass TCipher_3TDES::Class() {
  static const TCipherMeta meta("TCipher_3TDES", TCipher_3DES::Class(), 24, 24, 768, k3TDESTestVector,
                                &New3TDES);
  return &meta;
}
TCipherClass TCipher_3TDES::ClassType() const {
  return Class();
}

TCipher_1DES::TCipher_1DES(const std::string& key, TProtection* protection) : TCipher(Class(), protection) {
  Construct(key);
}

TCipher_3DES::TCipher_3DES(const std::string& key, TProtection* protection)
    : TCipher_1DES(Class(), protection) {
  Construct(key);
}

TCipher_3TDES::TCipher_3TDES(const std::string& key, TProtection* protection)
    : TCipher_3DES(Class(), protection) {
  Construct(key);
}

void TCipher_1DES::Init(const void* key, int32_t size, const void* vector) {
  InitBegin(size);
  uint8_t k[8] = {};
  if (size > 0) std::memcpy(k, key, static_cast<size_t>(size));
  MakeSchedule(k, Schedule(), Schedule() + 32);
  WipeBytes(k, sizeof k);
  InitEnd(vector);
}

void TCipher_1DES::Encode(uint8_t* block) {
  Des(block, Schedule());
}

void TCipher_1DES::Decode(uint8_t* block) {
  Des(block, Schedule() + 32);
}

void TCipher_3DES::Init(const void* key, int32_t size, const void* vector) {
  InitBegin(size);
  uint8_t k[24] = {};
  if (size > 0) std::memcpy(k, key, static_cast<size_t>(size));
  uint32_t* s = Schedule();
  MakeSchedule(k, s + kEncK1, s + kDecK1);
  MakeSchedule(k + 8, s + kEncK2, s + kDecK2);
  MakeSchedule(k + 16, s + kEncK3, s + kDecK3);
  WipeBytes(k, sizeof k);
  InitEnd(vector);
}

void TCipher_3DES::Encode(uint8_t* block) {
  Des3(block, Schedule());
}

void TCipher_3DES::Decode(uint8_t* block) {
  Des3(block, Schedule() + kDecK3);
}

void TCipher_3TDES::Encode(uint8_t* block) {
  const uint32_t* s = Schedule();
  Des(block, s + kEncK1);
  Des(block + 8, s + kEncK1);
  ExchangeLanes(block);
  Des(block, s + kDecK2);
  Des(block + 8, s + kDecK2);
  ExchangeLanes(block);
  Des(block, s + kEncK3);
  Des(block + 8, s + kEncK3);
  // Lane 3 takes no part in the exchanges.
  Des3(block + 16, s);
}

void TCipher_3TDES::Decode(uint8_t* block) {
  const uint32_t* s = Schedule();
  Des(block, s + kDecK3);
  Des(block + 8, s + kDecK3);
  ExchangeLanes(block);
  Des(block, s + kEncK2);
  Des(block + 8, s + kEncK2);
  ExchangeLanes(block);
  Des(block, s + kDecK1);
  Des(block + 8, s + kDecK1);
  Des3(block + 16, s + kDecK3);
}

}  // namespace nvl
