// Schema definitions and definition lists: stream bytes, truncation, copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"

#include "support/EngineErrors.h"

using namespace nvl;

namespace {

using Bytes = std::vector<uint8_t>;

using nvltest::CodeOf;

Bytes Save(const std::function<void(vcl::TStream&)>& save) {
  vcl::TMemoryStream s;
  save(s);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return Bytes(p, p + s.GetSize());
}

void Fill(vcl::TMemoryStream& s, const Bytes& b) {
  if (!b.empty()) s.Write(b.data(), static_cast<int32_t>(b.size()));
  s.SetPosition(0);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

Bytes I32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

Bytes I64(int64_t v) {
  Bytes r;
  for (int i = 0; i < 8; ++i) r.push_back(uint8_t(static_cast<uint64_t>(v) >> (8 * i)));
  return r;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// (width, read code) of each stored field in order; cutting the stream anywhere
// inside a field must raise that field's read code.
using Layout = std::vector<std::pair<int32_t, int32_t>>;

void ExpectTruncationCodes(const Bytes& full, const Layout& layout,
                           const std::function<void(vcl::TStream&)>& load) {
  int32_t total = 0;
  for (const auto& [w, c] : layout) total += w;
  ASSERT_EQ(total, static_cast<int32_t>(full.size()));
  int32_t offset = 0;
  for (const auto& [width, code] : layout) {
    for (int32_t cut = offset; cut < offset + width; ++cut) {
      vcl::TMemoryStream s;
      Fill(s, Bytes(full.begin(), full.begin() + cut));
      EXPECT_EQ(CodeOf([&] { load(s); }), code) << "cut at " << cut;
    }
    offset += width;
  }
  vcl::TMemoryStream s;
  Fill(s, full);
  EXPECT_EQ(CodeOf([&] { load(s); }), 0);
  EXPECT_EQ(s.Position(), s.GetSize());
}

Layout Base(int32_t nameLength) { return {{1, 10166}, {nameLength, 10167}, {4, 10169}}; }
Layout Join(std::initializer_list<Layout> parts) {
  Layout r;
  for (const auto& p : parts)
    for (const auto& e : p)
      if (e.first > 0) r.push_back(e);
  return r;
}
Layout NullValue() { return {{1, 10183}, {1, 10184}}; }
Layout Value(int32_t size) { return {{1, 10183}, {1, 10184}, {4, 10185}, {size, 10186}}; }

TEST(NVLFieldDef, StreamBytesWithoutBlobOptions) {
  TNVLFieldDef f;
  f.SetName("ID");
  f.ObjectID = 7;
  f.SetFieldDefDataType(aftInteger, 0);
  EXPECT_EQ(f.BaseFieldType, bftSignedInt32);
  EXPECT_EQ(f.MemoryDataSize, 4);
  f.DefaultValue->SetDataType(bftSignedInt32);
  f.DefaultValue->SetDataAsSignedInt32(42);
  const Bytes autoinc = Cat({I64(1), I64(0), I64(0), I64(INT64_MAX), {0}});
  EXPECT_EQ(autoinc.size(), 33u);
  const Bytes expected = Cat({{2}, Str("ID"), I32(7), {bftSignedInt32, aftInteger}, I32(0), autoinc,
                              {bftSignedInt32, 0}, I32(4), I32(42)});
  const Bytes got = Save([&](vcl::TStream& s) { f.SaveToStream(s); });
  EXPECT_EQ(got, expected);

  vcl::TMemoryStream s;
  Fill(s, got);
  TNVLFieldDef back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.Name(), "ID");
  EXPECT_EQ(back.ObjectID, 7);
  EXPECT_EQ(back.AdvancedFieldType, aftInteger);
  EXPECT_EQ(back.MemoryDataSize, 4);
  EXPECT_EQ(back.DiskDataSize, 4);
  EXPECT_EQ(back.DefaultValue->DataType(), bftSignedInt32);
  EXPECT_EQ(back.DefaultValue->GetDataAsSignedInt32(), 42);

  ExpectTruncationCodes(got,
                        Join({Base(2),
                              {{1, 10187}, {1, 10188}, {4, 10189}},
                              {{8, 30407}, {8, 30408}, {8, 30409}, {8, 30410}, {1, 30411}},
                              Value(4)}),
                        [](vcl::TStream& st) { TNVLFieldDef d; d.LoadFromStream(st); });
}

TEST(NVLFieldDef, StreamBytesWithBlobOptions) {
  for (TNVLAdvancedFieldType aft : {aftBlob, aftMemo, aftWideMemo}) {
    TNVLFieldDef f;
    f.SetName("B");
    f.ObjectID = 8;
    f.SetFieldDefDataType(aft, 0);
    f.BlobCompressionAlgorithm = 1;
    f.BlobCompressionMode = 6;
    f.AutoincCycled = true;
    f.AutoincMinValue = -5;
    EXPECT_EQ(f.MemoryDataSize, 10);
    EXPECT_EQ(f.DiskDataSize, 6);
    const Bytes got = Save([&](vcl::TStream& s) { f.SaveToStream(s); });
    const Bytes expected =
        Cat({{1}, Str("B"), I32(8), {uint8_t(f.BaseFieldType), uint8_t(aft)}, I32(0), {1, 6}, I32(102400), I64(1),
             I64(0), I64(-5), I64(INT64_MAX), {1}, {bftUnknown, 255}});
    EXPECT_EQ(got, expected) << aft;

    vcl::TMemoryStream s;
    Fill(s, got);
    TNVLFieldDef back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.BlobCompressionAlgorithm, 1);
    EXPECT_EQ(back.BlobCompressionMode, 6);
    EXPECT_EQ(back.BlobBlockSize, 102400);
    EXPECT_TRUE(back.AutoincCycled);
    EXPECT_EQ(back.AutoincMinValue, -5);
    EXPECT_TRUE(back.DefaultValue->GetIsNull());
    EXPECT_EQ(back.DiskDataSize, 6);
    ExpectTruncationCodes(got,
                          Join({Base(1),
                                {{1, 10187}, {1, 10188}, {4, 10189}, {1, 10192}, {1, 10193}, {4, 10194}},
                                {{8, 30407}, {8, 30408}, {8, 30409}, {8, 30410}, {1, 30411}},
                                NullValue()}),
                          [](vcl::TStream& st) { TNVLFieldDef d; d.LoadFromStream(st); });
  }
}

TEST(NVLFieldDef, DataTypeErrorsAndAssign) {
  TNVLFieldDef f;
  f.SetFieldDefDataType(aftString, 10);
  EXPECT_EQ(f.MemoryDataSize, 11);
  EXPECT_EQ(CodeOf([&] { f.SetFieldDefDataType(aftUnknown, 99); }), 30007);
  EXPECT_EQ(f.Size, 10);
  EXPECT_EQ(CodeOf([&] { f.SetFieldDefDataType(bftBFile, 3); }), 30008);
  f.SetFieldDefDataType(bftWideVarchar, 10);
  EXPECT_EQ(f.AdvancedFieldType, aftWideString);
  EXPECT_EQ(f.MemoryDataSize, 22);

  f.SetName(std::string(300, 'N'));
  EXPECT_EQ(f.Name().size(), 255u);
  f.PhysicalFieldNo = 4;
  f.DefaultValue->SetDataAsWideString(u"x");
  TNVLFieldDef copy;
  copy.Assign(f);
  EXPECT_EQ(copy.Name(), f.Name());
  EXPECT_EQ(copy.MemoryDataSize, 22);
  EXPECT_EQ(copy.PhysicalFieldNo, 0);
  f.DefaultValue->Clear();
  EXPECT_EQ(copy.DefaultValue->GetDataAsWideString(), u"x");
  TNVLIndexDef other;
  EXPECT_THROW(copy.Assign(other), vcl::EInvalidCast);
}

TEST(NVLIndexDef, StreamBytesAndTruncation) {
  TNVLIndexDef d;
  d.SetName("IX");
  d.ObjectID = 3;
  d.Unique = true;
  d.RootPageNo = 17;
  d.AssignByNames(vcl::TStringList{"A", "Name"}, vcl::TStringList{"ASC", "DESC"}, vcl::TStringList{"", "NO_CASE"});
  const Bytes got = Save([&](vcl::TStream& s) { d.SaveToStream(s); });
  const Bytes expected = Cat({{2}, Str("IX"), I32(3), {0, 1, 0}, I32(2), I32(17), {1}, Str("A"), {0, 0}, I32(20),
                              {4}, Str("Name"), {1, 1}, I32(20)});
  EXPECT_EQ(got, expected);
  ExpectTruncationCodes(got,
                        Join({Base(2),
                              {{1, 10349}, {1, 10350}, {1, 10351}, {4, 10352}, {4, 10353}},
                              {{1, 10358}, {1, 10359}, {1, 10360}, {1, 10361}, {4, 20168}},
                              {{1, 10358}, {4, 10359}, {1, 10360}, {1, 10361}, {4, 20168}}}),
                        [](vcl::TStream& st) { TNVLIndexDef x; x.LoadFromStream(st); });

  vcl::TMemoryStream s;
  Fill(s, got);
  TNVLIndexDef back;
  back.Temporary = true;
  back.SetColumnCount(5);
  back.LoadFromStream(s);
  EXPECT_FALSE(back.Temporary);
  ASSERT_EQ(back.GetColumnCount(), 2);
  EXPECT_TRUE(back.GetIndexColumn(1)->Descending);
  EXPECT_TRUE(back.GetIndexColumn(1)->CaseInsensitive);
  EXPECT_EQ(back.GetIndexColumn(1)->FieldName, "Name");

  // A damaged column count is refused, and a huge one fails at the first missing
  // column instead of reserving room for it.
  Bytes bad = got;
  bad[10] = bad[11] = bad[12] = bad[13] = 0xFF;  // count -1
  s.Clear();
  Fill(s, bad);
  EXPECT_EQ(CodeOf([&] { back.LoadFromStream(s); }), 10352);
  bad[13] = 0x7F;
  s.Clear();
  Fill(s, bad);
  EXPECT_EQ(CodeOf([&] { back.LoadFromStream(s); }), 10358);
}

TEST(NVLIndexDef, AssignByNamesKeywordsAreExact) {
  TNVLIndexDef d;
  d.AssignByNames(vcl::TStringList{"A", "B"}, vcl::TStringList{"desc", "DESC"}, vcl::TStringList{"NO_CASE", "no_case"});
  EXPECT_FALSE(d.GetIndexColumn(0)->Descending);
  EXPECT_TRUE(d.GetIndexColumn(0)->CaseInsensitive);
  EXPECT_TRUE(d.GetIndexColumn(1)->Descending);
  EXPECT_FALSE(d.GetIndexColumn(1)->CaseInsensitive);
  EXPECT_EQ(CodeOf([&] { d.AssignByNames({"A"}, {}, {""}); }), 10278);
  EXPECT_EQ(CodeOf([&] { d.AssignByNames({"A"}, {""}, {}); }), 10279);

  d.Temporary = true;
  d.OwnerSessionID = 4;
  d.ChangeStamp = 9;
  TNVLIndexDef copy;
  copy.Assign(d);
  EXPECT_TRUE(copy.Temporary);
  EXPECT_EQ(copy.OwnerSessionID, 4);
  EXPECT_EQ(copy.ChangeStamp, 9);
  EXPECT_EQ(copy.GetIndexColumn(1)->MaxIndexedSize, 20);
}

TEST(NVLConstraintDef, NotNullAndUniqueNameForms) {
  TNVLConstraintDefNotNull nn;
  nn.SetName("NN");
  nn.ObjectID = 5;
  nn.SetNames("ABC", "", "comment");
  nn.TargetObjectID = 9;
  const Bytes got = Save([&](vcl::TStream& s) { nn.SaveToStream(s); });
  const Bytes expected = Cat({{2}, Str("NN"), I32(5), I32(0), I32(0), I32(9), {1, 0}, {1, 0}, {4, 3}, Str("ABC")});
  EXPECT_EQ(got, expected);
  ExpectTruncationCodes(got,
                        Join({Base(2),
                              {{4, 10249}, {4, 10250}, {4, 10251}},
                              {{1, 10252}, {1, 10253}, {1, 10254}, {1, 10255}, {1, 10256}, {4, 10257}}}),
                        [](vcl::TStream& st) { TNVLConstraintDefNotNull x; x.LoadFromStream(st); });

  TNVLConstraintDefUnique u;
  u.SetTargetName("ABC");
  u.Columns.push_back({"A", 11});
  const Bytes ub = Save([&](vcl::TStream& s) { u.SaveToStream(s); });
  const Bytes uexpected = Cat({{0}, I32(-1), I32(0), I32(0), I32(0), I32(1), {0}, I32(1), {0}, I32(4), {3},
                               Str("ABC"), I32(1), I32(11), I32(2), {1}, Str("A")});
  EXPECT_EQ(ub, uexpected);
  ExpectTruncationCodes(ub,
                        Join({Base(0),
                              {{4, 30303}, {4, 30304}, {4, 30317}},
                              {{4, 30305}, {1, 30306}, {4, 30307}, {1, 30308}, {4, 30321}, {4, 30322}},
                              {{4, 30309}, {4, 30310}, {4, 30311}, {2, 30312}}}),
                        [](vcl::TStream& st) { TNVLConstraintDefUnique x; x.LoadFromStream(st); });
}

// Stored name counts must agree with the short string they announce.
TEST(NVLConstraintDef, DamagedNameCountsAreRefused) {
  struct Case {
    Bytes bytes;
    int32_t code;
  };
  const Bytes base = Cat({{0}, I32(0), I32(0), I32(0), I32(0)});
  const std::vector<Case> notNull = {
      {Cat({base, {0}}), 10252},                   // n = 0: not even the length byte
      {Cat({base, {3, 1, 'x', 'y'}}), 10253},      // n = 3 announces 2 characters, the string has 1
  };
  for (const auto& c : notNull) {
    vcl::TMemoryStream s;
    Fill(s, c.bytes);
    TNVLConstraintDefNotNull d;
    EXPECT_EQ(CodeOf([&] { d.LoadFromStream(s); }), c.code);
  }
  const std::vector<Case> unique = {
      {Cat({base, I32(0)}), 30305},
      {Cat({base, I32(257), Bytes(257, 0)}), 30305},
      {Cat({base, I32(-4)}), 30305},
      {Cat({base, I32(2), {2, 'x'}}), 30306},
  };
  for (const auto& c : unique) {
    vcl::TMemoryStream s;
    Fill(s, c.bytes);
    TNVLConstraintDefUnique d;
    EXPECT_EQ(CodeOf([&] { d.LoadFromStream(s); }), c.code);
  }
}

// Stored sizes that no field or key can have are refused with the read code of
// the size, before they reach a record layout.
TEST(NVLDefs, DamagedSizesAreRefused) {
  struct Case {
    TNVLAdvancedFieldType type;
    int32_t size;
    int32_t code;
  };
  for (const Case& c : {Case{aftString, -1, 10189}, Case{aftBytes, INT32_MIN, 10189},
                        Case{aftWideString, 0x7FFFFFF0, 10189}, Case{aftWideString, 7, 0}}) {
    TNVLFieldDef f;
    f.SetName("W");
    f.SetFieldDefDataType(c.type, 3);
    Bytes b = Save([&](vcl::TStream& s) { f.SaveToStream(s); });
    const Bytes size = I32(c.size);
    std::copy(size.begin(), size.end(), b.begin() + 8);  // after name, id and both types
    vcl::TMemoryStream s;
    Fill(s, b);
    TNVLFieldDef back;
    EXPECT_EQ(CodeOf([&] { back.LoadFromStream(s); }), c.code) << c.size;
  }

  TNVLIndexDef d;
  d.AssignByNames({"A"}, {""}, {""});
  Bytes b = Save([&](vcl::TStream& s) { d.SaveToStream(s); });
  const Bytes negative = I32(-20);
  std::copy(negative.begin(), negative.end(), b.end() - 4);  // the column's MaxIndexedSize
  vcl::TMemoryStream s;
  Fill(s, b);
  EXPECT_EQ(CodeOf([&] { d.LoadFromStream(s); }), 20168);
}

// A name of 255 characters would need a count byte of 256: such names are cut to
// 254 characters so that the saved stream always reads back.
TEST(NVLConstraintDef, LongNamesOfNotNullAndCheckReadBack) {
  const std::string longName(255, 'Q');
  TNVLConstraintDefCheck c;
  c.SetNames(longName, longName, "");
  c.SetReservedName(longName);
  EXPECT_EQ(c.TargetName().size(), 254u);
  c.MinValue->SetDataAsSignedInt32(1);
  c.MaxValue->SetDataAsString("zz");
  const Bytes b = Save([&](vcl::TStream& s) { c.SaveToStream(s); });
  vcl::TMemoryStream s;
  Fill(s, b);
  TNVLConstraintDefCheck back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.TargetName(), std::string(254, 'Q'));
  EXPECT_EQ(back.ReservedName(), std::string(254, 'Q'));
  EXPECT_EQ(back.MinValue->GetDataAsSignedInt32(), 1);
  EXPECT_EQ(back.MaxValue->GetDataAsString(), "zz");
  ExpectTruncationCodes(b,
                        Join({Base(0),
                              {{4, 10230}, {4, 10231}, {4, 10232}},
                              {{1, 10233}, {255, 10234}, {1, 10235}, {255, 10236}, {1, 10237}, {255, 10238}},
                              Value(4), Value(3)}),
                        [](vcl::TStream& st) { TNVLConstraintDefCheck x; x.LoadFromStream(st); });

  TNVLConstraintDefUnique u;
  u.SetTargetName(longName);
  EXPECT_EQ(u.TargetName().size(), 255u);
}

// --- Lists ---

void BuildTable(TNVLFieldDefs& fields, TNVLIndexDefs& indexes, TNVLConstraintDefs& constraints) {
  const struct {
    const char* name;
    TNVLAdvancedFieldType type;
    int32_t size;
  } cols[] = {{"ID", aftAutoIncInteger, 0}, {"Name", aftString, 20}, {"Photo", aftBlob, 0}};
  int32_t id = 100;
  for (const auto& c : cols) {
    TNVLFieldDef* f = fields.AddCreated();
    f->SetName(c.name);
    f->ObjectID = id++;
    f->SetFieldDefDataType(c.type, c.size);
  }
  fields.GetDef(1)->DefaultValue->SetDataAsString("none");
  fields.RecalcFieldOffsets();

  TNVLIndexDef* pk = indexes.AddCreated();
  pk->SetName("PK");
  pk->ObjectID = 200;
  pk->Primary = pk->Unique = true;
  pk->AssignByNames({"ID"}, {"ASC"}, {""});
  TNVLIndexDef* tmp = indexes.AddCreated();
  tmp->SetName("TEMPORARY_INDEX_1");
  tmp->Temporary = true;
  tmp->OwnerSessionID = 7;
  tmp->AssignByNames({"Name"}, {"ASC"}, {"CASE"});
  TNVLIndexDef* byName = indexes.AddCreated();
  byName->SetName("ByName");
  byName->ObjectID = 201;
  byName->AssignByNames({"Name", "ID"}, {"DESC", "ASC"}, {"NO_CASE", ""});

  TNVLConstraintDefPrimary* p = constraints.AddPK();
  p->SetName("C_PK$ID");
  p->SetTargetName("PK");
  p->TargetObjectID = 200;
  p->Columns.push_back({"ID", 100});
  constraints.AddUnique()->SetName("C_Unique$Name");
  TNVLConstraintDefNotNull* nn = constraints.AddNotNull();
  nn->SetNames("Name", "T", "");
  TNVLConstraintDefCheck* ck = constraints.AddCheck();
  ck->SetNames("ID", "T", "");
  ck->MinValue->SetDataAsSignedInt32(0);
}

TEST(NVLDefLists, RoundTripThroughStreams) {
  TNVLFieldDefs fields;
  TNVLIndexDefs indexes;
  TNVLConstraintDefs constraints;
  BuildTable(fields, indexes, constraints);

  const Bytes fb = Save([&](vcl::TStream& s) { fields.SaveToStream(s); });
  const Bytes ib = Save([&](vcl::TStream& s) { indexes.SaveToStream(s); });
  const Bytes cb = Save([&](vcl::TStream& s) { constraints.SaveToStream(s); });
  EXPECT_EQ(Bytes(ib.begin(), ib.begin() + 4), I32(2));  // the temporary index is left out
  EXPECT_EQ(cb[4], ctPK);

  TNVLFieldDefs f2;
  TNVLIndexDefs i2;
  TNVLConstraintDefs c2;
  vcl::TMemoryStream s;
  Fill(s, fb);
  f2.LoadFromStream(s);
  s.Clear();
  Fill(s, ib);
  i2.LoadFromStream(s);
  s.Clear();
  Fill(s, cb);
  c2.LoadFromStream(s);
  EXPECT_EQ(f2.GetCount(), 3);
  EXPECT_EQ(f2.LoadedCount, 3);
  EXPECT_EQ(i2.GetCount(), 2);
  EXPECT_EQ(i2.GetIndexDefByName("TEMPORARY_INDEX_1"), nullptr);
  EXPECT_EQ(c2.GetCount(), 4);
  EXPECT_EQ(c2.GetDef(3)->ConstraintType, ctCheck);
  EXPECT_EQ(static_cast<TNVLConstraintDefPrimary*>(c2.GetDef(0))->Columns[0].FieldObjectID, 100);
  EXPECT_EQ(f2.GetDef(1)->DefaultValue->GetDataAsString(), "none");
  EXPECT_EQ(Save([&](vcl::TStream& st) { f2.SaveToStream(st); }), fb);
  EXPECT_EQ(Save([&](vcl::TStream& st) { i2.SaveToStream(st); }), ib);
  EXPECT_EQ(Save([&](vcl::TStream& st) { c2.SaveToStream(st); }), cb);

  // Copies through Assign save to the same bytes.
  TNVLFieldDefs f3;
  TNVLIndexDefs i3;
  TNVLConstraintDefs c3;
  f3.Assign(fields);
  i3.Assign(i2);
  c3.Assign(constraints);
  EXPECT_EQ(Save([&](vcl::TStream& st) { f3.SaveToStream(st); }), fb);
  EXPECT_EQ(Save([&](vcl::TStream& st) { i3.SaveToStream(st); }), ib);
  EXPECT_EQ(Save([&](vcl::TStream& st) { c3.SaveToStream(st); }), cb);
}

TEST(NVLDefLists, ErrorsOfAssignAndLoad) {
  TNVLFieldDefs fields;
  fields.AddCreated()->SetName("X");
  fields.AddCreated()->SetName("Y");
  fields.AddCreated()->SetName("x");
  TNVLFieldDefs copy;
  EXPECT_EQ(CodeOf([&] { copy.Assign(fields); }), 10424);
  EXPECT_EQ(copy.GetCount(), 2);

  TNVLConstraintDefs constraints;
  EXPECT_EQ(CodeOf([&] { constraints.InternalAddCreated(); }), 30339);
  try {
    constraints.InternalAddCreated();
  } catch (const ENVLException& e) {
    EXPECT_EQ(e.Message(),
              "The method 'InternalAddCreated' not overrided in class 'TNVLConstraintDefs' - Native error: 30339");
  }
  vcl::TMemoryStream s;
  Fill(s, Cat({I32(1), {1}}));
  EXPECT_EQ(CodeOf([&] { constraints.LoadFromStream(s); }), 30316);
  s.Clear();
  Fill(s, I32(-1));
  EXPECT_EQ(CodeOf([&] { fields.LoadFromStream(s); }), 10159);
  s.Clear();
  Fill(s, Cat({I32(1000000000), Bytes(10, 0)}));
  EXPECT_NE(CodeOf([&] { fields.LoadFromStream(s); }), 0);
  EXPECT_THROW(fields.GetDef(5), vcl::EListError);
  EXPECT_THROW(fields.Add(std::make_unique<TNVLIndexDef>()), vcl::EInvalidCast);
}

TEST(NVLDefLists, LookupsByNameAndId) {
  TNVLFieldDefs fields;
  TNVLIndexDefs indexes;
  TNVLConstraintDefs constraints;
  BuildTable(fields, indexes, constraints);
  fields.AddCreated()->SetName("NAME");
  EXPECT_EQ(fields.GetDefNumberByName("name"), 1);  // the first of two that differ in case
  EXPECT_EQ(fields.GetDefNumberByName("photo"), 2);
  EXPECT_EQ(fields.GetDefNumberByName("nope"), -1);
  EXPECT_EQ(fields.GetDefNumberByObjectId(102), 2);
  EXPECT_EQ(fields.GetDefByObjectId(5), nullptr);
  fields.Move(3, 0);
  EXPECT_EQ(fields.GetDef(0)->Name(), "NAME");
  fields.Delete(0);
  fields.Insert(0, std::make_unique<TNVLFieldDef>());
  EXPECT_EQ(fields.GetCount(), 4);
  // Setting the definition already at a position keeps it (it was freed, then kept).
  TNVLFieldDef* same = fields.GetDef(1);
  fields.SetDef(1, std::unique_ptr<TNVLFieldDef>(same));
  EXPECT_EQ(fields.GetDef(1), same);
  EXPECT_EQ(fields.GetDef(1)->Name(), "ID");
}

}  // namespace
