/*
 * Converts integers, floats, currency, booleans and dates to and from text. Parsers named Try or
 * TextTo report bad input by returning false, and the StrTo functions wrap them and raise
 * EConvertError instead. Float and currency parsing share ScanDecimal, which reduces text to
 * digits and a power of ten before each rounds in its own way. Dates are written by a formatter
 * that walks a format string and read by a scanner that walks the input, both guided by a
 * TFormatSettings. Overloads without a settings argument read the global FormatSettings at the
 * time of the call.
 */
#include "platform/rtl/Conversions.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/Math.h"
#include "platform/rtl/SysUtils.h"

namespace vcl {

TFormatSettings FormatSettings;
// BoolToStr takes the first name of each list. TryStrToBool does not consult them and accepts
// fixed words.
std::vector<std::string> TrueBoolStrs{"True"};
std::vector<std::string> FalseBoolStrs{"False"};

// Returns -1 for a character that is no hex digit, so callers test for a negative result.
int32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }



// Magnitude and sign of an integer text, with `bits` the width of the target.
// A decimal magnitude may reach 2^(bits-1) (the caller checks the sign); a
// hexadecimal one may use all `bits` bits and then wraps into the signed type.
bool ParseInteger(std::string_view s, int bits, uint64_t& magnitude, bool& negative, bool& hex) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  negative = false;
  // The sign comes before the hex prefix, so "-$10" is read as minus sixteen.
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i < n && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Rejects text with nothing after the sign or prefix, such as "", "-", "$" or "0x".
  if (i >= n) return false;
  // Shifting a 64-bit value by 64 is undefined, so the full width needs its own case.
  const uint64_t hexLimit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  const uint64_t decLimit = uint64_t{1} << (bits - 1);
  uint64_t v = 0;
  for (; i < n; ++i) {
    if (hex) {
      int d = HexDigitValue(s[i]);
      // Above hexLimit >> 4 another shift would push bits out of the target width. Leading zeros
      // do not count against the width, because the test is on the value and not on the number of
      // digits.
      if (d < 0 || v > (hexLimit >> 4)) return false;
      v = (v << 4) | static_cast<uint64_t>(d);
    } else {
      if (!IsDigit(s[i])) return false;
      uint64_t d = static_cast<uint64_t>(s[i] - '0');
      // Rearranged from v * 10 + d > decLimit so that the test itself cannot overflow. For 32 bits
      // the limit is 2147483648: after 214748364 a digit 8 passes and a 9 fails.
      if (v > (decLimit - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  magnitude = v;
  return true;
}

template <class T>
bool TryStrToIntT(std::string_view s, T& value) {
  using U = std::make_unsigned_t<T>;
  // ParseInteger lets a decimal reach one past the positive maximum, which is right for a negative
  // number, so the positive case is narrowed below. For 32 bits "-2147483648" passes, "2147483648"
  // fails and "$FFFFFFFF" becomes -1.
  constexpr int bits = sizeof(T) * 8;
  uint64_t mag;
  bool neg, hex;
  if (!ParseInteger(s, bits, mag, neg, hex)) return false;
  if (!hex && !neg && mag > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
  U bitsValue = static_cast<U>(mag);
  // Negated as unsigned, where wrapping is defined, because the most negative value has no
  // positive counterpart in T.
  if (neg) bitsValue = static_cast<U>(U{0} - bitsValue);
  value = static_cast<T>(bitsValue);
  return true;
}

[[noreturn]] void RaiseConvert(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// The validated parts of a decimal number text.
struct DecimalText {
  bool negative = false;
  std::string digits;   // significant digits, leading zeros removed
  int64_t pointPos = 0; // value = 0.digits x 10^(pointPos + exponent)
  int64_t exponent = 0;
};

// Syntax shared by the float and currency parsers; see TextToFloat.
bool ScanDecimal(std::string_view s, char decimalSeparator, DecimalText& out) {
  // Reads blanks, sign, digits with an optional separator, an optional exponent and blanks again.
  // "120.50" gives digits "1205" and pointPos 3, which is 0.1205 x 10^3.
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  size_t end = n;
  while (end > i && s[end - 1] == ' ') --end;
  if (i < end && (s[i] == '-' || s[i] == '+')) out.negative = s[i++] == '-';
  bool anyDigit = false, seenPoint = false;
  int64_t intDigits = 0;
  for (; i < end; ++i) {
    char c = s[i];
    if (IsDigit(c)) {
      anyDigit = true;
      // Leading zeros are not stored, but after the separator they still move the point. "0.012"
      // leaves digits "12" and pointPos -1, which is 0.12 x 10^-1.
      if (out.digits.empty() && c == '0') {
        if (seenPoint) --out.pointPos;
        continue;
      }
      out.digits += c;
      if (!seenPoint) ++intDigits;
    } else if (c == decimalSeparator && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, "." does not.
  if (!anyDigit) return false;
  out.pointPos += intDigits;
  if (i < end && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < end && (s[i] == '-' || s[i] == '+')) expNeg = s[i++] == '-';
    if (i >= end || !IsDigit(s[i])) return false;
    int64_t e = 0;
    // Once the exponent reaches a million further digits are consumed but not added, so a very
    // long exponent cannot overflow and the text still counts as well formed.
    for (; i < end && IsDigit(s[i]); ++i)
      if (e < 1000000) e = e * 10 + (s[i] - '0');
    out.exponent = expNeg ? -e : e;
  }
  if (i != end) return false;
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  return true;
}

template <class F>
bool TextToFloatT(std::string_view s, F& value, char decimalSeparator) {
  DecimalText d;
  if (!ScanDecimal(s, decimalSeparator, d)) return false;
  // No significant digits means the number is zero whatever its exponent; the sign is kept, so
  // "-0" gives negative zero.
  if (d.digits.empty()) {
    value = d.negative ? -F(0) : F(0);
    return true;
  }
  const int64_t scale = d.pointPos + d.exponent;  // value = 0.digits x 10^scale
  // Scales this large lie far outside the floating-point types used here, so the outcome is
  // settled without a conversion: too large fails, too small becomes a signed zero.
  if (scale > 100000) return false;
  if (scale < -100000) {
    value = d.negative ? -F(0) : F(0);
    return true;
  }
  // Rebuilt with a plain point because from_chars knows no other separator. With ',' as separator,
  // "12,5" becomes "0.125e2".
  std::string text = d.negative ? "-0." : "0.";
  text += d.digits;
  text += 'e';
  text += std::to_string(scale);
  F v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars gives the same error for values too large and too small, and the sign of the scale
  // tells them apart. Underflow is accepted as zero.
  if (r.ec == std::errc::result_out_of_range) {
    if (scale > 0) return false;  // overflow
    v = d.negative ? -F(0) : F(0);
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

// Widens with zeros but does not shorten: a longer number comes out whole. Expects a non-negative
// `v`, since the zeros go in front of the entire text.
std::string PadNumber(int64_t v, int digits) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

int32_t CurrentYear() {
  using namespace std::chrono;
  // The system clock counts in UTC, so around New Year this can differ from the local year.
  const year_month_day ymd{floor<days>(system_clock::now())};
  return static_cast<int32_t>(ymd.year());
}

// ---- date-time formatting -------------------------------------------------------

bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (UpCase(s[pos + k]) != UpCase(word[k])) return false;
  return true;
}

// Expands one format string into FOut. The value is split into date and time parts on first need
// and the parts are kept for later tokens. FS is a reference, so the settings must outlive the
// formatter.
class DateTimeFormatter {
 public:
  DateTimeFormatter(TDateTime value, const TFormatSettings& fs) : FValue(value), FS(fs) {}

  void Append(std::string_view fmt, int depth) {
    // The outer call is depth 0, so a format may be reached through two levels of nesting;
    // anything deeper adds nothing to the output.
    if (depth > 2) return;  // a format naming itself through c, t or ddddd
    char lastToken = ' ';
    bool use12Hour = false;
    size_t i = 0;
    const size_t n = fmt.size();
    while (i < n) {
      const char starter = fmt[i];
      const char token = UpCase(starter);
      // A run consists of identical characters, so "dd" is one token but "dD" is two.
      size_t count = 1;
      while (i + count < n && fmt[i + count] == starter) ++count;
      switch (token) {
        case 'Y':
          DecodeDateOnce();
          // One or two letters give two digits and more give at least four: 2024 is "24" for "yy"
          // and "2024" for "yyy".
          FOut += count <= 2 ? PadNumber(FYear % 100, 2) : PadNumber(FYear, 4);
          i += count;
          break;
        case 'M':
          // Directly after an hour token M means minutes, so "hh:mm" works although M is otherwise
          // the month. The colon between them does not reset lastToken.
          if (lastToken == 'H') {
            DecodeTimeOnce();
            FOut += PadNumber(FMin, count > 2 ? 2 : static_cast<int>(count));
          } else {
            DecodeDateOnce();
            if (count <= 2)
              FOut += PadNumber(FMonth, static_cast<int>(count));
            else if (count == 3)
              FOut += MonthName(FS.ShortMonthNames);
            else
              FOut += MonthName(FS.LongMonthNames);
          }
          i += count;
          break;
        case 'D':
          DecodeDateOnce();
          if (count <= 2)
            FOut += PadNumber(FDay, static_cast<int>(count));
          else if (count == 3)
            FOut += DayName(FS.ShortDayNames);
          else if (count == 4)
            FOut += DayName(FS.LongDayNames);
          else if (count == 5)
            Append(FS.ShortDateFormat, depth + 1);
          else
            Append(FS.LongDateFormat, depth + 1);
          i += count;
          break;
        case 'H': {
          DecodeTimeOnce();
          // The hour is written before the marker is reached, so the rest of the format has to be
          // searched for one now.
          use12Hour = Uses12Hour(fmt, i + count);
          int h = FHour;
          // On the 12-hour clock 0 becomes 12, 12 stays and 15 becomes 3.
          if (use12Hour) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          FOut += PadNumber(h, count > 2 ? 2 : static_cast<int>(count));
          i += count;
          break;
        }
        case 'N':
          DecodeTimeOnce();
          FOut += PadNumber(FMin, count > 2 ? 2 : static_cast<int>(count));
          i += count;
          break;
        case 'S':
          DecodeTimeOnce();
          FOut += PadNumber(FSec, count > 2 ? 2 : static_cast<int>(count));
          i += count;
          break;
        case 'Z':
          DecodeTimeOnce();
          FOut += PadNumber(FMSec, count > 3 ? 3 : static_cast<int>(count));
          i += count;
          break;
        case 'T':
          Append(count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, depth + 1);
          i += count;
          break;
        case 'C':
          Append(FS.ShortDateFormat, depth + 1);
          DecodeTimeOnce();
          // At midnight the time part is dropped and the date stands alone; milliseconds are not
          // considered.
          if (FHour != 0 || FMin != 0 || FSec != 0) {
            FOut += ' ';
            Append(FS.LongTimeFormat, depth + 1);
          }
          i += 1;
          break;
        case 'A':
          DecodeTimeOnce();
          if (StartsWithNoCase(fmt, i, "AM/PM")) {
            // The text is copied out of the format so its letter case carries over: at 15:00
            // "am/pm" gives "pm" and "AM/PM" gives "PM". The settings' own names are used for
            // "ampm" alone.
            FOut += fmt.substr(FHour >= 12 ? i + 3 : i, 2);
            i += 5;
          } else if (StartsWithNoCase(fmt, i, "A/P")) {
            FOut += fmt.substr(FHour >= 12 ? i + 2 : i, 1);
            i += 3;
          } else if (StartsWithNoCase(fmt, i, "AMPM")) {
            FOut += FHour < 12 ? FS.TimeAMString : FS.TimePMString;
            i += 4;
          } else {
            FOut += starter;
            i += 1;
          }
          break;
        case '/':
          FOut += FS.DateSeparator;
          i += 1;
          break;
        case ':':
          FOut += FS.TimeSeparator;
          i += 1;
          break;
        case '\'':
        case '"': {
          size_t close = fmt.find(starter, i + 1);
          // A quote without a partner takes in the rest of the format as literal text.
          if (close == std::string_view::npos) close = n;
          FOut += fmt.substr(i + 1, close - i - 1);
          i = close < n ? close + 1 : n;
          break;
        }
        default:
          FOut += starter;
          i += 1;
          break;
      }
      // Punctuation and quoted text leave lastToken alone. After "hh:mm" it is 'M', so a further
      // "mm" would be the month.
      if (token >= 'A' && token <= 'Z') lastToken = token;
    }
  }

  // Moves the text out, so call it once, after the last Append.
  std::string Result() { return std::move(FOut); }

 private:
  // Whether an AM/PM marker follows before the next hour letter (outside quotes).
  static bool Uses12Hour(std::string_view fmt, size_t from) {
    bool quoted = false;
    for (size_t p = from; p < fmt.size(); ++p) {
      char c = fmt[p];
      if (c == '\'' || c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == 'a' || c == 'A')) {
        // The first unquoted 'a' decides: if it does not begin a marker, the hour stays on the
        // 24-hour clock.
        return StartsWithNoCase(fmt, p, "AM/PM") || StartsWithNoCase(fmt, p, "A/P") ||
               StartsWithNoCase(fmt, p, "AMPM");
      } else if (!quoted && (c == 'h' || c == 'H')) {
        return false;
      }
    }
    return false;
  }

  void DecodeDateOnce() {
    if (FDateDone) return;
    uint16_t y, m, d;
    DecodeDate(FValue, y, m, d);
    FYear = y;
    FMonth = m;
    FDay = d;
    // Stays -1 when the date cannot be encoded, and DayName then returns an empty string instead
    // of indexing the table.
    FDayOfWeek = -1;
    TDateTime encoded;
    if (TryEncodeDate(y, m, d, encoded)) {
      // 0001-01-01 is day 1 and a Monday; index 0 is Sunday.
      const int64_t day = static_cast<int64_t>(encoded) + DateDelta;
      FDayOfWeek = static_cast<int>(day % 7);
    }
    FDateDone = true;
  }
  void DecodeTimeOnce() {
    if (FTimeDone) return;
    uint16_t h, m, s, ms;
    DecodeTime(FValue, h, m, s, ms);
    FHour = h;
    FMin = m;
    FSec = s;
    FMSec = ms;
    FTimeDone = true;
  }
  std::string MonthName(const std::array<std::string, 12>& names) const {
    return FMonth >= 1 && FMonth <= 12 ? names[static_cast<size_t>(FMonth - 1)] : std::string();
  }
  std::string DayName(const std::array<std::string, 7>& names) const {
    return FDayOfWeek >= 0 ? names[static_cast<size_t>(FDayOfWeek)] : std::string();
  }

  TDateTime FValue;
  const TFormatSettings& FS;
  std::string FOut;
  bool FDateDone = false, FTimeDone = false;
  int FYear = 0, FMonth = 0, FDay = 0, FDayOfWeek = -1;
  int FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
};

// ---- date-time scanning ----------------------------------------------------------

class DateTimeScanner {
 public:
  // Reads dates and times from left to right, with Pos as the shared cursor. A failed scan may
  // leave Pos advanced, so a fresh attempt needs a new scanner. The text and settings are not
  // copied and must outlive it.
  DateTimeScanner(std::string_view text, const TFormatSettings& fs) : S(text), FS(fs) {}

  bool AtEnd() const { return Pos >= S.size(); }

  bool ScanDate(TDateTime& date) {
    uint32_t n1, n2, n3;
    int l1, l2, l3;
    if (!ScanNumber(n1, l1) || !ScanChar(FS.DateSeparator) || !ScanNumber(n2, l2)) return false;
    // The first letter of the short date format fixes the field order. Anything other than D or Y,
    // including an empty format, is read as month first.
    const char order = FS.ShortDateFormat.empty() ? 'M' : UpCase(FS.ShortDateFormat[0]);
    uint32_t y, m, d;
    if (ScanChar(FS.DateSeparator)) {
      if (!ScanNumber(n3, l3)) return false;
      int yearLen;
      if (order == 'D') {
        d = n1, m = n2, y = n3, yearLen = l3;
      } else if (order == 'Y') {
        y = n1, m = n2, d = n3, yearLen = l1;
      } else {
        m = n1, d = n2, y = n3, yearLen = l3;
      }
      // The number of digits typed decides, not the value, so "0024" is the year 24 while "24" is
      // placed in a century.
      if (yearLen <= 2) {
        // A two-digit year goes into the hundred years starting at `base`. If the current year is
        // 2024 and the window 50, base is 1974: "80" becomes 1980, and "30" first becomes 1930 and
        // then 2030. A window of 0 uses the current century as it is.
        const int32_t base = CurrentYear() - FS.TwoDigitYearCenturyWindow;
        y += static_cast<uint32_t>(base / 100 * 100);
        if (FS.TwoDigitYearCenturyWindow > 0 && static_cast<int32_t>(y) < base) y += 100;
      }
    } else {
      // With two numbers the current year is assumed, and a year-first format then reads month
      // before day.
      y = static_cast<uint32_t>(CurrentYear());
      if (order == 'D') {
        d = n1, m = n2;
      } else {
        m = n1, d = n2;
      }
    }
    // The result is ignored because a trailing separator is optional. The blanks go too, so that
    // the caller's AtEnd test succeeds.
    ScanChar(FS.DateSeparator);
    ScanBlanks();
    if (y > 0xFFFF || m > 0xFFFF || d > 0xFFFF) return false;
    return TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), date);
  }

  bool ScanTime(TDateTime& time) {
    // The AM/PM name may stand before or after the time; the second look is taken when the first
    // found none.
    int baseHour = ScanAmPm();
    if (baseHour >= 0) ScanBlanks();
    uint32_t hour, min = 0, sec = 0, msec = 0;
    int len;
    if (!ScanNumber(hour, len)) return false;
    // Minutes and seconds are optional, each depending on the separator before it, so "8" reads as
    // 8:00.
    if (ScanChar(FS.TimeSeparator)) {
      if (!ScanNumber(min, len)) return false;
      if (ScanChar(FS.TimeSeparator)) {
        if (!ScanNumber(sec, len)) return false;
        if (ScanChar(FS.DecimalSeparator) && !ScanNumber(msec, len)) return false;
      }
    }
    if (baseHour < 0) baseHour = ScanAmPm();
    if (baseHour >= 0) {
      // With a marker the hour must be 1 to 12. Turning 12 into 0 first makes 12 AM hour 0 and 12
      // PM hour 12, while 3 PM becomes 15.
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += static_cast<uint32_t>(baseHour);
    }
    ScanBlanks();
    return TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(min), static_cast<uint16_t>(sec),
                         static_cast<uint16_t>(msec), time);
  }

 private:
  void ScanBlanks() {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  // Up to four digits (reading stops once the number reaches 1000).
  bool ScanNumber(uint32_t& number, int& length) {
    ScanBlanks();
    size_t i = Pos;
    uint32_t v = 0;
    while (i < S.size() && IsDigit(S[i]) && v < 1000) v = v * 10 + static_cast<uint32_t>(S[i++] - '0');
    // No digit means failure with both outputs untouched. Of "12345" the loop takes "1234" and
    // leaves the 5 for the next scan.
    if (i == Pos) return false;
    length = static_cast<int>(i - Pos);
    Pos = i;
    number = v;
    return true;
  }
  bool ScanChar(char c) {
    // Blanks are skipped even when `c` turns out not to follow, which allows spaces around
    // separators.
    ScanBlanks();
    if (Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }
  bool ScanString(std::string_view word) {
    ScanBlanks();
    // An empty name would match everywhere, so it is refused and ScanAmPm goes on to the built-in
    // names.
    if (word.empty() || !StartsWithNoCase(S, Pos, word)) return false;
    Pos += word.size();
    return true;
  }
  // 0 after an AM name, 12 after a PM name, -1 when neither is there.
  int ScanAmPm() {
    if (ScanString(FS.TimeAMString) || ScanString("AM")) return 0;
    if (ScanString(FS.TimePMString) || ScanString("PM")) return 12;
    return -1;
  }

  std::string_view S;
  const TFormatSettings& FS;
  size_t Pos = 0;
};

}  // namespace

// ---- integers ----------------------------------------------------------------

std::string IntToStr(int64_t value) {
  // The longest result, the minimum 64-bit value with its sign, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string IntToHex(int64_t value, int32_t digits) {
  char buf[24];
  // Converted as unsigned, so a negative number appears in 64-bit two's complement: -1 gives
  // sixteen F's. `digits` is a minimum width, and 255 with 4 digits gives "00FF".
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(value), 16);
  std::string s(buf, r.ptr);
  for (char& c : s) c = UpCase(c);
  if (digits > 0 && static_cast<int32_t>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

bool TryStrToInt(std::string_view text, int32_t& value) { return TryStrToIntT(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return TryStrToIntT(text, value); }

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) RaiseConvert(text, "integer value");
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) RaiseConvert(text, "integer value");
  return v;
}

// ---- floating point ----------------------------------------------------------

std::string FloatToStrGeneral(long double value, int32_t precision, int32_t expDigits, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which therefore prints without a sign.
  if (value == 0) return "0";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  char buf[64];
  // Scientific form leaves the rounding to the library and yields one digit before the point and
  // precision - 1 after it. Picking out just the digits below also discards whatever decimal point
  // the C locale uses.
  std::snprintf(buf, sizeof buf, "%.*LE", static_cast<int>(precision - 1), value);
  const char* e = std::strchr(buf, 'E');
  const int exp = std::atoi(e + 1);
  std::string digits;
  for (const char* p = buf; p < e; ++p)
    if (IsDigit(*p)) digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = value < 0 ? "-" : "";
  // Scientific notation is used when the integer part needs more digits than the precision, or for
  // values below 0.0001. With precision 15 and no exponent padding, 1e15 prints as "1E15" and
  // 0.00001 as "1E-5".
  if (exp >= precision || exp < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += decimalSeparator;
      out.append(digits, 1);
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += PadNumber(exp < 0 ? -exp : exp, expDigits);
  } else if (exp < 0) {
    out += '0';
    out += decimalSeparator;
    // For 0.0015 the exponent is -3, so two zeros go between the separator and the digits "15".
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const size_t intLen = static_cast<size_t>(exp) + 1;
    // Trailing zeros were stripped earlier and those of the integer part must be restored: 1200
    // arrives as "12" with intLen 4. For 12.5 the digits "125" are split after two instead.
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out += decimalSeparator;
      out.append(digits, intLen);
    }
  }
  return out;
}

std::string FloatToStr(long double value) { return FloatToStr(value, FormatSettings); }
std::string FloatToStr(long double value, const TFormatSettings& settings) {
  // Fifteen digits hide binary rounding noise, so the double sum 0.1 + 0.2 prints as 0.3.
  return FloatToStrGeneral(value, 15, 0, settings.DecimalSeparator);
}

bool TextToFloat(std::string_view text, long double& value, char sep) { return TextToFloatT(text, value, sep); }
bool TextToFloat(std::string_view text, double& value, char sep) { return TextToFloatT(text, value, sep); }
bool TextToFloat(std::string_view text, float& value, char sep) { return TextToFloatT(text, value, sep); }

long double StrToFloat(std::string_view text) { return StrToFloat(text, FormatSettings); }
long double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  long double v;
  if (!TextToFloat(text, v, settings.DecimalSeparator)) RaiseConvert(text, "floating point value");
  return v;
}
bool TryStrToFloat(std::string_view text, long double& value, const TFormatSettings& settings) {
  return TextToFloat(text, value, settings.DecimalSeparator);
}

// ---- currency ----------------------------------------------------------------

bool TextToCurr(std::string_view text, Currency& value, char decimalSeparator) {
  DecimalText d;
  if (!ScanDecimal(text, decimalSeparator, d)) return false;
  if (d.digits.empty()) {
    value = Currency{};
    return true;
  }
  // The scaled amount's integer part is the first `k` digits of 0.digits x 10^k.
  const int64_t k = d.pointPos + d.exponent + 4;
  // The first stored digit is not zero, so twenty digits mean at least 10^19 units, past the
  // 64-bit signed range.
  if (k > 19) return false;
  uint64_t units = 0;
  int roundDigit = 0;
  bool sticky = false;
  if (k >= 0) {
    for (int64_t j = 0; j < k; ++j) {
      // Positions beyond the stored digits count as zero. "12.345" has k = 6 and digits "12345",
      // giving 123450 units of a ten-thousandth.
      const uint64_t digit = j < static_cast<int64_t>(d.digits.size()) ? static_cast<uint64_t>(d.digits[j] - '0') : 0;
      if (units > (UINT64_MAX - digit) / 10) return false;
      units = units * 10 + digit;
    }
    if (k < static_cast<int64_t>(d.digits.size())) {
      roundDigit = d.digits[static_cast<size_t>(k)] - '0';
      sticky = d.digits.find_first_not_of('0', static_cast<size_t>(k) + 1) != std::string::npos;
    }
  }  // k < 0: less than a tenth of a unit, rounds to 0
  // Rounds half to even, with `sticky` telling an exact half from something above it. "1.00005"
  // stays at 10000 units, "1.00015" goes from 10001 to 10002, and "1.000051" goes up to 10001.
  if (roundDigit > 5 || (roundDigit == 5 && (sticky || (units & 1)))) ++units;
  // The negative side reaches one unit further, as in two's complement. The subtraction below is
  // done unsigned so that this extreme can be formed.
  const uint64_t limit = d.negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (units > limit) return false;
  value.Scaled = d.negative ? static_cast<int64_t>(uint64_t{0} - units) : static_cast<int64_t>(units);
  return true;
}

Currency StrToCurr(std::string_view text) { return StrToCurr(text, FormatSettings); }
Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency c;
  if (!TextToCurr(text, c, settings.DecimalSeparator)) RaiseConvert(text, "floating point value");
  return c;
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings); }
std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  const bool neg = value.Scaled < 0;
  // The magnitude is taken as unsigned because the most negative amount cannot be negated in its
  // own type.
  const uint64_t mag = neg ? uint64_t{0} - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string out = neg ? "-" : "";
  out += std::to_string(mag / 10000);
  // Padding to four places keeps the inner zeros: 10500 units leave 500, which becomes "0500" and
  // then "05", giving "1.05".
  std::string frac = PadNumber(static_cast<int64_t>(mag % 10000), 4);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) {
    out += settings.DecimalSeparator;
    out += frac;
  }
  return out;
}

// ---- booleans ----------------------------------------------------------------

std::string BoolToStr(bool value, bool useBoolStrs) {
  // TryStrToBool reads both numbers back, since it takes a non-zero integer as true.
  if (!useBoolStrs) return value ? "-1" : "0";
  const auto& names = value ? TrueBoolStrs : FalseBoolStrs;
  // An empty list is allowed and falls back to the built-in word.
  return names.empty() ? (value ? "True" : "False") : names.front();
}

// ---- dates and times -----------------------------------------------------------

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings);
}
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  // Infinity and NaN have no calendar date, so they are refused before anything is decoded.
  if (!std::isfinite(value)) RaiseInvalidOp();
  DateTimeFormatter f(value, settings);
  f.Append(format.empty() ? std::string_view("c") : format, 0);
  return f.Result();
}

std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings); }
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  DateTimeScanner s(text, settings);
  TDateTime d;
  // Text left over after the date is an error, and `value` is written after both checks, so a
  // failure leaves it as it was.
  if (!s.ScanDate(d) || !s.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  DateTimeScanner s(text, settings);
  TDateTime t;
  if (!s.ScanTime(t) || !s.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  DateTimeScanner s(text, settings);
  TDateTime d, t = 0;
  // The time is optional and defaults to midnight.
  if (s.ScanDate(d) && (s.AtEnd() || (s.ScanTime(t) && s.AtEnd()))) {
    value = ComposeDateTime(d, t);
    return true;
  }
  // Text such as "10:30" fails as a date when ':' is not the date separator, so the whole text is
  // tried again as a time, from the start and with a new scanner.
  return TryStrToTime(text, value, settings);
}

TDateTime StrToDate(std::string_view text) { return StrToDate(text, FormatSettings); }
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDate(text, v, settings)) RaiseConvert(text, "date");
  return v;
}
TDateTime StrToTime(std::string_view text) { return StrToTime(text, FormatSettings); }
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(text, v, settings)) RaiseConvert(text, "time");
  return v;
}
TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, FormatSettings); }
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings)) RaiseConvert(text, "date and time");
  return v;
}

bool TryStrToBool(std::string_view text, bool& value) {
  if (SameText(text, "True")) {
    value = true;
    return true;
  }
  if (SameText(text, "False")) {
    value = false;
    return true;
  }
  // Other text has to be an integer in a form ParseInteger accepts: "2" and "-1" are true, "0" and
  // "$0" are false, and "1.5" fails.
  int64_t n = 0;
  if (!TryStrToInt64(text, n)) return false;
  value = n != 0;
  return true;
}

bool StrToBool(std::string_view text) {
  bool value = false;
  if (!TryStrToBool(text, value)) RaiseFmt<EConvertError>("'%s' is not a valid boolean value", {std::string(text)});
  return value;
}

}  // namespace vcl
