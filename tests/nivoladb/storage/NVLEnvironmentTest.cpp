// One installed environment steers every wait, the lock loops' tries, the faults
// of database files without faults of their own and the TEMP stores' share.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLEnvironment.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::CodeOf;

struct TRecordingEnvironment : nvl::TNVLEnvironment {
  void Sleep(int32_t milliseconds) override { Sleeps.push_back(milliseconds); }
  int32_t LockRetryCount() override { return 2; }
  int32_t LockRetryDelay() override { return 7; }
  nvl::TNVLFileFaults* FileFaults() override { return &Faults; }
  int64_t TempMemoryShare() override { return 4096; }

  std::vector<int32_t> Sleeps;
  nvl::TNVLFileFaults Faults;
};

TEST(Environment, OneInstalledObjectSteersWaitsRetriesAndFileFaults) {
  nvltest::TempDir dir;
  const std::string name = dir.File("db");
  {
    nvl::TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(name, disktest::Pw(""), 4096, 8);
    m.CloseDatabase();
  }
  nvl::TNVLDiskPageManager holder;
  bool readOnly = false, repair = false, multiUser = true;
  holder.OpenDatabase(name, disktest::Pw(""), readOnly, repair, false, multiUser);
  ASSERT_TRUE(holder.LockDBHeader());

  TRecordingEnvironment environment;
  {
    nvl::TNVLEnvironmentScope scope(environment);
    EXPECT_EQ(&nvl::NVLEnvironment(), &environment);
    EXPECT_EQ(nvl::NVLEnvironment().TempMemoryShare(), 4096);

    // The header lock is held: opening tries twice, 7 ms apart, and gives up.
    nvl::TNVLDiskPageManager waiting;
    bool ro = false, rn = false, mu = true;
    EXPECT_EQ(CodeOf([&] { waiting.OpenDatabase(name, disktest::Pw(""), ro, rn, false, mu); }), 20230);
    EXPECT_EQ(environment.Sleeps, (std::vector<int32_t>{7, 7}));

    // A file without faults of its own takes the environment's; one with its own
    // keeps those.
    environment.Faults[nvl::TNVLFileOperation::Write].FailAt = 1;
    environment.Faults[nvl::TNVLFileOperation::Write].ErrorCode = EIO;
    nvl::TNVLDatabaseFile plain;
    plain.CreateAndOpenFile(dir.File("plain"));
    const uint8_t byte = 1;
    EXPECT_EQ(CodeOf([&] { plain.WriteBuffer(&byte, 0, 1, 10475); }), 10475);
    EXPECT_EQ(environment.Faults.CallsOf(nvl::TNVLFileOperation::Write), 1);
    nvl::TNVLFileFaults own;
    nvl::TNVLDatabaseFile faulted;
    faulted.CreateAndOpenFile(dir.File("own"));
    faulted.SetFaults(&own);
    faulted.WriteBuffer(&byte, 0, 1, 10475);
    EXPECT_EQ(own.CallsOf(nvl::TNVLFileOperation::Write), 1);
    EXPECT_EQ(environment.Faults.CallsOf(nvl::TNVLFileOperation::Write), 1);
  }
  EXPECT_NE(&nvl::NVLEnvironment(), &environment);
  holder.UnlockDBHeader();
  holder.CloseDatabase();
}

}  // namespace
