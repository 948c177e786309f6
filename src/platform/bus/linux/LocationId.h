// Location IDs in the form callers know from the Mac: the bus number in the top 8 bits, then one
// 4-bit nibble per hub port from the root hub down, the rest zero. That form holds six ports of
// 1 to 15. Two printers must never share a location ID (a caller picks one by it), so paths it
// cannot hold are written in two further forms, neither of which the Mac form can produce:
//
//  - A port above 15 takes three nibbles: 0, then the port number's two hex digits (whose first
//    is never 0). The Mac form never has a 0 nibble before a non-zero one, so the ID is still
//    read from the left without doubt: root port 16 of bus 1 is 0x01010000, port 17 of the hub at
//    port 1 is 0x01101100 (port 1 of that hub is 0x01110000). Paths of ports up to 15 are written
//    exactly as on the Mac.
//  - A path that needs more than six nibbles even so (a long chain of hubs behind a port above
//    15) gets an ID whose top byte is 0, a bus number Linux never gives: the low 24 bits are a
//    hash of the bus number and the port path. Should two such paths hash alike, the one seen
//    later takes the next free value. The same path keeps its ID for as long as the bus lives.
#ifndef OSTREL_PLATFORM_BUS_LINUX_LOCATIONID_H
#define OSTREL_PLATFORM_BUS_LINUX_LOCATIONID_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace ostrel::platform::linuxusb {

// The ID written from the path (the Mac form, with ports above 15 in three nibbles); nullopt
// when it needs more than six nibbles.
std::optional<std::uint32_t> pathLocationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

// The location IDs of one bus's devices. Not thread-safe: the bus guards it.
class LocationIds {
 public:
  std::uint32_t assign(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

 private:
  std::mutex mutex_;  // devices are described on more than one thread; no libusb call under it
  std::map<std::vector<std::uint8_t>, std::uint32_t> hashed_;  // bus number and ports -> ID
  std::set<std::uint32_t> hashedIds_;
};

}  // namespace ostrel::platform::linuxusb

#endif
