#include "zembra/Core/zbPackage.h"

namespace zb {

const char* zbVersion() { return "0.1.0"; }

}  // namespace zb
