#include "bus/sim/EndpointScript.h"

#include <cstring>

namespace ostrel::sim::detail {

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

Packet EndpointScript::nextStreamPacket() {
  // A running byte counter: a reader can tell that packets arrived in order and none was lost.
  Packet packet(endpoint_.maxPacketSize);
  for (auto &byte : packet) byte = streamCounter_++;
  return packet;
}

IOReturn EndpointScript::readInto(void *buf, std::uint32_t room, std::uint32_t *received) {
  if (!queued_.empty()) {
    const std::size_t size = queued_.frontSize();
    const bool fits = size <= room;
    queued_.pop(fits ? buf : nullptr);  // consumed either way
    if (!fits) return kIOReturnOverrun;
    *received = static_cast<std::uint32_t>(size);
    return kIOReturnSuccess;
  }
  const Packet packet = nextStreamPacket();
  if (packet.size() > room) return kIOReturnOverrun;
  if (!packet.empty()) std::memcpy(buf, packet.data(), packet.size());
  *received = static_cast<std::uint32_t>(packet.size());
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
    IOReturn status = readInto(read.buffer, read.size, &received);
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
