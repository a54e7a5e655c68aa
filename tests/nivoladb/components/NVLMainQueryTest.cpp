// The query component over a fake SQL processor: what reaches the processor
// (text, flags, typed parameter values), the prepare and unprepare life with
// its rows-affected count, the prepare errors, and a result cursor shown as
// the query's records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLVariant.h"
#include "tests/support/TableFixture.h"

using nvltest::CodeOf;

namespace {

// What the fake processors of one test saw.
struct TSeen {
  int32_t Created = 0;
  int32_t Freed = 0;
  int32_t Runs = 0;
  std::string SQL;
  bool RequestLive = false;
  bool InMemory = false;
  // Name, NULL flag, storage type and text of each parameter of the last run.
  struct TParamSeen {
    std::string Name;
    bool Null = true;
    nvl::TNVLBaseFieldType Type = nvl::bftUnknown;
    std::string Text;
  };
  std::vector<TParamSeen> Params;
  // Set by the test: what the runs do.
  int64_t RowsPerRun = 0;
  std::string ResultTable;  // a table of the query's database opened as the result
  bool ResultReadOnly = true;
  bool FailRun = false;
};

TSeen* Seen = nullptr;

class TFakeProcessor : public nvl::INVLSQLProcessor {
 public:
  explicit TFakeProcessor(nvl::TNVLQuery& query) : FQuery(query) { ++Seen->Created; }
  ~TFakeProcessor() override { ++Seen->Freed; }
  void SetRequestLive(bool value) override { Seen->RequestLive = value; }
  void SetInMemory(bool value) override { Seen->InMemory = value; }
  void PrepareStatement(const std::string& sql) override { Seen->SQL = sql; }
  void ClearParams() override { Seen->Params.clear(); }
  void AddParam(const std::string& name, const nvl::TNVLVariant& value) override {
    TSeen::TParamSeen p;
    p.Name = name;
    p.Null = value.GetIsNull();
    p.Type = value.DataType();
    if (!p.Null && value.DataType() != nvl::bftBlob) p.Text = value.GetDataAsString();
    if (!p.Null && value.DataType() == nvl::bftBlob)
      p.Text.assign(static_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
    Seen->Params.push_back(p);
  }
  nvl::TNVLCursor* OpenQuery() override {
    Run();
    if (Seen->ResultTable.empty()) return nullptr;
    FCursor = std::make_unique<nvl::TNVLLocalCursor>();
    FCursor->Session = FQuery.GetDBHandle();
    FCursor->TableName = Seen->ResultTable;
    FCursor->OpenTableByFieldDefs(FFieldDefs, FIndexDefs, FConstraintDefs);
    return FCursor.get();
  }
  nvl::TNVLCursor* ExecuteQuery() override {
    Run();
    return nullptr;
  }
  int64_t RowsAffected() const override { return FRows; }
  bool ReadOnly() const override { return Seen->ResultReadOnly; }

 private:
  void Run() {
    FCursor.reset();
    FRows = 0;
    ++Seen->Runs;
    if (Seen->FailRun) throw nvl::ENVLException(10406, "Unexpected token 'x' found at line 1, column 1");
    FRows = Seen->RowsPerRun;
  }
  nvl::TNVLQuery& FQuery;
  int64_t FRows = 0;
  std::unique_ptr<nvl::TNVLLocalCursor> FCursor;
  nvl::TNVLFieldDefs FFieldDefs;
  nvl::TNVLIndexDefs FIndexDefs;
  nvl::TNVLConstraintDefs FConstraintDefs;
};

class QueryTest : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    Seen = &FSeen;
    FSavedFactory = nvl::SQLProcessorFactory;
    nvl::SQLProcessorFactory = [](nvl::TNVLQuery& query) -> std::unique_ptr<nvl::INVLSQLProcessor> {
      return std::make_unique<TFakeProcessor>(query);
    };
  }
  void TearDown() override {
    for (auto it = FQueries.rbegin(); it != FQueries.rend(); ++it) (*it)->Free();
    FQueries.clear();
    nvl::SQLProcessorFactory = FSavedFactory;
    Seen = nullptr;
    TableTest::TearDown();
  }

  nvl::TNVLQuery* NewQuery(const std::string& sql) {
    auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
    FQueries.push_back(q);
    q->SetDatabaseName(FDatabaseName);
    q->SQL().SetText(sql);
    return q;
  }

  // Table "t" (ID integer, NAME string) with the given names.
  void MakeTable(const std::vector<std::string>& names) {
    nvl::TNVLTable* t = NewTable("t");
    t->FieldDefs().Add("ID", vcl::ftInteger, 0, false);
    t->FieldDefs().Add("NAME", vcl::ftString, 20, false);
    t->CreateTable();
    t->Open();
    for (size_t i = 0; i < names.size(); ++i) t->AppendRecord({static_cast<int32_t>(i + 1), names[i]});
    t->Close();
  }

  TSeen FSeen;

 private:
  std::vector<nvl::TNVLQuery*> FQueries;
  nvl::TNVLSQLProcessorFactory FSavedFactory = nullptr;
};

TEST_F(QueryTest, ParametersReachTheProcessorAsTypedValuesByNameAndPosition) {
  nvl::TNVLQuery* q = NewQuery("UPDATE t SET NAME = :n WHERE ID = :id OR ID = ? OR NAME = \":\"");
  // ":n" and ":id" are markers; the colon between double quotes is not.
  ASSERT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->Params()[0].Name, "n");
  EXPECT_EQ(q->Params()[1].Name, "id");
  q->ParamByName("n").SetAsString("x'; DROP TABLE t; --");
  q->ParamByName("id").SetAsInteger(7);
  // The '?' takes the next parameter of the collection.
  q->Params().CreateParam(vcl::ftTime, "Param1", vcl::ptInput);
  q->ExecSQL();

  // The text reaches the processor as written; values only as values.
  EXPECT_EQ(FSeen.SQL, q->SQL().Text());
  ASSERT_EQ(FSeen.Params.size(), 3u);
  EXPECT_EQ(FSeen.Params[0].Name, "n");
  EXPECT_FALSE(FSeen.Params[0].Null);
  EXPECT_EQ(FSeen.Params[0].Text, "x'; DROP TABLE t; --");
  EXPECT_EQ(FSeen.Params[1].Type, nvl::bftSignedInt32);
  EXPECT_EQ(FSeen.Params[1].Text, "7");
  // A NULL time parameter arrives as a NULL of the time storage type.
  EXPECT_TRUE(FSeen.Params[2].Null);
  EXPECT_EQ(FSeen.Params[2].Type, nvl::bftTime);
}

TEST_F(QueryTest, RowsAffectedThroughTheQueryLife) {
  nvl::TNVLQuery* q = NewQuery("UPDATE t SET NAME = 'a'");
  EXPECT_EQ(q->GetRowsAffected(), -1);
  FSeen.RowsPerRun = 3;
  q->Prepare();
  EXPECT_EQ(q->GetRowsAffected(), 0);
  q->ExecSQL();
  EXPECT_TRUE(q->Prepared());
  EXPECT_EQ(q->GetRowsAffected(), 3);
  q->UnPrepare();
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->GetRowsAffected(), 3);
  EXPECT_EQ(FSeen.Created, FSeen.Freed);

  // Executing without Prepare unprepares at its end and keeps the count.
  FSeen.RowsPerRun = 5;
  q->ExecSQL();
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->GetRowsAffected(), 5);
  EXPECT_EQ(q->DBFlags(), 0);
  EXPECT_EQ(FSeen.Created, FSeen.Freed);
}

TEST_F(QueryTest, PrepareErrorsAndAFailedRunLeaveTheQueryUsable) {
  nvl::TNVLQuery* q = NewQuery("");
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 20034);
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), 30142);
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->DBFlags(), 0);

  MakeTable({"a", "b"});
  q->SQL().SetText("SELECT * FROM t");
  FSeen.ResultTable = "t";
  FSeen.FailRun = true;
  EXPECT_EQ(CodeOf([&] { q->Open(); }), 10406);
  EXPECT_FALSE(q->Active());
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->DBFlags(), 0);
  EXPECT_EQ(FSeen.Created, FSeen.Freed);

  FSeen.FailRun = false;
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_TRUE(q->ReadOnly());
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), 30141);
  EXPECT_THROW(q->ExecSQL(), vcl::EDatabaseError);
  q->Close();
  EXPECT_EQ(FSeen.Created, FSeen.Freed);
}

}  // namespace
