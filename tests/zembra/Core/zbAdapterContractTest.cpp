// The adapter contract, written against IDatabaseAdapter alone and run on the
// SQLite adapter package; SQLite itself checks what reached the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "platform/rtl/DateUtils.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbTypes.h"

namespace {

using namespace vcl;
using zb::IDatabaseAdapter;
using zb::TzbDataSetPtr;

// SQLite's own view of a file: the text of the first column of a query.
std::string Oracle(const std::string& file, const std::string& sql) {
  // A new read-only connection for each call sees only what the adapter has committed, not its
  // open transaction.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string r;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // Rows are joined with "|" and an SQL NULL reads as "NULL", so three rows give for example
      // "Ann|Bobby|Cy". No rows give the empty string.
      r += (r.empty() ? "" : "|") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
  } else {
    // The error becomes the result, so a wrong query shows its reason in the failed comparison.
    r = std::string("error: ") + sqlite3_errmsg(db);
  }
  // The statement must go before the connection: sqlite3_close refuses to close while one is left.
  // Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// Filled by position in braces; Required may be left out, and Size is 0 for the types that carry
// none.
struct Column {
  std::string Name;
  TFieldType Type;
  int32_t Size;
  bool Required = false;
};

// Keeps the order of the list, which the field type test relies on when it compares definitions by
// index.
void Define(const std::vector<Column>& cols, zb::TTableDefs& defs) {
  for (const Column& c : cols) defs.FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
}

// Each test starts with a new directory and an empty database file. Tests act through Db and then
// check either through a data set or through Oracle, which reads the file on its own connection.
class AdapterContract : public ::testing::Test {
 protected:
  void SetUp() override {
    FFile = FDir.File("contract.db");
    FOwner = OpenSQLiteAdapter(FFile);
    Db = FOwner.get();
  }
  static zbtest::TAdapterPtr OpenSQLiteAdapter(const std::string& file,
                                               std::initializer_list<std::string> p = {}) {
    return zbtest::OpenSQLite(file, p);
  }
  // A class table of the object layout with its three kinds of index.
  void CreateClassTable(const std::string& name) {
    zb::TTableDefs d;
    Define({{"ObjectId", ftAutoInc, 0},
            {"OwnerId", ftInteger, 0},
            {"RelationId", ftInteger, 0},
            {"ClassId", ftInteger, 0},
            {"Name", ftString, 20},
            {"ChildId", ftInteger, 0}},
           d);
    // Index definitions name their fields in one string, with semicolons between them as in the
    // owner index below. The unique Name index is what makes a second row of the same name fail.
    d.IndexDefs().Add("zbPrimaryIdx", "ObjectId", ixPrimary | ixUnique);
    d.IndexDefs().Add("zbOwnerIdx", "OwnerId;RelationId", 0);
    d.IndexDefs().Add("zbIndex1", "Name", ixUnique);
    Db->CreateTable(name, d.FieldDefs(), d.IndexDefs());
  }
  void CreateLinkTable(const std::string& name) {
    zb::TTableDefs d;
    Define({{"Id", ftAutoInc, 0},
            {"OwnerId", ftInteger, 0},
            {"ObjectId", ftInteger, 0},
            {"RelationId", ftInteger, 0}},
           d);
    // The name "Primary" is an SQL keyword, so it also checks that the adapter copes with such a
    // name.
    d.IndexDefs().Add("Primary", "Id", ixPrimary);
    d.IndexDefs().Add("IDS_INDEX", "OwnerId;ObjectId;RelationId", 0);
    Db->CreateTable(name, d.FieldDefs(), d.IndexDefs());
  }
  // Needs the class table "Person". Returns the key read back after Post, when the database has
  // assigned it; an owner of 0 leaves OwnerId Null. A name already present raises EDatabaseError.
  int32_t AddPerson(const std::string& name, int32_t owner = 0) {
    TzbDataSetPtr t = Db->OpenTable("Person", false, "");
    t->Append();
    t->FieldByName("Name")->SetAsString(name);
    t->FieldByName("ClassId")->SetAsInteger(1);
    if (owner) t->FieldByName("OwnerId")->SetAsInteger(owner);
    t->Post();
    return t->FieldByName("ObjectId")->AsInteger();
  }

  // Declared before the adapter, so it is destroyed after it: the adapter is released while the
  // directory object still exists.
  nvltest::TempDir FDir;
  std::string FFile;
  zbtest::TAdapterPtr FOwner;
  // Not owned: it points at the adapter held by FOwner and is valid as long as that is.
  IDatabaseAdapter* Db = nullptr;
};

TEST_F(AdapterContract, EveryFieldTypeKeepsDefinitionValuesAndNulls) {
  // Id and S must stay in front: the second row below fills just these two, and the Null check
  // starts at index 2.
  const std::vector<Column> cols = {
      {"Id", ftAutoInc, 0},   {"S", ftString, 10, true}, {"C", ftFixedChar, 4}, {"W", ftWideString, 6},
      {"G", ftGuid, 38},      {"I16", ftSmallint, 0},    {"I32", ftInteger, 0}, {"U16", ftWord, 0},
      {"I64", ftLargeint, 0}, {"B", ftBoolean, 0},       {"F", ftFloat, 0},     {"M", ftCurrency, 0},
      {"N", ftBCD, 4},        {"D", ftDate, 0},          {"T", ftTime, 0},      {"DT", ftDateTime, 0},
      {"TS", ftTimeStamp, 0}, {"BY", ftBytes, 4},        {"VB", ftVarBytes, 8}, {"BL", ftBlob, 0},
      {"ME", ftMemo, 0},      {"GR", ftGraphic, 0},      {"FM", ftFmtMemo, 0},  {"TB", ftTypedBinary, 0},
  };
  zb::TTableDefs defs;
  Define(cols, defs);
  Db->CreateTable("AllTypes", defs.FieldDefs(), defs.IndexDefs());

  TzbDataSetPtr t = Db->OpenTable("AllTypes", false, "");
  // An assertion that stops the test, because the loop below indexes the definitions by position.
  ASSERT_EQ(t->FieldDefs().Count(), static_cast<int32_t>(cols.size()));
  for (size_t i = 0; i < cols.size(); ++i) {
    const TFieldDef* d = t->FieldDefs()[static_cast<int32_t>(i)];
    EXPECT_EQ(d->Name, cols[i].Name);
    EXPECT_EQ(d->DataType, cols[i].Type) << cols[i].Name;
    EXPECT_EQ(d->Size, cols[i].Size) << cols[i].Name;
    EXPECT_EQ(d->Required, cols[i].Required) << cols[i].Name;
  }

  const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 7, 250);
  t->Append();
  t->FieldByName("S")->SetAsString("ЖЖЖЖЖЖЖЖЖЖ");  // ten characters, twenty bytes
  t->FieldByName("C")->SetAsString("ab");
  // Six characters, which fill the column's size exactly although they take more bytes in UTF-8.
  t->FieldByName("W")->SetValue(Variant(std::u16string(u"Über€!")));
  t->FieldByName("G")->SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // The integer fields take the ends of their ranges, where a narrower or wrongly signed
  // conversion would show.
  t->FieldByName("I16")->SetAsInteger(-32768);
  t->FieldByName("I32")->SetAsInteger(INT_MIN);
  t->FieldByName("U16")->SetAsInteger(65535);
  t->FieldByName("I64")->SetAsLargeInt(INT64_MAX);
  t->FieldByName("B")->SetAsBoolean(true);
  t->FieldByName("F")->SetAsFloat(1e-300);
  t->FieldByName("M")->SetAsFloat(1.2345);
  t->FieldByName("N")->SetAsFloat(2.0);
  t->FieldByName("D")->SetAsDateTime(EncodeDate(1, 1, 1));
  t->FieldByName("T")->SetAsDateTime(EncodeTime(23, 59, 59, 999));
  t->FieldByName("DT")->SetAsDateTime(when);
  t->FieldByName("TS")->SetAsDateTime(when);
  // Zero bytes inside and fewer bytes than the column holds, as in the next line, show that length
  // is kept and nothing is cut or padded.
  static_cast<TBytesField*>(t->FieldByName("BY"))->SetBytes({1, 0, 2, 255});
  static_cast<TBytesField*>(t->FieldByName("VB"))->SetBytes({9, 0, 9});
  t->FieldByName("BL")->SetAsString(std::string("a\0b", 3));
  t->FieldByName("ME")->SetAsString("многострочный\r\nтекст");
  t->FieldByName("GR")->SetAsString("png");
  t->FieldByName("FM")->SetAsString("{\\rtf}");
  t->FieldByName("TB")->SetAsString("typed");
  t->Post();
  const int32_t id = t->FieldByName("Id")->AsInteger();
  EXPECT_EQ(id, 1);
  t->Append();
  // Empty text is a value and not Null, so the required column accepts it; the last check of this
  // test confirms that the file holds ''.
  t->FieldByName("S")->SetAsString("");
  t->Post();

  // Opened after both posts, so it reads stored rows and not the values still held by the data set
  // that wrote them.
  TzbDataSetPtr r = Db->OpenTable("AllTypes", true, "");
  ASSERT_TRUE(r->Locate("Id", Variant(id), 0));
  for (size_t i = 0; i < cols.size(); ++i) {
    TField* a = t->FieldByName(cols[i].Name);
    TField* b = r->FieldByName(cols[i].Name);
    // The writing data set stands on the second row after its last Append, so it has to return to
    // the first before the fields are compared.
    ASSERT_TRUE(t->Locate("Id", Variant(id), 0));
    EXPECT_EQ(b->AsString(), a->AsString()) << cols[i].Name;
    EXPECT_FALSE(b->IsNull()) << cols[i].Name;
  }
  EXPECT_EQ(r->FieldByName("S")->AsString(), "ЖЖЖЖЖЖЖЖЖЖ");
  EXPECT_EQ(r->FieldByName("W")->Value().AsWideString(), u"Über€!");
  EXPECT_EQ(r->FieldByName("I64")->AsLargeInt(), INT64_MAX);
  // Compared with a tolerance of a few last bits, since the value went through a text with
  // milliseconds.
  EXPECT_DOUBLE_EQ(r->FieldByName("DT")->AsDateTime(), when);
  EXPECT_EQ(r->FieldByName("BL")->AsString(), std::string("a\0b", 3));
  r->Next();
  EXPECT_EQ(r->FieldByName("Id")->AsInteger(), 2);
  for (size_t i = 2; i < cols.size(); ++i)
    EXPECT_TRUE(r->FieldByName(cols[i].Name)->IsNull()) << cols[i].Name;

  // What reached the file: storage classes and ISO-8601 texts.
  EXPECT_EQ(Oracle(FFile,
                   "SELECT typeof(S)||typeof(I64)||typeof(B)||typeof(F)||typeof(N)||typeof(D)||typeof(BL)"
                   " FROM AllTypes WHERE Id = 1"),
            "textintegerintegerrealrealtextblob");
  // In SQL the || operator yields NULL when one operand is NULL, so a single missing value would
  // spoil the whole text.
  EXPECT_EQ(Oracle(FFile, "SELECT B||' '||D||' '||T||' '||DT||' '||TS FROM AllTypes WHERE Id = 1"),
            "1 0001-01-01 23:59:59.999 2024-02-29 13:45:07.250 2024-02-29 13:45:07.250");
  // SQLite's length counts characters of a text, hence 10 for the twenty bytes of S.
  EXPECT_EQ(Oracle(FFile, "SELECT length(S)||','||length(W) FROM AllTypes WHERE Id = 1"), "10,6");
  // quote tells the cases apart: empty text gives '' and a missing value gives NULL.
  EXPECT_EQ(Oracle(FFile, "SELECT quote(S) FROM AllTypes WHERE Id = 2"), "''");
}

// Size limits characters, not bytes or UTF-16 units: three emoji take 12 bytes or 6 units and
// still fit a size of 3, while a fourth is refused.
TEST_F(AdapterContract, TextLongerThanItsColumnIsRefusedNotCut) {
  zb::TTableDefs defs;
  Define({{"Id", ftAutoInc, 0}, {"S", ftString, 3}, {"W", ftWideString, 3}}, defs);
  Db->CreateTable("T", defs.FieldDefs(), defs.IndexDefs());
  TzbDataSetPtr t = Db->OpenTable("T", false, "");
  struct Case {
    const char* Field;
    Variant Value;
    bool Accepted;
  } cases[] = {
      {"S", Variant("abc"), true},
      {"S", Variant("abcd"), false},
      {"S", Variant("жжж"), true},
      {"S", Variant("жжжж"), false},
      {"S", Variant("😀😀😀"), true},
      {"S", Variant("😀😀😀😀"), false},
      {"W", Variant(std::u16string(u"жжж")), true},
      {"W", Variant(std::u16string(u"жжжж")), false},
  };
  int32_t accepted = 0;
  for (const Case& c : cases) {
    t->Append();
    // Outside the try block on purpose of the contract: setting a long value succeeds, and the
    // refusal comes at Post.
    t->FieldByName(c.Field)->SetValue(c.Value);
    if (c.Accepted) {
      t->Post();
      ++accepted;
      EXPECT_EQ(t->FieldByName(c.Field)->Value().AsWideString(), c.Value.AsWideString())
          << c.Value.AsString();
    } else {
      try {
        t->Post();
        FAIL() << c.Value.AsString();
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.BareMessage(), std::string("Значение поля \"") + c.Field + "\" длиннее 3 символов");
      }
      // A refused Post leaves the new row pending; it is dropped here so that the next case begins
      // with a fresh one.
      t->Cancel();
    }
  }
  // Four of the eight cases are accepted, and the refused ones leave no row behind.
  EXPECT_EQ(t->RecordCount(), accepted);
}

// SQLite keeps index names unique across the whole database, not per table. Two tables with the
// same index names therefore show that the adapter accepts this and still reports the names it was
// given.
TEST_F(AdapterContract, IndexSetsOfTheObjectLayoutOnTwoTablesEach) {
  CreateClassTable("Person");
  CreateClassTable("Shop");
  CreateLinkTable("Items");
  CreateLinkTable("Owners");
  // Created as "Person", so table names are matched without regard to case.
  EXPECT_TRUE(Db->TableExists("person"));
  EXPECT_FALSE(Db->TableExists("Nobody"));
  struct Expect {
    std::string Table, Name, Fields;
    TIndexOptions Options;
  };
  // One table of each layout stands for both: Shop is compared with the Person entries and Owners
  // with the Items entries.
  const std::vector<Expect> want = {
      {"Person", "zbPrimaryIdx", "ObjectId", ixPrimary | ixUnique},
      {"Person", "zbOwnerIdx", "OwnerId;RelationId", 0},
      {"Person", "zbIndex1", "Name", ixUnique},
      {"Items", "Primary", "Id", ixPrimary},
      {"Items", "IDS_INDEX", "OwnerId;ObjectId;RelationId", 0},
  };
  for (const std::string table : {"Person", "Shop", "Items", "Owners"}) {
    TzbDataSetPtr t = Db->OpenTable(table, true, "");
    const bool link = table == "Items" || table == "Owners";
    std::vector<Expect> got;
    for (int32_t i = 0; i < t->IndexDefs().Count(); ++i) {
      const TIndexDef* d = t->IndexDefs()[i];
      got.push_back({link ? "Items" : "Person", d->Name, d->Fields, d->Options});
    }
    std::vector<Expect> expected;
    for (const Expect& e : want)
      if ((e.Table == "Items") == link) expected.push_back(e);
    // Stops before the loop below could read past the shorter list; after that the order of the
    // indexes counts too.
    ASSERT_EQ(got.size(), expected.size()) << table;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, expected[i].Name) << table;
      EXPECT_EQ(got[i].Fields, expected[i].Fields) << table;
      EXPECT_EQ(got[i].Options, expected[i].Options) << table << " " << got[i].Name;
    }
  }
  // The unique index holds.
  AddPerson("Ann");
  EXPECT_THROW(AddPerson("Ann"), EDatabaseError);
}

TEST_F(AdapterContract, RowsAppendLocateEditDelete) {
  CreateClassTable("Person");
  TzbDataSetPtr t = Db->OpenTable("Person", false, "");
  EXPECT_TRUE(t->IsEmpty());
  std::vector<int32_t> ids;
  for (const char* n : {"Ann", "Bob", "Cy"}) {
    t->Append();
    t->FieldByName("Name")->SetAsString(n);
    t->Post();
    ids.push_back(t->FieldByName("ObjectId")->AsInteger());
    EXPECT_EQ(t->FieldByName("Name")->AsString(), n);
    // A Post made outside a transaction is complete by itself and leaves none open.
    EXPECT_FALSE(Db->InTransaction());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(t->Locate("ObjectId", Variant(2), 0));
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Bob");
  EXPECT_FALSE(t->Locate("ObjectId", Variant(99), 0));
  // A search without a match keeps the current row.
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Bob");
  ASSERT_TRUE(t->Locate("Name", Variant("cy"), loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("ObjectId")->AsInteger(), 3);
  ASSERT_TRUE(t->Locate("Name", Variant("A"), loPartialKey));
  EXPECT_EQ(t->FieldByName("ObjectId")->AsInteger(), 1);
  // A Null key finds rows whose field is Null; all three owners are, so the first row is the
  // match.
  ASSERT_TRUE(t->Locate("OwnerId", Variant::Null(), 0));
  EXPECT_EQ(t->FieldByName("ObjectId")->AsInteger(), 1);

  ASSERT_TRUE(t->Locate("ObjectId", Variant(2), 0));
  t->Edit();
  t->FieldByName("Name")->SetAsString("Bobby");
  t->Post();
  EXPECT_EQ(Oracle(FFile, "SELECT Name FROM Person ORDER BY ObjectId"), "Ann|Bobby|Cy");
  t->Delete();
  // After a delete the data set stands on the row that followed, here Cy.
  EXPECT_EQ(t->FieldByName("ObjectId")->AsInteger(), 3);
  EXPECT_EQ(Oracle(FFile, "SELECT ObjectId FROM Person"), "1|3");
  // Keys are never used again.
  t->Last();
  t->Delete();
  // Only row 1 is left, so a plain SQLite rowid would continue with 2; the autoincrement key goes
  // on to 4.
  EXPECT_EQ(AddPerson("Dee"), 4);
  t->First();
  // The walk also meets Dee, which AddPerson wrote through another data set while this one was
  // open.
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Ann");
  t->Next();
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "Dee");
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecordCount(), 2);
  // A filtered table shows its rows only.
  TzbDataSetPtr f = Db->OpenTable("Person", true, "\"Name\" = 'Dee'");
  EXPECT_EQ(f->RecordCount(), 1);
  EXPECT_EQ(f->FieldByName("ObjectId")->AsInteger(), 4);
  EXPECT_FALSE(f->CanModify());
  // Both attempts on the read-only table must fail without removing the row or leaving a
  // transaction open, as the last two checks show.
  EXPECT_THROW(f->Edit(), EDatabaseError);
  EXPECT_THROW(f->Delete(), EDatabaseError);
  EXPECT_EQ(f->RecordCount(), 1);
  EXPECT_FALSE(Db->InTransaction());
}

TEST_F(AdapterContract, TwoDataSetsAndExecQuerySeeEachOther) {
  CreateClassTable("Person");
  TzbDataSetPtr a = Db->OpenTable("Person", false, "");
  TzbDataSetPtr b = Db->OpenTable("Person", false, "");
  for (const char* n : {"Ann", "Bob", "Cy"}) {
    a->Append();
    a->FieldByName("Name")->SetAsString(n);
    a->Post();
  }
  // This data set was opened while the table was empty, and still finds the rows added since.
  b->First();
  EXPECT_EQ(b->FieldByName("Name")->AsString(), "Ann");
  b->Next();
  EXPECT_EQ(b->FieldByName("Name")->AsString(), "Bob");
  // b edits what a shows; a sees it when it moves.
  b->Edit();
  b->FieldByName("Name")->SetAsString("Robert");
  b->Post();
  ASSERT_TRUE(a->Locate("ObjectId", Variant(2), 0));
  EXPECT_EQ(a->FieldByName("Name")->AsString(), "Robert");
  // An edit starts from the row as it is now.
  a->Edit();
  EXPECT_EQ(a->FieldByName("Name")->AsString(), "Robert");
  a->Cancel();
  Db->ExecQuery("DELETE FROM \"Person\" WHERE \"ObjectId\" = 2");
  b->First();
  b->Next();
  // Rows 1 and 3 remain after the statement, so the second one is now Cy.
  EXPECT_EQ(b->FieldByName("Name")->AsString(), "Cy");
  EXPECT_FALSE(a->Locate("ObjectId", Variant(2), 0));
  a->First();
  a->Next();
  a->Next();
  // Two steps past the first row reach the end, which shows that the deleted row is not visited.
  EXPECT_TRUE(a->Eof());
  EXPECT_EQ(a->RecordCount(), 2);
  // An edit of a row another data set deleted fails.
  ASSERT_TRUE(a->Locate("ObjectId", Variant(3), 0));
  Db->ExecQuery("DELETE FROM \"Person\" WHERE \"ObjectId\" = 3");
  // The failure comes at Edit, which reads the row again, and not only when the change would be
  // posted.
  EXPECT_THROW(a->Edit(), EDatabaseError);
  // One statement per text.
  EXPECT_THROW(Db->ExecQuery("DELETE FROM \"Person\"; DROP TABLE \"Person\""), EDatabaseError);
  // The refused text must not have run its second statement, or the table would be gone.
  EXPECT_TRUE(Db->TableExists("Person"));
}

TEST_F(AdapterContract, QueriesWithDuplicateColumnsCountAndAScrollingMaster) {
  CreateClassTable("Person");
  CreateClassTable("Pet");
  const int32_t ann = AddPerson("Ann"), bob = AddPerson("Bob");
  {
    // The block ends the life of this data set before the queries start.
    TzbDataSetPtr pets = Db->OpenTable("Pet", false, "");
    // The first pair is spelled out so that the compiler can deduce the list's type; the others
    // convert to it.
    for (auto [name, owner] : {std::pair{"Rex", ann}, {"Tom", ann}, {"Kit", bob}}) {
      pets->Append();
      pets->FieldByName("Name")->SetAsString(name);
      pets->FieldByName("OwnerId")->SetAsInteger(owner);
      pets->Post();
    }
  }
  TzbDataSetPtr q = Db->OpenQuery(
      "SELECT p.\"ObjectId\", p.\"Name\", x.\"ObjectId\", x.\"Name\" FROM \"Person\" p JOIN \"Pet\" x "
      "ON x.\"OwnerId\" = p.\"ObjectId\" ORDER BY x.\"ObjectId\"",
      nullptr, false);
  ASSERT_EQ(q->FieldCount(), 4);
  // A repeated column name gets a suffix, so that fields can still be found by name: the second
  // ObjectId becomes ObjectId_1.
  EXPECT_EQ(q->Fields()[2]->FieldName, "ObjectId_1");
  EXPECT_EQ(q->Fields()[3]->FieldName, "Name_1");
  EXPECT_EQ(q->Fields()[1]->DataType(), ftString);
  EXPECT_EQ(q->RecordCount(), 3);
  q->Last();
  EXPECT_EQ(q->Fields()[1]->AsString(), "Bob");
  // Pets are ordered by key, so the last row is Kit with its owner Bob.
  EXPECT_EQ(q->Fields()[3]->AsString(), "Kit");
  EXPECT_FALSE(q->CanModify());
  EXPECT_THROW(q->Edit(), EDatabaseError);

  TzbDataSetPtr n = Db->OpenQuery("SELECT Count(\"ObjectId\") FROM \"Pet\"", nullptr, false);
  EXPECT_EQ(n->Fields()[0]->AsInteger(), 3);

  TzbDataSetPtr people = Db->OpenTable("Person", true, "");
  TComponentPtr<TDataSource> src = CreateUnowned<TDataSource>();
  src->SetDataSet(people.get());
  // The parameter :ObjectId takes its value from the field of that name in the current row of the
  // master behind the data source.
  TzbDataSetPtr detail = Db->OpenQuery(
      "SELECT \"Name\" FROM \"Pet\" WHERE \"OwnerId\" = :ObjectId ORDER BY \"Name\"", src.get(), false);
  // Starts at the first row on each call, so the result does not depend on where the last walk
  // ended.
  auto names = [&] {
    std::string r;
    for (detail->First(); !detail->Eof(); detail->Next()) r += detail->Fields()[0]->AsString() + ",";
    return r;
  };
  EXPECT_EQ(names(), "Rex,Tom,");
  people->Next();
  // Moving the master to Bob is enough; the detail is not reopened by hand.
  EXPECT_EQ(names(), "Kit,");
  people->First();
  // Read without calling First: the detail stands on its first row again once the master has
  // moved.
  EXPECT_EQ(detail->Fields()[0]->AsString(), "Rex");
  EXPECT_EQ(detail->RecordCount(), 2);
  detail.reset();
  // A missing table is reported when the query is opened, not at the first read.
  EXPECT_THROW(Db->OpenQuery("SELECT * FROM \"Nowhere\"", nullptr, false), EDatabaseError);
}

TEST_F(AdapterContract, QueryResultsAreSearchedAndNumberedLikeTables) {
  CreateClassTable("Person");
  // The keys are 1 to 4 in this order. The unique index accepts both bob and Bob, so it compares
  // with case.
  for (const char* name : {"Ann", "bob", "Bob", "Carla"}) AddPerson(name);
  TzbDataSetPtr q = Db->OpenQuery("SELECT \"ObjectId\", \"Name\" FROM \"Person\" ORDER BY \"ObjectId\"", nullptr,
                                  false);
  struct Case {
    const char* Field;
    Variant Value;
    TLocateOptions Options;
    int64_t RecNo;  // 0: not found
  };
  // Ignoring case, "BOB" finds row 2 because bob comes before Bob. The text "4" also finds the
  // integer key 4.
  const Case cases[] = {{"Name", Variant("Bob"), 0, 3},
                        {"Name", Variant("BOB"), 0, 0},
                        {"Name", Variant("BOB"), loCaseInsensitive, 2},
                        {"Name", Variant("Car"), 0, 0},
                        {"Name", Variant("Car"), loPartialKey, 4},
                        {"ObjectId", Variant(int32_t{2}), 0, 2},
                        {"ObjectId", Variant("4"), 0, 4},
                        {"ObjectId", Variant(int32_t{9}), 0, 0}};
  for (const Case& c : cases) {
    // Each case starts from row 1, so a miss can be recognized by a record number that is still 1.
    q->First();
    EXPECT_EQ(q->Locate(c.Field, c.Value, c.Options), c.RecNo != 0) << c.Field << " " << VarToStr(c.Value);
    EXPECT_EQ(q->RecNo(), c.RecNo != 0 ? c.RecNo : 1) << c.Field << " " << VarToStr(c.Value);
  }
  q->First();
  // Returns the ObjectId of the row it finds, or Null when there is none.
  EXPECT_EQ(VarToStr(q->Lookup("Name", Variant("Carla"), "ObjectId")), "4");
  EXPECT_TRUE(q->Lookup("Name", Variant("Nobody"), "ObjectId").IsNull());
  EXPECT_EQ(q->RecNo(), 1) << "Lookup does not move";
}

TEST_F(AdapterContract, CreateTableReplacesAnExistingTable) {
  CreateClassTable("Person");
  AddPerson("Ann");
  AddPerson("Bob");
  zb::TTableDefs d;
  Define({{"Id", ftAutoInc, 0}, {"Title", ftString, 5}}, d);
  // The same name with other fields and no indexes: the old definition, rows and indexes all have
  // to go.
  Db->CreateTable("Person", d.FieldDefs(), d.IndexDefs());
  TzbDataSetPtr t = Db->OpenTable("Person", false, "");
  EXPECT_EQ(t->FieldDefs().Count(), 2);
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->IndexDefs().Count(), 0);
  // Asks the schema itself, since an index left behind would not show in the adapter's definitions
  // alone.
  EXPECT_EQ(Oracle(FFile, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Person'"),
            "0");
}

TEST_F(AdapterContract, CloneTableCopiesInOneStepOrLeavesNoTable) {
  const std::string other = FDir.File("source.db");
  zbtest::TAdapterPtr src = OpenSQLiteAdapter(other);
  zb::TTableDefs d;
  Define({{"ObjectId", ftAutoInc, 0}, {"Name", ftString, 20, true}, {"Born", ftDate, 0}}, d);
  src->CreateTable("Person", d.FieldDefs(), d.IndexDefs());
  {
    TzbDataSetPtr t = src->OpenTable("Person", false, "");
    for (const char* n : {"Ann", "Bob", "Cy"}) {
      t->Append();
      t->FieldByName("Name")->SetAsString(n);
      t->FieldByName("Born")->SetAsDateTime(EncodeDate(1990, 1, 2));
      t->Post();
    }
    ASSERT_TRUE(t->Locate("ObjectId", Variant(2), 0));
    t->Delete();  // ids 1 and 3 remain and keep their values
  }
  {
    TzbDataSetPtr rows = src->OpenTable("Person", true, "");
    // Added after the source table was made, so the copy takes its indexes from the definitions
    // passed in and not from the source.
    d.IndexDefs().Add("zbPrimaryIdx", "ObjectId", ixPrimary | ixUnique);
    Db->CloneTable(*rows, "Person", d.FieldDefs(), d.IndexDefs());
  }
  EXPECT_FALSE(Db->InTransaction());
  // Key 3 is not renumbered to 2 although the source has a gap there.
  EXPECT_EQ(Oracle(FFile, "SELECT ObjectId||Name||Born FROM Person ORDER BY ObjectId"),
            "1Ann1990-01-02|3Cy1990-01-02");
  {
    TzbDataSetPtr t = Db->OpenTable("Person", false, "");
    t->Append();
    t->FieldByName("Name")->SetAsString("Dee");
    t->Post();
    // Numbering continues after the highest copied key, 3.
    EXPECT_EQ(t->FieldByName("ObjectId")->AsInteger(), 4);
  }

  // A copy that fails midway (the third row breaks a unique index) leaves no table.
  {
    // The source now holds Ann, Cy and Ann again, so two rows are copied before the unique index
    // refuses the third.
    TzbDataSetPtr t = src->OpenTable("Person", false, "");
    t->Append();
    t->FieldByName("Name")->SetAsString("Ann");
    t->Post();
  }
  zb::TTableDefs u;
  Define({{"ObjectId", ftAutoInc, 0}, {"Name", ftString, 20, true}, {"Born", ftDate, 0}}, u);
  u.IndexDefs().Add("zbIndex1", "Name", ixUnique);
  // Run once alone and once inside the caller's transaction: the failed copy has to undo its own
  // work and yet leave the caller's transaction open.
  for (bool inTransaction : {false, true}) {
    if (inTransaction) Db->StartTransaction();
    TzbDataSetPtr rows = src->OpenTable("Person", true, "");
    EXPECT_THROW(Db->CloneTable(*rows, "Copy", u.FieldDefs(), u.IndexDefs()), EDatabaseError);
    EXPECT_FALSE(Db->TableExists("Copy"));
    EXPECT_EQ(Db->InTransaction(), inTransaction);
    if (inTransaction) Db->RollbackTransaction();
  }
  // Ann, Cy and Dee are still there, so neither the failures nor the rollback touched the other
  // table.
  EXPECT_EQ(Oracle(FFile, "SELECT count(*) FROM Person"), "3");
}

TEST_F(AdapterContract, TransactionsFollowSQLitesOwnState) {
  CreateClassTable("Person");
  EXPECT_FALSE(Db->InTransaction());
  Db->StartTransaction();
  EXPECT_TRUE(Db->InTransaction());
  AddPerson("Ann");
  Db->RollbackTransaction();
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Oracle(FFile, "SELECT count(*) FROM Person"), "0");
  Db->StartTransaction();
  AddPerson("Bob");
  Db->CommitTransaction();
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Oracle(FFile, "SELECT Name FROM Person"), "Bob");
  // A rollback made without the adapter reads as rolled back.
  Db->StartTransaction();
  // Ends the transaction behind the adapter's back; a flag kept by the adapter would still say
  // that one is open.
  Db->ExecQuery("ROLLBACK");
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_THROW(Db->CommitTransaction(), EDatabaseError);
}

TEST_F(AdapterContract, ParametersBusyDatabaseAndReadOnly) {
  // Set up but not opened, so that the error of OpenDatabase can be caught on its own.
  zbtest::TAdapterPtr none = zbtest::OpenSQLite("", {}, false);
  try {
    none->OpenDatabase();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Не задан параметр Database адаптера SQLite");
  }
  EXPECT_THROW(none->OpenTable("T", true, ""), EDatabaseError);
  // Bad values are refused while the parameters are set up, as the database is not opened in these
  // two calls.
  EXPECT_THROW(zbtest::OpenSQLite(FFile, {"BusyTimeout=soon"}, false), Exception);
  EXPECT_THROW(zbtest::OpenSQLite(FFile, {"ReadOnly=maybe"}, false), Exception);

  CreateClassTable("Person");
  // An unknown parameter is ignored, and the short timeout keeps the wait below brief.
  zbtest::TAdapterPtr other = zbtest::OpenSQLite(FFile, {"BusyTimeout=30", "Unknown=1"});
  Db->StartTransaction();
  try {
    // Fails at the start and not at the first write, so starting a transaction already takes the
    // write lock that Db holds.
    other->StartTransaction();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "База данных занята, время ожидания 30 мс истекло: database is locked");
  }
  EXPECT_FALSE(other->InTransaction());
  Db->CommitTransaction();

  zbtest::TAdapterPtr ro = zbtest::OpenSQLite(FFile, {"ReadOnly=True"});
  TzbDataSetPtr t = ro->OpenTable("Person", false, "");
  // The table was asked for as writable, but the connection's read-only setting prevails.
  EXPECT_FALSE(t->CanModify());
  EXPECT_THROW(ro->ExecQuery("DELETE FROM \"Person\""), EDatabaseError);
  // A read-only open does not create a missing file.
  EXPECT_THROW(zbtest::OpenSQLite(FDir.File("missing.db"), {"ReadOnly=1"}), EDatabaseError);

  // The file name is never read as a URI.
  {
    const auto cwd = std::filesystem::current_path();
    // The name has to be passed without a directory in front to look like a URI, so the file is
    // created in the current directory, which is restored afterwards.
    std::filesystem::current_path(FDir.Path());
    zbtest::TAdapterPtr uri = zbtest::OpenSQLite("file:uri.db?mode=ro");
    // Read as a URI, the name would mean a read-only uri.db and this statement could not succeed.
    uri->ExecQuery("CREATE TABLE T (A INTEGER)");
    uri.reset();
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(FileExists(FDir.File("file:uri.db?mode=ro")));
  }

  // The headless connection dialog changes nothing.
  TStringList lines;
  lines.Add("Database=x");
  // EditConnection is called on the adapter class; the cast is valid because SetUp took Db from an
  // object of that class.
  EXPECT_FALSE(static_cast<zb::TzbCustomDatabaseAdapter*>(Db)->EditConnection(lines));
  EXPECT_EQ(lines.Text(), "Database=x\r\n");
  zb::TTableDefs bad;
  // A field type the adapter has no column for makes CreateTable fail.
  bad.FieldDefs().Add("X", ftADT, 0);
  EXPECT_THROW(Db->CreateTable("Bad", bad.FieldDefs(), bad.IndexDefs()), EDatabaseError);
  // The double quote is the delimiter that the statements in these tests put around their names.
  EXPECT_EQ(Db->GetQuerySyntaxParams().LeftTableDelimiter, "\"");
  EXPECT_EQ(Db->GetQuerySyntaxParams().RightFieldDelimiter, "\"");
}

}  // namespace
