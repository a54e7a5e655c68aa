// The eight page-encryption choices against an independent model of the
// recipe, and the prepared form against the per-buffer form.
#include <gtest/gtest.h>

#include "CipherOracle.h"
#include "nivoladb/streams/NVLSecurity.h"

namespace nvl {
namespace {

using oracle::Bytes;
using oracle::ToHex;

constexpr TNVLCryptoAlgorithm kAll[] = {craRijndael_128, craRijndael_256, craDES_Single,  craDES_Triple,
                                        craBlowfish,     craTwofish_128,  craTwofish_256, craSquare};

// The recipe from its description: key = the first bytes of RIPEMD-128/256 of
// the password (as many as the cipher takes), cmCTS from an all-0xFF vector.
Bytes Model(TNVLCryptoAlgorithm a, const std::string& password, Bytes data, bool encrypt) {
  // Chooses the 32-byte digest. Blowfish belongs here although its name gives no key size, while
  // triple DES stays with the 16-byte digest.
  const bool wide = a == craRijndael_256 || a == craBlowfish || a == craTwofish_256;
  Bytes d = wide ? oracle::RipeMD256(password.data(), password.size())
                 : oracle::RipeMD128(password.data(), password.size());
  oracle::Block blk;
  switch (a) {
    case craRijndael_128:
    case craRijndael_256:
      blk = oracle::Aes(d);
      break;
    case craDES_Single:
      // Single DES takes the first 8 of the 16 digest bytes.
      blk = oracle::Des(Bytes(d.begin(), d.begin() + 8));
      break;
    case craDES_Triple:
      blk = oracle::Des3Lanes(d);  // 16 key bytes: K3 is zero
      break;
    case craBlowfish:
      blk = oracle::Blowfish(d);
      break;
    case craTwofish_128:
    case craTwofish_256:
      blk = oracle::Twofish(d, true);
      break;
    case craSquare:
      blk = oracle::Square(d);
      break;
  }
  // The start vector is one block of the chosen cipher, so its length follows blk.Size.
  Bytes f(blk.Size, 0xFF);
  oracle::Chain(blk, true, encrypt, f, data.data(), data.size());
  return data;
}

// The passwords are empty, one with a byte above 0x7F, and one of 70 bytes, which is longer than
// the 64-byte block of RIPEMD and so needs a second hashing step.
TEST(NVLSecurity, EveryChoiceMatchesTheModel) {
  std::mt19937 rng(31);
  for (const std::string& password : {std::string(), std::string("p\xE4sswort"), std::string(70, 'x')}) {
    for (TNVLCryptoAlgorithm a : kAll) {
      // The lengths cover nothing, a single byte, one byte less and one byte more than a 16-byte
      // block, and a whole page.
      for (size_t n : {0, 1, 15, 17, 4096}) {
        const Bytes plain = oracle::Random(rng, n);
        Bytes buf = plain;
        NVLEncryptBuffer(a, buf.data(), static_cast<int32_t>(n), password);
        // Encryption works in place and keeps the length; comparing hex strings makes a mismatch
        // readable.
        ASSERT_EQ(ToHex(buf), ToHex(Model(a, password, plain, true)))
            << CryptoAlgorithmNames[a] << " length " << n << " password length " << password.size();
        NVLDecryptBuffer(a, buf.data(), static_cast<int32_t>(n), password);
        ASSERT_EQ(ToHex(buf), ToHex(plain)) << CryptoAlgorithmNames[a] << " length " << n;
      }
    }
  }
}

TEST(NVLSecurity, PreparedFormGivesTheSameBytes) {
  std::mt19937 rng(32);
  for (TNVLCryptoAlgorithm a : kAll) {
    TNVLPageCipher prepared(a, "database password");
    EXPECT_EQ(prepared.Algorithm(), a);
    // One prepared object serves changing lengths. The second 4096 after 17 shows that an earlier
    // buffer leaves nothing behind that alters a later one, and the decryption in between uses the
    // same object.
    for (size_t n : {4096, 17, 4096, 0, 256}) {
      const Bytes plain = oracle::Random(rng, n);
      Bytes once = plain, reused = plain;
      NVLEncryptBuffer(a, once.data(), static_cast<int32_t>(n), "database password");
      prepared.EncryptBuffer(reused.data(), static_cast<int32_t>(n));
      ASSERT_EQ(ToHex(reused), ToHex(once)) << CryptoAlgorithmNames[a] << " length " << n;
      prepared.DecryptBuffer(reused.data(), static_cast<int32_t>(n));
      ASSERT_EQ(ToHex(reused), ToHex(plain));
    }
  }
}

// Nothing in the recipe varies per buffer, so equal pages under one password encrypt alike.
TEST(NVLSecurity, EqualBuffersEqualCiphertextWrongKeysDifferentBytes) {
  const Bytes page(4096, 0x20);
  Bytes a = page, b = page;
  NVLEncryptBuffer(craDES_Triple, a.data(), 4096, "pw");
  NVLEncryptBuffer(craDES_Triple, b.data(), 4096, "pw");
  EXPECT_EQ(ToHex(a), ToHex(b));
  // 170 whole 24-byte blocks and a 16-byte tail: the tail is encrypted too.
  EXPECT_NE(ToHex(a.data() + 4080, 16), ToHex(page.data() + 4080, 16));
  Bytes wrong = a;
  // A password that differs only in case is not reported as an error; the caller simply gets other
  // bytes. The same holds below for the right password with another cipher.
  NVLDecryptBuffer(craDES_Triple, wrong.data(), 4096, "pW");
  EXPECT_NE(ToHex(wrong), ToHex(page));
  Bytes other = a;
  NVLDecryptBuffer(craDES_Single, other.data(), 4096, "pw");
  EXPECT_NE(ToHex(other), ToHex(page));
  // A choice byte outside the eight leaves the buffer as it is.
  Bytes unknown = page;
  NVLEncryptBuffer(static_cast<TNVLCryptoAlgorithm>(9), unknown.data(), 4096, "pw");
  EXPECT_EQ(ToHex(unknown), ToHex(page));
}

TEST(NVLSecurity, ChoiceTable) {
  const char* names[] = {"Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
                         "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  // Both tables are indexed by the enumerator's value, so reordering the enumeration breaks this
  // check.
  for (TNVLCryptoAlgorithm a : kAll) EXPECT_STREQ(CryptoAlgorithmNames[a], names[a]);
  // The choice has to fit the single byte it is kept in.
  EXPECT_EQ(sizeof(TNVLCryptoAlgorithm), 1u);
  EXPECT_EQ(TNVLPassword().CryptoAlgorithm, craRijndael_128);
}

}  // namespace
}  // namespace nvl
