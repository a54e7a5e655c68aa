// Headless defaults of the application services.
#include "platform/ui/Forms.h"

#include <iostream>

namespace vcl {

void TApplication::HandleException(TObject* sender, const std::exception& e) {
  // Tested before OnException, so an assigned handler does not see EAbort either.
  if (dynamic_cast<const EAbort*>(&e)) return;
  if (OnException) {
    OnException(sender, e);
    return;
  }
  std::cerr << e.what() << '\n';
}

void TApplication::ProcessMessages() {
  if (OnProcessMessages) OnProcessMessages();
}

void TApplication::Restore() {
  Minimized = false;
  if (OnRestore) OnRestore();
}

TApplication& Application() {
  static TApplication app;
  return app;
}

TDialogHooks& DialogHooks() {
  static TDialogHooks hooks;
  return hooks;
}

void ShowError(const std::string& text) {
  if (DialogHooks().Error) DialogHooks().Error(text);
}

void ShowWarning(const std::string& text) {
  if (DialogHooks().Warning) DialogHooks().Warning(text);
}

bool ConfirmYesNo(const std::string& text) { return DialogHooks().Confirm ? DialogHooks().Confirm(text) : false; }

void ShowInformation(const std::string& text) {
  if (DialogHooks().Information) DialogHooks().Information(text);
}

bool PasswordDialog(const std::string& prompt, std::string& password) {
  // Cleared first, so the hook does not receive the caller's old value and a missing hook leaves
  // none behind.
  password.clear();
  if (!DialogHooks().Password) return false;
  const bool ok = DialogHooks().Password(prompt, password);
  // The hook may have filled in part of the password before the user cancelled.
  if (!ok) password.clear();
  return ok;
}

void TForm::AfterConstruction() {
  TControl::AfterConstruction();
  if (OnCreate) OnCreate(this);
}

void TForm::BeforeDestruction() {
  if (!IsDestroying() && OnDestroy) OnDestroy(this);
  TControl::BeforeDestruction();
}

std::function<void(TForm& form)>& ModalHook() {
  static std::function<void(TForm& form)> hook;
  return hook;
}

TModalResult TForm::ShowModal() {
  if (FModal) throw EInvalidOperation("Cannot make a visible window modal");
  FModal = true;
  // Drops the result of an earlier showing, which would otherwise pass for this one's when the
  // hook sets nothing.
  ModalResult = mrNone;
  try {
    SetVisible(true);
    if (OnShow) OnShow(this);
    for (;;) {
      if (ModalHook()) ModalHook()(*this);
      // Settled before OnClose, so that the handler sees the result the form is about to end with.
      if (ModalResult == mrNone) ModalResult = mrCancel;
      TCloseAction action = TCloseAction::caHide;
      if (OnClose) OnClose(this, action);
      // Without a hook nobody could ever change the outcome, so a refusal is ignored then; looping
      // on caNone would never end.
      if (action != TCloseAction::caNone || !ModalHook()) break;
      ModalResult = mrNone;
    }
  } catch (...) {
    // An exception from OnShow, the hook or OnClose leaves the form hidden and ready to be shown
    // again.
    FModal = false;
    SetVisible(false);
    throw;
  }
  FModal = false;
  SetVisible(false);
  return ModalResult;
}

// Only records the result: ShowModal acts on it when the hook returns, and OnClose may still
// refuse.
void TForm::Close() { ModalResult = mrCancel; }

void TForm::KeyPress(char key) {
  if (KeyPreview && OnKeyPress) OnKeyPress(this, key);
}

}  // namespace vcl
