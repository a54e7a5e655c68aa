// The B-tree record index on its own: unique checks with shortened text keys,
// record numbers at the ends, range searches, DISTINCT over a bitmap, updates
// that keep or move an entry, the errors of an index without root, and inserts
// that take the place their unique check found.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/support/EngineErrors.h"
#include "tests/support/TestEngine.h"

namespace {

using nvltest::CodeOf;
using nvltest::TTestCursor;
using nvltest::TTestEngine;

class BTreeRecordIndex : public nvltest::TEngineTest {
 protected:
  void SetUp() override {
    nvl::TNVLFieldDefs fields;
    nvltest::AddIntField(fields, "A");
    nvltest::AddTextField(fields, "S", 40);
    nvl::TNVLIndexDefs indexes;
    nvltest::AddIndexDef(indexes, "IA", {"A"});
    nvl::TNVLIndexDef* us = nvltest::AddIndexDef(indexes, "US", {"S"});
    us->Unique = true;
    us->Columns[0]->MaxIndexedSize = 8;
    OpenEngine(fields, indexes);
  }
  void Add(int32_t a, const std::string& s) {
    Cursor->ClearRecord(Cursor->CurrentRecordBuffer);
    Cursor->SetInt(Cursor->CurrentRecordBuffer, 0, a);
    Cursor->SetText(Cursor->CurrentRecordBuffer, 1, s);
    Cursor->Insert();
  }
  nvl::TNVLBTreeRecordIndex& Index(const std::string& name) {
    return static_cast<nvl::TNVLBTreeRecordIndex&>(*Engine->Table->IndexManager->OpenIndex(Cursor->IndexID(name)));
  }
  std::vector<uint8_t> Record(int32_t a, const std::string& s) {
    std::vector<uint8_t> b(static_cast<size_t>(Cursor->RecordBufferSize));
    Cursor->ClearRecord(b.data());
    Cursor->SetInt(b.data(), 0, a);
    Cursor->SetText(b.data(), 1, s);
    return b;
  }

};

// The stored key keeps 8 characters; equality beyond them is decided by the
// full values read through the record ids.
TEST_F(BTreeRecordIndex, UniqueCheckLooksPastTheStoredWidthOfText) {
  Add(1, "abcdefghij-one");
  nvl::TNVLBTreeRecordIndex& us = Index("US");
  EXPECT_FALSE(us.CanInsertRecord(0, Record(2, "abcdefghij-one").data()));
  EXPECT_TRUE(us.CanInsertRecord(0, Record(2, "abcdefghij-two").data()));
  EXPECT_TRUE(us.CanUpdateRecord(0, Record(1, "abcdefghij-one").data(), Record(5, "abcdefghij-one").data()));
  Add(2, "abcdefghij-two");
  EXPECT_FALSE(us.CanUpdateRecord(0, Record(2, "abcdefghij-two").data(), Record(2, "abcdefghij-one").data()));
}

TEST_F(BTreeRecordIndex, RecordNumbersAtTheEndsAndBeyond) {
  nvl::TNVLBTreeRecordIndex& ia = Index("IA");
  EXPECT_EQ(CodeOf([&] { ia.GetRecordIDByRecNo(0, 1); }), 20074);
  for (int32_t a = 100; a > 0; --a) Add(a, "x" + std::to_string(a));
  EXPECT_EQ(ia.GetRecordIDByRecNo(0, 1), nvltest::SlotID(99));
  EXPECT_EQ(ia.GetRecordIDByRecNo(0, 100), nvltest::SlotID(0));
  EXPECT_EQ(CodeOf([&] { ia.GetRecordIDByRecNo(0, 101); }), 20075);
  EXPECT_EQ(CodeOf([&] { ia.GetRecordIDByRecNo(0, 0); }), 20075);
  EXPECT_EQ(ia.GetRecNoByRecordID(0, nvltest::SlotID(99), Record(1, "x1").data()), 1);
  EXPECT_EQ(ia.GetRecNoByRecordID(0, nvltest::SlotID(5), Record(1, "x1").data()), -1);
}

TEST_F(BTreeRecordIndex, RangeSearchStartsAtTheLowerBoundAndStopsAfterTheUpperOne) {
  for (int32_t a = 0; a < 200; ++a) Add(a % 50, "r" + std::to_string(a));
  nvl::TNVLBTreeRecordIndex& ia = Index("IA");
  std::vector<uint8_t> low = Record(10, ""), high = Record(12, "");
  nvl::TNVLScanSearchCondition from(true), to(true);
  from.SearchCondition = nvl::scGreaterEqual;
  from.KeyRecordBuffer = low.data();
  from.KeyFieldCount = 1;
  to.SearchCondition = nvl::scLowerEqual;
  to.KeyRecordBuffer = high.data();
  to.KeyFieldCount = 1;
  for (bool forward : {true, false}) {
    void* info = ia.CreateSearchInfo();
    std::vector<int32_t> seen;
    nvl::TNVLPageItemID id;
    bool restart = true;
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
    while (ia.FindRecord(0, restart, forward, forward ? &from : &to, forward ? &to : &from, buffer.data(), id, info)) {
      restart = false;
      Cursor->CurrentRecordID = id;
      Cursor->ReadCurrent(buffer.data());
      seen.push_back(*Cursor->Int(0, buffer.data()));
    }
    ia.FreeSearchInfo(info);
    EXPECT_EQ(info, nullptr);
    std::vector<int32_t> want = {10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12};
    if (!forward) std::reverse(want.begin(), want.end());
    EXPECT_EQ(seen, want);
  }
  void* info = ia.CreateSearchInfo();
  nvl::TNVLPageItemID id;
  ASSERT_TRUE(ia.FindRecord(0, true, true, &from, &to, nullptr, id, info));
  EXPECT_EQ(CodeOf([&] { ia.FindRecord(0, true, true, &from, &to, nullptr, id, info); }), 20078);
  ia.FreeSearchInfo(info);
  EXPECT_EQ(CodeOf([&] { ia.FindRecord(0, true, true, &from, &to, nullptr, id, nullptr); }), 20077);
  // An estimate from the two positions read as fractions of the tree.
  EXPECT_NEAR(static_cast<double>(ia.GetApproxRangeRecordCount(0, 200, from, to)), 12.0, 3.0);
}

TEST_F(BTreeRecordIndex, DistinctKeepsTheFirstOfEachGroupInIndexOrder) {
  Add(1, "a1");
  Add(2, "a2");
  Add(3, "b3");
  nvl::TNVLFieldDefs fields;
  nvltest::AddTextField(fields, "K", 4);
  nvltest::AddIntField(fields, "N");
  nvl::TNVLIndexDefs indexes;
  nvltest::AddIndexDef(indexes, "IKN", {"K", "N"});
  nvl::TNVLConstraintDefs constraints;
  TTestEngine engine(fields, indexes, constraints);
  auto cursor = engine.Cursor();
  for (auto [k, n] : {std::pair{"a", 1}, {"a", 2}, {"b", 3}}) {
    cursor->ClearRecord(cursor->CurrentRecordBuffer);
    cursor->SetText(cursor->CurrentRecordBuffer, 0, std::string(k));
    cursor->SetInt(cursor->CurrentRecordBuffer, 1, n);
    cursor->Insert();
  }
  cursor->UseIndex("IKN");
  cursor->DistinctFieldCount = 1;
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  std::vector<int32_t> seen;
  cursor->First();
  while (cursor->GetRecordBuffer(nvl::grmNext) == nvl::grrOK) seen.push_back(*cursor->Int(1));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(CodeOf([&] {
              static_cast<nvl::TNVLBTreeRecordIndex*>(engine.Table->IndexManager->OpenIndex(cursor->CurrentIndexID))
                  ->ApplyDistinctToRecordBitmap(0, nullptr, 1);
            }),
            20076);
}

TEST_F(BTreeRecordIndex, UpdatesKeepOrMoveTheEntryAndMissingEntriesAreErrors) {
  for (int32_t a = 0; a < 30; ++a) Add(a, "u" + std::to_string(a));
  Cursor->UseIndex("IA");
  Cursor->SetRecNo(5);
  const nvl::TNVLPageItemID id = Cursor->CurrentRecordID;
  const int32_t root = Index("IA").IndexDef->RootPageNo;
  Cursor->Update([&](uint8_t* b) { Cursor->SetText(b, 1, std::string("changed")); });
  EXPECT_EQ(Index("IA").GetRecNoByRecordID(0, id, Cursor->CurrentRecordBuffer), 5);
  Cursor->Update([&](uint8_t* b) { Cursor->SetInt(b, 0, 1000); });
  EXPECT_EQ(Index("IA").GetRecNoByRecordID(0, id, Cursor->CurrentRecordBuffer), 30);
  EXPECT_EQ(Index("IA").IndexDef->RootPageNo, root);

  std::memcpy(Cursor->CurrentRecordBuffer, Record(555, "zz").data(), static_cast<size_t>(Cursor->RecordBufferSize));
  EXPECT_EQ(CodeOf([&] { Index("IA").DeleteRecord(Cursor.get()); }), 20027);
  nvl::TNVLBTreeRecordIndex unopened(Engine->Table->IndexManager.get());
  nvl::TNVLIndexDef def;
  def.SetColumnCount(1);
  def.Columns[0]->FieldName = "A";
  unopened.OpenIndex(def);
  nvl::TNVLKeyPath path;
  EXPECT_EQ(CodeOf([&] { unopened.GetFirstPosition(0, path); }), 20121);
  EXPECT_EQ(CodeOf([&] { unopened.GetLastPosition(0, path); }), 20122);
  EXPECT_EQ(CodeOf([&] { unopened.DropIndex(0); }), 20119);
  EXPECT_EQ(CodeOf([&] { unopened.EmptyIndex(0); }), 20120);
  EXPECT_EQ(CodeOf([&] { unopened.CanInsertRecord(0, Cursor->CurrentRecordBuffer); }), 20126);
  EXPECT_EQ(CodeOf([&] { unopened.InsertRecord(Cursor.get()); }), 20127);
  nvl::TNVLNavigationInfo info;
  info.GetRecordMode = nvl::grmCurrent;
  EXPECT_EQ(CodeOf([&] { unopened.GetRecordBuffer(0, info, nullptr, -1); }), 20053);
  info.GetRecordMode = nvl::grmNext;
  EXPECT_EQ(CodeOf([&] { unopened.GetRecordBuffer(0, info, nullptr, -1); }), 20123);
  EXPECT_EQ(CodeOf([&] { unopened.GetRecordID(0, path); }), 20068);
  EXPECT_EQ(CodeOf([&] { unopened.GetNextPosition(0, path); }), 20069);
  EXPECT_EQ(CodeOf([&] { unopened.CompareRecordPositionsInIndex(nullptr, &path); }), 10384);
  EXPECT_EQ(CodeOf([&] { unopened.CompareRecordPositionsInIndex(&path, nullptr); }), 10385);
}

// A position cache that matches index, record and generation spares the
// descent from the root; a stale one is not used.
TEST_F(BTreeRecordIndex, PositionCacheIsUsedOnlyWhenItMatches) {
  for (int32_t a = 0; a < 300; ++a) Add(a, "p" + std::to_string(a));
  nvl::TNVLBTreeRecordIndex& ia = Index("IA");
  nvl::TNVLIndexPositionCache cache;
  std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
  nvl::TNVLNavigationInfo info;
  info.GetRecordMode = nvl::grmNext;
  info.Bof = true;
  info.IndexID = ia.IndexDef->ObjectID;
  info.RecordBuffer = buffer.data();
  ia.GetRecordBuffer(0, info, &cache, 7);
  ASSERT_EQ(info.GetRecordResult, nvl::grrOK);
  ASSERT_NE(cache.KeyPath(), nullptr);
  // Spoil the record buffer: only the cached path can still find the next entry.
  Cursor->SetInt(buffer.data(), 0, 99999);
  ia.GetRecordBuffer(0, info, &cache, 7);
  ASSERT_EQ(info.GetRecordResult, nvl::grrOK);
  EXPECT_EQ(*Cursor->Int(0, buffer.data()), 1);
  Cursor->SetInt(buffer.data(), 0, 99999);
  info.GetRecordResult = nvl::grrOK;
  ia.GetRecordBuffer(0, info, &cache, 8);
  EXPECT_EQ(info.GetRecordResult, nvl::grrError);
}

// The unique check of an insert remembers where the key belongs, and the insert
// that follows takes the entry there. Checks that are not followed by their
// insert (a duplicate in the other index, a check on its own, a delete or an
// insert of another record in between) must not steer a later insert, nor the
// leaf of the last insert a later check: after a long mixed run both trees hold
// exactly the stored records, in order, and find every key. Small pages give
// deep trees and frequent splits and merges.
TEST(BTreeRecordIndexInsertPlace, ChecksNotFollowedByTheirInsertLeaveNoTrace) {
  nvl::TNVLFieldDefs fields;
  nvltest::AddIntField(fields, "A");
  nvltest::AddIntField(fields, "B");
  nvl::TNVLIndexDefs indexes;
  nvltest::AddIndexDef(indexes, "PA", {"A"})->Primary = true;
  nvltest::AddIndexDef(indexes, "UB", {"B"})->Unique = true;
  nvl::TNVLConstraintDefs constraints;
  nvl::AddConstraintForIndex(*indexes.GetIndexDef(0), constraints);
  nvl::AddConstraintForIndex(*indexes.GetIndexDef(1), constraints);
  TTestEngine engine(fields, indexes, constraints);
  auto cursor = engine.Cursor();
  nvl::TNVLTableData& table = *engine.Table;
  std::map<int32_t, std::pair<int32_t, nvl::TNVLPageItemID>> stored;  // A -> (B, record id)
  std::map<int32_t, int32_t> byB;                                      // B -> A

  std::mt19937 random(20261229);
  auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  auto fill = [&](int32_t a, int32_t b) {
    cursor->ClearRecord(cursor->CurrentRecordBuffer);
    cursor->SetInt(cursor->CurrentRecordBuffer, 0, a);
    cursor->SetInt(cursor->CurrentRecordBuffer, 1, b);
  };
  auto check = [&] {
    return table.ConstraintManager->CheckConstraints(0, cursor->CurrentRecordBuffer, nullptr, true, {}, false);
  };
  // Stores the cursor's record without a check, as a caller that checked
  // earlier would.
  auto store = [&](int32_t a, int32_t b) {
    nvl::TNVLCursor* self = cursor.get();
    ASSERT_TRUE(table.InsertRecord(self));
    stored[a] = {b, cursor->CurrentRecordID};
    byB[b] = a;
  };
  auto removeAny = [&] {
    if (stored.empty()) return;
    auto it = std::next(stored.begin(), pick(static_cast<int32_t>(stored.size())));
    cursor->CurrentRecordID = it->second.second;
    cursor->ReadCurrent(cursor->CurrentRecordBuffer);
    cursor->Delete();
    byB.erase(it->second.first);
    stored.erase(it);
  };
  auto freshPair = [&](int32_t& a, int32_t& b) {
    do a = pick(600); while (stored.count(a));
    do b = pick(600); while (byB.count(b));
  };

  // Ascending keys go past the end of the last leaf, which splits again and
  // again; a repeat of the key just stored is found there.
  for (int32_t a = 1000; a < 1400; ++a) {
    fill(a, a);
    ASSERT_EQ(CodeOf([&] { cursor->Insert(); }), 0);
    stored[a] = {a, cursor->CurrentRecordID};
    byB[a] = a;
    fill(a, 5000 + a);
    ASSERT_EQ(CodeOf([&] { cursor->Insert(); }), 30319);
    fill(5000 + a, a);
    ASSERT_EQ(CodeOf([&] { cursor->Insert(); }), 30320);
  }
  for (int32_t step = 0; step < 4000; ++step) {
    int32_t a = pick(600), b = pick(600);
    const int64_t before = table.RecordManager->RecordCount;
    switch (pick(10)) {
      case 0: case 1: case 2: case 3: case 4: {
        fill(a, b);
        const int32_t want = stored.count(a) ? 30319 : byB.count(b) ? 30320 : 0;
        ASSERT_EQ(CodeOf([&] { cursor->Insert(); }), want) << "step " << step;
        if (want == 0) {
          stored[a] = {b, cursor->CurrentRecordID};
          byB[b] = a;
        } else {
          ASSERT_EQ(table.RecordManager->RecordCount, before);
        }
        break;
      }
      case 5:  // a check on its own
        fill(a, b);
        EXPECT_EQ(check(), !stored.count(a) && !byB.count(b));
        break;
      case 6: case 7:
        removeAny();
        break;
      case 8: {  // a passed check, then another record is stored
        freshPair(a, b);
        fill(a, b);
        ASSERT_TRUE(check());
        int32_t a2, b2;
        do freshPair(a2, b2); while (a2 == a || b2 == b);
        fill(a2, b2);
        store(a2, b2);
        break;
      }
      case 9: {  // a passed check, a delete, then the checked record
        freshPair(a, b);
        fill(a, b);
        ASSERT_TRUE(check());
        removeAny();
        fill(a, b);
        store(a, b);
        break;
      }
    }
  }

  ASSERT_EQ(table.RecordManager->RecordCount, static_cast<int64_t>(stored.size()));
  std::vector<uint8_t> buffer(static_cast<size_t>(cursor->RecordBufferSize));
  for (const char* name : {"PA", "UB"}) {
    auto& index = static_cast<nvl::TNVLBTreeRecordIndex&>(*table.IndexManager->OpenIndex(cursor->IndexID(name)));
    const bool onA = std::string(name) == "PA";
    std::vector<int32_t> seen, want;
    nvl::TNVLKeyPath path;
    for (bool ok = index.GetFirstPosition(0, path); ok; ok = index.GetNextPosition(0, path)) {
      cursor->CurrentRecordID = index.GetRecordID(0, path);
      cursor->ReadCurrent(buffer.data());
      seen.push_back(*cursor->Int(onA ? 0 : 1, buffer.data()));
    }
    if (onA)
      for (const auto& [a, entry] : stored) want.push_back(a);
    else
      for (const auto& [b, a] : byB) want.push_back(b);
    EXPECT_EQ(seen, want) << name;
  }
  // Every stored key is found again by the check, through the separators.
  for (const auto& [a, entry] : stored) {
    fill(a, 100000 + a);
    EXPECT_FALSE(check()) << a;
    fill(100000 + a, entry.first);
    EXPECT_FALSE(check()) << entry.first;
  }
}

}  // namespace
