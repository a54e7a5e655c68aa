// Public column and index definitions: the lists, the conversions to and from the
// engine's and the data-set framework's definitions, and the key constraints of
// indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "support/EngineErrors.h"

using namespace nvl;
using nvltest::CodeOf;

namespace {

// Casting between the public compression enum and the engine's aca codes through int keeps the
// meaning only while these four pairs are equal. A renumbering on either side stops the build
// instead of changing algorithms silently.
static_assert(static_cast<int>(caNone) == acaNone && static_cast<int>(caZLIB) == acaZLIB &&
              static_cast<int>(caBZIP) == acaBZIP && static_cast<int>(caPPM) == acaPPM);

// Framework field definitions of string columns with these names.
void AddStringFields(vcl::TFieldDefs& defs, const std::vector<std::string>& names) {
  // Size 20 matters beyond this helper: an index column without a listed size is expected to fall
  // back to 20 in the size cases below.
  for (const auto& n : names) defs.Add(n, vcl::ftString, 20, false);
}

// Copying into a vector lets a test compare the whole list with one EXPECT_EQ, order and count
// included.
std::vector<std::string> Strings(const vcl::TStringList& list) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < list.Count(); ++i) r.push_back(list[i]);
  return r;
}

// An engine index over `fields` (separated by ";") of string columns of those names.
std::unique_ptr<TNVLIndexDef> MakeIndex(const std::string& name, const std::string& fields,
                                        vcl::TIndexOptions options, const std::string& desc = "",
                                        const std::string& caseIns = "", const std::string& sizes = "") {
  // The framework columns must exist before FillNVLIndexDef runs, because it looks up each index
  // field among them and refuses an unknown one with 20050. GetNamesList rewrites the string it is
  // given, so it works on the copy `text`, and the index is still built from the caller's
  // untouched `fields`, commas included.
  vcl::TFieldDefs fieldDefs(nullptr);
  std::string text = fields;
  vcl::TStringList names;
  GetNamesList(&names, text);
  AddStringFields(fieldDefs, Strings(names));
  auto def = std::make_unique<TNVLIndexDef>();
  FillNVLIndexDef(*def, name, fields, options, false, desc, caseIns, sizes, fieldDefs);
  return def;
}

// The pointer to member selects which flag is read, so one helper serves both Descending and
// CaseInsensitive. The result is in key order, one entry for each index column.
std::vector<bool> Flags(const TNVLIndexDef& def, bool TNVLIndexColumn::*flag) {
  std::vector<bool> r;
  for (const auto& c : def.Columns) r.push_back((*c).*flag);
  return r;
}

std::vector<int32_t> Sizes(const TNVLIndexDef& def) {
  std::vector<int32_t> r;
  for (const auto& c : def.Columns) r.push_back(c->MaxIndexedSize);
  return r;
}

// Three engine columns A, B, C with object ids 11, 12, 13, NOT NULL on `notNull`.
struct ThreeColumns {
  TNVLFieldDefs all;
  TNVLConstraintDefs constraints;
  // The argument is an object id, not a position, and must be 11, 12 or 13: subtracting 11 gives
  // the index into `names`, so 12 picks "B". Any other value would read outside the array.
  explicit ThreeColumns(int32_t notNullId) {
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      TNVLFieldDef* f = all.AddCreated();
      f->SetName(names[i]);
      f->SetFieldDefDataType(aftInteger, 0);
      f->ObjectID = 11 + i;
    }
    // The constraint carries both the column name and the object id. The conversion tests that use
    // this fixture depend on the id, which is why it is set by hand after SetNames.
    TNVLConstraintDefNotNull* nn = constraints.AddNotNull();
    nn->SetNames(names[notNullId - 11], "T", "");
    nn->TargetObjectID = notNullId;
  }
  // The visible columns after a projection onto `columns` (positions in `all`).
  void Project(TNVLFieldDefs& visible, const std::vector<int32_t>& columns) const {
    // The order of `columns` becomes the visible order, so {2, 1} yields C, then B.
    // PhysicalFieldNo is written after Assign so that it ends up as the position in `all`,
    // whatever Assign copied into it. The object id comes along with Assign, which is how
    // constraints still find the column.
    for (int32_t n : columns) {
      TNVLFieldDef* f = visible.AddCreated();
      f->Assign(*all.GetDef(n));
      f->PhysicalFieldNo = n;
    }
  }
};

// One table row: the name is printed with a failure through SCOPED_TRACE, and the check builds its
// own definitions, so the rows do not depend on each other or on their order.
struct EdgeCase {
  const char* name;
  std::function<void()> check;
};

const std::vector<EdgeCase> kEdgeCases = {
    {"a primary index over ID and Code is the key constraint C_PK$ID$Code",
     [] {
       std::unique_ptr<TNVLIndexDef> pk = MakeIndex("PK", "ID;Code", vcl::ixPrimary | vcl::ixUnique);
       // The id has to be set before AddConstraintForIndex, which takes it over as the
       // constraint's TargetObjectID.
       pk->ObjectID = 42;
       TNVLConstraintDefs defs;
       TNVLConstraintDefUnique* c = AddConstraintForIndex(*pk, defs);
       // The result is null for an index that is not a key, so the assertion must come before the
       // first dereference.
       ASSERT_NE(c, nullptr);
       EXPECT_EQ(c->ConstraintType, ctPK);
       EXPECT_EQ(c->Name(), "C_PK$ID$Code");
       EXPECT_EQ(c->TargetName(), "PK");
       EXPECT_EQ(c->TargetObjectID, 42);
       ASSERT_EQ(c->Columns.size(), 2u);
       EXPECT_EQ(c->Columns[0].Name, "ID");
       EXPECT_EQ(c->Columns[1].Name, "Code");
       EXPECT_EQ(defs.GetCount(), 1);
     }},
    {"a unique index over Name is C_Unique$Name, a plain index adds nothing",
     [] {
       TNVLConstraintDefs defs;
       // The index is a temporary that is destroyed at the end of this statement. The constraint
       // is read afterwards, so it must hold its own copies of the names.
       TNVLConstraintDefUnique* c = AddConstraintForIndex(*MakeIndex("U", "Name", vcl::ixUnique), defs);
       ASSERT_NE(c, nullptr);
       EXPECT_EQ(c->ConstraintType, ctUnique);
       EXPECT_EQ(c->Name(), "C_Unique$Name");
       // Options 0 means neither primary nor unique. The null result and the unchanged count of 1
       // together show that nothing was added and then withheld from the caller.
       EXPECT_EQ(AddConstraintForIndex(*MakeIndex("P", "Name", 0), defs), nullptr);
       EXPECT_EQ(defs.GetCount(), 1);
     }},
    {"key constraint names are cut to 255 characters",
     [] {
       const std::string longName(200, 'x');
       TNVLConstraintDefs defs;
       // "C_Unique$" takes 9 characters, the first name 200 and the separator 1, so 45 of the 255
       // remain for the second name. Its final "y" is cut off, which is why the expected text can
       // leave it out.
       TNVLConstraintDefUnique* c =
           AddConstraintForIndex(*MakeIndex("U", longName + ";" + longName + "y", vcl::ixUnique), defs);
       EXPECT_EQ(c->Name(), ("C_Unique$" + longName + "$" + longName).substr(0, 255));
     }},
    {"the key constraints come from the indexes even without column constraints",
     [] {
       TNVLAdvFieldDefs adv;
       adv.Add("ID", aftInteger, 0, true);
       adv.GetDef(0)->MaxValue->SetDataAsSignedInt32(7);
       TNVLIndexDefs indexes;
       indexes.AddCreated()->Assign(*MakeIndex("PK", "ID", vcl::ixPrimary));
       TNVLFieldDefs fields;
       TNVLConstraintDefs constraints;
       // The last argument, true, leaves out the NOT NULL and CHECK that the required column and
       // its maximum of 7 would give, and only the index contributes a constraint.
       ConvertAdvFieldDefsToNVLFieldDefs(adv, fields, indexes, constraints, true);
       ASSERT_EQ(constraints.GetCount(), 1);
       EXPECT_EQ(constraints.GetDef(0)->Name(), "C_PK$ID");
       // The same constraint list is passed again. A count of 3 rather than 4 shows that the
       // conversion empties it first. The order is fixed too: column constraints come before key
       // constraints.
       ConvertAdvFieldDefsToNVLFieldDefs(adv, fields, indexes, constraints, false);
       ASSERT_EQ(constraints.GetCount(), 3);
       EXPECT_EQ(constraints.GetDef(0)->ConstraintType, ctNotNull);
       EXPECT_EQ(constraints.GetDef(1)->ConstraintType, ctCheck);
       EXPECT_EQ(constraints.GetDef(2)->ConstraintType, ctPK);
     }},
    {"fields \"a, b\" with ixDescending are both descending; DescFields \"b\" only b",
     [] {
       EXPECT_EQ(Flags(*MakeIndex("I", "a, b", vcl::ixDescending), &TNVLIndexColumn::Descending),
                 (std::vector<bool>{true, true}));
       // The descending list says "B" while the column is "b", so the match ignores case. The two
       // lists are independent: b is descending only and a is case-insensitive only. The blank
       // after the comma must not end up in the field name.
       std::unique_ptr<TNVLIndexDef> byList = MakeIndex("I", "a, b", 0, "B", "a");
       EXPECT_EQ(byList->Columns[0]->FieldName, "a");
       EXPECT_EQ(byList->Columns[1]->FieldName, "b");
       EXPECT_EQ(Flags(*byList, &TNVLIndexColumn::Descending), (std::vector<bool>{false, true}));
       EXPECT_EQ(Flags(*byList, &TNVLIndexColumn::CaseInsensitive), (std::vector<bool>{true, false}));
       EXPECT_EQ(Flags(*MakeIndex("I", "a;b", vcl::ixCaseInsensitive), &TNVLIndexColumn::CaseInsensitive),
                 (std::vector<bool>{true, true}));
     }},
    {"sizes \"10;;30\" give 10, 20, 30; a shorter list leaves the rest at 20",
     [] {
       // Sizes pair with fields by position, so the empty middle entry must hold its place:
       // without it, 30 would go to b instead of c. Blanks around a number are ignored, as " 7 ,
       // 8" shows.
       EXPECT_EQ(Sizes(*MakeIndex("I", "a;b;c", 0, "", "", "10;;30")), (std::vector<int32_t>{10, 20, 30}));
       EXPECT_EQ(Sizes(*MakeIndex("I", "a;b;c", 0, "", "", "15")), (std::vector<int32_t>{15, 20, 20}));
       EXPECT_EQ(Sizes(*MakeIndex("I", "a;b;c", 0, "", "", " 7 , 8")), (std::vector<int32_t>{7, 8, 20}));
     }},
    {"a NULL minimum with a maximum of 100 gives a CHECK with a NULL minimum",
     [] {
       TNVLAdvFieldDefs adv;
       // The column is not required, so no NOT NULL joins the list. A single bound is enough for a
       // CHECK, and the bound that was never set stays NULL instead of turning into 0.
       adv.Add("N", aftInteger, 0, false)->MaxValue->SetDataAsSignedInt32(100);
       TNVLFieldDefs fields;
       TNVLIndexDefs indexes;
       TNVLConstraintDefs constraints;
       ConvertAdvFieldDefsToNVLFieldDefs(adv, fields, indexes, constraints, false);
       ASSERT_EQ(constraints.GetCount(), 1);
       const auto& check = static_cast<const TNVLConstraintDefCheck&>(*constraints.GetDef(0));
       EXPECT_EQ(check.ConstraintType, ctCheck);
       EXPECT_EQ(check.TargetName(), "N");
       EXPECT_TRUE(check.MinValue->GetIsNull());
       EXPECT_EQ(check.MaxValue->GetDataAsSignedInt32(), 100);
     }},
    {"NOT NULL on a column a projection hides changes no public definition",
     [] {
       ThreeColumns t(11);  // NOT NULL on A
       TNVLFieldDefs visible;
       // A is left out of the projection but is still in `all`. The constraint therefore resolves
       // to a known column and is passed over, whereas an id found in no column at all is refused
       // with 30032.
       t.Project(visible, {2, 1});
       TNVLAdvFieldDefs adv;
       ConvertNVLFieldDefsToAdvFieldDefs(visible, t.all, t.constraints, adv);
       ASSERT_EQ(adv.GetCount(), 2);
       EXPECT_EQ(adv.GetDef(0)->Name, "C");
       EXPECT_FALSE(adv.GetDef(0)->Required);
       EXPECT_FALSE(adv.GetDef(1)->Required);
       // The same constraint on a visible column reaches the right definition.
       ThreeColumns onB(12);
       // `visible` still comes from the first fixture. That works because both fixtures number
       // their columns alike, so id 12 means B in each of them.
       ConvertNVLFieldDefsToAdvFieldDefs(visible, onB.all, onB.constraints, adv);
       EXPECT_FALSE(adv.GetDef(0)->Required);
       EXPECT_TRUE(adv.GetDef(1)->Required);
       EXPECT_EQ(adv.GetDef(1)->FieldID, 12);
     }},
    {"a GUID column reads back with size 0 (public and framework definitions)",
     [] {
       TNVLFieldDefs fields;
       TNVLFieldDef* g = fields.AddCreated();
       g->SetName("G");
       // Both columns are given 38, so the different results can only come from the type: the GUID
       // reads back as 0 while the string keeps its 38.
       g->SetFieldDefDataType(aftGuid, 38);
       TNVLFieldDef* s = fields.AddCreated();
       s->SetName("S");
       s->SetFieldDefDataType(aftString, 38);
       TNVLConstraintDefs none;
       TNVLAdvFieldDefs adv;
       ConvertNVLFieldDefsToAdvFieldDefs(fields, fields, none, adv);
       EXPECT_EQ(adv.GetDef(0)->FieldType, aftGuid);
       EXPECT_EQ(adv.GetDef(0)->Size, 0);
       EXPECT_EQ(adv.GetDef(1)->Size, 38);
       vcl::TFieldDefs platform(nullptr);
       ConvertNVLFieldDefsToFieldDefs(fields, none, platform);
       EXPECT_EQ(platform.Items(0)->DataType, vcl::ftGuid);
       EXPECT_EQ(platform.Items(0)->Size, 0);
       EXPECT_EQ(platform.Items(1)->Size, 38);
     }},
    {"NOT NULL makes a framework definition required, except an autoincrement one",
     [] {
       TNVLFieldDefs fields;
       const TNVLAdvancedFieldType types[] = {aftInteger, aftAutoInc, aftDate};
       for (int i = 0; i < 3; ++i) {
         TNVLFieldDef* f = fields.AddCreated();
         f->SetName("F" + std::to_string(i));
         f->SetFieldDefDataType(types[i], 0);
         f->ObjectID = 5 + i;
       }
       TNVLConstraintDefs constraints;
       // Ids 5 and 6 are the integer and the autoincrement column, and 99 belongs to none. This
       // conversion ignores the unknown id, unlike ConvertNVLFieldDefsToAdvFieldDefs, which
       // refuses one. The date column with id 7 has no constraint and stays optional.
       for (int32_t id : {5, 6, 99}) constraints.AddNotNull()->TargetObjectID = id;
       vcl::TFieldDefs platform(nullptr);
       ConvertNVLFieldDefsToFieldDefs(fields, constraints, platform);
       EXPECT_TRUE(platform.Items(0)->Required);
       EXPECT_EQ(platform.Items(1)->DataType, vcl::ftAutoInc);
       EXPECT_FALSE(platform.Items(1)->Required);
       EXPECT_FALSE(platform.Items(2)->Required);
     }},
    {"assigning with skip-temporary drops temporary indexes and names holding TEMPORARY",
     [] {
       TNVLAdvIndexDefs source;
       source.Add("keep", "a", 0);
       source.Add("TEMPORARY_INDEX_17", "a", 0);
       source.Add("myTemporaryIdx", "a", 0);
       source.Add("session", "a", 0, true);
       source.Add("last", "a", vcl::ixUnique, false, "a", "a", "5");
       TNVLAdvIndexDefs copy;
       // Three of the five entries go: two because their names contain "temporary" in some mix of
       // case, and "session" because its flag is set although its name says nothing.
       copy.Assign(source, true);
       ASSERT_EQ(copy.GetCount(), 2);
       EXPECT_EQ(copy.GetDef(0)->Name, "keep");
       EXPECT_EQ(copy.GetDef(1)->Name, "last");
       EXPECT_EQ(copy.GetDef(1)->MaxIndexedSizes, "5");
       // A count of 5 and not 7 shows that Assign replaces the old contents.
       copy.Assign(source, false);
       EXPECT_EQ(copy.GetCount(), 5);
       // With source and target the same list, clearing the target before reading the source would
       // leave 0 entries. The two permanent ones have to survive.
       copy.Assign(copy, true);  // onto itself
       EXPECT_EQ(copy.GetCount(), 2);
     }},
};

TEST(NVLMainDefs, EdgeCasesOfTheDefinitions) {
  for (const auto& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a check returns from that lambda alone, so the remaining cases still
    // run.
    c.check();
  }
}

TEST(NVLMainDefs, RefusalsCarryTheirCodes) {
  vcl::TFieldDefs platform(nullptr);
  AddStringFields(platform, {"a", "b"});
  // The returned closure runs later, from the table loop, so it holds copies of the strings.
  // `platform` is captured by reference because it lives for the whole test, and it knows just the
  // columns a and b.
  auto fill = [&](const std::string& name, const std::string& fields, const std::string& sizes) {
    return [&platform, name, fields, sizes] {
      TNVLIndexDef def;
      FillNVLIndexDef(def, name, fields, 0, false, "", "", sizes, platform);
    };
  };
  // Each list gets one entry, so the two delete cases below miss in a list that is not empty.
  TNVLAdvFieldDefs adv;
  TNVLAdvIndexDefs advIndexes;
  adv.Add("x", aftInteger, 0, false);
  advIndexes.Add("i", "a", 0);
  // Columns A, B, C (ids 11 to 13) with NOT NULL on A and one more constraint.
  auto withConstraint = [](std::function<void(TNVLConstraintDefs&)> add) {
    // A fresh set of columns is built each time the closure runs, so the extra constraint of one
    // case never reaches another. The valid NOT NULL on A comes first, which means the error must
    // arise from the constraint that `add` appends.
    return [add] {
      ThreeColumns t(11);
      add(t.constraints);
      TNVLAdvFieldDefs out;
      ConvertNVLFieldDefsToAdvFieldDefs(t.all, t.all, t.constraints, out);
    };
  };
  vcl::TFieldDefs unknownType(nullptr);
  unknownType.Add("v", vcl::ftVariant, 0, false);

  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
    // Only a part of the message has to match, so a row may give just the fragment that tells it
    // apart.
    const char* text;
  };
  // The value 4294967306 is 2^32 + 10. Cut to 32 bits it would become 10, an acceptable size, so
  // this row fails if the range is not checked before narrowing. The sign and tail rows likewise
  // rule out a parser that stops early or takes more than digits.
  const std::vector<Case> cases = {
      {"delete a missing field", [&] { adv.DeleteFieldDef("y"); }, 30349, "Field 'y' not found"},
      {"delete a missing index", [&] { advIndexes.DeleteIndexDef("j"); }, 20190, "Index 'j' not found"},
      {"index without a name", fill("", "a", ""), 20048, "Invalid index name ''"},
      {"index without fields", fill("i", "", ""), 20049, "Cannot find index field ''"},
      {"index over an unknown field", fill("i", "a;zz", ""), 20050, "Cannot find index field 'zz'"},
      {"size that is no number", fill("i", "a;b", "10;x1"), 20300,
       "Invalid maximum indexed size 'x1' of field 'b' in index 'i'"},
      {"size 0", fill("i", "a", "0"), 20300, "'0' of field 'a'"},
      {"negative size", fill("i", "a", "-5"), 20300, "'-5'"},
      {"size with a sign", fill("i", "a", "+5"), 20300, "'+5'"},
      {"size with a tail", fill("i", "a", "12px"), 20300, "'12px'"},
      {"size beyond int32", fill("i", "a", "4294967306"), 20300, "'4294967306'"},
      {"NOT NULL on an unknown column",
       withConstraint([](TNVLConstraintDefs& c) { c.AddNotNull()->TargetObjectID = 77; }), 30032,
       "Field #77 not found"},
      {"CHECK on an unknown column",
       withConstraint([](TNVLConstraintDefs& c) { c.AddCheck()->TargetObjectID = 78; }), 30031,
       "Field #78 not found"},
      {"a foreign-key constraint",
       withConstraint([](TNVLConstraintDefs& c) { c.Add(std::make_unique<TNVLConstraintDef>(ctFK)); }), 30039,
       "Not implemented yet"},
      {"a framework type without a declared type", [&] { ConvertFieldDefsToAdvFieldDefs(unknownType, adv); },
       30289, "Unknown DataType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    // CodeOf runs the call and returns the error code it raised, or 0 if it raised none, so a
    // refusal that no longer happens also fails this line.
    EXPECT_EQ(CodeOf(c.call, &message), c.code);
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
  }
}

TEST(NVLMainDefs, ListsFindWithoutCaseAndSetDefKeepsTheDefinitionInPlace) {
  TNVLAdvFieldDefs fields;
  // Add returns the stored definition itself, not a copy, and the pointer is compared with later
  // lookups to show that the entry has not moved.
  TNVLAdvFieldDef* a = fields.Add("Alpha", aftString, 10, true, caZLIB, 6);
  fields.Add("Beta", aftInteger, 0, false);
  EXPECT_EQ(fields.Find("ALPHA"), a);
  EXPECT_EQ(fields.Find("gamma"), nullptr);
  EXPECT_EQ(a->BLOBCompressionAlgorithm, caZLIB);
  EXPECT_EQ(a->BLOBCompressionMode, 6);
  EXPECT_EQ(a->BLOBBlockSize, DefaultBLOBBlockSize);

  // For this call the list and the new unique_ptr both point to the same object. SetDef has to
  // recognise its own entry and keep it; deleting the old one first would leave `a` dangling for
  // the two checks that follow.
  fields.SetDef(0, std::unique_ptr<TNVLAdvFieldDef>(fields.GetDef(0)));  // the one already there
  EXPECT_EQ(fields.GetDef(0), a);
  EXPECT_EQ(a->Name, "Alpha");
  auto replacement = std::make_unique<TNVLAdvFieldDef>();
  replacement->Name = "Gamma";
  fields.SetDef(0, std::move(replacement));
  EXPECT_EQ(fields.GetDef(0)->Name, "Gamma");
  // Two entries occupy positions 0 and 1, so 2 is the first position out of range.
  EXPECT_THROW(fields.GetDef(2), vcl::EListError);

  fields.DeleteFieldDef("beta");
  EXPECT_EQ(fields.GetCount(), 1);

  TNVLAdvIndexDefs indexes;
  TNVLAdvIndexDef* i = indexes.Add("Ix", "a", vcl::ixUnique);
  // The index list has its own SetDef, so the hand-back of an entry it already owns is checked for
  // it as well.
  indexes.SetDef(0, std::unique_ptr<TNVLAdvIndexDef>(indexes.GetDef(0)));
  EXPECT_EQ(indexes.GetDef(0), i);
  EXPECT_EQ(indexes.Find("IX"), i);
  indexes.DeleteIndexDef("ix");
  EXPECT_EQ(indexes.GetCount(), 0);
}

TEST(NVLMainDefs, GetNamesListKeepsPositionsAndRewritesCommas) {
  struct Case {
    std::string text, rewritten;
    std::vector<std::string> names;
  };
  // Only commas change in the text, and its blanks stay, while the names are trimmed. A separator
  // closes the name before it, so " x ;y;" gives two names and not three, and "," gives a single
  // empty one. An empty text gives no names at all.
  const std::vector<Case> cases = {
      {"a, b", "a; b", {"a", "b"}},
      {"10;;30", "10;;30", {"10", "", "30"}},
      {" x ;y;", " x ;y;", {"x", "y"}},
      {",", ";", {""}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    vcl::TStringList list;
    // The old entry must be gone afterwards, which shows that GetNamesList clears the list before
    // filling it, even for an empty text.
    list.Add("stale");
    GetNamesList(&list, text);
    EXPECT_EQ(text, c.rewritten);
    EXPECT_EQ(Strings(list), c.names) << c.text;
    std::string again = c.text;
    // A null list is allowed: the text is still rewritten and the names are dropped.
    GetNamesList(nullptr, again);
    EXPECT_EQ(again, c.rewritten);
  }
  vcl::TFieldDefs platform(nullptr);
  AddStringFields(platform, {"Name"});
  EXPECT_TRUE(FindFieldInFieldDefs(platform, "NAME"));
  // A mere prefix of a column name is not a match.
  EXPECT_FALSE(FindFieldInFieldDefs(platform, "Nam"));
}

// ---------------------------------------------------------------------------
// Round trips over random definitions
// ---------------------------------------------------------------------------

using Rng = std::mt19937;

// Yields 0 to n - 1. `n` must be at least 1, because the distribution requires its upper bound not
// to lie below its lower one.
int32_t Below(Rng& rng, int32_t n) {
  return std::uniform_int_distribution<int32_t>(0, n - 1)(rng);
}
int64_t Any64(Rng& rng) {
  return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng);
}

// A present value of storage type `type`.
void SetRandomValue(TNVLVariant& v, TNVLBaseFieldType type, Rng& rng) {
  // The setters below take no storage type, so Clear has to establish it first. ExpectSameValue
  // compares the type later, and bftChar and bftVarchar, for example, share one setter.
  v.Clear(type);
  std::string text;
  // Between 1 and 12 letters, so the text is never empty. It is drawn for every type, used or not.
  for (int32_t n = 1 + Below(rng, 12); n > 0; --n) text += static_cast<char>('a' + Below(rng, 26));
  switch (type) {
    case bftChar:
    case bftVarchar:
      v.SetDataAsString(text);
      break;
    case bftWideChar:
    case bftWideVarchar:
      // The added Cyrillic letter does not fit in one byte, so a path that narrows wide text to
      // bytes would show up as a difference.
      v.SetDataAsWideString(std::u16string(text.begin(), text.end()) + u"\u0436");
      break;
    case bftSingle:
    case bftDouble:
    case bftExtended:
      // Quarters from -500 to 499.75 are exact in single precision as well. The comparison is made
      // byte by byte, so a value that had to be rounded could not be used.
      v.SetDataAsDouble(Below(rng, 4000) / 4.0 - 500);
      break;
    case bftCurrency:
      v.SetDataAsCurrency(Below(rng, 100000) / 100.0);
      break;
    case bftDate:
      v.SetDataAsNVLDate(693594 + Below(rng, 100000));
      break;
    case bftTime:
      v.SetDataAsNVLTime(Below(rng, 86400000));
      break;
    case bftDateTime:
      v.SetDataAsNVLDateTime(TNVLDateTime{693594 + Below(rng, 100000), Below(rng, 86400000)});
      break;
    case bftLogical:
      v.SetDataAsBoolean(Below(rng, 2) == 1);
      break;
    case bftBlob:
    case bftClob:
    case bftWideClob:
    case bftBytes:
    case bftVarBytes:
      v.SetData(text.data(), static_cast<int32_t>(text.size()), type, true);
      break;
    default:  // the integer types
      // Values below 100 would fit even a signed byte, so one range can serve integer columns of
      // differing widths.
      v.SetDataAsSignedInt32(Below(rng, 100));
      break;
  }
}

// Two NULLs count as equal whatever their types, since the function returns before comparing
// those. The sizes are asserted before memcmp, which would otherwise read past the shorter value.
void ExpectSameValue(const TNVLVariant& got, const TNVLVariant& want, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.GetIsNull(), want.GetIsNull());
  if (want.GetIsNull()) return;
  EXPECT_EQ(got.DataType(), want.DataType());
  ASSERT_EQ(got.DataSize(), want.DataSize());
  EXPECT_EQ(std::memcmp(got.Data(), want.Data(), static_cast<size_t>(want.DataSize())), 0);
}

// FieldID is left out on purpose: it comes from the engine's object id and is not part of the
// original definition, so the round-trip test checks it separately.
void ExpectSameFieldDef(const TNVLAdvFieldDef& got, const TNVLAdvFieldDef& want) {
  SCOPED_TRACE(want.Name);
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.FieldType, want.FieldType);
  EXPECT_EQ(got.Required, want.Required);
  EXPECT_EQ(got.Size, want.Size);
  ExpectSameValue(*got.DefaultValue, *want.DefaultValue, "default");
  ExpectSameValue(*got.MinValue, *want.MinValue, "minimum");
  ExpectSameValue(*got.MaxValue, *want.MaxValue, "maximum");
  EXPECT_EQ(got.AutoincIncrement, want.AutoincIncrement);
  EXPECT_EQ(got.AutoincInitialValue, want.AutoincInitialValue);
  EXPECT_EQ(got.AutoincMinValue, want.AutoincMinValue);
  EXPECT_EQ(got.AutoincMaxValue, want.AutoincMaxValue);
  EXPECT_EQ(got.AutoincCycled, want.AutoincCycled);
  EXPECT_EQ(got.BLOBCompressionAlgorithm, want.BLOBCompressionAlgorithm);
  EXPECT_EQ(got.BLOBCompressionMode, want.BLOBCompressionMode);
  EXPECT_EQ(got.BLOBBlockSize, want.BLOBBlockSize);
}

// The lists are compared as plain text, so "a, b" and "a;b" would differ. The originals must
// already be in the form the engine writes, which RandomIndexDefs takes care of.
void ExpectSameIndexDef(const TNVLAdvIndexDef& got, const TNVLAdvIndexDef& want) {
  SCOPED_TRACE(want.Name);
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Fields, want.Fields);
  EXPECT_EQ(got.DescFields, want.DescFields);
  EXPECT_EQ(got.CaseInsFields, want.CaseInsFields);
  EXPECT_EQ(got.Options, want.Options);
  EXPECT_EQ(got.MaxIndexedSizes, want.MaxIndexedSizes);
  EXPECT_EQ(got.Temporary, want.Temporary);
}

// One column of every declared type, in random order, with random properties
// in the form the engine gives back: sizes only where the type takes one (none
// for GUID), compression only on BLOB columns (other columns do not store it).
void RandomFieldDefs(Rng& rng, TNVLAdvFieldDefs& defs) {
  std::vector<TNVLAdvancedFieldType> types;
  // Walking the enum by number covers each type once, and relies on the values from aftChar to
  // aftGuid having no gaps.
  for (int t = aftChar; t <= aftGuid; ++t) types.push_back(static_cast<TNVLAdvancedFieldType>(t));
  std::shuffle(types.begin(), types.end(), rng);
  defs.Clear();
  for (size_t i = 0; i < types.size(); ++i) {
    const TNVLAdvancedFieldType type = types[i];
    const TNVLBaseFieldType base = AdvancedFieldTypeToBaseFieldType(type);
    TNVLAdvFieldDef* d = defs.AddFieldDef();
    // The running number keeps the names unique, which matters because constraints are later
    // linked to their columns by name. The type in the name tells which column failed.
    d->Name = "F" + std::to_string(i) + "_" + AftToStr(type);
    d->FieldType = type;
    // A sizable type gets 1 to 300. GUID is excluded although it counts as sizable, because its
    // size reads back as 0 and any other original would never match.
    d->Size = IsSizebleFieldType(type) && type != aftGuid ? 1 + Below(rng, 300) : 0;
    d->Required = Below(rng, 2) == 1;
    if (Below(rng, 2)) SetRandomValue(*d->DefaultValue, base, rng);
    // Only columns that are not BLOBs get bounds. Each bound is present in about a third of the
    // cases, independently of the other, so CHECK constraints with one side NULL occur as well.
    if (!IsBLOBFieldType(base)) {
      if (Below(rng, 3) == 0) SetRandomValue(*d->MinValue, base, rng);
      if (Below(rng, 3) == 0) SetRandomValue(*d->MaxValue, base, rng);
    }
    // These properties go to columns of any type, not just autoincrement ones, and the other half
    // keeps the defaults. Values over the full 64-bit range would expose a narrowing to 32 bits.
    if (Below(rng, 2)) {
      d->AutoincIncrement = Any64(rng);
      d->AutoincInitialValue = Any64(rng);
      d->AutoincMinValue = Any64(rng);
      d->AutoincMaxValue = Any64(rng);
      d->AutoincCycled = Below(rng, 2) == 1;
    }
    if (IsBLOBFieldType(base)) {
      d->BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(Below(rng, 4));
      d->BLOBCompressionMode = static_cast<uint8_t>(Below(rng, 10));
      d->BLOBBlockSize = Below(rng, 2) ? 1 + Below(rng, 1 << 20) : DefaultBLOBBlockSize;
    }
  }
}

// Up to five indexes over distinct columns, in the form the engine gives back:
// field texts joined by ";" in key order, every size listed, only the key options.
void RandomIndexDefs(Rng& rng, const TNVLAdvFieldDefs& fields, TNVLAdvIndexDefs& defs) {
  defs.Clear();
  bool primaryTaken = false;
  // Gives 0 to 5 indexes. Counting down makes the names unique, for example I3, I2, I1.
  for (int32_t k = Below(rng, 6); k > 0; --k) {
    std::vector<int32_t> columns(static_cast<size_t>(fields.GetCount()));
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<int32_t>(i);
    std::shuffle(columns.begin(), columns.end(), rng);
    // The front of a shuffled list of positions gives 1 to 3 different columns. There must be at
    // least three columns in total, as a larger resize would pad with position 0 and repeat a
    // column.
    columns.resize(static_cast<size_t>(1 + Below(rng, 3)));
    TNVLAdvIndexDef* d = defs.AddIndexDef();
    d->Name = "I" + std::to_string(k);
    auto append = [](std::string& list, const std::string& s) { list += (list.empty() ? "" : ";") + s; };
    for (int32_t c : columns) {
      const std::string& name = fields.GetDef(c)->Name;
      append(d->Fields, name);
      if (Below(rng, 2)) append(d->DescFields, name);
      if (Below(rng, 2)) append(d->CaseInsFields, name);
      // A size is written for every key column because the engine lists them all when converting
      // back. A missing entry would return as a number and the texts would differ.
      append(d->MaxIndexedSizes, std::to_string(1 + Below(rng, 255)));
    }
    switch (Below(rng, 4)) {
      case 0:
        // If a primary index was already drawn, the options keep their initial value, so a set
        // never holds more than one primary key.
        if (!primaryTaken) d->Options = vcl::ixPrimary | vcl::ixUnique;
        primaryTaken = true;
        break;
      case 1:
        d->Options = vcl::ixUnique;
        break;
      default:
        break;
    }
    d->Temporary = Below(rng, 5) == 0;
  }
}

// One template serves the field, index and constraint lists, which share the same pair of stream
// methods.
template <class List>
void RoundTripStream(const List& source, List& target) {
  vcl::TMemoryStream stream;
  source.SaveToStream(stream);
  // Saving leaves the position at the end of the data, so loading without this rewind would find
  // nothing to read.
  stream.SetPosition(0);
  target.LoadFromStream(stream);
  // Loading must consume exactly what was saved. Equal contents alone would not reveal bytes left
  // unread.
  EXPECT_EQ(stream.Position(), stream.GetSize());
}

// Public -> engine definitions and constraints (numbered and linked as the
// storage does when it creates the table) -> their stream form -> engine ->
// public gives the originals back; temporary indexes are not stored.
TEST(NVLMainDefs, PublicDefinitionsSurviveTheEngineAndItsStreamForm) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    // The trace names the seed, and since it determines all the definitions of a pass, a failure
    // can be repeated from it.
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    TNVLAdvFieldDefs adv;
    TNVLAdvIndexDefs advIndexes;
    RandomFieldDefs(rng, adv);
    RandomIndexDefs(rng, adv, advIndexes);

    vcl::TFieldDefs platform(nullptr);
    // This comes before the index conversion, which looks up the index fields among the framework
    // columns.
    ConvertAdvFieldDefsToFieldDefs(adv, platform);
    TNVLIndexDefs indexes;
    ConvertAdvIndexDefsToNVLIndexDefs(advIndexes, indexes, platform);
    // Index ids must be in place before the next conversion, because the key constraints built
    // there copy them as their target. Column ids can only follow afterwards, as the engine
    // columns do not exist until then.
    for (int32_t k = 0; k < indexes.GetCount(); ++k) indexes.GetDef(k)->ObjectID = 500 + k;
    TNVLFieldDefs fields;
    TNVLConstraintDefs constraints;
    ConvertAdvFieldDefsToNVLFieldDefs(adv, fields, indexes, constraints, false);
    for (int32_t i = 0; i < fields.GetCount(); ++i) fields.GetDef(i)->ObjectID = 100 + i;
    int32_t keyConstraints = 0;
    for (int32_t c = 0; c < constraints.GetCount(); ++c) {
      TNVLConstraintDef& def = *constraints.GetDef(c);
      // Until now NOT NULL and CHECK know their column only by name. The conversion back to public
      // definitions searches by object id, so the two must be linked once the ids are assigned.
      // Key constraints already point to their index and are just counted.
      if (def.ConstraintType == ctNotNull || def.ConstraintType == ctCheck)
        def.TargetObjectID = fields.GetFieldDefByName(def.TargetName())->ObjectID;
      else
        ++keyConstraints;
    }

    // Without the stream, temporary indexes included.
    TNVLAdvFieldDefs direct;
    TNVLAdvIndexDefs directIndexes;
    // The same list serves as the visible and the complete columns, meaning there is no
    // projection.
    ConvertNVLFieldDefsToAdvFieldDefs(fields, fields, constraints, direct);
    ConvertNVLIndexDefsToAdvIndexDefs(indexes, directIndexes);
    ASSERT_EQ(directIndexes.GetCount(), advIndexes.GetCount());
    for (int32_t k = 0; k < advIndexes.GetCount(); ++k)
      ExpectSameIndexDef(*directIndexes.GetDef(k), *advIndexes.GetDef(k));

    TNVLFieldDefs loadedFields;
    TNVLIndexDefs loadedIndexes;
    TNVLConstraintDefs loadedConstraints;
    RoundTripStream(fields, loadedFields);
    RoundTripStream(indexes, loadedIndexes);
    RoundTripStream(constraints, loadedConstraints);

    TNVLAdvFieldDefs back;
    TNVLAdvIndexDefs backIndexes;
    ConvertNVLFieldDefsToAdvFieldDefs(loadedFields, loadedFields, loadedConstraints, back);
    ConvertNVLIndexDefsToAdvIndexDefs(loadedIndexes, backIndexes);

    // Both results are held against the same originals, so a failure of `back` alone points to the
    // stream form and not to the conversions.
    for (const TNVLAdvFieldDefs* got : {&direct, &back}) {
      ASSERT_EQ(got->GetCount(), adv.GetCount());
      for (int32_t i = 0; i < adv.GetCount(); ++i) {
        ExpectSameFieldDef(*got->GetDef(i), *adv.GetDef(i));
        EXPECT_EQ(got->GetDef(i)->FieldID, 100 + i);
      }
    }
    TNVLAdvIndexDefs stored;
    // The expected result is derived with the skip-temporary Assign. The generated names never
    // contain "temporary", so the flag alone decides which indexes are left out.
    stored.Assign(advIndexes, true);
    ASSERT_EQ(backIndexes.GetCount(), stored.GetCount());
    for (int32_t k = 0; k < stored.GetCount(); ++k)
      ExpectSameIndexDef(*backIndexes.GetDef(k), *stored.GetDef(k));
    int32_t loadedKeys = 0;
    for (int32_t c = 0; c < loadedConstraints.GetCount(); ++c)
      if (loadedConstraints.GetDef(c)->ConstraintType == ctPK ||
          loadedConstraints.GetDef(c)->ConstraintType == ctUnique)
        ++loadedKeys;
    // Key constraints have no counterpart in the public column definitions, so losing one in the
    // stream would pass unnoticed by the comparisons above.
    EXPECT_EQ(loadedKeys, keyConstraints);
    // Stopping at the first failing seed keeps one fault from being reported again for the seeds
    // after it.
    if (HasFailure()) return;
  }
}

// Framework definitions <-> public ones for what the framework carries: name,
// type, size and required flag of columns; name, field texts and options of
// indexes.
TEST(NVLMainDefs, FrameworkDefinitionsRoundTripThroughThePublicOnes) {
  Rng rng(7);
  std::vector<vcl::TFieldType> mapped;
  for (int t = vcl::ftUnknown; t <= vcl::ftFMTBcd; ++t) {
    const auto type = static_cast<vcl::TFieldType>(t);
    // The framework types to test are found by probing: a type that converts without an error code
    // is kept. A newly supported type in this range therefore joins the test by itself.
    if (CodeOf([&] { FieldTypeToNVLAdvFieldType(type); }) == 0) mapped.push_back(type);
  }
  // Without a minimum, a conversion that refused nearly every type would leave the loops below
  // with little to check and still pass.
  ASSERT_GT(mapped.size(), 20u);
  for (int round = 0; round < 40; ++round) {
    vcl::TFieldDefs platform(nullptr);
    // The round shifts the assignment, so in round 1 column P0 gets the second type. Each type
    // thus meets different positions, sizes and required flags.
    for (size_t i = 0; i < mapped.size(); ++i)
      platform.Add("P" + std::to_string(i), mapped[(i + round) % mapped.size()], Below(rng, 100),
                   Below(rng, 2) == 1);
    TNVLAdvFieldDefs fromPlatform;
    ConvertFieldDefsToAdvFieldDefs(platform, fromPlatform);
    vcl::TFieldDefs back(nullptr);
    ConvertAdvFieldDefsToFieldDefs(fromPlatform, back);
    ASSERT_EQ(back.Count(), platform.Count());
    for (int32_t i = 0; i < platform.Count(); ++i) {
      const vcl::TFieldDef& want = *platform.Items(i);
      const vcl::TFieldDef& got = *back.Items(i);
      SCOPED_TRACE(vcl::FieldTypeName(want.DataType));
      EXPECT_EQ(got.Name, want.Name);
      // Four framework types share a declared type with another one and come
      // back as that one.
      vcl::TFieldType type = want.DataType;
      if (type == vcl::ftBCD) type = vcl::ftFloat;
      if (type == vcl::ftParadoxOle || type == vcl::ftTypedBinary || type == vcl::ftDBaseOle)
        type = vcl::ftBlob;
      EXPECT_EQ(got.DataType, type);
      EXPECT_EQ(got.Size, want.Size);
      EXPECT_EQ(got.Required, want.Required);
    }
    // The engine definitions built from the framework ones agree with the public
    // ones on names, declared types and sizes.
    TNVLFieldDefs engine;
    // This is the direct way from framework to engine, which bypasses the public definitions.
    // Checking it against `fromPlatform` keeps the two type mappings from drifting apart.
    ConvertFieldDefsToNVLFieldDefs(platform, engine);
    ASSERT_EQ(engine.GetCount(), platform.Count());
    for (int32_t i = 0; i < engine.GetCount(); ++i) {
      EXPECT_EQ(engine.GetDef(i)->Name(), fromPlatform.GetDef(i)->Name);
      EXPECT_EQ(engine.GetDef(i)->AdvancedFieldType, fromPlatform.GetDef(i)->FieldType);
      EXPECT_EQ(engine.GetDef(i)->Size, fromPlatform.GetDef(i)->Size);
    }
    // Public -> framework -> public keeps name, size, required and the framework
    // type of the declared one.
    TNVLAdvFieldDefs randomAdv, adv;
    RandomFieldDefs(rng, randomAdv);
    // `back` still holds the columns of the first half of the round. The count check below passes
    // only if the conversion clears its target first.
    ConvertAdvFieldDefsToFieldDefs(randomAdv, back);
    ConvertFieldDefsToAdvFieldDefs(back, adv);
    ASSERT_EQ(adv.GetCount(), randomAdv.GetCount());
    for (int32_t i = 0; i < adv.GetCount(); ++i) {
      EXPECT_EQ(adv.GetDef(i)->Name, randomAdv.GetDef(i)->Name);
      // Declared types that share a framework type cannot be told apart after the trip, so both
      // sides are mapped to the framework type before they are compared.
      EXPECT_EQ(NVLAdvFieldTypeToFieldType(adv.GetDef(i)->FieldType),
                NVLAdvFieldTypeToFieldType(randomAdv.GetDef(i)->FieldType));
      EXPECT_EQ(adv.GetDef(i)->Size, randomAdv.GetDef(i)->Size);
      EXPECT_EQ(adv.GetDef(i)->Required, randomAdv.GetDef(i)->Required);
    }

    vcl::TIndexDefs indexes(nullptr);
    for (int32_t k = Below(rng, 5); k > 0; --k) {
      vcl::TIndexDef* d = indexes.AddIndexDef();
      d->Name = "X" + std::to_string(k);
      // The names are plain text to these conversions and are not looked up, so a field may even
      // repeat, as in "P3;P3". That differs from FillNVLIndexDef, which needs existing columns.
      d->Fields = "P" + std::to_string(Below(rng, 9)) + ";P" + std::to_string(Below(rng, 9));
      d->DescFields = Below(rng, 2) ? "P1" : "";
      d->CaseInsFields = Below(rng, 2) ? "P2" : "";
      // Values 0 to 63 cover the combinations of the six lowest option bits. They must pass
      // through unchanged, even where a combination would make little sense for an actual index.
      d->Options = static_cast<vcl::TIndexOptions>(Below(rng, 64));
    }
    TNVLAdvIndexDefs advIndexes;
    ConvertIndexDefsToAdvIndexDefs(indexes, advIndexes);
    vcl::TIndexDefs backIndexes(nullptr);
    ConvertAdvIndexDefsToIndexDefs(advIndexes, backIndexes);
    ASSERT_EQ(backIndexes.Count(), indexes.Count());
    for (int32_t k = 0; k < indexes.Count(); ++k) {
      const vcl::TIndexDef& want = *indexes.Items(k);
      const vcl::TIndexDef& got = *backIndexes.Items(k);
      EXPECT_EQ(got.Name, want.Name);
      EXPECT_EQ(got.Fields, want.Fields);
      EXPECT_EQ(got.DescFields, want.DescFields);
      EXPECT_EQ(got.CaseInsFields, want.CaseInsFields);
      EXPECT_EQ(got.Options, want.Options);
      // Framework indexes carry neither sizes nor a temporary flag, so the public definitions must
      // show these at their defaults and not with leftovers.
      EXPECT_TRUE(advIndexes.GetDef(k)->MaxIndexedSizes.empty());
      EXPECT_FALSE(advIndexes.GetDef(k)->Temporary);
    }
  }
}

}  // namespace
