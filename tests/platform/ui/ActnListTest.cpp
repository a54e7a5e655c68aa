// Actions: the list's update handler first, then the action's own; execution
// only when enabled; controls follow their action.
#include <gtest/gtest.h>

#include "platform/ui/ActnList.h"
#include "platform/ui/Forms.h"

namespace {

using namespace vcl;

TEST(ActionList, UpdateHandlerDecidesTheStatesBeforeExecution) {
  auto form = CreateUnowned<TForm>();
  auto* list = Create<TActionList>(form.get());
  auto* del = Create<TAction>(form.get());
  auto* add = Create<TAction>(form.get());
  del->SetActionList(list);
  add->SetActionList(list);
  del->ShortCutKey = ShortCut('D', scCtrl);
  bool selected = false;
  int ownUpdates = 0, runs = 0;
  list->OnUpdate = [&](TAction* a, bool& handled) {
    if (a == del) {
      a->Enabled = selected;
      handled = true;
    }
  };
  del->OnUpdate = [&](TObject*) { ++ownUpdates; };
  add->OnUpdate = [&](TObject*) { ++ownUpdates; };
  del->OnExecute = [&](TObject*) { ++runs; };
  list->UpdateActions();
  EXPECT_FALSE(del->Enabled);
  EXPECT_EQ(ownUpdates, 1);  // only add's: the list handled del
  EXPECT_FALSE(del->Execute());
  EXPECT_FALSE(list->IsShortCut(ShortCut('D', scCtrl)));
  selected = true;
  EXPECT_TRUE(list->IsShortCut(ShortCut('D', scCtrl)));  // brought up to date first
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(add->Execute());  // enabled but nothing to run

  auto* button = Create<TButton>(form.get());
  button->SetCaption("own");
  del->Caption = "&Delete";
  button->SetAction(del);
  EXPECT_EQ(button->Caption(), "&Delete");
  del->Visible = false;
  EXPECT_FALSE(button->Visible());
  button->Click();  // a hidden button cannot be clicked
  EXPECT_EQ(runs, 1);
  del->Visible = true;
  button->ModalResult = mrOk;
  button->Click();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(form->ModalResult, mrOk);

  // Whichever goes first, nothing dangles.
  del->Free();
  EXPECT_EQ(button->Action(), nullptr);
  EXPECT_EQ(button->Caption(), "own");
  EXPECT_EQ(list->ActionCount(), 1);
  list->Free();
  EXPECT_EQ(add->ActionList(), nullptr);
  EXPECT_FALSE(add->Execute());  // still works without a list
}

}  // namespace
