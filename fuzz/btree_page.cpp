// Loads arbitrary bytes as the pages of a B-tree and runs the searches, the
// position walks and the integrity check over them. Damage must end in an
// engine error, never in a crash, an over-read or a loop. A tree that passes
// the integrity check must take an insertion and a deletion and pass it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/types/NVLBase.h"
#include "platform/rtl/Endian.h"
#include "tests/nivoladb/storage/TestPageStore.h"

namespace {

constexpr int32_t kSession = 1;
constexpr uint16_t kPageSize = 256;
constexpr uint16_t kHeaderSize = nvl::kDiskPageHeaderSize;

// A table of an int32 column and an 8-character column indexed by its first
// three characters; no record can be read, so full-key comparisons raise.
class TFuzzTable : public nvl::TNVLRecordKeySource {
 public:
  TFuzzTable() {
    Add("N", nvl::bftSignedInt32, 0);
    Add("S", nvl::bftChar, 8);
    Add("W", nvl::bftWideChar, 2);
    Defs.RecalcFieldOffsets();
  }
  nvl::TNVLFieldDefs* GetKeyFieldDefs() override { return &Defs; }
  int32_t GetKeyRecordBufferSize() override { return Defs.GetMemoryRecordBufferSize(); }
  bool ReadKeyRecord(int32_t, const nvl::TNVLPageItemID&, uint8_t*) override { return false; }

  nvl::TNVLFieldDefs Defs;

 private:
  void Add(const char* name, nvl::TNVLBaseFieldType type, int32_t size) {
    nvl::TNVLFieldDef* f = Defs.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
  }
};

template <class F>
bool Run(F&& f) {
  try {
    f();
    return true;
  } catch (const nvl::ENVLException&) {
    return false;
  }
}

bool Check(nvl::TNVLBTreePage& proto) {
  return Run([&] {
    nvl::TNVLBTreePagePtr root = proto.GetIndexPage(kSession, 0);
    nvl::TNVLKeyPath path;
    root->CheckIntegrity(kSession, path);
    proto.PutIndexPage(root);
  });
}

void Exercise(nvl::TNVLBTreeKeyRef& keyRef, nvltest::TTestPageStore& store, const uint8_t* key,
              const uint8_t* reference) {
  nvl::TNVLBTreePage proto(&store, &keyRef);
  const bool sound = Check(proto);
  for (nvl::TNVLSearchCondition c : {nvl::scNone, nvl::scEqual, nvl::scLower, nvl::scGreater, nvl::scLowerEqual,
                                     nvl::scGreaterEqual})
    for (bool first : {true, false})
      Run([&] {
        nvl::TNVLBTreePagePtr root = proto.GetIndexPage(kSession, 0);
        nvl::TNVLKeyPath path;
        root->FindByCondition(kSession, first, c == nvl::scNone ? nullptr : key, c, path);
        proto.PutIndexPage(root);
      });
  bool present = true;
  Run([&] {
    nvl::TNVLBTreePagePtr root = proto.GetIndexPage(kSession, 0);
    nvl::TNVLKeyPath path;
    present = root->FindEntry(kSession, key, reference, path);
    path.Clear();
    root->GetFirstPosition(kSession, path);
    path.Clear();
    root->GetLastPosition(kSession, path);
    proto.PutIndexPage(root);
  });
  // An entry equal in key and reference to one in the tree is no valid
  // insertion: record ids and page numbers are unique in their trees.
  if (!sound || present) return;
  Run([&] {
    nvl::TNVLBTreePagePtr root = proto.GetIndexPage(kSession, 0);
    nvl::TNVLKeyPath path;
    root->InsertLeafEntry(kSession, key, reference, path);
    proto.PutIndexPage(root);
  });
  if (!Check(proto)) std::abort();
  Run([&] {
    nvl::TNVLBTreePagePtr root = proto.GetIndexPage(kSession, 0);
    nvl::TNVLKeyPath path;
    root->DeleteLeafEntry(kSession, key, reference, path);
    proto.PutIndexPage(root);
  });
  if (!Check(proto)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: the kind of key and the number of pages (1 to 4); then the data
  // areas of the pages, page 0 the root; the bytes past them give the key and
  // the reference searched for.
  if (size < 1) return 0;
  const bool pageKeys = (data[0] & 1) == 0;
  const int32_t pages = 1 + (data[0] >> 1) % 4;
  const size_t dataSize = kPageSize - kHeaderSize;
  data++;
  size--;
  nvltest::TTestPageStore store(kPageSize, kHeaderSize, 8);
  for (int32_t p = 0; p < pages; ++p) {
    std::vector<uint8_t> page(kPageSize, 0);
    std::memcpy(page.data(), "NVLP", 4);
    vcl::StoreLE16(page.data() + nvl::kPageHeaderTypeOffset, nvl::kPageTypeTableIndex);
    const size_t take = size < dataSize ? size : dataSize;
    if (take) std::memcpy(page.data() + kHeaderSize, data, take);
    data += take;
    size -= take;
    store.Store(p, page);
  }
  uint8_t key[64] = {}, reference[8] = {};
  std::memcpy(key, data, size < sizeof key ? size : sizeof key);
  if (size > sizeof key) std::memcpy(reference, data + sizeof key, size - sizeof key < 8 ? size - sizeof key : 8);

  if (pageKeys) {
    nvl::TNVLPageKeyRef keyRef;
    Exercise(keyRef, store, key, reference);
    nvl::TNVLBTreeRecordPageIndex index(&store);
    index.MaxRecordsPerPage = 3;
    index.OpenIndex(0);
    Run([&] {
      nvl::TNVLKeyPath path;
      if (index.GetFirstPosition(kSession, path))
        for (int32_t i = 0; i < 200 && index.GetNextPosition(kSession, path); ++i) index.GetPageValue(kSession, path);
    });
    Run([&] {
      int32_t pageNo;
      index.FindPageForNewRecord(kSession, pageNo);
    });
    Run([&] {
      int32_t pageNo, indexOnPage;
      index.GetRecordByRecNo(kSession, 5, pageNo, indexOnPage);
    });
  } else {
    TFuzzTable table;
    nvl::TNVLIndexDef def;
    def.SetColumnCount(3);
    def.GetIndexColumn(0)->FieldName = "N";
    def.GetIndexColumn(0)->MaxIndexedSize = 100;
    def.GetIndexColumn(1)->FieldName = "S";
    def.GetIndexColumn(1)->MaxIndexedSize = 3;
    def.GetIndexColumn(1)->CaseInsensitive = true;
    def.GetIndexColumn(2)->FieldName = "W";
    def.GetIndexColumn(2)->MaxIndexedSize = 100;
    def.GetIndexColumn(2)->Descending = true;
    nvl::TNVLRecordKeyRef keyRef;
    keyRef.Assign(def, &table);
    keyRef.ReferenceSize = 6;
    Exercise(keyRef, store, key, reference);
  }
  store.CancelChanges(kSession);
  return 0;
}
