// Filters, FindFirst/FindNext, Locate, Lookup and the any-record test of the
// table component through the real expression engine, on MEMORY and on a disk
// file, against brute force over the rows the test wrote.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "platform/rtl/DateUtils.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// Ids run from 1 to kRows, and SetUp derives each column from the id by remainders. Several tests
// name fixed ids, such as 30 and 22, so a smaller count would break them.
constexpr int kRows = 60;

// One written row as the test remembers it. An empty optional means the column is NULL in the
// table.
struct TModel {
  int32_t Id;
  std::string Name;
  std::optional<int32_t> Score;
  std::optional<int32_t> Day;  // days after 2004-01-01
  std::optional<std::string> Note;
};

vcl::TDateTime Base() { return vcl::EncodeDate(2004, 1, 1); }

// The parameter picks the store: true runs a test on disk, false in memory. Each test gets a
// freshly written table and compares what T shows with the same condition worked out over Model.
class ExpressionDataSet : public nvltest::TableTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Rows are written through the engine session, which is then released, and read back through the
  // table component T. A failed assertion here also keeps the test body from running.
  void SetUp() override {
    TableTest::SetUp();
    if (GetParam()) {
      UseStore(nvltest::TStore::Disk);
    } else {
      UseDatabase(false);
      UseStore(nvltest::TStore::Memory);
    }
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "NAME", nvl::aftString, 20);
    nvltest::AddField(fields, "SCORE", nvl::aftInteger);
    nvltest::AddField(fields, "DAY", nvl::aftDate);
    nvltest::AddField(fields, "NOTE", nvl::aftMemo);
    nvltest::AddIndex(indexes, "PK", "ID")->Primary = true;
    nvl::AddConstraintForIndex(*indexes.GetDef(0), constraints);
    {
      nvltest::TDataSet ds(Engine(), "EXPR");
      ds.Create(fields, indexes, constraints);
    }
    nvltest::TDataSet ds(Engine(), "EXPR");
    ds.Open();
    for (int32_t i = 1; i <= kRows; ++i) {
      // Odd ids get a capital P and even ids a small one (P1, p2, P3), so case-sensitive and
      // case-insensitive searches give different rows.
      TModel m{i, (i % 2 ? "P" : "p") + std::to_string(i), {}, {}, {}};
      // Every seventh row has no score; the others hold the last digit of the id, so row 13 scores
      // 3 and row 14 is NULL.
      if (i % 7) m.Score = i % 10;
      // Row 5 has no day, while row 9 gets 0, which is the base date itself and not NULL.
      if (i % 5) m.Day = i % 9;
      // Row 2 holds "note 22" and row 10 "note 110"; rows divisible by three have no note.
      if (i % 3) m.Note = "note " + std::to_string(i * 11);
      Model.push_back(m);
      ds.Append();
      ds.SetInt("ID", i);
      ds.SetText("NAME", m.Name);
      ds.SetInt("SCORE", m.Score ? std::optional<int64_t>(*m.Score) : std::nullopt);
      // Without a day the variant is stored untouched, which is how the NULL gets into the field.
      nvl::TNVLVariant day;
      if (m.Day) day.SetDataAsTDate(Base() + *m.Day);
      ds.Cursor.SetFieldValue(day, ds.FieldNo("DAY"), false, ds.Buffer);
      if (m.Note) ds.WriteBlob("NOTE", *m.Note);
      ASSERT_EQ(ds.Post(), 0);
    }
    ds.Close();
    ReleaseEngine();
    T = NewTable("EXPR");
    // Walking by the primary key gives ascending ids, the order in which Model was filled. The
    // tests compare whole vectors, so the order counts.
    T->SetIndexName("PK");
    T->Open();
  }

  // A table of two columns, made through the engine session.
  void CreateTwoColumns(const std::string& table, const std::string& first, nvl::TNVLAdvancedFieldType firstType,
                        const std::string& second, nvl::TNVLAdvancedFieldType secondType) {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, first, firstType);
    nvltest::AddField(fields, second, secondType);
    nvltest::TDataSet create(Engine(), table);
    create.Create(fields, indexes, constraints);
  }

  // Moves T through all rows that pass the current filter and leaves it at the end, so a position
  // found earlier is lost.
  std::vector<int32_t> Visible() {
    std::vector<int32_t> ids;
    for (T->First(); !T->Eof(); T->Next()) ids.push_back(T->FieldByName("ID")->AsInteger());
    return ids;
  }
  std::vector<int32_t> Brute(const std::function<bool(const TModel&)>& keep) const {
    std::vector<int32_t> ids;
    for (const TModel& m : Model)
      if (keep(m)) ids.push_back(m.Id);
    return ids;
  }
  // Searching backwards from position 0 can only match at the very start, so this tests the prefix
  // without scanning the string.
  static bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
  static std::string Upper(std::string s) {
    // The cast to unsigned char matters because toupper is undefined for negative values, which a
    // plain char may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  std::vector<TModel> Model;
  nvl::TNVLTable* T = nullptr;
};

TEST_P(ExpressionDataSet, FilterOptionsSelectWhatBruteForceSelects) {
  struct TCase {
    const char* Text;
    vcl::TFilterOptions Options;
    std::function<bool(const TModel&)> Keep;
  };
  // Keep spells out the NULL rules in C++. Against a number a NULL comparison is false, so row 7
  // fails SCORE <> 2 but passes NOT (SCORE > 3). Against a DATE literal NULL sorts lowest, so a
  // row without a day passes the < test. Days count from 0: 2004-01-05 is day 4, and day 1 plus 1
  // gives 2004-01-03.
  const TCase cases[] = {
      {"NAME = 'P1*'", 0, [](const TModel& m) { return StartsWith(m.Name, "P1"); }},
      {"NAME = 'P1*'", vcl::foCaseInsensitive, [](const TModel& m) { return StartsWith(Upper(m.Name), "P1"); }},
      {"NAME = 'P1*'", vcl::foNoPartialCompare, [](const TModel&) { return false; }},
      {"name = 'p12'", vcl::foCaseInsensitive, [](const TModel& m) { return m.Id == 12; }},
      {"[Score] > 3 AND score < 6", 0, [](const TModel& m) { return m.Score && *m.Score > 3 && *m.Score < 6; }},
      {"NOT (SCORE > 3)", 0, [](const TModel& m) { return !m.Score || *m.Score <= 3; }},
      {"SCORE <> 2", 0, [](const TModel& m) { return m.Score && *m.Score != 2; }},
      {"SCORE IS NULL OR EXPR.ID = 1", 0, [](const TModel& m) { return !m.Score || m.Id == 1; }},
      {"[DAY] >= DATE '2004-01-05'", 0, [](const TModel& m) { return m.Day && *m.Day >= 4; }},
      {"`DAY` < DATE '2004-01-03'", 0, [](const TModel& m) { return !m.Day || *m.Day < 2; }},
      {"[DAY] + 1 = DATE '2004-01-03'", 0, [](const TModel& m) { return m.Day && *m.Day == 1; }},
      {"NOTE LIKE '%22'", 0,
       [](const TModel& m) { return m.Note && m.Note->size() >= 2 && m.Note->substr(m.Note->size() - 2) == "22"; }},
      {"NOTE IS NULL", 0, [](const TModel& m) { return !m.Note; }},
      {"UPPER(NOTE) = 'NOTE 110'", 0, [](const TModel& m) { return m.Note && *m.Note == "note 110"; }},
      {"ID IN (3, 4, 99) OR NAME BETWEEN 'P5' AND 'P51'", 0,
       [](const TModel& m) { return m.Id == 3 || m.Id == 4 || Upper(m.Name) == "P5" || Upper(m.Name) == "P50" || Upper(m.Name) == "P51"; }},
  };
  // A keyword is a column name only in brackets or backquotes.
  T->SetFilterText("DAY IS NULL");
  // Setting the text raises nothing here; the error is expected when the filter is switched on.
  EXPECT_EQ(CodeOf([&] { T->SetFiltered(true); }), 30066);
  T->SetFiltered(false);
  for (const TCase& c : cases) {
    // Options and text are changed while the filter is off, so each case is built anew by
    // SetFiltered(true).
    T->SetFilterOptions(c.Options);
    T->SetFilterText(c.Text);
    T->SetFiltered(true);
    EXPECT_EQ(Visible(), Brute(c.Keep)) << c.Text << " options " << int(c.Options);
    T->SetFiltered(false);
  }
}

TEST_P(ExpressionDataSet, FindFirstAndFindNextFollowTheFilterText) {
  T->SetFilterText("SCORE = 4 AND [DAY] IS NOT NULL");
  // Selects 4, 24, 34, 44 and 54. Row 14 drops out because its score is NULL, and an empty
  // optional never equals 4.
  const std::vector<int32_t> expected = Brute([](const TModel& m) { return m.Score == 4 && m.Day; });
  // The test reads expected[1] below, so it needs two matches.
  ASSERT_GE(expected.size(), 2u);
  ASSERT_TRUE(T->FindFirst());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), expected[0]);
  ASSERT_TRUE(T->FindNext());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), expected[1]);
  ASSERT_TRUE(T->FindLast());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), expected.back());
  // Filtered was never switched on: the Find calls use the text, yet all 60 rows stay visible.
  EXPECT_EQ(Visible().size(), static_cast<size_t>(kRows));
}

TEST_P(ExpressionDataSet, LocateOnOneAndSeveralFieldsWithNullAndDateKeys) {
  auto first = [&](const std::function<bool(const TModel&)>& keep) {
    std::vector<int32_t> ids = Brute(keep);
    // No row has the id -1, so a condition without matches cannot agree with a found row by
    // chance.
    return ids.empty() ? -1 : ids.front();
  };
  auto at = [&] { return T->FieldByName("ID")->AsInteger(); };
  // A NULL key finds the first NULL.
  ASSERT_TRUE(T->Locate("SCORE", vcl::Variant::Null(), 0));
  EXPECT_EQ(at(), first([](const TModel& m) { return !m.Score; }));
  ASSERT_TRUE(T->Locate("NAME;SCORE", vcl::VarArrayOf({vcl::Variant("p14"), vcl::Variant::Null()}), 0));
  EXPECT_EQ(at(), 14);
  // Field names may differ in case and have a space after the semicolon. The next call shows that
  // every key must match: P13 exists, but with score 3 and not 4.
  ASSERT_TRUE(T->Locate("name; score", vcl::VarArrayOf({vcl::Variant("P13"), vcl::Variant(3)}), 0));
  EXPECT_EQ(at(), 13);
  EXPECT_FALSE(T->Locate("NAME;SCORE", vcl::VarArrayOf({vcl::Variant("P13"), vcl::Variant(4)}), 0));
  // Date keys, also given as a number of days.
  ASSERT_TRUE(T->Locate("DAY", vcl::Variant::FromDate(Base() + 3), 0));
  EXPECT_EQ(at(), first([](const TModel& m) { return m.Day == 3; }));
  ASSERT_TRUE(T->Locate("DAY", vcl::Variant(static_cast<double>(Base() + 6)), 0));
  EXPECT_EQ(at(), first([](const TModel& m) { return m.Day == 6; }));
  // Row 5 is the first with no day and a score of 5.
  ASSERT_TRUE(T->Locate("DAY;SCORE", vcl::VarArrayOf({vcl::Variant::Null(), vcl::Variant(5)}), 0));
  EXPECT_EQ(at(), first([](const TModel& m) { return !m.Day && m.Score == 5; }));
  // Options.
  EXPECT_FALSE(T->Locate("NAME", vcl::Variant("P22"), 0));
  // Row 22 is stored as p22, so the capital letter is found only with the case option.
  ASSERT_TRUE(T->Locate("NAME", vcl::Variant("P22"), vcl::loCaseInsensitive));
  EXPECT_EQ(at(), 22);
  ASSERT_TRUE(T->Locate("NAME", vcl::Variant("p4"), vcl::loPartialKey));
  EXPECT_EQ(at(), 4);
  ASSERT_TRUE(T->Locate("NAME", vcl::Variant("p4"), vcl::loPartialKey));
  // Key counts must agree.
  EXPECT_EQ(CodeOf([&] { T->Locate("NAME;SCORE", vcl::Variant("p4"), 0); }), 30112);
  EXPECT_EQ(CodeOf([&] { T->Locate("NOSUCH", vcl::Variant("p4"), 0); }), 30115);
}

// The row stays at 5 after a lookup that finds something and after one that does not.
TEST_P(ExpressionDataSet, LookupLeavesThePosition) {
  ASSERT_TRUE(T->Locate("ID", vcl::Variant(5), 0));
  EXPECT_EQ(T->Lookup("NAME", vcl::Variant("p30"), "ID").AsInteger(), 30);
  EXPECT_TRUE(T->Lookup("NAME", vcl::Variant("nobody"), "ID").IsNull());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 5);
}

TEST_P(ExpressionDataSet, AnyRecordTestPerOperator) {
  nvl::TNVLCursor* cursor = T->Handle();
  // The loop and the cast back rely on the six operators being consecutive, from doEQ to doLE.
  for (int op = nvl::doEQ; op <= nvl::doLE; ++op) {
    // Scores lie between 0 and 9, so the values cover both ends, the middle and one step outside
    // each end.
    for (int value : {-1, 0, 4, 9, 10}) {
      nvl::TNVLVariant v;
      v.SetDataAsSignedInt32(value);
      bool expected = false;
      for (const TModel& m : Model) {
        // NULL sorts lowest here.
        const int c = !m.Score ? -1 : *m.Score < value ? -1 : *m.Score > value ? 1 : 0;
        // With value -1 and doLT no real score is lower, but the NULL of row 7 gives c = -1, so a
        // match is expected.
        const bool holds = op == nvl::doEQ ? c == 0 : op == nvl::doNE ? c != 0 : op == nvl::doGT ? c > 0
                           : op == nvl::doLT ? c < 0 : op == nvl::doGE ? c >= 0 : c <= 0;
        expected = expected || holds;
      }
      EXPECT_EQ(cursor->IsAnyRecordMatchCondition("SCORE", static_cast<nvl::TNVLDataOperator>(op), v), expected)
          << op << " " << value;
    }
  }
  nvl::TNVLVariant null;
  // The NULL carries the integer type of the column; it must equal the NULL scores.
  null.Clear(nvl::bftSignedInt32);
  EXPECT_TRUE(cursor->IsAnyRecordMatchCondition("SCORE", nvl::doEQ, null));
}

TEST_P(ExpressionDataSet, FilterByAProjectedNameReadsTheUnderlyingField) {
  vcl::TStringList names, aliases;
  // Names and aliases pair up by position. ID keeps its name because Visible reads the ids through
  // it.
  names.Add("SCORE");
  names.Add("ID");
  aliases.Add("POINTS");
  aliases.Add("ID");
  T->ApplyProjection(names, aliases);
  T->SetFilterText("POINTS = 3");
  T->SetFiltered(true);
  EXPECT_EQ(Visible(), Brute([](const TModel& m) { return m.Score == 3; }));
}

TEST_P(ExpressionDataSet, LastAutoincReadsTheTableOfTheQuerysDatabase) {
  CreateTwoColumns("AUTO", "N", nvl::aftAutoInc, "V", nvl::aftInteger);
  // The last value is the one this session handed out.
  nvl::TNVLTable* autoTable = NewTable("AUTO");
  autoTable->Open();
  for (int i = 0; i < 3; ++i) {
    autoTable->Append();
    autoTable->FieldByName("V")->SetAsInteger(i);
    autoTable->Post();
  }
  ReleaseEngine();
  auto value = [&](const std::string& text) {
    nvl::TNVLSQLExpression expression;
    // The expression has no cursor, so the database name is what leads it to the table.
    expression.DatabaseName = FDatabaseName;
    nvl::TNVLLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    expression.ParseForValueExpression(lexer);
    EXPECT_EQ(expression.GetDataType(), nvl::aftAutoInc);
    // The number is read out while expression, a local of this lambda, still exists.
    return expression.GetValue(true)->GetDataAsSignedInt64();
  };
  EXPECT_EQ(value("LASTAUTOINC(AUTO, n)"), 3);
  if (!GetParam()) {
    EXPECT_EQ(value("LASTAUTOINC(AUTO MEMORY, N)"), 3);
  }
  EXPECT_EQ(CodeOf([&] { value("LASTAUTOINC(AUTO, NOSUCH)"); }), 30337);
  // Filters have no query to take a database from.
  T->SetFilterText("LASTAUTOINC(AUTO, N) = 3");
  EXPECT_EQ(CodeOf([&] { T->SetFiltered(true); }), 30658);
}

// A wide CLOB holds 8-bit text of the code page, as its field shows it; the
// filter reads it as wide text.
TEST_P(ExpressionDataSet, FilterOnAWideClobReadsItsText) {
  CreateTwoColumns("WIDE", "ID", nvl::aftInteger, "W", nvl::aftWideMemo);
  {
    nvltest::TDataSet ds(Engine(), "WIDE");
    ds.Open();
    // The hex escape ends at the r, which is no hex digit. The third row stays without a blob and
    // is found by IS NULL.
    const std::string texts[] = {"hello wide", "oth\xe9r", ""};
    for (int i = 0; i < 3; ++i) {
      ds.Append();
      ds.SetInt("ID", i + 1);
      if (!texts[i].empty()) ds.WriteBlob("W", texts[i]);
      ASSERT_EQ(ds.Post(), 0);
    }
  }
  ReleaseEngine();
  nvl::TNVLTable* wide = NewTable("WIDE");
  wide->Open();
  auto visible = [&](const std::string& filter) {
    wide->SetFilterText(filter);
    wide->SetFiltered(true);
    std::vector<int32_t> ids;
    for (wide->First(); !wide->Eof(); wide->Next()) ids.push_back(wide->FieldByName("ID")->AsInteger());
    wide->SetFiltered(false);
    return ids;
  };
  EXPECT_EQ(visible("W = 'hello wide'"), std::vector<int32_t>{1});
  EXPECT_EQ(visible("W LIKE '%th%'"), std::vector<int32_t>{2});
  // Upper-casing must work on the accented letter too, turning byte E9 into C9.
  EXPECT_EQ(visible("UPPER(W) = 'OTH\xc9R'"), std::vector<int32_t>{2});
  EXPECT_EQ(visible("W IS NULL"), std::vector<int32_t>{3});
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, ExpressionDataSet, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
