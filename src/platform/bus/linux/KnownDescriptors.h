// What a user without access to a device node can still be told about the device: Linux answers
// the device descriptor and keeps the serial number, manufacturer and product strings in sysfs
// for everyone. When opening the node is refused, the bus answers the standard requests for these
// from what it already knows, so that a device can be listed and found by its serial number
// without the permission to use it.
#ifndef OSTREL_PLATFORM_BUS_LINUX_KNOWNDESCRIPTORS_H
#define OSTREL_PLATFORM_BUS_LINUX_KNOWNDESCRIPTORS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "bus/Bus.h"

namespace ostrel::platform::linuxusb {

// The descriptor a standard GET_DESCRIPTOR asks for, when it is the device descriptor or the
// string its manufacturer, product or serial number index names and that string is known (in any
// language asked for: the kernel read it in the device's first one). nullopt for anything else.
std::optional<std::vector<std::uint8_t>> knownDescriptor(const DeviceInfo &info, const ControlSetup &setup);

// Answers the request from knownDescriptor into data (at most setup.wLength bytes, *done set),
// or returns `refusal` (with *done 0) when it cannot be answered so.
IOReturn answerFromKnownDescriptors(const DeviceInfo &info, const ControlSetup &setup, void *data, std::uint32_t *done,
                                    IOReturn refusal);

}  // namespace ostrel::platform::linuxusb

#endif
