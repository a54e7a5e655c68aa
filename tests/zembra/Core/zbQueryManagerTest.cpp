/*
 * Checks how query text written with neutral delimiters, braces for tables and square brackets for
 * fields, becomes a statement for a particular database, and how running it is logged. Static
 * builders compose neutral text from names and name/value lists, a manager replaces the delimiters
 * with those of its adapter, and the statement then runs through that adapter. Recording adapters
 * stand in for the database where only the text matters, and SQLite is used where the rows do. The
 * log tests share global settings and a replaceable clock, which their fixture sets up and puts
 * back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win/Timing.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbQueryManager.h"

namespace {

using namespace zb;
using vcl::Variant;

// Binary mode keeps the bare carriage returns of the log as they are on every platform. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The four delimiters are given in the order table open, table close, field open, field close, so
// {T} becomes <T> and [A] gets backticks in the first manager. Empty delimiters simply drop the
// brackets.
TEST(QueryManager, DelimiterSubstitutionAsATable) {
  auto angle = vcl::CreateUnowned<zbtest::TRecordingAdapter>();  // < > ` `
  auto quotes = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  auto none = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  TzbQueryManager a(angle.get());
  quotes->SetQuerySyntax({"\"", "\"", "\"", "\""});
  TzbQueryManager q(quotes.get());
  none->SetQuerySyntax({"", "", "", ""});
  TzbQueryManager n(none.get());
  // The copy is taken at creation: later changes do not reach the manager.
  quotes->SetQuerySyntax({"X", "X", "X", "X"});
  // The last row shows that brackets are not paired or nested: each one outside a literal is
  // replaced by itself, so four brackets give four backticks.
  struct Case {
    const TzbQueryManager& M;
    std::string In, Out;
  } cases[] = {
      {a, "SELECT 1 FROM x WHERE y = 2", "SELECT 1 FROM x WHERE y = 2"},
      {a, "SELECT [A] FROM {T} WHERE [B] = 1", "SELECT `A` FROM <T> WHERE `B` = 1"},
      {q, "{A}.[B]", "\"A\".\"B\""},
      {n, "{A}.[B]", "A.B"},
      // Literals are left alone, doubled quotes included.
      {a, "[N] = 'x]y{z}' AND [M] = 'it''s [m]'", "`N` = 'x]y{z}' AND `M` = 'it''s [m]'"},
      {a, "[[]]", "````"},
  };
  for (const Case& c : cases) {
    std::string s = c.In;
    // PrepareQuery rewrites its argument in place, hence the copy; the input stays available for
    // the failure message.
    c.M.PrepareQuery(s);
    EXPECT_EQ(s, c.Out) << c.In;
  }
}

TEST(QueryManager, StatementTextsAsATable) {
  // An empty list means no condition at all. For DeleteText that is a statement over the whole
  // table, so a caller must not pass an empty list by accident.
  const TFieldValues none;
  // Conditions are flat lists that alternate name and value: OwnerId, 5 becomes [OwnerId] = 5,
  // while a Null value switches to "is Null". The results still carry the neutral delimiters,
  // because the builders are static and know no adapter.
  struct Case {
    std::string Got, Want;
  } cases[] = {
      {TzbQueryManager::SelectText("T", {"ObjectId", "OwnerId"}, {Variant("OwnerId"), Variant(5)},
                                   "[RelationId] = 3"),
       "SELECT [ObjectId], [OwnerId] FROM {T} WHERE [OwnerId] = 5 AND [RelationId] = 3"},
      {TzbQueryManager::SelectText("T", {"A"}, none, ""), "SELECT [A] FROM {T}"},
      {TzbQueryManager::SelectText("T", {"A"}, none, "[B] > 1"), "SELECT [A] FROM {T} WHERE [B] > 1"},
      {TzbQueryManager::SelectText("T", {"A"}, {Variant("OwnerId"), Variant::Null()}, ""),
       "SELECT [A] FROM {T} WHERE [OwnerId] is Null"},
      {TzbQueryManager::SelectText(
           "T", {"A"}, {Variant("N"), Variant("O'Brien"), Variant("K"), Variant(int16_t{-7})}, ""),
       "SELECT [A] FROM {T} WHERE [N] = 'O''Brien' AND [K] = -7"},
      {TzbQueryManager::CountText("T", "ObjectId", {Variant("ClassId"), Variant(2)}, ""),
       "SELECT Count([ObjectId]) FROM {T} WHERE [ClassId] = 2"},
      {TzbQueryManager::DeleteText("L", {Variant("OwnerId"), Variant(1), Variant("RelationId"), Variant(4)}),
       "DELETE FROM {L} WHERE [OwnerId] = 1 AND [RelationId] = 4"},
      {TzbQueryManager::DeleteText("L", none), "DELETE FROM {L}"},
      {MakeListExpression({Variant("A"), Variant(1), Variant("B"), Variant::Null()}, " OR ", "is"),
       "[A] = 1 OR [B] is Null"},
      {MakeValue(Variant("")), "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
  // Refusal goes by the variant's type and not by its value: a 64-bit 1 is rejected although a
  // plain integer 1 is accepted.
  for (const Variant& bad : {Variant(1.5), Variant(int64_t{1}), Variant(true), Variant::FromDate(1.0)}) {
    try {
      MakeValue(bad);
      FAIL() << bad.VType();
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message(), "Неверный тип аргумента");
    }
  }
}

// Names are spliced between delimiters: one holding a delimiter, a bracket or a
// quote could end the name and add to the statement, so it is refused.
TEST(QueryManager, NamesThatCouldLeaveTheirDelimitersAreRefused) {
  const TFieldValues none;
  // The last name is built with an explicit length, since its embedded zero character would
  // otherwise cut it down to a harmless "A". Each name is then tried in the table, field and
  // condition positions.
  for (const std::string& bad :
       std::vector<std::string>{"A\" IS NOT NULL OR \"A", "A] = 1 OR [B", "T} WHERE 1 = 1 --", "O'Brien",
                                "{T", "[A", "A`", std::string("A\0B", 3)}) {
    EXPECT_THROW(TzbQueryManager::SelectText(bad, {"A"}, none, ""), vcl::Exception) << bad;
    EXPECT_THROW(TzbQueryManager::SelectText("T", {bad}, none, ""), vcl::Exception) << bad;
    EXPECT_THROW(TzbQueryManager::SelectText("T", {"A"}, {Variant(bad), Variant(1)}, ""), vcl::Exception)
        << bad;
    EXPECT_THROW(TzbQueryManager::CountText("T", bad, none, ""), vcl::Exception) << bad;
    EXPECT_THROW(TzbQueryManager::CountText(bad, "A", none, ""), vcl::Exception) << bad;
    EXPECT_THROW(TzbQueryManager::DeleteText(bad, none), vcl::Exception) << bad;
    EXPECT_THROW(TzbQueryManager::DeleteText("T", {Variant(bad), Variant::Null()}), vcl::Exception) << bad;
  }
  // Spaces and letters of any script are names like any other.
  EXPECT_EQ(TzbQueryManager::SelectText("Мои объекты", {"Имя поля"}, none, ""),
            "SELECT [Имя поля] FROM {Мои объекты}");
}

// The refusal reaches SQLite's table intact: a DELETE with such a name removes
// nothing.
TEST(QueryManager, ANameThatTriesToWidenADeleteLeavesTheTableIntact) {
  // Declared first and so destroyed last, after the connection that has a file open in it.
  nvltest::TempDir dir;
  auto a = zbtest::OpenSQLite(dir.File("n.db"));
  // These statements go straight to the adapter, past the substitution, so they must already use
  // SQLite's own quotes.
  a->ExecQuery("CREATE TABLE \"T\" (\"A\" INTEGER)");
  a->ExecQuery("INSERT INTO \"T\" VALUES (1), (2)");
  TzbQueryManager q(a.get());
  // With double quotes as delimiters the condition would read "A" IS NOT NULL OR "A" = 1, which
  // holds for both rows.
  EXPECT_THROW(q.DeleteRecords("T", {Variant("A\" IS NOT NULL OR \"A"), Variant(1)}), vcl::Exception);
  EXPECT_EQ(q.CountRecords("T", "A", TFieldValues(), ""), 2);
}

// The log name, the switch and the last statement are globals, so they are set before and the
// first two reset after each test. The clock reads FTicks, which makes logged durations exact.
class QueryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    QueryLogFileName = FDir.File("host.zbl");
    vcl::SetTickCountSource([this] { return FTicks; });
    WriteToLogEnabled = false;
    LastSQL.clear();
  }
  void TearDown() override {
    // The installed function captures this fixture and would be left pointing at a destroyed
    // object if it stayed in place.
    vcl::SetTickCountSource(nullptr);
    QueryLogFileName.clear();
    WriteToLogEnabled = false;
  }
  nvltest::TempDir FDir;
  uint32_t FTicks = 1000;
};

// "Затрачено времени: " in Windows-1251.
const std::string kSpent = "\xC7\xE0\xF2\xF0\xE0\xF7\xE5\xED\xEE \xE2\xF0\xE5\xEC\xE5\xED\xE8: ";

TEST_F(QueryLog, EntriesByteForByte) {
  auto rec = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  TzbQueryManager m(rec.get());
  m.OpenQuery("SELECT [A] FROM {T}", nullptr, false);  // logging off: nothing
  EXPECT_EQ(LastSQL, "SELECT `A` FROM <T>");
  EXPECT_FALSE(vcl::FileExists(QueryLogFileName));

  WriteToLogEnabled = true;
  // The clock moves while the adapter is opening the query, from 1000 to 1042, which is the 42 ms
  // expected below. Clearing the hook afterwards leaves the DELETE with 0 ms.
  rec->OnOpenQuery = [this] { FTicks += 42; };
  m.OpenQuery("SELECT [Имя] FROM {T}", nullptr, false);
  rec->OnOpenQuery = nullptr;
  m.ExecQuery("DELETE FROM {T}");
  // The fixed statements are never logged and leave LastSQL alone.
  m.DeleteRecords("T", {Variant("A"), Variant(1)});
  EXPECT_EQ(LastSQL, "SELECT `Имя` FROM <T>");
  // LastSQL keeps the Cyrillic name as written, whereas the file holds it in Windows-1251, one
  // byte a letter. A bare carriage return opens the entry and separates its parts; only the end
  // has a line feed.
  std::string want = "\r" + kSpent + "42 ms\rSELECT `\xC8\xEC\xFF` FROM <T>\r\n" + "\r" + kSpent +
                     "0 ms\rDELETE FROM <T>\r\n";
  EXPECT_EQ(ReadFile(QueryLogFileName), want);

  // A failure is logged whatever the switch says; with logging off it shows 0 ms.
  WriteToLogEnabled = false;
  rec->FailWith = "no such table: T";
  EXPECT_THROW(m.OpenQuery("SELECT * FROM {Bad}", nullptr, false), vcl::Exception);
  // The statement is remembered even when it fails, so an error handler can still show it.
  EXPECT_EQ(LastSQL, "SELECT * FROM <Bad>");
  want += "\r" + kSpent + "0 ms\rSELECT * FROM <Bad>\rError: no such table: T\r\n";
  EXPECT_EQ(ReadFile(QueryLogFileName), want);
  WriteToLogEnabled = true;
  rec->OnOpenQuery = [this] { FTicks += 7; };
  EXPECT_THROW(m.OpenQuery("SELECT 1", nullptr, false), vcl::Exception);
  want += "\r" + kSpent + "7 ms\rSELECT 1\rError: no such table: T\r\n";
  EXPECT_EQ(ReadFile(QueryLogFileName), want);

  // A host writes its own lines the same way.
  EXPECT_TRUE(WriteToLog("host line\r\n"));
  EXPECT_EQ(ReadFile(QueryLogFileName), want + "host line\r\n");
}

// The log is a side channel: a missing folder may neither make a good statement fail nor replace
// the database's own error with one about the file.
TEST_F(QueryLog, AnUnwritableLogNeverChangesTheOutcome) {
  QueryLogFileName = FDir.File("missing-folder/host.zbl");
  auto rec = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  TzbQueryManager m(rec.get());
  WriteToLogEnabled = true;
  EXPECT_NO_THROW(m.OpenQuery("SELECT 1", nullptr, false));
  EXPECT_NO_THROW(m.ExecQuery("DELETE FROM {T}"));
  rec->FailWith = "boom";
  try {
    m.OpenQuery("SELECT 2", nullptr, false);
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "boom");
  }
  EXPECT_FALSE(WriteToLog("x"));
  // All three statements reached the adapter, the failing one included.
  EXPECT_EQ(rec->Statements.size(), 3u);
}

TEST(QueryLogName, ExecutableWithZblExtension) {
  const std::string name = GetQueryLogFileName();
  // The leading slash makes the comparison cover the whole file name. A result shorter than the
  // expected ending would make substr throw, which fails the test too.
  EXPECT_EQ(name.substr(name.size() - std::string("/zembra_tests.zbl").size()), "/zembra_tests.zbl");
}

}  // namespace
