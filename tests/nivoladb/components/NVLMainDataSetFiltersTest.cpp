// Filters, search, projection, record copy and the provider protocol of the
// data set, against brute force over the rows the tests wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/DataSetFixture.h"

using nvltest::CodeOf;
using nvltest::DataSetTest;
using nvltest::TTestTable;

namespace {

// PEOPLE with `rows` rows: ID i, NAME "Pi" / "pi" alternating, SCORE i mod 10.
void FillPeople(nvl::TNVLBaseSession& session, const std::string& table, int rows) {
  nvltest::CreatePeople(session, table);
  nvltest::TDataSet ds(session, table);
  ds.Open();
  // ASSERT_EQ returns only from this function, which must therefore be void; the fixtures wrap the
  // call in ASSERT_NO_FATAL_FAILURE to stop as well. Row 10 becomes "p10" with SCORE 0.
  for (int i = 1; i <= rows; ++i)
    ASSERT_EQ(nvltest::InsertPerson(ds, i, (i % 2 ? "P" : "p") + std::to_string(i), i % 10), 0);
}

// Walks the data set as a user would, so active filters apply. It leaves the position at the end,
// and callers that need a certain record must move there again.
std::vector<int32_t> VisibleIds(TTestTable& t) {
  std::vector<int32_t> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
  return ids;
}

// The expected IDs in ascending order, worked out without the data set. A comparison with
// VisibleIds holds only if the table is read in ID order.
std::vector<int32_t> Brute(int rows, const std::function<bool(int32_t)>& keep) {
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= rows; ++i)
    if (keep(i)) ids.push_back(i);
  return ids;
}

class DataSetSearch : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    UseDatabase(false);
    // Without the wrapper a failed insert would end only FillPeople, and the tests would run on a
    // partly filled table.
    ASSERT_NO_FATAL_FAILURE(FillPeople(Engine(), "PEOPLE", 40));
    T = Table("MEMORY", "PEOPLE");
    // Set while the table is still closed. The key order makes the visible rows comparable with
    // the ascending lists of Brute.
    T->IndexName = "PK";
  }
  TTestTable* T = nullptr;
};

TEST_F(DataSetSearch, RecordFilterFollowsTheHandlerWhileOpen) {
  T->Open();
  const std::vector<int32_t> all = Brute(40, [](int32_t) { return true; });
  // Filtering with neither a text nor a handler hides nothing.
  T->SetFiltered(true);
  EXPECT_EQ(VisibleIds(*T), all);
  int calls = 0;
  // Set on an open, filtered table: the next walk must follow the new handler without a reopen.
  T->SetOnFilterRecord([&](vcl::TDataSet& ds, bool& accept) {
    ++calls;
    accept = ds.FieldByName("SCORE")->AsInteger() % 2 == 0;
  });
  // SCORE is i mod 10, which is even exactly when i is even, so the predicate can test the ID
  // itself.
  EXPECT_EQ(VisibleIds(*T), Brute(40, [](int32_t i) { return i % 2 == 0; }));
  EXPECT_GT(calls, 0);
  T->SetOnFilterRecord(nullptr);
  EXPECT_EQ(VisibleIds(*T), all);
  // A handler that never sets Accept accepts everything; one that raises is
  // reported to the application and the record stays visible.
  T->SetOnFilterRecord([](vcl::TDataSet&, bool&) {});
  EXPECT_EQ(VisibleIds(*T), all);
  int reported = 0;
  vcl::Application().OnException = [&](vcl::TObject*, const std::exception&) { ++reported; };
  T->SetOnFilterRecord([](vcl::TDataSet& ds, bool&) {
    if (ds.FieldByName("ID")->AsInteger() == 7) throw vcl::Exception("bad handler");
  });
  EXPECT_EQ(VisibleIds(*T), all);
  // Only ID 7 raises, but a record may be evaluated more than once, so the count is not fixed.
  EXPECT_GT(reported, 0);
  // Switched off: the handler is no longer asked.
  T->SetOnFilterRecord([&](vcl::TDataSet&, bool& accept) { accept = false; });
  EXPECT_TRUE(VisibleIds(*T).empty());
  T->SetFiltered(false);
  EXPECT_EQ(VisibleIds(*T), all);
}

TEST_F(DataSetSearch, FilterTextLocateAndLookupAgreeWithBruteForce) {
  T->Open();
  // The text is set while Filtered is still off, so all 40 rows stay visible until it is switched
  // on.
  T->SetFilterText("SCORE > 5 AND SCORE < 9");
  EXPECT_EQ(VisibleIds(*T), Brute(40, [](int32_t) { return true; }));
  T->SetFiltered(true);
  // Scores 6, 7 and 8 give three rows in every ten, 12 in all: 6, 7, 8, 16 and so on.
  const auto scoreIn6to8 = Brute(40, [](int32_t i) { return i % 10 > 5 && i % 10 < 9; });
  EXPECT_EQ(VisibleIds(*T), scoreIn6to8);
  // Replaces the text while the filter is active; the visible rows must change at once.
  T->SetFilterText("SCORE = 3");
  EXPECT_EQ(VisibleIds(*T), Brute(40, [](int32_t i) { return i % 10 == 3; }));
  T->SetFiltered(false);

  // Case follows the caller: "P17" is stored as written.
  EXPECT_TRUE(T->Locate("NAME", vcl::Variant("P17"), 0));
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 17);
  // Odd IDs are stored with a capital P, so an exact search for "p17" finds nothing, while the
  // case-insensitive one below reaches ID 17.
  EXPECT_FALSE(T->Locate("NAME", vcl::Variant("p17"), 0));
  EXPECT_TRUE(T->Locate("NAME", vcl::Variant("p17"), vcl::loCaseInsensitive));
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 17);
  // The first, a middle and the last record. The first target lies before the current record 17,
  // so the search must not merely run forward.
  for (int32_t id : {1, 22, 40}) {
    EXPECT_TRUE(T->Locate("ID", vcl::Variant(id), 0));
    EXPECT_EQ(T->FieldByName("NAME")->AsString(), (id % 2 ? "P" : "p") + std::to_string(id));
  }
  // Lookup leaves the position; a miss gives Null.
  T->Locate("ID", vcl::Variant(5), 0);
  EXPECT_EQ(T->Lookup("ID", vcl::Variant(23), "NAME").AsString(), "P23");
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(T->Lookup("ID", vcl::Variant(99), "NAME").IsNull());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 5);
  // Without the expression engine the cursor's error passes unchanged.
  nvl::ExpressionFactory = nullptr;
  EXPECT_EQ(CodeOf([&] { T->Locate("ID", vcl::Variant(5), 0); }), 30621);
}

TEST_F(DataSetSearch, FindRecordAppliesFilterAndHandlerOnlyForTheSearch) {
  T->Open();
  T->SetOnFilterRecord(
      [](vcl::TDataSet& ds, bool& accept) { accept = ds.FieldByName("SCORE")->AsInteger() == 7; });
  // Unfiltered: the handler chooses what FindFirst and its kin find.
  ASSERT_TRUE(T->FindFirst());
  // SCORE 7 occurs at IDs 7, 17, 27 and 37. The four calls walk this set: first 7, next 17, last
  // 37 and back to 27.
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 7);
  ASSERT_TRUE(T->FindNext());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 17);
  ASSERT_TRUE(T->FindLast());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 37);
  ASSERT_TRUE(T->FindPrior());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 27);
  // Filtered was never switched on, so an ordinary walk ignores the handler although the Find
  // calls obey it.
  EXPECT_EQ(VisibleIds(*T).size(), 40u);
  // The handler has to go first, or it would be combined with the text: no row has both SCORE 7
  // and SCORE 4.
  T->SetOnFilterRecord(nullptr);
  T->SetFilterText("SCORE = 4");
  ASSERT_TRUE(T->FindFirst());
  EXPECT_EQ(T->FieldByName("ID")->AsInteger(), 4);
  EXPECT_TRUE(T->Found());
  EXPECT_EQ(VisibleIds(*T).size(), 40u);
  // No SCORE exceeds 9, so nothing matches, and Found() must drop the true left by the search
  // before.
  T->SetFilterText("SCORE = 11");
  EXPECT_FALSE(T->FindFirst());
  EXPECT_FALSE(T->Found());
}

TEST_F(DataSetSearch, ProjectionShowsTheNamedFieldsInOrder) {
  T->Open();
  vcl::TStringList names, aliases;
  names.Add("SCORE");
  names.Add("NAME");
  names.Add("ID");
  aliases.Add("S");
  aliases.Add("N");
  // The lists are paired by index, so NAME and ID ask for the same alias. The first keeps "N" and
  // the second becomes "N_1".
  aliases.Add("N");
  T->ApplyProjection(names, aliases);
  ASSERT_TRUE(T->Active());
  ASSERT_EQ(T->FieldCount(), 3);
  EXPECT_EQ(T->Fields()[0]->FieldName, "S");
  EXPECT_EQ(T->Fields()[1]->FieldName, "N");
  EXPECT_EQ(T->Fields()[2]->FieldName, "N_1");
  // The search names the source column ID, although the projection shows it as "N_1".
  ASSERT_TRUE(T->Locate("ID", vcl::Variant(12), 0));
  EXPECT_EQ(T->Fields()[0]->AsInteger(), 2);
  EXPECT_EQ(T->Fields()[1]->AsString(), "p12");
  // The projection was built from the cursor already open: no second handle was asked for.
  EXPECT_EQ(T->HandlesMade, 1);
  // The data set owns the projected cursor now: closing frees it.
  T->Close();
  T->Open();
  // The projection does not outlive its cursor: the new handle brings back all four columns of the
  // table.
  EXPECT_EQ(T->FieldCount(), 4);
  EXPECT_EQ(T->HandlesMade, 2);
}

TEST_F(DataSetSearch, AFailingProjectionReopensTheOldWay) {
  T->CreatePersistentFields();
  T->Open();
  vcl::TStringList names, aliases;
  names.Add("ID");
  aliases.Add("ID");
  // The persistent field NAME has no column in the projection: the open fails.
  EXPECT_THROW(T->ApplyProjection(names, aliases), vcl::EDatabaseError);
  ASSERT_TRUE(T->Active());
  EXPECT_EQ(T->Handle()->FieldDefs->GetCount(), 4);
  // One handle for the first open and one for the reopening after the failure; the four columns
  // above show that the projection is gone.
  EXPECT_EQ(T->HandlesMade, 2);
  EXPECT_EQ(VisibleIds(*T).size(), 40u);
}

// ---------------------------------------------------------------------------
// Record copy
// ---------------------------------------------------------------------------

// A destination with the columns in another order.
void CreateReordered(nvl::TNVLBaseSession& session, const std::string& table) {
  // The column order differs from that of PEOPLE, so a copy by position would put values into the
  // wrong columns. Without a key or constraint the table refuses no duplicates.
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  nvltest::AddField(fields, "NAME", nvl::aftString, 30);
  nvltest::AddBlobField(fields, "NOTE", nvl::acaNone, 1000);
  nvltest::AddField(fields, "SCORE", nvl::aftInteger);
  nvltest::AddField(fields, "ID", nvl::aftInteger);
  nvltest::TDataSet ds(session, table);
  ds.Create(fields, indexes, constraints);
}

// Must run while the table is closed, as the fixture does before Open. The table's own columns
// become persistent first, or the calculated field would be the only one.
void AddCalculated(TTestTable* t, const std::string& name) {
  t->CreatePersistentFields();
  auto* f = vcl::Create<vcl::TIntegerField>(t);
  f->FieldName = name;
  f->FieldKind = vcl::fkCalculated;
  f->SetDataSet(t);
  t->OnCalcFields = [f](vcl::TDataSet&) { f->SetAsInteger(-1); };
}

class DataSetCopy : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    UseDatabase(false);
    // 250 is not a multiple of the 100 progress steps, so the rounding of the step size shows in
    // the number of calls.
    ASSERT_NO_FATAL_FAILURE(FillPeople(Engine(), "PEOPLE", 250));
    CreateReordered(Engine(), "COPY");
    Source = Table("MEMORY", "PEOPLE");
    Dest = Table("MEMORY", "COPY");
    AddCalculated(Source, "EXTRA");
    // Both sides have a calculated EXTRA. The names match, but there is no column to store the
    // value in, so the copy has to pass it over.
    AddCalculated(Dest, "EXTRA");
    Source->Open();
    Dest->Open();
  }
  // Keyed by ID, so the record order of the two tables does not matter; a repeated ID would
  // replace the earlier entry. Only NAME and SCORE are compared.
  std::map<int32_t, std::pair<std::string, int32_t>> Rows(TTestTable* t) {
    std::map<int32_t, std::pair<std::string, int32_t>> rows;
    for (t->First(); !t->Eof(); t->Next())
      rows[t->FieldByName("ID")->AsInteger()] = {t->FieldByName("NAME")->AsString(),
                                                 t->FieldByName("SCORE")->AsInteger()};
    return rows;
  }
  TTestTable* Source = nullptr;
  TTestTable* Dest = nullptr;
};

TEST_F(DataSetCopy, ProgressStepsAndFieldsByName) {
  std::vector<std::pair<int64_t, int32_t>> calls;  // records copied, progress
  std::string log;
  bool go = true;
  const nvl::TNVLProgressEvent progress = [&](vcl::TObject*, int32_t percent, bool&) {
    // Records how many rows the destination holds at each call, which ties the percentage to the
    // copy's real state.
    calls.emplace_back(Dest->RecordCount(), percent);
  };
  EXPECT_TRUE(TTestTable::InternalCopyRecords(*Source, *Dest, log, go, false, false, progress, 0, 100));
  EXPECT_EQ(log, "");
  // 250 records over a range of 100 give 2.5 records per step, taken as 3. The calls come after
  // records 1, 4, 7 up to 1 + 3 * 83 = 250, which makes 84.
  ASSERT_EQ(calls.size(), 84u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, static_cast<int64_t>(1 + 3 * i));
    // The share of the records copied, rounded: 1 of 250 is 0.4 and gives 0, 4 of 250 is 1.6 and
    // gives 2, and the last gives 100.
    EXPECT_EQ(calls[i].second, static_cast<int32_t>(std::llround(calls[i].first * 100.0 / 250.0)));
  }
  EXPECT_EQ(Rows(Dest), Rows(Source));

  // Min = Max: after every record, with Min.
  calls.clear();
  ASSERT_NO_THROW(Dest->Handle()->EmptyTable());
  // EmptyTable works on the cursor beneath the data set, so the data set is reopened to start from
  // the emptied table.
  Dest->Close();
  Dest->Open();
  EXPECT_TRUE(TTestTable::InternalCopyRecords(*Source, *Dest, log, go, false, false, progress, 50, 50));
  ASSERT_EQ(calls.size(), 250u);
  for (const auto& c : calls) EXPECT_EQ(c.second, 50);
}

TEST_F(DataSetCopy, StoppingAtTheFirstCallLeavesOneRecord) {
  std::string log;
  bool go = true;
  const nvl::TNVLProgressEvent stop = [](vcl::TObject*, int32_t, bool& cont) { cont = false; };
  EXPECT_FALSE(TTestTable::InternalCopyRecords(*Source, *Dest, log, go, false, false, stop, 0, 100));
  EXPECT_FALSE(go);
  // Progress is reported after a record is posted, so the first record is already in when the
  // handler asks to stop. The request comes back as a false result, a false go and a line in the
  // log.
  EXPECT_EQ(Dest->RecordCount(), 1);
  EXPECT_EQ(log, "Terminated by User.\r\n");
}

TEST_F(DataSetCopy, ReversedRangesAndAZeroRecordCountRunClean) {
  std::string log;
  bool go = true;
  std::vector<int32_t> seen;
  const nvl::TNVLProgressEvent progress = [&](vcl::TObject*, int32_t percent, bool&) {
    seen.push_back(percent);
  };
  // A reversed range: the values stay within it.
  EXPECT_TRUE(TTestTable::InternalCopyRecords(*Source, *Dest, log, go, false, false, progress, 100, 0));
  ASSERT_FALSE(seen.empty());
  for (int32_t p : seen) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
  EXPECT_EQ(Dest->RecordCount(), 250);
  // A source that reports no records but has some.
  seen.clear();
  Dest->Handle()->EmptyTable();
  Dest->Close();
  Dest->Open();
  // Makes RecordCount() report 0 while the rows remain. No share can be computed from it, yet each
  // of the 250 records is copied and followed by a progress call.
  Source->ForcedRecordCount = 0;
  EXPECT_TRUE(TTestTable::InternalCopyRecords(*Source, *Dest, log, go, false, false, progress, 0, 100));
  // -1 ends the override, so the source reports its real count again.
  Source->ForcedRecordCount = -1;
  EXPECT_EQ(Dest->RecordCount(), 250);
  EXPECT_EQ(seen.size(), 250u);
}

TEST_F(DataSetCopy, ACopyOntoItselfIsRefused) {
  std::string log;
  bool go = true;
  EXPECT_EQ(CodeOf([&] {
              // The call asks for errors to be ignored, but the refusal is raised all the same.
              TTestTable::InternalCopyRecords(*Source, *Source, log, go, true, false, nullptr, 0, 100);
            }),
            10072);
  // A second object on the same table: the refusal goes by the table, not by the object, and it
  // comes before any record is added.
  TTestTable* same = Table("MEMORY", "PEOPLE");
  same->Open();
  EXPECT_EQ(CodeOf([&] { Source->CopyRecords(*same, log); }), 10072);
  EXPECT_EQ(same->RecordCount(), 250);
  Source->CopyRecords(*Dest, log);
  EXPECT_EQ(Dest->RecordCount(), 250);
}

TEST_F(DataSetCopy, ErrorsAreLoggedAndSkippedWhenIgnored) {
  // A unique key in the destination refuses the second copy of each record.
  std::string log;
  bool go = true;
  // Fills COPY with all 250 people, so that copying them back meets an existing key for every
  // record.
  Source->CopyRecords(*Dest, log);
  EXPECT_EQ(log, "");
  TTestTable* keyed = Table("MEMORY", "PEOPLE");
  keyed->Open();
  // With errors ignored the copy runs to the end and still returns false, because records were
  // left out.
  EXPECT_FALSE(TTestTable::InternalCopyRecords(*Dest, *keyed, log, go, true, false, nullptr, 0, 100));
  EXPECT_EQ(keyed->RecordCount(), 250);
  // rfind with position 0 can match only at the very start, so this tests the prefix.
  EXPECT_EQ(log.rfind("Error copying table. Record #1 was not imported due to error: ", 0), 0u);
  // An entry ends with two line breaks of two characters each, hence the four compared.
  EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
  log.clear();
  EXPECT_THROW(TTestTable::InternalCopyRecords(*Dest, *keyed, log, go, false, false, nullptr, 0, 100),
               nvl::ENVLEngineError);
  // The exception leaves the refused record in insert state. Cancel discards it, so that it is not
  // posted later.
  EXPECT_EQ(keyed->State(), vcl::dsInsert);
  keyed->Cancel();
}

// ---------------------------------------------------------------------------
// Provider protocol
// ---------------------------------------------------------------------------

TEST_F(DataSetTest, ProviderTransactionsAndUpdates) {
  const std::string db = UseDatabase(true);
  nvltest::CreatePeople(Engine());
  ReleaseEngine();
  TTestTable* t = Table(db, "PEOPLE");
  EXPECT_TRUE(t->PSIsSQLBased());
  EXPECT_TRUE(t->PSIsSQLSupported());
  EXPECT_EQ(t->PSGetQuoteChar(), "`");
  EXPECT_FALSE(t->PSInTransaction());
  // Closed: the transaction holds the database by itself.
  t->PSStartTransaction();
  // Flag 10 is set from PSStartTransaction to PSEndTransaction. On a closed data set it is the
  // only flag, so DBFlags() is 0 once it is cleared.
  EXPECT_TRUE(t->DBFlag(10));
  ASSERT_TRUE(t->Database());
  EXPECT_TRUE(t->Database()->InTransaction());
  t->PSEndTransaction(true);
  EXPECT_FALSE(t->DBFlag(10));
  EXPECT_EQ(t->DBFlags(), 0);
  // Open: the flag comes and goes, the data set stays bound.
  t->Open();
  t->PSStartTransaction();
  EXPECT_TRUE(t->PSInTransaction());
  t->AppendRecord({vcl::Variant(1), vcl::Variant("one"), vcl::Variant(1)});
  t->PSEndTransaction(false);
  EXPECT_FALSE(t->DBFlag(10));
  // Flag 0 belongs to the open data set and must survive the end of the transaction, or the table
  // would lose its database while open.
  EXPECT_TRUE(t->DBFlag(0));
  EXPECT_FALSE(t->PSInTransaction());
  // A start that fails leaves no flag behind.
  t->Database()->StartTransaction();
  EXPECT_THROW(t->PSStartTransaction(), vcl::EDatabaseError);
  EXPECT_FALSE(t->DBFlag(10));
  // This transaction was started on the database directly, so it is also ended there and not
  // through PSEndTransaction.
  t->Database()->Rollback();

  vcl::TUpdateAction action = vcl::uaApplied;
  EXPECT_FALSE(t->PSUpdateRecord(vcl::ukInsert, t, action));
  // Starts as a kind that the next call does not use, so ukDelete can only have come from the
  // handler.
  vcl::TUpdateKind seenKind = vcl::ukModify;
  t->OnUpdateRecord = [&](vcl::TDataSet&, vcl::TUpdateKind kind, vcl::TUpdateAction& a) {
    seenKind = kind;
    // The caller's variable holds uaApplied, yet the handler sees uaFail: the action is preset
    // before the call, so a handler that does nothing does not report success.
    EXPECT_EQ(a, vcl::uaFail);
    a = vcl::uaApplied;
  };
  EXPECT_TRUE(t->PSUpdateRecord(vcl::ukDelete, t, action));
  EXPECT_EQ(seenKind, vcl::ukDelete);
  t->OnUpdateRecord = [](vcl::TDataSet&, vcl::TUpdateKind, vcl::TUpdateAction& a) { a = vcl::uaSkip; };
  // A handled update counts only when the action ends as uaApplied; uaSkip gives false.
  EXPECT_FALSE(t->PSUpdateRecord(vcl::ukModify, t, action));
  // Reset reopens an open data set.
  const int32_t made = t->HandlesMade;
  t->PSReset();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->HandlesMade, made + 1);
}

}  // namespace
