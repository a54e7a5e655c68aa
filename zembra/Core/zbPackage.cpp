#include "zembra/Core/zbPackage.h"

#include <string>

#include "platform/win/Packages.h"

namespace zb {

const char* zbVersion() {
  return "0.1.0";
}

std::string PackageFolder() {
  const std::string lib =
      vcl::GetModuleFileName(vcl::FindHInstance(reinterpret_cast<const void*>(&zbVersion)));
  const size_t slash = lib.rfind('/');
  return slash == std::string::npos ? std::string() : lib.substr(0, slash);
}

namespace {
// Adapter packages are installed beside the library: its folder is the first
// place a bare package name is looked for.
const bool kFolderAdded = [] {
  const std::string folder = PackageFolder();
  if (!folder.empty()) vcl::AddPackageFolder(folder, true);
  return true;
}();
}  // namespace

}  // namespace zb
