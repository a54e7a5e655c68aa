// Unit NVLSQLDML: the data-changing statements INSERT, UPDATE and DELETE, and
// the routine through which they store engine values into data-set fields.
#pragma once

#include "nivoladb/types/NVLVariant.h"

namespace vcl {
class TField;
}

namespace nvl {

// Stores an engine value into a field of a data set in insert or edit state.
// A missing value raises 30359 "Value is Null"; a NULL value clears the field.
// The value is first converted into the column's storage type, so text that is
// no value of that type raises the engine's conversion error (30051 / 30052).
// An integer column refuses a value outside the range of its own storage type
// (a BYTE column 0 to 255, say) with 30730 instead of storing it wrapped. A
// CLOB column takes the text of any value; a BLOB column takes the text of a
// string value and the bytes of any other value.
void SetNVLVariantIntoField(const TNVLVariant* value, vcl::TField* field);

}  // namespace nvl
