// ParseSQL over arbitrary text: never reads outside the text, never grows it,
// and gives one parameter per "?" it puts in (outside quoted text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/db/DB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  vcl::TParams params;
  const std::string out = params.ParseSQL(sql, true);
  if (out.size() > sql.size()) std::abort();
  vcl::TParams none;
  if (none.ParseSQL(sql, false) != out || none.Count() != 0) std::abort();
  // Every parameter became a "?" of its own; "?" already in the text and inside
  // quotes stay, so there are at least as many.
  size_t marks = 0;
  for (char c : out) marks += c == '?';
  if (marks < static_cast<size_t>(params.Count())) std::abort();
  return 0;
}
