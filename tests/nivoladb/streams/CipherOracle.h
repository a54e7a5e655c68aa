// Independent reference implementations for the cipher and hash tests: the
// primitives come from Nettle and Crypto++, and the chaining rules that are this
// library's own (cmCTS, the tail rule, the 24-byte-block triple DES, Twofish's
// odd subkeys) are modelled here on top of them, written from their definitions
// and sharing no code with the library.
#pragma once

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1

#include <cryptopp/blowfish.h>
#include <cryptopp/md4.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/des.h>
#include <nettle/twofish.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) {
  return ToHex(b.data(), b.size());
}
inline std::string ToHex(const std::string& b) {
  return ToHex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

inline Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

template <class H>
Bytes Digest(const void* data, size_t n) {
  H h;
  h.Update(static_cast<const CryptoPP::byte*>(data), n);
  Bytes out(h.DigestSize());
  h.Final(out.data());
  return out;
}
inline Bytes MD4(const Bytes& d) {
  return Digest<CryptoPP::Weak::MD4>(d.data(), d.size());
}
inline Bytes RipeMD128(const void* d, size_t n) {
  return Digest<CryptoPP::RIPEMD128>(d, n);
}
inline Bytes RipeMD256(const void* d, size_t n) {
  return Digest<CryptoPP::RIPEMD256>(d, n);
}

// One block transform in both directions.
struct Block {
  size_t Size = 0;
  std::function<void(uint8_t*)> Enc, Dec;
};

inline Bytes Padded(const Bytes& key, size_t n) {
  Bytes k(n, 0);
  std::copy_n(key.begin(), std::min(n, key.size()), k.begin());
  return k;
}

// AES with the key zero-padded to 16, 24 or 32 bytes.
inline Block Aes(const Bytes& key) {
  struct Ctx {
    size_t n;
    aes128_ctx e128, d128;
    aes192_ctx e192, d192;
    aes256_ctx e256, d256;
  };
  auto c = std::make_shared<Ctx>();
  c->n = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  const Bytes k = Padded(key, c->n);
  if (c->n == 16) {
    aes128_set_encrypt_key(&c->e128, k.data());
    aes128_set_decrypt_key(&c->d128, k.data());
  } else if (c->n == 24) {
    aes192_set_encrypt_key(&c->e192, k.data());
    aes192_set_decrypt_key(&c->d192, k.data());
  } else {
    aes256_set_encrypt_key(&c->e256, k.data());
    aes256_set_decrypt_key(&c->d256, k.data());
  }
  return {16,
          [c](uint8_t* b) {
            if (c->n == 16) aes128_encrypt(&c->e128, 16, b, b);
            if (c->n == 24) aes192_encrypt(&c->e192, 16, b, b);
            if (c->n == 32) aes256_encrypt(&c->e256, 16, b, b);
          },
          [c](uint8_t* b) {
            if (c->n == 16) aes128_decrypt(&c->d128, 16, b, b);
            if (c->n == 24) aes192_decrypt(&c->d192, 16, b, b);
            if (c->n == 32) aes256_decrypt(&c->d256, 16, b, b);
          }};
}

inline Block Des(const Bytes& key) {
  auto c = std::make_shared<des_ctx>();
  des_set_key(c.get(), Padded(key, 8).data());
  return {8, [c](uint8_t* b) { des_encrypt(c.get(), 8, b, b); },
          [c](uint8_t* b) { des_decrypt(c.get(), 8, b, b); }};
}

// EDE triple DES with the key zero-padded to 24 bytes (so a 16-byte key has
// K3 = 0, unlike the usual two-key form).
inline Block Des3(const Bytes& key) {
  auto c = std::make_shared<des3_ctx>();
  des3_set_key(c.get(), Padded(key, 24).data());
  return {8, [c](uint8_t* b) { des3_encrypt(c.get(), 8, b, b); },
          [c](uint8_t* b) { des3_decrypt(c.get(), 8, b, b); }};
}

// Three DES lanes with bytes 4-7 and 8-11 exchanged between the passes.
inline Block Des3Lanes(const Bytes& key) {
  const Bytes k = Padded(key, 24);
  auto d1 = std::make_shared<Block>(Des(Bytes(k.begin(), k.begin() + 8)));
  auto d2 = std::make_shared<Block>(Des(Bytes(k.begin() + 8, k.begin() + 16)));
  auto d3 = std::make_shared<Block>(Des(Bytes(k.begin() + 16, k.end())));
  auto swap = [](uint8_t* b) {
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
  };
  auto lanes = [](uint8_t* b, const std::function<void(uint8_t*)>& f) {
    f(b);
    f(b + 8);
    f(b + 16);
  };
  return {24,
          [=](uint8_t* b) {
            lanes(b, d1->Enc);
            swap(b);
            lanes(b, d2->Dec);
            swap(b);
            lanes(b, d3->Enc);
          },
          [=](uint8_t* b) {
            lanes(b, d3->Dec);
            swap(b);
            lanes(b, d2->Enc);
            swap(b);
            lanes(b, d1->Dec);
          }};
}

inline Block Blowfish(const Bytes& key) {
  if (key.size() >= BLOWFISH_MIN_KEY_SIZE) {
    auto c = std::make_shared<blowfish_ctx>();
    if (!blowfish_set_key(c.get(), key.size(), key.data())) throw std::runtime_error("weak Blowfish key");
    return {8, [c](uint8_t* b) { blowfish_encrypt(c.get(), 8, b, b); },
            [c](uint8_t* b) { blowfish_decrypt(c.get(), 8, b, b); }};
  }
  auto e = std::make_shared<CryptoPP::Blowfish::Encryption>(key.data(), key.size());
  auto d = std::make_shared<CryptoPP::Blowfish::Decryption>(key.data(), key.size());
  return {8, [e](uint8_t* b) { e->ProcessBlock(b); }, [d](uint8_t* b) { d->ProcessBlock(b); }};
}

// Twofish with the key zero-padded to 16, 24 or 32 bytes.  With `ownRule` the
// odd subkeys are rebuilt by the rule ROL(A + (B >> 1), 9): Nettle's schedule
// holds the published K[2i] = A + B and K[2i+1] = ROL(A + 2B, 9), from which
// B = ROR(K[2i+1], 9) - K[2i] and A = K[2i] - B.
inline Block Twofish(const Bytes& key, bool ownRule) {
  auto c = std::make_shared<twofish_ctx>();
  const size_t n = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  twofish_set_key(c.get(), n, Padded(key, n).data());
  if (ownRule) {
    for (int i = 0; i < 20; ++i) {
      const uint32_t b = std::rotr(c->keys[2 * i + 1], 9) - c->keys[2 * i];
      const uint32_t a = c->keys[2 * i] - b;
      c->keys[2 * i + 1] = std::rotl(a + (b >> 1), 9);
    }
  }
  return {16, [c](uint8_t* b) { twofish_encrypt(c.get(), 16, b, b); },
          [c](uint8_t* b) { twofish_decrypt(c.get(), 16, b, b); }};
}

inline Block Square(const Bytes& key) {
  const Bytes k = Padded(key, 16);
  auto e = std::make_shared<CryptoPP::Square::Encryption>(k.data(), 16);
  auto d = std::make_shared<CryptoPP::Square::Decryption>(k.data(), 16);
  return {16, [e](uint8_t* b) { e->ProcessBlock(b); }, [d](uint8_t* b) { d->ProcessBlock(b); }};
}

// The chaining rules of cmCTS and cmCBC with their tail rule, from their
// definitions: whole blocks C = E(P ^ F) with F = C ^ F (CTS) or F = C (CBC);
// a tail of r bytes is xored with the first r bytes of X = E(F), and F ^= X.
// `f` carries over between calls.
inline void Chain(const Block& blk, bool cts, bool encrypt, Bytes& f, uint8_t* data, size_t n) {
  const size_t bs = blk.Size;
  size_t i = 0;
  for (; i + bs <= n; i += bs) {
    uint8_t* p = data + i;
    if (encrypt) {
      for (size_t j = 0; j < bs; ++j) p[j] ^= f[j];
      blk.Enc(p);
      for (size_t j = 0; j < bs; ++j) f[j] = cts ? static_cast<uint8_t>(f[j] ^ p[j]) : p[j];
    } else {
      const Bytes c(p, p + bs);
      blk.Dec(p);
      for (size_t j = 0; j < bs; ++j) p[j] ^= f[j];
      for (size_t j = 0; j < bs; ++j) f[j] = cts ? static_cast<uint8_t>(f[j] ^ c[j]) : c[j];
    }
  }
  if (i < n) {
    Bytes x = f;
    blk.Enc(x.data());
    for (size_t j = 0; i + j < n; ++j) data[i + j] ^= x[j];
    for (size_t j = 0; j < bs; ++j) f[j] ^= x[j];
  }
}

}  // namespace oracle
