/*
 * Drives a data set action with and without its own data source, checking that it is enabled only
 * while the data set it resolves to is open.
 */
#include "platform/ui/DBActns.h"

#include <gtest/gtest.h>

#include "tests/support/FakeDataSet.h"

namespace {

using namespace vcl;

TEST(DataSetAction, FollowsItsDataSourceOrTheTarget) {
  TDataSetAction action(nullptr);
  EXPECT_FALSE(action.HandlesTarget(nullptr));
  action.UpdateTarget(nullptr);
  EXPECT_FALSE(action.Enabled);

  nvltest::TFakeDataSet ds(nullptr);
  ds.Columns = {{"ID", ftInteger, 0}};
  TDataSource target(nullptr);
  target.SetDataSet(&ds);
  EXPECT_TRUE(action.HandlesTarget(&target)) << "a data source given as the target";
  action.UpdateTarget(&target);
  EXPECT_FALSE(action.Enabled) << "closed";
  ds.Open();
  action.UpdateTarget(&target);
  EXPECT_TRUE(action.Enabled);

  {
    // The inner scope destroys the source while the action still refers to it. The action must
    // drop the pointer and fall back to the target.
    TDataSource own(nullptr);
    action.SetDataSource(&own);
    EXPECT_FALSE(action.HandlesTarget(&target)) << "its own data source, without data set, wins";
  }
  EXPECT_EQ(action.DataSource(), nullptr) << "cleared when the data source goes";
  EXPECT_EQ(action.GetDataSet(&target), &ds);
  ds.Close();
}

}  // namespace
