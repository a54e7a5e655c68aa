// Headless common controls: the list view (items with captions, sub-items,
// images and data, one selection, caption editing, sorting by caption) and
// the progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Lists.h"
#include "platform/ui/Controls.h"

namespace vcl {

class TListView;

// An image list holds pictures by index; headless, only their number.
class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner) : TComponent(owner) {}
  int32_t Count = 0;
};

struct TListColumn {
  std::string Caption;
  int32_t Width = 50;
  bool AutoSize = false;
};

class TListItem {
 public:
  explicit TListItem(TListView* owner) : FOwner(owner) {}
  TListItem(const TListItem&) = delete;
  TListItem& operator=(const TListItem&) = delete;

  TListView* Owner() const { return FOwner; }
  const std::string& Caption() const { return FCaption; }
  // A sorted view moves the item to its place.
  void SetCaption(const std::string& value);
  // The texts of the columns after the first.
  TStringList SubItems;
  int32_t ImageIndex = -1;
  void* Data = nullptr;

  int32_t Index() const;
  bool Selected() const;
  void SetSelected(bool value);
  bool Focused() const;
  void SetFocused(bool value);
  // Starts editing the caption (TListView::EndEdit finishes it); false when
  // the view is read-only or OnEditing refuses.
  bool EditCaption();

 private:
  TListView* FOwner;
  std::string FCaption;
};

enum class TViewStyle : uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };
enum class TSortType : uint8_t { stNone, stData, stText, stBoth };

// How an item is drawn, as the custom-draw handler leaves it.
struct TItemDrawStyle {
  bool Bold = false;
};

class TListView : public TControl {
 public:
  explicit TListView(TComponent* owner) : TControl(owner) {}
  ~TListView() override;

  std::vector<TListColumn> Columns;
  TViewStyle ViewStyle = TViewStyle::vsIcon;
  bool ReadOnly = false;
  bool HideSelection = true;
  bool ColumnClick = true;
  TImageList* SmallImages = nullptr;

  // stText keeps the items in the collation order of their captions (case
  // significant, as the platform's string comparison), equal captions in the
  // order they came.
  TSortType SortType() const { return FSortType; }
  void SetSortType(TSortType value);

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError for an index out of range.
  TListItem* Items(int32_t index) const;
  TListItem* AddItem();
  void DeleteItem(TListItem* item);
  void ClearItems();
  // The item whose Data is `data`, or null.
  TListItem* FindData(const void* data) const;
  // Changes between BeginUpdate and EndUpdate are sorted once at the end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

  TListItem* Selected() const { return FSelected; }
  void SetSelected(TListItem* item);
  TListItem* ItemFocused() const { return FFocused; }
  void SetItemFocused(TListItem* item);

  // The item whose caption is being edited, or null.
  TListItem* EditingItem() const { return FEditing; }
  bool IsEditing() const { return FEditing != nullptr; }
  // Ends the edit: with `accept`, OnEdited may change `text`, which then
  // becomes the caption; otherwise the caption stays.
  void EndEdit(std::string text, bool accept = true);

  std::function<void(TObject* sender, TListItem* item, bool& allowEdit)> OnEditing;
  std::function<void(TObject* sender, TListItem* item, std::string& text)> OnEdited;
  std::function<void(TObject* sender)> OnDblClick;
  std::function<void(TObject* sender, TListItem* item, TItemDrawStyle& style)> OnCustomDrawItem;
  std::function<void(TObject* sender, TListItem* item, bool selected)> OnSelectItem;

  // A double click, as a user would give it.
  void DblClick();
  // How `item` is drawn now.
  TItemDrawStyle DrawStyle(TListItem* item);

 private:
  friend class TListItem;
  void Sort();
  int32_t IndexOf(const TListItem* item) const;
  std::vector<std::unique_ptr<TListItem>> FItems;
  TSortType FSortType = TSortType::stNone;
  TListItem* FSelected = nullptr;
  TListItem* FFocused = nullptr;
  TListItem* FEditing = nullptr;
  int32_t FUpdateCount = 0;
};

// Position moves between Min and Max. StepIt advances by Step and, past Max,
// starts again from Min as the system's bar does.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TComponent* owner) : TControl(owner) {}
  int32_t Min() const { return FMin; }
  int32_t Max() const { return FMax; }
  int32_t Position() const { return FPosition; }
  // Min may not exceed Max; Position is kept within them.
  void SetMin(int32_t value);
  void SetMax(int32_t value);
  void SetPosition(int32_t value);
  int32_t Step = 10;
  void StepIt();
  void StepBy(int32_t delta);

 private:
  int32_t FMin = 0, FMax = 100, FPosition = 0;
};

// ---- tree view

class TCustomTreeView;

// A node of a tree view: text, image index, an untyped data pointer (not
// owned) and child nodes, which the node owns.
class TTreeNode {
 public:
  TTreeNode(TCustomTreeView* owner, TTreeNode* parent) : FOwner(owner), FParent(parent) {}
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  const std::string& Text() const { return FText; }
  void SetText(const std::string& value) { FText = value; }
  int32_t ImageIndex = -1;
  int32_t SelectedIndex = -1;
  void* Data = nullptr;

  TTreeNode* Parent() const { return FParent; }
  TCustomTreeView* Owner() const { return FOwner; }
  int32_t Count() const { return static_cast<int32_t>(FChildren.size()); }
  bool HasChildren() const { return !FChildren.empty(); }
  // Raises EListError for an index out of range.
  TTreeNode* Item(int32_t index) const;
  TTreeNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }
  int32_t Level() const { return FParent ? FParent->Level() + 1 : 0; }
  bool Expanded() const { return FExpanded; }
  // Expands the node when the tree view allows it (CanExpand); collapsing is
  // always allowed.
  void Expand(bool recurse = false);
  void Collapse() { FExpanded = false; }
  // Removes the node with its children from the tree and frees it.
  void Delete();

 private:
  friend class TCustomTreeView;
  TCustomTreeView* FOwner;
  TTreeNode* FParent;
  std::string FText;
  bool FExpanded = false;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

// A tree view without a screen: nodes, one selection, expansion through
// CanExpand, and sorting of every level by a custom comparison.
class TCustomTreeView : public TControl {
 public:
  explicit TCustomTreeView(TComponent* owner) : TControl(owner) {}
  ~TCustomTreeView() override;

  bool ReadOnly = false;
  TImageList* Images = nullptr;

  int32_t Count() const { return static_cast<int32_t>(FRoots.size()); }
  // The root nodes.
  TTreeNode* Items(int32_t index) const;
  // Every node, depth first.
  int32_t TotalCount() const;
  // A new last child of `parent` (a root node for null).
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text, void* data = nullptr);
  void Clear();
  // Repaints are not modelled: the pair only nests.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }
  bool Updating() const { return FUpdateCount > 0; }

  TTreeNode* Selected() const { return FSelected; }
  void SetSelected(TTreeNode* node);

  // Sorts the siblings of every level with OnCompare (or the comparison
  // given), which returns <0, 0 or >0; equal nodes keep their order.
  void CustomSort(const std::function<int(TTreeNode*, TTreeNode*)>& compare);

  std::function<void(TObject* sender, TTreeNode* node, bool& allowExpansion)> OnExpanding;
  std::function<void(TObject* sender, TTreeNode* node)> OnChange;
  std::function<void(TObject* sender, TTreeNode* node)> OnDeletion;

 protected:
  friend class TTreeNode;
  // Asks OnExpanding; subclasses build children lazily here.
  virtual bool CanExpand(TTreeNode* node);
  void RemoveNode(TTreeNode* node);

 private:
  void Forget(TTreeNode* node);
  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  TTreeNode* FSelected = nullptr;
  int32_t FUpdateCount = 0;
};

// ---- page control

class TPageControl;

// A page of a page control; what it holds is owned by its form.
class TTabSheet : public TControl {
 public:
  explicit TTabSheet(TComponent* owner) : TControl(owner) {}
  TPageControl* PageControl() const { return FPageControl; }

 private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
};

// Pages with captions, one of them active.
class TPageControl : public TControl {
 public:
  explicit TPageControl(TComponent* owner) : TControl(owner) {}

  // A new last page, owned by the page control.
  TTabSheet* AddPage(const std::string& caption);
  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  // Raises EListError for an index out of range.
  TTabSheet* Pages(int32_t index) const;
  TTabSheet* ActivePage() const { return FActivePage; }
  // A page of another control is refused.
  void SetActivePage(TTabSheet* page);

  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
};

}  // namespace vcl
