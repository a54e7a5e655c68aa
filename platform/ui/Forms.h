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

#include "platform/classes/Components.h"

namespace vcl {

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
};

TApplication& Application();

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
