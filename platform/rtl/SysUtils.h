// Exceptions and typed formatting of the run-time library stand-in.
//
// The engine formats its messages with `Format` and relies on a mismatch between
// a format and its arguments raising `EConvertError`, never on undefined output.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vcl {

// Root of every exception the platform and the libraries raise. `Message` is the
// text shown to users; `HelpContext` is kept for callers that set it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string msg) : FMessage(std::move(msg)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string msg) { FMessage = std::move(msg); }
  int32_t HelpContext() const noexcept { return FHelpContext; }
  void SetHelpContext(int32_t ctx) noexcept { FHelpContext = ctx; }

  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
  int32_t FHelpContext = 0;
};

#define VCL_EXCEPTION_CLASS(Name, Base)                   \
  class Name : public Base {                              \
   public:                                                \
    explicit Name(std::string msg) : Base(std::move(msg)) {} \
  }

VCL_EXCEPTION_CLASS(EConvertError, Exception);
VCL_EXCEPTION_CLASS(EAbort, Exception);
VCL_EXCEPTION_CLASS(EOutOfMemory, Exception);
VCL_EXCEPTION_CLASS(EListError, Exception);
VCL_EXCEPTION_CLASS(EInvalidPointer, Exception);
VCL_EXCEPTION_CLASS(EInvalidCast, Exception);
VCL_EXCEPTION_CLASS(EInvalidOperation, Exception);
VCL_EXCEPTION_CLASS(EOSError, Exception);
VCL_EXCEPTION_CLASS(EExternal, Exception);
VCL_EXCEPTION_CLASS(EAbstractError, Exception);

// Raised by an operation that a class declares but does not implement.
[[noreturn]] inline void AbstractError() { throw EAbstractError("Abstract Error"); }
VCL_EXCEPTION_CLASS(EIntError, EExternal);
VCL_EXCEPTION_CLASS(EDivByZero, EIntError);
VCL_EXCEPTION_CLASS(ERangeError, EIntError);
VCL_EXCEPTION_CLASS(EIntOverflow, EIntError);
VCL_EXCEPTION_CLASS(EMathError, EExternal);
VCL_EXCEPTION_CLASS(EInvalidOp, EMathError);
VCL_EXCEPTION_CLASS(EZeroDivide, EMathError);
VCL_EXCEPTION_CLASS(EOverflow, EMathError);
VCL_EXCEPTION_CLASS(EUnderflow, EMathError);
VCL_EXCEPTION_CLASS(EVariantError, Exception);
VCL_EXCEPTION_CLASS(EStreamError, Exception);
VCL_EXCEPTION_CLASS(EFCreateError, EStreamError);
VCL_EXCEPTION_CLASS(EFOpenError, EStreamError);
VCL_EXCEPTION_CLASS(EReadError, EStreamError);
VCL_EXCEPTION_CLASS(EWriteError, EStreamError);

// One argument of an "array of const": a tagged value. Integers up to 32 bits
// become vtInteger, wider ones vtInt64 (unsigned 64-bit values keep their bits and
// are flagged so that %u and %x print them unsigned).
class TVarRec {
 public:
  enum TVType : uint8_t {
    vtInteger,
    vtBoolean,
    vtChar,
    vtExtended,
    vtString,
    vtPointer,
    vtWideString,
    vtCurrency,
    vtInt64,
    vtWideChar,
  };

  TVarRec(bool v) : VType(vtBoolean), FInt(v ? 1 : 0) {}
  TVarRec(char v) : VType(vtChar), FInt(static_cast<uint8_t>(v)) {}
  TVarRec(char16_t v) : VType(vtWideChar), FInt(v) {}
  TVarRec(signed char v) : VType(vtInteger), FInt(v) {}
  TVarRec(unsigned char v) : VType(vtInteger), FInt(v) {}
  TVarRec(short v) : VType(vtInteger), FInt(v) {}
  TVarRec(unsigned short v) : VType(vtInteger), FInt(v) {}
  TVarRec(int v) : VType(vtInteger), FInt(v) {}
  TVarRec(unsigned int v) : VType(vtInt64), FInt(v) {}
  TVarRec(long v) : VType(vtInt64), FInt(v) {}
  TVarRec(long long v) : VType(vtInt64), FInt(v) {}
  TVarRec(unsigned long v) : VType(vtInt64), FInt(static_cast<int64_t>(v)), FUnsigned(true) {}
  TVarRec(unsigned long long v) : VType(vtInt64), FInt(static_cast<int64_t>(v)), FUnsigned(true) {}
  TVarRec(float v) : VType(vtExtended), FFloat(v) {}
  TVarRec(double v) : VType(vtExtended), FFloat(v) {}
  TVarRec(long double v) : VType(vtExtended), FFloat(static_cast<double>(v)) {}
  TVarRec(const char* v) : VType(vtString), FStr(v ? v : "") {}
  TVarRec(std::string v) : VType(vtString), FStr(std::move(v)) {}
  TVarRec(std::string_view v) : VType(vtString), FStr(v) {}
  TVarRec(std::u16string v) : VType(vtWideString), FWStr(std::move(v)) {}
  TVarRec(const void* v) : VType(vtPointer), FInt(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v))) {}

  // A currency amount given as its scaled 64-bit value (units of 1/10000).
  static TVarRec Currency(int64_t scaled) {
    TVarRec r(scaled);
    r.VType = vtCurrency;
    return r;
  }

  TVType VType;
  int64_t AsInt() const { return FInt; }
  bool IsUnsigned() const { return FUnsigned; }
  double AsFloat() const { return FFloat; }
  const std::string& AsString() const { return FStr; }
  const std::u16string& AsWideString() const { return FWStr; }

 private:
  int64_t FInt = 0;
  bool FUnsigned = false;
  double FFloat = 0.0;
  std::string FStr;
  std::u16string FWStr;
};

using TVarRecs = std::initializer_list<TVarRec>;

// Formats like the platform's Format: "%" [index ":"] ["-"] [width] ["." prec] type,
// with type one of d u e f g n m p s x (either case) and "*" taking width or
// precision from the arguments; "%%" is a percent sign. A directive whose argument
// is missing or of the wrong kind raises EConvertError
// "Format '<fmt>' invalid or incompatible with argument".
std::string Format(std::string_view fmt, TVarRecs args);
std::string Format(std::string_view fmt, const TVarRec* args, size_t count);

// ASCII-only case helpers (the run-time library's UpCase, UpperCase, SameText):
// bytes outside 'a'..'z' are left alone whatever the environment's locale.
inline char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

// Raises an exception of class E with a formatted message.
template <class E>
[[noreturn]] void RaiseFmt(std::string_view fmt, TVarRecs args) {
  throw E(Format(fmt, args));
}

}  // namespace vcl
