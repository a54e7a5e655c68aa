/*
 * Tests the system files kept inside a database file: the directory, the table catalogue, the
 * connection slots and the table locks, with the lock manager on top. CreateLayout writes a new
 * database, and each Opened then loads it through its own page manager. Two of these stand for two
 * processes, since slots and locks are byte locks on separate handles. Catalogue and directory
 * changes reach the file by a save followed by ApplyChanges(-2), whereas a slot or lock taken
 * through one handle is seen by the other at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using disktest::Pw;
using nvl::TNVLActiveSessionsFile;
using nvl::TNVLDatabaseTableLockManager;
using nvl::TNVLDiskPageManager;
using nvl::TNVLPageItemID;
using nvl::TNVLSystemDirectory;
using nvl::TNVLTableListFile;
using nvl::TNVLTableLocksFile;
using nvltest::CodeOf;

namespace {

// The layout a new database gets: directory, connection slots, catalogue.
void CreateLayout(const std::string& name, int32_t slots) {
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(name, Pw(""), 4096, 8);
  TNVLSystemDirectory dir(&m);
  // The directory is created first so that it takes page 2, the page it has to be on. The slots
  // then start at page 3 and the catalogue at page 4, numbers the tests below rely on.
  dir.CreateDirectory();
  TNVLActiveSessionsFile sessions(&m);
  dir.CreateFile(nvl::dbftActiveSessionsList, sessions.CreateFile(slots));
  TNVLTableListFile tables(&m);
  dir.CreateFile(nvl::dbftTablesList, tables.CreateFile());
  dir.SaveDirectory();
  m.ApplyChanges(-2);
  m.CloseDatabase();
}

void OpenShared(TNVLDiskPageManager& m, const std::string& name, bool exclusive = false, bool multiUser = true) {
  bool readOnly = false, repair = false;
  m.OpenDatabase(name, Pw(""), readOnly, repair, exclusive, multiUser);
}

// Short lock waits for the duration of a test.
struct FastRetries {
  // Both settings are process-wide. Waits return at once and three tries replace 4500, so a
  // refused lock fails quickly; the destructor puts the usual values back, also when an ASSERT
  // leaves the test early.
  FastRetries() {
    nvl::NVLSleepHook = [](int32_t) {};
    nvl::NVLLockRetryCount = 3;
  }
  ~FastRetries() {
    nvl::NVLSleepHook = nullptr;
    nvl::NVLLockRetryCount = 4500;
  }
};

// The page manager is declared first because the other members are built on its address and must
// be destroyed before it. The directory is loaded before the two files are opened, as it supplies
// their first pages. No connection slot is taken here; tests do that themselves.
struct Opened {
  TNVLDiskPageManager m;
  TNVLSystemDirectory dir{&m};
  TNVLActiveSessionsFile sessions{&m};
  TNVLTableListFile tables{&m};
  Opened(const std::string& name, bool exclusive = false, bool multiUser = true) {
    OpenShared(m, name, exclusive, multiUser);
    dir.LoadDirectory();
    sessions.OpenFile(dir.GetFileFirstPageNo(nvl::dbftActiveSessionsList));
    tables.OpenFile(dir.GetFileFirstPageNo(nvl::dbftTablesList));
    tables.Load();
  }
};

}  // namespace

TEST(SystemDirectory, NewDatabaseLayout) {
  nvltest::TempDir d;
  CreateLayout(d.File("db"), 500);
  Opened o(d.File("db"));
  ASSERT_EQ(o.dir.Entries().size(), 2u);
  EXPECT_EQ(o.dir.Entries()[0].FileType, nvl::dbftActiveSessionsList);
  EXPECT_EQ(o.dir.GetFileFirstPageNo(nvl::dbftActiveSessionsList), 3);
  EXPECT_EQ(o.dir.GetFileFirstPageNo(nvl::dbftTablesList), 4);
  EXPECT_EQ(o.dir.GetFileFirstPageNo(nvl::dbftUnknown), -1);
  nvl::TNVLInternalDBTransactedAccessFile raw(&o.m, nvl::kPageTypeFileSystemDirectory);
  raw.OpenFile(2);
  EXPECT_EQ(raw.GetSize(-2), 10);
  EXPECT_EQ(o.sessions.SlotCount(), 500);
  EXPECT_TRUE(o.tables.Entries().empty());
  // The constructor of Opened has already opened the catalogue on page 4, and opening it a second
  // time raises even with the same page.
  EXPECT_EQ(CodeOf([&] { o.tables.OpenFile(4); }), 30393);
}

TEST(SystemDirectory, SecondDirectoryIsNotAtPageTwo) {
  nvltest::TempDir d;
  TNVLDiskPageManager m;
  m.CreateAndOpenDatabase(d.File("db"), Pw(""), 4096, 8);
  TNVLSystemDirectory first(&m), second(&m);
  first.CreateDirectory();
  std::string msg;
  // The first directory took page 2, so the second one lands on page 3 and is refused with both
  // numbers in the message.
  EXPECT_EQ(CodeOf([&] { second.CreateDirectory(); }, &msg), 30392);
  EXPECT_NE(msg.find("SystemDirectoryPageNo=2. Real PageNo=3."), std::string::npos) << msg;
  m.CancelChanges(-2);
}

TEST(TableCatalogue, NamesFoldOnlyAsciiLettersAndPersist) {
  nvltest::TempDir d;
  CreateLayout(d.File("db"), 8);
  {
    Opened o(d.File("db"));
    o.tables.AddTable(11, "Orders", 20, 21, 22);
    // Names are cut to 255 characters. The 300 given here are stored as 255, which is why 255
    // capital X clash with this table below.
    o.tables.AddTable(12, std::string(300, 'x'), 30, 31, 32);
    o.tables.AddTable(13, "\xC4pfel", 40, 41, 42);  // A with diaeresis, code page 1252
    EXPECT_EQ(CodeOf([&] { o.tables.AddTable(14, "oRDERS", 1, 2, 3); }), 30395);
    EXPECT_EQ(CodeOf([&] { o.tables.AddTable(14, std::string(255, 'X'), 1, 2, 3); }), 30395);
    // 0xE4 is the small form of 0xC4 in that code page, but bytes outside ASCII are compared as
    // they are, so only the ASCII letters after it may differ in case.
    EXPECT_FALSE(o.tables.TableExists("\xE4pfel"));
    EXPECT_TRUE(o.tables.TableExists("\xC4PFEL"));
    o.tables.Save();
    o.m.ApplyChanges(-2);
  }
  Opened o(d.File("db"));
  int32_t id, meta, mostUpdated, locks;
  o.tables.OpenTable("ORDERS", id, meta, mostUpdated, locks);
  EXPECT_EQ(std::vector<int32_t>({id, meta, mostUpdated, locks}), std::vector<int32_t>({11, 20, 21, 22}));
  EXPECT_EQ(o.tables.Entries()[1].TableName(), std::string(255, 'x'));
  EXPECT_EQ(nvl::NVLFoldTableName("ab\xE4z"), "AB\xE4Z");

  struct Missing {
    std::function<void()> call;
    int32_t code;
  } missing[] = {
      {[&] { o.tables.OpenTable("none", id, meta, mostUpdated, locks); }, 30396},
      {[&] { o.tables.RemoveTable("none"); }, 30405},
      {[&] { o.tables.RenameTable("none", "x"); }, 30397},
  };
  for (const Missing& c : missing) {
    std::string msg;
    EXPECT_EQ(CodeOf(c.call, &msg), c.code);
    EXPECT_NE(msg.find("Table 'none' not exists."), std::string::npos) << msg;
  }

  // A rename to a shorter name leaves the old tail behind the length byte.
  o.tables.RenameTable("orders", "Ord");
  // Name[0] is the length, now 3, and Name[1] to Name[3] hold the new name; Name[4] is still the
  // fourth letter of "Orders".
  EXPECT_EQ(o.tables.Entries()[0].Name[4], 'e');
  o.tables.RemoveTable("ORD");
  o.tables.Save();
  o.m.ApplyChanges(-2);
  nvl::TNVLInternalDBTransactedAccessFile raw(&o.m, nvl::kPageTypeTableList);
  raw.OpenFile(o.tables.GetStartPageNo());
  // Saving after the removal leaves two entries of 272 bytes, which is room for a 256-byte name
  // with its length byte and four 32-bit numbers.
  EXPECT_EQ(raw.GetSize(-2), 544);
  vcl::TStringList names;
  o.tables.GetTablesList(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], std::string(255, 'x'));
  EXPECT_EQ(names[1], "\xC4pfel");
}

// Two page managers of one file hold separate handles, whose byte locks
// conflict as two processes' do.
TEST(ConnectionSlots, MultiUserIdsAreTheFirstFreeSlots) {
  nvltest::TempDir d;
  CreateLayout(d.File("db"), 3);
  Opened a(d.File("db")), b(d.File("db"));
  EXPECT_EQ(a.sessions.MultiUserConnect(), 0);
  EXPECT_EQ(b.sessions.MultiUserConnect(), 1);
  EXPECT_EQ(a.sessions.MultiUserConnect(), 2);
  EXPECT_EQ(CodeOf([&] { b.sessions.MultiUserConnect(); }), 20094);
  EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 3);
  a.sessions.MultiUserDisconnect(0);
  EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
  // Slot 0 now belongs to b's handle, so a can no longer release it. For the same reason each slot
  // is given back at the end by the manager that took it.
  EXPECT_EQ(CodeOf([&] { a.sessions.MultiUserDisconnect(0); }), 20095);
  // A single-user open while others hold slots takes nothing.
  Opened c(d.File("db"), false, false);
  EXPECT_FALSE(c.sessions.SingleUserConnect());
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 3);
  b.sessions.MultiUserDisconnect(0);
  b.sessions.MultiUserDisconnect(1);
  a.sessions.MultiUserDisconnect(2);
}

TEST(ConnectionSlots, SingleUserHoldsEverySlotAndExclusiveTakesNone) {
  nvltest::TempDir d;
  CreateLayout(d.File("db"), 5);
  {
    Opened single(d.File("db"), false, false);
    ASSERT_TRUE(single.sessions.SingleUserConnect());
    EXPECT_EQ(single.sessions.GetDBFileConnectionsCount(), 5);
    Opened other(d.File("db"));
    EXPECT_EQ(CodeOf([&] { other.sessions.MultiUserConnect(); }), 20094);
    single.sessions.SingleUserDisconnect();
    EXPECT_EQ(other.sessions.MultiUserConnect(), 0);
    other.sessions.MultiUserDisconnect(0);
  }
  // The shared handles above are closed by the end of their block, which an exclusive open needs.
  // With no other handle possible, connecting returns id 0 without locking a slot, so the count
  // stays 0.
  Opened exclusive(d.File("db"), true, true);
  EXPECT_EQ(exclusive.sessions.MultiUserConnect(), 0);
  EXPECT_EQ(exclusive.sessions.GetDBFileConnectionsCount(), 0);
}

// Without the file's own lock an operation takes no slot and fails.
TEST(ConnectionSlots, OperationsFailWithoutTheFileLock) {
  FastRetries fast;
  nvltest::TempDir d;
  CreateLayout(d.File("db"), 4);
  Opened a(d.File("db")), b(d.File("db"));
  nvl::TNVLInternalDBDirectAccessFile raw(&a.m, nvl::kPageTypeActiveSessionList);
  // Page 3 is where CreateLayout puts the slots file, so locking it through a's page manager
  // blocks each operation of b, and each reports its own code.
  raw.OpenFile(3);
  ASSERT_TRUE(raw.LockFile());
  std::string msg;
  EXPECT_EQ(CodeOf([&] { b.sessions.MultiUserConnect(); }, &msg), 20093);
  EXPECT_NE(msg.find("Cannot lock sessions file"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { b.sessions.SingleUserConnect(); }), 20240);
  EXPECT_EQ(CodeOf([&] { b.sessions.GetDBFileConnectionsCount(); }), 30484);
  ASSERT_TRUE(raw.UnlockFile());
  EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 0);
}

namespace {

// The directory is declared first so that it outlives the handles on the file in it. Both lock
// files are created, applied and closed before a and b open; table and other are their first
// pages. In exclusive mode no second handle can open the file, so b stays null and must not be
// used.
struct LocksFixture {
  nvltest::TempDir d;
  std::unique_ptr<Opened> a, b;
  int32_t table = -1, other = -1;
  explicit LocksFixture(int32_t n, bool exclusive = false) {
    CreateLayout(d.File("db"), n);
    {
      Opened o(d.File("db"));
      TNVLTableLocksFile f(&o.m), g(&o.m);
      table = f.CreateFile(n);
      other = g.CreateFile(n);
      o.m.ApplyChanges(-2);
    }
    a = std::make_unique<Opened>(d.File("db"), exclusive);
    if (!exclusive) b = std::make_unique<Opened>(d.File("db"));
  }
};

}  // namespace

TEST(TableLocksFile, PositionsAndCompatibility) {
  LocksFixture fx(500);
  TNVLTableLocksFile fa(&fx.a->m), fb(&fx.b->m);
  EXPECT_EQ(CodeOf([&] { fa.GetStartPageNo(); }), 10483);
  EXPECT_EQ(CodeOf([&] { fa.LockTable(0, nvl::ltS); }), 10489);
  fa.OpenFile(fx.table);
  fb.OpenFile(fx.table);
  EXPECT_EQ(fa.SessionCount(), 500);
  // Each lock kind has a range of one byte per session, here 500 long: ltS is the second range,
  // 500 + 3. The record lock bytes follow five ranges, 2500 + 3. The record ids come after six, at
  // six bytes a session: 3000 + 3 * 6 = 3018.
  EXPECT_EQ(fa.GetTableLockByteNo(3, nvl::ltS), 503);
  EXPECT_EQ(fa.GetRecordLockByteNo(3), 2503);
  EXPECT_EQ(fa.GetRecordLockRecordIDByteNo(3), 3018);
  EXPECT_EQ(CodeOf([&] { fa.LockTable(500, nvl::ltS); }), 20200);

  ASSERT_TRUE(fa.LockTable(1, nvl::ltSIRW));
  ASSERT_TRUE(fa.LockTable(2, nvl::ltIS));
  EXPECT_TRUE(fb.IsTableLockAllowed(499, nvl::ltXIRW));
  EXPECT_FALSE(fb.IsTableLockAllowed(499, nvl::ltX));
  EXPECT_TRUE(fa.IsTableLockAllowed(1, nvl::ltRW));  // the session's own bytes never stop it
  ASSERT_TRUE(fa.LockTable(3, nvl::ltS));
  EXPECT_FALSE(fb.IsTableLockAllowed(499, nvl::ltRW));
  EXPECT_FALSE(fb.LockTable(3, nvl::ltS));  // another handle's byte
  for (auto [s, t] : {std::pair{1, nvl::ltSIRW}, {2, nvl::ltIS}, {3, nvl::ltS}}) EXPECT_TRUE(fa.UnlockTable(s, t));
  EXPECT_TRUE(fb.IsTableLockAllowed(499, nvl::ltX));

  // Records: different records of one table lock side by side.
  const TNVLPageItemID r1{77, 5}, r2{77, 6};
  ASSERT_TRUE(fa.LockRecord(10, r1));
  ASSERT_TRUE(fb.LockRecord(11, r2));
  EXPECT_TRUE(fb.IsRecordLockedByAnyOtherSession(11, r1));
  // The caller's own session number is skipped whatever handle holds the byte, so session 10 does
  // not see its own record as locked by another.
  EXPECT_FALSE(fb.IsRecordLockedByAnyOtherSession(10, r1));
  EXPECT_FALSE(fb.IsRecordLockedByAnyOtherSession(11, TNVLPageItemID{78, 5}));
  // No table lock is left at this point; the two record locks alone keep ltX out.
  EXPECT_FALSE(fb.IsTableLockAllowed(499, nvl::ltX));
  EXPECT_TRUE(fa.UnlockRecord(10, r1));
  EXPECT_FALSE(fb.IsRecordLockedByAnyOtherSession(11, r1));
  EXPECT_TRUE(fb.UnlockRecord(11, r2));
}

TEST(TableLockManager, CountsCoversAndRefusals) {
  FastRetries fast;
  LocksFixture fx(4);
  TNVLTableLocksFile fa(&fx.a->m), fb(&fx.b->m), ga(&fx.a->m);
  fa.OpenFile(fx.table);
  fb.OpenFile(fx.table);
  ga.OpenFile(fx.other);
  TNVLDatabaseTableLockManager ma(4, &fx.a->m), mb(4, &fx.b->m);

  // Nested requests share one byte.
  ASSERT_TRUE(ma.LockTable(0, nvl::ltS, fa, 1, 0));
  ASSERT_TRUE(ma.LockTable(0, nvl::ltS, fa, 1, 0));
  EXPECT_EQ(ma.LockList(0).Count(), 1);
  EXPECT_EQ(ma.LockList(0)[0].Count, 2);
  // The first unlock lowers the count from 2 to 1 and keeps the byte, so the other manager is
  // still refused ltX. The second frees it, and a third raises unless the fourth argument is true,
  // which accepts a lock that is not held.
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltS, fa, false, false));
  EXPECT_FALSE(mb.LockTable(1, nvl::ltX, fb, 2, 10));
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltS, fa, false, false));
  EXPECT_EQ(CodeOf([&] { ma.UnlockTable(0, nvl::ltS, fa, false, false); }), 20202);
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltS, fa, true, false));

  // ltX covers everything on its table, nothing on another.
  ASSERT_TRUE(mb.LockTable(1, nvl::ltX, fb, 1, 0));
  // Locks asked for under the session's own ltX are listed but take no byte in the file, as the
  // FileLocked loop below checks. They are released before ltX, whose byte covers them.
  for (auto t : {nvl::ltS, nvl::ltIS, nvl::ltRW}) EXPECT_TRUE(mb.LockTable(1, t, fb, 1, 0));
  EXPECT_TRUE(mb.LockRecord(1, fb, TNVLPageItemID{9, 1}, 1, 0));
  EXPECT_FALSE(mb.LockRecord(1, fb, TNVLPageItemID{9, 2}, 1, 0));
  for (int i = 0; i < mb.LockList(1).Count(); ++i)
    EXPECT_EQ(mb.LockList(1)[i].FileLocked, mb.LockList(1)[i].LockType == nvl::ltX);
  EXPECT_FALSE(ma.LockTable(0, nvl::ltIS, fa, 3, 10));  // the exclusive holder keeps the file's lock
  EXPECT_TRUE(ma.LockTable(0, nvl::ltIS, ga, 1, 0));
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltIS, ga, false, false));
  EXPECT_TRUE(mb.UnlockRecord(1, fb, TNVLPageItemID{9, 1}));
  for (auto t : {nvl::ltS, nvl::ltIS, nvl::ltRW, nvl::ltX}) EXPECT_TRUE(mb.UnlockTable(1, t, fb, false, false));
  EXPECT_TRUE(ma.LockTable(0, nvl::ltIS, fa, 1, 0));

  // One ltSIRW and one record per session and table.
  ASSERT_TRUE(ma.LockTable(0, nvl::ltSIRW, fa, 1, 0));
  // Unlike ltS above, a repeated ltSIRW is refused instead of counted, and so is a second record
  // in the same table.
  EXPECT_FALSE(ma.LockTable(0, nvl::ltSIRW, fa, 1, 0));
  ASSERT_TRUE(ma.LockRecord(0, fa, TNVLPageItemID{5, 1}, 1, 0));
  EXPECT_FALSE(ma.LockRecord(0, fa, TNVLPageItemID{5, 2}, 1, 0));
  EXPECT_FALSE(mb.LockRecord(1, fb, TNVLPageItemID{5, 1}, 2, 0));
  EXPECT_TRUE(mb.LockRecord(1, fb, TNVLPageItemID{5, 2}, 1, 0));
  EXPECT_TRUE(mb.UnlockRecord(1, fb, TNVLPageItemID{5, 2}));
  EXPECT_TRUE(ma.UnlockRecord(0, fa, TNVLPageItemID{5, 1}));
  // Releasing a record that is not held returns false, where UnlockTable raises.
  EXPECT_FALSE(ma.UnlockRecord(0, fa, TNVLPageItemID{5, 1}));
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltSIRW, fa, false, false));
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltIS, fa, false, false));
  EXPECT_EQ(ma.LockList(0).Count(), 0);
  ma.Close();
  mb.Close();
}

TEST(TableLockManager, CommitUpgradeFailsAndReleasesWhatItTook) {
  int sleeps = 0;
  // Counts the waits instead of sleeping. The hook refers to a local variable, so it has to be
  // removed before that goes out of scope.
  nvl::NVLSleepHook = [&](int32_t) { ++sleeps; };
  LocksFixture fx(4);
  TNVLTableLocksFile fa(&fx.a->m), ga(&fx.a->m), gb(&fx.b->m);
  fa.OpenFile(fx.table);
  ga.OpenFile(fx.other);
  gb.OpenFile(fx.other);
  TNVLDatabaseTableLockManager ma(4, &fx.a->m), mb(4, &fx.b->m);
  ASSERT_TRUE(ma.LockTable(0, nvl::ltXIRW, fa, 1, 0));
  ASSERT_TRUE(ma.LockTable(0, nvl::ltXIRW, ga, 1, 0));
  ASSERT_TRUE(ma.LockRecord(0, ga, TNVLPageItemID{3, 3}, 1, 0));
  ASSERT_TRUE(mb.LockTable(1, nvl::ltS, gb, 1, 0));  // another process reads the second table
  // The upgrade adds ltRW to both tables. The first one is free, but the second is read under ltS
  // by the other manager, so after 900 waits the call gives up and takes back the first ltRW. Left
  // are the three locks held before: two ltXIRW and the record.
  EXPECT_FALSE(ma.AddRWLocksBeforeCommit(0));
  EXPECT_EQ(sleeps, 900);
  EXPECT_FALSE(ma.LockList(0).LockExists(nvl::ltRW, fx.table));
  EXPECT_EQ(ma.LockList(0).Count(), 3);
  ASSERT_TRUE(mb.UnlockTable(1, nvl::ltS, gb, false, false));
  ASSERT_TRUE(ma.AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(ma.LockList(0).LockExists(nvl::ltRW, fx.other));
  // After the commit the record stays locked under ltSIRW.
  ASSERT_TRUE(ma.ClearTransactionLocks(0));
  // The table without a record lock is cleared completely. The other keeps its record, with ltSIRW
  // in place of ltXIRW, and since ltRW is gone too the other manager can read again.
  ASSERT_EQ(ma.LockList(0).Count(), 2);
  EXPECT_TRUE(ma.LockList(0).LockExists(nvl::ltSIRW, fx.other));
  EXPECT_TRUE(mb.LockTable(1, nvl::ltS, gb, 1, 0));
  EXPECT_TRUE(mb.UnlockTable(1, nvl::ltS, gb, false, false));
  EXPECT_TRUE(ma.UnlockRecord(0, ga, TNVLPageItemID{3, 3}));
  EXPECT_TRUE(ma.UnlockTable(0, nvl::ltSIRW, ga, false, false));
  EXPECT_EQ(CodeOf([&] { ma.Close(); }), 0);
  nvl::NVLSleepHook = nullptr;
}

TEST(TableLockManager, ExclusiveOpenGrantsEveryTableLock) {
  LocksFixture fx(4, true);
  TNVLTableLocksFile f(&fx.a->m);
  f.OpenFile(fx.table);
  TNVLDatabaseTableLockManager m(4, &fx.a->m);
  // With the file open exclusively, locks that otherwise conflict are all granted and none is
  // recorded: the list is empty although ltX and ltRW are never released, and unlocking still
  // returns true.
  for (auto t : {nvl::ltX, nvl::ltS, nvl::ltRW}) EXPECT_TRUE(m.LockTable(0, t, f, 1, 0));
  EXPECT_TRUE(m.UnlockTable(0, nvl::ltS, f, false, false));
  EXPECT_EQ(m.LockList(0).Count(), 0);
}
