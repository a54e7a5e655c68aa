// The SQL type-name table that ties SQL names, declared types, storage types and
// the data-set framework's field types together, and the lookups and type
// predicates built on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DB.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

struct TSQLFieldType {
  std::string_view Name;  // upper case
  TNVLAdvancedFieldType AdvancedType;
  TNVLBaseFieldType BaseType;
  vcl::TFieldType FieldType;
};

// Row n of the table is element n - 1. Every lookup scans from the first row and
// takes the first match, so a type named by several rows has one preferred row;
// the order of the rows is therefore part of the contract.
extern const std::array<TSQLFieldType, 60> SQLFieldTypes;

// Lookups by the first matching row.
TNVLBaseFieldType AdvancedFieldTypeToBaseFieldType(TNVLAdvancedFieldType type);  // bftUnknown when none
TNVLAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TNVLBaseFieldType type);  // aftUnknown when none
// Raises 30289 "Unknown DataType: '<ordinal>'" for a field type without a row.
TNVLAdvancedFieldType FieldTypeToNVLAdvFieldType(vcl::TFieldType type);
vcl::TFieldType NVLAdvFieldTypeToFieldType(TNVLAdvancedFieldType type);  // ftUnknown when none
// SQL names; "Unknown" when the type has no row.
std::string AftToStr(TNVLAdvancedFieldType type);
std::string BftToStr(TNVLBaseFieldType type);
std::string FtToStr(vcl::TFieldType type);
// The declared type of the first row whose name equals `name` with ASCII letters
// upper-cased; aftUnknown when none.
TNVLAdvancedFieldType StrToAft(std::string_view name);

// Type predicates.
bool IsStringFieldType(TNVLBaseFieldType type);
bool IsStringFieldType(TNVLAdvancedFieldType type);  // includes aftGuid
bool IsWideStringFieldType(TNVLBaseFieldType type);
bool IsWideStringFieldType(TNVLAdvancedFieldType type);
bool IsBLOBFieldType(TNVLBaseFieldType type);
bool IsBLOBFieldType(TNVLAdvancedFieldType type);
bool IsBytesFieldType(TNVLBaseFieldType type);
bool IsBytesFieldType(TNVLAdvancedFieldType type);
bool IsAutoincFieldType(TNVLAdvancedFieldType type);
bool IsNumericFieldType(TNVLBaseFieldType type);      // integers, reals and currency; not logical
bool IsNumericFieldType(TNVLAdvancedFieldType type);  // by its storage type
bool IsDateTimeFieldType(TNVLBaseFieldType type);
bool IsDateTimeFieldType(TNVLAdvancedFieldType type);  // by its storage type
// Declared types that take a size: the string types and the two byte types.
bool IsSizebleFieldType(TNVLAdvancedFieldType type);
// Declared types a value can be converted to and from.
bool IsConvertableFieldType(TNVLAdvancedFieldType type);

// SQL LIKE on NUL-terminated text (a missing pointer is the empty text): '%'
// matches any run of characters, the empty run included; '_' matches exactly one
// character; any other pattern character matches one text character that the
// collation (vcl::CompareStringA / nvl::CompareStringW, ignoring case when asked)
// finds equal to it. There is no escape character. The 8-bit form steps by byte,
// the wide form by UTF-16 unit, so a character outside the basic plane is matched
// as two units. Each '%' tries every non-empty suffix of the remaining text, so
// the time grows with the text length to the power of the number of '%' signs;
// the depth of that search is kept on the heap, not the machine stack.
bool IsStrMatchPattern(const char* Str, const char* Pattern, bool IgnoreCase);
bool IsWideStrMatchPattern(const char16_t* Str, const char16_t* Pattern, bool IgnoreCase);

// Copies the current value of one field into another, by their types:
//  1. a VarBytes source: its bytes (read as a variant) go to the destination in
//     the non-native form when it is a VarBytes field too, otherwise as its value;
//  2. a Largeint source: AsLargeInt;
//  3. two BLOB fields: the source stream is copied into a write stream of the
//     destination, skipping the 8-byte graphic header (uint16 1, uint16 0x0100,
//     uint32 = stream size - 8) when the source begins with one;
//  4. a WideString source and a BLOB destination: the UTF-16 units, 2 bytes
//     each, little-endian, without a terminator;
//  5. a BLOB source and a WideString destination: the stream read as UTF-16
//     text of (size div 2) units;
//  6. otherwise Dest.Assign(Source).
void AssignField(vcl::TField& Source, vcl::TField& Dest);

}  // namespace nvl
