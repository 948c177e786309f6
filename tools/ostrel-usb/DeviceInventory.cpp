/*
 * Takes stock of the attached devices: it opens the library's device list, reads each device into
 * an entry of its own while the list's cursor stands at it, and afterwards drops the entries that
 * fail the filter. Vendor and product narrow the list up front where they can; the other criteria
 * need the values read from the device or the registry, so they wait until the walk is done.
 */
#include "DeviceInventory.h"

#include <algorithm>

#include "CfObjects.h"
#include "DeviceLocation.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

// The most devices a signed 16-bit index reaches: 0 to 32,767.
constexpr unsigned kMostIndexedDevices = 32768;

// One device, read through the device list's cursor.
DeviceEntry readDevice(UsbConfigurationHandle device, const InterfaceClasses &classes) {
  // The getters' statuses are not looked at: a number that a failing getter leaves untouched stays
  // 0.
  DeviceEntry entry;
  UsbConfigurationGetVendorId(device, &entry.vendor);
  UsbConfigurationGetProductId(device, &entry.product);
  UsbConfigurationGetDeviceClass(device, &entry.deviceClass);

  entry.serial = serialNumberOf(device);
  const CfOwned<CFMutableStringRef> product = makeMutableString();
  UsbConfigurationGetProductString(device, product.get());
  entry.productName = utf8Of(product.get());
  // The manufacturer string has no C function; the class has it.
  const CfOwned<CFMutableStringRef> manufacturer = makeMutableString();
  device->GetDeviceManufacturerString(manufacturer.get());
  entry.manufacturer = utf8Of(manufacturer.get());

  // The device's own location first: a device without interfaces has one too.
  const std::optional<std::uint32_t> own = ownLocationOf(*device);
  // The location comes from the device if it answered, else from its registry entry, else it is 0.
  // Interfaces come from the registry entry alone, so without one the list stays empty.
  if (const IoOwned service = deviceServiceOf(*device, classes)) {
    entry.location = own ? *own : locationOf(service.get()).value_or(0);
    entry.interfaces = interfacesOf(service.get());
  } else if (own) {
    entry.location = *own;
  }

  return entry;
}

// The vendor is not tested here because takeInventory always hands it to the device list. The
// product is, since the list is not told of it when no vendor is given.
bool passesFilter(const DeviceEntry &device, const Selection &filter) {
  if (filter.product && device.product != *filter.product) return false;
  if (filter.serial && device.serial != *filter.serial) return false;
  if (filter.location && device.location != *filter.location) return false;
  if (filter.interfaceClass) {
    const std::uint8_t wanted = *filter.interfaceClass;
    // A device may state its class itself or leave it to its interfaces, so either counts: device
    // class 0 with one interface of class 7 passes a filter for 7.
    const bool hasClass = device.deviceClass == wanted ||
                          std::any_of(device.interfaces.begin(), device.interfaces.end(),
                                      [wanted](const InterfaceEntry &i) { return i.interfaceClass == wanted; });
    if (!hasClass) return false;
  }
  return true;
}

}  // namespace

ListedDevices::ListedDevices(std::uint16_t vendor, std::uint16_t product)
    : list_(CreateUsbDeviceList(vendor, product, 0), &ReleaseDeviceList) {
  // Starts at 0 so that a call that leaves it unset gives an empty walk. A count of 40,000 is
  // bounded to 32,768, which makes 32,767 the last index.
  UInt16 found = 0;
  UsbDeviceListGetNumberOfDevicesFound(list_.get(), &found);
  // A count of 32,768 or more is no signed 16-bit number: bound the walk by what the index can
  // name instead of turning the count negative.
  count_ = std::min<unsigned>(found, kMostIndexedDevices);
}

void ListedDevices::visit(const std::function<bool(UsbConfigurationHandle)> &each) const {
  for (unsigned index = 0; index < count_; ++index) {
    UsbConfigurationHandle device = nullptr;
    // The cast keeps the value, as count_ holds the index to 32,767 at most.
    UsbDeviceListGetUsbDeviceConfiguration(list_.get(), &device, static_cast<SInt16>(index));
    if (!each(device)) return;
  }
}

std::string serialNumberOf(UsbConfigurationHandle device) {
  const CfOwned<CFMutableStringRef> serial = makeMutableString();
  UsbConfigurationGetSerialNumber(device, serial.get());
  return utf8Of(serial.get());
}

std::vector<DeviceEntry> takeInventory(const Selection &filter) {
  const std::uint16_t vendor = filter.vendor.value_or(0);
  // A product number means little without its vendor, so it goes to the list only along with one.
  // For product 0x0101 and no vendor the list is asked for 0 and 0, which takes any device, and
  // passesFilter then keeps those with 0x0101.
  const std::uint16_t product = filter.vendor ? filter.product.value_or(0) : 0;
  const ListedDevices listed(vendor, product);
  TOOL_TRACE("the device list for vendor 0x%04x product 0x%04x holds %u devices", vendor, product, listed.count());
  // Built once, ahead of the walk, and shared by the reading of each device.
  const InterfaceClasses classes;
  std::vector<DeviceEntry> devices;
  listed.visit([&](UsbConfigurationHandle device) {
    devices.push_back(readDevice(device, classes));
    return true;
  });
  std::erase_if(devices, [&filter](const DeviceEntry &device) { return !passesFilter(device, filter); });
  return devices;
}

}  // namespace ostrel::tool
