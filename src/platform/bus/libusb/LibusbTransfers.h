// Bulk and interrupt transfers over libusb: the synchronous ones, and the asynchronous ones with
// their bookkeeping (each libusb transfer is allocated at submission and freed exactly once,
// after its completion has been handed on).
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBTRANSFERS_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBTRANSFERS_H

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "bus/Bus.h"
#include "bus/linux/TransferTimeout.h"

namespace ostrel::platform::libusbbus {

class LibusbEvents;

// A synchronous transfer on a bulk or interrupt endpoint; *size as the bus contract says.
IOReturn synchronousTransfer(libusb_device_handle *handle, const EndpointInfo &endpoint, void *buf, std::uint32_t *size,
                             std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);

class AsyncTransfers {
 public:
  explicit AsyncTransfers(LibusbEvents &events) : events_(events) {}
  // Cancels whatever is still pending and waits until it has completed.
  ~AsyncTransfers();
  AsyncTransfers(const AsyncTransfers &) = delete;
  AsyncTransfers &operator=(const AsyncTransfers &) = delete;

  IOReturn submit(DeviceId device, libusb_device_handle *handle, const EndpointInfo &endpoint, void *buf,
                  std::uint32_t size, Completion done);
  // Cancels the pending transfers of the endpoint, newest first, and returns once their callbacks
  // have run, so that their buffers are no longer written. Newest first: a transfer queued behind
  // the one under way could otherwise start moving data once that one is cancelled.
  void cancelEndpoint(DeviceId device, std::uint8_t endpointAddress);

 private:
  struct Pending {
    DeviceId device = 0;
    std::uint8_t endpoint = 0;
    std::uint32_t size = 0;
    Completion done;
    std::uint64_t submitted = 0;  // the order of submission
  };
  using Selection = std::function<bool(const Pending &)>;
  static void LIBUSB_CALL transferFinished(libusb_transfer *transfer);
  void cancelWhere(const Selection &selected);
  bool anyPendingWhere(const Selection &selected) const;

  LibusbEvents &events_;
  // Held across libusb_submit_transfer and libusb_cancel_transfer, so that a cancellation never
  // meets a transfer whose submission has not answered yet. No callback takes it.
  std::mutex submitting_;
  // Guards what follows. Taken by the completion callback, so never held across a call into
  // libusb.
  mutable std::mutex mutex_;
  std::map<libusb_transfer *, Pending> pending_;
  std::uint64_t submissions_ = 0;
  // While a cancellation works through its transfers without the lock, a transfer that finishes
  // is left for the cancellation to free, so that it never cancels freed memory.
  bool cancelling_ = false;
  std::vector<libusb_transfer *> finishedWhileCancelling_;
};

}  // namespace ostrel::platform::libusbbus

#endif
