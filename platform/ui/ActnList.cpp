// Actions and action lists.
#include "platform/ui/ActnList.h"

#include <algorithm>

#include "platform/classes/Lists.h"

namespace vcl {

TAction::~TAction() {
  SetActionList(nullptr);
}

void TAction::SetActionList(TActionList* list) {
  if (list == FActionList) return;
  if (FActionList) {
    auto& v = FActionList->FActions;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  FActionList = list;
  if (list) list->FActions.push_back(this);
}

bool TAction::Update() {
  bool handled = false;
  if (FActionList && FActionList->OnUpdate) FActionList->OnUpdate(this, handled);
  if (handled) return true;
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

bool TAction::Execute() {
  Update();
  if (!Enabled || !OnExecute) return false;
  OnExecute(this);
  return true;
}

TActionList::~TActionList() {
  for (TAction* a : FActions) a->FActionList = nullptr;
}

TAction* TActionList::Actions(int32_t index) const {
  if (index < 0 || index >= ActionCount()) RaiseListIndexError(index);
  return FActions[static_cast<size_t>(index)];
}

void TActionList::UpdateActions() {
  const std::vector<TAction*> actions = FActions;
  for (TAction* a : actions)
    if (std::find(FActions.begin(), FActions.end(), a) != FActions.end()) a->Update();
}

bool TActionList::IsShortCut(TShortCut key) {
  for (TAction* a : FActions)
    if (a->ShortCutKey == key) return a->Execute();
  return false;
}

}  // namespace vcl
