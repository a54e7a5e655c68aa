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

using namespace vcl;

TEST(TStringList, TextSplitsAtEveryLineBreakAndJoinsWithCrLf) {
  TStringList l;
  l.SetText("select *\r\nfrom t\nwhere a = 1\rorder by a");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[2], "where a = 1");
  EXPECT_EQ(l.Text(), "select *\r\nfrom t\r\nwhere a = 1\r\norder by a\r\n");
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
  l.SetText("a\r\n\r\nb\r\n");
  EXPECT_EQ(l.Count(), 3) << "an empty line in the middle counts, a final break does not add one";
}

TEST(TStringList, ChangesNotifyOnceAnUpdateEnds) {
  TStringList l;
  int32_t changes = 0;
  l.OnChange = [&] { ++changes; };
  l.Add("a");
  EXPECT_EQ(changes, 1);
  l.BeginUpdate();
  l.Add("b");
  l.BeginUpdate();
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(changes, 1);
  l.EndUpdate();
  EXPECT_EQ(changes, 2);
  l.BeginUpdate();
  l.EndUpdate();
  EXPECT_EQ(changes, 2) << "no change, no notice";
  TStringList other{"x", "y"};
  l.Assign(other);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(l.Text(), "x\r\ny\r\n");
}

TEST(TStringList, SortedListsKeepCollationOrder) {
  TStringList l{"pear", "Apple", "banana"};
  l.SetSorted(true);
  EXPECT_EQ(l.Text(), "Apple\r\nbanana\r\npear\r\n");
  EXPECT_EQ(l.Add("cherry"), 2);
  EXPECT_THROW(l.Insert(0, "zz"), EListError);
  EXPECT_THROW(l.Put(0, "zz"), EListError);
}

TEST(TStringList, ObjectsMoveWithTheirLines) {
  int a = 0, b = 0, c = 0;
  TStringList l;
  l.AddObject("c", &c);
  l.AddObject("a", &a);
  l.Insert(1, "b");
  l.PutObject(1, &b);
  l.SetSorted(true);
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(l.Objects(0), &a);
  EXPECT_EQ(l.Objects(1), &b);
  EXPECT_EQ(l.Objects(2), &c);
  l.Delete(0);
  EXPECT_EQ(l.Objects(0), &b);
  TStringList copy;
  copy.Assign(l);
  EXPECT_EQ(copy.Objects(1), &c);
  EXPECT_THROW(l.Objects(5), EListError);
}
