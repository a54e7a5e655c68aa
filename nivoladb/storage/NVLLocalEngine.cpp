/*
 * Ties sessions and cursors to the database objects they share, and runs the cursor's table,
 * record, index, filter and BLOB work on them. A process-wide list owns the database objects,
 * MEMORY and TEMP among them; a session finds or makes its own there under the list's lock, and a
 * file's object goes with its last session. Record changes take the table object's lock first,
 * then, for disk tables in multi-user mode, table and record locks between sessions. Edit, update
 * and delete read the record again and compare it before going on, and report a refusal as a
 * negative LastResult.
 */
#include "nivoladb/storage/NVLLocalEngine.h"

#include "platform/win/WinFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLMemEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/storage/NVLTempEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLMemory.h"
#include "platform/classes/Lists.h"
#include "platform/win/Locale.h"
#include "platform/win/WinFiles.h"

namespace nvl {

namespace {
// The seams of NVLBaseEngine.h through which the engines below reach the local
// session and its BLOB streams.
const bool kEngineSeamsInstalled = [] {
  // StreamAt and CloseStreamAt cast the cursor's list entries to this type, which carries the
  // field number and open mode they work with.
  NVLBLOBStreamFactory = [](std::unique_ptr<vcl::TStream> stream, TNVLCursor* cursor, TNVLBLOBOpenMode openMode,
                            int32_t fieldNo, std::unique_ptr<vcl::TStream> host) -> TNVLCursorBLOBStream* {
    return new TNVLLocalBLOBStream(std::move(stream), cursor, openMode, fieldNo, std::move(host));
  };
  // Gives false and leaves the settings untouched for a session that is not local, so the caller
  // can tell that nothing was filled in.
  SessionDiskSettings = [](TNVLBaseSession& session, TNVLSessionDiskSettings& settings) {
    auto* local = dynamic_cast<TNVLLocalSession*>(&session);
    if (!local) return false;
    settings.Password = local->Password;
    settings.PageSize = local->PageSize;
    settings.PagesPerExtent = local->PagesPerExtent;
    return true;
  };
  // The value carries no meaning: initialising the constant is what runs the lambda and installs
  // both hooks.
  return true;
}();
}  // namespace

// Both factories start null. CreateDatabaseData and NewExpression test theirs before the call and
// raise 30620 and 30621 while it is unset.
TNVLDiskDatabaseDataFactory DiskDatabaseDataFactory = nullptr;
TNVLExpressionFactory ExpressionFactory = nullptr;

namespace {
// Null gives false. The answer decides how a table object is looked up, and keeps MEMORY and TEMP
// listed after their last session has left.
bool IsBuiltIn(const TNVLDatabaseData* db) {
  return db && (db->DatabaseFileName == "MEMORY" || db->DatabaseFileName == "TEMP");
}

// A MemoryManager block released when the scope ends.
struct TScratch {
  // A size of 0 or less is raised to 1, so an empty record still asks for a real block.
  explicit TScratch(int32_t size) : Data(static_cast<uint8_t*>(MemoryManager->AllocMem(std::max(size, 1)))) {}
  ~TScratch() {
    // This also runs while another exception unwinds, where a second one leaving the destructor
    // would end the process.
    try {
      MemoryManager->FreeAndNillMem(Data);
    } catch (...) {
    }
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  uint8_t* Data;
};

// The result is owned from the start, so an expression whose parsing throws is freed by the
// caller's unique_ptr.
std::unique_ptr<TNVLExpression> NewExpression() {
  if (!ExpressionFactory)
    throw ENVLException(30621, "Expressions are not available: no SQL engine is installed");
  return std::unique_ptr<TNVLExpression>(ExpressionFactory());
}
}  // namespace

// ===========================================================================
// Database list and start-up
// ===========================================================================

TNVLDatabaseDataList::~TNVLDatabaseDataList() {
  try {
    Clear();
  } catch (...) {
  }
}

// A pointer already listed is not added again: the list owns its entries, and Clear would free a
// double one twice.
void TNVLDatabaseDataList::Add(TNVLDatabaseData* databaseData) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (std::find(FItems.begin(), FItems.end(), databaseData) == FItems.end()) FItems.push_back(databaseData);
}

// Hands ownership to the caller. Where the result is dropped, as in a plain list.Remove(db), the
// database is freed at the end of that statement. An object that is not listed gives null and is
// not freed.
std::unique_ptr<TNVLDatabaseData> TNVLDatabaseDataList::Remove(TNVLDatabaseData* databaseData) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), databaseData);
  if (it == FItems.end()) return nullptr;
  FItems.erase(it);
  return std::unique_ptr<TNVLDatabaseData>(databaseData);
}

// Each object is taken out of the list before it is freed, so nothing frees
// itself from the list while it is being walked.
void TNVLDatabaseDataList::Clear() {
  // The mutex is recursive, so a database whose destruction comes back to the list on this thread
  // does not block here.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  while (!FItems.empty()) {
    std::unique_ptr<TNVLDatabaseData> first(FItems.front());
    FItems.erase(FItems.begin());
  }
}

int32_t TNVLDatabaseDataList::Count() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

// The match is case-sensitive, and null means no match. The lock covers the search alone, so it
// does not keep the returned object alive afterwards.
TNVLDatabaseData* TNVLDatabaseDataList::FindByName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (TNVLDatabaseData* d : FItems)
    if (d->DatabaseFileName == name) return d;
  return nullptr;
}

TNVLDatabaseData* TNVLDatabaseDataList::Memory() {
  return FindByName("MEMORY");
}
TNVLDatabaseData* TNVLDatabaseDataList::Temp() {
  return FindByName("TEMP");
}

namespace {
// A function-local static is made at the first call, so code running during another unit's static
// initialisation can already lock it.
std::mutex& EngineInitLock() {
  static std::mutex lock;
  return lock;
}
// Made on first use, after the memory manager, so it is freed before it.
std::unique_ptr<TNVLDatabaseDataList>& ListHolder() {
  static std::unique_ptr<TNVLDatabaseDataList> holder;
  return holder;
}
// Lets DBDataList read the list without the init lock. The list itself is owned by ListHolder;
// this is a plain view of it.
std::atomic<TNVLDatabaseDataList*> gList{nullptr};
}  // namespace

namespace {
// The design-mode flag starts False with the process. Only an explicit start
// resets it: the start on first use may come after a component in design
// state has set it.
void StartEngine(bool resetDesignMode) {
  std::lock_guard<std::mutex> guard(EngineInitLock());
  auto& holder = ListHolder();
  // Threads that race to the first use end up with one list: the second waits for the lock and
  // then finds the holder filled.
  if (holder) return;
  auto list = std::make_unique<TNVLDatabaseDataList>();
  std::lock_guard<TNVLDatabaseDataList> listGuard(*list);
  // Both built-in databases are added before gList is set, so whoever sees the pointer also finds
  // MEMORY and TEMP.
  list->Add(new TNVLMemoryDatabaseData());
  list->Add(new TNVLTemporaryDatabaseData());
  if (resetDesignMode) IsDesignMode = false;
  holder = std::move(list);
  gList.store(holder.get());
}
}  // namespace

// When the engine is already running this changes nothing, the design-mode flag included, because
// StartEngine returns before the reset.
void InitializeEngine() {
  StartEngine(true);
}

// The pointer is cleared before the list is freed, so a later DBDataList starts a new list instead
// of handing out the freed one. References obtained earlier end here, together with the databases
// still listed.
void FinalizeEngine() {
  std::lock_guard<std::mutex> guard(EngineInitLock());
  gList.store(nullptr);
  ListHolder().reset();
}

TNVLDatabaseDataList& DBDataList() {
  TNVLDatabaseDataList* list = gList.load();
  if (!list) {
    StartEngine(false);
    // StartEngine returns nothing and publishes the list through gList, hence the second load.
    list = gList.load();
  }
  return *list;
}

// ===========================================================================
// Local BLOB stream
// ===========================================================================

TNVLLocalBLOBStream::TNVLLocalBLOBStream(std::unique_ptr<vcl::TStream> stream, TNVLCursor* cursor,
                                         TNVLBLOBOpenMode openMode, int32_t fieldNo,
                                         std::unique_ptr<vcl::TStream> host)
    : FieldNo(fieldNo),
      FOpenMode(openMode),
      FHost(std::move(host)),
      FStream(std::move(stream)),
      FCursor(cursor) {}

// The engine stream works on the host: it goes first.
TNVLLocalBLOBStream::~TNVLLocalBLOBStream() {
  FStream.reset();
  FHost.reset();
}

int32_t TNVLLocalBLOBStream::Read(void* buffer, int32_t count) {
  return FStream->Read(buffer, count);
}

int32_t TNVLLocalBLOBStream::Write(const void* buffer, int32_t count) {
  // Refused before the engine stream is touched; InternalSetSize guards a change of length in the
  // same way.
  if (FOpenMode == bomRead) throw ENVLException(10115, "Cannot write to read only stream");
  return FStream->Write(buffer, count);
}

int64_t TNVLLocalBLOBStream::Seek(int64_t offset, vcl::TSeekOrigin origin) {
  return FStream->Seek(offset, origin);
}

int64_t TNVLLocalBLOBStream::GetSize() {
  return FStream->Size();
}

void TNVLLocalBLOBStream::InternalSetSize(int64_t newSize) {
  if (FOpenMode == bomRead) throw ENVLException(10116, "Cannot write to read only stream");
  FStream->SetSize(newSize);
}

void TNVLLocalBLOBStream::SetSize(int64_t newSize) {
  InternalSetSize(newSize);
}

// ===========================================================================
// Local session
// ===========================================================================

TNVLLocalSession::~TNVLLocalSession() {
  // SetConnected(false) refuses while the session has open cursors, so they are closed here first.
  try {
    // A disconnected session's DatabaseData may name an object already freed.
    if (FConnected && DatabaseData) {
      // This guard must end before SetConnected runs: disconnecting may free the database object
      // whose lock it holds.
      std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
      // The loop walks a copy of the pointers, since closing a cursor may change the table's own
      // list of open cursors.
      for (TNVLCursor* cursor : OpenCursors()) {
        // A cursor that fails to close does not keep the remaining ones open.
        try {
          cursor->CloseTable();
        } catch (...) {
        }
        // The cursor object may outlive the session; with a null Session its later calls do not
        // reach a freed one.
        cursor->Session = nullptr;
      }
    }
    SetConnected(false);
  } catch (...) {
  }
}

// Picks this session's cursors out of the tables' lists, which can also hold those of other
// sessions. Without a connection the result is empty.
std::vector<TNVLCursor*> TNVLLocalSession::OpenCursors() {
  std::vector<TNVLCursor*> cursors;
  if (!FConnected || !DatabaseData) return cursors;
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  for (TNVLTableData* table : DatabaseData->TableDataList())
    for (TNVLCursor* cursor : table->OpenCursors)
      if (cursor->Session == this) cursors.push_back(cursor);
  return cursors;
}

bool TNVLLocalSession::GetConnected() {
  return FConnected;
}

bool TNVLLocalSession::IsAppropriateDatabaseData(TNVLDatabaseData* databaseData) const {
  if (!databaseData) return false;
  if (DatabaseName == "MEMORY") return vcl::AnsiUpperCase(databaseData->DatabaseFileName) == "MEMORY";
  if (DatabaseName == "TEMP") return vcl::AnsiUpperCase(databaseData->DatabaseFileName) == "TEMP";
  // A session for a file stops here, so the words MEMORY and TEMP are not compared with its path
  // as if they were file names.
  if (IsBuiltIn(databaseData)) return false;
  // One file under two spellings (a link, "./", "../", a relative name) must
  // get one database object: two would keep separate caches and locks of it.
  return vcl::SameFile(databaseData->DatabaseFileName, DatabaseFileName);
}

TNVLDatabaseData* TNVLLocalSession::FindDatabaseData() {
  TNVLDatabaseDataList& list = DBDataList();
  std::lock_guard<TNVLDatabaseDataList> guard(list);
  for (TNVLDatabaseData* d : list.Items())
    if (IsAppropriateDatabaseData(d)) return d;
  return nullptr;
}

TNVLDatabaseData* TNVLLocalSession::CreateDatabaseData() {
  if (!DiskDatabaseDataFactory)
    throw ENVLException(30620, "Cannot open database '%s': the disk engine is not available",
                        {DatabaseFileName});
  TNVLDatabaseData* db = DiskDatabaseDataFactory(*this);
  // From here the list owns the new object; the session works with a plain pointer.
  DBDataList().Add(db);
  return db;
}

// One hold of the list's lock covers both search and creation. Released between them, two sessions
// could each miss the file and make an object of their own for it.
TNVLDatabaseData* TNVLLocalSession::FindOrCreateDatabaseData() {
  std::lock_guard<TNVLDatabaseDataList> guard(DBDataList());
  TNVLDatabaseData* db = FindDatabaseData();
  return db ? db : CreateDatabaseData();
}

// May set DatabaseData before the session is connected, which is why OpenCursors and
// StartTransaction test FConnected as well.
TNVLDatabaseData* TNVLLocalSession::GetDatabaseData() {
  if (DatabaseData) return DatabaseData;
  std::lock_guard<TNVLDatabaseDataList> guard(DBDataList());
  DatabaseData = FindOrCreateDatabaseData();
  return DatabaseData;
}

void TNVLLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  TNVLDatabaseDataList& list = DBDataList();
  // Held through the whole change, so no other session can find the database between its last
  // disconnect and its removal, or between its creation and its first session.
  std::lock_guard<TNVLDatabaseDataList> guard(list);
  if (value) {
    TNVLDatabaseData* db = FindDatabaseData();
    const bool made = !db;
    if (made) db = CreateDatabaseData();
    try {
      // The first session of a file sets the mode. With SessionCount() at 1 or more the object's
      // mode stands, and the session takes it over below.
      if (!IsBuiltIn(db) && db->SessionCount() == 0) db->ReadOnly = ReadOnly;
      db->ConnectSession(this);
      // A transaction started before connecting is registered now, so that the
      // other sessions' automatic commits leave it alone.
      if (InTransaction) {
        try {
          db->BeginSessionTransaction(this);
        } catch (...) {
          // ConnectSession has already succeeded, so it is undone here; otherwise the database
          // would count a session whose connection failed.
          db->DisconnectSession(this);
          throw;
        }
      }
    } catch (...) {
      // The object made for this connection goes with its failure; left listed
      // it would hold the file's name for nobody.
      if (made && db->FreeIfNoSessionsConnected()) {
        if (DatabaseData == db) DatabaseData = nullptr;
        list.Remove(db);
      }
      throw;
    }
    ReadOnly = db->ReadOnly;
    DatabaseData = db;
    FConnected = true;
    // After connecting the session shows the file's own settings.
    if (auto* disk = dynamic_cast<TNVLDiskDatabaseData*>(db)) {
      Password = *disk->GetPassword();
      PageSize = disk->FPageSize;
      PagesPerExtent = disk->FExtentPageCount;
      MaxConnections = disk->FMaxConnections;
    }
    return;
  }
  // The cursor's table object goes with the database's last session.
  const std::vector<TNVLCursor*> open = OpenCursors();
  // Tested before anything is changed: after 20294 the session is still connected and its
  // transaction still open.
  if (!open.empty())
    throw ENVLException(20294, "Cannot disconnect the session: table '%s' is still open by one of its cursors",
                        {open.front()->TableName});
  TNVLDatabaseData* db = DatabaseData;
  if (InTransaction && db) {
    // Leaving with an open transaction: what can be undone is.
    try {
      db->Rollback(SessionID);
    } catch (...) {
    }
    // Cleared even when the rollback failed, since the disconnect goes on. Left set, the next
    // connect would register a transaction that is over.
    InTransaction = false;
  }
  if (db) db->DisconnectSession(this);
  FConnected = false;
  // Asked after DisconnectSession, so this session no longer counts. For MEMORY and TEMP the
  // object stays listed and DatabaseData stays set; FConnected alone then says that the session
  // has left.
  if (db && !IsBuiltIn(db) && db->FreeIfNoSessionsConnected()) {
    list.Remove(db);
    DatabaseData = nullptr;
  }
}

// Without a disk database object this answers false and the setter below does nothing, so a value
// set before there is one is not remembered.
bool TNVLLocalSession::GetSuppressDBHeaderErrors() {
  auto* disk = dynamic_cast<TNVLDiskDatabaseData*>(DatabaseData);
  return disk && disk->GetSuppressDBHeaderErrors();
}

void TNVLLocalSession::SetSuppressDBHeaderErrors(bool value) {
  if (auto* disk = dynamic_cast<TNVLDiskDatabaseData*>(DatabaseData)) disk->SetSuppressDBHeaderErrors(value);
}

// The object serves just the one call that creates the database and is freed afterwards, on
// success and on failure. The session ends up unconnected, and connecting later makes a new object
// for the file.
void TNVLLocalSession::CreateDatabase() {
  TNVLDatabaseDataList& list = DBDataList();
  std::lock_guard<TNVLDatabaseDataList> guard(list);
  if (FindDatabaseData()) throw ENVLException(20092, "Cannot create database. Database is already open");
  TNVLDatabaseData* db = CreateDatabaseData();
  DatabaseData = db;
  try {
    db->CreateDatabase();
  } catch (...) {
    list.Remove(db);
    DatabaseData = nullptr;
    throw;
  }
  list.Remove(db);
  DatabaseData = nullptr;
}

void TNVLLocalSession::DeleteDatabase() {}
void TNVLLocalSession::RenameDatabase(const std::string&) {}

// Goes through GetDatabaseData, as TableExists does, so a session without a database object gets
// one made and listed here.
void TNVLLocalSession::GetTablesList(vcl::TStringList& list) {
  GetDatabaseData()->GetTablesList(list);
}

bool TNVLLocalSession::TableExists(const std::string& tableName) {
  return GetDatabaseData()->TableExists(tableName);
}

void TNVLLocalSession::StartTransaction() {
  // A second start is ignored, not nested: a single Commit or Rollback ends the transaction
  // however often it was started.
  if (InTransaction) return;
  // Only a connected session is registered (connecting registers an earlier
  // start): one that never disconnects must not stay the database's owner.
  if (FConnected && DatabaseData) DatabaseData->BeginSessionTransaction(this);
  // Set last, so the session stays outside a transaction when BeginSessionTransaction throws.
  InTransaction = true;
}

void TNVLLocalSession::Commit(bool flush) {
  if (!InTransaction) NVLRaise(TNVLError::NotInTransaction);
  if (!DatabaseData) NVLRaise(TNVLError::SessionNotConnected);
  // When this throws, the two steps after it are skipped: the transaction stays open and
  // registered, and the caller can still roll it back.
  DatabaseData->Commit(SessionID, flush);
  DatabaseData->EndSessionTransaction(this);
  InTransaction = false;
}

// A database that applies changes at once cannot roll back (30610), nor can a
// disk database undo what a failed commit wrote (30642, 30643): the
// transaction is over all the same.
void TNVLLocalSession::Rollback() {
  if (!InTransaction) NVLRaise(TNVLError::NotInTransaction);
  if (!DatabaseData) NVLRaise(TNVLError::SessionNotConnected);
  try {
    DatabaseData->Rollback(SessionID);
  } catch (const ENVLException& e) {
    const int32_t code = e.NativeError();
    // After any other error the flag and the registration stay, so Rollback can be called again.
    // The error reaches the caller in both cases.
    if (code == 30610 || code == 30642 || code == 30643) {
      DatabaseData->EndSessionTransaction(this);
      InTransaction = false;
    }
    throw;
  }
  DatabaseData->EndSessionTransaction(this);
  InTransaction = false;
}

void TNVLLocalSession::FlushBuffers() {
  if (DatabaseData) DatabaseData->FlushBuffers();
}

// Has no effect on MEMORY or TEMP, or on a session without a database object.
void TNVLLocalSession::TruncateDatabase() {
  if (auto* disk = dynamic_cast<TNVLDiskDatabaseData*>(DatabaseData)) disk->TruncateDatabase();
}

int32_t TNVLLocalSession::GetDBFileConnectionsCount() {
  auto* disk = dynamic_cast<TNVLDiskDatabaseData*>(DatabaseData);
  return disk ? disk->GetDBFileConnectionsCount() : 0;
}

// ===========================================================================
// Local cursor
// ===========================================================================

TNVLLocalCursor::TNVLLocalCursor() {
  if (!PositionCache) PositionCache = std::make_unique<TNVLIndexPositionCache>();
}

// CloseTable passes errors on but has freed the cursor's open state by then, so dropping the error
// here leaves nothing half closed.
TNVLLocalCursor::~TNVLLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
  }
}

// Sets DatabaseData anew from the session for each command, because CloseTable clears it. Raises
// 30622 when the cursor has no session or one of another kind.
TNVLDatabaseData& TNVLLocalCursor::SessionDatabase() {
  auto* session = dynamic_cast<TNVLLocalSession*>(Session);
  if (!session) throw ENVLException(30622, "Cursor of table '%s' has no local session", {TableName});
  DatabaseData = session->GetDatabaseData();
  return *DatabaseData;
}

// False as well while the cursor has no database, as after CloseTable.
bool TNVLLocalCursor::IsTempTable() const {
  return DatabaseData && DatabaseData->DatabaseFileName == "TEMP";
}

// Null when the entry is a stream of another type. The index must be below BlobStreams.size(); it
// is not checked here.
TNVLLocalBLOBStream* TNVLLocalCursor::StreamAt(size_t index) const {
  return dynamic_cast<TNVLLocalBLOBStream*>(BlobStreams[index].get());
}

namespace {
// A table-level command leaves the cursor closed, also when it fails: the
// cursor then keeps no pointer to the database object, which the session's
// last disconnect may free.
struct TForgetDatabase {
  ~TForgetDatabase() {
    // Matters on the paths that throw between setting DatabaseData and closing, such as a table
    // that is not found. While TableData is still set the pointer is left alone.
    if (!Cursor.TableData) Cursor.DatabaseData = nullptr;
  }
  TNVLLocalCursor& Cursor;
};
}  // namespace

void TNVLLocalCursor::CreateTable(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                                  TNVLConstraintDefs& constraintDefs) {
  // Checked before a table of the same name is replaced.
  CheckNewTableDefinition(TableName, fieldDefs);
  TNVLDatabaseData& db = SessionDatabase();
  TForgetDatabase forget{*this};
  // CloseTable and DeleteTable lock the same database again under this guard, so its lock has to
  // allow nesting.
  std::lock_guard<TNVLDatabaseData> guard(db);
  CloseTable();
  // An existing table of that name is replaced, rows included.
  if (db.TableExists(TableName)) DeleteTable();
  // CloseTable and DeleteTable both leave DatabaseData null, so it is set again before the table
  // object gets to see the cursor.
  DatabaseData = &db;
  TableData = db.FindOrCreateTableData(this);
  if (!TableData) throw ENVLException(20151, "Pointer is nil");
  try {
    TableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    // A table that could not be made must not stay listed half made.
    if (IsBuiltIn(&db)) delete TableData;
    // Cleared before CloseTable, which would otherwise call into a table object that, for a
    // built-in database, was freed just above.
    TableData = nullptr;
    CloseTable();
    throw;
  }
  CloseTable();
}

void TNVLLocalCursor::DeleteTable() {
  TNVLDatabaseData& db = SessionDatabase();
  TForgetDatabase forget{*this};
  std::lock_guard<TNVLDatabaseData> guard(db);
  CloseTable();
  DatabaseData = &db;
  if (!db.TableExists(TableName)) throw ENVLException(20132, "Table '%s' not found", {TableName});
  // For a built-in database the table object must already be listed. A disk table can exist in the
  // file without one, so it is made for this command.
  TableData = IsBuiltIn(&db) ? db.FindTableData(this) : db.FindOrCreateTableData(this);
  if (!TableData) throw ENVLException(10027, "Table not found, table name = %s", {TableName});
  try {
    TableData->DeleteTable(this, false);
  } catch (...) {
    CloseTable();
    throw;
  }
  // A built-in table's object is treated as gone once it is deleted, so CloseTable must not reach
  // it. A disk table's object is still there and is closed in the usual way.
  if (IsBuiltIn(&db)) TableData = nullptr;
  CloseTable();
}

// Runs the steps of DeleteTable, but the table object stays in both kinds of database, so
// CloseTable takes the cursor off it in either case.
void TNVLLocalCursor::EmptyTable() {
  TNVLDatabaseData& db = SessionDatabase();
  TForgetDatabase forget{*this};
  std::lock_guard<TNVLDatabaseData> guard(db);
  CloseTable();
  DatabaseData = &db;
  if (!db.TableExists(TableName)) throw ENVLException(20133, "Table '%s' not found", {TableName});
  TableData = IsBuiltIn(&db) ? db.FindTableData(this) : db.FindOrCreateTableData(this);
  if (!TableData) throw ENVLException(10073, "Table not found, table name = %s", {TableName});
  try {
    TableData->EmptyTable(this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

void TNVLLocalCursor::RenameTable(const std::string& newName) {
  CheckNewTableName(newName);
  TNVLDatabaseData& db = SessionDatabase();
  TForgetDatabase forget{*this};
  std::lock_guard<TNVLDatabaseData> guard(db);
  CloseTable();
  DatabaseData = &db;
  if (!db.TableExists(TableName)) throw ENVLException(20134, "Table '%s' not found", {TableName});
  // A change of letter case alone skips the clash test, since looking up the new name could find
  // the table itself. With a table "orders", renaming to "Orders" goes on, while "orders" again is
  // refused below with 30452.
  if (vcl::AnsiUpperCase(newName) != vcl::AnsiUpperCase(TableName) && db.TableExists(newName))
    throw ENVLException(30451, "Table %s already exists", {newName});
  if (newName == TableName) throw ENVLException(30452, "Cannot rename table '%s' into itself", {newName});
  TableData = IsBuiltIn(&db) ? db.FindTableData(this) : db.FindOrCreateTableData(this);
  if (!TableData) throw ENVLException(10151, "Table not found, table name = %s", {TableName});
  try {
    TableData->RenameTable(newName, this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
  // Reached after a successful rename alone, so a failed one leaves the cursor with the old name.
  TableName = newName;
}

void TNVLLocalCursor::InternalInitFieldDefs() {
  if (!TableData) NVLRaise(TNVLError::TableNotOpen, {TableName});
  // Each new list is filled before it replaces the old one, so an Assign that throws does not
  // leave the cursor with half a list.
  auto fields = std::make_unique<TNVLFieldDefs>();
  fields->Assign(*TableData->FieldManager->FieldDefs);
  TableFieldDefs = std::move(fields);
  // An existing list is kept: it may be a projection that FreeOpenState deliberately left in
  // place.
  if (!FieldDefs) FieldDefs = std::make_unique<TNVLFieldDefs>();
  InitRecordSizes();
  auto constraints = std::make_unique<TNVLConstraintDefs>();
  if (TableData->ConstraintManager) constraints->Assign(*TableData->ConstraintManager->ConstraintDefs);
  ConstraintDefs = std::move(constraints);
}

// Common end of both ways to open. The caller has set TableData and holds the database lock, and
// calls CloseTable if this throws, which undoes a partly finished open.
void TNVLLocalCursor::FinishOpen() {
  TableData->OpenTable(this);
  AtBOF = true;
  AtEOF = false;
  InternalInitFieldDefs();
  auto indexes = std::make_unique<TNVLIndexDefs>();
  indexes->Assign(*TableData->IndexManager->IndexDefs);
  IndexDefs = std::move(indexes);
  BlobStreams.clear();
  SetRecordBitmap(new TNVLRecordBitmap(TableData), TNVLRecordBitmap::Routines());
  // Set last, so a cursor whose opening failed does not pass for an open one.
  Active = true;
}

void TNVLLocalCursor::OpenTableByFieldDefs(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                                           TNVLConstraintDefs& constraintDefs) {
  if (Active) return;
  TNVLDatabaseData& db = SessionDatabase();
  std::lock_guard<TNVLDatabaseData> guard(db);
  // An object already listed is shared with its other cursors. If there is none, a disk table gets
  // a new one; a missing built-in table raises 10028, except in design mode, where it is made from
  // the given definitions.
  TableData = db.FindTableData(this);
  if (!TableData) {
    if (!IsBuiltIn(&db)) {
      TableData = db.CreateTableData(this);
    } else {
      if (!DesignMode) throw ENVLException(10028, "Table not found, table name = %s", {TableName});
      TableData = db.CreateTableData(this);
      try {
        TableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
      } catch (...) {
        delete TableData;
        TableData = nullptr;
        throw;
      }
    }
  }
  try {
    FinishOpen();
  } catch (...) {
    CloseTable();
    throw;
  }
}

void TNVLLocalCursor::OpenTable(TNVLTableData* tableData) {
  if (Active) return;
  // The caller brings the table object, so the session is not asked for a database. Neither
  // tableData nor its DatabaseData may be null.
  std::lock_guard<TNVLDatabaseData> guard(*tableData->DatabaseData);
  DatabaseData = tableData->DatabaseData;
  TableData = tableData;
  try {
    FinishOpen();
  } catch (...) {
    CloseTable();
    throw;
  }
}

void TNVLLocalCursor::CloseTable() {
  // The table's own database comes first, as its lock is the one that guards the table. The local
  // copy is needed because DatabaseData is cleared before the unlock. On a cursor that is already
  // closed both are null, and just the leftover state is freed.
  TNVLDatabaseData* db = TableData ? TableData->DatabaseData : DatabaseData;
  if (db) db->Lock();
  try {
    // Streams write back into the record through the table object: they go
    // while it is still there.
    if (TableData) ClearBLOBStreams(false);
    if (TableData) {
      // The member is cleared before the table object is called, so a nested CloseTable finds no
      // table to close a second time.
      TNVLTableData* table = std::exchange(TableData, nullptr);
      table->CloseTable(this);
      // Counterpart of OpenTableByFieldDefs, which makes such a table in design mode: it is
      // removed again when the cursor closes.
      if (DesignMode && (InMemory || Temporary) && IsBuiltIn(db)) table->DeleteTable(this, true);
    }
  } catch (...) {
    // Frees the same state as the normal path, so the cursor counts as closed although the error
    // goes on to the caller.
    TableData = nullptr;
    FreeOpenState();
    DatabaseData = nullptr;
    if (db) db->Unlock();
    throw;
  }
  FreeOpenState();
  // The database object may go with the session's last disconnect: a closed
  // cursor keeps no pointer to it.
  DatabaseData = nullptr;
  if (db) db->Unlock();
}

void TNVLLocalCursor::FreeOpenState() {
  SetRecordBitmap(nullptr, nullptr);
  FilterExpression.reset();
  TableFieldDefs.reset();
  // A projected column list belongs to the cursor rather than to the open table, and is kept for
  // the next opening.
  if (!ProjectionApplied) FieldDefs.reset();
  IndexDefs.reset();
  BlobStreams.clear();
  ConstraintDefs.reset();
  Active = false;
}

void TNVLLocalCursor::LockTableData() {
  if (!TableData) throw ENVLException(10260, "Nil pointer occured");
  TableData->Lock();
}

void TNVLLocalCursor::UnlockTableData() {
  if (!TableData) throw ENVLException(10261, "Nil pointer occured");
  TableData->Unlock();
}

// Multi-user locks belong to disk tables; the built-in databases need none.
bool TNVLLocalCursor::LockTable(TNVLLockType lockType, int32_t tries, int32_t delay) {
  if (!TableData) throw ENVLException(20221, "Pointer is nil");
  auto* disk = dynamic_cast<TNVLDiskTableData*>(TableData);
  return !disk || disk->LockTable(CursorSessionID(this), lockType, tries, delay);
}

bool TNVLLocalCursor::UnlockTable(TNVLLockType lockType, bool ignoreIfNotLocked) {
  if (!TableData) throw ENVLException(20222, "Pointer is nil");
  auto* disk = dynamic_cast<TNVLDiskTableData*>(TableData);
  return !disk || disk->UnlockTable(CursorSessionID(this), lockType, ignoreIfNotLocked);
}

// Null means that no locks between sessions are needed: there is no session, it is not in
// multi-user mode, or the table is not a disk table. Edit, post, delete and cancel all branch on
// this answer.
TNVLDiskTableData* TNVLLocalCursor::MultiUserTable() const {
  if (!Session || !Session->MultiUser) return nullptr;
  return dynamic_cast<TNVLDiskTableData*>(TableData);
}

// Makes one attempt per round and waits without the database object's lock, so other threads can
// work in it and give the table lock up. The pauses add up to 90 s for a post (2250 times 40 ms)
// and for a delete (900 times 100 ms). A count of 0 gives false at once.
bool TNVLLocalCursor::LockTableLeavingEngine(TNVLLockType lockType, int32_t tries, int32_t pause) {
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (LockTable(lockType, 1, 0)) return true;
    TableData->DatabaseData->SleepWithoutLock(pause);
  }
  return false;
}

namespace {
// Attempts and pauses (ms) of the multi-user locks around a change.
constexpr int32_t kEditTableTries = 900, kEditTableDelay = 100;
// A busy record is given up far sooner than a busy table: 15 pauses of 100 ms make 1.5 s.
constexpr int32_t kRecordTries = 15, kRecordPause = 100;
constexpr int32_t kPostTableTries = 2250, kPostTablePause = 40;
constexpr int32_t kDeleteTableTries = 900, kDeleteTablePause = 100;

// Holds the table object's lock for a scope. Scopes nest, for example when ApplyDistinct calls
// FindOrCreateIndex, so the lock has to allow that on one thread.
struct TTableLock {
  explicit TTableLock(TNVLLocalCursor& cursor) : Cursor(cursor) { Cursor.LockTableData(); }
  ~TTableLock() {
    // UnlockTableData raises 10261 when the cursor has lost its table meanwhile; that must not
    // leave a destructor.
    try {
      Cursor.UnlockTableData();
    } catch (...) {
    }
  }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;
  TNVLLocalCursor& Cursor;
};
}  // namespace

void TNVLLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  TTableLock lock(*this);
  TableData->RenameField(oldName, newName);
}

// With a table at hand the copy is renewed at each call, which frees the previous list: a pointer
// from an earlier call does not survive the next one. Without a table the cursor's present copy is
// returned, null after a close.
TNVLIndexDefs* TNVLLocalCursor::GetIndexDefs() {
  if (TableData && TableData->IndexManager) {
    TTableLock lock(*this);
    auto indexes = std::make_unique<TNVLIndexDefs>();
    indexes->Assign(*TableData->IndexManager->IndexDefs);
    IndexDefs = std::move(indexes);
  }
  return IndexDefs.get();
}

// Names are looked up in the table's definitions, not in the cursor's copy: a
// rollback may have changed them since the copy was taken. The copy is renewed
// only after the change, since the caller's definition or name may live in it.
const TNVLIndexDefs* TNVLLocalCursor::TableIndexDefs() const {
  return TableData && TableData->IndexManager ? TableData->IndexManager->IndexDefs.get() : IndexDefs.get();
}

void TNVLLocalCursor::AddIndex(TNVLIndexDef& indexDef) {
  TTableLock lock(*this);
  const TNVLIndexDefs* current = TableIndexDefs();
  if (current && current->GetDefByName(indexDef.Name()))
    throw ENVLException(20022, "Cannot create index '%s'. Index already exists", {indexDef.Name()});
  TableData->AddIndex(indexDef, this);
  GetIndexDefs();
  InternalInitFieldDefs();
}

void TNVLLocalCursor::DeleteIndex(const std::string& indexName) {
  TTableLock lock(*this);
  const TNVLIndexDefs* current = TableIndexDefs();
  const TNVLMetaObjectDef* def = current ? current->GetDefByName(indexName) : nullptr;
  if (!def) throw ENVLException(20021, "Cannot delete index '%s'. Index not found", {indexName});
  // Uses def before the copies are renewed, because it points into a list that the renewal may
  // replace.
  TableData->DeleteIndex(def->ObjectID, this);
  GetIndexDefs();
  InternalInitFieldDefs();
}

void TNVLLocalCursor::DeleteAllIndexes() {
  TTableLock lock(*this);
  TableData->DeleteAllIndexes(this);
  GetIndexDefs();
  InternalInitFieldDefs();
}

std::string TNVLLocalCursor::FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                               const vcl::TStringList& caseFlags, bool& created) {
  TTableLock lock(*this);
  for (int32_t i = 0; i < fieldNames.Count(); ++i) {
    if (TableFieldDefs->GetFieldDefByName(fieldNames[i])) continue;
    // A name the table does not know is tried as a visible column and replaced by the table field
    // behind it. If the column "Total" shows physical field 3, named "Amount", the caller's list
    // then says "Amount". A name that fits neither stays as it is and goes on to the table object.
    const TNVLFieldDef* visible = FieldDefs ? FieldDefs->GetFieldDefByName(fieldNames[i]) : nullptr;
    if (visible && visible->PhysicalFieldNo >= 0 && visible->PhysicalFieldNo < TableFieldDefs->GetCount())
      fieldNames.Put(i, TableFieldDefs->GetDef(visible->PhysicalFieldNo)->Name());
  }
  std::string name = TableData->FindOrCreateIndex(this, fieldNames, ascDesc, caseFlags, created);
  GetIndexDefs();
  return name;
}

void TNVLLocalCursor::InternalInitRecord(uint8_t* buffer, bool applyDefaults) {
  if (!TableFieldDefs) NVLRaise(TNVLError::TableNotOpen, {TableName});
  if (!buffer) NVLRaise(TNVLError::LocalEngineNilPointer);
  const TNVLFieldDefs& fields = *TableFieldDefs;
  const int32_t nulls = fields.GetNullBitmapSize();
  const int32_t size = fields.GetMemoryRecordBufferSize();
  // Set bits in the bitmap mark fields as null, so a new record starts with all fields null and
  // their values zeroed. With a bitmap of 2 bytes and a size of 50, bytes 0 to 1 become 0xFF and
  // bytes 2 to 49 become 0; anything past the size is left alone.
  std::memset(buffer, 0xFF, static_cast<size_t>(nulls));
  if (size > nulls) std::memset(buffer + nulls, 0, static_cast<size_t>(size - nulls));
  // Defaults come after the clearing, which would wipe them. TEMP tables get none.
  if (!IsTempTable() && applyDefaults && TableData)
    TableData->FieldManager->ApplyDefaultValuesToRecordBuffer(Session, buffer);
}

void TNVLLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  // The buffer's BLOB cache is cleared first: once the block is freed, nothing could find it any
  // more.
  if (TableData && buffer) TableData->ClearBlobsCacheInRecordBuffer(buffer);
  MemoryManager->FreeAndNillMem(buffer);
}

int64_t TNVLLocalCursor::GetRecordCount() {
  TTableLock lock(*this);
  return TableData->GetRecordCount(this);
}

TNVLGetRecordResult TNVLLocalCursor::GetRecordBuffer(TNVLGetRecordMode mode) {
  TTableLock lock(*this);
  return TableData->GetRecordBuffer(this, mode);
}

void TNVLLocalCursor::SetRecNo(int64_t recNo) {
  TTableLock lock(*this);
  // Negative numbers become 0 before the cast to unsigned, which would turn -1 into
  // 18446744073709551615.
  TableData->SetRecNo(this, static_cast<uint64_t>(std::max<int64_t>(recNo, 0)));
}

int64_t TNVLLocalCursor::GetRecNo() {
  TTableLock lock(*this);
  return TableData->GetRecNo(this);
}

// Reads no record: it just sets the position flags, and a later GetRecordBuffer does the reading.
// InternalLast works the same way from the other end.
void TNVLLocalCursor::InternalFirst() {
  AtBOF = true;
  AtEOF = false;
}

void TNVLLocalCursor::InternalLast() {
  AtBOF = false;
  AtEOF = true;
}

void TNVLLocalCursor::InternalInsert() {}

// Takes the locks of an edit and checks that the record is still the one shown. LastResult is 0 on
// success, -9 for a TEMP table, -13 or -12 when the table or the record lock is not obtained, -6
// when the record cannot be read again and -4 when it has changed.
void TNVLLocalCursor::InternalEdit() {
  TTableLock lock(*this);
  if (!CurrentRecordBuffer) NVLRaise(TNVLError::LocalEngineNilPointer);
  LastResult = 0;
  if (IsTempTable()) {
    LastResult = -9;
    return;
  }
  TNVLDiskTableData* disk = MultiUserTable();
  const int32_t sessionID = CursorSessionID(this);
  // Outside a transaction ltSIRW is taken, which post and cancel give back. Inside one it is
  // ltXIRW, which both leave in place.
  const TNVLLockType lockType = Session && Session->InTransaction ? ltXIRW : ltSIRW;
  if (disk) {
    if (!LockTable(lockType, kEditTableTries, kEditTableDelay)) {
      LastResult = -13;
      return;
    }
    if (!disk->LockRecord(sessionID, CurrentRecordID, kRecordTries, kRecordPause)) {
      // The order is table first, then record, so a record that stays busy must give back the
      // table lock already taken.
      UnlockTable(lockType, false);
      LastResult = -12;
      return;
    }
  }
  // The locks stay only with a record that is still as the user saw it.
  auto releaseLocks = [&] {
    if (!disk) return;
    disk->UnlockRecord(sessionID, CurrentRecordID);
    UnlockTable(lockType, false);
  };
  TScratch copy(RecordBufferSize);
  // GetRecordBuffer reads into CurrentRecordBuffer, so the version the user saw is saved for the
  // comparison. If the edit is refused it is put back; otherwise the newly read record stays.
  std::memcpy(copy.Data, CurrentRecordBuffer, static_cast<size_t>(RecordBufferSize));
  try {
    if (GetRecordBuffer(grmCurrent) != grrOK)
      LastResult = -6;
    else if (!TableData->FieldManager->CompareRecordBuffers(CurrentRecordBuffer, copy.Data))
      LastResult = -4;
  } catch (...) {
    std::memcpy(CurrentRecordBuffer, copy.Data, static_cast<size_t>(RecordBufferSize));
    releaseLocks();
    throw;
  }
  if (LastResult != 0) {
    std::memcpy(CurrentRecordBuffer, copy.Data, static_cast<size_t>(RecordBufferSize));
    releaseLocks();
  }
}

// The post itself, called with the locks already held. LastResult becomes -8 for a failed check
// (its text in LastErrorText), -1 or -2 when the table refuses the insert or the update, -6 when
// the record cannot be read again and -4 when someone else has changed it.
void TNVLLocalCursor::PostProper(bool isInsert) {
  const int32_t sessionID = CursorSessionID(this);
  try {
    if (isInsert) {
      // Other processes may have used autoincrement values meanwhile.
      if (auto* disk = dynamic_cast<TNVLDiskTableData*>(TableData)) disk->LoadMostUpdated(sessionID);
      // Comes before the constraint checks, so they see the autoincrement values the record will
      // be stored with.
      TableData->FieldManager->ApplyAutoincsToRecordBuffer(Session, CurrentRecordBuffer);
    }
    if (!IsTempTable() && TableData->ConstraintManager)
      TableData->ConstraintManager->CheckConstraints(sessionID, CurrentRecordBuffer, OldRecordBuffer,
                                                     isInsert, CurrentRecordID, true);
  } catch (const vcl::Exception& e) {
    // Turns an exception of the preparing steps above into a result. Exceptions from the storing
    // steps further down go on to the caller.
    LastResult = -8;
    LastErrorText = e.Message();
    return;
  }
  // Closing the writable streams puts their data into the record buffer, which must happen before
  // the record is stored. It follows the checks, so a record they reject keeps its streams open
  // for correction.
  ClearBLOBStreams(true);
  if (isInsert) {
    TNVLLocalCursor* self = this;
    TNVLCursor* cursor = self;
    if (!TableData->InsertRecord(cursor)) {
      LastResult = -1;
      return;
    }
    // The buffer's bookmark gets the new record's ID at BookmarkOffset and the inserted mark right
    // behind its kStoredSize bytes, so a later edit or delete can load the ID from there.
    CurrentRecordID.Store(CurrentRecordBuffer + BookmarkOffset);
    CurrentRecordBuffer[BookmarkOffset + TNVLPageItemID::kStoredSize] = abfInserted;
    return;
  }
  // The bookmark tells which record the buffer holds, whatever record CurrentRecordID was left at.
  CurrentRecordID = TNVLPageItemID::Load(CurrentRecordBuffer + BookmarkOffset);
  TScratch copy(RecordBufferSize);
  std::memcpy(copy.Data, CurrentRecordBuffer, static_cast<size_t>(RecordBufferSize));
  auto putBack = [&] { std::memcpy(CurrentRecordBuffer, copy.Data, static_cast<size_t>(RecordBufferSize)); };
  try {
    // Reading again overwrites the new values, which wait in the copy. Say a field was 10 and the
    // user entered 12: if the stored record still has 10, the 12 is put back and written; if it
    // now has 11, the result is -4 and the buffer shows 12 again. Without an OldRecordBuffer the
    // comparison is skipped.
    if (GetRecordBuffer(grmCurrent) != grrOK) {
      LastResult = -6;
    } else if (!OldRecordBuffer ||
               TableData->FieldManager->CompareRecordBuffers(CurrentRecordBuffer, OldRecordBuffer)) {
      putBack();
      LastResult = TableData->UpdateRecord(this) ? 0 : -2;
      return;
    } else {
      LastResult = -4;
    }
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
}

void TNVLLocalCursor::InternalPost(bool isInsert) {
  TTableLock lock(*this);
  if (!CurrentRecordBuffer) NVLRaise(TNVLError::LocalEngineNilPointer);
  LastResult = 0;
  LastErrorText.clear();
  TNVLDiskTableData* disk = MultiUserTable();
  if (!disk) {
    PostProper(isInsert);
    return;
  }
  const int32_t sessionID = CursorSessionID(this);
  const bool inTransaction = Session->InTransaction;
  // The ltRW lock lasts for this post alone. In a transaction ltXIRW is taken instead, and the
  // release below does not give it back.
  if (!LockTableLeavingEngine(inTransaction ? ltXIRW : ltRW, kPostTableTries, kPostTablePause)) {
    // Returns without touching the locks of the edit, so the record stays reserved and the post
    // can be tried again.
    LastResult = -13;
    return;
  }
  // A constraint violation (-8) keeps the edit's locks: the user corrects the
  // record and posts again.
  auto release = [&] {
    if (!isInsert && LastResult != -8) {
      disk->UnlockRecord(sessionID, CurrentRecordID);
      // An insert skips this block, since InternalEdit took no locks for it. The true lets the
      // call pass when ltSIRW is not held.
      if (!inTransaction) UnlockTable(ltSIRW, true);
    }
    if (!inTransaction) UnlockTable(ltRW, false);
  };
  try {
    PostProper(isInsert);
  } catch (...) {
    // An error while releasing must not replace the one being passed on.
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  release();
}

// LastResult is -10 for a TEMP table, -7 when the record cannot be read again, -5 when it differs
// from the one shown, -3 when the table refuses the delete, and 0 when it is gone.
void TNVLLocalCursor::DeleteProper() {
  if (IsTempTable()) {
    LastResult = -10;
    return;
  }
  CurrentRecordID = TNVLPageItemID::Load(CurrentRecordBuffer + BookmarkOffset);
  TScratch copy(RecordBufferSize);
  // The reading below overwrites the buffer, so this copy serves both as the version to compare
  // with and as the one to restore. The comparison stops at the memory record size and leaves out
  // whatever the buffer holds behind it.
  std::memcpy(copy.Data, CurrentRecordBuffer, static_cast<size_t>(RecordBufferSize));
  try {
    if (GetRecordBuffer(grmCurrent) != grrOK)
      LastResult = -7;
    else if (CompareRecordBuffers(copy.Data, CurrentRecordBuffer,
                                  TableFieldDefs->GetMemoryRecordBufferSize()))
      LastResult = TableData->DeleteRecord(this) ? 0 : -3;
    else
      LastResult = -5;
  } catch (...) {
    std::memcpy(CurrentRecordBuffer, copy.Data, static_cast<size_t>(RecordBufferSize));
    throw;
  }
  if (LastResult != 0) std::memcpy(CurrentRecordBuffer, copy.Data, static_cast<size_t>(RecordBufferSize));
}

void TNVLLocalCursor::InternalDelete() {
  TTableLock lock(*this);
  if (!CurrentRecordBuffer) NVLRaise(TNVLError::LocalEngineNilPointer);
  LastResult = 0;
  TNVLDiskTableData* disk = MultiUserTable();
  if (!disk) {
    DeleteProper();
    return;
  }
  const int32_t sessionID = CursorSessionID(this);
  const bool inTransaction = Session->InTransaction;
  const TNVLLockType lockType = inTransaction ? ltXIRW : ltRW;
  if (!LockTableLeavingEngine(lockType, kDeleteTableTries, kDeleteTablePause)) {
    LastResult = -13;
    return;
  }
  // The record lock needs the ID now; DeleteProper loads the same bookmark again for itself.
  CurrentRecordID = TNVLPageItemID::Load(CurrentRecordBuffer + BookmarkOffset);
  if (!disk->LockRecord(sessionID, CurrentRecordID, kRecordTries, kRecordPause)) {
    // Gives the table lock back, since without the record lock nothing will be deleted.
    UnlockTable(lockType, false);
    LastResult = -12;
    return;
  }
  auto release = [&] {
    disk->UnlockRecord(sessionID, CurrentRecordID);
    if (!inTransaction) UnlockTable(ltRW, false);
  };
  try {
    DeleteProper();
  } catch (...) {
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  release();
}

// Values written while editing and not posted are dropped, on an insert and
// on an update alike: otherwise they would outlive the buffer.
void TNVLLocalCursor::InternalCancel(bool isInsert) {
  TTableLock lock(*this);
  LastResult = 0;
  // Comes before the clearing below: closing a writable stream still writes its data into the
  // record buffer, and the clearing then drops it with the rest.
  ClearBLOBStreams(true);
  if (!CurrentRecordBuffer) return;
  auto* diskTable = dynamic_cast<TNVLDiskTableData*>(TableData);
  // In an insert all BLOB values belong to the record being dropped. In an update of a disk table
  // just the modified ones go, since the others still belong to the stored record. Other tables
  // drop their cached values.
  if (isInsert)
    TableData->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  else if (diskTable)
    diskTable->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  else
    TableData->ClearBlobsCacheInRecordBuffer(CurrentRecordBuffer);
  if (!isInsert) {
    // Gives back what InternalEdit took; an insert holds no such locks. In a transaction the table
    // lock stays.
    if (TNVLDiskTableData* disk = MultiUserTable()) {
      disk->UnlockRecord(CursorSessionID(this), CurrentRecordID);
      if (!Session->InTransaction) UnlockTable(ltSIRW, true);
    }
  }
}

void TNVLLocalCursor::ApplyDistinct(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                    const vcl::TStringList& caseFlags) {
  TTableLock lock(*this);
  bool created = false;
  const std::string name = FindOrCreateIndex(fieldNames, ascDesc, caseFlags, created);
  SetIndexName(name);
  // An index over the given fields brings equal rows next to each other. This count says how many
  // fields decide whether rows are equal, 2 for two names.
  DistinctFieldCount = fieldNames.Count();
  // The bitmap belongs to the former view of the rows, so it is disabled here as it is after a
  // change of filter.
  DisableRecordBitmap();
}

void TNVLLocalCursor::ActivateFilters(const std::string& filterText, bool caseInsensitive,
                                      bool partialCompare) {
  // The old filter goes before the new text is parsed, so a text that fails to parse leaves the
  // cursor with no filter expression, not with the previous one.
  FilterExpression.reset();
  std::unique_ptr<TNVLExpression> expression = NewExpression();
  expression->ParseForFilter(this, filterText, caseInsensitive, partialCompare);
  FilterExpression = std::move(expression);
  DisableRecordBitmap();
}

void TNVLLocalCursor::DeactivateFilters() {
  FilterExpression.reset();
  DisableRecordBitmap();
}

bool TNVLLocalCursor::Locate(const std::string& keyFields, const vcl::Variant& keyValues,
                             bool caseInsensitive, bool partialKey) {
  TTableLock lock(*this);
  // Made for this one search and freed on return; the cursor's FilterExpression is not touched.
  std::unique_ptr<TNVLExpression> expression = NewExpression();
  expression->ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
  return TableData->Locate(this, expression.get());
}

bool TNVLLocalCursor::FindKey(TNVLSearchCondition condition) {
  TTableLock lock(*this);
  return TableData->FindKey(this, condition);
}

bool TNVLLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TNVLDataOperator op,
                                                const TNVLVariant& value) {
  TTableLock lock(*this);
  std::unique_ptr<TNVLExpression> expression = NewExpression();
  expression->ParseForIsAnyRecordMatchCondition(this, fieldName, op, value);
  // Uses the same table search as Locate, so whatever that does to the cursor's position happens
  // here too.
  return TableData->Locate(this, expression.get());
}

vcl::TStream* TNVLLocalCursor::InternalCreateBlobStream(bool isInsert, bool, int32_t fieldNo,
                                                        TNVLBLOBOpenMode mode, bool) {
  TTableLock lock(*this);
  const int32_t count = FieldDefs ? FieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ENVLException(10110, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  if (!Active) throw ENVLException(10113, "Nil pointer occured");
  // The given number counts the cursor's visible columns, while streams are kept by table field.
  // Two columns over one field are therefore the same BLOB.
  const int32_t tableField = FieldDefs->GetDef(fieldNo)->PhysicalFieldNo;
  // One writable stream per field at a time: each is written back when it closes, and the later of
  // two would replace the data of the earlier. Streams for reading are not limited.
  if (mode != bomRead) {
    for (size_t i = 0; i < BlobStreams.size(); ++i) {
      TNVLLocalBLOBStream* open = StreamAt(i);
      if (!open) throw ENVLException(10114, "Nil pointer occured");
      if (open->FieldNo == tableField && open->Writable())
        throw ENVLException(30611, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {tableField, TableFieldDefs->GetDef(tableField)->Name()});
    }
  }
  vcl::TStream* stream = TableData->InternalCreateBlobStream(this, isInsert, tableField, mode);
  // The cursor owns the stream. The returned pointer ends when the field's BLOB or the table is
  // closed.
  if (stream) BlobStreams.emplace_back(stream);
  return stream;
}

// Takes the entry out of the list before anything that may come back here (the
// owner's destruction closes the field again), so it is written back and freed
// once.
void TNVLLocalCursor::CloseStreamAt(size_t index) {
  std::unique_ptr<vcl::TStream> entry = std::move(BlobStreams[index]);
  BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(index));
  auto* local = dynamic_cast<TNVLLocalBLOBStream*>(entry.get());
  if (!local) return;
  // OwnerStream is cleared before the owner is deleted, so a call that comes back from its
  // destructor finds nothing left to delete.
  auto freeOwner = [local] {
    if (vcl::TStream* owner = std::exchange(local->OwnerStream, nullptr)) delete owner;
  };
  try {
    // Without an open table or a record buffer there is nowhere to write, and the data goes with
    // the stream.
    if (local->Writable() && TableData && CurrentRecordBuffer)
      TableData->WriteBLOBFieldToRecordBuffer(this, local->FieldNo, local);
  } catch (...) {
    freeOwner();
    throw;
  }
  // The owner goes first, while the entry still keeps the stream alive for it; the stream itself
  // is freed on return.
  freeOwner();
}

void TNVLLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
  TTableLock lock(*this);
  const int32_t count = FieldDefs ? FieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ENVLException(10118, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  const int32_t tableField = FieldDefs->GetDef(fieldNo)->PhysicalFieldNo;
  size_t i = 0;
  // After a close the index stays, because the next entry moves into the free place: with three
  // entries, closing number 1 puts the old number 2 there. The size is read again each round, as a
  // close may remove more than one.
  while (i < BlobStreams.size()) {
    TNVLLocalBLOBStream* open = StreamAt(i);
    if (!open) throw ENVLException(10120, "Nil pointer occured");
    if (open->FieldNo == tableField)
      CloseStreamAt(i);
    else
      ++i;
  }
}

// With onlyWritable set, streams opened for reading stay open. Entries of another stream type are
// removed either way.
void TNVLLocalCursor::ClearBLOBStreams(bool onlyWritable) {
  size_t i = 0;
  while (i < BlobStreams.size()) {
    TNVLLocalBLOBStream* open = StreamAt(i);
    if (open && onlyWritable && !open->Writable()) {
      ++i;
      continue;
    }
    CloseStreamAt(i);
  }
}

int64_t TNVLLocalCursor::LastAutoincValue(int32_t fieldNo) {
  TTableLock lock(*this);
  return TableData->LastAutoincValue(fieldNo, Session);
}

void TNVLLocalCursor::BeginBatchUpdate() {
  // Inside a transaction batch mode is not entered, so the matching EndBatchUpdate or
  // CancelBatchUpdate returns at once and the changes stay with the transaction.
  if (!Session || !Session->InTransaction) InBatchUpdate = true;
}

// The changes a batch held back reach the file at its end, or go with it: a
// cancelled batch leaves a disk table as it was before the batch began.
void TNVLLocalCursor::EndBatchUpdate() {
  if (!InBatchUpdate) return;
  // Cleared before the changes are applied, so an error there does not leave the cursor in batch
  // mode.
  InBatchUpdate = false;
  if (!TableData || !DatabaseData) return;
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  TableData->ApplyChanges(CursorSessionID(this), false);
}

void TNVLLocalCursor::CancelBatchUpdate() {
  if (!InBatchUpdate) return;
  InBatchUpdate = false;
  // When the table was closed during the batch there is nothing left to cancel through this
  // cursor.
  if (!TableData || !DatabaseData) return;
  std::lock_guard<TNVLDatabaseData> guard(*DatabaseData);
  const int32_t sessionID = CursorSessionID(this);
  TableData->CancelChanges(sessionID, false);
  // The counters of the table come back from the file with its pages.
  if (auto* disk = dynamic_cast<TNVLDiskTableData*>(TableData)) disk->LoadMostUpdated(sessionID);
}

// Checks the current buffer without posting it. Unlike the check in PostProper it leaves
// LastResult and LastErrorText alone and lets exceptions through.
bool TNVLLocalCursor::CheckConstraints(bool isInsert) {
  TTableLock lock(*this);
  return TableData->ConstraintManager->CheckConstraints(CursorSessionID(this), CurrentRecordBuffer,
                                                        OldRecordBuffer, isInsert, CurrentRecordID, false);
}

}  // namespace nvl
