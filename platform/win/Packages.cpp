/*
 * Keeps one process-wide, ordered list of folders, resolves a package name against it to a
 * canonical path and loads that path with dlopen. LoadPackage runs the search, the load and the
 * lookup of the module in that order, and turns a failure of any of them into EPackageError. One
 * mutex guards the list; a search works on a copy of it, so no file system call runs under the
 * lock.
 */
#include "platform/win/Packages.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace vcl {

namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& Folders() {
  static std::vector<std::string> folders;
  return folders;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void Fail(const std::string& name, const std::string& reason) {
  throw EPackageError("Can't load package " + name + ".\n" + reason);
}

// Empty when realpath fails, so a file that vanishes after the IsRegularFile test is reported as
// not found.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::string();
  return buf;
}

}  // namespace

void AddPackageFolder(const std::string& folder, bool first) {
  std::lock_guard<std::mutex> g(Lock());
  auto& f = Folders();
  // A folder already listed keeps its place, even when first is true. The comparison is textual:
  // "/a" and "/a/" are two entries.
  if (std::find(f.begin(), f.end(), folder) != f.end()) return;
  if (first)
    f.insert(f.begin(), folder);
  else
    f.push_back(folder);
}

void RemovePackageFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(Lock());
  auto& f = Folders();
  f.erase(std::remove(f.begin(), f.end(), folder), f.end());
}

std::vector<std::string> PackageFolders() {
  std::lock_guard<std::mutex> g(Lock());
  return Folders();
}

std::string FindPackageFile(const std::string& name) {
  if (name.empty()) return std::string();
  std::string path;
  if (name.find('/') != std::string::npos) {
    if (IsRegularFile(name)) path = name;
  } else {
    std::vector<std::string> candidates{name};
    // "p" is tried as "p", then "libp.so"; "p.so.1" holds ".so" and is tried as it stands.
    if (name.find(".so") == std::string::npos) candidates.push_back("lib" + name + ".so");
    for (const std::string& folder : PackageFolders()) {
      // An empty or relative folder would be read against the working folder.
      if (folder.empty() || folder.front() != '/') continue;
      for (const std::string& c : candidates) {
        const std::string p = folder.back() == '/' ? folder + c : folder + "/" + c;
        if (IsRegularFile(p)) {
          path = p;
          break;
        }
      }
      if (!path.empty()) break;
    }
  }
  return path.empty() ? path : Canonical(path);
}

HMODULE LoadPackage(const std::string& name) {
  if (name.empty()) Fail(name, "No package name given");
  const std::string absolute = FindPackageFile(name);
  if (absolute.empty())
    Fail(name, name.find('/') != std::string::npos ? "No such file" : "Not found in the package folders");
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* e = ::dlerror();
    Fail(name, e ? e : "The loader refused the file");
  }
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) Fail(name, "The loader gave no module");
  // l_ld points at the image's dynamic section, an address inside the image, which is what
  // FindHInstance needs.
  return FindHInstance(map->l_ld);
}

HMODULE FindHInstance(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0) return 0;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}

std::string GetModuleFileName(HMODULE module) {
  Dl_info info{};
  if (!module || ::dladdr(reinterpret_cast<const void*>(module), &info) == 0 || !info.dli_fname)
    return std::string();
  return Canonical(info.dli_fname);
}

}  // namespace vcl
