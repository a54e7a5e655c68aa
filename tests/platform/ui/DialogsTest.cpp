// The file-open dialog and message boxes through their hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/ui/Dialogs.h"

namespace {

using namespace vcl;

// The hook stands in for the user: it sets FileName and returns whether the dialog was accepted.
// Execute then adds the default extension and checks the file.
TEST(OpenDialog, HookChoosesTheFileAndMustExistIsChecked) {
  auto d = CreateUnowned<TOpenDialog>();
  EXPECT_FALSE(d->Execute());  // no hook: cancelled
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/open_dialog_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/adapter.so";
  std::ofstream(file) << "x";
  d->DefaultExt = "so";
  d->Options |= OpenOption(ofFileMustExist);
  std::string answer;
  // The hook reads answer by reference, so each case only has to assign it; an empty answer means
  // cancel.
  OpenDialogHook() = [&](TOpenDialog& dlg) {
    dlg.FileName = answer;
    return !answer.empty();
  };
  struct {
    std::string Answer;
    bool Ok;
    std::string FileName;
  } cases[] = {
      {std::string(dir) + "/adapter", true, file},  // the default extension is added
      {file, true, file},
      {std::string(dir) + "/missing.so", false, std::string(dir) + "/missing.so"},
      {dir, false,
       std::string(dir) + ".so"},  // "/tmp/open_dialog_x" has no extension, and a folder is no file
  };
  for (const auto& c : cases) {
    answer = c.Answer;
    EXPECT_EQ(d->Execute(), c.Ok) << c.Answer;
    EXPECT_EQ(d->FileName, c.FileName) << c.Answer;
  }
  answer.clear();
  // The hook overwrites FileName with empty text before cancelling, and Execute has to restore the
  // old name. A missing file, by contrast, leaves the rejected name in place.
  d->FileName = "kept";
  EXPECT_FALSE(d->Execute());
  EXPECT_EQ(d->FileName, "kept");
  OpenDialogHook() = nullptr;
  ::unlink(file.c_str());
  ::rmdir(dir);
}

TEST(MessageDlg, DefaultsNeverBlockAndTheHookSeesEverything) {
  // Without a hook the answer is the declining button when there is one, No or Cancel, and
  // otherwise OK.
  EXPECT_EQ(MessageDlg("q", mtConfirmation, Buttons({mbYes, mbNo})), mrNo);
  EXPECT_EQ(MessageDlg("q", mtConfirmation, Buttons({mbOK, mbCancel})), mrCancel);
  EXPECT_EQ(MessageDlg("e", mtError, Buttons({mbOK})), mrOk);
  std::string seen;
  MessageDlgHook() = [&](const std::string& text, const std::string& caption, TMsgDlgType type,
                         TMsgDlgButtons buttons) {
    seen = text + "|" + caption + "|" + std::to_string(type) + "|" + std::to_string(buttons);
    return mrYes;
  };
  EXPECT_EQ(MessageDlg("Build?", mtConfirmation, Buttons({mbYes, mbNo}), "Confirm"), mrYes);
  // mtConfirmation prints as 3, and so does the set of mbYes and mbNo.
  EXPECT_EQ(seen, "Build?|Confirm|3|3");
  MessageDlgHook() = nullptr;
}

}  // namespace
