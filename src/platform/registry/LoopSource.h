// A version-0 run-loop source signalled from any thread and performed on the thread of a run loop
// that holds it. It knows which run loops and modes hold it, so that a signal can wake them, and
// it keeps the bus's own event source (libusb's descriptors) in every run loop and mode where a
// source of the registry is: completions and arrivals of such a bus only happen while its event
// source is served.
#ifndef OSTREL_PLATFORM_REGISTRY_LOOPSOURCE_H
#define OSTREL_PLATFORM_REGISTRY_LOOPSOURCE_H

#include <functional>
#include <memory>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::platform::registry {

class SignalledSource {
 public:
  explicit SignalledSource(std::function<void()> perform);
  ~SignalledSource();
  SignalledSource(const SignalledSource &) = delete;
  SignalledSource &operator=(const SignalledSource &) = delete;

  CFRunLoopSourceRef get() const { return source_; }
  // Any thread: have the source performed by the run loops that hold it.
  void signal();
  // Takes the source out of every run loop for good; it is never performed again.
  void invalidate();

  struct Schedule;  // the run loops and modes that hold the source

 private:
  std::shared_ptr<Schedule> schedule_;
  CFRunLoopSourceRef source_ = nullptr;
};

// The installed bus changed: its event source takes the place of the old one's wherever a
// registry source is scheduled.
void busEventSourceChanged(CFRunLoopSourceRef previous, CFRunLoopSourceRef current);

}  // namespace ostrel::platform::registry

#endif
