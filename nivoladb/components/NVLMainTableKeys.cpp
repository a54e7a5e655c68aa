// The table component's navigation by the current index: index selection,
// key buffers, key search, ranges, the master/detail link and the provider
// operations that report or use key fields.
#include <cstring>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/classes/Classes.h"

namespace nvl {

namespace {

// Navigates a table by its current index. Key values go into separate key buffers for lookup,
// range start and range end, either interactively in the dsSetKey state or directly through
// SetKeyFields; a search or a range then hands those buffers to the cursor in FHandle.
// CurrentKeyBuffer points at the buffer being filled, and kiSave keeps what an interactive edit
// may have to restore. The master link and PSSetParams fill the same range buffers from master
// fields or parameters and apply them by the same path.
constexpr const char* kNilPointer = "Nil pointer occured";
constexpr const char* kFieldIndexOutOfRange = "Field index out of range";

// Repositioning runs under a shared table lock when one is granted and
// anyway when it is refused.
class TSharedTableLock {
 public:
  explicit TSharedTableLock(TNVLCursor& cursor)
      : FCursor(cursor), FGranted(cursor.LockTable(ltS, 900, 100)) {}
  ~TSharedTableLock() {
    // A refused lock was never taken, so there is nothing to release.
    if (!FGranted) return;
    try {
      FCursor.UnlockTable(ltS, false);
    } catch (...) {
      // The move has happened; a failing release must not undo its report.
    }
  }
  // A copy would release the same lock a second time, so copying is ruled out.
  TSharedTableLock(const TSharedTableLock&) = delete;
  TSharedTableLock& operator=(const TSharedTableLock&) = delete;

 private:
  TNVLCursor& FCursor;
  bool FGranted;
};

std::vector<std::string> SplitNames(std::string names) {
  vcl::TStringList list;
  GetNamesList(&list, names);
  std::vector<std::string> result;
  for (int32_t i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

}  // namespace

// ===========================================================================
// Index selection
// ===========================================================================

std::string TNVLTable::IndexName() const {
  // One string, FIndexSelection, backs both IndexName and IndexFieldNames; FFieldsIndex tells
  // which of the two it belongs to, and the other reads as empty.
  return FFieldsIndex ? std::string() : FIndexSelection;
}

std::string TNVLTable::IndexFieldNames() const {
  return FFieldsIndex ? FIndexSelection : std::string();
}

void TNVLTable::SetIndexName(const std::string& value) {
  SetIndex(value, false);
}

void TNVLTable::SetIndexFieldNames(const std::string& value) {
  // Clearing the field list passes false, so it ends in the same state as clearing IndexName, and
  // SetIndex sees no difference between the two.
  SetIndex(value, !value.empty());
}

// Turns a selection into an index name. Clearing Updated first makes UpdateIndexDefs rebuild the
// definitions instead of relying on an earlier list, so a field list is matched against the
// current indexes. An empty selection stays empty.
std::string TNVLTable::GetIndexParams(const std::string& value, bool fieldsIndex) {
  if (value.empty()) return std::string();
  IndexDefs().Updated = false;
  UpdateIndexDefs();
  if (!fieldsIndex) return value;
  return IndexDefs().FindIndexForFields(value)->Name;
}

// On a closed table this only records the selection. On an open one the index is resolved, checked
// and switched first, and the two selection fields are written last, so an exception from the
// switch leaves the properties describing the previous index.
void TNVLTable::SetIndex(const std::string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == FIndexSelection && fieldsIndex == FFieldsIndex) return;
  if (Active()) {
    const std::string indexName = GetIndexParams(value, fieldsIndex);
    // An index the table does not have changes nothing, neither the index in
    // use nor the range (the master's or the host's).
    if (!indexName.empty() && (!FHandle->IndexDefs || !FHandle->IndexDefs->GetIndexDefByName(indexName)))
      throw ENVLException(10325, "Cannot find index %s", {indexName});
    const std::string previous = FHandle->IndexName;
    try {
      SwitchToIndex(indexName);
    } catch (...) {
      // An index the table does not have leaves the previous one selected.
      FHandle->SetIndexName(previous);
      // Runs after the previous name is back in the handle, so the index information again belongs
      // to that index and not to the one that failed.
      GetIndexInfo();
      throw;
    }
    // The range buffers are laid out for the key columns of the old index, so an active master
    // link has to fill them again for the new one before the records are resynchronised.
    CheckMasterRange();
  }
  FIndexSelection = value;
  FFieldsIndex = fieldsIndex;
  if (Active()) Resync(0);
}

// Goes from a position in the index to a field number and from there to the field object. The
// position is zero-based and must be below IndexFieldCount.
vcl::TField* TNVLTable::IndexFields(int32_t index) {
  if (index < 0 || index >= IndexFieldCount()) vcl::DatabaseError(kFieldIndexOutOfRange, this);
  const int32_t fieldNo = IndexFieldNumbers()[static_cast<size_t>(index)];
  vcl::TField* field = Fields().FieldByNumber(fieldNo);
  if (!field) {
    // Field numbers start at 1 while FieldDefs starts at 0: field number 3 takes its name from
    // FieldDefs()[2]. A number outside the definitions gives an empty name in the message.
    const std::string name =
        fieldNo >= 1 && fieldNo <= FieldDefs().Count() ? FieldDefs()[fieldNo - 1]->Name : std::string();
    vcl::DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
  }
  return field;
}

void TNVLTable::SetIndexField(int32_t index, vcl::TField* value) {
  IndexFields(index)->Assign(*value);
}

// ===========================================================================
// Key buffers
// ===========================================================================

uint8_t* TNVLTable::GetKeyBuffer(TNVLKeyIndex keyIndex) {
  return KeyBuffer(keyIndex);
}

// Starts an interactive key edit on one buffer. With clear the edit begins from an initialised
// key, without it from the values already there; either way the data set stays in dsSetKey until
// PostKeyBuffer ends the edit.
uint8_t* TNVLTable::SetKeyBuffer(TNVLKeyIndex keyIndex, bool clear) {
  CheckBrowseMode();
  if (!FHandle) throw ENVLException(10286, kNilPointer);
  uint8_t* buffer = KeyBuffer(keyIndex);
  CurrentKeyBuffer = buffer;
  // The copy must be taken before InitKeyBuffer, otherwise Cancel would bring back the cleared key
  // instead of the previous one.
  std::memcpy(KeyBuffer(kiSave), buffer, static_cast<size_t>(FHandle->KeyRecordBufferSize));
  if (clear) InitKeyBuffer(buffer);
  SetState(vcl::dsSetKey);
  SetModified(KeyBufferModified(*FHandle, buffer));
  DataEvent(vcl::deDataSetChange, 0);
  return buffer;
}

// Ends the edit begun by SetKeyBuffer. The values were written straight into CurrentKeyBuffer, so
// a commit only has to store the modified flag, while a cancel copies the whole saved buffer back.
void TNVLTable::PostKeyBuffer(bool commit) {
  if (!FHandle) throw ENVLException(10288, kNilPointer);
  DataEvent(vcl::deCheckBrowseMode, 0);
  if (commit)
    SetKeyBufferModified(*FHandle, CurrentKeyBuffer, Modified());
  else
    std::memcpy(CurrentKeyBuffer, KeyBuffer(kiSave), static_cast<size_t>(FHandle->KeyRecordBufferSize));
  SetState(vcl::dsBrowse);
  DataEvent(vcl::deDataSetChange, 0);
}

void TNVLTable::CheckSetKeyMode() {
  if (State() != vcl::dsSetKey) vcl::DatabaseError(vcl::dbmsg::SNotEditing, this);
}

// Like the other key properties below, this works on CurrentKeyBuffer, so whether it concerns the
// lookup key or a range bound depends on which buffer the running key edit selected. Outside
// dsSetKey it raises.
bool TNVLTable::KeyExclusive() {
  CheckSetKeyMode();
  if (!FHandle) throw ENVLException(10282, kNilPointer);
  return KeyBufferExclusive(*FHandle, CurrentKeyBuffer);
}

void TNVLTable::SetKeyExclusive(bool value) {
  CheckSetKeyMode();
  if (!FHandle) throw ENVLException(10283, kNilPointer);
  SetKeyBufferExclusive(*FHandle, CurrentKeyBuffer, value);
}

int32_t TNVLTable::KeyFieldCount() {
  CheckSetKeyMode();
  if (!FHandle) throw ENVLException(10284, kNilPointer);
  return KeyBufferFieldCount(*FHandle, CurrentKeyBuffer);
}

void TNVLTable::SetKeyFieldCount(int32_t value) {
  CheckSetKeyMode();
  if (!FHandle) throw ENVLException(10285, kNilPointer);
  SetKeyBufferFieldCount(*FHandle, CurrentKeyBuffer, value);
}

// Fills a key buffer in one call, without a visible key edit. The state is switched to dsSetKey
// only while the values are assigned, and both the state and the modified flag are put back on
// success and on failure.
void TNVLTable::SetKeyFields(TNVLKeyIndex keyIndex, const TNVLValues& values) {
  if (!FHandle) throw ENVLException(10289, kNilPointer);
  if (!IsIndexApplied()) vcl::DatabaseError("No index currently active", this);
  // More values than key columns: refused before anything changes.
  if (values.size() > static_cast<size_t>(IndexFieldCount())) vcl::DatabaseError(kFieldIndexOutOfRange, this);
  uint8_t* buffer = KeyBuffer(keyIndex);
  const size_t size = static_cast<size_t>(FHandle->KeyRecordBufferSize);
  // The old contents go into a local copy, and kiSave is left alone. On an exception the buffer
  // gets them back, so a value that cannot be assigned leaves the former key usable.
  const std::vector<uint8_t> before(buffer, buffer + size);
  uint8_t* const previousCurrent = CurrentKeyBuffer;
  // The key assignments mark the data set modified; that belongs to the key
  // buffer, not to the record the data set shows.
  const bool modified = Modified();
  const vcl::TDataSetState state = SetTempState(vcl::dsSetKey);
  try {
    // CurrentKeyBuffer must point at the target before the loop, because the field assignments
    // made in dsSetKey land in the current key buffer.
    CurrentKeyBuffer = InitKeyBuffer(buffer);
    for (size_t i = 0; i < values.size(); ++i) IndexFields(static_cast<int32_t>(i))->AssignValue(values[i]);
    // The count limits the key to the values given: two values on a three-column index make a key
    // of the first two columns. An empty list stores 0, which searches and ranges read as all
    // index columns.
    SetKeyBufferFieldCount(*FHandle, buffer, static_cast<int32_t>(values.size()));
    SetKeyBufferModified(*FHandle, buffer, Modified());
  } catch (...) {
    std::memcpy(buffer, before.data(), size);
    CurrentKeyBuffer = previousCurrent;
    RestoreState(state);
    SetModified(modified);
    throw;
  }
  RestoreState(state);
  SetModified(modified);
}

void TNVLTable::SetKey() {
  SetKeyBuffer(kiLookup, true);
}

void TNVLTable::EditKey() {
  SetKeyBuffer(kiLookup, false);
}

void TNVLTable::Post() {
  TNVLDataSet::Post();
  // Tested after the base Post, so only a key edit that is still open is committed here.
  if (State() == vcl::dsSetKey) PostKeyBuffer(true);
}

void TNVLTable::Cancel() {
  TNVLDataSet::Cancel();
  if (State() == vcl::dsSetKey) PostKeyBuffer(false);
}

// ===========================================================================
// Search
// ===========================================================================

uint8_t* TNVLTable::PrepareKeySearch() {
  uint8_t* key = KeyBuffer(kiLookup);
  const int32_t count = KeyBufferFieldCount(*FHandle, key);
  FHandle->KeySearchBuffer = key;
  // A field count of 0 searches on every index column.
  FHandle->KeySearchFieldCount = count != 0 ? count : IndexFieldCount();
  return key;
}

// Looks for an exact match on the lookup key. A miss returns before the Resync, so the records
// shown are not reloaded and DoAfterScroll is not called.
bool TNVLTable::GotoKey() {
  CheckBrowseMode();
  if (!FHandle) throw ENVLException(10290, kNilPointer);
  DoBeforeScroll();
  CursorPosChanged();
  PrepareKeySearch();
  if (!FHandle->FindKey(scEqual)) return false;
  {
    // The inner block releases the lock before DoAfterScroll, so handlers run from there do not
    // hold up other users of the table.
    TSharedTableLock lock(*FHandle);
    Resync(vcl::rmExact | vcl::rmCenter);
  }
  DoAfterScroll();
  return true;
}

// Moves to the first record at or after the lookup key, or strictly after it when the key is
// exclusive. With ascending keys 10, 20 and 30, a search for 20 lands on 20, or on 30 when
// exclusive; a search for 40 finds nothing and goes to the end.
void TNVLTable::GotoNearest() {
  CheckBrowseMode();
  if (!FHandle) throw ENVLException(10291, kNilPointer);
  CursorPosChanged();
  uint8_t* key = PrepareKeySearch();
  const bool found = FHandle->FindKey(KeyBufferExclusive(*FHandle, key) ? scGreater : scGreaterEqual);
  TSharedTableLock lock(*FHandle);
  if (!found) InternalLast();
  // Without rmExact, since the record reached need not equal the key.
  Resync(vcl::rmCenter);
}

bool TNVLTable::FindKey(const TNVLValues& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TNVLTable::FindNearest(const TNVLValues& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

// ===========================================================================
// Ranges
// ===========================================================================

void TNVLTable::SetRangeStart() {
  SetKeyBuffer(kiRangeStart, true);
}

void TNVLTable::SetRangeEnd() {
  SetKeyBuffer(kiRangeEnd, true);
}

void TNVLTable::EditRangeStart() {
  SetKeyBuffer(kiRangeStart, false);
}

void TNVLTable::EditRangeEnd() {
  SetKeyBuffer(kiRangeEnd, false);
}

// Both bounds are filled before ApplyRange, so the cursor never works with a new start and an old
// end.
void TNVLTable::SetRange(const TNVLValues& startValues, const TNVLValues& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// Passes the edited bounds to the cursor and reports whether anything changed. If both buffers
// equal the bounds already in force it returns false, and ApplyRange then leaves the current
// record where it is.
bool TNVLTable::SetCursorRange() {
  if (!FHandle) throw ENVLException(10296, kNilPointer);
  const size_t size = static_cast<size_t>(FHandle->KeyRecordBufferSize);
  uint8_t* start = KeyBuffer(kiRangeStart);
  uint8_t* end = KeyBuffer(kiRangeEnd);
  uint8_t* currentStart = KeyBuffer(kiCurRangeStart);
  uint8_t* currentEnd = KeyBuffer(kiCurRangeEnd);
  if (std::memcmp(start, currentStart, size) == 0 && std::memcmp(end, currentEnd, size) == 0) return false;
  // A count of 0 stands for the full key: on a three-column index, counts of 2 and 0 give a start
  // bound on two columns and an end bound on three.
  const int32_t startCount = KeyBufferFieldCount(*FHandle, start);
  const int32_t endCount = KeyBufferFieldCount(*FHandle, end);
  std::memcpy(currentStart, start, size);
  std::memcpy(currentEnd, end, size);
  // The cursor holds the current-range copies: editing the range buffers
  // changes nothing until the range is applied again.
  FHandle->ApplyRange(currentStart, currentEnd, startCount != 0 ? startCount : IndexFieldCount(),
                      endCount != 0 ? endCount : IndexFieldCount(), KeyBufferExclusive(*FHandle, start),
                      KeyBufferExclusive(*FHandle, end));
  return true;
}

void TNVLTable::ApplyRange() {
  CheckBrowseMode();
  if (!SetCursorRange()) return;
  TSharedTableLock lock(*FHandle);
  First();
}

void TNVLTable::CancelRange() {
  CheckBrowseMode();
  // Brings the cursor to the record shown before the range is dropped, so the Resync below starts
  // from that record.
  UpdateCursorPos();
  if (!ResetCursorRange()) return;
  TSharedTableLock lock(*FHandle);
  Resync(0);
}

// ===========================================================================
// Master/detail
// ===========================================================================

void TNVLTable::SetDataSource(vcl::TDataSource* value) {
  // A link that leads back to this table would make master and detail update each other without
  // end. A null source skips the test and detaches the table.
  if (value && IsLinkedTo(value)) vcl::DatabaseError("Circular datalinks are not allowed", this);
  FMasterLink->SetDataSource(value);
}

vcl::TDataSource* TNVLTable::GetDataSource() {
  return FMasterLink->DataSource();
}

const std::string& TNVLTable::MasterFields() const {
  return FMasterLink->FieldNames();
}

void TNVLTable::SetMasterFields(const std::string& value) {
  FMasterLink->SetFieldNames(value);
}

// Recomputes the bounds from the master's new values and applies them; if they come out the same,
// ApplyRange does not move the table.
void TNVLTable::MasterChanged() {
  CheckBrowseMode();
  UpdateRange();
  ApplyRange();
}

void TNVLTable::MasterDisabled() {
  CancelRange();
}

// Calls SetCursorRange and not ApplyRange because SetIndex, which calls this in the middle of a
// switch, does the repositioning itself.
void TNVLTable::CheckMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  SetLinkRanges(FMasterLink->Fields());
  SetCursorRange();
}

void TNVLTable::UpdateRange() {
  SetLinkRanges(FMasterLink->Fields());
}

// Builds a range that holds exactly the details of the current master record. Master field i goes
// into index column i, so the link fields must follow the order of the index. With one link field
// of value 7, start and end both become 7 on one column, and details with 7 in that column match.
void TNVLTable::SetLinkRanges(const std::vector<vcl::TField*>& masterFields) {
  if (!FHandle) throw ENVLException(10299, kNilPointer);
  const bool modified = Modified();
  const vcl::TDataSetState state = SetTempState(vcl::dsSetKey);
  try {
    CurrentKeyBuffer = InitKeyBuffer(KeyBuffer(kiRangeStart));
    SetKeyBufferModified(*FHandle, CurrentKeyBuffer, true);
    for (size_t i = 0; i < masterFields.size(); ++i)
      IndexFields(static_cast<int32_t>(i))->Assign(*masterFields[i]);
    SetKeyBufferFieldCount(*FHandle, CurrentKeyBuffer, static_cast<int32_t>(masterFields.size()));
  } catch (...) {
    RestoreState(state);
    SetModified(modified);
    throw;
  }
  RestoreState(state);
  SetModified(modified);
  // Copying the finished start buffer makes both bounds identical, including field count and
  // flags.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart),
              static_cast<size_t>(FHandle->KeyRecordBufferSize));
}

// A record added under a master takes over the link values, which places it in the range shown.
// This happens before the base method, so code run from there already finds them filled in.
void TNVLTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<vcl::TField*>& master = FMasterLink->Fields();
    for (size_t i = 0; i < master.size(); ++i) IndexFields(static_cast<int32_t>(i))->Assign(*master[i]);
  }
  TNVLDataSet::DoOnNewRecord();
}

// ===========================================================================
// Provider protocol
// ===========================================================================

namespace {

// An index that names no fields is rejected too, as it cannot describe an order or a key by field
// names.
bool AllFieldsExist(const vcl::TDataSet& dataSet, const vcl::TIndexDef& index) {
  const std::vector<std::string> names = SplitNames(index.Fields);
  if (names.empty()) return false;
  for (const std::string& name : names)
    if (!dataSet.FindField(name)) return false;
  return true;
}

// Definition order decides: the first index that has the option and whose fields are all present
// in the data set wins.
const vcl::TIndexDef* FirstWithOption(const vcl::TDataSet& dataSet, const vcl::TIndexDefs& defs,
                                      vcl::TIndexOptions option) {
  for (int32_t i = 0; i < defs.Count(); ++i)
    if ((defs[i]->Options & option) != 0 && AllFieldsExist(dataSet, *defs[i])) return defs[i];
  return nullptr;
}

}  // namespace

// Tries the selected index first, then a primary one, then a unique one. A lookup that throws
// counts as no match and falls through to the next choice. The result is a new object that the
// caller has to delete, or null.
vcl::TIndexDef* TNVLTable::PSGetDefaultOrder() {
  IndexDefs().Update();
  const vcl::TIndexDef* chosen = nullptr;
  try {
    if (!IndexName().empty())
      chosen = IndexDefs().Find(IndexName());
    else if (!IndexFieldNames().empty())
      chosen = IndexDefs().FindIndexForFields(IndexFieldNames());
    if (chosen && !AllFieldsExist(*this, *chosen)) chosen = nullptr;
  } catch (const std::exception&) {
    chosen = nullptr;
  }
  if (!chosen) chosen = FirstWithOption(*this, IndexDefs(), vcl::ixPrimary);
  if (!chosen) chosen = FirstWithOption(*this, IndexDefs(), vcl::ixUnique);
  return chosen ? new vcl::TIndexDef(*chosen) : nullptr;
}

// Falls back from the inherited answer to the first usable unique index, and then to all fields
// together: for fields A, B and C the result is "A;B;C".
std::string TNVLTable::PSGetKeyFields() {
  std::string result = TNVLDataSet::PSGetKeyFields();
  if (!result.empty()) return result;
  if (GetTableExists()) {
    IndexDefs().Update();
    if (const vcl::TIndexDef* unique = FirstWithOption(*this, IndexDefs(), vcl::ixUnique))
      return unique->Fields;
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (i > 0) result += ';';
    result += Fields()[i]->FieldName;
  }
  return result;
}

std::unique_ptr<vcl::TIndexDefs> TNVLTable::PSGetIndexDefs(vcl::TIndexOptions options) {
  return TNVLDataSet::PSGetIndexDefs(options);
}

// Parameters become an equality range: the same values are assigned to the start and to the end
// bound. With no parameters the range is cancelled and the table reset.
void TNVLTable::PSSetParams(const vcl::TParams& params) {
  if (params.Count() == 0) {
    if (Active()) CancelRange();
    PSReset();
    return;
  }
  Open();
  // The reset reopens the table, which drops a range: it comes first.
  PSReset();
  auto assign = [this, &params] {
    for (int32_t i = 0; i < params.Count(); ++i) {
      const vcl::TParam& p = params[i];
      // A parameter without a name is matched by position, so the second one goes to the second
      // index column; a named one goes to the field of that name.
      vcl::TField* field = p.Name.empty() ? IndexFields(i) : FieldByName(p.Name);
      field->AssignValue(p.Value());
    }
    // Needs the dsSetKey state, so it has to run inside the key edit that SetRangeStart or
    // SetRangeEnd opened.
    SetKeyFieldCount(params.Count());
  };
  try {
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
  } catch (...) {
    // A parameter that fits no field leaves no key edit behind.
    if (State() == vcl::dsSetKey) Cancel();
    throw;
  }
  ApplyRange();
}

void TNVLTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

}  // namespace nvl
