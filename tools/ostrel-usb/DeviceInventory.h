// What `list` shows: the attached devices that pass a filter, each with its identity, strings
// and interfaces; and the walk over the library's device list that it and other commands make.
#ifndef OSTREL_USB_TOOL_DEVICEINVENTORY_H
#define OSTREL_USB_TOOL_DEVICEINVENTORY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigurationDescriptor.h"
#include "DeviceService.h"
#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// The library's device list for a vendor and product (0 takes any). The handle it hands out is
// the list's one cursor, which each step moves on: use a device before the next step.
class ListedDevices {
 public:
  ListedDevices(std::uint16_t vendor, std::uint16_t product);

  // The devices the list's signed 16-bit index reaches: at most 32,768.
  unsigned count() const { return count_; }
  // In registry order, while each(device) returns true.
  void visit(const std::function<bool(UsbConfigurationHandle)> &each) const;

 private:
  std::unique_ptr<OstrelUsbDeviceList, decltype(&ReleaseDeviceList)> list_;
  unsigned count_ = 0;
};

// The device's serial number string; empty when it has none.
std::string serialNumberOf(UsbConfigurationHandle device);

struct DeviceEntry {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint8_t deviceClass = 0;
  std::uint32_t location = 0;
  std::string serial;
  std::string productName;
  std::string manufacturer;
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
