// The table component: properties, the cursor, the structure and the table
// operations.
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Classes.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// The placeholder takes the operation name that RefuseInTransaction is given. The error code
// differs from one operation to the next while the text is shared.
constexpr const char* kInTransaction = "Cannot perform '%s' operation on a database in transaction";
// The three flags are separate bits, so one kind of use can begin and end inside another.
// UpdateIndexDefs holds the index flag while the field list it asks for takes and releases its
// own.
constexpr int32_t kFieldListFlag = 4;
constexpr int32_t kIndexListFlag = 5;
constexpr int32_t kTableOperationFlag = 3;
// CheckFieldNames compares no more than this many bytes of a name, so two names that differ only
// further on count as the same.
constexpr size_t kMaxStoredNameLength = 255;

// Holds one use flag of a data set for a scope; a flag that was set already
// stays set.
class TUseFlag {
 public:
  TUseFlag(TNVLDataSet& dataSet, int32_t flag) : FDataSet(dataSet), FFlag(flag), FOwn(!dataSet.DBFlag(flag)) {
    if (FOwn) dataSet.SetDBFlag(flag, true);
  }
  ~TUseFlag() {
    // Only the scope that set the flag clears it. An inner scope with the same flag leaves it
    // alone, otherwise the database could be released while the outer operation still runs.
    if (!FOwn) return;
    try {
      FDataSet.SetDBFlag(FFlag, false);
    } catch (...) {
      // Releasing the database binding must not hide the operation's result.
    }
  }
  TUseFlag(const TUseFlag&) = delete;
  TUseFlag& operator=(const TUseFlag&) = delete;

 private:
  TNVLDataSet& FDataSet;
  int32_t FFlag;
  bool FOwn;
};

bool IsBlank(const std::string& s) {
  // Control characters count as blank along with spaces, and an empty name is blank too. The
  // unsigned cast keeps UTF-8 bytes above 0x7F from comparing as negative and being taken for
  // blanks.
  for (char ch : s)
    if (static_cast<unsigned char>(ch) > ' ') return false;
  return true;
}

// Used in both directions: AutoCorrectAdvFieldDefs clears the size of types outside this group,
// and CheckAdvFieldDefs refuses a size of 0 for types inside it.
bool TakesSize(TNVLBaseFieldType t) {
  return IsStringFieldType(t) || t == bftBytes || t == bftVarBytes;
}

}  // namespace

// ===========================================================================
// Construction and properties
// ===========================================================================

TNVLTable::TNVLTable(vcl::TComponent* owner)
    : TNVLDataSet(owner), FMasterLink(std::make_unique<vcl::TMasterDataLink>(this)) {
  // Both handlers capture this table, so the link must not outlive it. The destructor resets the
  // link first for that reason.
  FMasterLink->OnMasterChange = [this](vcl::TMasterDataLink&) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](vcl::TMasterDataLink&) { MasterDisabled(); };
}

TNVLTable::~TNVLTable() {
  // The link goes before the data set, so that no master event reaches a
  // half-destroyed table.
  FMasterLink.reset();
}

void TNVLTable::SetTableName(const std::string& value) {
  // During loading the name is stored without the inactive check and without an event. Afterwards
  // a real change needs a closed table, and the event makes DataEvent mark the index definitions
  // as stale.
  if (IsLoading()) {
    FTableName = value;
    return;
  }
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  DataEvent(vcl::dePropertyChange, 0);
}

void TNVLTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
  if (value) StoreDatabaseName("TEMP");
}

bool TNVLTable::GetTableExists() {
  if (DatabaseName().empty()) return false;
  // Every failure counts as "does not exist" here, including a database that cannot be opened.
  // CheckedTableExists gives the same answer but lets the reason through.
  try {
    return CheckedTableExists();
  } catch (...) {
    return false;
  }
}

bool TNVLTable::CheckedTableExists() {
  if (DatabaseName().empty()) vcl::DatabaseError("DatabaseName property is blank", this);
  CheckBlankTableName();
  TNVLDatabase* database = Database();
  // A database the table is already bound to is asked directly and stays open. Otherwise one is
  // opened just for the question and closed on both the normal and the failing path.
  if (database) return database->TableExists(FTableName);
  database = OpenDatabase();
  bool exists = false;
  try {
    exists = database->TableExists(FTableName);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
  return exists;
}

void TNVLTable::CheckBlankTableName() {
  if (IsBlank(FTableName)) vcl::DatabaseError("Missing TableName property", this);
}

void TNVLTable::DataEvent(vcl::TDataEvent event, intptr_t info) {
  // Clearing the mark is enough: the next UpdateIndexDefs reads the index list again.
  if (event == vcl::dePropertyChange) IndexDefs().Updated = false;
  TNVLDataSet::DataEvent(event, info);
}

void TNVLTable::DefChanged(vcl::TObject*) {
  StoreDefs = true;
}

// ===========================================================================
// The cursor
// ===========================================================================

bool TNVLTable::TempFilesDisabled() const {
  // The order of the tests decides which setting counts. An in-memory table never uses temporary
  // files, a table without a database or in a temporary one follows its own property, and in any
  // other case the database's setting overrides the table's.
  if (InMemory()) return true;
  const TNVLDatabase* database = Database();
  if (!database) return DisableTempFiles;
  return database->Temporary() ? DisableTempFiles : database->DisableTempFiles;
}

void TNVLTable::AddMissingPersistentFields() {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const vcl::TField* f = Fields()[i];
    // Only data fields describe stored columns, so calculated and lookup fields are passed over. A
    // name that is already defined keeps its existing definition.
    if (f->FieldKind != vcl::fkData || FieldDefs().IndexOf(f->FieldName) >= 0) continue;
    FieldDefs().Add(f->FieldName, f->DataType(), f->Size(), f->Required);
  }
}

TNVLCursor* TNVLTable::GetHandle() {
  // The cursor stays in the smart pointer until the last line, so a failed conversion or open
  // deletes it. On success it is released and the caller becomes its owner.
  auto cursor = std::make_unique<TNVLLocalCursor>();
  cursor->Session = GetDBHandle();
  cursor->TableName = FTableName;
  cursor->Exclusive = Exclusive;
  cursor->ReadOnly = ReadOnly() || (Database() && Database()->ReadOnly());
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  cursor->DisableTempFiles = TempFilesDisabled();
  cursor->DesignMode = IsDesignMode;
  AddMissingPersistentFields();
  if (FTemporary || InMemory()) {
    // The table may not exist yet: its definitions come from the component.
    if (FieldDefs().Count() == 0) ConvertAdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
    // The conversions run in steps, each one reading the result of the one before. The index step
    // also needs FieldDefs, so the field definitions must be complete by then.
    ConvertFieldDefsToNVLFieldDefs(FieldDefs(), NVLFieldDefs());
    if (IndexDefs().Count() > 0) {
      ConvertIndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
      ConvertAdvIndexDefsToNVLIndexDefs(AdvIndexDefs(), NVLIndexDefs(), FieldDefs());
    }
  }
  cursor->OpenTableByFieldDefs(NVLFieldDefs(), NVLIndexDefs(), NVLConstraintDefs());
  // The cursor's state also includes a read-only database, so the data set takes it over and does
  // not rely on its own earlier setting.
  SetReadOnly(cursor->ReadOnly);
  return cursor.release();
}

TNVLCursor* TNVLTable::CreateHandle() {
  CheckBlankTableName();
  IndexDefs().Updated = false;
  TNVLCursor* cursor = ExternalCursor() ? ExternalCursor() : GetHandle();
  // The handle is set before the index definitions are updated, so UpdateIndexDefs reads them from
  // this cursor. With a null handle it would open a second, temporary one.
  FHandle = cursor;
  FFieldDefsReadFromHandle = false;
  // Remembered because UpdateIndexDefs may itself refresh the field definitions. Only when they
  // were stale before and current afterwards did they come from this handle.
  const bool fieldDefsWereUpdated = FieldDefs().Updated;
  try {
    UpdateIndexDefs();
    const std::string indexName = GetIndexParams(FIndexSelection, FFieldsIndex);
    if (!indexName.empty()) cursor->SetIndexName(indexName);
    // The index in use is no part of the field definitions.
    FFieldDefsReadFromHandle = !fieldDefsWereUpdated && FieldDefs().Updated;
  } catch (...) {
    FHandle = nullptr;
    // An external cursor belongs to someone else and is not deleted, only forgotten. A cursor made
    // by GetHandle has no other owner yet.
    if (cursor != ExternalCursor()) delete cursor;
    SetExternalCursor(nullptr);
    throw;
  }
  return cursor;
}

void TNVLTable::DestroyHandle() {
  TNVLDataSet::DestroyHandle();
}

void TNVLTable::PrepareCursor() {
  // The range from the master is applied while the cursor is being prepared, so a detail table
  // starts out on the rows of the current master record.
  CheckMasterRange();
}

// ===========================================================================
// Reading the structure
// ===========================================================================

void TNVLTable::CorrectReadFieldDefs() {
  // Both lists are corrected, because the restructure list is a copy of the advanced one. Fixing
  // one alone would make an unchanged GUID column look like a changed one.
  for (TNVLAdvFieldDefs* defs : {&AdvFieldDefs(), &RestructureFieldDefs()})
    for (int32_t i = 0; i < defs->GetCount(); ++i)
      if (defs->GetDef(i)->FieldType == aftGuid) defs->GetDef(i)->Size = 38;
}

void TNVLTable::InternalInitFieldDefs() {
  TNVLDataSet::InternalInitFieldDefs();
  CorrectReadFieldDefs();
}

void TNVLTable::InitFieldDefs() {
  if (FHandle) {
    TNVLDataSet::InitFieldDefs();
    return;
  }
  // The flag is declared before the cursor, so the cursor is destroyed first and the database
  // binding is released after it. The cursor works through that database's session and must not
  // outlive the binding.
  TUseFlag flag(*this, kFieldListFlag);
  CheckBlankTableName();
  std::unique_ptr<TNVLCursor> cursor(GetHandle());
  cursor->InternalInitFieldDefs();
  NVLFieldDefs().Assign(*cursor->FieldDefs);
  ConvertNVLFieldDefsToFieldDefs(NVLFieldDefs(), *cursor->ConstraintDefs, FieldDefs());
  ConvertNVLFieldDefsToAdvFieldDefs(NVLFieldDefs(), *cursor->TableFieldDefs, *cursor->ConstraintDefs,
                                    AdvFieldDefs());
  RestructureFieldDefs().Assign(AdvFieldDefs());
  CorrectReadFieldDefs();
}

void TNVLTable::UpdateIndexDefs() {
  if (IndexDefs().Updated) return;
  // The flag precedes the temporary cursor for the same reason of destruction order. An open table
  // lends its own handle, and the smart pointer then stays empty, so that handle is not deleted.
  TUseFlag flag(*this, kIndexListFlag);
  FieldDefs().Update();
  std::unique_ptr<TNVLCursor> temporary;
  TNVLCursor* cursor = FHandle;
  if (!cursor) {
    temporary.reset(GetHandle());
    cursor = temporary.get();
  }
  ConvertNVLIndexDefsToAdvIndexDefs(*cursor->GetIndexDefs(), AdvIndexDefs());
  ConvertAdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  RestructureIndexDefs().Assign(AdvIndexDefs(), false);
  // The mark is set last. If a step above raises, the definitions still count as stale and the
  // next call tries again.
  IndexDefs().Updated = true;
}

// ===========================================================================
// Table operations
// ===========================================================================

std::unique_ptr<TNVLLocalCursor> TNVLTable::NewOperationCursor() {
  auto cursor = std::make_unique<TNVLLocalCursor>();
  cursor->Session = GetDBHandle();
  cursor->TableName = FTableName;
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  // Table operations always ask for a writable, exclusive cursor, whatever the component's own
  // ReadOnly and Exclusive say. The cursor is only filled in here, not opened, and the callers
  // hold the operation flag while they use it.
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  cursor->DisableTempFiles = TempFilesDisabled();
  cursor->DesignMode = IsDesignMode;
  return cursor;
}

void TNVLTable::RefuseInTransaction(int32_t code, const char* operation) {
  // Without a bound database the test passes, so the callers take their use flag or open the table
  // before they call it.
  if (Database() && Database()->InTransaction()) throw ENVLException(code, kInTransaction, {operation});
}

void TNVLTable::AutoCorrectFieldDefs() {
  for (int32_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i]->DataType == vcl::ftGuid) FieldDefs()[i]->Size = 38;
}

void TNVLTable::AutoCorrectAdvFieldDefs() {
  for (int32_t i = 0; i < AdvFieldDefs().GetCount(); ++i) {
    TNVLAdvFieldDef& def = *AdvFieldDefs().GetDef(i);
    const TNVLBaseFieldType storage = AdvancedFieldTypeToBaseFieldType(def.FieldType);
    for (std::unique_ptr<TNVLVariant>* value : {&def.DefaultValue, &def.MinValue, &def.MaxValue}) {
      if (!*value) *value = std::make_unique<TNVLVariant>(bftUnknown);
      // A value that is null or has text is cast to the column's storage type. One that is present
      // but has an empty text becomes a typed null: an empty default on an integer column ends up
      // as an integer NULL, with no attempt to convert the empty text.
      if ((*value)->GetIsNull() || !(*value)->GetDataAsString().empty())
        (*value)->Cast(storage);
      else
        (*value)->SetNull(storage);
    }
    // An integer column given size 10 gets 0 here. The GUID size is assigned afterwards, so this
    // line cannot undo it.
    if (def.Size != 0 && !TakesSize(storage)) def.Size = 0;
    if (def.FieldType == aftGuid) def.Size = 38;
  }
}

void TNVLTable::CheckFieldNames() {
  std::vector<std::string> seen;
  for (int32_t i = 0; i < AdvFieldDefs().GetCount(); ++i) {
    const std::string& name = AdvFieldDefs().GetDef(i)->Name;
    // The name is cut first and then converted to upper case, so "Name" and "NAME" collide. The
    // message carries the name as it was given.
    std::string key = vcl::AnsiUpperCase(name.substr(0, kMaxStoredNameLength));
    for (const std::string& other : seen)
      if (other == key) throw ENVLException(10424, "Duplicate field name %s", {name});
    seen.push_back(std::move(key));
  }
}

void TNVLTable::CheckAdvFieldDefs() {
  // All of these checks raise at the first problem, and CreateTable calls them before the engine
  // is asked to create anything.
  CheckFieldNames();
  for (int32_t i = 0; i < AdvFieldDefs().GetCount(); ++i) {
    const TNVLAdvFieldDef& def = *AdvFieldDefs().GetDef(i);
    const TNVLBaseFieldType storage = AdvancedFieldTypeToBaseFieldType(def.FieldType);
    if (def.Size == 0 && TakesSize(storage))
      throw ENVLException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {FTableName, def.Name, BftToStr(storage), def.Size});
    // The mode matters only when a compression algorithm is chosen, so an uncompressed blob may
    // leave it at 0.
    if (IsBLOBFieldType(storage) && def.BLOBCompressionAlgorithm != caNone &&
        (def.BLOBCompressionMode == 0 || def.BLOBCompressionMode > 9))
      throw ENVLException(20257,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. "
                          "Cannot create table '%s'",
                          {def.Name, FTableName});
    if (IsAutoincFieldType(def.FieldType)) {
      // A maximum of 0 leaves the counter without an upper bound.
      const bool bounded = def.AutoincMaxValue != 0;
      // The initial value is the last one handed out: a rising counter may
      // start one step below its minimum (initial 0, minimum 1 gives 1 first).
      int64_t lowest = def.AutoincMinValue;
      // With minimum 10 and increment 5 the lowest allowed start is 5, which hands out 10 first,
      // while 4 is refused. A falling counter gets no such step and keeps the minimum itself. If
      // the subtraction overflows, the stored result has wrapped around, so the smallest 64-bit
      // value replaces it.
      if (def.AutoincIncrement > 0 && __builtin_sub_overflow(def.AutoincMinValue, def.AutoincIncrement, &lowest))
        lowest = std::numeric_limits<int64_t>::min();
      const char* fault = nullptr;
      // The first matching rule supplies the reason in the message. A maximum of 0 switches off
      // both comparisons with the maximum, not the one with the lower bound.
      if (def.AutoincIncrement == 0)
        fault = "the increment is 0";
      else if (bounded && def.AutoincMinValue > def.AutoincMaxValue)
        fault = "the minimum is above the maximum";
      else if (def.AutoincInitialValue < lowest || (bounded && def.AutoincInitialValue > def.AutoincMaxValue))
        fault = "the initial value is outside the minimum and the maximum";
      if (fault)
        throw ENVLException(30454,
                            "Invalid autoincrement settings for field '%s': %s. Cannot create table '%s'",
                            {def.Name, fault, FTableName});
    }
  }
}

void TNVLTable::CheckIndexColumns() {
  for (int32_t i = 0; i < AdvIndexDefs().GetCount(); ++i) {
    const TNVLAdvIndexDef& index = *AdvIndexDefs().GetDef(i);
    vcl::TStringList names;
    std::string fields = index.Fields;
    GetNamesList(&names, fields);
    for (int32_t k = 0; k < names.Count(); ++k) {
      const TNVLAdvFieldDef* column = AdvFieldDefs().Find(names[k]);
      // A name that is not among the columns is passed over by this check, which looks only for
      // BLOB columns.
      if (column && IsBLOBFieldType(column->FieldType))
        throw ENVLException(30455, "Cannot index BLOB field '%s' in index '%s'. Cannot create table '%s'",
                            {column->Name, index.Name, FTableName});
    }
  }
}

void TNVLTable::CreateTable() {
  CheckInactive();
  CheckBlankTableName();
  TUseFlag flag(*this, kTableOperationFlag);
  std::unique_ptr<TNVLLocalCursor> cursor = NewOperationCursor();
  AddMissingPersistentFields();
  // The public definitions win when the host filled them.
  if (AdvFieldDefs().GetCount() == 0) {
    AutoCorrectFieldDefs();
    ConvertFieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
  } else {
    // Duplicates are refused before the conversion below rewrites FieldDefs from the advanced
    // list. CheckAdvFieldDefs repeats the test, because the other branch reaches it with a list
    // nobody has checked.
    CheckFieldNames();
    AutoCorrectAdvFieldDefs();
    ConvertAdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
  }
  CheckAdvFieldDefs();
  if (AdvIndexDefs().GetCount() == 0)
    ConvertIndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
  else
    ConvertAdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  CheckIndexColumns();
  // Indexes are converted before fields, because the field conversion takes the finished index
  // list as one of its arguments.
  ConvertAdvIndexDefsToNVLIndexDefs(AdvIndexDefs(), NVLIndexDefs(), FieldDefs());
  ConvertAdvFieldDefsToNVLFieldDefs(AdvFieldDefs(), NVLFieldDefs(), NVLIndexDefs(), NVLConstraintDefs(),
                                    FTemporary);
  RefuseInTransaction(20182, "CreateTable");
  cursor->CreateTable(NVLFieldDefs(), NVLIndexDefs(), NVLConstraintDefs());
}

void TNVLTable::DeleteTable() {
  // Unlike the other table operations, this one closes an open table itself and does not refuse
  // it.
  if (Active()) Close();
  CheckBlankTableName();
  TUseFlag flag(*this, kTableOperationFlag);
  RefuseInTransaction(20183, "DeleteTable");
  NewOperationCursor()->DeleteTable();
}

void TNVLTable::EmptyTable() {
  CheckInactive();
  TUseFlag flag(*this, kTableOperationFlag);
  NewOperationCursor()->EmptyTable();
}

void TNVLTable::RenameTable(const std::string& newName) {
  CheckInactive();
  CheckBlankTableName();
  TUseFlag flag(*this, kTableOperationFlag);
  RefuseInTransaction(20181, "RenameTable");
  NewOperationCursor()->RenameTable(newName);
  // The property follows only after the engine has renamed the table. If that raises, the
  // component still names the existing table.
  FTableName = newName;
}

void TNVLTable::RenameField(const std::string& oldName, const std::string& newName) {
  CheckInactive();
  const bool wasExclusive = Exclusive;
  // Exclusive takes effect when the table is opened, so it is set before Open. It is restored on
  // both paths, and an error from the cleanup Close is swallowed so that the original one reaches
  // the caller.
  Exclusive = true;
  try {
    Open();
    RefuseInTransaction(20179, "RenameField");
    FHandle->RenameField(oldName, newName);
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    Exclusive = wasExclusive;
    throw;
  }
  // Restored before closing, so the property is right even if Close raises.
  Exclusive = wasExclusive;
  Close();
  FieldDefs().Updated = false;
}

// ===========================================================================
// Index operations
// ===========================================================================

void TNVLTable::RunUnderExclusiveLock(const std::function<void(TNVLCursor&)>& body) {
  std::unique_ptr<TNVLCursor> temporary;
  // An open table works on its own cursor and stays open. A closed one gets a temporary cursor
  // that is deleted at the end, so the caller must hold a use flag for the whole call.
  TNVLCursor* cursor = FHandle;
  if (!cursor) {
    temporary.reset(GetHandle());
    cursor = temporary.get();
  }
  cursor->InternalInitFieldDefs();
  if (!cursor->LockTable(ltX, 50, 100))
    throw ENVLException(
        20228, "Cannot access table '%s' in exclusive mode. Probably the table is open by another user",
        {FTableName});
  // From here on the lock is held and each path has to release it. Only success marks the index
  // definitions as stale, since that is when the list has changed.
  try {
    body(*cursor);
  } catch (...) {
    try {
      cursor->UnlockTable(ltX, false);
    } catch (...) {
      // The operation's own failure is the one the caller hears of.
    }
    throw;
  }
  cursor->UnlockTable(ltX, false);
  IndexDefs().Updated = false;
}

void TNVLTable::AddIndex(const std::string& name, const std::string& fields, vcl::TIndexOptions options,
                         const std::string& descFields, const std::string& caseInsFields) {
  TUseFlag flag(*this, kIndexListFlag);
  FieldDefs().Update();
  if (Active()) {
    // A pending edit is settled before the index set changes underneath the open cursor.
    CheckBrowseMode();
    CursorPosChanged();
  }
  if (name.empty()) throw ENVLException(20046, "Invalid index name '%s'", {name});
  if (fields.empty()) throw ENVLException(20047, "Cannot find index field '%s'", {fields});
  RefuseInTransaction(20175, "AddIndex");
  TNVLIndexDef def;
  FillNVLIndexDef(def, name, fields, options, false, descFields, caseInsFields, std::string(), FieldDefs());
  // The columns are examined before the exclusive lock is requested, so an index on a BLOB column
  // is refused without shutting out other users.
  for (const auto& column : def.Columns) {
    const vcl::TFieldDef* field = FieldDefs().Find(column->FieldName);
    if (IsBLOBFieldType(FieldTypeToNVLAdvFieldType(field->DataType)))
      throw ENVLException(30455, "Cannot index BLOB field '%s' in index '%s'. Cannot create table '%s'",
                          {field->Name, name, FTableName});
  }
  // The body refers to the local definition, which works because it runs before
  // RunUnderExclusiveLock returns.
  RunUnderExclusiveLock([&def](TNVLCursor& cursor) { cursor.AddIndex(def); });
}

void TNVLTable::DeleteIndex(const std::string& name) {
  TUseFlag flag(*this, kIndexListFlag);
  if (Active()) CheckBrowseMode();
  RefuseInTransaction(20177, "DeleteIndex");
  RunUnderExclusiveLock([&name](TNVLCursor& cursor) { cursor.DeleteIndex(name); });
}

void TNVLTable::DeleteAllIndexes() {
  TUseFlag flag(*this, kIndexListFlag);
  if (Active()) CheckBrowseMode();
  RefuseInTransaction(20178, "DeleteAllIndexes");
  RunUnderExclusiveLock([](TNVLCursor& cursor) { cursor.DeleteAllIndexes(); });
}

// ===========================================================================
// Services for the SQL engine and batch moves
// ===========================================================================

std::string TNVLTable::FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDescList,
                                         const vcl::TStringList& caseList, bool& created) {
  if (!FHandle) throw ENVLException(10311, "Nil pointer occured");
  return FHandle->FindOrCreateIndex(fieldNames, ascDescList, caseList, created);
}

void TNVLTable::ApplyDistinct(vcl::TStringList& fieldNames, const vcl::TStringList& ascDescList,
                              const vcl::TStringList& caseList) {
  if (!FHandle) throw ENVLException(10319, "Nil pointer occured");
  FHandle->ApplyDistinct(fieldNames, ascDescList, caseList);
  // The cursor may have switched to another index while removing duplicates. Copying its index
  // name back keeps the component and the cursor on the same order.
  SetIndexName(FHandle->IndexName);
}

int64_t TNVLTable::LastAutoincValue(int32_t fieldNo) {
  if (!FHandle) throw ENVLException(30456, "Nil pointer occured");
  // The number goes to the cursor unchanged, so it must be the physical column number, which the
  // overload by name looks up first.
  return FHandle->LastAutoincValue(fieldNo);
}

int64_t TNVLTable::LastAutoincValue(const std::string& fieldName) {
  const vcl::TField* field = FieldByName(fieldName);
  if (!FHandle) throw ENVLException(30456, "Nil pointer occured");
  // The field's own number names its column, whatever the order of the
  // field objects; through a projection it is the visible column's.
  const int32_t visible = field->FieldNo() - 1;
  // Field numbers start at 1 and definitions at 0, so field number 3 is definition 2. A field
  // without a column, such as a calculated one, has no positive number and is refused here.
  if (visible < 0 || visible >= FHandle->FieldDefs->GetCount())
    vcl::DatabaseErrorFmt("Field '%s' is not a column of the table", {fieldName}, this);
  // The visible position is translated to the stored one: with a projection, the third visible
  // column may be a later column of the table, and the counter belongs to that one.
  return FHandle->LastAutoincValue(FHandle->FieldDefs->GetDef(visible)->PhysicalFieldNo);
}

}  // namespace nvl
