#include "nivoladb/storage/NVLBaseEngine.h"

#include "nivoladb/types/NVLBase.h"

namespace nvl {

std::atomic<bool> IsDesignMode{false};

}  // namespace nvl
