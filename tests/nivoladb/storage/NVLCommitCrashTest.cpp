// A commit interrupted at any point, by the end of the process or by an I/O
// error, leaves a file that opens either unchanged, fully committed, or asking
// for repair: never as consistent with half of the commit in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using disktest::Bytes;
using disktest::Open;
using disktest::Pw;
using disktest::ReadAll;
using disktest::WriteAll;
using nvl::TNVLDiskPageManager;
using nvl::TNVLFileFaults;
using nvl::TNVLFileOperation;
using nvl::TNVLPinnedPage;

namespace {

constexpr int32_t kSession = 1;
constexpr int kContentPages = 6;
constexpr int kFillerPages = 8;

// The database before the change: six content pages holding 'A' and eight
// filler pages after them.
struct Fixture {
  nvltest::TempDir dir;
  std::string base = dir.File("base");
  std::string work = dir.File("work");
  std::vector<int32_t> content, filler;
  int32_t counter = 0;

  Fixture() {
    TNVLDiskPageManager m;
    m.CreateAndOpenDatabase(base, Pw("pw"), 512, 8);
    for (int i = 0; i < kContentPages + kFillerPages; ++i) {
      TNVLPinnedPage p = TNVLPinnedPage::Add(m, kSession, nvl::kPageTypeTableRecord);
      std::memset(p->GetPageData(), 'A', p->GetPageDataSize());
      (i < kContentPages ? content : filler).push_back(p->PageNo);
    }
    m.ApplyChanges(kSession);
    counter = m.GetDbHeader()->ChangeCounter;
    m.CloseDatabase();
  }

  void Reset() { WriteAll(work, ReadAll(base)); }

  // The change: every content page becomes 'B', the filler pages are freed
  // (so that the commit also rewrites the maps and cuts the file).
  void MakeChange(TNVLDiskPageManager& m) {
    for (int32_t no : content) {
      TNVLPinnedPage p = TNVLPinnedPage::Get(m, kSession, no, nvl::kPageTypeTableRecord);
      std::memset(p->GetPageData(), 'B', p->GetPageDataSize());
      p->IsDirty = true;
    }
    for (int32_t no : filler) m.RemovePage(kSession, no);
  }

  enum Outcome { Unchanged, Committed, RepairNeeded, Mixed };

  Outcome Inspect() {
    TNVLDiskPageManager m;
    if (Open(m, work, Pw("pw"))) return RepairNeeded;
    int a = 0, b = 0;
    for (int32_t no : content) {
      TNVLPinnedPage p = TNVLPinnedPage::Get(m, kSession, no, nvl::kPageTypeTableRecord);
      const uint8_t* d = p->GetPageData();
      bool allA = true, allB = true;
      for (int i = 0; i < p->GetPageDataSize(); ++i) {
        allA &= d[i] == 'A';
        allB &= d[i] == 'B';
      }
      a += allA;
      b += allB;
    }
    int32_t c = m.GetDbHeader()->ChangeCounter;
    if (a == kContentPages && c == counter) return Unchanged;
    if (b == kContentPages && c == counter + 1) return Committed;
    return Mixed;
  }
};

}  // namespace

TEST(CommitCrash, EndingTheProcessAfterAnyWriteOfTheCommit) {
  Fixture fx;
  // How many writes the commit makes.
  fx.Reset();
  int32_t writes;
  {
    TNVLDiskPageManager m;
    Open(m, fx.work, Pw("pw"));
    fx.MakeChange(m);
    TNVLFileFaults count;
    m.DatabaseFile().SetFaults(&count);
    m.ApplyChanges(kSession);
    writes = count.CallsOf(TNVLFileOperation::Write);
  }
  ASSERT_GT(writes, kContentPages + 2);

  int committed = 0;
  for (int32_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE(k);
    fx.Reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        TNVLDiskPageManager m;
        Open(m, fx.work, Pw("pw"));
        fx.MakeChange(m);
        TNVLFileFaults faults;
        faults.AfterCall = [k](TNVLFileOperation op, int32_t n) {
          if (op == TNVLFileOperation::Write && n == k) _exit(0);
        };
        m.DatabaseFile().SetFaults(&faults);
        m.ApplyChanges(kSession);
      } catch (...) {
        _exit(3);
      }
      _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Fixture::Outcome o = fx.Inspect();
    ASSERT_NE(o, Fixture::Mixed);
    // Until the last header write the file reports the unfinished commit.
    if (k < writes) {
      EXPECT_EQ(o, Fixture::RepairNeeded);
    } else {
      EXPECT_EQ(o, Fixture::Committed);
    }
    committed += o == Fixture::Committed;
  }
  EXPECT_EQ(committed, 1);
}

TEST(CommitCrash, AnIOErrorAtAnyCallOfTheCommit) {
  Fixture fx;
  for (TNVLFileOperation op :
       {TNVLFileOperation::Write, TNVLFileOperation::Read, TNVLFileOperation::Flush, TNVLFileOperation::Resize}) {
    SCOPED_TRACE(static_cast<int>(op));
    fx.Reset();
    int32_t calls;
    {
      TNVLDiskPageManager m;
      Open(m, fx.work, Pw("pw"));
      m.FlushOnCommit = true;
      fx.MakeChange(m);
      TNVLFileFaults count;
      m.DatabaseFile().SetFaults(&count);
      m.ApplyChanges(kSession);
      calls = count.CallsOf(op);
    }
    ASSERT_GT(calls, 0);
    for (int32_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(k);
      fx.Reset();
      {
        TNVLDiskPageManager m;
        Open(m, fx.work, Pw("pw"));
        m.FlushOnCommit = true;
        fx.MakeChange(m);
        TNVLFileFaults faults;
        faults[op].FailAt = k;
        faults[op].FailCount = 2;  // a read is tried twice
        m.DatabaseFile().SetFaults(&faults);
        // A read that fails is tried again, and one that a map update can do
        // without is retried there: such a commit may still complete.
        int32_t code = nvltest::CodeOf([&] { m.ApplyChanges(kSession); });
        m.DatabaseFile().SetFaults(nullptr);
        if (code == 0) {
          EXPECT_EQ(op, TNVLFileOperation::Read);
          EXPECT_EQ(fx.Inspect(), Fixture::Committed);
          continue;
        }
        // Whatever failed, nothing more reaches the file through this manager.
        if (m.GetDbHeader()->State == 1) {
          fx.MakeChange(m);
          EXPECT_EQ(nvltest::CodeOf([&] { m.ApplyChanges(kSession); }), 30630);
        }
        m.CancelChanges(kSession);
      }
      Fixture::Outcome o = fx.Inspect();
      // The last flush follows the header that completes the commit.
      bool afterLastWrite = op == TNVLFileOperation::Flush && k == calls;
      EXPECT_TRUE(o == Fixture::Unchanged || o == Fixture::RepairNeeded || (afterLastWrite && o == Fixture::Committed))
          << o;
    }
  }
}
