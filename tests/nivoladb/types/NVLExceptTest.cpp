#include "nivoladb/types/NVLExcept.h"

#include <gtest/gtest.h>

namespace {

using nvl::ENVLException;

TEST(NVLExcept, MessageCarriesTheNativeErrorCode) {
  struct Case {
    ENVLException e;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {ENVLException(30001, "Invalid pointer"), 30001, "Invalid pointer - Native error: 30001"},
      {ENVLException(30024, "Field #%d not found", {5}), 30024, "Field #5 not found - Native error: 30024"},
      {ENVLException(10388, "Invalid scan condition - indexID = %d, count = %d", {-1, 0}), 10388,
       "Invalid scan condition - indexID = -1, count = 0 - Native error: 10388"},
      {ENVLException(30289, "Unknown DataType: '%s'", {"22"}), 30289, "Unknown DataType: '22' - Native error: 30289"},
      // The format's arguments do not fit: the raw format and a fixed remark.
      {ENVLException(30024, "Field #%d not found", {"five"}), 30024,
       "Field #%d not found Arguments are invalid! - Native error: 30024"},
      {ENVLException(30024, "Field #%d of %s", {5}), 30024,
       "Field #%d of %s Arguments are invalid! - Native error: 30024"},
      // The two forms pad a short code differently.
      {ENVLException(42, "Plain"), 42, "Plain - Native error: 00042"},
      {ENVLException(42, "Fmt %s", {"x"}), 42, "Fmt x - Native error:    42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.NativeError(), c.code);
    EXPECT_EQ(c.e.Message(), c.message);
    EXPECT_STREQ(c.e.what(), c.message);
  }
  try {
    throw ENVLException(20229, "Database is not in transaction. Cannot perform operation");
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(dynamic_cast<const ENVLException&>(e).NativeError(), 20229);
  }
}

}  // namespace
