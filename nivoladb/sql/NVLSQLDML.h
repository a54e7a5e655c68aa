// Unit NVLSQLDML: the data-changing statements INSERT, UPDATE and DELETE, and
// the routine through which they store engine values into data-set fields.
//
// The statements change rows through table components. Grammar:
//   INSERT INTO [MEMORY] table [PASSWORD 'text']
//     ( "(" SELECT ... ")"
//     | [ "(" column {, column} ")" ]
//       ( VALUES "(" value {, value} ")" | [ "(" ] SELECT ... [ ")" ] ) )
//   UPDATE [MEMORY] table [alias] [PASSWORD 'text']
//     SET column = value {, column = value} [WHERE condition]
//   DELETE FROM [MEMORY] table [alias] [PASSWORD 'text'] [WHERE condition]
// The password is read and has no further effect. Values are separated by ","
// only (30732), and nothing may follow a statement (30733).
//
// Counts: VALUES with a column list needs one value per column; without one,
// the values fill the first fields of the table, and more values than the
// table has fields raise 20259, as does an INSERT ... SELECT whose column count
// differs from its column list or exceeds the table's fields.
//
// INSERT ... SELECT inserts from the SELECT's result: the source table's own
// live cursor when the SELECT reads one table other than the target, else a
// materialized copy, so that a SELECT reading the target never reads the rows
// the statement inserts.
//
// UPDATE and DELETE select their rows as a live SELECT * FROM table [alias]
// WHERE condition would: the condition is placed into the table's own
// filtered cursor (30144 when a part of it cannot be). Every row the WHERE selects is chosen before the first one changes:
// a change that moves a row within the cursor's order touches each row once,
// and a subquery on the same table reads the table as it was. SET assigns in
// written order, each expression reading the row as the assignments before it
// left it (SET a = b, b = a sets both to b). DELETE needs a single live table:
// a join, a FROM subquery, GROUP BY or HAVING is refused (30734) before any row
// is deleted.
//
// Failure: outside a transaction a change of many rows runs as one batch of
// the target's cursor, so on a disk table a failure at any row leaves the
// table as it was before the statement; MEMORY and TEMP tables cannot undo,
// and keep the rows changed before the failing one. Inside a transaction those
// rows stay in the transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/db/DB.h"

namespace vcl {
class TField;
class TStringList;
}  // namespace vcl

namespace nvl {

class TNVLSQLExpression;

// Stores an engine value into a field of a data set in insert or edit state.
// A missing value raises 30359 "Value is Null"; a NULL value clears the field.
// The value is first converted into the column's storage type, so text that is
// no value of that type raises the engine's conversion error (30051 / 30052).
// An integer column refuses a value outside the range of its own storage type
// (a BYTE column 0 to 255, say) with 30730 instead of storing it wrapped. A
// CLOB or wide CLOB column takes the text of any value (a wide text through
// the engine's code page); a BLOB column takes the text of a string value and
// the bytes of any other value; a bytes column takes every byte of a string
// value, zero bytes included.
void SetNVLVariantIntoField(const TNVLVariant* value, vcl::TField* field);

class TNVLSQLInsert : public TNVLSQLCommand {
 public:
  TNVLSQLInsert(TNVLLexer* lexer, TNVLDataSet* dataSet);
  ~TNVLSQLInsert() override;

  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

  const std::string& TableName() const { return FTableName; }
  const vcl::TStringList* Columns() const { return FColumns.get(); }
  int32_t ValueCount() const { return static_cast<int32_t>(FValues.size()); }

 protected:
  // The values of VALUES "(" ... ")", from the token after "(".
  void ParseValuesList();
  // [ "(" ] SELECT ... [ ")" ] from the current token; `parenthesized` when
  // the "(" before SELECT was already read.
  void ParseSelect(bool parenthesized);

 private:
  void InsertValues(TNVLTable& target);
  void InsertSelected(TNVLDataSet& query, TNVLTable& target);

  std::string FTableName;
  std::string FPassword;
  std::unique_ptr<vcl::TStringList> FColumns;
  std::vector<std::unique_ptr<TNVLSQLExpression>> FValues;
  std::unique_ptr<TNVLSQLCursorCommand> FSelect;
  // Where the values or the SELECT begin, for the count errors.
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

// The rows of UPDATE and DELETE: the target table's own cursor filtered by
// the WHERE condition, as a live SELECT * FROM table [alias] WHERE condition
// gives it, and the bookmarks of every row it selects, taken before anything
// changes.
class TNVLSQLRowSelection {
 public:
  TNVLSQLRowSelection();
  ~TNVLSQLRowSelection();
  TNVLSQLRowSelection(const TNVLSQLRowSelection&) = delete;
  TNVLSQLRowSelection& operator=(const TNVLSQLRowSelection&) = delete;

  // Opens the table through the query's database and session and places the
  // condition (consumed; null for every row) into its cursor; 30144 when a
  // part of it cannot be placed. Then reads the bookmarks.
  void Open(TNVLDataSet& query, const std::string& tableName, const std::string& alias, bool inMemory,
            const std::string& password, std::unique_ptr<TNVLSQLExpression> where);
  TNVLTable& Result() const;
  const std::vector<vcl::TBookmark>& Bookmarks() const { return FBookmarks; }

 private:
  std::unique_ptr<TNVLAO> FAO;
  std::vector<vcl::TBookmark> FBookmarks;
};

// UPDATE and DELETE run once per parse: a second ExecSQL raises 30739.
class TNVLSQLUpdate : public TNVLSQLCommand {
 public:
  TNVLSQLUpdate(TNVLLexer* lexer, TNVLDataSet* dataSet);
  ~TNVLSQLUpdate() override;

  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

  const std::string& TableName() const { return FTableName; }
  const std::string& Alias() const { return FAlias; }
  const vcl::TStringList& Columns() const { return *FColumns; }

 private:
  std::string FTableName;
  std::string FPassword;
  std::unique_ptr<vcl::TStringList> FColumns;
  std::vector<std::unique_ptr<TNVLSQLExpression>> FValues;
  std::unique_ptr<TNVLSQLExpression> FWhere;
  std::string FAlias;
  bool FRan = false;
};

// DELETE FROM [MEMORY] table [alias] [PASSWORD 'text'] [WHERE condition].
// A FROM clause of more than one table, a join, a subquery, GROUP BY or HAVING
// is refused with 30734, so that rows are deleted only from the table named.
class TNVLSQLDelete : public TNVLSQLCommand {
 public:
  TNVLSQLDelete(TNVLLexer* lexer, TNVLDataSet* dataSet);
  ~TNVLSQLDelete() override;

  void Parse() override;
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

  const std::string& TableName() const { return FTableName; }

 private:
  std::string FTableName;
  std::string FPassword;
  std::string FAlias;
  std::unique_ptr<TNVLSQLExpression> FWhere;
  bool FRan = false;
};

}  // namespace nvl
