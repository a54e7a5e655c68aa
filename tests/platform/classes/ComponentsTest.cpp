// The component tree: ownership and the order of freeing, two-phase creation,
// notifications relayed through the owner, free notifications, and a walk that
// survives a component freed on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/classes/Components.h"

using namespace vcl;

namespace {

std::vector<std::string>* gLog = nullptr;

class TNamed : public TComponent {
 public:
  TNamed(TComponent* owner, std::string tag) : TComponent(owner), Tag(std::move(tag)) {}
  ~TNamed() override {
    if (gLog) gLog->push_back("free " + Tag + (Owner() ? " (still owned)" : ""));
  }
  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    if (gLog) gLog->push_back("close " + Tag);  // virtual dispatch still reaches the class
  }
  std::string Tag;
};

class TDatabase : public TNamed {
 public:
  using TNamed::TNamed;
};

// Keeps the databases of its owner in a list, as a session does.
class TSession : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<TDatabase*> Databases;
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    auto* db = dynamic_cast<TDatabase*>(c);
    if (!db) return;
    if (op == opInsert)
      Databases.push_back(db);
    else
      Databases.erase(std::remove(Databases.begin(), Databases.end(), db), Databases.end());
  }
};

// Frees a victim when it hears of any insert.
class TKiller : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Victim = nullptr;
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opInsert && Victim) std::exchange(Victim, nullptr)->Free();
  }
};

class TCounter : public TComponent {
 public:
  using TComponent::TComponent;
  int32_t Inserts = 0;
  std::vector<TComponent*> Removed;
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opInsert)
      ++Inserts;
    else
      Removed.push_back(c);
  }
};

}  // namespace

TEST(Components, OwnedComponentsAreFreedLastToFirstAfterLeavingTheList) {
  std::vector<std::string> log;
  gLog = &log;
  auto* owner = Create<TNamed>(nullptr, "owner");
  Create<TNamed>(owner, "a");
  Create<TNamed>(owner, "b");
  Create<TNamed>(owner, "c");
  EXPECT_EQ(owner->ComponentCount(), 3);
  owner->Free();
  gLog = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"close owner", "close c", "free c", "close b", "free b", "close a",
                                           "free a", "free owner"}));
}

TEST(Components, SessionListWatchesDatabasesCreatedAndFreed) {
  auto owner = CreateUnowned<TComponent>();
  auto* session = Create<TSession>(owner.get());
  auto* d1 = Create<TDatabase>(owner.get(), "d1");
  auto* d2 = Create<TDatabase>(owner.get(), "d2");
  Create<TNamed>(owner.get(), "other");
  // The insert notice comes after construction: the derived class is visible.
  EXPECT_EQ(session->Databases, (std::vector<TDatabase*>{d1, d2}));
  d1->Free();
  EXPECT_EQ(session->Databases, (std::vector<TDatabase*>{d2}));
  owner->RemoveComponent(d2);
  EXPECT_TRUE(session->Databases.empty());
  EXPECT_EQ(d2->Owner(), nullptr);
  owner->InsertComponent(d2);
  EXPECT_EQ(session->Databases, (std::vector<TDatabase*>{d2}));
  // Freeing the owner goes last to first: d2, taken in again last, goes
  // before the session, which still hears of it.
  owner.reset();
}

TEST(Components, AComponentFreedDuringTheWalkDoesNotBreakIt) {
  auto owner = CreateUnowned<TComponent>();
  auto* killer = Create<TKiller>(owner.get());
  auto* victim = Create<TCounter>(owner.get());
  auto* witness = Create<TCounter>(owner.get());
  killer->Victim = victim;
  Create<TComponent>(owner.get());
  EXPECT_EQ(owner->ComponentCount(), 3);
  // Its own insert, then the last one: the walk reached the component after
  // the freed one.
  EXPECT_EQ(witness->Inserts, 2);
  EXPECT_EQ(witness->Removed, (std::vector<TComponent*>{victim}));
}

TEST(Components, FreeNotificationTellsTheOtherSideEitherWay) {
  auto a = CreateUnowned<TCounter>();
  auto* b = Create<TCounter>(nullptr);
  a->FreeNotification(b);
  TComponent* bAddress = b;
  b->Free();
  EXPECT_EQ(a->Removed, (std::vector<TComponent*>{bAddress}));
  auto* c = Create<TCounter>(nullptr);
  c->FreeNotification(a.get());
  c->RemoveFreeNotification(a.get());
  c->Free();
  EXPECT_EQ(a->Removed.size(), 1u);
  auto* d = Create<TCounter>(nullptr);
  a->FreeNotification(d);
  a.reset();  // d hears of a, and a's entry in d does not dangle
  EXPECT_EQ(d->Removed.size(), 1u);
  d->Free();
}

TEST(Components, NamesAreUniqueAmongSiblingsAndStatesSpread) {
  auto owner = CreateUnowned<TComponent>();
  auto* a = Create<TComponent>(owner.get());
  auto* b = Create<TComponent>(owner.get());
  a->SetName("Table1");
  EXPECT_THROW(b->SetName("TABLE1"), EComponentError);
  try {
    b->SetName("table1");
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named table1 already exists");
  }
  b->SetName("Table2");
  for (const char* bad : {"1st", "a b", "x.y", "\xD0\x90"}) {
    try {
      b->SetName(bad);
      ADD_FAILURE() << bad;
    } catch (const EComponentError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid component name");
    }
  }
  b->SetName("_x9");
  b->SetName("Table2");
  EXPECT_EQ(owner->FindComponent("table2"), b);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  owner->SetDesigning(true);
  EXPECT_TRUE(a->IsDesigning());
  EXPECT_TRUE(Create<TComponent>(owner.get())->IsDesigning()) << "a new child inherits the design state";
  a->BeginLoading();
  EXPECT_TRUE(a->IsLoading());
  a->Loaded();
  EXPECT_FALSE(a->IsLoading());
}
