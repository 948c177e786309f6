#include "SelectedEntries.h"

namespace ostrel::tool {
namespace {

// No number wanted, or the entry has that one.
bool matchesNumber(io_service_t device, const char *key, const std::optional<std::uint8_t> &wanted) {
  if (!wanted) return true;
  const auto number = numberProperty(device, key);
  return number && *number == *wanted;
}

}  // namespace

std::vector<IoOwned> deviceEntriesMatching(const Selection &selection) {
  std::vector<IoOwned> entries;
  for (IoOwned &device : deviceServices()) {
    const auto vendor = numberProperty(device.get(), kUSBVendorID);
    const auto product = numberProperty(device.get(), kUSBProductID);
    if (selection.vendor && (!vendor || static_cast<std::uint16_t>(*vendor) != *selection.vendor)) continue;
    if (selection.product && (!product || static_cast<std::uint16_t>(*product) != *selection.product)) continue;
    if (selection.serial && stringProperty(device.get(), "USB Serial Number") != *selection.serial) continue;
    if (selection.location && locationOf(device.get()) != selection.location) continue;
    if (!matchesNumber(device.get(), kUSBDevicePropertyBusNumber, selection.busNumber)) continue;
    if (!matchesNumber(device.get(), kUSBDevicePropertyAddress, selection.deviceAddress)) continue;
    entries.push_back(std::move(device));
  }
  return entries;
}

}  // namespace ostrel::tool
