// Unit NVLSQLUnion: query expressions, one or more SELECTs combined by UNION,
// EXCEPT (MINUS) and INTERSECT, with an optional ORDER BY for the whole.
//
// Every SELECT the processor runs is a query expression, also a single one
// (a tree of one leaf), and so are the subqueries of FROM and of expressions.
// INTERSECT binds tighter than UNION and EXCEPT; operators of one level group
// from the left. An ORDER BY after the last SELECT of a set operation belongs
// to that SELECT; the statement's own ORDER BY follows a closing parenthesis,
// as in (A UNION B) ORDER BY x.
#pragma once

#include <cstdint>
#include <memory>

#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/types/NVLTypes.h"
#include "platform/classes/Lists.h"

namespace nvl {

// Makes the SELECT block of a leaf: a statement parsed from the lexer's
// SELECT, which leaves the lexer on the first token after it. The default
// makes a TNVLSQLSelect; a test may install its own.
using TNVLSelectMaker = std::unique_ptr<TNVLSQLCursorCommand> (*)(TNVLLexer* lexer,
                                                                              TNVLDataSet* dataSet);
extern TNVLSelectMaker NVLSelectMaker;

// One node of a query expression: a leaf holding a SELECT, or a set operation
// over two operands.
class TNVLQueryExprNode {
 public:
  // A leaf without a SELECT.
  TNVLQueryExprNode() = default;
  // Takes over every field of `other`, which is left an empty leaf.
  explicit TNVLQueryExprNode(TNVLQueryExprNode& other);
  TNVLQueryExprNode(const TNVLQueryExprNode&) = delete;
  TNVLQueryExprNode& operator=(const TNVLQueryExprNode&) = delete;
  ~TNVLQueryExprNode();

  // Turns this node into a set node in place: its current contents become the
  // left operand, `right` the right one.
  void AddNode(TNVLQueryExprType nodeType, std::unique_ptr<TNVLQueryExprNode> right,
               std::unique_ptr<vcl::TStringList> columns, bool corresponding, bool all);

  bool AllConditionsApplied() const;
  // Whether a leaf's SELECT has an INTO table.
  bool HasInto() const;

  TNVLQueryExprType FNodeType = qetSelect;
  std::unique_ptr<TNVLQueryExprNode> FLeft;
  std::unique_ptr<TNVLQueryExprNode> FRight;
  bool FAll = false;
  bool FCorresponding = false;
  std::unique_ptr<vcl::TStringList> FCorrespondingColumns;
  // The SELECT of a leaf (one SELECT block); null in a set node.
  std::unique_ptr<TNVLSQLCursorCommand> FSelect;
};

class TNVLSQLUnion : public TNVLSQLCursorCommand {
 public:
  // Parses the query expression from the lexer's current token.
  TNVLSQLUnion(TNVLLexer* lexer, TNVLDataSet* dataSet);
  ~TNVLSQLUnion() override;

  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TNVLAO> BuildAOTree(TNVLDataSet* dataSet, bool requestLive, TNVLAO* parentAO,
                                      TNVLCursor* parentCursor, bool allowUnapplied) override;

  const TNVLQueryExprNode* Root() const { return FRoot.get(); }

 private:
  std::unique_ptr<TNVLQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TNVLQueryExprNode> ParseTerm();
  std::unique_ptr<TNVLQueryExprNode> ParsePrimary();
  // [ALL] [CORRESPONDING [BY (columns)]] after a set operator.
  void ParseOperatorOptions(bool& all, bool& corresponding, std::unique_ptr<vcl::TStringList>& columns);
  std::unique_ptr<TNVLAO> BuildAO(TNVLQueryExprNode& node, bool requestLive, TNVLAO* parentAO,
                                  TNVLCursor* parentCursor, bool allowUnapplied);

  std::unique_ptr<TNVLQueryExprNode> FRoot;
};

}  // namespace nvl
