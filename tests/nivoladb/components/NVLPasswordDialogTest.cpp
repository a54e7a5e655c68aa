// The password request through the platform's hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nivoladb/components/NVLPasswordDialog.h"
#include "platform/ui/Forms.h"

namespace {

// The answers run in this order so that a call that accepted typed text is followed by others, and
// the last one accepts again after a closed window.
TEST(PasswordDialog, AnswersAndAnEmptyFieldEveryTime) {
  enum Answer { Ok, Cancel, CloseWindow };
  struct Case {
    Answer answer;
    bool result;
  };
  const Case cases[] = {{Ok, true}, {Cancel, false}, {CloseWindow, false}, {Ok, true}};
  std::vector<std::string> fieldsSeen, prompts;
  Answer answer = Ok;
  vcl::DialogHooks().Password = [&](const std::string& prompt, std::string& field) {
    prompts.push_back(prompt);
    fieldsSeen.push_back(field);
    // Returns before the field is written, as a closed window would. The other answers leave
    // "typed" behind, so a field kept between calls would appear in fieldsSeen.
    if (answer == CloseWindow) return false;
    field = "typed";
    return answer == Ok;
  };
  for (const Case& c : cases) {
    answer = c.answer;
    EXPECT_EQ(nvl::PasswordDialog(nullptr, ""), c.result);
  }
  EXPECT_EQ(fieldsSeen, std::vector<std::string>(4, ""));
  EXPECT_EQ(prompts, std::vector<std::string>(4, ""));
  // The hook holds references to locals of this test, so it has to be replaced before they go out
  // of scope.
  vcl::DialogHooks() = vcl::TDialogHooks{};
  EXPECT_FALSE(nvl::PasswordDialog(nullptr, "")) << "the default hook cancels";
}

}  // namespace
