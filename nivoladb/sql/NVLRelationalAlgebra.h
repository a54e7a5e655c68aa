// Unit NVLRelationalAlgebra: the relational-algebra operators a SELECT is
// compiled into.
//
// An operator exposes columns (TNVLFieldLink), is iterated with First / Next /
// GetEof and answers column references (FieldExists, GetFieldValue). A leaf
// (TNVLAOTable) reads a live base table with its filter installed on the
// table's cursor; every other operator writes its rows once into a temporary
// result table of "TEMP" when it is executed (DoMaterialize) and from then on is
// read like a table.
//
// Column resolution:
//  - a leaf with an alias answers only to its alias, one without to its table
//    name;
//  - an unqualified name that two inputs have is ambiguous (10313), never
//    silently the first one;
//  - an operator's own computed column answers to its name only when no input
//    column has that name.
//
// The sources are NVLRelationalAlgebra.cpp (the base), NVLRelationalAlgebraTables.cpp
// (the leaf and the table-expression operator) and NVLRelationalAlgebraMaterialize.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLTypes.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Lists.h"

namespace nvl {

class TNVLTable;
class TNVLDatabase;

// A text value read from a record buffer spans its whole column: cut at the
// first zero character, where the column's text ends.
void TrimStringValue(TNVLVariant& value);

// One item of a select list, a join key list or a GROUP BY list. Expression is
// lent: the operator column that takes it (SetResultFields) becomes its owner
// and clears the item's pointer; an expression left in an item stays the
// caller's.
struct TNVLSelectListItem {
  std::string TableName;  // qualifier (table name or alias), empty when none
  bool AllFields = false; // "*" or "T.*"
  std::string FieldName;
  bool IsExpression = false;
  TNVLSQLExpression* Expression = nullptr;
  std::string Pseudonym;  // the AS alias
};

class TNVLFields {
 public:
  std::vector<TNVLSelectListItem> Items;
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void Append(const TNVLSelectListItem& item) { Items.push_back(item); }
};

class TNVLAO;

// One output column of an operator.
struct TNVLFieldLink {
  std::string FieldName;
  std::string DisplayName;
  TNVLAdvancedFieldType DataType = aftUnknown;
  int32_t Precision = 0;
  int32_t Size = 0;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
  TNVLAO* LinkedAO = nullptr;         // the child read from
  TNVLTable* LinkedTable = nullptr;   // the table read from
  bool Hidden = true;
  int32_t FieldNo = 0;                // column in LinkedAO or field in LinkedTable
  bool IsExpression = false;
  bool IsAggregated = false;
  std::unique_ptr<TNVLSQLExpression> Expression;  // owned when IsExpression
};

class TNVLAO {
 public:
  virtual ~TNVLAO();
  TNVLAO(const TNVLAO&) = delete;
  TNVLAO& operator=(const TNVLAO&) = delete;

  // ---- iteration
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalGetEof() { return false; }
  virtual int64_t InternalGetRecordCount();
  virtual void First();
  virtual void Next();
  virtual bool GetEof();
  virtual int64_t GetRecordCount();

  virtual void SetFieldNames();
  virtual void Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor);
  // Moves the expressions it turns into columns out of the items.
  virtual void SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool distinct);
  // The number of columns that answer to (fieldName, tableName); their numbers
  // are appended to `found` when given.
  virtual int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                              std::vector<int32_t>* found, bool keepHidden, bool visibleOnly);
  virtual void SetIndex(const std::string& fieldNames, const std::string& descFields,
                        const std::string& caseInsFields);

  // ---- settings made before Execute
  // Takes `expression`; a second filter is AND-merged into the first.
  void SetFilter(std::unique_ptr<TNVLSQLExpression> expression);
  void SetResultTable(bool inMemory, bool createDirectly, const std::string& tableName,
                      const std::string& databaseName);
  void SetTopRowCount(int64_t firstRowNo, int32_t rowCount);
  void ApplyDistinct(const std::string& fieldList);

  // ---- column access
  void GetFieldValue(TNVLVariant& value, int32_t columnNo, bool allowHidden);
  std::string GetFieldName(int32_t columnNo, bool ownName);
  std::string GetFieldNameByColumnName(const std::string& name) const;
  std::string GetFieldNameByColumnNo(int32_t columnNo) const { return FieldLinks.at(columnNo).FieldName; }
  std::string GetFieldNameByVisibleNumber(int32_t no) const;
  int32_t GetFieldNoByVisibleNumber(int32_t no) const { return VisibleFields.at(no); }
  TNVLAdvancedFieldType GetFieldType(int32_t columnNo) const;
  int32_t GetFieldSize(int32_t columnNo) const;
  int32_t GetFieldPrecision(int32_t columnNo) const;

  // ---- table services over the whole tree
  virtual bool OpenTables();
  virtual bool CloseTables();
  virtual bool LockTables();
  virtual bool UnlockTables();

  // ---- order and DISTINCT
  void CreateResultIndexLists(bool clear);
  void FreeResultIndexLists();
  void InternalSetIndex(bool freeLists);
  void InternalSetDistinct();
  static void ConvertIndexFieldNamesToLists(const std::string& fieldNames, const std::string& descFields,
                                            const std::string& caseInsFields, vcl::TStringList& nameList,
                                            vcl::TStringList& directionList, vcl::TStringList& caseList);
  static void ConvertListsToIndexFieldNames(std::string& fieldNames, std::string& descFields,
                                            std::string& caseInsFields, const vcl::TStringList& nameList,
                                            const vcl::TStringList& directionList, const vcl::TStringList& caseList);

  // ---- materialisation (NVLRelationalAlgebraMaterialize.cpp)
  void DoMaterialize();
  void CreateIndexForMaterialize(bool asDefinition, std::string& indexName);
  static void ReplaceInIndexAliasesToFields(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames,
                                            vcl::TStringList& orderFieldNames);

  // A join that pads rows of one input (conditions are not pushed below it).
  virtual bool IsOuterJoin() const { return false; }
  // A subquery of FROM seen from its query (conditions are not pushed below it).
  virtual bool IsDerivedTable() const { return false; }

  int32_t FieldCount() const { return static_cast<int32_t>(FieldLinks.size()); }
  bool HasOrder() const { return OrderFieldNames && OrderFieldNames->Count() > 0; }

  // ---- state
  bool IsRoot = false;
  bool IsTable = false;
  bool IsGroupBy = false;
  std::unique_ptr<TNVLSQLExpression> Filter;
  int64_t TopRowCount = -1;
  int64_t FirstRowNo = -1;
  bool HasSelectList = false;
  std::string ResultTableName;
  bool ResultInMemory = false;
  bool CreateResultTableDirectly = false;
  std::string ResultDatabaseName;
  std::string AOTableName;
  std::string AOAlias;
  bool Materialized = true;
  TNVLTable* ResultTable = nullptr;  // owned
  std::vector<int32_t> VisibleFields;
  std::vector<TNVLFieldLink> FieldLinks;
  bool PadLeft = false;
  bool PadRight = false;
  bool Distinct = false;
  std::string DistinctFieldNames;
  int32_t DistinctFieldCount = 0;
  std::vector<int32_t> DistinctFieldNos;
  std::unique_ptr<vcl::TStringList> OrderFieldNames;
  std::unique_ptr<vcl::TStringList> OrderDirections;
  std::unique_ptr<vcl::TStringList> OrderCaseModes;
  bool HasExpressionColumns = false;
  bool TablesLocked = false;
  bool DisableTempFiles = false;
  std::unique_ptr<TNVLAO> LeftAO;
  std::unique_ptr<TNVLAO> RightAO;

 protected:
  TNVLAO() = default;
  // Construction shared by every operator; takes the children.
  void InternalCreate(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, const std::string& tableName,
                      const std::string& alias);
  // Whether the qualifier names this leaf: its alias when it has one, else its
  // table name.
  bool AnswersToTableName(const std::string& tableName) const;
  // Whether a column still has a source to read: a materialised input keeps
  // only the columns that were needed of it.
  bool ColumnReadable(int32_t columnNo) const;
  const TNVLFieldLink& Link(int32_t columnNo, int32_t code) const;
  // A hidden column reading input column c, with its name (the display name
  // when `displayName` and the input has a select list), type and BLOB settings.
  static TNVLFieldLink LinkToInput(TNVLAO& input, int32_t c, bool displayName);
  // `name`, or, when one of the first `columnCount` columns has it, the name
  // extended until none has it: "_1", then the next counter value appended
  // (ID, ID_1, ID_12). Stored column names of an operator are unique; display
  // names need not be.
  std::string FreeFieldName(const std::string& name, int32_t columnCount) const;
  // A value the operator holds for a column linked to an input, read instead of
  // the input's current row; false when it holds none.
  virtual bool HeldValue(TNVLVariant&, int32_t) { return false; }
  // Run by Execute once both inputs are executed, before the operator is
  // materialised.
  virtual void InputsExecuted() {}
  // Column `copy` was added by SetResultFields as a second result column
  // reading what column `source` reads.
  virtual void ColumnCopied(int32_t /*source*/, int32_t /*copy*/) {}

 private:
  void CreateTableForMaterialize(vcl::TStringList& fieldNames, vcl::TStringList& displayNames);
  void FillTableForMaterialize();
  void FinalizeMaterialize(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames);
  void DeleteResultTable() noexcept;
  // Gives the left input the order when every order column reads one of its
  // columns; false when it cannot.
  bool OrderInput();

  static std::string AnswerKey(const std::string& fieldName, const std::string& tableName, bool visibleOnly);

  bool FTopDeferred = false;
  std::string FReservedName;  // the temporary table name held for this operator
  // The columns the inputs gave for each name asked of this operator while it
  // had them, by AnswerKey. A materialised operator has dropped its inputs and
  // answers from here: a correlated subquery run while an enclosing operator
  // is being filled still finds the outer columns it found when it was placed.
  std::map<std::string, std::vector<int32_t>> FInputAnswers;
};

// The leaf: one base table, read live through its filtered cursor.
class TNVLAOTable : public TNVLAO {
 public:
  // 10303 when the table cannot be opened. A non-empty databaseFileName opens
  // that file through a database component of its own.
  TNVLAOTable(const std::string& tableName, const std::string& alias, const std::string& databaseName,
              const std::string& databaseFileName, const std::string& sessionName, bool disableTempFiles,
              bool inMemory, const std::string& password);
  ~TNVLAOTable() override;

  void Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool distinct) override;

  TNVLDatabase* ExternalDatabase() const { return FDatabase; }

 private:
  TNVLDatabase* FDatabase = nullptr;  // owned
};

// A pass-through over one input: re-exposes the input's visible columns so a
// new select list can be applied; executing it materialises that list.
class TNVLAOTableExpr : public TNVLAO {
 public:
  explicit TNVLAOTableExpr(std::unique_ptr<TNVLAO> input);

  void InternalFirst() override { LeftAO->First(); }
  void InternalNext() override { LeftAO->Next(); }
  bool InternalGetEof() override { return LeftAO->GetEof(); }
  int64_t InternalGetRecordCount() override { return LeftAO->GetRecordCount(); }
};

// A subquery of FROM under its alias: the subquery's result columns answer to
// their result names, qualified by the alias or not at all; the tables inside
// the subquery are not visible through it.
class TNVLAODerivedTable : public TNVLAOTableExpr {
 public:
  TNVLAODerivedTable(std::unique_ptr<TNVLAO> input, const std::string& alias);

  int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                      std::vector<int32_t>* found, bool keepHidden, bool visibleOnly) override;
  bool IsDerivedTable() const override { return true; }
};

// GROUP BY and aggregates over one input (NVLRelationalAlgebraGroupBy.cpp).
// The input is ordered on the group fields; a group ends where the input's
// group values differ from the group's first record, whose values the
// operator holds while the group's row is current. NULL group values form one
// group. Without group fields the whole input is one group and one row.
class TNVLAOGroupBy : public TNVLAO {
 public:
  // 20245 for a GROUP BY item that names no column (an alias of an aggregate
  // included).
  TNVLAOGroupBy(std::unique_ptr<TNVLAO> input, const TNVLFields* groupFields,
                const std::vector<TNVLSelectListItem>& selectList);

  // Never applies DISTINCT itself. 20269, 10341 and 10342 for select items
  // that are neither aggregates nor group fields.
  void SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool distinct) override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override { return GroupEof; }
  int64_t InternalGetRecordCount() override { return LeftAO ? LeftAO->GetRecordCount() : 0; }

  bool NoGroupFields = true;
  std::vector<int32_t> GroupFieldNos;
  std::string GroupFieldNames;

 protected:
  bool HeldValue(TNVLVariant& value, int32_t columnNo) override;

 private:
  void InitAggregates();
  void Accumulate();
  void HoldRow();
  // Whether the input's current record belongs to the held group (10340).
  bool SameGroup();

  bool FirstStep = false;
  bool GroupEof = false;
  bool FHolding = false;
  std::vector<std::unique_ptr<TNVLVariant>> FHeld;
  std::unique_ptr<TNVLVariant> FCurrent;
};


// A join of two inputs (NVLRelationalAlgebraJoin.cpp): every pair whose keys
// are equal (a NULL key equals nothing) and that passes the ON condition; an
// outer join adds each unmatched row of its preserved side(s) once, with the
// other side NULL. The join's WHERE filter applies when it is materialised.
//
// Strategy, chosen when the inputs have been executed: INNER and FULL joins put
// the input with fewer rows on the left. With keys whose types order alike on
// both sides (numbers with numbers, text with text, otherwise one type), both
// inputs are read through temporary indexes on their keys and merged: the
// driving input is read once and the scanned input forward, going back only to
// the first record of the current key group when the next driving record has
// the same key, so the scanned input moves at most (rows of both) + (pairs
// with equal keys) times. Other joins read the scanned input from its first
// row for every driving row; keys are then compared in their common type.
class TNVLAOJoin : public TNVLAO {
 public:
  // 10330, 10331, 10332 and 10334 for key lists that do not pair two inputs'
  // columns. Takes the ON condition. `usingKeys` marks the key lists as a
  // USING list: each left item is looked up in the left input only and each
  // right item in the right one, and the pairs are joined columns (below).
  TNVLAOJoin(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, TNVLJoinType joinType, bool natural,
             const TNVLFields* leftKeyFields, const TNVLFields* rightKeyFields,
             std::unique_ptr<TNVLSQLExpression> onCondition, bool usingKeys = false);

  void Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override { return JoinEof; }
  int64_t InternalGetRecordCount() override;
  bool IsOuterJoin() const override { return IsOuter; }
  // An unqualified name of a joined column pair (NATURAL or USING) is one
  // column: the left copy for INNER and LEFT joins, the right copy for RIGHT
  // joins, and for FULL joins a column of its own that reads the copy that is
  // not NULL. "*" still shows both copies.
  int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                      std::vector<int32_t>* found, bool keepHidden, bool visibleOnly) override;

  bool IsNatural = false;
  bool IsUsing = false;
  bool IsCross = false;
  bool IsOuter = false;
  bool IsInner = false;
  TNVLJoinType JoinType = ajtCross;
  std::vector<int32_t> LeftKeys;
  std::vector<int32_t> RightKeys;
  std::unique_ptr<TNVLSQLExpression> OnCondition;
  bool JoinEof = false;
  bool HasKeys = false;
  // Set by Execute: the inputs were swapped by size; the join merges ordered
  // inputs rather than nesting loops.
  bool InputsSwapped = false;
  bool UsesMerge = false;
  // Moves of the scanned input (first, next and returns to a key group) during
  // the last run of a merge.
  int64_t ScannedMoves = 0;

 protected:
  bool HeldValue(TNVLVariant& value, int32_t columnNo) override;
  void InputsExecuted() override;
  void ColumnCopied(int32_t source, int32_t copy) override;

 private:
  // Whether the current pair's keys are equal (10328).
  bool KeysEqual();
  bool Matches();
  void Step();
  // One step of the nested loops or of the merge: false once the driving input
  // has ended without another row.
  bool NestedStep();
  bool MergeStep();
  // The nested loops' walk over the scanned input, from the rows kept on the
  // first walk when FKeepScannedRows.
  bool ScannedAtEnd();
  void KeepScannedRow();
  void ScannedFirst();
  void ScannedNext();
  // Whether the merge may be used, and if so the inputs ordered for it.
  bool PrepareMerge();
  // The driving record's key against the scanned record's, in the driving
  // record's view: < 0 when the scanned key is greater (10328).
  int32_t CompareDrivingToScanned();
  // Reads the driving record's key; false when a part of it is NULL.
  bool ReadDrivingKey();
  void MoveScanned();
  void MarkScannedMatched();
  bool OnHolds();
  TNVLAO* Driving() const { return JoinType == ajtRightOuter ? RightAO.get() : LeftAO.get(); }
  TNVLAO* Scanned() const { return JoinType == ajtRightOuter ? LeftAO.get() : RightAO.get(); }
  const std::vector<int32_t>& DrivingKeys() const { return JoinType == ajtRightOuter ? RightKeys : LeftKeys; }
  const std::vector<int32_t>& ScannedKeys() const { return JoinType == ajtRightOuter ? LeftKeys : RightKeys; }
  void PadScanned() { (JoinType == ajtRightOuter ? PadLeft : PadRight) = true; }
  void PadDriving() { (JoinType == ajtRightOuter ? PadRight : PadLeft) = true; }
  // The key pair that an unqualified reference to both `a` and `b` names, or -1.
  int32_t JoinedPair(int32_t a, int32_t b) const;
  // The column of a FULL join that reads the non-NULL copy of joined pair `pair`.
  int32_t CoalescedColumn(int32_t pair);

  bool FKeysResolved = false;
  bool FUnmatchedPass = false;  // the FULL join's pass over unmatched right rows
  bool FPassStarted = false;
  bool FNewDriving = false;
  bool FMoveDriving = false;
  bool FDrivingMatched = false;
  bool FDrivingNull = false;
  int64_t FScanIndex = 0;
  std::vector<bool> FScannedMatched;
  bool FKeepScannedRows = false;
  bool FScannedRowsKept = false;
  std::vector<std::vector<uint8_t>> FScannedRows;  // bookmarks
  std::unique_ptr<TNVLVariant> FLeftValue, FRightValue;
  // Merge state: the driving record's key, and the first scanned record of the
  // key group last found (its key, bookmark and position).
  std::vector<std::unique_ptr<TNVLVariant>> FDrivingKey, FGroupKey;
  bool FGroupValid = false;
  std::vector<uint8_t> FGroupStart;
  int64_t FGroupStartIndex = 0;
  // Columns of FULL joins reading the non-NULL copy of a joined pair: column
  // number -> pair number.
  std::vector<std::pair<int32_t, int32_t>> FCoalesced;
};

// UNION, INTERSECT and EXCEPT of two query results, with or without ALL,
// pairing columns by position, by name (CORRESPONDING) or by a name list
// (CORRESPONDING BY) (NVLRelationalAlgebraUnion.cpp). A result column has the
// common type of its pair and the larger size; rows are compared with NULLs
// equal to each other, case-sensitive. INTERSECT ALL keeps min(m, n) copies of
// a row, EXCEPT ALL max(m - n, 0). The inputs are executed on construction and
// read into memory when the operator is materialised.
class TNVLAOUnion : public TNVLAO {
 public:
  // `distinct` is true without ALL; `fieldList` is the CORRESPONDING BY list
  // or null. 10337, 10338, 10339 for pairings that give no columns or differ in
  // count; 10335 for a compared column that cannot be compared (a BLOB, bytes
  // or GUID outside UNION ALL, or two types without a common one).
  TNVLAOUnion(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, TNVLUnionType unionType,
              TNVLAO* outerAO, TNVLCursor* outerCursor, bool corresponding, bool distinct,
              const TNVLFields* fieldList);

  void Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) override;
  void InternalFirst() override;
  void InternalNext() override { ++FRow; }
  bool InternalGetEof() override { return FRow >= FRows.size(); }
  int64_t InternalGetRecordCount() override { return static_cast<int64_t>(FRows.size()); }

  TNVLUnionType UnionType = autUnion;
  bool UnionAll = false;
  std::vector<int32_t> LeftKeys;   // the inputs' column numbers of each pair
  std::vector<int32_t> RightKeys;

 protected:
  bool HeldValue(TNVLVariant& value, int32_t columnNo) override;

 private:
  using TRowValues = std::vector<std::unique_ptr<TNVLVariant>>;
  void ReadInput(TNVLAO& input, const std::vector<int32_t>& columns, std::vector<TRowValues>& rows);

  std::vector<TRowValues> FRows;
  size_t FRow = 0;
};

// Pass-through under TOP n / TOP n,m: the limit set by SetTopRowCount is
// applied when it is materialised, over its input's order.
class TNVLAOSQLTopRowCount : public TNVLAO {
 public:
  explicit TNVLAOSQLTopRowCount(std::unique_ptr<TNVLAO> input);

  void InternalFirst() override { LeftAO->First(); }
  void InternalNext() override { LeftAO->Next(); }
  bool InternalGetEof() override { return LeftAO->GetEof(); }
  int64_t InternalGetRecordCount() override { return LeftAO->GetRecordCount(); }
};

}  // namespace nvl
