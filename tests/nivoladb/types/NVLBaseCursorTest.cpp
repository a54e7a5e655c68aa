// Record layout, index matching, the cursor's shared operations, the session's
// named objects and the planner's scan conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/Variants.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLVariant.h"

#include "support/EngineErrors.h"

using namespace nvl;

namespace {

using nvltest::CodeOf;

// ObjectID is taken after the field has been added, so the first field gets 1, the second 2. Types
// without a declared length leave size at 0.
void AddField(TNVLFieldDefs& defs, const std::string& name, TNVLAdvancedFieldType type, int32_t size = 0) {
  TNVLFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->ObjectID = defs.GetCount();
  f->SetFieldDefDataType(type, size);
}

// The abstract operations are not under test; the fake only makes the class
// concrete and gives InternalInitRecord its contract.
class FakeCursor : public TNVLCursor {
 public:
  void CreateTable(TNVLFieldDefs&, TNVLIndexDefs&, TNVLConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  // The tests rely on this call for the buffer sizes, the offsets and the visible field list.
  void InternalInitFieldDefs() override { InitRecordSizes(); }
  void OpenTableByFieldDefs(TNVLFieldDefs&, TNVLIndexDefs&, TNVLConstraintDefs&) override {}
  void CloseTable() override {}
  void LockTableData() override {}
  void UnlockTableData() override {}
  bool LockTable(TNVLLockType, int32_t, int32_t) override { return true; }
  bool UnlockTable(TNVLLockType, bool) override { return true; }
  void AddIndex(TNVLIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  std::string FindOrCreateIndex(vcl::TStringList&, const vcl::TStringList&, const vcl::TStringList&,
                                bool&) override {
    return "";
  }
  // Clears the record bytes first and sets the null bits afterwards, because the bitmap lies
  // inside the cleared area. Bytes from BookmarkOffset on are left as they are.
  void InternalInitRecord(uint8_t* buffer, bool) override {
    const int32_t n = TableFieldDefs->GetCount();
    std::memset(buffer, 0, static_cast<size_t>(BookmarkOffset));
    for (int32_t i = 0; i < n; ++i) SetNullFlag(true, i, buffer);
  }
  int64_t GetRecordCount() override { return 0; }
  TNVLGetRecordResult GetRecordBuffer(TNVLGetRecordMode) override { return grrEOF; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return 0; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  void ApplyDistinct(vcl::TStringList&, const vcl::TStringList&, const vcl::TStringList&) override {}
  void ActivateFilters(const std::string&, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(const std::string&, const vcl::Variant&, bool, bool) override { return false; }
  bool FindKey(TNVLSearchCondition) override { return false; }
  bool IsAnyRecordMatchCondition(const std::string&, TNVLDataOperator, const TNVLVariant&) override {
    return false;
  }
  vcl::TStream* InternalCreateBlobStream(bool, bool, int32_t, TNVLBLOBOpenMode, bool) override { return nullptr; }
  void InternalCloseBLOB(int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  int64_t LastAutoincValue(int32_t) override { return 0; }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }
};

// A cursor over the columns (ID integer, S string(5), W wide string(3), B blob).
struct CursorFixture : ::testing::Test {
  // The order matters: the sizes are worked out from the declared fields, and the buffer is
  // allocated by those sizes. The cursor then works on the record through CurrentRecordBuffer,
  // while the fixture keeps the duty to free it.
  void SetUp() override {
    AddField(*cursor.TableFieldDefs, "ID", aftInteger);
    AddField(*cursor.TableFieldDefs, "S", aftString, 5);
    AddField(*cursor.TableFieldDefs, "W", aftWideString, 3);
    AddField(*cursor.TableFieldDefs, "B", aftBlob);
    cursor.InternalInitFieldDefs();
    record = cursor.AllocateRecordBuffer();
    cursor.InternalInitRecord(record, false);
    cursor.CurrentRecordBuffer = record;
  }
  void TearDown() override { cursor.FreeRecordBuffer(record); }

  FakeCursor cursor;
  uint8_t* record = nullptr;
};

// One null bit per field, rounded up to whole bytes, comes before the data. Eight fields need 1
// byte and nine need 2, so nine two-byte fields make a record of 2 + 18 = 20 bytes.
TEST(NVLRecordLayout, NullBitmapSizesAndOffsets) {
  for (int32_t n : {0, 1, 8, 9, 16, 17}) {
    TNVLFieldDefs defs;
    for (int32_t i = 0; i < n; ++i) AddField(defs, std::string("F").append(std::to_string(i)), aftSmallint);
    defs.RecalcFieldOffsets();
    const int32_t bitmap = (n + 7) / 8;
    EXPECT_EQ(defs.GetNullBitmapSize(), bitmap) << n;
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), bitmap + 2 * n);
    if (n > 0) {
      EXPECT_EQ(defs.GetDef(0)->MemoryOffset, bitmap);
      EXPECT_EQ(defs.GetDef(0)->DiskOffset, bitmap);
      EXPECT_EQ(defs.GetDef(n - 1)->MemoryOffset, bitmap + 2 * (n - 1));
    }
  }
  TNVLFieldDefs defs;
  AddField(defs, "A", aftInteger);
  AddField(defs, "B", aftBlob);
  AddField(defs, "C", aftSmallint);
  defs.RecalcFieldOffsets();
  // A BLOB field takes 10 bytes in memory but 6 on disk, so the two layouts part after it: C
  // starts at 1 + 4 + 10 = 15 in memory and at 1 + 4 + 6 = 11 on disk.
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 1 + 4 + 10 + 2);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 1 + 4 + 6 + 2);
  EXPECT_EQ(defs.GetDef(2)->MemoryOffset, 15);
  EXPECT_EQ(defs.GetDef(2)->DiskOffset, 11);
}

TEST_F(CursorFixture, RecordSizesAddRecordIdAndBookmarkFlag) {
  // bitmap 1 + ID 4 + S 6 + W 8 + B 10 = 29 record bytes
  EXPECT_EQ(cursor.BookmarkOffset, 29);
  EXPECT_EQ(cursor.KeyFlagsOffset, 29);
  // The key buffer is the 29 record bytes plus 6 for the record ID. One more byte for the bookmark
  // flag makes the record size 36.
  EXPECT_EQ(cursor.KeyRecordBufferSize, 35);
  EXPECT_EQ(cursor.RecordSize, 36);
  EXPECT_EQ(cursor.RecordBufferSize, 36);
  EXPECT_EQ(cursor.CalcFieldsOffset, 36);
  EXPECT_EQ(cursor.FirstFieldOffset, 1);
  ASSERT_EQ(cursor.FieldDefs->GetCount(), 4);
  EXPECT_EQ(cursor.FieldDefs->GetDef(3)->PhysicalFieldNo, 3);
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(record), 36);

  FakeCursor empty;
  empty.InternalInitFieldDefs();
  // Without fields there is no bitmap, which leaves 6 bytes of record ID and 1 flag byte.
  EXPECT_EQ(empty.RecordSize, 7);
  EXPECT_EQ(empty.FirstFieldOffset, 0);
}

TEST_F(CursorFixture, FieldValuesThroughTheRecordBuffer) {
  TNVLVariant v;
  // InternalInitRecord has set the null bits, so a fresh record reads as NULL although its bytes
  // are zero.
  cursor.GetFieldValue(v, 0, true);
  EXPECT_TRUE(v.GetIsNull());

  v.SetDataAsSignedInt32(77);
  cursor.SetFieldValue(v, 0, false, nullptr);
  EXPECT_FALSE(CheckNullFlag(0, record));
  // ID lies directly behind the one-byte bitmap, at offset 1.
  EXPECT_EQ(vcl::LoadLEI32(record + 1), 77);

  TNVLVariant s;
  s.SetDataAsString("abc");
  cursor.SetFieldValue(s, 1, true, nullptr);
  TNVLVariant back;
  cursor.GetFieldValue(back, 1, false);
  EXPECT_EQ(back.GetDataAsString(), "abc");

  // A set null bit wins over whatever the bytes hold; NULL leaves the bytes.
  TNVLVariant null(bftSignedInt32);
  cursor.SetFieldValue(null, 0, true, nullptr);
  EXPECT_TRUE(CheckNullFlag(0, record));
  EXPECT_EQ(vcl::LoadLEI32(record + 1), 77);
  cursor.GetFieldValue(back, 0, true);
  EXPECT_TRUE(back.GetIsNull());

  // Index 4 is one past the last of the four fields. Reading and writing have separate error
  // codes, and so do the two values of the flag.
  EXPECT_EQ(CodeOf([&] { cursor.GetFieldValue(back, 4, true); }), 20191);
  EXPECT_EQ(CodeOf([&] { cursor.GetFieldValue(back, 4, false); }), 10317);
  EXPECT_EQ(CodeOf([&] { cursor.SetFieldValue(back, -1, true, nullptr); }), 20192);
  EXPECT_EQ(CodeOf([&] { cursor.SetFieldValue(back, 4, false, nullptr); }), 20193);
}

// An over-long string is cut to the field and stays terminated; the neighbour
// field is untouched (AddressSanitizer watches the copy of the short value).
TEST_F(CursorFixture, SetFieldValueNeverWritesPastTheField) {
  // The wide field is filled first, so that the long string written to its neighbour S would show
  // if it ran over.
  TNVLVariant w;
  w.SetDataAsWideString(u"xy");
  cursor.SetFieldValue(w, 2, true, nullptr);
  TNVLVariant shortS;
  shortS.SetDataAsString("a");
  cursor.SetFieldValue(shortS, 1, true, nullptr);
  // S starts at 1 + 4 = 5 and has 6 bytes, five characters and the terminator.
  EXPECT_EQ(std::memcmp(record + 5, "a\0\0\0\0\0", 6), 0);

  TNVLVariant longS;
  longS.SetDataAsString(std::string(40, 'Z'));
  cursor.SetFieldValue(longS, 1, true, nullptr);
  // Forty characters are cut to five, and byte 10 remains the terminator.
  EXPECT_EQ(std::memcmp(record + 5, "ZZZZZ\0", 6), 0);
  TNVLVariant back;
  cursor.GetFieldValue(back, 1, true);
  EXPECT_EQ(back.GetDataAsString(), "ZZZZZ");
  cursor.GetFieldValue(back, 2, true);
  EXPECT_EQ(back.GetDataAsWideString(), u"xy");

  TNVLVariant longW;
  longW.SetDataAsWideString(u"abcdefgh");
  cursor.SetFieldValue(longW, 2, true, nullptr);
  cursor.GetFieldValue(back, 2, true);
  EXPECT_EQ(back.GetDataAsWideString(), u"abc");
  // W starts at 11, and its three characters take 6 bytes, so the two-byte terminator is at 17,
  // just before the BLOB field at 19.
  EXPECT_EQ(vcl::LoadLE16(record + 11 + 6), 0);

  // A number converted to a string field: the caller's value is converted.
  TNVLVariant n;
  n.SetDataAsSignedInt32(123456789);
  cursor.SetFieldValue(n, 1, true, nullptr);
  // The caller's variant ends up as a string, so code that goes on using it must not expect the
  // integer type. The record gets just the first five of the nine digits.
  EXPECT_EQ(n.DataType(), bftVarchar);
  cursor.GetFieldValue(back, 1, true);
  EXPECT_EQ(back.GetDataAsString(), "12345");
}

TEST_F(CursorFixture, FieldDataInTheDataSetFormat) {
  TNVLFieldDefs& t = *cursor.TableFieldDefs;
  int16_t small = 0;
  // False means NULL, not an error.
  EXPECT_FALSE(cursor.GetFieldData(0, &small, record));
  EXPECT_FALSE(cursor.GetFieldData(0, nullptr, record));
  const char text[6] = "hello";
  cursor.SetFieldData(1, text, record);
  // With a null output pointer the call only answers whether the field has a value.
  EXPECT_TRUE(cursor.GetFieldData(1, nullptr, record));
  char out[6] = {};
  EXPECT_TRUE(cursor.GetFieldData(1, out, record));
  EXPECT_STREQ(out, "hello");
  cursor.SetFieldData(1, "", record);  // an empty string is NULL
  EXPECT_FALSE(cursor.GetFieldData(1, out, record));
  cursor.SetFieldData(2, u"", record);
  EXPECT_FALSE(cursor.GetFieldData(2, nullptr, record));
  uint8_t blob[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  cursor.SetFieldData(3, blob, record);
  uint8_t blobOut[10] = {};
  // The result is true because the field is no longer NULL, though the output buffer keeps its
  // zeros.
  EXPECT_TRUE(cursor.GetFieldData(3, blobOut, record));
  EXPECT_EQ(blobOut[0], 0);  // BLOB fields are not copied out

  EXPECT_EQ(CodeOf([&] { cursor.GetFieldData(4, out, record); }), 10005);
  EXPECT_EQ(CodeOf([&] { cursor.SetFieldData(4, out, record); }), 10006);
  // The free functions check the field number and the record pointer themselves and raise other
  // codes than the cursor's methods.
  EXPECT_EQ(CodeOf([&] { GetFieldData(4, t, out, record); }), 10000);
  EXPECT_EQ(CodeOf([&] { GetFieldData(0, t, out, nullptr); }), 10003);
  EXPECT_EQ(CodeOf([&] { SetFieldData(-1, t, out, record); }), 10004);
}

// The converted field formats of the data sets, one row per declared type.
TEST(NVLFieldData, ConvertedFormats) {
  TNVLFieldDefs defs;
  AddField(defs, "SI", aftShortint);
  AddField(defs, "CA", aftCardinal);
  AddField(defs, "SG", aftSingle);
  AddField(defs, "EX", aftExtended);
  defs.RecalcFieldOffsets();
  std::vector<uint8_t> rec(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);

  uint8_t in[8];
  uint8_t out[8];
  // The data set side uses 16 bits and the record a single byte. Reading back has to extend the
  // sign, or -5 would return as 251.
  vcl::StoreLEI16(in, -5);
  SetFieldData(0, defs, in, rec.data());
  EXPECT_EQ(static_cast<int8_t>(rec[static_cast<size_t>(defs.GetDef(0)->MemoryOffset)]), -5);
  ASSERT_TRUE(GetFieldData(0, defs, out, rec.data()));
  EXPECT_EQ(vcl::LoadLEI16(out), -5);

  // The upper half holds junk on purpose: the record keeps 32 bits, and reading fills the upper
  // half with zeros.
  vcl::StoreLE64(in, 0xAAAAAAAAFFFFFFF0ULL);
  SetFieldData(1, defs, in, rec.data());
  ASSERT_TRUE(GetFieldData(1, defs, out, rec.data()));
  EXPECT_EQ(vcl::LoadLE64(out), 0xFFFFFFF0ULL);

  // The record holds a narrower float than the double exchanged here. 1.5 is exact in both, so
  // comparing for equality is sound.
  vcl::StoreLEDouble(in, 1.5);
  SetFieldData(2, defs, in, rec.data());
  ASSERT_TRUE(GetFieldData(2, defs, out, rec.data()));
  EXPECT_EQ(vcl::LoadLEDouble(out), 1.5);

  vcl::StoreLEDouble(in, -2.25);
  SetFieldData(3, defs, in, rec.data());
  // -2.25 is -1.125 times 2, so the biased exponent is 16383 + 1 = 0x4000 and the sign makes it
  // 0xC000. The significand 1.001 in binary begins with byte 0x90. The value is stored low byte
  // first, which puts these at bytes 7 and 9.
  const uint8_t* ext = rec.data() + defs.GetDef(3)->MemoryOffset;
  EXPECT_EQ(ext[7], 0x90);  // significand 1001..., exponent 0x4000 with the sign
  EXPECT_EQ(ext[9], 0xC0);
  ASSERT_TRUE(GetFieldData(3, defs, out, rec.data()));
  EXPECT_EQ(vcl::LoadLEDouble(out), -2.25);
}

TEST_F(CursorFixture, ProjectionAliases) {
  // Field names match without regard to case, and one column may appear more than once. A repeated
  // alias gets a numbered suffix, so X, X, X become X, X_1 and X_2.
  cursor.ApplyProjection(vcl::TStringList{"s", "s", "ID"}, vcl::TStringList{"X", "X", "X"});
  ASSERT_EQ(cursor.FieldDefs->GetCount(), 3);
  EXPECT_EQ(cursor.FieldDefs->GetDef(0)->Name(), "X");
  EXPECT_EQ(cursor.FieldDefs->GetDef(1)->Name(), "X_1");
  EXPECT_EQ(cursor.FieldDefs->GetDef(2)->Name(), "X_2");
  // The position in the projected list and the table column are different things: entry 1 leads to
  // column 1, S, and entry 2 to column 0, ID.
  EXPECT_EQ(cursor.FieldDefs->GetDef(1)->PhysicalFieldNo, 1);
  EXPECT_EQ(cursor.FieldDefs->GetDef(2)->PhysicalFieldNo, 0);

  TNVLVariant v;
  v.SetDataAsString("pq");
  // Entries 0 and 1 both stand for S, so a value written through one is read through the other.
  cursor.SetFieldValue(v, 1, false, nullptr);
  char out[6] = {};
  EXPECT_TRUE(cursor.GetFieldData(0, out, record));
  EXPECT_STREQ(out, "pq");

  cursor.ApplyProjection(vcl::TStringList{"ID", "S"}, vcl::TStringList{"S", ""});
  EXPECT_EQ(cursor.FieldDefs->GetDef(0)->Name(), "S");
  EXPECT_EQ(cursor.FieldDefs->GetDef(1)->Name(), "S");  // no alias: the field's own name
  // A given alias is made unique even against a name that differs only in case, so id becomes id_1
  // next to ID.
  cursor.ApplyProjection(vcl::TStringList{"ID", "S"}, vcl::TStringList{"", "id"});
  EXPECT_EQ(cursor.FieldDefs->GetDef(1)->Name(), "id_1");

  // Three ways to fail: lists of unequal length, an empty projection and an unknown field.
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection({"ID"}, {}); }), 10321);
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection({}, {}); }), 10322);
  EXPECT_EQ(CodeOf([&] { cursor.ApplyProjection({"nope"}, {""}); }), 10323);
}

TEST_F(CursorFixture, PositionsIndexNameRangeAndKeyBuffer) {
  cursor.AtEOF = true;
  cursor.CurrentRecordID = {1234567, 89};
  uint8_t* pos = cursor.SavePosition();
  EXPECT_EQ(MemoryManager->GetMemoryBufferSize(pos), 8);
  // The flags and the record ID are changed after saving, so that the checks below can tell a real
  // restore from values that merely stayed.
  cursor.AtEOF = false;
  cursor.AtBOF = true;
  cursor.CurrentRecordID = {};
  cursor.RestorePosition(pos);
  EXPECT_FALSE(cursor.AtBOF);
  EXPECT_TRUE(cursor.AtEOF);
  EXPECT_EQ(cursor.CurrentRecordID, (TNVLPageItemID{1234567, 89}));
  // The pointer is passed by reference and cleared, so the caller is not left with a freed
  // address.
  cursor.FreePosition(pos);
  EXPECT_EQ(pos, nullptr);

  TNVLIndexDef* ix = cursor.IndexDefs->AddCreated();
  ix->SetName("ByS");
  ix->ObjectID = 55;
  // The lookup ignores case and stores the ID of the index it finds.
  cursor.SetIndexName("bys");
  EXPECT_EQ(cursor.CurrentIndexID, 55);
  EXPECT_TRUE(cursor.IsIndexApplied());
  // An unknown name raises nothing here: the name is kept and the ID falls back to -1.
  cursor.SetIndexName("Missing");
  EXPECT_EQ(cursor.IndexName, "Missing");
  EXPECT_EQ(cursor.CurrentIndexID, -1);

  // Lambdas turn into plain function pointers only without captures, so the counters have to be
  // static to be reachable.
  static int cleared = 0;
  static int freed = 0;
  static const TNVLRecordBitmapRoutines routines = {[](TNVLRecordBitmap*) { ++cleared; },
                                                     [](TNVLRecordBitmap*) { ++freed; }};
  int token = 0;
  // The address of token merely identifies a bitmap. The two routines count their calls and do not
  // look behind the pointer.
  cursor.SetRecordBitmap(reinterpret_cast<TNVLRecordBitmap*>(&token), &routines);
  uint8_t key[1] = {0};
  cursor.ApplyRange(key, nullptr, 1, 0, true, false);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
  cursor.ResetRange();
  EXPECT_FALSE(cursor.IsViewRestricted());
  // Setting the range and resetting it each have to discard the bitmap, since its contents depend
  // on the visible records.
  EXPECT_EQ(cleared, 2);
  // Replacing the bitmap releases the one held until now through its own routine.
  cursor.SetRecordBitmap(nullptr, nullptr);
  EXPECT_EQ(freed, 1);

  uint8_t* keyBuffer = cursor.AllocateKeyRecordBuffer();
  // Filling with 0xEE first shows which bytes the initialisation really writes.
  std::memset(keyBuffer, 0xEE, static_cast<size_t>(cursor.KeyRecordBufferSize));
  cursor.InternalInitKeyBuffer(keyBuffer);
  // Bits 0 to 3 are set, one for each of the four fields.
  EXPECT_EQ(keyBuffer[0], 0x0F);  // four fields, all NULL
  EXPECT_EQ(keyBuffer[cursor.KeyRecordBufferSize - 1], 0);
  cursor.FreeRecordBuffer(keyBuffer);
}

TEST_F(CursorFixture, RenameField) {
  cursor.RenameField("s", "Text");
  EXPECT_EQ(cursor.TableFieldDefs->GetDef(1)->Name(), "Text");
  // A change of case alone is allowed, because the only match for the new name is the field
  // itself.
  cursor.RenameField("text", "TEXT");
  EXPECT_EQ(CodeOf([&] { cursor.RenameField("nope", "X"); }), 30345);
  // The new name clashes with another field, again without regard to case.
  EXPECT_EQ(CodeOf([&] { cursor.RenameField("ID", "text"); }), 30346);
}

// Makes the base class concrete with empty operations; the named object storage under test is the
// inherited one.
class FakeSession : public TNVLBaseSession {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(vcl::TStringList&) override {}
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void FlushBuffers() override {}
};

TEST(NVLBaseSession, NamedObjectsReplaceByIdOrName) {
  FakeSession s;
  EXPECT_EQ(s.SessionID, -1);
  s.SetObject(std::make_unique<TNVLSessionNamedObjectSequenceValue>(7, 10));
  // The same ID replaces the earlier entry, and so does the same name in another case below. Four
  // calls therefore leave two objects.
  s.SetObject(std::make_unique<TNVLSessionNamedObjectSequenceValue>(7, 11));
  s.SetObject(std::make_unique<TNVLSessionNamedObject>("Alpha"));
  s.SetObject(std::make_unique<TNVLSessionNamedObject>("ALPHA"));
  ASSERT_EQ(s.NamedObjects.size(), 2u);
  // The lookup returns the base type, so the cast also proves that the derived object was stored
  // whole.
  auto* seq = dynamic_cast<TNVLSessionNamedObjectSequenceValue*>(s.GetObjectByID(7));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->Value, 11);
  ASSERT_NE(s.GetObjectByName("alpha"), nullptr);
  EXPECT_EQ(s.GetObjectByName("alpha")->Name(), "ALPHA");
  EXPECT_EQ(s.GetObjectByName("beta"), nullptr);
  EXPECT_EQ(s.GetObjectByID(8), nullptr);
}

// --- FindIndex ---

TEST(NVLIndexDefs, FindIndexTable) {
  TNVLFieldDefs fields;
  AddField(fields, "A", aftString, 10);
  AddField(fields, "B", aftString, 10);
  AddField(fields, "N", aftInteger);
  TNVLIndexDefs indexes;
  // The three lists run in parallel, with one entry per column of the index.
  auto add = [&](const char* name, int32_t id, vcl::TStringList cols, vcl::TStringList dirs,
                 vcl::TStringList cases) {
    TNVLIndexDef* d = indexes.AddCreated();
    d->SetName(name);
    d->ObjectID = id;
    d->AssignByNames(cols, dirs, cases);
    return d;
  };
  add("A_ASC", 1, {"A", "B"}, {"ASC", "ASC"}, {"", ""});
  add("A_DESC_NOCASE", 2, {"a"}, {"DESC"}, {"NO_CASE"});
  add("N_NOCASE", 3, {"N"}, {"ASC"}, {"NO_CASE"});
  TNVLIndexDef* tmp = add("TMP", 4, {"B"}, {"DESC"}, {""});
  // A temporary index can be found only by the session recorded as its owner, which the last two
  // rows check.
  tmp->Temporary = true;
  tmp->OwnerSessionID = 7;

  // The expected value is the ObjectID of the index found, or -1 if none fits.
  struct Case {
    vcl::TStringList names, dirs, cases;
    int32_t session;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {{"A"}, {"ASC"}, {""}, 0, 1},                  // leading column of (A, B)
      {{"A", "B"}, {"", ""}, {"", ""}, 0, 1},
      {{"A", "N"}, {"", ""}, {"", ""}, 0, -1},       // no index has N second
      {{"B", "A"}, {"", ""}, {"", ""}, 0, -1},
      {{"A"}, {"DESC"}, {""}, 0, 2},                 // skips the ascending one
      {{"a"}, {"desc"}, {""}, 0, 1},                 // keywords are exact: "desc" accepts both
      {{"A"}, {""}, {"NO_CASE"}, 0, 2},
      {{"A"}, {"DESC"}, {"CASE"}, 0, -1},            // a string field wants a case-sensitive column
      {{"N"}, {""}, {"CASE"}, 0, 3},                 // CASE is ignored for a number
      {{"N"}, {""}, {"NO_CASE"}, 0, 3},
      {{"B"}, {"DESC"}, {""}, 7, 4},                 // the owner sees its temporary index
      {{"B"}, {"DESC"}, {""}, 8, -1},                // another session does not
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(indexes.FindIndex(&c.names, &c.dirs, &c.cases, c.session, &fields), c.expected) << i;
  }
  // A missing list and a list of the wrong length are separate errors: a null pointer raises one
  // of the first three codes, while directions or cases that do not match the names in number
  // raise 10276 and 10277.
  const vcl::TStringList one{"A"}, none;
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(nullptr, &one, &one, 0, &fields); }), 10389);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, nullptr, &one, 0, &fields); }), 10390);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, nullptr, 0, &fields); }), 10391);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &none, &one, 0, &fields); }), 10276);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, &none, 0, &fields); }), 10277);
  EXPECT_TRUE(indexes.IsIndexExists(&one, &one, &one, 0, &fields));
}

// --- Scan conditions with a scripted expression ---

// Offers one index condition on index 10 per CreateIndexScanConditions call,
// extends a key while it has nodes left, and records what the planner asks.
class FakeExpression : public TNVLExpression {
 public:
  void ParseForFilter(TNVLCursor*, const std::string&, bool, bool) override {}
  void ParseForLocate(TNVLCursor*, const std::string&, const vcl::Variant&, bool, bool) override {}
  void ParseForIsAnyRecordMatchCondition(TNVLCursor*, const std::string&, TNVLDataOperator,
                                         const TNVLVariant&) override {}
  void AssignCursor(TNVLCursor* cursor, TNVLAO*, TNVLCursor*) override { boundTo = cursor; }
  void AssignCursorBuffer(uint8_t*, bool) override {}
  bool GetResult() override { return true; }
  bool IsEmpty() override { return nodes.empty(); }
  void CreateIndexScanConditions(TNVLIndexDefs&, TNVLScanSearchConditionArray& conditions, int32_t) override {
    for (int32_t id : offers) {
      TNVLScanSearchCondition c;
      c.IndexID = id;
      c.SearchCondition = scEqual;
      c.CreatedFromExpression = true;
      c.KeyFieldCount = 1;
      c.KeyRecordBufferSize = 4;
      c.KeyRecordBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(4));
      // The two lists grow in step: entry k of one names the expression that supplied node k of
      // the other. RemoveExtractedNodes below depends on this.
      c.ExtractedFromExpressions.push_back(this);
      // The address serves only as an identity and is not read as a node. An even index ID takes
      // element 0, an odd one element 1.
      c.ExtractedNodes.push_back(reinterpret_cast<TNVLExprNode*>(&nodes[static_cast<size_t>(id % 2)]));
      conditions.AddCondition(c);
    }
  }
  // Adds one key field per call and returns false once the index has no further column or the
  // extensions are used up, so a caller can repeat it until it stops.
  bool ExtendMultiFieldIndexCondition(TNVLScanSearchCondition& c, TNVLIndexDef& def) override {
    if (extensions == 0 || c.KeyFieldCount >= def.GetColumnCount()) return false;
    --extensions;
    ++c.KeyFieldCount;
    return true;
  }
  // Counts the nodes that came from this expression in the two chosen conditions. Indexes outside
  // 0 to 255 are skipped, so a caller can pass such a value where it has no second choice.
  void RemoveExtractedNodes(TNVLScanSearchConditionArray& conditions, int32_t a, int32_t b) override {
    for (int32_t chosen : {a, b})
      if (chosen >= 0 && chosen <= 255)
        for (size_t k = 0; k < conditions.Items(chosen)->ExtractedNodes.size(); ++k)
          if (conditions.Items(chosen)->ExtractedFromExpressions[k] == this) ++removed;
  }
  void AddNode(TNVLExprNode*) override { ++returned; }

  std::vector<int32_t> offers;
  // A common stock for all conditions, not a limit for each one.
  int extensions = 0;
  std::vector<int> nodes = std::vector<int>(2);
  int removed = 0;
  int returned = 0;
  TNVLCursor* boundTo = nullptr;
};

TEST(NVLScanSearchConditionArray, PlannerSequence) {
  TNVLIndexDefs indexes;
  for (int32_t id : {10, 11}) {
    TNVLIndexDef* d = indexes.AddCreated();
    d->ObjectID = id;
    d->SetName(std::string("I").append(std::to_string(id)));
    d->AssignByNames({"A", "B", "C"}, {"", "", ""}, {"", "", ""});
  }
  FakeExpression filter;
  filter.offers = {10, 11, 10};
  filter.extensions = 5;
  TNVLScanSearchConditionArray a;
  a.AddExpression(&filter);
  TNVLScanSearchCondition range;
  range.IndexID = 11;
  // This condition does not come from the expression, so it has no extracted nodes and must
  // survive the removal of unused ones.
  a.AddCondition(range);
  a.CreateIndexScanConditionsFromExpressions(indexes, 0);
  // Entry 0 is the array's own starting condition, entry 1 the range and entries 2 to 4 the three
  // offers.
  ASSERT_EQ(a.Count(), 5);
  // Index conditions are extended in list order as far as their three columns
  // allow, until the expression has no extension left.
  EXPECT_EQ(a.Items(1)->KeyFieldCount, 3);
  // The range begins without key fields and uses three of the five extensions. The first offer
  // grows from 1 to 3 with the other two, which leaves the remaining offers at 1.
  EXPECT_EQ(a.Items(2)->KeyFieldCount, 3);
  EXPECT_EQ(a.Items(3)->KeyFieldCount, 1);
  EXPECT_EQ(a.Items(4)->KeyFieldCount, 1);
  EXPECT_EQ(filter.extensions, 0);
  EXPECT_FALSE(a.Items(2)->KeyBufferBorrowed);

  int32_t chosenA = 4, chosenB = 1;  // the range condition and the last offer
  // Drops the offers that were not chosen, entries 2 and 3, and rewrites the indexes passed by
  // reference. The last offer moves from 4 to 2, while the range stays at 1.
  a.RemoveUnusedConditionsCreatedFromExpressions(chosenA, chosenB);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(chosenA, 2);
  EXPECT_EQ(chosenB, 1);
  EXPECT_EQ(a.Items(2)->IndexID, 10);
  a.ExtractChosenConditionsFromExpressions(chosenA, chosenB);
  // One node and not two, because the range has none to remove.
  EXPECT_EQ(filter.removed, 1);
  a.ReturnExtractedConditionsToExpressions(chosenA, chosenB);
  EXPECT_EQ(filter.returned, 1);

  TNVLScanSearchCondition empty;
  EXPECT_EQ(CodeOf([&] { a.AddCondition(empty); }), 10388);
  // Three conditions are left, so index 3 is one past the end.
  EXPECT_EQ(CodeOf([&] { a.Delete(3); }), 10413);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 2);

  FakeCursor cursor;
  cursor.SetSQLFilter(&filter, nullptr, nullptr);
  // Setting the filter binds the expression to this cursor, which it needs before it can be
  // evaluated on records.
  EXPECT_EQ(filter.boundTo, &cursor);
  EXPECT_TRUE(cursor.IsFilterApplied());
}

TEST(NVLScanSearchCondition, AssignCopiesABorrowedKey) {
  uint8_t key[4] = {1, 2, 3, 4};
  // The argument marks the key as borrowed, so the condition must not free the local array.
  TNVLScanSearchCondition borrowed(true);
  borrowed.KeyRecordBuffer = key;
  borrowed.KeyRecordBufferSize = 4;
  borrowed.IndexID = 3;
  TNVLScanSearchCondition copy;
  copy.Assign(borrowed);
  // The copy gets its own buffer and therefore no longer counts as borrowed. It stays valid after
  // the original key is gone.
  ASSERT_NE(copy.KeyRecordBuffer, key);
  EXPECT_EQ(std::memcmp(copy.KeyRecordBuffer, key, 4), 0);
  EXPECT_FALSE(copy.KeyBufferBorrowed);
  borrowed.ClearKeyRecordBuffer();  // borrowed: not freed, only dropped
  EXPECT_EQ(key[0], 1);
}

}  // namespace
