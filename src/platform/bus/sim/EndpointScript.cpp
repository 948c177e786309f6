#include "bus/sim/EndpointScript.h"

#include <array>
#include <cstring>

namespace ostrel::sim::detail {
namespace {

// The running counter of a stream: byte i is i mod 256, so a packet of any size an endpoint can
// have, starting at any count, is one slice of it, and making a packet is one copy, as a device's
// answer comes from its buffer.
constexpr std::size_t kLargestPacket = 0xFFFF;
constexpr std::array<std::uint8_t, kLargestPacket + 256> kCounterBytes = [] {
  std::array<std::uint8_t, kLargestPacket + 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}();

}  // namespace

void EndpointScript::failTransfers(IOReturn status, unsigned count) {
  injectedStatus_ = status;
  injectedUntilCleared_ = status != kIOReturnSuccess && count == 0;
  injectedRemaining_ = status == kIOReturnSuccess ? 0 : count;
}

std::optional<IOReturn> EndpointScript::takeInjectedFailure() {
  if (!injectedUntilCleared_) {
    if (injectedRemaining_ == 0) return std::nullopt;
    --injectedRemaining_;
  }
  if (injectedStatus_ == kIOUSBPipeStalled) stalled_ = true;
  return injectedStatus_;
}

void EndpointScript::writeStream(std::uint8_t *out, std::size_t length) {
  // A running byte counter: a reader can tell that packets arrived in order and none was lost.
  if (out != nullptr && length > 0) std::memcpy(out, kCounterBytes.data() + streamCounter_, length);
  streamCounter_ = static_cast<std::uint8_t>(streamCounter_ + length);
}

bool EndpointScript::fullPackets(std::size_t size) const {
  return endpoint_.maxPacketSize > 0 && size > 0 && size % endpoint_.maxPacketSize == 0;
}

IOReturn EndpointScript::readInto(void *buf, std::uint32_t room, std::uint32_t *received, const VirtualClock &clock) {
  // One transfer takes what the device sends until a short packet (an empty one included) or
  // until its room is used up, as the host controller takes packets into one buffer: full packets
  // (a queued entry that is a whole number of them) leave the transfer open for more.
  auto *out = static_cast<std::uint8_t *>(buf);
  std::uint32_t taken = 0;
  for (;;) {
    std::size_t size = 0;
    if (!queued_.empty()) {
      // After the first entry, what has not come yet is left for the next transfer.
      if (taken > 0 && !clock.reached(queued_.frontDue())) break;
      size = queued_.frontSize();
      const bool fits = size <= room - taken;
      if (!fits && taken > 0) break;              // left for the next transfer
      queued_.pop(fits ? out + taken : nullptr);  // consumed either way
      if (!fits) return kIOReturnOverrun;
    } else if (streaming_) {
      // A stream that ends sends its zero-length packet after the last full one, and stops.
      const bool ending = streamEnds_ && streamLeft_ == 0;
      size = ending ? 0 : endpoint_.maxPacketSize;
      const bool fits = size <= room - taken;
      if (!fits && taken > 0) break;
      if (ending) {
        streaming_ = false;
        streamEnds_ = false;
      } else if (streamEnds_) {
        --streamLeft_;
      }
      writeStream(fits ? out + taken : nullptr, size);  // consumed either way
      if (!fits) return kIOReturnOverrun;
    } else {
      break;
    }
    taken += static_cast<std::uint32_t>(size);
    if (!fullPackets(size) || taken == room) break;
  }
  *received = taken;
  return kIOReturnSuccess;
}

void EndpointScript::addPending(void *buf, std::uint32_t size, platform::Completion done) {
  pending_.push_back({buf, size, std::move(done)});
}

void EndpointScript::servePending(DeferredCompletions &completions, VirtualClock &clock) {
  while (!pending_.empty() && hasData()) {
    if (!dataReady(clock)) {
      if (clock.realTime()) return;
      clock.advanceTo(nextDue().virtualMs);
    }
    PendingRead read = std::move(pending_.front());
    pending_.pop_front();
    std::uint32_t received = 0;
    IOReturn status = readInto(read.buffer, read.size, &received, clock);
    completions.push_back({std::move(read.done), status, received});
  }
}

void EndpointScript::endPending(IOReturn status, DeferredCompletions &completions) {
  for (PendingRead &read : pending_) completions.push_back({std::move(read.done), status, 0});
  pending_.clear();
}

void EndpointScript::recordWrite(const void *buf, std::uint32_t size) {
  const auto *bytes = static_cast<const std::uint8_t *>(buf);
  writes_.emplace_back(bytes, bytes + size);
}

}  // namespace ostrel::sim::detail
