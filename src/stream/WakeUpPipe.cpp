/*
 * Builds the pipe, or leaves both descriptors at -1 when a step fails, so that notify() and the
 * destructor have nothing to act on.
 */
#include "stream/WakeUpPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::stream {

namespace {

bool nonBlockingAndClosedOnExec(int fd) {
  const int status = fcntl(fd, F_GETFL);
  return status >= 0 && fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

WakeUpPipe::WakeUpPipe() {
  int ends[2];
  // pipe2 would save the fcntl calls, but the core keeps to what the Mac has too.
  if (pipe(ends) != 0) return;
  if (!nonBlockingAndClosedOnExec(ends[0]) || !nonBlockingAndClosedOnExec(ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
}

WakeUpPipe::~WakeUpPipe() {
  if (readEnd_ >= 0) close(readEnd_);
  if (writeEnd_ >= 0) close(writeEnd_);
}

void WakeUpPipe::notify() const noexcept {
  if (writeEnd_ < 0) return;
  // The code a signal interrupts may not have read its own errno yet, and EAGAIN from a full pipe
  // would replace it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(writeEnd_, &byte, 1);
  errno = saved;
}

void WakeUpPipe::drain() const {
  char bytes[64];
  // An empty non-blocking pipe makes read fail, which ends the loop: 130 waiting bytes take reads
  // of 64, 64 and 2.
  while (read(readEnd_, bytes, sizeof bytes) > 0) {}
}

}  // namespace ostrel::stream
