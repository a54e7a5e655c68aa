// An object database for the object library's tests: a model generated on a
// SQLite file through the adapter package, with its database manager open.
#pragma once

#include <sqlite3.h>

#include <string>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbOperations.h"

namespace zbtest {

struct TObjectDb {
  nvltest::TempDir dir;
  std::string file = dir.File("objects.db");
  zb::TDomainModel model;
  TAdapterPtr adapter = OpenSQLite(file);
  zb::TzbDatabaseManager manager;

  TObjectDb() { manager.SetDatabaseAdapter(adapter.get()); }
  // Creates the model's tables.
  void Generate() {
    zb::TDatabaseOperations ops(&manager, &model);
    ops.GenerateDatabase(nullptr, false, nullptr);
  }
  zb::TModelObject* Class(const std::string& name) { return model.GetObject(name, ""); }
  // The first column of every row of a query on the adapter's own connection
  // (so inside its transaction), joined with ",", "null" for Null.
  std::string Column(const std::string& sql) {
    zb::TzbDataSetPtr ds = adapter->OpenQuery(sql, nullptr, false);
    std::string out;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      if (!out.empty()) out += ",";
      vcl::TField* f = ds->Fields()[0];
      out += f->IsNull() ? std::string("null") : f->AsString();
    }
    return out;
  }
  zb::TModelRelation* Relation(const std::string& cls, const std::string& name) {
    return Class(cls)->GetRelation(name);
  }
};

// SQLite's own answer to a query on the file: the first column of every row
// joined with ",", "null" for Null.
inline std::string SqliteColumn(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out = std::string("error: ") + sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ",";
      const unsigned char* t = sqlite3_column_text(st, 0);
      out += t ? reinterpret_cast<const char*>(t) : "null";
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace zbtest
