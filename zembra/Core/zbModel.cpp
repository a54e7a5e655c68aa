/*
 * Keeps a domain model in memory: classes sorted by full name, one flat list of relations, and a
 * list of attributes per class. Inheritance works by copying: a member added to a class is also
 * added to each linked subclass, and each copy points back to the declaration. Relations,
 * generalizations among them, name their classes by full name and resolve the pointers on demand,
 * so a rename has to rewrite those names. Children are found by scanning the relation list, and
 * the changing methods recurse through them. Additions check the whole subtree before changing
 * anything.
 */
#include "zembra/Core/zbModel.h"

#include <algorithm>

#include "platform/rtl/Conversions.h"
#include "platform/win/Locale.h"
#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using vcl::Exception;
using vcl::RaiseFmt;

namespace {

const std::string kNameSpaceSeparator = NameSpaceSeparator;
const std::string kGeneralizationPrefix = "~~";

// Compares without regard to case by the rules of the user's locale. It serves the type names of
// GetFieldDef; class and member names are matched exactly.
bool SameTextLocale(const std::string& a, const std::string& b) {
  return vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, vcl::NORM_IGNORECASE, a.data(),
                             static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size())) == vcl::CSTR_EQUAL;
}

// Erases the first match only and leaves further duplicates in place, which DeleteAncestorEntries
// relies on.
template <class T>
void RemoveOne(std::vector<T*>& list, const T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

[[noreturn]] void RaiseObjectNotFound(const std::string& fullName) {
  RaiseFmt<EModelObjectNotFound>("Объект модели \"%s\" не найден", {fullName});
}

[[noreturn]] void RaiseDuplicateAttribute(const std::string& name) {
  RaiseFmt<Exception>("Атрибут \"%s\" уже существует", {name});
}

[[noreturn]] void RaiseDuplicateRelation(const std::string& name, const std::string& sourceName) {
  RaiseFmt<Exception>("Отношение \"%s\" у объекта \"%s\" уже существует", {name, sourceName});
}

// The first "<prefix><n>" that no name of `used` equals in upper case.
template <class UsedFn>
std::string FirstFreeName(const char* prefix, UsedFn&& used) {
  // Counts from 1, so gaps are filled: with Tbl1 and Tbl3 taken the result is Tbl2. The predicate
  // receives the candidate in upper case and must compare it with upper-cased names.
  for (int64_t n = 1;; ++n) {
    std::string candidate = prefix + vcl::IntToStr(n);
    if (!used(vcl::AnsiUpperCase(candidate))) return candidate;
  }
}

}  // namespace

// ===========================================================================
// Name helpers
// ===========================================================================

std::string MakeFullObjectName(const std::string& ObjectName, const std::string& NameSpace,
                               const std::string& Separator) {
  // A name that already holds a separator is taken as full and the namespace is ignored: "Doc" in
  // "Sales" gives "Sales::Doc", but "Stock::Doc" in "Sales" stays "Stock::Doc".
  if (ObjectName.find(kNameSpaceSeparator) != std::string::npos || NameSpace.empty()) return ObjectName;
  return NameSpace + Separator + ObjectName;
}

void ParseFullObjectName(const std::string& FullName, std::string& ObjectName, std::string& NameSpace) {
  // Splits at the first separator, so "A::B::C" gives the namespace "A" and the name "B::C".
  const size_t at = FullName.find(kNameSpaceSeparator);
  if (at == std::string::npos) {
    NameSpace.clear();
    ObjectName = FullName;
  } else {
    NameSpace = FullName.substr(0, at);
    ObjectName = FullName.substr(at + kNameSpaceSeparator.size());
  }
}

std::string ExtractObjectName(const std::string& FullName) {
  const size_t at = FullName.find(kNameSpaceSeparator);
  return at == std::string::npos ? FullName : FullName.substr(at + kNameSpaceSeparator.size());
}

// CompareStringA returns 1, 2 or 3 with 2 for equal, so the subtraction gives -1, 0 or 1. Names
// the locale holds equal are then compared by bytes. The result is therefore 0 only for identical
// strings, and the sort order and the binary search in FindByName agree with an exact comparison.
int32_t CompareObjectNames(const std::string& Name1, const std::string& Name2) {
  const int32_t r =
      vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, 0, Name1.data(), static_cast<int32_t>(Name1.size()),
                          Name2.data(), static_cast<int32_t>(Name2.size())) -
      vcl::CSTR_EQUAL;
  if (r != 0) return r;
  const int c = Name1.compare(Name2);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t CompareItems(const TModelObject* Item1, const TModelObject* Item2) {
  return CompareObjectNames(Item1->FullName(), Item2->FullName());
}

std::string CardinalityToString(int32_t Cardinality) {
  return Cardinality == Unlimited ? std::string("*") : vcl::IntToStr(Cardinality);
}

// Zero is accepted; a negative number raises, and so does text that is neither "*" nor a number.
int32_t StringToCardinality(const std::string& Cardinality) {
  if (Cardinality == "*") return Unlimited;
  const int32_t value = vcl::StrToInt(Cardinality);
  if (value < 0) throw Exception("Значение должно быть неотрицательным");
  return value;
}

// ===========================================================================
// Lists
// ===========================================================================

TModelObject* TModelObjects::Items(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

TModelObject* TModelObjectList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// The new class has no name yet. The caller has to fill in the name and call Sort before the next
// lookup, as AddObject does, because FindByName searches a sorted list.
TModelObject* TModelObjectList::Add() {
  // An empty full name sorts first.
  FItems.insert(FItems.begin(), std::make_unique<TModelObject>(FModel));
  FCachedIndex = 0;
  return FItems.front().get();
}

// The cached index is only a hint. Its range and the name found there are checked first, so an
// index left stale by Remove or Sort costs a binary search and cannot return a wrong class. The
// search needs the list in CompareObjectNames order.
TModelObject* TModelObjectList::FindByName(const std::string& fullName) {
  if (FCachedIndex < Count() && FItems[static_cast<size_t>(FCachedIndex)]->FullName() == fullName)
    return FItems[static_cast<size_t>(FCachedIndex)].get();
  int32_t lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = CompareObjectNames(FItems[static_cast<size_t>(mid)]->FullName(), fullName);
    if (c == 0) {
      FCachedIndex = mid;
      return FItems[static_cast<size_t>(mid)].get();
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int32_t TModelObjectList::IndexOf(const TModelObject* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

// The list owns its classes, so this destroys the item. Erasing keeps the remaining order, and no
// new sort is needed.
void TModelObjectList::Remove(TModelObject* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) FItems.erase(FItems.begin() + i);
}

void TModelObjectList::Clear() {
  FItems.clear();
  FCachedIndex = 0;
}

// Must use the same comparison as FindByName, or the binary search would miss classes that are
// present.
void TModelObjectList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const auto& a, const auto& b) { return CompareItems(a.get(), b.get()) < 0; });
}

TModelRelation* TModelRelationList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// A relation is identified by its source class and its name together, so different classes may use
// the same relation name.
TModelRelation* TModelRelationList::Find(const std::string& sourceName, const std::string& name) const {
  for (const auto& r : FItems)
    if (r->SourceObjectName() == sourceName && r->Name() == name) return r.get();
  return nullptr;
}

// The elements are held through unique_ptr, so a returned pointer stays valid while the vector
// grows. The raw pointers in the classes' own relation lists depend on that.
TModelRelation* TModelRelationList::Add(const std::string& sourceName, const std::string& targetName,
                                        const std::string& name, TRelationType relationType) {
  if (Find(sourceName, name)) RaiseDuplicateRelation(name, sourceName);
  auto r = std::make_unique<TModelRelation>(FModel);
  r->FSourceObjectName = sourceName;
  r->FTargetObjectName = targetName;
  r->FName = name;
  r->FRelationType = relationType;
  FItems.push_back(std::move(r));
  return FItems.back().get();
}

int32_t TModelRelationList::IndexOf(const TModelRelation* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

// Frees the relation. A caller first takes it out of the class lists that hold it as a raw
// pointer, since those would otherwise keep a dangling entry.
void TModelRelationList::Remove(TModelRelation* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) FItems.erase(FItems.begin() + i);
}

TModelAttribute* TModelAttributeList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// The parentObject is the class that declares the attribute, not necessarily the one whose list
// receives it.
TModelAttribute* TModelAttributeList::Add(TModelObject* parentObject) {
  FItems.push_back(std::make_unique<TModelAttribute>(FOwner, parentObject));
  return FItems.back().get();
}

void TModelAttributeList::Remove(TModelAttribute* item) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) {
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// ===========================================================================
// TModelAttribute
// ===========================================================================

void TModelAttribute::SetName(const std::string& value) {
  if (value == Name()) return;
  // The new name must be free in every class that holds the attribute.
  const TModelAttribute* declared = &Declared();
  TDomainModel* model = FOwner->Model();
  for (int32_t i = 0; i < model->ObjectCount(); ++i) {
    const TModelObject* c = model->Objects(i);
    bool holds = false;
    // Copies are recognized by their declaration, not by their name: two attributes belong
    // together when Declared gives the same address.
    for (int32_t j = 0; j < c->AttributeCount() && !holds; ++j)
      holds = &c->Attributes(j)->Declared() == declared;
    if (holds && c->FindAttribute(value)) RaiseFmt<Exception>("Атрибут %s уже существует", {value});
  }
  // Tested after the clash check, so renaming a copy to a taken name reports the clash. Copies get
  // no name of their own when they are created, so only the declaration's name has to change.
  if (FIsInherited) throw Exception("Нельзя переименовывать унаследованный атрибут:" + Name());
  FName = value;
}

// Resolves the type in two steps. The first line "name=definition" of the model's types whose name
// matches replaces the type and may change the size; then the result is matched against the field
// type names. The definition's own type is not looked up in the model's types again. If no field
// type matches, the method raises and leaves both outputs untouched.
void TModelAttribute::GetFieldDef(vcl::TFieldType& AFieldType, int32_t& AFieldSize) const {
  std::string realType = TypeName();
  int32_t size = Size();
  const vcl::TStringList& types = FOwner->Model()->ModelTypes();
  for (int32_t i = 0; i < types.Count(); ++i) {
    const std::string& line = types[i];
    const size_t eq = line.find('=');
    // A line without "=" is skipped, as is one whose left side differs from the type name by more
    // than letter case.
    if (eq == std::string::npos || !SameTextLocale(line.substr(0, eq), realType)) continue;
    ParseDomainType(line.substr(eq + 1), realType, size);
    break;
  }
  // The field types' names differ from the enumeration's value names at most in
  // letter case, which the lookup ignores.
  const std::string wanted = "ft" + realType;
  for (int t = vcl::ftUnknown; t <= vcl::ftFMTBcd; ++t) {
    const auto type = static_cast<vcl::TFieldType>(t);
    if (vcl::SameText(wanted, "ft" + vcl::FieldTypeName(type))) {
      AFieldType = type;
      AFieldSize = size;
      return;
    }
  }
  RaiseFmt<Exception>("Неверный тип атрибута %s: \"%s\"", {Name(), realType});
}

// Raises, like IsBlob, when the attribute's type cannot be resolved.
bool TModelAttribute::IsMemo() const {
  vcl::TFieldType type;
  int32_t size;
  GetFieldDef(type, size);
  return type == vcl::ftMemo || type == vcl::ftFmtMemo;
}

bool TModelAttribute::IsBlob() const {
  vcl::TFieldType type;
  int32_t size;
  GetFieldDef(type, size);
  // The memo types ftMemo and ftFmtMemo are not listed, so such an attribute is reported by IsMemo
  // and not here; ftOraClob counts as a blob.
  switch (type) {
    case vcl::ftBytes:
    case vcl::ftVarBytes:
    case vcl::ftBlob:
    case vcl::ftGraphic:
    case vcl::ftParadoxOle:
    case vcl::ftDBaseOle:
    case vcl::ftTypedBinary:
    case vcl::ftArray:
    case vcl::ftDataSet:
    case vcl::ftOraBlob:
    case vcl::ftOraClob:
      return true;
    default:
      return false;
  }
}

// ===========================================================================
// TModelRelation
// ===========================================================================

TModelObject* TModelRelation::SourceObject() const {
  // Resolved at first use, so a relation may name a class that is not in the model yet; asking for
  // the pointer then raises EModelObjectNotFound. The setters of the names drop the cached
  // pointer.
  if (!FSourceObject) FSourceObject = FModel->GetObject(FSourceObjectName, std::string());
  return FSourceObject;
}

TModelObject* TModelRelation::TargetObject() const {
  if (!FTargetObject) FTargetObject = FModel->GetObject(FTargetObjectName, std::string());
  return FTargetObject;
}

void TModelRelation::SetSourceObjectName(const std::string& value) {
  if (value == FSourceObjectName) return;
  FSourceObjectName = value;
  FSourceObject = nullptr;
}

void TModelRelation::SetTargetObjectName(const std::string& value) {
  if (value == FTargetObjectName) return;
  FTargetObjectName = value;
  FTargetObject = nullptr;
}

std::string TModelRelation::SourceObjectNameSpace() const {
  std::string name, ns;
  ParseFullObjectName(FSourceObjectName, name, ns);
  return ns;
}

std::string TModelRelation::TargetObjectNameSpace() const {
  std::string name, ns;
  ParseFullObjectName(FTargetObjectName, name, ns);
  return ns;
}

void TModelRelation::SetRelationType(TRelationType value) {
  // A generalization's type is fixed: it is not in its class's relations.
  if (value == rtGeneralization || Declared().FRelationType == rtGeneralization)
    throw Exception("Недопустимое значение типа отношения");
  // Written to the declaration even when called on a copy. The tests that read FRelationType
  // directly on copies stay valid, because they only ask whether it is a generalization and this
  // method cannot change that.
  Declared().FRelationType = value;
}

void TModelRelation::SetName(const std::string& value) {
  if (value == Name()) return;
  // The new name must be free in the source class of the relation and of each copy.
  const TModelRelation* declared = &Declared();
  // The loop covers the declaration and its copies, each checked in its own source class, so a
  // subclass that already uses the name blocks the rename.
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (&r->Declared() == declared && FModel->FRelations.Find(r->SourceObjectName(), value))
      RaiseDuplicateRelation(value, r->SourceObjectName());
  }
  if (FIsInherited) throw Exception("Нельзя переименовывать унаследованное отношение:" + Name());
  FName = value;
}

// ===========================================================================
// TModelObject
// ===========================================================================

TModelObject* TModelObject::Ancestors(int32_t index) const {
  // Resolving the target raises when that class is not in the model, whereas AncestorRelations
  // returns the relation without resolving it.
  return AncestorRelations(index)->TargetObject();
}

TModelRelation* TModelObject::AncestorRelations(int32_t index) const {
  if (index < 0 || index >= AncestorCount()) vcl::RaiseListIndexError(index);
  return FAncestorRelations[static_cast<size_t>(index)];
}

TModelObject* TModelObject::Parents(int32_t index) const {
  return ParentRelations(index)->TargetObject();
}

TModelRelation* TModelObject::ParentRelations(int32_t index) const {
  if (index < 0 || index >= ParentCount()) vcl::RaiseListIndexError(index);
  return FParentRelations[static_cast<size_t>(index)];
}

TModelRelation* TModelObject::Relations(int32_t index) const {
  if (index < 0 || index >= RelationCount()) vcl::RaiseListIndexError(index);
  return FRelations[static_cast<size_t>(index)];
}

// A value with a separator also moves the class: for "Sales::Doc", setting the name "Stock::Bill"
// makes the full name "Stock::Bill", because MakeFullObjectName leaves such a value as it is.
void TModelObject::SetName(const std::string& value) {
  if (value != FName) SetFullName(MakeFullObjectName(value, FNameSpace, kNameSpaceSeparator));
}

void TModelObject::SetNameSpace(const std::string& value) {
  if (value != FNameSpace) SetFullName(MakeFullObjectName(FName, value, kNameSpaceSeparator));
}

// The order matters. The clash check comes before any change; the relations are rewritten while
// FFullName still holds the old name they are compared with; then the class takes its new name.
void TModelObject::SetFullName(const std::string& NewFullName) {
  std::string name, ns;
  ParseFullObjectName(NewFullName, name, ns);
  if (NewFullName != FFullName && FModel->FindObject(NewFullName))
    RaiseFmt<Exception>("В пространстве \"%s\" объект с именем \"%s\" уже существует", {ns, name});
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    TModelRelation* r = FModel->Relations(i);
    if (r->TargetObjectName() == FFullName) {
      r->SetTargetObjectName(NewFullName);
      // A generalization is named after its parent.
      if (r->FRelationType == rtGeneralization) r->FName = kGeneralizationPrefix + NewFullName;
    }
    // Tested separately from the target, so a relation from the class to itself has both ends
    // renamed.
    if (r->SourceObjectName() == FFullName) r->SetSourceObjectName(NewFullName);
  }
  FNameSpace = ns;
  FName = name;
  FFullName = NewFullName;
  // The new name may belong elsewhere in the list, and FindByName depends on the order.
  FModel->FObjects.Sort();
}

// A generalization is linked once AddGeneralization has copied the parent's members and recorded
// it among the ancestor entries. One made while the parent was absent stays unlinked, even if a
// class of that name is added later.
bool TModelObject::IsLinked(const TModelRelation* generalization) const {
  return std::find(FAncestorRelations.begin(), FAncestorRelations.end(), generalization) !=
         FAncestorRelations.end();
}

// Replaces the contents of AObjects with the direct subclasses, found by a scan of the relation
// list. Unlinked generalizations are left out, because those classes hold no copies and must not
// be reached when members are added or deleted.
void TModelObject::GetChildren(TModelObjects& AObjects) const {
  AObjects.Clear();
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (r->FRelationType != rtGeneralization || r->TargetObjectName() != FFullName) continue;
    TModelObject* child = r->SourceObject();
    if (child->IsLinked(r)) AObjects.Add(child);
  }
}

// Appends this class first and then its subclasses, depth first. A class below two parents appears
// once for each path, and the checks for new members use this to detect it. The recursion ends
// because AddGeneralization refuses cycles.
void TModelObject::CollectSubtree(std::vector<TModelObject*>& out) const {
  out.push_back(const_cast<TModelObject*>(this));
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i) children.Items(i)->CollectSubtree(out);
}

// A class counts as inherited from itself. One pass is enough, since FAncestorRelations holds the
// generalizations of all levels above, not just the direct ones.
bool TModelObject::IsInheritedFrom(const TModelObject* AObject) const {
  if (AObject == this) return true;
  for (const TModelRelation* r : FAncestorRelations)
    if (r->TargetObject() == AObject) return true;
  return false;
}

TModelAttribute* TModelObject::FindAttribute(const std::string& AttributeName) const {
  for (int32_t i = 0; i < FAttributes.Count(); ++i)
    if (FAttributes.Items(i)->Name() == AttributeName) return FAttributes.Items(i);
  return nullptr;
}

TModelAttribute* TModelObject::GetAttribute(const std::string& AttributeName) const {
  TModelAttribute* a = FindAttribute(AttributeName);
  if (!a) RaiseFmt<EModelAttributeNotFound>("Класс \"%s\" не имеет атрибута \"%s\"", {FName, AttributeName});
  return a;
}

TModelRelation* TModelObject::FindRelation(const std::string& RelationName) const {
  for (TModelRelation* r : FRelations)
    if (r->Name() == RelationName) return r;
  return nullptr;
}

TModelRelation* TModelObject::GetRelation(const std::string& RelationName) const {
  TModelRelation* r = FindRelation(RelationName);
  if (!r) RaiseFmt<EModelRelationNotFound>("Класс \"%s\" не имеет отношения \"%s\"", {FName, RelationName});
  return r;
}

// Searches direct parents only, and finds a generalization whose parent is not in the model as
// well.
TModelRelation* TModelObject::GetParentRelation(const std::string& AParentName) const {
  for (TModelRelation* r : FParentRelations)
    if (r->TargetObjectName() == AParentName) return r;
  RaiseFmt<Exception>("Объект \"%s\" не имеет предка с именем \"%s\"", {FName, AParentName});
}

// Adding a member walks the subtree; the name must be free in every class the
// walk reaches, and a class reached twice (below two parents) would receive the
// member twice.
void TModelObject::CheckNewAttribute(const std::string& name) const {
  std::vector<TModelObject*> visits;
  CollectSubtree(visits);
  std::vector<TModelObject*> seen;
  // For example, with B and C below A and D below both, the walk from A may be A, B, D, C, D, and
  // the second D raises.
  for (TModelObject* c : visits) {
    if (c->FindAttribute(name) || std::find(seen.begin(), seen.end(), c) != seen.end())
      RaiseDuplicateAttribute(name);
    seen.push_back(c);
  }
}

void TModelObject::CheckNewRelation(const std::string& name) const {
  std::vector<TModelObject*> visits;
  CollectSubtree(visits);
  std::vector<TModelObject*> seen;
  for (TModelObject* c : visits) {
    // Searches the model's list, not the class's own one, so the names of generalizations, which
    // the class keeps apart, count as taken too.
    if (FModel->FRelations.Find(c->FFullName, name) || std::find(seen.begin(), seen.end(), c) != seen.end())
      RaiseDuplicateRelation(name, c->FFullName);
    seen.push_back(c);
  }
}

TModelAttribute* TModelObject::AddAttribute(const std::string& AttributeName,
                                            const std::string& AttributeType, int32_t AttributeSize) {
  // Runs before anything is added, so a refused name leaves the whole subtree unchanged.
  CheckNewAttribute(AttributeName);
  TModelAttribute* a = InternalAddAttribute(AttributeName, AttributeType, AttributeSize, this);
  // The column starts out equal to the attribute's name, which is passed as the previous column.
  // An attribute named "Fld1" in an otherwise empty class therefore gets the column "Fld2".
  if (FModel->FAutoGenerateNames) GenerateFieldName(a, AttributeName);
  return a;
}

// Adds the attribute here and then to the linked subclasses, with parentObject staying the
// declaring class throughout. There are no checks on this path: the caller must have made sure
// that the name is free in the subtree.
TModelAttribute* TModelObject::InternalAddAttribute(const std::string& name, const std::string& typeName,
                                                    int32_t size, TModelObject* parentObject) {
  TModelAttribute* a = FAttributes.Add(parentObject);
  if (parentObject == this) {
    a->FName = name;
    a->FFieldName = name;
    a->FTypeName = typeName;
    a->FSize = size;
  } else {
    a->FIsInherited = true;
    TModelAttribute* declared = parentObject->GetAttribute(name);
    // The link goes straight to the declaration, never to another copy, so a subclass several
    // levels down reaches it in one step.
    a->FParentAttribute = declared->FParentAttribute ? declared->FParentAttribute : declared;
  }
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i)
    children.Items(i)->InternalAddAttribute(name, typeName, size, parentObject);
  return a;
}

// With generated names, an attribute's column moves to the first "Fld<n>" that
// differs from its previous column and that no other attribute uses in the
// declaring class or in any class that holds a copy, so that the column is free
// in every table it may land in (the tables of siblings included).
void TModelObject::GenerateFieldName(TModelAttribute* declared, const std::string& previous) {
  std::vector<TModelObject*> classes;
  declared->FParentObject->CollectSubtree(classes);
  // While AddGeneralization runs, this class is not yet linked to its parent, so the walk from the
  // declaring class does not reach it. Its subtree is added here so that the columns of the new
  // subclasses are taken into account.
  if (std::find(classes.begin(), classes.end(), this) == classes.end()) CollectSubtree(classes);
  const std::string previousUpper = vcl::AnsiUpperCase(previous);
  declared->FFieldName = FirstFreeName("Fld", [&](const std::string& upper) {
    if (upper == previousUpper) return true;
    for (const TModelObject* c : classes)
      for (int32_t j = 0; j < c->AttributeCount(); ++j) {
        const TModelAttribute* a = c->Attributes(j);
        // Copies of the same declaration are not rivals and are skipped.
        if (&a->Declared() != declared && vcl::AnsiUpperCase(a->FieldName()) == upper) return true;
      }
    return false;
  });
}

// The target is stored by name and not checked, so it may be missing from the model. An id of 0
// takes a new one; another value is used as given and reported to SetNewRelationId.
TModelRelation* TModelObject::AddRelation(const std::string& RelationName,
                                          const std::string& TargetObjectName, TRelationType RelationType,
                                          int32_t RelationId) {
  if (RelationType != rtAggregation && RelationType != rtComposition)
    throw Exception("Неверный тип отношения. Допустимы только агрегация или композиция");
  CheckNewRelation(RelationName);
  if (RelationId != 0)
    FModel->SetNewRelationId(RelationId);
  else
    RelationId = FModel->GetNewRelationId();
  return InternalAddRelation(RelationName, TargetObjectName, RelationType, RelationId, this);
}

TModelRelation* TModelObject::InternalAddRelation(const std::string& name, const std::string& targetName,
                                                  TRelationType relationType, int32_t relationId,
                                                  TModelObject* parentObject) {
  TModelRelation* r = FModel->FRelations.Add(FFullName, targetName, name, relationType);
  // Must come before the children are visited: each copy looks the declaration up with GetRelation
  // in the declaring class's list.
  FRelations.push_back(r);
  // Copies carry the same id as the declaration. They are appended after it, so a search by id
  // meets the declaration first.
  r->FId = relationId;
  r->FParentObject = parentObject;
  r->FIsInherited = parentObject != this;
  if (r->FIsInherited) {
    TModelRelation* declared = parentObject->GetRelation(name);
    r->FParentRelation = declared->FParentRelation ? declared->FParentRelation : declared;
  } else {
    r->FFieldName = name;
    r->FTableName = name;
  }
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i)
    children.Items(i)->InternalAddRelation(name, targetName, relationType, relationId, parentObject);
  return r;
}

// Makes the class a subclass of the named parent. If the parent is in the model, its members are
// copied into this class and its subtree and the ancestor entries are extended; if it is absent,
// only the relation is stored and nothing is copied. The checks come first, so a refusal changes
// nothing.
TModelRelation* TModelObject::AddGeneralization(const std::string& AParentObjectName) {
  const std::string name = kGeneralizationPrefix + AParentObjectName;
  if (FModel->FRelations.Find(FFullName, name)) RaiseDuplicateRelation(name, FFullName);
  TModelObject* parent = FModel->FindObject(AParentObjectName);
  if (parent) {
    std::vector<TModelObject*> below;
    CollectSubtree(below);
    // The subtree includes this class itself, so inheriting from itself is refused as well.
    if (std::find(below.begin(), below.end(), parent) != below.end())
      RaiseFmt<Exception>(
          "Класс \"%s\" не может наследовать от класса \"%s\": наследование стало бы циклическим",
          {FFullName, AParentObjectName});
    // A parent's member whose name is already used in the subtree is refused, also when that name
    // came from another parent.
    for (int32_t i = 0; i < parent->AttributeCount(); ++i) CheckNewAttribute(parent->Attributes(i)->Name());
    for (TModelRelation* r : parent->FRelations) CheckNewRelation(r->Name());
  }

  TModelRelation* g = FModel->FRelations.Add(FFullName, AParentObjectName, name, rtGeneralization);
  // The column gets the parent's name without its namespace: "Doc" for the parent "Sales::Doc".
  g->FFieldName = ExtractObjectName(AParentObjectName);
  FParentRelations.push_back(g);
  if (!parent) return g;

  for (int32_t i = 0; i < parent->AttributeCount(); ++i) {
    TModelAttribute* a = parent->Attributes(i);
    // The original declaring class is passed on, not the direct parent, so a copy of a copy still
    // refers to the declaration.
    InternalAddAttribute(a->Name(), a->TypeName(), a->Size(), a->FParentObject);
    if (FModel->FAutoGenerateNames) {
      TModelAttribute* declared = &a->Declared();
      GenerateFieldName(declared, declared->FFieldName);
    }
  }
  // Copying appends to the parent's relations only when the parent is below this
  // class, which the cycle check excludes.
  for (size_t i = 0; i < parent->FRelations.size(); ++i) {
    const TModelRelation* r = parent->FRelations[i];
    InternalAddRelation(r->Name(), r->TargetObjectName(), r->RelationType(), r->FId, r->FParentObject);
  }
  // The new generalization comes first, followed by all those above the parent. If B is below A
  // and C is put below B, C and its subclasses receive the entries C to B and B to A.
  std::vector<TModelRelation*> entries{g};
  entries.insert(entries.end(), parent->FAncestorRelations.begin(), parent->FAncestorRelations.end());
  // From here on the class is linked, and GetChildren of the parent returns it.
  AddAncestorEntries(entries);
  ++parent->FChildCount;
  return g;
}

// Can visit the children at any point, since their links to this class are separate entries that
// are already in place.
void TModelObject::AddAncestorEntries(const std::vector<TModelRelation*>& entries) {
  FAncestorRelations.insert(FAncestorRelations.end(), entries.begin(), entries.end());
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i) children.Items(i)->AddAncestorEntries(entries);
}

void TModelObject::DeleteAncestorEntries(const std::vector<TModelRelation*>& entries) {
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i) children.Items(i)->DeleteAncestorEntries(entries);
  // One occurrence is removed per entry. If D is below B and C, both below A, and A is below R, D
  // holds the entry A to R twice; taking D off B removes one and keeps the one that came through
  // C.
  for (const TModelRelation* e : entries) RemoveOne(FAncestorRelations, e);
}

// Removes the copies in the subclasses first and the attribute itself last, because the copies
// point to the declaration. The flag is passed as true on the way down, where the attribute is
// inherited; the refusal for the class the caller named comes before any change.
void TModelObject::DeleteAttribute(const std::string& AttributeName, bool AllowDeleteInherited) {
  TModelAttribute* a = GetAttribute(AttributeName);
  if (a->FIsInherited && !AllowDeleteInherited) throw Exception("Нельзя удалить унаследованный атрибут");
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i) children.Items(i)->DeleteAttribute(AttributeName, true);
  FAttributes.Remove(a);
}

void TModelObject::DeleteRelation(const std::string& ARelationName, bool AllowDeleteInherited) {
  // Looks the class up by its full name, so the class must still be in the model when its
  // relations are deleted.
  TModelRelation* r = FModel->GetObjectRelation(FFullName, ARelationName);
  if (r->FIsInherited && !AllowDeleteInherited) throw Exception("Нельзя удалить унаследованное отношение");
  TModelObjects children;
  GetChildren(children);
  for (int32_t i = 0; i < children.Count(); ++i) children.Items(i)->DeleteRelation(ARelationName, true);
  // Taken out of the class's list first, because the next step frees the relation.
  RemoveOne(FRelations, r);
  FModel->FRelations.Remove(r);
}

void TModelObject::RemoveGeneralization(TModelRelation* g) {
  RemoveOne(FParentRelations, g);
  FModel->FRelations.Remove(g);
}

// Undoes AddGeneralization. A generalization that copied nothing, because the parent is absent or
// was added later, is simply removed; a linked one also takes the inherited members and the
// ancestor entries out of this class and its subtree.
void TModelObject::DeleteGeneralization(const std::string& AParentObjectName) {
  TModelRelation* g = nullptr;
  for (TModelRelation* r : FParentRelations)
    if (r->TargetObjectName() == AParentObjectName) {
      g = r;
      break;
    }
  TModelObject* parent = FModel->FindObject(AParentObjectName);
  if (!parent && !g) RaiseObjectNotFound(AParentObjectName);
  if (!parent) {
    // A generalization to a class that is not in the model copied nothing.
    RemoveGeneralization(g);
    return;
  }
  if (!g)
    RaiseFmt<EModelRelationNotFound>("Класс %s не связан с классом %s отношением наследования",
                                     {FName, parent->FName});
  if (!IsLinked(g)) {
    RemoveGeneralization(g);
    return;
  }
  RemoveOne(FParentRelations, g);
  for (int32_t i = AttributeCount() - 1; i >= 0; --i) {
    if (i >= AttributeCount()) continue;
    TModelAttribute* a = FAttributes.Items(i);
    // The attribute came through this parent when its declaring class is the parent or one of the
    // parent's ancestors. An attribute declared here does not match, since this class cannot be
    // above its own parent.
    if (parent->IsInheritedFrom(a->FParentObject)) DeleteAttribute(a->Name(), true);
  }
  for (int32_t i = FModel->RelationCount() - 1; i >= 0; --i) {
    // One DeleteRelation also removes the copies in the subclasses, so the list may shrink by
    // several entries and end below the index. Going backwards, the shift moves only entries
    // already visited under the index, and none is missed.
    if (i >= FModel->RelationCount()) continue;
    TModelRelation* r = FModel->Relations(i);
    if (r->FRelationType != rtGeneralization && r->SourceObjectName() == FFullName &&
        parent->IsInheritedFrom(r->FParentObject))
      DeleteRelation(r->Name(), true);
  }
  std::vector<TModelRelation*> entries{g};
  entries.insert(entries.end(), parent->FAncestorRelations.begin(), parent->FAncestorRelations.end());
  // The relation is freed only after the ancestor lists have dropped it, so none of them keeps a
  // dangling pointer.
  DeleteAncestorEntries(entries);
  FModel->FRelations.Remove(g);
  --parent->FChildCount;
}

// Adds one line per relation, with its name as the text and the target class as the object, so a
// class that is the target of two relations appears twice. A generalization has an empty text and
// is listed whatever the flag says. A target that is not in the model gives a null object.
void TModelObject::GetReferencedObjects(vcl::TStrings& AnObjects, bool IncludeInherited) const {
  AnObjects.Clear();
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (r->SourceObjectName() != FFullName) continue;
    if (r->FRelationType == rtGeneralization)
      AnObjects.AddObject(std::string(), FModel->FindObject(r->TargetObjectName()));
    else if (!r->FIsInherited || IncludeInherited)
      AnObjects.AddObject(r->Name(), FModel->FindObject(r->TargetObjectName()));
  }
}

// The same form of list for the relations that point to this class, with their source classes as
// the objects.
void TModelObject::GetReferencingObjects(vcl::TStrings& AnObjects, bool IncludeInherited) const {
  AnObjects.Clear();
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (r->TargetObjectName() != FFullName) continue;
    if (r->FRelationType == rtGeneralization)
      AnObjects.AddObject(std::string(), r->SourceObject());
    else if (!r->FIsInherited || IncludeInherited)
      AnObjects.AddObject(r->Name(), r->SourceObject());
  }
}

// Destroys this class, so the caller must not use the pointer afterwards.
void TModelObject::Delete() {
  FModel->DeleteObject(this);
}

// ===========================================================================
// TDomainModel
// ===========================================================================

TModelObject* TDomainModel::AddObject(const std::string& ObjectName, const std::string& NameSpace,
                                      TClassId ObjectId) {
  const std::string fullName = NameSpace.empty() ? ObjectName : NameSpace + kNameSpaceSeparator + ObjectName;
  if (FindObject(fullName)) RaiseFmt<Exception>("Объект %s уже существует", {fullName});
  std::string name, ns;
  ParseFullObjectName(fullName, name, ns);
  // The name goes through the class's naming rule, which keeps a name that holds
  // "::" of its own whole.
  const std::string finalName = MakeFullObjectName(name, ns, kNameSpaceSeparator);
  // With the namespace "A" and the name "B::C", fullName is "A::B::C" but finalName is "B::C",
  // which is stored as the class "C" in the namespace "B". That name needs a check of its own.
  if (finalName != fullName && FindObject(finalName)) {
    ParseFullObjectName(finalName, name, ns);
    RaiseFmt<Exception>("В пространстве \"%s\" объект с именем \"%s\" уже существует", {ns, name});
  }
  TModelObject* c = FObjects.Add();
  ParseFullObjectName(finalName, c->FName, c->FNameSpace);
  c->FFullName = finalName;
  // Done once the full name is set; until then the new entry at the front may break the order that
  // lookups need.
  FObjects.Sort();
  c->FTableName = FAutoGenerateNames ? AutoGenerateTableName() : c->FName;
  if (ObjectId != 0) {
    c->FId = ObjectId;
    SetNewObjectId(ObjectId);
  } else {
    c->FId = GetNewObjectId();
  }
  return c;
}

void TDomainModel::Clear() {
  // Both id counters go back to 0 with the contents. Pointers to classes, attributes and relations
  // obtained earlier are invalid after this method.
  FNewObjectId = 0;
  FNewRelationId = 0;
  FRelations.Clear();
  FObjects.Clear();
  FNameSpaces.Clear();
}

void TDomainModel::DeleteObject(TModelObject* AObject) {
  // Relations that target the class, and the generalizations of its subclasses.
  std::vector<TModelRelation*> referencing;
  // The relations are gathered first because the deletions below change the list being scanned.
  // Inherited copies are left out: deleting their declaration frees them, and a pointer kept here
  // would dangle.
  for (int32_t i = 0; i < FRelations.Count(); ++i) {
    TModelRelation* r = FRelations.Items(i);
    if (r->TargetObjectName() == AObject->FFullName &&
        (r->FRelationType == rtGeneralization || !r->FIsInherited))
      referencing.push_back(r);
  }
  for (TModelRelation* r : referencing) {
    TModelObject* source = r->SourceObject();
    if (r->FRelationType == rtGeneralization)
      source->DeleteGeneralization(AObject->FFullName);
    else
      source->DeleteRelation(r->Name());
  }
  // Its own relations and generalizations.
  std::vector<std::pair<std::string, bool>> referenced;
  // Scanned only after the first round, so a relation of the class to itself is already gone.
  // Names are kept instead of pointers; inherited relations are skipped because they go with their
  // generalization.
  for (int32_t i = 0; i < FRelations.Count(); ++i) {
    const TModelRelation* r = FRelations.Items(i);
    if (r->SourceObjectName() != AObject->FFullName) continue;
    if (r->FRelationType == rtGeneralization)
      referenced.emplace_back(r->TargetObjectName(), true);
    else if (!r->FIsInherited)
      referenced.emplace_back(r->Name(), false);
  }
  for (const auto& [name, isGeneralization] : referenced) {
    if (isGeneralization)
      AObject->DeleteGeneralization(name);
    else
      AObject->DeleteRelation(name);
  }
  // Comes last, because DeleteRelation and DeleteGeneralization find classes by name in the model
  // and would fail without this one.
  FObjects.Remove(AObject);
}

// Deletes the classes whose namespace equals the given one exactly; an empty string selects the
// classes without a namespace. The entry in the list of namespaces stays.
void TDomainModel::DeleteObjects(const std::string& NameSpace) {
  for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
    if (i >= FObjects.Count()) continue;
    TModelObject* c = FObjects.Items(i);
    if (c->FNameSpace == NameSpace) DeleteObject(c);
  }
}

TModelObject* TDomainModel::FindObject(const std::string& AnObjectName) {
  return FObjects.FindByName(AnObjectName);
}

// Walks the whole list, since it is ordered by name and not by id.
TModelObject* TDomainModel::FindObject(TClassId AnObjectId) const {
  for (int32_t i = 0; i < FObjects.Count(); ++i)
    if (FObjects.Items(i)->FId == AnObjectId) return FObjects.Items(i);
  return nullptr;
}

// With an empty namespace, ObjectName is taken as the full name, which is how relations resolve
// their ends.
TModelObject* TDomainModel::GetObject(const std::string& ObjectName, const std::string& NameSpace) {
  const std::string fullName = NameSpace.empty() ? ObjectName : NameSpace + kNameSpaceSeparator + ObjectName;
  TModelObject* c = FindObject(fullName);
  if (!c) RaiseObjectNotFound(fullName);
  return c;
}

TModelObject* TDomainModel::GetObject(TClassId AnObjectId) const {
  TModelObject* c = FindObject(AnObjectId);
  if (!c) RaiseFmt<EModelObjectNotFound>("Объект модели с идентификатором \"%d\" не найден", {AnObjectId});
  return c;
}

TModelAttribute* TDomainModel::GetObjectAttribute(const std::string& AnObjectName,
                                                  const std::string& AnAttributeName) {
  return GetObject(AnObjectName, std::string())->GetAttribute(AnAttributeName);
}

TModelRelation* TDomainModel::GetObjectRelation(const std::string& AnObjectName,
                                                const std::string& ARelationName) {
  return GetObject(AnObjectName, std::string())->GetRelation(ARelationName);
}

// Copies share the id of their declaration, and the first match in list order is returned.
TModelRelation* TDomainModel::GetRelation(int32_t RelationId) const {
  for (int32_t i = 0; i < FRelations.Count(); ++i)
    if (FRelations.Items(i)->FId == RelationId) return FRelations.Items(i);
  RaiseFmt<EModelRelationNotFound>("Отношение с идентификатором \"%d\" не найдено в модели", {RelationId});
}

// Appends to ARelations without clearing it, and the result tells whether this call added
// anything. Generalizations are left out even if the set contains their type; inherited copies are
// included.
bool TDomainModel::GetObjectRelations(const TModelObject* AnObject, TRelationTypes RelationType,
                                      std::vector<TModelRelation*>& ARelations) const {
  bool any = false;
  for (int32_t i = 0; i < FRelations.Count(); ++i) {
    TModelRelation* r = FRelations.Items(i);
    const TRelationType type = r->RelationType();
    if (type == rtGeneralization || r->SourceObjectName() != AnObject->FFullName ||
        !RelationType.Contains(type))
      continue;
    ARelations.push_back(r);
    any = true;
  }
  return any;
}

void TDomainModel::RenameNameSpace(const std::string& OldName, const std::string& NewName) {
  if (OldName == NewName) return;
  if (FNameSpaces.IndexOf(NewName) >= 0)
    RaiseFmt<Exception>("Пространство имен с именем \"%s\" уже есть", {NewName});
  const int32_t at = FNameSpaces.IndexOf(OldName);
  if (at < 0) RaiseFmt<Exception>("Пространство имен с именем \"%s\" не найдено", {OldName});
  // Collected up front because each SetNameSpace sorts the class list again, and a walk by index
  // could then skip a class or meet it twice.
  std::vector<TModelObject*> moving;
  for (int32_t i = 0; i < FObjects.Count(); ++i)
    if (FObjects.Items(i)->FNameSpace == OldName) moving.push_back(FObjects.Items(i));
  // Every new full name must be free before the first class moves.
  for (TModelObject* c : moving) {
    const std::string target = MakeFullObjectName(c->FName, NewName, kNameSpaceSeparator);
    TModelObject* other = FindObject(target);
    // A class that is moving too is not a clash, since it gives up its present name.
    if (other && std::find(moving.begin(), moving.end(), other) == moving.end()) {
      std::string name, ns;
      ParseFullObjectName(target, name, ns);
      RaiseFmt<Exception>("В пространстве \"%s\" объект с именем \"%s\" уже существует", {ns, name});
    }
  }
  FNameSpaces.Put(at, NewName);
  // Goes through SetFullName, which also rewrites the names in the relations and sorts the list.
  for (TModelObject* c : moving) c->SetNameSpace(NewName);
}

// The name is unique among the tables of the whole model regardless of letter case: with "Tbl1"
// and "TBL2" in use the result is "Tbl3".
std::string TDomainModel::AutoGenerateTableName() const {
  return FirstFreeName("Tbl", [&](const std::string& upper) {
    for (int32_t i = 0; i < FObjects.Count(); ++i)
      if (vcl::AnsiUpperCase(FObjects.Items(i)->FTableName) == upper) return true;
    return false;
  });
}

// Looks at the columns of this one class, inherited ones included; unlike GenerateFieldName it
// does not consider its subclasses.
std::string TDomainModel::AutoGenerateFieldName(const TModelObject* AObject) const {
  return FirstFreeName("Fld", [&](const std::string& upper) {
    for (int32_t i = 0; i < AObject->AttributeCount(); ++i)
      if (vcl::AnsiUpperCase(AObject->Attributes(i)->FieldName()) == upper) return true;
    return false;
  });
}

}  // namespace zb
