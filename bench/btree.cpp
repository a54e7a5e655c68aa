// One B-tree of a record index over the MEMORY page store against SQLite (an
// in-memory database, one table with an index on the key column, prepared
// statements, one transaction) and std::multimap: 1,000,000 random keys
// inserted, 1,000,000 point lookups, one full ordered scan. Integer keys (32-bit)
// and 16-character case-insensitive 8-bit text keys (the engine's collation
// against SQLite's NOCASE).
//
// The engine's side is a bare tree: no table, no record store, no cursor, while
// SQLite's side is a table with an index reached through SQL. Insert and scan
// therefore measure different amounts of work; the point lookup is the
// like-for-like case. The scan reads every entry's key (copied out of the
// page), as SQLite's returns every row's key.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/storage/NVLMemEngine.h"
#include "nivoladb/types/NVLBase.h"
#include "platform/rtl/Endian.h"
#include "platform/win/Locale.h"

namespace {

// Races three ordered stores over identical generated keys, each driven by one shared runner that
// inserts, looks up and scans under separate clocks. The key and probe vectors are built once and
// shared through Data(). On the engine's side a value is written into a record buffer, turned into
// a short key and handed to the root page, which is fetched before each operation and put back
// after it. The engine's tree and the SQLite database are created inside the insert phase and
// reused by the next two, so the phases depend on running in that order.
constexpr int32_t kSession = 1;
constexpr int32_t kKeys = 1000000;

// Gives the key reference field definitions and a buffer size, nothing more. ReadKeyRecord reports
// failure and leaves the buffer untouched, because no stored records stand behind the tree's
// references.
class TBenchTable : public nvl::TNVLRecordKeySource {
 public:
  nvl::TNVLFieldDefs* GetKeyFieldDefs() override { return &Defs; }
  int32_t GetKeyRecordBufferSize() override { return Defs.GetMemoryRecordBufferSize(); }
  bool ReadKeyRecord(int32_t, const nvl::TNVLPageItemID&, uint8_t*) override { return false; }
  nvl::TNVLFieldDefs Defs;
};

// The generator's unsigned output is cast to signed, so negative keys occur too. Duplicates are
// kept: a million draws from 2^32 values give roughly 116 equal pairs, so the stores must accept
// repeated keys.
std::vector<int32_t> IntKeys(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> keys(kKeys);
  for (auto& k : keys) k = static_cast<int32_t>(rng());
  return keys;
}

std::vector<std::string> TextKeys(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys(kKeys);
  for (auto& k : keys) {
    k.resize(16);
    for (auto& c : k) {
      // Values 0 to 25 give 'a' to 'z' and 26 to 51 give 'A' to 'Z'; 27, for example, becomes 'A'
      // + 1 = 'B'. The mixed case gives the case-insensitive comparisons something to fold.
      const uint32_t r = rng() % 52;
      c = static_cast<char>(r < 26 ? 'a' + r : 'A' + r - 26);
    }
  }
  return keys;
}

// The engine's tree, keys made from record buffers of a one-column table.
class TEngineTree {
 public:
  explicit TEngineTree(bool text) : FText(text) {
    nvl::TNVLFieldDef* f = FTable.Defs.AddCreated();
    f->SetName("K");
    if (text)
      f->SetFieldDefDataType(nvl::bftChar, 16);
    else
      f->SetFieldDefDataType(nvl::bftSignedInt32, 0);
    // MakeKey writes at the field's MemoryOffset and FRecord is sized from these definitions, so
    // the offsets are settled before either is used.
    FTable.Defs.RecalcFieldOffsets();
    nvl::TNVLIndexDef index;
    index.SetColumnCount(1);
    index.GetIndexColumn(0)->FieldName.assign(1, 'K');
    index.GetIndexColumn(0)->CaseInsensitive = text;
    index.GetIndexColumn(0)->MaxIndexedSize = 1000;
    FKeyRef.Assign(index, &FTable);
    // Must match the 6-byte array into which Insert stores the page item id.
    FKeyRef.ReferenceSize = 6;
    FProto = std::make_unique<nvl::TNVLBTreePage>(&FStore, &FKeyRef);
    // The prototype page serves as the factory through which all other pages are added, fetched
    // and put back. Only the root's number is kept, and each later operation starts from it, so
    // the root has to keep that number while the tree grows.
    nvl::TNVLBTreePagePtr root = FProto->AddIndexPage(kSession);
    root->InitAsRoot();
    FRoot = root->GetPageNo();
    FProto->PutIndexPage(root);
    FRecord.resize(static_cast<size_t>(FTable.Defs.GetMemoryRecordBufferSize()));
    FKey.resize(static_cast<size_t>(FKeyRef.ShortKeySize));
  }

  // Returns a pointer into FKey, so the result lasts until the next MakeKey or Scan, both of which
  // overwrite that buffer. Only the vector selected by FText is read.
  const uint8_t* MakeKey(int32_t i, const std::vector<int32_t>* ints, const std::vector<std::string>* texts) {
    uint8_t* field = FRecord.data() + FTable.Defs.GetDef(0)->MemoryOffset;
    // Text copies 17 bytes: the 16 characters and the terminating zero that c_str() provides.
    // Integers are stored little-endian.
    if (FText)
      std::memcpy(field, (*texts)[static_cast<size_t>(i)].c_str(), 17);
    else
      vcl::StoreLEI32(field, (*ints)[static_cast<size_t>(i)]);
    FKeyRef.MakeShortKeyFromRecordBuffer(FRecord.data(), FKey.data());
    return FKey.data();
  }

  void Insert(const uint8_t* key, int32_t i) {
    uint8_t ref[6];
    // Makes up a distinct reference from the insertion number, 64 items to a page: i = 130 gives
    // page 2, item 2.
    nvl::TNVLPageItemID{i / 64, static_cast<uint16_t>(i % 64)}.Store(ref);
    nvl::TNVLKeyPath path;
    nvl::TNVLBTreePagePtr root = FProto->GetIndexPage(kSession, FRoot);
    root->InsertLeafEntry(kSession, key, ref, path);
    FProto->PutIndexPage(root);
  }

  bool Find(const uint8_t* key) {
    nvl::TNVLKeyPath path;
    nvl::TNVLBTreePagePtr root = FProto->GetIndexPage(kSession, FRoot);
    // The result is held in a local so that the root page can be handed back before returning,
    // whether or not the key was found.
    const bool found = root->FindByCondition(kSession, true, key, nvl::scEqual, path);
    FProto->PutIndexPage(root);
    return found;
  }

  // Every entry in key order, along the leaf level.
  int64_t Scan() {
    int64_t sum = 0;
    nvl::TNVLBTreePagePtr page = FProto->GetIndexPage(kSession, FRoot);
    // Follows child 0 on each level down to the leftmost leaf. The child is fetched before its
    // parent is put back, because its number is read from the parent. A tree that is still a
    // single leaf skips the loop.
    while (!page->GetIsLeaf()) {
      nvl::TNVLBTreePagePtr child = FProto->GetIndexPage(kSession, page->GetChildPageNo(0));
      FProto->PutIndexPage(page);
      page = std::move(child);
    }
    for (;;) {
      const size_t keySize = page->GetKeyPrefixSize();
      for (int32_t i = 0; i < page->GetEntryCount(); ++i) {
        // The copy is capped at FKey's size, so a longer key prefix on the page cannot overrun the
        // buffer.
        std::memcpy(FKey.data(), page->GetPKey(i), std::min(keySize, FKey.size()));
        sum += FKey[0] + page->GetPReference(i)[0];
      }
      // The right neighbour's number is read while the page is still held; -1 marks the last leaf.
      const int32_t next = page->GetRightPageNo();
      FProto->PutIndexPage(page);
      if (next == -1) break;
      page = FProto->GetIndexPage(kSession, next);
    }
    return sum;
  }

  void Commit() { FStore.ApplyChanges(kSession); }

 private:
  bool FText;
  nvl::TNVLMemoryPageManager FStore;
  TBenchTable FTable;
  nvl::TNVLRecordKeyRef FKeyRef;
  // Built with pointers to FStore and FKeyRef, and FKeyRef in turn was assigned the address of
  // FTable. Members are destroyed in reverse order of declaration, so this one must stay below
  // those three.
  std::unique_ptr<nvl::TNVLBTreePage> FProto;
  int32_t FRoot = -1;
  std::vector<uint8_t> FRecord, FKey;
};

class TSQLite {
 public:
  explicit TSQLite(bool text) : FText(text) {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    // The collation belongs to the column, so the index, the equality test and ORDER BY all use it
    // without naming it.
    Exec(text ? "CREATE TABLE t(k TEXT COLLATE NOCASE, v INTEGER)" : "CREATE TABLE t(k INTEGER, v INTEGER)");
    // Created while the table is empty, so every insert pays for index upkeep, as inserts into the
    // engine's tree do. Indexing after the load would measure a bulk build instead.
    Exec("CREATE INDEX t_k ON t(k)");
    sqlite3_prepare_v2(FDb, "INSERT INTO t(k, v) VALUES(?, ?)", -1, &FInsert, nullptr);
    sqlite3_prepare_v2(FDb, "SELECT rowid FROM t WHERE k = ? LIMIT 1", -1, &FFind, nullptr);
    // Selects only the indexed column, so SQLite can answer from the index without visiting table
    // rows.
    sqlite3_prepare_v2(FDb, "SELECT k FROM t ORDER BY k", -1, &FScan, nullptr);
  }
  // Statements are finalized first, since sqlite3_close refuses to close a connection that still
  // has some.
  ~TSQLite() {
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FFind);
    sqlite3_finalize(FScan);
    sqlite3_close(FDb);
  }
  void Exec(const char* sql) { sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr); }
  void Bind(sqlite3_stmt* s, int32_t i, const std::vector<int32_t>* ints, const std::vector<std::string>* texts) {
    // SQLITE_STATIC makes SQLite use the caller's text without copying it, so the string must stay
    // unchanged while bound. The vectors come from Data() and are not modified after they are
    // built.
    if (FText)
      sqlite3_bind_text(s, 1, (*texts)[static_cast<size_t>(i)].c_str(), 16, SQLITE_STATIC);
    else
      sqlite3_bind_int(s, 1, (*ints)[static_cast<size_t>(i)]);
  }
  void Insert(int32_t i, const std::vector<int32_t>* ints, const std::vector<std::string>* texts) {
    Bind(FInsert, i, ints, texts);
    sqlite3_bind_int(FInsert, 2, i);
    sqlite3_step(FInsert);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(FInsert);
  }
  bool Find(int32_t i, const std::vector<int32_t>* ints, const std::vector<std::string>* texts) {
    Bind(FFind, i, ints, texts);
    // One step decides: a row means a match, and LIMIT 1 leaves nothing more to fetch.
    const bool found = sqlite3_step(FFind) == SQLITE_ROW;
    sqlite3_reset(FFind);
    return found;
  }
  int64_t Scan() {
    int64_t n = 0;
    while (sqlite3_step(FScan) == SQLITE_ROW) n += sqlite3_column_bytes(FScan, 0);
    sqlite3_reset(FScan);
    return n;
  }

 private:
  bool FText;
  sqlite3* FDb = nullptr;
  sqlite3_stmt *FInsert = nullptr, *FFind = nullptr, *FScan = nullptr;
};

// The multimap peer compares text case-insensitively in ASCII, as NOCASE does.
struct TNoCase {
  // Keys that differ only in case are equivalent: for "Ab" and "aB" neither is less, so find may
  // return an entry with either spelling.
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct TData {
  std::vector<int32_t> Ints = IntKeys(1), IntProbes;
  std::vector<std::string> Texts = TextKeys(2), TextProbes;
  // The default member initialisers have filled Ints and Texts before this body runs, so probes
  // can be drawn from them.
  TData() {
    // Lookups of keys that are in the tree, in another order.
    std::mt19937 rng(3);
    IntProbes.resize(kKeys);
    TextProbes.resize(kKeys);
    for (int32_t i = 0; i < kKeys; ++i) {
      // Drawn with replacement: some keys are probed several times and about 37% never, but each
      // probe is a key that was inserted.
      const size_t j = rng() % kKeys;
      IntProbes[static_cast<size_t>(i)] = Ints[j];
      TextProbes[static_cast<size_t>(i)] = Texts[j];
    }
  }
};

TData& Data() {
  // Built on the first call, which every benchmark makes before entering Phases, so key generation
  // is not timed.
  static TData data;
  return data;
}

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point a, TClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Each run does the whole work once and reports the seconds of its three
// phases; the benchmark's own time is their sum.
template <class Insert, class Find, class Scan>
void Phases(benchmark::State& state, Insert insert, Find find, Scan scan) {
  for (auto _ : state) {
    const auto t0 = TClock::now();
    insert();
    const auto t1 = TClock::now();
    int64_t found = 0;
    // Each hit adds 1, so the total must equal kKeys; the check after the timings turns any miss
    // into a reported error.
    for (int32_t i = 0; i < kKeys; ++i) found += find(i);
    const auto t2 = TClock::now();
    benchmark::DoNotOptimize(scan());
    const auto t3 = TClock::now();
    state.SetIterationTime(Seconds(t0, t3));
    // The counters are overwritten on every iteration. With the single iteration registered below
    // they describe that one run.
    state.counters["insert_s"] = Seconds(t0, t1);
    state.counters["lookup_s"] = Seconds(t1, t2);
    state.counters["scan_s"] = Seconds(t2, t3);
    if (found != kKeys) state.SkipWithError("a key was not found");
  }
}

void Engine(benchmark::State& state, bool text) {
  TData& d = Data();
  std::unique_ptr<TEngineTree> tree;
  Phases(
      state,
      [&] {
        // Construction is counted in insert_s, and so is the Commit after the loop, just as table
        // creation and COMMIT are for SQLite.
        tree = std::make_unique<TEngineTree>(text);
        for (int32_t i = 0; i < kKeys; ++i) tree->Insert(tree->MakeKey(i, &d.Ints, &d.Texts), i);
        tree->Commit();
      },
      [&](int32_t i) { return tree->Find(tree->MakeKey(i, &d.IntProbes, &d.TextProbes)); },
      [&] { return tree->Scan(); });
}

void SQLite(benchmark::State& state, bool text) {
  TData& d = Data();
  std::unique_ptr<TSQLite> db;
  Phases(
      state,
      [&] {
        db = std::make_unique<TSQLite>(text);
        // Without an explicit transaction SQLite would commit after every INSERT.
        db->Exec("BEGIN");
        for (int32_t i = 0; i < kKeys; ++i) db->Insert(i, &d.Ints, &d.Texts);
        db->Exec("COMMIT");
      },
      [&](int32_t i) { return db->Find(i, &d.IntProbes, &d.TextProbes); }, [&] { return db->Scan(); });
}

// The std::multimap peer over one kind of key: build, probes, ordered walk.
template <class TMap>
void MultimapPhases(benchmark::State& state, const std::vector<typename TMap::key_type>& keys,
                    const std::vector<typename TMap::key_type>& probes) {
  TMap m;
  Phases(
      state,
      [&] {
        m.clear();
        for (int32_t i = 0; i < kKeys; ++i) m.emplace(keys[static_cast<size_t>(i)], i);
      },
      [&](int32_t i) { return m.find(probes[static_cast<size_t>(i)]) != m.end(); },
      [&] {
        int64_t sum = 0;
        for (const auto& [k, v] : m) sum += v;
        return sum;
      });
}

void MultimapInt(benchmark::State& state) {
  TData& d = Data();
  MultimapPhases<std::multimap<int32_t, int32_t>>(state, d.Ints, d.IntProbes);
}

void MultimapText(benchmark::State& state) {
  TData& d = Data();
  MultimapPhases<std::multimap<std::string, int32_t, TNoCase>>(state, d.Texts, d.TextProbes);
}

// UseManualTime reports the time set in Phases, and Iterations(1) stops the library from repeating
// the million-key load to refine its estimate.
BENCHMARK_CAPTURE(Engine, Int32, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLite, Int32, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MultimapInt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, Text16NoCase, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLite, Text16NoCase, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MultimapText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
