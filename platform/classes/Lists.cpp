#include "platform/classes/Lists.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"
#include "platform/win/Locale.h"

namespace vcl {

void RaiseListIndexError(int32_t index) { RaiseFmt<EListError>("List index out of bounds (%d)", {index}); }

void TList::Check(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

void* TList::Get(int32_t index) const {
  Check(index);
  return FItems[static_cast<size_t>(index)];
}

void TList::Put(int32_t index, void* item) {
  Check(index);
  FItems[static_cast<size_t>(index)] = item;
}

int32_t TList::Add(void* item) {
  FItems.push_back(item);
  return Count() - 1;
}

void TList::Insert(int32_t index, void* item) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
}

void TList::Delete(int32_t index) {
  Check(index);
  FItems.erase(FItems.begin() + index);
}

void TList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  Check(curIndex);
  Check(newIndex);
  void* item = FItems[static_cast<size_t>(curIndex)];
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, item);
}

int32_t TList::IndexOf(const void* item) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)] == item) return i;
  return -1;
}

int32_t TList::Remove(const void* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void TStringList::Check(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

const std::string& TStringList::Get(int32_t index) const {
  Check(index);
  return FItems[static_cast<size_t>(index)];
}

void TStringList::Put(int32_t index, const std::string& s) {
  Check(index);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  FItems[static_cast<size_t>(index)] = s;
  Changed();
}

int32_t TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int32_t TStringList::AddObject(const std::string& s, void* object) {
  auto at = static_cast<int32_t>(FItems.size());
  if (FSorted) {
    auto it = std::upper_bound(FItems.begin(), FItems.end(), s,
                               [this](const std::string& a, const std::string& b) { return CompareItems(a, b) < 0; });
    at = static_cast<int32_t>(it - FItems.begin());
  }
  FItems.insert(FItems.begin() + at, s);
  FObjects.insert(FObjects.begin() + at, object);
  Changed();
  return at;
}

void* TStringList::Objects(int32_t index) const {
  Check(index);
  return FObjects[static_cast<size_t>(index)];
}

void TStringList::PutObject(int32_t index, void* object) {
  Check(index);
  FObjects[static_cast<size_t>(index)] = object;
}

void TStringList::Insert(int32_t index, const std::string& s) {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, s);
  FObjects.insert(FObjects.begin() + index, nullptr);
  Changed();
}

void TStringList::Delete(int32_t index) {
  Check(index);
  FItems.erase(FItems.begin() + index);
  FObjects.erase(FObjects.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  FObjects.clear();
  Changed();
}

std::string TStringList::Text() const {
  std::string r;
  for (const std::string& s : FItems) {
    r += s;
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(std::string_view text) {
  BeginUpdate();
  FItems.clear();
  FObjects.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    FItems.emplace_back(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
  FObjects.assign(FItems.size(), nullptr);
  if (FSorted) SortItems();
  FChangedInUpdate = true;
  EndUpdate();
}

void TStringList::Assign(const TStringList& source) {
  if (&source == this) return;
  BeginUpdate();
  FItems = source.FItems;
  FObjects = source.FObjects;
  if (FSorted) SortItems();
  FChangedInUpdate = true;
  EndUpdate();
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  FSorted = value;
  if (FSorted) {
    SortItems();
    Changed();
  }
}

void TStringList::SortItems() {
  std::vector<size_t> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return CompareItems(FItems[a], FItems[b]) < 0; });
  std::vector<std::string> items;
  std::vector<void*> objects;
  items.reserve(order.size());
  objects.reserve(order.size());
  for (size_t i : order) {
    items.push_back(std::move(FItems[i]));
    objects.push_back(FObjects[i]);
  }
  FItems = std::move(items);
  FObjects = std::move(objects);
}

void TStringList::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    if (OnChange) OnChange();
  }
}

void TStringList::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange();
}

int32_t TStringList::CompareItems(const std::string& a, const std::string& b) const {
  return CompareStringA(LOCALE_USER_DEFAULT, CaseSensitive ? 0 : NORM_IGNORECASE, a.data(),
                        static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())) -
         CSTR_EQUAL;
}

int32_t TStringList::IndexOf(const std::string& s) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& item = FItems[static_cast<size_t>(i)];
    if (CaseSensitive) {
      if (item == s) return i;
    } else if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, item.data(), static_cast<int32_t>(item.size()),
                              s.data(), static_cast<int32_t>(s.size())) == CSTR_EQUAL) {
      return i;
    }
  }
  return -1;
}

void TThreadList::Add(void* item) {
  TCriticalSectionGuard guard(FLock);
  FList.Add(item);
}

void TThreadList::Remove(const void* item) {
  TCriticalSectionGuard guard(FLock);
  FList.Remove(item);
}

void TThreadList::Clear() {
  TCriticalSectionGuard guard(FLock);
  FList.Clear();
}

}  // namespace vcl
