#include "LibusbTransfers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "LibusbErrors.h"
#include "LibusbEvents.h"

namespace ostrel::platform::libusbbus {

namespace {

// How long abort() lets libusb handle events per round while it waits for cancelled transfers.
constexpr unsigned kCancelRoundMs = 100;

// What a synchronous read keeps of its own block between reads.
constexpr std::size_t kKeptScratchBytes = 64 * 1024;

int transferLength(std::uint32_t size) { return static_cast<int>(std::min<std::uint32_t>(size, INT_MAX)); }

}  // namespace

IOReturn synchronousTransfer(libusb_device_handle *handle, const EndpointInfo &endpoint, void *buf, std::uint32_t *size,
                             std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  const unsigned timeout = linuxusb::singleTransferTimeout(noDataTimeoutMs, completionTimeoutMs);
  const bool in = (endpoint.address & LIBUSB_ENDPOINT_IN) != 0;
  const int length = transferLength(*size);
  // The kernel hands over what arrived before a timeout or an overflow: a read lands in a block of
  // the thread's own and reaches the caller's buffer only once it succeeded. The block is kept from
  // read to read so that a transfer allocates nothing; a larger read gets one that goes with it.
  thread_local std::vector<unsigned char> kept;
  std::vector<unsigned char> oneOff;
  std::vector<unsigned char> &scratch = static_cast<std::size_t>(length) <= kKeptScratchBytes ? kept : oneOff;
  if (in && scratch.size() < static_cast<std::size_t>(length)) scratch.resize(static_cast<std::size_t>(length));
  auto *bytes = in ? scratch.data() : static_cast<unsigned char *>(buf);
  int transferred = 0;
  const int result = endpoint.transferType == kUSBInterrupt
                         ? libusb_interrupt_transfer(handle, endpoint.address, bytes, length, &transferred, timeout)
                         : libusb_bulk_transfer(handle, endpoint.address, bytes, length, &transferred, timeout);
  if (result != LIBUSB_SUCCESS) return statusForResult(result);
  if (in) {
    const std::uint32_t received = std::min<std::uint32_t>(*size, static_cast<std::uint32_t>(std::max(transferred, 0)));
    if (received > 0) std::memcpy(buf, bytes, received);
    *size = received;
  }
  return kIOReturnSuccess;
}

AsyncTransfers::~AsyncTransfers() {
  cancelWhere([](const Pending &) { return true; });
}

IOReturn AsyncTransfers::submit(DeviceId device, libusb_device_handle *handle, const EndpointInfo &endpoint, void *buf,
                                std::uint32_t size, Completion done) {
  libusb_transfer *transfer = libusb_alloc_transfer(0);
  if (!transfer) return kIOReturnNoMemory;
  auto *bytes = static_cast<unsigned char *>(buf);
  // No timeout: a pending read waits for the device until it answers or is aborted.
  if (endpoint.transferType == kUSBInterrupt)
    libusb_fill_interrupt_transfer(transfer, handle, endpoint.address, bytes, transferLength(size),
                                   &AsyncTransfers::transferFinished, this, 0);
  else
    libusb_fill_bulk_transfer(transfer, handle, endpoint.address, bytes, transferLength(size),
                              &AsyncTransfers::transferFinished, this, 0);
  std::lock_guard submitting(submitting_);
  {
    // Registered before submission: the callback may run on another thread's event handling as
    // soon as the transfer is in flight.
    std::lock_guard lock(mutex_);
    pending_.emplace(transfer, Pending{device, endpoint.address, size, std::move(done), ++submissions_});
  }
  const int result = libusb_submit_transfer(transfer);
  if (result != LIBUSB_SUCCESS) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(transfer);
    }
    libusb_free_transfer(transfer);
    return statusForResult(result);
  }
  return kIOReturnSuccess;
}

void LIBUSB_CALL AsyncTransfers::transferFinished(libusb_transfer *transfer) {
  auto *self = static_cast<AsyncTransfers *>(transfer->user_data);
  // libusb reports a transfer that a departure cut short as a plain error when a later part of it
  // could no longer be submitted; the device's answer to a question tells which it was. Asked
  // before the lock, which the callbacks share.
  const bool departed = transfer->status == LIBUSB_TRANSFER_ERROR &&
                        libusb_kernel_driver_active(transfer->dev_handle, 0) == LIBUSB_ERROR_NO_DEVICE;
  Pending finished;
  IOReturn status = kIOReturnSuccess;
  std::uint32_t moved = 0;
  bool freeNow = true;
  {
    std::lock_guard lock(self->mutex_);
    auto it = self->pending_.find(transfer);
    if (it == self->pending_.end()) return;
    finished = std::move(it->second);
    self->pending_.erase(it);
    status = departed ? kIOReturnNoDevice : statusForTransfer(transfer->status);
    moved = std::min<std::uint32_t>(finished.size, static_cast<std::uint32_t>(std::max(transfer->actual_length, 0)));
    if (self->cancelling_) {
      self->finishedWhileCancelling_.push_back(transfer);
      freeNow = false;
    }
  }
  if (freeNow) libusb_free_transfer(transfer);
  finished.done(status, moved);
}

bool AsyncTransfers::anyPendingWhere(const Selection &selected) const {
  std::lock_guard lock(mutex_);
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto &entry) { return selected(entry.second); });
}

void AsyncTransfers::cancelWhere(const Selection &selected) {
  {
    std::lock_guard submitting(submitting_);
    std::vector<std::pair<std::uint64_t, libusb_transfer *>> cancelled;
    {
      std::lock_guard lock(mutex_);
      for (const auto &[transfer, pending] : pending_)
        if (selected(pending)) cancelled.emplace_back(pending.submitted, transfer);
      cancelling_ = true;
    }
    std::sort(cancelled.begin(), cancelled.end(), std::greater<>());
    for (const auto &[submitted, transfer] : cancelled) libusb_cancel_transfer(transfer);
    std::vector<libusb_transfer *> finished;
    {
      std::lock_guard lock(mutex_);
      cancelling_ = false;
      finished.swap(finishedWhileCancelling_);
    }
    for (libusb_transfer *transfer : finished) libusb_free_transfer(transfer);
  }
  // The callbacks run in event handling, on this thread or on another one.
  while (anyPendingWhere(selected)) events_.handleEventsFor(kCancelRoundMs);
}

void AsyncTransfers::cancelEndpoint(DeviceId device, std::uint8_t endpointAddress) {
  cancelWhere([&](const Pending &pending) { return pending.device == device && pending.endpoint == endpointAddress; });
}

}  // namespace ostrel::platform::libusbbus
