/*
 * Finds the data set an action works on and derives the action's enabled state from it.
 * HandlesTarget and UpdateTarget both ask the virtual GetDataSet, so overriding that lookup
 * changes both. The link to the data source is paired with a free notification, which clears the
 * pointer on removal.
 */
#include "platform/ui/DBActns.h"

namespace vcl {

TDataSetAction::~TDataSetAction() { SetDataSource(nullptr); }

void TDataSetAction::SetDataSource(TDataSource* value) {
  if (FDataSource == value) return;
  if (FDataSource) RemoveFreeNotification(FDataSource);
  FDataSource = value;
  if (FDataSource) FreeNotification(FDataSource);
}

TDataSet* TDataSetAction::GetDataSet(TObject* target) {
  // The action's own source wins even when it has no data set; the target is not tried then.
  TDataSource* source = FDataSource ? FDataSource : dynamic_cast<TDataSource*>(target);
  return source ? source->DataSet() : nullptr;
}

bool TDataSetAction::HandlesTarget(TObject* target) { return GetDataSet(target) != nullptr; }

void TDataSetAction::UpdateTarget(TObject* target) {
  TDataSet* dataSet = GetDataSet(target);
  Enabled = dataSet && dataSet->Active();
}

void TDataSetAction::ExecuteTarget(TObject*) {}

void TDataSetAction::Notification(TComponent* component, TOperation operation) {
  TAction::Notification(component, operation);
  if (operation == opRemove && component == FDataSource) FDataSource = nullptr;
}

}  // namespace vcl
