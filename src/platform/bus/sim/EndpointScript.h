// What one endpoint of a simulated device does: the IN packets waiting to be read, the OUT
// transfers it received, injected statuses, its halt (stall) and the asynchronous reads waiting
// for data. Not thread-safe on its own: the bus's lock guards every endpoint.
#ifndef OSTREL_PLATFORM_BUS_SIM_ENDPOINTSCRIPT_H
#define OSTREL_PLATFORM_BUS_SIM_ENDPOINTSCRIPT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"
#include "bus/sim/DeferredCompletions.h"
#include "bus/sim/PacketQueue.h"
#include "bus/sim/VirtualClock.h"

namespace ostrel::sim::detail {

class EndpointScript {
 public:
  explicit EndpointScript(const Endpoint &endpoint) : endpoint_(endpoint) {}

  std::uint8_t address() const { return endpoint_.address; }
  bool isIn() const { return (endpoint_.address & 0x80) != 0; }
  std::uint16_t maxPacketSize() const { return endpoint_.maxPacketSize; }

  // Injected statuses. The one taken is the status the transfer ends with; a stall sticks.
  void failTransfers(IOReturn status, unsigned count);
  std::optional<IOReturn> takeInjectedFailure();
  bool stalled() const { return stalled_; }
  void clearHalt() { stalled_ = false; }

  // IN data: queued packets come first, then the endless stream when streaming is on. A packet
  // queued while an answer delay is set becomes readable that long after it was queued.
  void setAnswerDelay(std::uint32_t ms) { answerDelayMs_ = ms; }
  void queue(const Packet &packet, const VirtualClock &clock) { queued_.push(packet, clock.dueAfter(answerDelayMs_)); }
  void setStreaming(bool on) {
    streaming_ = on;
    streamEnds_ = false;
  }
  // Streams `fullPackets` full packets, then one zero-length packet, and stops.
  void streamPackets(std::uint64_t fullPackets) {
    streaming_ = true;
    streamEnds_ = true;
    streamLeft_ = fullPackets;
  }
  // Something to read, now or later.
  bool hasData() const { return !queued_.empty() || streaming_; }
  // The bytes of the packets queued and not read yet (a stream's are made as they are read).
  std::size_t queuedBytes() const { return queued_.waitingBytes(); }
  // Something to read now.
  bool dataReady(const VirtualClock &clock) const {
    return queued_.empty() ? streaming_ : clock.reached(queued_.frontDue());
  }
  // Discards every packet waiting to be read (streaming goes on).
  void dropQueued() { queued_.clear(); }
  // When the next packet becomes readable; only while hasData() and not dataReady().
  const Due &nextDue() const { return queued_.frontDue(); }
  // Moves the next packet into buf (room bytes). A packet that does not fit is an overrun: it is
  // consumed, as the host controller would have discarded it, and nothing is written.
  IOReturn readInto(void *buf, std::uint32_t room, std::uint32_t *received);

  // Asynchronous reads waiting for data, in submission order.
  void addPending(void *buf, std::uint32_t size, platform::Completion done);
  bool hasPending() const { return !pending_.empty(); }
  std::size_t pendingCount() const { return pending_.size(); }
  // Synchronous reads waiting in real time, counted while they wait.
  void readerWaits() { ++waitingReaders_; }
  void readerDone() { --waitingReaders_; }
  std::size_t waitingReaders() const { return waitingReaders_; }
  // Serves waiting reads while there is data. An asynchronous read has no timeout, so in virtual
  // time it waits for a late packet by moving the clock on to it; in real time a late packet is
  // left for later (the caller serves it again when it is due).
  void servePending(DeferredCompletions &completions, VirtualClock &clock);
  // Ends every waiting read with status and 0 bytes; wakes synchronous readers that wait.
  void endPending(IOReturn status, DeferredCompletions &completions);
  // Incremented by every abort, so that a synchronous reader waiting in real time can notice one.
  std::uint64_t abortGeneration() const { return abortGeneration_; }
  void noteAbort() { ++abortGeneration_; }

  // OUT transfers, one entry each.
  void recordWrite(const void *buf, std::uint32_t size);
  const std::vector<Packet> &writes() const { return writes_; }

 private:
  struct PendingRead {
    void *buffer = nullptr;
    std::uint32_t size = 0;
    platform::Completion done;
  };

  // Writes the next `length` bytes (at most a packet) of the running counter into out (null: only
  // counts them).
  void writeStream(std::uint8_t *out, std::size_t length);

  Endpoint endpoint_;
  PacketQueue queued_;
  std::uint32_t answerDelayMs_ = 0;
  bool streaming_ = false;
  bool streamEnds_ = false;  // after streamLeft_ more full packets and one empty one
  std::uint64_t streamLeft_ = 0;
  std::uint8_t streamCounter_ = 0;
  IOReturn injectedStatus_ = kIOReturnSuccess;
  unsigned injectedRemaining_ = 0;
  bool injectedUntilCleared_ = false;
  bool stalled_ = false;
  std::deque<PendingRead> pending_;
  std::uint64_t abortGeneration_ = 0;
  std::size_t waitingReaders_ = 0;
  std::vector<Packet> writes_;
};

}  // namespace ostrel::sim::detail

#endif
