// A model component on a SQLite file for the object XML tests, with the XML
// test model generated into it; its object space is the real object database.
#pragma once

#include <atomic>
#include <string>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "support/ZbXMLModel.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"

namespace zbtest {

struct TXMLSpace {
  nvltest::TempDir dir;
  TAdapterPtr adapter;
  zb::TzbModel component{nullptr};
  zb::TDomainModel* model = nullptr;
  zb::TzbDatabase* db = nullptr;

  explicit TXMLSpace(const std::string& fileName = "objects.db") {
    static std::atomic<int> serial{0};
    component.SetName("XMLModel" + std::to_string(++serial));
    component.SetModelName(component.Name());
    model = component.DomainModel();
    BuildXMLModel(*model);
    adapter = OpenSQLite(dir.File(fileName));
    component.SetDatabaseAdapter(adapter.get());
    component.GenerateDatabase(false, nullptr);
    component.Open();
    db = component.Database();
  }
  ~TXMLSpace() {
    component.Close();
    component.SetDatabaseAdapter(nullptr);
  }
  zb::TzbRef<zb::IzbObject> Create(const std::string& cls) { return db->CreateObject(cls); }
  // The number of stored objects of the class (with its subclasses).
  int32_t Count(const std::string& cls) { return db->GetClasses(cls)->GetObjects()->GetCount(); }
};

}  // namespace zbtest
