// Unit zbModel: the domain model held in memory.
//
// A model owns its classes (`TModelObject`) and every relation between them
// (`TModelRelation`); a class owns its attributes (`TModelAttribute`). A class
// lives in a namespace and is known by its full name, namespace + "::" + name
// (the name alone in the empty namespace). Classes inherit from one or more
// parents through generalizations; everything a class inherits is present in it
// as a copy that reads and writes through to the declared member of the
// declaring class and carries its id. The model knows nothing of databases: its
// only link to storage is the table name of each class and the column name of
// each attribute and relation.
//
// Invariants the operations keep:
//  - the class list is sorted by full name (collation, then bytes), and no two
//    classes share a full name;
//  - within one class, attribute names are unique and relation names are unique;
//    a change that would break this anywhere in a subtree is refused before
//    anything changes;
//  - a generalization is named "~~" + its parent's full name (also after the
//    parent is renamed);
//  - a generalization is linked when its parent existed when it was added: only
//    then were members copied, ancestors recorded and the parent's child count
//    raised. Linked generalizations never form a cycle. An unlinked one (its
//    parent was missing) is inert: nothing flows through it;
//  - each class's ancestor relations hold every generalization above it once per
//    inheritance path (so an entry may occur more than once).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "platform/rtl/SysUtils.h"

namespace zb {

class TDomainModel;
class TModelObject;
class TModelAttribute;
class TModelRelation;

// The id of a class, stored in the ClassId column of class tables.
using TClassId = int32_t;

enum TRelationType : uint8_t { rtAggregation = 0, rtComposition = 1, rtGeneralization = 2 };

// A set of relation types.
class TRelationTypes {
 public:
  constexpr TRelationTypes() = default;
  constexpr TRelationTypes(std::initializer_list<TRelationType> types) {
    for (TRelationType t : types) FBits = static_cast<uint8_t>(FBits | (1u << t));
  }
  constexpr bool Contains(TRelationType t) const { return (FBits >> t) & 1u; }

 private:
  uint8_t FBits = 0;
};

// The largest maximum target count: no upper bound, written as "*".
constexpr int32_t Unlimited = 2147483647;

VCL_EXCEPTION_CLASS(EModelObjectNotFound, vcl::Exception);
VCL_EXCEPTION_CLASS(EModelAttributeNotFound, vcl::Exception);
VCL_EXCEPTION_CLASS(EModelRelationNotFound, vcl::Exception);

// ---------------------------------------------------------------------------
// Name helpers
// ---------------------------------------------------------------------------

// ObjectName unchanged when it already holds "::" or NameSpace is empty;
// otherwise NameSpace + Separator + ObjectName.
std::string MakeFullObjectName(const std::string& ObjectName, const std::string& NameSpace,
                               const std::string& Separator);
// Splits at the first "::"; without one the namespace is empty.
void ParseFullObjectName(const std::string& FullName, std::string& ObjectName, std::string& NameSpace);
// The text after the first "::", or FullName.
std::string ExtractObjectName(const std::string& FullName);
// The order of full class names: the platform's case-sensitive collation, and
// between names it calls equal, their bytes. Only identical names compare 0.
int32_t CompareObjectNames(const std::string& Name1, const std::string& Name2);
// The sort order of the class list: CompareObjectNames of the full names.
int32_t CompareItems(const TModelObject* Item1, const TModelObject* Item2);
// "*" for Unlimited, else the decimal number.
std::string CardinalityToString(int32_t Cardinality);
// Unlimited for "*", else the decimal integer (EConvertError when malformed);
// a negative number is refused.
int32_t StringToCardinality(const std::string& Cardinality);

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

// A scratch list of classes that owns nothing.
class TModelObjects {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TModelObject* Items(int32_t index) const;
  void Add(TModelObject* item) { FItems.push_back(item); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TModelObject*> FItems;
};

// The model's classes, owned and kept sorted by full name.
class TModelObjectList {
 public:
  explicit TModelObjectList(TDomainModel* model) : FModel(model) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TModelObject* Items(int32_t index) const;
  // A new empty class of the model, placed by its (empty) full name.
  TModelObject* Add();
  // The class of exactly this full name, or nil; remembers the last hit.
  TModelObject* FindByName(const std::string& fullName);
  int32_t IndexOf(const TModelObject* item) const;
  // Removes and frees the item.
  void Remove(TModelObject* item);
  void Clear();
  void Sort();

 private:
  TDomainModel* FModel;
  int32_t FCachedIndex = 0;
  std::vector<std::unique_ptr<TModelObject>> FItems;
};

// Every relation of the model, owned, in creation order.
class TModelRelationList {
 public:
  explicit TModelRelationList(TDomainModel* model) : FModel(model) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TModelRelation* Items(int32_t index) const;
  // A new relation; a second relation with the same source full name and name
  // is refused.
  TModelRelation* Add(const std::string& sourceName, const std::string& targetName, const std::string& name,
                      TRelationType relationType);
  // The relation whose source full name and name are these, or nil.
  TModelRelation* Find(const std::string& sourceName, const std::string& name) const;
  int32_t IndexOf(const TModelRelation* item) const;
  // Removes and frees the item.
  void Remove(TModelRelation* item);
  void Clear() { FItems.clear(); }

 private:
  TDomainModel* FModel;
  std::vector<std::unique_ptr<TModelRelation>> FItems;
};

// The attributes of one class, owned, in the order they were added.
class TModelAttributeList {
 public:
  explicit TModelAttributeList(TModelObject* owner) : FOwner(owner) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TModelAttribute* Items(int32_t index) const;
  TModelAttribute* Add(TModelObject* parentObject);
  void Remove(TModelAttribute* item);

 private:
  TModelObject* FOwner;
  std::vector<std::unique_ptr<TModelAttribute>> FItems;
};

// ---------------------------------------------------------------------------
// TModelAttribute
// ---------------------------------------------------------------------------

// An attribute of a class. A copy (IsInherited) reads and writes its name, column,
// type, size, calculation and requirement through the declared attribute.
class TModelAttribute {
 public:
  TModelAttribute(TModelObject* owner, TModelObject* parentObject)
      : FParentObject(parentObject), FOwner(owner) {}
  TModelAttribute(const TModelAttribute&) = delete;
  TModelAttribute& operator=(const TModelAttribute&) = delete;

  const std::string& FieldName() const { return Declared().FFieldName; }
  void SetFieldName(const std::string& value) { Declared().FFieldName = value; }
  const std::string& Name() const { return Declared().FName; }
  // Refused when a class holding the attribute (the declaring class or one that
  // inherits it) already has an attribute of that name, and for a copy.
  void SetName(const std::string& value);
  int32_t Size() const { return Declared().FSize; }
  void SetSize(int32_t value) { Declared().FSize = value; }
  const std::string& TypeName() const { return Declared().FTypeName; }
  void SetTypeName(const std::string& value) { Declared().FTypeName = value; }
  bool Calculated() const { return Declared().FCalculated; }
  void SetCalculated(bool value) { Declared().FCalculated = value; }
  bool Required() const { return Declared().FRequired; }
  void SetRequired(bool value) { Declared().FRequired = value; }
  const std::string& RequiredMsg() const { return Declared().FRequiredMsg; }
  void SetRequiredMsg(const std::string& value) { Declared().FRequiredMsg = value; }

  // The class whose attribute list holds this attribute.
  TModelObject* Owner() const { return FOwner; }
  // The declaring class.
  TModelObject* ParentObject() const { return FParentObject; }
  bool IsInherited() const { return FIsInherited; }
  // For a copy, the declared attribute; nil otherwise.
  TModelAttribute* ParentAttribute() const { return FParentAttribute; }

  // The column type and size: the type name is looked up among the model's
  // domain types first, then taken as a field type name without "ft".
  void GetFieldDef(vcl::TFieldType& AFieldType, int32_t& AFieldSize) const;
  bool IsMemo() const;
  bool IsBlob() const;

 private:
  friend class TModelObject;
  TModelAttribute& Declared() { return FParentAttribute ? *FParentAttribute : *this; }
  const TModelAttribute& Declared() const { return FParentAttribute ? *FParentAttribute : *this; }

  std::string FFieldName;
  std::string FName;
  TModelObject* FParentObject;
  int32_t FSize = 0;
  std::string FTypeName;
  TModelObject* FOwner;
  bool FIsInherited = false;
  TModelAttribute* FParentAttribute = nullptr;
  bool FCalculated = false;
  bool FRequired = false;
  std::string FRequiredMsg;
};

// ---------------------------------------------------------------------------
// TModelRelation
// ---------------------------------------------------------------------------

// A relation from a source class to a target class. Source and target are held
// by full name and resolved on first use. A copy (IsInherited) reads and writes
// its name, link table, counts, type, column and requirement through the
// declared relation and carries its id; generalizations have id 0.
class TModelRelation {
 public:
  explicit TModelRelation(TDomainModel* model) : FModel(model) {}
  TModelRelation(const TModelRelation&) = delete;
  TModelRelation& operator=(const TModelRelation&) = delete;

  TDomainModel* Model() const { return FModel; }
  const std::string& Name() const { return Declared().FName; }
  // Refused when a class holding the relation already has a relation of that
  // name, and for a copy.
  void SetName(const std::string& value);
  // The classes, resolved by name on first use (EModelObjectNotFound when the
  // class is missing).
  TModelObject* SourceObject() const;
  TModelObject* TargetObject() const;
  // The declaring class (nil for a generalization).
  TModelObject* ParentObject() const { return FParentObject; }
  const std::string& TableName() const { return Declared().FTableName; }
  void SetTableName(const std::string& value) { Declared().FTableName = value; }
  TRelationType RelationType() const { return Declared().FRelationType; }
  // Only aggregation and composition; a generalization keeps its type.
  void SetRelationType(TRelationType value);
  int32_t TargetMaxCount() const { return Declared().FTargetMaxCount; }
  void SetTargetMaxCount(int32_t value) { Declared().FTargetMaxCount = value; }
  int32_t TargetMinCount() const { return Declared().FTargetMinCount; }
  void SetTargetMinCount(int32_t value) { Declared().FTargetMinCount = value; }
  const std::string& FieldName() const { return Declared().FFieldName; }
  void SetFieldName(const std::string& value) { Declared().FFieldName = value; }
  bool Required() const { return Declared().FRequired; }
  void SetRequired(bool value) { Declared().FRequired = value; }
  const std::string& RequiredMsg() const { return Declared().FRequiredMsg; }
  void SetRequiredMsg(const std::string& value) { Declared().FRequiredMsg = value; }

  const std::string& SourceObjectName() const { return FSourceObjectName; }
  void SetSourceObjectName(const std::string& value);
  const std::string& TargetObjectName() const { return FTargetObjectName; }
  void SetTargetObjectName(const std::string& value);
  std::string SourceObjectNameSpace() const;
  std::string TargetObjectNameSpace() const;
  // For a copy, the declared relation; nil otherwise.
  TModelRelation* ParentRelation() const { return FParentRelation; }
  bool IsInherited() const { return FIsInherited; }
  int32_t Id() const { return FId; }

  bool IsAggregation() const { return RelationType() == rtAggregation; }
  bool IsComposition() const { return RelationType() == rtComposition; }
  bool IsGeneralization() const { return RelationType() == rtGeneralization; }
  // An aggregation with at most one target.
  bool IsReference() const { return IsAggregation() && TargetMaxCount() == 1; }

 private:
  friend class TModelObject;
  friend class TModelRelationList;
  friend class TDomainModel;
  TModelRelation& Declared() { return FParentRelation ? *FParentRelation : *this; }
  const TModelRelation& Declared() const { return FParentRelation ? *FParentRelation : *this; }

  TDomainModel* FModel;
  std::string FName;
  mutable TModelObject* FSourceObject = nullptr;
  std::string FTableName;
  TRelationType FRelationType = rtAggregation;
  int32_t FTargetMaxCount = 1;
  int32_t FTargetMinCount = 0;
  mutable TModelObject* FTargetObject = nullptr;
  std::string FSourceObjectName;
  std::string FTargetObjectName;
  TModelRelation* FParentRelation = nullptr;
  int32_t FId = 0;
  TModelObject* FParentObject = nullptr;
  bool FIsInherited = false;
  std::string FFieldName;
  bool FRequired = false;
  std::string FRequiredMsg;
};

// ---------------------------------------------------------------------------
// TModelObject
// ---------------------------------------------------------------------------

// A class of the model with its table, attributes and relations.
class TModelObject {
 public:
  explicit TModelObject(TDomainModel* model) : FAttributes(this), FModel(model) {}
  TModelObject(const TModelObject&) = delete;
  TModelObject& operator=(const TModelObject&) = delete;

  int32_t AttributeCount() const { return FAttributes.Count(); }
  TModelAttribute* Attributes(int32_t index) const { return FAttributes.Items(index); }
  bool IsAbstract() const { return FIsAbstract; }
  void SetIsAbstract(bool value) { FIsAbstract = value; }
  TDomainModel* Model() const { return FModel; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value) { FTableName = value; }
  // The number of linked direct subclasses.
  int32_t ChildCount() const { return FChildCount; }
  int32_t AncestorCount() const { return static_cast<int32_t>(FAncestorRelations.size()); }
  TModelObject* Ancestors(int32_t index) const;
  TModelRelation* AncestorRelations(int32_t index) const;
  int32_t ParentCount() const { return static_cast<int32_t>(FParentRelations.size()); }
  TModelObject* Parents(int32_t index) const;
  TModelRelation* ParentRelations(int32_t index) const;
  TClassId Id() const { return FId; }
  const std::string& NameSpace() const { return FNameSpace; }
  void SetNameSpace(const std::string& value);
  const std::string& FullName() const { return FFullName; }
  // Aggregations and compositions, own and inherited copies.
  int32_t RelationCount() const { return static_cast<int32_t>(FRelations.size()); }
  TModelRelation* Relations(int32_t index) const;

  // Adds the attribute here and a copy to every class below; all or nothing.
  TModelAttribute* AddAttribute(const std::string& AttributeName, const std::string& AttributeType,
                                int32_t AttributeSize);
  // Adds an aggregation or composition here and a copy to every class below;
  // all or nothing. RelationId 0 draws a new id.
  TModelRelation* AddRelation(const std::string& RelationName, const std::string& TargetObjectName,
                              TRelationType RelationType, int32_t RelationId);
  // Makes the class (full name) a parent: its members are copied here and below,
  // all or nothing. A parent not (yet) in the model gives an inert
  // generalization; a parent that is this class or below it is refused.
  TModelRelation* AddGeneralization(const std::string& AParentObjectName);
  void DeleteAttribute(const std::string& AttributeName, bool AllowDeleteInherited = false);
  void DeleteRelation(const std::string& ARelationName, bool AllowDeleteInherited = false);
  void DeleteGeneralization(const std::string& AParentObjectName);

  TModelAttribute* FindAttribute(const std::string& AttributeName) const;
  TModelAttribute* GetAttribute(const std::string& AttributeName) const;
  TModelRelation* FindRelation(const std::string& RelationName) const;
  TModelRelation* GetRelation(const std::string& RelationName) const;
  TModelRelation* GetParentRelation(const std::string& AParentName) const;
  // The linked direct subclasses, in model relation order.
  void GetChildren(TModelObjects& AObjects) const;
  bool IsInheritedFrom(const TModelObject* AObject) const;
  // Lines "relation name" with the target class as object for the class's
  // aggregations and compositions (copies only when IncludeInherited), and
  // empty lines with the parent class (nil when missing) for its generalizations.
  void GetReferencedObjects(vcl::TStrings& AnObjects, bool IncludeInherited) const;
  // The same for relations that target this class, with the source class.
  void GetReferencingObjects(vcl::TStrings& AnObjects, bool IncludeInherited) const;
  void Delete();

 private:
  friend class TDomainModel;
  friend class TModelAttribute;
  friend class TModelRelation;

  void SetFullName(const std::string& NewFullName);
  // The classes the copying walk visits from this class: itself first, then
  // depth first through linked subclasses; a class below two parents is listed
  // once per path.
  void CollectSubtree(std::vector<TModelObject*>& out) const;
  void CheckNewAttribute(const std::string& name) const;
  void CheckNewRelation(const std::string& name) const;
  TModelAttribute* InternalAddAttribute(const std::string& name, const std::string& typeName, int32_t size,
                                        TModelObject* parentObject);
  TModelRelation* InternalAddRelation(const std::string& name, const std::string& targetName,
                                      TRelationType relationType, int32_t relationId,
                                      TModelObject* parentObject);
  void GenerateFieldName(TModelAttribute* declared, const std::string& previous);
  // Adds (or removes one occurrence of) each entry to this class and, once per
  // path, to every linked class below it.
  void AddAncestorEntries(const std::vector<TModelRelation*>& entries);
  void DeleteAncestorEntries(const std::vector<TModelRelation*>& entries);
  bool IsLinked(const TModelRelation* generalization) const;
  void RemoveGeneralization(TModelRelation* generalization);

  TModelAttributeList FAttributes;
  std::vector<TModelRelation*> FParentRelations;
  std::vector<TModelRelation*> FAncestorRelations;
  bool FIsAbstract = false;
  TDomainModel* FModel;
  std::string FName;
  std::string FTableName;
  int32_t FChildCount = 0;
  TClassId FId = 0;
  std::string FNameSpace;
  std::string FFullName;
  std::vector<TModelRelation*> FRelations;
};

// ---------------------------------------------------------------------------
// TDomainModel
// ---------------------------------------------------------------------------

class TDomainModel {
 public:
  TDomainModel() : FObjects(this), FRelations(this) {}
  TDomainModel(const TDomainModel&) = delete;
  TDomainModel& operator=(const TDomainModel&) = delete;

  bool AutoGenerateNames() const { return FAutoGenerateNames; }
  void SetAutoGenerateNames(bool value) { FAutoGenerateNames = value; }
  int32_t ObjectCount() const { return FObjects.Count(); }
  // In full-name order.
  TModelObject* Objects(int32_t index) const { return FObjects.Items(index); }
  int32_t RelationCount() const { return FRelations.Count(); }
  TModelRelation* Relations(int32_t index) const { return FRelations.Items(index); }
  vcl::TStringList& NameSpaces() { return FNameSpaces; }
  const vcl::TStringList& NameSpaces() const { return FNameSpaces; }
  const vcl::TStringList& ModelTypes() const { return FModelTypes; }
  void SetModelTypes(const vcl::TStringList& Value) { FModelTypes.Assign(Value); }

  // ObjectId 0 draws a new id.
  TModelObject* AddObject(const std::string& ObjectName, const std::string& NameSpace, TClassId ObjectId);
  // Empties classes, relations and namespaces and resets the id counters; the
  // domain types and the naming switch stay.
  void Clear();
  void DeleteObject(TModelObject* AObject);
  void DeleteObjects(const std::string& NameSpace);
  TModelObject* FindObject(const std::string& AnObjectName);
  TModelObject* FindObject(TClassId AnObjectId) const;
  TModelObject* GetObject(const std::string& ObjectName, const std::string& NameSpace);
  TModelObject* GetObject(TClassId AnObjectId) const;
  TModelAttribute* GetObjectAttribute(const std::string& AnObjectName, const std::string& AnAttributeName);
  TModelRelation* GetObjectRelation(const std::string& AnObjectName, const std::string& ARelationName);
  // The declared relation of that id.
  TModelRelation* GetRelation(int32_t RelationId) const;
  bool GetObjectRelations(const TModelObject* AnObject, TRelationTypes RelationType,
                          std::vector<TModelRelation*>& ARelations) const;
  // All or nothing: refused before anything changes.
  void RenameNameSpace(const std::string& OldName, const std::string& NewName);
  int32_t GetNewObjectId() { return ++FNewObjectId; }
  int32_t GetNewRelationId() { return ++FNewRelationId; }
  void SetNewObjectId(int32_t Value) {
    if (FNewObjectId < Value) FNewObjectId = Value;
  }
  void SetNewRelationId(int32_t Value) {
    if (FNewRelationId < Value) FNewRelationId = Value;
  }
  // "Tbl<n>" unused as a table name in any letter case, smallest n first.
  std::string AutoGenerateTableName() const;
  // "Fld<n>" unused as a column of any attribute of AObject, smallest n first.
  std::string AutoGenerateFieldName(const TModelObject* AObject) const;

 private:
  friend class TModelObject;
  friend class TModelRelation;
  friend class TModelAttribute;

  int32_t FNewRelationId = 0;
  TModelObjectList FObjects;
  TModelRelationList FRelations;
  int32_t FNewObjectId = 0;
  vcl::TStringList FNameSpaces;
  bool FAutoGenerateNames = false;
  vcl::TStringList FModelTypes;
};

}  // namespace zb
