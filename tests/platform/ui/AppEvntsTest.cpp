// The application's idle moment and the application-events components that hear it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/AppEvnts.h"

using namespace vcl;

// The handlers capture locals by reference while Application() outlives the test, so OnIdle has to
// be cleared before the end.
TEST(ApplicationIdle, RunsTheApplicationHandlerThenEveryListenerInCreationOrder) {
  std::vector<std::string> log;
  Application().OnIdle = [&](TObject*, bool&) { log.push_back("app"); };
  auto first = CreateUnowned<TApplicationEvents>();
  auto second = CreateUnowned<TApplicationEvents>();
  auto third = CreateUnowned<TApplicationEvents>();
  // Freeing the second listener here, in the middle of the round, must neither stop the round nor
  // keep the third from being reached.
  first->OnIdle = [&](TObject* sender, bool&) {
    EXPECT_EQ(sender, first.get());
    log.push_back("first");
    // A listener freed by another one's handler is not called.
    second.reset();
  };
  third->OnIdle = [&](TObject*, bool& done) {
    log.push_back("third");
    done = false;
  };
  // The third handler set done to false, which Idle returns as a request for another round.
  EXPECT_FALSE(Application().Idle());
  EXPECT_EQ(log, (std::vector<std::string>{"app", "first", "third"}));
  third.reset();
  log.clear();
  EXPECT_TRUE(Application().Idle()) << "nobody asked for more";
  EXPECT_EQ(log, (std::vector<std::string>{"app", "first"}));
  Application().OnIdle = nullptr;
  first.reset();
  EXPECT_TRUE(Application().Idle());
}
