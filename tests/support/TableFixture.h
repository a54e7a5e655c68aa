// Table components on a disk file, on MEMORY or on TEMP, freed after each
// test before the database they use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "tests/support/DataSetFixture.h"

namespace nvltest {

enum class TStore { Disk, Memory, Temp };

inline const char* StoreName(TStore store) {
  switch (store) {
    case TStore::Disk:
      return "Disk";
    case TStore::Memory:
      return "Memory";
    default:
      return "Temp";
  }
}

class TableTest : public DataSetTest {
 protected:
  void TearDown() override {
    if (FHeld) nvl::Session()->CloseDatabase(FHeld);
    FHeld = nullptr;
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) (*it)->Free();
    FTables.clear();
    DataSetTest::TearDown();
  }

  // Chooses the store of the tables that NewTable makes.
  void UseStore(TStore store, bool multiUser = false) {
    FStore = store;
    if (store == TStore::Disk) FDatabaseName = UseDatabase(true, multiUser);
    if (store == TStore::Memory) FDatabaseName = "MEMORY";
    if (store == TStore::Temp) FDatabaseName = "TEMP";
  }

  nvl::TNVLTable* NewTable(const std::string& name) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    FTables.push_back(t);
    if (FStore == TStore::Temp)
      t->SetTemporary(true);
    else
      t->SetDatabaseName(FDatabaseName);
    t->SetTableName(name);
    return t;
  }

  // The database component the tables work through, held for the test.
  nvl::TNVLDatabase* HeldDatabase() {
    if (!FHeld) FHeld = nvl::Session()->OpenDatabase(FDatabaseName);
    return FHeld;
  }

  TStore FStore = TStore::Disk;
  std::string FDatabaseName;

 private:
  std::vector<nvl::TNVLTable*> FTables;
  nvl::TNVLDatabase* FHeld = nullptr;
};

}  // namespace nvltest
