// An object space for the object library's tests: a shared domain model, a
// SQLite file opened through the adapter package and the object database over
// both. The test builds the model, then calls Open to generate its tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbObjects.h"

namespace zbtest {

// Hears the changed tables, as (table name, data set) pairs, in order.
class TRecordingListener : public zb::TzbInterfaced<zb::IDataSetChangeListener> {
 public:
  std::vector<std::pair<std::string, vcl::TDataSet*>> Heard;
  void DataSetChanged(const std::string& tableName, vcl::TDataSet* dataSet) override {
    Heard.emplace_back(tableName, dataSet);
  }
};

struct TObjectSpace {
  nvltest::TempDir dir;
  std::string file = dir.File("space.db");
  std::shared_ptr<zb::TDomainModel> model = std::make_shared<zb::TDomainModel>();
  TAdapterPtr adapter = OpenSQLite(file);
  zb::TzbDatabaseEvents events;
  zb::TzbRef<zb::TzbDatabase> db;

  ~TObjectSpace() {
    if (db) db->Detach();
  }
  // Creates the object database with the events set so far and generates the
  // model's tables.
  void Open() {
    db = new zb::TzbDatabase(model, events);
    db->SetAdapter(adapter.get());
    db->GenerateDatabase(nullptr, false, nullptr);
  }
  zb::TModelObject* Class(const std::string& name) { return model->GetObject(name, ""); }
  zb::TModelRelation* Relation(const std::string& cls, const std::string& name) {
    return Class(cls)->GetRelation(name);
  }
  // The first column of every row, on the adapter's own connection.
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
  // The same, read by SQLite on a second connection (so only what is committed).
  std::string Committed(const std::string& sql) { return SqliteColumn(file, sql); }
};

}  // namespace zbtest
