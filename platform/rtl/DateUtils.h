// The platform's date-time: a double counting days since 1899-12-30, the time of
// day as the fraction. A negative value counts whole days backwards while its
// fraction still reads forward from midnight: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

namespace vcl {

using TDateTime = double;

// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int32_t DateDelta = 693594;
constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = HoursPerDay * 60;
constexpr int32_t SecsPerDay = MinsPerDay * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;

// Gregorian rule, applied proleptically.
bool IsLeapYear(uint16_t year);
// Days of month 1 to 12 of a year; ERangeError for another month.
uint16_t DaysInAMonth(uint16_t year, uint16_t month);
// Days of the month in which a date-time falls.
uint16_t DaysInMonth(TDateTime value);

// Year 1 to 9999, month 1 to 12, day within the month. EncodeDate raises
// EConvertError "Invalid argument to date encode" where TryEncodeDate gives false.
bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date);
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
// Hour below 24, minute and second below 60, millisecond below 1000. EncodeTime
// raises EConvertError "Invalid argument to time encode".
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time);
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);

// A date plus a time of day, honouring the backward whole part of negative values.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Both decoders first round the value to whole milliseconds (halves to even), so a
// value a fraction below midnight decodes as midnight of the next day. A value
// before 0001-01-01 decodes as year, month and day 0. EInvalidOp for NaN or
// infinity, EIntOverflow for a day beyond the int32 range.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);

// A date-time as days since 0001-01-01 (counted from 1) and milliseconds of the
// day, and back. Whole days count backwards for negative values while the
// fraction still reads forward from midnight. EInvalidOp for a value without a
// calendar date (NaN, infinite, beyond +-3e6 days).
void DateTimeToDaysMSecs(TDateTime v, int64_t& days, int64_t& msecs);
TDateTime DaysMSecsToDateTime(int64_t days, int64_t msecs);

// The local clock: date and time of day, the date alone (time 0), the time of day
// alone (date 0), to the millisecond.
TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace vcl
