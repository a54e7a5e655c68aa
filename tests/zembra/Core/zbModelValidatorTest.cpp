/*
 * Builds object graphs, runs a model validator over them and checks which relations it finds
 * outside their minimum or maximum target counts. The fixture binds the validator to an XML-backed
 * object space, and its handlers gather violations and error texts while Validate runs. Tests
 * create objects, tighten a limit where needed, call Validate, then compare its result with what
 * was gathered. The last test uses a generated SQLite database instead, because it needs a class
 * hierarchy of its own.
 */
#include "zembra/Core/zbModelValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "support/ZbXMLGraph.h"

namespace {

using zbtest::ObjectRef;

struct ValidatorFixture : ::testing::Test {
  zbtest::TXMLSpace s;
  zb::TzbModelValidator v{nullptr};
  std::set<std::string> reported;
  std::vector<std::string> errors;

  ValidatorFixture() {
    v.SetName("Validator1");
    v.SetModel(&s.component);
    // The insert fails for a key already present, so a second report of the same violation is
    // caught here; comparing sets afterwards would hide it. A test that validates again after a
    // violation has to clear the set first.
    v.OnInvalidRelation = [this](vcl::TObject*, const ObjectRef& o, zb::TModelRelation* r) {
      EXPECT_TRUE(reported.insert(Key(o->GetClassName(), o->GetObjectId(), r->Name())).second) << "reported twice";
    };
    v.OnValidateError = [this](vcl::TObject*, const ObjectRef&, const std::string& m) { errors.push_back(m); };
    s.model->GetObject("Order", "A")->GetRelation("Customer")->SetTargetMinCount(1);
  }
  // Every order needs a customer; a person has at most two friends (set after
  // the objects were made: the object space refuses a third friend).
  void LimitFriends() { s.model->GetObject("Person", "")->GetRelation("Friends")->SetTargetMaxCount(2); }
  // Ids are counted per class, so the class has to be part of the key: person 3 with too many
  // friends gives "Person#3.Friends".
  static std::string Key(const std::string& cls, int32_t id, const std::string& relation) {
    return cls + "#" + std::to_string(id) + "." + relation;
  }
};

TEST_F(ValidatorFixture, ReportsExactlyTheViolationsOfABruteForceCount) {
  // The fixed seed repeats the same graph on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::set<std::string> expected;
  std::vector<ObjectRef> persons;
  for (int i = 0; i < 12; ++i) persons.push_back(s.Create("Person"));
  for (size_t i = 0; i < persons.size(); ++i) {
    int friends = static_cast<int>(rng() % 5);
    // The targets are the next persons round the ring, at offsets 1 to 4 of 12, so nobody gets the
    // same friend twice or becomes their own friend. Person 11 with two friends gets persons 0 and
    // 1.
    for (int k = 0; k < friends; ++k) persons[i]->GetProperties("Friends")->Add(persons[(i + 1 + k) % persons.size()]);
    // The 2 mirrors the maximum set by LimitFriends; change both together.
    if (friends > 2) expected.insert(Key("Person", persons[i]->GetObjectId(), "Friends"));
  }
  for (int i = 0; i < 8; ++i) {
    ObjectRef o = s.Create("A::Order");
    if (rng() % 2)
      o->GetProperties("Customer")->Add(persons[rng() % persons.size()]);
    else
      expected.insert(Key("A::Order", o->GetObjectId(), "Customer"));
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) o->GetProperties("Lines")->Add();  // "*": never too many
  }
  LimitFriends();
  std::vector<int32_t> done;
  v.OnProgress = [&](vcl::TObject*, int32_t d, int32_t max, bool&) {
    done.push_back(d);
    EXPECT_EQ(max, s.model->ObjectCount());
  };
  EXPECT_EQ(v.Validate(), expected.empty());
  EXPECT_EQ(reported, expected);
  EXPECT_TRUE(errors.empty());
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= s.model->ObjectCount(); ++i) all.push_back(i);
  // Progress has to run 1, 2, 3 up to the object total without gaps or repeats, so valid objects
  // and order lines are counted too.
  EXPECT_EQ(done, all);
}

TEST_F(ValidatorFixture, ValidModelAndEmptyModel) {
  ObjectRef o = s.Create("A::Order");
  o->GetProperties("Customer")->Add(s.Create("Person"));
  EXPECT_TRUE(v.Validate());
  // With no objects nothing can be violated: the result is true and progress is never signalled.
  zb::TzbModel empty(nullptr);
  v.SetModel(&empty);
  int progress = 0;
  v.OnProgress = [&](vcl::TObject*, int32_t, int32_t, bool&) { ++progress; };
  EXPECT_TRUE(v.Validate());
  EXPECT_EQ(progress, 0);
}

TEST_F(ValidatorFixture, ReadingErrorsAreReportedPerObjectAndTheRunGoesOn) {
  s.Create("Person");
  s.Create("Person");
  // A relation the database was not generated for: reading it fails.
  s.model->GetObject("Person", "")->AddRelation("Extra", "Person", zb::rtAggregation, 0)->SetTargetMaxCount(
      zb::Unlimited);
  // A failed read makes the result false even without a violation. Two errors for two persons show
  // that the first failure did not end the run.
  EXPECT_FALSE(v.Validate());
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(ValidatorFixture, BothCancellations) {
  // Classes go in full-name order: A::Order, A::Order line, Person, ...
  ObjectRef p = s.Create("Person");
  // Three friends against a limit of two make p the only violation, since the friends have none
  // themselves.
  for (int i = 0; i < 3; ++i) p->GetProperties("Friends")->Add(s.Create("Person"));
  LimitFriends();
  int calls = 0;
  v.OnProgress = [&](vcl::TObject*, int32_t, int32_t, bool& cancel) {
    ++calls;
    cancel = true;
  };
  EXPECT_FALSE(v.Validate());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(reported.empty()) << "stopped before the class of the invalid person";
  // The same data without the cancelling handler does report p, so the empty set above came from
  // the cancellation.
  v.OnProgress = nullptr;
  EXPECT_FALSE(v.Validate());
  EXPECT_EQ(reported.size(), 1u);

  reported.clear();
  // Cancelling here raises EAbort, whereas cancelling through OnProgress makes Validate return
  // false.
  v.OnValidateRelation = [](vcl::TObject*, bool& cancel) { cancel = true; };
  EXPECT_THROW(v.Validate(), vcl::EAbort);

  zb::TzbModelValidator unbound(nullptr);
  unbound.SetName("V2");
  EXPECT_EQ(zbtest::RaisedText([&] { unbound.Validate(); }), "Не задана модель для V2");
}

// A stored object of a subclass is also listed among its base class's objects;
// it is checked once, against the relations of its own class.
TEST(ModelValidator, AnObjectOfASubclassIsCheckedOnce) {
  nvltest::TempDir dir;
  zb::TzbModel component{nullptr};
  component.SetName("ValidatorSubclasses");
  component.SetModelName(component.Name());
  zb::TDomainModel* model = component.DomainModel();
  model->AddObject("Other", "", 0);
  model->AddObject("Base", "", 0)->AddRelation("Link", "Other", zb::rtAggregation, 0)->SetTargetMinCount(1);
  model->AddObject("Derived", "", 0)->AddGeneralization("Base");
  zbtest::TAdapterPtr adapter = zbtest::OpenSQLite(dir.File("objects.db"));
  component.SetDatabaseAdapter(adapter.get());
  component.GenerateDatabase(false, nullptr);
  component.Open();
  component.Database()->CreateObject("Base");
  component.Database()->CreateObject("Derived");

  zb::TzbModelValidator v{nullptr};
  v.SetModel(&component);
  // A vector keeps duplicates, so a second check of the derived object would show up as a third
  // entry.
  std::vector<std::string> reported;
  v.OnInvalidRelation = [&](vcl::TObject*, const ObjectRef& o, zb::TModelRelation* r) {
    reported.push_back(o->GetClassName() + "." + r->Name());
  };
  EXPECT_FALSE(v.Validate());
  // Sorting keeps the test independent of the order in which classes are visited.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"Base.Link", "Derived.Link"}));
  // The adapter was declared after the component and is therefore destroyed first, so the
  // component has to let go of it here.
  component.Close();
  component.SetDatabaseAdapter(nullptr);
}

}  // namespace
