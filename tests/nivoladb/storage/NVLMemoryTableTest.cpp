// MEMORY tables used through the local cursor, as the data-access layer uses
// them: definitions, changes checked against a model, views and positioning,
// BLOB values, errors, sessions and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/storage/NVLMemEngine.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConverts.h"
#include "platform/rtl/Endian.h"
#include "platform/win/Locale.h"
#include "tests/nivoladb/storage/PeopleModel.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"

namespace {

using nvltest::CodeOf;
using nvltest::TDataSet;
using nvltest::CreatePeople;
using nvltest::InsertPerson;

using nvltest::AddField;
using nvltest::AddIndex;



// Gives each test a fresh engine scope and a session already connected to MEMORY.
class MemoryTable : public ::testing::Test {
 protected:
  // The order of these two members matters: members are destroyed in reverse, so the session goes
  // while the engine scope still stands.
  nvltest::TEngineScope Engine;
  std::unique_ptr<nvl::TNVLLocalSession> Session = nvltest::ConnectedSession("MEMORY");
};

using TRow = nvltest::TPeopleRow;

using nvltest::ExpectMatchesModel;

// A std::map keyed by ID stands in for the table. It is sorted the way the PK index is, so the
// k-th map entry and the k-th record in PK order must be the same person.
TEST_F(MemoryTable, RandomChangesFollowAModelInEveryIndexOrder) {
  CreatePeople(*Session);
  std::map<int64_t, TRow> model;
  // The fixed seed repeats the same sequence, so a failing step number can be reached again.
  std::mt19937 random(12345);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ds.Cursor.SetIndexName("PK");
  // The remainder by 37 and the random letter case make clashes frequent: 3 and 40 both give name3
  // or NAME3, which the unique constraint treats as one name.
  auto nameFor = [&](int64_t id) { return (random() % 2 ? "name" : "NAME") + std::to_string(id % 37); };
  // Names are compared in upper case, as the constraint ignores case. except leaves out the record
  // being edited, which may keep its own name; -1 matches no ID, since the IDs here run from 0 to
  // 59.
  auto nameTaken = [&](const std::string& name, int64_t except) {
    for (const auto& [id, row] : model)
      if (id != except && vcl::AnsiUpperCase(row.Name) == vcl::AnsiUpperCase(name)) return true;
    return false;
  };
  for (int step = 0; step < 400; ++step) {
    // Of ten values, 0 to 4 insert, 5 and 6 edit and post, 7 edits and cancels, and 8 and 9
    // delete.
    const int op = static_cast<int>(random() % 10);
    const int64_t id = static_cast<int64_t>(random() % 60);
    if (op < 5) {
      const std::string name = nameFor(static_cast<int64_t>(random() % 200));
      std::optional<int64_t> score;
      // About one insert in five keeps its score without a value; the others range from -25 to 24.
      if (random() % 5) score = static_cast<int64_t>(random() % 50) - 25;
      const int32_t result = InsertPerson(ds, id, name, score);
      // A taken ID and a taken name are both reported as -8, and the model stays as it was.
      if (model.count(id) || nameTaken(name, -1)) {
        EXPECT_EQ(result, -8) << "step " << step;
        EXPECT_FALSE(ds.Cursor.LastErrorText.empty());
      } else {
        EXPECT_EQ(result, 0) << "step " << step << " " << ds.Cursor.LastErrorText;
        model[id] = {name, score};
      }
    } else if (model.empty()) {
      continue;
    } else {
      ds.Cursor.SetIndexName("PK");
      // k counts from 0 and SetRecNo from 1, hence k + 1. With three people in the model, k = 2
      // selects the third record, the one with the highest ID.
      const int64_t k = static_cast<int64_t>(random() % model.size());
      ds.Cursor.SetRecNo(k + 1);
      ASSERT_TRUE(ds.Current());
      const int64_t current = *ds.Int("ID");
      ASSERT_EQ(current, std::next(model.begin(), k)->first) << "step " << step;
      if (op < 8) {
        ASSERT_EQ(ds.Edit(), 0);
        const std::string name = nameFor(static_cast<int64_t>(random() % 200));
        const int64_t score = static_cast<int64_t>(random() % 50);
        ds.SetText("NAME", name);
        ds.SetInt("SCORE", score);
        // A cancelled edit leaves the model untouched, so a new name or score that leaked into the
        // table would show up in the next full comparison.
        if (op == 7) {
          EXPECT_EQ(ds.Cancel(), 0);
        } else {
          const int32_t result = ds.Post();
          if (nameTaken(name, current)) {
            EXPECT_EQ(result, -8) << "step " << step;
          } else {
            EXPECT_EQ(result, 0) << "step " << step << " " << ds.Cursor.LastErrorText;
            model[current] = {name, score};
          }
        }
      } else {
        EXPECT_EQ(ds.Delete(), 0) << "step " << step;
        model.erase(current);
      }
    }
    // The full comparison runs at every twentieth step, which narrows a divergence down to a few
    // operations.
    if (step % 20 == 0) ExpectMatchesModel(*Session, model);
  }
  ExpectMatchesModel(*Session, model);
}

TEST_F(MemoryTable, EveryStorageTypeReadsBackAsStored) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  // The position in this list becomes the field name. aftAutoIncInteger stands tenth, so it is F9,
  // the name used at the end of the test; inserting a type before it would shift that.
  const std::vector<std::pair<nvl::TNVLAdvancedFieldType, int32_t>> types = {
      {nvl::aftString, 20},  {nvl::aftWideString, 10},    {nvl::aftShortint, 0}, {nvl::aftSmallint, 0},
      {nvl::aftInteger, 0},  {nvl::aftLargeint, 0},       {nvl::aftByte, 0},     {nvl::aftWord, 0},
      {nvl::aftCardinal, 0}, {nvl::aftAutoIncInteger, 0}, {nvl::aftSingle, 0},   {nvl::aftDouble, 0},
      {nvl::aftExtended, 0}, {nvl::aftBoolean, 0},        {nvl::aftCurrency, 0}, {nvl::aftDate, 0},
      {nvl::aftTime, 0},     {nvl::aftDateTime, 0},       {nvl::aftBytes, 8},    {nvl::aftVarBytes, 8},
      {nvl::aftGuid, 38},    {nvl::aftMemo, 0},           {nvl::aftBlob, 0}};
  for (size_t i = 0; i < types.size(); ++i)
    AddField(fields, "F" + std::to_string(i), types[i].first, types[i].second);
  TDataSet ds(*Session, "ALLTYPES");
  ds.Create(fields, indexes, constraints);
  ds.Open();
  // Comparison is limited to this many bytes of the record buffer, the part that holds the record
  // itself.
  const int32_t dataSize = ds.Cursor.TableFieldDefs->GetMemoryRecordBufferSize();
  std::vector<std::vector<uint8_t>> stored;
  std::mt19937 random(7);
  for (int row = 0; row < 5; ++row) {
    ds.Append();
    for (size_t i = 0; i < types.size(); ++i) {
      const nvl::TNVLFieldDef* f = ds.Cursor.TableFieldDefs->GetDef(static_cast<int32_t>(i));
      // Random bytes in a BLOB field would be taken for the handle of a value, and the
      // autoincrement value is assigned by the engine.
      if (nvl::IsBLOBFieldType(f->AdvancedFieldType) || f->AdvancedFieldType == nvl::aftAutoIncInteger)
        continue;
      if (row == 4) continue;  // a row of NULLs
      // Raw bytes straight into the record: every storage type keeps them.
      for (int32_t b = 0; b < f->MemoryDataSize; ++b)
        ds.Buffer[f->MemoryOffset + b] = static_cast<uint8_t>(random());
      // The last byte is zeroed so that the text ends inside its field.
      if (f->AdvancedFieldType == nvl::aftString || f->AdvancedFieldType == nvl::aftGuid)
        ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 1] = 0;
      // A wide character takes two bytes, so its terminator needs both of the last ones.
      if (f->AdvancedFieldType == nvl::aftWideString) {
        ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 1] = 0;
        ds.Buffer[f->MemoryOffset + f->MemoryDataSize - 2] = 0;
      }
      // Writing raw bytes bypasses the field setters, so the NULL flag has to be cleared here;
      // otherwise the field would still count as NULL.
      nvl::SetNullFlag(false, static_cast<int32_t>(i), ds.Buffer);
    }
    ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
    // The copy is taken after the post, so values filled in by the post are compared as well.
    stored.emplace_back(ds.Buffer, ds.Buffer + dataSize);
  }
  int row = 0;
  // The table has no index, and the records are expected in the order they were added. The row of
  // NULLs comes last and still has its autoincrement value, 5.
  for (bool ok = ds.First(); ok; ok = ds.Next(), ++row) {
    ASSERT_LT(row, 5);
    EXPECT_EQ(std::vector<uint8_t>(ds.Buffer, ds.Buffer + dataSize), stored[static_cast<size_t>(row)]) << row;
    EXPECT_EQ(ds.Int("F9"), row + 1) << "autoincrement values count from 1";
  }
  EXPECT_EQ(row, 5);
}

TEST_F(MemoryTable, FiltersRangesLocateFindKeyAndRecordNumbers) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  // SCORE is i % 5, so each score from 0 to 4 belongs to four records; score 3 gives IDs 3, 8, 13
  // and 18.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(InsertPerson(ds, i, "n" + std::to_string(i), i % 5), 0);

  ds.Cursor.ActivateFilters("SCORE = 3", false, false);
  std::vector<int64_t> ids;
  for (bool ok = ds.First(); ok; ok = ds.Next()) ids.push_back(*ds.Int("ID"));
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 8, 13, 18}));
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 4);
  ds.Cursor.DeactivateFilters();
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 20);

  // A range on the primary key: 5 to 9, the end exclusive.
  ds.Cursor.SetIndexName("PK");
  uint8_t* low = ds.Cursor.AllocateKeyRecordBuffer();
  uint8_t* high = ds.Cursor.AllocateKeyRecordBuffer();
  ds.Cursor.InternalInitKeyBuffer(low);
  ds.Cursor.InternalInitKeyBuffer(high);
  nvl::TNVLVariant v;
  // One variant serves both bounds, which works because SetFieldValue has put 5 into the low
  // buffer before the variant is changed to 9.
  v.SetDataAsSignedInt32(5);
  ds.Cursor.SetFieldValue(v, 0, false, low);
  v.SetDataAsSignedInt32(9);
  ds.Cursor.SetFieldValue(v, 0, false, high);
  // The last two flags exclude a bound: the start, 5, is kept and the end, 9, is left out, which
  // makes four records.
  ds.Cursor.ApplyRange(low, high, 1, 1, false, true);
  ids.clear();
  for (bool ok = ds.First(); ok; ok = ds.Next()) ids.push_back(*ds.Int("ID"));
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 6, 7, 8}));
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 4);
  // The range is dropped before its two key buffers are freed, so the cursor has no use for them
  // afterwards.
  ds.Cursor.ResetRange();
  nvl::MemoryManager->FreeAndNillMem(low);
  nvl::MemoryManager->FreeAndNillMem(high);

  // Locate without regard to case on the text field, then by number.
  EXPECT_TRUE(ds.Cursor.Locate("NAME", vcl::Variant("N17"), true, false));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 17);
  EXPECT_FALSE(ds.Cursor.Locate("NAME", vcl::Variant("N17"), false, false));
  EXPECT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(int32_t{12}), false, false));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Text("NAME"), "n12");

  // FindKey on the current index.
  uint8_t* key = ds.Cursor.AllocateKeyRecordBuffer();
  ds.Cursor.InternalInitKeyBuffer(key);
  v.SetDataAsSignedInt32(14);
  ds.Cursor.SetFieldValue(v, 0, false, key);
  // The cursor is given a pointer to the caller's buffer. Changing the key in place below is
  // therefore enough for the next search, and the pointer must be cleared before the buffer is
  // freed.
  ds.Cursor.KeySearchBuffer = key;
  ds.Cursor.KeySearchFieldCount = 1;
  EXPECT_TRUE(ds.Cursor.FindKey(nvl::scEqual));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 14);
  v.SetDataAsSignedInt32(99);
  ds.Cursor.SetFieldValue(v, 0, false, key);
  EXPECT_FALSE(ds.Cursor.FindKey(nvl::scEqual));
  ds.Cursor.KeySearchBuffer = nullptr;
  nvl::MemoryManager->FreeAndNillMem(key);

  // Record numbers in the current order survive deletes.
  ds.Cursor.SetRecNo(10);
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 10);
  ASSERT_EQ(ds.Delete(), 0);
  // With ID 10 gone, the later records move up by one, so number 10 is now ID 11.
  ds.Cursor.SetRecNo(10);
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 11);
  EXPECT_EQ(ds.Cursor.GetRecNo(), 10);
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 19);

  // IsAnyRecordMatchCondition positions on the match and leaves the cursor
  // where it was when there is none.
  nvl::TNVLVariant four;
  four.SetDataAsSignedInt32(4);
  EXPECT_TRUE(ds.Cursor.IsAnyRecordMatchCondition("SCORE", nvl::doEQ, four));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("SCORE"), 4);
  const nvl::TNVLPageItemID before = ds.Cursor.CurrentRecordID;
  nvl::TNVLVariant none;
  none.SetDataAsSignedInt32(77);
  EXPECT_FALSE(ds.Cursor.IsAnyRecordMatchCondition("SCORE", nvl::doEQ, none));
  EXPECT_EQ(ds.Cursor.CurrentRecordID, before);
}

TEST_F(MemoryTable, ConstraintViolationsChangeNothing) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ASSERT_EQ(InsertPerson(ds, 1, "Ann", 10), 0);
  ASSERT_EQ(InsertPerson(ds, 2, "Bob", 20), 0);
  EXPECT_EQ(InsertPerson(ds, 1, "Carl", 30), -8);
  EXPECT_NE(ds.Cursor.LastErrorText.find("C_PK$ID"), std::string::npos) << ds.Cursor.LastErrorText;
  // ID 3 is free, so the name alone causes this refusal: ANN equals Ann without regard to case.
  // The error text names the constraint that was broken, as it did for the ID above.
  EXPECT_EQ(InsertPerson(ds, 3, "ANN", 30), -8);
  EXPECT_NE(ds.Cursor.LastErrorText.find("C_Unique$NAME"), std::string::npos) << ds.Cursor.LastErrorText;
  // An update onto another record's key.
  ds.Cursor.SetIndexName("PK");
  // The last record in PK order is Bob, whose new name aNN clashes with record 1.
  ASSERT_TRUE(ds.Last());
  ASSERT_EQ(ds.Edit(), 0);
  ds.SetText("NAME", "aNN");
  EXPECT_EQ(ds.Post(), -8);
  // A refused post leaves the edit open, so it still has to be cancelled before the table is
  // compared.
  EXPECT_EQ(ds.Cancel(), 0);
  ExpectMatchesModel(*Session, {{1, {"Ann", 10}}, {2, {"Bob", 20}}});
}

TEST_F(MemoryTable, EditSeesChangesOfAnotherCursor) {
  CreatePeople(*Session);
  TDataSet a(*Session, "PEOPLE");
  TDataSet b(*Session, "PEOPLE");
  a.Open();
  b.Open();
  ASSERT_EQ(InsertPerson(a, 1, "Ann", 10), 0);
  ASSERT_EQ(InsertPerson(a, 2, "Bob", 20), 0);
  ASSERT_TRUE(a.First());
  ASSERT_TRUE(b.First());
  // Both cursors stand on record 1, each with its own buffer, so this change does not reach the
  // one a holds.
  ASSERT_EQ(b.Edit(), 0);
  b.SetInt("SCORE", 11);
  ASSERT_EQ(b.Post(), 0);
  // a still shows the old record: editing it reports the change and keeps a's
  // values.
  EXPECT_EQ(a.Edit(), -4);
  EXPECT_EQ(a.Int("SCORE"), 10);
  ASSERT_TRUE(b.First());
  ASSERT_EQ(b.Delete(), 0);
  // Once the record is gone, editing it and deleting it answer with different codes, -6 and -7,
  // and neither is the -4 for a changed record.
  EXPECT_EQ(a.Edit(), -6);
  EXPECT_EQ(a.Delete(), -7);
  // Inserting changes nothing before the post.
  a.Append();
  // Two records were inserted and one deleted; the appended one does not count yet.
  EXPECT_EQ(a.Cursor.GetRecordCount(), 1);
  EXPECT_EQ(a.Cancel(), 0);
}

// ---------------------------------------------------------------------------
// BLOB values
// ---------------------------------------------------------------------------

class MemoryBlobs : public MemoryTable, public ::testing::WithParamInterface<uint8_t> {};

// Byte i is i * 7 + seed * 13 + i / 100, cut to 8 bits. The first term alone would repeat every
// 256 bytes; i / 100 shifts it, so with seed 1 byte 0 is 13 and byte 256 is 15. A block stored in
// the wrong place therefore shows up as a difference.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13 + i / 100) & 0xFF);
  return s;
}

TEST_P(MemoryBlobs, WriteAppendShrinkAndReadBack) {
  // The compression algorithm is the test parameter, so the whole sequence of growing, shrinking
  // and clearing runs once for each of the four values listed below.
  CreatePeople(*Session, "PEOPLE", GetParam());
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  const std::string first = Pattern(2500, 1);
  ds.Append();
  ds.SetInt("ID", 1);
  ds.WriteBlob("NOTE", first);
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.ReadBlob("NOTE"), first);

  // Append through a read-write stream.
  ASSERT_EQ(ds.Edit(), 0);
  const std::string more = Pattern(1700, 2);
  // In read-write mode the old value is kept and the new bytes go after it: 2500 + 1700 = 4200
  // bytes.
  ds.WriteBlob("NOTE", more, nvl::bomReadWrite);
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.ReadBlob("NOTE"), first + more);

  // Shrink.
  ASSERT_EQ(ds.Edit(), 0);
  vcl::TStream* s =
      ds.Cursor.InternalCreateBlobStream(false, true, ds.FieldNo("NOTE"), nvl::bomReadWrite, false);
  s->SetSize(1200);
  // The stream is used directly here, so the test sets the flag that has the shortened value
  // written back when the field is closed. The stream must not be touched after that close.
  static_cast<nvl::TNVLStream*>(s)->Modified = true;
  ds.Cursor.InternalCloseBLOB(ds.FieldNo("NOTE"));
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  // The cut at 1200 lies inside the first pattern, so nothing of the appended one may remain.
  EXPECT_EQ(ds.ReadBlob("NOTE"), first.substr(0, 1200));

  // Zero bytes make the field NULL; reading it gives an empty value.
  ASSERT_EQ(ds.Edit(), 0);
  ds.WriteBlob("NOTE", "");
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_TRUE(nvl::CheckNullFlag(ds.FieldNo("NOTE"), ds.Buffer));
  EXPECT_EQ(ds.ReadBlob("NOTE"), "");
}

INSTANTIATE_TEST_SUITE_P(Compression, MemoryBlobs,
                         ::testing::Values(uint8_t{nvl::acaNone}, uint8_t{nvl::acaZLIB},
                                           uint8_t{nvl::acaBZIP}, uint8_t{nvl::acaPPM}));

// The record and a record buffer share one value: whatever the buffer does
// with it, the stored value stays readable, and every value is freed once.
TEST_F(MemoryTable, ABufferAndTheRecordShareOneValue) {
  CreatePeople(*Session);
  // The registry is shared by the whole process, so the counts below are compared with this
  // starting value, not with zero.
  const int32_t valuesBefore = nvl::TNVLMemoryBlobRegistry::Instance().Count();
  {
    TDataSet ds(*Session, "PEOPLE");
    ds.Open();
    const std::string value = Pattern(3000, 5);
    ds.Append();
    ds.SetInt("ID", 1);
    ds.WriteBlob("NOTE", value);
    ASSERT_EQ(ds.Post(), 0);

    // Writing a new value while editing replaces the buffer's reference only;
    // cancelling frees the new value and leaves the stored one.
    ASSERT_TRUE(ds.First());
    ASSERT_EQ(ds.Edit(), 0);
    ds.WriteBlob("NOTE", Pattern(10, 9));
    ASSERT_EQ(ds.Cancel(), 0);
    ASSERT_TRUE(ds.First());
    EXPECT_EQ(ds.ReadBlob("NOTE"), value);

    // A second buffer read from the record, cleared: the record keeps its value.
    uint8_t* copy = ds.Cursor.AllocateRecordBuffer();
    // A byte copy duplicates the handle, not the value, so two buffers and the record now name the
    // same value.
    std::memcpy(copy, ds.Buffer, static_cast<size_t>(ds.Cursor.RecordBufferSize));
    ds.Cursor.TableData->ClearBLOBFieldsInRecordBuffer(copy);
    ds.Cursor.FreeRecordBuffer(copy);
    ASSERT_TRUE(ds.First());
    EXPECT_EQ(ds.ReadBlob("NOTE"), value);

    // Another cursor replaces the value this buffer names: reading it shows
    // the record's current value, never freed memory.
    {
      TDataSet other(*Session, "PEOPLE");
      other.Open();
      ASSERT_TRUE(other.First());
      ASSERT_EQ(other.Edit(), 0);
      other.WriteBlob("NOTE", Pattern(50, 8));
      ASSERT_EQ(other.Post(), 0);
    }
    EXPECT_EQ(ds.ReadBlob("NOTE"), Pattern(50, 8));
    // The value could be read, but the buffer is still out of date, so the edit is refused until
    // First fetches the record again.
    EXPECT_EQ(ds.Edit(), -4);
    ASSERT_TRUE(ds.First());

    // The same while the cursor stands on another record: the buffer's own
    // record gives the value.
    ds.Append();
    ds.SetInt("ID", 2);
    ds.SetText("NAME", "second");
    ds.WriteBlob("NOTE", "second");
    ASSERT_EQ(ds.Post(), 0);
    ds.Cursor.SetIndexName("PK");
    ASSERT_TRUE(ds.First());
    uint8_t* shown = ds.Cursor.AllocateRecordBuffer();
    // The whole RecordBufferSize is copied, not just the fields, so that the buffer can still be
    // traced to its own record after the cursor has moved on.
    std::memcpy(shown, ds.Buffer, static_cast<size_t>(ds.Cursor.RecordBufferSize));
    {
      TDataSet other(*Session, "PEOPLE");
      other.Open();
      other.Cursor.SetIndexName("PK");
      ASSERT_TRUE(other.First());
      ASSERT_EQ(other.Edit(), 0);
      other.WriteBlob("NOTE", "replaced again");
      ASSERT_EQ(other.Post(), 0);
    }
    // The cursor now stands on record 2 while its buffer is overwritten with the old bytes of
    // record 1. Going by the cursor would read "second"; going by the buffer must read the latest
    // value of record 1.
    ASSERT_TRUE(ds.Next());
    std::memcpy(ds.Buffer, shown, static_cast<size_t>(ds.Cursor.RecordBufferSize));
    ds.Cursor.FreeRecordBuffer(shown);
    EXPECT_EQ(ds.ReadBlob("NOTE"), "replaced again");
    // Record 2 goes together with its value, which leaves a single value for the counts below.
    ASSERT_TRUE(ds.Last());
    ASSERT_EQ(ds.Delete(), 0);
    ASSERT_TRUE(ds.First());

    // Replacing the value through an update frees the old value once.
    ASSERT_EQ(ds.Edit(), 0);
    ds.WriteBlob("NOTE", Pattern(100, 3));
    ASSERT_EQ(ds.Post(), 0);
    // One record is left with one value: the replaced value is gone and the new one is counted
    // once.
    EXPECT_EQ(nvl::TNVLMemoryBlobRegistry::Instance().Count(), valuesBefore + 1);
    ASSERT_TRUE(ds.First());
    ASSERT_EQ(ds.Delete(), 0);
    EXPECT_EQ(nvl::TNVLMemoryBlobRegistry::Instance().Count(), valuesBefore);
  }
}

// A buffer read from one record and posted as another record (a copy made by
// posting the buffer as an insert, or onto another record) names a value the
// first record owns: the new record gets its own copy, so deleting or
// changing either record leaves the other's value intact.
TEST_F(MemoryTable, ARecordPostedFromAnothersBufferGetsItsOwnValue) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ds.Append();
  ds.SetInt("ID", 1);
  ds.SetText("NAME", "one");
  ds.WriteBlob("NOTE", "the first value");
  ASSERT_EQ(ds.Post(), 0);
  ds.Cursor.SetIndexName("PK");
  ASSERT_TRUE(ds.First());
  // Setting the flag by hand turns the buffer read from record 1 into an insert without the
  // clearing Append would do, so NOTE still carries the handle of record 1 when it is posted.
  ds.Inserting = true;
  ds.SetInt("ID", 2);
  ds.SetText("NAME", "two");
  ASSERT_EQ(ds.Post(), 0);
  ds.Inserting = false;

  // Record 1 is deleted first. Had record 2 taken over the handle, its value would be gone at the
  // read below.
  ASSERT_TRUE(ds.First());
  ASSERT_EQ(ds.Delete(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(*ds.Int("ID"), 2);
  EXPECT_EQ(ds.ReadBlob("NOTE"), "the first value");
  ASSERT_EQ(ds.Edit(), 0);
  ds.WriteBlob("NOTE", "changed");
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.ReadBlob("NOTE"), "changed");
}

TEST_F(MemoryTable, BlobStreamModes) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ds.Append();
  ds.SetInt("ID", 1);
  ds.WriteBlob("NOTE", "abcdef");
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  const int32_t note = ds.FieldNo("NOTE");
  vcl::TStream* r1 = ds.Cursor.InternalCreateBlobStream(false, false, note, nvl::bomRead, true);
  vcl::TStream* r2 = ds.Cursor.InternalCreateBlobStream(false, false, note, nvl::bomRead, true);
  char two[2];
  // Offset 2 of abcdef is c, so the two bytes read are cd.
  r2->Seek(int64_t{2}, vcl::TSeekOrigin::soBeginning);
  EXPECT_EQ(r2->Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  // A stream opened for reading refuses both writing and resizing, each with its own code.
  EXPECT_EQ(CodeOf([&] { r1->Write("x", 1); }), 10115);
  EXPECT_EQ(CodeOf([&] { r1->SetSize(1); }), 10116);
  // A writer can be opened while the two readers are still open. Write mode starts from an empty
  // value although six bytes are stored.
  vcl::TStream* w = ds.Cursor.InternalCreateBlobStream(false, true, note, nvl::bomWrite, false);
  EXPECT_EQ(w->Size(), 0);
  // A second writing stream on the same field is refused while w is open.
  EXPECT_EQ(CodeOf([&] { ds.Cursor.InternalCreateBlobStream(false, true, note, nvl::bomReadWrite, false); }),
            30611);
  // Closing works on the field, not on one stream: r1, r2 and w all go, and none of the pointers
  // may be used afterwards.
  ds.Cursor.InternalCloseBLOB(note);
  EXPECT_TRUE(ds.Cursor.BlobStreams.empty());
  // Field number 99 does not exist; opening and closing report it with separate codes.
  EXPECT_EQ(CodeOf([&] { ds.Cursor.InternalCreateBlobStream(false, false, 99, nvl::bomRead, true); }), 10110);
  EXPECT_EQ(CodeOf([&] { ds.Cursor.InternalCloseBLOB(99); }), 10118);
}

// ---------------------------------------------------------------------------
// Table-level commands and errors
// ---------------------------------------------------------------------------

TEST_F(MemoryTable, TableCommandsAndTheirErrors) {
  CreatePeople(*Session);
  // Table names are looked up without regard to case.
  EXPECT_TRUE(Session->TableExists("people"));
  // Naming a table that does not exist is no error in itself. The commands fail, each with its own
  // code.
  TDataSet missing(*Session, "NOPE");
  EXPECT_EQ(CodeOf([&] { missing.Open(); }), 10028);
  EXPECT_EQ(CodeOf([&] { missing.Cursor.DeleteTable(); }), 20132);
  EXPECT_EQ(CodeOf([&] { missing.Cursor.EmptyTable(); }), 20133);
  EXPECT_EQ(CodeOf([&] { missing.Cursor.RenameTable("X"); }), 20134);

  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ASSERT_EQ(InsertPerson(ds, 1, "Ann", 10), 0);
  EXPECT_EQ(CodeOf([&] { ds.Int("NO_SUCH_FIELD"); }), 99101);
  EXPECT_EQ(CodeOf([&] { ds.Cursor.Locate("NO_SUCH_FIELD", vcl::Variant(1), false, false); }), 30115);
  // A text that is no number does not go into an integer field; the record is
  // not stored.
  ds.Append();
  ds.SetInt("ID", 2);
  const int32_t code = CodeOf([&] { ds.SetText("SCORE", "twelve"); });
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1);
  // The failed conversion leaves the appended record open, and cancelling it still succeeds.
  EXPECT_EQ(ds.Cancel(), 0);
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 1);

  // Another cursor holds the table open.
  TDataSet other(*Session, "PEOPLE");
  // The cursor asking for the deletion is itself closed; it is ds that keeps the table in use, so
  // ds has to be closed before the renames below.
  EXPECT_EQ(CodeOf([&] { other.Cursor.DeleteTable(); }), 20017);
  ds.Close();

  TDataSet rename(*Session, "PEOPLE");
  // The very same name is refused with one code and the name of another table with a second one,
  // where case is ignored. Changing only the case of the table's own name is allowed.
  EXPECT_EQ(CodeOf([&] { rename.Cursor.RenameTable("PEOPLE"); }), 30452);
  CreatePeople(*Session, "OTHER");
  EXPECT_EQ(CodeOf([&] { rename.Cursor.RenameTable("other"); }), 30451);
  rename.Cursor.RenameTable("People");
  EXPECT_EQ(rename.Cursor.TableName, "People");
  rename.Cursor.EmptyTable();
  TDataSet reopened(*Session, "people");
  reopened.Open();
  EXPECT_EQ(reopened.Cursor.GetRecordCount(), 0);
  reopened.Close();

  // Creating a table of an existing name replaces it.
  reopened.Open();
  // The record is there to be lost: the count of 0 after CreatePeople proves that the old table
  // was replaced.
  ASSERT_EQ(InsertPerson(reopened, 1, "x", 1), 0);
  reopened.Close();
  EXPECT_EQ(CodeOf([&] { InsertPerson(reopened, 2, "y", 1); }), 30624) << "closed";
  CreatePeople(*Session, "PEOPLE");
  reopened.Open();
  EXPECT_EQ(reopened.Cursor.GetRecordCount(), 0);
  reopened.Close();
  reopened.Cursor.DeleteTable();
  EXPECT_FALSE(Session->TableExists("PEOPLE"));

  // A table without fields, and a foreign key.
  nvl::TNVLFieldDefs noFields;
  nvl::TNVLIndexDefs noIndexes;
  nvl::TNVLConstraintDefs constraints;
  TDataSet empty(*Session, "EMPTY");
  // A refused creation must leave no trace, so the name is looked up again after each failure.
  EXPECT_EQ(CodeOf([&] { empty.Create(noFields, noIndexes, constraints); }), 10025);
  EXPECT_FALSE(Session->TableExists("EMPTY"));
  nvl::TNVLFieldDefs fields;
  AddField(fields, "A", nvl::aftInteger);
  auto fk = std::make_unique<nvl::TNVLConstraintDefUnique>();
  // There is a field this time, so the refusal is due to the foreign key and not to the empty
  // field list.
  fk->ConstraintType = nvl::ctFK;
  fk->SetName("FK");
  constraints.Add(std::move(fk));
  EXPECT_EQ(CodeOf([&] { empty.Create(fields, noIndexes, constraints); }), 30040);
  EXPECT_FALSE(Session->TableExists("EMPTY"));
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

TEST_F(MemoryTable, SessionsConnectByNameAndReportTheTruth) {
  EXPECT_TRUE(Session->GetConnected());
  EXPECT_EQ(Session->DatabaseData, nvl::DBDataList().Memory());
  auto second = nvltest::ConnectedSession("MEMORY");
  // Both sessions have the same ID, 0, even while connected together. This is why their
  // uncommitted pages are not told apart in the transaction test below.
  EXPECT_EQ(second->SessionID, 0);
  EXPECT_EQ(Session->SessionID, 0);
  second->SetConnected(false);
  EXPECT_FALSE(second->GetConnected());
  EXPECT_EQ(nvl::DBDataList().Count(), 2) << "the built-in databases stay";

  nvl::TNVLLocalSession lower;
  // Unlike table names, the name MEMORY must match in case.
  lower.DatabaseName = "memory";
  lower.DatabaseFileName = "memory";
  EXPECT_EQ(CodeOf([&] { lower.SetConnected(true); }), 30620) << "looked up as a database file";
  EXPECT_FALSE(lower.GetConnected());

  // Without an open transaction, Commit and Rollback fail with the same code.
  EXPECT_EQ(CodeOf([&] { Session->Commit(false); }), 20229);
  EXPECT_EQ(CodeOf([&] { Session->Rollback(); }), 20229);
}

// The sessions of MEMORY share one set of uncommitted index pages, so one
// session's automatic commit must not apply another's open transaction: while
// one session holds a transaction a second cannot start one, and the others'
// changes stay uncommitted with it. A rollback that cannot undo says so.
TEST_F(MemoryTable, TransactionsOfTwoSessionsStayApart) {
  CreatePeople(*Session);
  auto other = nvltest::ConnectedSession("MEMORY");
  TDataSet a(*Session, "PEOPLE");
  TDataSet b(*other, "PEOPLE");
  a.Open();
  b.Open();
  auto* store = static_cast<nvl::TNVLMemoryTableData*>(a.Cursor.TableData)->MemoryPageManager();
  // Counts the pages not yet committed under session ID 0, which both sessions share, or 0 if the
  // store has no entry for it. The store is reached through the table a holds open, so this is
  // called only before a is closed.
  auto dirty = [&] {
    int32_t index;
    return store->FindSession(0, index) ? store->GetSession(index).DirtyPages->Count() : 0;
  };
  Session->StartTransaction();
  EXPECT_EQ(CodeOf([&] { other->StartTransaction(); }), 30612);
  EXPECT_FALSE(other->InTransaction);
  // The 200 inserts run inside the transaction, so changed index pages must be left waiting when
  // they are done.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(InsertPerson(a, i, "a" + std::to_string(i), i), 0);
  EXPECT_GT(dirty(), 0);
  for (int i = 1000; i < 1200; ++i) ASSERT_EQ(InsertPerson(b, i, "b" + std::to_string(i), i), 0);
  EXPECT_GT(dirty(), 0) << "b's automatic commits leave a's transaction open";
  // The single commit applies the waiting pages of both sessions, 200 records from each.
  Session->Commit(false);
  EXPECT_EQ(dirty(), 0);
  EXPECT_EQ(a.Cursor.GetRecordCount(), 400);

  // The roles are swapped: once the first transaction has ended, the other session can start one
  // and shuts the first out.
  other->StartTransaction();
  EXPECT_EQ(CodeOf([&] { Session->StartTransaction(); }), 30612);
  ASSERT_EQ(InsertPerson(b, 5000, "late", 1), 0);
  std::string message;
  // Rollback reports an error and still ends the transaction: the flag is cleared, no pages are
  // left waiting, and the inserted record stays.
  EXPECT_EQ(CodeOf([&] { other->Rollback(); }, &message), 30610);
  EXPECT_NE(message.find("'MEMORY'"), std::string::npos) << message;
  EXPECT_FALSE(other->InTransaction);
  EXPECT_EQ(dirty(), 0);
  // Starting and committing again shows that the failed rollback did not leave the database held.
  Session->StartTransaction();
  Session->Commit(false);
  EXPECT_EQ(b.Cursor.GetRecordCount(), 401) << "the change stays, as the error says";
  std::map<int64_t, TRow> model;
  for (int i = 0; i < 200; ++i) model[i] = {"a" + std::to_string(i), i};
  for (int i = 1000; i < 1200; ++i) model[i] = {"b" + std::to_string(i), i};
  model[5000] = {"late", 1};
  a.Close();
  b.Close();
  ExpectMatchesModel(*Session, model);
}

// A transaction started before the session connects, or by a session that is
// only attached (a table lookup) and never connects, is held apart the same
// way, and the second never blocks the others after it is gone.
TEST_F(MemoryTable, TransactionsStartedBeforeConnecting) {
  auto early = std::make_unique<nvl::TNVLLocalSession>();
  early->DatabaseName = "MEMORY";
  // No connection exists yet, so the transaction has to be taken into account when the session
  // connects on the next line.
  early->StartTransaction();
  early->SetConnected(true);
  EXPECT_EQ(CodeOf([&] { Session->StartTransaction(); }), 30612);
  early->Commit(false);
  early.reset();

  auto attached = std::make_unique<nvl::TNVLLocalSession>();
  attached->DatabaseName = "MEMORY";
  // The lookup attaches the session to the database without connecting it.
  EXPECT_FALSE(attached->TableExists("PEOPLE"));
  attached->StartTransaction();
  // The session is destroyed with its transaction still open. If that did not release the
  // database, the next StartTransaction would fail with 30612.
  attached.reset();
  Session->StartTransaction();
  EXPECT_TRUE(Session->InTransaction);
  Session->Commit(false);
}

TEST_F(MemoryTable, TwoThreadsChangeDifferentTables) {
  CreatePeople(*Session, "PEOPLE");
  CreatePeople(*Session, "OTHER");
  // Each thread opens its own session and data set, so no cursor is shared. A failing ASSERT
  // leaves this function only; the other thread runs on.
  auto worker = [](const std::string& table, int base) {
    auto session = nvltest::ConnectedSession("MEMORY");
    TDataSet ds(*session, table);
    ds.Open();
    for (int i = 0; i < 500; ++i) ASSERT_EQ(InsertPerson(ds, base + i, table + std::to_string(i), i), 0);
    ds.Cursor.SetIndexName("PK");
    // The repeated scans may overlap with the inserts of the other thread, whose records must not
    // turn up here.
    for (int round = 0; round < 3; ++round) {
      int n = 0;
      for (bool ok = ds.First(); ok; ok = ds.Next()) ++n;
      ASSERT_EQ(n, 500);
    }
  };
  std::thread t1(worker, "PEOPLE", 0);
  std::thread t2(worker, "OTHER", 100000);
  // Both threads are joined before the count, and a std::thread must be joined before it is
  // destroyed.
  t1.join();
  t2.join();
  TDataSet check(*Session, "OTHER");
  check.Open();
  EXPECT_EQ(check.Cursor.GetRecordCount(), 500);
}

TEST_F(MemoryTable, TableStreamHeaderAndRecords) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  // With blocks of 100 bytes, the 300 bytes of A span three blocks, while the 9 bytes of B fit
  // into one.
  AddField(fields, "A", nvl::aftBlob)->BlobBlockSize = 100;
  AddField(fields, "B", nvl::aftMemo)->BlobBlockSize = 100;
  TDataSet ds(*Session, "DOCS");
  ds.Create(fields, indexes, constraints);
  ds.Open();
  ds.Append();
  ds.SetInt("ID", 7);
  ds.WriteBlob("A", Pattern(300, 1));
  ds.WriteBlob("B", "memo text");
  ASSERT_EQ(ds.Post(), 0);
  auto* table = static_cast<nvl::TNVLMemoryTableData*>(ds.Cursor.TableData);

  nvl::TNVLMemoryStream stream;
  // These values describe no real BLOB. They differ from one another, so that two swapped header
  // fields would be noticed.
  nvl::TNVLBLOBDescriptor out;
  out.BlockSize = 4096;
  out.BlockCount = 3;
  out.Size = 9999;
  out.CompressionAlgorithm = nvl::acaZLIB;
  out.CompressionLevel = 5;
  table->SaveTableHeader(stream, out);
  // The records start after 43 fixed bytes, the 4 letters of DOCS and an 8-byte object ID, at
  // offset 55.
  EXPECT_EQ(out.StartOffset, 43 + 4 + 8);
  const int32_t size = table->GetRecordBufferSize();
  // The record is saved from a copy, so ds.Buffer keeps its handles for the comparison further
  // down.
  std::vector<uint8_t> copy(ds.Buffer, ds.Buffer + size);
  const int64_t recordAt = stream.Position();
  table->SaveRecordToStream(copy.data(), stream);
  // Each BLOB follows the record as 20 bytes of head and its data, which adds 20 + 300 + 20 + 9 =
  // 349 bytes.
  EXPECT_EQ(stream.Size(), recordAt + size + 20 + 300 + 20 + 9);
  {
    // The stored form, byte for byte.
    std::vector<uint8_t> b(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "NVL1");
    // After the 4-byte signature come the version, record count, BLOB size and block count at 8
    // bytes each, the block size at 4, and one byte each for algorithm, level and name length: 4 +
    // 32 + 4 + 3 = 43.
    EXPECT_EQ(vcl::LoadLEDouble(&b[4]), 4.87);
    EXPECT_EQ(vcl::LoadLEI64(&b[12]), 1);
    EXPECT_EQ(vcl::LoadLEI64(&b[20]), 9999);
    EXPECT_EQ(vcl::LoadLEI64(&b[28]), 3);
    EXPECT_EQ(vcl::LoadLEI32(&b[36]), 4096);
    EXPECT_EQ(b[40], nvl::acaZLIB);
    EXPECT_EQ(b[41], 5);
    EXPECT_EQ(b[42], 4);
    EXPECT_EQ(std::string(b.begin() + 43, b.begin() + 47), "DOCS");
    EXPECT_EQ(vcl::LoadLEI64(&b[47]),
              static_cast<nvl::TNVLMemoryDatabaseData*>(table->DatabaseData)->LastObjectID);
    const nvl::TNVLFieldDefs& defs = *table->FieldManager->FieldDefs;
    // The BLOBs follow the record in field order, so B starts 320 bytes after A.
    const int64_t first = recordAt + size;
    const int64_t second = first + 20 + 300;
    // In the stored record a BLOB field holds the position of its data in the stream, since a
    // handle has no meaning outside the process.
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(recordAt + defs.GetDef(1)->MemoryOffset)]), first);
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(recordAt + defs.GetDef(2)->MemoryOffset)]), second);
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(first + 4)]), 300);
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(first + 12)]), 300);
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(second + 4)]), 9);
    EXPECT_EQ(vcl::LoadLEI64(&b[static_cast<size_t>(second + 12)]), 9);
    EXPECT_EQ(std::string(b.end() - 9, b.end()), "memo text");
  }

  stream.SetPosition(0);
  nvl::TNVLBLOBDescriptor in;
  table->LoadTableHeader(stream, in);
  EXPECT_EQ(table->TableName, "DOCS");
  EXPECT_EQ(in.BlockSize, 4096);
  EXPECT_EQ(in.BlockCount, 3);
  EXPECT_EQ(in.Size, 9999);
  EXPECT_EQ(in.CompressionAlgorithm, nvl::acaZLIB);
  EXPECT_EQ(in.CompressionLevel, 5);
  EXPECT_EQ(in.StartOffset, out.StartOffset);
  EXPECT_EQ(table->LoadedRecordCount, 1);
  std::vector<uint8_t> loaded(static_cast<size_t>(size));
  // Loading the header leaves the stream at the first record, so the record is read without
  // seeking.
  table->LoadRecordFromStream(loaded.data(), stream);
  for (const char* field : {"A", "B"}) {
    const int32_t no = ds.FieldNo(field);
    const uint32_t a = table->BlobHandle(ds.Buffer, no);
    const uint32_t b = table->BlobHandle(loaded.data(), no);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b) << "a new value block";
    auto& registry = nvl::TNVLMemoryBlobRegistry::Instance();
    const int32_t n = nvl::MemoryManager->GetMemoryBufferSize(registry.Block(a));
    // The sizes must agree before memcmp, which would otherwise read past the shorter block.
    ASSERT_EQ(nvl::MemoryManager->GetMemoryBufferSize(registry.Block(b)), n);
    EXPECT_EQ(std::memcmp(registry.Block(a), registry.Block(b), static_cast<size_t>(n)), 0);
  }
  // The loaded buffer is a plain vector owned by no cursor, so the values created for it have to
  // be released by hand.
  table->ClearBlobsCacheInRecordBuffer(loaded.data());

  // Versions out of range.
  for (const auto& [version, code] : std::vector<std::pair<double, int32_t>>{{5.0, 10162}, {0.5, 10443}}) {
    // The version is overwritten in place just after the 4-byte signature. 5.0 is above the
    // accepted range and 0.5 below it, with a separate code for each.
    stream.SetPosition(4);
    uint8_t v[8];
    vcl::StoreLEDouble(v, version);
    stream.WriteBuffer(v, 8);
    stream.SetPosition(0);
    EXPECT_EQ(CodeOf([&] { table->LoadTableHeader(stream, in); }), code);
  }
  stream.SetPosition(0);
  // The version 0.5 from the loop is still in the stream, yet the signature is what gets reported,
  // so the signature is checked first.
  stream.WriteBuffer("NVL2", 4);
  stream.SetPosition(0);
  std::string message;
  EXPECT_EQ(CodeOf([&] { table->LoadTableHeader(stream, in); }, &message), 10161);
  EXPECT_NE(message.find("'NVL2'"), std::string::npos) << message;
}

// The data set's BLOB stream closes its field through the cursor when it goes,
// as the cursor frees it: each entry is written back and freed once.
class TOwnerStream : public vcl::TStream {
 public:
  // Registers itself with the local stream, which must not be null. The cursor and the counter are
  // borrowed and must outlive this object.
  TOwnerStream(nvl::TNVLLocalCursor& cursor, int32_t fieldNo, nvl::TNVLLocalBLOBStream* local, int* closes)
      : Cursor(cursor), FieldNo(fieldNo), Local(local), Closes(closes) {
    Local->OwnerStream = this;
  }
  // This calls back into the cursor, possibly while the cursor is itself closing the same field.
  // An entry that is still listed at that moment would be freed a second time.
  ~TOwnerStream() override {
    ++*Closes;
    Cursor.InternalCloseBLOB(FieldNo);
  }
  // Reading, writing and seeking do nothing, as only the lifetime of the owner matters here; the
  // test writes its data through the local stream.
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, vcl::TSeekOrigin) override { return 0; }

  nvl::TNVLLocalCursor& Cursor;
  int32_t FieldNo;
  nvl::TNVLLocalBLOBStream* Local;
  int* Closes;
};

TEST_F(MemoryTable, ClosingStreamsWithOwnersThatCloseAgain) {
  CreatePeople(*Session);
  TDataSet ds(*Session, "PEOPLE");
  ds.Open();
  ds.Append();
  ds.SetInt("ID", 1);
  const int32_t note = ds.FieldNo("NOTE");
  int closes = 0;
  auto open = [&](nvl::TNVLBLOBOpenMode mode) {
    auto* local = static_cast<nvl::TNVLLocalBLOBStream*>(
        ds.Cursor.InternalCreateBlobStream(true, false, note, mode, false));
    // The owner is not deleted by the test. It is reachable through OwnerStream, and the cursor
    // frees it when the field is closed.
    new TOwnerStream(ds.Cursor, note, local, &closes);
    return local;
  };
  nvl::TNVLLocalBLOBStream* writer = open(nvl::bomWrite);
  writer->WriteBuffer("hello", 5);
  // The mark makes closing write hello back into the record buffer.
  writer->Modified = true;
  open(nvl::bomRead);
  open(nvl::bomRead);
  ds.Cursor.ClearBLOBStreams(true);
  // The writer's owner closed the field, readers included, and every owner
  // went exactly once.
  EXPECT_EQ(closes, 3);
  EXPECT_EQ(ds.Cursor.BlobStreams.size(), 0u);
  // The field is no longer NULL although nothing has been posted: closing the writer has already
  // put the value into the buffer.
  EXPECT_FALSE(nvl::CheckNullFlag(note, ds.Buffer));
  open(nvl::bomRead);
  // Closing the field directly, not by clearing every stream, must also free the owner just once,
  // raising the count from 3 to 4.
  ds.Cursor.InternalCloseBLOB(note);
  EXPECT_EQ(closes, 4);
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.ReadBlob("NOTE"), "hello");
}

}  // namespace
