// Which devices a command's selection names, decided in one place for every command and every way
// the tool sees a device (the library's device list, the registry's entries, an interface object):
// by vendor and product, class, serial number, location, bus and device number.
#ifndef OSTREL_USB_TOOL_DEVICESELECTION_H
#define OSTREL_USB_TOOL_DEVICESELECTION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::tool {

// Which interface (or device) a command works on, or which devices `list` keeps.
struct Selection {
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::uint8_t> interfaceClass;
  std::optional<std::string> serial;
  std::optional<std::uint32_t> location;
  std::optional<std::uint8_t> busNumber;      // -s BUS:DEVNUM
  std::optional<std::uint8_t> deviceAddress;  // -s BUS:DEVNUM
  // How the product came: with --product, or after the colon of --vendor or -d.
  bool productOption = false;
  bool productInPair = false;

  bool byBusOrAddress() const { return busNumber.has_value() || deviceAddress.has_value(); }
};

// A device, or one of its interfaces, as a selection looks at it. A fact left empty is one it
// does not have or does not tell: a selection that names that fact does not select it.
struct DeviceFacts {
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::uint32_t> location;
  std::optional<std::uint8_t> busNumber;
  std::optional<std::uint8_t> deviceAddress;
  std::vector<std::uint8_t> classes;  // the device's own class and its interfaces', as far as known
  // Asked last, and only when the selection names a serial number and everything else matched:
  // a bus may have to ask the device for it. No function: no serial number.
  std::function<std::optional<std::string>()> serialNumber;
};

// True when the device has every fact the selection gives.
bool selects(const Selection &selection, const DeviceFacts &device);

// What the selection asks for, in words that follow "USB device": "0x3a5c:0x0101 with serial
// number \"OST0001\"", "with an interface of class 7 (printer)", "at location 0x14100000"; empty
// when it asks for nothing.
std::string describeSelection(const Selection &selection);

}  // namespace ostrel::tool

#endif
