#include <gtest/gtest.h>

#include "platform/classes/Lists.h"
#include "platform/rtl/SysUtils.h"

namespace {

TEST(TList, IndexChecksAndMoves) {
  int a = 0, b = 0, c = 0;
  vcl::TList l;
  l.Add(&a);
  l.Add(&b);
  l.Add(&c);
  l.Move(0, 2);
  EXPECT_EQ(l.Get(0), &b);
  EXPECT_EQ(l.Get(2), &a);
  EXPECT_EQ(l.Remove(&c), 1);
  EXPECT_EQ(l.IndexOf(&c), -1);
  try {
    l.Get(2);
    FAIL();
  } catch (const vcl::EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  EXPECT_THROW(l.Insert(3, &c), vcl::EListError);
  EXPECT_THROW(l.Delete(-1), vcl::EListError);
}

TEST(TStringList, IndexOfIgnoresCaseUnlessAsked) {
  vcl::TStringList l{"Alpha", "beta", "\xC9t\xE9"};  // "Été" in Windows-1252
  EXPECT_EQ(l.IndexOf("ALPHA"), 0);
  EXPECT_EQ(l.IndexOf("Beta"), 1);
  EXPECT_EQ(l.IndexOf("\xE9T\xC9"), 2);
  EXPECT_EQ(l.IndexOf("ete"), -1);  // accents still count
  EXPECT_EQ(l.IndexOf("gamma"), -1);
  l.CaseSensitive = true;
  EXPECT_EQ(l.IndexOf("ALPHA"), -1);
  EXPECT_EQ(l.IndexOf("Alpha"), 0);
  EXPECT_THROW(l.Get(3), vcl::EListError);
}

}  // namespace
