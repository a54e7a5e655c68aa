// Unit NVLExpressionsSubquery: a parenthesized SELECT inside an expression.
//
// The node keeps no parse tree: it remembers where the subquery's text begins
// in the statement's lexer and parses that text again, as a query expression,
// whenever it needs the query. Every such re-parse puts the lexer back where it
// was. A correlated subquery is parsed and run again at every evaluation; one
// found uncorrelated during push-down runs once and keeps its result open until
// the node is freed or tested for correlation again. The outer columns of a
// correlated one are looked up when it is placed or bound to its operator,
// while that operator's inputs are there: they keep those columns when they are
// materialised, and the runs find them by the names the operators answered.
//
// The subquery of IN answers from a sorted copy of its first column when it is
// uncorrelated (a binary search per probe); a correlated one searches its
// result. Both compare whole values case-sensitively, NULL lowest and equal to
// NULL, so NULL IN (a subquery with a NULL row) is TRUE.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"

namespace nvl {

class TNVLDataSet;
class TNVLSQLUnion;
class TNVLTable;

class TNVLExprNodeSubquery : public TNVLExprNode {
 public:
  // Parses the subquery from the lexer's current token (its SELECT or its
  // first "(") and leaves the lexer on the first token after it.
  TNVLExprNodeSubquery(bool oneField, bool oneRow, TNVLDataSet* dataSet, TNVLLexer* lexer);
  // A node over a subquery text that begins at (commandNo, tokenNo) and was
  // parsed already: nothing is parsed now.
  TNVLExprNodeSubquery(bool oneField, bool oneRow, TNVLDataSet* dataSet, TNVLLexer* lexer, int32_t commandNo,
                       int32_t tokenNo);
  ~TNVLExprNodeSubquery() override;

  bool OneField() const { return FOneField; }
  bool OneRow() const { return FOneRow; }
  bool Correlated() const { return FCorrelated; }
  // How often the subquery text was parsed and run by this node.
  int32_t ParseCount() const { return FParseCount; }
  int32_t RunCount() const { return FRunCount; }

  // The scalar value.
  TNVLVariant& GetDataValue() override;
  void AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void AssignCursorBuffer(uint8_t* buffer, bool outerReferences) override;
  // Of the subquery's first column, built over the operator the node is bound
  // to (so that a correlated subquery finds its outer columns).
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Whether every condition of the subquery can be placed with `ao` as its
  // outer operator; when so, also whether it needs an outer operator at all.
  bool CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool resultColumnLookup) override;

  bool Exists();
  bool IsValueIn(const TNVLVariant& value);
  // value op ANY (S) / value op ALL (S).
  bool QuantifiedCompare(TNVLDataOperator op, TNVLQuantifier quantifier, const TNVLVariant& value);

 private:
  using TCheckResultsMethod = bool (TNVLExprNodeSubquery::*)();
  bool RunQueryAndCheckResults(TCheckResultsMethod check);
  bool CheckGetDataValue();
  bool CheckExists();
  bool CheckIsValueIn();
  bool CheckQuantifiedCompare();

  // A new union over the subquery's text into FUnion; the lexer's command and
  // token position are kept.
  void Reparse();
  // Whether every condition of the subquery is placed when it is built with
  // `ao` as its outer operator.
  bool PlacedWith(TNVLAO* ao);
  // The note kept with the subquery's tokens: whether it reads an outer row.
  enum : int32_t { kUnknown, kAlone, kNeedsOuter };
  int32_t Note();
  void FreeUnion() noexcept;
  // The column type or size of the subquery's first visible column.
  template <class TAnswer>
  TAnswer AskFirstColumn(TAnswer (*answer)(TNVLAO&, int32_t));
  TNVLTable& Result() const;
  // The sorted copy of the first column, made on the first probe.
  void BuildInIndex();

  bool FOneField;
  bool FOneRow;
  TNVLVariant FResultValue;
  TNVLDataSet* FDataSet;
  TNVLLexer* FLexer;
  TNVLAO* FOuterAO = nullptr;
  // The operator the subquery was last built with as its outer one.
  TNVLAO* FPlacedOn = nullptr;
  TNVLCursor* FOuterCursor = nullptr;
  uint8_t* FOuterRecordBuffer = nullptr;
  std::unique_ptr<TNVLSQLUnion> FUnion;
  int32_t FCommandNo = 0;
  int32_t FTokenNo = 0;
  const TNVLVariant* FTestValue = nullptr;
  TNVLDataOperator FCompareOperator = doUNDEFINED;
  TNVLQuantifier FCompareQuantifier = qUNDEFINED;
  bool FCorrelated = true;
  bool FInIndexBuilt = false;
  std::vector<std::unique_ptr<TNVLVariant>> FInIndex;
  int32_t FParseCount = 0;
  int32_t FRunCount = 0;
};

// The operator seen from the other side of a comparison (a > b is b < a);
// doUNDEFINED for anything but the six comparisons.
TNVLDataOperator ReverseComparisonOperator(TNVLDataOperator op);
// The comparison that is true exactly when `op` is false.
TNVLDataOperator InvertComparisonOperator(TNVLDataOperator op);

}  // namespace nvl
