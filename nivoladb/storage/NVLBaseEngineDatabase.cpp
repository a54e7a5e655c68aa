// Unit NVLBaseEngine: the database object's sessions, table list and
// transactions.
#include <algorithm>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Lists.h"
#include <cstring>

namespace nvl {

bool CompareRecordBuffers(const uint8_t* buffer1, const uint8_t* buffer2, int32_t length) {
  if (!buffer1) throw ENVLException(10122, "Nil pointer occured");
  if (!buffer2) throw ENVLException(10123, "Nil pointer occured");
  return length <= 0 || std::memcmp(buffer1, buffer2, static_cast<size_t>(length)) == 0;
}

// Every session connected in this process gets an id of its own, the lowest
// one not taken, so that the page cache keeps the uncommitted pages of two
// sessions apart and one session's commit never applies another's changes.
void TNVLDatabaseData::ConnectSession(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  if (std::find(FSessions.begin(), FSessions.end(), session) != FSessions.end()) return;
  int32_t id = 0;
  while (std::any_of(FSessions.begin(), FSessions.end(), [id](TNVLBaseSession* s) { return s->SessionID == id; }))
    ++id;
  session->SessionID = id;
  FSessions.push_back(session);
}

void TNVLDatabaseData::DisconnectSession(TNVLBaseSession* session) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  std::erase(FSessions, session);
}

bool TNVLDatabaseData::FreeIfNoSessionsConnected() { return SessionCount() == 0; }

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
  if (PageManager) PageManager->CancelChanges(sessionID);
  RollbackTables(sessionID);
}

void TNVLDatabaseData::FlushBuffers() {}

}  // namespace nvl
