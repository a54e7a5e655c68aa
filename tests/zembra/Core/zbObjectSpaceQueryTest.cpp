// A random object graph written through the object space's proxies and kept
// in memory; object queries opened through the object database must give the
// rows computed from the objects in memory, and every descriptor of a node
// must point at a column holding what its table holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/ZbObjectSpace.h"

using namespace zb;

namespace {

using TRows = std::vector<std::vector<std::string>>;

// In namespace Zoo: Party (abstract; Code) <- Person (Name, Age; Boss -> Person)
// <- Employee (Dept) <- Manager. Order (Number; Buyer -> Person; Lines
// composition of Line; Tags aggregation of Tag); Line (Qty; Tag -> Tag);
// Tag (Label).
struct Graph : zbtest::TObjectSpace {
  struct Person {
    std::string cls;
    int32_t id = 0, personId = 0;
    std::string name, code, dept;
    int32_t age = 0;
    int boss = -1;
  };
  struct Line {
    int32_t qty;
    int tag;
  };
  struct Order {
    int32_t id = 0, number = 0;
    int buyer = -1;
    std::vector<Line> lines;
    std::vector<int> tags;
  };
  std::vector<Person> people;
  std::vector<std::pair<int32_t, std::string>> tags;
  std::vector<Order> orders;
  std::mt19937 rng;

  static inline const std::vector<std::string> kTexts = {"a[b]c", "ORDER BY x", "O'Brien", "FROM",
                                                         "OID(P)", "x, y",       "[Name]",  "plain"};
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string Text() { return kTexts[static_cast<size_t>(Pick(static_cast<int>(kTexts.size())))]; }

  explicit Graph(uint32_t seed) : rng(seed) {
    model->NameSpaces().Add("Zoo");
    for (const char* n : {"Party", "Person", "Employee", "Manager", "Order", "Line", "Tag"})
      model->AddObject(n, "Zoo", 0);
    C("Party")->SetIsAbstract(true);
    C("Party")->AddAttribute("Code", "String", 20);
    C("Person")->AddGeneralization("Zoo::Party");
    C("Person")->AddAttribute("Name", "String", 20);
    C("Person")->AddAttribute("Age", "Integer", 0);
    C("Person")->AddRelation("Boss", "Zoo::Person", rtAggregation, 0);
    C("Employee")->AddGeneralization("Zoo::Person");
    C("Employee")->AddAttribute("Dept", "String", 20);
    C("Manager")->AddGeneralization("Zoo::Employee");
    C("Order")->AddAttribute("Number", "Integer", 0);
    C("Order")->AddRelation("Buyer", "Zoo::Person", rtAggregation, 0);
    TModelRelation* lines = C("Order")->AddRelation("Lines", "Zoo::Line", rtComposition, 0);
    lines->SetTargetMaxCount(Unlimited);
    lines->SetTargetMinCount(1);
    TModelRelation* t = C("Order")->AddRelation("Tags", "Zoo::Tag", rtAggregation, 0);
    t->SetTargetMaxCount(Unlimited);
    t->SetTableName("OrderTags");
    C("Line")->AddAttribute("Qty", "Integer", 0);
    C("Line")->AddRelation("Tag", "Zoo::Tag", rtAggregation, 0);
    C("Tag")->AddAttribute("Label", "String", 20);
    Open();

    db->StartTransaction();
    for (int i = 0; i < 4; ++i) {
      TzbRef<IzbObject> o = db->CreateObject("Zoo::Tag");
      tags.emplace_back(o->GetObjectId(), Text());
      o->GetProperties("Label")->SetAsString(tags.back().second);
    }
    const int n = 6 + Pick(6);
    std::vector<TzbRef<IzbObject>> proxies;
    for (int i = 0; i < n; ++i) {
      Person p;
      p.cls = std::vector<std::string>{"Zoo::Person", "Zoo::Employee", "Zoo::Manager"}[static_cast<size_t>(Pick(3))];
      TzbRef<IzbObject> o = db->CreateObject(p.cls);
      p.id = o->GetObjectId();
      p.personId = p.cls == "Zoo::Person" ? p.id : db->GetAncestorObject(model->FindObject(p.cls), C("Person"), p.id);
      p.name = "N" + std::to_string(i) + Text();
      p.code = Text();
      p.age = 20 + Pick(5);
      o->BeginUpdate();
      o->GetProperties("Name")->SetAsString(p.name);
      o->GetProperties("Age")->SetAsInteger(p.age);
      o->GetProperties("Code")->SetAsString(p.code);
      if (p.cls != "Zoo::Person") {
        p.dept = Text();
        o->GetProperties("Dept")->SetAsString(p.dept);
      }
      o->EndUpdate();
      people.push_back(p);
      proxies.push_back(o);
    }
    for (size_t i = 0; i < people.size(); ++i)
      if (Pick(2)) {
        people[i].boss = Pick(static_cast<int>(people.size()));
        // The boss may be of a descendant class; the reference takes it.
        proxies[i]->GetProperties("Boss")->SetAsObject(proxies[static_cast<size_t>(people[i].boss)]);
      }
    for (int i = 0; i < 5; ++i) {
      Order o;
      TzbRef<IzbObject> obj = db->CreateObject("Zoo::Order");
      o.id = obj->GetObjectId();
      o.number = Pick(3);
      obj->GetProperties("Number")->SetAsInteger(o.number);
      if (Pick(3)) {
        o.buyer = Pick(static_cast<int>(people.size()));
        obj->GetProperties("Buyer")->SetAsObject(proxies[static_cast<size_t>(o.buyer)]);
      }
      // A new composition has its one part from the creation.
      for (int l = 0; l < 1 + Pick(3); ++l) {
        TzbRef<IzbObject> line = l == 0 ? obj->GetProperties("Lines")->GetObjects(0) : obj->GetProperties("Lines")->Add();
        Line ln{Pick(4), Pick(2) ? Pick(static_cast<int>(tags.size())) : -1};
        line->GetProperties("Qty")->SetAsInteger(ln.qty);
        if (ln.tag >= 0) line->GetProperties("Tag")->SetAsObjectId(tags[static_cast<size_t>(ln.tag)].first);
        o.lines.push_back(ln);
      }
      for (int k = Pick(4); k > 0; --k) {
        o.tags.push_back(Pick(static_cast<int>(tags.size())));
        obj->GetProperties("Tags")->Add(tags[static_cast<size_t>(o.tags.back())].first);
      }
      orders.push_back(o);
    }
    db->CommitTransaction();
  }
  TModelObject* C(const std::string& n) { return model->GetObject(n, "Zoo"); }
  std::string Label(int tag) { return tag < 0 ? std::string("null") : tags[static_cast<size_t>(tag)].second; }
  std::string NameOf(int person) { return person < 0 ? std::string("null") : people[static_cast<size_t>(person)].name; }
};

std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Text(vcl::TField* f) { return f->IsNull() ? std::string("null") : f->AsString(); }

// The asked-for columns of every row (in descriptor order); the descriptors of
// nodes are checked against their tables on a second connection. With
// orderedBy the first asked column must not decrease.
TRows Rows(Graph& g, TzbDataSetPtr ds, const TSelectQueryInfo& info, bool ordered, const std::string& what) {
  TRows rows;
  std::vector<int> firsts;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < info.FieldCount(); ++i) {
      TFieldInfo* f = info.Fields(i);
      if (!f->Field()) continue;
      if (!f->AutoSelected() && (dynamic_cast<TAttributeField*>(f) || dynamic_cast<TExpressionField*>(f)))
        row.push_back(Text(f->Field()));
      TObjectInfo* node = f->ObjectInfo();
      TFieldInfo* id = node ? node->GetField(FieldInfoClass<TObjectIdField>(), false) : nullptr;
      if (!id || id == f || Text(id->Field()) == "null") continue;
      EXPECT_EQ(Text(f->Field()), g.Committed("SELECT \"" + f->FieldName() + "\" FROM \"" + f->TableName() +
                                               "\" WHERE ObjectId = " + Text(id->Field())))
          << what << " / " << f->Name();
    }
    if (ordered && !row.empty()) firsts.push_back(std::stoi(row.front()));
    rows.push_back(row);
  }
  EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end())) << what;
  std::sort(rows.begin(), rows.end());
  return rows;
}

TRows Query(Graph& g, const std::string& query, bool ordered = false) {
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds = g.db->OpenQuery("Zoo", query, info, nullptr);
  return Rows(g, std::move(ds), *info, ordered, query);
}

TRows Sorted(TRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

TEST(ZbObjectSpaceQueries, AgreeWithTheObjectsInMemory) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Graph g(seed);
    for (int round = 0; round < 3; ++round) {
      const int32_t age = 20 + g.Pick(5);
      const std::string text = g.Text();
      TRows want;

      for (const auto& p : g.people)
        if (p.age >= age) want.push_back({std::to_string(p.age), p.name});
      EXPECT_EQ(Query(g, "SELECT [Age], [Name] FROM [Person] P WHERE [Age] >= " + std::to_string(age) + " ORDER BY [Age]",
                      true),
                Sorted(want));

      // Literals holding brackets, quotes and keywords are values.
      want.clear();
      for (const auto& p : g.people)
        if (p.dept == text) want.push_back({p.name, p.dept});
      EXPECT_EQ(Query(g, "SELECT [Name], [Dept] FROM [Employee] WHERE [Dept] = " + Lit(text)), Sorted(want));

      // A member of the abstract root is on the row of the object's own class.
      want.clear();
      for (const auto& p : g.people)
        if (p.cls != "Zoo::Person") want.push_back({p.name, p.cls == "Zoo::Employee" ? p.code : "null"});
      EXPECT_EQ(Query(g, "SELECT [Name], [Code] FROM [Employee] E"), Sorted(want));

      // A reference path, with a left join for an empty reference.
      want.clear();
      for (const auto& p : g.people) want.push_back({p.name, g.NameOf(p.boss)});
      EXPECT_EQ(Query(g, "SELECT [Name], [Boss.Name] FROM [Person]"), Sorted(want));

      // Grouping with an aggregate (no system columns).
      std::map<std::string, int> byBuyer;
      for (const auto& o : g.orders) ++byBuyer[g.NameOf(o.buyer)];
      want.clear();
      for (const auto& [name, n] : byBuyer) want.push_back({name, std::to_string(n)});
      EXPECT_EQ(Query(g, "SELECT [Buyer.Name], COUNT(*) AS N FROM [Order] GROUP BY [Buyer.Name]"), Sorted(want));

      // A join over the composition with a condition, and over the aggregation.
      const int32_t qty = g.Pick(4);
      want.clear();
      for (const auto& o : g.orders)
        for (const auto& l : o.lines)
          if (l.qty >= qty) want.push_back({std::to_string(o.number), std::to_string(l.qty), g.Label(l.tag)});
      EXPECT_EQ(Query(g, "SELECT [Number], [Lines.Qty], [Lines.Tag.Label] FROM [Order] O JOIN INNER [O.Lines] ON "
                         "([Lines.Qty] >= " + std::to_string(qty) + ")"),
                Sorted(want));
      want.clear();
      for (const auto& o : g.orders)
        for (int t : o.tags)
          if (g.Label(t) != text) want.push_back({std::to_string(o.number), g.Label(t)});
      EXPECT_EQ(Query(g, "SELECT [Number], [Tags.Label] FROM [Order] O JOIN INNER [O.Tags] WHERE [Tags.Label] <> " +
                             Lit(text)),
                Sorted(want));

      // Master-detail by object id, over the aggregation and over a reference
      // (inherited by the master's class unless it is a Person): the target,
      // not the master itself.
      const Graph::Order& master = g.orders[static_cast<size_t>(g.Pick(static_cast<int>(g.orders.size())))];
      want.clear();
      for (int t : master.tags) want.push_back({g.Label(t)});
      std::unique_ptr<TSelectQueryInfo> info;
      TzbDataSetPtr ds = g.db->OpenChildObjectDataSet("Zoo", "Zoo::Order", "Tags", "[Label]", "", "", master.id, info);
      EXPECT_EQ(Rows(g, std::move(ds), *info, false, "tags of an order"), Sorted(want));
      const Graph::Person& p = g.people[static_cast<size_t>(g.Pick(static_cast<int>(g.people.size())))];
      want.clear();
      if (p.boss >= 0) want.push_back({g.NameOf(p.boss)});
      ds = g.db->OpenChildObjectDataSet("Zoo", p.cls, "Boss", "[Name]", "", "", p.id, info);
      EXPECT_EQ(Rows(g, std::move(ds), *info, false, "boss of " + p.cls), Sorted(want)) << p.cls;
    }
  }
}
