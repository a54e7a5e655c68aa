// Unit zbQueryInfo: what the columns of a translated object query mean. Every
// object the query touches is a node of a tree (one root per FROM item, a child
// per relation step and per ancestor), and every column of the SQL result has a
// descriptor: an object id, a class id, an attribute or reference column of a
// node, an expression, or the link id of a master-detail query. The caller that
// opened the query owns the info together with its data set and frees it no
// later than the data set's fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "zembra/Core/zbModel.h"

namespace zb {

class TObjectInfo;
class TJoinExpressionItem;

class TFieldInfo {
 public:
  static constexpr const char* ClassName = "TFieldInfo";
  TFieldInfo(std::string AName, std::string AFieldName, bool AutoSelected, std::string ATableAlias,
             std::string ATableName)
      : FName(std::move(AName)),
        FFieldName(std::move(AFieldName)),
        FTableName(std::move(ATableName)),
        FTableAlias(std::move(ATableAlias)),
        FAutoSelected(AutoSelected) {}
  virtual ~TFieldInfo() = default;
  TFieldInfo(const TFieldInfo&) = delete;
  TFieldInfo& operator=(const TFieldInfo&) = delete;

  // The column's name for the caller.
  const std::string& Name() const { return FName; }
  // The result's field; nil before BindFields and for a descriptor without a column.
  vcl::TField* Field() const { return FField; }
  // The column of the table, or the expression text.
  const std::string& FieldName() const { return FFieldName; }
  // The node; nil for expressions and link ids.
  TObjectInfo* ObjectInfo() const { return FObjectInfo; }
  const std::string& TableName() const { return FTableName; }
  const std::string& TableAlias() const { return FTableAlias; }
  // The position of the column in the result, -1 when it is not part of it.
  int32_t FieldIndex() const { return FFieldIndex; }
  // Added by the translation, not asked for in the SELECT clause.
  bool AutoSelected() const { return FAutoSelected; }

 private:
  friend class TSelectQueryInfo;
  std::string FName;
  vcl::TField* FField = nullptr;
  std::string FFieldName;
  TObjectInfo* FObjectInfo = nullptr;
  std::string FTableName;
  std::string FTableAlias;
  int32_t FFieldIndex = -1;
  bool FAutoSelected;
};

// A class of descriptors to ask for: its name and a test of membership.
struct TFieldInfoClass {
  const char* ClassName;
  bool (*IsInstance)(const TFieldInfo&);
};
template <class T>
constexpr TFieldInfoClass FieldInfoClass() {
  return {T::ClassName, [](const TFieldInfo& f) { return dynamic_cast<const T*>(&f) != nullptr; }};
}

#define ZB_FIELD_INFO_CLASS(Name)                          \
  class Name : public TFieldInfo {                         \
   public:                                                 \
    static constexpr const char* ClassName = #Name;        \
    using TFieldInfo::TFieldInfo;                          \
  };
// A node's "ObjectId".
ZB_FIELD_INFO_CLASS(TObjectIdField)
// A root's "ClassId".
ZB_FIELD_INFO_CLASS(TClassIdField)
ZB_FIELD_INFO_CLASS(TChildIdField)
// A computed SELECT item; its field name is the translated text.
ZB_FIELD_INFO_CLASS(TExpressionField)
// The link id of a master-detail query.
ZB_FIELD_INFO_CLASS(TRelationIdField)
#undef ZB_FIELD_INFO_CLASS

class TAttributeField : public TFieldInfo {
 public:
  static constexpr const char* ClassName = "TAttributeField";
  TAttributeField(std::string AName, std::string AFieldName, bool AutoSelected, TModelAttribute* AModelAttribute)
      : TFieldInfo(std::move(AName), std::move(AFieldName), AutoSelected, "", ""), FModelAttribute(AModelAttribute) {}
  TModelAttribute* ModelAttribute() const { return FModelAttribute; }

 private:
  TModelAttribute* FModelAttribute;
};

class TReferenceField : public TFieldInfo {
 public:
  static constexpr const char* ClassName = "TReferenceField";
  TReferenceField(std::string AName, std::string AFieldName, bool AutoSelected, TModelRelation* AModelRelation)
      : TFieldInfo(std::move(AName), std::move(AFieldName), AutoSelected, "", ""), FModelRelation(AModelRelation) {}
  TModelRelation* ModelRelation() const { return FModelRelation; }

 private:
  TModelRelation* FModelRelation;
};

class TChildObjectInfo;

// A node: an object of the query, a root or one reached over a relation.
class TObjectInfo {
 public:
  // A root.
  TObjectInfo(std::string AName, std::string APath, TModelObject* AModelObject, std::string ATableAlias);
  virtual ~TObjectInfo();
  TObjectInfo(const TObjectInfo&) = delete;
  TObjectInfo& operator=(const TObjectInfo&) = delete;

  TModelObject* ModelObject() const { return FModelObject; }
  // The FROM alias of a root, the relation's name of a child.
  const std::string& Name() const { return FName; }
  const std::string& TableAlias() const { return FTableAlias; }
  bool IsRoot() const { return FIsRoot; }
  // The root's name, then "." and the relation name for each step; an ancestor
  // node carries the path of the node it belongs to.
  const std::string& Path() const { return FPath; }

  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TChildObjectInfo* Children(int32_t Index) const { return FChildren.at(static_cast<size_t>(Index)).get(); }
  int32_t FieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TFieldInfo* Fields(int32_t Index) const { return FFields.at(static_cast<size_t>(Index)); }

  // The direct child of that name; nil, or "Объект \"%s\" не найден".
  TChildObjectInfo* GetObject(const std::string& AName, bool RaiseExceptionOnFail) const;
  // The first descriptor whose field name matches without regard to case; nil,
  // or "Поле \"%s\" не найдено".
  TFieldInfo* GetField(const std::string& AFieldName, bool RaiseExceptionOnFail) const;
  TFieldInfo* GetField(const TFieldInfoClass& AFieldClass, bool RaiseExceptionOnFail) const;
  // The direct child over a generalization to the class of that full name;
  // raises "Не найден узел дерева, соответствующий базовому объекту".
  TChildObjectInfo* GetAncestor(const std::string& AObjectClassName) const;

 protected:
  TObjectInfo(std::string AName, std::string APath, TModelObject* AModelObject, std::string ATableAlias,
              bool AIsRoot);

 private:
  friend class TSelectQueryInfo;
  TModelObject* FModelObject;
  std::string FName;
  std::string FTableAlias;
  std::vector<std::unique_ptr<TChildObjectInfo>> FChildren;
  std::vector<TFieldInfo*> FFields;
  bool FIsRoot;
  std::string FPath;
};

// A node reached from its parent over a relation (an ancestor over a generalization).
class TChildObjectInfo : public TObjectInfo {
 public:
  TChildObjectInfo(TObjectInfo* AParentObject, TModelRelation* AModelRelation, std::string APath,
                   std::string ATableAlias);

  TObjectInfo* ParentObject() const { return FParentObject; }
  TModelRelation* ModelRelation() const { return FModelRelation; }
  const std::string& RelationTableAlias() const { return FRelationTableAlias; }
  // The JOIN item that sets this node's join kind and extra condition, or nil.
  TJoinExpressionItem* JoinExpressionItem() const { return FJoinExpressionItem; }
  void SetJoinExpressionItem(TJoinExpressionItem* Value) { FJoinExpressionItem = Value; }

 private:
  TObjectInfo* FParentObject;
  TModelRelation* FModelRelation;
  std::string FRelationTableAlias;
  TJoinExpressionItem* FJoinExpressionItem = nullptr;
};

class TSelectQueryInfo {
 public:
  TSelectQueryInfo() = default;
  ~TSelectQueryInfo();
  TSelectQueryInfo(const TSelectQueryInfo&) = delete;
  TSelectQueryInfo& operator=(const TSelectQueryInfo&) = delete;

  int32_t ObjectCount() const { return static_cast<int32_t>(FObjects.size()); }
  TObjectInfo* Objects(int32_t Index) const { return FObjects.at(static_cast<size_t>(Index)).get(); }
  // The root of that name (exact); nil, or "Объект \"%s\" не найден".
  TObjectInfo* GetObject(const std::string& AName, bool RaiseExceptionOnFail) const;
  // The first node of that name, each root and then its descendants depth-first;
  // raises "Объект не найден:" + the name.
  TObjectInfo* GetObject2(const std::string& AName) const;
  // The first descendant (never a root) with that path, depth-first; nil when none.
  TChildObjectInfo* FindObjectByPath(const std::string& APath) const;
  // A new root named AName with the next alias; raises "Неуникальное имя
  // корневого объекта: " + the name for a second root of that name.
  TObjectInfo* AddObject(const std::string& AName, TModelObject* AModelObject);
  // A new child named after the relation, for its target class; raises
  // "Неуникальное имя дочернего объекта: " + the name when the parent has one.
  TChildObjectInfo* AddChildObject(TObjectInfo* AParentObject, TModelRelation* AModelRelation,
                                   const std::string& APath);

  int32_t FieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TFieldInfo* Fields(int32_t Index) const { return FFields.at(static_cast<size_t>(Index)).get(); }
  int32_t TableCount() const { return FTableCount; }
  int32_t FieldIndexCount() const { return FFieldIndexCount; }
  // The first descriptor of the class; nil, or "Поле \"%s\" не найдено".
  TFieldInfo* GetField(const TFieldInfoClass& AFieldClass, bool RaiseExceptionOnFail) const;
  // Takes the descriptor for the node's table and alias; true when it opened a
  // new result column.
  bool AddField(TObjectInfo* AParentObject, std::unique_ptr<TFieldInfo> AField, bool NeedBindField);
  // Takes the descriptor. With NeedBindField it shares the column of an earlier
  // descriptor of the same alias and field name (false) or opens the next one
  // (true); without, it has no column (false).
  bool AddField(std::unique_ptr<TFieldInfo> AField, bool NeedBindField);
  // Ties every descriptor with a column to the result's field at its index.
  void BindFields(vcl::TDataSet* ADataSet);
  // Whether the table is the class table of a node or the link table of a node
  // reached over an aggregation.
  bool TableIsUsed(const std::string& TableName) const;

 private:
  std::string NewTableAlias();

  std::vector<std::unique_ptr<TObjectInfo>> FObjects;
  int32_t FTableCount = 0;
  std::vector<std::unique_ptr<TFieldInfo>> FFields;
  int32_t FFieldIndexCount = 0;
};

}  // namespace zb
