// Run-time packages: shared libraries that a program loads by name while it
// runs, and the module that holds a piece of code.
//
// A module is identified by the load base of its image (HMODULE), the same value
// whether it is reached from LoadPackage or from an address inside it.
//
// Finding a package: a name with a folder ("/opt/x/libp.so", "./libp.so") is that
// file. A bare name is looked up only in the package folders, in their order, as
// the name itself and, when it has no ".so", as "lib" + name + ".so"; never in the
// working folder or the dynamic loader's search path. The file is loaded by its
// absolute path and never unloaded; loading one file again returns the module
// already loaded, whose initializations have run once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vcl {

using HMODULE = uintptr_t;

// "Can't load package <name>.\n<reason>".
VCL_EXCEPTION_CLASS(EPackageError, Exception);

// Adds a folder searched for bare package names: at the end, or before all others.
// Only an absolute folder is searched; an empty or relative one is never used.
void AddPackageFolder(const std::string& folder, bool first = false);
void RemovePackageFolder(const std::string& folder);
std::vector<std::string> PackageFolders();

// Loads the package (see above) and returns its module. Raises EPackageError with
// the loader's text when the file is missing or cannot be loaded.
HMODULE LoadPackage(const std::string& name);
// The absolute file (links followed) that LoadPackage(name) would load, found
// the same way; empty when there is none.
std::string FindPackageFile(const std::string& name);

// The module whose image holds `address` (a function of a class, for instance);
// 0 when no loaded image holds it.
HMODULE FindHInstance(const void* address);
// The file of a module; empty when unknown.
std::string GetModuleFileName(HMODULE module);

}  // namespace vcl
