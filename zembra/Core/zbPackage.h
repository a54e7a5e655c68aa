// Package identity of the object-persistence library.
#pragma once

namespace zb {

// The library's version text, "major.minor.patch".
const char* zbVersion();

}  // namespace zb
