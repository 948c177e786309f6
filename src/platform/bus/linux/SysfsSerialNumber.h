// The strings Linux already read from the device: the kernel keeps the serial number,
// manufacturer and product strings in sysfs, readable by everyone, so a device can be told by its
// serial number and shown with its names without being opened (and without the permission to
// open it).
#ifndef OSTREL_PLATFORM_BUS_LINUX_SYSFSSERIALNUMBER_H
#define OSTREL_PLATFORM_BUS_LINUX_SYSFSSERIALNUMBER_H

#include <cstdint>
#include <span>
#include <string>

namespace ostrel::platform::linuxusb {

// The kernel's name of the device at that port path: "1-2" for port 2 of bus 1's root hub,
// "1-1.4" for port 4 of the hub at port 1; empty for a root hub (no ports).
std::string sysfsDeviceName(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

// The contents of /sys/bus/usb/devices/<name>/<attribute> ("serial", "manufacturer",
// "product") without its line end; empty when the device has no such string or sysfs cannot be
// read.
std::string sysfsString(std::uint8_t busNumber, std::span<const std::uint8_t> portPath, const std::string &attribute);
std::string sysfsSerialNumber(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

}  // namespace ostrel::platform::linuxusb

#endif
