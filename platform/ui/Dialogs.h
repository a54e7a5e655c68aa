// Headless common dialogs: the file-open dialog and the message box, each a
// replaceable hook. Without a hook the file dialog is cancelled and a message
// box answers No (or Cancel, or OK, the first of them that it offers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Controls.h"

namespace vcl {

enum TOpenOption : uint8_t {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofPathMustExist,
  ofFileMustExist
};
using TOpenOptions = uint32_t;
constexpr TOpenOptions OpenOption(TOpenOption o) {
  return 1u << o;
}

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}

  std::string Title;
  // Pairs of description and pattern, "|"-separated: "Packages (*.so)|*.so|All files (*.*)|*.*".
  std::string Filter;
  int32_t FilterIndex = 1;
  // Added, after a ".", to a chosen name that has no extension.
  std::string DefaultExt;
  std::string InitialDir;
  TOpenOptions Options = OpenOption(ofHideReadOnly);
  // The chosen file.
  std::string FileName;

  // Asks the hook for a file: true with FileName set. With ofFileMustExist a
  // name of no existing regular file is refused (false).
  bool Execute();
};

// Receives the dialog and sets its FileName; true when a file was chosen.
std::function<bool(TOpenDialog& dialog)>& OpenDialogHook();

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons Buttons(std::initializer_list<TMsgDlgBtn> bs) {
  TMsgDlgButtons r = 0;
  for (TMsgDlgBtn b : bs) r |= 1u << b;
  return r;
}

// The message box hook: returns the result of the button chosen.
using TMessageDlgProc = std::function<TModalResult(const std::string& text, const std::string& caption,
                                                   TMsgDlgType type, TMsgDlgButtons buttons)>;
TMessageDlgProc& MessageDlgHook();

// A message box with `text`, `caption` (empty: the application's title), an
// icon for `type` and `buttons`.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        const std::string& caption = std::string());

}  // namespace vcl
