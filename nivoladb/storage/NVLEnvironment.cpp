/*
 * Holds the settings a test may change and the default environment that reads them when asked, so
 * a new value counts from the next call. A replacement is swapped in through one atomic pointer;
 * while it is null the default answers.
 */
#include "nivoladb/storage/NVLEnvironment.h"

#include <chrono>
#include <thread>

namespace nvl {

std::function<void(int32_t)> NVLSleepHook;
std::atomic<int32_t> NVLLockRetryCount{4500};
std::atomic<int32_t> NVLLockRetryDelay{20};
std::atomic<int64_t> TemporaryStoreMemoryShare{0};

namespace {
TNVLEnvironment DefaultEnvironment;
std::atomic<TNVLEnvironment*> InstalledEnvironment{nullptr};
}  // namespace

void TNVLEnvironment::Sleep(int32_t milliseconds) {
  if (NVLSleepHook) {
    NVLSleepHook(milliseconds);
    return;
  }
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int32_t TNVLEnvironment::LockRetryCount() { return NVLLockRetryCount.load(); }

int32_t TNVLEnvironment::LockRetryDelay() { return NVLLockRetryDelay.load(); }

TNVLFileFaults* TNVLEnvironment::FileFaults() { return nullptr; }

int64_t TNVLEnvironment::TempMemoryShare() { return TemporaryStoreMemoryShare.load(); }

TNVLEnvironment& NVLEnvironment() {
  // Loaded once, so the null test and the dereference use the same pointer even if another thread
  // swaps it in between.
  TNVLEnvironment* installed = InstalledEnvironment.load();
  return installed ? *installed : DefaultEnvironment;
}

TNVLEnvironment* NVLSetEnvironment(TNVLEnvironment* environment) {
  return InstalledEnvironment.exchange(environment);
}

}  // namespace nvl
