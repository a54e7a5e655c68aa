// The SQLite adapter package: a database adapter over SQLite's C API, built as
// its own shared library (zembra-sqlite) installed beside the object library.
// Loading the package registers TzbSQLiteAdapter; unloading unregisters it. A
// host may also link the library and place the adapter component itself.
//
// Connection parameters (name=value lines): Database, the file (required);
// BusyTimeout, milliseconds to wait for a database another connection holds
// (default 5000); ReadOnly (True/False). Other names are ignored.
//
// Dialect: table and column names between double quotes. Every column is
// declared with a type name that gives back its field type and size and keeps
// each value's storage class: text as UTF-8, dates ISO-8601 ("2024-05-01",
// "13:45:00.250", "2024-05-01 13:45:00.250"), booleans 0 and 1. An autoincrement
// column is the table's INTEGER PRIMARY KEY AUTOINCREMENT, so its keys are never
// used again. Index names are qualified by their table in the database, and the
// data sets give them back unqualified. A column of n characters holds n UTF-8
// characters; a longer value is refused on post, never cut.
//
// Data sets: table data sets read their rows live, one row at a time by rowid,
// so they see at their next move what other data sets and ExecQuery changed;
// values always travel as bound parameters. Query data sets hold their result,
// are read-only, give duplicate column names a suffix ("_1", "_2" ...) and, with
// a master, bind each ":name" to the master's field and run again when the
// master moves. Every statement text is one statement.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "zembra/Core/zbComponents.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zb {

// A failure SQLite reported, with its extended result code.
class ESQLiteError : public vcl::EDatabaseError {
 public:
  ESQLiteError(std::string msg, int32_t errorCode)
      : vcl::EDatabaseError(std::move(msg)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

class TzbSQLiteDataSet;

class TzbSQLiteAdapter : public TzbCustomDatabaseAdapter {
 public:
  explicit TzbSQLiteAdapter(vcl::TComponent* owner);
  ~TzbSQLiteAdapter() override;
  void BeforeDestruction() override;

  // The class reference under which the package registers the adapter.
  static const TzbCustomDatabaseAdapterClass AdapterClass;
  // The dialog that edits the connection parameters; true when it changed them.
  // The headless default changes nothing.
  static std::function<bool(TzbSQLiteAdapter& adapter, vcl::TStrings& connectionParams)> EditConnectionProc;

  std::string Database;
  int32_t BusyTimeout = 5000;
  bool ReadOnly = false;

  void SetupConnection(const vcl::TStrings& connectionParams) override;
  bool EditConnection(vcl::TStrings& connectionParams) override;

  void OpenDatabase() override;
  // Closes every data set of the adapter first.
  void CloseDatabase() override;
  bool Connected() const { return FDb != nullptr; }
  sqlite3* Handle() const { return FDb; }

  void StartTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;
  // SQLite's own state: false after a rollback SQLite made by itself.
  bool InTransaction() override;

  void CreateTable(const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                   vcl::TIndexDefs& indexDefs) override;
  void CloneTable(vcl::TDataSet& source, const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                  vcl::TIndexDefs& indexDefs) override;
  TzbDataSetPtr OpenTable(const std::string& tableName, bool readOnly, const std::string& filter) override;
  bool TableExists(const std::string& tableName) override;
  TzbDataSetPtr OpenQuery(const std::string& sql, vcl::TDataSource* masterDataSource,
                          bool liveDataSet) override;
  void ExecQuery(const std::string& sql) override;

  // ---- for the adapter's data sets
  sqlite3* CheckedHandle();
  // Raises ESQLiteError for a result code other than OK, ROW and DONE.
  void Check(int rc);
  // One statement; a text holding more is refused.
  sqlite3_stmt* Prepare(const std::string& sql, bool persistent);
  void Exec(const std::string& sql);
  void AddDataSet(TzbSQLiteDataSet* dataSet);
  void RemoveDataSet(TzbSQLiteDataSet* dataSet);

  // "name" with inner quotes doubled.
  static std::string QuoteName(const std::string& name);
  // The declared type of a column of the field type and size; raises for a type
  // the adapter does not store.
  static std::string DeclaredType(vcl::TFieldType type, int32_t size);
  // The field type and size of a declared type; false for one the adapter never
  // writes.
  static bool ParseDeclaredType(const std::string& declared, vcl::TFieldType& type, int32_t& size);

 private:
  void CreateTableIn(const std::string& tableName, vcl::TFieldDefs& fieldDefs, vcl::TIndexDefs& indexDefs);
  sqlite3* FDb = nullptr;
  std::vector<TzbSQLiteDataSet*> FDataSets;
};

}  // namespace zb
