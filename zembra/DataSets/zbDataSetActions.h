// Unit zbDataSetActions: the five standard commands on an object data set
// (new object, copy, edit, delete, accept in a selection form) as data-set
// actions that run the standard operations and enable themselves from the
// state of the data set.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/DBActns.h"
#include "zembra/Core/zbStdOperations.h"
#include "zembra/DataSets/zbDataObjects.h"
#include "zembra/DataSets/zbDataSet.h"

namespace zb {

enum TActionType : uint8_t { atCreateObject = 0, atCloneObject = 1, atEditObject = 2, atDeleteObject = 3, atSelectObject = 4 };

using TEditObjectEvent = std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object)>;

class TzbDataSetCustomAction : public vcl::TDataSetAction {
 public:
  explicit TzbDataSetCustomAction(vcl::TComponent* owner);

  // The one argument of every operation the action runs.
  std::string ActionArgument;
  TActionType ActionType = atCreateObject;
  bool ConfirmDelete = true;
  std::string ConfirmDeleteMsg;
  bool DeleteAll() const { return FDeleteAll; }
  // A message still at the default of the old value follows the new one.
  void SetDeleteAll(bool value);
  vcl::TNotifyEvent OnAfterExecute;
  vcl::TNotifyEvent OnBeforeExecute;
  TEditObjectEvent OnEditObject;

  // The object data set to work on, or nil.
  virtual TzbDataSet* GetZbDataSet(vcl::TObject* target);
  void UpdateTarget(vcl::TObject* target) override;
  void ExecuteTarget(vcl::TObject* target) override;

 private:
  bool FDeleteAll = false;
};

// Works on the data set of its data source.
class TzbDataSetAction : public TzbDataSetCustomAction {
 public:
  using TzbDataSetCustomAction::TzbDataSetCustomAction;
  TzbDataSet* GetZbDataSet(vcl::TObject* target) override;
};

// Works on a data object of a data-objects component.
class TzbDataObjectsAction : public TzbDataSetCustomAction {
 public:
  using TzbDataSetCustomAction::TzbDataSetCustomAction;
  ~TzbDataObjectsAction() override;

  TzbCustomDataObjects* DataObjects() const { return FDataObjects; }
  void SetDataObjects(TzbCustomDataObjects* value);
  const std::string& DataObjectName() const { return FDataObjectName; }
  // A caption still at the component name or the default of the old name
  // becomes "Удалить запись из " + the new name.
  void SetDataObjectName(const std::string& value);

  TzbDataSet* GetZbDataSet(vcl::TObject* target) override;
  bool HandlesTarget(vcl::TObject* target) override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 private:
  TzbCustomDataObjects* FDataObjects = nullptr;
  std::string FDataObjectName;
};

}  // namespace zb
