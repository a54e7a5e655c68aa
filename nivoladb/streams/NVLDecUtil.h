// Unit NVLDecUtil: the protection object that the cipher and hash classes derive
// from, the six registered string formats with their conversions, and the small
// bit, word, buffer and text helpers of the cipher library.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

VCL_EXCEPTION_CLASS(EProtection, vcl::Exception);
VCL_EXCEPTION_CLASS(EStringFormat, vcl::Exception);

// ============================================================================
// Protection object
// ============================================================================

enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of actions: bit k stands for the action with ordinal k.
using TPActions = uint8_t;
constexpr TPActions ActionBit(TPAction a) { return static_cast<TPActions>(1u << a); }
constexpr TPActions kAllActions = 0x1F;
constexpr bool InActions(TPActions set, TPAction a) { return (set & ActionBit(a)) != 0; }

// Called with the sender, the bytes done and the bytes in all; (0, 0) ends a run.
using TProgressEvent = std::function<void(const void* sender, int64_t current, int64_t maximal)>;
extern TProgressEvent Progress;
void DoProgress(const void* sender, int64_t current, int64_t maximal);

// A reference-counted object that applies a coding action to a buffer, a stream,
// a file or a string, and passes every hook on to the protection chained to it.
//
// Lifetime: the count starts at 0. The chain holds one counted reference to the
// chained object, so an object chained to another is freed by the last Release
// (or by destroying the object holding it). An object nobody counted is deleted
// by its creator. Every live protection object is known to the unit, so that a
// stale or foreign pointer is recognised (IsObject) and never used.
class TProtection : public vcl::TInterfacedObject {
 public:
  static constexpr std::string_view kClassName = "TProtection";

  explicit TProtection(TProtection* protection = nullptr);
  ~TProtection() override;

  // The name of the object's class; identities and registries key on it.
  virtual std::string_view ClassName() const { return kClassName; }

  // The chained protection; a chained object that is no longer live is dropped
  // and gives nullptr.
  TProtection* GetProtection();
  // Raises EProtection (sProtectionCircular) when the new chain leads back to
  // this object, leaving the chain unchanged.
  void SetProtection(TProtection* value);

  // Counted references; both give 0 and do nothing for a pointer that is not a
  // live protection object. Release frees the object when its count reaches 0.
  static int32_t AddRef(TProtection* p);
  static int32_t Release(TProtection* p);

  // The per-action hooks; here each only passes the call down the chain.
  virtual void CodeInit(TPAction action);
  virtual void CodeDone(TPAction action);
  virtual void CodeBuf(void* buffer, int32_t size, TPAction action);

  // Codes `dataSize` bytes from the source's position into the destination at
  // its position, 4096 bytes at a time; dest nullptr codes the source in place; a
  // negative size means the whole source from position 0. paCalc writes nothing.
  virtual void CodeStream(vcl::TStream* source, vcl::TStream* dest, int64_t dataSize, TPAction action);
  // Codes a whole file into another (created) one, or in place when the names
  // are equal without regard to case or the destination is blank.
  virtual void CodeFile(const std::string& source, const std::string& dest, TPAction action);
  // paDecode decodes the text from the string format first and gives the coded
  // bytes; the other actions code the bytes and give them in the string format.
  virtual std::string CodeString(const std::string& source, TPAction action, int32_t format);
  virtual void CodeBuffer(void* buffer, int32_t size, TPAction action);

  // The bitwise complement of CRC16 over the class name, started from IdentityBase.
  static uint16_t Identity(std::string_view className);
  uint16_t Identity() const { return Identity(ClassName()); }

 protected:
  TPActions FActions = kAllActions;

 private:
  TProtection* FProtection = nullptr;
};

extern uint16_t IdentityBase;  // 0x1234 at start

// True when `p` is a live protection object of class T or a descendant; false for
// nullptr and for stale or foreign pointers.
bool IsLiveProtection(const void* p);
template <class T = TProtection>
bool IsObject(const void* p) {
  return IsLiveProtection(p) && dynamic_cast<const T*>(static_cast<const TProtection*>(p)) != nullptr;
}

// ============================================================================
// String formats
// ============================================================================

// A string format is a class used through its class methods only; each class has
// one constant instance, Class(), which stands for the class itself. Inputs are a
// pointer and a length, -1 meaning a zero-terminated input. ToStr turns text into
// bytes, StrTo bytes into text; IsValid checks text (toStr = true) or bytes.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  static const TStringFormat& Class();

  virtual std::string ToStr(const void* value, int32_t len) const;
  virtual std::string StrTo(const void* value, int32_t len) const;
  virtual std::string Name() const;
  virtual int32_t Format() const { return 1; }
  virtual bool IsValid(const void* value, int32_t len, bool toStr) const;
  virtual std::string_view ClassName() const { return "TStringFormat"; }

 protected:
  TStringFormat() = default;
};
using TStringFormatClass = const TStringFormat*;

// Upper-case hexadecimal, two digits per byte. Decoding skips every character
// that is not a digit, "X" or "$"; the first "X" or "$" restarts the decoding.
class TStringFormat_HEX : public TStringFormat {
 public:
  static const TStringFormat_HEX& Class();
  std::string ToStr(const void* value, int32_t len) const override;
  std::string StrTo(const void* value, int32_t len) const override;
  std::string Name() const override;
  int32_t Format() const override { return 16; }
  // Text: every character must be in CharTable(); bytes: always valid.
  bool IsValid(const void* value, int32_t len, bool toStr) const override;
  std::string_view ClassName() const override { return "TStringFormat_HEX"; }
  virtual std::string_view CharTable() const;

 protected:
  TStringFormat_HEX() = default;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  static const TStringFormat_HEXL& Class();
  std::string Name() const override;
  int32_t Format() const override { return 1016; }
  std::string_view ClassName() const override { return "TStringFormat_HEXL"; }
  std::string_view CharTable() const override;

 protected:
  TStringFormat_HEXL() = default;
};

// Base64 with the standard alphabet and "=" padding, no line breaks. Decoding
// drops every character outside the 64 letters and "=" and tolerates missing
// padding.
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  static const TStringFormat_MIME64& Class();
  std::string ToStr(const void* value, int32_t len) const override;
  std::string StrTo(const void* value, int32_t len) const override;
  std::string Name() const override;
  int32_t Format() const override { return 4196; }
  std::string_view ClassName() const override { return "TStringFormat_MIME64"; }
  std::string_view CharTable() const override;

 protected:
  TStringFormat_MIME64() = default;
};

// UU coding: lines of at most 45 bytes, each a length character followed by 4
// characters per started 3-byte group, written back to back without breaks.
class TStringFormat_UU : public TStringFormat {
 public:
  static const TStringFormat_UU& Class();
  // Raises EStringFormat (sInvalidStringFormat) for a bad length character or a
  // text that ends inside a line.
  std::string ToStr(const void* value, int32_t len) const override;
  std::string StrTo(const void* value, int32_t len) const override;
  std::string Name() const override;
  int32_t Format() const override { return 21845; }
  bool IsValid(const void* value, int32_t len, bool toStr) const override;
  std::string_view ClassName() const override { return "TStringFormat_UU"; }
  // The 64 coding characters (values 0 to 63) followed by the separators.
  virtual std::string_view CharTable() const;

 protected:
  TStringFormat_UU() = default;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  static const TStringFormat_XX& Class();
  std::string Name() const override;
  int32_t Format() const override { return 22616; }
  std::string_view ClassName() const override { return "TStringFormat_XX"; }
  std::string_view CharTable() const override;

 protected:
  TStringFormat_XX() = default;
};

// The registry. A class whose id is already registered replaces the old one in
// its place; nullptr entries and the id -1 are ignored.
void RegisterStringFormats(std::initializer_list<TStringFormatClass> formats);
// The first registered class with the id (-1 = the default id), or nullptr.
TStringFormatClass StringFormat(int32_t format);
// Every registered format's Name with its class, in registration order.
void GetStringFormats(std::vector<std::pair<std::string, TStringFormatClass>>& list);
int32_t DefaultStringFormat();
// -1 or an id that is not registered selects 4196.
void SetDefaultStringFormat(int32_t format);

// Bytes to text in the format; empty for an empty input or the id 0. Raises
// EStringFormat for an id that is not registered.
std::string StrToFormat(const void* value, int32_t len, int32_t format);
// Text in the format to bytes; raises EStringFormat for an unknown id or a text
// the format refuses.
std::string FormatToStr(const void* value, int32_t len, int32_t format);
std::string ConvertFormat(const void* value, int32_t len, int32_t fromFormat, int32_t toFormat);
// Text-to-bytes check (IsValidFormat) and bytes-to-text check (IsValidString).
bool IsValidFormat(const void* value, int32_t len, int32_t format);
bool IsValidString(const void* value, int32_t len, int32_t format);

inline std::string StrToFormat(std::string_view s, int32_t format) {
  return StrToFormat(s.data(), static_cast<int32_t>(s.size()), format);
}
inline std::string FormatToStr(std::string_view s, int32_t format) {
  return FormatToStr(s.data(), static_cast<int32_t>(s.size()), format);
}

// ============================================================================
// Helpers
// ============================================================================

constexpr uint32_t ROL(uint32_t value, uint32_t shift) {
  shift &= 31;
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}
constexpr uint32_t ROR(uint32_t value, uint32_t shift) {
  shift &= 31;
  return shift == 0 ? value : (value >> shift) | (value << (32 - shift));
}
constexpr uint32_t ROLADD(uint32_t value, uint32_t add, uint32_t shift) { return ROL(value, shift) + add; }
constexpr uint32_t ROLSUB(uint32_t value, uint32_t sub, uint32_t shift) { return ROL(value, shift) - sub; }
constexpr uint32_t RORADD(uint32_t value, uint32_t add, uint32_t shift) { return ROR(value, shift) + add; }
constexpr uint32_t RORSUB(uint32_t value, uint32_t sub, uint32_t shift) { return ROR(value, shift) - sub; }

uint32_t SwapBits(uint32_t value);
int32_t LSBit(uint32_t value);
int32_t MSBit(uint32_t value);
int32_t OneBit(uint32_t value);
int32_t MemCompare(const void* p1, const void* p2, int32_t size);
// dest[i] = a[i] xor b[i]; dest may be a or b.
void XORBuffers(const void* a, const void* b, int32_t size, void* dest);

// Byte-order reversal of one 32-bit word, or of `count` words from source to
// dest (which may be the same buffer). Set at unit initialization.
extern uint32_t (*SwapInteger)(uint32_t value);
extern void (*SwapIntegerBuffer)(const void* source, void* dest, int32_t count);

// CRC-16/ARC (reflected polynomial 0xA001) from `crc`, no final inversion.
uint16_t CRC16(uint16_t crc, const void* data, int32_t len);

// Each byte is xor-ed into the seed's low byte, the seed steps as
// seed * 134775813 + 1, and the byte becomes the new seed's top byte.
uint32_t RndXORBuffer(uint32_t seed, void* buffer, int32_t size);
uint32_t RndTimeSeed();

std::string InsertCR(const std::string& value, int32_t blockSize);
std::string DeleteCR(const std::string& value);
std::string InsertBlocks(const std::string& value, const std::string& blockStart, const std::string& blockEnd,
                         int32_t blockSize);
std::string RemoveBlocks(const std::string& value, const std::string& blockStart, const std::string& blockEnd);

// The class name without everything up to and including its first "_".
std::string GetShortClassName(std::string_view className);

double PerfCounter();
double PerfFreq();
// The processor family (the family number of the processor's identification).
int32_t CPUType();

// The shared 32-byte input of the cipher and hash self tests.
const uint8_t* GetTestVector();

}  // namespace nvl
