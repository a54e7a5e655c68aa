// Unit NVLBaseEngine: the database object's sessions, table list and
// transactions.
#include <algorithm>
#include <cstring>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Lists.h"

namespace nvl {

// Reports equality only, not order. Both pointers are tested before the length, so a null buffer
// throws even when there is nothing to compare. A length of zero or less counts as equal.
bool CompareRecordBuffers(const uint8_t* buffer1, const uint8_t* buffer2, int32_t length) {
  if (!buffer1) throw ENVLException(10122, "Nil pointer occured");
  if (!buffer2) throw ENVLException(10123, "Nil pointer occured");
  return length <= 0 || std::memcmp(buffer1, buffer2, static_cast<size_t>(length)) == 0;
}

void TNVLDatabaseData::ConnectSession(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // Runs on a repeated connect too: the ID goes back to 0, while the search below keeps the
  // session from being listed twice.
  session->SessionID = 0;
  if (std::find(FSessions.begin(), FSessions.end(), session) == FSessions.end()) FSessions.push_back(session);
}

void TNVLDatabaseData::DisconnectSession(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  std::erase(FSessions, session);
  // Without this a session that leaves in mid-transaction would stay the owner, and
  // BeginSessionTransaction would refuse the other sessions.
  if (TransactionOwner == session) TransactionOwner = nullptr;
}

void TNVLDatabaseData::BeginSessionTransaction(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // The owner may begin again without an error. Nothing is counted, so a single
  // EndSessionTransaction gives up ownership however often it began.
  if (TransactionOwner && TransactionOwner != session)
    throw ENVLException(30612,
                        "Cannot start transaction: database '%s' is in a transaction of another session",
                        {DatabaseFileName});
  TransactionOwner = session;
}

void TNVLDatabaseData::EndSessionTransaction(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (TransactionOwner == session) TransactionOwner = nullptr;
}

bool TNVLDatabaseData::InAnyTransaction() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  return TransactionOwner != nullptr;
}

// Frees nothing itself: it tells the caller whether the session list is empty at this moment.
bool TNVLDatabaseData::FreeIfNoSessionsConnected() {
  return SessionCount() == 0;
}

int32_t TNVLDatabaseData::SessionCount() {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  return static_cast<int32_t>(FSessions.size());
}

void TNVLDatabaseData::GetTablesList(vcl::TStringList& list) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  for (TNVLTableData* t : FTableDataList) list.Add(t->TableName);
}

void TNVLDatabaseData::CreateDatabase() {}

bool TNVLDatabaseData::TableExists(const std::string& tableName) {
  // GetTablesList takes the same lock again, so the lock must be re-entrant. Both names are folded
  // before they are compared.
  std::lock_guard<TNVLDatabaseData> guard(*this);
  vcl::TStringList list;
  GetTablesList(list);
  const std::string wanted = NVLFoldTableName(tableName);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (NVLFoldTableName(list[i]) == wanted) return true;
  return false;
}

void TNVLDatabaseData::Commit(int32_t sessionID, bool) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (PageManager) PageManager->ApplyChanges(sessionID);
}

void TNVLDatabaseData::Rollback(int32_t sessionID) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // The pages are put back before the tables get their turn, so RollbackTables starts from the
  // cancelled state.
  if (PageManager) PageManager->CancelChanges(sessionID);
  RollbackTables(sessionID);
}

void TNVLDatabaseData::FlushBuffers() {}

}  // namespace nvl
