// The cipher framework: modes and their tail rules, key setup, wiping, errors,
// self tests, protection actions and the registries.
#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>

#include "CipherOracle.h"
#include "nivoladb/streams/NVLCipher.h"

namespace nvl {
namespace {

using oracle::Bytes;
using oracle::ToHex;

// 16 bytes, the length the aes128 functions of Nettle require.
const Bytes kKey = oracle::FromHex("2b7e151628aed2a6abf7158809cf4f3c");

// The start vector in its plain form. Without a vector from the caller, a cipher encrypts this
// block under its key and starts the chain from the result.
Bytes Ff(size_t n) {
  return Bytes(n, 0xFF);
}

// Returns an object at the start of its chain. A null iv makes the cipher derive the vector from
// the key, so two objects with the same key still agree.
std::unique_ptr<TCipher> Keyed(TCipherClass cls, const Bytes& key, const Bytes* iv, TCipherMode mode) {
  auto c = cls->Create();
  c->Init(key.data(), static_cast<int32_t>(key.size()), iv ? iv->data() : nullptr);
  c->SetMode(mode);
  return c;
}

// Continues the chain of c where the last call left it; call Done first to start afresh. The
// output is filled with 0xEE so that bytes the cipher fails to write show up as a mismatch.
Bytes Code(TCipher& c, bool encode, const Bytes& in) {
  Bytes out(in.size(), 0xEE);
  if (encode)
    c.EncodeBuffer(in.data(), out.data(), static_cast<int32_t>(in.size()));
  else
    c.DecodeBuffer(in.data(), out.data(), static_cast<int32_t>(in.size()));
  return out;
}

// Passes only when f throws ECipherException with exactly this code and message. Other exception
// types are not caught here and fail the test through the framework. Inside the function the
// template parameter hides the helper Code.
template <class Code>
void ExpectCipherError(int32_t code, const std::string& message, Code&& f) {
  try {
    f();
    ADD_FAILURE() << "no ECipherException";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(NVLCipher, SelfTestsOfEveryClass) {
  for (TCipherClass cls :
       {TCipher_Rijndael::Class(), TCipher_Blowfish::Class(), TCipher_1DES::Class(), TCipher_3DES::Class(),
        TCipher_3TDES::Class(), TCipher_Twofish::Class(), TCipher_Square::Class()})
    EXPECT_TRUE(cls->SelfTest()) << cls->ClassName();
  // A global switch that makes each self test report failure. It has to be set back at once, since
  // every later self test in the process reads it.
  InitTestIsOk = false;
  EXPECT_FALSE(TCipher_Rijndael::Class()->SelfTest());
  InitTestIsOk = true;
  // The self test runs with the key-size check off and restores it.
  CheckCipherKeySize = true;
  EXPECT_TRUE(TCipher_1DES::Class()->SelfTest());
  EXPECT_TRUE(CheckCipherKeySize);
  CheckCipherKeySize = false;
}

TEST(NVLCipher, CbcAndCfb8AgainstNettle) {
  std::mt19937 rng(21);
  const Bytes iv = oracle::Random(rng, 16);
  aes128_ctx enc, dec;
  aes128_set_encrypt_key(&enc, kKey.data());
  aes128_set_decrypt_key(&dec, kKey.data());
  // Whole blocks only, because Nettle's cbc_encrypt has no rule for a tail.
  for (size_t n : {0, 16, 64}) {
    const Bytes plain = oracle::Random(rng, n);
    // Nettle advances the vector in place, so it gets a copy and iv stays usable for the cipher
    // object.
    Bytes expected(n), v = iv;
    cbc_encrypt(&enc, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, v.data(), n, expected.data(),
                plain.data());
    auto c = Keyed(TCipher_Rijndael::Class(), kKey, &iv, cmCBC);
    EXPECT_EQ(ToHex(Code(*c, true, plain)), ToHex(expected)) << n;
    // Encryption has moved the chain on. Done takes it back to the initial vector, without which
    // the first block would decrypt wrongly.
    c->Done();
    EXPECT_EQ(ToHex(Code(*c, false, expected)), ToHex(plain)) << n;
  }
  // This mode codes one byte at a time, so lengths off the block boundary need no tail rule and
  // can be compared directly.
  for (size_t n : {1, 15, 17, 40}) {
    const Bytes plain = oracle::Random(rng, n);
    Bytes expected(n), v = iv;
    cfb8_encrypt(&enc, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, v.data(), n,
                 expected.data(), plain.data());
    auto c = Keyed(TCipher_Rijndael::Class(), kKey, &iv, cmCFB);
    EXPECT_EQ(ToHex(Code(*c, true, plain)), ToHex(expected)) << n;
    c->Done();
    EXPECT_EQ(ToHex(Code(*c, false, expected)), ToHex(plain)) << n;
  }
}

// 8-bit output feedback from its definition on the ECB primitive.
Bytes OfbModel(const oracle::Block& blk, Bytes f, const Bytes& in) {
  Bytes out = in;
  for (auto& b : out) {
    // A copy is encrypted because f is the shift register and must survive. Only the first byte of
    // the result is used: it is XORed into the data and pushed into the register. Since the
    // register takes the key stream byte and not the ciphertext, the same function models both
    // directions.
    Bytes x = f;
    blk.Enc(x.data());
    b ^= x[0];
    f.erase(f.begin());
    f.push_back(x[0]);
  }
  return out;
}

TEST(NVLCipher, CtsCbcTailsAndOfbAgainstModel) {
  std::mt19937 rng(22);
  const Bytes key24 = oracle::Random(rng, 24);
  // Block sizes of 16 and 24 bytes, so a tail rule that assumes 16 would fail on the second entry.
  const struct {
    TCipherClass cls;
    Bytes key;
    oracle::Block blk;
  } ciphers[] = {
      {TCipher_Rijndael::Class(), kKey, oracle::Aes(kKey)},
      {TCipher_3TDES::Class(), key24, oracle::Des3Lanes(key24)},
  };
  for (const auto& cc : ciphers) {
    const size_t b = cc.blk.Size;
    const Bytes iv = oracle::Random(rng, b);
    // Covers no data, a tail alone, whole blocks alone and blocks followed by a tail. For 16-byte
    // blocks the lengths are 0, 1, 15, 16, 17, 33 and 55.
    for (size_t n : {size_t{0}, size_t{1}, b - 1, b, b + 1, 2 * b + 1, 3 * b + 7}) {
      const Bytes plain = oracle::Random(rng, n);
      for (bool cts : {true, false}) {
        Bytes expected = plain, f = iv;
        // Chain codes the data in place and leaves the final feedback in f, which is then compared
        // with the chaining value of the cipher.
        oracle::Chain(cc.blk, cts, true, f, expected.data(), n);
        auto c = Keyed(cc.cls, cc.key, &iv, cts ? cmCTS : cmCBC);
        EXPECT_EQ(ToHex(Code(*c, true, plain)), ToHex(expected)) << cc.cls->ClassName() << " " << n;
        EXPECT_EQ(ToHex(c->ChainingValue(), b), ToHex(f));
        // A freshly keyed object with the same key and vector decrypts it.
        auto d = Keyed(cc.cls, cc.key, &iv, cts ? cmCTS : cmCBC);
        EXPECT_EQ(ToHex(Code(*d, false, expected)), ToHex(plain)) << cc.cls->ClassName() << " " << n;
        // Decryption must end in the same chaining state as encryption, or a following call would
        // continue from the wrong value.
        EXPECT_EQ(ToHex(d->ChainingValue(), b), ToHex(f));
      }
      auto o = Keyed(cc.cls, cc.key, &iv, cmOFB);
      const Bytes ofb = OfbModel(cc.blk, iv, plain);
      EXPECT_EQ(ToHex(Code(*o, true, plain)), ToHex(ofb));
      o->Done();
      EXPECT_EQ(ToHex(Code(*o, false, ofb)), ToHex(plain));
    }
  }
}

TEST(NVLCipher, ChainCarriesOverCallsUntilDone) {
  std::mt19937 rng(23);
  const Bytes plain = oracle::Random(rng, 32);
  auto one = Keyed(TCipher_Rijndael::Class(), kKey, nullptr, cmCTS);
  const Bytes whole = Code(*one, true, plain);
  auto two = Keyed(TCipher_Rijndael::Class(), kKey, nullptr, cmCTS);
  // The split lies on a block boundary. A partial block would be coded by the tail rule, and the
  // parts would then differ from the single call.
  Bytes parts = Code(*two, true, Bytes(plain.begin(), plain.begin() + 16));
  const Bytes second = Code(*two, true, Bytes(plain.begin() + 16, plain.end()));
  parts.insert(parts.end(), second.begin(), second.end());
  EXPECT_EQ(ToHex(parts), ToHex(whole));
  // Done restarts the chain; an empty call changes nothing.
  two->Done();
  // Taken after Done, so it is the initial vector; the empty call below must leave it alone.
  const Bytes before(two->ChainingValue(), two->ChainingValue() + 16);
  Bytes untouched(4, 0x11);
  two->EncodeBuffer(plain.data(), untouched.data(), 0);
  EXPECT_EQ(ToHex(untouched), "11111111");
  EXPECT_EQ(ToHex(Bytes(two->ChainingValue(), two->ChainingValue() + 16)), ToHex(before));
  // Equals the first run only if Done really went back to the start and the empty call did not
  // move the chain.
  EXPECT_EQ(ToHex(Code(*two, true, plain)), ToHex(whole));
}

TEST(NVLCipher, MacModesWriteNothingAndDecodeLikeEncode) {
  std::mt19937 rng(24);
  const Bytes iv = oracle::Random(rng, 16);
  const Bytes data = oracle::Random(rng, 48);
  aes128_ctx enc;
  aes128_set_encrypt_key(&enc, kKey.data());
  // Reference ciphertext for the 48 whole-block bytes; its last block is what a CBC MAC must
  // equal.
  Bytes cbc(48), v = iv;
  cbc_encrypt(&enc, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, v.data(), 48, cbc.data(),
              data.data());
  for (TCipherMode mode : {cmCBCMAC, cmCTSMAC, cmCFBMAC}) {
    // 48 is three whole blocks, 53 adds a tail of five 0x5A bytes.
    for (size_t n : {48, 53}) {
      const Bytes in(data.begin(), data.begin() + std::min<size_t>(n, 48));
      Bytes src = in;
      src.resize(n, 0x5A);
      auto e = Keyed(TCipher_Rijndael::Class(), kKey, &iv, mode);
      auto d = Keyed(TCipher_Rijndael::Class(), kKey, &iv, mode);
      // The 0x33 fill reveals any write to the output. Decoding runs in place on buf, so a write
      // there would change the source instead.
      Bytes buf = src, out(n, 0x33);
      e->EncodeBuffer(buf.data(), out.data(), static_cast<int32_t>(n));
      d->DecodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(n));
      EXPECT_EQ(ToHex(buf), ToHex(src));
      EXPECT_EQ(ToHex(out), ToHex(Bytes(n, 0x33)));
      const Bytes mac(e->ChainingValue(), e->ChainingValue() + 16);
      // A MAC is computed forward in both directions: decoding has to reach the same chaining
      // value as encoding.
      EXPECT_EQ(ToHex(Bytes(d->ChainingValue(), d->ChainingValue() + 16)), ToHex(mac));
      // Limited to whole blocks, because the reference covers just the 48 bytes and knows nothing
      // of the tail.
      if (mode == cmCBCMAC && n == 48) {
        EXPECT_EQ(ToHex(mac), ToHex(Bytes(cbc.end() - 16, cbc.end())));
      }
      // Done moves the MAC into the scratch block.
      e->Done();
      EXPECT_EQ(ToHex(Bytes(e->ScratchBlock(), e->ScratchBlock() + 16)), ToHex(mac));
      // Done also puts the chain back to the initial vector, so the MAC must be read from the
      // scratch block from then on.
      EXPECT_EQ(ToHex(Bytes(e->ChainingValue(), e->ChainingValue() + 16)), ToHex(iv));
    }
  }
}

TEST(NVLCipher, EcbWholeBlocksAndRefusedTail) {
  std::mt19937 rng(25);
  const oracle::Block blk = oracle::Aes(kKey);
  const Bytes plain = oracle::Random(rng, 48);
  Bytes expected = plain;
  // Each block is encrypted by itself. As nothing is chained, the cipher below can encode and
  // decode without Done in between.
  for (size_t i = 0; i < 48; i += 16) blk.Enc(expected.data() + i);
  auto c = Keyed(TCipher_Rijndael::Class(), kKey, nullptr, cmECB);
  EXPECT_EQ(ToHex(Code(*c, true, plain)), ToHex(expected));
  EXPECT_EQ(ToHex(Code(*c, false, expected)), ToHex(plain));
  // One whole block and 4 bytes over.
  Bytes partial(20, 0x42);
  for (bool encode : {true, false}) {
    ExpectCipherError(4, "Datalength for TCipher_Rijndael in ECB mode must be a multiple of 16 bytes.", [&] {
      if (encode)
        c->EncodeBuffer(partial.data(), partial.data(), 20);
      else
        c->DecodeBuffer(partial.data(), partial.data(), 20);
    });
    // The length is checked before any coding: even the first, complete block must be unchanged
    // after the error.
    EXPECT_EQ(ToHex(partial), ToHex(Bytes(20, 0x42)));
  }
  // Password keying still works in cmECB when the digest is not a whole number
  // of blocks (16 bytes against 24-byte blocks).
  TCipher_3TDES t;
  t.SetMode(cmECB);
  t.SetHashClass(THash_RipeMD128::Class());
  EXPECT_NO_THROW(t.InitKey("password", nullptr));
  EXPECT_TRUE(t.GetFlag(1));
}

TEST(NVLCipher, NotInitializedAndKeySizeErrors) {
  TCipher_Twofish c;
  Bytes buf(16);
  const std::string notInit = "TCipher_Twofish is not initialized call Init() or InitKey() before.";
  ExpectCipherError(3, notInit, [&] { c.EncodeBuffer(buf.data(), buf.data(), 16); });
  // The missing key is reported even for 0 bytes, so this check comes before the early exit for
  // empty data.
  ExpectCipherError(3, notInit, [&] { c.DecodeBuffer(buf.data(), buf.data(), 0); });
  ExpectCipherError(3, notInit, [&] { c.CodeInit(paEncode); });

  std::mt19937 rng(26);
  const Bytes key40 = oracle::Random(rng, 40);
  TCipher_Rijndael r;
  // A global switch, turned off again right after the one call that needs it, because the second
  // half relies on long keys being accepted.
  CheckCipherKeySize = true;
  ExpectCipherError(
      2, "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Rijndael must be to 0-32 bytes",
      [&] { r.Init(key40.data(), 40, nullptr); });
  CheckCipherKeySize = false;
  // A refused key leaves the object unkeyed.
  EXPECT_FALSE(r.GetFlag(1));
  // Without the check a long key is cut to the class maximum.
  r.Init(key40.data(), 40, nullptr);
  // Two equal blocks, one for the 40-byte key and one for its first 32 bytes; equal results show
  // that the last 8 key bytes are ignored.
  Bytes a(16, 9), b(16, 9);
  r.Encode(a.data());
  oracle::Aes(Bytes(key40.begin(), key40.begin() + 32)).Enc(b.data());
  EXPECT_EQ(ToHex(a), ToHex(b));
}

TEST(NVLCipher, InitKeyUsesTheFirstDigestBytesAndHidesTheDigest) {
  const std::string pw = "correct horse";
  const Bytes digest = oracle::RipeMD256(pw.data(), pw.size());
  for (bool ownVector : {true, false}) {
    TCipher_Blowfish c;  // default key hash RIPEMD-256, 32 of 56 key bytes used
    // Before keying, the object's own vector is all 0xFF. Passing it in keeps that plain value as
    // the start vector, while null has it encrypted under the new key.
    c.InitKey(pw, ownVector ? c.InitialVector() : nullptr);
    EXPECT_TRUE(c.GetFlag(0));
    EXPECT_TRUE(c.GetFlag(1));
    const oracle::Block blk = oracle::Blowfish(digest);
    Bytes iv = Ff(8);
    if (!ownVector) blk.Enc(iv.data());
    EXPECT_EQ(ToHex(c.InitialVector(), 8), ToHex(iv));
    EXPECT_EQ(ToHex(c.ChainingValue(), 8), ToHex(iv));
    // 21 bytes are two 8-byte blocks and a tail of 5. No mode was set, so matching the CTS model
    // also pins the default mode.
    Bytes data(21, 0x61), expected = data, f = iv;
    oracle::Chain(blk, true, true, f, expected.data(), data.size());
    EXPECT_EQ(ToHex(Code(c, true, data)), ToHex(expected));
    // The digest is the key, so leaving it readable in the hash object would give the key away
    // after setup.
    EXPECT_NE(ToHex(c.GetHash()->DigestKey(), 32), ToHex(digest));
  }
  // In no mode does the plain digest stay in the key hash object, also where
  // the mode writes nothing (MAC) or cannot code the whole digest (cmECB with a
  // 32-byte digest and 24-byte blocks); the keying is the same in every mode.
  const Bytes key24(digest.begin(), digest.begin() + 24);
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
    TCipher_3TDES t;
    t.SetMode(mode);
    t.InitKey(pw, nullptr);
    const uint8_t* left = t.GetHash()->DigestKey();
    // Compared in pieces of 8 because a digest that was only partly hidden would still differ as a
    // whole. With 24-byte blocks the piece at 24 lies beyond the first block.
    for (size_t at = 0; at + 8 <= 32; at += 8)
      EXPECT_NE(ToHex(left + at, 8), ToHex(digest.data() + at, 8)) << int(mode) << " at " << at;
    // The same for all eight modes: coding the digest must not leave the chain advanced, nor may
    // the mode influence the vector.
    Bytes iv = Ff(24);
    oracle::Des3Lanes(key24).Enc(iv.data());
    EXPECT_EQ(ToHex(t.InitialVector(), 24), ToHex(iv)) << int(mode);
    EXPECT_EQ(ToHex(t.ChainingValue(), 24), ToHex(iv)) << int(mode);
  }
  // The key hash class decides the key: RIPEMD-128 gives 16 key bytes.
  TCipher_Blowfish c;
  c.SetHashClass(THash_RipeMD128::Class());
  c.InitKey(pw, c.InitialVector());
  // A single zero block through Encode compares the key alone, free of mode and vector.
  Bytes block(8, 0), expected(8, 0);
  c.Encode(block.data());
  oracle::Blowfish(oracle::RipeMD128(pw.data(), pw.size())).Enc(expected.data());
  EXPECT_EQ(ToHex(block), ToHex(expected));
}

TEST(NVLCipher, ProtectWipesEveryArea) {
  TCipher_Square c("key material");
  ASSERT_TRUE(c.GetFlag(1));
  c.Protect();
  EXPECT_FALSE(c.GetFlag(0));
  EXPECT_FALSE(c.GetFlag(1));
  // The two vectors go back to 0xFF, their value before keying, while the scratch block and the
  // key schedule become zero.
  EXPECT_EQ(ToHex(c.InitialVector(), 16), ToHex(Ff(16)));
  EXPECT_EQ(ToHex(c.ChainingValue(), 16), ToHex(Ff(16)));
  EXPECT_EQ(ToHex(c.ScratchBlock(), 16), ToHex(Bytes(16, 0)));
  const uint32_t* s = c.KeySchedule();
  // ScheduleSize counts bytes, hence the division by 4 to get words.
  EXPECT_TRUE(std::all_of(s, s + c.ScheduleSize() / 4, [](uint32_t w) { return w == 0; }));
}

TEST(NVLCipher, HashClassSelection) {
  TCipher_Rijndael c;
  EXPECT_EQ(c.HashClass(), THash_RipeMD256::Class());
  THash* h = c.GetHash();
  c.SetHashClass(THash_RipeMD256::Class());
  // Selecting the class already in use keeps the existing hash object.
  EXPECT_EQ(c.GetHash(), h);
  c.SetHashClass(THash_MD4::Class());
  EXPECT_EQ(c.GetHash()->ClassType(), THash_MD4::Class());
  c.SetHashClass(nullptr);
  // Null selects the default class again instead of leaving the cipher without a hash.
  EXPECT_EQ(c.HashClass(), DefaultHashClass());
}

TEST(NVLCipher, ProtectionActions) {
  TCipher_Rijndael c("secret");
  std::string text = "Some text that is longer than one block.";
  Bytes buf(text.begin(), text.end());
  // The 40 bytes are two blocks and a tail of 8. No Done is needed before decoding, so each
  // CodeBuffer call has to start from the initial vector.
  c.CodeBuffer(buf.data(), static_cast<int32_t>(buf.size()), paEncode);
  EXPECT_NE(std::string(buf.begin(), buf.end()), text);
  c.CodeBuffer(buf.data(), static_cast<int32_t>(buf.size()), paDecode);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), text);
  // Format 16 makes the intermediate text hexadecimal, so it passes through a string unharmed;
  // decoding takes the same format as input.
  EXPECT_EQ(c.CodeString(c.CodeString(text, paEncode, 16), paDecode, 16), text);
}

TEST(NVLCipher, HashAsProtection) {
  // The key stream starts with the digest of the initial state words.
  Bytes buf(40, 0);
  THash_RipeMD128 h;
  // Encoding XORs the data with the key stream, so a zero buffer comes out as the key stream
  // itself. The 40 bytes need two full 16-byte digests and half of a third.
  h.CodeBuffer(buf.data(), 40, paEncode);
  Bytes init = oracle::FromHex("0123456789abcdeffedcba9876543210");
  EXPECT_EQ(ToHex(buf.data(), 16), ToHex(oracle::RipeMD128(init.data(), 16)));
  // Returns to zeros only if decoding restarts the key stream from the same initial state.
  h.CodeBuffer(buf.data(), 40, paDecode);
  EXPECT_EQ(ToHex(buf), ToHex(Bytes(40, 0)));
  // paScramble replaces each 16-byte piece by the running digest.
  Bytes s(16, 7);
  h.CodeBuffer(s.data(), 16, paScramble);
  EXPECT_EQ(ToHex(s), ToHex(oracle::RipeMD128(Bytes(16, 7).data(), 16)));
  // Digest size 0: the buffer stays as it is.
  for (THashClass cls : {THash::Class(), TChecksum::Class()}) {
    auto z = cls->Create();
    // Even paWipe must leave the bytes alone here, as there is no digest to overwrite them with.
    for (TPAction a : {paEncode, paDecode, paScramble, paWipe}) {
      Bytes b(9, 3);
      z->CodeBuffer(b.data(), 9, a);
      EXPECT_EQ(ToHex(b), ToHex(Bytes(9, 3)));
    }
  }
}

TEST(NVLCipher, Registries) {
  // Expects the list as it stands at program start, so no test that runs earlier may leave a
  // registration behind.
  ASSERT_EQ(CipherList().size(), 1u);
  EXPECT_EQ(CipherList()[0].Text, "Rijndael=");
  EXPECT_EQ(DefaultCipherClass(), TCipher_Rijndael::Class());
  // Lookup ignores case and whatever stands before the underscore, so a class name and a bare name
  // find the same entry.
  for (const char* name : {"Rijndael", "rijndael", "TCipher_Rijndael", "x_RIJNDAEL"})
    EXPECT_EQ(GetCipherClass(name), TCipher_Rijndael::Class()) << name;
  // Only registered classes are found; that the class exists is not enough.
  EXPECT_EQ(GetCipherClass("Blowfish"), nullptr);
  EXPECT_TRUE(RegisterCipher(TCipher_Blowfish::Class(), "  Fish ", "64-bit blocks"));
  // The name is trimmed and joined to the description with an equals sign.
  EXPECT_EQ(CipherList().back().Text, "Fish=64-bit blocks");
  // Registering a class again replaces its entry, so the count stays at 2. An empty name falls
  // back to the class name without its prefix.
  EXPECT_TRUE(RegisterCipher(TCipher_Blowfish::Class(), "", "again"));
  EXPECT_EQ(CipherList().size(), 2u);
  EXPECT_EQ(CipherList().back().Text, "Blowfish=again");
  EXPECT_EQ(GetCipherName(TCipher_Blowfish::Class()), "Blowfish");
  // Works without registration, since the name comes from the class.
  EXPECT_EQ(GetCipherName(TCipher_Square::Class()), "Square");
  EXPECT_FALSE(RegisterCipher(nullptr, "x", "y"));
  EXPECT_TRUE(UnregisterCipher(TCipher_Blowfish::Class()));
  // The second call finds nothing to remove and says so.
  EXPECT_FALSE(UnregisterCipher(TCipher_Blowfish::Class()));

  EXPECT_TRUE(HashList().empty());
  EXPECT_TRUE(RegisterHash(THash_MD4::Class(), "", "RFC 1320"));
  EXPECT_EQ(HashList()[0].Text, "MD4=RFC 1320");
  EXPECT_EQ(GetHashClass("md4"), THash_MD4::Class());
  EXPECT_TRUE(UnregisterHash(THash_MD4::Class()));
  SetDefaultHashClass(THash_RipeMD128::Class());
  EXPECT_EQ(DefaultHashClass(), THash_RipeMD128::Class());
  // Null brings back the built-in default, which the key derivation in other tests depends on.
  SetDefaultHashClass(nullptr);
  EXPECT_EQ(DefaultHashClass(), THash_RipeMD256::Class());
}

}  // namespace
}  // namespace nvl
