// The grammar of search conditions and value expressions: a recursive-descent
// parser with backtracking over the lexer's tokens. Every rule returns the node
// it built, or null (having freed what it built and put the position back) when
// its construct is not at the current position; errors end the parse at once.
//
// A predicate reads its left operand once and then decides by the word that
// follows; rules that fail at a position remember it, so that backtracking over
// nested parentheses stays polynomial. Nesting is limited (30656).
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLExpressionsSubquery.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLTypesRoutines.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

using TNode = std::unique_ptr<TNVLExprNode>;

namespace {
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
constexpr const char* kNestedTooDeeply = "Expression nested too deeply: '%s' found at line %d, column %d";

// Part of the key under which a failed rule is remembered, together with the token number it
// failed at. The rules named here are those that backtracking can enter again at the same token.
enum TRule : int32_t { rSearchCondition, rValueExpression, rNumeric, rString, rPrimary };

// Looks at the first character alone, so "<=" and "||" both count. The empty test has to come
// first: strchr also finds the terminating zero of its list, so an empty text would otherwise pass
// as an operator.
bool IsOperatorText(const std::string& text) {
  return !text.empty() && std::strchr("-+*/=|<>", text[0]) != nullptr;
}

TNode MakeConst() { return std::make_unique<TNVLExprNodeConst>(); }

// Gives null when the node is of another kind or is itself null, so callers test the result to ask
// what was parsed.
TNVLExprNodeConst* AsConst(TNVLExprNode* node) { return dynamic_cast<TNVLExprNodeConst*>(node); }
TNVLExprNodeField* AsField(TNVLExprNode* node) { return dynamic_cast<TNVLExprNodeField*>(node); }

// The nesting reached by the parsers of the enclosing texts: a subquery's
// conditions are parsed by parsers of their own, which go on counting from
// there, so subqueries nest no deeper than parentheses do.
thread_local int32_t tEnclosingDepth = 0;

bool IsStringOrDateType(TNVLBaseFieldType type) {
  return IsStringFieldType(type) || type == bftDate || type == bftTime || type == bftDateTime;
}
}  // namespace

class TNVLSQLExpression::TParser {
 public:
  // Reads the token the lexer already stands on instead of advancing, so the lexer must have been
  // placed in a command before the parser is built. Counting starts at the enclosing depth, which
  // is not zero inside a subquery.
  TParser(TNVLSQLExpression& expression, TNVLLexer& lexer) : E(expression), L(lexer), FDepth(tEnclosingDepth) {
    Load();
  }

  bool AtEnd() const { return T.TokenType == tktNone; }
  const TToken& Token() const { return T; }

  // ---- token movement ----
  void Load() {
    // Reads the current token again without moving. It is needed whenever something other than
    // Next has moved the lexer, because T is a copy and would otherwise be stale.
    if (L.GetCurrentToken(T))
      Seen();
    else
      EndToken();
  }
  void Next() {
    if (L.GetNextToken(T))
      Seen();
    else
      EndToken();
  }
  // The position is a token number within the current command. The same number serves as the key
  // in FFailed and FSubqueryEnds, and Subquery does arithmetic on it.
  int32_t Save() const { return L.GetCurrentTokenNo(); }
  void Restore(int32_t state) {
    L.SetCurrentTokenNo(state);
    Load();
  }
  bool IsWord(TReservedWord word) const { return T.TokenType == tktReservedWord && T.ReservedWord == word; }
  // Literals, bracketed names and parameters are excluded so that their content is not taken for
  // syntax: the string '+' has the text + but must not act as a sign.
  bool IsText(const char* text) const {
    return T.TokenType != tktQuotedString && T.TokenType != tktBracketedString && T.TokenType != tktParameter &&
           T.Text == text;
  }
  bool IsType(TTokenType type) const { return T.TokenType == type; }

  // The expected text lands between the quotes of the message. Callers that accept two tokens
  // therefore pass pieces such as ,' or 'AS, which reads as Token ',' or 'AS' expected. Being
  // noreturn, it lets callers go on as if the check had held.
  [[noreturn]] void RaiseExpected(int32_t code, const std::string& expected) const {
    throw ENVLException(code, kTokenExpected, {expected, T.Text, T.LineNum, T.ColumnNum});
  }
  [[noreturn]] void RaiseFound(int32_t code, const char* format) const {
    throw ENVLException(code, format, {T.Text, T.LineNum, T.ColumnNum});
  }
  [[noreturn]] void RaiseArgument(int32_t code, const std::string& name) const {
    throw ENVLException(code, kArgumentExpected, {name, T.LineNum, T.ColumnNum});
  }
  [[noreturn]] void RaiseSubquery() const {
    throw ENVLException(30657, "Subqueries are not supported in this expression, but '%s' found at line %d, column %d",
                        {T.Text, T.LineNum, T.ColumnNum});
  }
  void Expect(TTokenType type, int32_t code, const char* text) {
    if (!IsType(type)) RaiseExpected(code, text);
    Next();
  }

  // One more level of nesting for the scope.
  struct TLevel {
    // The count is raised before the test, so MaxNesting levels are allowed and the next one
    // throws. When the constructor throws, the destructor does not run and the count stays raised,
    // which does not matter because the error ends this parser's work.
    explicit TLevel(TParser& p) : P(p) {
      if (++P.FDepth > MaxNesting)
        throw ENVLException(30656, kNestedTooDeeply, {P.T.Text, P.T.LineNum, P.T.ColumnNum});
    }
    ~TLevel() { --P.FDepth; }
    TParser& P;
  };

  bool Failed(TRule rule, int32_t at) const { return FFailed.count({rule, at}) != 0; }
  // Records the failure and goes back to where the rule began. A later call at the same token
  // returns null at once and need not restore, since it has not moved. The record stays valid
  // because the tokens of a command do not change while the parser lives.
  TNode Fail(TRule rule, int32_t at) {
    FFailed.insert({rule, at});
    Restore(at);
    return nullptr;
  }

  // ==== search conditions ====

  TNode SearchCondition() {
    // Lowest precedence: terms joined by AND are collected below this rule, so a = 1 OR b = 2 AND
    // c = 3 becomes OR(a = 1, AND(b = 2, c = 3)).
    const int32_t at = Save();
    if (Failed(rSearchCondition, at)) return nullptr;
    TNode first = BooleanTerm();
    if (!first) return Fail(rSearchCondition, at);
    if (!IsWord(rwOR)) return first;
    // One OR node over every term: long chains stay flat.
    auto orNode = std::make_unique<TNVLExprNodeBoolean>(doOR, std::move(first), true, false);
    // Once OR has been read, a missing term is an error and no longer a reason to back up. With
    // three terms the loop runs twice and the node ends with three children.
    while (IsWord(rwOR)) {
      Next();
      TNode term = BooleanTerm();
      if (!term) RaiseFound(30070, "Boolean expression expected, but '%s' found at line %d, column %d");
      orNode->AddChild(std::move(term));
    }
    return orNode;
  }

  TNode BooleanTerm() {
    // A null first factor is handed up as it is, with the position already put back by
    // BooleanFactor. After an AND has been read, a missing factor raises an error instead.
    TNode first = BooleanFactor();
    if (!first || !IsWord(rwAND)) return first;
    auto andNode = std::make_unique<TNVLExprNodeBoolean>(doAND, std::move(first), true, false);
    while (IsWord(rwAND)) {
      Next();
      TNode factor = BooleanFactor();
      if (!factor) RaiseFound(30069, "Boolean expression expected, but '%s' found at line %d, column %d");
      andNode->AddChild(std::move(factor));
    }
    return andNode;
  }

  TNode BooleanFactor() {
    // NOT covers a single test and binds tighter than AND: NOT a = 1 AND b = 2 is read as (NOT a =
    // 1) AND b = 2. An IS test that follows belongs inside the NOT, because BooleanTest reads it
    // first.
    if (!IsWord(rwNOT)) return BooleanTest();
    const int32_t at = Save();
    TLevel level(*this);
    Next();
    TNode test = BooleanTest();
    if (!test) {
      Restore(at);
      return nullptr;
    }
    return std::make_unique<TNVLExprNodeBoolean>(doNOT, std::move(test), true, false);
  }

  TNode BooleanTest() {
    TNode primary = BooleanPrimary();
    // An IS met here follows a complete condition, as in (a = 1) IS UNKNOWN. The IS NULL of a
    // plain operand has already been consumed by Predicate.
    if (!primary || !IsWord(rwIS)) return primary;
    Next();
    bool negated = false;
    if (IsWord(rwNOT)) {
      negated = true;
      Next();
    }
    // Left without a value because each branch below either sets it or throws.
    TDataOperatorChoice choice;
    if (IsWord(rwTRUE))
      choice = negated ? kNot : kSelf;
    else if (IsWord(rwFALSE))
      choice = negated ? kSelf : kNot;
    else if (IsWord(rwUNKNOWN))
      choice = negated ? kIsNotNull : kIsNull;
    else
      RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
    Next();
    switch (choice) {
      case kSelf:
        return primary;
      case kNot:
        return std::make_unique<TNVLExprNodeBoolean>(doNOT, std::move(primary), true, false);
      // UNKNOWN is the null result of a condition, so the test becomes a null check placed over
      // the condition's own node.
      case kIsNull:
        return std::make_unique<TNVLExprNodeBoolean>(doISNULL, std::move(primary), true, false);
      case kIsNotNull:
        break;
    }
    return std::make_unique<TNVLExprNodeBoolean>(doISNOTNULL, std::move(primary), true, false);
  }

  TNode BooleanPrimary() {
    // An opening parenthesis may start a condition or an operand, and the tokens ahead do not tell
    // which. In (a + 1) * 2 > 5 the condition attempt reads a + 1, finds no operator before the
    // ")" and fails; the position goes back and Predicate reads the same parenthesis as part of
    // its left operand.
    if (IsType(tktLeftParenthesis)) {
      const int32_t at = Save();
      TNode condition;
      {
        // The level covers just the inside of the parentheses, so conditions that stand side by
        // side do not add up.
        TLevel level(*this);
        Next();
        condition = SearchCondition();
      }
      if (condition) {
        // With a condition parsed, nothing but ")" can follow, so this is an error and the operand
        // reading is not tried.
        if (!IsType(tktRightParenthesis)) RaiseExpected(30650, ")");
        Next();
        return condition;
      }
      Restore(at);
    }
    return Predicate();
  }

  // Accepts TRUE, FALSE or a parameter of logical type. The parameter's null state is not tested
  // here, so a null logical parameter becomes a constant here whenever this rule is asked before
  // NullConstant, as Predicate does.
  TNode TruthConstant() {
    bool value;
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
      value = IsWord(rwTRUE);
    } else if (IsType(tktParameter) && T.ParamValue && T.ParamValue->DataType() == bftLogical) {
      auto node = MakeConst();
      AsConst(node.get())->Holder().Assign(*T.ParamValue, true);
      Next();
      return node;
    } else {
      return nullptr;
    }
    auto node = MakeConst();
    AsConst(node.get())->Holder().SetDataAsBoolean(value);
    Next();
    return node;
  }

  TNode NullConstant() {
    if (IsWord(rwNULL)) {
      auto node = MakeConst();
      // The bare word NULL carries no type, so it is given a 32-bit integer one. BuildComparison
      // depends on this: a null constant of string or date type is rewritten there, an integer one
      // is not.
      AsConst(node.get())->Holder().Clear(bftSignedInt32);
      Next();
      return node;
    }
    if (IsType(tktParameter) && T.ParamValue && T.ParamValue->GetIsNull()) {
      auto node = MakeConst();
      const TNVLBaseFieldType type = T.ParamValue->DataType();
      // A null parameter keeps its declared type, and falls back to the integer type of the bare
      // word when it has none.
      AsConst(node.get())->Holder().Clear(type == bftUnknown ? bftSignedInt32 : type);
      Next();
      return node;
    }
    return nullptr;
  }

  // A subquery: { "(" } SELECT ... { ")" }, as many ")" as "(" were opened
  // before it, or SELECT ... alone where `bare` allows it. Null (position
  // unchanged) when there is none. The parentheses before the SELECT may also
  // belong to the query expression itself, as in ((SELECT ...) UNION
  // (SELECT ...)): each way of sharing them is tried, innermost first. Each
  // start position's text is parsed once; later alternatives reaching it reuse
  // where it ended.
  TNode Subquery(bool oneField, bool oneRow, bool bare) {
    // The flags oneField and oneRow are passed on to the node. EXISTS asks for neither, IN and the
    // quantified comparisons for one field, and a subquery used as a value for both.
    if (!IsType(tktLeftParenthesis) && !(bare && IsWord(rwSELECT))) return nullptr;
    const int32_t at = Save();
    int32_t opened = 0;
    while (IsType(tktLeftParenthesis)) {
      ++opened;
      Next();
    }
    // The parentheses open something else, such as a grouped expression. The caller gets its
    // position back and tries its other readings.
    if (!IsWord(rwSELECT)) {
      Restore(at);
      return nullptr;
    }
    // From here on the text is known to be a subquery, so the lack of a data set is reported as an
    // error and not treated as a mismatch.
    if (!E.DataSet) RaiseSubquery();
    TLevel level(*this);
    // closing is how many of the opened parentheses are taken as the wrapper. For ((SELECT a ...)
    // UNION (SELECT b ...)) opened is 2: with closing 2 the text starts at SELECT and UNION stands
    // where the second ")" is due; with closing 1 it starts at the inner "(" and one ")" ends it.
    // A bare SELECT has opened 0 and is tried once with closing 0.
    for (int32_t closing = opened; closing >= (opened > 0 ? 1 : 0); --closing) {
      // Works because the opening parentheses take consecutive token numbers from at onward, so
      // adding closing skips exactly that many of them.
      const int32_t start = at + closing;
      Restore(start);
      TNode node;
      auto known = FSubqueryEnds.find(start);
      if (known == FSubqueryEnds.end()) {
        // Puts the thread's depth back even when the nested text throws. Otherwise a failed
        // statement would leave later parsers on this thread starting from a raised count.
        struct TDepthScope {
          int32_t Saved = tEnclosingDepth;
          ~TDepthScope() { tEnclosingDepth = Saved; }
        } depth;
        // Must be set before the node is built: parsers created while the subquery's text is being
        // read copy this value as their starting depth.
        tEnclosingDepth = FDepth;
        node = std::make_unique<TNVLExprNodeSubquery>(oneField, oneRow, E.DataSet, &L);
        // Building the node has moved the shared lexer past the subquery, so T has to be read
        // again before the end position is saved and the closing parentheses are checked.
        Load();
        known = FSubqueryEnds.emplace(start, Save()).first;
      } else {
        // A new node is built even for known text, because the flags may differ. In IN ((SELECT a
        // ...), 3) the SELECT is first tried as the whole list without oneRow, then again as a
        // list item with it. The end is looked up, so the lexer just jumps there.
        node = std::make_unique<TNVLExprNodeSubquery>(oneField, oneRow, E.DataSet, &L, L.GetCurrentCommandNo(), start);
        Restore(known->second);
      }
      bool closed = true;
      // Stops at the first token that is not ")". The node is then dropped and the next way of
      // sharing the parentheses starts from its own position.
      for (int32_t i = 0; i < closing && closed; ++i) {
        closed = IsType(tktRightParenthesis);
        if (closed) Next();
      }
      if (closed) return node;
    }
    Restore(at);
    return nullptr;
  }

  TNode RowValueConstructor() {
    if (TNode null = NullConstant()) return null;
    return ValueExpression();
  }

  TNode Predicate() {
    // Tried before any operand, so TRUE or a logical parameter can stand as a whole condition. A
    // column cannot: without an operator after it, ComparisonRest returns null.
    if (TNode truth = TruthConstant()) return truth;
    if (IsWord(rwEXISTS)) {
      if (!E.DataSet) RaiseSubquery();
      const int32_t at = Save();
      Next();
      // The last argument allows EXISTS SELECT ... without parentheses; the other callers of
      // Subquery insist on them.
      if (TNode sub = Subquery(false, false, true))
        return std::make_unique<TNVLExprNodeBoolean>(doEXISTS, std::move(sub), true, false);
      Restore(at);
      return nullptr;
    }
    const int32_t at = Save();
    // The operand is read once and handed over to the rule chosen below. If that rule fails, it
    // has already freed the operand, so no second rule may be tried with it.
    TNode left = RowValueConstructor();
    if (!left) return nullptr;
    TNode result;
    if (IsWord(rwNOT)) {
      Next();
      if (IsWord(rwLIKE))
        result = LikeRest(std::move(left), doNOTLIKE);
      else if (IsWord(rwBETWEEN))
        result = BetweenRest(std::move(left), doNOTBETWEEN);
      else if (IsWord(rwIN))
        result = InRest(std::move(left), doNOTIN);
    } else if (IsWord(rwLIKE)) {
      result = LikeRest(std::move(left), doLIKE);
    } else if (IsWord(rwBETWEEN)) {
      result = BetweenRest(std::move(left), doBETWEEN);
    } else if (IsWord(rwIN)) {
      result = InRest(std::move(left), doIN);
    } else if (IsWord(rwIS)) {
      Next();
      // The word after IS or IS NOT must be NULL here. With anything else the result stays null
      // and the whole predicate is given up.
      TDataOperator op = doISNULL;
      if (IsWord(rwNOT)) {
        op = doISNOTNULL;
        Next();
      }
      if (IsWord(rwNULL)) {
        Next();
        result = std::make_unique<TNVLExprNodeBoolean>(op, std::move(left), true, false);
      }
    } else {
      result = ComparisonRest(std::move(left));
    }
    // The rules for what follows the operand return null without restoring the position
    // themselves. This one line does it for all of them, so they must not be called from a place
    // that lacks it.
    if (!result) Restore(at);
    return result;
  }

  // Entered with LIKE as the current token, after any NOT has been consumed; the operator passed
  // in already carries the negation. The case setting of the expression goes to the node, unlike
  // for BETWEEN and IN.
  TNode LikeRest(TNode value, TNVLDataOperator op) {
    Next();
    TNode pattern = RowValueConstructor();
    if (!pattern) return nullptr;
    return std::make_unique<TNVLExprNodeBoolean>(op, std::move(value), std::move(pattern), E.FCaseInsensitive, false);
  }

  TNode BetweenRest(TNode value, TNVLDataOperator op) {
    Next();
    TNode low = RowValueConstructor();
    // This AND is consumed here, before BooleanTerm can see it. In a BETWEEN 1 AND 5 AND b = 2 the
    // first AND separates the bounds and the second joins two conditions.
    if (!low || !IsWord(rwAND)) return nullptr;
    Next();
    TNode high = RowValueConstructor();
    if (!high) return nullptr;
    return std::make_unique<TNVLExprNodeBoolean>(op, std::move(value), std::move(low), std::move(high), true, false);
  }

  TNode InRest(TNode value, TNVLDataOperator op) {
    Next();
    if (!IsType(tktLeftParenthesis)) return nullptr;
    // The subquery is tried before the list because both begin with "(". When it returns null the
    // position is back on that parenthesis, which the Next below then skips.
    if (TNode sub = Subquery(true, false, false))
      return std::make_unique<TNVLExprNodeBoolean>(op, std::move(value), std::move(sub), true, false);
    Next();
    // The tested value is the first child and the list items follow it, so a IN (1, 2) gives a
    // node with three children.
    auto node = std::make_unique<TNVLExprNodeBoolean>(op, std::move(value), true, false);
    while (true) {
      TNode item = ValueExpression();
      // An empty list ends here on its ")": the node is dropped and the predicate fails without an
      // error of its own.
      if (!item) return nullptr;
      node->AddChild(std::move(item));
      if (IsType(tktRightParenthesis)) {
        Next();
        return node;
      }
      if (!IsType(tktComma)) RaiseExpected(30653, ",");
      Next();
    }
  }

  bool CompOp(TNVLDataOperator& op) const {
    // Same exclusion as in IsText: a string literal whose content is = must not be read as an
    // operator. On false, op is left unset and must not be used.
    if (T.TokenType == tktQuotedString || T.TokenType == tktBracketedString || T.TokenType == tktParameter)
      return false;
    static const std::pair<const char*, TNVLDataOperator> ops[] = {{"=", doEQ},  {"<>", doNE}, {">", doGT},
                                                                    {"<", doLT},  {">=", doGE}, {"<=", doLE}};
    for (const auto& [text, o] : ops)
      if (T.Text == text) {
        op = o;
        return true;
      }
    return false;
  }

  TNode ComparisonRest(TNode left) {
    TNVLDataOperator op;
    if (!CompOp(op)) return nullptr;
    Next();
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      if (!E.DataSet) RaiseSubquery();
      // SOME and ANY share one quantifier.
      const TNVLQuantifier quantifier = IsWord(rwALL) ? qALL : qANY;
      Next();
      // The parenthesized subquery is required after the quantifier. Without it the predicate
      // fails and Predicate restores the position.
      TNode sub = Subquery(true, false, false);
      if (!sub) return nullptr;
      return std::make_unique<TNVLExprNodeComparison>(op, quantifier, std::move(left), std::move(sub),
                                                      E.FRawNullResult, E.FCaseInsensitive, E.FPartialCompare);
    }
    TNode right = RowValueConstructor();
    if (!right) return nullptr;
    return BuildComparison(op, std::move(left), std::move(right));
  }

  TNode BuildComparison(TNVLDataOperator op, TNode left, TNode right) {
    // Stays false unless a trailing "*" is really removed, so with partial comparison switched on,
    // name = 'Smith' is still compared in full while name = 'Sm*' becomes a partial comparison
    // with Sm.
    bool partial = false;
    if (E.FPartialCompare) {
      for (TNVLExprNode* operand : {left.get(), right.get()}) {
        TNVLExprNodeConst* c = AsConst(operand);
        // Columns, computed values, nulls and constants of other types are left as they are; a "*"
        // counts only when it ends a string constant.
        if (!c || c->Holder().GetIsNull() || !c->Holder().IsStringDataType()) continue;
        // A reference into the node, so the shortened text replaces the constant that the
        // comparison will use. The branches below differ in the width of the characters, and both
        // keep the value's own type.
        TNVLVariant& v = c->Holder();
        if (v.IsWideStringDataType()) {
          std::u16string text = ValueWideText(v);
          if (text.empty() || text.back() != u'*') continue;
          text.pop_back();
          SetValueWideText(v, v.DataType(), text);
        } else {
          std::string text = ValueText(v);
          if (text.empty() || text.back() != '*') continue;
          text.pop_back();
          SetValueText(v, v.DataType(), text);
        }
        // Set before the special case below, so that a lone "*" which does not qualify there still
        // leads to a partial comparison.
        partial = true;
        // A lone "*" matches every value that is there.
        if (v.GetIsNull() && (op == doEQ || op == doNE)) {
          // Either side may hold the "*". With = the column must have a value, so the result is IS
          // NOT NULL; with <> it is IS NULL. When the other side is no column, the code goes on to
          // the ordinary comparison.
          TNode& column = operand == left.get() ? right : left;
          if (AsField(column.get()))
            return std::make_unique<TNVLExprNodeBoolean>(op == doEQ ? doISNOTNULL : doISNULL, std::move(column),
                                                         true, false);
        }
      }
    }
    if (op == doEQ || op == doNE) {
      // Both orders are checked, so parameter = column is treated like column = parameter. A null
      // string or date constant turns = into IS NULL and <> into IS NOT NULL. The bare word NULL
      // is an integer constant and is not rewritten.
      for (int side = 0; side < 2; ++side) {
        TNode& column = side == 0 ? left : right;
        TNode& other = side == 0 ? right : left;
        TNVLExprNodeConst* c = AsConst(other.get());
        if (AsField(column.get()) && c && c->Holder().GetIsNull() && IsStringOrDateType(c->Holder().DataType()))
          return std::make_unique<TNVLExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL, std::move(column), true,
                                                       false);
      }
    }
    // Cleared when a column faces a constant that is null or of string or date type. So a = 5 and
    // a = b keep true, while a = 'x' and a = NULL get false. The setting FRawNullResult is used
    // for quantified comparisons, not here.
    bool rawNull = true;
    for (int side = 0; side < 2; ++side) {
      TNVLExprNode* column = side == 0 ? left.get() : right.get();
      TNVLExprNodeConst* c = AsConst(side == 0 ? right.get() : left.get());
      if (AsField(column) && c && (c->Holder().GetIsNull() || IsStringOrDateType(c->Holder().DataType())))
        rawNull = false;
    }
    return std::make_unique<TNVLExprNodeComparison>(op, std::move(left), std::move(right), rawNull,
                                                    E.FCaseInsensitive, partial);
  }

  // ==== value expressions ====

  TNode ValueExpression() {
    const int32_t at = Save();
    if (Failed(rValueExpression, at)) return nullptr;
    // The order decides what "+" means. For a + b the numeric rule succeeds and adds; for a + 'x'
    // it fails at the literal and goes back, and the string rule then reads the same tokens as a
    // concatenation.
    if (TNode n = NumericValueExpression()) return n;
    if (TNode n = StringValueExpression()) return n;
    if (TNode n = DatetimeValueExpression()) return n;
    if (TNode n = TruthConstant()) return n;
    if (TNode n = NullConstant()) return n;
    if (TNode n = MimeToBin()) return n;
    // Reached when no rule matched at this token. Recording it spares the nested parentheses
    // around it from trying all the rules again.
    return Fail(rValueExpression, at);
  }

  bool IsAddSign() const { return IsText("+") || IsText("-"); }

  TNode NumericValueExpression() {
    const int32_t at = Save();
    if (Failed(rNumeric, at)) return nullptr;
    TNode first = Term();
    if (!first) return Fail(rNumeric, at);
    TNode result;
    if (IsAddSign()) {
      // Subtraction has no node of its own with two operands. The sign stays with the term: 10 - 3
      // becomes ADD(10, SUB(3)) with SUB as negation, and longer sums remain one flat node.
      auto add = std::make_unique<TNVLExprNodeArithmetic>(doADD, std::move(first), true, false);
      while (IsAddSign()) {
        // The sign is read by the next term's factor.
        TNode term = Term();
        // Gives up the whole sum, not just the last term, so that ValueExpression can read
        // everything from the start as a string.
        if (!term) return Fail(rNumeric, at);
        add->AddChild(std::move(term));
      }
      result = std::move(add);
    } else {
      result = std::move(first);
    }
    // A "||" after the sum means that its operands belong to a concatenation. For a || b the
    // numeric rule has read a without trouble and must still withdraw, or the rest would be left
    // unread.
    if (IsText("||")) return Fail(rNumeric, at);
    return result;
  }

  TNode Term() {
    const int32_t at = Save();
    // The depth is kept by hand because it grows with the number of operators in the loop. The
    // exits that return, and the throw below, put this value back.
    const int32_t depth = FDepth;
    TNode node = Factor();
    if (!node) return nullptr;
    while (IsText("*") || IsText("/")) {
      const TNVLDataOperator op = IsText("*") ? doMUL : doDIV;
      // Each operator nests the chain one level deeper.
      if (++FDepth > MaxNesting) {
        FDepth = depth;
        throw ENVLException(30656, kNestedTooDeeply, {T.Text, T.LineNum, T.ColumnNum});
      }
      Next();
      TNode factor = Factor();
      if (!factor) {
        FDepth = depth;
        Restore(at);
        return nullptr;
      }
      // The chain so far becomes the left child, so 8 / 4 / 2 is DIV(DIV(8, 4), 2), which is 1 and
      // not 4.
      node = std::make_unique<TNVLExprNodeArithmetic>(op, std::move(node), std::move(factor), true, false);
    }
    FDepth = depth;
    return node;
  }

  TNode Factor() {
    const int32_t at = Save();
    // Takes at most one sign, and binds it tighter than * and /: 5 - 2 * 3 is read as ADD(5,
    // MUL(SUB(2), 3)), that is 5 + (-6) = -1. A unary plus leaves no node behind.
    if (IsText("+") || IsText("-")) {
      const bool negate = IsText("-");
      Next();
      TNode primary = NumericPrimary();
      if (!primary) {
        Restore(at);
        return nullptr;
      }
      if (!negate) return primary;
      return std::make_unique<TNVLExprNodeArithmetic>(doSUB, std::move(primary), true, false);
    }
    return NumericPrimary();
  }

  TNode NumericPrimary() {
    const int32_t at = Save();
    if (TNode primary = ValueExpressionPrimary()) {
      TNVLExprNodeConst* c = AsConst(primary.get());
      // What is not a constant passes without a type check, so a string column is accepted here.
      // This is why the numeric rule can succeed on any lone column.
      if (!c) return primary;
      const TNVLVariant& v = c->Holder();
      // Dates and times take part in + and - like date columns.
      if (v.IsNumericDataType() || v.IsDateTimeDataType()) return primary;
      // The constant has already been consumed, so the position must go back before null is
      // returned; the string rule then finds the literal again.
      Restore(at);
      return nullptr;
    }
    return NumericValueFunction();
  }

  TNode ValueExpressionPrimary() {
    const int32_t at = Save();
    if (Failed(rPrimary, at)) return nullptr;
    if (TNode n = UnsignedLiteral()) return n;
    // Comes after literals and before functions. A name followed by "(" is refused there, so it
    // does not hide a call.
    if (TNode n = ColumnReference()) return n;
    if (TNode n = SetFunction()) return n;
    // Has to precede the plain parenthesis below, which cannot read a SELECT. When no subquery is
    // there, the position is unchanged and the "(" is still current.
    if (TNode n = Subquery(true, true, false)) return n;
    if (TNode n = CaseExpression()) return n;
    if (IsType(tktLeftParenthesis)) {
      TNode inner;
      {
        TLevel level(*this);
        Next();
        inner = ValueExpression();
      }
      if (inner) {
        // Once the inner expression is complete, the missing parenthesis is an error; the code
        // does not back up to look for another reading.
        if (!IsType(tktRightParenthesis)) RaiseExpected(30071, ")");
        Next();
        return inner;
      }
      Restore(at);
    }
    if (TNode n = Cast()) return n;
    return Fail(rPrimary, at);
  }

  TNode StringValueExpression() {
    const int32_t at = Save();
    if (Failed(rString, at)) return nullptr;
    TNode first = CharacterFactor();
    if (!first) return Fail(rString, at);
    // Here "+" concatenates too. Functions that call this rule directly, such as LENGTH and UPPER,
    // do not try addition first, so LENGTH(a + b) joins the two texts although a + b on its own is
    // a sum.
    if (!IsText("||") && !IsText("+")) return first;
    auto concat = std::make_unique<TNVLExprNodeStringFunction>(doCONCAT, std::move(first), true, false);
    while (IsText("||") || IsText("+")) {
      Next();
      TNode factor = CharacterFactor();
      if (!factor) RaiseFound(30659, "Value expression expected, but '%s' found at line %d, column %d");
      concat->AddChild(std::move(factor));
    }
    return concat;
  }

  TNode CharacterFactor() {
    // No type check on the primary: numbers and columns of any type may be part of a
    // concatenation, as in 1 || 'a'.
    if (TNode n = ValueExpressionPrimary()) return n;
    if (TNode n = CharacterValueFunction()) return n;
    return DatetimeValueExpression();
  }

  TNode DatetimeValueExpression() {
    // Three words for one operator; none of them takes parentheses.
    if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) {
      Next();
      return std::make_unique<TNVLExprNodeDateFunction>(doSYSDATE);
    }
    if (IsWord(rwCURRENT_DATE) || IsWord(rwCURRENT_TIME)) {
      const TNVLDataOperator op = IsWord(rwCURRENT_DATE) ? doCURRENT_DATE : doCURRENT_TIME;
      Next();
      return std::make_unique<TNVLExprNodeDateFunction>(op);
    }
    if (IsWord(rwTODATE)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30105, "(");
      TNode text = StringValueExpression();
      if (!text) RaiseArgument(30107, "ToDate");
      Expect(tktComma, 30108, ",");
      // The format must be a literal, because the node stores its text and not an expression to
      // evaluate.
      if (!IsType(tktQuotedString))
        RaiseFound(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d");
      // Copied before moving on, since Next overwrites T.
      const std::string format = T.Text;
      Next();
      Expect(tktRightParenthesis, 30106, ")");
      return std::make_unique<TNVLExprNodeDateFunction>(doTODATE, std::move(text), format);
    }
    // Covers non-null date and time parameters, which UnsignedLiteral does not accept. Date
    // literals do not come this way; they are read there.
    if (IsType(tktParameter) && T.ParamValue && !T.ParamValue->GetIsNull() && T.ParamValue->IsDateTimeDataType()) {
      auto node = MakeConst();
      AsConst(node.get())->Holder().Assign(*T.ParamValue, true);
      Next();
      return node;
    }
    return nullptr;
  }

  TNode UnsignedLiteral() {
    if (IsType(tktInt)) {
      int64_t value = 0;
      const char* first = T.Text.data();
      const auto [ptr, ec] = std::from_chars(first, first + T.Text.size(), value);
      // Both tests are needed: the error code reports numbers that do not fit in 64 bits, such as
      // 9223372036854775808, and the pointer shows characters left over after the digits.
      if (ec != std::errc() || ptr != first + T.Text.size())
        throw ENVLException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                            {T.Text, T.LineNum, T.ColumnNum});
      auto node = MakeConst();
      // The limits themselves are excluded, so 2147483646 is the largest literal stored in 32 bits
      // and 2147483647 already becomes a 64-bit value.
      if (value < 2147483647 && value > -2147483647)
        AsConst(node.get())->Holder().SetDataAsSignedInt32(static_cast<int32_t>(value));
      else
        AsConst(node.get())->Holder().SetDataAsSignedInt64(value);
      Next();
      return node;
    }
    if (IsType(tktFloat)) {
      double value = 0;
      const char* first = T.Text.data();
      const auto [ptr, ec] = std::from_chars(first, first + T.Text.size(), value);
      if (ec != std::errc() || ptr != first + T.Text.size())
        throw ENVLException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                            {T.Text, T.LineNum, T.ColumnNum});
      auto node = MakeConst();
      AsConst(node.get())->Holder().SetDataAsDouble(value);
      Next();
      return node;
    }
    // Null parameters are left to NullConstant, and those of logical or date type to the rules for
    // them.
    if (IsType(tktParameter) && T.ParamValue && !T.ParamValue->GetIsNull() &&
        (T.ParamValue->IsNumericDataType() || T.ParamValue->IsStringDataType() || T.ParamValue->IsBlobDataType())) {
      auto node = MakeConst();
      AsConst(node.get())->Holder().Assign(*T.ParamValue, true);
      Next();
      return node;
    }
    if (IsType(tktQuotedString)) {
      auto node = MakeConst();
      SetValueText(AsConst(node.get())->Holder(), bftVarchar, T.Text);
      Next();
      return node;
    }
    if (IsWord(rwDATE) || IsWord(rwTIME) || IsWord(rwTIMESTAMP)) return DateTimeLiteral();
    return nullptr;
  }

  TNode DateTimeLiteral() {
    // Saved because Next replaces the token, and the word still decides the error codes, the
    // parser and the type of the value.
    const TReservedWord word = T.ReservedWord;
    Next();
    // Each kind has a pair of codes: this one when the string is missing, and the next number when
    // it cannot be read. For DATE these are 20283 and 20284.
    const int32_t missing = word == rwDATE ? 20283 : word == rwTIME ? 20285 : 20287;
    const char* shape = word == rwDATE ? "YYYY-MM-DD" : word == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD HH:MM:SS";
    if (!IsType(tktQuotedString)) {
      const std::string kind = word == rwDATE ? "Date" : word == rwTIME ? "Time" : "Timestamp";
      throw ENVLException(missing, kind + " string expected \"" + shape + "\", but found \"%s\" at line %d, column %d",
                          {T.Text, T.LineNum, T.ColumnNum});
    }
    vcl::TDateTime value = 0;
    bool ok = false;
    // The conversion can refuse a text by returning false or by throwing; both end in the same
    // error with the expected shape.
    try {
      ok = word == rwDATE   ? ISODateStrToDate(T.Text, value)
           : word == rwTIME ? ISOTimeStrToTime(T.Text, value)
                            : ISOTimeStampStrToDateTime(T.Text, value);
    } catch (const vcl::EConvertError&) {
      ok = false;  // fields out of range
    }
    if (!ok) RaiseExpected(missing + 1, shape);
    auto node = MakeConst();
    TNVLVariant& v = AsConst(node.get())->Holder();
    if (word == rwDATE)
      v.SetDataAsTDate(value);
    else if (word == rwTIME)
      v.SetDataAsTTime(value);
    else
      v.SetDataAsTDateTime(value);
    Next();
    return node;
  }

  TNode ColumnReference() {
    if (!IsType(tktString) && !IsType(tktBracketedString)) return nullptr;
    // Operators can arrive as ordinary string tokens and must not become column names. Bracketed
    // names are exempt, so a column written as [-x] is still accepted.
    if (IsType(tktString) && IsOperatorText(T.Text)) return nullptr;
    const int32_t at = Save();
    std::string table;
    std::string name = T.Text;
    Next();
    if (IsType(tktDot)) {
      Next();
      if (AtEnd()) {
        Restore(at);
        return nullptr;
      }
      table = name;
      // Takes the text of whatever token follows the dot, so a reserved word can serve as a column
      // name when it is qualified. One qualifier is read; without it the table name is empty.
      name = T.Text;
      Next();
    }
    // A name followed by "(" looks like a call, so it is given back for the function rules to try.
    if (IsType(tktLeftParenthesis)) {
      Restore(at);
      return nullptr;
    }
    return std::make_unique<TNVLExprNodeField>(E.FCursor, name, table);
  }

  TNode SetFunction() {
    TNVLDataOperator op;
    if (IsWord(rwCOUNT))
      op = doCOUNT;
    else if (IsWord(rwAVG))
      op = doAVG;
    else if (IsWord(rwMAX))
      op = doMAX;
    else if (IsWord(rwMIN))
      op = doMIN;
    else if (IsWord(rwSUM))
      op = doSUM;
    else
      return nullptr;
    TLevel level(*this);
    Next();
    Expect(tktLeftParenthesis, 30074, "(");
    // The "*" is accepted for COUNT alone and gives a node without an argument. For the others, as
    // in SUM(*), no value expression is found and an error is raised.
    if (op == doCOUNT && IsText("*")) {
      Next();
      Expect(tktRightParenthesis, 30073, ")");
      return std::make_unique<TNVLExprNodeAggregated>(doCOUNTALL);
    }
    bool distinct = false;
    if (IsWord(rwDISTINCT)) {
      distinct = true;
      Next();
    }
    TNode argument = ValueExpression();
    if (!argument) RaiseArgument(30102, GetOperatorName(op));
    Expect(tktRightParenthesis, 30075, ")");
    return std::make_unique<TNVLExprNodeAggregated>(op, distinct, std::move(argument));
  }

  TNode Cast() {
    if (!IsWord(rwCAST)) return nullptr;
    const int32_t at = Save();
    Next();
    if (!IsType(tktLeftParenthesis)) {
      Restore(at);
      return nullptr;
    }
    TLevel level(*this);
    Next();
    // Tried first so that CAST(NULL AS ...) gets its typed null directly.
    TNode operand = NullConstant();
    if (operand) {
      if (!IsType(tktComma) && !IsWord(rwAS)) RaiseExpected(30652, ",' or 'AS");
      Next();
    } else {
      operand = ValueExpression();
      if (!operand) RaiseArgument(30651, "CAST");
      if (IsType(tktComma) || IsWord(rwAS)) Next();
    }
    const TNVLAdvancedFieldType type = GetFieldType(T.Text);
    if (!IsConvertableFieldType(type))
      throw ENVLException(30077, "Cannot convert an expression to specified type: '%s'", {AftToStr(type)});
    Next();
    // Stays null when the type has no size. For VARCHAR(20) the inner ")" closes the size and the
    // next one closes the CAST.
    TNode size;
    if (IsType(tktLeftParenthesis)) {
      Next();
      size = NumericValueExpression();
      if (!size) RaiseArgument(30651, "CAST");
      if (!IsType(tktRightParenthesis)) RaiseExpected(30654, ")");
      Next();
      Expect(tktRightParenthesis, 30465, ")");
    } else {
      Expect(tktRightParenthesis, 30076, ")");
    }
    return std::make_unique<TNVLExprNodeCast>(std::move(operand), type, std::move(size));
  }

  TNode CaseExpression() {
    if (IsWord(rwCOALESCE)) {
      TLevel level(*this);
      Next();
      if (!IsType(tktLeftParenthesis)) RaiseExpected(20275, "(");
      Next();
      std::vector<TNode> args;
      // The loop also ends on an immediate ")", so the count is checked afterwards to refuse
      // COALESCE().
      while (!IsType(tktRightParenthesis)) {
        if (AtEnd()) RaiseExpected(20275, ")");
        TNode arg = ValueExpression();
        if (!arg) RaiseFound(30655, "COALESCE argument expected, but '%s' found at line %d, column %d");
        args.push_back(std::move(arg));
        if (IsType(tktComma)) {
          // Without this test a trailing comma would go unnoticed, because the loop would simply
          // end at the ")": COALESCE(a, ) must be an error.
          Next();
          if (IsType(tktRightParenthesis))
            RaiseFound(30655, "COALESCE argument expected, but '%s' found at line %d, column %d");
        } else if (!IsType(tktRightParenthesis)) {
          RaiseExpected(30653, ",");
        }
      }
      if (args.empty())
        throw ENVLException(20276, "COALESCE arguments are missed at line %d, column %d", {T.LineNum, T.ColumnNum});
      Next();
      return std::make_unique<TNVLExprNodeCase>(std::move(args));
    }
    if (!IsWord(rwCASE)) return nullptr;
    TLevel level(*this);
    Next();
    // WHEN straight after CASE means that the branches hold conditions; otherwise an input value
    // comes first and the branches hold values to match with it.
    if (IsWord(rwWHEN)) return SearchedCase();
    return SimpleCase();
  }

  TNode SimpleCase() {
    TNode input = ValueExpression();
    if (!input)
      RaiseFound(30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d");
    auto node = std::make_unique<TNVLExprNodeCase>(std::move(input));
    // Ensures at least one branch before the loop. The searched form needs no such test, since its
    // caller has already seen WHEN.
    if (!IsWord(rwWHEN)) RaiseExpected(30468, "WHEN");
    while (IsWord(rwWHEN)) {
      Next();
      TNode when = ValueExpression();
      if (!when) RaiseFound(30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
      if (!IsWord(rwTHEN)) RaiseExpected(30470, "THEN");
      Next();
      TNode then = ValueExpression();
      if (!then) RaiseFound(30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
      // When and result go in together and only after both were parsed, so the two lists of the
      // node stay equally long and in the same order.
      node->AddWhenExpression(std::move(when));
      node->AddResultExpression(std::move(then));
    }
    return CaseElseAndEnd(std::move(node), 30471, 30472);
  }

  TNode SearchedCase() {
    auto node = std::make_unique<TNVLExprNodeCase>();
    while (IsWord(rwWHEN)) {
      Next();
      // A full condition, where the simple form reads a value. THEN is not part of any condition,
      // so the rule stops in front of it.
      TNode when = SearchCondition();
      if (!when)
        RaiseFound(30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d");
      if (!IsWord(rwTHEN)) RaiseExpected(30475, "THEN");
      Next();
      TNode then = ValueExpression();
      if (!then) RaiseFound(30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
      node->AddWhenExpression(std::move(when));
      node->AddResultExpression(std::move(then));
    }
    return CaseElseAndEnd(std::move(node), 30477, 30478);
  }

  // The ELSE branch and the END of either CASE form; each form reports with codes of its own.
  TNode CaseElseAndEnd(std::unique_ptr<TNVLExprNodeCase> node, int32_t elseCode, int32_t endCode) {
    // ELSE is optional; without it the node is returned with no else expression set.
    if (IsWord(rwELSE)) {
      Next();
      TNode otherwise = ValueExpression();
      if (!otherwise)
        RaiseFound(elseCode,
                   "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d");
      node->SetElseResultExpression(std::move(otherwise));
    }
    if (!IsWord(rwEND)) RaiseExpected(endCode, "END");
    Next();
    return node;
  }

  // ==== functions ====

  TNode NumericValueFunction() {
    if (IsWord(rwPOSITION) || IsWord(rwPOS)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30078, "(");
      TNode searched = StringValueExpression();
      if (!searched) RaiseArgument(30079, "POS");
      // Both POS('a', name) and POSITION('a' IN name) are read here. The string rule does not
      // consume IN, which as an operator belongs to Predicate.
      if (!IsType(tktComma) && !IsWord(rwIN)) RaiseExpected(30080, ",' or 'IN");
      Next();
      TNode text = StringValueExpression();
      if (!text) RaiseArgument(30081, "POS");
      Expect(tktRightParenthesis, 30082, ")");
      return std::make_unique<TNVLExprNodeStringFunction>(doPOS, std::move(searched), std::move(text), true, false);
    }
    if (IsWord(rwEXTRACT)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 20277, "(");
      static const std::pair<TReservedWord, TNVLDateTimeExtractField> parts[] = {
          {rwYEAR, dtefYear}, {rwMONTH, dtefMonth},   {rwDAY, dtefDay},
          {rwHOUR, dtefHour}, {rwMINUTE, dtefMinute}, {rwSECOND, dtefSecond}};
      const char* words = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
      // Separate codes tell a token that is no reserved word at all from a reserved word that
      // names no date part.
      if (!IsType(tktReservedWord)) RaiseExpected(20278, words);
      TNVLDateTimeExtractField field = dtefYear;
      bool found = false;
      for (const auto& [word, part] : parts)
        if (IsWord(word)) {
          field = part;
          found = true;
        }
      if (!found) RaiseExpected(20279, words);
      Next();
      if (!IsWord(rwFROM)) RaiseExpected(20280, "FROM");
      Next();
      // Reads a primary and not a full expression, so a sum has to be parenthesized: EXTRACT(YEAR
      // FROM (a + 1)).
      TNode value = ValueExpressionPrimary();
      if (!value) RaiseArgument(20281, "EXTRACT (... FROM ...)");
      Expect(tktRightParenthesis, 20282, ")");
      return std::make_unique<TNVLExprNodeDateFunction>(doEXTRACT, field, std::move(value));
    }
    if (IsWord(rwLENGTH)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30083, "(");
      TNode text = StringValueExpression();
      if (!text) RaiseArgument(30085, "LENGTH");
      Expect(tktRightParenthesis, 30084, ")");
      return std::make_unique<TNVLExprNodeStringFunction>(doLENGTH, std::move(text), true, false);
    }
    if (IsWord(rwLAST_AUTOINC)) {
      if (E.FInFilter)
        throw ENVLException(30658, "LASTAUTOINC is not available in a filter at line %d, column %d",
                            {T.LineNum, T.ColumnNum});
      Next();
      Expect(tktLeftParenthesis, 30086, "(");
      // Table and column are taken as plain token text, not as column references, and are passed
      // to the node by name.
      const std::string table = T.Text;
      Next();
      // Starts from the setting of the expression; the word MEMORY after the table name can switch
      // it on but not off.
      bool inMemory = E.InMemory;
      if (IsWord(rwMEMORY)) {
        inMemory = true;
        Next();
      }
      Expect(tktComma, 30334, ",");
      const std::string column = T.Text;
      Next();
      Expect(tktRightParenthesis, 30089, ")");
      return std::make_unique<TNVLExprNodeSystem>(doLASTAUTOINC, E.DatabaseName, table, column, inMemory);
    }
    if (IsWord(rwROWNUM)) {
      Next();
      return std::make_unique<TNVLExprNodeSystem>(doROWNUM);
    }
    return MathFunction();
  }

  TNode MathFunction() {
    // The functions of exactly one numeric argument, RAND included. POWER takes two and is handled
    // apart.
    static const std::pair<TReservedWord, TNVLDataOperator> functions[] = {
        {rwABS, doABS},   {rwACOS, doACOS},   {rwASIN, doASIN}, {rwATAN, doATAN}, {rwCEIL, doCEIL},
        {rwCOS, doCOS},   {rwEXP, doEXP},     {rwFLOOR, doFLOOR}, {rwLOG, doLOG}, {rwRAND, doRAND},
        {rwROUND, doROUND}, {rwSIGN, doSIGN}, {rwSIN, doSIN},   {rwSQR, doSQR},   {rwSQRT, doSQRT}};
    if (IsWord(rwPOWER)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 20264, "(");
      TNode base = NumericValueExpression();
      if (!base) RaiseArgument(20265, "POWER");
      if (!IsType(tktComma))
        throw ENVLException(20267, "comma (\",\") expected but not found at line %d, column %d",
                            {T.LineNum, T.ColumnNum});
      Next();
      TNode exponent = NumericValueExpression();
      if (!exponent) RaiseArgument(20268, "POWER");
      Expect(tktRightParenthesis, 20266, ")");
      return std::make_unique<TNVLExprNodeArithmetic>(doPOWER, std::move(base), std::move(exponent), true, false);
    }
    for (const auto& [word, op] : functions) {
      if (!IsWord(word)) continue;
      // Kept as the user wrote it for the error message, because T has moved on by the time the
      // argument is found missing.
      const std::string name = T.Text;
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 20261, "(");
      TNode argument = NumericValueExpression();
      if (!argument) RaiseArgument(20262, name);
      Expect(tktRightParenthesis, 20263, ")");
      return std::make_unique<TNVLExprNodeArithmetic>(op, std::move(argument), true, false);
    }
    return nullptr;
  }

  TNode CharacterValueFunction() {
    static const std::pair<TReservedWord, TNVLDataOperator> simple[] = {
        {rwUPPER, doUPPER}, {rwLOWER, doLOWER}, {rwTRIM, doTRIM}, {rwLTRIM, doLTRIM}, {rwRTRIM, doRTRIM}};
    for (const auto& [word, op] : simple) {
      if (!IsWord(word)) continue;
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30090, "(");
      TNode text = StringValueExpression();
      if (!text)
        throw ENVLException(30092, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                            {GetOperatorName(op), T.Text, T.LineNum, T.ColumnNum});
      Expect(tktRightParenthesis, 30091, ")");
      return std::make_unique<TNVLExprNodeStringFunction>(op, std::move(text), true, false);
    }
    if (IsWord(rwSUBSTRING)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30098, "(");
      TNode text = StringValueExpression();
      if (!text) RaiseArgument(30099, GetOperatorName(doSUBSTRING));
      if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(30100, ",' or 'from");
      Next();
      TNode start = NumericValueExpression();
      if (!start) RaiseArgument(30101, GetOperatorName(doSUBSTRING));
      auto node = std::make_unique<TNVLExprNodeStringFunction>(doSUBSTRING, std::move(text), std::move(start), true,
                                                               false);
      // The length is optional: SUBSTRING(name FROM 2) gives a node with two children and
      // SUBSTRING(name, 2, 3) one with three. Anything other than ")" must be a separator.
      if (!IsType(tktRightParenthesis)) {
        if (!IsType(tktComma) && !IsWord(rwFOR)) RaiseExpected(30103, ")' or ',' or 'FOR");
        Next();
        TNode length = NumericValueExpression();
        if (!length) RaiseArgument(30101, GetOperatorName(doSUBSTRING));
        node->AddChild(std::move(length));
      }
      Expect(tktRightParenthesis, 30104, ")");
      return node;
    }
    if (IsWord(rwTOSTRING)) {
      TLevel level(*this);
      Next();
      Expect(tktLeftParenthesis, 30093, "(");
      // Any value expression is allowed, but the format after it must be a string literal, as for
      // ToDate.
      TNode value = ValueExpression();
      if (!value) RaiseArgument(30094, GetOperatorName(doTOSTRING));
      if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(30095, ",");
      Next();
      if (!IsType(tktQuotedString))
        RaiseFound(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d");
      const std::string format = T.Text;
      Next();
      Expect(tktRightParenthesis, 30097, ")");
      return std::make_unique<TNVLExprNodeDateFunction>(doTOSTRING, std::move(value), format);
    }
    return nullptr;
  }

  TNode MimeToBin() {
    // Called from ValueExpression alone, so it can be a whole value, in parentheses too, but not
    // directly an operand of "+" or "||".
    if (!IsWord(rwMIMETOBIN)) return nullptr;
    TLevel level(*this);
    Next();
    Expect(tktLeftParenthesis, 30479, "(");
    if (!IsType(tktQuotedString))
      throw ENVLException(30480, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                          {std::string("MimeToBin()"), T.Text, T.LineNum, T.ColumnNum});
    auto text = MakeConst();
    SetValueText(AsConst(text.get())->Holder(), bftVarchar, T.Text);
    Next();
    Expect(tktRightParenthesis, 30481, ")");
    return std::make_unique<TNVLExprNodeBlob>(std::move(text));
  }

 private:
  enum TDataOperatorChoice { kSelf, kNot, kIsNull, kIsNotNull };
  using TDataOperator = TNVLDataOperator;

  // Past the end: no token, reported at the place of the last one.
  void EndToken() {
    // With no type, word or text, the token matches none of the grammar's tests, so each rule
    // stops here by itself. Error messages show an empty text at the last place seen.
    T.TokenType = tktNone;
    T.ReservedWord = rwNone;
    T.Text.clear();
    T.ParamValue.reset();
    T.LineNum = FLastLine;
    T.ColumnNum = FLastColumn;
  }
  void Seen() {
    // Keeps the furthest token and not the latest. After backtracking, earlier tokens are loaded
    // again, and they must not pull the reported end of the text backwards.
    if (T.LineNum > FLastLine || (T.LineNum == FLastLine && T.ColumnNum > FLastColumn)) {
      FLastLine = T.LineNum;
      FLastColumn = T.ColumnNum;
    }
  }

  TNVLSQLExpression& E;
  TNVLLexer& L;
  // A copy of the token at the lexer's position. The rules look at this copy, so it must be loaded
  // again after every move of the lexer.
  TToken T;
  int32_t FDepth = 0;
  int32_t FLastLine = 0;
  int32_t FLastColumn = 0;
  // Pairs of rule and token number. Only failures are kept; a rule that succeeded is parsed again
  // when backtracking returns to it, because its node was given away or freed.
  std::set<std::pair<int32_t, int32_t>> FFailed;
  std::map<int32_t, int32_t> FSubqueryEnds;  // subquery start token -> the token after its text
};

// ---------------------------------------------------------------------------
// The SQL entry points
// ---------------------------------------------------------------------------

void TNVLSQLExpression::ParseForBooleanExpression(TNVLLexer& lexer, TNVLCursor* cursor) {
  Clear();
  // A null cursor leaves the one set earlier in place, which ParseForFilter relies on when it
  // calls without one.
  if (cursor) FCursor = cursor;
  TParser parser(*this, lexer);
  if (parser.AtEnd())
    throw ENVLException(30118, "Unexpected end of SQL command found at line %d, column %d",
                        {parser.Token().LineNum, parser.Token().ColumnNum});
  // Tokens after the condition are left in the lexer without complaint. The caller decides whether
  // they may be there, as ParseForFilter does.
  TNode root = parser.SearchCondition();
  if (!root)
    throw ENVLException(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.Token().LineNum, parser.Token().ColumnNum});
  FRootNode = std::move(root);
  MoveAndNodesToRoot();
  if (FCursor) {
    FRootNode->PatchWideStrings();
    CollectBufferFields();
  }
}

void TNVLSQLExpression::ParseForValueExpression(TNVLLexer& lexer, TNVLCursor* cursor) {
  // The previous tree is not cleared first, in contrast to the boolean form.
  if (cursor) FCursor = cursor;
  TParser parser(*this, lexer);
  if (parser.AtEnd())
    throw ENVLException(30136, "Unexpected end of SQL command found at line %d, column %d",
                        {parser.Token().LineNum, parser.Token().ColumnNum});
  TNode root = parser.ValueExpression();
  ForgetBufferFields();
  // Finding no expression is not an error: the old root stays and the lexer is back where it was,
  // so a caller cannot tell from an exception that nothing was read.
  if (root) FRootNode = std::move(root);
}

void TNVLSQLExpression::ParseForFilter(TNVLCursor* cursor, const std::string& filterText, bool caseInsensitive,
                                       bool partialCompare) {
  Clear();
  // These settings are made before ParseForBooleanExpression, which calls Clear once more, so they
  // take effect only as long as Clear leaves them alone.
  FCursor = cursor;
  FCaseInsensitive = caseInsensitive;
  FPartialCompare = partialCompare;
  TNVLLexer lexer(filterText, nullptr);
  TToken token;
  // Moves the lexer into its first command, which the parser needs before it is built, and refuses
  // a text without any token.
  if (!lexer.GetNextCommand() || !lexer.GetCurrentToken(token)) throw ENVLException(30119, "Blank SQL command");
  struct TFilterScope {
    // Holds a reference to the member, so the flag is switched off on return and on a throw alike.
    // While it is set, LASTAUTOINC is refused.
    bool& Flag;
    ~TFilterScope() { Flag = false; }
  } scope{FInFilter};
  FInFilter = true;
  try {
    ParseForBooleanExpression(lexer);
    // Nothing may follow the condition, in this command or another.
    bool more = lexer.GetCurrentToken(token);
    while (!more && lexer.GetNextCommand()) more = lexer.GetCurrentToken(token);
    // If the condition is the end of its command, the loop above also walks through the following
    // commands; empty ones are passed over and the first token found is reported.
    if (more)
      throw ENVLException(30064, "Unexpected token '%s' found at line %d, column %d",
                          {token.Text, token.LineNum, token.ColumnNum});
  } catch (...) {
    // A stray token is noticed after the tree has already been stored, so the tree must be dropped
    // here, or a rejected filter would remain in force.
    Clear();
    throw;
  }
}

}  // namespace nvl
