// Index-scan conditions for the storage engine's search planner, and the join
// keys between two operators.
//
// An index condition narrows the records the storage engine visits; it never
// changes which records match. A conjunct is offered only when its constant
// converts exactly to the column's type, and it leaves the expression only
// when the scan guarantees it (an equality on an integer column); every other
// conjunct stays and is still tested on each record the scan visits.
// x BETWEEN lo AND hi offers the two bounds that x >= lo AND x <= hi would.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

bool IsStringType(TNVLBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

bool IsIntegerType(TNVLBaseFieldType t) {
  return t == bftSignedInt8 || t == bftSignedInt16 || t == bftSignedInt32 || t == bftSignedInt64 ||
         t == bftUnsignedInt8 || t == bftUnsignedInt16 || t == bftUnsignedInt32;
}

bool IsNumberType(TNVLBaseFieldType t) {
  return IsIntegerType(t) || t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}

bool IsDateType(TNVLBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }

// The constant as a key value of the column's storage type, when it converts
// without loss: same kind of value (text, number, date) and a round trip that
// gives the constant back. 5.5, '12' and 3000000000 give no key for a 32-bit
// integer column, a date-time with a time part none for a date column.
bool ExactKey(const TNVLVariant& constant, TNVLBaseFieldType columnType, TNVLVariant& key) {
  if (constant.GetIsNull()) return false;
  const TNVLBaseFieldType from = constant.DataType();
  const bool sameKind = (IsStringType(from) && IsStringType(columnType)) ||
                        (IsNumberType(from) && IsNumberType(columnType)) ||
                        (IsDateType(from) && IsDateType(columnType));
  if (!sameKind) return false;
  try {
    key.Assign(constant, true);
    key.Cast(columnType);
    if (key.GetIsNull()) return false;
    TNVLVariant back;
    back.Assign(key, true);
    back.Cast(from);
    return !back.GetIsNull() && back.Compare(constant, false, false, false) == cmprEqual;
  } catch (const vcl::Exception&) {
    return false;
  }
}

TNVLExprNodeField* PlainColumn(TNVLExprNode* node) {
  auto* field = dynamic_cast<TNVLExprNodeField*>(node);
  return field && !field->IsOuterReference() ? field : nullptr;
}

bool IsCaseFunction(const TNVLExprNode* node) {
  return node && (node->Operator() == doUPPER || node->Operator() == doLOWER) && node->ChildCount() == 1;
}

bool IndexColumnNamed(const TNVLIndexDef* indexDef, int32_t columnNo, const std::string& name) {
  if (!indexDef || columnNo < 0 || columnNo >= indexDef->GetColumnCount()) return false;
  return vcl::AnsiUpperCase(indexDef->GetIndexColumn(columnNo)->FieldName) == vcl::AnsiUpperCase(name);
}

bool IndexVisibleToSession(const TNVLIndexDef* indexDef, int32_t columnNo, int32_t sessionID) {
  return columnNo > 0 || !indexDef->Temporary || indexDef->OwnerSessionID == sessionID;
}

void PrepareCondition(TNVLScanSearchCondition& c, TNVLCursor* cursor, const TNVLIndexDef* indexDef) {
  c.KeyRecordBuffer = cursor->AllocateRecordBuffer();
  c.KeyRecordBufferSize = cursor->RecordBufferSize;
  c.KeyFieldCount = 0;
  c.IndexID = indexDef->ObjectID;
  c.CreatedFromExpression = true;
}

// Writes the key value of the next index column into the condition's key
// buffer; `node` is recorded for removal only when the scan guarantees it.
void FillScanCondition(TNVLVariant& key, TNVLCursor* cursor, int32_t fieldNo, TNVLExpression* expression,
                       TNVLExprNode* node, bool exact, TNVLScanSearchCondition& condition) {
  cursor->SetFieldValue(key, fieldNo, true, condition.KeyRecordBuffer);
  ++condition.KeyFieldCount;
  if (exact) {
    condition.ExtractedFromExpressions.push_back(expression);
    condition.ExtractedNodes.push_back(node);
  }
}

TNVLDataOperator Mirrored(TNVLDataOperator op) {
  switch (op) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return op;
  }
}

// The operand of a comparison or a bound that holds still during a scan: a
// constant (a parameter is one) or a column of an outer query.
bool IsScanConstant(TNVLExprNode* node) {
  auto* f = dynamic_cast<TNVLExprNodeField*>(node);
  return dynamic_cast<TNVLExprNodeConst*>(node) || (f && f->IsOuterReference());
}

// The search condition of `op` (the column on the left) on an index column
// in the given direction.
TNVLSearchCondition ScanKind(TNVLDataOperator op, bool descending) {
  switch (op) {
    case doEQ:
      return scEqual;
    case doGT:
      return descending ? scLower : scGreater;
    case doLT:
      return descending ? scGreater : scLower;
    case doGE:
      return descending ? scLowerEqual : scGreaterEqual;
    default:
      return descending ? scGreaterEqual : scLowerEqual;
  }
}

// x BETWEEN lo AND hi with x a column of this table; NOT BETWEEN narrows
// nothing.
TNVLExprNodeField* BetweenColumn(TNVLExprNode* node) {
  if (node->Operator() != doBETWEEN || node->ChildCount() != 3) return nullptr;
  TNVLExprNodeField* field = PlainColumn(node->Child(0));
  return field && field->Cursor() && field->FieldNo() >= 0 ? field : nullptr;
}

// A bound of BETWEEN as a key of the column, when it gives one exactly (a
// NULL bound gives none: the predicate is then never true, and the filter,
// which keeps it, says so).
bool BetweenBoundKey(TNVLExprNode* bound, TNVLExprNodeField* field, TNVLVariant& key) {
  if (!IsScanConstant(bound)) return false;
  const TNVLBaseFieldType type = field->BaseFieldType();
  if (IsStringType(type) && field->GetDataSize() < bound->GetDataSize()) return false;
  return ExactKey(bound->GetDataValue(), type, key);
}

// BETWEEN compares text without regard to case, so a text column's index
// serves it only when that index ignores case too. The bounds narrow the
// first index column only.
bool BetweenCanUseIndex(TNVLExprNode* node, int32_t columnNo, TNVLIndexDef* indexDef, int32_t sessionID) {
  TNVLExprNodeField* field = BetweenColumn(node);
  if (!field || columnNo != 0) return false;
  if (!IndexColumnNamed(indexDef, columnNo, field->FieldName())) return false;
  if (!IndexVisibleToSession(indexDef, columnNo, sessionID)) return false;
  if (IsStringType(field->BaseFieldType()) && !indexDef->GetIndexColumn(columnNo)->CaseInsensitive) return false;
  TNVLVariant key;
  return BetweenBoundKey(node->Child(1), field, key) || BetweenBoundKey(node->Child(2), field, key);
}

// One condition for each bound that gives a key: lo as x >= lo, hi as x <= hi.
// Neither takes the predicate out of the filter.
void AddBetweenConditions(TNVLExprNode* node, TNVLScanSearchConditionArray& conditions, TNVLIndexDef* indexDef,
                          TNVLExpression* expression) {
  TNVLExprNodeField* field = BetweenColumn(node);
  if (!field) throw ENVLException(20254, "Pointer is nil");
  if (!indexDef || indexDef->GetColumnCount() == 0) throw ENVLException(20255, "Invalid index for search");
  const bool descending = indexDef->GetIndexColumn(0)->Descending;
  const std::pair<int32_t, TNVLDataOperator> bounds[] = {{1, doGE}, {2, doLE}};
  for (const auto& [child, op] : bounds) {
    TNVLVariant key;
    if (!BetweenBoundKey(node->Child(child), field, key)) continue;
    TNVLScanSearchCondition c;
    PrepareCondition(c, field->Cursor(), indexDef);
    c.SearchCondition = ScanKind(op, descending);
    FillScanCondition(key, field->Cursor(), field->FieldNo(), expression, node, false, c);
    conditions.AddCondition(c);
  }
}

}  // namespace

std::unique_ptr<TNVLExprNode> TNVLExprNode::RemoveChild(const TNVLExprNode* node) {
  for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
    if (it->get() == node) {
      std::unique_ptr<TNVLExprNode> taken = std::move(*it);
      FChildren.erase(it);
      return taken;
    }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------

void TNVLExprNodeComparison::GetFieldAndConstNodes(TNVLExprNodeField*& field, TNVLExprNode*& constant,
                                                   bool& caseFunction, bool& fieldIsRight) {
  field = nullptr;
  constant = nullptr;
  caseFunction = false;
  fieldIsRight = false;
  if (ChildCount() != 2) return;
  for (int32_t i = 0; i < 2; ++i) {
    TNVLExprNode* operand = Child(i);
    const bool wrapped = IsCaseFunction(operand);
    if (TNVLExprNodeField* f = PlainColumn(wrapped ? operand->Child(0) : operand)) {
      field = f;
      caseFunction = wrapped;
      fieldIsRight = i == 1;
    }
  }
  for (int32_t i = 0; i < 2; ++i)
    if (IsScanConstant(Child(i))) constant = Child(i);
  if (constant && field && (constant == field)) constant = nullptr;
}

bool TNVLExprNodeComparison::CanUseIndex(int32_t columnNo, TNVLSearchCondition searchCondition,
                                         TNVLIndexDef* indexDef, int32_t sessionID) {
  TNVLExprNodeField* field;
  TNVLExprNode* constant;
  bool caseFunction, fieldIsRight;
  GetFieldAndConstNodes(field, constant, caseFunction, fieldIsRight);
  if (!field || !constant || !field->Cursor() || field->FieldNo() < 0) return false;
  if (!IndexColumnNamed(indexDef, columnNo, field->FieldName())) return false;
  if (!IndexVisibleToSession(indexDef, columnNo, sessionID)) return false;
  if (FQuantifier != qUNDEFINED || FPartialCompare) return false;
  if (FOperator != doEQ && FOperator != doGT && FOperator != doLT && FOperator != doGE && FOperator != doLE)
    return false;
  const TNVLBaseFieldType type = field->BaseFieldType();
  const TNVLIndexColumn& column = *indexDef->GetIndexColumn(columnNo);
  if (IsStringType(type)) {
    if (caseFunction) {
      // UPPER(x) = 'X' holds for the rows whose x equals 'X' without regard to
      // case: a case-insensitive index finds them; no range keeps that meaning.
      if (!column.CaseInsensitive || FOperator != doEQ) return false;
    } else if (column.CaseInsensitive != FCaseInsensitive) {
      return false;
    }
    if (field->GetDataSize() < constant->GetDataSize()) return false;
  } else if (caseFunction) {
    return false;
  }
  if (columnNo > 0 && (searchCondition != scEqual || FOperator != doEQ)) return false;
  TNVLVariant key;
  return ExactKey(constant->GetDataValue(), type, key);
}

void TNVLExprNodeComparison::AddAsIndexScanCondition(TNVLScanSearchConditionArray& conditions,
                                                     TNVLIndexDef* indexDef, TNVLExpression* expression) {
  TNVLExprNodeField* field;
  TNVLExprNode* constant;
  bool caseFunction, fieldIsRight;
  GetFieldAndConstNodes(field, constant, caseFunction, fieldIsRight);
  if (!field || !constant) throw ENVLException(20055, "Pointer is nil");
  if (!field->Cursor()) throw ENVLException(20054, "Pointer is nil");
  if (!indexDef || indexDef->GetColumnCount() == 0) throw ENVLException(20057, "Invalid index for search");
  const TNVLDataOperator op = fieldIsRight ? Mirrored(FOperator) : FOperator;
  const bool descending = indexDef->GetIndexColumn(0)->Descending;
  TNVLScanSearchCondition c;
  PrepareCondition(c, field->Cursor(), indexDef);
  c.SearchCondition = ScanKind(op, descending);
  TNVLVariant key;
  ExactKey(constant->GetDataValue(), field->BaseFieldType(), key);
  const bool exact = op == doEQ && !caseFunction && IsIntegerType(field->BaseFieldType());
  FillScanCondition(key, field->Cursor(), field->FieldNo(), expression, this, exact, c);
  conditions.AddCondition(c);
}

void TNVLExprNodeComparison::ExtendIndexScanCondition(TNVLScanSearchCondition& condition, TNVLIndexDef*,
                                                      TNVLExpression* expression) {
  TNVLExprNodeField* field;
  TNVLExprNode* constant;
  bool caseFunction, fieldIsRight;
  GetFieldAndConstNodes(field, constant, caseFunction, fieldIsRight);
  if (!field || !constant || !field->Cursor()) return;
  TNVLVariant key;
  ExactKey(constant->GetDataValue(), field->BaseFieldType(), key);
  const bool exact = !caseFunction && IsIntegerType(field->BaseFieldType());
  FillScanCondition(key, field->Cursor(), field->FieldNo(), expression, this, exact, condition);
}

bool TNVLExprNodeComparison::IsJoinCondition(TNVLAO* ao1, TNVLAO* ao2) {
  if (FOperator != doEQ || ChildCount() != 2 || !ao1 || !ao2) return false;
  TNVLExprNodeField* left = PlainColumn(Child(0));
  TNVLExprNodeField* right = PlainColumn(Child(1));
  if (!left || !right) return false;
  auto count = [&](TNVLExprNodeField* f, TNVLAO* ao) {
    return ao->FieldExists(f->FieldName(), f->TableName(), true, nullptr, false, false);
  };
  const int32_t l1 = count(left, ao1), l2 = count(left, ao2);
  if (l1 + l2 > 1) throw ENVLException(10404, "Ambiguous field reference to '%s'", {left->FieldName()});
  const int32_t r1 = count(right, ao1), r2 = count(right, ao2);
  if (r1 + r2 > 1) throw ENVLException(10405, "Ambiguous field reference to '%s'", {right->FieldName()});
  return l1 + l2 == 1 && r1 + r2 == 1 && (l1 + r1) == 1;
}

// ---------------------------------------------------------------------------
// IS NULL, IS NOT NULL, BETWEEN
// ---------------------------------------------------------------------------

bool TNVLExprNodeBoolean::CanUseIndex(int32_t columnNo, TNVLSearchCondition searchCondition,
                                      TNVLIndexDef* indexDef, int32_t sessionID) {
  if (FOperator == doBETWEEN) return BetweenCanUseIndex(this, columnNo, indexDef, sessionID);
  if (FOperator != doISNULL && FOperator != doISNOTNULL) return false;
  if (ChildCount() != 1) return false;
  TNVLExprNodeField* field = PlainColumn(Child(0));
  if (!field || !field->Cursor() || field->FieldNo() < 0) return false;
  if (!IndexColumnNamed(indexDef, columnNo, field->FieldName())) return false;
  if (!IndexVisibleToSession(indexDef, columnNo, sessionID)) return false;
  if (columnNo > 0 && (FOperator != doISNULL || searchCondition != scEqual)) return false;
  return true;
}

void TNVLExprNodeBoolean::AddAsIndexScanCondition(TNVLScanSearchConditionArray& conditions,
                                                  TNVLIndexDef* indexDef, TNVLExpression* expression) {
  if (FOperator == doBETWEEN) {
    AddBetweenConditions(this, conditions, indexDef, expression);
    return;
  }
  TNVLExprNodeField* field = ChildCount() == 1 ? PlainColumn(Child(0)) : nullptr;
  if (!field || !field->Cursor()) throw ENVLException(20254, "Pointer is nil");
  if (!indexDef || indexDef->GetColumnCount() == 0) throw ENVLException(20255, "Invalid index for search");
  TNVLScanSearchCondition c;
  PrepareCondition(c, field->Cursor(), indexDef);
  // NULL sorts lowest in an ascending index.
  if (FOperator == doISNULL)
    c.SearchCondition = scEqual;
  else
    c.SearchCondition = indexDef->GetIndexColumn(0)->Descending ? scLower : scGreater;
  TNVLVariant null;
  FillScanCondition(null, field->Cursor(), field->FieldNo(), expression, this, false, c);
  conditions.AddCondition(c);
}

void TNVLExprNodeBoolean::ExtendIndexScanCondition(TNVLScanSearchCondition& condition, TNVLIndexDef*,
                                                   TNVLExpression* expression) {
  if (FOperator != doISNULL && FOperator != doISNOTNULL) return;
  TNVLExprNodeField* field = ChildCount() == 1 ? PlainColumn(Child(0)) : nullptr;
  if (!field || !field->Cursor()) return;
  TNVLVariant null;
  FillScanCondition(null, field->Cursor(), field->FieldNo(), expression, this, false, condition);
}

// ---------------------------------------------------------------------------
// The expression's side
// ---------------------------------------------------------------------------

namespace {

bool IsScanCandidate(const TNVLExprNode* node) {
  return dynamic_cast<const TNVLExprNodeComparison*>(node) ||
         (node->Operator() == doISNULL || node->Operator() == doISNOTNULL || node->Operator() == doBETWEEN);
}

void CreateFromNode(TNVLExprNode* node, TNVLIndexDefs& indexDefs, TNVLScanSearchConditionArray& conditions,
                    int32_t sessionID, TNVLExpression* expression) {
  if (!node) return;
  if (node->Operator() == doAND && dynamic_cast<TNVLExprNodeBoolean*>(node)) {
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      CreateFromNode(node->Child(i), indexDefs, conditions, sessionID, expression);
    return;
  }
  if (!IsScanCandidate(node)) return;
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    auto* indexDef = static_cast<TNVLIndexDef*>(indexDefs.GetDef(i));
    if (indexDef->GetColumnCount() == 0) continue;
    if (node->CanUseIndex(0, scNone, indexDef, sessionID))
      node->AddAsIndexScanCondition(conditions, indexDef, expression);
  }
}

bool ExtendFromNode(TNVLExprNode* node, TNVLScanSearchCondition& condition, TNVLIndexDef& indexDef,
                    TNVLExpression* expression) {
  if (!node) return false;
  if (node->Operator() == doAND && dynamic_cast<TNVLExprNodeBoolean*>(node)) {
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      if (ExtendFromNode(node->Child(i), condition, indexDef, expression)) return true;
    return false;
  }
  if (!IsScanCandidate(node)) return false;
  // A node already in the key (a = 1 written twice) adds no column.
  for (TNVLExprNode* recorded : condition.ExtractedNodes)
    if (recorded == node) return false;
  if (condition.KeyFieldCount >= indexDef.GetColumnCount()) return false;
  if (!node->CanUseIndex(condition.KeyFieldCount, condition.SearchCondition, &indexDef, -1)) return false;
  node->ExtendIndexScanCondition(condition, &indexDef, expression);
  return true;
}

}  // namespace

void TNVLSQLExpression::CreateIndexScanConditions(TNVLIndexDefs& indexDefs, TNVLScanSearchConditionArray& conditions,
                                                  int32_t sessionID) {
  CreateFromNode(FRootNode.get(), indexDefs, conditions, sessionID, this);
}

bool TNVLSQLExpression::ExtendMultiFieldIndexCondition(TNVLScanSearchCondition& condition, TNVLIndexDef& indexDef) {
  // Only the conditions built from expressions own their key buffer; a range
  // or key search condition lends the cursor's buffer, which must not change.
  if (!condition.CreatedFromExpression || !condition.KeyRecordBuffer || condition.KeyBufferBorrowed) return false;
  return ExtendFromNode(FRootNode.get(), condition, indexDef, this);
}

void TNVLSQLExpression::RemoveExtractedNodes(TNVLScanSearchConditionArray& conditions, int32_t chosenA,
                                             int32_t chosenB) {
  const int32_t chosenList[2] = {chosenA, chosenB == chosenA ? -1 : chosenB};
  for (int32_t chosen : chosenList) {
    if (chosen < 0 || chosen >= conditions.Count()) continue;
    TNVLScanSearchCondition& c = *conditions.Items(chosen);
    for (size_t k = 0; k < c.ExtractedNodes.size() && k < c.ExtractedFromExpressions.size(); ++k) {
      if (c.ExtractedFromExpressions[k] != this || !FRootNode) continue;
      TNVLExprNode* node = c.ExtractedNodes[k];
      ForgetBufferFields();
      if (node == FRootNode.get())
        (void)FRootNode.release();  // the condition holds it until AddNode
      else
        (void)FRootNode->RemoveChild(node).release();
    }
  }
}

int32_t TNVLSQLExpression::ExtractJoinConditions(TNVLAO* ao1, TNVLAO* ao2, TNVLFields& fields1,
                                                 TNVLFields& fields2) {
  if (!FRootNode) return 0;
  int32_t pairs = 0;
  auto take = [&](TNVLExprNode* node) {
    auto* left = static_cast<TNVLExprNodeField*>(node->Child(0));
    auto* right = static_cast<TNVLExprNodeField*>(node->Child(1));
    TNVLSelectListItem a, b;
    a.TableName = left->TableName();
    a.FieldName = left->FieldName();
    b.TableName = right->TableName();
    b.FieldName = right->FieldName();
    fields1.Append(a);
    fields2.Append(b);
    ++pairs;
  };
  ForgetBufferFields();
  if (FRootNode->Operator() == doAND && dynamic_cast<TNVLExprNodeBoolean*>(FRootNode.get())) {
    for (int32_t i = 0; i < FRootNode->ChildCount();) {
      TNVLExprNode* child = FRootNode->Child(i);
      if (child->IsJoinCondition(ao1, ao2)) {
        take(child);
        FRootNode->RemoveChild(child);
      } else {
        ++i;
      }
    }
    if (FRootNode->ChildCount() == 0) FRootNode.reset();
  } else if (FRootNode->IsJoinCondition(ao1, ao2)) {
    take(FRootNode.get());
    FRootNode.reset();
  }
  return pairs;
}

}  // namespace nvl
