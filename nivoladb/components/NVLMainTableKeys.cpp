// The table component's navigation by the current index: index selection,
// key buffers, key search, ranges, the master/detail link and the provider
// operations that report or use key fields.
#include "nivoladb/components/NVLMain.h"

namespace nvl {

namespace {
[[noreturn]] void Pending() {
  throw vcl::Exception("This table operation is not available yet");
}
}  // namespace

std::string TNVLTable::IndexName() const { return FFieldsIndex ? std::string() : FIndexSelection; }
void TNVLTable::SetIndexName(const std::string&) { Pending(); }
std::string TNVLTable::IndexFieldNames() const { return FFieldsIndex ? FIndexSelection : std::string(); }
void TNVLTable::SetIndexFieldNames(const std::string&) { Pending(); }
vcl::TField* TNVLTable::IndexFields(int32_t) { Pending(); }
void TNVLTable::SetIndexField(int32_t, vcl::TField*) { Pending(); }
uint8_t* TNVLTable::GetKeyBuffer(TNVLKeyIndex) { Pending(); }
uint8_t* TNVLTable::SetKeyBuffer(TNVLKeyIndex, bool) { Pending(); }
void TNVLTable::PostKeyBuffer(bool) { Pending(); }
void TNVLTable::CheckSetKeyMode() { Pending(); }
bool TNVLTable::KeyExclusive() { Pending(); }
void TNVLTable::SetKeyExclusive(bool) { Pending(); }
int32_t TNVLTable::KeyFieldCount() { Pending(); }
void TNVLTable::SetKeyFieldCount(int32_t) { Pending(); }
void TNVLTable::SetKeyFields(TNVLKeyIndex, const TNVLValues&) { Pending(); }
void TNVLTable::SetKey() { Pending(); }
void TNVLTable::EditKey() { Pending(); }
void TNVLTable::Post() { TNVLDataSet::Post(); }
void TNVLTable::Cancel() { TNVLDataSet::Cancel(); }
bool TNVLTable::GotoKey() { Pending(); }
void TNVLTable::GotoNearest() { Pending(); }
bool TNVLTable::FindKey(const TNVLValues&) { Pending(); }
void TNVLTable::FindNearest(const TNVLValues&) { Pending(); }
void TNVLTable::SetRangeStart() { Pending(); }
void TNVLTable::SetRangeEnd() { Pending(); }
void TNVLTable::EditRangeStart() { Pending(); }
void TNVLTable::EditRangeEnd() { Pending(); }
void TNVLTable::SetRange(const TNVLValues&, const TNVLValues&) { Pending(); }
void TNVLTable::ApplyRange() { Pending(); }
void TNVLTable::CancelRange() { Pending(); }
void TNVLTable::SetDataSource(vcl::TDataSource*) { Pending(); }
vcl::TDataSource* TNVLTable::GetDataSource() { return FMasterLink->DataSource(); }
const std::string& TNVLTable::MasterFields() const { return FMasterLink->FieldNames(); }
void TNVLTable::SetMasterFields(const std::string&) { Pending(); }
void TNVLTable::DoOnNewRecord() { TNVLDataSet::DoOnNewRecord(); }
std::string TNVLTable::GetIndexParams(const std::string&, bool) { Pending(); }
void TNVLTable::SetIndex(const std::string&, bool) { Pending(); }
void TNVLTable::CheckMasterRange() { Pending(); }
void TNVLTable::UpdateRange() { Pending(); }
void TNVLTable::SetLinkRanges(const std::vector<vcl::TField*>&) { Pending(); }
bool TNVLTable::SetCursorRange() { Pending(); }
void TNVLTable::MasterChanged() { Pending(); }
void TNVLTable::MasterDisabled() { Pending(); }
vcl::TIndexDef* TNVLTable::PSGetDefaultOrder() { Pending(); }
std::string TNVLTable::PSGetKeyFields() { Pending(); }
std::unique_ptr<vcl::TIndexDefs> TNVLTable::PSGetIndexDefs(vcl::TIndexOptions) { Pending(); }
void TNVLTable::PSSetParams(const vcl::TParams&) { Pending(); }
void TNVLTable::PSSetCommandText(const std::string&) { Pending(); }

}  // namespace nvl
