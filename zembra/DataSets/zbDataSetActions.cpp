/*
 * Runs the create, copy, edit, delete and accept commands of an object data set and enables each
 * one from that set's state. The base action holds both the enabling rules and the command switch,
 * while the descendants only decide in GetZbDataSet which data set is meant. A null data set
 * disables the action in UpdateTarget but raises in ExecuteTarget. The object an operation yields
 * is handed to OnEditObject only when the operation reports success.
 */
#include "zembra/DataSets/zbDataSetActions.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "zembra/DataSets/zbDataSetExposer.h"

namespace zb {

namespace {

constexpr const char* DeleteRecordMsg = "Удалить выбранную запись ?";
constexpr const char* DeleteAllRecordsMsg = "Удалить все записи ?";
constexpr const char* DeleteFromCaption = "Удалить запись из ";

bool IsEmpty(vcl::TDataSet& dataSet) { return dataSet.Bof() && dataSet.Eof(); }

// The set's own model name wins; an empty one falls back to the attached model component, and
// without a component the result stays empty.
std::string ModelNameOf(const TzbDataSet& dataSet) {
  if (!dataSet.ModelName().empty() || !dataSet.Model()) return dataSet.ModelName();
  return dataSet.Model()->ModelName();
}

}  // namespace

TzbDataSetCustomAction::TzbDataSetCustomAction(vcl::TComponent* owner)
    : vcl::TDataSetAction(owner), ConfirmDeleteMsg(DeleteRecordMsg) {}

void TzbDataSetCustomAction::SetDeleteAll(bool value) {
  if (FDeleteAll == value) return;
  // The comparison needs the old FDeleteAll, so the flag changes last. Going from false to true
  // turns the single-record question into the all-records one; an empty message is filled too, and
  // a custom text stays.
  if (ConfirmDeleteMsg.empty() || ConfirmDeleteMsg == (FDeleteAll ? DeleteAllRecordsMsg : DeleteRecordMsg))
    ConfirmDeleteMsg = value ? DeleteAllRecordsMsg : DeleteRecordMsg;
  FDeleteAll = value;
}

// With no data set here, an action of this base class stays disabled and raises when executed.
TzbDataSet* TzbDataSetCustomAction::GetZbDataSet(vcl::TObject*) { return nullptr; }

void TzbDataSetCustomAction::UpdateTarget(vcl::TObject* target) {
  TzbDataSet* ds = GetZbDataSet(target);
  if (!ds) {
    Enabled = false;
    return;
  }
  // Creating needs no current record, so it works on an empty set, but a detail set needs a master
  // record to hang the new object on. The other commands act on existing records and need at least
  // one.
  if (ActionType == atCreateObject)
    Enabled = ds->Active() && (!ds->MasterDataSet() || !IsEmpty(*ds->MasterDataSet()));
  else
    Enabled = ds->Active() && !IsEmpty(*ds);
}

void TzbDataSetCustomAction::ExecuteTarget(vcl::TObject* target) {
  // Runs before the data set is looked up, so the handler can still change what the action works
  // on.
  if (OnBeforeExecute) OnBeforeExecute(this);
  TzbDataSet* ds = GetZbDataSet(target);
  if (!ds) throw vcl::EInvalidCast("Invalid class typecast");
  const TOperationArgs args{vcl::Variant(ActionArgument)};
  TzbRef<IzbObject> object;
  switch (ActionType) {
    case atCreateObject:
      if (ds->IsMasterDetail()) {
        // The new object is a child of the master's current object, so this path takes no class
        // name from the detail set.
        if (NewChildObject(ds->MasterDataSet()->CurrentObject(), ds->MasterRelationName(), args, object, caDefault) &&
            OnEditObject)
          OnEditObject(this, object);
      } else {
        // The class to create comes from the exposer; a text query used without a master ends in
        // the exception.
        auto* exposer = dynamic_cast<TzbExposer*>(ds);
        if (!exposer) throw vcl::EInvalidCast("Invalid class typecast");
        if (NewObject(ModelNameOf(*ds), exposer->ObjectClassName(), args, object, caDefault)) {
          // The data set shows the new object once refreshed (else at the
          // application's idle moment).
          if (!ds->FindObject(object->GetObjectId())) {
            ds->Refresh();
            // The result is not checked: an object that the set's filter keeps out is still passed
            // to OnEditObject.
            ds->FindObject(object->GetObjectId());
          }
          if (OnEditObject) OnEditObject(this, object);
        }
      }
      break;
    case atCloneObject:
      if (NewObjectCopy(ds->CurrentObject(), args, object, caDefault) && OnEditObject) OnEditObject(this, object);
      break;
    case atEditObject:
      object = ds->CurrentObject();
      if (EditObject(object, args, caDefault) && OnEditObject) OnEditObject(this, object);
      break;
    case atDeleteObject:
      // Answering no leaves only the switch, so OnAfterExecute still runs; an exception from a
      // command skips it.
      if (ConfirmDelete && vcl::MessageDlg(ConfirmDeleteMsg, vcl::mtConfirmation,
                                           vcl::Buttons({vcl::mbYes, vcl::mbNo}), "Подтвердите") != vcl::mrYes)
        break;
      if (FDeleteAll)
        ds->DeleteAll();
      else
        ds->Delete();
      break;
    case atSelectObject: {
      // Settles a pending edit first. If posting it fails, the exception leaves ModalResult
      // untouched and the form stays open.
      ds->CheckBrowseMode();
      auto* form = dynamic_cast<vcl::TForm*>(Owner());
      if (!form) throw vcl::EInvalidCast("Invalid class typecast");
      form->ModalResult = vcl::mrOk;
      break;
    }
  }
  if (OnAfterExecute) OnAfterExecute(this);
}

TzbDataSet* TzbDataSetAction::GetZbDataSet(vcl::TObject* target) {
  // An assigned data source takes precedence, so the target is then passed as null. A data set of
  // another kind gives null through the cast, which disables the action.
  return dynamic_cast<TzbDataSet*>(GetDataSet(DataSource() ? nullptr : target));
}

// Withdraws the free notification while this object is still whole.
TzbDataObjectsAction::~TzbDataObjectsAction() { SetDataObjects(nullptr); }

void TzbDataObjectsAction::SetDataObjects(TzbCustomDataObjects* value) {
  if (FDataObjects == value) return;
  // The component is not owned. The notification moves from the old one to the new one, so that
  // Notification can drop the pointer when the component is destroyed first.
  if (FDataObjects) RemoveFreeNotification(FDataObjects);
  FDataObjects = value;
  if (FDataObjects) FreeNotification(FDataObjects);
}

void TzbDataObjectsAction::SetDataObjectName(const std::string& value) {
  if (FDataObjectName == value) return;
  // Must run before FDataObjectName changes, because the default caption is recognised by the old
  // name. A caption typed by hand matches neither form and is kept.
  if (Caption == Name() || Caption == DeleteFromCaption + FDataObjectName) Caption = DeleteFromCaption + value;
  FDataObjectName = value;
}

TzbDataSet* TzbDataObjectsAction::GetZbDataSet(vcl::TObject*) {
  // Without data objects a data-object name cannot be found either.
  if (!FDataObjects) throw vcl::Exception("Объект данных \"" + FDataObjectName + "\" не найден");
  return FDataObjects->DataSets(FDataObjectName);
}

bool TzbDataObjectsAction::HandlesTarget(vcl::TObject*) {
  // Answers false where GetZbDataSet would raise. The target itself plays no part: only an
  // existing data object with an open data set counts.
  if (!FDataObjects) return false;
  TzbDataObject* object = FDataObjects->FindObjectByName(FDataObjectName);
  return object && object->DataSet() && object->DataSet()->Active();
}

void TzbDataObjectsAction::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  TzbDataSetCustomAction::Notification(component, operation);
  if (operation == vcl::opRemove && component == FDataObjects) FDataObjects = nullptr;
}

}  // namespace zb
