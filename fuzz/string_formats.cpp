// Decodes arbitrary text with each registered string format, directly and through
// the registry, and checks that every format gives arbitrary bytes back after
// encoding them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nivoladb/streams/NVLDecUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kFormats[] = {1, 16, 1016, 4196, 21845, 22616};
  const auto* text = reinterpret_cast<const char*>(data);
  const auto len = static_cast<int32_t>(size);
  for (int32_t id : kFormats) {
    nvl::TStringFormatClass f = nvl::StringFormat(id);
    if (!f) __builtin_trap();
    try {
      f->ToStr(text, len);
    } catch (const nvl::EStringFormat&) {
    }
    bool valid = nvl::IsValidFormat(text, len, id);
    try {
      nvl::FormatToStr(text, len, id);
      if (!valid && len > 0) __builtin_trap();  // the registry checks before decoding
    } catch (const nvl::EStringFormat&) {
      if (valid) __builtin_trap();  // a text the check accepts must decode
    }
    const std::string coded = nvl::StrToFormat(text, len, id);
    if (nvl::FormatToStr(coded, id) != std::string(text, size)) __builtin_trap();
  }
  if (size >= 2) {
    try {
      nvl::ConvertFormat(text + 2, len - 2, kFormats[data[0] % 6], kFormats[data[1] % 6]);
    } catch (const nvl::EStringFormat&) {
    }
  }
  return 0;
}
