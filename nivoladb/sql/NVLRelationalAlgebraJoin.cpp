// The join operator.
#include <string>
#include <vector>

#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

const char* const kInvalidKey =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";

}  // namespace

TNVLAOJoin::TNVLAOJoin(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, TNVLJoinType joinType,
                       bool natural, const TNVLFields* leftKeyFields, const TNVLFields* rightKeyFields,
                       std::unique_ptr<TNVLSQLExpression> onCondition) {
  InternalCreate(std::move(leftAO), std::move(rightAO), "", "");
  JoinType = joinType;
  OnCondition = std::move(onCondition);
  IsCross = joinType == ajtCross;
  IsNatural = natural && !IsCross;
  IsInner = joinType == ajtInner;
  IsOuter = joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter;
  const int32_t leftCount = leftKeyFields ? leftKeyFields->Count() : 0;
  const int32_t rightCount = rightKeyFields ? rightKeyFields->Count() : 0;
  if (!IsCross && !natural && leftCount != rightCount)
    throw ENVLException(10330, "Error - different lists length. L1 = %d, L2 = %d", {leftCount, rightCount});
  for (TNVLAO* input : {LeftAO.get(), RightAO.get()})
    for (int32_t c = 0; c < input->FieldCount(); ++c) {
      TNVLFieldLink link = LinkToInput(*input, c, true);
      link.Hidden = input->FieldLinks[c].Hidden;
      FieldLinks.push_back(std::move(link));
    }
  if (natural && !IsCross) {
    const int32_t leftColumns = LeftAO->FieldCount();
    for (int32_t r = leftColumns; r < FieldCount(); ++r)
      for (int32_t l = 0; l < leftColumns; ++l) {
        if (!SameName(FieldLinks[l].FieldName, FieldLinks[r].FieldName)) continue;
        LeftKeys.push_back(l);
        RightKeys.push_back(r);
        FieldLinks[l].Hidden = false;
        FieldLinks[r].Hidden = false;
        LeftAO->FieldExists(FieldLinks[l].FieldName, "", true, nullptr, false, false);
        RightAO->FieldExists(FieldLinks[r].FieldName, "", true, nullptr, false, false);
      }
  } else if (!IsCross) {
    for (int32_t side = 0; side < 2; ++side) {
      const TNVLFields* keys = side == 0 ? leftKeyFields : rightKeyFields;
      std::vector<int32_t>& into = side == 0 ? LeftKeys : RightKeys;
      for (int32_t i = 0; keys && i < keys->Count(); ++i) {
        const TNVLSelectListItem& item = keys->Items[static_cast<size_t>(i)];
        std::vector<int32_t> found;
        const int32_t n = FieldExists(item.FieldName, item.TableName, true, &found, false, false);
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
      if (a.LinkedAO == RightAO.get()) std::swap(LeftKeys[i], RightKeys[i]);
    }
  }
  HasKeys = !LeftKeys.empty();
  SetFieldNames();
  Materialized = false;
}

int32_t TNVLAOJoin::FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                                std::vector<int32_t>* found, bool keepHidden, bool visibleOnly) {
  std::vector<int32_t> matches;
  int32_t n = TNVLAO::FieldExists(fieldName, tableName, markVisible, &matches, keepHidden, visibleOnly);
  if (IsNatural && JoinType != ajtFullOuter && n == 2 && tableName.empty() && fieldName != "*") {
    for (size_t i = 0; i < LeftKeys.size(); ++i) {
      const bool pair = (matches[0] == LeftKeys[i] && matches[1] == RightKeys[i]) ||
                        (matches[0] == RightKeys[i] && matches[1] == LeftKeys[i]);
      if (!pair) continue;
      matches.assign(1, JoinType == ajtRightOuter ? RightKeys[i] : LeftKeys[i]);
      n = 1;
      break;
    }
  }
  if (found) found->insert(found->end(), matches.begin(), matches.end());
  return n;
}

void TNVLAOJoin::Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  if (OnCondition) OnCondition->AssignAO(this, outerAO, outerCursor);
  TNVLAO::Execute(isRoot, outerAO, outerCursor);
}

int64_t TNVLAOJoin::InternalGetRecordCount() {
  if (Materialized) return TNVLAO::InternalGetRecordCount();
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
      throw ENVLException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                          {FieldLinks[LeftKeys[i]].FieldName, FieldLinks[RightKeys[i]].FieldName, std::string(e.what())});
    }
    if (r != cmprEqual) return false;
  }
  return true;
}

bool TNVLAOJoin::Matches() {
  if (HasKeys && !KeysEqual()) return false;
  return !OnCondition || OnCondition->GetResult();
}

void TNVLAOJoin::InternalFirst() {
  JoinEof = false;
  FUnmatchedPass = false;
  FPassStarted = false;
  FMoveDriving = false;
  FScannedMatched.clear();
  Driving()->First();
  FNewDriving = true;
  Step();
}

void TNVLAOJoin::InternalNext() { Step(); }

void TNVLAOJoin::Step() {
  PadLeft = PadRight = false;
  if (JoinEof) return;
  TNVLAO* driving = Driving();
  TNVLAO* scanned = Scanned();
  const bool full = JoinType == ajtFullOuter;
  if (!FUnmatchedPass) {
    for (;;) {
      if (FNewDriving) {
        FNewDriving = false;
        if (driving->GetEof()) {
          FUnmatchedPass = true;
          break;
        }
        scanned->First();
        FScanIndex = 0;
        FDrivingMatched = false;
      } else if (FMoveDriving) {
        FMoveDriving = false;
        driving->Next();
        FNewDriving = true;
        continue;
      } else {
        scanned->Next();
        ++FScanIndex;
      }
      for (; !scanned->GetEof(); scanned->Next(), ++FScanIndex) {
        if (!Matches()) continue;
        FDrivingMatched = true;
        if (full) {
          if (FScannedMatched.size() <= static_cast<size_t>(FScanIndex))
            FScannedMatched.resize(static_cast<size_t>(FScanIndex) + 1, false);
          FScannedMatched[static_cast<size_t>(FScanIndex)] = true;
        }
        return;
      }
      FMoveDriving = true;
      if (!FDrivingMatched && IsOuter) {
        PadScanned();
        return;
      }
    }
  }
  // FULL: every right row that no left row matched, once.
  if (!full) {
    JoinEof = true;
    return;
  }
  if (!FPassStarted) {
    FPassStarted = true;
    scanned->First();
    FScanIndex = 0;
  } else {
    scanned->Next();
    ++FScanIndex;
  }
  for (; !scanned->GetEof(); scanned->Next(), ++FScanIndex)
    if (static_cast<size_t>(FScanIndex) >= FScannedMatched.size() || !FScannedMatched[static_cast<size_t>(FScanIndex)]) {
      PadDriving();
      return;
    }
  JoinEof = true;
}

}  // namespace nvl
