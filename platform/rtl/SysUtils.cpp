#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Conversions.h"
#include "platform/win/CodePage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vcl {

namespace {

[[noreturn]] void FormatError(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

std::string ToHex(uint64_t v, int minDigits) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  std::string s(buf, static_cast<size_t>(n));
  if (static_cast<int>(s.size()) < minDigits) s.insert(0, static_cast<size_t>(minDigits) - s.size(), '0');
  return s;
}

std::string PadDigits(std::string digits, int minDigits) {
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
  return digits;
}

// Inserts thousand separators into the integer part of a plain "[-]ddd[.ddd]" text.
std::string GroupThousands(const std::string& s) {
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t dot = s.find('.');
  size_t intEnd = dot == std::string::npos ? s.size() : dot;
  std::string out = s.substr(0, start);
  size_t len = intEnd - start;
  for (size_t i = 0; i < len; ++i) {
    out += s[start + i];
    size_t left = len - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += s.substr(intEnd);
  return out;
}

// Scientific form "d.dddE+xxx" with `prec` significant digits and at least
// `expDigits` exponent digits; the sign of the exponent is always written.
std::string ExponentText(double v, int prec, int expDigits) {
  if (prec < 1) prec = 1;
  if (prec > 18) prec = 18;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", prec - 1, v);
  std::string s(buf);
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  digits = PadDigits(digits, expDigits);
  return mant + "E" + sign + digits;
}

std::string FixedText(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Number texts are built with '.' and ','; the user's settings decide what the
// reader sees.
std::string Localize(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '.')
      out += FormatSettings.DecimalSeparator;
    else if (c == ',')
      out += FormatSettings.ThousandSeparator;
    else if (c == '$')
      out += FormatSettings.CurrencyString;
    else
      out += c;
  }
  return out;
}


}  // namespace

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCase(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

std::string Format(std::string_view fmt, TVarRecs args) { return Format(fmt, args.begin(), args.size()); }

std::string Format(std::string_view fmt, const TVarRec* args, size_t count) {
  std::string out;
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = fmt.size();
  auto nextArg = [&]() -> const TVarRec& {
    if (argIndex >= count) FormatError(fmt);
    return args[argIndex++];
  };
  auto readNumber = [&](int& value) -> bool {
    if (i < n && fmt[i] == '*') {
      const TVarRec& a = nextArg();
      if (a.VType != TVarRec::vtInteger && a.VType != TVarRec::vtInt64) FormatError(fmt);
      value = static_cast<int>(a.AsInt());
      ++i;
      return true;
    }
    if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
      long long v = 0;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        v = v * 10 + (fmt[i] - '0');
        if (v > 100000) FormatError(fmt);
        ++i;
      }
      value = static_cast<int>(v);
      return true;
    }
    return false;
  };

  while (i < n) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) FormatError(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"]
    int width = -1, prec = -1;
    bool left = false;
    {
      size_t j = i;
      long long idx = 0;
      while (j < n && fmt[j] >= '0' && fmt[j] <= '9' && idx <= 100000) idx = idx * 10 + (fmt[j++] - '0');
      if (j > i && j < n && fmt[j] == ':') {
        argIndex = static_cast<size_t>(idx);
        i = j + 1;
      }
    }
    if (i < n && fmt[i] == '-') {
      left = true;
      ++i;
    }
    readNumber(width);
    if (i < n && fmt[i] == '.') {
      ++i;
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= n) FormatError(fmt);
    char type = static_cast<char>(fmt[i] | 0x20);
    ++i;
    const TVarRec& a = nextArg();
    std::string text;
    bool isInt = a.VType == TVarRec::vtInteger || a.VType == TVarRec::vtInt64;
    bool isFloat = a.VType == TVarRec::vtExtended || a.VType == TVarRec::vtCurrency;
    double fv = a.VType == TVarRec::vtCurrency ? static_cast<double>(a.AsInt()) / 10000.0 : a.AsFloat();
    switch (type) {
      case 'd': {
        if (!isInt) FormatError(fmt);
        int64_t v = a.AsInt();
        if (a.IsUnsigned()) {
          text = PadDigits(std::to_string(static_cast<uint64_t>(v)), prec);
        } else {
          uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
          text = PadDigits(std::to_string(mag), prec);
          if (v < 0) text.insert(text.begin(), '-');
        }
        break;
      }
      case 'u': {
        if (!isInt) FormatError(fmt);
        uint64_t v = a.VType == TVarRec::vtInteger ? static_cast<uint32_t>(a.AsInt()) : static_cast<uint64_t>(a.AsInt());
        text = PadDigits(std::to_string(v), prec);
        break;
      }
      case 'x': {
        if (!isInt) FormatError(fmt);
        uint64_t v = a.VType == TVarRec::vtInteger ? static_cast<uint32_t>(a.AsInt()) : static_cast<uint64_t>(a.AsInt());
        text = ToHex(v, prec);
        break;
      }
      case 'e':
        if (!isFloat) FormatError(fmt);
        text = ExponentText(fv, prec < 0 ? 15 : prec, 3);
        break;
      case 'f':
        if (!isFloat) FormatError(fmt);
        text = FixedText(fv, prec < 0 ? 2 : prec);
        break;
      case 'g':
        if (!isFloat) FormatError(fmt);
        text = FloatToStrGeneral(fv, prec < 0 ? 15 : prec, 3, '.');
        break;
      case 'n':
        if (!isFloat) FormatError(fmt);
        text = GroupThousands(FixedText(fv, prec < 0 ? 2 : prec));
        break;
      case 'm': {
        if (!isFloat) FormatError(fmt);
        std::string body = GroupThousands(FixedText(std::fabs(fv), prec < 0 ? 2 : prec));
        text = fv < 0 ? "($" + body + ")" : "$" + body;
        break;
      }
      case 'p': {
        if (a.VType != TVarRec::vtPointer) FormatError(fmt);
        text = ToHex(static_cast<uint64_t>(a.AsInt()), 8);
        break;
      }
      case 's': {
        if (a.VType == TVarRec::vtString)
          text = a.AsString();
        else if (a.VType == TVarRec::vtChar)
          text = std::string(1, static_cast<char>(a.AsInt()));
        else if (a.VType == TVarRec::vtWideString)
          text = WideToAnsi(a.AsWideString());
        else if (a.VType == TVarRec::vtWideChar)
          text = WideToAnsi(std::u16string(1, static_cast<char16_t>(a.AsInt())));
        else
          FormatError(fmt);
        if (prec >= 0 && static_cast<size_t>(prec) < text.size()) text.resize(static_cast<size_t>(prec));
        break;
      }
      default:
        FormatError(fmt);
    }
    if (isFloat && (type == 'e' || type == 'f' || type == 'g' || type == 'n' || type == 'm')) text = Localize(text);
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

}  // namespace vcl
