// The headless list view and progress bar.
#include <gtest/gtest.h>

#include "platform/ui/ComCtrls.h"

namespace {

using namespace vcl;

// Joins the captions in display order, each followed by a semicolon, so one string comparison
// checks both the content and the order.
std::string Captions(const TListView& v) {
  std::string s;
  for (int32_t i = 0; i < v.ItemCount(); ++i) s += v.Items(i)->Caption() + ";";
  return s;
}

TEST(ListView, SortedByCaptionThroughAddsEditsAndUpdates) {
  auto v = CreateUnowned<TListView>();
  v->SetSortType(TSortType::stText);
  v->BeginUpdate();
  for (const char* c : {"Test", "main", "\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0", "Alpha"})
    v->AddItem()->SetCaption(c);
  EXPECT_EQ(Captions(*v), "Test;main;\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0;Alpha;");  // sorted once at the end
  v->EndUpdate();
  // Case is ignored, since by byte value "main" would come after "Test". The Cyrillic caption
  // sorts behind the Latin ones.
  EXPECT_EQ(Captions(*v), "Alpha;main;Test;\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0;");
  TListItem* t = v->Items(2);
  t->SubItems.Add("TzbSQLiteAdapter");
  // Data is an untyped pointer that FindData compares by address; any unique address serves as the
  // key.
  t->Data = &v;
  EXPECT_EQ(v->FindData(&v), t);

  // Editing: OnEdited may change the text; a cancelled edit keeps the caption.
  v->OnEdited = [](TObject*, TListItem*, std::string& s) { s += "2"; };
  ASSERT_TRUE(t->EditCaption());
  EXPECT_EQ(v->EditingItem(), t);
  // OnEdited turns "Beta" into "Beta2" before it is stored, and the sort then places it between
  // "Alpha" and "main".
  v->EndEdit("Beta");
  EXPECT_FALSE(v->IsEditing());
  EXPECT_EQ(t->Caption(), "Beta2");
  EXPECT_EQ(t->Index(), 1);  // moved to its place
  ASSERT_TRUE(t->EditCaption());
  // The false argument cancels, so "Zed" is dropped and OnEdited's suffix is not added either.
  v->EndEdit("Zed", false);
  EXPECT_EQ(t->Caption(), "Beta2");
  v->OnEditing = [](TObject*, TListItem*, bool& allow) { allow = false; };
  EXPECT_FALSE(t->EditCaption());
  // The veto is removed so that ReadOnly alone has to refuse the next edit.
  v->OnEditing = nullptr;
  v->ReadOnly = true;
  EXPECT_FALSE(t->EditCaption());
}

TEST(ListView, OneSelectionAndFocusAndTheDrawStyle) {
  auto v = CreateUnowned<TListView>();
  TListItem* a = v->AddItem();
  TListItem* b = v->AddItem();
  std::vector<std::pair<TListItem*, bool>> events;
  v->OnSelectItem = [&](TObject*, TListItem* i, bool s) { events.emplace_back(i, s); };
  a->SetSelected(true);
  b->SetSelected(true);
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(v->Selected(), b);
  // Selecting b first reports that a lost the selection, then that b gained it.
  EXPECT_EQ(events, (std::vector<std::pair<TListItem*, bool>>{{a, true}, {a, false}, {b, true}}));
  b->SetFocused(true);
  ASSERT_TRUE(b->EditCaption());
  v->DeleteItem(b);  // selection, focus and edit forget it
  EXPECT_EQ(v->Selected(), nullptr);
  EXPECT_EQ(v->ItemFocused(), nullptr);
  EXPECT_FALSE(v->IsEditing());
  v->OnCustomDrawItem = [&](TObject*, TListItem* i, TItemDrawStyle& s) { s.Bold = i == a; };
  EXPECT_TRUE(v->DrawStyle(a).Bold);
  int clicks = 0;
  v->OnDblClick = [&](TObject*) { ++clicks; };
  v->DblClick();
  EXPECT_EQ(clicks, 1);
  // Only a is left, at index 0.
  EXPECT_THROW(v->Items(1), EListError);
  v->ClearItems();
  EXPECT_EQ(v->ItemCount(), 0);
}

TEST(ProgressBar, PositionStaysInRangeAndStepsWrapPastMax) {
  auto p = CreateUnowned<TProgressBar>();
  p->Step = 1;
  p->SetMax(3);
  struct {
    int32_t Delta;
    int32_t Expected;
  } steps[] = {{1, 1}, {1, 2}, {1, 3}, {1, 1}, {5, 0}, {-1, 2}};
  for (const auto& s : steps) {
    p->StepBy(s.Delta);
    EXPECT_EQ(p->Position(), s.Expected) << s.Delta;
  }
  // Setting a position directly clamps it to Max instead of wrapping.
  p->SetPosition(10);
  EXPECT_EQ(p->Position(), 3);
  // A Min above Max pulls Max and the position up with it.
  p->SetMin(5);
  EXPECT_EQ(p->Max(), 5);
  EXPECT_EQ(p->Position(), 5);
  p->StepIt();  // an empty range stays at Min
  EXPECT_EQ(p->Position(), 5);
}

}  // namespace

namespace {

// Expansion asks CanExpand, which a subclass uses to build children lazily.
class TLazyTree : public vcl::TCustomTreeView {
 public:
  using vcl::TCustomTreeView::TCustomTreeView;
  int built = 0;

 protected:
  // A single child with empty text marks a node whose children are not built yet. It is replaced
  // by the real ones before the base class is asked, so that the answer rests on the final
  // children. Afterwards the node has two children, and a second expansion builds nothing.
  bool CanExpand(vcl::TTreeNode* node) override {
    if (node->Count() == 1 && node->GetFirstChild()->Text().empty()) {
      ++built;
      node->GetFirstChild()->Delete();
      AddChild(node, "b");
      AddChild(node, "a");
    }
    return vcl::TCustomTreeView::CanExpand(node);
  }
};

TEST(TreeView, NodesExpandSortSelectAndDelete) {
  TLazyTree tree(nullptr);
  int data = 0;
  vcl::TTreeNode* root = tree.AddChild(nullptr, "root", &data);
  // The blank child is the placeholder CanExpand looks for, and it makes the root expandable at
  // all.
  tree.AddChild(root, "");
  EXPECT_EQ(tree.TotalCount(), 2);
  root->Expand();
  root->Collapse();
  root->Expand();
  EXPECT_TRUE(root->Expanded());
  EXPECT_EQ(tree.built, 1);
  // The children were added as b, a, so the order checked next comes from the sort.
  tree.CustomSort([](vcl::TTreeNode* a, vcl::TTreeNode* b) { return a->Text().compare(b->Text()); });
  EXPECT_EQ(root->Item(0)->Text(), "a");
  EXPECT_EQ(root->Item(1)->Level(), 1);
  EXPECT_EQ(root->Data, &data);
  vcl::TTreeNode* changed = nullptr;
  tree.OnChange = [&](vcl::TObject*, vcl::TTreeNode* n) { changed = n; };
  tree.SetSelected(root->Item(1));
  EXPECT_EQ(changed, root->Item(1));
  int deleted = 0;
  // Set after the expansion, so the placeholder's removal is not counted. The four deletions are b
  // here, then root, a and leaf in Clear.
  tree.OnDeletion = [&](vcl::TObject*, vcl::TTreeNode*) { ++deleted; };
  root->Item(1)->Delete();
  EXPECT_EQ(tree.Selected(), nullptr) << "a deleted selection is cleared";
  EXPECT_THROW(root->Item(1), vcl::EListError);
  vcl::TTreeNode* leaf = tree.AddChild(nullptr, "leaf");
  leaf->Expand();
  EXPECT_FALSE(leaf->Expanded()) << "a node without children does not expand";
  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(deleted, 4);
}

}  // namespace

namespace {

TEST(PageControl, PagesAndActivePage) {
  vcl::TPageControl pages(nullptr);
  vcl::TTabSheet* a = pages.AddPage("A");
  vcl::TTabSheet* b = pages.AddPage("B");
  // The first page added becomes active without being asked for; adding B does not change that.
  EXPECT_EQ(pages.ActivePage(), a);
  pages.SetActivePage(b);
  EXPECT_EQ(pages.Pages(1)->Caption(), "B");
  vcl::TPageControl other(nullptr);
  // A page can only be activated by the control that holds it.
  EXPECT_THROW(other.SetActivePage(a), vcl::EInvalidOperation);
  // Deleting a page directly takes it out of its control, and the remaining page becomes active.
  delete b;
  EXPECT_EQ(pages.PageCount(), 1);
  EXPECT_EQ(pages.ActivePage(), a);
}

}  // namespace
