/*
 * Keeps the tree of objects a translated query touches next to the flat list of its result
 * columns. The query info owns the root nodes and the column descriptors; a node owns its children
 * but holds its descriptors by plain pointer. Nodes come first, taking table aliases as they are
 * created; descriptors are then added under them and receive column positions. Once the data set
 * is open, BindFields turns those positions into fields. The lookups walk the tree by name, path
 * or class.
 */
#include "zembra/Core/zbQueryInfo.h"

#include "platform/rtl/SysUtils.h"

namespace zb {

namespace {

[[noreturn]] void ObjectNotFound(const std::string& name) {
  throw vcl::Exception(vcl::Format("Объект \"%s\" не найден", {name}));
}

[[noreturn]] void FieldNotFound(const std::string& name) {
  throw vcl::Exception(vcl::Format("Поле \"%s\" не найдено", {name}));
}

// Visits a child before that child's own children and stops at the first match. The start node
// itself is not tested, so a caller that wants it included has to test it first, as GetObject2
// does.
template <class Pred>
TObjectInfo* FindDepthFirst(const TObjectInfo* node, const Pred& pred) {
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    TObjectInfo* child = node->Children(i);
    if (pred(child)) return child;
    if (TObjectInfo* found = FindDepthFirst(child, pred)) return found;
  }
  return nullptr;
}

// Unlike FindDepthFirst, this tests the start node as well.
template <class Pred>
bool AnyNode(const TObjectInfo* node, const Pred& pred) {
  if (pred(node)) return true;
  for (int32_t i = 0; i < node->ChildCount(); ++i)
    if (AnyNode(node->Children(i), pred)) return true;
  return false;
}

}  // namespace

TObjectInfo::TObjectInfo(std::string AName, std::string APath, TModelObject* AModelObject, std::string ATableAlias)
    : TObjectInfo(std::move(AName), std::move(APath), AModelObject, std::move(ATableAlias), true) {}

// The root flag decides later whether a node may be cast to TChildObjectInfo, so a child class
// must pass false here.
TObjectInfo::TObjectInfo(std::string AName, std::string APath, TModelObject* AModelObject, std::string ATableAlias,
                         bool AIsRoot)
    : FModelObject(AModelObject),
      FName(std::move(AName)),
      FTableAlias(std::move(ATableAlias)),
      FIsRoot(AIsRoot),
      FPath(std::move(APath)) {}

TObjectInfo::~TObjectInfo() = default;

TChildObjectInfo* TObjectInfo::GetObject(const std::string& AName, bool RaiseExceptionOnFail) const {
  for (const auto& child : FChildren)
    if (child->Name() == AName) return child.get();
  if (RaiseExceptionOnFail) ObjectNotFound(AName);
  return nullptr;
}

TFieldInfo* TObjectInfo::GetField(const std::string& AFieldName, bool RaiseExceptionOnFail) const {
  for (TFieldInfo* field : FFields)
    if (vcl::SameText(field->FieldName(), AFieldName)) return field;
  if (RaiseExceptionOnFail) FieldNotFound(AFieldName);
  return nullptr;
}

TFieldInfo* TObjectInfo::GetField(const TFieldInfoClass& AFieldClass, bool RaiseExceptionOnFail) const {
  // Membership is a dynamic_cast, so a descriptor of a derived class matches too; the earliest one
  // added wins.
  for (TFieldInfo* field : FFields)
    if (AFieldClass.IsInstance(*field)) return field;
  if (RaiseExceptionOnFail) FieldNotFound(AFieldClass.ClassName);
  return nullptr;
}

TChildObjectInfo* TObjectInfo::GetAncestor(const std::string& AObjectClassName) const {
  // Both tests are needed: an ordinary relation may lead to the same class as the ancestor, and
  // that node is a different object with a row of its own.
  for (const auto& child : FChildren)
    if (child->ModelRelation()->IsGeneralization() && child->ModelObject()->FullName() == AObjectClassName)
      return child.get();
  throw vcl::Exception("Не найден узел дерева, соответствующий базовому объекту");
}

TChildObjectInfo::TChildObjectInfo(TObjectInfo* AParentObject, TModelRelation* AModelRelation, std::string APath,
                                   std::string ATableAlias)
    : TObjectInfo(AModelRelation->Name(), std::move(APath), AModelRelation->TargetObject(), std::move(ATableAlias),
                  false),
      FParentObject(AParentObject),
      FModelRelation(AModelRelation) {}

// ---------------------------------------------------------------------------

TSelectQueryInfo::~TSelectQueryInfo() = default;

// Roots and children draw on one counter, which keeps aliases unique within the query: the first
// root gets T1, its first ancestor node T2.
std::string TSelectQueryInfo::NewTableAlias() { return "T" + std::to_string(++FTableCount); }

TObjectInfo* TSelectQueryInfo::GetObject(const std::string& AName, bool RaiseExceptionOnFail) const {
  for (const auto& root : FObjects)
    if (root->Name() == AName) return root.get();
  if (RaiseExceptionOnFail) ObjectNotFound(AName);
  return nullptr;
}

TObjectInfo* TSelectQueryInfo::GetObject2(const std::string& AName) const {
  auto named = [&](const TObjectInfo* node) { return node->Name() == AName; };
  for (const auto& root : FObjects) {
    if (named(root.get())) return root.get();
    if (TObjectInfo* found = FindDepthFirst(root.get(), named)) return found;
  }
  throw vcl::Exception("Объект не найден:" + AName);
}

TChildObjectInfo* TSelectQueryInfo::FindObjectByPath(const std::string& APath) const {
  auto withPath = [&](const TObjectInfo* node) { return node->Path() == APath; };
  // The cast holds because the search returns descendants, and those are created as
  // TChildObjectInfo. An ancestor node shares the path of its owner; a child owner is met first
  // and wins, while a root's own path yields an ancestor node of that root.
  for (const auto& root : FObjects)
    if (TObjectInfo* found = FindDepthFirst(root.get(), withPath)) return static_cast<TChildObjectInfo*>(found);
  return nullptr;
}

TObjectInfo* TSelectQueryInfo::AddObject(const std::string& AName, TModelObject* AModelObject) {
  // Checked before NewTableAlias runs, so a refused name uses up no alias.
  if (GetObject(AName, false)) throw vcl::Exception("Неуникальное имя корневого объекта: " + AName);
  FObjects.push_back(std::make_unique<TObjectInfo>(AName, AName, AModelObject, NewTableAlias()));
  return FObjects.back().get();
}

TChildObjectInfo* TSelectQueryInfo::AddChildObject(TObjectInfo* AParentObject, TModelRelation* AModelRelation,
                                                   const std::string& APath) {
  if (AParentObject->GetObject(AModelRelation->Name(), false))
    throw vcl::Exception("Неуникальное имя дочернего объекта: " + AModelRelation->Name());
  AParentObject->FChildren.push_back(
      std::make_unique<TChildObjectInfo>(AParentObject, AModelRelation, APath, NewTableAlias()));
  return AParentObject->FChildren.back().get();
}

TFieldInfo* TSelectQueryInfo::GetField(const TFieldInfoClass& AFieldClass, bool RaiseExceptionOnFail) const {
  for (const auto& field : FFields)
    if (AFieldClass.IsInstance(*field)) return field.get();
  if (RaiseExceptionOnFail) FieldNotFound(AFieldClass.ClassName);
  return nullptr;
}

bool TSelectQueryInfo::AddField(TObjectInfo* AParentObject, std::unique_ptr<TFieldInfo> AField, bool NeedBindField) {
  // Table and alias have to be set before the call below, which compares aliases to find a column
  // that can be shared.
  AField->FTableName = AParentObject->ModelObject()->TableName();
  AField->FTableAlias = AParentObject->TableAlias();
  AField->FObjectInfo = AParentObject;
  // The pointer is taken before ownership moves into the query's list; the node then just refers
  // to the descriptor.
  TFieldInfo* field = AField.get();
  bool opened = AddField(std::move(AField), NeedBindField);
  AParentObject->FFields.push_back(field);
  return opened;
}

bool TSelectQueryInfo::AddField(std::unique_ptr<TFieldInfo> AField, bool NeedBindField) {
  bool opened = false;
  if (NeedBindField) {
    // Descriptors for (T1, ObjectId), (T1, Name) and again (T1, ObjectId) get the indexes 0, 1 and
    // 0, and the count stays at 2. The names are compared with regard to case.
    for (const auto& earlier : FFields)
      if (earlier->FFieldIndex != -1 && earlier->FTableAlias == AField->FTableAlias &&
          earlier->FFieldName == AField->FFieldName) {
        AField->FFieldIndex = earlier->FFieldIndex;
        break;
      }
    if (AField->FFieldIndex == -1) {
      AField->FFieldIndex = FFieldIndexCount++;
      opened = true;
    }
  }
  // The descriptor is kept even when it shares a column or has none, so it can still be looked up.
  FFields.push_back(std::move(AField));
  return opened;
}

void TSelectQueryInfo::BindFields(vcl::TDataSet* ADataSet) {
  // The index is used as a position in the data set, so the SELECT items must have been added in
  // the order in which the indexes were handed out.
  for (const auto& field : FFields)
    if (field->FFieldIndex >= 0) field->FField = ADataSet->Fields()[field->FFieldIndex];
}

bool TSelectQueryInfo::TableIsUsed(const std::string& TableName) const {
  auto uses = [&](const TObjectInfo* node) {
    if (node->ModelObject()->TableName() == TableName) return true;
    // A root was not reached over a relation, so it has no link table, and the cast below would be
    // wrong for it.
    if (node->IsRoot()) return false;
    TModelRelation* relation = static_cast<const TChildObjectInfo*>(node)->ModelRelation();
    return relation->IsAggregation() && relation->TableName() == TableName;
  };
  for (const auto& root : FObjects)
    if (AnyNode(root.get(), uses)) return true;
  return false;
}

}  // namespace zb
