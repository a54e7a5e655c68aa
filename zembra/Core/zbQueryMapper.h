// Unit zbQueryMapper: object queries translated into SQL and opened.
//
// An object query is a SELECT statement (see zbObjectQuery.h) naming classes,
// attributes and relation paths in square brackets: FROM [Class] alias, [Name],
// [Company.Title], [P.OID#], [OWNER#], [P.*], OID(P), and JOIN items choosing the
// join of a relation path. The translation builds the tree of the objects it
// touches (zbQueryInfo.h), writes the SQL in the internal delimiter notation,
// joins related and ancestor objects with the relation mappers' join texts, adds
// the system columns the object data sets need (object ids, class id, reference
// columns) unless the query aggregates, and can restrict the result to the
// children of a master object.
//
// References and OID( inside string literals are text. An abstract ancestor has
// no node and no join: its members are columns of the object's own table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zembra/Core/zbObjectQuery.h"
#include "zembra/Core/zbOperations.h"
#include "zembra/Core/zbQueryInfo.h"

namespace zb {

// The relation of a master class whose targets a query is restricted to.
class TMasterDetailRelation {
 public:
  TMasterDetailRelation(std::string AObjectClassName, std::string AObjectRelationName)
      : FObjectClassName(std::move(AObjectClassName)), FObjectRelationName(std::move(AObjectRelationName)) {}
  virtual ~TMasterDetailRelation() = default;
  const std::string& ObjectClassName() const { return FObjectClassName; }
  const std::string& ObjectRelationName() const { return FObjectRelationName; }

 private:
  std::string FObjectClassName;
  std::string FObjectRelationName;
};

// The master id is the master data source's field of that name, bound by the
// adapter as the parameter ":<name>"; the result follows the master's record.
class TDynamicMasterDetailRelation : public TMasterDetailRelation {
 public:
  TDynamicMasterDetailRelation(std::string AObjectClassName, std::string AObjectRelationName,
                               std::string AMasterFieldName)
      : TMasterDetailRelation(std::move(AObjectClassName), std::move(AObjectRelationName)),
        FMasterFieldName(std::move(AMasterFieldName)) {}
  const std::string& MasterFieldName() const { return FMasterFieldName; }

 private:
  std::string FMasterFieldName;
};

// A fixed master id.
class TStaticMasterDetailRelation : public TMasterDetailRelation {
 public:
  TStaticMasterDetailRelation(std::string AObjectClassName, std::string AObjectRelationName,
                              int32_t AParentObjectId)
      : TMasterDetailRelation(std::move(AObjectClassName), std::move(AObjectRelationName)),
        FParentObjectId(AParentObjectId) {}
  int32_t ParentObjectId() const { return FParentObjectId; }

 private:
  int32_t FParentObjectId;
};

class TSelectQueryMapper : public TCommonOperations {
 public:
  TSelectQueryMapper(TzbDatabaseManager* ADatabaseManager, TDomainModel* AModel);

  // "SELECT <attributes> FROM [<class>]", with "\rWHERE <filter>" and
  // "\rORDER BY <order>" when given, opened by OpenObjectQuery.
  TzbDataSetPtr OpenObjectDataSet(const std::string& ADefaultNameSpace, const std::string& AObjectClassName,
                                  const std::string& AObjectAttributes, const std::string& AObjectFilter,
                                  const std::string& AObjectOrder, std::unique_ptr<TSelectQueryInfo>& AQueryInfo,
                                  const TMasterDetailRelation* AMasterDetailRelation,
                                  vcl::TDataSource* AMasterDataSource);
  // Translates and opens the query; AQueryInfo receives what its columns mean,
  // bound to the result's fields. Names without "::" get the default namespace.
  // Nothing stays open when it fails.
  TzbDataSetPtr OpenObjectQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                                std::unique_ptr<TSelectQueryInfo>& AQueryInfo,
                                const TMasterDetailRelation* AMasterDetailRelation,
                                vcl::TDataSource* AMasterDataSource);

  bool AllowSelectSystemFields() const { return FAllowSelectSystemFields; }
  TObjectSelectQuery* ObjectQuery() const { return FObjectQuery.get(); }
  // The query being translated; nil between queries.
  TSelectQueryInfo* QueryInfo() const { return FQueryInfo.get(); }
  // The SQL of the last translation, in the internal notation.
  TSelectQuery* SQLQuery() const { return FSQLQuery.get(); }

 private:
  void ProcessQuery(const std::string& DefaultNameSpace, const TMasterDetailRelation* MasterDetailRelation);
  void ProcessFromPart(const std::string& DefaultNameSpace);
  void ProcessSelectPart();
  void ProcessJoinPart();
  void ProcessQueryTree();
  std::string VisitNode(TObjectInfo* Node, const std::string& CurrExpression);
  void ProcessSystemFunctions();
  std::string ProcessOIDs(const std::string& Expression);
  void ProcessMasterDetail(const TMasterDetailRelation& MasterDetailRelation);
  std::string ProcessQueryPart(const std::string& Expression, bool AutoSelectField);

  TObjectInfo* SelectObject(const std::string& AObjectName, const std::string& AObjectAlias);
  TChildObjectInfo* SelectRelation(TObjectInfo* AParentObject, TModelRelation* ARelation);
  void SelectAncestors(TObjectInfo* AObject);
  void SelectSystemFields(TObjectInfo* AObject);
  void SelectObjectIdField(TObjectInfo* AObject);
  void SelectClassIdField(TObjectInfo* AObject);
  void SelectReferenceField(TObjectInfo* AObject, TModelRelation* ARelation, const std::string& AName,
                            bool AutoSelected);
  void SelectAttributeField(TObjectInfo* AObject, TModelAttribute* AAttribute, const std::string& AName,
                            bool AutoSelected);
  void SelectExpressionField(const std::string& AName, const std::string& AExpression);
  void SelectRelationIdField(const std::string& ATableAlias, const std::string& AFieldName);
  // The object and last element of a bracketed reference's content.
  void MapAttribute(const std::string& AttributePath, TObjectInfo*& AObjectInfo, std::string& AttributeName);
  // The node that holds the column of a member declared by ADeclaring.
  TObjectInfo* HolderOf(TObjectInfo* AObject, TModelObject* ADeclaring) const;

  bool FAllowSelectSystemFields = true;
  int32_t FFieldId = 0;
  std::unique_ptr<TObjectSelectQuery> FObjectQuery;
  std::unique_ptr<TSelectQueryInfo> FQueryInfo;
  std::unique_ptr<TSelectQuery> FSQLQuery;
};

}  // namespace zb
