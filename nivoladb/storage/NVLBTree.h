// Unit NVLBTree: the engine's B+-trees.
//
//  - TNVLKeyPath: a position in a tree, one item per level from the root down.
//  - TNVLBTreeKeyRef and its descendants: the byte layout of a tree's keys,
//    building keys from record buffers, and comparing keys and references.
//  - TNVLBTreePage: a typed view of one pinned index page (page type 12).
//  - TNVLBTreePageController and the leaf and node controllers: search, insert,
//    delete, split and merge on one page, descending through the tree.
//  - TNVLBTreePageIndex and its two descendants: trees keyed by page number that
//    hold a record count or the used bytes of every data page of a table.
//
// Locking: nothing here enters a lock. Every operation runs with the engine lock
// of the database that owns the page manager held, as the page manager requires.
//
// Damage: every page taken from the page manager is checked against its tree
// (key size, entry count that fits the page) before it is used, and a descent
// deeper than a key path can hold is stopped; both raise 20028 "Index integrity
// violated", so that a damaged file gives an engine error and never an over-read.
//
// Failures: a page is marked dirty before it is changed, so an operation that
// fails half-way (a page that cannot be had in a split) leaves every page it
// touched in the session's dirty list; CancelChanges of the session restores the
// tree as it was committed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLTypes.h"
#include "platform/rtl/Endian.h"

namespace nvl {

// ===========================================================================
// Key paths
// ===========================================================================

// The deepest tree a key path describes. A page of 256 bytes holds at least
// three entries, so a sound tree of 2^31 pages stays far below it; a descent
// that would pass it is looping through damaged links.
constexpr int32_t kKeyPathMaxLevels = 32;

struct TNVLKeyPathItem {
  int32_t PageNo = 0;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

// A position in one tree: Items[0] is the root, Items[ItemCount - 1] the leaf,
// whose EntryNo is the entry on that leaf. Level is the item the tree algorithms
// work on; they step it back to a parent's item while they climb (split, merge).
// Invariant: 0 <= Level <= kKeyPathMaxLevels, 0 <= ItemCount <= kKeyPathMaxLevels.
class TNVLKeyPath {
 public:
  TNVLKeyPath() = default;

  void Clear() {
    ItemCount = 0;
    Level = 0;
  }
  // Copies the item count, the level and the items in use.
  void Assign(const TNVLKeyPath& Source);
  // Stores the item at the current level and advances level and item count.
  // Raises 20028 "Index integrity violated" when the path is full: only a tree
  // whose links loop gets there.
  void AddItem(int32_t PageNo, int32_t EntryNo, int32_t EntryCount);
  void DeleteLastItem();
  void IncLevel() { ++Level; }
  void DecLevel() { --Level; }
  // The item at the current level. Raises 20051 "Invalid index key path" when the
  // level is outside the path.
  TNVLKeyPathItem& CurrentItem();
  int32_t GetCurrentPageNo() { return CurrentItem().PageNo; }
  void SetCurrentPageNo(int32_t PageNo) { CurrentItem().PageNo = PageNo; }
  bool PageExists(int32_t PageNo) const;
  // -1, 0 or 1 by the first level whose entries differ. Raises 20051 for paths of
  // different depth and 20052 for paths through different pages.
  int32_t Compare(const TNVLKeyPath& Other) const;
  // The position read as a mixed-radix fraction in [0, 1), leaf digits least
  // significant.
  double GetApproxRecNoInPercents() const;
  // A unique number above 0 for the position: the entries + 1 as base
  // (MaxEntriesPerPage + 1) digits, the root most significant.
  int64_t GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const;
  // The inverse: entries only, PageNo -1 and EntryCount 0 in every item. Raises
  // 20051 when MaxEntriesPerPage is below 1 or the number needs more than 32
  // digits.
  void FillItemsByBitmapRecNo(int32_t BitmapRecNo, int32_t MaxEntriesPerPage);

  TNVLKeyPathItem Items[kKeyPathMaxLevels];
  int32_t ItemCount = 0;
  int32_t Level = 0;
};

// ===========================================================================
// Key references
// ===========================================================================

// One key column. Stored key and full key lay the parts out without padding;
// each part is:
//   offset           width        content
//   0                1            null flag: 1 = NULL, 0 = a value
//   1                value width  the value's bytes as the record buffer holds them
//   1 + value width  0 or 2       truncation reserve, zero bytes (shortened part)
// A NULL part's value bytes are not compared.
// Compares two non-NULL values of one fixed-size type: -1, 0 or 1.
using TNVLValueCompare = int32_t (*)(const uint8_t* A, const uint8_t* B);

struct TNVLKeyPart {
  int32_t ShortOffset = 0;
  int32_t FullOffset = 0;
  int32_t RecordOffset = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;
  int32_t FullSize = 0;
  int32_t TruncationReserve = 0;  // 0, or 2 for a shortened part
  TNVLBaseFieldType BaseFieldType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Chosen by TNVLRecordKeyRef::Assign from the base field type, so that the
  // comparisons dispatch once per index: a direct comparison of numbers (the
  // result of CompareValueBuffersForOrder, except that a float NaN sorts after
  // every number and equals every other NaN), or null for the general routine.
  // Whoever sets up parts by hand leaves it null.
  TNVLValueCompare FastCompare = nullptr;
};

class TNVLBTreeKeyRef;

// A comparison of two stored keys with the result of CompareShortKeys that
// reads no record, called without a virtual dispatch.
using TNVLDirectKeyCompare = int32_t (*)(const TNVLBTreeKeyRef& KeyRef, const uint8_t* Key1, const uint8_t* Key2);

// The key layout of one tree and its comparisons. A reference is the bytes
// stored after the key in a leaf entry (ReferenceSize of them); in the
// comparisons a null reference pointer means "no record id given".
class TNVLBTreeKeyRef {
 public:
  TNVLBTreeKeyRef() = default;
  virtual ~TNVLBTreeKeyRef() = default;
  TNVLBTreeKeyRef(const TNVLBTreeKeyRef&) = delete;
  TNVLBTreeKeyRef& operator=(const TNVLBTreeKeyRef&) = delete;

  // -1, 0 or 1. With CompareFull, two shortened parts that are equal over their
  // full stored width are decided by the full keys, read through the record ids.
  // Neither key is written.
  virtual int32_t CompareShortKeys(const uint8_t* Key1, const uint8_t* Key2, bool CompareFull, int32_t SessionID,
                                   const uint8_t* RecordID1, const uint8_t* RecordID2) = 0;
  virtual int32_t CompareFullKeys(const uint8_t* Key1, const uint8_t* Key2) = 0;
  // The direct comparison of the keys as the parts now stand (asked once per
  // page search), or null when a comparison may need the general routines or
  // a record.
  virtual TNVLDirectKeyCompare GetDirectCompare() const { return nullptr; }

  int32_t GetPartCount() const { return static_cast<int32_t>(Parts.size()); }
  // Whether a compared part is stored shortened: equal stored keys then say
  // nothing of the order of the full values.
  bool HasShortenedParts() const;
  // Also resets the compared part count to N.
  void SetPartCount(int32_t N);
  // Zero-filled blocks of the short or full key size from MemoryManager.
  uint8_t* AllocShortKeyBuffer() const;
  uint8_t* AllocFullKeyBuffer() const;
  static void FreeAndNilKeyBuffer(uint8_t*& Key);
  // Size 6: record ids, page number (signed) then item number; any other size
  // byte by byte, unsigned. -1, 0 or 1.
  static int32_t CompareReferences(const uint8_t* Ref1, const uint8_t* Ref2, int32_t Size);

  int32_t ShortKeySize = 0;
  int32_t FullKeySize = 0;
  // Set by the owning tree: 6 for a record index, 2 for a page index.
  uint16_t ReferenceSize = 0;
  // Leading parts the comparisons look at; callers lower it for prefix searches
  // and restore it to GetPartCount afterwards.
  int32_t ComparedPartCount = 0;
  std::vector<TNVLKeyPart> Parts;
};

// A block of MemoryManager released when the owner goes (key buffers).
using TNVLKeyBuffer = std::unique_ptr<uint8_t, TNVLMemFree>;

// What a record key needs of its table: the field definitions its parts come
// from and one record read by id. The table data implements it.
class TNVLRecordKeySource {
 public:
  virtual ~TNVLRecordKeySource() = default;
  // Null when the table has no field definitions (yet).
  virtual TNVLFieldDefs* GetKeyFieldDefs() = 0;
  // Bytes of a memory record buffer of the table.
  virtual int32_t GetKeyRecordBufferSize() = 0;
  // Reads the record with this id (the record manager's GetRecordBuffer, mode
  // grmCurrent) into Buffer; false when it cannot be read.
  virtual bool ReadKeyRecord(int32_t SessionID, const TNVLPageItemID& RecordID, uint8_t* Buffer) = 0;
};

// Keys made of the indexed columns of a table.
class TNVLRecordKeyRef : public TNVLBTreeKeyRef {
 public:
  TNVLRecordKeyRef() = default;

  // Builds the parts from the index columns. A text column whose MaxIndexedSize
  // is below its memory size is stored shortened; other types are always stored
  // whole. Raises 20044 without a table, 20045 without field definitions, 20043
  // "Cannot find index field '%s'".
  void Assign(const TNVLIndexDef& IndexDef, TNVLRecordKeySource* TableData);
  // Remembers RecordBuffer as the last record buffer (the full-key fallback of
  // CompareShortKeys reads it). REQUIRES: Key zero-filled, ShortKeySize bytes.
  void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* Key);
  void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* Key) const;
  // Raises 20170 "Cannot retreive record for index" when the record cannot be read.
  void RetrieveFullKeyByRecordID(const TNVLPageItemID& RecordID, uint8_t* Key, int32_t SessionID);

  int32_t CompareShortKeys(const uint8_t* Key1, const uint8_t* Key2, bool CompareFull, int32_t SessionID,
                           const uint8_t* RecordID1, const uint8_t* RecordID2) override;
  int32_t CompareFullKeys(const uint8_t* Key1, const uint8_t* Key2) override;
  // Keys whose compared parts all have a FastCompare (integer-like types,
  // never shortened).
  TNVLDirectKeyCompare GetDirectCompare() const override;

  const uint8_t* LastRecordBuffer = nullptr;
  TNVLRecordKeySource* TableData = nullptr;

 private:
  // The ordering comparison of one part at the given offsets.
  int32_t ComparePart(const TNVLKeyPart& Part, const uint8_t* P1, const uint8_t* P2, int32_t PartSize) const;
};

// The key of a page index: the data page's number, an int32 compared signed.
class TNVLPageKeyRef : public TNVLBTreeKeyRef {
 public:
  TNVLPageKeyRef();

  int32_t CompareShortKeys(const uint8_t* Key1, const uint8_t* Key2, bool CompareFull, int32_t SessionID,
                           const uint8_t* RecordID1, const uint8_t* RecordID2) override;
  int32_t CompareFullKeys(const uint8_t* Key1, const uint8_t* Key2) override;
  TNVLDirectKeyCompare GetDirectCompare() const override;
};

// ===========================================================================
// B-tree pages
//
// Layout of the data area of an index page (page type 12; on disk it follows the
// page header). Little-endian, unaligned.
//   offset  width  field
//   0       1      IsRoot: 1 on the root page
//   1       1      IsLeaf: 1 on a leaf, 0 on a node
//   2       4      LeftPageNo: int32, previous page of the level; -1 = none
//   6       4      RightPageNo: int32, next page of the level; -1 = none
//   10      1      HasKeys: 1 (set on the root, copied by splits); never read
//   11      1      HasSuffixes: always 0
//   12      2      KeyPrefixSize: uint16, the tree's stored key size
//   14      2      EntryCount: uint16
//   16      2      PagePrefixSize: uint16, always 0
//   18 + PagePrefixSize: EntryCount entries of KeyPrefixSize + reference bytes,
//          sorted, no gaps. The reference is the key reference's ReferenceSize
//          bytes on a leaf, the int32 child page number on a node.
// Tree shape: the root's page number never changes; all leaves are at one depth;
// every level is a doubly linked list across parents; leaf entries are ordered by
// key, equal keys by reference. Node entry i points to child i; the key of entry
// i >= 1 bounds child i from below (the first key of its subtree when it was set)
// and child i - 1 from above; the key of entry 0 is never searched.
// ===========================================================================

// Which place a page search found for a key.
enum TNVLKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

constexpr int32_t kBTreeHeaderSize = 18;
constexpr int32_t kBTreeNodeReferenceSize = 4;
constexpr int32_t kBTreeSuffixPtrSize = 6;

class TNVLBTreePage;
class TNVLBTreeLeafController;
class TNVLBTreeNodeController;

// Gives up a view's pin (its TNVLPinnedPage puts the page back) and frees the
// view (or keeps it for reuse by the thread). This is the normal way an index
// page goes back: a holder that leaves its scope (the pin rule is in NVLPage.h).
struct TNVLBTreePagePut {
  void operator()(TNVLBTreePage* Page) const noexcept;
};
using TNVLBTreePagePtr = std::unique_ptr<TNVLBTreePage, TNVLBTreePagePut>;

// The algorithms common to leaves and nodes, on the view they are bound to.
class TNVLBTreePageController {
 public:
  explicit TNVLBTreePageController(TNVLBTreePage* Page) : FPage(Page) {}
  virtual ~TNVLBTreePageController() = default;
  TNVLBTreePageController(const TNVLBTreePageController&) = delete;
  TNVLBTreePageController& operator=(const TNVLBTreePageController&) = delete;

  virtual int32_t CompareEntries(bool CompareFull, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 int32_t Index) = 0;
  virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) = 0;
  virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) = 0;
  virtual void FreeAllPages(int32_t SessionID, bool KeepRoot) = 0;
  virtual void CheckIntegrity(int32_t SessionID, TNVLKeyPath& Path) = 0;
  virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) = 0;
  virtual bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) = 0;
  virtual bool GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) = 0;
  // Reference, when given, receives the found leaf entry's reference (the key
  // reference's ReferenceSize bytes) while the leaf is still pinned.
  virtual bool FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key, TNVLSearchCondition Condition,
                               TNVLKeyPath& Path, uint8_t* Reference = nullptr) = 0;
  virtual void GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual void GetLastKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;
  virtual void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;

  TNVLBTreeKeyRef* GetKeyRef() const;
  uint8_t* GetPKey(int32_t Index) const;
  uint8_t* GetPReference(int32_t Index) const;

  // KeyRef.CompareShortKeys(Key, key of entry Index, ...), the entry's reference
  // as its record id: negative when Key sorts before the entry.
  int32_t CompareKeys(bool CompareFull, int32_t SessionID, int32_t Index, const uint8_t* Key);
  int32_t CompareReferences(const uint8_t* Reference, int32_t Index);
  // Bisection over entries Low .. EntryCount - 1. On a match the entry (the
  // first or last of a run of equal keys for kstFirst / kstLast) and kppOnKey;
  // else the first entry after Key and kppBeforeKey; an empty page gives 0 and
  // kppEOF. With a Reference, equal keys are told apart by CompareEntries.
  uint16_t GetKeyPosition(bool CompareFull, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          int32_t Low, TNVLKeyPathPosition* Position, TNVLKeySearchType SearchType);

  bool CanAddEntry() const;
  bool IsOverflow() const;
  bool CanUnderflow() const;
  // Both pages' entries fit into Other with room to spare; an empty page always
  // merges.
  bool CanMergeWithPage(const TNVLBTreePage& Other) const;
  // Room for one entry beyond the page.
  void EnlargePageBuffer();

  // Key null gives a zero key (a node's entry 0).
  void InsertEntry(const uint8_t* Key, const uint8_t* Reference, int32_t Index);
  // Raises 20025 "Index error: page is empty".
  void DeleteEntry(int32_t Index);

  void Split(int32_t SessionID, TNVLKeyPath& Path);
  bool TryMerge(int32_t SessionID, TNVLKeyPath& Path);
  bool TryMergeWithPage(int32_t SessionID, int32_t SiblingPageNo, TNVLKeyPath& Path);
  void MergeWithLeftPage(int32_t SessionID, TNVLBTreePage& Left, TNVLKeyPath& Path);
  void MergeWithRightPage(int32_t SessionID, TNVLBTreePage& Right, TNVLKeyPath& Path);

 protected:
  void RootSplit(int32_t SessionID, TNVLKeyPath& Path);
  void NonRootSplit(int32_t SessionID, TNVLKeyPath& Path);

  TNVLBTreePage* FPage;
};

class TNVLBTreeLeafController : public TNVLBTreePageController {
 public:
  using TNVLBTreePageController::TNVLBTreePageController;

  int32_t CompareEntries(bool CompareFull, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         int32_t Index) override;
  // The entry with this key (when given) and this reference; EntryNo -1 when none.
  bool FindEntryOnPage(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t& EntryNo);
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  void FreeAllPages(int32_t SessionID, bool KeepRoot) override;
  // Raises 20028 for two neighbouring entries out of order.
  void CheckIntegrity(int32_t SessionID, TNVLKeyPath& Path) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) override;
  bool GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) override;
  bool FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key, TNVLSearchCondition Condition,
                       TNVLKeyPath& Path, uint8_t* Reference = nullptr) override;
  void GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  void GetLastKey(int32_t SessionID, uint8_t* Key) override;
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

  bool FindFirstByCondition(int32_t SessionID, const uint8_t* Key, TNVLSearchCondition Condition, TNVLKeyPath& Path);
  bool FindLastByCondition(int32_t SessionID, const uint8_t* Key, TNVLSearchCondition Condition, TNVLKeyPath& Path);
};

class TNVLBTreeNodeController : public TNVLBTreePageController {
 public:
  using TNVLBTreePageController::TNVLBTreePageController;

  // Compares (Key, Reference) with the first entry of child Index's subtree.
  int32_t CompareEntries(bool CompareFull, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         int32_t Index) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  void FreeAllPages(int32_t SessionID, bool KeepRoot) override;
  // Raises 20032 (circular links), 20033 / 20034 (sibling links), 20029 / 20030 /
  // 20031 / 20194 (separators), 20028 (children of mixed depth, an empty page).
  void CheckIntegrity(int32_t SessionID, TNVLKeyPath& Path) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) override;
  bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) override;
  bool GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) override;
  bool FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key, TNVLSearchCondition Condition,
                       TNVLKeyPath& Path, uint8_t* Reference = nullptr) override;
  void GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  void GetLastKey(int32_t SessionID, uint8_t* Key) override;
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

  // A separator for a new child, right after the child at the path's level.
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path);
  // Removes the entry of the child at the path's level that a merge emptied.
  void DeleteNodeEntry(int32_t SessionID, TNVLKeyPath& Path, bool MergedToLeft);
  // The root takes over its only child.
  void DecreaseTreeDepth(int32_t SessionID);
  void GetChildPagesToCheck(const uint8_t* Key, TNVLSearchCondition Condition, int32_t& First, int32_t& Last);
  bool FindByConditionOnOneOfPages(int32_t SessionID, bool FindFirst, int32_t First, int32_t Last, const uint8_t* Key,
                                   TNVLSearchCondition Condition, TNVLKeyPath& Path, uint8_t* Reference = nullptr);

 private:
  // The view of child Index. Raises 20028 when the node has no such entry.
  TNVLBTreePagePtr GetChild(int32_t SessionID, int32_t Index);
  // Entry taken by a descent for (Key, Reference).
  int32_t ChildForKey(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // The first or last leaf below this node, through at most a key path's levels.
  TNVLBTreePagePtr DescendToEdge(int32_t SessionID, bool Last);
  void FreeSubtree(int32_t SessionID, bool KeepRoot, int32_t Depth);
};

// A typed view of one pinned index page. The view holds the pin (a
// TNVLPinnedPage; Page is its page), so the page goes back when the view's
// holder goes; PutIndexPage does it early with errors reported.
class TNVLBTreePage : public TNVLPageController {
 public:
  TNVLBTreePage(TNVLPageManager* PageManager, TNVLBTreeKeyRef* KeyRef);
  ~TNVLBTreePage();
  TNVLBTreePage(const TNVLBTreePage&) = delete;
  TNVLBTreePage& operator=(const TNVLBTreePage&) = delete;

  // The data area of the page. The buffer may move (EnlargePageBuffer), so it
  // is read from the page on every access.
  uint8_t* GetPageData() const { return Page->PageBuffer + FHeaderSize; }
  uint16_t GetPageDataSize() const { return FDataSize; }

  bool GetIsRoot() const { return GetPageData()[0] != 0; }
  void SetIsRoot(bool Value) { GetPageData()[0] = Value ? 1 : 0; }
  bool GetIsLeaf() const { return GetPageData()[1] != 0; }
  void SetIsLeaf(bool Value) { GetPageData()[1] = Value ? 1 : 0; }
  int32_t GetLeftPageNo() const { return vcl::LoadLEI32(GetPageData() + 2); }
  void SetLeftPageNo(int32_t Value) { vcl::StoreLEI32(GetPageData() + 2, Value); }
  int32_t GetRightPageNo() const { return vcl::LoadLEI32(GetPageData() + 6); }
  void SetRightPageNo(int32_t Value) { vcl::StoreLEI32(GetPageData() + 6, Value); }
  bool GetHasKeys() const { return GetPageData()[10] != 0; }
  void SetHasKeys(bool Value) { GetPageData()[10] = Value ? 1 : 0; }
  bool GetHasSuffixes() const { return GetPageData()[11] != 0; }
  void SetHasSuffixes(bool Value) { GetPageData()[11] = Value ? 1 : 0; }
  uint16_t GetKeyPrefixSize() const { return vcl::LoadLE16(GetPageData() + 12); }
  void SetKeyPrefixSize(uint16_t Value) { vcl::StoreLE16(GetPageData() + 12, Value); }
  uint16_t GetEntryCount() const { return vcl::LoadLE16(GetPageData() + 14); }
  void SetEntryCount(uint16_t Value) { vcl::StoreLE16(GetPageData() + 14, Value); }
  uint16_t GetPagePrefixSize() const { return vcl::LoadLE16(GetPageData() + 16); }
  void SetPagePrefixSize(uint16_t Value) { vcl::StoreLE16(GetPageData() + 16, Value); }

  int32_t GetReferenceSize() const { return GetIsLeaf() ? KeyRef->ReferenceSize : kBTreeNodeReferenceSize; }
  int32_t GetEntrySize() const {
    return GetKeyPrefixSize() + GetReferenceSize() + (GetHasSuffixes() ? kBTreeSuffixPtrSize : 0);
  }
  int32_t GetEntriesOffset() const { return kBTreeHeaderSize + GetPagePrefixSize(); }
  int32_t GetSuffixPtrSize() const { return kBTreeSuffixPtrSize; }
  uint8_t* GetPKey(int32_t Index) const { return GetPageData() + GetEntriesOffset() + Index * GetEntrySize(); }
  uint8_t* GetPReference(int32_t Index) const { return GetPKey(Index) + GetKeyPrefixSize(); }
  // The child page number of node entry Index.
  int32_t GetChildPageNo(int32_t Index) const { return vcl::LoadLEI32(GetPReference(Index)); }
  void UpdateKey(int32_t Index, const uint8_t* Key);
  void UpdateReference(int32_t Index, const uint8_t* Reference);

  void Init();
  // An empty tree: one root leaf.
  void InitAsRoot();
  void CopyFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count);
  void AppendFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count);
  void InsertFrom(const TNVLBTreePage& Source, int32_t From, int32_t Count);

  // Raises 20028 when the page does not fit its tree: another key size, a page
  // prefix or suffixes, or more entries than the page can hold.
  void CheckPageFormat() const;

  // New views on the same page manager and key reference.
  TNVLBTreePagePtr AddIndexPage(int32_t SessionID);
  // The page is checked with CheckPageFormat.
  TNVLBTreePagePtr GetIndexPage(int32_t SessionID, int32_t PageNo);
  // Puts the view's page back now (errors propagate) and frees the view; Page
  // is empty afterwards. The one explicit put of index pages, for a caller that
  // must see a failure; Page may hold the very view it is called on.
  static void PutIndexPage(TNVLBTreePagePtr& Page);
  void RemoveIndexPage(int32_t SessionID, int32_t PageNo);

  // Dispatch to the leaf or the node controller by IsLeaf.
  TNVLBTreePageController& Controller() {
    if (GetIsLeaf()) return LeafController;
    return NodeController;
  }
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) {
    Controller().InsertLeafEntry(SessionID, Key, Reference, Path);
  }
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) {
    return Controller().DeleteLeafEntry(SessionID, Key, Reference, Path);
  }
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path) {
    return Controller().FindEntry(SessionID, Key, Reference, Path);
  }
  bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path) { return Controller().GetFirstPosition(SessionID, Path); }
  bool GetLastPosition(int32_t SessionID, TNVLKeyPath& Path) { return Controller().GetLastPosition(SessionID, Path); }
  void FreeAllPages(int32_t SessionID, bool KeepRoot) { Controller().FreeAllPages(SessionID, KeepRoot); }
  void CheckIntegrity(int32_t SessionID, TNVLKeyPath& Path) { Controller().CheckIntegrity(SessionID, Path); }
  void GetFirstKey(int32_t SessionID, uint8_t* Key) { Controller().GetFirstKey(SessionID, Key); }
  void GetLastKey(int32_t SessionID, uint8_t* Key) { Controller().GetLastKey(SessionID, Key); }
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    Controller().GetFirstEntry(SessionID, Key, Reference);
  }
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    Controller().GetLastEntry(SessionID, Key, Reference);
  }
  // False on a page without entries. Reference: as the controllers' own.
  bool FindByCondition(int32_t SessionID, bool FindFirst, const uint8_t* Key, TNVLSearchCondition Condition,
                       TNVLKeyPath& Path, uint8_t* Reference = nullptr);
  // Node pages only: 20020 / 20024 "Internal index error" on a leaf.
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TNVLKeyPath& Path);
  void DeleteNodeEntry(int32_t SessionID, TNVLKeyPath& Path, bool MergedToLeft);

  // Takes over a pin; Page is its page from now on.
  void Hold(TNVLPinnedPage Pin) {
    FPin = std::move(Pin);
    Page = FPin.get();
  }
  // Hands the pin over; the view has no page afterwards.
  TNVLPinnedPage TakePin() {
    Page = nullptr;
    return std::move(FPin);
  }

  // Fixed for the life of the view (a reused view is bound again, below).
  TNVLBTreeKeyRef* KeyRef;
  TNVLPageManager* PageManager;
  TNVLBTreeLeafController LeafController;
  TNVLBTreeNodeController NodeController;

 private:
  friend struct TNVLBTreePagePut;
  // A new view on the same page manager and key reference, without a page;
  // views given back through TNVLBTreePagePut are reused.
  TNVLBTreePagePtr NewView() const;
  void Bind(TNVLPageManager* Manager, TNVLBTreeKeyRef* Ref);

  // Of the page manager, fixed at its creation.
  uint16_t FHeaderSize;
  uint16_t FDataSize;
  TNVLPinnedPage FPin;
};

// ===========================================================================
// Page indexes
// ===========================================================================

// A tree keyed by data page number whose leaf references are a uint16 value of
// the page (record count, used bytes); a page has an entry only while its value
// is not 0. Leaf entries are 6 bytes, node entries 8.
// The leaf entry where FindPageForNewItem found its page. Handed to the
// AddPageItem for that page that follows with the tree unchanged in between, it
// spares that call its own descent.
struct TNVLPageIndexPlace {
  int32_t LeafPageNo = -1;
  int32_t EntryNo = -1;
};

class TNVLBTreePageIndex {
 public:
  explicit TNVLBTreePageIndex(TNVLPageManager* PageManager);
  virtual ~TNVLBTreePageIndex() = default;
  TNVLBTreePageIndex(const TNVLBTreePageIndex&) = delete;
  TNVLBTreePageIndex& operator=(const TNVLBTreePageIndex&) = delete;

  // Whether a page whose value is Value can take Amount more.
  virtual bool CanAddNewItem(int32_t Value, int32_t Amount) = 0;

  void CreateIndex(int32_t SessionID);
  void OpenIndex(int32_t RootPageNo) { FRootPageNo = RootPageNo; }
  void DropIndex(int32_t SessionID);
  void EmptyIndex(int32_t SessionID);
  int32_t GetRootPageNo() const { return FRootPageNo; }

  TNVLBTreePagePtr AddIndexPage(int32_t SessionID);
  TNVLBTreePagePtr GetIndexPage(int32_t SessionID, int32_t PageNo);

  // 20115 / 20116 without a tree.
  bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& Path);
  bool GetLastPosition(int32_t SessionID, TNVLKeyPath& Path);
  // The next / prior leaf entry in page-number order; false at the end. 20099 /
  // 20101 on an empty path, 20100 / 20102 when a sibling link is missing.
  bool GetNextPosition(int32_t SessionID, TNVLKeyPath& Path);
  bool GetPriorPosition(int32_t SessionID, TNVLKeyPath& Path);
  // The entry of PageNo; 20117 without a tree.
  bool GetPosition(int32_t SessionID, int32_t PageNo, TNVLKeyPath& Path);
  // The leaf entry of the path: 20107 / 20108 / 20103 on an empty path.
  uint16_t GetPageValue(int32_t SessionID, TNVLKeyPath& Path);
  void SetPageValue(int32_t SessionID, TNVLKeyPath& Path, uint16_t Value);
  int32_t GetPageNo(int32_t SessionID, TNVLKeyPath& Path);

  // 20118 without a tree, 20106 when the page cannot take Amount more. Place,
  // when given, is where FindPageForNewItem found PageNo; a place that does not
  // hold PageNo's entry is passed over.
  void AddPageItem(int32_t SessionID, int32_t Amount, int32_t PageNo, const TNVLPageIndexPlace* Place = nullptr);
  // 20110 without a tree, 20111 for a page without an entry, 20112 for a value 0.
  void DeletePageItem(int32_t SessionID, int32_t Amount, int32_t PageNo);
  // A page that can take Amount more, looked for among a few of the highest page
  // numbers, then a few of the lowest; false when none is found there.
  bool FindPageForNewItem(int32_t SessionID, int32_t Amount, int32_t& PageNo, TNVLPageIndexPlace* Place = nullptr);

  // The whole tree's integrity (CheckIntegrity from the root). A diagnostic
  // entry point: takes the page manager's engine lock itself.
  void CheckIntegrity(int32_t SessionID);

  TNVLPageManager* GetPageManager() const { return FPageManager; }
  TNVLPageKeyRef& GetKeyRef() { return *FKeyRef; }

 protected:
  // Looks at up to max(1, n - 1) entries of the leaf, from the end backwards
  // (Backwards) or from the start forwards.
  bool FindPassingEntryOnLeaf(TNVLBTreePage& Leaf, bool Backwards, int32_t Amount, int32_t& PageNo,
                              TNVLPageIndexPlace* Place);
  // The last (Last) or first leaf, reached as GetLastPosition / GetFirstPosition
  // reach it and held; Path gets the node items above it.
  TNVLBTreePagePtr GetEdgeLeaf(int32_t SessionID, bool Last, TNVLKeyPath& Path);
  TNVLBTreePagePtr GetLeafOfPath(int32_t SessionID, TNVLKeyPath& Path, int32_t EmptyPathCode);
  bool StepPosition(int32_t SessionID, TNVLKeyPath& Path, bool Forward);

  int32_t FRootPageNo = -1;
  std::unique_ptr<TNVLPageKeyRef> FKeyRef;
  TNVLPageManager* FPageManager;
};

// Record count of every record page of a table.
class TNVLBTreeRecordPageIndex : public TNVLBTreePageIndex {
 public:
  using TNVLBTreePageIndex::TNVLBTreePageIndex;

  bool CanAddNewItem(int32_t Value, int32_t Amount) override;

  uint16_t GetPageRecordCount(int32_t SessionID, TNVLKeyPath& Path) { return GetPageValue(SessionID, Path); }
  void AddRecord(int32_t SessionID, int32_t PageNo, const TNVLPageIndexPlace* Place = nullptr) {
    AddPageItem(SessionID, 1, PageNo, Place);
  }
  void DeleteRecord(int32_t SessionID, int32_t PageNo) { DeletePageItem(SessionID, 1, PageNo); }
  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo, TNVLPageIndexPlace* Place = nullptr) {
    return FindPageForNewItem(SessionID, 1, PageNo, Place);
  }
  bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
  bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
  // 20104 / 20105 "Invalid page number" when PageNo has no entry.
  bool GetNextRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo);
  bool GetPriorRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo);
  // 20113 when RecNo is not below the record count.
  void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& IndexOnPage);
  // 20114 when PageNo has no entry.
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t IndexOnPage, int64_t& RecNo);

  // Record slots of a record page; set by the record manager.
  int32_t MaxRecordsPerPage = 0;

 private:
  // GetNextRecordPage (Forward) and GetPriorRecordPage.
  bool GetNeighbourRecordPage(int32_t SessionID, int32_t PageNo, int32_t& NewPageNo, bool Forward);
};

// Bytes in use on every page of small BLOBs of a table.
class TNVLBTreeBlobPageIndex : public TNVLBTreePageIndex {
 public:
  using TNVLBTreePageIndex::TNVLBTreePageIndex;

  bool CanAddNewItem(int32_t Value, int32_t Amount) override;

  bool FindPageForNewBlob(int32_t SessionID, int32_t Size, int32_t& PageNo, TNVLPageIndexPlace* Place = nullptr) {
    return FindPageForNewItem(SessionID, Size, PageNo, Place);
  }
  void AddBlob(int32_t SessionID, int32_t Size, int32_t PageNo, const TNVLPageIndexPlace* Place = nullptr) {
    AddPageItem(SessionID, Size, PageNo, Place);
  }
  void DeleteBlob(int32_t SessionID, int32_t Size, int32_t PageNo) { DeletePageItem(SessionID, Size, PageNo); }
};

}  // namespace nvl
