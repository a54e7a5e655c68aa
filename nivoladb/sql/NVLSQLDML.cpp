#include "nivoladb/sql/NVLSQLDML.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/db/DB.h"

namespace nvl {

namespace {

// The engine definition of the column behind a data-set field; null when the
// field does not belong to an open engine data set.
const TNVLFieldDef* ColumnOf(const vcl::TField* field) {
  auto* dataSet = dynamic_cast<TNVLDataSet*>(field->DataSet());
  if (!dataSet || !dataSet->Handle() || !dataSet->Handle()->FieldDefs) return nullptr;
  const TNVLFieldDefs& defs = *dataSet->Handle()->FieldDefs;
  const int32_t index = field->FieldNo() - 1;
  if (index < 0 || index >= defs.GetCount()) return nullptr;
  return defs.GetDef(index);
}

bool IntegerRange(TNVLBaseFieldType type, int64_t& low, int64_t& high) {
  switch (type) {
    case bftSignedInt8: low = INT8_MIN, high = INT8_MAX; return true;
    case bftSignedInt16: low = INT16_MIN, high = INT16_MAX; return true;
    case bftSignedInt32: low = INT32_MIN, high = INT32_MAX; return true;
    case bftSignedInt64: low = INT64_MIN, high = INT64_MAX; return true;
    case bftUnsignedInt8: low = 0, high = UINT8_MAX; return true;
    case bftUnsignedInt16: low = 0, high = UINT16_MAX; return true;
    case bftUnsignedInt32: low = 0, high = UINT32_MAX; return true;
    default: return false;
  }
}

[[noreturn]] void RaiseOutOfRange(const std::string& shown, const vcl::TField* field) {
  throw ENVLException(30730, "Value %s is out of range for field '%s'", {shown, field->FieldName});
}

// The value as a 64-bit integer inside [low, high]; text converts through the
// engine's own conversion, a fraction goes the engine's way.
int64_t CheckedInteger(const TNVLVariant& value, const vcl::TField* field, int64_t low, int64_t high) {
  const TNVLBaseFieldType type = value.DataType();
  int64_t result = 0;
  if (type == bftSingle || type == bftDouble || type == bftExtended || type == bftCurrency) {
    const double d = value.GetDataAsDouble();
    // The largest doubles a 64-bit integer holds lie strictly inside +-2^63.
    if (!std::isfinite(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0)
      RaiseOutOfRange(ValueText(value), field);
    result = value.GetDataAsSignedInt64();
  } else if (type == bftUnsignedInt32 || type == bftUnsignedInt16 || type == bftUnsignedInt8 ||
             type == bftSignedInt8 || type == bftSignedInt16 || type == bftSignedInt32 || type == bftSignedInt64) {
    result = value.GetDataAsSignedInt64();
  } else {
    TNVLVariant copy;
    copy.Assign(value, true);
    copy.Cast(bftSignedInt64);
    result = copy.GetDataAsSignedInt64();
  }
  if (result < low || result > high) RaiseOutOfRange(std::to_string(result), field);
  return result;
}

// A copy of the value in storage type `type`; the engine's conversion errors
// pass through.
void Converted(const TNVLVariant& value, TNVLBaseFieldType type, TNVLVariant& copy) {
  copy.Assign(value, true);
  if (copy.DataType() != type) copy.Cast(type);
}

std::string WideBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t ch : text) {
    bytes.push_back(static_cast<char>(ch & 0xFF));
    bytes.push_back(static_cast<char>(ch >> 8));
  }
  return bytes;
}

}  // namespace

void SetNVLVariantIntoField(const TNVLVariant* value, vcl::TField* field) {
  if (!value) throw ENVLException(30359, "Value is Null");
  if (value->GetIsNull()) {
    field->Clear();
    return;
  }
  const TNVLFieldDef* column = ColumnOf(field);
  const TNVLBaseFieldType storage = column ? column->BaseFieldType : bftUnknown;
  TNVLVariant copy;
  switch (field->DataType()) {
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftAutoInc:
    case vcl::ftLargeint: {
      int64_t low = INT64_MIN, high = INT64_MAX;
      if (!IntegerRange(storage, low, high) && field->DataType() != vcl::ftLargeint) {
        low = field->DataType() == vcl::ftWord ? 0 : field->DataType() == vcl::ftSmallint ? INT16_MIN : INT32_MIN;
        high = field->DataType() == vcl::ftWord ? UINT16_MAX
               : field->DataType() == vcl::ftSmallint ? INT16_MAX
                                                      : INT32_MAX;
      }
      field->SetAsLargeInt(CheckedInteger(*value, field, low, high));
      return;
    }
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftBCD:
      Converted(*value, bftDouble, copy);
      field->SetAsFloat(copy.GetDataAsDouble());
      return;
    case vcl::ftBoolean:
      Converted(*value, bftLogical, copy);
      field->SetAsBoolean(copy.GetDataAsBoolean());
      return;
    case vcl::ftDate:
      Converted(*value, bftDate, copy);
      field->SetAsDateTime(copy.GetDataAsTDate());
      return;
    case vcl::ftTime:
      Converted(*value, bftTime, copy);
      field->SetAsDateTime(copy.GetDataAsTTime());
      return;
    case vcl::ftDateTime:
    case vcl::ftTimeStamp:
      Converted(*value, bftDateTime, copy);
      field->SetAsDateTime(copy.GetDataAsTDateTime());
      return;
    case vcl::ftMemo:
    case vcl::ftFmtMemo:
    case vcl::ftBlob:
    case vcl::ftGraphic:
      if (storage == bftWideClob) {
        field->SetAsString(WideBytes(ValueWideText(*value)));
      } else if (storage == bftClob || field->DataType() == vcl::ftMemo || field->DataType() == vcl::ftFmtMemo ||
                 value->IsStringDataType()) {
        field->SetAsString(ValueText(*value));
      } else {
        field->SetAsString(std::string(static_cast<const char*>(value->Data()),
                                       static_cast<size_t>(value->DataSize())));
      }
      return;
    default:
      field->SetAsVariant(value->GetDataAsVariant());
      return;
  }
}

}  // namespace nvl
