// TCipher_Square: Square (Daemen, Knudsen, Rijmen, 1997), 8 rounds.
//
// The block is four rows of four bytes (row i = bytes 4i..4i+3), each held as a
// little-endian word.  A round is theta (each row times c(x) = 2 + x + x^2 + 3x^3
// modulo x^4 + 1), gamma (the S-box), pi (transposition) and the key addition.
// The cipher starts with theta^-1; moving it through the key additions gives
// the form computed here:
//   u = x ^ theta(k0); 7 times u = theta(pi(gamma(u))) ^ theta(kt); then
//   pi(gamma(u)) ^ k8,
// where theta(pi(gamma(u))) is four table lookups per row.  The inverse cipher
// has the same form with gamma^-1 and theta^-1 and the round keys in reverse
// order with theta^-1 applied.
//
// Key schedule layout (288 bytes = 72 words): 9 encryption round keys, then 9
// decryption round keys, 4 row words each.
#include <array>
#include <bit>

#include "nivoladb/streams/NVLCipher.h"
#include "platform/rtl/Endian.h"

namespace nvl {

namespace {

// GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1.
constexpr uint16_t kPoly = 0x1F5;

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint16_t x = a, r = 0;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= kPoly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t GInv(uint8_t a) {
  if (a == 0) return 0;
  uint8_t p = a, r = 1;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = GMul(r, p);
    p = GMul(p, p);
  }
  return r;
}

// gamma: the affine map y = A x^-1 + 0xB1 of the Square definition; row i of A
// (the mask of input bits whose parity gives output bit i).
constexpr uint8_t kAffine[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};

constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t v = GInv(static_cast<uint8_t>(x));
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i)
      y |= static_cast<uint8_t>((std::popcount(static_cast<unsigned>(kAffine[i] & v)) & 1) << i);
    s[x] = y ^ 0xB1;
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();
static_assert(kSBox[0] == 0xB1 && kSBox[1] == 0xCE && kSBox[2] == 0xC3 && kSBox[15] == 0x50);

constexpr std::array<uint8_t, 256> MakeInvSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSBox[x]] = static_cast<uint8_t>(x);
  return s;
}

constexpr std::array<uint8_t, 256> kInvSBox = MakeInvSBox();

// The coefficients c0..c3 of theta and of its inverse d(x) = c(x)^-1 modulo
// x^4 + 1, found by solving the circulant system c * d = 1.
constexpr std::array<uint8_t, 4> kTheta = {0x02, 0x01, 0x01, 0x03};

constexpr std::array<uint8_t, 4> InvertTheta() {
  // m[j][k] = c[(j - k) mod 4]: row j of the product gives coefficient j.
  uint8_t m[4][5] = {};
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) m[j][k] = kTheta[(j - k + 4) % 4];
    m[j][4] = j == 0 ? 1 : 0;
  }
  for (int col = 0; col < 4; ++col) {
    int piv = col;
    while (m[piv][col] == 0) ++piv;
    for (int k = 0; k < 5; ++k) {
      const uint8_t t = m[col][k];
      m[col][k] = m[piv][k];
      m[piv][k] = t;
    }
    const uint8_t inv = GInv(m[col][col]);
    for (int k = 0; k < 5; ++k) m[col][k] = GMul(m[col][k], inv);
    for (int r = 0; r < 4; ++r) {
      if (r == col || m[r][col] == 0) continue;
      const uint8_t f = m[r][col];
      for (int k = 0; k < 5; ++k) m[r][k] ^= GMul(f, m[col][k]);
    }
  }
  return {m[0][4], m[1][4], m[2][4], m[3][4]};
}

constexpr std::array<uint8_t, 4> kInvTheta = InvertTheta();

// Row word times the polynomial p: byte j of the result is the sum over k of
// p[(j - k) mod 4] times byte k.
constexpr uint32_t MulRow(uint32_t row, const std::array<uint8_t, 4>& p) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j) {
    uint8_t acc = 0;
    for (int k = 0; k < 4; ++k) acc ^= GMul(p[(j - k + 4) % 4], static_cast<uint8_t>(row >> (8 * k)));
    r |= static_cast<uint32_t>(acc) << (8 * j);
  }
  return r;
}

// Te[k][x] = ROTL(T(S[x]), 8k) with T(s) the row (c0 s, c1 s, c2 s, c3 s): row i
// of theta(pi(gamma(u))) is the xor over k of Te[k][byte i of row k].  Td the
// same with the inverse S-box and theta^-1.
struct TTables {
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

constexpr TTables MakeTables() {
  TTables t{};
  for (int x = 0; x < 256; ++x) {
    const uint32_t e = MulRow(kSBox[x], kTheta);
    const uint32_t d = MulRow(kInvSBox[x], kInvTheta);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][x] = std::rotl(e, 8 * k);
      t.Td[k][x] = std::rotl(d, 8 * k);
    }
  }
  return t;
}

constexpr TTables kT = MakeTables();

inline uint32_t Byte(uint32_t w, int i) {
  return (w >> (8 * i)) & 0xFF;
}

// Row i of a table round, from byte i of every row.
inline uint32_t Row(const uint32_t (&t)[4][256], uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3, int i) {
  return t[0][Byte(u0, i)] ^ t[1][Byte(u1, i)] ^ t[2][Byte(u2, i)] ^ t[3][Byte(u3, i)];
}

inline uint32_t LastRow(const std::array<uint8_t, 256>& box, uint32_t u0, uint32_t u1, uint32_t u2,
                        uint32_t u3, int i) {
  return static_cast<uint32_t>(box[Byte(u0, i)]) | (static_cast<uint32_t>(box[Byte(u1, i)]) << 8) |
         (static_cast<uint32_t>(box[Byte(u2, i)]) << 16) | (static_cast<uint32_t>(box[Byte(u3, i)]) << 24);
}

inline void Crypt(uint8_t* block, const uint32_t* rk, const uint32_t (&t)[4][256],
                  const std::array<uint8_t, 256>& box) {
  uint32_t u0 = vcl::LoadLE32(block) ^ rk[0];
  uint32_t u1 = vcl::LoadLE32(block + 4) ^ rk[1];
  uint32_t u2 = vcl::LoadLE32(block + 8) ^ rk[2];
  uint32_t u3 = vcl::LoadLE32(block + 12) ^ rk[3];
#pragma GCC unroll 16
  for (int r = 1; r < 8; ++r) {
    rk += 4;
    const uint32_t y0 = Row(t, u0, u1, u2, u3, 0) ^ rk[0];
    const uint32_t y1 = Row(t, u0, u1, u2, u3, 1) ^ rk[1];
    const uint32_t y2 = Row(t, u0, u1, u2, u3, 2) ^ rk[2];
    const uint32_t y3 = Row(t, u0, u1, u2, u3, 3) ^ rk[3];
    u0 = y0;
    u1 = y1;
    u2 = y2;
    u3 = y3;
  }
  rk += 4;
  vcl::StoreLE32(block, LastRow(box, u0, u1, u2, u3, 0) ^ rk[0]);
  vcl::StoreLE32(block + 4, LastRow(box, u0, u1, u2, u3, 1) ^ rk[1]);
  vcl::StoreLE32(block + 8, LastRow(box, u0, u1, u2, u3, 2) ^ rk[2]);
  vcl::StoreLE32(block + 12, LastRow(box, u0, u1, u2, u3, 3) ^ rk[3]);
}

constexpr int kDecodeKeys = 36;  // word offset of the decryption round keys

// The self-test output: the shared test input encrypted in cmCTS under the
// class name as key, with the vector E(all 0xFF).  Computed once with Crypto++'s Square
// for the block transform and the chaining written out from its definition.
const uint8_t kTestVector[32] = {0x84, 0x6B, 0x75, 0x3D, 0x31, 0x35, 0x35, 0x09, 0x6D, 0x25, 0xD1,
                                 0xFF, 0x3D, 0x74, 0xC7, 0xE6, 0x13, 0xB5, 0x07, 0xFF, 0x94, 0xF6,
                                 0xA4, 0xAF, 0xAC, 0x00, 0x94, 0xD6, 0x13, 0x15, 0x99, 0x5F};

std::unique_ptr<TCipher> NewSquare(const std::string& key, TProtection* p) {
  return std::make_unique<TCipher_Square>(key, p);
}

}  // namespace

TCipherClass TCipher_Square::Class() {
  static const TCipherMeta meta("TCipher_Square", TCipher::Class(), 16, 16, 288, kTestVector, &NewSquare);
  return &meta;
}
TCipherClass TCipher_Square::ClassType() const {
  return Class();
}

TCipher_Square::TCipher_Square(const std::string& key, TProtection* protection)
    : TCipher(Class(), protection) {
  Construct(key);
}

void TCipher_Square::Init(const void* key, int32_t size, const void* vector) {
  InitBegin(size);
  uint8_t kb[16] = {};
  if (size > 0) std::memcpy(kb, key, static_cast<size_t>(size));
  // k[t] is round key t before theta; k0 is the key itself, and each next one
  // evolves from the previous: row 0 takes row 3 rotated by one byte and the
  // round constant 1 << (t - 1) in its first byte, rows 1-3 the row before.
  uint32_t k[9][4];
  for (int i = 0; i < 4; ++i) k[0][i] = vcl::LoadLE32(kb + 4 * i);
  for (int t = 1; t <= 8; ++t) {
    k[t][0] = k[t - 1][0] ^ std::rotr(k[t - 1][3], 8) ^ (1u << (t - 1));
    k[t][1] = k[t - 1][1] ^ k[t][0];
    k[t][2] = k[t - 1][2] ^ k[t][1];
    k[t][3] = k[t - 1][3] ^ k[t][2];
  }
  uint32_t* e = Schedule();
  uint32_t* d = e + kDecodeKeys;
  for (int t = 0; t <= 8; ++t) {
    for (int i = 0; i < 4; ++i) {
      e[4 * t + i] = t < 8 ? MulRow(k[t][i], kTheta) : k[t][i];
      // Decryption key m is k[8 - m], except the last, which is theta(k0).
      d[4 * t + i] = t < 8 ? k[8 - t][i] : e[i];
    }
  }
  WipeBytes(kb, sizeof kb);
  WipeBytes(k, sizeof k);
  InitEnd(vector);
}

void TCipher_Square::Encode(uint8_t* block) {
  Crypt(block, Schedule(), kT.Te, kSBox);
}

void TCipher_Square::Decode(uint8_t* block) {
  Crypt(block, Schedule() + kDecodeKeys, kT.Td, kInvSBox);
}

}  // namespace nvl
