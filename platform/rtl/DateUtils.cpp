/*
 * Converts between TDateTime, a count of days whose fraction is the time of day, and calendar
 * fields or day and millisecond pairs. Decoding goes through ToTimeStamp, which rounds to whole
 * milliseconds before splitting, so DecodeDate and DecodeTime agree on the day when a time rounds
 * up to midnight. Encoding validates its fields first; the Try forms report failure by returning
 * false and the others throw. For negative values the fraction is a magnitude: -1.25 is day -1 at
 * 06:00, not 18:00.
 */
#include "platform/rtl/DateUtils.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/SysUtils.h"

namespace vcl {

namespace {

// Row 0 is a common year and row 1 a leap year, so the bool from the leap test serves as the
// index.
constexpr uint16_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool IsLeap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

struct TimeStamp {
  int32_t date;  // day number, 0001-01-01 = 1
  int32_t time;  // milliseconds since midnight
};

TimeStamp ToTimeStamp(TDateTime value) {
  const int64_t ms = Round(static_cast<long double>(value) * MSecsPerDay);
  // Splitting the magnitude keeps the time non-negative; the sign goes back on the day count
  // alone. Thus -0.25 and 0.25 both give day 0 at 06:00.
  const int64_t magnitude = ms < 0 ? -ms : ms;
  const int64_t days = magnitude / MSecsPerDay;
  TimeStamp ts;
  ts.date = CheckedCast<int32_t>(CheckedAdd<int64_t>(ms < 0 ? -days : days, DateDelta));
  ts.time = static_cast<int32_t>(magnitude % MSecsPerDay);
  return ts;
}

}  // namespace

bool IsLeapYear(uint16_t year) { return IsLeap(year); }

uint16_t DaysInAMonth(uint16_t year, uint16_t month) {
  if (month < 1 || month > 12) throw ERangeError("Range check error");
  return kMonthDays[IsLeapYear(year)][month - 1];
}

// A value before 0001-01-01 decodes to month 0, so this throws ERangeError for it.
uint16_t DaysInMonth(TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  return DaysInAMonth(y, m);
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  const uint16_t* table = kMonthDays[IsLeapYear(year)];
  if (day < 1 || day > table[month - 1]) return false;
  int32_t dayOfYear = day;
  for (int i = 0; i < month - 1; ++i) dayOfYear += table[i];
  const int32_t y = year - 1;
  // Days in the full years before this one, with their leap days, plus the day of the year.
  // 0001-01-01 gives 1 before DateDelta is subtracted.
  date = static_cast<TDateTime>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - DateDelta);
  return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time) {
  if (hour >= HoursPerDay || min >= 60 || sec >= 60 || msec >= 1000) return false;
  const int32_t ms = hour * 3600000 + min * 60000 + sec * 1000 + msec;
  time = static_cast<TDateTime>(static_cast<long double>(ms) / MSecsPerDay);
  return true;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // The time's own sign is ignored, and it is moved away from zero: -1 with 0.25 gives -1.25.
  return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int32_t t = ToTimeStamp(value).date;
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  // The divisions below need a count from zero.
  --t;
  int32_t y = 1 + (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100, d = t % D100;
  // The last day of a 400-year cycle divides to a fifth century, since that cycle has one day more
  // than four times D100. For 0400-12-31, t is 146096, giving i = 4 and d = 0, which is put back
  // to 3 and 36524.
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d %= D4;
  y += i * 4;
  i = d / D1;
  d %= D1;
  // Likewise, the last day of a leap year would otherwise fall in a fifth year: d = 1460 gives i =
  // 4, corrected to year 3, day 365.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const uint16_t* table = kMonthDays[IsLeap(y)];
  int32_t m = 0;
  while (d >= table[m]) d -= table[m++];
  // Years past 65535 (days beyond any valid date) keep only their low 16 bits.
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m + 1);
  day = static_cast<uint16_t>(d + 1);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int32_t t = ToTimeStamp(value).time;
  hour = static_cast<uint16_t>(t / 3600000);
  t %= 3600000;
  min = static_cast<uint16_t>(t / 60000);
  t %= 60000;
  sec = static_cast<uint16_t>(t / 1000);
  msec = static_cast<uint16_t>(t % 1000);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // A leap second can read as 60, which EncodeTime rejects, so seconds are held at 59.
  return EncodeDate(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                    static_cast<uint16_t>(local.tm_mday)) +
         EncodeTime(static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                    static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() { return Frac(Now()); }

// A date-time as days since 0001-01-01 (counted from 1) and milliseconds of the
// day. Whole days count backwards for negative values while the fraction still
// reads forward from midnight.
void DateTimeToDaysMSecs(TDateTime v, int64_t& days, int64_t& msecs) {
  // Checked before the casts, because converting NaN or an out-of-range double to an integer is
  // undefined.
  if (!std::isfinite(v) || std::fabs(v) > 3.0e6) throw EInvalidOp("Invalid floating point operation");
  const double whole = std::trunc(v);
  days = static_cast<int64_t>(whole) + DateDelta;
  msecs = static_cast<int64_t>(std::nearbyint(std::fabs(v - whole) * MSecsPerDay));
  // Rounding can reach a full day, which would break the rule that msecs stays below MSecsPerDay.
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    ++days;
  }
}

TDateTime DaysMSecsToDateTime(int64_t days, int64_t msecs) {
  const double d = static_cast<double>(days - DateDelta);
  const double f = static_cast<double>(msecs) / MSecsPerDay;
  // Subtracts for negative days so that the fraction remains a magnitude, as DateTimeToDaysMSecs
  // reads it.
  return d < 0 ? d - f : d + f;
}

}  // namespace vcl
