// The database component over disk files and the built-in databases: opening
// with the password retry and the repair check, the session's operations on
// databases, data-set shutdown, file operations and transactions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/rtl/Endian.h"
#include "platform/win/WinFiles.h"
#include "tests/support/Components.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

using nvl::Session;
using nvl::Sessions;
using nvl::TNVLDatabase;
using nvltest::CodeOf;
using nvltest::DatabaseErrorOf;

namespace {

// Exercises the database component on files in a temporary directory and on the built-in
// databases. Make records components in FMade and TearDown frees whatever is still there, so a
// test that frees such a component itself must call Forget first. The file helpers build one small
// PEOPLE table, and its row count is how later steps tell that content survived an open, a repair
// or a rollback. Session events and dialog hooks are shared beyond a single component, so a
// handler that captures locals must not be called after they are gone.
class Database : public nvltest::ComponentsTest {
 protected:
  // Frees the components while the temporary directory still exists: Dir is a member, so it is
  // destroyed with the fixture, after this method has run. The base class comes last because the
  // components still need what it tears down.
  void TearDown() override {
    for (TNVLDatabase* d : FMade) d->Free();
    FMade.clear();
    nvltest::ComponentsTest::TearDown();
  }

  // A database component named `name` on `file`, freed after the test.
  TNVLDatabase* Make(const std::string& name, const std::string& file, const std::string& password = "") {
    TNVLDatabase* d = vcl::Create<TNVLDatabase>(nullptr);
    // Recorded before the setters run, so that a component whose setter raises is still freed by
    // TearDown. It has no owner, which leaves FMade as the one place that remembers it.
    FMade.push_back(d);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(file);
    d->SetPassword(password);
    return d;
  }
  // The component must still be in FMade: for an absent one std::find returns the end iterator,
  // and erasing that is undefined behaviour.
  void Forget(TNVLDatabase* d) { FMade.erase(std::find(FMade.begin(), FMade.end(), d)); }

  // A new file with one table PEOPLE (ID, NAME) holding `rows` rows.
  std::string NewFile(const std::string& leaf, const std::string& password = "",
                      nvl::TNVLCryptoAlgorithm algorithm = nvl::craRijndael_128, int rows = 2) {
    const std::string file = Dir.File(leaf);
    // The maker gets a name derived from the file, which keeps it apart from the names the tests
    // give their own components on the same file.
    TNVLDatabase* d = Make("Maker_" + leaf, file, password);
    d->SetCryptoAlgorithm(algorithm);
    d->CreateDatabase();
    EXPECT_FALSE(d->Connected());
    // CreateDatabase leaves the component closed, so the table needs an explicit open. The file is
    // closed again before the method returns, and callers get a file that nobody holds.
    d->Open();
    CreatePeople(*d->Handle(), rows);
    d->Close();
    Forget(d);
    d->Free();
    return file;
  }
  // Works on an engine session instead of a component, so the same rows can be made in a disk file
  // and in a built-in database. With rows = 2 the table holds (1, "person 1") and (2, "person 2");
  // with 0 it stays empty.
  static void CreatePeople(nvl::TNVLBaseSession& session, int rows) {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "NAME", nvl::aftString, 20);
    nvltest::TDataSet ds(session, "PEOPLE");
    ds.Create(fields, indexes, constraints);
    ds.Open();
    for (int i = 1; i <= rows; ++i) {
      ds.Append();
      ds.SetInt("ID", i);
      ds.SetText("NAME", "person " + std::to_string(i));
      EXPECT_EQ(ds.Post(), 0);
    }
  }
  // Opens a cursor of its own for the count, so the result is what the session sees at that
  // moment, including rows posted in a transaction that is still open.
  static int64_t CountPeople(TNVLDatabase& d) {
    nvltest::TDataSet ds(*d.Handle(), "PEOPLE");
    ds.Open();
    return ds.Cursor.GetRecordCount();
  }
  static void AddPerson(TNVLDatabase& d, int id) {
    nvltest::TDataSet ds(*d.Handle(), "PEOPLE");
    ds.Open();
    ds.Append();
    ds.SetInt("ID", id);
    ds.SetText("NAME", "added");
    EXPECT_EQ(ds.Post(), 0);
  }
  // Marks the file as not closed correctly, with the given format version.
  static void MarkNotClosed(const std::string& file, double version = nvl::NVLDBVersion) {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file. No component may have the file open meanwhile, or it could work from a header read
    // earlier.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t header[76];
    f.read(reinterpret_cast<char*>(header), sizeof header);
    // The version is an eight-byte little-endian double at offsets 18 to 25, and the state is the
    // single byte at offset 42. The other bytes of the header go back as they were read.
    vcl::StoreLEDouble(header + 18, version);
    header[42] = nvl::NVLStateWriting;
    // Reading moved the file position to 76, and a file stream also needs a seek between a read
    // and a write. Without it the header would not land at the start.
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }

  nvltest::TempDir Dir;
  std::vector<TNVLDatabase*> FMade;
};

TEST_F(Database, OpenTakesTheFilesSettingsAndCloseDropsTheHandle) {
  const std::string file = Dir.File("settings.nvl");
  TNVLDatabase* maker = Make("Maker", file, "pw");
  maker->SetPageSize(8192);
  maker->SetPagesPerExtent(4);
  maker->MaxConnections = 20;
  maker->SetCryptoAlgorithm(nvl::craTwofish_128);
  maker->CreateDatabase();
  EXPECT_TRUE(maker->Exists());

  TNVLDatabase* d = Make("Settings", file, "pw");
  // The second component still shows its own defaults here, although the file was made with 8192,
  // 4, 20 and Twofish. The same properties are read again after the open to show that the file's
  // values replace them.
  EXPECT_EQ(d->PageSize(), 4096);
  EXPECT_EQ(d->PagesPerExtent(), 8);
  EXPECT_EQ(d->MaxConnections, 500);
  EXPECT_EQ(d->CryptoAlgorithm(), nvl::craRijndael_128);
  EXPECT_EQ(d->GetSession(), Session());
  EXPECT_EQ(d->SessionName(), "Default");
  EXPECT_EQ(d->CurrentVersion(), "4.87 ");
  std::vector<nvl::TNVLDatabaseEvent> events;
  Session()->OnDBNotify = [&](nvl::TNVLDatabaseEvent e, TNVLDatabase* const& db) {
    // The hook belongs to the session and reports other databases too, so the events are filtered
    // down to this component.
    if (db == d) events.push_back(e);
  };
  d->SetConnected(true);
  ASSERT_TRUE(d->Connected());
  EXPECT_TRUE(Session()->Active()) << "opening activates the session";
  EXPECT_EQ(d->PageSize(), 8192);
  EXPECT_EQ(d->PagesPerExtent(), 4);
  EXPECT_EQ(d->MaxConnections, 20);
  EXPECT_EQ(d->CryptoAlgorithm(), nvl::craTwofish_128);
  EXPECT_FALSE(d->ReadOnly());
  EXPECT_GE(d->GetDBFileConnectionsCount(), 0);
  EXPECT_NO_THROW(d->FlushBuffers());
  // A new database name is refused while the database is open, whereas a new file name, set just
  // below, closes it without an error.
  EXPECT_EQ(DatabaseErrorOf([&] { d->SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database");
  d->SetDatabaseFileName(Dir.File("elsewhere.nvl"));
  EXPECT_FALSE(d->Connected()) << "a new file name closes the database";
  EXPECT_EQ(events, (std::vector<nvl::TNVLDatabaseEvent>{nvl::dbOpen, nvl::dbClose}));
  // The handler holds references to the local variables events and d, so it is taken off before
  // they go out of scope.
  Session()->OnDBNotify = nullptr;

  // Read-only asked for is kept; the engine's value is taken back after open.
  TNVLDatabase* r = Make("ReadOnly", file, "pw");
  r->SetReadOnly(true);
  r->Open();
  EXPECT_TRUE(r->ReadOnly());
  EXPECT_TRUE(r->Handle()->ReadOnly);
  r->Close();
}

TEST_F(Database, FailedOpensLeaveNoHandleAndNoTemporaryDatabase) {
  TNVLDatabase* d = Make("Missing", Dir.File("missing.nvl"));
  EXPECT_EQ(DatabaseErrorOf([&] { d->Open(); }),
            "Database file '" + Dir.File("missing.nvl") + "' does not exist");
  EXPECT_EQ(d->Handle(), nullptr);
  TNVLDatabase* unnamed = Make("", Dir.File("missing.nvl"));
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed->Open(); }), "Database name missing");

  const std::string file = NewFile("locked.nvl", "right");
  // Counted after NewFile has freed its maker but with the two failed components still present, so
  // an equal count later means that the implicit open left nothing behind.
  const int32_t before = Session()->GetDatabaseCount();
  // The session makes a component of its own for an unknown name and announces it with dbAdd while
  // its name is still empty. That is the moment to give it a file; without one the open would fail
  // before any password was needed.
  Session()->OnDBNotify = [&](nvl::TNVLDatabaseEvent e, TNVLDatabase* const& db) {
    if (e == nvl::dbAdd && db->Temporary() == false && db->DatabaseName().empty())
      db->SetDatabaseFileName(file);
  };
  // An implicit open whose password request is cancelled (the default hook).
  EXPECT_EQ(CodeOf([&] { Session()->OpenDatabase("Implicit"); }), 30445);
  EXPECT_EQ(Session()->GetDatabaseCount(), before);
  EXPECT_EQ(Session()->FindDatabase("Implicit"), nullptr);
  Session()->OnDBNotify = nullptr;
  // The refused file can still be made again once nobody has it open.
  TNVLDatabase* again = Make("Again", file, "new");
  EXPECT_NO_THROW(again->CreateDatabase());
}

TEST_F(Database, BuiltInDatabasesThroughTheSession) {
  for (const char* name : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(name);
    for (bool keep : {false, true}) {
      Session()->KeepConnections = keep;
      // Both calls must give the same component, and each adds one use: the count goes to 2, then
      // to 1 and 0 with the two CloseDatabase calls below.
      TNVLDatabase* a = Session()->DoOpenDatabase(name, nullptr);
      TNVLDatabase* b = Session()->OpenDatabase(name);
      ASSERT_EQ(a, b);
      EXPECT_TRUE(a->Temporary());
      EXPECT_TRUE(a->SilentMode);
      EXPECT_EQ(a->RefCount(), 2);
      EXPECT_EQ(a->KeepConnection(), keep);
      CreatePeople(*a->Handle(), 3);
      EXPECT_EQ(CountPeople(*a), 3);
      EXPECT_TRUE(a->TableExists("PEOPLE"));
      Session()->CloseDatabase(a);
      EXPECT_EQ(a->RefCount(), 1);
      EXPECT_TRUE(a->Connected());
      Session()->CloseDatabase(b);
      // With KeepConnections off, the second CloseDatabase has already freed the component, so a
      // must not be touched any more. With it on, the component stays connected at a count of 0
      // until DropConnections frees it.
      if (keep) {
        EXPECT_EQ(Session()->FindDatabase(name), a);
        EXPECT_TRUE(a->Connected());
        EXPECT_EQ(a->RefCount(), 0);
        Session()->DropConnections();
      }
      EXPECT_EQ(Session()->FindDatabase(name), nullptr) << "a temporary database no one uses is freed";
      // The built-in database keeps its tables; drop them for the next round.
      TNVLDatabase* c = Session()->OpenDatabase(name);
      // The data set is a temporary object and is gone at the end of this statement, before the
      // database under it is closed.
      nvltest::TDataSet(*c->Handle(), "PEOPLE").Cursor.DeleteTable();
      Session()->CloseDatabase(c);
      Session()->DropConnections();
    }
  }
  Session()->KeepConnections = true;
}

TEST_F(Database, PasswordRetryThroughTheEventAndTheDialog) {
  for (auto algorithm : {nvl::craRijndael_256, nvl::craBlowfish}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::string file = NewFile("pw" + std::to_string(algorithm) + ".nvl", "right", algorithm);
    std::vector<std::string> messages;
    struct Case {
      std::vector<std::pair<bool, std::string>> answers;  // continue, password to set
      int32_t code;
    };
    // Each open starts with the password "first wrong". In the second case three answers are used
    // up and the third opens the file. In the third case the right password is set but Continue is
    // False, so the open still fails with 30445: the flag decides, not the password.
    const Case cases[] = {
        {{{false, ""}}, 30445},
        {{{true, "wrong1"}, {true, "wrong2"}, {true, "right"}}, 0},
        {{{true, "wrong1"}, {false, "right"}}, 30445},
    };
    for (const Case& c : cases) {
      TNVLDatabase* d = Make("Pw", file, "first wrong");
      size_t calls = 0;
      d->OnPassword = [&](vcl::TObject* sender, bool& cont) {
        EXPECT_EQ(sender, d);
        EXPECT_FALSE(cont) << "the event starts with Continue False";
        // The bounds check of at() turns one request too many into an exception, where an endless
        // retry would hang the test. The count compared after the open catches a request too few.
        const auto& a = c.answers.at(calls++);
        d->SetPassword(a.second);
        cont = a.first;
      };
      std::string message;
      EXPECT_EQ(CodeOf([&] { d->Open(); }, &message), c.code);
      messages.push_back(message);
      EXPECT_EQ(calls, c.answers.size());
      EXPECT_EQ(d->Connected(), c.code == 0);
      if (d->Connected()) {
        EXPECT_EQ(CountPeople(*d), 2);
      }
      Forget(d);
      d->Free();
    }

    // The dialog: Cancel keeps the password, OK retries with the typed text.
    std::vector<std::string> fields;
    int dialogCalls = 0;
    // No OnPassword handler is set on this component, so the request goes to the dialog. Call 1
    // cancels and ends the first Open; calls 2 and 3 belong to the second Open, which fails once
    // with "typed wrong" and then succeeds with "right".
    vcl::DialogHooks().Password = [&](const std::string&, std::string& field) {
      fields.push_back(field);
      ++dialogCalls;
      if (dialogCalls == 1) return false;
      field = dialogCalls == 2 ? "typed wrong" : "right";
      return true;
    };
    TNVLDatabase* d = Make("Dialog", file, "first wrong");
    std::string message;
    EXPECT_EQ(CodeOf([&] { d->Open(); }, &message), 30445);
    messages.push_back(message);
    EXPECT_EQ(d->Password(), "first wrong") << "Cancel leaves the password alone";
    d->Open();
    EXPECT_TRUE(d->Connected());
    EXPECT_EQ(d->Password(), "right");
    EXPECT_EQ(dialogCalls, 3);
    EXPECT_EQ(fields, std::vector<std::string>(3, "")) << "the dialog never sees a password";
    // The hook refers to variables of this loop round and must not outlive them.
    vcl::DialogHooks().Password = nullptr;
    // Looks through the messages of the three event cases and of the cancelled dialog for every
    // password used, since an error text may end up in a log or on the screen. A successful open
    // contributes an empty message.
    for (const std::string& m : messages)
      for (const char* secret : {"right", "wrong1", "wrong2", "first wrong", "typed wrong"})
        EXPECT_EQ(m.find(secret), std::string::npos) << m;
    Forget(d);
    d->Free();
  }
}

// A database whose repair run is observed: it returns a log, or calls the
// stand-in of the base class (which raises).
class TRepairingDatabase : public TNVLDatabase {
 public:
  using TNVLDatabase::TNVLDatabase;
  // Replaces the repair that Open starts by itself. On entry the component must be marked as in
  // automatic repair and must not be connected, because the repair works on the file while this
  // component has it closed.
  std::string RepairDatabase() override {
    ++Repairs;
    EXPECT_TRUE(InAutomaticRepair());
    EXPECT_FALSE(Connected());
    if (StandIn) {
      // The real repair, made to fail at the creation of its new file.
      nvl::MaintenanceFaultHook = [](const char* step, int32_t) {
        if (std::string(step) == "create") throw vcl::Exception("injected");
      };
      const auto reset = [](void*) { nvl::MaintenanceFaultHook = nullptr; };
      // Used as a scope guard: the hook is process-wide and must be reset although the repair
      // below is expected to raise. The pointer this is passed because unique_ptr calls its
      // deleter for a non-null pointer and skips it for null; nothing is deleted.
      std::unique_ptr<void, decltype(reset)> guard(this, reset);
      return TNVLDatabase::RepairDatabase();
    }
    return "repair log";
  }
  int Repairs = 0;
  bool StandIn = false;
};

TEST_F(Database, RepairCheckAsksTheRightQuestionAtTheRightTime) {
  // None installs no handler at all, so the default answer of the dialog layer is tested. The
  // Event values set OnNeedRepair as well as the Confirm hook; the hook must then stay unused.
  enum Handler { None, EventUntouched, EventYes, ConfirmNo, ConfirmYes };
  struct Case {
    const char* name;
    double version;
    bool silent;
    bool designMode;
    Handler handler;
    bool standIn;
    int confirms, infos, events, repairs;
    int32_t code;
  };
  // Versions 2.99 and 2.98 lie on either side of the change from asking to converting. For 2.99 a
  // Yes gives one confirm and one repair; for 2.98 one information box appears and the repair runs
  // without a question, even with an OnNeedRepair handler that leaves its answer at False.
  const Case cases[] = {
      {"silent mode asks nothing", 4.87, true, false, ConfirmYes, false, 0, 0, 0, 0, 0},
      {"design mode asks nothing", 4.87, false, true, ConfirmYes, false, 0, 0, 0, 0, 0},
      {"OnNeedRepair untouched means no repair", 4.87, false, false, EventUntouched, false, 0, 0, 1, 0, 0},
      {"OnNeedRepair Yes repairs", 4.87, false, false, EventYes, false, 0, 0, 1, 1, 0},
      {"No to the question", 4.87, false, false, ConfirmNo, false, 1, 0, 0, 0, 0},
      {"the default question answers No", 4.87, false, false, None, false, 0, 0, 0, 0, 0},
      {"2.99 gets the question; Yes repairs", 2.99, false, false, ConfirmYes, false, 1, 0, 0, 1, 0},
      {"a repair that fails gives 20238", 4.87, false, false, ConfirmYes, true, 1, 0, 0, 1, 20238},
      {"2.98 is converted without a question", 2.98, false, false, ConfirmNo, false, 0, 1, 0, 1, 0},
      {"2.98 ignores OnNeedRepair", 2.98, false, false, EventUntouched, true, 0, 1, 0, 1, 20238},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new file, since an open or a repair may change the state that
    // MarkNotClosed writes.
    const std::string file = NewFile("repair" + std::to_string(n++) + ".nvl");
    MarkNotClosed(file, c.version);
    int confirms = 0, infos = 0, events = 0, warnings = 0;
    if (c.handler != None)
      vcl::DialogHooks().Confirm = [&](const std::string& text) {
        EXPECT_EQ(text, "Database file was not correctly closed last time. Do you want to repair it?");
        ++confirms;
        return c.handler == ConfirmYes;
      };
    vcl::DialogHooks().Information = [&](const std::string& text) {
      EXPECT_EQ(text.rfind("Database file you are opening is of old format. It will be converted", 0), 0u);
      ++infos;
    };
    vcl::DialogHooks().Warning = [&](const std::string& text) {
      EXPECT_EQ(text, "repair log");
      ++warnings;
    };
    // Made directly because Make builds the plain component, then recorded in FMade so that it is
    // freed even if the test ends early.
    auto* d = vcl::Create<TRepairingDatabase>(nullptr);
    FMade.push_back(d);
    d->SetDatabaseName("Repair");
    d->SetDatabaseFileName(file);
    d->SilentMode = c.silent;
    d->StandIn = c.standIn;
    if (c.handler == EventUntouched || c.handler == EventYes)
      d->OnNeedRepair = [&](vcl::TObject* sender, bool& doRepair) {
        EXPECT_EQ(sender, d);
        EXPECT_FALSE(doRepair);
        ++events;
        if (c.handler == EventYes) doRepair = true;
      };
    // Set after NewFile has made the table, so the file is built in normal mode in every case and
    // the flag affects just the open under test.
    nvl::IsDesignMode = c.designMode;
    int32_t code = 0, cause = 0;
    std::string message;
    try {
      d->Open();
    } catch (const nvl::ENVLException& e) {
      code = e.NativeError();
      message = e.Message();
      try {
        // The outer error carries the original one as a nested exception. This rethrows the nested
        // one if present and does nothing otherwise, in which case cause stays 0.
        std::rethrow_if_nested(e);
      } catch (const nvl::ENVLException& inner) {
        cause = inner.NativeError();
      }
    }
    EXPECT_EQ(code, c.code) << message;
    EXPECT_EQ(d->Connected(), c.code == 0);
    EXPECT_FALSE(d->InAutomaticRepair());
    if (c.code == 20238) {
      EXPECT_EQ(message.rfind(std::string("Cannot convert database to the new format. Please contact ") +
                                  nvl::SupportAddress + " with this issue",
                              0),
                0u);
      EXPECT_EQ(cause, 30689) << "the cause stays reachable";
    }
    EXPECT_EQ(confirms, c.confirms);
    EXPECT_EQ(infos, c.infos);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(d->Repairs, c.repairs);
    // The warning box shows the log that the repair returns. A repair that raises returns none, so
    // those cases count a repair but no warning.
    EXPECT_EQ(warnings, c.standIn ? 0 : c.repairs) << "a repair log is shown in a warning box";
    if (d->Connected() && !c.designMode) {
      EXPECT_EQ(CountPeople(*d), 2);
    }
    // Assigning a fresh set drops all three handlers at once; they refer to the counters and the
    // case of this round.
    vcl::DialogHooks() = vcl::TDialogHooks{};
    Forget(d);
    d->Free();
    // The engine works differently at design time from open to close.
    nvl::IsDesignMode = false;
  }
}

TEST_F(Database, AnImplicitOpenAsksNothing) {
  const std::string file = NewFile("implicit.nvl");
  MarkNotClosed(file);
  int confirms = 0;
  // Counts and answers Yes, so a question asked by mistake would show up in confirms instead of
  // passing unnoticed as a No.
  vcl::DialogHooks().Confirm = [&](const std::string&) { return ++confirms, true; };
  Session()->OnDBNotify = [&](nvl::TNVLDatabaseEvent e, TNVLDatabase* const& db) {
    if (e == nvl::dbAdd && db->DatabaseName().empty()) db->SetDatabaseFileName(file);
  };
  TNVLDatabase* d = Session()->OpenDatabase("Implicit");
  Session()->OnDBNotify = nullptr;
  EXPECT_TRUE(d->Connected());
  EXPECT_EQ(confirms, 0);
  EXPECT_EQ(CountPeople(*d), 2);
  vcl::TStringList names;
  Session()->GetTableNames("Implicit", names);
  EXPECT_EQ(names.Text(), "PEOPLE\r\n");
  Session()->CloseDatabase(d);
}

TEST_F(Database, HandleSharedPairsShareOneEngineSession) {
  const std::string file = NewFile("shared.nvl");
  // The name is left empty until HandleShared is set. Two components may carry the same name while
  // one is open if they share the handle; the third component below, without the flag, is refused
  // when it takes the name.
  TNVLDatabase* first = Make("", file);
  first->HandleShared = true;
  first->SetDatabaseName("Shared");
  first->Open();
  TNVLDatabase* second = Make("", file);
  second->HandleShared = true;
  second->SetDatabaseName("shared");
  second->Open();
  EXPECT_EQ(second->Handle(), first->Handle());
  EXPECT_TRUE(second->HandleBorrowed());
  EXPECT_EQ(Session()->FindDatabaseHandle("SHARED"), first->Handle());
  // Closing the borrower must leave the engine session to its owner. The opposite order is tested
  // next: closing the owner takes the borrower down too, as it would otherwise keep a handle to a
  // closed session.
  second->Close();
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(CountPeople(*first), 2) << "the first one still works";
  // Closing the owner of the engine session closes its borrowers.
  second->Open();
  first->Close();
  EXPECT_FALSE(second->Connected());

  first->Open();
  TNVLDatabase* third = Make("", file);
  EXPECT_EQ(DatabaseErrorOf([&] { third->SetDatabaseName("Shared"); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(third->DatabaseName(), "");
  vcl::TStringList names;
  Session()->GetDatabaseNames(names);
  // The three are the two sharing components and the third, whose refused name left it empty; the
  // empty one sorts first.
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names[0], "") << "sorted";
  first->Close();
}

TEST_F(Database, AForeignEngineSessionIsRefused) {
  const std::string file = NewFile("foreign.nvl");
  TNVLDatabase* d = Make("Foreign", file);
  nvl::TNVLLocalSession engine;
  engine.DatabaseName = "Foreign";
  engine.DatabaseFileName = file;
  EXPECT_EQ(DatabaseErrorOf([&] { d->SetHandle(&engine); }), "Database handle owned by a different session");
  EXPECT_FALSE(d->Connected());
  // The owner is what ties an engine session to the component's session: without it the handle is
  // refused as belonging to a different session. The engine is opened before it is handed over, so
  // the component is connected at once.
  engine.Owner = Session()->GetHandle();
  engine.SetConnected(true);
  d->SetHandle(&engine);
  EXPECT_TRUE(d->Connected());
  EXPECT_TRUE(d->HandleBorrowed());
  // The engine is a local variable and is destroyed before TearDown frees d, so d has to let go of
  // the handle here.
  d->Close();
  EXPECT_TRUE(engine.GetConnected()) << "a borrowed engine session is left alone";
  engine.SetConnected(false);
}

// Fake data sets: one leaves the list when disconnected, one stays (something
// else holds it), one is a query.
struct FakeDataSet : nvl::INVLDatabaseDataSet {
  // Registers itself with the database on construction. All fakes write to one shared log, which
  // makes the order of the Disconnect calls visible. A fake with Leaves false stays registered
  // after Disconnect, so a close that waited for an empty list would never finish.
  FakeDataSet(TNVLDatabase* db, std::string name, bool query, bool leaves, std::vector<std::string>& log)
      : Db(db), Name(std::move(name)), Query(query), Leaves(leaves), Log(log) {
    Db->AddDataSet(this);
  }
  bool IsQuery() const override { return Query; }
  void Disconnect() override {
    Log.push_back(Name);
    if (Leaves) Db->RemoveDataSet(this);
  }
  TNVLDatabase* Db;
  std::string Name;
  bool Query, Leaves;
  std::vector<std::string>& Log;
};

TEST_F(Database, CloseDisconnectsQueriesFirstAndAlwaysEnds) {
  // Keeps the temporary component alive when its last use ends, because d is still read after
  // Close.
  Session()->KeepConnections = true;
  TNVLDatabase* d = Session()->OpenDatabase("MEMORY");
  std::vector<std::string> log;
  FakeDataSet t1(d, "t1", false, true, log);
  FakeDataSet q1(d, "q1", true, false, log);
  FakeDataSet t2(d, "t2", false, false, log);
  FakeDataSet q2(d, "q2", true, true, log);
  FakeDataSet t3(d, "t3", false, true, log);
  EXPECT_EQ(d->GetDataSetCount(), 5);
  d->Close();
  // Queries come first, in the order they were added, then the tables from the last to the first.
  // Each one appears once, although q1 and t2 did not leave the list by themselves; Close removes
  // them, as the count of 0 below shows.
  EXPECT_EQ(log, (std::vector<std::string>{"q1", "q2", "t3", "t2", "t1"}));
  EXPECT_EQ(d->GetDataSetCount(), 0);
  EXPECT_FALSE(d->Connected());
  EXPECT_EQ(d->RefCount(), 0);
  Session()->DropConnections();
}

TEST_F(Database, FileOperationsAndTheTablesList) {
  const std::string file = NewFile("files.nvl", "", nvl::craRijndael_128, 1);
  TNVLDatabase* d = Make("Files", file);
  vcl::TStringList tables;
  d->GetTablesList(tables);
  EXPECT_EQ(tables.Text(), "PEOPLE\r\n");
  EXPECT_FALSE(d->Connected()) << "connected for the call only";
  // A failure is reported.
  d->SetDatabaseFileName(Dir.File("nothing.nvl"));
  EXPECT_NE(DatabaseErrorOf([&] { d->GetTablesList(tables); }), "");
  EXPECT_FALSE(d->Connected());
  d->SetDatabaseFileName(file);
  // So is one after the connection, which is undone.
  vcl::TStringList refusing;
  // The handler raises as soon as the list changes, which puts the failure after the connection
  // was made. GetTablesList must then close what it opened before the exception reaches the
  // caller.
  refusing.OnChange = [] { throw vcl::Exception("list refused"); };
  EXPECT_THROW(d->GetTablesList(refusing), vcl::Exception);
  EXPECT_FALSE(d->Connected());
  EXPECT_TRUE(d->TableExists("PEOPLE"));
  EXPECT_TRUE(d->Connected()) << "TableExists stays connected";
  EXPECT_FALSE(d->TableExists("NOBODY"));

  EXPECT_EQ(DatabaseErrorOf([&] { d->CreateDatabase(); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { d->DeleteDatabase(); }),
            "Cannot perform this operation on an open database");
  // The same file open in this process through another engine session.
  TNVLDatabase* other = Make("Other", file);
  // The file is still open through d after TableExists, so making it anew is refused. A file held
  // by another process gives a different code, 30670, in the next test.
  EXPECT_EQ(CodeOf([&] { other->CreateDatabase(); }), 20092);
  d->Close();

  const std::string renamed = Dir.File("renamed.nvl");
  EXPECT_TRUE(d->RenameDatabase(renamed));
  EXPECT_EQ(d->DatabaseFileName(), renamed);
  EXPECT_FALSE(vcl::FileExists(file));
  const std::string blocker = NewFile("blocker.nvl");
  // A refused rename returns False instead of raising, and the component keeps the name of the
  // file it still has.
  EXPECT_FALSE(d->RenameDatabase(blocker)) << "an existing file is never replaced";
  EXPECT_EQ(d->DatabaseFileName(), renamed);
  EXPECT_TRUE(d->DeleteDatabase());
  EXPECT_FALSE(vcl::FileExists(renamed));
  // The file is already gone: deleting again reports False and raises nothing.
  EXPECT_FALSE(d->DeleteDatabase());
}

TEST_F(Database, AFileInUseByAnotherProcessIsNotReplaced) {
  const std::string file = NewFile("busy.nvl");
  // Two one-way channels: through toParent the child reports that it holds the file, and through
  // toChild the parent tells it to finish.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child holds the file open the way the engine does, then waits.
    vcl::THandle h = vcl::FileOpen(file, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
    char c = h >= 0 ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);
    // Ends the child at once, without TearDown or the destructors of the fixture, which would
    // otherwise run a second time and act on the parent's temporary directory.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the file is known to be held before the operations
  // below are tried.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  TNVLDatabase* d = Make("Busy", file);
  EXPECT_EQ(CodeOf([&] { d->CreateDatabase(); }), 30670);
  EXPECT_FALSE(d->DeleteDatabase());
  EXPECT_FALSE(d->RenameDatabase(Dir.File("moved.nvl")));
  (void)!write(toChild[1], &c, 1);
  int status = 0;
  // Once the child has ended, the system has closed its handle, so the open and the new creation
  // below no longer meet another user of the file.
  waitpid(pid, &status, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  d->Open();
  EXPECT_EQ(CountPeople(*d), 2) << "the file kept its content";
  d->Close();
  EXPECT_NO_THROW(d->CreateDatabase());
}

TEST_F(Database, TransactionsOnADiskFile) {
  const std::string file = NewFile("tx.nvl");
  TNVLDatabase* d = Make("Tx", file);
  EXPECT_EQ(DatabaseErrorOf([&] { d->StartTransaction(); }),
            "Cannot perform this operation on a closed database");
  EXPECT_EQ(DatabaseErrorOf([&] { d->Commit(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(DatabaseErrorOf([&] { d->Rollback(); }), "Cannot perform this operation on a closed database");
  d->Open();
  // Each round commits one row, with and without a flush, taking the table from 2 rows to 4. The
  // row posted afterwards makes 5 inside its transaction, and the rollback returns it to 4.
  for (bool flush : {true, false}) {
    d->StartTransaction();
    EXPECT_TRUE(d->InTransaction());
    EXPECT_EQ(DatabaseErrorOf([&] { d->StartTransaction(); }), "Database already in transaction");
    AddPerson(*d, flush ? 10 : 11);
    d->Commit(flush);
    EXPECT_FALSE(d->InTransaction());
  }
  d->StartTransaction();
  AddPerson(*d, 12);
  EXPECT_EQ(CountPeople(*d), 5);
  d->Rollback();
  EXPECT_EQ(CountPeople(*d), 4);
  EXPECT_EQ(CodeOf([&] { d->Commit(); }), 20229);
  // Reopening shows that the rows come from the file and not from buffers of the old session,
  // which matters most for the commit made without a flush.
  d->Close();
  d->Open();
  EXPECT_EQ(CountPeople(*d), 4) << "both commits are in the file";

  // A commit that fails in the file leaves the transaction rollback-only.
  d->StartTransaction();
  AddPerson(*d, 13);
  auto* local = dynamic_cast<nvl::TNVLLocalSession*>(d->Handle());
  auto* disk = dynamic_cast<nvl::TNVLDiskDatabaseData*>(local->DatabaseData);
  nvl::TNVLFileFaults faults;
  faults[nvl::TNVLFileOperation::Write].FailAt = 1;
  // The count of 1,048,576 is large so that the writes keep failing for the whole commit and a
  // retry does not get through.
  faults[nvl::TNVLFileOperation::Write].FailCount = 1 << 20;
  disk->DiskPageManager()->DatabaseFile().SetFaults(&faults);
  EXPECT_NE(CodeOf([&] { d->Commit(false); }), 0);
  // Taken off before the second Commit, so that its error 30631 comes from the state of the
  // transaction and not from another failed write. The faults object is also a local that the file
  // must not go on pointing to.
  disk->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
  EXPECT_EQ(CodeOf([&] { d->Commit(false); }), 30631);
  d->Rollback();
  EXPECT_FALSE(d->InTransaction());
  d->Close();
}

TEST_F(Database, SessionBindingAndChecks) {
  nvl::TNVLSession* reports = Sessions()->OpenSession("Reports");
  TNVLDatabase* d = Make("Bound", Dir.File("bound.nvl"));
  d->SetSessionName("Reports");
  EXPECT_EQ(d->GetSession(), reports);
  EXPECT_EQ(reports->GetDatabaseCount(), 1);
  EXPECT_EQ(reports->FindDatabase("BOUND"), d);
  d->SetSessionName("Unknown");
  EXPECT_EQ(d->GetSession(), reports) << "an unknown name binds nowhere until it is needed";
  // Setting an unknown session name raises nothing and leaves the earlier binding in place; the
  // name is looked up again at the open, which fails with 20002.
  EXPECT_EQ(CodeOf([&] { d->Open(); }), 20002);
  d->SetSessionName("Reports");
  // A database owned by a session belongs to it.
  auto* owned = vcl::Create<TNVLDatabase>(reports);
  EXPECT_EQ(owned->GetSession(), reports);
  EXPECT_EQ(owned->SessionName(), "Reports");
  // Freeing the session closes its databases and unbinds the others.
  reports->Free();
  EXPECT_EQ(d->GetSession(), nullptr);
  EXPECT_EQ(d->SessionName(), "");
  d->SetDatabaseFileName(NewFile("bound2.nvl"));
  d->Open();
  EXPECT_EQ(d->GetSession(), Session()) << "the empty name is the default session";
  d->Close();

  // A database placed beside a session with an automatic name joins it.
  vcl::TComponent form(nullptr);
  auto* s = vcl::Create<nvl::TNVLSession>(&form);
  s->SetName("S");
  s->SetAutoSessionName(true);
  auto* onForm = vcl::Create<TNVLDatabase>(&form);
  EXPECT_EQ(onForm->GetSession(), s);
  // The automatic session name is the component name with a number added, and the database follows
  // it: "S" gives "S_1", and after the renaming "T" gives "T_1".
  EXPECT_EQ(onForm->SessionName(), "S_1");
  s->SetName("T");
  EXPECT_EQ(onForm->SessionName(), "T_1") << "the session's new name reaches its databases";

  // KeepConnection off at no use closes.
  TNVLDatabase* k = Make("Keep", d->DatabaseFileName());
  k->Open();
  k->SetKeepConnection(false);
  EXPECT_FALSE(k->Connected());
}

// A database opened before a component in the design state appears keeps
// working, and one made and opened at design time works at once.
TEST_F(Database, DesignStateSwallowsOpenFailuresAndSetsDesignMode) {
  TNVLDatabase* running = Make("Running", NewFile("running.nvl"));
  running->Open();
  vcl::TComponent form(nullptr);
  form.SetDesigning(true);
  // Cleared first, so the check after the next line proves that creating a database on a form in
  // the design state is what sets the flag.
  nvl::IsDesignMode = false;
  auto* d = vcl::Create<TNVLDatabase>(&form);
  EXPECT_TRUE(nvl::IsDesignMode);
  d->SetDatabaseName("Designed");
  d->SetDatabaseFileName(Dir.File("absent.nvl"));
  // A missing file raises an error at run time, but for a component in the design state the
  // failure is swallowed. Connected is then the way to tell that the open did not succeed.
  EXPECT_NO_THROW(d->Open());
  EXPECT_FALSE(d->Connected());
  // The database opened before the flag changed must still take a row: it had 2 and now has 3.
  AddPerson(*running, 3);
  EXPECT_EQ(CountPeople(*running), 3);

  d->SetDatabaseFileName(Dir.File("designed.nvl"));
  d->CreateDatabase();
  d->Open();
  ASSERT_TRUE(d->Connected());
  CreatePeople(*d->Handle(), 2);
  EXPECT_EQ(CountPeople(*d), 2);
  d->Close();
  running->Close();
  // The flag is process-wide and would change how later tests open their files. It is reset after
  // both databases are closed, since the engine must see one value from open to close.
  nvl::IsDesignMode = false;
}

}  // namespace

namespace {

TEST_F(Database, TheAutomaticRepairCopiesTheFileAndKeepsItsRows) {
  const std::string file = NewFile("autorepair.nvl", "", nvl::craRijndael_128, 5);
  MarkNotClosed(file);
  TNVLDatabase* d = Make("AutoRepair", file);
  int asked = 0;
  d->OnNeedRepair = [&](vcl::TObject*, bool& doRepair) {
    ++asked;
    doRepair = true;
  };
  // Runs the real repair, unlike the cases with the observed component, so the 5 rows counted
  // below were read from the repaired file.
  d->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(d->Connected());
  // The repair must not leave its temporary file beside the database.
  EXPECT_FALSE(vcl::FileExists(file + ".tmp"));
  EXPECT_EQ(CountPeople(*d), 5);
  d->Close();
  // The new file was closed correctly: no second question.
  d->Open();
  EXPECT_EQ(asked, 1);
  d->Close();
}

}  // namespace
