#include "nivoladb/sql/NVLQueryProcessor.h"

#include <memory>

namespace nvl {

void TNVLQueryProcessor::AddParam(const std::string& name, const TNVLVariant& value) {
  TNVLSQLParam* param = FProcessor->Params().AddCreated();
  param->Name = name;
  param->Assign(value, true);
}

std::unique_ptr<INVLSQLProcessor> CreateQueryProcessor(TNVLQuery& query) {
  return std::make_unique<TNVLQueryProcessor>(query);
}

void InstallSQLProcessor() {
  SQLProcessorFactory = &CreateQueryProcessor;
}

namespace {

// SQLProcessorFactory is constant-initialized (null), so this assignment
// comes after it whatever the order of the units.
const bool kInstalled = (InstallSQLProcessor(), true);

}  // namespace

}  // namespace nvl
