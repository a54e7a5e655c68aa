// The component layer started afresh for each test and shut down after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nivoladb/components/NVLMain.h"
#include "platform/db/DB.h"
#include "platform/ui/Forms.h"

namespace nvltest {

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nvl::FinalizeComponents();
    nvl::InitializeComponents();
  }
  void TearDown() override {
    vcl::DialogHooks() = vcl::TDialogHooks{};
    nvl::FinalizeComponents();
  }
};

// The bare message of the database error that `f` raises; empty when it returns.
template <typename F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const vcl::EDatabaseError& e) {
    return e.BareMessage();
  }
  return std::string();
}

}  // namespace nvltest
