#include "nivoladb/sql/NVLDateFormat.h"

#include <algorithm>
#include <ctime>

#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

const std::array<std::string_view, dfText> DateFormatReservedWords = {
    "YYYY", "YY",  "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",   "HH12", "HH24", "HH",  "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM",
};

const int32_t DateFormatReservedWordsMaxLength = [] {
  size_t longest = 0;
  for (std::string_view w : DateFormatReservedWords) longest = std::max(longest, w.size());
  return static_cast<int32_t>(longest);
}();

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDateWord(TDateFormatType t) { return t <= dfD; }
bool IsTimeWord(TDateFormatType t) { return t >= dfHH12 && t <= dfAMPM; }

[[noreturn]] void RaiseNotInteger(std::string_view part) {
  vcl::RaiseFmt<vcl::EConvertError>("'%s' is not a valid integer value", {part});
}

// A part of decimal digits only: no sign, blanks or hexadecimal prefix, which the
// platform's integer parser would take.
int32_t DigitsValue(std::string_view part) {
  if (part.empty()) RaiseNotInteger(part);
  int32_t value = 0;
  for (char c : part) {
    if (!IsDigit(c)) RaiseNotInteger(part);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads the part of a word at `pos`: exactly `width` characters (fewer at the end
// of the text), or for width 0 one digit, or two when the second is a digit too.
int32_t ReadNumber(std::string_view text, size_t& pos, size_t width) {
  size_t n = width;
  if (width == 0) n = pos + 1 < text.size() && IsDigit(text[pos + 1]) ? 2 : 1;
  std::string_view part = pos < text.size() ? text.substr(pos, n) : std::string_view();
  pos += n;
  return DigitsValue(part);
}

std::string TwoDigits(int32_t v) { return vcl::Format("%.2d", {v}); }

const std::string kRomanMonths[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};

std::string RomanMonth(uint16_t month) { return month >= 1 && month <= 12 ? kRomanMonths[month - 1] : ""; }

std::string_view Rest(std::string_view text, size_t pos) {
  return pos < text.size() ? text.substr(pos) : std::string_view();
}

// The index of the longest of `names` that the text spells at `pos`, ignoring the
// case of ASCII letters, and moves past it; -1 when none does (or a name is empty).
int32_t ReadName(std::string_view text, size_t& pos, const std::string* names, size_t count) {
  int32_t found = -1;
  size_t foundLen = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    if (name.empty() || name.size() <= foundLen || pos + name.size() > text.size()) continue;
    if (vcl::SameText(text.substr(pos, name.size()), name)) {
      found = static_cast<int32_t>(i);
      foundLen = name.size();
    }
  }
  pos += foundLen;
  return found;
}

int32_t CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The hour on a 12-hour dial: 12 for midnight and noon.
int32_t Hour12(uint16_t hour) { return hour % 12 == 0 ? 12 : hour % 12; }

template <size_t N>
int32_t LongestName(const std::array<std::string, N>& names, int32_t atLeast) {
  size_t longest = static_cast<size_t>(atLeast);
  for (const std::string& n : names) longest = std::max(longest, n.size());
  return static_cast<int32_t>(longest);
}

}  // namespace

TDateFormater::TDateFormater(std::string_view format) { ParseDateFormat(format); }

TDateFormatType TDateFormater::GetReservedWord(std::string_view text) {
  const std::string upper = vcl::UpperCase(text);
  for (size_t i = 0; i < DateFormatReservedWords.size(); ++i)
    if (DateFormatReservedWords[i] == upper) return static_cast<TDateFormatType>(i);
  return dfText;
}

void TDateFormater::ParseDateFormat(std::string_view format) {
  FTokens.clear();
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) FTokens.push_back({dfText, std::move(pending)});
    pending.clear();
  };
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      flush();
      const size_t close = format.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? format.size() : close;
      pending.assign(format.substr(i + 1, end - i - 1));
      flush();
      i = close == std::string_view::npos ? format.size() : close + 1;
      continue;
    }
    const size_t longest = std::min(static_cast<size_t>(DateFormatReservedWordsMaxLength), format.size() - i);
    bool matched = false;
    for (size_t len = longest; len >= 1; --len) {
      const std::string_view word = format.substr(i, len);
      const TDateFormatType type = GetReservedWord(word);
      if (type != dfText) {
        flush();
        FTokens.push_back({type, std::string(word)});
        i += len;
        matched = true;
        break;
      }
    }
    if (!matched) pending.push_back(format[i++]);
  }
  flush();
}

vcl::TDateTime TDateFormater::ToDate(std::string_view text) const {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, quarter = 0;
  bool hasYear = false, hasMonth = false, hasDay = false, hasDateWord = false;
  enum { kNoMeridiem, kAM, kPM } meridiem = kNoMeridiem;
  size_t pos = 0;
  for (const TDateFormatToken& t : FTokens) {
    if (IsDateWord(t.TokenType)) hasDateWord = true;
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR:
        year = ReadNumber(text, pos, 4);
        hasYear = true;
        break;
      case dfYY: {
        const int32_t n = ReadNumber(text, pos, 2);
        year = n < 30 ? 2000 + n : 1900 + n;
        hasYear = true;
        break;
      }
      case dfQ:
        quarter = ReadNumber(text, pos, 1);
        if (quarter < 1 || quarter > 4) vcl::RaiseFmt<vcl::EConvertError>("Invalid quarter %d", {quarter});
        break;
      case dfMM:
        month = ReadNumber(text, pos, 2);
        hasMonth = true;
        break;
      case dfM:
        month = ReadNumber(text, pos, 0);
        hasMonth = true;
        break;
      case dfDD:
        day = ReadNumber(text, pos, 2);
        hasDay = true;
        break;
      case dfD:
        day = ReadNumber(text, pos, 0);
        hasDay = true;
        break;
      case dfHH24:
        hour = ReadNumber(text, pos, 2);
        break;
      case dfHH12:
      case dfHH:
      case dfH12:
      case dfH24:
      case dfH:
        hour = ReadNumber(text, pos, 0);
        break;
      case dfNN:
        minute = ReadNumber(text, pos, 2);
        break;
      case dfN:
        minute = ReadNumber(text, pos, 0);
        break;
      case dfSS:
        second = ReadNumber(text, pos, 2);
        break;
      case dfS:
        second = ReadNumber(text, pos, 0);
        break;
      case dfAMPM: {
        const std::string word = vcl::UpperCase(pos < text.size() ? text.substr(pos, 2) : std::string_view());
        pos += 2;
        if (word == "AM")
          meridiem = kAM;
        else if (word == "PM")
          meridiem = kPM;
        else
          throw ENVLException(30129, "AM/PM word expected, but '%s' found", {word});
        break;
      }
      case dfMONTH:
      case dfMON: {
        const auto& names = t.TokenType == dfMONTH ? vcl::FormatSettings.LongMonthNames : vcl::FormatSettings.ShortMonthNames;
        const int32_t i = ReadName(text, pos, names.data(), names.size());
        if (i < 0) vcl::RaiseFmt<vcl::EConvertError>("Month name expected at '%s'", {Rest(text, pos)});
        month = i + 1;
        hasMonth = true;
        break;
      }
      case dfRM: {
        const int32_t i = ReadName(text, pos, kRomanMonths, 12);
        if (i < 0) vcl::RaiseFmt<vcl::EConvertError>("Roman month expected at '%s'", {Rest(text, pos)});
        month = i + 1;
        hasMonth = true;
        break;
      }
      case dfDDD:
      case dfDAY: {
        // The weekday follows from the date; a name that is not there is passed
        // over by the word's length.
        const auto& names = t.TokenType == dfDAY ? vcl::FormatSettings.LongDayNames : vcl::FormatSettings.ShortDayNames;
        if (ReadName(text, pos, names.data(), names.size()) < 0) pos += t.Text.size();
        break;
      }
      case dfDY:
      case dfDW: {
        // Derived from the date: the digits written are passed over.
        const size_t most = t.TokenType == dfDY ? 3 : 1;
        size_t n = 0;
        while (n < most && pos + n < text.size() && IsDigit(text[pos + n])) ++n;
        pos += n;
        break;
      }
      case dfText:
        pos += t.Text.size();  // literal text is passed over unread
        break;
    }
  }

  if (meridiem != kNoMeridiem) {
    if (hour > 12) vcl::RaiseFmt<vcl::EConvertError>("Hour %d is not on a 12-hour clock", {hour});
    hour %= 12;
    if (meridiem == kPM) hour += 12;
  }
  vcl::TDateTime time;
  if (!vcl::TryEncodeTime(static_cast<uint16_t>(std::min(hour, 65535)), static_cast<uint16_t>(std::min(minute, 65535)),
                          static_cast<uint16_t>(std::min(second, 65535)), 0, time))
    vcl::RaiseFmt<vcl::EConvertError>("Invalid argument to time encode", {});
  if (!hasDateWord) return time;

  if (!hasMonth) month = quarter > 0 ? (quarter - 1) * 3 + 1 : 1;
  if (!hasDay) day = 1;
  if (!hasYear) year = CurrentYear();
  vcl::TDateTime date;
  if (year > 65535 || month > 65535 || day > 65535 ||
      !vcl::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date))
    vcl::RaiseFmt<vcl::EConvertError>("Invalid argument to date encode", {});
  return vcl::ComposeDateTime(date, time);
}

std::string TDateFormater::ToString(vcl::TDateTime value) const {
  uint16_t year, month, day, hour, minute, second, msec;
  vcl::DecodeDate(value, year, month, day);
  vcl::DecodeTime(value, hour, minute, second, msec);
  const vcl::TFormatSettings& fs = vcl::FormatSettings;

  // Day number counted from 0001-01-01 as day 1, a Monday; 0 before that date.
  int64_t dayNumber = 0;
  int32_t dayOfYear = 0;
  vcl::TDateTime serial, newYear;
  if (vcl::TryEncodeDate(year, month, day, serial) && vcl::TryEncodeDate(year, 1, 1, newYear)) {
    dayNumber = static_cast<int64_t>(serial) + vcl::DateDelta;
    dayOfYear = static_cast<int32_t>(serial - newYear) + 1;
  }
  const bool validDay = dayNumber > 0;

  std::string out;
  for (const TDateFormatToken& t : FTokens) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR:
        out += vcl::Format("%.4d", {static_cast<int32_t>(year)});
        break;
      case dfYY:
        out += TwoDigits(year % 100);
        break;
      case dfQ:
        out += vcl::IntToStr(month >= 1 ? (month - 1) / 3 + 1 : 0);
        break;
      case dfMONTH:
        if (month >= 1) out += fs.LongMonthNames[month - 1];
        break;
      case dfMON:
        if (month >= 1) out += fs.ShortMonthNames[month - 1];
        break;
      case dfMM:
        out += TwoDigits(month);
        break;
      case dfM:
        out += vcl::IntToStr(month);
        break;
      case dfRM:
        out += RomanMonth(month);
        break;
      case dfDDD:
        if (validDay) out += fs.ShortDayNames[dayNumber % 7];
        break;
      case dfDD:
        out += TwoDigits(day);
        break;
      case dfDAY:
        if (validDay) out += fs.LongDayNames[dayNumber % 7];
        break;
      case dfDY:
        out += vcl::IntToStr(dayOfYear);
        break;
      case dfDW:
        if (validDay) out += vcl::IntToStr((dayNumber - 1) % 7 + 1);
        break;
      case dfD:
        out += vcl::IntToStr(day);
        break;
      case dfHH12:
      case dfHH:
        out += TwoDigits(Hour12(hour));
        break;
      case dfHH24:
        out += TwoDigits(hour);
        break;
      case dfH12:
      case dfH:
        out += vcl::IntToStr(Hour12(hour));
        break;
      case dfH24:
        out += vcl::IntToStr(hour);
        break;
      case dfNN:
        out += TwoDigits(minute);
        break;
      case dfN:
        out += vcl::IntToStr(minute);
        break;
      case dfSS:
        out += TwoDigits(second);
        break;
      case dfS:
        out += vcl::IntToStr(second);
        break;
      case dfAMPM:
        out += hour > 11 ? "PM" : "AM";
        break;
      case dfText:
        out += t.Text;
        break;
    }
  }
  return out;
}

int32_t TDateFormater::GetStringMaxSize() const {
  const vcl::TFormatSettings& fs = vcl::FormatSettings;
  int32_t size = 0;
  for (const TDateFormatToken& t : FTokens) {
    int32_t width = 2;
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR:
        width = 4;
        break;
      case dfQ:
        width = 1;
        break;
      case dfMONTH:
        width = LongestName(fs.LongMonthNames, 9);
        break;
      case dfMON:
        width = LongestName(fs.ShortMonthNames, 3);
        break;
      case dfRM:
        width = 4;  // VIII
        break;
      case dfDDD:
        width = LongestName(fs.ShortDayNames, 3);
        break;
      case dfDAY:
        width = LongestName(fs.LongDayNames, 12);
        break;
      case dfDY:
        width = 3;  // up to 366
        break;
      case dfText:
        width = static_cast<int32_t>(t.Text.size());
        break;
      default:
        break;
    }
    size += width;
  }
  return size;
}

TNVLAdvancedFieldType TDateFormater::GetDataType() const {
  bool hasDate = false, hasTime = false;
  for (const TDateFormatToken& t : FTokens) {
    hasDate = hasDate || IsDateWord(t.TokenType);
    hasTime = hasTime || IsTimeWord(t.TokenType);
  }
  if (hasTime && !hasDate) return aftTime;
  if (hasDate && !hasTime) return aftDate;
  return aftDateTime;
}

}  // namespace nvl
