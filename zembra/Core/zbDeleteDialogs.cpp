/*
 * Builds the two modal delete forms and carries out the deletions the user agrees to. Both forms
 * share a base that creates a header, a page control and two inspectors, one for the object and
 * one for the objects that refer to it. The confirming form deletes its object after its modal
 * loop ends with mrOk. The error form stays open while the user deletes referring objects and
 * reloads its list after those deletions, and it can hand over to the confirming form. A static
 * initializer registers the error form as the model's handler.
 */
#include "zembra/Core/zbDeleteDialogs.h"

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbTypes.h"

namespace zb {

namespace {

// An answer other than Yes counts as a refusal, so closing the box deletes nothing.
bool Confirmed(const std::string& question) {
  return vcl::MessageDlg(question, vcl::mtWarning, vcl::Buttons({vcl::mbYes, vcl::mbNo}), "Подтверждение") ==
         vcl::mrYes;
}

vcl::TButton* MakeButton(vcl::TForm* form, const char* caption, vcl::TModalResult result) {
  auto* button = new vcl::TButton(form);
  button->SetCaption(caption);
  button->ModalResult = result;
  return button;
}

constexpr uint16_t VK_DELETE = 0x2E;

}  // namespace

// Each control is created with the form as its owner, so the form frees it and the raw pointers
// stay valid as long as the form does.
TfmObjectDeleteBase::TfmObjectDeleteBase(vcl::TComponent* owner) : vcl::TForm(owner) {
  Position = vcl::TPosition::poScreenCenter;
  BorderStyle = vcl::TFormBorderStyle::bsDialog;
  HeaderLabel = new vcl::TLabel(this);
  PageControl = new vcl::TPageControl(this);
  DeletedObjectInspector = new TzbObjectInspector(this);
  ReferencingObjectsInspector = new TzbObjectInspector(this);
}

// Called from the derived constructors because the first page's caption differs between the forms.
void TfmObjectDeleteBase::SetupInspectors(const char* deletedPageCaption) {
  PageControl->AddPage(deletedPageCaption);
  PageControl->AddPage("Зависящие объекты");
  for (TzbObjectInspector* inspector : {DeletedObjectInspector, ReferencingObjectsInspector}) {
    inspector->ObjectImageIndex = inspector->ChildObjectImageIndex = 1;
    inspector->AttributeImageIndex = 0;
    inspector->RelationImageIndex = 2;
  }
}

TfmObjectDeleteDialog::TfmObjectDeleteDialog(vcl::TComponent* owner) : TfmObjectDeleteBase(owner) {
  SetCaption("Удаление объекта");
  HeaderLabel->SetCaption("Будут удалены следующие объекты. Вы уверены, что хотите  продолжить?");
  ContinueButton = MakeButton(this, "Продолжить", vcl::mrOk);
  ContinueButton->Default = true;
  CancelButton = MakeButton(this, "Отменить", vcl::mrCancel);
  SetupInspectors("Исходный объект");
}

TfmObjectDeleteError::TfmObjectDeleteError(vcl::TComponent* owner) : TfmObjectDeleteBase(owner) {
  SetCaption("Ошибка удаления объекта");
  HeaderLabel->SetCaption("Невозможно удалить объект, на который имеются ссылки из других объектов.");
  CancelButton = MakeButton(this, "Отменить", vcl::mrCancel);
  CancelButton->Default = true;
  // With mrNone a click leaves the modal loop running; the handler sets ModalResult itself when
  // the form should close.
  DeleteAllButton = MakeButton(this, "Удалить все", vcl::mrNone);
  DeleteAllButton->OnClick = [this](vcl::TObject*) { DeleteAllClick(); };
  DetailsButton = MakeButton(this, "Подробно >>", vcl::mrNone);
  DetailsButton->OnClick = [this](vcl::TObject*) { SetShowDetails(!FShowDetails); };
  SetupInspectors("Удаляемый объект");

  Actions = new vcl::TActionList(this);
  DeleteObjectAction = new vcl::TAction(this);
  DeleteObjectAction->Caption = "Удалить объект";
  DeleteObjectAction->ShortCutKey = vcl::ShortCut(VK_DELETE, vcl::scCtrl);
  DeleteObjectAction->OnExecute = [this](vcl::TObject*) { DeleteSelected("Удалить выбранный объект ?"); };
  DeleteAllObjectsAction = new vcl::TAction(this);
  DeleteAllObjectsAction->Caption = "Удалить все объекты";
  DeleteAllObjectsAction->OnExecute = [this](vcl::TObject*) { DeleteAllReferencing(); };
  for (vcl::TAction* action : {DeleteObjectAction, DeleteAllObjectsAction}) {
    action->SetActionList(Actions);
    // Only a node that stands for an object can be deleted.
    action->OnUpdate = [this, action](vcl::TObject*) {
      action->Enabled = static_cast<bool>(ReferencingObjectsInspector->SelectedObject());
    };
  }
  // FShowDetails starts as true, so this call gets past the equality test in SetShowDetails and
  // really hides the pages.
  SetShowDetails(false);
}

void TfmObjectDeleteError::SetShowDetails(bool value) {
  if (FShowDetails == value) return;
  FShowDetails = value;
  PageControl->SetVisible(value);
  if (value) PageControl->Height = 200;
}

void TfmObjectDeleteError::SetObjectToDelete(const TzbRef<IzbObject>& object) {
  FObjectToDelete = object;
  DeletedObjectInspector->ShowObject(object);
  ShowReferencingObjects();
}

// Passes true to GetReferencingObjects, while the confirming dialog passes false. Without an
// object the inspector gets a null list.
void TfmObjectDeleteError::ShowReferencingObjects() {
  ReferencingObjectsInspector->ShowObjects(FObjectToDelete ? FObjectToDelete->GetReferencingObjects(true)
                                                           : TzbRef<IzbObjectList>());
}

void TfmObjectDeleteError::DeleteSelected(const std::string& question) {
  TzbRef<IzbObject> selected = ReferencingObjectsInspector->SelectedObject();
  if (!selected) return;
  if (!Confirmed(question)) return;
  selected->Delete(false);
  ShowReferencingObjects();
}

void TfmObjectDeleteError::DeleteObjectItemClick(vcl::TObject*) { DeleteSelected("Удалить объект ?"); }

// Works on a freshly read list, not on the inspector's nodes or selection. When a Delete raises,
// the inspector is reloaded before the exception goes on, so the user sees what is left after the
// deletions that did succeed.
void TfmObjectDeleteError::DeleteAllReferencing() {
  if (!FObjectToDelete || !Confirmed("Удалить все зависящие объекты ?")) return;
  TzbRef<IzbObjectList> referencing = FObjectToDelete->GetReferencingObjects(true);
  try {
    for (int32_t i = 0; i < referencing->GetCount(); ++i) referencing->GetObjects(i)->Delete(false);
  } catch (...) {
    ShowReferencingObjects();
    throw;
  }
  ShowReferencingObjects();
}

// Acts on the node selected in the first inspector, which need not be FObjectToDelete. The form
// closes with mrOk only if the confirming dialog reports a deletion; after a cancel it stays open.
void TfmObjectDeleteError::DeleteAllClick() {
  TzbRef<IzbObject> selected = DeletedObjectInspector->SelectedObject();
  if (!selected) return;
  if (ShowDeleteObjectDialog(selected)) ModalResult = vcl::mrOk;
}

// The object must not be null. A cancel returns false before Delete is reached.
bool ShowDeleteObjectDialog(const TzbRef<IzbObject>& object) {
  auto form = std::make_unique<TfmObjectDeleteDialog>(nullptr);
  form->DeletedObjectInspector->ShowObject(object);
  form->ReferencingObjectsInspector->ShowObjects(object->GetReferencingObjects(false));
  if (form->ShowModal() != vcl::mrOk) return false;
  object->Delete(true);
  return true;
}

// A null modelObject is tolerated only on the raising path, where its name becomes an empty
// string; showing the form dereferences both model and modelObject.
void ShowDeleteObjectErrorHandler(TzbModel* model, TModelObject* modelObject, int32_t objectId) {
  if (!vcl::ModalHook())
    throw EDeleteObjectError(vcl::Format("Нельзя удалить объект, на который есть ссылки из других объектов (%s, %d)",
                                         {modelObject ? modelObject->FullName() : std::string(), objectId}),
                             modelObject, objectId);
  auto form = std::make_unique<TfmObjectDeleteError>(nullptr);
  form->SetObjectToDelete(model->ObjectSpace()->GetObject(modelObject->FullName(), objectId));
  form->ShowModal();
}

namespace {
// The model component shows refused deletes through this dialog.
const bool kDeleteErrorDialogInstalled = [] {
  // The call without arguments yields the handler slot to assign; the lambda forwards to the
  // function of the same name with three parameters, qualified with zb.
  ShowDeleteObjectErrorHandler() = [](TzbModel* model, TModelObject* modelObject, int32_t objectId) {
    zb::ShowDeleteObjectErrorHandler(model, modelObject, objectId);
  };
  return true;
}();
}  // namespace

}  // namespace zb
