// Another process that takes a lock through handles of its own and holds it
// until it is killed: what a second program on the same file looks like.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

}  // namespace nvltest
