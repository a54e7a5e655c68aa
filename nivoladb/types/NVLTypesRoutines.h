// The engine's date and time encoding, the ISO date and time parsers, the
// in-memory size of a value of each storage type, and the allocation of value
// buffers.
//
// Engine date: int32 day number, 0001-01-01 = day 1, i.e. the whole days of the
// platform date-time plus 693594. Engine time: int32 milliseconds since midnight.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/DateUtils.h"
#include "nivoladb/types/NVLTypes.h"

namespace nvl {

constexpr int32_t kNVLDateDelta = 693594;

// d - 693594 as a platform date; EIntOverflow below -2146790054 (DATE_IS_NULL
// among them), so callers test for a NULL date first.
vcl::TDateTime NVLDateToDate(int32_t date);
// Whole days of x (truncated toward zero) plus 693594, keeping the low 32 bits;
// EInvalidOp for NaN, infinities and values outside int64.
int32_t DateToNVLDate(vcl::TDateTime x);
// The fractional part of time / 86400000 (so 86400000 gives 0).
vcl::TDateTime NVLTimeToTime(int32_t time);
// The fractional part of x (with the sign of x) in milliseconds, halves to even;
// a value within half a millisecond of a whole day gives +-86400000.
int32_t TimeToNVLTime(vcl::TDateTime x);
vcl::TDateTime NVLDateTimeToDateTime(const TNVLDateTime& value);
// As (DateToNVLDate(x), TimeToNVLTime(x)), except that a time rounded to a whole
// day moves into the neighbouring day with time 0, so the pair reads back as the
// nearest millisecond instead of almost a day early.
TNVLDateTime DateTimeToNVLDateTime(vcl::TDateTime x);

// "YYYY-MM-DD", "HH:MM:SS" and "YYYY-MM-DD HH:MM:SS". Each field must have exactly
// its number of digits; every separator is one arbitrary non-digit character, and
// one arbitrary character may follow the last field. False when malformed; a
// well-formed field out of range (month 13, hour 25) raises EConvertError from
// the platform's encoding. Milliseconds are 0.
bool ISODateStrToDate(std::string_view text, vcl::TDateTime& date);
bool ISOTimeStrToTime(std::string_view text, vcl::TDateTime& time);
bool ISOTimeStampStrToDateTime(std::string_view text, vcl::TDateTime& dateTime);

// Bytes a value of the storage type takes in memory. `size` is the declared size
// in characters (string types) or bytes (bftBytes, bftVarBytes) and is ignored by
// the other types. Raises 30050 for bftUnknown and bftBFile.
int32_t GetDataSizeInMemory(TNVLBaseFieldType type, int32_t size);
// The same for a given value: string types measure the zero-terminated text at
// `data` (8-bit bytes or UTF-16 units); every other type takes size 0, so the
// byte types give 0.
int32_t GetDataSizeInMemory(TNVLBaseFieldType type, const void* data);

// Allocates a block from MemoryManager and copies a value into it. For the string
// types `data` points to a pointer to zero-terminated text (8-bit or UTF-16; a
// null pointer is empty text) and the text is copied with its terminator; for
// every other type `data` points to the value itself, GetDataSizeInMemory(type, 0)
// bytes. A type of size 0 (the byte types) leaves newData null and size 0. Raises
// 30050 for a type without a size, 30054 when a fixed-size value has no source,
// and the memory manager's error when the block cannot be had.
void AllocMemAndSetData(TNVLBaseFieldType type, const void* data, void*& newData, int32_t& size);

}  // namespace nvl
