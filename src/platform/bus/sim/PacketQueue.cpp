#include "bus/sim/PacketQueue.h"

#include <cstring>

namespace ostrel::sim::detail {
namespace {

// Below this many bytes (or lengths) read, the front of the storage is left in place; a queue fed
// again after it emptied keeps storage up to this size.
constexpr std::size_t kSmallestReclaim = 4096;

}  // namespace

void PacketQueue::push(const Packet &packet, const Due &due) {
  if (empty()) {
    // Storage that grew for a large queue goes now, not when it emptied: giving memory back to
    // the system takes time, and the read that emptied the queue should not wait for it.
    if (bytes_.capacity() > kSmallestReclaim) std::vector<std::uint8_t>().swap(bytes_);
    if (lengths_.capacity() > kSmallestReclaim) {
      std::vector<std::uint32_t>().swap(lengths_);
      std::vector<Due>().swap(dues_);
    }
  } else {
    dropRead();
  }
  bytes_.insert(bytes_.end(), packet.begin(), packet.end());
  lengths_.push_back(static_cast<std::uint32_t>(packet.size()));
  dues_.push_back(due);
}

void PacketQueue::pop(void *buf) {
  const std::size_t length = frontSize();
  if (buf != nullptr && length > 0) std::memcpy(buf, bytes_.data() + nextByte_, length);
  nextByte_ += length;
  ++nextLength_;
  reclaim();
}

void PacketQueue::clear() {
  nextByte_ = bytes_.size();
  nextLength_ = lengths_.size();
  reclaim();
}

void PacketQueue::reclaim() {
  if (empty()) {
    bytes_.clear();
    lengths_.clear();
    dues_.clear();
    nextByte_ = 0;
    nextLength_ = 0;
  }
}

void PacketQueue::dropRead() {
  if (nextByte_ >= kSmallestReclaim && nextByte_ > bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(nextByte_));
    nextByte_ = 0;
  }
  if (nextLength_ >= kSmallestReclaim && nextLength_ > lengths_.size() / 2) {
    lengths_.erase(lengths_.begin(), lengths_.begin() + static_cast<std::ptrdiff_t>(nextLength_));
    dues_.erase(dues_.begin(), dues_.begin() + static_cast<std::ptrdiff_t>(nextLength_));
    nextLength_ = 0;
  }
}

}  // namespace ostrel::sim::detail
