/*
 * Packs a bus number and port path into 32 bits by shifting: bus 1 with ports 2 and 3 gives
 * 0x01230000.
 */
#include "LocationId.h"

#include <cstddef>

namespace ostrel::platform::libusbbus {

std::uint32_t locationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
  constexpr std::size_t kNibbles = 6;
  std::uint32_t id = static_cast<std::uint32_t>(busNumber) << 24;
  for (std::size_t level = 0; level < portPath.size() && level < kNibbles; ++level)
    id |= static_cast<std::uint32_t>(portPath[level] & 0x0F) << (20 - 4 * level);
  return id;
}

}  // namespace ostrel::platform::libusbbus
