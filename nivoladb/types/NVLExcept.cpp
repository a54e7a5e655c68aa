/*
 * Builds the engine's exception text with the native code appended, and keeps the code as a number
 * as well.
 */
#include "nivoladb/types/NVLExcept.h"

#include <cstdio>

namespace nvl {

namespace {
std::string CodeText(const char* pattern, int32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, pattern, code);
  return buf;
}
}  // namespace

ENVLException::ENVLException(int32_t errorCode, const std::string& msg)
    : vcl::Exception(msg + " - Native error: " + CodeText("%.5d", errorCode)), FNativeError(errorCode) {}

ENVLException::ENVLException(int32_t errorCode, std::string_view fmt, vcl::TVarRecs args)
    : vcl::Exception(std::string()), FNativeError(errorCode) {
  // The base starts with an empty message because the formatting must run inside the try block;
  // SetMessage supplies the text afterwards.
  std::string text;
  try {
    text = vcl::Format(fmt, args);
  } catch (const std::exception&) {
    text = std::string(fmt) + " Arguments are invalid!";
  }
  SetMessage(text + " - Native error: " + CodeText("%5d", errorCode));
}

}  // namespace nvl
