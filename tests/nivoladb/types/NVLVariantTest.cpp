#include "nivoladb/types/NVLVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Conversions.h"
#include "nivoladb/types/NVLExcept.h"

#include "support/EngineErrors.h"

namespace {

using namespace nvl;

using nvltest::CodeOf;

TEST(NVLVariant, EmptyStringIsNull) {
  TNVLVariant v(bftVarchar);
  v.SetDataAsString("");
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);

  TNVLVariant untyped;
  untyped.SetDataAsString("");
  EXPECT_TRUE(untyped.GetIsNull());
  EXPECT_EQ(untyped.DataType(), bftVarchar);

  TNVLVariant w;
  w.SetDataAsWideString(u"\u0100");  // a unit with a zero low byte is not the terminator
  EXPECT_FALSE(w.GetIsNull());
  EXPECT_EQ(w.GetDataAsWideString(), u"\u0100");
  EXPECT_EQ(w.DataSize(), 4);
  w.SetDataAsWideString(u"");
  EXPECT_TRUE(w.GetIsNull());

  // A value present before: the empty string leaves the holder NULL of its type.
  TNVLVariant i(bftSignedInt32);
  i.SetDataAsSignedInt32(3);
  i.SetDataAsString("");
  EXPECT_TRUE(i.GetIsNull());
  EXPECT_EQ(i.DataType(), bftSignedInt32);
  EXPECT_EQ(CodeOf([&] { i.GetDataAsSignedInt32(); }), 30016);
  EXPECT_EQ(CodeOf([&] { i.CheckDataForNull(); }), 30016);
}

TEST(NVLVariant, SettersConvertIntoTheHolderType) {
  TNVLVariant d(bftDouble);
  d.SetDataAsSignedInt32(5);
  EXPECT_EQ(d.DataType(), bftDouble);
  EXPECT_EQ(d.GetDataAsDouble(), 5.0);
  EXPECT_EQ(d.GetDataAsString(), "5");

  TNVLVariant u;
  u.SetDataAsUnsignedInt16(65535);
  EXPECT_EQ(u.DataType(), bftUnsignedInt16);
  EXPECT_EQ(u.GetDataAsSignedInt8(), -1);

  TNVLVariant s(bftSignedInt8);
  s.SetDataAsString("300");
  EXPECT_EQ(s.GetDataAsSignedInt8(), 44);
  // A failed conversion in a setter leaves the holder NULL.
  EXPECT_EQ(CodeOf([&] { s.SetDataAsString("x"); }), 30051);
  EXPECT_TRUE(s.GetIsNull());

  TNVLVariant b;
  b.SetDataAsBoolean(true);
  uint16_t word;
  std::memcpy(&word, b.Data(), 2);
  EXPECT_EQ(word, 0xFFFF);
  EXPECT_EQ(b.GetDataAsString(), "True");

  TNVLVariant e;
  e.SetDataAsExtended(1.0L);
  ASSERT_EQ(e.DataSize(), 10);
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(std::memcmp(e.Data(), one, 10), 0);

  TNVLVariant dt;
  dt.SetDataAsTDateTime(vcl::EncodeDate(2004, 1, 2) + 0.5);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Date, 731582);
  EXPECT_EQ(dt.GetDataAsNVLDateTime().Time, 43200000);
  EXPECT_DOUBLE_EQ(dt.GetDataAsTDateTime(), vcl::EncodeDate(2004, 1, 2) + 0.5);
  EXPECT_EQ(dt.GetDataAsNVLDate(), 731582);
  EXPECT_EQ(dt.StrLen(), -1);
}

TEST(NVLVariant, SetNullKeepsTheBufferForReuse) {
  TNVLVariant v(bftSignedInt32);
  v.SetDataAsSignedInt32(1);
  void* buffer = v.Data();
  const int32_t calls = MemoryManager->GetMemCalls();
  v.SetNull();
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.Data(), buffer);
  v.SetDataAsSignedInt32(2);
  EXPECT_EQ(v.Data(), buffer);
  EXPECT_EQ(MemoryManager->GetMemCalls(), calls);
  EXPECT_EQ(v.GetDataAsSignedInt32(), 2);

  // A NULL holder is retyped by SetDataType, its buffer released.
  v.SetNull();
  v.SetDataType(bftVarchar);
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.DataType(), bftVarchar);
  // A failed cast in SetDataType gives a NULL of the new type; Cast itself raises
  // and keeps the value.
  v.SetDataAsString("abc");
  EXPECT_EQ(CodeOf([&] { v.Cast(bftSignedInt32); }), 30051);
  EXPECT_EQ(v.GetDataAsString(), "abc");
  v.SetDataType(bftSignedInt32);
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
}

TEST(NVLVariant, AssignCopiesOrBorrows) {
  auto source = std::make_unique<TNVLVariant>();
  source->SetDataAsString("abc");
  TNVLVariant copy, borrow;
  copy.Assign(*source, true);
  borrow.Assign(*source, false);
  EXPECT_NE(copy.Data(), source->Data());
  EXPECT_FALSE(copy.Borrowed());
  EXPECT_EQ(borrow.Data(), source->Data());
  EXPECT_TRUE(borrow.Borrowed());
  EXPECT_EQ(borrow.GetDataAsString(), "abc");
  borrow.Clear();  // never frees the source's buffer
  source.reset();
  EXPECT_EQ(copy.GetDataAsString(), "abc");
  EXPECT_EQ(copy.StrLen(), 3);
  EXPECT_EQ(copy.DataSize(), 4);

  copy.Assign(copy, true);  // self-assignment keeps the value
  EXPECT_EQ(copy.GetDataAsString(), "abc");

  TNVLVariant nullSource(bftDouble), target;
  target.SetDataAsString("x");
  target.Assign(nullSource, true);
  EXPECT_TRUE(target.GetIsNull());
  EXPECT_EQ(target.DataType(), bftDouble);
  EXPECT_FALSE(target.Borrowed());
  // Borrowing a NULL value still marks the holder as borrowing.
  TNVLVariant borrowedNull;
  borrowedNull.SetDataAsString("y");
  borrowedNull.Assign(nullSource, false);
  EXPECT_TRUE(borrowedNull.GetIsNull());
  EXPECT_TRUE(borrowedNull.Borrowed());
  EXPECT_EQ(borrowedNull.DataType(), bftDouble);

  TNVLVariant w;
  w.SetDataAsWideString(u"abc");
  EXPECT_EQ(w.StrLen(), 3);
  EXPECT_EQ(w.DataSize(), 8);
}

TEST(NVLVariant, RawDataAndCopyOut) {
  int32_t field = 42;
  TNVLVariant v;
  v.SetData(&field, 4, bftSignedInt32, false);
  EXPECT_TRUE(v.Borrowed());
  field = 43;
  EXPECT_EQ(v.GetDataAsSignedInt32(), 43);
  // A typed setter never writes into a borrowed buffer.
  v.SetDataAsSignedInt32(7);
  EXPECT_EQ(field, 43);
  EXPECT_FALSE(v.Borrowed());

  void* own = v.Data();
  int32_t next = 9;
  v.SetData(&next, 4, bftSignedInt32, true);
  EXPECT_EQ(v.Data(), own);  // owned block of the same size reused
  EXPECT_EQ(v.GetDataAsSignedInt32(), 9);

  int32_t out = 0;
  EXPECT_TRUE(v.CopyDataToAddress(&out, 4));
  EXPECT_EQ(out, 9);
  EXPECT_EQ(CodeOf([&] { v.CopyDataToAddress(&out, 3); }), 20056);
  try {
    v.CopyDataToAddress(&out, 2);
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.Message(), "Buffer size exceeded - Native error: 20056");
  }

  // A string of the terminator alone (what a midnight time becomes as text) is
  // not copied out.
  TNVLVariant t;
  t.SetDataAsNVLTime(0);
  t.Cast(bftVarchar);
  EXPECT_EQ(t.DataSize(), 1);
  EXPECT_EQ(t.GetDataAsString(), "");
  char c = 'x';
  EXPECT_FALSE(t.CopyDataToAddress(&c, -1));
  EXPECT_EQ(c, 'x');
  v.SetNull();
  EXPECT_FALSE(v.CopyDataToAddress(&out, -1));
}

TEST(NVLVariant, CastInPlace) {
  TNVLVariant clob;
  clob.SetData("hello", 5, bftClob, false);
  clob.Cast(bftVarchar);
  EXPECT_FALSE(clob.Borrowed());
  EXPECT_EQ(clob.DataSize(), 6);
  EXPECT_EQ(clob.GetDataAsString(), "hello");

  TNVLVariant n(bftSignedInt32);
  n.Cast(bftDouble);  // NULL is only retyped
  EXPECT_EQ(n.DataType(), bftDouble);
  EXPECT_TRUE(n.GetIsNull());

  TNVLVariant u;
  u.SetDataAsUnsignedInt32(4294967295u);
  EXPECT_EQ(u.GetDataAsString(), "4294967295");
  u.Cast(bftVarchar);
  u.Cast(bftUnsignedInt32);  // text of every unsigned 32-bit value reads back
  EXPECT_EQ(u.GetDataAsUnsignedInt32(), 4294967295u);
}

TEST(NVLVariant, CastAndSetDataKeepsTheOldValueOnFailure) {
  TNVLVariant v(bftSignedInt32);
  v.SetDataAsSignedInt32(5);
  EXPECT_EQ(CodeOf([&] { v.CastAndSetData("zz", bftVarchar); }), 30051);
  EXPECT_EQ(v.GetDataAsSignedInt32(), 5);
  v.CastAndSetData("12", bftVarchar);
  EXPECT_EQ(v.GetDataAsSignedInt32(), 12);

  TNVLVariant empty(bftDouble);  // a NULL holder becomes present
  const int16_t three = 3;
  empty.CastAndSetData(&three, bftSignedInt16);
  EXPECT_FALSE(empty.GetIsNull());
  EXPECT_EQ(empty.GetDataAsDouble(), 3.0);
}

TEST(NVLVariant, PlatformVariants) {
  using vcl::Variant;
  TNVLVariant v;
  v.SetDataAsVariant(Variant(uint32_t{4294967295u}));
  EXPECT_EQ(v.DataType(), bftUnsignedInt32);
  EXPECT_EQ(v.GetDataAsVariant().VType(), vcl::varLongWord);
  EXPECT_EQ(v.GetDataAsVariant().AsInt64(), 4294967295LL);

  struct Case {
    Variant in;
    TNVLBaseFieldType type;
    vcl::TVarType out;
  };
  const Case cases[] = {
      {Variant(int16_t{-2}), bftSignedInt16, vcl::varSmallint},
      {Variant(int32_t{7}), bftSignedInt32, vcl::varInteger},
      {Variant(1.5f), bftSingle, vcl::varDouble},
      {Variant(2.5), bftDouble, vcl::varDouble},
      {Variant(vcl::Currency{15000}), bftCurrency, vcl::varDouble},
      {Variant::FromDate(38000.25), bftDateTime, vcl::varDate},
      {Variant(u"w"), bftWideVarchar, vcl::varOleStr},
      {Variant(true), bftLogical, vcl::varBoolean},
      {Variant(int8_t{-1}), bftSignedInt8, vcl::varShortInt},
      {Variant(uint8_t{200}), bftUnsignedInt8, vcl::varByte},
      {Variant(uint16_t{60000}), bftUnsignedInt16, vcl::varWord},
      {Variant(int64_t{1} << 40), bftSignedInt64, vcl::varInt64},
      {Variant("s"), bftVarchar, vcl::varString},
  };
  for (const auto& c : cases) {
    TNVLVariant h;
    h.SetDataAsVariant(c.in);
    EXPECT_EQ(h.DataType(), c.type) << c.in.VType();
    const Variant back = h.GetDataAsVariant();
    EXPECT_EQ(back.VType(), c.out) << c.in.VType();
    EXPECT_EQ(back.AsString(), c.in.AsString()) << c.in.VType();
  }
  TNVLVariant n;
  n.SetDataAsVariant(Variant::Null());
  EXPECT_TRUE(n.GetDataAsVariant().IsNull());

  TNVLVariant date;
  date.SetDataAsNVLDate(693595);
  EXPECT_EQ(date.GetDataAsVariant().VType(), vcl::varDouble);  // a day fraction, not VT_DATE
  EXPECT_EQ(date.GetDataAsVariant().AsDouble(), 1.0);

  try {
    TNVLVariant x;
    x.SetDataAsVariant(vcl::VarArrayOf({Variant(1)}));
    FAIL();
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.Message(), "Unsupported Variant Type 8204 - Native error: 30113");
  }
  TNVLVariant clob;
  clob.SetData("ab", 2, bftClob, true);
  EXPECT_EQ(CodeOf([&] { clob.GetDataAsVariant(); }), 30114);
  TNVLVariant blob;
  blob.SetData("ab", 2, bftBlob, true);
  EXPECT_EQ(CodeOf([&] { blob.GetDataAsVariant(); }), 30052);
}

std::vector<uint8_t> Saved(const TNVLVariant& v) {
  vcl::TMemoryStream s;
  v.SaveToStream(s);
  std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
  std::memcpy(bytes.data(), s.Memory(), bytes.size());
  return bytes;
}

TEST(NVLVariant, StreamFormBytes) {
  TNVLVariant i;
  i.SetDataAsSignedInt32(0x01020304);
  EXPECT_EQ(Saved(i), (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 4, 3, 2, 1}));
  TNVLVariant s;
  s.SetDataAsString("ab");
  EXPECT_EQ(Saved(s), (std::vector<uint8_t>{3, 0, 3, 0, 0, 0, 'a', 'b', 0}));
  TNVLVariant b;
  b.SetDataAsBoolean(true);
  EXPECT_EQ(Saved(b), (std::vector<uint8_t>{21, 0, 2, 0, 0, 0, 0xFF, 0xFF}));
  TNVLVariant n(bftDouble);
  EXPECT_EQ(Saved(n), (std::vector<uint8_t>{13, 255}));

  for (const TNVLVariant* v : {&i, &s, &b, &n}) {
    vcl::TMemoryStream stream;
    v->SaveToStream(stream);
    stream.SetPosition(0);
    TNVLVariant loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.DataType(), v->DataType());
    EXPECT_EQ(loaded.GetIsNull(), v->GetIsNull());
    EXPECT_EQ(loaded.DataSize(), v->DataSize());
    if (!v->GetIsNull()) {
      EXPECT_EQ(std::memcmp(loaded.Data(), v->Data(), static_cast<size_t>(v->DataSize())), 0);
    }
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(NVLVariant, DamagedStreamFormsAreRefused) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {{}, 10183},
      {{7}, 10184},
      {{7, 0, 4, 0}, 10185},
      {{7, 0, 4, 0, 0, 0, 1, 2}, 10186},                 // size beyond the stream
      {{7, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10186},           // negative size
      {{3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, 10186},   // huge size: no allocation
      {{7, 0, 2, 0, 0, 0, 1, 2}, 10186},                 // not the size of the type
      {{3, 0, 2, 0, 0, 0, 'a', 'b'}, 10186},             // string without terminator
      {{4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10186},            // odd size for UTF-16
      {{4, 0, 2, 0, 0, 0, 'a', 0}, 10186},               // UTF-16 without terminator
      {{7, 0, 0, 0, 0, 0}, 30286},                       // size 0: the memory manager refuses
  };
  for (const auto& c : cases) {
    vcl::TMemoryStream s;
    if (!c.bytes.empty()) s.WriteBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    s.SetPosition(0);
    TNVLVariant v;
    v.SetDataAsString("old");
    EXPECT_EQ(CodeOf([&] { v.LoadFromStream(s); }), c.code) << c.bytes.size();
    EXPECT_TRUE(v.GetIsNull());
  }
  // A NULL form reads no size and no data.
  const uint8_t nullForm[] = {7, 1, 9, 9};
  vcl::TMemoryStream s;
  s.WriteBuffer(nullForm, 4);
  s.SetPosition(0);
  TNVLVariant v;
  v.LoadFromStream(s);
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(s.Position(), 2);
}

}  // namespace
