// SELECT text run through the SQL processor over three small tables (NULLs,
// duplicates, a text key whose values differ only in case), each result
// compared with SQLite running the same query over the same rows; name
// resolution, aliases in conditions, TOP, and the errors of the grammar.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/sql/NVLSQLSelect.h"
#include "platform/win/Locale.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

using TRow = std::vector<std::string>;
using TRows = std::vector<TRow>;

// The engine's own string comparison, as an SQLite collation.
int CompareLikeTheEngine(void*, int n1, const void* s1, int n2, const void* s2) {
  // SQLite passes each text as a pointer and a byte count without promising a closing zero, so
  // both strings are built from the pair.
  nvl::TNVLVariant a, b;
  a.SetDataAsString(std::string(static_cast<const char*>(s1), static_cast<size_t>(n1)));
  b.SetDataAsString(std::string(static_cast<const char*>(s2), static_cast<size_t>(n2)));
  const nvl::TNVLCompareResult c = a.Compare(b, false, false, false);
  // A collation has to answer with a negative number, zero or a positive number. Equal gives 0 and
  // lower gives -1; whatever else Compare may return counts as greater.
  return c == nvl::cmprEqual ? 0 : c == nvl::cmprLower ? -1 : 1;
}

// The parameter is a copy, so the caller's rows keep their order. Duplicates stay in, which makes
// the comparison in Check one of multisets: a row returned twice instead of once still fails.
TRows Sorted(TRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One column of the fixture: its name and whether it holds text (else integers).
struct TColumn {
  const char* Name;
  bool Text;
};

// One description feeds both databases. SetUp turns it into field definitions and records for the
// engine and into CREATE TABLE and INSERT text for SQLite, so the two sides cannot drift apart.
struct TTableData {
  const char* Name;
  std::vector<TColumn> Columns;
  // Cells run parallel to Columns and are written as text, integers too. A text cell goes into the
  // INSERT between single quotes without escaping, so it must not contain a quote itself.
  std::vector<std::vector<const char*>> Rows;  // nullptr: NULL
};

const std::vector<TTableData>& Fixture() {
  // The rows are chosen for their gaps. Employees 4, 6 and 7 have no project and project 14 has an
  // employee id of 9 that does not exist. HR has no employees, while Ann's "Ops" is no department.
  // Projects 12 and 16 differ in PID alone. Changing a cell changes which of the queries below
  // still tell a right result from a wrong one.
  static const std::vector<TTableData> tables = {
      {"EMP",
       {{"ID", false}, {"NAME", true}, {"DEPT", true}, {"SALARY", false}, {"BOSS", false}},
       {{"1", "Ann", "Sales", "100", nullptr},
        {"2", "Bob", "sales", "200", "1"},
        {"3", "Cid", "IT", "150", "1"},
        {"4", "Dan", nullptr, nullptr, "2"},
        {"5", "Eve", "IT", "150", "3"},
        {"6", "Bob", "Sales", "120", "1"},
        {"7", "Ann", "Ops", nullptr, "6"}}},
      {"DEPT",
       {{"CODE", true}, {"TITLE", true}, {"FLOOR", false}},
       {{"Sales", "Selling", "1"},
        {"sales", "Small sales", "2"},
        {"IT", "Computers", "3"},
        {"HR", "People", nullptr},
        {nullptr, "Nobody", "4"}}},
      {"PROJ",
       {{"PID", false}, {"ID", false}, {"HOURS", false}, {"CODE", true}},
       {{"10", "1", "5", "Sales"},
        {"11", "1", "7", "IT"},
        {"12", "3", nullptr, "IT"},
        {"13", "5", "2", "IT"},
        {"14", "9", "4", nullptr},
        {"15", "2", "5", "sales"},
        {"16", "3", nullptr, "IT"}}},
  };
  return tables;
}

struct TCase {
  const char* Sql;
  // With nullptr the same text goes to both sides. A separate text is needed where the engine's
  // syntax or its rules for NULL and aliases are its own, such as TOP.
  const char* Oracle;  // the SQLite text, when it differs
  // Where ties remain between different rows, either order is correct and the flag has to stay
  // false, or the test would depend on how each side happens to sort.
  bool Ordered;        // compare in order (the ORDER BY orders every row)
};

// SetUp loads the same rows into the engine's store and into an in-memory SQLite database. Engine
// and Sqlite each turn a result into rows of strings, Check compares the two, and Error runs a
// statement for its error code. The parameter picks the store, so each test body runs once per
// store.
class Select : public nvltest::TableTest, public ::testing::WithParamInterface<nvltest::TStore> {
 protected:
  // The store is picked before the first NewTable call. If SQLite cannot be opened, the ASSERT
  // leaves SetUp and GoogleTest skips the test body, but TearDown still runs.
  void SetUp() override {
    TableTest::SetUp();
    UseStore(GetParam());
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    // Registered before the tables are created, because their text columns name it. Comparison,
    // ordering, grouping and DISTINCT on those columns then follow the engine's rules, so a
    // difference between results comes from the query processing and not from the two systems'
    // ideas of string order.
    sqlite3_create_collation(Db, "NVL", SQLITE_UTF8, nullptr, CompareLikeTheEngine);
    for (const TTableData& data : Fixture()) {
      nvl::TNVLTable* t = NewTable(data.Name);
      // The statement grows column by column next to the engine's definitions. For DEPT it ends as
      // "CREATE TABLE DEPT (CODE TEXT COLLATE NVL, TITLE TEXT COLLATE NVL, FLOOR INTEGER)".
      std::string ddl = std::string("CREATE TABLE ") + data.Name + " (";
      for (size_t c = 0; c < data.Columns.size(); ++c) {
        const TColumn& column = data.Columns[c];
        t->AdvFieldDefs().Add(column.Name, column.Text ? nvl::aftString : nvl::aftInteger, column.Text ? 20 : 0,
                              false);
        ddl += std::string(c ? ", " : "") + column.Name + (column.Text ? " TEXT COLLATE NVL" : " INTEGER");
      }
      Exec(ddl + ")");
      // The field definitions must be complete by now, and the table must exist before it can be
      // opened for the rows.
      t->CreateTable();
      t->Open();
      for (const auto& row : data.Rows) {
        t->Append();
        std::string values;
        for (size_t c = 0; c < row.size(); ++c) {
          // The separator is added before the NULL check, so a NULL cell gets its comma as well.
          // Row 4 of EMP becomes "4, 'Dan', NULL, NULL, 2".
          values += c ? ", " : "";
          if (!row[c]) {
            values += "NULL";
            // The engine's field is left unassigned here; that is how a NULL gets into the new
            // record.
            continue;
          }
          t->FieldByName(data.Columns[c].Name)->SetAsString(row[c]);
          values += data.Columns[c].Text ? "'" + std::string(row[c]) + "'" : std::string(row[c]);
        }
        t->Post();
        Exec(std::string("INSERT INTO ") + data.Name + " VALUES (" + values + ")");
      }
      t->Close();
    }
    // This table object is not created or opened in the store. It is the data set that each
    // processor and each parsed select is given to work for.
    Query = NewTable("QUERY");
  }
  // Closing the in-memory database drops its tables with it. Tables obtained from NewTable are not
  // freed in this class, whereas the tests that make one with vcl::Create free it themselves.
  void TearDown() override {
    sqlite3_close(Db);
    TableTest::TearDown();
  }

  void Exec(const std::string& sql) { nvltest::SqliteExec(Db, sql); }

  // The cells must come out as the same strings that Engine produces, "NULL" for a missing value
  // included, because rows are compared as text.
  TRows Sqlite(const std::string& sql) { return nvltest::SqliteTextRows(Db, sql); }

  // The rows of the result of `sql`, read through the result table.
  TRows Engine(const std::string& sql, bool requestLive = false, bool* readOnly = nullptr) {
    // The processor lives for this one call, so the result is copied into strings before it goes.
    // Nothing returned from here refers to the result table.
    nvl::TNVLLocalSQLProcessor processor(Query);
    processor.SetRequestLive(requestLive);
    // The parameters are bound anew on each call and before the text is prepared. Whatever a test
    // puts into Params therefore applies to all its later statements until it is replaced.
    for (const auto& [name, value] : Params) {
      nvl::TNVLSQLParam* p = processor.Params().AddCreated();
      p->Name = name;
      // An empty optional binds a NULL that still carries an integer type.
      if (value)
        p->SetDataAsSignedInt64(*value);
      else
        p->Clear(nvl::bftSignedInt32);
    }
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    // The flag is read after the query is open, when it is settled whether the result is a live
    // cursor or a copy.
    if (readOnly) *readOnly = processor.ReadOnly();
    TRows rows;
    nvl::TNVLTable* result = processor.ResultDataset();
    // A statement without a result table yields no rows, so callers cannot tell it from an empty
    // result. Tests that care look at the processor themselves.
    if (!result) return rows;
    for (result->First(); !result->Eof(); result->Next()) {
      TRow row;
      for (int32_t c = 0; c < result->FieldCount(); ++c) {
        vcl::TField* field = result->Fields()[c];
        // A text value spelled NULL would look the same as a missing one; the fixture contains no
        // such text.
        row.push_back(field->IsNull() ? "NULL" : field->AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Each text run by the engine and by SQLite.
  void Check(const std::vector<TCase>& cases, bool requestLive = false) {
    // SCOPED_TRACE puts the statement into the message of any failure in this round, which is how
    // a failing case is found in a long list.
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Sql);
      TRows engine;
      try {
        engine = Engine(c.Sql, requestLive);
      } catch (const vcl::Exception& e) {
        // An engine error becomes a failure of its own case, and the loop goes on to the next one.
        // Without the catch the first exception would end the test and hide the results of the
        // remaining cases.
        ADD_FAILURE() << "raised " << e.Message();
        continue;
      }
      const TRows oracle = Sqlite(c.Oracle ? c.Oracle : c.Sql);
      // Sorting both sides removes the row order from the comparison for results whose order SQL
      // leaves open. An ordered case is compared as it arrived, so a wrong sort direction is
      // noticed.
      if (c.Ordered)
        EXPECT_EQ(engine, oracle);
      else
        EXPECT_EQ(Sorted(engine), Sorted(oracle));
    }
  }

  // The statement runs through Engine in full, reading the rows included, so errors raised while
  // parsing, while building the query and while fetching are all caught. The rows themselves are
  // dropped.
  int32_t Error(const std::string& sql, std::string* message = nullptr) {
    return CodeOf([&] { Engine(sql); }, message);
  }

  // Opened in SetUp and closed in TearDown. If SetUp stops before the open, it is still null,
  // which sqlite3_close accepts as a no-op.
  sqlite3* Db = nullptr;
  nvl::TNVLTable* Query = nullptr;
  // Name and value of each parameter, with nullopt standing for NULL. GoogleTest builds a new
  // fixture object for each test, so the list starts out empty.
  std::vector<std::pair<std::string, std::optional<int64_t>>> Params;
};

TEST_P(Select, OneTable) {
  // Several filters sit on a boundary. "salary > 120" must drop Bob 6, who earns exactly 120.
  // BETWEEN 100 AND 150 includes both ends and leaves employees 1, 3, 5 and 6, of whom only Ann's
  // name ends in "n". Employees 4 and 7 have a NULL salary and pass neither. The bracketed
  // statements have their own oracle text because SQLite does not accept brackets around a whole
  // SELECT.
  Check({
      {"SELECT * FROM emp", nullptr, false},
      {"SELECT name, salary FROM emp WHERE salary > 120", nullptr, false},
      {"SELECT id, name FROM emp WHERE dept = 'Sales'", nullptr, false},
      {"SELECT id, salary * 2 AS dbl, name || '!' FROM emp WHERE salary IS NOT NULL", nullptr, false},
      {"SELECT e.id, e.boss FROM emp e WHERE e.boss = 1 OR e.boss IS NULL", nullptr, false},
      {"SELECT ALL name FROM emp", "SELECT name FROM emp", false},
      {"SELECT id FROM emp WHERE salary BETWEEN 100 AND 150 AND name LIKE '%n'", nullptr, false},
      {"(SELECT id FROM emp WHERE id < 3)", "SELECT id FROM emp WHERE id < 3", false},
      {"((SELECT id, name FROM emp ORDER BY id))", "SELECT id, name FROM emp ORDER BY id", true},
      // A quoted string straight after an item is its alias.
      {"SELECT name 'who', id FROM emp ORDER BY who, id", "SELECT name AS who, id FROM emp ORDER BY who, id", true},
  });
}

TEST_P(Select, OrderByNameAliasAndPosition) {
  // Names repeat, so most lists end in id to fix the order of ties. "ORDER BY 3, 2" sorts by
  // salary and then id and gives ids 4, 7, 1, 6, 3, 5, 2, which needs NULL sorted first, as SQLite
  // does. In the join ordered by n alone, ties are identical rows, so the order is still settled.
  Check({
      // An alias orders a join's result as it orders one table's.
      {"SELECT e.name AS who, d.title AS t FROM emp e, dept d WHERE e.dept = d.code ORDER BY who, t", nullptr, true},
      {"SELECT e.id AS n FROM emp e JOIN proj p ON e.id = p.id ORDER BY n DESC", nullptr, true},
      {"SELECT name, id FROM emp ORDER BY name DESC, id", nullptr, true},
      {"SELECT name AS who, id FROM emp ORDER BY who, id DESC", nullptr, true},
      {"SELECT name, id, salary FROM emp ORDER BY 3, 2", nullptr, true},
      {"SELECT id, salary + id AS s FROM emp ORDER BY s DESC, id", nullptr, true},
      {"SELECT e.name, e.id FROM emp e WHERE e.salary > 100 ORDER BY e.id DESC", nullptr, true},
  });
}

TEST_P(Select, DistinctLiveAndNot) {
  // NULL counts as a value for DISTINCT: "salary * 0 + 1" gives two rows, 1 and NULL. TOP has to
  // come after the duplicates are gone. "DISTINCT TOP 3 name" must give Ann, Bob, Cid; cutting the
  // sorted rows first would take Ann, Ann, Bob and leave two names.
  const std::vector<TCase> cases = {
      {"SELECT DISTINCT name FROM emp", nullptr, false},
      {"SELECT DISTINCT dept, salary FROM emp", nullptr, false},
      {"SELECT DISTINCT name FROM emp ORDER BY name", nullptr, true},
      {"SELECT DISTINCT salary * 0 + 1 AS one FROM emp", nullptr, false},
      {"SELECT DISTINCT e.boss FROM emp e, proj p WHERE e.id = p.id", nullptr, false},
      {"SELECT DISTINCT TOP 3 name FROM emp ORDER BY name", "SELECT DISTINCT name FROM emp ORDER BY name LIMIT 3",
       true},
      {"SELECT DISTINCT TOP 2, 2 dept FROM emp WHERE dept IS NOT NULL ORDER BY dept",
       "SELECT DISTINCT dept FROM emp WHERE dept IS NOT NULL ORDER BY dept LIMIT 2 OFFSET 1", true},
  };
  // The list runs both ways because a request for a live result may change how a query on a single
  // table is carried out, but must not change its rows.
  Check(cases, false);
  Check(cases, true);
}

TEST_P(Select, TopAgainstLimitAndOffset) {
  // The second number of TOP is the row to start from, counted from 1, so "TOP n, m" corresponds
  // to LIMIT n OFFSET m - 1. "TOP 2, 3" gives rows 3 and 4. "TOP 5, 6" starts at row 6 of seven
  // and returns the two that are left, TOP 100 returns everything, and TOP 0 nothing. With GROUP
  // BY the limit counts groups.
  Check({
      {"SELECT TOP 3 id, name FROM emp ORDER BY id", "SELECT id, name FROM emp ORDER BY id LIMIT 3", true},
      {"SELECT TOP 2, 3 * FROM emp ORDER BY id", "SELECT * FROM emp ORDER BY id LIMIT 2 OFFSET 2", true},
      {"SELECT TOP 0 id FROM emp", "SELECT id FROM emp LIMIT 0", true},
      {"SELECT TOP 100 id FROM emp ORDER BY id DESC", "SELECT id FROM emp ORDER BY id DESC", true},
      {"SELECT TOP 5, 6 id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 5 OFFSET 5", true},
      {"SELECT TOP 2 name, COUNT(*) FROM emp GROUP BY name ORDER BY name",
       "SELECT name, COUNT(*) FROM emp GROUP BY name ORDER BY name LIMIT 2", true},
  });
  // The values reach the engine alone, so the oracle text spells them out. Two rows from the
  // fourth on are LIMIT 2 OFFSET 3, ids 4 and 5.
  Params = {{"n", 2}, {"m", 4}};
  Check({{"SELECT TOP :n, :m id FROM emp ORDER BY id", "SELECT id FROM emp ORDER BY id LIMIT 2 OFFSET 3", true}});
}

// Each kind of join written with a comma and WHERE, with ON, with USING and
// with NATURAL; the text key matches by case.
TEST_P(Select, Joins) {
  // On the ids, six pairs of employee and project match. The LEFT join adds employees 4, 6 and 7
  // for nine rows; the RIGHT join adds project 14 for seven. With "p.hours > 4" in ON, three pairs
  // are left and five employees are padded, so eight rows. The count filtered by "d.floor <
  // p.hours" finds 16 pairs of department and project, and the untouched EMP must still multiply
  // them by 7 to 112. NATURAL pairs EMP with PROJ by ID and DEPT with PROJ by CODE, the names they
  // share.
  Check({
      {"SELECT e.name, d.title FROM emp e, dept d WHERE e.dept = d.code", nullptr, false},
      {"SELECT e.name, d.title FROM emp e INNER JOIN dept d ON e.dept = d.code", nullptr, false},
      {"SELECT e.name, d.title FROM emp e JOIN dept d ON d.code = e.dept AND d.floor > 1", nullptr, false},
      {"SELECT e.id, d.code FROM emp e, dept d", nullptr, false},
      {"SELECT e.id, d.code FROM emp e CROSS JOIN dept d", nullptr, false},
      {"SELECT e.name, p.pid FROM emp e LEFT OUTER JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id AND p.hours > 4", nullptr, false},
      {"SELECT e.name, p.pid FROM emp e RIGHT JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT d.code, p.pid FROM dept d FULL OUTER JOIN proj p ON d.code = p.code", nullptr, false},
      {"SELECT p.pid, e.name FROM emp e JOIN proj p USING (id)", nullptr, false},
      {"SELECT p.pid, e.name FROM emp e LEFT JOIN proj p USING (id)", nullptr, false},
      {"SELECT pid, name FROM emp NATURAL JOIN proj", nullptr, false},
      {"SELECT pid, title FROM dept NATURAL LEFT JOIN proj", nullptr, false},
      {"SELECT e.name, p.pid, d.title FROM emp e, proj p, dept d WHERE e.id = p.id AND p.code = d.code",
       nullptr, false},
      {"SELECT e.name, p.pid, d.title FROM emp e JOIN proj p ON e.id = p.id JOIN dept d ON p.code = d.code",
       nullptr, false},
      {"SELECT e.name, d.title FROM emp e, dept d WHERE e.dept = d.code AND e.salary > 100 AND d.floor < 3",
       nullptr, false},
      {"SELECT e.name, d.title FROM (emp e LEFT JOIN dept d ON e.dept = d.code) WHERE d.title IS NULL",
       "SELECT e.name, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE d.title IS NULL", false},
      {"SELECT e.name, b.name FROM emp e, emp b WHERE e.boss = b.id", nullptr, false},
      {"SELECT e.name, b.name FROM emp e LEFT JOIN emp b ON e.boss = b.id", nullptr, false},
      {"SELECT * FROM dept d, proj p WHERE d.code = p.code ORDER BY p.pid", nullptr, true},
      {"SELECT e.id FROM emp e JOIN proj p ON e.id = p.id JOIN dept d ON p.code = d.code AND d.floor = e.id",
       nullptr, false},
      {"SELECT e.name, p.pid FROM emp e RIGHT OUTER JOIN proj p USING (id) WHERE p.hours > 2", nullptr, false},
      {"SELECT e.id, e.name FROM emp e WHERE e.id = e.boss + 1", nullptr, false},
      {"SELECT d.*, e.name FROM emp e, dept d WHERE e.dept = d.code", nullptr, false},
      {"SELECT e.*, p.* FROM emp e JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT e.name, d.title, p.pid FROM emp e LEFT JOIN dept d ON e.dept = d.code LEFT JOIN proj p ON p.id = e.id",
       nullptr, false},
      // COUNT(*) over three tables whose filter reads the second and third only.
      {"SELECT COUNT(*) FROM emp e, dept d, proj p WHERE d.floor < p.hours", nullptr, false},
      {"SELECT COUNT(*), COUNT(*) FROM emp e CROSS JOIN emp b CROSS JOIN proj p WHERE e.id < p.hours", nullptr,
       false},
      // A condition that links no pair of columns: a cross join under a filter.
      {"SELECT e.name, d.title FROM emp e, dept d WHERE e.dept = d.code OR d.floor = 4", nullptr, false},
      {"SELECT e.name, b.name FROM emp e, emp b WHERE e.boss = b.id AND e.salary > b.salary", nullptr, false},
      {"SELECT e.id FROM emp e, proj p WHERE e.id = p.id AND e.dept = p.code", nullptr, false},
      {"SELECT TOP 2 e.name, p.pid FROM emp e JOIN proj p ON e.id = p.id ORDER BY p.pid DESC",
       "SELECT e.name, p.pid FROM emp e JOIN proj p ON e.id = p.id ORDER BY p.pid DESC LIMIT 2", true},
  });
}

// An unqualified joined column of NATURAL or USING reads the left copy, the
// right copy of a RIGHT join and the non-NULL copy of a FULL join, in the
// select list, WHERE, GROUP BY and ORDER BY.
TEST_P(Select, UnqualifiedJoinedColumns) {
  // In the FULL join on id, project 14 has no left copy, so id has to show 9 from the right, while
  // employees 4, 6 and 7 show theirs from the left. "id > 2" must therefore keep the row with 9 as
  // well, seven rows in all. NULL codes do not match each other: department Nobody and project 14
  // stay separate rows, yet both fall into the one NULL group, where COUNT(pid) is 1.
  Check({
      {"SELECT id, name, pid FROM emp JOIN proj USING (id)", nullptr, false},
      {"SELECT id, name, pid FROM emp LEFT JOIN proj USING (id)", nullptr, false},
      {"SELECT id, name, pid FROM emp RIGHT JOIN proj USING (id)", nullptr, false},
      {"SELECT id, name, pid FROM emp FULL JOIN proj USING (id)", nullptr, false},
      {"SELECT code, title, pid FROM dept NATURAL FULL JOIN proj", nullptr, false},
      {"SELECT id, pid FROM emp FULL JOIN proj USING (id) WHERE id > 2", nullptr, false},
      {"SELECT id, COUNT(*) FROM emp FULL JOIN proj USING (id) GROUP BY id", nullptr, false},
      {"SELECT code, COUNT(pid) FROM dept NATURAL FULL JOIN proj GROUP BY code", nullptr, false},
      {"SELECT id FROM emp RIGHT JOIN proj USING (id) ORDER BY id DESC", nullptr, true},
      {"SELECT DISTINCT id FROM emp FULL JOIN proj USING (id)", nullptr, false},
  });
}

// A WHERE condition tests the rows an outer join pads with NULL: it is placed
// on the preserved input or above the join, never on the NULL-supplying input.
// A comparison with NULL is FALSE (SQLite gets COALESCE), so its negation
// keeps the padded rows; IN over a list is unknown for NULL on both sides.
TEST_P(Select, ConditionsOnTheNullSideOfOuterJoins) {
  // Take the first case. Above the join, NOT (hours >= 5) keeps Cid's two projects with NULL
  // hours, Eve's project 13 and the three padded employees, six rows. Applied to PROJ before the
  // join, it would remove the projects of employees 1 and 2, and the join would then pad both,
  // giving eight. The IN case keeps Eve's row alone, since for NULL hours IN is unknown and so is
  // its negation.
  Check({
      {"SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE NOT (p.hours >= 5)",
       "SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE NOT COALESCE(p.hours >= 5, 0)", false},
      {"SELECT e.name FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE p.pid IS NULL", nullptr, false},
      {"SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE NOT (p.hours IN (5, 7))", nullptr,
       false},
      {"SELECT e.name, p.pid FROM emp e RIGHT JOIN proj p ON e.id = p.id WHERE NOT (e.salary > 100)",
       "SELECT e.name, p.pid FROM emp e RIGHT JOIN proj p ON e.id = p.id WHERE NOT COALESCE(e.salary > 100, 0)",
       false},
      {"SELECT d.code, p.pid FROM dept d FULL JOIN proj p ON d.code = p.code WHERE NOT (d.floor > 1) AND "
       "NOT (p.hours > 4)",
       "SELECT d.code, p.pid FROM dept d FULL JOIN proj p ON d.code = p.code WHERE NOT COALESCE(d.floor > 1, 0) AND "
       "NOT COALESCE(p.hours > 4, 0)",
       false},
      {"SELECT d.code, p.pid FROM dept d FULL JOIN proj p ON d.code = p.code WHERE d.title IS NULL OR p.pid IS NULL",
       nullptr, false},
      {"SELECT p.pid, e.name FROM emp e FULL JOIN proj p USING (id) WHERE NOT (id > 3)",
       "SELECT p.pid, e.name FROM emp e FULL JOIN proj p USING (id) WHERE NOT COALESCE(id > 3, 0)", false},
      // A WHERE equality between the two tables of an inner join inside the
      // NULL-supplying input tests the padded rows too: it is no join key there.
      {"SELECT p.pid, e.name FROM proj p LEFT JOIN (emp e JOIN dept d ON e.dept = d.code) ON p.id = e.id "
       "WHERE e.id = d.floor",
       nullptr, false},
      {"SELECT p.pid, e.name FROM emp e JOIN dept d ON e.dept = d.code FULL JOIN proj p ON p.id = e.id "
       "WHERE e.id = d.floor",
       nullptr, false},
      {"SELECT p.pid, e.name FROM emp e, dept d RIGHT JOIN proj p ON p.code = d.code WHERE e.id = d.floor", nullptr,
       false},
      // The preserved side's conditions, in WHERE and in ON.
      {"SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE e.salary > 100 AND NOT (p.hours > 6)",
       "SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id WHERE e.salary > 100 AND "
       "NOT COALESCE(p.hours > 6, 0)",
       false},
      {"SELECT e.name, p.pid FROM emp e LEFT JOIN proj p ON e.id = p.id AND e.salary > 100", nullptr, false},
      {"SELECT e.name, p.pid FROM emp e RIGHT JOIN proj p ON e.id = p.id AND p.hours > 4", nullptr, false},
      // Outer joins under an inner join, after a comma, over a FROM subquery.
      {"SELECT e.name, p.pid, d.title FROM emp e LEFT JOIN proj p ON e.id = p.id JOIN dept d ON e.dept = d.code "
       "WHERE NOT (p.hours > 4)",
       "SELECT e.name, p.pid, d.title FROM emp e LEFT JOIN proj p ON e.id = p.id JOIN dept d ON e.dept = d.code "
       "WHERE NOT COALESCE(p.hours > 4, 0)",
       false},
      {"SELECT d.title, e.name, p.pid FROM dept d, emp e LEFT JOIN proj p ON e.id = p.id "
       "WHERE d.code = e.dept AND NOT (p.hours > 4)",
       "SELECT d.title, e.name, p.pid FROM dept d, (emp e LEFT JOIN proj p ON e.id = p.id) "
       "WHERE d.code = e.dept AND NOT COALESCE(p.hours > 4, 0)",
       false},
      {"SELECT e.name, x.pid FROM emp e LEFT JOIN (SELECT pid, id, hours FROM proj WHERE hours > 2) x "
       "ON e.id = x.id WHERE NOT (x.hours > 4)",
       "SELECT e.name, x.pid FROM emp e LEFT JOIN (SELECT pid, id, hours FROM proj WHERE hours > 2) x "
       "ON e.id = x.id WHERE NOT COALESCE(x.hours > 4, 0)",
       false},
      {"SELECT e.dept, COUNT(*), COUNT(p.pid) FROM emp e LEFT JOIN proj p ON e.id = p.id "
       "WHERE NOT (p.hours >= 0) GROUP BY e.dept",
       "SELECT e.dept, COUNT(*), COUNT(p.pid) FROM emp e LEFT JOIN proj p ON e.id = p.id "
       "WHERE NOT COALESCE(p.hours >= 0, 0) GROUP BY e.dept",
       false},
  });
}

// NULL departments form a group of their own, and "Sales" and "sales" stay apart. GROUP BY dept
// gives five groups: Sales with 2 rows and sum 220, sales with 1 and 200, IT with 2 and 300, and
// NULL and Ops with 1 each and a NULL sum, because SUM over nothing but NULLs is NULL and not 0.
TEST_P(Select, GroupingAndHaving) {
  // Without GROUP BY an aggregate returns one row even for no input, so the count of salaries over
  // 1000 is a row with 0. HAVING can still reject that single group: COUNT(*) > 100 leaves no row.
  // Grouping by boss with "SUM IS NULL OR > 200" keeps bosses 1 (470), 2 and 6. TOP 1 meets a tie,
  // IT and Sales both with 2, and dept as the second key decides for IT.
  Check({
      {"SELECT dept, COUNT(*), SUM(salary) FROM emp GROUP BY dept", nullptr, false},
      {"SELECT dept, COUNT(salary) FROM emp GROUP BY dept HAVING COUNT(*) > 1", nullptr, false},
      {"SELECT name, MAX(salary), MIN(id) FROM emp GROUP BY name ORDER BY name", nullptr, true},
      {"SELECT COUNT(*), MAX(salary), MIN(name) FROM emp", nullptr, false},
      {"SELECT COUNT(*) FROM emp WHERE salary > 1000", nullptr, false},
      {"SELECT COUNT(DISTINCT name) FROM emp", nullptr, false},
      {"SELECT dept, boss, COUNT(*) FROM emp GROUP BY dept, boss", nullptr, false},
      {"SELECT e.dept, COUNT(p.pid) FROM emp e LEFT JOIN proj p ON e.id = p.id GROUP BY e.dept", nullptr, false},
      {"SELECT CASE WHEN salary > 120 THEN 'high' ELSE 'low' END AS band, COUNT(*) FROM emp GROUP BY band", nullptr,
       false},
      {"SELECT UPPER(name) AS u FROM emp GROUP BY u", nullptr, false},
      {"SELECT MIN(p.hours), MAX(e.name) FROM emp e JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT COUNT(*) + 1 FROM emp", nullptr, false},
      {"SELECT SUM(salary) * 2 AS s2, dept FROM emp GROUP BY dept ORDER BY s2, dept", nullptr, true},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY 2 DESC, 1", nullptr, true},
      {"SELECT e.dept, d.title, COUNT(*) FROM emp e LEFT JOIN dept d ON e.dept = d.code GROUP BY e.dept, d.title",
       nullptr, false},
      {"SELECT TOP 1 dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n DESC, dept",
       "SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n DESC, dept LIMIT 1", true},
      {"SELECT q.dept, q.n FROM (SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept) q, dept d "
       "WHERE q.dept = d.code AND q.n > 1",
       nullptr, false},
      {"SELECT COUNT(*), COUNT(dept), COUNT(DISTINCT dept) FROM emp", nullptr, false},
      {"SELECT boss, SUM(salary) FROM emp GROUP BY boss HAVING SUM(salary) IS NULL OR SUM(salary) > 200", nullptr,
       false},
      // No column of the join is read.
      {"SELECT COUNT(*) FROM emp e, proj p", nullptr, false},
      {"SELECT d.title, COUNT(*) FROM emp e, dept d WHERE e.dept = d.code GROUP BY d.title", nullptr, false},
      {"SELECT e.dept, SUM(p.hours) FROM emp e JOIN proj p ON e.id = p.id GROUP BY e.dept HAVING SUM(p.hours) > 5",
       nullptr, false},
      {"SELECT DISTINCT COUNT(*) FROM emp GROUP BY dept", nullptr, false},
      {"SELECT salary * 2 AS dbl, COUNT(*) FROM emp GROUP BY dbl", nullptr, false},
      {"SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n DESC, dept", nullptr, true},
      // HAVING without GROUP BY: the whole input is one group.
      {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 3", nullptr, false},
      {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 100", nullptr, false},
      {"SELECT MAX(salary) FROM emp HAVING MIN(salary) > 50", nullptr, false},
  });
}

TEST_P(Select, SubqueriesOfFrom) {
  // Names are mapped level by level: a.x is b.y, which is id, so "a.x > 3" returns 4 to 7. A
  // filter on g.c tests a finished count and can run only after the inner grouping. Counting the
  // UNION ALL must give 7 + 7 = 14 although no column is read. In the last case five departments
  // come out; HR has no count, and neither has Nobody, because its NULL code does not match the
  // NULL group of PROJ.
  Check({
      {"SELECT q.name FROM (SELECT name, salary FROM emp WHERE salary > 100) q WHERE q.salary < 200", nullptr,
       false},
      {"SELECT x.n, d.title FROM (SELECT name AS n, dept FROM emp) x, dept d WHERE x.dept = d.code", nullptr,
       false},
      {"SELECT t.s FROM (SELECT salary + 1 AS s FROM emp) AS t WHERE t.s > 150", nullptr, false},
      {"SELECT g.dept, g.c FROM (SELECT dept, COUNT(*) AS c FROM emp GROUP BY dept) g WHERE g.c > 1", nullptr,
       false},
      {"SELECT a.id, b.id FROM (SELECT id FROM emp) a JOIN (SELECT id FROM proj) b ON a.id = b.id", nullptr,
       false},
      // Counting rows needs none of the columns of a join or a set operation.
      {"SELECT COUNT(*) FROM emp CROSS JOIN dept", nullptr, false},
      {"SELECT COUNT(*) FROM emp e, proj p WHERE e.id = p.id", nullptr, false},
      {"SELECT COUNT(*) FROM (SELECT id FROM emp UNION ALL SELECT id FROM proj) u", nullptr, false},
      {"SELECT name FROM (SELECT DISTINCT name FROM emp) u ORDER BY name", nullptr, true},
      {"SELECT n FROM (SELECT TOP 3 id AS n FROM emp ORDER BY id DESC) w WHERE n > 5",
       "SELECT n FROM (SELECT id AS n FROM emp ORDER BY id DESC LIMIT 3) w WHERE n > 5", false},
      {"SELECT * FROM (SELECT id, name FROM emp WHERE id < 3) z", nullptr, false},
      {"SELECT a.x FROM (SELECT b.y AS x FROM (SELECT id AS y FROM emp) b) a WHERE a.x > 3", nullptr, false},
      {"SELECT d.title, q.c FROM dept d LEFT JOIN (SELECT code, COUNT(*) AS c FROM proj GROUP BY code) q "
       "ON d.code = q.code",
       nullptr, false},
  });
}

// Subqueries in WHERE and HAVING run in the query's data set,
// also when the condition is parsed again for a FROM subquery or a join.
TEST_P(Select, SubqueriesInConditionsAndItems) {
  // The EXISTS query depends on e.id of the outer row and finds employees 1, 2, 3 and 5. The IN
  // query leaves out Dan, whose department is NULL, and Ann 7, whose "Ops" is not in the list. In
  // the HAVING case no department has the code 'zz', so the subquery returns 0 and all five groups
  // pass.
  Check({
      {"SELECT name FROM emp WHERE dept IN (SELECT code FROM dept WHERE code IS NOT NULL)", nullptr, false},
      {"SELECT e.name FROM emp e WHERE EXISTS (SELECT * FROM proj p WHERE p.id = e.id)", nullptr, false},
      {"SELECT q.name FROM (SELECT name, id FROM emp WHERE id IN (SELECT id FROM proj)) q", nullptr, false},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > (SELECT COUNT(*) FROM dept WHERE code = 'zz')",
       nullptr, false},
  });
}

// A select-list alias in WHERE, ON and HAVING stands for its column only
// where no column of the FROM tables has the name.
TEST_P(Select, AliasesInConditions) {
  // The oracle text names the column that the alias should stand for, so SQLite's own treatment of
  // aliases plays no part. In the swapped pair, "name = 'Bob'" must find rows 2 and 6 by the real
  // NAME; taken as the alias it would compare salaries with 'Bob' and find none.
  Check({
      {"SELECT name AS who FROM emp WHERE who = 'Bob'", "SELECT name FROM emp WHERE name = 'Bob'", false},
      // Real columns win over aliases.
      {"SELECT name AS salary, salary AS name FROM emp WHERE name = 'Bob'",
       "SELECT name, salary FROM emp WHERE name = 'Bob'", false},
      // One pass: b is name, and is not rewritten again through "dept AS name".
      {"SELECT name AS b, dept AS x FROM emp WHERE b = 'Bob'", "SELECT name, dept FROM emp WHERE name = 'Bob'",
       false},
      {"SELECT name AS b, dept AS name FROM emp WHERE b = 'Bob'", "SELECT name, dept FROM emp WHERE name = 'Bob'",
       false},
      {"SELECT e.dept AS k, d.title FROM emp e JOIN dept d ON k = d.code",
       "SELECT e.dept, d.title FROM emp e JOIN dept d ON e.dept = d.code", false},
      {"SELECT dept AS k, COUNT(*) FROM emp GROUP BY dept HAVING k = 'IT'",
       "SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING dept = 'IT'", false},
      {"SELECT e.name AS who, b.name FROM emp e, emp b WHERE e.boss = b.id AND who = 'Eve'",
       "SELECT e.name, b.name FROM emp e, emp b WHERE e.boss = b.id AND e.name = 'Eve'", false},
  });
  // The first item with the alias wins, in a live result and in a copy.
  for (bool live : {true, false})
    Check({{"SELECT name AS x, dept AS x FROM emp WHERE x = 'Bob'", "SELECT name, dept FROM emp WHERE name = 'Bob'",
            false}},
          live);
  // A real column that two tables have stays ambiguous beside an alias.
  std::string message;
  // If boss were read as its alias here, the condition would become e.name = 'Eve' and the query
  // would quietly return one row. The error shows that the alias does not step in for a name that
  // the tables do have.
  EXPECT_EQ(Error("SELECT e.name AS boss FROM emp e, emp b WHERE e.boss = b.id AND boss = 'Eve'", &message), 10313)
      << message;
}

// A column may be selected more than once, under its own name or under
// aliases: each item is a column of the result, and the names of the result
// stay unique (a repeat gets a suffix).
TEST_P(Select, ColumnsSelectedTwice) {
  // A repeated item that was merged with its twin would make each row one cell short, and the
  // comparison would fail. Two ids of different tables are not repeats at all: in the FULL join,
  // employee 4 gives 4 and NULL, and project 14 gives NULL and 9. ORDER BY by alias or position
  // has to reach the right copy, also when the order applies to the whole of a bracketed UNION.
  const std::vector<TCase> cases = {
      {"SELECT id, id FROM emp", nullptr, false},
      {"SELECT name, id, name FROM emp WHERE id < 4", nullptr, false},
      {"SELECT id AS x, id AS y FROM emp ORDER BY x", nullptr, true},
      {"SELECT id AS x, name, id AS y FROM emp ORDER BY y DESC", nullptr, true},
      {"SELECT id, id AS y FROM emp ORDER BY 2 DESC", nullptr, true},
      {"SELECT e.name AS a, e.name AS b, e.id FROM emp e ORDER BY b, 3", nullptr, true},
      {"SELECT salary + 1, salary + 1 AS s, salary FROM emp", nullptr, false},
      {"SELECT DISTINCT dept, dept FROM emp", nullptr, false},
      {"SELECT DISTINCT name AS a, boss, name AS b FROM emp ORDER BY b, boss", nullptr, true},
      {"SELECT dept, dept, COUNT(*) FROM emp GROUP BY dept", nullptr, false},
      {"SELECT dept AS a, COUNT(*) AS n, dept AS b, COUNT(*) FROM emp GROUP BY dept ORDER BY b", nullptr, true},
      {"SELECT name, COUNT(*), name FROM emp GROUP BY name HAVING COUNT(*) > 1", nullptr, false},
      {"SELECT name AS n, name AS n2, COUNT(*) FROM emp GROUP BY n",
       "SELECT name AS n, name AS n2, COUNT(*) FROM emp GROUP BY name", false},
      {"SELECT TOP 3 id, id FROM emp ORDER BY 1 DESC", "SELECT id, id FROM emp ORDER BY 1 DESC LIMIT 3", true},
      {"SELECT e.id, p.id FROM emp e JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT e.id, p.id, e.id AS again FROM emp e, proj p WHERE e.id = p.id ORDER BY again, 2", nullptr, false},
      {"SELECT e.id, p.id, p.id FROM emp e LEFT JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT TOP 4 e.id, p.pid, e.id FROM emp e LEFT JOIN proj p ON e.id = p.id ORDER BY 3, 2",
       "SELECT e.id, p.pid, e.id FROM emp e LEFT JOIN proj p ON e.id = p.id ORDER BY 3, 2 LIMIT 4", true},
      {"SELECT e.*, e.id FROM emp e JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT e.id, p.id FROM emp e FULL JOIN proj p ON e.id = p.id", nullptr, false},
      {"SELECT p.id, e.id, e.id FROM emp e JOIN proj p USING (id)", nullptr, false},
      {"SELECT e.id, p.id AS k, e.id FROM emp e FULL JOIN proj p USING (id)", nullptr, false},
      {"SELECT id AS k, name, pid, id FROM emp NATURAL FULL JOIN proj", nullptr, false},
      {"SELECT id, name, id FROM emp NATURAL RIGHT JOIN proj", nullptr, false},
      {"SELECT * FROM (SELECT id, id AS y, name FROM emp) q WHERE q.y > 3", nullptr, false},
      {"SELECT q.a, q.b FROM (SELECT id AS a, id AS b FROM emp) q ORDER BY q.b", nullptr, true},
      {"SELECT id, id FROM emp UNION SELECT pid, id FROM proj", nullptr, false},
      {"SELECT id AS a, id AS b FROM emp UNION ALL SELECT id, id FROM proj", nullptr, false},
      {"SELECT name, name FROM emp EXCEPT SELECT code, code FROM dept", nullptr, false},
      {"SELECT code, code FROM proj INTERSECT SELECT code, code FROM dept", nullptr, false},
      {"(SELECT id, id FROM emp UNION SELECT id, pid FROM proj) ORDER BY 2, 1",
       "SELECT id, id FROM emp UNION SELECT id, pid FROM proj ORDER BY 2, 1", true},
      {"(SELECT id, id FROM emp UNION SELECT id, pid FROM proj) ORDER BY 1, 2",
       "SELECT id, id FROM emp UNION SELECT id, pid FROM proj ORDER BY 1, 2", true},
      {"(SELECT id AS a, id AS b FROM emp UNION SELECT pid, id FROM proj) ORDER BY b DESC, a",
       "SELECT id AS a, id AS b FROM emp UNION SELECT pid, id FROM proj ORDER BY b DESC, a", true},
  };
  // As a copy and then with a live result requested, since either way has to keep every repeated
  // column.
  Check(cases, false);
  Check(cases, true);

  // The names of the result's fields (as names compare, in any case): what
  // each item shows, a repeat numbered.
  const std::vector<std::pair<const char*, std::vector<std::string>>> names = {
      {"SELECT id, id FROM emp", {"ID", "ID_1"}},
      {"SELECT id AS x, name, id AS y, id FROM emp", {"X", "NAME", "Y", "ID"}},
      {"SELECT id AS x, id AS x FROM emp", {"X", "X_1"}},
      {"SELECT id AS name, name, name FROM emp", {"NAME", "NAME_1", "NAME_2"}},
      {"SELECT DISTINCT dept, COUNT(*) AS n, dept, dept FROM emp GROUP BY dept", {"DEPT", "N", "DEPT_1", "DEPT_2"}},
      {"SELECT * FROM (SELECT id, id, name FROM emp) q WHERE q.id > 2", {"ID", "ID_1", "NAME"}},
      {"SELECT dept, COUNT(*) AS n, dept FROM emp GROUP BY dept", {"DEPT", "N", "DEPT_1"}},
      {"SELECT e.id, p.id FROM emp e JOIN proj p ON e.id = p.id", {"ID", "ID_1"}},
      {"SELECT id, id FROM emp UNION SELECT pid, id FROM proj", {"ID", "ID_1"}},
  };
  // The first item with a name keeps it plain and later ones are numbered per name, not per
  // position: dept, n, dept, dept becomes DEPT, N, DEPT_1, DEPT_2. An alias takes part as well, so
  // "id AS name, name, name" leaves NAME_1 and NAME_2 to the real columns. An aliased item does
  // not use up its column's name: after "id AS x" and "id AS y" a plain id is still ID.
  for (const auto& [sql, expected] : names)
    for (bool live : {false, true}) {
      nvl::TNVLLocalSQLProcessor processor(Query);
      processor.SetRequestLive(live);
      processor.PrepareStatement(sql);
      processor.OpenQuery();
      std::vector<std::string> got;
      nvl::TNVLTable* result = processor.ResultDataset();
      // Without a result table the list stays empty and the comparison below fails, so the test
      // reports the statement and does not read through a null pointer.
      for (int32_t c = 0; result && c < result->FieldCount(); ++c)
        got.push_back(vcl::AnsiUpperCase(result->Fields()[c]->FieldName));
      EXPECT_EQ(got, expected) << sql << (live ? " (live)" : "");
    }
}

TEST_P(Select, Errors) {
  struct TError {
    const char* Sql;
    int32_t Code;
    // Matched by searching the message, so an empty text fits any message and leaves the code as
    // the sole check.
    const char* Text;  // a part of the message
  };
  // Codes tell places apart, not just kinds of error. After LEFT OUTER the name proj gives 30174,
  // while the keyword WHERE gives 30175. Positions count from 1: in the first statement WHERE
  // starts at column 21. A bad first number of TOP is 30158 and a bad second one 30159. Zero is
  // refused only as the second, since it is a row number. 2147483648, one above the largest 32-bit
  // integer, is still read as a number and then refused, whereas the twenty-digit literal fails
  // with a code of its own.
  const std::vector<TError> cases = {
      {"SELECT name, salary WHERE id = 1", 30184, "Token 'FROM' expected, but 'WHERE' found at line 1, column 21"},
      {"SELECT * FROM", 30161, "Unexpected end of SQL command"},
      {"SELECT * FROM ,", 30180, "Table name expected, but ',' found"},
      {"SELECT * FROM emp, ,", 30181, "Table name expected, but ',' found"},
      {"SELECT id, FROM emp", 30160, "Expression expected, but 'FROM' found"},
      {"SELECT id AS FROM emp", 30162, "Field pseudonym expected, but 'FROM' found"},
      {"SELECT * INTO , FROM emp", 30165, "Table name expected, but ',' found"},
      {"SELECT * INTO db. , FROM emp", 30166, "Table name expected, but ',' found"},
      {"SELECT TOP x id FROM emp", 30158, "Integer expected, but 'x' found"},
      {"SELECT TOP -1 id FROM emp", 30158, "Integer expected"},
      {"SELECT TOP 1.5 id FROM emp", 30158, "Integer expected, but '1.5' found"},
      {"SELECT TOP 2147483648 id FROM emp", 30158, "Integer expected, but '2147483648' found"},
      {"SELECT TOP 99999999999999999999 id FROM emp", 30062, ""},
      {"SELECT TOP 2, x id FROM emp", 30159, "Integer expected, but 'x' found"},
      {"SELECT TOP 2, 0 id FROM emp", 30159, "Integer expected, but '0' found"},
      {"SELECT * FROM emp e INNER OUTER JOIN proj p ON e.id = p.id", 30175, "Token 'JOIN' expected, but 'OUTER'"},
      {"SELECT * FROM emp CROSS proj", 30168, "Unexpected token 'proj'"},
      {"SELECT * FROM emp NATURAL proj", 30169, "Unexpected token 'proj'"},
      {"SELECT * FROM emp INNER proj", 30170, "Unexpected token 'proj'"},
      {"SELECT * FROM emp LEFT proj", 30171, "Unexpected token 'proj'"},
      {"SELECT * FROM emp RIGHT proj", 30172, "Unexpected token 'proj'"},
      {"SELECT * FROM emp FULL proj", 30173, "Unexpected token 'proj'"},
      {"SELECT * FROM emp LEFT OUTER proj", 30174, "Unexpected token 'proj'"},
      {"SELECT * FROM emp LEFT OUTER WHERE", 30175, "Token 'JOIN' expected, but 'WHERE'"},
      {"SELECT * FROM emp JOIN ,", 30176, "Table name expected, but ',' found"},
      {"SELECT * FROM emp JOIN proj USING id", 30167, "Token '(' expected, but 'id' found"},
      {"SELECT * FROM emp PASSWORD x", 30178, "Quoted password expected"},
      {"SELECT * FROM ( , )", 30179, "Field name expected, but ',' found"},
      {"SELECT * FROM emp GROUP id", 30185, "Token 'BY' expected, but 'id' found"},
      {"SELECT * FROM emp x 'y'", 20260, "End of SQL command expected, but 'y' found"},
      {"SELECT * FROM emp WHERE ORDER BY id", 30066, "Boolean expression expected, but 'ORDER' found"},
      {"SELECT * FROM emp e JOIN proj p ON ORDER BY id", 30066, "Boolean expression expected"},
      {"SELECT COUNT(*) FROM emp HAVING", 30161, "Unexpected end of SQL command"},
      // HAVING without grouping and without an aggregate.
      {"SELECT name FROM emp HAVING name = 'Bob'", 20244, "Having condition is not applicable"},
      {"SELECT e.name FROM emp e JOIN dept d ON d.floor = p.hours, proj p", 20270,
       "ON condition for JOIN is not applicable"},
      {"SELECT id FROM emp WHERE nosuch = 1", 30144, "Search condition is not applicable"},
      // Name resolution: an unqualified name of two tables, a table named by
      // its name beside its alias.
      {"SELECT id FROM emp, proj", 10313, "Ambiguous field reference to 'id'"},
      {"SELECT name FROM emp e, emp b WHERE e.id = b.boss", 10313, "Ambiguous field reference"},
      {"SELECT emp.name FROM emp e", 30327, ""},
      {"SELECT e.name FROM emp e WHERE emp.id = 1", 30144, ""},
      {"SELECT q.name FROM (SELECT e.name FROM emp e) q WHERE e.name = 'Bob'", 30144, ""},
      // ORDER BY names result columns only.
      {"SELECT name FROM emp ORDER BY id", 30195, "Column 'id' from ORDER BY clause not found"},
  };
  // Both checks are EXPECT, so one wrong case does not stop the rest, and each failure carries the
  // statement and the message received.
  for (const TError& c : cases) {
    std::string message;
    EXPECT_EQ(Error(c.Sql, &message), c.Code) << c.Sql << ": " << message;
    EXPECT_NE(message.find(c.Text), std::string::npos) << c.Sql << ": " << message;
  }
  // The same limits hold for values that arrive as parameters: NULL is no row count.
  Params = {{"n", std::nullopt}};
  EXPECT_EQ(Error("SELECT TOP :n id FROM emp"), 30158);
  // The first value is acceptable here, so the error has to come from the second, as its code
  // shows.
  Params = {{"n", 5}, {"m", -2}};
  EXPECT_EQ(Error("SELECT TOP :n, :m id FROM emp"), 30159);
  // The 64-bit one keeps the shift from running into the sign of a 32-bit int. The value is
  // 2147483648, the parameter counterpart of the literal refused above.
  Params = {{"n", int64_t{1} << 31}};
  EXPECT_EQ(Error("SELECT TOP :n id FROM emp"), 30158);
}

// A single table gives its live cursor with RequestLive and a read-only copy
// without; anything else is a read-only copy.
TEST_P(Select, LiveAndCopiedResults) {
  struct TLive {
    const char* Sql;
    bool RequestLive;
    bool ReadOnly;
  };
  // The first and third cases share their text and differ in the request alone, which shows that a
  // plain SELECT is not live unless asked. The last three ask for a live result and still get a
  // read-only one: a join, an aggregate and a computed column have no record of one table behind
  // each row.
  const std::vector<TLive> cases = {
      {"SELECT * FROM emp", true, false},
      {"SELECT name, id FROM emp WHERE salary > 100 ORDER BY id", true, false},
      {"SELECT * FROM emp", false, true},
      {"SELECT e.id FROM emp e, dept d WHERE e.dept = d.code", true, true},
      {"SELECT COUNT(*) FROM emp", true, true},
      {"SELECT id + 1 FROM emp", true, true},
  };
  // The row check makes sure that a result was really opened and read, so the flag does not merely
  // describe an empty outcome.
  for (const TLive& c : cases) {
    bool readOnly = false;
    const TRows rows = Engine(c.Sql, c.RequestLive, &readOnly);
    EXPECT_EQ(readOnly, c.ReadOnly) << c.Sql;
    EXPECT_FALSE(rows.empty()) << c.Sql;
  }
  // The live result is the table itself: an edit through it reaches the table.
  nvl::TNVLLocalSQLProcessor processor(Query);
  // This processor is declared in the test body and not hidden in Engine, because its result table
  // is edited below and must still be there.
  processor.SetRequestLive(true);
  processor.PrepareStatement("SELECT * FROM emp WHERE id = 4");
  processor.OpenQuery();
  nvl::TNVLTable* live = processor.ResultDataset();
  ASSERT_NE(live, nullptr);
  live->First();
  // Fatal on purpose: past the end there would be no record to edit.
  ASSERT_FALSE(live->Eof());
  live->Edit();
  live->FieldByName("SALARY")->SetAsInteger(999);
  live->Post();
  // The same change is made in SQLite, or the comparison that follows would differ in Dan's row,
  // whose salary was NULL.
  Exec("UPDATE emp SET salary = 999 WHERE id = 4");
  // Read by a new processor as a copy, so 999 can come only from the stored table. Comparing all
  // seven rows also shows that the edit touched no other record.
  Check({{"SELECT id, salary FROM emp", nullptr, false}});
}

// INTO writes the result into a table of the in-memory database that a later
// SELECT reads with MEMORY before the table name.
TEST_P(Select, IntoAMemoryTable) {
  // Run for its effect; the returned rows are ignored. The five employees with a matching
  // department, 1, 2, 3, 5 and 6, go into the new table.
  Engine("SELECT e.id, e.name, d.title INTO MEMORY copied FROM emp e, dept d WHERE e.dept = d.code");
  // Each statement gets a processor of its own, so the table has to outlast the one that made it.
  // The oracle repeats the original join because SQLite has no copy of the table.
  Check({{"SELECT * FROM MEMORY copied", "SELECT e.id, e.name, d.title FROM emp e, dept d WHERE e.dept = d.code",
          false},
         {"SELECT c.name FROM MEMORY copied c WHERE c.id > 2",
          "SELECT e.name FROM emp e, dept d WHERE e.dept = d.code AND e.id > 2", false}});
  Engine("SELECT name, salary INTO MEMORY IMMEDIATE live FROM emp WHERE salary > 100", true);
  Check({{"SELECT * FROM MEMORY live", "SELECT name, salary FROM emp WHERE salary > 100", false}});
  // Since these tables outlive their processors, they are removed by name. The test runs once per
  // store, and the next run has to find the names free.
  for (const char* name : {"copied", "live"}) {
    auto* table = vcl::Create<nvl::TNVLTable>(nullptr);
    table->SetDatabaseName("MEMORY");
    table->SetInMemory(true);
    table->SetTableName(name);
    // DeleteTable drops the stored table, while Free releases just the object that was used to
    // reach it.
    table->DeleteTable();
    table->Free();
  }
}

// Memo text through the case and trim functions, a concatenation, a union
// with a text column, a FROM subquery and INSERT ... SELECT keeps every
// character and gains none: no result column is as short as a text operand.
// (LENGTH of NULL is 0 and concatenation skips NULL here, so the lengths are
// compared over present values.)
TEST_P(Select, MemoTextKeepsItsLength) {
  // NOTES is local to this test, so it is built by hand on both sides, in the same steps as SetUp.
  nvl::TNVLTable* notes = NewTable("NOTES");
  notes->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, false);
  notes->AdvFieldDefs().Add("NOTE", nvl::aftMemo, 0, false);
  notes->CreateTable();
  notes->Open();
  Exec("CREATE TABLE notes (id INTEGER, note TEXT COLLATE NVL)");
  // The first note is 36 characters long, more than the 20 that the fixture's text columns hold,
  // so a result column sized after a text operand would cut it. Its two blanks at each end make
  // the trims differ: LTRIM and RTRIM leave 34, TRIM leaves 32.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"1", "  a longer memo text than any name  "}, {"2", "x"}, {"3", nullptr}};
  for (const auto& [id, note] : rows) {
    notes->Append();
    notes->FieldByName("ID")->SetAsString(id);
    if (note) notes->FieldByName("NOTE")->SetAsString(note);
    notes->Post();
    Exec(std::string("INSERT INTO notes VALUES (") + id + ", " + (note ? "'" + std::string(note) + "'" : "NULL") +
         ")");
  }
  notes->Close();
  // The text is checked in both positions of the UNION ALL, because the column of the result must
  // not take its size from whichever side comes first. The '|' appended in the last two pins down
  // the end of the value, so characters lost or added there show up next to LENGTH.
  Check({{"SELECT id, UPPER(note), LOWER(note), TRIM(note), LTRIM(note), RTRIM(note) FROM notes", nullptr, false},
         {"SELECT notes.id, '<' || TRIM(note) || '>', UPPER(note) || name FROM notes, emp "
          "WHERE emp.id = notes.id AND note IS NOT NULL",
          nullptr, false},
         {"SELECT note FROM notes UNION ALL SELECT name FROM emp", nullptr, false},
         {"SELECT name FROM emp UNION ALL SELECT note FROM notes", nullptr, false},
         {"SELECT LENGTH(x), x || '|' FROM (SELECT UPPER(note) AS x FROM notes) d WHERE x IS NOT NULL", nullptr,
          false},
         {"SELECT LENGTH(x), x || '|' FROM (SELECT note AS x FROM notes UNION ALL SELECT dept FROM emp) d "
          "WHERE x IS NOT NULL",
          nullptr, false}});
  nvl::TNVLTable* copy = NewTable("COPY");
  copy->AdvFieldDefs().Add("TEXT", nvl::aftMemo, 0, false);
  copy->CreateTable();
  Exec("CREATE TABLE copy (text TEXT COLLATE NVL)");
  // The rows add up over the three inserts: 3 notes, 7 names and 2 concatenations, the longest of
  // them 32 + 5 = 37 characters. The final check skips the one NULL.
  for (const char* insert : {"INSERT INTO copy SELECT UPPER(note) FROM notes", "INSERT INTO copy SELECT name FROM emp",
                             "INSERT INTO copy SELECT TRIM(note) || dept FROM notes, emp WHERE emp.id = notes.id AND note IS NOT NULL"}) {
    nvl::TNVLLocalSQLProcessor processor(Query);
    processor.PrepareStatement(insert);
    // An INSERT has no rows to show, so it is executed and not opened as a query. The same text
    // then runs in SQLite to keep the two tables equal.
    processor.ExecuteQuery();
    Exec(insert);
  }
  Check({{"SELECT LENGTH(text), text || '|' FROM copy WHERE text IS NOT NULL", nullptr, false}});
}

// Several statements in one text: all are parsed before any runs, and the
// result is the last statement's.
TEST_P(Select, StatementsOfOneText) {
  // Gives an object that points at a name in the in-memory database; it creates no table there.
  // The caller has to free it.
  auto memoryTable = [](const char* name) {
    auto* table = vcl::Create<nvl::TNVLTable>(nullptr);
    table->SetDatabaseName("MEMORY");
    table->SetInMemory(true);
    table->SetTableName(name);
    return table;
  };
  // The oracle is the last SELECT alone. The first statement leaves a table behind, which is the
  // evidence below that it ran although its result was not returned.
  Check({{"SELECT id INTO MEMORY firstrun FROM emp; SELECT name FROM emp WHERE id = 2; SELECT pid FROM proj",
          "SELECT pid FROM proj", false}});
  nvl::TNVLTable* first = memoryTable("firstrun");
  EXPECT_TRUE(first->Exists());
  // Removed so that the next text starts without it; otherwise the check after the failing text
  // would prove nothing.
  first->DeleteTable();
  // The third SELECT breaks off after FROM. If statements ran as they were parsed, the first would
  // have created the table before the error came up.
  EXPECT_EQ(Error("SELECT id INTO MEMORY firstrun FROM emp; SELECT name FROM emp; SELECT pid FROM"), 30161);
  EXPECT_FALSE(first->Exists());
  first->Free();
}

// A condition on a name of no FROM table stays unplaced for an enclosing query
// when the build allows it; every build parses its own expressions, so the
// statement runs again with the same result.
TEST_P(Select, UnplacedConditionsAndRepeatedBuilds) {
  // The lexer is moved to its first command before the select is constructed from it. Each test
  // lexer is declared ahead of its select and therefore destroyed after it.
  auto parse = [](nvl::TNVLLexer& lexer, nvl::TNVLTable* query) {
    lexer.GetNextCommand();
    return std::make_unique<nvl::TNVLSQLSelect>(&lexer, query);
  };
  nvl::TNVLLexer lexer("SELECT id FROM emp WHERE elsewhere = 1 AND id > 2", nullptr);
  std::unique_ptr<nvl::TNVLSQLSelect> select = parse(lexer, Query);
  // The last argument permits conditions that find no place. The tree is still built, and
  // AllConditionsApplied reports that "elsewhere = 1" was left over.
  std::unique_ptr<nvl::TNVLAO> tree = select->BuildAOTree(Query, true, nullptr, nullptr, true);
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(select->AllConditionsApplied());
  // The same parsed object is built a second time without that permission, and now the unplaced
  // condition is an error.
  EXPECT_EQ(CodeOf([&] { select->BuildAOTree(Query, true, nullptr, nullptr, false); }), 30144);

  nvl::TNVLLexer again("SELECT e.dept, COUNT(*) AS n, MAX(e.salary + 1) FROM emp e LEFT JOIN proj p ON e.id = p.id "
                       "AND p.hours > 1 WHERE e.id > 1 GROUP BY e.dept HAVING COUNT(*) > 1 ORDER BY n, e.dept",
                       nullptr);
  std::unique_ptr<nvl::TNVLSQLSelect> repeated = parse(again, Query);
  // One row is expected. Cid's projects have NULL hours and fail the ON condition, so he appears
  // once, padded, beside Eve with project 13. That makes IT the only group of two: "IT", "2" and
  // 150 + 1 = "151".
  const TRows expected =
      Sqlite("SELECT e.dept, COUNT(*) AS n, MAX(e.salary + 1) FROM emp e LEFT JOIN proj p ON e.id = p.id "
             "AND p.hours > 1 WHERE e.id > 1 GROUP BY e.dept HAVING COUNT(*) > 1 ORDER BY n, e.dept");
  // A build that used up or altered the parsed expressions would pass the first round and fail in
  // the second, so the run number goes into the message.
  for (int run = 0; run < 2; ++run) {
    bool readOnly = false;
    repeated->ExecSQL(Query, true, false, readOnly, nullptr, nullptr);
    EXPECT_TRUE(repeated->AllConditionsApplied());
    TRows rows;
    nvl::TNVLTable* result = repeated->GetResultDataset();
    ASSERT_NE(result, nullptr);
    for (result->First(); !result->Eof(); result->Next()) {
      TRow row;
      for (int32_t c = 0; c < result->FieldCount(); ++c)
        row.push_back(result->Fields()[c]->IsNull() ? "NULL" : result->Fields()[c]->AsString());
      rows.push_back(row);
    }
    EXPECT_EQ(rows, expected) << "run " << run;
  }
}

// The generator puts the store's name into the test names in place of an index. GoogleTest needs
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, Select, ::testing::Values(nvltest::TStore::Disk, nvltest::TStore::Memory),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

}  // namespace
