// IORegistryEntryCreateCFProperty: the properties of a service that callers read, made fresh for
// each call (the caller releases them).
#include <cstring>
#include <optional>
#include <string>

#include "registry/CallTrace.h"
#include "registry/CfText.h"
#include "registry/ServiceRegistry.h"

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

namespace {

CFTypeRef number(SInt32 value) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value); }

CFTypeRef text(const std::string &value) {
  if (value.empty()) return nullptr;
  return CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8);
}

// What the system tells of a device without asking it: where it is numbered, how fast it runs,
// its node and its configuration. Absent where the bus has no such thing.
CFTypeRef devicePropertyOf(const DeviceInfo &info, const std::string &key) {
  if (key == kUSBDevicePropertyBusNumber) return info.busNumber != 0 ? number(info.busNumber) : nullptr;
  if (key == kUSBDevicePropertyAddress) return info.deviceAddress != 0 ? number(info.deviceAddress) : nullptr;
  if (key == kUSBDevicePropertySpeed) return info.speed != kUSBDeviceSpeedUnknown ? number(info.speed) : nullptr;
  if (key == kUSBDevicePropertyUSBVersion) return info.deviceDescriptor[0] != 0 ? number(info.usbVersion()) : nullptr;
  if (key == kUSBDevicePropertyNode) return text(info.nodePath);
  if (key == kUSBDevicePropertyConfiguration) {
    const auto &bytes = info.configurationDescriptor;
    if (bytes.empty()) return nullptr;
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  }
  // The strings the system keeps readable for everyone; absent when the bus does not know one.
  if (key == "USB Serial Number") return text(info.serialNumber);
  if (key == "USB Vendor Name") return text(info.manufacturer);
  if (key == "USB Product Name") return text(info.product);
  return nullptr;
}

CFTypeRef interfacePropertyOf(const InterfaceInfo &interface, const std::string &key) {
  if (key == "bInterfaceClass") return number(interface.interfaceClass);
  if (key == "bInterfaceNumber") return number(interface.number);
  if (key == "bAlternateSetting") return number(interface.alternateSetting);
  if (key == "bInterfaceSubClass") return number(interface.interfaceSubClass);
  if (key == "bInterfaceProtocol") return number(interface.interfaceProtocol);
  if (key == "bNumEndpoints") return number(static_cast<SInt32>(interface.endpoints.size()));
  if (key == kUSBInterfacePropertyKernelDriver) return text(interface.kernelDriver);
  return nullptr;
}

CFTypeRef propertyOf(const Service &service, const std::string &key) {
  const DeviceInfo &info = service.device->info;
  if (key == kUSBVendorID) return number(info.vendorId());
  if (key == kUSBProductID) return number(info.productId());
  if (key == "locationID") return number(static_cast<SInt32>(info.locationId));
  if (service.kind == ServiceKind::device) return devicePropertyOf(info, key);
  return interfacePropertyOf(service.interface(), key);
}

}  // namespace

extern "C" CFTypeRef IORegistryEntryCreateCFProperty(io_service_t entry, CFStringRef key, CFAllocatorRef,
                                                     UInt32 options) {
  CFTypeRef property = nullptr;
  const std::string name = toStdString(key);
  const IOReturn status = diag::fault("IORegistryEntryCreateCFProperty");
  if (status == kIOReturnSuccess) {
    std::shared_ptr<Service> service = ServiceRegistry::instance().service(entry);
    // A service whose device has left keeps what it was, as the caller who holds it (one told of
    // the departure, say) may still ask who left; only its user clients stop working.
    if (service) property = propertyOf(*service, name);
  }
  diag::log("IORegistryEntryCreateCFProperty", {entry, options}, status, name);
  return property;
}
