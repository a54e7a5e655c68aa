// Several processes on one database file: concurrent inserts with a reader,
// two writers on one record, and a writer killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::AddIndex;
using nvltest::TDataSet;

std::unique_ptr<nvl::TNVLLocalSession> Session(const std::string& file, bool multiUser) {
  auto s = std::make_unique<nvl::TNVLLocalSession>();
  s->DatabaseName = "db";
  s->DatabaseFileName = file;
  s->MultiUser = multiUser;
  s->MaxConnections = 16;
  return s;
}

// ROWS(ID integer primary key, WRITER integer, NAME text).
void CreateRows(const std::string& file) {
  auto s = Session(file, false);
  s->CreateDatabase();
  s->SetConnected(true);
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  AddField(fields, "WRITER", nvl::aftInteger);
  AddField(fields, "NAME", nvl::aftString, 20);
  AddIndex(indexes, "PK", "ID")->Primary = true;
  nvl::AddConstraintForIndex(*static_cast<nvl::TNVLIndexDef*>(indexes.GetDef(0)), constraints);
  TDataSet ds(*s, "ROWS");
  ds.Create(fields, indexes, constraints);
}

// Runs body in a child process bounded by an alarm; its exit code is the
// body's result.
pid_t Spawn(const std::function<int()>& body, unsigned seconds = 60) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(seconds);
  int code = 99;
  try {
    code = body();
  } catch (const std::exception& e) {
    fprintf(stderr, "child %d: %s\n", getpid(), e.what());
    code = 98;
  }
  _exit(code);
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class DiskProcesses : public ::testing::Test {
 protected:
  DiskProcesses() { nvl::RegisterDiskEngine(); }
  ~DiskProcesses() override { nvl::DiskDatabaseDataFactory = nullptr; }
  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("shared.nvl");
};

TEST_F(DiskProcesses, EightWritersAndAReaderLoseNoRow) {
  CreateRows(File);
  constexpr int kWriters = 8, kRows = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w)
    children.push_back(Spawn([&, w] {
      auto s = Session(File, true);
      s->SetConnected(true);
      TDataSet ds(*s, "ROWS");
      ds.Open();
      const bool transacted = w % 2 == 1;
      for (int k = 0; k < kRows; ++k) {
        if (transacted && k % 5 == 0) s->StartTransaction();
        if (nvltest::InsertRow(ds, w * 1000 + k, "w" + std::to_string(w), "WRITER", w) != 0) return 1;
        if (transacted && k % 5 == 4) s->Commit(false);
      }
      return 0;
    }));
  const pid_t reader = Spawn([&] {
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    int64_t last = 0;
    for (int i = 0; i < 40; ++i) {
      const int64_t n = ds.Cursor.GetRecordCount();
      if (n < last || n > kWriters * kRows) return 2;
      last = n;
      int64_t scanned = 0;
      for (bool ok = ds.First(); ok; ok = ds.Next()) ++scanned;
      if (scanned > kWriters * kRows) return 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  });
  for (pid_t c : children) EXPECT_EQ(WaitFor(c), 0);
  EXPECT_EQ(WaitFor(reader), 0);

  auto s = Session(File, false);
  s->SetConnected(true);
  TDataSet ds(*s, "ROWS");
  ds.Open();
  EXPECT_EQ(ds.Cursor.GetRecordCount(), kWriters * kRows);
  std::multiset<int64_t> ids;
  for (bool ok = ds.First(); ok; ok = ds.Next()) ids.insert(*ds.Int("ID"));
  ASSERT_EQ(ids.size(), static_cast<size_t>(kWriters * kRows));
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kRows; ++k) EXPECT_EQ(ids.count(w * 1000 + k), 1u) << w << " " << k;
}

// A writer holding the table in its transaction keeps the second writer out
// for as long as the latter's tries last; the second change is refused whole
// and the first one stands.
TEST_F(DiskProcesses, TheSecondWriterOfOneRecordGetsTheLockError) {
  CreateRows(File);
  {
    auto s = Session(File, false);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    ASSERT_EQ(nvltest::InsertRow(ds, 1, "start", "WRITER", 0), 0);
  }
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t first = Spawn([&] {
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    s->StartTransaction();
    if (!ds.First() || ds.Edit() != 0) return 1;
    ds.SetText("NAME", "first");
    if (ds.Post() != 0) return 2;
    char c = 'p';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return 3;
    s->Commit(false);
    return 0;
  });
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  const pid_t second = Spawn([&] {
    nvl::NVLSleepHook = [](int32_t) {};
    nvl::TNVLDatabaseData::SleepRoutine = [](int32_t) {};
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    if (!ds.First() || ds.Edit() != 0) return 1;
    ds.SetText("NAME", "second");
    const int32_t code = nvltest::CodeOf([&] { ds.Post(); });
    return code == 20213 ? 0 : 10;
  });
  EXPECT_EQ(WaitFor(second), 0);
  ASSERT_EQ(write(toChild[1], "c", 1), 1);
  EXPECT_EQ(WaitFor(first), 0);
  auto s = Session(File, false);
  s->SetConnected(true);
  TDataSet ds(*s, "ROWS");
  ds.Open();
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.Text("NAME"), "first");
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 1);
}

// A writer commits numbered rows one by one and is killed at random moments.
// After each kill the file opens with exactly a prefix of the rows (every row
// acknowledged as committed, at most one more), or asks for repair.
TEST_F(DiskProcesses, AKilledWriterLeavesAPrefixOfItsCommits) {
  const char* env = std::getenv("NVL_CRASH_KILLS");
  const int kills = env ? std::atoi(env) : 40;
  struct TShared {
    std::atomic<int32_t> Committed;
    std::atomic<int32_t> InCommit;
  };
  auto* shared = static_cast<TShared*>(
      mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::mt19937 random(5);
  CreateRows(File);
  int inCommit = 0, repairs = 0;
  int32_t committed = 0;
  for (int kill = 0; kill < kills; ++kill) {
    shared->Committed = committed;
    shared->InCommit = 0;
    const pid_t writer = Spawn([&] {
      auto s = Session(File, false);
      s->SetConnected(true);
      TDataSet ds(*s, "ROWS");
      ds.Open();
      for (int32_t id = shared->Committed + 1;; ++id) {
        shared->InCommit = 1;
        if (nvltest::InsertRow(ds, id, "r", "WRITER", id) != 0) return 1;
        shared->Committed = id;
        shared->InCommit = 0;
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(writer, SIGKILL);
    WaitFor(writer);
    inCommit += shared->InCommit.load();
    const int32_t acknowledged = shared->Committed;
    auto s = Session(File, false);
    s->SetConnected(true);
    if (s->RepairNeeded) {
      ++repairs;
      s->SetConnected(false);
      CreateRows(File);
      committed = 0;
      continue;
    }
    TDataSet ds(*s, "ROWS");
    ds.Open();
    ds.Cursor.SetIndexName("PK");
    int32_t expected = 1;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++expected) ASSERT_EQ(*ds.Int("ID"), expected);
    const int32_t found = expected - 1;
    ASSERT_GE(found, acknowledged) << "kill " << kill;
    ASSERT_LE(found, acknowledged + 1) << "kill " << kill;
    EXPECT_EQ(ds.Cursor.GetRecordCount(), found);
    committed = found;
  }
  munmap(shared, sizeof(TShared));
  RecordProperty("KillsInCommit", inCommit);
  RecordProperty("RepairsNeeded", repairs);
  printf("%d kills, %d inside a commit, %d asked for repair, %d rows at the end\n", kills, inCommit, repairs,
         committed);
}

}  // namespace
