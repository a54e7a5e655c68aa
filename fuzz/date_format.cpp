// Reads arbitrary text by an arbitrary date format (the input split at its first
// line feed): the result is a date-time, a conversion error or the AM/PM error,
// and a date-time written by the format stays within the width it reports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nivoladb/sql/NVLDateFormat.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string format = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
  const nvl::TDateFormater f(format);
  try {
    const vcl::TDateTime value = f.ToDate(text);
    if (f.ToString(value).size() > static_cast<size_t>(f.GetStringMaxSize())) __builtin_trap();
  } catch (const vcl::EConvertError&) {
  } catch (const nvl::ENVLException& e) {
    if (e.NativeError() != 30129) __builtin_trap();
  }
  return 0;
}
