// The progress form on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "nivoladb/components/NVLDlgWait.h"
#include "platform/ui/Forms.h"

namespace {

struct WaitForm : ::testing::Test {
  void SetUp() override {
    form.Clock = [this] { return now; };
    form.OnProgress = [this](int32_t p) { seen.push_back(p); };
  }
  void TearDown() override {
    vcl::Application().OnRestore = nullptr;
    vcl::Application().Minimized = false;
  }
  // Runs an operation: `steps` progress calls, `stepMs` apart, with the bar
  // at step * 100 / steps.
  bool Run(int steps, int64_t stepMs) {
    form.Show("Working");
    bool everVisible = false;
    for (int i = 1; i <= steps; ++i) {
      now += stepMs;
      if (!form.Progress(i * 100 / steps)) return everVisible;
      everVisible |= form.Visible();
    }
    form.Close();
    return everVisible;
  }

  nvl::TfrmWait form;
  int64_t now = 1000;
  std::vector<int32_t> seen;
};

TEST_F(WaitForm, VisibleOnlyWhenStillRunningAndAtMostHalfDoneAtTheTimer) {
  struct Case {
    int steps;
    int64_t stepMs;
    bool visible;
  };
  const Case cases[] = {
      {4, 100, false},  // ends after 400 ms
      {10, 50, false},  // at 500 ms the bar stands at 100
      {10, 100, true},  // at 500 ms the bar stands at 50
      {10, 40, false},  // 500 ms is passed at step 13: ended before
      {4, 200, false},  // at 600 ms the bar stands at 75
      {100, 10, true},  // at 500 ms the bar stands at 50
      {100, 5, false},  // at 500 ms the bar stands at 100 (finished)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps of " << c.stepMs << " ms");
    EXPECT_EQ(Run(c.steps, c.stepMs), c.visible);
    EXPECT_FALSE(form.Visible());
    EXPECT_TRUE(form.Finished());
  }
}

TEST_F(WaitForm, TheTimerAloneDecidesWithTheBarAsItStands) {
  form.Show("Copying");
  EXPECT_TRUE(form.TimerEnabled());
  EXPECT_EQ(form.MessageText(), "Copying");
  now += 499;
  form.Tick();
  EXPECT_FALSE(form.Visible());
  form.Progress(51);
  now += 1;
  form.Tick();
  EXPECT_FALSE(form.Visible()) << "above half done when the timer fired";
  EXPECT_FALSE(form.TimerEnabled());
  form.Close();

  form.Progress(0);
  form.Show("Again");
  now += 500;
  form.Progress(50);
  EXPECT_TRUE(form.Visible());
  EXPECT_TRUE(form.Shown());
  form.Close();
  EXPECT_FALSE(form.Shown());
  EXPECT_EQ(seen, (std::vector<int32_t>{51, 0, 50}));
}

TEST_F(WaitForm, AbortStopsTheNextProgressAndShowResetsIt) {
  form.Show("Repairing");
  now += 600;
  EXPECT_TRUE(form.Progress(10));
  ASSERT_TRUE(form.Visible());
  form.btnCancelClick();
  EXPECT_FALSE(form.Progress(11));
  EXPECT_TRUE(form.Aborted());
  EXPECT_TRUE(form.Visible()) << "the form stays until the operation closes it";
  form.Close();
  EXPECT_FALSE(form.Visible());
  form.Show("Next");
  EXPECT_FALSE(form.Aborted());
  EXPECT_TRUE(form.Progress(1));
  form.Close();
}

TEST_F(WaitForm, BackgroundModeAndRestore) {
  int hostRestores = 0;
  vcl::Application().OnRestore = [&] { ++hostRestores; };
  int processed = 0;
  vcl::Application().OnProcessMessages = [&] { ++processed; };
  form.Show("Compacting");
  now += 500;
  form.Progress(20);
  ASSERT_TRUE(form.Visible());
  form.Button1Click();
  EXPECT_FALSE(form.Visible());
  EXPECT_TRUE(form.InBackground());
  EXPECT_TRUE(vcl::Application().Minimized);
  form.Progress(30);
  EXPECT_FALSE(form.Visible());

  // The user restores the application: the form's handler runs, not the host's,
  // and the form comes back through a new wait.
  vcl::Application().Restore();
  EXPECT_EQ(hostRestores, 0);
  EXPECT_FALSE(form.InBackground());
  EXPECT_EQ(form.MessageText(), "Compacting");
  EXPECT_TRUE(form.TimerEnabled());
  now += 500;
  form.Progress(40);
  EXPECT_TRUE(form.Visible());
  form.Close();
  EXPECT_FALSE(form.Visible());
  // The host's restore event is back in place.
  vcl::Application().Restore();
  EXPECT_EQ(hostRestores, 1);
  EXPECT_GT(processed, 0);
  vcl::Application().OnProcessMessages = nullptr;
}

TEST_F(WaitForm, CloseFromBackgroundRestoresTheApplication) {
  int hostRestores = 0;
  vcl::Application().OnRestore = [&] { ++hostRestores; };
  form.Show("Importing");
  form.Button1Click();
  form.Close();
  EXPECT_FALSE(vcl::Application().Minimized);
  EXPECT_EQ(hostRestores, 1) << "the host's event sees the restore";
  EXPECT_TRUE(form.Finished());
}

}  // namespace
