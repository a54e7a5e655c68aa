/*
 * Checks the tree an object inspector builds: root nodes for the objects shown, attribute and
 * relation nodes beneath them, and related objects beneath a relation. The first test expands one
 * person level by level, checking texts, icons and which object a selected node leads back to. The
 * second covers the order of several roots and clearing the tree.
 */
#include "zembra/Core/zbObjectInspector.h"

#include <gtest/gtest.h>

#include "support/ZbXMLGraph.h"
#include "zembra/Core/zbObjects.h"

namespace {

using zbtest::ObjectRef;

std::vector<std::string> Texts(vcl::TTreeNode* node) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < node->Count(); ++i) out.push_back(node->Item(i)->Text());
  return out;
}

TEST(ObjectInspector, ShowsAttributesBeforeRelationsAndExpandsOnce) {
  zbtest::TXMLSpace s;
  // Ids follow creation order, so Ann is 1, Bob 2 and Cy 3; the node texts below rely on this.
  ObjectRef ann = s.Create("Person"), bob = s.Create("Person"), cy = s.Create("Person");
  ann->GetProperties("first_name")->SetAsString("Ann");
  ann->GetProperties("last name")->SetAsString("B");
  // The text must not appear in the tree. Photo, which is never set, shows the same "(blob)"
  // marker.
  ann->GetProperties("Notes")->SetValue(vcl::Variant(std::string("secret text")));
  ann->GetProperties("Friends")->Add(bob);
  ann->GetProperties("Friends")->Add(cy);

  zb::TzbObjectInspector inspector(nullptr);
  // Four different values, so a node given the icon of another kind is noticed.
  inspector.ObjectImageIndex = 1;
  inspector.AttributeImageIndex = 2;
  inspector.RelationImageIndex = 3;
  inspector.ChildObjectImageIndex = 4;
  EXPECT_TRUE(inspector.ReadOnly);
  inspector.ShowObject(ann);
  ASSERT_EQ(inspector.Count(), 1);
  vcl::TTreeNode* root = inspector.Items(0);
  EXPECT_EQ(root->Text(), "Person:1");
  EXPECT_EQ(root->ImageIndex, 1);
  EXPECT_EQ(inspector.Selected(), root);
  EXPECT_TRUE(inspector.SelectedObject()->IsSame(ann));

  root->Expand();
  // Attributes sorted as bytes (upper case before lower, Cyrillic last), then
  // the one relation that holds objects.
  EXPECT_EQ(Texts(root), (std::vector<std::string>{"Active:", "Born:", "Notes:(blob)", "Photo:(blob)", "Salary:",
                                                   "first_name:Ann", "last name:B", "Счёт:", "Friends (2)"}));
  EXPECT_EQ(root->Item(0)->ImageIndex, 2);
  // Attributes fill positions 0 to 7, unset ones included, which puts the relation at 8.
  vcl::TTreeNode* friends = root->Item(8);
  EXPECT_EQ(friends->ImageIndex, 3);
  inspector.SetSelected(friends);
  EXPECT_TRUE(inspector.SelectedObject()->IsSame(ann)) << "a relation node stands for its owner";
  inspector.SetSelected(root->Item(0));
  EXPECT_FALSE(inspector.SelectedObject()) << "an attribute node stands for nothing";

  friends->Expand();
  EXPECT_EQ(Texts(friends), (std::vector<std::string>{"Person:2", "Person:3"}));
  EXPECT_EQ(friends->Item(0)->ImageIndex, 4);
  vcl::TTreeNode* first = friends->Item(0);
  // Collapsing and expanding again keeps the nodes that were built.
  root->Collapse();
  root->Expand();
  friends->Collapse();
  friends->Expand();
  // Compares addresses, because rebuilt nodes would carry the same texts.
  EXPECT_EQ(friends->Item(0), first);
  EXPECT_EQ(root->Count(), 9);
  first->Expand();
  EXPECT_EQ(first->Count(), 8) << "Bob has no friends: no relation node";
}

TEST(ObjectInspector, ShowObjectsSortsRootsAndNilShowsNothing) {
  zbtest::TXMLSpace s;
  ObjectRef order = s.Create("A::Order"), p = s.Create("Person");
  zb::TzbObjectInspector inspector(nullptr);
  zb::TzbRef<zb::IzbObjectList> list(new zb::TzbObjectList);
  // The person goes in first, so finding the order at the top proves sorting. Both ids are 1,
  // which leaves the class name to decide.
  list->Add(p);
  list->Add(order);
  inspector.ShowObjects(list);
  EXPECT_EQ(inspector.ObjectCount(), 2);
  EXPECT_EQ(inspector.Items(0)->Text(), "A::Order:1");
  EXPECT_EQ(inspector.Items(1)->Text(), "Person:1");
  // An empty reference also has to remove the roots left by the previous call.
  inspector.ShowObject(zb::TzbRef<zb::IzbObject>());
  EXPECT_EQ(inspector.Count(), 0);
  EXPECT_EQ(inspector.ObjectCount(), 0);
}

}  // namespace
