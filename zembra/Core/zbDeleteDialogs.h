// Unit zbDeleteDialogs: the two modal dialogs that make deleting referenced
// objects visible: the confirm-delete dialog (an object and everything that
// depends on it, deleted together when confirmed) and the delete-error dialog
// (an object whose deletion was refused, with the objects that refer to it,
// some or all of which the user may delete). Both are form models: a host or
// a test drives them through the platform's modal hook.
#pragma once

#include <cstdint>

#include "platform/ui/ActnList.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbObjectInspector.h"

namespace zb {

class TModelObject;

// Shared by the two forms: the header, the pages and their inspectors.
class TfmObjectDeleteBase : public vcl::TForm {
 public:
  explicit TfmObjectDeleteBase(vcl::TComponent* owner);

  vcl::TLabel* HeaderLabel;
  vcl::TPageControl* PageControl;
  TzbObjectInspector* DeletedObjectInspector;
  TzbObjectInspector* ReferencingObjectsInspector;

 protected:
  void SetupInspectors(const char* deletedPageCaption);
};

class TfmObjectDeleteDialog : public TfmObjectDeleteBase {
 public:
  explicit TfmObjectDeleteDialog(vcl::TComponent* owner);

  // The smallest width the form takes.
  int32_t MinWidth = 490;
  vcl::TButton* ContinueButton;
  vcl::TButton* CancelButton;
};

class TfmObjectDeleteError : public TfmObjectDeleteBase {
 public:
  explicit TfmObjectDeleteError(vcl::TComponent* owner);

  vcl::TButton* CancelButton;
  vcl::TButton* DeleteAllButton;
  vcl::TButton* DetailsButton;
  vcl::TActionList* Actions;
  // "Удалить объект" (Ctrl+Del) and "Удалить все объекты", on the objects that
  // refer to the kept object; enabled only while the referencing inspector's
  // selection stands for an object.
  vcl::TAction* DeleteObjectAction;
  vcl::TAction* DeleteAllObjectsAction;

  // The object whose deletion failed.
  const TzbRef<IzbObject>& ObjectToDelete() const { return FObjectToDelete; }
  void SetObjectToDelete(const TzbRef<IzbObject>& object);

  // Whether the pages are shown (200 pixels high).
  bool ShowDetails() const { return FShowDetails; }
  void SetShowDetails(bool value);

  // Asks "Удалить объект ?" and deletes the selected referencing object.
  void DeleteObjectItemClick(vcl::TObject* sender);

 private:
  void DeleteSelected(const std::string& question);
  void DeleteAllReferencing();
  void DeleteAllClick();
  void ShowReferencingObjects();

  TzbRef<IzbObject> FObjectToDelete;
  bool FShowDetails = true;
};

// Shows the object and every object that depends on it; when the user
// confirms, deletes them together and returns true.
bool ShowDeleteObjectDialog(const TzbRef<IzbObject>& object);

// Shows the object of the class and id, whose deletion was refused, with the
// objects that refer to it. Installed as the model component's delete-error
// handler when the library loads. Without a modal hook (nobody to answer) it
// raises EDeleteObjectError instead, so that the refusal reaches the caller.
void ShowDeleteObjectErrorHandler(TzbModel* model, TModelObject* modelObject, int32_t objectId);

}  // namespace zb
