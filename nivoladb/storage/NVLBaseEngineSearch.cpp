// Unit NVLBaseEngine: the search planner, the scan executors and record
// navigation of the table object.
//
// Every search goes through FindRecord: the conditions of the search (a key
// condition, Locate / filter / SQL filter expressions, the range, DISTINCT) are
// gathered, index conditions are merged per index (a contradiction ends the
// search with nothing found), at most one index and two conditions on it are
// chosen, and one executor returns the next match in the cursor's order (its
// current index, or physical order) or marks every match in the cursor's bitmap.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLMemory.h"

namespace nvl {

namespace {

// An index position freed through its index when the scope ends.
struct TScopedPosition {
  // Owns Path and frees it through the index that made it, so Index must be the index on which the
  // path was created. A null Path means nothing is held.
  TScopedPosition(TNVLIndex* index, TNVLKeyPath* path) : Index(index), Path(path) {}
  ~TScopedPosition() { Reset(nullptr); }
  TScopedPosition(const TScopedPosition&) = delete;
  TScopedPosition& operator=(const TScopedPosition&) = delete;
  // The old path is freed before the new one is stored, so the argument must not be the path
  // already held. To hand a path from one scope to another, Reset the receiver with it and then
  // set the giver's Path to null, as the scan over a foreign index does with its candidate.
  void Reset(TNVLKeyPath* path) {
    if (Path) Index->FreeIndexPosition(Path);
    Path = path;
  }
  TNVLIndex* Index;
  TNVLKeyPath* Path;
};

struct TScopedSearchInfo {
  // Creates a new search state, owned by this scope. The other constructor adopts a state that was
  // taken out of the index's KeptScans.
  explicit TScopedSearchInfo(TNVLIndex* index) : Index(index), Info(index->CreateSearchInfo()) {}
  // Takes over a search state the index kept.
  TScopedSearchInfo(TNVLIndex* index, void* info) : Index(index), Info(info) {}
  ~TScopedSearchInfo() {
    // The destructor may run while another exception unwinds, and a second one leaving it would
    // end the program, so errors from freeing are swallowed. Info can be null here, after the scan
    // has moved its state into KeptScans.
    try {
      Index->FreeSearchInfo(Info);
    } catch (...) {
    }
  }
  TScopedSearchInfo(const TScopedSearchInfo&) = delete;
  TScopedSearchInfo& operator=(const TScopedSearchInfo&) = delete;
  TNVLIndex* Index;
  void* Info;
};

bool IsLowerBoundKind(TNVLSearchCondition kind) { return kind == scGreater || kind == scGreaterEqual; }
bool IsUpperBoundKind(TNVLSearchCondition kind) { return kind == scLower || kind == scLowerEqual; }

// Expressions read their field values from the buffer bound here, not from an argument. Each
// executor therefore binds its own buffer before it tests records, and must read the candidate
// into that same buffer before evaluating.
void BindExpressions(TNVLScanSearchConditionArray& conditions, uint8_t* buffer) {
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (TNVLExpression* e = conditions.Items(i)->Expression) e->AssignCursorBuffer(buffer, false);
}

}  // namespace

// Here c is the comparison of the record with the key, in that order: for scLower, c < 0 means the
// record lies before the key. Kinds outside the five, scNone among them, match nothing.
bool IsComparisonMatchCondition(TNVLSearchCondition kind, int32_t c) {
  switch (kind) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

// Tells which of two conditions on one index bounds the low end, from their kinds alone; the keys
// are not looked at. A negative result puts condition1 at the low end. An equality takes whichever
// end the other leaves free: "= 5" with "<= 7" gives -1, and "= 5" with ">= 3" gives 1.
int32_t CompareScanConditionBounds(const TNVLScanSearchCondition& condition1,
                                   const TNVLScanSearchCondition& condition2) {
  if (IsLowerBoundKind(condition1.SearchCondition)) return -1;
  if (IsUpperBoundKind(condition1.SearchCondition)) return 1;
  if (condition1.SearchCondition == scEqual) {
    if (IsUpperBoundKind(condition2.SearchCondition)) return -1;
    if (IsLowerBoundKind(condition2.SearchCondition)) return 1;
  }
  return 0;
}

// ===========================================================================
// Search planner
// ===========================================================================

namespace {
// The plan of a cursor's last search over its range: the merged conditions
// and the scan chosen, with what they were made from.
struct TKeptPlan final : TNVLCursorSearchState {
  // Table, SessionID, Generation, Records and Inputs together are the key of the plan. FindRecord
  // uses the plan again only when all of them still agree with the search at hand.
  const TNVLTableData* Table = nullptr;
  int32_t SessionID = 0;
  int64_t Generation = -1;
  int64_t Records = -1;
  // The byte string PlanInputs produced for the cursor's range, compared byte for byte by
  // SamePlanInputs.
  std::vector<uint8_t> Inputs;
  TNVLScanSearchConditionArray Conditions;
  // Positions in Conditions of the one or two conditions that drive the scan. First at -1 stands
  // for a scan without condition, and Second at -1 for a scan bounded by one condition.
  int32_t First = -1;
  int32_t Second = -1;
  // A contradiction is kept like any other plan, so a repeated search over an impossible range
  // ends without merging again.
  bool Incompatible = false;
};

// What a search of the cursor's range alone is planned from: its index, the
// direction, whether a callback filters, and the bounds' keys and kinds, given
// to `take` piece by piece. False when more goes into the plan (a filter or SQL
// expression, DISTINCT, no range on an index): such a search is planned again
// each time.
template <typename TTake>
bool PlanInputs(const TNVLCursor& cursor, bool forward, TTake&& take) {
  // The callback enters the plan only as present or absent, because that alone affects the cost
  // estimate. The function and its data are taken from the cursor at each search, so replacing one
  // callback by another does not make the plan stale.
  if (cursor.FilterExpression || cursor.SQLFilter || cursor.IsDistinctApplied() || !cursor.IsRangeApplied() ||
      cursor.CurrentIndexID == -1 || cursor.KeyRecordBufferSize <= 0)
    return false;
  // The two presence flags keep different ranges apart: a start key alone and an end key alone
  // give strings of the same length. With a key buffer of 20 bytes and both bounds set, the string
  // is 36 + 20 + 20 = 76 bytes.
  const int32_t head[9] = {cursor.CurrentIndexID,
                           forward ? 1 : 0,
                           cursor.FilterRecordCallback ? 1 : 0,
                           cursor.RangeStart ? 1 : 0,
                           cursor.RangeStartFieldCount,
                           cursor.RangeStartExclusive ? 1 : 0,
                           cursor.RangeEnd ? 1 : 0,
                           cursor.RangeEndFieldCount,
                           cursor.RangeEndExclusive ? 1 : 0};
  take(static_cast<const void*>(head), sizeof head);
  for (const uint8_t* key : {cursor.RangeStart, cursor.RangeEnd})
    if (key) take(static_cast<const void*>(key), static_cast<size_t>(cursor.KeyRecordBufferSize));
  return true;
}

// Whether the kept inputs are the cursor's now; false when its search is not
// one whose plan is kept.
bool SamePlanInputs(const TNVLCursor& cursor, bool forward, const std::vector<uint8_t>& kept) {
  size_t at = 0;
  bool same = true;
  const bool keepable = PlanInputs(cursor, forward, [&](const void* bytes, size_t n) {
    // The offset moves on only after a piece has matched within the kept bytes, so it cannot pass
    // their end and the subtraction cannot wrap. After the first mismatch the remaining pieces are
    // skipped.
    same = same && kept.size() - at >= n && std::memcmp(kept.data() + at, bytes, n) == 0;
    if (same) at += n;
  });
  // The last test refuses kept bytes that go on after the current inputs end.
  return keepable && same && at == kept.size();
}
}  // namespace

// The order of work is: answer from a complete bitmap, answer a plain key lookup directly,
// otherwise reuse or build a plan and run one executor. The caller may already hold the database
// lock, as GetRecordBuffer does, and recordID may be null when only the yes or no matters.
bool TNVLTableData::FindRecord(TNVLCursor* cursor, TNVLExpression* expression,
                               const TNVLScanSearchCondition* keyCondition, bool fromStart, bool forward,
                               TNVLPageItemID* recordID, TNVLRecordBitmap* bitmap, bool fillBitmap, bool move) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (RecordManager->RecordCount == 0) return false;
  const int32_t sessionID = CursorSessionID(cursor);
  IndexManager->SynchronizeTemporaryIndexes(cursor);
  TNVLPageItemID local;
  TNVLPageItemID& found = recordID ? *recordID : local;

  // A bitmap that is outdated or about to be filled is started anew in the order of the current
  // index. One that is still complete after this answers the search by itself, so the filters are
  // not evaluated again.
  if (bitmap && (fillBitmap || bitmap->GetOutdated())) InitRecordBitmap(bitmap, cursor->CurrentIndexID);
  if (bitmap && bitmap->Complete)
    return FindRecordByBitmapScan(sessionID, fromStart, forward, cursor->CurrentRecordID, found, bitmap,
                                  cursor->CurrentIndexID);
  // A key lookup on the current index with nothing else to meet: the planner
  // would take its one condition and scan from the first match, so the first
  // match is the answer.
  if (keyCondition && IsPlainKeyLookup(cursor, *keyCondition, expression, fromStart, forward, bitmap, move)) {
    // The equal match that comes first in index order is the result. The cursor's position cache
    // goes along with the table's generation.
    TNVLIndex* index = IndexManager->OpenIndex(keyCondition->IndexID);
    return index->FindFirstRecord(sessionID, *keyCondition, found, cursor->PositionCache.get(), GetGeneration());
  }

  // A plan is kept on the cursor when nothing but its range and order goes
  // into it: then the range's keys, the direction and the callback's presence
  // are all it is made from, and the table's state what its choice of scan
  // rests on.
  TKeptPlan* plan = !keyCondition && !expression ? dynamic_cast<TKeptPlan*>(cursor->SearchState.get()) : nullptr;
  if (plan && !(plan->Table == this && plan->SessionID == sessionID && plan->Generation == GetGeneration() &&
                plan->Records == RecordManager->RecordCount && SamePlanInputs(*cursor, forward, plan->Inputs)))
    plan = nullptr;
  std::vector<uint8_t> inputs;
  // The inputs are collected before planning, and only when no kept plan fits. If PlanInputs
  // refuses the search, it does so before handing over any piece, so inputs stays empty.
  const bool keepable =
      !plan && !keyCondition && !expression && PlanInputs(*cursor, forward, [&](const void* bytes, size_t n) {
        inputs.insert(inputs.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
      });
  TNVLScanSearchConditionArray planned;
  TNVLScanSearchConditionArray* set = &planned;
  int32_t first = -1;
  int32_t second = -1;
  bool incompatible = false;
  if (plan) {
    set = &plan->Conditions;
    first = plan->First;
    second = plan->Second;
    incompatible = plan->Incompatible;
  } else {
    std::unique_ptr<TKeptPlan> fresh;
    if (keepable) {
      // The outdated plan goes first. If planning throws, the half-built plan is destroyed with
      // its scope and the cursor is left without one, so no later search can pick up a partial
      // plan.
      cursor->SearchState.reset();
      fresh = std::make_unique<TKeptPlan>();
      set = &fresh->Conditions;
    }
    PrepareConditions(cursor, *set, keyCondition, expression, forward, move);
    // Without conditions (a callback alone filters) there is nothing to merge
    // or choose: the scan without condition walks the cursor's order.
    if (set->Count() > 0) {
      // Parts of the expressions that an index can answer become index conditions here, which lets
      // Locate or a filter use an index. It must come before the merge, so that these conditions
      // are merged and checked for contradictions with the range and key conditions.
      set->CreateIndexScanConditionsFromExpressions(*IndexManager->IndexDefs, sessionID);
      OptimizeSearchConditions(*set, incompatible);
    }
    if (!incompatible && set->Count() > 0) {
      ChooseScanConditions(sessionID, *set, cursor->CurrentIndexID, cursor->CurrentRecordID, fromStart, forward,
                           cursor->FilterRecordCallback, first, second);
      // Index conditions made from expressions but not chosen are dropped, since the expressions
      // still hold those parts. First and second are stored in the plan after this call, so they
      // fit the list as it is left.
      set->RemoveUnusedConditionsCreatedFromExpressions(first, second);
    }
    if (fresh) {
      fresh->Table = this;
      fresh->SessionID = sessionID;
      fresh->Generation = GetGeneration();
      fresh->Records = RecordManager->RecordCount;
      fresh->Inputs = std::move(inputs);
      fresh->First = first;
      fresh->Second = second;
      fresh->Incompatible = incompatible;
      // Only the pointer moves; the plan object stays where it is, so set, which points at its
      // Conditions, remains valid for the scan below.
      cursor->SearchState = std::move(fresh);
    }
  }
  if (incompatible) {
    // Nothing can match: a bitmap being filled is complete as it is (empty).
    if (bitmap && fillBitmap) bitmap->Complete = true;
    return false;
  }
  TNVLScanSearchConditionArray& conditions = *set;
  // What the index scan answers is taken out of the expressions, so they are not evaluated for it
  // again. An expression that becomes empty this way may spare the scan from reading records at
  // all.
  conditions.ExtractChosenConditionsFromExpressions(first, second);
  bool result = false;
  try {
    TNVLScanParams params;
    params.SessionID = sessionID;
    params.Conditions = &conditions;
    params.First = first;
    params.Second = second;
    params.CurrentIndexID = cursor->CurrentIndexID;
    params.Callback = cursor->FilterRecordCallback;
    params.CallbackData = cursor->FilterRecordData;
    params.CurrentRecordID = cursor->CurrentRecordID;
    params.FromStart = fromStart;
    params.Forward = forward;
    params.Bitmap = bitmap;
    params.FillBitmap = fillBitmap;
    result = FindRecordByScan(params, found);
  } catch (...) {
    // The expressions belong to the cursor or the caller and outlive the search. If the parts were
    // not put back before the exception leaves, later searches would run with weaker filters.
    conditions.ReturnExtractedConditionsToExpressions(first, second);
    throw;
  }
  conditions.ReturnExtractedConditionsToExpressions(first, second);

  // A filling scan walks to its end and returns false, so completeness cannot be read from the
  // result and is set here.
  if (bitmap && fillBitmap) bitmap->Complete = true;
  // The executors know nothing of DISTINCT and mark each match they meet. The groups are thinned
  // out afterwards, and only in a complete bitmap, where all members of a group are already
  // marked.
  if (bitmap && fromStart && bitmap->Complete && cursor->IsDistinctApplied() && cursor->CurrentIndexID != -1)
    IndexManager->OpenIndex(cursor->CurrentIndexID)
        ->ApplyDistinctToRecordBitmap(sessionID, bitmap, cursor->DistinctFieldCount);
  return result;
}

// True when the first index entry equal to the key is the whole answer. A filter, a range or a
// callback could reject that entry, and a bitmap wants more than one match. DISTINCT needs no
// test, because PrepareConditions adds its condition only for a move, which is refused here.
bool TNVLTableData::IsPlainKeyLookup(const TNVLCursor* cursor, const TNVLScanSearchCondition& keyCondition,
                                     const TNVLExpression* expression, bool fromStart, bool forward,
                                     const TNVLRecordBitmap* bitmap, bool move) {
  return keyCondition.SearchCondition == scEqual && keyCondition.IndexID != -1 &&
         keyCondition.IndexID == cursor->CurrentIndexID && !keyCondition.Expression && fromStart && forward &&
         !bitmap && !move && !expression && !cursor->FilterExpression && !cursor->SQLFilter &&
         !cursor->FilterRecordCallback && !cursor->IsRangeApplied();
}

// Gathers the conditions in a fixed order: key, expressions, range bounds, DISTINCT. With the key
// condition in front and nothing but expressions behind it, OptimizeSearchConditions can leave the
// list as it is.
void TNVLTableData::PrepareConditions(TNVLCursor* cursor, TNVLScanSearchConditionArray& conditions,
                                      const TNVLScanSearchCondition* keyCondition, TNVLExpression* expression,
                                      bool forward, bool move) {
  if (keyCondition) {
    // A key can be compared only through an index, so a key search in physical order is an error
    // rather than an empty result.
    if (keyCondition->IndexID == -1)
      throw ENVLException(20258,
                          "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    conditions.AddCondition(*keyCondition);
  }
  if (expression) conditions.AddExpression(expression);
  if (cursor->FilterExpression) conditions.AddExpression(cursor->FilterExpression.get());
  if (cursor->SQLFilter) conditions.AddExpression(cursor->SQLFilter);

  // A range has meaning only in the order of the current index, so without one it adds nothing.
  // Each bound that is set becomes a condition of its own, over its own field count: an exclusive
  // start gives scGreater, an inclusive end gives scLowerEqual.
  if (cursor->IsRangeApplied() && cursor->CurrentIndexID != -1) {
    auto addBound = [&](uint8_t* key, int32_t fieldCount, TNVLSearchCondition kind) {
      TNVLScanSearchCondition c(true);
      c.KeyRecordBuffer = key;
      c.KeyRecordBufferSize = cursor->KeyRecordBufferSize;
      c.KeyFieldCount = fieldCount;
      c.IndexID = cursor->CurrentIndexID;
      c.SearchCondition = kind;
      conditions.AddCondition(c);
    };
    if (cursor->RangeStart)
      addBound(cursor->RangeStart, cursor->RangeStartFieldCount, cursor->RangeStartExclusive ? scGreater : scGreaterEqual);
    if (cursor->RangeEnd)
      addBound(cursor->RangeEnd, cursor->RangeEndFieldCount, cursor->RangeEndExclusive ? scLower : scLowerEqual);
  }

  // Only a move away from the current record skips its duplicates; a search
  // from the start (Locate, FindKey, building the bitmap) has no previous
  // record to compare with.
  if (move && cursor->IsDistinctApplied() && !cursor->AtBOF && !cursor->AtEOF && cursor->CurrentIndexID != -1) {
    TNVLScopedBuffer zero(cursor->RecordBufferSize);
    TNVLScanSearchCondition c(true);
    // GetRecordBuffer puts the record being left into PriorRecordBuffer; without it a zeroed
    // record serves as the key.
    c.KeyRecordBuffer = cursor->PriorRecordBuffer ? cursor->PriorRecordBuffer : zero.Data;
    c.KeyRecordBufferSize = cursor->RecordBufferSize;
    c.KeyFieldCount = cursor->DistinctFieldCount;
    c.IndexID = cursor->CurrentIndexID;
    // A strict comparison over the DISTINCT fields jumps over the rest of the current group. With
    // records (A,1), (A,2), (B,1) and one DISTINCT field, a forward move from (A,1) looks for keys
    // greater than A and lands on (B,1).
    c.SearchCondition = forward ? scGreater : scLower;
    conditions.AddCondition(c);
  }
}

namespace {
// Merging compares only the fields both keys have, which is too coarse for an equality on fewer
// fields than a strict bound. "= (5)" and "< (5,3)" compare as equal on the first field and would
// be taken for a contradiction, although (5,1) meets both. Such pairs stay side by side.
bool MayMerge(const TNVLScanSearchCondition& a, const TNVLScanSearchCondition& b) {
  if (a.IndexID != b.IndexID) return false;
  auto strict = [](TNVLSearchCondition k) { return k == scLower || k == scGreater; };
  if (a.SearchCondition == scEqual && strict(b.SearchCondition) && a.KeyFieldCount < b.KeyFieldCount) return false;
  if (b.SearchCondition == scEqual && strict(a.SearchCondition) && b.KeyFieldCount < a.KeyFieldCount) return false;
  return true;
}

void CopyConditions(TNVLScanSearchConditionArray& from, TNVLScanSearchConditionArray& to) {
  while (to.Count() > 0) to.Delete(to.Count() - 1);
  for (int32_t i = 0; i < from.Count(); ++i) {
    TNVLScanSearchCondition* c = from.Items(i);
    // An entry that is nothing but an expression is rebuilt through AddExpression; an entry tied
    // to an index is copied with its key and kind.
    if (c->Expression && c->IndexID == -1)
      to.AddExpression(c->Expression);
    else
      to.AddCondition(*c);
  }
}
}  // namespace

namespace {
// An entry as AddExpression makes it: the expression and nothing else.
bool IsPlainExpression(const TNVLScanSearchCondition& c) {
  return c.Expression && c.IndexID == -1 && !c.CreatedFromExpression && c.SearchCondition == scNone &&
         !c.KeyRecordBuffer && c.KeyRecordBufferSize == 0 && c.KeyFieldCount == 0 &&
         c.ExtractedFromExpressions.empty() && c.ExtractedNodes.empty();
}

// The set is already in the form the merge below gives it: at most one index
// condition (an owned one, in front) and plain expressions after it. Nothing
// can merge or contradict, so the copy would be the same list.
bool IsAlreadyOptimized(const TNVLScanSearchConditionArray& conditions) {
  // A search by key with a filter passes this test. A range with both bounds does not, because its
  // second index condition stands at position 1, and so it goes through the merge. An empty list
  // passes as well.
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TNVLScanSearchCondition& c = *conditions.Items(i);
    if (IsPlainExpression(c)) continue;
    if (i != 0 || c.Expression || c.IndexID == -1 || c.KeyBufferBorrowed) return false;
  }
  return true;
}
}  // namespace

void TNVLTableData::OptimizeSearchConditions(TNVLScanSearchConditionArray& conditions, bool& incompatible) {
  incompatible = false;
  if (IsAlreadyOptimized(conditions)) return;
  // The conditions are handled index by index, in the order the indexes first appear. This puts
  // conditions on one index next to each other, and the cost estimate relies on that: it pairs
  // only neighbours.
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TNVLScanSearchCondition* c = conditions.Items(i);
    if (!c->Expression && std::find(ids.begin(), ids.end(), c->IndexID) == ids.end()) ids.push_back(c->IndexID);
  }
  TNVLScanSearchConditionArray merged;
  for (int32_t id : ids) {
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      const TNVLScanSearchCondition* c = conditions.Items(i);
      if (c->Expression || c->IndexID != id) continue;
      bool anyMerged = false;
      // The condition is tried against each kept one it may merge with, because it can tighten
      // both ends of a range. It is appended only when none of them absorbed it.
      for (int32_t j = 0; j < merged.Count(); ++j) {
        TNVLScanSearchCondition* kept = merged.Items(j);
        if (!MayMerge(*kept, *c)) continue;
        bool contradiction = false;
        bool didMerge = false;
        MergeAndCheckSearchConditionsCompatibility(*kept, *c, contradiction, didMerge);
        if (contradiction) {
          // The caller's list has not been touched yet; only the local copy is given up.
          incompatible = true;
          return;
        }
        anyMerged = anyMerged || didMerge;
      }
      if (!anyMerged) merged.AddCondition(*c);
    }
  }
  // One equality can replace both ends of a range. From ">= 3", "<= 7" and "= 5", the first two
  // stay as a pair, then "= 5" replaces each of them. This leaves "= 5" twice, and one of the two
  // is removed here.
  RemoveDuplicateConditions(merged);
  // The expressions come after all index conditions. Neither the merge nor the duplicate test
  // looks at them.
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (conditions.Items(i)->Expression) merged.AddExpression(conditions.Items(i)->Expression);
  CopyConditions(merged, conditions);
}

// Narrows kept by added where one condition can stand for both. Both must be on the same index,
// which MayMerge has checked. If merged stays false without a contradiction, kept is unchanged and
// both conditions are needed.
void TNVLTableData::MergeAndCheckSearchConditionsCompatibility(TNVLScanSearchCondition& kept,
                                                               const TNVLScanSearchCondition& added,
                                                               bool& incompatible, bool& merged) {
  incompatible = false;
  merged = false;
  const TNVLSearchCondition k = kept.SearchCondition;
  const TNVLSearchCondition n = added.SearchCondition;
  if (k == scNone || n == scNone) return;
  const int32_t minCount = std::min(kept.KeyFieldCount, added.KeyFieldCount);
  const int32_t maxCount = std::max(kept.KeyFieldCount, added.KeyFieldCount);
  // The sign places the kept key against the added key in index order, over the leading fields
  // both have. For keys (5) and (5,3) only the first field is compared and c is 0; the field
  // counts then decide.
  const int32_t c = IndexManager->OpenIndex(kept.IndexID)
                        ->CompareRecordBuffersByIndex(kept.KeyRecordBuffer, added.KeyRecordBuffer, minCount);
  const bool keptIsMax = kept.KeyFieldCount == maxCount;
  const bool keptIsMin = kept.KeyFieldCount == minCount;
  const bool newIsMax = added.KeyFieldCount == maxCount;
  const bool newIsMin = added.KeyFieldCount == minCount;
  // oKept and oNew say which condition is the tighter one. oShorter and oLonger apply when the
  // shared fields are equal and pick the key with fewer or more fields. oBoth leaves the pair as
  // it is.
  enum TOutcome { oKept, oNew, oShorter, oLonger, oBoth, oContradiction };
  TOutcome o = oBoth;
  bool makeEqual = false;
  switch (k) {
    case scEqual:
      switch (n) {
        // Equal on the shared fields, the longer key is the tighter one: "= (5)" and "= (5,3)"
        // become "= (5,3)". Different values, such as "= 5" and "= 6", cannot both hold.
        case scEqual: o = c == 0 ? oLonger : oContradiction; break;
        case scLower: o = c < 0 ? oKept : oContradiction; break;
        case scGreater: o = c > 0 ? oKept : oContradiction; break;
        // At c = 0 the equality covers the bound only if its key is at least as long. "= (5,3)"
        // already implies "<= (5)", but "= (5)" says nothing about the second field of "<= (5,3)",
        // so both stay.
        case scLowerEqual: o = c < 0 ? oKept : c == 0 ? (keptIsMax ? oKept : oBoth) : oContradiction; break;
        case scGreaterEqual: o = c > 0 ? oKept : c == 0 ? (keptIsMax ? oKept : oBoth) : oContradiction; break;
        default: break;
      }
      break;
    case scLower:
      switch (n) {
        case scEqual: o = c > 0 ? oNew : oContradiction; break;
        // For strict bounds the shorter key is the tighter one: "< (5)" shuts out each record
        // whose first field is 5, while "< (5,3)" still lets (5,1) through.
        case scLower: o = c < 0 ? oKept : c == 0 ? oShorter : oNew; break;
        case scGreater: o = c > 0 ? oBoth : oContradiction; break;
        case scLowerEqual: o = c <= 0 ? oKept : oNew; break;
        // With equal shared fields, "< (5)" leaves no room for ">= (5)" or ">= (5,3)". "< (5,3)"
        // with ">= (5)" still admits (5,1), so that pair is kept as a range.
        case scGreaterEqual: o = c < 0 ? oContradiction : c == 0 ? (keptIsMin ? oContradiction : oBoth) : oBoth; break;
        default: break;
      }
      break;
    case scGreater:
      switch (n) {
        case scEqual: o = c < 0 ? oNew : oContradiction; break;
        case scLower: o = c < 0 ? oBoth : oContradiction; break;
        case scGreater: o = c < 0 ? oNew : c == 0 ? oShorter : oKept; break;
        // The mirror image of the case above: "> (5)" and "<= (5,3)" exclude each other, while ">
        // (5,3)" and "<= (5)" still admit (5,4).
        case scLowerEqual: o = c > 0 ? oContradiction : c == 0 ? (keptIsMin ? oContradiction : oBoth) : oBoth; break;
        case scGreaterEqual: o = c >= 0 ? oKept : oNew; break;
        default: break;
      }
      break;
    case scLowerEqual:
      switch (n) {
        case scEqual: o = c < 0 ? oContradiction : c > 0 ? oNew : (newIsMax ? oNew : oBoth); break;
        case scLower: o = c < 0 ? oKept : c > 0 ? oNew : oBoth; break;
        case scGreater: o = c < 0 ? oContradiction : c == 0 ? (newIsMin ? oContradiction : oBoth) : oBoth; break;
        case scLowerEqual: o = c < 0 ? oKept : c == 0 ? oLonger : oNew; break;
        case scGreaterEqual:
          if (c < 0)
            o = oContradiction;
          else if (c == 0 && minCount == maxCount)
            o = oLonger, makeEqual = true;
          else
            o = oBoth;
          break;
        default: break;
      }
      break;
    case scGreaterEqual:
      switch (n) {
        case scEqual: o = c > 0 ? oContradiction : c < 0 ? oNew : (newIsMax ? oNew : oBoth); break;
        case scLower: o = c > 0 ? oContradiction : c == 0 ? (newIsMin ? oContradiction : oBoth) : oBoth; break;
        case scGreater: o = c <= 0 ? oNew : oKept; break;
        case scLowerEqual:
          if (c > 0)
            o = oContradiction;
          else if (c == 0 && minCount == maxCount)
            o = oLonger, makeEqual = true;
          else
            o = oBoth;
          break;
        case scGreaterEqual: o = c < 0 ? oNew : c == 0 ? oLonger : oKept; break;
        default: break;
      }
      break;
    default:
      break;
  }
  switch (o) {
    case oContradiction: incompatible = true; return;
    // Returning with merged still false makes the caller append the added condition, unless
    // another kept one absorbs it.
    case oBoth: return;
    case oKept: break;
    case oNew: kept.Assign(added); break;
    case oShorter:
      // With equal field counts the kept condition is both shortest and longest, so it stays in
      // this case and in the next.
      if (!keptIsMin) kept.Assign(added);
      break;
    case oLonger:
      if (!keptIsMax) kept.Assign(added);
      break;
  }
  // The equality is set on the kept key, which is the same as the added one: this happens only at
  // c = 0 with equal field counts.
  if (makeEqual) kept.SearchCondition = scEqual;
  merged = true;
}

// The cheap tests on index, kind and field count come first, so keys are compared only for
// conditions that could be the same. Entries with an expression or of kind scNone are never
// reported as equal.
bool TNVLTableData::IsEqualConditions(const TNVLScanSearchCondition& condition1,
                                      const TNVLScanSearchCondition& condition2) {
  if (condition1.IndexID != condition2.IndexID || condition1.SearchCondition != condition2.SearchCondition ||
      condition1.SearchCondition == scNone || condition1.KeyFieldCount != condition2.KeyFieldCount)
    return false;
  if (condition1.Expression || condition2.Expression) return false;
  return IndexManager->OpenIndex(condition1.IndexID)
             ->CompareRecordBuffersByIndex(condition1.KeyRecordBuffer, condition2.KeyRecordBuffer,
                                           condition1.KeyFieldCount) == 0;
}

void TNVLTableData::RemoveDuplicateConditions(TNVLScanSearchConditionArray& conditions) {
  int32_t i = 0;
  while (conditions.Count() > 1 && i < conditions.Count()) {
    bool duplicate = false;
    for (int32_t j = 0; j < conditions.Count() && !duplicate; ++j)
      duplicate = j != i && IsEqualConditions(*conditions.Items(i), *conditions.Items(j));
    // After a deletion the next entry has moved into place i, so i must not advance. Of several
    // equal conditions the last one survives.
    if (duplicate)
      conditions.Delete(i);
    else
      ++i;
  }
}

// Sets first and second to positions in conditions, or leaves both at -1 for a scan without
// condition. The two simple rules are tried before any range is estimated.
void TNVLTableData::ChooseScanConditions(int32_t sessionID, TNVLScanSearchConditionArray& conditions,
                                         int32_t currentIndexID, TNVLPageItemID currentRecordID, bool fromStart,
                                         bool forward, TNVLFilterRecordCallback callback, int32_t& first,
                                         int32_t& second) {
  first = -1;
  second = -1;
  if (!ChooseScanConditionsByHeuristsics(conditions, currentIndexID, first, second))
    ChooseScanConditionsWithMinScanCost(sessionID, conditions, currentIndexID, currentRecordID, fromStart, callback,
                                        first, second);
  if (first >= 0 && second >= 0) {
    TNVLIndex* index = IndexManager ? IndexManager->OpenIndex(conditions.Items(first)->IndexID) : nullptr;
    if (!index) throw ENVLException(20273, "Pointer is nil");
    const bool firstIsLower = index->CompareConditions(*conditions.Items(first), *conditions.Items(second)) < 0;
    // The first condition is the end where the scan begins. For ">= 3" and "<= 7" a forward scan
    // needs ">= 3" first and a backward scan needs "<= 7" first, so the pair is swapped when its
    // order does not fit the direction.
    if (forward != firstIsLower) std::swap(first, second);
  }
}

bool TNVLTableData::ChooseScanConditionsByHeuristsics(TNVLScanSearchConditionArray& conditions,
                                                      int32_t currentIndexID, int32_t& first, int32_t& second) {
  second = -1;
  int32_t indexConditions = 0;
  int32_t only = -1;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TNVLScanSearchCondition* c = conditions.Items(i);
    if (c->Expression) continue;
    ++indexConditions;
    only = i;
    // An equality on a one-column index that counts as unique is taken at once, whatever the other
    // conditions are, since no range could be expected to be narrower. An index with more columns
    // is left to the estimate, as the key may cover only some of them.
    if (c->SearchCondition == scEqual && IsIndexUnique(c->IndexID)) {
      const auto* def = static_cast<TNVLIndexDef*>(IndexManager->IndexDefs->GetDefByObjectId(c->IndexID));
      if (def && def->GetColumnCount() == 1) {
        first = i;
        return true;
      }
    }
  }
  // A single index condition on the current index already delivers records in the cursor's order,
  // so it is taken without an estimate. Expressions do not count here, as they cannot drive a
  // scan.
  if (indexConditions == 1 && conditions.Items(only)->IndexID == currentIndexID) {
    first = only;
    return true;
  }
  return false;
}

bool TNVLTableData::IsIndexUnique(int32_t indexID) {
  const auto* def = static_cast<TNVLIndexDef*>(IndexManager->IndexDefs->GetDefByObjectId(indexID));
  if (!def) return false;
  if (def->Primary || def->Unique) return true;
  if (def->GetColumnCount() == 0) return false;
  const TNVLFieldDef* f = FieldManager->FieldDefs->GetFieldDefByName(def->GetIndexColumn(0)->FieldName);
  // An index whose first column is an auto-increment field counts as unique even if it is not
  // declared so. Only the first column is looked at; the caller also asks for a single column.
  return f && IsAutoincFieldType(f->AdvancedFieldType);
}

// Costs are in pages of data. Take 10000 records of 200 bytes, 4000 bytes per page, 16-byte index
// entries and a range of 100 records. Reading the entries costs 100 * 16 / 4000 = 0.4, and reading
// the records adds 100 * 200 / 4000 = 5. If the cursor is ordered by another index, finding the
// positions there adds 0.4 more, 5.8 in all.
void TNVLTableData::ChooseScanConditionsWithMinScanCost(int32_t sessionID, TNVLScanSearchConditionArray& conditions,
                                                        int32_t currentIndexID, TNVLPageItemID currentRecordID,
                                                        bool fromStart, TNVLFilterRecordCallback callback,
                                                        int32_t& first, int32_t& second) {
  const int64_t records = RecordManager->RecordCount;
  // The starting limit is one unit per record; a range that costs as much or more is not chosen.
  double best = static_cast<double>(records);
  const double pageData = GetPageDataSize();
  // A page size of zero would divide by zero. With a divisor of 1 the ranges can still be compared
  // with each other, and the comparison with a full scan further down is left out.
  const double divisor = pageData > 0 ? pageData : 1.0;
  const double diskRecord = FieldManager->FieldDefs->GetDiskRecordBufferSize();
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TNVLScanSearchCondition* ci = conditions.Items(i);
    if (ci->Expression) continue;
    int32_t j = i;
    // Two neighbours on one index are estimated together as the two ends of a range, and the loop
    // then steps past both. A lone condition is handed to the estimate as both ends.
    if (i + 1 < conditions.Count() && !conditions.Items(i + 1)->Expression &&
        conditions.Items(i + 1)->IndexID == ci->IndexID)
      j = i + 1;
    TNVLIndex* index = IndexManager ? IndexManager->OpenIndex(ci->IndexID) : nullptr;
    if (!index) throw ENVLException(20058, "Pointer is nil");
    const double n = static_cast<double>(ApproxRangeRecordCount(sessionID, *index, records, *ci, *conditions.Items(j)));
    const double entry = index->GetEntrySize();
    double cost = n * entry / divisor;
    const int32_t secondChoice = j == i ? -1 : j;
    // The parts this choice would answer are taken out for a moment, so the check below sees what
    // would be left to test. If nothing is left, the records need not be read and the range gets
    // cheaper. The parts go back on both paths, because the next choice starts from whole
    // expressions.
    conditions.ExtractChosenConditionsFromExpressions(i, secondChoice);
    bool needRecords = false;
    try {
      needRecords = NeedToCheckOtherConditions(conditions, i, secondChoice, callback);
    } catch (...) {
      conditions.ReturnExtractedConditionsToExpressions(i, secondChoice);
      throw;
    }
    conditions.ReturnExtractedConditionsToExpressions(i, secondChoice);
    const bool otherOrder = currentIndexID != -1 && currentIndexID != ci->IndexID;
    if (needRecords || otherOrder) cost += n * (diskRecord / divisor);
    if (otherOrder) cost += n * entry / divisor;
    // The strict comparison lets the earlier condition win a tie.
    if (cost < best) {
      best = cost;
      first = i;
      second = secondChoice;
    }
    i = j;
  }
  if (first != -1 && pageData != 0) {
    // What a scan without condition walks: the whole order from its start, and
    // after a record the rest of the physical order. A record's physical place
    // says nothing of its place in an index, so in index order the rest may be
    // the whole index too.
    const double rest =
        fromStart || currentIndexID != -1
            ? static_cast<double>(records)
            : static_cast<double>(records - RecordManager->GetApproximateRecNo(sessionID, currentRecordID));
    // In physical order the full scan costs pages: 10000 records of 200 bytes on 4000-byte pages
    // make 500. In index order it costs one unit per record, here 10000. With 16-byte entries and
    // records to be read, a range costs 0.054 per record, so in physical order it loses to the
    // full scan above 9259 records.
    const double scanCost = currentIndexID == -1 ? rest * (diskRecord / pageData) : rest;
    if (scanCost < best) {
      first = -1;
      second = -1;
    }
  }
}

namespace {
// The parts of a condition that an estimate depends on; false for one that
// cannot be told apart by them (an expression, no key).
bool AppendSignature(const TNVLScanSearchCondition& c, std::vector<uint8_t>& out) {
  // Refuses before anything is appended. The signature is 16 bytes of kind, field count, index and
  // key size, followed by the key, so a 20-byte key gives 36 bytes. MatchSignature reads the same
  // layout, and the two must change together.
  if (c.Expression || !c.KeyRecordBuffer || c.KeyRecordBufferSize <= 0) return false;
  const int32_t head[4] = {static_cast<int32_t>(c.SearchCondition), c.KeyFieldCount, c.IndexID, c.KeyRecordBufferSize};
  uint8_t bytes[sizeof head];
  std::memcpy(bytes, head, sizeof head);
  out.insert(out.end(), bytes, bytes + sizeof bytes);
  out.insert(out.end(), c.KeyRecordBuffer, c.KeyRecordBuffer + c.KeyRecordBufferSize);
  return true;
}
// Whether AppendSignature gives a signature for the condition.
bool HasSignature(const TNVLScanSearchCondition& c) {
  return !c.Expression && c.KeyRecordBuffer && c.KeyRecordBufferSize > 0;
}
// Whether `signature` holds from `offset` on what AppendSignature gives for
// the condition; moves `offset` past it. Builds nothing.
bool MatchSignature(const TNVLScanSearchCondition& c, const std::vector<uint8_t>& signature, size_t& offset) {
  // The offset is tested against the size first, so the subtraction below cannot wrap. On a
  // mismatch offset stays where it was.
  if (!HasSignature(c) || offset > signature.size()) return false;
  const int32_t head[4] = {static_cast<int32_t>(c.SearchCondition), c.KeyFieldCount, c.IndexID, c.KeyRecordBufferSize};
  const size_t key = static_cast<size_t>(c.KeyRecordBufferSize);
  if (signature.size() - offset < sizeof head + key ||
      std::memcmp(signature.data() + offset, head, sizeof head) != 0 ||
      std::memcmp(signature.data() + offset + sizeof head, c.KeyRecordBuffer, key) != 0)
    return false;
  offset += sizeof head + key;
  return true;
}
// The record store's walk (BeginWalk / EndWalk) for the scope.
struct TRecordWalk {
  // The walk ends with the scope, on an early return or an exception too.
  explicit TRecordWalk(TNVLBaseRecordManager& records) : Records(records) { Records.BeginWalk(); }
  ~TRecordWalk() { Records.EndWalk(); }
  TRecordWalk(const TRecordWalk&) = delete;
  TRecordWalk& operator=(const TRecordWalk&) = delete;
  TNVLBaseRecordManager& Records;
};

// A zeroed record buffer of `size` bytes for the scope: `shared` unless
// another scope holds it.
class TScanRecordBuffer {
 public:
  // The first scope borrows the table's buffer and spares an allocation. A scan that starts while
  // another still holds it gets a buffer of its own, and so cannot overwrite the record the outer
  // scan is working on.
  TScanRecordBuffer(std::vector<uint8_t>& shared, bool& taken, int32_t size) : FTaken(taken) {
    if (!taken) {
      taken = true;
      FShared = true;
      shared.assign(static_cast<size_t>(size), 0);
      // Taken after assign, which may move the storage when it grows.
      Data = shared.data();
    } else {
      FOwn.emplace(size);
      Data = FOwn->Data;
    }
  }
  ~TScanRecordBuffer() {
    // Only the scope that borrowed the shared buffer gives it back. A nested scope leaves the flag
    // alone, as the outer one is still using the buffer.
    if (FShared) FTaken = false;
  }
  TScanRecordBuffer(const TScanRecordBuffer&) = delete;
  TScanRecordBuffer& operator=(const TScanRecordBuffer&) = delete;
  uint8_t* Data = nullptr;

 private:
  bool& FTaken;
  bool FShared = false;
  std::optional<TNVLScopedBuffer> FOwn;
};

bool HasExpression(const TNVLScanSearchConditionArray& conditions) {
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (conditions.Items(i)->Expression) return true;
  return false;
}
// The number of range estimates a table remembers; the oldest makes room for a new one.
constexpr size_t kRangeEstimatesKept = 4;
}  // namespace

// Asks the index for an estimate only if the same question has not been answered for this state of
// the table. Session, index, generation, record count and both bounds must all agree, so estimates
// from before a change are not used again. Conditions without a usable key go to the index each
// time.
int64_t TNVLTableData::ApproxRangeRecordCount(int32_t sessionID, TNVLIndex& index, int64_t records,
                                              const TNVLScanSearchCondition& lower,
                                              const TNVLScanSearchCondition& upper) {
  std::vector<uint8_t> signature;
  const bool keyed = AppendSignature(lower, signature) && AppendSignature(upper, signature);
  const int64_t generation = GetGeneration();
  if (keyed) {
    for (const TRangeEstimate& e : FRangeEstimates)
      if (e.SessionID == sessionID && e.IndexID == lower.IndexID && e.Generation == generation &&
          e.Records == records && e.Signature == signature)
        return e.Count;
  }
  const int64_t count = index.GetApproxRangeRecordCount(sessionID, records, lower, upper);
  if (keyed) {
    if (FRangeEstimates.size() >= kRangeEstimatesKept) FRangeEstimates.erase(FRangeEstimates.begin());
    FRangeEstimates.push_back({sessionID, lower.IndexID, generation, records, std::move(signature), count});
  }
  return count;
}

// Tells whether a scan over the chosen conditions must also test each record it finds. A callback
// always needs the record. Call this while the chosen parts are extracted from the expressions, or
// an expression the scan fully answers would still count as open.
bool TNVLTableData::NeedToCheckOtherConditions(TNVLScanSearchConditionArray& conditions, int32_t first,
                                               int32_t second, TNVLFilterRecordCallback callback) {
  if (callback) return true;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == first || i == second) continue;
    TNVLScanSearchCondition* c = conditions.Items(i);
    if (c->Expression) {
      if (!c->Expression->IsEmpty()) return true;
    } else if (!c->CreatedFromExpression) {
      return true;
    }
  }
  return false;
}

// ===========================================================================
// Scan executors
// ===========================================================================

bool TNVLTableData::IsRecordMatchCondition(const TNVLScanSearchCondition& condition, const uint8_t* recordBuffer) {
  const int32_t c = IndexManager->OpenIndex(condition.IndexID)
                        ->CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer, condition.KeyFieldCount);
  return IsComparisonMatchCondition(condition.SearchCondition, c);
}

// Skips the chosen conditions, since the index scan already guarantees them; passing -1 for both
// tests the whole list. Expressions take their values from the bound buffer, so recordBuffer must
// be that one. The callback comes last and sees only records that met everything else.
bool TNVLTableData::IsRecordMatchConditions(TNVLScanSearchConditionArray& conditions, int32_t first, int32_t second,
                                            TNVLFilterRecordCallback callback, void* callbackData,
                                            uint8_t* recordBuffer) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == first || i == second) continue;
    const TNVLScanSearchCondition* c = conditions.Items(i);
    if (c->Expression) {
      if (!c->Expression->IsEmpty() && !c->Expression->GetResult()) return false;
    } else if (!IsRecordMatchCondition(*c, recordBuffer)) {
      return false;
    }
  }
  return !callback || callback(recordBuffer, callbackData);
}

// The choice depends on whose order the answer must follow. If the condition's index is also the
// current one, the first match is the answer. In physical order or in the order of another index,
// the matches come in the wrong order and the nearest has to be picked out.
bool TNVLTableData::FindRecordByScan(const TNVLScanParams& params, TNVLPageItemID& recordID) {
  if (params.First == -1) return FindRecordByScanWithoutCondition(params, recordID);
  if (params.First >= params.Conditions->Count())
    throw ENVLException(10382, "Invalid condition number = %d, count = %d", {params.First, params.Conditions->Count()});
  if (params.CurrentIndexID == -1) return FindRecordByScanWithConditionAndWihtoutCurrentIndex(params, recordID);
  if (params.CurrentIndexID == params.Conditions->Items(params.First)->IndexID)
    return FindRecordByScanWithConditionAndConditionIndex(params, recordID);
  return FindRecordByScanWithConditionAndNonConditionIndex(params, recordID);
}

bool TNVLTableData::IsStoredRecordMatchScan(const TNVLScanParams& p, TNVLPageItemID recordID, uint8_t* buffer) {
  // The read must come first: it fills the buffer that the expressions are bound to. A record that
  // cannot be read counts as no match.
  return ReadRecord(p.SessionID, recordID, buffer) == grrOK &&
         IsRecordMatchConditions(*p.Conditions, p.First, p.Second, p.Callback, p.CallbackData, buffer);
}

bool TNVLTableData::FindRecordByScanWithoutCondition(const TNVLScanParams& p, TNVLPageItemID& recordID) {
  if (!IsDiskTableData() && p.Bitmap && p.FillBitmap && p.Conditions->Count() == 0 && !p.Callback &&
      p.CurrentIndexID == -1) {
    // Starting the bitmap emptied it. Setting every bit position is right only
    // when each position holds a record; with gaps left by deletions the walk
    // below marks the records.
    const int64_t positions = GetBitmapRecordCount(p.SessionID);
    // With 10 positions and 10 records all bits may be set at once. With 10 positions and 7
    // records, three of the bits would stand for nothing, so the walk has to run.
    if (positions == RecordManager->RecordCount) {
      p.Bitmap->SetSize(positions);
      p.Bitmap->SetAllBits();
      return false;
    }
  }
  TScanRecordBuffer buffer(FScanBuffer, FScanBufferTaken, RecordManager->RecordBufferSize);
  BindExpressions(*p.Conditions, buffer.Data);
  TNVLNavigationInfo info;
  info.RecordID = p.CurrentRecordID;
  // A forward scan from the start stands before the first record, a backward one behind the last.
  // Otherwise both flags are false and the walk continues from the current record.
  info.Bof = p.Forward && p.FromStart;
  info.Eof = p.FromStart && !p.Forward;
  info.GetRecordMode = p.Forward ? grmNext : grmPrior;
  info.IndexID = p.CurrentIndexID;
  info.RecordBuffer = buffer.Data;
  TNVLIndexPositionCache cache;
  // Read once for the whole walk. Together with the local cache it lets each step in index order
  // go on from the position of the last one.
  const int64_t generation = GetGeneration();
  TRecordWalk walk(*RecordManager);
  while (true) {
    // Reset before each step, so that a call which leaves the result unset ends the walk. The
    // record ID and the two end flags stay in info and carry the walk forward.
    info.GetRecordResult = grrError;
    InternalGetRecordBuffer(p.SessionID, info, &cache, generation);
    if (info.GetRecordResult != grrOK) return false;
    if (!IsRecordMatchConditions(*p.Conditions, -1, -1, p.Callback, p.CallbackData, buffer.Data)) continue;
    if (p.Bitmap) {
      // An index-ordered bitmap numbers its bits by position in the index, so it needs the key
      // path of the step just made. Otherwise the record ID picks the bit.
      if (p.Bitmap->IndexOrdered && cache.KeyPath())
        p.Bitmap->ShowRecord(p.CurrentIndexID, cache.KeyPath());
      else
        p.Bitmap->ShowRecord(info.RecordID);
    }
    if (!p.FillBitmap) {
      recordID = info.RecordID;
      return true;
    }
  }
}

// The scan runs in the cursor's own order, so the first match that passes the checks is the
// answer. The state of the search is left in the index's KeptScans, where the next move in the
// same direction can pick it up.
bool TNVLTableData::FindRecordByScanWithConditionAndConditionIndex(const TNVLScanParams& p,
                                                                   TNVLPageItemID& recordID) {
  const TNVLScanSearchCondition* start = p.Conditions->Items(p.First);
  const TNVLScanSearchCondition* end = p.Second >= 0 ? p.Conditions->Items(p.Second) : nullptr;
  TNVLIndex* index = IndexManager->OpenIndex(start->IndexID);
  // A move of a scan continues from the state its last move kept, while
  // nothing that state depends on has changed: the kept position is the one a
  // new descent to the current record would find (entry numbers included, on
  // which an index-ordered bitmap numbers its bits). Such a move needs neither
  // the current record (the table is unchanged, so it still exists) nor its
  // key; any other move finds its place from the record as stored.
  std::vector<TNVLIndex::TKeptScan>& scans = index->KeptScans;
  // A filling scan runs to its end and leaves no place to go on from. The bounds need signatures,
  // or a later move could not tell that it asks for the same range.
  const bool keepable = !p.FillBitmap && HasSignature(*start) && (!end || HasSignature(*end));
  const int64_t generation = GetGeneration();
  void* resumed = nullptr;
  std::vector<uint8_t> keptBounds;
  for (size_t i = 0; i < scans.size();) {
    TNVLIndex::TKeptScan& kept = scans[i];
    size_t matched = 0;
    const bool same = keepable && !p.FromStart && !resumed && kept.Info && kept.SessionID == p.SessionID &&
                      kept.Generation == generation && kept.Forward == p.Forward &&
                      kept.RecordID == p.CurrentRecordID && MatchSignature(*start, kept.Bounds, matched) &&
                      (!end || MatchSignature(*end, kept.Bounds, matched)) && matched == kept.Bounds.size();
    // A state of an older generation can never match again.
    if (same || kept.Generation != generation) {
      if (same) {
        // The state is taken out of the entry, so that freeing and erasing the entry does not
        // destroy it. The index i is not advanced after an erase, because the next entry has moved
        // into its place.
        resumed = std::exchange(kept.Info, nullptr);
        keptBounds = std::move(kept.Bounds);
      }
      index->FreeSearchInfo(kept.Info);
      scans.erase(scans.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  const bool check = NeedToCheckOtherConditions(*p.Conditions, p.First, p.Second, p.Callback);
  // A resumed scan that checks nothing but its bounds reads no record here.
  std::optional<TNVLScopedBuffer> buffer;
  if (!resumed || check || HasExpression(*p.Conditions)) buffer.emplace(RecordManager->RecordBufferSize);
  uint8_t* data = buffer ? buffer->Data : nullptr;
  if (data) BindExpressions(*p.Conditions, data);
  // A new scan that leaves from the current record needs that record's stored key to find its
  // place in the index. The buffer exists whenever this read runs, because a scan that is not
  // resumed creates it above.
  if (!resumed && !p.FromStart && ReadRecord(p.SessionID, p.CurrentRecordID, data) != grrOK) return false;
  // Both branches build the object directly in search. It cannot be copied, so the state has one
  // owner and is freed once.
  TScopedSearchInfo search = resumed ? TScopedSearchInfo(index, resumed) : TScopedSearchInfo(index);
  TNVLPageItemID id = p.CurrentRecordID;
  bool restart = p.FromStart;
  // The ID goes in as the place to move on from and comes out as the entry found. After the first
  // step the scan no longer restarts but continues from there, also past entries that fail the
  // check.
  while (index->FindRecord(p.SessionID, restart, p.Forward, start, end, data, id, search.Info)) {
    restart = false;
    if (check && !IsStoredRecordMatchScan(p, id, data)) continue;
    if (p.Bitmap) {
      if (p.Bitmap->IndexOrdered)
        p.Bitmap->ShowRecord(start->IndexID, index->GetSearchInfoPosition(search.Info));
      else
        p.Bitmap->ShowRecord(id);
    }
    if (!p.FillBitmap) {
      recordID = id;
      if (keepable) {
        // Room is made before the new entry is added, and the entry at the front, the oldest, goes
        // first.
        if (scans.size() >= TNVLIndex::kKeptScans) {
          index->FreeSearchInfo(scans.front().Info);
          scans.erase(scans.begin());
        }
        TNVLIndex::TKeptScan& kept = scans.emplace_back();
        // Leaves null in search, so its destructor does not free the state that now belongs to the
        // index.
        kept.Info = std::exchange(search.Info, nullptr);
        kept.SessionID = p.SessionID;
        kept.Generation = generation;
        kept.Forward = p.Forward;
        kept.RecordID = id;
        if (resumed) {
          // The bounds matched byte for byte when the scan was resumed, so they are handed on
          // rather than built again.
          kept.Bounds = std::move(keptBounds);
        } else {
          // Start first, then end: the matching loop above reads them in this order.
          AppendSignature(*start, kept.Bounds);
          if (end) AppendSignature(*end, kept.Bounds);
        }
      }
      return true;
    }
  }
  return false;
}

// The index gives matches in its own order while the cursor wants physical order, so the nearest
// match has to be searched for. With the current record at place 20 and matches at 40, 12 and 33,
// a forward move takes 40, passes over 12 and then prefers 33. A backward move gives 12.
bool TNVLTableData::FindRecordByScanWithConditionAndWihtoutCurrentIndex(const TNVLScanParams& p,
                                                                        TNVLPageItemID& recordID) {
  TNVLScopedBuffer buffer(RecordManager->RecordBufferSize);
  BindExpressions(*p.Conditions, buffer.Data);
  const TNVLScanSearchCondition* start = p.Conditions->Items(p.First);
  const TNVLScanSearchCondition* end = p.Second >= 0 ? p.Conditions->Items(p.Second) : nullptr;
  TNVLIndex* index = IndexManager->OpenIndex(start->IndexID);
  // All matches of an equality on a one-column index share one key. The code relies on such
  // entries running in record order, which is why it may start at the current record and stop at
  // the first fitting match.
  const bool singleEquality =
      start->SearchCondition == scEqual && index->IndexDef && index->IndexDef->GetColumnCount() == 1;
  bool restart = true;
  if (!p.FromStart && singleEquality) {
    // The search goes on from the current record, so its key must be in the buffer. In the other
    // cases the whole range is walked and no starting record is needed.
    if (ReadRecord(p.SessionID, p.CurrentRecordID, buffer.Data) != grrOK) return false;
    restart = false;
  }
  if (p.Bitmap && p.FromStart) InitRecordBitmap(p.Bitmap, -1);
  TScopedSearchInfo search(index);
  const bool check = NeedToCheckOtherConditions(*p.Conditions, p.First, p.Second, p.Callback);
  TNVLPageItemID id = p.CurrentRecordID;
  TNVLPageItemID candidate;
  bool haveCandidate = false;
  while (index->FindRecord(p.SessionID, restart, p.Forward, start, end, buffer.Data, id, search.Info)) {
    restart = false;
    if (check && !IsStoredRecordMatchScan(p, id, buffer.Data)) continue;
    // Marked before the candidate is weighed, so the bitmap also gets matches that lie on the
    // wrong side of the current record.
    if (p.Bitmap) p.Bitmap->ShowRecord(id);
    if (p.FillBitmap) continue;
    if (p.FromStart) {
      if (!haveCandidate || (p.Forward ? RecordManager->CompareRecordID(id, candidate) < 0
                                       : RecordManager->CompareRecordID(id, candidate) > 0)) {
        candidate = id;
        haveCandidate = true;
      }
      // The first match is already the nearest here; see singleEquality. A search without it has
      // to look at the rest of the range.
      if (singleEquality) break;
    } else if (p.Forward) {
      if (RecordManager->CompareRecordID(id, p.CurrentRecordID) > 0) {
        if (!haveCandidate || RecordManager->CompareRecordID(id, candidate) < 0) {
          candidate = id;
          haveCandidate = true;
        }
        if (singleEquality) break;
      }
    } else if (RecordManager->CompareRecordID(id, p.CurrentRecordID) < 0) {
      if (!haveCandidate || RecordManager->CompareRecordID(id, candidate) > 0) {
        candidate = id;
        haveCandidate = true;
      }
    }
  }
  // A search from the start has walked the whole range and marked each match, so the bitmap is
  // complete although nobody asked to fill it. A single equality stops early and proves nothing
  // about the rest.
  if (p.Bitmap && !p.FillBitmap && p.FromStart && !singleEquality) p.Bitmap->Complete = true;
  if (p.FillBitmap || !haveCandidate) return false;
  recordID = candidate;
  return true;
}

// Like the scan in physical order, but near and far are measured by positions in the current
// index. Every match in the range is visited, because its place in the condition's index says
// nothing about its place in the current one.
bool TNVLTableData::FindRecordByScanWithConditionAndNonConditionIndex(const TNVLScanParams& p,
                                                                      TNVLPageItemID& recordID) {
  TNVLScopedBuffer buffer(RecordManager->RecordBufferSize);
  BindExpressions(*p.Conditions, buffer.Data);
  const TNVLScanSearchCondition* start = p.Conditions->Items(p.First);
  const TNVLScanSearchCondition* end = p.Second >= 0 ? p.Conditions->Items(p.Second) : nullptr;
  TNVLIndex* current = IndexManager->OpenIndex(p.CurrentIndexID);
  TNVLIndex* index = IndexManager->OpenIndex(start->IndexID);
  // Builds the exception and leaves throwing to the caller. The message names the current record,
  // also when the position of another match was the one not found.
  auto positionError = [&](int32_t code) {
    return ENVLException(code, "Cannot find record position in index %d, RecordID = %d %d",
                         {p.CurrentIndexID, p.CurrentRecordID.PageNo, static_cast<int32_t>(p.CurrentRecordID.ItemNo)});
  };
  TScopedPosition currentPosition(current, nullptr);
  if (!p.FromStart) {
    TNVLNavigationInfo info;
    info.RecordID = p.CurrentRecordID;
    info.RecordBuffer = buffer.Data;
    info.GetRecordResult = grrError;
    RecordManager->GetRecordBuffer(p.SessionID, info);
    if (info.GetRecordResult != grrOK) throw positionError(10387);
    if (!(info.RecordID == p.CurrentRecordID)) throw positionError(10415);
    // The current record's position is the mark that matches are compared with. It is translated
    // back to a record ID and must give the same record, or the comparisons below would start from
    // a wrong place.
    currentPosition.Reset(current->CreateIndexPosition());
    if (!current->GetIndexPosition(p.SessionID, p.CurrentRecordID, currentPosition.Path, buffer.Data))
      throw positionError(10386);
    if (!(current->GetRecordIDByIndexPosition(p.SessionID, currentPosition.Path) == p.CurrentRecordID))
      throw positionError(10414);
  }
  if (p.Bitmap && p.FromStart) InitRecordBitmap(p.Bitmap, p.CurrentIndexID);
  TScopedSearchInfo search(index);
  TScopedPosition candidate(current, nullptr);
  TNVLPageItemID candidateID;
  TNVLPageItemID id = p.CurrentRecordID;
  bool restart = true;
  while (index->FindRecord(p.SessionID, restart, p.Forward, start, end, buffer.Data, id, search.Info)) {
    restart = false;
    // The record is read even if nothing else must be checked, because its key in the buffer is
    // what locates it in the current index.
    if (!IsStoredRecordMatchScan(p, id, buffer.Data)) continue;
    TScopedPosition position(current, current->CreateIndexPosition());
    if (!current->GetIndexPosition(p.SessionID, id, position.Path, buffer.Data)) throw positionError(10432);
    if (p.Bitmap) p.Bitmap->ShowRecord(p.CurrentIndexID, position.Path);
    if (p.FillBitmap) continue;
    bool take;
    if (p.FromStart) {
      take = !candidate.Path || (p.Forward ? current->CompareRecordPositionsInIndex(position.Path, candidate.Path) < 0
                                           : current->CompareRecordPositionsInIndex(position.Path, candidate.Path) > 0);
    } else {
      const int32_t toCurrent = current->CompareRecordPositionsInIndex(position.Path, currentPosition.Path);
      // A match counts only on the far side of the current record, and among those the one closest
      // to it wins. With the current record at position 5 of the index and matches at 9, 2 and 7,
      // a forward move ends on 7.
      take = (p.Forward ? toCurrent > 0 : toCurrent < 0) &&
             (!candidate.Path ||
              (p.Forward ? current->CompareRecordPositionsInIndex(position.Path, candidate.Path) < 0
                         : current->CompareRecordPositionsInIndex(position.Path, candidate.Path) > 0));
    }
    if (take) {
      // Reset frees the old candidate and takes the new path. Clearing position.Path then keeps
      // the path from being freed a second time at the end of this pass.
      candidate.Reset(position.Path);
      position.Path = nullptr;
      candidateID = id;
    }
  }
  // This scan does not stop early, so a search from the start has marked every match in the range.
  if (p.Bitmap && !p.FillBitmap && p.FromStart) p.Bitmap->Complete = true;
  if (p.FillBitmap || !candidate.Path) return false;
  recordID = candidateID;
  return true;
}

// Steps through the marked records without testing any condition. A bitmap in physical order works
// on record IDs. An index-ordered one works on index positions, so the current record is turned
// into a position first and the position found is turned back into a record ID.
bool TNVLTableData::FindRecordByBitmapScan(int32_t sessionID, bool fromStart, bool forward,
                                           TNVLPageItemID currentRecordID, TNVLPageItemID& recordID,
                                           TNVLRecordBitmap* bitmap, int32_t indexID) {
  if (!bitmap->IndexOrdered) return bitmap->FindRecord(fromStart, forward, currentRecordID, recordID);
  TNVLIndex* index = IndexManager->OpenIndex(indexID);
  TScopedPosition startPosition(index, nullptr);
  // From the start no position is needed, and startPosition.Path stays null.
  if (!fromStart) {
    startPosition.Reset(index->CreateIndexPosition());
    GetIndexPositionByRecordID(sessionID, indexID, currentRecordID, startPosition.Path);
  }
  TScopedPosition found(index, index->CreateIndexPosition());
  if (!bitmap->FindRecord(fromStart, forward, startPosition.Path, found.Path, indexID)) return false;
  GetRecordIDByIndexPosition(sessionID, indexID, found.Path, recordID);
  return true;
}

// ===========================================================================
// Record navigation
// ===========================================================================

void TNVLTableData::InternalGetRecordBuffer(int32_t sessionID, TNVLNavigationInfo& info,
                                            TNVLIndexPositionCache* cache, int64_t changeCounter) {
  if (!RecordManager) throw ENVLException(10015, "Nil pointer occured");
  if (!IndexManager) throw ENVLException(10380, "Nil pointer occured");
  if (!info.RecordBuffer) throw ENVLException(10016, "Nil pointer occured");
  // Only a move needs the index; the current record is read by its ID even when the cursor has an
  // index. A change counter of -1 means the caller cannot vouch for the cache, so it is not used.
  if (info.IndexID != -1 && info.GetRecordMode != grmCurrent)
    IndexManager->GetRecordBuffer(sessionID, info, changeCounter == -1 ? nullptr : cache, changeCounter);
  else
    RecordManager->GetRecordBuffer(sessionID, info);
}

// A move in a restricted view is a search for the next match. Other calls read by the record store
// or the index: an unrestricted move, or the current record, which is then tested for visibility.
TNVLGetRecordResult TNVLTableData::InternalFindOrGetRecordBuffer(TNVLCursor* cursor, TNVLGetRecordMode mode,
                                                                 bool fillBitmap) {
  const int32_t sessionID = CursorSessionID(cursor);
  const bool restricted = cursor->IsViewRestricted();
  if (mode != grmCurrent && restricted) {
    // The record found is read again below, mostly from the page the search
    // ended on: the walk keeps it.
    TRecordWalk walk(*RecordManager);
    TNVLPageItemID id;
    TNVLRecordBitmap* bitmap = CursorBitmap(cursor);
    // Noted before the search, since FindRecord may alter the bitmap's state. In a complete bitmap
    // the DISTINCT groups have already been reduced, so the correction below is not needed.
    const bool fromBitmap = bitmap->Complete && !bitmap->GetOutdated() && !fillBitmap;
    if (!FindRecord(cursor, nullptr, nullptr, cursor->AtBOF || cursor->AtEOF, mode == grmNext, &id, bitmap,
                    fillBitmap, true))
      return mode == grmNext ? grrEOF : grrBOF;
    if (mode == grmPrior && cursor->IsDistinctApplied() && cursor->CurrentIndexID != -1 && !fromBitmap &&
        !fillBitmap) {
      // A backward scan meets the last record of a DISTINCT group first; the
      // group stands for its first record in index order, as in the bitmap.
      TNVLScopedBuffer found(RecordManager->RecordBufferSize);
      if (ReadRecord(sessionID, id, found.Data) != grrOK) return grrError;
      TNVLScanSearchCondition group(true);
      group.SearchCondition = scEqual;
      group.KeyRecordBuffer = found.Data;
      group.KeyRecordBufferSize = RecordManager->RecordBufferSize;
      group.KeyFieldCount = cursor->DistinctFieldCount;
      group.IndexID = cursor->CurrentIndexID;
      TNVLPageItemID first;
      // Searches from the start for the first record with the same DISTINCT fields that also meets
      // the filters and the range. With (A,1), (A,2), (B,1), a move back from (B,1) first finds
      // (A,2), and this lookup turns it into (A,1). It is not a move, so no duplicate is skipped.
      if (FindRecord(cursor, nullptr, &group, true, true, &first, nullptr, false)) id = first;
    }
    const TNVLGetRecordResult result = ReadRecord(sessionID, id, cursor->CurrentRecordBuffer);
    // The cursor's position changes only when the record could be read; a failed read leaves it
    // where it was.
    if (result == grrOK) {
      cursor->CurrentRecordID = id;
      cursor->AtBOF = false;
      cursor->AtEOF = false;
    }
    return result;
  }
  TNVLNavigationInfo info;
  info.GetRecordMode = mode;
  info.IndexID = cursor->CurrentIndexID;
  info.RecordID = cursor->CurrentRecordID;
  info.RecordBuffer = cursor->CurrentRecordBuffer;
  info.Bof = cursor->AtBOF;
  info.Eof = cursor->AtEOF;
  info.GetRecordResult = grrError;
  InternalGetRecordBuffer(sessionID, info, cursor->PositionCache.get(), GetGeneration());
  // In a restricted view only a read of the current record gets this far. If that record no longer
  // passes the view, an error is returned and the cursor's ID and end flags keep their values.
  if (info.GetRecordResult == grrOK && restricted && !IsRecordVisible(cursor)) return grrError;
  cursor->CurrentRecordID = info.RecordID;
  cursor->AtBOF = info.Bof;
  cursor->AtEOF = info.Eof;
  return info.GetRecordResult;
}

// Runs the move and, for DISTINCT, sees to it that the record being left is at hand as
// PriorRecordBuffer, from which PrepareConditions makes the condition that skips its duplicates.
// An empty table answers grrEOF in each mode, also for grmPrior.
TNVLGetRecordResult TNVLTableData::GetRecordBuffer(TNVLCursor* cursor, TNVLGetRecordMode mode) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (RecordManager->RecordCount == 0) return grrEOF;
  IndexManager->SynchronizeTemporaryIndexes(cursor);
  if (cursor->IsDistinctApplied() && mode != grmCurrent && !cursor->AtBOF && !cursor->AtEOF) {
    cursor->PriorRecordBuffer = cursor->AllocateRecordBuffer();
    TNVLGetRecordResult result = grrError;
    try {
      if (ReadRecord(CursorSessionID(cursor), cursor->CurrentRecordID, cursor->PriorRecordBuffer) == grrOK)
        result = InternalFindOrGetRecordBuffer(cursor, mode, false);
    } catch (...) {
      // The buffer is freed and the pointer cleared on both ways out. PrepareConditions tests this
      // pointer and would otherwise build its key from freed memory.
      cursor->FreeRecordBuffer(cursor->PriorRecordBuffer);
      cursor->PriorRecordBuffer = nullptr;
      throw;
    }
    cursor->FreeRecordBuffer(cursor->PriorRecordBuffer);
    cursor->PriorRecordBuffer = nullptr;
    return result;
  }
  return InternalFindOrGetRecordBuffer(cursor, mode, false);
}

// Searches from the start, wherever the cursor stands, and on success also loads the record found.
// The two end flags are cleared before the load, because reading the current record takes them
// from the cursor.
bool TNVLTableData::Locate(TNVLCursor* cursor, TNVLExpression* expression) {
  if (!expression) throw ENVLException(10272, "Nil pointer occured");
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TNVLSavedPosition saved(cursor);
  TNVLPageItemID id;
  if (!FindRecord(cursor, expression, nullptr, true, true, &id, nullptr, false)) return false;
  cursor->AtBOF = false;
  cursor->AtEOF = false;
  cursor->CurrentRecordID = id;
  GetRecordBuffer(cursor, grmCurrent);
  // Reached only after success. On any earlier exit, an exception included, saved still has
  // Restore set and the cursor's old position is kept.
  saved.Restore = false;
  return true;
}

// Positions the cursor on the first record that meets the key condition, and on its filters and
// range. Unlike Locate it sets only the record ID and does not load the record. With records in
// the table but no current index, PrepareConditions raises the error.
bool TNVLTableData::FindKey(TNVLCursor* cursor, TNVLSearchCondition searchCondition) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  // A key is read from the buffer over its field count: without either there is
  // no key, and no record may be taken for a match.
  if (!cursor->KeySearchBuffer) throw ENVLException(20292, "No key buffer is set for Key search");
  if (cursor->KeySearchFieldCount <= 0)
    throw ENVLException(20293, "Invalid field count for Key search: %d", {cursor->KeySearchFieldCount});
  TNVLSavedPosition saved(cursor);
  TNVLScanSearchCondition condition(true);
  condition.SearchCondition = searchCondition;
  condition.KeyFieldCount = cursor->KeySearchFieldCount;
  condition.KeyRecordBuffer = cursor->KeySearchBuffer;
  condition.KeyRecordBufferSize = cursor->RecordBufferSize;
  condition.IndexID = cursor->CurrentIndexID;
  TNVLPageItemID id;
  if (!FindRecord(cursor, nullptr, &condition, true, true, &id, nullptr, false)) return false;
  cursor->AtBOF = false;
  cursor->AtEOF = false;
  cursor->CurrentRecordID = id;
  saved.Restore = false;
  return true;
}

int64_t TNVLTableData::GetRecordCount(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  // A restricted view is counted by the marks in its bitmap, which is brought up to date first.
  // SetRecNo counts on this refresh, since it reads the same bitmap right after counting.
  if (cursor->IsViewRestricted()) {
    RefreshCursorRecordBitmap(cursor);
    return CursorBitmap(cursor)->GetRecordCount();
  }
  return InternalGetRecordCount(cursor);
}

void TNVLTableData::SetRecNo(TNVLCursor* cursor, uint64_t recNo) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  IndexManager->SynchronizeTemporaryIndexes(cursor);
  const int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  // Record numbers count from 1: 0 is refused like a number past the end
  // would be by the index.
  if (recNo == 0) NVLRaise(TNVLError::RecNoBeyondRecordCount);
  // A number past the end goes to the last record: 500 in a view of 120 gives 120. The comparison
  // is made unsigned, before the conversion, so a huge number cannot turn negative.
  const int64_t target = recNo >= static_cast<uint64_t>(count) ? count : static_cast<int64_t>(recNo);
  const int32_t sessionID = CursorSessionID(cursor);
  const bool restricted = cursor->IsViewRestricted();
  TNVLPageItemID id;
  // Who knows the numbering depends on the view. With an index and a restriction the bitmap gives
  // an index position, with an index alone the index itself gives the record, and with a
  // restriction alone the bitmap gives the record ID.
  if (cursor->CurrentIndexID != -1 && restricted) {
    TNVLIndex* index = IndexManager->OpenIndex(cursor->CurrentIndexID);
    TScopedPosition position(index, index->CreateIndexPosition());
    CursorBitmap(cursor)->GetIndexPosByRecNo(cursor->CurrentIndexID, target, position.Path);
    GetRecordIDByIndexPosition(sessionID, cursor->CurrentIndexID, position.Path, id);
  } else if (cursor->CurrentIndexID != -1) {
    id = IndexManager->OpenIndex(cursor->CurrentIndexID)->GetRecordIDByRecNo(sessionID, target);
  } else if (restricted) {
    id = CursorBitmap(cursor)->GetRecordIDByRecNo(target);
  } else {
    cursor->AtBOF = false;
    cursor->AtEOF = false;
    InternalSetRecNo(cursor, target);
    return;
  }
  // Changed after the lookup, so an exception on the way leaves the cursor where it was.
  cursor->AtBOF = false;
  cursor->AtEOF = false;
  cursor->CurrentRecordID = id;
}

// The counterpart of SetRecNo, with the same four cases. It returns -1 when the cursor stands
// before the first or behind the last record, when the view is empty, and, in index order, when
// the current record cannot be read.
int64_t TNVLTableData::GetRecNo(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  if (cursor->AtBOF || cursor->AtEOF) return -1;
  if (GetRecordCount(cursor) == 0) return -1;
  IndexManager->SynchronizeTemporaryIndexes(cursor);
  const bool restricted = cursor->IsViewRestricted();
  if (restricted) RefreshCursorRecordBitmap(cursor);
  const int32_t sessionID = CursorSessionID(cursor);
  if (cursor->CurrentIndexID != -1) {
    TNVLScopedBuffer buffer(GetRecordBufferSize());
    // The index finds a record's number through its key, so the stored record is needed here. The
    // cases in physical order go by record ID.
    if (ReadRecord(sessionID, cursor->CurrentRecordID, buffer.Data) != grrOK) return -1;
    TNVLIndex* index = IndexManager->OpenIndex(cursor->CurrentIndexID);
    if (restricted) {
      TScopedPosition position(index, index->CreateIndexPosition());
      GetIndexPositionByRecordID(sessionID, cursor->CurrentIndexID, cursor->CurrentRecordID, position.Path);
      return CursorBitmap(cursor)->GetRecNoByIndexPos(cursor->CurrentIndexID, position.Path);
    }
    return index->GetRecNoByRecordID(sessionID, cursor->CurrentRecordID, buffer.Data);
  }
  if (restricted) return CursorBitmap(cursor)->GetRecNoByRecordID(cursor->CurrentRecordID);
  return InternalGetRecNo(cursor);
}

// Puts back no record data; it only brings the temporary indexes of the session's open cursors in
// line with the table again. Cursors of other sessions are left alone.
void TNVLTableData::Rollback(int32_t sessionID) { RebuildTemporaryIndexes(sessionID); }

void TNVLTableData::RebuildTemporaryIndexes(int32_t sessionID) {
  if (!IndexManager) return;
  for (size_t i = 0; i < OpenCursors.size(); ++i)
    if (CursorSessionID(OpenCursors[i]) == sessionID) IndexManager->SynchronizeTemporaryIndexes(OpenCursors[i]);
}

}  // namespace nvl
