// Random object graphs against an in-memory reference. Every operation runs in
// its own transaction (a refused one is rolled back). After each, the rows of
// every table must be exactly those the reference predicts (ids, ClassId,
// ChildId, owners, ancestor and reference columns, link rows), and the table
// invariants must hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ZbObjectDb.h"
#include "zembra/Core/zbOperations.h"

using namespace zb;

namespace {

// Thing (abstract) <- Node <- Big <- Huge; Item; Part.
//   Thing.Label -> Item   reference declared by the abstract root (a column in
//                         every concrete table below it)
//   Node.Next   -> Node   self-relation
//   Node.Tags   -> Item   aggregation (link table NodeTags)
//   Big.Parts   -> Part   composition, at least 1 part
//   Huge.Peers  -> Node   aggregation (link table HugePeers), at least 1 (no link made)
//   Part.Item   -> Item   reference
//   Item.Owner  -> Big    reference to a middle class
struct Fixture : zbtest::TObjectDb {
  TObjectOperations ops{&manager, &model};
  Fixture() {
    for (const char* n : {"Thing", "Node", "Big", "Huge", "Item", "Part"}) model.AddObject(n, "", 0);
    Class("Thing")->SetIsAbstract(true);
    Class("Node")->AddGeneralization("Thing");
    Class("Big")->AddGeneralization("Node");
    Class("Huge")->AddGeneralization("Big");
    Class("Thing")->AddRelation("Label", "Item", rtAggregation, 0);
    Class("Node")->AddRelation("Next", "Node", rtAggregation, 0);
    auto* tags = Class("Node")->AddRelation("Tags", "Item", rtAggregation, 0);
    tags->SetTargetMaxCount(Unlimited);
    tags->SetTableName("NodeTags");
    auto* parts = Class("Big")->AddRelation("Parts", "Part", rtComposition, 0);
    parts->SetTargetMaxCount(Unlimited);
    parts->SetTargetMinCount(1);
    auto* peers = Class("Huge")->AddRelation("Peers", "Node", rtAggregation, 0);
    peers->SetTargetMaxCount(Unlimited);
    peers->SetTargetMinCount(1);
    peers->SetTableName("HugePeers");
    Class("Part")->AddRelation("Item", "Item", rtAggregation, 0);
    Class("Item")->AddRelation("Owner", "Big", rtAggregation, 0);
    Generate();
    adapter->ExecQuery("PRAGMA synchronous = OFF");
  }
};

struct LinkRow {
  int32_t id, owner, object, relation;
};

struct Obj {
  TModelObject* cls = nullptr;
  bool live = true;
  std::map<TModelObject*, int32_t> ids;  // row id per concrete class of the chain
  // Reference columns: (table class, column) -> value, and the relation stored there.
  std::map<std::pair<TModelObject*, std::string>, int32_t> cols;
  int owner = -1;  // the owning object of a part
  int32_t ownerId = 0, ownerRelation = 0;
};

// The reference: objects, link rows and the next id of every table.
struct Reference {
  std::vector<Obj> objects;
  std::map<std::string, std::vector<LinkRow>> links;
  std::map<std::string, int32_t> next;
  // Which relation a reference column holds, per (table class, column).
  std::map<std::pair<TModelObject*, std::string>, TModelRelation*> columnRelation;

  int32_t NewId(const std::string& table) { return ++next[table]; }

  void Chain(TModelObject* c, std::vector<TModelObject*>& out) {
    if (!c->IsAbstract()) out.push_back(c);
    for (int32_t i = 0; i < c->ParentCount(); ++i) Chain(c->Parents(i), out);
  }

  int Create(Fixture& f, TModelObject* c) {
    Obj o;
    o.cls = c;
    std::vector<TModelObject*> chain;
    Chain(c, chain);
    for (TModelObject* k : chain) o.ids[k] = NewId(k->TableName());
    objects.push_back(o);
    const int index = static_cast<int>(objects.size()) - 1;
    for (int32_t i = 0; i < c->RelationCount(); ++i) {
      TModelRelation* r = c->Relations(i);
      for (int32_t n = 0; n < r->TargetMinCount(); ++n)
        if (r->IsComposition()) Link(f, index, c, r, -1);
    }
    return index;
  }

  // Where a relation used through class k of the object is stored.
  static void Storage(TModelObject* k, TModelRelation*& r, TModelObject*& table) {
    table = k;
    if (r->IsInherited() && !r->ParentObject()->IsAbstract()) {
      table = r->ParentObject();
      r = table->GetRelation(r->Name());
    }
  }

  // Links object o (through class k) to target t (-1: a new part).
  void Link(Fixture& f, int o, TModelObject* k, TModelRelation* r, int t) {
    TModelObject* table;
    Storage(k, r, table);
    const int32_t ownerId = objects[o].ids.at(table);
    if (r->IsComposition()) {
      if (t < 0) t = Create(f, r->TargetObject());
      objects[t].owner = o;
      objects[t].ownerId = ownerId;
      objects[t].ownerRelation = r->Id();
    } else if (r->IsReference()) {
      objects[o].cols[{table, r->FieldName()}] = objects[t].ids.at(r->TargetObject());
      columnRelation[{table, r->FieldName()}] = r;
    } else {
      links[r->TableName()].push_back(
          {NewId(r->TableName()), ownerId, objects[t].ids.at(r->TargetObject()), r->Id()});
    }
  }

  int Find(TModelObject* c, int32_t id) const {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i].live && objects[i].ids.count(c) && objects[i].ids.at(c) == id) return static_cast<int>(i);
    return -1;
  }

  // The other live objects that refer to any row of o.
  std::vector<int> Referrers(int o) const {
    std::vector<int> out;
    auto add = [&](int y) {
      if (y >= 0 && y != o && std::find(out.begin(), out.end(), y) == out.end()) out.push_back(y);
    };
    for (const auto& [c, id] : objects[o].ids) {
      for (size_t y = 0; y < objects.size(); ++y) {
        if (!objects[y].live) continue;
        for (const auto& [key, value] : objects[y].cols)
          if (columnRelation.at(key)->TargetObject() == c && value == id) add(static_cast<int>(y));
      }
      for (const auto& [table, rows] : links)
        for (const auto& l : rows) {
          TModelRelation* rel = RelationById(l.relation);
          if (rel->TargetObject() == c && l.object == id) add(Find(rel->SourceObject(), l.owner));
        }
    }
    if (objects[o].owner >= 0 && objects[objects[o].owner].live) add(objects[o].owner);
    return out;
  }

  TModelRelation* RelationById(int32_t id) const { return model->GetRelation(id); }
  TDomainModel* model = nullptr;

  void Remove(int o) {
    if (!objects[o].live) return;
    for (auto& [table, rows] : links)
      for (size_t i = rows.size(); i-- > 0;) {
        TModelRelation* rel = RelationById(rows[i].relation);
        if (Find(rel->SourceObject(), rows[i].owner) == o) rows.erase(rows.begin() + static_cast<long>(i));
      }
    objects[o].live = false;
    for (size_t p = 0; p < objects.size(); ++p)
      if (objects[p].live && objects[p].owner == o) Remove(static_cast<int>(p));
  }

  // Whether the delete succeeds; the objects are removed when it does.
  bool Delete(int o, TDeleteMode mode) {
    if (mode == dmCheckParents && !Referrers(o).empty()) return false;
    if (mode == dmDeleteParents) {
      std::vector<int> found = Referrers(o);
      for (size_t i = 0; i < found.size(); ++i)
        for (int y : Referrers(found[i]))
          if (std::find(found.begin(), found.end(), y) == found.end()) found.push_back(y);
      for (int y : found)
        if (y != o) Remove(y);
    }
    Remove(o);
    return true;
  }

  // The expected rows of a table, in the order and columns of the actual table.
  std::string Image(TModelObject* c, const std::vector<std::string>& columns) const {
    std::map<int32_t, std::string> rows;
    for (const Obj& o : objects) {
      if (!o.live || !o.ids.count(c)) continue;
      std::map<std::string, std::string> v;
      const int32_t id = o.ids.at(c);
      v["ObjectId"] = std::to_string(id);
      v["ClassId"] = std::to_string(o.cls->Id());
      if (c != o.cls) v["ChildId"] = std::to_string(o.ids.at(o.cls));
      if (o.owner >= 0) {
        v["OwnerId"] = std::to_string(o.ownerId);
        v["RelationId"] = std::to_string(o.ownerRelation);
      }
      for (int32_t i = 0; i < c->AncestorCount(); ++i)
        if (!c->Ancestors(i)->IsAbstract())
          v[c->AncestorRelations(i)->FieldName()] = std::to_string(o.ids.at(c->Ancestors(i)));
      for (const auto& [key, value] : o.cols)
        if (key.first == c) v[key.second] = std::to_string(value);
      std::string line;
      for (const std::string& col : columns) line += (v.count(col) ? v[col] : "null") + "|";
      rows[id] = line;
    }
    std::string out;
    for (const auto& [id, line] : rows) out += line + "\n";
    return out;
  }

  std::string LinkImage(const std::string& table) const {
    std::string out;
    if (!links.count(table)) return out;
    for (const auto& l : links.at(table))
      out += std::to_string(l.id) + "|" + std::to_string(l.owner) + "|" + std::to_string(l.object) + "|" +
             std::to_string(l.relation) + "|\n";
    return out;
  }
};

// The rows of a table as read back, columns in table order.
std::string TableImage(Fixture& f, const std::string& table, const std::string& key,
                       std::vector<std::string>* columns) {
  TzbDataSetPtr ds = f.adapter->OpenQuery("SELECT * FROM \"" + table + "\" ORDER BY " + key, nullptr, false);
  if (columns) {
    columns->clear();
    for (int32_t i = 0; i < ds->Fields().Count(); ++i) columns->push_back(ds->Fields()[i]->FieldName);
  }
  std::string out;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    for (int32_t i = 0; i < ds->Fields().Count(); ++i) {
      vcl::TField* fld = ds->Fields()[i];
      out += (fld->IsNull() ? std::string("null") : std::to_string(fld->AsInteger())) + "|";
    }
    out += "\n";
  }
  return out;
}

// Every ancestor row belongs to a live row of its object's actual class, and
// every ClassId names a class.
void CheckInvariants(Fixture& f) {
  for (const char* name : {"Node", "Big", "Huge", "Item", "Part"}) {
    TModelObject* c = f.Class(name);
    const std::string classIds = f.Column("SELECT DISTINCT ClassId FROM \"" + c->TableName() + "\"");
    for (size_t p = 0; p < classIds.size();) {
      const size_t e = std::min(classIds.find(',', p), classIds.size());
      TModelObject* actual = f.model.FindObject(std::stoi(classIds.substr(p, e - p)));
      ASSERT_NE(actual, nullptr) << name;
      EXPECT_TRUE(actual == c || actual->IsInheritedFrom(c)) << name;
      if (actual != c) {
        EXPECT_EQ(f.Column("SELECT count(*) FROM \"" + c->TableName() + "\" WHERE ClassId = " +
                           std::to_string(actual->Id()) + " AND ChildId NOT IN (SELECT ObjectId FROM \"" +
                           actual->TableName() + "\")"),
                  "0")
            << name << " rows of " << actual->Name();
      }
      p = e + 1;
    }
  }
}

}  // namespace

TEST(ZbObjectOperationsModel, RandomGraphsMatchAReference) {
  int refused = 0, cascaded = 0, deletes = 0;
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fixture f;
    Reference ref;
    ref.model = &f.model;
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
    const std::vector<std::string> concrete = {"Node", "Big", "Huge", "Item", "Part"};
    auto liveOf = [&](TModelObject* c) {
      std::vector<int> out;
      for (size_t i = 0; i < ref.objects.size(); ++i)
        if (ref.objects[i].live && ref.objects[i].ids.count(c)) out.push_back(static_cast<int>(i));
      return out;
    };
    for (int step = 0; step < 80; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const Reference before = ref;
      const int what = pick(10);
      f.manager.StartTransaction();
      bool ok = true;
      std::string failure;
      try {
        if (what < 3 || ref.objects.empty()) {
          TModelObject* c = f.Class(concrete[pick(static_cast<int>(concrete.size()))]);
          const int o = ref.Create(f, c);
          EXPECT_EQ(f.ops.CreateObject(c), ref.objects[o].ids.at(c));
        } else if (what < 7) {
          // A link through a random class of the source's chain.
          const int o = pick(static_cast<int>(ref.objects.size()));
          if (!ref.objects[o].live) throw 0;
          std::vector<TModelObject*> chain;
          ref.Chain(ref.objects[o].cls, chain);
          TModelObject* k = chain[static_cast<size_t>(pick(static_cast<int>(chain.size())))];
          if (k->RelationCount() == 0) throw 0;
          TModelRelation* r = k->Relations(pick(k->RelationCount()));
          std::vector<int> targets = liveOf(r->TargetObject());
          int t = -1;
          if (!r->IsComposition() || pick(2)) {
            if (targets.empty()) throw 0;
            t = targets[static_cast<size_t>(pick(static_cast<int>(targets.size())))];
          }
          if (r->IsComposition() && t == o) throw 0;
          const int32_t childId = t < 0 ? 0 : ref.objects[t].ids.at(r->TargetObject());
          ref.Link(f, o, k, r, t);
          f.ops.CreateObjectRelation(r, ref.objects[o].ids.at(k), childId);
        } else {
          const int o = pick(static_cast<int>(ref.objects.size()));
          if (!ref.objects[o].live) throw 0;
          const TDeleteMode mode = static_cast<TDeleteMode>(pick(3));
          // Given the id of a random row of the object.
          auto it = ref.objects[o].ids.begin();
          std::advance(it, pick(static_cast<int>(ref.objects[o].ids.size())));
          TModelObject* given = it->first;
          const int32_t givenId = it->second;
          size_t liveBefore = 0;
          for (const Obj& x : ref.objects) liveBefore += x.live;
          ok = ref.Delete(o, mode);
          ++deletes;
          size_t liveAfter = 0;
          for (const Obj& x : ref.objects) liveAfter += x.live;
          if (ok && liveBefore - liveAfter > 1) ++cascaded;
          try {
            f.ops.DeleteObject(given, givenId, mode);
            EXPECT_TRUE(ok) << "a delete the reference refuses went through";
          } catch (const EDeleteObjectError& e) {
            EXPECT_FALSE(ok) << e.Message();
            failure = e.Message();
          }
        }
      } catch (int) {
        ref = before;  // nothing to do this step
      }
      if (ok) {
        f.manager.CommitTransaction();
      } else {
        ++refused;
        f.manager.RollbackTransaction();
        ref = before;
      }
      for (const char* name : {"Node", "Big", "Huge", "Item", "Part"}) {
        std::vector<std::string> columns;
        const std::string actual = TableImage(f, f.Class(name)->TableName(), "ObjectId", &columns);
        ASSERT_EQ(actual, ref.Image(f.Class(name), columns)) << name << " " << failure;
      }
      for (const char* table : {"NodeTags", "HugePeers"})
        ASSERT_EQ(TableImage(f, table, "Id", nullptr), ref.LinkImage(table)) << table;
      CheckInvariants(f);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("deletes %d, refused %d, cascades %d\n", deletes, refused, cascaded);
  // The runs must reach every outcome.
  EXPECT_GT(refused, 20);
  EXPECT_GT(cascaded, 50);
  EXPECT_GT(deletes, 300);
}
