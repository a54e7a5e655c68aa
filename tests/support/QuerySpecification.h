// A small query specification for the tests of query expressions and
// subqueries, installed as the leaf statement of query expressions:
//   SELECT [DISTINCT] item { , item } [INTO table] FROM table [ [AS] alias ] [ WHERE condition ]
// where an item is "*" or a value expression with an optional alias. The WHERE
// condition is placed on the table leaf with the statement's outer operator
// and cursor, so that it can read an enclosing query's row; the items are the
// select list of a table expression over the leaf, which materialises them.
// Expressions are parsed again from their tokens at every build, the way the
// subquery nodes inside them expect.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvltest {

class TTestSelect : public nvl::TNVLSQLCursorCommand {
 public:
  TTestSelect(nvl::TNVLLexer* lexer, nvl::TNVLDataSet* dataSet) : nvl::TNVLSQLCursorCommand(lexer, dataSet) {
    Parse();
  }

  // Every parse, and the builds per table name, of all test statements.
  inline static int Parses = 0;
  inline static std::map<std::string, int> BuildsOf;

  static std::unique_ptr<nvl::TNVLSQLCursorCommand> Make(nvl::TNVLLexer* lexer, nvl::TNVLDataSet* dataSet) {
    return std::make_unique<TTestSelect>(lexer, dataSet);
  }

  void Parse() override {
    ++Parses;
    GetCurrentToken();
    if (!IsKeyword(nvl::rwSELECT)) RaiseExpected(30194, "Token '%s' expected, but '%s' found at line %d, column %d",
                                                 "SELECT");
    GetNextToken();
    if (IsKeyword(nvl::rwDISTINCT)) {
      FDistinct = true;
      GetNextToken();
    }
    while (true) {
      TItem item;
      if (FToken.Text == "*" && FToken.TokenType == nvl::tktString) {
        item.AllFields = true;
        GetNextToken();
      } else {
        item.Start = FLexer->GetCurrentTokenNo();
        Expression(item.Start);  // for its syntax errors; the lexer ends after it
        GetCurrentToken();
        CheckPseudonym(item.Alias);
      }
      FItems.push_back(item);
      if (FToken.TokenType != nvl::tktComma) break;
      GetNextToken();
    }
    if (IsKeyword(nvl::rwINTO)) {
      GetNextToken();
      FIntoTableName = FToken.Text;
      GetNextToken();
    }
    if (!IsKeyword(nvl::rwFROM)) RaiseExpected(99301, "Token '%s' expected, but '%s' found at line %d, column %d",
                                               "FROM");
    GetNextToken();
    FTable = FToken.Text;
    GetNextToken();
    CheckPseudonym(FAlias);
    if (IsKeyword(nvl::rwWHERE)) {
      GetNextToken();
      FWhere = FLexer->GetCurrentTokenNo();
      Expression(FWhere, true);
      GetCurrentToken();
    }
    FEnd = FLexer->GetCurrentTokenNo();
  }

  bool AllConditionsApplied() override { return FApplied; }

  std::unique_ptr<nvl::TNVLAO> BuildAOTree(nvl::TNVLDataSet* dataSet, bool, nvl::TNVLAO* parentAO,
                                           nvl::TNVLCursor* parentCursor, bool allowUnapplied) override {
    FBuildDataSet = dataSet;
    ++BuildsOf[FTable];
    const int32_t command = FLexer->GetCurrentCommandNo();
    const int32_t token = FLexer->GetCurrentTokenNo();
    struct TRestore {
      nvl::TNVLLexer* L;
      int32_t Command, Token;
      ~TRestore() {
        L->SetCurrentCommandNo(Command);
        L->SetCurrentTokenNo(Token);
      }
    } restore{FLexer, command, token};
    FLexer->SetCurrentCommandNo(FCommandNo);
    auto leaf = std::make_unique<nvl::TNVLAOTable>(FTable, FAlias, dataSet->DatabaseName(), "",
                                                   dataSet->SessionName(), false, dataSet->InMemory(), "");
    auto top = std::make_unique<nvl::TNVLAOTableExpr>(std::move(leaf));
    FApplied = true;
    if (FWhere >= 0) {
      auto where = Expression(FWhere, true);
      where->ApplyFilterParts(top.get(), parentAO, parentCursor, false, false);
      FApplied = where->Root() == nullptr;
      if (!FApplied && !allowUnapplied) throw nvl::ENVLException(99302, "Condition cannot be placed");
    }
    std::vector<nvl::TNVLSelectListItem> list;
    std::vector<std::unique_ptr<nvl::TNVLSQLExpression>> expressions(FItems.size());
    std::vector<bool> lent(FItems.size(), false);
    for (size_t i = 0; i < FItems.size(); ++i) {
      const TItem& item = FItems[i];
      nvl::TNVLSelectListItem entry;
      entry.AllFields = item.AllFields;
      entry.Pseudonym = item.Alias;
      if (!item.AllFields) {
        expressions[i] = Expression(item.Start);
        if (auto* field = dynamic_cast<nvl::TNVLExprNodeField*>(expressions[i]->Root())) {
          entry.FieldName = field->FieldName();
          entry.TableName = field->TableName();
        } else {
          entry.IsExpression = true;
          entry.Expression = expressions[i].get();
          lent[i] = true;
        }
      }
      list.push_back(entry);
    }
    top->SetResultFields(list, FDistinct);
    // The operator owns the expressions it took.
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Expression == nullptr && lent[i]) (void)expressions[i].release();
    return top;
  }

 private:
  struct TItem {
    bool AllFields = false;
    int32_t Start = -1;
    std::string Alias;
  };

  // The expression that starts at `token` of this command.
  std::unique_ptr<nvl::TNVLSQLExpression> Expression(int32_t token, bool condition = false) {
    FLexer->SetCurrentTokenNo(token);
    auto e = std::make_unique<nvl::TNVLSQLExpression>();
    e->DataSet = FDataSet;
    if (condition)
      e->ParseForBooleanExpression(*FLexer);
    else
      e->ParseForValueExpression(*FLexer);
    if (!e->Root()) RaiseAtToken(99303, "Expression expected, but '%s' found at line %d, column %d");
    return e;
  }

  int32_t FCommandNo = FLexer->GetCurrentCommandNo();
  bool FDistinct = false;
  std::vector<TItem> FItems;
  std::string FTable;
  std::string FAlias;
  int32_t FWhere = -1;
  int32_t FEnd = -1;
  bool FApplied = true;
};

// Installs the test query specification for the scope.
struct TUseTestSelect {
  TUseTestSelect() : Saved(nvl::NVLQuerySpecificationMaker) { nvl::NVLQuerySpecificationMaker = TTestSelect::Make; }
  ~TUseTestSelect() { nvl::NVLQuerySpecificationMaker = Saved; }
  nvl::TNVLQuerySpecificationMaker Saved;
};

}  // namespace nvltest
