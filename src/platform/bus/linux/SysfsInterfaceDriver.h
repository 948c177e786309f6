// Which kernel driver holds an interface, as sysfs tells everyone: a printer's interface is often
// bound to the kernel's printer driver, which has to be detached before a program can claim it.
#ifndef OSTREL_PLATFORM_BUS_LINUX_SYSFSINTERFACEDRIVER_H
#define OSTREL_PLATFORM_BUS_LINUX_SYSFSINTERFACEDRIVER_H

#include <cstdint>
#include <string>

namespace ostrel::platform::linuxusb {

// The name of the driver bound to the interface (/sys/bus/usb/devices/1-2:1.0/driver links to
// .../drivers/usblp); empty when none is, or sysfs cannot be read. deviceName is the kernel's
// name of the device (sysfsDeviceName).
std::string sysfsInterfaceDriver(const std::string &deviceName, std::uint8_t configurationValue,
                                 std::uint8_t interfaceNumber);

}  // namespace ostrel::platform::linuxusb

#endif
