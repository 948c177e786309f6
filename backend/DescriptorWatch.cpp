/*
 * Lets plain file descriptors and timers call back from a Core Foundation run loop. A watch wraps
 * the descriptor in a run loop source and enables its callback again after each call until told to
 * stop; the timer supplies a descriptor that such a watch can take.
 */
#include "DescriptorWatch.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace ostrel::backend {

DescriptorWatch::DescriptorWatch(int fd, std::function<bool()> readable) : readable_(std::move(readable)) {
  if (fd < 0) return;
  // The context holds a bare pointer without retaining it, so stop() has to run before the object
  // goes away.
  CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
  descriptor_ = CFFileDescriptorCreate(kCFAllocatorDefault, fd, false, &DescriptorWatch::callBack, &context);
  if (descriptor_ == nullptr) return;
  source_ = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, descriptor_, 0);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
  CFFileDescriptorEnableCallBacks(descriptor_, kCFFileDescriptorReadCallBack);
}

DescriptorWatch::~DescriptorWatch() { stop(); }

// Runs from the callback and again from the destructor; the null pointer makes the second call do
// nothing.
void DescriptorWatch::stop() {
  if (descriptor_ == nullptr) return;
  CFFileDescriptorInvalidate(descriptor_);
  CFRelease(source_);
  CFRelease(descriptor_);
  source_ = nullptr;
  descriptor_ = nullptr;
}

void DescriptorWatch::callBack(CFFileDescriptorRef /*descriptor*/, CFOptionFlags /*types*/, void *info) {
  // The watch is used again after readable_ returns, so that function must not destroy it.
  auto *watch = static_cast<DescriptorWatch *>(info);
  // One-shot: asked for again unless the callback is done with the descriptor.
  if (watch->readable_()) {
    CFFileDescriptorEnableCallBacks(watch->descriptor_, kCFFileDescriptorReadCallBack);
  } else {
    watch->stop();
  }
}

IntervalTimer::IntervalTimer(unsigned milliseconds) : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (fd_ < 0) return;
  itimerspec every{};
  every.it_interval.tv_sec = milliseconds / 1000;
  // 1500 ms becomes 1 s and 500000000 ns, as the nanoseconds must stay below one second.
  every.it_interval.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // The first expiry comes after a full interval. An interval of 0 leaves the timer disarmed.
  every.it_value = every.it_interval;
  timerfd_settime(fd_, 0, &every, nullptr);
}

IntervalTimer::~IntervalTimer() {
  if (fd_ >= 0) ::close(fd_);
}

void IntervalTimer::acknowledge() const {
  std::uint64_t expirations = 0;
  // Reading resets the count; without it the descriptor would stay readable. Being non-blocking,
  // the read returns at once when nothing has expired.
  [[maybe_unused]] const ssize_t ignored = ::read(fd_, &expirations, sizeof expirations);
}

}  // namespace ostrel::backend
