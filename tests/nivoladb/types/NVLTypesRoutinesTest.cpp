#include "nivoladb/types/NVLTypesRoutines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"

namespace {

using namespace nvl;
using vcl::TDateTime;

// Proleptic Gregorian ordinal (0001-01-01 = 1) from the standard library.
int32_t Ordinal(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const sys_days day{year{y} / month{m} / ::std::chrono::day{d}};
  return static_cast<int32_t>(day.time_since_epoch().count() + 719163);
}

template <class F>
int32_t NativeErrorOf(F&& f) {
  try {
    f();
  } catch (const ENVLException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(NVLTypesRoutines, DayNumbersAreTheProlepticGregorianOrdinal) {
  struct Case {
    uint16_t y, m, d;
    int32_t day;
  };
  for (const Case& c : {Case{1, 1, 1, 1}, Case{1899, 12, 30, 693594}, Case{2004, 2, 29, 731640},
                        Case{9999, 12, 31, 3652059}, Case{1582, 10, 15, 0}, Case{1970, 1, 1, 0}, Case{2000, 3, 1, 0}}) {
    const int32_t expected = c.day ? c.day : Ordinal(c.y, c.m, c.d);
    EXPECT_EQ(expected, Ordinal(c.y, c.m, c.d));
    const TDateTime date = vcl::EncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(DateToNVLDate(date), expected) << c.y;
    EXPECT_EQ(DateToNVLDate(vcl::ComposeDateTime(date, 0.75)), expected) << c.y;
    EXPECT_EQ(NVLDateToDate(expected), date) << c.y;
  }
  EXPECT_EQ(NVLDateToDate(693594), 0);
  EXPECT_THROW(vcl::EncodeDate(1900, 2, 29), vcl::EConvertError);

  // The subtraction is checked; the addition keeps the low 32 bits.
  EXPECT_EQ(NVLDateToDate(-2146790054), -2147483648.0);
  EXPECT_THROW(NVLDateToDate(-2146790055), vcl::EIntOverflow);
  EXPECT_THROW(NVLDateToDate(DATE_IS_NULL), vcl::EIntOverflow);
  EXPECT_EQ(DateToNVLDate(2146790054.0), INT32_MIN);
  EXPECT_EQ(DateToNVLDate(-0.9), 693594);  // truncation toward zero
  EXPECT_THROW(DateToNVLDate(NAN), vcl::EInvalidOp);
  EXPECT_THROW(DateToNVLDate(1e300), vcl::EInvalidOp);
}

TEST(NVLTypesRoutines, MillisecondsRoundHalfToEven) {
  struct Case {
    TDateTime x;
    int32_t ms;
  };
  // k/2048 of a day is an exact double whose millisecond count ends in .5.
  for (const Case& c : {Case{0.5, 43200000}, Case{0.25, 21600000}, Case{1.0 / 2048, 42188}, Case{3.0 / 2048, 126562},
                        Case{5.0 / 2048, 210938}, Case{-1.0 / 2048, -42188}, Case{-3.0 / 2048, -126562},
                        Case{100 + 1.0 / 2048, 42188}, Case{-1.25, -21600000},
                        Case{1.0 - 0.4 / vcl::MSecsPerDay, 86400000}, Case{1.0 - 0.6 / vcl::MSecsPerDay, 86399999},
                        Case{0, 0}}) {
    EXPECT_EQ(TimeToNVLTime(c.x), c.ms) << c.x;
  }
  EXPECT_EQ(NVLTimeToTime(43200000), 0.5);
  EXPECT_EQ(NVLTimeToTime(86400000), 0);
  EXPECT_EQ(NVLTimeToTime(-21600000), -0.25);
  EXPECT_THROW(TimeToNVLTime(INFINITY), vcl::EInvalidOp);
}

TEST(NVLTypesRoutines, DateTimePairs) {
  const TNVLDateTime neg = DateTimeToNVLDateTime(-1.25);
  EXPECT_EQ(neg.Date, 693593);
  EXPECT_EQ(neg.Time, -21600000);
  EXPECT_EQ(NVLDateTimeToDateTime(neg), -1.25);

  const TDateTime noon = vcl::EncodeDate(2004, 2, 29) + 0.5;
  const TNVLDateTime p = DateTimeToNVLDateTime(noon);
  EXPECT_EQ(p.Date, 731640);
  EXPECT_EQ(p.Time, 43200000);
  EXPECT_EQ(NVLDateTimeToDateTime(p), noon);

  // A fraction below midnight rounds to a whole day: it carries into the next day
  // instead of reading back almost a day early.
  const TDateTime lateNight = vcl::EncodeDate(2004, 2, 29) + (1.0 - 0.4 / vcl::MSecsPerDay);
  const TNVLDateTime carried = DateTimeToNVLDateTime(lateNight);
  EXPECT_EQ(carried.Date, 731641);
  EXPECT_EQ(carried.Time, 0);
  EXPECT_EQ(NVLDateTimeToDateTime(carried), vcl::EncodeDate(2004, 3, 1));
  // The same below zero, where the whole part counts backwards.
  const TNVLDateTime negCarried = DateTimeToNVLDateTime(-10 + 0.4 / vcl::MSecsPerDay);
  EXPECT_EQ(negCarried.Date, 693584);
  EXPECT_EQ(negCarried.Time, 0);
  EXPECT_EQ(NVLDateTimeToDateTime(negCarried), -10);
}

TEST(NVLTypesRoutines, ISOParsers) {
  enum Outcome { kFalse, kTrue, kConvertError };
  struct Case {
    int parser;  // 0 date, 1 time, 2 time stamp
    const char* text;
    Outcome outcome;
    TDateTime value;
  };
  const TDateTime d20040229 = vcl::EncodeDate(2004, 2, 29);
  const TDateTime d20040102 = vcl::EncodeDate(2004, 1, 2);
  const TDateTime t235959 = vcl::EncodeTime(23, 59, 59, 0);
  const Case cases[] = {
      {0, "2004-02-29", kTrue, d20040229},
      {0, "2004/01/02", kTrue, d20040102},
      {0, "2004-01-02X", kTrue, d20040102},
      {0, "2004-01-02 ", kTrue, d20040102},
      {0, "2004-01-02XY", kFalse, 0},
      {0, "20040102", kFalse, 0},
      {0, "2004-2-29", kFalse, 0},
      {0, "2004-01-023", kFalse, 0},
      {0, "2004-01", kFalse, 0},
      {0, " 2004-01-02", kFalse, 0},
      {0, "", kFalse, 0},
      {0, "0001-01-01", kTrue, -693593},
      {0, "2004-13-01", kConvertError, 0},
      {0, "1900-02-29", kConvertError, 0},
      {0, "0000-01-01", kConvertError, 0},
      {1, "23:59:59", kTrue, t235959},
      {1, "12-00-00", kTrue, 0.5},
      {1, "12:00:00Z", kTrue, 0.5},
      {1, "12:00:00:00", kFalse, 0},
      {1, "12:00", kFalse, 0},
      {1, "1:00:00", kFalse, 0},
      {1, "25:00:00", kConvertError, 0},
      {1, "12:60:00", kConvertError, 0},
      {2, "2004-02-29 23:59:59", kTrue, d20040229 + t235959},
      {2, "2004-02-29T23:59:59", kTrue, d20040229 + t235959},
      {2, "2004-02-29 23:59", kFalse, 0},
      {2, "2004-02-29", kFalse, 0},
      {2, "2004-02-29  23:59:59", kFalse, 0},
      {2, "2004-02-30 00:00:00", kConvertError, 0},
  };
  for (const Case& c : cases) {
    TDateTime out = -12345;
    bool ok = false;
    auto parse = [&] {
      ok = c.parser == 0   ? ISODateStrToDate(c.text, out)
           : c.parser == 1 ? ISOTimeStrToTime(c.text, out)
                           : ISOTimeStampStrToDateTime(c.text, out);
    };
    if (c.outcome == kConvertError) {
      EXPECT_THROW(parse(), vcl::EConvertError) << c.text;
      continue;
    }
    parse();
    EXPECT_EQ(ok, c.outcome == kTrue) << c.text;
    if (ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  // Before 1899-12-30 the time still counts forward from midnight of its own day.
  TDateTime old;
  ASSERT_TRUE(ISOTimeStampStrToDateTime("1800-01-01 06:00:00", old));
  uint16_t y, m, d, h, n, s, ms;
  vcl::DecodeDate(old, y, m, d);
  vcl::DecodeTime(old, h, n, s, ms);
  EXPECT_EQ((std::array<uint16_t, 4>{y, m, d, h}), (std::array<uint16_t, 4>{1800, 1, 1, 6}));
  EXPECT_EQ(DateToNVLDate(old), Ordinal(1800, 1, 1));
}

TEST(NVLTypesRoutines, DataSizesInMemory) {
  const int32_t sizes[] = {-1, 11, 22, 11, 22, 1, 2, 4, 8, 1, 2, 4, 4, 8, 10, 4, 4, 8, 10, 10, 10, 2, 8, 10, 10, -1};
  static_assert(std::size(sizes) == bftBFile + 1);
  for (int t = bftChar; t < bftBFile; ++t)
    EXPECT_EQ(GetDataSizeInMemory(static_cast<TNVLBaseFieldType>(t), 10), sizes[t]) << t;
  EXPECT_EQ(GetDataSizeInMemory(bftWideVarchar, 10), 22);
  EXPECT_EQ(GetDataSizeInMemory(bftBlob, 0), 10);
  EXPECT_EQ(GetDataSizeInMemory(bftBytes, 16), 16);
  for (TNVLBaseFieldType t : {bftUnknown, bftBFile}) {
    try {
      GetDataSizeInMemory(t, 0);
      ADD_FAILURE() << int(t);
    } catch (const ENVLException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
      EXPECT_EQ(e.Message(), "Unknown DataType: 'Unknown' - Native error: 30050");
    }
  }
  EXPECT_THROW(GetDataSizeInMemory(bftWideChar, INT32_MAX / 2), vcl::EIntOverflow);

  EXPECT_EQ(GetDataSizeInMemory(bftVarchar, static_cast<const void*>("abc")), 4);
  EXPECT_EQ(GetDataSizeInMemory(bftChar, static_cast<const void*>("")), 1);
  EXPECT_EQ(GetDataSizeInMemory(bftWideVarchar, static_cast<const void*>(u"ab")), 6);
  // Wide text inside engine buffers may start at an odd address.
  const uint8_t odd[8] = {0xEE, 'a', 0, 'b', 0, 0, 0, 0xEE};
  EXPECT_EQ(GetDataSizeInMemory(bftWideVarchar, static_cast<const void*>(odd + 1)), 6);
  const double v = 1.5;
  EXPECT_EQ(GetDataSizeInMemory(bftDouble, static_cast<const void*>(&v)), 8);
  EXPECT_EQ(GetDataSizeInMemory(bftVarBytes, static_cast<const void*>(&v)), 0);
}

// Restores the global manager's limit when a test ends.
struct LimitGuard {
  int32_t saved = MemoryManager->Limit();
  ~LimitGuard() { MemoryManager->SetLimit(saved); }
};

TEST(NVLTypesRoutines, AllocMemAndSetData) {
  const int32_t before = MemoryManager->TotalAllocated();
  void* block = reinterpret_cast<void*>(1);
  int32_t size = -1;

  const char* text = "hello";
  AllocMemAndSetData(bftVarchar, &text, block, size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(block), 6);
  EXPECT_EQ(0, std::memcmp(block, "hello", 6));
  MemoryManager->FreeAndNillMem(block);

  const char* none = nullptr;
  AllocMemAndSetData(bftChar, &none, block, size);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(static_cast<const char*>(block)[0], 0);
  MemoryManager->FreeAndNillMem(block);

  const char16_t* wide = u"w\u00e9";
  AllocMemAndSetData(bftWideChar, &wide, block, size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(0, std::memcmp(block, wide, 6));
  MemoryManager->FreeAndNillMem(block);

  const TNVLDateTime dt{731640, 43200000};
  AllocMemAndSetData(bftDateTime, &dt, block, size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(0, std::memcmp(block, &dt, 8));
  MemoryManager->FreeAndNillMem(block);

  // A type whose size is 0 is a deliberate empty value: no block, no error.
  block = &size;
  AllocMemAndSetData(bftBytes, &dt, block, size);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);

  block = &size;
  EXPECT_EQ(NativeErrorOf([&] { AllocMemAndSetData(bftBFile, &dt, block, size); }), 30050);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(NativeErrorOf([&] { AllocMemAndSetData(bftSignedInt32, nullptr, block, size); }), 30054);
  EXPECT_EQ(block, nullptr);
  {
    // Failures of the memory manager reach the caller.
    LimitGuard guard;
    MemoryManager->SetLimit(MemoryManager->TotalAllocated() + 4);
    EXPECT_EQ(NativeErrorOf([&] { AllocMemAndSetData(bftDouble, &dt, block, size); }), 30004);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(MemoryManager->TotalAllocated(), before);
}

}  // namespace
