/*
 * Splits date formats into tokens, writes dates through them and reads text back through the same
 * tokens. Most tests walk a table of formats with expected results, and the last compares a long
 * run of days with the calendar of std::chrono. Month and day names come from the global
 * vcl::FormatSettings, so a test that changes them has to put them back. A failed read shows up as
 * a conversion error, or as an engine error with a code when the AM/PM word is wrong or absent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLDateFormat.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateUtils.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvl::TDateFormater;
using vcl::TDateTime;

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  return vcl::ComposeDateTime(vcl::EncodeDate(y, m, d), vcl::EncodeTime(h, n, s, 0));
}

// A time without a date part, which is what a format made of time words alone reads back to.
TDateTime Clock(int h, int n, int s = 0) { return vcl::EncodeTime(h, n, s, 0); }

// Joins the tokens with blanks and quotes literal text, so a literal 'Q' can be told from the word
// Q. Quotes inside a literal are not escaped: it's comes out as 'it's'.
std::string Types(const TDateFormater& f) {
  std::string out;
  for (const nvl::TDateFormatToken& t : f.Tokens()) {
    if (!out.empty()) out += ' ';
    out += t.TokenType == nvl::dfText ? "'" + t.Text + "'" : t.Text;
  }
  return out;
}

// The longest word wins at each position: DDDD gives DDD and then D, since no word has four Ds.
// Letters that start no word are gathered into one literal. Either quote character may enclose
// text holding the other, an unclosed quote runs to the end of the format, and 'a''b' is two
// literals, not one with an escaped quote.
TEST(DateFormat, FormatsSplitIntoLongestWordsAndLiteralText) {
  struct Case {
    const char* format;
    const char* tokens;  // words as written, literal text quoted
  } cases[] = {
      {"DD-MON-YYYY", "DD '-' MON '-' YYYY"},
      {"MONTH", "MONTH"},
      {"mm", "mm"},
      {"Dd.mM.yyyy", "Dd '.' mM '.' yyyy"},
      {"HH24:NN:SS AMPM", "HH24 ':' NN ':' SS ' ' AMPM"},
      {"'Q' Q", "'Q' ' ' Q"},
      {"\"it's\" YY", "'it's' ' ' YY"},
      {"'a''b'", "'a' 'b'"},
      {"YYYY 'open", "YYYY ' ' 'open'"},
      {"DDDD", "DDD D"},
      {"xyz", "'xyz'"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Types(TDateFormater(c.format)), c.tokens) << c.format;
  EXPECT_EQ(TDateFormater("mm").Tokens().at(0).TokenType, nvl::dfMM);
  EXPECT_EQ(TDateFormater::GetReservedWord("hh24"), nvl::dfHH24);
  // The lookup takes the whole word: HH25 is not accepted for its HH prefix.
  EXPECT_EQ(TDateFormater::GetReservedWord("HH25"), nvl::dfText);
  // The length of MONTH.
  EXPECT_EQ(nvl::DateFormatReservedWordsMaxLength, 5);
}

TEST(DateFormat, WritesEveryWord) {
  // 2024-11-05 was a Tuesday, day 310 of a leap year.
  const TDateTime tue = At(2024, 11, 5, 21, 7, 3);
  // Half past midnight, where hour 0 has to be written as 12 AM.
  const TDateTime jan = At(1999, 1, 1, 0, 30, 0);  // a Friday
  // DY is the day of the year and DW the weekday counted from Monday, so Tuesday is 2 and Sunday
  // 7. The quarter follows from the month: November gives (11 - 1) / 3 + 1 = 4. Hour 21 becomes 9
  // PM, while hours 0 and 12 are both written as 12. Single-letter words are not padded, but YYYY
  // fills up to four digits, so year 5 gives 0005.
  struct Case {
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"DD.MM.YYYY", tue, "05.11.2024"},
      {"D/M/YY", tue, "5/11/24"},
      {"YEAR Q MONTH MON RM", tue, "2024 4 November Nov XI"},
      {"DDD DAY DY DW", tue, "Tue Tuesday 310 2"},
      {"HH24:NN:SS", tue, "21:07:03"},
      {"H24 N S", tue, "21 7 3"},
      {"HH12:NN AMPM", tue, "09:07 PM"},
      {"H:NN AMPM", tue, "9:07 PM"},
      {"HH:NN AMPM", jan, "12:30 AM"},
      {"H12:NN AMPM", At(2000, 1, 1, 12, 0, 0), "12:00 PM"},
      {"DY DW DAY RM Q", jan, "1 5 Friday I 1"},
      {"DW DDD", At(2024, 11, 10), "7 Sun"},
      {"RM", At(2024, 8, 1), "VIII"},
      {"'Q' 'Day' Q", tue, "Q Day 4"},
      {"YYYY-MM-DD", At(5, 3, 9), "0005-03-09"},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.format).ToString(c.value), c.text) << c.format;
}

TEST(DateFormat, ReadsTextBack) {
  // D and M take one or two digits. A two-digit year up to 29 belongs to 2000 and from 30 on to
  // 1900. On the 12-hour clock 12 AM is hour 0, and 00:30 PM is accepted as 12:30. A missing day
  // or month counts as 1, but a quarter without a month gives its first month: quarter 3 starts at
  // (3 - 1) * 3 + 1 = 7, July. A month word overrides the quarter, so "2024 3 02" is February.
  struct Case {
    const char* format;
    const char* text;
    TDateTime value;
  } cases[] = {
      {"DD.MM.YYYY", "05.11.2024", At(2024, 11, 5)},
      {"D/M/YYYY", "5/11/2024", At(2024, 11, 5)},
      {"D/M/YYYY", "15/11/2024", At(2024, 11, 15)},
      {"DD.MM.YY", "01.02.29", At(2029, 2, 1)},
      {"DD.MM.YY", "01.02.30", At(1930, 2, 1)},
      {"HH24:NN", "09:30", Clock(9, 30)},
      {"HH24:NN:SS", "23:59:58", Clock(23, 59, 58)},
      {"H:NN AMPM", "9:30 PM", Clock(21, 30)},
      {"H:NN AMPM", "9:30 am", Clock(9, 30)},
      {"HH12:NN AMPM", "12:30 AM", Clock(0, 30)},
      {"HH12:NN AMPM", "12:30 PM", Clock(12, 30)},
      {"HH12:NN AMPM", "00:30 PM", Clock(12, 30)},
      {"AMPM HH:NN", "PM 03:15", Clock(15, 15)},
      {"DD-MON-YYYY", "05-Nov-2024", At(2024, 11, 5)},
      {"DD MONTH YYYY", "05 NOVEMBER 2024", At(2024, 11, 5)},
      {"MONTH/YYYY", "May/2024", At(2024, 5, 1)},
      {"DD.RM.YYYY", "05.VIII.2024", At(2024, 8, 5)},
      {"DD.RM.YYYY", "05.iv.2024", At(2024, 4, 5)},
      {"DAY, DD.MM.YYYY", "Tuesday, 05.11.2024", At(2024, 11, 5)},
      {"DY/DW DD.MM.YYYY", "310/2 05.11.2024", At(2024, 11, 5)},
      {"DD.MM.YYYY HH24:NN", "05.11.2024 21:07", At(2024, 11, 5, 21, 7)},
      {"'at' HH24:NN", "at 07:45", Clock(7, 45)},
      // Formats that leave out the day or the month.
      {"MM/YYYY", "11/2024", At(2024, 11, 1)},
      {"YYYY", "1987", At(1987, 1, 1)},
      {"YYYY Q", "2024 3", At(2024, 7, 1)},
      {"YYYY Q MM", "2024 3 02", At(2024, 2, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.format).ToDate(c.text), c.value) << c.format << " " << c.text;

  // With no year in the format the current local year is taken, so the expected date has to be
  // worked out at run time.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(TDateFormater("DD.MM").ToDate("05.11"), At(local.tm_year + 1900, 11, 5));
}

TEST(DateFormat, BadTextRaisesConversionOrEngineErrors) {
  // A day that the month lacks is refused, not carried into the next month: 31 February does not
  // become 2 March.
  struct Case {
    const char* format;
    const char* text;
  } conversion[] = {
      {"HH12:NN AMPM", "13:00 PM"},  // no 13 on a 12-hour clock
      {"HH24:NN", "24:00"},
      {"DD.MM.YYYY", "31.02.2024"},
      {"DD.MM.YYYY", "00.01.2024"},
      {"DD.MM.YYYY", "x5.11.2024"},
      {"DD.MM.YYYY", " 5.11.2024"},  // no blanks or signs inside a number
      {"DD.MM.YYYY", "05.11.$7E8"},
      {"DD.MM.YYYY", "05.11"},  // the text ends before the year
      {"YYYY Q", "2024 5"},
      {"DD-MON-YYYY", "05-Nol-2024"},
      {"DD.RM.YYYY", "05.XIV.2024"},  // XI is read, the year is then out of place
      {"D", ""},
  };
  for (const Case& c : conversion)
    EXPECT_THROW(TDateFormater(c.format).ToDate(c.text), vcl::EConvertError) << c.format << " " << c.text;

  std::string message;
  EXPECT_EQ(nvltest::CodeOf([] { TDateFormater("HH:NN AMPM").ToDate("09:30 XX"); }, &message), 30129);
  EXPECT_EQ(message, "AM/PM word expected, but 'XX' found - Native error: 30129");
  // Text that ends before the AM/PM word gives the same engine error as a wrong word, unlike text
  // that ends before a number.
  EXPECT_EQ(nvltest::CodeOf([] { TDateFormater("HH:NN AMPM").ToDate("09:30"); }), 30129);
}

TEST(DateFormat, ReportsWidthAndKind) {
  // The widths of words and literals are added up: 2 + 1 + 3 + 1 + 4 = 11.
  EXPECT_EQ(TDateFormater("DD-MON-YYYY").GetStringMaxSize(), 11);
  EXPECT_EQ(TDateFormater("MONTH DAY").GetStringMaxSize(), 9 + 1 + 12);
  // The widest roman month and day of the year fit the counted width.
  EXPECT_EQ(TDateFormater("RM DY").GetStringMaxSize(), 8);
  // 20 August is day 233 of 2024, so the text is VIII/233: four letters, a slash and three digits.
  EXPECT_EQ(TDateFormater("RM/DY").ToString(At(2024, 8, 20)).size(), 8u);

  // Time words alone give a time and date words alone a date. Both together, or neither as in a
  // pure literal, give a date with time.
  EXPECT_EQ(TDateFormater("HH24:NN:SS").GetDataType(), nvl::aftTime);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), nvl::aftDate);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY HH24:NN").GetDataType(), nvl::aftDateTime);
  EXPECT_EQ(TDateFormater("'literal'").GetDataType(), nvl::aftDateTime);
  EXPECT_EQ(TDateFormater("HH24:NN:SS").ToDate("08:09:10"), Clock(8, 9, 10));
}

TEST(DateFormat, NamesComeFromTheFormatSettings) {
  const vcl::TFormatSettings saved = vcl::FormatSettings;
  // Month names are indexed from 0, so 10 is November. Day names start with Sunday, so 2 is
  // Tuesday.
  vcl::FormatSettings.LongMonthNames[10] = "Listopadoveho";
  vcl::FormatSettings.ShortDayNames[2] = "Ut";
  const TDateFormater f("MONTH DDD");
  EXPECT_EQ(f.ToString(At(2024, 11, 5)), "Listopadoveho Ut");
  // The width covers the longest name in the list, not the one written: the new month name has 13
  // letters, and the other short day names still have 3 although Tuesday now has 2.
  EXPECT_EQ(f.GetStringMaxSize(), 13 + 1 + 3);
  vcl::FormatSettings = saved;
}

// Every day from 1890 to 2110 written and read back by the formats that carry the
// whole date, checked against the standard library's calendar.
TEST(DateFormat, RoundTripsEveryDayOfTwoCenturies) {
  using namespace std::chrono;
  struct Format {
    const char* format;
    bool withTime;
  } formats[] = {
      {"DD.MM.YYYY", false},         {"YYYY-MM-DD", false},          {"D/M/YYYY", false},
      {"YYYYMMDD", false},           {"DAY DD MONTH YYYY", false},   {"DD.RM.YYYY DY DW", false},
      {"MM/DD/YYYY HH12:NN:SS AMPM", true}, {"DD-MON-YYYY HH24:NN:SS", true}, {"YYYY-M-D H24.N.S", true},
  };
  // The formatters are built once and serve all the days, so anything a call left behind in them
  // would spoil a later day.
  std::vector<TDateFormater> formaters;
  for (const Format& f : formats) formaters.emplace_back(f.format);
  const TDateFormater check("DY DW");
  // Day 0 of TDateTime. The run starts in 1890, so its first years have negative serials, where
  // joining date and time is easiest to get wrong.
  const sys_days epoch = sys_days(1899y / December / 30);
  int count = 0;
  for (sys_days d = sys_days(1890y / January / 1); d < sys_days(2111y / January / 1); d += days{1}, ++count) {
    const year_month_day ymd(d);
    const int serial = (d - epoch).count();
    // A different time of day each day, so every hour and both halves occur.
    const int secs = (count * 3607) % vcl::SecsPerDay;
    // Milliseconds stay 0 because none of the formats carries them, and the value read back has to
    // be equal.
    const TDateTime value = vcl::ComposeDateTime(serial, vcl::EncodeTime(secs / 3600, secs / 60 % 60, secs % 60, 0));
    for (size_t i = 0; i < formaters.size(); ++i) {
      const bool withTime = formats[i].withTime;
      const std::string text = formaters[i].ToString(value);
      const TDateTime back = formaters[i].ToDate(text);
      // Formats without time words drop the time, so they have to come back as midnight of the
      // same day.
      ASSERT_EQ(back, withTime ? value : TDateTime(serial)) << formats[i].format << " " << text;
    }
    const int dayOfYear = (d - sys_days(ymd.year() / January / 1)).count() + 1;
    const int isoDay = static_cast<int>(std::chrono::weekday(d).iso_encoding());
    ASSERT_EQ(check.ToString(value), std::to_string(dayOfYear) + " " + std::to_string(isoDay));
  }
  // 221 years of 365 days are 80665, plus 53 leap days, as 1900 and 2100 have none.
  EXPECT_EQ(count, 80718);
}

}  // namespace
