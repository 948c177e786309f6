// These definitions take the place of the C library's chmod, fchmod and fchmodat in the test
// program: they count each call and then do the real work with the system call itself.
#include "ModeChangeSeam.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<unsigned> calls{0};
std::atomic<unsigned> pathCalls{0};
}  // namespace

namespace ostrel::test {
unsigned modeChanges() { return calls.load(); }
unsigned pathModeChanges() { return pathCalls.load(); }
}  // namespace ostrel::test

extern "C" __attribute__((visibility("default"))) int chmod(const char *path, mode_t mode) noexcept {
  ++calls;
  ++pathCalls;
  return static_cast<int>(syscall(SYS_chmod, path, mode));
}

extern "C" __attribute__((visibility("default"))) int fchmod(int fd, mode_t mode) noexcept {
  ++calls;
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

extern "C" __attribute__((visibility("default"))) int fchmodat(int dirfd, const char *path, mode_t mode,
                                                               int flags) noexcept {
  ++calls;
  ++pathCalls;
  // The system call takes no flags; nothing under test passes any.
  if (flags != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fchmodat, dirfd, path, mode));
}
