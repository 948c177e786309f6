#include "JobInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ostrel::backend {

int copiesOf(const std::string &text) {
  char *end = nullptr;
  const long copies = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || copies < 1) return 1;
  return copies > 9999 ? 9999 : static_cast<int>(copies);
}

std::optional<JobInput> JobInput::open(const std::optional<std::string> &file, int copies, std::string *error) {
  if (!file) return JobInput(STDIN_FILENO, false, 1, "standard input");
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open the job's file \"" + *file + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  return JobInput(fd, true, copies, "\"" + *file + "\"");
}

JobInput::JobInput(JobInput &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      copiesLeft_(other.copiesLeft_),
      name_(std::move(other.name_)) {}

JobInput::~JobInput() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

long JobInput::read(void *buffer, std::size_t room) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, room);
    if (count < 0 && errno == EINTR) continue;
    if (count != 0 || copiesLeft_ <= 1) return static_cast<long>(count);
    // The end of one copy of a file: the next starts from its beginning.
    --copiesLeft_;
    if (::lseek(fd_, 0, SEEK_SET) != 0) return -1;
  }
}

}  // namespace ostrel::backend
