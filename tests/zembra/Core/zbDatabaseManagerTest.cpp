#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbDatabaseManager.h"

namespace {

using namespace zb;

const std::string kNotStarted = "Транзакция не была инициирована";
const std::string kNoResume = "Отмененная транзакция не может быть возобновлена";
const std::string kNoCommit = "Отмененная транзакция не может быть зафиксировна";
const std::string kNoAdapter = "Не задан адаптер БД";

TEST(NestedTransactions, ThePartsSequences) {
  auto rec = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  TzbDatabaseManager m;
  m.SetDatabaseAdapter(rec.get());
  // Start, Start, Rollback, Commit: the commit is refused at level 1; the last
  // rollback only counts down.
  m.StartTransaction();
  m.StartTransaction();
  m.RollbackTransaction();
  EXPECT_EQ(zbtest::RaisedText([&] { m.CommitTransaction(); }), kNoCommit);
  EXPECT_EQ(m.TransactionLevel(), 1);
  EXPECT_EQ(zbtest::RaisedText([&] { m.StartTransaction(); }), kNoResume);
  m.RollbackTransaction();
  EXPECT_EQ(m.TransactionLevel(), 0);
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start", "Rollback"}));
  // Start, Start, Commit, Commit: one adapter commit, at the second.
  rec->Calls.clear();
  m.StartTransaction();
  m.StartTransaction();
  m.CommitTransaction();
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start"}));
  m.CommitTransaction();
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start", "Commit"}));
  EXPECT_EQ(zbtest::RaisedText([&] { m.RollbackTransaction(); }), kNotStarted);
  EXPECT_EQ(zbtest::RaisedText([&] { m.CommitTransaction(); }), kNotStarted);
  // The host's transaction is joined and left open by the outermost commit; a
  // commit at level 0 is refused rather than counted below 0.
  rec->Calls.clear();
  rec->StartTransaction();
  m.StartTransaction();
  m.CommitTransaction();
  EXPECT_TRUE(rec->Transaction);
  EXPECT_EQ(zbtest::RaisedText([&] { m.CommitTransaction(); }), kNotStarted);
  EXPECT_EQ(m.TransactionLevel(), 0);
  m.StartTransaction();
  m.RollbackTransaction();  // a rollback still rolls back
  EXPECT_FALSE(rec->Transaction);
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start", "Rollback"}));
}

// A commit the adapter refuses (a busy database, a deferred constraint) leaves
// the transaction open: the manager keeps its level and its ownership, so the
// caller can retry the commit or roll back instead of losing the rows.
TEST(NestedTransactions, AFailedCommitKeepsTheTransactionTheLibrarys) {
  struct TRefusingCommit : zbtest::TRecordingAdapter {
    using zbtest::TRecordingAdapter::TRecordingAdapter;
    int Refusals = 1;
    void CommitTransaction() override {
      if (Refusals > 0) {
        --Refusals;
        throw vcl::Exception("database is locked");
      }
      zbtest::TRecordingAdapter::CommitTransaction();
    }
  };
  auto rec = vcl::CreateUnowned<TRefusingCommit>();
  TzbDatabaseManager m;
  m.SetDatabaseAdapter(rec.get());
  m.StartTransaction();
  EXPECT_EQ(zbtest::RaisedText([&] { m.CommitTransaction(); }), "database is locked");
  EXPECT_TRUE(rec->Transaction);
  EXPECT_EQ(m.TransactionLevel(), 1);
  m.CommitTransaction();  // the retry commits
  EXPECT_FALSE(rec->Transaction);
  EXPECT_EQ(m.TransactionLevel(), 0);
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start", "Commit"}));
}

// A refused rollback leaves the transaction the library's: a commit afterwards
// still commits it instead of leaving it open as though it were the host's.
TEST(NestedTransactions, AFailedRollbackKeepsTheTransactionTheLibrarys) {
  struct TRefusingRollback : zbtest::TRecordingAdapter {
    using zbtest::TRecordingAdapter::TRecordingAdapter;
    void RollbackTransaction() override { throw vcl::Exception("disk I/O error"); }
  };
  auto rec = vcl::CreateUnowned<TRefusingRollback>();
  TzbDatabaseManager m;
  m.SetDatabaseAdapter(rec.get());
  m.StartTransaction();
  EXPECT_EQ(zbtest::RaisedText([&] { m.RollbackTransaction(); }), "disk I/O error");
  EXPECT_EQ(m.TransactionLevel(), 1);
  m.CommitTransaction();
  EXPECT_FALSE(rec->Transaction);
  EXPECT_EQ(rec->Calls, (std::vector<std::string>{"Start", "Commit"}));
}

TEST(NestedTransactions, WithoutAnAdapter) {
  TzbDatabaseManager m;
  EXPECT_FALSE(m.InTransaction());
  EXPECT_EQ(m.TableManager(), nullptr);
  m.CloseDatabase();
  EXPECT_EQ(zbtest::RaisedText([&] { m.OpenDatabase(); }), kNoAdapter);
  EXPECT_EQ(zbtest::RaisedText([&] { m.StartTransaction(); }), kNoAdapter);
  EXPECT_EQ(zbtest::RaisedText([&] { m.CommitTransaction(); }), kNoAdapter);
  EXPECT_EQ(zbtest::RaisedText([&] { m.RollbackTransaction(); }), kNoAdapter);
  // Setting an adapter makes both managers; another one makes new ones; the
  // level survives the change.
  auto a = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  auto b = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  m.SetDatabaseAdapter(a.get());
  TzbQueryManager* first = m.QueryManager();
  ASSERT_NE(first, nullptr);
  m.SetDatabaseAdapter(a.get());
  EXPECT_EQ(m.QueryManager(), first);
  m.StartTransaction();
  m.SetDatabaseAdapter(b.get());
  EXPECT_EQ(m.TransactionLevel(), 1);
  EXPECT_NE(m.TableManager(), nullptr);
  m.OpenDatabase();
  m.CloseDatabase();
  EXPECT_EQ(b->Calls, (std::vector<std::string>{"Open", "Close"}));
  m.SetDatabaseAdapter(nullptr);
  EXPECT_EQ(m.QueryManager(), nullptr);
}

// The reference: the level, whether the adapter is in a transaction, whether the
// library opened it, and the rows inserted, committed or pending.
struct Reference {
  enum Op { Start, Commit, Rollback, HostStart, HostCommit };
  int32_t Level = 0;
  bool InTransaction = false;
  bool Owns = false;
  std::vector<int> Committed, Pending;
  std::vector<std::string> Calls;

  // The message expected, empty for none.
  std::string Apply(Op op) {
    switch (op) {
      case Start:
        if (Level > 0 && !InTransaction) return kNoResume;
        if (!InTransaction) {
          InTransaction = Owns = true;
          Calls.push_back("Start");
        } else if (Level == 0) {
          Owns = false;
        }
        ++Level;
        return "";
      case Commit:
        if (!InTransaction) return Level > 0 ? kNoCommit : kNotStarted;
        if (Level == 0) return kNotStarted;
        if (--Level == 0) {
          if (Owns) End(true);
          Owns = false;
        }
        return "";
      case Rollback:
        if (Level == 0) return kNotStarted;
        if (InTransaction) {
          End(false);
          Owns = false;
        }
        --Level;
        return "";
      case HostStart:
        InTransaction = true;
        Calls.push_back("Start");
        return "";
      case HostCommit:
        End(true);
        return "";
    }
    return "";
  }
  void End(bool commit) {
    Calls.push_back(commit ? "Commit" : "Rollback");
    if (commit) Committed.insert(Committed.end(), Pending.begin(), Pending.end());
    Pending.clear();
    InTransaction = false;
  }
  void Insert(int v) { (InTransaction ? Pending : Committed).push_back(v); }
};

// Random sequences; host operations only where a host could make them (a start
// outside any transaction, a commit of its own transaction).
template <class Adapter, class InsertRow>
void RunModel(Adapter& adapter, TzbDatabaseManager& m, std::mt19937& rng, int steps, InsertRow insert,
              Reference& ref) {
  for (int s = 0; s < steps; ++s) {
    auto op = static_cast<Reference::Op>(rng() % 5);
    if (op == Reference::HostStart && ref.InTransaction) op = Reference::Start;
    if (op == Reference::HostCommit && (!ref.InTransaction || ref.Owns)) op = Reference::Commit;
    const std::string want = ref.Apply(op);
    std::string got;
    switch (op) {
      case Reference::Start:
        got = zbtest::RaisedText([&] { m.StartTransaction(); });
        break;
      case Reference::Commit:
        got = zbtest::RaisedText([&] { m.CommitTransaction(); });
        break;
      case Reference::Rollback:
        got = zbtest::RaisedText([&] { m.RollbackTransaction(); });
        break;
      case Reference::HostStart:
        adapter.StartTransaction();
        break;
      case Reference::HostCommit:
        adapter.CommitTransaction();
        break;
    }
    ASSERT_EQ(got, want) << "step " << s << " op " << op;
    ASSERT_EQ(m.TransactionLevel(), ref.Level) << "step " << s;
    ASSERT_EQ(adapter.InTransaction(), ref.InTransaction) << "step " << s;
    if (rng() % 2) {
      insert(s);
      ref.Insert(s);
    }
  }
}

TEST(NestedTransactions, RandomSequencesAgainstTheReferenceOnARecordingAdapter) {
  std::mt19937 rng(20240601);
  for (int run = 0; run < 400; ++run) {
    auto rec = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
    TzbDatabaseManager m;
    m.SetDatabaseAdapter(rec.get());
    Reference ref;
    RunModel(
        *rec, m, rng, 40, [](int) {}, ref);
    ASSERT_EQ(rec->Calls, ref.Calls) << "run " << run;
  }
}

TEST(NestedTransactions, RandomSequencesAgainstTheReferenceOnSQLite) {
  nvltest::TempDir dir;
  std::mt19937 rng(7);
  for (int run = 0; run < 30; ++run) {
    const std::string file = dir.File("t" + std::to_string(run) + ".db");
    zbtest::TAdapterPtr db = zbtest::OpenSQLite(file);
    db->ExecQuery("PRAGMA synchronous = OFF");
    db->ExecQuery("CREATE TABLE R (V INTEGER)");
    TzbDatabaseManager m;
    m.SetDatabaseAdapter(db.get());
    vcl::TDataSet* cached = m.TableManager()->GetTable("R");
    Reference ref;
    RunModel(
        *db, m, rng, 25,
        [&](int v) { db->ExecQuery("INSERT INTO R (V) VALUES (" + std::to_string(v) + ")"); }, ref);
    // The cached table follows every rollback.
    cached->First();
    std::vector<int> seen;
    for (; !cached->Eof(); cached->Next()) seen.push_back(cached->Fields()[0]->AsInteger());
    std::vector<int> live = ref.Committed;
    live.insert(live.end(), ref.Pending.begin(), ref.Pending.end());
    std::sort(live.begin(), live.end());
    ASSERT_EQ(seen, live) << "run " << run;
    if (ref.InTransaction) {
      db->RollbackTransaction();
      ref.Pending.clear();
    }
    TzbDataSetPtr rows = db->OpenQuery("SELECT V FROM R ORDER BY V", nullptr, false);
    std::vector<int> kept;
    for (; !rows->Eof(); rows->Next()) kept.push_back(rows->Fields()[0]->AsInteger());
    std::sort(ref.Committed.begin(), ref.Committed.end());
    ASSERT_EQ(kept, ref.Committed) << "run " << run;
    rows.reset();
    m.CloseDatabase();
  }
}

}  // namespace
