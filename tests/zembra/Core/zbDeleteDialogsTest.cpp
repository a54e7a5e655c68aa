/*
 * Drives the delete confirmation dialog and the refusal dialog without a screen: a modal hook
 * plays the user and works on the form it is handed, while a message hook answers the yes/no
 * questions. The fixture builds one Person that three orders refer to. A test sets the modal hook,
 * calls the function that shows the dialog, and then counts the objects left in the store. Both
 * hooks are global state, so a script object installs and clears them around each test.
 */
#include "zembra/Core/zbDeleteDialogs.h"

#include <gtest/gtest.h>

#include "platform/ui/Dialogs.h"
#include "support/ZbXMLGraph.h"
#include "zembra/Core/zbTypes.h"

namespace {

using zbtest::ObjectRef;

// Installs the modal and message hooks for one test and removes them after.
struct DialogScript {
  std::vector<std::string> questions;
  // Read when a question is asked, not when the hook is installed, so a test can change the answer
  // between two clicks.
  vcl::TModalResult answer = vcl::mrYes;
  DialogScript() {
    // The hook captures this. Clearing it in the destructor keeps it from pointing to a dead
    // script in the next test.
    vcl::MessageDlgHook() = [this](const std::string& text, const std::string& caption, vcl::TMsgDlgType type,
                                   vcl::TMsgDlgButtons buttons) {
      EXPECT_EQ(caption, "Подтверждение");
      EXPECT_EQ(type, vcl::mtWarning);
      EXPECT_EQ(buttons, vcl::Buttons({vcl::mbYes, vcl::mbNo}));
      questions.push_back(text);
      return answer;
    };
  }
  ~DialogScript() {
    vcl::ModalHook() = nullptr;
    vcl::MessageDlgHook() = nullptr;
  }
};

// Members are built top down: the store, the objects in it, then the script. They are destroyed in
// reverse, so the references are released while the store still exists.
struct DeleteFixture : ::testing::Test {
  zbtest::TXMLSpace s;
  ObjectRef person = s.Create("Person");
  std::vector<ObjectRef> orders;
  DialogScript script;
  DeleteFixture() {
    for (int i = 0; i < 3; ++i) {
      orders.push_back(s.Create("A::Order"));
      orders.back()->GetProperties("Customer")->Add(person);
    }
  }
  void OpenErrorDialog(const std::function<void(zb::TfmObjectDeleteError&)>& user) {
    // The cast to a reference throws std::bad_cast if any other form is shown.
    vcl::ModalHook() = [&](vcl::TForm& form) { user(dynamic_cast<zb::TfmObjectDeleteError&>(form)); };
    zb::ShowDeleteObjectErrorHandler(&s.component, s.model->GetObject("Person", ""), person->GetObjectId());
  }
};

TEST_F(DeleteFixture, ConfirmDeleteDialogDeletesOnlyWhenConfirmed) {
  int shown = 0;
  vcl::ModalHook() = [&](vcl::TForm& form) {
    auto& dialog = dynamic_cast<zb::TfmObjectDeleteDialog&>(form);
    ++shown;
    EXPECT_EQ(dialog.Caption(), "Удаление объекта");
    EXPECT_EQ(dialog.HeaderLabel->Caption(), "Будут удалены следующие объекты. Вы уверены, что хотите  продолжить?");
    EXPECT_EQ(dialog.PageControl->Pages(0)->Caption(), "Исходный объект");
    EXPECT_EQ(dialog.PageControl->Pages(1)->Caption(), "Зависящие объекты");
    EXPECT_EQ(dialog.DeletedObjectInspector->Items(0)->Text(), "Person:1");
    EXPECT_EQ(dialog.ReferencingObjectsInspector->Count(), 3);
    // The first showing returns without a click and counts as a no; the second presses the button.
    // Both pass the checks above, so the first one must have left all three referrers in place.
    if (shown == 2) dialog.ContinueButton->Click();
  };
  EXPECT_FALSE(zb::ShowDeleteObjectDialog(person));  // closed without an answer
  EXPECT_EQ(s.Count("Person"), 1);
  EXPECT_EQ(s.Count("A::Order"), 3);
  EXPECT_TRUE(zb::ShowDeleteObjectDialog(person));
  EXPECT_EQ(s.Count("Person"), 0);
}

TEST_F(DeleteFixture, ErrorDialogDeletesOneReferrerThenShowsTheRest) {
  OpenErrorDialog([&](zb::TfmObjectDeleteError& dialog) {
    EXPECT_EQ(dialog.Caption(), "Ошибка удаления объекта");
    EXPECT_FALSE(dialog.ShowDetails());
    EXPECT_FALSE(dialog.PageControl->Visible());
    dialog.DetailsButton->Click();
    EXPECT_TRUE(dialog.PageControl->Visible());
    EXPECT_EQ(dialog.PageControl->Height, 200);

    zb::TzbObjectInspector& referencing = *dialog.ReferencingObjectsInspector;
    ASSERT_EQ(referencing.Count(), 3);
    // An attribute node stands for no object: the actions are disabled.
    referencing.Items(0)->Expand();
    referencing.SetSelected(referencing.Items(0)->Item(0));
    EXPECT_FALSE(dialog.DeleteObjectAction->Execute());
    // Index 1 is the second order, which is why orders 1 and 3 are the ones left below.
    referencing.SetSelected(referencing.Items(1));
    EXPECT_TRUE(dialog.DeleteObjectAction->Execute());
    // One question in all: the disabled action asked nothing.
    EXPECT_EQ(script.questions, (std::vector<std::string>{"Удалить выбранный объект ?"}));
    ASSERT_EQ(referencing.Count(), 2);
    EXPECT_EQ(referencing.Items(0)->Text(), "A::Order:1");
    EXPECT_EQ(referencing.Items(1)->Text(), "A::Order:3");
    dialog.DetailsButton->Click();
    EXPECT_FALSE(dialog.PageControl->Visible());
  });
  EXPECT_EQ(s.Count("A::Order"), 2);
  EXPECT_EQ(s.Count("Person"), 1);
}

TEST_F(DeleteFixture, ErrorDialogDeletesAllReferrersOrNothing) {
  OpenErrorDialog([&](zb::TfmObjectDeleteError& dialog) {
    // Execute tells that the action ran, not that anything was deleted, so it is true for a
    // declined question too. The count staying at 3 shows the answer was respected.
    script.answer = vcl::mrNo;
    EXPECT_TRUE(dialog.DeleteAllObjectsAction->Execute());
    EXPECT_EQ(dialog.ReferencingObjectsInspector->Count(), 3) << "declined";
    script.answer = vcl::mrYes;
    dialog.DeleteAllObjectsAction->Execute();
    EXPECT_EQ(dialog.ReferencingObjectsInspector->Count(), 0);
    dialog.CancelButton->Click();
  });
  // One question for each Execute, however many orders it covers: the declined one and the one
  // that removed all three.
  EXPECT_EQ(script.questions.size(), 2u);
  EXPECT_EQ(script.questions[0], "Удалить все зависящие объекты ?");
  EXPECT_EQ(s.Count("A::Order"), 0);
  EXPECT_EQ(s.Count("Person"), 1);
}

TEST_F(DeleteFixture, CancelChangesNothingAndDeleteAllGoesThroughTheConfirmDialog) {
  OpenErrorDialog([&](zb::TfmObjectDeleteError& dialog) { dialog.CancelButton->Click(); });
  EXPECT_EQ(s.Count("A::Order"), 3);

  vcl::TModalResult closedWith = vcl::mrNone;
  // One hook serves two forms, because the button click below opens the confirm dialog while the
  // error dialog's hook call is still running. The nested call takes the first branch and returns;
  // only then is the outer ModalResult set and read.
  vcl::ModalHook() = [&](vcl::TForm& form) {
    if (auto* confirm = dynamic_cast<zb::TfmObjectDeleteDialog*>(&form)) {
      confirm->ContinueButton->Click();
      return;
    }
    auto& dialog = dynamic_cast<zb::TfmObjectDeleteError&>(form);
    dialog.DeleteAllButton->Click();
    closedWith = dialog.ModalResult;
  };
  zb::ShowDeleteObjectErrorHandler(&s.component, s.model->GetObject("Person", ""), person->GetObjectId());
  EXPECT_EQ(closedWith, vcl::mrOk);
  EXPECT_EQ(s.Count("Person"), 0);
}

TEST_F(DeleteFixture, InstalledAsTheModelsHandlerAndHeadlessTheRefusalReachesTheCaller) {
  EXPECT_TRUE(zb::ShowDeleteObjectErrorHandler());
  // With no modal hook the refusal cannot be shown, so it comes out as an exception that carries
  // the object's id and its class.
  vcl::ModalHook() = nullptr;
  try {
    s.component.DoDeleteObjectError(s.model->GetObject("Person", ""), person->GetObjectId());
    FAIL();
  } catch (const zb::EDeleteObjectError& e) {
    EXPECT_EQ(e.ObjectId, person->GetObjectId());
    EXPECT_EQ(e.ModelObject, s.model->GetObject("Person", ""));
  }
  // With a user to answer, the model shows the dialog and returns.
  int shown = 0;
  vcl::ModalHook() = [&](vcl::TForm& form) {
    ++shown;
    EXPECT_NE(dynamic_cast<zb::TfmObjectDeleteError*>(&form), nullptr);
  };
  // The same call that threw above must now return normally.
  s.component.DoDeleteObjectError(s.model->GetObject("Person", ""), person->GetObjectId());
  EXPECT_EQ(shown, 1);
}

}  // namespace
