// Unit NVLBaseEngine: the engine-neutral database and table layer.
//
// This section holds the field routines that fix the field buffer format shared
// with the data sets, and the process-wide design-mode flag.
#pragma once

#include <atomic>
#include <cstdint>

// GetFieldData / SetFieldData live beside the record layout in NVLBase.
#include "nivoladb/types/NVLBase.h"

namespace nvl {

// ===========================================================================
// Field access in the data-set field format and the design-mode flag
// ===========================================================================

// Set by a data-set component created by an owner in design state; the engine
// only reads it.
extern std::atomic<bool> IsDesignMode;

}  // namespace nvl
