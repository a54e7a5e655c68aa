// The query component over the SQL layer's processor: the processor that
// loading the library installs, the error without one, and parameters, rows
// affected and results of the real processor run by the query (over the test
// processor's statements, then over the engine's own: point queries against
// SQLite, texts of several statements, a live result and a master).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLQueryProcessor.h"
#include "tests/support/SQLTestStatements.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// The lexer of the last processor the test factory made, seen after a run.
nvltest::TTestProcessor* LastProcessor = nullptr;

class TLexerProbe : public nvltest::TTestProcessor {
 public:
  using TTestProcessor::TTestProcessor;
  const nvl::TNVLLexer* Lexer() const { return FLexer.get(); }
};

class QueryOverProcessor : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 10, false);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 3; ++i) t->AppendRecord({vcl::Variant(i), vcl::Variant(std::string(1, 'a' + i))});
    t->Close();
    FSaved = nvl::SQLProcessorFactory;
    nvl::SQLProcessorFactory = [](nvl::TNVLQuery& query) -> std::unique_ptr<nvl::INVLSQLProcessor> {
      auto processor = std::make_unique<TLexerProbe>(&query);
      LastProcessor = processor.get();
      return std::make_unique<nvl::TNVLQueryProcessor>(std::move(processor));
    };
    nvltest::Ran.clear();
  }
  void TearDown() override {
    for (auto it = FQueries.rbegin(); it != FQueries.rend(); ++it) (*it)->Free();
    FQueries.clear();
    nvl::SQLProcessorFactory = FSaved;
    LastProcessor = nullptr;
    TableTest::TearDown();
  }

  nvl::TNVLQuery* NewQuery(const std::string& sql) {
    auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
    FQueries.push_back(q);
    q->SetDatabaseName(FDatabaseName);
    q->SQL().SetText(sql);
    return q;
  }

  const nvl::TNVLLexer* Lexer() const { return static_cast<TLexerProbe*>(LastProcessor)->Lexer(); }

  nvl::TNVLSQLProcessorFactory FSaved = nullptr;
  std::vector<nvl::TNVLQuery*> FQueries;
};

TEST(SQLProcessorInstall, LoadingTheLibraryInstallsTheProcessorAndAQueryWithoutOneFails) {
  EXPECT_EQ(nvl::SQLProcessorFactory, &nvl::CreateQueryProcessor);
  const nvl::TNVLSQLProcessorFactory saved = nvl::SQLProcessorFactory;
  nvl::SQLProcessorFactory = nullptr;
  auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
  vcl::TComponentPtr<nvl::TNVLQuery> hold(q);
  q->SetDatabaseName("MEMORY");
  q->SQL().SetText("SELECT * FROM T");
  std::string message;
  EXPECT_EQ(CodeOf([&] { q->Open(); }, &message), 30710);
  EXPECT_EQ(message.rfind("The SQL engine is not available", 0), 0u) << message;
  EXPECT_FALSE(q->Prepared());
  EXPECT_FALSE(q->Active());
  nvl::InstallSQLProcessor();
  EXPECT_EQ(nvl::SQLProcessorFactory, saved);
  // The installed processor parses the text: its errors reach the query.
  q->SQL().SetText("GRANT ALL");
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 30153);
  EXPECT_FALSE(q->Prepared());
}

TEST_F(QueryOverProcessor, ParametersByNameAndPositionReachTheTokensAsValues) {
  // ":n" makes the parameter; the '?' takes the first parameter by position.
  nvl::TNVLQuery* q = NewQuery("UPDATE :n; UPDATE ?");
  ASSERT_EQ(q->ParamCount(), 1);
  q->ParamByName("n").SetAsInteger(5);
  q->Prepare();
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 10);
  const nvl::TNVLLexer* lexer = Lexer();
  // Run again with a new value: the tokens stay, their values are new.
  q->ParamByName("n").SetAsInteger(20);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 40);
  EXPECT_EQ(Lexer(), lexer);
  EXPECT_EQ(nvltest::Ran, (std::vector<std::string>{"UPDATE 5", "UPDATE 5", "UPDATE 20", "UPDATE 20"}));
  // A value that has gone fails the run and leaves the query usable.
  q->ParamByName("n").Clear();
  q->ParamByName("n").DataType = vcl::ftUnknown;
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 20271);
  EXPECT_TRUE(q->Prepared());
  q->ParamByName("n").SetAsInteger(1);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 2);
  // A new text keeps the values of parameters of the same name.
  q->SQL().SetText("UPDATE 3; UPDATE :n");
  EXPECT_FALSE(q->Prepared());
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 4);
  // Without ParamCheck the parameters are the caller's: two '?' take them in
  // order.
  nvl::TNVLQuery* p = NewQuery("");
  p->ParamCheck = false;
  p->SQL().SetText("UPDATE ?; UPDATE ?");
  EXPECT_EQ(p->ParamCount(), 0);
  p->Params().CreateParam(vcl::ftInteger, "first", vcl::ptInput).SetAsInteger(7);
  p->Params().CreateParam(vcl::ftInteger, "second", vcl::ptInput).SetAsInteger(30);
  p->ExecSQL();
  EXPECT_EQ(p->RowsAffected(), 37);
}

TEST_F(QueryOverProcessor, RowsAffectedThroughTheQuerysLife) {
  nvl::TNVLQuery* q = NewQuery("UPDATE 1; UPDATE 3");
  EXPECT_EQ(q->RowsAffected(), -1);
  q->Prepare();
  EXPECT_EQ(q->RowsAffected(), 0);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 4);
  q->UnPrepare();
  EXPECT_EQ(q->RowsAffected(), 4);
  q->Prepare();
  q->UnPrepare();
  EXPECT_EQ(q->RowsAffected(), 0);
  // Without Prepare the run holds the statement only while it runs.
  q->ExecSQL();
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->RowsAffected(), 4);
}

TEST_F(QueryOverProcessor, ASelectIsTheQuerysRecordsLiveOnlyWhenAskedFor) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "RequestLive" : "not live");
    nvl::TNVLQuery* q = NewQuery("UPDATE 2; SELECT * FROM T");
    q->SetRequestLive(live);
    q->Open();
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->FieldByName("S")->AsString(), "b");
    EXPECT_EQ(q->ReadOnly(), !live);
    EXPECT_EQ(q->CanModify(), live);
    q->Close();
  }
  // A text whose last statement gives no result opens nothing.
  nvl::TNVLQuery* q = NewQuery("SELECT * FROM T; UPDATE 1");
  EXPECT_EQ(CodeOf([&] { q->Open(); }), 20001);
  EXPECT_FALSE(q->Active());
}

// The engine's own statements, through the processor that loading installs.
class QueryOverEngine : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    Lite("CREATE TABLE t (id INTEGER, s TEXT)");
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 10, false);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 20; ++i) {
      const std::string text = i % 4 ? std::string(1, static_cast<char>('a' + i % 6)) : "";
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i % 7);
      if (!text.empty()) t->FieldByName("S")->SetAsString(text);
      t->Post();
      Lite("INSERT INTO t VALUES (" + std::to_string(i % 7) + ", " +
           (text.empty() ? "NULL" : "'" + text + "'") + ")");
    }
    t->Close();
  }
  void TearDown() override {
    for (auto it = FQueries.rbegin(); it != FQueries.rend(); ++it) (*it)->Free();
    FQueries.clear();
    sqlite3_close(FLite);
    TableTest::TearDown();
  }

  void Lite(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // The rows of an SQLite query, sorted, every value as text ("" for NULL).
  std::vector<std::string> LiteRows(const std::string& sql) {
    std::vector<std::string> rows = nvltest::JoinedRows(nvltest::SqliteTextRows(FLite, sql, ""));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The records of an open data set, sorted, in the same form.
  static std::vector<std::string> Rows(vcl::TDataSet& data) {
    std::vector<std::string> rows;
    for (data.First(); !data.Eof(); data.Next()) {
      std::string row;
      for (int32_t f = 0; f < data.FieldCount(); ++f)
        row += std::string(f ? "|" : "") + data.Fields()[f]->AsString();
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  nvl::TNVLQuery* NewQuery(const std::string& sql) {
    auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
    FQueries.push_back(q);
    q->SetDatabaseName(FDatabaseName);
    q->SQL().SetText(sql);
    return q;
  }

  sqlite3* FLite = nullptr;
  std::vector<nvl::TNVLQuery*> FQueries;
};

TEST_F(QueryOverEngine, APreparedPointQueryReopenedWithNewValuesMatchesSQLite) {
  nvl::TNVLQuery* q = NewQuery("SELECT ID, S FROM T WHERE ID = :id AND (S IS NULL OR S <> :s)");
  q->ParamByName("s").SetAsString("c");
  q->Prepare();
  for (int id : {3, 0, 6, 3, 9, 1}) {
    SCOPED_TRACE(id);
    q->ParamByName("id").SetAsInteger(id);
    q->Open();
    EXPECT_EQ(Rows(*q), LiteRows("SELECT id, s FROM t WHERE id = " + std::to_string(id) +
                                 " AND (s IS NULL OR s <> 'c')"));
    q->Close();
    EXPECT_TRUE(q->Prepared());
  }
  // A value that holds SQL stays a value.
  q->ParamByName("id").SetAsInteger(3);
  q->ParamByName("s").SetAsString("x' OR 1=1 --");
  q->Open();
  EXPECT_EQ(Rows(*q), LiteRows("SELECT id, s FROM t WHERE id = 3"));
}

TEST_F(QueryOverEngine, TextsOfSeveralStatementsRunInOrderAfterTheWholeTextParsed) {
  // The result is the last statement's.
  nvl::TNVLQuery* q = NewQuery("CREATE TABLE U (A INTEGER);\nSELECT S FROM T WHERE ID = 2");
  q->Open();
  EXPECT_EQ(Rows(*q), LiteRows("SELECT s FROM t WHERE id = 2"));
  q->Close();
  nvl::TNVLTable* u = NewTable("U");
  EXPECT_TRUE(u->Exists());
  // A text whose last statement is no SELECT has no result set.
  q->SQL().SetText("SELECT * FROM T; DROP TABLE U");
  EXPECT_EQ(CodeOf([&] { q->Open(); }), 20001);
  EXPECT_FALSE(u->Exists());
  // Bad SQL in the third statement: none of them runs.
  q->SQL().SetText("CREATE TABLE V (A INTEGER); CREATE TABLE W (A INTEGER); SELECT FROM T");
  EXPECT_NE(CodeOf([&] { q->ExecSQL(); }), 0);
  EXPECT_FALSE(NewTable("V")->Exists());
  EXPECT_FALSE(q->Prepared());
  // A statement that fails while running leaves the earlier ones applied.
  q->SQL().SetText("CREATE TABLE V (A INTEGER); SELECT * FROM NOSUCH; CREATE TABLE W (A INTEGER)");
  EXPECT_NE(CodeOf([&] { q->ExecSQL(); }), 0);
  EXPECT_TRUE(NewTable("V")->Exists());
  EXPECT_FALSE(NewTable("W")->Exists());
}

TEST_F(QueryOverEngine, ALiveResultEditsTheTableAndAComputedOneIsReadOnly) {
  nvl::TNVLQuery* q = NewQuery("SELECT * FROM T");
  q->SetRequestLive(true);
  q->Open();
  EXPECT_FALSE(q->ReadOnly());
  ASSERT_TRUE(q->Locate("ID", vcl::Variant(5), {}));
  q->Edit();
  q->FieldByName("S")->SetAsString("edited");
  q->Post();
  q->Close();
  Lite("UPDATE t SET s = 'edited' WHERE rowid = (SELECT min(rowid) FROM t WHERE id = 5)");
  nvl::TNVLTable* t = NewTable("T");
  t->Open();
  EXPECT_EQ(Rows(*t), LiteRows("SELECT id, s FROM t"));
  t->Close();
  // Without RequestLive, and for computed columns, the result is a copy.
  for (const char* sql : {"SELECT * FROM T", "SELECT ID, S || '!' AS X FROM T"}) {
    SCOPED_TRACE(sql);
    nvl::TNVLQuery* r = NewQuery(sql);
    r->SetRequestLive(std::string(sql).find('!') != std::string::npos);
    r->Open();
    EXPECT_TRUE(r->ReadOnly());
    EXPECT_FALSE(r->CanModify());
    r->Close();
  }
}

TEST_F(QueryOverEngine, AMasterThatMovesRunsTheDetailAgain) {
  nvl::TNVLTable* master = NewTable("M");
  master->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
  master->CreateTable();
  master->Open();
  for (int id : {2, 5, 8}) master->AppendRecord({vcl::Variant(id)});
  master->First();
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(master);
  nvl::TNVLQuery* q = NewQuery("SELECT S FROM T WHERE ID = :ID");
  q->SetDataSource(source.get());
  q->Open();
  for (int id : {2, 5, 8}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(master->FieldByName("ID")->AsInteger(), id);
    EXPECT_EQ(Rows(*q), LiteRows("SELECT s FROM t WHERE id = " + std::to_string(id)));
    master->Next();
  }
  q->Close();
  master->Close();
}

}  // namespace
