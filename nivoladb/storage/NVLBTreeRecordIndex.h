// Unit NVLBTree: the B-tree record index, the engine's only kind of table index.
//
// A B+-tree whose leaf entries are (stored key of a record, 6-byte record id),
// ordered by key and equal keys by record id, so every record has exactly one
// entry and the order is total. The tree lives in the index manager's page
// manager for the index (the temporary page manager for a temporary index); its
// root page number is kept in the index definition and never changes while the
// index exists. Positions are key paths whose last item is the leaf entry.
//
// REQUIRES for every operation: the engine lock of the table's database held.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/storage/NVLBaseEngine.h"

namespace nvl {

class TNVLBTreeRecordIndex : public TNVLIndex {
 public:
  explicit TNVLBTreeRecordIndex(TNVLBaseIndexManager* manager);
  ~TNVLBTreeRecordIndex() override;

  void CreateIndex(TNVLCursor* cursor, TNVLIndexDef& indexDef) override;
  void DropIndex(int32_t SessionID) override;
  void EmptyIndex(int32_t SessionID) override;
  void OpenIndex(const TNVLIndexDef& indexDef) override;
  void RebuildTemporaryIndex(TNVLCursor* cursor) override;
  void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& info, TNVLIndexPositionCache* cache,
                       int64_t changeCounter) override;
  TNVLKeyPath* CreateIndexPosition() override;
  void FreeIndexPosition(TNVLKeyPath*& position) override;
  bool GetIndexPosition(int32_t SessionID, TNVLPageItemID recordID, TNVLKeyPath* position,
                        const uint8_t* recordBuffer) override;
  int32_t CompareRecordPositionsInIndex(const TNVLKeyPath* position1, const TNVLKeyPath* position2) override;
  int64_t GetRecNoByRecordID(int32_t SessionID, TNVLPageItemID recordID, const uint8_t* recordBuffer) override;
  // Record numbers count from 1; 0 is refused like a number past the end.
  TNVLPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t recNo) override;
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TNVLRecordBitmap* bitmap, int32_t fieldCount) override;
  void* CreateSearchInfo() override;
  void FreeSearchInfo(void*& searchInfo) override;
  bool FindRecord(int32_t SessionID, bool restart, bool forward, const TNVLScanSearchCondition* condition,
                  const TNVLScanSearchCondition* secondCondition, const uint8_t* recordBuffer,
                  TNVLPageItemID& recordID, void* searchInfo) override;
  bool FindFirstRecord(int32_t SessionID, const TNVLScanSearchCondition& condition, TNVLPageItemID& recordID,
                       TNVLIndexPositionCache* cache, int64_t changeCounter) override;
  int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t fieldCount) override;
  int32_t CompareConditions(const TNVLScanSearchCondition& condition1,
                            const TNVLScanSearchCondition& condition2) override;
  int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t recordCount, const TNVLScanSearchCondition& condition1,
                                    const TNVLScanSearchCondition& condition2) override;
  bool CanInsertRecord(int32_t SessionID, const uint8_t* recordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* oldRecordBuffer, const uint8_t* recordBuffer) override;
  void InsertRecord(TNVLCursor* cursor) override;
  void DeleteRecord(TNVLCursor* cursor) override;
  void UpdateRecord(TNVLCursor* cursor) override;
  int32_t GetMaxEntriesPerPage() override;
  TNVLPageItemID GetRecordIDByIndexPosition(int32_t SessionID, const TNVLKeyPath* position) override;
  int64_t GetBitmapRecNoByIndexPosition(const TNVLKeyPath* position) override;
  void FillIndexPositionByBitmapRecNo(int64_t bitmapRecNo, TNVLKeyPath* position) override;
  const TNVLKeyPath* GetSearchInfoPosition(void* searchInfo) override;
  int32_t GetEntrySize() override;

  TNVLPageItemID GetRecordID(int32_t SessionID, const TNVLKeyPath& path);
  bool GetFirstPosition(int32_t SessionID, TNVLKeyPath& path);
  bool GetLastPosition(int32_t SessionID, TNVLKeyPath& path);
  // From the leaf item up, the first item that can move does; the items below it
  // move to the neighbouring page of their level. False (path unchanged) at the
  // end of the tree.
  bool GetNextPosition(int32_t SessionID, TNVLKeyPath& path);
  bool GetPriorPosition(int32_t SessionID, TNVLKeyPath& path);
  bool GetPosition(int32_t SessionID, bool first, TNVLKeyPath& path, bool forward);

  std::unique_ptr<TNVLRecordKeyRef> KeyRef;

 private:
  struct TSearchInfo;

  // Where the last passed probe of a unique key (CanInsertRecord) found that
  // key's place among the leaf entries, so that the insert that follows it takes
  // the entry there instead of descending again. Good for one insert by the same
  // session whose key is the probed key, while the table has changed by no more
  // than that insert's own record; every other change of the tree drops it.
  struct TInsertHint {
    bool Valid = false;
    int32_t SessionID = -1;
    int64_t Generation = 0;
    int32_t PageNo = -1;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
    std::vector<uint8_t> Key;
  };
  // The leaf that the last insert by the hint went to, and the table's
  // generation after it. While nothing else has changed, the next probe reads
  // that leaf first: a key inside it, or past the end of the last leaf, belongs
  // there.
  struct TLastLeaf {
    bool Valid = false;
    int32_t SessionID = -1;
    int64_t Generation = 0;
    int32_t PageNo = -1;
  };

  TNVLPageManager* IndexPageManager() const;
  TNVLBTreePagePtr GetIndexPage(int32_t SessionID, int32_t pageNo);
  // The first (forward) or last entry of the tree; 20121 / 20122 without a root.
  bool GetEndEntryPosition(int32_t SessionID, TNVLKeyPath& path, bool forward);
  // GetNextPosition (forward) and GetPriorPosition.
  bool StepPosition(int32_t SessionID, TNVLKeyPath& path, bool forward);
  TNVLBTreePagePtr GetRoot(int32_t SessionID, int32_t code);
  void AssignKeyRef();
  void DropHints() {
    FHint.Valid = false;
    FLastLeaf.Valid = false;
  }
  // The probe of CanInsertRecord along the route an insert of Key takes: true
  // when it could tell (*Duplicate says whether the key is there; without one
  // the hint is set), false when the tree needs the general search instead (a
  // separator equal to the key, shortened key parts, a page out of shape).
  bool ProbeInsertPlace(int32_t SessionID, const uint8_t* Key, bool* Duplicate);
  // Inserts the entry where the hint says, when the hint is still good and the
  // leaf has room; false (nothing changed) otherwise. Drops the hint.
  bool InsertAtHint(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  void InsertEntry(int32_t SessionID, const uint8_t* recordBuffer, TNVLPageItemID recordID);
  // Removes the entry of the record; notFoundCode (20027 for a delete, 20250 for
  // an update) when the index holds none.
  void DeleteEntry(int32_t SessionID, const uint8_t* recordBuffer, TNVLPageItemID recordID, int32_t notFoundCode);
  bool FindByCondition(int32_t SessionID, bool findFirst, const TNVLScanSearchCondition& condition,
                       TNVLKeyPath& path);
  bool MatchesWithoutShortenedParts(const TNVLScanSearchCondition& condition, const uint8_t* recordBuffer);
  bool GetCurrentPosition(int32_t SessionID, bool restart, bool forward, const TNVLScanSearchCondition* condition,
                          const uint8_t* recordBuffer, TNVLPageItemID recordID, TSearchInfo& info);
  bool GetEndPosition(int32_t SessionID, bool forward, const TNVLScanSearchCondition* startCondition,
                      const TNVLScanSearchCondition* endCondition, TSearchInfo& info);

  TInsertHint FHint;
  TLastLeaf FLastLeaf;
  // The leaves in key order with the entries before each, from one walk along
  // the leaves, held in memory while the session and the table's generation
  // stay those it was taken under: a record number and a leaf's place are then
  // found by a binary search instead of a walk from the first leaf. It is taken
  // on the second question of one generation, so that a table changed between
  // every two questions walks no more than before.
  struct TLeafCounts {
    int32_t SessionID = 0;
    int64_t Generation = -1;
    int32_t Questions = 0;  // record-number questions at Generation, while not Ready
    bool Ready = false;
    std::vector<int32_t> PageNos;   // in key order
    std::vector<int64_t> Before;    // entries on the leaves before PageNos[i]
    std::vector<int32_t> Counts;    // entries on PageNos[i]
    std::vector<std::pair<int32_t, size_t>> ByPageNo;  // (page number, i), sorted
  };
  // The counts for the session when they are (or now become) ready; null when
  // the question walks the leaves.
  const TLeafCounts* LeafCountsFor(int32_t SessionID);
  TLeafCounts FLeafCounts;
};

}  // namespace nvl
