/*
 * Splits SQL text into commands, builds one statement object per command and runs them in written
 * order; it also holds the parsing helpers and the query execution that the statement classes
 * share. Run feeds the text to a lexer, Parse picks a statement class by the leading keyword, and
 * ExecSQL is called on each statement once all have been built. The statements and the processor
 * move one shared lexer position, and each statement keeps a copy of the current token in FToken,
 * which must be refreshed when other code has moved the lexer. A query goes through a fixed
 * sequence: build the tree, lock its tables, execute, unlock, then copy to the INTO table if the
 * tree did not write it.
 */
#include "nivoladb/sql/NVLSQLProcessor.h"

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLSQLDDL.h"
#include "nivoladb/sql/NVLSQLDML.h"
#include "nivoladb/sql/NVLSQLTransactions.h"
#include "nivoladb/sql/NVLSQLSelect.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "nivoladb/storage/NVLEnvironment.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Components.h"

namespace nvl {

// Both values are read once when a query starts locking, so a change takes effect with the next
// query. With the defaults a blocked query makes 900 attempts with a Sleep(100) after each failed
// one.
std::atomic<int32_t> NVLSelectLockRetryCount{900};
std::atomic<int32_t> NVLSelectLockRetryDelay{100};

namespace {

constexpr TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString};
// Reserved words are admitted where the position already makes clear that a name follows, such as
// after the dot in table.column.
constexpr TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// tktInt is included because ORDER BY also accepts column positions, as in ORDER BY 2.
constexpr TTokenTypes kSortStartTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktInt};

constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";

// The last token of the lexer's current command; the cursor stays where it is.
TToken LastTokenOfCommand(TNVLLexer& lexer) {
  TToken token;
  // The walk below moves the lexer's own position, so the position is remembered here and put back
  // before returning.
  const int32_t current = lexer.GetCurrentTokenNo();
  // Steps forward until the next number is refused: in a command of three tokens, 1 and 2 succeed,
  // 3 fails, and no stays at 2.
  int32_t no = 0;
  while (lexer.SetCurrentTokenNo(no + 1)) ++no;
  lexer.SetCurrentTokenNo(no, token);
  lexer.SetCurrentTokenNo(current);
  return token;
}

// At the end of a command there is no token to point at, so the error gives the line and column of
// the last one.
[[noreturn]] void RaiseEndOfCommand(TNVLLexer& lexer, int32_t code) {
  const TToken last = LastTokenOfCommand(lexer);
  throw ENVLException(code, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
}

[[noreturn]] void RaiseTokenError(int32_t code, std::string_view format, const TToken& token) {
  throw ENVLException(code, format, {token.Text, token.LineNum, token.ColumnNum});
}

}  // namespace

// ===========================================================================
// TNVLSQLCommand
// ===========================================================================

TNVLSQLCommand::TNVLSQLCommand(TNVLLexer* lexer, TNVLDataSet* dataSet) : FLexer(lexer), FDataSet(dataSet) {
  // Loads the token the lexer stands on, which is not necessarily the first of the command: for
  // CREATE TABLE the processor has already advanced to TABLE.
  GetCurrentToken();
}

TNVLSQLCommand::~TNVLSQLCommand() = default;

bool TNVLSQLCommand::IsNameToken(const TToken& token) { return kNameOrKeywordTypes.Contains(token.TokenType); }

bool TNVLSQLCommand::GetCurrentToken() { return FLexer->GetCurrentToken(FToken); }

bool TNVLSQLCommand::GetNextToken() { return FLexer->GetNextToken(FToken); }

// An errorCode of -1 makes the token optional: the end of the command returns false and the type
// is not checked. With any other code the end raises 30161, not the code passed, and the code
// itself is used only for a token of the wrong type. An empty set of types accepts every token.
bool TNVLSQLCommand::GetNextToken(TTokenTypes types, int32_t errorCode, std::string_view errorMessage) {
  const TToken previous = FToken;
  if (!FLexer->GetNextToken(FToken)) {
    if (errorCode == -1) return false;
    throw ENVLException(30161, kUnexpectedEnd, {previous.LineNum, previous.ColumnNum});
  }
  if (errorCode != -1 && !types.IsEmpty() && !types.Contains(FToken.TokenType))
    RaiseAtToken(errorCode, errorMessage);
  return true;
}

// The format must take the token text, line and column in that order.
void TNVLSQLCommand::RaiseAtToken(int32_t errorCode, std::string_view format) const {
  RaiseTokenError(errorCode, format, FToken);
}

// The format takes four values: the expected text, the text found, line and column, as in
// kTokenExpected.
void TNVLSQLCommand::RaiseExpected(int32_t errorCode, std::string_view format, const std::string& expected) const {
  throw ENVLException(errorCode, format, {expected, FToken.Text, FToken.LineNum, FToken.ColumnNum});
}

void TNVLSQLCommand::RaiseUnexpectedEnd(int32_t errorCode) const { RaiseEndOfCommand(*FLexer, errorCode); }

// Expects FToken on the first name and leaves it on the first token after the list. Names are
// added to a list that already exists rather than replacing it.
void TNVLSQLCommand::ParseColumnList(std::unique_ptr<vcl::TStringList>& list) {
  if (!list) list = std::make_unique<vcl::TStringList>();
  if (!kNameTypes.Contains(FToken.TokenType))
    RaiseAtToken(10408, "Field name expected, but expression '%s...' found at line %d, column %d");
  for (;;) {
    list->Add(FToken.Text);
    GetNextToken();
    if (FToken.TokenType != tktComma) return;
    GetNextToken(kNameTypes, 10406, kUnexpectedToken);
  }
}

void TNVLSQLCommand::ParseFieldList(TNVLFields& fields) {
  for (;;) {
    // Kept for the error message, because parsing the expression moves the lexer past the place
    // where it began.
    const TToken start = FToken;
    TNVLSQLExpression expression;
    expression.ParseForValueExpression(*FLexer);
    // The expression parser advanced the lexer directly, so FToken is stale until it is read
    // again; the comma test below depends on it.
    GetCurrentToken();
    if (expression.IsEmpty() || !expression.IsField())
      RaiseTokenError(10409, "Field name expected, but expression '%s...' found at line %d, column %d", start);
    TNVLSelectListItem item;
    expression.GetFieldInfo(item.TableName, item.FieldName);
    fields.Append(item);
    if (FToken.TokenType != tktComma) return;
    GetNextToken(kNameOrKeywordTypes, 10410, kUnexpectedToken);
  }
}

// After AS a name is required. Without AS only a plain or bracketed name counts, so in "FROM t
// WHERE" the reserved word WHERE is not swallowed as an alias. When false is returned, the token
// and pseudonym are unchanged.
bool TNVLSQLCommand::CheckPseudonym(std::string& pseudonym) {
  if (IsKeyword(rwAS)) {
    GetNextToken(kNameTypes, 30177, "Field pseudonym expected, but '%s' found at line %d, column %d");
  } else if (FToken.TokenType != tktString && FToken.TokenType != tktBracketedString) {
    return false;
  }
  pseudonym = FToken.Text;
  GetNextToken();
  return true;
}

// ===========================================================================
// TNVLSQLCursorCommand
// ===========================================================================

TNVLSQLCursorCommand::~TNVLSQLCursorCommand() = default;

// Returns false without consuming anything when the clause is absent. "ORDER BY a, 2 DESC" leaves
// two entries in FSortSpecs: "a" ascending and "2" descending.
bool TNVLSQLCursorCommand::ParseOrderByClause() {
  if (!IsKeyword(rwORDER)) return false;
  GetNextToken(TTokenTypes{}, 30188, "");
  if (!IsKeyword(rwBY)) RaiseExpected(30188, kTokenExpected, "BY");
  GetNextToken(TTokenTypes{}, 30187, "");
  ParseSortSpecification();
  while (FToken.TokenType == tktComma) {
    GetNextToken(kSortStartTypes, 30189, kUnexpectedToken);
    ParseSortSpecification();
  }
  return true;
}

bool TNVLSQLCursorCommand::ParseSortSpecification() {
  if (!kSortStartTypes.Contains(FToken.TokenType))
    RaiseAtToken(30187, "Field name expected, but '%s' found at line %d, column %d");
  TNVLSortSpecification spec;
  spec.ColumnName = FToken.Text;
  GetNextToken();
  // The first name is taken as the column until a dot shows that it was the table: for t.a, "t"
  // moves to TableName and "a" becomes ColumnName.
  if (FToken.TokenType == tktDot) {
    spec.TableName = spec.ColumnName;
    GetNextToken(kNameOrKeywordTypes, 30186, kUnexpectedToken);
    spec.ColumnName = FToken.Text;
    GetNextToken();
  }
  if (IsKeyword(rwASC)) {
    GetNextToken();
  } else if (IsKeyword(rwDESC)) {
    spec.Descending = 1;
    GetNextToken();
  }
  FSortSpecs.push_back(spec);
  return true;
}

// Resolves the parsed sort entries against the tree's columns and hands them over as two
// semicolon-separated lists. If the entries of "ORDER BY a, 2 DESC" resolve to a and b, the lists
// are "a;b" and "b": every sort column is in the first, and the descending ones are repeated in
// the second.
void TNVLSQLCursorCommand::ApplyOrderBy(TNVLAO* ao) {
  if (FSortSpecs.empty()) return;
  std::string fieldNames, descFields;
  for (const TNVLSortSpecification& spec : FSortSpecs) {
    const std::string& column = spec.ColumnName;
    std::vector<int32_t> found;
    // An entry of digits alone with no table prefix is a position among the visible columns,
    // counted from 1.
    if (spec.TableName.empty() && !column.empty() &&
        column.find_first_not_of("0123456789") == std::string::npos) {
      int64_t n = 0;
      for (char c : column) {
        n = n * 10 + (c - '0');
        // Stopping here keeps n from overflowing on a long run of digits. 99999999999 stops at
        // 9999999999, which is beyond any column count, so it is refused below with INT32_MAX as
        // the number shown.
        if (n > INT32_MAX) break;
      }
      const int32_t visible = static_cast<int32_t>(ao->VisibleFields.size());
      if (n < 1 || n > visible)
        throw ENVLException(20243, "Invalid field number in ORDER BY clause: %d",
                            {static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n)});
      // The column itself: its display name may be another column's too.
      found.push_back(ao->GetFieldNoByVisibleNumber(static_cast<int32_t>(n - 1)));
    } else if (ao->FieldExists(column, spec.TableName, false, &found, true, !ao->IsGroupBy) == 0 || found.empty()) {
      // Raised both when nothing matches and when no field number was returned, so found.front()
      // below has an element to read.
      throw ENVLException(30195, "Column '%s' from ORDER BY clause not found", {column});
    }
    // When several columns match, the first one found is used.
    const std::string name = ao->GetFieldName(found.front(), true);
    fieldNames += (fieldNames.empty() ? "" : ";") + name;
    if (spec.Descending) descFields += (descFields.empty() ? "" : ";") + name;
  }
  ao->SetIndex(fieldNames, descFields, "");
}

// Returns false when the tables cannot be opened or when every attempt to lock them failed;
// ExecSQL reports both as 20225. A retry count of zero or less means no attempt at all.
bool TNVLSQLCursorCommand::OpenAndLockTablesBeforeSelect() {
  if (!FAO->OpenTables()) return false;
  TNVLEnvironment& environment = NVLEnvironment();
  const int32_t tries = NVLSelectLockRetryCount.load();
  const int32_t delay = NVLSelectLockRetryDelay.load();
  for (int32_t i = 0; i < tries; ++i) {
    if (FAO->LockTables()) return true;
    // Gives back whatever a failed attempt may have locked before sleeping, so that a waiting
    // query does not hold some tables while it waits for others.
    if (!FAO->UnlockTables()) throw ENVLException(20226, "Cannot unlock table");
    environment.Sleep(delay);
  }
  return false;
}

void TNVLSQLCursorCommand::UnlockTablesAfterSelect() {
  if (FAO && !FAO->UnlockTables()) throw ENVLException(20227, "Cannot unlock table");
}

// The result is live when the root of the tree is a plain table node, so that its cursor is the
// table's own.
bool TNVLSQLCursorCommand::IsLiveTable() const { return FAO && dynamic_cast<TNVLAOTable*>(FAO.get()) != nullptr; }

void TNVLSQLCursorCommand::ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly,
                                   TNVLAO* parentAO, TNVLCursor* parentCursor) {
  FRowsAffected = 0;
  // The old tree is destroyed before the new one is built. Assignment alone would keep both alive
  // during the build, and a failed build would leave the old result in place.
  FAO.reset();
  FAO = BuildAOTree(dataSet, requestLive, parentAO, parentCursor, false);
  const bool live = IsLiveTable();
  // A tree that produces a new result can write it straight into the INTO table. A live result is
  // the source table itself, so its rows are copied afterwards.
  if (!live && HasInto()) {
    std::string database = FIntoDatabaseName;
    // A disk INTO table without a database name goes to the query's own database.
    if (!FIntoMemory && database.empty()) database = dataSet->DatabaseName();
    FAO->SetResultTable(FIntoMemory || dataSet->InMemory(), FIntoImmediate, FIntoTableName, database);
  }
  if (!OpenAndLockTablesBeforeSelect()) throw ENVLException(20225, "Table is locked");
  try {
    FAO->Execute(execute, parentAO, parentCursor);
  } catch (...) {
    // A failure to unlock is swallowed here so that the caller sees the error that stopped the
    // execution.
    try {
      UnlockTablesAfterSelect();
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try block, so a failure to unlock raises 20227 and is not followed by a
  // second unlock.
  UnlockTablesAfterSelect();
  if (execute) {
    // Writable only if a live result was requested and the result is either a live table or an
    // INTO table. A join with requestLive set and no INTO is therefore read-only.
    readOnly = !requestLive || (!live && !HasInto());
    if (FAO->ResultTable && FAO->ResultTable->Handle()) FAO->ResultTable->Handle()->ReadOnly = readOnly;
  }
  // A name in ResultTableName means the tree stored the rows itself, and copying them again is
  // skipped.
  const bool writtenByTree = !live && !FAO->ResultTableName.empty();
  if (HasInto() && (live || !writtenByTree)) CopyIntoTable();
}

void TNVLSQLCursorCommand::CopyIntoTable() {
  TNVLDataSet& query = *FBuildDataSet;
  vcl::TComponentPtr<TNVLTable> target = vcl::CreateUnowned<TNVLTable>();
  const bool inMemory = FIntoMemory || query.InMemory();
  target->SetInMemory(inMemory);
  if (inMemory)
    target->SetDatabaseName("MEMORY");
  else
    target->SetDatabaseName(FIntoDatabaseName.empty() ? query.DatabaseName() : FIntoDatabaseName);
  target->SetSessionName(query.SessionName());
  target->SetTableName(FIntoTableName);
  TNVLDatabase* database = query.Database();
  // SilentMode belongs to the query's database and outlives this call, so the previous value is
  // saved and put back before either error below is raised.
  const bool silent = database ? database->SilentMode : false;
  if (database) database->SilentMode = true;
  std::string log;
  bool ok = false;
  try {
    // The import can fail by raising an exception or by returning false with the reason in log;
    // both end as 10403.
    ok = target->ImportTable(*FAO->ResultTable, log, nullptr);
  } catch (const vcl::Exception& e) {
    if (database) database->SilentMode = silent;
    throw ENVLException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {e.Message()});
  }
  if (database) database->SilentMode = silent;
  if (!ok) throw ENVLException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
}

TNVLCursor* TNVLSQLCursorCommand::GetResultCursor() {
  TNVLTable* table = GetResultDataset();
  return table ? table->Handle() : nullptr;
}

// Null until ExecSQL has built a tree. The next ExecSQL discards that tree, so the pointer must be
// fetched again after it.
TNVLTable* TNVLSQLCursorCommand::GetResultDataset() { return FAO ? FAO->ResultTable : nullptr; }

// ===========================================================================
// TNVLSQLProcessor
// ===========================================================================

TNVLSQLProcessor::TNVLSQLProcessor(TNVLDataSet* dataSet)
    : FDataSet(dataSet), FParams(std::make_unique<TNVLSQLParams>()) {}

TNVLSQLProcessor::~TNVLSQLProcessor() {
  // The statements read the lexer's tokens: they go first.
  ClearQueries();
  FLexer.reset();
}

// Only stores the text; syntax errors appear when the query is opened or executed.
void TNVLSQLProcessor::PrepareStatement(const std::string& sql) { FSQL = sql; }

void TNVLSQLProcessor::ClearQueries() { FStatements.clear(); }

// Only the last statement of the text supplies a result; those before it are released during Run.
TNVLTable* TNVLSQLProcessor::ResultDataset() const {
  return FStatements.empty() ? nullptr : FStatements.back()->GetResultDataset();
}

TNVLCursor* TNVLSQLProcessor::OpenQuery() { return Run(); }

TNVLCursor* TNVLSQLProcessor::ExecuteQuery() { return Run(); }

TNVLCursor* TNVLSQLProcessor::Run() {
  FRowsAffected = 0;
  // Must come before the lexer is replaced, since the old statements still point to it.
  ClearQueries();
  if (FLexer && FLexer->SQL() == FSQL) {
    // The same text again keeps its tokens: only the parameter values in
    // them are refreshed.
    FLexer->RefreshParams(FParams.get());
  } else {
    // Cleared first so that, if reading the new text fails, no lexer for the previous text
    // remains.
    FLexer.reset();
    FLexer = std::make_unique<TNVLLexer>(FSQL, FParams.get());
  }
  Parse(*FLexer);
  for (size_t i = 0; i < FStatements.size(); ++i) {
    TNVLSQLCommand& statement = *FStatements[i];
    // A statement that raises ends the run: later ones are not executed, and FRowsAffected holds
    // the total of those completed. FReadOnly is passed by reference through every statement in
    // turn.
    statement.ExecSQL(FDataSet, true, FRequestLive, FReadOnly, nullptr, nullptr);
    // The count covers the whole text: an INSERT reporting 1 row and an UPDATE reporting 3 give 4.
    FRowsAffected += statement.RowsAffected();
    // Only the last statement's result stays alive.
    if (i + 1 < FStatements.size()) FStatements[i].reset();
  }
  TNVLCursor* cursor = FStatements.empty() ? nullptr : FStatements.back()->GetResultCursor();
  // Puts the cursor at the start of the result before it is handed out.
  if (cursor) cursor->InternalFirst();
  return cursor;
}

void TNVLSQLProcessor::Parse(TNVLLexer& lexer) {
  if (lexer.GetCommandCount() == 0) throw ENVLException(30145, "Blank SQL command");
  while (lexer.GetNextCommand()) {
    TToken token;
    if (!lexer.GetCurrentToken(token)) throw ENVLException(30146, "Blank SQL command");
    // Advances the lexer to the second keyword and leaves it there, so the statement built next
    // starts on that token. endCode is raised when the command ends after the first keyword.
    auto second = [&](int32_t endCode) {
      TToken next;
      if (!lexer.GetNextToken(next)) RaiseEndOfCommand(lexer, endCode);
      return next;
    };
    // A query may open with a parenthesis, as in "(SELECT ...) UNION ...", so that token is routed
    // the same way as SELECT.
    if (token.TokenType == tktLeftParenthesis || IsReservedWord(token, rwSELECT)) {
      AddSelectQuery(lexer);
      TToken rest;
      // Relies on the query having consumed its tokens by the time AddSelectQuery returns;
      // anything left over is an error.
      if (lexer.GetCurrentToken(rest))
        RaiseTokenError(20260, "End of SQL command expected, but '%s' found at line %d, column %d", rest);
    } else if (token.TokenType != tktReservedWord) {
      RaiseTokenError(30154, "SQL token expected, but '%s' found at line %d, column %d", token);
    } else {
      switch (token.ReservedWord) {
        case rwINSERT:
          AddInsertQuery(lexer);
          break;
        case rwUPDATE:
          AddUpdateQuery(lexer);
          break;
        case rwDELETE:
          AddDeleteQuery(lexer);
          break;
        case rwTRUNCATE:
          AddTruncateTableQuery(lexer);
          break;
        case rwCREATE: {
          const TToken next = second(30148);
          if (IsReservedWord(next, rwTABLE))
            AddCreateTableQuery(lexer);
          else if (IsReservedWord(next, rwUNIQUE) || IsReservedWord(next, rwINDEX))
            AddCreateIndex(lexer);
          else
            RaiseTokenError(30147, "Object type keyword expected, but '%s' found at line %d, column %d", next);
          break;
        }
        case rwDROP: {
          const TToken next = second(30150);
          if (IsReservedWord(next, rwTABLE))
            AddDropTableQuery(lexer);
          else if (IsReservedWord(next, rwINDEX))
            AddDropIndexQuery(lexer);
          else
            RaiseTokenError(30149, "Object type keyword expected, but '%s' found at line %d, column %d", next);
          break;
        }
        case rwALTER: {
          const TToken next = second(30152);
          if (IsReservedWord(next, rwTABLE))
            AddAlterTableQuery(lexer);
          else
            RaiseTokenError(30151, "Object type keyword expected, but '%s' found at line %d, column %d", next);
          break;
        }
        case rwRENAME: {
          const TToken next = second(30353);
          // TABLE is optional after RENAME. When present it is skipped, so "RENAME TABLE a" and
          // "RENAME a" both start the statement on a.
          if (IsReservedWord(next, rwTABLE)) {
            TToken after;
            lexer.GetNextToken(after);
          }
          AddRenameTableQuery(lexer);
          break;
        }
        case rwSTART:
          AddStartTransaction(lexer);
          break;
        case rwCOMMIT:
          AddCommit(lexer);
          break;
        case rwROLLBACK:
          AddRollback(lexer);
          break;
        default:
          RaiseTokenError(30153, "SQL token expected, but '%s' found at line %d, column %d", token);
      }
    }
  }
}

// Every query, even a single SELECT, is built as a TNVLSQLUnion. The Add methods append to
// FStatements, whose order is the order of execution, and the statements keep a plain pointer to
// the lexer, which must outlive them.
void TNVLSQLProcessor::AddSelectQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLUnion>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddInsertQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLInsert>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddUpdateQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLUpdate>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddDeleteQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLDelete>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddTruncateTableQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLTruncateTable>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddCreateTableQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLCreateTable>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddDropTableQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLDropTable>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddAlterTableQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLAlterTable>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddRenameTableQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLRenameTable>(&lexer, FDataSet));
}

// Serves both CREATE INDEX and CREATE UNIQUE INDEX; the lexer stands on INDEX or UNIQUE, which
// lets the statement tell them apart.
void TNVLSQLProcessor::AddCreateIndex(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLCreateIndex>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddDropIndexQuery(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLDDLDropIndex>(&lexer, FDataSet));
}

// Transaction commands take their place in the list like the others, so in a text of START
// TRANSACTION, UPDATE and COMMIT the UPDATE runs between the two.
void TNVLSQLProcessor::AddStartTransaction(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLStartTransaction>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddCommit(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLCommit>(&lexer, FDataSet));
}

void TNVLSQLProcessor::AddRollback(TNVLLexer& lexer) {
  FStatements.push_back(std::make_unique<TNVLSQLRollback>(&lexer, FDataSet));
}

}  // namespace nvl
