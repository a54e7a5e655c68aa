/*
 * Parses a SELECT into table references, select items and conditions, and later turns these into a
 * tree of relational operators. Parsing runs once, during construction, and records where each
 * condition and computed item starts in the lexer. BuildAOTree parses those places again on each
 * call, because building uses the conditions up and hands expressions to the operators. It then
 * stacks joins, WHERE, grouping, HAVING, ordering and TOP from the bottom up. The parser and the
 * expressions share one lexer, so FToken must be read again after an expression or a subquery has
 * moved it.
 */
#include "nivoladb/sql/NVLSQLSelect.h"

#include <cmath>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

constexpr TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString};
constexpr TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// A table may also start with a parenthesis, which opens a subquery or a parenthesised join.
// Keywords are let through because SELECT and MEMORY are keywords, and a keyword can serve as a
// table name.
constexpr TTokenTypes kTableStartTypes{tktString,       tktQuotedString,   tktBracketedString,
                                       tktReservedWord, tktLeftParenthesis};
constexpr TTokenTypes kKeywordTypes{tktReservedWord};

// This format takes the expected token as an extra first argument, so it belongs with
// RaiseExpected. The other three take just the found text, line and column and go with
// RaiseAtToken or GetNextToken.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";

bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

}  // namespace

// Settles who deletes the expressions of one build. One that a list item still points to was not
// taken over and dies with Owned; the others are released without deletion, since deleting them
// here would free them under the operator that holds them. The list must therefore still exist
// when this runs.
TNVLSQLSelect::TLentExpressions::~TLentExpressions() {
  // An expression that no item points to any more belongs to an operator.
  for (std::unique_ptr<TNVLSQLExpression>& expression : Owned) {
    bool held = false;
    if (List)
      for (const TNVLSelectListItem& item : *List)
        if (item.Expression == expression.get()) held = true;
    if (!held) static_cast<void>(expression.release());
  }
}

TNVLQueryExpressionMaker QueryExpressionMaker = nullptr;

// A maker set in QueryExpressionMaker takes precedence; with none set, a nested query is parsed as
// a union expression, so it goes through that class rather than directly through this one.
std::unique_ptr<TNVLSQLCursorCommand> NewQueryExpression(TNVLLexer* lexer, TNVLDataSet* dataSet) {
  return QueryExpressionMaker ? QueryExpressionMaker(lexer, dataSet) : std::make_unique<TNVLSQLUnion>(lexer, dataSet);
}

// ===========================================================================
// TNVLTableReference
// ===========================================================================

TNVLTableReference::~TNVLTableReference() = default;

// Turns this node into the join in place, so that references to it stay valid: its former content
// moves into a new left child. For A JOIN B JOIN C the first call gives (A, B) and the second ((A,
// B), C). Table name and alias are copied, not cleared, so a join node keeps the names of its
// leftmost table unless an alias replaces them; CreateAO relies on these for USING.
void TNVLTableReference::MakeJoin(std::unique_ptr<TNVLTableReference> right, TNVLJoinType joinType,
                                  std::unique_ptr<TNVLSQLExpression> onCondition,
                                  std::unique_ptr<vcl::TStringList> usingColumns, bool natural) {
  auto left = std::make_unique<TNVLTableReference>();
  left->FKind = FKind;
  left->FDatabaseName = FDatabaseName;
  left->FTableName = FTableName;
  left->FAlias = FAlias;
  left->FPassword = FPassword;
  left->FInMemory = FInMemory;
  left->FNatural = FNatural;
  left->FJoinType = FJoinType;
  left->FLeft = std::move(FLeft);
  left->FRight = std::move(FRight);
  left->FUsingColumns = std::move(FUsingColumns);
  left->FOnCondition = std::move(FOnCondition);
  left->FSubquery = std::move(FSubquery);
  left->FOnTokens = FOnTokens;
  FOnTokens = TNVLTokenSpan();
  FKind = attJoinedTable;
  FLeft = std::move(left);
  FRight = std::move(right);
  FJoinType = joinType;
  FOnCondition = std::move(onCondition);
  FUsingColumns = std::move(usingColumns);
  FNatural = natural;
}

// The nested statement parses itself while it is constructed and moves the shared lexer past its
// text. The caller's FToken is stale afterwards and has to be read again.
void TNVLTableReference::MakeSubQuery(TNVLLexer* lexer, TNVLDataSet* dataSet) {
  FKind = attSubQuery;
  FSubquery = NewQueryExpression(lexer, dataSet);
}

// ===========================================================================
// TNVLSQLSelect: parsing
// ===========================================================================

TNVLSQLSelect::TNVLSQLSelect(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLSQLCursorCommand(lexer, dataSet), FGroupBy(std::make_unique<TNVLFields>()) {
  // Must stay in this constructor's body: Parse writes into FGroupBy, which the initializer list
  // has just created, and a call from the base constructor would not reach this class's Parse.
  Parse();
}

// FAO is a base class member and would otherwise be destroyed after this class's own members,
// FExpressions among them.
TNVLSQLSelect::~TNVLSQLSelect() {
  // The operators go before the expressions their columns may still read.
  FAO.reset();
}

std::string TNVLSQLSelect::GetDefaultDatabaseName() const { return FDataSet ? FDataSet->DatabaseName() : ""; }

// The data set of the latest build has priority over the one given at construction. Without a data
// set or a database the answer is false.
bool TNVLSQLSelect::GetDisableTempFiles() const {
  const TNVLDataSet* query = FBuildDataSet ? FBuildDataSet : FDataSet;
  return query && query->Database() ? query->Database()->DisableTempFiles : false;
}

std::unique_ptr<TNVLSQLExpression> TNVLSQLSelect::NewExpression() const {
  auto expression = std::make_unique<TNVLSQLExpression>();
  if (FDataSet) {
    expression->DatabaseName = FDataSet->DatabaseName();
    expression->InMemory = FDataSet->InMemory();
    expression->DataSet = FDataSet;
  }
  return expression;
}

// Stores a start but no end, because the expression parser finds the end by itself when it reads
// the span again. The start has to be taken before the expression is parsed, as the lexer stands
// behind it afterwards.
TNVLTokenSpan TNVLSQLSelect::TokensFrom(int32_t start) const {
  TNVLTokenSpan span;
  span.CommandNo = FLexer->GetCurrentCommandNo();
  span.Start = start;
  return span;
}

// Makes a fresh expression from recorded tokens, since a build empties conditions and gives
// expressions away. An empty span, meaning that the clause was absent, yields null. Although the
// method is const, it moves the shared lexer; the guard puts command and token back even when
// parsing throws. The lexer must still hold the same text at this point.
std::unique_ptr<TNVLSQLExpression> TNVLSQLSelect::Reparse(const TNVLTokenSpan& tokens, bool condition) const {
  if (tokens.Empty()) return nullptr;
  struct TRestore {
    TNVLLexer* L;
    int32_t Command, Token;
    ~TRestore() {
      if (L->SetCurrentCommandNo(Command)) L->SetCurrentTokenNo(Token);
    }
  } restore{FLexer, FLexer->GetCurrentCommandNo(), FLexer->GetCurrentTokenNo()};
  FLexer->SetCurrentCommandNo(tokens.CommandNo);
  FLexer->SetCurrentTokenNo(tokens.Start);
  std::unique_ptr<TNVLSQLExpression> expression = NewExpression();
  if (condition)
    expression->ParseForBooleanExpression(*FLexer);
  else
    expression->ParseForValueExpression(*FLexer);
  return expression;
}

// Expects the lexer on the first token of the condition. The expression parser moves the lexer but
// not FToken, hence the GetCurrentToken call; the copy in `start` lets the error name the place
// where the condition should have begun.
std::unique_ptr<TNVLSQLExpression> TNVLSQLSelect::ParseCondition() {
  std::unique_ptr<TNVLSQLExpression> expression = NewExpression();
  const TToken start = FToken;
  expression->ParseForBooleanExpression(*FLexer);
  GetCurrentToken();
  if (expression->IsEmpty())
    throw ENVLException(30160, "Expression expected, but '%s' found at line %d, column %d",
                        {start.Text, start.LineNum, start.ColumnNum});
  return expression;
}

// The clauses are accepted in one fixed order, and each step leaves FToken on the first token it
// did not use. A clause out of order is therefore not recognised: HAVING before GROUP BY leaves
// GROUP unread.
void TNVLSQLSelect::Parse() {
  if (FToken.TokenType == tktNone) throw ENVLException(30155, "Blank SQL command");
  if (!IsKeyword(rwSELECT)) RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
  // With an empty type set every token is accepted, so the one possible failure is the end of the
  // command. That raises 30161; the code passed here merely has to differ from -1.
  GetNextToken(TTokenTypes{}, 30160, "");
  if (IsKeyword(rwALL)) {
    GetNextToken(TTokenTypes{}, 30160, "");
  } else if (IsKeyword(rwDISTINCT)) {
    FDistinct = true;
    GetNextToken(TTokenTypes{}, 30160, "");
  }
  if (IsKeyword(rwTOP)) ParseTop();
  ParseSelectList();
  if (IsKeyword(rwINTO)) ParseInto();
  if (!IsKeyword(rwFROM)) RaiseExpected(30184, kTokenExpected, "FROM");
  ParseFrom();
  if (IsKeyword(rwWHERE)) {
    GetNextToken(TTokenTypes{}, 30160, "");
    const int32_t start = FLexer->GetCurrentTokenNo();
    FWhere = ParseCondition();
    FWhereTokens = TokensFrom(start);
  }
  if (IsKeyword(rwGROUP)) {
    GetNextToken(TTokenTypes{}, 30185, "");
    if (!IsKeyword(rwBY)) RaiseExpected(30185, kTokenExpected, "BY");
    GetNextToken(TTokenTypes{}, 10409, "");
    ParseFieldList(*FGroupBy);
  }
  if (IsKeyword(rwHAVING)) {
    GetNextToken(TTokenTypes{}, 30160, "");
    const int32_t start = FLexer->GetCurrentTokenNo();
    FHaving = ParseCondition();
    FHavingTokens = TokensFrom(start);
  }
  // Without ORDER nothing is consumed. Whatever follows the statement, such as the closing
  // parenthesis of a subquery, stays current in the lexer for the code that constructed this
  // object.
  ParseOrderByClause();
}

// Steps past TOP or the comma, then takes an integer literal or a non-null numeric parameter with
// a whole value: a parameter of 3.0 gives 3, while 3.5 raises errorCode. Values below `lowest` or
// above 2147483647 raise it too. A further token must follow the number.
int32_t TNVLSQLSelect::TopValue(int32_t errorCode, int32_t lowest) {
  GetNextToken(TTokenTypes{}, errorCode, "");
  int64_t value = -1;
  bool valid = false;
  if (FToken.TokenType == tktInt) {
    const std::string& text = FToken.Text;
    // Ten digits at most keep std::stoll within range: 9999999999 still converts and is then
    // refused by the INT32_MAX check below.
    valid = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    if (valid) value = std::stoll(text);
  } else if (FToken.TokenType == tktParameter && FToken.ParamValue && !FToken.ParamValue->GetIsNull()) {
    const TNVLVariant& param = *FToken.ParamValue;
    if (param.IsNumericDataType()) {
      const double d = param.GetDataAsDouble();
      if (std::isfinite(d) && d == std::floor(d) && d >= -1.0 && d <= 2147483647.0) {
        value = static_cast<int64_t>(d);
        valid = true;
      }
    }
  }
  if (!valid || value < lowest || value > INT32_MAX) RaiseAtToken(errorCode, kIntegerExpected);
  GetNextToken(TTokenTypes{}, 30160, "");
  return static_cast<int32_t>(value);
}

void TNVLSQLSelect::ParseTop() {
  // The count comes first and may be 0; the optional second number is the first row and starts at
  // 1. TOP 10, 5 sets FTopCount to 10 and FTopFirstRow to 5.
  FTopCount = TopValue(30158, 0);
  if (FToken.TokenType == tktComma) FTopFirstRow = TopValue(30159, 1);
}

void TNVLSQLSelect::ParseSelectList() {
  // The lexer delivers the star as an ordinary string token. A bare star is the whole list: in
  // SELECT *, a the comma stays current and Parse raises 30184 because it expects FROM.
  if (FToken.TokenType == tktString && FToken.Text == "*") {
    FSelectStar = true;
    GetNextToken();
    return;
  }
  for (;;) {
    const TToken start = FToken;
    const int32_t startNo = FLexer->GetCurrentTokenNo();
    std::unique_ptr<TNVLSQLExpression> expression = NewExpression();
    expression->ParseForValueExpression(*FLexer);
    GetCurrentToken();
    if (expression->IsEmpty())
      throw ENVLException(30160, "Expression expected, but '%s' found at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
    TNVLSelectListItem item;
    TNVLTokenSpan tokens;
    // A plain column is kept by name and its expression is dropped at the end of this pass. With
    // t.* the field name is "*", which marks the item as all fields of t.
    if (expression->IsField()) {
      expression->GetFieldInfo(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == "*";
    } else {
      item.IsExpression = true;
      // The item holds a bare pointer while FExpressions owns the object. Moving the unique_ptr
      // does not move the expression itself, so the pointer stays valid.
      item.Expression = expression.get();
      FExpressions.push_back(std::move(expression));
      tokens = TokensFrom(startNo);
    }
    if (IsKeyword(rwAS)) {
      GetNextToken(kNameTypes, 30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
      item.Pseudonym = FToken.Text;
      // The alias was checked by the call before, but the step past it raises nothing at the end
      // of the command; the missing FROM is then reported by Parse.
      GetNextToken();
    } else if (kNameTypes.Contains(FToken.TokenType)) {
      item.Pseudonym = FToken.Text;
      GetNextToken();
    }
    FSelectList.push_back(item);
    // FItemTokens runs parallel to FSelectList, with an empty span for a plain column, because
    // SelectListCopy looks up both by the same index.
    FItemTokens.push_back(std::move(tokens));
    if (FToken.TokenType != tktComma) return;
    GetNextToken(TTokenTypes{}, 30160, "");
  }
}

// MEMORY directly after INTO is taken as the marker without looking ahead, unlike in FROM, and
// IMMEDIATE is recognised just behind it. A name followed by a dot turns out to be the database,
// so it moves to FIntoDatabaseName and the next name becomes the table.
void TNVLSQLSelect::ParseInto() {
  GetNextToken(kNameOrKeywordTypes, 30165, kTableNameExpected);
  if (IsKeyword(rwMEMORY)) {
    FIntoMemory = true;
    GetNextToken(kNameOrKeywordTypes, 30165, kTableNameExpected);
    if (IsKeyword(rwIMMEDIATE)) {
      FIntoImmediate = true;
      GetNextToken(kNameOrKeywordTypes, 30165, kTableNameExpected);
    }
  }
  FIntoTableName = FToken.Text;
  GetNextToken();
  if (FToken.TokenType == tktDot) {
    FIntoDatabaseName = FIntoTableName;
    GetNextToken(kNameOrKeywordTypes, 30166, kTableNameExpected);
    FIntoTableName = FToken.Text;
    GetNextToken();
  }
}

void TNVLSQLSelect::ParseFrom() {
  GetNextToken(kTableStartTypes, 30180, kTableNameExpected);
  FTableRefs.push_back(ParseTableReference(30180));
  while (FToken.TokenType == tktComma) {
    GetNextToken(kTableStartTypes, 30181, kTableNameExpected);
    FTableRefs.push_back(ParseTableReference(30181));
  }
}

std::unique_ptr<TNVLTableReference> TNVLSQLSelect::ParseTableReference(int32_t errorCode) {
  std::unique_ptr<TNVLTableReference> ref = ParseTablePrimary(errorCode);
  ParseJoins(*ref);
  return ref;
}

// Decides by one token of lookahead, consuming nothing, whether MEMORY is a marker or a table's
// own name. In FROM MEMORY t it marks t; in FROM MEMORY, t or FROM MEMORY WHERE it is the name. An
// alias for such a table needs AS, since FROM MEMORY m reads m as the table.
bool TNVLSQLSelect::MemoryMarksTable() const {
  if (!IsKeyword(rwMEMORY)) return false;
  TToken next;
  if (!FLexer->LookNextToken(next)) return false;
  if (kNameTypes.Contains(next.TokenType)) return true;
  if (next.TokenType != tktReservedWord) return false;
  // A keyword that may follow a table: MEMORY is then the table's name.
  static constexpr TReservedWord kAfterTable[] = {rwAS,   rwPASSWORD, rwWHERE,  rwGROUP,   rwHAVING, rwORDER,
                                                  rwJOIN, rwINNER,    rwLEFT,   rwRIGHT,   rwFULL,   rwCROSS,
                                                  rwNATURAL, rwON,    rwUSING,  rwUNION,   rwEXCEPT, rwINTERSECT};
  for (TReservedWord word : kAfterTable)
    if (next.ReservedWord == word) return false;
  return true;
}

std::unique_ptr<TNVLTableReference> TNVLSQLSelect::ParseTablePrimary(int32_t errorCode) {
  if (IsKeyword(rwSELECT)) {
    auto ref = std::make_unique<TNVLTableReference>();
    ref->MakeSubQuery(FLexer, FDataSet);
    GetCurrentToken();
    return ref;
  }
  if (FToken.TokenType == tktLeftParenthesis) {
    GetNextToken(TTokenTypes{}, 30179, "");
    if (!kTableStartTypes.Contains(FToken.TokenType))
      RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
    std::unique_ptr<TNVLTableReference> ref = ParseTableReference(30179);
    if (FToken.TokenType == tktRightParenthesis) GetNextToken();
    std::string alias;
    // An alias behind the parenthesis replaces one given inside: (t a) b is known as b.
    if (CheckPseudonym(alias)) ref->FAlias = alias;
    return ref;
  }
  if (!kNameOrKeywordTypes.Contains(FToken.TokenType)) RaiseAtToken(errorCode, kTableNameExpected);
  auto ref = std::make_unique<TNVLTableReference>();
  ref->FInMemory = FDataSet && FDataSet->InMemory();
  if (MemoryMarksTable()) {
    ref->FInMemory = true;
    GetNextToken();
  }
  ref->FTableName = FToken.Text;
  GetNextToken();
  if (FToken.TokenType == tktDot) {
    ref->FDatabaseName = ref->FTableName;
    GetNextToken(kNameOrKeywordTypes, errorCode, kTableNameExpected);
    ref->FTableName = FToken.Text;
    GetNextToken();
  }
  std::string alias;
  if (CheckPseudonym(alias)) ref->FAlias = alias;
  if (IsKeyword(rwPASSWORD)) {
    GetNextToken(TTokenTypes{tktQuotedString}, 30178,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    ref->FPassword = FToken.Text;
    GetNextToken();
  }
  return ref;
}

// Each pass folds one join into `ref`, so the node always stands for everything read so far.
// `keyword` records that a join word was consumed; from then on JOIN is required, whereas without
// it another keyword such as WHERE simply ends the chain unread.
void TNVLSQLSelect::ParseJoins(TNVLTableReference& ref) {
  for (;;) {
    if (FToken.TokenType != tktReservedWord) return;
    TNVLJoinType joinType = ajtInner;
    bool natural = false;
    bool keyword = false;
    if (IsKeyword(rwCROSS)) {
      joinType = ajtCross;
      keyword = true;
      GetNextToken(kKeywordTypes, 30168, kUnexpectedToken);
    } else {
      if (IsKeyword(rwNATURAL)) {
        natural = true;
        keyword = true;
        GetNextToken(kKeywordTypes, 30169, kUnexpectedToken);
      }
      bool outerAllowed = natural;
      if (IsKeyword(rwINNER)) {
        keyword = true;
        outerAllowed = false;
        GetNextToken(kKeywordTypes, 30170, kUnexpectedToken);
      } else if (IsKeyword(rwLEFT)) {
        joinType = ajtLeftOuter;
        keyword = outerAllowed = true;
        GetNextToken(kKeywordTypes, 30171, kUnexpectedToken);
      } else if (IsKeyword(rwRIGHT)) {
        joinType = ajtRightOuter;
        keyword = outerAllowed = true;
        GetNextToken(kKeywordTypes, 30172, kUnexpectedToken);
      } else if (IsKeyword(rwFULL)) {
        joinType = ajtFullOuter;
        keyword = outerAllowed = true;
        GetNextToken(kKeywordTypes, 30173, kUnexpectedToken);
      }
      // OUTER is accepted but changes nothing: the join type has already been set by the word
      // before it.
      if (outerAllowed && IsKeyword(rwOUTER)) GetNextToken(kKeywordTypes, 30174, kUnexpectedToken);
    }
    if (!IsKeyword(rwJOIN)) {
      if (keyword) RaiseExpected(30175, kTokenExpected, "JOIN");
      return;
    }
    GetNextToken(kTableStartTypes, 30176, kTableNameExpected);
    // The right side is one primary: chains nest to the left.
    std::unique_ptr<TNVLTableReference> right = ParseTablePrimary(30176);
    std::unique_ptr<TNVLSQLExpression> on;
    std::unique_ptr<vcl::TStringList> usingColumns;
    TNVLTokenSpan onTokens;
    if (IsKeyword(rwON)) {
      GetNextToken(TTokenTypes{}, 30160, "");
      const int32_t start = FLexer->GetCurrentTokenNo();
      on = ParseCondition();
      onTokens = TokensFrom(start);
    } else if (IsKeyword(rwUSING)) {
      GetNextToken(TTokenTypes{}, 30167, "");
      if (FToken.TokenType != tktLeftParenthesis) RaiseExpected(30167, kTokenExpected, "(");
      GetNextToken(TTokenTypes{}, 10408, "");
      ParseColumnList(usingColumns);
      if (FToken.TokenType == tktRightParenthesis) GetNextToken();
    }
    ref.MakeJoin(std::move(right), joinType, std::move(on), std::move(usingColumns), natural);
    // Has to follow MakeJoin, which moves the previous tokens to the left child and clears them
    // here. Set earlier, this condition would end up on the wrong join.
    ref.FOnTokens = std::move(onTokens);
  }
}

// ===========================================================================
// TNVLSQLSelect: building
// ===========================================================================

bool TNVLSQLSelect::AllConditionsApplied() {
  return !FSubqueryConditionsLeft && (!FWhere || FWhere->IsEmpty()) && (!FHaving || FHaving->IsEmpty());
}

// Gives each computed item its own newly parsed expression, so operators can take these over while
// the statement's originals remain for the next build. The copies belong to `lent`, whose List the
// caller still has to set.
std::vector<TNVLSelectListItem> TNVLSQLSelect::SelectListCopy(TLentExpressions& lent) {
  std::vector<TNVLSelectListItem> list = FSelectList;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].IsExpression) continue;
    std::unique_ptr<TNVLSQLExpression> copy = Reparse(FItemTokens[i], false);
    list[i].Expression = copy.get();
    lent.Owned.push_back(std::move(copy));
  }
  return list;
}

// Collects the aliases of plain columns that conditions may use. In SELECT a AS x ... WHERE x > 1
// the x stands for a, but if an input has a real field x, that field wins and the alias is left
// out.
std::vector<TNVLSelectListItem> TNVLSQLSelect::VisibleAliases(const std::vector<TNVLAO*>& inputs) const {
  std::vector<TNVLSelectListItem> visible;
  for (const TNVLSelectListItem& item : FSelectList) {
    if (item.IsExpression || item.AllFields || item.Pseudonym.empty()) continue;
    bool real = false;
    for (TNVLAO* input : inputs)
      if (input && input->FieldExists(item.Pseudonym, "", false, nullptr, true, false) > 0) real = true;
    if (!real) visible.push_back(item);
  }
  return visible;
}

void TNVLSQLSelect::ReplaceAliases(TNVLSQLExpression* expression, const std::vector<TNVLAO*>& inputs) const {
  if (FSelectStar || !expression || !expression->Root()) return;
  const std::vector<TNVLSelectListItem> visible = VisibleAliases(inputs);
  if (visible.empty()) return;
  expression->Root()->ReplacePseudonyms(visible);
}

std::unique_ptr<TNVLAO> TNVLSQLSelect::CreateAO(TNVLTableReference& ref, TNVLAO* parentAO, TNVLCursor* parentCursor,
                                                bool allowUnapplied) {
  TNVLDataSet& query = *FBuildDataSet;
  switch (ref.FKind) {
    case attTable:
      return std::make_unique<TNVLAOTable>(ref.FTableName, ref.FAlias, query.DatabaseName(), ref.FDatabaseName,
                                           query.SessionName(), GetDisableTempFiles(),
                                           ref.FInMemory || query.InMemory(), ref.FPassword);
    case attSubQuery: {
      // Passing true for requestLive keeps a nested select from adding its final copy of the table
      // rows, as the result is wrapped in a derived table anyway.
      std::unique_ptr<TNVLAO> ao =
          ref.FSubquery->BuildAOTree(FBuildDataSet, true, parentAO, parentCursor, allowUnapplied);
      // Remembered so that AllConditionsApplied can report to the enclosing query that a condition
      // further down still waits for it.
      if (!ref.FSubquery->AllConditionsApplied()) FSubqueryConditionsLeft = true;
      return std::make_unique<TNVLAODerivedTable>(std::move(ao), ref.FAlias);
    }
    case attJoinedTable:
      break;
  }
  // Builds one input and counts how deep it lies under sides that an outer join may fill with
  // nulls. The guard lowers the count again even when building throws.
  auto side = [&](TNVLTableReference& input, bool nullSupplying) {
    struct TDepth {
      int32_t& Depth;
      bool On;
      ~TDepth() {
        if (On) --Depth;
      }
    } depth{FNullSupplyingDepth, nullSupplying};
    if (nullSupplying) ++FNullSupplyingDepth;
    return CreateAO(input, parentAO, parentCursor, allowUnapplied);
  };
  std::unique_ptr<TNVLAO> left =
      side(*ref.FLeft, ref.FJoinType == ajtRightOuter || ref.FJoinType == ajtFullOuter);
  std::unique_ptr<TNVLAO> right =
      side(*ref.FRight, ref.FJoinType == ajtLeftOuter || ref.FJoinType == ajtFullOuter);
  const bool outer = ref.FJoinType == ajtLeftOuter || ref.FJoinType == ajtRightOuter || ref.FJoinType == ajtFullOuter;
  const bool cross = ref.FJoinType == ajtCross;
  std::unique_ptr<TNVLSQLExpression> on = Reparse(ref.FOnTokens, true);
  ReplaceAliases(on.get(), {left.get(), right.get()});
  TNVLFields leftKeys, rightKeys;
  if (!ref.FNatural && !cross) {
    if (ref.FUsingColumns) {
      // If the left side is itself a join, this is the name of its leftmost table, or the alias of
      // the parenthesised join.
      const std::string leftName = ref.FLeft->FAlias.empty() ? ref.FLeft->FTableName : ref.FLeft->FAlias;
      const std::string rightName = ref.FRight->FAlias.empty() ? ref.FRight->FTableName : ref.FRight->FAlias;
      for (int32_t i = 0; i < ref.FUsingColumns->Count(); ++i) {
        TNVLSelectListItem l, r;
        l.FieldName = r.FieldName = ref.FUsingColumns->Get(i);
        l.TableName = leftName;
        r.TableName = rightName;
        leftKeys.Append(l);
        rightKeys.Append(r);
      }
    } else {
      if (on) on->ExtractJoinConditions(left.get(), right.get(), leftKeys, rightKeys);
      // WHERE equalities may become join keys for inner joins outside null-supplying sides. In A
      // LEFT JOIN (B JOIN C) WHERE B.x = C.x, using the condition inside the parentheses would
      // merely empty the right side and keep A's rows with nulls, while WHERE has to drop those
      // rows.
      if (!outer && FWhere && FNullSupplyingDepth == 0)
        FWhere->ExtractJoinConditions(left.get(), right.get(), leftKeys, rightKeys);
    }
  }
  std::unique_ptr<TNVLSQLExpression> handed;
  // What remains of an outer join's ON goes into the join, because it decides which rows match; as
  // a filter above, it would remove the rows filled with nulls. For other joins it is applied as a
  // filter, and a remainder raises 20270.
  if (outer && on && !on->IsEmpty()) handed = std::move(on);
  auto join = std::make_unique<TNVLAOJoin>(std::move(left), std::move(right), ref.FJoinType, ref.FNatural,
                                           &leftKeys, &rightKeys, std::move(handed), ref.FUsingColumns != nullptr);
  if (!outer && on && !on->IsEmpty()) {
    on->ApplyFilterParts(join.get(), parentAO, parentCursor, true, false);
    if (!on->IsEmpty()) throw ENVLException(20270, "ON condition for JOIN is not applicable");
  }
  return join;
}

std::unique_ptr<TNVLAO> TNVLSQLSelect::BuildAOTree(TNVLDataSet* dataSet, bool requestLive, TNVLAO* parentAO,
                                                   TNVLCursor* parentCursor, bool allowUnapplied) {
  FBuildDataSet = dataSet ? dataSet : FDataSet;
  if (!FBuildDataSet) throw ENVLException(30196, "Dataset and AO not assigned");
  FSubqueryConditionsLeft = false;
  FNullSupplyingDepth = 0;
  // Starting from the recorded tokens makes the method repeatable: a previous build may have
  // emptied both conditions.
  FWhere = Reparse(FWhereTokens, true);
  FHaving = Reparse(FHavingTokens, true);

  // The inputs, then the aliases of the select list in WHERE and HAVING.
  std::vector<std::unique_ptr<TNVLAO>> inputs;
  for (auto& ref : FTableRefs) inputs.push_back(CreateAO(*ref, parentAO, parentCursor, allowUnapplied));
  std::vector<TNVLAO*> inputList;
  for (auto& input : inputs) inputList.push_back(input.get());
  ReplaceAliases(FWhere.get(), inputList);
  ReplaceAliases(FHaving.get(), inputList);

  std::unique_ptr<TNVLAO> tree = std::move(inputs.front());
  // Tables separated by commas are joined from left to right. With FROM a, b, c WHERE a.id = b.id,
  // a and b get an inner join on id, and c is added by a cross join since no equality names it.
  for (size_t i = 1; i < inputs.size(); ++i) {
    TNVLFields leftKeys, rightKeys;
    const int32_t pairs =
        FWhere ? FWhere->ExtractJoinConditions(tree.get(), inputs[i].get(), leftKeys, rightKeys) : 0;
    tree = std::make_unique<TNVLAOJoin>(std::move(tree), std::move(inputs[i]), pairs > 0 ? ajtInner : ajtCross,
                                        false, &leftKeys, &rightKeys, nullptr);
  }

  // `lent` goes before `list`, which it reads.
  std::vector<TNVLSelectListItem> list;
  TLentExpressions lent;
  list = SelectListCopy(lent);
  lent.List = &list;
  bool aggregated = false;
  bool computed = false;
  for (const TNVLSelectListItem& item : list) {
    if (!item.IsExpression || !item.Expression) continue;
    if (item.Expression->IsAggregated())
      aggregated = true;
    else
      computed = true;
  }
  const bool havingAggregated = FHaving && !FHaving->IsEmpty() && FHaving->IsAggregated();
  if (FHaving && !FHaving->IsEmpty() && FGroupBy->Count() == 0 && !aggregated && !havingAggregated)
    throw ENVLException(20244, "Having condition is not applicable");
  // An aggregate alone is enough for grouping: SELECT COUNT(*) FROM t groups without any group
  // column.
  const bool grouping = FGroupBy->Count() > 0 || (!FSelectStar && aggregated) || havingAggregated;

  if ((grouping || tree->IsTable) && computed) {
    bool needed = !grouping;
    if (grouping)
      for (const TNVLSelectListItem& item : list) {
        if (!item.IsExpression || !item.Expression || item.Expression->IsAggregated()) continue;
        // Computed items are needed below the grouping when GROUP BY uses their alias, as in
        // SELECT a + b AS s, COUNT(*) ... GROUP BY s. The extra layer then supplies s as a field
        // to group by.
        for (const TNVLSelectListItem& g : FGroupBy->Items)
          if (SameName(item.Pseudonym, g.FieldName)) needed = true;
      }
    if (needed) {
      tree = std::make_unique<TNVLAOTableExpr>(std::move(tree));
      if (grouping) tree->SetResultFields(list, false);
    }
  }
  // Comes before grouping so that WHERE removes rows before they are aggregated. Parts that find
  // no place here stay in FWhere and are tried again on the finished tree below.
  if (FWhere && !FWhere->IsEmpty()) FWhere->ApplyFilterParts(tree.get(), parentAO, parentCursor, true, false);
  TNVLAOGroupBy* groupBy = nullptr;
  if (grouping) {
    auto op = std::make_unique<TNVLAOGroupBy>(std::move(tree), FGroupBy.get(), list);
    // The plain pointer is kept because ownership moves up the tree, and HAVING may need this
    // operator directly when the layer above cannot take the condition.
    groupBy = op.get();
    tree = std::move(op);
  }
  if (tree->HasSelectList) tree = std::make_unique<TNVLAOTableExpr>(std::move(tree));
  tree->SetResultFields(list, FDistinct && !grouping);
  if (grouping && FDistinct) {
    // The grouping operator keeps every group row: DISTINCT goes above it.
    tree = std::make_unique<TNVLAOTableExpr>(std::move(tree));
    std::vector<TNVLSelectListItem> all;
    tree->SetResultFields(all, true);
  }
  if (grouping && FHaving && !FHaving->IsEmpty()) {
    FHaving->ApplyFilterParts(tree.get(), parentAO, parentCursor, false, true);
    if (!FHaving->IsEmpty()) FHaving->ApplyFilterParts(groupBy, parentAO, parentCursor, false, true);
    if (!allowUnapplied && !FHaving->IsEmpty()) throw ENVLException(20244, "Having condition is not applicable");
  }
  // Ordering is set before the TOP operator goes on top, so TOP counts the ordered rows.
  ApplyOrderBy(tree.get());
  if (FWhere && !FWhere->IsEmpty()) {
    FWhere->ApplyFilterParts(tree.get(), parentAO, parentCursor, true, false);
    if (!allowUnapplied && !FWhere->IsEmpty()) throw ENVLException(30144, "Search condition is not applicable");
  }
  if (FTopCount >= 0) {
    tree = std::make_unique<TNVLAOSQLTopRowCount>(std::move(tree));
    // Without a second number the count starts at row 1. TOP 10, 5 passes first row 5 and count
    // 10.
    tree->SetTopRowCount(FTopFirstRow < 0 ? 1 : FTopFirstRow, FTopCount);
  }
  if (!requestLive && tree->IsTable) {
    // A copy of the table's rows; DISTINCT moves to the copy.
    const bool distinct = tree->Distinct;
    tree->Distinct = false;
    tree = std::make_unique<TNVLAOTableExpr>(std::move(tree));
    std::vector<TNVLSelectListItem> none;
    tree->SetResultFields(none, distinct);
  }
  return tree;
}

}  // namespace nvl
