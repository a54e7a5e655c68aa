// Aggregate, CAST, CASE and MIMETOBIN nodes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/streams/NVLDecUtil.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/CheckedMath.h"

namespace nvl {

// ---------------------------------------------------------------------------
// Aggregates
// ---------------------------------------------------------------------------

TNVLExprNodeAggregated::TNVLExprNodeAggregated(TNVLDataOperator op) : TNVLExprNode(op, true, false) {}

TNVLExprNodeAggregated::TNVLExprNodeAggregated(TNVLDataOperator op, bool distinct,
                                               std::unique_ptr<TNVLExprNode> node)
    : TNVLExprNode(op, std::move(node), true, false), FDistinct(distinct) {}

TNVLExprNodeAggregated::~TNVLExprNodeAggregated() = default;

namespace {
// Types outside this list cannot hold NaN, so they are not converted.
bool IsNaNValue(const TNVLVariant& v) {
  switch (v.DataType()) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return std::isnan(v.GetDataAsExtended());
    default:
      return false;
  }
}
}  // namespace

// The value comparison finds NaN neither lower nor higher than anything, which
// is no order a set can keep: NaN goes after every number, and all NaNs are one
// value (the order that index keys give NaN).
bool TNVLExprNodeAggregated::TLessValue::operator()(const std::unique_ptr<TNVLVariant>& a,
                                                    const std::unique_ptr<TNVLVariant>& b) const {
  // With a NaN involved the answer depends on the left side alone: (5, NaN) gives true, (NaN, 5)
  // and (NaN, NaN) give false. Two NaNs are thus equal to the set and DISTINCT takes one of them.
  const bool aNaN = IsNaNValue(*a), bNaN = IsNaNValue(*b);
  if (aNaN || bNaN) return !aNaN;
  return a->Compare(*b, false, false, false) == cmprLower;
}

// Tells whether the value is new to the current group and remembers it if so: 5, 5, 7 gives true,
// false, true. The set owns a separate variant for each value, since the caller's is local to one
// Accumulate call.
bool TNVLExprNodeAggregated::TakeDistinct(const TNVLVariant& value) {
  auto copy = std::make_unique<TNVLVariant>();
  copy->Assign(value, true);
  return FTaken.insert(std::move(copy)).second;
}

// Has to run before the first row of each group; otherwise the count, the running value and the
// DISTINCT set carry over from the group before. FSum is used by AVG alone and is reset just for
// it.
void TNVLExprNodeAggregated::Init() {
  FCount = 0;
  FValue.SetNull();
  if (FOperator == doAVG) FSum.SetNull();
  FTaken.clear();
}

void TNVLExprNodeAggregated::Accumulate() {
  // COUNT(*) is handled before the operand is read, because its node may have been built without a
  // child.
  if (FOperator == doCOUNTALL) {
    FCount = vcl::CheckedAdd<int32_t>(FCount, 1);
    return;
  }
  TNVLVariant value;
  value.Assign(FChildren[0]->GetDataValue(), false);
  switch (FOperator) {
    case doSUM:
      // NULLs are skipped, so a group holding nothing but NULLs leaves FValue NULL and SUM returns
      // NULL, not 0.
      if (value.GetIsNull()) return;
      if (!value.IsNumericDataType())
        throw ENVLException(30132, "Not numeric argument in numeric operator '%s'", {"SUM"});
      // Comes after the NULL and type tests, so the set receives numbers only, and before the
      // addition, so a repeated value leaves the sum alone.
      if (FDistinct && !TakeDistinct(value)) return;
      if (FValue.GetIsNull()) {
        FValue.Assign(value, true);
        // The sum of integers is declared as a 64-bit integer and is kept as one,
        // so that it does not wrap at the operand's width.
        switch (FValue.DataType()) {
          // These types are the ones GetDataType declares unchanged for SUM, with the 64-bit
          // integer it declares for the rest; the two lists have to agree. Adding two 32-bit
          // values of 2000000000 gives 4000000000, which needs the wider type.
          case bftSingle:
          case bftDouble:
          case bftExtended:
          case bftCurrency:
          case bftSignedInt64:
            break;
          default:
            FValue.Cast(bftSignedInt64);
        }
      } else {
        CheckedArithmetic(FValue, value, doADD, doSUM);
      }
      return;
    case doAVG:
      if (value.GetIsNull()) return;
      if (!value.IsNumericDataType())
        throw ENVLException(30133, "Not numeric argument in numeric operator '%s'", {"AVG"});
      if (FDistinct && !TakeDistinct(value)) return;
      if (FSum.GetIsNull()) {
        FSum.Assign(value, true);
        // The running sum is a double from the first value on, matching the declared type, so
        // averaging integers keeps the fraction.
        if (FSum.DataType() != bftDouble) FSum.Cast(bftDouble);
      } else {
        FSum.Add(value);
      }
      // Counts just the values that went into FSum. For 1, NULL, 4 the sum is 5 and the count 2,
      // which gives 2.5.
      FCount = vcl::CheckedAdd<int32_t>(FCount, 1);
      return;
    case doMIN:
      // While no value has been kept, whatever comes is taken, a NULL included, which leaves the
      // state unchanged. DISTINCT is not consulted for MIN and MAX, as a repeated value cannot
      // change either.
      if (FValue.GetIsNull()) {
        FValue.Assign(value, true);
      } else if (!value.GetIsNull() && value.Compare(FValue, true, true, false) == cmprLower) {
        FValue.Assign(value, true);
      }
      return;
    case doMAX:
      if (FValue.GetIsNull() ||
          (!value.GetIsNull() && value.Compare(FValue, true, true, false) == cmprGreater))
        FValue.Assign(value, true);
      return;
    case doCOUNT:
      if (value.GetIsNull()) return;
      if (FDistinct && !TakeDistinct(value)) return;
      FCount = vcl::CheckedAdd<int32_t>(FCount, 1);
      return;
    default:
      RaiseUnknownOperator(30134);
  }
}

// Delivers the result for the rows accumulated since Init. SUM, MIN and MAX already hold it in
// FValue; AVG and the counts build it here.
TNVLVariant& TNVLExprNodeAggregated::GetDataValue() {
  switch (FOperator) {
    case doAVG:
      if (FCount == 0 || FSum.GetIsNull()) {
        FValue.SetNull();
      } else {
        TNVLVariant count(bftDouble);
        count.SetDataAsDouble(FCount);
        // The division works on FValue and leaves FSum as it was, so the result can be read again,
        // or more rows added, without dividing twice.
        FValue.Assign(FSum, true);
        FValue.Division(count);
      }
      break;
    case doCOUNT:
    case doCOUNTALL:
      PrepareValue(bftSignedInt32);
      FValue.SetDataAsSignedInt32(FCount);
      break;
    case doSUM:
    case doMIN:
    case doMAX:
      break;
    default:
      RaiseUnknownOperator(30134);
  }
  return FValue;
}

bool TNVLExprNodeAggregated::IsAggregated() {
  return true;
}

// The declared type has to match what GetDataValue returns. For SUM, floating-point and currency
// operands keep their type and the others become a 64-bit integer.
TNVLAdvancedFieldType TNVLExprNodeAggregated::GetDataType() {
  switch (FOperator) {
    case doSUM: {
      const TNVLAdvancedFieldType type = FChildren[0]->GetDataType();
      if (type == aftSingle || type == aftDouble || type == aftExtended || type == aftCurrency) return type;
      return aftLargeint;
    }
    case doAVG:
      return aftDouble;
    case doMIN:
    case doMAX:
      return FChildren[0]->GetDataType();
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    default:
      RaiseUnknownOperator(30134);
  }
}

int32_t TNVLExprNodeAggregated::GetDataSize() {
  if (FOperator == doMIN || FOperator == doMAX) return FChildren[0]->GetDataSize();
  return TNVLExprNode::GetDataSize();
}

// An aggregate can be evaluated only in an operator that groups rows. The test is a function
// pointer, and while it is not set the answer is false for every operator.
bool TNVLExprNodeAggregated::CanBeAssigned(TNVLAO* ao, TNVLAO* outerAO, TNVLCursor* outerCursor, bool) {
  if (IsGroupingOperator == nullptr || !IsGroupingOperator(ao)) return false;
  return TNVLExprNode::CanBeAssigned(ao, outerAO, outerCursor, false);
}

// An aggregate is computed over the group, so its column need not be among the GROUP BY names.
bool TNVLExprNodeAggregated::CanBeUsedInGroupBy(const std::string&) {
  return true;
}

// ---------------------------------------------------------------------------
// CAST
// ---------------------------------------------------------------------------

TNVLExprNodeCast::TNVLExprNodeCast(std::unique_ptr<TNVLExprNode> operand, TNVLAdvancedFieldType targetType,
                                   std::unique_ptr<TNVLExprNode> sizeNode)
    : TNVLExprNode(doCAST, std::move(operand), true, false), FTargetType(targetType) {
  if (sizeNode) {
    // The raw pointer is taken before the move; the child list then owns the node and keeps it
    // alive. The operand is child 0 and the size child 1.
    FSizeNode = sizeNode.get();
    AddChild(std::move(sizeNode));
  }
}

// Converts first and cuts afterwards, so the limit applies to the text form of the value: 12345
// cast to a string of size 3 becomes '123'. Without a size the limit is 4096.
TNVLVariant& TNVLExprNodeCast::GetDataValue() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  FValue.Cast(AdvancedFieldTypeToBaseFieldType(FTargetType));
  if (IsStringFieldType(FTargetType)) {
    const int32_t limit = FSizeNode ? FSizeNode->GetDataValue().GetDataAsSignedInt32() : 4096;
    if (!FValue.GetIsNull() && FValue.StrLen() > limit) {
      // A negative limit is raised to 0 before the conversion to size_t, where it would turn into
      // a huge count and keep the whole text.
      const size_t keep = static_cast<size_t>(std::max(limit, 0));
      if (FValue.IsWideStringDataType())
        SetValueWideText(FValue, FValue.DataType(), ValueWideText(FValue).substr(0, keep));
      else
        SetValueText(FValue, FValue.DataType(), ValueText(FValue).substr(0, keep));
    }
  }
  return FValue;
}

TNVLAdvancedFieldType TNVLExprNodeCast::GetDataType() {
  return FTargetType;
}

int32_t TNVLExprNodeCast::GetDataSize() {
  // A size below 1 cuts the value to nothing.
  if (FSizeNode) return std::max(FSizeNode->GetDataValue().GetDataAsSignedInt32(), 0);
  if (!IsStringFieldType(FTargetType)) return 0;
  const TNVLAdvancedFieldType type = FChildren[0]->GetDataType();
  switch (type) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return FChildren[0]->GetDataSize();
    // For integer operands the size is that of the longest decimal text, with the sign for signed
    // types: -128 takes 4 characters, -2147483648 takes 11, and the largest unsigned 32-bit value,
    // 4294967295, takes 10.
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoInc:
    case aftAutoIncInteger:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return 26;
    case aftBoolean:
      return 5;
    case aftCurrency:
      return 21;
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return 4096;
    case aftGuid:
      return 38;
    default:
      throw ENVLException(30466, "Unsupported data type '%s'", {AftToStr(type)});
  }
}

// ---------------------------------------------------------------------------
// CASE and COALESCE
// ---------------------------------------------------------------------------

TNVLExprNodeCase::TNVLExprNodeCase() : TNVLExprNode(true, false) {}

TNVLExprNodeCase::TNVLExprNodeCase(std::unique_ptr<TNVLExprNode> inputNode) : TNVLExprNode(true, false) {
  // As in the other setters, the raw pointer is for finding the node by its role, while the child
  // list owns it.
  FInputNode = inputNode.get();
  AddChild(std::move(inputNode));
}

TNVLExprNodeCase::TNVLExprNodeCase(std::vector<std::unique_ptr<TNVLExprNode>> args)
    : TNVLExprNode(true, false), FIsCoalesce(true) {
  for (auto& arg : args) {
    FCoalesceArgs.push_back(arg.get());
    AddChild(std::move(arg));
  }
}

// Conditions and results are paired by position, so each call needs a matching AddResultExpression
// in the same order. GetDataValue ignores a surplus entry in either list.
void TNVLExprNodeCase::AddWhenExpression(std::unique_ptr<TNVLExprNode> node) {
  FWhenList.push_back(node.get());
  AddChild(std::move(node));
}

void TNVLExprNodeCase::AddResultExpression(std::unique_ptr<TNVLExprNode> node) {
  FResultList.push_back(node.get());
  AddChild(std::move(node));
}

void TNVLExprNodeCase::SetElseResultExpression(std::unique_ptr<TNVLExprNode> node) {
  FElseNode = node.get();
  AddChild(std::move(node));
}

// Covers three forms: COALESCE, CASE with an input value and CASE with conditions. Evaluation
// stops at the first match, so later arguments or conditions are not computed.
TNVLVariant& TNVLExprNodeCase::GetDataValue() {
  FValue.SetNull();
  if (FIsCoalesce) {
    for (TNVLExprNode* arg : FCoalesceArgs) {
      const TNVLVariant& value = arg->GetDataValue();
      FValue.Assign(value, false);
      // When every argument is NULL the loop runs out and FValue holds the last NULL.
      if (!value.GetIsNull()) break;
    }
    return FValue;
  }
  TNVLExprNode* result = nullptr;
  const size_t pairs = std::min(FWhenList.size(), FResultList.size());
  if (FInputNode) {
    const TNVLVariant& input = FInputNode->GetDataValue();
    for (size_t i = 0; i < pairs && !result; ++i)
      if (input.Compare(FWhenList[i]->GetDataValue(), false, true, false) == cmprEqual)
        result = FResultList[i];
  } else {
    for (size_t i = 0; i < pairs && !result; ++i) {
      // A condition that is NULL is not TRUE, as everywhere else in a condition.
      const TNVLVariant& condition = FWhenList[i]->GetDataValue();
      if (!condition.GetIsNull() && condition.GetDataAsBoolean()) result = FResultList[i];
    }
  }
  if (!result) result = FElseNode;
  // Only the chosen result is evaluated, so CASE WHEN x = 0 THEN 0 ELSE 10 / x END does not divide
  // when x is 0. With no match and no ELSE, FValue keeps the NULL set at the start.
  if (result) FValue.Assign(result->GetDataValue(), false);
  return FValue;
}

// Folds the types of all possible results, ELSE included, into one common type; the input and the
// conditions have no part in it. The list is copied so that adding ELSE does not change
// FResultList.
TNVLAdvancedFieldType TNVLExprNodeCase::GetDataType() {
  std::vector<TNVLExprNode*> values = FIsCoalesce ? FCoalesceArgs : FResultList;
  if (!FIsCoalesce && FElseNode) values.push_back(FElseNode);
  if (values.empty()) return aftUnknown;
  TNVLAdvancedFieldType type = values[0]->GetDataType();
  for (size_t i = 1; i < values.size(); ++i) type = GetCommonDataType(type, values[i]->GetDataType(), false);
  return type;
}

// Wraps a child in a CAST in place, so the order of the children stays the same. The child is
// moved out of its slot before the CAST takes ownership of it. The caller must store the returned
// pointer in place of its old one; a node that is not a child comes back unchanged.
TNVLExprNode* TNVLExprNodeCase::InsertCast(TNVLExprNode* node, TNVLAdvancedFieldType type) {
  for (int32_t i = 0; i < ChildCount(); ++i) {
    if (Child(i) != node) continue;
    std::unique_ptr<TNVLExprNode> operand = ReplaceChild(i, nullptr);
    ReplaceChild(i, std::make_unique<TNVLExprNodeCast>(std::move(operand), type, nullptr));
    return Child(i);
  }
  return node;
}

// Besides measuring, the first call with a known type rewrites the tree: results of another type
// are wrapped in a CAST to the common type. Values read before that call come back in their own
// types.
int32_t TNVLExprNodeCase::GetDataSize() {
  const TNVLAdvancedFieldType type = GetDataType();
  // Without a type the values are left as they are: a CAST to no type could
  // never be evaluated.
  if (!FCastsInserted && type != aftUnknown) {
    FCastsInserted = true;
    // The parameter is a reference to the list entry, so the entry follows the node to its new
    // CAST. A result that is already a CAST is left alone, even when its type differs.
    auto castIfNeeded = [&](TNVLExprNode*& node) {
      if (node->GetDataType() != type && !dynamic_cast<TNVLExprNodeCast*>(node))
        node = InsertCast(node, type);
    };
    if (FIsCoalesce) {
      for (TNVLExprNode*& arg : FCoalesceArgs) castIfNeeded(arg);
    } else {
      for (TNVLExprNode*& result : FResultList) castIfNeeded(result);
      if (FElseNode) castIfNeeded(FElseNode);
    }
  }
  // The largest result decides: sizes 3, 10 and 5 give 10. This runs after the casts are in place,
  // so it is the converted values that are measured.
  int32_t size = 0;
  if (FIsCoalesce) {
    for (TNVLExprNode* arg : FCoalesceArgs) size = std::max(size, arg->GetDataSize());
  } else {
    for (TNVLExprNode* result : FResultList) size = std::max(size, result->GetDataSize());
    if (FElseNode) size = std::max(size, FElseNode->GetDataSize());
  }
  return size;
}

// ---------------------------------------------------------------------------
// MIMETOBIN
// ---------------------------------------------------------------------------

TNVLExprNodeBlob::TNVLExprNodeBlob(std::unique_ptr<TNVLExprNode> node)
    : TNVLExprNode(doMIMETOBIN, std::move(node), true, false) {}

TNVLVariant& TNVLExprNodeBlob::GetDataValue() {
  MimeToBin();
  return FValue;
}

void TNVLExprNodeBlob::MimeToBin() {
  const std::string text = FChildren[0]->GetDataValue().GetDataAsString();
  std::string bytes = TStringFormat_MIME64::Class().ToStr(text.data(), static_cast<int32_t>(text.size()));
  // An empty decoding result becomes NULL and not an empty string.
  if (bytes.empty()) {
    FValue.SetNull();
    return;
  }
  // The holder keeps the bytes followed by the terminator that every 8-bit string
  // value carries.
  bytes.push_back('\0');
  // The size passed counts the added terminator, so 3 decoded bytes are stored as 4.
  FValue.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftVarchar, true);
}

TNVLAdvancedFieldType TNVLExprNodeBlob::GetDataType() {
  return aftString;
}

// The decoded length is not worked out here, and the operand is not evaluated; 0 is returned for
// any input.
int32_t TNVLExprNodeBlob::GetDataSize() {
  return 0;
}

}  // namespace nvl
