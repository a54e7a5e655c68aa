#include "platform/classes/Lists.h"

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
  FItems[static_cast<size_t>(index)] = s;
}

int32_t TStringList::Add(const std::string& s) {
  FItems.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int32_t index, const std::string& s) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, s);
}

void TStringList::Delete(int32_t index) {
  Check(index);
  FItems.erase(FItems.begin() + index);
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
