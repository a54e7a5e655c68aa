/*
 * Opens object data sets from a class or relation description (TzbExposer) or from query text
 * (TzbQuery), and carries their inserts and deletes over to the objects behind the records. Both
 * fill FQueryInfo on opening, and property changes close the set because the open query no longer
 * matches them. FNewObject links the steps of an exposer insert: nonzero means an existing object
 * to link, zero means none is given yet. After a change the key query runs again and the set is
 * placed on a record.
 */
#include "zembra/DataSets/zbDataSetExposer.h"

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using namespace vcl;

// ---------------------------------------------------------------------------
// TzbExposer
// ---------------------------------------------------------------------------

void TzbExposer::SetObjectFilter(const std::string& value) {
  // An equal value returns before Close, so assigning the same filter again keeps the set open and
  // its position intact.
  if (value == FObjectFilter) return;
  Close();
  FObjectFilter = value;
}

void TzbExposer::SetObjectAttributes(const std::string& value) {
  if (value == FObjectAttributes) return;
  Close();
  FObjectAttributes = value;
}

void TzbExposer::SetObjectOrder(const std::string& value) {
  if (value == FObjectOrder) return;
  Close();
  FObjectOrder = value;
}

void TzbExposer::SetObjectClassName(const std::string& value) {
  // In a detail set the class follows from the master relation, so an assignment is silently
  // ignored.
  if (MasterDataSet() || value == FObjectClassName) return;
  Close();
  FObjectClassName = value;
}

std::string TzbExposer::GetObjectClassName() const {
  if (MasterDataSet()) {
    TModelRelation* r = MasterRelation();
    // An unresolved relation gives an empty name, which ModelObject turns into null and
    // OpenDataSet, when it needs the class, into an exception.
    return r ? r->TargetObject()->FullName() : std::string();
  }
  return MakeFullObjectName(FObjectClassName, NameSpace(), NameSpaceSeparator);
}

TModelObject* TzbExposer::ModelObject() const {
  const std::string cls = GetObjectClassName();
  if (!Model() || !Database() || cls.empty()) return nullptr;
  return Database()->Model()->GetObject(cls, "");
}

TzbRef<IzbObject> TzbExposer::MasterObject() {
  TzbDataSet* master = MasterDataSet();
  if (!master) return nullptr;
  // A fixed id outranks the named query node, which outranks the current object. With
  // MasterObjectId 42 the result is object 42, wherever the master set stands.
  if (MasterObjectId() != 0)
    return Database()->GetClasses(master->GetObjectClass(GetMasterObjectName()))->GetObject(MasterObjectId());
  if (!MasterObjectNameProp().empty()) return master->ObjectByName(MasterObjectNameProp());
  return master->CurrentObject();
}

TzbDataSetPtr TzbExposer::OpenDataSet() {
  if (FObjectAttributes.empty()) throw Exception("Не заданы выбираемые атрибуты у компонента:" + Name());
  // Params are put into the filter only; attributes and order go to the database as they are.
  const std::string filter = SetParamValues(FObjectFilter);
  TzbDatabase* db = Database();
  if (MasterRelationName().empty()) {
    const std::string cls = GetObjectClassName();
    if (cls.empty()) throw Exception("Не задано имя класса объектов у " + Name());
    return db->OpenObjectDataSet(NameSpace(), cls, FObjectAttributes, filter, FObjectOrder, FQueryInfo);
  }
  const std::string masterClass = MasterDataSet() ? MasterDataSet()->GetObjectClass(GetMasterObjectName())
                                                  : (GetMasterObjectName(), std::string());
  // A fixed id ties the query to that one master object; otherwise the master's data source and
  // key field supply it.
  if (MasterObjectId() != 0)
    return db->OpenChildObjectDataSet(NameSpace(), masterClass, MasterRelationName(), FObjectAttributes, filter,
                                      FObjectOrder, MasterObjectId(), FQueryInfo);
  return db->OpenChildObjectDataSet(NameSpace(), masterClass, MasterRelationName(), FObjectAttributes, filter,
                                    FObjectOrder, MasterDataSource(), GetMasterFieldName(), FQueryInfo);
}

TzbRef<IzbObject> TzbExposer::NewObject() {
  // Post leads to DoInsert, which leaves the set on the new record, so the current object is the
  // one just made.
  Append();
  Post();
  return CurrentObject();
}

int32_t TzbExposer::CreateObject() {
  Append();
  Post();
  return CurrentObjectId();
}

void TzbExposer::AddObject(int32_t id) {
  // Set before Append so that DoInsert links this object instead of creating one. DoInsert clears
  // it on success; the catch clears it on failure, or the next insert would link the same object.
  FNewObject = id;
  try {
    Append();
    Post();
  } catch (...) {
    FNewObject = 0;
    throw;
  }
}

void TzbExposer::WithDeleteOption(bool deleteObjects, const std::function<void()>& f) {
  const TzbDataSetOptions saved = Options();
  // Only bit 5 changes: with options 48 (bits 4 and 5), removing gives 48 & ~32 = 16, and deleting
  // from 16 gives 48. Both exits restore the saved set.
  const TzbDataSetOptions changed =
      deleteObjects ? saved | (1u << dsoDeleteChildObjects) : saved & ~(1u << dsoDeleteChildObjects);
  // The option only steers the delete: the data set stays open.
  SetOptionsQuietly(changed);
  try {
    f();
  } catch (...) {
    SetOptionsQuietly(saved);
    throw;
  }
  SetOptionsQuietly(saved);
}

void TzbExposer::DeleteCurrentObject() {
  WithDeleteOption(true, [this] { Delete(); });
}

void TzbExposer::RemoveCurrentObject() {
  // Cuts the link and keeps the object, unless OnRemoveObject decides otherwise. Without a master
  // there is no link, and InternalDelete deletes the object whatever the option says.
  WithDeleteOption(false, [this] { Delete(); });
}

void TzbExposer::DeleteAllObjects() {
  WithDeleteOption(true, [this] { DeleteAll(); });
}

void TzbExposer::RemoveAllObjects() {
  WithDeleteOption(false, [this] { DeleteAll(); });
}

void TzbExposer::ExposeObject(const TzbRef<IzbObject>& object, const std::string& attributes) {
  // Each setter closes the set only on a change, so this Close guarantees a fresh query even for
  // the same object. Object 17 gives the filter "[OID#] = 17"; empty attributes keep the earlier
  // selection.
  Close();
  SetObjectClassName(object->GetClassName());
  if (!attributes.empty()) SetObjectAttributes(attributes);
  SetObjectFilter("[OID#] = " + std::to_string(object->GetObjectId()));
  Open();
}

bool TzbExposer::DoRefresh(int32_t recordId) {
  RefreshKeyDataSet();
  // False means that the rerun query has no such record, for instance because the filter excludes
  // it. DoInsert searches by object id without a master and by link id with one.
  if (RecordIdFieldName().empty() || !KeyDataSet()->Locate(RecordIdFieldName(), Variant(recordId), 0)) return false;
  SetVirtualPosition(posNormal);
  return true;
}

void TzbExposer::WriteThroughProperties(const TzbRef<IzbObject>& object) {
  for (const auto& [fieldName, attribute] : FRootAttributeFields) {
    TField* f = FindField(fieldName);
    // An empty field is skipped, so the property keeps the value it got when the object was
    // created.
    if (!f || f->IsNull()) continue;
    object->GetProperties(attribute->Name())->SetValue(f->Value());
  }
}

void TzbExposer::InternalPost() {
  Posting([this] {
    if (State() == dsEdit) {
      CheckRequiredFields();
      // Required fields are checked before the transaction starts, so a missing value writes
      // nothing. DoInsert opens its own transactions.
      InTransaction([this] { UpdateRecordData(ActiveBuffer(), -1); });
    } else {
      DoInsert();
    }
  });
}

void TzbExposer::DoInsert() {
  const bool detail = MasterDataSet() != nullptr;
  TModelRelation* relation = detail ? MasterRelation() : nullptr;
  TzbRef<IzbObject> master;
  bool needSaveData = false;
  if (detail) {
    master = MasterObject();
    if (!master) throw Exception("Не определен главный объект");
    // A composition owns its children, so only other relations ask for an existing object. The
    // handler returns its id through FNewObject.
    if (!(relation && relation->IsComposition()) && OnAddObject) {
      bool cancel = false;
      OnAddObject(this, FNewObject, cancel);
      if (cancel) {
        FNewObject = 0;
        Cancel();
        throw EAbort("Operation aborted");
      }
    }
    // Has to be taken before the creation below fills FNewObject. It is false for an object
    // supplied from outside, whose attributes are then not overwritten with the record's values.
    needSaveData = FNewObject == 0;
  }
  TzbDatabase* db = Database();
  // Kept for returning to the old record after a failure; it stays 0 when no record id can be
  // read.
  int32_t recordId = 0;
  try {
    recordId = CurrentRecordId();
  } catch (const Exception&) {
  }
  TzbRef<IzbObject> created;
  // Without a master an object is made here unless an id is given; a detail set needs
  // dsoCreateChildObjects for that.
  if ((!detail || HasOption(Options(), dsoCreateChildObjects)) && FNewObject == 0) {
    TzbRef<IzbObject> object = db->GetClasses(GetObjectClassName())->CreateObject();
    // A failing delete is swallowed so that the first error reaches the caller. A detail set has
    // not been refreshed yet at this point, so only a set without a master goes back to the old
    // record.
    auto undo = [&] {
      try {
        object->Delete(false);
      } catch (...) {
      }
      if (!detail) DoRefresh(recordId);
    };
    try {
      if (!detail) {
        // The new object needs a record in the query before the buffer can be written to it. If
        // the filter hides it, the values go straight into its properties instead.
        if (DoRefresh(object->GetObjectId())) {
          InTransaction([this] { UpdateRecordData(ActiveBuffer(), -1); });
          // The query runs again, so that its order and columns see the values.
          DoRefresh(object->GetObjectId());
        } else {
          InTransaction([&] { WriteThroughProperties(object); });
        }
      }
      if (OnCreateObject) {
        bool cancel = false;
        OnCreateObject(this, object, cancel);
        if (cancel) {
          undo();
          FNewObject = 0;
          Cancel();
          throw EAbort("Operation aborted");
        }
      }
      // Runs after OnCreateObject, so values set by the handler are checked too. Only an object
      // that passes is noted for linking.
      object->Validate();
      FNewObject = object->GetObjectId();
      created = object;
    } catch (const EAbort&) {
      // The cancel branch has already called undo() before raising this.
      throw;
    } catch (...) {
      undo();
      FNewObject = 0;
      throw;
    }
  }
  if (detail) {
    // Only a composition may go on with id 0 to AddChildObject.
    if (FNewObject == 0 && !(relation && relation->IsComposition()))
      throw Exception("Не задан объект для добавления в отношение " + MasterRelationName());
    // The link and the values entered are written whole or not at all; an
    // object made for this record goes again with them.
    int32_t linkId = 0;
    bool saved = false;
    try {
      InTransaction([&] {
        linkId = db->AddChildObject(MasterDataSet()->GetObjectClass(GetMasterObjectName()), MasterRelationName(),
                                    master->GetObjectId(), FNewObject);
        // The refresh sits inside the transaction because the record exists only once the link
        // does.
        if (DoRefresh(linkId) && needSaveData) {
          UpdateRecordData(ActiveBuffer(), -1);
          saved = true;
        }
      });
    } catch (...) {
      FNewObject = 0;
      // The rollback covers the link and the values, but the object was created before that
      // transaction and has to be deleted separately.
      if (created) {
        try {
          created->Delete(false);
        } catch (...) {
        }
      }
      DoRefresh(recordId);
      throw;
    }
    FNewObject = 0;
    // Written values can change the order or the columns, so the query runs once more; without a
    // write the first refresh is enough.
    if (saved) DoRefresh(linkId);
  }
  FNewObject = 0;
  SetVirtualPosition(posNormal);
}

void TzbExposer::InternalDelete() {
  TzbRef<IzbObject> object = CurrentObject();
  if (!object) return;
  if (!MasterDataSet()) {
    if (OnDeleteObject) OnDeleteObject(this, object);
    object->Delete(false);
  } else {
    bool deleteObject = HasOption(Options(), dsoDeleteChildObjects), cancel = false;
    // The handler may veto the removal or override the option in either direction. A veto returns
    // before anything is changed or repositioned.
    if (OnRemoveObject) OnRemoveObject(this, object, cancel, deleteObject);
    if (cancel) return;
    TzbRef<IzbObject> master = MasterObject();
    if (!master) throw Exception("Не определен главный объект");
    const std::string masterClass = MasterDataSet()->GetObjectClass(GetMasterObjectName());
    // Both ids are read while the record still exists. The link goes before the object, in one
    // transaction, so a failed delete brings the link back.
    const int32_t objectId = CurrentObjectId(), recordId = CurrentRecordId();
    InTransaction([&] {
      Database()->DeleteObjectRelation(masterClass, MasterRelationName(), master->GetObjectId(), objectId, recordId);
      if (deleteObject) {
        if (OnDeleteObject) OnDeleteObject(this, object);
        object->Delete(false);
      }
    });
  }
  RepositionAfterDelete();
}

// ---------------------------------------------------------------------------
// TzbQuery
// ---------------------------------------------------------------------------

TzbQuery::TzbQuery(TComponent* owner) : TzbDataSet(owner) {
  // An open set belongs to the old text, so any change of the text closes it.
  FQuery.OnChange = [this] { Close(); };
}

std::string TzbQuery::CurrentObjectClassName() {
  // The class of the first query node stands for the record; a set not yet opened gives an empty
  // name.
  if (!FQueryInfo || FQueryInfo->ObjectCount() == 0) return std::string();
  return FQueryInfo->Objects(0)->ModelObject()->FullName();
}

TzbDataSetPtr TzbQuery::OpenDataSet() {
  std::string text = Trim(FQuery.Text());
  if (text.empty()) throw Exception("Не задан текст запроса у " + Name());
  // Params come before the master field: a ":Dept" listed in Params is already a literal when
  // SetMasterField looks for that name.
  if (Params().Count() > 0) text = SetParamValues(text);
  TzbDatabase* db = Database();
  // With a relation the database ties the query to the master itself, so the text needs no renamed
  // master parameter.
  if (MasterDataSet() && !MasterRelationName().empty())
    return db->OpenChildQuery(NameSpace(), text, MasterDataSet()->GetObjectClass(GetMasterObjectName()),
                              MasterRelationName(), MasterDataSource(), GetMasterFieldName(), FQueryInfo);
  if (!MasterFieldName().empty()) text = SetMasterField(text);
  return db->OpenQuery(NameSpace(), text, FQueryInfo, MasterDataSet() ? MasterDataSource() : nullptr);
}

void TzbQuery::InternalPost() {
  // A free query does not say which class a new record would belong to, so only edits reach the
  // inherited post.
  if (State() == dsInsert) throw Exception("Набор данных " + Name() + " не позволяет добавлять записи");
  TzbDataSet::InternalPost();
}

void TzbQuery::InternalDelete() {
  TzbRef<IzbObject> object = CurrentObject();
  if (!object) return;
  // Marks the delete as this set's own change. The flag is cleared on both exits, before the set
  // is repositioned.
  FInPost = true;
  try {
    object->Delete(false);
  } catch (...) {
    FInPost = false;
    throw;
  }
  FInPost = false;
  RepositionAfterDelete();
}

}  // namespace zb
