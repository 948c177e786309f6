#include "SharedLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::trace {

namespace {

constexpr mode_t kSharedMode = 0666;  // read and write for owner, group and others

// Only a plain file that no other name reaches is a log: appending to a FIFO or a device, or
// sharing the mode of a file that is also reached through another name, is not what the log
// asked for.
bool isPlainFileOfOneName(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

}  // namespace

std::FILE *openSharedLogFile(const char *path) {
  // O_NOFOLLOW: a link planted at the log path must not redirect our appends, nor our mode
  // change, to a file the link's owner could not touch. O_NONBLOCK: a FIFO without a reader
  // must not hold the start in open(2); it fails at once instead (and a FIFO with a reader is
  // refused below). O_NOCTTY: a terminal at the path never becomes the process's own.
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kSharedMode);
  if (fd < 0) return nullptr;
  if (!isPlainFileOfOneName(fd)) {
    close(fd);
    return nullptr;
  }
  // Writes to the file then behave as for any file opened the ordinary way.
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  // The creating process's umask would otherwise narrow the mode. The mode is set on the
  // descriptor, so it applies to the very file that was opened and not to whatever the path
  // names by now. A failure here (a file of another user) leaves the mode as it is and the log
  // usable.
  (void)fchmod(fd, kSharedMode);
  std::FILE *stream = fdopen(fd, "a");
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace ostrel::trace
