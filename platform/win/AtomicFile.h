// Replacing a whole file so that it holds either its old content or the new
// one, never a mix, also across a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vcl {

// Writes `data` to a new temporary file beside `fileName` (in the same folder,
// created with exactly the permission bits `mode`, whatever the umask), flushes
// it to disk, renames it over `fileName` and flushes the folder. A failure
// removes the temporary file and leaves `fileName` as it was: EFCreateError
// "Cannot create file \"<name>\". <reason>" when the temporary file cannot be
// made, EWriteError "Cannot write file \"<name>\". <reason>" for the later
// steps.
void SaveFileAtomically(const std::string& fileName, std::string_view data, uint32_t mode);

// For tests: called before each step of a save with its name ("create",
// "write" before each block, "flush", "rename"); a hook that throws makes that
// step fail as a system failure would.
std::function<void(const char* step)>& AtomicSaveFaultHook();

}  // namespace vcl
