// Unit NVLExpressions: the parsed condition tree through which data-set filters,
// Locate conditions and SQL WHERE conditions reach the table layer, and from
// which the single-table search planner takes index bounds.
//
// This section declares the operations that the storage layers call, as an
// abstract interface; the SQL engine's expression class implements them.
#pragma once

#include <cstdint>
#include <string>

#include "nivoladb/types/NVLTypes.h"

namespace vcl {
class Variant;
}

namespace nvl {

class TNVLCursor;
class TNVLVariant;
class TNVLAO;  // relational-algebra operator of a query

class TNVLExpression {
 public:
  virtual ~TNVLExpression() = default;

  // Parses a data-set filter into a Boolean expression over `cursor`'s fields.
  // An empty text raises 30119 "Blank SQL command".
  virtual void ParseForFilter(TNVLCursor* cursor, const std::string& filterText, bool caseInsensitive,
                              bool partialCompare) = 0;
  // One equality per listed field (AND-ed); `keyValues` is one value or a variant
  // array with one element per field, else 30112.
  virtual void ParseForLocate(TNVLCursor* cursor, const std::string& keyFields, const vcl::Variant& keyValues,
                              bool caseInsensitive, bool partialKey) = 0;
  // The single comparison "field operator constant", the constant a copy of `value`.
  virtual void ParseForIsAnyRecordMatchCondition(TNVLCursor* cursor, const std::string& fieldName,
                                                 TNVLDataOperator op, const TNVLVariant& value) = 0;

  // Binds field references to `cursor` and correlated references to the outer
  // operator and cursor of a query.
  virtual void AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) = 0;
  // Makes the field references read from `buffer` (outer = false: the
  // expression's own cursor fields; true: outer references). Nothing for an empty
  // expression.
  virtual void AssignCursorBuffer(uint8_t* buffer, bool outer) = 0;

  // The Boolean value against the bound record, NULL counting as false; an
  // expression without a tree raises 30110 "Value is Null".
  virtual bool GetResult() = 0;
  // No tree, or a root AND / OR left without operands.
  virtual bool IsEmpty() = 0;

  // Appends an index condition (CreatedFromExpression, the node recorded in its
  // two lists) for every comparison reachable through AND nodes that bounds the
  // first column of an index of `indexDefs`. Removes nothing from the tree.
  virtual void CreateIndexScanConditions(TNVLIndexDefs& indexDefs, TNVLScanSearchConditionArray& conditions,
                                         int32_t sessionID) = 0;
  // Fills the index column after the condition's KeyFieldCount columns from a
  // fitting node of the tree; false when none fits or the key is complete.
  virtual bool ExtendMultiFieldIndexCondition(TNVLScanSearchCondition& condition, TNVLIndexDef& indexDef) = 0;
  // Takes the nodes recorded for this expression by the chosen conditions out of
  // the tree (indices outside 0 to 255 choose nothing); the nodes stay listed in
  // the conditions.
  virtual void RemoveExtractedNodes(TNVLScanSearchConditionArray& conditions, int32_t chosenA,
                                    int32_t chosenB) = 0;
  // Gives a node back: the root of an empty tree, else one more AND-ed operand.
  virtual void AddNode(TNVLExprNode* node) = 0;
};

}  // namespace nvl
