// The event source of an interface user client: a queue of finished asynchronous transfers and
// the run-loop source whose perform hands them to their callbacks. Completions arrive from any
// thread; callbacks run only on a thread that runs its run loop in a mode holding the source.
#ifndef OSTREL_PLATFORM_REGISTRY_ASYNCEVENTSOURCE_H
#define OSTREL_PLATFORM_REGISTRY_ASYNCEVENTSOURCE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "registry/LoopSource.h"

namespace ostrel::platform::registry {

class AsyncEventSource : public std::enable_shared_from_this<AsyncEventSource> {
 private:
  struct Finished {
    IOAsyncCallback1 callback;
    void *refCon;
    IOReturn status;
    std::uint32_t bytes;
  };

 public:
  static std::shared_ptr<AsyncEventSource> create();
  ~AsyncEventSource();

  CFRunLoopSourceRef runLoopSource() const { return source_->get(); }

  // What a transfer carries from its submission to its completion. The source keeps these
  // records and hands them out again, so that submitting a transfer allocates nothing, and a record
  // keeps the source alive until its transfer completes.
  class Transfer;

  // Counts a transfer as pending from its submission to its completion, so that a client that
  // lets go can abort what is still pending, and gives the record its completion needs. nullptr
  // when no record can be made.
  Transfer *transferSubmitted(std::uint8_t endpointAddress, IOAsyncCallback1 callback, void *refCon,
                              std::uint32_t size);
  // The bus refused the transfer: it is not pending, and its record goes back.
  static void transferRefused(Transfer *transfer);
  // Any thread, once: the transfer is over; its callback is queued for the source's perform.
  static void transferCompleted(Transfer *transfer, IOReturn status, std::uint32_t bytes);
  std::vector<std::uint8_t> endpointsWithPendingTransfers();

  // The client let go: what is queued is dropped, later completions are dropped, and the source
  // is invalidated (taken out of every run loop).
  void close();

 private:
  AsyncEventSource() = default;
  void deliverQueued();
  // Under the lock: the transfer is no longer pending, and its record is free again.
  void endTransfer(Transfer &transfer);

  std::mutex mutex_;
  std::vector<Finished> queue_;
  // The storage a delivery works from, empty between deliveries; taken by one delivery at a time.
  std::vector<Finished> deliveryStorage_;
  std::atomic<bool> deliveryStorageTaken_{false};
  std::map<std::uint8_t, unsigned> pending_;          // transfers in flight, by endpoint
  std::vector<std::unique_ptr<Transfer>> transfers_;  // every record made
  Transfer *freeTransfers_ = nullptr;                 // those not in flight, linked
  bool closed_ = false;
  std::unique_ptr<SignalledSource> source_;
};

class AsyncEventSource::Transfer {
 public:
  // The source, while the transfer is in flight.
  std::shared_ptr<AsyncEventSource> source;
  IOAsyncCallback1 callback = nullptr;
  void *refCon = nullptr;
  std::uint32_t size = 0;
  std::uint8_t endpointAddress = 0;
  Transfer *nextFree = nullptr;
};

}  // namespace ostrel::platform::registry

#endif
