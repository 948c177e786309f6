// The inside of a notification port: the matching callbacks that arrivals queued, and the
// run-loop source whose perform calls them on the thread that serves the port.
#ifndef OSTREL_PLATFORM_REGISTRY_NOTIFICATIONQUEUE_H
#define OSTREL_PLATFORM_REGISTRY_NOTIFICATIONQUEUE_H

#include <deque>
#include <memory>
#include <mutex>

#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "registry/LoopSource.h"

namespace ostrel::platform::registry {

class NotificationQueue {
 public:
  static std::shared_ptr<NotificationQueue> create();

  CFRunLoopSourceRef runLoopSource() const { return source_->get(); }
  // Any thread: callback(refCon, iterator) is to run from the port's source.
  void post(IOServiceMatchingCallback callback, void *refCon, io_iterator_t iterator);
  // The port is destroyed: nothing queued is delivered, and the source leaves every run loop.
  void close();

 private:
  struct Delivery {
    IOServiceMatchingCallback callback;
    void *refCon;
    io_iterator_t iterator;
  };

  NotificationQueue() = default;
  void deliverQueued();

  std::mutex mutex_;
  std::deque<Delivery> queue_;
  bool closed_ = false;
  std::unique_ptr<SignalledSource> source_;
};

}  // namespace ostrel::platform::registry

#endif
