// Another process that takes a lock through handles of its own and holds it
// until it is killed: what a second program on the same file looks like.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <cstdlib>

namespace nvltest {

class TLockHolder {
 public:
  TLockHolder() = default;
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;
  ~TLockHolder() {
    Kill();
    for (int fd : FReady)
      if (fd >= 0) close(fd);
  }

  // Forks a child that runs `take`; `take` ends with Hold, its objects (and so
  // its locks) still alive. Answer is 'y' when the child got the lock, 'n' when
  // it did not or failed. Call under ASSERT_NO_FATAL_FAILURE.
  void Start(const std::function<void()>& take) {
    ASSERT_EQ(pipe(FReady), 0);
    FChild = fork();
    ASSERT_GE(FChild, 0);
    if (FChild == 0) {
      try {
        take();
      } catch (...) {
      }
      const char ok = 'n';
      (void)!write(FReady[1], &ok, 1);
      _exit(1);
    }
    ASSERT_EQ(read(FReady[0], &Answer, 1), 1);
  }

  // In the child: reports whether it got the lock and waits to be killed.
  [[noreturn]] void Hold(bool got) {
    const char ok = got ? 'y' : 'n';
    (void)!write(FReady[1], &ok, 1);
    for (;;) pause();
  }

  // Ends the child; its locks go with it.
  void Kill() {
    if (FChild <= 0) return;
    kill(FChild, SIGKILL);
    waitpid(FChild, nullptr, 0);
    FChild = -1;
  }

  char Answer = 0;

 private:
  int FReady[2] = {-1, -1};
  pid_t FChild = -1;
};

// A second program on a database: the test binary started afresh (so that it
// opens the file itself and shares no handle with this process), running
// LockHelper.HoldsAWriteLockOnT, which takes a lock on table T of the file
// named in NVL_LOCK_HELPER_FILE (by default a write lock, ltRW, that no reader
// can share; NVL_LOCK_HELPER_TYPE names another lock type by its number) and
// holds it until it is killed. The binary must have that test.
class TLockHelperProgram {
 public:
  ~TLockHelperProgram() { Kill(); }
  // Starts the program and waits until it holds the lock; Answer 'y' then.
  void Start(const std::string& file, int lockType = -1) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    FChild = fork();
    ASSERT_GE(FChild, 0);
    if (FChild == 0) {
      close(ready[0]);
      setenv("NVL_LOCK_HELPER_FILE", file.c_str(), 1);
      setenv("NVL_LOCK_HELPER_FD", std::to_string(ready[1]).c_str(), 1);
      if (lockType >= 0) setenv("NVL_LOCK_HELPER_TYPE", std::to_string(lockType).c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=LockHelper.HoldsAWriteLockOnT", nullptr);
      _exit(127);
    }
    close(ready[1]);
    if (read(ready[0], &Answer, 1) != 1) Answer = 'n';
    close(ready[0]);
  }
  void Kill() {
    if (FChild <= 0) return;
    kill(FChild, SIGKILL);
    waitpid(FChild, nullptr, 0);
    FChild = -1;
  }
  bool Started() const { return FChild > 0; }
  char Answer = 0;

 private:
  pid_t FChild = -1;
};

}  // namespace nvltest
