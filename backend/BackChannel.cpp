#include "BackChannel.h"

#include <cups/sidechannel.h>

#include <cstdint>
#include <string>

#include "LogLines.h"

namespace ostrel::backend {
namespace {

// Several packets per read, so that a printer with much to say needs few completions.
constexpr SInt32 kPacketsPerRead = 8;

}  // namespace

BackChannel::BackChannel(UsbInterfaceHandle printer) : printer_(printer) {
  UInt32 packetSize = 0;
  UsbInterfaceGetMaxPacketSizeForInPipe(printer_, &packetSize);
  if (packetSize == 0) return;
  buffer_.resize(static_cast<std::size_t>(packetSize) * kPacketsPerRead);
  CFRunLoopSourceRef source = nullptr;
  if (UsbInterfaceGetRunLoopSource(printer_, &source) != kIOReturnSuccess || source == nullptr) return;
  submit();
}

BackChannel::~BackChannel() {
  if (printer_ != nullptr && !buffer_.empty()) UsbInterfaceDisarmAsyncReadCallback(printer_);
  if (dropped_ > 0) logDebug("the back channel dropped " + std::to_string(dropped_) + " bytes that no filter read");
}

void BackChannel::submit() {
  reading_ = UsbInterfaceRegisterReadCallback(printer_, &BackChannel::completed, buffer_.data(), this,
                                              static_cast<SInt32>(buffer_.size())) == kIOReturnSuccess;
}

void BackChannel::completed(void *self, IOReturn status, void *byteCount) {
  auto *channel = static_cast<BackChannel *>(self);
  channel->reading_ = false;
  const auto count = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(byteCount));
  // Aborted by the close, the printer gone, or a pipe that fails: the back channel ends there.
  if (status != kIOReturnSuccess) {
    if (status != kIOReturnAborted && status != kIOReturnNoDevice)
      logDebug("the back channel stopped: a read of the printer failed");
    return;
  }
  if (count > 0) {
    // No wait: the back channel is non-blocking, and a filter that does not read loses the bytes.
    const ssize_t written = cupsBackChannelWrite(reinterpret_cast<const char *>(channel->buffer_.data()), count, 0.0);
    if (written > 0) channel->passedOn_ += static_cast<std::uint64_t>(written);
    if (written < static_cast<ssize_t>(count))
      channel->dropped_ += count - static_cast<std::size_t>(written > 0 ? written : 0);
  }
  channel->submit();
}

}  // namespace ostrel::backend
