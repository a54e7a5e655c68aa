// MD4, RIPEMD-128 and RIPEMD-256: published vectors, buffering and padding
// boundaries, and random inputs against Crypto++.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "CipherOracle.h"
#include "nivoladb/streams/NVLCipher.h"

namespace nvl {
namespace {

using oracle::Bytes;
using oracle::ToHex;

// Format 1 yields the digest as raw bytes, which are turned into hex here so that a mismatch is
// readable.
std::string Raw(THashClass cls, const std::string& text) {
  return ToHex(cls->CalcString(text, nullptr, 1));
}

// The text lengths also exercise the padding. The 56 and 62 byte texts leave no room for the
// 8-byte length in their first block, the 80 digits fill one block and 16 bytes of the next, and a
// million bytes are exactly 15625 blocks, so the last block is padding alone.
TEST(NVLCipherHash, PublishedVectors) {
  const std::string digits =
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string pairs = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
  const struct {
    THashClass cls;
    std::string text;
    const char* digest;
  } cases[] = {
      // RFC 1320, appendix A.5.
      {THash_MD4::Class(), "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {THash_MD4::Class(), "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {THash_MD4::Class(), "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {THash_MD4::Class(), "message digest", "d9130a8164549fe818874806e1c7014b"},
      {THash_MD4::Class(), alpha, "d79e1c308aa5bbcdeea8ed63df412da9"},
      {THash_MD4::Class(), alnum, "043f8582f241db351ce627e153e7f0e4"},
      {THash_MD4::Class(), digits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      // The designers' RIPEMD-128 vectors.
      {THash_RipeMD128::Class(), "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {THash_RipeMD128::Class(), "a", "86be7afa339d0fc7cfc785e72f578d33"},
      {THash_RipeMD128::Class(), "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {THash_RipeMD128::Class(), "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {THash_RipeMD128::Class(), alpha, "fd2aa607f71dc8f510714922b371834e"},
      {THash_RipeMD128::Class(), pairs, "a1aa0689d0fafa2ddc22e88b49133a06"},
      {THash_RipeMD128::Class(), alnum, "d1e959eb179c911faea4624c60c5c702"},
      {THash_RipeMD128::Class(), digits, "3f45ef194732c2dbb2c4a2c769795fa3"},
      {THash_RipeMD128::Class(), std::string(1000000, 'a'), "4a7f5723f954eba1216c9d8f6320431f"},
      // The designers' RIPEMD-256 vectors.
      {THash_RipeMD256::Class(), "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {THash_RipeMD256::Class(), "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {THash_RipeMD256::Class(), "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {THash_RipeMD256::Class(), "message digest",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {THash_RipeMD256::Class(), alpha, "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {THash_RipeMD256::Class(), pairs, "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {THash_RipeMD256::Class(), alnum, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {THash_RipeMD256::Class(), digits, "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
      {THash_RipeMD256::Class(), std::string(1000000, 'a'),
       "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(Raw(tc.cls, tc.text), tc.digest) << tc.cls->ClassName() << " of " << tc.text.size() << " bytes";
}

// The classes the loops below run over. A class added here also needs a branch in Expected.
const THashClass kHashes[] = {THash_MD4::Class(), THash_RipeMD128::Class(), THash_RipeMD256::Class()};

// Picks the reference digest for a class. Whatever is neither MD4 nor RIPEMD-128 is taken for
// RIPEMD-256, so an unknown class would show up as a digest mismatch and not as an error.
Bytes Expected(THashClass cls, const Bytes& data) {
  if (cls == THash_MD4::Class()) return oracle::MD4(data);
  if (cls == THash_RipeMD128::Class()) return oracle::RipeMD128(data.data(), data.size());
  return oracle::RipeMD256(data.data(), data.size());
}

TEST(NVLCipherHash, PiecesAndPaddingBoundariesAgainstCryptopp) {
  std::mt19937 rng(11);
  for (THashClass cls : kHashes) {
    // Every length up to three blocks covers 55 (one final block) and 56 (the
    // length needs a second block) and their counterparts after one block.
    for (size_t n = 0; n <= 192; ++n) {
      const Bytes data = oracle::Random(rng, n);
      ASSERT_EQ(ToHex(cls->CalcBuffer(data.data(), static_cast<int32_t>(n), nullptr, 1)),
                ToHex(Expected(cls, data)))
          << cls->ClassName() << " length " << n;
    }
    const Bytes data = oracle::Random(rng, 5000);
    const std::string whole = ToHex(Expected(cls, data));
    // Piece sizes around the 64-byte block stress the carry-over between calls. Pieces of 1 fill
    // the buffer byte by byte, 64 leaves nothing over until the end, and 63 and 65 shift the block
    // boundary by one byte with each call. The last piece is shorter where 5000 is no multiple: 60
    // bytes after 76 pieces of 65.
    for (size_t piece : {1, 63, 64, 65}) {
      auto h = cls->Create();
      h->Init();
      for (size_t i = 0; i < data.size(); i += piece)
        h->Calc(data.data() + i, static_cast<int32_t>(std::min(piece, data.size() - i)));
      h->Done();
      EXPECT_EQ(ToHex(h->DigestKey(), static_cast<size_t>(h->DigestKeySize())), whole)
          << cls->ClassName() << " in pieces of " << piece;
    }
  }
}

TEST(NVLCipherHash, CalcIgnoresNonPositiveCountsAndStreamStopsAtItsEnd) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (THashClass cls : kHashes) {
    auto h = cls->Create();
    h->Init();
    h->Calc(text.data(), 0);
    // A negative count must neither read the text nor disturb the length that goes into the
    // padding, or the digest below would differ.
    h->Calc(text.data(), -5);
    h->Calc(text.data(), static_cast<int32_t>(text.size()));
    h->Done();
    const std::string once = cls->CalcString(text, nullptr, 1);
    // The raw string supplies the digest length for the comparison, 16 or 32 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h->DigestKey()), once.size()), once);

    vcl::TMemoryStream s;
    s.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    s.SetPosition(4);
    // Hashing starts at the current position, and a count beyond the end is cut to what is left:
    // here 39 of the 43 bytes.
    EXPECT_EQ(cls->CalcStream(s, 1 << 20, nullptr, 1), cls->CalcString(text.substr(4), nullptr, 1));
    s.SetPosition(10);
    // A count of -1 means the whole stream, so the position of 10 set above has no effect.
    EXPECT_EQ(cls->CalcStream(s, -1, nullptr, 1), once);
    EXPECT_EQ(cls->CalcString("", nullptr, 1), cls->CalcBuffer(nullptr, 0, nullptr, 1));
  }
  // An unset and an empty TMPDIR both fall back to /tmp.
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/nvl_hash_calcfile.bin";
  {
    // The inner scope closes the file before CalcFile opens it by name.
    vcl::TFileStream f(path, vcl::fmCreate);
    f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  }
  EXPECT_EQ(THash_RipeMD128::Class()->CalcFile(path, nullptr, 16),
            THash_RipeMD128::Class()->CalcString(text, nullptr, 16));
  std::remove(path.c_str());
}

TEST(NVLCipherHash, DestroyZeroesTheDigest) {
  // The object is built in a local byte array so that its memory can still be read after the
  // destructor has run.
  alignas(THash_RipeMD256) unsigned char storage[sizeof(THash_RipeMD256)];
  auto* h = new (storage) THash_RipeMD256();
  h->Init();
  h->Calc("secret", 6);
  h->Done();
  // The digest has to lie inside the object itself. Were it allocated elsewhere, the array would
  // say nothing about whether it was wiped, so the two asserts stop the test in that case.
  const ptrdiff_t at = h->DigestKey() - storage;
  ASSERT_GE(at, 0);
  ASSERT_LE(at + 32, static_cast<ptrdiff_t>(sizeof storage));
  // Without a non-zero digest beforehand, the zeros found after destruction would prove nothing.
  ASSERT_NE(Bytes(storage + at, storage + at + 32), Bytes(32, 0));
  h->~THash_RipeMD256();
  EXPECT_EQ(Bytes(storage + at, storage + at + 32), Bytes(32, 0));
}

TEST(NVLCipherHash, SelfTests) {
  for (THashClass cls : kHashes) EXPECT_TRUE(cls->SelfTest()) << cls->ClassName();
  // Holds only while no other test leaves a different default behind; the registry test resets it
  // for this reason.
  EXPECT_EQ(DefaultHashClass(), THash_RipeMD256::Class());
}

}  // namespace
}  // namespace nvl
