// Operator trees built by hand over live tables, each compared with SQLite
// running the same query over the same rows; column resolution; cleanup of
// result tables after failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "tests/support/ExprNodes.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace {

using nvl::TNVLAO;
using nvl::TNVLAOTable;
using nvl::TNVLAOTableExpr;
using nvl::TNVLSelectListItem;
using nvl::TNVLSQLExpression;
using nvltest::CodeOf;

using TRow = std::vector<std::string>;
using TRows = std::vector<TRow>;

// Runs the engine's operators and SQLite over the same rows and checks that both give the same
// result. The fixture fills table T and a SQLite copy, and a test then builds a tree from the leaf
// upwards, setting columns, filter, order and TOP before it calls Execute on the root. Read turns
// the visible columns into rows of text that are compared with the rows of the SQLite query,
// sorted first where the query fixes no full order. Refusals are checked by their native error
// code through CodeOf. The parameterised tests run once over a memory store and once over a disk
// store, and build their tables anew in SetUp or in the test body.
constexpr int kRows = 80;

// Parses the text as a condition. GetNextCommand has to come before the parse, since it makes the
// lexer's command current. The result is a unique_ptr because SetFilter and the join constructor
// take the condition over.
std::unique_ptr<TNVLSQLExpression> Condition(const std::string& text) {
  auto e = std::make_unique<TNVLSQLExpression>();
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  e->ParseForBooleanExpression(lexer);
  return e;
}

// The counterpart of Condition for a value such as "A * 2 + B". It returns a plain pointer because
// TNVLSelectListItem::Expression is one.
TNVLSQLExpression* Value(const std::string& text) {
  auto* e = new TNVLSQLExpression();
  nvl::TNVLLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  e->ParseForValueExpression(lexer);
  return e;
}

// An empty table name leaves the column unqualified, so it is looked up in all inputs. Over two
// leaves of T, Field("A") is ambiguous, while Field("A", "", "B") finds the leaf with the alias B.
TNVLSelectListItem Field(const std::string& name, const std::string& alias = "", const std::string& table = "") {
  TNVLSelectListItem item;
  item.FieldName = name;
  item.Pseudonym = alias;
  item.TableName = table;
  return item;
}

// The alias is the name by which filters and orders reach the computed column, as in the filter "C
// > 5" over an item with the alias C. FieldName stays empty.
TNVLSelectListItem Computed(const std::string& text, const std::string& alias) {
  TNVLSelectListItem item;
  item.IsExpression = true;
  item.Expression = Value(text);
  item.Pseudonym = alias;
  return item;
}

// NULL becomes the text "NULL", so a NULL and an empty string stay apart when rows are compared. A
// stored text 'NULL' would look the same as a NULL, so test data must not contain one.
std::string Text(const nvl::TNVLVariant& v) { return v.GetIsNull() ? "NULL" : v.GetDataAsString(); }

// The visible columns of every row, in the operator's order.
TRows Read(TNVLAO& ao) {
  TRows rows;
  nvl::TNVLVariant v;
  // First goes back to the start, so an operator that was already moved is still read whole. On an
  // empty result GetEof holds at once and no row is returned.
  for (ao.First(); !ao.GetEof(); ao.Next()) {
    TRow row;
    // VisibleFields holds field numbers, not positions. With ID and S selected from T it names
    // fields 0 and 3, and the hidden fields 1 and 2 are not read; asking a leaf for a hidden field
    // raises an error.
    for (int32_t c : ao.VisibleFields) {
      ao.GetFieldValue(v, c, false);
      row.push_back(Text(v));
    }
    rows.push_back(row);
  }
  return rows;
}

// Takes a copy, so the caller's rows keep their order and can still be compared by their keys
// afterwards. Repeated rows stay, so a wrong number of copies still shows as a difference.
TRows Sorted(TRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The first `keys` columns of each row, in order.
TRows Keys(const TRows& rows, size_t keys) {
  TRows out;
  // `keys` must not exceed the width of a row, or the end iterator would lie past the row.
  for (const TRow& r : rows) out.emplace_back(r.begin(), r.begin() + static_cast<long>(keys));
  return out;
}

// The engine's own string comparison, as an SQLite collation.
int CompareLikeTheEngine(void*, int n1, const void* s1, int n2, const void* s2) {
  // SQLite passes lengths and does not promise a terminating zero, so the strings are built from
  // pointer and length.
  nvl::TNVLVariant a, b;
  a.SetDataAsString(std::string(static_cast<const char*>(s1), static_cast<size_t>(n1)));
  b.SetDataAsString(std::string(static_cast<const char*>(s2), static_cast<size_t>(n2)));
  const nvl::TNVLCompareResult c = a.Compare(b, false, false, false);
  // A collation must return a negative number, zero or a positive one. A result that is neither
  // equal nor lower counts as greater.
  return c == nvl::cmprEqual ? 0 : c == nvl::cmprLower ? -1 : 1;
}

// Holds table T and its SQLite twin with the same 80 rows. The parameter picks the store, and
// UseStore has to run before NewTable creates anything.
class Operators : public nvltest::TableTest, public ::testing::WithParamInterface<nvltest::TStore> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(GetParam());
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    // Registered before CREATE TABLE, because the column S names this collation. From then on
    // DISTINCT, GROUP BY, ORDER BY and comparisons on t.s follow the engine's string comparison
    // and not SQLite's byte order.
    sqlite3_create_collation(Db, "NVL", SQLITE_UTF8, nullptr, CompareLikeTheEngine);
    Exec("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, s TEXT COLLATE NVL)");
    nvl::TNVLTable* t = NewTable("T");
    // ID is not assigned below. The autoincrement has to give 1, 2, 3 and so on, because the
    // SQLite copy stores the loop counter as its id.
    t->AdvFieldDefs().Add("ID", nvl::aftAutoInc, 0, false);
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("B", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("S", nvl::aftString, 20, false);
    t->CreateTable();
    t->Open();
    const char* names[] = {"ab", "AB", "Ab", "cd", "x"};
    // The periods 6, 5, 4 and 9 mix the values so that NULL and repeats meet in many combinations.
    // Row 1 gets a = 7, b = 1, s = 'cd'; row 6 has a NULL in A; row 5 has one in S. Column A is
    // NULL in 13 of the 80 rows (6, 12, ..., 78), and S in 16.
    for (int i = 1; i <= kRows; ++i) {
      std::optional<int> a;
      if (i % 6) a = (i * 7) % 9;
      std::optional<std::string> s;
      if (i % 5) s = names[(i * 3) % 5];
      const int b = i % 4;
      t->Append();
      // A field that is not assigned between Append and Post stays NULL, which is how the NULLs
      // get into the table.
      if (a) t->FieldByName("A")->SetAsInteger(*a);
      t->FieldByName("B")->SetAsInteger(b);
      if (s) t->FieldByName("S")->SetAsString(*s);
      t->Post();
      Exec("INSERT INTO t VALUES (" + std::to_string(i) + "," + (a ? std::to_string(*a) : "NULL") + "," +
           std::to_string(b) + "," + (s ? "'" + *s + "'" : "NULL") + ")");
    }
    // Closed before the tests start, so the leaves open the table on their own.
    t->Close();
  }
  void TearDown() override {
    Trees.clear();
    sqlite3_close(Db);
    TableTest::TearDown();
  }

  void Exec(const std::string& sql) { nvltest::SqliteExec(Db, sql); }

  TRows Sqlite(const std::string& sql) { return nvltest::SqliteTextRows(Db, sql); }

  // A fresh leaf over T for one tree. Without an alias it answers to the name T, with an alias to
  // that alias alone, which ColumnResolution checks.
  std::unique_ptr<TNVLAOTable> Leaf(const std::string& alias = "") {
    return std::make_unique<TNVLAOTable>("T", alias, FDatabaseName, "", "", false, false, "");
  }

  sqlite3* Db = nullptr;
  std::vector<std::unique_ptr<TNVLAO>> Trees;
};

TEST_P(Operators, LeafWithFilterProjectionAndAliases) {
  auto leaf = Leaf("Q");
  // The second item is qualified by the alias Q and renamed to X. The filter below still uses the
  // stored name A.
  std::vector<TNVLSelectListItem> list{Field("ID"), Field("A", "X", "Q"), Field("S")};
  leaf->SetResultFields(list, false);
  leaf->SetFilter(Condition("A > 3 AND S IS NOT NULL"));
  leaf->Execute(true, nullptr, nullptr);
  // Visible numbers count from 0, so 1 is the second selected column.
  EXPECT_EQ(leaf->GetFieldNameByVisibleNumber(1), "X");
  EXPECT_EQ(Sorted(Read(*leaf)), Sorted(Sqlite("SELECT id, a, s FROM t WHERE a > 3 AND s IS NOT NULL")));
  auto concat = Leaf();
  std::vector<TNVLSelectListItem> ids{Field("ID")};
  concat->SetResultFields(ids, false);
  // The concatenation binds tighter than the comparison. Rows with a NULL in S fail in both
  // engines: SQLite gets NULL, and this engine gets '!', which is not 'cd!' either.
  concat->SetFilter(Condition("S || '!' = 'cd!'"));
  concat->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(*concat)), Sorted(Sqlite("SELECT id FROM t WHERE s || '!' = 'cd!'")));
}

TEST_P(Operators, TableExpressionWithComputedColumnsAndAFilter) {
  auto leaf = Leaf();
  // The filter on the leaf works on stored columns, while the one on the table expression below
  // may use the alias C. SQLite cannot use an alias that way here, so its WHERE repeats the
  // expression. Row 1 gives 7 * 2 + 1 = 15 and passes; row 4 gives 1 * 2 + 0 = 2 and fails.
  leaf->SetFilter(Condition("B <> 2"));
  auto top = std::make_unique<TNVLAOTableExpr>(std::move(leaf));
  std::vector<TNVLSelectListItem> list{Field("ID"), Computed("A * 2 + B", "C"), Computed("S || '!'", "Z")};
  top->SetResultFields(list, false);
  top->SetFilter(Condition("C > 5"));
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(top->GetFieldNameByVisibleNumber(2), "Z");
  // The coalesce is needed because this engine treats a NULL operand of || as an empty text. A
  // NULL in S gives '!' here but would give NULL in SQLite.
  EXPECT_EQ(Sorted(Read(*top)),
            Sorted(Sqlite("SELECT id, a * 2 + b, coalesce(s, '') || '!' FROM t WHERE b <> 2 AND a * 2 + b > 5")));
  // The result table lives in TEMP under a temporary name.
  EXPECT_EQ(top->ResultTable->TableName().rfind("TEMPORARY_TABLE_", 0), 0u);
}

TEST_P(Operators, DistinctRemovesRepeatsWithNullsWhereverTheyStand) {
  // DISTINCT runs once in the table expression and once in the leaf itself, which are separate
  // paths to the same result.
  for (bool overLeaf : {false, true}) {
    SCOPED_TRACE(overLeaf ? "leaf" : "table expression");
    std::unique_ptr<TNVLAO> ao = Leaf();
    if (!overLeaf) ao = std::make_unique<TNVLAOTableExpr>(std::move(ao));
    std::vector<TNVLSelectListItem> list{Field("A"), Field("S")};
    // The second argument asks for DISTINCT. Two rows with a NULL in the same column count as
    // equal there, as in SQLite, although NULL = NULL is not true in a filter.
    ao->SetResultFields(list, true);
    ao->Execute(true, nullptr, nullptr);
    EXPECT_EQ(Sorted(Read(*ao)), Sorted(Sqlite("SELECT DISTINCT a, s FROM t")));
  }
  // DISTINCT * on the leaf applies to every field.
  auto leaf = Leaf();
  TNVLSelectListItem star;
  star.AllFields = true;
  std::vector<TNVLSelectListItem> list{star};
  leaf->SetResultFields(list, true);
  leaf->Execute(true, nullptr, nullptr);
  // ID is among the fields, so no two rows are equal and all 80 have to come back. Applying
  // DISTINCT to fewer fields would lose rows.
  EXPECT_EQ(Sorted(Read(*leaf)), Sorted(Sqlite("SELECT DISTINCT * FROM t")));
}

// DISTINCT and ORDER BY on a leaf go through one index: the order's fields,
// then the other DISTINCT fields.
TEST_P(Operators, DistinctAndOrderOnALeaf) {
  auto leaf = Leaf();
  std::vector<TNVLSelectListItem> list{Field("S"), Field("A")};
  leaf->SetResultFields(list, true);
  // The second argument lists the descending fields, so S is both the order and its descending
  // part.
  leaf->SetIndex("S", "S", "");
  leaf->Execute(true, nullptr, nullptr);
  const TRows rows = Read(*leaf);
  const TRows expected = Sqlite("SELECT DISTINCT s, a FROM t ORDER BY s DESC");
  // Just S is compared in order, because the query does not say how the values of A follow each
  // other within one S. The sorted comparison below then checks the whole rows.
  EXPECT_EQ(Keys(rows, 1), Keys(expected, 1));
  EXPECT_EQ(Sorted(rows), Sorted(expected));
}

// A DISTINCT column that cannot be a key is refused by name, and no result
// table stays behind.
TEST_P(Operators, DistinctOverAMemoColumnIsRefused) {
  nvl::TNVLTable* m = NewTable("M");
  m->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
  m->AdvFieldDefs().Add("NOTE", nvl::aftMemo, 0, false);
  m->CreateTable();
  auto top = std::make_unique<TNVLAOTableExpr>(
      std::make_unique<TNVLAOTable>("M", "", FDatabaseName, "", "", false, false, ""));
  std::vector<TNVLSelectListItem> list{Field("NOTE")};
  top->SetResultFields(list, true);
  std::string message;
  // The table is empty, so the refusal comes from the column's type and not from a value. It is
  // raised by Execute, after SetResultFields has accepted the list.
  EXPECT_EQ(CodeOf([&] { top->Execute(true, nullptr, nullptr); }, &message), 30455);
  EXPECT_NE(message.find("NOTE"), std::string::npos) << message;
  vcl::TStringList names;
  // The operator `top` is still alive at this point, so the result table must have been removed by
  // the failed Execute and not by a destructor. The check looks at every table in TEMP.
  nvl::Session()->GetTableNames("TEMP", names);
  for (int32_t i = 0; i < names.Count(); ++i) EXPECT_NE(names[i].rfind("TEMPORARY_TABLE_", 0), 0u) << names[i];
}

TEST_P(Operators, OrderByOnSeveralColumnsWithNulls) {
  struct TCase {
    const char* Fields;
    const char* Desc;
    const char* SqliteOrder;
    // The number of leading columns that the order fixes. For "A;S" it is 2: rows that agree in A
    // and S may come with their ids in any order, so ID is left out of the ordered comparison.
    size_t Keys;
  } cases[] = {
      {"A;S", "", "a, s", 2},
      {"A;S", "S", "a, s DESC", 2},
      {"S;A", "S;A", "s DESC, a DESC", 2},
      {"C;ID", "C", "c DESC, id", 2},  // an alias of a computed column
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fields + std::string(" desc ") + c.Desc);
    auto top = std::make_unique<TNVLAOTableExpr>(Leaf());
    // The order columns come first so that the keys are the first columns.
    std::vector<TNVLSelectListItem> list;
    if (std::string(c.Fields) == "C;ID")
      list = {Computed("A + B", "C"), Field("ID"), Field("S")};
    else if (std::string(c.Fields) == "A;S")
      list = {Field("A"), Field("S"), Field("ID")};
    else
      list = {Field("S"), Field("A"), Field("ID")};
    top->SetResultFields(list, false);
    // The descending list holds a subset of the order's fields; the others ascend. "A;S" with "S"
    // means A ascending and S descending within it.
    top->SetIndex(c.Fields, c.Desc, "");
    top->Execute(true, nullptr, nullptr);
    const TRows rows = Read(*top);
    const std::string cols = std::string(c.Fields) == "C;ID" ? "a + b AS c, id, s"
                             : std::string(c.Fields) == "A;S" ? "a, s, id"
                                                              : "s, a, id";
    const TRows expected = Sqlite("SELECT " + cols + " FROM t ORDER BY " + c.SqliteOrder);
    // This also fixes where NULL goes: SQLite puts it first in an ascending order and last in a
    // descending one, and the engine has to agree.
    EXPECT_EQ(Keys(rows, c.Keys), Keys(expected, c.Keys));
    EXPECT_EQ(Sorted(rows), Sorted(expected));
  }
}

TEST_P(Operators, TopAndFirstRowWithAndWithoutFilterAndOrder) {
  struct TCase {
    // Counted from 1, so the OFFSET is First - 1: {3, 2} returns rows 3 and 4, which is LIMIT 2
    // OFFSET 2. A negative value means the first row.
    int64_t First;
    int32_t Count;
    const char* Filter;
    const char* Order;
    const char* Desc;
    const char* Sql;
  } cases[] = {
      {-1, 5, "", "", "", "SELECT id, a FROM t LIMIT 5"},
      {3, 2, "", "", "", "SELECT id, a FROM t LIMIT 2 OFFSET 2"},
      {3, 2, "A > 4", "", "", "SELECT id, a FROM t WHERE a > 4 LIMIT 2 OFFSET 2"},
      // The first two input rows fail the filter: the first row counts passing rows only.
      {3, 2, "A < 4", "", "", "SELECT id, a FROM t WHERE a < 4 LIMIT 2 OFFSET 2"},
      {2, 3, "A > 4", "A;ID", "A", "SELECT id, a FROM t WHERE a > 4 ORDER BY a DESC, id LIMIT 3 OFFSET 1"},
      {-1, 4, "", "ID", "ID", "SELECT id, a FROM t ORDER BY id DESC LIMIT 4"},
      {-1, 0, "", "", "", "SELECT id, a FROM t LIMIT 0"},
      {-1, 500, "S = 'x'", "", "", "SELECT id, a FROM t WHERE s = 'x'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto top = std::make_unique<TNVLAOTableExpr>(Leaf());
    std::vector<TNVLSelectListItem> list{Field("ID"), Field("A")};
    top->SetResultFields(list, false);
    // The filter comes before the count. A runs 7, 5, 3, 1, 8, NULL, 4, 2, 0 over the first nine
    // rows, so "A < 4" passes rows 3, 4, 8 and 9, and {3, 2} has to return 8 and 9. Counting input
    // rows would return rows 3 and 4.
    if (*c.Filter) top->SetFilter(Condition(c.Filter));
    if (*c.Order) top->SetIndex(c.Order, c.Desc, "");
    top->SetTopRowCount(c.First, c.Count);
    top->Execute(true, nullptr, nullptr);
    // Compared without sorting. Where there is no order both engines return the rows as they were
    // inserted, so the cut has to fall on the same rows.
    EXPECT_EQ(Read(*top), Sqlite(c.Sql));
  }
}

// An order the input cannot give (a computed column) still keeps the right
// rows: the cut comes after every row is written.
TEST_P(Operators, TopOverAComputedOrderKeepsTheFirstRowsOfTheOrder) {
  auto top = std::make_unique<TNVLAOTableExpr>(Leaf());
  // K is largest for B = 3 and the highest ids: 379, 375, 371, 367, 363, 359. From the third row
  // on, four rows are kept, those with the ids 71, 67, 63 and 59. Stopping after the first rows
  // read would keep low ids instead.
  std::vector<TNVLSelectListItem> list{Computed("B * 100 + ID", "K"), Field("ID")};
  top->SetResultFields(list, false);
  top->SetIndex("K", "K", "");
  top->SetTopRowCount(3, 4);
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Read(*top), Sqlite("SELECT b * 100 + id AS k, id FROM t ORDER BY k DESC LIMIT 4 OFFSET 2"));
}

// With an order over an input column the input is read in that order and
// reading stops after TOP accepted rows.
TEST_P(Operators, TopWithOrderStopsAfterTheRowsItKeeps) {
  auto top = std::make_unique<TNVLAOTableExpr>(Leaf());
  std::vector<TNVLSelectListItem> list{Field("ID")};
  top->SetResultFields(list, false);
  auto counter = nvltest::Int(1);
  // The pointer is taken before the node moves into the filter. It stays valid because `top` owns
  // the filter and outlives the last use of `probe`.
  auto* probe = counter.get();
  // The integer node is turned into a logical one that is true, so every row passes and the number
  // of evaluations equals the number of rows tested.
  counter->Holder().Clear(nvl::bftLogical);
  counter->Holder().SetDataAsBoolean(true);
  top->SetFilter(std::make_unique<TNVLSQLExpression>(std::move(counter)));
  top->SetIndex("ID", "ID", "");
  top->SetTopRowCount(-1, 10);
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Read(*top), Sqlite("SELECT id FROM t ORDER BY id DESC LIMIT 10"));
  // Reading the input in the order of ID descending makes the first 10 accepted rows the result. A
  // fill of the whole table before the cut would evaluate the filter 80 times.
  EXPECT_EQ(probe->Evaluations(), 10);
}

TEST_P(Operators, AFailureWhileFillingLeavesNoResultTable) {
  // A value of 1 that throws at its fiftieth reading. With 80 input rows this falls in the middle
  // of the fill, when the result table already exists.
  class TRaiseAt : public nvltest::TValueNode {
   public:
    TRaiseAt() : TValueNode(nvl::aftInteger) { FValue.SetDataAsSignedInt32(1); }
    nvl::TNVLVariant& GetDataValue() override {
      if (++Count == 50) throw nvl::ENVLException(30135, "boom");
      return TValueNode::GetDataValue();
    }
    int Count = 0;
  };
  auto top = std::make_unique<TNVLAOTableExpr>(Leaf());
  TNVLSelectListItem item;
  item.IsExpression = true;
  item.Expression = new TNVLSQLExpression(std::make_unique<TRaiseAt>());
  item.Pseudonym = "R";
  std::vector<TNVLSelectListItem> list{Field("ID"), item};
  top->SetResultFields(list, false);
  EXPECT_EQ(CodeOf([&] { top->Execute(true, nullptr, nullptr); }), 30135);
  // The name is read from the operator after the failure, so its ResultTable object must still be
  // there although the table itself is gone.
  const std::string name = top->ResultTable->TableName();
  // Stops the test if there is no real name, because the check for a missing table would then hold
  // without showing anything.
  ASSERT_EQ(name.rfind("TEMPORARY_TABLE_", 0), 0u);
  nvl::TNVLTable* probe = NewTable(name);
  // The probe has to look in TEMP, where the result tables live; the same name in the fixture's
  // database would be missing in any case.
  probe->SetTemporary(true);
  probe->SetTableName(name);
  EXPECT_FALSE(probe->CheckedTableExists());
}

TEST_P(Operators, ResultTableRules) {
  // Two materialisations at once get different names; an autoincrement column
  // becomes an integer column; an empty result reads NULL.
  auto one = std::make_unique<TNVLAOTableExpr>(Leaf());
  auto two = std::make_unique<TNVLAOTableExpr>(Leaf());
  std::vector<TNVLSelectListItem> l1{Field("ID")}, l2{Field("ID")};
  one->SetResultFields(l1, false);
  two->SetResultFields(l2, false);
  two->SetFilter(Condition("ID < 0"));
  // Both operators stay alive together, so their result tables exist at the same time and a shared
  // name would collide.
  one->Execute(true, nullptr, nullptr);
  two->Execute(true, nullptr, nullptr);
  EXPECT_NE(one->ResultTable->TableName(), two->ResultTable->TableName());
  // An autoincrement column in the result would number its rows itself and could replace the
  // copied ids, so the copy has to be a plain integer.
  EXPECT_EQ(one->ResultTable->AdvFieldDefs().GetDef(0)->FieldType, nvl::aftInteger);
  two->First();
  EXPECT_TRUE(two->GetEof());
  nvl::TNVLVariant v;
  // Reading a field without a current row gives NULL here and does not fail.
  two->GetFieldValue(v, two->VisibleFields[0], false);
  EXPECT_TRUE(v.GetIsNull());
  // One column is visible, so its number is 0 and 3 is out of range.
  EXPECT_EQ(CodeOf([&] { two->GetFieldNameByVisibleNumber(3); }), 20243);
  // A leaf's unselected column is hidden; each leaf takes and gives back its
  // shared lock.
  auto leaf = Leaf();
  std::vector<TNVLSelectListItem> ids{Field("ID")};
  leaf->SetResultFields(ids, false);
  leaf->Execute(true, nullptr, nullptr);
  leaf->First();
  // Field 1 exists (A) but was not selected, while field 9 is beyond the four fields of T. The two
  // cases have different codes.
  EXPECT_EQ(CodeOf([&] { leaf->GetFieldValue(v, 1, false); }), 10310);
  EXPECT_EQ(CodeOf([&] { leaf->GetFieldValue(v, 9, false); }), 10307);
  EXPECT_TRUE(leaf->LockTables());
  EXPECT_TRUE(leaf->TablesLocked);
  EXPECT_TRUE(leaf->UnlockTables());
  EXPECT_FALSE(leaf->TablesLocked);
}

TEST_P(Operators, ALeafOverATableOfAnotherDatabaseFile) {
  const std::string file = Dir.File("other.nvl");
  {
    // The second file is created, filled and released inside this block, so that the leaf below
    // opens it by its file name and depends on no open database object. The table is freed before
    // its database.
    auto* db = vcl::Create<nvl::TNVLDatabase>(nullptr);
    db->SetDatabaseName("OTHER");
    db->SetDatabaseFileName(file);
    db->CreateDatabase();
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("OTHER");
    t->SetTableName("U");
    t->AdvFieldDefs().Add("N", nvl::aftInteger, 0, false);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 5; ++i) {
      t->Append();
      t->FieldByName("N")->SetAsInteger(i * i);
      t->Post();
    }
    t->Free();
    db->Free();
  }
  // The file name takes the place of a database name. The leaf then opens a database object of its
  // own, whose name starts with "ExternalDb".
  auto leaf = std::make_unique<TNVLAOTable>("U", "", "", file, "", false, false, "");
  ASSERT_NE(leaf->ExternalDatabase(), nullptr);
  EXPECT_EQ(leaf->ExternalDatabase()->DatabaseName().rfind("ExternalDb", 0), 0u);
  leaf->SetFilter(Condition("N > 4"));
  std::vector<TNVLSelectListItem> list;
  // An empty list makes every column visible. The tests that compare with l.*, r.* use the same
  // rule.
  leaf->SetResultFields(list, false);
  leaf->Execute(true, nullptr, nullptr);
  // The squares 1, 4, 9, 16 and 25 are stored and "N > 4" leaves the last three, compared in the
  // order of insertion.
  EXPECT_EQ(Read(*leaf), (TRows{{"9"}, {"16"}, {"25"}}));
}

// Two inputs side by side, enough for column resolution and condition
// placement (joins build on the same base).
class TPair : public TNVLAO {
 public:
  TPair(std::unique_ptr<TNVLAO> left, std::unique_ptr<TNVLAO> right) {
    // The base takes the inputs over, so the loop below must go through LeftAO and RightAO; the
    // parameters have been moved from.
    InternalCreate(std::move(left), std::move(right), "", "");
    // The pair has no result table of its own: its columns stay links into the inputs. It is used
    // for resolving names and placing conditions, not for reading rows.
    Materialized = false;
    for (TNVLAO* in : {LeftAO.get(), RightAO.get()})
      for (int32_t c = 0; c < in->FieldCount(); ++c) {
        nvl::TNVLFieldLink link;
        link.LinkedAO = in;
        // The number within the input, not within the pair. Over two leaves of T, link 5 of the
        // pair points to field 1 of the right leaf.
        link.FieldNo = c;
        link.FieldName = in->FieldLinks[c].FieldName;
        link.DataType = in->FieldLinks[c].DataType;
        FieldLinks.push_back(std::move(link));
      }
  }
};

TEST_P(Operators, ColumnResolution) {
  auto pair = std::make_unique<TPair>(Leaf(), Leaf("B"));
  struct TCase {
    const char* Table;
    const char* Field;
    // The number FieldExists has to return. The last case also shows that names are compared
    // without regard to case.
    int32_t Matches;  // -1: ambiguous
  } cases[] = {
      {"T", "A", 1}, {"B", "A", 1}, {"", "A", -1}, {"", "ID", -1}, {"X", "A", 0}, {"", "NOPE", 0}, {"b", "s", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + "." + c.Field);
    nvl::TNVLExprNodeField node(nullptr, c.Field, c.Table);
    if (c.Matches < 0) {
      // An unqualified A lies in both leaves. This raises an error and does not pick one, both
      // when a node is resolved and when a result list is set.
      EXPECT_EQ(CodeOf([&] { node.CanBeAssigned(pair.get(), nullptr, nullptr, false); }), 10313);
      std::vector<TNVLSelectListItem> list{Field(c.Field, "", c.Table)};
      EXPECT_EQ(CodeOf([&] { pair->SetResultFields(list, false); }), 10313);
    } else {
      EXPECT_EQ(pair->FieldExists(c.Field, c.Table, false, nullptr, false, false), c.Matches);
      // CanBeAssigned answers false for a name that is not found, so the caller can go on looking
      // elsewhere. Just the ambiguous name throws.
      EXPECT_EQ(node.CanBeAssigned(pair.get(), nullptr, nullptr, false), c.Matches == 1);
    }
  }
  // The aliased leaf answers only to its alias.
  auto aliased = Leaf("Q");
  // T is the table behind the alias Q. With an alias set the table's own name no longer matches,
  // and the code differs from the one for an unknown column.
  std::vector<TNVLSelectListItem> byName{Field("A", "", "T")};
  EXPECT_EQ(CodeOf([&] { aliased->SetResultFields(byName, false); }), 30327);
  std::vector<TNVLSelectListItem> unknown{Field("NOPE")};
  EXPECT_EQ(CodeOf([&] { aliased->SetResultFields(unknown, false); }), 10305);
  // An outer reference: not in the operator, found in the outer one.
  auto inner = std::make_unique<TNVLAOTableExpr>(Leaf("I"));
  nvl::TNVLExprNodeField outer(nullptr, "A", "B");
  // B.A is not in the inner operator, whose leaf is called I, so the search goes on in the outer
  // one. That success also marks the node as an outer reference, which the next line checks.
  EXPECT_TRUE(outer.CanBeAssigned(inner.get(), pair.get(), nullptr, false));
  EXPECT_TRUE(outer.IsOuterReference());
  outer.AssignAO(inner.get(), pair.get(), nullptr);
  EXPECT_EQ(outer.AO(), pair.get());
  nvl::TNVLExprNodeField missing(nullptr, "NOPE", "");
  // Unlike CanBeAssigned, AssignAO must find the column, so a name missing everywhere raises an
  // error.
  EXPECT_EQ(CodeOf([&] { missing.AssignAO(inner.get(), nullptr, nullptr); }), 30197);
  // One input column shown twice is one match, not an ambiguity.
  auto twice = Leaf();
  std::vector<TNVLSelectListItem> both{Field("A"), Field("A", "X")};
  twice->SetResultFields(both, false);
  TNVLAOTableExpr wrapper(std::move(twice));
  EXPECT_EQ(wrapper.FieldExists("A", "", false, nullptr, false, false), 1);
  // An own computed column answers only when no input has the name.
  auto over = std::make_unique<TNVLAOTableExpr>(Leaf());
  // Both items name A and both have to mean the input's column. If the computed alias came first,
  // RAW would return a + 1 and the two result columns would be equal.
  std::vector<TNVLSelectListItem> list{Computed("A + 1", "A"), Field("A", "RAW")};
  over->SetResultFields(list, false);
  over->Execute(true, nullptr, nullptr);
  const TRows rows = Read(*over);
  EXPECT_EQ(Sorted(rows), Sorted(Sqlite("SELECT a + 1, a FROM t")));
}

TEST_P(Operators, FilterPartsLandOnTheInputsThatCanEvaluateThem) {
  auto pair = std::make_unique<TPair>(Leaf(), Leaf("B"));
  // Each part goes to the lowest operator that knows all its columns: T.A = 1 to the left leaf,
  // B.S = 'x' to the right one, and T.B = B.B stays at the pair because neither leaf has both
  // columns.
  auto where = Condition("T.A = 1 AND B.S = 'x' AND T.B = B.B");
  where->ApplyFilterParts(pair.get(), nullptr, nullptr, true, false);
  ASSERT_NE(pair->LeftAO->Filter, nullptr);
  ASSERT_NE(pair->RightAO->Filter, nullptr);
  ASSERT_NE(pair->Filter, nullptr);  // the condition over both inputs
  // The parts are moved, not copied. A part left behind would be applied a second time.
  EXPECT_TRUE(where->IsEmpty());
  // S is in both leaves, so the part has no single place. It is refused rather than pushed into
  // one of them.
  auto ambiguous = Condition("S = 'x'");
  EXPECT_EQ(CodeOf([&] { ambiguous->ApplyFilterParts(pair.get(), nullptr, nullptr, true, false); }), 10313);
}

TEST(OperatorNames, SmallRules) {
  vcl::TStringList names, directions, cases;
  // The order comes as lists separated by semicolons, the second naming the descending fields. The
  // result is three lists of equal length, names in upper case, and the way back below restores
  // the short form with B as the one descending field.
  TNVLAO::ConvertIndexFieldNamesToLists("a;b", "B", "", names, directions, cases);
  EXPECT_EQ(names.Text(), "A\r\nB\r\n");
  EXPECT_EQ(directions.Text(), "ASC\r\nDESC\r\n");
  EXPECT_EQ(cases.Text(), "CASE\r\nCASE\r\n");
  std::string f, d, c;
  TNVLAO::ConvertListsToIndexFieldNames(f, d, c, names, directions, cases);
  EXPECT_EQ(f, "A;B");
  EXPECT_EQ(d, "B");
  EXPECT_EQ(c, "");
  vcl::TStringList fieldNames{"ID", "EXPR1"}, displays{"ID", "X"}, order{"x", "ID"};
  TNVLAO::ReplaceInIndexAliasesToFields(fieldNames, displays, order);
  // Position 0, "x", matches the display name X whatever its case and is replaced by the field
  // name at the same position, EXPR1. ID has the same name in both lists and stays.
  EXPECT_EQ(order.Text(), "EXPR1\r\nID\r\n");
}

TEST_P(Operators, ThreeColumnsOfOneNameAreNumbered) {
  // The right input is itself a pair, so the three ID columns reach the outer pair through two
  // levels, in the order T, B, C.
  auto pair = std::make_unique<TPair>(Leaf(), std::make_unique<TPair>(Leaf("B"), Leaf("C")));
  pair->SetFieldNames();
  std::vector<std::string> ids;
  for (const auto& link : pair->FieldLinks)
    if (link.FieldName.rfind("ID", 0) == 0) ids.push_back(link.FieldName);
  // The names have to differ from each other. The third one becomes ID_12, not ID_2, and the
  // result columns of a three-way join depend on that form.
  EXPECT_EQ(ids, (std::vector<std::string>{"ID", "ID_1", "ID_12"}));
  pair->SetTopRowCount(-5, 10);
  // A first row below 1 is raised to 1, so later code can subtract 1 for an offset without going
  // below zero.
  EXPECT_EQ(pair->FirstRowNo, 1);
  EXPECT_EQ(pair->TopRowCount, 10);
}

// Numbers as one text, so that 2.5, 2.50 and an integral AVG compare equal;
// other texts as they are, upper-cased when `ignoreCase`.
TRows Normal(TRows rows, bool ignoreCase = false) {
  for (TRow& row : rows)
    for (std::string& cell : row) {
      char* end = nullptr;
      const double d = std::strtod(cell.c_str(), &end);
      // The whole cell has to be a number, so `end` must stand at its terminating zero. The test
      // for an empty cell is needed because strtod then stops at the start, which is also the
      // terminating zero, and the cell would become "0".
      if (!cell.empty() && cell != "NULL" && end && *end == 0) {
        char buffer[64];
        // Nine significant digits drop trailing zeros and the last digits in which two averages
        // may differ: "2.50" becomes "2.5" and "2.0" becomes "2".
        std::snprintf(buffer, sizeof buffer, "%.9g", d);
        cell = buffer;
      } else if (ignoreCase) {
        std::transform(cell.begin(), cell.end(), cell.begin(), ::toupper);
      }
    }
  // Sorted after the change, since the new texts can sort differently from the old ones.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One query in two forms: the parts from which the operator tree is built, and the SQL text that
// must give the same rows.
struct TGroupCase {
  const char* Where;                     // the leaf's filter, empty for none
  std::vector<const char*> GroupFields;  // GROUP BY
  std::vector<const char*> Items;        // plain names or expressions (with '(')
  const char* Having;
  const char* Sql;
  bool IgnoreCase;  // MIN and MAX of text ignore case
};

// Builds the operator on its input. The callers then pass the same list to SetResultFields, so the
// list must outlive both calls.
std::unique_ptr<nvl::TNVLAOGroupBy> GroupBy(std::unique_ptr<TNVLAO> input, const std::vector<const char*>& fields,
                                            std::vector<TNVLSelectListItem>& list) {
  nvl::TNVLFields group;
  for (const char* f : fields) group.Append(Field(f));
  return std::make_unique<nvl::TNVLAOGroupBy>(std::move(input), &group, list);
}

std::vector<TNVLSelectListItem> Items(const std::vector<const char*>& items) {
  std::vector<TNVLSelectListItem> list;
  int n = 0;
  for (const char* item : items) {
    // A parenthesis or a space marks an expression; other texts are plain column names.
    // Expressions are numbered on their own, so {"A", "COUNT(*)", "COUNT(S)"} gives the names A,
    // E1 and E2. The case "E1" in GroupingErrors relies on this numbering.
    if (std::string(item).find_first_of("( ") != std::string::npos)
      list.push_back(Computed(item, "E" + std::to_string(++n)));
    else
      list.push_back(Field(item));
  }
  return list;
}

TEST_P(Operators, GroupingAgainstSqlite) {
  // A has the groups 1, 2, 4, 5, 7 and 8 with 9 rows, 3 with 5 rows, 0 and 6 with 4 rows, and NULL
  // with 13, which add up to 80. NULL forms one group, and COUNT(S) differs from COUNT(*) because
  // S is NULL in every fifth row.
  const std::vector<TGroupCase> cases = {
      {"", {"A"}, {"A", "COUNT(*)", "COUNT(S)", "SUM(B)", "AVG(B)", "MIN(B)", "MAX(ID)"}, "",
       "SELECT a, count(*), count(s), sum(b), avg(b), min(b), max(id) FROM t GROUP BY a", false},
      {"", {"A"}, {"A", "COUNT(DISTINCT B)", "SUM(DISTINCT B)", "AVG(DISTINCT B)", "MIN(DISTINCT ID)"}, "",
       "SELECT a, count(DISTINCT b), sum(DISTINCT b), avg(DISTINCT b), min(DISTINCT id) FROM t GROUP BY a", false},
      {"", {"A", "B"}, {"B", "A", "COUNT(*)", "SUM(ID)", "A * 10 + B"}, "",
       "SELECT b, a, count(*), sum(id), a * 10 + b FROM t GROUP BY a, b", false},
      {"", {"S"}, {"S", "COUNT(*)", "MAX(ID)", "COUNT(A)"}, "",
       "SELECT s, count(*), max(id), count(a) FROM t GROUP BY s", false},
      {"", {"B"}, {"B", "MIN(S)", "MAX(S)"}, "",
       "SELECT b, min(s COLLATE NOCASE), max(s COLLATE NOCASE) FROM t GROUP BY b", true},
      {"", {}, {"COUNT(*)", "SUM(B)", "AVG(A)", "MIN(A)", "MAX(A)", "COUNT(DISTINCT A)", "COUNT(A)"}, "",
       "SELECT count(*), sum(b), avg(a), min(a), max(a), count(DISTINCT a), count(a) FROM t", false},
      {"B <> 2", {"A"}, {"A", "SUM(ID)", "COUNT(*)"}, "",
       "SELECT a, sum(id), count(*) FROM t WHERE b <> 2 GROUP BY a", false},
      // HAVING with an aggregate outside the list, and with one inside it.
      {"", {"A"}, {"A", "SUM(B)"}, "COUNT(*) > 8", "SELECT a, sum(b) FROM t GROUP BY a HAVING count(*) > 8", false},
      {"", {"A"}, {"A", "COUNT(*)"}, "COUNT(*) > 8 AND A > 2",
       "SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 8 AND a > 2", false},
      {"", {"B"}, {"B", "MAX(A)"}, "SUM(A) < 70 OR MAX(A) IS NULL",
       "SELECT b, max(a) FROM t GROUP BY b HAVING sum(a) < 70 OR max(a) IS NULL", false},
      // Empty input: no group with GROUP BY, one row without.
      {"ID < 0", {"A"}, {"A", "COUNT(*)"}, "", "SELECT a, count(*) FROM t WHERE id < 0 GROUP BY a", false},
      {"ID < 0", {}, {"COUNT(*)", "SUM(B)", "MAX(S)", "COUNT(A)"}, "",
       "SELECT count(*), sum(b), max(s), count(a) FROM t WHERE id < 0", false},
      {"ID = 7", {"S"}, {"S", "COUNT(*)"}, "", "SELECT s, count(*) FROM t WHERE id = 7 GROUP BY s", false},
  };
  for (const TGroupCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Grouping needs its input ordered by the group fields. One round reads straight from the
    // leaf, the other from a table expression between them, with the WHERE filter below it in
    // both.
    for (bool overTableExpression : {false, true}) {
      std::unique_ptr<TNVLAO> input = Leaf();
      if (*c.Where) input->SetFilter(Condition(c.Where));
      if (overTableExpression) input = std::make_unique<TNVLAOTableExpr>(std::move(input));
      std::vector<TNVLSelectListItem> list = Items(c.Items);
      auto group = GroupBy(std::move(input), c.GroupFields, list);
      group->SetResultFields(list, false);
      // The filter of a group operator is the HAVING, tested on finished groups. COUNT(*) > 8
      // keeps seven groups: NULL with 13 rows and the six with 9. Adding A > 2 leaves 4, 5, 7 and
      // 8, because a comparison with NULL is not true.
      if (*c.Having) group->SetFilter(Condition(c.Having));
      group->Execute(true, nullptr, nullptr);
      EXPECT_EQ(Normal(Read(*group), c.IgnoreCase), Normal(Sqlite(c.Sql), c.IgnoreCase));
    }
  }
}

TEST_P(Operators, GroupingErrors) {
  struct TCase {
    std::vector<const char*> GroupFields;
    std::vector<TNVLSelectListItem> List;
    int Code;
  };
  std::vector<TCase> cases;
  cases.push_back({{"A"}, Items({"B"}), 10342});                 // a plain column outside GROUP BY
  cases.push_back({{}, Items({"A", "COUNT(*)"}), 10342});        // any plain column without GROUP BY
  cases.push_back({{"A"}, Items({"A + B + COUNT(*)"}), 20269});  // an expression over a column not grouped
  cases.push_back({{"Z"}, Items({"COUNT(*)"}), 20245});          // no such column
  cases.push_back({{"E1"}, Items({"COUNT(*)"}), 20245});         // an aggregate's alias
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    // The construction and SetResultFields stand together in the lambda, so the case passes
    // whichever of the two raises the error.
    EXPECT_EQ(CodeOf([&] {
                auto group = GroupBy(Leaf(), c.GroupFields, c.List);
                group->SetResultFields(c.List, false);
              }),
              c.Code);
    // The expressions are held by plain pointers in the list, so they are freed here, after the
    // operator that used them is gone.
    for (auto& item : c.List) delete item.Expression;
  }
  // The input cannot be ordered on bytes or BLOBs (memos included), so equal
  // values would not follow each other: such a group column is refused with
  // its name when the operator is built. GUID and text columns group.
  const std::pair<nvl::TNVLAdvancedFieldType, int> types[] = {{nvl::aftBlob, 10340},  {nvl::aftBytes, 10340},
                                                              {nvl::aftVarBytes, 10340}, {nvl::aftMemo, 10340},
                                                              {nvl::aftGuid, 0},      {nvl::aftString, 0}};
  for (const auto& [type, code] : types) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::string name = "G" + std::to_string(static_cast<int>(type));
    nvl::TNVLTable* t = NewTable(name);
    // The size is needed for byte columns (8) and text (40, enough for the 38 characters of a GUID
    // with its braces); the other types take none.
    t->AdvFieldDefs().Add("G", type, nvl::IsBytesFieldType(type) ? 8 : type == nvl::aftString ? 40 : 0, false);
    t->CreateTable();
    t->Open();
    // The first and third values are equal and the second stands between them. They fall into one
    // group only if the input is ordered before grouping.
    for (const char* v : {"{8C5C3A58-4F21-4E7A-9C1B-0A1B2C3D4E5F}", "{8C5C3A58-4F21-4E7A-9C1B-0A1B2C3D4E60}",
                          "{8C5C3A58-4F21-4E7A-9C1B-0A1B2C3D4E5F}"}) {
      t->Append();
      // A byte column gets the tail of the text from index 35, "5F}" or "60}", which fits its 8
      // bytes.
      t->FieldByName("G")->SetAsString(nvl::IsBytesFieldType(type) ? std::string(v).substr(35, 4) : v);
      t->Post();
    }
    t->Close();
    std::vector<TNVLSelectListItem> list{Field("G"), Computed("COUNT(*)", "N")};
    TRows rows;
    EXPECT_EQ(CodeOf([&] {
                auto group = GroupBy(std::make_unique<TNVLAOTable>(name, "", FDatabaseName, "", "", false, false, ""),
                                     {"G"}, list);
                group->SetResultFields(list, false);
                group->Execute(true, nullptr, nullptr);
                rows = Sorted(Read(*group));
              }),
              code);
    if (code == 0) {
      // Two groups, sorted by their text: the value ending in 5F with two rows comes before the
      // one ending in 60 with one.
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0][1], "2");
      EXPECT_EQ(rows[1][1], "1");
    }
    for (auto& item : list) delete item.Expression;
  }
  // GROUP BY the alias of a plain column groups by that column.
  std::vector<TNVLSelectListItem> list{Field("B", "X"), Computed("COUNT(*)", "N")};
  auto group = GroupBy(Leaf(), {"X"}, list);
  group->SetResultFields(list, false);
  group->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Normal(Read(*group)), Normal(Sqlite("SELECT b, count(*) FROM t GROUP BY b")));
}

TEST_P(Operators, TopAfterOrderBy) {
  struct TCase {
    int64_t FirstRow;
    int32_t Count;
    const char* Sql;
  };
  // The order by id is unique, so the rows can be compared unsorted. The last case starts at row
  // 79 of 80 and asks for five rows, so it ends with the two that are left, ids 2 and 1.
  const TCase cases[] = {{-1, 2, "SELECT id, a FROM t ORDER BY id DESC LIMIT 2"},
                         {3, 2, "SELECT id, a FROM t ORDER BY id DESC LIMIT 2 OFFSET 2"},
                         {1, 0, "SELECT id, a FROM t LIMIT 0"},
                         {79, 5, "SELECT id, a FROM t ORDER BY id DESC LIMIT 5 OFFSET 78"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto leaf = Leaf();
    auto ordered = std::make_unique<TNVLAOTableExpr>(std::move(leaf));
    std::vector<TNVLSelectListItem> list{Field("ID"), Field("A")};
    ordered->SetResultFields(list, false);
    ordered->SetIndex("ID", "ID", "");
    // TOP is an operator of its own here, on top of one that is already ordered, unlike the tests
    // above that set the count on the table expression.
    auto top = std::make_unique<nvl::TNVLAOSQLTopRowCount>(std::move(ordered));
    top->SetTopRowCount(c.FirstRow, c.Count);
    top->Execute(true, nullptr, nullptr);
    EXPECT_EQ(Read(*top), Sqlite(c.Sql));
  }
  // TOP over groups in the order of their count.
  std::vector<TNVLSelectListItem> list{Field("A"), Computed("COUNT(*)", "N")};
  auto group = GroupBy(Leaf(), {"A"}, list);
  group->SetResultFields(list, false);
  // A is the second key because six groups share the count 9 and the cut falls among them. The
  // order is NULL with 13 rows, then 8, 7, 5, 4, 2, 1; three rows from the second on are 8, 7 and
  // 5.
  group->SetIndex("N;A", "N;A", "");
  auto top = std::make_unique<nvl::TNVLAOSQLTopRowCount>(std::move(group));
  top->SetTopRowCount(2, 3);
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Read(*top),
            Sqlite("SELECT a, count(*) AS n FROM t GROUP BY a ORDER BY n DESC, a DESC LIMIT 3 OFFSET 1"));
}

// Tables L<n> (K, J, S, V) and R<n> (K, S, W) of n random rows in both engines,
// with NULL and repeated keys.
void MakeJoinTables(nvltest::TableTest& fixture, const std::function<nvl::TNVLTable*(const std::string&)>& newTable,
                    const std::function<void(const std::string&)>& exec) {
  // The fixed seed gives the same tables in every run. All tables draw from this one generator, so
  // a change of the sizes, the sides or the number of draws changes the rows of the tables that
  // follow.
  std::mt19937 random(32);
  // "b" and "B" are both present, so a key comparison that ignored case would find pairs that
  // SQLite, with its plain TEXT columns here, does not.
  const char* texts[] = {"a", "b", "B", "ab"};
  for (int n : {0, 1, 5, 50}) {
    for (const char side : {'L', 'R'}) {
      const std::string name = side + std::to_string(n);
      const bool left = side == 'L';
      exec("CREATE TABLE " + name + (left ? " (k INTEGER, j INTEGER, s TEXT, v INTEGER)" : " (k INTEGER, s TEXT, w INTEGER)"));
      nvl::TNVLTable* t = newTable(name);
      t->AdvFieldDefs().Add("K", nvl::aftInteger, 0, false);
      if (left) t->AdvFieldDefs().Add("J", nvl::aftInteger, 0, false);
      t->AdvFieldDefs().Add("S", nvl::aftString, 10, false);
      t->AdvFieldDefs().Add(left ? "V" : "W", nvl::aftInteger, 0, false);
      t->CreateTable();
      t->Open();
      for (int i = 0; i < n; ++i) {
        // Few distinct values make long groups of equal keys: 50 rows share five keys and NULL.
        // The four draws are made for the right tables too, although those do not store J.
        const int k = static_cast<int>(random() % 6);  // 5: NULL
        const int j = static_cast<int>(random() % 3);
        const int x = static_cast<int>(random() % 5);  // 4: NULL
        const int v = static_cast<int>(random() % 10);
        t->Append();
        if (k < 5) t->FieldByName("K")->SetAsInteger(k);
        if (left) t->FieldByName("J")->SetAsInteger(j);
        if (x < 4) t->FieldByName("S")->SetAsString(texts[x]);
        t->FieldByName(left ? "V" : "W")->SetAsInteger(v);
        t->Post();
        std::string values = (k < 5 ? std::to_string(k) : "NULL") + (left ? "," + std::to_string(j) : "") + "," +
                             (x < 4 ? std::string("'") + texts[x] + "'" : "NULL") + "," + std::to_string(v);
        exec("INSERT INTO " + name + " VALUES (" + values + ")");
      }
      t->Close();
    }
  }
  (void)fixture;
}

// A table leaf that counts the moves of its result table's cursor, from its
// execution on, into a counter of the test's (the join frees its inputs once
// it is materialised).
class TCountingLeaf : public TNVLAOTable {
 public:
  // The counter is a reference to the test's own variable, which therefore has to outlive the
  // leaf. A count kept in the leaf would be gone with it.
  TCountingLeaf(int64_t& moves, const std::string& table, const std::string& alias, const std::string& database)
      : TNVLAOTable(table, alias, database, "", "", false, false, ""), FMoves(moves) {}
  void Execute(bool isRoot, TNVLAO* outerAO, nvl::TNVLCursor* outerCursor) override {
    // The base runs first, so moves it makes while executing are not counted. Setting the counter
    // to zero here lets one counter serve all the runs over a pair of tables.
    TNVLAOTable::Execute(isRoot, outerAO, outerCursor);
    FMoves = 0;
    ResultTable->AfterScroll = [this](vcl::TDataSet&) { ++FMoves; };
  }

 private:
  int64_t& FMoves;
};

TEST_P(Operators, JoinsAgainstSqlite) {
  // The SQL below writes l50 where the tables are called L50, which works because SQLite ignores
  // the case of names.
  MakeJoinTables(*this, [&](const std::string& name) { return NewTable(name); }, [&](const std::string& sql) { Exec(sql); });
  struct TKind {
    nvl::TNVLJoinType Type;
    const char* Sql;
  };
  const TKind kinds[] = {{nvl::ajtInner, "INNER JOIN"}, {nvl::ajtLeftOuter, "LEFT JOIN"},
                         {nvl::ajtRightOuter, "RIGHT JOIN"}, {nvl::ajtFullOuter, "FULL JOIN"}};
  struct TKeys {
    // Key columns named alike on both sides. The list is empty for NATURAL, where the join itself
    // finds the common columns K and S.
    std::vector<const char*> Names;
    bool Natural;
    const char* On;
    const char* Sql;     // the SQLite ON
    const char* KeySql;  // the key equalities alone, empty without keys
    bool Using = false;
  };
  const TKeys keyLists[] = {
      {{}, false, "L.V < R.W", "l.v < r.w", ""},
      {{"K"}, false, nullptr, "l.k = r.k", "l.k = r.k"},
      // Rejects some pairs of equal keys, and the driving keys repeat: a later
      // driving row must still see the scanned rows an earlier one rejected.
      {{"K"}, false, "L.V < R.W", "l.k = r.k AND l.v < r.w", "l.k = r.k"},
      {{"K"}, false, "L.V > R.W", "l.k = r.k AND l.v > r.w", "l.k = r.k"},
      {{"K", "S"}, false, nullptr, "l.k = r.k AND l.s = r.s", "l.k = r.k AND l.s = r.s"},
      {{"S", "K"}, false, "L.V + 3 > R.W", "l.k = r.k AND l.s = r.s AND l.v + 3 > r.w", "l.k = r.k AND l.s = r.s"},
      {{}, true, nullptr, "l.k = r.k AND l.s = r.s", "l.k = r.k AND l.s = r.s"},
      {{"K"}, false, "L.V <> R.W", "l.k = r.k AND l.v <> r.w", "l.k = r.k", true},
  };
  // Empty inputs on either side, one row against many and equal sizes. These reach the outer rows
  // without a partner and both outcomes of the choice which input drives.
  const std::pair<int, int> sizes[] = {{0, 0}, {0, 5}, {5, 0}, {1, 50}, {50, 1}, {5, 5}, {5, 50}, {50, 5}, {50, 50}};
  int runs = 0;
  for (const auto& [ln, rn] : sizes) {
    const std::string lname = "L" + std::to_string(ln), rname = "R" + std::to_string(rn);
    int64_t moves[2] = {};  // of L and R
    auto leaf = [&](const std::string& table, const char* alias) {
      // The comparison gives 0 for the alias L and 1 for R, so moves[0] belongs to L and moves[1]
      // to R.
      return std::make_unique<TCountingLeaf>(moves[*alias == 'R'], table, alias, FDatabaseName);
    };
    auto run = [&](nvl::TNVLJoinType type, const TKeys* keys, const std::string& sql) {
      SCOPED_TRACE(sql);
      nvl::TNVLFields leftKeys, rightKeys;
      if (keys)
        for (const char* k : keys->Names) {
          // USING takes unqualified names, which the join looks up on each side. Other keys are
          // qualified by the leaf's alias, since K and S are in both inputs.
          leftKeys.Append(Field(k, "", keys->Using ? "" : "L"));
          rightKeys.Append(Field(k, "", keys->Using ? "" : "R"));
        }
      std::unique_ptr<TNVLSQLExpression> on;
      if (keys && keys->On) on = Condition(keys->On);
      auto join = std::make_unique<nvl::TNVLAOJoin>(leaf(lname, "L"), leaf(rname, "R"), type, keys && keys->Natural,
                                                    &leftKeys, &rightKeys, std::move(on), keys && keys->Using);
      std::vector<TNVLSelectListItem> none;
      join->SetResultFields(none, false);
      join->Execute(true, nullptr, nullptr);
      EXPECT_EQ(Sorted(Read(*join)), Sorted(Sqlite(sql)));
      const bool keyed = keys && *keys->KeySql;
      // Keys on both sides lead to a merge, also when there is an ON condition besides them.
      // Without keys the join compares all pairs.
      EXPECT_EQ(join->UsesMerge, keyed);
      // INNER and FULL treat both sides alike, so the smaller input may drive: 50 rows joined with
      // 5 are swapped, 5 with 50 are not, and equal sizes are not either. LEFT, RIGHT and CROSS
      // joins keep their order.
      EXPECT_EQ(join->InputsSwapped, (type == nvl::ajtInner || type == nvl::ajtFullOuter) && rn < ln);
      if (keyed) {
        // The scanned input goes back at most to the start of the current key
        // group: its cursor moves at most once per row of both inputs and once
        // per pair of equal keys, the first move included. A FULL join reads it
        // once more for its unmatched rows.
        const int pairs = std::stoi(Sqlite("SELECT count(*) FROM " + lname + " l JOIN " + rname + " r ON " +
                                           keys->KeySql)[0][0]);
        // True when R is the scanned input. LEFT, and INNER or FULL without a swap, are driven by
        // L and scan R; a swap or a RIGHT join is driven by R and scans L.
        const bool right = (type == nvl::ajtRightOuter) == join->InputsSwapped;
        // The second pass of a FULL join costs one move per scanned row and one more to get to the
        // first.
        const int64_t again = type == nvl::ajtFullOuter ? (right ? rn : ln) + 1 : 0;
        EXPECT_LE(moves[right], ln + rn + pairs + 1 + again) << "pairs " << pairs;
        // More closely: it moves forward once per row (and to its first), goes
        // back only for a driving row with the key of the one before it, to
        // read that key's group again (one return, one move per record).
        const std::vector<const char*> keyNames = keys->Natural ? std::vector<const char*>{"k", "s"} : keys->Names;
        std::string columns, on, notNull;
        for (const char* k : keyNames) {
          const std::string and_ = columns.empty() ? "" : " AND ";
          columns += std::string(columns.empty() ? "" : ", ") + k;
          on += and_ + "d." + k + " = s." + k;
          // NULL keys match nothing, so they cause no return and are left out of the count.
          notNull += and_ + k + " IS NOT NULL";
        }
        auto groups = [&](const std::string& table) {
          return "(SELECT " + columns + ", count(*) AS c FROM " + table + " WHERE " + notNull + " GROUP BY " + columns +
                 ")";
        };
        const std::string drivingTable = right ? lname : rname, scannedTable = right ? rname : lname;
        // A key with d.c driving and s.c scanned rows is read again for every driving row after
        // the first, at one return and s.c moves each. Two driving and three scanned rows of one
        // key give (2 - 1) * (1 + 3) = 4. The coalesce covers the case without common keys, where
        // sum gives NULL.
        const int returns = std::stoi(Sqlite("SELECT coalesce(sum((d.c - 1) * (1 + s.c)), 0) FROM " +
                                             groups(drivingTable) + " d JOIN " + groups(scannedTable) + " s ON " + on)[0][0]);
        EXPECT_LE(moves[right], (right ? rn : ln) + 2 + returns + again) << "returns " << returns;
        // The join's own count is held to the looser limit of rows plus pairs.
        EXPECT_LE(join->ScannedMoves, ln + rn + pairs);
      }
      ++runs;
    };
    const std::string from = " FROM " + lname + " l ";
    run(nvl::ajtCross, nullptr, "SELECT l.*, r.*" + from + "CROSS JOIN " + rname + " r");
    for (const TKind& kind : kinds)
      for (const TKeys& keys : keyLists)
        run(kind.Type, &keys, "SELECT l.*, r.*" + from + kind.Sql + " " + rname + " r ON " + keys.Sql);
  }
  // One CROSS join and 4 kinds times 8 key lists make 33 runs for each of the 9 sizes. The total
  // shows that no loop was cut short.
  EXPECT_EQ(runs, 9 * 33);
}

// A table of the engine only: its columns (name, type, size) and its rows,
// NULL where a value is empty.
void MakeTable(nvl::TNVLTable* t, const std::vector<std::tuple<const char*, nvl::TNVLAdvancedFieldType, int>>& columns,
               const std::vector<std::vector<const char*>>& rows) {
  for (const auto& [name, type, size] : columns) t->AdvFieldDefs().Add(name, type, size, false);
  t->CreateTable();
  t->Open();
  for (const auto& row : rows) {
    t->Append();
    // Every value goes in as text and the field converts it to its type. An empty string leaves
    // the field unassigned, so these tables cannot hold an empty text.
    for (size_t c = 0; c < row.size(); ++c)
      if (*row[c]) t->FieldByName(std::get<0>(columns[c]))->SetAsString(row[c]);
    t->Post();
  }
  t->Close();
}

TEST_P(Operators, MergeJoinKeyGroupsAndKeyTypes) {
  auto leaf = [&](const char* table, const char* alias) {
    return std::make_unique<TNVLAOTable>(table, alias, FDatabaseName, "", "", false, false, "");
  };
  auto keys = [](const char* table, const char* field) {
    nvl::TNVLFields f;
    f.Append(Field(field, "", table));
    return f;
  };
  auto run = [&](nvl::TNVLJoinType type, std::unique_ptr<TNVLAO> left, std::unique_ptr<TNVLAO> right,
                 const char* lk, const char* rk, const char* on, bool merged) {
    nvl::TNVLFields l = keys("L", lk), r = keys("R", rk);
    nvl::TNVLAOJoin join(std::move(left), std::move(right), type, false, &l, &r, on ? Condition(on) : nullptr);
    std::vector<TNVLSelectListItem> none;
    join.SetResultFields(none, false);
    join.Execute(true, nullptr, nullptr);
    EXPECT_EQ(join.UsesMerge, merged);
    return Sorted(Read(join));
  };
  // Within key 1 the first scanned row fails the ON condition for the first
  // driving row and passes it for the second.
  MakeTable(NewTable("GL"), {{"K", nvl::aftInteger, 0}, {"V", nvl::aftInteger, 0}},
            {{"1", "1"}, {"1", "5"}, {"2", "0"}, {"", "7"}, {"3", "9"}});
  MakeTable(NewTable("GR"), {{"K", nvl::aftInteger, 0}, {"W", nvl::aftInteger, 0}},
            {{"1", "3"}, {"1", "0"}, {"2", "1"}, {"", "0"}, {"4", "2"}});
  Exec("CREATE TABLE gl (k INTEGER, v INTEGER)");
  Exec("CREATE TABLE gr (k INTEGER, w INTEGER)");
  Exec("INSERT INTO gl VALUES (1, 1), (1, 5), (2, 0), (NULL, 7), (3, 9)");
  Exec("INSERT INTO gr VALUES (1, 3), (1, 0), (2, 1), (NULL, 0), (4, 2)");
  const std::pair<nvl::TNVLJoinType, const char*> kinds[] = {
      {nvl::ajtInner, "JOIN"}, {nvl::ajtLeftOuter, "LEFT JOIN"}, {nvl::ajtRightOuter, "RIGHT JOIN"},
      {nvl::ajtFullOuter, "FULL JOIN"}};
  for (const auto& [type, sql] : kinds) {
    SCOPED_TRACE(sql);
    const TRows expected = Sorted(Sqlite(std::string("SELECT l.*, r.* FROM gl l ") + sql + " gr r ON l.k = r.k AND l.v > r.w"));
    EXPECT_EQ(run(type, leaf("GL", "L"), leaf("GR", "R"), "K", "K", "L.V > R.W", true), expected);
    // The inputs in the other order, with the columns put back.
    TRows swapped;
    {
      // The same join with GR on the left, so LEFT and RIGHT change places. The ON condition stays
      // as it is because it names its tables, and the select list puts the columns back into the
      // order of the expected rows.
      nvl::TNVLFields l = keys("R", "K"), r = keys("L", "K");
      const nvl::TNVLJoinType mirrored =
          type == nvl::ajtLeftOuter ? nvl::ajtRightOuter : type == nvl::ajtRightOuter ? nvl::ajtLeftOuter : type;
      nvl::TNVLAOJoin join(leaf("GR", "R"), leaf("GL", "L"), mirrored, false, &l, &r, Condition("L.V > R.W"));
      std::vector<TNVLSelectListItem> list{Field("K", "", "L"), Field("V", "", "L"), Field("K", "", "R"),
                                           Field("W", "", "R")};
      join.SetResultFields(list, false);
      join.Execute(true, nullptr, nullptr);
      EXPECT_TRUE(join.UsesMerge);
      swapped = Sorted(Read(join));
    }
    EXPECT_EQ(swapped, expected);
  }
  // A leaf's filter still applies to a merged input, and to the inputs of
  // nested loops, which read a filtered leaf once and then its rows found.
  {
    auto filtered = leaf("GL", "L");
    // A filter on the left leaf equals a WHERE on l.v after the LEFT JOIN, because every left row
    // comes through that join with its V unchanged. The same would not hold for the right input.
    filtered->SetFilter(Condition("L.V < 5"));
    EXPECT_EQ(run(nvl::ajtLeftOuter, std::move(filtered), leaf("GR", "R"), "K", "K", nullptr, true),
              Sorted(Sqlite("SELECT l.*, r.* FROM gl l LEFT JOIN gr r ON l.k = r.k WHERE l.v < 5")));
  }
  // No keys are passed, so these run as nested loops. The SQLite side filters in subqueries, since
  // for outer joins a WHERE after the join would also drop rows filled up with NULL.
  const std::tuple<nvl::TNVLJoinType, const char*, const char*, const char*> nested[] = {
      {nvl::ajtCross, nullptr, "CROSS JOIN", "1 = 1"},
      {nvl::ajtInner, "L.V > R.W", "JOIN", "l.v > r.w"},
      {nvl::ajtLeftOuter, "L.V > R.W", "LEFT JOIN", "l.v > r.w"},
      {nvl::ajtRightOuter, "L.V > R.W", "RIGHT JOIN", "l.v > r.w"},
      {nvl::ajtFullOuter, "L.V > R.W + 2", "FULL JOIN", "l.v > r.w + 2"}};
  for (const auto& [type, on, kind, sqlOn] : nested)
    for (const auto& [rightFilter, sqlFilter] : {std::pair{"R.W < 3", "w < 3"}, std::pair{"R.W > 100", "w > 100"}}) {
      const std::string sql = std::string("SELECT l.*, r.* FROM (SELECT * FROM gl WHERE v <> 5) l ") + kind +
                              " (SELECT * FROM gr WHERE " + sqlFilter + ") r ON " + sqlOn;
      SCOPED_TRACE(sql);
      auto l = leaf("GL", "L"), r = leaf("GR", "R");
      l->SetFilter(Condition("L.V <> 5"));
      r->SetFilter(Condition(rightFilter));
      nvl::TNVLAOJoin join(std::move(l), std::move(r), type, false, nullptr, nullptr, on ? Condition(on) : nullptr);
      std::vector<TNVLSelectListItem> none;
      join.SetResultFields(none, false);
      join.Execute(true, nullptr, nullptr);
      EXPECT_FALSE(join.UsesMerge);
      EXPECT_EQ(Sorted(Read(join)), Sorted(Sqlite(sql)));
    }

  // Keys of different types: text against integers orders differently ('10'
  // before '9'), so the rows are compared pair by pair in the common type;
  // integers against floats order alike and are merged.
  MakeTable(NewTable("TX"), {{"K", nvl::aftString, 10}, {"X", nvl::aftInteger, 0}},
            {{"10", "1"}, {"9", "2"}, {"2", "3"}, {"", "4"}, {"100", "5"}});
  MakeTable(NewTable("NX"), {{"K", nvl::aftInteger, 0}, {"F", nvl::aftDouble, 0}},
            {{"9", "9"}, {"10", "10"}, {"2", "2.5"}, {"", ""}, {"7", "100"}});
  // The text keys '10', '9' and '2' meet the integers 10, 9 and 2. '100' finds no partner, because
  // 100 stands in F and not in K. The expected rows are sorted as text, so "10" comes first.
  const TRows textToNumber{{"10", "1", "10", "10"}, {"2", "3", "2", "2.5"}, {"9", "2", "9", "9"}};
  EXPECT_EQ(run(nvl::ajtInner, leaf("TX", "L"), leaf("NX", "R"), "K", "K", nullptr, false), textToNumber);
  // F holds 2.5 and K holds 2, so this pair must stay apart; a comparison in integers would join
  // them. Just 9 and 10 are in both columns.
  EXPECT_EQ(run(nvl::ajtInner, leaf("NX", "L"), leaf("NX", "R"), "F", "K", nullptr, true),
            (TRows{{"10", "10", "10", "10"}, {"9", "9", "9", "9"}}));

  // Keys without an order of their values are refused before any row is read.
  MakeTable(NewTable("BX"), {{"K", nvl::aftBlob, 0}}, {});
  MakeTable(NewTable("EX"), {{"K", nvl::aftInteger, 0}}, {});
  // Both tables are empty, so the refusal can come only from the key's type and not from a failed
  // comparison.
  EXPECT_EQ(CodeOf([&] { run(nvl::ajtInner, leaf("EX", "L"), leaf("BX", "R"), "K", "K", nullptr, false); }), 10328);
}

TEST_P(Operators, JoinErrors) {
  MakeJoinTables(*this, [&](const std::string& name) { return NewTable(name); }, [&](const std::string& sql) { Exec(sql); });
  auto leaf = [&](const char* table) { return std::make_unique<TNVLAOTable>(table, "", FDatabaseName, "", "", false, false, ""); };
  struct TCase {
    std::vector<TNVLSelectListItem> Left, Right;
    int Code;
  };
  const TCase cases[] = {
      {{Field("K", "", "L5")}, {}, 10330},                                     // lists of different length
      {{Field("Z")}, {Field("K", "", "R5")}, 10331},                           // no such left column
      {{Field("K")}, {Field("K", "", "R5")}, 10331},                           // in both inputs
      {{Field("K", "", "L5")}, {Field("Q", "", "R5")}, 10332},                 // no such right column
      {{Field("K", "", "L5")}, {Field("J", "", "L5")}, 10334},                 // both from one input
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    nvl::TNVLFields l, r;
    for (const auto& item : c.Left) l.Append(item);
    for (const auto& item : c.Right) r.Append(item);
    // The errors come from the constructor, where the key pairs are resolved; the join is not
    // executed.
    EXPECT_EQ(CodeOf([&] { nvl::TNVLAOJoin join(leaf("L5"), leaf("R5"), nvl::ajtInner, false, &l, &r, nullptr); }),
              c.Code);
  }
  // An unqualified name of a joined pair (NATURAL or USING) reads the left
  // copy in INNER and LEFT joins, the right copy in RIGHT joins and the copy
  // that is not NULL in FULL joins; a qualified name reads its own copy.
  const std::pair<nvl::TNVLJoinType, const char*> joined[] = {
      {nvl::ajtInner, "l.k, l.v, r.k FROM l50 l JOIN"},
      {nvl::ajtLeftOuter, "l.k, l.v, r.k FROM l50 l LEFT JOIN"},
      {nvl::ajtRightOuter, "r.k, l.v, r.k FROM l50 l RIGHT JOIN"},
      {nvl::ajtFullOuter, "coalesce(l.k, r.k), l.v, r.k FROM l50 l FULL JOIN"}};
  for (const auto& [type, columns] : joined)
    for (bool natural : {true, false}) {
      const std::string sql = std::string("SELECT ") + columns + " r5 r ON l.k = r.k" + (natural ? " AND l.s = r.s" : "");
      SCOPED_TRACE(sql);
      nvl::TNVLFields l, r;
      l.Append(Field("K"));
      r.Append(Field("K"));
      // NATURAL passes no key lists and finds K and S itself. Without it the list with K is passed
      // and the last argument marks it as USING.
      nvl::TNVLAOJoin join(leaf("L50"), leaf("R5"), type, natural, natural ? nullptr : &l, natural ? nullptr : &r,
                           nullptr, !natural);
      std::vector<TNVLSelectListItem> list{Field("K"), Field("V"), Field("K", "", "R5")};
      join.SetResultFields(list, false);
      join.Execute(true, nullptr, nullptr);
      EXPECT_EQ(Sorted(Read(join)), Sorted(Sqlite(sql)));
    }
  // A pair given right column first is turned round.
  nvl::TNVLFields l, r;
  l.Append(Field("K", "", "R5"));
  r.Append(Field("K", "", "L5"));
  nvl::TNVLAOJoin join(leaf("L5"), leaf("R5"), nvl::ajtInner, false, &l, &r, nullptr);
  // LeftKeys holds numbers into FieldLinks, and the link has to lead to the left input. Each key
  // list must end up with columns of its own side, whichever way round the pair was written.
  EXPECT_EQ(join.FieldLinks[join.LeftKeys[0]].LinkedAO, join.LeftAO.get());
}

// Each row with its number of copies.
std::map<TRow, int> Counts(const TRows& rows) {
  // The map forgets the order but keeps the number of copies, which is what the ALL forms of the
  // set operators are about.
  std::map<TRow, int> counts;
  for (const TRow& r : rows) ++counts[r];
  return counts;
}

// Adds the join tables to the rows of T. Its tests form a suite of their own with its own
// instantiation; the tests of Operators are not repeated through this class.
class SetOperators : public Operators {
 protected:
  void SetUp() override {
    Operators::SetUp();
    MakeJoinTables(*this, [&](const std::string& name) { return NewTable(name); }, [&](const std::string& sql) { Exec(sql); });
  }
  // The table's listed columns (names, or expressions with a space).
  std::unique_ptr<TNVLAO> Input(const std::string& table, const std::vector<const char*>& columns) {
    auto leaf = std::make_unique<TNVLAOTable>(table, "", FDatabaseName, "", "", false, false, "");
    // The table expression narrows the leaf to the listed columns in the listed order, so a set
    // operator sees just these. All expressions get the name X, so a list should hold one at most.
    auto expr = std::make_unique<TNVLAOTableExpr>(std::move(leaf));
    std::vector<TNVLSelectListItem> list;
    for (const char* c : columns) {
      if (std::string(c).find(' ') != std::string::npos)
        list.push_back(Computed(c, "X"));
      else
        list.push_back(Field(c));
    }
    expr->SetResultFields(list, false);
    return expr;
  }
  TRows Run(std::unique_ptr<TNVLAO> left, std::unique_ptr<TNVLAO> right, nvl::TNVLUnionType type, bool all,
            bool corresponding = false, const std::vector<const char*>& by = {}) {
    nvl::TNVLFields list;
    for (const char* name : by) list.Append(Field(name));
    // The constructor takes a flag for dropping repeats, the opposite of ALL. An empty BY list is
    // passed as a null pointer, because a pointer to an empty list is refused with 10337.
    nvl::TNVLAOUnion u(std::move(left), std::move(right), type, nullptr, nullptr, corresponding, !all,
                       by.empty() ? nullptr : &list);
    u.Execute(true, nullptr, nullptr);
    return Read(u);
  }
};

TEST_P(SetOperators, AgainstSqliteAndAMultisetModel) {
  struct TOp {
    nvl::TNVLUnionType Type;
    bool All;
    const char* Sql;  // empty: SQLite has none, the model decides
  };
  const TOp ops[] = {{nvl::autUnion, false, "UNION"},       {nvl::autUnion, true, "UNION ALL"},
                     {nvl::autIntersect, false, "INTERSECT"}, {nvl::autExcept, false, "EXCEPT"},
                     {nvl::autIntersect, true, ""},           {nvl::autExcept, true, ""}};
  const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {1, 50}, {50, 50}, {5, 50}, {50, 5}};
  for (const auto& [ln, rn] : sizes)
    for (const TOp& op : ops) {
      const std::string l = "L" + std::to_string(ln), r = "R" + std::to_string(rn);
      SCOPED_TRACE(l + " " + r + " " + std::to_string(op.Type) + (op.All ? " ALL" : ""));
      const TRows got = Run(Input(l, {"K", "S"}), Input(r, {"K", "S"}), op.Type, op.All);
      if (*op.Sql) {
        // The set forms treat two NULLs as equal, in K as well as in S, and return each row once.
        EXPECT_EQ(Sorted(got), Sorted(Sqlite("SELECT k, s FROM " + l + " " + op.Sql + " SELECT k, s FROM " + r)));
        continue;
      }
      std::map<TRow, int> want;
      const auto m = Counts(Sqlite("SELECT k, s FROM " + l)), n = Counts(Sqlite("SELECT k, s FROM " + r));
      for (const auto& [row, count] : m) {
        const int other = n.count(row) ? n.at(row) : 0;
        // INTERSECT ALL keeps the smaller of the two counts, EXCEPT ALL the difference but not
        // less than 0. A row three times on the left and once on the right comes out once or
        // twice.
        const int copies = op.Type == nvl::autIntersect ? std::min(count, other) : std::max(count - other, 0);
        // Rows without copies stay out of the map, since Counts holds no entry for a row that is
        // absent and the two maps could not be equal.
        if (copies) want[row] = copies;
      }
      EXPECT_EQ(Counts(got), want);
    }
  // The examples: INTERSECT ALL of {1,2,2,3} and {2,3,4} is 2, 3; EXCEPT ALL of
  // {1,2,2,3} and {2} is 1, 2, 3.
  auto small = [&](const std::string& name, const std::vector<int>& values) {
    nvl::TNVLTable* t = NewTable(name);
    t->AdvFieldDefs().Add("N", nvl::aftInteger, 0, false);
    t->CreateTable();
    t->Open();
    for (int v : values) {
      t->Append();
      t->FieldByName("N")->SetAsInteger(v);
      t->Post();
    }
    t->Close();
  };
  // For the value 2, INTERSECT ALL gives min(2, 1) = 1 copy and EXCEPT ALL gives 2 - 1 = 1. Plain
  // EXCEPT removes 2 altogether, because it occurs on the right at all.
  small("A1", {1, 2, 2, 3});
  small("A2", {2, 3, 4});
  small("A3", {2});
  EXPECT_EQ(Sorted(Run(Input("A1", {"N"}), Input("A2", {"N"}), nvl::autIntersect, true)), (TRows{{"2"}, {"3"}}));
  EXPECT_EQ(Sorted(Run(Input("A1", {"N"}), Input("A3", {"N"}), nvl::autExcept, true)), (TRows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(Sorted(Run(Input("A1", {"N"}), Input("A3", {"N"}), nvl::autExcept, false)), (TRows{{"1"}, {"3"}}));
}

TEST_P(SetOperators, CorrespondingMixedTypesAndErrors) {
  // CORRESPONDING pairs K and S (L has J and V, R has W).
  EXPECT_EQ(Sorted(Run(Input("L50", {"J", "K", "V", "S"}), Input("R50", {"S", "W", "K"}), nvl::autUnion, true, true)),
            Sorted(Sqlite("SELECT k, s FROM l50 UNION ALL SELECT k, s FROM r50")));
  EXPECT_EQ(Sorted(Run(Input("L50", {"K", "S"}), Input("R5", {"S", "K"}), nvl::autExcept, false, true, {"S"})),
            Sorted(Sqlite("SELECT s FROM l50 EXCEPT SELECT s FROM r5")));
  // The result column takes the common type: 1 UNION 2.5 keeps the .5.
  EXPECT_EQ(Normal(Run(Input("L50", {"K"}), Input("R50", {"W + 0.5"}), nvl::autUnion, false)),
            Normal(Sqlite("SELECT k FROM l50 UNION SELECT w + 0.5 FROM r50")));
  // Here the fractional input comes first. No value W + 0.5 is whole, so the result is empty;
  // cutting 4.5 to 4 would make it match a K.
  EXPECT_EQ(Normal(Run(Input("R50", {"W + 0.5"}), Input("L50", {"K"}), nvl::autIntersect, false)),
            Normal(Sqlite("SELECT w + 0.5 FROM r50 INTERSECT SELECT k FROM l50")));
  // A BLOB column stays in UNION ALL; comparing over it is refused by name.
  nvl::TNVLTable* t = NewTable("BL");
  t->AdvFieldDefs().Add("N", nvl::aftInteger, 0, false);
  t->AdvFieldDefs().Add("B", nvl::aftBlob, 0, false);
  t->CreateTable();
  t->Open();
  for (int i = 0; i < 3; ++i) {
    t->Append();
    t->FieldByName("N")->SetAsInteger(i);
    t->FieldByName("B")->SetAsString("blob" + std::to_string(i));
    t->Post();
  }
  t->Close();
  {
    nvl::TNVLAOUnion all(Input("BL", {"N", "B"}), Input("BL", {"N", "B"}), nvl::autUnion, nullptr, nullptr, false,
                         false, nullptr);
    all.Execute(true, nullptr, nullptr);
    ASSERT_EQ(all.VisibleFields.size(), 2u);
    EXPECT_EQ(all.GetFieldType(all.VisibleFields[1]), nvl::aftBlob);
    int rows = 0, blobs = 0;
    nvl::TNVLVariant v;
    // The same table stands on both sides, so UNION ALL gives 3 + 3 = 6 rows, and each must still
    // carry its BLOB.
    for (all.First(); !all.GetEof(); all.Next(), ++rows) {
      all.GetFieldValue(v, all.VisibleFields[1], false);
      blobs += v.GetIsNull() ? 0 : 1;
    }
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(blobs, 6);
  }
  for (nvl::TNVLUnionType type : {nvl::autUnion, nvl::autIntersect, nvl::autExcept}) {
    // The code and the text go into one string, so both can be checked. If nothing is thrown the
    // string is empty and the comparison below fails.
    const std::string message = [&] {
      try {
        Run(Input("BL", {"N", "B"}), Input("BL", {"N", "B"}), type, false);
      } catch (const nvl::ENVLException& e) {
        return std::to_string(e.NativeError()) + " " + e.what();
      }
      return std::string();
    }();
    EXPECT_EQ(message.rfind("10335 ", 0), 0u) << message;
    // The refused column is named for both inputs, and it is called B in each of them.
    EXPECT_NE(message.find("B, B"), std::string::npos) << message;
  }
  struct TCase {
    std::vector<const char*> Left, Right;
    bool Corresponding;
    std::vector<const char*> By;
    int Code;
  };
  const TCase cases[] = {
      {{"K", "S"}, {"K"}, false, {}, 10338},       // different column counts, both named
      {{"J"}, {"W"}, true, {}, 10339},             // no common name
      {{"K"}, {"K"}, true, {"Z"}, 10339},          // BY names no pair
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    // Run builds and executes the operator, so the case does not tell in which of the two steps
    // the error arises. The two constructions below show it for their codes, as they do not call
    // Execute.
    EXPECT_EQ(CodeOf([&] { Run(Input("L5", c.Left), Input("R5", c.Right), nvl::autUnion, false, c.Corresponding, c.By); }),
              c.Code);
  }
  nvl::TNVLFields empty;
  EXPECT_EQ(CodeOf([&] {
              nvl::TNVLAOUnion u(Input("L5", {"K"}), Input("R5", {"K"}), nvl::autUnion, nullptr, nullptr, true, true,
                                 &empty);
            }),
            10337);
  // The value 7 is none of the union types. The constructor has to check it before it does any
  // work that depends on the type.
  EXPECT_EQ(CodeOf([&] {
              nvl::TNVLAOUnion u(Input("L5", {"K"}), Input("R5", {"K"}), static_cast<nvl::TNVLUnionType>(7), nullptr,
                                 nullptr, false, true, nullptr);
            }),
            10336);
}

INSTANTIATE_TEST_SUITE_P(Stores, SetOperators, ::testing::Values(nvltest::TStore::Memory, nvltest::TStore::Disk),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

TEST_P(Operators, DistinctOverAJoinOfComputedInputs) {
  MakeJoinTables(*this, [&](const std::string& name) { return NewTable(name); }, [&](const std::string& sql) { Exec(sql); });
  // The inputs are operators of their own: DISTINCT on S alone must not drop
  // input rows that differ only in the key before they are joined.
  auto input = [&](const char* table, const char* alias, std::vector<const char*> columns) {
    auto expr = std::make_unique<TNVLAOTableExpr>(
        std::make_unique<TNVLAOTable>(table, alias, FDatabaseName, "", "", false, false, ""));
    std::vector<TNVLSelectListItem> list;
    for (const char* c : columns) list.push_back(Field(c));
    expr->SetResultFields(list, false);
    // The key fields are qualified by L and R. The alias of the leaf lies one level below the
    // join, so the table expression has to carry it as well.
    expr->AOAlias = alias;
    return expr;
  };
  nvl::TNVLFields l, r;
  l.Append(Field("K", "", "L"));
  r.Append(Field("W", "", "R"));
  nvl::TNVLAOJoin join(input("L50", "L", {"K", "S"}), input("R50", "R", {"W"}), nvl::ajtInner, false, &l, &r, nullptr);
  std::vector<TNVLSelectListItem> list{Field("S", "", "L")};
  // DISTINCT belongs to the result, after the join. If an input kept one row per S, it might keep
  // 'a' with a NULL key and drop 'a' with the key 1, and 'a' would be missing from the result.
  join.SetResultFields(list, true);
  join.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(join)), Sorted(Sqlite("SELECT DISTINCT l.s FROM l50 l JOIN r50 r ON l.k = r.w")));
  // Keys of two types that have no common comparison are refused.
  nvl::TNVLFields l2, r2;
  l2.Append(Field("K", "", "L"));
  r2.Append(Field("S", "", "R"));
  nvl::TNVLAOJoin mixed(input("L50", "L", {"K"}), input("R50", "R", {"S"}), nvl::ajtInner, false, &l2, &r2, nullptr);
  std::vector<TNVLSelectListItem> none;
  mixed.SetResultFields(none, false);
  const int code = CodeOf([&] { mixed.Execute(true, nullptr, nullptr); });
  // Two outcomes pass: the refusal with 10328, or a join that agrees with SQLite. In the second
  // case no row may come out, because none of the texts in S is a number and so none equals an
  // integer key.
  if (code == 0) {
    EXPECT_EQ(Sorted(Read(mixed)), Sorted(Sqlite("SELECT l.k, r.s FROM l50 l JOIN r50 r ON l.k = r.s")));
  } else {
    EXPECT_EQ(code, 10328);
  }
}

// Runs the tests of this suite once per store, and the name of the store becomes part of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Stores, Operators, ::testing::Values(nvltest::TStore::Memory, nvltest::TStore::Disk),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

}  // namespace
