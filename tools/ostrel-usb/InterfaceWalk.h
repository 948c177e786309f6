// Every USB interface on the bus, and how a device object learns its own location from them.
#ifndef OSTREL_USB_TOOL_INTERFACEWALK_H
#define OSTREL_USB_TOOL_INTERFACEWALK_H

#include <cstdint>
#include <optional>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct InterfaceOnBus {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint32_t location = 0;  // the location of the device that carries it
  std::uint8_t number = 0;
  std::uint8_t interfaceClass = 0;
};

// In registry order: by location, then interface number.
std::vector<InterfaceOnBus> allInterfaces();

// The location of the device a device object stands at. The class offers no getter for it
// (GetDeviceConfiguration is a step of its search, not a getter), so ask the device for its
// first interface of each class that interfaces of its identity have, and read that
// interface's location. Moves the object's embedded interface.
std::optional<std::uint32_t> locationOfDevice(OstrelUsbConfiguration &device,
                                              const std::vector<InterfaceOnBus> &interfaces);

}  // namespace ostrel::tool

#endif
