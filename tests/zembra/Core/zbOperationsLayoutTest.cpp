// The tables the generation asks the adapter for, compared with the layout of the
// object tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/DefinitionsAdapter.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbOperations.h"

using namespace zb;
using zbtest::TDefinitionsAdapter;
using Column = TDefinitionsAdapter::Column;
using Index = TDefinitionsAdapter::Index;

namespace {

// Shop: Party (abstract) <- Person <- Employee; Company <- Bank; Base <- Mid
// (abstract) <- Leaf; Department, Country. References declared by abstract
// classes live in their concrete descendants' tables.
void BuildShop(TDomainModel& m) {
  // The alias lets an attribute declare the type Money and end up as a currency column, as
  // Employee's Salary does in ShopTables.
  m.SetModelTypes(vcl::TStringList{"Money=Currency"});
  // Classes are added before anything refers to them, because the relations and generalizations
  // below name their targets by qualified text such as "Shop::Person".
  for (const char* name :
       {"Party", "Person", "Employee", "Company", "Bank", "Department", "Country", "Base", "Mid", "Leaf"})
    m.AddObject(name, "Shop", 0);
  auto c = [&](const char* name) { return m.GetObject(name, "Shop"); };
  c("Party")->SetIsAbstract(true);
  c("Mid")->SetIsAbstract(true);
  c("Party")->AddAttribute("Name", "String", 40);
  c("Person")->AddAttribute("Age", "Integer", 0);
  // A calculated attribute gets no column, so Calc is missing from the Person table in ShopTables.
  c("Person")->AddAttribute("Calc", "Float", 0)->SetCalculated(true);
  // The size 7 does not reach the table: the expected Salary column is a currency field of size 0.
  // Sizes survive for the string attributes only, such as 40 for Name.
  c("Employee")->AddAttribute("Salary", "Money", 7);
  c("Company")->AddAttribute("Title", "String", 60);
  c("Bank")->AddAttribute("Swift", "String", 11);
  c("Department")->AddAttribute("Code", "Integer", 0);
  c("Country")->AddAttribute("Iso", "String", 2);
  c("Base")->AddAttribute("BaseVal", "Integer", 0);
  c("Mid")->AddAttribute("MidVal", "Integer", 0);
  // Party is abstract and has no table, so this reference becomes a Country column in both Person
  // and Employee. Employer, declared by the concrete Person, stays in the Person table and is not
  // repeated in Employee.
  c("Party")->AddRelation("Country", "Shop::Country", rtAggregation, 0);
  c("Person")->AddRelation("Employer", "Shop::Company", rtAggregation, 0);
  // With an unlimited target count the relation cannot be one column of Person. It is stored in a
  // link table named Friends, whose rows pair OwnerId with ObjectId.
  c("Person")->AddRelation("Friends", "Shop::Person", rtAggregation, 0)->SetTargetMaxCount(Unlimited);
  // A composition adds neither a column to Company nor a link table, which is why Departments
  // appears nowhere in ShopTables. The Department table has the OwnerId and RelationId columns
  // that every class table starts with.
  c("Company")
      ->AddRelation("Departments", "Shop::Department", rtComposition, 0)
      ->SetTargetMaxCount(Unlimited);
  c("Mid")->AddRelation("Owner", "Shop::Person", rtAggregation, 0);
  // Each generalization shapes two sides. The descendant's table gets a column named after every
  // ancestor, abstract ones included, so Leaf has Mid and Base. A concrete class with descendants
  // gets ChildId, as Person, Company and Base do.
  c("Person")->AddGeneralization("Shop::Party");
  c("Employee")->AddGeneralization("Shop::Person");
  c("Bank")->AddGeneralization("Shop::Company");
  c("Mid")->AddGeneralization("Shop::Base");
  c("Leaf")->AddGeneralization("Shop::Mid");
}

// Puts the four columns shared by the class tables in front of the given ones. The order matters,
// since ExpectTable compares columns by position. The link table does not use this helper: it
// starts with its own Id.
std::vector<Column> Keys(std::vector<Column> rest) {
  std::vector<Column> cols{{"ObjectId", vcl::ftAutoInc, 0, false},
                           {"OwnerId", vcl::ftInteger, 0, false},
                           {"RelationId", vcl::ftInteger, 0, false},
                           {"ClassId", vcl::ftInteger, 0, false}};
  cols.insert(cols.end(), rest.begin(), rest.end());
  return cols;
}
Column Int(const char* name) {
  return {name, vcl::ftInteger, 0, false};
}
Column Str(const char* name, int32_t size) {
  return {name, vcl::ftString, size, false};
}
// The two fixed indexes come first and those made from index lines follow, numbered zbIndex1,
// zbIndex2 in line order. ExpectTable compares the whole list, so a changed order counts as a
// difference.
std::vector<Index> ClassIndexes(std::vector<Index> rest = {}) {
  std::vector<Index> ix{{"zbPrimaryIdx", "ObjectId", vcl::ixPrimary | vcl::ixUnique},
                        {"zbOwnerIdx", "OwnerId;RelationId", 0}};
  ix.insert(ix.end(), rest.begin(), rest.end());
  return ix;
}

// Covers the accepted forms of an index line. A leading star makes the index unique, an empty line
// is skipped, blanks around the class name and around the whole field list are dropped, and a line
// for a class the model lacks is ignored. The two Person lines give zbIndex1 on Age;Employer,
// unique, and zbIndex2 on Age.
vcl::TStringList ShopIndexLines() {
  return vcl::TStringList{"*Shop::Person=Age;Employer", "",
                          "Shop::Person = Age ",        "Shop::Company=Title",
                          "  Shop::Bank =Swift",        "Shop::Nobody=Whatever"};
}

// The tables of the Shop model with the index lines above.
std::map<std::string, TDefinitionsAdapter::Table> ShopTables() {
  // Unlike zbPrimaryIdx of the class tables, the link table's primary index is expected with the
  // primary flag alone, without the unique one.
  const std::vector<Index> link{{"Primary", "Id", vcl::ixPrimary},
                                {"IDS_INDEX", "OwnerId;ObjectId;RelationId", 0}};
  // Columns after the keys follow a fixed order: own attributes, attributes of abstract ancestors,
  // own references, references of abstract ancestors, ChildId, then ancestor columns from the
  // nearest up. For Person that gives Age, Name, Employer, Country, ChildId, Party.
  return {
      {"Person",
       {Keys({Int("Age"), Str("Name", 40), Int("Employer"), Int("Country"), Int("ChildId"), Int("Party")}),
        ClassIndexes({{"zbIndex1", "Age;Employer", vcl::ixUnique}, {"zbIndex2", "Age", 0}})}},
      {"Employee",
       {Keys({{"Salary", vcl::ftCurrency, 0, false},
              Str("Name", 40),
              Int("Country"),
              Int("Person"),
              Int("Party")}),
        ClassIndexes()}},
      {"Company", {Keys({Str("Title", 60), Int("ChildId")}), ClassIndexes({{"zbIndex1", "Title", 0}})}},
      {"Bank", {Keys({Str("Swift", 11), Int("Company")}), ClassIndexes({{"zbIndex1", "Swift", 0}})}},
      {"Department", {Keys({Int("Code")}), ClassIndexes()}},
      {"Country", {Keys({Str("Iso", 2)}), ClassIndexes()}},
      {"Base", {Keys({Int("BaseVal"), Int("ChildId")}), ClassIndexes()}},
      {"Leaf", {Keys({Int("MidVal"), Int("Owner"), Int("Mid"), Int("Base")}), ClassIndexes()}},
      {"Friends",
       {{{"Id", vcl::ftAutoInc, 0, false}, Int("OwnerId"), Int("ObjectId"), Int("RelationId")}, link}},
  };
}

void ExpectTable(const std::string& name, const TDefinitionsAdapter::Table& expected,
                 const TDefinitionsAdapter::Table& got) {
  // A differing count leaves this helper at once, so the loop cannot index past the end of got.
  // The return ends only the helper; the calling test goes on with its next table.
  ASSERT_EQ(got.Columns.size(), expected.Columns.size()) << name;
  for (size_t i = 0; i < expected.Columns.size(); ++i) {
    EXPECT_EQ(got.Columns[i].Name, expected.Columns[i].Name) << name << " column " << i;
    EXPECT_EQ(got.Columns[i].Type, expected.Columns[i].Type) << name << " " << expected.Columns[i].Name;
    EXPECT_EQ(got.Columns[i].Size, expected.Columns[i].Size) << name << " " << expected.Columns[i].Name;
    EXPECT_FALSE(got.Columns[i].Required);
  }
  EXPECT_EQ(got.Indexes, expected.Indexes) << name;
}

// One model, one manager and the operations under test, with the callbacks recorded as text. The
// member order matters: ops is built from the addresses of manager and model, so both must be
// declared before it. The callbacks capture this, so an instance has to stay where it was built.
struct Generation {
  TDomainModel model;
  TDefinitionsAdapter adapter;
  TzbDatabaseManager manager;
  TDatabaseOperations ops{&manager, &model};
  std::vector<std::string> events;
  explicit Generation(IDatabaseAdapter* other = nullptr) {
    // A given adapter replaces the recording one and is not owned here, so the caller has to keep
    // it alive as long as the Generation.
    manager.SetDatabaseAdapter(other ? other : &adapter);
    ops.OnBeforeGenerateDatabase = [this] { events.push_back("before"); };
    ops.OnAfterGenerateDatabase = [this](bool ok) { events.push_back(ok ? "after ok" : "after failed"); };
    // The step is the class's position in model order, counted from 0, and max counts all classes,
    // abstract ones too. Abstract classes report no step: with Mid and Party at 7 and 8, the Shop
    // model goes from 6/10 straight to 9/10.
    ops.OnGenerateDatabaseProgress = [this](int32_t step, int32_t max) {
      events.push_back(std::to_string(step) + "/" + std::to_string(max));
    };
  }
  // Runs the generation; the message of the failure, or empty.
  std::string Run(const vcl::TStrings* lines, bool rebuild = false, IDatabaseAdapter* source = nullptr) {
    return zbtest::RaisedText([&] { ops.GenerateDatabase(lines, rebuild, source); });
  }
};

}  // namespace

// Three runs share one Generation, so the tables of the first are still in the adapter for the
// second and third. The log is cleared between runs so that Creations shows the latest run alone.
TEST(ZbGeneration, TablesFollowTheLayout) {
  Generation g;
  BuildShop(g.model);
  const vcl::TStringList lines = ShopIndexLines();
  ASSERT_EQ(g.Run(&lines), "");

  const auto expected = ShopTables();
  ASSERT_EQ(g.adapter.Tables.size(), expected.size());
  for (const auto& [name, table] : expected) {
    ASSERT_TRUE(g.adapter.Tables.count(name)) << name;
    ExpectTable(name, table, g.adapter.Tables[name]);
  }
  // Classes in model order: Bank, Base, Company, Country, Department, Employee,
  // Leaf, Mid (abstract), Party (abstract), Person.
  EXPECT_EQ(g.events, (std::vector<std::string>{"before", "0/10", "1/10", "2/10", "3/10", "4/10", "5/10",
                                                "6/10", "9/10", "after ok"}));
  // Friends is created right after Employee, not with Person that declares it: Employee inherits
  // the relation and comes earlier in model order. When Person's turn comes the link table exists
  // and is not created again.
  EXPECT_EQ(g.adapter.Creations(),
            (std::vector<std::string>{"create Bank", "create Base", "create Company", "create Country",
                                      "create Department", "create Employee", "create Friends", "create Leaf",
                                      "create Person"}));

  // A second run without rebuild only asks whether the tables exist.
  g.adapter.Log.clear();
  // Without this, the last event checked below could be the one left by the first run.
  g.events.clear();
  ASSERT_EQ(g.Run(&lines), "");
  EXPECT_TRUE(g.adapter.Creations().empty());
  EXPECT_EQ(g.events.back(), "after ok");

  // A rebuild from a source database clones every table from its namesake, once
  // for each class that holds the link table's relation.
  TDefinitionsAdapter source;
  source.SourceRows = 3;
  g.adapter.Log.clear();
  ASSERT_EQ(g.Run(&lines, true, &source), "");
  EXPECT_EQ(g.adapter.Creations(),
            (std::vector<std::string>{"clone Bank", "clone Base", "clone Company", "clone Country",
                                      "clone Department", "clone Employee", "clone Friends", "clone Leaf",
                                      "clone Person", "clone Friends"}));
  // Each entry in the source's log must end in " ro", so the source is only read. An entry shorter
  // than three characters would make substr throw.
  for (const std::string& s : source.Log) EXPECT_EQ(s.substr(s.size() - 3), " ro") << s;
  // Nine tables, with Friends read a second time because both Employee and Person hold its
  // relation.
  EXPECT_EQ(source.Log.size(), 10u);
  // Friends too ends with 3 rows although it is cloned twice, so the second clone does not add to
  // the first.
  for (const auto& [name, table] : g.adapter.Tables) EXPECT_EQ(table.Rows, 3) << name;
  EXPECT_EQ(g.adapter.Tables["Person"].Columns.size(), expected.at("Person").Columns.size());
}

// The adapter is not even asked whether a table exists, and no progress step is reported, yet the
// before and after events still come. The null line list stands for no index definitions.
TEST(ZbGeneration, OnlyAbstractClassesCreateNothing) {
  Generation g;
  g.model.AddObject("A", "", 0)->SetIsAbstract(true);
  g.model.AddObject("B", "", 0)->SetIsAbstract(true);
  g.model.GetObject("B", "")->AddGeneralization("A");
  ASSERT_EQ(g.Run(nullptr), "");
  EXPECT_TRUE(g.adapter.Log.empty());
  EXPECT_EQ(g.events, (std::vector<std::string>{"before", "after ok"}));
}

// Failures come at two stages. Those met while a class is being built are wrapped in a message
// naming that class and leave the earlier tables in place. Those found by checking the model come
// before the first table, carry their own text and leave nothing created, wherever the class
// stands in the order.
TEST(ZbGeneration, RefusalsNameTheClassAndStopTheGeneration) {
  const std::string invalidMember =
      "Неверное имя атрибута или отношения в определении индексируемых полей:\r";
  // Person is last in model order, so a failure there comes after every other table, including
  // Friends, which Employee has already brought in.
  const std::vector<std::string> beforePerson{"create Bank",    "create Base",       "create Company",
                                              "create Country", "create Department", "create Employee",
                                              "create Friends", "create Leaf"};
  // The line without "=" is meant for Person but fails at Bank: the lines are parsed whole for the
  // first table built, whichever class they name. A wrong field name, by contrast, is noticed only
  // when its own class is built.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // May be null, for cases where the index lines alone cause the failure; the loop tests it
    // before calling.
    std::function<void(Generation&)> change;
    std::string message;
    std::vector<std::string> created;  // tables created before the failure
  } cases[] = {
      {"line without =",
       {"Shop::Person=Age", "Shop::Person Age"},
       nullptr,
       "Ошибка генерации таблиц объекта \"Bank\" (ошибка Не указан символ \"=\" в определении индексируемых "
       "полей:\rShop::Person Age)",
       {}},
      {"blank after the separator",
       {"Shop::Person=Age; Employer"},
       nullptr,
       "Ошибка генерации таблиц объекта \"Person\" (ошибка " + invalidMember + "Shop::Person=Age; Employer)",
       beforePerson},
      {"an aggregation is no index member",
       {"Shop::Person=Friends"},
       nullptr,
       "Ошибка генерации таблиц объекта \"Person\" (ошибка " + invalidMember + "Shop::Person=Friends)",
       beforePerson},
      {"case counts",
       {"Shop::Bank=swift"},
       nullptr,
       "Ошибка генерации таблиц объекта \"Bank\" (ошибка " + invalidMember + "Shop::Bank=swift)",
       {}},
      {"adapter failure",
       {},
       [](Generation& g) { g.adapter.FailOn = "Country"; },
       "Ошибка генерации таблиц объекта \"Country\" (ошибка cannot create Country)",
       {"create Bank", "create Base", "create Company"}},
      {"bad attribute type",
       {},
       [](Generation& g) { g.model.GetObject("Department", "Shop")->AddAttribute("Odd", "Foo", 0); },
       "Ошибка генерации таблиц объекта \"Department\" (ошибка Неверный тип атрибута Odd: \"Foo\")",
       {"create Bank", "create Base", "create Company", "create Country"}},
      {"reference to an abstract class",
       {},
       [](Generation& g) {
         // Department is fifth in model order, yet no table is created, so the reference is
         // refused before building starts.
         g.model.GetObject("Department", "Shop")->AddRelation("Head", "Shop::Party", rtAggregation, 0);
       },
       "Отношение \"Head\" класса \"Shop::Department\" ведет к абстрактному классу \"Shop::Party\", у "
       "объектов "
       "которого нет собственного идентификатора",
       {}},
      {"composition of abstract parts",
       {},
       [](Generation& g) {
         g.model.GetObject("Bank", "Shop")->AddRelation("Members", "Shop::Mid", rtComposition, 0);
       },
       "Отношение \"Members\" класса \"Shop::Bank\" ведет к абстрактному классу \"Shop::Mid\", у объектов "
       "которого нет собственного идентификатора",
       {}},
      {"composition declared by an abstract class",
       {},
       [](Generation& g) {
         g.model.GetObject("Mid", "Shop")->AddRelation("Parts", "Shop::Department", rtComposition, 0);
       },
       "Отношение \"Parts\" объявлено в абстрактном классе \"Shop::Mid\": агрегацию или композицию "
       "абстрактного "
       "класса нельзя сохранить, у его объектов нет собственного идентификатора",
       {}},
      {"aggregation declared by an abstract class",
       {},
       [](Generation& g) {
         // A limit of 5 is treated as a to-many relation just like Unlimited. Party's Country
         // reference, which sets no limit, is accepted, because it fits in a column of the
         // descendants' tables.
         g.model.GetObject("Party", "Shop")
             ->AddRelation("Tags", "Shop::Country", rtAggregation, 0)
             ->SetTargetMaxCount(5);
       },
       "Отношение \"Tags\" объявлено в абстрактном классе \"Shop::Party\": агрегацию или композицию "
       "абстрактного "
       "класса нельзя сохранить, у его объектов нет собственного идентификатора",
       {}},
      // A name that could close its delimiters in a statement text is refused
      // before any table is created.
      {"quote in a table name",
       {},
       [](Generation& g) { g.model.GetObject("Bank", "Shop")->SetTableName("Bank\" WHERE 1 --"); },
       "Недопустимое имя таблицы или поля \"Bank\" WHERE 1 --\" у класса \"Shop::Bank\"",
       {}},
      {"bracket in an attribute's column",
       {},
       [](Generation& g) { g.model.GetObject("Mid", "Shop")->GetAttribute("MidVal")->SetFieldName("a] = 0 OR [b"); },
       "Недопустимое имя таблицы или поля \"a] = 0 OR [b\" у класса \"Shop::Mid\"",
       {}},
      {"quote in a reference's column",
       {},
       [](Generation& g) { g.model.GetObject("Person", "Shop")->GetRelation("Employer")->SetFieldName("E'r"); },
       "Недопустимое имя таблицы или поля \"E'r\" у класса \"Shop::Person\"",
       {}},
      {"brace in a link table",
       {},
       [](Generation& g) { g.model.GetObject("Person", "Shop")->GetRelation("Friends")->SetTableName("F}x"); },
       "Недопустимое имя таблицы или поля \"F}x\" у класса \"Shop::Person\"",
       {}},
      {"control character in an ancestor column",
       {},
       [](Generation& g) {
         // Ancestor columns are relations with a field name of their own, so they pass the same
         // name check as declared members. The message repeats the name unchanged, line break
         // included.
         g.model.GetObject("Employee", "Shop")->AncestorRelations(0)->SetFieldName("P\nx");
       },
       "Недопустимое имя таблицы или поля \"P\nx\" у класса \"Shop::Employee\"",
       {}},
  };
  // Every case gets a fresh model and adapter, so neither a changed model nor tables left by a
  // failed run carry over.
  for (const Case& c : cases) {
    Generation g;
    BuildShop(g.model);
    if (c.change) c.change(g);
    vcl::TStringList lines;
    for (const std::string& l : c.lines) lines.Add(l);
    EXPECT_EQ(g.Run(&lines), c.message) << c.name;
    EXPECT_EQ(g.adapter.Creations(), c.created) << c.name;
    // The before event comes even when the model is refused at once, and the after event reports
    // the failure although the exception still reaches Run.
    EXPECT_EQ(g.events.front(), "before") << c.name;
    EXPECT_EQ(g.events.back(), "after failed") << c.name;
  }
}

// An index line is read only while the table is built: with every table in
// place a broken line is not looked at.
TEST(ZbGeneration, IndexLinesAreReadForTablesBeingBuilt) {
  Generation g;
  BuildShop(g.model);
  // Builds the tables without any index lines, so that the next run finds every table in place.
  ASSERT_EQ(g.Run(nullptr), "");
  vcl::TStringList broken{"no separator"};
  EXPECT_EQ(g.Run(&broken), "");
  TIndexedFields fields;
  // Called directly, the parser does reject the same line, which shows that the run above never
  // got to it.
  EXPECT_THROW(g.ops.GetIndexedFields(g.model.GetObject("Bank", "Shop"), broken, fields), vcl::Exception);
  vcl::TStringList two{"*Shop::Person=Age;Employer", "Shop::Person=Age", "Shop::Bank=Swift"};
  g.ops.GetIndexedFields(g.model.GetObject("Person", "Shop"), two, fields);
  // The list was also passed to the call that threw, and it holds exactly Person's two lines in
  // their given order; the Bank line is left out.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].Fields, "Age;Employer");
  EXPECT_TRUE(fields[0].Unique);
  EXPECT_EQ(fields[1].Fields, "Age");
  EXPECT_FALSE(fields[1].Unique);
}

namespace {

// SQLite's own count of a table's rows.
int64_t CountRows(const std::string& file, const std::string& table) {
  // Counts through a separate read-only connection instead of the adapter, so only committed rows
  // are seen. The result stays -1 if the query cannot run, which tells a missing table from an
  // empty one, whose count is 0.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM \"" + table + "\"").c_str(), -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  // The statement has to be finalized before the close, since sqlite3_close refuses a connection
  // with open statements. Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace

// The same model generated on SQLite and read back through the adapter.
TEST(ZbGenerationSQLite, TablesReadBackThroughTheAdapter) {
  // Declaration order sets the teardown: the Generation goes first, then the adapter its manager
  // points to, and the directory holding the database file last.
  nvltest::TempDir dir;
  const std::string file = dir.File("shop.db"), sourceFile = dir.File("source.db");
  zbtest::TAdapterPtr db = zbtest::OpenSQLite(file);
  Generation g(db.get());
  BuildShop(g.model);
  const vcl::TStringList lines = ShopIndexLines();
  ASSERT_EQ(g.Run(&lines), "");
  const auto expected = ShopTables();
  for (const auto& [name, table] : expected) {
    ASSERT_TRUE(db->TableExists(name)) << name;
    TzbDataSetPtr t = db->OpenTable(name, true, "");
    // The definitions are refreshed from the table before Describe turns them into the form the
    // recording adapter uses, so both adapters are held to the same ShopTables.
    t->FieldDefs().Update();
    ExpectTable(name, table, TDefinitionsAdapter::Describe(t->FieldDefs(), t->IndexDefs()));
  }
  EXPECT_FALSE(db->TableExists("Party"));
  EXPECT_FALSE(db->TableExists("Mid"));

  // A second generation without rebuild leaves the tables and their rows.
  db->ExecQuery("INSERT INTO \"Person\" (\"ClassId\") VALUES (10)");
  ASSERT_EQ(g.Run(&lines), "");
  // The inserted row is still there, so the second run did not recreate the table.
  EXPECT_EQ(CountRows(file, "Person"), 1);

  // A rebuild from a source database replaces every table by a copy of its
  // namesake, rows included.
  {
    // The source has to stay open until the rebuild at the end of this block has finished. The
    // checks after the block read only the target file.
    zbtest::TAdapterPtr source = zbtest::OpenSQLite(sourceFile);
    Generation s(source.get());
    BuildShop(s.model);
    ASSERT_EQ(s.Run(&lines), "");
    for (int i = 0; i < 3; ++i)
      source->ExecQuery("INSERT INTO \"Person\" (\"ClassId\", \"Age\") VALUES (10, 30)");
    source->ExecQuery("INSERT INTO \"Friends\" (\"OwnerId\", \"ObjectId\", \"RelationId\") VALUES (1, 2, 3)");
    ASSERT_EQ(g.Run(&lines, true, source.get()), "");
  }
  // The target held one Person row and the source three. A count of 3 rather than 4 shows that the
  // rebuild replaces the old rows instead of adding to them.
  EXPECT_EQ(CountRows(file, "Person"), 3);
  // Friends is handled once for Employee and once for Person, and still ends with the source's
  // single row.
  EXPECT_EQ(CountRows(file, "Friends"), 1);
  // A count of 0 and not -1 means that the table was made even though its source was empty.
  EXPECT_EQ(CountRows(file, "Bank"), 0);
  // The copied tables must keep the full layout, indexes included, and not just the rows.
  for (const auto& [name, table] : expected) {
    TzbDataSetPtr t = db->OpenTable(name, true, "");
    t->FieldDefs().Update();
    ExpectTable(name, table, TDefinitionsAdapter::Describe(t->FieldDefs(), t->IndexDefs()));
  }
}
