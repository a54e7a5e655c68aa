// Maintenance by copying: the refusals before any file is touched, a failure
// injected at each step, the in-place replacement, the progress form, the
// password and file settings of the new file, truncation and the executable
// database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/win/WinFiles.h"
#include "tests/support/Components.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TempDir.h"

using nvl::TNVLDatabase;
using nvltest::CodeOf;

namespace {

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// stat follows links, so a link reports the inode of the file it names, and 0 stands for a failed
// stat. A rename over the path puts another inode there, while rewriting the bytes in place keeps
// the old one, which is how a replaced file is told from a rewritten one.
ino_t InodeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Maintenance : public nvltest::ComponentsTest {
 protected:
  // The hook is global and a test's lambda may refer to locals of the test body, which are gone
  // when TearDown runs, so it is cleared before the components are freed. The components are freed
  // before the base fixture is torn down.
  void TearDown() override {
    nvl::MaintenanceFaultHook = nullptr;
    for (TNVLDatabase* d : FMade) d->Free();
    FMade.clear();
    nvltest::ComponentsTest::TearDown();
  }

  // A database component on a new, empty file.
  TNVLDatabase* NewDatabase(const std::string& leaf, const std::string& password = "") {
    // The component has no owner, so its entry in FMade is what gets it freed, and it is entered
    // before the calls that can throw. The name uses the list size after the push: the first
    // component is Db1, the second Db2. Tests that push components of their own advance this
    // number too.
    TNVLDatabase* d = vcl::Create<TNVLDatabase>(nullptr);
    FMade.push_back(d);
    d->SetDatabaseName("Db" + std::to_string(FMade.size()));
    d->SetDatabaseFileName(Dir.File(leaf));
    d->SetPassword(password);
    d->SilentMode = true;
    d->CreateDatabase();
    return d;
  }

  // As a member of the fixture it outlives TearDown, so the components are freed while the
  // directory object still exists.
  nvltest::TempDir Dir;
  std::vector<TNVLDatabase*> FMade;
};

TEST_F(Maintenance, CompactingAnEmptyDatabaseReplacesTheFileAndReportsOnce) {
  TNVLDatabase* d = NewDatabase("empty.nvl");
  const std::string file = d->DatabaseFileName();
  const ino_t before = InodeOf(file);
  std::vector<int32_t> seen;
  int befores = 0, afters = 0;
  d->BeforeCompact = [&](vcl::TObject* s) {
    EXPECT_EQ(s, d);
    ++befores;
  };
  d->OnCompactProgress = [&](vcl::TObject* s, int32_t p, bool&) {
    EXPECT_EQ(s, d);
    seen.push_back(p);
  };
  d->AfterCompact = [&](vcl::TObject*) { ++afters; };
  // Gives the later check something to see: an operation that switched Exclusive on for its work
  // and did not put it back would leave true here.
  d->Exclusive = false;
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_EQ(seen, std::vector<int32_t>{100});
  EXPECT_EQ(befores, 1);
  EXPECT_EQ(afters, 1);
  EXPECT_NE(InodeOf(file), before) << "the file is the new one";
  EXPECT_FALSE(vcl::FileExists(file + ".tmp"));
  EXPECT_FALSE(d->Connected());
  EXPECT_FALSE(d->Exclusive) << "Exclusive is restored";
  d->Open();
  vcl::TStringList tables;
  d->GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 0);
  d->Close();
}

TEST_F(Maintenance, ATargetThatIsTheFileOrExistsIsRefusedBeforeAnythingIsTouched) {
  TNVLDatabase* d = NewDatabase("db.nvl");
  const std::string file = d->DatabaseFileName();
  const std::string original = ReadAll(file);
  ASSERT_EQ(::symlink(file.c_str(), Dir.File("link.nvl").c_str()), 0);
  std::ofstream(Dir.File("other.nvl")) << "someone's file";
  // 30685 is expected when the target is the database itself under another spelling, 30686 when it
  // is a different file that already exists. The test makes no directory x; as long as there is
  // none, the system cannot resolve x/../db.nvl, and a comparison of inodes alone would miss that
  // case.
  struct {
    const char* name;
    std::function<void()> run;
    int32_t code;
  } cases[] = {
      {"compact onto itself", [&] { d->CompactDatabase(file); }, 30685},
      {"compact onto ./", [&] { d->CompactDatabase(Dir.Path() + "/./db.nvl"); }, 30685},
      {"compact onto a link", [&] { d->CompactDatabase(Dir.File("link.nvl")); }, 30685},
      {"repair onto ../", [&] {
         std::string log;
         d->RepairDatabase(Dir.Path() + "/x/../db.nvl", log);
       }, 30685},
      {"compact onto an existing file", [&] { d->CompactDatabase(Dir.File("other.nvl")); }, 30686},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(CodeOf(c.run, &message), c.code) << message;
    EXPECT_EQ(ReadAll(file), original);
    EXPECT_EQ(ReadAll(Dir.File("other.nvl")), "someone's file");
    EXPECT_FALSE(d->Connected());
  }
  // A leftover ".tmp" is named and left alone.
  std::ofstream(file + ".tmp") << "leftover";
  std::string message;
  // Without a target name the copy goes to the database file name plus ".tmp", so a file already
  // there is refused like an existing target. The caller did not give that name, which is why the
  // message has to contain it.
  EXPECT_EQ(CodeOf([&] { d->CompactDatabase(); }, &message), 30686);
  EXPECT_NE(message.find(file + ".tmp"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(file + ".tmp"), "leftover");
  EXPECT_EQ(ReadAll(file), original);
}

TEST_F(Maintenance, AFailureAtAnyStepLeavesTheFileAsItWas) {
  TNVLDatabase* d = NewDatabase("db.nvl");
  const std::string file = d->DatabaseFileName();
  const std::string original = ReadAll(file);
  int afters = 0;
  d->AfterCompact = [&](vcl::TObject*) { ++afters; };
  for (const char* step : {"list", "create", "truncate", "replace"}) {
    SCOPED_TRACE(step);
    afters = 0;
    // The hook is handed the name of the step and throws at one of them only, so the four rounds
    // stop the copy at four different depths.
    nvl::MaintenanceFaultHook = [step](const char* at, int32_t) {
      if (std::string(at) == step) throw vcl::Exception(std::string("injected at ") + step);
    };
    EXPECT_THROW(d->CompactDatabase(), vcl::Exception);
    EXPECT_EQ(ReadAll(file), original);
    EXPECT_FALSE(vcl::FileExists(file + ".tmp"));
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(d->Exclusive);
    // The counter is reset in each round and read before the second compaction below, so 1 means
    // that AfterCompact fires once for an operation that threw.
    EXPECT_EQ(afters, 1);
    // The explicit-name form removes what it made too; it has no rename.
    if (std::string(step) != "replace") {
      // In this form no step called "replace" is reported, so with the hook waiting for that name
      // the call would succeed and leave copy.nvl behind.
      EXPECT_THROW(d->CompactDatabase(Dir.File("copy.nvl")), vcl::Exception);
      EXPECT_FALSE(vcl::FileExists(Dir.File("copy.nvl")));
    }
  }
  nvl::MaintenanceFaultHook = nullptr;
  // The same component works again after the four failures. A ".tmp" left by one of them would
  // turn this call into error 30686.
  EXPECT_TRUE(d->CompactDatabase());
}

// Whether another process can open the file as the engine does.
bool AnotherProcessCanOpen(const std::string& file) {
  const pid_t pid = fork();
  // The child leaves through _exit, which skips exit handlers and the flushing of inherited output
  // buffers, so the parent's test output is not written twice and no fixture code runs in the
  // child.
  if (pid == 0) {
    const vcl::THandle h = vcl::FileOpen(file, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
    _exit(h >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a child that ended normally with code 0 counts as able to open the file; one ended by a
  // signal counts as refused.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Maintenance, TheSourceStaysHeldUntilTheNewFileIsInPlace) {
  TNVLDatabase* d = NewDatabase("db.nvl");
  const std::string file = d->DatabaseFileName();
  std::vector<std::string> steps;
  // The attempt is made from inside the hook, while the compaction is still running, so the file
  // is probed once at each of the four steps up to "replace". The last check of the test shows
  // that the hold ends with the operation.
  nvl::MaintenanceFaultHook = [&](const char* at, int32_t) {
    steps.push_back(at);
    EXPECT_FALSE(AnotherProcessCanOpen(file)) << at;
  };
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_EQ(steps, (std::vector<std::string>{"list", "create", "truncate", "replace"}));
  nvl::MaintenanceFaultHook = nullptr;
  EXPECT_TRUE(AnotherProcessCanOpen(file));
}

TEST_F(Maintenance, TheProgressFormShowsTheOperationAndClosesAlsoAfterAFailure) {
  TNVLDatabase* d = NewDatabase("db.nvl");
  d->SilentMode = false;
  std::vector<std::string> shown;
  std::vector<int32_t> bar;
  nvl::frmWait->OnChange = [&](const nvl::TfrmWait& f) {
    // The form may report a change without a new text, so equal neighbours are folded into one
    // entry.
    if (shown.empty() || shown.back() != f.MessageText()) shown.push_back(f.MessageText());
  };
  nvl::frmWait->OnProgress = [&](int32_t p) { bar.push_back(p); };
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_EQ(shown, std::vector<std::string>{"Compacting Database..."});
  // Compacting an empty database reports progress once, with 100. The bar also shows the 0 it
  // starts from, which the OnCompactProgress event does not deliver.
  EXPECT_EQ(bar, (std::vector<int32_t>{0, 100}));
  EXPECT_TRUE(nvl::frmWait->Finished());
  EXPECT_FALSE(nvl::frmWait->Visible());

  nvl::MaintenanceFaultHook = [](const char* at, int32_t) {
    if (std::string(at) == "truncate") throw vcl::Exception("injected");
  };
  std::string log;
  EXPECT_THROW(d->ChangeDatabaseSettings(log, false, "", d->CryptoAlgorithm(), 4096, 8, 10), vcl::Exception);
  EXPECT_EQ(shown.back(), "Changing Database Settings...");
  EXPECT_TRUE(nvl::frmWait->Finished());
  EXPECT_FALSE(nvl::frmWait->Visible());

  // SilentMode: the form is never touched.
  nvl::MaintenanceFaultHook = nullptr;
  d->SilentMode = true;
  shown.clear();
  bar.clear();
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(bar.empty());
  // The form is global and both handlers refer to locals of this test, so they have to be removed
  // before the test returns.
  nvl::frmWait->OnChange = nullptr;
  nvl::frmWait->OnProgress = nullptr;
}

TEST_F(Maintenance, PasswordAndFileSettingsOfTheNewFile) {
  TNVLDatabase* d = NewDatabase("db.nvl", "old secret");
  const std::string file = d->DatabaseFileName();
  EXPECT_EQ(d->ChangePassword("new secret"), "");
  EXPECT_EQ(d->Password(), "new secret");
  // A second component on the same file tries the passwords, so that d keeps the one
  // ChangePassword gave it.
  TNVLDatabase* probe = vcl::Create<TNVLDatabase>(nullptr);
  FMade.push_back(probe);
  probe->SetDatabaseName("Probe");
  probe->SetDatabaseFileName(file);
  probe->SilentMode = true;
  probe->SetPassword("old secret");
  // Setting go to false declines another attempt, so the wrong password ends in error 30445.
  probe->OnPassword = [](vcl::TObject*, bool& go) { go = false; };
  EXPECT_EQ(CodeOf([&] { probe->Open(); }), 30445);
  probe->SetPassword("new secret");
  probe->Open();
  probe->Close();

  // A connection limit of 0 touches nothing.
  const std::string before = ReadAll(file);
  std::string log;
  EXPECT_EQ(CodeOf([&] { d->ChangeDatabaseSettings(log, false, "x", d->CryptoAlgorithm(), 8192, 16, 0); }),
            20274);
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_FALSE(vcl::FileExists(file + ".tmp"));

  // The last three numbers come back after the reopening as PageSize 8192, PagesPerExtent 16 and
  // MaxConnections 7. Open works without a further SetPassword because the component has taken
  // over "third" itself.
  EXPECT_TRUE(d->ChangeDatabaseSettings(log, false, "third", d->CryptoAlgorithm(), 8192, 16, 7));
  EXPECT_EQ(d->Password(), "third");
  d->Open();
  EXPECT_EQ(d->PageSize(), 8192);
  EXPECT_EQ(d->PagesPerExtent(), 16);
  EXPECT_EQ(d->MaxConnections, 7);
  // An open database refuses every operation.
  EXPECT_THROW(d->CompactDatabase(), vcl::EDatabaseError);
  EXPECT_THROW(d->ChangePassword("x"), vcl::EDatabaseError);
  EXPECT_THROW(d->TruncateDatabase(), vcl::EDatabaseError);
  d->Close();
  d->TruncateDatabase();
  EXPECT_FALSE(d->Connected());
  EXPECT_FALSE(d->Exclusive);
}

TEST_F(Maintenance, ExecutableDatabaseIsTheExecutableFollowedByTheFile) {
  TNVLDatabase* d = NewDatabase("db.nvl");
  const std::string exe = Dir.File("app.bin");
  // The content is longer than 64 KiB (65536 bytes) and ends in different characters, so a copy
  // that stopped at that size or lost its tail would not compare equal.
  std::ofstream(exe, std::ios::binary) << std::string(70000, 'x') << "end";
  d->MakeExecutableDatabase(exe, Dir.File("out.bin"));
  EXPECT_EQ(ReadAll(Dir.File("out.bin")), ReadAll(exe) + ReadAll(d->DatabaseFileName()));
  const std::string dbBytes = ReadAll(d->DatabaseFileName()), exeBytes = ReadAll(exe);
  // The output may be neither of the two inputs, also when the database is spelled differently.
  // Opening such a target for writing would destroy the input before it was read, so the bytes of
  // both are compared afterwards.
  EXPECT_EQ(CodeOf([&] { d->MakeExecutableDatabase(exe, exe); }), 30687);
  EXPECT_EQ(CodeOf([&] { d->MakeExecutableDatabase(exe, Dir.Path() + "/./db.nvl"); }), 30687);
  EXPECT_EQ(ReadAll(d->DatabaseFileName()), dbBytes);
  EXPECT_EQ(ReadAll(exe), exeBytes);
}

}  // namespace

namespace {

TEST_F(Maintenance, OneFileUnderTwoSpellingsIsOneDatabase) {
  TNVLDatabase* a = NewDatabase("db.nvl");
  ASSERT_EQ(::symlink(a->DatabaseFileName().c_str(), Dir.File("link.nvl").c_str()), 0);
  for (const std::string& spelling : {Dir.Path() + "/./db.nvl", Dir.File("link.nvl")}) {
    SCOPED_TRACE(spelling);
    TNVLDatabase* b = vcl::Create<TNVLDatabase>(nullptr);
    FMade.push_back(b);
    b->SetDatabaseName("B" + std::to_string(FMade.size()));
    b->SetDatabaseFileName(spelling);
    b->SilentMode = true;
    // Both components are open at the same time, because the shared data can only be compared
    // while both sessions exist. Both are closed again before the next spelling is tried.
    a->Open();
    b->Open();
    auto* la = dynamic_cast<nvl::TNVLLocalSession*>(a->Handle());
    auto* lb = dynamic_cast<nvl::TNVLLocalSession*>(b->Handle());
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(la->DatabaseData, lb->DatabaseData) << "one cache and one set of locks per file";
    b->Close();
    a->Close();
  }
}

}  // namespace

namespace {

// Through a link the file it names is replaced; the link stays a link.
TEST_F(Maintenance, AnInPlaceCopyThroughALinkReplacesTheFileItNames) {
  TNVLDatabase* real = NewDatabase("real.nvl");
  ASSERT_EQ(::symlink(real->DatabaseFileName().c_str(), Dir.File("link.nvl").c_str()), 0);
  TNVLDatabase* d = vcl::Create<TNVLDatabase>(nullptr);
  FMade.push_back(d);
  d->SetDatabaseName("ByLink");
  d->SetDatabaseFileName(Dir.File("link.nvl"));
  d->SilentMode = true;
  EXPECT_EQ(d->ChangePassword("pw"), "");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and describe the file behind it.
  ASSERT_EQ(::lstat(Dir.File("link.nvl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a copy";
  EXPECT_FALSE(vcl::FileExists(Dir.File("link.nvl.tmp")));
  EXPECT_FALSE(vcl::FileExists(Dir.File("real.nvl.tmp")));
  // The component real still has its earlier password, so its refusal proves that the file behind
  // the link was rewritten with the new one.
  EXPECT_EQ(CodeOf([&] { real->Open(); }), 30445) << "the file the link names keeps the old password";
  real->Close();
  real->SetPassword("pw");
  real->Open();
  real->Close();
}

}  // namespace
