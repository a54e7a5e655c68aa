// Package identity of the object-persistence library.
#pragma once

#include <string>

namespace zb {

// The library's version text, "major.minor.patch".
const char* zbVersion();

// The folder of the library's own file, where adapter packages are installed.
// Loading the library puts it first among the platform's package folders.
std::string PackageFolder();

}  // namespace zb
