// Column references bound to relational-algebra operators, and the placement
// of a condition's conjuncts on the operators of a query.
#include <memory>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

namespace {

std::string QualifiedName(const std::string& tableName, const std::string& fieldName) {
  return tableName.empty() ? fieldName : tableName + "." + fieldName;
}

// The number of `ao`'s columns that answer to the reference; a name that more
// than one column answers to is an error, never the first of them.
int32_t CountMatches(TNVLAO* ao, const std::string& fieldName, const std::string& tableName, bool markVisible,
                     std::vector<int32_t>& found, bool keepHidden, bool visibleOnly) {
  // The column numbers come back through `found`. After the check the return value can only be 0
  // or 1, so callers just compare with 1.
  const int32_t n = ao->FieldExists(fieldName, tableName, markVisible, &found, keepHidden, visibleOnly);
  if (n > 1) throw ENVLException(10313, "Ambiguous field reference to '%s'", {QualifiedName(tableName, fieldName)});
  return n;
}

}  // namespace

// Leaves the node unchanged unless exactly one column matches. A null operator simply fails, so
// AssignAO can pass an absent outer one.
bool TNVLExprNodeField::TryAssignAO(TNVLAO* ao) {
  if (!ao) return false;
  std::vector<int32_t> found;
  // FResultColumnLookup, recorded by CanBeAssigned, switches the search: when set, only visible
  // columns match and nothing is marked visible; otherwise the match is marked.
  if (CountMatches(ao, FFieldName, FTableName, !FResultColumnLookup, found, true, FResultColumnLookup) != 1)
    return false;
  FFieldNo = found.front();
  FAOFieldName = ao->GetFieldNameByColumnNo(FFieldNo);
  FFieldOffset = 0;
  FAdvancedFieldType = ao->GetFieldType(FFieldNo);
  FBaseFieldType = AdvancedFieldTypeToBaseFieldType(FAdvancedFieldType);
  FDataSize = ao->GetFieldSize(FFieldNo);
  FPrecision = ao->GetFieldPrecision(FFieldNo);
  return true;
}

// The inner operator is tried before the outer one, so an inner column hides an outer column of
// the same name. The outer cursor is used only if CanBeAssigned found the name there.
void TNVLExprNodeField::AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  FCursor = nullptr;
  FRecordBuffer = nullptr;
  if (TryAssignAO(ao)) {
    FAO = ao;
    return;
  }
  if (TryAssignAO(outerAO)) {
    FAO = outerAO;
    return;
  }
  if (FIsOuterReference && outerCursor) {
    AssignCursor(outerCursor, outerAO, outerCursor);
    return;
  }
  // A node that was bound earlier keeps that operator; only one that never had any raises the
  // error.
  if (!FAO) throw ENVLException(30197, "Field '%s' not found", {FTableName + "." + FFieldName});
}

void TNVLExprNodeField::ReadFromAO() { FAO->GetFieldValue(FValue, FFieldNo, true); }

// Tests without binding, but records what AssignAO needs later: whether the reference is an outer
// one and which lookup applies. An ambiguous name throws. The outer cursor is consulted only when
// there is no outer operator.
bool TNVLExprNodeField::CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool resultColumnLookup) {
  FIsOuterReference = false;
  bool answer = false;
  std::vector<int32_t> found;
  if (ao && CountMatches(ao, FFieldName, FTableName, false, found, resultColumnLookup, false) == 1) {
    answer = true;
  } else if (outerAO) {
    // Shown, so that the operators below outerAO keep the column when they
    // are materialised: the subquery binds it only when it runs.
    found.clear();
    answer = CountMatches(outerAO, FFieldName, FTableName, !resultColumnLookup, found, resultColumnLookup, false) == 1;
    FIsOuterReference = answer;
  } else if (outerCursor) {
    int32_t fieldNo = -1;
    answer = FindFieldInCursor(outerCursor, fieldNo);
    FIsOuterReference = answer;
  }
  if (answer) FResultColumnLookup = resultColumnLookup;
  return answer;
}

void TNVLSQLExpression::AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  if (!FRootNode) return;
  FRootNode->AssignAO(ao, outerAO, outerCursor);
  // Must follow the binding, because it reads the column types set there.
  FRootNode->PatchWideStrings();
}

// Inputs are served before `ao` itself, so each conjunct lands as low as it can be resolved, and
// FRootNode keeps what is left. For a.x = 1 AND b.y = 2 AND a.x = b.y over an inner join of a and
// b, the first two go to the inputs and the third stays on the join.
void TNVLSQLExpression::ApplyFilterParts(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool recurse,
                                         bool resultColumnLookup) {
  if (!ao) return;
  if (recurse && FRootNode) {
    // A name that two inputs answer to is refused here, before an input that
    // has it alone takes the conjunct.
    if (FRootNode->Operator() == doAND)
      for (int32_t i = 0; i < FRootNode->ChildCount(); ++i)
        FRootNode->Child(i)->CanBeAssigned(ao, outerAO, outerCursor, resultColumnLookup);
    else
      FRootNode->CanBeAssigned(ao, outerAO, outerCursor, resultColumnLookup);
  }
  // Filtering an input ahead of an outer join could turn a removed row into a NULL-extended one,
  // so conjuncts stay at or above such a join. Derived tables are not entered either.
  if (recurse && !ao->IsOuterJoin() && !ao->IsDerivedTable()) {
    if (ao->LeftAO) ApplyFilterParts(ao->LeftAO.get(), outerAO, outerCursor, recurse, resultColumnLookup);
    if (ao->RightAO) ApplyFilterParts(ao->RightAO.get(), outerAO, outerCursor, recurse, resultColumnLookup);
  }
  if (!FRootNode) return;
  std::unique_ptr<TNVLExprNode> filter;
  // A single conjunct stays bare, the second wraps both in an AND, and further ones are appended
  // to it.
  auto collect = [&](std::unique_ptr<TNVLExprNode> node) {
    if (!filter) {
      filter = std::move(node);
    } else {
      if (filter->Operator() != doAND)
        filter = std::make_unique<TNVLExprNodeBoolean>(doAND, std::move(filter), true, false);
      filter->AddChild(std::move(node));
    }
  };
  if (FRootNode->Operator() == doAND) {
    // Remove the placed operands back to front, keeping the others in order.
    std::vector<int32_t> placed;
    // All operands are tested before one is moved, so an ambiguity error leaves the condition
    // whole.
    for (int32_t i = 0; i < FRootNode->ChildCount(); ++i)
      if (FRootNode->Child(i)->CanBeAssigned(ao, outerAO, outerCursor, resultColumnLookup)) placed.push_back(i);
    if (!placed.empty()) {
      auto rest = std::make_unique<TNVLExprNodeBoolean>(doAND, true, false);
      size_t next = 0;
      for (int32_t i = 0; i < FRootNode->ChildCount(); ++i) {
        // The placeholder constant keeps the child count and the later indexes valid while
        // operands are taken out.
        std::unique_ptr<TNVLExprNode> child = FRootNode->ReplaceChild(i, std::make_unique<TNVLExprNodeConst>());
        if (next < placed.size() && placed[next] == i) {
          collect(std::move(child));
          ++next;
        } else {
          rest->AddChild(std::move(child));
        }
      }
      // An AND with one operand is unwrapped. If operands 0 and 2 of three are placed, operand 1
      // alone becomes the root.
      if (rest->ChildCount() == 0)
        FRootNode.reset();
      else if (rest->ChildCount() == 1)
        FRootNode = rest->ReplaceChild(0, std::make_unique<TNVLExprNodeConst>());
      else
        FRootNode = std::move(rest);
    }
  } else if (FRootNode->CanBeAssigned(ao, outerAO, outerCursor, resultColumnLookup)) {
    // Moving the root out leaves it empty, which stops the operators above at their own root test.
    filter = std::move(FRootNode);
  }
  if (filter) ao->SetFilter(std::make_unique<TNVLSQLExpression>(std::move(filter)));
}

}  // namespace nvl
