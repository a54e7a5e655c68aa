/*
 * Checks which common type two field types meet in, and what CastToNewBuffer yields for a source
 * buffer and a target type. Common types are compared, pair by pair, with a rule-based function
 * written out here, so one wrong cell in the library's answer shows up as a mismatch. For casts,
 * small helpers build the raw source bytes, Run turns the result or the error code into text, and
 * RunTable compares that text with the expected one. Each table runs twice, with '.' and with ','
 * in the global vcl::FormatSettings, which is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/Ext80.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/CodePage.h"

namespace {

using namespace nvl;

// The common-type test pairs each entry with each entry, so a type left out here goes untested.
// Types without any common type, such as bftBlob, belong in the list because bftUnknown is then
// the expected answer.
constexpr TNVLBaseFieldType kAllTypes[] = {
    bftUnknown, bftChar,      bftWideChar,  bftVarchar,    bftWideVarchar, bftSignedInt8,    bftSignedInt16,
    bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftSingle, bftDouble,
    bftExtended, bftDate, bftTime, bftDateTime, bftBlob, bftClob, bftWideClob, bftLogical, bftCurrency,
    bftBytes, bftVarBytes, bftBFile};

bool Is8(TNVLBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool Is16(TNVLBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
bool IsStr(TNVLBaseFieldType t) { return Is8(t) || Is16(t); }
// Relies on the order of the enum: the integer types must form one run between these two ends.
bool IsInt(TNVLBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
// Also relies on enum order. Reference takes std::max of two float types, so the wider type has to
// come later.
bool IsFloat(TNVLBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
bool IsNum(TNVLBaseFieldType t) { return IsInt(t) || IsFloat(t); }
bool IsDate(TNVLBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }
bool IsClob(TNVLBaseFieldType t) { return t == bftClob || t == bftWideClob; }

// The smallest integer type holding both ranges: signed as soon as one is.
TNVLBaseFieldType IntegerMeet(TNVLBaseFieldType a, TNVLBaseFieldType b) {
  struct Range {
    TNVLBaseFieldType t;
    int64_t lo, hi;
  };
  // Sorted from narrow to wide, because the search below returns the first fit. Moving
  // bftSignedInt64 forward would make it the answer for narrower pairs.
  const Range ranges[] = {{bftSignedInt8, INT8_MIN, INT8_MAX},     {bftUnsignedInt8, 0, UINT8_MAX},
                          {bftSignedInt16, INT16_MIN, INT16_MAX},  {bftUnsignedInt16, 0, UINT16_MAX},
                          {bftSignedInt32, INT32_MIN, INT32_MAX},  {bftUnsignedInt32, 0, UINT32_MAX},
                          {bftSignedInt64, INT64_MIN, INT64_MAX}};
  // Looks up the limits of one type. A type that is not listed gets the signed 8-bit range, so
  // callers should pass integer types.
  auto range = [&](TNVLBaseFieldType t) {
    for (const auto& r : ranges)
      if (r.t == t) return r;
    return ranges[0];
  };
  const Range ra = range(a), rb = range(b);
  const bool anySigned = ra.lo < 0 || rb.lo < 0;
  // Takes the first range that covers both inputs. bftSignedInt16 with bftUnsignedInt32 needs
  // -32768 to 4294967295: the signed 32-bit maximum is too low, so the search ends at
  // bftSignedInt64.
  for (const auto& r : ranges)
    if ((r.lo < 0) == anySigned && r.lo <= std::min(ra.lo, rb.lo) && r.hi >= std::max(ra.hi, rb.hi)) return r.t;
  // Integer input does not get this far: two unsigned types stop at the wider one, and a pair with
  // a signed type stops at bftSignedInt64 at the latest.
  return bftUnknown;
}

// The common type as the stated patterns describe it, independent of the table.
TNVLBaseFieldType Reference(TNVLBaseFieldType a, TNVLBaseFieldType b) {
  // Puts the operand that satisfies pred first, so that the rules below need only one direction.
  // If both satisfy it, x stays in front.
  auto ordered = [](TNVLBaseFieldType x, TNVLBaseFieldType y, auto pred) { return pred(x) ? std::pair{x, y} : std::pair{y, x}; };
  // A range test on the enum, with bftBlob taken out by name because it takes part in no common
  // type.
  const auto known = [](TNVLBaseFieldType t) { return t >= bftChar && t <= bftCurrency && t != bftBlob; };
  if (!known(a) || !known(b)) return bftUnknown;
  if (IsStr(a) || IsStr(b)) {
    // The order of the tests from here on is the precedence of the type families: strings are
    // settled first, then CLOBs, currency, dates, Booleans, floats and integers. Each block may
    // assume that the earlier families are gone.
    if (a == bftWideVarchar || b == bftWideVarchar) return bftWideVarchar;
    if (IsStr(a) && IsStr(b)) {
      if (Is16(a) || Is16(b)) return bftWideChar;  // WCh with an 8-bit string
      return a == b ? a : bftVarchar;
    }
    auto [s, other] = ordered(a, b, IsStr);
    // An 8-bit string moves to UTF-16 against a wide CLOB but keeps its kind: bftVarchar becomes
    // bftWideVarchar and bftChar becomes bftWideChar. Against other non-string types the string
    // type wins unchanged.
    if (other == bftWideClob) return Is8(s) ? (s == bftVarchar ? bftWideVarchar : bftWideChar) : s;
    return s;
  }
  if (IsClob(a) || IsClob(b)) {
    if (!IsClob(a) || !IsClob(b)) return bftUnknown;
    // Two CLOBs meet in a character type and not in a CLOB, which the cast tables below show to be
    // refused as a target.
    return a == bftClob && b == bftClob ? bftChar : bftWideChar;
  }
  if (a == bftCurrency || b == bftCurrency) {
    auto [c, other] = ordered(a, b, [](TNVLBaseFieldType t) { return t == bftCurrency; });
    // Currency absorbs integers and floats, but has no common type with dates or Booleans.
    return other == bftCurrency || IsNum(other) ? c : bftUnknown;
  }
  if (IsDate(a) || IsDate(b)) {
    // Two different date types meet in bftDateTime, which has room for both a day and a time.
    if (IsDate(a) && IsDate(b)) return a == b ? a : bftDateTime;
    auto [d, other] = ordered(a, b, IsDate);
    // A number takes on the date type. A Boolean against a date ends here as bftUnknown.
    return IsNum(other) ? d : bftUnknown;
  }
  if (a == bftLogical || b == bftLogical) {
    auto [l, other] = ordered(a, b, [](TNVLBaseFieldType t) { return t == bftLogical; });
    return other;  // a number, or the Boolean itself
  }
  // A float beats an integer whatever the widths, so bftSignedInt64 with bftSingle gives
  // bftSingle.
  if (IsFloat(a) || IsFloat(b)) return IsFloat(a) && IsFloat(b) ? std::max(a, b) : (IsFloat(a) ? a : b);
  return IntegerMeet(a, b);
}

TEST(NVLVariantCast, CommonTypeFollowsThePatternsAndIsSymmetric) {
  for (auto a : kAllTypes)
    for (auto b : kAllTypes) {
      EXPECT_EQ(GetCommonDataType(a, b, false), Reference(a, b)) << BftToStr(a) << " " << BftToStr(b);
      // Compares the library with itself, so a one-sided cell is reported as such, apart from the
      // check against the expected type below.
      EXPECT_EQ(GetCommonDataType(a, b, true), GetCommonDataType(b, a, true));
      // PreferDateTime only changes string / date cells, to the date type.
      const TNVLBaseFieldType expected = IsStr(a) && IsDate(b) ? b : IsDate(a) && IsStr(b) ? a : Reference(a, b);
      EXPECT_EQ(GetCommonDataType(a, b, true), expected) << BftToStr(a) << " " << BftToStr(b);
    }
  // Some cells are spelled out by hand, so that a mistake made in both the library and Reference
  // would still be caught here.
  EXPECT_EQ(GetCommonDataType(bftSignedInt8, bftUnsignedInt16, false), bftSignedInt32);
  EXPECT_EQ(GetCommonDataType(bftSignedInt16, bftUnsignedInt32, false), bftSignedInt64);
  EXPECT_EQ(GetCommonDataType(bftVarchar, bftDate, true), bftDate);
  EXPECT_EQ(GetCommonDataType(bftVarchar, bftDate, false), bftVarchar);
  EXPECT_EQ(GetCommonDataType(bftBlob, bftBlob, false), bftUnknown);
}

TEST(NVLVariantCast, CommonDeclaredType) {
  struct Case {
    TNVLAdvancedFieldType a, b, expected;
  };
  // The order of the arguments can matter for declared types: aftAutoInc and aftInteger give
  // whichever stands on the left. aftSmallint and aftByte give aftSmallint both ways, and aftByte
  // with aftShortint needs the wider aftSmallint, since neither covers the other.
  const Case cases[] = {
      {aftAutoInc, aftInteger, aftAutoInc},     {aftInteger, aftAutoInc, aftInteger},
      {aftSmallint, aftByte, aftSmallint},      {aftByte, aftSmallint, aftSmallint},
      {aftByte, aftShortint, aftSmallint},      {aftMemo, aftString, aftString},
      {aftTimeStamp, aftDate, aftTimeStamp},    {aftBlob, aftBlob, aftUnknown},
      {aftGuid, aftInteger, aftGuid},           {aftBoolean, aftCurrency, aftUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCommonDataType(c.a, c.b, false), c.expected) << AftToStr(c.a);
}

// ---- casts -----------------------------------------------------------------------

struct Src {
  TNVLBaseFieldType type;
  std::vector<uint8_t> bytes;
  // With -1 the cast gets no length and has to find the end itself, for text at the terminator.
  int32_t size = -1;
};

// The buffer is as wide as T, not as wide as t requires. The caller has to pass a value of the
// field's width, such as int8_t{-1} for bftSignedInt8.
template <class T>
Src Val(TNVLBaseFieldType t, T v) {
  Src s{t, std::vector<uint8_t>(sizeof v)};
  std::memcpy(s.bytes.data(), &v, sizeof v);
  return s;
}
Src Text(TNVLBaseFieldType t, const char* text) {
  // The extra byte keeps the terminator, which the cast needs because no size is passed along.
  Src s{t, std::vector<uint8_t>(text, text + std::strlen(text) + 1)};
  return s;
}
Src Wide(TNVLBaseFieldType t, const char16_t* text) {
  std::u16string w(text);
  Src s{t, std::vector<uint8_t>((w.size() + 1) * 2)};
  std::memcpy(s.bytes.data(), w.c_str(), s.bytes.size());
  return s;
}
// Adds no terminator and takes the size apart from the bytes. That allows a buffer longer than its
// stated size: "helloX" with size 5 must be read as "hello".
Src Bytes(TNVLBaseFieldType t, std::string raw, int32_t size) {
  return Src{t, std::vector<uint8_t>(raw.begin(), raw.end()), size};
}
// Lays out the day number first and the milliseconds four bytes later, the same layout in which
// Run reads a date-time result.
Src DT(int32_t d, int32_t m) {
  Src s{bftDateTime, std::vector<uint8_t>(8)};
  std::memcpy(s.bytes.data(), &d, 4);
  std::memcpy(s.bytes.data() + 4, &m, 4);
  return s;
}
Src VC(const char* t) { return Text(bftVarchar, t); }
Src WVC(const char16_t* t) { return Wide(bftWideVarchar, t); }
Src I32(int32_t v) { return Val(bftSignedInt32, v); }
Src Dbl(double v) { return Val(bftDouble, v); }

// Copies the bytes instead of dereferencing a cast pointer, so p needs no particular alignment.
template <class T>
T LoadAs(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Prints bytes in memory order, so the 16-bit value 7 appears as "0700" on a little-endian
// machine.
std::string Hex(const void* p, int32_t n) {
  std::string s;
  char buf[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<const uint8_t*>(p)[i]);
    s += buf;
  }
  return s;
}

// The result of a cast as comparable text, or "E<code>".
std::string Run(const Src& src, TNVLBaseFieldType to) {
  // Starts at a value no cast should report, so the check in the handler proves that a failed cast
  // sets the size to 0 itself.
  int32_t n = -7;
  TNVLMemBlock b;
  try {
    b = CastToNewBuffer(src.bytes.data(), src.size, src.type, to, n);
  } catch (const ENVLException& e) {
    EXPECT_EQ(n, 0);
    return "E" + std::to_string(e.NativeError());
  }
  // The reported size must equal the size of the allocated block, which rules out spare bytes
  // behind the value.
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(b.get()), n);
  const void* p = b.get();
  char buf[64];
  switch (to) {
    case bftChar:
    case bftVarchar:
      // The size counts exactly one terminator, and strlen would stop early at a zero inside the
      // text.
      EXPECT_EQ(static_cast<size_t>(n), std::strlen(static_cast<const char*>(p)) + 1);
      return static_cast<const char*>(p);
    case bftWideChar:
    case bftWideVarchar: {
      // Units without the terminator: "ab" comes back as 6 bytes, and 6 / 2 - 1 is 2. The last
      // unit is then checked to be zero.
      std::u16string w(static_cast<size_t>(n) / 2 - 1, u'\0');
      std::memcpy(w.data(), p, w.size() * 2);
      EXPECT_EQ(LoadAs<char16_t>(static_cast<const uint8_t*>(p) + n - 2), 0);
      return "w:" + vcl::WideToAnsi(w);
    }
    case bftSignedInt8: return std::to_string(LoadAs<int8_t>(p));
    case bftSignedInt16: return std::to_string(LoadAs<int16_t>(p));
    case bftSignedInt32: return std::to_string(LoadAs<int32_t>(p));
    case bftSignedInt64: return std::to_string(LoadAs<int64_t>(p));
    case bftUnsignedInt8: return std::to_string(LoadAs<uint8_t>(p));
    case bftUnsignedInt16: return std::to_string(LoadAs<uint16_t>(p));
    case bftUnsignedInt32: return std::to_string(LoadAs<uint32_t>(p));
    // Nine significant digits identify a float and seventeen a double, so a value that is off by
    // one bit gives a different text.
    case bftSingle: std::snprintf(buf, sizeof buf, "%.9g", LoadAs<float>(p)); return buf;
    case bftDouble: std::snprintf(buf, sizeof buf, "%.17g", LoadAs<double>(p)); return buf;
    case bftCurrency: std::snprintf(buf, sizeof buf, "cu:%.17g", LoadAs<double>(p)); return buf;
    case bftExtended: std::snprintf(buf, sizeof buf, "%.20Lg", vcl::Ext80::Load(p).ToLongDouble()); return buf;
    // The prefixes keep types apart whose payload would print alike, such as a date and a plain
    // 32-bit integer.
    case bftDate: return "d:" + std::to_string(LoadAs<int32_t>(p));
    case bftTime: return "t:" + std::to_string(LoadAs<int32_t>(p));
    case bftDateTime:
      return "dt:" + std::to_string(LoadAs<int32_t>(p)) + "," +
             std::to_string(LoadAs<int32_t>(static_cast<const uint8_t*>(p) + 4));
    // Booleans are shown as raw bytes, because the tables distinguish a true written as ffff from
    // a nonzero value that was copied unchanged.
    case bftLogical: return "lg:" + Hex(p, 2);
    default: return "bl:" + Hex(p, n);
  }
}

// 2004-01-02 is day 731582 (1899-12-30 is day 693594, 37988 days earlier).
constexpr int32_t kDay = 731582;

struct CastCase {
  Src src;
  TNVLBaseFieldType to;
  const char* dot;    // expected with '.' as the user's decimal separator
  const char* comma;  // expected with ','; nullptr when the same
};

void RunTable(const std::vector<CastCase>& cases) {
  const vcl::TFormatSettings saved = vcl::FormatSettings;
  for (char sep : {'.', ','}) {
    vcl::FormatSettings.DecimalSeparator = sep;
    for (size_t i = 0; i < cases.size(); ++i) {
      const CastCase& c = cases[i];
      // The second pass falls back to the first expectation if a case has none of its own, which
      // also proves that such a cast ignores the separator.
      const char* expected = sep == ',' && c.comma ? c.comma : c.dot;
      EXPECT_EQ(Run(c.src, c.to), expected)
          << "case " << i << " " << BftToStr(c.src.type) << "->" << BftToStr(c.to) << " sep " << sep;
    }
  }
  vcl::FormatSettings = saved;
}

// Error 30051 stands for a value that does not convert, 30052 for a pair of types without a
// conversion. Small integer targets wrap: "300" becomes 300 - 256 = 44 and "-1" becomes 65535 in
// 16 bits. The unsigned 32-bit target rejects both "-1" and 4294967296.
TEST(NVLVariantCast, From8BitText) {
  // Text to double accepts '.' under both separators, while text to currency follows the user's
  // setting. Times are milliseconds since midnight: 10:20:30 is 37230 seconds, hence 37230000.
  // Text that is not a recognized true value gives false and no error, as " 1" and "yes" show.
  RunTable({
      {VC("300"), bftSignedInt8, "44", nullptr},
      {VC(" 12"), bftSignedInt32, "12", nullptr},
      {VC("$FF"), bftUnsignedInt8, "255", nullptr},
      {VC("2147483648"), bftSignedInt32, "E30051", nullptr},
      {VC("abc"), bftSignedInt32, "E30051", nullptr},
      {VC("-1"), bftUnsignedInt16, "65535", nullptr},
      {VC("4294967295"), bftUnsignedInt32, "4294967295", nullptr},
      {VC("0"), bftUnsignedInt32, "0", nullptr},
      {VC("4294967296"), bftUnsignedInt32, "E30051", nullptr},
      {VC("-1"), bftUnsignedInt32, "E30051", nullptr},
      {VC("-9223372036854775808"), bftSignedInt64, "-9223372036854775808", nullptr},
      {VC("1.5"), bftDouble, "1.5", nullptr},
      {VC("1,5"), bftDouble, "E30051", nullptr},
      {VC("0.1"), bftSingle, "0.100000001", nullptr},
      {VC("1e400"), bftDouble, "E30051", nullptr},
      {VC("1e400"), bftExtended, "1e+400", nullptr},
      {VC("1.5"), bftCurrency, "cu:1.5", "E30051"},
      {VC("1,5"), bftCurrency, "E30051", "cu:1.5"},
      {VC("2004-01-02 10:20:30"), bftDate, "d:731582", nullptr},
      {VC("2004-01-02"), bftDate, "d:731582", nullptr},
      {VC("1/2/2004"), bftDate, "d:731582", nullptr},
      {VC("2004-13-01"), bftDate, "E30051", nullptr},
      {VC("hello"), bftDate, "E30051", nullptr},
      {VC("10:20:30"), bftTime, "t:37230000", nullptr},
      {VC("1:05 PM"), bftTime, "t:47100000", nullptr},
      {VC("2004-01-02 10:20:30"), bftDateTime, "dt:731582,37230000", nullptr},
      {VC("2004-01-02"), bftDateTime, "dt:731582,0", nullptr},
      {VC("1/2/2004 10:20:30 AM"), bftDateTime, "dt:731582,37230000", nullptr},
      {VC("true"), bftLogical, "lg:ffff", nullptr},
      {VC("1"), bftLogical, "lg:ffff", nullptr},
      {VC(" 1"), bftLogical, "lg:0000", nullptr},
      {VC("yes"), bftLogical, "lg:0000", nullptr},
      {VC("ab"), bftBlob, "bl:616200", nullptr},
      {VC("caf\xe9"), bftWideVarchar, "w:caf\xe9", nullptr},
      {Text(bftChar, "ab"), bftVarchar, "ab", nullptr},
      {VC("ab"), bftClob, "E30052", nullptr},
      {VC("ab"), bftWideClob, "E30052", nullptr},
  });
}

TEST(NVLVariantCast, FromWideTextAndClobs) {
  // Sizes of wide CLOBs are in bytes, so 4 covers the two units of "hi" and leaves out the "!".
  // The strings with embedded zeros carry an explicit length, or they would end at the first zero.
  // In "4\0002\0" the escape takes three octal digits, which leaves '2' as a character of its own.
  RunTable({
      {WVC(u"300"), bftSignedInt8, "44", nullptr},
      {WVC(u"1.5"), bftDouble, "1.5", nullptr},
      {WVC(u"2004-01-02"), bftDate, "E30051", nullptr},  // no ISO formats for UTF-16 text
      {WVC(u"1/2/2004"), bftDate, "d:731582", nullptr},
      {WVC(u"ab"), bftBlob, "bl:610062000000", nullptr},
      {WVC(u"\u0100b"), bftVarchar, "?b", nullptr},
      {Wide(bftWideChar, u"ab"), bftWideVarchar, "w:ab", nullptr},
      {Bytes(bftClob, "helloX", 5), bftVarchar, "hello", nullptr},
      {Bytes(bftClob, std::string("hi\0junk", 7), -1), bftVarchar, "hi", nullptr},
      {Bytes(bftClob, "2147483648", 10), bftSignedInt64, "E30051", nullptr},
      {Bytes(bftClob, "123", 3), bftSignedInt64, "123", nullptr},
      {Bytes(bftClob, "2004-01-02", 10), bftDate, "E30051", nullptr},
      {Bytes(bftClob, "ab", 2), bftBlob, "bl:616200", nullptr},
      {Bytes(bftClob, "ab", 2), bftClob, "E30052", nullptr},
      {Bytes(bftWideClob, std::string("h\0i\0!\0", 6), 4), bftWideVarchar, "w:hi", nullptr},
      {Bytes(bftWideClob, std::string("4\0002\0", 4), 4), bftSignedInt32, "42", nullptr},
      {Bytes(bftWideClob, std::string("h\0i\0", 4), 4), bftBlob, "bl:680069000000", nullptr},
  });
}

TEST(NVLVariantCast, FromNumbers) {
  // Currency text has four decimals: 0.03125, an exact tie between 0.0312 and 0.0313, ends as
  // 0.0312. A float carries its binary error into the text, which is why 0.1f shows fifteen
  // digits. 2^53 + 1 has no exact double and lands on 2^53.
  RunTable({
      {Val(bftUnsignedInt32, 4294967295u), bftVarchar, "4294967295", nullptr},
      {Val(bftUnsignedInt32, 4294967295u), bftSignedInt8, "-1", nullptr},
      {Val(bftUnsignedInt32, 4294967295u), bftSignedInt32, "-1", nullptr},
      {Val(bftSignedInt8, int8_t{-1}), bftUnsignedInt16, "65535", nullptr},
      {Val(bftSignedInt64, (int64_t{1} << 40) + 5), bftDate, "d:5", nullptr},
      {Val(bftSignedInt64, (int64_t{1} << 53) + 1), bftDouble, "9007199254740992", nullptr},
      {I32(-7), bftWideVarchar, "w:-7", nullptr},
      {I32(7), bftTime, "t:7", nullptr},
      {I32(7), bftDateTime, "dt:7,0", nullptr},
      {I32(0), bftLogical, "lg:0000", nullptr},
      {I32(-3), bftLogical, "lg:ffff", nullptr},
      {I32(5), bftCurrency, "cu:5", nullptr},
      {I32(5), bftBlob, "E30052", nullptr},
      {Dbl(2.75), bftDate, "d:2", nullptr},
      {Dbl(2.75), bftTime, "t:2", nullptr},
      {Dbl(2.75), bftDateTime, "dt:2,64800000", nullptr},
      {Dbl(-0.5), bftDateTime, "dt:0,-43200000", nullptr},
      {Dbl(1.5), bftVarchar, "1.5", "1,5"},
      {Dbl(1e20), bftVarchar, "1E20", nullptr},
      {Dbl(-2.7), bftSignedInt32, "-2", nullptr},
      {Dbl(300.9), bftSignedInt8, "44", nullptr},
      {Dbl(1e30), bftSignedInt32, "E30051", nullptr},
      {Dbl(std::nan("")), bftSignedInt64, "E30051", nullptr},
      {Dbl(0.1), bftSingle, "0.100000001", nullptr},
      {Dbl(1e300), bftSingle, "E30051", nullptr},
      {Dbl(0.0), bftLogical, "lg:0000", nullptr},
      {Val(bftSingle, 0.1f), bftVarchar, "0.100000001490116", "0,100000001490116"},
      {Val(bftExtended, vcl::Ext80::FromLongDouble(1e400L)), bftDouble, "E30051", nullptr},
      {Val(bftExtended, vcl::Ext80::FromDouble(0.25)), bftCurrency, "cu:0.25", nullptr},
      {Val(bftCurrency, 0.03125), bftVarchar, "0.0312", "0,0312"},
      {Val(bftCurrency, -2.9), bftSignedInt32, "-2", nullptr},
      {Val(bftCurrency, 1e300), bftVarchar, "E30051", nullptr},
      {Val(bftCurrency, 0.0), bftLogical, "lg:0000", nullptr},
      {Val(bftCurrency, 1.0), bftDate, "E30052", nullptr},
  });
}

// A day number cast to a time keeps the remainder of a day: 90000000 - 86400000 = 3600000. A
// date-time with a NULL date counts as day 0 when turned into a number, giving 0.5 for noon, but
// as text it is empty only if the time is 0 as well.
TEST(NVLVariantCast, FromDatesTimesAndBooleans) {
  // One millisecond is far below currency's four decimals, so day 1 plus 1 ms gives 1. Any nonzero
  // Boolean becomes 1 as a number, whereas a Boolean to Boolean cast keeps its bits, so 7 stays 7.
  RunTable({
      {Val(bftDate, DATE_IS_NULL), bftVarchar, "", nullptr},
      {Val(bftDate, kDay), bftVarchar, "1/2/2004", nullptr},
      {Val(bftDate, kDay), bftWideVarchar, "w:1/2/2004", nullptr},
      {Val(bftDate, -2147483647), bftVarchar, "E30051", nullptr},
      {Val(bftDate, 5), bftSignedInt16, "5", nullptr},
      {Val(bftDate, 90000000), bftTime, "t:3600000", nullptr},
      {Val(bftDate, kDay), bftDateTime, "dt:731582,0", nullptr},
      {Val(bftDate, DATE_IS_NULL), bftLogical, "lg:0000", nullptr},
      {Val(bftDate, kDay), bftCurrency, "cu:731582", nullptr},
      {Val(bftDate, kDay), bftBlob, "E30052", nullptr},
      {Val(bftTime, 0), bftVarchar, "", nullptr},
      {Val(bftTime, 37230000), bftVarchar, "10:20:30 AM", nullptr},
      {Val(bftTime, 5), bftDateTime, "dt:-2147483648,5", nullptr},
      {Val(bftTime, 5), bftDate, "d:5", nullptr},
      {Val(bftTime, 0), bftLogical, "lg:0000", nullptr},
      {DT(DATE_IS_NULL, 0), bftVarchar, "", nullptr},
      {DT(DATE_IS_NULL, 5), bftVarchar, "E30051", nullptr},
      {DT(kDay, 37230000), bftVarchar, "1/2/2004 10:20:30 AM", nullptr},
      {DT(kDay, 0), bftVarchar, "1/2/2004", nullptr},
      {DT(2, 43200000), bftDouble, "2.5", nullptr},
      {DT(DATE_IS_NULL, 43200000), bftDouble, "0.5", nullptr},
      {DT(1, 1), bftCurrency, "cu:1", nullptr},
      {DT(1, 43200000), bftCurrency, "cu:1.5", nullptr},
      {DT(kDay, 5), bftSignedInt32, "731582", nullptr},
      {DT(kDay, 5), bftTime, "t:5", nullptr},
      {DT(DATE_IS_NULL, 0), bftLogical, "lg:0000", nullptr},
      {Val(bftLogical, uint16_t{0xFFFF}), bftVarchar, "True", nullptr},
      {Val(bftLogical, uint16_t{1}), bftWideVarchar, "w:True", nullptr},
      {Val(bftLogical, uint16_t{5}), bftSignedInt8, "1", nullptr},
      {Val(bftLogical, uint16_t{0}), bftDouble, "0", nullptr},
      {Val(bftLogical, uint16_t{7}), bftLogical, "lg:0700", nullptr},
      {Val(bftLogical, uint16_t{1}), bftCurrency, "E30052", nullptr},
      {Val(bftLogical, uint16_t{1}), bftDate, "E30052", nullptr},
      {Bytes(bftBlob, "ab", 2), bftVarchar, "E30052", nullptr},
      {Bytes(bftBytes, "ab", 2), bftBytes, "E30052", nullptr},
      {Val(bftUnknown, 1), bftVarchar, "E30052", nullptr},
  });
}

TEST(NVLVariantCast, FailureMessagesNameBothTypes) {
  try {
    CastToNewBuffer("abc", -1, bftVarchar, bftSignedInt32);
    FAIL();
  } catch (const ENVLException& e) {
    // The type names in the message are display names, not the enum names, and the native code is
    // appended to the text.
    EXPECT_EQ(e.Message(), "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  }
  const uint16_t t = 0xFFFF;
  try {
    CastToNewBuffer(&t, -1, bftLogical, bftCurrency);
    FAIL();
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.Message(), "Cannot cast from 'LOGICAL' to 'CURRENCY' - Native error: 30052");
  }
  // An exhausted memory manager is a failed conversion too.
  const int32_t limit = MemoryManager->Limit();
  // With a limit of one byte the result buffer cannot be allocated, although the cast itself is a
  // plain copy of text.
  MemoryManager->SetLimit(1);
  EXPECT_THROW(
      try { CastToNewBuffer("abc", -1, bftVarchar, bftVarchar); } catch (const ENVLException& e) {
        // The limit is lifted before anything else in the handler, so that the checks and the
        // rethrow do not run under it. The rethrow is what EXPECT_THROW then sees.
        MemoryManager->SetLimit(limit);
        EXPECT_EQ(e.NativeError(), 30051);
        throw;
      },
      ENVLException);
  // Repeats the reset for the case that the cast did not throw and the handler never ran.
  MemoryManager->SetLimit(limit);
}

}  // namespace
