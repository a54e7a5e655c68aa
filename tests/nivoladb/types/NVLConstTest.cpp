#include "nivoladb/types/NVLConst.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace nvl;

// The lexer's rule: the first entry equal to the upper-cased word.
TReservedWord Lookup(std::string_view upperWord) {
  for (size_t i = 0; i < NVLSQLReservedWords.size(); ++i)
    if (NVLSQLReservedWords[i] == upperWord) return static_cast<TReservedWord>(i);
  return rwNone;
}

TEST(NVLConst, ReservedWordsAreDistinctUpperCaseAndInKeywordOrder) {
  ASSERT_EQ(NVLSQLReservedWords.size(), 283u);
  EXPECT_EQ(rwNone, 283);
  std::set<std::string_view> seen;
  for (std::string_view w : NVLSQLReservedWords) {
    EXPECT_TRUE(seen.insert(w).second) << "duplicate " << w;
    for (char c : w) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_' || c == '-') << w;
  }
  // The standard's words (0 to 229) are alphabetical, with one pair that sorts by
  // the words without their underscores.
  for (int i = 0; i + 1 < 230; ++i) {
    if (i == rwCHAR_LENGTH) continue;
    EXPECT_LT(NVLSQLReservedWords[i], NVLSQLReservedWords[i + 1]) << i;
  }
  EXPECT_GT(NVLSQLReservedWords[rwCHAR_LENGTH], NVLSQLReservedWords[rwCHARACTER_LENGTH]);

  struct Spot {
    TReservedWord rw;
    int value;
    const char* word;
  };
  for (const Spot& s : {Spot{rwABSOLUTE, 0, "ABSOLUTE"}, Spot{rwCHAR_LENGTH, 28, "CHAR_LENGTH"},
                        Spot{rwEND_EXEC, 74, "END-EXEC"}, Spot{rwMEMORY, 128, "MEMORY"},
                        Spot{rwMINUS, 130, "MINUS"}, Spot{rwSELECT, 179, "SELECT"}, Spot{rwTOP, 202, "TOP"},
                        Spot{rwZONE, 229, "ZONE"}, Spot{rwPASSWORD, 230, "PASSWORD"},
                        Spot{rwLAST_AUTOINC, 234, "LASTAUTOINC"}, Spot{rwNOW, 244, "NOW"},
                        Spot{rwTRUNCATE, 266, "TRUNCATE"}, Spot{rwABS, 267, "ABS"}, Spot{rwSQRT, 282, "SQRT"}}) {
    EXPECT_EQ(static_cast<int>(s.rw), s.value) << s.word;
    EXPECT_EQ(NVLSQLReservedWords[s.rw], s.word);
    EXPECT_EQ(Lookup(s.word), s.rw) << s.word;
  }
  for (const char* notKeyword : {"END_EXEC", "LAST_AUTOINC", "NUMBER", "", "select"})
    EXPECT_EQ(Lookup(notKeyword), rwNone) << notKeyword;
}

TEST(NVLConst, PageTypeNamesAndNullDate) {
  ASSERT_EQ(NVLPageTypeNames.size(), 13u);
  EXPECT_EQ(NVLPageTypeNames[0], "Unknown Page");
  EXPECT_EQ(NVLPageTypeNames[4], "FileSystemDirectory Page");
  EXPECT_EQ(NVLPageTypeNames[9], "TableMostUpdated Page");
  EXPECT_EQ(NVLPageTypeNames[12], "TableIndex Page");
  EXPECT_EQ(DATE_IS_NULL, -2147483647 - 1);
}

}  // namespace
