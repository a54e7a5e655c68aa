// Runs SQL texts through the SQL processor of a query data set bound to a
// database by name, as a query component does.
#pragma once

#include <cstdint>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "tests/support/EngineErrors.h"

namespace nvltest {

class TSqlRun {
 public:
  // `query` (borrowed) names the database and session the statements use.
  explicit TSqlRun(nvl::TNVLDataSet* query) : FProcessor(query) {}

  // Runs `sql`; the rows the statements affected.
  int64_t Exec(const std::string& sql) {
    FProcessor.PrepareStatement(sql);
    FProcessor.ExecuteQuery();
    return FProcessor.RowsAffected();
  }
  // The code of the engine error `sql` raises, 0 when it runs.
  int32_t Code(const std::string& sql, std::string* message = nullptr) {
    return CodeOf([&] { Exec(sql); }, message);
  }
  nvl::TNVLSQLParams& Params() { return FProcessor.Params(); }
  nvl::TNVLSQLProcessor& Processor() { return FProcessor; }

 private:
  nvl::TNVLLocalSQLProcessor FProcessor;
};

}  // namespace nvltest
