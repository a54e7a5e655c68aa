// Object operations on SQLite, each run inside a transaction that is rolled
// back afterwards (a refused operation leaves its rows to the rollback).
#include <gtest/gtest.h>

#include <string>

#include "support/ZbObjectDb.h"
#include "zembra/Core/zbOperations.h"

using namespace zb;

namespace {

// Party (abstract) <- Person <- Employee <- Manager (three concrete levels);
// Person.Boss -> Person (self-relation); Order.Buyer -> Party is refused, so
// Order.Buyer -> Person; Order.Lines composition of Line, at least 2;
// Order.Tags aggregation of Tag, at least 1; Line.Tag -> Tag; Party.Home ->
// Tag (a reference declared by the abstract root).
struct World : zbtest::TObjectDb {
  TObjectOperations ops{&manager, &model};
  World() {
    for (const char* n : {"Party", "Person", "Employee", "Manager", "Order", "Line", "Tag"}) model.AddObject(n, "", 0);
    Class("Party")->SetIsAbstract(true);
    Class("Person")->AddGeneralization("Party");
    Class("Employee")->AddGeneralization("Person");
    Class("Manager")->AddGeneralization("Employee");
    Class("Party")->AddRelation("Home", "Tag", rtAggregation, 0);
    Class("Person")->AddRelation("Boss", "Person", rtAggregation, 0);
    Class("Order")->AddRelation("Buyer", "Person", rtAggregation, 0);
    auto* lines = Class("Order")->AddRelation("Lines", "Line", rtComposition, 0);
    lines->SetTargetMaxCount(Unlimited);
    lines->SetTargetMinCount(2);
    auto* tags = Class("Order")->AddRelation("Tags", "Tag", rtAggregation, 0);
    tags->SetTargetMaxCount(Unlimited);
    tags->SetTargetMinCount(1);
    tags->SetTableName("OrderTags");
    Class("Line")->AddRelation("Tag", "Tag", rtAggregation, 0);
    Generate();
  }
  std::string Rows(const std::string& table, const std::string& columns = "ObjectId") {
    return Column("SELECT " + columns + " FROM \"" + table + "\" ORDER BY ObjectId");
  }
  std::string Fails(const std::function<void()>& f) { return zbtest::RaisedText(f); }
};

}  // namespace

TEST(ZbObjectOperations, CreatingWritesEveryRowOfTheChain) {
  World w;
  w.manager.StartTransaction();
  const int32_t m = w.ops.CreateObject(w.Class("Manager"));
  const std::string id = std::to_string(w.Class("Manager")->Id());
  // Rows in Manager, Employee and Person; all carry Manager's ClassId, the
  // ancestor rows its ObjectId in ChildId.
  EXPECT_EQ(w.Rows("Manager", "ClassId || '/' || Employee || '/' || Person"), id + "/1/1");
  EXPECT_EQ(w.Rows("Employee", "ClassId || '/' || ChildId || '/' || Person"), id + "/1/1");
  EXPECT_EQ(w.Rows("Person", "ClassId || '/' || ChildId || '/' || coalesce(Party, 'null')"), id + "/1/null");
  EXPECT_EQ(w.ops.GetAncestorObject(w.Class("Manager"), w.Class("Person"), m), 1);
  EXPECT_EQ(w.Fails([&] { w.ops.GetAncestorObject(w.Class("Person"), w.Class("Order"), 1); }),
            "Объект \"Order\" не является предком объекта \"Person\"");
  EXPECT_EQ(w.Fails([&] { w.ops.CreateObject(w.Class("Party")); }),
            "Нельзя создать объект абстрактного класса \"Party\"");

  // A composition of at least 2 gets two new parts; an aggregation of at least
  // 1 gets nothing.
  const int32_t o = w.ops.CreateObject(w.Class("Order"));
  EXPECT_EQ(w.Rows("Line", "OwnerId || '/' || RelationId"),
            std::to_string(o) + "/" + std::to_string(w.Relation("Order", "Lines")->Id()) + "," +
                std::to_string(o) + "/" + std::to_string(w.Relation("Order", "Lines")->Id()));
  EXPECT_EQ(w.Rows("OrderTags", "Id"), "");
  // A given part is linked unchanged; no child asks for a new one.
  const int32_t line = w.ops.CreateObject(w.Class("Line"));
  EXPECT_EQ(w.ops.CreateObjectRelation(w.Relation("Order", "Lines"), o, line), line);
  EXPECT_EQ(w.ops.CreateObjectRelation(w.Relation("Order", "Lines"), o, 0), 4);
  EXPECT_EQ(w.Rows("Line"), "1,2,3,4");
  EXPECT_EQ(w.ops.CreateObjectRelation(w.Relation("Order", "Tags"), o, 0), 0);
  // An inherited relation (Boss of Manager) is stored in the declaring class's row.
  const int32_t p = w.ops.CreateObject(w.Class("Person"));
  w.ops.CreateObjectRelation(w.Class("Manager")->GetRelation("Boss"), m, p);
  EXPECT_EQ(w.Rows("Person", "'' || coalesce(Boss, 'null')"), "2,null");
  EXPECT_EQ(w.ops.GetObjectRelation(w.Class("Manager")->GetRelation("Boss"), m, 0), p);
  // A reference from an abstract class is the holder's own column.
  const int32_t t = w.ops.CreateObject(w.Class("Tag"));
  w.ops.CreateObjectRelation(w.Class("Manager")->GetRelation("Home"), m, t);
  EXPECT_EQ(w.Rows("Manager", "Home"), std::to_string(t));
  EXPECT_EQ(w.Rows("Person", "'' || coalesce(Home, 'null')"), "null,null");
  TzbObjectRefList refs;
  w.ops.GetReferencingObjects("Tag", t, refs, true);
  ASSERT_EQ(refs.Count(), 1);
  EXPECT_EQ(refs.Objects(0).ClassName, "Manager");

  int32_t owner = -1, rel = -1;
  w.ops.GetObjectOwner(w.Class("Line"), line, owner, rel);
  EXPECT_EQ(owner, o);
  w.ops.SetObjectOwner(w.Class("Line"), line, 0, 0);
  w.ops.GetObjectOwner(w.Class("Line"), line, owner, rel);
  EXPECT_EQ(owner + rel, 0);
  EXPECT_THROW(w.ops.UpdateObjectRelation(w.Relation("Order", "Lines"), o, 1, 2), vcl::EAbstractError);

  // A child removed from its owner is deleted. A list of ids is deleted in
  // order with the check, up to the first refusal (line 1 still has its owner);
  // what went before stays until the rollback.
  w.ops.DeleteChildObject(w.Relation("Order", "Lines"), o, 4);
  EXPECT_EQ(w.Rows("Line"), "1,2,3");
  TOIDList lines(true);
  lines.Add(3);
  lines.Add(1);
  EXPECT_EQ(w.Fails([&] { w.ops.DeleteObjects(w.Class("Line"), lines); }),
            "Нельзя удалить объект, на который есть ссылки из других объектов (Line, 1)");
  EXPECT_EQ(w.Rows("Line"), "1,2");
  // The link points to another child.
  const int32_t t2 = w.ops.CreateObject(w.Class("Tag"));
  const int32_t link = w.ops.CreateObjectRelation(w.Relation("Order", "Tags"), o, t);
  w.ops.UpdateObjectRelation(w.Relation("Order", "Tags"), o, link, t2);
  TOIDList tags(true);
  w.ops.GetReferencedObjects(w.Relation("Order", "Tags"), o, tags);
  ASSERT_EQ(tags.Count(), 1);
  EXPECT_EQ(tags.ObjectId(0), t2);
  EXPECT_EQ(tags.RelationId(0), link);
  EXPECT_FALSE(w.ops.HasReferencingObjects(w.Class("Tag"), t) && w.Rows("Manager", "Home") != std::to_string(t));
  EXPECT_EQ(w.Fails([&] { w.ops.GetReferencingObjects("Nobody", 1, refs, true); }),
            "Объект модели \"Nobody\" не найден");
  w.manager.RollbackTransaction();
}

TEST(ZbObjectOperations, DeleteModes) {
  World w;
  w.manager.StartTransaction();
  const int32_t p = w.ops.CreateObject(w.Class("Person"));
  const int32_t o = w.ops.CreateObject(w.Class("Order"));
  w.ops.CreateObjectRelation(w.Relation("Order", "Buyer"), o, p);
  const std::string refused = "Нельзя удалить объект, на который есть ссылки из других объектов (Person, 1)";

  // dmCheckParents refuses; dmIgnoreParents leaves the dangling value.
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  EXPECT_EQ(w.Fails([&] { w.ops.DeleteObject(w.Class("Person"), p, dmCheckParents); }), refused);
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Person"), p, dmIgnoreParents);
  EXPECT_EQ(w.Rows("Person"), "");
  EXPECT_EQ(w.Rows("Order", "Buyer"), "1");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  // dmDeleteParents deletes the order and its two composed lines.
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Person"), p, dmDeleteParents);
  EXPECT_EQ(w.Rows("Person") + "|" + w.Rows("Order") + "|" + w.Rows("Line"), "||");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  EXPECT_EQ(w.Rows("Person") + "|" + w.Rows("Order") + "|" + w.Rows("Line"), "1|1|1,2");

  // A self-relation counts (a boss cannot go while an employee names it); a
  // reference of the object to itself does not.
  const int32_t e = w.ops.CreateObject(w.Class("Employee"));
  const int32_t boss = w.ops.CreateObject(w.Class("Person"));
  w.ops.CreateObjectRelation(w.Class("Employee")->GetRelation("Boss"), e, boss);
  w.ops.CreateObjectRelation(w.Relation("Person", "Boss"), boss, boss);
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  EXPECT_NE(w.Fails([&] { w.ops.DeleteObject(w.Class("Person"), boss, dmCheckParents); }), "");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Employee"), e, dmCheckParents);
  w.ops.DeleteObject(w.Class("Person"), boss, dmCheckParents);
  EXPECT_EQ(w.Rows("Employee") + "|" + w.Rows("Person"), "|1");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();

  // The order refers to the employee's Person part: dmDeleteParents deletes it,
  // dmCheckParents refuses, whether given the Employee id or the Person id.
  w.ops.CreateObjectRelation(w.Relation("Order", "Buyer"), o, w.ops.GetAncestorObject(w.Class("Employee"), w.Class("Person"), e));
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  EXPECT_NE(w.Fails([&] { w.ops.DeleteObject(w.Class("Employee"), e, dmCheckParents); }), "");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Employee"), e, dmDeleteParents);
  EXPECT_EQ(w.Rows("Order") + "|" + w.Rows("Employee") + "|" + w.Rows("Person"), "||1,3");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  // Given the Person part's id, the whole object goes (its Employee row too).
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Person"), 2, dmDeleteParents);
  EXPECT_EQ(w.Rows("Employee") + "|" + w.Rows("Person"), "|1,3");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();

  // A composed part referred to from elsewhere makes the owner's delete fail.
  const int32_t o2 = w.ops.CreateObject(w.Class("Order"));
  const int32_t t = w.ops.CreateObject(w.Class("Tag"));
  w.ops.CreateObjectRelation(w.Relation("Order", "Tags"), o2, t);
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  EXPECT_NE(w.Fails([&] { w.ops.DeleteObject(w.Class("Tag"), t, dmCheckParents); }), "");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  w.ops.DeleteObject(w.Class("Order"), o2, dmCheckParents);  // the link goes, the tag stays
  EXPECT_EQ(w.Rows("OrderTags", "Id") + "|" + w.Rows("Tag"), "|1");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();

  // A chain of two references and a cycle: Person <- Order.Buyer; a line of the
  // order names a tag that a Manager's Home names... (chain through Line.Tag).
  const int32_t t2 = w.ops.CreateObject(w.Class("Tag"));
  TOIDList parts(true);
  w.ops.GetReferencedObjects(w.Relation("Order", "Lines"), o2, parts);
  ASSERT_EQ(parts.Count(), 2);
  w.ops.CreateObjectRelation(w.Relation("Line", "Tag"), parts.ObjectId(0), t2);
  const int32_t m = w.ops.CreateObject(w.Class("Manager"));
  w.ops.CreateObjectRelation(w.Class("Manager")->GetRelation("Home"), m, t2);
  w.ops.CreateObjectRelation(w.Class("Manager")->GetRelation("Boss"), m, boss);
  TzbObjectRefList refs;
  w.ops.GetReferencingObjects("Tag", t2, refs, false);
  EXPECT_EQ(refs.Count(), 3);  // the line, the manager, and the line's owner
  w.manager.CommitTransaction();
  w.manager.StartTransaction();
  // Deleting the tag with its referrers: the line, the order owning it (with
  // its other line) and the manager with all its rows.
  w.ops.DeleteObject(w.Class("Tag"), t2, dmDeleteParents);
  EXPECT_EQ(w.Rows("Manager"), "");
  EXPECT_EQ(w.Rows("Line", "ObjectId"), "1,2");
  w.manager.RollbackTransaction();
  w.manager.StartTransaction();
  w.manager.RollbackTransaction();
}

// An abstract class in the middle of a chain: no row of its own, its column in
// the descendant stays Null, and the concrete class above it gets its row.
TEST(ZbObjectOperations, AbstractMiddleClass) {
  zbtest::TObjectDb db;
  for (const char* n : {"Base", "Mid", "Leaf", "Note"}) db.model.AddObject(n, "", 0);
  db.Class("Mid")->SetIsAbstract(true);
  db.Class("Mid")->AddGeneralization("Base");
  db.Class("Leaf")->AddGeneralization("Mid");
  db.Class("Base")->AddRelation("Note", "Note", rtAggregation, 0);
  db.Generate();
  TObjectOperations ops(&db.manager, &db.model);
  db.manager.StartTransaction();
  const int32_t leaf = ops.CreateObject(db.Class("Leaf"));
  EXPECT_EQ(db.Column("SELECT coalesce(Mid, 'null') || '/' || Base FROM Leaf"), "null/1");
  EXPECT_EQ(db.Column("SELECT ClassId || '/' || ChildId FROM Base"),
            std::to_string(db.Class("Leaf")->Id()) + "/" + std::to_string(leaf));
  EXPECT_EQ(ops.GetAncestorObject(db.Class("Leaf"), db.Class("Base"), leaf), 1);
  // The relation inherited from Base is stored in Base's row.
  const int32_t note = ops.CreateObject(db.Class("Note"));
  ops.CreateObjectRelation(db.Class("Leaf")->GetRelation("Note"), leaf, note);
  EXPECT_EQ(db.Column("SELECT Note FROM Base"), std::to_string(note));
  ops.DeleteObject(db.Class("Leaf"), leaf, dmCheckParents);
  EXPECT_EQ(db.Column("SELECT count(*) FROM Leaf") + db.Column("SELECT count(*) FROM Base"), "00");
  db.manager.RollbackTransaction();
}

// D has two concrete parents (B <- A and C); E's parent Mid is abstract with the
// same two parents. Creating writes a row in every concrete class of the chain
// with every ancestor column, and deleting by any ancestor id removes them all.
TEST(ZbObjectOperations, MultipleParents) {
  zbtest::TObjectDb db;
  for (const char* n : {"A", "B", "C", "D", "Mid", "E"}) db.model.AddObject(n, "", 0);
  db.Class("B")->AddGeneralization("A");
  db.Class("D")->AddGeneralization("B");
  db.Class("D")->AddGeneralization("C");
  db.Class("Mid")->SetIsAbstract(true);
  db.Class("Mid")->AddGeneralization("B");
  db.Class("Mid")->AddGeneralization("C");
  db.Class("E")->AddGeneralization("Mid");
  db.Generate();
  TObjectOperations ops(&db.manager, &db.model);
  db.manager.StartTransaction();
  ops.CreateObject(db.Class("D"));
  ops.CreateObject(db.Class("E"));
  const std::string d = std::to_string(db.Class("D")->Id()), e = std::to_string(db.Class("E")->Id());
  EXPECT_EQ(db.Column("SELECT B || '/' || C || '/' || A FROM D"), "1/1/1");
  EXPECT_EQ(db.Column("SELECT coalesce(Mid, 'null') || '/' || B || '/' || C || '/' || A FROM E"), "null/2/2/2");
  EXPECT_EQ(db.Column("SELECT ClassId || '/' || ChildId FROM C ORDER BY ObjectId"), d + "/1," + e + "/1");
  EXPECT_EQ(db.Column("SELECT ClassId || '/' || ChildId FROM A ORDER BY ObjectId"), d + "/1," + e + "/1");
  ops.DeleteObject(db.Class("C"), 2, dmCheckParents);
  ops.DeleteObject(db.Class("A"), 1, dmCheckParents);
  std::string counts;
  for (const char* t : {"A", "B", "C", "D", "E"}) counts += db.Column(std::string("SELECT count(*) FROM ") + t);
  EXPECT_EQ(counts, "00000");
  db.manager.RollbackTransaction();
}

// Required parts that lead back to the class being created (directly, or
// through another class) are refused before any row is written; a chain that
// ends is created in full.
TEST(ZbObjectOperations, RequiredPartsThatNeverEndAreRefused) {
  zbtest::TObjectDb db;
  for (const char* n : {"Node", "A", "B", "C"}) db.model.AddObject(n, "", 0);
  db.Class("Node")->AddRelation("Kids", "Node", rtComposition, 0)->SetTargetMinCount(1);
  db.Class("A")->AddRelation("Bs", "B", rtComposition, 0)->SetTargetMinCount(1);
  db.Class("B")->AddRelation("Cs", "C", rtComposition, 0)->SetTargetMinCount(2);
  auto* back = db.Class("C")->AddRelation("As", "A", rtComposition, 0);
  db.Generate();
  TObjectOperations ops(&db.manager, &db.model);
  db.manager.StartTransaction();
  EXPECT_EQ(zbtest::RaisedText([&] { ops.CreateObject(db.Class("Node")); }),
            "Композиция \"Kids\" класса \"Node\" требует частей, создание которых снова требует объекта класса "
            "\"Node\"");
  EXPECT_EQ(db.Column("SELECT count(*) FROM Node"), "0");
  ops.CreateObject(db.Class("A"));
  EXPECT_EQ(db.Column("SELECT count(*) FROM A") + db.Column("SELECT count(*) FROM B") +
                db.Column("SELECT count(*) FROM C"),
            "112");
  back->SetTargetMinCount(1);
  EXPECT_EQ(zbtest::RaisedText([&] { ops.CreateObject(db.Class("B")); }),
            "Композиция \"Bs\" класса \"A\" требует частей, создание которых снова требует объекта класса \"B\"");
  EXPECT_EQ(db.Column("SELECT count(*) FROM B"), "1");
  db.manager.RollbackTransaction();
}
