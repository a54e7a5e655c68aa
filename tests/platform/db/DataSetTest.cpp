// The data set driven through the array-backed fake: event order, the record
// ring against link buffer counts, bookmarks, editing and its failures,
// calculated and lookup fields, filters and searches, master/detail links.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "tests/support/FakeDataSet.h"

using namespace vcl;
using nvltest::FakeColumn;
using nvltest::TFakeDataSet;

namespace {

// Builds a closed data set whose rows Fill numbers from one: the row at position k has ID k and
// NAME "r" followed by k, so MakeFake(3) holds 1/"r1", 2/"r2", 3/"r3". Many expectations below use
// an ID as a position, which holds until a test inserts, deletes or edits rows.
std::unique_ptr<TFakeDataSet, TComponentFree> MakeFake(int32_t rows) {
  auto ds = CreateUnowned<TFakeDataSet>();
  ds->Columns = {{"ID", ftInteger, 0}, {"NAME", ftString, 10}};
  ds->Fill(rows);
  return ds;
}

using TLog = std::vector<std::string>;

void Record(TDataSet& ds, TLog& log) { nvltest::RecordEvents(ds, log); }

// Reads through the field object, so the answer comes from the record the data set has in view and
// not straight from the fake's Rows. That is what lets a test notice a ring that points at the
// wrong buffer.
int32_t Id(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// A link that records what it hears.
class TLogLink : public TDataLink {
 public:
  TLog Log;

 protected:
  // Active() is read while the notification runs, so one override logs both directions.
  // EditingChanged does the same with Editing().
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int32_t d) override { Log.push_back("scrolled " + std::to_string(d)); }
  // A null field means the record as a whole changed and is logged as plain "record"; a change of
  // one field carries that field and logs its name.
  void RecordChanged(TField* f) override { Log.push_back(f ? "record " + f->FieldName : "record"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
};

// A fake of `rows` records watched by a logging link of `bufferCount` buffers.
struct TLinkedFake {
  // The buffer count is set before the link gets its source, and the data set is still closed, so
  // the first Open already allocates a ring of the wanted size.
  TLinkedFake(int32_t rows, int32_t bufferCount) : Ds(MakeFake(rows)) {
    Src.SetDataSet(Ds.get());
    Link.SetBufferCount(bufferCount);
    Link.SetDataSource(&Src);
  }
  // Members are destroyed in reverse order of declaration: the link goes first, then the source,
  // then the data set. Moving Ds below the other two would destroy the data set while a source and
  // link are still attached to it.
  std::unique_ptr<TFakeDataSet, TComponentFree> Ds;
  TDataSource Src{nullptr};
  TLogLink Link;
};

}  // namespace

// Each case runs one action on a fresh data set of three rows and compares the whole event log, so
// a missing, extra or misplaced event fails. For InsertRecord and AppendRecord the post is nested
// in the insert: AfterScroll comes last, after AfterPost, where a plain Insert fires it straight
// after AfterInsert.
TEST(DataSetEvents, EveryOperationFiresItsEventsInOrder) {
  struct Case {
    const char* Name;
    void (*Act)(TDataSet&);
    TLog Expected;
  };
  const Case cases[] = {
      {"scroll", [](TDataSet& d) { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"edit", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"post",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("NAME")->SetAsString("x");
         d.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
      {"cancel",
       [](TDataSet& d) {
         d.Edit();
         d.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"insert", [](TDataSet& d) { d.Insert(); }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"delete", [](TDataSet& d) { d.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [](TDataSet& d) { d.Close(); }, {"BeforeClose", "AfterClose"}},
      {"insert record", [](TDataSet& d) { d.InsertRecord({Variant(7)}); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost", "AfterScroll"}},
      {"append record", [](TDataSet& d) { d.AppendRecord({Variant(8)}); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost", "AfterScroll"}},
      // An unmodified edit is cancelled, not posted, by a scroll.
      {"scroll out of edit",
       [](TDataSet& d) {
         d.Edit();
         d.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
  };
  for (const Case& c : cases) {
    auto ds = MakeFake(3);
    TLog log;
    Record(*ds, log);
    ds->Open();
    // Opening on a data set with rows reports a scroll but no BeforeScroll, since there was no
    // record to leave. The log is cleared after this check so that Expected lists only what the
    // action itself fires.
    EXPECT_EQ(log, (TLog{"BeforeOpen", "AfterOpen", "AfterScroll"})) << c.Name;
    log.clear();
    c.Act(*ds);
    EXPECT_EQ(log, c.Expected) << c.Name;
  }
  // With no rows there is no record to arrive at, so neither the open nor the Next adds scroll
  // events.
  auto empty = MakeFake(0);
  TLog log;
  Record(*empty, log);
  empty->Open();
  empty->Next();
  EXPECT_EQ(log, (TLog{"BeforeOpen", "AfterOpen"})) << "an empty data set does not scroll";
}

// The link's log is one sequence over the whole life of an open data set. On the way out of the
// edit the link hears that editing ended before it hears that the records changed, so a control
// reading Editing() during "changed" already sees the browsing state.
TEST(DataSetEvents, LinksHearStateChangesScrollsAndFieldChanges) {
  auto ds = MakeFake(3);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&src);
  ds->Open();
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("y");
  ds->Post();
  ds->Close();
  // One buffer: every scroll moves the link's one-record window forward by one.
  EXPECT_EQ(link.Log, (TLog{"active", "scrolled 1", "editing", "record", "record NAME", "not editing",
                            "changed", "inactive"}));
  src.SetDataSet(nullptr);
}

TEST(DataSetEvents, DisabledControlsHearOneChangeAtTheEnd) {
  auto ds = MakeFake(5);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&src);
  ds->Open();
  link.Log.clear();
  ds->DisableControls();
  ds->Next();
  ds->Next();
  // The edit and its cancel both fall between DisableControls and EnableControls, so neither
  // reaches the link. The two moves from ID 1 to ID 3 are likewise folded into the single
  // "changed" that EnableControls sends.
  ds->Edit();
  EXPECT_TRUE(link.Log.empty());
  ds->Cancel();
  ds->EnableControls();
  EXPECT_EQ(link.Log, (TLog{"changed"}));
  EXPECT_EQ(Id(*ds), 3);
  ds->Close();
}

// Crosses ring sizes with row counts so that the ring is at times larger than the table, at times
// equal or smaller, and at times has nothing to hold. The expected values are formulas in n and
// bc, so another size can be added to either list without touching the checks.
TEST(DataSetRing, NavigationOverEveryLinkCountAndSize) {
  for (int32_t bc : {1, 3, 10}) {
    for (int32_t n : {0, 1, 2, 50}) {
      SCOPED_TRACE("buffers " + std::to_string(bc) + ", records " + std::to_string(n));
      auto ds = MakeFake(n);
      TDataSource src(nullptr);
      src.SetDataSet(ds.get());
      TLogLink link;
      link.SetBufferCount(bc);
      link.SetDataSource(&src);
      ds->Open();
      EXPECT_EQ(ds->BufferCount(), bc);
      EXPECT_EQ(ds->LiveBuffers, bc + 1);  // the ring and one scratch buffer
      EXPECT_EQ(ds->BufferedRecordCount(), std::min(n, bc));
      // The rule a control relies on when painting: its window has no more rows than the ring has
      // buffers, and when there are rows the active one lies inside the window. It is run again
      // after each kind of move or resize.
      auto checkLink = [&] {
        EXPECT_LE(link.RecordCount(), bc);
        if (n > 0) {
          EXPECT_GE(link.ActiveRecord(), 0);
          EXPECT_LT(link.ActiveRecord(), link.RecordCount());
        }
      };
      checkLink();
      // An empty data set is at both ends at once, a move covers no records, and Last is harmless.
      // Its fields read as null, so the test asks IsNull and not for a number, and the navigation
      // checks below are skipped because they need a record.
      if (n == 0) {
        EXPECT_TRUE(ds->IsEmpty());
        EXPECT_TRUE(ds->Bof() && ds->Eof());
        EXPECT_EQ(ds->MoveBy(5), 0);
        ds->Last();
        EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
        continue;
      }
      ds->First();
      EXPECT_TRUE(ds->Bof());
      EXPECT_EQ(Id(*ds), 1);
      // Prior on the first record has nowhere to go: the record stays in view and Bof stays set.
      // The Next after Last below is the same rule at the other end.
      ds->Prior();
      EXPECT_TRUE(ds->Bof());
      EXPECT_EQ(Id(*ds), 1);
      ds->Last();
      EXPECT_TRUE(ds->Eof());
      EXPECT_EQ(Id(*ds), n);
      // After Last the active record sits in the last buffer in use: with 50 records and 3 buffers
      // that is index 2, with 2 records and 10 buffers it is index 1.
      EXPECT_EQ(ds->ActiveRecordIndex(), std::min(n, bc) - 1);
      checkLink();
      ds->Next();
      EXPECT_TRUE(ds->Eof());
      EXPECT_EQ(Id(*ds), n);
      ds->First();
      // Two more than the ring holds, so the move has to fetch records beyond the buffered window.
      // With 3 buffers and 50 records MoveBy(5) goes from ID 1 to 6 and reports 5; with 2 records
      // it stops at ID 2 and reports 1.
      const int32_t far = bc + 2;
      EXPECT_EQ(ds->MoveBy(far), std::min(far, n - 1));
      EXPECT_EQ(Id(*ds), std::min(1 + far, n));
      EXPECT_EQ(ds->RecNo(), Id(*ds));
      checkLink();
      const int32_t here = Id(*ds);
      // The reported distance is signed and cut off at the first record. From ID 6 with far 5 the
      // result is -5 and ID 1; from ID 2 it is -1, again ending on ID 1.
      EXPECT_EQ(ds->MoveBy(-far), -std::min(far, here - 1));
      EXPECT_EQ(Id(*ds), std::max(1, here - far));
      checkLink();
      ds->MoveBy(n / 2);
      const int32_t mid = Id(*ds);
      // Resync rebuilds the ring from where the underlying cursor stands, and the cursor may be at
      // another buffered record than the active one. UpdateCursorPos first brings it to the record
      // in view; here that is ID 26 for 50 records, because the moves above ended on ID 1.
      ds->UpdateCursorPos();
      ds->Resync(rmExact | rmCenter);
      EXPECT_EQ(Id(*ds), mid);
      checkLink();
      // Every buffered record is a neighbour of the active one, in order.
      EXPECT_EQ(ds->BufferedRecordCount(), std::min(n, bc));
      // The ring shrinks and grows with its link and keeps the record in view.
      link.SetBufferCount(1);
      // One ring buffer plus the scratch buffer. A higher number would mean that shrinking left
      // buffers of the old ring allocated.
      EXPECT_EQ(ds->LiveBuffers, 2);
      EXPECT_EQ(Id(*ds), mid);
      link.SetBufferCount(bc);
      EXPECT_EQ(Id(*ds), mid);
      checkLink();
      ds->Close();
      EXPECT_EQ(ds->LiveBuffers, 0);
    }
  }
}

// Records that another cursor adds at either end are read as the data set moves
// onto them: a move reports the records it moved over and shows the one it
// reached, whether or not the ring was full when they appeared.
TEST(DataSetRing, MovesAgreeWithAModelWhileRowsAppearUnderneath) {
  // Compares the data set with a small model after every random step. The model is a plain list of
  // ids, an index into it and the two end flags, so it knows nothing of buffers; any effect of the
  // ring size on the outcome shows up as a difference.
  struct Case {
    const char* Name;
    int32_t Rows;
    std::vector<int32_t> BufferCounts;
  };
  const Case cases[] = {
      {"full ring", 8, {1, 2, 3}},
      {"rows appear underneath while the ring is not full", 2, {3, 5, 12}},
      {"an empty data set", 0, {1, 4}},
  };
  // The seed is fixed, and plain remainders are used instead of a library distribution, so the
  // steps are the same on each run and platform. The generator is not reseeded between cases:
  // adding, removing or reordering a case changes the steps of those after it.
  std::mt19937 rng(2406);
  for (const Case& c : cases) {
    for (int32_t bc : c.BufferCounts) {
      SCOPED_TRACE(std::string(c.Name) + ", buffers " + std::to_string(bc));
      TLinkedFake linked(c.Rows, bc);
      TFakeDataSet* ds = linked.Ds.get();
      TLogLink& link = linked.Link;
      ds->Open();
      // The model: ids in cursor order, the position in view, the two flags.
      std::vector<int32_t> ids;
      for (int32_t i = 1; i <= c.Rows; ++i) ids.push_back(i);
      // New rows get ids from 1000 up, which cannot collide with the at most 8 ids that Fill hands
      // out, so an id names exactly one row in the model.
      int32_t at = 0, next = 1000;
      // Opening shows the first record with Bof set. Eof is set as well only when there is nothing
      // to show.
      bool bof = true, eof = c.Rows == 0;
      for (int step = 0; step < 400; ++step) {
        const auto n = static_cast<int32_t>(ids.size());
        const uint32_t op = rng() % 10;
        std::string what;
        // Operations 0 and 1 add a row, 2 is First, 3 is Last and the rest are moves. Once the
        // list has 40 rows, 0 and 1 fail this test and the two below and so become moves as well,
        // which bounds the growth.
        if (op < 2 && n < 40) {
          const bool front = rng() % 2 == 0;
          what = front ? "row in front" : "row at the end";
          ds->AddRowUnderneath(front ? 0 : ds->Rows.size(), {TFakeDataSet::Int(next)});
          ids.insert(front ? ids.begin() : ids.end(), next++);
          // A row added in front pushes the record in view one place down: an index of 3 becomes 4
          // while the id stays the same. When the model is in the empty state there is no record
          // in view to push, so the index stays 0. The end flags do not change, because the data
          // set has not looked at the new row yet.
          if (front && n > 0 && !(bof && eof)) ++at;
        } else if (op == 2) {
          what = "First";
          ds->First();
          at = 0;
          bof = true;
          // First and Last look at the rows afresh. An empty data set that has gained rows
          // underneath leaves the empty state here, since the opposite flag is cleared as soon as
          // n is above zero.
          eof = n == 0;
        } else if (op == 3) {
          what = "Last";
          ds->Last();
          at = std::max(n - 1, 0);
          eof = true;
          bof = n == 0;
        } else {
          // Distances run from -5 to 5. Zero is included on purpose of coverage: it moves nothing
          // and must leave both flags as they are.
          const int32_t d = static_cast<int32_t>(rng() % 11) - 5;
          what = "MoveBy(" + std::to_string(d) + ")";
          int32_t moved = 0;
          // A flag that is set blocks a move in its direction even if rows have been added there
          // since, so at Eof MoveBy(2) reports 0 until a move back or a First clears the flag.
          if ((d > 0 && !eof) || (d < 0 && !bof)) {
            bof = eof = false;
            moved = d > 0 ? std::min(d, n - 1 - at) : std::max(d, -at);
            // Only falling short sets a flag; landing exactly on the last record does not. With 8
            // rows and index 6, MoveBy(1) reports 1 and leaves Eof clear, while MoveBy(5) also
            // reports 1 but sets Eof.
            if (moved != d) (d > 0 ? eof : bof) = true;
          }
          at += moved;
          // The checks in this loop are ASSERTs, which end the test: once model and data set
          // disagree, every later step would only repeat the same difference.
          ASSERT_EQ(ds->MoveBy(d), moved) << "step " << step << " " << what;
        }
        SCOPED_TRACE("step " + std::to_string(step) + " " + what);
        ASSERT_EQ(ds->Bof(), bof);
        ASSERT_EQ(ds->Eof(), eof);
        // Emptiness is taken from the flags and not from the list, because rows added under an
        // empty data set stay unseen until First or Last. With no record in view there is no id,
        // position or window to compare.
        const bool empty = bof && eof;
        ASSERT_EQ(ds->IsEmpty(), empty);
        if (empty) continue;
        ASSERT_EQ(Id(*ds), ids[static_cast<size_t>(at)]);
        ASSERT_EQ(ds->RecNo(), at + 1);
        ASSERT_LE(ds->BufferedRecordCount(), bc);
        ASSERT_GE(link.ActiveRecord(), 0);
        ASSERT_LT(link.ActiveRecord(), link.RecordCount());
      }
      ds->Close();
    }
  }
}

TEST(DataSetRing, MoveByOverRowsAddedUnderneathAShortRing) {
  TLinkedFake linked(2, 3);
  TFakeDataSet* ds = linked.Ds.get();
  ds->Open();
  ds->AddRowUnderneath(2, {TFakeDataSet::Int(3)});
  ds->AddRowUnderneath(3, {TFakeDataSet::Int(4)});
  // The ring has three buffers for two records, so one is free. The first MoveBy reads ID 3 into
  // it, and the second has to shift a ring that is now full to show ID 4.
  ds->Next();
  EXPECT_EQ(ds->MoveBy(1), 1);
  EXPECT_EQ(Id(*ds), 3);
  EXPECT_EQ(ds->MoveBy(1), 1);
  EXPECT_EQ(Id(*ds), 4);
  ds->Close();
  // Cuts the table back to IDs 1 and 2 while it is closed, so the second half starts like the
  // first. There the new row, ID 0, appears in front and is reached by moving back from ID 2.
  ds->Rows.resize(2);
  ds->Open();
  ds->Last();
  ds->AddRowUnderneath(0, {TFakeDataSet::Int(0)});
  EXPECT_EQ(ds->MoveBy(-1), -1);
  EXPECT_EQ(Id(*ds), 1);
  EXPECT_EQ(ds->MoveBy(-1), -1);
  EXPECT_EQ(Id(*ds), 0);
  // Standing on ID 0 is not yet Bof; the flag comes with this move, which covers no record.
  EXPECT_EQ(ds->MoveBy(-1), 0);
  EXPECT_TRUE(ds->Bof());
  ds->Close();
}

TEST(DataSetRing, GridLinkWindowFollowsScrolls) {
  auto ds = MakeFake(10);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TLogLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&src);
  ds->Open();
  EXPECT_EQ(grid.ActiveRecord(), 0);
  ds->Next();
  // These two moves only walk the active row down the window, from 0 to 2, because the ring has
  // room for three records.
  ds->Next();
  EXPECT_EQ(grid.ActiveRecord(), 2);
  grid.Log.clear();
  ds->Next();  // the ring is full: it shifts by one, the grid scrolls one row
  EXPECT_EQ(grid.ActiveRecord(), 2);
  EXPECT_EQ(Id(*ds), 4);
  EXPECT_EQ(grid.Log, (TLog{"scrolled 1"}));
  ds->Prior();  // inside the window: no scroll
  EXPECT_EQ(grid.ActiveRecord(), 1);
  // A move inside the window still notifies the link, with distance zero, so a control learns that
  // another row is active although the rows it shows stay in place.
  EXPECT_EQ(grid.Log.back(), "scrolled 0");
  ds->Close();
}

TEST(DataSetRing, EveryLinkKeepsItsWindowWhenAnotherResizesTheRing) {
  auto ds = MakeFake(50);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TLogLink grid, other;
  grid.SetBufferCount(2);
  grid.SetDataSource(&src);
  // The second link keeps its default buffer count for now. The ring serves the largest count
  // among its links, so at first it is the grid that determines its size.
  other.SetDataSource(&src);
  ds->Open();
  ds->Last();
  ASSERT_EQ(grid.ActiveRecord(), 1);
  // Growing brings 8 earlier records in at the front: the active record moves
  // to buffer 9, and the grid still shows it with the one before.
  other.SetBufferCount(10);
  ASSERT_EQ(ds->ActiveRecordIndex(), 9);
  EXPECT_EQ(grid.ActiveRecord(), 1);
  EXPECT_EQ(grid.RecordCount(), 2);
  // From ID 50 the ring holds 41 to 50 and the grid shows 49 and 50. The first Prior goes to the
  // grid's upper row; the second, to 48, leaves its window, which must slide to 48 and 49 though
  // the ring itself has not shifted.
  ds->Prior();
  ds->Prior();
  EXPECT_EQ(grid.ActiveRecord(), 0);
  // Shrinking back to the grid's two buffers drops records from the front
  // and cuts the tail: the ring keeps 47 and 48, and so does the grid.
  other.SetBufferCount(1);
  EXPECT_EQ(ds->ActiveRecordIndex(), 1);
  EXPECT_EQ(grid.ActiveRecord(), 1);
  EXPECT_EQ(grid.RecordCount(), 2);
  EXPECT_EQ(Id(*ds), 48);
  ds->Prior();
  EXPECT_EQ(grid.ActiveRecord(), 0);
  ds->Close();
  src.SetDataSet(nullptr);
}

// A bookmark here is the 4-byte internal Id of a row, not its position or its ID field. It
// therefore still finds its record after rows before and after it come and go, and stops being
// valid only when that row itself is deleted.
TEST(DataSetBookmarks, SurviveInsertsAndDeletesAround) {
  auto ds = MakeFake(5);
  ds->Open();
  ds->MoveBy(2);
  ASSERT_EQ(Id(*ds), 3);
  TBookmark bm = ds->GetBookmark();
  ASSERT_EQ(bm.size(), 4u);
  ds->First();
  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty()) << "an inserted record has no bookmark yet";
  ds->FieldByName("ID")->SetAsInteger(100);
  ds->Post();
  EXPECT_EQ(Id(*ds), 100);
  // Removes ID 5 behind the marked record, then the inserted 100 in front of it. The marked record
  // has meanwhile gone from third to fourth place and back.
  ds->Last();
  ds->Delete();
  ds->First();
  ds->Delete();  // the inserted record
  EXPECT_TRUE(ds->BookmarkValid(bm));
  ds->GotoBookmark(bm);
  EXPECT_EQ(Id(*ds), 3);
  ds->First();
  TBookmark first = ds->GetBookmark();
  // Comparison follows the order of the records: ID 1 lies before ID 3, so the result is negative,
  // and a bookmark equals itself.
  EXPECT_LT(ds->CompareBookmarks(first, bm), 0);
  EXPECT_EQ(ds->CompareBookmarks(bm, bm), 0);
  ds->GotoBookmark(bm);
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(bm));
  try {
    ds->GotoBookmark(bm);
    ADD_FAILURE() << "a deleted record's bookmark was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Record not found");
  }
  // The failed jump must not leave the data set in some in-between state; it keeps browsing.
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->FreeBookmark(bm);
  EXPECT_TRUE(bm.empty());
  ds->GotoBookmark(bm);  // an empty bookmark goes nowhere
  ds->Close();
}

TEST(DataSetEditing, FailedPostKeepsTheEditAndItsValue) {
  auto ds = MakeFake(3);
  ds->Open();
  // FailPosts is the number of posts the fake will refuse. With 1, the first Post raises and the
  // second, on the same edit and without the value being set again, goes through.
  ds->FailPosts = 1;
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("changed");
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_TRUE(ds->Modified());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
}

TEST(DataSetEditing, PostErrorActions) {
  struct Case {
    TDataAction Action;
    bool Throws;
  };
  for (const Case c : {Case{daRetry, false}, Case{daAbort, true}, Case{daFail, true}}) {
    auto ds = MakeFake(1);
    ds->Open();
    // Two refusals are armed. With daRetry the handler runs for each of them and the third attempt
    // succeeds, hence two calls and no exception. The other two actions give up after the first
    // refusal, hence one call and an edit that is still open.
    ds->FailPosts = 2;
    int32_t calls = 0;
    ds->OnPostError = [&](TDataSet&, const std::exception&, TDataAction& a) {
      ++calls;
      a = c.Action;
    };
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("v");
    if (c.Throws) {
      // The two ways of giving up differ in the exception the caller gets: daAbort ends in EAbort,
      // daFail lets the database error itself through.
      if (c.Action == daAbort)
        EXPECT_THROW(ds->Post(), EAbort);
      else
        EXPECT_THROW(ds->Post(), EDatabaseError);
      EXPECT_EQ(ds->State(), dsEdit);
      EXPECT_EQ(calls, 1);
    } else {
      ds->Post();
      EXPECT_EQ(calls, 2);
      EXPECT_EQ(ds->State(), dsBrowse);
    }
  }
}

// Before-events, OnNewRecord and OnValidate can all veto by raising. After a veto the data set is
// in the state it had when the refused step began: browsing if an edit, insert, delete or scroll
// was refused, still editing if a post or cancel was. No row is added or lost.
TEST(DataSetEditing, RaisingHandlersLeaveTheStateBeforeTheOperation) {
  struct Case {
    const char* Name;
    void (*Arm)(TDataSet&);
    void (*Act)(TDataSet&);
    TDataSetState State;
    // The value NAME must show after the veto. It is "r2" unless the edit had already accepted
    // something: a refused post keeps the typed "z", whereas a refused validation does not let
    // "bad" into the field at all.
    const char* Name2 = "r2";  // NAME in view afterwards
  };
  const Case cases[] = {
      {"BeforeEdit", [](TDataSet& d) { d.BeforeEdit = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Edit(); }, dsBrowse},
      {"BeforeInsert", [](TDataSet& d) { d.BeforeInsert = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Insert(); }, dsBrowse},
      {"OnNewRecord", [](TDataSet& d) { d.OnNewRecord = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Insert(); }, dsBrowse},
      {"OnNewRecord on append", [](TDataSet& d) { d.OnNewRecord = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Append(); }, dsBrowse},
      {"BeforePost", [](TDataSet& d) { d.BeforePost = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("NAME")->SetAsString("z");
         d.Post();
       },
       dsEdit, "z"},
      {"BeforeCancel", [](TDataSet& d) { d.BeforeCancel = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) {
         d.Edit();
         d.Cancel();
       },
       dsEdit},
      {"BeforeDelete", [](TDataSet& d) { d.BeforeDelete = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Delete(); }, dsBrowse},
      {"BeforeScroll", [](TDataSet& d) { d.BeforeScroll = [](TDataSet&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) { d.Next(); }, dsBrowse},
      {"OnValidate",
       [](TDataSet& d) { d.FieldByName("NAME")->OnValidate = [](TField&) { throw EDatabaseError("boom"); }; },
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("NAME")->SetAsString("bad");
       },
       dsEdit},
  };
  for (const Case& c : cases) {
    auto ds = MakeFake(3);
    ds->Open();
    ds->Next();
    // The handler goes in only after Open and Next. Armed earlier, the BeforeScroll case would
    // already raise on the move to the second record.
    c.Arm(*ds);
    EXPECT_THROW(c.Act(*ds), EDatabaseError) << c.Name;
    EXPECT_EQ(ds->State(), c.State) << c.Name;
    EXPECT_EQ(ds->Rows.size(), 3u) << c.Name;
    EXPECT_EQ(Id(*ds), 2) << c.Name;
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.Name2) << c.Name;
    // Some cases are still in an edit here, with their raising handler installed. Closing must
    // succeed all the same and release every buffer.
    ds->Close();
    EXPECT_EQ(ds->LiveBuffers, 0) << c.Name;
  }
}

namespace {
// Counts the cursor's edit and cancel calls, as an engine table that takes an
// old-record copy in InternalEdit and frees it in InternalCancel.
class TEditCountingFake : public TFakeDataSet {
 public:
  using TFakeDataSet::TFakeDataSet;
  int32_t Edits = 0, Cancels = 0;
  bool RefuseInsert = false;

 protected:
  // Edits and Cancels together show whether a cursor edit was paired with a cancel. If Edits runs
  // ahead after a failure, a real cursor would still hold the copy it took.
  void InternalEdit() override { ++Edits; }
  void InternalInsert() override {
    // Fails at the cursor level, after the data set has begun the insert on its own side, which is
    // a later point than a veto from BeforeInsert.
    if (RefuseInsert) DatabaseError("no insert", this);
  }
  void InternalCancel() override {
    ++Cancels;
    TFakeDataSet::InternalCancel();
  }
};
}  // namespace

namespace {
// Where a handler closes the data set: a data-set event, or a notification of a
// link that a control or a detail would run.
enum class TCloser { Event, LinkScrolled, LinkChanged, LinkRecord, LinkEditing, LinkUpdateData, LinkBrowseMode };

// Closes the data set from the notification it is set to, once, when armed.
class TClosingLink : public TDataLink {
 public:
  // The default, Event, matches none of the notifications below, so a link left at it stays
  // passive. That is how the cases that close from a data set event can share this class.
  TCloser Where = TCloser::Event;
  bool Armed = false, Fired = false;

 protected:
  void On(TCloser where) {
    if (!Armed || where != Where) return;
    // Disarmed before the call, because Close sends notifications of its own to this link. With
    // the flag still set, such a notification would call Close again from inside the first.
    Armed = false;
    Fired = true;
    DataSet()->Close();
  }
  void DataSetScrolled(int32_t) override { On(TCloser::LinkScrolled); }
  void DataSetChanged() override { On(TCloser::LinkChanged); }
  void RecordChanged(TField*) override { On(TCloser::LinkRecord); }
  void EditingChanged() override { On(TCloser::LinkEditing); }
  void UpdateData() override { On(TCloser::LinkUpdateData); }
  void CheckBrowseMode() override { On(TCloser::LinkBrowseMode); }
};

// The fake with persistent fields ID, NAME and a calculated CALC (ID * 2).
std::unique_ptr<TFakeDataSet, TComponentFree> MakeCalcFake(int32_t rows) {
  // The fields are created by hand and owned by the data set, so opening binds these instead of
  // making default ones. Only the calculated field is declared here; a caller that wants CALC
  // filled has to install an OnCalcFields handler.
  auto ds = MakeFake(rows);
  auto* id = new TIntegerField(ds.get());
  id->FieldName = "ID";
  id->SetDataSet(ds.get());
  auto* name = new TStringField(ds.get());
  name->FieldName = "NAME";
  name->SetSize(10);
  name->SetDataSet(ds.get());
  auto* calc = new TIntegerField(ds.get());
  calc->FieldName = "CALC";
  calc->FieldKind = fkCalculated;
  calc->SetDataSet(ds.get());
  return ds;
}

using TRowsImage = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;
// Copies the internal row Id along with the bytes, so a row that was removed and replaced by one
// with equal contents still counts as a change.
TRowsImage Image(const TFakeDataSet& ds) {
  TRowsImage r;
  for (const auto& row : ds.Rows) r.emplace_back(row.Id, row.Data);
  return r;
}
}  // namespace

// Each event that a handler can close the data set from, against each operation
// that fires it: the operation stops with "Cannot perform this operation on a
// closed dataset", the data set stays closed with its ring freed, and the rows
// are as before the operation or as a completed one leaves them.
TEST(DataSetEditing, AHandlerThatClosesTheDataSetStopsTheOperation) {
  // Event is a pointer to the event member to hook, and is null for closers that act through the
  // link. Only limits a closer to the named operations, and an empty list means it is tried with
  // all of them.
  struct Closer {
    const char* Name;
    TCloser Where;
    TDataSetNotifyEvent TDataSet::*Event;
    // An after-event closes mid-operation only in these; elsewhere it is the last.
    std::vector<std::string> Only = {};
  };
  const Closer closers[] = {
      {"BeforeScroll", TCloser::Event, &TDataSet::BeforeScroll},
      {"BeforeEdit", TCloser::Event, &TDataSet::BeforeEdit},
      {"BeforeInsert", TCloser::Event, &TDataSet::BeforeInsert},
      {"BeforePost", TCloser::Event, &TDataSet::BeforePost},
      {"BeforeCancel", TCloser::Event, &TDataSet::BeforeCancel},
      {"BeforeDelete", TCloser::Event, &TDataSet::BeforeDelete},
      {"BeforeRefresh", TCloser::Event, &TDataSet::BeforeRefresh},
      {"OnNewRecord", TCloser::Event, &TDataSet::OnNewRecord},
      {"OnCalcFields", TCloser::Event, &TDataSet::OnCalcFields},
      {"AfterInsert", TCloser::Event, &TDataSet::AfterInsert, {"InsertRecord", "AppendRecord"}},
      {"link scrolled", TCloser::LinkScrolled, nullptr},
      {"link changed", TCloser::LinkChanged, nullptr},
      {"link record changed", TCloser::LinkRecord, nullptr},
      {"link editing changed", TCloser::LinkEditing, nullptr},
      {"link update data", TCloser::LinkUpdateData, nullptr},
      {"link check browse mode", TCloser::LinkBrowseMode, nullptr},
  };
  // Setup runs before the closer is armed, so events it fires, such as BeforeEdit when preparing a
  // Post, do not close anything.
  struct Operation {
    const char* Name;
    void (*Setup)(TDataSet&);
    void (*Act)(TDataSet&);
  };
  const Operation operations[] = {
      {"Next", nullptr, [](TDataSet& d) { d.Next(); }},
      {"Prior", nullptr, [](TDataSet& d) { d.Prior(); }},
      {"MoveBy", nullptr, [](TDataSet& d) { d.MoveBy(-1); }},
      {"First", nullptr, [](TDataSet& d) { d.First(); }},
      {"Last", nullptr, [](TDataSet& d) { d.Last(); }},
      {"GotoBookmark", nullptr,
       [](TDataSet& d) {
         auto& fake = static_cast<TFakeDataSet&>(d);
         // Makes the bookmark of the first row by hand from its internal Id. Fetching it with
         // GetBookmark would mean scrolling there first, and the operation has to start from the
         // second row like the others.
         TBookmark b(4);
         StoreLEI32(b.data(), fake.Rows[0].Id);
         d.GotoBookmark(b);
       }},
      {"Locate", nullptr, [](TDataSet& d) { d.Locate("ID", Variant(3), 0); }},
      {"Edit", nullptr, [](TDataSet& d) { d.Edit(); }},
      {"Insert", nullptr, [](TDataSet& d) { d.Insert(); }},
      {"Append", nullptr, [](TDataSet& d) { d.Append(); }},
      {"Post",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("NAME")->SetAsString("z");
       },
       [](TDataSet& d) { d.Post(); }},
      {"Post of an insert",
       [](TDataSet& d) {
         d.Insert();
         d.FieldByName("ID")->SetAsInteger(9);
       },
       [](TDataSet& d) { d.Post(); }},
      {"Next out of an edit",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("NAME")->SetAsString("z");
       },
       [](TDataSet& d) { d.Next(); }},
      {"Cancel", [](TDataSet& d) { d.Edit(); }, [](TDataSet& d) { d.Cancel(); }},
      {"Delete", nullptr, [](TDataSet& d) { d.Delete(); }},
      {"InsertRecord", nullptr, [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }},
      {"AppendRecord", nullptr, [](TDataSet& d) { d.AppendRecord({Variant(8), Variant("app")}); }},
      {"Refresh", nullptr, [](TDataSet& d) { d.Refresh(); }},
  };
  // What actually fired. Most pairings never trigger their closer, and for those only an
  // undisturbed operation is checked, so without this record the whole matrix could pass with no
  // close ever happening.
  std::set<std::string> firedEvents, firedPairs;
  for (int32_t bc : {1, 3}) {
    for (const Closer& closer : closers) {
      for (const Operation& op : operations) {
        if (!closer.Only.empty() && std::find(closer.Only.begin(), closer.Only.end(), op.Name) == closer.Only.end())
          continue;
        SCOPED_TRACE(std::string(closer.Name) + " x " + op.Name + ", buffers " + std::to_string(bc));
        // The rows that the operation leaves when nothing closes the data set.
        TRowsImage completed;
        {
          // Runs the same steps on a second data set with no closer installed, to learn what the
          // rows look like when the operation is allowed to finish.
          auto twin = MakeCalcFake(3);
          twin->Open();
          twin->Next();
          if (op.Setup) op.Setup(*twin);
          op.Act(*twin);
          // Some operations, such as Edit or Insert, end with an edit open. CheckBrowseMode
          // settles it, posting a modified one and cancelling an untouched one, so that the image
          // holds final rows.
          twin->CheckBrowseMode();
          completed = Image(*twin);
        }
        auto ds = MakeCalcFake(3);
        bool armed = false, fired = false;
        ds->OnCalcFields = [](TDataSet& d) { d.FieldByName("CALC")->SetAsInteger(2 * d.FieldByName("ID")->AsInteger()); };
        TDataSource src(nullptr);
        src.SetDataSet(ds.get());
        TClosingLink link;
        link.Where = closer.Where;
        link.SetBufferCount(bc);
        link.SetDataSource(&src);
        if (closer.Event) {
          // Keeps the handler that was there and calls it first. It matters for OnCalcFields,
          // which already computes CALC; replacing it outright would leave CALC unset after the
          // reopen below. The other events are empty, hence the check before the call.
          TDataSetNotifyEvent before = (*ds).*closer.Event;
          (*ds).*closer.Event = [&armed, &fired, before](TDataSet& d) {
            if (before) before(d);
            if (!armed) return;
            armed = false;
            fired = true;
            d.Close();
          };
        }
        ds->Open();
        ds->Next();
        if (op.Setup) op.Setup(*ds);
        // Taken after Setup: an edit that Setup left pending is not in the stored rows yet, so
        // closing without posting must lead back to exactly this image.
        const TRowsImage start = Image(*ds);
        armed = link.Armed = true;
        std::string error;
        try {
          op.Act(*ds);
        } catch (const EDatabaseError& e) {
          error = e.BareMessage();
        }
        fired = fired || link.Fired;
        armed = link.Armed = false;
        // The closer's event is not part of this operation, as with BeforeDelete and Next. The
        // operation must then run to its end without an error and leave the data set open.
        if (!fired) {
          EXPECT_EQ(error, "");
          EXPECT_TRUE(ds->Active());
          continue;
        }
        firedEvents.insert(closer.Name);
        firedPairs.insert(std::string(closer.Name) + " x " + op.Name);
        EXPECT_EQ(error, "Cannot perform this operation on a closed dataset");
        EXPECT_FALSE(ds->Active());
        EXPECT_EQ(ds->State(), dsInactive);
        EXPECT_EQ(ds->LiveBuffers, 0);
        EXPECT_FALSE(link.Active());
        // Either outcome is allowed, since some events come before the rows are touched and others
        // after. What may not appear is a third image, such as an inserted row without its values.
        const TRowsImage now = Image(*ds);
        EXPECT_TRUE(now == start || now == completed) << "the operation was left half done";
        // It opens again as any closed data set does.
        ds->Open();
        EXPECT_EQ(ds->LiveBuffers, bc + 1);
        // The row count is read again here because a completed Delete leaves two rows and a
        // completed insert four, so the ring of three may not fill up.
        EXPECT_EQ(ds->BufferedRecordCount(), std::min<int32_t>(bc, static_cast<int32_t>(ds->Rows.size())));
        EXPECT_EQ(ds->FieldByName("CALC")->AsInteger(), 2 * Id(*ds));
        ds->Close();
        src.SetDataSet(nullptr);
      }
    }
  }
  // Guards the matrix itself: a closer that no operation triggers fails here, and so does any of
  // the listed pairs that no longer meet.
  for (const Closer& closer : closers) EXPECT_TRUE(firedEvents.count(closer.Name)) << closer.Name << " never fired";
  for (const char* pair : {"BeforeScroll x Next", "BeforePost x Post", "BeforeEdit x Edit", "BeforeDelete x Delete",
                           "OnCalcFields x Edit", "OnNewRecord x Insert", "link scrolled x Next"})
    EXPECT_TRUE(firedPairs.count(pair)) << pair;
}

// The records reached by Next from the one in view, and then by Prior from the
// last, are the rows in their order.
void ExpectRingAgrees(TFakeDataSet& ds) {
  std::vector<int32_t> rows, forward, backward;
  // The first column is ID, and its value starts one byte into the stored row. Reading it from
  // Rows gives the truth that the ring is compared with.
  for (const auto& r : ds.Rows) rows.push_back(LoadLEI32(r.Data.data() + 1));
  // Starts at the record in view, so it collects only the tail of the table, and collects nothing
  // if Eof is already set. The Next that sets Eof leaves the last record in view, which is where
  // the backward walk then begins.
  for (; !ds.Eof(); ds.Next()) forward.push_back(Id(ds));
  // Prior runs after each record is taken, and the loop ends when it finds nothing before the
  // first. Inserting at the front turns the walk back into table order. With rows 1, 77, 3, 4 and
  // 77 in view, forward is 77, 3, 4 and backward is all four.
  for (bool more = !ds.IsEmpty(); more; more = (ds.Prior(), !ds.Bof())) backward.insert(backward.begin(), Id(ds));
  EXPECT_EQ(backward, rows);
  // Ends the check before the next line when forward has too many records, because stepping back
  // that far from rows.end() would leave the vector.
  ASSERT_LE(forward.size(), rows.size());
  EXPECT_TRUE(std::equal(forward.begin(), forward.end(), rows.end() - static_cast<std::ptrdiff_t>(forward.size())));
}

// A handler that begins an edit or insert of its own, or posts or cancels the
// one under way, stops the operation that fired it: the handler's edit is
// neither dropped nor applied to another record, and no other row changes.
TEST(DataSetEditing, AHandlerThatBeginsOrEndsAnEditStopsTheOperation) {
  using THandler = void (*)(TDataSet&);
  // Each handler writes an ID of its own, so the final list of rows shows whose edit was stored
  // and on which record.
  const THandler edit77 = [](TDataSet& d) {
    d.Edit();
    d.FieldByName("ID")->SetAsInteger(77);
  };
  const THandler insert88 = [](TDataSet& d) {
    d.Insert();
    d.FieldByName("ID")->SetAsInteger(88);
  };
  const THandler cancel = [](TDataSet& d) { d.Cancel(); };
  // Changes and posts the edit that is under way, so when the interrupted operation resumes there
  // is nothing left for it to post or cancel.
  const THandler post55 = [](TDataSet& d) {
    d.FieldByName("ID")->SetAsInteger(55);
    d.Post();
  };
  const THandler edit66 = [](TDataSet& d) {
    d.Edit();
    d.FieldByName("ID")->SetAsInteger(66);
  };
  struct Case {
    const char* Name;
    TDataSetNotifyEvent TDataSet::*Event;
    THandler Handler;
    THandler Setup;
    THandler Act;
    std::string Error;
    // The ids of the rows once what the handler began is posted.
    std::vector<int32_t> Rows;
  };
  // The message tells how the handler got in the way: the first when it left an edit or insert
  // open that the operation cannot run over, the second when it ended the one the operation was
  // working on. An empty Error in a case means the operation completes.
  const std::string browse = "Dataset not in browse mode", editing = "Dataset not in edit or insert mode";
  const std::vector<Case> cases = {
      {"BeforeScroll edits, Next", &TDataSet::BeforeScroll, edit77, nullptr, [](TDataSet& d) { d.Next(); }, browse,
       {1, 77, 3, 4}},
      {"BeforeScroll edits, Prior", &TDataSet::BeforeScroll, edit77, nullptr, [](TDataSet& d) { d.Prior(); }, browse,
       {1, 77, 3, 4}},
      {"BeforeEdit inserts, Edit", &TDataSet::BeforeEdit, insert88, nullptr, [](TDataSet& d) { d.Edit(); }, browse,
       {1, 88, 2, 3, 4}},
      {"BeforeInsert edits, Insert", &TDataSet::BeforeInsert, edit77, nullptr, [](TDataSet& d) { d.Insert(); },
       browse, {1, 77, 3, 4}},
      {"BeforeInsert edits, Append", &TDataSet::BeforeInsert, edit77, nullptr, [](TDataSet& d) { d.Append(); },
       browse, {1, 77, 3, 4}},
      {"BeforeRefresh edits, Refresh", &TDataSet::BeforeRefresh, edit77, nullptr, [](TDataSet& d) { d.Refresh(); },
       browse, {1, 77, 3, 4}},
      {"BeforeDelete inserts, Delete", &TDataSet::BeforeDelete, insert88, nullptr, [](TDataSet& d) { d.Delete(); },
       browse, {1, 88, 2, 3, 4}},
      {"BeforeDelete cancels the edit, Delete", &TDataSet::BeforeDelete, cancel, edit66,
       [](TDataSet& d) { d.Delete(); }, "", {1, 3, 4}},
      {"OnNewRecord cancels, Insert", &TDataSet::OnNewRecord, cancel, nullptr, [](TDataSet& d) { d.Insert(); },
       editing, {1, 2, 3, 4}},
      {"OnNewRecord cancels, InsertRecord", &TDataSet::OnNewRecord, cancel, nullptr,
       [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }, editing, {1, 2, 3, 4}},
      {"AfterInsert cancels, InsertRecord", &TDataSet::AfterInsert, cancel, nullptr,
       [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }, editing, {1, 2, 3, 4}},
      {"BeforePost cancels, InsertRecord", &TDataSet::BeforePost, cancel, nullptr,
       [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }, editing, {1, 2, 3, 4}},
      {"BeforePost cancels, AppendRecord", &TDataSet::BeforePost, cancel, nullptr,
       [](TDataSet& d) { d.AppendRecord({Variant(8), Variant("app")}); }, editing, {1, 2, 3, 4}},
      {"AfterInsert posts, InsertRecord", &TDataSet::AfterInsert, post55, nullptr,
       [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }, editing, {1, 55, 2, 3, 4}},
      {"BeforePost posts, InsertRecord", &TDataSet::BeforePost, post55, nullptr,
       [](TDataSet& d) { d.InsertRecord({Variant(7), Variant("ins")}); }, editing, {1, 55, 2, 3, 4}},
      {"BeforePost cancels, Post", &TDataSet::BeforePost, cancel, edit66, [](TDataSet& d) { d.Post(); }, editing,
       {1, 2, 3, 4}},
      {"BeforeCancel posts, Cancel", &TDataSet::BeforeCancel, post55, edit66, [](TDataSet& d) { d.Cancel(); },
       editing, {1, 55, 3, 4}},
  };
  for (int32_t bc : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", buffers " + std::to_string(bc));
      auto ds = MakeFake(4);
      TDataSource src(nullptr);
      src.SetDataSet(ds.get());
      TLogLink link;
      link.SetBufferCount(bc);
      link.SetDataSource(&src);
      bool armed = false;
      const THandler handler = c.Handler;
      (*ds).*c.Event = [&armed, handler](TDataSet& d) {
        if (!armed) return;
        // Disarmed before the handler runs, as the handler may fire the same event again: post55
        // hung on BeforePost calls Post, which comes straight back here and would recurse without
        // end.
        armed = false;
        handler(d);
      };
      ds->Open();
      // Every case starts on ID 2. That is why edit77 gives 1, 77, 3, 4 and why insert88 puts its
      // row between 1 and 2.
      ds->Next();
      if (c.Setup) c.Setup(*ds);
      armed = true;
      std::string error;
      try {
        c.Act(*ds);
      } catch (const EDatabaseError& e) {
        error = e.BareMessage();
      }
      // The flag is cleared only inside the handler, so finding it clear proves that the event did
      // fire.
      EXPECT_FALSE(armed) << "the handler never ran";
      EXPECT_EQ(error, c.Error);
      // Posts whatever the handler left open. If the operation had dropped the handler's edit or
      // moved it to another record, the rows would differ from the expected list.
      ds->CheckBrowseMode();
      std::vector<int32_t> rows;
      for (const auto& r : ds->Rows) rows.push_back(LoadLEI32(r.Data.data() + 1));
      EXPECT_EQ(rows, c.Rows);
      ExpectRingAgrees(*ds);
      EXPECT_EQ(ds->LiveBuffers, bc + 1);
      ds->Close();
      src.SetDataSet(nullptr);
    }
  }
}

// A BeforeClose handler that closes leaves the close to the one under way.
TEST(DataSetEvents, ABeforeCloseHandlerThatClosesClosesOnce) {
  auto ds = MakeFake(2);
  TLog log;
  Record(*ds, log);
  // Assigned after Record, so it replaces the recorder's own handler and has to log the event
  // itself. There is no guard against recursion: the nested Close has to return without firing
  // BeforeClose again.
  ds->BeforeClose = [&log](TDataSet& d) {
    log.push_back("BeforeClose");
    d.Close();
  };
  ds->Open();
  log.clear();
  ds->Close();
  EXPECT_EQ(log, (TLog{"BeforeClose", "AfterClose"}));
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->LiveBuffers, 0);
}

// A BeforeOpen handler that opens leaves nothing for the open under way: the
// cursor is opened once and its default fields go with the close.
TEST(DataSetEvents, ABeforeOpenHandlerThatOpensOpensOnce) {
  auto ds = MakeFake(2);
  TLog log;
  Record(*ds, log);
  bool inner = false;
  ds->BeforeOpen = [&](TDataSet& d) {
    log.push_back("BeforeOpen");
    // Unlike a nested close, a nested open does fire BeforeOpen again, so the handler needs this
    // flag to stop after one level.
    if (inner) return;
    inner = true;
    d.Open();
  };
  ds->Open();
  // The outer BeforeOpen, the inner one, and then the two events of the inner open. The outer open
  // finds the data set already active and adds nothing, neither events nor a second set of fields
  // or buffers.
  EXPECT_EQ(log, (TLog{"BeforeOpen", "BeforeOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(ds->FieldCount(), 2);
  EXPECT_TRUE(ds->DefaultFields());
  EXPECT_EQ(ds->LiveBuffers, 2);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ds->LiveBuffers, 0);
}

TEST(DataSetEditing, ACalculationThatRaisesOnEditUndoesTheCursorsEdit) {
  auto ds = CreateUnowned<TEditCountingFake>();
  ds->Columns = {{"ID", ftInteger, 0}};
  ds->Fill(2);
  auto* id = new TIntegerField(ds.get());
  id->FieldName = "ID";
  id->SetDataSet(ds.get());
  auto* calc = new TIntegerField(ds.get());
  calc->FieldName = "C";
  calc->FieldKind = fkCalculated;
  calc->SetDataSet(ds.get());
  bool refuse = false;
  // Stays quiet during Open, which already calculates fields, and raises only once refuse is set.
  // The failure then falls inside Edit, after InternalEdit has been called.
  ds->OnCalcFields = [&](TDataSet&) {
    if (refuse) throw EDatabaseError("no calculation");
  };
  ds->Open();
  refuse = true;
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->Edits, 1);
  EXPECT_EQ(ds->Cancels, 1) << "the cursor's edit is left open";
  refuse = false;
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  ds->Close();
}

TEST(DataSetEditing, ACursorThatRefusesAnInsertLeavesTheRingAsItWas) {
  for (int32_t bc : {1, 3}) {
    for (bool append : {false, true}) {
      SCOPED_TRACE("buffers " + std::to_string(bc) + (append ? ", append" : ", insert"));
      auto ds = CreateUnowned<TEditCountingFake>();
      ds->Columns = {{"ID", ftInteger, 0}};
      ds->Fill(5);
      TDataSource src(nullptr);
      src.SetDataSet(ds.get());
      TLogLink link;
      link.SetBufferCount(bc);
      link.SetDataSource(&src);
      ds->Open();
      ds->MoveBy(2);
      // The refused insert comes after the data set has started to make room for the new record,
      // so both the number of buffered records and their order have to be put back.
      const int32_t buffered = ds->BufferedRecordCount();
      ds->RefuseInsert = true;
      EXPECT_THROW(append ? ds->Append() : ds->Insert(), EDatabaseError);
      EXPECT_EQ(ds->State(), dsBrowse);
      EXPECT_EQ(Id(*ds), 3);
      EXPECT_EQ(ds->BufferedRecordCount(), buffered);
      ds->RefuseInsert = false;
      // Steps to both sides of ID 3. A leftover blank record or a swapped buffer next to the
      // active one would show as a wrong ID.
      ds->Next();
      EXPECT_EQ(Id(*ds), 4);
      ds->Prior();
      ds->Prior();
      EXPECT_EQ(Id(*ds), 2);
      ds->Close();
      src.SetDataSet(nullptr);
    }
  }
}

TEST(DataSetOpen, FailedOpenLeavesItClosed) {
  auto ds = MakeFake(2);
  ds->BeforeOpen = [](TDataSet&) { throw EDatabaseError("no"); };
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  ds->BeforeOpen = nullptr;
  // A persistent field that the definitions do not have fails the binding.
  auto* lost = new TIntegerField(nullptr);
  lost->FieldName = "MISSING";
  lost->SetDataSet(ds.get());
  try {
    ds->Open();
    ADD_FAILURE() << "opened with an unbound field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Field 'MISSING' not found");
  }
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(ds->LiveBuffers, 0);
  lost->Free();
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 2) << "default fields once no persistent ones are left";
}

TEST(DataSetOpen, MessagesAndComponentNames) {
  auto ds = MakeFake(1);
  // The component name becomes a prefix of Message() but is left out of BareMessage(), which is
  // why the other tests compare the bare text.
  ds->SetName("Orders");
  struct Case {
    void (*Act)(TDataSet&);
    const char* Message;
  };
  const Case closed[] = {
      {[](TDataSet& d) { d.Next(); }, "Cannot perform this operation on a closed dataset"},
      {[](TDataSet& d) { d.Edit(); }, "Cannot perform this operation on a closed dataset"},
      {[](TDataSet& d) { d.Delete(); }, "Cannot perform this operation on a closed dataset"},
  };
  for (const Case& c : closed) {
    try {
      c.Act(*ds);
      ADD_FAILURE() << c.Message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.BareMessage(), c.Message);
      EXPECT_EQ(e.ComponentName(), "Orders");
      EXPECT_EQ(e.Message(), std::string("Orders: ") + c.Message);
    }
  }
  ds->Open();
  try {
    ds->FieldByName("NOPE");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Field 'NOPE' not found");
  }
  try {
    ds->FieldDefs().Clear();
    ds->FieldByName("ID")->SetDataSet(nullptr);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Cannot perform this operation on an open dataset");
  }
  ds->ReadOnly = true;
  try {
    ds->Edit();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Cannot modify a read-only dataset");
  }
  ds->ReadOnly = false;
  try {
    ds->FieldByName("ID")->SetAsInteger(3);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Dataset not in edit or insert mode");
  }
  // The field's own flag is separate from the data set's: editing can begin, and only the write to
  // this field is refused.
  ds->FieldByName("ID")->ReadOnly = true;
  ds->Edit();
  EXPECT_THROW(ds->FieldByName("ID")->SetAsInteger(3), EDatabaseError);
  ds->Cancel();
  ds->Close();
  // The rows are dropped while closed, so the reopened data set is empty. Edit turns into an
  // insert there, whereas Delete has no record to act on and raises.
  ds->Rows.clear();
  ds->Open();
  ds->FieldByName("ID")->ReadOnly = false;
  ds->Edit();  // an empty data set inserts
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

TEST(DataSetEditing, InsertAppendAndTheirRecordForms) {
  auto ds = MakeFake(3);
  ds->Open();
  ds->Next();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->Post();
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(20);
  ds->Post();
  EXPECT_EQ(Id(*ds), 20);
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(Id(*ds), 20) << "a cancelled insert goes back to the record it stood on";
  ds->First();
  ds->InsertRecord({Variant(30), Variant("ins")});
  EXPECT_EQ(Id(*ds), 30);
  ds->AppendRecord({Variant(40)});
  EXPECT_EQ(Id(*ds), 40);
  std::vector<int32_t> order;
  for (ds->First(); !ds->Eof(); ds->Next()) order.push_back(Id(*ds));
  // Step by step: Insert at 2 gives 1, 10, 2, 3; Append adds 20 at the end; the cancelled insert
  // leaves no row; InsertRecord at the first record puts 30 in front; AppendRecord adds 40.
  EXPECT_EQ(order, (std::vector<int32_t>{30, 1, 10, 2, 3, 20, 40}));
  ds->Locate("ID", Variant(30), 0);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ins");
}

// A refresh that reopens the cursor comes back to the record that was in view
// (the window around it as it was), or to the nearest one when it has gone,
// with a pair of scroll events only when the record in view changes.
TEST(DataSetEditing, RefreshOverAReopenKeepsTheRecordInView) {
  for (int32_t bc : {1, 3}) {
    SCOPED_TRACE("buffers " + std::to_string(bc));
    TLinkedFake linked(6, bc);
    TFakeDataSet* ds = linked.Ds.get();
    TLogLink& link = linked.Link;
    ds->ReopenOnRefresh = true;
    ds->Open();
    ds->MoveBy(3);
    // The active row of the link's window, 2 with three buffers and 0 with one. The refresh has to
    // restore it together with the record, so a grid does not jump.
    const int32_t window = link.ActiveRecord();
    // What AfterScroll saw last must be the record in view at the end.
    std::vector<int32_t> seen;
    ds->AfterScroll = [&](TDataSet& d) { seen.push_back(Id(d)); };
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 4);
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_EQ(link.ActiveRecord(), window);
    // How many scroll events the reopen fires is left open. Only the last one counts: a handler
    // that follows the record must end up with the one in view.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 4);
    // The record in view goes: the nearest that is left, the next one, takes
    // its place.
    ds->RemoveRowUnderneath(3);
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 5);
    EXPECT_EQ(seen.back(), 5);
    ds->Last();
    // Now the record in view is the last one, ID 6, so there is no next record to take its place
    // and the nearest left is the one before, ID 5.
    ds->RemoveRowUnderneath(ds->Rows.size() - 1);
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 5);
    EXPECT_EQ(seen.back(), 5);
    ds->Prior();
    EXPECT_EQ(Id(*ds), 3);
    // Without a reopen the record in view stays, with no scroll events.
    ds->ReopenOnRefresh = false;
    seen.clear();
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_TRUE(seen.empty());
    ds->Close();
  }
}

TEST(DataSetEditing, RefreshSurvivesACursorReopen) {
  auto ds = MakeFake(4);
  ds->ReopenOnRefresh = true;
  int32_t refreshes = 0;
  ds->AfterRefresh = [&](TDataSet&) { ++refreshes; };
  ds->Open();
  ds->MoveBy(2);
  ds->Refresh();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(refreshes, 1);
  // One ring buffer and the scratch buffer, as after a first open. More would mean that the ring
  // from before the reopen was not freed.
  EXPECT_EQ(ds->LiveBuffers, 2);
  ds->Next();
  EXPECT_FALSE(ds->FieldByName("ID")->IsNull());
  ds->ReopenOnRefresh = false;
  ds->Locate("ID", Variant(3), 0);
  ds->Refresh();
  EXPECT_EQ(Id(*ds), 3);
}

TEST(DataSetFields, CalculatedAndLookupFields) {
  auto labels = CreateUnowned<TFakeDataSet>();
  labels->Columns = {{"CODE", ftInteger, 0}, {"LABEL", ftString, 10}};
  labels->AddRow({TFakeDataSet::Int(2), TFakeDataSet::Str("two")});
  labels->Open();

  auto ds = MakeFake(3);
  for (const char* n : {"ID", "NAME"}) {
    TField* f = ds->FieldDefs().Count() ? nullptr : nullptr;
    (void)f;
    (void)n;
  }
  auto* id = new TIntegerField(ds.get());
  id->FieldName = "ID";
  id->SetDataSet(ds.get());
  auto* twice = new TIntegerField(ds.get());
  twice->FieldName = "TWICE";
  twice->FieldKind = fkCalculated;
  twice->SetDataSet(ds.get());
  auto* label = new TStringField(ds.get());
  label->FieldName = "LABEL";
  label->SetSize(10);
  label->FieldKind = fkLookup;
  // For each record the value of ID is searched in CODE of the other data set, and the LABEL found
  // there becomes this field's value. Only code 2 exists, so the field is null for ID 1 and "two"
  // for ID 2.
  label->KeyFields = "ID";
  label->LookupDataSet = labels.get();
  label->LookupKeyFields = "CODE";
  label->LookupResultField = "LABEL";
  label->SetDataSet(ds.get());
  int32_t calcs = 0;
  ds->OnCalcFields = [&](TDataSet& d) {
    ++calcs;
    // The special state is what allows the handler to write a calculated field while the data set
    // is only browsing; the same write from outside raises, as the end of this test checks.
    EXPECT_EQ(d.State(), dsCalcFields);
    if (!d.FieldByName("ID")->IsNull()) d.FieldByName("TWICE")->SetAsInteger(2 * d.FieldByName("ID")->AsInteger());
  };
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 3) << "persistent fields only";
  // Each calculated or lookup field takes its data size plus one byte: 4 + 1 for the integer, and
  // 10 characters with a terminator plus 1 for the string, 17 in all. The second field therefore
  // starts at offset 5.
  EXPECT_EQ(ds->CalcFieldsSize(), (4 + 1) + (11 + 1));
  EXPECT_EQ(twice->Offset(), 0);
  EXPECT_EQ(label->Offset(), 5);
  EXPECT_EQ(twice->FieldNo(), -1);
  EXPECT_EQ(twice->AsInteger(), 2);
  EXPECT_TRUE(label->IsNull());
  ds->Next();
  EXPECT_EQ(twice->AsInteger(), 4);
  EXPECT_EQ(label->AsString(), "two");
  ds->Edit();
  id->SetAsInteger(7);
  EXPECT_EQ(twice->AsInteger(), 14) << "a data field change recalculates";
  EXPECT_EQ(ds->State(), dsEdit);
  // With this off, changing a data field no longer runs the handler, so the count of calls stays
  // where it was.
  ds->AutoCalcFields = false;
  const int32_t before = calcs;
  id->SetAsInteger(8);
  EXPECT_EQ(calcs, before);
  ds->Cancel();
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError) << "browsing allows no writes";
  ds->Close();
}

TEST(DataSetFilters, FilteredRecordsAndSearches) {
  auto ds = MakeFake(6);
  ds->Open();
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = d.FieldByName("ID")->AsInteger() % 2 == 0;
  });
  // Unfiltered, the handler only drives the Find family.
  EXPECT_EQ(Id(*ds), 1);
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_TRUE(ds->Found());
  EXPECT_EQ(Id(*ds), 2);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(Id(*ds), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(Id(*ds), 6);
  // A search that fails leaves the record in view alone and clears Found, so the test is still on
  // ID 6 and FindPrior then goes on from there.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(Id(*ds), 6);
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(Id(*ds), 4);

  ds->SetFiltered(true);
  // While filtering, the handler reads the candidate record in the filter state.
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName("ID")->AsInteger() % 2 == 0;
  });
  std::vector<int32_t> seen;
  for (ds->First(); !ds->Eof(); ds->Next()) seen.push_back(Id(*ds));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 4, 6}));
  seen.clear();
  for (ds->Last(); !ds->Bof(); ds->Prior()) seen.push_back(Id(*ds));
  EXPECT_EQ(seen, (std::vector<int32_t>{6, 4, 2}));
  // Replacing the handler while the filter is on takes effect at once, with no reopen; here it
  // leaves nothing in view.
  ds->SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
  EXPECT_TRUE(ds->IsEmpty());
  ds->SetFiltered(false);
  EXPECT_EQ(Id(*ds), 1);
}

TEST(DataSetFields, FieldValuesTakeVariantArrays) {
  auto ds = MakeFake(2);
  ds->Open();
  Variant v = ds->FieldValues("ID;NAME");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.GetElement(0).AsInteger(), 1);
  EXPECT_EQ(v.GetElement(1).AsString(), "r1");
  EXPECT_EQ(ds->FieldValues("NAME").AsString(), "r1");
  ds->Edit();
  // The names are separated by semicolons and a blank after one is ignored. The array's elements
  // are matched to the names by position.
  ds->SetFieldValues("ID; NAME", VarArrayOf({Variant(9), Variant("nine")}));
  ds->Post();
  EXPECT_EQ(Id(*ds), 9);
  EXPECT_EQ(ds->Lookup("NAME", Variant("r2"), "ID").AsInteger(), 2);
  EXPECT_TRUE(ds->Lookup("NAME", Variant("none"), "ID").IsNull());
  EXPECT_EQ(Id(*ds), 9) << "Lookup does not move";
  // "R2" finds the stored "r2" only because of the option. In contrast to Lookup, Locate moves to
  // the record it finds.
  EXPECT_TRUE(ds->Locate("NAME", Variant("R2"), loCaseInsensitive));
  EXPECT_EQ(Id(*ds), 2);
  EXPECT_THROW(ds->FieldValues("ID;BAD"), EDatabaseError);
}

namespace {

// A detail that follows its master through a master link, as a table does.
class TDetailFake : public TFakeDataSet {
 public:
  explicit TDetailFake(TComponent* owner) : TFakeDataSet(owner), Link(this) {
    // Runs when the master's link fields may have a new value. Turning the filter on and going to
    // the first record makes the detail read its rows again against that value.
    Link.OnMasterChange = [this](TMasterDataLink&) {
      ++Changes;
      SetFiltered(true);
      First();
    };
    Link.OnMasterDisable = [this](TMasterDataLink&) { ++Disables; };
    SetOnFilterRecord([this](TDataSet&, bool& accept) {
      // With no link fields, that is while the master is not open, each row is rejected and the
      // detail shows as empty. The test also has to come first because the next operand reads
      // element 0.
      accept = !Link.Fields().empty() &&
               FieldByName("MASTERID")->AsInteger() == Link.Fields()[0]->AsInteger();
    });
  }
  // Tells the data set which source it depends on, which is how the search for circular links can
  // go on from a detail to its master.
  TDataSource* GetDataSource() override { return Link.DataSource(); }
  void SetMasterSource(TDataSource* s) {
    // Checked before the link is changed, so a refused source leaves the current master in place.
    if (s && IsLinkedTo(s)) DatabaseError(dbmsg::SCircularDataLink, this);
    Link.SetDataSource(s);
  }

  TMasterDataLink Link;
  int32_t Changes = 0, Disables = 0;
};

// An open detail of three records (MASTERID 1, 2, 3) following `master` by ID.
std::unique_ptr<TDetailFake, TComponentFree> OpenDetailOf(TDataSource& master) {
  // The detail may be opened before its master: it then shows no rows until the master opens and
  // the link can resolve ID to a field. The source passed in has to stay alive as long as the
  // detail is linked to it.
  auto detail = CreateUnowned<TDetailFake>();
  detail->Columns = {{"MASTERID", ftInteger, 0}};
  detail->Fill(3);
  detail->Link.SetFieldNames("ID");
  detail->SetMasterSource(&master);
  detail->Open();
  return detail;
}

}  // namespace

TEST(DataSetMasterDetail, DetailFollowsTheMastersScrolls) {
  auto master = MakeFake(3);
  auto detail = CreateUnowned<TDetailFake>();
  detail->Columns = {{"MASTERID", ftInteger, 0}, {"X", ftInteger, 0}};
  // Master record m gets m detail rows with X values from 10 * m up: 10 for the first, 20 and 21
  // for the second, 30 to 32 for the third. A wrong master value thus shows both in the number of
  // rows and in their values.
  for (int32_t m = 1; m <= 3; ++m)
    for (int32_t k = 0; k < m; ++k) detail->AddRow({TFakeDataSet::Int(m), TFakeDataSet::Int(10 * m + k)});
  TDataSource ms(nullptr);
  ms.SetDataSet(master.get());
  detail->Link.SetFieldNames("ID");
  detail->SetMasterSource(&ms);
  detail->Open();
  master->Open();
  auto detailIds = [&] {
    std::vector<int32_t> r;
    for (detail->First(); !detail->Eof(); detail->Next()) r.push_back(detail->FieldByName("X")->AsInteger());
    return r;
  };
  EXPECT_EQ(detailIds(), (std::vector<int32_t>{10}));
  master->Next();
  EXPECT_EQ(detailIds(), (std::vector<int32_t>{20, 21}));
  master->Last();
  EXPECT_EQ(detailIds(), (std::vector<int32_t>{30, 31, 32}));
  master->Edit();
  master->FieldByName("NAME")->SetAsString("n");
  // The count is taken after a first change of NAME, and a second change must not raise it.
  // Changing ID, the link field, raises it by one at once, before any post.
  const int32_t changes = detail->Changes;
  master->FieldByName("NAME")->SetAsString("m");
  EXPECT_EQ(detail->Changes, changes) << "a change of a field outside the link fields";
  master->FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(detail->Changes, changes + 1);
  master->Cancel();
  master->Close();
  EXPECT_EQ(detail->Disables, 1);

  TDataSource ds2(nullptr);
  ds2.SetDataSet(detail.get());
  // Here other is fed from detail through ds2. Feeding detail from other, directly or through its
  // present source, would close a ring, and whichever step does so must raise.
  try {
    ms.SetDataSet(nullptr);
    auto other = CreateUnowned<TDetailFake>();
    other->Columns = detail->Columns;
    other->SetMasterSource(&ds2);
    ms.SetDataSet(other.get());
    // ms feeds detail, detail feeds other through ds2: other cannot feed ms's detail.
    TDataSource loop(nullptr);
    loop.SetDataSet(other.get());
    detail->SetMasterSource(&loop);
    ADD_FAILURE() << "circular link accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Circular datalinks are not allowed");
  }
  detail->SetMasterSource(nullptr);
  ms.SetDataSet(nullptr);
  ds2.SetDataSet(nullptr);
}

TEST(DataSetMasterDetail, AMasterClosedWithDisabledControlsLetsGoOfTheDetail) {
  auto master = MakeFake(3);
  TDataSource ms(nullptr);
  ms.SetDataSet(master.get());
  auto detail = OpenDetailOf(ms);
  master->Open();
  ASSERT_EQ(detail->Link.Fields().size(), 1u);
  master->DisableControls();
  // The close frees the master's default fields: the link must not keep them.
  master->Close();
  EXPECT_FALSE(detail->Link.Active());
  EXPECT_TRUE(detail->Link.Fields().empty());
  EXPECT_EQ(detail->Disables, 1);
  // The master is closed by now, so ending the disabled stretch has nothing to announce and the
  // link stays inactive.
  master->EnableControls();
  EXPECT_FALSE(detail->Link.Active());
  // Closed and opened again while disabled: the link follows the open at the end.
  master->Open();
  ASSERT_TRUE(detail->Link.Active());
  master->DisableControls();
  master->Close();
  master->Open();
  EXPECT_FALSE(detail->Link.Active());
  master->EnableControls();
  EXPECT_TRUE(detail->Link.Active());
  EXPECT_EQ(detail->Link.Fields().size(), 1u);
  detail->SetMasterSource(nullptr);
  ms.SetDataSet(nullptr);
}

TEST(DataSetMasterDetail, FreeingAFieldOfAnOpenMasterClosesItFirst) {
  auto master = MakeFake(3);
  auto* id = new TIntegerField(nullptr);
  id->FieldName = "ID";
  id->SetDataSet(master.get());
  TDataSource ms(nullptr);
  ms.SetDataSet(master.get());
  auto detail = OpenDetailOf(ms);
  master->Open();
  ASSERT_EQ(detail->Link.Fields(), std::vector<TField*>{id});
  // The link and every control hold the field: the master closes before it goes.
  id->Free();
  EXPECT_FALSE(master->Active());
  EXPECT_EQ(master->LiveBuffers, 0);
  EXPECT_TRUE(detail->Link.Fields().empty());
  EXPECT_EQ(master->FieldCount(), 0);
  master->Open();
  EXPECT_EQ(master->FieldCount(), 2) << "default fields once no persistent ones are left";
  master->Next();
  EXPECT_EQ(detail->FieldByName("MASTERID")->AsInteger(), 2);
  master->Close();
  detail->SetMasterSource(nullptr);
  ms.SetDataSet(nullptr);
}

TEST(DataSetProvider, DefaultsTakeNoPart) {
  auto ds = MakeFake(0);
  EXPECT_EQ(ds->PSGetTableName(), "");
  EXPECT_EQ(ds->PSGetParams(), nullptr);
  EXPECT_EQ(ds->PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(ds->PSGetKeyFields(), "");
  // Starts at a value other than the one expected, so finding uaFail afterwards proves that the
  // call wrote it.
  TUpdateAction a = uaApplied;
  EXPECT_FALSE(ds->PSUpdateRecord(ukModify, nullptr, a));
  EXPECT_EQ(a, uaFail);
  TParams p;
  // An empty parameter list is accepted, since there is nothing to apply. Only a list with
  // something in it is refused.
  ds->PSSetParams(p);
  p.CreateParam(ftInteger, "x", ptInput);
  EXPECT_THROW(ds->PSSetParams(p), EDatabaseError);
  EXPECT_THROW(ds->PSExecute(), EDatabaseError);
  EXPECT_THROW(ds->PSExecuteStatement("select 1", p), EDatabaseError);
}

TEST(DataSetOpen, ActiveSetWhileLoadingOpensOnLoaded) {
  auto ds = MakeFake(2);
  ds->BeginLoading();
  // During loading the request is only remembered, as other properties may still be to come.
  // Loaded carries it out.
  ds->SetActive(true);
  EXPECT_FALSE(ds->Active());
  ds->Loaded();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(Id(*ds), 1);
}

TEST(DataSetOpen, FreeingAnOpenDataSetClosesItAndDetachesItsSources) {
  // The log, source and link are declared outside the block so that they outlive the data set: its
  // handlers write to the log, and the checks below ask the source and link about it after it has
  // gone.
  TLog log;
  TDataSource src(nullptr);
  TLogLink link;
  link.SetDataSource(&src);
  {
    auto ds = MakeFake(3);
    Record(*ds, log);
    src.SetDataSet(ds.get());
    ds->Open();
    log.clear();
  }
  EXPECT_TRUE(log.empty()) << "no close events while destroying";
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(DataSetEditing, RequiredFieldsMustHaveAValue) {
  auto ds = CreateUnowned<TFakeDataSet>();
  // The fourth value marks the column as required, and opening passes that on to the default
  // field. The rule is applied at Post and not when the insert begins, so the insert stays open
  // and can be completed and posted again.
  ds->Columns = {{"ID", ftInteger, 0, true}, {"NAME", ftString, 10}};
  ds->Open();
  EXPECT_TRUE(ds->FieldByName("ID")->Required);
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("x");
  try {
    ds->Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.BareMessage(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->Rows.size(), 1u);
}

namespace {
// A control that refuses to follow: it raises when the data set starts editing
// or when the data set's records change.
class TRefusingLink : public TDataLink {
 public:
  bool OnEditing = false, OnChange = false, OnLeaving = false;

 protected:
  void EditingChanged() override {
    // The same notification comes on entering and on leaving an edit, and Editing() tells them
    // apart. OnEditing raises on the way in, OnLeaving on the way out.
    if (OnEditing && Editing()) throw EDatabaseError("control refuses");
    if (OnLeaving && !Editing()) throw EDatabaseError("control refuses");
  }
  void DataSetChanged() override {
    if (OnChange) throw EDatabaseError("control refuses");
  }
};
}  // namespace

TEST(DataSetEditing, ALinkThatRaisesLeavesTheStateBeforeTheOperation) {
  auto ds = MakeFake(3);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  TRefusingLink link;
  link.SetDataSource(&src);
  ds->Open();
  ds->Next();
  link.OnEditing = true;
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  // The source keeps a state of its own, which has to go back along with that of the data set.
  EXPECT_EQ(src.State(), dsBrowse);
  link.OnEditing = false;
  link.OnChange = true;
  EXPECT_THROW(ds->Insert(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Id(*ds), 2);
  EXPECT_EQ(ds->Rows.size(), 3u);
  // An append has gone to the end of the table by the time the link raises, so undoing it also
  // means finding the way back to ID 2.
  EXPECT_THROW(ds->Append(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Id(*ds), 2);
  link.OnChange = false;
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  src.SetDataSet(nullptr);
}

TEST(DataSetEditing, ALinkThatFailsToFollowAPostOrCancelLeavesNoStaleRecordInView) {
  struct Case {
    const char* Name;
    void (*Begin)(TDataSet&);
    bool Post;
    // All cases start on ID 3 of five rows. A cancelled insert returns there, a cancelled append
    // ends on the last record, ID 5, and a posted insert shows its new row, ID 9, as one of six.
    int32_t Id, Rows;  // in view and stored afterwards
  };
  const Case cases[] = {
      {"cancelled insert", [](TDataSet& d) { d.Insert(); }, false, 3, 5},
      {"cancelled append", [](TDataSet& d) { d.Append(); }, false, 5, 5},
      {"posted insert", [](TDataSet& d) { d.Insert(); }, true, 9, 6},
  };
  for (const Case& c : cases) {
    for (int32_t bc : {1, 3}) {
      SCOPED_TRACE(std::string(c.Name) + ", buffers " + std::to_string(bc));
      auto ds = MakeFake(5);
      TDataSource src(nullptr);
      src.SetDataSet(ds.get());
      TRefusingLink link;
      link.SetBufferCount(bc);
      link.SetDataSource(&src);
      ds->Open();
      ds->MoveBy(2);
      c.Begin(*ds);
      ds->FieldByName("ID")->SetAsInteger(9);
      // Armed only now, so the edit began undisturbed. The link raises on being told that editing
      // ended, which for a post is after the row was stored: the exception reaches the caller, yet
      // the row count is 6 and the state is browsing.
      link.OnLeaving = true;
      EXPECT_THROW(c.Post ? ds->Post() : ds->Cancel(), EDatabaseError);
      link.OnLeaving = false;
      EXPECT_EQ(ds->State(), dsBrowse);
      EXPECT_EQ(ds->Rows.size(), static_cast<size_t>(c.Rows));
      EXPECT_EQ(Id(*ds), c.Id);
      // Every record the ring holds is a stored one.
      ds->First();
      // Takes as many steps as there are rows. A blank record left over from the insert would read
      // as null, and a surplus one would keep the last Next from reaching Eof.
      for (int32_t i = 0; i < c.Rows; ++i, ds->Next()) EXPECT_FALSE(ds->FieldByName("ID")->IsNull()) << i;
      EXPECT_TRUE(ds->Eof());
      ds->Close();
      src.SetDataSet(nullptr);
    }
  }
}

TEST(DataSetLinks, ADisabledSourceSilencesItsLinks) {
  auto ds = MakeFake(3);
  TDataSource src(nullptr);
  int32_t stateChanges = 0, dataChanges = 0;
  src.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
  src.SetDataSet(ds.get());
  TLogLink link;
  link.SetDataSource(&src);
  ds->Open();
  EXPECT_EQ(stateChanges, 1);
  // To its links a disabled source looks like a closed data set, although the data set stays open
  // and can still move. The move made meanwhile is not made up for later: the count is 1 after the
  // next one.
  src.SetEnabled(false);
  EXPECT_EQ(src.State(), dsInactive);
  EXPECT_FALSE(link.Active());
  ds->Next();
  EXPECT_EQ(dataChanges, 0);
  src.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  ds->Next();
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(link.RecordCount(), 1);
  EXPECT_TRUE(ds->IsLinkedTo(&src)) << "its own source cannot become its master";
  ds->Close();
  src.SetDataSet(nullptr);
}

TEST(DataSetOpen, DeletedWithoutFreeLeavesNoSourceDangling) {
  TDataSource src(nullptr);
  TLogLink link;
  link.SetDataSource(&src);
  auto* ds = Create<TFakeDataSet>(nullptr);
  ds->Columns = {{"ID", ftInteger, 0}};
  src.SetDataSet(ds);
  // Goes through the base class's destructor without the Free call the other tests rely on. The
  // destructor alone has to clear the source's pointer.
  delete static_cast<TComponent*>(ds);  // closed, so nothing is held
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(DataSetFields, AFreedLookupDataSetIsForgotten) {
  auto labels = CreateUnowned<TFakeDataSet>();
  labels->Columns = {{"CODE", ftInteger, 0}, {"LABEL", ftString, 10}};
  labels->Open();
  auto ds = MakeFake(1);
  auto* id = new TIntegerField(ds.get());
  id->FieldName = "ID";
  id->SetDataSet(ds.get());
  auto* label = new TStringField(ds.get());
  label->FieldName = "LABEL";
  label->FieldKind = fkLookup;
  label->KeyFields = "ID";
  label->LookupDataSet = labels.get();
  label->LookupKeyFields = "CODE";
  label->LookupResultField = "LABEL";
  label->SetDataSet(ds.get());
  ds->Open();
  // Frees the lookup data set while the field still refers to it. The field's pointer has to
  // become null, and the refresh then yields a null value instead of searching a data set that no
  // longer exists.
  labels.reset();
  EXPECT_EQ(label->LookupDataSet, nullptr);
  ds->Refresh();
  EXPECT_TRUE(label->IsNull());
}

TEST(DataSetOpen, ADetailNamingAMissingFieldLeavesTheMasterClosed) {
  auto master = MakeFake(2);
  TDataSource ms(nullptr);
  ms.SetDataSet(master.get());
  auto detail = CreateUnowned<TDetailFake>();
  detail->Columns = {{"MASTERID", ftInteger, 0}};
  // The name is accepted because it is resolved only when the master becomes active. The error
  // therefore comes out of the master's Open, which has to undo itself.
  detail->Link.SetFieldNames("NOSUCH");
  detail->SetMasterSource(&ms);
  detail->Open();
  EXPECT_THROW(master->Open(), EDatabaseError);
  EXPECT_FALSE(master->Active());
  EXPECT_EQ(master->LiveBuffers, 0);
  EXPECT_FALSE(detail->Link.Active());
  detail->Link.SetFieldNames("ID");
  master->Open();
  EXPECT_TRUE(detail->Link.Active());
  // A link that fails while the master closes does not keep it half open.
  detail->Link.OnMasterDisable = [](TMasterDataLink&) { throw EDatabaseError("refused"); };
  // The caller sees the link's exception, but the close has been carried through: the master is
  // inactive and its buffers are freed.
  EXPECT_THROW(master->Close(), EDatabaseError);
  EXPECT_FALSE(master->Active());
  EXPECT_EQ(master->LiveBuffers, 0);
  detail->Link.OnMasterDisable = nullptr;
  detail->SetMasterSource(nullptr);
  ms.SetDataSet(nullptr);
}
