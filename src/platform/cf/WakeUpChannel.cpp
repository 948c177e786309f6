#include "cf/WakeUpChannel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel::cf {

WakeUpChannel::WakeUpChannel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeUpChannel::~WakeUpChannel() {
  if (fd_ >= 0) close(fd_);
}

void WakeUpChannel::notify() const {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is already readable, which is all a wake-up needs.
  [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

void WakeUpChannel::drain() const {
  if (fd_ < 0) return;
  std::uint64_t count;
  [[maybe_unused]] ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace ostrel::cf
