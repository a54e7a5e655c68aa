/*
 * Pins the byte layout of the database header area and checks how a page manager opens, refuses,
 * locks and numbers such a file. Most tests let CreateDb write a closed file, read or patch its
 * bytes, and reopen it through Open, which collects the flags the engine hands back. The expected
 * header and the decrypted check block are worked out here without the page manager, so the layout
 * is compared with a second source. The sleep hook and retry count are globals, so the tests that
 * set them put them back before they end.
 */
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using nvl::TNVLDiskPageManager;
using nvl::TNVLPassword;
using disktest::Bytes;
using disktest::Pw;
using disktest::ReadAll;
using disktest::WriteAll;
using nvltest::CodeOf;

namespace {

// Closes the file before returning, so callers can read, damage or replace its bytes with no
// manager holding it.
void CreateDb(const std::string& name, const TNVLPassword& pw, uint16_t pageSize = 4096, uint16_t extent = 8) {
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, pw, pageSize, extent);
  m.CloseDatabase();
}

// Seeds the arguments that OpenDatabase may change. The starting values matter: multiUser begins
// true, so a test that finds it false knows the engine turned it off.
struct OpenResult {
  bool readOnly = false;
  bool repairNeeded = false;
  bool multiUser = true;
};

// readOnly is both a request and a result: a caller passing false can get true back. The manager
// stays open, and errors pass through to CodeOf.
OpenResult Open(TNVLDiskPageManager& m, const std::string& name, const TNVLPassword& pw, bool readOnly = false) {
  OpenResult r;
  r.readOnly = readOnly;
  m.OpenDatabase(name, pw, r.readOnly, r.repairNeeded, false, r.multiUser);
  return r;
}

// The header area of a new database as the layout fixes it; the 256 check
// bytes and their CRC are random and compared separately.
Bytes ExpectedHeaderArea(uint16_t pageSize, uint16_t extent, bool encrypted, uint8_t algorithm) {
  // The parts add up to the whole: 76 bytes of header, then 280 of crypto header ending at 356,
  // then 24 more to 380. Fields not stored below must be zero in the file too.
  Bytes b(380, 0);
  std::memcpy(b.data(), "NIV0LANEDATABASE", 16);
  vcl::StoreLEI16(&b[16], 76);
  vcl::StoreLEDouble(&b[18], 4.87);
  vcl::StoreLE16(&b[26], pageSize);
  vcl::StoreLE16(&b[28], extent);
  vcl::StoreLEI32(&b[30], 0);
  vcl::StoreLEI32(&b[34], -1);
  vcl::StoreLEI32(&b[38], 0);
  b[42] = 2;
  b[43] = encrypted ? 0xFF : 0;
  vcl::StoreLE16(&b[76], 280);
  b[78] = encrypted ? algorithm : 0;
  vcl::StoreLE16(&b[356], 20);
  return b;
}

// The check block decrypted without the engine: AES-128 (Nettle) keyed with
// RIPEMD-128 of the password (Crypto++), cipher-text chaining from an all-0xFF
// vector: P = D(C) ^ F, then F ^= C.
Bytes DecryptCheckBlockAes128(const Bytes& block, const std::string& password) {
  // RIPEMD-128 gives 16 bytes, exactly an AES-128 key, so the digest is used without padding or
  // cutting.
  uint8_t key[16];
  CryptoPP::RIPEMD128 h;
  h.CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  aes128_ctx ctx;
  aes128_set_decrypt_key(&ctx, key);
  Bytes out = block;
  uint8_t f[16];
  std::memset(f, 0xFF, 16);
  // The block length must be a multiple of 16; the 256 check bytes make 16 rounds.
  for (size_t i = 0; i < out.size(); i += 16) {
    // The cipher block is saved first because the decryption overwrites it in place, and the
    // chaining vector still needs it afterwards.
    uint8_t c[16];
    std::memcpy(c, &out[i], 16);
    aes128_decrypt(&ctx, 16, &out[i], &out[i]);
    for (int j = 0; j < 16; ++j) {
      out[i + j] ^= f[j];
      f[j] ^= c[j];
    }
  }
  return out;
}

}  // namespace

TEST(DatabaseLayout, ANewFileHoldsExactlyTheHeaderArea) {
  nvltest::TempDir dir;
  struct Case {
    std::string password;
    uint16_t pageSize, extent;
  };
  // Both cases use the same file name, so the second creation also has to replace the first file
  // without leaving anything over.
  for (const Case& c : {Case{"", 4096, 8}, Case{"secret", 512, 3}}) {
    SCOPED_TRACE(c.password);
    std::string name = dir.File("db");
    CreateDb(name, Pw(c.password), c.pageSize, c.extent);
    Bytes file = ReadAll(name);
    ASSERT_EQ(file.size(), 380u);
    // The password carries no algorithm here, and craRijndael_128 is expected in its place; the
    // AES-128 decryption below depends on that.
    Bytes expected = ExpectedHeaderArea(c.pageSize, c.extent, !c.password.empty(), nvl::craRijndael_128);
    Bytes masked = file;
    if (!c.password.empty()) {
      std::fill(masked.begin() + 80, masked.begin() + 340, 0);  // check block and CRC
    }
    EXPECT_EQ(masked, expected);
    if (c.password.empty()) continue;

    Bytes plain = DecryptCheckBlockAes128(Bytes(file.begin() + 80, file.begin() + 336), c.password);
    // The stored CRC has no inversion on the way in or out; zlib's has both.
    EXPECT_EQ(~static_cast<uint32_t>(crc32(0xFFFFFFFFul, plain.data(), 256)), vcl::LoadLE32(&file[336]));
    // 0xFF must not occur among the check bytes. If they were drawn from the full range, 256 of
    // them would contain one in about 63 percent of runs.
    for (uint8_t v : plain) EXPECT_LE(v, 254);
    EXPECT_NE(Bytes(file.begin() + 80, file.begin() + 336), plain);
  }
}

TEST(DatabaseLayout, PasswordIsCheckedAndTheFilesAlgorithmWins) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  CreateDb(name, Pw("right", nvl::craTwofish_256));
  TNVLDiskPageManager m;
  EXPECT_EQ(CodeOf([&] { Open(m, name, Pw("wrong", nvl::craTwofish_256)); }), 30445);
  // The refused open is followed by a close so that the same manager can be used for the next
  // attempt.
  m.CloseDatabase();
  EXPECT_EQ(CodeOf([&] { Open(m, name, Pw("", nvl::craTwofish_256)); }), 30445);
  m.CloseDatabase();
  OpenResult r = Open(m, name, Pw("right", nvl::craSquare));
  EXPECT_FALSE(r.repairNeeded);
  EXPECT_EQ(m.GetPassword()->CryptoAlgorithm, nvl::craTwofish_256);
  m.CloseDatabase();
  EXPECT_TRUE(m.GetPassword()->Password.empty());  // not kept after close
}

TEST(DatabaseLayout, DamagedRecordsAreRefused) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int32_t code;
  };
  // Each case patches one byte of a little-endian field. Page size 4096 is 0x1000, so clearing its
  // high byte at 27 gives 0; the crypto header size 280 is 0x0118, so 0x19 at 76 makes it 281.
  const Case cases[] = {
      {"signature", 3, 'X', 10470},
      {"crypto header size", 76, 0x19, 20237},
      {"algorithm above 7", 78, 9, 20237},  // such a file would open with any password
      {"page size below the minimum", 27, 0, 20237},
      {"no pages per extent", 28, 0, 20237},
      {"last used page beyond the page count", 34, 5, 20237},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh file for each case keeps the damage of one from reaching the next.
    CreateDb(name, Pw("pw"));
    Bytes b = ReadAll(name);
    b[c.offset] = c.value;
    if (c.offset == 28) b[29] = 0;
    WriteAll(name, b);
    TNVLDiskPageManager m;
    std::string msg;
    EXPECT_EQ(CodeOf([&] { Open(m, name, Pw("pw")); }, &msg), c.code);
    if (c.code == 10470) {
      EXPECT_NE(msg.find("Found signature: 'NIVXLANEDATABASE', expected: 'NIV0LANEDATABASE'"), std::string::npos)
          << msg;
    }
  }
  // Shorter than its header: a read error, not a header of zeros.
  WriteAll(name, Bytes(50, 0));
  TNVLDiskPageManager m;
  EXPECT_EQ(CodeOf([&] { Open(m, name, Pw("")); }), 10464);

  // Creation with geometry or a choice it refuses leaves the file of that name
  // as it was.
  for (auto [pw, pageSize, extent] : {std::tuple{Pw("pw", static_cast<nvl::TNVLCryptoAlgorithm>(8)), 4096, 8},
                                      std::tuple{Pw("pw"), 64, 8}, std::tuple{Pw(""), 4096, 0}}) {
    CreateDb(name, Pw(""));
    TNVLDiskPageManager c;
    EXPECT_EQ(CodeOf([&] { c.CreateAndOpenDatabase(name, pw, pageSize, extent); }), 20237);
    EXPECT_EQ(ReadAll(name).size(), 380u);
  }
}

TEST(DatabaseLayout, StateOrVersionAskForRepair) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  struct Case {
    uint8_t state;
    double version;
    bool repair;
  };
  for (const Case& c : {Case{2, 4.87, false}, Case{1, 4.87, true}, Case{2, 2.5, true}}) {
    CreateDb(name, Pw(""));
    Bytes b = ReadAll(name);
    b[42] = c.state;
    vcl::StoreLEDouble(&b[18], c.version);
    WriteAll(name, b);
    TNVLDiskPageManager m;
    // A needed repair is reported, not thrown: the open succeeds, and the manager keeps the same
    // answer for later callers.
    EXPECT_EQ(Open(m, name, Pw("")).repairNeeded, c.repair);
    EXPECT_EQ(m.RepairNeeded(), c.repair);
  }
}

TEST(DatabaseLayout, AnEmbeddedDatabaseIsFoundOnlyWhenAskedFor) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  CreateDb(name, Pw("pw"));
  Bytes db = ReadAll(name);
  // Far enough in that the scan crosses a window boundary, and at the last
  // candidates of the first window, whose header size lies at its very end.
  for (size_t prefix : {size_t{123}, size_t{9982}, size_t{9983}, size_t{9990}, size_t{20000}}) {
    SCOPED_TRACE(prefix);
    // The decoy takes bytes 10 to 27, so a prefix needs at least 28 bytes. Its size field 0x4D is
    // 77, one more than a real header has, and the scan must go on past it.
    Bytes outer(prefix, 'x');
    // A decoy signature whose header size is not 76 comes first.
    std::memcpy(outer.data() + 10, "NIV0LANEDATABASE\x4D\x00", 18);
    outer.insert(outer.end(), db.begin(), db.end());
    std::string big = dir.File("big");
    WriteAll(big, outer);
    {
      TNVLDiskPageManager m;
      // Without the flag the signature is expected at offset 0, where the filler stands.
      EXPECT_EQ(CodeOf([&] { Open(m, big, Pw("pw")); }), 10470);
    }
    TNVLDiskPageManager m;
    m.FindEmbeddedDatabase = true;
    Open(m, big, Pw("pw"));
    // Positions count from the start of the outer file: with prefix 123, page 0 lies at 503.
    EXPECT_EQ(m.DBHeaderPosition(), static_cast<int64_t>(prefix));
    EXPECT_EQ(m.Page0Position(), static_cast<int64_t>(prefix) + 380);
    EXPECT_EQ(m.GetNextObjectID(), 1);
  }
}

TEST(DatabaseLayout, ObjectIdsAndReadOnlyFiles) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  CreateDb(name, Pw(""));
  {
    TNVLDiskPageManager m;
    Open(m, name, Pw(""));
    EXPECT_EQ(m.GetNextObjectID(), 1);
    EXPECT_EQ(m.GetNextObjectID(), 2);
  }
  Bytes before = ReadAll(name);
  chmod(name.c_str(), 0444);
  TNVLDiskPageManager m;
  OpenResult r = Open(m, name, Pw(""));
  // Open asked for write access and multi-user mode; the file's mode bits turned both around.
  EXPECT_TRUE(r.readOnly);
  // The first manager used ids 1 and 2, so counting resumes at 3 only if they reached the file.
  EXPECT_FALSE(r.multiUser);
  // Ids go on in memory above the stored counter and never repeat.
  for (int32_t want = 3; want < 50; ++want) EXPECT_EQ(m.GetNextObjectID(), want);
  m.CloseDatabase();
  // The ids handed out above must not have been written.
  EXPECT_EQ(ReadAll(name), before);
  chmod(name.c_str(), 0644);
}

TEST(DatabaseLayout, HeaderLockNestsAndExcludesOtherManagers) {
  nvltest::TempDir dir;
  std::string name = dir.File("db");
  CreateDb(name, Pw(""));
  TNVLDiskPageManager a, b;
  Open(a, name, Pw(""));
  Open(b, name, Pw(""));
  // Locks are counted per manager, so two calls need two unlocks. Both managers live in one
  // process and must still exclude each other.
  ASSERT_TRUE(a.LockDBHeader());
  ASSERT_TRUE(a.LockDBHeader());
  EXPECT_FALSE(b.LockDBHeader());
  EXPECT_TRUE(a.UnlockDBHeader());
  EXPECT_FALSE(b.LockDBHeader());  // still held: one level left
  EXPECT_TRUE(a.UnlockDBHeader());
  EXPECT_TRUE(b.LockDBHeader());
  EXPECT_TRUE(b.UnlockDBHeader());
  EXPECT_TRUE(a.LockTables());
  EXPECT_FALSE(b.LockTables());
  EXPECT_TRUE(a.UnlockTables());

  // Opening waits for the header lock; with the tries used up it gives up.
  ASSERT_TRUE(a.LockDBHeader());
  int sleeps = 0;
  nvl::NVLSleepHook = [&](int32_t ms) {
    EXPECT_EQ(ms, 20);
    ++sleeps;
  };
  nvl::NVLLockRetryCount = 3;
  TNVLDiskPageManager c;
  EXPECT_EQ(CodeOf([&] { Open(c, name, Pw("")); }), 20230);
  // Three tries give three pauses, all taken by the hook, so no real time passes.
  EXPECT_EQ(sleeps, 3);
  nvl::NVLLockRetryCount = 4500;
  // The hook refers to the local counter and must be gone before that leaves scope.
  nvl::NVLSleepHook = nullptr;
  a.UnlockDBHeader();
}

TEST(DatabaseLayout, RetryLoopAndPageTypeNames) {
  int sleeps = 0, calls = 0;
  nvl::NVLSleepHook = [&](int32_t) { ++sleeps; };
  // Success on the third call means two pauses, one after each failure.
  EXPECT_TRUE(nvl::TryUsingTimeOut([&] { return ++calls == 3; }, 10, 20));
  EXPECT_EQ(sleeps, 2);
  calls = sleeps = 0;
  EXPECT_FALSE(nvl::TryUsingTimeOut([&] { return ++calls < 0; }, 4, 20));
  // A pause follows the last failed try as well, so four tries give four.
  EXPECT_EQ(sleeps, 4);
  // With no tries allowed the result is false, even though the callback would succeed.
  EXPECT_FALSE(nvl::TryUsingTimeOut([&] { return true; }, 0, 20));
  nvl::NVLSleepHook = nullptr;

  std::string msg;
  // The found type comes first, then the wanted one, then the error code to raise.
  EXPECT_EQ(CodeOf([] { nvl::CheckPageType(3, 2, 30423); }, &msg), 30423);
  EXPECT_NE(msg.find("Found 'PFS Page', but wanted: 'EAM Page'"), std::string::npos) << msg;
  EXPECT_EQ(CodeOf([] { nvl::PageTypeToStr(13); }), 30382);
  EXPECT_EQ(nvl::PageTypeToStr(12), "TableIndex Page");

  uint8_t buf[32] = {1, 2, 3};
  // An unknown algorithm reports success and leaves the checked bytes as they were, which is why
  // opening has to refuse algorithm bytes above 7 itself.
  EXPECT_TRUE(nvl::NVLInternalEncryptBuffer(static_cast<nvl::TNVLCryptoAlgorithm>(9), buf, 32, "pw"));
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[5], 0);
}
