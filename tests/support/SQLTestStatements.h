// A processor with two small statements of its own, built on the real
// statement bases, for tests of what the processor and the cursor statement
// do around a statement: running a text of several commands, summing rows,
// ORDER BY, INTO, table locks and the read-only verdict.
//
//   UPDATE n             affects n rows (an integer or a parameter)
//   SELECT * FROM t ...  the live table t
//   SELECT a, b FROM t   a temporary result of those columns of t
//   ... [INTO [db.]name] [ORDER BY ...]
//
// Every statement that runs appends its text to Ran.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvltest {

inline std::vector<std::string> Ran;
// Called by every SELECT once its tree is built (its tables open), before it
// locks them.
inline std::function<void()> SelectBuilt;

class TTestUpdate : public nvl::TNVLSQLCommand {
 public:
  TTestUpdate(nvl::TNVLLexer* lexer, nvl::TNVLDataSet* dataSet) : TNVLSQLCommand(lexer, dataSet) { Parse(); }
  void Parse() override {
    GetNextToken({nvl::tktInt, nvl::tktParameter}, 10406,
                 "Unexpected token '%s' found at line %d, column %d");
    FCount = FToken.TokenType == nvl::tktParameter
                 ? static_cast<int32_t>(FToken.ParamValue->GetDataAsSignedInt32())
                 : std::stoi(FToken.Text);
    GetNextToken();
    if (FToken.TokenType != nvl::tktNone)
      RaiseAtToken(10406, "Unexpected token '%s' found at line %d, column %d");
  }
  void ExecSQL(nvl::TNVLDataSet*, bool, bool, bool&, nvl::TNVLAO*, nvl::TNVLCursor*) override {
    Ran.push_back("UPDATE " + std::to_string(FCount));
    FRowsAffected = FCount;
  }

 private:
  int32_t FCount = 0;
};

class TRunnerSelect : public nvl::TNVLSQLCursorCommand {
 public:
  TRunnerSelect(nvl::TNVLLexer* lexer, nvl::TNVLDataSet* dataSet) : TNVLSQLCursorCommand(lexer, dataSet) {
    Parse();
  }

  void Parse() override {
    GetNextToken();
    if (FToken.TokenType == nvl::tktString && FToken.Text == "*")
      GetNextToken();
    else
      ParseColumnList(FColumns);
    if (!IsKeyword(nvl::rwFROM))
      RaiseExpected(10406, "Token '%s' expected, but '%s' found at line %d, column %d", "FROM");
    GetNextToken();
    FTable = FToken.Text;
    GetNextToken();
    if (IsKeyword(nvl::rwINTO)) {
      GetNextToken();
      FIntoTableName = FToken.Text;
      GetNextToken();
      if (FToken.TokenType == nvl::tktDot) {
        GetNextToken();
        FIntoDatabaseName = FIntoTableName;
        FIntoTableName = FToken.Text;
        GetNextToken();
      }
    }
    ParseOrderByClause();
  }
  bool AllConditionsApplied() override { return true; }
  std::unique_ptr<nvl::TNVLAO> BuildAOTree(nvl::TNVLDataSet* dataSet, bool, nvl::TNVLAO*, nvl::TNVLCursor*,
                                           bool) override {
    FBuildDataSet = dataSet;
    auto leaf = std::make_unique<nvl::TNVLAOTable>(FTable, "", dataSet->DatabaseName(), "",
                                                   dataSet->SessionName(), false, dataSet->InMemory(), "");
    std::vector<nvl::TNVLSelectListItem> list;
    std::unique_ptr<nvl::TNVLAO> tree;
    if (FColumns) {
      for (int32_t i = 0; i < FColumns->Count(); ++i) {
        nvl::TNVLSelectListItem item;
        item.FieldName = (*FColumns)[i];
        list.push_back(item);
      }
      tree = std::make_unique<nvl::TNVLAOTableExpr>(std::move(leaf));
    } else {
      nvl::TNVLSelectListItem star;
      star.AllFields = true;
      list.push_back(star);
      tree = std::move(leaf);
    }
    tree->SetResultFields(list, false);
    ApplyOrderBy(tree.get());
    if (SelectBuilt) SelectBuilt();
    return tree;
  }
  void ExecSQL(nvl::TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly,
               nvl::TNVLAO* parentAO, nvl::TNVLCursor* parentCursor) override {
    TNVLSQLCursorCommand::ExecSQL(dataSet, execute, requestLive, readOnly, parentAO, parentCursor);
    Ran.push_back("SELECT " + FTable);
  }

 private:
  std::unique_ptr<vcl::TStringList> FColumns;
  std::string FTable;
};

class TTestProcessor : public nvl::TNVLSQLProcessor {
 public:
  using TNVLSQLProcessor::TNVLSQLProcessor;

 protected:
  void AddSelectQuery(nvl::TNVLLexer& lexer) override {
    FStatements.push_back(std::make_unique<TRunnerSelect>(&lexer, FDataSet));
  }
  void AddUpdateQuery(nvl::TNVLLexer& lexer) override {
    FStatements.push_back(std::make_unique<TTestUpdate>(&lexer, FDataSet));
  }
};

}  // namespace nvltest
