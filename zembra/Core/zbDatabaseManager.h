// The adapter of an object database with the library's nested transactions, and
// the query and table managers that exist while an adapter is set.
//
// Nesting: the library opens at most one adapter transaction, at the outermost
// level; inner levels are only counted, and a rollback at any level rolls the
// whole adapter transaction back. A level above 0 while the adapter is in no
// transaction means it was rolled back: each level then has to end with a
// rollback, which only counts down. A transaction the host opened before level 1
// is joined, never committed by the library.
#pragma once

#include <cstdint>
#include <memory>

#include "zembra/Core/zbQueryManager.h"
#include "zembra/Core/zbTableManager.h"

namespace zb {

class TzbDatabaseManager {
 public:
  TzbDatabaseManager() = default;
  ~TzbDatabaseManager();
  TzbDatabaseManager(const TzbDatabaseManager&) = delete;
  TzbDatabaseManager& operator=(const TzbDatabaseManager&) = delete;

  IDatabaseAdapter* DatabaseAdapter() const { return FDatabaseAdapter.Get(); }
  // A different adapter frees both managers (and so every cached table) and,
  // when not null, creates new ones for it. The level stays.
  void SetDatabaseAdapter(IDatabaseAdapter* value);
  int32_t TransactionLevel() const { return FTransactionLevel; }
  // Null while no adapter is set.
  TzbTableManager* TableManager() const { return FTableManager.get(); }
  TzbQueryManager* QueryManager() const { return FQueryManager.get(); }
  // The managers for the operations that need them; both raise "Не задан
  // адаптер БД" without an adapter.
  TzbTableManager& Tables();
  TzbQueryManager& Queries();

  // Raises "Не задан адаптер БД" without an adapter.
  void OpenDatabase();
  // Frees the cached tables, then closes the adapter's database; nothing
  // without an adapter.
  void CloseDatabase();
  // The three raise "Не задан адаптер БД" without an adapter.
  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  // The adapter's state; false without an adapter.
  bool InTransaction();

 private:
  IDatabaseAdapter& Adapter();
  vcl::TRefPtr<IDatabaseAdapter> FDatabaseAdapter;
  int32_t FTransactionLevel = 0;
  // The adapter transaction open at level 1 was started by the library.
  bool FOwnsTransaction = false;
  std::unique_ptr<TzbTableManager> FTableManager;
  std::unique_ptr<TzbQueryManager> FQueryManager;
};

}  // namespace zb
