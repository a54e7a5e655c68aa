// Page encryption and hashing against Crypto++ in the same run.
//
// Page: one 4096-byte buffer under each of the eight choices, in two forms: the
// per-buffer recipe (a cipher built, keyed and freed for every page) and the
// prepared form (keyed once, reused).  The peer is Crypto++'s CBC mode of the
// same block cipher, keyed once: the same block work per page as cmCTS.
// Crypto++ picks AES-NI where the processor has it, and so does Rijndael here;
// the "NoAESNI" rows switch it off on both sides, so that the table-based
// implementations meet as well.
//
// Hash: 1 MiB through each hash against Crypto++'s MD4, RIPEMD-128, RIPEMD-256.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cpu.h>
#include <cryptopp/des.h>
#include <cryptopp/md4.h>
#include <cryptopp/modes.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <vector>

#include "nivoladb/streams/NVLCipher.h"
#include "nivoladb/streams/NVLSecurity.h"

namespace {

constexpr int32_t kPage = 4096;
const std::string kPassword = "a database password";

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 131 + 7);
  return d;
}

void PerBuffer(benchmark::State& state, nvl::TNVLCryptoAlgorithm a, bool encrypt) {
  std::vector<uint8_t> page = Data(kPage);
  for (auto _ : state) {
    if (encrypt)
      nvl::NVLEncryptBuffer(a, page.data(), kPage, kPassword);
    else
      nvl::NVLDecryptBuffer(a, page.data(), kPage, kPassword);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * kPage);
}

// Rijndael chooses its implementation when it is keyed: the switch only has to
// hold while the page cipher is built.
void Prepared(benchmark::State& state, nvl::TNVLCryptoAlgorithm a, bool encrypt, bool aesNi = true) {
  std::vector<uint8_t> page = Data(kPage);
  const bool saved = nvl::TCipher_Rijndael::AESInstructionsEnabled();
  nvl::TCipher_Rijndael::SetAESInstructionsEnabled(aesNi);
  nvl::TNVLPageCipher cipher(a, kPassword);
  nvl::TCipher_Rijndael::SetAESInstructionsEnabled(saved);
  for (auto _ : state) {
    if (encrypt)
      cipher.EncryptBuffer(page.data(), kPage);
    else
      cipher.DecryptBuffer(page.data(), kPage);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * kPage);
}

// Switches Crypto++'s AES-NI path off for the life of the object.
struct AesNiOff {
  bool Saved;
  AesNiOff() : Saved((CryptoPP::HasAESNI(), CryptoPP::g_hasAESNI)) { CryptoPP::g_hasAESNI = false; }
  ~AesNiOff() { CryptoPP::g_hasAESNI = Saved; }
};

template <class Cipher>
void PeerCbc(benchmark::State& state, size_t keySize, bool encrypt, bool aesNi) {
  std::unique_ptr<AesNiOff> off;
  if (!aesNi) off = std::make_unique<AesNiOff>();
  std::vector<uint8_t> page = Data(kPage), out(kPage), key = Data(keySize);
  const std::vector<uint8_t> iv(Cipher::BLOCKSIZE, 0xFF);
  typename CryptoPP::CBC_Mode<Cipher>::Encryption enc(key.data(), key.size(), iv.data());
  typename CryptoPP::CBC_Mode<Cipher>::Decryption dec(key.data(), key.size(), iv.data());
  for (auto _ : state) {
    if (encrypt) {
      enc.Resynchronize(iv.data());
      enc.ProcessData(out.data(), page.data(), kPage);
    } else {
      dec.Resynchronize(iv.data());
      dec.ProcessData(out.data(), page.data(), kPage);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPage);
}

void OurHash(benchmark::State& state, nvl::THashClass cls) {
  const std::vector<uint8_t> data = Data(1 << 20);
  for (auto _ : state) {
    auto h = cls->Create();
    h->Init();
    h->Calc(data.data(), static_cast<int32_t>(data.size()));
    h->Done();
    benchmark::DoNotOptimize(h->DigestKey());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

template <class Hash>
void PeerHash(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(1 << 20);
  uint8_t digest[Hash::DIGESTSIZE];
  for (auto _ : state) {
    Hash h;
    h.Update(data.data(), data.size());
    h.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

struct Choice {
  nvl::TNVLCryptoAlgorithm Algorithm;
  void (*Peer)(benchmark::State&, size_t, bool, bool);
  size_t KeySize;
  bool HasAesNiRow;
};

const Choice kChoices[] = {
    {nvl::craRijndael_128, &PeerCbc<CryptoPP::AES>, 16, true},
    {nvl::craRijndael_256, &PeerCbc<CryptoPP::AES>, 32, true},
    {nvl::craDES_Single, &PeerCbc<CryptoPP::DES>, 8, false},
    {nvl::craDES_Triple, &PeerCbc<CryptoPP::DES_EDE3>, 24, false},
    {nvl::craBlowfish, &PeerCbc<CryptoPP::Blowfish>, 32, false},
    {nvl::craTwofish_128, &PeerCbc<CryptoPP::Twofish>, 16, false},
    {nvl::craTwofish_256, &PeerCbc<CryptoPP::Twofish>, 32, false},
    {nvl::craSquare, &PeerCbc<CryptoPP::Square>, 16, false},
};

int Register() {
  for (const Choice& c : kChoices) {
    const std::string name = nvl::CryptoAlgorithmNames[c.Algorithm];
    for (bool encrypt : {true, false}) {
      const std::string dir = encrypt ? "/Encrypt" : "/Decrypt";
      benchmark::RegisterBenchmark(("Page/" + name + dir + "/Prepared").c_str(),
                                   [=](benchmark::State& s) { Prepared(s, c.Algorithm, encrypt); });
      benchmark::RegisterBenchmark(("Page/" + name + dir + "/CryptoppCBC").c_str(),
                                   [=](benchmark::State& s) { c.Peer(s, c.KeySize, encrypt, true); });
      if (c.HasAesNiRow) {
        benchmark::RegisterBenchmark(("Page/" + name + dir + "/Prepared_NoAESNI").c_str(),
                                     [=](benchmark::State& s) { Prepared(s, c.Algorithm, encrypt, false); });
        benchmark::RegisterBenchmark(("Page/" + name + dir + "/CryptoppCBC_NoAESNI").c_str(),
                                     [=](benchmark::State& s) { c.Peer(s, c.KeySize, encrypt, false); });
      }
      benchmark::RegisterBenchmark(("Page/" + name + dir + "/PerBuffer").c_str(),
                                   [=](benchmark::State& s) { PerBuffer(s, c.Algorithm, encrypt); });
    }
  }
  benchmark::RegisterBenchmark("Hash1MiB/MD4/Nivola",
                               [](benchmark::State& s) { OurHash(s, nvl::THash_MD4::Class()); });
  benchmark::RegisterBenchmark("Hash1MiB/MD4/Cryptopp", &PeerHash<CryptoPP::Weak::MD4>);
  benchmark::RegisterBenchmark("Hash1MiB/RipeMD128/Nivola",
                               [](benchmark::State& s) { OurHash(s, nvl::THash_RipeMD128::Class()); });
  benchmark::RegisterBenchmark("Hash1MiB/RipeMD128/Cryptopp", &PeerHash<CryptoPP::RIPEMD128>);
  benchmark::RegisterBenchmark("Hash1MiB/RipeMD256/Nivola",
                               [](benchmark::State& s) { OurHash(s, nvl::THash_RipeMD256::Class()); });
  benchmark::RegisterBenchmark("Hash1MiB/RipeMD256/Cryptopp", &PeerHash<CryptoPP::RIPEMD256>);
  return 0;
}

const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
