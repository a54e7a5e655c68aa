/*
 * Checks the tree that a translated object query is built on: nodes for root objects and for the
 * objects reached from them, with field descriptors hanging on those nodes. A small model supplies
 * the classes and relations; the first test adds nodes and looks them up by name, path and
 * ancestor class, the second adds descriptors and follows their column indexes until a data set is
 * bound to them. Order matters throughout, because aliases and indexes are handed out as nodes and
 * descriptors are added.
 */
#include "zembra/Core/zbQueryInfo.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/SysUtils.h"
#include "support/FakeDataSet.h"
#include "support/ZbAdapters.h"

using namespace zb;

namespace {

// Staff becomes a to-many relation through the unlimited target count, and the generalization
// gives Employee the parent relation that the first test reads as ParentRelations(0).
struct Model {
  TDomainModel model;
  TModelObject* person;
  TModelObject* employee;
  TModelObject* company;
  Model() {
    person = model.AddObject("Person", "Shop", 0);
    company = model.AddObject("Company", "Shop", 0);
    employee = model.AddObject("Employee", "Shop", 0);
    person->AddAttribute("Name", "String", 20);
    person->AddRelation("Company", "Shop::Company", rtAggregation, 0);
    company->AddRelation("Staff", "Shop::Person", rtAggregation, 0)->SetTargetMaxCount(Unlimited);
    employee->AddGeneralization("Shop::Person");
  }
};

}  // namespace

TEST(QueryInfo, TreeAliasesPathsAndLookups) {
  Model m;
  TSelectQueryInfo info;
  TObjectInfo* p = info.AddObject("P", m.employee);
  // The ancestor node takes the bare root name as its path, so a generalization adds no step of
  // its own. That is why a lookup by path "P" further down yields this node.
  TChildObjectInfo* anc = info.AddChildObject(p, m.employee->ParentRelations(0), "P");
  TObjectInfo* q = info.AddObject("Q", m.person);
  TChildObjectInfo* c = info.AddChildObject(q, m.person->GetRelation("Company"), "Q.Company");
  TChildObjectInfo* s = info.AddChildObject(c, m.company->GetRelation("Staff"), "Q.Company.Staff");
  EXPECT_EQ(p->TableAlias(), "T1");
  EXPECT_EQ(anc->TableAlias(), "T2");
  EXPECT_EQ(q->TableAlias(), "T3");
  EXPECT_EQ(c->TableAlias(), "T4");
  // Roots and children draw on one counter, so five nodes give five tables and the second root
  // already starts at T3.
  EXPECT_EQ(info.TableCount(), 5);
  EXPECT_TRUE(p->IsRoot());
  EXPECT_FALSE(c->IsRoot());
  EXPECT_EQ(c->Name(), "Company");
  EXPECT_EQ(c->ModelObject(), m.company);
  EXPECT_EQ(c->ParentObject(), q);
  EXPECT_EQ(s->Path(), "Q.Company.Staff");
  EXPECT_EQ(anc->ModelObject(), m.person);

  EXPECT_EQ(info.GetObject("Q", false), q);
  // Root names are compared with case, so q does not find Q.
  EXPECT_EQ(info.GetObject("q", false), nullptr);
  EXPECT_EQ(zbtest::RaisedText([&] { info.GetObject("X", true); }), "Объект \"X\" не найден");
  // The first root has no node named Company; the second has one below it.
  EXPECT_EQ(info.GetObject2("Company"), c);
  EXPECT_EQ(info.GetObject2("Q"), q);
  EXPECT_EQ(zbtest::RaisedText([&] { info.GetObject2("Nobody"); }), "Объект не найден:Nobody");
  // A root's own name finds its ancestor node, never the root.
  EXPECT_EQ(info.FindObjectByPath("P"), anc);
  EXPECT_EQ(info.FindObjectByPath("Q"), nullptr);
  EXPECT_EQ(info.FindObjectByPath("Q.Company.Staff"), s);
  EXPECT_EQ(q->GetObject("Company", false), c);
  EXPECT_EQ(zbtest::RaisedText([&] { q->GetObject("Staff", true); }), "Объект \"Staff\" не найден");
  EXPECT_EQ(p->GetAncestor("Shop::Person"), anc);
  EXPECT_EQ(zbtest::RaisedText([&] { q->GetAncestor("Shop::Person"); }),
            "Не найден узел дерева, соответствующий базовому объекту");

  EXPECT_EQ(zbtest::RaisedText([&] { info.AddObject("P", m.person); }), "Неуникальное имя корневого объекта: P");
  // Asking for the same relation twice under one parent is an error; the existing node is not
  // handed back, so a caller has to look for it first.
  EXPECT_EQ(zbtest::RaisedText([&] { info.AddChildObject(q, m.person->GetRelation("Company"), "Q.Company"); }),
            "Неуникальное имя дочернего объекта: Company");

  EXPECT_TRUE(info.TableIsUsed(m.company->TableName()));
  EXPECT_TRUE(info.TableIsUsed(m.company->GetRelation("Staff")->TableName()));
  EXPECT_FALSE(info.TableIsUsed("Other"));
}

TEST(QueryInfo, DescriptorsShareColumnsAndBind) {
  Model m;
  TSelectQueryInfo info;
  TObjectInfo* p = info.AddObject("P", m.person);
  TObjectInfo* q = info.AddObject("Q", m.person);
  TModelAttribute* name = m.person->GetAttribute("Name");
  EXPECT_TRUE(info.AddField(p, std::make_unique<TObjectIdField>("ObjectId", "ObjectId", false, "", ""), true));
  EXPECT_TRUE(info.AddField(p, std::make_unique<TAttributeField>("P.Name", name->FieldName(), false, name), true));
  // The same column of the same node again (named in WHERE): no new column.
  EXPECT_FALSE(info.AddField(p, std::make_unique<TAttributeField>("Name", name->FieldName(), true, name), true));
  // The same column of another node opens its own.
  EXPECT_TRUE(info.AddField(q, std::make_unique<TAttributeField>("Q.Name", name->FieldName(), false, name), true));
  // A calculated attribute: no column.
  EXPECT_FALSE(info.AddField(q, std::make_unique<TAttributeField>("Q.Calc", "Calc", false, name), false));
  EXPECT_TRUE(info.AddField(std::make_unique<TExpressionField>("Expression", "1+1", false, "", ""), true));
  EXPECT_TRUE(info.AddField(std::make_unique<TRelationIdField>("Id", "Id", false, "R_1", ""), true));

  ASSERT_EQ(info.FieldCount(), 7);
  // Traced in order of adding: the id opens 0, P.Name opens 1, its repeat shares 1, Q.Name opens
  // 2, the calculated attribute gets -1, the expression 3 and the relation id 4. Seven descriptors
  // therefore stand for five columns.
  std::vector<int32_t> indexes;
  for (int32_t i = 0; i < info.FieldCount(); ++i) indexes.push_back(info.Fields(i)->FieldIndex());
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 1, 2, -1, 3, 4}));
  EXPECT_EQ(info.FieldIndexCount(), 5);
  EXPECT_EQ(info.Fields(1)->TableAlias(), "T1");
  EXPECT_EQ(info.Fields(1)->TableName(), m.person->TableName());
  EXPECT_EQ(info.Fields(3)->TableAlias(), "T2");
  EXPECT_EQ(info.Fields(3)->ObjectInfo(), q);
  EXPECT_EQ(info.Fields(5)->ObjectInfo(), nullptr);
  EXPECT_EQ(p->FieldCount(), 3);

  // The match ignores case and is not made on the descriptor's full name, which is P.Name here. Of
  // the two descriptors sharing the column, the one added first is returned.
  EXPECT_EQ(p->GetField("NAME", false), info.Fields(1));
  EXPECT_EQ(p->GetField(FieldInfoClass<TObjectIdField>(), false), info.Fields(0));
  EXPECT_EQ(p->GetField(FieldInfoClass<TClassIdField>(), false), nullptr);
  EXPECT_EQ(zbtest::RaisedText([&] { p->GetField(FieldInfoClass<TClassIdField>(), true); }),
            "Поле \"TClassIdField\" не найдено");
  EXPECT_EQ(zbtest::RaisedText([&] { p->GetField("Title", true); }), "Поле \"Title\" не найдено");
  EXPECT_EQ(info.GetField(FieldInfoClass<TRelationIdField>(), false), info.Fields(6));
  EXPECT_EQ(info.GetField(FieldInfoClass<TAttributeField>(), false), info.Fields(1));
  EXPECT_EQ(zbtest::RaisedText([&] { info.GetField(FieldInfoClass<TChildIdField>(), true); }),
            "Поле \"TChildIdField\" не найдено");

  auto ds = vcl::CreateUnowned<nvltest::TFakeDataSet>();
  // Binding goes by position: these column names resemble no field name, and the five of them
  // answer to indexes 0 to 4.
  ds->Columns = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};
  ds->Open();
  info.BindFields(ds.get());
  EXPECT_EQ(info.Fields(2)->Field(), ds->Fields()[1]);
  EXPECT_EQ(info.Fields(6)->Field(), ds->Fields()[4]);
  // An index of -1 leaves the descriptor unbound, so code that reads values has to allow for a
  // null field.
  EXPECT_EQ(info.Fields(4)->Field(), nullptr);
}
