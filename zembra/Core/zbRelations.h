// Unit zbRelations: the relation mappers. Each kind of relation is stored its
// own way (see the table layout in zbOperations.h): an aggregation in a link
// table, a composition in the part's row, a reference in a column of the source
// row, a generalization in the ancestor columns of the descendant row. A mapper
// hides the difference behind the operations of TRelation. Mappers are made per
// use by CreateRelation and freed by the caller.
//
// Parent and child ids are ids as instances of the relation's source and target
// classes. A link id is the link row's "Id" for an aggregation and the part's
// ObjectId for a composition; references and generalizations do not use it.
// Statements are written in the internal notation ({Table}, [Field]).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbObjectQuery.h"

namespace zb {

class TRelation {
 public:
  TRelation(TzbDatabaseManager* ADatabaseManager, TModelRelation* AModelRelation)
      : FDatabaseManager(ADatabaseManager), FModelRelation(AModelRelation) {}
  virtual ~TRelation() = default;
  TRelation(const TRelation&) = delete;
  TRelation& operator=(const TRelation&) = delete;

  TzbDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TModelRelation* ModelRelation() const { return FModelRelation; }
  TModelObject* SourceObject() const { return FModelRelation->SourceObject(); }
  TModelObject* TargetObject() const { return FModelRelation->TargetObject(); }

  // The link id of the new link.
  virtual int32_t CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) = 0;
  // The rows that refer to the child; the first column is the referring id.
  virtual TzbDataSetPtr GetReferencingObjects(int32_t AChildObjectId) = 0;
  virtual void UpdateRelation(int32_t ParentObjectId, int32_t RelationId, int32_t NewChildId) = 0;
  virtual void DeleteRelation(int32_t ParentObjectId, int32_t ChildObjectId, int32_t RelationId) = 0;
  virtual bool HasReferencingObjects(int32_t AChildObjectId) = 0;
  // The children of the parent: the child id first, for an aggregation the link
  // id second; null when there are none to read.
  virtual TzbDataSetPtr GetReferencedObjects(int32_t ParentObjectId) = 0;
  // The child id of one link.
  virtual int32_t GetRelation(int32_t ParentObjectId, int32_t RelationId) = 0;
  virtual std::string GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                                  const std::string& ParentTable, const std::string& ChildTable,
                                  TJoinType JoinType, const std::string& AdditionalConditions) = 0;
  // A condition with one "%s" place for the master's id.
  virtual std::string GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                          std::string& RelationIdTable, std::string& RelationIdFieldName) = 0;

 protected:
  TzbQueryManager& Queries() const { return FDatabaseManager->Queries(); }
  TzbTableManager& Tables() const { return FDatabaseManager->Tables(); }
  // The relation's Id, as a value.
  vcl::Variant IdValue() const;

  TzbDatabaseManager* FDatabaseManager;
  TModelRelation* FModelRelation;
};

// The kind of mapper for the relation's type; raises "Неверный тип связи" for
// any other type.
std::unique_ptr<TRelation> CreateRelation(TModelRelation* AModelRelation, TzbDatabaseManager* ADatabaseManager);

// Link-table aliases: "R_<n>", counted over the process and set back to 0 when
// an object query is translated.
extern int32_t AliasCount;
std::string NewTableAlias();

// One side of a join condition: a column (written "{table}.[column]") or a number.
using TJoinMember = std::variant<std::string, int32_t>;
using TJoinedFields = std::vector<std::pair<TJoinMember, TJoinMember>>;
std::string JoinTables(const std::string& LeftExpression, const std::string& RightExpression,
                       TJoinType JoinType, const std::string& LeftTable, const std::string& RightTable,
                       const TJoinedFields& JoinedFields, const std::string& AdditionalConditions);

// An aggregation that is not a reference: one row per link in the link table.
class TAggregationRelation : public TRelation {
 public:
  TAggregationRelation(TzbDatabaseManager* ADatabaseManager, TModelRelation* AModelRelation);
  const std::string& RelationTableAlias() const { return FRelationTableAlias; }

  int32_t CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) override;
  TzbDataSetPtr GetReferencingObjects(int32_t AChildObjectId) override;
  void UpdateRelation(int32_t ParentObjectId, int32_t RelationId, int32_t NewChildId) override;
  void DeleteRelation(int32_t ParentObjectId, int32_t ChildObjectId, int32_t RelationId) override;
  bool HasReferencingObjects(int32_t AChildObjectId) override;
  TzbDataSetPtr GetReferencedObjects(int32_t ParentObjectId) override;
  int32_t GetRelation(int32_t ParentObjectId, int32_t RelationId) override;
  std::string GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                          const std::string& ParentTable, const std::string& ChildTable, TJoinType JoinType,
                          const std::string& AdditionalConditions) override;
  std::string GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                  std::string& RelationIdTable, std::string& RelationIdFieldName) override;

 private:
  std::string FRelationTableAlias;
};

// A composition: the part's row holds its owner ("OwnerId") and the relation
// ("RelationId").
class TCompositionRelation : public TRelation {
 public:
  using TRelation::TRelation;
  // For the owner of a part of AModelObject, without a relation.
  TCompositionRelation(TzbDatabaseManager* ADatabaseManager, TModelObject* AModelObject)
      : TRelation(ADatabaseManager, nullptr), FModelObject(AModelObject) {}

  // 0 and 0 when the row is missing or not a part.
  void GetOwner(int32_t ChildObjectId, int32_t& ParentObjectId, int32_t& RelationId);
  // A ParentObjectId of 0 clears both columns.
  void SetOwner(int32_t ChildObjectId, int32_t ParentObjectId, int32_t RelationId);

  int32_t CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) override;
  TzbDataSetPtr GetReferencingObjects(int32_t AChildObjectId) override;
  void UpdateRelation(int32_t ParentObjectId, int32_t RelationId, int32_t NewChildId) override;
  void DeleteRelation(int32_t ParentObjectId, int32_t ChildObjectId, int32_t RelationId) override;
  bool HasReferencingObjects(int32_t AChildObjectId) override;
  TzbDataSetPtr GetReferencedObjects(int32_t ParentObjectId) override;
  int32_t GetRelation(int32_t ParentObjectId, int32_t RelationId) override;
  std::string GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                          const std::string& ParentTable, const std::string& ChildTable, TJoinType JoinType,
                          const std::string& AdditionalConditions) override;
  std::string GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                  std::string& RelationIdTable, std::string& RelationIdFieldName) override;

 private:
  TModelObject* FModelObject = nullptr;
};

// A reference (an aggregation of at most one target): a column of the source row.
class TReferenceRelation : public TRelation {
 public:
  using TRelation::TRelation;

  int32_t CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) override;
  TzbDataSetPtr GetReferencingObjects(int32_t AChildObjectId) override;
  void UpdateRelation(int32_t ParentObjectId, int32_t RelationId, int32_t NewChildId) override;
  void DeleteRelation(int32_t ParentObjectId, int32_t ChildObjectId, int32_t RelationId) override;
  bool HasReferencingObjects(int32_t AChildObjectId) override;
  TzbDataSetPtr GetReferencedObjects(int32_t ParentObjectId) override;
  int32_t GetRelation(int32_t ParentObjectId, int32_t RelationId) override;
  std::string GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                          const std::string& ParentTable, const std::string& ChildTable, TJoinType JoinType,
                          const std::string& AdditionalConditions) override;
  std::string GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                  std::string& RelationIdTable, std::string& RelationIdFieldName) override;
};

// A generalization: the descendant row's ancestor columns.
class TGeneralizationRelation : public TRelation {
 public:
  using TRelation::TRelation;

  // The ancestor column of AModelRelation in the row AObjectId of AModelObject's
  // table; raises "Исходный объект не найден" without that row. Null reads as 0.
  int32_t GetAncestor(TModelObject* AModelObject, int32_t AObjectId, TModelRelation* AModelRelation);
  // Writes the ancestor id and the ancestor row's own ancestor columns into the
  // row RowObjectId of ARowObject's table: the source class's table, or that of a
  // concrete class below an abstract source. Ancestor columns of abstract
  // ancestors stay Null.
  void LinkAncestor(TModelObject* ARowObject, int32_t RowObjectId, int32_t AncestorObjectId);

  int32_t CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) override;
  TzbDataSetPtr GetReferencingObjects(int32_t AChildObjectId) override;
  void UpdateRelation(int32_t ParentObjectId, int32_t RelationId, int32_t NewChildId) override;
  void DeleteRelation(int32_t ParentObjectId, int32_t ChildObjectId, int32_t RelationId) override;
  bool HasReferencingObjects(int32_t AChildObjectId) override;
  TzbDataSetPtr GetReferencedObjects(int32_t ParentObjectId) override;
  int32_t GetRelation(int32_t ParentObjectId, int32_t RelationId) override;
  std::string GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                          const std::string& ParentTable, const std::string& ChildTable, TJoinType JoinType,
                          const std::string& AdditionalConditions) override;
  std::string GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                  std::string& RelationIdTable, std::string& RelationIdFieldName) override;
};

}  // namespace zb
