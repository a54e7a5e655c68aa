// The table and index statements: CREATE, DROP, TRUNCATE, ALTER and RENAME
// TABLE, CREATE and DROP INDEX. Each builds a table component over the named
// table and calls one table operation; none produces rows.
//
// Structure changes inside a transaction are refused by the table component
// (20175 to 20183); emptying a table is not. DROP TABLE and TRUNCATE of a
// missing table succeed, so that an exported script may begin with DROP TABLE.
//
// Text after a complete ALTER TABLE, RENAME TABLE (30728), CREATE INDEX (30729)
// or DROP INDEX (30722) is refused, as it is after CREATE, DROP and TRUNCATE
// TABLE (30246). ALTER TABLE ... DROP steps over COLUMN only, so in DROP a b
// the b is such text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLDDLDefinitions.h"
#include "platform/classes/Lists.h"

namespace nvl {

class TNVLDDLCreateTable : public TNVLDDLTableManipulation {
 public:
  // Parses the statement; the lexer stands on TABLE.
  TNVLDDLCreateTable(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // TABLE [IF NOT EXISTS] table-name element-list
  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) override { CreateTable(dataSet); }
  // 30247 for an existing table without IF NOT EXISTS; failures of the table
  // component as 30248 with their message.
  void CreateTable(TNVLDataSet* dataSet);

 private:
  bool FIfNotExists = false;
};

class TNVLDDLDropTable : public TNVLDDLTableManipulation {
 public:
  // Parses the statement; the lexer stands on TABLE.
  TNVLDDLDropTable(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // TABLE [IF EXISTS] table-name
  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) override { DropTable(dataSet); }
  // Failures as 30250 with their message.
  void DropTable(TNVLDataSet* dataSet);
};

class TNVLDDLTruncateTable : public TNVLDDLTableManipulation {
 public:
  // Parses the statement; the lexer stands on TRUNCATE.
  TNVLDDLTruncateTable(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // TRUNCATE [TABLE] table-name
  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) override { TruncateTable(dataSet); }
  // Failures as 30491 with their message.
  void TruncateTable(TNVLDataSet* dataSet);
};

// The kinds of alteration, in their stored order.
enum TNVLAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TNVLDDLAlterTable : public TNVLDDLTableManipulation {
 public:
  // Parses the statement; the lexer stands on TABLE.
  TNVLDDLAlterTable(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // TABLE table-name ( ADD element-list | MODIFY element-list |
  //   DROP [COLUMN] column {, column} | RENAME [COLUMN] old TO new | RENAME TO new-table )
  void Parse() override;
  // ADD, DROP and MODIFY rebuild the table from its restructure definitions,
  // keeping the rows; every failure is raised again as 30265.
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

  TNVLAlterType AlterType() const { return FAlterType; }

 protected:
  // For RENAME TABLE, which parses with its own grammar.
  struct TNoParse {};
  TNVLDDLAlterTable(TNVLLexer* lexer, TNVLDataSet* dataSet, TNoParse);

  void ParseAlterTypeToken();
  void ParseRenameColumnsList();
  // 30728 for a token after the alteration.
  void CheckAlterEnd();
  void AddColumn(TNVLTable& table);
  void DropColumn(TNVLTable& table);
  void Modify(TNVLTable& table);
  void RenameColumn(TNVLTable& table);

  TNVLAlterType FAlterType = atAdd;
  std::unique_ptr<vcl::TStringList> FDropColumns;
  std::vector<std::string> FRenameFrom;
  std::vector<std::string> FRenameTo;
  std::string FNewTableName;
};

class TNVLDDLRenameTable : public TNVLDDLAlterTable {
 public:
  // Parses the statement; the lexer stands on the table name.
  TNVLDDLRenameTable(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // table-name TO new-table-name
  void Parse() override;
};

class TNVLDDLCreateIndex : public TNVLSQLCommand {
 public:
  // Parses the statement; the lexer stands on UNIQUE or INDEX.
  TNVLDDLCreateIndex(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // [UNIQUE] INDEX index-name ON table "(" index-column {, index-column} ")"
  void Parse() override;
  // The table component's failures pass unchanged.
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

 private:
  bool FUnique = false;
  std::string FIndexName;
  std::string FTableName;
  std::string FPassword;  // accepted and not used
  std::vector<TSQLIndexColumn> FIndexColumns;
};

class TNVLDDLDropIndex : public TNVLSQLCommand {
 public:
  // Parses the statement; the lexer stands on INDEX.
  TNVLDDLDropIndex(TNVLLexer* lexer, TNVLDataSet* dataSet);
  // INDEX table "." index-name [PASSWORD 'text']
  void Parse() override;
  // The table component's failures pass unchanged.
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

 private:
  std::string FTableName;
  std::string FIndexName;
  std::string FPassword;  // accepted and not used
};

}  // namespace nvl
