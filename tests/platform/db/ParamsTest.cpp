// Parameters: ParseSQL over quoted text and colons, typing from values, lookup.
#include <gtest/gtest.h>

#include "platform/db/DB.h"

using namespace vcl;

TEST(ParseSQL, FindsParametersOutsideQuotes) {
  struct Case {
    const char* Sql;
    const char* Result;
    std::vector<std::string> Names;
  };
  // Each occurrence adds its own entry, so :x used twice is listed twice and the list matches the
  // question marks by position. A double colon becomes a single one and makes no parameter. A
  // colon followed by a space, by the end of the text or by a quote that is never closed stays as
  // it stands.
  const Case cases[] = {
      {"select * from t where a = :a and b=:b", "select * from t where a = ? and b=?", {"a", "b"}},
      {"where a = :p", "where a = ?", {"p"}},
      {"where a=:p)", "where a=?)", {"p"}},
      {"where s = ':not' and t = \":nope\"", "where s = ':not' and t = \":nope\"", {}},
      {"where s = 'it''s :x' and a = :y", "where s = 'it''s :x' and a = ?", {"y"}},
      {"select a::int from t", "select a:int from t", {}},
      {"where a = :\"my param\" + 1", "where a = ? + 1", {"my param"}},
      {"where a = : b", "where a = : b", {}},
      {"where a = :", "where a = :", {}},
      {"a=:x,b=:x;c=:_y1", "a=?,b=?;c=?", {"x", "x", "_y1"}},
      {"where a=:p+1", "where a=?+1", {"p"}},
      {"where s = 'unterminated :x", "where s = 'unterminated :x", {}},
      {"where a = :\"open", "where a = :\"open", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    TParams p;
    EXPECT_EQ(p.ParseSQL(c.Sql, true), c.Result) << c.Sql;
    std::vector<std::string> names;
    for (int32_t i = 0; i < p.Count(); ++i) names.push_back(p[i].Name);
    EXPECT_EQ(names, c.Names) << c.Sql;
    // With false the SQL is rewritten in the same way but the list stays empty.
    TParams none;
    EXPECT_EQ(none.ParseSQL(c.Sql, false), c.Result) << c.Sql;
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST(Params, TypesFromValuesLookupAndAssignment) {
  TParams p;
  p.ParseSQL("where a = :a and b = :b and c = :c", true);
  // The lookup ignores case: "A" finds the parameter parsed as "a".
  p.ParamByName("A").SetValue(Variant(int32_t{5}));
  EXPECT_EQ(p[0].DataType, ftInteger);
  EXPECT_TRUE(p[0].Bound);
  p.ParamByName("b").SetValue(Variant("text"));
  EXPECT_EQ(p[1].DataType, ftString);
  p[2].DataType = ftFloat;
  p[2].SetValue(Variant(int32_t{1}));
  EXPECT_EQ(p[2].DataType, ftFloat) << "a typed parameter keeps its type";
  struct Case {
    Variant Value;
    TFieldType Type;
  };
  // Currency maps to ftBCD and wide text to plain ftString, while a null says nothing about the
  // type and leaves ftUnknown.
  for (const Case& c : {Case{Variant(int16_t{1}), ftSmallint}, Case{Variant(uint16_t{1}), ftWord},
                        Case{Variant(int64_t{1}), ftLargeint}, Case{Variant(1.5), ftFloat},
                        Case{Variant(Currency::FromScaled(15000)), ftBCD}, Case{Variant::FromDate(3.5), ftDateTime},
                        Case{Variant(true), ftBoolean}, Case{Variant(u"w"), ftString}, Case{Variant::Null(), ftUnknown}}) {
    TParam q;
    q.SetValue(c.Value);
    EXPECT_EQ(q.DataType, c.Type) << VarTypeAsText(c.Value.VType());
  }
  try {
    p.ParamByName("missing");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Parameter 'missing' not found");
  }
  TParams q;
  q.CreateParam(ftUnknown, "b", ptInput);
  q.CreateParam(ftUnknown, "z", ptInput);
  // Values are matched by name, not position: b is second in p and first in q. Nothing in p is
  // called z, so that one stays null and unbound.
  q.AssignValues(p);
  EXPECT_EQ(q[0].AsString(), "text");
  EXPECT_TRUE(q[1].IsNull());
  EXPECT_FALSE(q[1].Bound);
  TParams copy(p);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.ParamByName("a").AsInteger(), 5);
  // Unlike SetValue, which left the preset ftFloat alone above, a typed setter replaces a type
  // that is already there: ftInteger becomes ftDateTime.
  copy[0].SetAsDateTime(2.25);
  EXPECT_EQ(p[0].AsInteger(), 5) << "copies are deep";
  EXPECT_EQ(copy[0].DataType, ftDateTime) << "a typed setter gives its type";
}
