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

// Lock waits of a child take no time: every pause is skipped.
void NoWaits() {
  nvl::NVLSleepHook = [](int32_t) {};
  nvl::TNVLDatabaseData::SleepRoutine = [](int32_t) {};
}

struct TPipe {
  TPipe() { EXPECT_EQ(pipe(Fd), 0); }
  ~TPipe() {
    close(Fd[0]);
    close(Fd[1]);
  }
  bool Send() const { return write(Fd[1], "x", 1) == 1; }
  bool Receive() const {
    char c;
    return read(Fd[0], &c, 1) == 1;
  }
  int Fd[2];
};

class DiskLockProcesses : public DiskProcesses {
 protected:
  void SetUp() override {
    CreateRows(File);
    auto s = Session(File, false);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    ASSERT_EQ(nvltest::InsertRow(ds, 1, "start", "WRITER", 0), 0);
  }
  // The one row as it is in the file, and the row count.
  std::pair<std::string, int64_t> Stored() {
    auto s = Session(File, false);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    EXPECT_TRUE(ds.First());
    return {ds.Text("NAME"), ds.Cursor.GetRecordCount()};
  }
  TPipe ToChild, ToParent;
};

// The first process holds the record in edit; the second is refused the record
// lock, and once the first has posted it sees that the record changed. Only
// the first change reaches the file.
TEST_F(DiskLockProcesses, TheSecondEditorOfOneRecordIsRefused) {
  const pid_t first = Spawn([&] {
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    if (!ds.First() || ds.Edit() != 0) return 1;
    ds.SetText("NAME", "first");
    if (!ToParent.Send() || !ToChild.Receive()) return 2;
    if (ds.Post() != 0) return 3;
    return ToParent.Send() ? 0 : 4;
  });
  ASSERT_TRUE(ToParent.Receive());
  // The second process has a pipe of its own: a byte meant for one child must
  // never be read by the other.
  TPipe secondDone, toSecond;
  const pid_t second = Spawn([&] {
    NoWaits();
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    if (!ds.First()) return 1;
    if (ds.Edit() != -12) return 10;
    if (ds.Text("NAME") != "start") return 11;
    if (!secondDone.Send() || !toSecond.Receive()) return 2;
    // The first has posted: the record shown is out of date.
    if (ds.Edit() != -4) return 12;
    return ds.Text("NAME") == "start" ? 0 : 13;
  });
  ASSERT_TRUE(secondDone.Receive());
  ASSERT_TRUE(ToChild.Send());
  ASSERT_TRUE(ToParent.Receive());
  ASSERT_TRUE(toSecond.Send());
  EXPECT_EQ(WaitFor(first), 0);
  EXPECT_EQ(WaitFor(second), 0);
  EXPECT_EQ(Stored(), std::make_pair(std::string("first"), int64_t{1}));
}

// A transaction of the first process keeps its write lock on the table until
// it ends: the second process's insert, edit and delete run out of tries with
// "Table is locked" and change nothing.
TEST_F(DiskLockProcesses, ATableLockHeldElsewhereGivesTableIsLocked) {
  const pid_t first = Spawn([&] {
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    s->StartTransaction();
    if (!ds.First() || ds.Edit() != 0) return 1;
    ds.SetText("NAME", "first");
    if (ds.Post() != 0) return 2;
    if (!ToParent.Send() || !ToChild.Receive()) return 3;
    s->Commit(false);
    return 0;
  });
  ASSERT_TRUE(ToParent.Receive());
  const pid_t second = Spawn([&] {
    NoWaits();
    auto s = Session(File, true);
    s->SetConnected(true);
    TDataSet ds(*s, "ROWS");
    ds.Open();
    ds.Append();
    ds.SetInt("ID", 2);
    ds.SetText("NAME", "second");
    if (ds.Post() != -13) return 10;
    ds.Cancel();
    if (!ds.First()) return 1;
    if (ds.Edit() != -13) return 11;
    if (ds.Delete() != -13) return 12;
    return 0;
  });
  EXPECT_EQ(WaitFor(second), 0);
  ASSERT_TRUE(ToChild.Send());
  EXPECT_EQ(WaitFor(first), 0);
  EXPECT_EQ(Stored(), std::make_pair(std::string("first"), int64_t{1}));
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

namespace {

// The session shows the file's settings after connecting, and a closed cursor
// that outlives the last disconnect (which frees the database object) touches
// nothing of it when it goes.
TEST_F(DiskProcesses, SessionTakesTheFileSettingsAndACursorMayOutliveIt) {
  {
    auto creator = Session(File, false);
    creator->PageSize = 8192;
    creator->PagesPerExtent = 4;
    creator->CreateDatabase();
  }
  auto cursor = std::make_unique<nvl::TNVLLocalCursor>();
  {
    auto s = Session(File, false);
    s->PageSize = 4096;
    s->PagesPerExtent = 8;
    s->SetConnected(true);
    EXPECT_EQ(s->PageSize, 8192);
    EXPECT_EQ(s->PagesPerExtent, 4);
    s->SetSuppressDBHeaderErrors(true);
    EXPECT_TRUE(s->GetSuppressDBHeaderErrors());
    cursor->Session = s.get();
    cursor->TableName = "NONE";
    EXPECT_NE(nvltest::CodeOf([&] { cursor->EmptyTable(); }), 0);
    EXPECT_EQ(cursor->DatabaseData, nullptr);
    s->SetConnected(false);
  }
  cursor.reset();
}

}  // namespace
