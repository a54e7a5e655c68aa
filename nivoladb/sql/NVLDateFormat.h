// Date format strings of the SQL date functions (TODATE, TOSTRING and their kin):
// a format such as "DD-MON-YYYY HH24:NN" is split once into words and literal
// text, and then converts text to the platform's date-time and back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nivoladb/types/NVLTypes.h"
#include "platform/rtl/DateUtils.h"

namespace nvl {

// The format words in the order of DateFormatReservedWords, then dfText for
// literal text. dfYYYY to dfD are date words, dfHH12 to dfAMPM time words.
enum TDateFormatType : uint8_t {
  dfYYYY,
  dfYY,
  dfYEAR,
  dfQ,
  dfMONTH,
  dfMON,
  dfMM,
  dfM,
  dfRM,
  dfDDD,
  dfDD,
  dfDAY,
  dfDY,
  dfDW,
  dfD,
  dfHH12,
  dfHH24,
  dfHH,
  dfH12,
  dfH24,
  dfH,
  dfNN,
  dfN,
  dfSS,
  dfS,
  dfAMPM,
  dfText,
};

// Upper-case spelling of each word, indexed by TDateFormatType.
extern const std::array<std::string_view, dfText> DateFormatReservedWords;
// Length of the longest word of DateFormatReservedWords (5).
extern const int32_t DateFormatReservedWordsMaxLength;

struct TDateFormatToken {
  TDateFormatType TokenType = dfText;
  // The word as written in the format (its case kept), or the literal text.
  std::string Text;
};

class TDateFormater {
 public:
  // Splits the format into tokens; every text is a valid format (what matches
  // no word is literal text).
  explicit TDateFormater(std::string_view format);

  // Reads a date-time by the format. A numeric part that is not a number, or
  // parts that make no valid date or time, raise vcl::EConvertError; an AMPM place
  // that holds neither AM nor PM raises ENVLException 30129.
  //
  // Each word reads what ToString writes for it: MONTH, MON and RM read a month
  // name or roman numeral (ignoring case; EConvertError when none is there), DDD
  // and DAY pass over a day name (or the word's length when none is there), DY
  // and DW over their digits; literal text is passed over by its length, unread.
  //
  // Parts the format does not carry: a format without date words gives the time
  // on the zero date 1899-12-30; otherwise a missing day is the 1st, a missing
  // month January (or the first month of the quarter a Q word read), and a
  // missing year the current year. With an AMPM word the hour is on the 12-hour
  // clock: 12 AM is midnight, 12 PM noon, and an hour above 12 is refused.
  vcl::TDateTime ToDate(std::string_view text) const;
  // Writes the date-time by the format; month and day names come from the
  // platform's format settings. The 12-hour words write 12 for midnight and noon.
  std::string ToString(vcl::TDateTime value) const;

  // The widest string ToString can produce for this format.
  int32_t GetStringMaxSize() const;
  // aftDate for date words only, aftTime for time words only, aftDateTime
  // otherwise (also for a format of literal text only).
  TNVLAdvancedFieldType GetDataType() const;

  // The word `text` spells, ignoring the case of ASCII letters; dfText for none.
  static TDateFormatType GetReservedWord(std::string_view text);

  const std::vector<TDateFormatToken>& Tokens() const { return FTokens; }

 private:
  void ParseDateFormat(std::string_view format);

  std::vector<TDateFormatToken> FTokens;
};

}  // namespace nvl
