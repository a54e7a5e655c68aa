// Unit NVLEnvironment: the storage engine's one seam to the outside world that a
// test replaces: sleeping, the tries and delay of the lock loops, faults injected
// into database files, and the memory share of the TEMP stores.
//
// Every wait of the engine goes through Sleep (NVLSleep, the retry loops, the
// database object's wait without its lock); every database file without faults
// of its own (TNVLDatabaseFile::SetFaults) takes the environment's; the TEMP
// stores read their share when they are made. A test derives from
// TNVLEnvironment, overrides what it needs and installs it for its run
// (TNVLEnvironmentScope). The default environment keeps the older test settings
// below as its sources, so tests that set those still work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace nvl {

struct TNVLFileFaults;

class TNVLEnvironment {
 public:
  virtual ~TNVLEnvironment() = default;

  // Waits `milliseconds` (nothing for 0 or less). Default: NVLSleepHook when set,
  // else a real sleep.
  virtual void Sleep(int32_t milliseconds);
  // Tries and delay (ms) of the engine's lock loops (TryLock). Default:
  // NVLLockRetryCount and NVLLockRetryDelay (4500 tries 20 ms apart).
  virtual int32_t LockRetryCount();
  virtual int32_t LockRetryDelay();
  // Faults for database files that have none of their own; null for none (the
  // default). Not owned.
  virtual TNVLFileFaults* FileFaults();
  // The bytes a TEMP store keeps in memory before it spills; 0 or less: a tenth
  // of the memory manager's free memory. Default: TemporaryStoreMemoryShare.
  virtual int64_t TempMemoryShare();
};

// The installed environment; the default one when none is.
TNVLEnvironment& NVLEnvironment();
// Installs `environment` (null: the default) and returns the one it replaces.
// Not owned: it must outlive its installation.
TNVLEnvironment* NVLSetEnvironment(TNVLEnvironment* environment);

// Installs an environment for a scope and restores the previous one.
class TNVLEnvironmentScope {
 public:
  explicit TNVLEnvironmentScope(TNVLEnvironment& environment) : FPrevious(NVLSetEnvironment(&environment)) {}
  ~TNVLEnvironmentScope() { NVLSetEnvironment(FPrevious); }
  TNVLEnvironmentScope(const TNVLEnvironmentScope&) = delete;
  TNVLEnvironmentScope& operator=(const TNVLEnvironmentScope&) = delete;

 private:
  TNVLEnvironment* FPrevious;
};

// The default environment's sources, kept for the tests that set them.
// The sleep of the lock loops; nullptr: the real sleep.
extern std::function<void(int32_t)> NVLSleepHook;
extern std::atomic<int32_t> NVLLockRetryCount;
extern std::atomic<int32_t> NVLLockRetryDelay;
// The bytes a TEMP store keeps in memory before it spills: 0 = a tenth of the
// memory manager's free memory, taken when the store is made. Tests set a small
// share to reach the files with few rows.
extern std::atomic<int64_t> TemporaryStoreMemoryShare;

}  // namespace nvl
