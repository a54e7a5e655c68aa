// The search planner's working set of unit NVLTypes: scan search conditions and
// their array.
#include <cstring>

#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

// --- TNVLScanSearchCondition ---

TNVLScanSearchCondition::~TNVLScanSearchCondition() { ClearKeyRecordBuffer(); }

// The buffer is freed only when this condition owns it; a borrowed one is just forgotten, because
// its lender still needs it. KeyRecordBufferSize and KeyBufferBorrowed keep their old values, so a
// caller that goes on using the condition must set them again.
void TNVLScanSearchCondition::ClearKeyRecordBuffer() {
  if (KeyRecordBuffer && !KeyBufferBorrowed) MemoryManager->FreeAndNillMem(KeyRecordBuffer);
  KeyRecordBuffer = nullptr;
}

void TNVLScanSearchCondition::Assign(const TNVLScanSearchCondition& source) {
  // Self-assignment has to stop here, since the clearing below would release the same buffer that
  // is then copied.
  if (&source == this) return;
  SearchCondition = source.SearchCondition;
  // This runs while KeyBufferBorrowed still describes the old buffer. Resetting the flag first
  // would make a borrowed buffer look owned and free it.
  ClearKeyRecordBuffer();
  if (source.KeyRecordBuffer && source.KeyRecordBufferSize > 0) {
    KeyRecordBuffer = static_cast<uint8_t*>(MemoryManager->AllocMem(source.KeyRecordBufferSize));
    std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer, static_cast<size_t>(source.KeyRecordBufferSize));
  }
  // The copy belongs to this condition even when the source had only borrowed its buffer.
  KeyBufferBorrowed = false;
  KeyRecordBufferSize = source.KeyRecordBufferSize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  Expression = source.Expression;
  CreatedFromExpression = source.CreatedFromExpression;
  ExtractedFromExpressions = source.ExtractedFromExpressions;
  ExtractedNodes = source.ExtractedNodes;
}

// --- TNVLScanSearchConditionArray ---

void TNVLScanSearchConditionArray::AddExpression(TNVLExpression* expression) {
  auto c = std::make_unique<TNVLScanSearchCondition>(false);
  c->Expression = expression;
  FItems.push_back(std::move(c));
}

void TNVLScanSearchConditionArray::AddCondition(const TNVLScanSearchCondition& condition) {
  // An entry needs an expression or an index to be usable; an IndexID of -1 counts as no index.
  if (!condition.Expression && condition.IndexID == -1)
    throw ENVLException(10388, "Invalid scan condition - indexID = %d, count = %d", {condition.IndexID, Count()});
  auto c = std::make_unique<TNVLScanSearchCondition>(false);
  // The array keeps its own copy with its own key buffer, so the caller may change or destroy its
  // condition afterwards. The expression pointers are shared, not cloned.
  c->Assign(condition);
  FItems.push_back(std::move(c));
}

void TNVLScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count())
    throw ENVLException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {index, Count()});
  if (!FItems[static_cast<size_t>(index)]) throw ENVLException(10414, "Nil pointer occured");
  FItems.erase(FItems.begin() + index);
}

void TNVLScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(TNVLIndexDefs& indexDefs,
                                                                           int32_t sessionID) {
  // The expressions append their index conditions while the entries present at
  // the start are walked.
  std::vector<TNVLExpression*> expressions;
  const int32_t entries = Count();
  for (int32_t i = 0; i < entries; ++i) {
    TNVLExpression* e = Items(i)->Expression;
    if (!e) continue;
    expressions.push_back(e);
    e->CreateIndexScanConditions(indexDefs, *this, sessionID);
  }
  if (expressions.empty()) return;
  // The count is read afresh on each turn here, so the index conditions appended by the first loop
  // are visited too.
  for (int32_t i = 0; i < Count(); ++i) {
    const TNVLScanSearchCondition& c = *Items(i);
    if (c.Expression) continue;
    auto* indexDef = static_cast<TNVLIndexDef*>(indexDefs.GetDefByObjectId(c.IndexID));
    if (indexDef) TryToExtendMultiFieldIndexCondition(i, *indexDef, expressions);
  }
}

void TNVLScanSearchConditionArray::TryToExtendMultiFieldIndexCondition(
    int32_t index, TNVLIndexDef& indexDef, const std::vector<TNVLExpression*>& expressions) {
  if (indexDef.GetColumnCount() < 2) return;
  TNVLScanSearchCondition& c = *Items(index);
  bool extended;
  // Each success starts again at the first expression, so one that was turned down earlier gets
  // another try against the longer condition. The loop ends once a full pass extends nothing.
  do {
    extended = false;
    for (TNVLExpression* e : expressions) {
      if (e->ExtendMultiFieldIndexCondition(c, indexDef)) {
        extended = true;
        break;
      }
    }
  } while (extended);
}

// The chosen positions are passed by reference because deletions shift them: with chosenA = 3,
// deleting entry 1 makes it 2. A choice of -1 matches no entry and is never shifted.
void TNVLScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(int32_t& chosenA,
                                                                               int32_t& chosenB) {
  int32_t i = 0;
  while (i < Count()) {
    if (Items(i)->CreatedFromExpression && i != chosenA && i != chosenB) {
      Delete(i);
      if (chosenA > i) --chosenA;
      if (chosenB > i) --chosenB;
      i = 0;
    } else {
      ++i;
    }
  }
}

void TNVLScanSearchConditionArray::ExtractChosenConditionsFromExpressions(int32_t chosenA, int32_t chosenB) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TNVLExpression* e = Items(i)->Expression) e->RemoveExtractedNodes(*this, chosenA, chosenB);
}

void TNVLScanSearchConditionArray::ReturnExtractedConditionsToExpressions(int32_t chosenA, int32_t chosenB) {
  // When both choices name the same entry, the second becomes -1 and is skipped, so (4, 4) returns
  // the nodes of entry 4 once.
  const int32_t chosenList[2] = {chosenA, chosenB == chosenA ? -1 : chosenB};
  for (int32_t chosen : chosenList) {
    if (chosen < 0 || chosen >= Count()) continue;
    const TNVLScanSearchCondition& c = *Items(chosen);
    // The two lists run in parallel: node k goes back to expression k, and the shorter list sets
    // the limit. Neither is emptied, so a second call would add the nodes again.
    for (size_t k = 0; k < c.ExtractedNodes.size() && k < c.ExtractedFromExpressions.size(); ++k)
      c.ExtractedFromExpressions[k]->AddNode(c.ExtractedNodes[k]);
  }
}

}  // namespace nvl
