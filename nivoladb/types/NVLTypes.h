// Core types of the engine shared by every layer.
//
// This header is shared by several groups of declarations; each group keeps to
// its own delimited section.
#pragma once

#include <cstdint>

namespace nvl {

// ===========================================================================
// Field types and the stored date-time
// ===========================================================================

// Storage type of a value: how its bytes are laid out in a record buffer and in
// a value holder. One byte; the ordinals are stored in table metadata.
enum TNVLBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar,           // 8-bit text, zero-terminated
  bftWideChar,       // UTF-16 text, zero-terminated
  bftVarchar,        // 8-bit text, zero-terminated
  bftWideVarchar,    // UTF-16 text, zero-terminated
  bftSignedInt8,
  bftSignedInt16,
  bftSignedInt32,
  bftSignedInt64,
  bftUnsignedInt8,
  bftUnsignedInt16,
  bftUnsignedInt32,
  bftSingle,
  bftDouble,
  bftExtended,       // x87 80-bit extended, 10 bytes
  bftDate,           // int32 engine day number
  bftTime,           // int32 milliseconds since midnight
  bftDateTime,       // TNVLDateTime
  bftBlob,
  bftClob,           // 8-bit text large object
  bftWideClob,       // UTF-16 text large object
  bftLogical,        // 16-bit boolean: 0 false, anything else true (written as 0xFFFF)
  bftCurrency,       // IEEE double
  bftBytes,          // fixed-length bytes
  bftVarBytes,       // variable-length bytes
  bftBFile,          // reserved: no size, no SQL name
};

// Declared type of a column. One byte; the ordinals are stored in table metadata.
enum TNVLAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar,
  aftString,
  aftWideChar,
  aftWideString,
  aftShortint,
  aftSmallint,
  aftInteger,
  aftLargeint,
  aftByte,
  aftWord,
  aftCardinal,
  aftAutoInc,
  aftAutoIncShortint,
  aftAutoIncSmallint,
  aftAutoIncInteger,
  aftAutoIncLargeint,
  aftAutoIncByte,
  aftAutoIncWord,
  aftAutoIncCardinal,
  aftSingle,
  aftDouble,
  aftExtended,
  aftBoolean,
  aftCurrency,
  aftDate,
  aftTime,
  aftDateTime,
  aftTimeStamp,
  aftBytes,
  aftVarBytes,
  aftBlob,
  aftGraphic,
  aftMemo,
  aftFormattedMemo,
  aftWideMemo,
  aftGuid,
};

static_assert(bftBFile == 25 && aftGuid == 36);

// The stored form of a date-time, 8 bytes: the engine day number (0001-01-01 is
// day 1) at offset 0, then milliseconds since midnight at offset 4. A value
// converted from a negative platform date-time carries the sign in both fields.
struct TNVLDateTime {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TNVLDateTime) == 8);

// ===========================================================================
// End of field types and the stored date-time
// ===========================================================================

}  // namespace nvl
