// Unit NVLSQLProcessor: the SQL processor of a query and the statement base.
//
// TNVLSQLProcessor tokenizes the whole text of a query with one lexer, turns
// every command into a statement object by its first keyword, runs the
// statements in order, adds up the rows they affected and hands the query the
// result cursor of the last statement. The whole text is parsed before
// anything runs, so a syntax error anywhere runs nothing; there is no implicit
// transaction, so a statement that fails while running leaves the earlier ones
// applied.
//
// Every statement derives from TNVLSQLCommand, which offers token stepping with
// typed errors, name lists and aliases. A concrete statement parses itself in
// its constructor: it calls Parse as the last step of its own constructor (a
// base constructor cannot reach the derived Parse), so a parse error raises
// from construction. Statements that produce rows derive from
// TNVLSQLCursorCommand: ORDER BY, the INTO target, the operator tree and the
// locking of the tables the tree reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLTypes.h"
#include "platform/classes/Lists.h"

namespace nvl {

class TNVLAO;
class TNVLCursor;
class TNVLDataSet;
class TNVLTable;

class TNVLSQLCommand {
 public:
  virtual ~TNVLSQLCommand();
  TNVLSQLCommand(const TNVLSQLCommand&) = delete;
  TNVLSQLCommand& operator=(const TNVLSQLCommand&) = delete;

  // ---- the virtual operations, in their slot order
  virtual void Parse() = 0;
  // Runs the statement; `readOnly` receives whether a result may be edited.
  virtual void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
                       TNVLCursor* parentCursor) = 0;
  // The engine cursor of the result, or null for statements without one.
  virtual TNVLCursor* GetResultCursor() { return nullptr; }
  // The result table, or null; owned by the statement.
  virtual TNVLTable* GetResultDataset() { return nullptr; }

  int32_t RowsAffected() const { return FRowsAffected; }
  TNVLLexer* Lexer() const { return FLexer; }
  TNVLDataSet* DataSet() const { return FDataSet; }
  const TToken& Token() const { return FToken; }

  // ---- token stepping
  // The lexer's current token into FToken; false (tktNone) past the end.
  bool GetCurrentToken();
  // Moves to the next token and reads it; false (tktNone) past the end.
  bool GetNextToken();
  // Moves to the next token. At the end: false with errorCode -1, else 30161
  // "Unexpected end of SQL command ..." at the last token. A token whose type
  // is not in a non-empty `types` raises errorCode with errorMessage formatted
  // with the token's text, line and column (unless errorCode is -1).
  bool GetNextToken(TTokenTypes types, int32_t errorCode, std::string_view errorMessage);

  // ---- shared clauses
  // A comma-separated list of names from the current token; the list is made
  // on first use. 10408 when the first name is missing, 10406 after a comma.
  void ParseColumnList(std::unique_ptr<vcl::TStringList>& list);
  // A comma-separated list of plain column references from the current token,
  // each appended as an item without expression. 10409 for an item that is no
  // plain column, 10410 after a comma.
  void ParseFieldList(TNVLFields& fields);
  // An alias at the current token: AS and a name (30177 when no name follows),
  // or directly an unquoted or bracketed name. The token after the alias
  // becomes current; false, consuming nothing, without alias.
  bool CheckPseudonym(std::string& pseudonym);

  // ---- typed errors at the current token
  // errorCode with `format` given the token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t errorCode, std::string_view format) const;
  // errorCode with `format` given `expected`, the token's text, line and column
  // ("Token '%s' expected, but '%s' found at line %d, column %d").
  [[noreturn]] void RaiseExpected(int32_t errorCode, std::string_view format, const std::string& expected) const;
  // errorCode "Unexpected end of SQL command found at line %d, column %d" at
  // the command's last token.
  [[noreturn]] void RaiseUnexpectedEnd(int32_t errorCode) const;

  // Whether the current token is the keyword `word`.
  bool IsKeyword(TReservedWord word) const { return IsReservedWord(FToken, word); }
  // A token that can stand for a name: a name of the three name types or a
  // keyword.
  static bool IsNameToken(const TToken& token);

 protected:
  // Stores both and reads the command's current token; the concrete statement
  // calls Parse at the end of its own constructor.
  TNVLSQLCommand(TNVLLexer* lexer, TNVLDataSet* dataSet);

  TNVLLexer* FLexer;    // borrowed
  TToken FToken;
  TNVLDataSet* FDataSet;  // borrowed
  int32_t FRowsAffected = 0;
  // MEMORY: of the INTO target in SELECT-like statements, before the table name
  // in INSERT, UPDATE and the table statements.
  bool FIntoMemory = false;
};

// Tries and pause between the tries of the table locks a SELECT takes before it
// runs (900 tries 100 ms apart by default, then 20225 "Table is locked"). The
// pause goes through the storage environment's Sleep; tests shorten the wait
// by changing these.
extern std::atomic<int32_t> NVLSelectLockRetryCount;
extern std::atomic<int32_t> NVLSelectLockRetryDelay;

class TNVLSQLCursorCommand : public TNVLSQLCommand {
 public:
  ~TNVLSQLCursorCommand() override;

  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;
  TNVLCursor* GetResultCursor() override;
  TNVLTable* GetResultDataset() override;

  // Whether building placed every condition into the tree.
  virtual bool AllConditionsApplied() = 0;
  // The operator tree of the statement (the caller owns it). With
  // allowUnapplied, conditions that need an enclosing query stay unplaced
  // instead of raising.
  virtual std::unique_ptr<TNVLAO> BuildAOTree(TNVLDataSet* dataSet, bool requestLive, TNVLAO* parentAO,
                                              TNVLCursor* parentCursor, bool allowUnapplied) = 0;

  // ORDER BY at the current token: false, consuming nothing, without ORDER.
  // 30188 without BY, 30189 after a comma.
  bool ParseOrderByClause();
  // One ORDER BY item: 30187 without a name or number, 30186 after ".".
  bool ParseSortSpecification();
  // Orders the tree's result by its ORDER BY items: 20243 for a column
  // number out of range, 30195 for a name the result does not have.
  void ApplyOrderBy(TNVLAO* ao);
  // Opens the tree's tables and locks them, retrying the locks; false when the
  // tables cannot be opened or stay locked.
  bool OpenAndLockTablesBeforeSelect();
  void UnlockTablesAfterSelect();

  TNVLAO* AO() const { return FAO.get(); }
  const std::vector<TNVLSortSpecification>& SortSpecs() const { return FSortSpecs; }
  const std::string& IntoTableName() const { return FIntoTableName; }
  const std::string& IntoDatabaseName() const { return FIntoDatabaseName; }
  bool IntoMemory() const { return FIntoMemory; }
  bool IntoImmediate() const { return FIntoImmediate; }
  bool HasInto() const { return !FIntoTableName.empty(); }

 protected:
  using TNVLSQLCommand::TNVLSQLCommand;

  // Copies the tree's result into the INTO table through ImportTable; 10403
  // when the copy fails.
  void CopyIntoTable();
  // Whether the tree is a single live table.
  bool IsLiveTable() const;

  TNVLDataSet* FBuildDataSet = nullptr;  // borrowed
  std::string FIntoDatabaseName;
  std::string FIntoTableName;
  bool FIntoImmediate = false;
  std::vector<TNVLSortSpecification> FSortSpecs;
  std::unique_ptr<TNVLAO> FAO;
};

class TNVLSQLProcessor {
 public:
  // `dataSet` is the query data set (borrowed), given to every statement.
  explicit TNVLSQLProcessor(TNVLDataSet* dataSet);
  virtual ~TNVLSQLProcessor();
  TNVLSQLProcessor(const TNVLSQLProcessor&) = delete;
  TNVLSQLProcessor& operator=(const TNVLSQLProcessor&) = delete;

  // Stores the text; nothing is parsed yet.
  void PrepareStatement(const std::string& sql);
  // Runs the whole text: parses every statement, then runs them in order. The
  // result is the last statement's cursor moved to its first record, or null
  // when the last statement has none. 30145 for a text without commands.
  TNVLCursor* OpenQuery();
  TNVLCursor* ExecuteQuery();
  // Creates the statement objects of every command of the lexer.
  void Parse(TNVLLexer& lexer);
  // Frees every statement.
  void ClearQueries();

  TNVLSQLParams& Params() { return *FParams; }
  const std::string& SQL() const { return FSQL; }
  bool ReadOnly() const { return FReadOnly; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  int64_t RowsAffected() const { return FRowsAffected; }
  int32_t StatementCount() const { return static_cast<int32_t>(FStatements.size()); }
  TNVLSQLCommand* Statement(int32_t index) const { return FStatements.at(static_cast<size_t>(index)).get(); }
  // The result table of the last statement, or null.
  TNVLTable* ResultDataset() const;

 protected:
  // One per statement kind (virtual, so that a derived processor can supply
  // its own statements): each appends one statement constructed over the
  // lexer (standing on the command's first token, on the second for CREATE,
  // DROP, ALTER and RENAME) and the query data set.
  virtual void AddSelectQuery(TNVLLexer& lexer);
  virtual void AddInsertQuery(TNVLLexer& lexer);
  virtual void AddUpdateQuery(TNVLLexer& lexer);
  virtual void AddDeleteQuery(TNVLLexer& lexer);
  virtual void AddTruncateTableQuery(TNVLLexer& lexer);
  virtual void AddCreateTableQuery(TNVLLexer& lexer);
  virtual void AddDropTableQuery(TNVLLexer& lexer);
  virtual void AddAlterTableQuery(TNVLLexer& lexer);
  virtual void AddRenameTableQuery(TNVLLexer& lexer);
  virtual void AddCreateIndex(TNVLLexer& lexer);
  virtual void AddDropIndexQuery(TNVLLexer& lexer);
  virtual void AddStartTransaction(TNVLLexer& lexer);
  virtual void AddCommit(TNVLLexer& lexer);
  virtual void AddRollback(TNVLLexer& lexer);

  TNVLDataSet* FDataSet;  // borrowed
  bool FReadOnly = true;
  bool FRequestLive = false;
  bool FInMemory = false;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TNVLLexer> FLexer;
  std::string FSQL;
  std::unique_ptr<TNVLSQLParams> FParams;
  std::vector<std::unique_ptr<TNVLSQLCommand>> FStatements;

 private:
  TNVLCursor* Run();
};

// The processor a query creates.
class TNVLLocalSQLProcessor : public TNVLSQLProcessor {
 public:
  using TNVLSQLProcessor::TNVLSQLProcessor;
};

}  // namespace nvl
