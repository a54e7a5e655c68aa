// Actions that work on the data set of a data source. A host (or a control
// bound to the action) asks HandlesTarget, then UpdateTarget to set the
// action's states and ExecuteTarget to carry it out; the action's own Update
// and Execute do not dispatch to them.
#pragma once

#include "platform/db/DB.h"
#include "platform/ui/ActnList.h"

namespace vcl {

class TDataSetAction : public TAction {
 public:
  explicit TDataSetAction(TComponent* owner) : TAction(owner) {}
  ~TDataSetAction() override;

  // Cleared when the data source is destroyed.
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* value);

  // The data set of the data source, nil without one. The target is a data
  // source the action may use when it has none of its own.
  virtual TDataSet* GetDataSet(TObject* target);
  // True when the action has a data set to act on.
  virtual bool HandlesTarget(TObject* target);
  // Sets Enabled: here, whether there is a data set and it is active.
  virtual void UpdateTarget(TObject* target);
  // Nothing here; descendants carry out their command.
  virtual void ExecuteTarget(TObject* target);

  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSource* FDataSource = nullptr;
};

}  // namespace vcl
