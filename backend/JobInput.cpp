/*
 * Turns the job's arguments into a descriptor to read and a number of times to send it; a file
 * opened here is closed with its object, while standard input is left open.
 */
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
  // Text after the number also gives 1, so "3x" is one copy, while "20000" is cut to 9999.
  if (end == text.c_str() || *end != '\0' || copies < 1) return 1;
  return copies > 9999 ? 9999 : static_cast<int>(copies);
}

JobInput::JobInput(int fd, bool owned, int copies, std::string name)
    : fd_(fd), owned_(owned), copies_(copies), name_(std::move(name)) {}

std::optional<JobInput> JobInput::open(const std::optional<std::string> &file, int copies, std::string *error) {
  // The count is fixed at 1 here, so the job's copy loop never has to rewind a pipe.
  if (!file) return JobInput(STDIN_FILENO, false, 1, "standard input");
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open the job's file \"" + *file + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  return JobInput(fd, true, copies, "\"" + *file + "\"");
}

// The source gives up its descriptor; otherwise both destructors would close it.
JobInput::JobInput(JobInput &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      copies_(other.copies_),
      name_(std::move(other.name_)) {}

JobInput::~JobInput() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool JobInput::rewind() const { return ::lseek(fd_, 0, SEEK_SET) == 0; }

}  // namespace ostrel::backend
