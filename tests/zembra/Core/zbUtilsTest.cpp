/*
 * Checks text helpers, id and reference containers and component utilities by their exact results.
 * The text helpers run from one table, where each row turns a call and its out parameters into a
 * single string to compare. Inputs that must raise have a test of their own, since the table
 * compares returned text. The container and copy tests build small lists and fake data sets and
 * follow them through duplicates, removal, reloading and field matching.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/FakeDataSet.h"
#include "zembra/Core/zbTypes.h"
#include "zembra/Core/zbUtils.h"

namespace {

using namespace zb;

vcl::TStringList Lines(std::initializer_list<std::string> items) {
  return vcl::TStringList(items);
}

std::string Joined(const vcl::TStrings& l) {
  std::string r;
  // The bar goes before each item but the first, so empty items stay visible: a, nothing, b gives
  // "a||b".
  for (int32_t i = 0; i < l.Count(); ++i) r += (i ? "|" : "") + l[i];
  return r;
}

// Each helper on the inputs that tell its rules apart: expected text of the call.
struct UtilCase {
  const char* Name;
  // Deferred: the helper runs in the loop at the end of the test, not while the table is built.
  std::function<std::string()> Call;
  std::string Expected;
};

TEST(ZbUtils, HelpersAsOneTable) {
  // Blank and comma both separate words. Some lambdas below hold this set by reference, so it must
  // live until the loop has run.
  const TCharSet blanks = CharSet(" ,");
  const std::vector<UtilCase> cases = {
      {"ListToString",
       [] {
         // The pattern wraps each item; the separator goes only between items.
         return ListToString(Lines({"a", "b"}), ";", "<%s>");
       },
       "<a>;<b>"},
      {"ListToString of nothing", [] { return ListToString(Lines({}), ",", "%s"); }, ""},
      {"StringToList drops the brackets", [] { return Joined(StringToList(",", "[Name], [Age] ,[x]")); },
       "Name|Age|x"},
      {"AttributesToList",
       [] {
         vcl::TStringList l;
         AttributesToList("[Name] , Age,[City]", l);
         return Joined(l);
       },
       "Name|Age|City"},
      {"AttributesToList keeps empty pieces",
       [] {
         vcl::TStringList l;
         AttributesToList("a,,b", l);
         return Joined(l);
       },
       "a||b"},
      {"AttributesFromList",
       [] {
         return AttributesFromList(Lines({"Name", "Age", "City"}));
       },
       "[Name],[Age],[City]"},
      {"ExtractAttributeRef from 1",
       [] {
         std::string ref;
         int32_t pos = 1, len = 0;
         const bool ok = ExtractAttributeRef("x + [a.b] - [c]", ref, pos, len);
         // Positions count from 1: in "x + [a.b] - [c]" the first bracket is character 5, and the
         // length 5 includes both brackets, while the returned reference drops them.
         return std::to_string(ok) + ref + ":" + std::to_string(pos) + ":" + std::to_string(len);
       },
       "1a.b:5:5"},
      {"ExtractAttributeRef from 10",
       [] {
         std::string ref;
         // 10 is 5 + 5, the position of the first reference plus its length, so a caller can step
         // through an expression this way and reach [c] at 13.
         int32_t pos = 10, len = 0;
         ExtractAttributeRef("x + [a.b] - [c]", ref, pos, len);
         return ref + ":" + std::to_string(pos) + ":" + std::to_string(len);
       },
       "c:13:3"},
      {"ExtractAttributeRef without [",
       [] {
         std::string ref;
         int32_t pos = 1, len = 0;
         // An expression without a bracket is a plain false; an opened but unclosed one raises, as
         // the next test shows.
         return std::to_string(ExtractAttributeRef("x + y", ref, pos, len));
       },
       "0"},
      {"MakeNodeText", [] { return MakeNodeText("Name", "String"); }, "Name:String"},
      {"GetNodeName", [] { return GetNodeName("Name:String:x") + "|" + GetNodeName("Plain"); }, "Name|Plain"},
      {"ParseAttribute with a point",
       [] {
         // The second argument is both input and remainder: the split is at the first point,
         // leaving "b.c" for a further call.
         std::string first, rest = "a.b.c";
         const bool ok = ParseAttribute(first, rest);
         return std::to_string(ok) + first + "|" + rest;
       },
       "1a|b.c"},
      {"ParseAttribute without a point",
       [] {
         // With no point left the whole text moves to first, rest becomes empty and the result is
         // false, which can end a walk along a path.
         std::string first, rest = "abc";
         const bool ok = ParseAttribute(first, rest);
         return std::to_string(ok) + first + "|" + rest;
       },
       "0abc|"},
      {"ExtractLastName", [] { return ExtractLastName("a.b.c") + "|" + ExtractLastName("abc"); }, "b.c|abc"},
      {"ExtractSubStr",
       [] {
         std::string s = "a;b;c";
         // The source is consumed: s loses the piece and its separator. Without a separator, as
         // with t, the whole text is taken and the source is left empty.
         const std::string first = ExtractSubStr(s, ";");
         std::string t = "abc";
         const std::string all = ExtractSubStr(t, ";");
         return first + "|" + s + "|" + all + "|" + t;
       },
       "a|b;c|abc|"},
      {"CombineSubStr",
       [] {
         // The separator appears only between two non-empty sides, so a condition can be built up
         // from an empty start.
         return CombineSubStr("a", " AND ", "b") + "|" + CombineSubStr("", " AND ", "b") + "|" +
                CombineSubStr("a", " AND ", "") + "|" + CombineSubStr("", "x", "");
       },
       "a AND b|b|a|"},
      {"ReplaceSubStr",
       [] {
         std::string s = "abcdef";
         // Start 2, counted from 1, and length 3 cut out "bcd"; the replacement may have another
         // length.
         ReplaceSubStr(s, "XY", 2, 3);
         return s;
       },
       "aXYef"},
      {"WordPosition",
       [&] {
         // A run of separators is one gap: after two blanks and "one", the comma and blank are
         // skipped and "two" starts at character 8. A word number past the last gives 0.
         return std::to_string(WordPosition(2, "  one, two three", blanks)) + "|" +
                std::to_string(WordPosition(4, "one two three", blanks));
       },
       "8|0"},
      {"ExtractWord",
       [&] { return ExtractWord(3, "one, two,three", blanks) + "|" + ExtractWord(5, "a b", blanks); },
       "three|"},
      {"ExtractWordPos",
       [&] {
         int32_t pos = -1;
         const std::string w = ExtractWordPos(2, "ab cd", blanks, pos);
         // Starting from -1 shows that the call itself writes 0 when there is no such word.
         int32_t none = -1;
         ExtractWordPos(3, "ab cd", blanks, none);
         return w + ":" + std::to_string(pos) + ":" + std::to_string(none);
       },
       "cd:4:0"},
      {"ExtractSelectFromQuery with DISTINCT",
       [] { return ExtractSelectFromQuery(Lines({"select distinct A, B from T"})); }, "A, B"},
      {"ExtractSelectFromQuery over lines",
       [] {
         return ExtractSelectFromQuery(Lines({"SELECT", "  [A]", "FROM {T}"}));
       },
       "[A]"},
      // SELECT and FROM count only as whole words outside brackets and quotes.
      {"ExtractSelectFromQuery whole words",
       [] {
         // Decoys for a plain text search: FROM inside a bracketed name and a quoted literal,
         // SELECT at the start of a longer word, and a subquery with its own pair. The list ends
         // at the FROM before T.
         return ExtractSelectFromQuery(
             Lines({"SELECT [FromDate], Selection, 'from' AS f, (SELECT 1 FROM x) FROM T"}));
       },
       "[FromDate], Selection, 'from' AS f, (SELECT 1 FROM x)"},
      {"ExtractSelectFromQuery without FROM", [] { return ExtractSelectFromQuery(Lines({"SELECT A"})); }, ""},
      {"ParseDomainType with a size",
       [] {
         std::string n;
         int32_t s = -1;
         ParseDomainType("String(80)", n, s);
         return n + ":" + std::to_string(s);
       },
       "String:80"},
      {"ParseDomainType without a size",
       [] {
         std::string n;
         // The size is written even when the definition has none, so the -1 must turn into 0.
         int32_t s = -1;
         ParseDomainType("Currency", n, s);
         return n + ":" + std::to_string(s);
       },
       "Currency:0"},
      {"ParseDomainType trims",
       [] {
         std::string n;
         int32_t s = -1;
         ParseDomainType(" String ( 12 ) ", n, s);
         return n + ":" + std::to_string(s);
       },
       "String:12"},
  };
  // A mismatch prints the name of its row and the remaining rows still run.
  for (const UtilCase& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.Name;
}

TEST(ZbUtils, RefusalsCarryTheirMessages) {
  std::string n;
  int32_t s = 0;
  try {
    ParseDomainType("String(80", n, s);
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Пропущена правая скобка в определении: String(80");
  }
  // A number followed by other characters is refused as a whole instead of being read as 8.
  EXPECT_THROW(ParseDomainType("String(8x)", n, s), vcl::EConvertError);
  std::string ref;
  int32_t pos = 1, len = 0;
  try {
    ExtractAttributeRef("a [b", ref, pos, len);
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Отсутствует правая скобка ] в выражении: a [b");
  }
}

TEST(ZbTypes, OidListDuplicatesAndLoading) {
  // The flag tells whether duplicates are kept. Without them, adding 5 again returns its existing
  // index 0 and the count stays at 2.
  TOIDList unique(false), dup(true);
  EXPECT_EQ(unique.Add(5), 0);
  EXPECT_EQ(unique.Add(7), 1);
  EXPECT_EQ(unique.AddObject(5, 9), 0);
  EXPECT_EQ(unique.Count(), 2);
  // Adding 5 with relation 9 found the existing entry, which keeps its relation id of 0.
  EXPECT_EQ(unique.RelationId(0), 0);
  for (int id : {5, 7, 5}) dup.Add(id);
  EXPECT_EQ(dup.Count(), 3);
  EXPECT_EQ(dup.IndexOf(7), 1);
  EXPECT_EQ(dup.IndexOf(8), -1);
  dup.DeleteObject(0);
  // 5, 7, 5 without its first entry is 7, 5, so index 2 is now out of range.
  EXPECT_EQ(dup.ObjectId(0), 7);
  EXPECT_THROW(dup.ObjectId(2), vcl::EListError);

  auto ds = vcl::CreateUnowned<nvltest::TFakeDataSet>();
  ds->Columns = {{"ObjectId", vcl::ftInteger}, {"RelationId", vcl::ftInteger}};
  ds->Open();
  unique.LoadFromDataSet(*ds, ds->FieldByName("ObjectId"), nullptr);
  // Loading replaces the content: no rows means that the earlier 5 and 7 are gone.
  EXPECT_EQ(unique.Count(), 0);
  ds->Close();
  ds->AddRow({nvltest::TFakeDataSet::Int(3), nvltest::TFakeDataSet::Int(30)});
  ds->AddRow({nvltest::TFakeDataSet::Int(4), nvltest::TFakeDataSet::Int(40)});
  ds->Open();
  unique.LoadFromDataSet(*ds, ds->FieldByName("ObjectId"), nullptr);
  ASSERT_EQ(unique.Count(), 2);
  EXPECT_EQ(unique.RelationId(1), 0);
  // The list already holds 3 and 4 with relation 0. If loading added to it, both would count as
  // duplicates and keep that 0, so the 40 below also proves that the list is cleared first.
  unique.LoadFromDataSet(*ds, ds->FieldByName("ObjectId"), ds->FieldByName("RelationId"));
  EXPECT_EQ(unique.ObjectId(1), 4);
  EXPECT_EQ(unique.RelationId(1), 40);
}

TEST(ZbTypes, ObjectRefsAndObjectData) {
  TzbObjectRefList refs;
  refs.Add("Shop::Order", 1);
  refs.Add("Shop::Order", 2);
  EXPECT_EQ(refs.IndexOf("Shop::Order", 2), 1);
  // Class names are compared with case here, unlike the attribute names of TObjectData below.
  EXPECT_EQ(refs.IndexOf("shop::order", 2), -1);
  refs.Delete(0);
  EXPECT_EQ(refs.GetObjects(0).ObjectId, 2);

  TObjectData data;
  data.AddObject("Owner", 10);
  data.AddObject("Owner.Address", 11);
  data.AddObject("OwnerX.Town", 12);
  // The lookup takes its entry out, so three entries become two, and cuts the name off the paths
  // beneath it: "Owner.Address" becomes "Address". "OwnerX.Town" stays whole because the match has
  // to end at a point.
  EXPECT_EQ(data.GetObject("owner"), 10);
  ASSERT_EQ(data.Count(), 2);
  EXPECT_EQ(data.Path(0), "Address");
  EXPECT_EQ(data.Path(1), "OwnerX.Town");
  try {
    data.GetObject("Missing");
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Не задана ссылка для атрибута: Missing");
  }
}

TEST(ZbTypes, AddObjectErrorNamesRelationClassIdCount) {
  // The arguments are class, relation, id and count, while the message names the relation before
  // the class.
  EAddObjectError e("Order", "Items", 12, 3);
  EXPECT_EQ(e.Message(),
            "Нельзя добавить дочерний объект по связи \"Items\" в объект класса \"Order\" (id=12).\r"
            "Текущее количество дочерних объектов 3.");
}

TEST(ZbUtils, ComponentNamesAndCopy) {
  vcl::TComponentPtr<vcl::TComponent> owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* a = vcl::Create<nvltest::TFakeDataSet>(owner.get());
  auto* b = vcl::Create<nvltest::TFakeDataSet>(owner.get());
  GenerateComponentName(*a, "");
  GenerateComponentName(*b, "");
  // An empty prefix takes the class name without its leading T, and the number avoids names in use
  // under the same owner. The prefix Q starts again from 1.
  EXPECT_EQ(a->Name(), "FakeDataSet1");
  EXPECT_EQ(b->Name(), "FakeDataSet2");
  GenerateComponentName(*b, "Q");
  EXPECT_EQ(b->Name(), "Q1");

  a->Columns = {{"Id", vcl::ftInteger}, {"Name", vcl::ftString, 10}};
  a->Fill(3);
  // Same names in another order plus one more column: CopyData must match by name, since by
  // position the id would land in Name. Extra has no source and stays null.
  b->Columns = {{"Name", vcl::ftString, 10}, {"Id", vcl::ftInteger}, {"Extra", vcl::ftInteger}};
  a->Open();
  b->Open();
  CopyData(*a, *b);
  ASSERT_EQ(b->RecordCount(), 3);
  b->Last();
  EXPECT_EQ(b->FieldByName("Name")->AsString(), "r3");
  EXPECT_EQ(b->FieldByName("Id")->AsInteger(), 3);
  EXPECT_TRUE(b->FieldByName("Extra")->IsNull());
  // A source field the destination lacks is the platform's error.
  auto* c = vcl::Create<nvltest::TFakeDataSet>(owner.get());
  c->Columns = {{"Id", vcl::ftInteger}};
  c->Open();
  EXPECT_THROW(CopyData(*a, *c), vcl::EDatabaseError);
}

}  // namespace
