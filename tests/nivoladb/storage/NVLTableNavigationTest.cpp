// Navigation, search and counting of the table layer on random tables of the
// test engine, checked against a model: the records kept in a vector, ordered
// and filtered by brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/types/NVLVariant.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TestEngine.h"

namespace {

using nvltest::TTestCursor;
using nvltest::TTestEngine;
using nvltest::TTestExpression;
using Opt = std::optional<int32_t>;

// Fields: 0 A, 1 B, 2 S (text). Indexes: IA (A), IB (B descending), IAB (A, B
// descending), IS (S without regard to case).
struct TModelRecord {
  // The record's place in the table as a plain number. It identifies the record in the model and
  // decides between records with equal keys.
  int64_t Slot;
  // An empty optional stands for NULL, here and in the text column.
  Opt A, B;
  std::optional<std::string> S;
};

// Holds a table and its model side by side. The helpers change both together; a test that changes
// the table directly has to update Model itself wherever it compares against it later.
class TableNavigation : public nvltest::TEngineTest {
 protected:
  void SetUp() override {
    nvl::TNVLFieldDefs fields;
    nvltest::AddIntField(fields, "A");
    nvltest::AddIntField(fields, "B");
    nvltest::AddTextField(fields, "S", 12);
    nvl::TNVLIndexDefs indexes;
    nvltest::AddIndexDef(indexes, "IA", {"A"});
    // The first list of flags marks descending columns, the second one columns compared without
    // regard to case.
    nvltest::AddIndexDef(indexes, "IB", {"B"}, {true});
    nvltest::AddIndexDef(indexes, "IAB", {"A", "B"}, {false, true});
    nvltest::AddIndexDef(indexes, "IS", {"S"}, {}, {true});
    OpenEngine(fields, indexes);
  }

  // About one value in eight is NULL. The others lie around zero, so negative keys occur too: a
  // range of 40 gives -20 to 19. A small range compared with the number of records makes many
  // duplicates.
  Opt RandomValue(int32_t range) {
    if (Rng() % 8 == 0) return std::nullopt;
    return static_cast<int32_t>(Rng() % static_cast<uint32_t>(range)) - range / 2;
  }
  std::optional<std::string> RandomText() {
    // Some texts differ only in case, such as abc and ABC. They are equal keys for the index IS,
    // so their order comes from the slots.
    static const char* const kTexts[] = {"abc", "ABC", "Abd", "b", "B", "ba", "zz", "Zy"};
    if (Rng() % 8 == 0) return std::nullopt;
    return std::string(kTexts[Rng() % 8]);
  }

  // Inserts through the cursor and copies the record to the model. The slot is read after the
  // insert, when the cursor stands on the new record.
  void Add(Opt a, Opt b, const std::optional<std::string>& s) {
    Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, a);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 1, b);
    Cursor->SetText(Cursor->CurrentRecordBuffer, 2, s);
    Cursor->Insert();
    Model.push_back({nvltest::SlotOf(Cursor->CurrentRecordID), a, b, s});
  }
  void Fill(int count, int32_t range) {
    for (int i = 0; i < count; ++i) Add(RandomValue(range), RandomValue(range), RandomText());
  }
  void DeleteSome(int count) {
    for (int i = 0; i < count && !Model.empty(); ++i) {
      const size_t k = Rng() % Model.size();
      // The cursor is put on the record by setting its id, without a move through the table. The
      // same is done for updates.
      Cursor->CurrentRecordID = nvltest::SlotID(Model[k].Slot);
      Cursor->Delete();
      Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  void UpdateSome(int count, int32_t range) {
    for (int i = 0; i < count && !Model.empty(); ++i) {
      // Taken by reference, so the model holds the new values before the cursor writes them. The
      // text column stays as it is, and the same record may be drawn more than once.
      TModelRecord& r = Model[Rng() % Model.size()];
      r.A = RandomValue(range);
      r.B = RandomValue(range);
      Cursor->CurrentRecordID = nvltest::SlotID(r.Slot);
      Cursor->Update([&](uint8_t* buffer) {
        Cursor->SetInt(buffer, 0, r.A);
        Cursor->SetInt(buffer, 1, r.B);
      });
    }
  }

  // NULL comes before all values, and two NULLs are equal.
  static int CompareOpt(const Opt& x, const Opt& y) {
    if (!x || !y) return x ? 1 : y ? -1 : 0;
    return *x < *y ? -1 : *x > *y ? 1 : 0;
  }
  // Texts are compared by the engine's own routine, with the NULL state passed apart from the
  // text, so the model does not repeat the rules for letter case.
  static int CompareText(const std::optional<std::string>& x, const std::optional<std::string>& y) {
    return nvl::CompareValueBuffersForOrder(x ? x->c_str() : "", y ? y->c_str() : "", nvl::bftVarchar,
                                            nvl::bftVarchar, !x, !y, -1, true, 1024);
  }
  // Index order of the model on the first `fields` columns, ties by record id
  // when `fields` covers the whole key.
  static int CompareIn(const std::string& index, const TModelRecord& x, const TModelRecord& y, int fields = 9) {
    // An unknown index name leaves the result at 0, so Ordered then sorts by slot alone.
    int c = 0;
    if (index == "IA") c = CompareOpt(x.A, y.A);
    // Turning the sign gives descending order. It moves NULL to the end as well, since NULL is the
    // lowest value.
    if (index == "IB") c = -CompareOpt(x.B, y.B);
    if (index == "IAB") {
      c = CompareOpt(x.A, y.A);
      // Only the two-column index looks at the field count: with 1, records with equal A count as
      // equal whatever their B. The default of 9 covers all columns.
      if (c == 0 && fields > 1) c = -CompareOpt(x.B, y.B);
    }
    if (index == "IS") c = CompareText(x.S, y.S);
    return c;
  }
  std::vector<TModelRecord> Ordered(const std::string& index) const {
    std::vector<TModelRecord> v = Model;
    std::stable_sort(v.begin(), v.end(), [&](const TModelRecord& x, const TModelRecord& y) {
      const int c = CompareIn(index, x, y);
      // Equal keys are put in ascending slot order, also in a descending index. This makes the
      // expected order complete, so walks can be compared element by element.
      return c != 0 ? c < 0 : x.Slot < y.Slot;
    });
    return v;
  }

  std::vector<int64_t> WalkForward() {
    std::vector<int64_t> slots;
    // First places the cursor before the first record, so the first move forward returns that
    // record.
    Cursor->First();
    while (Cursor->GetRecordBuffer(nvl::grmNext) == nvl::grrOK) {
      slots.push_back(nvltest::SlotOf(Cursor->CurrentRecordID));
      // Stops a walk that goes in circles: it ends with more slots than the model has records, and
      // the comparison fails instead of the test hanging.
      if (slots.size() > Model.size() + 1) break;
    }
    return slots;
  }
  std::vector<int64_t> WalkBackward() {
    std::vector<int64_t> slots;
    Cursor->Last();
    while (Cursor->GetRecordBuffer(nvl::grmPrior) == nvl::grrOK) {
      slots.push_back(nvltest::SlotOf(Cursor->CurrentRecordID));
      if (slots.size() > Model.size() + 1) break;
    }
    // The list is turned round, so that a backward walk can be compared with the same expected
    // order as a forward one.
    std::reverse(slots.begin(), slots.end());
    return slots;
  }
  static std::vector<int64_t> Slots(const std::vector<TModelRecord>& v) {
    std::vector<int64_t> s;
    for (const auto& r : v) s.push_back(r.Slot);
    return s;
  }

  // The fixed seed gives the same tables and choices in each run, so a failing round can be
  // repeated. GoogleTest makes a new fixture for each test, which starts the sequence afresh.
  std::mt19937 Rng{20261229};
  std::vector<TModelRecord> Model;
};

// The empty name stands for no index, where records come in the order of their slots.
const std::vector<std::string> kOrders = {"", "IA", "IB", "IAB", "IS"};

TEST_F(TableNavigation, UnrestrictedOrderRecordNumbersAndCountsFollowTheModel) {
  Fill(300, 40);
  // Deletions leave gaps among the slots and updates move keys inside the indexes, so record
  // numbers can no longer be guessed from the order of insertion.
  DeleteSome(40);
  UpdateSome(40, 40);
  for (const std::string& order : kOrders) {
    SCOPED_TRACE(order);
    Cursor->UseIndex(order);
    const std::vector<int64_t> expected = Slots(Ordered(order.empty() ? "none" : order));
    std::vector<int64_t> physical = expected;
    if (order.empty()) std::sort(physical.begin(), physical.end());
    const std::vector<int64_t>& want = order.empty() ? physical : expected;
    EXPECT_EQ(WalkForward(), want);
    EXPECT_EQ(WalkBackward(), want);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(want.size()));
    for (size_t k = 0; k < want.size(); k += 7) {
      // Record numbers start at 1, so number k + 1 belongs to element k of the expected list.
      Cursor->SetRecNo(static_cast<int64_t>(k + 1));
      ASSERT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[k]);
      EXPECT_EQ(Cursor->GetRecNo(), static_cast<int64_t>(k + 1));
    }
    // A number past the end leads to the last record and is not an error.
    Cursor->SetRecNo(static_cast<int64_t>(want.size() + 10));
    EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want.back());
    Cursor->First();
    // After First the cursor stands before the records and has no record number.
    EXPECT_EQ(Cursor->GetRecNo(), -1);
  }
}

// Moves by record number in index order and the numbers of records, asked
// often enough that the index answers from leaf counts it keeps, follow every
// kind of change of the table, whether this cursor or another session's made it.
TEST_F(TableNavigation, RecordNumbersInIndexOrderFollowEveryChangeOfTheTable) {
  Fill(300, 40);
  std::unique_ptr<TTestCursor> other = Engine->Cursor(1);
  // The helpers work through Cursor, so swapping the two cursors lets the same helpers make the
  // change in the other session. The swap back restores the cursor under test.
  auto byOther = [&](const std::function<void()>& change) {
    std::swap(Cursor, other);
    change();
    std::swap(Cursor, other);
  };
  // The changes run one after the other on the same table, so each starts from what the earlier
  // ones left, and the model is carried along.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"nothing", [] {}},
      {"inserts", [&] { Fill(30, 40); }},
      {"deletes", [&] { DeleteSome(30); }},
      {"updates", [&] { UpdateSome(30, 40); }},
      {"one insert", [&] { Fill(1, 40); }},
      {"inserts of another session", [&] { byOther([&] { Fill(30, 40); }); }},
      {"deletes of another session", [&] { byOther([&] { DeleteSome(30); }); }},
      {"updates of another session", [&] { byOther([&] { UpdateSome(30, 40); }); }},
      {"one delete of another session", [&] { byOther([&] { DeleteSome(1); }); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    // One ascending and one descending index, so the counts are checked for both directions of a
    // key.
    for (const std::string order : {"IA", "IB"}) {
      SCOPED_TRACE(order);
      Cursor->UseIndex(order);
      const std::vector<int64_t> want = Slots(Ordered(order));
      ASSERT_FALSE(want.empty());
      // Many numbers are asked for in a row, in both directions: from number to record and back
      // from the record to its number.
      for (size_t k = 0; k < want.size(); k += 13) {
        Cursor->SetRecNo(static_cast<int64_t>(k + 1));
        ASSERT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[k]) << k;
        ASSERT_EQ(Cursor->GetRecNo(), static_cast<int64_t>(k + 1));
      }
      Cursor->SetRecNo(static_cast<int64_t>(want.size()));
      EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want.back());
      // The index itself refuses a number one past its last entry, whereas SetRecNo of a cursor
      // goes to the last record in that case.
      EXPECT_EQ(nvltest::CodeOf([&] { Engine->Table->IndexManager->OpenIndex(Cursor->CurrentIndexID)
                                          ->GetRecordIDByRecNo(0, static_cast<int64_t>(want.size()) + 1); }),
                20075);
    }
  }
}

TEST_F(TableNavigation, EmptyTableGivesEofWhateverTheModeAndSetRecNoDoesNothing) {
  // Even asking for the current record gives the end of the table, since there is none.
  for (auto mode : {nvl::grmCurrent, nvl::grmNext, nvl::grmPrior}) EXPECT_EQ(Cursor->GetRecordBuffer(mode), nvl::grrEOF);
  Cursor->SetRecNo(5);
  // The cursor keeps its place before the first record; the number 5 does not produce an error.
  EXPECT_TRUE(Cursor->AtBOF);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
}

TEST_F(TableNavigation, RecordNumberZeroIsRefusedInEveryOrder) {
  Fill(20, 10);
  for (const std::string& order : {std::string("IA"), std::string()}) {
    Cursor->UseIndex(order);
    // Zero is an error both with an index and without one, unlike a number past the end, which is
    // brought back to the last record.
    EXPECT_EQ(nvltest::CodeOf([&] { Cursor->SetRecNo(0); }), 20075);
  }
}

// Every plan (with or without index conditions taken from the filter, in every
// order, forward and backward) gives the records of the brute-force filter in
// the cursor's order; counts and record numbers come from the bitmap.
TEST_F(TableNavigation, FilteredViewsMatchBruteForceInEveryOrder) {
  Fill(250, 30);
  DeleteSome(30);
  for (int round = 0; round < 60; ++round) {
    // The cursor takes ownership in reset below and deletes the filter when the next one is set.
    // The plain pointer is kept because the model needs the same filter for its brute-force check.
    TTestExpression* filter = new TTestExpression(*Cursor->TableFieldDefs);
    const int terms = 1 + static_cast<int>(Rng() % 3);
    for (int t = 0; t < terms; ++t) {
      const auto op = static_cast<TTestExpression::TOp>(Rng() % 6);
      // A term compares column A or B with a value from -15 to 14, the range in which the data of
      // this test lies.
      filter->Where(static_cast<int32_t>(Rng() % 2), op, static_cast<int32_t>(Rng() % 30) - 15);
    }
    // In one round out of four the filter offers no index conditions, so views with and without
    // help from an index are compared with the same model.
    filter->UseIndexes = round % 4 != 0;
    Cursor->FilterExpression.reset(filter);
    for (const std::string& order : kOrders) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " order " << order);
      Cursor->UseIndex(order);
      std::vector<int64_t> want;
      for (const auto& r : order.empty() ? Model : Ordered(order)) {
        // The record is rebuilt from the model and not read from the table, so an error in reading
        // cannot hide in the expected result. A and B are enough, as the terms use only these
        // columns.
        std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
        Cursor->ClearRecord(buffer.data());
        Cursor->SetInt(buffer.data(), 0, r.A);
        Cursor->SetInt(buffer.data(), 1, r.B);
        if (filter->Matches(buffer.data())) want.push_back(r.Slot);
      }
      if (order.empty()) std::sort(want.begin(), want.end());
      ASSERT_EQ(WalkForward(), want);
      ASSERT_EQ(WalkBackward(), want);
      // The count comes after the first two walks on purpose: these run without asking for it, and
      // the record numbers and the last walk come after it.
      ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(want.size()));
      // An empty view has no record that could be chosen by number.
      if (!want.empty()) {
        const size_t k = Rng() % want.size();
        Cursor->SetRecNo(static_cast<int64_t>(k + 1));
        ASSERT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[k]);
        ASSERT_EQ(Cursor->GetRecNo(), static_cast<int64_t>(k + 1));
        // With the bitmap complete, moves come from it alone.
        ASSERT_EQ(WalkForward(), want);
      }
    }
  }
  Cursor->FilterExpression.reset();
}

TEST_F(TableNavigation, RangesOnOneAndTwoKeyFieldsWithOpenAndClosedBounds) {
  Fill(200, 12);
  Cursor->UseIndex("IAB");
  for (int round = 0; round < 80; ++round) {
    // The bounds are drawn independently, so the lower one may lie above the upper one, which
    // gives an empty range. A bound may also be NULL.
    const Opt lowA = RandomValue(12), highA = RandomValue(12), lowB = RandomValue(12), highB = RandomValue(12);
    // Both bounds choose on their own whether they cover A alone or A and B.
    const int startFields = 1 + static_cast<int>(Rng() % 2), endFields = 1 + static_cast<int>(Rng() % 2);
    const bool startExclusive = Rng() % 2, endExclusive = Rng() % 2;
    SCOPED_TRACE(round);
    Cursor->ClearRecord(Cursor->StartKey);
    Cursor->SetInt(Cursor->StartKey, 0, lowA);
    Cursor->SetInt(Cursor->StartKey, 1, lowB);
    Cursor->ClearRecord(Cursor->EndKey);
    Cursor->SetInt(Cursor->EndKey, 0, highA);
    Cursor->SetInt(Cursor->EndKey, 1, highB);
    Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, startFields, endFields, startExclusive, endExclusive);
    // These stand for the bounds in the comparison with the model. Their slot of 0 has no meaning,
    // since CompareIn does not look at it.
    const TModelRecord start{0, lowA, lowB, {}}, end{0, highA, highB, {}};
    std::vector<int64_t> want;
    for (const auto& r : Ordered("IAB")) {
      // The bounds are compared in index order, so for the descending column B they work the other
      // way round: a start of (2, 5) lets in the records with A = 2 and B of 5 or less.
      const int cs = CompareIn("IAB", r, start, startFields), ce = CompareIn("IAB", r, end, endFields);
      // With one field, an exclusive start of A = 2 leaves out all records with A = 2, whatever
      // their B. With two fields it leaves out only those equal in both.
      if ((startExclusive ? cs > 0 : cs >= 0) && (endExclusive ? ce < 0 : ce <= 0)) want.push_back(r.Slot);
    }
    ASSERT_EQ(WalkForward(), want);
    ASSERT_EQ(WalkBackward(), want);
    ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(want.size()));
    Cursor->ResetRange();
  }
}

// A move that continues the last one of a range walk reads only the record it
// lands on, not the one it leaves again. The first moves plan the scan (the
// second still finds its place from the record it starts from); every later
// move reads one record, and the move past the end none.
TEST(RangeWalk, ReadsEachRecordItReturnsOnce) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "A");
  nvl::TNVLIndexDefs indexes;
  nvltest::AddIndexDef(indexes, "IA", {"A"});
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  auto cursor = engine.Cursor();
  std::vector<int32_t> values(300);
  for (int32_t i = 0; i < 300; ++i) values[static_cast<size_t>(i)] = i;
  // The values go in shuffled, so the order of the index differs from that of the records. The
  // seed is fixed, which keeps the number of reads the same from run to run.
  std::shuffle(values.begin(), values.end(), std::mt19937(5));
  for (int32_t v : values) {
    cursor->ClearRecord(cursor->CurrentRecordBuffer);
    cursor->SetInt(cursor->CurrentRecordBuffer, 0, v);
    cursor->Insert();
  }
  cursor->UseIndex("IA");
  cursor->ClearRecord(cursor->StartKey);
  cursor->SetInt(cursor->StartKey, 0, 50);
  cursor->ClearRecord(cursor->EndKey);
  cursor->SetInt(cursor->EndKey, 0, 149);
  // Both bounds belong to the range, so it holds the values 50 to 149, which are 100 records.
  cursor->ApplyRange(cursor->StartKey, cursor->EndKey, 1, 1, false, false);
  cursor->First();
  ASSERT_EQ(cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
  std::vector<int32_t> walked{cursor->Int(0).value_or(-1)};
  // The counter is taken after the first move, so the cost of planning the scan is left out.
  const int64_t before = engine.Table->Records().Reads;
  // The limit lets the loop make one move more than there are records, so the move past the end is
  // measured too.
  while (walked.size() <= 100 && cursor->GetRecordBuffer(nvl::grmNext) == nvl::grrOK)
    walked.push_back(cursor->Int(0).value_or(-1));
  std::vector<int32_t> want(100);
  for (int32_t i = 0; i < 100; ++i) want[static_cast<size_t>(i)] = 50 + i;
  EXPECT_EQ(walked, want);
  // 99 records are still to come, the first of them with one extra read for finding the place, and
  // the last move reads none: 100 at most.
  EXPECT_LE(engine.Table->Records().Reads - before, 100);

  // Two cursors walking the range in turn each go on with their own scan.
  auto other = engine.Cursor();
  other->UseIndex("IA");
  // The second cursor takes its bounds from the key buffers of the first, so both have the same
  // range.
  other->ApplyRange(cursor->StartKey, cursor->EndKey, 1, 1, false, false);
  std::vector<int32_t> mine, theirs;
  cursor->First();
  other->First();
  const int64_t interleaved = engine.Table->Records().Reads;
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
    mine.push_back(cursor->Int(0).value_or(-1));
    ASSERT_EQ(other->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
    theirs.push_back(other->Int(0).value_or(-1));
  }
  EXPECT_EQ(mine, want);
  EXPECT_EQ(theirs, want);
  // 200 moves may read 200 records in all. That leaves no room for a cursor to find its place anew
  // after each move of the other.
  EXPECT_LE(engine.Table->Records().Reads - interleaved, 200);
}

// A range scan continues from where its last move left it; moves of two
// cursors over the same range interleave, one of them turns back, and a change
// of the table in the middle of the walk is seen by the moves after it.
TEST_F(TableNavigation, InterleavedRangeWalksOfTwoCursorsFollowTheModelThroughAChange) {
  // The values of A run from -10 to 9, so the range from -4 to 6 leaves out records at both ends.
  Fill(300, 20);
  auto other = Engine->Cursor();
  auto applyRange = [](TTestCursor& c) {
    c.UseIndex("IA");
    c.ClearRecord(c.StartKey);
    c.SetInt(c.StartKey, 0, -4);
    c.ClearRecord(c.EndKey);
    c.SetInt(c.EndKey, 0, 6);
    c.ApplyRange(c.StartKey, c.EndKey, 1, 1, false, false);
  };
  // Worked out anew from the model at each call, so it can be used again after the insertions
  // further down.
  auto expected = [&] {
    std::vector<int64_t> want;
    const TModelRecord low{0, -4, {}, {}}, high{0, 6, {}, {}};
    for (const auto& r : Ordered("IA"))
      if (CompareIn("IA", r, low, 1) >= 0 && CompareIn("IA", r, high, 1) <= 0) want.push_back(r.Slot);
    return want;
  };
  applyRange(*Cursor);
  applyRange(*other);
  std::vector<int64_t> want = expected();
  // The loop needs more than five records for its step back, and a longer walk gives the two
  // cursors more chances to disturb each other.
  ASSERT_GT(want.size(), 20u);
  std::vector<int64_t> mine, theirs;
  Cursor->First();
  other->First();
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(Cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK) << k;
    mine.push_back(nvltest::SlotOf(Cursor->CurrentRecordID));
    ASSERT_EQ(other->GetRecordBuffer(nvl::grmNext), nvl::grrOK) << k;
    theirs.push_back(nvltest::SlotOf(other->CurrentRecordID));
    // Both cursors stand on element 5 here. The second goes back to 4 and forward to 5 again, and
    // the steps are not added to its list, so its walk must go on with element 6.
    if (k == 5) {
      // One step back and forth again lands on the same records.
      ASSERT_EQ(other->GetRecordBuffer(nvl::grmPrior), nvl::grrOK);
      EXPECT_EQ(nvltest::SlotOf(other->CurrentRecordID), want[4]);
      ASSERT_EQ(other->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
      EXPECT_EQ(nvltest::SlotOf(other->CurrentRecordID), want[5]);
    }
  }
  EXPECT_NE(Cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
  EXPECT_EQ(mine, want);
  EXPECT_EQ(theirs, want);

  // Records added in the range ahead of a walk's position show when the walk
  // gets there.
  auto walker = Engine->Cursor();
  applyRange(*walker);
  walker->First();
  // The walk stops on the third record, with its plan already made, before the table changes.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(walker->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
  // The range is taken off the inserting cursor, so its insertions have nothing to do with a view
  // of its own.
  other->ResetRange();
  for (int32_t a : {6, 5, 6}) {
    other->ClearRecord(other->CurrentRecordBuffer);
    other->SetInt(other->CurrentRecordBuffer, 0, a);
    other->Insert();
    // These records do not go through Add, so the model is updated by hand. B and the text were
    // left NULL by ClearRecord.
    Model.push_back({nvltest::SlotOf(other->CurrentRecordID), a, {}, {}});
  }
  want = expected();
  std::vector<int64_t> rest;
  while (walker->GetRecordBuffer(nvl::grmNext) == nvl::grrOK) rest.push_back(nvltest::SlotOf(walker->CurrentRecordID));
  // The new values 5 and 6 sort behind the third record, so the first three elements are the ones
  // already walked and the rest must include the additions.
  EXPECT_EQ(rest, std::vector<int64_t>(want.begin() + 3, want.end()));
}

// A range walk keeps its plan and its place in the index between moves; after
// a change of the table by the walking cursor or by another session's, the
// moves that follow go on from the cursor's record through the range as it
// now is.
TEST_F(TableNavigation, ARangeWalkGoesOnThroughTheRangeAsItIsAfterEveryKindOfChange) {
  Fill(300, 20);
  std::unique_ptr<TTestCursor> other = Engine->Cursor(1);
  auto byOther = [&](const std::function<void()>& change) {
    std::swap(Cursor, other);
    change();
    std::swap(Cursor, other);
  };
  auto current = [&]() -> TModelRecord& {
    for (TModelRecord& r : Model)
      if (r.Slot == nvltest::SlotOf(Cursor->CurrentRecordID)) return r;
    // The model and the table have come apart, and no expected result could be worked out from
    // here.
    throw std::logic_error("the cursor's record is not in the model");
  };
  auto updateCurrent = [&](Opt a, Opt b) {
    // The model changes first, while the cursor still stands on the record, as the lookup goes by
    // the cursor's slot.
    TModelRecord& r = current();
    r.A = a;
    r.B = b;
    Cursor->Update([&](uint8_t* buffer) {
      Cursor->SetInt(buffer, 0, a);
      Cursor->SetInt(buffer, 1, b);
    });
  };
  // Each change is tried in a walk of its own, but all work on the same table, so the later ones
  // find what the earlier ones left.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"none", [] {}},
      {"this cursor inserts a record in the range", [&] { Add(2, 1, "x"); }},
      {"this cursor moves its record further on", [&] { updateCurrent(5, current().B); }},
      {"this cursor moves its record back", [&] { updateCurrent(-4, current().B); }},
      {"this cursor changes a column out of the key", [&] { updateCurrent(current().A, 99); }},
      {"another session inserts", [&] { byOther([&] { Fill(40, 20); }); }},
      {"another session deletes", [&] {
         // Not the walking cursor's record: the walk goes on from it.
         const int64_t walking = nvltest::SlotOf(Cursor->CurrentRecordID);
         // The slot was read before the two cursors are swapped. Inside the swap Cursor means the
         // other session's cursor, which stands elsewhere.
         byOther([&] {
           for (int i = 0; i < 40; ++i) {
             const size_t k = Rng() % Model.size();
             // Skipped draws are not made up for, so 40 is the upper limit of the deletions.
             if (Model[k].Slot == walking) continue;
             Cursor->CurrentRecordID = nvltest::SlotID(Model[k].Slot);
             Cursor->Delete();
             Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(k));
           }
         });
       }},
      {"another session updates", [&] { byOther([&] { UpdateSome(40, 20); }); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    Cursor->UseIndex("IA");
    Cursor->ClearRecord(Cursor->StartKey);
    Cursor->SetInt(Cursor->StartKey, 0, -4);
    Cursor->ClearRecord(Cursor->EndKey);
    Cursor->SetInt(Cursor->EndKey, 0, 6);
    Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, false, false);
    Cursor->First();
    // Eight moves bring the walk well past its planning, so it has a plan and a place in the index
    // that the change can make outdated.
    for (int k = 0; k < 8; ++k) ASSERT_EQ(Cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
    change();
    std::vector<int64_t> want;
    const TModelRecord low{0, -4, {}, {}}, high{0, 6, {}, {}};
    bool after = false;
    for (const auto& r : Ordered("IA")) {
      // The check comes before the flag is set for the same record, so the cursor's own record is
      // left out and only those behind it are expected.
      if (after && CompareIn("IA", r, low, 1) >= 0 && CompareIn("IA", r, high, 1) <= 0) want.push_back(r.Slot);
      // The comparison uses the place the record has now. If the change moved the record, the walk
      // must go on from the new place, and records it passed before may come again.
      after = after || r.Slot == nvltest::SlotOf(Cursor->CurrentRecordID);
    }
    ASSERT_TRUE(after);
    // The change must leave enough of the range ahead, or a walk that ended too early would hardly
    // be noticed.
    ASSERT_GT(want.size(), 10u);
    std::vector<int64_t> rest;
    while (Cursor->GetRecordBuffer(nvl::grmNext) == nvl::grrOK) {
      rest.push_back(nvltest::SlotOf(Cursor->CurrentRecordID));
      // Ends a walk that repeats itself, so that it fails in the comparison below.
      if (rest.size() > Model.size()) break;
    }
    EXPECT_EQ(rest, want);
    Cursor->ResetRange();
  }
}

TEST_F(TableNavigation, LocateFindsTheFirstMatchInTheCursorsOrderAndKeepsThePositionOnFailure) {
  Fill(200, 20);
  for (const std::string& order : kOrders) {
    Cursor->UseIndex(order);
    for (int round = 0; round < 20; ++round) {
      TTestExpression condition(*Cursor->TableFieldDefs);
      // The values run from -12 to 11 while the data runs from -10 to 9, so some searches must
      // find nothing.
      condition.Where(0, TTestExpression::opEQ, static_cast<int32_t>(Rng() % 24) - 12);
      if (Rng() % 2) condition.Where(1, TTestExpression::opGE, static_cast<int32_t>(Rng() % 20) - 10);
      std::optional<int64_t> want;
      // Without an index the model is used as it stands: this test has deleted nothing, so records
      // are still in the order of insertion.
      std::vector<TModelRecord> ordered = order.empty() ? Model : Ordered(order);
      for (const auto& r : ordered) {
        std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
        Cursor->ClearRecord(buffer.data());
        Cursor->SetInt(buffer.data(), 0, r.A);
        Cursor->SetInt(buffer.data(), 1, r.B);
        if (condition.Matches(buffer.data())) {
          want = r.Slot;
          break;
        }
      }
      // Starting from the third record shows that the search begins at the front and not at the
      // cursor, and gives a failed search a position to keep.
      Cursor->SetRecNo(3);
      const nvl::TNVLPageItemID before = Cursor->CurrentRecordID;
      SCOPED_TRACE(::testing::Message() << order << " " << round);
      ASSERT_EQ(Engine->Table->Locate(Cursor.get(), &condition), want.has_value());
      if (want) {
        EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), *want);
        // A hit puts the cursor on a real record, so neither end mark may remain set.
        EXPECT_FALSE(Cursor->AtBOF || Cursor->AtEOF);
        EXPECT_EQ(Cursor->Int(0), condition.Terms[0]->Value);
      } else {
        EXPECT_EQ(Cursor->CurrentRecordID, before);
      }
    }
  }
}

TEST_F(TableNavigation, FindKeyAndNearestOnTheCurrentIndex) {
  Fill(150, 16);
  Cursor->UseIndex("IAB");
  const std::vector<TModelRecord> ordered = Ordered("IAB");
  for (int round = 0; round < 60; ++round) {
    // One of five kinds of search is drawn: equal, lower, greater, lower or equal, greater or
    // equal.
    const auto kind = static_cast<nvl::TNVLSearchCondition>(1 + Rng() % 5);
    const Opt a = RandomValue(16), b = RandomValue(16);
    const int fields = 1 + static_cast<int>(Rng() % 2);
    Cursor->ClearRecord(Cursor->KeySearchBuffer);
    Cursor->SetInt(Cursor->KeySearchBuffer, 0, a);
    Cursor->SetInt(Cursor->KeySearchBuffer, 1, b);
    // Tells how many key columns count. With 1, the B in the buffer must have no influence on the
    // result.
    Cursor->KeySearchFieldCount = fields;
    const TModelRecord key{0, a, b, {}};
    std::optional<int64_t> want;
    // The expected record is the first in index order that fulfils the condition, for all kinds.
    // For the lower kinds this is the first record of the index, if it qualifies, and not the one
    // nearest to the key.
    for (const auto& r : ordered) {
      const int c = CompareIn("IAB", r, key, fields);
      const bool ok = kind == nvl::scEqual ? c == 0 : kind == nvl::scLower ? c < 0 : kind == nvl::scGreater ? c > 0
                                                                                  : kind == nvl::scLowerEqual ? c <= 0
                                                                                                              : c >= 0;
      if (ok) {
        want = r.Slot;
        break;
      }
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(Cursor->FindKey(kind), want.has_value());
    if (want) {
      EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), *want);
    }
  }
  // Without a current index there is no key to search by, which is an error and not a search
  // without a result.
  Cursor->UseIndex("");
  EXPECT_EQ(nvltest::CodeOf([&] { Cursor->FindKey(nvl::scEqual); }), 20258);
}

// An equality key search on a restricted view takes the first record of the
// key, in index order, that the view shows: each way of restricting the view
// hides records a search on the bare index would find. Only the bare view may
// answer from the index's first match alone.
// Over a tree of several levels an equality key search takes the first record
// of the key in index order: keys that are separators of a node, and runs of
// duplicates that span leaves, make the descent look into more than one child.
TEST_F(TableNavigation, FindKeyTakesTheFirstDuplicateAcrossLeavesAndSeparators) {
  // The run length says how many records share a value of A: 1 gives unique keys, 7 short runs,
  // and 400 a few very long ones.
  struct TCase {
    int32_t Rows, RunLength;
  };
  for (const TCase c : {TCase{3000, 1}, TCase{3000, 7}, TCase{3000, 400}}) {
    SCOPED_TRACE(::testing::Message() << "run length " << c.RunLength);
    // The table is emptied before the next case. Deleting goes from the end of the model, so
    // nothing has to be moved there.
    Cursor->UseIndex("");
    while (!Model.empty()) {
      Cursor->CurrentRecordID = nvltest::SlotID(Model.back().Slot);
      Cursor->Delete();
      Model.pop_back();
    }
    // Inserted out of order, so that the runs are not in record order.
    for (int32_t i = 0; i < c.Rows; ++i) {
      // 7919 and 3000 have no common divisor, so k takes each value from 0 to 2999 once, in
      // scattered order. For i = 1 it is 1919, which with a run length of 7 gives A = 274 and B =
      // 4.
      const int32_t k = (i * 7919) % c.Rows;
      Add(k / c.RunLength, k % 5, std::nullopt);
    }
    for (const std::string index : {"IA", "IAB"}) {
      Cursor->UseIndex(index);
      const std::vector<TModelRecord> ordered = Ordered(index);
      // Starts at -1, which lies below all keys. With unique keys only each thirteenth is tried,
      // to keep the number of searches small; with runs all keys are searched.
      for (int32_t a = -1; a <= c.Rows / c.RunLength; a += c.RunLength == 1 ? 13 : 1) {
        const TModelRecord key{0, a, {}, {}};
        std::optional<int64_t> want;
        for (const auto& r : ordered)
          if (CompareIn(index, r, key, 1) == 0) {
            want = r.Slot;
            break;
          }
        Cursor->ClearRecord(Cursor->KeySearchBuffer);
        Cursor->SetInt(Cursor->KeySearchBuffer, 0, a);
        // Also on the two-column index only A is searched, so the first record of a run there is
        // the one that comes first by descending B.
        Cursor->KeySearchFieldCount = 1;
        ASSERT_EQ(Cursor->FindKey(nvl::scEqual), want.has_value()) << index << " " << a;
        if (want) {
          EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), *want) << index << " " << a;
        }
      }
    }
  }
}

// A key search leaves the cursor where moves continue in index order from the
// record found, also when the table changed in between: a record inserted
// just before the found one moves it to the next entry of its leaf.
TEST_F(TableNavigation, MovesAfterAFindKeyFollowTheIndexAlsoAfterAChange) {
  for (int32_t i = 0; i < 3000; ++i) Add(((i * 7919) % 3000) / 7, i % 5, std::nullopt);
  Cursor->UseIndex("IA");
  // Gives the slot before or after a record in the model's index order, or nothing at either end.
  // It sorts the model anew at each call, so an added record is taken into account.
  auto neighbour = [&](int64_t slot, bool next) -> std::optional<int64_t> {
    const std::vector<TModelRecord> ordered = Ordered("IA");
    for (size_t k = 0; k < ordered.size(); ++k)
      if (ordered[k].Slot == slot) {
        if (next) return k + 1 < ordered.size() ? std::optional<int64_t>(ordered[k + 1].Slot) : std::nullopt;
        return k > 0 ? std::optional<int64_t>(ordered[k - 1].Slot) : std::nullopt;
      }
    return std::nullopt;
  };
  for (const bool change : {false, true}) {
    for (const bool next : {true, false}) {
      // The keys run from 0 to 407 in steps of 37. A goes up to 2999 / 7 = 428, so all of them
      // exist and the search must succeed.
      for (int32_t a = 0; a < 430; a += 37) {
        SCOPED_TRACE(::testing::Message() << "change " << change << " next " << next << " A " << a);
        Cursor->ClearRecord(Cursor->KeySearchBuffer);
        Cursor->SetInt(Cursor->KeySearchBuffer, 0, a);
        Cursor->KeySearchFieldCount = 1;
        ASSERT_TRUE(Cursor->FindKey(nvl::scEqual));
        const nvl::TNVLPageItemID found = Cursor->CurrentRecordID;
        if (change) {
          // A value one lower goes into the index before the found record. For A = 0 it is -1, so
          // the record found, which had no predecessor, now has one.
          Add(a - 1, 0, std::nullopt);
          // The insert left the cursor on the new record. It is put back on the one found, so that
          // the move has to go from a place in the index that has shifted.
          Cursor->CurrentRecordID = found;
          Cursor->AtBOF = Cursor->AtEOF = false;
        }
        const std::optional<int64_t> want = neighbour(nvltest::SlotOf(found), next);
        // Where the model has no neighbour, as before the very first record, the move must not
        // succeed.
        ASSERT_EQ(Cursor->GetRecordBuffer(next ? nvl::grmNext : nvl::grmPrior) == nvl::grrOK, want.has_value());
        if (want) {
          EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), *want);
        }
      }
    }
  }
}

// A set B that is even: what the filters of the test below show.
bool EvenB(const uint8_t* buffer, int32_t offset) {
  // A NULL is not even, so records without B are hidden.
  if (nvl::CheckNullFlag(1, buffer)) return false;
  int32_t b;
  std::memcpy(&b, buffer + offset, 4);
  // This also holds for negative numbers: -3 % 2 is -1 and therefore not zero, while -4 % 2 is
  // zero.
  return b % 2 == 0;
}

TEST_F(TableNavigation, FindKeyOnARestrictedViewTakesTheFirstRecordTheViewShows) {
  // The bare view has no restriction. The other three restrict it by a filter expression, by a
  // callback and by a range.
  enum TView { vBare, vExpression, vCallback, vRange };
  Fill(150, 8);
  Cursor->UseIndex("IA");
  const std::vector<TModelRecord> ordered = Ordered("IA");
  // Says in terms of the model which records a view shows. It has to agree with what the branches
  // below set up on the cursor.
  auto shown = [](TView view, const TModelRecord& r) {
    if (view == vExpression || view == vCallback) return r.B && *r.B % 2 == 0;
    if (view == vRange) return r.A && *r.A >= -1 && *r.A <= 2;
    return true;
  };
  // The callback gets the address of this variable, so it must live as long as the callback is
  // set.
  int32_t offsetB = Cursor->TableFieldDefs->GetDef(1)->MemoryOffset;
  for (TView view : {vBare, vExpression, vCallback, vRange}) {
    if (view == vExpression) {
      auto* filter = new TTestExpression(*Cursor->TableFieldDefs);
      // The condition is given as a function and not as terms. The offset is copied into it, so it
      // does not depend on the variable.
      filter->Predicate = [offsetB](const uint8_t* buffer) { return EvenB(buffer, offsetB); };
      Cursor->FilterExpression.reset(filter);
    }
    if (view == vCallback) {
      // The callback captures nothing and receives the offset of B through the data pointer.
      Cursor->FilterRecordCallback = [](uint8_t* buffer, void* data) {
        return EvenB(buffer, *static_cast<int32_t*>(data));
      };
      Cursor->FilterRecordData = &offsetB;
    }
    if (view == vRange) {
      Cursor->ClearRecord(Cursor->StartKey);
      Cursor->SetInt(Cursor->StartKey, 0, -1);
      Cursor->ClearRecord(Cursor->EndKey);
      Cursor->SetInt(Cursor->EndKey, 0, 2);
      Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, false, false);
    }
    // The data runs from -4 to 3, so the first and the last key have no record. With the range
    // from -1 to 2, further keys have records that the view hides.
    for (int32_t a = -5; a <= 4; ++a) {
      std::optional<int64_t> want;
      for (const auto& r : ordered)
        if (r.A == a && shown(view, r)) {
          // The first record shown is wanted, not the first of the key: if the first duplicate has
          // an odd B, the search has to pass over it.
          want = r.Slot;
          break;
        }
      SCOPED_TRACE(::testing::Message() << "view " << view << " A " << a);
      Cursor->ClearRecord(Cursor->KeySearchBuffer);
      Cursor->SetInt(Cursor->KeySearchBuffer, 0, a);
      Cursor->KeySearchFieldCount = 1;
      ASSERT_EQ(Cursor->FindKey(nvl::scEqual), want.has_value());
      if (want) {
        EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), *want);
      }
    }
    // All restrictions are taken off before the next view, since otherwise they would add up. The
    // bitmap goes too, as it describes the view just left.
    Cursor->FilterExpression.reset();
    Cursor->FilterRecordCallback = nullptr;
    Cursor->FilterRecordData = nullptr;
    Cursor->ResetRange();
    Cursor->DisableRecordBitmap();
  }
}

// DISTINCT on the first column: moving forward gives the first record of each
// group of equal values in index order, as std::unique keeps the first of each
// run; the count agrees.
TEST_F(TableNavigation, DistinctThinsLikeStdUnique) {
  Fill(200, 10);
  Cursor->UseIndex("IAB");
  // Counts the leading key columns that decide whether two records belong to one group.
  Cursor->DistinctFieldCount = 1;
  std::vector<TModelRecord> ordered = Ordered("IAB");
  std::vector<TModelRecord> unique = ordered;
  // std::unique removes only neighbouring duplicates. That is enough here because the list is in
  // index order, where equal values of A stand together.
  unique.erase(std::unique(unique.begin(), unique.end(),
                           [](const TModelRecord& x, const TModelRecord& y) { return CompareOpt(x.A, y.A) == 0; }),
               unique.end());
  EXPECT_EQ(WalkForward(), Slots(unique));
  EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(unique.size()));
  // The same walk again, now that the count has been worked out: both ways must give the same
  // records.
  EXPECT_EQ(WalkForward(), Slots(unique));
  Cursor->DistinctFieldCount = 2;
  // The bitmap was made for groups by one column and does not fit groups by two, so it is dropped
  // after the change.
  Cursor->DisableRecordBitmap();
  // Starts again from the full list; the shortened one has already lost the records that differ
  // only in B.
  unique = ordered;
  unique.erase(std::unique(unique.begin(), unique.end(),
                           [](const TModelRecord& x, const TModelRecord& y) {
                             return CompareOpt(x.A, y.A) == 0 && CompareOpt(x.B, y.B) == 0;
                           }),
               unique.end());
  EXPECT_EQ(WalkForward(), Slots(unique));
  EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(unique.size()));
}

// A search from the start has no previous record: with DISTINCT applied and the
// cursor in the middle, Locate still finds a record whose key lies below the
// all-zero key a missing previous record would stand for.
TEST_F(TableNavigation, LocateWithDistinctFromTheMiddleFindsNegativeKeys) {
  for (int32_t v : {-5, -5, -3, 0, 2, 2, 7}) Add(v, 1, "x");
  Cursor->UseIndex("IA");
  Cursor->DistinctFieldCount = 1;
  // DISTINCT leaves -5, -3, 0, 2 and 7, so number 4 is the record with 2, and the key searched for
  // lies before the cursor.
  Cursor->SetRecNo(4);
  ASSERT_FALSE(Cursor->AtBOF || Cursor->AtEOF);
  TTestExpression condition(*Cursor->TableFieldDefs);
  condition.Where(0, TTestExpression::opEQ, -3);
  EXPECT_TRUE(Engine->Table->Locate(Cursor.get(), &condition));
  EXPECT_EQ(Cursor->Int(0), -3);
  TTestExpression first(*Cursor->TableFieldDefs);
  // This condition holds for all records, so the search must return the first one of the view,
  // with -5.
  first.Where(0, TTestExpression::opLT, 100);
  Cursor->SetRecNo(4);
  EXPECT_TRUE(Engine->Table->Locate(Cursor.get(), &first));
  EXPECT_EQ(Cursor->Int(0), -5);
}

TEST_F(TableNavigation, ReadingTheCurrentRecordThatNoLongerPassesTheFilterIsAnError) {
  Fill(30, 10);
  auto* filter = new TTestExpression(*Cursor->TableFieldDefs);
  // The filter lets all records through at first, and its condition is exchanged below without the
  // cursor being told.
  filter->Predicate = [](const uint8_t*) { return true; };
  Cursor->FilterExpression.reset(filter);
  Cursor->First();
  ASSERT_EQ(Cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
  filter->Predicate = [](const uint8_t*) { return false; };
  // The record is read again and tested again. Asking for the current record must not slip to
  // another one, so the result is an error.
  EXPECT_EQ(Cursor->GetRecordBuffer(nvl::grmCurrent), nvl::grrError);
}

TEST_F(TableNavigation, FilteredCountIsComputedOnceAndRebuiltAfterAChange) {
  Fill(100, 10);
  auto* filter = new TTestExpression(*Cursor->TableFieldDefs);
  // Without index conditions the filter has to be run on the records, so the number of evaluations
  // shows whether the count was worked out anew.
  filter->UseIndexes = false;
  filter->Where(0, TTestExpression::opGE, 0);
  Cursor->FilterExpression.reset(filter);
  const int64_t n = Cursor->GetRecordCount();
  const int64_t evaluations = filter->Evaluations;
  EXPECT_EQ(Cursor->GetRecordCount(), n);
  // The second count is answered from the bitmap without running the filter once.
  EXPECT_EQ(filter->Evaluations, evaluations);
  auto other = Engine->Cursor();
  other->ClearRecord(other->CurrentRecordBuffer);
  // The value 5 passes the filter, so the count must rise by one, although the record came from
  // another cursor.
  other->SetInt(other->CurrentRecordBuffer, 0, 5);
  other->Insert();
  EXPECT_EQ(Cursor->GetRecordCount(), n + 1);
  EXPECT_GT(filter->Evaluations, evaluations);
  // A change through the cursor itself moves its bits along: the filter runs
  // for the new record only.
  const int64_t rebuilt = filter->Evaluations;
  Add(7, 7, "x");
  Add(-7, 7, "x");
  // Of the two records only the one with 7 passes. Together with the 5 inserted before, that makes
  // two more than at the start.
  EXPECT_EQ(Cursor->GetRecordCount(), n + 2);
  EXPECT_EQ(filter->Evaluations, rebuilt + 2);
}

// The stored change counter of an engine can come back to an earlier value (a
// reload after a rollback, a reset when the table is emptied). The bitmap built
// under the old value must still count as outdated.
TEST_F(TableNavigation, BitmapIsOutdatedWhenTheCounterReturnsToItsOldValue) {
  Fill(40, 10);
  auto* filter = new TTestExpression(*Cursor->TableFieldDefs);
  filter->Where(0, TTestExpression::opGE, 0);
  filter->UseIndexes = false;
  Cursor->FilterExpression.reset(filter);
  // This count builds the bitmap, which from now on belongs to the counter value read below.
  const int64_t n = Cursor->GetRecordCount();
  auto& records = Engine->Table->Records();
  const int32_t counter = records.GetChangeCounter();
  auto other = Engine->Cursor();
  other->ClearRecord(other->CurrentRecordBuffer);
  other->SetInt(other->CurrentRecordBuffer, 0, 3);
  other->Insert();
  // The counter shows its old value again although a record was added. Comparing the values alone
  // would take the bitmap for current and give n.
  records.SetChangeCounter(counter);
  EXPECT_EQ(Cursor->GetRecordCount(), n + 1);
}

TEST_F(TableNavigation, IndexAddedToAFilledTableFindsEveryRecord) {
  Fill(120, 50);
  // The deletions leave empty slots, which the building of the index must pass over.
  DeleteSome(20);
  Cursor->UseIndex("IA");
  Cursor->SetRecNo(10);
  nvl::TNVLIndexDef def;
  def.SetName("IBA");
  def.SetColumnCount(2);
  def.Columns[0]->FieldName = "B";
  def.Columns[1]->FieldName = "A";
  // Building the index has to read the whole table, yet the cursor must stand on the same record
  // afterwards.
  const nvl::TNVLPageItemID position = Cursor->CurrentRecordID;
  Cursor->AddIndex(def);
  EXPECT_EQ(Cursor->CurrentRecordID, position);
  Cursor->UseIndex("IBA");
  // CompareIn does not know this index, so the expected order by B and then A is worked out here.
  std::vector<TModelRecord> want = Model;
  std::stable_sort(want.begin(), want.end(), [](const TModelRecord& x, const TModelRecord& y) {
    int c = CompareOpt(x.B, y.B);
    if (c == 0) c = CompareOpt(x.A, y.A);
    return c != 0 ? c < 0 : x.Slot < y.Slot;
  });
  EXPECT_EQ(WalkForward(), Slots(want));
}

TEST_F(TableNavigation, TemporaryIndexIsPerSessionAndRebuiltOnlyWhenTheTableChanged) {
  Fill(60, 20);
  vcl::TStringList names, dirs, cases;
  // The three lists go together by position: column, direction and letter case of one key column.
  names.Add("B");
  dirs.Add("ASC");
  cases.Add("");
  bool created = false;
  const std::string name = Cursor->FindOrCreateIndex(names, dirs, cases, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  // The same request in the same session gets the existing index back, and created is set to
  // false.
  EXPECT_EQ(Cursor->FindOrCreateIndex(names, dirs, cases, created), name);
  EXPECT_FALSE(created);
  auto other = Engine->Cursor(1);
  // The cursor of session 1 does not get the index of the first session but one of its own, under
  // another name.
  const std::string otherName = other->FindOrCreateIndex(names, dirs, cases, created);
  EXPECT_TRUE(created);
  EXPECT_NE(otherName, name);

  Cursor->UseIndex(name);
  std::vector<TModelRecord> want = Model;
  std::stable_sort(want.begin(), want.end(), [](const TModelRecord& x, const TModelRecord& y) {
    const int c = CompareOpt(x.B, y.B);
    return c != 0 ? c < 0 : x.Slot < y.Slot;
  });
  EXPECT_EQ(WalkForward(), Slots(want));
  // Measures what a walk costs with the index up to date, as the yardstick for the walk after the
  // stamp has gone stale.
  const int64_t reads = Engine->Table->Records().Reads;
  WalkForward();
  const int64_t walkReads = Engine->Table->Records().Reads - reads;
  // A change reaches every index; a stale stamp (the counter moved without the
  // index) makes the next use rebuild it from the records.
  Engine->Table->Records().SetChangeCounter(Engine->Table->Records().GetChangeCounter());
  const int64_t before = Engine->Table->Records().Reads;
  EXPECT_EQ(WalkForward(), Slots(want));
  // More reads than for a plain walk means that the index was built again from the records before
  // the walk.
  EXPECT_GT(Engine->Table->Records().Reads - before, walkReads);
}

}  // namespace

namespace {

TEST_F(TableNavigation, RecordsOnAnExclusiveBoundAreOutsideTheRangeAndOnAnInclusiveOneInside) {
  for (int32_t v : {1, 2, 3, 4, 5}) Add(v, 0, "r");
  Cursor->UseIndex("IA");
  Cursor->ClearRecord(Cursor->StartKey);
  Cursor->SetInt(Cursor->StartKey, 0, 2);
  Cursor->ClearRecord(Cursor->EndKey);
  Cursor->SetInt(Cursor->EndKey, 0, 4);
  // The cases try the start value 2 and the end value 4 both as part of the range and not, then a
  // value between them and one beyond the end.
  struct {
    bool StartExclusive, EndExclusive;
    int32_t Value;
    bool Inside;
  } cases[] = {{true, false, 2, false}, {false, false, 2, true}, {false, true, 4, false},
               {false, false, 4, true}, {true, true, 3, true},   {false, false, 5, false}};
  for (const auto& c : cases) {
    Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, c.StartExclusive, c.EndExclusive);
    // The value is written straight into the current buffer, without a move: the test is made on
    // the buffer's contents, so no stored record has to match.
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, c.Value);
    EXPECT_EQ(Engine->Table->IsRecordInRange(Cursor.get()), c.Inside) << c.Value;
    Cursor->ResetRange();
  }
}

// A restricted view that leaves no condition to test (a range without a current
// index) shows every record of a table without record pages, before and after
// deletions leave gaps among the bit positions.
TEST_F(TableNavigation, AViewWithoutConditionsOfAMemoryLikeTableShowsEveryRecord) {
  // Has to be set before the table is filled, so that all records are added in this mode.
  Engine->Table->DiskLike = false;
  Fill(25, 10);
  Cursor->UseIndex("");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // In the second pass 19 of the 25 records are left, with gaps between their slots, and record
    // number 7 still exists.
    if (pass == 1) DeleteSome(6);
    Cursor->ClearRecord(Cursor->StartKey);
    // There is no end key and no current index, so the cursor counts as restricted while nothing
    // is left to compare.
    Cursor->ApplyRange(Cursor->StartKey, nullptr, 1, 0, false, false);
    std::vector<int64_t> want = Slots(Model);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(want.size()));
    Cursor->SetRecNo(7);
    // Number 7 is the seventh record that exists, not slot 7; after the deletions the two may
    // differ.
    EXPECT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[6]);
    EXPECT_EQ(Cursor->GetRecNo(), 7);
    EXPECT_EQ(WalkForward(), want);
    Cursor->ResetRange();
  }
}

TEST_F(TableNavigation, BitmapOfAnEmptyTableIsClearedAndLeavesTheCursorAlone) {
  Add(1, 1, "a");
  // The table has held a record and is empty again, so one slot remains without a record: the
  // bitmap has size 1 and a count of 0.
  Cursor->Delete();
  // The cursor gets a position and a mark that differ from those of an empty table, so a build
  // that touched them would be noticed.
  Cursor->CurrentRecordID = nvltest::SlotID(0);
  Cursor->AtBOF = false;
  uint8_t* const buffer = Cursor->CurrentRecordBuffer;
  Engine->Table->BuildCursorRecordBitmap(Cursor.get());
  EXPECT_EQ(Cursor->RecordBitmap()->GetSize(), 1);
  EXPECT_EQ(Cursor->RecordBitmap()->GetRecordCount(), 0);
  // The address is compared and not the contents: the cursor must still own the same buffer after
  // the build.
  EXPECT_EQ(Cursor->CurrentRecordBuffer, buffer);
  EXPECT_EQ(Cursor->CurrentRecordID, nvltest::SlotID(0));
  EXPECT_FALSE(Cursor->AtBOF);
}

}  // namespace

namespace {

// Filters (with and without index conditions), ranges and DISTINCT together in
// every order: walks both ways, moves that change direction, counts and record
// numbers all give the brute-force view; DISTINCT keeps the first record of
// each group in index order whichever way the cursor moves.
TEST_F(TableNavigation, CombinedViewsAgreeWithTheModelInEveryDirection) {
  Fill(200, 16);
  DeleteSome(20);
  for (int round = 0; round < 300; ++round) {
    // Every hundredth round changes some records, so later views run on a table with other keys in
    // the same slots.
    if (round % 100 == 99) UpdateSome(20, 16);
    const std::string order = kOrders[Rng() % kOrders.size()];
    Cursor->UseIndex(order);
    TTestExpression* filter = new TTestExpression(*Cursor->TableFieldDefs);
    // With no terms the view is restricted only by the range and DISTINCT, if these are drawn.
    const int terms = static_cast<int>(Rng() % 3);
    for (int t = 0; t < terms; ++t)
      filter->Where(static_cast<int32_t>(Rng() % 2), static_cast<TTestExpression::TOp>(Rng() % 6),
                    static_cast<int32_t>(Rng() % 16) - 8);
    filter->UseIndexes = Rng() % 4 != 0;
    Cursor->FilterExpression.reset(filter);
    bool range = false;
    Opt lowA, highA;
    // Ranges are left out without an index, which they need, and for the text index, because the
    // bounds here are integers.
    if (!order.empty() && order != "IS" && Rng() % 2) {
      range = true;
      lowA = RandomValue(16);
      highA = RandomValue(16);
      Cursor->ClearRecord(Cursor->StartKey);
      // The bound goes into the first column of the index: B for the index IB, A for the other
      // two.
      Cursor->SetInt(Cursor->StartKey, order == "IB" ? 1 : 0, lowA);
      Cursor->ClearRecord(Cursor->EndKey);
      Cursor->SetInt(Cursor->EndKey, order == "IB" ? 1 : 0, highA);
      Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, false, false);
    }
    const bool distinct = !order.empty() && order != "IS" && Rng() % 3 == 0;
    Cursor->DistinctFieldCount = distinct ? 1 : 0;
    std::vector<TModelRecord> want;
    for (const auto& r : order.empty() ? Model : Ordered(order)) {
      std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
      Cursor->ClearRecord(buffer.data());
      Cursor->SetInt(buffer.data(), 0, r.A);
      Cursor->SetInt(buffer.data(), 1, r.B);
      if (!filter->Matches(buffer.data())) continue;
      if (range) {
        // The model's bounds are filled in the same way, with the value in the column the index
        // orders by. The other column does not count, as one field is compared.
        const TModelRecord s{0, order == "IB" ? Opt() : lowA, order == "IB" ? lowA : Opt(), {}};
        const TModelRecord e{0, order == "IB" ? Opt() : highA, order == "IB" ? highA : Opt(), {}};
        if (CompareIn(order, r, s, 1) < 0 || CompareIn(order, r, e, 1) > 0) continue;
      }
      want.push_back(r);
    }
    if (order.empty()) std::sort(want.begin(), want.end(), [](auto& x, auto& y) { return x.Slot < y.Slot; });
    // Groups are thinned after the filter and the range, so a group is represented by its first
    // record within the view and not by its first record in the table.
    if (distinct)
      want.erase(std::unique(want.begin(), want.end(),
                             [&](const TModelRecord& x, const TModelRecord& y) { return CompareIn(order, x, y, 1) == 0; }),
                 want.end());
    SCOPED_TRACE(::testing::Message() << "round " << round << " order " << order << " range " << range << " distinct "
                                      << distinct << " n " << want.size());
    ASSERT_EQ(WalkForward(), Slots(want));
    ASSERT_EQ(WalkBackward(), Slots(want));
    // Moves that change direction are tried only without DISTINCT; with it the two plain walks
    // cover both directions.
    if (!distinct) {
      if (!want.empty()) {
        // Without the bitmap these moves have to find their way through the plan of the scan.
        // After the count below, record numbers are available as well.
        Cursor->DisableRecordBitmap();
        Cursor->First();
        ASSERT_EQ(Cursor->GetRecordBuffer(nvl::grmNext), nvl::grrOK);
        // Follows the position the cursor should have, starting on the first record just read.
        size_t k = 0;
        for (int m = 0; m < 40; ++m) {
          const bool next = Rng() % 2;
          const auto res = Cursor->GetRecordBuffer(next ? nvl::grmNext : nvl::grmPrior);
          if (next && k + 1 < want.size()) {
            ASSERT_EQ(res, nvl::grrOK) << m;
            ++k;
          } else if (!next && k > 0) {
            ASSERT_EQ(res, nvl::grrOK) << m;
            --k;
          } else {
            ASSERT_NE(res, nvl::grrOK) << m;
            // The cursor has left the records at one end, so k no longer describes its position
            // and the sequence stops.
            break;
          }
          ASSERT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[k].Slot) << m;
        }
      }
    }
    ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(want.size()));
    // Tries about five numbers spread over the view: for 23 records the step is 5, which gives the
    // elements 0, 5, 10, 15 and 20.
    for (size_t k = 0; k < want.size(); k += 1 + want.size() / 5) {
      Cursor->SetRecNo(static_cast<int64_t>(k + 1));
      ASSERT_EQ(nvltest::SlotOf(Cursor->CurrentRecordID), want[k].Slot);
      ASSERT_EQ(Cursor->GetRecNo(), static_cast<int64_t>(k + 1));
    }
    // The walks are repeated after the count and the record numbers, and must give the same
    // records as before them.
    ASSERT_EQ(WalkForward(), Slots(want));
    ASSERT_EQ(WalkBackward(), Slots(want));
    // All restrictions and the bitmap are removed, so the next round starts from a plain cursor
    // and its settings do not mix with these.
    Cursor->ResetRange();
    Cursor->DistinctFieldCount = 0;
    Cursor->FilterExpression.reset();
    Cursor->DisableRecordBitmap();
  }
}

}  // namespace
