// Unit NVLBaseEngine: the engine-neutral database and table layer.
//
// This section holds the field routines that fix the field buffer format shared
// with the data sets, and the process-wide design-mode flag.
#pragma once

#include <atomic>
#include <cstdint>

namespace nvl {

class TNVLFieldDefs;

// ===========================================================================
// Field access in the data-set field format and the design-mode flag
// ===========================================================================

// Set by a data-set component created by an owner in design state; the engine
// only reads it.
extern std::atomic<bool> IsDesignMode;

// Field `fieldNo` of the memory record buffer `recordBuffer` (laid out by
// `fieldDefs`). False when the field is NULL. Otherwise true, and when `buffer` is
// given the value is copied in the data-set format: aftShortint as a signed
// 16-bit value, aftCardinal as 8 bytes (the 4 bytes and 4 zero bytes), aftSingle
// and aftExtended as an 8-byte double; BLOB fields copy nothing; every other type
// its MemoryDataSize bytes. `fieldNo` not below the field count raises 10000, a
// missing record buffer 10003, a failure while copying 10002.
bool GetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, void* buffer, const uint8_t* recordBuffer);

// The inverse: no `buffer`, or a string (wide string) whose first character
// (unit) is zero, makes the field NULL (an empty string is NULL). Otherwise the
// null flag is cleared and the value stored: aftShortint takes the low byte of a
// 16-bit value, aftCardinal the first 4 bytes, aftSingle and aftExtended convert
// from a double, other types copy MemoryDataSize bytes. 10004 for a bad number.
void SetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, const void* buffer, uint8_t* recordBuffer);

// ===========================================================================
// End of field access and the design-mode flag
// ===========================================================================

}  // namespace nvl
