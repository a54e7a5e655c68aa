// The table and index statements.
#include "nivoladb/sql/NVLSQLDDL.h"

#include <functional>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"

namespace nvl {

namespace {

const char* const kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
const char* const kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
const char* const kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
const char* const kAlterKeyword = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
const char* const kNameOrEndExpected = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

const TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};

[[noreturn]] void RaiseAt(int32_t code, const char* format, const TToken& token) {
  throw ENVLException(code, format, {token.Text, token.LineNum, token.ColumnNum});
}

[[noreturn]] void RaiseExpected(int32_t code, const char* expected, const TToken& token) {
  throw ENVLException(code, kTokenExpected, {expected, token.Text, token.LineNum, token.ColumnNum});
}

// Runs `body`; any failure of the platform or the engine is raised again as
// `code` with `format` and the failure's message.
void Wrapped(int32_t code, const char* format, const std::function<void()>& body) {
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

// ---------------------------------------------------------------------------
// CREATE, DROP and TRUNCATE TABLE
// ---------------------------------------------------------------------------

void TNVLDDLCreateTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30249, "Blank SQL command");
  if (Is(rwIF)) {
    NextTokenRequired();
    if (!Is(rwNOT)) RaiseExpected(30486, "NOT", FToken);
    NextTokenRequired();
    if (!Is(rwEXISTS)) RaiseExpected(30487, "EXISTS", FToken);
    FIfNotExists = true;
    NextTokenRequired();
  }
  ParseTableNameToken();
  ParseTableElementList();
  GetNextToken();
  CheckEnd();
}

void TNVLDDLCreateTable::CreateTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, true);
  if (target.Table->CheckedTableExists()) {
    if (FIfNotExists) return;
    throw ENVLException(30247, "Cannot create table. Table '%s' already exists", {FTableName});
  }
  Wrapped(30248, "Error creating table: '%s'", [&] {
    AddIndexes(*target.Table);
    target.Table->CreateTable();
  });
}

void TNVLDDLDropTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30251, "Blank SQL command");
  if (Is(rwIF)) {
    NextTokenRequired();
    if (!Is(rwEXISTS)) RaiseExpected(30485, "EXISTS", FToken);
    NextTokenRequired();
  }
  ParseTableNameToken();
  CheckEnd();
}

void TNVLDDLDropTable::DropTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, false);
  Wrapped(30250, "Error dropping table: '%s'", [&] {
    if (target.Table->CheckedTableExists()) target.Table->DeleteTable();
  });
}

void TNVLDDLTruncateTable::Parse() {
  if (!GetNextToken()) throw ENVLException(30490, "Blank SQL command");
  if (Is(rwTABLE)) NextTokenRequired();
  ParseTableNameToken();
  CheckEnd();
}

void TNVLDDLTruncateTable::TruncateTable(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  CreateInternalNVLTable(dataSet, target, false);
  Wrapped(30491, "Error truncating table: '%s'", [&] {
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
    case atAdd:
    case atModify:
      NextTokenRequired();
      ParseTableElementList();
      GetNextToken();
      break;
    case atDrop:
      NextTokenRequired();
      if (Is(rwCOLUMN)) NextTokenRequired();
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
  CheckAlterEnd();
}

void TNVLDDLAlterTable::ParseAlterTypeToken() {
  if (FToken.TokenType != tktReservedWord) RaiseAt(30253, kAlterKeyword, FToken);
  if (Is(rwADD)) {
    FAlterType = atAdd;
  } else if (Is(rwDROP)) {
    FAlterType = atDrop;
  } else if (Is(rwMODIFY)) {
    FAlterType = atModify;
  } else if (Is(rwRENAME)) {
    TToken next;
    FLexer->LookNextToken(next);
    if (IsReservedWord(next, rwTO)) {
      FAlterType = atRenameTable;
      NextTokenRequired();
    } else {
      FAlterType = atRenameColumn;
    }
  } else {
    RaiseAt(30252, kAlterKeyword, FToken);
  }
}

void TNVLDDLAlterTable::ParseRenameColumnsList() {
  NextTokenRequired();
  if (Is(rwCOLUMN)) NextTokenRequired();
  FRenameFrom.push_back(FToken.Text);
  NextTokenRequired();
  if (!Is(rwTO)) RaiseExpected(30352, "TO", FToken);
  NextTokenRequired();
  FRenameTo.push_back(FToken.Text);
  GetNextToken();
}

void TNVLDDLAlterTable::CheckAlterEnd() {
  if (FToken.TokenType != tktNone) RaiseAt(30728, kUnexpectedToken, FToken);
}

void TNVLDDLAlterTable::ExecSQL(TNVLDataSet* dataSet) {
  TNVLDDLTarget target;
  Wrapped(30265, "Error altering table: '%s'", [&] {
    CreateInternalNVLTable(dataSet, target, false);
    TNVLTable& table = *target.Table;
    // Opening reads the table's definitions into the public ones.
    table.Open();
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
        return;
      case atRenameTable:
        table.RenameTable(FNewTableName);
        return;
    }
    std::string log;
    if (!table.RestructureTable(log)) throw ENVLException(30347, "Restructure table error: '%s'", {log});
  });
}

void TNVLDDLAlterTable::AddColumn(TNVLTable& table) {
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TSQLFieldDef& def = *FFieldDefs->GetDef(i);
    if (table.RestructureFieldDefs().Find(def.Name)) {
      if (def.IfNotExists) continue;
      throw ENVLException(30351, "Field by name '%s' already exists", {def.Name});
    }
    FillAdvFieldDef(*table.RestructureFieldDefs().AddFieldDef(), def);
  }
  AddIndexes(table);
}

void TNVLDDLAlterTable::DropColumn(TNVLTable& table) {
  for (const std::string& name : FDropColumns) table.RestructureFieldDefs().DeleteFieldDef(name);
}

void TNVLDDLAlterTable::Modify(TNVLTable& table) {
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TSQLFieldDef& def = *FFieldDefs->GetDef(i);
    TNVLAdvFieldDef* existing = table.RestructureFieldDefs().Find(def.Name);
    if (!existing) throw ENVLException(30259, "Field '%s' not found", {def.Name});
    FillAdvFieldDef(*existing, def);
  }
  AddIndexes(table);
}

void TNVLDDLAlterTable::RenameColumn(TNVLTable& table) {
  for (size_t i = 0; i < FRenameFrom.size(); ++i) table.RenameField(FRenameFrom[i], FRenameTo[i]);
}

void TNVLDDLRenameTable::Parse() {
  if (Is(rwTABLE) && !GetNextToken()) throw ENVLException(30354, "Blank SQL command");
  FAlterType = atRenameTable;
  ParseTableNameToken();
  if (!Is(rwTO)) RaiseExpected(30355, "TO", FToken);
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
  if (Is(rwUNIQUE)) {
    FUnique = true;
    GetNextToken({tktReservedWord}, 30267, indexExpected);
    if (!Is(rwINDEX)) RaiseAt(30268, indexExpected, FToken);
  }
  GetNextToken(kNameOrKeywordTypes, 30269, "index name expected, but '%s' found at line %d, column %d");
  FIndexName = FToken.Text;
  const char* const onExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
  GetNextToken({tktReservedWord}, 30270, onExpected);
  if (!Is(rwON)) RaiseAt(30271, onExpected, FToken);
  GetNextToken(kNameOrKeywordTypes, 30272, "Table name expected, but '%s' found at line %d, column %d");
  FTableName = FToken.Text;
  GetNextToken({tktLeftParenthesis}, 30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  do {
    GetNextToken(kNameOrKeywordTypes, 30274, "Field name expected, but '%s' found at line %d, column %d");
    if (Is(rwPASSWORD)) {
      GetNextToken({tktQuotedString}, 30275,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
      FPassword = FToken.Text;
      GetNextToken({tktComma, tktRightParenthesis}, 30276, kNameOrEndExpected);
      continue;
    }
    TSQLIndexColumn column;
    column.Name = FToken.Text;
    for (NextTokenRequired(); FToken.TokenType != tktComma && FToken.TokenType != tktRightParenthesis;
         NextTokenRequired())
      if (!ApplyIndexColumnWord(FToken, column))
        RaiseAt(30724, "Unknown index column option '%s' at line %d, column %d", FToken);
    FIndexColumns.push_back(std::move(column));
  } while (FToken.TokenType == tktComma);
  if (GetNextToken()) RaiseAt(30729, kUnexpectedToken, FToken);
}

void TNVLDDLCreateIndex::ExecSQL(TNVLDataSet* dataSet) {
  vcl::TComponentPtr<TNVLTable> table = QueryTable(dataSet, FTableName);
  table->Open();
  table->AddIndex(FIndexName, JoinColumns(FIndexColumns, nullptr), FUnique ? vcl::ixUnique : 0,
                  JoinColumns(FIndexColumns, &TSQLIndexColumn::Descending),
                  JoinColumns(FIndexColumns, &TSQLIndexColumn::CaseInsensitive));
  table->Close();
}

void TNVLDDLDropIndex::Parse() {
  const TToken indexToken = FToken;
  if (!GetNextToken()) throw ENVLException(30278, kUnexpectedEnd, {indexToken.LineNum, indexToken.ColumnNum});
  FTableName = FToken.Text;
  const TToken tableToken = FToken;
  if (!GetNextToken()) throw ENVLException(30279, kUnexpectedEnd, {tableToken.LineNum, tableToken.ColumnNum});
  if (FToken.TokenType != tktDot) RaiseExpected(30280, ".", FToken);
  const TToken dotToken = FToken;
  if (!GetNextToken()) throw ENVLException(30281, kUnexpectedEnd, {dotToken.LineNum, dotToken.ColumnNum});
  FIndexName = FToken.Text;
  if (!GetNextToken()) return;
  if (Is(rwPASSWORD)) {
    GetNextToken({tktQuotedString}, 30282,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    FPassword = FToken.Text;
    if (!GetNextToken()) return;
  }
  RaiseAt(30722, kUnexpectedToken, FToken);
}

void TNVLDDLDropIndex::ExecSQL(TNVLDataSet* dataSet) {
  vcl::TComponentPtr<TNVLTable> table = QueryTable(dataSet, FTableName);
  table->Open();
  table->DeleteIndex(FIndexName);
  table->Close();
}

}  // namespace nvl
