// A table for B-tree tests: field definitions, records in memory addressed by
// record id, and the record key reference of one index over them.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/types/NVLBase.h"
#include "platform/rtl/Endian.h"

namespace nvltest {

// One column of an index to build. The order of these in the vector given to MakeKeyRef is the
// order of the columns in the key.
struct TIndexColumnSpec {
  std::string Field;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 1 << 20;  // not shortened
};

// Keeps whole record buffers laid out by Defs, with a null bit per field from byte 0 and field
// data at each MemoryOffset. Add all fields before making records, since a later field changes the
// buffer size and may move offsets.
class TTestTable : public nvl::TNVLRecordKeySource {
 public:
  void AddField(const std::string& name, nvl::TNVLBaseFieldType type, int32_t size = 0) {
    nvl::TNVLFieldDef* f = Defs.AddCreated();
    f->SetName(name);
    // The count already includes the new field, so ObjectIDs start at 1, while the fieldNo
    // arguments below start at 0.
    f->ObjectID = Defs.GetCount();
    f->SetFieldDefDataType(type, size);
    Defs.RecalcFieldOffsets();
  }

  std::vector<uint8_t> NewRecord() const {
    // All zero bytes mean that no null bit is set: each field starts as not null.
    return std::vector<uint8_t>(static_cast<size_t>(Defs.GetMemoryRecordBufferSize()), 0);
  }
  uint8_t* FieldData(std::vector<uint8_t>& record, int32_t fieldNo) const {
    return record.data() + Defs.GetDef(fieldNo)->MemoryOffset;
  }
  void SetNull(std::vector<uint8_t>& record, int32_t fieldNo, bool isNull = true) const {
    // Field 10 is bit 2 of byte 1. The field's data bytes are left as they were.
    uint8_t& b = record[static_cast<size_t>(fieldNo / 8)];
    if (isNull)
      b = static_cast<uint8_t>(b | (1 << (fieldNo % 8)));
    else
      b = static_cast<uint8_t>(b & ~(1 << (fieldNo % 8)));
  }

  // Stores a record under the next record id; returns the id.
  nvl::TNVLPageItemID Put(const std::vector<uint8_t>& record) {
    nvl::TNVLPageItemID id{FNextPage, FNextItem};
    // Item numbers run from 0 to 6, so the first id is page 1 item 0 and the eighth is page 2 item
    // 0. Few records are enough to get ids on several pages.
    if (++FNextItem == 7) {
      FNextItem = 0;
      ++FNextPage;
    }
    Records[Key(id)] = record;
    return id;
  }

  nvl::TNVLFieldDefs* GetKeyFieldDefs() override { return HasDefs ? &Defs : nullptr; }
  int32_t GetKeyRecordBufferSize() override { return Defs.GetMemoryRecordBufferSize(); }
  bool ReadKeyRecord(int32_t, const nvl::TNVLPageItemID& id, uint8_t* buffer) override {
    // Lookups that find nothing are counted too.
    ++RecordReads;
    auto it = Records.find(Key(id));
    if (it == Records.end()) return false;
    // The buffer must hold the full stored record, which is GetKeyRecordBufferSize bytes as long
    // as no field was added since.
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }

  std::unique_ptr<nvl::TNVLRecordKeyRef> MakeKeyRef(const std::vector<TIndexColumnSpec>& columns,
                                                    uint16_t referenceSize = 6) {
    nvl::TNVLIndexDef index;
    index.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      nvl::TNVLIndexColumn* c = index.GetIndexColumn(static_cast<int32_t>(i));
      c->FieldName = columns[i].Field;
      c->Descending = columns[i].Descending;
      c->CaseInsensitive = columns[i].CaseInsensitive;
      c->MaxIndexedSize = columns[i].MaxIndexedSize;
    }
    auto keyRef = std::make_unique<nvl::TNVLRecordKeyRef>();
    // The reference gets this table as its record source, so the table must stay alive while the
    // reference is used.
    keyRef->Assign(index, this);
    keyRef->ReferenceSize = referenceSize;
    return keyRef;
  }

  nvl::TNVLFieldDefs Defs;
  // Set to false to make GetKeyFieldDefs return null.
  bool HasDefs = true;
  std::map<int64_t, std::vector<uint8_t>> Records;
  int32_t RecordReads = 0;

 private:
  // Page 2 item 3 becomes 2 * 65536 + 3 = 131075, so the map is ordered by page, then item.
  static int64_t Key(const nvl::TNVLPageItemID& id) { return (static_cast<int64_t>(id.PageNo) << 16) | id.ItemNo; }
  int32_t FNextPage = 1;
  uint16_t FNextItem = 0;
};

// A copy of bytes in a page that the process may read but not write: a
// comparison that stores into a key it was given faults at once.
class TReadOnlyBytes {
 public:
  // The bytes must fit in 4096. The page is mapped writable, filled, and only then made read-only.
  explicit TReadOnlyBytes(const std::vector<uint8_t>& bytes) : FSize(4096) {
    FMem = static_cast<uint8_t*>(mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memcpy(FMem, bytes.data(), bytes.size());
    mprotect(FMem, FSize, PROT_READ);
  }
  ~TReadOnlyBytes() { munmap(FMem, FSize); }
  TReadOnlyBytes(const TReadOnlyBytes&) = delete;
  TReadOnlyBytes& operator=(const TReadOnlyBytes&) = delete;
  const uint8_t* data() const { return FMem; }

 private:
  uint8_t* FMem;
  size_t FSize;
};

}  // namespace nvltest
