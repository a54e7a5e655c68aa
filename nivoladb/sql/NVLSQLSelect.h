// Unit NVLSQLSelect: one SELECT block (SELECT ... FROM ... WHERE ...
// GROUP BY ... HAVING ... ORDER BY ...) and its compilation into the
// relational-algebra operators.
//
// Grammar:
//   SELECT [ALL | DISTINCT] [TOP n [, m]] select-list [INTO target]
//   FROM table-reference {, table-reference} [WHERE condition]
//   [GROUP BY column {, column}] [HAVING condition]
//   [ORDER BY order-item {, order-item}]
// FROM is required. TOP n delivers n rows from row m (1-based, 1 by default);
// n is an integer or parameter within 0 .. 2^31 - 1, m within 1 .. 2^31 - 1.
// TOP 0 delivers no rows.
//
// Aliases of the select list in ON, WHERE and HAVING: a name that is a column
// of the FROM tables stays that column; otherwise the alias of a plain column
// item stands for that column (the first item with the alias, in one pass).
// Aliases of computed items are not visible there. HAVING without GROUP BY
// groups the whole input as one group when it holds an aggregate, and is
// refused (20244) when it does not.
//
// DISTINCT holds whether the result is live or a materialized copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

class TNVLSQLExpression;

// Where the text of a clause begins in the statement's lexer, so that it is
// parsed again from the statement's own tokens: the subqueries in it keep
// their place in that lexer. Start < 0 for none.
struct TNVLTokenSpan {
  int32_t CommandNo = -1;
  int32_t Start = -1;
  bool Empty() const { return Start < 0; }
};

// One item of a FROM clause: a table, a join of two items or a subquery.
class TNVLTableReference {
 public:
  TNVLTableReference() = default;
  ~TNVLTableReference();
  TNVLTableReference(const TNVLTableReference&) = delete;
  TNVLTableReference& operator=(const TNVLTableReference&) = delete;

  // Turns the reference into a join in place: its current contents move into
  // a new reference that becomes the left side (with its children, condition,
  // list and subquery), `right` the right one. The names and alias stay on the
  // join.
  void MakeJoin(std::unique_ptr<TNVLTableReference> right, TNVLJoinType joinType,
                std::unique_ptr<TNVLSQLExpression> onCondition, std::unique_ptr<vcl::TStringList> usingColumns,
                bool natural);
  // A subquery: the query expression at the lexer's current token.
  void MakeSubQuery(TNVLLexer* lexer, TNVLDataSet* dataSet);

  TNVLTableType FKind = attTable;
  std::string FDatabaseName;  // before "."; a database file for a table
  std::string FTableName;
  std::string FAlias;
  std::string FPassword;
  bool FInMemory = false;
  bool FNatural = false;
  TNVLJoinType FJoinType = ajtCross;
  std::unique_ptr<TNVLTableReference> FLeft;
  std::unique_ptr<TNVLTableReference> FRight;
  std::unique_ptr<vcl::TStringList> FUsingColumns;
  std::unique_ptr<TNVLSQLExpression> FOnCondition;
  std::unique_ptr<TNVLSQLCursorCommand> FSubquery;
  // The ON condition's text, parsed again for every build.
  TNVLTokenSpan FOnTokens;
};

class TNVLSQLSelect : public TNVLSQLCursorCommand {
 public:
  // Parses the SELECT from the lexer's current token; the lexer is left on the
  // first token after it.
  TNVLSQLSelect(TNVLLexer* lexer, TNVLDataSet* dataSet);
  ~TNVLSQLSelect() override;

  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TNVLAO> BuildAOTree(TNVLDataSet* dataSet, bool requestLive, TNVLAO* parentAO,
                                      TNVLCursor* parentCursor, bool allowUnapplied) override;

  std::string GetDefaultDatabaseName() const;
  bool GetDisableTempFiles() const;

  bool Distinct() const { return FDistinct; }
  int32_t TopCount() const { return FTopCount; }
  int32_t TopFirstRow() const { return FTopFirstRow; }
  bool SelectStar() const { return FSelectStar; }
  const std::vector<TNVLSelectListItem>& SelectList() const { return FSelectList; }
  int32_t TableRefCount() const { return static_cast<int32_t>(FTableRefs.size()); }
  const TNVLTableReference& TableRef(int32_t index) const { return *FTableRefs.at(static_cast<size_t>(index)); }
  TNVLSQLExpression* Where() const { return FWhere.get(); }
  const TNVLFields& GroupBy() const { return *FGroupBy; }
  TNVLSQLExpression* Having() const { return FHaving.get(); }

 private:
  // ---- parsing
  void ParseTop();
  int32_t TopValue(int32_t errorCode, int32_t lowest);
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  // A primary and the joins that follow it.
  std::unique_ptr<TNVLTableReference> ParseTableReference(int32_t errorCode);
  // A table, a subquery or a parenthesized reference, with its alias.
  std::unique_ptr<TNVLTableReference> ParseTablePrimary(int32_t errorCode);
  void ParseJoins(TNVLTableReference& ref);
  // Whether MEMORY at the current token marks the table after it in-memory
  // (rather than being the table's name).
  bool MemoryMarksTable() const;
  std::unique_ptr<TNVLSQLExpression> NewExpression() const;
  std::unique_ptr<TNVLSQLExpression> ParseCondition();

  // ---- building
  std::unique_ptr<TNVLAO> CreateAO(TNVLTableReference& ref, TNVLAO* parentAO, TNVLCursor* parentCursor,
                                   bool allowUnapplied);
  // The plain column items whose alias is no column of `inputs`.
  std::vector<TNVLSelectListItem> VisibleAliases(const std::vector<TNVLAO*>& inputs) const;
  void ReplaceAliases(TNVLSQLExpression* expression, const std::vector<TNVLAO*>& inputs) const;
  // The expressions of a select-list copy until the operators take them: an
  // operator that takes one clears the item's pointer, and what is left in the
  // items is freed here.
  struct TLentExpressions {
    ~TLentExpressions();
    std::vector<std::unique_ptr<TNVLSQLExpression>> Owned;
    const std::vector<TNVLSelectListItem>* List = nullptr;
  };
  // A copy of the select list for one build: each expression item gets an
  // expression of its own, parsed again.
  std::vector<TNVLSelectListItem> SelectListCopy(TLentExpressions& lent);

  bool FDistinct = false;
  int32_t FTopCount = -1;
  int32_t FTopFirstRow = -1;
  bool FSelectStar = false;
  std::vector<TNVLSelectListItem> FSelectList;  // expressions owned by FExpressions
  std::vector<std::unique_ptr<TNVLSQLExpression>> FExpressions;
  std::vector<std::unique_ptr<TNVLTableReference>> FTableRefs;
  std::unique_ptr<TNVLSQLExpression> FWhere;
  std::unique_ptr<TNVLFields> FGroupBy;
  std::unique_ptr<TNVLSQLExpression> FHaving;
  bool FSubqueryConditionsLeft = false;
  // Inside the NULL-supplying input of an outer join while the FROM is built:
  // a WHERE condition then tests the padded rows too and is no join key there.
  int32_t FNullSupplyingDepth = 0;
  // Building hands expressions to the operators, which own them from then on:
  // every build parses its own copies again from the statement's tokens at
  // the places kept here (one per select item, none for a plain column).
  std::vector<TNVLTokenSpan> FItemTokens;
  TNVLTokenSpan FWhereTokens;
  TNVLTokenSpan FHavingTokens;
  // The expression at `tokens` parsed again; null for none. The lexer's
  // command and token position are kept.
  std::unique_ptr<TNVLSQLExpression> Reparse(const TNVLTokenSpan& tokens, bool condition) const;
  // The text that begins at token `start` of the current command.
  TNVLTokenSpan TokensFrom(int32_t start) const;
};

// The query expression that starts at the lexer's current token: every SELECT
// statement, and every subquery of FROM, is one: a TNVLSQLUnion, unless a test
// installs a maker of its own.
using TNVLQueryExpressionMaker = std::unique_ptr<TNVLSQLCursorCommand> (*)(TNVLLexer* lexer, TNVLDataSet* dataSet);
extern TNVLQueryExpressionMaker QueryExpressionMaker;
std::unique_ptr<TNVLSQLCursorCommand> NewQueryExpression(TNVLLexer* lexer, TNVLDataSet* dataSet);

}  // namespace nvl
