// The query component over a fake SQL processor: what reaches the processor
// (text, flags, typed parameter values), the prepare and unprepare life with
// its rows-affected count, the prepare errors, and a result cursor shown as
// the query's records.
#include <gtest/gtest.h>

#include <fstream>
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
  // Each fake adds to Created when it is built and to Freed when it is destroyed, so equal counts
  // mean that no processor is alive. Runs also counts the runs that fail.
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

// The factory lambda captures nothing, so the fakes find the record of the current test through
// this pointer. It is set in SetUp and must stay valid until the last fake is destroyed.
TSeen* Seen = nullptr;

class TFakeProcessor : public nvl::INVLSQLProcessor {
 public:
  // The fake keeps a reference to the query that made it, because it needs the query's database
  // session when it opens a result.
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
    // A blob is copied by pointer and size, since it may contain zero bytes. Other values are
    // recorded as text, and a NULL leaves the text empty.
    if (!p.Null && value.DataType() == nvl::bftBlob)
      p.Text.assign(static_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
    Seen->Params.push_back(p);
  }
  nvl::TNVLCursor* OpenQuery() override {
    Run();
    if (Seen->ResultTable.empty()) return nullptr;
    // The result is a real engine cursor on the query's own session. FCursor keeps the ownership
    // and the caller gets a plain pointer, which is valid until the next run or until the
    // processor is destroyed.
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
  // Drops the previous result and its row count before anything can fail, so a run that throws
  // leaves no cursor and a count of 0. The run is counted before the throw.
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
    // The factory is global, so the one found here is kept and put back in TearDown for the tests
    // that follow.
    FSavedFactory = nvl::SQLProcessorFactory;
    nvl::SQLProcessorFactory = [](nvl::TNVLQuery& query) -> std::unique_ptr<nvl::INVLSQLProcessor> {
      return std::make_unique<TFakeProcessor>(query);
    };
  }
  void TearDown() override {
    // The queries are freed, last one first, while Seen is still set: freeing a query can destroy
    // its fake processor, whose destructor writes through that pointer.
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
    // Setting the text already builds the parameter collection, so a test can bind parameters
    // right after this call without preparing the query.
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
    // The ID is the position plus one: {"a", "b"} gives the rows (1, a) and (2, b).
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
  // The value contains a quote and a second statement. If it were pasted into the text, the
  // comparison of the SQL below would fail.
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
  // The count tells the stages apart: -1 before anything has run, 0 after Prepare, 3 after the
  // run. It is still 3 after UnPrepare, when the processor is gone, so the query has to hold its
  // own copy.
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
  // No flag may stay behind from the implicit prepare, just as no processor does.
  EXPECT_EQ(q->DBFlags(), 0);
  EXPECT_EQ(FSeen.Created, FSeen.Freed);
}

TEST_F(QueryTest, PrepareErrorsAndAFailedRunLeaveTheQueryUsable) {
  nvl::TNVLQuery* q = NewQuery("");
  // An empty text is refused with a different code by each call: 20034 when executing, 30142 when
  // preparing.
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 20034);
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), 30142);
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->DBFlags(), 0);

  MakeTable({"a", "b"});
  q->SQL().SetText("SELECT * FROM t");
  FSeen.ResultTable = "t";
  // The failure comes from the run, after the processor was made. Open therefore has to undo its
  // own prepare, which the four checks after it confirm before the same query is opened again.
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
  // An open query can be neither prepared nor executed; it has to be closed first.
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), 30141);
  EXPECT_THROW(q->ExecSQL(), vcl::EDatabaseError);
  // A read-only result is refreshed by running the statement again.
  const int32_t runs = FSeen.Runs;
  q->Refresh();
  EXPECT_EQ(FSeen.Runs, runs + 1);
  EXPECT_EQ(q->RecordCount(), 2);
  q->Close();
  EXPECT_EQ(FSeen.Created, FSeen.Freed);
}

TEST_F(QueryTest, ParametersFollowTheTextAndKeepTheirValues) {
  nvl::TNVLQuery* q = NewQuery("SELECT * FROM t WHERE ID = :p");
  q->ParamByName("p").SetAsInteger(5);
  // Parameters are matched by name when the text changes: p is in both texts and keeps its 5,
  // while q is new and starts as NULL.
  q->SQL().SetText("SELECT * FROM t WHERE ID > :p AND NAME = :q");
  ASSERT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->ParamByName("p").AsInteger(), 5);
  EXPECT_TRUE(q->ParamByName("q").IsNull());
  EXPECT_THROW(q->ParamByName("gone"), vcl::EDatabaseError);

  // A colon alone between double quotes stays in the text and makes nothing.
  q->SQL().SetText("SELECT \":\", :a FROM t");
  ASSERT_EQ(q->ParamCount(), 1);
  // Text() holds the statement with the named marker replaced by '?', while the colon in quotes
  // stays. The string list ends its line with a carriage return and line feed, so the expected
  // text does too.
  EXPECT_EQ(q->Text(), "SELECT \":\", ? FROM t\r\n");

  // Without ParamCheck the collection is left alone and the text is taken as is.
  q->ParamCheck = false;
  // The collection is now a, left from the previous text, and Param1. The marker :z adds nothing,
  // so the count is 2, and Text() is the unchanged SQL.
  q->Params().CreateParam(vcl::ftInteger, "Param1", vcl::ptInput).SetAsInteger(9);
  q->SQL().SetText("SELECT * FROM t WHERE ID = :z OR ID = ?");
  ASSERT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->Params()[0].Name, "a");
  EXPECT_EQ(q->Text(), q->SQL().Text());

  // A change of the text disconnects: closed and unprepared.
  q->Prepare();
  // Read after Prepare, so it includes the processor now in use. Freed reaching this number means
  // that changing the text destroyed it.
  const int32_t created = FSeen.Created;
  q->SQL().SetText("SELECT 1 FROM t");
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(FSeen.Freed, created);
  vcl::TStringList same;
  same.SetText("SELECT 1 FROM t");
  q->Prepare();
  q->SetQuery(same);  // the same text: still prepared
  EXPECT_TRUE(q->Prepared());
}

TEST_F(QueryTest, AMasterThatMovesRunsTheQueryAgainWithItsValues) {
  MakeTable({"a", "b"});
  nvl::TNVLTable* master = NewTable("m");
  master->FieldDefs().Add("ID", vcl::ftInteger, 0, false);
  master->CreateTable();
  master->Open();
  master->AppendRecord({1});
  master->AppendRecord({2});
  // The master ends with a NULL key, so that the last step of the walk tests a NULL parameter. The
  // walk starts from the record with ID 1.
  master->AppendRecord({vcl::Variant::Null()});
  master->First();
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(master);

  nvl::TNVLQuery* q = NewQuery("SELECT * FROM t WHERE ID = :ID");
  // The parameter has no value set by hand, so it is filled from the master field of the same
  // name, both on opening and each time the master moves.
  q->SetDataSource(source.get());
  FSeen.ResultTable = "t";
  q->Open();
  ASSERT_EQ(FSeen.Params.size(), 1u);
  EXPECT_EQ(FSeen.Params[0].Text, "1");
  const int32_t runs = FSeen.Runs;
  master->Next();
  EXPECT_EQ(FSeen.Runs, runs + 1);
  EXPECT_EQ(FSeen.Params[0].Text, "2");
  EXPECT_TRUE(q->Active());
  // A NULL master value becomes an integer NULL.
  master->Next();
  EXPECT_TRUE(FSeen.Params[0].Null);
  // The NULL still needs a type. It is sent as a 32-bit integer, which agrees with the ftInteger
  // type of the parameter.
  EXPECT_EQ(FSeen.Params[0].Type, nvl::bftSignedInt32);
  EXPECT_EQ(q->ParamByName("ID").DataType, vcl::ftInteger);

  std::vector<vcl::TField*> masterFields, detailFields;
  q->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master->FieldByName("ID"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], q->FieldByName("ID"));

  // A value given by hand is kept.
  q->ParamByName("ID").SetAsInteger(42);
  master->First();
  EXPECT_EQ(FSeen.Params[0].Text, "42");

  // The master cannot take the query as its own master.
  auto back = vcl::CreateUnowned<vcl::TDataSource>();
  back->SetDataSet(q);
  EXPECT_THROW(master->SetDataSource(back.get()), vcl::EDatabaseError);
  q->Close();
  // The data source is a local and goes away at the end of the test, while the query is freed
  // later in TearDown, so the link is cut here.
  q->SetDataSource(nullptr);
}

TEST_F(QueryTest, OpeningNeverAsksTheRepairQuestion) {
  MakeTable({"a"});
  // The file has to be closed before its header is changed from outside.
  nvl::Session()->CloseDatabase(HeldDatabase());
  FDatabase->Close();
  // Mark the file as not closed correctly.
  {
    std::fstream f(FFile, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t header[76];
    f.read(reinterpret_cast<char*>(header), sizeof header);
    header[42] = nvl::NVLStateWriting;
    // A file stream needs a seek between reading and writing. The whole block goes back to the
    // start of the file with only byte 42 changed.
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  int32_t questions = 0;
  // Answering yes keeps a question from stopping the test; it is only counted.
  vcl::DialogHooks().Confirm = [&](const std::string&) { return ++questions, true; };
  nvl::TNVLQuery* q = NewQuery("SELECT * FROM t");
  FSeen.ResultTable = "t";
  q->Open();
  EXPECT_EQ(questions, 0);
  // The question must not be avoided by leaving SilentMode switched on in the user's database
  // component.
  EXPECT_FALSE(FDatabase->SilentMode);
  EXPECT_EQ(q->RecordCount(), 1);
}

TEST_F(QueryTest, StoredFormKeepsTheTextTheParametersAndTheDataBlock) {
  nvl::TNVLQuery* q = NewQuery("SELECT * FROM t\nWHERE ID = :id AND NAME = :name AND X = :x");
  q->SetName("Query1");
  q->SetRequestLive(true);
  q->ParamByName("id").SetAsInteger(-12);
  q->ParamByName("name").SetValue(vcl::Variant(std::u16string(u"\u041f\u0440\u0438 'x'")));
  // 0.1 has no exact binary form, and the string below holds bytes outside plain ASCII text, so
  // both show whether the stored form loses anything. The parameter d gets no value and has to
  // come back as NULL.
  q->Params().CreateParam(vcl::ftFloat, "f", vcl::ptInput).SetAsFloat(0.1);
  q->Params().CreateParam(vcl::ftString, "s", vcl::ptInput).SetAsString(std::string("a\xff\x01", 3));
  q->Params().CreateParam(vcl::ftDateTime, "d", vcl::ptInput);
  // The literal is split because a hex escape takes all hex digits that follow, and the "da" of
  // "data" would be read as part of it. The length 6 is given because the first byte is zero,
  // where a plain C string would end.
  q->SetBinaryData(
      std::string("\x00\xfe"
                  "data",
                  6));

  const std::string text = vcl::TWriter(*q).WriteRoot();
  auto* r = vcl::Create<nvl::TNVLQuery>(nullptr);
  vcl::TReader(*r).ReadRoot(vcl::ParseComponentText(text));
  // This component is not in FQueries, so the guard frees it, also when an ASSERT leaves the test
  // early.
  std::unique_ptr<nvl::TNVLQuery, void (*)(nvl::TNVLQuery*)> guard(r, [](nvl::TNVLQuery* x) { x->Free(); });

  EXPECT_EQ(r->SQL().Text(), q->SQL().Text());
  EXPECT_EQ(r->DatabaseName(), q->DatabaseName());
  EXPECT_TRUE(r->RequestLive());
  EXPECT_TRUE(r->HasBinaryData());
  EXPECT_EQ(r->BinaryData(), q->BinaryData());
  ASSERT_EQ(r->ParamCount(), q->ParamCount());
  for (int32_t i = 0; i < q->ParamCount(); ++i) {
    SCOPED_TRACE(q->Params()[i].Name);
    EXPECT_EQ(r->Params()[i].Name, q->Params()[i].Name);
    EXPECT_EQ(r->Params()[i].DataType, q->Params()[i].DataType);
    EXPECT_EQ(r->Params()[i].ParamType, q->Params()[i].ParamType);
    // Bound is stored as well, so that a parameter without a value can be told from one that was
    // set.
    EXPECT_EQ(r->Params()[i].Bound, q->Params()[i].Bound);
    EXPECT_EQ(r->Params()[i].Value().VType(), q->Params()[i].Value().VType());
    EXPECT_EQ(r->Params()[i].IsNull(), q->Params()[i].IsNull());
    // Wide text is compared as wide text, without going through the conversion of AsString.
    if (q->Params()[i].Value().VType() == vcl::varOleStr) {
      EXPECT_EQ(r->Params()[i].Value().AsWideString(), q->Params()[i].Value().AsWideString());
    } else if (!q->Params()[i].IsNull()) {
      EXPECT_EQ(r->Params()[i].AsString(), q->Params()[i].AsString());
    }
  }
  // A query without parameters or data block stores neither.
  nvl::TNVLQuery* plain = NewQuery("");
  const std::string bare = vcl::TWriter(*plain).WriteRoot();
  EXPECT_EQ(bare.find("ParamData"), std::string::npos);
  EXPECT_EQ(bare.find("Data ="), std::string::npos);
  // Changing the text drops the data block.
  r->SQL().SetText("SELECT 2 FROM t");
  EXPECT_FALSE(r->HasBinaryData());
}

TEST_F(QueryTest, ProviderSupport) {
  struct TCase {
    const char* SQL;
    const char* Table;
    const char* OrderFields;  // nullptr: no order
    const char* DescFields;
  };
  // A table name is given only for a single plain table. A list, a join, a subquery and an UPDATE
  // give an empty one. Quotes, brackets, qualifiers and comments are removed: "order by a, t.b
  // DESC" becomes the fields a;b with b descending, and ORDER BY 2 keeps its number as "2".
  const TCase cases[] = {
      {"SELECT * FROM orders", "orders", nullptr, ""},
      {"select a, b from \"My Table\" where a = 1 order by a, t.b DESC", "My Table", "a;b", "b"},
      {"SELECT * FROM [x y] ORDER BY 2", "x y", "2", ""},
      {"SELECT * FROM 'data.nvl'.items", "items", nullptr, ""},
      {"SELECT * FROM a, b", "", nullptr, ""},
      {"SELECT * FROM a JOIN b ON a.x = b.x ORDER BY a.x + 1", "", nullptr, ""},
      {"SELECT * FROM (SELECT * FROM a) s", "", nullptr, ""},
      {"-- FROM comment\nSELECT 1 FROM one /* FROM two */", "one", nullptr, ""},
      {"UPDATE t SET a = 1", "", nullptr, ""},
  };
  nvl::TNVLQuery* q = NewQuery("");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    q->PSSetCommandText(c.SQL);
    EXPECT_EQ(q->PSGetTableName(), c.Table);
    // The caller owns the returned definition, and a null pointer means that the statement has no
    // usable order.
    std::unique_ptr<vcl::TIndexDef> order(q->PSGetDefaultOrder());
    if (!c.OrderFields) {
      EXPECT_EQ(order, nullptr);
      continue;
    }
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields, c.OrderFields);
    EXPECT_EQ(order->DescFields, c.DescFields);
  }
  // An empty text leaves the SQL alone.
  q->PSSetCommandText("");
  EXPECT_EQ(q->SQL().Text(), "UPDATE t SET a = 1\r\n");

  vcl::TParams given;
  given.CreateParam(vcl::ftInteger, "v", vcl::ptInput).SetAsInteger(3);
  // The given collection replaces the one the query had, so only v is left.
  q->PSSetParams(given);
  ASSERT_EQ(q->PSGetParams(), &q->Params());
  ASSERT_EQ(q->ParamCount(), 1);
  EXPECT_EQ(q->ParamByName("v").AsInteger(), 3);
  FSeen.RowsPerRun = 2;
  q->PSExecute();
  EXPECT_EQ(q->GetRowsAffected(), 2);
  // The text is still the UPDATE without markers. The processor is given the parameters of the
  // collection all the same.
  EXPECT_EQ(FSeen.Params[0].Text, "3");
}

}  // namespace
