// The IN packets waiting on a simulated endpoint, kept as their bytes one after another and their
// lengths (and the times they become readable) in order. A reader takes them in order; nothing is allocated per packet
// and reading copies from one block. Storage a large queue grew is given back when the queue is next fed after it
// emptied (or with the device), so that an endpoint holds little memory for long.
#ifndef OSTREL_PLATFORM_BUS_SIM_PACKETQUEUE_H
#define OSTREL_PLATFORM_BUS_SIM_PACKETQUEUE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/sim/VirtualClock.h"

namespace ostrel::sim::detail {

class PacketQueue {
 public:
  bool empty() const { return nextLength_ == lengths_.size(); }
  // The bytes of the packets waiting.
  std::size_t waitingBytes() const { return bytes_.size() - nextByte_; }
  // Queues the packet, readable once `due` is reached.
  void push(const Packet &packet, const Due &due);
  // The length of the packet next in line, and when it becomes readable; the queue must not be
  // empty.
  std::size_t frontSize() const { return lengths_[nextLength_]; }
  const Due &frontDue() const { return dues_[nextLength_]; }
  // The packets waiting, and the length and readiness of the one `index` places behind the front.
  std::size_t count() const { return lengths_.size() - nextLength_; }
  std::size_t sizeAt(std::size_t index) const { return lengths_[nextLength_ + index]; }
  const Due &dueAt(std::size_t index) const { return dues_[nextLength_ + index]; }
  // Copies the packet next in line into buf (room for frontSize() bytes) and takes it off the
  // queue; with buf null the packet is only taken off.
  void pop(void *buf);
  // Drops every packet waiting.
  void clear();

 private:
  // Starts the storage over once the queue is empty (keeping it for the next push).
  void reclaim();
  // Before a push: drops what was read already once it is most of the storage. Only a queue that
  // is read and fed at once needs this; one that is only read empties and goes without it.
  void dropRead();

  std::vector<std::uint8_t> bytes_;
  std::size_t nextByte_ = 0;
  std::vector<std::uint32_t> lengths_;
  std::vector<Due> dues_;  // one a length
  std::size_t nextLength_ = 0;
};

}  // namespace ostrel::sim::detail

#endif
