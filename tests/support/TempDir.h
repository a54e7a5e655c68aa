// A private temporary directory for a test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/WinFiles.h"

namespace nvltest {

// Makes a uniquely named directory under the temporary path on construction and deletes the whole
// tree on destruction; it can't be copied, since two owners would both remove the same directory.
class TempDir {
 public:
  TempDir() {
    std::string templ = vcl::GetTempPath() + "nvltest-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // FPath stays empty on failure, so the destructor removes nothing.
    if (mkdtemp(buf.data())) FPath = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace nvltest
