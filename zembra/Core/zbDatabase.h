// Unit zbDatabase: the object space of one model component.
//
// TzbDatabase is a facade over a domain model and a database adapter: every
// operation looks the class or relation up by name and hands the work to the
// database manager, the object operations or the query mapper it owns. Changing
// operations run in a nested transaction of the database manager and are rolled
// back on any failure. Posts and deletes on the cached class tables, and changes
// that a host reports, go to the registered data-set listeners, batched between
// BeginUpdate and EndUpdate.
//
// Lifetime: the object database is reference counted; the model component and
// every proxy handed out hold it. The domain model is shared with the model
// component, so an interface kept after the component is gone never reaches a
// freed model; once the component has detached, the operations that need the
// database raise "Не задан адаптер БД".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes/Lists.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbOperations.h"
#include "zembra/Core/zbQueryMapper.h"
#include "zembra/Core/zbTypes.h"

namespace zb {

class TzbClass;
class TzbObject;

// Counted implementation of one or more library interfaces: the last release
// destroys the object. Objects of this kind are created with new; the first
// counted reference (TzbRef) takes ownership. QueryInterface answers nothing
// unless a derived class says otherwise.
template <class... Interfaces>
class TzbInterfaced : public Interfaces... {
 public:
  TzbInterfaced() = default;
  TzbInterfaced(const TzbInterfaced&) = delete;
  TzbInterfaced& operator=(const TzbInterfaced&) = delete;
  virtual ~TzbInterfaced() = default;

  int32_t QueryInterface(const vcl::TGUID&, void** obj) override {
    if (obj) *obj = nullptr;
    return vcl::E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override {
    int32_t r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return FRefCount.load(); }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// Makes the proxy of one object of a class: the library's TzbObject or an
// application's subclass of it (see ObjectClassOf).
using TzbObjectClass = TzbObject* (*)(TzbClass* AParentClass, int32_t AnObjectId);

using TDeleteObjectEvent = std::function<void(TModelObject* AModelObject, int32_t AObjectId)>;
using TDeleteObjectErrorEvent = std::function<void(TModelObject* AModelObject, int32_t AObjectId)>;
using TValidateObjectEvent = std::function<void(TModelObject* AModelObject, int32_t AObjectId)>;
using TOnCalcAttributeEvent =
    std::function<void(int32_t AObjectId, TModelAttribute* AModelAttribute, vcl::Variant& Value)>;

// The model component's handlers.
struct TzbDatabaseEvents {
  TAfterGenerateDatabaseEvent OnAfterGenerateDatabase;
  TBeforeGenerateDatabaseEvent OnBeforeGenerateDatabase;
  TGenerateDatabaseProgressEvent OnGenerateDatabaseProgress;
  TDeleteObjectEvent OnDeleteObject;
  TDeleteObjectErrorEvent OnDeleteObjectError;
  TValidateObjectEvent OnValidateObject;
  TOnCalcAttributeEvent OnCalcAttribute;
};

class TzbDatabase : public TzbInterfaced<IzbObjectSpace, IzbDatabase> {
 public:
  // Keeps a share of the model and a copy of the events. Create with new and
  // hold through TzbRef.
  TzbDatabase(std::shared_ptr<TDomainModel> AModel, const TzbDatabaseEvents& ADatabaseEvents);
  ~TzbDatabase() override;

  TObjectOperations& ObjectOperations() { return *FObjectOperations; }
  TzbDatabaseManager& DatabaseManager() { return *FDatabaseManager; }
  TSelectQueryMapper& QueryMapper() { return *FQueryMapper; }
  IDatabaseAdapter* Adapter() const { return FAdapter; }
  TDomainModel* Model() const { return FModel.get(); }
  const std::shared_ptr<TDomainModel>& SharedModel() const { return FModel; }
  bool IsUpdating() const { return FUpdateLevel > 0; }
  bool GetIsUpdating() const { return IsUpdating(); }
  const TzbDatabaseEvents& DatabaseEvents() const { return FDatabaseEvents; }

  // ---- connection
  // A different adapter goes to the database manager (new table and query
  // managers); the table manager's changes come to ClassTableDataChange.
  void SetAdapter(IDatabaseAdapter* Value);
  void Open();
  // Drops the collected changes, then closes the database.
  void Close();
  // What the model component calls when it goes: no adapter, no events. The
  // object database stays usable as an interface; its database operations
  // raise "Не задан адаптер БД".
  void Detach();

  // ---- generation
  void GenerateDatabase(const vcl::TStrings* IndexedAttributes, bool RebuildAllTables,
                        IDatabaseAdapter* SourceDatabase);
  void GenerateObjectTables(const std::string& AClassName, const vcl::TStrings* ADomainTypes,
                            const vcl::TStrings* IndexedAttributes);

  // ---- IzbObjectSpace
  TzbRef<IzbClass> GetClasses(const std::string& AClassName) override;
  void StartTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;
  bool InTransaction() override;
  // A new object of the class, as its proxy (CreateClassObject).
  TzbRef<IzbObject> CreateObject(const std::string& AClassName) override;
  TzbRef<IzbObject> GetObject(const std::string& AClassName, int32_t ObjectId) override;
  TzbRef<IzbObject> GetObject(TModelObject* AModelObject, int32_t ObjectId) override;

  // ---- IzbDatabase
  TDomainModel* GetModel() override { return FModel.get(); }
  void DataSetChanged(const std::string& ATableName, vcl::TDataSet* ADataSet) override;
  void RegisterDataSetChangeListener(IDataSetChangeListener* Listener) override;
  void UnRegisterDataSetChangeListener(IDataSetChangeListener* Listener) override;

  // ---- changing operations (bracketed in a transaction unless noted)
  // The new object's id.
  int32_t CreateObjectId(const std::string& AClassName);
  // Creates a part or target and its link; the new link's id.
  int32_t CreateObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                               int32_t AParentObjectId);
  int32_t AddChildObject(const std::string& AClassName, const std::string& ARelationName, int32_t AParentObjectId,
                         int32_t AChildObjectId);
  // A refused delete rolls back; with OnDeleteObjectError assigned that handler
  // runs and the caller receives the silent EAbort, otherwise EDeleteObjectError.
  void DeleteObject(const std::string& AClassName, int32_t AObjectId, bool WithParents);
  void DeleteObjects(const std::string& AClassName, const TOIDList& AnObjects);
  void DeleteObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                            int32_t AParentObjectId, int32_t AChildObjectId, int32_t ARelationId);
  void RemoveChildObject(const std::string& AClassName, const std::string& ARelationName, int32_t AParentObjectId,
                         int32_t AChildObjectId, int32_t ARelationId);
  void DeleteObjectRelations(const std::string& AClassName, int32_t AObjectId);
  // Not bracketed.
  void UpdateObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                            int32_t AParentObjectId, int32_t ARelationId, int32_t ANewChildObjectId);
  // Not bracketed.
  void SetObjectOwner(const std::string& ChildObjectClass, int32_t ChildObjectId, int32_t ParentObjectId,
                      int32_t RelationId);

  // ---- reading operations
  void GetObjectOwner(const std::string& ChildObjectClass, int32_t ChildObjectId, int32_t& ParentObjectId,
                      int32_t& RelationId);
  // The child id of one link.
  int32_t GetObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                            int32_t AParentObjectId, int32_t ARelationId);
  int32_t GetAncestorObject(TModelObject* AModelObject, TModelObject* AParentObject, int32_t AObjectId);
  // The id of the object's row in the table of a direct parent class.
  int32_t GetAncestor(TModelObject* AModelObject, int32_t AObjectId, const std::string& AParentClassName);
  void GetReferencingObjects(const std::string& AClassName, int32_t AObjectId, TzbObjectRefList& AObjects,
                             bool ImmediateObjects);
  // The object's row of the class table that holds the attribute (an
  // ancestor's row for an attribute a concrete ancestor declares); FieldName
  // receives its column. The caller owns the data set.
  TzbDataSetPtr GetObjectAttributeField(const std::string& AClassName, const std::string& AttributeName,
                                        int32_t AObjectId, std::string& FieldName);
  // The cached, editable class table; not the caller's.
  vcl::TDataSet* GetClassTable(const std::string& AClassName);
  void CalculateAttribute(int32_t AObjectId, TModelAttribute* AModelAttribute, vcl::Variant& Value);
  void CustomValidateObject(TModelObject* AModelObject, int32_t AObjectId);

  // ---- object queries (the caller owns the data set and the query info)
  TzbDataSetPtr OpenQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                          std::unique_ptr<TSelectQueryInfo>& AQueryInfo, vcl::TDataSource* AMasterDataSource);
  TzbDataSetPtr OpenChildQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                               const std::string& AMasterObjectClassName,
                               const std::string& AMasterObjectRelationName, vcl::TDataSource* AMasterDataSource,
                               const std::string& AMasterFieldName, std::unique_ptr<TSelectQueryInfo>& AQueryInfo);
  TzbDataSetPtr OpenObjectDataSet(const std::string& ADefaultNameSpace, const std::string& AObjectClassName,
                                  const std::string& AObjectAttributes, const std::string& AObjectFilter,
                                  const std::string& AObjectOrder, std::unique_ptr<TSelectQueryInfo>& AQueryInfo);
  // The targets of the relation for the master data source's current record.
  TzbDataSetPtr OpenChildObjectDataSet(const std::string& ADefaultNameSpace, const std::string& AObjectClassName,
                                       const std::string& AObjectRelationName,
                                       const std::string& AChildObjectAttributes, const std::string& AObjectFilter,
                                       const std::string& AObjectOrder, vcl::TDataSource* AMasterDataSource,
                                       const std::string& AMasterFieldName,
                                       std::unique_ptr<TSelectQueryInfo>& AQueryInfo);
  // The targets of the relation for one master object.
  TzbDataSetPtr OpenChildObjectDataSet(const std::string& ADefaultNameSpace, const std::string& AObjectClassName,
                                       const std::string& AObjectRelationName,
                                       const std::string& AChildObjectAttributes, const std::string& AObjectFilter,
                                       const std::string& AObjectOrder, int32_t AMasterObjectId,
                                       std::unique_ptr<TSelectQueryInfo>& AQueryInfo);
  void GetObjects(const std::string& AObjectClassName, TOIDList& AObjects, const std::string& AObjectFilter,
                  const std::string& AObjectOrder);
  // Child ids with their link ids; a reference gives at most one id and
  // ignores filter and order.
  void GetChildObjects(const std::string& AObjectClassName, const std::string& AObjectRelationName,
                       int32_t AParentObjectId, TOIDList& AObjects, const std::string& AObjectFilter,
                       const std::string& AObjectOrder);

  // ---- class proxies
  // Raises "Класс %s не найден" for a name that is no full class name.
  TzbRef<IzbClass> CreateClassInstance(const std::string& AClassName);
  TzbRef<IzbClass> GetClass(TClassId AClassId);
  TzbRef<IzbObject> CreateClassObject(const std::string& AClassName);

  // ---- class implementor registry
  // Registers the class and every subclass; "Класс \"%s\" уже зарегистрирован"
  // for a name already there (without regard to case).
  void RegisterClassImplementor(TzbObjectClass AClass, const std::string& AClassName);
  bool GetClassImplementor(const std::string& AClassName, TzbObjectClass& AClass);
  // Every entry of that exact name (all entries for an empty name).
  void UnregisterClassImplementor(TzbObjectClass AClass, const std::string& AClassName);

  // ---- change notification
  void ClassTableDataChange(const std::string& ATableName, vcl::TDataSet* ADataSet);
  void DataSetChangedNotification(const std::string& ATableName, vcl::TDataSet* ADataSet);
  void BeginUpdate();
  // The step from 1 to 0 sends what was collected; below 0 is ignored.
  void EndUpdate();

 private:
  TModelObject* ClassOf(const std::string& AClassName);
  TModelRelation* RelationOf(const std::string& AClassName, const std::string& ARelationName);
  // Runs the operation inside StartTransaction/CommitTransaction, rolled back
  // on any exception.
  template <class F>
  auto Bracketed(F&& f) -> decltype(f());
  // The relation and parent id of the declaring class for an inherited copy.
  TModelRelation* Resolve(TModelRelation* R, int32_t& AParentObjectId);

  std::shared_ptr<TDomainModel> FModel;
  TzbDatabaseEvents FDatabaseEvents;
  IDatabaseAdapter* FAdapter = nullptr;
  std::unique_ptr<TzbDatabaseManager> FDatabaseManager;
  std::unique_ptr<TObjectOperations> FObjectOperations;
  std::unique_ptr<TSelectQueryMapper> FQueryMapper;
  // In registration order; a listener registered twice is held twice.
  std::vector<TzbRef<IDataSetChangeListener>> FRegisteredListeners;
  std::vector<std::pair<std::string, TzbObjectClass>> FRegisteredClasses;
  int32_t FUpdateLevel = 0;
  std::vector<std::pair<std::string, vcl::TDataSet*>> FChangedDataSets;
};

}  // namespace zb
