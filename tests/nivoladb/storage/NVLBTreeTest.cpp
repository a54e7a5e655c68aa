// B+-trees against std::multiset: random inserts and deletes with heavy
// duplicates on small pages, the tree's own integrity check and a walk of the
// leaf level after every step, searches by condition, shrinking, rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/BTreeTestTable.h"
#include "tests/nivoladb/storage/TestPageStore.h"
#include "tests/support/EngineErrors.h"

using namespace nvl;
using nvltest::CodeOf;
using nvltest::TTestPageStore;
using nvltest::TTestTable;

namespace {

constexpr int32_t kSession = 1;

int64_t RefOrder(const TNVLPageItemID& id) { return (static_cast<int64_t>(id.PageNo) << 16) | id.ItemNo; }

TNVLPageItemID FromOrder(int64_t v) {
  return TNVLPageItemID{static_cast<int32_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
}

// One tree of a record index over a test table, with its oracle: the entries
// as (oracle key, record id order), which std::multiset keeps in the order the
// tree must have. OracleKey must order like the index's key.
template <class OracleKey>
class TTreeHarness {
 public:
  using TEntry = std::pair<OracleKey, int64_t>;

  TTreeHarness(uint16_t pageSize, TTestTable& table, std::unique_ptr<TNVLRecordKeyRef> keyRef)
      : Store(pageSize), Table(table), KeyRef(std::move(keyRef)), Proto(&Store, KeyRef.get()) {
    TNVLBTreePagePtr root = Proto.AddIndexPage(kSession);
    root->InitAsRoot();
    root->SetIsDirty(true);
    RootPageNo = root->GetPageNo();
    Proto.PutIndexPage(root);
    Store.ApplyChanges(kSession);
  }

  std::vector<uint8_t> KeyOf(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> key(static_cast<size_t>(KeyRef->ShortKeySize), 0);
    KeyRef->MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
  }

  TNVLBTreePagePtr Root() { return Proto.GetIndexPage(kSession, RootPageNo); }

  void Insert(const OracleKey& k, const std::vector<uint8_t>& record) {
    const TNVLPageItemID id = Table.Put(record);
    uint8_t ref[6];
    id.Store(ref);
    auto key = KeyOf(record);
    TNVLKeyPath path;
    TNVLBTreePagePtr root = Root();
    root->InsertLeafEntry(kSession, key.data(), ref, path);
    Proto.PutIndexPage(root);
    Oracle.insert({k, RefOrder(id)});
  }

  bool Delete(const TEntry& e) {
    const TNVLPageItemID id = FromOrder(e.second);
    uint8_t ref[6];
    id.Store(ref);
    auto key = KeyOf(Table.Records.at(e.second));
    TNVLKeyPath path;
    TNVLBTreePagePtr root = Root();
    const bool deleted = root->DeleteLeafEntry(kSession, key.data(), ref, path);
    Proto.PutIndexPage(root);
    if (deleted) Oracle.erase(Oracle.find(e));
    return deleted;
  }

  // Record ids of the leaf level, from the first leaf along the right links.
  std::vector<int64_t> LeafWalk(int32_t* depth = nullptr) {
    std::vector<int64_t> result;
    TNVLBTreePagePtr page = Root();
    int32_t levels = 1;
    while (!page->GetIsLeaf()) {
      TNVLBTreePagePtr child = Proto.GetIndexPage(kSession, page->GetChildPageNo(0));
      Proto.PutIndexPage(page);
      page = std::move(child);
      ++levels;
    }
    if (depth) *depth = levels;
    int32_t prev = -1;
    for (;;) {
      EXPECT_EQ(page->GetLeftPageNo(), prev);
      for (int32_t i = 0; i < page->GetEntryCount(); ++i)
        result.push_back(RefOrder(TNVLPageItemID::Load(page->GetPReference(i))));
      prev = page->GetPageNo();
      const int32_t next = page->GetRightPageNo();
      Proto.PutIndexPage(page);
      if (next == -1) break;
      page = Proto.GetIndexPage(kSession, next);
    }
    return result;
  }

  std::vector<int64_t> OracleRefs() const {
    std::vector<int64_t> r;
    for (const TEntry& e : Oracle) r.push_back(e.second);
    return r;
  }

  void CheckIntegrity() {
    TNVLKeyPath path;
    TNVLBTreePagePtr root = Root();
    EXPECT_TRUE(root->GetIsRoot());
    root->CheckIntegrity(kSession, path);
    Proto.PutIndexPage(root);
    EXPECT_EQ(path.ItemCount, 0);
  }

  // Integrity, the leaf level against the oracle, and the page manager's
  // pins: nothing may stay pinned between operations.
  void CheckAll() {
    ASSERT_NO_THROW(CheckIntegrity());
    ASSERT_EQ(LeafWalk(), OracleRefs());
    for (int32_t i = 0; i < Store.GetCacheList().Count(); ++i) ASSERT_EQ(Store.GetCacheList().PageAt(i)->UseCount, 0);
  }

  // The entry a path ends on.
  int64_t EntryAt(const TNVLKeyPath& path) {
    const TNVLKeyPathItem& leaf = path.Items[path.ItemCount - 1];
    TNVLBTreePagePtr page = Proto.GetIndexPage(kSession, leaf.PageNo);
    EXPECT_TRUE(page->GetIsLeaf());
    EXPECT_EQ(leaf.EntryCount, page->GetEntryCount());
    const int64_t r = RefOrder(TNVLPageItemID::Load(page->GetPReference(leaf.EntryNo)));
    Proto.PutIndexPage(page);
    return r;
  }

  // Page number -> bytes of every page the store holds.
  std::map<int32_t, std::vector<uint8_t>> Snapshot() {
    std::map<int32_t, std::vector<uint8_t>> s;
    for (int32_t p = 0; p < 100000; ++p)
      if (Store.Holds(p)) s[p] = Store.Stored(p);
    return s;
  }

  TTestPageStore Store;
  TTestTable& Table;
  std::unique_ptr<TNVLRecordKeyRef> KeyRef;
  TNVLBTreePage Proto;
  int32_t RootPageNo = -1;
  std::multiset<TEntry> Oracle;
};

// A four-part key (int64, int64 descending, int32, uint16) over one small
// number k: every part is a function of k, so duplicates are duplicates of the
// whole key. A negative k makes the first part NULL, with value bytes that must
// not count: NULL sorts first, as -1 does in the oracle. 26-byte keys put 6
// entries on a leaf of a 256-byte page.
struct TIntTree {
  explicit TIntTree(uint16_t pageSize) {
    Table.AddField("A", bftSignedInt64);
    Table.AddField("B", bftSignedInt64);
    Table.AddField("C", bftSignedInt32);
    Table.AddField("D", bftUnsignedInt16);
    Tree = std::make_unique<TTreeHarness<int32_t>>(pageSize, Table,
                                                  Table.MakeKeyRef({{"A"}, {"B", true}, {"C"}, {"D"}}));
  }
  std::vector<uint8_t> Record(int32_t k) {
    auto r = Table.NewRecord();
    vcl::StoreLEI64(Table.FieldData(r, 0), k);
    vcl::StoreLEI64(Table.FieldData(r, 1), -3 * static_cast<int64_t>(k));
    vcl::StoreLEI32(Table.FieldData(r, 2), k % 5);
    vcl::StoreLE16(Table.FieldData(r, 3), static_cast<uint16_t>(k * 7));
    if (k < 0) {
      Table.SetNull(r, 0);
      vcl::StoreLEI64(Table.FieldData(r, 0), static_cast<int64_t>(Garbage++) * 7919);
    }
    return r;
  }
  void Insert(int32_t k) { Tree->Insert(k, Record(k)); }
  std::vector<uint8_t> Key(int32_t k) { return Tree->KeyOf(Record(k)); }

  TTestTable Table;
  std::unique_ptr<TTreeHarness<int32_t>> Tree;
  int32_t Garbage = 0;
};

// The entry the oracle expects for a search, or -1 when none.
int64_t Expected(const std::multiset<std::pair<int32_t, int64_t>>& o, bool first, int32_t k, TNVLSearchCondition c) {
  if (o.empty()) return -1;
  std::vector<std::pair<int32_t, int64_t>> v(o.begin(), o.end());
  auto lowerK = std::lower_bound(v.begin(), v.end(), std::make_pair(k, INT64_MIN));
  auto upperK = std::upper_bound(v.begin(), v.end(), std::make_pair(k, INT64_MAX));
  const bool anyLower = lowerK != v.begin(), anyLE = upperK != v.begin();
  const bool anyGreater = upperK != v.end(), anyGE = lowerK != v.end();
  switch (c) {
    case scNone:
      return first ? v.front().second : v.back().second;
    case scEqual:
      if (lowerK == upperK) return -1;
      return first ? lowerK->second : std::prev(upperK)->second;
    case scLower:
      if (!anyLower) return -1;
      return first ? v.front().second : std::prev(lowerK)->second;
    case scLowerEqual:
      if (!anyLE) return -1;
      return first ? v.front().second : std::prev(upperK)->second;
    case scGreater:
      if (!anyGreater) return -1;
      return first ? upperK->second : v.back().second;
    case scGreaterEqual:
      if (!anyGE) return -1;
      return first ? lowerK->second : v.back().second;
  }
  return -1;
}

void CheckSearches(TIntTree& t, std::mt19937& rng, int32_t keyRange, int32_t rounds) {
  for (int32_t round = 0; round < rounds; ++round) {
    const int32_t k = static_cast<int32_t>(rng() % static_cast<uint32_t>(keyRange + 2)) - 1;
    auto key = t.Key(k);
    for (TNVLSearchCondition c : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
      for (bool first : {true, false}) {
        SCOPED_TRACE(testing::Message() << "key " << k << " condition " << int(c) << " first " << first);
        TNVLKeyPath path;
        TNVLBTreePagePtr root = t.Tree->Root();
        const bool found = root->FindByCondition(kSession, first, c == scNone ? nullptr : key.data(), c, path);
        t.Tree->Proto.PutIndexPage(root);
        const int64_t expected = Expected(t.Tree->Oracle, first, k, c);
        ASSERT_EQ(found, expected != -1);
        if (found) {
          ASSERT_EQ(t.Tree->EntryAt(path), expected);
        }
      }
  }
}

TEST(BTree, RandomInsertsAndDeletesAgainstMultiset) {
  for (uint16_t pageSize : {256, 384, 512}) {
    SCOPED_TRACE(pageSize);
    TIntTree t(pageSize);
    std::mt19937 rng(pageSize);
    const int32_t keyRange = 60;  // about 20 copies of each key at the peak
    int32_t maxDepth = 0;
    const int32_t target = pageSize == 256 ? 1000 : pageSize == 384 ? 1600 : 3000;
    // Grow with a few deletions, then shrink with a few insertions.
    for (int32_t phase = 0; phase < 2; ++phase) {
      for (int32_t step = 0; step < target; ++step) {
        const bool insert = phase == 0 ? rng() % 5 != 0 : rng() % 5 == 0;
        if (insert || t.Tree->Oracle.empty()) {
          t.Insert(static_cast<int32_t>(rng() % (keyRange + 1)) - 1);
        } else {
          auto it = t.Tree->Oracle.begin();
          std::advance(it, rng() % t.Tree->Oracle.size());
          ASSERT_TRUE(t.Tree->Delete(*it));
        }
        ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
        int32_t depth;
        t.Tree->LeafWalk(&depth);
        maxDepth = std::max(maxDepth, depth);
        if (step % 97 == 0) t.Tree->Store.ApplyChanges(kSession);
        if (step % 250 == 0) {
          ASSERT_NO_FATAL_FAILURE(CheckSearches(t, rng, keyRange, 3));
        }
      }
    }
    EXPECT_GE(maxDepth, 4) << pageSize;
    EXPECT_LE(maxDepth, 7);
    ASSERT_NO_FATAL_FAILURE(CheckSearches(t, rng, keyRange, 20));
  }
}

// A second copy of an entry that is in the tree (same key, same record) is
// refused wherever the entry lies, first entry of a leaf included, and the
// tree stays as it was.
TEST(BTree, ExactDuplicateEntryRefused) {
  TIntTree t(256);
  std::mt19937 rng(11);
  for (int32_t i = 0; i < 300; ++i) t.Insert(static_cast<int32_t>(rng() % 30));
  t.Tree->Store.ApplyChanges(kSession);
  const std::vector<std::pair<int32_t, int64_t>> all(t.Tree->Oracle.begin(), t.Tree->Oracle.end());
  for (const auto& e : all) {
    uint8_t ref[6];
    FromOrder(e.second).Store(ref);
    auto key = t.Tree->KeyOf(t.Tree->Table.Records.at(e.second));
    TNVLKeyPath path;
    TNVLBTreePagePtr root = t.Tree->Root();
    EXPECT_EQ(CodeOf([&] { root->InsertLeafEntry(kSession, key.data(), ref, path); }), 20028);
    t.Tree->Proto.PutIndexPage(root);
  }
  ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
}

TEST(BTree, DeletingEveryKeyShrinksToTheRootPage) {
  TIntTree t(256);
  std::mt19937 rng(7);
  for (int32_t i = 0; i < 700; ++i) t.Insert(static_cast<int32_t>(rng() % 40));
  t.Tree->Store.ApplyChanges(kSession);
  int32_t depth;
  t.Tree->LeafWalk(&depth);
  EXPECT_GE(depth, 4);
  std::vector<std::pair<int32_t, int64_t>> all(t.Tree->Oracle.begin(), t.Tree->Oracle.end());
  std::shuffle(all.begin(), all.end(), rng);
  for (const auto& e : all) {
    ASSERT_TRUE(t.Tree->Delete(e));
    ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
  }
  // A second deletion of the same entry finds nothing.
  EXPECT_FALSE(t.Tree->Delete(all.front()));
  t.Tree->Store.ApplyChanges(kSession);
  EXPECT_EQ(t.Tree->Store.GetPageCount(), 1);
  TNVLBTreePagePtr root = t.Tree->Root();
  EXPECT_EQ(root->GetPageNo(), t.Tree->RootPageNo);
  EXPECT_TRUE(root->GetIsLeaf());
  EXPECT_EQ(root->GetEntryCount(), 0);
  TNVLKeyPath path;
  EXPECT_FALSE(root->GetFirstPosition(kSession, path));
  EXPECT_FALSE(root->FindByCondition(kSession, true, nullptr, scNone, path));
  t.Tree->Proto.PutIndexPage(root);
}

// Rolling back restores every page of the tree as it was committed, also after
// a page store failure in the middle of a split.
TEST(BTree, CancelRestoresEveryPageByteForByte) {
  TIntTree t(256);
  std::mt19937 rng(11);
  for (int32_t i = 0; i < 400; ++i) t.Insert(static_cast<int32_t>(rng() % 30));
  t.Tree->Store.ApplyChanges(kSession);
  const auto before = t.Tree->Snapshot();
  const auto oracle = t.Tree->Oracle;
  auto table = t.Table.Records;

  auto checkRestored = [&] {
    t.Tree->Store.CancelChanges(kSession);
    t.Tree->Oracle = oracle;
    t.Table.Records = table;
    EXPECT_EQ(t.Tree->Snapshot(), before);
    // And what the manager hands out now is the committed tree.
    for (const auto& [pageNo, bytes] : before) {
      TNVLPage* page = t.Tree->Store.GetPage(kSession, pageNo, kPageTypeTableIndex);
      EXPECT_EQ(std::vector<uint8_t>(page->PageBuffer, page->PageBuffer + bytes.size()), bytes);
      t.Tree->Store.PutPage(page);
    }
    ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
  };

  for (int32_t i = 0; i < 300; ++i) {
    if (rng() % 2) {
      t.Insert(static_cast<int32_t>(rng() % 30));
    } else {
      auto it = t.Tree->Oracle.begin();
      std::advance(it, rng() % t.Tree->Oracle.size());
      t.Tree->Delete(*it);
    }
  }
  ASSERT_NO_FATAL_FAILURE(checkRestored());

  // A new page that cannot be had in the middle of a split.
  t.Tree->Store.FailAddAt(1);
  int32_t code = 0;
  for (int32_t i = 0; i < 50 && code == 0; ++i) code = CodeOf([&] { t.Insert(static_cast<int32_t>(rng() % 30)); });
  EXPECT_EQ(code, nvltest::kInjectedFaultCode);
  ASSERT_NO_FATAL_FAILURE(checkRestored());
}

// Searches on hand-made trees: a zero key in entry 0 of a node, duplicates
// A fault at any page read or new page of a run of inserts and deletes (with a
// cache of two pages, so that every descent reads) leaves no page pinned, and
// a rollback gives back the committed tree; without a fault the run matches
// the oracle.
TEST(BTree, AFaultAnywhereInAnUpdateLeavesNoPinAndRollsBack) {
  TIntTree t(256);
  TTestPageStore& store = t.Tree->Store;
  store.SetCacheLimit(2);
  std::mt19937 rng(5);
  for (int32_t i = 0; i < 200; ++i) t.Insert(static_cast<int32_t>(rng() % 40));
  store.ApplyChanges(kSession);
  const auto before = t.Tree->Snapshot();
  const auto oracle = t.Tree->Oracle;
  const auto records = t.Table.Records;

  auto run = [&] {
    std::mt19937 ops(17);
    for (int32_t i = 0; i < 30; ++i) {
      if (ops() % 2) {
        t.Insert(static_cast<int32_t>(ops() % 40));
      } else {
        auto it = t.Tree->Oracle.begin();
        std::advance(it, ops() % t.Tree->Oracle.size());
        t.Tree->Delete(*it);
      }
    }
  };
  struct TFault {
    const char* Name;
    std::function<void(int32_t)> Arm;
  };
  const TFault faults[] = {
      {"read raises", [&](int32_t k) { store.FailReadAt(k); }},
      {"read fails", [&](int32_t k) { store.FailReadAt(k, TTestPageStore::TReadFault::ReportFailure); }},
      {"new page", [&](int32_t k) { store.FailAddAt(k); }},
  };
  for (const TFault& fault : faults) {
    int32_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << fault.Name << " at call " << k);
      fault.Arm(k);
      const int32_t code = CodeOf(run);
      fault.Arm(0);
      if (code == 0) break;
      EXPECT_NO_THROW(store.CheckSessionCommittable(kSession)) << "a page stayed pinned";
      EXPECT_EQ(store.GetOrphanCount(), 0);
      store.CancelChanges(kSession);
      t.Tree->Oracle = oracle;
      t.Table.Records = records;
      ASSERT_EQ(t.Tree->Snapshot(), before);
      ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
    }
    SCOPED_TRACE(fault.Name);
    EXPECT_GT(k, 1) << "the run met no such call";
    ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
    store.CancelChanges(kSession);
    t.Tree->Oracle = oracle;
    t.Table.Records = records;
  }
}

// that span leaves, conditions at the ends of a leaf.
TEST(BTree, SplitShapeAndSearchEdges) {
  TIntTree t(256);
  const int32_t perLeaf = (256 - 40 - kBTreeHeaderSize) / (t.Tree->KeyRef->ShortKeySize + 6);
  for (int32_t i = 0; i < perLeaf; ++i) t.Insert(10 + i);
  {
    TNVLBTreePagePtr root = t.Tree->Root();
    EXPECT_TRUE(root->GetIsLeaf());
    EXPECT_EQ(root->GetEntryCount(), perLeaf);
    t.Tree->Proto.PutIndexPage(root);
  }
  // One more splits the root leaf: two linked leaves of n div 2 and n - n div 2,
  // a root node of two entries whose first key is zero.
  t.Insert(10 + perLeaf);
  const int32_t n = perLeaf + 1;
  TNVLBTreePagePtr root = t.Tree->Root();
  ASSERT_FALSE(root->GetIsLeaf());
  ASSERT_EQ(root->GetEntryCount(), 2);
  EXPECT_EQ(root->GetPageNo(), t.Tree->RootPageNo);
  std::vector<uint8_t> zero(static_cast<size_t>(t.Tree->KeyRef->ShortKeySize), 0);
  EXPECT_EQ(std::memcmp(root->GetPKey(0), zero.data(), zero.size()), 0);
  TNVLBTreePagePtr a = t.Tree->Proto.GetIndexPage(kSession, root->GetChildPageNo(0));
  TNVLBTreePagePtr b = t.Tree->Proto.GetIndexPage(kSession, root->GetChildPageNo(1));
  EXPECT_EQ(a->GetEntryCount(), n / 2);
  EXPECT_EQ(b->GetEntryCount(), n - n / 2);
  EXPECT_EQ(a->GetRightPageNo(), b->GetPageNo());
  EXPECT_EQ(b->GetLeftPageNo(), a->GetPageNo());
  EXPECT_EQ(a->GetLeftPageNo(), -1);
  EXPECT_EQ(b->GetRightPageNo(), -1);
  EXPECT_EQ(std::memcmp(root->GetPKey(1), b->GetPKey(0), zero.size()), 0);
  // Leaf searches at the ends: scGreater on the last key, scLower on the first.
  TNVLKeyPath path;
  auto last = t.Key(10 + perLeaf), firstKey = t.Key(10);
  EXPECT_FALSE(b->FindByCondition(kSession, true, last.data(), scGreater, path));
  EXPECT_FALSE(a->FindByCondition(kSession, true, firstKey.data(), scLower, path));
  EXPECT_EQ(path.ItemCount, 0);
  t.Tree->Proto.PutIndexPage(a);
  t.Tree->Proto.PutIndexPage(b);
  // A key below every separator is found in child 0 without looking at key 0.
  auto low = t.Key(-5);
  EXPECT_FALSE(root->FindByCondition(kSession, true, low.data(), scEqual, path));
  t.Tree->Proto.PutIndexPage(root);
  t.Insert(-5);
  ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());

  // A run of one key over several leaves: kstFirst and kstLast reach its ends.
  for (int32_t i = 0; i < 3 * perLeaf; ++i) t.Insert(12);
  ASSERT_NO_FATAL_FAILURE(t.Tree->CheckAll());
  std::mt19937 rng(1);
  ASSERT_NO_FATAL_FAILURE(CheckSearches(t, rng, 20, 10));
  auto twelve = t.Key(12);
  for (bool first : {true, false}) {
    TNVLKeyPath p;
    TNVLBTreePagePtr r = t.Tree->Root();
    ASSERT_TRUE(r->FindByCondition(kSession, first, twelve.data(), scEqual, p));
    t.Tree->Proto.PutIndexPage(r);
    EXPECT_EQ(t.Tree->EntryAt(p), first ? Expected(t.Tree->Oracle, true, 12, scEqual)
                                        : Expected(t.Tree->Oracle, false, 12, scEqual));
  }
  // FindEntry lands on the exact (key, reference) entry of the run.
  auto it = t.Tree->Oracle.lower_bound({12, INT64_MIN});
  std::advance(it, 2 * perLeaf);
  uint8_t ref[6];
  FromOrder(it->second).Store(ref);
  TNVLKeyPath p;
  TNVLBTreePagePtr r = t.Tree->Root();
  ASSERT_TRUE(r->FindEntry(kSession, twelve.data(), ref, p));
  t.Tree->Proto.PutIndexPage(r);
  EXPECT_EQ(t.Tree->EntryAt(p), it->second);
}

// Shortened text keys: entries whose stored prefixes are equal are ordered by
// their full values read from the records.
TEST(BTree, ShortenedTextKeysOrderByTheRecords) {
  TTestTable table;
  table.AddField("S", bftChar, 24);
  TTreeHarness<std::string> tree(512, table, table.MakeKeyRef({{"S", false, false, 3}}));
  std::mt19937 rng(5);
  for (int32_t i = 0; i < 300; ++i) {
    std::string s = "ab";
    const int32_t len = static_cast<int32_t>(rng() % 6);
    for (int32_t j = 0; j < len; ++j) s += static_cast<char>('a' + rng() % 3);
    auto rec = table.NewRecord();
    std::memcpy(table.FieldData(rec, 0), s.c_str(), s.size() + 1);
    tree.Insert(s, rec);
    if (i % 10 == 0) {
      ASSERT_NO_FATAL_FAILURE(tree.CheckAll());
    }
  }
  ASSERT_NO_FATAL_FAILURE(tree.CheckAll());
  for (int32_t i = 0; i < 150; ++i) {
    auto it = tree.Oracle.begin();
    std::advance(it, rng() % tree.Oracle.size());
    ASSERT_TRUE(tree.Delete(*it));
  }
  ASSERT_NO_FATAL_FAILURE(tree.CheckAll());
}

// The integrity check reports a damaged tree with its codes.
TEST(BTree, IntegrityCheckFindsDamage) {
  TIntTree t(256);
  for (int32_t i = 0; i < 60; ++i) t.Insert(i);
  t.Tree->Store.ApplyChanges(kSession);
  // Damages a copy of page pageNo in the cache, runs the check, puts it back.
  auto damage = [&](int32_t pageNo, auto change) {
    TNVLBTreePagePtr page = t.Tree->Proto.GetIndexPage(kSession, pageNo);
    const std::vector<uint8_t> saved(page->GetPageBuffer(), page->GetPageBuffer() + page->GetPageSize());
    change(*page);
    const int32_t code = CodeOf([&] { t.Tree->CheckIntegrity(); });
    std::memcpy(page->GetPageBuffer(), saved.data(), saved.size());
    t.Tree->Proto.PutIndexPage(page);
    return code;
  };
  const int32_t root = t.Tree->RootPageNo;
  int32_t child0;
  {
    TNVLBTreePagePtr r = t.Tree->Root();
    ASSERT_GE(r->GetEntryCount(), 3);
    child0 = r->GetChildPageNo(0);
    t.Tree->Proto.PutIndexPage(r);
  }
  // Two node entries swapped: the children's links no longer match (child 0's
  // right neighbour is not the page of entry 1).
  EXPECT_EQ(damage(root,
                   [&](TNVLBTreePage& page) {
                     std::vector<uint8_t> e(static_cast<size_t>(page.GetEntrySize()));
                     std::memcpy(e.data(), page.GetPKey(1), e.size());
                     std::memcpy(page.GetPKey(1), page.GetPKey(2), e.size());
                     std::memcpy(page.GetPKey(2), e.data(), e.size());
                   }),
            20034);
  // A separator above the next one.
  EXPECT_EQ(damage(root, [&](TNVLBTreePage& page) { page.UpdateKey(1, t.Key(1000).data()); }), 20029);
  // A separator below the last key of the child before it.
  EXPECT_EQ(damage(root, [&](TNVLBTreePage& page) { page.UpdateKey(1, t.Key(-1).data()); }), 20030);
  // A child that points back at the root.
  EXPECT_EQ(damage(root,
                   [&](TNVLBTreePage& page) {
                     uint8_t self[4];
                     vcl::StoreLEI32(self, page.GetPageNo());
                     page.UpdateReference(0, self);
                   }),
            20032);
  // Leaf entries out of order.
  int32_t leaf0 = child0;
  for (;;) {
    TNVLBTreePagePtr page = t.Tree->Proto.GetIndexPage(kSession, leaf0);
    const bool leaf = page->GetIsLeaf();
    if (!leaf) leaf0 = page->GetChildPageNo(0);
    t.Tree->Proto.PutIndexPage(page);
    if (leaf) break;
  }
  EXPECT_EQ(damage(leaf0,
                   [&](TNVLBTreePage& page) {
                     std::vector<uint8_t> e(static_cast<size_t>(page.GetEntrySize()));
                     std::memcpy(e.data(), page.GetPKey(0), e.size());
                     std::memcpy(page.GetPKey(0), page.GetPKey(1), e.size());
                     std::memcpy(page.GetPKey(1), e.data(), e.size());
                   }),
            20028);
  // A page whose key size differs from the tree's.
  EXPECT_EQ(damage(child0, [&](TNVLBTreePage& page) { page.SetKeyPrefixSize(7); }), 20028);
  // More entries than the page holds.
  EXPECT_EQ(damage(child0, [&](TNVLBTreePage& page) { page.SetEntryCount(500); }), 20028);
  // A sibling link cut.
  EXPECT_EQ(damage(child0, [&](TNVLBTreePage& page) { page.SetRightPageNo(-1); }), 20034);

  // A descent through a node that names itself as child stops at the depth a
  // key path holds, reported as damage.
  {
    TNVLBTreePagePtr r = t.Tree->Root();
    const std::vector<uint8_t> saved(r->GetPageBuffer(), r->GetPageBuffer() + r->GetPageSize());
    uint8_t self[4];
    vcl::StoreLEI32(self, r->GetPageNo());
    r->UpdateReference(0, self);
    TNVLKeyPath path;
    EXPECT_EQ(CodeOf([&] { r->FindByCondition(kSession, true, nullptr, scNone, path); }), 20028);
    path.Clear();
    EXPECT_EQ(CodeOf([&] { r->GetFirstPosition(kSession, path); }), 20028);
    std::vector<uint8_t> key = t.Key(-100);
    path.Clear();
    EXPECT_EQ(CodeOf([&] { r->FindEntry(kSession, key.data(), key.data(), path); }), 20028);
    uint8_t first[64];
    EXPECT_EQ(CodeOf([&] { r->GetFirstKey(kSession, first); }), 20032);
    std::memcpy(r->GetPageBuffer(), saved.data(), saved.size());
    t.Tree->Proto.PutIndexPage(r);
    for (int32_t i = 0; i < t.Tree->Store.GetCacheList().Count(); ++i)
      EXPECT_EQ(t.Tree->Store.GetCacheList().PageAt(i)->UseCount, 0);
  }
}

}  // namespace

namespace {
// A thread's object that takes and gives back a view when the thread ends.
struct TViewAtThreadExit {
  TIntTree* Tree = nullptr;
  ~TViewAtThreadExit() {
    if (!Tree) return;
    TNVLBTreePagePtr root = Tree->Tree->Root();
    Tree->Tree->Proto.PutIndexPage(root);
  }
};
}  // namespace

// Views taken while a thread's objects go, after the thread's pool of views
// has gone, are made and freed one by one (the sanitizer build sees a use of
// the gone pool otherwise).
TEST(BTree, ViewsTakenAsAThreadEndsOutliveItsPool) {
  TIntTree t(256);
  for (int32_t k = 0; k < 50; ++k) t.Insert(k);
  std::thread worker([&t] {
    // Made before the pool, so it goes after it.
    thread_local TViewAtThreadExit atExit;
    atExit.Tree = &t;
    TNVLBTreePagePtr root = t.Tree->Root();
    t.Tree->Proto.PutIndexPage(root);
  });
  worker.join();
  TNVLBTreePagePtr root = t.Tree->Root();
  EXPECT_GT(root->GetEntryCount(), 0);
  t.Tree->Proto.PutIndexPage(root);
}
