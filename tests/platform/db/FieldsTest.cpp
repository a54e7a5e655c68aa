// Every field type reading and writing its native buffer format, the
// conversions between the value forms, nulls and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "tests/support/FakeDataSet.h"

using namespace vcl;
using nvltest::TFakeDataSet;

namespace {

using nvltest::Hex;

// Hands back an open data set with one column named F and no rows. The columns are filled in
// before Open because the tests fetch their field by index straight afterwards. The returned
// pointer owns the data set, so a field taken from it must not be used once that pointer is gone.
std::unique_ptr<TFakeDataSet, TComponentFree> OneColumn(TFieldType t, int32_t size) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = {{"F", t, size}};
  ds->Open();
  return ds;
}

// The native bytes the fake holds for column 0 of row 0.
std::string Stored(TFakeDataSet& ds) {
  // Byte 0 of the record is the flag that tells a value from a null, and the value starts at byte
  // 1. Everything after the flag is taken as the value, so this works for a record with a single
  // column only; at(0) throws if there is no row yet.
  const auto& data = ds.Rows.at(0).Data;
  return data[0] ? Hex(data.data() + 1, data.size() - 1) : "null";
}

}  // namespace

// Each case runs its setter in a fresh append, posts, and compares the raw record before reading
// the text back. The look at the bytes matters: a setter and a getter that shared the same wrong
// layout would still agree with each other.
TEST(Fields, EveryTypeWritesAndReadsItsNativeFormat) {
  struct Case {
    TFieldType Type;
    int32_t Size;
    void (*Set)(TField&);
    // Two hex digits per byte over the whole slot, so terminators and padding count: "xy" in a
    // three-character field is 78 79 followed by two zero bytes.
    const char* Native;  // little-endian bytes
    const char* Text;    // AsString read back
  };
  // Size 4 cuts "abcdef" to "abcd" and adds a zero byte, five bytes in all, while wide text of
  // size 3 takes four 16-bit units. A time is a count of milliseconds: 1:02:03.004 is 3723004, or
  // 0x38CEFC, stored as fc ce 38 00. Currency and BCD columns hold doubles, a true Boolean is
  // ffff, and a time stamp is six 16-bit parts (07d4 is 2004) with 32-bit milliseconds last.
  const Case cases[] = {
      {ftString, 4, [](TField& f) { f.SetAsString("abcdef"); }, "6162636400", "abcd"},
      {ftString, 4, [](TField& f) { f.SetAsInteger(-7); }, "2d37000000", "-7"},
      {ftFixedChar, 3, [](TField& f) { f.SetAsString("xy"); }, "78790000", "xy"},
      {ftWideString, 3, [](TField& f) { f.SetAsString("h\xe9llo"); }, "6800e9006c000000", "h\xe9l"},
      {ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, "feff", "-2"},
      {ftInteger, 0, [](TField& f) { f.SetAsString("305419896"); }, "78563412", "305419896"},
      {ftAutoInc, 0, [](TField& f) { f.SetAsFloat(2.5); }, "02000000", "2"},  // halves to even
      {ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, "ffff", "65535"},
      {ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(-2); }, "feffffffffffffff", "-2"},
      {ftFloat, 0, [](TField& f) { f.SetAsFloat(1.5); }, "000000000000f83f", "1.5"},
      {ftCurrency, 0, [](TField& f) { f.SetAsCurrency(Currency::FromScaled(12345)); }, "8d976e1283c0f33f", "1.2345"},
      {ftBCD, 4, [](TField& f) { f.SetAsString("-0.5"); }, "000000000000e0bf", "-0.5"},
      {ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, "ffff", "True"},
      {ftBoolean, 0, [](TField& f) { f.SetAsString("f"); }, "0000", "False"},
      // 2004-02-29 is day 731640 counted from 0001-01-01 as day 1.
      {ftDate, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(2004, 2, 29)); }, "f8290b00", "2/29/2004"},
      {ftTime, 0, [](TField& f) { f.SetAsDateTime(EncodeTime(1, 2, 3, 4)); }, "fcce3800", "1:02:03 AM"},
      // (731640 days) * 86400000 + 12 h in milliseconds.
      {ftDateTime, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(2004, 2, 29) + 0.5); }, "0000273c0cbfcc42",
       "2/29/2004 12:00:00 PM"},
      {ftTimeStamp, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(2004, 2, 29) + EncodeTime(13, 14, 15, 16)); },
       "d4070200" "1d000d00" "0e000f00" "10000000", "2/29/2004 1:14:15 PM"},
      {ftBytes, 3, [](TField& f) { f.SetAsString("ab"); }, "616200", std::string("ab\0", 3).c_str()},
      // Length 3, then the bytes.
      {ftVarBytes, 5, [](TField& f) { f.SetAsString("xyz"); }, "030078797a", "xyz"},
      {ftGuid, 38, [](TField& f) { f.SetAsString("{12345678-1234-1234-1234-123456789ABC}"); },
       "7b31323334353637382d313233342d313233342d313233342d3132333435363738394142437d00",
       "{12345678-1234-1234-1234-123456789ABC}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.Type));
    auto ds = OneColumn(c.Type, c.Size);
    TField* f = ds->Fields()[0];
    // The field and the fake each work out the width of the slot, and the two must agree or the
    // field would read past its value or short of it.
    EXPECT_EQ(f->DataSize(), nvltest::NativeSize(c.Type, c.Size));
    ds->Append();
    EXPECT_TRUE(f->IsNull());
    c.Set(*f);
    ds->Post();
    EXPECT_EQ(Stored(*ds), c.Native);
    // The expected text for ftBytes has a zero as its third byte, where a comparison with a plain
    // C string would stop. Its content is covered by the stored bytes above.
    if (c.Type != ftBytes) {
      EXPECT_EQ(f->AsString(), c.Text);
    }
    // Clearing a posted value must bring back the null state for every type, and reading a null is
    // no error: numbers and dates also give empty text and a null Variant.
    ds->Edit();
    f->Clear();
    ds->Post();
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_TRUE(f->Value().IsNull());
  }
}

// Only the reading side runs in this test, so byte patterns that the setters do not produce can be
// tried as well.
TEST(Fields, NativeBuffersReadBack) {
  // Buffers written straight into the record (as a data set's cursor hands
  // them over) read through the typed accessors.
  struct Case {
    TFieldType Type;
    int32_t Size;
    std::vector<uint8_t> Native;
    bool (*Check)(TField&);
  };
  // The bytes 00 80 are 0x8000, which is -32768 as a signed 16-bit value and 32768 as a word. Any
  // nonzero Boolean is true, so 01 00 counts although the setter writes ffff. The time 0x0036EE80
  // is 3600000 ms, one hour, or 1/24 of a day. The ftString value fills its slot with no
  // terminator, so the read has to stop at Size.
  const Case cases[] = {
      {ftSmallint, 0, {0x00, 0x80}, [](TField& f) { return f.AsInteger() == -32768; }},
      {ftWord, 0, {0x00, 0x80}, [](TField& f) { return f.AsInteger() == 32768; }},
      {ftBoolean, 0, {0x01, 0x00}, [](TField& f) { return f.AsBoolean(); }},
      {ftLargeint, 0, {0, 0, 0, 0, 0, 0, 0, 0x80},
       [](TField& f) { return f.AsLargeInt() == INT64_MIN && f.Value().VType() == varInt64; }},
      {ftDate, 0, {0x5a, 0x95, 0x0a, 0x00}, [](TField& f) { return f.AsDateTime() == 0.0; }},  // 693594
      {ftTime, 0, {0x80, 0xee, 0x36, 0x00}, [](TField& f) { return f.AsDateTime() == 0.041666666666666664; }},
      // Day 693593 at 06:00 is -1.25: whole days back, the time forward.
      {ftDateTime, 0, {}, [](TField& f) { return f.AsDateTime() == -1.25; }},
      {ftString, 3, {'a', 'b', 'c', 'd'}, [](TField& f) { return f.AsString() == "abc"; }},
      {ftWideString, 2, {0x41, 0x00, 0x42, 0x00, 0x43, 0x00},
       [](TField& f) { return static_cast<TWideStringField&>(f).AsWideString() == u"AB"; }},
      // A damaged length prefix reads no further than the field's bytes.
      {ftVarBytes, 4, {0xff, 0xff, 1, 2}, [](TField& f) { return f.AsString() == std::string("\x01\x02"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.Type));
    auto ds = CreateUnowned<TFakeDataSet>();
    ds->Columns = {{"F", c.Type, c.Size}};
    std::vector<uint8_t> native = c.Native;
    // The vector must be grown to 8 bytes before the double is stored into it. Day 693594 is date
    // zero, so day 693593 gives -1, and 6 * 3600000 ms is a quarter of a day, written as -1.25 in
    // this date form.
    if (c.Type == ftDateTime) {
      native.resize(8);
      StoreLEDouble(native.data(), 693593.0 * 86400000 + 6 * 3600000);
    }
    // The row goes in before Open, so that opening lands on it and the field reads these bytes.
    // OneColumn opens an empty data set and cannot be used for this.
    ds->AddRow({native});
    ds->Open();
    EXPECT_TRUE(c.Check(*ds->Fields()[0]));
  }
}

// Each setter has to throw the right class of error with the right text and leave the field null.
// The second half covers refused sizes and fields that have no data set.
TEST(Fields, RefusedValues) {
  struct Case {
    TFieldType Type;
    int32_t Size;
    void (*Set)(TField&);
    // Null means that any EDatabaseError will do and its text is not compared. Cases marked
    // Conversion need a text, since their handler compares it unconditionally.
    const char* Message;
    bool Conversion = false;  // the platform's conversion error rather than the data set's
  };
  // The value 1 << 40 is reported in full as 1099511627776, so the range is checked on 64 bits
  // before any narrowing. Byte fields refuse what does not fit instead of cutting it as ftString
  // does: an ftVarBytes of size 4 spends 2 bytes on the length and has room for 2, so "abc" fails.
  const Case cases[] = {
      {ftSmallint, 0, [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
      {ftWord, 0, [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
      {ftInteger, 0, [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); },
       "1099511627776 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"},
      {ftInteger, 0, [](TField& f) { f.SetAsFloat(NAN); }, nullptr},
      {ftInteger, 0, [](TField& f) { f.SetAsString("12x"); }, "'12x' is not a valid integer value for field 'F'"},
      {ftBoolean, 0, [](TField& f) { f.SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'F'"},
      {ftFloat, 0, [](TField& f) { f.SetAsString("1,5x"); }, "'1,5x' is not a valid floating point value for field 'F'"},
      // Text beyond the range of a double is refused, not stored as an infinity.
      {ftFloat, 0, [](TField& f) { f.SetAsString("1e400"); }, "'1e400' is not a valid floating point value", true},
      {ftFloat, 0, [](TField& f) { f.SetAsString("-1.8e308"); }, "'-1.8e308' is not a valid floating point value", true},
      {ftCurrency, 0, [](TField& f) { f.SetAsString("2e308"); }, "'2e308' is not a valid floating point value", true},
      {ftInteger, 0, [](TField& f) { f.SetAsBoolean(true); }, "Cannot access field 'F' as type Boolean"},
      {ftVarBytes, 4, [](TField& f) { f.SetAsString("abc"); }, "Invalid field size"},
      {ftBytes, 2, [](TField& f) { f.SetAsString("abc"); }, "Invalid field size"},
      {ftDate, 0, [](TField& f) { f.SetAsString("31/31/2004"); }, "'31/31/2004' is not a valid date and time for field 'F'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.Type));
    auto ds = OneColumn(c.Type, c.Size);
    ds->Append();
    try {
      c.Set(*ds->Fields()[0]);
      // Reached only if the setter did not throw. The failure is recorded and the null check after
      // the handlers still runs.
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& e) {
      // The handler that is entered shows which class was thrown, so each one checks the flag: a
      // data set error must not come from a Conversion case, and the other handler tests the
      // reverse.
      EXPECT_FALSE(c.Conversion) << e.Message();
      if (c.Message) {
        EXPECT_EQ(e.BareMessage(), c.Message);
      }
    } catch (const EConvertError& e) {
      EXPECT_TRUE(c.Conversion) << e.Message();
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_TRUE(ds->Fields()[0]->IsNull()) << "a refused value writes nothing";
  }
  // Sizes the types refuse.
  TIntegerField i(nullptr);
  // SetSize is refused on a bare field, with no data set or open cursor needed: an integer takes
  // no size of 4.
  EXPECT_THROW(i.SetSize(4), EDatabaseError);
  TGuidField g(nullptr);
  // A GUID field holds the 38 characters of the braced form, so 36, the length without braces, is
  // refused.
  EXPECT_THROW(g.SetSize(36), EDatabaseError);
  TVarBytesField v(nullptr);
  EXPECT_THROW(v.SetSize(0), EDatabaseError);
  // One byte has no room for the length: only the empty value fits.
  auto one = OneColumn(ftVarBytes, 1);
  one->Append();
  one->Fields()[0]->SetAsString("");
  EXPECT_EQ(one->Fields()[0]->AsString(), "");
  EXPECT_THROW(one->Fields()[0]->SetAsString("a"), EDatabaseError);
  // Drops the append that is still pending after the refused value, so the data set is not
  // destroyed in the middle of an edit.
  one->Cancel();
  TStringField s(nullptr);
  EXPECT_THROW(s.SetSize(-1), EDatabaseError);
  EXPECT_THROW(s.AsString(), EDatabaseError) << "a field without a data set";
}

// The size limit counts UTF-16 units, not characters, and U+1F600 takes two of them. A cut that
// would fall between the two halves moves back by one unit, so the stored text can be shorter than
// Size.
TEST(Fields, WideStringsAreCutAtACodePointBoundary) {
  struct Case {
    int32_t Size;
    std::u16string Value, Stored;
  };
  // In the first case the value has 5 units and the limit is 4, which would leave a high surrogate
  // at the end, so 3 units are kept. With size 1 the same step leaves nothing. In "a", U+1F600,
  // "b" the cut at 3 falls just behind the pair and needs no step back.
  const Case cases[] = {
      {4, u"abc\U0001F600", u"abc"},      // the pair would be split: it goes whole
      {4, u"ab\U0001F600", u"ab\U0001F600"},  // it fits exactly
      {1, u"\U0001F600", u""},
      {3, u"a\U0001F600b", u"a\U0001F600"},
      {3, u"ab\xD800", u"ab\xD800"},        // a lone high surrogate that is not cut stays
      {2, u"a\xDC00" u"b", u"a\xDC00"},        // a cut after a lone low surrogate splits nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    auto ds = OneColumn(ftWideString, c.Size);
    ds->Append();
    auto& f = static_cast<TWideStringField&>(*ds->Fields()[0]);
    f.SetAsWideString(c.Value);
    // Checked once in the pending edit and again after Post: the cut is made when the value is
    // set, and posting must not alter it further.
    EXPECT_EQ(f.AsWideString(), c.Stored);
    ds->Post();
    EXPECT_EQ(f.AsWideString(), c.Stored);
  }
}

TEST(Fields, BlobsGoThroughTheDataSetsStreams) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = {{"ID", ftInteger, 0}, {"DATA", ftBlob, 0}, {"NOTE", ftMemo, 0}};
  ds->Open();
  auto* data = static_cast<TBlobField*>(ds->FieldByName("DATA"));
  auto* note = ds->FieldByName("NOTE");
  EXPECT_TRUE(data->IsBlob());
  EXPECT_EQ(dynamic_cast<TMemoField*>(note) != nullptr, true);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(1);
  EXPECT_TRUE(data->IsNull());
  TMemoryStream src;
  // Zero bytes and 0xff are included because BLOB data has to be carried by length. Code that
  // treated it as a C string would lose everything from the first byte on.
  const char bytes[] = {'\x00', '\x01', '\x02', '\xff'};
  src.WriteBuffer(bytes, 4);
  // The source stream stands at its end after the write, yet all 4 bytes are expected in the
  // field, so loading has to start from the beginning of the stream and not from its current
  // position.
  data->LoadFromStream(src);
  EXPECT_TRUE(data->Modified);
  note->SetAsString("hello");
  ds->Post();
  EXPECT_EQ(data->AsBytes(), std::string(bytes, 4));
  EXPECT_EQ(note->AsString(), "hello");
  EXPECT_EQ(note->Value().AsString(), "hello");
  TMemoryStream out;
  data->SaveToStream(out);
  EXPECT_EQ(out.Size(), 4);
  // Post has ended the edit, so the same setter that worked above is now refused.
  EXPECT_THROW(note->SetAsString("x"), EDatabaseError) << "writing a BLOB outside edit";
}

TEST(Fields, BlobModifiedIsClearedWhenTheRecordChanges) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = {{"ID", ftInteger, 0}, {"DATA", ftBlob, 0}};
  // More than one row is needed, as the scroll case has to find a next record to move to.
  ds->Fill(3);
  // Persistent fields, so that the BLOB field outlives a close.
  auto* id = new TIntegerField(ds.get());
  // The data set is passed as owner and frees the field, so there is no delete here. FieldName and
  // SetDataSet come before Open, so that opening binds these objects to the columns.
  id->FieldName = "ID";
  id->SetDataSet(ds.get());
  auto* data = new TBlobField(ds.get());
  data->FieldName = "DATA";
  data->SetDataSet(ds.get());
  ds->Open();
  struct Case {
    const char* Name;
    void (*Finish)(TDataSet&);
  };
  // The last two cases leave the edited record without calling Post or Cancel. "scroll" stands
  // before "first" on purpose of order: Next moves to the second record, so First then has a real
  // move to make.
  const Case cases[] = {
      {"post", [](TDataSet& d) { d.Post(); }},
      {"cancel", [](TDataSet& d) { d.Cancel(); }},
      {"scroll", [](TDataSet& d) { d.Next(); }},
      {"first", [](TDataSet& d) { d.First(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ds->Edit();
    data->SetAsString("bytes");
    // Without this the check after Finish could pass for a flag that was never set.
    ASSERT_TRUE(data->Modified);
    c.Finish(*ds);
    EXPECT_FALSE(data->Modified);
  }
  // A post that fails keeps the edit, and with it the modified value.
  ds->Edit();
  data->SetAsString("kept");
  ds->FailPosts = 1;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_TRUE(data->Modified);
  // The failed post left the data set in edit, so Cancel is valid, and it is what finally clears
  // the flag.
  ds->Cancel();
  EXPECT_FALSE(data->Modified);
  ds->Edit();
  data->SetAsString("x");
  // Closing with the edit still open must clear the flag too. It can be read afterwards only
  // because the field is persistent.
  ds->Close();
  EXPECT_FALSE(data->Modified);
}

TEST(Fields, ValueFormsAndAssign) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = {{"I", ftInteger, 0}, {"S", ftString, 8}, {"D", ftDateTime, 0}, {"B", ftBytes, 2}, {"W", ftWideString, 4}};
  ds->Open();
  ds->Append();
  ds->FieldByName("I")->SetValue(Variant("42"));
  // Assign reads the pending, not yet posted value of I: the text "42" became the integer 42 and
  // turns back into text for S.
  ds->FieldByName("S")->Assign(*ds->FieldByName("I"));
  ds->FieldByName("D")->SetValue(Variant::FromDate(1.5));
  // A byte field takes an array Variant with one element per byte, so two elements fill its size
  // of 2.
  ds->FieldByName("B")->SetValue(VarArrayOf({Variant(uint8_t{7}), Variant(uint8_t{8})}));
  ds->FieldByName("W")->SetValue(Variant(u"\u20ac1"));
  ds->Post();
  EXPECT_EQ(ds->FieldByName("S")->AsString(), "42");
  // Value gives the field's own type, not the type that was set: a text Variant went in and
  // varInteger comes out.
  EXPECT_EQ(ds->FieldByName("I")->Value().VType(), varInteger);
  EXPECT_EQ(ds->FieldByName("D")->Value().VType(), varDate);
  EXPECT_EQ(ds->FieldByName("D")->AsFloat(), 1.5);
  const Variant b = ds->FieldByName("B")->Value();
  ASSERT_TRUE(b.IsArray());
  EXPECT_EQ(b.GetElement(1).AsInteger(), 8);
  EXPECT_EQ(ds->FieldByName("W")->Value().AsWideString(), u"\u20ac1");
  // The euro sign U+20AC is the single byte 0x80 in Windows-1252. The literal is in two pieces so
  // that the hex escape does not swallow the digit 1.
  EXPECT_EQ(ds->FieldByName("W")->AsString(), "\x80" "1") << "8-bit text through the code page";
  ds->Edit();
  ds->FieldByName("I")->SetValue(Variant::Null());
  ds->FieldByName("S")->Assign(*ds->FieldByName("I"));
  EXPECT_TRUE(ds->FieldByName("S")->IsNull()) << "null stays null";
  ds->Cancel();
  // OnValidate sees the value being written, OnChange the value written.
  std::string validated, changed;
  TField* s = ds->FieldByName("S");
  // During validation the new value is reached as raw native bytes, which for a string field are
  // zero-terminated characters, hence the cast. The text is copied at once instead of keeping the
  // pointer.
  s->OnValidate = [&](TField& f) { validated = static_cast<const char*>(f.ValidatingBuffer()); };
  s->OnChange = [&](TField& f) { changed = f.AsString(); };
  ds->Edit();
  s->SetAsString("new");
  EXPECT_EQ(validated, "new");
  EXPECT_EQ(changed, "new");
  ds->Cancel();
}

namespace {
// Stores time stamps as a bare TDateTime (8 bytes in a 16-byte slot), as an
// engine cursor might, converting in the hook.
class THookedFake : public TFakeDataSet {
 public:
  using TFakeDataSet::TFakeDataSet;
  // Field types in the order in which the hook was called, for both directions.
  std::vector<TFieldType> Seen;
  // With toNative set, source is the field's value form and dest the record's slot; otherwise the
  // roles are swapped. Everything but time stamps goes on to the base class after being logged.
  void DataConvert(TField* field, const void* source, void* dest, bool toNative) override {
    Seen.push_back(field->DataType());
    if (field->DataType() != ftTimeStamp) {
      TFakeDataSet::DataConvert(field, source, dest, toNative);
      return;
    }
    if (toNative) {
      const TDateTime v = TSQLTimeStamp::Load(static_cast<const uint8_t*>(source)).ToDateTime();
      // The double covers only 8 of the 16 bytes, so the slot is zeroed first to keep stale bytes
      // out of the record. The order matters, since clearing afterwards would wipe the value.
      std::memset(dest, 0, TSQLTimeStamp::kSize);
      StoreLEDouble(dest, v);
    } else {
      TSQLTimeStamp::FromDateTime(LoadLEDouble(source)).Store(static_cast<uint8_t*>(dest));
    }
  }
};
}  // namespace

TEST(Fields, ConversionHookSeesEveryValueFormAccess) {
  auto ds = CreateUnowned<THookedFake>();
  ds->Columns = {{"D", ftDate, 0}, {"T", ftTimeStamp, 0}, {"W", ftWideString, 3}, {"I", ftInteger, 0}};
  ds->Open();
  ds->Append();
  ds->FieldByName("D")->SetAsDateTime(2.0);
  ds->FieldByName("T")->SetAsDateTime(3.5);
  ds->FieldByName("W")->SetAsString("w");
  ds->FieldByName("I")->SetAsInteger(1);
  ds->Post();
  // The integer was written too but is absent from the list: it does not pass through the hook,
  // while the date, time stamp and wide string do, once each.
  EXPECT_EQ(ds->Seen, (std::vector<TFieldType>{ftDate, ftTimeStamp, ftWideString}));
  // Skips the null flag in front of the column's value, then reads a plain double, which proves
  // that the hook's own format reached the record.
  EXPECT_EQ(LoadLEDouble(ds->Rows[0].Data.data() + ds->ColumnOffset(1) + 1), 3.5);
  // Emptied so that the last check sees reads only.
  ds->Seen.clear();
  EXPECT_EQ(ds->FieldByName("T")->AsDateTime(), 3.5);
  EXPECT_EQ(ds->FieldByName("I")->AsInteger(), 1);
  EXPECT_EQ(ds->Seen, (std::vector<TFieldType>{ftTimeStamp}));
}
