// The data-changing statements: values stored into columns of every type, and
// (further below) INSERT, UPDATE and DELETE against SQLite.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLSQLDML.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/SqlRun.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// One engine value made by a setter.
struct TValue {
  std::string Shown;
  std::function<void(nvl::TNVLVariant&)> Set;
};

TValue Int(int64_t v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsSignedInt64(v); }};
}
TValue Int32(int32_t v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsSignedInt32(v); }};
}
TValue Real(double v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsDouble(v); }};
}
TValue Text(const std::string& v) {
  return {"'" + v + "'", [v](nvl::TNVLVariant& x) { x.SetDataAsString(v); }};
}
TValue Null() {
  return {"NULL", [](nvl::TNVLVariant& x) { x.SetNull(nvl::bftSignedInt32); }};
}

struct TValueCase {
  const char* Column;
  TValue Value;
  // The stored value as the field's text ("NULL" for null), or empty when
  // `Error` is expected.
  std::string Stored;
  int32_t Error = 0;
};

class StoredValues : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Memory);
    T = NewTable("VALS");
    struct {
      const char* Name;
      nvl::TNVLAdvancedFieldType Type;
      int32_t Size;
    } columns[] = {{"I", nvl::aftInteger, 0},   {"SI", nvl::aftSmallint, 0}, {"SH", nvl::aftShortint, 0},
                   {"BY", nvl::aftByte, 0},     {"W", nvl::aftWord, 0},      {"CA", nvl::aftCardinal, 0},
                   {"L", nvl::aftLargeint, 0},  {"D", nvl::aftDouble, 0},    {"B", nvl::aftBoolean, 0},
                   {"S", nvl::aftString, 10},   {"M", nvl::aftMemo, 0},      {"BL", nvl::aftBlob, 0},
                   {"DT", nvl::aftDate, 0},     {"VB", nvl::aftVarBytes, 12}, {"BT", nvl::aftBytes, 4},
                   {"WM", nvl::aftWideMemo, 0}};
    for (const auto& c : columns) T->AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
    T->CreateTable();
    T->Open();
  }

  nvl::TNVLTable* T = nullptr;
};

TEST_F(StoredValues, EachColumnTypeStoresItsValueOrRefusesIt) {
  const std::vector<TValueCase> cases = {
      {"I", Int32(-2147483647 - 1), "-2147483648"},
      {"I", Int(3000000000LL), "", 30730},
      {"I", Text("12"), "12"},
      {"I", Text("abc"), "", 30051},
      {"I", Real(1e20), "", 30730},
      {"I", Null(), "NULL"},
      {"I", Text(""), "NULL"},
      {"SI", Int(70000), "", 30730},
      {"SI", Int(-32768), "-32768"},
      {"SH", Int(128), "", 30730},
      {"SH", Int(-128), "-128"},
      {"BY", Int(255), "255"},
      {"BY", Int(256), "", 30730},
      {"BY", Int(-1), "", 30730},
      {"BY", Text("300"), "", 30730},
      {"W", Int(65536), "", 30730},
      {"W", Int(65535), "65535"},
      {"CA", Int(4294967295LL), "4294967295"},
      {"CA", Int(-1), "", 30730},
      {"L", Int(3000000000LL), "3000000000"},
      {"L", Text("-9000000000"), "-9000000000"},
      {"D", Text("1.5"), "1.5"},
      {"D", Text("abc"), "", 30051},
      {"D", Int(7), "7"},
      {"S", Int(42), "42"},
      {"S", Null(), "NULL"},
      {"M", Int(42), "42"},
      {"M", Text("some text"), "some text"},
      {"BL", Text("abc"), "abc"},
      {"DT", Text("abc"), "", 30051},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- " + c.Value.Shown);
    nvl::TNVLVariant v;
    c.Value.Set(v);
    T->Insert();
    vcl::TField* f = T->FieldByName(c.Column);
    const int32_t code = CodeOf([&] { nvl::SetNVLVariantIntoField(&v, f); });
    EXPECT_EQ(code, c.Error);
    if (code == 0) {
      T->Post();
      EXPECT_EQ(f->IsNull() ? "NULL" : f->AsString(), c.Stored);
    } else {
      T->Cancel();
    }
  }
  EXPECT_EQ(CodeOf([&] {
              T->Insert();
              nvl::SetNVLVariantIntoField(nullptr, T->FieldByName("I"));
            }),
            30359);
  T->Cancel();
}

// The statements change disk tables inside a batch: the batch's end writes
// the rows, a cancel drops every row of the batch.
TEST_F(StoredValues, ABatchOnADiskTableIsWrittenAtItsEndOrDroppedByACancel) {
  UseStore(nvltest::TStore::Disk);
  nvl::TNVLTable* t = NewTable("B");
  t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
  t->CreateTable();
  t->Open();
  auto insert = [&](int n) {
    for (int i = 0; i < n; ++i) {
      t->Insert();
      t->FieldByName("A")->SetAsInteger(i);
      t->Post();
    }
  };
  t->Handle()->BeginBatchUpdate();
  insert(3);
  t->Handle()->EndBatchUpdate();
  t->Handle()->BeginBatchUpdate();
  insert(5);
  t->Handle()->CancelBatchUpdate();
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  insert(1);
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
}

// The same column types through SQL text: a literal of each kind, given by
// INSERT ... VALUES and by UPDATE ... SET, stored, or refused with the table
// unchanged.
TEST_F(StoredValues, SQLLiteralsIntoEachColumnType) {
  struct TCase {
    const char* Column;
    const char* Literal;
    std::string Stored;
    int32_t Error = 0;
  };
  const std::vector<TCase> cases = {
      {"I", "2147483647", "2147483647"}, {"I", "3000000000", "", 30730}, {"I", "'12'", "12"},
      {"I", "'abc'", "", 30051},         {"I", "NULL", "NULL"},          {"I", "''", "NULL"},
      {"I", "-5", "-5"},                 {"SI", "70000", "", 30730},     {"SI", "-32768", "-32768"},
      {"BY", "256", "", 30730},          {"BY", "-1", "", 30730},        {"BY", "255", "255"},
      {"W", "65536", "", 30730},         {"CA", "4294967295", "4294967295"},
      {"L", "3000000000", "3000000000"}, {"D", "'1.5'", "1.5"},          {"D", "2.25", "2.25"},
      {"S", "42", "42"},                 {"S", "'abc'", "abc"},          {"M", "42", "42"},
      {"M", "1.5", "1.5"},               {"BL", "'abc'", "abc"},         {"DT", "'abc'", "", 30051},
      {"SH", "'-129'", "", 30730},       {"B", "'x'", "", 30051},        {"D", "NULL", "NULL"},
      {"B", "'true'", "True"},           {"B", "0", "False"},            {"B", "'1'", "True"},
      // decoded bytes keep their zero bytes, inside and at the end
      {"VB", "MIMETOBIN('YQBiAA==')", std::string("a\0b\0", 4)},
      {"VB", "'abc'", "abc"},
      {"BT", "MIMETOBIN('AGIA')", std::string("\0b\0\0", 4)},
      {"BL", "MIMETOBIN('YQBiAA==')", std::string("a\0b\0", 4)},
      // a wide memo reads back the text it was given
      {"WM", "'some text'", "some text"},
      {"WM", "MIMETOBIN('aXQncw==')", "it's"},
      {"WM", "42", "42"},
  };
  nvl::TNVLTable* query = NewTable("");
  nvltest::TSqlRun run(query);
  auto shown = [&](const char* column) {
    vcl::TField* f = T->FieldByName(column);
    return f->IsNull() ? std::string("NULL") : f->AsString();
  };
  for (const bool update : {false, true}) {
    if (update) {
      run.Exec("DELETE FROM VALS; INSERT INTO VALS (I, SI, BY, D) VALUES (7, 8, 9, 0.5)");
      T->Refresh();
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(update ? "UPDATE " : "INSERT ") + c.Column + " <- " + c.Literal);
      const int64_t before = T->RecordCount();
      T->Last();
      const std::string old = shown(c.Column);
      const std::string sql = update ? "UPDATE VALS SET " + std::string(c.Column) + " = " + c.Literal
                                     : "INSERT INTO VALS (" + std::string(c.Column) + ") VALUES (" + c.Literal + ")";
      std::string message;
      const int32_t code = run.Code(sql, &message);
      EXPECT_EQ(code, c.Error) << message;
      T->Refresh();
      T->Last();
      if (code != 0) {
        EXPECT_EQ(T->RecordCount(), before);
        if (update) {
          EXPECT_EQ(shown(c.Column), old);
        }
        continue;
      }
      ASSERT_EQ(T->RecordCount(), update ? before : before + 1);
      EXPECT_EQ(run.Processor().RowsAffected(), 1);
      EXPECT_EQ(shown(c.Column), c.Stored);
    }
  }
}

// Bytes and wide memo values copied by INSERT ... SELECT and by UPDATE from
// another column arrive as they were; a join reads a wide memo's text as a
// single table does.
TEST_F(StoredValues, BytesAndWideMemosCopyFromColumnToColumn) {
  nvl::TNVLTable* copy = NewTable("COPY");
  copy->AdvFieldDefs().Add("VB", nvl::aftVarBytes, 12, false);
  copy->AdvFieldDefs().Add("BT", nvl::aftBytes, 4, false);
  copy->AdvFieldDefs().Add("WM", nvl::aftWideMemo, 0, false);
  copy->AdvFieldDefs().Add("WS", nvl::aftWideString, 10, false);
  copy->CreateTable();
  nvltest::TSqlRun run(NewTable(""));
  run.Exec("INSERT INTO VALS (VB, BT, WM) VALUES (MIMETOBIN('AGEAYgA='), MIMETOBIN('YQAAYg=='), 'wide \xe9')");
  EXPECT_EQ(run.Exec("INSERT INTO COPY (VB, BT, WM) SELECT VB, BT, WM FROM VALS"), 1);
  EXPECT_EQ(run.Exec("UPDATE COPY SET WS = WM"), 1);
  EXPECT_EQ(run.Exec("UPDATE COPY SET WM = WS + '!'"), 1);
  copy->Open();
  ASSERT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("VB")->AsString(), std::string("\0a\0b\0", 5));
  EXPECT_EQ(copy->FieldByName("BT")->AsString(), std::string("a\0\0b", 4));
  EXPECT_EQ(copy->FieldByName("WS")->AsString(), "wide \xe9");
  EXPECT_EQ(copy->FieldByName("WM")->AsString(), "wide \xe9!");
  copy->Close();
  for (const char* condition : {"c.WM = 'wide \xe9!'", "(c.WM = 'wide \xe9!' AND v.I IS NULL) OR c.WM = v.WM + '!'",
                                "UPPER(c.WS) = 'WIDE \xc9' OR v.I = 5"}) {
    SCOPED_TRACE(condition);
    vcl::TComponentPtr<nvl::TNVLQuery> query(vcl::Create<nvl::TNVLQuery>(nullptr));
    query->SetDatabaseName(FDatabaseName);
    query->SQL().SetText(std::string("SELECT c.WM FROM COPY c, VALS v WHERE ") + condition);
    query->Open();
    ASSERT_EQ(query->RecordCount(), 1);
    EXPECT_EQ(query->Fields()[0]->AsString(), "wide \xe9!");
  }
}

// INSERT ... VALUES: positions, names, counts, separators and parameters.
class SQLInsertValues : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    nvl::TNVLTable* t = NewTable("T");
    t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
    t->AdvFieldDefs().Add("B", nvl::aftString, 10, false);
    t->AdvFieldDefs().Add("C", nvl::aftSmallint, 0, false);
    t->CreateTable();
    Run = std::make_unique<nvltest::TSqlRun>(NewTable(""));
    HeldDatabase();
  }

  // The rows of T as "A|B|C", NULL for a null field.
  std::vector<std::string> Rows() {
    nvl::TNVLTable* t = NewTable("T");
    t->Open();
    std::vector<std::string> rows;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (const char* name : {"A", "B", "C"}) {
        vcl::TField* f = t->FieldByName(name);
        row += (row.empty() ? "" : "|") + (f->IsNull() ? std::string("NULL") : f->AsString());
      }
      rows.push_back(row);
    }
    t->Close();
    return rows;
  }

  std::unique_ptr<nvltest::TSqlRun> Run;
};

TEST_F(SQLInsertValues, FillsFieldsByPositionOrByName) {
  EXPECT_EQ(Run->Exec("INSERT INTO T VALUES (1, 'a')"), 1);
  EXPECT_EQ(Run->Exec("INSERT INTO T (B, A) VALUES ('x', 2)"), 1);
  EXPECT_EQ(Run->Exec("INSERT INTO T (c) VALUES (3); INSERT INTO T PASSWORD 'pw' VALUES (4, 'd', 5)"), 2);
  EXPECT_EQ(Run->Exec("INSERT INTO T VALUES (2 * 3 + 1, 'e' + 'f', NULL)"), 1);
  Run->Params().Clear();
  nvl::TNVLSQLParam* a = Run->Params().AddCreated();
  a->Name = "a";
  a->SetDataAsSignedInt32(8);
  nvl::TNVLSQLParam* b = Run->Params().AddCreated();
  b->Name = "b";
  b->SetDataAsString("it's; (x)");
  EXPECT_EQ(Run->Exec("INSERT INTO T (A, B) VALUES (:a, :b)"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|a|NULL", "2|x|NULL", "NULL|NULL|3", "4|d|5", "7|ef|NULL",
                                              "8|it's; (x)|NULL"}));
}

// MEMORY before the table name addresses the in-memory database from a query
// on a file.
TEST_F(SQLInsertValues, MemoryBeforeTheTableNameWorksOnTheMemoryDatabase) {
  auto* m = vcl::Create<nvl::TNVLTable>(nullptr);
  vcl::TComponentPtr<nvl::TNVLTable> hold(m);
  m->SetDatabaseName("MEMORY");
  m->SetTableName("T");
  m->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
  m->CreateTable();
  EXPECT_EQ(Run->Exec("INSERT INTO MEMORY T VALUES (1); INSERT INTO MEMORY T VALUES (2)"), 2);
  EXPECT_EQ(Run->Exec("UPDATE MEMORY T SET A = A * 10 WHERE A = 2"), 1);
  EXPECT_EQ(Run->Exec("DELETE FROM MEMORY T WHERE A = 1"), 1);
  m->Open();
  ASSERT_EQ(m->RecordCount(), 1);
  EXPECT_EQ(m->FieldByName("A")->AsInteger(), 20);
  m->Close();
  m->DeleteTable();
  EXPECT_TRUE(Rows().empty()) << "the table of the file is untouched";
}

TEST_F(SQLInsertValues, RefusedFormsInsertNothing) {
  struct TCase {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {"INSERT T VALUES (1)", 30206, "Token 'INTO' expected, but 'T' found"},
      {"INSERT", 30205, "Unexpected end"},
      {"INSERT INTO T", 30209, "Unexpected end"},
      {"INSERT INTO T PASSWORD pw VALUES (1)", 30210, "Quoted password expected"},
      {"INSERT INTO T (A B) VALUES (1)", 30212, "but 'B' found at line 1, column 18"},
      {"INSERT INTO T (A)", 30213, "Unexpected end"},
      {"INSERT INTO T VALUES 1", 30214, "'(' symbol expected, but '1' found"},
      {"INSERT INTO T VALUES (1,", 30059, "Missing symbol ')'"},
      {"INSERT INTO T VALUES ()", 30357, "Error parsing parameter ')'"},
      {"INSERT INTO T (A, B) VALUES (1)", 20259, "2 <> 1. Found at line 1, column 22"},
      {"INSERT INTO T (A) VALUES (1, 2)", 20259, "1 <> 2"},
      {"INSERT INTO T VALUES (1, 'a', 3, 4)", 20259, "3 <> 4"},
      // Values are separated by "," only.
      {"INSERT INTO T VALUES (1 'a')", 30732, "')' or ',' symbol expected, but 'a' found at line 1, column 25"},
      {"INSERT INTO T VALUES (1; 'a')", 30059, "Missing symbol ')'"},
      {"INSERT INTO T VALUES (1, 'a') 'b'", 30733, "End of SQL command expected, but 'b' found"},
      {"INSERT INTO T WHERE A = 1", 30738, "but 'WHERE' found"},
      {"INSERT INTO T (A, Z) VALUES (1, 2)", 30736, "Column 'Z' not found in table 'T'"},
      {"INSERT INTO T VALUES (1, 'a', 70000)", 30730, "Value 70000 is out of range for field 'C'"},
      {"INSERT INTO T VALUES (1, 'a', 'x')", 30051, ""},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(Run->Code(c.Sql, &message), c.Code) << c.Sql << ": " << message;
    EXPECT_NE(message.find(c.Text), std::string::npos) << c.Sql << ": " << message;
  }
  EXPECT_ANY_THROW(Run->Exec("INSERT INTO U VALUES (1)"));
  EXPECT_TRUE(Rows().empty());
  // A text whose second statement does not parse runs neither.
  EXPECT_EQ(Run->Code("INSERT INTO T VALUES (1); INSERT INTO T VALUES (2 3)"), 30732);
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
