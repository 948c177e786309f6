// What `list` shows: the attached devices that pass a filter, each with its identity, strings
// and interfaces.
#ifndef OSTREL_USB_TOOL_INVENTORY_H
#define OSTREL_USB_TOOL_INVENTORY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigurationDescriptor.h"
#include "DeviceSelection.h"
#include "RegistryEntries.h"

namespace ostrel::tool {

struct DeviceEntry {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint8_t deviceClass = 0;
  std::uint32_t location = 0;
  std::string serial;
  std::string productName;
  std::string manufacturer;
  // False when the device let a request for its strings time out: it was asked nothing more, and
  // the strings not answered ("serialNumber", "product", "manufacturer", as asked) are those the
  // system shows without asking it (empty where it shows none).
  bool answering = true;
  std::vector<std::string> notAnswered;
  // What the registry tells of the device without asking it; none where the bus has no such thing.
  std::optional<std::uint8_t> busNumber;
  std::optional<std::uint8_t> deviceAddress;
  std::optional<std::uint8_t> speed;
  std::optional<std::uint16_t> usbVersion;
  std::string node;
  bool configured = false;  // it has an active configuration
  // Its interfaces as the registry presents them, and every alternate setting its configuration lists.
  std::vector<InterfaceEntry> interfaces;
  std::vector<AlternateDescription> alternates;
  // Its registry entry, for asking the device itself (list -v); none when it was not found.
  std::shared_ptr<const IoOwned> service;
};

// The devices in registry order. The filter's vendor and product go to the library's device
// list; its class keeps the devices with an interface (or a device class) of that class; its
// serial, location, bus and device number keep the devices that have them.
std::vector<DeviceEntry> takeInventory(const Selection &filter);

}  // namespace ostrel::tool

#endif
