// The cipher framework (modes, key setup, wiping, self test, protection actions),
// the hash base class and the two registries.
#include "nivoladb/streams/NVLCipher.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "nivoladb/streams/NVLDecConst2.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

// Decides what InitBegin does with a key longer than the cipher's key size: raise when true, cut
// the key when false. It is process-wide, and TCipherMeta::SelfTest turns it off while it runs.
bool CheckCipherKeySize = false;
// Both SelfTest methods combine their result with this flag, so setting it to false makes them all
// report failure.
bool InitTestIsOk = true;

namespace {

// No class has a larger block; the stack temporaries of the modes rely on it.
constexpr int32_t kMaxBlockSize = 64;

// The 32-byte expected self-test outputs of the classes without a transform of
// their own: the shared test input itself.
std::unique_ptr<THash> NewHash(TProtection* protection) {
  return std::make_unique<THash>(protection);
}
std::unique_ptr<THash> NewChecksum(TProtection* protection) {
  return std::make_unique<TChecksum>(protection);
}
std::unique_ptr<TCipher> NewCipher(const std::string& key, TProtection* protection) {
  return std::make_unique<TCipher>(key, protection);
}

// Works on 8 bytes at a time and finishes byte by byte: n = 20 takes two words and then 4 single
// bytes. The memcpy calls allow unaligned pointers. dst may be the same pointer as a or b, because
// both inputs are loaded before the result is stored.
inline void XorInto(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) dst[i] = a[i] ^ b[i];
}

// Strips spaces and control characters at both ends. The unsigned cast keeps bytes above 127 from
// counting as negative and being cut off.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Everything up to and including the first "_" removed.
std::string ShortName(const std::string& name) {
  const size_t p = name.find('_');
  return p == std::string::npos ? name : name.substr(p + 1);
}

// The default registry name of a class: a leading "T" dropped, then the short name.
std::string DefaultEntryName(const char* className) {
  // "TCipher_Rijndael" becomes "Cipher_Rijndael" and then "Rijndael"; "TChecksum" has no
  // underscore and becomes "Checksum".
  std::string n = className;
  if (!n.empty() && n[0] == 'T') n.erase(0, 1);
  return ShortName(n);
}

// Registry texts have the form "name=description"; this returns the part before the first "=", or
// the whole text without one.
std::string NamePart(const std::string& text) {
  const size_t p = text.find('=');
  return p == std::string::npos ? text : text.substr(0, p);
}

// The two registries share their rules; Entry is THashListEntry or TCipherListEntry.
template <class Entry, class Cls>
bool RegisterIn(std::vector<Entry>& list, Cls cls, const std::string& name, const std::string& description) {
  // A class has at most one entry. Registering it again replaces the text and keeps its place in
  // the list, which matters because FindIn returns the first match.
  if (!cls) return false;
  std::string n = Trim(name);
  if (n.empty()) n = DefaultEntryName(cls->ClassName());
  std::string text = n + "=" + description;
  for (auto& e : list) {
    if (e.Class == cls) {
      e.Text = std::move(text);
      return true;
    }
  }
  list.push_back(Entry{std::move(text), cls});
  return true;
}

template <class Entry, class Cls>
bool UnregisterIn(std::vector<Entry>& list, Cls cls) {
  const auto before = list.size();
  std::erase_if(list, [cls](const Entry& e) { return e.Class == cls; });
  return list.size() != before;
}

// Searches twice, ignoring case: first by the short class names, then by the registered names. A
// class name therefore wins over an equal registered name, even one earlier in the list. The
// requested name is shortened as well, so "TCipher_Rijndael" and "Rijndael" ask for the same
// thing. Returns nullptr when nothing matches.
template <class Entry>
decltype(Entry::Class) FindIn(const std::vector<Entry>& list, const std::string& name) {
  const std::string n = ShortName(name);
  for (const auto& e : list)
    if (vcl::SameText(ShortName(e.Class->ClassName()), n)) return e.Class;
  for (const auto& e : list)
    if (vcl::SameText(NamePart(e.Text), n)) return e.Class;
  return nullptr;
}

// A class that isn't registered still gets a name, its short class name; a null class gives an
// empty string.
template <class Entry, class Cls>
std::string NameIn(const std::vector<Entry>& list, Cls cls) {
  if (!cls) return {};
  for (const auto& e : list)
    if (e.Class == cls) return NamePart(e.Text);
  return ShortName(cls->ClassName());
}

// Appends to `names` without clearing it, so entries the caller already has are kept.
template <class Entry>
void NamesIn(const std::vector<Entry>& list, std::vector<Entry>& names) {
  for (const auto& e : list) names.push_back(Entry{NamePart(e.Text), e.Class});
}

// Being a local static, the list is built on first use and can be reached from static initializers
// of other units whatever their order.
std::vector<THashListEntry>& HashListStorage() {
  static std::vector<THashListEntry> list;
  return list;
}

// Starts with TCipher_Rijndael registered; the empty name makes RegisterIn derive one from the
// class name.
std::vector<TCipherListEntry>& CipherListStorage() {
  static std::vector<TCipherListEntry> list = [] {
    std::vector<TCipherListEntry> l;
    RegisterIn(l, TCipher_Rijndael::Class(), std::string(), std::string());
    return l;
  }();
  return list;
}

THashClass gDefaultHashClass = nullptr;      // nullptr stands for THash_RipeMD256
TCipherClass gDefaultCipherClass = nullptr;  // nullptr stands for TCipher_Rijndael

}  // namespace

// ---------------------------------------------------------------------------
// Hash base

bool THashMeta::InheritsFrom(THashClass ancestor) const {
  // The walk starts at the class itself, so a class inherits from itself. A null ancestor gives
  // false because the loop ends before comparing null.
  for (THashClass c = this; c; c = c->ClassParent())
    if (c == ancestor) return true;
  return false;
}

// Hashes the first 32 bytes of the shared test input and compares the digest with the class's
// expected one. The length is tested first, so memcmp runs only over a digest of the declared
// size.
bool THashMeta::SelfTest() const {
  const std::string digest = CalcBuffer(GetTestVector(), 32, nullptr, 1);
  return InitTestIsOk && static_cast<int32_t>(digest.size()) == DigestKeySize() &&
         std::memcmp(digest.data(), TestVector(), digest.size()) == 0;
}

// Each call works on a hash object of its own, so calls share no running state. The digest may be
// read only after Done has finished the calculation.
std::string THashMeta::CalcBuffer(const void* buffer, int32_t size, TProtection* protection,
                                  int32_t format) const {
  std::unique_ptr<THash> h = Create(protection);
  h->Init();
  h->Calc(buffer, size);
  h->Done();
  return StrToFormat(h->DigestKey(), h->DigestKeySize(), format);
}

std::string THashMeta::CalcString(const std::string& data, TProtection* protection, int32_t format) const {
  return CalcBuffer(data.data(), vcl::CheckedCast<int32_t>(data.size()), protection, format);
}

std::string THashMeta::CalcStream(vcl::TStream& stream, int64_t size, TProtection* protection,
                                  int32_t format) const {
  std::unique_ptr<THash> h = Create(protection);
  h->Init();
  // A negative size means the whole stream from its start; otherwise reading begins at the current
  // position.
  if (size < 0) {
    stream.SetPosition(0);
    size = stream.Size();
  }
  // Sends the closing progress report (0, 0) on every way out, exceptions included. It is declared
  // after `h` and so destroyed before it, while the sender still exists.
  struct ProgressEnd {
    THash* Sender;
    ~ProgressEnd() { DoProgress(Sender, 0, 0); }
  } progressEnd{h.get()};
  DoProgress(h.get(), 0, size);
  uint8_t chunk[4096];
  int64_t done = 0;
  while (done < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(sizeof chunk, size - done));
    const int32_t got = stream.Read(chunk, want);
    // A stream that ends early is no error: the digest then covers the bytes that were read. With
    // full reads, a size of 10000 is taken as 4096, 4096 and 1808 bytes.
    if (got <= 0) break;
    h->Calc(chunk, got);
    done += got;
    DoProgress(h.get(), done, size);
  }
  h->Done();
  return StrToFormat(h->DigestKey(), h->DigestKeySize(), format);
}

std::string THashMeta::CalcFile(const std::string& fileName, TProtection* protection, int32_t format) const {
  // fmShareDenyNone lets others keep the file open, for writing too, while it is being hashed.
  vcl::TFileStream file(fileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  return CalcStream(file, -1, protection, format);
}

// There is one static meta object per class, which is why classes can be compared by pointer
// throughout this unit.
THashClass THash::Class() {
  static const THashMeta meta("THash", nullptr, 0, GetTestVector(), &NewHash);
  return &meta;
}

THashClass TChecksum::Class() {
  static const THashMeta meta("TChecksum", THash::Class(), 0, GetTestVector(), &NewChecksum);
  return &meta;
}

THashClass TChecksum::ClassType() const {
  return Class();
}

THash::THash(TProtection* protection) : TProtection(protection) {}

THash::~THash() = default;

THashClass THash::ClassType() const {
  return Class();
}

std::string_view THash::ClassName() const {
  return ClassType()->ClassName();
}

void THash::Init() {}

void THash::Calc(const void*, int32_t) {}

void THash::Done() {}

// The base class has no digest; its digest is the shared test input, of size 0,
// so nothing ever writes through this pointer.
uint8_t* THash::DigestKey() {
  return const_cast<uint8_t*>(GetTestVector());
}

void THash::Protect(bool) {}

std::string THash::DigestStr(int32_t format) {
  return StrToFormat(DigestKey(), DigestKeySize(), format);
}

// For paWipe the fresh digest is mixed with time-seeded random data, so the bytes CodeBuf writes
// over the buffer aren't just a function of its content.
void THash::CodeInit(TPAction action) {
  Init();
  if (action == paWipe) RndXORBuffer(RndTimeSeed(), DigestKey(), DigestKeySize());
  TProtection::CodeInit(action);
}

// Only paCalc leaves a finished digest to be read; the other actions reset the hash so that their
// last state isn't kept.
void THash::CodeDone(TPAction action) {
  TProtection::CodeDone(action);
  if (action == paCalc)
    Done();
  else
    Init();
}

void THash::CodeBuf(void* buffer, int32_t size, TPAction action) {
  // The chained protection runs before this one, except when decoding, where it runs after.
  // Decoding thus undoes the layers in the reverse order of encoding.
  if (action != paDecode) TProtection::CodeBuf(buffer, size, action);
  const int32_t d = DigestKeySize();
  // The test for d != 0 also keeps the loops below from stepping by 0 forever.
  if (InActions(FActions, action) && buffer && d != 0) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    switch (action) {
      case paCalc:
        Calc(p, size);
        break;
      case paScramble:
      case paWipe:
        // Replaces each digest-sized piece by the digest of the running hash, so the original data
        // can't be computed back.
        for (int32_t i = 0; i < size; i += d) {
          const int32_t n = std::min(d, size - i);
          Calc(p + i, n);
          Done();
          std::memcpy(p + i, DigestKey(), static_cast<size_t>(n));
        }
        break;
      case paEncode:
      case paDecode:
        // The digest is hashed again for each piece and XORed over it as a key stream, so the same
        // loop encodes and decodes. With a 32-byte digest, 70 bytes are handled as 32, 32 and 6.
        for (int32_t i = 0; i < size; i += d) {
          const int32_t n = std::min(d, size - i);
          Calc(DigestKey(), d);
          Done();
          XorInto(p + i, p + i, DigestKey(), n);
        }
        break;
    }
  }
  if (action == paDecode) TProtection::CodeBuf(buffer, size, action);
}

bool RegisterHash(THashClass hashClass, const std::string& name, const std::string& description) {
  return RegisterIn(HashListStorage(), hashClass, name, description);
}

bool UnregisterHash(THashClass hashClass) {
  return UnregisterIn(HashListStorage(), hashClass);
}

const std::vector<THashListEntry>& HashList() {
  return HashListStorage();
}

void HashNames(std::vector<THashListEntry>& names) {
  NamesIn(HashListStorage(), names);
}

THashClass GetHashClass(const std::string& name) {
  return FindIn(HashListStorage(), name);
}

std::string GetHashName(THashClass hashClass) {
  return NameIn(HashListStorage(), hashClass);
}

THashClass DefaultHashClass() {
  return gDefaultHashClass ? gDefaultHashClass : THash_RipeMD256::Class();
}

// Passing nullptr restores THash_RipeMD256. Ciphers that already exist keep the hash class they
// took in their constructor.
void SetDefaultHashClass(THashClass hashClass) {
  gDefaultHashClass = hashClass;
}

// ---------------------------------------------------------------------------
// Cipher framework

void RaiseCipherException(int32_t errorCode, const std::string& msg) {
  throw ECipherException(msg, errorCode);
}

bool TCipherMeta::InheritsFrom(TCipherClass ancestor) const {
  for (TCipherClass c = this; c; c = c->ClassParent())
    if (c == ancestor) return true;
  return false;
}

bool TCipherMeta::SelfTest() const {
  // The class name serves as the key here and may be longer than the key size, which must not
  // raise. The destructor puts the caller's setting back even after an exception.
  struct KeySizeCheckOff {
    bool Saved = CheckCipherKeySize;
    KeySizeCheckOff() { CheckCipherKeySize = false; }
    ~KeySizeCheckOff() { CheckCipherKeySize = Saved; }
  } off;
  uint8_t block[32];
  struct Wipe {
    uint8_t* P;
    ~Wipe() { WipeBytes(P, 32); }
  } wipe{block};
  bool result = InitTestIsOk;
  std::unique_ptr<TCipher> cipher = Create();
  cipher->SetMode(cmCTS);
  const std::string name = ClassName();
  cipher->Init(name.data(), static_cast<int32_t>(name.size()), nullptr);
  cipher->EncodeBuffer(GetTestVector(), block, 32);
  result = result && std::memcmp(block, TestVector(), 32) == 0;
  // Encoding moved the chaining value; Done rewinds it to the start vector, without which the
  // decoding below would not give the test input back.
  cipher->Done();
  cipher->DecodeBuffer(block, block, 32);
  result = result && std::memcmp(block, GetTestVector(), 32) == 0;
  return result;
}

TCipherClass TCipher::Class() {
  static const TCipherMeta meta("TCipher", nullptr, 0, 0, 0, GetTestVector(), &NewCipher);
  return &meta;
}

TCipher::TCipher(const std::string& key, TProtection* protection) : TCipher(Class(), protection) {
  Construct(key);
}

// Only allocates. Key setup is left to Construct, because virtual calls made while this
// constructor runs would reach TCipher's own empty Init and Encode and not those of a derived
// class.
TCipher::TCipher(TCipherClass cls, TProtection* protection)
    : TProtection(protection), FHashClass(DefaultHashClass()) {
  int32_t b, k, s;
  cls->GetContext(b, k, s);
  Allocate(b, k, s);
}

// The three block buffers share one allocation: with a 16-byte block, FVector is at 0, FFeedback
// at 16 and FBuffer at 32. The upper limit protects the fixed stack array in DecodeBlocks. FUser
// is counted in 32-bit words rounded up, plus one: a userSize of 10 gives 4 words.
void TCipher::Allocate(int32_t bufSize, int32_t keySize, int32_t userSize) {
  if (bufSize < 0 || bufSize > kMaxBlockSize || keySize < 0 || userSize < 0)
    throw vcl::ERangeError("Range check error");
  FBufSize = bufSize;
  FKeySize = keySize;
  FUserSize = userSize;
  FBlocks = std::make_unique<uint8_t[]>(static_cast<size_t>(3 * bufSize) + 1);
  FVector = FBlocks.get();
  FFeedback = FVector + bufSize;
  FBuffer = FFeedback + bufSize;
  FUser = std::make_unique<uint32_t[]>(static_cast<size_t>(userSize + 3) / 4 + 1);
}

// With an empty key the cipher stays uninitialized, and EncodeBuffer and DecodeBuffer raise until
// a key is set.
void TCipher::Construct(const std::string& key) {
  Protect();
  if (!key.empty()) InitKey(key, nullptr);
}

TCipher::~TCipher() {
  // In a destructor the overrides of derived classes are no longer reachable, so a derived class
  // has to wipe key data of its own in its own destructor.
  TCipher::Protect();
  TProtection::Release(std::exchange(FHash, nullptr));
}

TCipherClass TCipher::ClassType() const {
  return Class();
}

std::string_view TCipher::ClassName() const {
  return ClassType()->ClassName();
}

// Two bits are used in this unit: bit 1 is set once InitEnd has completed, bit 0 when the key was
// set through InitKey. An index outside 0 to 31 reads as false and is ignored by SetFlag.
bool TCipher::GetFlag(int32_t index) const {
  return index >= 0 && index < 32 && ((FFlags >> index) & 1u) != 0;
}

void TCipher::SetFlag(int32_t index, bool value) {
  if (index < 0 || index >= 32) return;
  if (value)
    FFlags |= 1u << index;
  else
    FFlags &= ~(1u << index);
}

// Drops the key: both flags are cleared, so the cipher must be initialized again, and the buffers
// are overwritten with several patterns.
void TCipher::Protect() {
  SetFlag(0, false);
  SetFlag(1, false);
  const size_t b = static_cast<size_t>(FBufSize);
  const size_t u = static_cast<size_t>(FUserSize);
  for (uint8_t pattern : {uint8_t{0xAA}, uint8_t{0x55}}) {
    WipeBytes(FVector, b, pattern);
    WipeBytes(FFeedback, b, pattern);
    WipeBytes(FBuffer, b, pattern);
    WipeBytes(FUser.get(), u, pattern);
  }
  // These final values matter beyond wiping: InitEnd encrypts FVector as left here when no vector
  // is given. Another fill value would change that default vector, and data encrypted with it
  // earlier would no longer decode.
  WipeBytes(FVector, b, 0xFF);
  WipeBytes(FFeedback, b, 0xFF);
  WipeBytes(FBuffer, b, 0);
  WipeBytes(FUser.get(), u, 0);
}

void TCipher::Init(const void*, int32_t, const void*) {}

void TCipher::Encode(uint8_t*) {}

void TCipher::Decode(uint8_t*) {}

// Has to run before a key schedule is written, since Protect wipes FUser. `size` is corrected in
// place: a negative value becomes 0, and with a key size of 32 a 40-byte key is cut to 32 or
// raises, depending on CheckCipherKeySize.
void TCipher::InitBegin(int32_t& size) {
  SetFlag(1, false);
  Protect();
  if (size < 0) size = 0;
  if (size > FKeySize) {
    if (CheckCipherKeySize)
      RaiseCipherException(errCipherKeySize, vcl::Format(sInvalidKeySize, {ClassName(), 0, FKeySize}));
    size = FKeySize;
  }
}

// Needs the finished key schedule, because without a vector the start vector comes from Encode. A
// given vector must hold FBufSize bytes. The initialized flag is set last, so a setup that raises
// earlier leaves the cipher unusable.
void TCipher::InitEnd(const void* vector) {
  if (vector)
    std::memmove(FVector, vector, static_cast<size_t>(FBufSize));
  else
    Encode(FVector);
  std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufSize));
  SetFlag(1, true);
}

// The key text is never used directly: its digest is the cipher key, so the hash class must be the
// same when encrypting and decrypting.
void TCipher::InitKey(const std::string& key, const void* vector) {
  THash* h = GetHash();
  h->Init();
  h->Calc(key.data(), vcl::CheckedCast<int32_t>(key.size()));
  h->Done();
  const int32_t digestSize = h->DigestKeySize();
  // Digest bytes beyond the key size go unused: a 32-byte digest gives a cipher with 16-byte keys
  // its first 16 bytes.
  Init(h->DigestKey(), std::min(digestSize, FKeySize), vector);
  // The plain digest is key material: leave it encrypted in the hash object.
  // cmECB cannot encrypt a partial block, so a digest that is not a whole number
  // of blocks has its tail zeroed there instead of being left in clear.
  int32_t scrambled = digestSize;
  // For example, a 20-byte digest with 16-byte blocks has 16 bytes encrypted and the last 4
  // zeroed.
  if (FMode == cmECB && FBufSize > 0) {
    scrambled -= digestSize % FBufSize;
    WipeBytes(h->DigestKey() + scrambled, static_cast<size_t>(digestSize - scrambled));
  }
  EncodeBuffer(h->DigestKey(), h->DigestKey(), scrambled);
  // The MAC modes write nothing, which would leave the plain digest behind.
  if (FMode == cmCTSMAC || FMode == cmCBCMAC || FMode == cmCFBMAC)
    WipeBytes(h->DigestKey(), static_cast<size_t>(digestSize));
  // Encrypting the digest moved the chaining value, so it is rewound before real data comes.
  Done();
  // Must come after Init, as Protect clears this flag.
  SetFlag(0, true);
}

// Ends a message: the next one starts from the start vector again. The last chaining value stays
// in FBuffer, which matters for the MAC modes because they write no output. A second call finds
// both equal and leaves FBuffer alone.
void TCipher::Done() {
  const size_t b = static_cast<size_t>(FBufSize);
  if (std::memcmp(FFeedback, FVector, b) != 0) {
    std::memcpy(FBuffer, FFeedback, b);
    std::memcpy(FFeedback, FVector, b);
  }
}

// The hash object is created on first use, and this cipher holds a counted reference to it until
// the class changes or the cipher is destroyed.
THash* TCipher::GetHash() {
  if (!IsObject<THash>(FHash)) {
    FHash = FHashClass->Create(nullptr).release();
    TProtection::AddRef(FHash);
  }
  return FHash;
}

// nullptr selects the default class. A change drops the old hash object but leaves the current key
// in force; the new class takes effect at the next InitKey.
void TCipher::SetHashClass(THashClass hashClass) {
  if (!hashClass) hashClass = DefaultHashClass();
  if (hashClass != FHashClass) {
    TProtection::Release(std::exchange(FHash, nullptr));
    FHashClass = hashClass;
  }
}

void TCipher::CheckInitialized() const {
  if (!GetFlag(1)) RaiseCipherException(errCipherNotInitialized, vcl::Format(sNotInitialized, {ClassName()}));
}

// Drops the oldest byte and appends the new one: 1 2 3 4 with last = 9 becomes 2 3 4 9.
void TCipher::ShiftFeedback(uint8_t last) {
  std::memmove(FFeedback, FFeedback + 1, static_cast<size_t>(FBufSize - 1));
  FFeedback[FBufSize - 1] = last;
}

// The tail rule of cmCTS and cmCBC, the same in both directions: the chaining
// value does not depend on the tail bytes.
void TCipher::EncodeTail(const uint8_t* in, uint8_t* out, int32_t size) {
  std::memcpy(FBuffer, FFeedback, static_cast<size_t>(FBufSize));
  Encode(FBuffer);
  // The encrypted chaining value acts as a key stream, so the tail keeps its length without
  // padding and a second pass restores it.
  XorInto(out, in, FBuffer, size);
  XorInto(FFeedback, FFeedback, FBuffer, FBufSize);
}

// `size` must be a multiple of the block size, as whole blocks are read and written. cmCTS XORs
// each encrypted block into the chaining value, while cmCBC replaces the value with it.
void TCipher::EncodeBlocks(const uint8_t* in, uint8_t* out, int32_t size) {
  const int32_t b = FBufSize;
  for (int32_t i = 0; i < size; i += b) {
    XorInto(out + i, in + i, FFeedback, b);
    Encode(out + i);
    if (FMode == cmCTS)
      XorInto(FFeedback, FFeedback, out + i, b);
    else
      std::memcpy(FFeedback, out + i, static_cast<size_t>(b));
  }
}

void TCipher::DecodeBlocks(uint8_t* data, int32_t size) {
  const int32_t b = FBufSize;
  uint8_t c[kMaxBlockSize];
  for (int32_t i = 0; i < size; i += b) {
    uint8_t* p = data + i;
    // Decoding in place destroys the encrypted block, but the next chaining value is made from it,
    // so it is copied first.
    std::memcpy(c, p, static_cast<size_t>(b));
    Decode(p);
    XorInto(p, p, FFeedback, b);
    if (FMode == cmCTS)
      XorInto(FFeedback, FFeedback, c, b);
    else
      std::memcpy(FFeedback, c, static_cast<size_t>(b));
  }
}

void TCipher::MacBlocks(const uint8_t* in, int32_t size) {
  const int32_t b = FBufSize;
  const int32_t whole = size - size % b;
  for (int32_t i = 0; i < whole; i += b) {
    // Chains exactly as cmCTS does, but the encrypted block goes to FBuffer, not to the caller.
    if (FMode == cmCTSMAC) {
      XorInto(FBuffer, in + i, FFeedback, b);
      Encode(FBuffer);
      XorInto(FFeedback, FFeedback, FBuffer, b);
    } else {
      XorInto(FFeedback, FFeedback, in + i, b);
      Encode(FFeedback);
    }
  }
  if (whole < size) {
    std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
    Encode(FBuffer);
    XorInto(FFeedback, FFeedback, FBuffer, b);
  }
}

// The chaining value carries over from call to call until Done, so a message can be passed in
// pieces. In cmCTS and cmCBC the pieces before the last must be whole blocks, because a partial
// block is treated as a tail; cmCFB and cmOFB work per byte and can be cut anywhere. The MAC modes
// never touch `dest`.
void TCipher::EncodeBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  if (size <= 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(dest);
  const int32_t b = FBufSize;
  switch (FMode) {
    case cmCTS:
    case cmCBC: {
      // With 16-byte blocks, 40 bytes split into 32 for EncodeBlocks and 8 for EncodeTail.
      const int32_t whole = size - size % b;
      EncodeBlocks(in, out, whole);
      if (whole < size) EncodeTail(in + whole, out + whole, size - whole);
      break;
    }
    case cmECB:
      if (size % b != 0)
        RaiseCipherException(errCipherECBLength, vcl::Format(sECBDataLength, {ClassName(), b}));
      // Encode works in place, so the data is moved to the destination first.
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      for (int32_t i = 0; i < size; i += b) Encode(out + i);
      break;
    case cmCFB:
      // One block encryption per byte: only its first byte is used, and the resulting encrypted
      // byte is fed back.
      for (int32_t i = 0; i < size; ++i) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
        Encode(FBuffer);
        const uint8_t c = in[i] ^ FBuffer[0];
        ShiftFeedback(c);
        out[i] = c;
      }
      break;
    case cmOFB:
      for (int32_t i = 0; i < size; ++i) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
        Encode(FBuffer);
        // Feeds back the key stream byte, not the data, so the stream is independent of the
        // content and decoding is the same loop.
        out[i] = in[i] ^ FBuffer[0];
        ShiftFeedback(FBuffer[0]);
      }
      break;
    case cmCTSMAC:
    case cmCBCMAC:
      MacBlocks(in, size);
      break;
    case cmCFBMAC:
      // The cmCFB chain without output; only the chaining value changes.
      for (int32_t i = 0; i < size; ++i) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
        Encode(FBuffer);
        ShiftFeedback(in[i] ^ FBuffer[0]);
      }
      break;
  }
}

void TCipher::DecodeBuffer(const void* source, void* dest, int32_t size) {
  // A MAC is checked by calculating it again, so both directions do the same work.
  if (FMode == cmCTSMAC || FMode == cmCBCMAC || FMode == cmCFBMAC) {
    EncodeBuffer(source, dest, size);
    return;
  }
  CheckInitialized();
  if (size <= 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(dest);
  const int32_t b = FBufSize;
  switch (FMode) {
    case cmCTS:
    case cmCBC: {
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      const int32_t whole = size - size % b;
      DecodeBlocks(out, whole);
      // Encoding the tail is also its decoding, since it is an XOR with the same key stream.
      if (whole < size) EncodeTail(out + whole, out + whole, size - whole);
      break;
    }
    case cmECB:
      if (size % b != 0)
        RaiseCipherException(errCipherECBLength, vcl::Format(sECBDataLength, {ClassName(), b}));
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      for (int32_t i = 0; i < size; i += b) Decode(out + i);
      break;
    case cmCFB:
      for (int32_t i = 0; i < size; ++i) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
        // Encode is right here: both directions need the same key stream. The encrypted byte is
        // saved before out[i] is written, because source and destination may be the same buffer.
        Encode(FBuffer);
        const uint8_t c = in[i];
        ShiftFeedback(c);
        out[i] = c ^ FBuffer[0];
      }
      break;
    case cmOFB:
      for (int32_t i = 0; i < size; ++i) {
        std::memcpy(FBuffer, FFeedback, static_cast<size_t>(b));
        Encode(FBuffer);
        out[i] = in[i] ^ FBuffer[0];
        ShiftFeedback(FBuffer[0]);
      }
      break;
    default:
      break;
  }
}

// Raises without a key. paWipe starts from a random chaining value so that its output can't be
// reproduced; the other actions except paCalc start a new message. paCalc goes on from the current
// value, here and in CodeDone.
void TCipher::CodeInit(TPAction action) {
  CheckInitialized();
  if (action == paWipe)
    RndXORBuffer(RndTimeSeed(), FFeedback, FBufSize);
  else if (action != paCalc)
    Done();
  TProtection::CodeInit(action);
}

void TCipher::CodeDone(TPAction action) {
  TProtection::CodeDone(action);
  // Randomizes the chaining value once more, so the state the wipe ended with isn't left behind.
  if (action == paWipe)
    RndXORBuffer(RndTimeSeed(), FFeedback, FBufSize);
  else if (action != paCalc)
    Done();
}

void TCipher::CodeBuf(void* buffer, int32_t size, TPAction action) {
  // Decoding removes this cipher's layer before the chained protection's; the other actions run
  // the chained one first.
  if (action == paDecode) {
    if (InActions(FActions, paDecode)) DecodeBuffer(buffer, buffer, size);
    TProtection::CodeBuf(buffer, size, action);
  } else {
    TProtection::CodeBuf(buffer, size, action);
    if (InActions(FActions, action)) EncodeBuffer(buffer, buffer, size);
  }
}

bool RegisterCipher(TCipherClass cipherClass, const std::string& name, const std::string& description) {
  return RegisterIn(CipherListStorage(), cipherClass, name, description);
}

bool UnregisterCipher(TCipherClass cipherClass) {
  return UnregisterIn(CipherListStorage(), cipherClass);
}

// Returns the live list, not a copy: registering or removing a class changes it and can invalidate
// iterators into it.
const std::vector<TCipherListEntry>& CipherList() {
  return CipherListStorage();
}

void CipherNames(std::vector<TCipherListEntry>& names) {
  NamesIn(CipherListStorage(), names);
}

// Returns nullptr for an unknown name and does not fall back to the default cipher.
TCipherClass GetCipherClass(const std::string& name) {
  return FindIn(CipherListStorage(), name);
}

std::string GetCipherName(TCipherClass cipherClass) {
  return NameIn(CipherListStorage(), cipherClass);
}

TCipherClass DefaultCipherClass() {
  return gDefaultCipherClass ? gDefaultCipherClass : TCipher_Rijndael::Class();
}

// Passing nullptr makes TCipher_Rijndael the default again.
void SetDefaultCipherClass(TCipherClass cipherClass) {
  gDefaultCipherClass = cipherClass;
}

}  // namespace nvl
