// Loads arbitrary bytes as table metadata: the three definition lists and a bit
// array. Damaged input must end in an exception, never in a crash, an over-read
// or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "platform/classes/Classes.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLTypes.h"

namespace {

template <class T>
void Load(const uint8_t* data, size_t size) {
  vcl::TMemoryStream s;
  if (size > 0) s.Write(data, static_cast<int32_t>(size));
  s.SetPosition(0);
  T target;
  try {
    target.LoadFromStream(s);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the form; the rest is the stream.
  switch (data[0] % 4) {
    case 0: Load<nvl::TNVLFieldDefs>(data + 1, size - 1); break;
    case 1: Load<nvl::TNVLIndexDefs>(data + 1, size - 1); break;
    case 2: Load<nvl::TNVLConstraintDefs>(data + 1, size - 1); break;
    default: Load<nvl::TNVLBitsArray>(data + 1, size - 1); break;
  }
  return 0;
}
