// Headless application services: the exception handler, message processing,
// message boxes and the password prompt, each a replaceable hook.
//
// No default ever blocks or shows anything: a confirmation answers No, a
// password prompt cancels, a warning or an information box returns at once. A
// host that has a user interface replaces the hooks. No hook is ever handed a
// password to show or log; the prompt only receives the text to ask with.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/Components.h"
#include "platform/ui/Controls.h"

namespace vcl {

class TApplicationEvents;

class TApplication {
 public:
  // The application's exception handler. Without OnException the default
  // writes the message to the standard error stream; EAbort is always silent.
  std::function<void(TObject* sender, const std::exception& e)> OnException;
  void HandleException(TObject* sender, const std::exception& e);

  // Lets pending events run; the default does nothing.
  std::function<void()> OnProcessMessages;
  void ProcessMessages();

  // The design state of the host (an IDE designing forms); false by default.
  bool DesignState = false;

  // The application's minimized state. Restore() clears it and then calls
  // OnRestore (the restore event) when assigned; a host with windows calls it
  // when the user brings the application back.
  bool Minimized = false;
  std::function<void()> OnRestore;
  void Minimize() { Minimized = true; }
  void Restore();

  // The application's idle moment. A host without a message loop (or a test)
  // calls Idle() when it has nothing else to do: OnIdle runs first, then the
  // OnIdle handler of every application-events component in creation order.
  // Each handler may clear `done` to ask for another idle call soon; Idle()
  // returns the final value (true when every handler left it set).
  std::function<void(TObject* sender, bool& done)> OnIdle;
  bool Idle();

 private:
  friend class TApplicationEvents;
  std::vector<TApplicationEvents*> FEvents;
};

TApplication& Application();

enum class TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
enum class TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPosition : uint8_t { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };

// A form without a window. ShowModal runs OnShow, hands the form to the modal
// hook (the user: it presses keys, runs actions, sets ModalResult) and ends
// when the hook returns: a form left without a result was closed by the user
// (mrCancel). OnClose may then refuse (caNone), and the hook gets the form
// again. Without a hook the form closes at once with mrCancel.
class TForm : public TControl {
 public:
  explicit TForm(TComponent* owner) : TControl(owner) {}

  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  TPosition Position = TPosition::poDesigned;
  bool KeyPreview = false;
  int32_t ClientWidth = 0, ClientHeight = 0;

  std::function<void(TObject* sender)> OnCreate;
  std::function<void(TObject* sender)> OnDestroy;
  std::function<void(TObject* sender)> OnShow;
  std::function<void(TObject* sender, TCloseAction& action)> OnClose;
  std::function<void(TObject* sender, char& key)> OnKeyPress;

  // Runs OnCreate once the form is complete.
  void AfterConstruction() override;
  // Runs OnDestroy before the form is taken apart.
  void BeforeDestruction() override;

  TModalResult ModalResult = mrNone;
  bool IsModal() const { return FModal; }
  TModalResult ShowModal();
  // Ends a modal form with mrCancel.
  void Close();
  // A key pressed while the form is active: OnKeyPress sees it first when
  // KeyPreview is set.
  void KeyPress(char key);

 private:
  bool FModal = false;
};

// Receives the form being shown modally; see TForm::ShowModal.
std::function<void(TForm& form)>& ModalHook();

// Message boxes. Confirm answers Yes (true) or No; its default answers No.
struct TDialogHooks {
  std::function<void(const std::string& text)> Error;
  std::function<void(const std::string& text)> Warning;
  std::function<bool(const std::string& text)> Confirm;
  std::function<void(const std::string& text)> Information;
  // Asks for a password; true with `password` set, false when cancelled.
  std::function<bool(const std::string& prompt, std::string& password)> Password;
};

TDialogHooks& DialogHooks();

void ShowError(const std::string& text);
void ShowWarning(const std::string& text);
bool ConfirmYesNo(const std::string& text);
void ShowInformation(const std::string& text);
bool PasswordDialog(const std::string& prompt, std::string& password);

}  // namespace vcl
