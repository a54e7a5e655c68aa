// Every script under tests/data/sqllogic runs on a fresh MEMORY database and
// on a fresh database file; each script is a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/DataSetFixture.h"
#include "tests/support/NvlSqlEngine.h"
#include "tests/support/SqlLogic.h"

namespace nvltest::slt {
namespace {

std::vector<std::string> Scripts() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(NVL_TEST_DATA_DIR "/sqllogic", ec))
    if (entry.path().extension() == ".test") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Report(const std::string& where, const std::vector<Failure>& failures) {
  std::string text;
  for (const Failure& f : failures)
    text += where + ":" + std::to_string(f.line) + ": " + f.sql + "\n  expected: " + f.expected +
            "\n  got:      " + f.got + "\n";
  return text;
}

class SqlLogicScript : public DataSetTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SqlLogicScript, GivesItsResultsOnMemoryAndOnAFile) {
  const std::string file = std::string(NVL_TEST_DATA_DIR "/sqllogic/") + GetParam() + ".test";
  const std::vector<Record> records = ParseScript(ReadFile(file));
  {
    NvlEngine memory("");
    const std::vector<Failure> failures = RunScript(records, memory);
    EXPECT_TRUE(failures.empty()) << "MEMORY\n" << Report(file, failures);
    memory.Statement("ROLLBACK");
  }
  // Each test runs in a process of its own, so MEMORY starts empty above;
  // the file is new here.
  {
    NvlEngine disk(Dir.File("slt.nvl"));
    const std::vector<Failure> failures = RunScript(records, disk);
    EXPECT_TRUE(failures.empty()) << "file\n" << Report(file, failures);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlLogicScript, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SqlLogicScript);

}  // namespace
}  // namespace nvltest::slt
