// The SQL script of a table: an optional DROP TABLE, a CREATE TABLE with every
// column and index, and one INSERT per record, in the engine's own dialect.
// BLOB and bytes values travel as Base64 inside MIMETOBIN, dates and times
// inside TODATE with an explicit format (milliseconds are dropped: the format
// has no word for them).
//
// Number texts never depend on the format settings: integers in decimal,
// floats in the shortest text that reads back as the same double. A value the
// script cannot carry exactly raises instead of writing something else: a
// float NaN or infinity (30682), a wide text the code page cannot hold
// (30683); both name the table, the record number and the column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nivoladb/types/NVLMainDefs.h"
#include "platform/classes/Classes.h"
#include "platform/classes/Components.h"
#include "platform/db/DB.h"

namespace nvl {

// Which parts of the script ExportToSQL writes.
class TNVLExportToSqlOptions : public vcl::TPersistent {
 public:
  // DROP TABLE (with AddDropTable) and CREATE TABLE.
  bool Structure = true;
  bool AddDropTable = true;
  // Block size and compression of BLOB columns.
  bool BlobSettings = false;
  // One INSERT per record.
  bool Data = false;
  bool FieldNamesInInserts = false;
  // Table, column and index names in double quotes (not the column names of
  // an index's field list).
  bool QuotedNames = false;

  // Copies the six values from another options object; any other source
  // raises the platform's conversion error.
  void Assign(const vcl::TPersistent& source) override;
};

// The name as written: itself, or between double quotes with an inner double
// quote doubled.
std::string SqlName(const std::string& name, bool quoted);
// A string literal: single quotes, an inner single quote doubled.
std::string SqlStringLiteral(std::string_view text);
// The shortest decimal text that reads back as `value` ('.' as the decimal
// separator); false for NaN and the infinities.
bool SqlFloatText(double value, std::string& text);

// DROP TABLE / CREATE TABLE of the definitions, as the options say.
std::string SqlStructureScript(const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                               const TNVLAdvIndexDefs& indexDefs, const TNVLExportToSqlOptions& options);
// The INSERT of the current record of `fields` (looked up by the names of
// `fieldDefs`, whose declared types decide the literals); `recordNo` (1-based)
// only names the record in an error.
std::string SqlInsertStatement(const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                               const vcl::TFields& fields, const TNVLExportToSqlOptions& options,
                               int64_t recordNo);
// The whole script: the structure part, then, with Data, one INSERT per record
// of the open data set from its first record, then a closing CRLF.
void WriteSqlScript(vcl::TStream& stream, const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                    const TNVLAdvIndexDefs& indexDefs, vcl::TDataSet& data,
                    const TNVLExportToSqlOptions& options);

}  // namespace nvl
