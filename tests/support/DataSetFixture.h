// The engine's data set on a disk file or on MEMORY: a database component,
// tables made and read back through an engine session of their own (the
// oracle), and the test descendant of the data set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/ui/Forms.h"
#include "tests/support/Components.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/NVLTestDataSet.h"
#include "tests/support/TempDir.h"

namespace nvltest {

class DataSetTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    FSavedFactory = nvl::ExpressionFactory;
    nvl::NVLSleepHook = [](int32_t) {};
    FSavedSleep = nvl::TNVLDatabaseData::SleepRoutine;
    nvl::TNVLDatabaseData::SleepRoutine = [](int32_t) {};
    FSavedRetries = nvl::NVLLockRetryCount.load();
    nvl::NVLLockRetryCount = 3;
  }
  void TearDown() override {
    for (auto it = FSets.rbegin(); it != FSets.rend(); ++it) (*it)->Free();
    FSets.clear();
    FEngine.clear();
    if (FDatabase) FDatabase->Free();
    FDatabase = nullptr;
    nvl::ExpressionFactory = FSavedFactory;
    nvl::NVLSleepHook = nullptr;
    nvl::TNVLDatabaseData::SleepRoutine = FSavedSleep;
    nvl::NVLLockRetryCount = FSavedRetries;
    vcl::Application().OnException = nullptr;
    ComponentsTest::TearDown();
  }

  // The database the data sets use: "DB" on a new file, or "MEMORY".
  std::string UseDatabase(bool disk, bool multiUser = false) {
    if (!disk) {
      FFile = "MEMORY";
      return "MEMORY";
    }
    FFile = Dir.File("data.nvl");
    FDatabase = vcl::Create<nvl::TNVLDatabase>(nullptr);
    FDatabase->SetDatabaseName("DB");
    FDatabase->SetDatabaseFileName(FFile);
    FDatabase->MultiUser = multiUser;
    FDatabase->CreateDatabase();
    return "DB";
  }
  // An engine session of its own on the database (the oracle's).
  nvl::TNVLBaseSession& Engine() {
    if (FEngine.empty()) FEngine.push_back(OtherSession());
    return *FEngine.front();
  }
  std::unique_ptr<nvl::TNVLLocalSession> OtherSession() {
    auto session = std::make_unique<nvl::TNVLLocalSession>();
    session->DatabaseName = session->DatabaseFileName = FFile;
    session->MultiUser = FDatabase && FDatabase->MultiUser;
    session->SetConnected(true);
    return session;
  }

  void ReleaseEngine() { FEngine.clear(); }

  TTestTable* Table(const std::string& database, const std::string& table) {
    auto* t = vcl::Create<TTestTable>(nullptr);
    FSets.push_back(t);
    t->SetDatabaseName(database);
    t->TableName = table;
    return t;
  }

  TempDir Dir;
  std::string FFile;
  nvl::TNVLDatabase* FDatabase = nullptr;

 private:
  std::vector<TTestTable*> FSets;
  std::vector<std::unique_ptr<nvl::TNVLLocalSession>> FEngine;
  int32_t FSavedRetries = 0;
  nvl::TNVLExpressionFactory FSavedFactory = nullptr;
  void (*FSavedSleep)(int32_t) = nullptr;
};

// A data link that asks for `count` buffered records.
class TBufferLink : public vcl::TDataLink {
 public:
  TBufferLink(vcl::TDataSet* dataSet, int32_t count) {
    Source = vcl::CreateUnowned<vcl::TDataSource>();
    Source->SetDataSet(dataSet);
    SetDataSource(Source.get());
    SetBufferCount(count);
  }
  ~TBufferLink() override { SetDataSource(nullptr); }
  vcl::TComponentPtr<vcl::TDataSource> Source;
};

}  // namespace nvltest
