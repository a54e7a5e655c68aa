// A data set over one table of its database: the smallest descendant of the
// engine's data set, whose handle is a local cursor opened on TableName (or
// the external cursor it was given).
#pragma once

#include <memory>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvltest {

// A local cursor that can be told to hand out no BLOB streams or to fail
// storing them.
class TSwitchableCursor : public nvl::TNVLLocalCursor {
 public:
  vcl::TStream* InternalCreateBlobStream(bool isInsert, bool isEdit, int32_t fieldNo,
                                         nvl::TNVLBLOBOpenMode mode, bool isBrowse) override {
    if (NoBlobStreams) return nullptr;
    return nvl::TNVLLocalCursor::InternalCreateBlobStream(isInsert, isEdit, fieldNo, mode, isBrowse);
  }
  void InternalCloseBLOB(int32_t fieldNo) override {
    nvl::TNVLLocalCursor::InternalCloseBLOB(fieldNo);
    if (FailBlobStore) throw nvl::ENVLException(99200, "Storing the BLOB failed");
  }
  bool NoBlobStreams = false;
  bool FailBlobStore = false;
};

class TTestTable : public nvl::TNVLDataSet {
 public:
  explicit TTestTable(vcl::TComponent* owner = nullptr) : nvl::TNVLDataSet(owner) {}

  std::string TableName;
  std::string IndexName;
  int32_t HandlesMade = 0;
  // A record count to report instead of the cursor's (-1: the cursor's).
  int64_t ForcedRecordCount = -1;
  int64_t RecordCount() override {
    return ForcedRecordCount >= 0 ? ForcedRecordCount : TNVLDataSet::RecordCount();
  }
  TSwitchableCursor* Switches() const { return dynamic_cast<TSwitchableCursor*>(Handle()); }
  // Persistent fields: one per definition, then the calculated ones the test
  // adds.
  void CreatePersistentFields() {
    FieldDefs().Update();
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) FieldDefs()[i]->CreateField(this);
  }

 protected:
  nvl::TNVLCursor* CreateHandle() override {
    if (ExternalCursor()) return ExternalCursor();
    auto cursor = std::make_unique<TSwitchableCursor>();
    cursor->Session = GetDBHandle();
    cursor->TableName = TableName;
    cursor->InMemory = InMemory();
    cursor->ReadOnly = ReadOnly();
    nvl::TNVLFieldDefs f;
    nvl::TNVLIndexDefs i;
    nvl::TNVLConstraintDefs c;
    cursor->OpenTableByFieldDefs(f, i, c);
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    ++HandlesMade;
    return cursor.release();
  }
};

}  // namespace nvltest
