// The SQL processor: dispatch of commands by their first keyword, the errors
// of blank and unknown commands, and the token stepping of the statement base;
// then, over the test processor's statements, texts of several commands,
// ORDER BY, INTO, the read-only verdict and table locks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/storage/NVLEnvironment.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/LockHolder.h"
#include "tests/support/SQLTestStatements.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

int32_t ParseCode(const std::string& sql, std::string* message = nullptr) {
  nvl::TNVLLocalSQLProcessor processor(nullptr);
  processor.PrepareStatement(sql);
  return CodeOf([&] { processor.OpenQuery(); }, message);
}

TEST(SQLProcessorDispatch, BlankTextsAndUnknownFirstTokens) {
  struct TCase {
    const char* sql;
    int32_t code;
    const char* text;  // a part of the message, or ""
  };
  const std::vector<TCase> cases = {
      {"", 30145, "Blank SQL command"},
      {"   \n\t ", 30145, "Blank SQL command"},
      {"/* nothing */ -- here", 30145, "Blank SQL command"},
      {"CREATE VIEW v", 30147, "but 'VIEW' found at line 1, column 8"},
      {"CREATE", 30148, "line 1, column 1"},
      {"DROP VIEW v", 30149, "but 'VIEW' found"},
      {"  DROP", 30150, "line 1, column 3"},
      {"ALTER INDEX i", 30151, "but 'INDEX' found"},
      {"ALTER", 30152, "Unexpected end of SQL command"},
      {"RENAME", 30353, "Unexpected end of SQL command"},
      {"GRANT ALL", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
      {"foo bar", 30154, "but 'foo' found"},
      {"'text'", 30154, "but 'text' found"},
      {"42", 30154, "but '42' found"},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(ParseCode(c.sql, &message), c.code) << c.sql;
    EXPECT_NE(message.find(c.text), std::string::npos) << c.sql << ": " << message;
  }
}

}  // namespace

namespace {

using TRow = std::vector<std::string>;

// T: ID, A (with NULLs and repeats), S.
constexpr int kRows = 12;

class ProcessorRun : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk, true);
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 10, false);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= kRows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      if (i % 5) t->FieldByName("A")->SetAsInteger((i * 7) % 4);
      t->FieldByName("S")->SetAsString(std::string(1, static_cast<char>('a' + (i * 5) % 7)));
      t->Post();
      FRows.push_back({std::to_string(i), i % 5 ? std::to_string((i * 7) % 4) : "", t->FieldByName("S")->AsString()});
    }
    t->Close();
    FQuery = vcl::Create<nvl::TNVLQuery>(nullptr);
    FQuery->SetDatabaseName(FDatabaseName);
    nvltest::Ran.clear();
  }
  void TearDown() override {
    FProcessor.reset();
    FQuery->Free();
    nvl::NVLSelectLockRetryCount = 900;
    nvl::NVLSelectLockRetryDelay = 100;
    TableTest::TearDown();
  }

  // Runs `sql` on a new processor; the error code, 0 on success.
  int32_t Run(const std::string& sql, bool requestLive = true, std::string* message = nullptr) {
    FProcessor = std::make_unique<nvltest::TTestProcessor>(FQuery);
    FProcessor->SetRequestLive(requestLive);
    FProcessor->PrepareStatement(sql);
    FCursor = nullptr;
    return CodeOf([&] { FCursor = FProcessor->OpenQuery(); }, message);
  }

  // The rows of a table component, every field as text (NULL as "").
  static std::vector<TRow> Rows(nvl::TNVLTable& table) {
    std::vector<TRow> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      TRow row;
      for (int32_t f = 0; f < table.FieldCount(); ++f) row.push_back(table.Fields()[f]->AsString());
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<TRow> Result() { return Rows(*FProcessor->ResultDataset()); }

  // The rows of `name` in the test database.
  std::vector<TRow> TableRows(const std::string& name) {
    nvl::TNVLTable* t = NewTable(name);
    t->Open();
    std::vector<TRow> rows = Rows(*t);
    t->Close();
    return rows;
  }

  nvl::TNVLQuery* FQuery = nullptr;
  std::unique_ptr<nvltest::TTestProcessor> FProcessor;
  nvl::TNVLCursor* FCursor = nullptr;
  std::vector<TRow> FRows;
};

TEST_F(ProcessorRun, TextsOfSeveralCommands) {
  struct TCase {
    const char* sql;
    int32_t code;
    std::vector<std::string> ran;
    int64_t rows;  // rows affected, when the text ran
    bool result;   // whether the last statement gave a result
  };
  const std::vector<TCase> cases = {
      {"UPDATE 1; UPDATE 3", 0, {"UPDATE 1", "UPDATE 3"}, 4, false},
      {"UPDATE 2;\nSELECT * FROM T", 0, {"UPDATE 2", "SELECT T"}, 2, true},
      {"SELECT * FROM T; UPDATE 3", 0, {"SELECT T", "UPDATE 3"}, 3, false},
      {"SELECT ID FROM T; SELECT * FROM T;", 0, {"SELECT T", "SELECT T"}, 0, true},
      // The whole text is parsed first: bad SQL anywhere runs nothing.
      {"UPDATE 1; UPDATE 2; UPDATE x", 10406, {}, 0, false},
      {"UPDATE 1; SELECT * FROM T 5", 20260, {}, 0, false},
      {"UPDATE 1; UPDATE 2; GRANT", 30153, {}, 0, false},
      // No implicit transaction: a statement that fails while running leaves
      // the earlier ones applied.
      {"UPDATE 1; SELECT * FROM NOSUCH; UPDATE 2", 10303, {"UPDATE 1"}, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    nvltest::Ran.clear();
    std::string message;
    EXPECT_EQ(Run(c.sql, true, &message), c.code) << message;
    EXPECT_EQ(nvltest::Ran, c.ran);
    if (c.code != 0) continue;
    EXPECT_EQ(FProcessor->RowsAffected(), c.rows);
    EXPECT_EQ(FCursor != nullptr, c.result);
    if (c.result) {
      EXPECT_EQ(Result(), FRows);
    }
  }
  // The message of 20260 names the token left over.
  std::string message;
  Run("SELECT * FROM T 5", true, &message);
  EXPECT_EQ(message.rfind("End of SQL command expected, but '5' found at line 1, column 17", 0), 0u) << message;
  // A command without tokens: 30146.
  nvl::TNVLLexer lexer("UPDATE 1", nullptr);
  lexer.AddCommand();
  lexer.Rewind();
  nvltest::TTestProcessor processor(FQuery);
  EXPECT_EQ(CodeOf([&] { processor.Parse(lexer); }), 30146);
}

TEST_F(ProcessorRun, OrderByNumbersAndNames) {
  // The expected order: stable by the key columns, NULL first.
  auto ordered = [&](std::vector<int> columns, bool descending) {
    std::vector<TRow> rows = FRows;
    // Integers compare as numbers (NULL lowest), S as text.
    auto key = [](const TRow& r, int c) {
      return c == 2 ? std::make_pair(0, r[2]) : std::make_pair(r[c].empty() ? -1 : std::stoi(r[c]), std::string());
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow& x, const TRow& y) {
      for (int c : columns) {
        if (key(x, c) != key(y, c)) return descending ? key(y, c) < key(x, c) : key(x, c) < key(y, c);
      }
      return false;
    });
    return rows;
  };
  auto keys = [](const std::vector<TRow>& rows, std::vector<int> columns) {
    std::vector<TRow> out;
    for (const TRow& r : rows) {
      TRow k;
      for (int c : columns) k.push_back(r[c]);
      out.push_back(k);
    }
    return out;
  };
  struct TCase {
    const char* sql;
    std::vector<int> columns;
    bool descending;
  };
  const std::vector<TCase> cases = {
      {"SELECT * FROM T ORDER BY 2", {1}, false},
      {"SELECT * FROM T ORDER BY A DESC", {1}, true},
      {"SELECT * FROM T ORDER BY S, 1", {2, 0}, false},
      {"SELECT * FROM T ORDER BY T.S DESC, ID DESC", {2, 0}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(Run(c.sql), 0);
    EXPECT_EQ(keys(Result(), c.columns), keys(ordered(c.columns, c.descending), c.columns));
  }
  struct TError {
    const char* sql;
    int32_t code;
    const char* message;
  };
  const std::vector<TError> errors = {
      {"SELECT * FROM T ORDER BY 0", 20243, "Invalid field number in ORDER BY clause: 0"},
      {"SELECT * FROM T ORDER BY 4", 20243, "Invalid field number in ORDER BY clause: 4"},
      {"SELECT ID, S FROM T ORDER BY 3", 20243, "Invalid field number in ORDER BY clause: 3"},
      {"SELECT * FROM T ORDER BY Q", 30195, "Column 'Q' from ORDER BY clause not found"},
      {"SELECT ID FROM T ORDER BY A", 30195, "Column 'A' from ORDER BY clause not found"},
      {"SELECT * FROM T ORDER BY X.ID", 30195, "Column 'ID' from ORDER BY clause not found"},
      {"SELECT * FROM T ORDER ID", 30188, "Token 'BY' expected, but 'ID' found at line 1, column 23"},
      {"SELECT * FROM T ORDER BY ID,", 30161, "Unexpected end of SQL command"},
      {"SELECT * FROM T ORDER BY ID, ,", 30189, "Unexpected token ',' found"},
      {"SELECT * FROM T ORDER BY T.,", 30186, "Unexpected token ',' found"},
  };
  for (const TError& e : errors) {
    SCOPED_TRACE(e.sql);
    nvltest::Ran.clear();
    std::string message;
    EXPECT_EQ(Run(e.sql, true, &message), e.code);
    EXPECT_NE(message.find(e.message), std::string::npos) << message;
  }
}

TEST_F(ProcessorRun, IntoCopiesALiveTableOrWritesATemporaryResult) {
  // A live table is copied through the table import.
  ASSERT_EQ(Run("SELECT * FROM T INTO COPY"), 0);
  EXPECT_EQ(TableRows("COPY"), FRows);
  // A temporary result is written by the tree into the target itself.
  ASSERT_EQ(Run("SELECT S, ID FROM T INTO PART"), 0);
  std::vector<TRow> part;
  for (const TRow& r : FRows) part.push_back({r[2], r[0]});
  EXPECT_EQ(TableRows("PART"), part);
  // A copy that fails raises 10403 with the copy's message.
  std::string message;
  EXPECT_EQ(Run("SELECT * FROM T INTO NOSUCH.X", true, &message), 10403);
  EXPECT_EQ(message.rfind("Error importing table. Cannot copy data due to error: ", 0), 0u) << message;
}

TEST_F(ProcessorRun, ReadOnlyVerdicts) {
  struct TCase {
    const char* sql;
    bool requestLive;
    bool readOnly;
  };
  const std::vector<TCase> cases = {
      {"SELECT * FROM T", true, false},       // one live table
      {"SELECT * FROM T", false, true},       // not asked for
      {"SELECT ID, S FROM T", true, true},    // a temporary result
      {"SELECT ID, S FROM T", false, true},
      {"SELECT ID FROM T INTO P1", true, false},  // a result written into a table
      {"SELECT ID FROM T INTO P2", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.requestLive ? " live" : ""));
    ASSERT_EQ(Run(c.sql, c.requestLive), 0);
    EXPECT_EQ(FProcessor->ReadOnly(), c.readOnly);
    ASSERT_NE(FCursor, nullptr);
    EXPECT_EQ(FCursor->ReadOnly, c.readOnly);
  }
}

// Counts the waits of the SELECT's lock loop (the sleeps of its delay) and
// runs an action at one of them; sleeps for real when asked to (past any
// sleep hook of the fixtures).
class TLockWaits : public nvl::TNVLEnvironment {
 public:
  void Sleep(int32_t milliseconds) override {
    if (milliseconds == nvl::NVLSelectLockRetryDelay.load() && ++Waits == At && Action) Action();
    if (Real) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  int32_t Waits = 0;
  int32_t At = 0;
  std::function<void()> Action;
  bool Real = false;
};

// A second program on the database (see TLockHelperProgram), started by the
// lock tests here and in the DML tests.

TEST(LockHelper, HoldsAWriteLockOnT) {
  const char* file = std::getenv("NVL_LOCK_HELPER_FILE");
  const char* fd = std::getenv("NVL_LOCK_HELPER_FD");
  if (!file || !fd) GTEST_SKIP() << "the other program of the lock tests";
  char answer = 'n';
  nvl::InitializeComponents();
  auto* s = new nvl::TNVLLocalSession();
  auto* ds = new nvltest::TDataSet(*s, "T");
  try {
    s->DatabaseName = s->DatabaseFileName = file;
    s->MultiUser = true;
    s->SetConnected(true);
    ds->Open();
    const char* type = std::getenv("NVL_LOCK_HELPER_TYPE");
    const auto lock = type ? static_cast<nvl::TNVLLockType>(std::atoi(type)) : nvl::ltRW;
    if (ds->Cursor.LockTable(lock, 1, 0)) answer = 'y';
  } catch (...) {
  }
  (void)!write(std::atoi(fd), &answer, 1);
  for (;;) pause();
}

// Starts the other program when the SELECT has opened T, before it locks it.
class LockedSelect : public ProcessorRun {
 protected:
  void SetUp() override {
    ProcessorRun::SetUp();
    nvltest::SelectBuilt = [this] {
      if (!FOther.Started()) FOther.Start(FFile);
    };
  }
  void TearDown() override {
    nvltest::SelectBuilt = nullptr;
    FOther.Kill();
    ProcessorRun::TearDown();
  }
  nvltest::TLockHelperProgram FOther;
};

TEST_F(LockedSelect, ATableLockOfAnotherProcessDelaysTheSelect) {
  nvl::NVLSelectLockRetryCount = 5;
  nvl::NVLSelectLockRetryDelay = 7;
  {
    // While the lock is held every try fails: 20225 after the last.
    TLockWaits waits;
    nvl::TNVLEnvironmentScope scope(waits);
    std::string message;
    EXPECT_EQ(Run("SELECT * FROM T", true, &message), 20225);
    ASSERT_EQ(FOther.Answer, 'y');
    EXPECT_EQ(message.rfind("Table is locked", 0), 0u) << message;
    EXPECT_EQ(waits.Waits, 5);
    EXPECT_TRUE(nvltest::Ran.empty());
  }
  {
    // The lock goes while the SELECT waits: the next try runs it. (A new
    // program takes the lock once the SELECT has opened T.)
    FOther.Kill();
    TLockWaits waits;
    waits.At = 2;
    waits.Action = [&] { FOther.Kill(); };
    nvl::TNVLEnvironmentScope scope(waits);
    ASSERT_EQ(Run("SELECT * FROM T"), 0);
    EXPECT_EQ(waits.Waits, 2);
    EXPECT_EQ(Result(), FRows);
  }
}

// The whole wait of 900 tries 100 ms apart; run under the long label
// (NVL_FULL_LOCK_WAIT set).
TEST_F(LockedSelect, TheFullWaitEndsInTableIsLocked) {
  if (!std::getenv("NVL_FULL_LOCK_WAIT")) GTEST_SKIP() << "the wait of about 90 s runs under the long label";
  TLockWaits waits;
  waits.Real = true;
  nvl::TNVLEnvironmentScope scope(waits);
  EXPECT_EQ(Run("SELECT * FROM T"), 20225);
  EXPECT_EQ(FOther.Answer, 'y');
  EXPECT_EQ(waits.Waits, 900);
}

}  // namespace
