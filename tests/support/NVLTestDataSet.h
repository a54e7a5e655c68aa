// A data set over one table of its database: the smallest descendant of the
// engine's data set, whose handle is a local cursor opened on TableName (or
// the external cursor it was given).
#pragma once

#include <memory>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"

namespace nvltest {

class TTestTable : public nvl::TNVLDataSet {
 public:
  explicit TTestTable(vcl::TComponent* owner = nullptr) : nvl::TNVLDataSet(owner) {}

  std::string TableName;
  std::string IndexName;
  int32_t HandlesMade = 0;

 protected:
  nvl::TNVLCursor* CreateHandle() override {
    if (ExternalCursor()) return ExternalCursor();
    auto cursor = std::make_unique<nvl::TNVLLocalCursor>();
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
