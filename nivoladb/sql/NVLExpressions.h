// Unit NVLExpressions: the nodes of SQL expression trees.
//
// Every expression is a tree of TNVLExprNode objects. A node owns its operands
// (in order) and its result holder; evaluation (GetDataValue) re-evaluates the
// operands on every call and leaves the node's result in its own holder, which
// the caller reads before the next evaluation of the same node. Static typing
// (GetDataType, GetDataSize) may be asked before any evaluation; CONCAT and CASE
// nodes insert CAST nodes into their own operand lists the first time their size
// is asked, so that evaluation afterwards yields values of the declared type.
//
// The sources are NVLExpressions.cpp (the protocol), NVLExpressionsArithmetic.cpp
// (arithmetic, math and string functions), NVLExpressionsFunctions.cpp
// (aggregates, CAST, CASE, MIMETOBIN) and NVLExpressionsDates.cpp (the date
// functions).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLTypes.h"
#include "nivoladb/types/NVLVariant.h"

namespace nvl {

class TNVLAO;
class TNVLCursor;
class TNVLDataSet;
class TNVLIndexDef;
class TNVLScanSearchCondition;
class TNVLScanSearchConditionArray;
class TDateFormater;
class TNVLLexer;
class TNVLTable;
struct TToken;
struct TNVLSelectListItem;
class TNVLFields;
class TNVLExprNodeField;
class TNVLExprNodeSubquery;


// The display text of an operator for messages; "unknown" for operators without
// one (the functions other than the string and aggregate ones, among others).
std::string GetOperatorName(TNVLDataOperator op);

// Whether an operator of a query is the grouping operator, the only one at which
// aggregates can be evaluated. The operator layer installs the test; while none
// is installed no operator is one.
using TNVLIsGroupingOperator = bool (*)(const TNVLAO* ao);
extern TNVLIsGroupingOperator IsGroupingOperator;

// The text of a present value as the string functions read it: a string value's
// every counted character (StrLen, zero characters included: a decoded
// MIMETOBIN value may hold zero bytes); any other value converted to text.
std::string ValueText(const TNVLVariant& value);
std::u16string ValueWideText(const TNVLVariant& value);
// Stores text with every character into a holder of string type `type`; the
// empty text leaves a NULL of that type, as the typed string setters do.
void SetValueText(TNVLVariant& value, TNVLBaseFieldType type, const std::string& text);
void SetValueWideText(TNVLVariant& value, TNVLBaseFieldType type, const std::u16string& text);

// value := value + operand (doADD), - operand (doSUB) or * operand (doMUL), as
// TNVLVariant does it; an integer result that leaves its type raises 30135
// "Integer overflow in operator '%s'" instead of wrapping.
// The message names `reportAs` when given (SUM), else `op`.
void CheckedArithmetic(TNVLVariant& value, const TNVLVariant& operand, TNVLDataOperator op,
                       TNVLDataOperator reportAs = doUNDEFINED);
// Negation in place, with the same check.
void CheckedNegation(TNVLVariant& value, TNVLDataOperator reportAs = doSUB);

class TNVLExprNode {
 public:
  // Operator doUNDEFINED, no operands.
  TNVLExprNode(bool caseInsensitive, bool partialCompare);
  TNVLExprNode(TNVLDataOperator op, bool caseInsensitive, bool partialCompare);
  // The operands are taken over in the order given; none may be null.
  TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node, bool caseInsensitive,
               bool partialCompare);
  TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node1, std::unique_ptr<TNVLExprNode> node2,
               bool caseInsensitive, bool partialCompare);
  TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node1, std::unique_ptr<TNVLExprNode> node2,
               std::unique_ptr<TNVLExprNode> node3, bool caseInsensitive, bool partialCompare);
  virtual ~TNVLExprNode();
  TNVLExprNode(const TNVLExprNode&) = delete;
  TNVLExprNode& operator=(const TNVLExprNode&) = delete;

  TNVLDataOperator Operator() const { return FOperator; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  bool PartialCompare() const { return FPartialCompare; }
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TNVLExprNode* Child(int32_t index) const { return FChildren[static_cast<size_t>(index)].get(); }
  // Appends an operand (owned from now on).
  void AddChild(std::unique_ptr<TNVLExprNode> node);
  // Puts `node` in place of operand `index` and hands the old operand back.
  std::unique_ptr<TNVLExprNode> ReplaceChild(int32_t index, std::unique_ptr<TNVLExprNode> node);
  // The holder that GetDataValue fills.
  const TNVLVariant& Value() const { return FValue; }
  // Takes operand `node` out of the list and hands it over; null when it is
  // not an operand (NVLExpressionsIndexScan.cpp).
  std::unique_ptr<TNVLExprNode> RemoveChild(const TNVLExprNode* node);

  // ---- the virtual operations, in their declaration order ----

  // Runs after every binding; the base forwards to every operand.
  virtual void PatchWideStrings();
  // Evaluates the node for the current bindings; the result holder stays owned by
  // the node.
  virtual TNVLVariant& GetDataValue() = 0;
  // True as soon as an operand answers true.
  virtual bool IsAggregated();
  // Start of a group, one more row of the group: forwarded to every operand.
  virtual void Init();
  virtual void Accumulate();
  // Bindings of column references and subqueries: forwarded to every operand.
  virtual void AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor);
  virtual void AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor);
  virtual void AssignCursorBuffer(uint8_t* buffer, bool outerReferences);
  // The first operand's type combined with each further one's by
  // GetCommonDataType; 30283 "Cannot determine expression type" without operands
  // or without a common type.
  virtual TNVLAdvancedFieldType GetDataType();
  // 0 unless the node's type is stored as a string; then, for doADD, doCONCAT and
  // doCAST, the sum of the operands' sizes.
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision();
  // True when every operand answers true (stopping at the first false).
  virtual bool CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool resultColumnLookup);
  // Index-scan and join planning; the base takes no part.
  virtual bool CanUseIndex(int32_t columnNo, TNVLSearchCondition searchCondition, TNVLIndexDef* indexDef,
                           int32_t sessionID);
  virtual void AddAsIndexScanCondition(TNVLScanSearchConditionArray& conditions, TNVLIndexDef* indexDef,
                                       TNVLExpression* expression);
  virtual void ExtendIndexScanCondition(TNVLScanSearchCondition& condition, TNVLIndexDef* indexDef,
                                        TNVLExpression* expression);
  virtual bool IsJoinCondition(TNVLAO* ao1, TNVLAO* ao2);
  // Alias resolution of column references: forwarded to every operand.
  virtual void ReplacePseudonyms(std::span<const TNVLSelectListItem> selectList);
  // True when every operand answers true (stopping at the first false).
  virtual bool CanBeUsedInGroupBy(const std::string& groupByFields);

 protected:
  // "Unknown operator: '<name>'" with the raise site's code.
  [[noreturn]] void RaiseUnknownOperator(int32_t code) const;
  // Empties FValue when it last held another type, so that the typed setter that
  // follows stores `type` instead of converting into the old type.
  void PrepareValue(TNVLBaseFieldType type) {
    if (FValue.DataType() != type) FValue.Clear(type);
  }

  std::vector<std::unique_ptr<TNVLExprNode>> FChildren;
  TNVLDataOperator FOperator = doUNDEFINED;
  TNVLVariant FValue;
  bool FCaseInsensitive;
  bool FPartialCompare;
};

// The four arithmetic operators, negation (doSUB with one operand) and the math
// functions. doADD takes two or more operands, a subtracted term being a
// negation node.
class TNVLExprNodeArithmetic : public TNVLExprNode {
 public:
  using TNVLExprNode::TNVLExprNode;

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;

 protected:
  void AddData();
  void SubData();
  void MulData();
  void DivData();
  void GetABSValue();
  void GetSQRValue();
  // The math functions that read their operands as doubles (ACOS to SQRT, POWER).
  void GetRealFunctionValue();
  // CEIL, FLOOR, ROUND, SIGN: a 32-bit integer; a result outside its range, and
  // any result for NaN, raises 30122 instead of wrapping.
  void GetIntegerFunctionValue();
  void GetRANDValue();
};

// Concatenation, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS and SUBSTRING.
class TNVLExprNodeStringFunction : public TNVLExprNode {
 public:
  using TNVLExprNode::TNVLExprNode;

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  // FValue := a copy of the first operand, as an 8-bit string when it is no
  // string (a wide string for a wide CLOB); whether the value is not NULL.
  bool InitStringValue();
  void Concat();
  void Upper();
  void Lower();
  void Trim();
  void LTrim();
  void RTrim();
  void Length();
  void Pos();
  void Substring();

 private:
  bool FCastsInserted = false;
};

// SUM, AVG, MIN, MAX, COUNT and COUNT(*), fed by the grouping operator: Init at
// the start of a group, Accumulate for each of its rows, GetDataValue for the
// group's result. With DISTINCT, SUM, AVG and COUNT take each distinct non-NULL
// value once (values compared as the engine compares them, case-sensitive; NaN
// is one value of its own, after every number).
class TNVLExprNodeAggregated : public TNVLExprNode {
 public:
  // doCOUNTALL, without an operand.
  explicit TNVLExprNodeAggregated(TNVLDataOperator op);
  TNVLExprNodeAggregated(TNVLDataOperator op, bool distinct, std::unique_ptr<TNVLExprNode> node);
  ~TNVLExprNodeAggregated() override;

  bool Distinct() const { return FDistinct; }

  TNVLVariant& GetDataValue() override;
  bool IsAggregated() override;
  void Init() override;
  void Accumulate() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // False unless `ao` is the grouping operator; then every operand must be
  // assignable there (column lookup off).
  bool CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool resultColumnLookup) override;
  bool CanBeUsedInGroupBy(const std::string& groupByFields) override;

 private:
  struct TLessValue {
    bool operator()(const std::unique_ptr<TNVLVariant>& a, const std::unique_ptr<TNVLVariant>& b) const;
  };
  // With DISTINCT: false when an equal value was already taken in this group,
  // else remembers a copy of it.
  bool TakeDistinct(const TNVLVariant& value);

  int32_t FCount = 0;
  bool FDistinct = false;
  TNVLVariant FSum;                                           // running sum of AVG
  std::set<std::unique_ptr<TNVLVariant>, TLessValue> FTaken;  // DISTINCT values of the group
};

// CAST(operand AS type [(size)]), operator doCAST; operands (operand[, size]).
class TNVLExprNodeCast : public TNVLExprNode {
 public:
  TNVLExprNodeCast(std::unique_ptr<TNVLExprNode> operand, TNVLAdvancedFieldType targetType,
                   std::unique_ptr<TNVLExprNode> sizeNode);

  TNVLAdvancedFieldType TargetType() const { return FTargetType; }

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  TNVLAdvancedFieldType FTargetType;
  TNVLExprNode* FSizeNode = nullptr;  // the second operand, or none
};

// CASE in its simple and searched forms, and COALESCE. The operands are, in the
// order added, the input (simple CASE), the WHEN and THEN nodes as written and
// the ELSE node; for COALESCE the arguments. Values are taken by sharing the
// operand's data.
class TNVLExprNodeCase : public TNVLExprNode {
 public:
  // Searched CASE.
  TNVLExprNodeCase();
  // Simple CASE over `inputNode`, which becomes the first operand.
  explicit TNVLExprNodeCase(std::unique_ptr<TNVLExprNode> inputNode);
  // COALESCE over the arguments in order.
  explicit TNVLExprNodeCase(std::vector<std::unique_ptr<TNVLExprNode>> args);

  void AddWhenExpression(std::unique_ptr<TNVLExprNode> node);
  void AddResultExpression(std::unique_ptr<TNVLExprNode> node);
  void SetElseResultExpression(std::unique_ptr<TNVLExprNode> node);

  // A simple CASE compares the input with each WHEN value without regard to case,
  // a NULL input matching a NULL WHEN value; a searched CASE takes the first WHEN
  // condition that is TRUE (a NULL condition is not). Without a match: the ELSE
  // value, or NULL without ELSE.
  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  // Puts a CAST to `type` in place of the operand `node`; returns the CAST node.
  TNVLExprNode* InsertCast(TNVLExprNode* node, TNVLAdvancedFieldType type);

  std::vector<TNVLExprNode*> FWhenList;    // not owned: FChildren owns them
  std::vector<TNVLExprNode*> FResultList;  // not owned
  TNVLExprNode* FElseNode = nullptr;
  TNVLExprNode* FInputNode = nullptr;
  std::vector<TNVLExprNode*> FCoalesceArgs;
  bool FIsCoalesce = false;
  bool FCastsInserted = false;
};

// MIMETOBIN(string constant): the bytes of the Base64 text.
class TNVLExprNodeBlob : public TNVLExprNode {
 public:
  explicit TNVLExprNodeBlob(std::unique_ptr<TNVLExprNode> node);

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  void MimeToBin();
};

// SYSDATE, CURRENT_DATE, CURRENT_TIME (no operands), TODATE and TOSTRING (one
// operand and a date format), EXTRACT (one operand and the part to extract). The
// clock is read at every evaluation.
class TNVLExprNodeDateFunction : public TNVLExprNode {
 public:
  // SYSDATE, CURRENT_DATE, CURRENT_TIME.
  explicit TNVLExprNodeDateFunction(TNVLDataOperator op);
  // TODATE, TOSTRING.
  TNVLExprNodeDateFunction(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node,
                           const std::string& format);
  // EXTRACT.
  TNVLExprNodeDateFunction(TNVLDataOperator op, TNVLDateTimeExtractField extractField,
                           std::unique_ptr<TNVLExprNode> node);
  ~TNVLExprNodeDateFunction() override;

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  void ToDate();
  void ToString();
  void Extract();

 private:
  std::unique_ptr<TDateFormater> FFormater;
  TNVLDateTimeExtractField FExtractField = dtefYear;
};

// The quantifier of a comparison with a subquery.
enum TNVLQuantifier : uint8_t { qUNDEFINED, qALL, qANY };

// A literal or a parameter value, held in FValue (NVLExpressionsFields.cpp).
class TNVLExprNodeConst : public TNVLExprNode {
 public:
  TNVLExprNodeConst() : TNVLExprNode(true, false) {}
  // The holder the parser fills.
  TNVLVariant& Holder() { return FValue; }

  TNVLVariant& GetDataValue() override { return FValue; }
  void AssignCursorBuffer(uint8_t*, bool) override {}
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanBeAssigned(TNVLAO*, TNVLAO*, TNVLCursor*, bool) override { return true; }
};

// A column of the current row, read in place from a cursor's record buffer
// (NVLExpressionsFields.cpp). Operator bindings come with the query operators.
class TNVLExprNodeField : public TNVLExprNode {
 public:
  // Bound at once when `cursor` is given.
  TNVLExprNodeField(TNVLCursor* cursor, const std::string& fieldName, const std::string& tableName);

  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  int32_t FieldNo() const { return FFieldNo; }
  int32_t FieldOffset() const { return FFieldOffset; }
  TNVLBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  const uint8_t* RecordBuffer() const { return FRecordBuffer; }

  TNVLVariant& GetDataValue() override;
  // Binds to the operator's output column (NVLExpressionsOperators.cpp); a name
  // that two columns answer to raises 10313.
  void AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void AssignCursorBuffer(uint8_t* buffer, bool outerReferences) override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return FDataSize; }
  int32_t GetPrecision() override { return FPrecision; }
  bool CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool resultColumnLookup) override;
  bool CanBeUsedInGroupBy(const std::string& groupByFields) override;
  // A select-list alias in place of the column name: the first plain column
  // item whose alias is the name (and whose qualifier matches, when the
  // reference has one) gives its column and qualifier.
  void ReplacePseudonyms(std::span<const TNVLSelectListItem> selectList) override;
  bool TryAssignAO(TNVLAO* ao);
  TNVLAO* AO() const { return FAO; }
  TNVLCursor* Cursor() const { return FCursor; }
  bool IsOuterReference() const { return FIsOuterReference; }

  // The column's number in `cursor`'s table fields: by name among the table's
  // fields, then among the visible ones (answered with the underlying field).
  bool FindFieldInCursor(TNVLCursor* cursor, int32_t& fieldNo) const;

 private:
  void ReadClob();
  void ReadFromAO();

  TNVLCursor* FCursor = nullptr;
  TNVLAO* FAO = nullptr;
  uint8_t* FRecordBuffer = nullptr;
  std::string FTableName;
  std::string FFieldName;
  std::string FAOFieldName;
  int32_t FFieldNo = -1;
  int32_t FFieldOffset = 0;
  TNVLAdvancedFieldType FAdvancedFieldType = aftUnknown;
  TNVLBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FPrecision = 0;
  bool FIsOuterReference = false;
  bool FResultColumnLookup = false;
};

// ROWNUM: 1, 2, 3, ... over every evaluation of the node; LASTAUTOINC: the
// last value handed out for an autoincrement column, read from a table opened
// read-only for the node's lifetime (NVLExpressionsFields.cpp).
class TNVLExprNodeSystem : public TNVLExprNode {
 public:
  explicit TNVLExprNodeSystem(TNVLDataOperator op);
  // LASTAUTOINC of `fieldName` in `tableName` of the database (MEMORY when
  // `inMemory`); 30337 when the table has no such column.
  TNVLExprNodeSystem(TNVLDataOperator op, const std::string& databaseName, const std::string& tableName,
                     const std::string& fieldName, bool inMemory);
  ~TNVLExprNodeSystem() override;

  TNVLVariant& GetDataValue() override;
  TNVLAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

 private:
  std::string FTableName;
  std::string FFieldName;
  bool FInMemory = false;
  TNVLTable* FTable = nullptr;  // owned
  TNVLAdvancedFieldType FFieldType = aftUnknown;
  int32_t FRowCount = 0;
};

// NOT, AND, OR and the predicates IN, EXISTS, BETWEEN, LIKE, IS [NOT] NULL in
// three-valued logic (NVLExpressionsLogical.cpp). AND and OR take any number of
// operands.
class TNVLExprNodeBoolean : public TNVLExprNode {
 public:
  using TNVLExprNode::TNVLExprNode;

  TNVLVariant& GetDataValue() override;
  // IS [NOT] NULL and BETWEEN on an indexed column (NVLExpressionsIndexScan.cpp).
  bool CanUseIndex(int32_t columnNo, TNVLSearchCondition searchCondition, TNVLIndexDef* indexDef,
                   int32_t sessionID) override;
  void AddAsIndexScanCondition(TNVLScanSearchConditionArray& conditions, TNVLIndexDef* indexDef,
                               TNVLExpression* expression) override;
  void ExtendIndexScanCondition(TNVLScanSearchCondition& condition, TNVLIndexDef* indexDef,
                                TNVLExpression* expression) override;

 private:
  void Like();
  void bIn();
  // The subquery node of EXISTS; 30116 when the operand is none.
  TNVLExprNodeSubquery* SubqueryOperand(int32_t index) const;
  void Between();
  // NULL, or the Boolean.
  void SetResult(bool value) {
    const uint16_t raw = value ? 0xFFFF : 0;
    FValue.SetData(&raw, 2, bftLogical, true);
  }
  void NegateResult() {
    if (!FValue.GetIsNull()) FValue.SetDataAsBoolean(!FValue.GetDataAsBoolean());
  }

  TNVLVariant FOperandValue{bftLogical};
  TNVLVariant FTemp1;
  TNVLVariant FTemp2;
  TNVLVariant FTemp3;
};

// =, <>, >, <, >=, <= between two operands; TRUE or FALSE, never NULL
// (NVLExpressionsLogical.cpp).
class TNVLExprNodeComparison : public TNVLExprNode {
 public:
  TNVLExprNodeComparison(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> left, std::unique_ptr<TNVLExprNode> right,
                         bool rawNullResult, bool caseInsensitive, bool partialCompare);
  // value op ALL / ANY (subquery): `right` is the subquery node.
  TNVLExprNodeComparison(TNVLDataOperator op, TNVLQuantifier quantifier, std::unique_ptr<TNVLExprNode> left,
                         std::unique_ptr<TNVLExprNode> right, bool rawNullResult, bool caseInsensitive,
                         bool partialCompare);

  bool RawNullResult() const { return FRawNullResult; }
  TNVLQuantifier Quantifier() const { return FQuantifier; }

  void PatchWideStrings() override;
  TNVLVariant& GetDataValue() override;

  // Index-scan planning and join keys (NVLExpressionsIndexScan.cpp).
  bool CanUseIndex(int32_t columnNo, TNVLSearchCondition searchCondition, TNVLIndexDef* indexDef,
                   int32_t sessionID) override;
  void AddAsIndexScanCondition(TNVLScanSearchConditionArray& conditions, TNVLIndexDef* indexDef,
                               TNVLExpression* expression) override;
  void ExtendIndexScanCondition(TNVLScanSearchCondition& condition, TNVLIndexDef* indexDef,
                                TNVLExpression* expression) override;
  bool IsJoinCondition(TNVLAO* ao1, TNVLAO* ao2) override;
  // The column operand (the one inside UPPER or LOWER; the later operand wins)
  // and the constant operand; `caseFunction` tells that the column sits in
  // UPPER or LOWER. The comparison itself is left as it is.
  void GetFieldAndConstNodes(TNVLExprNodeField*& field, TNVLExprNode*& constant, bool& caseFunction,
                             bool& fieldIsRight);

 private:
  // A column of a fixed-size numeric type against a present constant of the
  // same type: answered from the record buffer without filling holders.
  // Found by PatchWideStrings, which runs after every binding.
  bool TryBufferCompare(bool& result);
  bool Decide(int c) const;

  bool FRawNullResult;
  TNVLQuantifier FQuantifier = qUNDEFINED;
  TNVLExprNodeField* FBufferField = nullptr;
  TNVLExprNodeConst* FBufferConst = nullptr;
  TNVLBaseFieldType FBufferType = bftUnknown;
  bool FBufferFieldLeft = true;
  TNVLVariant FQuantifiedValue;  // the left value of a quantified comparison
};

// The engine's parsed expression: one tree of nodes, the parser of search
// conditions and value expressions, and the storage layer's expression interface
// (NVLExpressionsFacade.cpp, the grammar in NVLExpressionsParser.cpp). It is
// installed as the storage layer's ExpressionFactory when the library loads.
class TNVLSQLExpression : public TNVLExpression {
 public:
  TNVLSQLExpression();
  explicit TNVLSQLExpression(std::unique_ptr<TNVLExprNode> node);
  ~TNVLSQLExpression() override;

  // Deepest nesting of parentheses, NOT, CASE, function calls and chained "*"
  // and "/" that a text may have; deeper input raises 30656.
  static constexpr int32_t MaxNesting = 200;

  void Clear();
  bool IsEmpty() override;
  bool IsField() const;
  void GetFieldInfo(std::string& tableName, std::string& fieldName) const;
  void AddNode(TNVLExprNode* node) override;
  void AddAndMoveNodesFromExpression(TNVLSQLExpression& other);
  void MoveAndNodesToRoot();
  // The tree; a change made through it is followed by AssignCursor.
  TNVLExprNode* Root() const { return FRootNode.get(); }

  // ---- parse entry points ----
  void ParseForFilter(TNVLCursor* cursor, const std::string& filterText, bool caseInsensitive,
                      bool partialCompare) override;
  void ParseForLocate(TNVLCursor* cursor, const std::string& keyFields, const vcl::Variant& keyValues,
                      bool caseInsensitive, bool partialKey) override;
  void ParseForIsAnyRecordMatchCondition(TNVLCursor* cursor, const std::string& fieldName, TNVLDataOperator op,
                                         const TNVLVariant& value) override;
  // A search condition from the lexer's current token; the lexer is left on the
  // first token not used. `cursor`, when given, binds the column references.
  void ParseForBooleanExpression(TNVLLexer& lexer, TNVLCursor* cursor = nullptr);
  // One value expression from the lexer's current token; the root stays empty
  // when none is found.
  void ParseForValueExpression(TNVLLexer& lexer, TNVLCursor* cursor = nullptr);

  // ---- evaluation ----
  // The root's holder (NULL turned into FALSE unless keepNull); null without root.
  TNVLVariant* GetValue(bool keepNull);
  bool GetResult() override;
  bool IsAggregated();
  void Init();
  void Accumulate();
  TNVLAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  bool CanBeUsedInGroupBy(const std::string& groupByFields);

  // ---- binding ----
  // Column references read the operator's current row (NVLExpressionsOperators.cpp).
  void AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor);
  // Moves the conjuncts that `ao` can evaluate into its filter, first into its
  // inputs when `recurse` (never below an outer join); what stays was not placed.
  void ApplyFilterParts(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool recurse, bool resultColumnLookup);
  void AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void AssignCursorBuffer(uint8_t* buffer, bool outer) override;

  // ---- index scans (NVLExpressionsIndexScan.cpp) ----
  // A conjunct leaves the expression (RemoveExtractedNodes) only when the scan
  // guarantees it; otherwise the index narrows the scan and the conjunct is
  // still tested on every record.
  void CreateIndexScanConditions(TNVLIndexDefs& indexDefs, TNVLScanSearchConditionArray& conditions,
                                 int32_t sessionID) override;
  bool ExtendMultiFieldIndexCondition(TNVLScanSearchCondition& condition, TNVLIndexDef& indexDef) override;
  void RemoveExtractedNodes(TNVLScanSearchConditionArray& conditions, int32_t chosenA, int32_t chosenB) override;
  // Moves the equalities between a column of `ao1` and one of `ao2` into the
  // two key lists (in written order); the number of pairs.
  int32_t ExtractJoinConditions(TNVLAO* ao1, TNVLAO* ao2, TNVLFields& fields1, TNVLFields& fields2);

  // The declared type of an SQL type name; aftUnknown when there is none.
  static TNVLAdvancedFieldType GetFieldType(const std::string& typeName);
  // The ';'-separated names, trimmed and upper-cased; a trailing ';' adds none.
  static void FillFieldNames(std::vector<std::string>& list, const std::string& names);

  static TNVLExpression* Make() { return new TNVLSQLExpression(); }

  // Set by the SQL statement before parsing: the query's database and InMemory
  // setting, which LASTAUTOINC addresses, and the query data set in which
  // subqueries run. Without a data set a subquery is refused (30657).
  std::string DatabaseName;
  bool InMemory = false;
  TNVLDataSet* DataSet = nullptr;

 private:
  class TParser;
  void FinishParse();

  // The column references of a tree made only of connectives, predicates,
  // comparisons, columns and constants: AssignCursorBuffer sets their buffer
  // directly. Collected when the tree is bound, dropped when it changes.
  void CollectBufferFields();
  void ForgetBufferFields() { FBufferFieldsKnown = false; }

  std::unique_ptr<TNVLExprNode> FRootNode;
  std::vector<TNVLExprNodeField*> FBufferFields;
  bool FBufferFieldsKnown = false;
  TNVLCursor* FCursor = nullptr;
  bool FCaseInsensitive = false;
  bool FPartialCompare = false;
  bool FRawNullResult = true;
  bool FInFilter = false;
};

}  // namespace nvl
