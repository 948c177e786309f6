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

CFTypeRef propertyOf(const Service &service, const std::string &key) {
  const DeviceInfo &info = service.device->info;
  if (key == kUSBVendorID) return number(info.vendorId());
  if (key == kUSBProductID) return number(info.productId());
  if (key == "locationID") return number(static_cast<SInt32>(info.locationId));
  if (service.kind == ServiceKind::device) {
    // The strings the system keeps readable for everyone; absent when the bus does not know one.
    const std::string *text = key == "USB Serial Number"  ? &info.serialNumber
                              : key == "USB Vendor Name"  ? &info.manufacturer
                              : key == "USB Product Name" ? &info.product
                                                          : nullptr;
    if (text == nullptr || text->empty()) return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, text->c_str(), kCFStringEncodingUTF8);
  }
  if (key == "bInterfaceClass") return number(service.interface().interfaceClass);
  if (key == "bInterfaceNumber") return number(service.interface().number);
  return nullptr;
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
