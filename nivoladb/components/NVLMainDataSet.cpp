// The data set over an engine cursor: buffers, binding, open and close, index
// information, bookmarks, navigation, editing, field access, BLOB streams,
// filters, search, projection, record copy and the provider protocol.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLTypesRoutines.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/ui/Forms.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// The text is shared by every null-buffer and missing-cursor error here, so the numeric code
// passed to NilPointer is what tells one failing check from another. Keep the codes distinct when
// adding a check.
constexpr const char* kNilPointer = "Nil pointer occured";
constexpr int32_t kMSecsPerDay = 86400000;

[[noreturn]] void NilPointer(int32_t code) {
  throw ENVLException(code, kNilPointer);
}

// The bookmark flag byte follows the 6-byte record id.
uint8_t* FlagByte(const TNVLCursor& c, uint8_t* buffer) {
  return buffer + c.BookmarkOffset + TNVLPageItemID::kStoredSize;
}

// A date-time as the platform's native date-time (milliseconds since day 1):
// whole days and the milliseconds of the day read forward from midnight, also
// before 1899-12-30, so that the field reads back the same value.
double DateTimeToNativeMSecs(vcl::TDateTime v) {
  // NaN, infinity and huge values are turned away first, because casting them to int64_t below
  // would be undefined behaviour. Callers see the same exception type as for any invalid floating
  // point operation.
  if (!std::isfinite(v) || std::fabs(v) > 3.0e6) throw vcl::EInvalidOp("Invalid floating point operation");
  // The sign belongs to the day part only. For -1.25 whole is -1 and the fraction is taken as a
  // positive 0.25, giving 21600000 ms after midnight of the day before day zero; 1.25 gives the
  // same 21600000 ms on the day after it.
  const double whole = std::trunc(v);
  int64_t days = static_cast<int64_t>(whole) + kNVLDateDelta;
  int64_t msecs = static_cast<int64_t>(std::nearbyint(std::fabs(v - whole) * kMSecsPerDay));
  // Rounding can reach a full day: a fraction just below 1 gives 86400000 ms, which has to become
  // 0 ms plus a day carried over, or the time part would leave its range 0 to 86399999.
  if (msecs >= kMSecsPerDay) {
    msecs -= kMSecsPerDay;
    days += v < 0 ? -1 : 1;
  }
  return static_cast<double>(days) * kMSecsPerDay + static_cast<double>(msecs);
}

// Inverse of DateTimeToNativeMSecs. floor, not trunc, keeps the milliseconds of the day
// non-negative for any input, and the day offset is removed only after the split.
vcl::TDateTime NativeMSecsToDateTime(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > 1.0e15) throw vcl::EInvalidOp("Invalid floating point operation");
  const double days = std::floor(ms / kMSecsPerDay);
  const double msecs = std::nearbyint(ms - days * kMSecsPerDay);
  const double d = days - kNVLDateDelta;
  const double f = msecs / kMSecsPerDay;
  // Before day zero the time is subtracted, since a native date-time keeps its fraction as a
  // magnitude: day -1 with 21600000 ms becomes -1 - 0.25 = -1.25, while day 1 with the same time
  // becomes 1.25.
  return d < 0 ? d - f : d + f;
}

// Compares by the user's locale without regard to case. The length -1 makes the system call read
// up to the terminating zero, so text behind an embedded zero is ignored.
bool AnsiSameText(const std::string& a, const std::string& b) {
  return vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, vcl::NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         vcl::CSTR_EQUAL;
}

bool IsDateTimeType(vcl::TFieldType t) {
  return t == vcl::ftDate || t == vcl::ftTime || t == vcl::ftDateTime;
}

// Restores the cursor's position block and current buffer on every exit.
class TPositionFrame {
 public:
  explicit TPositionFrame(TNVLCursor& c)
      : FCursor(c), FBlock(c.SavePosition()), FBuffer(c.CurrentRecordBuffer) {}
  // The buffer pointer is put back before the position is restored, and the block is freed last
  // because RestorePosition still reads it. Code that points the cursor at a scratch buffer relies
  // on this to leave no pointer to freed memory behind.
  ~TPositionFrame() {
    FCursor.CurrentRecordBuffer = FBuffer;
    FCursor.RestorePosition(FBlock);
    FCursor.FreePosition(FBlock);
  }
  // A copy would restore and free the same position block twice, so copying is ruled out.
  TPositionFrame(const TPositionFrame&) = delete;
  TPositionFrame& operator=(const TPositionFrame&) = delete;

 private:
  TNVLCursor& FCursor;
  uint8_t* FBlock;
  uint8_t* FBuffer;
};

}  // namespace

// ===========================================================================
// Key-flag accessors
// ===========================================================================

bool KeyBufferModified(const TNVLCursor& c, const uint8_t* k) {
  // The key flags sit at KeyFlagsOffset in the key buffer: byte 0 is the modified flag, byte 1 the
  // exclusive flag, and bytes 2 to 5 the field count as a little-endian 32-bit integer. All six
  // accessors depend on this layout and have to change together.
  return k[c.KeyFlagsOffset] != 0;
}
void SetKeyBufferModified(const TNVLCursor& c, uint8_t* k, bool v) {
  k[c.KeyFlagsOffset] = v ? 1 : 0;
}
bool KeyBufferExclusive(const TNVLCursor& c, const uint8_t* k) {
  return k[c.KeyFlagsOffset + 1] != 0;
}
void SetKeyBufferExclusive(const TNVLCursor& c, uint8_t* k, bool v) {
  k[c.KeyFlagsOffset + 1] = v ? 1 : 0;
}
int32_t KeyBufferFieldCount(const TNVLCursor& c, const uint8_t* k) {
  return vcl::LoadLEI32(k + c.KeyFlagsOffset + 2);
}
void SetKeyBufferFieldCount(const TNVLCursor& c, uint8_t* k, int32_t v) {
  vcl::StoreLEI32(k + c.KeyFlagsOffset + 2, v);
}

// ===========================================================================
// Construction and properties
// ===========================================================================

TNVLDataSet::TNVLDataSet(vcl::TComponent* owner)
    : vcl::TDataSet(owner),
      FNVLConstraintDefs(std::make_unique<TNVLConstraintDefs>()),
      FNVLFieldDefs(std::make_unique<TNVLFieldDefs>()),
      FNVLIndexDefs(std::make_unique<TNVLIndexDefs>()),
      FAdvIndexDefs(std::make_unique<TNVLAdvIndexDefs>()),
      FAdvFieldDefs(std::make_unique<TNVLAdvFieldDefs>()),
      FRestructureIndexDefs(std::make_unique<TNVLAdvIndexDefs>()),
      FRestructureFieldDefs(std::make_unique<TNVLAdvFieldDefs>()) {
  SetDesignModeFromOwner(owner);
}

TNVLDataSet::~TNVLDataSet() {
  // BeforeDestruction has closed the data set; what is left is released here.
  if (FOldRecordBuffer) MemoryManager->FreeAndNillMem(FOldRecordBuffer);
  // A cursor that is still open is closed here. Exceptions are swallowed because one leaving a
  // destructor would end the program.
  if (FHandle) {
    try {
      CloseCursor();
    } catch (...) {
    }
  }
}

std::string TNVLDataSet::CurrentVersion() const {
  return nvl::CurrentVersion();
}

void TNVLDataSet::SetDatabaseName(const std::string& value) {
  // While the component is being loaded the name is taken as it is: no check for an open data set
  // and no change event. The in-memory flag still follows the name in both paths.
  if (IsLoading()) {
    FDatabaseName = value;
    CheckInMemoryDatabaseName();
    return;
  }
  if (value == FDatabaseName) return;
  CheckInactive();
  // An inactive data set can still hold a database through one of its flags in SetDBFlag. Changing
  // the name then would leave FDatabase bound to a database of another name.
  if (FDatabase) vcl::DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = value;
  CheckInMemoryDatabaseName();
  DataEvent(vcl::dePropertyChange, 0);
}

void TNVLDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(vcl::dePropertyChange, 0);
}

void TNVLDataSet::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
  if (value) FDatabaseName = "MEMORY";
}

// Derives the flag from the name, so "memory" and "Memory" select the in-memory database just as
// "MEMORY" does, and any other name clears the flag.
void TNVLDataSet::CheckInMemoryDatabaseName() {
  FInMemory = AnsiSameText(FDatabaseName, "MEMORY");
}

// ===========================================================================
// Binding to a database
// ===========================================================================

void TNVLDataSet::CheckDBSessionName() {
  // Acts only when the data set names both a session and a database and that session does not know
  // the database. If the session registered under the empty name does know it, that database is
  // asked to check its session name before OpenDatabase looks it up.
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TNVLSession* s = Sessions()->FindSession(FSessionName);
  if (!s || s->DoFindDatabase(FDatabaseName, Owner())) return;
  TNVLSession* def = Sessions()->FindSession(std::string());
  if (!def) return;
  if (TNVLDatabase* d = def->DoFindDatabase(FDatabaseName, Owner())) d->CheckSessionName(true);
}

TNVLDatabase* TNVLDataSet::OpenDatabase() {
  return Sessions()->GetSessionByName(FSessionName)->DoOpenDatabase(FDatabaseName, Owner());
}

void TNVLDataSet::CloseDatabase(TNVLDatabase* database) {
  if (database && database->GetSession()) database->GetSession()->CloseDatabase(database);
}

// Works as a set of reasons for holding the database, one bit each, so flag must be 0 to 15. The
// first bit set opens the database and registers this data set; the last bit cleared undoes both.
// With bits 0 and 1 set the mask is 3: clearing bit 0 leaves 2 and the database stays, clearing
// bit 1 leaves 0 and it is closed.
void TNVLDataSet::SetDBFlag(int32_t flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if (FDBFlags & bit) return;
    if (FDBFlags == 0) {
      CheckDBSessionName();
      FDatabase = OpenDatabase();
      FDatabase->AddDataSet(this);
    }
    // The bit is recorded only after the opening has succeeded. If OpenDatabase throws, the mask
    // stays 0 and the next call tries again.
    FDBFlags |= bit;
  } else {
    if (!(FDBFlags & bit)) return;
    FDBFlags &= static_cast<uint16_t>(~bit);
    if (FDBFlags == 0 && FDatabase) {
      // FDatabase is emptied before the calls below, so code they reach already sees a data set
      // without a database and cannot release it a second time.
      TNVLDatabase* d = std::exchange(FDatabase, nullptr);
      d->RemoveDataSet(this);
      CloseDatabase(d);
    }
  }
}

TNVLBaseSession* TNVLDataSet::GetDBHandle() const {
  return FDatabase ? FDatabase->Handle() : nullptr;
}

// Prefers the session of the bound database, then the one registered under FSessionName, then the
// default Session(). An unknown session name therefore does not raise an error here, unlike a
// failure to open.
TNVLSession* TNVLDataSet::GetDBSession() const {
  if (FDatabase) return FDatabase->GetSession();
  if (TNVLSession* s = Sessions()->FindSession(FSessionName)) return s;
  return Session();
}

void TNVLDataSet::GetDatabaseNameList(vcl::TStringList& list) {
  list.Clear();
  TNVLSession* s = GetDBSession();
  for (int32_t i = 0; s && i < s->GetDatabaseCount(); ++i) list.Add(s->GetDatabase(i)->DatabaseName());
}

void TNVLDataSet::Disconnect() {
  Close();
}

// ===========================================================================
// Opening and closing
// ===========================================================================

void TNVLDataSet::SetActive(bool value) {
  // A pending edit or insert is cancelled while the cursor and the record buffers still exist; the
  // inherited call closes the data set and would leave InternalCancel nothing to work on.
  if (!value && (State() == vcl::dsEdit || State() == vcl::dsInsert)) InternalCancel();
  vcl::TDataSet::SetActive(value);
}

// The database has to be bound before CreateHandle runs. A handle that is already present is kept,
// which is how a cursor supplied from elsewhere is used instead of a new one.
void TNVLDataSet::OpenCursor(bool infoQuery) {
  if (FDatabaseName.empty()) vcl::DatabaseError("DatabaseName property is blank", this);
  SetDBFlag(0, true);
  if (!FHandle) FHandle = CreateHandle();
  if (!FHandle) throw ENVLException(20001, "Error creating table handle");
  vcl::TDataSet::OpenCursor(infoQuery);
}

// Teardown runs opposite to OpenCursor: the base class closes first while the cursor is alive,
// then the cursor goes, and only then is the database released, since dropping flag 0 may close
// it.
void TNVLDataSet::CloseCursor() {
  vcl::TDataSet::CloseCursor();
  if (FHandle) DestroyHandle();
  SetDBFlag(0, false);
}

void TNVLDataSet::DestroyHandle() {
  FFieldDefsReadFromHandle = false;
  // A cursor recorded in FExternalCursor belongs to someone else and is only forgotten. One that
  // this data set owns is deleted, with its Lent mark cleared first.
  if (!FExternalCursor && FHandle) {
    FHandle->Lent = false;
    delete FHandle;
  }
  FHandle = nullptr;
  FExternalCursor = nullptr;
}

// The order matters: field definitions first, then index information, then the fields created from
// and bound to them, then the record buffer size that depends on the bound calculated fields, and
// last the filters, key buffers and range. Returns quietly without a handle.
void TNVLDataSet::InternalOpen() {
  if (!FHandle) return;
  // Each bookmark area is the stored record id followed by one flag byte: 6 + 1 = 7 bytes.
  BookmarkSize = TNVLPageItemID::kStoredSize + 1;
  if (FFieldDefsReadFromHandle) {
    FFieldDefsReadFromHandle = false;
    // Reading them again would replace them by equal ones, and the owner would
    // hear of a change of definitions, as it does here.
    if (FieldDefs().Count() > 0 && !IsLoading()) DefChanged(nullptr);
  } else {
    FieldDefs().Updated = false;
    InternalInitFieldDefs();
  }
  FieldDefs().Updated = true;
  GetIndexInfo();
  FreeOldRecordBuffer();
  for (int32_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i]->DataType == vcl::ftGuid) FieldDefs()[i]->Size = 38;
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Remembers whether any calculated wide string field exists, so that ReleaseWideCells can return
  // at once for data sets without one instead of walking all fields for each record.
  FHasWideCalcFields = false;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const vcl::TField* f = Fields()[i];
    if (f->Calculated() && f->DataType() == vcl::ftWideString) FHasWideCalcFields = true;
  }
  FHandle->FilterRecordData = this;
  // Calculated values live behind the engine's own part of the record buffer. The size is raised
  // here, after BindFields and before the key buffers are allocated; slots addressed from
  // CalcFieldsOffset would otherwise lie outside the buffer.
  if (CalcFieldsSize() > 0) FHandle->RecordBufferSize = FHandle->CalcFieldsOffset + CalcFieldsSize();
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  // A fresh set of key buffers overwrites the pointers in FKeyBuffers, so the previous set must
  // have been freed, as InternalClose does.
  AllocKeyBuffers();
  ResetCursorRange();
  PrepareCursor();
}

// The cursor reads its definitions, and they are then turned into the three forms kept here: the
// engine's, the component library's and the advanced ones. DesignMode is passed on first, so that
// it is in place when the cursor does its reading. Without a handle the list just ends up empty.
void TNVLDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (!FHandle) return;
  FHandle->DesignMode = IsDesignMode;
  FHandle->InternalInitFieldDefs();
  FNVLFieldDefs->Assign(*FHandle->FieldDefs);
  ConvertNVLFieldDefsToFieldDefs(*FNVLFieldDefs, *FHandle->ConstraintDefs, FieldDefs());
  ConvertNVLFieldDefsToAdvFieldDefs(*FNVLFieldDefs, *FHandle->TableFieldDefs, *FHandle->ConstraintDefs,
                                    *FAdvFieldDefs);
  // The restructure definitions start as a copy of the present structure, separate from
  // FAdvFieldDefs, so changing them does not disturb the definitions of the open table.
  FRestructureFieldDefs->Assign(*FAdvFieldDefs);
}

// Runs while the cursor still exists; CloseCursor destroys it afterwards. Buffers are freed before
// the fields are unbound, and fields that were created automatically are destroyed only after
// unbinding.
void TNVLDataSet::InternalClose() {
  FFieldDefsReadFromHandle = false;
  if (!FHandle) return;
  FreeOldRecordBuffer();
  FreeKeyBuffers();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FAdvFieldDefs->Clear();
  FNVLFieldDefs->Clear();
  FAdvIndexDefs->Clear();
  FNVLIndexDefs->Clear();
  FIndexFieldCount = 0;
  FIndexFieldNumbers.clear();
  FIndexKeySize = 0;
  // Every ring buffer is gone by now; cells left over belong to none.
  FWideCells.clear();
  FFreeWideCells.clear();
}

void TNVLDataSet::InternalHandleException() {
  vcl::TDataSet::InternalHandleException();
}

// The usual way to reach the cursor: it never returns a null reference but raises with the
// caller's code. Places where a closed data set is normal test FHandle or Active() themselves.
TNVLCursor& TNVLDataSet::Cursor(int32_t code) const {
  if (!FHandle) NilPointer(code);
  return *FHandle;
}

// The cursor holds a second pointer to this buffer, which has to be cleared too or it would point
// to freed memory.
void TNVLDataSet::FreeOldRecordBuffer() {
  if (FOldRecordBuffer) MemoryManager->FreeAndNillMem(FOldRecordBuffer);
  if (FHandle) FHandle->OldRecordBuffer = nullptr;
}

// ===========================================================================
// Index information
// ===========================================================================

void TNVLDataSet::GetIndexInfo() {
  FIndexFieldCount = 0;
  FIndexFieldNumbers.clear();
  FIndexKeySize = 0;
  // Without an index the count, numbers and key size stay at zero, which SetFieldData takes to
  // mean that any field may be used as a key.
  if (!FHandle || FHandle->IndexName.empty()) return;
  const TNVLIndexDef* def =
      FHandle->IndexDefs ? FHandle->IndexDefs->GetIndexDefByName(FHandle->IndexName) : nullptr;
  if (!def) throw ENVLException(10325, "Cannot find index %s", {FHandle->IndexName});
  FIndexFieldCount = def->GetColumnCount();
  for (int32_t i = 0; i < FIndexFieldCount; ++i) {
    const std::string& name = def->Columns[static_cast<size_t>(i)]->FieldName;
    const int32_t n = FHandle->TableFieldDefs->GetDefNumberByName(name);
    // Definition numbers start at 0 but field numbers at 1, so definition 2 is stored as 3. A
    // column that is not found with -1 is stored as 0, which keeps the list as long as the index's
    // column list while GetIsIndexField never matches it, as it asks for n > 0.
    FIndexFieldNumbers.push_back(n + 1);
    if (n >= 0) FIndexKeySize += FHandle->TableFieldDefs->GetDef(n)->MemoryDataSize;
  }
}

// The range goes first because its key buffers were filled for the old index. UpdateCursorPos then
// places the cursor on the active record, so the switch starts from the record the user sees.
// GetIndexInfo must follow, or key checks would still use the old columns.
void TNVLDataSet::SwitchToIndex(const std::string& indexName) {
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(indexName);
  GetIndexInfo();
}

bool TNVLDataSet::GetIsIndexField(const vcl::TField* field) const {
  const int32_t n = field->FieldNo();
  return n > 0 &&
         std::find(FIndexFieldNumbers.begin(), FIndexFieldNumbers.end(), n) != FIndexFieldNumbers.end();
}

bool TNVLDataSet::IsIndexApplied() const {
  return Cursor(10381).IsIndexApplied();
}
bool TNVLDataSet::IsRangeApplied() const {
  return Cursor(10298).IsRangeApplied();
}
bool TNVLDataSet::IsDistinctApplied() const {
  return Cursor(10326).IsDistinctApplied();
}

// ===========================================================================
// Key buffers
// ===========================================================================

uint8_t* TNVLDataSet::InitKeyBuffer(uint8_t* buffer) {
  Cursor(10280).InternalInitKeyBuffer(buffer);
  return buffer;
}

void TNVLDataSet::AllocKeyBuffers() {
  TNVLCursor& c = Cursor(10281);
  try {
    // If a later allocation fails, the buffers stored so far are freed and the error is passed on,
    // so the array is never left half filled.
    for (uint8_t*& k : FKeyBuffers) k = InitKeyBuffer(c.AllocateKeyRecordBuffer());
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

void TNVLDataSet::FreeKeyBuffers() {
  for (uint8_t*& k : FKeyBuffers)
    if (k) MemoryManager->FreeAndNillMem(k);
  CurrentKeyBuffer = nullptr;
}

// Returns true only if a range had been set, that is, if the start or end key was modified. The
// cursor's range is reset in both cases; the key buffers are initialised again only when one of
// them was in use.
bool TNVLDataSet::ResetCursorRange() {
  TNVLCursor& c = Cursor(10287);
  uint8_t* start = FKeyBuffers[kiCurRangeStart];
  uint8_t* end = FKeyBuffers[kiCurRangeEnd];
  if ((!start || !KeyBufferModified(c, start)) && (!end || !KeyBufferModified(c, end))) {
    c.ResetRange();
    return false;
  }
  InitKeyBuffer(start);
  InitKeyBuffer(end);
  c.ResetRange();
  return true;
}

// ===========================================================================
// Record buffers
// ===========================================================================

uint8_t* TNVLDataSet::AllocRecordBuffer() {
  return Cursor(10052).AllocateRecordBuffer();
}

void TNVLDataSet::FreeRecordBuffer(uint8_t*& buffer) {
  TNVLCursor& c = Cursor(10053);
  // The buffer holds only handles to wide texts, so they must be handed back before its memory
  // goes. Afterwards nothing would know which cells are free.
  if (buffer) ReleaseWideCells(buffer);
  c.FreeRecordBuffer(buffer);
}

void TNVLDataSet::InternalInitRecord(uint8_t* buffer) {
  Cursor(10054).InternalInitRecord(buffer, true);
}

void TNVLDataSet::InitRecord(uint8_t* buffer) {
  vcl::TDataSet::InitRecord(buffer);
  TNVLCursor& c = Cursor(10054);
  *FlagByte(c, buffer) = vcl::bfInserted;
  // A new record has no place in the table yet, so its bookmark gets the id -1 / 65535 and the
  // flag above marks it as inserted. GetRecord writes the real id and bfCurrent when the record is
  // read.
  TNVLPageItemID{-1, 0xFFFF}.Store(buffer + c.BookmarkOffset);
}

int32_t TNVLDataSet::RecordSize() const {
  return Cursor(10055).RecordSize;
}

// Picks the buffer that field access works on for the current state: the active record, the key
// being built, the record being calculated or the one being filtered. Null stands for no record,
// for example when browsing an empty data set; GetFieldData then reports null, whereas
// SetFieldData raises.
uint8_t* TNVLDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case vcl::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case vcl::dsEdit:
    case vcl::dsInsert:
      return ActiveBuffer();
    case vcl::dsSetKey:
      return CurrentKeyBuffer;
    case vcl::dsCalcFields:
      return CalcBuffer();
    case vcl::dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

void TNVLDataSet::ClearCalcFields(uint8_t* buffer) {
  if (!buffer) NilPointer(10039);
  TNVLCursor& c = Cursor(10040);
  if (CalcFieldsSize() <= 0) return;
  // Must come before the memset, which wipes the handles: a cell whose handle is lost would stay
  // occupied until the data set is closed.
  ReleaseWideCells(buffer);
  std::memset(buffer + c.CalcFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

// The slot of a calculated wide string has a has-value byte at 0 and a little-endian cell handle
// at 1 to 4. Each cell found is emptied and put on the free list, and the handle in the slot is
// set to 0, so a second call on the same buffer does not free the cell twice.
void TNVLDataSet::ReleaseWideCells(uint8_t* buffer) {
  if (!FHasWideCalcFields || !FHandle || CalcFieldsSize() <= 0) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const vcl::TField* f = Fields()[i];
    if (!f->Calculated() || f->DataType() != vcl::ftWideString) continue;
    uint8_t* slot = buffer + FHandle->CalcFieldsOffset + f->Offset();
    const uint32_t handle = vcl::LoadLE32(slot + 1);
    if (handle == 0 || handle > FWideCells.size()) continue;
    FWideCells[handle - 1]->clear();
    FFreeWideCells.push_back(handle);
    vcl::StoreLE32(slot + 1, 0);
    slot[0] = 0;
  }
}

// Returns the text cell of a slot and assigns one if there is none. Handles start at 1 because 0
// means none: with three cells and 2 on the free list, a new slot gets handle 2, which is
// FWideCells[1]; with an empty free list it gets a new fourth cell and handle 4. The has-value
// byte is left to the caller.
std::u16string& TNVLDataSet::WideCell(uint8_t* slot) {
  uint32_t handle = vcl::LoadLE32(slot + 1);
  if (handle == 0 || handle > FWideCells.size()) {
    if (!FFreeWideCells.empty()) {
      handle = FFreeWideCells.back();
      FFreeWideCells.pop_back();
    } else {
      // Cells are held by pointer, so the returned string reference stays valid when the vector
      // grows.
      FWideCells.push_back(std::make_unique<std::u16string>());
      handle = static_cast<uint32_t>(FWideCells.size());
    }
    vcl::StoreLE32(slot + 1, handle);
  }
  return *FWideCells[handle - 1];
}

// ===========================================================================
// Bookmarks
// ===========================================================================

vcl::TBookmarkFlag TNVLDataSet::GetBookmarkFlag(const uint8_t* buffer) {
  if (!buffer) NilPointer(10059);
  TNVLCursor& c = Cursor(10060);
  const uint8_t v = buffer[c.BookmarkOffset + TNVLPageItemID::kStoredSize];
  // A byte outside the known flags is read as bfCurrent, so an invalid enum value is never
  // returned.
  return v <= vcl::bfInserted ? static_cast<vcl::TBookmarkFlag>(v) : vcl::bfCurrent;
}

void TNVLDataSet::SetBookmarkFlag(uint8_t* buffer, vcl::TBookmarkFlag flag) {
  TNVLCursor& c = Cursor(10057);
  *FlagByte(c, buffer) = static_cast<uint8_t>(flag);
}

void TNVLDataSet::GetBookmarkData(const uint8_t* buffer, uint8_t* data) {
  if (!buffer) NilPointer(10034);
  if (!data) NilPointer(10035);
  TNVLCursor& c = Cursor(10036);
  std::memcpy(data, buffer + c.BookmarkOffset, TNVLPageItemID::kStoredSize);
}

void TNVLDataSet::SetBookmarkData(uint8_t* buffer, const uint8_t* data) {
  TNVLCursor& c = Cursor(10058);
  if (!buffer) NilPointer(10061);
  // Null data is accepted and leaves the stored id as it was, while a missing buffer is an error.
  if (!data) return;
  std::memcpy(buffer + c.BookmarkOffset, data, TNVLPageItemID::kStoredSize);
}

// Reads nothing: it only sets the id and clears both end marks, so that the next fetch of the
// current record loads it. Whether the record still exists shows only at that fetch.
void TNVLDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  if (!bookmark) NilPointer(10037);
  TNVLCursor& c = Cursor(10038);
  c.CurrentRecordID = TNVLPageItemID::Load(bookmark);
  c.AtBOF = false;
  c.AtEOF = false;
}

void TNVLDataSet::InternalSetToRecord(uint8_t* buffer) {
  TNVLCursor& c = Cursor(10046);
  if (!buffer) NilPointer(10047);
  InternalGotoBookmark(buffer + c.BookmarkOffset);
}

// Moves the cursor and leaves its buffer pointer on scratch, so callers must hold a TPositionFrame
// around it. Returns -1 if the record cannot be read.
int64_t TNVLDataSet::RecNoOfBookmark(const uint8_t* bookmark, uint8_t* scratch) {
  TNVLCursor& c = *FHandle;
  c.CurrentRecordBuffer = scratch;
  c.CurrentRecordID = TNVLPageItemID::Load(bookmark);
  c.AtBOF = false;
  c.AtEOF = false;
  if (c.GetRecordBuffer(grmCurrent) != grrOK) return -1;
  return c.GetRecNo();
}

// Orders bookmarks by their record numbers in the cursor's present order, not by the stored ids.
// Record 7 against record 3 gives 1. An empty bookmark sorts after any other, and two that can no
// longer be read both count as -1 and compare equal.
int32_t TNVLDataSet::CompareBookmarks(const vcl::TBookmark& a, const vcl::TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  TNVLCursor& c = Cursor(10063);
  // Comparing has to be invisible to the user: the frame puts the cursor's position and buffer
  // back on return and on an exception alike, after the scratch buffer has been freed.
  TPositionFrame frame(c);
  uint8_t* scratch = c.AllocateRecordBuffer();
  int64_t na = -1, nb = -1;
  try {
    na = RecNoOfBookmark(a.data(), scratch);
    nb = RecNoOfBookmark(b.data(), scratch);
  } catch (...) {
    c.FreeRecordBuffer(scratch);
    throw;
  }
  c.FreeRecordBuffer(scratch);
  return na == nb ? 0 : (na > nb ? 1 : -1);
}

bool TNVLDataSet::BookmarkValid(const vcl::TBookmark& bookmark) {
  // Loading an id takes 6 bytes, so a shorter bookmark, an empty one included, is rejected before
  // it is read. Beyond that, valid means that the record can really be fetched, which is tried on
  // a scratch buffer.
  if (bookmark.size() < TNVLPageItemID::kStoredSize) return false;
  TNVLCursor& c = Cursor(10064);
  TPositionFrame frame(c);
  uint8_t* scratch = c.AllocateRecordBuffer();
  bool ok = false;
  try {
    c.CurrentRecordBuffer = scratch;
    c.CurrentRecordID = TNVLPageItemID::Load(bookmark.data());
    c.AtBOF = false;
    c.AtEOF = false;
    ok = c.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    c.FreeRecordBuffer(scratch);
    throw;
  }
  c.FreeRecordBuffer(scratch);
  return ok;
}

// ===========================================================================
// Navigation
// ===========================================================================

vcl::TGetResult TNVLDataSet::GetRecord(uint8_t* buffer, vcl::TGetMode mode, bool doCheck) {
  TNVLCursor& c = Cursor(10041);
  c.CurrentRecordBuffer = buffer;
  // A read that cannot lock raises from the cursor and reaches the caller as it
  // is: it is an error, not the end of the data.
  const TNVLGetRecordResult r = c.GetRecordBuffer(static_cast<TNVLGetRecordMode>(mode));
  switch (r) {
    case grrOK:
      c.CurrentRecordID.Store(buffer + c.BookmarkOffset);
      *FlagByte(c, buffer) = vcl::bfCurrent;
      // The buffer is reused from record to record, so old calculated values are cleared before
      // GetCalcFields computes those of the new record. A field that the calculation does not set
      // then reads as null.
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      return vcl::grOK;
    case grrBOF:
      return vcl::grBOF;
    case grrEOF:
      return vcl::grEOF;
    default:
      if (doCheck) throw ENVLException(10026, "Cannot retreive record");
      return vcl::grError;
  }
}

// Reads the active record afresh into the caller's buffer. It declines, without raising, if the
// data set is closed or empty or if the active record is not a stored one, as during an insert.
// The cursor's buffer pointer is put back on every way out.
bool TNVLDataSet::GetCurrentRecord(uint8_t* buffer) {
  if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != vcl::bfCurrent) return false;
  UpdateCursorPos();
  uint8_t* saved = FHandle->CurrentRecordBuffer;
  FHandle->CurrentRecordBuffer = buffer;
  bool ok = false;
  try {
    ok = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    FHandle->CurrentRecordBuffer = saved;
    throw;
  }
  FHandle->CurrentRecordBuffer = saved;
  return ok;
}

void TNVLDataSet::InternalFirst() {
  Cursor(10044).InternalFirst();
}
void TNVLDataSet::InternalLast() {
  Cursor(10045).InternalLast();
}

int64_t TNVLDataSet::RecordCount() {
  if (!Active()) return 0;
  return Cursor(10056).GetRecordCount();
}

// The number belongs to the record shown, not to where the cursor stands: the cursor may have read
// ahead to fill other buffers. The id is therefore taken from the record's bookmark, and the frame
// moves the cursor back afterwards. A record being inserted and an empty data set give -1.
int64_t TNVLDataSet::RecNo() {
  TNVLCursor& c = Cursor(10043);
  if (State() == vcl::dsInsert) return -1;
  uint8_t* buffer = State() == vcl::dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  c.CurrentRecordBuffer = buffer;
  if (!buffer) return -1;
  TPositionFrame frame(c);
  c.AtBOF = false;
  c.AtEOF = false;
  c.CurrentRecordID = TNVLPageItemID::Load(buffer + c.BookmarkOffset);
  return c.GetRecNo();
}

void TNVLDataSet::SetRecNo(int64_t value) {
  TNVLCursor& c = Cursor(10042);
  DoBeforeScroll();
  c.SetRecNo(value);
  // The cursor alone has moved; Resync fills the record buffers around the new position, and only
  // then may the after-scroll event run.
  Resync(vcl::rmCenter);
  DoAfterScroll();
}

void TNVLDataSet::InternalRefresh() {
  if (Active() && IsOnFilterRecordApplied()) FHandle->DisableRecordBitmap();
}

// ===========================================================================
// Editing
// ===========================================================================

bool TNVLDataSet::GetCanModify() {
  return vcl::TDataSet::GetCanModify() && !FReadOnly;
}

void TNVLDataSet::InternalInsert() {
  if (!FReadOnly) Cursor(10065).InternalInsert();
}

void TNVLDataSet::InternalEdit() {
  if (FReadOnly) return;
  TNVLCursor& c = Cursor(10065);
  uint8_t* active = ActiveBuffer();
  if (!active) NilPointer(10067);
  // Keeps a copy of the record as it was before the edit; the cursor gets a pointer to it and
  // InternalPost hands it over again. The image of an earlier edit is dropped first so that it
  // does not leak.
  FreeOldRecordBuffer();
  FOldRecordBuffer = c.AllocateRecordBuffer();
  std::memcpy(FOldRecordBuffer, active, static_cast<size_t>(c.RecordSize));
  c.CurrentRecordBuffer = active;
  c.OldRecordBuffer = FOldRecordBuffer;
  try {
    c.InternalEdit();
    // The cursor reports a refusal in LastResult rather than by throwing. Check stands inside the
    // try block so that such a refusal also discards the copy.
    Check(c.LastResult, c.LastErrorText);
  } catch (...) {
    FreeOldRecordBuffer();
    throw;
  }
}

void TNVLDataSet::InternalCancel() {
  TNVLCursor& c = Cursor(10066);
  FreeOldRecordBuffer();
  // The buffer is chosen by the state, which is still edit or insert here, and the cursor is told
  // which of the two it is undoing.
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  c.InternalCancel(State() == vcl::dsInsert);
  Check(c.LastResult, c.LastErrorText);
}

void TNVLDataSet::InternalPost() {
  if (!Active()) throw ENVLException(10029, "Dataset is not opened");
  if (State() != vcl::dsEdit && State() != vcl::dsInsert)
    throw ENVLException(10030, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw ENVLException(10032, "Dataset is in read only mode");
  TNVLCursor& c = Cursor(10048);
  CheckRequiredFields();
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  const bool editing = State() == vcl::dsEdit;
  // Passed again at post time, because the cursor needs the image from before the edit. An insert
  // has none.
  if (editing) c.OldRecordBuffer = FOldRecordBuffer;
  c.InternalPost(!editing);
  // The old image is dropped only on success. After a refused post the data set is still being
  // edited, and another attempt needs the image. This has to come before Check, which raises on
  // failure.
  if (editing && c.LastResult == 0) FreeOldRecordBuffer();
  Check(c.LastResult, c.LastErrorText);
}

void TNVLDataSet::InternalDelete() {
  if (!Active()) throw ENVLException(10068, "Dataset is not opened");
  if (FReadOnly) throw ENVLException(10069, "Dataset is in read only mode");
  TNVLCursor& c = Cursor(10070);
  uint8_t* active = GetActiveRecordBuffer();
  if (!active) NilPointer(10071);
  c.CurrentRecordBuffer = active;
  c.InternalDelete();
  Check(c.LastResult, c.LastErrorText);
}

void TNVLDataSet::InternalAddRecord(const uint8_t* buffer, bool append) {
  (void)append;
  if (!Active()) throw ENVLException(10075, "Dataset is not opened");
  if (State() != vcl::dsInsert) throw ENVLException(10076, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw ENVLException(10077, "Dataset is in read only mode");
  TNVLCursor& c = Cursor(10078);
  c.CurrentRecordBuffer = const_cast<uint8_t*>(buffer);
  c.InternalPost(true);
  // Every refusal is reported, not only -1: a locked table or a violated
  // constraint must not look like success.
  Check(c.LastResult, c.LastErrorText);
}

// ===========================================================================
// Field data
// ===========================================================================

bool TNVLDataSet::GetFieldData(vcl::TField* field, void* buffer) {
  if (!Active()) return false;
  uint8_t* record = GetActiveRecordBuffer();
  if (!record) return false;
  TNVLCursor& c = Cursor(10050);
  if (field->Calculated()) {
    const uint8_t* slot = record + c.CalcFieldsOffset + field->Offset();
    const bool has = slot[0] != 0;
    if (has && buffer) {
      if (field->DataType() == vcl::ftWideString) {
        const uint32_t handle = vcl::LoadLE32(slot + 1);
        auto* out = static_cast<uint8_t*>(buffer);
        const std::u16string* s =
            handle > 0 && handle <= FWideCells.size() ? FWideCells[handle - 1].get() : nullptr;
        // The text is cut to the field's size and a zero unit is always added, so the caller's
        // buffer needs room for Size + 1 units: 22 bytes for a size of 10.
        const size_t n = s ? std::min<size_t>(s->size(), static_cast<size_t>(std::max(field->Size(), 0))) : 0;
        for (size_t i = 0; i < n; ++i) vcl::StoreLE16(out + 2 * i, (*s)[i]);
        vcl::StoreLE16(out + 2 * n, 0);
      } else {
        std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
      }
    }
    return has;
  }
  const bool notNull = c.GetFieldData(field->FieldNo() - 1, buffer, record);
  if (notNull && buffer && IsDateTimeType(field->DataType())) {
    // A date or a time is 4 bytes in the engine, a date-time 8.
    uint8_t engine[8] = {};
    // The cursor has put the engine's form into the caller's buffer, which is also where the
    // result goes. The copy keeps the source intact while it is converted by way of TDateTime into
    // the platform's native form.
    std::memcpy(engine, buffer, field->DataType() == vcl::ftDateTime ? 8 : 4);
    vcl::TDateTime v = 0;
    DateTimeConvert(field, engine, false, &v);
    auto* out = static_cast<uint8_t*>(buffer);
    switch (field->DataType()) {
      case vcl::ftDate:
        vcl::StoreLEI32(out, static_cast<int32_t>(std::trunc(v)) + kNVLDateDelta);
        break;
      case vcl::ftTime:
        // A time is the milliseconds since midnight: 0.5 becomes 43200000.
        vcl::StoreLEI32(out, static_cast<int32_t>(std::nearbyint((v - std::trunc(v)) * kMSecsPerDay)));
        break;
      default:
        vcl::StoreLEDouble(out, DateTimeToNativeMSecs(v));
        break;
    }
  }
  return notNull;
}

void TNVLDataSet::SetFieldData(vcl::TField* field, const void* buffer) {
  switch (State()) {
    case vcl::dsEdit:
    case vcl::dsInsert:
    case vcl::dsSetKey:
    case vcl::dsCalcFields:
    case vcl::dsFilter:
    case vcl::dsNewValue:
    case vcl::dsInternalCalc:
      break;
    default:
      throw ENVLException(10007, "Dataset not in edit or insert mode");
  }
  TNVLCursor& c = Cursor(10051);
  // While a key is being built, only columns of the current index are accepted, or any stored
  // field if no index is set. Fields with a negative number, which have no column in the table,
  // are always refused.
  if (State() == vcl::dsSetKey && (field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field))))
    throw ENVLException(20019, "Field %s is not in the current index", {field->DisplayName()});
  uint8_t* record = GetActiveRecordBuffer();
  if (!record) NilPointer(10051);
  if (field->Calculated()) {
    uint8_t* slot = record + c.CalcFieldsOffset + field->Offset();
    // A null buffer means null: the flag becomes 0 and the slot is emptied below. A slot is one
    // flag byte followed by the data, or by the cell handle for wide strings.
    slot[0] = buffer ? 1 : 0;
    if (field->DataType() == vcl::ftWideString) {
      std::u16string& cell = WideCell(slot);
      cell.clear();
      const auto* in = static_cast<const uint8_t*>(buffer);
      // Copying stops at the first zero unit or after Size units, whichever comes first, so the
      // input need not be terminated if it fills the field.
      for (int32_t i = 0; in && i < field->Size(); ++i) {
        const char16_t ch = vcl::LoadLE16(in + 2 * i);
        if (ch == 0) break;
        cell.push_back(ch);
      }
    } else if (buffer) {
      std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else {
      std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
    }
  } else {
    // Validation comes before anything is stored, so a value rejected by an exception leaves the
    // record as it was.
    field->Validate(buffer);
    if (buffer && IsDateTimeType(field->DataType())) {
      const auto* in = static_cast<const uint8_t*>(buffer);
      vcl::TDateTime v;
      // The reverse of the conversion in GetFieldData: native form to TDateTime, then to the
      // engine's form. A time of 43200000 becomes 43200000 / 86400000 = 0.5. The result goes
      // through an 8-byte local, so the caller's const buffer is not touched.
      switch (field->DataType()) {
        case vcl::ftDate:
          v = static_cast<double>(vcl::LoadLEI32(in)) - kNVLDateDelta;
          break;
        case vcl::ftTime:
          v = static_cast<double>(vcl::LoadLEI32(in)) / kMSecsPerDay;
          break;
        default:
          v = NativeMSecsToDateTime(vcl::LoadLEDouble(in));
          break;
      }
      uint8_t engine[8] = {};
      DateTimeConvert(field, &v, true, engine);
      c.SetFieldData(field->FieldNo() - 1, engine, record);
    } else {
      c.SetFieldData(field->FieldNo() - 1, buffer, record);
    }
  }
  // No change event in the calculating, filtering and new-value states: there the value is set as
  // part of other work on the record and not by an edit.
  if (State() != vcl::dsCalcFields && State() != vcl::dsFilter && State() != vcl::dsNewValue)
    DataEvent(vcl::deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TNVLDataSet::DataConvert(vcl::TField* field, const void* source, void* dest, bool toNative) {
  if (field->DataType() == vcl::ftTimeStamp) {
    DateTimeConvert(field, source, toNative, dest);
    return;
  }
  // Toward the native side the source is a string object, not a character array, so it is cut to
  // the field's size and written as little-endian units with a closing zero. All types not handled
  // here go to the base class.
  if (field->DataType() == vcl::ftWideString && toNative) {
    const auto& s = *static_cast<const std::u16string*>(source);
    auto* out = static_cast<uint8_t*>(dest);
    const size_t n = std::min(s.size(), static_cast<size_t>(std::max(field->Size(), 0)));
    for (size_t i = 0; i < n; ++i) vcl::StoreLE16(out + 2 * i, s[i]);
    vcl::StoreLE16(out + 2 * n, 0);
    return;
  }
  vcl::TDataSet::DataConvert(field, source, dest, toNative);
}

// Here toNative means toward the engine's form. A date or a time is one 32-bit integer; a
// date-time is two, the date at byte 0 and the time at byte 4. The other side is a double, or a
// time stamp structure for ftTimeStamp. Other field types leave dest untouched.
void TNVLDataSet::DateTimeConvert(vcl::TField* field, const void* source, bool toNative, void* dest) {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(dest);
  switch (field->DataType()) {
    case vcl::ftDate:
      if (toNative) {
        vcl::StoreLEI32(out, DateToNVLDate(vcl::LoadLEDouble(in)));
      } else {
        vcl::StoreLEDouble(out, NVLDateToDate(vcl::LoadLEI32(in)));
      }
      break;
    case vcl::ftTime:
      if (toNative) {
        vcl::StoreLEI32(out, TimeToNVLTime(vcl::LoadLEDouble(in)));
      } else {
        vcl::StoreLEDouble(out, NVLTimeToTime(vcl::LoadLEI32(in)));
      }
      break;
    case vcl::ftDateTime:
      if (toNative) {
        const TNVLDateTime d = DateTimeToNVLDateTime(vcl::LoadLEDouble(in));
        vcl::StoreLEI32(out, d.Date);
        vcl::StoreLEI32(out + 4, d.Time);
      } else {
        vcl::StoreLEDouble(out, NVLDateTimeToDateTime({vcl::LoadLEI32(in), vcl::LoadLEI32(in + 4)}));
      }
      break;
    case vcl::ftTimeStamp:
      if (toNative) {
        const TNVLDateTime d = DateTimeToNVLDateTime(vcl::TSQLTimeStamp::Load(in).ToDateTime());
        vcl::StoreLEI32(out, d.Date);
        vcl::StoreLEI32(out + 4, d.Time);
      } else {
        const vcl::TDateTime v = NVLDateTimeToDateTime({vcl::LoadLEI32(in), vcl::LoadLEI32(in + 4)});
        vcl::TSQLTimeStamp::FromDateTime(v).Store(out);
      }
      break;
    default:
      break;
  }
}

// Ordinary fields come straight from the cursor. A BLOB is read through a stream instead. With
// allFields the number counts the table's fields, otherwise those of the projection.
void TNVLDataSet::GetFieldValue(TNVLVariant& value, int32_t fieldNo, bool allFields) {
  TNVLCursor& c = Cursor(10315);
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  const TNVLFieldDefs& defs = allFields ? *c.TableFieldDefs : *c.FieldDefs;
  if (fieldNo < 0 || fieldNo >= defs.GetCount()) {
    c.GetFieldValue(value, fieldNo, allFields);  // the cursor reports the bad number
    return;
  }
  const TNVLFieldDef* def = defs.GetDef(fieldNo);
  if (!IsBLOBFieldType(def->BaseFieldType)) {
    c.GetFieldValue(value, fieldNo, allFields);
    return;
  }
  // Cleared before the lookup, so a BLOB field without a field object, or an empty BLOB, yields a
  // cleared value of the right type and not what the variant held before.
  value.Clear(def->BaseFieldType);
  vcl::TField* field = nullptr;
  if (allFields) {
    for (int32_t i = 0; i < c.FieldDefs->GetCount() && !field; ++i)
      if (c.FieldDefs->GetDef(i)->PhysicalFieldNo == fieldNo) field = Fields().FieldByNumber(i + 1);
  } else {
    field = Fields().FieldByNumber(fieldNo + 1);
  }
  if (!field) return;
  TNVLBLOBStream s(field, vcl::bmRead);
  const int64_t size = s.Size();
  if (size > 0) {
    // Memory blocks and stream reads take 32-bit sizes; without this test the cast below would cut
    // off a larger size.
    if (size > INT32_MAX) throw vcl::EOutOfMemory("Out of memory");
    void* block = MemoryManager->GetMem(static_cast<int32_t>(size));
    try {
      s.SetPosition(0);
      s.ReadBuffer(block, static_cast<int32_t>(size));
      if (def->BaseFieldType == bftWideClob) {
        // A wide memo stores 8-bit text of the code page; a wide CLOB value
        // holds UTF-16 units, one for each stored byte.
        const std::u16string units =
            vcl::AnsiToWide(std::string_view(static_cast<const char*>(block), static_cast<size_t>(size)));
        value.SetData(units.data(), vcl::CheckedMul<int32_t>(static_cast<int32_t>(size), 2), bftWideClob, true);
      } else {
        value.SetData(block, static_cast<int32_t>(size), def->BaseFieldType, true);
      }
    } catch (...) {
      MemoryManager->FreeAndNillMem(block);
      throw;
    }
    MemoryManager->FreeAndNillMem(block);
  }
  s.Close();
}

void TNVLDataSet::SetFieldValue(TNVLVariant& value, int32_t fieldNo, bool allFields) {
  TNVLCursor& c = Cursor(10316);
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  const TNVLAdvFieldDef* def =
      fieldNo >= 0 && fieldNo < FAdvFieldDefs->GetCount() ? FAdvFieldDefs->GetDef(fieldNo) : nullptr;
  // Nulls and everything that is not a BLOB go through the cursor. Only a BLOB with a value needs
  // the stream, which converts text as the field stores it.
  if (!def || !IsBLOBFieldType(def->FieldType) || value.GetIsNull()) {
    c.SetFieldValue(value, fieldNo, allFields, nullptr);
    return;
  }
  vcl::TField* field = Fields().FieldByNumber(fieldNo + 1);
  if (!field) return;
  // Opening for writing empties the BLOB first, so the new value replaces the old one entirely. If
  // anything below throws, the stream's destructor drops the changes, because only Close stores
  // them.
  TNVLBLOBStream s(field, vcl::bmWrite);
  const TNVLBaseFieldType type = value.DataType();
  if (def->FieldType == aftWideMemo && (type == bftWideClob || IsWideStringFieldType(type))) {
    // UTF-16 text goes into a wide memo as the 8-bit text it stores.
    const int32_t count = type == bftWideClob ? value.DataSize() / 2 : std::max(value.StrLen(), 0);
    std::u16string units(static_cast<size_t>(count), u'\0');
    if (count > 0) std::memcpy(units.data(), value.Data(), 2 * units.size());
    const std::string text = vcl::WideToAnsi(units);
    if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  } else if (IsWideStringFieldType(type)) {
    // A wide text in an 8-bit memo or a BLOB: its 8-bit text, as a wide memo
    // stores it.
    std::u16string units(static_cast<size_t>(std::max(value.StrLen(), 0)), u'\0');
    if (!units.empty()) std::memcpy(units.data(), value.Data(), 2 * units.size());
    if (const size_t end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
    const std::string text = vcl::WideToAnsi(units);
    if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  } else if (IsStringFieldType(type)) {
    // A text's characters without its terminator (or the rest of a record
    // buffer's field behind it).
    const auto* data = static_cast<const char*>(value.Data());
    const int32_t length = static_cast<int32_t>(
        std::find(data, data + std::max(value.StrLen(), 0), '\0') - data);
    if (length > 0) s.WriteBuffer(data, length);
  } else if (value.DataSize() > 0) {
    // The value's own size: a borrowed value has no memory block of its own.
    s.WriteBuffer(value.Data(), value.DataSize());
  }
  s.Close();
}

// ===========================================================================
// BLOB streams
// ===========================================================================

std::unique_ptr<vcl::TStream> TNVLDataSet::CreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) {
  if (mode != vcl::bmRead && FReadOnly) throw ENVLException(10107, "Dataset is in read only mode");
  auto s = std::make_unique<TNVLBLOBStream>(field, mode);
  if (!s->HasEngineStream()) {
    // No engine stream while the field holds a value means the value cannot be
    // reached: that is an error, not an empty BLOB.
    uint8_t* record = GetActiveRecordBuffer();
    // Asked with a null buffer, the cursor only tells whether the field has a value. Records being
    // inserted are left out, since they have no stored BLOB yet.
    if (record && FHandle && GetBookmarkFlag(record) != vcl::bfInserted && State() != vcl::dsInsert &&
        FHandle->GetFieldData(field->FieldNo() - 1, nullptr, record))
      throw ENVLException(10109, "Cannot open BLOB field %s", {field->DisplayName()});
    // Refresh can lead to field reads that create BLOB streams again. The flag stops that from
    // recursing without end, and it is cleared on an exception too, or later streams would never
    // refresh.
    if (!FRefreshing) {
      FRefreshing = true;
      try {
        Refresh();
      } catch (...) {
        FRefreshing = false;
        throw;
      }
      FRefreshing = false;
    }
  }
  return s;
}

vcl::TStream* TNVLDataSet::InternalCreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) {
  if (mode != vcl::bmRead && State() != vcl::dsEdit && State() != vcl::dsInsert)
    throw ENVLException(10111, "Dataset not in edit or insert mode");
  TNVLCursor& c = Cursor(10108);
  const TNVLBLOBOpenMode open =
      mode == vcl::bmRead ? bomRead : (mode == vcl::bmWrite ? bomWrite : bomReadWrite);
  uint8_t* record = GetActiveRecordBuffer();
  c.CurrentRecordBuffer = record;
  // Without an active record there is no id to position on, so the stream is requested as for an
  // insert and the cursor's position is not touched.
  if (!record) return c.InternalCreateBlobStream(true, false, field->FieldNo() - 1, open, false);
  TPositionFrame frame(c);
  c.CurrentRecordBuffer = record;
  // The cursor may stand on another record than the active one, so it is moved to the id in the
  // record's bookmark while the stream is opened. The frame then moves it back.
  c.CurrentRecordID = TNVLPageItemID::Load(record + c.BookmarkOffset);
  return c.InternalCreateBlobStream(State() == vcl::dsInsert, State() == vcl::dsEdit, field->FieldNo() - 1,
                                    open, State() == vcl::dsBrowse);
}

void TNVLDataSet::CloseBlob(vcl::TField* field) {
  TNVLCursor& c = Cursor(10108);
  c.CurrentRecordBuffer = GetActiveRecordBuffer();
  c.InternalCloseBLOB(field->FieldNo() - 1);
}

// The engine stream's back reference: the cursor frees it when it frees the
// engine stream, which tells the data set's stream that its engine stream is
// gone.
class TNVLBLOBStream::TLink : public vcl::TStream {
 public:
  explicit TLink(TNVLBLOBStream* owner) : Owner(owner) {}
  // Runs with a non-null Owner only when the cursor frees the engine stream first. The owner then
  // drops both pointers, and its later reads, writes and seeks return 0 instead of using freed
  // memory.
  ~TLink() override {
    if (Owner) {
      Owner->FEngine = nullptr;
      Owner->FLink = nullptr;
    }
  }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, vcl::TSeekOrigin) override { return 0; }
  TNVLBLOBStream* Owner;
};

TNVLBLOBStream::TNVLBLOBStream(vcl::TField* field, vcl::TBlobStreamMode mode) {
  auto* ds = dynamic_cast<TNVLDataSet*>(field->DataSet());
  if (!ds) vcl::DatabaseErrorFmt(vcl::dbmsg::SDataSetMissing, {field->DisplayName()});
  if (mode != vcl::bmRead && ds->ReadOnly()) throw ENVLException(10106, "Dataset is in read only mode");
  vcl::TField* f = ds->FieldByName(field->FieldName);
  // May yield no stream. The object is then still constructed but without an engine stream: it
  // behaves as empty, and CreateBlobStream checks for this with HasEngineStream.
  vcl::TStream* engine = ds->InternalCreateBlobStream(f, mode);
  if (!engine) return;
  FEngine = dynamic_cast<TNVLStream*>(engine);
  if (!FEngine) return;
  FField = f;
  FDataSet = ds;
  BlockSize = FEngine->BlockSize;
  FLink = new TLink(this);
  if (auto* local = dynamic_cast<TNVLLocalBLOBStream*>(FEngine)) local->OwnerStream = FLink;
  // SetSize marks the stream as modified once the new size is in place, so a stream opened for
  // writing stores an empty BLOB on Close even if nothing was written.
  if (mode == vcl::bmWrite) Truncate();
}

void TNVLBLOBStream::Detach() {
  if (FLink) {
    // Both directions are cut before the delete: without an owner the link's destructor leaves
    // this object alone, and without OwnerStream the cursor will not free the link a second time.
    FLink->Owner = nullptr;
    if (auto* local = dynamic_cast<TNVLLocalBLOBStream*>(FEngine)) local->OwnerStream = nullptr;
    delete FLink;
    FLink = nullptr;
  }
}

TNVLBLOBStream::~TNVLBLOBStream() {
  // After Close, or once the cursor has freed the engine stream, there is nothing left to release.
  if (!FEngine) return;
  // Not closed: release the engine stream without storing anything.
  FEngine->Modified = false;
  // Detach still uses FEngine, so it runs before the pointer is cleared. CloseBlob then lets the
  // cursor free the engine stream, provided the data set still has a cursor.
  Detach();
  FEngine = nullptr;
  try {
    if (FDataSet && FDataSet->FHandle) FDataSet->CloseBlob(FField);
  } catch (...) {
  }
}

// The only way to keep what was written; destroying the stream without it discards the changes. A
// second call does nothing.
void TNVLBLOBStream::Close() {
  if (!FEngine) return;
  // Read now, because CloseBlob below releases the engine stream that holds the flag.
  FModified = FEngine->Modified;
  Detach();
  // Cleared before CloseBlob, so that if it throws, the destructor does not try to close the same
  // BLOB again.
  FEngine = nullptr;
  FDataSet->CloseBlob(FField);
  if (!FModified) return;
  if (auto* blob = dynamic_cast<vcl::TBlobField*>(FField)) blob->Modified = true;
  try {
    FDataSet->DataEvent(vcl::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (const std::exception& e) {
    vcl::Application().HandleException(FDataSet, e);
  }
}

int32_t TNVLBLOBStream::Read(void* buffer, int32_t count) {
  return FEngine ? FEngine->Read(buffer, count) : 0;
}

int32_t TNVLBLOBStream::Write(const void* buffer, int32_t count) {
  if (!FEngine) return 0;
  const int32_t n = FEngine->Write(buffer, count);
  // Only a write that stored something counts as a change; a stream that was merely read is closed
  // without a change event.
  if (n > 0) FEngine->Modified = true;
  return n;
}

int64_t TNVLBLOBStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  return FEngine ? FEngine->Seek(offset, origin) : 0;
}

int64_t TNVLBLOBStream::GetSize() {
  return FEngine ? FEngine->GetSize() : 0;
}

void TNVLBLOBStream::SetSize(int64_t newSize) {
  if (!FEngine) return;
  FEngine->SetSize(newSize);
  // The size is read back because the request may not have been met. Setting the size it already
  // has also counts as a change, which is what lets Truncate on an empty BLOB mark it.
  if (FEngine->GetSize() == newSize) FEngine->Modified = true;
}

void TNVLBLOBStream::Truncate() {
  // Cuts at the current position, so whatever lies before it is kept.
  SetSize(Position());
}

}  // namespace nvl
