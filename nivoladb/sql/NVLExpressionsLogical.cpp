// Logical connectives, predicates and comparisons.
#include <cstring>
#include <string>
#include <type_traits>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLExpressionsSubquery.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

namespace {
// A Boolean operand: read in place when it is one (the common case), else
// converted.
bool IsTrue(const TNVLVariant& v) {
  // Callers test for NULL first, so this only tells true from false. Any nonzero 16-bit pattern
  // counts as true, not just the 0xFFFF that StoreBoolean writes.
  if (v.DataType() == bftLogical && v.DataSize() == 2) {
    uint16_t raw;
    std::memcpy(&raw, v.Data(), 2);
    return raw != 0;
  }
  return v.GetDataAsBoolean();
}

// Stores a Boolean into a holder: in place when it already holds one.
void StoreBoolean(TNVLVariant& v, bool value) {
  const uint16_t raw = value ? 0xFFFF : 0;
  // The size test keeps the two-byte copy within the holder's own data. A NULL, borrowed or
  // differently typed holder goes through SetData instead, which also sets the type.
  if (!v.GetIsNull() && v.DataType() == bftLogical && !v.Borrowed() && v.DataSize() == 2)
    std::memcpy(v.Data(), &raw, 2);
  else
    v.SetData(&raw, 2, bftLogical, true);
}

// Two values of one numeric type at `a` and `b` compared directly: -1, 0 or
// 1, or 2 when the general comparison must decide (other types, NaN).
template <class T>
int CompareAs(const void* a, const void* b) {
  // Copied out rather than read through a cast pointer, because a column inside a record buffer
  // need not be aligned for T.
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  if constexpr (std::is_floating_point_v<T>) {
    // Only NaN differs from itself. Without this test both "less than" checks below would fail and
    // NaN would come out as equal to everything.
    if (x != x || y != y) return 2;
  }
  return x < y ? -1 : (y < x ? 1 : 0);
}

// The result 2 is a refusal, not an order, so callers must filter it out before using the sign.
// Both pointers must hold a value of `type`, since its width decides how many bytes are read.
// Dates and times are ordered as plain signed 32-bit integers; strings and Booleans have no case
// here and end in 2.
int CompareRaw(TNVLBaseFieldType type, const void* a, const void* b) {
  switch (type) {
    case bftSignedInt16:
      return CompareAs<int16_t>(a, b);
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return CompareAs<int32_t>(a, b);
    case bftSignedInt64:
      return CompareAs<int64_t>(a, b);
    case bftUnsignedInt8:
      return CompareAs<uint8_t>(a, b);
    case bftUnsignedInt16:
      return CompareAs<uint16_t>(a, b);
    case bftUnsignedInt32:
      return CompareAs<uint32_t>(a, b);
    case bftDouble:
      return CompareAs<double>(a, b);
    default:
      return 2;
  }
}

// Both sides are read with one width, so the types must be identical: an int16 5 against an int32
// 5 gives 2 and is left to the general comparison.
int QuickCompare(const TNVLVariant& a, const TNVLVariant& b) {
  if (a.DataType() != b.DataType() || a.GetIsNull() || b.GetIsNull()) return 2;
  return CompareRaw(a.DataType(), a.Data(), b.Data());
}

// The record starts with a bitmap, one bit per field, lowest bit first, where a set bit means
// NULL. Field 10 is found in byte 1, bit 2.
bool IsNullBit(int32_t fieldNo, const uint8_t* buffer) { return (buffer[fieldNo / 8] >> (fieldNo % 8) & 1) != 0; }
}  // namespace

// ---------------------------------------------------------------------------
// Logical node
// ---------------------------------------------------------------------------

TNVLVariant& TNVLExprNodeBoolean::GetDataValue() {
  // AND and OR return before PrepareValue is reached, so FValue usually still holds the previous
  // Boolean and StoreBoolean can overwrite it in place.
  if (FOperator == doAND || FOperator == doOR) {
    // AND: FALSE decides, else NULL when an operand is NULL; OR alike with TRUE.
    const bool decider = FOperator == doOR;
    bool sawNull = false;
    bool decided = false;
    for (auto& child : FChildren) {
      const TNVLVariant& v = child->GetDataValue();
      // A NULL does not end the loop, because a later operand may still decide: NULL AND FALSE is
      // FALSE, while NULL AND TRUE stays NULL.
      if (v.GetIsNull()) {
        sawNull = true;
      } else if (IsTrue(v) == decider) {
        decided = true;
        break;
      }
    }
    // With no decider and no NULL seen, the result is the opposite of the decider: TRUE for AND,
    // FALSE for OR.
    if (!decided && sawNull)
      FValue.SetNull();
    else
      StoreBoolean(FValue, decided ? decider : !decider);
    return FValue;
  }
  // The result starts as NULL, and bIn, Between and Like return without calling SetResult when an
  // operand they need is NULL. That early return is how NULL reaches the caller.
  PrepareValue(bftLogical);
  FValue.SetNull();
  switch (FOperator) {
    case doNOT: {
      FOperandValue.Assign(Child(0)->GetDataValue(), false);
      if (!FOperandValue.GetIsNull()) SetResult(!IsTrue(FOperandValue));
      break;
    }

    case doEXISTS:
      SetResult(SubqueryOperand(0)->Exists());
      break;
    case doIN:
    case doNOTIN:
      bIn();
      if (FOperator == doNOTIN) NegateResult();
      break;
    case doBETWEEN:
    case doNOTBETWEEN:
      Between();
      if (FOperator == doNOTBETWEEN) NegateResult();
      break;
    case doLIKE:
    case doNOTLIKE:
      Like();
      if (FOperator == doNOTLIKE) NegateResult();
      break;
    case doISNULL:
      // Tests the operand's NULL state and not its value, so the answer is TRUE or FALSE even for
      // a NULL operand.
      SetResult(Child(0)->GetDataValue().GetIsNull());
      break;
    case doISNOTNULL:
      SetResult(!Child(0)->GetDataValue().GetIsNull());
      break;
    default:
      RaiseUnknownOperator(30116);
  }
  return FValue;
}

// A child of another kind raises an error here, so the EXISTS branch can use the returned pointer
// without a check. The node stays owned by the child list.
TNVLExprNodeSubquery* TNVLExprNodeBoolean::SubqueryOperand(int32_t index) const {
  auto* sub = dynamic_cast<TNVLExprNodeSubquery*>(Child(index));
  if (!sub) RaiseUnknownOperator(30116);
  return sub;
}

// Child 0 is the value looked for, the rest is the list. A lone subquery on the right that is not
// limited to one row searches its own rows; a one-row subquery is evaluated like an ordinary list
// element.
void TNVLExprNodeBoolean::bIn() {
  FTemp1.Assign(Child(0)->GetDataValue(), true);
  if (ChildCount() == 2)
    if (auto* sub = dynamic_cast<TNVLExprNodeSubquery*>(Child(1)); sub && !sub->OneRow()) {
      // Also for a NULL value: the subquery's search decides.
      SetResult(sub->IsValueIn(FTemp1));
      return;
    }
  if (FTemp1.GetIsNull()) return;
  SetResult(false);
  for (int32_t i = 1; i < ChildCount(); ++i) {
    FTemp2.Assign(Child(i)->GetDataValue(), true);
    // The first equal element ends the search and later ones are not evaluated: 3 IN (1, 3, 7)
    // stops before 7.
    if (FTemp1.Compare(FTemp2, true, true, false) == cmprEqual) {
      SetResult(true);
      return;
    }
  }
}

// Both bounds are inclusive and are not swapped when reversed: 5 BETWEEN 5 AND 9 is TRUE, 5
// BETWEEN 9 AND 1 is FALSE.
void TNVLExprNodeBoolean::Between() {
  FTemp1.Assign(Child(0)->GetDataValue(), true);
  FTemp2.Assign(Child(1)->GetDataValue(), true);
  FTemp3.Assign(Child(2)->GetDataValue(), true);
  if (FTemp1.GetIsNull() || FTemp2.GetIsNull() || FTemp3.GetIsNull()) return;
  const TNVLCompareResult low = FTemp1.Compare(FTemp2, true, true, false);
  const TNVLCompareResult high = FTemp1.Compare(FTemp3, true, true, false);
  SetResult((low == cmprEqual || low == cmprGreater) && (high == cmprEqual || high == cmprLower));
}

void TNVLExprNodeBoolean::Like() {
  FTemp1.Assign(Child(0)->GetDataValue(), true);
  FTemp2.Assign(Child(1)->GetDataValue(), true);
  if (FTemp1.GetIsNull() || FTemp2.GetIsNull()) return;
  // One common type picks the character width for both sides, so value and pattern reach the
  // matcher in the same form. The NULL test comes first, so a NULL operand gives NULL even where
  // the types would raise the error below.
  const TNVLBaseFieldType common = GetCommonDataType(FTemp1.DataType(), FTemp2.DataType(), false);
  if (!IsStringFieldType(common))
    throw ENVLException(30120, "Not string argument in function '%s'", {std::string("LIKE")});
  if (IsWideStringFieldType(common)) {
    const std::u16string value = ValueWideText(FTemp1);
    const std::u16string pattern = ValueWideText(FTemp2);
    SetResult(IsWideStrMatchPattern(value.c_str(), pattern.c_str(), FCaseInsensitive));
  } else {
    const std::string value = ValueText(FTemp1);
    const std::string pattern = ValueText(FTemp2);
    SetResult(IsStrMatchPattern(value.c_str(), pattern.c_str(), FCaseInsensitive));
  }
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

TNVLExprNodeComparison::TNVLExprNodeComparison(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> left,
                                               std::unique_ptr<TNVLExprNode> right, bool rawNullResult,
                                               bool caseInsensitive, bool partialCompare)
    : TNVLExprNode(op, std::move(left), std::move(right), caseInsensitive, partialCompare),
      FRawNullResult(rawNullResult) {
  FValue.Clear(bftLogical);
}

TNVLExprNodeComparison::TNVLExprNodeComparison(TNVLDataOperator op, TNVLQuantifier quantifier,
                                               std::unique_ptr<TNVLExprNode> left, std::unique_ptr<TNVLExprNode> right,
                                               bool rawNullResult, bool caseInsensitive, bool partialCompare)
    : TNVLExprNodeComparison(op, std::move(left), std::move(right), rawNullResult, caseInsensitive, partialCompare) {
  // Assigned in the body because a delegating constructor cannot also initialise members in its
  // list.
  FQuantifier = quantifier;
}

// Prepares the direct buffer comparison for a column against a constant. It must run after the
// column is bound, as TNVLSQLExpression::AssignAO does, since it relies on the field number and
// type.
void TNVLExprNodeComparison::PatchWideStrings() {
  TNVLExprNode::PatchWideStrings();
  // Dropped first, so that a rebinding which no longer qualifies cannot go on using the earlier
  // field and type.
  FBufferField = nullptr;
  TNVLExprNodeField* field = nullptr;
  TNVLExprNodeConst* constant = nullptr;
  for (auto& child : FChildren) {
    if (auto* f = dynamic_cast<TNVLExprNodeField*>(child.get())) field = f;
    if (auto* c = dynamic_cast<TNVLExprNodeConst*>(child.get())) constant = c;
  }
  if (!field || !constant || field->FieldNo() < 0) return;
  const TNVLBaseFieldType fieldType = field->BaseFieldType();
  // A wide constant against a narrow string column is converted once here, and later evaluations
  // then find both sides narrow.
  if (IsStringFieldType(fieldType) && !IsWideStringFieldType(fieldType) &&
      constant->Holder().IsWideStringDataType())
    constant->Holder().Cast(bftVarchar);
  const TNVLVariant& c = constant->Holder();
  if (FQuantifier == qUNDEFINED && !c.GetIsNull() && c.DataType() == fieldType && FChildren.size() == 2) {
    if (CompareRaw(fieldType, c.Data(), c.Data()) == 0) {  // a type compared directly (and no NaN)
      FBufferField = field;
      FBufferConst = constant;
      FBufferType = fieldType;
      FBufferFieldLeft = Child(0) == field;
    }
  }
}

// Expects -1, 0 or 1 for left against right. The "undecided" 2 must not get here, as it would pass
// for "greater".
bool TNVLExprNodeComparison::Decide(int c) const {
  switch (FOperator) {
    case doEQ:
      return c == 0;
    case doNE:
      return c != 0;
    case doGT:
      return c > 0;
    case doLT:
      return c < 0;
    case doGE:
      return c >= 0;
    case doLE:
      return c <= 0;
    default:
      RaiseUnknownOperator(30117);
  }
}

// Returns whether the comparison was decided; when it returns false, `result` is untouched and
// GetDataValue goes on to the general path. Type, buffer and constant are checked on every call,
// since each may have changed after PatchWideStrings ran.
bool TNVLExprNodeComparison::TryBufferCompare(bool& result) {
  if (!FBufferField || FBufferField->BaseFieldType() != FBufferType) return false;
  const uint8_t* record = FBufferField->RecordBuffer();
  const TNVLVariant& c = FBufferConst->Holder();
  if (!record || c.GetIsNull() || c.DataType() != FBufferType) return false;
  int order;
  if (IsNullBit(FBufferField->FieldNo(), record)) {
    // A NULL column: FALSE in raw-NULL mode, else below every value.
    if (FRawNullResult) {
      result = false;
      return true;
    }
    order = -1;
  } else {
    order = CompareRaw(FBufferType, record + FBufferField->FieldOffset(), c.Data());
    if (order == 2) return false;
  }
  // `order` is column against constant, so it is negated when the constant is on the left. For 5 <
  // col with col = 8, order is 1, becomes -1, and doLT holds.
  result = Decide(FBufferFieldLeft ? order : -order);
  return true;
}

// Tries the cheapest way first: record buffer, then equal simple types, then the general
// comparison. Each path stores a Boolean, so a comparison yields TRUE or FALSE and never NULL.
TNVLVariant& TNVLExprNodeComparison::GetDataValue() {
  if (FQuantifier != qUNDEFINED) {
    auto* sub = dynamic_cast<TNVLExprNodeSubquery*>(Child(1));
    if (!sub) RaiseUnknownOperator(30117);
    FQuantifiedValue.Assign(Child(0)->GetDataValue(), true);
    StoreBoolean(FValue, sub->QuantifiedCompare(FOperator, FQuantifier, FQuantifiedValue));
    return FValue;
  }
  bool fast;
  if (TryBufferCompare(fast)) {
    StoreBoolean(FValue, fast);
    return FValue;
  }
  const TNVLVariant& left = Child(0)->GetDataValue();
  const TNVLVariant& right = Child(1)->GetDataValue();
  // Strings always come back as 2 from here, so the prefix and case rules below are not bypassed.
  if (const int quick = QuickCompare(left, right); quick != 2) {
    StoreBoolean(FValue, Decide(quick));
    return FValue;
  }
  bool partial = FPartialCompare;
  // A prefix comparison: a value shorter than the constant's prefix never
  // equals it ('Sm*' does not match "S"), so it compares in full.
  if (partial && !left.GetIsNull() && !right.GetIsNull()) {
    // The constant side is taken as the prefix; if neither side is constant, the right one is.
    // With prefix "Sm", the value "Smith" (5 against 2) stays partial.
    const bool leftConst = dynamic_cast<TNVLExprNodeConst*>(Child(0)) != nullptr;
    const TNVLVariant& value = leftConst ? right : left;
    const TNVLVariant& prefix = leftConst ? left : right;
    if (value.StrLen() < prefix.StrLen()) partial = false;
  }
  const TNVLCompareResult c = left.Compare(right, FRawNullResult, FCaseInsensitive, partial);
  bool result;
  switch (FOperator) {
    case doEQ:
      result = c == cmprEqual;
      break;
    case doNE:
      // In raw-NULL mode an outcome other than lower, equal or greater must give FALSE, which a
      // plain "not equal" would turn into TRUE. This agrees with TryBufferCompare, where a NULL
      // column is FALSE for all operators.
      result = FRawNullResult ? (c == cmprLower || c == cmprGreater) : c != cmprEqual;
      break;
    case doGT:
      result = c == cmprGreater;
      break;
    case doLT:
      result = c == cmprLower;
      break;
    case doGE:
      result = c == cmprEqual || c == cmprGreater;
      break;
    case doLE:
      result = c == cmprEqual || c == cmprLower;
      break;
    default:
      RaiseUnknownOperator(30117);
  }
  StoreBoolean(FValue, result);
  return FValue;
}

}  // namespace nvl
