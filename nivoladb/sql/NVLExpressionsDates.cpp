// Date function nodes: SYSDATE, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING and
// EXTRACT.

#include <cstdint>
#include <string>

#include "nivoladb/sql/NVLDateFormat.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/DateUtils.h"

namespace nvl {

// Evaluates the date operators of an expression tree: reading the clock, converting between text
// and dates by a format, and taking one part out of a date or time. The constructor used decides
// what a node carries: nothing extra, a formatter, or the part to extract. GetDataValue switches
// on FOperator and leaves the result in FValue, returned by reference. GetDataType and GetDataSize
// answer from the operator and the formatter alone, without evaluating the operand.
TNVLExprNodeDateFunction::TNVLExprNodeDateFunction(TNVLDataOperator op) : TNVLExprNode(op, true, false) {}

// Builds the formatter once for the life of the node. ToDate, ToString, GetDataType for doTODATE
// and GetDataSize for doTOSTRING use FFormater without testing it, so nodes with those two
// operators have to be created here.
TNVLExprNodeDateFunction::TNVLExprNodeDateFunction(TNVLDataOperator op, std::unique_ptr<TNVLExprNode> node,
                                                   const std::string& format)
    : TNVLExprNode(op, std::move(node), true, false), FFormater(std::make_unique<TDateFormater>(format)) {}

// The constructor for doEXTRACT: it sets FExtractField, which Extract switches on, and makes the
// operand child 0.
TNVLExprNodeDateFunction::TNVLExprNodeDateFunction(TNVLDataOperator op, TNVLDateTimeExtractField extractField,
                                                   std::unique_ptr<TNVLExprNode> node)
    : TNVLExprNode(op, std::move(node), true, false), FExtractField(extractField) {}

// Defined here, where TDateFormater is a complete type, because destroying the owned formatter
// requires its full definition.
TNVLExprNodeDateFunction::~TNVLExprNodeDateFunction() = default;

// The clock is read anew at each evaluation, so two evaluations of the same SYSDATE node can give
// different values.
TNVLVariant& TNVLExprNodeDateFunction::GetDataValue() {
  switch (FOperator) {
    case doSYSDATE:
      PrepareValue(bftDateTime);
      FValue.SetDataAsTDateTime(vcl::Now());
      break;
    case doCURRENT_DATE:
      PrepareValue(bftDate);
      FValue.SetDataAsTDate(vcl::Date());
      break;
    case doCURRENT_TIME:
      PrepareValue(bftTime);
      FValue.SetDataAsTTime(vcl::Time());
      break;
    case doTODATE:
      ToDate();
      break;
    case doTOSTRING:
      ToString();
      break;
    case doEXTRACT:
      Extract();
      break;
    default:
      RaiseUnknownOperator(30130);
  }
  return FValue;
}

TNVLAdvancedFieldType TNVLExprNodeDateFunction::GetDataType() {
  switch (FOperator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doTODATE:
      // The type of TODATE depends on its format, and ToDate asks the formatter the same question
      // when it stores the value, so the two agree.
      return FFormater->GetDataType();
    case doTOSTRING:
      return aftString;
    case doEXTRACT:
      return aftWord;
    default:
      RaiseUnknownOperator(30287);
  }
}

int32_t TNVLExprNodeDateFunction::GetDataSize() {
  return FOperator == doTOSTRING ? FFormater->GetStringMaxSize() : 0;
}

void TNVLExprNodeDateFunction::ToDate() {
  // NULL is set first, so the early return for a NULL operand already has its result in place.
  FValue.SetNull();
  TNVLVariant text;
  text.Assign(FChildren[0]->GetDataValue(), true);
  if (text.GetIsNull()) return;
  const vcl::TDateTime value = FFormater->ToDate(text.GetDataAsString());
  // The value is stored in the type the format declares: a time-only format
  // gives a time (midnight included), a date-only format a date.
  switch (FFormater->GetDataType()) {
    case aftTime:
      PrepareValue(bftTime);
      FValue.SetDataAsTTime(value);
      break;
    case aftDate:
      PrepareValue(bftDate);
      FValue.SetDataAsTDate(value);
      break;
    // Takes the formats with both a date and a time, and whatever other type the formatter
    // reports.
    default:
      PrepareValue(bftDateTime);
      FValue.SetDataAsTDateTime(value);
      break;
  }
}

void TNVLExprNodeDateFunction::ToString() {
  FValue.SetNull();
  const TNVLVariant& operand = FChildren[0]->GetDataValue();
  if (operand.GetIsNull()) return;
  // A time value has no date to convert; it is written as that time of the zero
  // date.
  const vcl::TDateTime value =
      operand.DataType() == bftTime ? operand.GetDataAsTTime() : operand.GetDataAsTDateTime();
  // The text is built before FValue is prepared, so an error while formatting leaves the NULL set
  // above.
  const std::string text = FFormater->ToString(value);
  PrepareValue(bftVarchar);
  FValue.SetDataAsString(text);
}

void TNVLExprNodeDateFunction::Extract() {
  FValue.SetNull();
  const TNVLVariant& operand = FChildren[0]->GetDataValue();
  if (operand.GetIsNull()) return;
  uint16_t year, month, day, hour, minute, second, msec;
  uint16_t part = 0;
  // Decodes only the half of the value that the part belongs to; the variables of the other half
  // stay unset and are not read.
  switch (FExtractField) {
    case dtefHour:
    case dtefMinute:
    case dtefSecond:
      vcl::DecodeTime(operand.GetDataAsTTime(), hour, minute, second, msec);
      // For a time of 14:35:20 DecodeTime gives 14, 35 and 20, and the minute part selects 35.
      part = FExtractField == dtefHour ? hour : (FExtractField == dtefMinute ? minute : second);
      break;
    case dtefYear:
    case dtefMonth:
    case dtefDay:
      vcl::DecodeDate(operand.GetDataAsTDate(), year, month, day);
      part = FExtractField == dtefYear ? year : (FExtractField == dtefMonth ? month : day);
      break;
  }
  // An unsigned 16-bit value matches the aftWord that GetDataType reports for doEXTRACT.
  PrepareValue(bftUnsignedInt16);
  FValue.SetDataAsUnsignedInt16(part);
}

}  // namespace nvl
