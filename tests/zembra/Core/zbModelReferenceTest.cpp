// The domain model against a brute-force reference: random sequences of class,
// attribute, relation and generalization changes (several parents, several
// levels), deletes and renames. The reference keeps only what was declared and
// which classes are whose parents; everything a class inherits, its ancestors
// and its children are recomputed from that after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/win/Locale.h"
#include "support/ModelSnapshot.h"
#include "zembra/Core/zbModel.h"

using namespace zb;

namespace {

struct RAttr {
  std::string name, type;
};
// A relation as its class declared it. Copies in derived classes are never recorded.
struct RRel {
  std::string name;
  // An index into Reference::classes, not a name, so renaming the target needs no change here.
  int target;
  TRelationType type;
  int id;
};
struct RClass {
  // Deleted classes stay in the vector with this set to false. Erasing them would shift the
  // indices that target, parents and Members hold.
  bool alive = true;
  std::string ns, name;
  int id;
  std::vector<RAttr> attrs;
  std::vector<RRel> rels;
  // Indices of the direct parents in the order they were added; no duplicates and no cycles, which
  // CanGeneralize ensures.
  std::vector<int> parents;
};

// What a class holds, recomputed from declarations: (declaring class, index).
using Members = std::vector<std::pair<int, int>>;

struct Reference {
  std::vector<RClass> classes;
  // Only listed namespaces are here. A class may still be added in N3 without the list growing.
  std::vector<std::string> namespaces{"N1", "N2"};
  // The highest ids handed out so far. They never go down, so the id of a deleted class or
  // relation is not used again.
  int classCounter = 0, relationCounter = 0;

  std::string Full(int k) const {
    return classes[k].ns.empty() ? classes[k].name : classes[k].ns + "::" + classes[k].name;
  }
  // Compares exactly, so K1 and k1 are two classes. Gives -1 if no living class has the name.
  int Find(const std::string& full) const {
    for (size_t k = 0; k < classes.size(); ++k)
      if (classes[k].alive && Full(static_cast<int>(k)) == full) return static_cast<int>(k);
    return -1;
  }
  std::vector<int> Alive() const {
    std::vector<int> out;
    for (size_t k = 0; k < classes.size(); ++k)
      if (classes[k].alive) out.push_back(static_cast<int>(k));
    return out;
  }
  std::vector<int> Children(int k) const {
    std::vector<int> out;
    for (int c : Alive())
      if (std::count(classes[c].parents.begin(), classes[c].parents.end(), k)) out.push_back(c);
    return out;
  }
  // Walks down depth first and lists a class once per path. If B and C derive from A and D from
  // both, A yields A, B, D, C, D. The recursion ends because cycles are refused.
  void Visits(int k, std::vector<int>& out) const {
    out.push_back(k);
    for (int c : Children(k)) Visits(c, out);
  }
  // Declared members of k, then (recursively) those of each parent.
  template <class M>
  void All(int k, std::vector<M> RClass::*field, Members& out) const {
    // The member pointer selects attrs or rels, so one walk serves both kinds.
    for (size_t i = 0; i < (classes[k].*field).size(); ++i) out.emplace_back(k, static_cast<int>(i));
    for (int p : classes[k].parents) All(p, field, out);
  }
  template <class M>
  std::vector<std::string> Names(int k, std::vector<M> RClass::*field) const {
    Members all;
    All(k, field, all);
    std::vector<std::string> out;
    // The pair names the declaring class and the position in its list, so inherited names are read
    // from the declaration and cannot go stale.
    for (auto [d, i] : all) out.push_back((classes[d].*field)[i].name);
    return out;
  }
  void AllAttrs(int k, Members& out) const { All(k, &RClass::attrs, out); }
  void AllRels(int k, Members& out) const { All(k, &RClass::rels, out); }
  std::vector<std::string> AttrNames(int k) const { return Names(k, &RClass::attrs); }
  std::vector<std::string> RelNames(int k) const { return Names(k, &RClass::rels); }
  // One entry per inheritance path: each parent link, then the parent's entries.
  void Ancestors(int k, std::vector<std::pair<int, int>>& out) const {
    // With D derived from B and C, and both from A, D yields four links: D to B, B to A, D to C, C
    // to A.
    for (int p : classes[k].parents) {
      out.emplace_back(k, p);
      Ancestors(p, out);
    }
  }
  // A member of this name may go into k and every class below it.
  bool CanAdd(int k, const std::string& name, bool relation) const {
    std::vector<int> visits;
    Visits(k, visits);
    // Catches a class reached twice: it would receive the member along both paths and hold the
    // name twice, so the addition to the shared ancestor is refused.
    std::set<int> seen;
    for (int v : visits) {
      // Includes inherited names, so a clash with a member from another parent is found as well.
      auto names = relation ? RelNames(v) : AttrNames(v);
      if (std::count(names.begin(), names.end(), name) || !seen.insert(v).second) return false;
    }
    return true;
  }
};

class ModelRun {
 public:
  // The seed alone decides the run, so a failing seed can be replayed with the same standard
  // library.
  explicit ModelRun(uint32_t seed) : rng(seed) {
    // Half of the runs generate table and column names.
    model.SetAutoGenerateNames(seed % 2 == 0);
    // The same names in the same order as Reference::namespaces, since Compare matches the lists
    // by position.
    model.NameSpaces().Add("N1");
    model.NameSpaces().Add("N2");
  }

  // Gives 0 to n - 1. n must be at least 1, so PickOf needs a list that is not empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  template <class T>
  const T& PickOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }
  // Looked up by the reference's current name on each call. A step must therefore run the model's
  // side first and change the reference after it, or a renamed class would not be found.
  TModelObject* M(int k) { return model.FindObject(ref.Full(k)); }

  // Runs the model's side of a step; a refusal must match the reference's and
  // leave the model unchanged.
  template <class Op>
  bool Run(bool expectOk, Op&& op, const char* what) {
    // Taken before every operation, because whether it will be refused is known only afterwards.
    const std::string before = zbtest::ModelImage(model);
    bool ok = true;
    std::string message;
    try {
      op();
    } catch (const vcl::Exception& e) {
      // Only vcl::Exception counts as a refusal; any other exception leaves Run and ends the test.
      ok = false;
      message = e.Message();
    }
    EXPECT_EQ(ok, expectOk) << what << " " << message << "\n" << before;
    if (!ok) {
      EXPECT_EQ(zbtest::ModelImage(model), before) << what;
    }
    // True only if both sides accepted the change, which is the caller's signal to repeat it in
    // the reference.
    return ok && expectOk;
  }

  void Step() {
    // The short pool makes clashes frequent, and k1 beside K1 tests names that differ in case
    // alone.
    const std::vector<std::string> classNames{"K1", "K2", "K3", "K4", "K5", "K6", "k1"};
    const std::vector<std::string> nsPool{"", "N1", "N2", "N3"};
    const std::vector<std::string> attrNames{"a", "b", "c", "d", "e"};
    const std::vector<std::string> relNames{"r", "s", "t", "u"};
    const std::vector<int> alive = ref.Alive();
    // Without a living class only adding one is possible. Otherwise 0 to 14, where additions own
    // two numbers each and so come up twice as often as most other steps.
    const int op = alive.empty() ? 0 : Pick(15);
    const int k = alive.empty() ? -1 : PickOf(alive);
    switch (op) {
      case 0:
      case 1: {
        const std::string name = PickOf(classNames), ns = PickOf(nsPool);
        RClass c;
        c.ns = ns;
        c.name = name;
        const bool ok = ref.Find(ns.empty() ? name : ns + "::" + name) < 0;
        if (Run(
                ok, [&] { model.AddObject(name, ns, 0); }, "add class")) {
          // The model was given id 0 and numbers the class itself. The counter moves only on
          // success, so a refused class must not use up a number.
          c.id = ++ref.classCounter;
          ref.classes.push_back(c);
        }
        break;
      }
      case 2:
      case 3: {
        const std::string name = PickOf(attrNames);
        const std::string type = Pick(2) ? "Integer" : "String";
        const int size = type == "String" ? 10 + Pick(50) : 0;
        if (Run(
                ref.CanAdd(k, name, false), [&] { M(k)->AddAttribute(name, type, size); }, "add attribute"))
          ref.classes[k].attrs.push_back({name, type});
        break;
      }
      case 4: {
        const std::string name = PickOf(relNames);
        // May be k itself: a class can refer to its own kind.
        const int target = PickOf(alive);
        const int kind = Pick(10);
        // Of ten draws, 0 asks for a generalization, which AddRelation must refuse, 1 to 4 give an
        // aggregation and 5 to 9 a composition.
        const TRelationType type = kind == 0 ? rtGeneralization : (kind < 5 ? rtAggregation : rtComposition);
        // One time in five the id is given, one to three above the counter, so it is always free.
        // With the counter at 7 it is 8, 9 or 10.
        const int explicitId = Pick(5) == 0 ? ref.relationCounter + 1 + Pick(3) : 0;
        const bool ok = type != rtGeneralization && ref.CanAdd(k, name, true);
        if (Run(
                ok, [&] { M(k)->AddRelation(name, ref.Full(target), type, explicitId); }, "add relation")) {
          const int id = explicitId ? explicitId : ref.relationCounter + 1;
          // A given id pushes the counter on: after 10 the next automatic id is 11, and the
          // skipped numbers stay unused.
          ref.relationCounter = std::max(ref.relationCounter, id);
          ref.classes[k].rels.push_back({name, target, type, id});
        }
        break;
      }
      case 5:
      case 6: {
        const int p = PickOf(alive);
        if (Run(
                CanGeneralize(k, p), [&] { M(k)->AddGeneralization(ref.Full(p)); }, "add generalization"))
          ref.classes[k].parents.push_back(p);
        break;
      }
      case 7:
        DeleteDeclared(ref.classes[k].attrs, attrNames, "delete attribute",
                       [&](const std::string& name) { M(k)->DeleteAttribute(name); });
        break;
      case 8:
        DeleteDeclared(ref.classes[k].rels, relNames, "delete relation",
                       [&](const std::string& name) { M(k)->DeleteRelation(name); });
        break;
      case 9: {
        auto& parents = ref.classes[k].parents;
        // Three times in four a real parent if there is one; otherwise any living class, which is
        // often no parent and must then be refused.
        const int p = !parents.empty() && Pick(4) ? PickOf(parents) : PickOf(alive);
        auto it = std::find(parents.begin(), parents.end(), p);
        if (Run(
                it != parents.end(), [&] { M(k)->DeleteGeneralization(ref.Full(p)); },
                "delete generalization"))
          parents.erase(it);
        break;
      }
      case 10: {
        if (Pick(3)) break;  // deletes are rarer, so that hierarchies grow
        // A delete is expected to succeed even if the class has children or is the target of
        // relations.
        Run(
            true, [&] { model.DeleteObject(M(k)); }, "delete class");
        ref.classes[k].alive = false;
        // What the model must do by itself on a delete: children lose this parent along with all
        // they inherited through it, and relations that point to the class disappear.
        for (RClass& c : ref.classes) {
          c.parents.erase(std::remove(c.parents.begin(), c.parents.end(), k), c.parents.end());
          c.rels.erase(
              std::remove_if(c.rels.begin(), c.rels.end(), [&](const RRel& r) { return r.target == k; }),
              c.rels.end());
        }
        break;
      }
      case 11: {
        const std::string name = PickOf(classNames);
        const std::string& ns = ref.classes[k].ns;
        const int other = ref.Find(ns.empty() ? name : ns + "::" + name);
        // Renaming a class to its present name finds the class itself and is allowed.
        if (Run(
                other < 0 || other == k, [&] { M(k)->SetName(name); }, "rename class"))
          ref.classes[k].name = name;
        break;
      }
      case 12: {
        const std::vector<std::string> pool{"N1", "N2", "N3"};
        const std::string from = PickOf(pool), to = PickOf(pool);
        auto& list = ref.namespaces;
        // With N1 and N2 listed, N1 to N3 is allowed, N1 to N2 is refused as taken, and N3 to N1
        // because N3 is not listed. A rename to the same name passes even for an unlisted one.
        bool ok = from == to ||
                  (!std::count(list.begin(), list.end(), to) && std::count(list.begin(), list.end(), from));
        // N3 can hold classes without being listed. If N1::K1 and N3::K1 both exist, moving N1 to
        // N3 would make two classes of one name.
        if (from != to && ok)
          for (int c : alive)
            if (ref.classes[c].ns == from && ref.Find(to + "::" + ref.classes[c].name) >= 0) ok = false;
        if (Run(
                ok, [&] { model.RenameNameSpace(from, to); }, "rename namespace") &&
            from != to) {
          *std::find(list.begin(), list.end(), from) = to;
          for (int c : alive)
            if (ref.classes[c].ns == from) ref.classes[c].ns = to;
        }
        break;
      }
      case 13:
        RenameMember(k, Pick(2) == 0);
        break;
      case 14:
        AddAndDeleteSecondParent(k);
        break;
    }
  }

  // Deletes a member by name (often one the class declares); only a declared
  // member can go.
  template <class Member, class Op>
  void DeleteDeclared(std::vector<Member>& own, const std::vector<std::string>& names, const char* what,
                      Op&& op) {
    // Half of the draws take a declared member if there is one. The others may hit an inherited or
    // unknown name, which must be refused.
    const std::string name = !own.empty() && Pick(2) ? PickOf(own).name : PickOf(names);
    auto it = std::find_if(own.begin(), own.end(), [&](const Member& m) { return m.name == name; });
    if (Run(
            it != own.end(), [&] { op(name); }, what))
      own.erase(it);
  }

  bool CanGeneralize(int k, int p) const {
    const auto& parents = ref.classes[k].parents;
    if (std::count(parents.begin(), parents.end(), p)) return false;
    std::vector<int> below;
    ref.Visits(k, below);
    // The list starts with k itself, so this refuses both a class as its own parent and a cycle
    // through a descendant.
    if (std::count(below.begin(), below.end(), p)) return false;
    // The parent's inherited members count too, since k and everything below it would receive all
    // of them.
    for (const std::string& n : ref.AttrNames(p))
      if (!ref.CanAdd(k, n, false)) return false;
    for (const std::string& n : ref.RelNames(p))
      if (!ref.CanAdd(k, n, true)) return false;
    return true;
  }

  // Renames a member (maybe through a copy), or writes a value through a copy.
  void RenameMember(int k, bool relation) {
    TModelObject* c = M(k);
    // Counts inherited copies as well as declared members, so the index below may land on either.
    const int count = relation ? c->RelationCount() : c->AttributeCount();
    if (count == 0) return;
    const int index = Pick(count);
    Members all;
    relation ? ref.AllRels(k, all) : ref.AllAttrs(k, all);
    const std::string current = relation ? c->Relations(index)->Name() : c->Attributes(index)->Name();
    // Finding the member by name is unambiguous, because CanAdd never lets a class hold a name
    // twice.
    auto member = std::find_if(all.begin(), all.end(), [&](std::pair<int, int> m) {
      return (relation ? ref.classes[m.first].rels[m.second].name
                       : ref.classes[m.first].attrs[m.second].name) == current;
    });
    ASSERT_NE(member, all.end());
    const auto [decl, at] = *member;
    // Writing a type through an inherited copy must change the declaration, and with it every
    // other copy. That is why the reference changes the declaring class and not k.
    if (!relation && Pick(2) == 0) {
      const std::string type = Pick(2) ? "Integer" : "Memo";
      c->Attributes(index)->SetTypeName(type);
      ref.classes[decl].attrs[at].type = type;
      return;
    }
    const std::vector<std::string> pool = relation ? std::vector<std::string>{"r", "s", "t", "u"}
                                                   : std::vector<std::string>{"a", "b", "c", "d", "e"};
    const std::string to = PickOf(pool);
    bool ok = true;
    if (to != current) {
      // Every class that holds the member must be free of the new name.
      for (int h : ref.Alive()) {
        Members held;
        relation ? ref.AllRels(h, held) : ref.AllAttrs(h, held);
        // Skips classes that do not hold this very member; a member of the same name declared
        // elsewhere is a different pair.
        if (!std::count(held.begin(), held.end(), *member)) continue;
        auto names = relation ? ref.RelNames(h) : ref.AttrNames(h);
        if (std::count(names.begin(), names.end(), to)) ok = false;
      }
      // A new name is accepted only through the declaring class. Setting the present name again
      // through a copy is no change and stays allowed.
      if (decl != k) ok = false;
    }
    if (Run(
            ok,
            [&] {
              if (relation)
                c->Relations(index)->SetName(to);
              else
                c->Attributes(index)->SetName(to);
            },
            "rename member")) {
      if (relation)
        ref.classes[decl].rels[at].name = to;
      else
        ref.classes[decl].attrs[at].name = to;
    }
  }

  // A second parent added and deleted again leaves the model as it was.
  void AddAndDeleteSecondParent(int k) {
    if (ref.classes[k].parents.empty()) return;
    const int p = PickOf(ref.Alive());
    if (!CanGeneralize(k, p)) return;
    const std::string before = zbtest::ModelImage(model);
    // Called outside Run, as CanGeneralize has already approved it; an exception here fails the
    // test.
    M(k)->AddGeneralization(ref.Full(p));
    ref.classes[k].parents.push_back(p);
    Compare();
    M(k)->DeleteGeneralization(ref.Full(p));
    // The new parent was pushed last, so removing the last entry restores the old order.
    ref.classes[k].parents.pop_back();
    // Generated column names move when members are copied.
    if (!model.AutoGenerateNames()) {
      EXPECT_EQ(zbtest::ModelImage(model), before);
    }
  }

  void Compare() {
    const std::vector<int> alive = ref.Alive();
    // A failed ASSERT leaves only this method. The loop in the test notices the failure and stops.
    ASSERT_EQ(model.ObjectCount(), static_cast<int32_t>(alive.size()));
    // The class list is sorted by full name, collation then bytes.
    std::vector<std::string> expectedOrder;
    for (int k : alive) expectedOrder.push_back(ref.Full(k));
    std::sort(expectedOrder.begin(), expectedOrder.end(),
              [](const std::string& a, const std::string& b) { return CompareObjectNames(a, b) < 0; });
    for (int32_t i = 0; i < model.ObjectCount(); ++i)
      ASSERT_EQ(model.Objects(i)->FullName(), expectedOrder[i]);
    for (int i = 0; i < model.NameSpaces().Count(); ++i) EXPECT_EQ(model.NameSpaces()[i], ref.namespaces[i]);

    int expectedRelations = 0;
    for (int k : alive) {
      TModelObject* c = M(k);
      ASSERT_NE(c, nullptr) << ref.Full(k);
      EXPECT_EQ(c->Name(), ref.classes[k].name);
      EXPECT_EQ(c->NameSpace(), ref.classes[k].ns);
      EXPECT_EQ(c->Id(), ref.classes[k].id);
      CompareAttributes(k, c);
      if (model.AutoGenerateNames()) {
        // Generated columns and tables never collide, whatever the letter case.
        std::set<std::string> columns;
        // insert reports false for a repeated value. Names are upper-cased first, so classes K1
        // and k1 need table names that differ in more than case.
        for (int32_t j = 0; j < c->AttributeCount(); ++j)
          EXPECT_TRUE(columns.insert(vcl::AnsiUpperCase(c->Attributes(j)->FieldName())).second)
              << ref.Full(k);
        for (int j : alive)
          if (j != k) {
            EXPECT_NE(vcl::AnsiUpperCase(M(j)->TableName()), vcl::AnsiUpperCase(c->TableName()));
          }
      }
      // Adds the declared and inherited relations of this class; its direct parent links follow
      // further down.
      expectedRelations += CompareRelations(k, c);

      std::multiset<std::string> parents, expectedParents;
      for (int32_t j = 0; j < c->ParentCount(); ++j) {
        TModelRelation* g = c->ParentRelations(j);
        parents.insert(g->TargetObjectName());
        // A generalization is itself a relation, named after its target, for example ~~N1::K1.
        EXPECT_EQ(g->Name(), "~~" + g->TargetObjectName());
        EXPECT_EQ(c->Parents(j)->FullName(), g->TargetObjectName());
        EXPECT_TRUE(g->IsGeneralization());
      }
      for (int p : ref.classes[k].parents) expectedParents.insert(ref.Full(p));
      EXPECT_EQ(parents, expectedParents) << ref.Full(k);
      expectedRelations += static_cast<int>(expectedParents.size());

      // Multisets, because a link shared by several paths is listed once per path. In the diamond
      // of A, B, C and D, a parent of A adds its link to D twice.
      std::multiset<std::pair<std::string, std::string>> ancestors, expectedAncestors;
      for (int32_t j = 0; j < c->AncestorCount(); ++j)
        ancestors.emplace(c->AncestorRelations(j)->SourceObjectName(),
                          c->AncestorRelations(j)->TargetObjectName());
      std::vector<std::pair<int, int>> anc;
      ref.Ancestors(k, anc);
      std::set<int> above;
      for (auto [s, t] : anc) {
        expectedAncestors.emplace(ref.Full(s), ref.Full(t));
        above.insert(t);
      }
      EXPECT_EQ(ancestors, expectedAncestors) << ref.Full(k);
      // A class counts as inherited from itself. Each pair of living classes is checked, so a
      // false positive is found as well as a missing ancestor.
      for (int j : alive) EXPECT_EQ(c->IsInheritedFrom(M(j)), j == k || above.count(j)) << ref.Full(k);

      const std::vector<int> children = ref.Children(k);
      EXPECT_EQ(c->ChildCount(), static_cast<int32_t>(children.size())) << ref.Full(k);
      TModelObjects got;
      c->GetChildren(got);
      std::set<std::string> gotNames, expectedNames;
      for (int32_t j = 0; j < got.Count(); ++j) gotNames.insert(got.Items(j)->FullName());
      for (int ch : children) expectedNames.insert(ref.Full(ch));
      EXPECT_EQ(gotNames, expectedNames);
    }
    // The model's list holds each inherited copy and each generalization. Two relations on a class
    // with one child give 2 + 2 + 1 = 5.
    EXPECT_EQ(model.RelationCount(), expectedRelations);
    for (int32_t i = 0; i < model.RelationCount(); ++i) {
      const TModelRelation* r = model.Relations(i);
      // Copies share the id of their declaration, and the lookup by id must return the declaration
      // and never a copy. Entries with id 0 are left out of that check.
      if (r->Id() == 0) continue;
      const TModelRelation* declared = model.GetRelation(r->Id());
      EXPECT_FALSE(declared->IsInherited());
      EXPECT_EQ(r->IsInherited() ? r->ParentRelation() : r, declared);
    }
  }

  void CompareAttributes(int k, TModelObject* c) {
    Members all;
    ref.AllAttrs(k, all);
    std::multiset<std::pair<std::string, std::string>> expected, got;
    // The declaring class is part of the entry, so an attribute that is inherited from the wrong
    // parent does not match.
    for (auto [d, i] : all) expected.emplace(ref.classes[d].attrs[i].name, ref.Full(d));
    for (int32_t j = 0; j < c->AttributeCount(); ++j) {
      const TModelAttribute* a = c->Attributes(j);
      got.emplace(a->Name(), a->ParentObject()->FullName());
      // Owner is the class that holds this copy, ParentObject the one that declared it; they are
      // the same for a declared attribute.
      EXPECT_EQ(a->Owner(), c);
      EXPECT_EQ(a->IsInherited(), a->ParentObject() != c);
      const TModelAttribute* declared = a->ParentObject()->FindAttribute(a->Name());
      ASSERT_NE(declared, nullptr);
      EXPECT_FALSE(declared->IsInherited());
      EXPECT_EQ(declared->Owner(), a->ParentObject());
      if (a->IsInherited()) {
        // Points straight to the declaration, however many levels lie between, and not to the copy
        // in the next class up.
        EXPECT_EQ(a->ParentAttribute(), declared);
      } else {
        EXPECT_EQ(a, declared);
      }
      for (auto [d, i] : all) {
        if (ref.classes[d].attrs[i].name == a->Name()) {
          EXPECT_EQ(a->TypeName(), ref.classes[d].attrs[i].type);
        }
      }
      EXPECT_EQ(a->FieldName(), declared->FieldName());
      EXPECT_EQ(a->Size(), declared->Size());
    }
    EXPECT_EQ(got, expected) << ref.Full(k);
  }

  int CompareRelations(int k, TModelObject* c) {
    Members all;
    ref.AllRels(k, all);
    std::multiset<std::tuple<std::string, std::string, std::string, int, int>> expected, got;
    for (auto [d, i] : all) {
      const RRel& r = ref.classes[d].rels[i];
      // The target's name is worked out anew from its index, so renamed classes and namespaces
      // must show up in every copy.
      expected.emplace(r.name, ref.Full(d), ref.Full(r.target), r.type, r.id);
    }
    for (int32_t j = 0; j < c->RelationCount(); ++j) {
      const TModelRelation* r = c->Relations(j);
      got.emplace(r->Name(), r->ParentObject()->FullName(), r->TargetObjectName(), r->RelationType(),
                  r->Id());
      // The source of an inherited copy is the class that inherits it, not the one that declared
      // it.
      EXPECT_EQ(r->SourceObjectName(), c->FullName());
      EXPECT_EQ(r->SourceObject(), c);
      EXPECT_EQ(r->TargetObject(), model.FindObject(r->TargetObjectName()));
      EXPECT_EQ(r->IsInherited(), r->ParentObject() != c);
      const TModelRelation* declared = r->ParentObject()->FindRelation(r->Name());
      EXPECT_NE(declared, nullptr);
      // ASSERT macros need a void function and this one returns a count, so a missing declaration
      // is skipped by hand before it is used.
      if (!declared) continue;
      EXPECT_FALSE(declared->IsInherited());
      EXPECT_EQ(r->IsInherited() ? r->ParentRelation() : r, declared);
      EXPECT_EQ(r->FieldName(), declared->FieldName());
    }
    EXPECT_EQ(got, expected) << ref.Full(k);
    // The reference's own count, not the model's, so that Compare can check RelationCount against
    // it.
    return static_cast<int>(all.size());
  }

  std::mt19937 rng;
  TDomainModel model;
  Reference ref;
};

}  // namespace

TEST(ZbModelReference, RandomChangesMatchARecomputation) {
  // Up to 60 runs of 250 steps, 15000 comparisons in all. Each seed starts with an empty model and
  // reference.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    ModelRun run(seed);
    for (int step = 0; step < 250; ++step) {
      run.Step();
      run.Compare();
      // Stops at the first mismatch, since model and reference have parted and later steps would
      // report only its consequences. The seed and step printed below tell which run to repeat.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "seed " << seed << " step " << step;
        return;
      }
    }
  }
}
