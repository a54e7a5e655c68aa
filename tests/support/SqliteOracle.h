// SQLite as an oracle for SQL expressions: the value of "SELECT <expression>"
// on an in-memory database, written in the same form as ShowValue writes an
// engine value, so that the two can be compared directly.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLVariant.h"

namespace nvltest {

// "NULL", "I:<integer>", "R:<real, 17 digits>" or "T:<text>". The engine holds no
// empty strings (an empty string is NULL), so empty text shows as NULL on both
// sides.
inline std::string ShowReal(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "R:%.17g", v);
  return buf;
}

inline std::string ShowValue(const nvl::TNVLVariant& v) {
  if (v.GetIsNull()) return "NULL";
  const nvl::TNVLBaseFieldType t = v.DataType();
  if (v.IsStringDataType()) return "T:" + v.GetDataAsString();
  if (t == nvl::bftSingle || t == nvl::bftDouble || t == nvl::bftExtended || t == nvl::bftCurrency)
    return ShowReal(v.GetDataAsDouble());
  if (v.IsNumericDataType()) return "I:" + std::to_string(v.GetDataAsSignedInt64());
  return nvl::BftToStr(t) + ":" + v.GetDataAsString();
}

class SqliteOracle {
 public:
  SqliteOracle() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  }
  ~SqliteOracle() { sqlite3_close(FDb); }
  SqliteOracle(const SqliteOracle&) = delete;
  SqliteOracle& operator=(const SqliteOracle&) = delete;

  // A string literal of SQL for `text`.
  static std::string Quote(const std::string& text) {
    char* q = sqlite3_mprintf("%Q", text.c_str());
    std::string out(q);
    sqlite3_free(q);
    return out;
  }

  std::string Eval(const std::string& expression) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT " + expression;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: " + std::string(sqlite3_errmsg(FDb)) + " in " + sql);
    std::string out;
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      sqlite3_finalize(stmt);
      throw std::runtime_error("sqlite: no row for " + sql);
    }
    switch (sqlite3_column_type(stmt, 0)) {
      case SQLITE_NULL:
        out = "NULL";
        break;
      case SQLITE_INTEGER:
        out = "I:" + std::to_string(sqlite3_column_int64(stmt, 0));
        break;
      case SQLITE_FLOAT:
        out = ShowReal(sqlite3_column_double(stmt, 0));
        break;
      default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out = text && *text ? "T:" + std::string(text) : "NULL";
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace nvltest
