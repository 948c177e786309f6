#include "LocationId.h"

#include <cstddef>

namespace ostrel::platform::linuxusb {
namespace {

constexpr std::size_t kNibbles = 6;
constexpr std::uint32_t kLowBits = 0x00FFFFFF;

// FNV-1a over the bus number and the ports, folded to 24 bits.
std::uint32_t pathHash(const std::vector<std::uint8_t> &busAndPorts) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : busAndPorts) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return (hash >> 24) ^ (hash & kLowBits);
}

}  // namespace

std::optional<std::uint32_t> pathLocationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
  std::vector<std::uint8_t> nibbles;
  for (const std::uint8_t port : portPath) {
    if (port == 0) return std::nullopt;  // no hub has a port 0; a 0 nibble would end the path
    if (port <= 15) {
      nibbles.push_back(port);
    } else {
      nibbles.insert(nibbles.end(), {0, static_cast<std::uint8_t>(port >> 4), static_cast<std::uint8_t>(port & 0x0F)});
    }
  }
  if (nibbles.size() > kNibbles) return std::nullopt;
  std::uint32_t id = static_cast<std::uint32_t>(busNumber) << 24;
  for (std::size_t level = 0; level < nibbles.size(); ++level)
    id |= static_cast<std::uint32_t>(nibbles[level]) << (20 - 4 * level);
  return id;
}

std::uint32_t LocationIds::assign(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
  if (const auto id = pathLocationId(busNumber, portPath)) return *id;
  std::vector<std::uint8_t> key{busNumber};
  key.insert(key.end(), portPath.begin(), portPath.end());
  const std::lock_guard lock(mutex_);
  if (auto known = hashed_.find(key); known != hashed_.end()) return known->second;
  std::uint32_t id = pathHash(key);
  // 0 would be the root hub of a bus numbered 0; a collision takes the next free value.
  while (id == 0 || hashedIds_.count(id) != 0) id = (id + 1) & kLowBits;
  hashed_.emplace(std::move(key), id);
  hashedIds_.insert(id);
  return id;
}

}  // namespace ostrel::platform::linuxusb
