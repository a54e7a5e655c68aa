// The headless application services never block and never hand out a password.
#include <gtest/gtest.h>

#include "platform/ui/Forms.h"

using namespace vcl;

TEST(Forms, DefaultsNeverBlock) {
  EXPECT_FALSE(ConfirmYesNo("Delete record?"));
  // Starts non-empty to show that a refused dialog clears the caller's string.
  std::string pw = "left over";
  EXPECT_FALSE(PasswordDialog("Password for DB1", pw));
  EXPECT_TRUE(pw.empty());
  // With no hooks set these three calls have to return without waiting for anyone.
  ShowError("e");
  ShowWarning("w");
  ShowInformation("i");
  Application().ProcessMessages();
  EXPECT_FALSE(Application().DesignState);
}

TEST(Forms, HooksReplaceTheDefaults) {
  std::string seen;
  DialogHooks().Confirm = [](const std::string&) { return true; };
  DialogHooks().Password = [&seen](const std::string& prompt, std::string& pw) {
    seen = prompt;
    pw = "secret";
    return true;
  };
  std::string pw;
  EXPECT_TRUE(ConfirmYesNo("x"));
  EXPECT_TRUE(PasswordDialog("Password for DB1", pw));
  EXPECT_EQ(pw, "secret");
  EXPECT_EQ(seen, "Password for DB1");
  // A hook that cancels leaves no partial password behind.
  DialogHooks().Password = [](const std::string&, std::string& p) {
    // The hook writes before it cancels, so PasswordDialog itself must clear the string. It also
    // still holds "secret" from the call above.
    p = "half";
    return false;
  };
  EXPECT_FALSE(PasswordDialog("again", pw));
  EXPECT_TRUE(pw.empty());
  std::string errorBox;
  DialogHooks().Error = [&errorBox](const std::string& text) { errorBox = text; };
  ShowError("disk full");
  EXPECT_EQ(errorBox, "disk full");
  // Resets the hooks together, since some of them refer to locals of this test.
  DialogHooks() = TDialogHooks{};

  int restored = 0;
  Application().OnRestore = [&restored] { ++restored; };
  Application().Minimize();
  EXPECT_TRUE(Application().Minimized);
  Application().Restore();
  EXPECT_FALSE(Application().Minimized);
  EXPECT_EQ(restored, 1);
  Application().OnRestore = nullptr;

  std::string handled;
  Application().OnException = [&](TObject*, const std::exception& e) { handled = e.what(); };
  Application().HandleException(nullptr, EConvertError("bad"));
  EXPECT_EQ(handled, "bad");
  handled.clear();
  // EAbort does not reach OnException, so handled stays empty.
  Application().HandleException(nullptr, EAbort("quiet"));
  EXPECT_TRUE(handled.empty()) << "EAbort is silent";
  Application().OnException = nullptr;
}

namespace {

// A form scripted through the modal hook, as a user would drive it.
class TScriptedForm : public TForm {
 public:
  // The handlers are assigned in the constructor body, so OnCreate has to fire after construction
  // for "create;" to be logged.
  explicit TScriptedForm(TComponent* owner) : TForm(owner) {
    OnCreate = [this](TObject*) { Log += "create;"; };
    OnShow = [this](TObject*) { Log += "show;"; };
    OnClose = [this](TObject*, TCloseAction& a) {
      Log += "close" + std::to_string(ModalResult) + ";";
      // caNone refuses the close. The flag is cleared first, so the next attempt goes through and
      // the modal loop can end.
      if (RefuseOnce) {
        RefuseOnce = false;
        a = TCloseAction::caNone;
      }
    };
    OnKeyPress = [this](TObject*, char& key) {
      if (key == 27) ModalResult = mrCancel;
    };
    OnDestroy = [this](TObject*) {
      if (DestroyLog) *DestroyLog += "destroy;";
    };
  }
  std::string Log;
  bool RefuseOnce = false;
  // Points outside the form because Log is gone by the time the test can look at it.
  std::string* DestroyLog = nullptr;
};

TEST(Form, ShowModalRunsTheScriptAndCloses) {
  std::string destroyed;
  {
    auto f = CreateUnowned<TScriptedForm>();
    f->DestroyLog = &destroyed;
    EXPECT_EQ(f->ShowModal(), mrCancel);  // no hook: closed at once
    // The number logged is the ModalResult at closing, here 2 for mrCancel.
    EXPECT_EQ(f->Log, "create;show;close2;");

    f->Log.clear();
    // The key goes to the form itself, whose OnKeyPress turns key 27 into mrCancel.
    f->KeyPreview = true;
    ModalHook() = [](TForm& form) {
      EXPECT_TRUE(form.IsModal());
      form.KeyPress(27);
    };
    EXPECT_EQ(f->ShowModal(), mrCancel);
    EXPECT_EQ(f->Log, "show;close2;");

    // A refused close hands the form back to the user.
    f->Log.clear();
    f->RefuseOnce = true;
    int rounds = 0;
    // Round one sets mrCancel and is refused, so the hook runs again and sets mrOk. This gives
    // "close2;" and then "close1;".
    ModalHook() = [&](TForm& form) { form.ModalResult = ++rounds == 1 ? mrCancel : mrOk; };
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_EQ(f->Log, "show;close2;close1;");
    EXPECT_FALSE(f->IsModal());

    // A form that is already modal cannot be shown modally again.
    ModalHook() = [](TForm& form) { EXPECT_THROW(form.ShowModal(), EInvalidOperation); };
    f->ShowModal();
    ModalHook() = [](TForm&) { throw EAbort("stop"); };
    // The exception passes through to the caller, yet the form must still leave its modal state.
    EXPECT_THROW(f->ShowModal(), EAbort);
    EXPECT_FALSE(f->IsModal());
    ModalHook() = nullptr;
  }
  // Leaving the scope destroys the form, and OnDestroy runs exactly once, after several modal
  // runs.
  EXPECT_EQ(destroyed, "destroy;");
}

}  // namespace
