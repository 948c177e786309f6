// What libusb and Linux tell of a device beside the descriptors the bus presents: where it is
// numbered, how fast it runs, its device node, the whole descriptor of its active configuration
// (every alternate setting), and the kernel driver bound to each interface. All of it is readable
// by every user, without opening the device. The parts that need no libusb (node paths, sysfs)
// are Linux's rules, in bus/linux/.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_SYSTEMDETAILS_H
#define OSTREL_PLATFORM_BUS_LIBUSB_SYSTEMDETAILS_H

#include <libusb.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bus/Bus.h"

namespace ostrel::platform::libusbbus {

// Fills info's bus number, device address, speed and node path and, from the active configuration
// (none: an unconfigured device), its configuration descriptor and the kernel driver of each of
// info's interfaces.
void addSystemDetails(libusb_device *device, std::span<const std::uint8_t> portPath,
                      const libusb_config_descriptor *config, DeviceInfo &info);

// The configuration as the device sends it, rebuilt from what libusb parsed: the configuration,
// interface and endpoint descriptors in order, each followed by the class-specific ones libusb
// kept with it.
std::vector<std::uint8_t> configurationBytes(const libusb_config_descriptor &config);

}  // namespace ostrel::platform::libusbbus

#endif
