#include "DeviceInventory.h"

#include <algorithm>

#include "CfObjects.h"
#include "DeviceLocation.h"
#include "InterfaceWalk.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

// One device, read through the device list's cursor.
DeviceEntry readDevice(UsbConfigurationHandle device, const std::vector<InterfaceOnBus> &interfaces) {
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
  if (const auto own = ownLocationOf(*device)) {
    entry.location = *own;
  } else {
    entry.location = locationOfDevice(*device, interfaces).value_or(0);
  }
  for (const InterfaceOnBus &interface : interfaces) {
    if (interface.location == entry.location && interface.vendor == entry.vendor &&
        interface.product == entry.product) {
      entry.interfaces.push_back({interface.number, interface.interfaceClass});
    }
  }

  return entry;
}

bool passesFilter(const DeviceEntry &device, const Selection &filter) {
  if (filter.product && device.product != *filter.product) return false;
  if (filter.serial && device.serial != *filter.serial) return false;
  if (filter.location && device.location != *filter.location) return false;
  if (filter.interfaceClass) {
    const std::uint8_t wanted = *filter.interfaceClass;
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
  UsbDeviceListGetNumberOfDevicesFound(list_.get(), &count_);
}

void ListedDevices::visit(const std::function<bool(UsbConfigurationHandle)> &each) const {
  for (SInt16 index = 0; index < static_cast<SInt16>(count_); ++index) {
    UsbConfigurationHandle device = nullptr;
    UsbDeviceListGetUsbDeviceConfiguration(list_.get(), &device, index);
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
  const std::uint16_t product = filter.vendor ? filter.product.value_or(0) : 0;
  const ListedDevices listed(vendor, product);
  TOOL_TRACE("the device list for vendor 0x%04x product 0x%04x holds %u devices", vendor, product, listed.count());
  const std::vector<InterfaceOnBus> interfaces = allInterfaces();
  std::vector<DeviceEntry> devices;
  listed.visit([&](UsbConfigurationHandle device) {
    devices.push_back(readDevice(device, interfaces));
    return true;
  });
  std::erase_if(devices, [&filter](const DeviceEntry &device) { return !passesFilter(device, filter); });
  return devices;
}

}  // namespace ostrel::tool
