// A file descriptor watched on this thread's run loop (CFFileDescriptor), calling back each time
// it becomes readable, for as long as the object lives or until the callback says to stop: the
// side channel and the state-polling timer while the streaming writer runs the run loop for the
// job.
#ifndef OSTREL_BACKEND_DESCRIPTORWATCH_H
#define OSTREL_BACKEND_DESCRIPTORWATCH_H

#include <functional>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::backend {

class DescriptorWatch {
 public:
  // fd < 0 watches nothing. The descriptor stays the caller's. `readable` returns whether to go
  // on watching.
  DescriptorWatch(int fd, std::function<bool()> readable);
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch &) = delete;
  DescriptorWatch &operator=(const DescriptorWatch &) = delete;

 private:
  void stop();
  static void callBack(CFFileDescriptorRef descriptor, CFOptionFlags types, void *info);

  std::function<bool()> readable_;
  CFFileDescriptorRef descriptor_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
};

// A timer as a descriptor (timerfd) that becomes readable every interval, for a DescriptorWatch.
class IntervalTimer {
 public:
  explicit IntervalTimer(unsigned milliseconds);
  ~IntervalTimer();
  IntervalTimer(const IntervalTimer &) = delete;
  IntervalTimer &operator=(const IntervalTimer &) = delete;

  int fd() const { return fd_; }
  // Takes the expirations so far, so that the descriptor waits for the next.
  void acknowledge() const;

 private:
  int fd_;
};

}  // namespace ostrel::backend

#endif
