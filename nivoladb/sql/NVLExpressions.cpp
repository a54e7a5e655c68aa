#include "nivoladb/sql/NVLExpressions.h"

#include <algorithm>
#include <cstring>

#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/win/CodePage.h"

namespace nvl {

TNVLIsGroupingOperator IsGroupingOperator = nullptr;

// A string value's bytes end with its terminator; the characters before it are
// taken by count, not up to the first zero.
std::string ValueText(const TNVLVariant& value) {
  value.CheckDataForNull();
  if (value.IsWideStringDataType()) return vcl::WideToAnsi(ValueWideText(value));
  if (!value.IsStringDataType()) return value.GetDataAsString();
  return std::string(static_cast<const char*>(value.Data()), static_cast<size_t>(std::max(value.StrLen(), 0)));
}

std::u16string ValueWideText(const TNVLVariant& value) {
  value.CheckDataForNull();
  if (!value.IsStringDataType()) return value.GetDataAsWideString();
  if (!value.IsWideStringDataType()) return vcl::AnsiToWide(ValueText(value));
  std::u16string text(static_cast<size_t>(std::max(value.StrLen(), 0)), u'\0');
  if (!text.empty()) std::memcpy(text.data(), value.Data(), 2 * text.size());
  return text;
}

void SetValueText(TNVLVariant& value, TNVLBaseFieldType type, const std::string& text) {
  if (text.empty()) {
    value.Clear(type);
    return;
  }
  std::string bytes = text;
  bytes.push_back('\0');
  value.SetData(bytes.data(), vcl::CheckedCast<int32_t>(bytes.size()), type, true);
}

void SetValueWideText(TNVLVariant& value, TNVLBaseFieldType type, const std::u16string& text) {
  if (text.empty()) {
    value.Clear(type);
    return;
  }
  std::u16string units = text;
  units.push_back(u'\0');
  value.SetData(units.data(), vcl::CheckedMul<int32_t>(vcl::CheckedCast<int32_t>(units.size()), 2), type, true);
}

namespace {
bool IsIntegerType(TNVLBaseFieldType type) {
  switch (type) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RaiseIntegerOverflow(TNVLDataOperator op) {
  throw ENVLException(30135, "Integer overflow in operator '%s'", {GetOperatorName(op)});
}
}  // namespace

void CheckedArithmetic(TNVLVariant& value, const TNVLVariant& operand, TNVLDataOperator op,
                       TNVLDataOperator reportAs) {
  const bool exact = !value.GetIsNull() && !operand.GetIsNull() && IsIntegerType(value.DataType()) &&
                     IsIntegerType(operand.DataType());
  __int128 expected = 0;
  if (exact) {
    const __int128 a = value.GetDataAsSignedInt64();
    const __int128 b = operand.GetDataAsSignedInt64();
    expected = op == doADD ? a + b : op == doSUB ? a - b : a * b;
  }
  if (op == doADD)
    value.Add(operand);
  else if (op == doSUB)
    value.Sub(operand);
  else
    value.Mul(operand);
  if (exact && !value.GetIsNull() && IsIntegerType(value.DataType()) &&
      static_cast<__int128>(value.GetDataAsSignedInt64()) != expected)
    RaiseIntegerOverflow(reportAs == doUNDEFINED ? op : reportAs);
}

void CheckedNegation(TNVLVariant& value, TNVLDataOperator reportAs) {
  if (value.GetIsNull() || !IsIntegerType(value.DataType())) {
    value.InvertValue();
    return;
  }
  const int64_t before = value.GetDataAsSignedInt64();
  const TNVLBaseFieldType type = value.DataType();
  const bool lowest = (type == bftSignedInt8 && before == INT8_MIN) || (type == bftSignedInt16 && before == INT16_MIN) ||
                      (type == bftSignedInt32 && before == INT32_MIN) || (type == bftSignedInt64 && before == INT64_MIN);
  if (lowest) RaiseIntegerOverflow(reportAs);
  value.InvertValue();
  if (IsIntegerType(value.DataType()) && static_cast<__int128>(value.GetDataAsSignedInt64()) != -static_cast<__int128>(before))
    RaiseIntegerOverflow(reportAs);
}

std::string GetOperatorName(TNVLDataOperator op) {
  switch (op) {
    case doEQ:
      return "=";
    case doNE:
      return "<>";
    case doGT:
      return ">";
    case doLT:
      return "<";
    case doGE:
      return ">=";
    case doLE:
      return "<=";
    case doNOT:
      return "NOT";
    case doAND:
      return "AND";
    case doOR:
      return "OR";
    case doLIKE:
      return "LIKE";
    case doNOTLIKE:
      return "NOT LIKE";
    case doISNULL:
      return "IS NULL";
    case doISNOTNULL:
      return "IS NOT NULL";
    case doADD:
      return "+";
    case doSUB:
      return "-";
    case doMUL:
      return "*";
    case doDIV:
      return "/";
    case doCONCAT:
      return "||";
    case doUPPER:
      return "UPPER";
    case doLOWER:
      return "LOWER";
    case doTRIM:
      return "TRIM";
    case doLTRIM:
      return "LTRIM";
    case doRTRIM:
      return "RTRIM";
    case doSUM:
      return "SUM";
    case doAVG:
      return "AVG";
    case doMIN:
      return "MIN";
    case doMAX:
      return "MAX";
    case doCOUNT:
      return "COUNT";
    case doCOUNTALL:
      return "COUNT(*)";
    case doABS:
      return "ABS";
    default:
      return "unknown";
  }
}

TNVLExprNode::TNVLExprNode(bool caseInsensitive, bool partialCompare)
    : FCaseInsensitive(caseInsensitive), FPartialCompare(partialCompare) {}

TNVLExprNode::TNVLExprNode(TNVLDataOperator op, bool caseInsensitive, bool partialCompare)
    : FOperator(op), FCaseInsensitive(caseInsensitive), FPartialCompare(partialCompare) {}

TNVLExprNode::TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node, bool caseInsensitive,
                           bool partialCompare)
    : TNVLExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(node));
}

TNVLExprNode::TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node1,
                           std::unique_ptr<TNVLExprNode> node2, bool caseInsensitive, bool partialCompare)
    : TNVLExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(node1));
  AddChild(std::move(node2));
}

TNVLExprNode::TNVLExprNode(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node1,
                           std::unique_ptr<TNVLExprNode> node2, std::unique_ptr<TNVLExprNode> node3,
                           bool caseInsensitive, bool partialCompare)
    : TNVLExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(node1));
  AddChild(std::move(node2));
  AddChild(std::move(node3));
}

TNVLExprNode::~TNVLExprNode() = default;

void TNVLExprNode::AddChild(std::unique_ptr<TNVLExprNode> node) {
  FChildren.push_back(std::move(node));
}

std::unique_ptr<TNVLExprNode> TNVLExprNode::ReplaceChild(int32_t index, std::unique_ptr<TNVLExprNode> node) {
  std::unique_ptr<TNVLExprNode> old = std::move(FChildren[static_cast<size_t>(index)]);
  FChildren[static_cast<size_t>(index)] = std::move(node);
  return old;
}

void TNVLExprNode::RaiseUnknownOperator(int32_t code) const {
  throw ENVLException(code, "Unknown operator: '%s'", {GetOperatorName(FOperator)});
}

void TNVLExprNode::PatchWideStrings() {
  for (auto& child : FChildren) child->PatchWideStrings();
}

bool TNVLExprNode::IsAggregated() {
  for (auto& child : FChildren)
    if (child->IsAggregated()) return true;
  return false;
}

void TNVLExprNode::Init() {
  for (auto& child : FChildren) child->Init();
}

void TNVLExprNode::Accumulate() {
  for (auto& child : FChildren) child->Accumulate();
}

void TNVLExprNode::AssignAO(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  for (auto& child : FChildren) child->AssignAO(ao, outerAO, outerCursor);
}

void TNVLExprNode::AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  for (auto& child : FChildren) child->AssignCursor(cursor, outerAO, outerCursor);
}

void TNVLExprNode::AssignCursorBuffer(uint8_t* buffer, bool outerReferences) {
  for (auto& child : FChildren) child->AssignCursorBuffer(buffer, outerReferences);
}

TNVLAdvancedFieldType TNVLExprNode::GetDataType() {
  TNVLAdvancedFieldType type = aftUnknown;
  if (!FChildren.empty()) {
    type = FChildren[0]->GetDataType();
    for (size_t i = 1; i < FChildren.size() && type != aftUnknown; ++i)
      type = GetCommonDataType(type, FChildren[i]->GetDataType(), false);
  }
  if (type == aftUnknown) throw ENVLException(30283, "Cannot determine expression type");
  return type;
}

int32_t TNVLExprNode::GetDataSize() {
  if (!IsStringFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return 0;
  if (FOperator != doADD && FOperator != doCONCAT && FOperator != doCAST) return 0;
  int32_t size = 0;
  for (auto& child : FChildren) size = vcl::CheckedAdd(size, child->GetDataSize());
  return size;
}

int32_t TNVLExprNode::GetPrecision() {
  return 0;
}

bool TNVLExprNode::CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor,
                                 bool resultColumnLookup) {
  for (auto& child : FChildren)
    if (!child->CanBeAssigned(ao, outerAO, outerCursor, resultColumnLookup)) return false;
  return true;
}

bool TNVLExprNode::CanUseIndex(int32_t, TNVLSearchCondition, TNVLIndexDef*, int32_t) {
  return false;
}

void TNVLExprNode::AddAsIndexScanCondition(TNVLScanSearchConditionArray&, TNVLIndexDef*, TNVLExpression*) {}

void TNVLExprNode::ExtendIndexScanCondition(TNVLScanSearchCondition&, TNVLIndexDef*, TNVLExpression*) {}

bool TNVLExprNode::IsJoinCondition(TNVLAO*, TNVLAO*) {
  return false;
}

void TNVLExprNode::ReplacePseudonyms(std::span<const TNVLSelectListItem> selectList) {
  for (auto& child : FChildren) child->ReplacePseudonyms(selectList);
}

bool TNVLExprNode::CanBeUsedInGroupBy(const std::string& groupByFields) {
  for (auto& child : FChildren)
    if (!child->CanBeUsedInGroupBy(groupByFields)) return false;
  return true;
}

}  // namespace nvl
