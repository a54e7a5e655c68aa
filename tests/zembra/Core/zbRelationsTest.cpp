// The relation mappers on SQLite: each operation's effect on the rows, the
// join and master-detail texts as a table, and each text run as a query.
#include "zembra/Core/zbRelations.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ZbObjectDb.h"

using namespace zb;

namespace {

// Order -> Customer (reference), Order -> Item (aggregation), Order -> Line
// (composition), C <- B <- A is a chain of generalizations (C derives from B).
struct Shop : zbtest::TObjectDb {
  // Customer and Items are both added as rtAggregation. Items also gets an unlimited target count
  // and a link table, and the factory test expects a TReferenceRelation for the first and a
  // TAggregationRelation for the second. The ids 7, 8 and 9 matter too: 8 and 9 are spelled out in
  // the expected SQL and in the stored rows below.
  Shop() {
    for (const char* n : {"Order", "Customer", "Item", "Line", "A", "B", "C"}) model.AddObject(n, "", 0);
    Class("Order")->AddRelation("Customer", "Customer", rtAggregation, 7);
    Class("Order")->AddRelation("Items", "Item", rtAggregation, 8)->SetTargetMaxCount(Unlimited);
    Class("Order")->AddRelation("Lines", "Line", rtComposition, 9)->SetTargetMaxCount(Unlimited);
    Class("Order")->GetRelation("Items")->SetTableName("Orders_Items");
    Class("B")->AddGeneralization("A");
    Class("C")->AddGeneralization("B");
    Generate();
  }
  // Builds a new mapper on every call and hands it to the caller. For an aggregation this also
  // takes the next table alias, so the number of calls to Mapper decides the R_n names seen in the
  // texts. The mapper works on the manager of this Shop and must not outlive it.
  std::unique_ptr<TRelation> Mapper(const std::string& cls, const std::string& name) {
    return CreateRelation(Relation(cls, name), &manager);
  }
  // The generalization of a class to its only parent.
  TModelRelation* Up(const std::string& cls) { return Class(cls)->ParentRelations(0); }
  std::unique_ptr<TRelation> UpMapper(const std::string& cls) { return CreateRelation(Up(cls), &manager); }
  // Adds a row and returns its new ObjectId. Ids are counted per table, so the first order, item
  // and line are all 1 and the second ones 2; literals such as "1,2" and "2/9" below depend on the
  // order of these calls.
  int32_t Row(const std::string& table) {
    return manager.TableManager()->AddRecord(table, "ObjectId", {"ClassId", 1});
  }
};

// Joins one integer column of the data set with commas. A null data set gives "nil", while one
// without rows gives an empty string, so the two outcomes stay distinct in the expectations.
std::string Ids(TzbDataSetPtr ds, int column = 0) {
  if (!ds) return "nil";
  std::string out;
  for (ds->First(); !ds->Eof(); ds->Next())
    out += (out.empty() ? "" : ",") + std::to_string(ds->Fields()[column]->AsInteger());
  return out;
}

}  // namespace

TEST(ZbRelations, FactoryAndAliases) {
  Shop s;
  EXPECT_NE(dynamic_cast<TReferenceRelation*>(s.Mapper("Order", "Customer").get()), nullptr);
  EXPECT_NE(dynamic_cast<TAggregationRelation*>(s.Mapper("Order", "Items").get()), nullptr);
  EXPECT_NE(dynamic_cast<TCompositionRelation*>(s.Mapper("Order", "Lines").get()), nullptr);
  EXPECT_NE(dynamic_cast<TGeneralizationRelation*>(s.UpMapper("B").get()), nullptr);

  // The alias counter is global and other mappers may have advanced it, so it is reset before
  // exact names are checked. The three declarators are initialized from left to right, which makes
  // a1 R_1 and a3 R_3.
  AliasCount = 0;
  auto a1 = s.Mapper("Order", "Items"), a2 = s.Mapper("Order", "Items"), a3 = s.Mapper("Order", "Items");
  EXPECT_EQ(static_cast<TAggregationRelation*>(a1.get())->RelationTableAlias(), "R_1");
  EXPECT_EQ(static_cast<TAggregationRelation*>(a3.get())->RelationTableAlias(), "R_3");
  // After a reset the numbering starts again at R_1 although a1 still holds that name. Aliases are
  // therefore distinct only among mappers made since the last reset.
  AliasCount = 0;
  EXPECT_EQ(static_cast<TAggregationRelation*>(s.Mapper("Order", "Items").get())->RelationTableAlias(), "R_1");

  // No table name: refused before an alias is taken.
  s.Relation("Order", "Items")->SetTableName("");
  EXPECT_EQ(zbtest::RaisedText([&] { s.Mapper("Order", "Items"); }),
            "Не задано имя таблицы отношения \"Items\" объекта \"Order\"");
  // The count of 1 comes from the mapper made after the last reset; the refused one added nothing.
  EXPECT_EQ(AliasCount, 1);
  s.Relation("Order", "Items")->SetTableName("Orders_Items");
}

TEST(ZbRelations, RowOperationsOnSQLite) {
  Shop s;
  s.manager.StartTransaction();
  const int32_t o1 = s.Row("Order"), o2 = s.Row("Order");
  const int32_t c1 = s.Row("Customer");
  const int32_t i1 = s.Row("Item"), i2 = s.Row("Item");
  const int32_t l1 = s.Row("Line"), l2 = s.Row("Line");

  // Reference: a column of the source row.
  auto ref = s.Mapper("Order", "Customer");
  EXPECT_EQ(Ids(ref->GetReferencedObjects(o1)), "nil");  // Null column
  EXPECT_EQ(Ids(ref->GetReferencedObjects(999)), "nil");  // no row
  // A reference has no link row of its own, so the returned link id is 0, and 0 is what the later
  // calls pass as the link id.
  EXPECT_EQ(ref->CreateRelation(o1, c1), 0);
  EXPECT_EQ(ref->GetRelation(o1, 0), c1);
  EXPECT_EQ(ref->GetRelation(o2, 0), 0);
  EXPECT_EQ(Ids(ref->GetReferencingObjects(c1)), std::to_string(o1));
  EXPECT_TRUE(ref->HasReferencingObjects(c1));
  // A target of 0 means no target and is stored as NULL, not as the number 0. The next update
  // links c1 again so that DeleteRelation has something to clear.
  ref->UpdateRelation(o1, 0, 0);
  EXPECT_EQ(s.Column("SELECT Customer FROM \"Order\" WHERE ObjectId = 1"), "null");
  ref->UpdateRelation(o1, 0, c1);
  ref->DeleteRelation(o1, c1, 0);
  EXPECT_FALSE(ref->HasReferencingObjects(c1));
  // GetRelation tells an empty link from a missing source: o2 exists and gave 0 above, while 999
  // has no row and raises.
  EXPECT_EQ(zbtest::RaisedText([&] { ref->GetRelation(999, 0); }),
            "Исходный объект класса \"Order\" с идентификатором 999 для отношения \"Customer\" не найден");

  // Aggregation: rows of the link table.
  auto agg = s.Mapper("Order", "Items");
  const int32_t k1 = agg->CreateRelation(o1, i1), k2 = agg->CreateRelation(o1, i2);
  EXPECT_NE(k1, k2);
  EXPECT_EQ(Ids(agg->GetReferencedObjects(o1)), "1,2");
  // Column 0 of the result holds the item ids and column 1 the ids of the link rows, which are the
  // values CreateRelation returned.
  EXPECT_EQ(Ids(agg->GetReferencedObjects(o1), 1), std::to_string(k1) + "," + std::to_string(k2));
  EXPECT_EQ(agg->GetRelation(o1, k2), i2);
  // The link row k2 exists but belongs to o1, so asking for it through o2 fails: owner and link id
  // must both match.
  EXPECT_EQ(zbtest::RaisedText([&] { agg->GetRelation(o2, k2); }), "Исходный объект не найден");
  // Pointing k2 at i1 leaves two links between the same order and item. GetReferencingObjects then
  // returns the order once per link, "1,1", and i2 is no longer referenced.
  agg->UpdateRelation(o1, k2, i1);
  EXPECT_EQ(Ids(agg->GetReferencingObjects(i1)), "1,1");
  EXPECT_FALSE(agg->HasReferencingObjects(i2));
  // Both remaining links join o1 and i1, so the link id alone decides which one goes: k1 is
  // deleted and k2 survives.
  agg->DeleteRelation(o1, i1, k1);
  EXPECT_EQ(s.Column("SELECT Id FROM Orders_Items"), std::to_string(k2));

  // Composition: the part's row names its owner.
  auto comp = s.Mapper("Order", "Lines");
  EXPECT_EQ(comp->GetRelation(o2, 12345), 0);
  // For a composition the link id is the part's own id, since the link is stored in the part's
  // row.
  EXPECT_EQ(comp->CreateRelation(o2, l1), l1);
  EXPECT_EQ(comp->CreateRelation(o2, l2), l2);
  EXPECT_EQ(comp->GetRelation(o2, 12345), l1);  // the first part, whatever the link id
  EXPECT_EQ(Ids(comp->GetReferencedObjects(o2)), "1,2");
  EXPECT_EQ(Ids(comp->GetReferencingObjects(l2)), std::to_string(o2));
  EXPECT_TRUE(comp->HasReferencingObjects(l2));
  comp->DeleteRelation(o2, l2, l2);
  EXPECT_FALSE(comp->HasReferencingObjects(l2));
  EXPECT_EQ(s.Column("SELECT coalesce(OwnerId, 'null') || '/' || coalesce(RelationId, 'null') FROM Line ORDER BY ObjectId"),
            "2/9,null/null");  // the part itself stays
  // This mapper is built from the part's class instead of a relation, so GetOwner and SetOwner can
  // report and write whichever relation owns the part.
  TCompositionRelation owner(&s.manager, s.Class("Line"));
  // The start value -1 shows that GetOwner writes both outputs even when there is no owner. The
  // checks pack the pair into one number: owner 2 with relation 9 gives 2 * 100 + 9 = 209, and
  // untouched values would give -101.
  int32_t p = -1, r = -1;
  owner.GetOwner(l1, p, r);
  EXPECT_EQ(p * 100 + r, 209);
  owner.GetOwner(l2, p, r);
  EXPECT_EQ(p * 100 + r, 0);
  // A part without a row is reported like a part without an owner, as 0 and 0, and nothing is
  // raised.
  owner.GetOwner(777, p, r);
  EXPECT_EQ(p * 100 + r, 0);
  owner.SetOwner(l2, o1, 9);
  owner.GetOwner(l2, p, r);
  EXPECT_EQ(p * 100 + r, 109);
  owner.SetOwner(l2, 0, 9);
  EXPECT_EQ(s.Column("SELECT coalesce(OwnerId, 'null') FROM Line WHERE ObjectId = 2"), "null");
  EXPECT_THROW(comp->UpdateRelation(o2, l1, l2), vcl::EAbstractError);

  // Generalization: C derived from B derived from A gets both ancestor columns,
  // the one for A copied from B's row.
  const int32_t a = s.Row("A"), b = s.Row("B"), c = s.Row("C");
  // This extra row pushes a2 to 3 while b and c are 1. With equal ids a wrong column copied into C
  // would go unnoticed; here the expected text is "1/3".
  s.Row("A");
  const int32_t a2 = s.Row("A");
  // B must be linked to a2 before C is linked to B, because creating C's link reads the A id from
  // B's row at that moment.
  s.UpMapper("B")->CreateRelation(b, a2);
  EXPECT_EQ(s.UpMapper("B")->GetRelation(b, 0), a2);
  s.UpMapper("C")->CreateRelation(c, b);
  EXPECT_EQ(s.Column("SELECT B || '/' || A FROM C WHERE ObjectId = " + std::to_string(c)),
            std::to_string(b) + "/" + std::to_string(a2));
  TGeneralizationRelation g(&s.manager, s.Up("C"));
  // Relation 1 in C's ancestor list leads past the parent B to A, so the answer is a2 and not b.
  EXPECT_EQ(g.GetAncestor(s.Class("C"), c, s.Class("C")->AncestorRelations(1)), a2);
  EXPECT_EQ(zbtest::RaisedText([&] { g.GetAncestor(s.Class("C"), 55, s.Up("C")); }),
            "Исходный объект не найден");
  EXPECT_THROW(g.HasReferencingObjects(a), vcl::EAbstractError);
  EXPECT_THROW(g.GetReferencedObjects(a), vcl::EAbstractError);
  s.manager.RollbackTransaction();
}

TEST(ZbRelations, JoinAndMasterDetailTextsRunOnSQLite) {
  Shop s;
  s.manager.StartTransaction();
  // Each of these is the first row of its table and has the id 1, which is why the answers in the
  // table are "1".
  const int32_t o = s.Row("Order"), c = s.Row("Customer"), i = s.Row("Item"), l = s.Row("Line");
  s.Mapper("Order", "Customer")->CreateRelation(o, c);
  s.Mapper("Order", "Items")->CreateRelation(o, i);
  s.Mapper("Order", "Lines")->CreateRelation(o, l);
  const int32_t a = s.Row("A"), b = s.Row("B");
  s.UpMapper("B")->CreateRelation(b, a);
  // The name of the link column is read from the model, so the expected join text follows it. It
  // also serves to restore the name at the end of the test.
  const std::string bA = s.Up("B")->FieldName();

  AliasCount = 0;
  // One row gives the inputs of GetJoinText, then the expected join, then the condition and the
  // three outputs of GetMasterDetailText. An empty relation selects the generalization of cls, and
  // an empty detail means that the master-detail text must raise. In the Items row the join type
  // applies to the join with Item, while the link table is joined by LEFT OUTER.
  struct Case {
    std::string cls, relation, parent, child;
    TJoinType type;
    std::string extra, join, detail, from, idTable, idField, answer;
  };
  const Case cases[] = {
      {"Order", "Items", "T1", "T2", jtInner, "",
       "{Order} T1 LEFT OUTER JOIN {Orders_Items} R_1 ON {T1}.[ObjectId] = {R_1}.[OwnerId] AND 8 = "
       "{R_1}.[RelationId] INNER JOIN {Item} T2 ON {R_1}.[ObjectId] = {T2}.[ObjectId]",
       "{T2}.[ObjectId] = {R_2}.[ObjectId] AND {R_2}.[OwnerId] = %s AND {R_2}.[RelationId] = 8",
       "{Orders_Items} R_2", "R_2", "Id", "1"},
      {"Order", "Lines", "T1", "T2", jtLeftOuter, "{T2}.[ObjectId] > 0",
       "{Order} T1 LEFT OUTER JOIN {Line} T2 ON {T1}.[ObjectId] = {T2}.[OwnerId] AND 9 = {T2}.[RelationId] "
       "AND {T2}.[ObjectId] > 0",
       "{T2}.[OwnerId] = %s AND {T2}.[RelationId] = 9", "", "T2", "ObjectId", "1"},
      {"Order", "Customer", "T1", "T2", jtRightOuter, "",
       "{Order} T1 RIGHT OUTER JOIN {Customer} T2 ON {T1}.[Customer] = {T2}.[ObjectId]",
       "{T2}.[ObjectId] = %s", "", "T2", "ObjectId", "1"},
      {"B", "", "T1", "T2", jtInner, "ignored",
       "{B} T1 INNER JOIN {A} T2 ON {T1}.[" + bA + "] = {T2}.[ObjectId]", "", "", "", "", "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.relation);
    // Aggregation aliases: R_1 for the join, R_2 for the master-detail text.
    TModelRelation* relation = k.relation.empty() ? s.Up(k.cls) : s.Relation(k.cls, k.relation);
    auto join = CreateRelation(relation, &s.manager);
    const std::string left = "{" + s.Class(k.cls)->TableName() + "} " + k.parent;
    const std::string right = "{" + relation->TargetObject()->TableName() + "} " + k.child;
    const std::string text = join->GetJoinText(left, right, k.parent, k.child, k.type, k.extra);
    EXPECT_EQ(text, k.join);
    // The join finds the child of the parent row.
    std::string sql = "SELECT {" + k.child + "}.[ObjectId] FROM " + text;
    // The text uses braces for tables and aliases; PrepareQuery rewrites sql in place into what
    // SQLite accepts, so it has to run before the query does.
    s.manager.QueryManager()->PrepareQuery(sql);
    EXPECT_EQ(s.Column(sql), k.answer) << sql;

    auto md = CreateRelation(relation, &s.manager);
    // The "x" values make sure that the outputs are really assigned, including those expected to
    // become empty.
    std::string from = "x", idTable = "x", idField = "x";
    if (k.detail.empty()) {
      EXPECT_THROW(md->GetMasterDetailText(k.child, from, idTable, idField), vcl::EAbstractError);
      continue;
    }
    const std::string detail = md->GetMasterDetailText(k.child, from, idTable, idField);
    EXPECT_EQ(detail, k.detail);
    EXPECT_EQ(from, k.from);
    EXPECT_EQ(idTable, k.idTable);
    EXPECT_EQ(idField, k.idField);
    // The detail rows of master 1 through the condition.
    sql = "SELECT {" + k.child + "}.[ObjectId] FROM " + right + (from.empty() ? "" : ", " + from) +
          " WHERE " + vcl::Format(detail, {std::to_string(o)});
    s.manager.QueryManager()->PrepareQuery(sql);
    EXPECT_EQ(s.Column(sql), k.answer) << sql;
    // The next row expects its aliases to start from R_1 again. A row that ends at the continue
    // above skips this reset, which has no effect for the last row.
    AliasCount = 0;
  }

  // Failures of the texts.
  EXPECT_EQ(zbtest::RaisedText([] { JoinTables("A", "B", jtInner, "T1", "T2", {}, ""); }),
            "Не указаны поля объединяемых таблиц");
  // The generalization needs its column name to build the join, and an empty one is refused with
  // both class names in the message.
  s.Up("B")->SetFieldName("");
  EXPECT_EQ(zbtest::RaisedText([&] { s.UpMapper("B")->GetJoinText("A", "B", "T1", "T2", jtInner, ""); }),
            "Не задано поле связи с базовым классом \"A\" у класса \"B\"");
  s.Up("B")->SetFieldName(bA);
  s.manager.RollbackTransaction();
}
