// Field access of the data set: native buffer formats, date-times against the
// cursor, BLOB streams in each compression, typed access and wide-string
// calculated fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Endian.h"
#include "tests/support/DataSetFixture.h"

using nvltest::CodeOf;
using nvltest::DataSetTest;
using nvltest::TTestTable;

namespace {

// Widening char by char is exact here because std::to_string yields only ASCII: 12 becomes u"12".
std::u16string Wide(int32_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Makes KINDS without indexes or constraints. The tests and EngineDateTime look the columns up by
// these names, and the length 5 of W is what the cut to u"abcde" relies on. A database must be
// selected in the session first.
void CreateKinds(nvl::TNVLBaseSession& session) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  nvltest::AddField(fields, "ID", nvl::aftInteger);
  nvltest::AddField(fields, "DA", nvl::aftDate);
  nvltest::AddField(fields, "TI", nvl::aftTime);
  nvltest::AddField(fields, "DT", nvl::aftDateTime);
  nvltest::AddField(fields, "TS", nvl::aftTimeStamp);
  nvltest::AddField(fields, "W", nvl::aftWideString, 5);
  nvltest::AddField(fields, "GU", nvl::aftGuid);
  nvltest::TDataSet ds(session, "KINDS");
  ds.Create(fields, indexes, constraints);
}

// The value the cursor reads directly for field `name` of the record `id`.
vcl::TDateTime EngineDateTime(nvl::TNVLBaseSession& session, int64_t id, const std::string& name) {
  nvltest::TDataSet ds(session, "KINDS");
  ds.Open();
  for (bool ok = ds.First(); ok; ok = ds.Next()) {
    if (ds.Int("ID") != id) continue;
    nvl::TNVLVariant v;
    // GetFieldValue is not told which record to read, so the cursor has to be pointed at this data
    // set's buffer before the call.
    ds.Cursor.CurrentRecordBuffer = ds.Buffer;
    ds.Cursor.GetFieldValue(v, ds.FieldNo(name), false);
    // Each column type has its own accessor: DA is read as a date, TI as a time, and DT and TS
    // both as a full date-time.
    return name == "DA" ? v.GetDataAsTDate() : (name == "TI" ? v.GetDataAsTTime() : v.GetDataAsTDateTime());
  }
  // NaN compares unequal to every value, itself included, so a missing id fails the caller's
  // comparison. A 0 would be a valid date, 1899-12-30.
  return NAN;
}

TEST_F(DataSetTest, NativeBuffersOfEachKind) {
  const std::string db = UseDatabase(false);
  CreateKinds(Engine());
  TTestTable* t = Table(db, "KINDS");
  t->Open();
  // 38 characters hold a GUID as text: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(t->FieldByName("GU")->Size(), 38);
  struct TWide {
    std::u16string Given, Stored;
  };
  // One value above the limit of W, one exactly at it and one empty. Seven characters are cut to
  // the first five without an error.
  const TWide wides[] = {{u"abcdefg", u"abcde"}, {u"abcde", u"abcde"}, {u"", u""}};
  int32_t id = 0;
  for (const TWide& w : wides) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(++id);
    t->FieldByName("DA")->SetAsDateTime(vcl::EncodeDate(2000, 1, 1));
    t->FieldByName("TI")->SetAsDateTime(vcl::EncodeTime(12, 0, 0, 500));
    static_cast<vcl::TWideStringField*>(t->FieldByName("W"))->SetAsWideString(w.Given);
    t->Post();
    uint8_t native[16] = {};
    ASSERT_TRUE(t->FieldByName("DA")->GetData(native));
    // The native date is a 32-bit day number in which 0001-01-01 is day 1. EncodeDate counts
    // 2000-01-01 as 36526 from 1899-12-30, and 36526 + 693594 = 730120.
    EXPECT_EQ(vcl::LoadLEI32(native), 730120);
    ASSERT_TRUE(t->FieldByName("TI")->GetData(native));
    // The native time is in milliseconds since midnight: 12 * 3600 * 1000 + 500 = 43200500.
    EXPECT_EQ(vcl::LoadLEI32(native), 43200500);
    EXPECT_EQ(static_cast<vcl::TWideStringField*>(t->FieldByName("W"))->AsWideString(), w.Stored);
    // Read through a second data set on the engine session, so an error made alike in the field's
    // getter and setter would still show.
    EXPECT_EQ(EngineDateTime(Engine(), id, "DA"), vcl::EncodeDate(2000, 1, 1));
  }
  // Writing the native value back stores the same engine day.
  t->First();
  t->Edit();
  uint8_t native[4];
  // SetData takes the same 32-bit day number that GetData returned, so four bytes are enough for a
  // date.
  vcl::StoreLEI32(native, 730120);
  t->FieldByName("DA")->SetData(native);
  t->Post();
  EXPECT_EQ(EngineDateTime(Engine(), 1, "DA"), vcl::EncodeDate(2000, 1, 1));
}

// Writes each value through DT and TS, then reads it back on two paths: through the fields and
// straight from the cursor. Rows are matched to values by position, so both walks have to return
// them in the order of insertion.
TEST_F(DataSetTest, DateTimesRoundTripThroughTheFieldAndTheCursor) {
  const std::string db = UseDatabase(true);
  CreateKinds(Engine());
  TTestTable* t = Table(db, "KINDS");
  t->Open();
  // The fixed seed gives the same 300 values on every run, so a failing index can be reproduced.
  std::mt19937 rng(105);
  // Values around and before the zero day 1899-12-30. The fraction of a TDateTime counts as a
  // magnitude: -1.25 is day -1 at 06:00, and -2.75 is day -2 at 18:00.
  std::vector<vcl::TDateTime> values = {-1.25, -1.0, 0.25, -2.75, -109000.75};
  const vcl::TDateTime lo = vcl::EncodeDate(1600, 1, 1), hi = vcl::EncodeDate(2100, 12, 31);
  for (int i = 0; i < 300; ++i) {
    const double day = std::floor(lo + static_cast<double>(rng() % static_cast<uint32_t>(hi - lo)));
    // A whole number of milliseconds as a part of a day, below 1, so storage to the millisecond
    // loses nothing but floating-point noise.
    const double f = static_cast<double>(rng() % 86400000) / 86400000.0;
    // Before day 0 the time is subtracted: day -3 at 06:00 is -3.25. Adding would give -2.75,
    // which reads as day -2 at 18:00.
    values.push_back(day < 0 ? day - f : day + f);
  }
  int32_t id = 0;
  for (const vcl::TDateTime v : values) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(++id);
    t->FieldByName("DT")->SetAsDateTime(v);
    t->FieldByName("TS")->SetAsDateTime(v);
    t->Post();
  }
  std::vector<vcl::TDateTime> direct;
  {
    nvltest::TDataSet ds(Engine(), "KINDS");
    ds.Open();
    for (bool ok = ds.First(); ok; ok = ds.Next()) {
      nvl::TNVLVariant v;
      ds.Cursor.CurrentRecordBuffer = ds.Buffer;
      ds.Cursor.GetFieldValue(v, ds.FieldNo("DT"), false);
      direct.push_back(v.GetDataAsTDateTime());
    }
  }
  // Has to stop the test on a mismatch, since the loop below indexes direct by the row number.
  ASSERT_EQ(direct.size(), values.size());
  size_t i = 0;
  for (t->First(); !t->Eof(); t->Next(), ++i) {
    // To the millisecond: 1899-12-29 06:00 stays 06:00.
    EXPECT_NEAR(t->FieldByName("DT")->AsDateTime(), values[i], 0.5 / 86400000.0) << i;
    EXPECT_NEAR(t->FieldByName("TS")->AsDateTime(), values[i], 0.5 / 86400000.0) << i;
    // Checks the stored value without the field's conversion, which tells a storage error from a
    // conversion error.
    EXPECT_NEAR(direct[i], values[i], 0.5 / 86400000.0) << i;
  }
}

// ---------------------------------------------------------------------------
// BLOBs
// ---------------------------------------------------------------------------

class DataSetBlobs : public DataSetTest, public ::testing::WithParamInterface<uint8_t> {};

// Returns the whole stream wherever its position was, and leaves the position at the end.
std::string ReadAll(vcl::TStream& s) {
  std::string r(static_cast<size_t>(s.Size()), '\0');
  s.SetPosition(0);
  if (!r.empty()) s.ReadBuffer(r.data(), static_cast<int32_t>(r.size()));
  return r;
}

TEST_P(DataSetBlobs, WriteReadAppendTruncate) {
  const std::string db = UseDatabase(true);
  nvltest::CreatePeople(Engine(), "PEOPLE", GetParam());
  TTestTable* t = Table(db, "PEOPLE");
  t->Open();
  t->AppendRecord({vcl::Variant(1), vcl::Variant("one"), vcl::Variant(1)});
  vcl::TField* note = t->FieldByName("NOTE");
  std::string model;
  // 7 and 13 share no factor, so the text cycles through the 13 letters a to m with a period of
  // 13: "ahbi...". Its 5000 bytes are repetitive input for the compressions.
  for (int i = 0; i < 5000; ++i) model += static_cast<char>('a' + (i * 7 % 13));

  // Outside editing only reading is allowed.
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(note, vcl::bmWrite); }), 10111);
  t->Edit();
  {
    auto s = t->CreateBlobStream(note, vcl::bmWrite);
    s->WriteBuffer(model.data(), static_cast<int32_t>(model.size()));
    // CreateBlobStream returns a plain stream, so Close() is reached through its interface; the
    // cast to a reference throws if the stream lacks it. Close() must come before the stream is
    // destroyed and before Post, or the text would not be stored.
    dynamic_cast<vcl::IBlobStreamClose&>(*s).Close();
  }
  t->Post();
  EXPECT_EQ(note->AsString(), model);
  // Append and truncate through read-write streams.
  t->Edit();
  {
    auto s = t->CreateBlobStream(note, vcl::bmReadWrite);
    EXPECT_EQ(ReadAll(*s), model);
    // Sets the append position explicitly, so the write does not depend on where ReadAll left the
    // stream.
    s->Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
    s->WriteBuffer("tail", 4);
    dynamic_cast<vcl::IBlobStreamClose&>(*s).Close();
  }
  model += "tail";
  t->Post();
  EXPECT_EQ(note->AsString(), model);
  t->Edit();
  {
    auto s = t->CreateBlobStream(note, vcl::bmReadWrite);
    // Truncate takes no length and cuts at the current position: 5004 bytes become 1234.
    s->SetPosition(1234);
    static_cast<nvl::TNVLBLOBStream&>(*s).Truncate();
    dynamic_cast<vcl::IBlobStreamClose&>(*s).Close();
  }
  model.resize(1234);
  t->Post();
  EXPECT_EQ(note->AsString(), model);
  {
    // Reads the result once more through the cursor, independently of the field's own stream code.
    nvltest::TDataSet ds(Engine(), "PEOPLE");
    ds.Open();
    ASSERT_TRUE(ds.First());
    EXPECT_EQ(ds.ReadBlob("NOTE"), model);
  }
  // Write mode starts empty; closing it unwritten still marks the field.
  t->Edit();
  {
    auto s = t->CreateBlobStream(note, vcl::bmWrite);
    EXPECT_EQ(s->Size(), 0);
    // Cleared after the stream is created, so only Close() can be what sets it again.
    static_cast<vcl::TBlobField*>(note)->Modified = false;
    dynamic_cast<vcl::IBlobStreamClose&>(*s).Close();
    EXPECT_TRUE(static_cast<vcl::TBlobField*>(note)->Modified);
  }
  t->Post();
  EXPECT_EQ(note->AsString(), "");
  // The typed access reads a BLOB whole and writes the value's own bytes, also
  // from a borrowed value.
  const int32_t noteNo = note->FieldNo() - 1;
  t->Edit();
  std::vector<char> bytes(3000);
  // The cast keeps the low byte, and since 31 is odd, 256 steps run through every byte value. The
  // zero bytes among them show that the length, not a terminator, bounds the data.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  nvl::TNVLVariant borrowed;
  // The borrowed value depends on bytes, which must stay alive and keep its size until
  // SetFieldValue has run.
  borrowed.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), nvl::bftBlob, false);
  t->SetFieldValue(borrowed, noteNo, false);
  t->Post();
  nvl::TNVLVariant back;
  t->GetFieldValue(back, noteNo, false);
  ASSERT_FALSE(back.GetIsNull());
  // Guards the memcmp below, which reads 3000 bytes from both sides.
  ASSERT_EQ(back.DataSize(), 3000);
  EXPECT_EQ(std::memcmp(back.Data(), bytes.data(), bytes.size()), 0);
  nvl::TNVLVariant null;
  t->Edit();
  t->SetFieldValue(null, noteNo, false);
  t->Post();
  // back still holds the 3000 bytes of the previous read, so this also shows that a NULL field
  // resets a variant that is used again.
  t->GetFieldValue(back, noteNo, false);
  EXPECT_TRUE(back.GetIsNull());
}

INSTANTIATE_TEST_SUITE_P(Compressions, DataSetBlobs,
                         ::testing::Values(nvl::acaNone, nvl::acaZLIB, nvl::acaBZIP, nvl::acaPPM));

TEST_F(DataSetTest, BlobRefusalsAndFailures) {
  const std::string db = UseDatabase(false);
  nvltest::CreatePeople(Engine());
  TTestTable* t = Table(db, "PEOPLE");
  t->Open();
  t->AppendRecord({vcl::Variant(1), vcl::Variant("one"), vcl::Variant(1)});
  // Only the first record gets a note below. The second keeps NULL for the case where no engine
  // stream is available.
  t->AppendRecord({vcl::Variant(2), vcl::Variant("two"), vcl::Variant(2)});
  vcl::TField* note = t->FieldByName("NOTE");
  t->First();
  t->Edit();
  note->SetAsString("held");
  t->Post();

  // A read-only data set reads but refuses writers: 10107 from the data set,
  // 10106 from the stream itself.
  t->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(note, vcl::bmWrite); }), 10107);
  // Constructing the stream directly goes past CreateBlobStream and its check, so the stream's own
  // refusal answers.
  EXPECT_EQ(CodeOf([&] { nvl::TNVLBLOBStream s(note, vcl::bmReadWrite); }), 10106);
  EXPECT_EQ(note->AsString(), "held");
  t->SetReadOnly(false);

  // A field that holds a value but gets no engine stream is an error; a NULL
  // field reads empty.
  t->Switches()->NoBlobStreams = true;
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(note, vcl::bmRead); }), 10109);
  t->Next();
  EXPECT_EQ(note->AsString(), "");
  t->Switches()->NoBlobStreams = false;

  // A failure to store reaches the writer through Close(), also through the
  // field's own routines; an unclosed stream stores nothing.
  t->First();
  t->Edit();
  t->Switches()->FailBlobStore = true;
  EXPECT_EQ(CodeOf([&] { note->SetAsString("lost"); }), 99200);
  vcl::TMemoryStream source;
  source.WriteBuffer("xyz", 3);
  EXPECT_EQ(CodeOf([&] { static_cast<vcl::TBlobField*>(note)->LoadFromStream(source); }), 99200);
  t->Switches()->FailBlobStore = false;
  {
    auto s = t->CreateBlobStream(note, vcl::bmWrite);
    s->WriteBuffer("dropped", 7);
  }
  t->Post();
  // The value is the one from the LoadFromStream call that raised 99200: its bytes are already in
  // the edited record when the error is reported. The unclosed stream adds nothing.
  EXPECT_EQ(note->AsString(), "xyz");
}

// ---------------------------------------------------------------------------
// Calculated fields
// ---------------------------------------------------------------------------

TEST_F(DataSetTest, WideStringCalculatedFieldsKeepABoundedNumberOfCells) {
  const std::string db = UseDatabase(false);
  nvltest::CreatePeople(Engine());
  {
    nvltest::TDataSet ds(Engine(), "PEOPLE");
    ds.Open();
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(nvltest::InsertPerson(ds, i, "p" + std::to_string(i), i), 0);
  }
  TTestTable* t = Table(db, "PEOPLE");
  // Once a data set has persistent fields it makes no others on opening, so the table's own
  // columns have to be made persistent before the calculated ones join them.
  t->CreatePersistentFields();
  auto* calc = vcl::Create<vcl::TWideStringField>(t);
  calc->FieldName = "CW";
  calc->FieldKind = vcl::fkCalculated;
  calc->SetSize(12);
  calc->SetDataSet(t);
  auto* num = vcl::Create<vcl::TIntegerField>(t);
  num->FieldName = "CI";
  num->FieldKind = vcl::fkCalculated;
  num->SetDataSet(t);
  t->OnCalcFields = [&](vcl::TDataSet& ds) {
    const int32_t id = ds.FieldByName("ID")->AsInteger();
    calc->SetAsWideString(u"\u00e9t\u00e9 #" + Wide(id));
    // Every third record leaves CI unset, which must read as NULL even in a buffer that held a
    // number before: ID 4 gives 8, ID 3 gives NULL.
    if (id % 3) num->SetAsInteger(id * 2);
  };
  nvltest::TBufferLink link(t, 5);
  for (int round = 0; round < 10000; ++round) {
    t->Open();
    // 0 to 6 moves, well within the 30 rows, so the table is closed at varying positions.
    const int32_t steps = round % 7;
    for (int i = 0; i < steps; ++i) t->Next();
    // Values are compared in 20 of the 10000 rounds. Round 500 makes 3 moves and round 1500 makes
    // 2, so both set and NULL results of CI come up.
    if (round % 500 == 0) {
      EXPECT_EQ(calc->AsWideString(), u"\u00e9t\u00e9 #" + Wide(t->FieldByName("ID")->AsInteger()));
      EXPECT_EQ(num->IsNull(), t->FieldByName("ID")->AsInteger() % 3 == 0);
    }
    // The limit follows the buffers, not the records visited. ASSERT ends the test at the first
    // excess instead of repeating it for thousands of rounds.
    ASSERT_LE(t->WideCellCount(), t->BufferCount() + 2);
    t->Close();
    // Closing must release every cell; a single one left per round would add up over the loop.
    ASSERT_EQ(t->WideCellCount(), 0);
  }
  // Refreshing reads every buffer again without adding cells beyond them.
  t->Open();
  for (int i = 0; i < 50; ++i) t->Refresh();
  EXPECT_LE(t->WideCellCount(), t->BufferCount() + 2);
}

}  // namespace
