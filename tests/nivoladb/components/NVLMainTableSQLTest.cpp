// The SQL script of a table: golden texts of the structure and value forms, and
// SQLite as the oracle of the data part (the INSERT script run through its C
// API with TODATE and MIMETOBIN registered here must give back every value).
#include "nivoladb/components/NVLMainTableSQL.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateUtils.h"
#include "platform/win/CodePage.h"
#include "tests/support/FakeDataSet.h"

namespace {

using namespace nvl;
using nvltest::TFakeDataSet;

// One entry describes a column twice over: Ft and Size go to the data set, Aft and Size to the
// table definition. The array order is also the column order of the script and the index used when
// rows are read back.
struct Column {
  const char* Name;
  TNVLAdvancedFieldType Aft;
  vcl::TFieldType Ft;
  int32_t Size;
};

// One column of every literal form.
const Column kColumns[] = {
    {"ID", aftInteger, vcl::ftInteger, 0},          {"BIG", aftLargeint, vcl::ftLargeint, 0},
    {"NAME", aftString, vcl::ftString, 40},         {"WIDE", aftWideString, vcl::ftWideString, 20},
    {"AMOUNT", aftDouble, vcl::ftFloat, 0},         {"FLAG", aftBoolean, vcl::ftBoolean, 0},
    {"DAY", aftDate, vcl::ftDate, 0},               {"AT", aftTime, vcl::ftTime, 0},
    {"STAMP", aftDateTime, vcl::ftDateTime, 0},     {"DATA", aftBlob, vcl::ftBlob, 0},
    {"RAW", aftBytes, vcl::ftBytes, 4},             {"VRAW", aftVarBytes, vcl::ftVarBytes, 10},
};

class SqlScript : public ::testing::Test {
 protected:
  // Fills Data.Columns and Defs in the same loop so that both sides agree on names, sizes and
  // order. The data set is opened only once its columns are known. Indexes gets no entries.
  SqlScript() : Data(nullptr) {
    for (const Column& c : kColumns) {
      Data.Columns.push_back({c.Name, c.Ft, c.Size, false});
      Defs.Add(c.Name, c.Aft, c.Size, false);
    }
    Data.Open();
  }
  ~SqlScript() override { Data.Close(); }

  // The field stands for the current record of Data, so the same call writes while Row fills a
  // record and reads while a test walks the rows.
  vcl::TField* F(const char* name) { return Data.FieldByName(name); }

  // Appends a record; a field left unset is NULL.
  template <class Fill>
  void Row(Fill fill) {
    Data.Append();
    fill();
    Data.Post();
  }

  // Writes the whole script for the fixture's table, always under the name T, with whatever rows
  // Data holds at the time. Tests vary only the options and the rows.
  std::string Script(const TNVLExportToSqlOptions& o) {
    vcl::TStringStream s;
    WriteSqlScript(s, "T", Defs, Indexes, Data, o);
    return s.DataString();
  }

  TFakeDataSet Data;
  TNVLAdvFieldDefs Defs;
  TNVLAdvIndexDefs Indexes;
};

// Quotes are escaped by doubling: ' inside a string literal, \" inside a quoted name. An unquoted
// name passes through unchanged. The floats expect the short form that still reads back to the
// same double, down to the smallest subnormal, 5e-324.
TEST(SqlScriptText, NamesLiteralsAndFloats) {
  EXPECT_EQ(SqlStringLiteral("O'Brien"), "'O''Brien'");
  EXPECT_EQ(SqlName("a\"b", true), "\"a\"\"b\"");
  EXPECT_EQ(SqlName("a\"b", false), "a\"b");
  struct {
    double v;
    const char* text;
  } floats[] = {{0.1, "0.1"}, {-2.5, "-2.5"}, {1e300, "1e+300"}, {5e-324, "5e-324"}, {3, "3"}};
  for (const auto& f : floats) {
    std::string t;
    ASSERT_TRUE(SqlFloatText(f.v, t));
    EXPECT_EQ(t, f.text);
  }
  std::string t;
  // NaN and the infinities have no SQL number form, so the function reports false; the script
  // writer turns such values into an error, tested below.
  EXPECT_FALSE(SqlFloatText(std::numeric_limits<double>::quiet_NaN(), t));
  EXPECT_FALSE(SqlFloatText(-std::numeric_limits<double>::infinity(), t));
}

TEST(SqlScriptText, StructureWithDefaultsIndexesAndBlobSettings) {
  TNVLAdvFieldDefs defs;
  TNVLAdvIndexDefs idx;
  defs.Add("ID", aftAutoInc, 0, true);
  TNVLAdvFieldDef* name = defs.Add("Name", aftString, 30, false);
  name->DefaultValue = std::make_unique<TNVLVariant>();
  name->DefaultValue->SetDataAsString("O'Brien");
  TNVLAdvFieldDef* price = defs.Add("Price", aftDouble, 0, false);
  price->MinValue = std::make_unique<TNVLVariant>();
  price->MinValue->SetDataAsDouble(0.5);
  TNVLAdvFieldDef* pic = defs.Add("Pic", aftBlob, 0, false, caZLIB, 6);
  pic->BLOBBlockSize = 512;
  idx.Add("", "ID", vcl::ixPrimary);
  // The index name holds a quote to exercise both naming modes. The last two arguments list the
  // descending and the case-insensitive columns; \"name\" in lower case still has to reach the
  // column Name, giving Name NOCASE and Price DESC.
  idx.Add("ix\"N", "Name;Price", vcl::ixUnique, false, "Price", "name");

  TNVLExportToSqlOptions o;
  o.BlobSettings = true;
  EXPECT_EQ(SqlStructureScript("T", defs, idx, o),
            "DROP TABLE T;\r\n"
            "CREATE TABLE T (\r\n"
            "  ID AUTOINC NOT NULL,\r\n"
            "  Name VARCHAR(30) DEFAULT 'O''Brien',\r\n"
            "  Price FLOAT MINVALUE 0.5,\r\n"
            "  Pic BLOB BLOBBlockSize 512 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6, \r\n"
            "  PRIMARY KEY (ID), \r\n"
            "  UNIQUE INDEX ix\"N (Name NOCASE, Price DESC)\r\n"
            ");\r\n");
  // Same definitions with three options flipped: the DROP line and the BLOB settings vanish, and
  // table, column and index names gain quotes. The column names inside the key and index lists are
  // expected without quotes even then.
  o.BlobSettings = false;
  o.AddDropTable = false;
  o.QuotedNames = true;
  EXPECT_EQ(SqlStructureScript("T\"1", defs, idx, o),
            "CREATE TABLE \"T\"\"1\" (\r\n"
            "  \"ID\" AUTOINC NOT NULL,\r\n"
            "  \"Name\" VARCHAR(30) DEFAULT 'O''Brien',\r\n"
            "  \"Price\" FLOAT MINVALUE 0.5,\r\n"
            "  \"Pic\" BLOB, \r\n"
            "  PRIMARY KEY (ID), \r\n"
            "  UNIQUE INDEX \"ix\"\"N\" (Name NOCASE, Price DESC)\r\n"
            ");\r\n");
}

// With no records the data part adds just a closing blank line. Searching with rfind from position
// 0 tests for a prefix, and the last 8 characters are the CR LF, the \");\" and two more line
// ends.
TEST_F(SqlScript, EmptyTableGivesStructureOnly) {
  TNVLExportToSqlOptions o;
  o.Data = true;
  const std::string s = Script(o);
  EXPECT_EQ(s.rfind("DROP TABLE T;\r\nCREATE TABLE T (\r\n  ID INTEGER,\r\n", 0), 0u) << s;
  EXPECT_EQ(s.find("INSERT"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 8), "\r\n);\r\n\r\n");
}

TEST_F(SqlScript, ValueFormsOfEveryType) {
  // A ',' decimal separator must not reach the script.
  const char saved = vcl::FormatSettings.DecimalSeparator;
  // FormatSettings is global, so the old separator is kept and put back as soon as the script is
  // made; otherwise later tests would inherit the comma.
  vcl::FormatSettings.DecimalSeparator = ',';
  Row([&] {
    F("ID")->SetAsInteger(-7);
    F("BIG")->SetAsLargeInt(INT64_MIN);
    F("NAME")->SetAsString("O'Brien");
    F("AMOUNT")->SetAsFloat(1.25);
    F("FLAG")->SetAsBoolean(true);
    F("DAY")->SetAsDateTime(vcl::EncodeDate(2004, 3, 5));
    // The 250 milliseconds are there to show that they are dropped: the expected text ends at
    // 07:08:09 for both AT and STAMP.
    F("AT")->SetAsDateTime(vcl::EncodeTime(7, 8, 9, 250));
    F("STAMP")->SetAsDateTime(vcl::EncodeDate(2004, 3, 5) + vcl::EncodeTime(7, 8, 9, 250));
    F("DATA")->SetAsString("abc");
    // Four bytes against three covers Base64 with and without padding: abcd becomes YWJjZA==,
    // while abc becomes YWJj.
    dynamic_cast<vcl::TBytesField*>(F("RAW"))->SetBytes(vcl::TBytes{'a', 'b', 'c', 'd'});
    dynamic_cast<vcl::TBytesField*>(F("VRAW"))->SetBytes(vcl::TBytes{'a', 'b', 'c'});
  });
  // With only FLAG set, the second record shows that a false value is written as False, while
  // unset fields are written as NULL.
  Row([&] { F("FLAG")->SetAsBoolean(false); });
  TNVLExportToSqlOptions o;
  o.Structure = false;
  o.Data = true;
  const std::string s = Script(o);
  vcl::FormatSettings.DecimalSeparator = saved;
  EXPECT_EQ(s,
            "INSERT INTO T values (-7, -9223372036854775808, 'O''Brien', NULL, 1.25, True, "
            "ToDate('2004-03-05','YYYY-MM-DD'), ToDate('07:08:09','HH24:NN:SS'), "
            "ToDate('2004-03-05 07:08:09','YYYY-MM-DD HH24:NN:SS'), MimeToBin('YWJj'), MimeToBin('YWJjZA=='), "
            "MimeToBin('YWJj'));\r\n"
            "INSERT INTO T values (NULL, NULL, NULL, NULL, NULL, False, NULL, NULL, NULL, NULL, NULL, NULL);\r\n"
            "\r\n");
  o.FieldNamesInInserts = true;
  o.QuotedNames = true;
  const std::string q = Script(o);
  EXPECT_EQ(q.rfind("INSERT INTO \"T\" (\"ID\", \"BIG\", \"NAME\", \"WIDE\", \"AMOUNT\", \"FLAG\", \"DAY\", \"AT\", "
                    "\"STAMP\", \"DATA\", \"RAW\", \"VRAW\") values (-7, ",
                    0),
            0u)
      << q;
}

TEST_F(SqlScript, ValuesTheScriptCannotCarryRaiseNamingTheirPlace) {
  // Both non-finite floats share code 30682; the wide string starting with U+0416 has its own
  // code, 30683.
  struct {
    const char* column;
    std::function<void(vcl::TField*)> set;
    int32_t code;
  } cases[] = {
      {"AMOUNT", [](vcl::TField* f) { f->SetAsFloat(std::numeric_limits<double>::quiet_NaN()); }, 30682},
      {"AMOUNT", [](vcl::TField* f) { f->SetAsFloat(std::numeric_limits<double>::infinity()); }, 30682},
      {"WIDE", [](vcl::TField* f) { dynamic_cast<vcl::TWideStringField*>(f)->SetAsWideString(u"\u0416x"); },
       30683},
  };
  TNVLExportToSqlOptions o;
  o.Data = true;
  for (const auto& c : cases) {
    // Each case starts from an empty, reopened table. Without this the records of earlier cases
    // would stay and the bad value would no longer sit in record 2.
    Data.Rows.clear();
    Data.Close();
    Data.Open();
    // A valid first record puts the bad value in the second, so the message must carry a real
    // record number, counted from 1.
    Row([&] { F("ID")->SetAsInteger(1); });
    Row([&] { c.set(F(c.column)); });
    try {
      Script(o);
      // Reached only if no exception came. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.column;
    } catch (const ENVLException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_NE(std::string(e.what()).find(std::string("column '") + c.column + "' in record 2 of table 'T'"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(SqlScriptOptions, AssignCopiesTheSixValuesAndRefusesOtherSources) {
  TNVLExportToSqlOptions a, b;
  // Structure and AddDropTable are on in a fresh options object, as the empty-table test shows, so
  // finding them false in b proves that they were copied.
  a.Structure = false;
  a.AddDropTable = false;
  a.BlobSettings = a.Data = a.FieldNamesInInserts = a.QuotedNames = true;
  b.Assign(a);
  EXPECT_FALSE(b.Structure || b.AddDropTable);
  EXPECT_TRUE(b.BlobSettings && b.Data && b.FieldNamesInInserts && b.QuotedNames);
  vcl::TPersistent other;
  EXPECT_THROW(b.Assign(other), vcl::EConvertError);
}

// --- the SQLite oracle --------------------------------------------------------

std::string DecodeBase64(const std::string& s) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const size_t v = abc.find(c);
    // Characters outside the alphabet are skipped, which also disposes of the '=' padding.
    if (v == std::string::npos) continue;
    // At most 12 bits of acc are still needed at any time; older ones shift out of the top, which
    // is harmless for an unsigned value.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

void MimeToBinFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string bytes = DecodeBase64(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because bytes dies on return. The
  // explicit length keeps zero bytes inside the blob.
  sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// TODATE(text, format): reads the words YYYY, MM, DD, HH24, NN, SS of the
// format from the text and gives "YYYY-MM-DD HH:NN:SS" with the missing parts
// as zeros; anything else in the format must match the text literally.
void ToDateFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string fmt = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  int part[6] = {0, 0, 0, 0, 0, 0};
  // t walks the text and f the format. They move separately because a format word and its digits
  // can differ in length: HH24 is 4 characters but reads 2 digits. For '07:08:09' with
  // 'HH24:NN:SS' the result is \"0000-00-00 07:08:09\".
  size_t t = 0, f = 0;
  const struct {
    const char* word;
    int index, digits;
  } words[] = {{"YYYY", 0, 4}, {"MM", 1, 2}, {"DD", 2, 2}, {"HH24", 3, 2}, {"NN", 4, 2}, {"SS", 5, 2}};
  while (f < fmt.size()) {
    bool matched = false;
    for (const auto& w : words) {
      if (fmt.compare(f, std::strlen(w.word), w.word) != 0) continue;
      // Checked before substr, which would otherwise quietly hand back fewer digits than the word
      // calls for.
      if (t + static_cast<size_t>(w.digits) > text.size()) return sqlite3_result_error(ctx, "short", -1);
      part[w.index] = std::stoi(text.substr(t, static_cast<size_t>(w.digits)));
      t += static_cast<size_t>(w.digits);
      f += std::strlen(w.word);
      matched = true;
      break;
    }
    if (matched) continue;
    if (t >= text.size() || text[t] != fmt[f]) return sqlite3_result_error(ctx, "mismatch", -1);
    ++t;
    ++f;
  }
  // The format is used up here, so text left over means the two did not fit. The error makes the
  // INSERT fail rather than store a shortened date.
  if (t != text.size()) return sqlite3_result_error(ctx, "trailing", -1);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", part[0], part[1], part[2], part[3], part[4],
                part[5]);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// Builds the expected text in the very layout ToDateFn produces, so the two can be compared as
// strings. A part not asked for stays zero, and milliseconds are decoded but left out, as in the
// script.
std::string Stamp(vcl::TDateTime v, bool date, bool time) {
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (date) vcl::DecodeDate(v, y, mo, d);
  if (time) vcl::DecodeTime(v, h, mi, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

TEST_F(SqlScript, InsertScriptReadsBackIntoSqliteValueForValue) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 rng(29);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto text = [&](size_t max) {
    // The letters include what could break a literal or split a statement: both quotes, comma,
    // semicolon, parentheses, backslash and two bytes above 0x7F. The length is 1 to max, so no
    // string is empty.
    static const std::string letters = "ab'c\"d e,f;g()h\\i%j\xe9\xfc";
    std::string s(1 + rng() % max, ' ');
    for (char& c : s) c = letters[rng() % letters.size()];
    return s;
  };
  // Random bit patterns reach the whole range of doubles, subnormals included. Infinities and NaN
  // are drawn again, since the script writer raises an error on them.
  auto finiteDouble = [&] {
    for (;;) {
      const uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  };
  const int kRows = 200;
  for (int i = 0; i < kRows; ++i) {
    Row([&] {
      // ID is set in every row and rises with insertion order; the later ORDER BY ID relies on
      // this to return the rows in the order of Data.
      F("ID")->SetAsInteger(i + 1);
      if (chance(80)) F("BIG")->SetAsLargeInt(static_cast<int64_t>(rng()));
      if (chance(80)) F("NAME")->SetAsString(text(40));
      // The wide text is made from 8-bit text, so it can be converted back for the script without
      // raising error 30683.
      if (chance(80))
        dynamic_cast<vcl::TWideStringField*>(F("WIDE"))->SetAsWideString(vcl::AnsiToWide(text(20)));
      if (chance(80)) F("AMOUNT")->SetAsFloat(chance(50) ? finiteDouble() : static_cast<double>(rng() % 1000) / 8);
      if (chance(80)) F("FLAG")->SetAsBoolean(chance(50));
      // Days stop at 28 so that any month and year drawn gives a valid date.
      const vcl::TDateTime day = vcl::EncodeDate(static_cast<uint16_t>(1 + rng() % 9999),
                                                 static_cast<uint16_t>(1 + rng() % 12),
                                                 static_cast<uint16_t>(1 + rng() % 28));
      const vcl::TDateTime time = vcl::EncodeTime(static_cast<uint16_t>(rng() % 24), static_cast<uint16_t>(rng() % 60),
                                                  static_cast<uint16_t>(rng() % 60), static_cast<uint16_t>(rng() % 1000));
      if (chance(80)) F("DAY")->SetAsDateTime(day);
      if (chance(80)) F("AT")->SetAsDateTime(time);
      // In a negative TDateTime the fraction still counts forward from midnight, so the time is
      // subtracted. Day -1 at 06:00 is -1.25; adding would give -0.75, which reads as day 0 at
      // 18:00.
      if (chance(80)) F("STAMP")->SetAsDateTime(day >= 0 ? day + time : day - time);
      if (chance(80)) {
        std::string blob(1 + rng() % 300, '\0');
        for (char& c : blob) c = static_cast<char>(rng());
        F("DATA")->SetAsString(blob);
      }
      if (chance(80)) {
        // RAW has a size of 4 and is filled completely; VRAW below varies from 1 to 8 bytes,
        // within its size of 10.
        vcl::TBytes b(4);
        for (auto& c : b) c = static_cast<uint8_t>(rng());
        dynamic_cast<vcl::TBytesField*>(F("RAW"))->SetBytes(b);
      }
      if (chance(80)) {
        vcl::TBytes b(1 + rng() % 8);
        for (auto& c : b) c = static_cast<uint8_t>(rng());
        dynamic_cast<vcl::TBytesField*>(F("VRAW"))->SetBytes(b);
      }
    });
  }
  TNVLExportToSqlOptions o;
  // The table is created by hand below with SQLite's own column types, so only the INSERT
  // statements are wanted from the script.
  o.Structure = false;
  o.Data = true;
  o.FieldNamesInInserts = true;
  const std::string script = Script(o);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Both functions must be registered before the script runs, as its INSERT statements call them.
  // SQLite matches function names without regard to case.
  sqlite3_create_function(db, "ToDate", 2, SQLITE_UTF8, nullptr, ToDateFn, nullptr, nullptr);
  sqlite3_create_function(db, "MimeToBin", 1, SQLITE_UTF8, nullptr, MimeToBinFn, nullptr, nullptr);
  // The script's 8-bit text is stored as it is: TEXT columns hold its bytes.
  const char* create =
      "CREATE TABLE T (ID INTEGER, BIG INTEGER, NAME TEXT, WIDE TEXT, AMOUNT REAL, FLAG INTEGER, DAY TEXT, "
      "AT TEXT, STAMP TEXT, DATA BLOB, RAW BLOB, VRAW BLOB)";
  ASSERT_EQ(sqlite3_exec(db, create, nullptr, nullptr, nullptr), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");

  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM T ORDER BY ID", -1, &st, nullptr), SQLITE_OK);
  int rows = 0;
  Data.First();
  auto isNull = [&](int c) { return sqlite3_column_type(st, c) == SQLITE_NULL; };
  auto textOf = [&](int c) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                       static_cast<size_t>(sqlite3_column_bytes(st, c)));
  };
  // The length comes from SQLite, not from a terminator, because random blobs may contain zero
  // bytes.
  auto blobOf = [&](int c) {
    const void* p = sqlite3_column_blob(st, c);
    return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, c)));
  };
  // Statement and data set advance in step, one row each per pass. If either runs out early the
  // loop ends and the row count after it shows the shortfall.
  while (sqlite3_step(st) == SQLITE_ROW && !Data.Eof()) {
    SCOPED_TRACE("row " + std::to_string(rows + 1));
    // NULL state is compared for all 12 columns first; the value checks below then run only where
    // the source field holds a value.
    for (int c = 0; c < 12; ++c) EXPECT_EQ(isNull(c), Data.Fields()[c]->IsNull()) << kColumns[c].Name;
    EXPECT_EQ(sqlite3_column_int64(st, 0), F("ID")->AsInteger());
    if (!F("BIG")->IsNull()) { EXPECT_EQ(sqlite3_column_int64(st, 1), F("BIG")->AsLargeInt()); }
    if (!F("NAME")->IsNull()) { EXPECT_EQ(textOf(2), F("NAME")->AsString()); }
    if (!F("WIDE")->IsNull()) {
      EXPECT_EQ(textOf(3), vcl::WideToAnsi(dynamic_cast<vcl::TWideStringField*>(F("WIDE"))->AsWideString()));
    }
    if (!F("AMOUNT")->IsNull()) {
      const double got = sqlite3_column_double(st, 4), want = F("AMOUNT")->AsFloat();
      // Compares the bits rather than the values: no rounding is tolerated, and -0.0 would differ
      // from 0.0.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    }
    if (!F("FLAG")->IsNull()) { EXPECT_EQ(sqlite3_column_int64(st, 5) != 0, F("FLAG")->AsBoolean()); }
    if (!F("DAY")->IsNull()) { EXPECT_EQ(textOf(6), Stamp(F("DAY")->AsDateTime(), true, false)); }
    if (!F("AT")->IsNull()) { EXPECT_EQ(textOf(7), Stamp(F("AT")->AsDateTime(), false, true)); }
    if (!F("STAMP")->IsNull()) { EXPECT_EQ(textOf(8), Stamp(F("STAMP")->AsDateTime(), true, true)); }
    if (!F("DATA")->IsNull()) { EXPECT_EQ(blobOf(9), dynamic_cast<vcl::TBlobField*>(F("DATA"))->AsBytes()); }
    for (int c : {10, 11}) {
      if (Data.Fields()[c]->IsNull()) continue;
      vcl::TBytes b;
      dynamic_cast<vcl::TBytesField*>(Data.Fields()[c])->GetBytes(b);
      EXPECT_EQ(blobOf(c), std::string(b.begin(), b.end()));
    }
    ++rows;
    Data.Next();
  }
  // The statement has to be finalized first; sqlite3_close refuses to close a connection that
  // still has one open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, kRows);
}

}  // namespace
