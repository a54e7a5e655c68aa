// Compares two arbitrary texts (the input after its first byte, split at its
// first line feed) by the collation's weights and by ICU alone: 8-bit and UTF-16
// (each byte through the code page, and the bytes read as units), terminated
// and counted, with and without ignoring case. Any difference is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace {

int32_t Both(uint32_t flags, const std::string& a, const std::string& b, bool counted, bool wide,
             bool units) {
  int32_t r[2];
  for (bool fast : {false, true}) {
    vcl::SetFastCollation(fast);
    const int32_t na = counted ? static_cast<int32_t>(a.size()) : -1;
    const int32_t nb = counted ? static_cast<int32_t>(b.size()) : -1;
    if (!wide) {
      r[fast] = vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, flags, a.c_str(), na, b.c_str(), nb);
      continue;
    }
    std::u16string wa, wb;
    if (units) {
      for (size_t i = 0; i + 1 < a.size(); i += 2)
        wa += static_cast<char16_t>(uint8_t(a[i]) | uint8_t(a[i + 1]) << 8);
      for (size_t i = 0; i + 1 < b.size(); i += 2)
        wb += static_cast<char16_t>(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8);
    } else {
      for (char c : a) wa += vcl::AnsiCharToWide(c);
      for (char c : b) wb += vcl::AnsiCharToWide(c);
    }
    r[fast] = vcl::CompareStringW(vcl::LOCALE_USER_DEFAULT, flags, wa.c_str(),
                                  counted ? static_cast<int32_t>(wa.size()) : -1, wb.c_str(),
                                  counted ? static_cast<int32_t>(wb.size()) : -1);
  }
  if (r[0] != r[1]) __builtin_trap();
  return r[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t flags = vcl::SORT_STRINGSORT | ((data[0] & 1) != 0 ? vcl::NORM_IGNORECASE : 0);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.find('\n');
  const std::string a = input.substr(0, split);
  const std::string b = split == std::string::npos ? std::string() : input.substr(split + 1);
  for (bool counted : {false, true}) {
    Both(flags, a, b, counted, false, false);
    Both(flags, a, b, counted, true, false);
    Both(flags, a, b, counted, true, true);
  }
  return 0;
}
