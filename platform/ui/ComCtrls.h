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

}  // namespace vcl
