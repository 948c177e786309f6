/*
 * Walks the USB device entries of the I/O registry and returns those that meet the vendor,
 * product, serial and location the selection sets. A failed lookup gives an empty result, just as
 * no match does.
 */
#include "DeviceEntries.h"

namespace ostrel::tool {

std::vector<IoOwned> deviceEntriesMatching(const Selection &selection) {
  std::vector<IoOwned> entries;
  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator) !=
      kIOReturnSuccess) {
    return entries;
  }
  const IoOwned devices(iterator);
  while (io_service_t next = IOIteratorNext(devices.get())) {
    IoOwned device(next);
    const auto vendor = numberProperty(device.get(), kUSBVendorID);
    const auto product = numberProperty(device.get(), kUSBProductID);
    // A device that lacks the property fails a criterion that is set. The value is cut to its low
    // 16 bits first, to compare like with like.
    if (selection.vendor && (!vendor || static_cast<std::uint16_t>(*vendor) != *selection.vendor)) continue;
    if (selection.product && (!product || static_cast<std::uint16_t>(*product) != *selection.product)) continue;
    if (selection.serial && stringProperty(device.get(), "USB Serial Number") != *selection.serial) continue;
    if (selection.location && locationOf(device.get()) != selection.location) continue;
    entries.push_back(std::move(device));
  }
  return entries;
}

}  // namespace ostrel::tool
