// A host of the object library: loads the SQLite adapter package by name (it
// lies beside libzembra), opens a database file through the adapter contract,
// creates a table, appends a row and reads it back.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win/Packages.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbTypes.h"

int main() {
  try {
    const vcl::HMODULE module = vcl::LoadPackage("zembra-sqlite");
    vcl::TStringList names;
    zb::TzbCustomDatabaseAdapter::GetAdaptersFromModule(module, names);
    // Exactly one name must come back, since names[0] is used below both to create the adapter and
    // in the final message.
    if (names.Count() != 1) {
      std::printf("the package registered %d adapters\n", names.Count());
      return 1;
    }
    // Created with no owner, so the smart pointer alone holds the adapter until the try block
    // ends.
    vcl::TComponentPtr<zb::TzbCustomDatabaseAdapter> adapter(
        zb::TzbCustomDatabaseAdapter::GetAdapter(names[0])->Create(nullptr));
    // The process id in the name keeps hosts running at the same time from sharing a file.
    const std::string file = vcl::GetTempPath() + "zembra_host_" + std::to_string(::getpid()) + ".db";
    vcl::TStringList params;
    params.Add("Database=" + file);
    adapter->SetupConnection(params);
    adapter->OpenDatabase();
    zb::TTableDefs defs;
    defs.FieldDefs().Add("ObjectId", vcl::ftAutoInc);
    defs.FieldDefs().Add("Name", vcl::ftString, 20);
    adapter->CreateTable("Person", defs.FieldDefs(), defs.IndexDefs());
    int32_t id = 0;
    {
      // The inner scope drops the table's data set before the query opens; only id outlives it.
      zb::TzbDataSetPtr t = adapter->OpenTable("Person", false, "");
      t->Append();
      t->FieldByName("Name")->SetAsString("Ann");
      t->Post();
      // ObjectId is never assigned here, so it is read after Post; the first row must give 1.
      id = t->FieldByName("ObjectId")->AsInteger();
    }
    zb::TzbDataSetPtr q = adapter->OpenQuery("SELECT \"Name\" FROM \"Person\"", nullptr, false);
    const std::string name = q->Fields()[0]->AsString();
    // The value is already copied into name, so the query can be released before the database
    // closes.
    q.reset();
    adapter->CloseDatabase();
    vcl::DeleteFile(file);
    if (id != 1 || name != "Ann") {
      std::printf("read back %d %s\n", id, name.c_str());
      return 1;
    }
    std::printf("%s from %s: zembra host ok\n", names[0].c_str(), vcl::GetModuleFileName(module).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
}
