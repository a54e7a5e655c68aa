// The script runner's engine over the query component: a fresh MEMORY
// database or a fresh database file, every statement through a TNVLQuery.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"
#include "tests/support/SqlLogic.h"

namespace nvltest::slt {

class NvlEngine : public Engine {
 public:
  // `fileName` empty: the MEMORY database; otherwise a new file made there.
  explicit NvlEngine(const std::string& fileName) : FSetting(fileName.empty() ? "memory" : "file") {
    if (fileName.empty()) {
      FDatabaseName = "MEMORY";
      return;
    }
    FDatabase = vcl::Create<nvl::TNVLDatabase>(nullptr);
    FDatabase->SetDatabaseName("SLT");
    FDatabase->SetDatabaseFileName(fileName);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    FDatabaseName = "SLT";
  }
  ~NvlEngine() override {
    if (FQuery) FQuery->Free();
    if (FDatabase) {
      if (FDatabase->InTransaction()) FDatabase->Rollback();
      FDatabase->Close();
      FDatabase->Free();
    }
  }
  NvlEngine(const NvlEngine&) = delete;
  NvlEngine& operator=(const NvlEngine&) = delete;

  std::string Name() const override { return "nivoladb"; }
  // A script tells the two databases apart by "memory" and "file".
  std::vector<std::string> Names() const override { return {Name(), FSetting}; }
  const std::string& DatabaseName() const { return FDatabaseName; }

  std::optional<EngineError> Statement(const std::string& sql) override {
    return Run(sql, [&](nvl::TNVLQuery& q) { q.ExecSQL(); });
  }

  std::optional<EngineError> Query(const std::string& sql, std::vector<Row>& rows) override {
    return Run(sql, [&](nvl::TNVLQuery& q) {
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) rows.push_back(CurrentRow(q));
      q.Close();
    });
  }

 private:
  template <class F>
  std::optional<EngineError> Run(const std::string& sql, F&& body) {
    if (FQuery) FQuery->Free();
    FQuery = vcl::Create<nvl::TNVLQuery>(nullptr);
    FQuery->SetDatabaseName(FDatabaseName);
    FQuery->SQL().SetText(sql);
    try {
      body(*FQuery);
    } catch (const nvl::ENVLException& e) {
      return EngineError{e.NativeError(), e.Message()};
    } catch (const nvl::ENVLEngineError& e) {
      // A refused record operation (a key or constraint violated, a locked
      // record): its result code, which is negative.
      return EngineError{e.ResultCode(), e.Message()};
    } catch (const vcl::Exception& e) {
      return EngineError{0, e.Message()};
    }
    return std::nullopt;
  }

  static Row CurrentRow(nvl::TNVLQuery& q) {
    Row row;
    for (int32_t i = 0; i < q.FieldCount(); ++i) {
      vcl::TField* f = q.Fields()[i];
      Value v;
      if (f->IsNull()) {
        row.push_back(v);
        continue;
      }
      switch (f->DataType()) {
        case vcl::ftSmallint:
        case vcl::ftInteger:
        case vcl::ftWord:
        case vcl::ftLargeint:
        case vcl::ftAutoInc:
          v.kind = Value::Integer;
          v.i = f->AsLargeInt();
          break;
        case vcl::ftFloat:
        case vcl::ftCurrency:
        case vcl::ftBCD:
        case vcl::ftFMTBcd:
          v.kind = Value::Real;
          v.r = f->AsFloat();
          break;
        default:
          v.kind = Value::Text;
          v.t = f->AsString();
      }
      row.push_back(v);
    }
    return row;
  }

  nvl::TNVLDatabase* FDatabase = nullptr;
  nvl::TNVLQuery* FQuery = nullptr;
  std::string FDatabaseName;
  std::string FSetting;
};

}  // namespace nvltest::slt
