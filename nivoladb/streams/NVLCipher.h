// Hashes and block ciphers behind page encryption.
//
// Stored files depend on every byte these classes produce: the page and password
// check encryption of a database file is TCipher_<X> in cmCTS mode keyed from the
// first bytes of THash_RipeMD128/256 of the password.  cmCTS is this library's own
// chaining (not ciphertext stealing), TCipher_Twofish's key schedule differs from
// the published one in its odd subkeys, and TCipher_3TDES is an arrangement of
// DES over 24-byte blocks of its own; none of this may change.
//
// Classes are used through class references as well as through objects: a
// THashClass or TCipherClass is a pointer to a process-wide descriptor that
// answers the class-level questions (digest size, block and key sizes, self test)
// and creates objects.  Every concrete class has a static Class() giving its
// reference and a virtual ClassType() giving the reference of an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nivoladb/streams/NVLDecUtil.h"
#include "platform/classes/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

class THash;
class TCipher;
class THashMeta;
class TCipherMeta;
using THashClass = const THashMeta*;
using TCipherClass = const TCipherMeta*;

// Overwrites `size` bytes with `value`; the stores are kept even when the
// memory is released right afterwards.  Used for key material.
inline void WipeBytes(void* p, size_t size, uint8_t value = 0) {
  std::memset(p, value, size);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// ---------------------------------------------------------------------------
// Hashes

// The class reference of a hash class: a process-wide descriptor answering the
// class-level questions and creating objects.
class THashMeta {
 public:
  using TFactory = std::unique_ptr<THash> (*)(TProtection* protection);
  THashMeta(const char* className, THashClass parent, int32_t digestKeySize, const uint8_t* testVector,
            TFactory factory)
      : FClassName(className),
        FParent(parent),
        FDigestKeySize(digestKeySize),
        FTestVector(testVector),
        FFactory(factory) {}
  THashMeta(const THashMeta&) = delete;
  THashMeta& operator=(const THashMeta&) = delete;

  const char* ClassName() const { return FClassName; }
  THashClass ClassParent() const { return FParent; }
  // Digest size in bytes; 0 for THash and TChecksum.
  int32_t DigestKeySize() const { return FDigestKeySize; }
  // The expected digest of the shared 32-byte test input (GetTestVector).
  const uint8_t* TestVector() const { return FTestVector; }
  std::unique_ptr<THash> Create(TProtection* protection = nullptr) const { return FFactory(protection); }

  bool InheritsFrom(THashClass ancestor) const;
  bool SelfTest() const;
  // The digest of the data as text in string format `format` (1 = raw digest
  // bytes, -1 = the default format), with `protection` chained to the hash (the
  // chain takes a counted reference, as every protection chain does).
  std::string CalcBuffer(const void* buffer, int32_t size, TProtection* protection = nullptr,
                         int32_t format = -1) const;
  std::string CalcString(const std::string& data, TProtection* protection = nullptr,
                         int32_t format = -1) const;
  // Reads from the stream's current position in chunks of at most 4096 bytes;
  // a negative size means the whole stream from position 0.  Stops early at the
  // end of the stream.
  std::string CalcStream(vcl::TStream& stream, int64_t size, TProtection* protection = nullptr,
                         int32_t format = -1) const;
  std::string CalcFile(const std::string& fileName, TProtection* protection = nullptr,
                       int32_t format = -1) const;

 private:
  const char* FClassName;
  THashClass FParent;
  int32_t FDigestKeySize;
  const uint8_t* FTestVector;
  TFactory FFactory;
};

// Base of the hashes.  As a protection object a hash computes digests (paCalc),
// replaces data by digests (paScramble, paWipe) or exclusive-ors data with a key
// stream made by hashing its digest again and again (paEncode, paDecode).
class THash : public TProtection {
 public:
  explicit THash(TProtection* protection = nullptr);
  ~THash() override;
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  static THashClass Class();
  virtual THashClass ClassType() const;
  std::string_view ClassName() const override;

  void CodeInit(TPAction action) override;
  void CodeDone(TPAction action) override;
  void CodeBuf(void* buffer, int32_t size, TPAction action) override;

  // Starts a digest.
  virtual void Init();
  // Adds `size` bytes; a size of 0 or less adds nothing.
  virtual void Calc(const void* data, int32_t size);
  // Finishes the digest into DigestKey(); the message count is kept, so further
  // Calc and Done calls continue from this digest.
  virtual void Done();
  // The digest bytes (DigestKeySize() of them).  Writable: the cipher framework
  // encrypts a key digest in place once it has used it.
  virtual uint8_t* DigestKey();
  int32_t DigestKeySize() const { return ClassType()->DigestKeySize(); }
  std::string DigestStr(int32_t format = -1);

 protected:
  // Called with true by Init and with false by Done; does nothing here.
  virtual void Protect(bool on);
};

// Base for checksum classes; digest size 0, so its protection actions leave
// data unchanged.
class TChecksum : public THash {
 public:
  using THash::THash;
  static THashClass Class();
  THashClass ClassType() const override;
};

// MD4 (RFC 1320), and the shared buffering and padding of the three hashes.
class THash_MD4 : public THash {
 public:
  explicit THash_MD4(TProtection* protection = nullptr);
  // Zeroes the digest, the block buffer and the count.
  ~THash_MD4() override;

  static THashClass Class();
  THashClass ClassType() const override;

  void Init() override;
  void Calc(const void* data, int32_t size) override;
  void Done() override;
  uint8_t* DigestKey() override { return FDigest; }

 protected:
  // Compresses one 64-byte block into the state words held in FDigest.
  virtual void Transform(const uint8_t* block);

  uint64_t FCount = 0;       // message bytes so far
  uint8_t FBuffer[64] = {};  // the unfinished block
  // The state words in little-endian byte order: 4 words for MD4 and RIPEMD-128,
  // 8 for RIPEMD-256.  They are the digest once Done has run.
  uint8_t FDigest[32] = {};
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  static THashClass Class();
  THashClass ClassType() const override;

 protected:
  void Transform(const uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  using THash_MD4::THash_MD4;
  static THashClass Class();
  THashClass ClassType() const override;
  void Init() override;

 protected:
  void Transform(const uint8_t* block) override;
};

// Hash registry.  Nothing registers a hash at start; the engine names its hash
// classes directly.  Entries read "name=description".
struct THashListEntry {
  std::string Text;
  THashClass Class;
};
bool RegisterHash(THashClass hashClass, const std::string& name, const std::string& description);
bool UnregisterHash(THashClass hashClass);
const std::vector<THashListEntry>& HashList();
// Appends every entry's name part with its class.
void HashNames(std::vector<THashListEntry>& names);
THashClass GetHashClass(const std::string& name);
std::string GetHashName(THashClass hashClass);
THashClass DefaultHashClass();
// nullptr selects THash_RipeMD256.
void SetDefaultHashClass(THashClass hashClass);

// ---------------------------------------------------------------------------
// Cipher framework

enum TCipherMode : uint8_t {
  cmCTS = 0,  // this library's chaining: C = E(P xor F), F = C xor F
  cmCBC = 1,
  cmCFB = 2,  // 8-bit cipher feedback
  cmOFB = 3,  // 8-bit output feedback
  cmECB = 4,
  cmCTSMAC = 5,
  cmCBCMAC = 6,
  cmCFBMAC = 7,
};

// Error codes carried by ECipherException.
constexpr int32_t errCipherKeySize = 2;         // key longer than the maximum while CheckCipherKeySize
constexpr int32_t errCipherNotInitialized = 3;  // no key schedule in place
constexpr int32_t errCipherECBLength = 4;       // cmECB data that is not a whole number of blocks

class ECipherException : public vcl::Exception {
 public:
  ECipherException(std::string msg, int32_t errorCode)
      : vcl::Exception(std::move(msg)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

[[noreturn]] void RaiseCipherException(int32_t errorCode, const std::string& msg);

// Process-wide switches, without locks (set them before use, not during).
// When true, a key longer than the class maximum raises code 2 instead of being
// cut.  false at start.
extern bool CheckCipherKeySize;
// Every self test result is and-ed with this.  true at start.
extern bool InitTestIsOk;

// The class reference of a cipher class.
class TCipherMeta {
 public:
  using TFactory = std::unique_ptr<TCipher> (*)(const std::string& key, TProtection* protection);
  TCipherMeta(const char* className, TCipherClass parent, int32_t bufSize, int32_t keySize, int32_t userSize,
              const uint8_t* testVector, TFactory factory)
      : FClassName(className),
        FParent(parent),
        FBufSize(bufSize),
        FKeySize(keySize),
        FUserSize(userSize),
        FTestVector(testVector),
        FFactory(factory) {}
  TCipherMeta(const TCipherMeta&) = delete;
  TCipherMeta& operator=(const TCipherMeta&) = delete;

  const char* ClassName() const { return FClassName; }
  TCipherClass ClassParent() const { return FParent; }
  // Block size, maximum key size and key schedule size in bytes, in that order.
  void GetContext(int32_t& bufSize, int32_t& keySize, int32_t& userSize) const {
    bufSize = FBufSize;
    keySize = FKeySize;
    userSize = FUserSize;
  }
  int32_t MaxKeySize() const { return FKeySize; }
  // The 32-byte expected output of the class's self test.
  const uint8_t* TestVector() const { return FTestVector; }
  // An object keyed from `key` through the default key hash, or unkeyed when the
  // key is empty.
  std::unique_ptr<TCipher> Create(const std::string& key = {}, TProtection* protection = nullptr) const {
    return FFactory(key, protection);
  }

  bool InheritsFrom(TCipherClass ancestor) const;
  // Keys an object with the characters of the class name (cut to the maximum key
  // size), encrypts the shared test input in cmCTS mode and compares it with
  // TestVector, then decrypts it back.
  bool SelfTest() const;

 private:
  const char* FClassName;
  TCipherClass FParent;
  int32_t FBufSize;
  int32_t FKeySize;
  int32_t FUserSize;
  const uint8_t* FTestVector;
  TFactory FFactory;
};

// A block cipher object: its key schedule, initial vector, chaining value and
// scratch block, keyed from raw bytes (Init) or from a password through a key
// hash (InitKey), encrypting and decrypting buffers of any length in one of the
// eight modes.  Key material is wiped whenever the object is re-keyed or freed.
// One thread at a time.
class TCipher : public TProtection {
 public:
  // An unkeyed object when `key` is empty; otherwise InitKey(key, nullptr) with
  // the default key hash.
  explicit TCipher(const std::string& key = {}, TProtection* protection = nullptr);
  ~TCipher() override;
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  static TCipherClass Class();
  virtual TCipherClass ClassType() const;
  std::string_view ClassName() const override;

  void CodeInit(TPAction action) override;
  void CodeDone(TPAction action) override;
  void CodeBuf(void* buffer, int32_t size, TPAction action) override;

  // Key setup from a password: the key is the first bytes of the key hash of the
  // password's bytes, as many as the digest has and the class accepts.  `vector`
  // points to BlockSize() bytes of initial vector, or is nullptr for the
  // encryption of an all-0xFF block under the new key.
  void InitKey(const std::string& key, const void* vector);
  // Key setup from raw key bytes; a key longer than MaxKeySize() is cut (or
  // raises code 2 while CheckCipherKeySize is set).
  virtual void Init(const void* key, int32_t size, const void* vector);
  // Ends a run of calls: the chaining value returns to the initial vector (the
  // value it had moves into the scratch block; in the MAC modes that is the MAC).
  virtual void Done();
  // Wipes the working areas: initial vector and chaining value all 0xFF, scratch
  // block and key schedule all zero, both flags cleared.
  virtual void Protect();

  // Process `size` bytes in the current mode; source and dest may be the same
  // buffer.  Raise code 3 when the object is not initialized.
  void EncodeBuffer(const void* source, void* dest, int32_t size);
  void DecodeBuffer(const void* source, void* dest, int32_t size);

  // One block of BlockSize() bytes in place with the key schedule.
  virtual void Encode(uint8_t* block);
  virtual void Decode(uint8_t* block);

  // Bit 0: keyed through InitKey; bit 1: initialized (key schedule and vector in
  // place).
  bool GetFlag(int32_t index) const;
  virtual void SetFlag(int32_t index, bool value);

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode mode) { FMode = mode; }

  // The key hash object, created from the key hash class on first use (and
  // again when the held one is no longer live); held by one counted reference.
  THash* GetHash();
  THashClass HashClass() const { return FHashClass; }
  // nullptr selects DefaultHashClass(); a change drops the current hash object.
  void SetHashClass(THashClass hashClass);

  int32_t BlockSize() const { return FBufSize; }
  int32_t KeySize() const { return FKeySize; }
  int32_t ScheduleSize() const { return FUserSize; }
  int32_t MaxKeySize() const { return FKeySize; }
  const uint8_t* InitialVector() const { return FVector; }
  const uint8_t* ChainingValue() const { return FFeedback; }
  const uint8_t* ScratchBlock() const { return FBuffer; }
  const uint32_t* KeySchedule() const { return FUser.get(); }

 protected:
  // For derived classes: the sizes come from `cls`.  The most derived
  // constructor finishes with Construct(key).
  TCipher(TCipherClass cls, TProtection* protection);
  void Construct(const std::string& key);

  // The first and last steps of every Init: InitBegin clears the initialized
  // flag, wipes, and corrects the key size (negative -> 0, above the maximum ->
  // the maximum or code 2); InitEnd installs the initial vector and the chaining
  // value and sets the initialized flag.
  void InitBegin(int32_t& size);
  virtual void InitEnd(const void* vector);

  uint32_t* Schedule() { return FUser.get(); }
  const uint32_t* Schedule() const { return FUser.get(); }
  uint8_t* Feedback() { return FFeedback; }

  // The whole blocks of cmCTS and cmCBC (Mode() is one of the two; size is a
  // multiple of BlockSize()), from and into the chaining value.  EncodeBlocks
  // may read `in` and write `out` as the same buffer; DecodeBlocks works in
  // place.  A class may replace them with a faster form that gives the same
  // bytes; decryption is free to decrypt the blocks in any order, since each
  // chaining value there depends on the ciphertext alone.
  virtual void EncodeBlocks(const uint8_t* in, uint8_t* out, int32_t size);
  virtual void DecodeBlocks(uint8_t* data, int32_t size);

 private:
  void CheckInitialized() const;
  void EncodeTail(const uint8_t* in, uint8_t* out, int32_t size);
  void MacBlocks(const uint8_t* in, int32_t size);
  void ShiftFeedback(uint8_t last);
  void Allocate(int32_t bufSize, int32_t keySize, int32_t userSize);

  TCipherMode FMode = cmCTS;
  THash* FHash = nullptr;  // one counted reference
  THashClass FHashClass;
  int32_t FBufSize = 0;
  int32_t FKeySize = 0;
  int32_t FUserSize = 0;
  uint32_t FFlags = 0;
  std::unique_ptr<uint8_t[]> FBlocks;  // initial vector, chaining value, scratch block
  uint8_t* FVector = nullptr;
  uint8_t* FFeedback = nullptr;
  uint8_t* FBuffer = nullptr;
  std::unique_ptr<uint32_t[]> FUser;  // key schedule, FUserSize bytes
};

// Cipher registry.  Unit start registers TCipher_Rijndael alone.  Entries read
// "name=description".
struct TCipherListEntry {
  std::string Text;
  TCipherClass Class;
};
bool RegisterCipher(TCipherClass cipherClass, const std::string& name, const std::string& description);
bool UnregisterCipher(TCipherClass cipherClass);
const std::vector<TCipherListEntry>& CipherList();
// Appends every entry's name part with its class.
void CipherNames(std::vector<TCipherListEntry>& names);
TCipherClass GetCipherClass(const std::string& name);
std::string GetCipherName(TCipherClass cipherClass);
TCipherClass DefaultCipherClass();
// nullptr selects TCipher_Rijndael.
void SetDefaultCipherClass(TCipherClass cipherClass);

// ---------------------------------------------------------------------------
// Block ciphers

// AES (FIPS-197).  Keys of up to 16, 24 and 32 bytes are zero-padded to that
// length and give 10, 12 and 14 rounds.
//
// Two implementations give the same bytes: the processor's AES instructions,
// used when the processor has them (detected at run time), and the table
// implementation for every other processor.  An object chooses when it is keyed.
class TCipher_Rijndael : public TCipher {
 public:
  explicit TCipher_Rijndael(const std::string& key = {}, TProtection* protection = nullptr);
  ~TCipher_Rijndael() override;
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;
  void Protect() override;
  int32_t Rounds() const { return FRounds; }

  // Whether this processor has the AES instructions.
  static bool AESInstructionsAvailable();
  // Process-wide: whether objects keyed from now on use the AES instructions
  // when the processor has them (an object keeps the choice made when keyed;
  // the switch may change while other threads key objects).
  // true at start; tests and benchmarks clear it to run the table implementation.
  static void SetAESInstructionsEnabled(bool enabled);
  static bool AESInstructionsEnabled();
  // Whether this object's key schedule runs on the AES instructions.
  bool UsesAESInstructions() const { return FHardware; }

 protected:
  void EncodeBlocks(const uint8_t* in, uint8_t* out, int32_t size) override;
  void DecodeBlocks(uint8_t* data, int32_t size) override;

 private:
  int32_t FRounds = 0;
  bool FHardware = false;
  // The round keys as the AES instructions load them: 15 encryption keys, then
  // 15 keys of the equivalent inverse cipher (the key schedule's bytes in
  // block order).  Filled only when FHardware.
  alignas(16) uint8_t FHardwareKeys[2 * 15 * 16] = {};
};

// Blowfish, 16 rounds, keys of 1 to 56 bytes used as they are.
class TCipher_Blowfish : public TCipher {
 public:
  explicit TCipher_Blowfish(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;
  // The same transforms under the names some callers use.
  void Encode386(uint8_t* block) { TCipher_Blowfish::Encode(block); }
  void Decode386(uint8_t* block) { TCipher_Blowfish::Decode(block); }
};

// DES (FIPS 46-3); the key is zero-padded to 8 bytes and its parity bits ignored.
class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;

 protected:
  TCipher_1DES(TCipherClass cls, TProtection* protection) : TCipher(cls, protection) {}
};

// Triple DES, encrypt-decrypt-encrypt with K1 = key bytes 0-7, K2 = 8-15,
// K3 = 16-23 of the key zero-padded to 24 bytes: a 16-byte key leaves K3 as
// zero bytes, not a copy of K1.
class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;

 protected:
  TCipher_3DES(TCipherClass cls, TProtection* protection) : TCipher_1DES(cls, protection) {}
};

// Three DES lanes over a 24-byte block (bytes 0-7, 8-15, 16-23): each lane is
// encrypted under K1, bytes 4-7 and 8-11 are exchanged, each lane is decrypted
// under K2, the same exchange again, each lane encrypted under K3.  Bytes 16-23
// are therefore plain triple DES of input bytes 16-23.
class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;
};

// Twofish with its own odd-subkey rule: K[2i+1] = ROL(A + (B >> 1), 9) where the
// published cipher has ROL(A + 2B, 9).  Everything else is the published cipher.
class TCipher_Twofish : public TCipher {
 public:
  explicit TCipher_Twofish(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;

 protected:
  TCipher_Twofish(TCipherClass cls, TProtection* protection) : TCipher(cls, protection) {}
  // true selects the published odd-subkey rule A + 2B; only verification code
  // overrides this, to check the rest of the cipher against published vectors.
  virtual bool PublishedSubkeyRule() const { return false; }
};

// Square, 8 rounds; the key is zero-padded to 16 bytes.
class TCipher_Square : public TCipher {
 public:
  explicit TCipher_Square(const std::string& key = {}, TProtection* protection = nullptr);
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void Init(const void* key, int32_t size, const void* vector) override;
  void Encode(uint8_t* block) override;
  void Decode(uint8_t* block) override;
};

}  // namespace nvl
