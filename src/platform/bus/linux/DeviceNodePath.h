// Where Linux puts a device's node: one file per device under /dev/bus/usb, named by the bus
// number and the address the host gave the device.
#ifndef OSTREL_PLATFORM_BUS_LINUX_DEVICENODEPATH_H
#define OSTREL_PLATFORM_BUS_LINUX_DEVICENODEPATH_H

#include <cstdint>
#include <string>

namespace ostrel::platform::linuxusb {

// The directory of the device nodes.
inline constexpr const char kUsbDeviceNodes[] = "/dev/bus/usb";

// "/dev/bus/usb/001/007" for device 7 of bus 1.
std::string deviceNodePath(std::uint8_t busNumber, std::uint8_t deviceAddress);

// Whether the machine has the directory of device nodes at all: a container given none of the
// host's USB devices, or a machine without a USB controller, has none.
bool usbDeviceNodesPresent();

}  // namespace ostrel::platform::linuxusb

#endif
