// Reads arbitrary text as a component's text form: it either fails with the
// platform's error or fills the component, and what it filled writes a text
// that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/classes/Streaming.h"
#include "tests/support/StreamingSamples.h"

namespace {

vcl::TComponentPtr<sample::TSample> NewRoot() {
  auto root = vcl::CreateUnowned<sample::TSample>();
  root->SetName("Form1");
  root->WriteChildren = true;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    vcl::RegisterClasses({&sample::TSample::StaticClass(), &sample::TOther::StaticClass()});
    return true;
  }();
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = NewRoot();
  try {
    vcl::ReadComponentText(*root, text);
  } catch (const vcl::Exception&) {
    if (root->IsLoading()) __builtin_trap();
    return 0;
  }
  // Whatever a text can hold can be written.
  const std::string out = vcl::WriteComponentText(*root);
  auto again = NewRoot();
  again->SetName(root->Name());  // a Name line may have renamed the root
  vcl::ReadComponentText(*again, out);
  if (vcl::WriteComponentText(*again) != out) __builtin_trap();
  return 0;
}
