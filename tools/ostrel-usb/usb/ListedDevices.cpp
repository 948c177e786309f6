#include "ListedDevices.h"

#include <algorithm>

#include "CfObjects.h"

namespace ostrel::tool {
namespace {

// The most devices a signed 16-bit index reaches: 0 to 32,767.
constexpr unsigned kMostIndexedDevices = 32768;

}  // namespace

ListedDevices::ListedDevices(std::uint16_t vendor, std::uint16_t product)
    : list_(CreateUsbDeviceList(vendor, product, 0), &ReleaseDeviceList) {
  UInt16 found = 0;
  UsbDeviceListGetNumberOfDevicesFound(list_.get(), &found);
  // A count of 32,768 or more is no signed 16-bit number: bound the walk by what the index can
  // name instead of turning the count negative.
  count_ = std::min<unsigned>(found, kMostIndexedDevices);
}

void ListedDevices::visit(const std::function<bool(UsbConfigurationHandle)> &each) const {
  for (unsigned index = 0; index < count_; ++index) {
    UsbConfigurationHandle device = nullptr;
    UsbDeviceListGetUsbDeviceConfiguration(list_.get(), &device, static_cast<SInt16>(index));
    if (!each(device)) return;
  }
}

std::string serialNumberOf(UsbConfigurationHandle device, IOReturn *status) {
  const CfOwned<CFMutableStringRef> serial = makeMutableString();
  UsbConfigurationGetSerialNumber(device, serial.get());
  if (status != nullptr) *status = device->GetStatus();
  return utf8Of(serial.get());
}

}  // namespace ostrel::tool
