// CFFileDescriptor: a file descriptor that calls back on a run loop's thread when it is ready for
// what was enabled. Built on a run-loop source that waits on the descriptor; enabling and
// disabling change what that source waits for, and a kind is disabled as it is reported (the
// callbacks are one-shot).
#ifndef OSTREL_PLATFORM_CF_FILEDESCRIPTOR_H
#define OSTREL_PLATFORM_CF_FILEDESCRIPTOR_H

#include <atomic>
#include <mutex>

#include "cf/Object.h"

struct __CFFileDescriptor final : ostrel::cf::Object {
  __CFFileDescriptor(int fd, bool closeOnInvalidate, CFFileDescriptorCallBack callout,
                     const CFFileDescriptorContext *context);
  ~__CFFileDescriptor() override;

  std::string describe() const override;

  void enable(CFOptionFlags kinds);
  void disable(CFOptionFlags kinds);
  void invalidate();
  // The source, made on the first call; a new reference for the caller. nullptr once invalid.
  CFRunLoopSourceRef runLoopSource(CFIndex order);

  const int fd;
  const bool closeOnInvalidate;
  const CFFileDescriptorCallBack callout;
  CFFileDescriptorContext context{};
  std::atomic<bool> valid{true};

 private:
  // On the run loop's thread: the descriptor is ready for `ready` (poll(2) events).
  void performReady(short ready);
  // What the source waits for, from the kinds enabled; wakes the loops that hold it.
  void waitForEnabled();

  std::atomic<CFOptionFlags> enabled_{0};
  std::mutex sourceMutex_;
  CFRunLoopSourceRef source_ = nullptr;  // one reference, given back at invalidation
};

#endif
