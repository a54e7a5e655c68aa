#include "platform/classes/SyncObjs.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool OtherThreadCanEnter(vcl::TCriticalSection& cs) {
  bool entered = false;
  std::thread([&] {
    entered = cs.TryEnter();
    if (entered) cs.Leave();
  }).join();
  return entered;
}

TEST(CriticalSection, ReentrantForItsOwnerExclusiveForOthers) {
  vcl::TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the owner enters again
  {
    vcl::TCriticalSectionGuard guard(cs);
    EXPECT_FALSE(OtherThreadCanEnter(cs));
  }
  cs.Leave();
  EXPECT_FALSE(OtherThreadCanEnter(cs));  // still held once
  cs.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(cs));
}

}  // namespace
