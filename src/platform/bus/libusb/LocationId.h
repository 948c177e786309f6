// Location IDs in the form callers know from the Mac: the bus number in the top 8 bits, then one
// 4-bit nibble per hub port from the root hub down, the rest zero.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LOCATIONID_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LOCATIONID_H

#include <cstdint>
#include <span>

namespace ostrel::platform::libusbbus {

// Six nibbles hold six hub levels; ports deeper than that, or numbered above 15, cannot be
// written in this form and are cut to what fits.
std::uint32_t locationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

}  // namespace ostrel::platform::libusbbus

#endif
