/*
 * Gives access to a database in terms of a model's classes and relations: callers pass names, the
 * code looks them up in the model and hands the work on. Object operations change and read rows,
 * the query mapper opens selects, and both work on one database manager, which also carries the
 * connection and the transaction. Creating and deleting run in transactions started here, while
 * UpdateObjectRelation and SetObjectOwner start none. In the other direction, table changes arrive
 * through OnTableChange and go to the registered listeners, at once or, between BeginUpdate and
 * EndUpdate, collected until the end.
 */
#include "zembra/Core/zbDatabase.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbObjects.h"

namespace zb {

TzbDatabase::TzbDatabase(std::shared_ptr<TDomainModel> AModel, const TzbDatabaseEvents& ADatabaseEvents)
    : FModel(std::move(AModel)), FDatabaseEvents(ADatabaseEvents) {
  // Created first, because the object operations and the query mapper receive its raw pointer.
  FDatabaseManager = std::make_unique<TzbDatabaseManager>();
  FObjectOperations = std::make_unique<TObjectOperations>(FDatabaseManager.get(), FModel.get());
  FQueryMapper = std::make_unique<TSelectQueryMapper>(FDatabaseManager.get(), FModel.get());
}

TzbDatabase::~TzbDatabase() {
  // Changes still waiting for EndUpdate are dropped, not delivered, when the object goes away.
  FChangedDataSets.clear();
  // The mapper and the operations hold raw pointers to the manager and the model, so they are
  // destroyed before the manager.
  FQueryMapper.reset();
  FObjectOperations.reset();
  // The table manager reports to this object while its tables close.
  if (FDatabaseManager->TableManager()) FDatabaseManager->TableManager()->OnTableChange = nullptr;
  FDatabaseManager.reset();
}

// ---- connection

void TzbDatabase::SetAdapter(IDatabaseAdapter* Value) {
  // Setting the same adapter again keeps the pending changes and the table manager's handler.
  if (Value == FAdapter) return;
  // The old table manager is unhooked before the switch, so that tables closing during it no
  // longer report here.
  if (FDatabaseManager->TableManager()) FDatabaseManager->TableManager()->OnTableChange = nullptr;
  // The queue holds raw data set pointers that belong to the old adapter's tables; delivering them
  // after the switch would hand listeners stale pointers.
  FChangedDataSets.clear();
  FAdapter = Value;
  FDatabaseManager->SetDatabaseAdapter(Value);
  // Asked for again after the switch, since the table manager may be another one now, or none, for
  // instance after Detach has passed null.
  if (TzbTableManager* tm = FDatabaseManager->TableManager())
    tm->OnTableChange = [this](const std::string& name, vcl::TDataSet* ds) { ClassTableDataChange(name, ds); };
}

void TzbDatabase::Open() { FDatabaseManager->OpenDatabase(); }

// Empties the queue first, so that a later EndUpdate does not report data sets queued before the
// tables were closed.
void TzbDatabase::Close() {
  FChangedDataSets.clear();
  FDatabaseManager->CloseDatabase();
}

// Cuts the ties to the adapter and to the event handlers but keeps the object and its model.
// Afterwards CalculateAttribute leaves its value alone and CustomValidateObject does nothing.
void TzbDatabase::Detach() {
  SetAdapter(nullptr);
  FDatabaseEvents = TzbDatabaseEvents{};
}

// ---- generation

void TzbDatabase::GenerateDatabase(const vcl::TStrings* IndexedAttributes, bool RebuildAllTables,
                                   IDatabaseAdapter* SourceDatabase) {
  // The operations object lives for this one call, so the current event handlers are copied into
  // it each time. An event that is not set stays empty there too.
  TDatabaseOperations ops(FDatabaseManager.get(), FModel.get());
  ops.OnBeforeGenerateDatabase = FDatabaseEvents.OnBeforeGenerateDatabase;
  ops.OnAfterGenerateDatabase = FDatabaseEvents.OnAfterGenerateDatabase;
  ops.OnGenerateDatabaseProgress = FDatabaseEvents.OnGenerateDatabaseProgress;
  ops.GenerateDatabase(IndexedAttributes, RebuildAllTables, SourceDatabase);
}

// Builds the tables for a single class, with the same events as a full generation. No source
// database is passed, so no data is copied from another one.
void TzbDatabase::GenerateObjectTables(const std::string& AClassName, const vcl::TStrings*,
                                       const vcl::TStrings* IndexedAttributes) {
  TDatabaseOperations ops(FDatabaseManager.get(), FModel.get());
  ops.OnBeforeGenerateDatabase = FDatabaseEvents.OnBeforeGenerateDatabase;
  ops.OnAfterGenerateDatabase = FDatabaseEvents.OnAfterGenerateDatabase;
  ops.OnGenerateDatabaseProgress = FDatabaseEvents.OnGenerateDatabaseProgress;
  ops.BuildObjectTables(ClassOf(AClassName), IndexedAttributes, nullptr, true);
}

// ---- transactions

void TzbDatabase::StartTransaction() { FDatabaseManager->StartTransaction(); }
void TzbDatabase::CommitTransaction() { FDatabaseManager->CommitTransaction(); }
void TzbDatabase::RollbackTransaction() { FDatabaseManager->RollbackTransaction(); }
bool TzbDatabase::InTransaction() { return FDatabaseManager->InTransaction(); }

// Runs f between the start and the commit of a transaction and returns its result once the commit
// has succeeded. On an exception it rolls back and passes the same exception on.
template <class F>
auto TzbDatabase::Bracketed(F&& f) -> decltype(f()) {
  // A start that fails has opened nothing to roll back.
  StartTransaction();
  // The commit lies inside the try, so a failing commit is rolled back as well.
  try {
    // A void result cannot be stored in a variable while the commit runs, hence the two branches.
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      CommitTransaction();
    } else {
      auto result = f();
      CommitTransaction();
      return result;
    }
  } catch (...) {
    RollbackTransaction();
    throw;
  }
}

TModelObject* TzbDatabase::ClassOf(const std::string& AClassName) { return FModel->GetObject(AClassName, ""); }

TModelRelation* TzbDatabase::RelationOf(const std::string& AClassName, const std::string& ARelationName) {
  return FModel->GetObjectRelation(AClassName, ARelationName);
}

// Turns an inherited relation into the one of the class that declares it, and changes
// AParentObjectId in place to the id of the object's row in that class's table. If Employee 7 has
// its Person row under id 3 and Person declares the relation, the id becomes 3 and the result is
// Person's relation. A relation of the class itself leaves both alone.
TModelRelation* TzbDatabase::Resolve(TModelRelation* R, int32_t& AParentObjectId) {
  if (R->IsInherited()) {
    // Has to run before R is replaced, because it needs the class the caller started from as well
    // as the declaring one.
    AParentObjectId = GetAncestorObject(R->SourceObject(), R->ParentObject(), AParentObjectId);
    R = FModel->GetObjectRelation(R->ParentObject()->FullName(), R->Name());
  }
  return R;
}

// ---- changing operations

int32_t TzbDatabase::CreateObjectId(const std::string& AClassName) {
  // The class is looked up before the transaction starts, so a lookup that throws leaves nothing
  // to roll back. The other bracketed operations keep the same order.
  TModelObject* c = ClassOf(AClassName);
  return Bracketed([&] { return FObjectOperations->CreateObject(c); });
}

int32_t TzbDatabase::CreateObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                                          int32_t AParentObjectId) {
  TModelRelation* r = RelationOf(AClassName, ARelationName);
  // The 0 in place of a child id says that there is no existing child; AddChildObject makes the
  // same call with the id of one.
  return Bracketed([&] { return FObjectOperations->CreateObjectRelation(r, AParentObjectId, 0); });
}

int32_t TzbDatabase::AddChildObject(const std::string& AClassName, const std::string& ARelationName,
                                    int32_t AParentObjectId, int32_t AChildObjectId) {
  TModelRelation* r = RelationOf(AClassName, ARelationName);
  return Bracketed([&] { return FObjectOperations->CreateObjectRelation(r, AParentObjectId, AChildObjectId); });
}

// Does not use Bracketed, because a refused deletion has to be rolled back before
// OnDeleteObjectError is told. The outcomes are a commit, the original exception, or EAbort after
// the handler has been called.
void TzbDatabase::DeleteObject(const std::string& AClassName, int32_t AObjectId, bool WithParents) {
  TModelObject* c = ClassOf(AClassName);
  bool rolledBack = false;
  StartTransaction();
  try {
    // Called inside the transaction, so changes the handler makes in this database are undone
    // together with a failed deletion, and an exception from it cancels the deletion.
    if (FDatabaseEvents.OnDeleteObject) FDatabaseEvents.OnDeleteObject(c, AObjectId);
    try {
      FObjectOperations->DeleteObject(c, AObjectId, WithParents ? dmDeleteParents : dmCheckParents);
    } catch (const EDeleteObjectError& e) {
      // Without a handler the refusal travels on unchanged, and the outer catch does the rollback.
      if (!FDatabaseEvents.OnDeleteObjectError) throw;
      TModelObject* refused = e.ModelObject;
      const int32_t refusedId = e.ObjectId;
      RollbackTransaction();
      // Tells the outer catch that the transaction is already closed, so that the EAbort below, or
      // an exception from the handler, does not cause a second rollback.
      rolledBack = true;
      // By now no transaction of this call is open, so the handler can show a message without
      // holding locks.
      FDatabaseEvents.OnDeleteObjectError(refused, refusedId);
      // The caller still has to learn that nothing was deleted. EAbort is the customary silent
      // exception, fitting here because the handler has already dealt with the error.
      throw vcl::EAbort("Operation aborted");
    }
    CommitTransaction();
  } catch (...) {
    if (!rolledBack) RollbackTransaction();
    throw;
  }
}

// The whole list shares one transaction: if the third of five objects fails, the first two are
// restored too. A refusal reaches the caller as the original exception, and neither deletion event
// is raised here.
void TzbDatabase::DeleteObjects(const std::string& AClassName, const TOIDList& AnObjects) {
  TModelObject* c = ClassOf(AClassName);
  Bracketed([&] { FObjectOperations->DeleteObjects(c, AnObjects); });
}

void TzbDatabase::DeleteObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                                       int32_t AParentObjectId, int32_t AChildObjectId, int32_t ARelationId) {
  TModelRelation* r = RelationOf(AClassName, ARelationName);
  Bracketed(
      [&] { FObjectOperations->DeleteObjectRelation(r, AParentObjectId, AChildObjectId, ARelationId, true); });
}

// Differs from DeleteObjectRelation only in the last argument, false instead of true.
void TzbDatabase::RemoveChildObject(const std::string& AClassName, const std::string& ARelationName,
                                    int32_t AParentObjectId, int32_t AChildObjectId, int32_t ARelationId) {
  TModelRelation* r = RelationOf(AClassName, ARelationName);
  Bracketed(
      [&] { FObjectOperations->DeleteObjectRelation(r, AParentObjectId, AChildObjectId, ARelationId, false); });
}

void TzbDatabase::DeleteObjectRelations(const std::string& AClassName, int32_t AObjectId) {
  TModelObject* c = ClassOf(AClassName);
  Bracketed([&] { FObjectOperations->DeleteObjectRelations(c, AObjectId); });
}

// Starts no transaction; a caller that needs the change to stand or fall together with others
// opens one with StartTransaction.
void TzbDatabase::UpdateObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                                       int32_t AParentObjectId, int32_t ARelationId, int32_t ANewChildObjectId) {
  FObjectOperations->UpdateObjectRelation(RelationOf(AClassName, ARelationName), AParentObjectId, ARelationId,
                                          ANewChildObjectId);
}

// Like UpdateObjectRelation, this runs in whatever transaction the caller has open.
void TzbDatabase::SetObjectOwner(const std::string& ChildObjectClass, int32_t ChildObjectId,
                                 int32_t ParentObjectId, int32_t RelationId) {
  FObjectOperations->SetObjectOwner(ClassOf(ChildObjectClass), ChildObjectId, ParentObjectId, RelationId);
}

// ---- reading operations

void TzbDatabase::GetObjectOwner(const std::string& ChildObjectClass, int32_t ChildObjectId,
                                 int32_t& ParentObjectId, int32_t& RelationId) {
  // Both results come back through the reference parameters.
  FObjectOperations->GetObjectOwner(ClassOf(ChildObjectClass), ChildObjectId, ParentObjectId, RelationId);
}

int32_t TzbDatabase::GetObjectRelation(const std::string& AClassName, const std::string& ARelationName,
                                       int32_t AParentObjectId, int32_t ARelationId) {
  return FObjectOperations->GetObjectRelation(RelationOf(AClassName, ARelationName), AParentObjectId, ARelationId);
}

int32_t TzbDatabase::GetAncestorObject(TModelObject* AModelObject, TModelObject* AParentObject, int32_t AObjectId) {
  return FObjectOperations->GetAncestorObject(AModelObject, AParentObject, AObjectId);
}

// Reaches the ancestor through the parent relation of the class, read like an ordinary relation
// with 0 as the link id, whereas GetAncestorObject takes the ancestor's model object.
int32_t TzbDatabase::GetAncestor(TModelObject* AModelObject, int32_t AObjectId,
                                 const std::string& AParentClassName) {
  TModelRelation* g = AModelObject->GetParentRelation(AParentClassName);
  return FObjectOperations->GetObjectRelation(g, AObjectId, 0);
}

void TzbDatabase::GetReferencingObjects(const std::string& AClassName, int32_t AObjectId,
                                        TzbObjectRefList& AObjects, bool ImmediateObjects) {
  FObjectOperations->GetReferencingObjects(AClassName, AObjectId, AObjects, ImmediateObjects);
}

// Returns the data set of the row that holds the attribute, and its column name in FieldName. The
// row is not always that of AObjectId: for an attribute that Employee 7 inherits from a concrete
// Person, it is the Person row, for example the one with id 3.
TzbDataSetPtr TzbDatabase::GetObjectAttributeField(const std::string& AClassName, const std::string& AttributeName,
                                                   int32_t AObjectId, std::string& FieldName) {
  TModelObject* c = ClassOf(AClassName);
  TModelAttribute* a = c->GetAttribute(AttributeName);
  FieldName = a->FieldName();
  // An attribute of a concrete ancestor is a column of the ancestor's row.
  int32_t id = AObjectId;
  // An attribute from an abstract ancestor is read from the object's own row, so class and id stay
  // unchanged.
  if (a->IsInherited() && !a->ParentObject()->IsAbstract()) {
    // The id has to be found before c is replaced, since the search starts from the object's own
    // class.
    id = GetAncestorObject(c, a->ParentObject(), id);
    c = a->ParentObject();
  }
  return FObjectOperations->GetObjectDataSet(c, id);
}

vcl::TDataSet* TzbDatabase::GetClassTable(const std::string& AClassName) {
  TModelObject* c = ClassOf(AClassName);
  return FDatabaseManager->Tables().GetTable(c->TableName());
}

// Without a handler Value keeps what the caller put into it.
void TzbDatabase::CalculateAttribute(int32_t AObjectId, TModelAttribute* AModelAttribute, vcl::Variant& Value) {
  if (FDatabaseEvents.OnCalcAttribute) FDatabaseEvents.OnCalcAttribute(AObjectId, AModelAttribute, Value);
}

// An object counts as valid when the handler returns; without a handler there is no check here.
void TzbDatabase::CustomValidateObject(TModelObject* AModelObject, int32_t AObjectId) {
  if (FDatabaseEvents.OnValidateObject) FDatabaseEvents.OnValidateObject(AModelObject, AObjectId);
}

// ---- object queries

TzbDataSetPtr TzbDatabase::OpenQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                                     std::unique_ptr<TSelectQueryInfo>& AQueryInfo,
                                     vcl::TDataSource* AMasterDataSource) {
  // The null stands where OpenChildQuery passes a master-detail relation: this query is not tied
  // to a master relation.
  return FQueryMapper->OpenObjectQuery(ADefaultNameSpace, AQuery, AQueryInfo, nullptr, AMasterDataSource);
}

TzbDataSetPtr TzbDatabase::OpenChildQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                                          const std::string& AMasterObjectClassName,
                                          const std::string& AMasterObjectRelationName,
                                          vcl::TDataSource* AMasterDataSource, const std::string& AMasterFieldName,
                                          std::unique_ptr<TSelectQueryInfo>& AQueryInfo) {
  // The relation is a local object, passed by address and gone when this method returns. It ties
  // the query to a field of the master data source, so the restriction follows the master record.
  TDynamicMasterDetailRelation rel(AMasterObjectClassName, AMasterObjectRelationName, AMasterFieldName);
  return FQueryMapper->OpenObjectQuery(ADefaultNameSpace, AQuery, AQueryInfo, &rel, AMasterDataSource);
}

TzbDataSetPtr TzbDatabase::OpenObjectDataSet(const std::string& ADefaultNameSpace,
                                             const std::string& AObjectClassName,
                                             const std::string& AObjectAttributes, const std::string& AObjectFilter,
                                             const std::string& AObjectOrder,
                                             std::unique_ptr<TSelectQueryInfo>& AQueryInfo) {
  // The two nulls are the master relation and the master data source; the child variants below
  // fill the first of them.
  return FQueryMapper->OpenObjectDataSet(ADefaultNameSpace, AObjectClassName, AObjectAttributes, AObjectFilter,
                                         AObjectOrder, AQueryInfo, nullptr, nullptr);
}

TzbDataSetPtr TzbDatabase::OpenChildObjectDataSet(
    const std::string& ADefaultNameSpace, const std::string& AObjectClassName,
    const std::string& AObjectRelationName, const std::string& AChildObjectAttributes,
    const std::string& AObjectFilter, const std::string& AObjectOrder, vcl::TDataSource* AMasterDataSource,
    const std::string& AMasterFieldName, std::unique_ptr<TSelectQueryInfo>& AQueryInfo) {
  // RelationOf takes no default namespace, so the class name is completed before the lookup.
  // "Order" with the default namespace "Sales" becomes "Sales::Order".
  const std::string fullName = MakeFullObjectName(AObjectClassName, ADefaultNameSpace, NameSpaceSeparator);
  TDynamicMasterDetailRelation rel(fullName, AObjectRelationName, AMasterFieldName);
  TModelRelation* r = RelationOf(fullName, AObjectRelationName);
  // The class to select from is the target of the relation, so the caller names just the master's
  // class and the relation.
  return FQueryMapper->OpenObjectDataSet(ADefaultNameSpace, r->TargetObject()->FullName(), AChildObjectAttributes,
                                         AObjectFilter, AObjectOrder, AQueryInfo, &rel, AMasterDataSource);
}

// The variant for a fixed master: the restriction is one id worked out now, and it does not follow
// a data source.
TzbDataSetPtr TzbDatabase::OpenChildObjectDataSet(const std::string& ADefaultNameSpace,
                                                  const std::string& AObjectClassName,
                                                  const std::string& AObjectRelationName,
                                                  const std::string& AChildObjectAttributes,
                                                  const std::string& AObjectFilter, const std::string& AObjectOrder,
                                                  int32_t AMasterObjectId,
                                                  std::unique_ptr<TSelectQueryInfo>& AQueryInfo) {
  int32_t parentId = AMasterObjectId;
  // May replace parentId with the id of the ancestor's row, so from here on AMasterObjectId is no
  // longer the value to use.
  TModelRelation* r = Resolve(RelationOf(AObjectClassName, AObjectRelationName), parentId);
  // A reference restricts its target's rows by the target's id (the value a
  // master record's reference column holds), not by the master's id.
  if (r->IsReference()) parentId = FObjectOperations->GetObjectRelation(r, parentId, 0);
  // For an order 5 whose reference points to customer 12, parentId is 12 here; for a relation that
  // is not a reference it is the id of the master's own or ancestor's row.
  TStaticMasterDetailRelation rel(AObjectClassName, AObjectRelationName, parentId);
  return FQueryMapper->OpenObjectDataSet(ADefaultNameSpace, r->TargetObject()->FullName(), AChildObjectAttributes,
                                         AObjectFilter, AObjectOrder, AQueryInfo, &rel, nullptr);
}

void TzbDatabase::GetObjects(const std::string& AObjectClassName, TOIDList& AObjects,
                             const std::string& AObjectFilter, const std::string& AObjectOrder) {
  // Declared before the data set, so the data set is released first.
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds = OpenObjectDataSet("", AObjectClassName, "", AObjectFilter, AObjectOrder, info);
  TFieldInfo* idField =
      info->GetObject(AObjectClassName, true)->GetField(FieldInfoClass<TObjectIdField>(), true);
  // With null for the link field, the list is filled with object ids and no relation ids.
  AObjects.LoadFromDataSet(*ds, idField->Field(), nullptr);
}

void TzbDatabase::GetChildObjects(const std::string& AObjectClassName, const std::string& AObjectRelationName,
                                  int32_t AParentObjectId, TOIDList& AObjects, const std::string& AObjectFilter,
                                  const std::string& AObjectOrder) {
  TModelRelation* r = RelationOf(AObjectClassName, AObjectRelationName);
  // A reference has at most one target, so its id is read directly and no query is opened. This
  // comes before Resolve because GetObjectRelation is called with the names and the id the caller
  // gave.
  if (r->IsReference()) {
    const int32_t child = GetObjectRelation(AObjectClassName, AObjectRelationName, AParentObjectId, 0);
    // The list is emptied even when nothing is found, so ids from an earlier use do not remain.
    AObjects.Clear();
    // An id of 0 means that the reference is not set and gives an empty list. The second 0 says
    // that there is no link row to name.
    if (child != 0) AObjects.AddObject(child, 0);
    return;
  }
  int32_t parentId = AParentObjectId;
  r = Resolve(r, parentId);
  TStaticMasterDetailRelation rel(AObjectClassName, AObjectRelationName, parentId);
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds = FQueryMapper->OpenObjectDataSet("", r->TargetObject()->FullName(), "", AObjectFilter,
                                                     AObjectOrder, info, &rel, nullptr);
  TFieldInfo* idField = info->Objects(0)->GetField(FieldInfoClass<TObjectIdField>(), true);
  // The relation id is loaded beside each child id; it is the value that DeleteObjectRelation and
  // RemoveChildObject take to address one particular link.
  TFieldInfo* linkField = info->GetField(FieldInfoClass<TRelationIdField>(), true);
  AObjects.LoadFromDataSet(*ds, idField->Field(), linkField->Field());
}

// ---- class proxies

TzbRef<IzbClass> TzbDatabase::CreateClassInstance(const std::string& AClassName) {
  // An unknown class is reported here by name, before a proxy for it is created.
  if (!FModel->FindObject(AClassName)) throw vcl::Exception(vcl::Format("Класс %s не найден", {AClassName}));
  return TzbRef<IzbClass>(new TzbClass(this, AClassName));
}

TzbRef<IzbClass> TzbDatabase::GetClasses(const std::string& AClassName) { return CreateClassInstance(AClassName); }

TzbRef<IzbClass> TzbDatabase::GetClass(TClassId AClassId) {
  // The id is turned into the full name first, so this goes through the same check as a request by
  // name.
  return CreateClassInstance(FModel->GetObject(AClassId)->FullName());
}

TzbRef<IzbObject> TzbDatabase::CreateClassObject(const std::string& AClassName) {
  return GetClasses(AClassName)->CreateObject();
}

TzbRef<IzbObject> TzbDatabase::CreateObject(const std::string& AClassName) { return CreateClassObject(AClassName); }

TzbRef<IzbObject> TzbDatabase::GetObject(const std::string& AClassName, int32_t ObjectId) {
  return CreateClassInstance(AClassName)->GetObject(ObjectId);
}

TzbRef<IzbObject> TzbDatabase::GetObject(TModelObject* AModelObject, int32_t ObjectId) {
  return GetObject(AModelObject->FullName(), ObjectId);
}

// ---- class implementor registry

void TzbDatabase::RegisterClassImplementor(TzbObjectClass AClass, const std::string& AClassName) {
  // A name may be registered once, regardless of letter case. Names that an ancestor's
  // registration added count as well: after Person has been registered, registering its descendant
  // Employee by full name fails. In the reverse order both succeed, so a descendant with its own
  // implementor goes first.
  for (const auto& e : FRegisteredClasses)
    if (vcl::SameText(e.first, AClassName))
      throw vcl::Exception(vcl::Format("Класс \"%s\" уже зарегистрирован", {AClassName}));
  FRegisteredClasses.emplace_back(AClassName, AClass);
  TModelObject* c = ClassOf(AClassName);
  // The lambda calls itself through the captured reference, which needs a named std::function. The
  // reference stays valid because the function runs only within this method.
  std::function<void(TModelObject*)> addChildren = [&](TModelObject* o) {
    TModelObjects children;
    o->GetChildren(children);
    for (int32_t i = 0; i < children.Count(); ++i) {
      TModelObject* child = children.Items(i);
      // Descendants are added without a check for duplicates. If Employee is registered with B and
      // then Person with A, the entries are Employee B, Person A, Employee A, and
      // GetClassImplementor still finds B because it takes the first match.
      FRegisteredClasses.emplace_back(child->FullName(), AClass);
      addChildren(child);
    }
  };
  addChildren(c);
}

// Returns the first entry for the name, ignoring letter case. When there is none, AClass is set to
// null and the result is false.
bool TzbDatabase::GetClassImplementor(const std::string& AClassName, TzbObjectClass& AClass) {
  for (const auto& e : FRegisteredClasses)
    if (vcl::SameText(e.first, AClassName)) {
      AClass = e.second;
      return true;
    }
  AClass = nullptr;
  return false;
}

void TzbDatabase::UnregisterClassImplementor(TzbObjectClass, const std::string& AClassName) {
  // Walks from the end because erasing moves the later entries, which have been visited already.
  // With three entries i takes 2, 1 and 0, and with none the loop does not start. An empty class
  // name removes all entries.
  for (size_t i = FRegisteredClasses.size(); i-- > 0;)
    if (AClassName.empty() || FRegisteredClasses[i].first == AClassName)
      FRegisteredClasses.erase(FRegisteredClasses.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---- change notification

void TzbDatabase::ClassTableDataChange(const std::string& ATableName, vcl::TDataSet* ADataSet) {
  DataSetChanged(ATableName, ADataSet);
}

void TzbDatabase::DataSetChanged(const std::string& ATableName, vcl::TDataSet* ADataSet) {
  if (FUpdateLevel > 0) {
    // A data set is queued once however often it changes, under the table name of its first
    // report. The queue keeps the order in which the data sets first changed.
    for (const auto& e : FChangedDataSets)
      if (e.second == ADataSet) return;
    FChangedDataSets.emplace_back(ATableName, ADataSet);
  } else {
    DataSetChangedNotification(ATableName, ADataSet);
  }
}

void TzbDatabase::DataSetChangedNotification(const std::string& ATableName, vcl::TDataSet* ADataSet) {
  // A listener may unregister itself (or others) while it is told.
  const std::vector<TzbRef<IDataSetChangeListener>> listeners = FRegisteredListeners;
  // The copied references also keep the listeners alive for this round. One that is unregistered
  // during the round may therefore still be told once more.
  for (const auto& l : listeners) l->DataSetChanged(ATableName, ADataSet);
}

// Holds a reference to the listener until it is unregistered. Registering the same listener twice
// means it is told twice.
void TzbDatabase::RegisterDataSetChangeListener(IDataSetChangeListener* Listener) {
  FRegisteredListeners.emplace_back(Listener);
}

// Removes one entry, so a listener registered twice needs two calls. One that is not registered is
// ignored.
void TzbDatabase::UnRegisterDataSetChangeListener(IDataSetChangeListener* Listener) {
  auto it = std::find_if(FRegisteredListeners.begin(), FRegisteredListeners.end(),
                         [&](const TzbRef<IDataSetChangeListener>& l) { return l.Get() == Listener; });
  if (it != FRegisteredListeners.end()) FRegisteredListeners.erase(it);
}

// Calls may be nested; each one needs its own EndUpdate.
void TzbDatabase::BeginUpdate() { ++FUpdateLevel; }

// Delivers the collected changes when the outermost update ends. After two BeginUpdate calls the
// first EndUpdate lowers the level to 1 and returns, and the second reaches 0 and notifies. A call
// without a matching BeginUpdate does nothing.
void TzbDatabase::EndUpdate() {
  if (FUpdateLevel <= 0) return;
  if (--FUpdateLevel > 0) return;
  std::vector<std::pair<std::string, vcl::TDataSet*>> changed;
  // Taking the queue over leaves it empty before listeners run. A listener that starts an update
  // of its own then fills a new queue and does not disturb this loop.
  changed.swap(FChangedDataSets);
  for (const auto& e : changed) DataSetChangedNotification(e.first, e.second);
}

}  // namespace zb
