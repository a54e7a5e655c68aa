// The table transfers: copy, restructure, batch move, import and export, and
// the SQL script of a real table; and maintenance by copying over tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMainTableSQL.h"
#include "nivoladb/types/NVLConverts.h"
#include "platform/rtl/DateUtils.h"
#include "tests/support/FakeDataSet.h"
#include "tests/support/TableFixture.h"

using nvl::TNVLTable;
using nvltest::CodeOf;

namespace {

// The binary mode keeps line ends untouched, so two results can be compared byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs every test on an on-disk database, because several tests compare the bytes of FFile or
// reach the same file through another path or component.
class Transfer : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Disk);
    // The tests that watch nvl::frmWait set this back to false before they start an operation.
    HeldDatabase()->SilentMode = true;
  }

  // PEOPLE (ID integer primary key, NAME string 20, CODE string 10) with
  // `rows` rows: ID i, NAME "n<i>", CODE the i-th of `codes` (cycled) or "c<i>".
  TNVLTable* People(const std::string& name, int rows, const std::vector<std::string>& codes = {}) {
    TNVLTable* t = NewTable(name);
    t->AdvFieldDefs().Add("ID", nvl::aftInteger, 0, true);
    t->AdvFieldDefs().Add("NAME", nvl::aftString, 20, false);
    t->AdvFieldDefs().Add("CODE", nvl::aftString, 10, false);
    t->AdvIndexDefs().Add("PK", "ID", vcl::ixPrimary);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= rows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("NAME")->SetAsString("n" + std::to_string(i));
      // An empty `codes` has to be tested first, since the modulo would divide by zero. With {"a",
      // "b", "a"} row 4 takes index 3 % 3 = 0, "a", and row 5 takes "b".
      t->FieldByName("CODE")->SetAsString(codes.empty() ? "c" + std::to_string(i)
                                                        : codes[static_cast<size_t>(i - 1) % codes.size()]);
      t->Post();
    }
    // The table is handed back closed. Rows opens it for itself, and callers that need a cursor
    // call Open.
    t->Close();
    return t;
  }

  // Every row as "f1|f2|...", in the order of the current index.
  static std::vector<std::string> Rows(TNVLTable& t) {
    // The active state is remembered and restored, so a check with Rows does not change what the
    // next step of a test starts from.
    const bool was = t.Active();
    if (!was) t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      // A null is written as "<null>" so that it cannot be mistaken for an empty string.
      for (int32_t i = 0; i < t.FieldCount(); ++i)
        row += (i ? "|" : "") + (t.Fields()[i]->IsNull() ? std::string("<null>") : t.Fields()[i]->AsString());
      out.push_back(row);
    }
    if (!was) t.Close();
    return out;
  }

  // Despite its name this leaves the table closed: it makes a component for an existing table and,
  // if asked, points it at another database. Rows or the caller opens it.
  TNVLTable* Open(const std::string& name, const std::string& database = std::string()) {
    TNVLTable* t = NewTable(name);
    if (!database.empty()) t->SetDatabaseName(database);
    return t;
  }
};

// Each copy is read back through a new component, so the comparison covers what was stored in the
// target and not the state of the source component.
TEST_F(Transfer, CopyIntoTheSameDatabaseMemoryAndAnotherFile) {
  TNVLTable* src = People("PEOPLE", 30);
  const std::vector<std::string> rows = Rows(*src);
  EXPECT_TRUE(src->CopyTable("COPY1", "", ""));
  EXPECT_EQ(Rows(*Open("COPY1")), rows);
  EXPECT_TRUE(src->CopyTable("COPY2", "MEMORY", ""));
  EXPECT_EQ(Rows(*Open("COPY2", "MEMORY")), rows);

  // The second file is registered under the name "OTHER" so that the copy can be read back by
  // database name, while CopyTable below is given the path of the file.
  auto* other = vcl::Create<nvl::TNVLDatabase>(nullptr);
  other->SetDatabaseName("OTHER");
  other->SetDatabaseFileName(Dir.File("other.nvl"));
  other->CreateDatabase();
  EXPECT_TRUE(src->CopyTable("COPY3", Dir.File("other.nvl"), ""));
  TNVLTable* copy3 = Open("COPY3", "OTHER");
  EXPECT_EQ(Rows(*copy3), rows);
  copy3->Open();
  EXPECT_EQ(copy3->AdvIndexDefs().GetCount(), 1) << "indexes are copied";
  copy3->Close();

  // Existing target without overwrite: 30448 naming it; with overwrite it is replaced.
  std::string message;
  // This short form raises when the target exists. The long form below passes true for overwrite
  // and then succeeds on the same name.
  EXPECT_EQ(CodeOf([&] { src->CopyTable("COPY1", "", ""); }, &message), 30448);
  EXPECT_NE(message.find("COPY1"), std::string::npos) << message;
  std::string log;
  bool go = true;
  EXPECT_TRUE(src->CopyTable("COPY1", log, go, "", "", false, true, true, 0, 100));
  // The replaced table must hold the 30 rows once. Rows added to the first copy instead would make
  // the lists differ.
  EXPECT_EQ(Rows(*Open("COPY1")), rows);
  // Created without an owner, so the test frees it.
  other->Free();
}

// Overwriting drops the target before it is filled, so a copy onto itself would lose its own
// source. Four spellings of the file times two of the table name are tried.
TEST_F(Transfer, CopyOntoItselfIsRefusedUnderEverySpellingAlsoWithOverwrite) {
  TNVLTable* src = People("PEOPLE", 5);
  const std::vector<std::string> rows = Rows(*src);
  // The link makes the same file reachable under a path that no comparison of path text would
  // match.
  ASSERT_EQ(::symlink(FFile.c_str(), Dir.File("link.nvl").c_str()), 0);
  // The empty string stands for the table's own database. The others are the plain path, a path
  // with a redundant "/./" and the symbolic link.
  for (const std::string& spelling : {std::string(), FFile, Dir.Path() + "/./data.nvl", Dir.File("link.nvl")}) {
    // The lower-case name must count as the same table, since table names are compared without
    // regard to case.
    for (const char* name : {"PEOPLE", "people"}) {
      SCOPED_TRACE(spelling + " " + name);
      std::string log;
      bool go = true;
      // With the flag before overwrite set to false the refusal is raised as 30447. With true, in
      // the next call, it comes back as a false result and a line in the log.
      EXPECT_EQ(CodeOf([&] { src->CopyTable(name, log, go, spelling, "", false, true, true, 0, 100); }), 30447);
      EXPECT_FALSE(src->CopyTable(name, log, go, spelling, "", true, true, true, 0, 100));
      EXPECT_NE(log.find("into it self"), std::string::npos);
      // Checked after both ways of refusing, as either could have touched the table before giving
      // up.
      EXPECT_EQ(Rows(*src), rows);
    }
  }
}

TEST_F(Transfer, CopyStoppedByTheUserReturnsFalse) {
  TNVLTable* src = People("PEOPLE", 50);
  // The copy goes on while the reported progress is below 20 and is told to stop from the first
  // report of 20 or more.
  src->OnCopyProgress = [](vcl::TObject*, int32_t p, bool& go) { go = p < 20; };
  std::string log;
  bool go = true;
  EXPECT_FALSE(src->CopyTable("COPY", log, go, "", "", false, false, true, 0, 100));
  // The stop also comes back through the caller's variable, so a caller that copies several tables
  // can tell a user's stop from other false results.
  EXPECT_FALSE(go);
  EXPECT_NE(log.find("Terminated by User."), std::string::npos);
}

TEST_F(Transfer, RestructureConvertsWhatItCanAndLogsTheRest) {
  // Three of the six codes are whole numbers. "x" and "7y" cannot be converted, and "7y" must not
  // be cut down to 7. The empty string is the remaining case.
  TNVLTable* t = People("PEOPLE", 6, {"12", "x", "-3", "", "7y", "40"});
  t->Open();
  t->Close();
  // Definition 2 is CODE, counted from zero in the order in which People adds the fields.
  t->RestructureFieldDefs().GetDef(2)->FieldType = nvl::aftInteger;
  // The size of 10 belonged to the string type. An integer field is declared with size 0, as ID is
  // in People.
  t->RestructureFieldDefs().GetDef(2)->Size = 0;
  std::string log;
  EXPECT_TRUE(t->RestructureTable(log));
  // Rows that fail to convert are kept with a null in that field, and the restructure still
  // returns true. Row 4 turns from an empty string into a null.
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"1|n1|12", "2|n2|<null>", "3|n3|-3", "4|n4|<null>", "5|n5|<null>",
                                                "6|n6|40"}));
  // The log counts records from 1, so the bad values "x" and "7y" appear as 2 and 5.
  EXPECT_NE(log.find("Record #2"), std::string::npos) << log;
  EXPECT_NE(log.find("Record #5"), std::string::npos) << log;
  // The rows travel through a second table during the work, so a list of one name shows that no
  // helper table was left.
  vcl::TStringList tables;
  HeldDatabase()->GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 1) << "the old table is gone";
}

// Three ways to fail run one after another on the same table, so each case also depends on the one
// before having restored it fully.
TEST_F(Transfer, ARestructureThatCannotFinishLeavesTheTableAsItWas) {
  TNVLTable* t = People("PEOPLE", 8, {"a", "b", "a"});
  const std::vector<std::string> rows = Rows(*t);
  // Lists the real tables of the database. A renamed original or a half-filled new table would
  // show up as an extra name.
  auto tableNames = [&] {
    vcl::TStringList list;
    HeldDatabase()->GetTablesList(list);
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
  };
  // A `code` of 0 means that the call returns false without raising. Any other value is the error
  // expected from it.
  struct {
    const char* name;
    std::function<void()> prepare;
    int32_t code;
  } cases[] = {
      {"a unique index over duplicates",
       [&] { t->RestructureIndexDefs().Add("UCODE", "CODE", vcl::ixUnique); }, 0},
      {"a stop", [&] { t->OnRestructureProgress = [](vcl::TObject*, int32_t, bool& go) { go = false; }; }, 0},
      {"a transaction", [&] { HeldDatabase()->StartTransaction(); }, 20180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t->Open();
    t->Close();
    c.prepare();
    std::string log;
    // Starts as true so that the false checked below must come from RestructureTable and not from
    // the initial value.
    bool result = true;
    // CodeOf takes the error, so the checks after it run for the raising case too.
    const int32_t code = CodeOf([&] { result = t->RestructureTable(log); });
    EXPECT_EQ(code, c.code) << log;
    if (c.code == 0) {
      EXPECT_FALSE(result);
    }
    // The transaction case leaves its transaction open after the refusal. It is ended here, before
    // the table is read and the next case begins.
    if (HeldDatabase()->InTransaction()) HeldDatabase()->Rollback();
    t->OnRestructureProgress = nullptr;
    // The component's own TableName changes while the original is renamed during the work, so it
    // has to be put back along with the table.
    EXPECT_EQ(t->TableName(), "PEOPLE");
    EXPECT_EQ(Rows(*t), rows);
    EXPECT_EQ(tableNames(), std::vector<std::string>{"PEOPLE"});
    t->Open();
    // One index means that PK survived and the unique index UCODE of the first case was not left
    // on the table.
    EXPECT_EQ(t->AdvIndexDefs().GetCount(), 1);
    t->Close();
  }
}

// Batch move against a model keyed by ID.
TEST_F(Transfer, BatchMoveModesAgainstAKeyedModel) {
  using Model = std::map<int, std::string>;
  // Six modes, with the destination present or absent and the keys overlapping or not, give 24
  // runs.
  const nvl::TNVLBatchMoveType modes[] = {nvl::bmtAppend, nvl::bmtAppendUpdate, nvl::bmtCopy,
                                          nvl::bmtDelete, nvl::bmtUpdate,       nvl::bmtSynchronize};
  // Numbers the tables S0, D0, S1, D1 and so on, so that no run meets rows of an earlier one in
  // the shared database.
  int run = 0;
  for (nvl::TNVLBatchMoveType mode : modes) {
    for (bool destPresent : {true, false}) {
      for (bool overlap : {true, false}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (destPresent ? " D present" : " D absent") +
                     (overlap ? " overlapping" : " disjoint"));
        const std::string sName = "S" + std::to_string(run), dName = "D" + std::to_string(run);
        ++run;
        // Source keys 1..6 (names "s<k>"); D keys 4..9 or 20..25 (names "d<k>").
        TNVLTable* s = People(sName, 0);
        Model source, dest;
        s->Open();
        for (int k = 1; k <= 6; ++k) {
          s->Append();
          s->FieldByName("ID")->SetAsInteger(k);
          s->FieldByName("NAME")->SetAsString("s" + std::to_string(k));
          s->Post();
          source[k] = "s" + std::to_string(k);
        }
        // With an absent destination this is just a name, and BatchMove has to create the table.
        // The overlap flag then makes no difference.
        TNVLTable* d = NewTable(dName);
        if (destPresent) {
          d = People(dName, 0);
          d->Open();
          // The overlapping range 4..9 shares the keys 4, 5 and 6 with the source. The range
          // 20..25 shares none.
          for (int k = overlap ? 4 : 20; k <= (overlap ? 9 : 25); ++k) {
            d->Append();
            d->FieldByName("ID")->SetAsInteger(k);
            d->FieldByName("NAME")->SetAsString("d" + std::to_string(k));
            d->Post();
            dest[k] = "d" + std::to_string(k);
          }
          d->Close();
        }
        // The expected rows start as the destination's and are changed by the rule of the mode.
        // For bmtCopy they start empty, so the old rows must vanish.
        Model want = dest;
        if (mode == nvl::bmtCopy) want.clear();
        for (const auto& [k, v] : source) {
          // For keys 4..9 in D, bmtAppendUpdate gives s1..s6 and d7..d9, and bmtUpdate gives
          // s4..s6 and d7..d9. bmtDelete leaves d7..d9. bmtAppend adds s1..s3 and keeps d4..d6,
          // because a found key matches none of the branches.
          const bool found = mode != nvl::bmtCopy && want.count(k);
          if (found && (mode == nvl::bmtAppendUpdate || mode == nvl::bmtUpdate || mode == nvl::bmtSynchronize))
            want[k] = v;
          else if (found && mode == nvl::bmtDelete)
            want.erase(k);
          else if (!found && mode != nvl::bmtDelete && mode != nvl::bmtUpdate)
            want[k] = v;
        }
        // Synchronizing also drops keys that the source lacks, here 7, 8 and 9. The erase returns
        // the next position, which is why the loop has no step of its own.
        if (mode == nvl::bmtSynchronize)
          for (auto it = want.begin(); it != want.end();) it = source.count(it->first) ? std::next(it) : want.erase(it);
        // The source is still open and standing on its last posted row, so the move must not
        // depend on where the cursor is.
        d->BatchMove(*s, mode, "");
        d->Close();
        d->SetIndexFieldNames("ID");
        Model got;
        // The open must succeed for every mode, so even bmtDelete and bmtUpdate have to leave an
        // existing, empty table when there was no destination.
        d->Open();
        for (d->First(); !d->Eof(); d->Next())
          got[d->FieldByName("ID")->AsInteger()] = d->FieldByName("NAME")->AsString();
        d->Close();
        s->Close();
        EXPECT_EQ(got, want);
      }
    }
  }
}

// A refused move must leave the destination as it was, which the last line checks for all three
// attempts together.
TEST_F(Transfer, BatchMoveRefusesItselfAndASourceWithoutTheKeyField) {
  TNVLTable* d = People("D", 4);
  const std::vector<std::string> rows = Rows(*d);
  EXPECT_EQ(CodeOf([&] { d->BatchMove(*d, nvl::bmtAppendUpdate, ""); }), 30681);
  // A different component with the name in lower case still refers to table D, so comparing the
  // component pointers would not be enough.
  TNVLTable* same = NewTable("d");
  EXPECT_EQ(CodeOf([&] { d->BatchMove(*same, nvl::bmtCopy, ""); }), 30681);
  // D is keyed by ID and this table has just NAME, so there is no value with which a row of D
  // could be looked up.
  TNVLTable* s = NewTable("NOKEY");
  s->AdvFieldDefs().Add("NAME", nvl::aftString, 20, false);
  s->CreateTable();
  s->Open();
  s->Append();
  s->FieldByName("NAME")->SetAsString("x");
  s->Post();
  EXPECT_THROW(d->BatchMove(*s, nvl::bmtAppendUpdate, ""), vcl::Exception);
  // Closed first, so that Rows opens the table again and reads it from the start after the failed
  // move.
  d->Close();
  EXPECT_EQ(Rows(*d), rows);
}

// The source is not an engine table, so the index definitions are handed over separately from the
// data set.
TEST_F(Transfer, ImportFromAnotherDataSetSkipsFieldlessIndexesAndNamesThePrimaryOne) {
  nvltest::TFakeDataSet fake(nullptr);
  fake.Columns = {{"ID", vcl::ftInteger, 0, false}, {"NAME", vcl::ftString, 20, false}};
  fake.Fill(25);
  vcl::TIndexDefs indexes(nullptr);
  // The primary index has no name here. The import must supply one, and the check below expects
  // "idxPrimaryKey".
  indexes.Add("", "ID", vcl::ixPrimary);
  // An index without a field list, as one over an expression would be. It cannot be rebuilt from
  // field names and is skipped.
  indexes.Add("EXPR", "", 0);
  TNVLTable* t = NewTable("IMPORTED");
  std::string log;
  // False here does not mean that nothing was imported: the table, its 25 rows and the other index
  // are all there afterwards.
  EXPECT_FALSE(t->ImportTable(fake, log, &indexes)) << "the skipped index is reported";
  EXPECT_NE(log.find("Cannot import index 'EXPR'. Index type is not supported, index skipped"), std::string::npos);
  t->Open();
  ASSERT_EQ(t->AdvIndexDefs().GetCount(), 1);
  EXPECT_EQ(t->AdvIndexDefs().GetDef(0)->Name, "idxPrimaryKey");
  EXPECT_EQ(t->RecordCount(), 25);
  t->First();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "r1");
  t->Close();

  // Export into another engine table.
  TNVLTable* dest = NewTable("EXPORTED");
  // `dest` has no field definitions of its own, so CreateTable can work just when ExportTable
  // calls back, after it has filled them in.
  EXPECT_TRUE(t->ExportTable(*dest, [&] { dest->CreateTable(); }));
  EXPECT_EQ(Rows(*dest), Rows(*t));
}

// The script must be complete and exact, and writing it must not be able to destroy the database
// it was taken from.
TEST_F(Transfer, SqlScriptOfATableAndItsOwnFileRefused) {
  // The single code is used for both rows. Its quote has to be doubled inside an SQL string
  // literal, giving 'O''Brien'.
  TNVLTable* t = People("PEOPLE", 2, {"O'Brien"});
  t->ExportToSqlOptions().Data = true;
  EXPECT_EQ(t->ExportToSQL(),
            "DROP TABLE PEOPLE;\r\n"
            "CREATE TABLE PEOPLE (\r\n"
            "  ID INTEGER NOT NULL,\r\n"
            "  NAME VARCHAR(20),\r\n"
            "  CODE VARCHAR(10), \r\n"
            "  PRIMARY KEY PK (ID)\r\n"
            ");\r\n"
            "INSERT INTO PEOPLE values (1, 'n1', 'O''Brien');\r\n"
            "INSERT INTO PEOPLE values (2, 'n2', 'O''Brien');\r\n"
            "\r\n");
  // The table was closed before the export, and must be closed again although its rows had to be
  // read.
  EXPECT_FALSE(t->Active());
  // The bytes are taken before the refused calls, because opening the database file for writing
  // would already empty it.
  const std::string before = ReadAll(FFile);
  for (const std::string& name : {FFile, Dir.Path() + "/./data.nvl"})
    EXPECT_EQ(CodeOf([&] { t->ExportToSQL(name); }), 30684) << name;
  EXPECT_EQ(ReadAll(FFile), before);
  // The script written to a file must be the same text that the call without a file name returns.
  t->ExportToSQL(Dir.File("script.sql"));
  EXPECT_EQ(ReadAll(Dir.File("script.sql")), t->ExportToSQL());
}

// A script that cannot be produced must not cost the user the previous one, so the target may not
// be emptied before the new text exists.
TEST_F(Transfer, AFailedSqlScriptLeavesAnExistingFileAsItWas) {
  TNVLTable* t = People("PEOPLE", 2, {"x"});
  const std::string script = Dir.File("script.sql");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the export starts.
  std::ofstream(script) << "old script";
  // Renaming the component to a table that does not exist makes the export fail.
  t->SetTableName("MISSING");
  EXPECT_THROW(t->ExportToSQL(script), std::exception);
  EXPECT_EQ(ReadAll(script), "old script");
  t->SetTableName("PEOPLE");
  t->ExportToSQL(script);
  // After a successful export nothing of "old script" remains: the file is replaced and not
  // appended to.
  EXPECT_EQ(ReadAll(script), t->ExportToSQL());
}

// --- maintenance over tables ---------------------------------------------------

class MaintenanceTables : public Transfer {
 protected:
  // The rows of every table of the file, through a fresh component.
  std::map<std::string, std::vector<std::string>> Snapshot(const std::string& password = "") {
    // Registered under its own name, so it does not clash with the held database component that
    // uses the same file.
    auto* db = vcl::Create<nvl::TNVLDatabase>(nullptr);
    db->SetDatabaseName("SNAP");
    db->SetDatabaseFileName(FFile);
    db->SetPassword(password);
    db->SilentMode = true;
    std::map<std::string, std::vector<std::string>> out;
    vcl::TStringList tables;
    db->GetTablesList(tables);
    for (int32_t i = 0; i < tables.Count(); ++i) {
      auto* t = vcl::Create<TNVLTable>(nullptr);
      t->SetDatabaseName("SNAP");
      t->SetTableName(tables[i]);
      out[tables[i]] = Rows(*t);
      t->Free();
    }
    // Freed after its tables, which are released inside the loop. This also lets go of the file,
    // so that maintenance can be run on it next.
    db->Free();
    return out;
  }
};

TEST_F(MaintenanceTables, CompactionAndPasswordChangeKeepEveryRow) {
  // The tables get 10, 17, 24, 31 and 38 rows, so rows that land in the wrong table cannot go
  // unnoticed.
  for (int i = 0; i < 5; ++i) People("T" + std::to_string(i), 10 + i * 7);
  nvl::TNVLDatabase* db = HeldDatabase();
  // The session's hold on the database is given up before it is closed, since maintenance replaces
  // the file and needs it unused.
  nvl::Session()->CloseDatabase(db);
  db->Close();
  const auto before = Snapshot();
  ASSERT_EQ(before.size(), 5u);
  std::vector<int32_t> bar;
  db->OnCompactProgress = [&](vcl::TObject*, int32_t p, bool&) { bar.push_back(p); };
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(Snapshot(), before);
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.back(), 100);
  for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]);
  // ChangePassword returns a log text, and an empty one means success.
  EXPECT_EQ(db->ChangePassword("pw"), "");
  // Reading with the new password shows both that it took effect and that the rows came through
  // the rewrite.
  EXPECT_EQ(Snapshot("pw"), before);
  // The new file is built beside the old one under this name, and it must be gone once it has
  // taken the old one's place.
  EXPECT_FALSE(vcl::FileExists(FFile + ".tmp"));
}

// The copy goes into a second file, so until that is complete the original must stay the same byte
// for byte.
TEST_F(MaintenanceTables, AFailureOrStopWhileCopyingATableLeavesTheFile) {
  for (int i = 0; i < 3; ++i) People("T" + std::to_string(i), 20);
  nvl::TNVLDatabase* db = HeldDatabase();
  nvl::Session()->CloseDatabase(db);
  db->Close();
  const std::string original = ReadAll(FFile);
  // Failing at table 0, 1 and 2 covers a copy with nothing finished, one partly finished and one
  // at its last table.
  for (int k = 0; k < 3; ++k) {
    nvl::MaintenanceFaultHook = [k](const char* at, int32_t i) {
      if (std::string(at) == "table" && i == k) throw vcl::Exception("injected");
    };
    // The caller sees 20199 and not the injected exception, so the failure of a table is reported
    // as a failure of the compaction.
    EXPECT_EQ(CodeOf([&] { db->CompactDatabase(); }), 20199);
    EXPECT_EQ(ReadAll(FFile), original);
    EXPECT_FALSE(vcl::FileExists(FFile + ".tmp"));
  }
  // The hook is global. Left set, it would make the next compaction, and those of later tests,
  // fail as well.
  nvl::MaintenanceFaultHook = nullptr;
  // Abort on the progress form after its first call.
  db->SilentMode = false;
  // Presses the cancel button from inside each progress report, as a user would while the form is
  // showing.
  nvl::frmWait->OnProgress = [](int32_t) { nvl::frmWait->btnCancelClick(); };
  // A stop by the user has its own code, different from the 20199 of a failed copy.
  EXPECT_EQ(CodeOf([&] { db->CompactDatabase(); }), 30689);
  EXPECT_EQ(ReadAll(FFile), original);
  EXPECT_FALSE(vcl::FileExists(FFile + ".tmp"));
  std::string log;
  EXPECT_FALSE(db->RepairDatabase(log)) << "a stopped repair does not replace the file";
  EXPECT_EQ(ReadAll(FFile), original);
  nvl::frmWait->OnProgress = nullptr;
  db->SilentMode = true;
  // The same component and file still work after three failures and two stops.
  EXPECT_TRUE(db->RepairDatabase(log)) << log;
}

}  // namespace

namespace {

// Every declared type, BLOBs with each compression, unique, descending and
// case-insensitive indexes and an autoincrement column; rows from `rng`.
void RichTable(TNVLTable& t, std::mt19937& rng, int rows) {
  using namespace nvl;
  // The autoincrement key is field 0, which is why the loop that fills the rows starts at 1.
  t.AdvFieldDefs().Add("K", aftAutoInc, 0, false);
  int n = 0;
  // Walks the numeric values of the enumeration, so a type placed between aftChar and aftGuid is
  // covered without a change here.
  for (int type = aftChar; type <= aftGuid; ++type) {
    const auto aft = static_cast<TNVLAdvancedFieldType>(type);
    // The skipped types do not use up a number, so the names F0, F1 and so on stay without gaps.
    if (IsAutoincFieldType(aft)) continue;
    TNVLAdvFieldDef* d = t.AdvFieldDefs().Add("F" + std::to_string(n++), aft, IsSizebleFieldType(aft) ? 12 : 0, false);
    if (IsBLOBFieldType(aft)) {
      // `n` was already raised for this field, so F0 would take algorithm 1, F2 algorithm 3 and F3
      // algorithm 0.
      d->BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(n % 4);
      d->BLOBCompressionMode = 5;
    }
  }
  t.AdvIndexDefs().Add("PK", "K", vcl::ixPrimary);
  t.AdvIndexDefs().Add("UI", "F6", vcl::ixUnique);
  t.AdvIndexDefs().Add("DI", "F1;F5", 0, false, "F5", "F1");
  t.CreateTable();
  t.Open();
  for (int r = 0; r < rows; ++r) {
    t.Append();
    for (int32_t i = 1; i < t.FieldCount(); ++i) {
      vcl::TField* f = t.Fields()[i];
      // About one field in five stays null. F6 is exempt, because its unique index relies on the
      // row number set below.
      if (rng() % 5 == 0 && f->FieldName != "F6") continue;
      const TNVLAdvancedFieldType aft = t.AdvFieldDefs().GetDef(i)->FieldType;
      if (f->FieldName == "F6") {
        f->SetAsInteger(r);
      } else if (aft == aftBoolean) {
        f->SetAsBoolean(rng() % 2);
      } else if (IsDateTimeFieldType(aft)) {
        // The day goes up to 28, so it exists in every month. The years run from 1990 to 2019, and
        // a plain date gets no time part.
        f->SetAsDateTime(vcl::EncodeDate(static_cast<uint16_t>(1990 + rng() % 30), 1 + rng() % 12, 1 + rng() % 28) +
                         (aft == aftDate ? 0 : vcl::EncodeTime(rng() % 24, rng() % 60, rng() % 60, 0)));
      } else if (aft == aftGuid) {
        // The two digits added run from 10 to 99, which keeps the last group at twelve characters
        // and the text a valid GUID.
        f->SetAsString("{6F9619FF-8B86-D011-B42D-00C04FC964" + std::to_string(10 + r % 90) + "}");
      } else if (IsBLOBFieldType(aft) || IsStringFieldType(aft) || IsBytesFieldType(aft)) {
        // Lengths are 1 to 2000 for BLOBs and 1 to 10 for the rest, which stays within the
        // declared size of 12.
        std::string s(1 + rng() % (IsBLOBFieldType(aft) ? 2000 : 10), 'a');
        for (char& c : s) c = static_cast<char>('a' + rng() % 26);
        f->SetAsString(s);
      } else {
        // Values from 0 to 99 fit even a one-byte integer field.
        f->SetAsInteger(static_cast<int32_t>(rng() % 100));
      }
    }
    t.Post();
  }
  t.Close();
}

// A table's definitions as text.
std::string Definitions(TNVLTable& t) {
  // Opened first, so that the text describes the stored table and not what was last set on the
  // component.
  t.Open();
  std::string out;
  for (int32_t i = 0; i < t.AdvFieldDefs().GetCount(); ++i) {
    const nvl::TNVLAdvFieldDef& d = *t.AdvFieldDefs().GetDef(i);
    out += d.Name + ":" + std::to_string(d.FieldType) + ":" + std::to_string(d.Size) + ":" +
           std::to_string(d.BLOBCompressionAlgorithm) + ";";
  }
  for (int32_t i = 0; i < t.AdvIndexDefs().GetCount(); ++i) {
    const nvl::TNVLAdvIndexDef& d = *t.AdvIndexDefs().GetDef(i);
    out += d.Name + "(" + d.Fields + "/" + d.DescFields + "/" + d.CaseInsFields + "/" + std::to_string(d.Options) +
           ");";
  }
  t.Close();
  return out;
}

}  // namespace

TEST_F(MaintenanceTables, EveryTypeAndIndexSurvivesCompactionAndNewSettings) {
  // A fixed seed, so that a failure comes back with the same rows.
  std::mt19937 rng(103);
  std::map<std::string, std::string> defs;
  for (int i = 0; i < 4; ++i) {
    TNVLTable* t = NewTable("R" + std::to_string(i));
    RichTable(*t, rng, 15 + i * 10);
    // Deleted last rows: the counter must not hand their numbers out again.
    t->Open();
    t->Last();
    t->Delete();
    t->Close();
    defs[t->TableName()] = Definitions(*t);
  }
  nvl::TNVLDatabase* db = HeldDatabase();
  nvl::Session()->CloseDatabase(db);
  db->Close();
  // Taken after the deletions, so the deleted rows must not come back either.
  const auto before = Snapshot();
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    // The password is asked from the component, because it is empty after the compaction and "pw"
    // after the new settings.
    EXPECT_EQ(Snapshot(db->Password()), before);
    for (auto& [name, text] : defs) EXPECT_EQ(Definitions(*Open(name)), text) << name;
    // Definitions has opened tables of this database, which has to be closed again before the next
    // maintenance call.
    db->Close();
  };
  EXPECT_TRUE(db->CompactDatabase());
  check("compaction");
  std::string log;
  EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, "pw", db->CryptoAlgorithm(), 8192, 16, 20)) << log;
  check("settings");
  db->Open();
  EXPECT_EQ(db->PageSize(), 8192);
  EXPECT_EQ(db->PagesPerExtent(), 16);
  db->Close();
  // The next autoincrement value follows the old last one.
  TNVLTable* t = Open("R0");
  t->Open();
  t->Last();
  const int64_t last = t->FieldByName("K")->AsLargeInt();
  t->Append();
  // F6 has a unique index, and 1000 is clear of the row numbers that the table already holds.
  t->FieldByName("F6")->SetAsInteger(1000);
  t->Post();
  // R0 began with 15 rows and lost number 15, so the last one left is 14. The next number must be
  // 16, which is 14 + 2.
  EXPECT_EQ(t->FieldByName("K")->AsLargeInt(), last + 2) << "the deleted last number is not handed out again";
  t->Close();
}

TEST_F(MaintenanceTables, ProgressOverManyTablesNeverGoesBackAndRepairSkipsAnUnreadableTable) {
  // With more than 100 tables each accounts for less than one percent, so rounding errors in the
  // progress would show.
  for (int i = 0; i < 120; ++i) People("T" + std::to_string(i), 1);
  nvl::TNVLDatabase* db = HeldDatabase();
  nvl::Session()->CloseDatabase(db);
  db->Close();
  std::vector<int32_t> bar;
  db->OnCompactProgress = [&](vcl::TObject*, int32_t p, bool&) { bar.push_back(p); };
  EXPECT_TRUE(db->CompactDatabase());
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.back(), 100);
  for (size_t i = 1; i < bar.size(); ++i) ASSERT_GE(bar[i], bar[i - 1]) << i;
  for (int32_t p : bar) ASSERT_TRUE(p >= 0 && p <= 100);

  auto before = Snapshot();
  // Just one table fails, by its position in the copy. The repair is expected to carry on with the
  // others.
  nvl::MaintenanceFaultHook = [](const char* at, int32_t i) {
    if (std::string(at) == "table" && i == 7) throw vcl::Exception("unreadable");
  };
  std::string log;
  // Unlike a compaction, which gives up on the first failure, a repair succeeds without the
  // unreadable table and names it in the log.
  EXPECT_TRUE(db->RepairDatabase(log));
  nvl::MaintenanceFaultHook = nullptr;
  // The search stops after "T", because the position in the copy does not tell which table that
  // is.
  EXPECT_NE(log.find("Problem occured while copying table 'T"), std::string::npos) << log;
  const auto after = Snapshot();
  EXPECT_EQ(after.size(), before.size() - 1);
  // The tables that remain must be whole. The index operator on a map needs it to be writable, so
  // `before` is not const.
  for (const auto& [name, rows] : after) EXPECT_EQ(rows, before[name]) << name;
}

// Kills a compacting process at 50 random moments, 2 to 42 milliseconds after the fork. Whatever
// step it was in, the file must be either the old one or the finished new one.
TEST_F(MaintenanceTables, AKilledCompactionAlwaysLeavesAFileWithEveryRow) {
  People("T0", 60);
  People("T1", 60);
  nvl::TNVLDatabase* db = HeldDatabase();
  nvl::Session()->CloseDatabase(db);
  db->Close();
  const auto before = Snapshot();
  std::mt19937 rng(29);
  int killedMidway = 0;
  for (int k = 0; k < 50; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    // A ".tmp" left by a killed run is refused by the next one, never used.
    vcl::DeleteFile(FFile + ".tmp");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child compacts again and again, so that the kill arrives while there is work in
    // progress, however fast a single run is.
    if (pid == 0) {
      for (;;) {
        try {
          db->CompactDatabase();
        } catch (...) {
          // Leaves at once, without running exit handlers or the rest of the tests in the copied
          // process.
          _exit(3);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Ending by a signal is the expected outcome. An exit with 3 means that a compaction raised,
    // for example because the last kill had left a file it cannot use.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed on its own: " << status;
    // A temporary file left behind shows that the kill fell between the start of the copy and its
    // replacement of the original.
    if (vcl::FileExists(FFile + ".tmp")) ++killedMidway;
    ASSERT_EQ(Snapshot(), before);
  }
  // Without this the test could pass with kills that all came before or after the copying and
  // prove nothing.
  EXPECT_GT(killedMidway, 0) << "some kills hit a copy in progress";
}

// Every operation runs twice, first to its end and then with an abort, so the second run also
// shows that the form was reset properly.
TEST_F(Transfer, TheFiveOperationsReportThroughTheProgressFormAndStopOnAbort) {
  HeldDatabase()->SilentMode = false;
  std::vector<int32_t> bar;
  std::vector<std::string> texts;
  bool abort = false;
  nvl::frmWait->OnProgress = [&](int32_t p) {
    // The value is noted before the click, and the report of 0 does not abort. An aborted run has
    // therefore really begun.
    bar.push_back(p);
    if (abort && p > 0) nvl::frmWait->btnCancelClick();
  };
  nvl::frmWait->OnChange = [&](const nvl::TfrmWait& f) {
    // Repeated notices with the same text are stored once, which keeps the list to the changes of
    // the message.
    if (texts.empty() || texts.back() != f.MessageText()) texts.push_back(f.MessageText());
  };
  // The operations capture this by reference and build names from it, such as C1 and then C2, so a
  // run does not find the target of the one before.
  int round = 0;
  struct {
    const char* text;
    std::function<bool()> run;
  } ops[] = {
      {"Copy Table...",
       [&] {
         std::string log;
         bool go = true;
         return NewTable("P0")->CopyTable("C" + std::to_string(round), log, go, "", "", false, false, true, 0, 100);
       }},
      {"Import Table...",
       [&] {
         std::string log;
         return NewTable("I" + std::to_string(round))->ImportTable(*NewTable("P0"), log, nullptr);
       }},
      {"Export Table...",
       [&] {
         TNVLTable* dest = NewTable("E" + std::to_string(round));
         return NewTable("P0")->ExportTable(*dest, [&] { dest->CreateTable(); });
       }},
      {"Restructure Table...",
       [&] {
         TNVLTable* t = NewTable("P0");
         t->Open();
         t->Close();
         return t->RestructureTable();
       }},
      {"Batch Moving...",
       [&] {
         TNVLTable* s = NewTable("P0");
         NewTable("B" + std::to_string(round))->BatchMove(*s, nvl::bmtAppendUpdate, "");
         return true;
       }},
  };
  People("P0", 40);
  for (const auto& op : ops) {
    SCOPED_TRACE(op.text);
    for (bool stop : {false, true}) {
      ++round;
      bar.clear();
      texts.clear();
      abort = stop;
      const bool result = op.run();
      ASSERT_FALSE(bar.empty());
      EXPECT_EQ(bar.front(), 0);
      // The bar may stand still but not go back, in the aborted run too.
      for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]);
      EXPECT_NE(std::find(texts.begin(), texts.end(), op.text), texts.end());
      // The form must be finished after an abort as well, or it would stay up with no operation
      // behind it.
      EXPECT_TRUE(nvl::frmWait->Finished());
      if (!stop) {
        EXPECT_TRUE(result);
        EXPECT_GE(bar.back(), 99);
      } else if (std::string(op.text) != "Batch Moving...") {
        EXPECT_FALSE(result);
      }
    }
  }
  // Both handlers refer to local variables of this test, so they are removed before those go out
  // of scope.
  nvl::frmWait->OnChange = nullptr;
  nvl::frmWait->OnProgress = nullptr;
}

// When the rename back fails, the rows exist just under the temporary name, so the error must tell
// the user which table that is.
TEST_F(Transfer, AFailingUndoOfARestructureNamesTheTableHoldingTheRows) {
  TNVLTable* t = People("PEOPLE", 12);
  const std::vector<std::string> rows = Rows(*t);
  t->Open();
  t->Close();
  // During the copy another data set opens the renamed original, so that it
  // cannot be renamed back after the stop.
  TNVLTable* holder = NewTable("x");
  t->OnRestructureProgress = [&](vcl::TObject*, int32_t, bool& go) {
    // Progress may be reported more than once, and the name can be set just while the holder is
    // closed.
    if (!holder->Active()) {
      // During the copy `t` carries the temporary name of the original, so this opens the table
      // that holds the rows.
      holder->SetTableName(t->TableName());
      holder->Open();
    }
    // The stop starts the undo, which then meets the open holder.
    go = false;
  };
  std::string message;
  EXPECT_EQ(CodeOf([&] { t->RestructureTable(); }, &message), 30680);
  const std::string held = holder->TableName();
  // What follows the prefix is chosen at run time, so the beginning is checked here and the full
  // name is looked for in the message.
  EXPECT_EQ(held.rfind("OLD_PEOPLE_", 0), 0u) << held;
  EXPECT_NE(message.find("'" + held + "'"), std::string::npos) << message;
  holder->Close();
  EXPECT_EQ(Rows(*holder), rows) << "every row is in the named table";
}

// The restructure copies every row, whatever the table's view shows.
TEST_F(Transfer, ARestructureOfAFilteredOrDetailTableKeepsEveryRow) {
  TNVLTable* t = People("PEOPLE", 6);
  TNVLTable* m = People("MASTERS", 6);
  const std::vector<std::string> rows = Rows(*t);
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(m);
  // `narrow` reduces what the table shows before the restructure, and `widen` removes that again
  // so the stored rows can be counted.
  struct {
    const char* name;
    std::function<void()> narrow, widen;
  } cases[] = {
      {"a filter",
       [&] {
         // Leaves the rows 5 and 6 of the six.
         t->SetFilterText("ID > 4");
         t->SetFiltered(true);
       },
       [&] { t->SetFiltered(false); }},
      {"a master",
       [&] {
         m->Open();
         // The master stands on ID 6, so the detail shows the one row with that ID.
         m->Last();
         t->SetIndexFieldNames("ID");
         t->SetMasterSource(source.get());
         t->SetMasterFields("ID");
       },
       [&] {
         t->SetMasterSource(nullptr);
         m->Close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.narrow();
    t->Open();
    // Proves that the view really is narrowed. Otherwise the test would pass without checking
    // anything.
    EXPECT_LT(t->RecordCount(), 6);
    t->Close();
    // A real change of definition, so that the rows have to be copied. NAME grows from 20 to 21
    // and then to 22.
    t->RestructureFieldDefs().GetDef(1)->Size += 1;
    std::string log;
    EXPECT_TRUE(t->RestructureTable(log)) << log;
    // The filter or master stays in force throughout the restructure and is taken off here, before
    // the rows are compared.
    c.widen();
    EXPECT_EQ(Rows(*t), rows);
  }
}
