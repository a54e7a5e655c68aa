// Number, boolean, currency and date-time conversions to and from text, with the
// user's regional settings held in one explicit object.
//
// Every conversion reads the settings it is given (or the process-wide
// `FormatSettings`) and changes no global state, so parsing with a fixed decimal
// separator never disturbs another thread's formatting.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace vcl {

// The regional settings the conversions format and parse with. The defaults are
// those of US English.
struct TFormatSettings {
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:nn AMPM";
  std::string LongTimeFormat = "h:nn:ss AMPM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // A two-digit year is placed within this many years before the current year;
  // 0 puts it in the current century.
  uint16_t TwoDigitYearCenturyWindow = 50;
};

// The user's settings. Changed only by the host (and by tests), never by a
// conversion.
extern TFormatSettings FormatSettings;

// Names used by BoolToStr(b, true); the first entry of each is used.
extern std::vector<std::string> TrueBoolStrs;
extern std::vector<std::string> FalseBoolStrs;

// ---- integers ----------------------------------------------------------------

std::string IntToStr(int64_t value);
// The value of a hexadecimal digit (either case), -1 for any other character.
int32_t HexDigitValue(char c);
std::string IntToHex(int64_t value, int32_t digits);

// Leading spaces are skipped; an optional sign; decimal digits, or hexadecimal
// after '$', 'x', 'X', '0x' or '0X'. Nothing may follow the digits. A decimal
// value must fit the type; a hexadecimal one may use every bit of it
// ("$FFFFFFFF" is -1). StrToInt and StrToInt64 raise EConvertError
// "'<text>' is not a valid integer value".
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// "True" or "False" in any letter case, or an integer (0 is False). StrToBool
// raises EConvertError "'<text>' is not a valid boolean value".
bool TryStrToBool(std::string_view text, bool& value);
bool StrToBool(std::string_view text);

// ---- floating point ----------------------------------------------------------

// General format: at most `precision` significant digits (1 to 18), trailing zeros
// dropped, fixed notation while the decimal exponent lies between -4 and
// precision - 1 (0.0001 is fixed, 0.00001 is 1E-5), scientific otherwise with at least `expDigits` exponent digits
// and a sign only when negative ("1E20", "1.5E-7"). NaN and infinities print as
// "NAN", "INF", "-INF".
std::string FloatToStrGeneral(long double value, int32_t precision, int32_t expDigits, char decimalSeparator);
// FloatToStrGeneral with 15 digits, no minimum exponent width and the settings'
// decimal separator.
std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);

// Leading and trailing spaces are skipped; an optional sign, digits with at most
// one `decimalSeparator` (at least one digit in all), an optional exponent 'E' or
// 'e' with an optional sign and digits. No thousand separators. A value outside
// the type's range fails. The result is correctly rounded to the type.
bool TextToFloat(std::string_view text, long double& value, char decimalSeparator);
bool TextToFloat(std::string_view text, double& value, char decimalSeparator);
bool TextToFloat(std::string_view text, float& value, char decimalSeparator);
// StrToFloat raises EConvertError "'<text>' is not a valid floating point value".
long double StrToFloat(std::string_view text);
long double StrToFloat(std::string_view text, const TFormatSettings& settings);
bool TryStrToFloat(std::string_view text, long double& value, const TFormatSettings& settings);

// ---- currency ----------------------------------------------------------------

// The syntax of TextToFloat; the amount is rounded exactly to four decimal places,
// halves to even. Fails outside the currency range.
bool TextToCurr(std::string_view text, Currency& value, char decimalSeparator);
// StrToCurr raises EConvertError "'<text>' is not a valid floating point value".
Currency StrToCurr(std::string_view text);
Currency StrToCurr(std::string_view text, const TFormatSettings& settings);
// General format: the integer part and up to four decimals, trailing zeros dropped
// ("1.5", "100", "-0.0001").
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);

// ---- booleans ----------------------------------------------------------------

// "-1" / "0", or with useBoolStrs the first of TrueBoolStrs / FalseBoolStrs.
std::string BoolToStr(bool value, bool useBoolStrs = false);

// ---- dates and times -----------------------------------------------------------

// Format letters: c, d, dd, ddd, dddd, ddddd, dddddd, m, mm, mmm, mmmm (m right
// after an hour means minutes), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt,
// am/pm, a/p, ampm, '/' (date separator), ':' (time separator), and text quoted in
// ' or ". "c" is the short date followed by the long time unless the time is
// midnight. Raises EInvalidOp for a value without a calendar date (NaN, infinite).
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
// The short date, then a space and the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Dates: two or three numbers separated by the date separator (spaces around them
// allowed), in the order of the short date format's first letter (d: day first,
// y: year first, otherwise month first); without a year the current year is used;
// a year of one or two digits is placed by TwoDigitYearCenturyWindow.
// Times: hour, optionally ':' minutes, ':' seconds and the decimal separator with
// milliseconds, with the AM and PM names (or "AM", "PM") before or after.
// Date-times: a date optionally followed by a time, or a time alone.
// The raising forms raise EConvertError "'<text>' is not a valid date",
// "... time", "... date and time".
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);

}  // namespace vcl
