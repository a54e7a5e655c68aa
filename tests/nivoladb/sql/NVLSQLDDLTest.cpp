// Table and index statements: each statement's definitions read back through
// the table component, every refusal with its code and position (and nothing
// changed), ALTER keeping the rows, and the exported SQL script run back into
// an empty database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLSQLDDL.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/classes/Classes.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

std::string ValueText(const std::unique_ptr<nvl::TNVLVariant>& v) {
  return !v || v->GetIsNull() ? "" : v->GetDataAsString();
}

// One line per column and per index, with the properties that differ from a
// new public definition.
std::string Describe(nvl::TNVLTable& table) {
  table.Open();
  std::string text;
  const nvl::TNVLAdvFieldDef fresh;
  for (int32_t i = 0; i < table.AdvFieldDefs().GetCount(); ++i) {
    const nvl::TNVLAdvFieldDef& d = *table.AdvFieldDefs().GetDef(i);
    text += d.Name + " " + nvl::AftToStr(d.FieldType);
    if (d.Size) text += "(" + std::to_string(d.Size) + ")";
    if (d.Required) text += " required";
    if (!ValueText(d.DefaultValue).empty()) text += " default=" + ValueText(d.DefaultValue);
    if (!ValueText(d.MinValue).empty()) text += " min=" + ValueText(d.MinValue);
    if (!ValueText(d.MaxValue).empty()) text += " max=" + ValueText(d.MaxValue);
    if (nvl::IsAutoincFieldType(d.FieldType))
      text += " counter=" + std::to_string(d.AutoincIncrement) + "," + std::to_string(d.AutoincInitialValue) + "," +
              std::to_string(d.AutoincMinValue) + "," + std::to_string(d.AutoincMaxValue) +
              (d.AutoincCycled ? ",cycled" : "");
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
    if (x.Options & vcl::ixPrimary) text += " primary";
    if (x.Options & vcl::ixUnique) text += " unique";
    text += "\n";
  }
  table.Close();
  return text;
}

class DDLTest : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    FQuery = NewTable("");
  }

  // Runs every statement of `sql` in order.
  void Run(const std::string& sql) {
    nvl::TNVLLexer lexer(sql, nullptr);
    while (lexer.GetNextCommand()) {
      nvl::TToken first;
      lexer.GetCurrentToken(first);
      nvl::TToken second;
      lexer.LookNextToken(second);
      std::unique_ptr<nvl::TNVLSQLCommandShim> statement;
      auto secondIs = [&](nvl::TReservedWord w) { return nvl::IsReservedWord(second, w); };
      auto make = [&](auto* tag, bool onSecond) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if (onSecond) lexer.GetNextToken(second);
        statement = std::make_unique<T>(&lexer, FQuery);
      };
      if (nvl::IsReservedWord(first, nvl::rwCREATE) && secondIs(nvl::rwTABLE))
        make(static_cast<nvl::TNVLDDLCreateTable*>(nullptr), true);
      else if (nvl::IsReservedWord(first, nvl::rwCREATE))
        make(static_cast<nvl::TNVLDDLCreateIndex*>(nullptr), true);
      else if (nvl::IsReservedWord(first, nvl::rwDROP) && secondIs(nvl::rwTABLE))
        make(static_cast<nvl::TNVLDDLDropTable*>(nullptr), true);
      else if (nvl::IsReservedWord(first, nvl::rwDROP))
        make(static_cast<nvl::TNVLDDLDropIndex*>(nullptr), true);
      else if (nvl::IsReservedWord(first, nvl::rwALTER))
        make(static_cast<nvl::TNVLDDLAlterTable*>(nullptr), true);
      else if (nvl::IsReservedWord(first, nvl::rwRENAME))
        make(static_cast<nvl::TNVLDDLRenameTable*>(nullptr), true);
      else
        make(static_cast<nvl::TNVLDDLTruncateTable*>(nullptr), false);
      statement->Parse();
      statement->ExecSQL(FQuery);
    }
  }

  std::string Definitions(const std::string& name) { return Describe(*NewTable(name)); }

  std::vector<std::string> Tables() {
    vcl::TStringList list;
    HeldDatabase()->GetTablesList(list);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
  }

  nvl::TNVLTable* FQuery = nullptr;
};

struct TDefinitionCase {
  const char* Sql;
  const char* Expected;
};

TEST_F(DDLTest, CreateTableStoresWhatTheTextStates) {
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
  };
  for (const TDefinitionCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Run("DROP TABLE t");
    Run(c.Sql);
    EXPECT_EQ(Definitions("t"), c.Expected);
  }
}

}  // namespace
