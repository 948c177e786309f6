// What `list` shows: the attached devices that pass a filter, each with its identity, strings
// and interfaces.
#ifndef OSTREL_USB_TOOL_DEVICEINVENTORY_H
#define OSTREL_USB_TOOL_DEVICEINVENTORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"

namespace ostrel::tool {

struct InterfaceEntry {
  std::uint8_t number = 0;
  std::uint8_t interfaceClass = 0;
};

struct DeviceEntry {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint8_t deviceClass = 0;
  std::uint32_t location = 0;
  std::string serial;
  std::string productName;
  std::string manufacturer;
  std::vector<InterfaceEntry> interfaces;
};

// The devices in registry order. The filter's vendor and product go to the library's device
// list; its class keeps the devices with an interface (or a device class) of that class; its
// serial and location keep the device that has them.
std::vector<DeviceEntry> takeInventory(const Selection &filter);

}  // namespace ostrel::tool

#endif
