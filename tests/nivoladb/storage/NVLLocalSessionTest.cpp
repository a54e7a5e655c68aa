// The database list with its start-up and shutdown, and how local sessions find,
// share, create and free database objects. A stand-in for the disk engine's
// database object records what the sessions do with it.
#include <gtest/gtest.h>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/storage/NVLMemEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"

namespace {

using nvltest::CodeOf;

// The engine creates and frees the database objects itself, so they report through these globals,
// which the fixture resets for each test.
int gCreatedFiles = 0;
int gFreed = 0;

// Built on the memory database, so no file is touched. CreateDatabase only counts, or throws for
// "fail.db" before counting, to play a file that cannot be written.
class TFileDatabase : public nvl::TNVLMemoryDatabaseData {
 public:
  explicit TFileDatabase(const std::string& fileName) { DatabaseFileName = fileName; }
  ~TFileDatabase() override { ++gFreed; }
  void CreateDatabase() override {
    if (DatabaseFileName == "fail.db") throw nvl::ENVLException(99200, "Cannot write the file");
    ++gCreatedFiles;
  }
};

nvl::TNVLDatabaseData* MakeFileDatabase(nvl::TNVLBaseSession& session) {
  return new TFileDatabase(session.DatabaseFileName);
}

// The factory must be in place before a session connects to a file, since that is how the engine
// gets its object. It is cleared again because it is global and would outlast the test.
class LocalSessions : public ::testing::Test {
 protected:
  LocalSessions() {
    nvl::DiskDatabaseDataFactory = &MakeFileDatabase;
    gCreatedFiles = 0;
    gFreed = 0;
  }
  ~LocalSessions() override { nvl::DiskDatabaseDataFactory = nullptr; }

  // "Sales" is not the name of a built-in database, so the file name decides which object the
  // session gets.
  static std::unique_ptr<nvl::TNVLLocalSession> FileSession(const std::string& file) {
    auto s = std::make_unique<nvl::TNVLLocalSession>();
    s->DatabaseName = "Sales";
    s->DatabaseFileName = file;
    return s;
  }

  nvltest::TEngineScope Engine;
};

TEST(EngineStartUp, TheListAndTheBuiltInDatabasesComeOnFirstUse) {
  // Drops whatever an earlier test left running, so that the DBDataList call below is truly the
  // first use.
  nvl::FinalizeEngine();
  nvl::TNVLDatabaseDataList& list = nvl::DBDataList();
  ASSERT_EQ(list.Count(), 2);
  {
    // The list is itself the lock, held here while its items are read.
    std::lock_guard<nvl::TNVLDatabaseDataList> guard(list);
    EXPECT_EQ(list.Items()[0]->DatabaseFileName, "MEMORY");
    EXPECT_EQ(list.Items()[1]->DatabaseFileName, "TEMP");
  }
  nvl::InitializeEngine();
  EXPECT_EQ(&nvl::DBDataList(), &list) << "idempotent";
  nvl::FinalizeEngine();
  nvl::InitializeEngine();
  EXPECT_EQ(nvl::DBDataList().Count(), 2);
  EXPECT_FALSE(nvl::IsDesignMode);

  // A component in design state may set the flag before the first use.
  nvl::FinalizeEngine();
  nvl::IsDesignMode = true;
  EXPECT_EQ(nvl::DBDataList().Count(), 2);
  EXPECT_TRUE(nvl::IsDesignMode);
  // The flag is global and would otherwise carry over into later tests.
  nvl::IsDesignMode = false;
}

TEST_F(LocalSessions, SessionsOfOneFileShareItsDatabaseObject) {
  // The two names differ only in case and must lead to one object: two built-in entries plus this
  // one give the count of 3.
  auto a = FileSession("/data/Shop.db");
  auto b = FileSession("/DATA/shop.DB");
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(a->DatabaseData, b->DatabaseData);
  EXPECT_EQ(nvl::DBDataList().Count(), 3);
  a->SetConnected(false);
  EXPECT_FALSE(a->GetConnected());
  EXPECT_EQ(nvl::DBDataList().Count(), 3) << "b is still connected";
  EXPECT_EQ(gFreed, 0);
  b->SetConnected(false);
  EXPECT_EQ(gFreed, 1) << "the last session frees the file's object";
  EXPECT_EQ(nvl::DBDataList().Count(), 2);
  EXPECT_EQ(b->DatabaseData, nullptr);
}

TEST_F(LocalSessions, BuiltInDatabasesAreChosenByTheDatabaseName) {
  auto s = FileSession("whatever.db");
  // The database name wins over the file name, so no file object is made, and disconnecting leaves
  // the built-in one in the list.
  s->DatabaseName = "TEMP";
  s->SetConnected(true);
  EXPECT_EQ(s->DatabaseData, nvl::DBDataList().Temp());
  s->SetConnected(false);
  EXPECT_FALSE(s->GetConnected());
  EXPECT_EQ(nvl::DBDataList().Count(), 2);
  EXPECT_EQ(gFreed, 0);

  auto lower = FileSession("memory");
  // The built-in names match only in upper case. The file name "memory" does not lead to the
  // built-in entry either, though that entry's file name differs only in case.
  lower->DatabaseName = "memory";
  lower->SetConnected(true);
  EXPECT_NE(lower->DatabaseData, nvl::DBDataList().Memory()) << "looked up as a file name";
  lower->SetConnected(false);
}

TEST_F(LocalSessions, CreatingADatabase) {
  auto open = FileSession("open.db");
  open->SetConnected(true);
  // The file is already open under another spelling, so creating it again is refused.
  auto again = FileSession("OPEN.db");
  EXPECT_EQ(CodeOf([&] { again->CreateDatabase(); }), 20092);

  auto fresh = FileSession("new.db");
  fresh->CreateDatabase();
  EXPECT_EQ(gCreatedFiles, 1);
  EXPECT_FALSE(fresh->GetConnected());
  EXPECT_EQ(fresh->DatabaseData, nullptr);
  EXPECT_EQ(nvl::DBDataList().Count(), 3) << "no object stays for the new file";

  auto failing = FileSession("fail.db");
  // The exception comes out of the object's own CreateDatabase, and the half-made object must not
  // stay in the list: the count remains 3, the built-in two and open.db.
  EXPECT_EQ(CodeOf([&] { failing->CreateDatabase(); }), 99200);
  EXPECT_EQ(nvl::DBDataList().Count(), 3);
  EXPECT_EQ(failing->DatabaseData, nullptr);
  open->SetConnected(false);
}

TEST_F(LocalSessions, WithoutTheDiskEngineAFileCannotBeOpened) {
  // Undoes what the fixture's constructor set, leaving the engine no way to make a file object.
  nvl::DiskDatabaseDataFactory = nullptr;
  auto s = FileSession("x.db");
  EXPECT_EQ(CodeOf([&] { s->SetConnected(true); }), 30620);
  EXPECT_FALSE(s->GetConnected());
}

TEST(RecordBufferCompare, ByteWiseAndNilBuffers) {
  const uint8_t a[4] = {1, 2, 3, 4};
  const uint8_t b[4] = {1, 2, 3, 5};
  // The buffers differ only in their fourth byte, so a length of 3 finds them equal and 4 does
  // not. A null buffer raises an error, with a separate code for each side.
  EXPECT_TRUE(nvl::CompareRecordBuffers(a, b, 3));
  EXPECT_FALSE(nvl::CompareRecordBuffers(a, b, 4));
  EXPECT_EQ(CodeOf([&] { nvl::CompareRecordBuffers(nullptr, b, 4); }), 10122);
  EXPECT_EQ(CodeOf([&] { nvl::CompareRecordBuffers(a, nullptr, 4); }), 10123);
}

}  // namespace
