// Query expressions: the grammar of set operations over SELECTs and their
// compilation into set operators.
#include "nivoladb/sql/NVLSQLUnion.h"

#include <utility>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLSelect.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

namespace {
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";

std::unique_ptr<TNVLSQLCursorCommand> MakeSelect(TNVLLexer* lexer, TNVLDataSet* dataSet) {
  return std::make_unique<TNVLSQLSelect>(lexer, dataSet);
}
}  // namespace

// ParsePrimary makes its SELECT leaves through this variable, so assigning another maker changes
// the SELECTs parsed afterwards.
TNVLSelectMaker NVLSelectMaker = MakeSelect;

// ---------------------------------------------------------------------------
// TNVLQueryExprNode
// ---------------------------------------------------------------------------

TNVLQueryExprNode::TNVLQueryExprNode(TNVLQueryExprNode& other)
    : FNodeType(other.FNodeType),
      FLeft(std::move(other.FLeft)),
      FRight(std::move(other.FRight)),
      FAll(other.FAll),
      FCorresponding(other.FCorresponding),
      FCorrespondingColumns(std::move(other.FCorrespondingColumns)),
      FSelect(std::move(other.FSelect)) {
  // This constructor takes a non-const reference and moves the contents out of its source. The
  // resets leave the source as an empty select node, so its type doesn't claim children that have
  // gone.
  other.FNodeType = qetSelect;
  other.FAll = false;
  other.FCorresponding = false;
}

TNVLQueryExprNode::~TNVLQueryExprNode() = default;

// Turns this node into an operator in place, with its former contents as the left operand. The
// caller's pointer to the root stays valid, and repeated calls nest to the left: A UNION B EXCEPT
// C becomes EXCEPT(UNION(A, B), C).
void TNVLQueryExprNode::AddNode(TNVLQueryExprType nodeType, std::unique_ptr<TNVLQueryExprNode> right,
                                std::unique_ptr<vcl::TStringList> columns, bool corresponding, bool all) {
  // This must run before the assignments below. It moves the old operand out of this node, and
  // afterwards the new child would pick up the new right side and options instead.
  FLeft = std::make_unique<TNVLQueryExprNode>(*this);
  FRight = std::move(right);
  FSelect.reset();
  FNodeType = nodeType;
  FCorrespondingColumns = std::move(columns);
  FCorresponding = corresponding;
  FAll = all;
}

// An operator node needs both subtrees applied. A missing child or SELECT counts as applied, so an
// emptied node doesn't block the answer.
bool TNVLQueryExprNode::AllConditionsApplied() const {
  if (FNodeType == qetSelect) return !FSelect || FSelect->AllConditionsApplied();
  return (!FLeft || FLeft->AllConditionsApplied()) && (!FRight || FRight->AllConditionsApplied());
}

bool TNVLQueryExprNode::HasInto() const {
  if (FNodeType == qetSelect) return FSelect && !FSelect->IntoTableName().empty();
  return (FLeft && FLeft->HasInto()) || (FRight && FRight->HasInto());
}

// ---------------------------------------------------------------------------
// TNVLSQLUnion
// ---------------------------------------------------------------------------

TNVLSQLUnion::TNVLSQLUnion(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLCursorCommand(lexer, dataSet) {
  Parse();
}

TNVLSQLUnion::~TNVLSQLUnion() = default;

void TNVLSQLUnion::Parse() {
  GetCurrentToken();
  FRoot = ParseQueryExpression();
  ParseOrderByClause();
  // Parentheses add no node, so a lone SELECT in parentheses still has a select root and may keep
  // its INTO. Below a set operator, an INTO at any depth is refused.
  if (FRoot->FNodeType != qetSelect) {
    if (FRoot->HasInto())
      throw ENVLException(20272,
                          "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
                          "union select ...) instead");
    return;
  }
  // A single SELECT writes its INTO target through this statement.
  const TNVLSQLCursorCommand& select = *FRoot->FSelect;
  FIntoTableName = select.IntoTableName();
  FIntoDatabaseName = select.IntoDatabaseName();
  FIntoMemory = select.IntoMemory();
  FIntoImmediate = select.IntoImmediate();
}

// UNION, EXCEPT and MINUS share the lowest precedence and group from left to right. Operands come
// from ParseTerm, so INTERSECT binds tighter: A UNION B INTERSECT C becomes UNION(A, INTERSECT(B,
// C)).
std::unique_ptr<TNVLQueryExprNode> TNVLSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TNVLQueryExprNode> node = ParseTerm();
  while (IsReservedWord(FToken, rwUNION) || IsReservedWord(FToken, rwEXCEPT) || IsReservedWord(FToken, rwMINUS)) {
    const TNVLQueryExprType type = IsReservedWord(FToken, rwUNION) ? qetUnion : qetExcept;
    GetNextToken();
    // Fresh for each operator, since ParseOperatorOptions sets only what it finds. In A UNION ALL
    // B UNION C the second UNION must not inherit ALL.
    bool all = false, corresponding = false;
    std::unique_ptr<vcl::TStringList> columns;
    ParseOperatorOptions(all, corresponding, columns);
    node->AddNode(type, ParseTerm(), std::move(columns), corresponding, all);
  }
  return node;
}

std::unique_ptr<TNVLQueryExprNode> TNVLSQLUnion::ParseTerm() {
  std::unique_ptr<TNVLQueryExprNode> node = ParsePrimary();
  while (IsReservedWord(FToken, rwINTERSECT)) {
    GetNextToken();
    bool all = false, corresponding = false;
    std::unique_ptr<vcl::TStringList> columns;
    ParseOperatorOptions(all, corresponding, columns);
    node->AddNode(qetIntersect, ParsePrimary(), std::move(columns), corresponding, all);
  }
  return node;
}

// A parenthesis restarts at the lowest precedence, which lets (A UNION B) INTERSECT C override the
// usual grouping.
std::unique_ptr<TNVLQueryExprNode> TNVLSQLUnion::ParsePrimary() {
  if (FToken.TokenType == tktLeftParenthesis) {
    GetNextToken();
    std::unique_ptr<TNVLQueryExprNode> node = ParseQueryExpression();
    if (FToken.TokenType == tktRightParenthesis) GetNextToken();
    return node;
  }
  if (!IsReservedWord(FToken, rwSELECT))
    throw ENVLException(30194, kTokenExpected, {std::string("SELECT"), FToken.Text, FToken.LineNum, FToken.ColumnNum});
  auto node = std::make_unique<TNVLQueryExprNode>();
  node->FSelect = NVLSelectMaker(FLexer, FDataSet);
  // The SELECT was parsed by another object on the same lexer, so FToken here is still the SELECT
  // keyword. Reading it again lets the callers' loops see the set operator or parenthesis that
  // follows.
  GetCurrentToken();
  return node;
}

// ALL must come before CORRESPONDING; in the other order ALL is left for the operand parser, which
// raises 30194. Without BY, `columns` stays null.
void TNVLSQLUnion::ParseOperatorOptions(bool& all, bool& corresponding, std::unique_ptr<vcl::TStringList>& columns) {
  if (IsReservedWord(FToken, rwALL)) {
    all = true;
    GetNextToken();
  }
  if (!IsReservedWord(FToken, rwCORRESPONDING)) return;
  corresponding = true;
  GetNextToken();
  if (!IsReservedWord(FToken, rwBY)) return;
  GetNextToken();
  if (FToken.TokenType != tktLeftParenthesis)
    throw ENVLException(30193, kTokenExpected, {std::string("("), FToken.Text, FToken.LineNum, FToken.ColumnNum});
  GetNextToken();
  ParseColumnList(columns);
  if (FToken.TokenType == tktRightParenthesis) GetNextToken();
}

bool TNVLSQLUnion::AllConditionsApplied() { return !FRoot || FRoot->AllConditionsApplied(); }

std::unique_ptr<TNVLAO> TNVLSQLUnion::BuildAOTree(TNVLDataSet* dataSet, bool requestLive, TNVLAO* parentAO,
                                                  TNVLCursor* parentCursor, bool allowUnapplied) {
  // Kept in a member because BuildAO recurses without a data set parameter and its SELECT leaves
  // need one. It must be set before the call below.
  FBuildDataSet = dataSet;
  std::unique_ptr<TNVLAO> tree = BuildAO(*FRoot, requestLive, parentAO, parentCursor, allowUnapplied);
  // Ordering goes on the root of the finished tree, so it covers the combined result and not a
  // single operand.
  ApplyOrderBy(tree.get());
  return tree;
}

// Builds bottom-up: a SELECT leaf returns its own operator tree, and a set operator wraps the
// trees of its two operands. The caller's `requestLive` matters only when the node is a SELECT,
// because operands are requested with true.
std::unique_ptr<TNVLAO> TNVLSQLUnion::BuildAO(TNVLQueryExprNode& node, bool requestLive, TNVLAO* parentAO,
                                              TNVLCursor* parentCursor, bool allowUnapplied) {
  if (node.FNodeType == qetSelect)
    return node.FSelect->BuildAOTree(FBuildDataSet, requestLive, parentAO, parentCursor, allowUnapplied);
  std::unique_ptr<TNVLAO> left = BuildAO(*node.FLeft, true, parentAO, parentCursor, allowUnapplied);
  std::unique_ptr<TNVLAO> right = BuildAO(*node.FRight, true, parentAO, parentCursor, allowUnapplied);
  const TNVLUnionType type = node.FNodeType == qetUnion       ? autUnion
                             : node.FNodeType == qetIntersect ? autIntersect
                                                              : autExcept;
  TNVLFields columns;
  if (node.FCorrespondingColumns) {
    for (int32_t i = 0; i < node.FCorrespondingColumns->Count(); ++i) {
      TNVLSelectListItem item;
      item.FieldName = node.FCorrespondingColumns->Get(i);
      columns.Append(item);
    }
  }
  // The operator takes a duplicate-removal flag, the opposite of ALL: UNION passes true, UNION ALL
  // false. A null column list means no BY list was given, and FCorresponding then tells plain
  // CORRESPONDING from none.
  return std::make_unique<TNVLAOUnion>(std::move(left), std::move(right), type, parentAO, parentCursor,
                                       node.FCorresponding, !node.FAll,
                                       node.FCorrespondingColumns ? &columns : nullptr);
}

}  // namespace nvl
