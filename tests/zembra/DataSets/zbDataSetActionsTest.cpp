/*
 * Checks the actions that create, clone, edit, delete or select an object through a named data
 * object. The fixture sets up a master Persons with a detail Friends, registers an object editor
 * and replaces the message dialog, so a run never waits for a user. One flag decides the answer of
 * both editor and dialog, and each writes what it was asked into a list. The first test compares
 * enabled states with the state of the data sets; the second runs the operations one after another
 * on the same data, so its counts build on each other.
 */
#include "zembra/DataSets/zbDataSetActions.h"

#include <gtest/gtest.h>

#include "platform/ui/Dialogs.h"
#include "support/ZbXMLGraph.h"

namespace {

using zbtest::ObjectRef;

struct ActionsFixture : ::testing::Test {
  zbtest::TXMLSpace s;
  zb::TzbDataObjects objects{nullptr};
  std::vector<std::string> log;
  bool answer = true;
  std::vector<std::string> questions;
  // Registered by address, so it has to live as long as the registration; as a member it is still
  // there when the destructor unregisters the editor.
  const zb::TzbFormClass formClass{"TForm", [](vcl::TComponent* o) { return new vcl::TForm(o); }};

  ActionsFixture() {
    objects.SetModel(&s.component);
    zb::TzbDataObject* persons = objects.AddObject("Persons", "");
    persons->ObjectClassName = "Person";
    persons->ObjectAttributes = "[first_name]";
    zb::TzbDataObject* friends = objects.AddObject("Friends", "Persons");
    friends->MasterRelationName = "Friends";
    friends->ObjectAttributes = "[first_name]";
    zb::RegisterObjectEditor(
        "", &formClass,
        [this](vcl::TForm&, const ObjectRef& o, bool isNew, const zb::TOperationArgs& args) {
          // An entry reads like "Person new arg": the class, whether the object is new, and the
          // action's argument.
          log.push_back(o->GetClassName() + (isNew ? " new " : " edit ") + args.at(0).AsString());
          return answer;
        },
        false, true);
    vcl::MessageDlgHook() = [this](const std::string& text, const std::string& caption, vcl::TMsgDlgType,
                                   vcl::TMsgDlgButtons) {
      questions.push_back(caption + ": " + text);
      return answer ? vcl::mrYes : vcl::mrNo;
    };
  }
  ~ActionsFixture() override {
    // The hook is global and captures this fixture, so it must be cleared before the fixture is
    // gone.
    vcl::MessageDlgHook() = nullptr;
    zb::UnregisterEditObjectOperation("", -1);
    objects.Close();
  }
  // UpdateTarget works out Enabled anew and, as HandlesTarget shows before and after it, also
  // makes the data set if there is none yet.
  bool Enabled(zb::TzbDataSetCustomAction& a) {
    a.UpdateTarget(nullptr);
    return a.Enabled;
  }
};

TEST_F(ActionsFixture, EnabledStatesFollowTheDataSetsAndTheirMasters) {
  zb::TzbDataObjectsAction create(nullptr), edit(nullptr), createChild(nullptr);
  for (auto* a : {&create, &edit, &createChild}) a->SetDataObjects(&objects);
  create.SetDataObjectName("Persons");
  edit.SetDataObjectName("Persons");
  edit.ActionType = zb::atEditObject;
  createChild.SetDataObjectName("Friends");
  EXPECT_FALSE(create.HandlesTarget(nullptr)) << "the data set is not made yet";
  EXPECT_TRUE(Enabled(create)) << "an empty data set without master";
  EXPECT_TRUE(create.HandlesTarget(nullptr));
  EXPECT_FALSE(Enabled(edit)) << "nothing to edit";
  EXPECT_FALSE(Enabled(createChild)) << "the master is empty";
  // The person is created directly in the model, not through the data set; reopening Persons
  // brings it in as a record.
  s.Create("Person");
  objects.Refresh();
  objects.DataSets("Persons")->Close();
  objects.DataSets("Persons")->Open();
  EXPECT_TRUE(Enabled(edit));
  EXPECT_TRUE(Enabled(createChild)) << "the master has a record, the detail is empty";
  // For a name that does not exist, HandlesTarget just answers false, while ExecuteTarget raises
  // an error.
  zb::TzbDataObjectsAction unknown(nullptr);
  unknown.SetDataObjects(&objects);
  unknown.SetDataObjectName("Nothing");
  EXPECT_FALSE(unknown.HandlesTarget(nullptr));
  EXPECT_NE(zbtest::RaisedText([&] { unknown.ExecuteTarget(nullptr); }), "");
}

TEST_F(ActionsFixture, EachActionTypeRunsItsOperation) {
  zb::TzbDataObjectsAction action(nullptr);
  action.SetName("Action1");
  action.Caption = "Action1";
  action.SetDataObjects(&objects);
  action.SetDataObjectName("Persons");
  EXPECT_EQ(action.Caption, "Удалить запись из Persons");
  action.ActionArgument = "arg";
  int edited = 0, after = 0;
  action.OnEditObject = [&](vcl::TObject*, const ObjectRef&) { ++edited; };
  action.OnAfterExecute = [&](vcl::TObject*) { ++after; };

  action.ExecuteTarget(nullptr);  // create
  EXPECT_EQ(s.Count("Person"), 1);
  zb::TzbDataSet* persons = objects.DataSets("Persons");
  ASSERT_TRUE(persons->CurrentObject());
  action.ActionType = zb::atCloneObject;
  action.ExecuteTarget(nullptr);
  EXPECT_EQ(s.Count("Person"), 2);
  action.ActionType = zb::atEditObject;
  action.ExecuteTarget(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Person new arg", "Person new arg", "Person edit arg"}));
  // Create, clone and edit each went through the editor once and were accepted.
  EXPECT_EQ(edited, 3);

  zb::TzbDataObjectsAction child(nullptr);
  child.SetDataObjects(&objects);
  child.SetDataObjectName("Friends");
  // The child action works for the current person, so the master is put on a record first. Running
  // it both makes a third person and links it to the current one.
  objects.DataSets("Persons")->First();
  child.ExecuteTarget(nullptr);
  EXPECT_EQ(s.Count("Person"), 3);
  EXPECT_EQ(persons->CurrentObject()->GetProperties("Friends")->GetCount(), 1);

  action.ActionType = zb::atDeleteObject;
  answer = false;
  objects.DataSets("Persons")->Close();
  objects.DataSets("Persons")->Open();
  int32_t before = objects.DataSets("Persons")->RecordCount();
  action.ExecuteTarget(nullptr);
  EXPECT_EQ(objects.DataSets("Persons")->RecordCount(), before) << "declined";
  EXPECT_EQ(questions, (std::vector<std::string>{"Подтвердите: Удалить выбранную запись ?"}));
  // Only the first action carries this handler: create, clone, edit and the declined delete make
  // 4, and the child action is not counted.
  EXPECT_EQ(after, 4) << "a declined delete still ends normally";
  // The default question follows DeleteAll, but a text set by hand survives the next change of the
  // flag.
  action.SetDeleteAll(true);
  EXPECT_EQ(action.ConfirmDeleteMsg, "Удалить все записи ?");
  action.ConfirmDeleteMsg = "Own?";
  action.SetDeleteAll(false);
  EXPECT_EQ(action.ConfirmDeleteMsg, "Own?");

  vcl::TForm form(nullptr);
  // The action is owned by the form, and selecting reports back through that form's ModalResult.
  zb::TzbDataObjectsAction select(&form);
  select.SetDataObjects(&objects);
  select.SetDataObjectName("Persons");
  select.ActionType = zb::atSelectObject;
  select.ExecuteTarget(nullptr);
  EXPECT_EQ(form.ModalResult, vcl::mrOk);
}

}  // namespace
