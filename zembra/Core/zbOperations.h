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

namespace zb {

// What the operations on a model's tables share: the database manager whose
// adapter they use and the model (neither owned).
class TCommonOperations {
 public:
  TCommonOperations(TzbDatabaseManager* ADatabaseManager, TDomainModel* AModel)
      : FDatabaseManager(ADatabaseManager), FModel(AModel) {}
  virtual ~TCommonOperations() = default;
  TCommonOperations(const TCommonOperations&) = delete;
  TCommonOperations& operator=(const TCommonOperations&) = delete;

  TzbDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TDomainModel* Model() const { return FModel; }

 protected:
  TzbDatabaseManager* FDatabaseManager;
  TDomainModel* FModel;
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
  IDatabaseAdapter& Adapter();
};

}  // namespace zb
