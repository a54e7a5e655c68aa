// Unit zbOperations: the operations on the object tables of a database.
//
// Layout of the object tables (an interface of the library: other programs read
// these tables):
//
// Class table: one per class that is not abstract, named by its TableName, with
// the columns, in this order,
//   "ObjectId"   ftAutoInc  the row's key: the object's id as an instance of this class
//   "OwnerId"    ftInteger  for a part of a composition: its owner's ObjectId in the
//                           table of the class that declares the composition
//   "RelationId" ftInteger  the Id of that composition
//   "ClassId"    ftInteger  the Id of the object's actual class, in every row of the object
//   attributes              every attribute that is not calculated and is declared by
//                           the class or inherited from an abstract class: its field
//                           type and size, named by its FieldName
//   references   ftInteger  every reference (an aggregation of at most one target)
//                           declared by the class or inherited from an abstract class:
//                           the target's ObjectId in the target class's table
//   "ChildId"    ftInteger  only for a class with subclasses: in an ancestor part of
//                           an object, the ObjectId of its row in its actual class's table
//   ancestors    ftInteger  one per entry of AncestorRelations, named by the
//                           generalization's FieldName: the same object's ObjectId in
//                           that ancestor's table (Null for an abstract ancestor)
// and the indexes "zbPrimaryIdx" on ObjectId (primary, unique), "zbOwnerIdx" on
// OwnerId;RelationId, and "zbIndex<n>" for the n-th index definition of the class.
//
// Link table: one per aggregation that is not a reference, named by the declared
// relation's TableName: "Id" ftAutoInc (the link id), "OwnerId", "ObjectId",
// "RelationId" ftInteger (parent id as an instance of the declaring class, child id
// as an instance of the target class, the relation's Id), with the indexes
// "Primary" on Id (primary, not unique) and "IDS_INDEX" on OwnerId;ObjectId;RelationId.
// Reads always filter on RelationId, so relations may share one table.
//
// Compositions, references and generalizations have no table of their own.
// Sizes are 0 except for attribute columns; no column is required.
//
// An abstract class has no table and no row. A relation that would have to hold
// the id of an object as an instance of an abstract class has no storage in this
// layout: one whose target is abstract, and an aggregation that is not a
// reference or a composition declared by an abstract class. The generation
// refuses such a model before it creates any table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbTypes.h"

namespace zb {

class TRelation;
class TzbDatabase;

// How a deletion treats the objects that refer to the object: refuse while there
// are any, delete them first, or leave them.
enum TDeleteMode { dmCheckParents, dmDeleteParents, dmIgnoreParents };

// What the operations on a model's tables share: the database manager whose
// adapter they use and the model (neither owned).
//
// An object has one row in the table of its actual class and one in the table
// of every concrete ancestor; its id as an instance of a class is its ObjectId
// there. Links store ids as instances of the classes the relation declares. A
// relation inherited from a concrete class is used through the declaring class
// (with the object's id there); one inherited from an abstract class is a column
// of the holding class's own table and is used there.
class TCommonOperations {
 public:
  TCommonOperations(TzbDatabaseManager* ADatabaseManager, TDomainModel* AModel)
      : FDatabaseManager(ADatabaseManager), FModel(AModel) {}
  virtual ~TCommonOperations() = default;
  TCommonOperations(const TCommonOperations&) = delete;
  TCommonOperations& operator=(const TCommonOperations&) = delete;

  TzbDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TDomainModel* Model() const { return FModel; }

  // The id of the object AObjectId of AModelObject as an instance of its ancestor.
  int32_t GetAncestorObject(TModelObject* AModelObject, TModelObject* AParentObject, int32_t AObjectId);
  int32_t GetObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId, int32_t ARelationId);
  void GetReferencedObjects(TModelRelation* AModelRelation, int32_t AParentObjectId, TOIDList& AChildObjects);
  void GetReferencingObjects(TModelRelation* AModelRelation, int32_t AObjectId, TOIDList& AObjects);
  // Adds every object referring to the object (and, unless Immediate, those
  // referring to them, and so on); a reference of the object to itself is left out.
  void GetReferencingObjects(const std::string& AClassName, int32_t AObjectId, TzbObjectRefList& AObjects,
                             bool Immediate);
  bool HasReferencingObjects(TModelObject* AModelObject, int32_t AObjectId);
  bool HasReferencingObjects(TModelRelation* AModelRelation, int32_t AChildObjectId);
  TzbDataSetPtr GetObjectDataSet(TModelObject* AModelObject, int32_t AObjectId);

 protected:
  // The relation to use for an inherited copy, with the parent id translated.
  TModelRelation* ResolveRelation(TModelRelation* AModelRelation, int32_t& AParentObjectId);
  // The relations through which other rows refer to rows of the class.
  void CandidateRelations(const TModelObject* AModelObject, std::vector<TModelRelation*>& ARelations) const;
  // The object's actual class and its id there, read from ClassId and ChildId.
  void MostDerived(TModelObject*& AModelObject, int32_t& AObjectId);
  // Whether two class-and-id pairs are rows of one object.
  bool SameObject(TModelObject* A, int32_t AId, TModelObject* B, int32_t BId);
  // Every row of the object: its actual class's first, then its concrete ancestors'.
  void ObjectParts(TModelObject* AModelObject, int32_t AObjectId,
                   std::vector<std::pair<TModelObject*, int32_t>>& AParts);

  TzbDatabaseManager* FDatabaseManager;
  TDomainModel* FModel;
};

// Creates, relates and deletes objects on their tables. Every operation stops at
// its first exception; rows written before stay until the caller's transaction
// is rolled back.
class TObjectOperations : public TCommonOperations {
 public:
  using TCommonOperations::TCommonOperations;

  // The new object's ObjectId in the table of AModelObject.
  int32_t CreateObject(TModelObject* AModelObject);
  int32_t CreateObjectInstance(TModelObject* AModelObject, TClassId AClassId, int32_t ARealObjectId);
  void CreateParentInstance(TModelRelation* AModelRelation, TClassId AClassId, int32_t ARealObjectId,
                            int32_t AObjectId);
  void CreateObjectRelations(TModelObject* AModelObject, int32_t AObjectId);
  // The link id (0 when nothing was linked); a child 0 asks a composition for a new part.
  int32_t CreateObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId, int32_t AChildObjectId);
  void UpdateObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId, int32_t ARelationId,
                            int32_t ANewChildObjectId);
  // An id of the object as an instance of an ancestor is taken to its actual class first.
  void DeleteObject(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode DeleteMode);
  void DeleteObjects(TModelObject* AModelObject, const TOIDList& AObjects);
  void DeleteObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId, int32_t AChildObjectId,
                            int32_t ARelationId, bool DeleteWithChildObjects);
  void DeleteObjectRelations(TModelObject* AModelObject, int32_t AObjectId);
  void DeleteChildObject(TModelRelation* AModelRelation, int32_t AParentObjectId, int32_t AChildObjectId);
  // Deletes every object referring to any row of the object, directly or through a chain.
  void DeleteReferencingObjects(const std::string& AClassName, int32_t AObjectId);
  void DeleteObjectInstance(TModelObject* AModelObject, int32_t AObjectId);
  void GetObjectOwner(TModelObject* ChildObject, int32_t ChildObjectId, int32_t& ParentObjectId,
                      int32_t& RelationId);
  void SetObjectOwner(TModelObject* ChildObject, int32_t ChildObjectId, int32_t ParentObjectId,
                      int32_t RelationId);
  // Whether every relation of the object holds between its minimum and maximum
  // number of objects; the first that does not is named in AErrorMsg.
  bool IsValidObject(TzbDatabase* ADatabase, const std::string& AClassName, int32_t AObjectId,
                     std::string& AErrorMsg);

 private:
  // Links the ancestor parts above AModelRelation into the row RowObjectId of
  // ARowObject, going through abstract classes to their concrete ancestors.
  void LinkParents(TModelRelation* AModelRelation, TModelObject* ARowObject, TClassId AClassId,
                   int32_t ARealObjectId, int32_t RowObjectId);
  // One row of an object and its ancestor rows, as the class and id say.
  void DeletePart(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode DeleteMode);
  // The ancestor rows (deleted in AncestorMode), then the object's own row.
  void DeleteInstance(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode AncestorMode);
};

using TBeforeGenerateDatabaseEvent = std::function<void()>;
using TAfterGenerateDatabaseEvent = std::function<void(bool Success)>;
using TGenerateDatabaseProgressEvent = std::function<void(int32_t Step, int32_t Max)>;

// The columns of one additional index of a class table, joined with ";".
struct TIndexedField {
  std::string Fields;
  bool Unique = false;
};
using TIndexedFields = std::vector<TIndexedField>;

// Creates the tables of a model through the database manager's adapter.
//
// Index definitions (IndexedAttributes), one index per line, empty lines skipped:
//   ["*"] class full name "=" member {";" member}
// "*" makes the index unique. Blanks around the class name and around the whole
// member list are dropped; the members are taken as written and must be
// attributes or references of the class (names compared exactly); the index
// columns are their FieldNames.
class TDatabaseOperations : public TCommonOperations {
 public:
  using TCommonOperations::TCommonOperations;

  TBeforeGenerateDatabaseEvent OnBeforeGenerateDatabase;
  TAfterGenerateDatabaseEvent OnAfterGenerateDatabase;
  TGenerateDatabaseProgressEvent OnGenerateDatabaseProgress;

  // Every class table and link table of the model, not in a transaction. With
  // RebuildAllTables existing tables are created again (the adapter replaces
  // them); without, only missing tables are created. With a SourceDatabase each
  // created table is filled with the rows of its namesake there.
  // OnAfterGenerateDatabase tells whether it succeeded; a failure is raised on.
  void GenerateDatabase(const vcl::TStrings* IndexedAttributes, bool RebuildAllTables,
                        IDatabaseAdapter* SourceDatabase);
  // The class table and the link tables of one class. Any failure is raised as
  // "Ошибка генерации таблиц объекта ..." naming the class.
  void BuildObjectTables(TModelObject* AModelObject, const vcl::TStrings* IndexedAttributes,
                         IDatabaseAdapter* SourceDatabase, bool RebuildAllTables);
  void BuildObjectTable(TModelObject* ModelObject, const TIndexedFields& IndexedFields,
                        IDatabaseAdapter* SourceDatabase);
  void BuildRelationTable(const std::string& TableName, IDatabaseAdapter* SourceDatabase);
  void CreateTable(const std::string& TableName, vcl::TFieldDefs& FieldDefs, vcl::TIndexDefs& IndexDefs,
                   IDatabaseAdapter* SourceDatabase);
  // The class's index column lists, from the lines that name it.
  void GetIndexedFields(const TModelObject* ModelObject, const vcl::TStrings& IndexedAttributes,
                        TIndexedFields& IndexedFields);

 private:
  // Refuses a model with a relation that has no storage because of an abstract
  // class (see the layout above).
  void CheckAbstractRelations();
  // Refuses a table or column name that could end its delimiters in a statement
  // text (a delimiter, a quote or a control character).
  void CheckStoredNames();
  IDatabaseAdapter& Adapter();
};

}  // namespace zb
