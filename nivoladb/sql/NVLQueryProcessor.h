// Unit NVLQueryProcessor: the SQL processor of the query component.
//
// The query component cannot reach the SQL layer: it asks for its processor
// through SQLProcessorFactory, which this unit installs. Loading the library
// installs it (a static initializer of this unit); a host that links the
// library statically, where that initializer may be left out, calls
// InstallSQLProcessor once before it opens a query. Without a processor a
// query fails with 30710.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLSQLProcessor.h"

namespace nvl {

// A query's processor (a TNVLLocalSQLProcessor over the query, or one given),
// seen through the interface the query uses.
class TNVLQueryProcessor final : public INVLSQLProcessor {
 public:
  explicit TNVLQueryProcessor(TNVLQuery& query)
      : TNVLQueryProcessor(std::make_unique<TNVLLocalSQLProcessor>(&query)) {}
  explicit TNVLQueryProcessor(std::unique_ptr<TNVLSQLProcessor> processor)
      : FProcessor(std::move(processor)) {}

  void SetRequestLive(bool value) override { FProcessor->SetRequestLive(value); }
  void SetInMemory(bool value) override { FProcessor->SetInMemory(value); }
  void PrepareStatement(const std::string& sql) override { FProcessor->PrepareStatement(sql); }
  void ClearParams() override { FProcessor->Params().Clear(); }
  void AddParam(const std::string& name, const TNVLVariant& value) override;
  TNVLCursor* OpenQuery() override { return FProcessor->OpenQuery(); }
  TNVLCursor* ExecuteQuery() override { return FProcessor->ExecuteQuery(); }
  int64_t RowsAffected() const override { return FProcessor->RowsAffected(); }
  bool ReadOnly() const override { return FProcessor->ReadOnly(); }

  TNVLSQLProcessor& Processor() { return *FProcessor; }

 private:
  std::unique_ptr<TNVLSQLProcessor> FProcessor;  // never null
};

// Makes the processor of `query`; the factory this unit installs.
std::unique_ptr<INVLSQLProcessor> CreateQueryProcessor(TNVLQuery& query);
// Installs CreateQueryProcessor as SQLProcessorFactory; harmless when repeated.
void InstallSQLProcessor();

}  // namespace nvl
