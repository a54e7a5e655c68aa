// The record visibility bitmap, the field, index and constraint managers, the
// table-level operations and the engine lock of the table layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "nivoladb/types/NVLVariant.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TestEngine.h"

namespace {

using nvltest::CodeOf;
using nvltest::TTestCursor;
using nvltest::TTestEngine;

// ---------------------------------------------------------------------------
// Record visibility bitmap
// ---------------------------------------------------------------------------

struct TBitmapTable {
  // The bitmap tests insert no record: the engine is built only to supply a table for the bitmaps
  // to be bound to, with a single integer column.
  TBitmapTable() {
    nvltest::AddIntField(Fields, "A");
    Engine = std::make_unique<TTestEngine>(Fields, Indexes, Constraints);
  }
  // The definition lists are declared before Engine, so they exist when the constructor fills them
  // and, as members are destroyed in reverse order, they outlive the engine built from them.
  nvl::TNVLFieldDefs Fields;
  nvl::TNVLIndexDefs Indexes;
  nvl::TNVLConstraintDefs Constraints;
  std::unique_ptr<TTestEngine> Engine;
};

// Ten positions with 2, 5 and 7 shown give the records 1, 2 and 3. The test then asks for numbers
// by slot and slots by number, inside and outside these limits.
TEST(RecordBitmap, CountsNumbersAndTheirInverse) {
  TBitmapTable t;
  nvl::TNVLRecordBitmap bitmap(t.Engine->Table);
  bitmap.SetSize(10);
  for (int bit : {2, 5, 7}) bitmap.ShowRecord(nvltest::SlotID(bit));
  EXPECT_EQ(bitmap.GetRecordCount(), 3);
  // Record numbers start at 1 and count the visible bits up to and including the slot: bits 2 and
  // 5 make slot 5 number 2.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(nvltest::SlotID(5)), 2);
  EXPECT_EQ(bitmap.GetRecordIDByRecNo(3), nvltest::SlotID(7));
  // A hidden slot within the size still gets a number, the count of visible bits before it (2, 5
  // and 7, so 3). A positive number is therefore no proof that the record is visible;
  // IsRecordVisible has to be asked for that.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(nvltest::SlotID(9)), 3);
  EXPECT_FALSE(bitmap.IsRecordVisible(nvltest::SlotID(9)));
  // Slot 12 lies past the size of 10: its number is -1 and it counts as hidden, without an error.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(nvltest::SlotID(12)), -1);
  EXPECT_FALSE(bitmap.IsRecordVisible(nvltest::SlotID(12)));
  // With three visible records the valid numbers are 1 to 3, so both neighbours of that interval
  // are refused.
  EXPECT_EQ(CodeOf([&] { bitmap.GetRecordIDByRecNo(0); }), 10428);
  EXPECT_EQ(CodeOf([&] { bitmap.GetRecordIDByRecNo(4); }), 10428);

  nvl::TNVLPageItemID id;
  // With the first flag set the search starts from the beginning and the slot passed in does not
  // matter. Without it the search goes on from the slot given, forward if the second flag is true,
  // backward if it is false.
  ASSERT_TRUE(bitmap.FindRecord(true, true, {}, id));
  EXPECT_EQ(id, nvltest::SlotID(2));
  ASSERT_TRUE(bitmap.FindRecord(false, true, nvltest::SlotID(5), id));
  EXPECT_EQ(id, nvltest::SlotID(7));
  // A backward search may start past the end of the bitmap: from slot 30 it comes down to 7, the
  // highest visible bit.
  ASSERT_TRUE(bitmap.FindRecord(false, false, nvltest::SlotID(30), id));
  EXPECT_EQ(id, nvltest::SlotID(7));
  // The starting slot itself is not a result, so nothing is left after the last visible bit and
  // the search reports false.
  EXPECT_FALSE(bitmap.FindRecord(false, true, nvltest::SlotID(7), id));

  // Showing a slot past the end enlarges the bitmap just far enough, to 20 + 1 positions. The bits
  // 10 to 19 that come into being on the way must start hidden.
  bitmap.ShowRecord(nvltest::SlotID(20));
  EXPECT_EQ(bitmap.GetSize(), 21);
  for (int bit = 10; bit < 20; ++bit) EXPECT_FALSE(bitmap.IsRecordVisible(nvltest::SlotID(bit)));
  // Clearing also takes back Complete, so an emptied bitmap cannot pass for the finished picture
  // of a view without records.
  bitmap.Clear();
  EXPECT_EQ(bitmap.GetRecordCount(), 0);
  EXPECT_FALSE(bitmap.Complete);
}

// The bits of an index-ordered bitmap stand for positions in the index, so a record id does not
// say which bit to change. The bitmap is given up instead, and has to be built again.
TEST(RecordBitmap, ByRecordIdAnIndexOrderedBitmapCannotFollowAChange) {
  TBitmapTable t;
  nvl::TNVLRecordBitmap bitmap(t.Engine->Table);
  bitmap.IndexOrdered = true;
  // Size and Complete are set by hand, so that the loss of both after HideRecord can be told from
  // their initial state.
  bitmap.SetSize(10);
  bitmap.Complete = true;
  bitmap.HideRecord(nvltest::SlotID(3));
  EXPECT_FALSE(bitmap.Complete);
  EXPECT_EQ(bitmap.GetSize(), 0);
  // A bitmap cannot exist without a table: the constructor itself raises the error.
  EXPECT_EQ(CodeOf([] { nvl::TNVLRecordBitmap missing(nullptr); }), 10425);
}

// Bitmap numbers of index positions are exact: a path whose number needs more
// than 53 bits comes out exactly, one past the 64-bit range is refused.
TEST(RecordBitmap, IndexPositionNumbersAreExactAndOverflowIsRefused) {
  // With m = 1048576 the path is read as a number in base m + 1, whose digits are the entry
  // numbers plus one.
  const int32_t m = 1 << 20;
  const int32_t entries[] = {3, 0, 1048575, 7};
  __int128 exact = 0;
  // The expected value is built in 128 bits, so that it cannot overflow or be rounded. Adding one
  // to an entry keeps the digit 0 unused, and so paths of different depth apart: with m = 99 the
  // path {0} gives 1 and {0, 0} gives 101.
  for (int32_t e : entries) exact = exact * (static_cast<__int128>(m) + 1) + e + 1;
  // Makes sure the sample is large enough to be of use: 4 * 1048577^3 is a little over 2^62, far
  // beyond what a double holds exactly and still within int64_t.
  ASSERT_GT(exact, static_cast<__int128>(1) << 60);
  EXPECT_EQ(static_cast<__int128>(nvl::BitmapRecNoFromEntryNumbers(entries, 4, m)), exact);
  EXPECT_EQ(nvl::EntryNumbersFromBitmapRecNo(static_cast<int64_t>(exact), m), std::vector<int32_t>(entries, entries + 4));
  // A fifth level multiplies the number by another 1048577, to about 2^82, which no 64-bit integer
  // can hold.
  const int32_t tooDeep[] = {3, 0, 1048575, 7, 0};
  EXPECT_THROW(nvl::BitmapRecNoFromEntryNumbers(tooDeep, 5, m), vcl::EIntOverflow);
  const int32_t small[] = {2, 5};
  // Small enough to follow by hand: (2 + 1) * 100 + (5 + 1) = 306.
  EXPECT_EQ(nvl::BitmapRecNoFromEntryNumbers(small, 2, 99), 306);
}

// ---------------------------------------------------------------------------
// Field manager
// ---------------------------------------------------------------------------

struct TAutoincTable {
  // The defaults describe a plain counter: step 1, no practical maximum, no cycling. The
  // autoincrement settings are put into the definition before the engine is built from it.
  explicit TAutoincTable(int64_t increment = 1, int64_t minimum = 0, int64_t maximum = INT64_MAX, bool cycled = false) {
    nvl::TNVLFieldDef* id = Fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(nvl::aftAutoIncInteger, 0);
    id->RecalcInternalSizes();
    id->AutoincIncrement = increment;
    id->AutoincMinValue = minimum;
    id->AutoincMaxValue = maximum;
    id->AutoincCycled = cycled;
    nvltest::AddIntField(Fields, "V");
    Engine = std::make_unique<TTestEngine>(Fields, Indexes, Constraints);
    Cursor = Engine->Cursor();
  }
  // Inserts one record and returns the ID the cursor holds afterwards. Passing nullopt leaves ID
  // NULL, which asks the engine for the next number; any other value is an explicit ID.
  std::optional<int32_t> Post(std::optional<int32_t> id, int32_t v = 0) {
    Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, id);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 1, v);
    Cursor->Insert();
    return Cursor->Int(0);
  }
  nvl::TNVLBaseFieldManager& Fm() { return *Engine->Table->FieldManager; }
  nvl::TNVLFieldDefs Fields;
  nvl::TNVLIndexDefs Indexes;
  nvl::TNVLConstraintDefs Constraints;
  std::unique_ptr<TTestEngine> Engine;
  std::unique_ptr<TTestCursor> Cursor;
};

// Follows one counter through a sequence in which each expected number depends on the inserts
// before it, so the order of the steps matters.
TEST(FieldManager, AutoincrementAcrossInsertsDeletesAndExplicitValues) {
  TAutoincTable t;
  // The cursor has inserted nothing yet, so there is no last value to report.
  EXPECT_EQ(CodeOf([&] { t.Cursor->LastAutoincValue(0); }), 30012);
  EXPECT_EQ(t.Post(std::nullopt), 1);
  EXPECT_EQ(t.Post(std::nullopt), 2);
  // This deletes the record with ID 2. Its number is not given out again: the next insert gets 3.
  t.Cursor->Delete();
  EXPECT_EQ(t.Post(std::nullopt), 3);
  // An explicit value above the counter pulls the counter up with it, so the following automatic
  // number is 101.
  EXPECT_EQ(t.Post(100), 100);
  EXPECT_EQ(t.Post(std::nullopt), 101);
  // An explicit value below the counter is stored as given but does not turn the counter back: the
  // next number is 102 and not 4.
  EXPECT_EQ(t.Post(3), 3);
  EXPECT_EQ(t.Post(std::nullopt), 102);
  EXPECT_EQ(t.Cursor->LastAutoincValue(0), 102);
  // The table has the columns 0 and 1, so column 2 does not exist. This error is distinct from the
  // one below, where the column exists but has no stored counter.
  EXPECT_EQ(CodeOf([&] { t.Fm().GetNextAutoincVal(2); }), 30402);
  // Cutting the list to one entry leaves column 1 without a place for its last value.
  t.Fm().LastAutoincValues.resize(1);
  EXPECT_EQ(CodeOf([&] { t.Fm().GetNextAutoincVal(1); }), 30403);
}

TEST(FieldManager, IncrementZeroMaximumAndCycling) {
  // An increment of zero behaves like one; otherwise all automatic values would be the same.
  TAutoincTable zero(0);
  EXPECT_EQ(zero.Post(std::nullopt), 1);
  EXPECT_EQ(zero.Post(std::nullopt), 2);

  // After the maximum of 3 the cycling counter starts again at the minimum of 1.
  TAutoincTable cycled(1, 1, 3, true);
  for (int32_t want : {1, 2, 3, 1, 2}) EXPECT_EQ(cycled.Post(std::nullopt), want);

  TAutoincTable bounded(1, 1, 3, false);
  for (int i = 0; i < 3; ++i) bounded.Post(std::nullopt);
  std::string message;
  // The values 1 to 3 are used up, and without cycling the fourth insert fails with a message that
  // names the field.
  EXPECT_EQ(CodeOf([&] { bounded.Post(std::nullopt); }, &message), 20160);
  EXPECT_NE(message.find("Autoinc max value exceeded for field 'ID'"), std::string::npos);

  // A maximum of zero means no limit. The counter is set directly to reach a high number without a
  // million inserts.
  TAutoincTable unbounded(1, 0, 0, false);
  unbounded.Fm().LastAutoincValues[0] = 1000000;
  EXPECT_EQ(unbounded.Post(std::nullopt), 1000001);
}

// Fields of equal size on both sides between BLOBs (whose memory place is wider
// than their stored bytes): every field lands at its own offset, against a copy
// field by field.
TEST(FieldManager, RecordConversionAroundWiderMemoryFields) {
  nvl::TNVLFieldDefs fields;
  auto add = [&](const char* name, nvl::TNVLAdvancedFieldType type, int32_t size) {
    nvl::TNVLFieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
    f->RecalcInternalSizes();
  };
  // Fixed-size fields stand both between the BLOBs and after the second one, so the distance
  // between stored and memory offset changes twice within the record.
  add("A", nvl::aftBlob, 0);
  add("B", nvl::aftInteger, 0);
  add("C", nvl::aftString, 7);
  add("D", nvl::aftBlob, 0);
  add("E", nvl::aftDouble, 0);
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  nvl::TNVLBaseFieldManager& fm = *engine.Table->FieldManager;
  const nvl::TNVLFieldDefs& defs = *fm.FieldDefs;
  const auto diskSize = static_cast<size_t>(defs.GetDiskRecordBufferSize());
  const auto memSize = static_cast<size_t>(defs.GetMemoryRecordBufferSize());

  std::vector<uint8_t> disk(diskSize);
  // Neighbouring bytes get different values, so a field copied from a shifted offset shows up in
  // the comparison.
  for (size_t i = 0; i < diskSize; ++i) disk[i] = static_cast<uint8_t>(i + 1);
  // The expected buffer starts at zero and receives only the stored bytes of a field, so the
  // unused rest of a BLOB's memory place is expected to be zero.
  std::vector<uint8_t> want(memSize, 0);
  std::memcpy(want.data(), disk.data(), static_cast<size_t>(defs.GetNullBitmapSize()));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const nvl::TNVLFieldDef* f = defs.GetDef(i);
    std::memcpy(want.data() + f->MemoryOffset, disk.data() + f->DiskOffset, static_cast<size_t>(f->DiskDataSize));
  }
  // With equal sizes a plain copy of the whole buffer might pass, and the test would show nothing
  // about the offsets.
  ASSERT_NE(want.size(), disk.size());

  // Both targets start as 0xFF, so a byte that the conversion leaves unwritten, including the rest
  // of a BLOB's place, makes the comparison fail.
  std::vector<uint8_t> memory(memSize, 0xFF);
  fm.DiskRecordBufferToMemRecordBuffer(disk.data(), memory.data());
  EXPECT_EQ(memory, want);
  std::vector<uint8_t> back(diskSize, 0xFF);
  fm.MemRecordBufferToDiskRecordBuffer(memory.data(), back.data());
  EXPECT_EQ(back, disk);
}

TEST(FieldManager, DefaultsLayoutsComparisonAndTheMostUpdatedBlock) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "A");
  nvl::TNVLFieldDef* b = nvltest::AddIntField(fields, "B");
  // Only B gets a default, so the same record shows both outcomes: A stays NULL while B becomes
  // 42.
  b->DefaultValue->SetDataValue(&(const int32_t&)42, nvl::bftSignedInt32);
  nvl::TNVLFieldDef* blob = fields.AddCreated();
  blob->SetName("BL");
  blob->SetFieldDefDataType(nvl::aftBlob, 0);
  blob->RecalcInternalSizes();
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  nvl::TNVLBaseFieldManager& fm = *engine.Table->FieldManager;
  const nvl::TNVLFieldDefs& defs = *fm.FieldDefs;
  const int32_t memSize = defs.GetMemoryRecordBufferSize();

  std::vector<uint8_t> record(static_cast<size_t>(memSize), 0);
  // All three fields start as NULL, so a cleared flag on B can only come from applying its
  // default.
  for (int i = 0; i < 3; ++i) nvl::SetNullFlag(true, i, record.data());
  fm.ApplyDefaultValuesToRecordBuffer(nullptr, record.data());
  EXPECT_TRUE(nvl::CheckNullFlag(0, record.data()));
  ASSERT_FALSE(nvl::CheckNullFlag(1, record.data()));
  int32_t v;
  // The field may lie at an offset that is not aligned for an int32_t, so its bytes are copied
  // out.
  std::memcpy(&v, record.data() + defs.GetDef(1)->MemoryOffset, 4);
  EXPECT_EQ(v, 42);

  // Every byte counts, also one after a zero byte of an integer.
  std::vector<uint8_t> other = record;
  EXPECT_TRUE(fm.CompareRecordBuffers(record.data(), other.data()));
  // The last byte of B is changed, which in little-endian order comes after the zero bytes of 42.
  // A comparison that stopped at a zero, as one for strings does, would call the records equal.
  other[static_cast<size_t>(defs.GetDef(1)->MemoryOffset) + 3] = 1;
  EXPECT_FALSE(fm.CompareRecordBuffers(record.data(), other.data()));

  // The 6 stored bytes of a BLOB fill the start of its 10-byte place.
  std::vector<uint8_t> disk(static_cast<size_t>(defs.GetDiskRecordBufferSize()), 0);
  for (int i = 0; i < 6; ++i) disk[static_cast<size_t>(defs.GetDef(2)->DiskOffset + i)] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> memory(static_cast<size_t>(memSize), 0xFF);
  fm.DiskRecordBufferToMemRecordBuffer(disk.data(), memory.data());
  const uint8_t want[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(memory.data() + defs.GetDef(2)->MemoryOffset, want, 10), 0);
  std::vector<uint8_t> back(disk.size(), 0xFF);
  fm.MemRecordBufferToDiskRecordBuffer(memory.data(), back.data());
  EXPECT_EQ(back, disk);
  // The block size is cleared both in the list the engine was made from and in the definition the
  // manager holds; a BLOB field without a block size is an error.
  blob->BlobBlockSize = 0;
  fm.FieldDefs->GetDef(2)->BlobBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { fm.BlobFieldsPresent(); }), 10421);

  // Three columns: 4 + 3 * 8 bytes, read back as written; a block that claims
  // more entries than its buffer holds is refused.
  fm.LastAutoincValues = {7, 0, -9};
  EXPECT_EQ(fm.GetMostUpdatedSize(), 28);
  std::vector<uint8_t> block(32, 0);
  // Starting at 2 instead of 0 shows that the block is written at the offset and that the offset
  // is moved past it: 2 + 28 = 30.
  int32_t offset = 2;
  fm.SaveMostUpdated(block.data(), 32, offset);
  EXPECT_EQ(offset, 30);
  fm.LastAutoincValues.clear();
  offset = 2;
  fm.LoadMostUpdated(block.data(), 32, offset);
  EXPECT_EQ(fm.LastAutoincValues, (std::vector<int64_t>{7, 0, -9}));
  offset = 2;
  // From offset 2 the block ends at byte 30, so a buffer of 29 bytes is one short for the third
  // value.
  EXPECT_EQ(CodeOf([&] { fm.LoadMostUpdated(block.data(), 29, offset); }), 10440);
}

// ---------------------------------------------------------------------------
// Constraint manager
// ---------------------------------------------------------------------------

class Constraints : public ::testing::Test {
 protected:
  // Has to run before Post or Stored, since Engine and Cursor are empty until then. The callback
  // fills the constraint list before the engine is built from it, and the table name ORDERS turns
  // up in the automatic constraint names.
  void Make(const std::function<void(nvl::TNVLConstraintDefs&)>& add, bool uniqueIndex = true) {
    nvltest::AddIntField(Fields, "A");
    nvltest::AddIntField(Fields, "B");
    nvltest::AddIntField(Fields, "CUSTOMER");
    nvltest::AddIndexDef(Indexes, "PK", {"A", "B"})->Primary = true;
    if (uniqueIndex) nvltest::AddIndexDef(Indexes, "UC", {"CUSTOMER"})->Unique = true;
    add(Defs);
    Engine = std::make_unique<TTestEngine>(Fields, Indexes, Defs, "ORDERS");
    Cursor = Engine->Cursor();
  }
  // Tries to insert one record and returns the error code, 0 for success, so a test can state
  // acceptance and refusal in the same way.
  int32_t Post(std::optional<int32_t> a, std::optional<int32_t> b, std::optional<int32_t> c,
               std::string* message = nullptr) {
    Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, a);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 1, b);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 2, c);
    return CodeOf([&] { Cursor->Insert(); }, message);
  }
  // These are the definitions of the engine's table and not the list Defs passed in, so the tests
  // see the names as the engine made them.
  nvl::TNVLConstraintDefs& Stored() { return *Engine->Table->ConstraintManager->ConstraintDefs; }

  nvl::TNVLFieldDefs Fields;
  nvl::TNVLIndexDefs Indexes;
  nvl::TNVLConstraintDefs Defs;
  std::unique_ptr<TTestEngine> Engine;
  std::unique_ptr<TTestCursor> Cursor;
};

// Derives the constraints from index definitions with the same names and columns as the indexes
// Make creates.
void AddKeyConstraints(nvl::TNVLConstraintDefs& defs) {
  nvl::TNVLIndexDefs none;
  nvl::TNVLIndexDef pk;
  pk.SetName("PK");
  pk.Primary = true;
  pk.SetColumnCount(2);
  pk.Columns[0]->FieldName = "A";
  pk.Columns[1]->FieldName = "B";
  nvl::AddConstraintForIndex(pk, defs);
  nvl::TNVLIndexDef uc;
  uc.SetName("UC");
  uc.Unique = true;
  uc.SetColumnCount(1);
  uc.Columns[0]->FieldName = "CUSTOMER";
  nvl::AddConstraintForIndex(uc, defs);
  nvl::TNVLIndexDef plain;
  // An index that is neither primary nor unique yields no constraint and adds nothing: the test
  // below counts two definitions.
  EXPECT_EQ(nvl::AddConstraintForIndex(plain, defs), nullptr);
}

TEST_F(Constraints, PrimaryAndUniqueKeysWithTheirCodes) {
  Make(AddKeyConstraints);
  ASSERT_EQ(Stored().GetCount(), 2);
  EXPECT_EQ(Stored().GetDef(0)->Name(), "C_PK$A$B");
  EXPECT_EQ(Stored().GetDef(1)->Name(), "C_Unique$CUSTOMER");
  EXPECT_EQ(Post(1, 1, 10), 0);
  EXPECT_EQ(Post(std::nullopt, 2, 11), 0);  // some but not all key columns NULL
  std::string message;
  EXPECT_EQ(Post(std::nullopt, std::nullopt, 12, &message), 30330);
  EXPECT_NE(message.find("Constraint 'C_PK$A$B' violated. Value in field 'A,B' cannot be null"), std::string::npos);
  // CUSTOMER 13 is new, so only the primary key (1, 1) can be the reason. The next line turns this
  // around: key (1, 2) is new but CUSTOMER 10 is taken.
  EXPECT_EQ(Post(1, 1, 13), 30319);
  EXPECT_EQ(Post(1, 2, 10), 30320);
  // The key (1, 2) was part of the insert just refused. That it is accepted now shows that the
  // failed attempt left no entry behind.
  EXPECT_EQ(Post(1, 2, 14), 0);
  // An update that keeps its own key passes; one that takes another's fails.
  Cursor->Update([&](uint8_t* b) { Cursor->SetInt(b, 2, 15); });
  // CUSTOMER 10 belongs to the first record, so this update runs into another record's key.
  EXPECT_EQ(CodeOf([&] { Cursor->Update([&](uint8_t* b) { Cursor->SetInt(b, 2, 10); }); }), 30320);
}

TEST_F(Constraints, NotNullAndCheckWithAutomaticNames) {
  // The same column gets two NOT NULL constraints without names, so the second automatic name has
  // to be made different from the first.
  Make([](nvl::TNVLConstraintDefs& defs) {
    defs.AddNotNull()->SetTargetName("CUSTOMER");
    defs.AddNotNull()->SetTargetName("CUSTOMER");
    nvl::TNVLConstraintDefCheck* check = defs.AddCheck();
    check->SetTargetName("B");
    const int32_t minimum = 5;
    check->MinValue->SetDataValue(&minimum, nvl::bftSignedInt32);
  });
  EXPECT_EQ(Stored().GetDef(0)->Name(), "$C_NotNull$ORDERS$CUSTOMER");
  const std::string second = Stored().GetDef(1)->Name();
  // The second name begins with the first and is longer; the form of the added ending is left
  // open.
  EXPECT_EQ(second.rfind("$C_NotNull$ORDERS$CUSTOMER", 0), 0u);
  EXPECT_GT(second.size(), std::string("$C_NotNull$ORDERS$CUSTOMER").size());
  EXPECT_EQ(Stored().GetDef(2)->Name(), "$C_Check$ORDERS$B");

  std::string message;
  EXPECT_EQ(Post(1, 9, std::nullopt, &message), 30026);
  EXPECT_NE(message.find("Value in field 'CUSTOMER' cannot be null"), std::string::npos);
  // The minimum itself is allowed: 5 passes where 4 is refused below. A NULL passes the check as
  // well, since only NOT NULL deals with missing values.
  EXPECT_EQ(Post(2, 5, 1), 0);
  EXPECT_EQ(Post(3, std::nullopt, 1), 0);
  EXPECT_EQ(Post(4, 4, 1, &message), 30029);
  EXPECT_NE(message.find("cannot be lower than '5'"), std::string::npos);
  // No maximum was set, so a large value meets no upper limit.
  EXPECT_EQ(Post(5, 1000000, 1), 0);
}

TEST_F(Constraints, DefinitionErrorsAndIndexBookkeeping) {
  // A foreign key is refused before anything is copied.
  {
    nvl::TNVLFieldDefs fields;
    nvltest::AddIntField(fields, "A");
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs defs;
    defs.AddNotNull()->SetTargetName("A");
    // The object is made as a unique constraint and then relabelled as a foreign key; the type
    // field alone makes the engine refuse it.
    auto fk = std::make_unique<nvl::TNVLConstraintDefUnique>();
    fk->ConstraintType = nvl::ctFK;
    fk->SetName("FK");
    defs.Add(std::move(fk));
    EXPECT_EQ(CodeOf([&] { TTestEngine engine(fields, indexes, defs); }), 30058);
  }
  Make([](nvl::TNVLConstraintDefs&) {}, false);
  // The primary index exists here, yet there is no constraint, because the callback put none into
  // the list.
  EXPECT_EQ(Stored().GetCount(), 0);
  nvl::TNVLConstraintDefNotNull missing;
  missing.SetTargetName("NOPE");
  EXPECT_EQ(CodeOf([&] { Engine->Table->ConstraintManager->LinkObjectId(missing); }), 30027);

  // An index added to the table brings its constraint; dropping it takes the
  // constraint away, and an index added to a filled table finds every record.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Post(i, i, i % 7), 0);
  nvl::TNVLIndexDef unique;
  unique.SetName("UB");
  unique.Unique = true;
  unique.SetColumnCount(1);
  unique.Columns[0]->FieldName = "B";
  unique.Columns[0]->MaxIndexedSize = 20;
  Cursor->AddIndex(unique);
  ASSERT_EQ(Stored().GetCount(), 1);
  EXPECT_EQ(Stored().GetDef(0)->Name(), "C_Unique$B");
  // B = 7 is already taken by one of the fifty records, while the pair (100, 7) is new to the
  // primary index, so the refusal comes from the new constraint.
  EXPECT_EQ(Post(100, 7, 0), 30320);
  EXPECT_EQ(Post(100, 70, 0), 0);
  Cursor->DeleteIndex("UB");
  EXPECT_EQ(Stored().GetCount(), 0);
  // With the index gone the value 7 may occur twice in B.
  EXPECT_EQ(Post(101, 7, 0), 0);

  // A constraint of an unknown kind stops the check.
  Stored().Add(std::make_unique<nvl::TNVLConstraintDef>(static_cast<nvl::TNVLConstraintType>(9)));
  // The values are new to the table, so only the unknown kind can cause the error.
  EXPECT_EQ(Post(102, 102, 0), 30036);
}

// ---------------------------------------------------------------------------
// Table-level operations
// ---------------------------------------------------------------------------

TEST(TableData, OpenTablesCannotBeDeletedOrRenamedAndFieldRenamesReachTheIndexes) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "Name");
  nvltest::AddIntField(fields, "Other");
  nvl::TNVLIndexDefs indexes;
  // The index names its column in other letter case than the field definition. The rename below
  // has to reach it all the same.
  nvltest::AddIndexDef(indexes, "IN", {"NAME"});
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  {
    // The cursor lives only in this block. It is closed before the renames that follow, which need
    // a table nobody has open.
    auto cursor = engine.Cursor();
    // With the cursor open the second argument decides: false is refused, true lets the same call
    // through.
    EXPECT_EQ(CodeOf([&] { engine.Table->DeleteTable(cursor.get(), false); }), 20017);
    EXPECT_EQ(CodeOf([&] { engine.Table->DeleteTable(cursor.get(), true); }), 0);
    EXPECT_EQ(CodeOf([&] { engine.Table->RenameTable("U", cursor.get()); }), 10150);
  }
  EXPECT_EQ(CodeOf([&] { engine.Table->RenameField("Name", "Other"); }), 30344);
  // Renaming a field to its own name counts as a name already in use.
  EXPECT_EQ(CodeOf([&] { engine.Table->RenameField("Name", "Name"); }), 30344);
  EXPECT_EQ(CodeOf([&] { engine.Table->RenameField("Missing", "X"); }), 30343);
  engine.Table->RenameField("Name", "Title");
  EXPECT_EQ(engine.Table->IndexManager->IndexDefs->GetDef(0)->GetIndexColumn(0)->FieldName, "Title");
  engine.Table->RenameTable("U", nullptr);
  EXPECT_EQ(engine.Table->TableName, "U");
  EXPECT_FALSE(engine.Table->IsUniqueConstraintFailed(0, 12345, nullptr, nullptr, true, {}));
}

TEST(TableData, DeletingARecordWhoseStoredCopyIsGoneChangesNoIndex) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "A");
  nvl::TNVLIndexDefs indexes;
  nvltest::AddIndexDef(indexes, "IA", {"A"});
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  auto cursor = engine.Cursor();
  cursor->ClearRecord(cursor->CurrentRecordBuffer);
  cursor->SetInt(cursor->CurrentRecordBuffer, 0, 1);
  cursor->Insert();
  const int32_t stamp = engine.Table->IndexManager->IndexDefs->GetDef(0)->ChangeStamp;
  // Only one record was inserted, so slot 99 holds none. Without a stored copy there are no keys
  // to remove, and the stamp of the index must stay as it was.
  cursor->CurrentRecordID = nvltest::SlotID(99);
  engine.Table->IndexManager->DeleteRecord(cursor.get());
  EXPECT_EQ(engine.Table->IndexManager->IndexDefs->GetDef(0)->ChangeStamp, stamp);
  EXPECT_EQ(CodeOf([&] { engine.Table->IndexManager->OpenIndex(4242); }), 20018);
}

TEST(TableData, AnIndexWhoseBuildFailsLeavesNoDefinition) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "A");
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  auto cursor = engine.Cursor();
  nvl::TNVLIndexDef def;
  def.SetName("BAD");
  def.SetColumnCount(1);
  def.Columns[0]->FieldName = "MISSING";
  EXPECT_EQ(CodeOf([&] { cursor->AddIndex(def); }), 20043);
  // The definition must be gone again after the failed build, or the table would list an index
  // that has no usable tree.
  EXPECT_EQ(engine.Table->IndexManager->IndexDefs->GetCount(), 0);
}

// ---------------------------------------------------------------------------
// Engine lock
// ---------------------------------------------------------------------------

// A wait inside a retry loop leaves every level of the engine lock this thread
// holds, so that another thread gets in meanwhile, and takes them back.
TEST(EngineLock, SleepingReleasesEveryLevelAndTakesThemBack) {
  nvltest::TTestDatabaseData db;
  std::atomic<bool> entered{false};
  std::thread other;
  // SleepRoutine belongs to the class and so is shared by all databases of the process. It is put
  // back at the end, which also ends the use of this test's local variables.
  auto previous = nvl::TNVLDatabaseData::SleepRoutine;
  // The lambda given to SleepRoutine captures nothing, so it reaches the state of the test through
  // this static object.
  static std::function<void()> duringSleep;
  duringSleep = [&] {
    other = std::thread([&] {
      db.Lock();
      entered = true;
      db.Unlock();
    });
    // The second thread is joined while the sleep is still going on. If even one of the three
    // levels were still held, it could not get the lock and the test would hang here.
    other.join();
  };
  nvl::TNVLDatabaseData::SleepRoutine = [](int32_t) { duringSleep(); };
  db.Lock();
  db.Lock();
  db.Lock();
  db.SleepWithoutLock(10);
  EXPECT_TRUE(entered);
  // The depth is exactly that of before the sleep, so the three calls of Unlock that follow match
  // the three calls of Lock.
  EXPECT_EQ(db.LockDepthOfThisThread(), 3);
  db.Unlock();
  db.Unlock();
  db.Unlock();
  EXPECT_EQ(db.LockDepthOfThisThread(), 0);
  nvl::TNVLDatabaseData::SleepRoutine = previous;
}

}  // namespace
