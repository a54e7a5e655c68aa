/*
 * Keeps one table index as a B-tree whose leaf entries pair a short key, built from a record
 * buffer, with that record's id. An operation builds such a key, descends from the root page named
 * in IndexDef, and works on the TNVLKeyPath the descent fills, one page and entry per level.
 * Scans, record numbers and bitmap numbers are computed from those paths. KeyRef holds the
 * comparison rules for the calls here, including a compared part count that some calls narrow for
 * a while. FHint, FLastLeaf and FLeafCounts carry knowledge between calls and are tied to the
 * table's generation.
 */
#include "nivoladb/storage/NVLBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/CheckedMath.h"

namespace nvl {

// The state of one range scan. Held in memory only; the caller owns it between
// CreateSearchInfo and FreeSearchInfo.
struct TNVLBTreeRecordIndex::TSearchInfo {
  // Direction of the call that found the scan's first record. FindRecord uses it to compute an end
  // bound that was put off.
  bool Forward = false;
  // Set once a first record has been found. Until then a FindRecord call works out its start
  // position instead of relying on Current.
  bool Started = false;
  std::unique_ptr<TNVLKeyPath> End;  // null: the scan has no end bound
  // An equality scan started at its first match finds its end bound only when
  // it moves on from there (a lookup that takes the first match never does).
  bool EndPending = false;
  // The entry last reached. A continuing call steps from here, so its page numbers and entry
  // counts must still match the tree.
  TNVLKeyPath Current;
  // The leaf the scan is on and, once the scan goes on along it, that leaf's
  // record ids: the tree does not change while a search info lives (a kept one
  // is dropped when the table does), so the next entries need no page.
  int32_t LeafPageNo = -1;
  std::vector<TNVLPageItemID> LeafIDs;
};

namespace {

// Restores the compared part count of a key reference when the scope ends.
struct TPartCountScope {
  // The count is clamped to the parts the key has, so asking for 5 fields of a 3-part key compares
  // 3, and a negative count compares none. The key reference is shared by the whole index, so
  // without the restore a later insert would compare too few parts.
  TPartCountScope(TNVLBTreeKeyRef& keyRef, int32_t count) : KeyRef(keyRef), Saved(keyRef.ComparedPartCount) {
    KeyRef.ComparedPartCount = std::clamp(count, 0, keyRef.GetPartCount());
  }
  ~TPartCountScope() { KeyRef.ComparedPartCount = Saved; }
  // A copy would restore the saved count a second time, possibly in the middle of another scope.
  TPartCountScope(const TPartCountScope&) = delete;
  TPartCountScope& operator=(const TPartCountScope&) = delete;
  TNVLBTreeKeyRef& KeyRef;
  int32_t Saved;
};

// Matches the deleter that SetKeyPath takes, so that a path created here with new is also deleted
// here once a cache holds it.
void FreeKeyPath(TNVLKeyPath* path) { delete path; }

// A zero-filled short or full key of a tree for one operation: on the stack
// for the usual key sizes, from MemoryManager above them.
class TKeyScratch {
 public:
  // Only the bytes of the key itself are cleared in the stack case, not the whole array. A
  // negative size also goes to the allocating branch, so memset is not handed a wrapped-around
  // length.
  TKeyScratch(const TNVLBTreeKeyRef& keyRef, bool full) {
    const int32_t size = full ? keyRef.FullKeySize : keyRef.ShortKeySize;
    if (size >= 0 && size <= kOnStack) {
      std::memset(FOnStack, 0, static_cast<size_t>(size));
      FData = FOnStack;
    } else {
      FOnHeap.reset(full ? keyRef.AllocFullKeyBuffer() : keyRef.AllocShortKeyBuffer());
      FData = FOnHeap.get();
    }
  }
  // FData may point into the object's own array, so a copy would refer to the storage of the
  // original.
  TKeyScratch(const TKeyScratch&) = delete;
  TKeyScratch& operator=(const TKeyScratch&) = delete;
  uint8_t* get() const { return FData; }

 private:
  static constexpr int32_t kOnStack = 256;
  uint8_t FOnStack[kOnStack];
  TNVLKeyBuffer FOnHeap;
  uint8_t* FData;
};

// Positions of one unchanged tree, level by level from the root: the first level
// whose entries differ decides. Two items of one level can only name different
// pages below a level whose entries differ, so meeting different pages first
// means the paths do not belong to one tree state.
int32_t ComparePositions(const TNVLKeyPath& a, const TNVLKeyPath& b) {
  if (a.ItemCount != b.ItemCount) NVLRaise(TNVLError::InvalidKeyPath);
  for (int32_t i = 0; i < a.ItemCount; ++i) {
    if (a.Items[i].PageNo != b.Items[i].PageNo) NVLRaise(TNVLError::KeyPathsOnDifferentPages);
    if (a.Items[i].EntryNo != b.Items[i].EntryNo) return a.Items[i].EntryNo < b.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

[[noreturn]] void RaiseInvalidPageNumber(int32_t code) { throw ENVLException(code, "Invalid page number"); }

}  // namespace

std::unique_ptr<TNVLIndex> TNVLBaseIndexManager::NewIndexObject() {
  return std::make_unique<TNVLBTreeRecordIndex>(this);
}

TNVLBTreeRecordIndex::TNVLBTreeRecordIndex(TNVLBaseIndexManager* manager) : TNVLIndex(manager) {}

// Kept scans own their search infos through untyped pointers, so they have to be released through
// FreeSearchInfo, which knows the real type.
TNVLBTreeRecordIndex::~TNVLBTreeRecordIndex() {
  for (TKeptScan& kept : KeptScans) FreeSearchInfo(kept.Info);
}

TNVLPageManager* TNVLBTreeRecordIndex::IndexPageManager() const { return Manager->GetPageManager(*this); }

// The prototype is not a page of the tree. It just carries the page manager and the key reference
// that the load needs.
TNVLBTreePagePtr TNVLBTreeRecordIndex::GetIndexPage(int32_t sessionID, int32_t pageNo) {
  TNVLBTreePage prototype(IndexPageManager(), KeyRef.get());
  return prototype.GetIndexPage(sessionID, pageNo);
}

// The code identifies the calling operation in the exception raised when the index has no
// definition or no root page yet.
TNVLBTreePagePtr TNVLBTreeRecordIndex::GetRoot(int32_t sessionID, int32_t code) {
  if (!IndexDef || IndexDef->RootPageNo == -1) RaiseInvalidPageNumber(code);
  return GetIndexPage(sessionID, IndexDef->RootPageNo);
}

// Reads *IndexDef, so the base class's CreateIndex or OpenIndex has to run first, as both callers
// arrange. The reference stored beside a key is a record id, hence the reference size.
void TNVLBTreeRecordIndex::AssignKeyRef() {
  KeyRef = std::make_unique<TNVLRecordKeyRef>();
  KeyRef->Assign(*IndexDef, Manager->TableData);
  KeyRef->ReferenceSize = TNVLPageItemID::kStoredSize;
}

// Builds an empty root first and then, if a cursor is given, inserts an entry for each record read
// from the store. Without a cursor the index stays empty. Uniqueness is not tested during this
// fill.
void TNVLBTreeRecordIndex::CreateIndex(TNVLCursor* cursor, TNVLIndexDef& indexDef) {
  DropHints();
  TNVLIndex::CreateIndex(cursor, indexDef);
  AssignKeyRef();
  const int32_t sessionID = CursorSessionID(cursor);
  {
    TNVLBTreePage prototype(IndexPageManager(), KeyRef.get());
    TNVLBTreePagePtr root = prototype.AddIndexPage(sessionID);
    root->InitAsRoot();
    root->SetIsDirty(true);
    // The new root's number goes into the index's own definition, which GetRoot reads for the
    // inserts below, and into the caller's definition as well.
    IndexDef->RootPageNo = root->GetPageNo();
    indexDef.RootPageNo = root->GetPageNo();
  }
  if (!cursor) return;
  // Every stored record, whatever the position, filters and order of the
  // caller's cursor: a walk of the record store in physical order.
  TNVLTableData* table = Manager->TableData;
  TNVLMemBlock buffer(MemoryManager->AllocMem(table->RecordManager->RecordBufferSize));
  TNVLNavigationInfo info;
  info.GetRecordMode = grmNext;
  // Starting at Bof makes the first read deliver the first stored record. Later rounds continue
  // from the RecordID the previous read left in info.
  info.Bof = true;
  info.RecordBuffer = static_cast<uint8_t*>(buffer.get());
  while (true) {
    // Reset before each read, so that the loop goes on only if this very read reports grrOK and
    // not on a result left from the round before.
    info.GetRecordResult = grrError;
    table->RecordManager->GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) break;
    InsertEntry(sessionID, info.RecordBuffer, info.RecordID);
  }
}

void TNVLBTreeRecordIndex::OpenIndex(const TNVLIndexDef& indexDef) {
  DropHints();
  TNVLIndex::OpenIndex(indexDef);
  AssignKeyRef();
}

void TNVLBTreeRecordIndex::DropIndex(int32_t sessionID) {
  DropHints();
  TNVLBTreePagePtr root = GetRoot(sessionID, 20119);
  root->FreeAllPages(sessionID, false);
}

// Unlike DropIndex, this goes on using the root page after the other pages are freed. The root
// number in IndexDef therefore stays valid, and the page is set up again as an empty root.
void TNVLBTreeRecordIndex::EmptyIndex(int32_t sessionID) {
  DropHints();
  TNVLBTreePagePtr root = GetRoot(sessionID, 20120);
  root->FreeAllPages(sessionID, true);
  root->InitAsRoot();
  root->SetIsDirty(true);
}

// The old pages are freed while IndexDef still names the old root. CreateIndex then replaces that
// number with the new root's.
void TNVLBTreeRecordIndex::RebuildTemporaryIndex(TNVLCursor* cursor) {
  DropIndex(CursorSessionID(cursor));
  CreateIndex(cursor, *IndexDef);
}

// Adds one entry, at the place the preceding uniqueness probe remembered if that still holds,
// otherwise by a full descent from the root. It does not look for duplicates itself;
// CanInsertRecord answers that beforehand.
void TNVLBTreeRecordIndex::InsertEntry(int32_t sessionID, const uint8_t* recordBuffer, TNVLPageItemID recordID) {
  TKeyScratch key(*KeyRef, false);
  KeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.get());
  uint8_t reference[TNVLPageItemID::kStoredSize];
  recordID.Store(reference);
  if (InsertAtHint(sessionID, key.get(), reference)) return;
  // The descent may split pages and move entries, so the leaf remembered from an earlier insert
  // can no longer be relied on as a starting point.
  FLastLeaf.Valid = false;
  TNVLKeyPath path;
  TNVLBTreePagePtr root = GetRoot(sessionID, 20127);
  root->InsertLeafEntry(sessionID, key.get(), reference, path);
}

// Returns false without having changed the tree whenever any condition fails, so InsertEntry can
// simply fall back to the descent. A probe at generation 7 serves an insert at generation 8; with
// any other generation something else has happened to the table.
bool TNVLBTreeRecordIndex::InsertAtHint(int32_t sessionID, const uint8_t* key, const uint8_t* reference) {
  if (!FHint.Valid) return false;
  // A hint serves one attempt. Whether the insert succeeds or is refused, the remembered place is
  // out of date afterwards.
  FHint.Valid = false;
  const size_t keySize = static_cast<size_t>(KeyRef->ShortKeySize);
  // The record just added is the only change since the probe: the tree is as
  // the probe saw it.
  if (FHint.SessionID != sessionID || Manager->TableData->GetGeneration() != FHint.Generation + 1 ||
      KeyRef->ComparedPartCount != KeyRef->GetPartCount() || FHint.Key.size() != keySize ||
      std::memcmp(FHint.Key.data(), key, keySize) != 0)
    return false;
  TNVLBTreePagePtr leaf = GetIndexPage(sessionID, FHint.PageNo);
  const int32_t n = leaf->GetEntryCount();
  const int32_t at = FHint.EntryNo;
  // The entry count must equal the one probed. at may equal n, which means adding behind the last
  // entry.
  if (!leaf->GetIsLeaf() || n != FHint.EntryCount || at < 0 || at > n) return false;
  TNVLBTreePageController& page = leaf->Controller();
  // A full leaf splits, which needs the path of the descent.
  if (!page.CanAddEntry()) return false;
  // The key's neighbours are where the probe saw them, the key between them.
  if (at > 0 && page.CompareKeys(true, sessionID, at - 1, key) <= 0) return false;
  if (at < n && page.CompareKeys(true, sessionID, at, key) >= 0) return false;
  page.InsertEntry(key, reference, at);
  leaf->SetIsDirty(true);
  // Remembers the leaf under the current generation. When the next CanInsertRecord comes before
  // any further change, its probe can begin on this leaf, which spares the descent when keys
  // arrive close together.
  FLastLeaf = TLastLeaf{true, sessionID, Manager->TableData->GetGeneration(), FHint.PageNo};
  return true;
}

void TNVLBTreeRecordIndex::InsertRecord(TNVLCursor* cursor) {
  InsertEntry(CursorSessionID(cursor), cursor->CurrentRecordBuffer, cursor->CurrentRecordID);
}

void TNVLBTreeRecordIndex::DeleteRecord(TNVLCursor* cursor) {
  DeleteEntry(CursorSessionID(cursor), cursor->CurrentRecordBuffer, cursor->CurrentRecordID, 20027);
}

// Finds the entry by key and record id together, so that of several records with equal keys the
// right one is removed. recordBuffer must hold the values the entry was stored under. The code
// passed in lets the exception tell a failed delete from a failed update.
void TNVLBTreeRecordIndex::DeleteEntry(int32_t sessionID, const uint8_t* recordBuffer, TNVLPageItemID recordID,
                                       int32_t notFoundCode) {
  // Removing an entry shifts the others on its leaf and may change the pages, so remembered places
  // are discarded before the tree is touched.
  DropHints();
  TKeyScratch key(*KeyRef, false);
  KeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.get());
  uint8_t reference[TNVLPageItemID::kStoredSize];
  recordID.Store(reference);
  TNVLKeyPath path;
  const bool deleted = GetRoot(sessionID, 20127)->DeleteLeafEntry(sessionID, key.get(), reference, path);
  if (!deleted) throw ENVLException(notFoundCode, "Index error: cannot delete entry. Entry not found");
}

// Compares full keys rather than short ones, so a change in a part that the short key cuts off
// still counts as a change. If the indexed fields are equal the tree is left alone.
void TNVLBTreeRecordIndex::UpdateRecord(TNVLCursor* cursor) {
  const int32_t sessionID = CursorSessionID(cursor);
  TKeyScratch oldFull(*KeyRef, true);
  TKeyScratch newFull(*KeyRef, true);
  KeyRef->MakeFullKeyFromRecordBuffer(cursor->OldRecordBuffer, oldFull.get());
  KeyRef->MakeFullKeyFromRecordBuffer(cursor->CurrentRecordBuffer, newFull.get());
  if (KeyRef->CompareFullKeys(oldFull.get(), newFull.get()) == 0) return;
  // The old entry is searched with the old buffer but the current record id, since the record
  // keeps its id through the update. If it is not found the exception leaves before the new entry
  // is inserted.
  DeleteEntry(sessionID, cursor->OldRecordBuffer, cursor->CurrentRecordID, 20250);
  InsertEntry(sessionID, cursor->CurrentRecordBuffer, cursor->CurrentRecordID);
}

TNVLKeyPath* TNVLBTreeRecordIndex::CreateIndexPosition() { return new TNVLKeyPath(); }

void TNVLBTreeRecordIndex::FreeIndexPosition(TNVLKeyPath*& position) {
  delete position;
  position = nullptr;
}

// Rebuilds the key from recordBuffer, so the buffer must hold the record as it was indexed; with
// other values the entry is not found and the result is false. The record id selects the right
// entry among equal keys.
bool TNVLBTreeRecordIndex::GetIndexPosition(int32_t sessionID, TNVLPageItemID recordID, TNVLKeyPath* position,
                                            const uint8_t* recordBuffer) {
  position->Clear();
  TNVLBTreePagePtr root = GetRoot(sessionID, 20124);
  TKeyScratch key(*KeyRef, false);
  KeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.get());
  uint8_t reference[TNVLPageItemID::kStoredSize];
  recordID.Store(reference);
  return root->FindEntry(sessionID, key.get(), reference, *position);
}

int32_t TNVLBTreeRecordIndex::CompareRecordPositionsInIndex(const TNVLKeyPath* position1,
                                                            const TNVLKeyPath* position2) {
  if (!position1) throw ENVLException(10384, "Nil pointer occured");
  if (!position2) throw ENVLException(10385, "Nil pointer occured");
  return ComparePositions(*position1, *position2);
}

// Goes straight to the leaf named in the last path item and does not check the levels above. The
// path must therefore carry real page numbers; GetRecordIDByIndexPosition serves positions that
// have only entry numbers.
TNVLPageItemID TNVLBTreeRecordIndex::GetRecordID(int32_t sessionID, const TNVLKeyPath& path) {
  if (path.ItemCount <= 0) NVLRaise(TNVLError::IndexInvalidPosition);
  const TNVLKeyPathItem& leaf = path.Items[path.ItemCount - 1];
  TNVLBTreePagePtr page = GetIndexPage(sessionID, leaf.PageNo);
  if (!page->GetIsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount())
    NVLRaise(TNVLError::IndexInvalidPosition);
  return TNVLPageItemID::Load(page->GetPReference(leaf.EntryNo));
}

bool TNVLBTreeRecordIndex::GetEndEntryPosition(int32_t sessionID, TNVLKeyPath& path, bool forward) {
  TNVLBTreePagePtr root = GetRoot(sessionID, forward ? 20121 : 20122);
  path.Clear();
  return forward ? root->GetFirstPosition(sessionID, path) : root->GetLastPosition(sessionID, path);
}

bool TNVLBTreeRecordIndex::GetFirstPosition(int32_t sessionID, TNVLKeyPath& path) {
  return GetEndEntryPosition(sessionID, path, true);
}

bool TNVLBTreeRecordIndex::GetLastPosition(int32_t sessionID, TNVLKeyPath& path) {
  return GetEndEntryPosition(sessionID, path, false);
}

// Moves to the neighbouring entry without searching for a key. It climbs to the lowest level that
// still has room in the wanted direction, steps there, and takes the adjacent page on each level
// below. With a root at entry 1 of 3 and a leaf at entry 4 of 5, a forward step gives root entry 2
// and entry 0 of the leaf's right neighbour. At the end of the tree it returns false and leaves
// the path as it was.
bool TNVLBTreeRecordIndex::StepPosition(int32_t sessionID, TNVLKeyPath& path, bool forward) {
  if (path.ItemCount <= 0) throw ENVLException(20069, "Index error: invalid position");
  int32_t level = path.ItemCount - 1;
  while (level >= 0 &&
         (forward ? path.Items[level].EntryNo >= path.Items[level].EntryCount - 1 : path.Items[level].EntryNo < 1))
    --level;
  if (level < 0) return false;
  // The path changes only once every level below has found its neighbour page.
  TNVLKeyPath moved;
  moved.Assign(path);
  moved.Items[level].EntryNo += forward ? 1 : -1;
  for (int32_t k = level + 1; k < moved.ItemCount; ++k) {
    int32_t neighbour;
    {
      TNVLBTreePagePtr page = GetIndexPage(sessionID, moved.Items[k].PageNo);
      neighbour = forward ? page->GetRightPageNo() : page->GetLeftPageNo();
    }
    // A higher level still had an entry in this direction, so a page without a neighbour here
    // contradicts the path.
    if (neighbour == -1) throw ENVLException(forward ? 20070 : 20071, "Index error: invalid page number");
    TNVLBTreePagePtr next = GetIndexPage(sessionID, neighbour);
    const int32_t count = next->GetEntryCount();
    // The entry count is stored along with the entry, because the next step decides from the path
    // alone whether the page is exhausted.
    moved.Items[k] = TNVLKeyPathItem{neighbour, forward ? 0 : count - 1, count};
  }
  path.Assign(moved);
  return true;
}

bool TNVLBTreeRecordIndex::GetNextPosition(int32_t sessionID, TNVLKeyPath& path) {
  return StepPosition(sessionID, path, true);
}

bool TNVLBTreeRecordIndex::GetPriorPosition(int32_t sessionID, TNVLKeyPath& path) {
  return StepPosition(sessionID, path, false);
}

bool TNVLBTreeRecordIndex::GetPosition(int32_t sessionID, bool first, TNVLKeyPath& path, bool forward) {
  if (first) return forward ? GetFirstPosition(sessionID, path) : GetLastPosition(sessionID, path);
  return forward ? GetNextPosition(sessionID, path) : GetPriorPosition(sessionID, path);
}

// Navigates in index order: finds the position of the record in info, moves one entry, and has the
// record manager read the record found there. grrError means there was no starting position, while
// grrEOF or grrBOF means the move ran past the last or first entry.
void TNVLBTreeRecordIndex::GetRecordBuffer(int32_t sessionID, TNVLNavigationInfo& info,
                                           TNVLIndexPositionCache* cache, int64_t changeCounter) {
  if (info.GetRecordMode == grmCurrent) throw ENVLException(20053, "Invalid get record mode for index: grmCurrent");
  if (!IndexDef || IndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20123);
  TNVLKeyPath path;
  bool placed = false;
  bool moved = false;
  // From either end, landing on the outermost entry already is the move, so no further step
  // follows.
  if (info.Bof || info.Eof) {
    placed = info.Bof ? GetFirstPosition(sessionID, path) : GetLastPosition(sessionID, path);
    moved = placed;
  } else {
    // A cached path is taken only if it belongs to this index and this record and no change has
    // been counted since. Otherwise its page and entry numbers could point to another entry, and
    // the position is searched again from the record's values.
    if (cache && cache->KeyPath() && cache->IndexID == IndexDef->ObjectID && cache->RecordID == info.RecordID &&
        cache->ChangeCounter == changeCounter) {
      path.Assign(*cache->KeyPath());
      placed = true;
    } else {
      placed = GetIndexPosition(sessionID, info.RecordID, &path, info.RecordBuffer);
    }
    if (placed)
      moved = info.GetRecordMode == grmNext ? GetNextPosition(sessionID, path) : GetPriorPosition(sessionID, path);
  }
  if (!placed) {
    info.GetRecordResult = grrError;
    return;
  }
  if (!moved) {
    const bool next = info.GetRecordMode == grmNext;
    info.GetRecordResult = next ? grrEOF : grrBOF;
    info.Eof = next;
    info.Bof = !next;
    return;
  }
  info.Bof = false;
  info.Eof = false;
  info.RecordID = GetRecordID(sessionID, path);
  const TNVLGetRecordMode mode = info.GetRecordMode;
  // The index has already done the moving, so the record manager is asked for just the record with
  // this id. The caller's mode is put back afterwards, on an exception too, or its next navigation
  // would fail on grmCurrent.
  info.GetRecordMode = grmCurrent;
  try {
    Manager->TableData->RecordManager->GetRecordBuffer(sessionID, info);
  } catch (...) {
    info.GetRecordMode = mode;
    throw;
  }
  info.GetRecordMode = mode;
  // Reached only after the record was read, so a failed read leaves the cache as it was. The cache
  // gets its own copy of the path, since the local one ends with this call.
  if (cache) {
    cache->IndexID = IndexDef->ObjectID;
    cache->ChangeCounter = changeCounter;
    cache->RecordID = info.RecordID;
    auto copy = std::make_unique<TNVLKeyPath>();
    copy->Assign(path);
    cache->SetKeyPath(copy.release(), &FreeKeyPath);
  }
}

// Returns entry counts for the whole chain of leaves, or null if the caller should walk the leaves
// itself. The first question in a session and generation gets null, and the second one builds the
// table, so a single question does not pay for reading all leaves. The pointer refers to a member
// that a later call may reset.
const TNVLBTreeRecordIndex::TLeafCounts* TNVLBTreeRecordIndex::LeafCountsFor(int32_t sessionID) {
  TLeafCounts& c = FLeafCounts;
  const int64_t generation = Manager->TableData->GetGeneration();
  if (c.SessionID != sessionID || c.Generation != generation) {
    c = TLeafCounts();
    c.SessionID = sessionID;
    c.Generation = generation;
  }
  if (c.Ready) return &c;
  if (++c.Questions < 2) return nullptr;
  TNVLKeyPath path;
  if (GetFirstPosition(sessionID, path)) {
    int64_t before = 0;
    int32_t pageNo = path.Items[path.ItemCount - 1].PageNo;
    std::unordered_set<int32_t> seen;
    while (pageNo != -1) {
      // A damaged chain of leaves that loops would never end.
      if (!seen.insert(pageNo).second) NVLRaise(TNVLError::IndexInvalidPosition);
      TNVLBTreePagePtr page = GetIndexPage(sessionID, pageNo);
      const int32_t count = page->GetEntryCount();
      c.PageNos.push_back(pageNo);
      // Holds the number of entries on all leaves to the left. Leaves with 3, 0 and 4 entries give
      // 0, 3, 3.
      c.Before.push_back(before);
      c.Counts.push_back(count);
      before = vcl::CheckedAdd<int64_t>(before, count);
      pageNo = page->GetRightPageNo();
    }
  }
  c.ByPageNo.reserve(c.PageNos.size());
  // The leaves were collected in key order. This second list, sorted by page number, allows a
  // binary search from a page to its place in the chain.
  for (size_t i = 0; i < c.PageNos.size(); ++i) c.ByPageNo.emplace_back(c.PageNos[i], i);
  std::sort(c.ByPageNo.begin(), c.ByPageNo.end());
  c.Ready = true;
  return &c;
}

// Record numbers start at 1 and count in index order; -1 means the record has no entry. Entry 2 on
// a leaf with 10 entries before it has number 13.
int64_t TNVLBTreeRecordIndex::GetRecNoByRecordID(int32_t sessionID, TNVLPageItemID recordID,
                                                 const uint8_t* recordBuffer) {
  TNVLKeyPath path;
  if (!GetIndexPosition(sessionID, recordID, &path, recordBuffer)) return -1;
  const TNVLKeyPathItem& leaf = path.Items[path.ItemCount - 1];
  int64_t recNo = static_cast<int64_t>(leaf.EntryNo) + 1;
  if (const TLeafCounts* counts = LeafCountsFor(sessionID)) {
    // Pairing the page number with 0 gives the smallest possible pair for that page, so the search
    // stops exactly on the page if it is listed.
    const auto at = std::lower_bound(counts->ByPageNo.begin(), counts->ByPageNo.end(),
                                     std::make_pair(leaf.PageNo, size_t{0}));
    if (at != counts->ByPageNo.end() && at->first == leaf.PageNo)
      return vcl::CheckedAdd<int64_t>(recNo, counts->Before[at->second]);
  }
  // Without counts, or if the leaf is not among them, the entries on all leaves to the left are
  // added up one page at a time.
  int32_t left = GetIndexPage(sessionID, leaf.PageNo)->GetLeftPageNo();
  while (left != -1) {
    TNVLBTreePagePtr prior = GetIndexPage(sessionID, left);
    recNo = vcl::CheckedAdd<int64_t>(recNo, prior->GetEntryCount());
    left = prior->GetLeftPageNo();
  }
  return recNo;
}

// The inverse of GetRecNoByRecordID. An empty index and a number outside 1 to the entry count
// raise different errors.
TNVLPageItemID TNVLBTreeRecordIndex::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) {
  if (const TLeafCounts* counts = LeafCountsFor(sessionID)) {
    if (counts->PageNos.empty())
      throw ENVLException(20074, "Cannot retreive record from empty index");
    if (recNo < 1) NVLRaise(TNVLError::RecNoBeyondRecordCount);
    // The last leaf with fewer entries before it than recNo; of leaves with as
    // many before them, the last one, so that an empty leaf is passed over.
    const auto after = std::upper_bound(counts->Before.begin(), counts->Before.end(), recNo - 1);
    // With Before of 0, 3, 3, record number 4 finds the third leaf and takes its first entry,
    // while number 3 finds the first leaf and takes its third entry. Before starts with 0 and
    // recNo is at least 1, so the index cannot fall below zero.
    const size_t i = static_cast<size_t>(after - counts->Before.begin()) - 1;
    const int64_t onLeaf = recNo - counts->Before[i];
    if (onLeaf > counts->Counts[i]) NVLRaise(TNVLError::RecNoBeyondRecordCount);
    TNVLBTreePagePtr page = GetIndexPage(sessionID, counts->PageNos[i]);
    if (page->GetIsLeaf() && page->GetEntryCount() == counts->Counts[i])
      return TNVLPageItemID::Load(page->GetPReference(static_cast<int32_t>(onLeaf - 1)));
    // The tree is not the one counted: the walk below answers.
    FLeafCounts = TLeafCounts();
  }
  TNVLKeyPath path;
  if (!GetFirstPosition(sessionID, path)) throw ENVLException(20074, "Cannot retreive record from empty index");
  if (recNo < 1) NVLRaise(TNVLError::RecNoBeyondRecordCount);
  int64_t before = 0;
  int32_t pageNo = path.Items[path.ItemCount - 1].PageNo;
  while (pageNo != -1) {
    TNVLBTreePagePtr page = GetIndexPage(sessionID, pageNo);
    const int32_t count = page->GetEntryCount();
    // If recNo is 5 and 3 entries lie before a leaf of 4, the wanted one is the second there,
    // entry 1. Otherwise the whole leaf is skipped.
    if (recNo - before <= count) {
      return TNVLPageItemID::Load(page->GetPReference(static_cast<int32_t>(recNo - before - 1)));
    }
    before += count;
    pageNo = page->GetRightPageNo();
  }
  NVLRaise(TNVLError::RecNoBeyondRecordCount);
}

// Hides each visible record whose first fieldCount key parts equal those of the visible record
// before it, so the first of every group remains. This works in one pass because equal keys are
// adjacent in index order. With one field and the keys A, A, B the second A is hidden.
void TNVLBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t sessionID, TNVLRecordBitmap* bitmap,
                                                       int32_t fieldCount) {
  if (!bitmap) throw ENVLException(20076, "Pointer is nil");
  TPartCountScope parts(*KeyRef, fieldCount);
  TNVLKeyPath path;
  if (!GetFirstPosition(sessionID, path)) return;
  TNVLKeyBuffer previousKey(KeyRef->AllocShortKeyBuffer());
  TNVLKeyBuffer key(KeyRef->AllocShortKeyBuffer());
  uint8_t previousID[TNVLPageItemID::kStoredSize] = {};
  uint8_t id[TNVLPageItemID::kStoredSize] = {};
  bool havePrevious = false;
  const size_t keySize = static_cast<size_t>(KeyRef->ShortKeySize);
  do {
    // In a do-while loop continue goes on to the condition, so the step to the next entry still
    // happens. A hidden entry does not become the previous one either, so it cannot suppress a
    // visible record.
    if (!bitmap->IsRecordVisible(IndexDef->ObjectID, &path)) continue;
    {
      const TNVLKeyPathItem& leaf = path.Items[path.ItemCount - 1];
      TNVLBTreePagePtr page = GetIndexPage(sessionID, leaf.PageNo);
      // Key and id are copied out because the page is held only within this block, while the
      // comparison and later rounds need them.
      std::memcpy(key.get(), page->GetPKey(leaf.EntryNo), keySize);
      std::memcpy(id, page->GetPReference(leaf.EntryNo), sizeof id);
    }
    if (havePrevious &&
        KeyRef->CompareShortKeys(key.get(), previousKey.get(), true, sessionID, id, previousID) == 0) {
      bitmap->HideRecord(IndexDef->ObjectID, &path);
      continue;
    }
    std::memcpy(previousKey.get(), key.get(), keySize);
    std::memcpy(previousID, id, sizeof id);
    havePrevious = true;
  } while (GetNextPosition(sessionID, path));
}

void* TNVLBTreeRecordIndex::CreateSearchInfo() { return new TSearchInfo(); }

// The caller's pointer is cleared so that the freed info cannot be used or freed again through it.
// A null pointer is accepted.
void TNVLBTreeRecordIndex::FreeSearchInfo(void*& searchInfo) {
  delete static_cast<TSearchInfo*>(searchInfo);
  searchInfo = nullptr;
}

// Points into the search info itself, so the position changes with the following FindRecord calls
// and ends when the info is freed.
const TNVLKeyPath* TNVLBTreeRecordIndex::GetSearchInfoPosition(void* searchInfo) {
  return searchInfo ? &static_cast<TSearchInfo*>(searchInfo)->Current : nullptr;
}

// Finds the first or the last entry in key order that satisfies the condition. Only the
// condition's own fields are compared, so a condition on the leading part of a key matches a whole
// range of entries.
bool TNVLBTreeRecordIndex::FindByCondition(int32_t sessionID, bool findFirst, const TNVLScanSearchCondition& condition,
                                           TNVLKeyPath& path) {
  TPartCountScope parts(*KeyRef, condition.KeyFieldCount);
  TKeyScratch key(*KeyRef, false);
  KeyRef->MakeShortKeyFromRecordBuffer(condition.KeyRecordBuffer, key.get());
  path.Clear();
  TNVLBTreePagePtr root = GetRoot(sessionID, 20125);
  return root->FindByCondition(sessionID, findFirst, key.get(), condition.SearchCondition, path);
}

// True means the record is known to match. False also covers cases that cannot be judged here,
// such as a missing buffer or a shortened part, and the caller then has to search the tree.
bool TNVLBTreeRecordIndex::MatchesWithoutShortenedParts(const TNVLScanSearchCondition& condition,
                                                        const uint8_t* recordBuffer) {
  if (!recordBuffer || !condition.KeyRecordBuffer) return false;
  const int32_t parts = std::min(condition.KeyFieldCount, KeyRef->GetPartCount());
  if (parts < 1) return false;
  for (int32_t i = 0; i < parts; ++i)
    if (KeyRef->Parts[static_cast<size_t>(i)].TruncationReserve != 0) return false;
  const int32_t c = CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer, condition.KeyFieldCount);
  return IsComparisonMatchCondition(condition.SearchCondition, c);
}

// Sets info.Current to where the scan begins. On a restart that is the first answer itself;
// otherwise it is the entry from which FindRecord's following step reaches the answer.
bool TNVLBTreeRecordIndex::GetCurrentPosition(int32_t sessionID, bool restart, bool forward,
                                              const TNVLScanSearchCondition* condition, const uint8_t* recordBuffer,
                                              TNVLPageItemID recordID, TSearchInfo& info) {
  if (!condition) {
    if (restart) return forward ? GetFirstPosition(sessionID, info.Current) : GetLastPosition(sessionID, info.Current);
    return GetIndexPosition(sessionID, recordID, &info.Current, recordBuffer);
  }
  // A caller's record that satisfies the condition lies at or beyond the first
  // match in the scan direction, so its own position is the answer and the
  // descent to the first match can be saved. Only where the stored key holds
  // the full values: the tree compares shortened parts differently.
  if (!restart && MatchesWithoutShortenedParts(*condition, recordBuffer))
    return GetIndexPosition(sessionID, recordID, &info.Current, recordBuffer);
  if (!FindByCondition(sessionID, forward, *condition, info.Current)) return false;
  if (restart) return true;
  TNVLKeyPath own;
  if (!GetIndexPosition(sessionID, recordID, &own, recordBuffer)) return false;
  // Say the first match of a forward scan is the tenth entry. From a record at the twelfth, the
  // scan continues there and moves to the thirteenth. From a record at the seventh, it is placed
  // on the ninth so that the move yields the tenth.
  const int32_t c = ComparePositions(own, info.Current);
  if (forward ? c >= 0 : c <= 0) {
    info.Current.Assign(own);
    return true;
  }
  // Step back so that the following move lands on the first match. The
  // caller's record lies before it, so there is an entry to step back to.
  return forward ? GetPriorPosition(sessionID, info.Current) : GetNextPosition(sessionID, info.Current);
}

// The end bound is the match farthest in the scan direction: the last one for a forward scan, the
// first one for a backward scan. A range such as >= 5 and <= 9 read forward ends at the last entry
// that is <= 9. False means no entry meets that condition, so the scan has no result. Without a
// start condition the scan is unbounded and the second condition is not consulted.
bool TNVLBTreeRecordIndex::GetEndPosition(int32_t sessionID, bool forward,
                                          const TNVLScanSearchCondition* startCondition,
                                          const TNVLScanSearchCondition* endCondition, TSearchInfo& info) {
  if (!startCondition) return true;
  info.End = std::make_unique<TNVLKeyPath>();
  return FindByCondition(sessionID, !forward, endCondition ? *endCondition : *startCondition, *info.End);
}

// Delivers the next record id of a scan. A restart answers with the start position itself, whereas
// any other call steps once from the current position first. The step is followed by the test
// against the end bound and then by reading the id from the leaf.
bool TNVLBTreeRecordIndex::FindRecord(int32_t sessionID, bool restart, bool forward,
                                      const TNVLScanSearchCondition* condition,
                                      const TNVLScanSearchCondition* secondCondition, const uint8_t* recordBuffer,
                                      TNVLPageItemID& recordID, void* searchInfo) {
  if (!searchInfo) throw ENVLException(20077, "Pointer is nil");
  TSearchInfo& info = *static_cast<TSearchInfo*>(searchInfo);
  // A restart needs a fresh search info, as the end bound and leaf ids of a scan under way would
  // not fit a new one.
  if (restart && info.Started) throw ENVLException(20078, "Index error: invalid params");
  bool ok = true;
  if (restart || !info.Started)
    ok = GetCurrentPosition(sessionID, restart, forward, condition, recordBuffer, recordID, info);
  if (ok && !info.Started) {
    // The first match of an equality lies at or before its last match, so the
    // first answer needs no end bound yet.
    if (restart && condition && !secondCondition && condition->SearchCondition == scEqual)
      info.EndPending = true;
    else if (!GetEndPosition(sessionID, forward, condition, secondCondition, info))
      return false;
  }
  if (!ok) return false;
  // The second request shows that the scan goes on, so the bound is needed now, before the step,
  // to be compared with the new position.
  if (!restart && info.EndPending) {
    info.EndPending = false;
    if (!GetEndPosition(sessionID, info.Forward, condition, nullptr, info)) return false;
  }
  if (!restart && !(forward ? GetNextPosition(sessionID, info.Current) : GetPriorPosition(sessionID, info.Current)))
    return false;
  // The bound itself still belongs to the result. The test also covers ranges that contain
  // nothing: for >= 7 and <= 3 read forward, the start already lies behind the end.
  if (info.End) {
    const int32_t c = ComparePositions(info.Current, *info.End);
    if (forward ? c > 0 : c < 0) return false;
  }
  const TNVLKeyPathItem& leaf = info.Current.Items[info.Current.ItemCount - 1];
  // The first entry on a leaf costs a read of one id. If the scan stays there, its second entry
  // loads the ids of the whole leaf, and from the third on no page is read for the id.
  if (leaf.PageNo != info.LeafPageNo) {
    // The first entry a scan takes from a leaf is read alone: a lookup, or a
    // scan that the table's next change ends, reads no more of the leaf.
    info.LeafPageNo = leaf.PageNo;
    info.LeafIDs.clear();
    recordID = GetRecordID(sessionID, info.Current);
  } else {
    // A scan that goes on along the leaf reads its record ids once.
    if (info.LeafIDs.empty()) {
      TNVLBTreePagePtr page = GetIndexPage(sessionID, leaf.PageNo);
      if (!page->GetIsLeaf()) NVLRaise(TNVLError::IndexInvalidPosition);
      const int32_t count = page->GetEntryCount();
      info.LeafIDs.reserve(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) info.LeafIDs.push_back(TNVLPageItemID::Load(page->GetPReference(i)));
    }
    if (leaf.EntryNo < 0 || leaf.EntryNo >= static_cast<int32_t>(info.LeafIDs.size()))
      NVLRaise(TNVLError::IndexInvalidPosition);
    recordID = info.LeafIDs[static_cast<size_t>(leaf.EntryNo)];
  }
  // Direction and start are recorded only after a record was found. A first call that finds
  // nothing leaves the info unstarted.
  if (!info.Started) {
    info.Forward = forward;
    info.Started = true;
  }
  return true;
}

// Looks up the first match without a search info and can leave its position in the cache, where
// GetRecordBuffer picks it up to move on from this record. If nothing matches, recordID and the
// cache keep their values.
bool TNVLBTreeRecordIndex::FindFirstRecord(int32_t sessionID, const TNVLScanSearchCondition& condition,
                                           TNVLPageItemID& recordID, TNVLIndexPositionCache* cache,
                                           int64_t changeCounter) {
  TNVLKeyPath path;
  {
    TPartCountScope parts(*KeyRef, condition.KeyFieldCount);
    TKeyScratch key(*KeyRef, false);
    KeyRef->MakeShortKeyFromRecordBuffer(condition.KeyRecordBuffer, key.get());
    TNVLBTreePagePtr root = GetRoot(sessionID, 20125);
    // The match's record id is read while its leaf is pinned, not fetched again.
    uint8_t reference[TNVLPageItemID::kStoredSize];
    if (!root->FindByCondition(sessionID, true, key.get(), condition.SearchCondition, path, reference)) return false;
    recordID = TNVLPageItemID::Load(reference);
  }
  // The entry found is the record's own: the position a move from the record
  // would find for it.
  if (cache) {
    // An existing path object is overwritten in place, which saves an allocation on each repeated
    // lookup.
    if (TNVLKeyPath* kept = cache->KeyPath())
      kept->Assign(path);
    else
      cache->SetKeyPath(std::make_unique<TNVLKeyPath>(path).release(), &FreeKeyPath);
    cache->IndexID = IndexDef->ObjectID;
    cache->ChangeCounter = changeCounter;
    cache->RecordID = recordID;
  }
  return true;
}

// Works on full keys and does not touch the tree, so the result reflects the complete field values
// even where the index stores shortened ones.
int32_t TNVLBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                                          int32_t fieldCount) {
  TPartCountScope parts(*KeyRef, fieldCount);
  TKeyScratch key1(*KeyRef, true);
  TKeyScratch key2(*KeyRef, true);
  KeyRef->MakeFullKeyFromRecordBuffer(buffer1, key1.get());
  KeyRef->MakeFullKeyFromRecordBuffer(buffer2, key2.get());
  return KeyRef->CompareFullKeys(key1.get(), key2.get());
}

int32_t TNVLBTreeRecordIndex::CompareConditions(const TNVLScanSearchCondition& condition1,
                                                const TNVLScanSearchCondition& condition2) {
  return CompareScanConditionBounds(condition1, condition2);
}

// Estimates a range from the relative positions of its two ends, without counting entries. If the
// ends lie at 0.25 and 0.75 of the tree and the table has 1000 records, the answer is 500.
int64_t TNVLBTreeRecordIndex::GetApproxRangeRecordCount(int32_t sessionID, int64_t recordCount,
                                                        const TNVLScanSearchCondition& condition1,
                                                        const TNVLScanSearchCondition& condition2) {
  if (!IndexDef || IndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20125);
  // The conditions may come in either order. The lower one must be searched for its first match
  // and the upper one for its last, or the difference would come out negative.
  const bool firstIsLower = CompareConditions(condition1, condition2) < 0;
  const TNVLScanSearchCondition& lower = firstIsLower ? condition1 : condition2;
  const TNVLScanSearchCondition& upper = firstIsLower ? condition2 : condition1;
  TNVLKeyPath path;
  if (!FindByCondition(sessionID, true, lower, path)) return 0;
  const double p1 = path.GetApproxRecNoInPercents();
  if (!FindByCondition(sessionID, false, upper, path)) return 0;
  const double p2 = path.GetApproxRecNoInPercents();
  const double n = std::round((p2 - p1) * static_cast<double>(recordCount));
  // Written as a negation so that a NaN gives 0 as well. The next line compares with recordCount
  // before converting, which keeps a value too large for the integer type from being cast.
  if (!(n > 0)) return 0;
  return n >= static_cast<double>(recordCount) ? recordCount : static_cast<int64_t>(n);
}

// Tells whether the record would keep a unique or primary index free of duplicates. For such an
// index it also prepares FHint, so the insert that follows may skip its own descent.
bool TNVLBTreeRecordIndex::CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) {
  if (!IndexDef || IndexDef->RootPageNo == -1) RaiseInvalidPageNumber(20126);
  if (!IndexDef->Unique && !IndexDef->Primary) return true;
  // A hint left by an earlier probe belongs to another key and must not outlive this one.
  FHint.Valid = false;
  {
    TKeyScratch key(*KeyRef, false);
    KeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.get());
    bool duplicate = false;
    // The probe's result says whether it could decide at all; the answer itself is in duplicate.
    // If it could not decide, the general equality search below does.
    if (ProbeInsertPlace(sessionID, key.get(), &duplicate)) return !duplicate;
  }
  TNVLScanSearchCondition condition(true);
  condition.SearchCondition = scEqual;
  // The field is not const, but the search only builds a key from the buffer and does not write to
  // it.
  condition.KeyRecordBuffer = const_cast<uint8_t*>(recordBuffer);
  condition.KeyFieldCount = KeyRef->GetPartCount();
  TNVLKeyPath path;
  return !FindByCondition(sessionID, true, condition, path);
}

// Looks for the key and for the place it would be inserted in one descent. It returns false if it
// cannot decide, and true with *duplicate set otherwise. FHint is filled just for a key that is
// not there yet.
bool TNVLBTreeRecordIndex::ProbeInsertPlace(int32_t sessionID, const uint8_t* key, bool* duplicate) {
  TPartCountScope parts(*KeyRef, KeyRef->GetPartCount());
  // With shortened parts two different values can have the same stored key, so comparing stored
  // keys alone would not prove a duplicate.
  if (KeyRef->HasShortenedParts()) return false;
  const int64_t generation = Manager->TableData->GetGeneration();
  TNVLKeyPathPosition position = kppUnknown;
  TNVLBTreePagePtr page;
  // The leaf of the last insert is usable only if the table has not changed since then, as
  // otherwise the page might have been split or given to another use.
  if (FLastLeaf.Valid && FLastLeaf.SessionID == sessionID && FLastLeaf.Generation == generation) {
    TNVLBTreePagePtr leaf = GetIndexPage(sessionID, FLastLeaf.PageNo);
    if (leaf->GetIsLeaf()) {
      const int32_t n = leaf->GetEntryCount();
      const int32_t at = leaf->Controller().GetKeyPosition(true, sessionID, key, nullptr, 0, &position, kstAny);
      if (position == kppOnKey) {
        *duplicate = true;
        return true;
      }
      // Between two entries of the leaf, or after the last entry of the last
      // leaf: every separator above lies below the key or above it, and the
      // descent would come here.
      if (at > 0 && (at < n || leaf->GetRightPageNo() == -1)) page = std::move(leaf);
    }
  }
  if (!page) page = GetRoot(sessionID, 20125);
  // The depth limit ends the descent even if child pages should form a loop.
  for (int32_t depth = 1; !page->GetIsLeaf(); ++depth) {
    if (depth >= kKeyPathMaxLevels || page->GetEntryCount() == 0) return false;
    // The child an insert takes. A separator equal to the key sends the
    // insert by the record id, and the equality search to more than one
    // child: the general search decides then.
    int32_t i = page->Controller().GetKeyPosition(false, -1, key, nullptr, 1, &position, kstAny);
    if (position == kppOnKey) return false;
    // The search gives the entry the key lies before, and the child to follow is the one to its
    // left. For a key between entries 1 and 2 it gives 2, and the descent takes child 1.
    if (position == kppBeforeKey) --i;
    // The parent page is still needed to fetch the child, so it is replaced only once the child is
    // held.
    TNVLBTreePagePtr child = page->GetIndexPage(sessionID, page->GetChildPageNo(i));
    page = std::move(child);
  }
  const int32_t at = page->Controller().GetKeyPosition(true, sessionID, key, nullptr, 0, &position, kstAny);
  *duplicate = position == kppOnKey;
  if (*duplicate) return true;
  FHint.SessionID = sessionID;
  FHint.Generation = generation;
  FHint.PageNo = page->GetPageNo();
  FHint.EntryNo = at;
  FHint.EntryCount = page->GetEntryCount();
  // The key is copied because the caller's scratch buffer is gone by the time of the insert.
  // InsertAtHint compares it byte by byte to make sure the same record is being added.
  FHint.Key.assign(key, key + KeyRef->ShortKeySize);
  FHint.Valid = true;
  return true;
}

// With an unchanged key the record's own entry is still in the tree and would be taken for a
// duplicate, so that case is answered before the search.
bool TNVLBTreeRecordIndex::CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                           const uint8_t* recordBuffer) {
  if (CompareRecordBuffersByIndex(oldRecordBuffer, recordBuffer, KeyRef->GetPartCount()) == 0) return true;
  return CanInsertRecord(sessionID, recordBuffer);
}

// Serves as the base for turning positions into bitmap numbers and back. Both conversions must use
// the same value, or a number would lead to another entry.
int32_t TNVLBTreeRecordIndex::GetMaxEntriesPerPage() {
  return IndexPageManager()->GetDataSize() / (KeyRef->ShortKeySize + 4);
}

int32_t TNVLBTreeRecordIndex::GetEntrySize() { return KeyRef->ShortKeySize + KeyRef->ReferenceSize; }

// Follows just the entry numbers of the position, from the root down, and ignores its page
// numbers. That makes it fit positions built by FillIndexPositionByBitmapRecNo.
TNVLPageItemID TNVLBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t sessionID, const TNVLKeyPath* position) {
  if (!position || position->ItemCount <= 0) NVLRaise(TNVLError::IndexInvalidPosition);
  TNVLBTreePagePtr page = GetRoot(sessionID, 20124);
  for (int32_t i = 0; i < position->ItemCount; ++i) {
    const int32_t entry = position->Items[i].EntryNo;
    // Besides the entry range this checks the depth: the leaf must be reached exactly at the
    // position's last item, neither earlier nor later.
    if (entry < 0 || entry >= page->GetEntryCount() || page->GetIsLeaf() != (i == position->ItemCount - 1))
      NVLRaise(TNVLError::IndexInvalidPosition);
    if (page->GetIsLeaf()) {
      return TNVLPageItemID::Load(page->GetPReference(entry));
    }
    page = GetIndexPage(sessionID, page->GetChildPageNo(entry));
  }
  NVLRaise(TNVLError::IndexInvalidPosition);
}

// The number depends on the entry numbers of all levels and not on page numbers, so it can be
// computed without reading a page.
int64_t TNVLBTreeRecordIndex::GetBitmapRecNoByIndexPosition(const TNVLKeyPath* position) {
  int32_t entries[kKeyPathMaxLevels];
  for (int32_t i = 0; i < position->ItemCount; ++i) entries[i] = position->Items[i].EntryNo;
  return BitmapRecNoFromEntryNumbers(entries, position->ItemCount, GetMaxEntriesPerPage());
}

// Turns a bitmap number back into a position. The items get page number -1 and entry count 0, so
// the result suits GetRecordIDByIndexPosition but not GetRecordID or StepPosition, which rely on
// those values.
void TNVLBTreeRecordIndex::FillIndexPositionByBitmapRecNo(int64_t bitmapRecNo, TNVLKeyPath* position) {
  const std::vector<int32_t> entries = EntryNumbersFromBitmapRecNo(bitmapRecNo, GetMaxEntriesPerPage());
  if (entries.size() > static_cast<size_t>(kKeyPathMaxLevels))
    NVLRaise(TNVLError::IndexInvalidPosition);
  position->Clear();
  for (int32_t entry : entries) position->AddItem(-1, entry, 0);
}

}  // namespace nvl
