// The table component: properties, the cursor, the structure and the table
// operations.
#include "nivoladb/components/NVLMain.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

namespace {
[[noreturn]] void Pending() {
  throw vcl::Exception("This table operation is not available yet");
}
}  // namespace

TNVLTable::TNVLTable(vcl::TComponent* owner)
    : TNVLDataSet(owner), FMasterLink(std::make_unique<vcl::TMasterDataLink>(this)) {}
TNVLTable::~TNVLTable() = default;

void TNVLTable::SetTableName(const std::string& value) { FTableName = value; }
void TNVLTable::SetTemporary(bool value) { FTemporary = value; }
bool TNVLTable::GetTableExists() { Pending(); }
bool TNVLTable::CheckedTableExists() { Pending(); }
void TNVLTable::CheckBlankTableName() { Pending(); }
void TNVLTable::InitFieldDefs() { Pending(); }
void TNVLTable::UpdateIndexDefs() { Pending(); }
void TNVLTable::DataEvent(vcl::TDataEvent event, intptr_t info) { TNVLDataSet::DataEvent(event, info); }
void TNVLTable::DefChanged(vcl::TObject*) { StoreDefs = true; }
void TNVLTable::CreateTable() { Pending(); }
void TNVLTable::DeleteTable() { Pending(); }
void TNVLTable::EmptyTable() { Pending(); }
void TNVLTable::RenameTable(const std::string&) { Pending(); }
void TNVLTable::RenameField(const std::string&, const std::string&) { Pending(); }
void TNVLTable::AddIndex(const std::string&, const std::string&, vcl::TIndexOptions, const std::string&,
                         const std::string&) {
  Pending();
}
void TNVLTable::DeleteIndex(const std::string&) { Pending(); }
void TNVLTable::DeleteAllIndexes() { Pending(); }
std::string TNVLTable::FindOrCreateIndex(vcl::TStringList&, const vcl::TStringList&, const vcl::TStringList&,
                                         bool&) {
  Pending();
}
void TNVLTable::ApplyDistinct(vcl::TStringList&, const vcl::TStringList&, const vcl::TStringList&) { Pending(); }
int64_t TNVLTable::LastAutoincValue(int32_t) { Pending(); }
int64_t TNVLTable::LastAutoincValue(const std::string&) { Pending(); }
TNVLCursor* TNVLTable::GetHandle() { Pending(); }
TNVLCursor* TNVLTable::CreateHandle() { Pending(); }
void TNVLTable::DestroyHandle() { TNVLDataSet::DestroyHandle(); }
void TNVLTable::PrepareCursor() {}
void TNVLTable::AutoCorrectFieldDefs() { Pending(); }
void TNVLTable::AutoCorrectAdvFieldDefs() { Pending(); }
void TNVLTable::CheckAdvFieldDefs() { Pending(); }

}  // namespace nvl
