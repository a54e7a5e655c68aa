// The table component's structure and table operations: a round trip of
// random definitions, every operation on each store in and out of a
// transaction, the checks of bad structure, existence, and the exclusive
// lock of the index operations against another process.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TableFixture.h"

using nvltest::CodeOf;
using nvltest::DatabaseErrorOf;
using nvltest::TStore;

namespace {

// Each test of this suite runs once per store. The base fixture must be set up before UseStore
// picks the store, and NewTable in the test bodies then works against that store.
class TableStore : public nvltest::TableTest, public ::testing::WithParamInterface<TStore> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(GetParam());
  }
};

// A missing variant and one that holds NULL both become "<NULL>", so the tests can compare either
// with one text. An empty but non-NULL value stays "" and is told apart from them.
std::string ValueText(const nvl::TNVLVariant* v) {
  if (!v || v->GetIsNull()) return "<NULL>";
  return v->GetDataAsString();
}

// A random column of declared type `type`, with what it must read back as.
struct TAskedColumn {
  std::string Name;
  nvl::TNVLAdvancedFieldType Type;
  int32_t Size = 0;
  bool Required = false;
  // Matters when HasDefault is true; Fill then writes an empty text, and the round trip expects
  // NULL back for it.
  std::string Default;  // as text; "" stands for an empty default
  bool HasDefault = false;
  // An empty text means that no bound is set on the definition.
  std::string Min, Max;
  int64_t Increment = 1, Initial = 0;
  nvl::TCompressionAlgorithm Compression = nvl::caNone;
  uint8_t Mode = 0;
  // 0 leaves the block size that the definition already has.
  int32_t BlockSize = 0;
};

// Which draws are taken depends on the type and on earlier draws, so adding, removing or moving an
// rng call changes every later column of the run.
TAskedColumn RandomColumn(std::mt19937& rng, int32_t n, nvl::TNVLAdvancedFieldType type) {
  TAskedColumn c;
  c.Name = "F" + std::to_string(n);
  c.Type = type;
  const nvl::TNVLBaseFieldType storage = nvl::AdvancedFieldTypeToBaseFieldType(type);
  const bool sized = nvl::IsSizebleFieldType(type);
  // A size where the type takes none must come back as 0.
  c.Size = sized ? 1 + static_cast<int32_t>(rng() % 40) : (rng() % 3 == 0 ? 7 : 0);
  c.Required = rng() % 3 == 0;
  // This relies on the declaration order of the base types: whatever lies between these two
  // enumerators is treated as an integer and gets integer defaults and bounds.
  const bool integer = storage >= nvl::bftSignedInt8 && storage <= nvl::bftUnsignedInt32;
  // Tested before the integer case, so that an autoincrement column gets a step and a start value
  // but no default and no bounds, whatever its storage type is.
  if (nvl::IsAutoincFieldType(type)) {
    // Steps run from 1 to 5. A step of 0 would make CreateTable fail with 30454, as the bad
    // structure test shows.
    c.Increment = 1 + static_cast<int64_t>(rng() % 5);
    c.Initial = static_cast<int64_t>(rng() % 50);
  } else if (integer) {
    c.HasDefault = true;
    // One in four defaults is empty, the others are 0 to 99.
    c.Default = rng() % 4 == 0 ? "" : std::to_string(rng() % 100);
    if (rng() % 2 == 0) {
      c.Min = "0";
      // The maximum is 100 to 119 and the minimum 0, so a non-empty default of 0 to 99 lies within
      // the bounds.
      c.Max = std::to_string(100 + rng() % 20);
    }
  } else if (nvl::IsStringFieldType(storage) && type != nvl::aftGuid) {
    // GUID columns are kept out of this branch because texts such as "d3" are no GUIDs.
    c.HasDefault = true;
    c.Default = rng() % 4 == 0 ? "" : std::string("d") + std::to_string(rng() % 9);
  } else if (storage == nvl::bftDouble) {
    c.HasDefault = true;
    c.Default = "2.5";
  }
  // Not part of the chain above, because it looks at the storage type alone. The mode stays within
  // 1 to 9, since 0 and 10 are refused for compressed BLOBs, and the block size is a multiple of
  // 512 from 512 to 4096.
  if (nvl::IsBLOBFieldType(storage)) {
    c.Compression = static_cast<nvl::TCompressionAlgorithm>(rng() % 4);
    c.Mode = static_cast<uint8_t>(1 + rng() % 9);
    c.BlockSize = 512 * static_cast<int32_t>(1 + rng() % 8);
  }
  return c;
}

// Writes the asked values unchecked, including a size on types that take none, so that the
// corrections are left to CreateTable and the reading back.
void Fill(nvl::TNVLAdvFieldDef& d, const TAskedColumn& c) {
  d.Name = c.Name;
  d.FieldType = c.Type;
  d.Size = c.Size;
  d.Required = c.Required;
  // For an empty default the space is a placeholder that the next statement replaces. The length 1
  // given there covers the terminating zero byte of the empty literal.
  if (c.HasDefault) d.DefaultValue->SetDataAsString(c.Default.empty() ? std::string(" ") : c.Default);
  // An empty text (not NULL) is what a host gets from a blank edit field.
  if (c.HasDefault && c.Default.empty()) d.DefaultValue->SetData("", 1, nvl::bftVarchar, true);
  if (!c.Min.empty()) d.MinValue->SetDataAsString(c.Min);
  if (!c.Max.empty()) d.MaxValue->SetDataAsString(c.Max);
  // Set on every column; those that are no autoincrement carry the harmless pair 1 and 0 from
  // TAskedColumn.
  d.AutoincIncrement = c.Increment;
  d.AutoincInitialValue = c.Initial;
  d.BLOBCompressionAlgorithm = c.Compression;
  d.BLOBCompressionMode = c.Mode;
  if (c.BlockSize) d.BLOBBlockSize = c.BlockSize;
}

}  // namespace

// Each round creates a table from random definitions and reads it back through a second component,
// then compares column by column with what was asked, after applying the corrections the engine is
// expected to make.
TEST_P(TableStore, RandomStructuresReadBackAsAskedAfterTheCorrections) {
  // The seed depends on the store alone, so a failing round comes back on the next run.
  std::mt19937 rng(4120 + static_cast<int>(GetParam()));
  // TEMP tables are expected to lose Required, minimum and maximum, so those three checks turn to
  // false or "<NULL>" for them.
  const bool constraints = GetParam() != TStore::Temp;
  // Kept outside the loop so that the rounds walk on through the types instead of starting over.
  // The 20 rounds take at least 60 steps.
  int32_t typeCursor = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "T" + std::to_string(round);
    nvl::TNVLTable* t = NewTable(name);
    std::vector<TAskedColumn> asked;
    // F0 carries the primary key of every round, so it is fixed as an integer, made required and
    // stripped of the default that RandomColumn may have drawn.
    asked.push_back(RandomColumn(rng, 0, nvl::aftInteger));
    asked.back().HasDefault = false;
    asked.back().Required = true;
    // F1 is a string in every round because the BYTEXT index below orders it descending or ignores
    // its case.
    asked.push_back(RandomColumn(rng, 1, nvl::aftString));
    const int32_t extra = 3 + static_cast<int32_t>(rng() % 6);
    bool haveAutoinc = false;
    for (int32_t i = 0; i < extra; ++i) {
      // The remainder is taken before 1 is added, so cursor 0 gives type 1, cursor aftGuid - 1
      // gives aftGuid, and cursor aftGuid starts again at 1.
      auto type = static_cast<nvl::TNVLAdvancedFieldType>(1 + typeCursor++ % nvl::aftGuid);
      // A table gets at most one autoincrement column; a second one drawn in the same round
      // becomes a double.
      if (nvl::IsAutoincFieldType(type)) {
        if (haveAutoinc) type = nvl::aftDouble;
        haveAutoinc = true;
      }
      asked.push_back(RandomColumn(rng, 2 + i, type));
    }
    for (const TAskedColumn& c : asked) Fill(*t->AdvFieldDefs().AddFieldDef(), c);
    t->AdvIndexDefs().Add("PK", "F0", vcl::ixPrimary);
    const int kind = static_cast<int>(rng() % 3);
    // The three kinds give the same properties in different ways: field lists for case in kind 0
    // and for direction in kind 1, and options without lists in kind 2. Kind 2 must still read
    // back with F1 in both lists.
    if (kind == 0) t->AdvIndexDefs().Add("BYTEXT", "F1", vcl::ixUnique, false, "", "F1");
    if (kind == 1) t->AdvIndexDefs().Add("BYTEXT", "F1;F0", 0, false, "F1", "");
    if (kind == 2) t->AdvIndexDefs().Add("BYTEXT", "F1", vcl::ixDescending | vcl::ixCaseInsensitive);
    ASSERT_NO_THROW(t->CreateTable());

    // A new component has none of the definitions set above, so what it shows comes from the
    // stored table.
    nvl::TNVLTable* back = NewTable(name);
    back->Open();
    const nvl::TNVLAdvFieldDefs& f = back->AdvFieldDefs();
    // Fatal on purpose, because the loop below indexes the definitions by the positions of the
    // asked columns.
    ASSERT_EQ(f.GetCount(), static_cast<int32_t>(asked.size()));
    for (size_t i = 0; i < asked.size(); ++i) {
      const TAskedColumn& c = asked[i];
      const nvl::TNVLAdvFieldDef& d = *f.GetDef(static_cast<int32_t>(i));
      SCOPED_TRACE(c.Name + " " + nvl::AftToStr(c.Type));
      const nvl::TNVLBaseFieldType storage = nvl::AdvancedFieldTypeToBaseFieldType(c.Type);
      EXPECT_EQ(d.Name, c.Name);
      EXPECT_EQ(d.FieldType, c.Type);
      // A GUID always reads back as 38. An unsized type reads back as 0 even when 7 was asked for.
      const int32_t size = c.Type == nvl::aftGuid ? 38 : (nvl::IsSizebleFieldType(c.Type) ? c.Size : 0);
      EXPECT_EQ(d.Size, size);
      EXPECT_EQ(d.Required, constraints && c.Required);
      std::string expectedDefault = "<NULL>";
      if (c.HasDefault && !c.Default.empty()) {
        // The asked text goes through the same conversion to the storage type as a stored default,
        // so both sides are compared in the engine's own text form of that type.
        nvl::TNVLVariant v(nvl::bftUnknown);
        v.SetDataAsString(c.Default);
        v.Cast(storage);
        expectedDefault = v.GetDataAsString();
      }
      EXPECT_EQ(ValueText(d.DefaultValue.get()), expectedDefault);
      EXPECT_EQ(ValueText(d.MinValue.get()), constraints && !c.Min.empty() ? c.Min : "<NULL>");
      EXPECT_EQ(ValueText(d.MaxValue.get()), constraints && !c.Max.empty() ? c.Max : "<NULL>");
      if (nvl::IsAutoincFieldType(c.Type)) {
        EXPECT_EQ(d.AutoincIncrement, c.Increment);
        EXPECT_EQ(d.AutoincInitialValue, c.Initial);
      }
      if (nvl::IsBLOBFieldType(storage)) {
        EXPECT_EQ(d.BLOBCompressionAlgorithm, c.Compression);
        EXPECT_EQ(d.BLOBCompressionMode, c.Mode);
        EXPECT_EQ(d.BLOBBlockSize, c.BlockSize);
      }
    }
    const nvl::TNVLAdvIndexDefs& x = back->AdvIndexDefs();
    ASSERT_EQ(x.GetCount(), 2);
    const nvl::TNVLAdvIndexDef* pk = x.Find("PK");
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(pk->Fields, "F0");
    EXPECT_TRUE(pk->Options & vcl::ixPrimary);
    const nvl::TNVLAdvIndexDef* text = x.Find("BYTEXT");
    // Stops the test before the pointer is used below.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Fields, kind == 1 ? "F1;F0" : "F1");
    EXPECT_EQ(text->DescFields, kind == 0 ? "" : "F1");
    EXPECT_EQ(text->CaseInsFields, kind == 1 ? "" : "F1");
    EXPECT_EQ((text->Options & vcl::ixUnique) != 0, kind == 0);
    // The framework's copies follow the public ones.
    EXPECT_EQ(back->IndexDefs().Count(), 2);
    EXPECT_EQ(back->FieldDefs().Count(), static_cast<int32_t>(asked.size()));
    back->Close();
  }
}

// The suite is expanded when the tests are registered at start-up, so the TEST_P bodies further
// down run on all three stores too. The generated names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Stores, TableStore, ::testing::Values(TStore::Disk, TStore::Memory, TStore::Temp),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

namespace {

// A table ID (integer, primary), NAME (string 20), NOTE (string 20).
void MakePeople(nvl::TNVLTable& t) {
  t.FieldDefs().Add("ID", vcl::ftInteger, 0, true);
  t.FieldDefs().Add("NAME", vcl::ftString, 20);
  t.FieldDefs().Add("NOTE", vcl::ftString, 20);
  t.IndexDefs().Add("PK", "ID", vcl::ixPrimary);
  t.CreateTable();
}

// Expects a closed table and leaves it closed. IDs run from 1 to count, so a second call on the
// same table would repeat primary keys.
void AddPeople(nvl::TNVLTable& t, int count) {
  t.Open();
  for (int i = 1; i <= count; ++i)
    t.AppendRecord({vcl::Variant(i), vcl::Variant("n" + std::to_string(i)), vcl::Variant("x")});
  t.Close();
}

// Clearing Updated makes Update read the definitions again instead of keeping the list from before
// an index operation. The names come back in definition order, which the comparisons depend on.
std::vector<std::string> IndexNames(nvl::TNVLTable& t) {
  t.IndexDefs().Updated = false;
  t.IndexDefs().Update();
  std::vector<std::string> names;
  for (int32_t i = 0; i < t.IndexDefs().Count(); ++i) names.push_back(t.IndexDefs()[i]->Name);
  return names;
}

using Names = std::vector<std::string>;

}  // namespace

// Runs the operations in sequence on one table, each step building on the last: PEOPLE becomes
// People and then FOLK, and the indexes left by the first part are what the refused operations
// must not touch.
TEST_P(TableStore, EveryOperationRunsAndStructureChangesAreRefusedInATransaction) {
  nvl::TNVLTable* t = NewTable("PEOPLE");
  MakePeople(*t);
  AddPeople(*t, 3);
  EXPECT_TRUE(t->Exists());

  t->AddIndex("BYNAME", "NAME", 0, "NAME", "");
  t->AddIndex("BYNOTE", "NOTE;ID", vcl::ixCaseInsensitive);
  EXPECT_EQ(IndexNames(*t), (Names{"PK", "BYNAME", "BYNOTE"}));
  EXPECT_EQ(t->AdvIndexDefs().Find("BYNAME")->DescFields, "NAME");
  t->DeleteIndex("BYNOTE");
  EXPECT_EQ(IndexNames(*t), (Names{"PK", "BYNAME"}));
  // An empty name is refused before the field list is looked at.
  EXPECT_EQ(CodeOf([&] { t->AddIndex("", "", 0); }), 20046);
  // With a name given, the empty field list is reached and has its own code.
  EXPECT_EQ(CodeOf([&] { t->AddIndex("X", "", 0); }), 20047);

  t->RenameField("NOTE", "REMARK");
  t->FieldDefs().Updated = false;
  t->FieldDefs().Update();
  EXPECT_GE(t->FieldDefs().IndexOf("REMARK"), 0);
  EXPECT_LT(t->FieldDefs().IndexOf("NOTE"), 0);
  // A failing rename closes the table again and restores Exclusive.
  t->Exclusive = false;
  // CodeOf gives 0 when nothing is raised, so any engine error satisfies this check.
  EXPECT_NE(CodeOf([&] { t->RenameField("MISSING", "OTHER"); }), 0);
  EXPECT_FALSE(t->Exclusive);
  EXPECT_FALSE(t->Active());

  // The same name is the engine's refusal; another case renames.
  EXPECT_EQ(CodeOf([&] { t->RenameTable("PEOPLE"); }), 30452);
  t->RenameTable("People");
  EXPECT_EQ(t->TableName(), "People");
  t->RenameTable("FOLK");
  EXPECT_EQ(t->TableName(), "FOLK");
  EXPECT_TRUE(t->Exists());
  // A second component still asks for the old name and shows that the rename left nothing behind
  // under it.
  nvl::TNVLTable* old = NewTable("PEOPLE");
  EXPECT_FALSE(old->Exists());

  // Inside a transaction structure changes are refused with their codes and
  // change nothing; emptying runs.
  nvl::TNVLDatabase* d = HeldDatabase();
  d->StartTransaction();
  // Operation serves twice: it labels a failure and is the name expected inside the error message.
  struct TCase {
    const char* Operation;
    int32_t Code;
    std::function<void()> Run;
  };
  const std::vector<TCase> refused = {
      {"CreateTable", 20182, [&] { t->CreateTable(); }},
      {"DeleteTable", 20183, [&] { t->DeleteTable(); }},
      {"RenameTable", 20181, [&] { t->RenameTable("OTHER"); }},
      {"RenameField", 20179, [&] { t->RenameField("NAME", "N2"); }},
      {"AddIndex", 20175, [&] { t->AddIndex("BYREMARK", "REMARK", 0); }},
      {"DeleteIndex", 20177, [&] { t->DeleteIndex("BYNAME"); }},
      {"DeleteAllIndexes", 20178, [&] { t->DeleteAllIndexes(); }},
  };
  // The table is closed and valid for each operation, so the open transaction is what gets
  // reported. The codes differ per operation and are therefore checked one by one.
  for (const TCase& c : refused) {
    std::string message;
    EXPECT_EQ(CodeOf(c.Run, &message), c.Code) << c.Operation;
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test; the rest of the message is left open.
    EXPECT_EQ(
        message.rfind(
            std::string("Cannot perform '") + c.Operation + "' operation on a database in transaction", 0),
        0u)
        << message;
    EXPECT_FALSE(t->Active()) << c.Operation;
  }
  // The refused rename must not have changed the property either, as the checks below go through
  // this name.
  EXPECT_EQ(t->TableName(), "FOLK");
  EXPECT_TRUE(t->Exists());
  EXPECT_EQ(IndexNames(*t), (Names{"PK", "BYNAME"}));
  EXPECT_NO_THROW(t->EmptyTable());
  d->Commit();
  t->Open();
  // Read after the commit, so it shows that the emptying was kept while the columns survived.
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_GE(t->FieldDefs().IndexOf("NAME"), 0);
  t->Close();

  t->DeleteAllIndexes();
  // The primary key goes together with the ordinary indexes.
  EXPECT_EQ(IndexNames(*t), Names{});
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_NE(CodeOf([&] { t->DeleteTable(); }), 0);
}

TEST_P(TableStore, BadStructureGetsItsCodeAndLeavesNoTable) {
  using Def = nvl::TNVLAdvFieldDef;
  // A Code of 0 marks a structure that must be accepted, which pins the limits from both sides.
  struct TCase {
    const char* What;
    int32_t Code;
    std::function<void(nvl::TNVLTable&)> Build;
  };
  auto column = [](nvl::TNVLTable& t, const std::string& name, nvl::TNVLAdvancedFieldType type,
                   int32_t size) { return t.AdvFieldDefs().Add(name, type, size, false); };
  // The inner lambda copies its values because it is run later from the case table, when the
  // parameters of this call are gone.
  auto blob = [&](nvl::TCompressionAlgorithm algorithm, uint8_t mode) {
    return [=](nvl::TNVLTable& t) {
      column(t, "ID", nvl::aftInteger, 0);
      Def* b = column(t, "B", nvl::aftBlob, 0);
      b->BLOBCompressionAlgorithm = algorithm;
      b->BLOBCompressionMode = mode;
    };
  };
  // The arguments are step, start, minimum and maximum. With (1, 5, 10, 100) the first value would
  // be 6, below 10, and is refused; (2, 10, 0, 0) is accepted, so a maximum of 0 does not limit
  // the start of 10.
  auto autoinc = [&](int64_t increment, int64_t initial, int64_t min, int64_t max) {
    return [=](nvl::TNVLTable& t) {
      Def* a = column(t, "A", nvl::aftAutoInc, 0);
      a->AutoincIncrement = increment;
      a->AutoincInitialValue = initial;
      a->AutoincMinValue = min;
      a->AutoincMaxValue = max;
    };
  };
  // The two names built from it differ in character 301 alone, so they collide once they are cut
  // to the stored length.
  const std::string longName(300, 'L');
  const std::vector<TCase> cases = {
      {"string of size 0", 30453, [&](nvl::TNVLTable& t) { column(t, "S", nvl::aftString, 0); }},
      {"bytes of size 0", 30453, [&](nvl::TNVLTable& t) { column(t, "BT", nvl::aftVarBytes, 0); }},
      {"ZLIB at mode 0", 20257, blob(nvl::caZLIB, 0)},
      {"BZIP at mode 10", 20257, blob(nvl::caBZIP, 10)},
      {"ZLIB at mode 9", 0, blob(nvl::caZLIB, 9)},
      {"no compression at mode 0", 0, blob(nvl::caNone, 0)},
      {"default that is no integer", 30051,
       [&](nvl::TNVLTable& t) { column(t, "I", nvl::aftInteger, 0)->DefaultValue->SetDataAsString("abc"); }},
      {"minimum that is no date", 30051,
       [&](nvl::TNVLTable& t) { column(t, "D", nvl::aftDate, 0)->MinValue->SetDataAsString("soon"); }},
      {"maximum that is no number", 30051,
       [&](nvl::TNVLTable& t) { column(t, "F", nvl::aftDouble, 0)->MaxValue->SetDataAsString("big"); }},
      {"one name twice", 10424,
       [&](nvl::TNVLTable& t) {
         column(t, "A", nvl::aftInteger, 0);
         column(t, "A", nvl::aftInteger, 0);
       }},
      {"names differing in case", 10424,
       [&](nvl::TNVLTable& t) {
         column(t, "Name", nvl::aftInteger, 0);
         column(t, "NAME", nvl::aftString, 5);
       }},
      {"names equal in their stored length", 10424,
       [&](nvl::TNVLTable& t) {
         column(t, longName + "1", nvl::aftInteger, 0);
         column(t, longName + "2", nvl::aftInteger, 0);
       }},
      {"autoincrement step 0", 30454, autoinc(0, 0, 0, 100)},
      {"autoincrement minimum above maximum", 30454, autoinc(1, 50, 60, 40)},
      {"autoincrement start below the minimum", 30454, autoinc(1, 5, 10, 100)},
      {"autoincrement start above the maximum", 30454, autoinc(1, 500, 0, 100)},
      {"autoincrement without upper bound", 0, autoinc(2, 10, 0, 0)},
      {"index over a BLOB", 30455,
       [&](nvl::TNVLTable& t) {
         // ID could be indexed by itself; one BLOB in the field list is enough for the refusal.
         column(t, "ID", nvl::aftInteger, 0);
         column(t, "M", nvl::aftMemo, 0);
         t.AdvIndexDefs().Add("BYMEMO", "ID;M", 0);
       }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets a table name of its own, because the accepted ones leave their table behind.
    nvl::TNVLTable* t = NewTable("BAD" + std::to_string(n++));
    c.Build(*t);
    std::string message;
    EXPECT_EQ(CodeOf([&] { t->CreateTable(); }, &message), c.Code) << message;
    // A refused structure must not leave a half-made table, and an accepted one must be there.
    EXPECT_EQ(t->CheckedTableExists(), c.Code == 0);
    if (c.Code == 30453) {
      EXPECT_NE(message.find("Cannot create table 'BAD"), std::string::npos) << message;
    }
  }
  // The framework's definitions alone: a GUID of size 0 gets 38.
  nvl::TNVLTable* g = NewTable("GUIDS");
  g->FieldDefs().Add("G", vcl::ftGuid, 0);
  g->CreateTable();
  g->Open();
  EXPECT_EQ(g->AdvFieldDefs().GetDef(0)->Size, 38);
  g->Close();
  // The index operations refuse a BLOB as well.
  EXPECT_EQ(CodeOf([&] {
              // The creation runs inside the checked call as well, so an error there with another
              // code fails the comparison too.
              nvl::TNVLTable* m = NewTable("MEMOS");
              m->FieldDefs().Add("ID", vcl::ftInteger);
              m->FieldDefs().Add("M", vcl::ftMemo);
              m->CreateTable();
              m->AddIndex("BYMEMO", "M", 0);
            }),
            30455);
}

TEST_P(TableStore, PropertiesAndTheAutoincrementOfAFieldByName) {
  nvl::TNVLTable* t = NewTable("COUNTED");
  t->AdvFieldDefs().Add("NAME", nvl::aftString, 10, false);
  nvl::TNVLAdvFieldDef* a = t->AdvFieldDefs().Add("ID", nvl::aftAutoInc, 0, false);
  a->AutoincInitialValue = 40;
  t->CreateTable();
  // The field objects in another order than the columns.
  t->FieldDefs().Update();
  // ID becomes the first field object although it is the second column, so the records below give
  // the empty autoincrement value first and the name second.
  t->FieldDefs()[1]->CreateField(t);
  t->FieldDefs()[0]->CreateField(t);
  t->Open();
  t->AppendRecord({vcl::Variant(), vcl::Variant("a")});
  t->AppendRecord({vcl::Variant(), vcl::Variant("b")});
  // TEMP tables keep no per-session counter.
  const int64_t last = GetParam() == TStore::Temp ? 0 : 42;
  // The number is the column's position in the table, where ID is 1, not its place among the field
  // objects, where it is 0. Starting from 40, the two records get 41 and 42.
  EXPECT_EQ(t->LastAutoincValue(1), last);
  EXPECT_EQ(t->LastAutoincValue("ID"), last);
  // The record itself holds 42 on every store, even where the session counter reads 0.
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 42);

  // The same name on an open table changes nothing; another one is refused.
  EXPECT_NO_THROW(t->SetTableName("COUNTED"));
  EXPECT_EQ(DatabaseErrorOf([&] { t->SetTableName("OTHER"); }), vcl::dbmsg::SDataSetOpen);
  EXPECT_EQ(DatabaseErrorOf([&] { t->SetTemporary(true); }), vcl::dbmsg::SDataSetOpen);
  t->Close();
  EXPECT_EQ(CodeOf([&] { t->LastAutoincValue(0); }), 30456);
  EXPECT_EQ(CodeOf([&] {
              vcl::TStringList f, o, c;
              bool created = false;
              t->FindOrCreateIndex(f, o, c, created);
            }),
            10311);
  EXPECT_EQ(CodeOf([&] {
              vcl::TStringList f, o, c;
              t->ApplyDistinct(f, o, c);
            }),
            10319);
  // Accepted now that the table is closed, and it moves the table to the TEMP database.
  t->SetTemporary(true);
  EXPECT_EQ(t->DatabaseName(), "TEMP");
  // A name made of spaces counts as blank.
  t->SetTableName("  ");
  EXPECT_EQ(DatabaseErrorOf([&] { t->CheckBlankTableName(); }), "Missing TableName property");
}

namespace {

// Picks no store in SetUp, so each test calls UseStore itself and can first work without a
// database.
class TableOnDisk : public nvltest::TableTest {};

// A child process that opens PEOPLE of `file` in multi-user mode and holds a
// shared lock on it (holder.Answer 'y' when it got one).
void ShareFromAnotherProcess(nvltest::TLockHolder& holder, const std::string& file) {
  // The child builds its own session from the file name. The lock is taken through the data set's
  // cursor, so both objects stay alive for as long as the process holds it.
  holder.Start([&] {
    auto* s = new nvl::TNVLLocalSession();
    s->DatabaseName = s->DatabaseFileName = file;
    s->MultiUser = true;
    s->SetConnected(true);
    auto* ds = new nvltest::TDataSet(*s, "PEOPLE");
    ds->Open();
    holder.Hold(ds->Cursor.LockTable(nvl::ltS, 1, 0));
  });
}

}  // namespace

// Goes through three situations: no database name, a database that cannot be opened, and a working
// database without the table. Exists answers false in all of them, while the checked form raises
// in the first two.
TEST_F(TableOnDisk, ExistsIsFalseForEveryFailureAndTheCheckedFormRaises) {
  nvl::TNVLTable* blank = vcl::Create<nvl::TNVLTable>(nullptr);
  vcl::TComponentPtr<nvl::TNVLTable> hold(blank);
  blank->SetTableName("ANY");
  // Counted beforehand to show that asking with a blank database name does not add a database to
  // the session.
  const int32_t databases = nvl::Session()->GetDatabaseCount();
  EXPECT_FALSE(blank->Exists());
  EXPECT_EQ(nvl::Session()->GetDatabaseCount(), databases) << "no database was touched";
  EXPECT_EQ(DatabaseErrorOf([&] { blank->CheckedTableExists(); }), "DatabaseName property is blank");

  // A database whose file cannot be opened.
  auto* missing = vcl::Create<nvl::TNVLDatabase>(nullptr);
  vcl::TComponentPtr<nvl::TNVLDatabase> holdDb(missing);
  missing->SetDatabaseName("GONE");
  missing->SetDatabaseFileName(Dir.File("no/such/dir/file.nvl"));
  missing->SilentMode = true;
  blank->SetDatabaseName("GONE");
  EXPECT_FALSE(blank->Exists());
  EXPECT_ANY_THROW(blank->CheckedTableExists());
  EXPECT_FALSE(missing->Connected());
  blank->SetDatabaseName("");
  // Locals are destroyed in reverse order, which would take the database first; the table is
  // released here so that it goes before it.
  hold.reset();

  UseStore(TStore::Disk);
  nvl::TNVLTable* t = NewTable("PEOPLE");
  EXPECT_FALSE(t->Exists());
  // A missing table in a reachable database is an answer, not a failure, so the checked form does
  // not raise.
  EXPECT_FALSE(t->CheckedTableExists());
  MakePeople(*t);
  EXPECT_TRUE(t->Exists());
  EXPECT_TRUE(t->CheckedTableExists());
}

TEST_F(TableOnDisk, AnAutoincrementMayStartOneStepBelowItsMinimum) {
  // The initial value is the last value handed out, so minimum 1 with initial
  // value 0 gives 1 first; a start further below is still refused.
  UseStore(TStore::Disk);
  struct TCase {
    int64_t Increment, Initial, Min, Max;
    int32_t Code;
  };
  // The start plus one step must reach the minimum: 5 + 5 = 10 is accepted for minimum 10, while 4
  // + 5 = 9 is refused, and so is -1 + 1 = 0 for minimum 1.
  const std::vector<TCase> cases = {
      {1, 0, 1, 3, 0}, {5, 5, 10, 100, 0}, {1, -1, 1, 3, 30454}, {5, 4, 10, 100, 30454}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE("initial " + std::to_string(c.Initial) + " minimum " + std::to_string(c.Min));
    nvl::TNVLTable* t = NewTable("COUNTER" + std::to_string(n++));
    nvl::TNVLAdvFieldDef* a = t->AdvFieldDefs().Add("A", nvl::aftAutoInc, 0, false);
    a->AutoincIncrement = c.Increment;
    a->AutoincInitialValue = c.Initial;
    a->AutoincMinValue = c.Min;
    a->AutoincMaxValue = c.Max;
    // Needed by the last part of the test, where the fourth record goes past the maximum of 3.
    a->AutoincCycled = true;
    t->AdvFieldDefs().Add("S", nvl::aftString, 4, false);
    std::string message;
    EXPECT_EQ(CodeOf([&] { t->CreateTable(); }, &message), c.Code) << message;
    EXPECT_EQ(t->CheckedTableExists(), c.Code == 0);
  }
  // The counter of the first case runs 1, 2, 3 and cycles to 1.
  nvl::TNVLTable* t = NewTable("COUNTER0");
  t->Open();
  std::vector<int64_t> values;
  for (int i = 0; i < 4; ++i) {
    t->AppendRecord({vcl::Variant(), vcl::Variant("x")});
    values.push_back(t->FieldByName("A")->AsInteger());
  }
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2, 3, 1}));
  t->Close();
}

TEST_F(TableOnDisk, IndexOperationsRefusedByAnotherProcessLeaveTheIndexes) {
  UseStore(TStore::Disk, true);
  nvl::TNVLTable* t = NewTable("PEOPLE");
  MakePeople(*t);
  t->AddIndex("BYNAME", "NAME", 0);
  AddPeople(*t, 3);
  const std::string file = FFile;
  // The parent lets go of the file before the child process opens it. The operations on t further
  // down connect again.
  FDatabase->Close();
  ReleaseEngine();

  nvltest::TLockHolder holder;
  // A fatal failure inside a helper ends that helper alone; this wrapper makes it end the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(ShareFromAnotherProcess(holder, file));
  // Without the shared lock in the other process the refusals below would prove nothing.
  ASSERT_EQ(holder.Answer, 'y');

  const Names before{"PK", "BYNAME"};
  struct TCase {
    const char* What;
    std::function<void()> Run;
  };
  const std::vector<TCase> cases = {
      {"AddIndex", [&] { t->AddIndex("BYNOTE", "NOTE", 0); }},
      {"DeleteIndex", [&] { t->DeleteIndex("BYNAME"); }},
      {"DeleteAllIndexes", [&] { t->DeleteAllIndexes(); }},
  };
  // On a closed table the operation has to open it itself, while on an open one it works beside
  // the data set's own cursor; the refusal must be the same.
  for (bool open : {false, true}) {
    if (open) t->Open();
    for (const TCase& c : cases) {
      std::string message;
      EXPECT_EQ(CodeOf(c.Run, &message), 20228) << c.What << " " << message;
      EXPECT_NE(message.find("Cannot access table 'PEOPLE' in exclusive mode"), std::string::npos);
    }
    if (open) {
      // The lock was released: the data set still reads and edits.
      EXPECT_EQ(t->RecordCount(), 3);
      t->Close();
    }
    EXPECT_EQ(IndexNames(*t), before);
  }
  holder.Kill();
  // The same call that was refused now succeeds, so the other process's lock was the sole
  // obstacle.
  t->DeleteIndex("BYNAME");
  EXPECT_EQ(IndexNames(*t), Names{"PK"});
}

TEST_F(TableOnDisk, AFailedIndexOperationReleasesItsExclusiveLock) {
  UseStore(TStore::Disk, true);
  nvl::TNVLTable* t = NewTable("PEOPLE");
  MakePeople(*t);
  AddPeople(*t, 3);
  // On the open table the lock is the data set's own cursor's, which lives on.
  t->Open();
  // One operation names an index that does not exist, the other a name already taken, so both fail
  // while the table stays open.
  EXPECT_NE(CodeOf([&] { t->DeleteIndex("NOSUCH"); }), 0);
  EXPECT_NE(CodeOf([&] { t->AddIndex("PK", "NAME", 0); }), 0);
  const std::string file = FFile;
  nvltest::TLockHolder other;
  // The child asks for a shared lock, which it could not get if either failed operation had left
  // its exclusive lock on the open cursor.
  ASSERT_NO_FATAL_FAILURE(ShareFromAnotherProcess(other, file));
  EXPECT_EQ(other.Answer, 'y') << "another process can share the table again";
  other.Kill();
  EXPECT_EQ(t->RecordCount(), 3);
  t->Close();
}
