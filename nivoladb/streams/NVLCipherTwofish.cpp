// TCipher_Twofish: the 16-round Twofish data path (Schneier et al., 1998) over
// a key schedule that differs from the published one in its odd subkeys:
// K[2i+1] = ROL(A + (B >> 1), 9) instead of ROL(A + 2B, 9).  Encrypted pages
// depend on this rule.
//
// Key schedule layout (4256 bytes = 1064 words): the 40 subkeys, then four
// 256-entry tables T0..T3 in which Tj[x] is the MDS column j times the
// key-dependent S-box j of x, so g(X) = T0[x0] ^ T1[x1] ^ T2[x2] ^ T3[x3].
#include <array>
#include <bit>

#include "nivoladb/streams/NVLCipher.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {

// The 4-bit permutations t0..t3 that define q0 and q1.
constexpr uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

constexpr uint8_t Ror4(uint8_t x) {
  return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF);
}

constexpr std::array<std::array<uint8_t, 256>, 2> MakeQ() {
  std::array<std::array<uint8_t, 256>, 2> q{};
  for (int n = 0; n < 2; ++n) {
    for (int x = 0; x < 256; ++x) {
      uint8_t a = static_cast<uint8_t>(x >> 4), b = static_cast<uint8_t>(x & 0xF);
      for (int step = 0; step < 2; ++step) {
        const uint8_t a1 = a ^ b;
        const uint8_t b1 = static_cast<uint8_t>((a ^ Ror4(b) ^ (a << 3)) & 0xF);
        a = kQT[n][2 * step][a1];
        b = kQT[n][2 * step + 1][b1];
      }
      q[n][x] = static_cast<uint8_t>((b << 4) | a);
    }
  }
  return q;
}

constexpr auto kQ = MakeQ();
static_assert(kQ[0][0] == 0xA9 && kQ[0][1] == 0x67 && kQ[1][0] == 0x75 && kQ[1][1] == 0xF3);

constexpr uint8_t GMul(uint8_t a, uint8_t b, uint16_t poly) {
  uint16_t x = a, r = 0;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

// The MDS matrix over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
constexpr uint8_t kMDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint16_t kMDSPoly = 0x169;

// The Reed-Solomon matrix over GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1.
constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
constexpr uint16_t kRSPoly = 0x14D;

// MDS column j times y, as a little-endian word.
constexpr uint32_t MDSColumn(int j, uint8_t y) {
  uint32_t z = 0;
  for (int i = 0; i < 4; ++i) z |= static_cast<uint32_t>(GMul(kMDS[i][j], y, kMDSPoly)) << (8 * i);
  return z;
}

constexpr std::array<std::array<uint32_t, 256>, 4> MakeMDSTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int y = 0; y < 256; ++y) t[j][y] = MDSColumn(j, static_cast<uint8_t>(y));
  return t;
}

constexpr auto kMDSTable = MakeMDSTables();

// The q permutations applied to byte j of h's input, from the first stage
// (used only with four key words) to the last: q[kQOrder[j][s]].
constexpr uint8_t kQOrder[4][4] = {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}};

// The q chain of byte position j for the key words l[0..k-1] (byte j of each).
inline uint8_t QChain(int j, uint8_t y, const uint32_t* l, int k) {
  const auto b = [&](int w) { return static_cast<uint8_t>(l[w] >> (8 * j)); };
  if (k == 4) y = kQ[kQOrder[j][0]][y] ^ b(3);
  if (k >= 3) y = kQ[kQOrder[j][1]][y] ^ b(2);
  y = kQ[kQOrder[j][2]][y] ^ b(1);
  y = kQ[kQOrder[j][3]][y] ^ b(0);
  // The final q of each position: q1, q0, q1, q0.
  return kQ[(j & 1) ? 0 : 1][y];
}

inline uint32_t H(uint32_t x, const uint32_t* l, int k) {
  uint32_t z = 0;
  for (int j = 0; j < 4; ++j) z ^= kMDSTable[j][QChain(j, static_cast<uint8_t>(x >> (8 * j)), l, k)];
  return z;
}

constexpr int kTables = 40;  // word offset of T0..T3

inline uint32_t G(const uint32_t* t, uint32_t x) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^ t[768 + (x >> 24)];
}

// The self-test output: the shared test input encrypted in cmCTS under the
// class name as key, with the vector E(all 0xFF).  Computed once with Nettle's
// Twofish, its odd subkeys rebuilt by this cipher's rule, for the block
// transform and the chaining written out from its definition.
const uint8_t kTestVector[32] = {0x0B, 0x3B, 0xF6, 0xA2, 0x76, 0xC7, 0xA6, 0x41, 0x90, 0x49, 0x17,
                                 0x71, 0x03, 0x29, 0x02, 0x13, 0xA9, 0x02, 0x0A, 0x0F, 0xE3, 0xEB,
                                 0xBD, 0xA3, 0xF3, 0x86, 0xD5, 0xD1, 0xAB, 0xF8, 0xFF, 0x67};

std::unique_ptr<TCipher> NewTwofish(const std::string& key, TProtection* p) {
  return std::make_unique<TCipher_Twofish>(key, p);
}

}  // namespace

TCipherClass TCipher_Twofish::Class() {
  static const TCipherMeta meta("TCipher_Twofish", TCipher::Class(), 16, 32, 4256, kTestVector, &NewTwofish);
  return &meta;
}
TCipherClass TCipher_Twofish::ClassType() const {
  return Class();
}

TCipher_Twofish::TCipher_Twofish(const std::string& key, TProtection* protection)
    : TCipher(Class(), protection) {
  Construct(key);
}

void TCipher_Twofish::Init(const void* key, int32_t size, const void* vector) {
  InitBegin(size);
  uint8_t m[32] = {};
  if (size > 0) std::memcpy(m, key, static_cast<size_t>(size));
  const int k = size <= 16 ? 2 : size <= 24 ? 3 : 4;  // key length in 64-bit words
  uint32_t me[4] = {}, mo[4] = {}, s[4] = {};
  for (int i = 0; i < k; ++i) {
    me[i] = vcl::LoadLE32(m + 8 * i);
    mo[i] = vcl::LoadLE32(m + 8 * i + 4);
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t acc = 0;
      for (int c = 0; c < 8; ++c) acc ^= GMul(kRS[r][c], m[8 * i + c], kRSPoly);
      w |= static_cast<uint32_t>(acc) << (8 * r);
    }
    // The S-box key words are used in reverse order of their computation.
    s[k - 1 - i] = w;
  }
  uint32_t* ks = Schedule();
  const bool published = PublishedSubkeyRule();
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t a = H(2 * i * 0x01010101u, me, k);
    const uint32_t b = std::rotl(H((2 * i + 1) * 0x01010101u, mo, k), 8);
    ks[2 * i] = a + b;
    ks[2 * i + 1] = std::rotl(published ? a + 2 * b : a + (b >> 1), 9);
  }
  uint32_t* t = ks + kTables;
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) t[256 * j + x] = kMDSTable[j][QChain(j, static_cast<uint8_t>(x), s, k)];
  WipeBytes(m, sizeof m);
  WipeBytes(me, sizeof me);
  WipeBytes(mo, sizeof mo);
  WipeBytes(s, sizeof s);
  InitEnd(vector);
}

void TCipher_Twofish::Encode(uint8_t* block) {
  const uint32_t* k = Schedule();
  const uint32_t* t = k + kTables;
  uint32_t a = vcl::LoadLE32(block) ^ k[0];
  uint32_t b = vcl::LoadLE32(block + 4) ^ k[1];
  uint32_t c = vcl::LoadLE32(block + 8) ^ k[2];
  uint32_t d = vcl::LoadLE32(block + 12) ^ k[3];
#pragma GCC unroll 16
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = G(t, a), t1 = G(t, std::rotl(b, 8));
    c = std::rotr(c ^ (t0 + t1 + k[2 * r + 8]), 1);
    d = std::rotl(d, 1) ^ (t0 + 2 * t1 + k[2 * r + 9]);
    t0 = G(t, c);
    t1 = G(t, std::rotl(d, 8));
    a = std::rotr(a ^ (t0 + t1 + k[2 * r + 10]), 1);
    b = std::rotl(b, 1) ^ (t0 + 2 * t1 + k[2 * r + 11]);
  }
  vcl::StoreLE32(block, c ^ k[4]);
  vcl::StoreLE32(block + 4, d ^ k[5]);
  vcl::StoreLE32(block + 8, a ^ k[6]);
  vcl::StoreLE32(block + 12, b ^ k[7]);
}

void TCipher_Twofish::Decode(uint8_t* block) {
  const uint32_t* k = Schedule();
  const uint32_t* t = k + kTables;
  uint32_t c = vcl::LoadLE32(block) ^ k[4];
  uint32_t d = vcl::LoadLE32(block + 4) ^ k[5];
  uint32_t a = vcl::LoadLE32(block + 8) ^ k[6];
  uint32_t b = vcl::LoadLE32(block + 12) ^ k[7];
#pragma GCC unroll 16
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = G(t, c), t1 = G(t, std::rotl(d, 8));
    a = std::rotl(a, 1) ^ (t0 + t1 + k[2 * r + 10]);
    b = std::rotr(b ^ (t0 + 2 * t1 + k[2 * r + 11]), 1);
    t0 = G(t, a);
    t1 = G(t, std::rotl(b, 8));
    c = std::rotl(c, 1) ^ (t0 + t1 + k[2 * r + 8]);
    d = std::rotr(d ^ (t0 + 2 * t1 + k[2 * r + 9]), 1);
  }
  vcl::StoreLE32(block, a ^ k[0]);
  vcl::StoreLE32(block + 4, b ^ k[1]);
  vcl::StoreLE32(block + 8, c ^ k[2]);
  vcl::StoreLE32(block + 12, d ^ k[3]);
}

}  // namespace nvl
