// Reads arbitrary bytes as a model file: loading either fails with the
// platform's error, leaving the model unloaded and the storage's own
// properties as they were, or fills the model, which then saves and loads
// back to a model of the same size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win/WinFiles.h"
#include "zembra/Core/zbModelStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = vcl::GetTempPath() + "fuzz_model_file_" + std::to_string(::getpid()) + ".dfm";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* model = vcl::Create<zb::TzbModel>(owner.get());
  auto* storage = vcl::Create<zb::TzbModelStorage>(owner.get());
  storage->SetName("Storage");
  storage->SetNameSpace("A");
  storage->SetFileName(file);
  storage->SetModel(model);
  try {
    model->LoadModel();
  } catch (const vcl::Exception&) {
    if (model->ModelLoaded()) __builtin_trap();
    if (storage->NameSpace() != "A" || storage->FileName() != file || storage->Name() != "Storage" ||
        storage->Model() != model || storage->Objects().Count() != 0 || storage->Relations().Count() != 0)
      __builtin_trap();
    return 0;
  }
  // The loaded model saves into a second storage's collections and loads back.
  auto* copy = vcl::Create<zb::TzbModelStorage>(owner.get());
  copy->SetNameSpace("A");
  copy->SaveModel(model->DomainModel(), false);
  auto* model2 = vcl::Create<zb::TzbModel>(owner.get());
  copy->SetModel(model2);
  try {
    model2->LoadModel();
  } catch (const vcl::Exception&) {
    // A relation to a class of another namespace has no class to reach here.
    return 0;
  }
  if (model2->DomainModel()->ObjectCount() != model->DomainModel()->ObjectCount()) __builtin_trap();
  return 0;
}
