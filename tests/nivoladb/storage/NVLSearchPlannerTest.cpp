// The search planner: merging of index conditions checked against brute-force
// satisfiability, the pairing of bounds, and the choice between index scans and
// the full scan.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/EngineErrors.h"
#include "tests/support/TestEngine.h"

namespace {

using nvltest::TTestCursor;
using nvltest::TTestEngine;
using Opt = std::optional<int32_t>;

std::unique_ptr<nvl::TNVLScanSearchCondition> MakeCondition(const TTestCursor& cursor, int32_t indexID,
                                                            nvl::TNVLSearchCondition kind, int32_t fields, Opt a,
                                                            Opt b = std::nullopt) {
  auto c = std::make_unique<nvl::TNVLScanSearchCondition>(false);
  c->SearchCondition = kind;
  c->KeyFieldCount = fields;
  c->IndexID = indexID;
  c->KeyRecordBufferSize = cursor.RecordBufferSize;
  c->KeyRecordBuffer = static_cast<uint8_t*>(nvl::MemoryManager->AllocMem(cursor.RecordBufferSize));
  cursor.ClearRecord(c->KeyRecordBuffer);
  cursor.SetInt(c->KeyRecordBuffer, 0, a);
  cursor.SetInt(c->KeyRecordBuffer, 1, b);
  return c;
}

class SearchPlanner : public nvltest::TEngineTest {
 protected:
  void SetUp() override {
    nvl::TNVLFieldDefs fields;
    nvltest::AddIntField(fields, "A");
    nvltest::AddIntField(fields, "B");
    nvl::TNVLIndexDefs indexes;
    nvltest::AddIndexDef(indexes, "IAB", {"A", "B"}, {false, true});
    nvltest::AddIndexDef(indexes, "UA", {"A"})->Unique = true;
    nvltest::AddIndexDef(indexes, "IB", {"B"});
    OpenEngine(fields, indexes);
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) {
      Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
      Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, i);
      Cursor->SetInt(Cursor->CurrentRecordBuffer, 1, i % 10);
      Cursor->Insert();
    }
  }
  nvl::TNVLTableData& Table() { return *Engine->Table; }

};

// Random sets of two to four conditions on the two-column index, merged: on
// every (A, B) of a grid around the keys (NULL included) the merged set holds
// exactly where all the given conditions hold, and a reported contradiction
// leaves no point that satisfies them.
TEST_F(SearchPlanner, MergedConditionsAreEquivalentToTheGivenOnesAndContradictionsAreReal) {
  const int32_t index = Cursor->IndexID("IAB");
  const std::vector<Opt> keys = {std::nullopt, 0, 1, 2};
  std::vector<Opt> grid = {std::nullopt};
  for (int32_t v = -1; v <= 3; ++v) grid.push_back(v);
  std::mt19937 rng(7);
  std::vector<uint8_t> point(static_cast<size_t>(Cursor->RecordBufferSize));
  int contradictions = 0, merges = 0;
  for (int round = 0; round < 4000; ++round) {
    nvl::TNVLScanSearchConditionArray given, merged;
    const int count = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < count; ++i) {
      auto c = MakeCondition(*Cursor, index, static_cast<nvl::TNVLSearchCondition>(1 + rng() % 5),
                             1 + static_cast<int32_t>(rng() % 2), keys[rng() % 4], keys[rng() % 4]);
      given.AddCondition(*c);
      merged.AddCondition(*c);
    }
    bool incompatible = false;
    Table().OptimizeSearchConditions(merged, incompatible);
    auto holds = [&](nvl::TNVLScanSearchConditionArray& set) {
      for (int32_t i = 0; i < set.Count(); ++i)
        if (!Table().IsRecordMatchCondition(*set.Items(i), point.data())) return false;
      return true;
    };
    SCOPED_TRACE(round);
    if (incompatible) ++contradictions;
    if (merged.Count() < given.Count()) ++merges;
    for (const Opt& a : grid)
      for (const Opt& b : grid) {
        Cursor->ClearRecord(point.data());
        Cursor->SetInt(point.data(), 0, a);
        Cursor->SetInt(point.data(), 1, b);
        if (incompatible)
          ASSERT_FALSE(holds(given)) << "contradiction reported for a satisfiable set";
        else
          ASSERT_EQ(holds(merged), holds(given));
      }
  }
  // The random sets reach both outcomes often.
  EXPECT_GT(contradictions, 400);
  EXPECT_GT(merges, 1000);
}

TEST_F(SearchPlanner, NamedMergeCases) {
  const int32_t index = Cursor->IndexID("UA");
  struct TCase {
    const char* Name;
    nvl::TNVLSearchCondition K1;
    int32_t V1;
    nvl::TNVLSearchCondition K2;
    int32_t V2;
    bool Contradiction;
    int32_t Count;
    nvl::TNVLSearchCondition Kind;  // of the first condition left
    int32_t Value;
  } cases[] = {
      {"equal 5 and 6 at once", nvl::scEqual, 5, nvl::scEqual, 6, true, 0, nvl::scNone, 0},
      {"at most 7 and at least 7 meet in one value", nvl::scLowerEqual, 7, nvl::scGreaterEqual, 7, false, 1,
       nvl::scEqual, 7},
      {"the narrower upper bound stays", nvl::scLowerEqual, 20, nvl::scLower, 15, false, 1, nvl::scLower, 15},
      {"the narrower lower bound stays", nvl::scGreater, 3, nvl::scGreaterEqual, 10, false, 1, nvl::scGreaterEqual, 10},
      {"two sides of a range stay apart", nvl::scGreaterEqual, 10, nvl::scLowerEqual, 20, false, 2,
       nvl::scGreaterEqual, 10},
      {"an equality inside a range is all that is left", nvl::scLower, 9, nvl::scEqual, 4, false, 1, nvl::scEqual, 4},
      {"empty open interval", nvl::scGreater, 5, nvl::scLower, 5, true, 0, nvl::scNone, 0},
      {"equal conditions survive once", nvl::scGreaterEqual, 10, nvl::scGreaterEqual, 10, false, 1,
       nvl::scGreaterEqual, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    nvl::TNVLScanSearchConditionArray set;
    set.AddCondition(*MakeCondition(*Cursor, index, c.K1, 1, c.V1));
    set.AddCondition(*MakeCondition(*Cursor, index, c.K2, 1, c.V2));
    bool incompatible = false;
    Table().OptimizeSearchConditions(set, incompatible);
    EXPECT_EQ(incompatible, c.Contradiction);
    if (c.Contradiction) continue;
    ASSERT_EQ(set.Count(), c.Count);
    EXPECT_EQ(set.Items(0)->SearchCondition, c.Kind);
    EXPECT_EQ(Cursor->Int(0, set.Items(0)->KeyRecordBuffer), c.Value);
  }
}

// An equality on fewer key fields than a strict bound beside it is not merged;
// it is the start of the keys it admits against an upper bound and their end
// against a lower bound.
TEST_F(SearchPlanner, EqualityOnFewerFieldsIsTheLowerBoundBesideAnUpperBound) {
  const int32_t index = Cursor->IndexID("IAB");
  auto equal = MakeCondition(*Cursor, index, nvl::scEqual, 1, 3);
  auto lower = MakeCondition(*Cursor, index, nvl::scLower, 2, 3, 7);
  auto greater = MakeCondition(*Cursor, index, nvl::scGreater, 2, 3, 7);
  EXPECT_LT(nvl::CompareScanConditionBounds(*equal, *lower), 0);
  EXPECT_GT(nvl::CompareScanConditionBounds(*lower, *equal), 0);
  EXPECT_GT(nvl::CompareScanConditionBounds(*equal, *greater), 0);
  EXPECT_LT(nvl::CompareScanConditionBounds(*greater, *equal), 0);

  // FindKey A = 3 on (A, B descending) with a range ending before (3, 7): the
  // first record is the first A = 3 in index order, not the table's first.
  Fill(60);
  Cursor->UseIndex("IAB");
  Cursor->ClearRecord(Cursor->EndKey);
  Cursor->SetInt(Cursor->EndKey, 0, 3);
  Cursor->SetInt(Cursor->EndKey, 1, 2);
  Cursor->ApplyRange(nullptr, Cursor->EndKey, 0, 2, false, true);
  Cursor->ClearRecord(Cursor->KeySearchBuffer);
  Cursor->SetInt(Cursor->KeySearchBuffer, 0, 3);
  Cursor->KeySearchFieldCount = 1;
  ASSERT_TRUE(Cursor->FindKey(nvl::scEqual));
  Engine->Table->GetRecordBuffer(Cursor.get(), nvl::grmCurrent);
  EXPECT_EQ(Cursor->Int(0), 3);
}

struct TChoiceCase {
  const char* Name;
  std::string CurrentIndex;
  bool Forward;
  // index name, kind, value
  std::vector<std::tuple<std::string, nvl::TNVLSearchCondition, int32_t>> Conditions;
  int32_t First, Second;
};

TEST_F(SearchPlanner, ChoiceBetweenIndexScansAndTheFullScan) {
  Fill(400);
  const TChoiceCase cases[] = {
      {"equality on a single-column unique index whatever the costs", "", true,
       {{"IB", nvl::scEqual, 3}, {"UA", nvl::scEqual, 5}}, 1, -1},
      {"the only condition, on the current index", "IB", true, {{"IB", nvl::scGreaterEqual, 0}}, 0, -1},
      {"a narrow range pairs its bounds, lower first forward", "", true,
       {{"UA", nvl::scGreaterEqual, 10}, {"UA", nvl::scLowerEqual, 20}}, 0, 1},
      {"backward the upper bound starts", "", false,
       {{"UA", nvl::scGreaterEqual, 10}, {"UA", nvl::scLowerEqual, 20}}, 1, 0},
      {"a condition that selects every record loses to the full scan", "", true, {{"IB", nvl::scGreaterEqual, 0}},
       -1, -1},
      {"the narrower of two indexes", "", true,
       {{"IB", nvl::scGreaterEqual, 0}, {"UA", nvl::scGreater, 390}}, 1, -1},
  };
  for (const TChoiceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    nvl::TNVLScanSearchConditionArray set;
    for (const auto& [index, kind, value] : c.Conditions)
      set.AddCondition(*MakeCondition(*Cursor, Cursor->IndexID(index), kind, 1, value, value));
    int32_t first = -2, second = -2;
    Cursor->First();
    Table().ChooseScanConditions(0, set, c.CurrentIndex.empty() ? -1 : Cursor->IndexID(c.CurrentIndex),
                                 nvltest::SlotID(0), true, c.Forward, nullptr, first, second);
    EXPECT_EQ(first, c.First);
    EXPECT_EQ(second, c.Second);
  }
}

// A range [10, 20] and a filter A < 15 on the same index are one scan with two
// bounds: it ends at 15 without reading the records beyond.
TEST_F(SearchPlanner, RangeAndFilterOnOneIndexScanOnlyTheirIntersection) {
  Fill(400);
  Cursor->UseIndex("UA");
  Cursor->ClearRecord(Cursor->StartKey);
  Cursor->SetInt(Cursor->StartKey, 0, 10);
  Cursor->ClearRecord(Cursor->EndKey);
  Cursor->SetInt(Cursor->EndKey, 0, 20);
  Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, false, false);
  auto* filter = new nvltest::TTestExpression(*Cursor->TableFieldDefs);
  filter->Where(0, nvltest::TTestExpression::opLT, 15);
  Cursor->FilterExpression.reset(filter);
  const int64_t reads = Engine->Table->Records().Reads;
  std::vector<int32_t> seen;
  Cursor->First();
  while (Cursor->GetRecordBuffer(nvl::grmNext) == nvl::grrOK) seen.push_back(*Cursor->Int(0));
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 11, 12, 13, 14}));
  EXPECT_LT(Engine->Table->Records().Reads - reads, 40);
}

// A walk over a wide range from its start, while the cursor stands on the
// table's physically last record: neither the first move nor a move from a
// record near the physical end takes the scan without condition, which walks
// the index from its start (or on to its end) testing each record. A move
// reads one record.
TEST_F(SearchPlanner, ARangeWalkReadsOnlyAboutItsOwnRecordsWhereverTheCursorStood) {
  Fill(400);
  Cursor->UseIndex("UA");
  Cursor->ClearRecord(Cursor->StartKey);
  Cursor->SetInt(Cursor->StartKey, 0, 100);
  Cursor->ClearRecord(Cursor->EndKey);
  Cursor->SetInt(Cursor->EndKey, 0, 390);
  Cursor->ApplyRange(Cursor->StartKey, Cursor->EndKey, 1, 1, false, false);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    Cursor->DisableRecordBitmap();
    Cursor->CurrentRecordID = nvltest::SlotID(399);
    if (forward)
      Cursor->First();
    else
      Cursor->Last();
    const int64_t reads = Engine->Table->Records().Reads;
    int rows = 0;
    std::optional<int32_t> last;
    while (Cursor->GetRecordBuffer(forward ? nvl::grmNext : nvl::grmPrior) == nvl::grrOK) {
      ++rows;
      last = Cursor->Int(0);
    }
    EXPECT_EQ(rows, 291);
    EXPECT_EQ(last, forward ? 390 : 100);
    EXPECT_LT(Engine->Table->Records().Reads - reads, rows + 5);
  }
}

TEST_F(SearchPlanner, AKeyConditionNeedsAnIndexAndABadConditionNumberIsRefused) {
  Fill(5);
  nvl::TNVLScanSearchConditionArray set;
  nvl::TNVLScanParams params;
  params.Conditions = &set;
  params.First = 0;
  nvl::TNVLPageItemID id;
  EXPECT_EQ(nvltest::CodeOf([&] { Table().FindRecordByScan(params, id); }), 10382);
}

}  // namespace
