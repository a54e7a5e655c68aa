// The statements of the object layer on their way to the adapter: the fixed
// statements it builds, the substitution of its delimiter notation, the last
// statement opened and the query log.
//
// Internal notation: table names between "{" and "}", column names between "["
// and "]"; the adapter's delimiters replace them just before a statement goes
// out. Values are written as literals: Null, a decimal integer, or a string
// between single quotes with its quotes doubled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Variants.h"
#include "zembra/Core/zbIObjects.h"

namespace zb {

// Alternating column names and values.
using TFieldValues = std::vector<vcl::Variant>;

// Set by the host to time and log every opened and executed statement (false at
// load). Failures of OpenQuery are logged whatever it says.
extern bool WriteToLogEnabled;
// The text of the last statement handed to the adapter by OpenQuery, after
// delimiter substitution.
extern std::string LastSQL;
// The log file; empty means the running executable's path with its extension
// replaced by ".zbl".
extern std::string QueryLogFileName;

// The log file in use.
std::string GetQueryLogFileName();
// Appends the text to the log file (created when missing) as 8-bit text in
// Windows-1251. False when the file cannot be written; it never raises, so that
// logging never changes the outcome of a statement.
bool WriteToLog(const std::string& lines);
// One entry: CR, "Затрачено времени: <ms> ms", CR, the statement, CR LF.
bool WriteQueryToLog(const std::string& query, uint32_t elapsedTime);

// The query clock over the platform's tick counter.
void StartClock();
uint32_t StopClock();

// "[name] = value" conditions of the pairs joined by Separator; a Null value
// gives "[name] <NullOperator> Null". Raises "Неверный тип аргумента" for a
// value that is neither Null, a 32-bit integer nor a string.
std::string MakeListExpression(const TFieldValues& fieldValues, const std::string& separator,
                               const std::string& nullOperator);
// The literal of a value, as above.
std::string MakeValue(const vcl::Variant& value);

class TzbQueryManager {
 public:
  // Keeps the adapter and a copy of its delimiters, taken now.
  explicit TzbQueryManager(IDatabaseAdapter* databaseAdapter);

  const TQuerySyntaxParams& QuerySyntaxParams() const { return FQuerySyntaxParams; }

  // Replaces the internal delimiters in place; string literals are left alone.
  void PrepareQuery(std::string& sql) const;
  // Opens a statement: sets LastSQL, logs it (when enabled) and any failure.
  TzbDataSetPtr OpenQuery(const std::string& queryText, vcl::TDataSource* masterDataSource, bool liveDataSet);
  // Runs a statement without result; logged when enabled.
  void ExecQuery(const std::string& sqlText);
  // SELECT of the columns with the conditions of the pairs and the filter; not
  // logged, LastSQL unchanged.
  TzbDataSetPtr SelectRecords(const std::string& tableName, const std::vector<std::string>& selectFieldNames,
                              const TFieldValues& whereFieldValues, const std::string& filter);
  // The adapter's editable table with the filter handed over untouched.
  TzbDataSetPtr SelectRecords(const std::string& tableName, const std::string& filter);
  int32_t CountRecords(const std::string& tableName, const std::string& fieldName,
                       const TFieldValues& whereFieldValues, const std::string& filter);
  void DeleteRecords(const std::string& tableName, const TFieldValues& fieldValues);

  // The statement texts, in the internal notation, before substitution.
  static std::string SelectText(const std::string& tableName,
                                const std::vector<std::string>& selectFieldNames,
                                const TFieldValues& whereFieldValues, const std::string& filter);
  static std::string CountText(const std::string& tableName, const std::string& fieldName,
                               const TFieldValues& whereFieldValues, const std::string& filter);
  static std::string DeleteText(const std::string& tableName, const TFieldValues& fieldValues);

 private:
  vcl::TRefPtr<IDatabaseAdapter> FDatabaseAdapter;
  TQuerySyntaxParams FQuerySyntaxParams;
};

}  // namespace zb
