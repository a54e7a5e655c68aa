// START TRANSACTION, COMMIT and ROLLBACK in SQL texts: what they leave on disk
// and MEMORY tables, their grammar and its errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLTransactions.h"
#include "tests/support/SqlRun.h"
#include "tests/support/TableFixture.h"

namespace {

class SQLTransactions : public nvltest::TableTest {
 protected:
  // Table T (A INTEGER) with the rows 1 and 2 on `store`, a query on the same
  // database and the database held for the test.
  void Prepare(nvltest::TStore store) {
    UseStore(store);
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->CreateTable();
    Query = NewTable("");
    Run = std::make_unique<nvltest::TSqlRun>(Query);
    Database = HeldDatabase();
    Run->Exec("INSERT INTO T VALUES (1); INSERT INTO T VALUES (2)");
  }

  // The values of T, read through a new table component.
  std::vector<int32_t> Rows() {
    nvl::TNVLTable* t = NewTable("T");
    t->Open();
    std::vector<int32_t> rows;
    for (t->First(); !t->Eof(); t->Next()) rows.push_back(t->FieldByName("A")->AsInteger());
    t->Close();
    return rows;
  }

  nvl::TNVLTable* Query = nullptr;
  nvl::TNVLDatabase* Database = nullptr;
  std::unique_ptr<nvltest::TSqlRun> Run;
};

TEST_F(SQLTransactions, RollbackLeavesADiskTableAsItWasAndCommitKeepsTheRows) {
  Prepare(nvltest::TStore::Disk);
  EXPECT_EQ(Run->Exec("START TRANSACTION; INSERT INTO T VALUES (3); INSERT INTO T VALUES (4); ROLLBACK"), 2);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2}));

  // The transaction stays open between texts; COMMIT FLUSH writes it, and a
  // session of its own reads the row.
  Run->Exec("START TRANSACTION; INSERT INTO T VALUES (5)");
  EXPECT_TRUE(Database->InTransaction());
  Run->Exec("COMMIT WORK FLUSH");
  EXPECT_FALSE(Database->InTransaction());
  for (const char* commit : {"COMMIT", "COMMIT WORK", "COMMIT FLUSH"}) {
    Run->Exec("START TRANSACTION; INSERT INTO T VALUES (6)");
    Run->Exec(commit);
    EXPECT_FALSE(Database->InTransaction()) << commit;
  }
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 5, 6, 6, 6}));
  EXPECT_EQ(Run->Exec("START TRANSACTION; ROLLBACK WORK"), 0);
}

TEST_F(SQLTransactions, CommitFlagsAndTheErrorsOfTheGrammar) {
  Prepare(nvltest::TStore::Disk);
  struct TCase {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {"START", 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
      {"START TRANSACTION NOW", 30731, "but 'NOW' found at line 1, column 19"},
      {"COMMIT WORK WORK", 30731, "but 'WORK' found at line 1, column 13"},
      {"COMMIT FLUSH WORK", 30731, "but 'WORK' found"},
      {"COMMIT AND CHAIN", 30731, "but 'AND' found"},
      {"ROLLBACK TO SAVEPOINT s", 30731, "End of SQL command expected, but 'TO' found at line 1, column 10"},
      {"ROLLBACK WORK 1", 30731, "but '1' found"},
  };
  Run->Exec("START TRANSACTION; INSERT INTO T VALUES (3)");
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(Run->Code(c.Sql, &message), c.Code) << c.Sql;
    EXPECT_NE(message.find(c.Text), std::string::npos) << c.Sql << ": " << message;
    // A refused text runs nothing: the transaction is still open.
    EXPECT_TRUE(Database->InTransaction()) << c.Sql;
  }
  Run->Exec("ROLLBACK");
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2}));

  for (const auto& [sql, flush] : std::vector<std::pair<std::string, bool>>{
           {"COMMIT", false}, {"COMMIT WORK", false}, {"COMMIT FLUSH", true}, {"COMMIT WORK FLUSH", true}}) {
    nvl::TNVLLexer lexer(sql, nullptr);
    Run->Processor().Parse(lexer);
    auto* commit = dynamic_cast<nvl::TNVLSQLCommit*>(
        Run->Processor().Statement(Run->Processor().StatementCount() - 1));
    ASSERT_NE(commit, nullptr) << sql;
    EXPECT_EQ(commit->Flush(), flush) << sql;
    Run->Processor().ClearQueries();
  }

  // Without a transaction the database component's error passes through.
  EXPECT_NE(Run->Code("COMMIT"), 0);
  EXPECT_NE(Run->Code("ROLLBACK"), 0);
  EXPECT_ANY_THROW(Run->Exec("START TRANSACTION; START TRANSACTION"));
  EXPECT_TRUE(Database->InTransaction());
  Run->Exec("ROLLBACK");
}

// MEMORY applies changes at once: ROLLBACK raises and the transaction is over,
// the rows stay.
TEST_F(SQLTransactions, RollbackOnMemoryRaisesAndKeepsTheRows) {
  Prepare(nvltest::TStore::Memory);
  std::string message;
  EXPECT_EQ(Run->Code("START TRANSACTION; INSERT INTO T VALUES (3); ROLLBACK", &message), 30610) << message;
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
