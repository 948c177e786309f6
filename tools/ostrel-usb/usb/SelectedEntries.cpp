#include "SelectedEntries.h"

namespace ostrel::tool {
namespace {

// A number of the entry that fits a byte; none when it does not (no bus or device number does).
std::optional<std::uint8_t> byteProperty(io_registry_entry_t entry, const char *key) {
  const auto number = numberProperty(entry, key);
  if (!number || *number < 0 || *number > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

}  // namespace

DeviceFacts registryFacts(io_registry_entry_t entry) {
  DeviceFacts facts;
  // The registry keeps the IDs as the 16-bit numbers they are.
  if (const auto vendor = numberProperty(entry, kUSBVendorID)) facts.vendor = static_cast<std::uint16_t>(*vendor);
  if (const auto product = numberProperty(entry, kUSBProductID)) facts.product = static_cast<std::uint16_t>(*product);
  facts.location = locationOf(entry);
  facts.busNumber = byteProperty(entry, kUSBDevicePropertyBusNumber);
  facts.deviceAddress = byteProperty(entry, kUSBDevicePropertyAddress);
  if (const auto own = byteProperty(entry, "bInterfaceClass")) facts.classes.push_back(*own);
  for (const InterfaceEntry &interface : interfacesOf(entry)) facts.classes.push_back(interface.interfaceClass);
  facts.serialNumber = [entry] { return std::optional<std::string>(stringProperty(entry, "USB Serial Number")); };
  return facts;
}

std::vector<IoOwned> selectedDeviceEntries(const Selection &selection) {
  std::vector<IoOwned> entries;
  for (IoOwned &device : deviceServices()) {
    if (selects(selection, registryFacts(device.get()))) entries.push_back(std::move(device));
  }
  return entries;
}

}  // namespace ostrel::tool
