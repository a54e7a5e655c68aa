// The SQL processor: dispatch of commands by their first keyword, the errors
// of blank and unknown commands, and the token stepping of the statement base.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvltest::CodeOf;

int32_t ParseCode(const std::string& sql, std::string* message = nullptr) {
  nvl::TNVLLocalSQLProcessor processor(nullptr);
  processor.PrepareStatement(sql);
  return CodeOf([&] { processor.OpenQuery(); }, message);
}

TEST(SQLProcessorDispatch, BlankTextsAndUnknownFirstTokens) {
  struct TCase {
    const char* sql;
    int32_t code;
    const char* text;  // a part of the message, or ""
  };
  const std::vector<TCase> cases = {
      {"", 30145, "Blank SQL command"},
      {"   \n\t ", 30145, "Blank SQL command"},
      {"/* nothing */ -- here", 30145, "Blank SQL command"},
      {"CREATE VIEW v", 30147, "but 'VIEW' found at line 1, column 8"},
      {"CREATE", 30148, "line 1, column 1"},
      {"DROP VIEW v", 30149, "but 'VIEW' found"},
      {"  DROP", 30150, "line 1, column 3"},
      {"ALTER INDEX i", 30151, "but 'INDEX' found"},
      {"ALTER", 30152, "Unexpected end of SQL command"},
      {"RENAME", 30353, "Unexpected end of SQL command"},
      {"GRANT ALL", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
      {"foo bar", 30154, "but 'foo' found"},
      {"'text'", 30154, "but 'text' found"},
      {"42", 30154, "but '42' found"},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(ParseCode(c.sql, &message), c.code) << c.sql;
    EXPECT_NE(message.find(c.text), std::string::npos) << c.sql << ": " << message;
  }
}

}  // namespace
