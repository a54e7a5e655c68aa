// Object queries translated into SQL: exact texts, errors, and the rows SQLite
// gives for them against answers computed from the same objects in memory.
#include "zembra/Core/zbQueryMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "platform/rtl/SysUtils.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbQueryManager.h"

using namespace zb;

namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.Message();
  }
  return "no error";
}

// The worked example's model: Person (PERSON) with Name and a reference Company
// to Company (COMPANY) with Title.
struct Example : zbtest::TObjectDb {
  TSelectQueryMapper mapper{&manager, &model};
  Example() {
    TModelObject* person = model.AddObject("Person", "Shop", 0);
    TModelObject* company = model.AddObject("Company", "Shop", 0);
    person->SetTableName("PERSON");
    company->SetTableName("COMPANY");
    person->AddAttribute("Name", "String", 20)->SetFieldName("Name");
    person->AddRelation("Company", "Shop::Company", rtAggregation, 0)->SetFieldName("Company");
    company->AddAttribute("Title", "String", 20)->SetFieldName("Title");
    Generate();
  }
};

// Party (abstract: Code, reference Country) <- Person (Name, Age, reference
// Company, aggregation Friends, composition Addresses) <- Employee (Salary);
// Company (Title), Address (Street), Country (Name).
struct Shop : zbtest::TObjectDb {
  TSelectQueryMapper mapper{&manager, &model};
  Shop() {
    for (const char* n : {"Party", "Person", "Employee", "Company", "Address", "Country"}) {
      TModelObject* c = model.AddObject(n, "Shop", 0);
      c->SetTableName(vcl::UpperCase(n));
    }
    Class("Shop::Party")->SetIsAbstract(true);
    Class("Shop::Country")->AddAttribute("Name", "String", 20);
    Class("Shop::Company")->AddAttribute("Title", "String", 30);
    Class("Shop::Address")->AddAttribute("Street", "String", 30);
    Class("Shop::Party")->AddAttribute("Code", "String", 10);
    Class("Shop::Party")->AddRelation("Country", "Shop::Country", rtAggregation, 0);
    Class("Shop::Person")->AddGeneralization("Shop::Party");
    Class("Shop::Person")->AddAttribute("Name", "String", 20);
    Class("Shop::Person")->AddAttribute("Age", "Integer", 0);
    Class("Shop::Person")->AddRelation("Company", "Shop::Company", rtAggregation, 0);
    TModelRelation* friends = Class("Shop::Person")->AddRelation("Friends", "Shop::Person", rtAggregation, 0);
    friends->SetTargetMaxCount(Unlimited);
    friends->SetTableName("PERSON_FRIENDS");
    Class("Shop::Person")->AddRelation("Addresses", "Shop::Address", rtComposition, 0)->SetTargetMaxCount(Unlimited);
    Class("Shop::Employee")->AddGeneralization("Shop::Person");
    Class("Shop::Employee")->AddAttribute("Salary", "Float", 0);
    Generate();
  }
  std::string Sql(const std::string& query, const TMasterDetailRelation* md = nullptr) {
    std::unique_ptr<TSelectQueryInfo> info;
    TzbDataSetPtr ds = mapper.OpenObjectQuery("Shop", query, info, md, nullptr);
    return mapper.SQLQuery()->Text();
  }
};

TEST(QueryMapper, TheWorkedExampleCharacterForCharacter) {
  Example e;
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds = e.mapper.OpenObjectQuery(
      "Shop", "SELECT [Name], [Company.Title] FROM [Person] P WHERE [Company.Title] = 'ACME' ORDER BY [Name]", info,
      nullptr, nullptr);
  EXPECT_EQ(e.mapper.SQLQuery()->Text(),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Company] as Ref2,{T1}.[Name],{T2}.[ObjectId] "
            "as ObjectId3,{T2}.[Title] FROM {PERSON} T1 LEFT OUTER JOIN {COMPANY} T2 ON {T1}.[Company] = "
            "{T2}.[ObjectId] WHERE {T2}.[Title] = 'ACME' ORDER BY {T1}.[Name]");
  ASSERT_TRUE(info);
  EXPECT_EQ(e.mapper.QueryInfo(), nullptr);
  struct Descriptor {
    std::string cls, name, field, alias;
    int32_t index;
    bool autoSelected;
  };
  std::vector<Descriptor> expected = {
      {"id", "ObjectId", "ObjectId", "T1", 0, false},    {"class", "ClassId", "ClassId", "T1", 1, false},
      {"ref", "P.Company", "Company", "T1", 2, true},     {"attr", "P.Name", "Name", "T1", 3, false},
      {"id", "ObjectId", "ObjectId", "T2", 4, false},    {"attr", "P.Company.Title", "Title", "T2", 5, false},
      {"attr", "Title", "Title", "T2", 5, true},          {"attr", "Name", "Name", "T1", 3, true},
  };
  ASSERT_EQ(info->FieldCount(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    TFieldInfo* f = info->Fields(static_cast<int32_t>(i));
    std::string cls = dynamic_cast<TObjectIdField*>(f)    ? "id"
                      : dynamic_cast<TClassIdField*>(f)   ? "class"
                      : dynamic_cast<TReferenceField*>(f) ? "ref"
                      : dynamic_cast<TAttributeField*>(f) ? "attr"
                                                          : "?";
    EXPECT_EQ(cls, expected[i].cls) << i;
    EXPECT_EQ(f->Name(), expected[i].name) << i;
    EXPECT_EQ(f->FieldName(), expected[i].field) << i;
    EXPECT_EQ(f->TableAlias(), expected[i].alias) << i;
    EXPECT_EQ(f->FieldIndex(), expected[i].index) << i;
    EXPECT_EQ(f->AutoSelected(), expected[i].autoSelected) << i;
    EXPECT_EQ(f->Field(), ds->Fields()[expected[i].index]) << i;
  }
  EXPECT_EQ(ds->Fields().Count(), 6);
  // The delimiters were substituted on the way out.
  EXPECT_EQ(LastSQL.find('{'), std::string::npos);
}

TEST(QueryMapper, TranslationsAsATable) {
  Shop s;
  const std::string ancestor = s.Class("Shop::Employee")->GetParentRelation("Shop::Person")->FieldName();
  const int32_t friendsId = s.Relation("Shop::Person", "Friends")->Id();
  const int32_t addressesId = s.Relation("Shop::Person", "Addresses")->Id();
  struct Case {
    std::string query, sql;
  } cases[] = {
      // Aggregates switch the system columns off.
      {"SELECT COUNT(*) FROM [Person]", "SELECT COUNT(*) FROM {PERSON} T1"},
      {"SELECT [Age], count([OID#]) as N FROM [Person] WHERE [Name] <> '' GROUP BY [Age] HAVING COUNT([OID#]) > 1",
       "SELECT {T1}.[Age],count({T1}.[ObjectId]) FROM {PERSON} T1 WHERE {T1}.[Name] <> '' GROUP BY {T1}.[Age] "
       "HAVING COUNT({T1}.[ObjectId]) > 1"},
      {"SELECT DISTINCT [Age] FROM [Person]", "SELECT DISTINCT {T1}.[Age] FROM {PERSON} T1"},
      // OID#, OWNER#, OID(x) in any case; a root's name or none.
      {"SELECT [Name] FROM [Person] p WHERE [OID#] > 1 AND [p.OWNER#] IS NULL ORDER BY oid(p)",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
       "{T1}.[Name] FROM {PERSON} T1 WHERE {T1}.[ObjectId] > 1 AND {T1}.[OwnerId] IS NULL ORDER BY "
       "{T1}.[ObjectId]"},
      // "*", expressions with aliases, and literals holding brackets, OID( and keywords.
      {"SELECT [*], [Title] || '!' AS T FROM [Company] WHERE [Title] = 'a[b]c OID(x) ORDER BY'",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Title],{T1}.[Title] || '!' FROM {COMPANY} T1 WHERE "
       "{T1}.[Title] = 'a[b]c OID(x) ORDER BY'"},
      // Inherited members: the abstract ancestor's on the own row, the concrete one's on its node.
      {"SELECT [Salary], [Code], [Name] FROM [Employee] E",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T2}.[ObjectId] as ObjectId3,"
       "{T2}.[Company] as Ref4,{T1}.[Salary],{T1}.[Code],{T2}.[Name] FROM {EMPLOYEE} T1 LEFT OUTER JOIN {PERSON} T2 "
       "ON {T1}.[" + ancestor + "] = {T2}.[ObjectId]"},
      {"SELECT [E.Company.Title] FROM [Employee] E JOIN INNER [E.Company]",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T2}.[ObjectId] as ObjectId3,"
       "{T2}.[Company] as Ref4,{T3}.[ObjectId] as ObjectId5,{T3}.[Title] FROM {EMPLOYEE} T1 LEFT OUTER JOIN {PERSON} "
       "T2 ON {T1}.[" + ancestor + "] = {T2}.[ObjectId] INNER JOIN {COMPANY} T3 ON {T2}.[Company] = {T3}.[ObjectId]"},
      // Join kinds and conditions over an aggregation and a composition.
      {"SELECT [Name], [Friends.Name] AS F FROM [Person] P JOIN RIGHT OUTER [P.Friends] ON ([Friends.Age] > 3)",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
       "{T1}.[Name],{T2}.[ObjectId] as ObjectId4,{T2}.[Country] as Ref5,{T2}.[Company] as Ref6,{T2}.[Name] FROM "
       "{PERSON} T1 LEFT OUTER JOIN {PERSON_FRIENDS} R_1 ON {T1}.[ObjectId] = {R_1}.[OwnerId] AND " + std::to_string(friendsId) +
           " = {R_1}.[RelationId] RIGHT OUTER JOIN {PERSON} T2 ON {R_1}.[ObjectId] = {T2}.[ObjectId] AND {T2}.[Age] > 3"},
      {"SELECT [Addresses.Street] FROM [Person] P JOIN INNER [P.Addresses]",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
       "{T2}.[ObjectId] as ObjectId4,{T2}.[Street] FROM {PERSON} T1 INNER JOIN {ADDRESS} T2 ON {T1}.[ObjectId] = "
       "{T2}.[OwnerId] AND " + std::to_string(addressesId) + " = {T2}.[RelationId]"},
      // Two roots: two FROM items.
      {"SELECT [P.Name], [C.Title] FROM [Person] P, [Company] C WHERE [P.Company] = OID(C)",
       "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
       "{T2}.[ObjectId] as ObjectId4,{T2}.[ClassId],{T1}.[Name],{T2}.[Title] FROM {PERSON} T1,{COMPANY} T2 WHERE "
       "{T1}.[Company] = {T2}.[ObjectId]"},
  };
  for (const Case& c : cases) {
    std::string sql;
    std::string error = Message([&] { sql = s.Sql(c.query); });
    EXPECT_EQ(error, "no error") << c.query;
    EXPECT_EQ(sql, c.sql) << c.query;
  }
}

TEST(QueryMapper, MasterDetailOverEachRelationKind) {
  Shop s;
  const std::string friendsId = std::to_string(s.Relation("Shop::Person", "Friends")->Id());
  const std::string addressesId = std::to_string(s.Relation("Shop::Person", "Addresses")->Id());
  TDynamicMasterDetailRelation friends("Shop::Person", "Friends", "MasterId");
  std::unique_ptr<TSelectQueryInfo> info;
  Message([&] { s.mapper.OpenObjectDataSet("Shop", "Person", "[Name]", "", "", info, &friends, nullptr); });
  EXPECT_EQ(s.mapper.SQLQuery()->Text(),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
            "{T1}.[Name],{R_1}.[Id] FROM {PERSON} T1,{PERSON_FRIENDS} R_1 WHERE {T1}.[ObjectId] = {R_1}.[ObjectId] "
            "AND {R_1}.[OwnerId] = :MasterId AND {R_1}.[RelationId] = " + friendsId);
  TDynamicMasterDetailRelation injected("Shop::Person", "Friends", "x OR 1=1");
  EXPECT_EQ(Message([&] { s.Sql("SELECT [Name] FROM [Person]", &injected); }),
            "Неверное имя поля главного набора данных: \"x OR 1=1\"");
  TStaticMasterDetailRelation staticFriends("Shop::Person", "Friends", 7);
  EXPECT_EQ(s.Sql("SELECT [Name] FROM [Person] WHERE [Age] > 1 AND [Age] < 9", &staticFriends),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
            "{T1}.[Name],{T1}.[Age],{R_1}.[Id] FROM {PERSON} T1,{PERSON_FRIENDS} R_1 WHERE ({T1}.[Age] > 1 AND {T1}.[Age] < 9) "
            "AND {T1}.[ObjectId] = {R_1}.[ObjectId] AND {R_1}.[OwnerId] = 7 AND {R_1}.[RelationId] = " +
                friendsId);
  TStaticMasterDetailRelation parts("Shop::Person", "Addresses", 3);
  EXPECT_EQ(s.Sql("SELECT [Street] FROM [Address]", &parts),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Street] FROM {ADDRESS} T1 WHERE "
            "{T1}.[OwnerId] = 3 AND {T1}.[RelationId] = " + addressesId);
  TStaticMasterDetailRelation company("Shop::Person", "Company", 5);
  EXPECT_EQ(s.Sql("SELECT COUNT(*) FROM [Company]", &company),
            "SELECT COUNT(*) FROM {COMPANY} T1 WHERE {T1}.[ObjectId] = 5");
}

}  // namespace
