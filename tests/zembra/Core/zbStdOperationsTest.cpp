/*
 * Registers operations in the global registry, runs them through the public calls and checks which
 * one ran, which forms remain and which objects were left behind. An operation joins a form class
 * with a method and is found by its type, name and argument count. Counting forms and logging
 * editors make the otherwise invisible steps measurable. The fixture keeps the key of each
 * registration and removes it at the end, since a leftover would change the lookups of the next
 * test.
 */
#include "zembra/Core/zbStdOperations.h"

#include <gtest/gtest.h>

#include "support/ZbXMLGraph.h"

namespace {

using zbtest::ObjectRef;
using zb::TOperationArgs;

// formsAlive goes up and down with the forms, while formsMade only grows until a test resets it.
// Together they tell a reused form from one that was freed and made again.
int formsAlive = 0;
int formsMade = 0;

class TCountedForm : public vcl::TForm {
 public:
  explicit TCountedForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    ++formsAlive;
    ++formsMade;
  }
  ~TCountedForm() override { --formsAlive; }
};

// Operations create their forms through this function instead of naming the C++ class.
// Registrations receive the address of the object, so it must live as long as they do.
const zb::TzbFormClass CountedFormClass{"TCountedForm", [](vcl::TComponent* o) { return new TCountedForm(o); }};

// An editor that reports which registration ran and answers as told.
zb::TEditObjectOperationMethod Editor(std::string tag, std::vector<std::string>& log, bool answer = true) {
  // The tag is copied into the closure but the log is held by reference, so it must outlive the
  // registration. The fixture's log does: its destructor body unregisters before the members go.
  return [tag, &log, answer](vcl::TForm&, const ObjectRef& o, bool isNew, const TOperationArgs& args) {
    // An entry reads tag, class, ":new" for a new object, then the argument count:
    // "two:A::Order:2" is the editor "two" run on an order with two arguments.
    log.push_back(tag + ":" + o->GetClassName() + (isNew ? ":new" : "") + ":" + std::to_string(args.size()));
    return answer;
  };
}

struct OperationsFixture : ::testing::Test {
  zbtest::TXMLSpace s;
  std::vector<std::string> log;
  std::vector<std::tuple<int16_t, std::string, int16_t>> keys;

  OperationsFixture() { formsAlive = formsMade = 0; }
  ~OperationsFixture() override {
    // A test may already have unregistered a key that is still listed here, as the lookup test
    // does with "A::Order" and -1. Unregistering an absent operation must therefore be harmless.
    for (auto& [type, name, count] : keys) zb::UnregisterSysOperation(type, name, count);
    EXPECT_EQ(zb::RegisteredOperationCount(), 0);
  }
  // The new operation is handed over to the registry, which frees it on unregistering. A count of
  // -1 accepts any number of arguments. The key is stored after the registration, so one that
  // raises leaves no key behind.
  void Edit(const std::string& name, int16_t count, zb::TEditObjectOperationMethod m, bool freeAfterUse = true,
            bool singleInstance = false) {
    zb::RegisterEditObjectOperation(name, count,
                                    new zb::TSysOperation(&CountedFormClass, std::move(m), false, freeAfterUse,
                                                          singleInstance));
    keys.emplace_back(zb::otEditObject, name, count);
  }
};

// Lookup tries the exact argument count, then the registration with -1, then the default with the
// empty name. With "any" and "two" registered for A::Order, two arguments run "two" and three run
// "any".
TEST_F(OperationsFixture, LookupByNameCountAnyCountAndDefault) {
  Edit("A::Order", -1, Editor("any", log));
  Edit("A::Order", 2, Editor("two", log));
  Edit("Order", -1, Editor("bare", log));  // no namespace: never an object's full class name
  // RegisterObjectEditor takes no count and registers for any count, so it collides with the -1
  // entry. The existing entry is not replaced.
  EXPECT_EQ(zbtest::RaisedText([&] { zb::RegisterObjectEditor("A::Order", &CountedFormClass, Editor("x", log), false, false); }),
            "Операция \"A::Order\" с такими параметрами уже зарегистрирована");
  ObjectRef order = s.Create("A::Order"), person = s.Create("Person");
  struct Case {
    ObjectRef object;
    size_t args;
    const char* ran;  // nullptr: not found
  };
  auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      log.clear();
      // Only the number of arguments affects the lookup; their value 1 is filler.
      TOperationArgs args(c.args, vcl::Variant(1));
      std::string error = zbtest::RaisedText([&] { EXPECT_TRUE(zb::EditObject(c.object, args)); });
      if (!c.ran) {
        EXPECT_EQ(error, "Операция \"" + c.object->GetClassName() + "\" с требуемыми параметрами не найдена");
      } else {
        EXPECT_EQ(error, "");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], std::string(c.ran) + ":" + c.object->GetClassName() + ":" + std::to_string(c.args));
      }
    }
  };
  run({{order, 0, "any"}, {order, 2, "two"}, {order, 3, "any"}, {person, 0, nullptr}});
  // Without the -1 entry, two arguments still find "two", but three find nothing, as no default
  // exists yet.
  zb::UnregisterEditObjectOperation("A::Order", -1);
  run({{order, 2, "two"}, {order, 3, nullptr}});
  Edit("", 5, Editor("default", log));  // the type's default, whatever its count
  // Three arguments reach the default although it was registered with 5. The entry for two
  // arguments still goes before it.
  run({{order, 3, "default"}, {order, 2, "two"}, {person, 0, "default"}});
}

TEST_F(OperationsFixture, FormLifetimesFollowTheCloseAction) {
  ObjectRef order = s.Create("A::Order");
  struct Case {
    bool freeAfterUse, singleInstance;
    zb::TCloseFormAction action;
    int made, alive;  // after three calls
  };
  // caDefault follows freeAfterUse, while caFree and caHide override it. A single instance saves
  // work only if its form survives the call: with caHide one form serves three calls, but in the
  // last row the form is freed each time, so three are made and none stays.
  const Case cases[] = {
      {true, false, zb::caDefault, 3, 0},  {false, false, zb::caDefault, 3, 3}, {false, true, zb::caDefault, 1, 1},
      {false, false, zb::caFree, 3, 0},    {true, false, zb::caHide, 3, 3},     {true, true, zb::caHide, 1, 1},
      {true, true, zb::caDefault, 3, 0},
  };
  for (const Case& c : cases) {
    Edit("A::Order", -1, Editor("e", log), c.freeAfterUse, c.singleInstance);
    formsMade = 0;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(zb::EditObject(order, {}, c.action));
    zb::TSysOperation* op = zb::GetSysOperation(zb::otEditObject, "A::Order", 0);
    EXPECT_EQ(formsMade, c.made) << c.freeAfterUse << c.singleInstance << int(c.action);
    EXPECT_EQ(op->FormCount(), c.alive);
    EXPECT_EQ(formsAlive, c.alive);
    // Unregistering here destroys the operation together with its hidden forms, so op must not be
    // used after this line.
    zb::UnregisterEditObjectOperation("A::Order", -1);
    EXPECT_EQ(formsAlive, 0) << "the operation frees its forms";
    // The operation is already gone, and the next row registers the same name and count again.
    keys.clear();
  }
  // A form freed elsewhere leaves the operation's list.
  Edit("A::Order", -1, Editor("e", log), false);
  zb::EditObject(order, {});
  zb::TSysOperation* op = zb::GetSysOperation(zb::otEditObject, "A::Order", 0);
  // The form was kept because freeAfterUse is false. Deleting it from outside must also remove it
  // from the operation's list, or the operation would later free it a second time.
  delete op->ActiveForm();
  EXPECT_EQ(op->FormCount(), 0);
  zb::AutoCreateForms();
  EXPECT_EQ(op->FormCount(), 0) << "not an AutoCreate operation";
}

TEST_F(OperationsFixture, CreatingOperationsLeaveNoObjectWhenTheEditorDeclinesOrFails) {
  bool answer = false;
  bool fail = false;
  // The closure holds answer and fail by reference, so the test changes the editor's behavior
  // without registering it again. The empty name makes it the default for both Person and the
  // order's lines.
  Edit("", -1, [&](vcl::TForm&, const ObjectRef&, bool isNew, const TOperationArgs&) {
    EXPECT_TRUE(isNew);
    if (fail) throw vcl::Exception("editor failed");
    return answer;
  });
  ObjectRef order = s.Create("A::Order");
  // The order may already have lines, so the count is compared with this starting value and not
  // with zero.
  const int32_t lines = s.Count("A::Order line");
  // The first pass lets the editor decline and the second lets it raise. In both the new object
  // must be gone and made must stay empty.
  for (bool failing : {false, true}) {
    fail = failing;
    ObjectRef made;
    std::string error;
    error = zbtest::RaisedText([&] { EXPECT_FALSE(zb::NewObject(s.component.ModelName(), "Person", {}, made)); });
    EXPECT_FALSE(made);
    error += zbtest::RaisedText([&] { EXPECT_FALSE(zb::NewChildObject(order, "Lines", {}, made)); });
    EXPECT_FALSE(made);
    EXPECT_EQ(s.Count("Person"), 0);
    EXPECT_EQ(s.Count("A::Order line"), lines);
    // The two messages are joined, so a raising editor must be reported by both NewObject and
    // NewChildObject; declining is not an error and leaves the text empty.
    EXPECT_EQ(error, failing ? "editor failededitor failed" : "");
  }
  fail = false;
  answer = true;
  ObjectRef made;
  EXPECT_TRUE(zb::NewObject(s.component.ModelName(), "Person", {}, made));
  ASSERT_TRUE(made);
  EXPECT_EQ(s.Count("Person"), 1);
  EXPECT_NE(zbtest::RaisedText([&] { zb::NewObject("no such model", "Person", {}, made); }), "");
}

TEST_F(OperationsFixture, SelectUserAndObjectOperations) {
  ObjectRef person = s.Create("Person");
  // The selector returns its object through the last parameter and its decision as the result. The
  // registration carries no count, so its key is stored with -1.
  zb::RegisterObjectSelector("", &CountedFormClass,
                             [&](vcl::TForm&, const std::string& cls, const TOperationArgs&, ObjectRef& chosen) {
                               chosen = person;
                               return cls == "Person";
                             },
                             false, true);
  keys.emplace_back(zb::otSelectObject, "", -1);
  ObjectRef chosen;
  EXPECT_TRUE(zb::SelectObject("Person", {}, chosen)) << "the default selector";
  EXPECT_TRUE(chosen->IsSame(person));

  // The count of 1 guards the method, which reads a[0] unchecked: a call without arguments finds
  // no operation and raises before the method runs.
  zb::RegisterUserOperation("Report", 1,
                            new zb::TSysOperation(&CountedFormClass,
                                                  zb::TUserOperationMethod([](vcl::TForm&, const TOperationArgs& a) {
                                                    return a[0].AsInteger() == 7;
                                                  }),
                                                  false, true, false));
  keys.emplace_back(zb::otUserOperation, "Report", 1);
  EXPECT_TRUE(zb::ExecUserOperation("Report", {vcl::Variant(7)}));
  EXPECT_NE(zbtest::RaisedText([&] { zb::ExecUserOperation("Report", {}); }), "");

  // An edit operation registered with a user method is not an editor.
  zb::RegisterEditObjectOperation(
      "Person", -1,
      new zb::TSysOperation(&CountedFormClass, zb::TUserOperationMethod([](vcl::TForm&, const TOperationArgs&) {
                              return true;
                            }),
                            false, true, false));
  keys.emplace_back(zb::otEditObject, "Person", -1);
  // The name and count match, but the method is of the wrong kind, and the lookup reports this as
  // an operation that was not found.
  EXPECT_EQ(zbtest::RaisedText([&] { zb::EditObject(person, {}); }),
            "Операция \"Person\" с требуемыми параметрами не найдена");

  // Class and operation name are joined into one key with "$$", here "Person$$Age", and that
  // joined key has to be used for unregistering and appears in the error text.
  zb::RegisterObjectOperation("Person", "Age", [](const ObjectRef& o, const std::string& name, const TOperationArgs&) {
    return vcl::Variant(name + std::to_string(o->GetObjectId()));
  });
  keys.emplace_back(zb::otObjectOperation, "Person$$Age", -1);
  EXPECT_EQ(zb::ExecObjectOperation(person, "Age", {}).AsString(), "Age1");
  EXPECT_EQ(zbtest::RaisedText([&] { zb::ExecObjectOperation(person, "Other", {}); }),
            "Операция \"Person$$Other\" с требуемыми параметрами не найдена");
  // An object operation shows no form, so the form class may be null. As the default it receives
  // the plain name "Other" and not the joined key, which gives "default Other".
  zb::RegisterSysOperation(zb::otObjectOperation, "", -1,
                           new zb::TSysOperation(nullptr,
                                                 zb::TExecObjectOperationMethod([](const ObjectRef&, const std::string& n,
                                                                                   const TOperationArgs&) {
                                                   return vcl::Variant("default " + n);
                                                 }),
                                                 false, true, false));
  keys.emplace_back(zb::otObjectOperation, "", -1);
  EXPECT_EQ(zb::ExecObjectOperation(person, "Other", {}).AsString(), "default Other");
}

}  // namespace
