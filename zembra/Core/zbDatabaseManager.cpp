#include "zembra/Core/zbDatabaseManager.h"

namespace zb {

TzbDatabaseManager::~TzbDatabaseManager() {
  FQueryManager.reset();
  FTableManager.reset();
}

void TzbDatabaseManager::SetDatabaseAdapter(IDatabaseAdapter* value) {
  if (value == FDatabaseAdapter.Get()) return;
  FDatabaseAdapter = value;
  FTableManager.reset();
  FQueryManager.reset();
  if (value) {
    FTableManager = std::make_unique<TzbTableManager>(value);
    FQueryManager = std::make_unique<TzbQueryManager>(value);
  }
}

IDatabaseAdapter& TzbDatabaseManager::Adapter() {
  if (!FDatabaseAdapter) throw vcl::Exception("Не задан адаптер БД");
  return *FDatabaseAdapter;
}

TzbTableManager& TzbDatabaseManager::Tables() {
  Adapter();
  return *FTableManager;
}

TzbQueryManager& TzbDatabaseManager::Queries() {
  Adapter();
  return *FQueryManager;
}

void TzbDatabaseManager::OpenDatabase() {
  Adapter().OpenDatabase();
}

void TzbDatabaseManager::CloseDatabase() {
  if (!FDatabaseAdapter) return;
  FTableManager->CloseAllTables();
  FDatabaseAdapter->CloseDatabase();
}

bool TzbDatabaseManager::InTransaction() {
  return FDatabaseAdapter && FDatabaseAdapter->InTransaction();
}

void TzbDatabaseManager::StartTransaction() {
  IDatabaseAdapter& a = Adapter();
  const bool open = a.InTransaction();
  if (FTransactionLevel > 0 && !open)
    throw vcl::Exception("Отмененная транзакция не может быть возобновлена");
  if (!open) {
    a.StartTransaction();
    FOwnsTransaction = true;
  } else if (FTransactionLevel == 0) {
    FOwnsTransaction = false;
  }
  ++FTransactionLevel;
}

void TzbDatabaseManager::CommitTransaction() {
  IDatabaseAdapter& a = Adapter();
  if (!a.InTransaction())
    throw vcl::Exception(FTransactionLevel > 0 ? "Отмененная транзакция не может быть зафиксировна"
                                               : "Транзакция не была инициирована");
  if (FTransactionLevel == 0) throw vcl::Exception("Транзакция не была инициирована");
  if (FTransactionLevel == 1 && FOwnsTransaction) {
    // A refused commit leaves the transaction open and still the library's:
    // the level is kept so that the caller can retry or roll back.
    a.CommitTransaction();
  }
  --FTransactionLevel;
  if (FTransactionLevel == 0) FOwnsTransaction = false;
}

void TzbDatabaseManager::RollbackTransaction() {
  IDatabaseAdapter& a = Adapter();
  if (FTransactionLevel == 0) throw vcl::Exception("Транзакция не была инициирована");
  if (a.InTransaction()) {
    // Once the library's transaction is gone, a transaction opened afterwards
    // is not the library's to commit; a refused rollback leaves it the library's.
    a.RollbackTransaction();
    FOwnsTransaction = false;
    if (FTableManager) FTableManager->RefreshAllTables();
  }
  --FTransactionLevel;
}

}  // namespace zb
