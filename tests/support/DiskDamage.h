// Everything a reader does with a database file that may be damaged: open it,
// list its tables, walk every table in physical order and in each index
// order, read every BLOB value and check the record-page index. The engine's
// errors are the expected outcome of damage; they end the walk and give their
// code (0 when the file read through).
#pragma once

#include <cstdint>
#include <string>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "tests/support/LocalEngine.h"

namespace nvltest {

inline int32_t ExerciseDatabaseFile(const std::string& fileName, int32_t maxSteps = 20000) {
  int32_t code = 0;
  auto session = std::make_unique<nvl::TNVLLocalSession>();
  session->DatabaseName = "damaged";
  session->DatabaseFileName = fileName;
  try {
    session->SetConnected(true);
    vcl::TStringList names;
    session->GetTablesList(names);
    for (int32_t t = 0; t < names.Count() && t < 8; ++t) {
      TDataSet ds(*session, names[t]);
      try {
        ds.Open();
        int32_t steps = 0;
        auto walk = [&] {
          for (bool ok = ds.First(); ok && steps < maxSteps; ok = ds.Next(), ++steps) {
            const nvl::TNVLFieldDefs& fields = *ds.Cursor.FieldDefs;
            for (int32_t f = 0; f < fields.GetCount(); ++f)
              if (nvl::IsBLOBFieldType(fields.GetDef(f)->AdvancedFieldType)) ds.ReadBlob(fields.GetDef(f)->Name());
          }
        };
        ds.Cursor.GetRecordCount();
        walk();
        for (int32_t i = 0; i < ds.Cursor.IndexDefs->GetCount(); ++i) {
          ds.Cursor.SetIndexName(ds.Cursor.IndexDefs->GetDef(i)->Name());
          walk();
        }
        if (auto* table = dynamic_cast<nvl::TNVLDiskTableData*>(ds.Cursor.TableData))
          if (table->DiskRecordManager()) table->DiskRecordManager()->PageIndex().CheckIntegrity(-2);
      } catch (const nvl::ENVLException& e) {
        if (code == 0) code = e.NativeError();
      } catch (const vcl::Exception&) {
        if (code == 0) code = -1;
      }
    }
    session->SetConnected(false);
  } catch (const vcl::Exception& e) {
    const auto* engine = dynamic_cast<const nvl::ENVLException*>(&e);
    if (code == 0) code = engine ? engine->NativeError() : -1;
    try {
      session->SetConnected(false);
    } catch (const vcl::Exception&) {
    }
  }
  return code;
}

}  // namespace nvltest
