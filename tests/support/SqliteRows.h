// SQLite's answers as text rows, for tests that compare the engine's results
// with SQLite's in the same run.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace nvltest {

// Runs `sql` (statements without results); a failure fails the test.
inline void SqliteExec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << ": " << sql;
  sqlite3_free(error);
}

// The rows of `sql` in SQLite's order, every value as SQLite's text and NULL
// as `nullText`. A query SQLite refuses fails the test and gives no rows.
inline std::vector<std::vector<std::string>> SqliteTextRows(sqlite3* db, const std::string& sql,
                                                            const char* nullText = "NULL") {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << ": " << sql;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.emplace_back(text ? text : nullText);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Each row's values joined by `separator`.
inline std::vector<std::string> JoinedRows(const std::vector<std::vector<std::string>>& rows,
                                           const std::string& separator = "|") {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? separator : "") + row[i];
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace nvltest
