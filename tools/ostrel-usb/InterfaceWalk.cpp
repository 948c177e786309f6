/*
 * Steps one interface object over the bus and copies what it reports at each stop into plain
 * values, so the list outlives the object. Such a list then tells which interface classes are
 * worth asking a device for when its location is wanted.
 */
#include "InterfaceWalk.h"

#include <set>

namespace ostrel::tool {

std::vector<InterfaceOnBus> allInterfaces() {
  std::vector<InterfaceOnBus> interfaces;
  // An interface object without identity makes no search; its steps go over every interface.
  OstrelUsbInterface walker(0, 0, 0);
  while (IOUSBInterfaceInterface190 **client = walker.GetNextInterface()) {
    InterfaceOnBus found;
    found.vendor = walker.GetDeviceVendor();
    found.product = walker.GetDeviceProduct();
    found.location = walker.GetLocationID();
    found.interfaceClass = walker.GetDeviceClass();
    // No method reports the interface number; its user client does.
    UInt8 number = 0;
    // When the call fails the interface stays in the list, with number 0.
    if ((*client)->GetInterfaceNumber(client, &number) == kIOReturnSuccess) found.number = number;
    interfaces.push_back(found);
  }
  return interfaces;
}

std::optional<std::uint32_t> locationOfDevice(OstrelUsbConfiguration &device,
                                              const std::vector<InterfaceOnBus> &interfaces) {
  const UInt16 vendor = device.GetDeviceVendor();
  const UInt16 product = device.GetDeviceProduct();
  // A set, so that a class shared by several interfaces is asked for once.
  std::set<std::uint8_t> classes;
  for (const InterfaceOnBus &interface : interfaces) {
    if (interface.vendor == vendor && interface.product == product) classes.insert(interface.interfaceClass);
  }
  for (const std::uint8_t interfaceClass : classes) {
    if (OstrelUsbInterface *first = device.FindDeviceInterface(interfaceClass)) return first->GetLocationID();
  }
  // Also the result when no listed interface has the device's identity.
  return std::nullopt;
}

}  // namespace ostrel::tool
