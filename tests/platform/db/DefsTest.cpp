// Field and index definitions: lookups, change notices, index choice.
#include <gtest/gtest.h>

#include "platform/db/DB.h"
#include "tests/support/FakeDataSet.h"

using namespace vcl;
using nvltest::TFakeDataSet;

namespace {
// Both overrides only count calls, so the tests can assert exactly how often the definition lists
// report back to their data set.
class TDefsFake : public TFakeDataSet {
 public:
  using TFakeDataSet::TFakeDataSet;
  int32_t DefChanges = 0;
  int32_t IndexUpdates = 0;
  void DefChanged(TObject*) override { ++DefChanges; }
  void UpdateIndexDefs() override { ++IndexUpdates; }
};
}  // namespace

TEST(FieldDefs, LookupsAndChangeNotices) {
  auto ds = CreateUnowned<TDefsFake>();
  ds->Columns = {{"ID", ftInteger, 0}, {"NAME", ftString, 5, true}};
  TFieldDefs& defs = ds->FieldDefs();
  EXPECT_FALSE(defs.Updated);
  defs.Update();  // reads through an information-only open
  EXPECT_TRUE(defs.Updated);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->DefChanges, 0) << "re-reading is no change";
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.IndexOf("name"), 1);
  // Name lookup ignores case, and FieldNo is one-based: NAME sits at index 1 and has number 2.
  EXPECT_EQ(defs.Find("Name")->FieldNo, 2);
  EXPECT_TRUE(defs[1]->Required);
  try {
    defs.Find("X");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Field 'X' not found");
  }
  try {
    // "id" collides with the existing "ID" because duplicates are also checked without case; the
    // message keeps the caller's spelling.
    defs.Add("id", ftInteger);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Duplicate field name 'id'");
  }
  defs.Add("EXTRA", ftFloat);
  // Exactly one notice also shows that the rejected duplicate above sent none.
  EXPECT_EQ(ds->DefChanges, 1);
  EXPECT_FALSE(defs.Updated);
  // Removing ID moves NAME from index 1 to 0, so its FieldNo drops from 2 to 1.
  defs.Delete(0);
  EXPECT_EQ(defs[0]->FieldNo, 1) << "numbers follow positions";
  TFieldDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[1]->Name, "EXTRA");
  // Every type with a field class makes its field; the GUID size defaults to 38.
  TFieldDefs types(nullptr);
  types.Add("G", ftGuid, 0);
  auto* g = types[0]->CreateField(nullptr);
  EXPECT_EQ(g->Size(), 38);
  EXPECT_NE(dynamic_cast<TGuidField*>(g), nullptr);
  // The field was created with a null owner, so the test has to free it itself.
  g->Free();
  types.Add("C", ftCursor);
  EXPECT_THROW(types[1]->CreateField(nullptr), EDatabaseError);
}

TEST(IndexDefs, FindIndexForFields) {
  auto ds = CreateUnowned<TDefsFake>();
  TIndexDefs& ix = ds->IndexDefs();
  // The descending and expression indexes come first, so a plain search for NAME must pass over
  // both to reach NAMEID.
  ix.Add("DESC", "NAME", ixDescending);
  ix.Add("EXPR", "UPPER(NAME)", ixExpression);
  ix.Add("PK", "ID", ixPrimary | ixUnique);
  ix.Add("NAMEID", "NAME;ID", 0);
  ix.Add("CI", "NAME", ixCaseInsensitive);
  struct Case {
    const char* Fields;
    const char* Index;  // nullptr: none
  };
  // A request may match the leading fields of an index, so NAME finds "NAME;ID", but ID;NAME fails
  // because order counts. Case and the space after a semicolon don't matter.
  const Case cases[] = {
      {"ID", "PK"},       {"id", "PK"},         {"NAME", "NAMEID"}, {"NAME; ID", "NAMEID"},
      {"ID;NAME", nullptr}, {"UPPER(NAME)", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    if (c.Index) {
      EXPECT_EQ(ix.FindIndexForFields(c.Fields)->Name, c.Index) << c.Fields;
    } else {
      try {
        ix.FindIndexForFields(c.Fields);
        ADD_FAILURE() << c.Fields;
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.BareMessage(), std::string("No index for fields '") + c.Fields + "'");
      }
    }
  }
  // The flag selects case-insensitive matching: true gives CI, while false gives NAMEID for the
  // same field.
  EXPECT_EQ(ix.GetIndexForFields("NAME", true)->Name, "CI");
  EXPECT_EQ(ix.GetIndexForFields("NAME", false)->Name, "NAMEID");
  // Here a miss returns null, whereas FindIndexForFields throws.
  EXPECT_EQ(ix.GetIndexForFields("X", false), nullptr);
  EXPECT_EQ(ix.Find("pk")->Options, ixPrimary | ixUnique);
  EXPECT_THROW(ix.Find("nope"), EDatabaseError);
  EXPECT_EQ(ix.Items(1)->Expression, "UPPER(NAME)");
  TIndexDefs copy(nullptr);
  copy.Assign(ix);
  EXPECT_EQ(copy.Count(), 5);
  ix.Update();
  EXPECT_EQ(ds->IndexUpdates, 1);
  // The five Add calls account for the minimum; further notices are tolerated.
  EXPECT_GE(ds->DefChanges, 5);
}
