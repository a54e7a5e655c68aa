// The join operator.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Names match without regard to case, so a NATURAL join pairs "Id" with "ID".
bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

const char* const kInvalidKey =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";

const char* const kCannotCompare = "Cannot compare values for fields: %s, %s. Error: %s";

// Decides whether two key types may be merged. Number and Text allow different types within the
// family, Own requires the very same type, and None rules a merge out.
enum class TOrderFamily { None, Number, Text, Own };

// Values of one family compared in their common type keep the order each side
// has in its own type: the conversions between them are monotonic.
TOrderFamily FamilyOf(TNVLBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: return TOrderFamily::Number;
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: return TOrderFamily::Text;
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical: return TOrderFamily::Own;
    default: return TOrderFamily::None;
  }
}

// For example, a 32-bit integer and a double are ordered alike, and so are two dates. A date
// against a date-time is not, as both are Own but differ, and neither is a number against text.
bool OrderedAlike(TNVLAdvancedFieldType a, TNVLAdvancedFieldType b) {
  const TNVLBaseFieldType ta = AdvancedFieldTypeToBaseFieldType(a), tb = AdvancedFieldTypeToBaseFieldType(b);
  const TOrderFamily fa = FamilyOf(ta), fb = FamilyOf(tb);
  if (fa == TOrderFamily::None || fa != fb) return false;
  return fa != TOrderFamily::Own || ta == tb;
}

}  // namespace

TNVLAOJoin::TNVLAOJoin(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, TNVLJoinType joinType,
                       bool natural, const TNVLFields* leftKeyFields, const TNVLFields* rightKeyFields,
                       std::unique_ptr<TNVLSQLExpression> onCondition, bool usingKeys) {
  InternalCreate(std::move(leftAO), std::move(rightAO), "", "");
  JoinType = joinType;
  OnCondition = std::move(onCondition);
  // CROSS overrides NATURAL and USING, and NATURAL overrides USING, so at most one of these three
  // flags is set.
  IsCross = joinType == ajtCross;
  IsNatural = natural && !IsCross;
  IsUsing = usingKeys && !IsCross && !natural;
  IsInner = joinType == ajtInner;
  IsOuter = joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter;
  const int32_t leftCount = leftKeyFields ? leftKeyFields->Count() : 0;
  const int32_t rightCount = rightKeyFields ? rightKeyFields->Count() : 0;
  // CROSS and NATURAL joins are exempt because neither reads the key lists passed in.
  if (!IsCross && !natural && leftCount != rightCount)
    throw ENVLException(10330, "Error - different lists length. L1 = %d, L2 = %d", {leftCount, rightCount});
  // The left input's columns come first and the right input's follow. LeftKeys and RightKeys hold
  // positions in this combined list, not in the inputs.
  for (TNVLAO* input : {LeftAO.get(), RightAO.get()})
    for (int32_t c = 0; c < input->FieldCount(); ++c) {
      TNVLFieldLink link = LinkToInput(*input, c, true);
      link.Hidden = input->FieldLinks[c].Hidden;
      FieldLinks.push_back(std::move(link));
    }
  if (natural && !IsCross) {
    const int32_t leftColumns = LeftAO->FieldCount();
    // With left columns a, b and right columns B, c the combined positions are 0 to 3, and the
    // pair found is 1 and 2. If no name is shared the key lists stay empty, and without an ON
    // condition every pair of rows then matches.
    for (int32_t r = leftColumns; r < FieldCount(); ++r)
      for (int32_t l = 0; l < leftColumns; ++l) {
        if (!SameName(FieldLinks[l].FieldName, FieldLinks[r].FieldName)) continue;
        LeftKeys.push_back(l);
        RightKeys.push_back(r);
        // Key columns must stay readable even when nobody selects them, so they are made visible
        // here and, by the two FieldExists calls, in the inputs as well.
        FieldLinks[l].Hidden = false;
        FieldLinks[r].Hidden = false;
        LeftAO->FieldExists(FieldLinks[l].FieldName, "", true, nullptr, false, false);
        RightAO->FieldExists(FieldLinks[r].FieldName, "", true, nullptr, false, false);
      }
  } else if (!IsCross) {
    for (int32_t side = 0; side < 2; ++side) {
      const TNVLFields* keys = side == 0 ? leftKeyFields : rightKeyFields;
      std::vector<int32_t>& into = side == 0 ? LeftKeys : RightKeys;
      TNVLAO* input = side == 0 ? LeftAO.get() : RightAO.get();
      for (int32_t i = 0; keys && i < keys->Count(); ++i) {
        const TNVLSelectListItem& item = keys->Items[static_cast<size_t>(i)];
        std::vector<int32_t> found;
        // A USING name normally occurs on both sides. JoinedPair does not fold the two copies into
        // one while the keys are still being collected, so both are found and the other side's
        // copy is dropped below.
        int32_t n = FieldExists(item.FieldName, item.TableName, true, &found, false, false);
        if (IsUsing) {
          // A USING name is the column of its own side.
          std::erase_if(found, [&](int32_t c) { return FieldLinks[c].LinkedAO != input; });
          n = static_cast<int32_t>(found.size());
        }
        // Zero means an unknown field and more than one an ambiguous field. The error code tells
        // which key list it came from: 10331 for the left, 10332 for the right.
        if (n != 1) throw ENVLException(side == 0 ? 10331 : 10332, kInvalidKey, {item.TableName, item.FieldName, i, n});
        into.push_back(found[0]);
      }
    }
    if (LeftKeys.size() != RightKeys.size())
      throw ENVLException(10332, "Error - different lists length. L1 = %d, L2 = %d",
                          {static_cast<int32_t>(LeftKeys.size()), static_cast<int32_t>(RightKeys.size())});
    for (size_t i = 0; i < LeftKeys.size(); ++i) {
      const TNVLFieldLink& a = FieldLinks[LeftKeys[i]];
      const TNVLFieldLink& b = FieldLinks[RightKeys[i]];
      if (a.LinkedAO == b.LinkedAO)
        throw ENVLException(10334,
                            "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
                            {a.FieldName, b.FieldName, LeftKeys[i], RightKeys[i]});
      // The two sides of an equality may be written in either order. For "b.id = a.id", with a as
      // the left input, the pair is swapped so that LeftKeys refers to the left input from here
      // on.
      if (a.LinkedAO == RightAO.get()) std::swap(LeftKeys[i], RightKeys[i]);
    }
  }
  HasKeys = !LeftKeys.empty();
  // From here on JoinedPair recognises the pairs, which must not happen before both lists are
  // complete and in their final order.
  FKeysResolved = true;
  SetFieldNames();
  // The joined columns of a FULL join read the non-NULL copy. They exist from
  // the start, so that an operator above that copies this one's columns (a
  // grouping, say) has them too.
  if (JoinType == ajtFullOuter && (IsNatural || IsUsing))
    for (size_t pair = 0; pair < LeftKeys.size(); ++pair) CoalescedColumn(static_cast<int32_t>(pair));
  Materialized = false;
}

// Gives the index of the key pair formed by two columns, in either order, or -1. Keys of a plain
// ON join give -1 too, as both of their columns remain separate names.
int32_t TNVLAOJoin::JoinedPair(int32_t a, int32_t b) const {
  if ((!IsNatural && !IsUsing) || !FKeysResolved) return -1;
  for (size_t i = 0; i < LeftKeys.size(); ++i)
    if ((a == LeftKeys[i] && b == RightKeys[i]) || (a == RightKeys[i] && b == LeftKeys[i]))
      return static_cast<int32_t>(i);
  return -1;
}

// Finds or creates the extra column that stands for both copies of a joined key. HeldValue
// supplies its value, and FCoalesced records which key pair it belongs to.
int32_t TNVLAOJoin::CoalescedColumn(int32_t pair) {
  for (const auto& [c, p] : FCoalesced)
    if (p == pair) return c;
  const TNVLFieldLink& l = FieldLinks[LeftKeys[pair]];
  const TNVLFieldLink& r = FieldLinks[RightKeys[pair]];
  TNVLFieldLink link;
  link.DataType = l.DataType == r.DataType ? l.DataType : GetCommonDataType(l.DataType, r.DataType, false);
  // An unknown common type falls back to the left one so that the column can exist at all;
  // InputsExecuted later rejects such a pair with error 10328.
  if (link.DataType == aftUnknown) link.DataType = l.DataType;
  link.Size = std::max(l.Size, r.Size);
  link.Precision = std::max(l.Precision, r.Precision);
  link.LinkedAO = this;
  link.Hidden = true;
  std::string name = l.FieldName;
  // Tries suffixes until the name is free: id, then id_1, then id_2.
  for (int32_t k = 1; !GetFieldNameByColumnName(name).empty(); ++k) name = l.FieldName + "_" + std::to_string(k);
  link.FieldName = name;
  const int32_t column = FieldCount();
  // Appending may reallocate FieldLinks, so the references l and r must not be used after this
  // point.
  FieldLinks.push_back(std::move(link));
  FCoalesced.emplace_back(column, pair);
  return column;
}

// An unqualified name that matches both copies of a NATURAL or USING key is reported as one column
// instead of an ambiguity. A qualified name, or the asterisk, still reaches the separate copies.
int32_t TNVLAOJoin::FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                                std::vector<int32_t>* found, bool keepHidden, bool visibleOnly) {
  std::vector<int32_t> matches;
  int32_t n = TNVLAO::FieldExists(fieldName, tableName, markVisible, &matches, keepHidden, visibleOnly);
  const int32_t pair = n == 2 && tableName.empty() && fieldName != "*" ? JoinedPair(matches[0], matches[1]) : -1;
  if (pair >= 0) {
    // The copy chosen is the one from the side whose rows are all preserved, since the other may
    // be padded with NULL. For an inner join the left copy serves. A FULL join can pad either side
    // and so needs the coalesced column.
    int32_t column = JoinType == ajtRightOuter ? RightKeys[pair] : LeftKeys[pair];
    if (JoinType == ajtFullOuter) {
      column = CoalescedColumn(pair);
      if (markVisible && !keepHidden) FieldLinks[column].Hidden = false;
    }
    matches.assign(1, column);
    n = 1;
  }
  // Matches are appended to whatever the caller's vector already holds.
  if (found) found->insert(found->end(), matches.begin(), matches.end());
  return n;
}

// Answers for coalesced columns: a NULL in one copy and 7 in the other gives 7, and two NULLs give
// NULL. The result holds too after InputsExecuted has exchanged the key lists.
bool TNVLAOJoin::HeldValue(TNVLVariant& value, int32_t columnNo) {
  if (FCoalesced.empty()) return false;
  for (const auto& [c, pair] : FCoalesced) {
    if (c != columnNo) continue;
    GetFieldValue(value, LeftKeys[pair], true);
    if (value.GetIsNull()) GetFieldValue(value, RightKeys[pair], true);
    return true;
  }
  return false;
}

// A copy of a coalesced column is tied to the same key pair, so HeldValue can answer for it as
// well. Copies of other columns need no entry.
void TNVLAOJoin::ColumnCopied(int32_t source, int32_t copy) {
  for (size_t i = 0; i < FCoalesced.size(); ++i)
    if (FCoalesced[i].first == source) {
      FCoalesced.emplace_back(copy, FCoalesced[i].second);
      return;
    }
}

void TNVLAOJoin::Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  if (OnCondition) OnCondition->AssignAO(this, outerAO, outerCursor);
  TNVLAO::Execute(isRoot, outerAO, outerCursor);
}

// Checks that each key pair can be compared, then settles how the rows will be found: which input
// takes which role, and whether to merge or to run nested loops.
void TNVLAOJoin::InputsExecuted() {
  for (size_t i = 0; i < LeftKeys.size(); ++i) {
    const TNVLFieldLink& l = FieldLinks[LeftKeys[i]];
    const TNVLFieldLink& r = FieldLinks[RightKeys[i]];
    const bool common = l.DataType == r.DataType || GetCommonDataType(l.DataType, r.DataType, false) != aftUnknown;
    if (!common || !IsConvertableFieldType(l.DataType) || !IsConvertableFieldType(r.DataType))
      throw ENVLException(10328, kCannotCompare,
                          {l.FieldName, r.FieldName,
                           std::string(common ? "values of this type cannot be compared"
                                              : "the two types have no common type")});
  }
  InputsSwapped = false;
  // Inner and FULL joins treat both sides alike, so the smaller input can take the left role: with
  // 1000 rows on the left and 10 on the right they are exchanged. LEFT and RIGHT joins preserve
  // one particular side and keep their roles.
  if ((JoinType == ajtInner || JoinType == ajtFullOuter) && RightAO->GetRecordCount() < LeftAO->GetRecordCount()) {
    // Columns keep their order and their links; only the roles change.
    std::swap(LeftAO, RightAO);
    // The key lists must follow the inputs, because PrepareMerge expects LeftKeys to link to
    // LeftAO and RightKeys to RightAO.
    std::swap(LeftKeys, RightKeys);
    InputsSwapped = true;
  }
  UsesMerge = PrepareMerge();
  // A table leaf with a filter finds its rows by reading its whole table: the
  // nested loops read it once and then go straight to the rows it found.
  TNVLAO* scanned = Scanned();
  FKeepScannedRows = !UsesMerge && scanned->IsTable && scanned->Filter != nullptr && scanned->Materialized;
}

// Returns true once both inputs are set to an index on their keys. Every condition is checked on
// both sides before the first index is touched, so a refusal leaves the current order as it was,
// and the join runs as nested loops.
bool TNVLAOJoin::PrepareMerge() {
  if (!HasKeys || IsCross) return false;
  for (size_t i = 0; i < LeftKeys.size(); ++i)
    if (!OrderedAlike(FieldLinks[LeftKeys[i]].DataType, FieldLinks[RightKeys[i]].DataType)) return false;
  vcl::TStringList names[2];
  for (int32_t side = 0; side < 2; ++side) {
    TNVLAO* input = side == 0 ? LeftAO.get() : RightAO.get();
    // A leaf's DISTINCT and TOP live in its cursor's order.
    if (!input->Materialized || (input->IsTable && (input->Distinct || input->TopRowCount >= 0))) return false;
    for (int32_t k : side == 0 ? LeftKeys : RightKeys) {
      const TNVLFieldLink& link = FieldLinks[k];
      if (link.LinkedAO != input) return false;
      const TNVLFieldLink& source = input->FieldLinks.at(static_cast<size_t>(link.FieldNo));
      // An index can order stored fields of the result table itself, not a computed value or a
      // field that lives in another table.
      if (source.IsExpression || source.LinkedTable != input->ResultTable) return false;
      // A field named twice orders nothing more.
      const std::string name = input->GetFieldName(link.FieldNo, false);
      if (names[side].IndexOf(name) < 0) names[side].Add(name);
    }
  }
  for (int32_t side = 0; side < 2; ++side) {
    TNVLTable* table = (side == 0 ? LeftAO : RightAO)->ResultTable;
    vcl::TStringList directions, cases;
    for (int32_t i = 0; i < names[side].Count(); ++i) {
      directions.Add("ASC");
      cases.Add("CASE");
    }
    bool created = false;
    // Both sides get the same direction and case setting. MergeStep depends on it: once a scanned
    // key is passed, it must not be needed by a later driving key.
    table->SetIndexName(table->FindOrCreateIndex(names[side], directions, cases, created));
  }
  return true;
}

int64_t TNVLAOJoin::InternalGetRecordCount() {
  if (Materialized) return TNVLAO::InternalGetRecordCount();
  // A cross join of 3 and 4 rows counts 12. For other joins the size depends on which rows match,
  // which is not worked out here, and the answer is 0.
  return IsCross ? LeftAO->GetRecordCount() * RightAO->GetRecordCount() : 0;
}

bool TNVLAOJoin::KeysEqual() {
  if (!FLeftValue) {
    FLeftValue = std::make_unique<TNVLVariant>();
    FRightValue = std::make_unique<TNVLVariant>();
  }
  for (size_t i = 0; i < LeftKeys.size(); ++i) {
    GetFieldValue(*FLeftValue, LeftKeys[i], true);
    GetFieldValue(*FRightValue, RightKeys[i], true);
    TNVLCompareResult r;
    try {
      r = FLeftValue->Compare(*FRightValue, true, false, false);
    } catch (const std::exception& e) {
      throw ENVLException(10328, kCannotCompare,
                          {FieldLinks[LeftKeys[i]].FieldName, FieldLinks[RightKeys[i]].FieldName, std::string(e.what())});
    }
    // Two NULL keys do not give cmprEqual and therefore do not join.
    if (r != cmprEqual) return false;
  }
  return true;
}

bool TNVLAOJoin::OnHolds() { return !OnCondition || OnCondition->GetResult(); }

// The keys are compared first, so the ON condition is evaluated just for pairs whose keys agree.
bool TNVLAOJoin::Matches() {
  if (HasKeys && !KeysEqual()) return false;
  return OnHolds();
}

// Clears everything the previous run left behind: matched marks, the key group and the kept
// bookmarks all refer to positions in that run.
void TNVLAOJoin::InternalFirst() {
  JoinEof = false;
  FUnmatchedPass = false;
  FPassStarted = false;
  FMoveDriving = false;
  FScannedMatched.clear();
  FGroupValid = false;
  ScannedMoves = 0;
  FScannedRows.clear();
  FScannedRowsKept = false;
  Driving()->First();
  if (UsesMerge) {
    // A merge positions the scanned input once, here, and then moves on through it. Nested loops
    // restart it for each driving row in ScannedFirst.
    Scanned()->First();
    FScanIndex = 0;
  }
  FNewDriving = true;
  Step();
}

void TNVLAOJoin::InternalNext() { Step(); }

void TNVLAOJoin::MarkScannedMatched() {
  if (JoinType != ajtFullOuter) return;
  const auto at = static_cast<size_t>(FScanIndex);
  // The vector grows as far as the highest matched position, and rows beyond its end count as
  // unmatched. A first match at position 5 makes it six long, with 0 to 4 false.
  if (FScannedMatched.size() <= at) FScannedMatched.resize(at + 1, false);
  FScannedMatched[at] = true;
}

void TNVLAOJoin::MoveScanned() {
  Scanned()->Next();
  // FScanIndex must advance with the cursor, as it identifies the row in FScannedMatched.
  ++FScanIndex;
  ++ScannedMoves;
}

// Returns false if any part of the key is NULL; such a driving row can match nothing. The vectors
// for the group key are allocated alongside, ready for MergeStep to assign to.
bool TNVLAOJoin::ReadDrivingKey() {
  const std::vector<int32_t>& keys = DrivingKeys();
  if (FDrivingKey.size() != keys.size()) {
    FDrivingKey.clear();
    FGroupKey.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      FDrivingKey.push_back(std::make_unique<TNVLVariant>());
      FGroupKey.push_back(std::make_unique<TNVLVariant>());
    }
  }
  bool complete = true;
  for (size_t i = 0; i < keys.size(); ++i) {
    GetFieldValue(*FDrivingKey[i], keys[i], true);
    if (FDrivingKey[i]->GetIsNull()) complete = false;
  }
  return complete;
}

// Compares part by part, the first difference deciding: 1 means the scanned row is still behind
// the driving key, -1 that it is already past it, 0 that they are equal. Driving (2, 5) against
// scanned (2, 3) gives 1. The driving key must be free of NULLs.
int32_t TNVLAOJoin::CompareDrivingToScanned() {
  if (!FRightValue) FRightValue = std::make_unique<TNVLVariant>();
  const std::vector<int32_t>& keys = ScannedKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    GetFieldValue(*FRightValue, keys[i], true);
    // A NULL scanned key sorts first and equals nothing.
    if (FRightValue->GetIsNull()) return 1;
    TNVLCompareResult r;
    try {
      r = FDrivingKey[i]->Compare(*FRightValue, false, false, false);
    } catch (const std::exception& e) {
      throw ENVLException(10328, kCannotCompare,
                          {FieldLinks[DrivingKeys()[i]].FieldName, FieldLinks[keys[i]].FieldName, std::string(e.what())});
    }
    if (r == cmprLower) return -1;
    if (r == cmprGreater) return 1;
  }
  return 0;
}

// Gives one joined row per call. Driving keys 1, 2, 2 and scanned keys 2, 2, 3 yield four matches:
// the first 2 bookmarks its group at position 0 and joins two rows, and the second 2 returns to
// that bookmark and joins them again. The 1 matches nothing and gives a padded row if the join is
// outer.
bool TNVLAOJoin::MergeStep() {
  TNVLAO* driving = Driving();
  TNVLAO* scanned = Scanned();
  for (;;) {
    if (FNewDriving) {
      FNewDriving = false;
      if (driving->GetEof()) return false;
      FDrivingMatched = false;
      FDrivingNull = !ReadDrivingKey();
      if (!FDrivingNull) {
        bool sameGroup = FGroupValid;
        for (size_t i = 0; sameGroup && i < FDrivingKey.size(); ++i)
          sameGroup = FDrivingKey[i]->Compare(*FGroupKey[i], false, false, false) == cmprEqual;
        if (sameGroup) {
          // The key group is read again from its first record, whatever the
          // ON condition made of it for the previous driving record.
          scanned->ResultTable->GotoBookmark(FGroupStart);
          FScanIndex = FGroupStartIndex;
          ++ScannedMoves;
        } else {
          // Later driving keys are not smaller: the scanned records passed here
          // are never needed again.
          FGroupValid = false;
          // Starting at 1 means "no match", which stands if the scanned input is already at its
          // end.
          int32_t c = 1;
          while (!scanned->GetEof() && (c = CompareDrivingToScanned()) > 0) MoveScanned();
          if (!scanned->GetEof() && c == 0) {
            FGroupStart = scanned->ResultTable->GetBookmark();
            FGroupStartIndex = FScanIndex;
            for (size_t i = 0; i < FDrivingKey.size(); ++i) FGroupKey[i]->Assign(*FDrivingKey[i], true);
            FGroupValid = true;
          }
        }
      }
    } else if (FMoveDriving) {
      // The driving input is moved at the start of a later call, not when its row is finished,
      // because a padded row just returned still reads the current driving record.
      FMoveDriving = false;
      driving->Next();
      FNewDriving = true;
      continue;
    } else {
      // Neither flag is set when the previous call returned a match, so the search resumes on the
      // scanned row after it.
      MoveScanned();
    }
    if (!FDrivingNull)
      for (; !scanned->GetEof() && CompareDrivingToScanned() == 0; MoveScanned())
        if (OnHolds()) {
          FDrivingMatched = true;
          MarkScannedMatched();
          return true;
        }
    FMoveDriving = true;
    if (!FDrivingMatched && IsOuter) {
      PadScanned();
      return true;
    }
  }
}

// Once the rows are kept, the position in the list decides: ScannedNext leaves the cursor on the
// last row when it steps beyond the list, so the cursor's own end would not show it.
bool TNVLAOJoin::ScannedAtEnd() {
  if (!FScannedRowsKept) return Scanned()->GetEof();
  return static_cast<size_t>(FScanIndex) >= FScannedRows.size();
}

// On the first pass over the scanned input each row's bookmark is kept; once
// the pass is complete, later passes go by the bookmarks.
void TNVLAOJoin::KeepScannedRow() {
  if (!FKeepScannedRows) return;
  if (Scanned()->GetEof())
    FScannedRowsKept = true;
  else
    FScannedRows.push_back(Scanned()->ResultTable->GetBookmark());
}

void TNVLAOJoin::ScannedFirst() {
  FScanIndex = 0;
  // NestedStep runs each pass to its end before it starts another, so the bookmark list is
  // complete by the second call. An input without matching rows gives an empty list and needs no
  // positioning.
  if (!FScannedRowsKept) {
    Scanned()->First();
    KeepScannedRow();
    return;
  }
  if (!FScannedRows.empty()) Scanned()->ResultTable->GotoBookmark(FScannedRows[0]);
}

void TNVLAOJoin::ScannedNext() {
  ++FScanIndex;
  if (!FScannedRowsKept) {
    Scanned()->Next();
    KeepScannedRow();
    return;
  }
  if (static_cast<size_t>(FScanIndex) < FScannedRows.size())
    Scanned()->ResultTable->GotoBookmark(FScannedRows[static_cast<size_t>(FScanIndex)]);
}

// Tests every scanned row against each driving row, one result per call. It resumes in the same
// way as MergeStep: start a driving row, leave one, or continue after the last match.
bool TNVLAOJoin::NestedStep() {
  TNVLAO* driving = Driving();
  for (;;) {
    if (FNewDriving) {
      FNewDriving = false;
      if (driving->GetEof()) return false;
      ScannedFirst();
      FDrivingMatched = false;
    } else if (FMoveDriving) {
      FMoveDriving = false;
      driving->Next();
      FNewDriving = true;
      continue;
    } else {
      ScannedNext();
    }
    for (; !ScannedAtEnd(); ScannedNext()) {
      if (!Matches()) continue;
      FDrivingMatched = true;
      MarkScannedMatched();
      return true;
    }
    FMoveDriving = true;
    // A driving row that matched nothing appears once, padded, when its pass is over.
    // FDrivingMatched prevents this after an earlier match.
    if (!FDrivingMatched && IsOuter) {
      PadScanned();
      return true;
    }
  }
}

void TNVLAOJoin::Step() {
  // The padding flags describe a single row, so they are cleared before the next one is looked
  // for.
  PadLeft = PadRight = false;
  if (JoinEof) return;
  if (!FUnmatchedPass) {
    if (UsesMerge ? MergeStep() : NestedStep()) return;
    FUnmatchedPass = true;
  }
  // FULL: every right row that no left row matched, once.
  if (JoinType != ajtFullOuter) {
    JoinEof = true;
    return;
  }
  TNVLAO* scanned = Scanned();
  // The extra pass restarts the scanned input once; later calls continue after the row returned
  // last. Positions must be counted as in the main pass for the matched marks to fit.
  if (!FPassStarted) {
    FPassStarted = true;
    scanned->First();
    FScanIndex = 0;
  } else {
    scanned->Next();
    ++FScanIndex;
  }
  // With marks true, false, true and five scanned rows, the rows at positions 1, 3 and 4 are
  // returned with the driving side padded.
  for (; !scanned->GetEof(); scanned->Next(), ++FScanIndex)
    if (static_cast<size_t>(FScanIndex) >= FScannedMatched.size() || !FScannedMatched[static_cast<size_t>(FScanIndex)]) {
      PadDriving();
      return;
    }
  JoinEof = true;
}

}  // namespace nvl
