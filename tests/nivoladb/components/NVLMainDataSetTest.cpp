// The data set over the local cursor: opening and binding, walks and
// bookmarks against the cursor read directly, editing against a model and
// the cursor, locks held by another process, and the missing-cursor codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/DataSetFixture.h"
#include "tests/support/LockHolder.h"

using nvltest::CodeOf;
using nvltest::DataSetTest;
using nvltest::TTestTable;

namespace {

// Every declared column type, BLOBs in each compression.
struct TColumn {
  const char* Name;
  nvl::TNVLAdvancedFieldType Type;
  int32_t Size;
  // Read only for the BLOB and memo rows, while Size is read only for the others; the unused one
  // stays 0.
  uint8_t Compression;
};
// EngineRows and FieldRow both walk this table in order, so their texts are compared position by
// position. A new type needs its case in EngineText, FieldText and FillAllTypes; otherwise it is
// read as a 64-bit integer and filled with an unset value.
const TColumn kColumns[] = {
    {"ID", nvl::aftInteger, 0, 0},
    {"S", nvl::aftString, 20, 0},
    {"C", nvl::aftChar, 6, 0},
    {"W", nvl::aftWideString, 8, 0},
    {"SH", nvl::aftShortint, 0, 0},
    {"SI", nvl::aftSmallint, 0, 0},
    {"LI", nvl::aftLargeint, 0, 0},
    {"BY", nvl::aftByte, 0, 0},
    {"WO", nvl::aftWord, 0, 0},
    {"CA", nvl::aftCardinal, 0, 0},
    {"SG", nvl::aftSingle, 0, 0},
    {"DB", nvl::aftDouble, 0, 0},
    {"EX", nvl::aftExtended, 0, 0},
    {"BO", nvl::aftBoolean, 0, 0},
    {"CU", nvl::aftCurrency, 0, 0},
    {"DA", nvl::aftDate, 0, 0},
    {"TI", nvl::aftTime, 0, 0},
    {"DT", nvl::aftDateTime, 0, 0},
    {"TS", nvl::aftTimeStamp, 0, 0},
    {"BT", nvl::aftBytes, 6, 0},
    {"GU", nvl::aftGuid, 0, 0},
    {"AI", nvl::aftAutoInc, 0, 0},
    {"B0", nvl::aftBlob, 0, nvl::acaNone},
    {"B1", nvl::aftBlob, 0, nvl::acaZLIB},
    {"B2", nvl::aftBlob, 0, nvl::acaBZIP},
    {"B3", nvl::aftBlob, 0, nvl::acaPPM},
    {"ME", nvl::aftMemo, 0, nvl::acaZLIB},
};

// Builds the table from kColumns, so the schema and the row texts cannot drift apart. ID is the
// primary key, which is why the filler has to give it unique values that are not NULL.
void CreateAllTypes(nvl::TNVLBaseSession& session, const std::string& table) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  for (const TColumn& c : kColumns) {
    if (c.Type == nvl::aftBlob || c.Type == nvl::aftMemo) {
      nvl::TNVLFieldDef* f = nvltest::AddBlobField(fields, c.Name, c.Compression, 700);
      // The helper is not told whether the column is a BLOB or a memo, so the declared type is set
      // afterwards and the sizes that depend on it are worked out again.
      f->SetFieldDefDataType(c.Type, 0);
      f->RecalcInternalSizes();
    } else {
      nvltest::AddField(fields, c.Name, c.Type, c.Size);
    }
  }
  nvltest::AddIndex(indexes, "PK", "ID")->Primary = true;
  // Definition 0 is the primary index added just above, the only one in the list.
  nvl::AddConstraintForIndex(*indexes.GetDef(0), constraints);
  nvltest::TDataSet ds(session, table);
  ds.Create(fields, indexes, constraints);
}

bool IsBlob(nvl::TNVLAdvancedFieldType t) {
  return t == nvl::aftBlob || t == nvl::aftMemo;
}

// Two lowercase digits per byte, so the bytes 0A FF give "0aff". The buffer holds the two digits
// and the terminator.
std::string Hex(const void* p, size_t n) {
  std::string r;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
    r += b;
  }
  return r;
}

// Seventeen significant digits are enough to tell any two different doubles apart, so equal texts
// mean equal finite values and no tolerance is needed in the comparisons.
std::string Num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

std::string MSecs(vcl::TDateTime v) {
  // Whole days and milliseconds read forward from midnight, as the engine keeps
  // them.
  const double whole = std::trunc(v);
  // The fraction is taken without its sign: -1.25 truncates to -1 and leaves 0.25 of a day, giving
  // "-1+21600000". Rounding to the millisecond absorbs the error of holding a time as a fraction
  // of a day.
  return std::to_string(static_cast<int64_t>(whole)) + "+" +
         std::to_string(std::llround(std::fabs(v - whole) * 86400000.0));
}

// A column's value as the local cursor reads it directly.
std::string EngineText(nvltest::TDataSet& ds, const TColumn& c) {
  if (IsBlob(c.Type)) {
    nvl::TNVLVariant probe;
    ds.Cursor.GetFieldValue(probe, ds.FieldNo(c.Name), false);
    const std::string bytes = ds.ReadBlob(c.Name);
    // An empty BLOB and a NULL one give the same text, as in FieldText, so the comparison does not
    // tell them apart.
    return bytes.empty() ? "<null>" : Hex(bytes.data(), bytes.size());
  }
  nvl::TNVLVariant v;
  // GetFieldValue is passed no buffer here, so the cursor is first pointed at the data set's own
  // record buffer.
  ds.Cursor.CurrentRecordBuffer = ds.Buffer;
  ds.Cursor.GetFieldValue(v, ds.FieldNo(c.Name), false);
  if (v.GetIsNull()) return "<null>";
  switch (c.Type) {
    case nvl::aftString:
    case nvl::aftChar:
    case nvl::aftGuid:
      return v.GetDataAsString();
    case nvl::aftWideString: {
      const std::u16string w = v.GetDataAsWideString();
      // The size counts UTF-16 units, so it is doubled to cover the bytes. Hex also keeps
      // characters outside ASCII readable in a failure message.
      return Hex(w.data(), 2 * w.size());
    }
    case nvl::aftSingle:
    case nvl::aftDouble:
    case nvl::aftExtended:
    case nvl::aftCurrency:
      return Num(v.GetDataAsDouble());
    case nvl::aftBoolean:
      return v.GetDataAsBoolean() ? "T" : "F";
    case nvl::aftDate:
      return MSecs(v.GetDataAsTDate());
    case nvl::aftTime:
      return MSecs(v.GetDataAsTTime());
    case nvl::aftDateTime:
    case nvl::aftTimeStamp:
      return MSecs(v.GetDataAsTDateTime());
    case nvl::aftBytes:
      return Hex(v.Data(), static_cast<size_t>(v.DataSize()));
    default:
      // The remaining integer types, auto-increment included, all fit a signed 64-bit value; the
      // widest unsigned one is the 32-bit cardinal.
      return std::to_string(v.GetDataAsSignedInt64());
  }
}

// The same column as the data set's field shows it.
std::string FieldText(vcl::TField* f, const TColumn& c) {
  // The formats chosen below must match those of EngineText type by type, or equal values would
  // compare as different.
  if (f->IsNull()) return "<null>";
  switch (c.Type) {
    case nvl::aftString:
    case nvl::aftChar:
    case nvl::aftGuid:
      return f->AsString();
    case nvl::aftWideString: {
      const std::u16string w = static_cast<vcl::TWideStringField*>(f)->AsWideString();
      return Hex(w.data(), 2 * w.size());
    }
    case nvl::aftSingle:
    case nvl::aftDouble:
    case nvl::aftExtended:
    case nvl::aftCurrency:
      return Num(f->AsFloat());
    case nvl::aftBoolean:
      return f->AsBoolean() ? "T" : "F";
    case nvl::aftDate:
    case nvl::aftTime:
    case nvl::aftDateTime:
    case nvl::aftTimeStamp:
      return MSecs(f->AsDateTime());
    case nvl::aftBytes:
    case nvl::aftBlob:
    case nvl::aftMemo: {
      const std::string s = f->AsString();
      // AsString serves raw bytes here, zeros included, so the length comes from the string and
      // not from a terminator.
      return s.empty() ? "<null>" : Hex(s.data(), s.size());
    }
    default:
      return std::to_string(f->AsLargeInt());
  }
}

// Random rows written through the engine, NULLs among them.
void FillAllTypes(nvltest::TDataSet& ds, int rows, std::mt19937& rng) {
  // True in about pct of 100 draws. Every call consumes a random number, so adding or removing one
  // changes all the data that follows for the same seed.
  auto chance = [&](int pct) { return static_cast<int>(rng() % 100) < pct; };
  auto text = [&](size_t max) {
    std::string s;
    // The length runs from 1 to max, so an empty string is not produced and the longest text just
    // fills the column.
    const size_t n = 1 + rng() % max;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
    return s;
  };
  for (int r = 0; r < rows; ++r) {
    ds.Append();
    for (const TColumn& c : kColumns) {
      const std::string name = c.Name;
      // No value is supplied for the auto-increment column; the comparison takes whatever the
      // cursor reads back.
      if (c.Type == nvl::aftAutoInc) continue;
      // ID is exempt because it is the primary key. BLOB columns draw here too, although their
      // contents are only written after the first post.
      if (name != "ID" && chance(15)) continue;  // NULL
      nvl::TNVLVariant v;
      switch (c.Type) {
        case nvl::aftInteger:
          // ID counts 1, 2, 3 and so on, which keeps the key unique within one fill; the other
          // integer column takes any 32-bit pattern.
          v.SetDataAsSignedInt32(name == "ID" ? r + 1 : static_cast<int32_t>(rng()));
          break;
        case nvl::aftString:
          v.SetDataAsString(text(20));
          break;
        case nvl::aftChar:
          v.SetDataAsString(text(6));
          break;
        case nvl::aftWideString: {
          std::u16string w;
          // Units from 0x41 to 0x540 reach past the single-byte range but stay below the
          // surrogates, so each unit is a whole character.
          for (size_t i = 0, n = 1 + rng() % 8; i < n; ++i) w += static_cast<char16_t>(0x41 + rng() % 0x500);
          v.SetDataAsWideString(w);
          break;
        }
        case nvl::aftShortint:
          v.SetDataAsSignedInt64(static_cast<int64_t>(rng() % 256) - 128);
          break;
        case nvl::aftSmallint:
          v.SetDataAsSignedInt64(static_cast<int64_t>(rng() % 65536) - 32768);
          break;
        case nvl::aftLargeint:
          v.SetDataAsSignedInt64(static_cast<int64_t>((uint64_t{rng()} << 32) | rng()));
          break;
        case nvl::aftByte:
          v.SetDataAsSignedInt64(rng() % 256);
          break;
        case nvl::aftWord:
          v.SetDataAsSignedInt64(rng() % 65536);
          break;
        case nvl::aftCardinal:
          v.SetDataAsSignedInt64(rng());
          break;
        case nvl::aftSingle:
          // The integer is rounded to a float first, and dividing by a power of two then loses
          // nothing, so the value is exactly representable as a single.
          v.SetDataAsSingle(static_cast<float>(static_cast<int32_t>(rng())) / 1024.0f);
          break;
        case nvl::aftDouble:
        case nvl::aftExtended:
          v.SetDataAsDouble(static_cast<double>(static_cast<int32_t>(rng())) / 7.0);
          break;
        case nvl::aftBoolean:
          v.SetDataAsBoolean(chance(50));
          break;
        case nvl::aftCurrency:
          // Gives whole cents from -10000.00 to 9999.99, which stay within the four decimals a
          // currency value keeps.
          v.SetDataAsCurrency(static_cast<double>(static_cast<int32_t>(rng() % 2000000) - 1000000) / 100.0);
          break;
        case nvl::aftDate:
          // Day numbers from -109000 to 72999, so dates on both sides of day zero are covered.
          v.SetDataAsTDate(static_cast<double>(static_cast<int32_t>(rng() % 182000) - 109000));
          break;
        case nvl::aftTime:
          v.SetDataAsTTime(static_cast<double>(rng() % 86400000) / 86400000.0);
          break;
        case nvl::aftDateTime:
        case nvl::aftTimeStamp: {
          const double day = static_cast<double>(static_cast<int32_t>(rng() % 182000) - 109000);
          const double f = static_cast<double>(rng() % 86400000) / 86400000.0;
          // The time of day counts away from zero on negative days: day -2 with a quarter day is
          // -2.25. Adding instead would give -1.75, which is three quarters into day -1.
          v.SetDataAsTDateTime(day < 0 ? day - f : day + f);
          break;
        }
        case nvl::aftBytes: {
          uint8_t b[6];
          for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
          v.SetData(b, 6, nvl::bftBytes, true);
          break;
        }
        case nvl::aftGuid: {
          // A GUID in braces takes 38 characters, 32 digits, four dashes and two braces, plus the
          // terminator.
          char g[39];
          std::snprintf(g, sizeof g, "{%08X-%04X-%04X-%04X-%04X%08X}", static_cast<unsigned>(rng()),
                        static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF),
                        static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF),
                        static_cast<unsigned>(rng()));
          v.SetDataAsString(g);
          break;
        }
        default:
          break;
      }
      // BLOB columns reach this point with an unset value and must not be stored through it;
      // WriteBlob fills them below.
      if (IsBlob(c.Type)) continue;
      ds.Cursor.SetFieldValue(v, ds.FieldNo(name), false, ds.Buffer);
    }
    ASSERT_EQ(ds.Post(), 0);
    // BLOBs of the new record: several blocks, compressible.
    ASSERT_TRUE(ds.Last());
    // The row is posted once without BLOBs and then edited, so every row goes through both an
    // insert and an update.
    ASSERT_EQ(ds.Edit(), 0);
    for (const TColumn& c : kColumns) {
      if (!IsBlob(c.Type) || chance(15)) continue;
      std::string bytes;
      // Lengths run from 1 to 2500 bytes. The factor i % 7 makes every seventh byte an 'A' and the
      // others fall between 'A' and 'Y', which leaves repetition for the compressors.
      for (size_t i = 0, n = 1 + rng() % 2500; i < n; ++i)
        bytes += static_cast<char>('A' + (rng() % 5) * (i % 7));
      ds.WriteBlob(c.Name, bytes);
    }
    ASSERT_EQ(ds.Post(), 0);
  }
}

using TRows = std::vector<std::vector<std::string>>;

// First or Last returns false on an empty table, so the result is then empty. The direction is
// checked on every step and not only at the start.
TRows EngineRows(nvltest::TDataSet& ds, bool backwards) {
  TRows rows;
  for (bool ok = backwards ? ds.Last() : ds.First(); ok; ok = backwards ? ds.Prior() : ds.Next()) {
    std::vector<std::string> row;
    for (const TColumn& c : kColumns) row.push_back(EngineText(ds, c));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> FieldRow(TTestTable& t) {
  std::vector<std::string> row;
  for (const TColumn& c : kColumns) row.push_back(FieldText(t.FieldByName(c.Name), c));
  return row;
}

// The parameters are whether the database is on disk and the number handed to TBufferLink.
class DataSetWalk : public DataSetTest, public ::testing::WithParamInterface<std::tuple<bool, int32_t>> {};

TEST_P(DataSetWalk, ForwardsBackwardsAndBookmarksReadWhatTheCursorReads) {
  const auto [disk, links] = GetParam();
  const std::string db = UseDatabase(disk);
  CreateAllTypes(Engine(), "ALLTYPES");
  // The seed depends on both parameters, so the four runs use the seeds 1, 10, 11 and 21 or 20,
  // differ from one another and repeat exactly.
  std::mt19937 rng(disk * 10 + links);
  std::map<int64_t, nvl::TNVLPageItemID> ids;
  TRows forward, backward;
  {
    nvltest::TDataSet ds(Engine(), "ALLTYPES");
    ds.Open();
    ASSERT_NO_FATAL_FAILURE(FillAllTypes(ds, 40, rng));
    forward = EngineRows(ds, false);
    backward = EngineRows(ds, true);
    // Keeps the record id under each ID, to be compared later with the id stored in the bookmark
    // bytes.
    for (bool ok = ds.First(); ok; ok = ds.Next()) ids[*ds.Int("ID")] = ds.Cursor.CurrentRecordID;
  }
  ASSERT_EQ(forward.size(), 40u);

  TTestTable* t = Table(db, "ALLTYPES");
  nvltest::TBufferLink link(t, links);
  t->Open();
  ASSERT_EQ(t->RecordCount(), 40);
  EXPECT_EQ(t->FieldByName("GU")->Size(), 38);
  TRows seen;
  for (t->First(); !t->Eof(); t->Next()) seen.push_back(FieldRow(*t));
  EXPECT_EQ(seen, forward);
  seen.clear();
  // Bof turns true only when Prior finds nothing before the first record, so the first record is
  // still collected.
  for (t->Last(); !t->Bof(); t->Prior()) seen.push_back(FieldRow(*t));
  EXPECT_EQ(seen, backward);

  // Bookmarks: the record id of the record they were taken on.
  std::vector<vcl::TBookmark> marks;
  std::vector<int64_t> keys, recnos;
  for (t->First(); !t->Eof(); t->Next()) {
    marks.push_back(t->GetBookmark());
    keys.push_back(t->FieldByName("ID")->AsLargeInt());
    // The record numbers supply the expected order for CompareBookmarks.
    recnos.push_back(t->RecNo());
  }
  for (int i = 0; i < 200; ++i) {
    // Both picks may be the same mark, which covers the equal case. Random jumps make the table
    // leave the rows it has just buffered.
    const size_t a = rng() % marks.size(), b = rng() % marks.size();
    t->GotoBookmark(marks[a]);
    ASSERT_EQ(t->FieldByName("ID")->AsLargeInt(), keys[a]);
    EXPECT_EQ(nvl::TNVLPageItemID::Load(marks[a].data()), ids[keys[a]]);
    EXPECT_EQ(FieldRow(*t), forward[a]);
    const int32_t cmp = t->CompareBookmarks(marks[a], marks[b]);
    EXPECT_EQ(cmp, recnos[a] == recnos[b] ? 0 : (recnos[a] > recnos[b] ? 1 : -1));
  }
  // An empty bookmark sorts after a real one, and two empty ones are equal.
  EXPECT_EQ(t->CompareBookmarks(marks[0], vcl::TBookmark{}), -1);
  EXPECT_EQ(t->CompareBookmarks(vcl::TBookmark{}, marks[0]), 1);
  EXPECT_EQ(t->CompareBookmarks(vcl::TBookmark{}, vcl::TBookmark{}), 0);

  // Another session deletes two records: their bookmarks are no longer valid
  // and compare equal (both count as -1).
  {
    auto other = OtherSession();
    nvltest::TDataSet ds(*other, "ALLTYPES");
    ds.Open();
    for (bool ok = ds.First(); ok; ok = ds.Next()) {
      const int64_t id = *ds.Int("ID");
      if (id == keys[5] || id == keys[9]) {
        ASSERT_EQ(ds.Delete(), 0);
        // The walk starts again after a delete, and the loop's Next then moves on to the second
        // row. Skipping the first is harmless because the rows sought were sixth and tenth in the
        // walk.
        ds.First();
      }
    }
  }
  EXPECT_FALSE(t->BookmarkValid(marks[5]));
  EXPECT_TRUE(t->BookmarkValid(marks[6]));
  EXPECT_EQ(t->CompareBookmarks(marks[5], marks[9]), 0);
  EXPECT_FALSE(t->BookmarkValid(vcl::TBookmark{}));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DataSetWalk,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 10)));

// ---------------------------------------------------------------------------
// Binding and opening
// ---------------------------------------------------------------------------

TEST_F(DataSetTest, NamesSessionsAndOpening) {
  TTestTable* t = Table("", "PEOPLE");
  EXPECT_EQ(nvltest::DatabaseErrorOf([&] { t->Open(); }), "DatabaseName property is blank");
  // The database name alone decides the flag, and letter case does not matter. Setting the flag in
  // turn rewrites the name as "MEMORY", which is what lets the table open further down.
  t->SetDatabaseName("memory");
  EXPECT_TRUE(t->InMemory());
  t->SetDatabaseName("other");
  EXPECT_FALSE(t->InMemory());
  t->SetInMemory(true);
  EXPECT_EQ(t->DatabaseName(), "MEMORY");
  EXPECT_EQ(t->CurrentVersion(), nvl::CurrentVersion());

  UseDatabase(false);
  nvltest::CreatePeople(Engine());
  t->Open();
  EXPECT_TRUE(t->DBFlag(0));
  ASSERT_TRUE(t->Database());
  EXPECT_EQ(t->Database()->GetDataSetCount(), 1);
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->AdvFieldDefs().GetCount(), 4);
  EXPECT_EQ(t->RestructureFieldDefs().GetCount(), 4);
  // The database disconnects its data sets when it closes.
  t->Database()->Close();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->DBFlags(), 0);

  // Deactivating in insert state cancels the insert first.
  t->Open();
  // The row has a key but is not posted, so the count of 0 after reopening shows that closing did
  // not save it.
  t->Insert();
  t->FieldByName("ID")->SetAsInteger(1);
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  // There is no current record number in an empty table, nor while a row is being inserted.
  EXPECT_EQ(t->RecNo(), -1);
  t->Insert();
  EXPECT_EQ(t->RecNo(), -1);
  t->Cancel();
}

TEST_F(DataSetTest, ADataSetBesideAnAutomaticSessionTakesItsName) {
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* s = vcl::Create<nvl::TNVLSession>(owner.get());
  // The session needs its automatic name before the table is created under the same owner, since
  // the table is given no name here.
  s->SetAutoSessionName(true);
  auto* t = vcl::Create<TTestTable>(owner.get());
  EXPECT_EQ(t->SessionName(), s->SessionName());
  EXPECT_FALSE(t->SessionName().empty());
}

TEST_F(DataSetTest, IndexInformationFollowsTheCurrentIndex) {
  UseDatabase(false);
  nvltest::CreatePeople(Engine());
  TTestTable* t = Table("MEMORY", "PEOPLE");
  t->IndexName = "BY_NAME";
  t->Open();
  EXPECT_EQ(t->IndexFieldCount(), 1);
  // Field numbers count from 1, and NAME is the second column.
  EXPECT_EQ(t->IndexFieldNumbers(), std::vector<int32_t>{2});
  EXPECT_EQ(t->IndexKeySize(), 31);
  EXPECT_TRUE(t->GetIsIndexField(t->FieldByName("NAME")));
  EXPECT_FALSE(t->GetIsIndexField(t->FieldByName("ID")));
  EXPECT_TRUE(t->IsIndexApplied());
  // An empty name leaves the table without an active index, while an unknown one raises an error.
  t->SwitchToIndex("");
  EXPECT_EQ(t->IndexFieldCount(), 0);
  EXPECT_FALSE(t->IsIndexApplied());
  EXPECT_EQ(CodeOf([&] { t->SwitchToIndex("NONE"); }), 10325);
  EXPECT_FALSE(t->IsRangeApplied());
  EXPECT_FALSE(t->IsDistinctApplied());
  EXPECT_FALSE(t->ResetCursorRange());
  uint8_t* k = t->KeyBuffer(nvl::kiCurRangeStart);
  // The buffer is marked as changed by hand, because ResetCursorRange returns true only if there
  // was something to reset. It then clears both the flag and the field count.
  nvl::SetKeyBufferModified(*t->Handle(), k, true);
  nvl::SetKeyBufferFieldCount(*t->Handle(), k, 1);
  EXPECT_TRUE(t->ResetCursorRange());
  EXPECT_FALSE(nvl::KeyBufferModified(*t->Handle(), k));
  EXPECT_EQ(nvl::KeyBufferFieldCount(*t->Handle(), k), 0);
}

TEST_F(DataSetTest, EveryOperationWithoutCursorNamesItsCode) {
  // The table is not opened in this test, so there is no cursor behind any of the calls.
  TTestTable* t = Table("MEMORY", "PEOPLE");
  vcl::TBookmark b(7, 0);
  const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
      {10280, [&] { t->InitKeyBuffer(b.data()); }},
      {10281, [&] { t->AllocKeyBuffers(); }},
      {10287, [&] { t->ResetCursorRange(); }},
      {10043, [&] { t->RecNo(); }},
      {10042, [&] { t->SetRecNo(1); }},
      {10055, [&] { t->RecordSize(); }},
      {10063, [&] { t->CompareBookmarks(b, b); }},
      {10064, [&] { t->BookmarkValid(b); }},
      {10298, [&] { t->IsRangeApplied(); }},
      {10326, [&] { t->IsDistinctApplied(); }},
      {10381, [&] { t->IsIndexApplied(); }},
      {10269, [&] { t->ActivateFilters(); }},
      {10270, [&] { t->DeactivateFilters(); }},
      {10300, [&] { t->SetSQLFilter(nullptr, nullptr, nullptr); }},
      {10320, [&] { t->ApplyProjection(vcl::TStringList(), vcl::TStringList()); }},
      {10271, [&] { t->Locate("ID", vcl::Variant(1), 0); }},
      {10315,
       [&] {
         nvl::TNVLVariant v;
         t->GetFieldValue(v, 0, false);
       }},
      {10316,
       [&] {
         nvl::TNVLVariant v;
         t->SetFieldValue(v, 0, false);
       }},
  };
  for (const auto& [code, call] : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(call, &message), code);
    // Locate reports its code with a different text, so only the code is compared for it.
    if (code != 10271) {
      EXPECT_NE(message.find("Nil pointer occured"), std::string::npos) << code;
    }
  }
  // Counting records is the exception: without a cursor it gives 0 and raises nothing.
  EXPECT_EQ(t->RecordCount(), 0);
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

TEST_F(DataSetTest, RandomEditingMatchesAModelAndTheCursor) {
  UseDatabase(true);
  nvltest::CreatePeople(Engine());
  TTestTable* t = Table("DB", "PEOPLE");
  t->IndexName = "PK";
  t->Open();
  std::map<int64_t, std::optional<int64_t>> model;  // ID -> SCORE
  std::mt19937 rng(27);
  int64_t nextId = 1;
  // Compares the model with the table and then with a fresh cursor. It moves the table's position,
  // so it is called only in browse state. A failed ASSERT leaves just the lambda, hence the
  // wrapper at its calls.
  auto check = [&] {
    std::map<int64_t, std::optional<int64_t>> seen;
    for (t->First(); !t->Eof(); t->Next()) {
      vcl::TField* s = t->FieldByName("SCORE");
      seen[t->FieldByName("ID")->AsLargeInt()] =
          s->IsNull() ? std::nullopt : std::optional<int64_t>(s->AsLargeInt());
    }
    ASSERT_EQ(seen, model);
    nvltest::TDataSet ds(Engine(), "PEOPLE");
    ds.Open();
    std::map<int64_t, std::optional<int64_t>> direct;
    for (bool ok = ds.First(); ok; ok = ds.Next()) direct[*ds.Int("ID")] = ds.Int("SCORE");
    ASSERT_EQ(direct, model);
  };
  // The values of an open insert or edit wait here. Post moves them into the model, and Cancel
  // leaves the model as it was.
  std::optional<int64_t> pendingId;
  std::optional<int64_t> pendingScore;
  for (int step = 0; step < 300; ++step) {
    // In browse state 0 and 1 insert, 2 edits, 3 deletes, 4 appends a whole record, and 5 and 6 do
    // nothing. With an edit open, the four even values post and the three odd ones cancel.
    const int op = static_cast<int>(rng() % 7);
    if (t->State() == vcl::dsBrowse) {
      if (op <= 1) {
        op == 0 ? t->Append() : t->Insert();
        // A number is used up even if the insert is cancelled, so no later row can collide with an
        // earlier key.
        pendingId = nextId++;
        t->FieldByName("ID")->SetAsLargeInt(*pendingId);
        t->FieldByName("NAME")->SetAsString("n" + std::to_string(*pendingId));
        pendingScore = std::nullopt;
        // About one new row in four keeps a NULL score.
        if (rng() % 4) {
          pendingScore = static_cast<int64_t>(rng() % 1000);
          t->FieldByName("SCORE")->SetAsLargeInt(*pendingScore);
        }
      } else if (op == 2 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(t->Locate("ID", vcl::Variant(static_cast<int32_t>(it->first)), 0));
        t->Edit();
        pendingId = it->first;
        pendingScore = static_cast<int64_t>(rng() % 1000);
        t->FieldByName("SCORE")->SetAsLargeInt(*pendingScore);
      } else if (op == 3 && !model.empty()) {
        t->First();
        // The offset is at most one less than the row count, so the move ends on a real row. Its
        // ID is read before the delete, while it is still the current row.
        t->MoveBy(static_cast<int32_t>(rng() % model.size()));
        model.erase(t->FieldByName("ID")->AsLargeInt());
        t->Delete();
      } else if (op == 4) {
        const int64_t id = nextId++;
        t->AppendRecord({vcl::Variant(static_cast<int32_t>(id)), vcl::Variant("a" + std::to_string(id)),
                         vcl::Variant(static_cast<int32_t>(id % 50))});
        // AppendRecord posts by itself, so the model is updated at once without the pending
        // values.
        model[id] = id % 50;
      }
    } else if (op % 2 == 0) {
      t->Post();
      model[*pendingId] = pendingScore;
      EXPECT_EQ(t->OldRecordBuffer(), nullptr);
    } else {
      t->Cancel();
      EXPECT_EQ(t->OldRecordBuffer(), nullptr);
    }
    if (step % 30 == 29 && t->State() == vcl::dsBrowse) {
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
  // An edit still open after the last step was not entered in the model, so it is cancelled before
  // the final comparison.
  if (t->State() != vcl::dsBrowse) t->Cancel();
  ASSERT_NO_FATAL_FAILURE(check());
  // A violated key is reported by AppendRecord as well as by Post.
  ASSERT_FALSE(model.empty());
  const int32_t taken = static_cast<int32_t>(model.begin()->first);
  EXPECT_THROW(t->AppendRecord({vcl::Variant(taken), vcl::Variant("dup"), vcl::Variant(1)}),
               nvl::ENVLEngineError);
  ASSERT_NO_FATAL_FAILURE(check());
}

// Gives the engine's own result code, such as -12, or 0 if nothing was thrown. Exceptions of other
// types pass through to the test.
int32_t EngineCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const nvl::ENVLEngineError& e) {
    return e.ResultCode();
  }
  return 0;
}

TEST_F(DataSetTest, LocksOfAnotherProcessReachTheHost) {
  UseDatabase(true, true);
  {
    nvltest::TDataSet ds(Engine(), "PEOPLE");
    nvltest::CreatePeople(Engine());
    ds.Open();
    ASSERT_EQ(nvltest::InsertPerson(ds, 1, "one", 10), 0);
    ASSERT_EQ(nvltest::InsertPerson(ds, 2, "two", 20), 0);
  }
  TTestTable* t = Table("DB", "PEOPLE");
  const std::string file = FFile;
  // The other process opens the file after this one has let go of it, so that
  // it locks through descriptors of its own.
  auto release = [&] {
    // Goes from the table to the database to the engine, so that nothing still uses the file when
    // the engine lets go of it.
    t->Close();
    FDatabase->Close();
    ReleaseEngine();
  };

  // In the other process: the table on a multi-user session of its own, kept
  // open until the process is killed.
  auto OpenElsewhere = [](const std::string& name) {
    auto* s = new nvl::TNVLLocalSession();
    s->DatabaseName = s->DatabaseFileName = name;
    s->MultiUser = true;
    s->SetConnected(true);
    auto* ds = new nvltest::TDataSet(*s, "PEOPLE");
    ds->Open();
    return ds;
  };

  // A record lock held elsewhere.
  release();
  {
    nvltest::TLockHolder holder;
    ASSERT_NO_FATAL_FAILURE(holder.Start([&] {
      nvltest::TDataSet* ds = OpenElsewhere(file);
      ds->First();
      holder.Hold(ds->Edit() == 0);
    }));
    // The answer confirms that the other process really got its lock; without that the expected
    // failures below would prove nothing.
    ASSERT_EQ(holder.Answer, 'y');
    t->Open();
    t->First();
    // The record is locked: edit and delete give -12; a failed edit keeps no
    // copy of the record.
    EXPECT_EQ(EngineCode([&] { t->Edit(); }), -12);
    EXPECT_EQ(t->State(), vcl::dsBrowse);
    EXPECT_EQ(t->OldRecordBuffer(), nullptr);
    EXPECT_EQ(EngineCode([&] { t->Delete(); }), -12);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->OldRecordBuffer(), nullptr);
  }
  // A table lock: AppendRecord reports -13 instead of passing for success.
  auto holdTable = [&](nvltest::TLockHolder& holder, nvl::TNVLLockType type) {
    // The lock type is copied into the lambda, and the holder is taken by reference because it
    // must report the outcome of LockTable.
    holder.Start([&, type] {
      nvltest::TDataSet* ds = OpenElsewhere(file);
      holder.Hold(ds->Cursor.LockTable(type, 1, 0));
    });
  };
  release();
  {
    nvltest::TLockHolder holder;
    // This lock still lets the table open, read and start an edit; only the writes are refused.
    ASSERT_NO_FATAL_FAILURE(holdTable(holder, nvl::ltS));
    ASSERT_EQ(holder.Answer, 'y');
    t->Open();
    EXPECT_EQ(EngineCode([&] {
                t->AppendRecord({vcl::Variant(3), vcl::Variant("three"), vcl::Variant(30)});
              }),
              -13);
    // A failed AppendRecord falls back to browse state by itself, unlike the failed Post of an
    // open insert further down.
    EXPECT_EQ(t->State(), vcl::dsBrowse);
    // A post that fails keeps the edit and the copy of the record; cancel
    // frees it.
    t->First();
    t->Edit();
    t->FieldByName("SCORE")->SetAsInteger(99);
    EXPECT_EQ(EngineCode([&] { t->Post(); }), -13);
    EXPECT_EQ(t->State(), vcl::dsEdit);
    EXPECT_NE(t->OldRecordBuffer(), nullptr);
    t->Cancel();
    EXPECT_EQ(t->OldRecordBuffer(), nullptr);
    t->Append();
    t->FieldByName("ID")->SetAsInteger(3);
    EXPECT_EQ(EngineCode([&] { t->Post(); }), -13);
    EXPECT_EQ(t->State(), vcl::dsInsert);
    t->Cancel();
  }
  // A read that cannot lock is an error, not the end of the data.
  release();
  {
    nvltest::TLockHolder holder;
    ASSERT_NO_FATAL_FAILURE(holdTable(holder, nvl::ltRW));
    ASSERT_EQ(holder.Answer, 'y');
    // With this lock held even opening fails, and the table must stay inactive afterwards.
    EXPECT_EQ(CodeOf([&] { t->Open(); }), 10026);
    EXPECT_FALSE(t->Active());
  }
  t->Open();
  t->Refresh();
  t->First();
  // Two rows remain, so none of the refused appends and deletes left a trace in the table.
  EXPECT_EQ(t->RecordCount(), 2);
}

}  // namespace
