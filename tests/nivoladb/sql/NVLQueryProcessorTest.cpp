// The query component over the SQL layer's processor: the processor that
// loading the library installs, the error without one, and parameters, rows
// affected and results of the real processor run by the query (its statements
// those of the test processor).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLQueryProcessor.h"
#include "tests/support/SQLTestStatements.h"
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

}  // namespace
