// Headless list view and progress bar.
#include "platform/ui/ComCtrls.h"

#include <algorithm>

#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace vcl {

void TListItem::SetCaption(const std::string& value) {
  FCaption = value;
  FOwner->Sort();
}

int32_t TListItem::Index() const {
  return FOwner->IndexOf(this);
}

bool TListItem::Selected() const {
  return FOwner->FSelected == this;
}

void TListItem::SetSelected(bool value) {
  if (value)
    FOwner->SetSelected(this);
  else if (Selected())
    FOwner->SetSelected(nullptr);
}

bool TListItem::Focused() const {
  return FOwner->FFocused == this;
}

void TListItem::SetFocused(bool value) {
  if (value)
    FOwner->SetItemFocused(this);
  else if (Focused())
    FOwner->SetItemFocused(nullptr);
}

bool TListItem::EditCaption() {
  if (FOwner->ReadOnly) return false;
  bool allow = true;
  if (FOwner->OnEditing) FOwner->OnEditing(FOwner, this, allow);
  if (!allow) return false;
  FOwner->FEditing = this;
  return true;
}

TListView::~TListView() {
  FSelected = FFocused = FEditing = nullptr;
}

void TListView::SetSortType(TSortType value) {
  FSortType = value;
  Sort();
}

TListItem* TListView::Items(int32_t index) const {
  if (index < 0 || index >= ItemCount()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

TListItem* TListView::AddItem() {
  FItems.push_back(std::make_unique<TListItem>(this));
  TListItem* item = FItems.back().get();
  Sort();
  return item;
}

void TListView::DeleteItem(TListItem* item) {
  const int32_t i = IndexOf(item);
  if (i < 0) return;
  if (FSelected == item) SetSelected(nullptr);
  if (FFocused == item) FFocused = nullptr;
  if (FEditing == item) FEditing = nullptr;
  FItems.erase(FItems.begin() + i);
}

void TListView::ClearItems() {
  SetSelected(nullptr);
  FFocused = FEditing = nullptr;
  FItems.clear();
}

TListItem* TListView::FindData(const void* data) const {
  for (const auto& item : FItems)
    if (item->Data == data) return item.get();
  return nullptr;
}

void TListView::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Sort();
}

void TListView::SetSelected(TListItem* item) {
  if (item == FSelected) return;
  TListItem* old = FSelected;
  FSelected = item;
  if (old && OnSelectItem) OnSelectItem(this, old, false);
  if (item && OnSelectItem) OnSelectItem(this, item, true);
}

void TListView::SetItemFocused(TListItem* item) {
  FFocused = item;
}

void TListView::EndEdit(std::string text, bool accept) {
  TListItem* item = FEditing;
  FEditing = nullptr;
  if (!item || !accept) return;
  if (OnEdited) OnEdited(this, item, text);
  item->SetCaption(text);
}

void TListView::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

TItemDrawStyle TListView::DrawStyle(TListItem* item) {
  TItemDrawStyle style;
  if (OnCustomDrawItem) OnCustomDrawItem(this, item, style);
  return style;
}

void TListView::Sort() {
  if (FUpdateCount > 0 || (FSortType != TSortType::stText && FSortType != TSortType::stBoth)) return;
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
    const std::u16string x = Utf8ToWide(a->Caption()), y = Utf8ToWide(b->Caption());
    return CompareStringW(LOCALE_USER_DEFAULT, 0, x.data(), static_cast<int32_t>(x.size()), y.data(),
                          static_cast<int32_t>(y.size())) == CSTR_LESS_THAN;
  });
}

int32_t TListView::IndexOf(const TListItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

void TProgressBar::SetMin(int32_t value) {
  FMin = value;
  if (FMax < FMin) FMax = FMin;
  SetPosition(FPosition);
}

void TProgressBar::SetMax(int32_t value) {
  FMax = value;
  if (FMin > FMax) FMin = FMax;
  SetPosition(FPosition);
}

void TProgressBar::SetPosition(int32_t value) {
  FPosition = std::clamp(value, FMin, FMax);
}

void TProgressBar::StepIt() {
  StepBy(Step);
}

void TProgressBar::StepBy(int32_t delta) {
  int64_t p = static_cast<int64_t>(FPosition) + delta;
  const int64_t range = static_cast<int64_t>(FMax) - FMin;
  if (p > FMax || p < FMin) p = range > 0 ? FMin + ((p - FMin) % range + range) % range : FMin;
  FPosition = static_cast<int32_t>(p);
}

// ---- tree view

TTreeNode* TTreeNode::Item(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FChildren[static_cast<size_t>(index)].get();
}

void TTreeNode::Expand(bool recurse) {
  if (!FExpanded && FOwner->CanExpand(this)) FExpanded = true;
  if (recurse)
    for (size_t i = 0; i < FChildren.size(); ++i) FChildren[i]->Expand(true);
}

void TTreeNode::Delete() { FOwner->RemoveNode(this); }

TCustomTreeView::~TCustomTreeView() { Clear(); }

TTreeNode* TCustomTreeView::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FRoots[static_cast<size_t>(index)].get();
}

int32_t TCustomTreeView::TotalCount() const {
  int32_t n = 0;
  std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> walk =
      [&](const std::vector<std::unique_ptr<TTreeNode>>& nodes) {
        for (const auto& node : nodes) {
          ++n;
          walk(node->FChildren);
        }
      };
  walk(FRoots);
  return n;
}

TTreeNode* TCustomTreeView::AddChild(TTreeNode* parent, const std::string& text, void* data) {
  auto node = std::make_unique<TTreeNode>(this, parent);
  node->SetText(text);
  node->Data = data;
  TTreeNode* raw = node.get();
  (parent ? parent->FChildren : FRoots).push_back(std::move(node));
  return raw;
}

void TCustomTreeView::Forget(TTreeNode* node) {
  for (const auto& child : node->FChildren) Forget(child.get());
  if (OnDeletion) OnDeletion(this, node);
  if (FSelected == node) FSelected = nullptr;
}

void TCustomTreeView::RemoveNode(TTreeNode* node) {
  Forget(node);
  auto& siblings = node->FParent ? node->FParent->FChildren : FRoots;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == node) {
      siblings.erase(it);
      return;
    }
  }
}

void TCustomTreeView::Clear() {
  while (!FRoots.empty()) RemoveNode(FRoots.back().get());
  FSelected = nullptr;
}

void TCustomTreeView::SetSelected(TTreeNode* node) {
  if (FSelected == node) return;
  FSelected = node;
  if (OnChange) OnChange(this, node);
}

void TCustomTreeView::CustomSort(const std::function<int(TTreeNode*, TTreeNode*)>& compare) {
  std::function<void(std::vector<std::unique_ptr<TTreeNode>>&)> sortLevel =
      [&](std::vector<std::unique_ptr<TTreeNode>>& nodes) {
        std::stable_sort(nodes.begin(), nodes.end(), [&](const std::unique_ptr<TTreeNode>& a,
                                                         const std::unique_ptr<TTreeNode>& b) {
          return compare(a.get(), b.get()) < 0;
        });
        for (auto& node : nodes) sortLevel(node->FChildren);
      };
  sortLevel(FRoots);
}

bool TCustomTreeView::CanExpand(TTreeNode* node) {
  bool allow = node->HasChildren();
  if (OnExpanding) OnExpanding(this, node, allow);
  return allow;
}

// ---- page control

TTabSheet* TPageControl::AddPage(const std::string& caption) {
  auto* page = new TTabSheet(this);
  page->SetCaption(caption);
  page->FPageControl = this;
  FPages.push_back(page);
  if (!FActivePage) FActivePage = page;
  return page;
}

TTabSheet* TPageControl::Pages(int32_t index) const {
  if (index < 0 || index >= PageCount()) RaiseListIndexError(index);
  return FPages[static_cast<size_t>(index)];
}

void TPageControl::SetActivePage(TTabSheet* page) {
  if (page && page->FPageControl != this) throw EInvalidOperation("The page belongs to another page control");
  FActivePage = page;
}

void TPageControl::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  if (operation != opRemove) return;
  for (auto it = FPages.begin(); it != FPages.end(); ++it) {
    if (*it == component) {
      FPages.erase(it);
      if (FActivePage == component) FActivePage = FPages.empty() ? nullptr : FPages.front();
      return;
    }
  }
}

}  // namespace vcl
