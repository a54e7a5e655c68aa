// Collections and their items.
#include "platform/classes/Collections.h"

#include <algorithm>

#include "platform/classes/Lists.h"

namespace vcl {

VCL_DEFINE_CLASS_INFO(TCollectionItem, TPersistent, [](TPropertyTable<TCollectionItem>&) {})
VCL_DEFINE_CLASS_INFO(TCollection, TPersistent, [](TPropertyTable<TCollection>&) {})
VCL_DEFINE_CLASS_INFO(TOwnedCollection, TCollection, [](TPropertyTable<TOwnedCollection>&) {})

TCollectionItem::TCollectionItem(TCollection* collection) {
  // Joining happens in the base constructor, so the Notify and Update calls it causes see the item
  // before any descendant's constructor body has run.
  SetCollection(collection);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

// Setting the same collection again keeps the item's place and ID; moving to another one gives it
// a new ID from that collection's counter.
void TCollectionItem::SetCollection(TCollection* value) {
  if (value == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (value) value->InsertItem(this);
}

int32_t TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& v = FCollection->FItems;
  return static_cast<int32_t>(std::find(v.begin(), v.end(), this) - v.begin());
}

void TCollectionItem::SetIndex(int32_t value) {
  const int32_t cur = Index();
  if (cur < 0 || cur == value) return;
  auto& v = FCollection->FItems;
  if (value < 0 || value >= static_cast<int32_t>(v.size())) RaiseListIndexError(value);
  // The target is the index after removal: moving A to 2 in A B C D gives B C D, then B C A D. The
  // range was checked first, so a bad value changes nothing.
  v.erase(v.begin() + cur);
  v.insert(v.begin() + value, this);
  Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(const TClassInfo& itemClass) : FItemClass(&itemClass) {}

// Each delete takes the item out of FItems through its destructor and RemoveItem, which is what
// ends the loop.
TCollection::~TCollection() {
  FUpdateCount = 1;  // no change notifications from a collection being destroyed
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemClass->NewItem(this);
  // An item class whose constructor leaves the collection out still joins it.
  if (item->FCollection != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int32_t index) {
  // Checked before Add, so Count() itself is allowed: with 3 items, index 3 is where Add has
  // already put the new one.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int32_t index) {
  TCollectionItem* item = Items(index);
  // Sent while the item is still complete. The delete then sends cnExtracting from the base
  // destructor, when the descendant part is gone.
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) {
      Notify(FItems.back(), TCollectionNotification::cnDeleting);
      delete FItems.back();
    }
  } catch (...) {
    // The count must drop on this path too, or Update would stay muted for good.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int32_t id) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == id) return item;
  return nullptr;
}

void TCollection::EndUpdate() {
  // Only the outermost call reports a change; a surplus call is ignored and the count does not go
  // below 0.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCollection*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Without this, Clear would destroy the very items about to be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->FItems) Add()->Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  // The counter only goes up, and Clear does not reset it. Collection and ID are set before
  // Notify, so an override can use both.
  item->FID = FNextID++;
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Sent before the erase, so an override still finds the item in the list and its Index() valid.
  Notify(item, TCollectionNotification::cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

}  // namespace vcl
