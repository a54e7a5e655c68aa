// Table and index statements: each statement's definitions read back through
// the table component, every refusal with its code and position (and nothing
// changed), ALTER keeping the rows, and the exported SQL script run back into
// an empty database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/components/NVLMainTableSQL.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLSQLDDL.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/classes/Classes.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// A missing variant and a variant holding null both give empty text, so callers need one test for
// "no value". An empty string value looks the same: a column declared DEFAULT '' is described
// without any default, as in "f INTEGER" among the creation cases.
std::string ValueText(const std::unique_ptr<nvl::TNVLVariant>& v) {
  return !v || v->GetIsNull() ? "" : v->GetDataAsString();
}

// One line per column and per index, with the properties that differ from a
// new public definition.
std::string Describe(nvl::TNVLTable& table) {
  // Opening loads the definitions from the store, and closing at the end releases the table. The
  // release matters to callers, because a table still held open exclusively makes a following DROP
  // TABLE fail, as AFailingDropIsWrappedWithItsMessage shows.
  table.Open();
  std::string text;
  const nvl::TNVLAdvFieldDef fresh;
  for (int32_t i = 0; i < table.AdvFieldDefs().GetCount(); ++i) {
    const nvl::TNVLAdvFieldDef& d = *table.AdvFieldDefs().GetDef(i);
    text += d.Name + " " + nvl::AftToStr(d.FieldType);
    // Size 0 is left out, so INTEGER stands alone while VARCHAR(20) reads "STRING(20)". A GUID
    // column declared without a size still shows "(38)", because the stored definition carries
    // that size.
    if (d.Size) text += "(" + std::to_string(d.Size) + ")";
    if (d.Required) text += " required";
    if (!ValueText(d.DefaultValue).empty()) text += " default=" + ValueText(d.DefaultValue);
    if (!ValueText(d.MinValue).empty()) text += " min=" + ValueText(d.MinValue);
    if (!ValueText(d.MaxValue).empty()) text += " max=" + ValueText(d.MaxValue);
    // Counter settings are printed even when the statement gave none, so the expected texts pin
    // the defaults too. The order is increment, initial value, minimum, maximum: AUTOINC(INCREMENT
    // 2, INITIALVALUE 100) gives "counter=2,100,0,9223372036854775807", with ",cycled" added only
    // when the counter wraps.
    if (nvl::IsAutoincFieldType(d.FieldType))
      text += " counter=" + std::to_string(d.AutoincIncrement) + "," + std::to_string(d.AutoincInitialValue) + "," +
              std::to_string(d.AutoincMinValue) + "," + std::to_string(d.AutoincMaxValue) +
              (d.AutoincCycled ? ",cycled" : "");
    // Block size, algorithm number and compression mode, again printed when left at their
    // defaults. A GRAPHIC column without options reads "blob=102400,0,0", and a ZLIB one with 4096
    // and mode 5 reads "blob=4096,1,5".
    if (nvl::IsBLOBFieldType(d.FieldType))
      text += " blob=" + std::to_string(d.BLOBBlockSize) + "," + std::to_string(d.BLOBCompressionAlgorithm) + "," +
              std::to_string(d.BLOBCompressionMode);
    text += "\n";
  }
  for (int32_t i = 0; i < table.AdvIndexDefs().GetCount(); ++i) {
    const nvl::TNVLAdvIndexDef& x = *table.AdvIndexDefs().GetDef(i);
    text += "index " + x.Name + " (" + x.Fields + ")";
    if (!x.DescFields.empty()) text += " desc=" + x.DescFields;
    if (!x.CaseInsFields.empty()) text += " nocase=" + x.CaseInsFields;
    // Options is a set of bits, so the two flags are tested separately. The expected texts for
    // primary keys hold "primary" alone, which means that creating a primary key must not set the
    // unique bit as well.
    if (x.Options & vcl::ixPrimary) text += " primary";
    if (x.Options & vcl::ixUnique) text += " unique";
    text += "\n";
  }
  table.Close();
  return text;
}

// Fixture for the statement tests. Run executes SQL, and Definitions, Rows and Tables then read
// the result back through the table and database components instead of the processor, so a
// statement is judged by what it stored and not by what it reported.
class DDLTest : public nvltest::TableTest {
 protected:
  // The base fixture is set up first, then the disk store is chosen, and only then is the table
  // for the processor made. Tests that need another store redirect their own table component, as
  // the MEMORY test does.
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    FQuery = NewTable("");
  }

  // Runs `sql` through the SQL processor over the test's database.
  void Run(const std::string& sql) {
    // A new processor for each call keeps parser state from one statement list out of the next.
    // The text may hold several statements separated by ";". Exceptions are not caught here, so a
    // caller expecting a refusal wraps the call in CodeOf.
    nvl::TNVLLocalSQLProcessor processor(FQuery);
    processor.PrepareStatement(sql);
    processor.ExecuteQuery();
  }

  // A new table component is made for the reading, so the text comes from the stored table and not
  // from definitions that an earlier component still holds.
  std::string Definitions(const std::string& name) { return Describe(*NewTable(name)); }

  // The rows of a table, one line each, fields separated by "|", in the order
  // of its first index.
  std::string Rows(const std::string& name) { return Rows(*NewTable(name)); }
  // This overload takes a component the caller has already pointed at some database, which the
  // export test needs for its source table. The overload by name reads from the test's own
  // database.
  static std::string Rows(nvl::TNVLTable& table) {
    table.Open();
    std::string text;
    for (table.First(); !table.Eof(); table.Next()) {
      for (int32_t i = 0; i < table.Fields().Count(); ++i) {
        if (i) text += "|";
        vcl::TField* f = table.Fields()[i];
        // Null is written as "-" to keep it apart from an empty string, which gives nothing
        // between the separators. The third sample row, whose name is never set, therefore reads
        // "3|-".
        text += f->IsNull() ? "-" : f->AsString();
      }
      text += "\n";
    }
    table.Close();
    return text;
  }

  // Runs `sql` as the text of a query component on the test's database.
  void RunQuery(const std::string& sql) {
    // The query component is created without an owner, so the smart pointer is what frees it, also
    // when ExecSQL throws. Unlike Run, this path finds the database by its name and passes the
    // whole script through the component's SQL text.
    vcl::TComponentPtr<nvl::TNVLQuery> query(vcl::Create<nvl::TNVLQuery>(nullptr));
    query->SetDatabaseName(FDatabaseName);
    query->SQL().SetText(sql);
    query->ExecSQL();
  }

  // Two rows in a table of columns c<type> of every type: one with a value in
  // every column, one with the required columns only. The byte and BLOB values
  // hold zero bytes inside and at the end.
  static void FillEveryType(nvl::TNVLTable& table) {
    table.Open();
    // The full row is appended first and the sparse one second. Together they make the exported
    // script write both real values and nulls for the columns that allow them.
    for (const bool full : {true, false}) {
      table.Append();
      for (int32_t i = 0; i < table.Fields().Count(); ++i) {
        vcl::TField& f = *table.Fields()[i];
        // The column name carries its type: "c23" loses its first letter and 23 is cast back to
        // the field type. A table passed here must follow that naming, since std::stoi throws on a
        // name without digits after the first character.
        const auto type = static_cast<nvl::TNVLAdvancedFieldType>(std::stoi(f.FieldName.substr(1)));
        // Counter columns are skipped in both rows and left to the engine. In the second row the
        // columns that are not required are skipped too, while required ones still get a value so
        // that Post can accept the row.
        if (nvl::IsAutoincFieldType(type) || (!full && !f.Required)) continue;
        switch (type) {
          case nvl::aftDate:
            f.SetAsDateTime(vcl::EncodeDate(1999, 12, 31));
            break;
          case nvl::aftTime:
            f.SetAsDateTime(vcl::EncodeTime(23, 59, 58, 0));
            break;
          case nvl::aftDateTime:
          case nvl::aftTimeStamp:
            // A date-time is a number whose whole part counts days and whose fraction is the time
            // of day, so the two encoded parts can simply be added. The date is a leap day, which
            // also tests the calendar conversion on the way through the script.
            f.SetAsDateTime(vcl::EncodeDate(2024, 2, 29) + vcl::EncodeTime(12, 30, 15, 0));
            break;
          case nvl::aftBoolean:
            f.SetAsBoolean(true);
            break;
          case nvl::aftGuid:
            f.SetAsString("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
            break;
          case nvl::aftSingle:
          case nvl::aftDouble:
          case nvl::aftExtended:
            f.SetAsString("-1.5");
            break;
          case nvl::aftCurrency:
            f.SetAsString("12.34");
            break;
          case nvl::aftBytes:
          case nvl::aftVarBytes:
          case nvl::aftBlob:
          case nvl::aftGraphic:
            // The length 6 must be given: built from the literal alone, the string would end at
            // the first zero byte and hold just "b". The six bytes are b, 0, 1, 0xFF, z and 0.
            f.SetAsString(std::string("b\0\x01\xffz\0", 6));
            break;
          default:
            // The types without a case above fall here. The apostrophe in "it's" is deliberate,
            // since it has to be escaped inside a quoted SQL literal and would end the literal
            // early if the export wrote it as it stands.
            f.SetAsString(nvl::IsNumericFieldType(type) ? "7" : "it's");
        }
      }
      table.Post();
    }
    table.Close();
  }

  // t (id, name) with the primary key on id and three rows.
  void MakeSample() {
    // The sample is made with the same CREATE TABLE statement that the tests examine, but its rows
    // go in through the table component. A broken CREATE TABLE therefore fails the other tests
    // that start from this sample as well.
    Run("CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(20), PRIMARY KEY (id))");
    nvl::TNVLTable& table = *NewTable("t");
    table.Open();
    const char* names[] = {"ann", "bob", ""};
    for (int32_t i = 0; i < 3; ++i) {
      table.Append();
      table.FieldByName("id")->SetAsInteger(i + 1);
      // The empty third name means "leave the field alone", so the row is stored with a null name
      // and not with an empty one. Later tests rely on that null, for example to see that a new
      // default does not overwrite it.
      if (*names[i]) table.FieldByName("name")->SetAsString(names[i]);
      table.Post();
    }
    table.Close();
  }

  std::vector<std::string> Tables() {
    vcl::TStringList list;
    // The list comes from the database the fixture holds, so tables created in memory or in
    // another file do not appear. The tests for other stores use this to prove that nothing went
    // astray.
    HeldDatabase()->GetTablesList(list);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
  }

  // The table handed to each processor that Run creates. It has no table name of its own; the
  // statements name the tables they work on.
  nvl::TNVLTable* FQuery = nullptr;
};

// A CREATE TABLE statement for a table called t and the exact text Describe must return for it
// afterwards.
struct TDefinitionCase {
  const char* Sql;
  const char* Expected;
};

TEST_F(DDLTest, CreateTableStoresWhatTheTextStates) {
  // Unnamed indexes get names built from their columns: PRIMARY KEY (a, b) becomes C_PK$a$b, a
  // UNIQUE column a gives C_Unique$a, and INDEX (b, c) gives i$b$c. When options contradict each
  // other the last one counts, so "DESC ASC" ends ascending and "CYCLED NOCYCLED" ends not cycled.
  // Fractions are cut off for whole-number columns: DEFAULT 2.9 is stored as 2, and MAXVALUE 2.1
  // with MINVALUE 2.9 is accepted because both become 2.
  const TDefinitionCase cases[] = {
      {"CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(20) DEFAULT 'x' NULL, PRIMARY KEY (id))",
       "id INTEGER required\nname STRING(20) default=x\nindex C_PK$id (id) primary\n"},
      {"CREATE TABLE t (n INTEGER DEFAULT -1 MINVALUE -5 MAXVALUE 100, f FLOAT DEFAULT -2.5 NOMINVALUE NOMAXVALUE)",
       "n INTEGER default=-1 min=-5 max=100\nf FLOAT default=-2.5\n"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 2, INITIALVALUE 100), b AUTOINC(LARGEINT MINVALUE 5 MAXVALUE 50 "
       "STARTVALUE 7 CYCLED), c AUTOINC(SMALLINT), d AUTOINCWORD)",
       "a AUTOINC counter=2,100,0,9223372036854775807\n"
       "b AUTOINCLARGEINT counter=1,7,5,50,cycled\n"
       "c AUTOINCSMALLINT counter=1,0,0,9223372036854775807\n"
       "d AUTOINCWORD counter=1,0,0,9223372036854775807\n"},
      {"CREATE TABLE t (b BLOB BLOBBlockSize 4096 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 5, "
       "m MEMO BLOBCompressionAlgorithm bzip BLOBCompressionMode 9, g GRAPHIC)",
       "b BLOB blob=4096,1,5\nm MEMO blob=102400,2,9\ng GRAPHIC blob=102400,0,0\n"},
      {"CREATE TABLE t (a VARCHAR(10) UNIQUE, b INTEGER, c WIDESTRING(5), UNIQUE INDEX ix (a DESC NOCASE, b), "
       "INDEX (b, c ASC CASE), INDEX (c NOCASE DESC ASC))",
       "a STRING(10)\nb INTEGER\nc WIDESTRING(5)\nindex C_Unique$a (a) unique\nindex ix (a;b) desc=a nocase=a "
       "unique\nindex i$b$c (b;c)\nindex i$c (c) nocase=c\n"},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, g GUID, d DATE, s CHAR(3), x BYTES(4), bo BOOLEAN DEFAULT 'True')",
       "id INTEGER\ng GUID(38)\nd DATE\ns CHAR(3)\nx BYTES(4)\nbo LOGICAL default=True\nindex C_PK$id (id) primary\n"},
      {"CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY pk (b, a))",
       "a INTEGER\nb INTEGER\nindex pk (b;a) primary\n"},
      {"CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b))", "a INTEGER\nb INTEGER\nindex C_PK$a$b (a;b) primary\n"},
      {"CREATE TABLE t (a SMALLINT DEFAULT -32768 MAXVALUE +32767, b BYTE DEFAULT 255 MINVALUE 0, c INTEGER DEFAULT "
       "2.9, d BOOLEAN DEFAULT 'false', e CURRENCY DEFAULT 1.25, f INTEGER DEFAULT '', g WORD DEFAULT '65535', "
       "h VARCHAR(4) DEFAULT NULL NOT NULL)",
       "a SMALLINT default=-32768 max=32767\nb BYTE default=255 min=0\nc INTEGER default=2\nd LOGICAL default=False\n"
       "e CURRENCY default=1.25\nf INTEGER\ng WORD default=65535\nh STRING(4) required\n"},
      {"CREATE TABLE t (a AUTOINC(SHORTINT NOMINVALUE NOMAXVALUE NOCYCLED), b AUTOINC(AUTOINCBYTE, INCREMENT -1 "
       "INITIALVALUE 200 MINVALUE 1 MAXVALUE 250), c AUTOINC(CARDINAL CYCLED NOCYCLED))",
       "a AUTOINCSHORTINT counter=1,0,0,9223372036854775807\nb AUTOINCBYTE counter=-1,200,1,250\n"
       "c AUTOINCCARDINAL counter=1,0,0,9223372036854775807\n"},
      // values just inside what the column holds: a GUID in either case, texts
      // of the column's size, equal bounds, bounds equal once truncated
      {"CREATE TABLE t (g GUID DEFAULT '{0f1e2d3c-4B5A-6978-8796-A5B4C3D2E1F0}', s VARCHAR(3) DEFAULT 'abc', "
       "w WIDESTRING(2) DEFAULT 'xy', c CHAR(3) MAXVALUE 999, a INTEGER MINVALUE 5 MAXVALUE 5, "
       "b INTEGER MAXVALUE 2.1 MINVALUE 2.9)",
       "g GUID(38) default={0f1e2d3c-4B5A-6978-8796-A5B4C3D2E1F0}\ns STRING(3) default=abc\n"
       "w WIDESTRING(2) default=xy\nc CHAR(3) max=999\na INTEGER min=5 max=5\nb INTEGER min=2 max=2\n"},
  };
  for (const TDefinitionCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Clears the table of the previous case. It also runs before the first case, when there is no
    // t yet, and relies on DROP TABLE passing over a missing table without an error.
    Run("DROP TABLE t");
    Run(c.Sql);
    EXPECT_EQ(Definitions("t"), c.Expected);
  }
}

// One statement that must be refused, with the error code and a piece of the message. The code
// alone would not do, because several different faults share one, such as 30265 for failed
// alterations.
struct TErrorCase {
  const char* Sql;
  int32_t Code;
  // The text the message holds; "@word" stands for the position of the first
  // occurrence of "word" in the statement.
  const char* Text;
};

// "line 1, column N" of the first occurrence of `word` in `sql`.
std::string PositionOf(const std::string& sql, const std::string& word) {
  const size_t at = sql.find(word);
  // A mistyped word gives a text that no error message holds, so the case fails and shows the
  // mistake.
  if (at == std::string::npos) return "<" + word + " not in the statement>";
  return "line 1, column " + std::to_string(at + 1);
}

TEST_F(DDLTest, EveryRefusalGivesItsCodeAndPositionAndChangesNothing) {
  MakeSample();
  // Definitions, rows and table names are recorded once, before any case runs. Each refused
  // statement is compared with this same state, so a change that slips through shows up at the
  // case that caused it.
  const std::string definitions = Definitions("t");
  const std::string rows = Rows("t");
  const std::vector<std::string> tables = Tables();
  // Since the first occurrence counts, some words carry extra characters to hit the right place:
  // "@a)" finds the last a and not the column name, and "@IN t" passes over the IN of INDEX. For
  // crossed bounds the position is that of the bound stated second, so MINVALUE 10 MAXVALUE 5
  // points at the 5. The LARGEINT pair 9007199254740993 and 9007199254740992 would be equal as
  // doubles, so that refusal needs an exact integer comparison.
  const TErrorCase cases[] = {
      // the element list and the column definitions
      {"CREATE TABLE u id INTEGER", 30226, "@id"},
      {"CREATE TABLE u (1 INTEGER)", 30227, "@1 "},
      {"CREATE TABLE u (a 5)", 30228, "@5"},
      {"CREATE TABLE u (a INTEGER NOT NULL 5)", 30229, "@5"},
      {"DROP TABLE 5", 30230, "@5"},
      {"CREATE TABLE MEMORY (a INTEGER)", 30231, "@("},
      {"CREATE TABLE u (a WHATEVER)", 30232, "@WHATEVER"},
      {"CREATE TABLE u (a VARCHAR)", 30233, "@)"},
      {"CREATE TABLE u (a VARCHAR(x))", 30235, "@x"},
      {"CREATE TABLE u (a VARCHAR(3000000000))", 30235, "@3000000000"},
      {"CREATE TABLE u (a VARCHAR(10 20))", 30236, "@20"},
      {"CREATE TABLE u (a INTEGER NOT 5)", 30237, "@5"},
      {"CREATE TABLE u (a INTEGER NOT DEFAULT 1)", 2011, "@DEFAULT"},
      {"CREATE TABLE u (a AUTOINC(INCREMENT x))", 30292, "@x"},
      {"CREATE TABLE u (a AUTOINC(FOO))", 30294, "@FOO"},
      {"CREATE TABLE u (a AUTOINCWORD(INTEGER))", 30294, "@INTEGER"},
      {"CREATE TABLE u (a AUTOINC(FLOAT))", 30295, "@FLOAT"},
      {"CREATE TABLE u (a INTEGER DEFAULT 1 DEFAULT 2)", 30299, "column 'a' declared twice"},
      {"CREATE TABLE u (a INTEGER, UNIQUE x (a))", 30267, "@x"},
      {"CREATE TABLE u (a INTEGER, UNIQUE KEY (a))", 30268, "@KEY"},
      {"CREATE TABLE u (a INTEGER, INDEX 5 (a))", 30269, "@5"},
      {"CREATE TABLE u (a INTEGER, INDEX i (5))", 30274, "@5"},
      {"ALTER TABLE t ADD (IF EXISTS b INTEGER)", 30488, "@EXISTS"},
      {"ALTER TABLE t ADD (IF NOT b INTEGER)", 30489, "@b "},
      {"DROP TABLE t x", 30246, "@x"},
      {"CREATE TABLE u (a INTEGER) x", 30246, "@x"},
      {"TRUNCATE TABLE t x", 30246, "@x"},
      // what the text states must be sound
      {"CREATE TABLE u (a INTEGER DEFAULT 'abc')", 30720, "@'abc'"},
      {"CREATE TABLE u (a DATE DEFAULT 'tomorrow')", 30720, "@'tomorrow'"},
      {"CREATE TABLE u (a INTEGER MINVALUE 'x')", 30721, "@'x'"},
      {"CREATE TABLE u (a SMALLINT DEFAULT 70000)", 30720, "Value '70000' cannot be stored in column 'a' at line 1, column 36"},
      {"CREATE TABLE u (a BYTE DEFAULT 256)", 30720, "@256"},
      {"CREATE TABLE u (a BYTE DEFAULT -1)", 30720, "@-1"},
      {"CREATE TABLE u (a INTEGER DEFAULT 3000000000)", 30720, "@3000000000"},
      {"CREATE TABLE u (a INTEGER DEFAULT 1e30)", 30720, "@1e30"},
      {"CREATE TABLE u (a WORD MAXVALUE 70000)", 30720, "@70000"},
      {"CREATE TABLE u (a CARDINAL MINVALUE -1)", 30720, "@-1"},
      {"CREATE TABLE u (a BOOLEAN DEFAULT 'maybe')", 30720, "@'maybe'"},
      {"CREATE TABLE u (g GUID DEFAULT 'x')", 30720, "Value 'x' cannot be stored in column 'g' at line 1, column 32"},
      {"CREATE TABLE u (g GUID DEFAULT '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0')", 30720, "@'0F1E"},
      {"CREATE TABLE u (g GUID DEFAULT '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}')", 30720, "@'{"},
      {"CREATE TABLE u (g GUID DEFAULT '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}')", 30720, "@'{"},
      {"CREATE TABLE u (g GUID(38) MINVALUE 5)", 30720, "@5"},
      {"CREATE TABLE u (a VARCHAR(3) DEFAULT 'abcdef')", 30720, "Value 'abcdef' cannot be stored in column 'a'"},
      {"CREATE TABLE u (a CHAR(2) DEFAULT -1.5)", 30720, "@-1.5"},
      {"CREATE TABLE u (a WIDESTRING(2) DEFAULT 'abc')", 30720, "@'abc'"},
      {"CREATE TABLE u (a VARCHAR(3) MAXVALUE 1000)", 30720, "@1000"},
      {"ALTER TABLE t MODIFY (name VARCHAR(2) DEFAULT 'abc')", 30720, "@'abc'"},
      {"CREATE TABLE u (a INTEGER MINVALUE 10 MAXVALUE 5)", 30745,
       "MINVALUE 10 is above MAXVALUE 5 of column 'a' at line 1, column 48"},
      {"CREATE TABLE u (a FLOAT MAXVALUE -1.5 MINVALUE -1)", 30745, "@-1)"},
      {"CREATE TABLE u (a INTEGER MINVALUE 10 NOT NULL MAXVALUE 9 DEFAULT 9)", 30745, "@9 "},
      {"CREATE TABLE u (a LARGEINT MINVALUE 9007199254740993 MAXVALUE 9007199254740992)", 30745,
       "@9007199254740992"},
      {"CREATE TABLE u (a BOOLEAN MINVALUE 1 MAXVALUE 0)", 30745, "@0"},
      {"ALTER TABLE t ADD (n INTEGER MINVALUE 3 MAXVALUE 2)", 30745, "@2"},
      {"CREATE TABLE u (a INTEGER DEFAULT -abc)", 30721, "@abc"},
      {"CREATE TABLE u (a INTEGER CHECK (a > 0))", 30723, "@CHECK"},
      {"CREATE TABLE u (a INTEGER UNIQE)", 30723, "@UNIQE"},
      {"CREATE TABLE u (a INTEGER, INDEX i (a DOWN))", 30724, "@DOWN"},
      {"CREATE INDEX ix ON t (name DOWN)", 30724, "@DOWN"},
      {"CREATE TABLE u (b BLOB BLOBCompressionAlgorithm LZX)", 30725, "@LZX"},
      {"CREATE TABLE u (b BLOB BLOBCompressionMode 300)", 30726, "@300"},
      {"CREATE TABLE u (g GUID(16))", 30726, "@16"},
      {"CREATE TABLE u (b BLOB BLOBBlockSize -1)", 30726, "Value -1 is out of range at line 1, column 39"},
      {"CREATE TABLE u (a INTEGER, PRIMARY KEY pk a)", 30727, "@a)"},
      // trailing text
      {"ALTER TABLE t DROP name id", 30728, "@id"},
      {"ALTER TABLE t DROP (name)", 10408, "@("},
      {"ALTER TABLE t RENAME name TO n2 x", 30728, "@x"},
      {"ALTER TABLE t ADD (x INTEGER) y", 30728, "@y"},
      {"RENAME TABLE t TO u x", 30728, "@x"},
      {"CREATE INDEX ix ON t (name) zz", 30729, "@zz"},
      {"DROP INDEX t.C_PK$id x", 30722, "@x"},
      // the table statements
      {"CREATE TABLE", 30249, "Blank SQL command"},
      {"CREATE TABLE IF EXISTS u (a INTEGER)", 30486, "@EXISTS"},
      {"CREATE TABLE IF NOT u (a INTEGER)", 30487, "@u "},
      {"CREATE TABLE t (a INTEGER)", 30247, "Table 't' already exists"},
      {"CREATE TABLE u (a INTEGER, INDEX i (zz))", 30248, "Error creating table"},
      {"DROP TABLE", 30251, "Blank SQL command"},
      {"DROP TABLE IF NOT t", 30485, "@NOT"},
      {"DROP TABLE IF", 30161, "@IF"},
      {"ALTER TABLE t RENAME name", 30161, "@name"},
      {"TRUNCATE", 30490, "Blank SQL command"},
      {"ALTER TABLE", 30261, "Blank SQL command"},
      {"ALTER TABLE t foo", 30253, "@foo"},
      {"ALTER TABLE t SELECT", 30252, "@SELECT"},
      {"ALTER TABLE t RENAME name AS n2", 30352, "@AS"},
      {"ALTER TABLE t RENAME name TO 5", 30227, "@5"},
      {"ALTER TABLE t RENAME COLUMN 'x' TO y", 30265, "Field 'x' not found"},
      {"ALTER TABLE t RENAME COLUMN (name) TO y", 30227, "@("},
      {"ALTER TABLE t RENAME name TO id", 30265, "Field 'id' already exists"},
      {"RENAME TABLE zz TO yy", 30265, "Table 'zz' not exists"},
      {"DROP INDEX t.nothing", 20021, "Index not found"},
      {"CREATE INDEX ix ON zz (a)", 30396, "Table 'zz' not exists"},
      {"ALTER TABLE t ADD (name INTEGER)", 30265, "Field by name 'name' already exists"},
      {"ALTER TABLE t DROP COLUMN zz", 30265, "Field 'zz' not found"},
      {"ALTER TABLE t MODIFY (zz INTEGER)", 30265, "Field 'zz' not found"},
      {"ALTER TABLE t DROP COLUMN id", 30265, "Restructure table error: 'Error restructuring table"},
      {"ALTER TABLE t DROP a", 30265, "Field 'a' not found"},
      {"RENAME TABLE", 30354, "Blank SQL command"},
      {"RENAME TABLE t AS u", 30355, "@AS"},
      // the index statements
      {"CREATE UNIQUE x ON t (name)", 30267, "@x"},
      {"CREATE UNIQUE TABLE ix ON t (name)", 30268, "@TABLE"},
      {"CREATE INDEX 5 ON t (name)", 30269, "@5"},
      {"CREATE INDEX ix 5 t (name)", 30270, "@5"},
      {"CREATE INDEX ix IN t (name)", 30271, "@IN t"},
      {"CREATE INDEX ix ON 5 (name)", 30272, "@5"},
      {"CREATE INDEX ix ON t name", 30273, "@name"},
      {"CREATE INDEX ix ON t (5)", 30274, "@5"},
      {"CREATE INDEX ix ON t (name, PASSWORD pw)", 30275, "@pw"},
      {"CREATE INDEX ix ON t (PASSWORD 'p' name)", 30276, "@name"},
      {"DROP INDEX", 30278, "@INDEX"},
      {"DROP INDEX t", 30279, "@t"},
      {"DROP INDEX t ix", 30280, "@ix"},
      {"DROP INDEX t.", 30281, "@."},
      {"DROP INDEX t.ix PASSWORD p", 30282, "@p"},
      {"CREATE INDEX ix ON t (zz)", 20050, "Cannot find index field 'zz'"},
      // contradictory counters are refused by the table definitions
      {"CREATE TABLE u (a AUTOINC(INCREMENT 0))", 30248, "the increment is 0"},
      {"CREATE TABLE u (a AUTOINC(MINVALUE 10 MAXVALUE 5))", 30248, "the minimum is above the maximum"},
      {"CREATE TABLE u (a AUTOINC(MINVALUE 10 MAXVALUE 50 INITIALVALUE 60))", 30248, "the initial value is outside"},
      {"CREATE TABLE u (a AUTOINC(MINVALUE 10 MAXVALUE 50 STARTVALUE 5))", 30248, "the initial value is outside"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string message;
    // CodeOf runs the statement, returns the code of the error it raises and fills in the message,
    // which the checks below search and print.
    const int32_t code = CodeOf([&] { Run(c.Sql); }, &message);
    EXPECT_EQ(code, c.Code) << message;
    // A leading "@" is dropped and the rest is turned into a position in this statement; other
    // texts are searched for as they stand.
    const std::string text = c.Text[0] == '@' ? PositionOf(c.Sql, c.Text + 1) : c.Text;
    EXPECT_NE(message.find(text), std::string::npos) << message << " lacks " << text;
    // The state is checked after every case and not once at the end. This also keeps the cases
    // independent: they share the one sample table, and none may leave a table u or a changed t
    // for the next.
    EXPECT_EQ(Definitions("t"), definitions);
    EXPECT_EQ(Rows("t"), rows);
    EXPECT_EQ(Tables(), tables);
  }
}

}  // namespace

namespace {

// A statement that must succeed, with the full state expected after it. The table to read is named
// separately because some steps rename it.
struct TStepCase {
  const char* Sql;
  const char* Table;  // the table read back afterwards
  const char* Definitions;
  const char* Rows;
};

TEST_F(DDLTest, AlterationsAndIndexStatementsKeepTheRows) {
  MakeSample();
  // The steps store pointers into this string through c_str(), so it must stay alive and unchanged
  // until the loop has finished.
  const std::string rows = "1|ann\n2|bob\n3|-\n";
  // The steps build on each other, so one cannot be moved or removed without changing the
  // expectations after it. Adding n with DEFAULT 5 fills the existing rows with 5, while giving
  // the existing name column the default 'z' leaves the null in row 3. "IF NOT EXISTS name
  // INTEGER" is passed over because name exists, so the column stays STRING(20). Later, DROP and
  // TRUNCATE of the missing table zz do nothing, with or without IF EXISTS.
  const TStepCase steps[] = {
      {"ALTER TABLE t ADD (n INTEGER DEFAULT 5, IF NOT EXISTS name INTEGER, INDEX (n DESC))", "t",
       "id INTEGER required\nname STRING(20)\nn INTEGER default=5\nindex C_PK$id (id) primary\n"
       "index i$n (n) desc=n\n",
       "1|ann|5\n2|bob|5\n3|-|5\n"},
      {"ALTER TABLE t MODIFY (name VARCHAR(40) DEFAULT 'z')", "t",
       "id INTEGER required\nname STRING(40) default=z\nn INTEGER default=5\nindex C_PK$id (id) primary\n"
       "index i$n (n) desc=n\n",
       "1|ann|5\n2|bob|5\n3|-|5\n"},
      {"ALTER TABLE t RENAME name TO title", "t",
       "id INTEGER required\ntitle STRING(40) default=z\nn INTEGER default=5\nindex C_PK$id (id) primary\n"
       "index i$n (n) desc=n\n",
       "1|ann|5\n2|bob|5\n3|-|5\n"},
      {"ALTER TABLE t RENAME COLUMN title TO name", "t",
       "id INTEGER required\nname STRING(40) default=z\nn INTEGER default=5\nindex C_PK$id (id) primary\n"
       "index i$n (n) desc=n\n",
       "1|ann|5\n2|bob|5\n3|-|5\n"},
      {"DROP INDEX t.i$n; ALTER TABLE t DROP COLUMN n", "t", "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n",
       rows.c_str()},
      {"CREATE UNIQUE INDEX ix ON t (name DESC, id NOCASE)", "t",
       "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n"
       "index ix (name;id) desc=name nocase=id unique\n",
       rows.c_str()},
      {"DROP INDEX t.ix PASSWORD 'unused'", "t",
       "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n", rows.c_str()},
      {"ALTER TABLE t RENAME TO t2", "t2", "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n",
       rows.c_str()},
      {"RENAME TABLE t2 TO t3; RENAME t3 TO t", "t",
       "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n", rows.c_str()},
      {"CREATE TABLE IF NOT EXISTS t (x INTEGER); DROP TABLE zz; DROP TABLE IF EXISTS zz; TRUNCATE zz", "t",
       "id INTEGER required\nname STRING(40) default=z\nindex C_PK$id (id) primary\n", rows.c_str()},
      {"ALTER TABLE t DROP name", "t", "id INTEGER required\nindex C_PK$id (id) primary\n", "1\n2\n3\n"},
      // what MODIFY does not state stays: here the required flag
      {"ALTER TABLE t MODIFY (id LARGEINT DEFAULT 9)", "t", "id LARGEINT required default=9\nindex C_PK$id (id) primary\n",
       "1\n2\n3\n"},
      {"TRUNCATE TABLE t", "t", "id LARGEINT required default=9\nindex C_PK$id (id) primary\n", ""},
  };
  for (const TStepCase& step : steps) {
    SCOPED_TRACE(step.Sql);
    Run(step.Sql);
    EXPECT_EQ(Definitions(step.Table), step.Definitions);
    EXPECT_EQ(Rows(step.Table), step.Rows);
    // Exactly one table may exist after each step. A rename that copied the table and kept the old
    // one would fail here, and so would a temporary table left behind by a restructure.
    EXPECT_EQ(Tables(), std::vector<std::string>{step.Table});
  }
  Run("DROP TABLE t");
  EXPECT_TRUE(Tables().empty());
}

TEST_F(DDLTest, StructureChangesAreRefusedInsideATransaction) {
  MakeSample();
  // The index is created before the transaction starts, so that DROP INDEX t.ix has a real index
  // to remove and can only be refused because of the transaction.
  Run("CREATE INDEX ix ON t (name)");
  const std::string definitions = Definitions("t");
  const std::string rows = Rows("t");
  // The code belongs to the SQL statement, while the operation is the name the engine gives its
  // own step in the message. All the ALTER TABLE cases share code 30265, so the name tells them
  // apart: adding a column is reported as RestructureTable, renaming one as RenameField.
  const struct {
    const char* Sql;
    int32_t Code;
    const char* Operation;
  } cases[] = {
      {"CREATE TABLE u (a INTEGER)", 30248, "CreateTable"},
      {"DROP TABLE t", 30250, "DeleteTable"},
      {"ALTER TABLE t ADD (n INTEGER)", 30265, "RestructureTable"},
      {"ALTER TABLE t MODIFY (name VARCHAR(30))", 30265, "RestructureTable"},
      {"ALTER TABLE t DROP COLUMN name", 30265, "RestructureTable"},
      {"ALTER TABLE t RENAME name TO title", 30265, "RenameField"},
      {"RENAME TABLE t TO u", 30265, "RenameTable"},
      {"CREATE INDEX iy ON t (id, name)", 20175, "AddIndex"},
      {"DROP INDEX t.ix", 20177, "DeleteIndex"},
  };
  // The transaction is started on the database the fixture holds, the same one that Run works on.
  // It stays open over all the cases, so a refusal must not end it.
  HeldDatabase()->StartTransaction();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(c.Sql); }, &message), c.Code) << message;
    EXPECT_NE(message.find(std::string("Cannot perform '") + c.Operation + "' operation on a database in transaction"),
              std::string::npos)
        << message;
  }
  // Emptying is a change of data, which the transaction takes back.
  Run("TRUNCATE t");
  // Read before the rollback, this shows that the emptying really took place inside the
  // transaction; otherwise the restored rows below would prove nothing.
  EXPECT_EQ(Rows("t"), "");
  HeldDatabase()->Rollback();
  // The definitions are compared again after the rollback, together with the rows, so a refused
  // statement that had changed the structure would also be noticed here.
  EXPECT_EQ(Definitions("t"), definitions);
  EXPECT_EQ(Rows("t"), rows);
  EXPECT_EQ(Tables(), std::vector<std::string>{"t"});
}

}  // namespace

namespace {

TEST_F(DDLTest, TheTableNameChoosesTheStore) {
  nvl::TNVLTable* memory = NewTable("m");
  // Points the component at the in-memory store, so it sees the table that the word MEMORY in the
  // statements creates. The disk database must stay empty meanwhile.
  memory->SetDatabaseName("MEMORY");
  Run("CREATE TABLE MEMORY m (a INTEGER); ALTER TABLE MEMORY m ADD (b VARCHAR(5))");
  EXPECT_EQ(Describe(*memory), "a INTEGER\nb STRING(5)\n");
  EXPECT_TRUE(Tables().empty());
  Run("DROP TABLE MEMORY m");
  EXPECT_FALSE(memory->Exists());

  // A database file before the name: the table goes into that file.
  const std::string file = Dir.File("other.nvl");
  vcl::TComponentPtr<nvl::TNVLDatabase> other(vcl::Create<nvl::TNVLDatabase>(nullptr));
  // The component gets a database name besides its file. The statements below address the file by
  // its path, while the table component that reads the result finds the same database by the name
  // OTHER.
  other->SetDatabaseName("OTHER");
  other->SetDatabaseFileName(file);
  other->CreateDatabase();
  Run("CREATE TABLE '" + file + "'.x (a INTEGER, PRIMARY KEY (a)); ALTER TABLE '" + file + "'.x RENAME a TO b");
  nvl::TNVLTable* x = NewTable("x");
  x->SetDatabaseName("OTHER");
  // The key's name was built from column a when the table was created and stays C_PK$a after the
  // rename. Only the field list inside the index follows to b.
  EXPECT_EQ(Describe(*x), "b INTEGER\nindex C_PK$a (b) primary\n");
  EXPECT_TRUE(Tables().empty());
  Run("DROP TABLE '" + file + "'.x");
  EXPECT_FALSE(x->Exists());
}

TEST_F(DDLTest, AFailingDropIsWrappedWithItsMessage) {
  MakeSample();
  nvl::TNVLTable& open = *NewTable("t");
  // Exclusive is set before Open so that the table is held from the moment it opens. The DROP,
  // which comes through another component, then has to fail.
  open.Exclusive = true;
  open.Open();
  std::string message;
  EXPECT_EQ(CodeOf([&] { Run("DROP TABLE t"); }, &message), 30250) << message;
  EXPECT_NE(message.find("Error dropping table"), std::string::npos) << message;
  // The exclusive hold is given up before Rows opens the same table through a component of its
  // own. The rows must still be complete after the failed drop.
  open.Close();
  EXPECT_EQ(Rows("t"), "1|ann\n2|bob\n3|-\n");
}

}  // namespace

namespace {

// A table's exported script, run back through a query into an empty database,
// gives the same definitions and rows.
TEST_F(DDLTest, TheExportedScriptRunsBackIntoTheSameTable) {
  const std::string file = Dir.File("source.nvl");
  vcl::TComponentPtr<nvl::TNVLDatabase> source(vcl::Create<nvl::TNVLDatabase>(nullptr));
  source->SetDatabaseName("SOURCE");
  source->SetDatabaseFileName(file);
  source->CreateDatabase();
  nvl::TNVLTable* original = NewTable("everything");
  original->SetDatabaseName("SOURCE");
  nvl::TNVLAdvFieldDefs& defs = original->AdvFieldDefs();
  // Walks the whole range of type numbers from aftChar to aftGuid and makes one column for each,
  // named after its number. FillEveryType and the lookups of c2, c7 and others below depend on
  // these names.
  for (int type = nvl::aftChar; type <= nvl::aftGuid; ++type) {
    const auto aft = static_cast<nvl::TNVLAdvancedFieldType>(type);
    // Types that take a length get 12, and the rest get 0. GUID is left out although it counts as
    // sized, because its length is fixed and SQL such as GUID(16) is refused.
    const int32_t size = nvl::IsSizebleFieldType(aft) && aft != nvl::aftGuid ? 12 : 0;
    // Every third type number is required, so both kinds of column occur and the sparse row of
    // FillEveryType still has some values to write.
    nvl::TNVLAdvFieldDef& d = *defs.Add("c" + std::to_string(type), aft, size, type % 3 == 0);
    if (nvl::IsAutoincFieldType(aft)) {
      // The settings have to agree with each other, since a table is refused when the increment is
      // 0 or the initial value lies outside the bounds. Here 10 lies between 5 and 100.
      d.AutoincIncrement = 3;
      d.AutoincInitialValue = 10;
      d.AutoincMinValue = 5;
      d.AutoincMaxValue = 100;
      d.AutoincCycled = type % 2 == 0;
    }
    if (nvl::IsBLOBFieldType(aft)) {
      d.BLOBBlockSize = 4096;
      d.BLOBCompressionAlgorithm = nvl::caZLIB;
      d.BLOBCompressionMode = 6;
    }
  }
  // Fills one of the three value slots of a definition. The pointer to member picks default,
  // minimum or maximum, a new variant is put there, and the callback writes the typed value into
  // it. The column must exist, as the result of Find is used without a check.
  auto setValue = [&](const char* name, std::unique_ptr<nvl::TNVLVariant> nvl::TNVLAdvFieldDef::*member,
                      auto&& fill) {
    nvl::TNVLAdvFieldDef& d = *defs.Find(name);
    d.*member = std::make_unique<nvl::TNVLVariant>();
    fill(*(d.*member));
  };
  // Negative numbers make the export write a sign before the literal, which the parser has to read
  // back as part of the value. The default -7 lies within the bounds -100 and 100.
  setValue("c7", &nvl::TNVLAdvFieldDef::DefaultValue, [](nvl::TNVLVariant& v) { v.SetDataAsSignedInt64(-7); });
  setValue("c7", &nvl::TNVLAdvFieldDef::MinValue, [](nvl::TNVLVariant& v) { v.SetDataAsSignedInt64(-100); });
  setValue("c7", &nvl::TNVLAdvFieldDef::MaxValue, [](nvl::TNVLVariant& v) { v.SetDataAsSignedInt64(100); });
  setValue("c2", &nvl::TNVLAdvFieldDef::DefaultValue, [](nvl::TNVLVariant& v) { v.SetDataAsString("it's"); });
  setValue("c21", &nvl::TNVLAdvFieldDef::DefaultValue, [](nvl::TNVLVariant& v) { v.SetDataAsDouble(-2.5); });
  setValue("c23", &nvl::TNVLAdvFieldDef::DefaultValue, [](nvl::TNVLVariant& v) { v.SetDataAsBoolean(true); });
  // One primary index, one unique index over two columns with options on single columns, and one
  // plain index, so that the script has to state each kind.
  original->AdvIndexDefs().Add("pk", "c7", vcl::ixPrimary, false, "", "");
  original->AdvIndexDefs().Add("both", "c2;c8", vcl::ixUnique, false, "c8", "c2");
  original->AdvIndexDefs().Add("plain", "c10", 0, false, "", "");
  original->CreateTable();
  // The script states no counter options: the copy's counters start afresh.
  auto withoutCounters = [](std::string text) {
    // Cuts from " counter=" up to the line break but keeps the break, so "a AUTOINC
    // counter=2,100,0,50\n" becomes "a AUTOINC\n". Each pass removes one occurrence, which ends
    // the loop, and the search for the break succeeds because Describe ends its lines with one.
    for (size_t at; (at = text.find(" counter=")) != std::string::npos;) text.erase(at, text.find('\n', at) - at);
    return text;
  };
  const std::string expected = withoutCounters(Describe(*original));
  FillEveryType(*original);
  const std::string rows = Rows(*original);

  // The one flag switches both quoted names and the field list in the INSERT statements, so two
  // passes cover both settings of each. The second pass starts with the copy from the first still
  // in place.
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted names" : "plain names");
    original->ExportToSqlOptions().BlobSettings = true;
    original->ExportToSqlOptions().QuotedNames = quoted;
    original->ExportToSqlOptions().Data = true;
    original->ExportToSqlOptions().FieldNamesInInserts = quoted;
    const std::string script = original->ExportToSQL();
    SCOPED_TRACE(script);
    // The script comes from the SOURCE database but runs in the test's own, where Definitions and
    // Rows then read the copy under the same table name.
    RunQuery(script);
    EXPECT_EQ(withoutCounters(Definitions("everything")), expected);
    EXPECT_EQ(Rows("everything"), rows);
    // The script begins with DROP TABLE, so it runs again over its own table.
    RunQuery(script);
    // Were the DROP at the top of the script missing or without effect, the second run would fail
    // on the existing table or leave the rows doubled.
    EXPECT_EQ(Rows("everything"), rows);
    EXPECT_EQ(Tables(), std::vector<std::string>{"everything"});
  }

  // A date default is written as the date's display text without quotes,
  // which no column option reads: the script is refused before it runs.
  original->RestructureFieldDefs().Find("c25")->DefaultValue = std::make_unique<nvl::TNVLVariant>();
  original->RestructureFieldDefs().Find("c25")->DefaultValue->SetDataAsTDate(vcl::EncodeDate(2020, 1, 2));
  // The rest of the test needs the date default to be in place, so a failed restructure stops it
  // here.
  ASSERT_TRUE(original->RestructureTable());
  const std::string copied = Definitions("everything");
  std::string message;
  // The code 30723 is the one given for an unknown column option such as CHECK. As the script
  // starts with DROP TABLE, an unchanged copy afterwards shows that the whole text is parsed
  // before its first statement runs.
  EXPECT_EQ(CodeOf([&] { Run(original->ExportToSQL()); }, &message), 30723) << message;
  EXPECT_EQ(Definitions("everything"), copied);
}

}  // namespace

namespace {

// A command of the first `keep` tokens of `sql`, edited, standing on token
// `standOn`: token streams that the lexer itself never produces from text.
std::unique_ptr<nvl::TNVLLexer> Command(const std::string& sql, size_t keep, int32_t standOn,
                                        void (*edit)(std::vector<nvl::TToken>&) = nullptr) {
  nvl::TNVLLexer source(sql, nullptr);
  // The first command has to be fetched before its tokens can be read. The loop below then takes
  // the current token first and the following ones after it, stopping at `keep` or at the end of
  // the command.
  source.GetNextCommand();
  std::vector<nvl::TToken> tokens;
  nvl::TToken token;
  for (bool more = source.GetCurrentToken(token); more && tokens.size() < keep; more = source.GetNextToken(token))
    tokens.push_back(token);
  // The edit works on the copied tokens, before they go into the new lexer. It can change a
  // token's text while its line and column stay those of the source, which is why the errors still
  // give real positions.
  if (edit) edit(tokens);
  auto lexer = std::make_unique<nvl::TNVLLexer>("", nullptr);
  // The tokens need a command to belong to, so one is added to the empty lexer before them. With
  // `keep` 0 the result is a command without any tokens.
  lexer->AddCommand();
  for (const nvl::TToken& token : tokens) lexer->AddToken(token);
  lexer->SetCurrentTokenNo(standOn);
  // The caller owns the lexer and has to keep it alive while a statement object reads from it; the
  // tests below pass only the raw pointer.
  return lexer;
}

TEST(DDLTokenStreams, RefusalsThatNoTextReaches) {
  std::string message;
  // The end of the command inside the counter options (the lexer closes every "(").
  auto open = Command("CREATE TABLE u (a AUTOINC(INCREMENT 2))", 9, 1);
  // Nine tokens are kept, which ends the command right after the 2 and drops both closing
  // brackets. The error is raised while the statement object is being constructed, and it points
  // at the last token there is: the 2 in column 37.
  EXPECT_EQ(CodeOf([&] { nvl::TNVLDDLCreateTable(open.get(), nullptr); }, &message), 30290);
  EXPECT_NE(message.find("line 1, column 37"), std::string::npos) << message;
  // A counter option beyond Int64 (the lexer refuses such a number).
  auto wide = Command("CREATE TABLE u (a AUTOINC(INCREMENT 2))", 11, 1,
                      [](std::vector<nvl::TToken>& t) { t[8].Text = "9223372036854775808"; });
  // All eleven tokens are kept, and the one at index 8, the 2, is replaced by 2 to the power of
  // 63, one more than a signed 64-bit integer can hold. The message quotes the new text with the
  // old position, column 37.
  EXPECT_EQ(CodeOf([&] { nvl::TNVLDDLCreateTable(wide.get(), nullptr); }, &message), 30291);
  EXPECT_NE(message.find("'9223372036854775808' found at line 1, column 37"), std::string::npos) << message;
  // An index statement over an empty command.
  auto empty = Command("", 0, 0);
  EXPECT_EQ(CodeOf([&] { nvl::TNVLDDLCreateIndex(empty.get(), nullptr); }, &message), 30266);
  // The message has to begin with this text, not merely contain it. An empty command has no token
  // whose position could be checked.
  EXPECT_EQ(message.find("Blank SQL command"), 0u) << message;
}

}  // namespace
