// The engine's exception: a message that ends with " - Native error: " and the
// five-digit code of the raise site.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace nvl {

class ENVLException : public vcl::Exception {
 public:
  // Message = msg + " - Native error: " + code zero-padded to five digits.
  ENVLException(int32_t errorCode, const std::string& msg);
  // Message = Format(fmt, args) + " - Native error: " + code space-padded to five
  // characters; when the arguments do not fit the format the text is
  // fmt + " Arguments are invalid!".
  ENVLException(int32_t errorCode, std::string_view fmt, vcl::TVarRecs args);

  int32_t NativeError() const noexcept { return FNativeError; }

 private:
  int32_t FNativeError;
};

}  // namespace nvl
