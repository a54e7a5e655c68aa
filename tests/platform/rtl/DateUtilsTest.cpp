/*
 * Checks date and time encoding and decoding, rounding, and the clock functions. A date is a count
 * of days from 1899-12-30 with the time of day as its fraction, and the calendar of the standard
 * library serves as an independent reference for it. Below zero the fraction still runs forward
 * from midnight, which is the rule that the decoding and composing cases rest on.
 */
#include "platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/rtl/Math.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace vcl;

// Days since 1899-12-30 by the standard library's proleptic Gregorian calendar.
int64_t DaysFromEpochOracle(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // The type is written with its full name because the variable day already hides it inside its
  // own initializer.
  const sys_days day{year{y} / month{m} / ::std::chrono::day{d}};
  const sys_days epoch{year{1899} / December / 30};
  return (day - epoch).count();
}

TEST(DateUtils, EncodeAndDecodeEveryValidDateAgainstTheCalendar) {
  using namespace std::chrono;
  const sys_days first{year{1} / January / 1}, last{year{9999} / December / 31};
  // Walks every day of the years 1 to 9999. The checks in the loop are ASSERTs, so the first
  // mismatch ends the test instead of flooding the output.
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day ymd{day};
    const auto y = static_cast<uint16_t>(static_cast<int>(ymd.year()));
    const auto m = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
    const auto d = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
    const TDateTime encoded = EncodeDate(y, m, d);
    ASSERT_EQ(encoded, static_cast<double>(DaysFromEpochOracle(y, m, d))) << y << "-" << m << "-" << d;
    uint16_t yy, mm, dd;
    DecodeDate(encoded, yy, mm, dd);
    ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
  }
}

TEST(DateUtils, EncodeDateRejectsOutOfRange) {
  struct Case { uint16_t y, m, d; };
  for (const Case& c : {Case{1900, 2, 29}, Case{2100, 2, 29}, Case{2003, 2, 29}, Case{0, 1, 1},
                        Case{10000, 1, 1}, Case{2004, 0, 1}, Case{2004, 13, 1}, Case{2004, 4, 31},
                        Case{2004, 1, 0}}) {
    // A marker value: a refused date must leave the output as it was.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out, 123);
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << "no error for " << c.y << "-" << c.m << "-" << c.d;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
  EXPECT_TRUE(IsLeapYear(2000) && IsLeapYear(2004) && !IsLeapYear(1900) && !IsLeapYear(2003));
  EXPECT_EQ(DaysInAMonth(2004, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(EncodeDate(2004, 4, 10)), 30);
  // The month lookup raises ERangeError, not the EConvertError of the encoder.
  EXPECT_THROW(DaysInAMonth(2004, 13), ERangeError);
}

TEST(DateUtils, EncodeTimeRangeAndDecodeRoundsToMilliseconds) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Each set has one part exactly one past its largest value.
  for (auto [h, n, s, ms] : {std::array<uint16_t, 4>{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}}) {
    TDateTime out;
    EXPECT_FALSE(TryEncodeTime(h, n, s, ms, out));
    try {
      EncodeTime(h, n, s, ms);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
  uint16_t h, n, s, ms;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ((std::array<uint16_t, 4>{h, n, s, ms}), (std::array<uint16_t, 4>{23, 59, 59, 999}));
  // A negative value reads its fraction forward from midnight: -1.25 is 1899-12-29 06:00.
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(h, 6);
  uint16_t y, m, d;
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ((std::array<uint16_t, 3>{y, m, d}), (std::array<uint16_t, 3>{1899, 12, 29}));
  // Within half a millisecond of midnight: the next day at 00:00:00.000.
  const TDateTime almost = 1.0 - 0.4 / MSecsPerDay;
  // Date and time must round together. The whole part of this value is still 0, which is
  // 1899-12-30; if only the time were rounded up, the result would be midnight of that day, a full
  // day early.
  DecodeDate(almost, y, m, d);
  DecodeTime(almost, h, n, s, ms);
  EXPECT_EQ((std::array<uint16_t, 7>{y, m, d, h, n, s, ms}), (std::array<uint16_t, 7>{1899, 12, 31, 0, 0, 0, 0}));
  EXPECT_THROW(DecodeDate(NAN, y, m, d), EInvalidOp);
  // The fraction is moved away from zero for a negative day, so the result is -1.25; a plain sum
  // would give -0.75, another date.
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(ComposeDateTime(2, 0.25), 2.25);
}

TEST(Math, RoundHalfEven) {
  struct Case { double x; double r; };
  // The doubles next to 2.5 must not be taken for ties. 4503599627370497 is 2 to the 52nd plus 1,
  // where doubles have no fraction bits left: adding 0.5 and cutting would land on the next even
  // number.
  for (const Case& c : {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{-1.5, -2}, Case{-2.5, -2},
                        Case{2.4999999999999996, 2}, Case{2.5000000000000004, 3}, Case{-7.25, -7},
                        Case{4503599627370497.0, 4503599627370497.0}}) {
    EXPECT_EQ(RoundHalfEven(c.x), c.r) << c.x;
  }
  EXPECT_EQ(Round(3.5), 4);
  EXPECT_EQ(Round(-3.5), -4);
  EXPECT_EQ(Trunc(-3.9), -3);
  // Frac keeps the sign, unlike DecodeTime, which reads the same fraction forward as 06:00.
  EXPECT_EQ(Frac(-1.25), -0.25);
  EXPECT_THROW(Round(NAN), EInvalidOp);
  EXPECT_THROW(Round(9.3e18), EInvalidOp);
  EXPECT_THROW(Trunc(-INFINITY), EInvalidOp);
  // The lowest int64_t is exact as a double and still allowed.
  EXPECT_EQ(Trunc(-9223372036854775808.0), INT64_MIN);
}

TEST(Clock, NowIsTheLocalDateAndTimeAndSplitsIntoDateAndTime) {
  // Now is taken between two clock readings, so its value must lie between them even if the second
  // changes during the test.
  const std::time_t before = std::time(nullptr);
  const TDateTime now = Now();
  const std::time_t after = std::time(nullptr);
  std::tm lo{}, hi{};
  localtime_r(&before, &lo);
  localtime_r(&after, &hi);
  const TDateTime low = EncodeDate(lo.tm_year + 1900, lo.tm_mon + 1, lo.tm_mday) +
                        EncodeTime(lo.tm_hour, lo.tm_min, lo.tm_sec, 0);
  // The clock reading has whole seconds only, so the upper bound extends to the last millisecond
  // of its second.
  const TDateTime high = EncodeDate(hi.tm_year + 1900, hi.tm_mon + 1, hi.tm_mday) +
                         EncodeTime(hi.tm_hour, hi.tm_min, hi.tm_sec, 999);
  // std::time may read a coarser clock than Now: a second of slack either way
  // still tells the local time from any other zone.
  const TDateTime second = 1.0 / 86400.0;
  EXPECT_GE(now, low - second);
  EXPECT_LE(now, high + second);
  EXPECT_EQ(Date(), std::floor(Date()));
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
}

}  // namespace
