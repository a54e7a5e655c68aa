// Collections: items know their collection and index, IDs are never reused,
// and Assign copies through the items' own Assign.
#include <gtest/gtest.h>

#include "platform/classes/Collections.h"
#include "tests/support/StreamingSamples.h"

namespace {

using sample::TPart;

class TCountingCollection : public vcl::TCollection {
 public:
  TCountingCollection() : vcl::TCollection(TPart::StaticClass()) {}
  ~TCountingCollection() override { Clear(); }
  int Updates = 0;
  std::vector<std::pair<int32_t, vcl::TCollectionNotification>> Notes;

 protected:
  void Update(vcl::TCollectionItem*) override { ++Updates; }
  void Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification n) override {
    Notes.emplace_back(item->ID(), n);
  }
};

TEST(Collection, ItemsIndexesAndIds) {
  vcl::TCollection c(TPart::StaticClass());
  TPart* a = sample::AddPart(c, "a");
  TPart* b = sample::AddPart(c, "b");
  auto* x = static_cast<TPart*>(c.Insert(0));
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Items(0), x);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(x->ID(), 2);
  b->SetIndex(0);
  EXPECT_EQ(c.Items(0), b);
  EXPECT_THROW(b->SetIndex(3), vcl::EListError);
  EXPECT_THROW(c.Items(3), vcl::EListError);
  c.Delete(0);
  EXPECT_EQ(c.FindItemID(1), nullptr);
  EXPECT_EQ(c.FindItemID(2), x);
  EXPECT_EQ(sample::AddPart(c, "n")->ID(), 3);  // never reused

  vcl::TCollection other(TPart::StaticClass());
  a->SetCollection(&other);
  EXPECT_EQ(a->Collection(), &other);
  EXPECT_EQ(c.Count(), 2);
  delete x;  // an item freed alone leaves its collection
  EXPECT_EQ(c.Count(), 1);
}

TEST(Collection, UpdatesAreBatchedAndNotificationsSent) {
  TCountingCollection c;
  c.BeginUpdate();
  sample::AddPart(c, "a");
  sample::AddPart(c, "b");
  EXPECT_EQ(c.Updates, 0);
  c.EndUpdate();
  EXPECT_EQ(c.Updates, 1);
  c.Delete(0);
  EXPECT_EQ(c.Updates, 2);
  using N = vcl::TCollectionNotification;
  const std::vector<std::pair<int32_t, N>> expected = {
      {0, N::cnAdded}, {1, N::cnAdded}, {0, N::cnDeleting}, {0, N::cnExtracting}};
  EXPECT_EQ(c.Notes, expected);
}

TEST(Collection, AssignCopiesTheItems) {
  vcl::TCollection src(TPart::StaticClass());
  sample::AddPart(sample::AddPart(src, "a", 1)->Children, "inner", 2);
  sample::AddPart(src, "b", 3);
  vcl::TCollection dst(TPart::StaticClass());
  sample::AddPart(dst, "old");
  dst.Assign(src);
  ASSERT_EQ(dst.Count(), 2);
  auto* a = static_cast<TPart*>(dst.Items(0));
  EXPECT_EQ(a->Name, "a");
  ASSERT_EQ(a->Children.Count(), 1);
  EXPECT_EQ(static_cast<TPart*>(a->Children.Items(0))->Size, 2);
  EXPECT_NE(a, src.Items(0));
  sample::TFont font;
  try {
    dst.Assign(font);
    ADD_FAILURE();
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(std::string(e.Message()), "Cannot assign a TFont to a TCollection");
  }
}

}  // namespace
