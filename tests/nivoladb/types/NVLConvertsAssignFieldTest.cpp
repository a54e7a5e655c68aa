// AssignField: the copy of one field's value into another, by the six cases.
#include <gtest/gtest.h>

#include <string>

#include "nivoladb/types/NVLConverts.h"
#include "tests/support/FakeDataSet.h"

using namespace vcl;
using nvltest::TFakeDataSet;

namespace {

std::unique_ptr<TFakeDataSet, TComponentFree> Columns(std::vector<nvltest::FakeColumn> cols) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = std::move(cols);
  ds->Open();
  ds->Append();
  return ds;
}

std::string Graphic(const std::string& body) {
  std::string h(8, '\0');
  StoreLE16(h.data(), 1);
  StoreLE16(h.data() + 2, 0x0100);
  StoreLE32(h.data() + 4, static_cast<uint32_t>(body.size()));
  return h + body;
}

}  // namespace

TEST(AssignField, CopiesByTheFieldTypes) {
  auto src = Columns({{"VB", ftVarBytes, 6},
                      {"L", ftLargeint, 0},
                      {"B", ftBlob, 0},
                      {"G", ftGraphic, 0},
                      {"W", ftWideString, 5},
                      {"S", ftString, 5},
                      {"NB", ftBlob, 0}});
  auto dst = Columns({{"VB", ftVarBytes, 6},
                      {"L", ftLargeint, 0},
                      {"B", ftBlob, 0},
                      {"G", ftGraphic, 0},
                      {"M", ftMemo, 0},
                      {"W", ftWideString, 5},
                      {"I", ftInteger, 0},
                      {"BY", ftBytes, 4}});
  TField& s = *src->FieldByName("S");
  src->FieldByName("VB")->SetAsString(std::string("\x00\x01\x02", 3));
  src->FieldByName("L")->SetAsLargeInt(int64_t{1} << 40);
  src->FieldByName("B")->SetAsString("plain");
  src->FieldByName("G")->SetAsString(Graphic("picture"));
  src->FieldByName("W")->SetAsVariant(Variant(u"\u20acab"));
  s.SetAsString("12");

  nvl::AssignField(*src->FieldByName("VB"), *dst->FieldByName("VB"));
  EXPECT_EQ(dst->FieldByName("VB")->AsString(), std::string("\x00\x01\x02", 3));
  nvl::AssignField(*src->FieldByName("VB"), *dst->FieldByName("BY"));
  EXPECT_EQ(dst->FieldByName("BY")->AsString(), std::string("\x00\x01\x02\x00", 4)) << "bytes as a value";
  nvl::AssignField(*src->FieldByName("L"), *dst->FieldByName("L"));
  EXPECT_EQ(dst->FieldByName("L")->AsLargeInt(), int64_t{1} << 40);
  nvl::AssignField(*src->FieldByName("B"), *dst->FieldByName("B"));
  EXPECT_EQ(dst->FieldByName("B")->AsString(), "plain");
  nvl::AssignField(*src->FieldByName("G"), *dst->FieldByName("G"));
  EXPECT_EQ(dst->FieldByName("G")->AsString(), "picture") << "the graphic header is skipped";
  nvl::AssignField(*src->FieldByName("W"), *dst->FieldByName("M"));
  EXPECT_EQ(dst->FieldByName("M")->AsString(), std::string("\xac\x20" "a\0b\0", 6)) << "UTF-16LE, no terminator";
  nvl::AssignField(*dst->FieldByName("M"), *dst->FieldByName("W"));
  EXPECT_EQ(static_cast<TWideStringField*>(dst->FieldByName("W"))->AsWideString(), u"\u20acab");
  nvl::AssignField(s, *dst->FieldByName("I"));
  EXPECT_EQ(dst->FieldByName("I")->AsInteger(), 12);
  // Nulls stay null; an odd BLOB length drops the half unit.
  nvl::AssignField(*src->FieldByName("NB"), *dst->FieldByName("B"));
  EXPECT_TRUE(dst->FieldByName("B")->IsNull());
  src->FieldByName("B")->SetAsString("abc");
  nvl::AssignField(*src->FieldByName("B"), *dst->FieldByName("W"));
  EXPECT_EQ(static_cast<TWideStringField*>(dst->FieldByName("W"))->AsWideString(), u"\u6261");
  src->FieldByName("L")->Clear();
  nvl::AssignField(*src->FieldByName("L"), *dst->FieldByName("L"));
  EXPECT_TRUE(dst->FieldByName("L")->IsNull());
  src->FieldByName("VB")->Clear();
  nvl::AssignField(*src->FieldByName("VB"), *dst->FieldByName("VB"));
  EXPECT_TRUE(dst->FieldByName("VB")->IsNull());
  // A graphic header whose length does not match is content.
  const std::string fake = Graphic("x").substr(0, 8) + "yy";
  src->FieldByName("G")->SetAsString(fake);
  nvl::AssignField(*src->FieldByName("G"), *dst->FieldByName("G"));
  EXPECT_EQ(dst->FieldByName("G")->AsString(), fake);
}
