// A record page that cannot be read is an error, never the end of the records:
// every way of reading a disk table's records, run with a failing read at each
// read it makes, either raises or gives the full answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::CodeOf;
using nvltest::TDataSet;

constexpr int64_t kRows = 300;

std::string NameOf(int64_t id) {
  return "n" + std::to_string(100000 + id);
}

class DiskReadFault : public ::testing::Test {
 protected:
  DiskReadFault() { nvl::RegisterDiskEngine(); }
  void SetUp() override {
    {
      nvl::TNVLLocalSession creator;
      creator.DatabaseFileName = File;
      creator.PageSize = 1024;
      creator.CreateDatabase();
    }
    auto session = Connect();
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    nvltest::AddField(fields, "ID", nvl::aftInteger);
    nvltest::AddField(fields, "NAME", nvl::aftString, 30);
    nvltest::AddField(fields, "SCORE", nvl::aftInteger);
    TDataSet ds(*session, "ROWS");
    ds.Create(fields, indexes, constraints);
    ds.Open();
    for (int64_t id = 1; id <= kRows; ++id)
      ASSERT_EQ(nvltest::InsertRow(ds, id, NameOf(id), "SCORE", id % 7), 0);
  }
  ~DiskReadFault() override { nvl::DiskDatabaseDataFactory = nullptr; }

  std::unique_ptr<nvl::TNVLLocalSession> Connect() { return nvltest::ConnectedSession(File); }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("test.nvl");
};

struct TReadCase {
  const char* Name;
  // Runs on a table just opened by a fresh connection (nothing cached) and
  // returns whether the answer was the full one.
  std::function<bool(TDataSet&)> Run;
};

int64_t CountForward(TDataSet& ds) {
  int64_t n = 0;
  for (bool ok = ds.First(); ok; ok = ds.Next()) ++n;
  return n;
}

std::vector<TReadCase> ReadCases() {
  return {
      {"AddIndex",
       [](TDataSet& ds) {
         nvl::TNVLIndexDefs defs;
         ds.Cursor.AddIndex(*nvltest::AddIndex(defs, "BY_SCORE", "SCORE"));
         ds.Cursor.SetIndexName("BY_SCORE");
         return CountForward(ds) == kRows;
       }},
      {"ScanLocate",
       [](TDataSet& ds) {
         return ds.Cursor.Locate("NAME", vcl::Variant(NameOf(kRows)), false, false) && ds.Current() &&
                *ds.Int("ID") == kRows;
       }},
      {"FilteredCount",
       [](TDataSet& ds) {
         ds.Cursor.ActivateFilters("SCORE = 3", false, false);
         return ds.Cursor.GetRecordCount() == kRows / 7 + (kRows % 7 >= 3);
       }},
      {"FullScan", [](TDataSet& ds) { return CountForward(ds) == kRows; }},
  };
}

// Each case runs once without faults to count its reads, then once for each
// read k with the k-th read failing (both a failed and a short read): it
// raises or answers in full; after a reconnection the file holds the added
// index whole or not at all.
TEST_F(DiskReadFault, EveryRecordReadFailureRaises) {
  for (const TReadCase& c : ReadCases()) {
    for (bool shortRead : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (shortRead ? " short read" : " failed read"));
      nvl::TNVLFileFaults counter;
      {
        auto session = Connect();
        TDataSet ds(*session, "ROWS");
        ds.Open();
        auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
        db->DiskPageManager()->DatabaseFile().SetFaults(&counter);
        ASSERT_TRUE(c.Run(ds));
        db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
        if (std::string(c.Name) == "AddIndex") ds.Cursor.DeleteIndex("BY_SCORE");
      }
      const int32_t reads = counter.CallsOf(nvl::TNVLFileOperation::Read);
      ASSERT_GT(reads, 10);
      int32_t raised = 0;
      for (int32_t k = 1; k <= reads; ++k) {
        SCOPED_TRACE(k);
        auto session = Connect();
        {
          TDataSet ds(*session, "ROWS");
          ds.Open();
          auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
          nvl::TNVLFileFaults faults;
          faults[nvl::TNVLFileOperation::Read].FailAt = k;
          faults[nvl::TNVLFileOperation::Read].Short = shortRead;
          db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
          bool full = false;
          const int32_t code = CodeOf([&] { full = c.Run(ds); });
          db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
          EXPECT_TRUE(code != 0 || full) << "a short answer without an error";
          raised += code != 0;
        }
        session->SetConnected(false);
        if (std::string(c.Name) != "AddIndex") continue;
        // The index is in the file whole, or not at all.
        session = Connect();
        TDataSet ds(*session, "ROWS");
        ds.Open();
        if (ds.Cursor.GetIndexDefs()->GetDefByName("BY_SCORE")) {
          ds.Cursor.SetIndexName("BY_SCORE");
          EXPECT_EQ(CountForward(ds), kRows);
          ds.Cursor.SetIndexName("");
          ds.Cursor.DeleteIndex("BY_SCORE");
        }
      }
      EXPECT_GT(raised, 0);
    }
  }
}

}  // namespace
