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

// The worked example's model: Person (PERSON) with Name and a reference Company
// to Company (COMPANY) with Title.
struct Example : zbtest::TObjectDb {
  // The mapper keeps to the manager and model of the base class, which are constructed before this
  // member.
  TSelectQueryMapper mapper{&manager, &model};
  Example() {
    TModelObject* person = model.AddObject("Person", "Shop", 0);
    TModelObject* company = model.AddObject("Company", "Shop", 0);
    // Table and field names are fixed by hand so that the expected SQL can be written out in full.
    person->SetTableName("PERSON");
    company->SetTableName("COMPANY");
    person->AddAttribute("Name", "String", 20)->SetFieldName("Name");
    person->AddRelation("Company", "Shop::Company", rtAggregation, 0)->SetFieldName("Company");
    company->AddAttribute("Title", "String", 20)->SetFieldName("Title");
    // Has to follow the last change to the model, since the queries run against real tables with
    // these names.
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
    // Being abstract, Party contributes no node to a query: its Code and Country are columns of
    // PERSON and also of EMPLOYEE. The random graph below has to fill both copies for this reason.
    Class("Shop::Party")->SetIsAbstract(true);
    Class("Shop::Country")->AddAttribute("Name", "String", 20);
    Class("Shop::Company")->AddAttribute("Title", "String", 30);
    Class("Shop::Address")->AddAttribute("Street", "String", 30);
    Class("Shop::Party")->AddAttribute("Code", "String", 20);
    Class("Shop::Party")->AddRelation("Country", "Shop::Country", rtAggregation, 0);
    Class("Shop::Person")->AddGeneralization("Shop::Party");
    Class("Shop::Person")->AddAttribute("Name", "String", 20);
    Class("Shop::Person")->AddAttribute("Age", "Integer", 0);
    Class("Shop::Person")->AddRelation("Company", "Shop::Company", rtAggregation, 0);
    TModelRelation* friends = Class("Shop::Person")->AddRelation("Friends", "Shop::Person", rtAggregation, 0);
    friends->SetTargetMaxCount(Unlimited);
    // Friends is kept in a link table with OwnerId, RelationId and ObjectId. Addresses, being a
    // composition, needs none: the ADDRESS row carries the owner and relation itself.
    friends->SetTableName("PERSON_FRIENDS");
    Class("Shop::Person")->AddRelation("Addresses", "Shop::Address", rtComposition, 0)->SetTargetMaxCount(Unlimited);
    Class("Shop::Employee")->AddGeneralization("Shop::Person");
    Class("Shop::Employee")->AddAttribute("Salary", "Float", 0);
    Generate();
  }
  // Opens the query for real, so a text that SQLite rejects raises here and never gets compared.
  // The text returned still has the neutral delimiters; substitution happens further on, in the
  // manager.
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
  // The numbers in ObjectId1, Ref2 and ObjectId3 come from one running count over the added id and
  // reference columns; ClassId and the attributes take none. The reference column is there
  // although nobody asked for it, and it also carries the join to COMPANY.
  EXPECT_EQ(e.mapper.SQLQuery()->Text(),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Company] as Ref2,{T1}.[Name],{T2}.[ObjectId] "
            "as ObjectId3,{T2}.[Title] FROM {PERSON} T1 LEFT OUTER JOIN {COMPANY} T2 ON {T1}.[Company] = "
            "{T2}.[ObjectId] WHERE {T2}.[Title] = 'ACME' ORDER BY {T1}.[Name]");
  ASSERT_TRUE(info);
  // On success the description passes to the caller and the mapper lets go of it, so the mapper
  // cannot be asked for it afterwards.
  EXPECT_EQ(e.mapper.QueryInfo(), nullptr);
  struct Descriptor {
    std::string cls, name, field, alias;
    int32_t index;
    bool autoSelected;
  };
  // Eight descriptors cover six columns. The last two come from WHERE and ORDER BY: Title reuses
  // index 5 and Name reuses index 3, both marked as auto-selected. The Company reference is
  // auto-selected as well, but opens its own column 2.
  std::vector<Descriptor> expected = {
      {"id", "ObjectId", "ObjectId", "T1", 0, false},    {"class", "ClassId", "ClassId", "T1", 1, false},
      {"ref", "P.Company", "Company", "T1", 2, true},     {"attr", "P.Name", "Name", "T1", 3, false},
      {"id", "ObjectId", "ObjectId", "T2", 4, false},    {"attr", "P.Company.Title", "Title", "T2", 5, false},
      {"attr", "Title", "Title", "T2", 5, true},          {"attr", "Name", "Name", "T1", 3, true},
  };
  ASSERT_EQ(info->FieldCount(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    TFieldInfo* f = info->Fields(static_cast<int32_t>(i));
    // A descriptor of any other class turns into "?", which no expected row contains, so it shows
    // up as a mismatch.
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
  // The ancestor link's field name and the relation ids are assigned by the model, not by this
  // test, so they are read back and spliced into the expected texts.
  const std::string ancestor = s.Class("Shop::Employee")->GetParentRelation("Shop::Person")->FieldName();
  const int32_t friendsId = s.Relation("Shop::Person", "Friends")->Id();
  const int32_t addressesId = s.Relation("Shop::Person", "Addresses")->Id();
  // A few rules run through the table. A root gets its ObjectId and ClassId, a joined node only
  // its ObjectId, and the references of each node follow. An AS alias from the query does not
  // appear in the SQL; it names the descriptor instead. With Employee the count runs ObjectId1 and
  // Ref2 on its own row, then ObjectId3 and Ref4 on the Person node.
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
    // Catching the error here keeps one bad row from ending the loop, and the query is printed
    // beside the message.
    std::string error = zbtest::RaisedText([&] { sql = s.Sql(c.query); });
    EXPECT_EQ(error, "") << c.query;
    EXPECT_EQ(sql, c.sql) << c.query;
  }
}

TEST(QueryMapper, MasterDetailOverEachRelationKind) {
  Shop s;
  const std::string friendsId = std::to_string(s.Relation("Shop::Person", "Friends")->Id());
  const std::string addressesId = std::to_string(s.Relation("Shop::Person", "Addresses")->Id());
  // A dynamic relation leaves the master's id as a parameter, :MasterId, to be filled from the
  // master data set; the static ones below write the number into the text.
  TDynamicMasterDetailRelation friends("Shop::Person", "Friends", "MasterId");
  std::unique_ptr<TSelectQueryInfo> info;
  // The outcome of opening is deliberately ignored, since the parameter gets no value in this
  // test; only the composed text is compared.
  zbtest::RaisedText([&] { s.mapper.OpenObjectDataSet("Shop", "Person", "[Name]", "", "", info, &friends, nullptr); });
  EXPECT_EQ(s.mapper.SQLQuery()->Text(),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
            "{T1}.[Name],{R_1}.[Id] FROM {PERSON} T1,{PERSON_FRIENDS} R_1 WHERE {T1}.[ObjectId] = {R_1}.[ObjectId] "
            "AND {R_1}.[OwnerId] = :MasterId AND {R_1}.[RelationId] = " + friendsId);
  // The field name becomes part of the statement as a parameter name, so anything that is not a
  // plain name is refused before the SQL is run.
  TDynamicMasterDetailRelation injected("Shop::Person", "Friends", "x OR 1=1");
  EXPECT_EQ(zbtest::RaisedText([&] { s.Sql("SELECT [Name] FROM [Person]", &injected); }),
            "Неверное имя поля главного набора данных: \"x OR 1=1\"");
  // The query's own condition is put in parentheses before the link conditions are added. Without
  // them an OR in it would bind more loosely than the added ANDs and let in rows of other masters.
  // Age is also added to the columns, because WHERE names it.
  TStaticMasterDetailRelation staticFriends("Shop::Person", "Friends", 7);
  EXPECT_EQ(s.Sql("SELECT [Name] FROM [Person] WHERE [Age] > 1 AND [Age] < 9", &staticFriends),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Country] as Ref2,{T1}.[Company] as Ref3,"
            "{T1}.[Name],{T1}.[Age],{R_1}.[Id] FROM {PERSON} T1,{PERSON_FRIENDS} R_1 WHERE ({T1}.[Age] > 1 AND {T1}.[Age] < 9) "
            "AND {T1}.[ObjectId] = {R_1}.[ObjectId] AND {R_1}.[OwnerId] = 7 AND {R_1}.[RelationId] = " +
                friendsId);
  // For a composition the restriction falls on the part's own row, so there is no second FROM item
  // and no link Id among the columns.
  TStaticMasterDetailRelation parts("Shop::Person", "Addresses", 3);
  EXPECT_EQ(s.Sql("SELECT [Street] FROM [Address]", &parts),
            "SELECT {T1}.[ObjectId] as ObjectId1,{T1}.[ClassId],{T1}.[Street] FROM {ADDRESS} T1 WHERE "
            "{T1}.[OwnerId] = 3 AND {T1}.[RelationId] = " + addressesId);
  // For a reference the number is compared with the detail's own ObjectId: 5 is the id of the
  // referenced company, not that of the person who refers to it.
  TStaticMasterDetailRelation company("Shop::Person", "Company", 5);
  EXPECT_EQ(s.Sql("SELECT COUNT(*) FROM [Company]", &company),
            "SELECT COUNT(*) FROM {COMPANY} T1 WHERE {T1}.[ObjectId] = 5");
}

}  // namespace

namespace {

TEST(QueryMapper, BadQueriesAsATable) {
  Shop s;
  // A null message marks errors whose wording is not pinned down here; for those it is enough that
  // some error is raised.
  struct Case {
    const char* query;
    const char* message;
  } cases[] = {
      {"SELECT [Name] FROM [Person], , [Company]", "Указан пустой аргумент в выражении FROM"},
      {"SELECT [Name], , [Age] FROM [Person]", "Пустой аргумент в выражении SELECT"},
      {"SELECT [*] AS X FROM [Person]", "Фраза AS недопустима после символа *"},
      {"SELECT [Friends] FROM [Person]",
       "В выражении \"[Friends]\" последний элемент должен быть атрибутом или отношением ссылки"},
      {"SELECT [Name] FROM [Person] WHERE [Friends] = 1",
       "В выражении \"[Friends] = 1\" последний элемент должен быть атрибутом или отношением ссылки"},
      {"SELECT [Name] FROM [Person] P JOIN [P.Friends]",
       "Неверное выражение для отношения во фразе JOIN запроса:[P.Friends]"},
      {"SELECT [Name] FROM [Person] P ORDER BY OID(P", "Отсутствует правая скобка ) в выражении: OID(P"},
      {"SELECT [Name] FROM [Person] P ORDER BY OID(Q)", "Объект \"Q\" не найден"},
      {"SELECT [Name] FROM [Person] P WHERE [Name = 'x'", "Отсутствует правая скобка ] в выражении: [Name = 'x'"},
      {"SELECT [Name] FROM [Person] P, [Company] P", "Неуникальное имя корневого объекта: P"},
      {"SELECT [Name] FROM [Person] ORDER BY [Name] WHERE [Age] = 1",
       "Ключевое слово WHERE должно появляться в запросе до ключевого слова ORDER BY"},
      // OID( only as a word: VOID( reaches the database untouched.
      {"SELECT [Title] FROM [Company] C WHERE VOID(1) = 1", "no such function: VOID"},
      {"SELECT [Name] FROM [Nobody]", nullptr},
      {"SELECT [Nothing] FROM [Person]", nullptr},
      {"SELECT [Boss.Name] FROM [Person]", nullptr},
      {"SELECT [Name] FROM [Person] WHERE [Name] = ", nullptr},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each query starts with empty results. After a failure both
    // must still be empty and the mapper must have dropped its half-built description, or the next
    // query would start from leftovers.
    std::unique_ptr<TSelectQueryInfo> info;
    TzbDataSetPtr ds;
    std::string error = zbtest::RaisedText([&] { ds = s.mapper.OpenObjectQuery("Shop", c.query, info, nullptr, nullptr); });
    if (c.message)
      EXPECT_EQ(error, c.message) << c.query;
    else
      EXPECT_NE(error, "") << c.query;
    EXPECT_FALSE(ds) << c.query;
    EXPECT_FALSE(info) << c.query;
    EXPECT_EQ(s.mapper.QueryInfo(), nullptr) << c.query;
  }
  // The mapper is still usable afterwards.
  EXPECT_EQ(s.Sql("SELECT COUNT(*) FROM [Person]"), "SELECT COUNT(*) FROM {PERSON} T1");
}

// A random object graph of the Shop model, created through the object
// operations and kept in memory.
struct Graph : Shop {
  // The id is that of the PERSON row even for an employee, whose EMPLOYEE row has empId. Company,
  // country and friends hold positions in the vectors below, not database ids; -1 means no
  // reference.
  struct Person {
    int32_t id = 0, empId = 0;
    std::string name, code;
    int32_t age = 0;
    int32_t company = -1, country = -1;
    bool employee = false;
    int32_t salary = 0;
    std::vector<int32_t> friends;
    std::vector<std::string> addresses;
  };
  struct Named {
    int32_t id;
    std::string text;
  };
  std::vector<Person> people;
  std::vector<Named> companies, countries;
  // Seeded in the constructor, so a failing seed can be run again. The numbers drawn from a
  // distribution may differ between standard libraries, so a seed names the same graph only within
  // one of them.
  std::mt19937 rng;
  TObjectOperations ops{&manager, &model};

  // Each text holds something the translator could mistake for syntax, such as brackets, keywords,
  // a comma, a quote or OID(, but has to carry over unchanged when it stands in a literal.
  static inline const std::vector<std::string> kTexts = {
      "ACME", "a[b]c", "ORDER BY x", "O'Brien", "OID(P)", "x, y", "Zeta AND Co", "[Name]", "-- c", "WHERE"};

  // Gives 0 to n - 1, so n must be at least 1.
  int32_t Pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng); }
  std::string Text() { return kTexts[static_cast<size_t>(Pick(static_cast<int32_t>(kTexts.size())))]; }
  void Set(const std::string& cls, int32_t id, const TFieldValues& values) {
    manager.TableManager()->UpdateRecord(Class(cls)->TableName(), "ObjectId", id, values);
  }
  std::string RefField(const std::string& cls, const std::string& rel) { return Relation(cls, rel)->FieldName(); }

  explicit Graph(uint32_t seed) : rng(seed) {
    // The whole graph is written in one transaction.
    manager.StartTransaction();
    for (int i = 0; i < 3; ++i) {
      countries.push_back({ops.CreateObject(Class("Shop::Country")), Text()});
      Set("Shop::Country", countries.back().id, {"Name", countries.back().text});
    }
    for (int i = 0; i < 4; ++i) {
      companies.push_back({ops.CreateObject(Class("Shop::Company")), Text()});
      Set("Shop::Company", companies.back().id, {"Title", companies.back().text});
    }
    // Between 8 and 15 people, enough for shared ages and companies while the pairwise comparison
    // stays small.
    const int n = 8 + Pick(8);
    for (int i = 0; i < n; ++i) {
      Person p;
      p.employee = Pick(3) == 0;
      // The number makes every name unique, so a result row points to one person; the ending adds
      // a quote or brackets to the stored data.
      p.name = "N" + std::to_string(i) + (Pick(2) ? "'q" : "[x]");
      p.code = Text();
      p.age = 20 + Pick(6);
      // Ranges from -1 to 3, matching the four companies; the country on the next line runs from
      // -1 to 2 for three countries.
      p.company = Pick(5) - 1;
      p.country = Pick(4) - 1;
      if (p.employee) {
        p.empId = ops.CreateObject(Class("Shop::Employee"));
        // Creating an employee also yields a Person object for its ancestor part. Name, Age,
        // Company, friends and addresses belong to that one, so its id is the one kept as p.id.
        p.id = ops.GetAncestorObject(Class("Shop::Employee"), Class("Shop::Person"), p.empId);
        p.salary = 1000 * (1 + Pick(5));
        // Code and Country go into the EMPLOYEE row here and into the PERSON row below. A query on
        // Employee reads the first copy and a query on Person the second, so both must agree.
        Set("Shop::Employee", p.empId,
            {"Salary", p.salary, "Code", p.code, RefField("Shop::Employee", "Country"),
             p.country < 0 ? vcl::Variant() : vcl::Variant(countries[static_cast<size_t>(p.country)].id)});
      } else {
        p.id = ops.CreateObject(Class("Shop::Person"));
      }
      // Runs for employees and others alike. An empty variant stands for a missing reference,
      // which the comparisons later expect to read as null.
      Set("Shop::Person", p.id,
          {"Name", p.name, "Age", p.age, "Code", p.code, RefField("Shop::Person", "Company"),
           p.company < 0 ? vcl::Variant() : vcl::Variant(companies[static_cast<size_t>(p.company)].id),
           RefField("Shop::Person", "Country"),
           p.country < 0 ? vcl::Variant() : vcl::Variant(countries[static_cast<size_t>(p.country)].id)});
      for (int a = Pick(3); a > 0; --a) {
        int32_t address = ops.CreateObject(Class("Shop::Address"));
        // About a quarter of the streets are "x", the value that the join condition on addresses
        // filters out.
        std::string street = Pick(4) == 0 ? "x" : Text();
        Set("Shop::Address", address, {"Street", street});
        ops.CreateObjectRelation(Relation("Shop::Person", "Addresses"), p.id, address);
        p.addresses.push_back(street);
      }
      people.push_back(p);
    }
    // A second pass, because a friend may be anyone in the list and must already have an id. The
    // same person can be drawn twice, or be their own friend; each draw makes its own link, so
    // repeated rows are expected later.
    for (Person& p : people)
      for (int f = Pick(3); f > 0; --f) {
        int32_t other = Pick(static_cast<int32_t>(people.size()));
        p.friends.push_back(other);
        ops.CreateObjectRelation(Relation("Shop::Person", "Friends"), p.id, people[static_cast<size_t>(other)].id);
      }
    manager.CommitTransaction();
  }
};

using TRows = std::vector<std::vector<std::string>>;

// Doubles the quotes inside the text: O'Brien becomes 'O''Brien'. Brackets are left alone, as the
// translator must skip over literals.
std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Null gets a spelling of its own, the same one the company and country helpers use, so that
// missing values compare equal. No generated text is "null".
std::string Value(vcl::TField* f) { return f->IsNull() ? std::string("null") : f->AsString(); }

// The asked-for columns (descriptors not added by the translation, in SELECT
// order) of every row; each descriptor of a node is checked against its table.
TRows RunQuery(Graph& g, const std::string& query, const TMasterDetailRelation* md, std::vector<int32_t>* orderColumn) {
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds = g.mapper.OpenObjectQuery("Shop", query, info, md, nullptr);
  TRows rows;
  // Besides collecting rows, the loop looks up every column that belongs to a node again in its
  // table by the node's id, so a value taken from the wrong join is caught even when the asked-for
  // columns happen to match.
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < info->FieldCount(); ++i) {
      TFieldInfo* f = info->Fields(i);
      // Calculated attributes have no column and are passed over.
      if (!f->Field()) continue;
      // Auto-selected columns are left out, and so are ids and class ids, whose types are not in
      // this list. What remains is what the query text asked for.
      bool asked = !f->AutoSelected() && (dynamic_cast<TAttributeField*>(f) || dynamic_cast<TExpressionField*>(f) ||
                                          dynamic_cast<TReferenceField*>(f));
      if (asked) row.push_back(Value(f->Field()));
      TObjectInfo* node = f->ObjectInfo();
      if (!node || dynamic_cast<TObjectIdField*>(f)) continue;
      // Queries with aggregates have no id column, so their values cannot be traced to a single
      // row and the check is skipped.
      TFieldInfo* id = node->GetField(FieldInfoClass<TObjectIdField>(), false);
      if (!id) continue;
      std::string idValue = Value(id->Field());
      // A null id means that an outer join found no partner; every other column of that node must
      // then be null too.
      std::string stored =
          idValue == "null" ? "null"
                            : g.Column("SELECT \"" + f->FieldName() + "\" FROM \"" + f->TableName() +
                                       "\" WHERE ObjectId = " + idValue);
      EXPECT_EQ(Value(f->Field()), stored) << query << " / " << f->Name();
    }
    // Takes the last asked-for column, which must be a non-null integer, in the order the database
    // returned it. The rows are sorted below, so this is the only place where ORDER BY can be
    // observed.
    if (orderColumn && !row.empty()) orderColumn->push_back(std::stoi(row.back()));
    rows.push_back(row);
  }
  // SQL promises no row order without ORDER BY, so both sides are sorted before they are compared.
  // Duplicates stay and have to match in number.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TRows Sorted(TRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

// Every query is answered twice, once by SQLite through the translation and once by plain loops
// over the graph. A difference points to the translation, and the trace names the seed.
TEST(QueryMapper, TranslationsAgreeWithTheObjectsInMemory) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Graph g(seed);
    auto company = [&](const Graph::Person& p) {
      return p.company < 0 ? std::string("null") : g.companies[static_cast<size_t>(p.company)].text;
    };
    auto country = [&](const Graph::Person& p) {
      return p.country < 0 ? std::string("null") : g.countries[static_cast<size_t>(p.country)].text;
    };
    for (int round = 0; round < 3; ++round) {
      // Falls between 20 and 25, the same range as the ages. At 25 the first query must return
      // nothing, so empty results are covered as well.
      const int32_t age = 20 + g.Pick(6);
      const std::string text = g.Text();
      const Graph::Person& master = g.people[static_cast<size_t>(g.Pick(static_cast<int32_t>(g.people.size())))];
      TRows expected;

      std::vector<int32_t> ages;
      for (const auto& p : g.people)
        if (p.age > age) expected.push_back({p.name, std::to_string(p.age)});
      EXPECT_EQ(RunQuery(g, "SELECT [Name], [Age] FROM [Person] P WHERE [Age] > " + std::to_string(age) + " ORDER BY [Age]",
                    nullptr, &ages),
                Sorted(expected));
      // Equal neighbours count as sorted, so the many shared ages do no harm.
      EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end()));

      // The drawn text may belong to no company, or to several with the same title; people without
      // a company never match, since null equals nothing.
      expected.clear();
      for (const auto& p : g.people)
        if (company(p) == text) expected.push_back({p.name, text});
      EXPECT_EQ(RunQuery(g, "SELECT [Name], [Company.Title] FROM [Person] WHERE [Company.Title] = " + Lit(text), nullptr,
                    nullptr),
                Sorted(expected));

      expected.clear();
      for (const auto& p : g.people)
        if (p.code == text) expected.push_back({p.name});
      EXPECT_EQ(RunQuery(g, "SELECT [Name] FROM [Person] P WHERE [P.Code] = " + Lit(text), nullptr, nullptr),
                Sorted(expected));

      // The limit follows from the age: 22 gives 3000, while 25 gives 6000, above the highest
      // salary of 5000, and expects no rows. The query mixes columns of the EMPLOYEE row with
      // those of its ancestor node and of two references.
      expected.clear();
      for (const auto& p : g.people)
        if (p.employee && p.salary >= 1000 * (age - 19))
          expected.push_back({p.name, std::to_string(p.salary), p.code, country(p), company(p)});
      EXPECT_EQ(RunQuery(g,
                    "SELECT [Name], [Salary], [Code], [Country.Name], [Company.Title] FROM [Employee] E WHERE "
                    "[Salary] >= " + std::to_string(1000 * (age - 19)),
                    nullptr, nullptr),
                Sorted(expected));

      // Grouping is by title, so companies that drew the same text fall together, and people
      // without a company form one group under "null". The map mirrors both effects.
      std::map<std::string, int> groups;
      for (const auto& p : g.people)
        if (p.age >= age) ++groups[company(p)];
      expected.clear();
      for (const auto& [title, n] : groups) expected.push_back({title, std::to_string(n)});
      EXPECT_EQ(RunQuery(g,
                    "SELECT [Company.Title], COUNT(*) AS N FROM [Person] WHERE [Age] >= " + std::to_string(age) +
                        " GROUP BY [Company.Title]",
                    nullptr, nullptr),
                Sorted(expected));

      // Two roots over one table. Comparing ids with < drops each person's pairing with themselves
      // and keeps just one of the two mirrored pairs.
      expected.clear();
      for (const auto& p : g.people)
        for (const auto& f : g.people)
          if (p.age == f.age && p.id < f.id && p.age >= age) expected.push_back({p.name, f.name});
      EXPECT_EQ(RunQuery(g,
                    "SELECT [P.Name], [F.Name] FROM [Person] P, [Person] F WHERE [P.Age] = [F.Age] AND OID(P) < "
                    "OID(F) AND [P.Age] >= " + std::to_string(age),
                    nullptr, nullptr),
                Sorted(expected));

      // The condition stands in the JOIN and restricts the friend, not the person. Someone
      // befriended twice appears twice on both sides.
      expected.clear();
      for (const auto& p : g.people)
        for (int32_t f : p.friends)
          if (g.people[static_cast<size_t>(f)].age >= age) expected.push_back({p.name, g.people[static_cast<size_t>(f)].name});
      EXPECT_EQ(RunQuery(g,
                    "SELECT [Name], [Friends.Name] FROM [Person] P JOIN INNER [P.Friends] ON ([Friends.Age] >= " +
                        std::to_string(age) + ")",
                    nullptr, nullptr),
                Sorted(expected));

      // The inner join drops people whose addresses are all "x" or who have none, just as the
      // inner loop adds nothing for them.
      expected.clear();
      for (const auto& p : g.people)
        for (const auto& a : p.addresses)
          if (a != "x") expected.push_back({p.name, a});
      EXPECT_EQ(RunQuery(g, "SELECT [Name], [Addresses.Street] FROM [Person] P JOIN INNER [P.Addresses] ON "
                       "([Addresses.Street] <> 'x')",
                    nullptr, nullptr),
                Sorted(expected));

      // The master is given by its PERSON id, which holds for employees too. The rows are the
      // friends themselves, repeated if the link is.
      expected.clear();
      for (int32_t f : master.friends) expected.push_back({g.people[static_cast<size_t>(f)].name});
      TStaticMasterDetailRelation friends("Shop::Person", "Friends", master.id);
      EXPECT_EQ(RunQuery(g, "SELECT [Name] FROM [Person]", &friends, nullptr), Sorted(expected));

      // No condition on the street this time, so the "x" addresses are expected along with the
      // others.
      expected.clear();
      for (const auto& a : master.addresses) expected.push_back({a});
      TStaticMasterDetailRelation parts("Shop::Person", "Addresses", master.id);
      EXPECT_EQ(RunQuery(g, "SELECT [Street] FROM [Address]", &parts, nullptr), Sorted(expected));
    }
  }
}
