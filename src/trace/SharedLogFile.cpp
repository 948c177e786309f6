#include "SharedLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::trace {

namespace {
constexpr mode_t kSharedMode = 0666;  // read and write for owner, group and others
}

std::FILE *openSharedLogFile(const char *path) {
  // O_NOFOLLOW: a link planted at the log path must not redirect our appends, nor our mode
  // change, to a file the link's owner could not touch. The mode is then set on the descriptor,
  // so it applies to the very file that was opened and not to whatever the path names by now.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSharedMode);
  if (fd < 0) return nullptr;
  // The creating process's umask would otherwise narrow the mode; a failure here (a file of
  // another user) leaves the mode as it is and the log usable.
  (void)fchmod(fd, kSharedMode);
  std::FILE *stream = fdopen(fd, "a");
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace ostrel::trace
