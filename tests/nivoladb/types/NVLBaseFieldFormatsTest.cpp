// The format agreement between the engine's record-buffer field routines
// (GetFieldData/SetFieldData) and the data-set framework's fields: a data set
// whose field access goes straight to an engine memory record, every declared
// type written through its framework field, the engine's bytes compared with
// the expected buffer, and the value read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "tests/support/FakeDataSet.h"

using namespace nvl;
using vcl::TField;

namespace {

using nvltest::Hex;

// One record in the engine's memory layout, read and written only through the
// engine's field routines.
class TEngineRecordDataSet : public nvltest::TFakeDataSet {
 public:
  using TFakeDataSet::TFakeDataSet;
  TNVLFieldDefs Defs;
  std::vector<uint8_t> Record;

  void Prepare() {
    Defs.RecalcFieldOffsets();
    Record.assign(static_cast<size_t>(Defs.GetMemoryRecordBufferSize()), 0);
    for (int32_t i = 0; i < Defs.GetCount(); ++i) SetNullFlag(true, i, Record.data());
    AddRow({});
  }
  bool GetFieldData(TField* field, void* buffer) override {
    return nvl::GetFieldData(field->FieldNo() - 1, Defs, buffer, Record.data());
  }
  void SetFieldData(TField* field, const void* buffer) override {
    nvl::SetFieldData(field->FieldNo() - 1, Defs, buffer, Record.data());
  }
  using TFakeDataSet::GetFieldData;
  using TFakeDataSet::SetFieldData;
  std::string EngineBytes(int32_t fieldNo) const {
    const TNVLFieldDef& d = *Defs.GetDef(fieldNo);
    return Hex(Record.data() + d.MemoryOffset, static_cast<size_t>(d.MemoryDataSize));
  }
};

std::unique_ptr<TEngineRecordDataSet, vcl::TComponentFree> EngineDataSet(TNVLAdvancedFieldType type, int32_t size) {
  auto ds = vcl::CreateUnowned<TEngineRecordDataSet>();
  TNVLFieldDef* f = ds->Defs.AddCreated();
  f->SetName("F");
  f->ObjectID = 1;
  // A GUID column always holds its 38 characters.
  f->SetFieldDefDataType(type, type == aftGuid ? 38 : size);
  vcl::TFieldType ft = NVLAdvFieldTypeToFieldType(type);
  ds->Columns = {{"F", ft, type == aftGuid ? 38 : (IsSizebleFieldType(type) ? size : 0)}};
  ds->Prepare();
  ds->Open();
  return ds;
}

// Bytes the engine's GetFieldData writes into the framework's buffer, and
// SetFieldData reads from it.
int32_t EngineTransfer(const TNVLFieldDef& d) {
  switch (d.AdvancedFieldType) {
    case aftShortint:
      return 2;
    case aftCardinal:
    case aftSingle:
    case aftExtended:
      return 8;
    default:
      return IsBLOBFieldType(d.AdvancedFieldType) ? 0 : d.MemoryDataSize;
  }
}

}  // namespace

TEST(FieldFormats, NoDeclaredTypeTransfersMoreThanItsFrameworkFieldHolds) {
  for (int t = aftChar; t <= aftGuid; ++t) {
    const auto type = static_cast<TNVLAdvancedFieldType>(t);
    const int32_t size = IsSizebleFieldType(type) ? 7 : 0;
    SCOPED_TRACE(AftToStr(type));
    auto ds = EngineDataSet(type, size);
    TField* f = ds->Fields()[0];
    const TNVLFieldDef& d = *ds->Defs.GetDef(0);
    switch (type) {
      case aftDateTime:
      case aftTimeStamp:
        // The engine's date-time record is converted by the data set, not
        // copied as it stands; its size still fits the framework's buffer.
        EXPECT_LE(EngineTransfer(d), f->DataSize());
        break;
      case aftByte:
      case aftAutoIncShortint:
      case aftAutoIncSmallint:
      case aftAutoIncByte:
      case aftAutoIncWord:
        // Narrower than the field: the low bytes of a zeroed buffer.
        EXPECT_LT(EngineTransfer(d), f->DataSize());
        break;
      default:
        EXPECT_EQ(EngineTransfer(d), f->DataSize());
    }
  }
}

TEST(FieldFormats, EngineBuffersOfEveryDeclaredType) {
  struct Case {
    TNVLAdvancedFieldType Type;
    int32_t Size;
    void (*Set)(TField&);
    const char* Engine;  // the engine record's bytes of the field, little-endian
    const char* Text;    // AsString read back through the engine
  };
  const Case cases[] = {
      {aftChar, 3, [](TField& f) { f.SetAsString("xy"); }, "78790000", "xy"},
      {aftString, 4, [](TField& f) { f.SetAsString("abcdef"); }, "6162636400", "abcd"},
      {aftWideChar, 2, [](TField& f) { f.SetAsString("h\xe9"); }, "6800e9000000", "h\xe9"},
      {aftWideString, 3, [](TField& f) { f.SetAsString("abcd"); }, "6100620063000000", "abc"},
      {aftShortint, 0, [](TField& f) { f.SetAsInteger(-2); }, "fe", "-2"},
      {aftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, "feff", "-2"},
      {aftInteger, 0, [](TField& f) { f.SetAsInteger(305419896); }, "78563412", "305419896"},
      {aftLargeint, 0, [](TField& f) { f.SetAsLargeInt(-2); }, "feffffffffffffff", "-2"},
      {aftByte, 0, [](TField& f) { f.SetAsInteger(200); }, "c8", "200"},
      {aftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, "ffff", "65535"},
      {aftCardinal, 0, [](TField& f) { f.SetAsLargeInt(4000000000); }, "00286bee", "4000000000"},
      {aftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); }, "07000000", "7"},
      {aftAutoIncLargeint, 0, [](TField& f) { f.SetAsLargeInt(7); }, "0700000000000000", "7"},
      {aftAutoIncSmallint, 0, [](TField& f) { f.SetAsInteger(300); }, "2c01", "300"},
      {aftSingle, 0, [](TField& f) { f.SetAsFloat(1.5); }, "0000c03f", "1.5"},
      {aftDouble, 0, [](TField& f) { f.SetAsFloat(1.5); }, "000000000000f83f", "1.5"},
      {aftExtended, 0, [](TField& f) { f.SetAsFloat(1.5); }, "00000000000000c0ff3f", "1.5"},
      {aftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, "ffff", "True"},
      {aftCurrency, 0, [](TField& f) { f.SetAsFloat(1.2345); }, "8d976e1283c0f33f", "1.2345"},
      // The engine's day number and millisecond count are the framework's
      // native date and time as they stand.
      {aftDate, 0, [](TField& f) { f.SetAsDateTime(vcl::EncodeDate(2004, 2, 29)); }, "f8290b00", "2/29/2004"},
      {aftTime, 0, [](TField& f) { f.SetAsDateTime(vcl::EncodeTime(1, 2, 3, 4)); }, "fcce3800", "1:02:03 AM"},
      {aftBytes, 3, [](TField& f) { f.SetAsString("ab"); }, "616200", nullptr},
      {aftVarBytes, 5, [](TField& f) { f.SetAsString("xyz"); }, "030078797a", "xyz"},
      {aftGuid, 0, [](TField& f) { f.SetAsString("{00000000-0000-0000-0000-00000000000A}"); },
       "7b30303030303030302d303030302d303030302d303030302d3030303030303030303030417d00",
       "{00000000-0000-0000-0000-00000000000A}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AftToStr(c.Type));
    auto ds = EngineDataSet(c.Type, c.Size);
    TField* f = ds->Fields()[0];
    ds->Edit();
    EXPECT_TRUE(f->IsNull());
    c.Set(*f);
    EXPECT_EQ(ds->EngineBytes(0), c.Engine);
    if (c.Text) {
      EXPECT_EQ(f->AsString(), c.Text);
    }
    f->Clear();
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(CheckNullFlag(0, ds->Record.data()));
    ds->Cancel();
  }
}

TEST(FieldFormats, EmptyTextIsNullInTheEngine) {
  auto ds = EngineDataSet(aftString, 5);
  ds->Edit();
  ds->Fields()[0]->SetAsString("a");
  EXPECT_FALSE(ds->Fields()[0]->IsNull());
  ds->Fields()[0]->SetAsString("");
  EXPECT_TRUE(ds->Fields()[0]->IsNull());
  ds->Cancel();
}

// A text reaches the record up to its terminator; the rest of the field is zero,
// whatever followed the terminator in the caller's buffer (keys and stored records
// are built from these bytes as they are). A caller's buffer that ends at the
// terminator is not read past it.
TEST(FieldFormats, TextFieldsHoldZerosPastTheTerminator) {
  struct Case {
    TNVLAdvancedFieldType Type;
    int32_t Size;
    std::vector<uint8_t> Text;  // with its terminator
  };
  const Case cases[] = {
      {aftString, 12, {'a', 'b', 0}},
      {aftChar, 8, {'x', 0}},
      {aftWideString, 6, {'a', 0, 0x01, 0x04, 0, 0}},
      {aftWideChar, 4, {0x00, 0x01, 0, 0}},  // a low byte of 0 inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TNVLFieldDefs defs;
    TNVLFieldDef* f = defs.AddCreated();
    f->SetName("F");
    f->SetFieldDefDataType(c.Type, c.Size);
    defs.RecalcFieldOffsets();
    const auto width = static_cast<size_t>(f->MemoryDataSize);
    ASSERT_GT(width, c.Text.size());
    std::vector<uint8_t> record(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0xCC);
    // A longer text first: none of it may survive the shorter one.
    std::vector<uint8_t> full(width, 0x5A);
    full[width - 1] = 0;
    if (IsWideStringFieldType(c.Type)) full[width - 2] = 0;
    SetFieldData(0, defs, full.data(), record.data());
    std::vector<uint8_t> garbage(width, 0xEE);
    std::copy(c.Text.begin(), c.Text.end(), garbage.begin());
    SetFieldData(0, defs, garbage.data(), record.data());
    std::vector<uint8_t> expected(width, 0);
    std::copy(c.Text.begin(), c.Text.end(), expected.begin());
    const uint8_t* field = record.data() + f->MemoryOffset;
    EXPECT_EQ(std::vector<uint8_t>(field, field + width), expected);
    const std::vector<uint8_t> exact(c.Text);  // nothing past the terminator to read
    SetFieldData(0, defs, exact.data(), record.data());
    EXPECT_EQ(std::vector<uint8_t>(field, field + width), expected);
  }
}
