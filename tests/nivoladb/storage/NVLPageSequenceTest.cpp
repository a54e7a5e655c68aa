// Random sequences of page-manager calls by two sessions, checked after every
// call against the manager's invariants and against a model of which value each
// session must see in each page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/TestPageStore.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvl::TNVLPage;
using nvltest::TTestPageStore;

constexpr uint16_t kIndex = nvl::kPageTypeTableIndex;
constexpr int32_t kSessions[] = {1, 2};

// What one session should see and still has to do. Each number in added is also a key of changed,
// because Add records both, and a number in removing is neither held nor changed by either session
// when it is noted.
struct TSessionModel {
  std::vector<TNVLPage*> held;        // one entry per pin
  std::map<int32_t, int32_t> changed; // uncommitted value per page
  std::set<int32_t> added;
  std::set<int32_t> removing;
};

// Runs random calls on the store and mirrors them in FModel and FCommitted, which Check then
// compares with the store. Construction commits twelve pages as session 9, which takes no part in
// the steps, so both sessions start with something to read.
class PageSequence {
 public:
  // indexed: the lists find pages through their page-number index.
  PageSequence(uint32_t seed, int32_t cacheLimit, bool indexed)
      : FRandom(seed), FStore(256, nvl::kDiskPageHeaderSize, cacheLimit) {
    if (indexed) FStore.IndexPagesByNumber();
    for (int i = 0; i < 12; ++i) {
      TNVLPage* page = FStore.AddPage(9, kIndex);
      FLastPageNo = std::max(FLastPageNo, page->PageNo);
      Write(page, NextValue());
      FCommitted[page->PageNo] = ValueOf(page);
      FStore.PutPage(page);
    }
    FStore.ApplyChanges(9);
  }

  // Pins are put back first, because a rollback stops at a pinned page. Cancelling then returns
  // pages that were added and not committed.
  ~PageSequence() {
    for (auto& [id, model] : FModel)
      for (TNVLPage* page : model.held) FStore.PutPage(page);
    for (int32_t id : kSessions) FStore.CancelChanges(id);
  }

  // Makes one call for one session. Of eight equal picks, get and unpin take two each, so pins
  // come and go; a free is tried in one step of 24, commit and rollback in one of 16 each.
  void Step() {
    int32_t id = kSessions[Pick(2)];
    TSessionModel& me = FModel[id];
    switch (Pick(8)) {
      case 0:
      case 1: Get(id, me); break;
      case 2: PinAgain(me); break;
      case 3:
      case 4: Unpin(me); break;
      case 5: Change(me); break;
      case 6: Pick(3) == 0 ? Remove(id, me) : Add(id, me); break;
      case 7: Pick(2) ? Apply(id, me) : Cancel(id, me); break;
    }
  }

  // The invariants that hold between any two calls.
  void Check() {
    std::set<const TNVLPage*> seen;
    std::map<const TNVLPage*, int32_t> pins;
    for (auto& [id, model] : FModel)
      for (TNVLPage* page : model.held) pins[page]++;
    auto checkList = [&](const nvl::TNVLSortedPageList& list) {
      for (int32_t i = 0; i < list.Count(); ++i) {
        const TNVLPage* page = list.PageAt(i);
        ASSERT_TRUE(seen.insert(page).second) << "page object in two lists";
        ASSERT_EQ(page->PageList, &list);
        ASSERT_EQ(list.Key(i), page->PageNo);
        if (i > 0) {
          ASSERT_LT(list.Key(i - 1), list.Key(i)) << "keys not strictly ascending";
        }
        // For a listed page that the model does not hold, pins[page] adds an entry of 0, so
        // UseCount must be 0. The orphan loop later passes over such entries because the page is
        // in seen.
        ASSERT_EQ(page->UseCount, pins[page]) << "pin count of page " << page->PageNo;
      }
      // Find answers what the keys hold, listed or not, by either way of finding.
      for (int32_t no = -1, i = 0; no <= FLastPageNo + 1; ++no) {
        while (i < list.Count() && list.Key(i) < no) ++i;
        // The position i moves up with no, which works because the keys were just found ascending.
        // With keys 2 and 5, asking for 3 leaves i at key 5, so Find must give null.
        const TNVLPage* listed = i < list.Count() && list.Key(i) == no ? list.PageAt(i) : nullptr;
        ASSERT_EQ(list.Find(no), listed) << "page " << no;
      }
    };
    const nvl::TNVLSortedPageList& cache = FStore.GetCacheList();
    checkList(cache);
    int32_t unpinned = 0;
    for (int32_t i = 0; i < cache.Count(); ++i) {
      if (cache.PageAt(i)->UseCount > 0) continue;
      ++unpinned;
      ASSERT_FALSE(cache.PageAt(i)->IsDirty) << "unpinned dirty page in the cache";
    }
    // Pinned pages do not count against the limit here: with a limit of 2, a cache of five pages
    // passes if three of them are pinned.
    ASSERT_LE(unpinned, FStore.GetCacheLimit());
    ASSERT_EQ(FStore.GetPinnedCachePageCount(), cache.Count() - unpinned);
    for (int32_t s = 0; s < FStore.GetSessionCount(); ++s) {
      const nvl::TNVLPageManagerSession& session = FStore.GetSession(s);
      checkList(*session.DirtyPages);
      for (int32_t i = 0; i < session.DirtyPages->Count(); ++i) {
        const TNVLPage* page = session.DirtyPages->PageAt(i);
        ASSERT_TRUE(page->IsDirty);
        const TNVLPage* cached = cache.Find(page->PageNo);
        // Another session may have its own cached copy of the committed version. The session that
        // changed the page must not, or a get could return the copy without the change.
        ASSERT_TRUE(!cached || cached->SessionID != session.SessionID)
            << "page " << page->PageNo << " both cached and dirty for session " << session.SessionID;
      }
    }
    for (auto& [id, model] : FModel) {
      int32_t index;
      // While a session holds pins, a changed page may still be in the cache or be an orphan, so
      // the dirty list is compared with the model only once nothing is held.
      if (!model.held.empty() || !FStore.FindSession(id, index)) continue;
      const nvl::TNVLSortedPageList& dirty = *FStore.GetSession(index).DirtyPages;
      ASSERT_EQ(dirty.Count(), static_cast<int32_t>(model.changed.size())) << "dirty pages of session " << id;
      for (auto& [no, value] : model.changed) ASSERT_NE(dirty.Find(no), nullptr) << "page " << no;
    }
    int32_t orphans = 0;
    for (auto& [page, count] : pins) {
      if (seen.count(page)) continue;
      ++orphans;
      ASSERT_EQ(page->PageList, nullptr) << "held page in no list";
      ASSERT_EQ(page->UseCount, count);
    }
    ASSERT_EQ(FStore.GetOrphanCount(), orphans);
    for (auto& [no, value] : FCommitted) {
      ASSERT_TRUE(FStore.Holds(no));
      ASSERT_EQ(vcl::LoadLEI32(FStore.Stored(no).data() + FStore.GetHeaderSize()), value) << "stored page " << no;
    }
  }

 private:
  int32_t Pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(FRandom); }
  // Values start at 1 and do not repeat, so a page from the wrong session or commit cannot match
  // by chance.
  int32_t NextValue() { return ++FLastValue; }
  static int32_t ValueOf(const TNVLPage* page) { return vcl::LoadLEI32(page->GetPageData()); }
  static void Write(TNVLPage* page, int32_t value) {
    vcl::StoreLEI32(page->GetPageData(), value);
    page->IsDirty = true;
  }
  bool RemovingByAnyone(int32_t no) {
    for (auto& [id, model] : FModel)
      if (model.removing.count(no)) return true;
    return false;
  }

  void Get(int32_t id, TSessionModel& me) {
    std::vector<int32_t> visible;
    for (auto& [no, value] : FCommitted)
      if (!RemovingByAnyone(no)) visible.push_back(no);
    visible.insert(visible.end(), me.added.begin(), me.added.end());
    if (visible.empty()) return;
    int32_t no = visible[static_cast<size_t>(Pick(static_cast<int32_t>(visible.size())))];
    // Next to a replaced copy that it still holds the session would see two
    // versions of one page; the engine's locks rule that out.
    for (TNVLPage* page : me.held)
      if (page->PageNo == no && !page->PageList) return;
    int32_t index;
    const TNVLPage* mine = FStore.FindSession(id, index) ? FStore.GetSession(index).DirtyPages->Find(no) : nullptr;
    const TNVLPage* cached = FStore.GetCacheList().Find(no);
    // Worked out before GetPage, which can change the lists and pin counts. A refusal is due when
    // the session has no changed copy of its own and the cached one is pinned by the other
    // session.
    bool conflict = !mine && cached && cached->UseCount > 0 && cached->SessionID != id;
    TNVLPage* page = nullptr;
    int32_t code = nvltest::CodeOf([&] { page = FStore.GetPage(id, no, Pick(2) ? kIndex : nvl::kPageTypeAny); });
    if (conflict) {
      ASSERT_EQ(code, 20090);
      return;
    }
    ASSERT_EQ(code, 0);
    me.held.push_back(page);
    auto it = me.changed.find(no);
    int32_t expected = it != me.changed.end() ? it->second : FCommitted.at(no);
    ASSERT_EQ(ValueOf(page), expected) << "session " << id << " page " << no;
  }

  void PinAgain(TSessionModel& me) {
    if (me.held.empty()) return;
    TNVLPage* page = me.held[static_cast<size_t>(Pick(static_cast<int32_t>(me.held.size())))];
    if (!page->PageList) return;  // an orphan is no longer found by number
    int32_t before = page->UseCount;
    ASSERT_EQ(FStore.GetPage(page->SessionID, page->PageNo, kIndex), page);
    ASSERT_EQ(page->UseCount, before + 1);
    me.held.push_back(page);
  }

  void Unpin(TSessionModel& me) {
    if (me.held.empty()) return;
    auto at = me.held.begin() + Pick(static_cast<int32_t>(me.held.size()));
    TNVLPage* page = *at;
    // The entry is erased before the put, since PutPage may free the page and the model must not
    // keep a dead pointer.
    me.held.erase(at);
    FStore.PutPage(page);
  }

  // A session commits or rolls back with all its pages put back.
  void PutAllBack(TSessionModel& me) {
    for (TNVLPage* page : me.held) FStore.PutPage(page);
    me.held.clear();
  }

  void Change(TSessionModel& me) {
    if (me.held.empty()) return;
    TNVLPage* page = me.held[static_cast<size_t>(Pick(static_cast<int32_t>(me.held.size())))];
    // A copy replaced by another session's commit is stale; the engine's locks keep
    // sessions from changing it.
    if (!page->PageList) return;
    int32_t value = NextValue();
    Write(page, value);
    me.changed[page->PageNo] = value;
  }

  void Add(int32_t id, TSessionModel& me) {
    TNVLPage* page = FStore.AddPage(id, kIndex);
    FLastPageNo = std::max(FLastPageNo, page->PageNo);
    ASSERT_FALSE(FCommitted.count(page->PageNo));
    int32_t value = NextValue();
    Write(page, value);
    me.changed[page->PageNo] = value;
    me.added.insert(page->PageNo);
    me.held.push_back(page);
  }

  // Only a committed page that no session holds or changes may be freed.
  void Remove(int32_t id, TSessionModel& me) {
    std::vector<int32_t> candidates;
    for (auto& [no, value] : FCommitted) {
      bool busy = RemovingByAnyone(no);
      for (auto& [other, model] : FModel) {
        busy = busy || model.changed.count(no);
        for (TNVLPage* page : model.held) busy = busy || page->PageNo == no;
      }
      if (!busy) candidates.push_back(no);
    }
    // With at least four candidates, three committed pages remain after this one, so frees cannot
    // empty the store.
    if (candidates.size() < 4) return;
    int32_t no = candidates[static_cast<size_t>(Pick(static_cast<int32_t>(candidates.size())))];
    FStore.RemovePage(id, no);
    me.removing.insert(no);
  }

  // Some commits fail at a write: the pages before it (in page number order) are
  // committed, the others stay changed.
  void Apply(int32_t id, TSessionModel& me) {
    PutAllBack(me);
    // 0 means no fault. With changes pending, one commit in four fails at a write between the
    // first and the last: for five changed pages failAt lies in 1 to 5.
    auto failAt = static_cast<int32_t>(me.changed.empty() || Pick(4) ? 0 : 1 + Pick(static_cast<int32_t>(me.changed.size())));
    FStore.FailWriteAt(failAt);
    int32_t code = nvltest::CodeOf([&] { FStore.ApplyChanges(id); });
    FStore.FailWriteAt(0);
    ASSERT_EQ(code, failAt ? nvltest::kInjectedFaultCode : 0);
    // Noted frees count as done even if a write failed. Otherwise Add would trip over a freed
    // number that the store hands out again.
    for (int32_t no : me.removing) FCommitted.erase(no);
    me.removing.clear();
    int32_t written = failAt ? failAt - 1 : static_cast<int32_t>(me.changed.size());
    // The map runs in page number order, the order of the writes. With pages 4, 7 and 9 changed
    // and failAt 3, written is 2: pages 4 and 7 become committed and 9 stays changed.
    for (auto it = me.changed.begin(); it != me.changed.end() && written-- > 0;) {
      FCommitted[it->first] = it->second;
      me.added.erase(it->first);
      it = me.changed.erase(it);
    }
  }

  void Cancel(int32_t id, TSessionModel& me) {
    PutAllBack(me);
    FStore.CancelChanges(id);
    // Runs before the sets are cleared. Pages that a half-failed commit did write have left added,
    // so they are expected to remain stored.
    for (int32_t no : me.added) ASSERT_FALSE(FStore.Holds(no)) << "added page " << no << " not returned";
    me.changed.clear();
    me.added.clear();
    me.removing.clear();
  }

  std::mt19937 FRandom;
  TTestPageStore FStore;
  std::map<int32_t, TSessionModel> FModel;
  std::map<int32_t, int32_t> FCommitted;
  int32_t FLastValue = 0;
  int32_t FLastPageNo = 0;  // the highest page number handed out
};

TEST(PageManagerSequence, InvariantsHoldAfterEveryCall) {
  int32_t allocated = nvl::MemoryManager->TotalAllocated();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    {
      // Small limits of 1 to 6 force evictions, and even seeds use the index: seed 4 gives limit 5
      // with the index, seed 7 limit 2 without it.
      PageSequence sequence(seed, 1 + static_cast<int32_t>(seed % 6), seed % 2 == 0);
      for (int step = 0; step < 2000; ++step) {
        sequence.Step();
        // An ASSERT returns only from the helper or lambda it stands in, so the loop has to ask
        // for a failure itself.
        if (::testing::Test::HasFatalFailure()) return;
        sequence.Check();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    ASSERT_EQ(nvl::MemoryManager->TotalAllocated(), allocated) << "pages leaked";
  }
}

}  // namespace
