// TCipher_Rijndael: AES as FIPS-197 defines it, over combined S-box and
// MixColumns tables, or over the processor's AES instructions where it has
// them.  The instruction path is compiled for its own functions only (a target
// attribute), so the library still runs on processors without them.
//
// Key schedule layout (480 bytes = 120 words): words 0-59 are the encryption
// round keys, words 60-119 the round keys of the equivalent inverse cipher
// (the encryption keys in reverse round order, InvMixColumns applied to all but
// the first and last).  State columns are big-endian words, byte 0 of the block
// in the top byte of column 0.
#include <array>
#include <atomic>
#include <cstring>

#include "nivoladb/streams/NVLCipher.h"
#include "platform/rtl/Endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NVL_HAVE_AES_INSTRUCTIONS 1
#else
#define NVL_HAVE_AES_INSTRUCTIONS 0
#endif

namespace nvl {

namespace {

constexpr uint8_t XTime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// The S-box of FIPS-197 5.1.1: the multiplicative inverse in GF(2^8) modulo
// x^8 + x^4 + x^3 + x + 1 followed by the affine map with the constant 0x63.
constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inv = 0;
    if (x != 0) {
      // x^254 is the inverse of x.
      uint8_t p = static_cast<uint8_t>(x), r = 1;
      for (int e = 254; e; e >>= 1) {
        if (e & 1) r = GMul(r, p);
        p = GMul(p, p);
      }
      inv = r;
    }
    uint8_t b = inv;
    uint8_t y = b;
    for (int i = 1; i <= 4; ++i) y ^= static_cast<uint8_t>((b << i) | (b >> (8 - i)));
    s[x] = static_cast<uint8_t>(y ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInvSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSBox[x]] = static_cast<uint8_t>(x);
  return s;
}

constexpr std::array<uint8_t, 256> kInvSBox = MakeInvSBox();

constexpr uint32_t Ror(uint32_t v, int n) {
  return (v >> n) | (v << (32 - n));
}

struct TTables {
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

constexpr TTables MakeTables() {
  TTables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSBox[x];
    const uint32_t e = (uint32_t{GMul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | GMul(s, 3);
    const uint8_t is = kInvSBox[x];
    const uint32_t d = (uint32_t{GMul(is, 14)} << 24) | (uint32_t{GMul(is, 9)} << 16) |
                       (uint32_t{GMul(is, 13)} << 8) | GMul(is, 11);
    for (int r = 0; r < 4; ++r) {
      t.Te[r][x] = r ? Ror(e, 8 * r) : e;
      t.Td[r][x] = r ? Ror(d, 8 * r) : d;
    }
  }
  return t;
}

constexpr TTables kT = MakeTables();

constexpr int kDecodeKeys = 60;  // word offset of the inverse-cipher round keys

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t{kSBox[w >> 24]} << 24) | (uint32_t{kSBox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{kSBox[(w >> 8) & 0xFF]} << 8) | kSBox[w & 0xFF];
}

inline uint32_t InvMixColumn(uint32_t w) {
  // Td maps x to InvMixColumns of the column (InvSBox[x], 0, 0, 0) rotated;
  // feeding it SBox[b] cancels the inverse S-box.
  return kT.Td[0][kSBox[w >> 24]] ^ kT.Td[1][kSBox[(w >> 16) & 0xFF]] ^ kT.Td[2][kSBox[(w >> 8) & 0xFF]] ^
         kT.Td[3][kSBox[w & 0xFF]];
}

// The self-test output: the shared test input encrypted in cmCTS under the
// class name as key (16 bytes, AES-128), with the vector E(all 0xFF).  Computed
// once with Nettle's AES for the block transform and the chaining written out
// from its definition.
const uint8_t kTestVector[32] = {0x73, 0x25, 0xEF, 0xEB, 0x3A, 0x26, 0x18, 0xA3, 0x31, 0x63, 0x88,
                                 0xBC, 0x14, 0xE9, 0x1B, 0x50, 0x6E, 0x16, 0x34, 0x26, 0xFB, 0xB7,
                                 0x38, 0x3E, 0xDB, 0xEC, 0xD4, 0xEC, 0x77, 0xE5, 0xA7, 0xAA};

std::unique_ptr<TCipher> NewRijndael(const std::string& key, TProtection* protection) {
  return std::make_unique<TCipher_Rijndael>(key, protection);
}

// Read by every keying on any thread, so that a switch during use is a plain
// choice per object and never a data race.
std::atomic<bool> gAESInstructionsEnabled{true};

#if NVL_HAVE_AES_INSTRUCTIONS

#define NVL_AES_TARGET __attribute__((target("sse2,aes")))

// Blocks move through memcpy: engine buffers have no alignment and are never
// read through a typed pointer.
NVL_AES_TARGET inline __m128i Load128(const uint8_t* p) {
  __m128i v;
  std::memcpy(&v, p, 16);
  return v;
}

NVL_AES_TARGET inline void Store128(uint8_t* p, __m128i v) {
  std::memcpy(p, &v, 16);
}

// One block in place; `keys` holds rounds + 1 round keys of 16 bytes, the first
// one exclusive-ored before the rounds.
NVL_AES_TARGET void HardwareEncode(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  __m128i x = _mm_xor_si128(Load128(block), Load128(keys));
  for (int32_t r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, Load128(keys + 16 * r));
  Store128(block, _mm_aesenclast_si128(x, Load128(keys + 16 * rounds)));
}

NVL_AES_TARGET void HardwareDecode(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  __m128i x = _mm_xor_si128(Load128(block), Load128(keys));
  for (int32_t r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, Load128(keys + 16 * r));
  Store128(block, _mm_aesdeclast_si128(x, Load128(keys + 16 * rounds)));
}

// cmCTS: C = E(P xor F), F := F xor C; cmCBC: C = E(P xor F), F := C.  Each
// block waits for the ciphertext of the one before, so only the exclusive-or
// with that ciphertext stays on the chain: F is kept as G xor C, G the part
// known a block early (the feedback before the last block in cmCTS, zero in
// cmCBC) and C the last ciphertext.
template <int32_t R, bool Cts>
NVL_AES_TARGET void HardwareEncodeChain(const uint8_t* keys, const uint8_t* in, uint8_t* out, int32_t size,
                                        uint8_t* feedback) {
  __m128i k[R + 1];
#pragma GCC unroll 15
  for (int32_t r = 0; r <= R; ++r) k[r] = Load128(keys + 16 * r);
  const __m128i f = Load128(feedback);
  __m128i g = Cts ? f : _mm_setzero_si128();
  __m128i c = Cts ? _mm_setzero_si128() : f;
  for (int32_t i = 0; i < size; i += 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load128(in + i), k[0]), g);
    x = _mm_xor_si128(x, c);
    if (Cts) g = _mm_xor_si128(g, c);
#pragma GCC unroll 14
    for (int32_t r = 1; r < R; ++r) x = _mm_aesenc_si128(x, k[r]);
    c = _mm_aesenclast_si128(x, k[R]);
    Store128(out + i, c);
  }
  Store128(feedback, _mm_xor_si128(g, c));
}

// Decryption of a chain: each block's chaining value is known from the
// ciphertext before any block is decrypted, so eight blocks at a time go
// through the rounds together and fill the instruction pipeline.
template <int32_t R, bool Cts>
NVL_AES_TARGET void HardwareDecodeChain(const uint8_t* keys, uint8_t* data, int32_t size, uint8_t* feedback) {
  constexpr int32_t kLanes = 8;
  __m128i k[R + 1];
#pragma GCC unroll 15
  for (int32_t r = 0; r <= R; ++r) k[r] = Load128(keys + 16 * r);
  __m128i f = Load128(feedback);
  int32_t i = 0;
  for (; i + 16 * kLanes <= size; i += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int32_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(Load128(data + i + 16 * j), k[0]);
#pragma GCC unroll 14
    for (int32_t r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (int32_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < kLanes; ++j) {
      // The ciphertext is read again before its block is overwritten.
      const __m128i c = Load128(data + i + 16 * j);
      Store128(data + i + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(x[j], k[R]), f));
      f = Cts ? _mm_xor_si128(f, c) : c;
    }
  }
  for (; i < size; i += 16) {
    const __m128i c = Load128(data + i);
    __m128i x = _mm_xor_si128(c, k[0]);
#pragma GCC unroll 14
    for (int32_t r = 1; r < R; ++r) x = _mm_aesdec_si128(x, k[r]);
    Store128(data + i, _mm_xor_si128(_mm_aesdeclast_si128(x, k[R]), f));
    f = Cts ? _mm_xor_si128(f, c) : c;
  }
  Store128(feedback, f);
}

bool DetectAESInstructions() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("aes");
}

#else

bool DetectAESInstructions() {
  return false;
}

#endif

}  // namespace

bool TCipher_Rijndael::AESInstructionsAvailable() {
  static const bool available = DetectAESInstructions();
  return available;
}

void TCipher_Rijndael::SetAESInstructionsEnabled(bool enabled) {
  gAESInstructionsEnabled.store(enabled, std::memory_order_relaxed);
}

bool TCipher_Rijndael::AESInstructionsEnabled() {
  return gAESInstructionsEnabled.load(std::memory_order_relaxed);
}

TCipherClass TCipher_Rijndael::Class() {
  static const TCipherMeta meta("TCipher_Rijndael", TCipher::Class(), 16, 32, 480, kTestVector, &NewRijndael);
  return &meta;
}

TCipherClass TCipher_Rijndael::ClassType() const {
  return Class();
}

TCipher_Rijndael::TCipher_Rijndael(const std::string& key, TProtection* protection)
    : TCipher(Class(), protection) {
  Construct(key);
}

void TCipher_Rijndael::Init(const void* key, int32_t size, const void* vector) {
  InitBegin(size);
  uint8_t k[32] = {};
  if (size > 0) std::memcpy(k, key, static_cast<size_t>(size));
  FRounds = size <= 16 ? 10 : size <= 24 ? 12 : 14;
  const int nk = FRounds - 6;
  const int total = 4 * (FRounds + 1);
  uint32_t* w = Schedule();
  for (int i = 0; i < nk; ++i) w[i] = vcl::LoadBE32(k + 4 * i);
  uint32_t rcon = 0x01000000;
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ rcon;
      rcon = static_cast<uint32_t>(XTime(static_cast<uint8_t>(rcon >> 24))) << 24;
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  uint32_t* d = w + kDecodeKeys;
  for (int r = 0; r <= FRounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = w[4 * (FRounds - r) + c];
      d[4 * r + c] = (r == 0 || r == FRounds) ? v : InvMixColumn(v);
    }
  }
  // The state's columns are big-endian words, so the round keys in block byte
  // order are the schedule's words stored big-endian.
  FHardware = AESInstructionsEnabled() && AESInstructionsAvailable();
  if (FHardware) {
    for (int i = 0; i < total; ++i) {
      vcl::StoreBE32(FHardwareKeys + 4 * i, w[i]);
      vcl::StoreBE32(FHardwareKeys + 15 * 16 + 4 * i, d[i]);
    }
  }
  WipeBytes(k, sizeof k);
  InitEnd(vector);
}

TCipher_Rijndael::~TCipher_Rijndael() {
  WipeBytes(FHardwareKeys, sizeof FHardwareKeys);
}

// A wiped object encrypts with an all-zero schedule in either implementation.
void TCipher_Rijndael::Protect() {
  WipeBytes(FHardwareKeys, sizeof FHardwareKeys);
  TCipher::Protect();
}

namespace {

#if NVL_HAVE_AES_INSTRUCTIONS
template <bool Cts>
bool HardwareEncodeChainFor(int32_t rounds, const uint8_t* keys, const uint8_t* in, uint8_t* out,
                            int32_t size, uint8_t* feedback) {
  switch (rounds) {
    case 10:
      HardwareEncodeChain<10, Cts>(keys, in, out, size, feedback);
      return true;
    case 12:
      HardwareEncodeChain<12, Cts>(keys, in, out, size, feedback);
      return true;
    case 14:
      HardwareEncodeChain<14, Cts>(keys, in, out, size, feedback);
      return true;
    default:
      return false;
  }
}

template <bool Cts>
bool HardwareDecodeChainFor(int32_t rounds, const uint8_t* keys, uint8_t* data, int32_t size,
                            uint8_t* feedback) {
  switch (rounds) {
    case 10:
      HardwareDecodeChain<10, Cts>(keys, data, size, feedback);
      return true;
    case 12:
      HardwareDecodeChain<12, Cts>(keys, data, size, feedback);
      return true;
    case 14:
      HardwareDecodeChain<14, Cts>(keys, data, size, feedback);
      return true;
    default:
      return false;
  }
}
#endif

}  // namespace

void TCipher_Rijndael::EncodeBlocks(const uint8_t* in, uint8_t* out, int32_t size) {
#if NVL_HAVE_AES_INSTRUCTIONS
  if (FHardware &&
      (Mode() == cmCTS ? HardwareEncodeChainFor<true>(FRounds, FHardwareKeys, in, out, size, Feedback())
                       : HardwareEncodeChainFor<false>(FRounds, FHardwareKeys, in, out, size, Feedback())))
    return;
#endif
  TCipher::EncodeBlocks(in, out, size);
}

void TCipher_Rijndael::DecodeBlocks(uint8_t* data, int32_t size) {
#if NVL_HAVE_AES_INSTRUCTIONS
  const uint8_t* keys = FHardwareKeys + 15 * 16;
  if (FHardware && (Mode() == cmCTS ? HardwareDecodeChainFor<true>(FRounds, keys, data, size, Feedback())
                                    : HardwareDecodeChainFor<false>(FRounds, keys, data, size, Feedback())))
    return;
#endif
  TCipher::DecodeBlocks(data, size);
}

void TCipher_Rijndael::Encode(uint8_t* block) {
#if NVL_HAVE_AES_INSTRUCTIONS
  if (FHardware) return HardwareEncode(FHardwareKeys, FRounds, block);
#endif
  const uint32_t* rk = Schedule();
  uint32_t s0 = vcl::LoadBE32(block) ^ rk[0];
  uint32_t s1 = vcl::LoadBE32(block + 4) ^ rk[1];
  uint32_t s2 = vcl::LoadBE32(block + 8) ^ rk[2];
  uint32_t s3 = vcl::LoadBE32(block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    const uint32_t t0 = kT.Te[0][s0 >> 24] ^ kT.Te[1][(s1 >> 16) & 0xFF] ^ kT.Te[2][(s2 >> 8) & 0xFF] ^
                        kT.Te[3][s3 & 0xFF] ^ rk[0];
    const uint32_t t1 = kT.Te[0][s1 >> 24] ^ kT.Te[1][(s2 >> 16) & 0xFF] ^ kT.Te[2][(s3 >> 8) & 0xFF] ^
                        kT.Te[3][s0 & 0xFF] ^ rk[1];
    const uint32_t t2 = kT.Te[0][s2 >> 24] ^ kT.Te[1][(s3 >> 16) & 0xFF] ^ kT.Te[2][(s0 >> 8) & 0xFF] ^
                        kT.Te[3][s1 & 0xFF] ^ rk[2];
    const uint32_t t3 = kT.Te[0][s3 >> 24] ^ kT.Te[1][(s0 >> 16) & 0xFF] ^ kT.Te[2][(s1 >> 8) & 0xFF] ^
                        kT.Te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kSBox[a >> 24]} << 24) | (uint32_t{kSBox[(b >> 16) & 0xFF]} << 16) |
           (uint32_t{kSBox[(c >> 8) & 0xFF]} << 8) | kSBox[d & 0xFF];
  };
  vcl::StoreBE32(block, last(s0, s1, s2, s3) ^ rk[0]);
  vcl::StoreBE32(block + 4, last(s1, s2, s3, s0) ^ rk[1]);
  vcl::StoreBE32(block + 8, last(s2, s3, s0, s1) ^ rk[2]);
  vcl::StoreBE32(block + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::Decode(uint8_t* block) {
#if NVL_HAVE_AES_INSTRUCTIONS
  if (FHardware) return HardwareDecode(FHardwareKeys + 15 * 16, FRounds, block);
#endif
  const uint32_t* rk = Schedule() + kDecodeKeys;
  uint32_t s0 = vcl::LoadBE32(block) ^ rk[0];
  uint32_t s1 = vcl::LoadBE32(block + 4) ^ rk[1];
  uint32_t s2 = vcl::LoadBE32(block + 8) ^ rk[2];
  uint32_t s3 = vcl::LoadBE32(block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    const uint32_t t0 = kT.Td[0][s0 >> 24] ^ kT.Td[1][(s3 >> 16) & 0xFF] ^ kT.Td[2][(s2 >> 8) & 0xFF] ^
                        kT.Td[3][s1 & 0xFF] ^ rk[0];
    const uint32_t t1 = kT.Td[0][s1 >> 24] ^ kT.Td[1][(s0 >> 16) & 0xFF] ^ kT.Td[2][(s3 >> 8) & 0xFF] ^
                        kT.Td[3][s2 & 0xFF] ^ rk[1];
    const uint32_t t2 = kT.Td[0][s2 >> 24] ^ kT.Td[1][(s1 >> 16) & 0xFF] ^ kT.Td[2][(s0 >> 8) & 0xFF] ^
                        kT.Td[3][s3 & 0xFF] ^ rk[2];
    const uint32_t t3 = kT.Td[0][s3 >> 24] ^ kT.Td[1][(s2 >> 16) & 0xFF] ^ kT.Td[2][(s1 >> 8) & 0xFF] ^
                        kT.Td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t{kInvSBox[a >> 24]} << 24) | (uint32_t{kInvSBox[(b >> 16) & 0xFF]} << 16) |
           (uint32_t{kInvSBox[(c >> 8) & 0xFF]} << 8) | kInvSBox[d & 0xFF];
  };
  vcl::StoreBE32(block, last(s0, s3, s2, s1) ^ rk[0]);
  vcl::StoreBE32(block + 4, last(s1, s0, s3, s2) ^ rk[1]);
  vcl::StoreBE32(block + 8, last(s2, s1, s0, s3) ^ rk[2]);
  vcl::StoreBE32(block + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

}  // namespace nvl
