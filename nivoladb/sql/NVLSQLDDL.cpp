// The table and index statements.
#include "nivoladb/sql/NVLSQLDDL.h"

#include <functional>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"

namespace nvl {

namespace {

// The placeholders take the expected word where there is one, then the text found, its line and
// its column, in that order.
const char* const kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
const char* const kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
const char* const kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
const char* const kAlterKeyword = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
const char* const kNameOrEndExpected = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

// Reserved words are accepted where a name must stand, so a table, column or index may be called
// by a keyword.
const TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};

// Runs `body`; any failure of the platform or the engine is raised again as
// `code` with `format` and the failure's message.
void Wrapped(int32_t code, const char* format, const std::function<void()>& body) {
  // Only exceptions derived from vcl::Exception are translated; others pass through as they are.
  // The original error code is replaced by the given one and only the message survives, so a check
  // whose own code matters must stand outside the body.
  try {
    body();
  } catch (const vcl::Exception& e) {
    throw ENVLException(code, format, {e.Message()});
  }
}

// A table component on the query's database, for the index statements.
vcl::TComponentPtr<TNVLTable> QueryTable(TNVLDataSet* dataSet, const std::string& tableName) {
  vcl::TComponentPtr<TNVLTable> table(vcl::Create<TNVLTable>(nullptr));
  table->SetDatabaseName(dataSet->DatabaseName());
  table->SetSessionName(dataSet->SessionName());
  table->SetTableName(tableName);
  return table;
}

// With a null flag all column names are joined; otherwise just those whose flag is set. For `a
// DESC, b, c DESC` the null flag gives "a;b;c" and Descending gives "a;c".
std::string JoinColumns(const std::vector<TSQLIndexColumn>& columns, bool TSQLIndexColumn::*flag) {
  std::string text;
  for (const TSQLIndexColumn& c : columns) {
    if (flag && !(c.*flag)) continue;
    if (!text.empty()) text += ';';
    text += c.Name;
  }
  return text;
}

}  // namespace

// The whole statement is parsed during construction, as in the other statement classes here, so a
// syntax error is raised before anything is executed.
TNVLDDLCreateTable::TNVLDDLCreateTable(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLDDLTableManipulation(lexer, dataSet) {
  Parse();
}

TNVLDDLDropTable::TNVLDDLDropTable(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLDDLTableManipulation(lexer, dataSet) {
  Parse();
}

TNVLDDLTruncateTable::TNVLDDLTruncateTable(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLDDLTableManipulation(lexer, dataSet) {
  Parse();
}

TNVLDDLAlterTable::TNVLDDLAlterTable(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLDDLTableManipulation(lexer, dataSet) {
  Parse();
}

// Leaves the parsing to the derived class. During base construction a virtual call still reaches
// the base version, so the normal constructor would read RENAME TABLE with the grammar of ALTER
// TABLE.
TNVLDDLAlterTable::TNVLDDLAlterTable(TNVLLexer* lexer, TNVLDataSet* dataSet, TNoParse)
    : TNVLDDLTableManipulation(lexer, dataSet) {}

TNVLDDLRenameTable::TNVLDDLRenameTable(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLDDLAlterTable(lexer, dataSet, TNoParse{}) {
  Parse();
}

TNVLDDLCreateIndex::TNVLDDLCreateIndex(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLCommand(lexer, dataSet) {
  Parse();
}

TNVLDDLDropIndex::TNVLDDLDropIndex(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLCommand(lexer, dataSet) {
  Parse();
}

// ---------------------------------------------------------------------------
// CREATE, DROP and TRUNCATE TABLE
// ---------------------------------------------------------------------------

void TNVLDDLCreateTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30249, "Blank SQL command");
  // IF NOT EXISTS is optional, but once IF is there both other words must follow. The last step
  // puts the table name in the current token.
  if (IsKeyword(rwIF)) {
    GetNextToken(kAnyToken, 30161, "");
    if (!IsKeyword(rwNOT)) RaiseExpected(30486, kTokenExpected, "NOT");
    GetNextToken(kAnyToken, 30161, "");
    if (!IsKeyword(rwEXISTS)) RaiseExpected(30487, kTokenExpected, "EXISTS");
    FIfNotExists = true;
    GetNextToken(kAnyToken, 30161, "");
  }
  ParseTableNameToken();
  ParseTableElementList();
  // The element list ends on its own last token, so one more step is needed before CheckEnd can
  // see whether anything follows.
  GetNextToken();
  CheckEnd();
}

void TNVLDDLCreateTable::CreateTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, true);
  // Stands outside Wrapped so that an existing table is reported under its own code, 30247. With
  // IF NOT EXISTS the statement ends quietly, and the existing table's columns are not compared
  // with the new ones.
  if (target.Table->CheckedTableExists()) {
    if (FIfNotExists) return;
    throw ENVLException(30247, "Cannot create table. Table '%s' already exists", {FTableName});
  }
  Wrapped(30248, "Error creating table: '%s'", [&] {
    // The indexes are put into the definition first, so that CreateTable makes them together with
    // the table.
    AddIndexes(*target.Table);
    target.Table->CreateTable();
  });
}

void TNVLDDLDropTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30251, "Blank SQL command");
  if (IsKeyword(rwIF)) {
    GetNextToken(kAnyToken, 30161, "");
    if (!IsKeyword(rwEXISTS)) RaiseExpected(30485, kTokenExpected, "EXISTS");
    GetNextToken(kAnyToken, 30161, "");
  }
  ParseTableNameToken();
  CheckEnd();
}

void TNVLDDLDropTable::DropTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, false);
  Wrapped(30250, "Error dropping table: '%s'", [&] {
    // A table that does not exist is passed over without an error, whether or not IF EXISTS was
    // written; Parse keeps no flag for it.
    if (target.Table->CheckedTableExists()) target.Table->DeleteTable();
  });
}

void TNVLDDLTruncateTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30490, "Blank SQL command");
  // The word TABLE is optional: `TRUNCATE TABLE t` and `TRUNCATE t` both reach the name here.
  if (IsKeyword(rwTABLE)) GetNextToken(kAnyToken, 30161, "");
  ParseTableNameToken();
  CheckEnd();
}

void TNVLDDLTruncateTable::TruncateTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, false);
  Wrapped(30491, "Error truncating table: '%s'", [&] {
    // Removes the rows and keeps the table. As with DROP, a missing table is not an error.
    if (target.Table->CheckedTableExists()) target.Table->EmptyTable();
  });
}

// ---------------------------------------------------------------------------
// ALTER and RENAME TABLE
// ---------------------------------------------------------------------------

void TNVLDDLAlterTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30261, "Blank SQL command");
  ParseTableNameToken();
  ParseAlterTypeToken();
  switch (FAlterType) {
    // ADD and MODIFY share one element-list syntax; ExecSQL later decides whether the definitions
    // are new or replace existing ones.
    case atAdd:
    case atModify:
      GetNextToken(kAnyToken, 30161, "");
      ParseTableElementList();
      GetNextToken();
      break;
    case atDrop:
      GetNextToken(kAnyToken, 30161, "");
      // COLUMN is optional, so `DROP COLUMN a` and `DROP a` mean the same.
      if (IsKeyword(rwCOLUMN)) GetNextToken(kAnyToken, 30161, "");
      ParseColumnList(FDropColumns);
      break;
    case atRenameColumn:
      ParseRenameColumnsList();
      break;
    case atRenameTable:
      GetNextToken(kNameOrKeywordTypes, 30230, "Table name expected, but '%s' found at line %d, column %d");
      FNewTableName = FToken.Text;
      GetNextToken();
      break;
  }
  // Each branch above must leave the current token just past its clause, or this check would
  // refuse a valid statement.
  CheckAlterEnd();
}

void TNVLDDLAlterTable::ParseAlterTypeToken() {
  if (FToken.TokenType != tktReservedWord) RaiseAtToken(30253, kAlterKeyword);
  if (IsKeyword(rwADD)) {
    FAlterType = atAdd;
  } else if (IsKeyword(rwDROP)) {
    FAlterType = atDrop;
  } else if (IsKeyword(rwMODIFY)) {
    FAlterType = atModify;
  } else if (IsKeyword(rwRENAME)) {
    TToken next;
    // RENAME starts two clauses, `RENAME TO t` for the table and `RENAME COLUMN a TO b` for a
    // column. Looking ahead tells them apart without consuming the token, so the column branch can
    // still read it.
    FLexer->LookNextToken(next);
    if (IsReservedWord(next, rwTO)) {
      FAlterType = atRenameTable;
      // Steps onto TO itself, so that Parse finds the new table name as the next token.
      GetNextToken(kAnyToken, 30161, "");
    } else {
      FAlterType = atRenameColumn;
    }
  } else {
    RaiseAtToken(30252, kAlterKeyword);
  }
}

void TNVLDDLAlterTable::ParseRenameColumnsList() {
  const char* const fieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
  GetNextToken(kAnyToken, 30161, "");
  if (IsKeyword(rwCOLUMN)) GetNextToken(kAnyToken, 30161, "");
  if (!IsNameToken(FToken)) RaiseAtToken(30227, fieldNameExpected);
  // FRenameFrom and FRenameTo grow together, one pair for a statement, and RenameColumn relies on
  // their equal length.
  FRenameFrom.push_back(FToken.Text);
  GetNextToken(kAnyToken, 30161, "");
  if (!IsKeyword(rwTO)) RaiseExpected(30352, kTokenExpected, "TO");
  GetNextToken(kNameOrKeywordTypes, 30227, fieldNameExpected);
  FRenameTo.push_back(FToken.Text);
  GetNextToken();
}

void TNVLDDLAlterTable::CheckAlterEnd() {
  if (FToken.TokenType != tktNone) RaiseAtToken(30728, kUnexpectedToken);
}

// ADD, DROP and MODIFY only edit the restructure definitions, and a single RestructureTable call
// then applies them. The two renames act on the table directly.
void TNVLDDLAlterTable::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  TNVLDDLTarget target;
  Wrapped(30265, "Error altering table: '%s'", [&] {
    CreateInternalNVLTable(dataSet, target, false);
    TNVLTable& table = *target.Table;
    // Opening reads the table's definitions into the public ones.
    table.Open();
    // The table is closed again before any change; the definitions read by Open remain available
    // to the steps below.
    table.Close();
    switch (FAlterType) {
      case atAdd:
        AddColumn(table);
        break;
      case atDrop:
        DropColumn(table);
        break;
      case atModify:
        Modify(table);
        break;
      case atRenameColumn:
        RenameColumn(table);
        // Leaves the lambda, so a rename never reaches RestructureTable.
        return;
      case atRenameTable:
        table.RenameTable(FNewTableName);
        return;
    }
    std::string log;
    // If one definition is refused, the exception comes before this call. `ADD (a ..., b ...)`
    // with b already present therefore does not add a either.
    if (!table.RestructureTable(log)) throw ENVLException(30347, "Restructure table error: '%s'", {log});
  });
}

void TNVLDDLAlterTable::AddColumn(TNVLTable& table) {
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TSQLFieldDef& def = *FFieldDefs->GetDef(i);
    if (table.RestructureFieldDefs().Find(def.Name)) {
      // IF NOT EXISTS belongs to the single column, so the other columns of the list are still
      // added.
      if (def.IfNotExists) continue;
      throw ENVLException(30351, "Field by name '%s' already exists", {def.Name});
    }
    FillAdvFieldDef(*table.RestructureFieldDefs().AddFieldDef(), def);
  }
  AddIndexes(table);
}

void TNVLDDLAlterTable::DropColumn(TNVLTable& table) {
  // Takes the fields out of the restructure definitions only; the stored table keeps them until
  // RestructureTable runs.
  for (int32_t i = 0; i < FDropColumns->Count(); ++i) table.RestructureFieldDefs().DeleteFieldDef((*FDropColumns)[i]);
}

void TNVLDDLAlterTable::Modify(TNVLTable& table) {
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TSQLFieldDef& def = *FFieldDefs->GetDef(i);
    TNVLAdvFieldDef* existing = table.RestructureFieldDefs().Find(def.Name);
    if (!existing) throw ENVLException(30259, "Field '%s' not found", {def.Name});
    // Overwrites the existing definition in place, so the field keeps its position in the table.
    FillAdvFieldDef(*existing, def);
  }
  AddIndexes(table);
}

void TNVLDDLAlterTable::RenameColumn(TNVLTable& table) {
  for (size_t i = 0; i < FRenameFrom.size(); ++i) table.RenameField(FRenameFrom[i], FRenameTo[i]);
}

void TNVLDDLRenameTable::Parse() {
  // Starts on the current token, which must already be the table name, whereas ALTER TABLE first
  // steps to the next one.
  if (FToken.TokenType == tktNone) throw ENVLException(30354, "Blank SQL command");
  // Fixing the type here lets the inherited ExecSQL carry out the rename.
  FAlterType = atRenameTable;
  ParseTableNameToken();
  if (!IsKeyword(rwTO)) RaiseExpected(30355, kTokenExpected, "TO");
  GetNextToken(kNameOrKeywordTypes, 30230, "Table name expected, but '%s' found at line %d, column %d");
  FNewTableName = FToken.Text;
  GetNextToken();
  CheckAlterEnd();
}

// ---------------------------------------------------------------------------
// CREATE and DROP INDEX
// ---------------------------------------------------------------------------

void TNVLDDLCreateIndex::Parse() {
  if (!GetCurrentToken()) throw ENVLException(30266, "Blank SQL command");
  const char* const indexExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
  // Parsing begins at the current token. UNIQUE must be followed by INDEX, and in either case the
  // next token read is the index name.
  if (IsKeyword(rwUNIQUE)) {
    FUnique = true;
    GetNextToken({tktReservedWord}, 30267, indexExpected);
    if (!IsKeyword(rwINDEX)) RaiseAtToken(30268, indexExpected);
  }
  GetNextToken(kNameOrKeywordTypes, 30269, "index name expected, but '%s' found at line %d, column %d");
  FIndexName = FToken.Text;
  const char* const onExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
  GetNextToken({tktReservedWord}, 30270, onExpected);
  if (!IsKeyword(rwON)) RaiseAtToken(30271, onExpected);
  GetNextToken(kNameOrKeywordTypes, 30272, "Table name expected, but '%s' found at line %d, column %d");
  FTableName = FToken.Text;
  GetNextToken({tktLeftParenthesis}, 30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  do {
    GetNextToken(kNameOrKeywordTypes, 30274, "Field name expected, but '%s' found at line %d, column %d");
    // PASSWORD with its quoted text stands among the columns but is not added to them.
    if (IsKeyword(rwPASSWORD)) {
      GetNextToken({tktQuotedString}, 30275,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
      FPassword = FToken.Text;
      GetNextToken({tktComma, tktRightParenthesis}, 30276, kNameOrEndExpected);
      // In a do-while loop, continue jumps to the condition. The comma or parenthesis just read
      // therefore decides whether another entry follows.
      continue;
    }
    TSQLIndexColumn column;
    column.Name = FToken.Text;
    // Reads the words after a column name until a comma or the closing parenthesis. In `(a DESC,
    // b)` DESC is applied to a, and the comma ends that column and starts the next round.
    for (GetNextToken(kAnyToken, 30161, ""); FToken.TokenType != tktComma && FToken.TokenType != tktRightParenthesis;
         GetNextToken(kAnyToken, 30161, ""))
      if (!ApplyIndexColumnWord(FToken, column))
        RaiseAtToken(30724, "Unknown index column option '%s' at line %d, column %d");
    FIndexColumns.push_back(std::move(column));
  } while (FToken.TokenType == tktComma);
  // Nothing may follow the closing parenthesis, so any further token is an error.
  if (GetNextToken()) RaiseAtToken(30729, kUnexpectedToken);
}

void TNVLDDLCreateIndex::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  vcl::TComponentPtr<TNVLTable> table = QueryTable(dataSet, FTableName);
  table->Open();
  // The descending and case-insensitive lists are subsets of the full column list, and a column
  // may appear in both.
  table->AddIndex(FIndexName, JoinColumns(FIndexColumns, nullptr), FUnique ? vcl::ixUnique : 0,
                  JoinColumns(FIndexColumns, &TSQLIndexColumn::Descending),
                  JoinColumns(FIndexColumns, &TSQLIndexColumn::CaseInsensitive));
  table->Close();
}

void TNVLDDLDropIndex::Parse() {
  // The token is copied before each step because an unexpected end has no position worth
  // reporting. The error then points at the last token that was read.
  const TToken indexToken = FToken;
  if (!GetNextToken()) throw ENVLException(30278, kUnexpectedEnd, {indexToken.LineNum, indexToken.ColumnNum});
  FTableName = FToken.Text;
  const TToken tableToken = FToken;
  if (!GetNextToken()) throw ENVLException(30279, kUnexpectedEnd, {tableToken.LineNum, tableToken.ColumnNum});
  // The statement names its index as `table.index`, so the dot is required.
  if (FToken.TokenType != tktDot) RaiseExpected(30280, kTokenExpected, ".");
  const TToken dotToken = FToken;
  if (!GetNextToken()) throw ENVLException(30281, kUnexpectedEnd, {dotToken.LineNum, dotToken.ColumnNum});
  FIndexName = FToken.Text;
  // The end of the statement is the normal way out here; only an optional PASSWORD clause may
  // follow the index name.
  if (!GetNextToken()) return;
  if (IsKeyword(rwPASSWORD)) {
    GetNextToken({tktQuotedString}, 30282,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    FPassword = FToken.Text;
    if (!GetNextToken()) return;
  }
  // Reached only with a token left over, either after the index name or after the password.
  RaiseAtToken(30722, kUnexpectedToken);
}

void TNVLDDLDropIndex::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  vcl::TComponentPtr<TNVLTable> table = QueryTable(dataSet, FTableName);
  // The table is opened before the index is removed and closed afterwards, in the same way as
  // CREATE INDEX.
  table->Open();
  table->DeleteIndex(FIndexName);
  table->Close();
}

}  // namespace nvl
