#include "bus/sim/EndpointScript.h"

#include <algorithm>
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

EndpointScript::Readiness EndpointScript::readinessFor(std::uint32_t room, const VirtualClock &clock) const {
  // A transfer ends at a short packet or with its room filled: full packets alone leave it
  // waiting for more, as the host controller keeps polling the device.
  std::uint64_t taken = 0;
  for (std::size_t index = 0; index < queued_.count(); ++index) {
    if (!clock.reached(queued_.dueAt(index))) return {false, queued_.dueAt(index)};
    const std::size_t size = queued_.sizeAt(index);
    if (size > room - taken) return {true, std::nullopt};
    taken += size;
    if (!fullPackets(size) || taken == room) return {true, std::nullopt};
  }
  return {streaming_, std::nullopt};
}

std::optional<Due> EndpointScript::firstPendingWaitsFor(const VirtualClock &clock) const {
  // servePending() took every packet that has come: what is left comes later.
  if (pending_.empty() || queued_.empty() || clock.reached(queued_.frontDue())) return std::nullopt;
  return queued_.frontDue();
}

IOReturn EndpointScript::take(std::uint8_t *out, std::uint32_t room, std::uint32_t &filled, bool &ended,
                              const VirtualClock &clock) {
  // One transfer takes what the device sends until a short packet (an empty one included) or
  // until its room is used up, as the host controller takes packets into one buffer: full packets
  // (a queued entry that is a whole number of them) leave the transfer open for more.
  ended = false;
  for (;;) {
    std::size_t size = 0;
    if (!queued_.empty()) {
      if (!clock.reached(queued_.frontDue())) return kIOReturnSuccess;  // not come yet
      size = queued_.frontSize();
      if (size > room - filled) {
        ended = true;
        if (filled > 0) return kIOReturnSuccess;  // left for the next transfer
        queued_.pop(nullptr);                     // discarded, as the host controller does
        return kIOReturnOverrun;
      }
      queued_.pop(out != nullptr ? out + filled : nullptr);
    } else if (streaming_) {
      // A stream that ends sends its zero-length packet after the last full one, and stops.
      const bool ending = streamEnds_ && streamLeft_ == 0;
      size = ending ? 0 : endpoint_.maxPacketSize;
      const bool fits = size <= room - filled;
      if (!fits && filled > 0) {
        ended = true;
        return kIOReturnSuccess;  // left for the next transfer
      }
      if (ending) {
        streaming_ = false;
        streamEnds_ = false;
      } else if (streamEnds_) {
        --streamLeft_;
      }
      writeStream(fits && out != nullptr ? out + filled : nullptr, size);  // consumed either way
      if (!fits) {
        ended = true;
        return kIOReturnOverrun;
      }
    } else {
      return kIOReturnSuccess;
    }
    filled += static_cast<std::uint32_t>(size);
    if (!fullPackets(size) || filled == room) {
      ended = true;
      return kIOReturnSuccess;
    }
  }
}

IOReturn EndpointScript::readInto(void *buf, std::uint32_t room, std::uint32_t *received, const VirtualClock &clock) {
  std::uint32_t filled = 0;
  bool ended = false;
  const IOReturn status = take(static_cast<std::uint8_t *>(buf), room, filled, ended, clock);
  if (status == kIOReturnSuccess) *received = filled;
  return status;
}

void EndpointScript::dropPartial(std::uint32_t room, const VirtualClock &clock) {
  std::uint32_t filled = 0;
  bool ended = false;
  take(nullptr, room, filled, ended, clock);
}

void EndpointScript::addPending(void *buf, std::uint32_t size, platform::Completion done) {
  pending_.push_back({buf, size, 0, std::move(done)});
}

std::uint32_t EndpointScript::answerLength(std::uint32_t room, const VirtualClock &clock) const {
  // As take() would go, without taking: queued packets first, then the stream.
  std::uint32_t taken = 0;
  for (std::size_t index = 0; index < queued_.count(); ++index) {
    if (!clock.reached(queued_.dueAt(index))) return taken;
    const std::size_t size = queued_.sizeAt(index);
    if (size > room - taken) return taken;
    taken += static_cast<std::uint32_t>(size);
    if (!fullPackets(size) || taken == room) return taken;
  }
  if (!streaming_ || endpoint_.maxPacketSize == 0) return taken;
  // Full packets while they fit; a stream that ends stops at its zero-length packet.
  std::uint64_t packets = (room - taken) / endpoint_.maxPacketSize;
  if (streamEnds_) packets = std::min(packets, streamLeft_);
  return taken + static_cast<std::uint32_t>(packets * endpoint_.maxPacketSize);
}

void EndpointScript::servePending(DeferredCompletions &completions, VirtualClock &clock,
                                  std::vector<DeferredCompletion> *overTheBus) {
  while (!pending_.empty()) {
    PendingRead &first = pending_.front();
    // Packets go into the read's buffer as they come, as into a URB; it ends at a short one.
    bool ended = false;
    const IOReturn status = take(static_cast<std::uint8_t *>(first.buffer), first.size, first.filled, ended, clock);
    if (!ended) {
      // An asynchronous read has no timeout: in virtual time it waits for a late packet by moving
      // the clock on to it; in real time the caller serves it again when the packet is due.
      if (clock.realTime() || queued_.empty()) return;
      clock.advanceTo(queued_.frontDue().virtualMs);
      continue;
    }
    PendingRead read = std::move(first);
    pending_.pop_front();
    if (overTheBus != nullptr && status == kIOReturnSuccess) {
      overTheBus->push_back({std::move(read.done), status, read.filled});
      continue;
    }
    completions.push_back({std::move(read.done), status, status == kIOReturnSuccess ? read.filled : 0});
  }
}

void EndpointScript::endPending(IOReturn status, DeferredCompletions &completions) {
  // What arrived before the end stays with the read, as the kernel hands a URB's back.
  for (PendingRead &read : pending_) completions.push_back({std::move(read.done), status, read.filled});
  pending_.clear();
}

void EndpointScript::recordWrite(const void *buf, std::uint32_t size) {
  const auto *bytes = static_cast<const std::uint8_t *>(buf);
  writes_.emplace_back(bytes, bytes + size);
}

}  // namespace ostrel::sim::detail
