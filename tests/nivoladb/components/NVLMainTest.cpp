// Start-up and shut-down of the component layer, session handles, sessions and
// the engine error of record operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/rtl/Conversions.h"
#include "tests/support/Components.h"
#include "tests/support/EngineErrors.h"

using nvl::Session;
using nvl::Sessions;
using nvl::TNVLSession;
using nvltest::CodeOf;
using nvltest::DatabaseErrorOf;

namespace {

// Starts and stops the layer three times in one process, so anything that a stop leaves behind
// meets the next start.
TEST(ComponentsStartUp, RoundsLeaveNothingBehind) {
  // An earlier test may have left the layer running, and the first round has to begin from a
  // stopped one.
  nvl::FinalizeComponents();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Set to true on purpose, so that the false checked further down must come from the start-up.
    nvl::IsDesignMode = true;
    nvl::InitializeComponents();
    nvl::InitializeComponents();  // a second call changes nothing
    ASSERT_TRUE(nvl::ComponentsInitialized());
    // The second call must not add another default session to the list.
    ASSERT_EQ(Sessions()->Count(), 1);
    EXPECT_EQ(Sessions()->GetSession(0), Session());
    EXPECT_EQ(Session()->SessionName(), "Default");
    EXPECT_TRUE(Session()->IsDefault());
    EXPECT_FALSE(Session()->Active());
    // The two entries are the memory database and the temporary one, which exist before a user
    // opens anything.
    EXPECT_EQ(nvl::DBDataList().Count(), 2);
    EXPECT_NE(nvl::DBDataList().Memory(), nullptr);
    EXPECT_NE(nvl::DBDataList().Temp(), nullptr);
    EXPECT_NE(nvl::frmWait, nullptr);
    EXPECT_NE(nvl::WideStringHolders(), nullptr);
    EXPECT_FALSE(nvl::IsDesignMode);

    // Left-overs that the shut-down must free: active sessions, a named one,
    // a held wide string.
    Session()->Open();
    TNVLSession* other = Sessions()->OpenSession("Round");
    EXPECT_TRUE(other->Active());
    nvl::WideStringHolders()->Add()->assign(u"text");

    nvl::FinalizeComponents();
    EXPECT_FALSE(nvl::ComponentsInitialized());
    EXPECT_EQ(nvl::frmWait, nullptr);
    EXPECT_EQ(nvl::WideStringHolders(), nullptr);
    // The open sessions held the engine, so it can be down here just if the shut-down closed them
    // as well.
    EXPECT_FALSE(nvl::EngineInitialized());
  }
  // The next use starts the layer again.
  EXPECT_EQ(Session()->SessionName(), "Default");
  // Asking for the session in the line above was enough to start everything again, without a call
  // to InitializeComponents.
  EXPECT_TRUE(nvl::ComponentsInitialized());
  nvl::FinalizeComponents();
}

// A host that calls neither start nor shut-down: the first use starts the
// layer and the exit shuts it down ahead of the engine, with nothing leaked
// (the sanitizer build reports leaks at exit with a non-zero status).
TEST(ComponentsStartUpDeathTest, ChildWithoutExplicitCallsExitsCleanly) {
  // In this style the child runs the test binary anew, so it starts with an unused layer whatever
  // the parent has done before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 when both sessions are active and with 3 otherwise, so a wrong state is
  // told apart from a crash.
  EXPECT_EXIT(
      {
        Session()->Open();
        TNVLSession* s = Sessions()->OpenSession("Child");
        s->LockSession();
        s->UnlockSession();
        std::exit(Session()->Active() && s->Active() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ComponentsStartUp, DesignModeFromOwnerVersionAndMessageBoxes) {
  nvl::IsDesignMode = false;
  vcl::TComponent owner(nullptr);
  // An owner that is not being designed, and no owner at all, both leave the flag as it was.
  nvl::SetDesignModeFromOwner(&owner);
  nvl::SetDesignModeFromOwner(nullptr);
  EXPECT_FALSE(nvl::IsDesignMode);
  owner.SetDesigning(true);
  nvl::SetDesignModeFromOwner(&owner);
  EXPECT_TRUE(nvl::IsDesignMode);
  nvl::IsDesignMode = false;

  const char saved = vcl::FormatSettings.DecimalSeparator;
  // The version text must keep its point even where the local decimal separator is a comma, so it
  // may not be formatted with the user's settings.
  vcl::FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ(nvl::CurrentVersion(), "4.87 ");
  vcl::FormatSettings.DecimalSeparator = saved;
  EXPECT_EQ(nvl::CurrentVersion(), "4.87 ");

  nvl::ShowErrorMessage("not shown");  // the default hooks return at once
  nvl::ShowWarningMessage("not shown");
  std::string error, warning;
  vcl::DialogHooks().Error = [&](const std::string& t) { error = t; };
  vcl::DialogHooks().Warning = [&](const std::string& t) { warning = t; };
  nvl::ShowErrorMessage("bad");
  nvl::ShowWarningMessage("careful");
  EXPECT_EQ(error, "bad");
  EXPECT_EQ(warning, "careful");
  // The hooks refer to the local strings `error` and `warning`, so the defaults are put back
  // before those are gone.
  vcl::DialogHooks() = vcl::TDialogHooks{};
}

using Sessions_ = nvltest::ComponentsTest;

// Follows the handles without any session component: the engine makes a shared one, and a caller
// may put its own in its place for a time.
TEST_F(Sessions_, HandleRoutines) {
  EXPECT_EQ(CodeOf([] { nvl::GetEngineSessionHandle(); }), 20007);
  nvl::InitEngine();
  nvl::TNVLSessionComponentManager* shared = nvl::GetEngineSessionHandle();
  ASSERT_NE(shared, nullptr);
  // Repeated calls are not counted. The single FreeEngine further down ends the engine although it
  // was started twice.
  nvl::InitEngine();  // once only
  EXPECT_EQ(nvl::GetEngineSessionHandle(), shared);
  nvl::TNVLSessionComponentManager* own = nullptr;
  nvl::CreateSessionHandle(own);
  ASSERT_NE(own, nullptr);
  nvl::SetCurrentSessionHandle(own);
  EXPECT_EQ(nvl::GetEngineSessionHandle(), own);
  // The shared handle is made current again before `own` is freed, or the current handle would
  // refer to a freed object.
  nvl::SetCurrentSessionHandle(shared);
  nvl::FreeSessionHandle(own);
  // The routine clears the caller's variable, which is what makes the second call below harmless.
  EXPECT_EQ(own, nullptr);
  nvl::FreeSessionHandle(own);  // nothing to free
  nvl::FreeEngine();
  EXPECT_EQ(CodeOf([] { nvl::GetEngineSessionHandle(); }), 20007);
  // Freeing an engine that is already down does nothing.
  nvl::FreeEngine();
}

// The cases share the fixture and run in order, so each must free its sessions and leave the
// default one closed for the next.
TEST_F(Sessions_, NamedCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"an empty name gives the default session, an unknown one 20002",
       [] {
         EXPECT_EQ(Sessions()->FindSession(""), Session());
         EXPECT_EQ(Sessions()->GetSessionByName(""), Session());
         EXPECT_EQ(Sessions()->FindSession("default"), Session());
         EXPECT_EQ(Sessions()->FindSession("Nope"), nullptr);
         std::string message;
         EXPECT_EQ(CodeOf([] { Sessions()->GetSessionByName("Nope"); }, &message), 20002);
         EXPECT_NE(message.find("Invalid session name 'Nope'"), std::string::npos);
       }},
      {"a name differing only in case is a duplicate",
       [] {
         TNVLSession* a = vcl::Create<TNVLSession>(nullptr);
         a->SetSessionName("Reports");
         TNVLSession* b = vcl::Create<TNVLSession>(nullptr);
         EXPECT_EQ(DatabaseErrorOf([&] { b->SetSessionName("REPORTS"); }),
                   "Duplicate session name 'REPORTS'");
         // The refused name is not kept, so the session still has none.
         EXPECT_EQ(b->SessionName(), "");
         a->SetSessionName("reports");  // its own name in another case is fine
         vcl::TStringList names;
         Sessions()->GetSessionNames(names);
         // The empty line at the end is session `b`, which is in the list although it has no name
         // yet.
         EXPECT_EQ(names.Text(), "Default\r\nreports\r\n\r\n");
         b->Free();
         a->Free();
       }},
      {"activating any session activates the default first; deactivating makes the default current",
       [] {
         TNVLSession* a = vcl::Create<TNVLSession>(nullptr);
         a->SetSessionName("A");
         EXPECT_FALSE(Session()->Active());
         a->Open();
         EXPECT_TRUE(Session()->Active());
         EXPECT_TRUE(a->Active());
         // A named session has a handle of its own and does not share that of the default session.
         EXPECT_NE(a->GetHandle(), Session()->GetHandle());
         a->MakeCurrent();
         EXPECT_EQ(Sessions()->GetCurrentSession(), a);
         EXPECT_EQ(nvl::GetEngineSessionHandle(), a->GetHandle());
         a->Close();
         EXPECT_FALSE(a->Active());
         EXPECT_EQ(Sessions()->GetCurrentSession(), Session());
         // Closing the default session also shuts the engine down, after which no session is
         // current.
         Session()->Close();
         EXPECT_FALSE(nvl::EngineInitialized());
         EXPECT_EQ(Sessions()->GetCurrentSession(), nullptr);
         a->Free();
       }},
      {"activation without a name is refused; OpenSession makes and activates",
       [] {
         TNVLSession* a = vcl::Create<TNVLSession>(nullptr);
         EXPECT_EQ(DatabaseErrorOf([&] { a->Open(); }), "Session name missing");
         EXPECT_FALSE(a->Active());
         a->Free();
         TNVLSession* b = Sessions()->OpenSession("Opened");
         EXPECT_TRUE(b->Active());
         // The name is found without regard to case, so the existing session comes back and no
         // second one is made.
         EXPECT_EQ(Sessions()->OpenSession("OPENED"), b);
         b->Free();
         EXPECT_EQ(Sessions()->FindSession("Opened"), nullptr);
       }},
      {"an OnStartup that raises leaves the session inactive",
       [] {
         TNVLSession* a = vcl::Create<TNVLSession>(nullptr);
         a->SetSessionName("Starts");
         int calls = 0;
         a->OnStartup = [&](vcl::TObject* sender) {
           EXPECT_EQ(sender, a);
           // Raises on the first call and passes on the second, so the same session shows both the
           // failed and the repeated activation.
           if (++calls == 1) throw vcl::Exception("no");
         };
         EXPECT_THROW(a->Open(), vcl::Exception);
         EXPECT_FALSE(a->Active());
         a->Open();
         EXPECT_TRUE(a->Active());
         EXPECT_EQ(calls, 2);
         a->Free();
       }},
      {"automatic names, the lowest free number reused, one session per owner",
       [] {
         vcl::TComponent form(nullptr);
         TNVLSession* s = vcl::Create<TNVLSession>(&form);
         s->SetName("S");
         s->SetAutoSessionName(true);
         // The automatic name is the component name, an underscore and a number.
         EXPECT_EQ(s->SessionName(), "S_1");
         EXPECT_FALSE(s->SessionNameStored());
         EXPECT_EQ(DatabaseErrorOf([&] { s->SetSessionName("X"); }),
                   "Cannot modify SessionName while AutoSessionName is enabled");
         vcl::TComponent form2(nullptr);
         TNVLSession* t = vcl::Create<TNVLSession>(&form2);
         t->SetName("T");
         t->SetAutoSessionName(true);
         // The number is 2 although the component and its owner differ, so numbers are unique over
         // all sessions and not per owner or name.
         EXPECT_EQ(t->SessionName(), "T_2");
         // The name cannot be set while the automatic one is on, so it is switched off before
         // "Other" is assigned.
         s->SetAutoSessionName(false);
         EXPECT_EQ(s->SessionName(), "S_1") << "switching off keeps the name";
         s->SetSessionName("Other");
         s->SetAutoSessionName(true);
         EXPECT_EQ(s->SessionName(), "S_1") << "number 1 was free again";
         s->SetName("Renamed");
         // While the automatic name is on, a new component name is followed at once and the number
         // is kept.
         EXPECT_EQ(s->SessionName(), "Renamed_1");
         EXPECT_EQ(
             DatabaseErrorOf([&] { vcl::Create<TNVLSession>(&form); }),
             "Cannot add a session to the form or data-module while session 'Renamed' has AutoSessionName "
             "enabled");
         EXPECT_EQ(form.ComponentCount(), 1) << "the refused session is gone";
         // A second session on the owner refuses the automatic name.
         t->SetAutoSessionName(false);
         TNVLSession* v = vcl::Create<TNVLSession>(&form2);
         EXPECT_EQ(
             DatabaseErrorOf([&] { v->SetAutoSessionName(true); }),
             "Cannot enable AutoSessionName property with more than one session on a form or data-module");
         EXPECT_FALSE(v->AutoSessionName());
       }},
      {"changes while active are refused",
       [] {
         // Changing the name of an active session would pull it away from those that refer to it
         // by name, so both ways to do so are refused.
         TNVLSession* a = Sessions()->OpenSession("Live");
         EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName("Dead"); }),
                   "Cannot perform this operation on an active session");
         EXPECT_EQ(DatabaseErrorOf([&] { a->SetAutoSessionName(true); }),
                   "Cannot perform this operation on an active session");
         EXPECT_EQ(a->SessionName(), "Live");
         a->Free();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // Just the default session may be left. Sessions owned by a form of the case are freed
    // together with that form.
    EXPECT_EQ(Sessions()->Count(), 1) << "every case frees its sessions";
    // The default session is closed so that a case can check whether it gets activated.
    Session()->Close();
  }
}

TEST_F(Sessions_, LoadedActivatesAStreamedSession) {
  TNVLSession* a = vcl::Create<TNVLSession>(nullptr);
  a->SetSessionName("Streamed");
  a->BeginLoading();
  // While loading, the wish to be active is just noted, as other properties may still follow.
  // Loaded then carries it out.
  a->SetActive(true);
  EXPECT_FALSE(a->Active());
  a->Loaded();
  EXPECT_TRUE(a->Active());
  a->Free();
}

// Records the order in which the sessions go.
class TRecordingSession : public TNVLSession {
 public:
  TRecordingSession(vcl::TComponent* owner, std::vector<std::string>* log) : TNVLSession(owner), FLog(log) {}
  // This body runs before the base class is destroyed, so the session name can still be read.
  ~TRecordingSession() override { FLog->push_back(SessionName()); }

 private:
  std::vector<std::string>* FLog;
};

TEST_F(Sessions_, FreeingTheListFreesEverySession) {
  std::vector<std::string> freed;
  vcl::Create<TRecordingSession>(nullptr, &freed)->SetSessionName("One");
  TNVLSession* two = vcl::Create<TRecordingSession>(nullptr, &freed);
  two->SetSessionName("Two");
  two->Open();
  // The default session counts as well: it is first in the list, then "One" and "Two".
  ASSERT_EQ(Sessions()->Count(), 3);
  Sessions()->CloseAll();
  EXPECT_EQ(Sessions()->Count(), 0);
  EXPECT_EQ(freed, (std::vector<std::string>{"Two", "One"}));  // from the last; the default one after them
  EXPECT_FALSE(nvl::EngineInitialized());
}

// `inside` counts the threads within the lock and `most` keeps its highest value, so a second
// thread getting in at the same time would raise it to 2.
TEST_F(Sessions_, LockSessionSerializesThreadsAndNests) {
  TNVLSession* a = Sessions()->OpenSession("A");
  TNVLSession* b = Sessions()->OpenSession("B");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> rounds{0};
  auto worker = [&](TNVLSession* s) {
    for (int i = 0; i < 200; ++i) {
      s->LockSession();
      // Locking twice would hang here if the lock could not be taken again by the thread that
      // holds it.
      s->LockSession();  // the owner thread locks again
      const int now = ++inside;
      most = std::max(most.load(), now);
      // Gives the other threads a chance to run while the lock is held, which makes a missing lock
      // more likely to show.
      std::this_thread::yield();
      --inside;
      s->UnlockSession();
      s->UnlockSession();
      ++rounds;
    }
  };
  // Two threads use `a` and one uses `b`, so the lock has to keep out users of another session as
  // well as of the same one.
  std::thread t1(worker, a);
  std::thread t2(worker, b);
  std::thread t3(worker, a);
  t1.join();
  t2.join();
  t3.join();
  // Three threads with 200 rounds each make 600.
  EXPECT_EQ(rounds, 600);
  EXPECT_EQ(most, 1);
  // Each of the nested locks was given back, so the count returns to zero.
  EXPECT_EQ(a->LockCount(), 0);
  a->LockSession();
  EXPECT_EQ(Sessions()->GetCurrentSession(), a) << "the first level makes the session current";
  a->UnlockSession();
  a->Free();
  b->Free();
}

TEST_F(Sessions_, LockSessionUndoesTheLockWhenActivationFails) {
  TNVLSession* a = vcl::Create<TNVLSession>(nullptr);  // no name: activation fails
  // The lock is taken before the session is activated, so the failure has to give it back on the
  // way out.
  EXPECT_EQ(DatabaseErrorOf([&] { a->LockSession(); }), "Session name missing");
  EXPECT_EQ(a->LockCount(), 0);
  bool available = false;
  // The attempt is made on another thread, because the thread that holds a nesting lock could
  // enter it again and would not notice that it was still held.
  std::thread([&] {
    available = nvl::ActivationLock().TryEnter();
    if (available) nvl::ActivationLock().Leave();
  }).join();
  EXPECT_TRUE(available);
  a->Free();
}

TEST(EngineError, ResultCodes) {
  struct Case {
    int32_t code;
    const char* message;
    const char* expected;
  };
  // Every code has a fixed text except -8, which passes the given message on. Codes without a
  // text, such as -14 and 5, still raise and end after the number and a space.
  const Case cases[] = {
      {-1, "ignored", "Nivolane Engine Error # -1 Error adding record"},
      {-2, "", "Nivolane Engine Error # -2 Error updating record"},
      {-3, "", "Nivolane Engine Error # -3 Error deleting record"},
      {-4, "", "Nivolane Engine Error # -4 Error updating record - record was modified by other process"},
      {-5, "", "Nivolane Engine Error # -5 Error deleting record - record was modified by other process"},
      {-6, "", "Nivolane Engine Error # -6 Error updating record - record was deleted by other process"},
      {-7, "", "Nivolane Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-8, "Key violation", "Nivolane Engine Error # -8 Key violation"},
      {-8, "", "Nivolane Engine Error # -8 "},
      {-9, "", "Nivolane Engine Error # -9 Cannot update record in temporary mode"},
      {-10, "", "Nivolane Engine Error # -10 Cannot delete record in temporary mode"},
      {-11, "", "Nivolane Engine Error # -11 Cannot cancel operation in temporary mode"},
      {-12, "x", "Nivolane Engine Error # -12 Record is locked"},
      {-13, "", "Nivolane Engine Error # -13 Table is locked"},
      {-14, "ignored", "Nivolane Engine Error # -14 "},
      {5, "ignored", "Nivolane Engine Error # 5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      nvl::Check(c.code, c.message);
      ADD_FAILURE() << "no exception";
    } catch (const vcl::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.expected);
      // Caught as the general database error, as callers would do, and then checked to be the
      // engine's own type, which carries the code.
      const auto* engine = dynamic_cast<const nvl::ENVLEngineError*>(&e);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->ResultCode(), c.code);
    }
  }
  // Zero means success, so the message is ignored and nothing is raised.
  EXPECT_NO_THROW(nvl::Check(0, "anything"));
  EXPECT_THROW(nvl::DbiError(-12, ""), nvl::ENVLEngineError);
}

}  // namespace
