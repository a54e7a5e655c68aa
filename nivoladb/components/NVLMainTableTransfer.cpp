// The table component's transfers: import, export, copy, restructure, batch
// move and the SQL script, with the default handlers of their events.
//
// Rule of every operation here: a failure, a user stop or bad input leaves the
// user's table as it was. A copy's target that is the source itself (another
// spelling of the file, a link, the engine's name folding) is refused before
// anything is deleted; a restructure drops the old table only after every
// record arrived in the new one.
#include <memory>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/components/NVLMainTableSQL.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Classes.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Locale.h"
#include "platform/win/WinFiles.h"

namespace nvl {

namespace {

// For clean-up paths: the exception already on its way matters more than one raised by closing, so
// that second one is swallowed.
void CloseQuietly(vcl::TDataSet& dataSet) {
  try {
    dataSet.Close();
  } catch (...) {
  }
}

// Folds both names before comparing, so "Orders" and "ORDERS" count as one name. Table names,
// column names and index field lists are all compared through this.
bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

// The file a database name stands for: "MEMORY", the file of an open or
// registered database component, or the name itself.
std::string DatabaseFileOf(TNVLDataSet& table) {
  // The attached component is asked first, then the session by database name. A component whose
  // file name is empty answers with its database name instead, so the result can be a name as well
  // as a path.
  if (TNVLDatabase* db = table.Database()) return db->DatabaseFileName().empty() ? db->DatabaseName() : db->DatabaseFileName();
  if (TNVLSession* s = table.GetDBSession())
    if (TNVLDatabase* db = s->FindDatabase(table.DatabaseName()))
      return db->DatabaseFileName().empty() ? db->DatabaseName() : db->DatabaseFileName();
  return table.DatabaseName();
}

// Compares exactly, so the caller has to upper-case the name first, as both callers here do.
bool IsBuiltInName(const std::string& name) { return name == "MEMORY" || name == "TEMP"; }

// Whether two database files are one: the built-in names by the engine's
// folding, files by identity.
bool SameDatabaseFile(const std::string& a, const std::string& b) {
  // One built-in name is enough to skip the file comparison: "memory" and "MEMORY" match as names,
  // while "MEMORY" and a file path simply differ.
  if (IsBuiltInName(vcl::AnsiUpperCase(a)) || IsBuiltInName(vcl::AnsiUpperCase(b))) return SameName(a, b);
  return vcl::SameFile(a, b);
}

// Raises the autoincrement counters of `dest` to those of `source` (columns
// matched by name), so that numbers of deleted last rows are not handed out
// again by the copy. Done before the records go in: each insert stores the
// counters with the record.
void CarryAutoincCounters(TNVLDataSet& source, TNVLDataSet& dest) {
  // Counters can be reached only through the local engine's cursors. With any other handle, or
  // without table data, the copy goes on and no counters are carried.
  auto* from = dynamic_cast<TNVLLocalCursor*>(source.Handle());
  auto* to = dynamic_cast<TNVLLocalCursor*>(dest.Handle());
  if (!from || !to || !from->TableData || !to->TableData) return;
  TNVLBaseFieldManager* a = from->TableData->FieldManager.get();
  TNVLBaseFieldManager* b = to->TableData->FieldManager.get();
  if (!a || !b) return;
  // One slot per column of the destination, in its order. INT64_MIN, the lowest value there is,
  // marks a column for which the source has no counter.
  std::vector<int64_t> values(static_cast<size_t>(b->FieldDefs->GetCount()), INT64_MIN);
  bool any = false;
  {
    // The source's counters are read under its database lock. The inner block ends before the
    // destination is raised, so this guard is not held during that call.
    std::lock_guard<TNVLDatabaseData> guard(*from->TableData->DatabaseData);
    for (int32_t i = 0; i < b->FieldDefs->GetCount(); ++i) {
      const TNVLFieldDef* d = b->FieldDefs->GetDef(i);
      if (!IsAutoincFieldType(d->AdvancedFieldType)) continue;
      // The second bound keeps the index inside LastAutoincValues when that list is shorter than
      // the list of field definitions.
      for (int32_t j = 0; j < a->FieldDefs->GetCount() && j < static_cast<int32_t>(a->LastAutoincValues.size()); ++j)
        if (SameName(a->FieldDefs->GetDef(j)->Name(), d->Name())) {
          // The slot follows the destination's position, not the source's: with Id as column 0 in
          // the source and column 2 in the destination, a counter of 57 lands in values[2].
          values[static_cast<size_t>(i)] = a->LastAutoincValues[static_cast<size_t>(j)];
          any = true;
        }
    }
  }
  // Without a matching autoincrement column there is nothing to raise, and the destination is left
  // alone.
  if (any) to->TableData->RaiseLastAutoincValues(to, values);
}

}  // namespace

// ===========================================================================
// Default handlers
// ===========================================================================

bool TNVLTable::SilentDatabase() {
  // An attached database component decides at once. Otherwise the session is searched by name, and
  // a lookup that raises or finds nothing counts as not silent, so the wait form is shown.
  if (TNVLDatabase* db = Database()) return db->SilentMode;
  try {
    if (TNVLSession* s = GetDBSession())
      if (TNVLDatabase* db = s->FindDatabase(DatabaseName())) return db->SilentMode;
  } catch (...) {
  }
  return false;
}

// Expands to the before, progress and after methods of one operation. In each, a handler set by
// the user takes the place of the wait form and runs even when the database is silent. The three
// choose separately, so a handler for one event does not stand in for the other two. Text is seen
// only in the wait form.
#define NVL_TRANSFER_HANDLERS(Name, BeforeEvent, ProgressEvent, AfterEvent, Text)                 \
  void TNVLTable::InternalBefore##Name(vcl::TDataSet& sender) {                                   \
    if (BeforeEvent)                                                                              \
      BeforeEvent(sender);                                                                        \
    else if (!SilentDatabase())                                                                   \
      WaitFormBefore(Text);                                                                       \
  }                                                                                               \
  void TNVLTable::InternalOn##Name##Progress(vcl::TObject* sender, int32_t percentDone, bool& go) { \
    if (ProgressEvent)                                                                            \
      ProgressEvent(sender, percentDone, go);                                                     \
    else if (!SilentDatabase())                                                                   \
      WaitFormProgress(percentDone, go);                                                          \
  }                                                                                               \
  void TNVLTable::InternalAfter##Name(vcl::TDataSet& sender) {                                    \
    if (AfterEvent)                                                                               \
      AfterEvent(sender);                                                                         \
    else if (!SilentDatabase())                                                                   \
      WaitFormAfter();                                                                            \
  }

NVL_TRANSFER_HANDLERS(Copy, BeforeCopy, OnCopyProgress, AfterCopy, "Copy Table...")
NVL_TRANSFER_HANDLERS(Import, BeforeImport, OnImportProgress, AfterImport, "Import Table...")
NVL_TRANSFER_HANDLERS(Export, BeforeExport, OnExportProgress, AfterExport, "Export Table...")
NVL_TRANSFER_HANDLERS(Restructure, BeforeRestructure, OnRestructureProgress, AfterRestructure,
                      "Restructure Table...")
NVL_TRANSFER_HANDLERS(BatchMove, BeforeBatchMove, OnBatchMoveProgress, AfterBatchMove, "Batch Moving...")

#undef NVL_TRANSFER_HANDLERS

// ===========================================================================
// Import and export
// ===========================================================================

bool TNVLTable::ImportTable(vcl::TDataSet& source) {
  // The messages are dropped here; the caller still learns from the result whether there were any.
  std::string log;
  return ImportTable(source, log, nullptr);
}

// Takes over the source's structure, creates this table and copies the records into it. A failed
// CreateTable is reported through the log and a false result, while a failure to open either table
// or an exception from the copy reaches the caller.
bool TNVLTable::ImportTable(vcl::TDataSet& source, std::string& log, const vcl::TIndexDefs* indexDefs) {
  SetFiltered(false);
  // The caller may pass a log that already holds text. Success is therefore judged by comparing
  // with this copy at the end, not by the log being empty.
  const std::string entryLog = log;
  CheckInactive();
  // All four definition lists are emptied so that no column or index of an earlier structure gets
  // into the new table.
  IndexDefs().Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();
  // The source's definitions are read when it opens.
  const bool sourceWasActive = source.Active();
  if (!sourceWasActive) source.Open();
  // Closes the source only if it was opened here; one the caller had open stays open.
  auto closeSource = [&] {
    if (!sourceWasActive) CloseQuietly(source);
  };
  // A source of this library hands over its own field and index definitions, and the indexDefs
  // argument is then not looked at. For any other source the fields are converted, and indexes
  // come solely from indexDefs.
  if (auto* nvlSource = dynamic_cast<TNVLDataSet*>(&source)) {
    AdvFieldDefs().Assign(nvlSource->AdvFieldDefs());
    AdvIndexDefs().Assign(nvlSource->AdvIndexDefs(), true);
  } else {
    ConvertFieldDefsToAdvFieldDefs(source.FieldDefs(), AdvFieldDefs());
    if (indexDefs) {
      for (int32_t i = 0; i < indexDefs->Count(); ++i) {
        const vcl::TIndexDef& def = *(*indexDefs)[i];
        // An index without a field list cannot be rebuilt from its definition. It is skipped with
        // a log entry, so the import still brings the records but returns false.
        if (def.Fields.empty()) {
          log += vcl::Format("Cannot import index '%s'. Index type is not supported, index skipped", {def.Name});
          continue;
        }
        AdvIndexDefs().Add(def.Name, def.Fields, def.Options, false, def.DescFields, def.CaseInsFields);
      }
      // Gives a name to the first nameless index and stops there; any later nameless one keeps its
      // empty name.
      for (int32_t i = 0; i < AdvIndexDefs().GetCount(); ++i)
        if (AdvIndexDefs().GetDef(i)->Name.empty()) {
          AdvIndexDefs().GetDef(i)->Name = "idxPrimaryKey";
          break;
        }
    }
  }
  try {
    CreateTable();
  } catch (const vcl::Exception& e) {
    log += vcl::Format("Error importing table. Cannot create table due to error: %s\r\n", {e.Message()});
    closeSource();
    return false;
  }
  try {
    Open();
  } catch (...) {
    // Opening failed after the table was created: the source goes back to its earlier state before
    // the error is passed on.
    closeSource();
    throw;
  }
  // Record errors are gathered apart from the main log, so that they can be added below as one
  // entry under a common heading.
  std::string copyLog;
  bool go = true;
  InternalBeforeImport(*this);
  try {
    TNVLDataSet::InternalCopyRecords(
        source, *this, copyLog, go, true, false,
        [this](vcl::TObject* s, int32_t p, bool& c) { InternalOnImportProgress(s, p, c); }, 0, 100);
  } catch (...) {
    // The after event pairs with the before event on this path too; without it the wait form would
    // stay on the screen.
    InternalAfterImport(*this);
    CloseQuietly(*this);
    closeSource();
    throw;
  }
  if (!copyLog.empty())
    log += vcl::Format("Error importing table. Cannot copy data due to error: %s\r\n", {copyLog});
  InternalAfterImport(*this);
  Close();
  closeSource();
  // Any text added on the way, a skipped index included, makes the result false.
  return log == entryLog;
}

bool TNVLTable::ExportTable(vcl::TDataSet& dest, const std::function<void()>& createTableProc) {
  // Same work as the overload with a log, whose text is discarded here.
  std::string log;
  return ExportTable(dest, createTableProc, log);
}

// Hands this table's definitions to the destination, lets the callback create the destination's
// table, then copies every record. Failures to create or open the destination are logged and give
// false; an exception during the copy is passed on.
bool TNVLTable::ExportTable(vcl::TDataSet& dest, const std::function<void()>& createTableProc, std::string& log) {
  const std::string entryLog = log;
  const bool wasActive = Active();
  vcl::TBookmark mark;
  // Taken before the Close below, since afterwards there is no current record to mark.
  if (wasActive) mark = GetBookmark();
  dest.Close();
  Close();
  Open();
  if (!Handle()) throw ENVLException(10262, "Nil pointer occured");
  // Brings this table back to how the caller had it: an active one returns to its marked record if
  // the bookmark still holds, and one that was closed is closed again.
  auto restore = [&] {
    if (wasActive && !mark.empty() && BookmarkValid(mark))
      GotoBookmark(mark);
    else if (!wasActive)
      Close();
  };
  // The definitions must be in the destination before createTableProc runs, because the callback
  // can then build the table from them.
  if (auto* nvlDest = dynamic_cast<TNVLDataSet*>(&dest))
    nvlDest->AdvFieldDefs().Assign(AdvFieldDefs());
  else
    ConvertAdvFieldDefsToFieldDefs(AdvFieldDefs(), dest.FieldDefs());
  try {
    // The callback may be empty; the destination's table then has to exist already, or the Open
    // below fails and is logged.
    if (createTableProc) createTableProc();
  } catch (const vcl::Exception& e) {
    log += vcl::Format("Error exporting table. Cannot create table due to error: %s\r\n", {e.Message()});
    restore();
    return false;
  }
  try {
    dest.Open();
    // Required is switched off in the definitions and in the live fields, so that an empty value
    // in the source does not make the destination refuse the record for that reason.
    for (int32_t i = 0; i < dest.FieldDefs().Count(); ++i) dest.FieldDefs()[i]->Required = false;
    for (int32_t i = 0; i < dest.FieldCount(); ++i) dest.Fields()[i]->Required = false;
  } catch (const vcl::Exception& e) {
    log += vcl::Format("Error exporting table. Cannot open destination table due to error: %s\r\n", {e.Message()});
    restore();
    return false;
  }
  std::string copyLog;
  bool go = true;
  InternalBeforeExport(*this);
  try {
    TNVLDataSet::InternalCopyRecords(
        *this, dest, copyLog, go, true, false,
        [this](vcl::TObject* s, int32_t p, bool& c) { InternalOnExportProgress(s, p, c); }, 0, 100);
  } catch (...) {
    InternalAfterExport(*this);
    // A failure while repositioning is dropped here, so that the caller sees the copy's own error.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  if (!copyLog.empty())
    log += vcl::Format("Error exporting table. Cannot copy data due to error: %s\r\n", {copyLog});
  InternalAfterExport(*this);
  restore();
  return log == entryLog;
}

// ===========================================================================
// Copy
// ===========================================================================

bool TNVLTable::CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                          const std::string& destPassword) {
  // The strict form: errors raise, an existing table is not overwritten, and indexes are copied.
  // The log is lost, but a stop from the progress event still shows as false, since go becomes the
  // result.
  std::string log;
  bool go = true;
  return CopyTable(newTableName, log, go, destDatabaseFileName, destPassword, false, false, true, 0, 100);
}

// Copies this table's structure and records to another name, database file or memory. With
// ignoreErrors, the errors handled here are written to the log and the result is false; without it
// they raise. progressMin and progressMax bound the percentages reported, so a caller can fit
// several copies into one 0 to 100 run.
bool TNVLTable::CopyTable(const std::string& newTableName, std::string& log, bool& continueCopy,
                          const std::string& destDatabaseFileName, const std::string& destPassword,
                          bool ignoreErrors, bool overwriteExisting, bool copyIndexes, int32_t progressMin,
                          int32_t progressMax) {
  const bool wasActive = Active();
  vcl::TBookmark mark;
  if (wasActive) {
    // The bookmark has to be taken while the table is still open.
    mark = GetBookmark();
    Close();
  }
  Open();
  auto restoreSelf = [&] {
    if (wasActive && !mark.empty() && BookmarkValid(mark))
      GotoBookmark(mark);
    else if (!wasActive)
      Close();
  };

  // The destination database.
  const bool sameDatabase = destDatabaseFileName.empty();
  std::string destName = DatabaseName();
  std::string destFile = DatabaseFileOf(*this);
  TNVLDatabase* tempDb = nullptr;
  if (!sameDatabase && destDatabaseFileName == "MEMORY") {
    destName = destFile = "MEMORY";
  } else if (!sameDatabase) {
    destFile = destDatabaseFileName;
    // Another file needs its own open database. A temporary component in the same session provides
    // it, and the new table finds it through its database name.
    tempDb = vcl::Create<TNVLDatabase>(nullptr);
    try {
      tempDb->SetDatabaseName(GetTemporaryName("TempDb"));
      tempDb->SetSessionName(SessionName());
      tempDb->SetDatabaseFileName(destDatabaseFileName);
      tempDb->SetPassword(destPassword);
      tempDb->Open();
      destName = tempDb->DatabaseName();
    } catch (...) {
      // The component is freed and the pointer cleared, so the guard below owns nothing. With
      // ignoreErrors the file name itself then serves as the database name and the copy is still
      // tried.
      tempDb->Free();
      tempDb = nullptr;
      if (!ignoreErrors) {
        restoreSelf();
        throw;
      }
      destName = destDatabaseFileName;
    }
  }
  // Declared outside the block that owns the destination table, so the table is destroyed first
  // and its database after it.
  vcl::TComponentPtr<TNVLDatabase> dbGuard(tempDb);

  // A destination that is this table: the same database or one file under
  // any spelling, and the same name as the engine folds it.
  if (SameName(newTableName, TableName()) && (sameDatabase || SameDatabaseFile(destFile, DatabaseFileOf(*this)))) {
    const std::string text =
        vcl::Format("Cannot copy table '%s.%s' into it self", {destDatabaseFileName, TableName()});
    restoreSelf();
    if (!ignoreErrors) throw ENVLException(30447, text);
    log += text;
    return false;
  }

  // Stays false unless the record copy is reached and runs to its end without a stop.
  bool result = false;
  InternalBeforeCopy(*this);
  try {
    auto* dest = vcl::Create<TNVLTable>(nullptr);
    vcl::TComponentPtr<TNVLTable> destGuard(dest);
    dest->SetTableName(newTableName);
    // In the same database the copy is of the same kind as the source, in memory or temporary. In
    // another database these settings keep the defaults of a new component.
    if (sameDatabase) {
      dest->SetInMemory(InMemory());
      dest->SetTemporary(Temporary());
    }
    // A temporary table copied within its own database is the one case in which no database name
    // is set.
    if (!sameDatabase || !Temporary()) dest->SetDatabaseName(destName);
    dest->SetSessionName(SessionName());
    dest->AdvFieldDefs().Assign(RestructureFieldDefs());
    if (copyIndexes) dest->AdvIndexDefs().Assign(RestructureIndexDefs(), true);
    bool proceed = true;
    if (dest->CheckedTableExists()) {
      if (overwriteExisting) {
        // The old table is gone from here on, before its replacement exists.
        dest->DeleteTable();
      } else {
        const std::string text = vcl::Format("Table '%s.%s' already exists", {destName, newTableName});
        if (!ignoreErrors) throw ENVLException(30448, text);
        log += text;
        proceed = false;
      }
    }
    if (proceed) {
      // Creation errors are wrapped so that the text names the destination table; they are raised
      // as 30450 or logged, as ignoreErrors says.
      try {
        dest->CreateTable();
      } catch (const vcl::Exception& e) {
        const std::string text =
            vcl::Format("Create table '%s.%s' error: '%s'", {destName, newTableName, e.Message()});
        if (!ignoreErrors) throw ENVLException(30450, text);
        log += text;
        proceed = false;
      }
    }
    if (proceed) {
      dest->Open();
      try {
        CarryAutoincCounters(*this, *dest);
        TNVLDataSet::InternalCopyRecords(
            *this, *dest, log, continueCopy, ignoreErrors, false,
            [this](vcl::TObject* s, int32_t p, bool& c) { InternalOnCopyProgress(s, p, c); }, progressMin,
            progressMax);
      } catch (...) {
        // Closes the partly filled destination quietly, so that the copy's own exception is the
        // one that travels on.
        CloseQuietly(*dest);
        throw;
      }
      dest->Close();
      // Record errors that were logged still make a copy; a stop does not.
      result = continueCopy;
    }
  } catch (...) {
    // The order is the same as on the normal path, first the after event and then the old
    // position. Only here are errors of restoring swallowed, because another exception is pending.
    InternalAfterCopy(*this);
    try {
      restoreSelf();
    } catch (...) {
    }
    throw;
  }
  InternalAfterCopy(*this);
  restoreSelf();
  return result;
}

// ===========================================================================
// Restructure
// ===========================================================================

bool TNVLTable::RestructureTable() {
  // The reasons for a false result are lost in this form; use the overload with a log to see them.
  std::string log;
  return RestructureTable(log);
}

// Renames the old table away, creates the wanted structure under the old name, copies the records
// across and then drops the renamed table. Up to that drop, undo can reverse everything. The table
// must be closed at the start.
bool TNVLTable::RestructureTable(std::string& log) {
  CheckInactive();
  // The transaction check comes before the rename: inside a transaction the
  // rename would refuse first with a less telling error.
  {
    // The database is opened just to read the flag, and released before the throw so that this
    // check leaves no use of it behind.
    TNVLDatabase* db = OpenDatabase();
    const bool inTransaction = db && db->InTransaction();
    CloseDatabase(db);
    if (inTransaction)
      throw ENVLException(20180, "Cannot perform '%s' operation on a database in transaction", {"RestructureTable"});
  }
  // The copy must see every record: no filter and no master's range narrow
  // the view while the old table is read (it is dropped afterwards). Both
  // come back on every path.
  struct TViewGuard {
    // The destructor swallows errors because it may run while another exception unwinds, and a
    // second one leaving it would end the program. It is declared before freshGuard, so it runs
    // after the new table's component is gone.
    TNVLTable& Table;
    bool Filtered;
    vcl::TDataSource* Master;
    ~TViewGuard() {
      try {
        Table.SetMasterSource(Master);
        Table.SetFiltered(Filtered);
      } catch (...) {
      }
    }
  } viewGuard{*this, Filtered(), MasterSource()};
  // The guard above has already stored the current master and filter state; clearing them any
  // earlier would lose what it has to bring back.
  SetMasterSource(nullptr);
  SetFiltered(false);
  bool go = true;
  // RenameTable changes what TableName() returns, so the original name has to be kept separately.
  // Undo also compares against it.
  const std::string oldName = TableName();
  // The wanted structure, taken before anything rereads the definitions.
  TNVLAdvFieldDefs wantedFields;
  TNVLAdvIndexDefs wantedIndexes;
  wantedFields.Assign(RestructureFieldDefs());
  wantedIndexes.Assign(RestructureIndexDefs(), false);
  const std::string tempName = GetTemporaryName("OLD_" + oldName + "_");
  // From here this component stands for the old records under the temporary name, and the original
  // name is free for the new table. A failure of the rename itself leaves nothing to undo, which
  // is why it sits outside the try.
  RenameTable(tempName);

  auto* fresh = vcl::Create<TNVLTable>(nullptr);
  vcl::TComponentPtr<TNVLTable> freshGuard(fresh);
  // Puts the original back under its name: the partly built table goes, the
  // renamed one returns. Both tables are closed first.
  auto undo = [&] {
    CloseQuietly(*fresh);
    CloseQuietly(*this);
    try {
      // The names differ only while the old table is renamed away, so a second call after a
      // successful undo does nothing.
      if (TableName() != oldName) {
        // The unfinished table occupies the original name, so it has to go before the rename back
        // can work.
        if (fresh->CheckedTableExists()) fresh->DeleteTable();
        RenameTable(oldName);
      }
    } catch (const vcl::Exception& e) {
      // The original could not be brought back. TableName() still gives the temporary name here,
      // which tells the user where the records are.
      throw ENVLException(30680,
                          "Cannot restore table '%s' after a failed restructure; its records are in table '%s': %s",
                          {oldName, TableName(), e.Message()});
    }
  };
  bool result = false;
  try {
    // The new table takes the old name, database, session and kind, so that it can replace the
    // original in place.
    fresh->SetTableName(oldName);
    fresh->SetInMemory(InMemory());
    if (Temporary()) fresh->SetTemporary(true);
    fresh->SetDatabaseName(DatabaseName());
    fresh->SetSessionName(SessionName());
    fresh->AdvFieldDefs().Assign(wantedFields);
    fresh->AdvIndexDefs().Assign(wantedIndexes, false);
    try {
      fresh->CreateTable();
    } catch (const ENVLException& e) {
      log += vcl::Format("Error restructuring table. Cannot create table due to error: %s\r\n", {e.Message()});
      undo();
      // Error 20182 from the creation is reported as 20180, with the same text as the check at the
      // start, so callers see one error for a transaction.
      if (e.NativeError() == 20182)
        throw ENVLException(20180, "Cannot perform '%s' operation on a database in transaction",
                            {"RestructureTable"});
      return false;
    } catch (const vcl::Exception& e) {
      log += vcl::Format("Error restructuring table. Cannot create table due to error: %s\r\n", {e.Message()});
      undo();
      return false;
    }
    fresh->Open();
    Open();
    // Opening may have replaced this list with the stored structure, so the wanted one is set
    // again before the copy starts.
    RestructureFieldDefs().Assign(wantedFields);
    InternalBeforeRestructure(*this);
    // Counted with filter and master off, so it covers the whole old table. It is the number the
    // new table has to reach.
    const int64_t count = RecordCount();
    // The copy reports 0 to 99 instead of 100, as the old table still has to be dropped
    // afterwards.
    try {
      // Values that cannot be converted are logged and become NULL; a record
      // that cannot be posted leaves the new table short and undoes it all.
      TNVLDataSet::InternalCopyRecords(
          *this, *fresh, log, go, true, true,
          [this](vcl::TObject* s, int32_t p, bool& c) { InternalOnRestructureProgress(s, p, c); }, 0, 99);
    } catch (...) {
      InternalAfterRestructure(*this);
      throw;
    }
    InternalAfterRestructure(*this);
    // Both conditions are needed: a stop clears go, and a record that could not be posted shows in
    // the count. With 1000 old records and 999 new ones the restructure is undone.
    const bool complete = go && fresh->RecordCount() == count;
    // Both tables are closed first, since the next step deletes or renames them.
    fresh->Close();
    Close();
    if (complete) {
      try {
        // This component still carries the temporary name, so the call removes the old table and
        // not the new one.
        DeleteTable();
        result = true;
      } catch (const vcl::Exception& e) {
        // The new table is complete at this point, so a failed drop is not undone. It is logged,
        // the result stays false, and the old records remain under the temporary name.
        log += vcl::Format("Error restructuring table. Cannot delete table due to error: %s\r\n", {e.Message()});
      }
      // Points this component at the new table; nothing is renamed in the database.
      SetTableName(oldName);
    } else {
      undo();
    }
  } catch (const ENVLException& e) {
    // 30680 comes from undo itself, and the 20180 raised above follows an undo that is already
    // done, so neither may start another one.
    if (e.NativeError() == 30680 || e.NativeError() == 20180) throw;
    undo();
    throw;
  } catch (...) {
    undo();
    throw;
  }
  return result;
}

// ===========================================================================
// Batch move
// ===========================================================================

namespace {

// Splits at semicolons and commas, trims spaces and drops empty parts: " Id; Name,,City" gives Id,
// Name and City. An empty text gives an empty list.
std::vector<std::string> FieldList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes size() so that the part after the last separator is handled too; start
  // then becomes size() + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of(";,", start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    const size_t a = name.find_first_not_of(' ');
    name = a == std::string::npos ? std::string() : name.substr(a, name.find_last_not_of(' ') - a + 1);
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

// Compares whole names after splitting, so "Id" is not found in "OrderId;Name".
bool ListHas(const std::string& text, const std::string& name) {
  for (const std::string& f : FieldList(text))
    if (SameName(f, name)) return true;
  return false;
}

}  // namespace

// Walks the source and looks up each record here by key; the mode decides whether a match is
// updated or deleted and whether a missing record is inserted. bmtSynchronize adds a second pass
// that deletes records the source does not have.
void TNVLTable::BatchMove(TNVLDataSet& source, TNVLBatchMoveType mode, const std::string& indexName) {
  if (&source == this) throw ENVLException(30681, "Cannot batch move table '%s' into itself", {TableName()});
  // A second component on the same table is refused like the table itself, because the loop would
  // change the records it is reading.
  if (auto* sourceTable = dynamic_cast<TNVLTable*>(&source))
    if (SameName(sourceTable->TableName(), TableName()) &&
        SameDatabaseFile(DatabaseFileOf(*sourceTable), DatabaseFileOf(*this)))
      throw ENVLException(30681, "Cannot batch move table '%s' into itself", {TableName()});

  source.DisableControls();
  DisableControls();
  vcl::TBookmark sourceMark = source.Active() ? source.GetBookmark() : vcl::TBookmark();
  vcl::TBookmark destMark = Active() ? GetBookmark() : vcl::TBookmark();
  // The order may have been set by field names or by index name; both are kept, and finish uses
  // the field names when there are any.
  const std::string savedIndexFieldNames = IndexFieldNames();
  const std::string savedIndexName = IndexName();
  vcl::TDataSource* savedMaster = MasterSource();
  // Set just before the before event, so that finish raises the after event only when the before
  // event has been reached.
  bool started = false;
  // Tell indexes created for this move from those that were already there; finish deletes only the
  // former.
  bool destIndexCreated = false, sourceIndexCreated = false;
  std::string destIndex, sourceIndex, sourceSavedIndex;
  bool sourceSavedFields = false;
  auto* sourceTable = dynamic_cast<TNVLTable*>(&source);

  // Runs on success and on failure alike. Its table work is wrapped so that it cannot replace the
  // error being reported, and controls are enabled again even if restoring an index fails.
  auto finish = [&] {
    if (started) InternalAfterBatchMove(source);
    try {
      if (Active()) {
        // The master is detached while the index changes and attached again once the saved order
        // is back, since its range relies on that order.
        SetMasterSource(nullptr);
        if (!savedIndexFieldNames.empty())
          SetIndexFieldNames(savedIndexFieldNames);
        else
          SetIndexName(savedIndexName);
        SetMasterSource(savedMaster);
        // Deleted only after the table has returned to its saved index, so the index being removed
        // is no longer the current one.
        if (destIndexCreated) DeleteIndex(destIndex);
      }
      if (sourceTable && sourceTable->Active()) {
        if (sourceSavedFields)
          sourceTable->SetIndexFieldNames(sourceSavedIndex);
        else
          sourceTable->SetIndexName(sourceSavedIndex);
        if (sourceIndexCreated) sourceTable->DeleteIndex(sourceIndex);
      }
    } catch (...) {
    }
    EnableControls();
    source.EnableControls();
    try {
      // A marked record may have been deleted by the move, hence the validity test before going
      // back to it.
      if (!sourceMark.empty() && source.Active() && source.BookmarkValid(sourceMark)) source.GotoBookmark(sourceMark);
      if (!destMark.empty() && Active() && BookmarkValid(destMark)) GotoBookmark(destMark);
    } catch (...) {
    }
  };

  try {
    if (Active()) {
      SetMasterSource(nullptr);
      SetIndexName(std::string());
    }
    source.Open();
    // bmtCopy rebuilds the table from the source each time; the other modes do so only when the
    // table does not exist yet.
    if (mode == bmtCopy || !CheckedTableExists()) {
      Close();
      FieldDefs().Assign(source.FieldDefs());
      IndexDefs().Assign(source.IndexDefs());
      AdvFieldDefs().Clear();
      AdvIndexDefs().Clear();
      ConvertFieldDefsToAdvFieldDefs(source.FieldDefs(), AdvFieldDefs());
      ConvertIndexDefsToAdvIndexDefs(source.IndexDefs(), AdvIndexDefs());
      CreateTable();
    }
    Open();
    // Repeated after Open because the step above covers only a table that was already active. A
    // master's range would hide records and make the key search miss them.
    SetMasterSource(nullptr);
    SetIndexName(std::string());
    source.First();

    // D's key index.
    if (!indexName.empty()) {
      SetIndexName(indexName);
    } else {
      // Without a given index, the primary index identifies records.
      UpdateIndexDefs();
      std::string primary;
      for (int32_t i = 0; i < IndexDefs().Count() && primary.empty(); ++i)
        if (IndexDefs()[i]->Options & vcl::ixPrimary) primary = IndexDefs()[i]->Name;
      if (!primary.empty()) {
        SetIndexName(primary);
      } else {
        // With no primary index, a record is identified by all columns the two sides share: a
        // source with A, B, C and a table with A, C are matched on A and C.
        vcl::TStringList names, dirs, cases;
        for (int32_t i = 0; i < source.FieldCount(); ++i)
          if (FieldDefs().IndexOf(source.Fields()[i]->FieldName) >= 0) {
            names.Add(source.Fields()[i]->FieldName);
            dirs.Add("ASC");
            cases.Add("CASE");
          }
        destIndex = FindOrCreateIndex(names, dirs, cases, destIndexCreated);
        SetIndexName(destIndex);
      }
    }
    // Every key field must come from the source before anything changes.
    std::vector<std::pair<vcl::TField*, vcl::TField*>> keys;
    // Pairs each key field of this table with the source field of the same name. A missing one
    // raises here, before the before event and before any record is changed.
    for (int32_t i = 0; i < IndexFieldCount(); ++i) {
      vcl::TField* d = IndexFields(i);
      vcl::TField* s = source.FindField(d->FieldName);
      if (!s) vcl::DatabaseErrorFmt("Field '%s' not found", {d->FieldName}, &source);
      keys.emplace_back(d, s);
    }

    const int64_t sourceCount = source.RecordCount();
    // bmtSynchronize reads both sides, so 200 source records and 100 here give a total of 300.
    int64_t total = sourceCount + (mode == bmtSynchronize ? RecordCount() : 0);
    int64_t counter = 1;
    bool go = true;
    started = true;
    InternalBeforeBatchMove(source);
    auto progress = [&] {
      // Adding half the total rounds to the nearest percent: record 2 of 3 gives (200 + 1) / 3 =
      // 67. An empty total reports 100 and avoids a division by zero.
      int64_t p = total > 0 ? (counter * 100 + total / 2) / total : 100;
      p = std::clamp<int64_t>(p, 0, 100);
      InternalOnBatchMoveProgress(&source, static_cast<int32_t>(p), go);
    };
    // Copies the fields both sides have, by name, and posts. The caller must have called Edit or
    // Insert first.
    auto copyFields = [&] {
      for (int32_t i = 0; i < source.FieldCount(); ++i) {
        vcl::TField* s = source.Fields()[i];
        if (FieldDefs().IndexOf(s->FieldName) < 0) continue;
        if (vcl::TField* d = FindField(s->FieldName)) d->Assign(*s);
      }
      Post();
    };
    while (!source.Eof()) {
      progress();
      if (!go) break;
      bool found = false;
      // bmtCopy fills a newly created table, so it skips the search and inserts every record.
      if (mode != bmtCopy) {
        // SetKey turns the assignments that follow into search values; GotoKey then looks for them
        // in the current index.
        SetKey();
        for (const auto& [d, s] : keys) d->Assign(*s);
        found = GotoKey();
      }
      if (found) {
        // A match under bmtAppend, and a missing record under bmtUpdate or bmtDelete, fall through
        // both branches and change nothing.
        if (mode == bmtAppendUpdate || mode == bmtUpdate || mode == bmtSynchronize) {
          Edit();
          copyFields();
        } else if (mode == bmtDelete) {
          Delete();
        }
      } else if (mode == bmtAppend || mode == bmtAppendUpdate || mode == bmtCopy || mode == bmtSynchronize) {
        Insert();
        copyFields();
      }
      source.Next();
      ++counter;
    }

    // Skipped after a stop, so that an interrupted move does not go on to delete records.
    if (mode == bmtSynchronize && go) {
      // The first pass may have inserted records, so the total is taken again while counter runs
      // on. With 200 in the source and now 150 here, the second pass starts at 201 of 350, or 57
      // percent.
      total = source.RecordCount() + RecordCount();
      First();
      std::vector<std::string> fields;
      vcl::TStringList names, dirs, cases;
      for (const auto& [d, s] : keys) {
        fields.push_back(d->FieldName);
        names.Add(d->FieldName);
        // The source's index copies direction and case rule from the key index here. If this one
        // ignores case and the source's did not, "abc" and "ABC" would match in the first pass,
        // yet count as missing in the second and be deleted.
        const vcl::TIndexDef* def = IndexDefs().Find(IndexName().empty() ? destIndex : IndexName());
        dirs.Add(def && (ListHas(def->DescFields, d->FieldName) || (def->Options & vcl::ixDescending)) ? "DESC"
                                                                                                        : "ASC");
        cases.Add(def && (ListHas(def->CaseInsFields, d->FieldName) || (def->Options & vcl::ixCaseInsensitive))
                      ? "NO_CASE"
                      : "CASE");
      }
      std::string keyList;
      for (const std::string& f : fields) keyList += (keyList.empty() ? "" : ";") + f;
      std::vector<vcl::TField*> sourceKeys;
      for (const auto& kv : keys) sourceKeys.push_back(kv.second);
      if (sourceTable) {
        // Saved just before the source's order is changed, in the form it was set, so that finish
        // can put it back.
        sourceSavedFields = !sourceTable->IndexFieldNames().empty();
        sourceSavedIndex = sourceSavedFields ? sourceTable->IndexFieldNames() : sourceTable->IndexName();
        sourceIndex = sourceTable->FindOrCreateIndex(names, dirs, cases, sourceIndexCreated);
        sourceTable->SetIndexName(sourceIndex);
      }
      while (!Eof()) {
        progress();
        if (!go) break;
        bool found;
        if (sourceTable) {
          // The same key search as in the first pass with the roles swapped: values from this
          // table are looked up in the source.
          sourceTable->SetKey();
          for (size_t k = 0; k < keys.size(); ++k)
            sourceTable->FieldByName(keys[k].first->FieldName)->Assign(*keys[k].first);
          found = sourceTable->GotoKey();
        } else {
          vcl::Variant value;
          // Locate takes a plain value for one key field and an array for several: Id and Name
          // give the list "Id;Name" and an array with bounds 0 to 1.
          if (keys.size() == 1) {
            value = keys[0].first->Value();
          } else {
            value = vcl::VarArrayCreate(0, static_cast<int32_t>(keys.size()) - 1, vcl::varVariant);
            for (size_t k = 0; k < keys.size(); ++k)
              value.PutElement(static_cast<int32_t>(k), keys[k].first->Value());
          }
          found = source.Locate(keyList, value, 0);
        }
        // Delete already leaves the cursor on the following record; calling Next as well would
        // skip one unchecked.
        if (found)
          Next();
        else
          Delete();
        ++counter;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ===========================================================================
// SQL script
// ===========================================================================

TNVLExportToSqlOptions& TNVLTable::ExportToSqlOptions() {
  // Created on first use; later calls return the same object, so settings made through the
  // reference last until the next export.
  if (!FExportToSqlOptions) FExportToSqlOptions = std::make_shared<TNVLExportToSqlOptions>();
  return *FExportToSqlOptions;
}

// Needs a closed table and leaves it closed, on failure too. Text already written to the stream
// before an error stays there.
void TNVLTable::ExportToSQL(vcl::TStream& stream) {
  CheckInactive();
  Open();
  try {
    WriteSqlScript(stream, TableName(), AdvFieldDefs(), AdvIndexDefs(), *this, ExportToSqlOptions());
  } catch (...) {
    CloseQuietly(*this);
    throw;
  }
  Close();
}

void TNVLTable::ExportToSQL(const std::string& fileName) {
  CheckInactive();
  const std::string own = DatabaseFileOf(*this);
  // Replacing the file would destroy the very database being read, so this is refused up front.
  // Built-in databases have no file to compare with.
  if (!IsBuiltInName(vcl::AnsiUpperCase(own)) && vcl::SameFile(fileName, own))
    throw ENVLException(30684, "Cannot write the SQL script of table '%s' into its database file '%s'",
                        {TableName(), fileName});
  // The script is made in full before the file is touched, and replaces it in
  // one rename: a table that fails to open or a value the script cannot carry
  // leaves an existing file as it was.
  vcl::TStringStream script;
  // The stream overload opens and closes the table itself, so the table is closed again before the
  // file is written.
  ExportToSQL(script);
  vcl::SaveFileAtomically(fileName, script.DataString(), 0644);
}

// Holds the whole script in memory, so its size grows with the table when Data is set.
std::string TNVLTable::ExportToSQL() {
  vcl::TStringStream stream;
  ExportToSQL(stream);
  return stream.DataString();
}

}  // namespace nvl
