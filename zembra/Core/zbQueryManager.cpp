/*
 * Builds the simple statements of the object layer and sends statements to the database adapter.
 * Names are checked and values turned into literals while the text is put together in the internal
 * notation; PrepareQuery swaps in the adapter's delimiters just before the adapter is called.
 * OpenQuery and ExecQuery also drive the process-wide clock and the log, while the record helpers
 * call the adapter directly and leave log and LastSQL alone.
 */
#include "zembra/Core/zbQueryManager.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/rtl/SysUtils.h"
#include "platform/win/CodePage.h"
#include "platform/win/Timing.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

bool WriteToLogEnabled = false;
std::string LastSQL;
std::string QueryLogFileName;

namespace {

// One start time serves the whole process: a second StartClock before StopClock moves the start of
// the first measurement.
uint32_t ClockStart = 0;

// A name goes between delimiters as it is: one holding a bracket, a quote, a
// delimiter of any adapter or a NUL could end the name and add to the statement.
const std::string& CheckedName(const std::string& name) {
  // The length 10 is given because the set ends in a NUL; without it the string would stop short
  // and a NUL in a name would pass.
  if (name.find_first_of(std::string("[]{}'\"`<>\0", 10)) != std::string::npos)
    throw vcl::Exception("Недопустимое имя в тексте команды: " + name);
  return name;
}

// The WHERE part of a statement: the conditions and the filter joined by AND.
std::string WherePart(const TFieldValues& fieldValues, const std::string& filter) {
  const std::string where = CombineSubStr(MakeListExpression(fieldValues, " AND ", "is"), " AND ", filter);
  // With nothing to test the keyword is dropped as well, since a bare WHERE would not parse.
  return where.empty() ? std::string() : " WHERE " + where;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // path is empty and the default log name is just ".zbl" in the current folder.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string GetQueryLogFileName() {
  if (!QueryLogFileName.empty()) return QueryLogFileName;
  std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  const size_t dot = exe.rfind('.');
  // A dot counts as the start of an extension when it lies after the last slash: "/opt/host.bin"
  // gives "/opt/host.zbl", but "/opt/app.d/host" gives "/opt/app.d/host.zbl".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) exe.erase(dot);
  return exe + ".zbl";
}

bool WriteToLog(const std::string& lines) {
  const std::string bytes = vcl::Utf8ToCodePage(lines, vcl::CodePage1251);
  std::FILE* f = std::fopen(GetQueryLogFileName().c_str(), "ab");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // flushes, so a disk error that shows up there is reported as false.
  return std::fclose(f) == 0 && written;
}

bool WriteQueryToLog(const std::string& query, uint32_t elapsedTime) {
  // The statement is appended after Format has run, so a percent sign in it is not read as a
  // placeholder.
  return WriteToLog(vcl::Format("\rЗатрачено времени: %d ms\r", {static_cast<int64_t>(elapsedTime)}) + query +
                    "\r\n");
}

void StartClock() {
  ClockStart = vcl::GetTickCount();
}

uint32_t StopClock() {
  // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
  // reading of 0x10 give 32.
  return vcl::GetTickCount() - ClockStart;
}

std::string MakeValue(const vcl::Variant& value) {
  switch (value.VType()) {
    case vcl::varNull:
      return "Null";
    case vcl::varShortInt:
    case vcl::varByte:
    case vcl::varSmallint:
    case vcl::varWord:
    case vcl::varInteger:
      return std::to_string(value.AsInteger());
    case vcl::varString:
    case vcl::varOleStr: {
      // A quote inside the text is doubled so that it cannot end the literal: O'Neil becomes
      // 'O''Neil'. An empty string gives '' and stays distinct from Null.
      const std::string s = value.AsString();
      std::string r = "'";
      for (char c : s) {
        if (c == '\'') r += '\'';
        r += c;
      }
      return r + "'";
    }
    default:
      throw vcl::Exception("Неверный тип аргумента");
  }
}

std::string MakeListExpression(const TFieldValues& fieldValues, const std::string& separator,
                               const std::string& nullOperator) {
  std::string r;
  // Steps through name and value pairs; a last name without a value is ignored. The list Id, 5,
  // Name, Null with " AND " and "is" gives "[Id] = 5 AND [Name] is Null".
  for (size_t i = 0; i + 1 < fieldValues.size(); i += 2) {
    const std::string name = CheckedName(fieldValues[i].AsString());
    const vcl::Variant& v = fieldValues[i + 1];
    const std::string cond = v.IsNull() ? vcl::Format("[%s] %s Null", {name, nullOperator})
                                        : vcl::Format("[%s] = %s", {name, MakeValue(v)});
    r = r.empty() ? cond : r + separator + cond;
  }
  return r;
}

TzbQueryManager::TzbQueryManager(IDatabaseAdapter* databaseAdapter)
    : FDatabaseAdapter(databaseAdapter), FQuerySyntaxParams(databaseAdapter->GetQuerySyntaxParams()) {}

void TzbQueryManager::PrepareQuery(std::string& sql) const {
  std::string out;
  out.reserve(sql.size() + 16);
  // Brackets and braces are rewritten outside single quotes, so in "[N] = 'a[1]'" the pair around
  // N changes and the pair inside the literal stays.
  bool inLiteral = false;
  for (char c : sql) {
    if (inLiteral) {
      out += c;
      if (c == '\'') inLiteral = false;  // a doubled quote reopens at once
      continue;
    }
    switch (c) {
      case '\'':
        inLiteral = true;
        out += c;
        break;
      case '[':
        out += FQuerySyntaxParams.LeftFieldDelimiter;
        break;
      case ']':
        out += FQuerySyntaxParams.RightFieldDelimiter;
        break;
      case '{':
        out += FQuerySyntaxParams.LeftTableDelimiter;
        break;
      case '}':
        out += FQuerySyntaxParams.RightTableDelimiter;
        break;
      default:
        out += c;
    }
  }
  sql = std::move(out);
}

TzbDataSetPtr TzbQueryManager::OpenQuery(const std::string& queryText, vcl::TDataSource* masterDataSource,
                                         bool liveDataSet) {
  // The flag is read once, so that a change during the call cannot stop a clock that was never
  // started.
  const bool timed = WriteToLogEnabled;
  if (timed) StartClock();
  std::string sql = queryText;
  PrepareQuery(sql);
  // Set before the adapter is called, so after a failure it still shows the statement that failed.
  LastSQL = sql;
  TzbDataSetPtr result;
  try {
    result = FDatabaseAdapter->OpenQuery(sql, masterDataSource, liveDataSet);
  } catch (const std::exception& e) {
    // Without timing the clock was not started, so the entry carries 0 ms. The result of the write
    // is ignored and the adapter's own exception goes on to the caller.
    WriteQueryToLog(sql + "\rError: " + e.what(), timed ? StopClock() : 0);
    throw;
  }
  if (timed) WriteQueryToLog(sql, StopClock());
  return result;
}

void TzbQueryManager::ExecQuery(const std::string& sqlText) {
  const bool timed = WriteToLogEnabled;
  if (timed) StartClock();
  std::string sql = sqlText;
  PrepareQuery(sql);
  // An exception from the adapter passes straight through, without a log entry.
  FDatabaseAdapter->ExecQuery(sql);
  if (timed) WriteQueryToLog(sql, StopClock());
}

std::string TzbQueryManager::SelectText(const std::string& tableName,
                                        const std::vector<std::string>& selectFieldNames,
                                        const TFieldValues& whereFieldValues, const std::string& filter) {
  std::string columns;
  for (const std::string& n : selectFieldNames) columns += ", [" + CheckedName(n) + "]";
  // Removes the ", " in front of the first column; the size test covers an empty list.
  if (columns.size() >= 2) columns.erase(0, 2);
  return vcl::Format("SELECT %s FROM {%s}", {columns, CheckedName(tableName)}) +
         WherePart(whereFieldValues, filter);
}

// SQL's Count of a column leaves out rows where that column is Null, so the choice of field
// affects the number.
std::string TzbQueryManager::CountText(const std::string& tableName, const std::string& fieldName,
                                       const TFieldValues& whereFieldValues, const std::string& filter) {
  return vcl::Format("SELECT Count([%s]) FROM {%s}", {CheckedName(fieldName), CheckedName(tableName)}) +
         WherePart(whereFieldValues, filter);
}

// The pairs are the sole restriction on the rows; with an empty list nothing limits the delete.
std::string TzbQueryManager::DeleteText(const std::string& tableName, const TFieldValues& fieldValues) {
  return vcl::Format("DELETE FROM {%s}", {CheckedName(tableName)}) + WherePart(fieldValues, std::string());
}

TzbDataSetPtr TzbQueryManager::SelectRecords(const std::string& tableName,
                                             const std::vector<std::string>& selectFieldNames,
                                             const TFieldValues& whereFieldValues,
                                             const std::string& filter) {
  std::string sql = SelectText(tableName, selectFieldNames, whereFieldValues, filter);
  PrepareQuery(sql);
  return FDatabaseAdapter->OpenQuery(sql, nullptr, false);
}

TzbDataSetPtr TzbQueryManager::SelectRecords(const std::string& tableName, const std::string& filter) {
  return FDatabaseAdapter->OpenTable(tableName, false, filter);
}

int32_t TzbQueryManager::CountRecords(const std::string& tableName, const std::string& fieldName,
                                      const TFieldValues& whereFieldValues, const std::string& filter) {
  std::string sql = CountText(tableName, fieldName, whereFieldValues, filter);
  PrepareQuery(sql);
  TzbDataSetPtr result = FDatabaseAdapter->OpenQuery(sql, nullptr, false);
  // The statement yields one row with one column, so the first field is the count.
  return result->Fields()[0]->AsInteger();
}

void TzbQueryManager::DeleteRecords(const std::string& tableName, const TFieldValues& fieldValues) {
  std::string sql = DeleteText(tableName, fieldValues);
  PrepareQuery(sql);
  FDatabaseAdapter->ExecQuery(sql);
}

}  // namespace zb
