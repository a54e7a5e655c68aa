// Test-only leaf nodes for expression trees: a node that returns the value it is
// given, with a declared type and size, and counts its evaluations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLConverts.h"

namespace nvltest {

class TValueNode : public nvl::TNVLExprNode {
 public:
  // A NULL of the given declared type.
  explicit TValueNode(nvl::TNVLAdvancedFieldType type, int32_t size = 0)
      : nvl::TNVLExprNode(true, false), FType(type), FSize(size) {
    FValue.Clear(nvl::AdvancedFieldTypeToBaseFieldType(type));
  }

  // The holder the node returns; tests change it between evaluations.
  nvl::TNVLVariant& Holder() { return FValue; }
  int32_t Evaluations() const { return FEvaluations; }

  nvl::TNVLVariant& GetDataValue() override {
    ++FEvaluations;
    return FValue;
  }
  nvl::TNVLAdvancedFieldType GetDataType() override { return FType; }
  int32_t GetDataSize() override { return FSize; }
  bool CanBeAssigned(nvl::TNVLAO*, nvl::TNVLAO*, nvl::TNVLCursor*, bool resultColumnLookup) override {
    LastResultColumnLookup = resultColumnLookup;
    return Assignable;
  }
  bool CanBeUsedInGroupBy(const std::string&) override { return UsableInGroupBy; }

  bool Assignable = true;
  bool UsableInGroupBy = true;
  bool LastResultColumnLookup = false;

 private:
  nvl::TNVLAdvancedFieldType FType;
  int32_t FSize;
  int32_t FEvaluations = 0;
};

using NodePtr = std::unique_ptr<nvl::TNVLExprNode>;

inline std::unique_ptr<TValueNode> Null(nvl::TNVLAdvancedFieldType type, int32_t size = 0) {
  return std::make_unique<TValueNode>(type, size);
}
inline std::unique_ptr<TValueNode> Int(int32_t v) {
  auto n = std::make_unique<TValueNode>(nvl::aftInteger);
  n->Holder().SetDataAsSignedInt32(v);
  return n;
}
inline std::unique_ptr<TValueNode> Int64(int64_t v) {
  auto n = std::make_unique<TValueNode>(nvl::aftLargeint);
  n->Holder().SetDataAsSignedInt64(v);
  return n;
}
inline std::unique_ptr<TValueNode> Dbl(double v) {
  auto n = std::make_unique<TValueNode>(nvl::aftDouble);
  n->Holder().SetDataAsDouble(v);
  return n;
}
inline std::unique_ptr<TValueNode> Bool(bool v) {
  auto n = std::make_unique<TValueNode>(nvl::aftBoolean);
  n->Holder().SetDataAsBoolean(v);
  return n;
}
// An 8-bit string column value; size defaults to the text's length.
inline std::unique_ptr<TValueNode> Str(const std::string& v, int32_t size = -1) {
  auto n = std::make_unique<TValueNode>(nvl::aftString, size < 0 ? static_cast<int32_t>(v.size()) : size);
  n->Holder().SetDataAsString(v);
  return n;
}
inline std::unique_ptr<TValueNode> WStr(const std::u16string& v, int32_t size = -1) {
  auto n = std::make_unique<TValueNode>(nvl::aftWideString, size < 0 ? static_cast<int32_t>(v.size()) : size);
  n->Holder().SetDataAsWideString(v);
  return n;
}

}  // namespace nvltest
