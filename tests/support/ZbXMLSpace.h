// An object space on a SQLite file for the object XML tests, with the XML test
// model generated into it.
#pragma once

#include <memory>
#include <string>

#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "support/ZbXMLModel.h"
#include "zembra/Core/zbDatabase.h"

namespace zbtest {

struct TXMLSpace {
  nvltest::TempDir dir;
  std::shared_ptr<zb::TDomainModel> model = std::make_shared<zb::TDomainModel>();
  TAdapterPtr adapter;
  vcl::TRefPtr<zb::TzbDatabase> db;

  explicit TXMLSpace(const std::string& fileName = "objects.db") {
    BuildXMLModel(*model);
    adapter = OpenSQLite(dir.File(fileName));
    db = new zb::TzbDatabase(model, zb::TzbDatabaseEvents{});
    db->SetAdapter(adapter.get());
    db->Open();
    db->GenerateDatabase(nullptr, false, nullptr);
  }
  ~TXMLSpace() {
    db->Close();
    db->SetAdapter(nullptr);
  }
  zb::TzbRef<zb::IzbObject> Create(const std::string& cls) { return db->CreateObject(cls); }
  // The number of stored objects of the class (with its subclasses).
  int32_t Count(const std::string& cls) { return db->GetClasses(cls)->GetObjects()->GetCount(); }
};

}  // namespace zbtest
