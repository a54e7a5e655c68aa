/*
 * Checks the domain model's rules through its public calls: how classes are named, found and
 * ordered, how attributes and relations are copied into subclasses, and what renaming and deletion
 * do to those copies. Each test builds its own model, either an empty TDomainModel or the
 * Hierarchy fixture, so no state passes between tests. A typical test changes a declaring class
 * and then reads the result back from its subclasses, or the other way round. Refused operations
 * mostly go through ExpectRefused, which compares the message and a ModelImage text taken before
 * and after the call. Messages are compared byte for byte, so a change of wording or encoding in
 * the model has to be made here too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win/Locale.h"
#include "support/ModelSnapshot.h"
#include "zembra/Core/zbModel.h"

using namespace zb;
using zbtest::ModelImage;

namespace {

// Runs `op`, which must raise exactly `message` with exception class E, and checks
// that the model is unchanged.
template <class E = vcl::Exception>
void ExpectRefused(TDomainModel& m, const std::function<void()>& op, const std::string& message) {
  // The image is held as a string, so it stays as it was whatever op does to the model.
  const std::string before = ModelImage(m);
  try {
    op();
    // ADD_FAILURE records the failure without leaving the function, so the image comparison below
    // still runs when nothing was raised.
    ADD_FAILURE() << "not refused: " << message;
  } catch (const E& e) {
    // The handler also matches classes derived from E. With the default E only the text is really
    // pinned down; naming a narrower class, as DeletingMembers does, checks the kind of error as
    // well.
    EXPECT_EQ(e.Message(), message);
  }
  EXPECT_EQ(ModelImage(m), before) << message;
}

// A -> B -> C (C below B below A) and A -> D, each in namespace NS.
struct Hierarchy {
  TDomainModel m;
  // Plain pointers as returned by the model; tests use them directly and never delete them
  // themselves.
  TModelObject *a, *b, *c, *d;
  Hierarchy() {
    // An id of 0 asks the model to draw the next one, so A, B, C and D get 1 to 4.
    a = m.AddObject("A", "NS", 0);
    b = m.AddObject("B", "NS", 0);
    c = m.AddObject("C", "NS", 0);
    d = m.AddObject("D", "NS", 0);
    // The links are made from the top down, so B already has A above it when C joins.
    // AncestorListsFollowEveryPath covers the other order, where a class gains a parent after it
    // has subclasses.
    b->AddGeneralization("NS::A");
    c->AddGeneralization("NS::B");
    d->AddGeneralization("NS::A");
  }
};

}  // namespace

TEST(ZbModelNames, HelpersSplitAndJoinFullNames) {
  // A name that already holds the separator keeps its own namespace and the namespace argument is
  // ignored.
  EXPECT_EQ(MakeFullObjectName("A::B", "NS", "::"), "A::B");
  EXPECT_EQ(MakeFullObjectName("B", "", "::"), "B");
  EXPECT_EQ(MakeFullObjectName("B", "NS", "::"), "NS::B");
  // The split is at the first separator: "X::Y::Z" gives namespace "X" and name "Y::Z". A leading
  // separator, as in "::B", gives an empty namespace, the same as having none.
  struct Case {
    const char* full;
    const char* name;
    const char* ns;
  } cases[] = {{"NS::B", "B", "NS"}, {"B", "B", ""}, {"X::Y::Z", "Y::Z", "X"}, {"::B", "B", ""}};
  for (const Case& c : cases) {
    // The "?" values show that both outputs are written, even when the namespace comes out empty.
    std::string name = "?", ns = "?";
    ParseFullObjectName(c.full, name, ns);
    EXPECT_EQ(name, c.name) << c.full;
    EXPECT_EQ(ns, c.ns) << c.full;
    EXPECT_EQ(ExtractObjectName(c.full), c.name) << c.full;
  }
}

TEST(ZbModelNames, Cardinalities) {
  EXPECT_EQ(CardinalityToString(Unlimited), "*");
  EXPECT_EQ(CardinalityToString(0), "0");
  EXPECT_EQ(CardinalityToString(17), "17");
  // The star reads back as the largest signed 32-bit number, 2^31 - 1, not as a negative marker.
  EXPECT_EQ(StringToCardinality("*"), 2147483647);
  EXPECT_EQ(StringToCardinality("5"), 5);
  EXPECT_EQ(StringToCardinality("0"), 0);
  // "-1" converts to a number and is then refused by the range check with the model's own text,
  // whereas "x" and "" below already fail in the conversion and raise EConvertError.
  try {
    StringToCardinality("-1");
    ADD_FAILURE();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Значение должно быть неотрицательным");
  }
  EXPECT_THROW(StringToCardinality("x"), vcl::EConvertError);
  EXPECT_THROW(StringToCardinality(""), vcl::EConvertError);
}

// Texts the collation calls equal (a soft hyphen is ignorable) are still two
// different classes, each found exactly, in a stable order.
TEST(ZbModelNames, CollationTiesAreBrokenByBytes) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\xADb" would
  // read the b as part of the escape. Adjacent literals are joined after escapes are resolved,
  // which gives the three bytes a, AD, b.
  const std::string plain = "ab", hyphen =
                                      "a\xAD"
                                      "b";
  // The result depends on the user's locale, and without a tie the rest would prove nothing, so
  // this is an ASSERT that ends the test. The lengths 2 and 3 are byte counts of the two texts.
  ASSERT_EQ(vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, 0, plain.data(), 2, hyphen.data(), 3),
            vcl::CSTR_EQUAL)
      << "the fixture needs two texts that collate equal";
  EXPECT_NE(CompareObjectNames(plain, hyphen), 0);
  // Swapping the arguments must flip the sign; otherwise the place of a tied pair would depend on
  // which of the two was compared first.
  EXPECT_EQ(CompareObjectNames(plain, hyphen), -CompareObjectNames(hyphen, plain));

  TDomainModel m;
  // The hyphenated text goes in alone first, so a lookup that accepted collation equality would
  // wrongly return it for "ab".
  TModelObject* x = m.AddObject(hyphen, "", 0);
  EXPECT_EQ(m.FindObject(plain), nullptr);
  TModelObject* y = m.AddObject(plain, "", 0);
  // The fillers include near neighbours and other case forms, so both tied names have to be found
  // in a longer list and not just in a pair.
  for (const char* filler : {"aa", "ac", "b", "Ab", "AB", "a"}) m.AddObject(filler, "", 0);
  EXPECT_EQ(m.FindObject(hyphen), x);
  EXPECT_EQ(m.FindObject(plain), y);
  EXPECT_EQ(m.GetObject(plain, ""), y);
  // Strictly less between neighbours checks two things at once: the list is sorted, and no two
  // entries compare equal.
  for (int32_t i = 1; i < m.ObjectCount(); ++i) EXPECT_LT(CompareItems(m.Objects(i - 1), m.Objects(i)), 0);
  // Case counts: "Ab" and "ab" are different classes.
  EXPECT_NE(m.FindObject("Ab"), m.FindObject("ab"));
  ExpectRefused(
      m, [&] { m.AddObject(plain, "", 0); }, "Объект ab уже существует");
  // Renaming "ab" to the hyphenated text is a real change, as the bytes differ, and it is refused
  // because x already has exactly those bytes.
  ExpectRefused(
      m, [&] { y->SetName(hyphen); },
      "В пространстве \"\" объект с именем \"a\xAD"
      "b\" уже существует");
}

TEST(ZbModelNames, LookupsAndTheirMessages) {
  Hierarchy h;
  // Both members are declared in B, so the lookups through C below resolve to C's own copies and
  // report C, not B, as owner and source.
  h.b->AddAttribute("x", "Integer", 0);
  h.b->AddRelation("r", "NS::D", rtAggregation, 0);
  EXPECT_EQ(h.m.GetObject("B", "NS"), h.b);
  EXPECT_EQ(h.m.GetObject("NS::B", ""), h.b);
  EXPECT_EQ(h.m.FindObject(h.c->Id()), h.c);
  EXPECT_EQ(h.m.GetObjectAttribute("NS::C", "x")->Owner(), h.c);
  EXPECT_EQ(h.m.GetObjectRelation("NS::C", "r")->SourceObject(), h.c);
  // A generalization is stored as a relation of the subclass. Its name is "~~" plus the parent's
  // full name, while its field name is the parent's short name.
  EXPECT_EQ(h.c->GetParentRelation("NS::B")->Name(), "~~NS::B");
  EXPECT_EQ(h.c->GetParentRelation("NS::B")->FieldName(), "B");
  // The last row asks C for NS::A, which is its grandparent: GetParentRelation knows direct
  // parents only. The member messages name the class by its short name, the class lookup by its
  // full name.
  struct Case {
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {[&] { h.m.GetObject("Q", "NS"); }, "Объект модели \"NS::Q\" не найден"},
      {[&] { h.m.GetObject(99); }, "Объект модели с идентификатором \"99\" не найден"},
      {[&] { h.m.GetRelation(42); }, "Отношение с идентификатором \"42\" не найдено в модели"},
      {[&] { h.m.GetObjectAttribute("NS::C", "y"); }, "Класс \"C\" не имеет атрибута \"y\""},
      {[&] { h.m.GetObjectRelation("NS::C", "q"); }, "Класс \"C\" не имеет отношения \"q\""},
      {[&] { h.c->GetParentRelation("NS::A"); }, "Объект \"C\" не имеет предка с именем \"NS::A\""},
  };
  for (const Case& c : cases) ExpectRefused(h.m, c.op, c.message);
  // The rows above catch the base exception, so the exact classes are checked separately here.
  EXPECT_THROW(h.m.GetObject("Q", ""), EModelObjectNotFound);
  EXPECT_THROW(h.m.GetObject(99), EModelObjectNotFound);
  EXPECT_THROW(h.m.GetRelation(42), EModelRelationNotFound);
  EXPECT_THROW(h.c->GetAttribute("y"), EModelAttributeNotFound);
  EXPECT_THROW(h.c->GetRelation("q"), EModelRelationNotFound);
}

TEST(ZbModelMembers, CopiesReadAndWriteThroughTheDeclaredAttribute) {
  Hierarchy h;
  TModelAttribute* x = h.a->AddAttribute("x", "String", 40);
  EXPECT_FALSE(x->IsInherited());
  EXPECT_EQ(x->FieldName(), "x");
  // C sits two levels below A, yet its copy points straight at x in A and not at B's copy, so a
  // read or write takes one step at any depth.
  for (TModelObject* sub : {h.b, h.c, h.d}) {
    TModelAttribute* copy = sub->GetAttribute("x");
    EXPECT_TRUE(copy->IsInherited());
    EXPECT_EQ(copy->Owner(), sub);
    EXPECT_EQ(copy->ParentObject(), h.a);
    EXPECT_EQ(copy->ParentAttribute(), x);
    EXPECT_EQ(copy->TypeName(), "String");
    EXPECT_EQ(copy->Size(), 40);
  }
  x->SetName("y");
  // Each property is set through a different subclass's copy and read back from x, which shows
  // that the value is kept in one place and that copies hold none of their own.
  h.c->GetAttribute("y")->SetSize(80);
  h.d->GetAttribute("y")->SetFieldName("COL_Y");
  h.b->GetAttribute("y")->SetRequired(true);
  EXPECT_EQ(x->Size(), 80);
  EXPECT_EQ(x->FieldName(), "COL_Y");
  EXPECT_TRUE(x->Required());
  EXPECT_EQ(h.c->GetAttribute("y")->FieldName(), "COL_Y");
  EXPECT_EQ(h.c->FindAttribute("x"), nullptr);
}

TEST(ZbModelMembers, RelationsAndTheirCopies) {
  Hierarchy h;
  TModelRelation* r = h.a->AddRelation("Items", "NS::D", rtAggregation, 0);
  // A new relation has a target maximum of 1, which makes it a reference. Setting Unlimited
  // through the copy further down turns that off for the declared relation.
  EXPECT_EQ(r->TargetMaxCount(), 1);
  EXPECT_TRUE(r->IsReference());
  EXPECT_EQ(r->FieldName(), "Items");
  EXPECT_EQ(r->TableName(), "Items");
  // The fixture's three generalizations came first and drew no id, so the first ordinary relation
  // gets 1.
  EXPECT_EQ(r->Id(), 1);
  TModelRelation* copy = h.c->GetRelation("Items");
  EXPECT_TRUE(copy->IsInherited());
  EXPECT_EQ(copy->ParentRelation(), r);
  EXPECT_EQ(copy->ParentObject(), h.a);
  // Copies share the id of their declaration. GetRelation by id therefore has several candidates
  // and must return the declared relation, as checked below.
  EXPECT_EQ(copy->Id(), r->Id());
  EXPECT_EQ(copy->SourceObject(), h.c);
  EXPECT_EQ(copy->TargetObject(), h.d);
  EXPECT_EQ(copy->TargetObjectNameSpace(), "NS");
  EXPECT_EQ(h.m.GetRelation(r->Id()), r);
  copy->SetTargetMaxCount(Unlimited);
  EXPECT_FALSE(r->IsReference());
  copy->SetRelationType(rtComposition);
  EXPECT_TRUE(r->IsComposition());
  r->SetName("Lines");
  // D is both the target of this relation and a subclass of its source, so it holds a copy as
  // well.
  EXPECT_EQ(h.d->GetRelation("Lines")->ParentRelation(), r);
  // An explicit id raises the counter; the next drawn id continues after it.
  EXPECT_EQ(h.b->AddRelation("Other", "NS::A", rtComposition, 10)->Id(), 10);
  EXPECT_EQ(h.d->AddRelation("Third", "NS::A", rtComposition, 0)->Id(), 11);
  EXPECT_EQ(h.m.GetNewRelationId(), 12);

  std::vector<TModelRelation*> found;
  // C sees "Lines" from A, a composition since the change made through the copy, and "Other" from
  // B. "Third" is declared in D, which is not above C, and stays out.
  EXPECT_TRUE(h.m.GetObjectRelations(h.c, {rtComposition}, found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->Name(), "Lines");
  EXPECT_EQ(found[1]->Name(), "Other");
  found.clear();
  // C still has its link to B, yet asking for rtGeneralization finds nothing: this call does not
  // report parent links. It returns false when the result is empty.
  EXPECT_FALSE(h.m.GetObjectRelations(h.c, {rtAggregation, rtGeneralization}, found));
  EXPECT_TRUE(found.empty());
}

// A second member of one name anywhere in the subtree is refused before any class
// receives a copy.
TEST(ZbModelMembers, AddingIsAllOrNothing) {
  Hierarchy h;
  // C is the lowest class in the chain, so adding to A meets the clash only after A and B have
  // turned out to be free.
  h.c->AddAttribute("x", "Integer", 0);
  h.c->AddRelation("r", "NS::A", rtAggregation, 0);
  TModelObject* e = h.m.AddObject("E", "NS", 0);
  e->AddAttribute("x", "Integer", 0);

  ExpectRefused(
      h.m, [&] { h.a->AddAttribute("x", "String", 10); }, "Атрибут \"x\" уже существует");
  // The message names NS::C, where the clash is, and not NS::A, where the call was made.
  ExpectRefused(
      h.m, [&] { h.a->AddRelation("r", "NS::D", rtComposition, 0); },
      "Отношение \"r\" у объекта \"NS::C\" уже существует");
  ExpectRefused(
      h.m, [&] { h.a->AddRelation("q", "NS::D", rtGeneralization, 0); },
      "Неверный тип отношения. Допустимы только агрегация или композиция");
  // E's x would collide with C's x in C.
  ExpectRefused(
      h.m, [&] { h.b->AddGeneralization("NS::E"); }, "Атрибут \"x\" уже существует");
  // No separate rule is needed for a repeated parent: the second link would get the same "~~NS::B"
  // name, and relation names are unique within a class.
  ExpectRefused(
      h.m, [&] { h.c->AddGeneralization("NS::B"); },
      "Отношение \"~~NS::B\" у объекта \"NS::C\" уже существует");
  // A refused relation draws no id.
  EXPECT_EQ(h.m.GetNewRelationId(), 2);
}

// A class below two parents that share an ancestor would receive that ancestor's
// members twice, so such members are refused; a member-free ancestor is allowed.
TEST(ZbModelMembers, DiamondsCannotInheritAMemberTwice) {
  TDomainModel m;
  TModelObject* top = m.AddObject("Top", "", 0);
  TModelObject* left = m.AddObject("Left", "", 0);
  TModelObject* right = m.AddObject("Right", "", 0);
  TModelObject* bottom = m.AddObject("Bottom", "", 0);
  left->AddGeneralization("Top");
  right->AddGeneralization("Top");
  // This member reaches Bottom through Right alone, so linking the second parent is allowed, and
  // its later disappearance shows that the Right path was removed.
  right->AddAttribute("onlyRight", "Integer", 0);
  bottom->AddGeneralization("Left");
  bottom->AddGeneralization("Right");
  EXPECT_EQ(bottom->ParentCount(), 2);
  EXPECT_EQ(top->ChildCount(), 2);
  // Top~ reached through both paths: once per path.
  int topEntries = 0;
  for (int32_t i = 0; i < bottom->AncestorCount(); ++i) topEntries += bottom->Ancestors(i) == top;
  EXPECT_EQ(topEntries, 2);
  // The four entries are Left, Right, and Top once through each of them.
  EXPECT_EQ(bottom->AncestorCount(), 4);
  // Left and Right could both take x, but Bottom would get it from each of them, and the second
  // copy is the duplicate that is reported.
  ExpectRefused(
      m, [&] { top->AddAttribute("x", "Integer", 0); }, "Атрибут \"x\" уже существует");
  ExpectRefused(
      m, [&] { top->AddRelation("r", "Top", rtAggregation, 0); },
      "Отношение \"r\" у объекта \"Bottom\" уже существует");
  // Only Left and Top remain above Bottom. With a single path left, the same AddAttribute call
  // that was refused above now succeeds.
  bottom->DeleteGeneralization("Right");
  EXPECT_EQ(bottom->FindAttribute("onlyRight"), nullptr);
  EXPECT_EQ(bottom->AncestorCount(), 2);
  top->AddAttribute("x", "Integer", 0);
  EXPECT_EQ(bottom->GetAttribute("x")->ParentObject(), top);
}

TEST(ZbModelMembers, InheritanceCyclesAreRefused) {
  Hierarchy h;
  const char* msgSelf =
      "Класс \"NS::B\" не может наследовать от класса \"NS::B\": наследование стало бы циклическим";
  const char* msgBelow =
      "Класс \"NS::A\" не может наследовать от класса \"NS::C\": наследование стало бы циклическим";
  ExpectRefused(
      h.m, [&] { h.b->AddGeneralization("NS::B"); }, msgSelf);
  // C is two levels below A, so looking at A's direct children would miss this cycle; the check
  // has to cover the whole subtree or ancestor list.
  ExpectRefused(
      h.m, [&] { h.a->AddGeneralization("NS::C"); }, msgBelow);
}

TEST(ZbModelMembers, DeletingMembers) {
  Hierarchy h;
  h.a->AddAttribute("x", "Integer", 0);
  h.a->AddRelation("r", "NS::D", rtAggregation, 0);
  // A copy can go only together with its declaration or with the link that brought it. A name the
  // class does not have at all gives the not-found error instead.
  ExpectRefused(
      h.m, [&] { h.c->DeleteAttribute("x"); }, "Нельзя удалить унаследованный атрибут");
  ExpectRefused(
      h.m, [&] { h.c->DeleteRelation("r"); }, "Нельзя удалить унаследованное отношение");
  ExpectRefused<EModelAttributeNotFound>(
      h.m, [&] { h.c->DeleteAttribute("nope"); }, "Класс \"C\" не имеет атрибута \"nope\"");
  // B exists but is not D's parent, which is a missing relation. NS::Q below is not in the model,
  // and that is reported as a missing class.
  ExpectRefused<EModelRelationNotFound>(
      h.m, [&] { h.d->DeleteGeneralization("NS::B"); },
      "Класс D не связан с классом B отношением наследования");
  ExpectRefused<EModelObjectNotFound>(
      h.m, [&] { h.d->DeleteGeneralization("NS::Q"); }, "Объект модели \"NS::Q\" не найден");
  // The model's relation count includes copies: r stands in A, B, C and D, so deleting the one
  // declaration lowers the count by 4.
  const int32_t relations = h.m.RelationCount();
  h.a->DeleteAttribute("x");
  h.a->DeleteRelation("r");
  for (TModelObject* c : {h.a, h.b, h.c, h.d}) {
    EXPECT_EQ(c->FindAttribute("x"), nullptr);
    EXPECT_EQ(c->FindRelation("r"), nullptr);
  }
  EXPECT_EQ(h.m.RelationCount(), relations - 4);
}

TEST(ZbModelMembers, RenamingMembers) {
  Hierarchy h;
  TModelAttribute* x = h.a->AddAttribute("x", "Integer", 0);
  // The blocking names sit in subclasses only: y in C, s and z in D. A itself is free of them, so
  // a check limited to the declaring class would let the renames through.
  h.c->AddAttribute("y", "Integer", 0);
  TModelRelation* r = h.a->AddRelation("r", "NS::D", rtAggregation, 0);
  h.d->AddRelation("s", "NS::D", rtAggregation, 0);
  h.d->AddAttribute("z", "Integer", 0);
  // The new name must be free wherever the member has a copy.
  ExpectRefused(
      h.m, [&] { x->SetName("y"); }, "Атрибут y уже существует");
  ExpectRefused(
      h.m, [&] { x->SetName("z"); }, "Атрибут z уже существует");
  ExpectRefused(
      h.m, [&] { r->SetName("s"); }, "Отношение \"s\" у объекта \"NS::D\" уже существует");
  // Unlike size, field name or the required flag, the name cannot be changed through a copy; the
  // rename must start at the declaring class.
  ExpectRefused(
      h.m, [&] { h.b->GetAttribute("x")->SetName("w"); }, "Нельзя переименовывать унаследованный атрибут:x");
  ExpectRefused(
      h.m, [&] { h.b->GetRelation("r")->SetName("w"); }, "Нельзя переименовывать унаследованное отношение:r");
  // The border is closed both ways: an aggregation cannot become a generalization, and a
  // generalization cannot become an aggregation.
  ExpectRefused(
      h.m, [&] { r->SetRelationType(rtGeneralization); }, "Недопустимое значение типа отношения");
  ExpectRefused(
      h.m, [&] { h.c->GetParentRelation("NS::B")->SetRelationType(rtAggregation); },
      "Недопустимое значение типа отношения");
  x->SetName("x");  // unchanged: nothing to check
  r->SetName("w");
  EXPECT_EQ(h.c->GetRelation("w")->ParentRelation(), r);
  EXPECT_EQ(h.m.GetObjectRelation("NS::D", "w")->Id(), r->Id());
}

// A parent that is not in the model: the generalization exists, copies nothing,
// records no ancestors, and stays inert when a class of that name appears.
TEST(ZbModelMembers, GeneralizationToAMissingParent) {
  TDomainModel m;
  TModelObject* c = m.AddObject("C", "", 0);
  TModelRelation* g = c->AddGeneralization("NS::Later");
  EXPECT_EQ(g->FieldName(), "Later");
  EXPECT_EQ(g->Name(), "~~NS::Later");
  // Generalizations carry id 0, so they cannot be told apart by id.
  EXPECT_EQ(g->Id(), 0);
  EXPECT_EQ(c->ParentCount(), 1);
  EXPECT_EQ(c->AncestorCount(), 0);
  TModelObject* later = m.AddObject("Later", "NS", 0);
  later->AddAttribute("x", "Integer", 0);
  EXPECT_EQ(later->ChildCount(), 0);
  EXPECT_EQ(c->FindAttribute("x"), nullptr);
  TModelObjects children;
  later->GetChildren(children);
  EXPECT_EQ(children.Count(), 0);
  // NS::Later is in the model by now, so its name resolves, but it never listed C as a child. The
  // deletion has to cope with a link that only one side knows.
  c->DeleteGeneralization("NS::Later");
  EXPECT_EQ(c->ParentCount(), 0);
  EXPECT_EQ(m.RelationCount(), 0);
  // A class whose parent never came can be deleted.
  c->AddGeneralization("Nowhere");
  c->Delete();
  EXPECT_EQ(m.RelationCount(), 0);
  // The class left over is Later.
  EXPECT_EQ(m.ObjectCount(), 1);
}

// Adding and then deleting a second parent of a class with subclasses restores
// every list; a subclass that loses its parent loses every ancestor reached
// through it, however the parent got its own parents.
TEST(ZbModelMembers, AncestorListsFollowEveryPath) {
  Hierarchy h;
  TModelObject* p = h.m.AddObject("P", "NS", 0);
  TModelObject* q = h.m.AddObject("Q", "NS", 0);
  q->AddAttribute("qa", "Integer", 0);
  p->AddGeneralization("NS::Q");
  p->AddAttribute("pa", "Integer", 0);
  h.a->AddAttribute("aa", "Integer", 0);
  // Comparing whole images after the round trip also catches leftovers in lists that the single
  // checks do not look at.
  const std::string before = ModelImage(h.m);
  // C was linked to B long before this, so P and Q, and the copies of pa and qa, have to be passed
  // down to it now.
  h.b->AddGeneralization("NS::P");
  EXPECT_TRUE(h.c->IsInheritedFrom(q));
  EXPECT_EQ(h.c->GetAttribute("qa")->ParentObject(), q);
  EXPECT_EQ(h.c->AncestorCount(), 4);  // C~B, B~A, B~P, P~Q
  h.b->DeleteGeneralization("NS::P");
  EXPECT_EQ(ModelImage(h.m), before);

  // B gets a parent after C was linked to B; then C leaves B.
  h.b->AddGeneralization("NS::P");
  h.c->DeleteGeneralization("NS::B");
  EXPECT_EQ(h.c->AncestorCount(), 0);
  EXPECT_FALSE(h.c->IsInheritedFrom(q));
  EXPECT_FALSE(h.c->IsInheritedFrom(h.a));
  // C declared nothing itself; its attributes were copies of aa, pa and qa, and they all came
  // through B.
  EXPECT_EQ(h.c->AttributeCount(), 0);
  EXPECT_EQ(h.b->ChildCount(), 0);
}

TEST(ZbModelClasses, AddObjectIdsAndTableNames) {
  TDomainModel m;
  TModelObject* a = m.AddObject("A", "", 0);
  TModelObject* b = m.AddObject("B", "X", 7);
  TModelObject* c = m.AddObject("C", "", 0);
  EXPECT_EQ(a->Id(), 1);
  // An explicit id is used as given and raises the counter, so the next drawn id is 8 and not 2.
  EXPECT_EQ(b->Id(), 7);
  EXPECT_EQ(c->Id(), 8);
  // With name generation off, the table takes the short class name without the namespace.
  EXPECT_EQ(b->TableName(), "B");
  EXPECT_EQ(b->FullName(), "X::B");
  ExpectRefused(
      m, [&] { m.AddObject("B", "X", 0); }, "Объект X::B уже существует");
  ExpectRefused(
      m, [&] { m.AddObject("X::B", "", 0); }, "Объект X::B уже существует");
  // A name holding "::" keeps its own namespace.
  TModelObject* d = m.AddObject("Y::D", "", 0);
  EXPECT_EQ(d->NameSpace(), "Y");
  EXPECT_EQ(d->Name(), "D");
  m.NameSpaces().Add("X");
  m.SetModelTypes(vcl::TStringList{"Money=Currency"});
  m.SetAutoGenerateNames(true);
  // Clear drops classes, relations and namespaces and restarts both id counters, hence the ids of
  // 1 below. The table name "Tbl1" shows that the naming switch survived.
  m.Clear();
  EXPECT_EQ(m.ObjectCount(), 0);
  EXPECT_EQ(m.RelationCount(), 0);
  EXPECT_EQ(m.NameSpaces().Count(), 0);
  // Domain types and the naming switch stay.
  EXPECT_EQ(m.ModelTypes().Count(), 1);
  EXPECT_EQ(m.AddObject("A", "", 0)->Id(), 1);
  EXPECT_EQ(m.GetObject("A", "")->TableName(), "Tbl1");
  EXPECT_EQ(m.GetNewRelationId(), 1);
}

TEST(ZbModelClasses, GeneratedNames) {
  // Each row prepares a model in setup and then triggers the naming in result. Generated names use
  // the lowest free number and ignore case. An attribute's own name counts as taken too: one
  // called "Fld1" gets the column "Fld2".
  struct Case {
    const char* name;
    std::function<void(TDomainModel&)> setup;
    std::function<std::string(TDomainModel&)> result;
    const char* expected;
  } cases[] = {
      {"third class", [](TDomainModel& m) { m.AddObject("A", "", 0), m.AddObject("B", "", 0); },
       [](TDomainModel& m) { return m.AddObject("C", "", 0)->TableName(); }, "Tbl3"},
      {"table name taken in another case",
       [](TDomainModel& m) {
         m.AddObject("A", "", 0);
         // B's own table name moves from Tbl2 to "tbl3", which leaves a gap. C fills it with Tbl2;
         // for D, 1 and 2 are taken and "tbl3" blocks Tbl3, so it gets Tbl4.
         m.AddObject("B", "", 0)->SetTableName("tbl3");
       },
       [](TDomainModel& m) {
         const std::string c = m.AddObject("C", "", 0)->TableName();
         return c + "," + m.AddObject("D", "", 0)->TableName();
       },
       "Tbl2,Tbl4"},
      {"column fld1 taken",
       [](TDomainModel& m) {
         // The switch is off while the taken column is set up by hand and on again before the
         // attribute under test is added.
         m.SetAutoGenerateNames(false);
         m.AddObject("A", "", 0)->AddAttribute("a", "Integer", 0)->SetFieldName("fld1");
         m.SetAutoGenerateNames(true);
       },
       [](TDomainModel& m) { return m.GetObject("A", "")->AddAttribute("b", "Integer", 0)->FieldName(); },
       "Fld2"},
      {"attribute named like the next column", [](TDomainModel& m) { m.AddObject("A", "", 0); },
       [](TDomainModel& m) { return m.GetObject("A", "")->AddAttribute("Fld1", "Integer", 0)->FieldName(); },
       "Fld2"},
      {"column free in the declaring class and in every class below",
       [](TDomainModel& m) {
         // The new attribute of A is copied into B1 and B2. Fld1 is used in both and Fld2 in B2,
         // so Fld3 is the first column free everywhere.
         m.AddObject("A", "", 0);
         m.AddObject("B1", "", 0)->AddGeneralization("A");
         m.AddObject("B2", "", 0)->AddGeneralization("A");
         m.GetObject("B1", "")->AddAttribute("b1", "Integer", 0);  // Fld1
         m.GetObject("B2", "")->AddAttribute("b2", "Integer", 0);  // Fld1
         m.GetObject("B2", "")->AddAttribute("b3", "Integer", 0);  // Fld2
       },
       [](TDomainModel& m) { return m.GetObject("A", "")->AddAttribute("a", "Integer", 0)->FieldName(); },
       "Fld3"},
      {"copies into a new subclass move the column off its names",
       [](TDomainModel& m) {
         m.AddObject("P", "", 0)->AddAttribute("p", "Integer", 0);  // Fld1
         m.AddObject("C", "", 0)->AddAttribute("c", "Integer", 0);  // Fld1
       },
       [](TDomainModel& m) {
         // Both classes use Fld1 until the link puts them together in C. The inherited column
         // gives way: p moves to Fld2, in P as well, because the copy has no column name of its
         // own, and c keeps Fld1.
         m.GetObject("C", "")->AddGeneralization("P");
         return m.GetObject("P", "")->GetAttribute("p")->FieldName() + "," +
                m.GetObject("C", "")->GetAttribute("c")->FieldName();
       },
       "Fld2,Fld1"},
      {"field name over all attributes of a class",
       [](TDomainModel& m) {
         // AutoGenerateFieldName is called directly and works with the switch off. FLD1 and fld3
         // are taken in other case forms, so the gap at 2 is used.
         m.SetAutoGenerateNames(false);
         TModelObject* a = m.AddObject("A", "", 0);
         a->AddAttribute("x", "Integer", 0)->SetFieldName("FLD1");
         a->AddAttribute("y", "Integer", 0)->SetFieldName("fld3");
       },
       [](TDomainModel& m) { return m.AutoGenerateFieldName(m.GetObject("A", "")); }, "Fld2"},
  };
  // A fresh model for every row keeps the numbering of one row from shifting the next.
  for (const Case& c : cases) {
    TDomainModel m;
    m.SetAutoGenerateNames(true);
    c.setup(m);
    EXPECT_EQ(c.result(m), c.expected) << c.name;
  }
  TDomainModel plain;
  EXPECT_EQ(plain.AddObject("A", "", 0)->TableName(), "A");
  EXPECT_EQ(plain.GetObject("A", "")->AddAttribute("x", "Integer", 0)->FieldName(), "x");
}

TEST(ZbModelClasses, GetFieldDef) {
  TDomainModel m;
  // Domain types map a name to a built-in type, with an optional size in brackets. Blanks around
  // the parts are accepted, as "Code" shows with its size of 12.
  vcl::TStringList types{"Money=Currency",   "Name=String(80)",   "Code= String ( 12 )",
                         "Broken=String(80", "BadSize=String(x)", "Nothing=Foo"};
  m.SetModelTypes(types);
  TModelObject* c = m.AddObject("C", "", 0);
  // The attribute's size counts only for types that have one: Money with size 5 gives 0, while
  // String with 30 gives 30. A size in the domain definition is used where the attribute has none,
  // so Name gives 80. Type names are matched without regard to case.
  struct Case {
    const char* type;
    int32_t size;
    vcl::TFieldType field;
    int32_t fieldSize;
  } cases[] = {
      {"Money", 5, vcl::ftCurrency, 0},    {"money", 0, vcl::ftCurrency, 0},
      {"Name", 0, vcl::ftString, 80},      {"Code", 0, vcl::ftString, 12},
      {"String", 30, vcl::ftString, 30},   {"integer", 0, vcl::ftInteger, 0},
      {"SmallInt", 0, vcl::ftSmallint, 0}, {"LARGEINT", 0, vcl::ftLargeint, 0},
      {"AutoInc", 0, vcl::ftAutoInc, 0},   {"Memo", 0, vcl::ftMemo, 0},
      {"FmtMemo", 0, vcl::ftFmtMemo, 0},   {"Blob", 0, vcl::ftBlob, 0},
      {"DateTime", 0, vcl::ftDateTime, 0}, {"FMTBcd", 4, vcl::ftFMTBcd, 4},
      {"Unknown", 0, vcl::ftUnknown, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    // All rows share one class and attribute names must be unique in it, so a running number is
    // added.
    TModelAttribute* a = c->AddAttribute("a" + std::to_string(n++), k.type, k.size);
    // The starting size of -1 is never an expected result. It matters most for the "Unknown" row,
    // where the starting type already equals the expected one.
    vcl::TFieldType type = vcl::ftUnknown;
    int32_t size = -1;
    a->GetFieldDef(type, size);
    EXPECT_EQ(type, k.field) << k.type;
    EXPECT_EQ(size, k.fieldSize) << k.type;
  }
  // "Nothing" resolves to Foo first, so the message quotes Foo and not the domain name. Built-in
  // types go without their prefix, which is why "ftString" is refused.
  struct Bad {
    const char* type;
    const char* message;
  } bad[] = {
      {"Foo", "Неверный тип атрибута bad0: \"Foo\""},
      {"Nothing", "Неверный тип атрибута bad1: \"Foo\""},
      {"Broken", "Пропущена правая скобка в определении: String(80"},
      {"ftString", "Неверный тип атрибута bad3: \"ftString\""},
  };
  // The counter restarts because the messages contain the names bad0 to bad3; moving a row means
  // changing its text.
  n = 0;
  for (const Bad& k : bad) {
    // Adding an attribute with an unusable type succeeds; the type is judged only when GetFieldDef
    // is called.
    TModelAttribute* a = c->AddAttribute("bad" + std::to_string(n++), k.type, 0);
    vcl::TFieldType type;
    int32_t size;
    ExpectRefused(
        m, [&] { a->GetFieldDef(type, size); }, k.message);
  }
  // The brackets in "String(x)" are complete, so the failure comes from converting x to a number
  // and has a different exception class from the rows above.
  TModelAttribute* badSize = c->AddAttribute("badSize", "BadSize", 0);
  vcl::TFieldType type;
  int32_t size;
  EXPECT_THROW(badSize->GetFieldDef(type, size), vcl::EConvertError);

  // No type here is both memo and blob. OraClob counts as a blob, not as a memo.
  struct Kind {
    const char* type;
    bool memo, blob;
  } kinds[] = {{"Memo", true, false},    {"FmtMemo", true, false},    {"Blob", false, true},
               {"Graphic", false, true}, {"Bytes", false, true},      {"OraClob", false, true},
               {"String", false, false}, {"WideString", false, false}};
  for (const Kind& k : kinds) {
    TModelAttribute* a = c->AddAttribute(std::string("k") + k.type, k.type, 0);
    EXPECT_EQ(a->IsMemo(), k.memo) << k.type;
    EXPECT_EQ(a->IsBlob(), k.blob) << k.type;
  }
}

TEST(ZbModelClasses, RenamingClassesRenamesTheirRelations) {
  Hierarchy h;
  h.d->AddRelation("toB", "NS::B", rtAggregation, 0);
  h.b->AddRelation("own", "NS::D", rtComposition, 0);
  TModelRelation* toB = h.d->GetRelation("toB");
  EXPECT_EQ(toB->TargetObject(), h.b);
  h.b->SetName("Bee");
  EXPECT_EQ(h.b->FullName(), "NS::Bee");
  // Relations refer to classes by full name, so a rename has to rewrite that text in every
  // relation at either end; otherwise TargetObject would no longer find B.
  EXPECT_EQ(toB->TargetObjectName(), "NS::Bee");
  EXPECT_EQ(toB->TargetObject(), h.b);
  EXPECT_EQ(h.c->GetRelation("own")->ParentRelation()->SourceObjectName(), "NS::Bee");
  // The generalization follows its parent's name, so a second one is refused.
  EXPECT_EQ(h.c->GetParentRelation("NS::Bee")->Name(), "~~NS::Bee");
  ExpectRefused(
      h.m, [&] { h.c->AddGeneralization("NS::Bee"); },
      "Отношение \"~~NS::Bee\" у объекта \"NS::C\" уже существует");
  h.b->SetNameSpace("Other");
  EXPECT_EQ(h.m.GetObject("Bee", "Other"), h.b);
  EXPECT_EQ(h.c->Parents(0), h.b);
  // B goes back to NS first because the clash with NS::A exists only there.
  h.b->SetNameSpace("NS");
  ExpectRefused(
      h.m, [&] { h.b->SetName("A"); }, "В пространстве \"NS\" объект с именем \"A\" уже существует");
  // Names decide the position in the list, so each rename must also move the class to its new
  // place.
  for (int32_t i = 1; i < h.m.ObjectCount(); ++i)
    EXPECT_LT(CompareItems(h.m.Objects(i - 1), h.m.Objects(i)), 0);
}

TEST(ZbModelClasses, RenameNameSpace) {
  TDomainModel m;
  m.NameSpaces().Add("A");
  m.NameSpaces().Add("B");
  m.AddObject("x", "A", 0);
  m.AddObject("y", "A", 0);
  m.AddObject("z", "A", 0);
  m.AddObject("m", "", 0);
  // Q has a class but is not in the namespace list. Renaming A to Q therefore passes the check on
  // namespace names and fails on the two classes called y.
  m.AddObject("y", "Q", 0);
  m.GetObject("y", "A")->AddRelation("r", "A::z", rtAggregation, 0);
  // Namespace names are compared without regard to case, so "b" clashes with "B", although class
  // names do differ by case.
  ExpectRefused(
      m, [&] { m.RenameNameSpace("A", "b"); }, "Пространство имен с именем \"b\" уже есть");
  ExpectRefused(
      m, [&] { m.RenameNameSpace("C", "D"); }, "Пространство имен с именем \"C\" не найдено");
  ExpectRefused(
      m, [&] { m.RenameNameSpace("A", "Q"); }, "В пространстве \"Q\" объект с именем \"y\" уже существует");
  // Renaming to the same name is accepted and does not count as a clash with itself.
  m.RenameNameSpace("A", "A");
  m.RenameNameSpace("A", "Z");
  EXPECT_EQ(m.NameSpaces()[0], "Z");
  std::vector<std::string> names;
  for (int32_t i = 0; i < m.ObjectCount(); ++i) names.push_back(m.Objects(i)->FullName());
  // The three renamed classes now stand behind Q::y, so the list was sorted again after the
  // rename.
  EXPECT_EQ(names, (std::vector<std::string>{"m", "Q::y", "Z::x", "Z::y", "Z::z"}));
  EXPECT_EQ(m.GetObjectRelation("Z::y", "r")->TargetObjectName(), "Z::z");
  // Only m and Q::y are left, and r goes with its source class.
  m.DeleteObjects("Z");
  EXPECT_EQ(m.ObjectCount(), 2);
  EXPECT_EQ(m.RelationCount(), 0);
}

TEST(ZbModelClasses, DeletingAClassRemovesEveryRelationToAndFromIt) {
  Hierarchy h;
  h.a->AddAttribute("aa", "Integer", 0);
  h.a->AddRelation("toD", "NS::D", rtAggregation, 0);
  h.d->AddRelation("toB", "NS::B", rtAggregation, 0);
  h.b->AddRelation("self", "NS::B", rtComposition, 0);
  h.b->AddAttribute("bb", "Integer", 0);
  vcl::TStringList lines;
  // With false, inherited copies are left out. C's copy of "self" also points at B but is not
  // among the three lines.
  h.b->GetReferencingObjects(lines, false);
  ASSERT_EQ(lines.Count(), 3);  // ~~C, toB, self
  // With true, B's copy of toD is counted as well. The list is not cleared between calls, yet the
  // counts do not add up, so each call replaces its content.
  h.b->GetReferencedObjects(lines, true);
  EXPECT_EQ(lines.Count(), 3);  // ~~A, toD (copy), self
  h.b->GetReferencedObjects(lines, false);
  EXPECT_EQ(lines.Count(), 2);
  // Each line carries the class at the other end as its object; here that is A, from the
  // generalization.
  EXPECT_EQ(lines.Objects(0), h.a);

  h.b->Delete();
  EXPECT_EQ(h.m.FindObject("NS::B"), nullptr);
  EXPECT_EQ(h.c->ParentCount(), 0);
  EXPECT_EQ(h.c->AncestorCount(), 0);
  EXPECT_EQ(h.c->AttributeCount(), 0);
  // C loses its link to B and, with it, the copies of toD and self that came down that way.
  EXPECT_EQ(h.c->RelationCount(), 0);
  EXPECT_EQ(h.d->FindRelation("toB"), nullptr);
  // D is still a child of A.
  EXPECT_EQ(h.a->ChildCount(), 1);
  // The loop covers copies as well as declarations, so no relation anywhere may still mention
  // NS::B at either end.
  for (int32_t i = 0; i < h.m.RelationCount(); ++i) {
    EXPECT_NE(h.m.Relations(i)->SourceObjectName(), "NS::B");
    EXPECT_NE(h.m.Relations(i)->TargetObjectName(), "NS::B");
  }
}
