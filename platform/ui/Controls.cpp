// Headless controls.
#include "platform/ui/Controls.h"

#include "platform/ui/ActnList.h"
#include "platform/ui/Forms.h"

namespace vcl {

TControl::~TControl() {
  // Goes through SetAction so that the free notification registered with the action is withdrawn
  // along with the link.
  SetAction(nullptr);
}

std::string TControl::Caption() const {
  // The control's own text is only masked while an action is linked: SetCaption still stores into
  // FCaption, and that value shows again once the link is cleared.
  return FAction ? FAction->Caption : FCaption;
}

std::string TControl::Hint() const {
  return FAction ? FAction->Hint : FHint;
}

bool TControl::Enabled() const {
  return FAction ? FAction->Enabled : FEnabled;
}

bool TControl::Visible() const {
  return FAction ? FAction->Visible : FVisible;
}

void TControl::SetAction(TAction* action) {
  if (action == FAction) return;
  if (FAction) RemoveFreeNotification(FAction);
  FAction = action;
  if (action) FreeNotification(action);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FAction) FAction = nullptr;
}

void TButton::Click() {
  if (!Enabled() || !Visible()) return;
  if (Action())
    Action()->Execute();
  else if (OnClick)
    OnClick(this);
  // Runs after the handler, so a button with a result overrides one the handler gave the form.
  if (ModalResult != mrNone)
    if (auto* form = dynamic_cast<TForm*>(Owner())) form->ModalResult = ModalResult;
}

}  // namespace vcl
