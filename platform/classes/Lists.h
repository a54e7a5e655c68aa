// The class library's lists: the pointer list TList, the string list TStringList
// and the lockable TThreadList.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/SyncObjs.h"

namespace vcl {

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int32_t index);

// A list of untyped pointers that owns nothing. Every index is checked.
class TList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void* Get(int32_t index) const;
  void Put(int32_t index, void* item);
  int32_t Add(void* item);
  // 0 <= index <= Count().
  void Insert(int32_t index, void* item);
  void Delete(int32_t index);
  // The item at curIndex ends at newIndex.
  void Move(int32_t curIndex, int32_t newIndex);
  // The first index of `item`, -1 when absent.
  int32_t IndexOf(const void* item) const;
  // Deletes the first occurrence; returns its index or -1.
  int32_t Remove(const void* item);
  void Clear() { FItems.clear(); }

 private:
  void Check(int32_t index) const;
  std::vector<void*> FItems;
};

// A list of 8-bit strings. IndexOf compares without regard to case through the
// locale (CompareStringA with NORM_IGNORECASE) unless CaseSensitive is set.
class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> items) : FItems(items), FObjects(FItems.size(), nullptr) {}

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& Get(int32_t index) const;
  const std::string& operator[](int32_t index) const { return Get(index); }
  void Put(int32_t index, const std::string& s);
  int32_t Add(const std::string& s);
  void Insert(int32_t index, const std::string& s);
  void Delete(int32_t index);
  void Clear();
  int32_t IndexOf(const std::string& s) const;

  // Each line may carry an object pointer, which the list does not own; it
  // moves with its line.
  int32_t AddObject(const std::string& s, void* object);
  void* Objects(int32_t index) const;
  void PutObject(int32_t index, void* object);

  // The lines joined, each followed by CR LF. Setting splits at CR LF, CR or LF
  // (a last line without a break counts).
  std::string Text() const;
  void SetText(std::string_view text);
  // Takes over the lines of `source` (one change notification).
  void Assign(const TStringList& source);

  // A sorted list keeps its lines in collation order (case-insensitive unless
  // CaseSensitive); Add inserts in place and Insert raises EListError
  // "Operation not allowed on sorted list".
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);

  // OnChange fires after every change, or once at the EndUpdate that closes the
  // outermost BeginUpdate when something changed in between.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  std::function<void()> OnChange;

  bool CaseSensitive = false;

 private:
  void Check(int32_t index) const;
  void Changed();
  int32_t CompareItems(const std::string& a, const std::string& b) const;
  void SortItems();
  std::vector<std::string> FItems;
  std::vector<void*> FObjects;  // one per line
  bool FSorted = false;
  int32_t FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

using TStrings = TStringList;

// A TList behind a critical section: LockList enters it and hands out the list,
// UnlockList leaves it. Add and Remove lock around themselves.
class TThreadList {
 public:
  TList& LockList() {
    FLock.Enter();
    return FList;
  }
  void UnlockList() { FLock.Leave(); }
  void Add(void* item);
  void Remove(const void* item);
  void Clear();

 private:
  TCriticalSection FLock;
  TList FList;
};

}  // namespace vcl
