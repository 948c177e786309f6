/*
 * Reads USB facts from the IOKit registry and links registry entries with device objects in both
 * directions. The property readers turn one key into a typed value and treat a missing key and a
 * value of the wrong type alike; the enumerating code builds on them. deviceObjectAt goes from an
 * entry to a device object, and deviceServiceOf goes back from the object to its entry, trying the
 * classes that InterfaceClasses gathered beforehand. Registry objects are held in IoOwned, so
 * early returns and skipped entries still release them.
 */
#include "RegistryEntries.h"

#include "CfObjects.h"

namespace ostrel::tool {

std::optional<SInt32> numberProperty(io_registry_entry_t entry, const char *key) {
  const CfOwned<CFStringRef> name = makeString(key);
  const CfOwned<CFTypeRef> value(IORegistryEntryCreateCFProperty(entry, name.get(), kCFAllocatorDefault, 0));
  // The type check must come before the cast: a property can hold any Core Foundation type, and
  // CFNumberGetValue on another type is undefined.
  if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID()) return std::nullopt;
  SInt32 number = 0;
  // CFNumberGetValue reports false when the value does not fit an SInt32, so an oversized number
  // counts as absent instead of being truncated.
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt32Type, &number)) return std::nullopt;
  return number;
}

std::string stringProperty(io_registry_entry_t entry, const char *key) {
  const CfOwned<CFStringRef> name = makeString(key);
  const CfOwned<CFTypeRef> value(IORegistryEntryCreateCFProperty(entry, name.get(), kCFAllocatorDefault, 0));
  // An absent property, one of another type and an empty string all come back as "", so a caller
  // cannot tell them apart.
  if (!value || CFGetTypeID(value.get()) != CFStringGetTypeID()) return {};
  return utf8Of(static_cast<CFStringRef>(value.get()));
}

std::vector<std::uint8_t> dataProperty(io_registry_entry_t entry, const char *key) {
  const CfOwned<CFStringRef> name = makeString(key);
  const CfOwned<CFTypeRef> value(IORegistryEntryCreateCFProperty(entry, name.get(), kCFAllocatorDefault, 0));
  if (!value || CFGetTypeID(value.get()) != CFDataGetTypeID()) return {};
  return bytesOf(static_cast<CFDataRef>(value.get()));
}

// Works in two steps, as IOKit user clients require: a plug-in is created for the service, then
// asked for the USB device interface. The score is a mandatory output that nothing here uses.
std::unique_ptr<OstrelUsbConfiguration> deviceObjectAt(io_service_t service) {
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = 0;
  if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                        &score) != kIOReturnSuccess ||
      plugIn == nullptr) {
    return nullptr;
  }
  IOUSBDeviceInterface **client = nullptr;
  (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), reinterpret_cast<LPVOID *>(&client));
  (*plugIn)->Release(plugIn);
  // The plug-in is already released here; the device interface carries its own reference from
  // QueryInterface. A failed query is recognised by client still being null.
  if (client == nullptr) return nullptr;
  auto device = std::make_unique<OstrelUsbConfiguration>(0, 0);
  device->Initialize(client);
  return device;
}

std::vector<IoOwned> deviceServices() {
  std::vector<IoOwned> services;
  io_iterator_t iterator = 0;
  // IOServiceGetMatchingServices consumes the matching dictionary, so it is not released here.
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator) !=
      kIOReturnSuccess) {
    return services;
  }
  // The iterator needs releasing as much as the services do. Each service from IOIteratorNext
  // arrives with a reference that the vector's element takes over; 0 marks the end.
  const IoOwned devices(iterator);
  while (io_service_t next = IOIteratorNext(devices.get())) services.emplace_back(next);
  return services;
}

// Takes a snapshot: an interface that appears later is not in the table. If the lookup fails, the
// table stays empty and of() returns an empty set for every identity.
InterfaceClasses::InterfaceClasses() {
  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &iterator) !=
      kIOReturnSuccess) {
    return;
  }
  const IoOwned interfaces(iterator);
  while (io_service_t next = IOIteratorNext(interfaces.get())) {
    const IoOwned interface(next);
    const auto vendor = numberProperty(interface.get(), kUSBVendorID);
    const auto product = numberProperty(interface.get(), kUSBProductID);
    const auto interfaceClass = numberProperty(interface.get(), "bInterfaceClass");
    if (!vendor || !product || !interfaceClass) continue;
    // Devices with the same vendor and product share one set, and a repeated class is stored once.
    // Two twins with classes 7 and 8 each give the single entry {7, 8}.
    classes_[{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)}].insert(
        static_cast<std::uint8_t>(*interfaceClass));
  }
}

const std::set<std::uint8_t> &InterfaceClasses::of(std::uint16_t vendor, std::uint16_t product) const {
  // Static, so that the reference returned for an unknown identity stays valid after the call. A
  // reference to a found set lives only as long as this InterfaceClasses.
  static const std::set<std::uint8_t> none;
  const auto found = classes_.find({vendor, product});
  return found == classes_.end() ? none : found->second;
}

IoOwned deviceServiceOf(OstrelUsbConfiguration &device, const InterfaceClasses &classes) {
  // Classes are tried in ascending order until one leads to a parent entry; a failure at any step
  // just moves on to the next class.
  for (const std::uint8_t interfaceClass : classes.of(device.GetDeviceVendor(), device.GetDeviceProduct())) {
    OstrelUsbInterface *interface = device.FindDeviceInterface(interfaceClass);
    if (interface == nullptr) continue;
    // The interface object offers no getter for its service, only the iterator over the device's
    // interfaces of this class that it took one step on. Rewound and stepped once, the iterator
    // hands out that same first interface (retained, ours) and stands where the object left it.
    const io_iterator_t ofTheDevice = interface->GetIterator();
    if (ofTheDevice == 0) continue;
    IOIteratorReset(ofTheDevice);
    const IoOwned first(IOIteratorNext(ofTheDevice));
    io_registry_entry_t parent = 0;
    if (first && IORegistryEntryGetParentEntry(first.get(), kIOServicePlane, &parent) == kIOReturnSuccess) {
      // The parent comes with a reference of its own, which passes to the caller, while the
      // interface in first is released on return.
      return IoOwned(parent);
    }
  }
  return IoOwned();
}

std::optional<std::uint32_t> locationOf(io_registry_entry_t device) {
  const auto location = numberProperty(device, "locationID");
  if (!location) return std::nullopt;
  // The cast restores the unsigned bits of a location whose top bit is set: read as -2146435072,
  // it becomes 0x80100000.
  return static_cast<std::uint32_t>(*location);
}

std::vector<InterfaceEntry> interfacesOf(io_registry_entry_t device) {
  std::vector<InterfaceEntry> interfaces;
  io_iterator_t iterator = 0;
  if (IORegistryEntryGetChildIterator(device, kIOServicePlane, &iterator) != kIOReturnSuccess) return interfaces;
  const IoOwned children(iterator);
  while (io_service_t next = IOIteratorNext(children.get())) {
    const IoOwned child(next);
    const auto number = numberProperty(child.get(), "bInterfaceNumber");
    const auto interfaceClass = numberProperty(child.get(), "bInterfaceClass");
    // Children that lack a number or a class are left out. The remaining byte fields fall back to
    // 0, so a 0 there can also mean that the property was missing.
    if (!number || !interfaceClass) continue;
    InterfaceEntry entry;
    entry.number = static_cast<std::uint8_t>(*number);
    entry.interfaceClass = static_cast<std::uint8_t>(*interfaceClass);
    entry.interfaceSubClass = static_cast<std::uint8_t>(numberProperty(child.get(), "bInterfaceSubClass").value_or(0));
    entry.interfaceProtocol = static_cast<std::uint8_t>(numberProperty(child.get(), "bInterfaceProtocol").value_or(0));
    entry.alternateSetting = static_cast<std::uint8_t>(numberProperty(child.get(), "bAlternateSetting").value_or(0));
    entry.kernelDriver = stringProperty(child.get(), kUSBInterfacePropertyKernelDriver);
    interfaces.push_back(std::move(entry));
  }
  return interfaces;
}

}  // namespace ostrel::tool
