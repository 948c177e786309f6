// The event source of an interface user client: a queue of finished asynchronous transfers and
// the run-loop source whose perform hands them to their callbacks. Completions arrive from any
// thread; callbacks run only on a thread that runs its run loop in a mode holding the source.
#ifndef OSTREL_PLATFORM_REGISTRY_ASYNCEVENTSOURCE_H
#define OSTREL_PLATFORM_REGISTRY_ASYNCEVENTSOURCE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "registry/LoopSource.h"

namespace ostrel::platform::registry {

class AsyncEventSource : public std::enable_shared_from_this<AsyncEventSource> {
 public:
  static std::shared_ptr<AsyncEventSource> create();
  ~AsyncEventSource();

  CFRunLoopSourceRef runLoopSource() const { return source_->get(); }

  // Counts a transfer from its submission to its completion, so that a client that lets go can
  // abort what is still pending.
  void transferSubmitted(std::uint8_t endpointAddress);
  void transferRefused(std::uint8_t endpointAddress);
  // Any thread: the transfer is over; its callback is queued for the source's perform.
  void transferCompleted(std::uint8_t endpointAddress, IOAsyncCallback1 callback, void *refCon, IOReturn status,
                         std::uint32_t bytes);
  std::vector<std::uint8_t> endpointsWithPendingTransfers();

  // The client let go: what is queued is dropped, later completions are dropped, and the source
  // is invalidated (taken out of every run loop).
  void close();

 private:
  struct Finished {
    IOAsyncCallback1 callback;
    void *refCon;
    IOReturn status;
    std::uint32_t bytes;
  };

  AsyncEventSource() = default;
  void deliverQueued();

  std::mutex mutex_;
  std::vector<Finished> queue_;
  std::vector<Finished> spare_;  // empty storage for the next queue
  std::map<std::uint8_t, unsigned> pending_;  // transfers in flight, by endpoint
  bool closed_ = false;
  std::unique_ptr<SignalledSource> source_;
};

}  // namespace ostrel::platform::registry

#endif
