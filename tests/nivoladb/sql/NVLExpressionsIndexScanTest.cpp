// Index-scan conditions offered to the storage engine's planner, checked
// condition by condition, and filters run over tables with different indexes
// against the same filter over a table without any (the per-record test as
// brute force); join keys between two operators.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "platform/rtl/DateUtils.h"
#include "tests/support/ExprNodes.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// Runs the same filters over tables with equal rows and different index layouts and expects the
// same ids from each: an index may change which records are visited but not which rows are chosen.
// The fixture fills the tables, builds index definitions by hand and walks a leaf operator to
// collect the ids. Other tests look at the scan conditions themselves, reading their key buffers
// through a table cursor, or count how often a filter is evaluated. Expressions meant for scan
// conditions are parsed with that cursor, while those handed to a leaf operator are parsed without
// one.
std::unique_ptr<nvl::TNVLSQLExpression> Condition(const std::string& text, nvl::TNVLCursor* cursor,
                                                  const nvl::TNVLSQLParams* params = nullptr) {
  auto e = std::make_unique<nvl::TNVLSQLExpression>();
  nvl::TNVLLexer lexer(text, params);
  // The lexer has to stand on its first command before the parser reads from it.
  lexer.GetNextCommand();
  e->ParseForBooleanExpression(lexer, cursor);
  return e;
}

// Several expected visit counts depend on this number: ID BETWEEN 88 AND NULL on the descending
// index visits 88, 89 and 90.
constexpr int kRows = 90;

// The test parameter is the kind of store, so each test body runs once per store with the same
// expectations.
class IndexScan : public nvltest::TableTest, public ::testing::WithParamInterface<nvltest::TStore> {
 protected:
  void SetUp() override {
    // The base class sets up the database first; the store is chosen after that and before a test
    // makes its tables.
    TableTest::SetUp();
    UseStore(GetParam());
  }

  // One table per index layout, all with the same rows.
  nvl::TNVLTable* MakeTable(const std::string& name, const std::string& fields, const std::string& desc,
                            const std::string& caseIns) {
    // An empty fields makes a table without an index. desc and caseIns name those index columns
    // that are descending or case-insensitive, so the layout A;B with desc B is ascending on A and
    // descending on B.
    nvl::TNVLTable* t = NewTable(name);
    // ID has to stay the first field, because Ids reads field 0 of the result as the id.
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("B", nvl::aftSmallint, 0, false);
    t->AdvFieldDefs().Add("C", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 8, false);
    t->AdvFieldDefs().Add("F", nvl::aftDouble, 0, false);
    t->AdvFieldDefs().Add("D", nvl::aftDate, 0, false);
    // The index is defined before the table is created, so it is filled row by row by the posts
    // below.
    if (!fields.empty()) t->AdvIndexDefs().Add("IX", fields, 0, false, desc, caseIns);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= kRows; ++i) {
      const TRow r = Row(i);
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      // A NULL is made by leaving the field untouched after Append.
      if (r.A) t->FieldByName("A")->SetAsInteger(*r.A);
      if (r.B) t->FieldByName("B")->SetAsInteger(*r.B);
      t->FieldByName("C")->SetAsInteger(r.C);
      if (r.S) t->FieldByName("S")->SetAsString(r.S);
      if (r.F) t->FieldByName("F")->SetAsFloat(*r.F);
      if (r.Day) t->FieldByName("D")->SetAsDateTime(vcl::EncodeDate(2004, 1, static_cast<uint16_t>(*r.Day)));
      t->Post();
    }
    // Closed again, as the leaf operator opens the table by its name.
    t->Close();
    return t;
  }

  // Row i of the tables MakeTable makes; nullopt (a null S) is NULL.
  struct TRow {
    std::optional<int> A, B;
    int C;
    const char* S;
    std::optional<double> F;
    std::optional<int> Day;  // of January 2004
  };
  // Derives the row from its number alone, so every layout and the SQLite copy get equal data. Row
  // 1 has A 5, B 1, C 1, S AB, F 0.5 and day 2. Row 7 has a NULL A, then B 3, C 1, S AB, F 3.5 and
  // day 8.
  static TRow Row(int i) {
    static const char* names[] = {"ab", "AB", "Ab", "cd", "x", "CD"};
    TRow r;
    // The NULLs of each column follow a different divisor (7, 5, 6, 4 and 8), so they fall on
    // different rows and a row may have several. A runs from 0 to 10.
    if (i % 7) r.A = (i * 5) % 11;
    if (i % 5) r.B = i % 4;
    r.C = i % 3;
    r.S = i % 6 ? names[(i * 7) % 6] : nullptr;
    if (i % 4) r.F = (i % 9) * 0.5;
    // Days stay between 1 and 9; the SQLite copy relies on that when it writes the day as one
    // digit.
    if (i % 8) r.Day = 1 + i % 9;
    return r;
  }

  // An index definition with object id 7 over `fields`, descending on the
  // columns named in `desc`.
  static std::unique_ptr<nvl::TNVLIndexDef> IndexDef(const std::string& fields, const std::string& desc, bool ci,
                                                     bool temporary) {
    // Made by hand and not taken from a table, so a test can offer a layout, or a foreign
    // temporary index, that the table itself does not have.
    auto def = std::make_unique<nvl::TNVLIndexDef>();
    std::vector<std::string> names, descs;
    nvl::TNVLSQLExpression::FillFieldNames(names, fields);
    nvl::TNVLSQLExpression::FillFieldNames(descs, desc);
    for (const std::string& n : names) {
      auto column = std::make_unique<nvl::TNVLIndexColumn>();
      column->FieldName = n;
      // desc is split into names like fields, and a column is descending when its name is among
      // them.
      column->Descending = std::find(descs.begin(), descs.end(), n) != descs.end();
      column->CaseInsensitive = ci;
      def->Columns.push_back(std::move(column));
    }
    // The tests look for this id in the IndexID of the offered conditions.
    def->ObjectID = 7;
    def->Temporary = temporary;
    // A temporary index is given to session 99, which stands for another session than the test's
    // own, and a permanent one has -1.
    def->OwnerSessionID = temporary ? 99 : -1;
    return def;
  }

  // The short form for conditions without parameters or a case rule of their own.
  std::vector<int32_t> Ids(const std::string& table, const std::string& condition) {
    return Ids(table, Condition(condition, nullptr));
  }

  // `whileOpen` runs after the walk, while the filter (owned by the leaf) is alive.
  std::vector<int32_t> Ids(const std::string& table, std::unique_ptr<nvl::TNVLSQLExpression> filter,
                           const std::function<void()>& whileOpen = nullptr) {
    nvl::TNVLAOTable leaf(table, "", FDatabaseName, "", "", false, false, "");
    std::vector<nvl::TNVLSelectListItem> list;
    leaf.SetResultFields(list, false);
    // The leaf owns the filter from here on, so a caller who wants to look inside it later needs a
    // pointer taken earlier.
    leaf.SetFilter(std::move(filter));
    leaf.Execute(true, nullptr, nullptr);
    std::vector<int32_t> ids;
    nvl::TNVLVariant v;
    // The walk visits the rows that pass the filter, in the order of whatever access path was
    // chosen.
    for (leaf.First(); !leaf.GetEof(); leaf.Next()) {
      leaf.GetFieldValue(v, 0, true);
      ids.push_back(v.GetDataAsSignedInt32());
    }
    // Called before leaf goes out of scope, since the filter and its nodes end with it.
    if (whileOpen) whileOpen();
    // An index scan may return the rows in another order than a full scan. Sorting makes the
    // comparison one of row sets.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_P(IndexScan, FiltersSelectTheSameRowsWithAnyIndex) {
  // PLAIN, the layout without an index, gives the expected rows. The others cover ascending,
  // descending, case-insensitive and multi-column indexes, and columns of type double and date.
  struct TLayout {
    const char* Name;
    const char* Fields;
    const char* Desc;
    const char* CaseIns;
  } layouts[] = {
      {"PLAIN", "", "", ""},       {"ASC", "A", "", ""},       {"DSC", "A", "A", ""},
      {"CI", "S", "", "S"},        {"CS", "S", "", ""},        {"TWO", "A;B", "", ""},
      {"THREE", "B;A;C", "B", ""}, {"FL", "F", "", ""},     {"DT", "D", "", ""},
      {"DTD", "D", "D", ""},
  };
  for (const TLayout& l : layouts) MakeTable(l.Name, l.Fields, l.Desc, l.CaseIns);
  // Single conditions, many at the edge of what an index key can hold: 4.5 and 3000000000 against
  // an integer column, 40000 against a smallint, a text of 11 characters against a column of 8, a
  // time of day against a date, and NULL.
  const std::vector<std::string> atoms = {
      "A = 3", "A > 5", "A < 5", "A >= 4", "A <= 2", "5 < A", "7 >= A", "A <> 4", "A IS NULL", "A IS NOT NULL",
      "A > 4.5", "A = 4.5", "A < 3000000000", "A > -3000000000", "A >= 5.0", "A = NULL", "A < NULL", "A > NULL",
      "B = 1", "B = 2", "B < 2", "B = 40000", "B IS NULL", "C = 0", "C = 2", "S = 'ab'", "S = 'AB'", "S > 'Ab'",
      "S < 'cd'", "S >= 'CD'", "S = 'abcdefghijk'", "UPPER(S) = 'AB'", "LOWER(S) = 'cd'", "UPPER(S) > 'AB'",
      "S IS NULL", "S IS NOT NULL", "F = 1.5", "F > 2", "F < 1.25", "F IS NULL", "S LIKE 'a%'",
      "D = DATE '2004-01-05'", "D > DATE '2004-01-03'", "D <= DATE '2004-01-07'", "D IS NULL",
      "D < TIMESTAMP '2004-01-05 10:00:00'", "D = TIMESTAMP '2004-01-05 00:00:00'", "D > TIMESTAMP '2004-01-04 23:00:00'",
  };
  // The constant seed keeps the conjunctions the same from run to run.
  std::mt19937 random(31);
  std::vector<std::string> conditions = atoms;
  for (int n = 0; n < 250; ++n) {
    // Two to four conditions joined by AND.
    const int count = 2 + static_cast<int>(random() % 3);
    std::string c;
    for (int k = 0; k < count; ++k) {
      std::string atom = atoms[random() % atoms.size()];
      // About one in nine is widened by an OR and about one in thirteen negated. Such a conjunct
      // must still be tested on each record even if its neighbours lead to an index.
      if (random() % 9 == 0) atom = "(" + atom + " OR " + atoms[random() % atoms.size()] + ")";
      if (random() % 13 == 0) atom = "NOT (" + atom + ")";
      c += (k ? " AND " : "") + atom;
    }
    conditions.push_back(c);
  }
  // BETWEEN alone and in conjunctions with the atoms above.
  const std::vector<std::string> ranges = {
      "A BETWEEN 3 AND 6", "A BETWEEN 6 AND 3", "A BETWEEN NULL AND 5", "A BETWEEN 2 AND 4.5", "B BETWEEN 1 AND 2",
      "A NOT BETWEEN 3 AND 6", "S BETWEEN 'AB' AND 'cd'", "S BETWEEN 'ab' AND 'Ab'", "S BETWEEN 'cd' AND 'AB'",
      "F BETWEEN 1 AND 2.5", "D BETWEEN DATE '2004-01-03' AND DATE '2004-01-06'",
      "D BETWEEN DATE '2004-01-03' AND TIMESTAMP '2004-01-06 12:00:00'",
  };
  conditions.insert(conditions.end(), ranges.begin(), ranges.end());
  for (int n = 0; n < 100; ++n) {
    std::string c = ranges[random() % ranges.size()];
    // Adds up to two further conditions, drawn from the ranges or the atoms, so that two ranges
    // can meet on the same column.
    for (int k = static_cast<int>(random() % 3); k > 0; --k)
      c += " AND " + (random() % 2 ? ranges[random() % ranges.size()] : atoms[random() % atoms.size()]);
    conditions.push_back(c);
  }
  for (const std::string& c : conditions) {
    // Computed once per condition on the table without an index and then compared with each
    // layout.
    const std::vector<int32_t> expected = Ids("PLAIN", c);
    for (const TLayout& l : layouts) EXPECT_EQ(Ids(l.Name, c), expected) << c << " on " << l.Name;
  }
}

// Column types and constants that the random conjunctions above do not reach:
// unsigned and 64-bit columns against out-of-range constants, a date-time
// column against dates, fixed-size and wide strings with trailing spaces and
// punctuation, and filters compared without regard to case (which use a
// case-insensitive index). Each runs over every index layout and must select
// what the unindexed table selects.
TEST_P(IndexScan, EdgeConstantsAndStringsSelectTheSameRowsWithAnyIndex) {
  // Chosen for their order: trailing spaces, the empty string, case pairs, and punctuation next to
  // letters. The rows pick from it with a remainder of 14, so its length and that number have to
  // change together.
  const char* names[] = {"ab", "ab ", "", " ", "Ab", "a_", "A_", "a[", "a~", "_", "ABCD", "abcd", "e", "E"};
  // The counterpart of MakeTable for other column types. ID comes first here as well, because Ids
  // depends on it.
  auto make = [&](const std::string& name, const std::string& fields, const std::string& desc,
                  const std::string& caseIns) {
    nvl::TNVLTable* t = NewTable(name);
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("U", nvl::aftCardinal, 0, false);
    t->AdvFieldDefs().Add("L", nvl::aftLargeint, 0, false);
    t->AdvFieldDefs().Add("T", nvl::aftDateTime, 0, false);
    t->AdvFieldDefs().Add("C", nvl::aftChar, 4, false);
    t->AdvFieldDefs().Add("W", nvl::aftWideString, 6, false);
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    if (!fields.empty()) t->AdvIndexDefs().Add("IX", fields, 0, false, desc, caseIns);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 56; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      // Rows divisible by 3 hold the largest unsigned 32-bit number, which would be -1 if its bits
      // were read as signed; the conditions ask for both values.
      if (i % 7) t->FieldByName("U")->SetAsFloat(i % 3 == 0 ? 4294967295.0 : i % 5);
      // The 64-bit column really holds -1 next to 4294967295, so the two must stay apart in keys
      // and comparisons.
      if (i % 5) t->FieldByName("L")->SetAsFloat(i % 3 == 0 ? 4294967295.0 : i % 3 == 1 ? -1.0 : 5.0);
      // The fraction is 0, 0.25 or 0.5 of a day, that is midnight, six o'clock or noon, so a
      // comparison with a pure date meets times on both sides of it.
      if (i % 9)
        t->FieldByName("T")->SetAsDateTime(vcl::EncodeDate(2004, 1, static_cast<uint16_t>(1 + i % 5)) + (i % 3) * 0.25);
      if (i % 11) t->FieldByName("C")->SetAsString(names[i % 14]);
      // A step of 3 through 14 names reaches all of them, in a different order from column C.
      if (i % 8) t->FieldByName("W")->SetAsString(names[(i * 3) % 14]);
      t->FieldByName("A")->SetAsInteger(i % 3);
      t->Post();
    }
    t->Close();
  };
  // The last two layouts put A in front, so that the unusual columns also serve as later parts of
  // a key.
  struct TLayout {
    const char *Name, *Fields, *Desc, *CaseIns;
  } layouts[] = {
      {"PLAIN", "", "", ""},  {"U", "U", "", ""},      {"UD", "U", "U", ""},    {"L", "L", "", ""},
      {"T", "T", "", ""},     {"TD", "T", "T", ""},    {"C", "C", "", ""},      {"CI", "C", "", "C"},
      {"CD", "C", "C", ""},   {"CID", "C", "C", "C"},  {"WI", "W", "", "W"},    {"WD", "W", "W", ""},
      {"AU", "A;U;L", "", ""}, {"AW", "A;W", "", "W"},
  };
  for (const TLayout& l : layouts) make(l.Name, l.Fields, l.Desc, l.CaseIns);
  // Constants outside a column's range, such as -1 or 4294967296 for the unsigned column, have no
  // key of that type, yet the comparison still has a definite answer that the index must not
  // change.
  std::vector<std::string> conditions = {
      "U = -1", "U > -1", "U < 0", "U = 4294967295", "U = 4294967296", "L = 4294967295", "L = -1", "L > -1.5",
      "L < 4294967295.0", "T = DATE '2004-01-03'", "T <= DATE '2004-01-03'", "T > DATE '2004-01-03'",
      "T <= TIMESTAMP '2004-01-03 06:00:00'", "UPPER(C) = 'AB'", "UPPER(W) = 'AB '", "A = 1 AND U = 4294967295",
      "A = 1 AND U = -1 AND L = 5", "A = 2 AND UPPER(W) = 'ABCD'", "A = 0 AND W IS NULL"};
  // Two columns, eleven keys and five operators give 110 conditions. The key abc equals none of
  // the stored names, so its range ends between two entries.
  for (const char* column : {"C", "W"})
    for (const char* key : {"'ab'", "'ab '", "''", "' '", "'a_'", "'A_'", "'a['", "'_'", "'abcd'", "'abc'", "'E'"})
      for (const char* op : {" = ", " < ", " >= ", " > ", " <= "}) conditions.push_back(column + std::string(op) + key);
  // BETWEEN ignores case whatever the filter's rule: ranges across punctuation
  // that sorts between the upper- and lower-case letters.
  for (const char* column : {"C", "W"})
    for (const char* bounds : {"'a_' AND 'ab'", "'A_' AND 'ab'", "'_' AND 'e'", "'a[' AND 'A~'", "'ab ' AND 'abcd'",
                               "' ' AND 'a'", "'abcd' AND 'ab'", "'ab' AND 'abcdefg'"})
      conditions.push_back(column + std::string(" BETWEEN ") + bounds);
  // Parses through ParseForFilter, as that is where the case rule of the whole filter can be
  // given; Condition has no such argument.
  auto ids = [&](const std::string& table, const std::string& text, bool caseIns) {
    auto filter = std::make_unique<nvl::TNVLSQLExpression>();
    filter->ParseForFilter(nullptr, text, caseIns, false);
    return Ids(table, std::move(filter));
  };
  // Both rules run over all layouts, so a case-sensitive filter also meets a case-insensitive
  // index and the other way round.
  for (bool caseIns : {false, true})
    for (const std::string& c : conditions) {
      const std::vector<int32_t> expected = ids("PLAIN", c, caseIns);
      for (const TLayout& l : layouts)
        EXPECT_EQ(ids(l.Name, c, caseIns), expected) << c << " on " << l.Name << (caseIns ? " ignoring case" : "");
    }
}

// The conditions offered for single conjuncts, read back from their key buffers.
TEST_P(IndexScan, ConditionsOfTheConjuncts) {
  // The table has no index of its own. It supplies the field layout and the cursor, while each
  // case brings its index definition.
  nvl::TNVLTable* t = MakeTable("T", "", "", "");
  t->Open();
  nvl::TNVLCursor* cursor = t->Handle();
  struct TCase {
    const char* Condition;
    const char* Fields;
    const char* Desc;
    bool CaseIns;
    bool Temporary;
    int Count;  // conditions offered
    // The comparison as seen in index order, so a descending column turns it round: A >= 5 becomes
    // scLowerEqual and A < 5 becomes scGreater.
    nvl::TNVLSearchCondition Kind;
    // How many leading index columns the key covers. Equalities go on to the next column in
    // whatever order they are written: A = 1 AND C = 3 AND B = 2 fills three columns of A;B;C.
    // With A = 1 AND B > 2 the key stops after A.
    int KeyFields;
    const char* Key;  // the first key column's value, "NULL" for a NULL key
  } cases[] = {
      {"A > 5", "A", "", false, false, 1, nvl::scGreater, 1, "5"},
      {"5 < A", "A", "", false, false, 1, nvl::scGreater, 1, "5"},
      {"A >= 5", "A", "A", false, false, 1, nvl::scLowerEqual, 1, "5"},
      {"A < 5", "A", "A", false, false, 1, nvl::scGreater, 1, "5"},
      {"A <> 5", "A", "", false, false, 0, nvl::scNone, 0, ""},
      {"A = 5 OR B = 6", "A", "", false, false, 0, nvl::scNone, 0, ""},
      {"A = 1 AND C = 3 AND B = 2", "A;B;C", "", false, false, 1, nvl::scEqual, 3, "1"},
      {"A > 1 AND B = 2", "A;B", "", false, false, 1, nvl::scGreater, 1, "1"},
      {"A = 1 AND B IS NULL", "A;B", "", false, false, 1, nvl::scEqual, 2, "1"},
      {"A = 1 AND B > 2", "A;B", "", false, false, 1, nvl::scEqual, 1, "1"},
      {"A IS NULL", "A", "", false, false, 1, nvl::scEqual, 1, "NULL"},
      {"A IS NOT NULL", "A", "", false, false, 1, nvl::scGreater, 1, "NULL"},
      {"A IS NOT NULL", "A", "A", false, false, 1, nvl::scLower, 1, "NULL"},
      {"A = 5", "A", "", false, true, 0, nvl::scNone, 0, ""},  // another session's temporary index
      {"A = 5.5", "A", "", false, false, 0, nvl::scNone, 0, ""},
      {"A = '12'", "A", "", false, false, 0, nvl::scNone, 0, ""},
      {"A < 3000000000", "A", "", false, false, 0, nvl::scNone, 0, ""},
      {"A = 5.0", "A", "", false, false, 1, nvl::scEqual, 1, "5"},
      {"B = 40000", "B", "", false, false, 0, nvl::scNone, 0, ""},
      {"S = 'x'", "S", "", true, false, 0, nvl::scNone, 0, ""},  // case-sensitive against a case-insensitive index
      {"UPPER(S) = 'AB'", "S", "", true, false, 1, nvl::scEqual, 1, "AB"},
      {"UPPER(S) > 'AB'", "S", "", true, false, 0, nvl::scNone, 0, ""},
      {"S = 'x'", "S", "", false, false, 1, nvl::scEqual, 1, "x"},
      {"S = 'abcdefghijk'", "S", "", false, false, 0, nvl::scNone, 0, ""},
      {"D = TIMESTAMP '2004-01-05 10:30:00'", "D", "", false, false, 0, nvl::scNone, 0, ""},
      {"D >= TIMESTAMP '2004-01-05 00:00:00'", "D", "", false, false, 1, nvl::scGreaterEqual, 1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Condition) + " on " + c.Fields + (c.Desc[0] ? " desc" : ""));
    // A list with a single definition, so each offered condition must come from the index of the
    // case.
    nvl::TNVLIndexDefs defs;
    defs.Add(IndexDef(c.Fields, c.Desc, c.CaseIns, c.Temporary));
    auto e = Condition(c.Condition, cursor);
    nvl::TNVLScanSearchConditionArray conditions;
    e->CreateIndexScanConditions(defs, conditions, 1);
    ASSERT_EQ(conditions.Count(), c.Count);
    // Without a condition there is no key to read.
    if (!c.Count) continue;
    nvl::TNVLScanSearchCondition& sc = *conditions.Items(0);
    auto* def = static_cast<nvl::TNVLIndexDef*>(defs.GetDef(0));
    // The first call above offers conditions on the leading column; this loop has the key extended
    // until no further column can be added. The work is done in the loop condition, hence the
    // empty body.
    while (e->ExtendMultiFieldIndexCondition(sc, *def)) {
    }
    EXPECT_EQ(sc.SearchCondition, c.Kind);
    EXPECT_EQ(sc.KeyFieldCount, c.KeyFields);
    EXPECT_EQ(sc.IndexID, 7);
    // The key is stored in a buffer laid out like a record, so the cursor can decode it once its
    // record pointer is moved there. The old pointer is kept because the cursor goes on being used
    // by later cases.
    uint8_t* saved = cursor->CurrentRecordBuffer;
    cursor->CurrentRecordBuffer = sc.KeyRecordBuffer;
    nvl::TNVLVariant key;
    // The field number is looked up by the name of the first index column, as the position in the
    // index says nothing about the position in the table.
    cursor->GetFieldValue(key, cursor->TableFieldDefs->GetDefNumberByName(def->GetIndexColumn(0)->FieldName), true);
    cursor->CurrentRecordBuffer = saved;
    // An empty Key means that the value is not compared, as in the last case with its date key.
    if (c.Key[0]) {
      EXPECT_EQ(key.GetIsNull() ? std::string("NULL") : key.GetDataAsString(), c.Key);
    }
    // UPPER and LOWER keep the comparison's own case rule.
    if (std::string(c.Condition).rfind("UPPER", 0) == 0) {
      // A match on a case-insensitive index must not switch the comparison itself to ignoring
      // case: UPPER(S) = 'AB' has to keep rejecting what it would reject without an index.
      EXPECT_FALSE(e->Root()->CaseInsensitive());
    }
  }
}

// BETWEEN offers the conditions that its two comparisons offer on the same
// index: kinds, key columns and keys alike, and neither takes it out of the
// filter. A bound without an exact key (NULL, a fraction for an integer, text
// longer than the column) is left out; text takes only a case-insensitive
// index, as BETWEEN ignores case; a range narrows the first index column only.
TEST_P(IndexScan, BetweenOffersTheConditionsOfItsTwoComparisons) {
  nvl::TNVLTable* t = MakeTable("T", "", "", "");
  t->Open();
  nvl::TNVLCursor* cursor = t->Handle();
  nvl::TNVLSQLParams params;
  // The parameter belongs to params, which therefore has to outlive the parsing that uses it.
  auto param = [&](const char* name) {
    nvl::TNVLSQLParam* p = params.AddCreated();
    p->Name = name;
    return p;
  };
  param("lo")->SetDataAsSignedInt32(2);
  param("hi")->SetDataAsSignedInt32(5);
  // A NULL that still has a type, so that :nul differs from the untyped NULL literal of other
  // cases.
  param("nul")->Clear(nvl::bftSignedInt32);
  struct TCase {
    const char* Between;
    const char* Twin;  // the comparisons with the same conditions; null for none
    const char* Fields;
    const char* Desc;
    bool CaseIns;  // a case-insensitive index, and the twin compares ignoring case
    bool Temporary;
    // Conditions expected from BETWEEN: 2 when both bounds have a key, 1 when one has, 0 when the
    // index cannot be used.
    int Count;
  } cases[] = {
      {"A BETWEEN 2 AND 5", "A >= 2 AND A <= 5", "A", "", false, false, 2},
      {"A BETWEEN 2 AND 5", "A >= 2 AND A <= 5", "A", "A", false, false, 2},
      {"A BETWEEN 5 AND 2", "A >= 5 AND A <= 2", "A", "", false, false, 2},
      {"A BETWEEN :lo AND :hi", "A >= :lo AND A <= :hi", "A", "A", false, false, 2},
      {"A BETWEEN :nul AND :hi", "A <= :hi", "A", "", false, false, 1},
      {"A BETWEEN NULL AND 5", "A <= 5", "A", "", false, false, 1},
      {"A BETWEEN 2 AND NULL", "A >= 2", "A", "A", false, false, 1},
      {"A BETWEEN 2.5 AND 5", "A <= 5", "A", "", false, false, 1},
      {"A BETWEEN 2 AND 3000000000", "A >= 2", "A", "", false, false, 1},
      {"A BETWEEN NULL AND NULL", nullptr, "A", "", false, false, 0},
      {"A BETWEEN '2' AND '5'", nullptr, "A", "", false, false, 0},
      {"A NOT BETWEEN 2 AND 5", nullptr, "A", "", false, false, 0},
      {"NOT (A BETWEEN 2 AND 5)", nullptr, "A", "", false, false, 0},
      {"A BETWEEN 2 AND 5 OR A = 9", nullptr, "A", "", false, false, 0},
      {"A BETWEEN 2 AND 5", nullptr, "A", "", false, true, 0},  // another session's temporary index
      {"A BETWEEN 2 AND 5", "A >= 2 AND A <= 5", "A;B", "", false, false, 2},
      {"B BETWEEN 2 AND 5", nullptr, "A;B", "", false, false, 0},
      {"A = 1 AND B BETWEEN 2 AND 5", "A = 1", "A;B", "", false, false, 1},
      {"B BETWEEN 1 AND 2 AND A BETWEEN 2 AND 5", "A >= 2 AND A <= 5", "A;B", "B", false, false, 2},
      {"F BETWEEN 1 AND 2.5", "F >= 1 AND F <= 2.5", "F", "", false, false, 2},
      {"D BETWEEN DATE '2004-01-03' AND TIMESTAMP '2004-01-05 10:30:00'", "D >= DATE '2004-01-03'", "D", "", false,
       false, 1},
      {"S BETWEEN 'ab' AND 'CD'", "S >= 'ab' AND S <= 'CD'", "S", "", true, false, 2},
      {"S BETWEEN 'ab' AND 'CD'", "S >= 'ab' AND S <= 'CD'", "S", "S", true, false, 2},
      {"S BETWEEN 'ab' AND 'CD'", nullptr, "S", "", false, false, 0},
      {"S BETWEEN 'ab' AND 'abcdefghijk'", "S >= 'ab'", "S", "", true, false, 1},
      {"UPPER(S) BETWEEN 'AB' AND 'CD'", nullptr, "S", "", true, false, 0},
  };
  // Writes each offered condition as a line of text with its kind, index id, number of key
  // columns, first key value and number of extracted nodes, so that two expressions can be
  // compared as lists of strings.
  auto offered = [&](nvl::TNVLSQLExpression& e, nvl::TNVLIndexDefs& defs) {
    nvl::TNVLScanSearchConditionArray conditions;
    e.CreateIndexScanConditions(defs, conditions, 1);
    auto* def = static_cast<nvl::TNVLIndexDef*>(defs.GetDef(0));
    const int32_t keyField = cursor->TableFieldDefs->GetDefNumberByName(def->GetIndexColumn(0)->FieldName);
    std::vector<std::string> shown;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      nvl::TNVLScanSearchCondition& sc = *conditions.Items(i);
      // Extended as far as it goes before it is described, so a key that wrongly took in a second
      // column would show in the field count.
      while (e.ExtendMultiFieldIndexCondition(sc, *def)) {
      }
      // The cursor's record pointer is lent to the key buffer for one read and put back.
      uint8_t* saved = cursor->CurrentRecordBuffer;
      cursor->CurrentRecordBuffer = sc.KeyRecordBuffer;
      nvl::TNVLVariant key;
      cursor->GetFieldValue(key, keyField, true);
      cursor->CurrentRecordBuffer = saved;
      shown.push_back("kind " + std::to_string(sc.SearchCondition) + " index " + std::to_string(sc.IndexID) +
                      " fields " + std::to_string(sc.KeyFieldCount) + " key " +
                      (key.GetIsNull() ? std::string("NULL") : key.GetDataAsString()) + " taken " +
                      std::to_string(sc.ExtractedNodes.size()));
    }
    // The order in which the lower and upper bound are offered does not matter here.
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Between) + " on " + c.Fields + (c.Desc[0] ? " desc " : " ") + c.Desc +
                 (c.CaseIns ? " ignoring case" : ""));
    nvl::TNVLIndexDefs defs;
    defs.Add(IndexDef(c.Fields, c.Desc, c.CaseIns, c.Temporary));
    auto between = Condition(c.Between, cursor, &params);
    const std::vector<std::string> got = offered(*between, defs);
    // The count is checked apart from the twin, since two empty lists would also be equal.
    EXPECT_EQ(static_cast<int>(got.size()), c.Count);
    // Without a twin the expected count is 0, and the check above has said everything.
    if (!c.Twin) continue;
    std::unique_ptr<nvl::TNVLSQLExpression> twin;
    // BETWEEN ignores case for text by itself, but >= and <= follow the rule of their filter. The
    // twin therefore has to be parsed as a filter that ignores case; that path takes no
    // parameters, and these cases use none.
    if (c.CaseIns) {
      twin = std::make_unique<nvl::TNVLSQLExpression>();
      twin->ParseForFilter(cursor, c.Twin, true, false);
    } else {
      twin = Condition(c.Twin, cursor, &params);
    }
    EXPECT_EQ(got, offered(*twin, defs)) << c.Twin;
  }
}

// BETWEEN over an indexed column visits its range only: a probe conjunct in
// front of it counts the records that the filter tests, which for a narrow
// range with two usable bounds are exactly the rows selected (a text range in
// MEMORY tests some more, as its two comparisons do). The rows are those of
// the table without an index and SQLite's. Where the index cannot serve (text
// under a case-sensitive index, NOT BETWEEN, a second index column, UPPER)
// every record is tested, as before.
TEST_P(IndexScan, BetweenVisitsOnlyItsRangeAndSelectsTheRowsSqliteSelects) {
  struct TLayout {
    const char *Name, *Fields, *Desc, *CaseIns;
  } layouts[] = {
      {"PLAIN", "", "", ""}, {"ID", "ID", "", ""}, {"IDD", "ID", "ID", ""}, {"ASC", "A", "", ""},
      {"DSC", "A", "A", ""}, {"TWO", "A;B", "", ""}, {"FL", "F", "", ""},  {"CI", "S", "", "S"},
      {"CID", "S", "S", "S"}, {"CS", "S", "", ""},  {"DT", "D", "", ""},
  };
  for (const TLayout& l : layouts) MakeTable(l.Name, l.Fields, l.Desc, l.CaseIns);
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  // Closes the connection on each way out of the test from here on.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeLite(lite, sqlite3_close);
  nvltest::SqliteExec(lite, "CREATE TABLE t(id INTEGER, a INTEGER, b INTEGER, s TEXT, f REAL, d TEXT)");
  for (int i = 1; i <= kRows; ++i) {
    const TRow r = Row(i);
    // Writes a number or the word NULL. Six decimals are enough for column F, which holds
    // multiples of 0.5.
    auto value = [](const auto& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    // Dates go in as year-month-day text, whose alphabetical order is the order of the dates, so
    // SQLite's BETWEEN on text gives the right days. The 0 in front of the day is sound because
    // Row stays within 1 to 9.
    nvltest::SqliteExec(lite, "INSERT INTO t VALUES(" + std::to_string(i) + ", " + value(r.A) + ", " + value(r.B) +
                                  ", " + (r.S ? "'" + std::string(r.S) + "'" : "NULL") + ", " + value(r.F) + ", " +
                                  (r.Day ? "'2004-01-0" + std::to_string(*r.Day) + "'" : "NULL") + ")");
  }
  nvl::TNVLSQLParams params;
  auto param = [&](const char* name) {
    nvl::TNVLSQLParam* p = params.AddCreated();
    p->Name = name;
    return p;
  };
  // Swapped in one of the cases to give a range from 8 down to 4, which selects nothing.
  param("lo")->SetDataAsSignedInt32(4);
  param("hi")->SetDataAsSignedInt32(8);
  param("nul")->Clear(nvl::bftSignedInt32);
  // The markers are negative so that they cannot be taken for an exact number of visits.
  constexpr int kSelected = -1;  // the filter tests just the rows selected
  constexpr int kEvery = -2;     // the filter tests every record (a full scan)
  constexpr int kFewer = -3;     // the filter tests fewer records than a full scan
  constexpr int kAny = -4;       // a wide range: the planner may prefer a full scan
  struct TCase {
    const char* Condition;
    const char* Sqlite;
    const char* Layout;
    // A plain number is used where visits and selected rows differ. ID BETWEEN 2.5 AND 6 selects
    // four rows but visits six, as 2.5 gives no key and the scan starts at the first id. A = 4
    // holds in seven rows, and the range on B is then tested in each of them.
    int Visits;
  } cases[] = {
      {"ID BETWEEN 10 AND 19", "id BETWEEN 10 AND 19", "ID", kSelected},
      {"ID BETWEEN 10 AND 19", "id BETWEEN 10 AND 19", "IDD", kSelected},
      {"ID BETWEEN 10 AND 10", "id BETWEEN 10 AND 10", "IDD", kSelected},
      {"ID BETWEEN 19 AND 10", "id BETWEEN 19 AND 10", "ID", kSelected},
      {"ID BETWEEN -5 AND 3", "id BETWEEN -5 AND 3", "ID", kSelected},
      {"ID BETWEEN 85 AND 3000000000", "id BETWEEN 85 AND 3000000000", "ID", kSelected},
      {"ID BETWEEN 2.5 AND 6", "id BETWEEN 2.5 AND 6", "ID", 6},
      {"ID BETWEEN NULL AND 5", "id BETWEEN NULL AND 5", "ID", 5},
      {"ID BETWEEN 88 AND NULL", "id BETWEEN 88 AND NULL", "IDD", 3},
      {"ID BETWEEN NULL AND NULL", "id BETWEEN NULL AND NULL", "ID", kEvery},
      {"ID BETWEEN :lo AND :hi", "id BETWEEN 4 AND 8", "ID", kSelected},
      {"ID BETWEEN :hi AND :lo", "id BETWEEN 8 AND 4", "IDD", kSelected},
      {"ID BETWEEN :nul AND :lo", "id BETWEEN NULL AND 4", "ID", 4},
      {"A BETWEEN 3 AND 5", "a BETWEEN 3 AND 5", "ASC", kSelected},
      {"A BETWEEN 3 AND 5", "a BETWEEN 3 AND 5", "DSC", kSelected},
      {"A BETWEEN 3 AND 5", "a BETWEEN 3 AND 5", "TWO", kSelected},
      {"A = 4 AND B BETWEEN 1 AND 2", "a = 4 AND b BETWEEN 1 AND 2", "TWO", 7},
      {"B BETWEEN 1 AND 2", "b BETWEEN 1 AND 2", "TWO", kEvery},
      {"A NOT BETWEEN 3 AND 5", "a NOT BETWEEN 3 AND 5", "ASC", kEvery},
      {"F BETWEEN 1 AND 2.5", "f BETWEEN 1 AND 2.5", "FL", kSelected},
      {"F BETWEEN 1.25 AND 1.75", "f BETWEEN 1.25 AND 1.75", "FL", kSelected},
      {"S BETWEEN 'x' AND 'X'", "s COLLATE NOCASE BETWEEN 'x' AND 'X'", "CI", kFewer},
      {"S BETWEEN 'X' AND 'x'", "s COLLATE NOCASE BETWEEN 'X' AND 'x'", "CID", kFewer},
      {"S BETWEEN 'x' AND 'xabcdefghijk'", "s COLLATE NOCASE BETWEEN 'x' AND 'xabcdefghijk'", "CI", kSelected},
      {"S BETWEEN 'CD' AND 'ab'", "s COLLATE NOCASE BETWEEN 'CD' AND 'ab'", "CI", kSelected},
      {"S BETWEEN 'AB' AND 'cd'", "s COLLATE NOCASE BETWEEN 'AB' AND 'cd'", "CI", kAny},
      {"S BETWEEN 'AB' AND 'cd'", "s COLLATE NOCASE BETWEEN 'AB' AND 'cd'", "CID", kAny},
      {"S BETWEEN 'ab' AND 'AB'", "s COLLATE NOCASE BETWEEN 'ab' AND 'AB'", "CI", kAny},
      {"S BETWEEN 'Ab' AND 'abcdefghijk'", "s COLLATE NOCASE BETWEEN 'Ab' AND 'abcdefghijk'", "CI", kAny},
      {"S BETWEEN 'x' AND 'X'", "s COLLATE NOCASE BETWEEN 'x' AND 'X'", "CS", kEvery},
      {"UPPER(S) BETWEEN 'AB' AND 'CD'", "upper(s) BETWEEN 'AB' AND 'CD'", "CI", kEvery},
      {"D BETWEEN DATE '2004-01-03' AND DATE '2004-01-05'", "d BETWEEN '2004-01-03' AND '2004-01-05'", "DT",
       kSelected},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Condition) + " on " + c.Layout);
    // Hides the connection of the same name, which is why the query below goes through closeLite.
    std::vector<int32_t> lite;
    for (const auto& row : nvltest::SqliteTextRows(closeLite.get(), std::string("SELECT id FROM t WHERE ") +
                                                                        c.Sqlite + " ORDER BY id"))
      lite.push_back(std::stoi(row[0]));
    // The per-record result is checked against SQLite first, so a later difference points at the
    // index and not at the meaning of BETWEEN.
    EXPECT_EQ(Ids("PLAIN", Condition(c.Condition, nullptr, &params)), lite);
    // A condition that is TRUE for each record and so does not alter the result; its evaluation
    // counter tells how many records the filter was applied to.
    auto probe = nvltest::Bool(true);
    nvltest::TValueNode* counter = probe.get();
    auto filter = std::make_unique<nvl::TNVLSQLExpression>(std::move(probe));
    // The parsed conjuncts are moved in behind the probe. Were the probe behind them, a record
    // rejected by BETWEEN might not be counted.
    filter->AddAndMoveNodesFromExpression(*Condition(c.Condition, nullptr, &params));
    int visits = 0;
    // The counter is read in the callback because the probe is destroyed together with the leaf
    // when Ids returns.
    const std::vector<int32_t> got = Ids(c.Layout, std::move(filter), [&] { visits = counter->Evaluations(); });
    EXPECT_EQ(got, lite);
    if (c.Visits == kEvery) {
      EXPECT_GE(visits, kRows);
    } else if (c.Visits == kFewer) {
      EXPECT_LT(visits, kRows);
    } else if (c.Visits != kAny) {
      // For kSelected the visits must equal the rows returned, so a reversed range such as 19 to
      // 10 must visit nothing at all.
      EXPECT_EQ(visits, c.Visits == kSelected ? static_cast<int>(got.size()) : c.Visits);
    }
  }
}

TEST_P(IndexScan, JoinKeysBetweenTwoOperators) {
  MakeTable("T1", "", "", "");
  MakeTable("T2", "", "", "");
  // The two leaves are not executed; they stand for the two sides whose columns the condition
  // refers to.
  auto t1 = std::make_unique<nvl::TNVLAOTable>("T1", "", FDatabaseName, "", "", false, false, "");
  auto t2 = std::make_unique<nvl::TNVLAOTable>("T2", "", FDatabaseName, "", "", false, false, "");
  struct TCase {
    const char* Condition;
    // Pairs counts equalities between a column of one operator and a column of the other. An
    // equality within one table, like T1.A = T1.C, does not count.
    int Pairs;
    // Entries at the same position in the two lists belong together. The first list takes the left
    // side of each equality as written, so T2.B = T1.A puts T2.B there and not the column of T1.
    const char* First;   // the first lists' entries, table.field
    const char* Second;
    // Extracted equalities leave the condition. In the third case T1.C > 2 remains, while in the
    // first two nothing does.
    bool Left;           // the condition keeps a part
    // The number raised for a column without a table name that both tables have: 10404 when it is
    // on the left and 10405 on the right. 0 means no error.
    int Error;
  } cases[] = {
      {"T1.A = T2.B", 1, "T1.A", "T2.B", false, 0},
      {"T2.B = T1.A", 1, "T2.B", "T1.A", false, 0},
      {"T1.A = T2.B AND T1.C > 2 AND T2.C = T1.ID", 2, "T1.A T2.C", "T2.B T1.ID", true, 0},
      {"T1.A = T1.C AND T2.B = T2.C", 0, "", "", true, 0},
      {"T1.A > T2.B", 0, "", "", true, 0},
      {"A = T2.B", 0, "", "", true, 10404},
      {"T1.A = B", 0, "", "", true, 10405},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Condition);
    auto e = Condition(c.Condition, nullptr);
    nvl::TNVLFields f1, f2;
    int32_t pairs = 0;
    // pairs is set inside the lambda and keeps its 0 if the call throws.
    const int32_t error = CodeOf([&] { pairs = e->ExtractJoinConditions(t1.get(), t2.get(), f1, f2); });
    EXPECT_EQ(error, c.Error);
    // After an error neither the lists nor the remaining condition are looked at, so the other
    // fields of those cases are not checked.
    if (error) continue;
    EXPECT_EQ(pairs, c.Pairs);
    // Joins the entries with single blanks in the form used by the First and Second columns above.
    auto show = [](const nvl::TNVLFields& f) {
      std::string s;
      for (const auto& item : f.Items) s += (s.empty() ? "" : " ") + item.TableName + "." + item.FieldName;
      return s;
    };
    EXPECT_EQ(show(f1), c.First);
    EXPECT_EQ(show(f2), c.Second);
    EXPECT_EQ(!e->IsEmpty(), c.Left);
  }
}

// Appends the store's name to each test name, so a failure shows at once whether it belongs to the
// memory or the disk store.
INSTANTIATE_TEST_SUITE_P(Stores, IndexScan, ::testing::Values(nvltest::TStore::Memory, nvltest::TStore::Disk),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

}  // namespace
