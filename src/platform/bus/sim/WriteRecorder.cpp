#include "bus/sim/WriteRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::sim::detail {
namespace {

int openForAppending(const std::string &path, std::string *error) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0 && error != nullptr) *error = "cannot open \"" + path + "\" for appending: " + std::strerror(errno);
  return fd;
}

// A reader in another process sees each transfer whole once the call returns.
void writeAll(int fd, const void *data, std::size_t size) {
  if (fd < 0) return;
  const auto *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a full disk loses the record, never the device's transfer
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::shared_ptr<WriteRecorder> WriteRecorder::open(const std::string &outPath, const std::string &controlPath,
                                                   std::string *error) {
  const int out = openForAppending(outPath, error);
  if (out < 0 && !outPath.empty()) return nullptr;
  const int control = openForAppending(controlPath, error);
  if (control < 0 && !controlPath.empty()) {
    if (out >= 0) ::close(out);
    return nullptr;
  }
  return std::shared_ptr<WriteRecorder>(new WriteRecorder(out, control));
}

WriteRecorder::~WriteRecorder() {
  if (out_ >= 0) ::close(out_);
  if (control_ >= 0) ::close(control_);
}

void WriteRecorder::outBytes(const void *data, std::size_t size) const { writeAll(out_, data, size); }

void WriteRecorder::controlLine(const std::string &line) const {
  const std::string whole = line + "\n";
  writeAll(control_, whole.data(), whole.size());
}

}  // namespace ostrel::sim::detail
