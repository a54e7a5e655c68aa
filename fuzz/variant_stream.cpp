// The stream form of a value from arbitrary bytes, then every conversion,
// comparison and arithmetic operation on what was loaded: damaged input may
// raise, but never read or write outside a buffer.
#include <cstddef>
#include <cstdint>

#include "platform/classes/Classes.h"
#include "nivoladb/types/NVLVariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcl::TMemoryStream stream;
  if (size) stream.WriteBuffer(data, static_cast<int32_t>(size > 1 << 20 ? 1 << 20 : size));
  stream.SetPosition(0);
  nvl::TNVLVariant a, b;
  try {
    a.LoadFromStream(stream);
    b.LoadFromStream(stream);
  } catch (const std::exception&) {
    return 0;
  }
  for (int t = nvl::bftUnknown; t <= nvl::bftBFile; ++t) {
    try {
      nvl::TNVLVariant c;
      c.Assign(a, true);
      c.Cast(static_cast<nvl::TNVLBaseFieldType>(t));
      c.GetDataAsVariant();
    } catch (const std::exception&) {
    }
  }
  try {
    a.Compare(b, true, true, true);
  } catch (const std::exception&) {
  }
  using Op = void (nvl::TNVLVariant::*)(const nvl::TNVLVariant&);
  for (Op op : {&nvl::TNVLVariant::Add, &nvl::TNVLVariant::Sub, &nvl::TNVLVariant::Mul, &nvl::TNVLVariant::Division}) {
    try {
      nvl::TNVLVariant c;
      c.Assign(a, true);
      (c.*op)(b);
      c.InvertValue();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
