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
  // What a transfer of `room` bytes finds: whether it can end now (at a short packet, with its
  // room filled, at a packet too large for it, or in the stream), and if not, when the packet it
  // waits for comes (none: nothing more is on its way, and it waits until its bound).
  struct Readiness {
    bool ready = false;
    std::optional<Due> next;
  };
  Readiness readinessFor(std::uint32_t room, const VirtualClock &clock) const;
  // When the packet the first waiting asynchronous read needs comes; none when it needs none or
  // nothing is on its way.
  std::optional<Due> firstPendingWaitsFor(const VirtualClock &clock) const;
  // Discards every packet waiting to be read (streaming goes on).
  void dropQueued() { queued_.clear(); }
  // Moves what one transfer of `room` bytes receives into buf, once readinessFor() says it can
  // end: the next packet, and the ones after it while each is full (a whole number of full
  // packets), until a short one or the room is used up. A first packet that does not fit is an
  // overrun: it is consumed, as the host controller would have discarded it, and nothing is
  // written; a later one is left for the next transfer.
  IOReturn readInto(void *buf, std::uint32_t room, std::uint32_t *received, const VirtualClock &clock);
  // A transfer of `room` bytes that waited with full packets taken, and failed: they are gone, as
  // the host controller took them and the failed transfer lost them.
  void dropPartial(std::uint32_t room, const VirtualClock &clock);

  // Asynchronous reads waiting for data, in submission order.
  void addPending(void *buf, std::uint32_t size, platform::Completion done);
  bool hasPending() const { return !pending_.empty(); }
  std::size_t pendingCount() const { return pending_.size(); }
  // Synchronous reads waiting in real time, counted while they wait.
  void readerWaits() { ++waitingReaders_; }
  void readerDone() { --waitingReaders_; }
  std::size_t waitingReaders() const { return waitingReaders_; }
  // Serves waiting reads while there is data: each takes packets as they come, until a short one.
  // An asynchronous read has no timeout, so in virtual time it waits for a late packet by moving
  // the clock on to it; in real time a late packet is left for later (the caller serves it again
  // when it is due). With `overTheBus`, the reads that received their data go there instead of to
  // `completions`, for a bus that keeps time to move their bytes before they complete.
  void servePending(DeferredCompletions &completions, VirtualClock &clock,
                    std::vector<DeferredCompletion> *overTheBus = nullptr);
  // The bytes readInto() would move into a transfer of `room` bytes now, once readinessFor() says
  // it can end.
  std::uint32_t answerLength(std::uint32_t room, const VirtualClock &clock) const;
  // Ends every waiting read with status and what it received so far.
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
    std::uint32_t filled = 0;  // what it received so far
    platform::Completion done;
  };

  // Takes the packets that have come into out + filled (null: drops them), until the transfer
  // ends (a short packet, the room filled, a packet too large) or none more has come.
  IOReturn take(std::uint8_t *out, std::uint32_t room, std::uint32_t &filled, bool &ended, const VirtualClock &clock);

  // Whether an entry of that size is one or more full packets (and so leaves a transfer open).
  bool fullPackets(std::size_t size) const;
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
