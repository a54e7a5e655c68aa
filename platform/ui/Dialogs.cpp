// Headless common dialogs.
#include "platform/ui/Dialogs.h"

#include <sys/stat.h>

namespace vcl {

std::function<bool(TOpenDialog& dialog)>& OpenDialogHook() {
  static std::function<bool(TOpenDialog & dialog)> hook;
  return hook;
}

bool TOpenDialog::Execute() {
  if (!OpenDialogHook()) return false;
  std::string chosen = FileName;
  const bool ok = OpenDialogHook()(*this);
  // Success with an empty name counts as a cancel, and both put back the name held before the
  // call.
  if (!ok || FileName.empty()) {
    FileName = chosen;
    return false;
  }
  const size_t slash = FileName.rfind('/');
  const std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  // Only the part after the last slash is searched for a dot: with DefaultExt "so", "/a.b/pkg"
  // becomes "/a.b/pkg.so".
  if (!DefaultExt.empty() && base.find('.') == std::string::npos) FileName += "." + DefaultExt;
  if (Options & OpenOption(ofFileMustExist)) {
    struct stat st {};
    // The test sees the name with its extension added; stat follows symbolic links, so a link to a
    // regular file passes.
    if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

TMessageDlgProc& MessageDlgHook() {
  static TMessageDlgProc hook;
  return hook;
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        const std::string& caption) {
  if (MessageDlgHook()) return MessageDlgHook()(text, caption, type, buttons);
  // Yes, No and Cancel together give the mask 1 + 2 + 8 = 11, and the No bit (2) is tested first.
  if (buttons & Buttons({mbNo})) return mrNo;
  if (buttons & Buttons({mbCancel})) return mrCancel;
  if (buttons & Buttons({mbOK})) return mrOk;
  return mrNone;
}

}  // namespace vcl
