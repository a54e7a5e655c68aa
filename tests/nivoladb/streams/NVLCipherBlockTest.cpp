// The block transforms of the seven cipher classes against published vectors,
// Nettle, Crypto++ and Crypto++'s known-answer files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "CipherOracle.h"
#include "nivoladb/streams/NVLCipher.h"

namespace nvl {
namespace {

using oracle::Bytes;
using oracle::FromHex;
using oracle::ToHex;

template <class C>
std::unique_ptr<TCipher> Keyed(const Bytes& key) {
  auto c = std::make_unique<C>();
  c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
  return c;
}

// Random keys of every accepted length and random blocks, both directions.
void CompareWithOracle(const std::function<std::unique_ptr<TCipher>(const Bytes&)>& ours,
                       const std::function<oracle::Block(const Bytes&)>& theirs, size_t minKey, size_t maxKey,
                       uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t n = minKey; n <= maxKey; ++n) {
    for (int trial = 0; trial < 3; ++trial) {
      const Bytes key = oracle::Random(rng, n);
      auto c = ours(key);
      const oracle::Block o = theirs(key);
      ASSERT_EQ(static_cast<size_t>(c->BlockSize()), o.Size);
      Bytes plain = oracle::Random(rng, o.Size), a = plain, b = plain;
      c->Encode(a.data());
      o.Enc(b.data());
      ASSERT_EQ(ToHex(a), ToHex(b)) << "key length " << n;
      c->Decode(a.data());
      ASSERT_EQ(ToHex(a), ToHex(plain)) << "key length " << n;
    }
  }
}

// Checks every line "key plain cipher" (hex) of one of Crypto++'s known-answer
// files in both directions; returns the number of lines.
template <class C>
int CheckKnownAnswers(const std::string& file) {
  std::ifstream in("/usr/share/crypto++/TestData/" + file);
  EXPECT_TRUE(in) << "libcrypto++-utils provides " << file;
  std::string key, plain, cipher;
  int lines = 0;
  while (in >> key >> plain >> cipher) {
    auto c = Keyed<C>(FromHex(key));
    Bytes b = FromHex(plain);
    c->Encode(b.data());
    EXPECT_EQ(ToHex(b), ToHex(FromHex(cipher))) << key << " " << plain;
    c->Decode(b.data());
    EXPECT_EQ(ToHex(b), ToHex(FromHex(plain)));
    ++lines;
  }
  return lines;
}

// Runs a check under each Rijndael implementation the processor offers: the
// table one always, the AES instructions where the processor has them.
void ForEachRijndaelImplementation(const std::function<void()>& check) {
  struct Restore {
    bool Saved = TCipher_Rijndael::AESInstructionsEnabled();
    ~Restore() { TCipher_Rijndael::SetAESInstructionsEnabled(Saved); }
  } restore;
  for (bool hardware : {false, true}) {
    if (hardware && !TCipher_Rijndael::AESInstructionsAvailable()) continue;
    SCOPED_TRACE(hardware ? "AES instructions" : "tables");
    TCipher_Rijndael::SetAESInstructionsEnabled(hardware);
    TCipher_Rijndael probe;
    probe.Init("k", 1, nullptr);
    ASSERT_EQ(probe.UsesAESInstructions(), hardware);
    check();
  }
}

TEST(NVLCipherBlock, RijndaelFips197Vectors) {
  ForEachRijndaelImplementation([] {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
      const char* key;
      int32_t rounds;
      const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& tc : cases) {
      const Bytes key = FromHex(tc.key);
      TCipher_Rijndael c;
      c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
      EXPECT_EQ(c.Rounds(), tc.rounds);
      Bytes b = plain;
      c.Encode(b.data());
      EXPECT_EQ(ToHex(b), tc.cipher);
      c.Decode(b.data());
      EXPECT_EQ(ToHex(b), ToHex(plain));
    }
  });
}

TEST(NVLCipherBlock, RijndaelPadsShortKeysAgainstNettle) {
  ForEachRijndaelImplementation([] {
    // Lengths 0 to 32: 0 is the all-zero 128-bit key, 20 a 192-bit key ending in
    // four zero bytes.
    CompareWithOracle(Keyed<TCipher_Rijndael>, oracle::Aes, 0, 32, 1);
    TCipher_Rijndael c;
    c.Init(nullptr, 0, nullptr);
    EXPECT_EQ(c.Rounds(), 10);
    const Bytes k20(20, 7);
    c.Init(k20.data(), 20, nullptr);
    EXPECT_EQ(c.Rounds(), 12);
  });
}

TEST(NVLCipherBlock, RijndaelKnownAnswersOfCryptopp) {
  ForEachRijndaelImplementation([] {
    EXPECT_EQ(CheckKnownAnswers<TCipher_Rijndael>("rijndael.dat"), 9);
  });
}

// Both implementations give the same bytes and leave the same chaining state in
// every mode, for every key length and for data of whole and partial blocks up
// to a page and beyond.
TEST(NVLCipherBlock, RijndaelImplementationsAgreeInEveryMode) {
  if (!TCipher_Rijndael::AESInstructionsAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  struct Restore {
    bool Saved = TCipher_Rijndael::AESInstructionsEnabled();
    ~Restore() { TCipher_Rijndael::SetAESInstructionsEnabled(Saved); }
  } restore;
  std::mt19937 rng(17);
  const TCipherMode modes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};
  const int32_t sizes[] = {0,   1,   15,  16,  17,  31,   32,   48,   127,
                           128, 129, 144, 255, 256, 1000, 4096, 4097, 8192};
  for (size_t keyLength : {0u, 5u, 16u, 20u, 24u, 31u, 32u}) {
    const Bytes key = oracle::Random(rng, keyLength);
    const Bytes vector = oracle::Random(rng, 16);
    for (TCipherMode mode : modes) {
      for (int32_t size : sizes) {
        if (mode == cmECB && size % 16 != 0) continue;
        SCOPED_TRACE(::testing::Message()
                     << "key " << keyLength << " mode " << int{mode} << " size " << size);
        const Bytes plain = oracle::Random(rng, static_cast<size_t>(size));
        Bytes encoded[2], decoded[2], chain[2], mac[2];
        for (int hardware = 0; hardware < 2; ++hardware) {
          TCipher_Rijndael::SetAESInstructionsEnabled(hardware != 0);
          TCipher_Rijndael c;
          c.SetMode(mode);
          // Every other key also uses the encrypted all-0xFF vector.
          c.Init(key.data(), static_cast<int32_t>(key.size()), keyLength % 2 ? nullptr : vector.data());
          ASSERT_EQ(c.UsesAESInstructions(), hardware != 0);
          Bytes out(plain.size());
          // Two calls continue one chain: the state between them must agree too.
          const int32_t half = size / 32 * 16;
          c.EncodeBuffer(plain.data(), out.data(), half);
          c.EncodeBuffer(plain.data() + half, out.data() + half, size - half);
          chain[hardware].assign(c.ChainingValue(), c.ChainingValue() + 16);
          c.Done();
          mac[hardware].assign(c.ScratchBlock(), c.ScratchBlock() + 16);
          encoded[hardware] = out;
          Bytes back = out;
          c.DecodeBuffer(back.data(), back.data(), size);
          decoded[hardware] = back;
        }
        EXPECT_EQ(ToHex(encoded[1]), ToHex(encoded[0]));
        EXPECT_EQ(ToHex(chain[1]), ToHex(chain[0]));
        EXPECT_EQ(ToHex(mac[1]), ToHex(mac[0]));
        EXPECT_EQ(ToHex(decoded[1]), ToHex(decoded[0]));
        if (mode < cmCTSMAC) {
          EXPECT_EQ(ToHex(decoded[0]), ToHex(plain));
        }
      }
    }
  }
}

TEST(NVLCipherBlock, DesAndTripleDesAgainstNettle) {
  CompareWithOracle(Keyed<TCipher_1DES>, oracle::Des, 0, 8, 2);
  // 16-byte keys leave K3 zero (the oracle pads the same way, unlike the usual
  // two-key triple DES).
  CompareWithOracle(Keyed<TCipher_3DES>, oracle::Des3, 0, 24, 3);
}

TEST(NVLCipherBlock, DesPublishedVectorAndEqualThirdsGiveSingleDes) {
  // FIPS 81 / the classic "Now is t" example.
  const Bytes key = FromHex("0123456789abcdef");
  Bytes b = FromHex("4e6f772069732074");
  Keyed<TCipher_1DES>(key)->Encode(b.data());
  EXPECT_EQ(ToHex(b), "3fa40e8a984d4815");

  Bytes k3;
  for (int i = 0; i < 3; ++i) k3.insert(k3.end(), key.begin(), key.end());
  Bytes t = FromHex("4e6f772069732074");
  Keyed<TCipher_3DES>(k3)->Encode(t.data());
  EXPECT_EQ(ToHex(t), "3fa40e8a984d4815");
}

TEST(NVLCipherBlock, TripleDesLanes) {
  CompareWithOracle(Keyed<TCipher_3TDES>, oracle::Des3Lanes, 16, 24, 4);

  std::mt19937 rng(5);
  const Bytes key = oracle::Random(rng, 24);
  auto c = Keyed<TCipher_3TDES>(key);
  const Bytes plain = oracle::Random(rng, 24);
  Bytes out = plain;
  c->Encode(out.data());
  // Lane 3 is plain EDE3 of input bytes 16-23.
  Bytes lane3(plain.begin() + 16, plain.end());
  oracle::Des3(key).Enc(lane3.data());
  EXPECT_EQ(ToHex(out.data() + 16, 8), ToHex(lane3));
  // A change in lane 1 or lane 2 reaches both of them and never lane 3.
  for (size_t at : {size_t{0}, size_t{13}}) {
    Bytes p2 = plain;
    p2[at] ^= 1;
    c->Encode(p2.data());
    EXPECT_NE(ToHex(p2.data(), 8), ToHex(out.data(), 8));
    EXPECT_NE(ToHex(p2.data() + 8, 8), ToHex(out.data() + 8, 8));
    EXPECT_EQ(ToHex(p2.data() + 16, 8), ToHex(out.data() + 16, 8));
  }
}

TEST(NVLCipherBlock, BlowfishAgainstNettleAndCryptopp) {
  CompareWithOracle(Keyed<TCipher_Blowfish>, oracle::Blowfish, 4, 56, 6);
  // A published vector (key 0123456789ABCDEF, plain 1111111111111111).
  const Bytes key = FromHex("0123456789abcdef");
  Bytes b = FromHex("1111111111111111");
  Keyed<TCipher_Blowfish>(key)->Encode(b.data());
  EXPECT_EQ(ToHex(b), "61f9c3802281b096");
}

// The published key schedule, which the real class never uses.
class PublishedTwofish : public TCipher_Twofish {
 public:
  PublishedTwofish() : TCipher_Twofish(TCipher_Twofish::Class(), nullptr) { Construct({}); }

 protected:
  bool PublishedSubkeyRule() const override { return true; }
};

TEST(NVLCipherBlock, TwofishDataPathMatchesPublishedCipher) {
  CompareWithOracle(
      Keyed<PublishedTwofish>, [](const Bytes& k) { return oracle::Twofish(k, false); }, 0, 32, 7);
  // First known answers of twofishv.dat (the all-zero 128-bit key).
  auto c = Keyed<PublishedTwofish>(Bytes(16, 0));
  Bytes b(16, 0);
  c->Encode(b.data());
  EXPECT_EQ(ToHex(b), "9f589f5cf6122c32b6bfec2f2ae8c35a");
}

TEST(NVLCipherBlock, TwofishOwnSubkeyRule) {
  CompareWithOracle(
      Keyed<TCipher_Twofish>, [](const Bytes& k) { return oracle::Twofish(k, true); }, 0, 32, 8);
  auto c = Keyed<TCipher_Twofish>(Bytes(16, 0));
  Bytes b(16, 0);
  c->Encode(b.data());
  EXPECT_NE(ToHex(b), "9f589f5cf6122c32b6bfec2f2ae8c35a");
}

TEST(NVLCipherBlock, SquareKnownAnswersAndCryptopp) {
  EXPECT_GT(CheckKnownAnswers<TCipher_Square>("squareva.dat"), 3);
  CompareWithOracle(Keyed<TCipher_Square>, oracle::Square, 0, 16, 9);
}

}  // namespace
}  // namespace nvl
