#include "bus/sim/FreeLocations.h"

namespace ostrel::sim::detail {
namespace {

constexpr std::uint32_t kFirstBus = 0x14;
constexpr std::uint32_t kLastBus = 0xFF;
constexpr std::uint64_t kBuses = kLastBus - kFirstBus + 1;
constexpr std::uint64_t kPortsPerHub = 15;
constexpr unsigned kMaxDepth = 6;  // six port nibbles fit below the bus byte

// The location at a position of the order: all paths of one port on every bus, then all paths
// of two ports, and so on. Within one depth the positions run through the buses, and on each bus
// through the paths in increasing order, so positions and locations rise together.
std::optional<std::uint32_t> locationAt(std::uint64_t position) {
  std::uint64_t pathsPerBus = 1;
  for (unsigned depth = 1; depth <= kMaxDepth; ++depth) {
    pathsPerBus *= kPortsPerHub;
    if (position < kBuses * pathsPerBus) {
      const auto bus = static_cast<std::uint32_t>(kFirstBus + position / pathsPerBus);
      std::uint64_t path = position % pathsPerBus;
      std::uint32_t location = bus << 24;
      // The last port of the path is the lowest nibble in use; each port is 1 to 15.
      for (unsigned level = depth; level > 0; --level) {
        location |= static_cast<std::uint32_t>(1 + path % kPortsPerHub) << (24 - 4 * level);
        path /= kPortsPerHub;
      }
      return location;
    }
    position -= kBuses * pathsPerBus;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> FreeLocations::next() {
  for (;;) {
    std::optional<std::uint32_t> location = locationAt(candidate_);
    if (!location) return std::nullopt;
    ++candidate_;
    if (taken_.insert(*location).second) return location;
  }
}

}  // namespace ostrel::sim::detail
