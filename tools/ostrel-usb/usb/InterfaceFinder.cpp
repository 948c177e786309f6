#include "InterfaceFinder.h"

#include <algorithm>
#include <vector>

#include "CfObjects.h"
#include "Failure.h"
#include "Numbers.h"
#include "RegistryEntries.h"
#include "SelectedEntries.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

std::string identityText(const Selection &selection) {
  std::string text;
  if (selection.vendor) text += formatUsbId(*selection.vendor);
  if (selection.product) text += ":" + formatUsbId(*selection.product);
  return text;
}

// What an interface found by location must be: of the class asked for, on a device of the
// selection's identity.
Selection interfaceWanted(const Selection &selection, std::uint8_t interfaceClass) {
  Selection wanted;
  wanted.vendor = selection.vendor;
  wanted.product = selection.product;
  wanted.interfaceClass = interfaceClass;
  return wanted;
}

// The interface the object stands at, as a selection sees it.
DeviceFacts factsOf(UsbInterfaceHandle interface) {
  DeviceFacts facts;
  UInt16 vendor = 0;
  UInt16 product = 0;
  UInt8 interfaceClass = 0;
  UInt32 location = 0;
  facts.vendor = UsbInterfaceGetVendorId(interface, &vendor);
  facts.product = UsbInterfaceGetProductId(interface, &product);
  facts.classes = {UsbInterfaceGetDeviceClass(interface, &interfaceClass)};
  facts.location = UsbInterfaceGetLocationID(interface, &location);
  return facts;
}

}  // namespace

FoundInterface::FoundInterface(const Selection &selection, bool soleWhenUnnamed) {
  const std::uint8_t interfaceClass = selection.interfaceClass.value_or(kUSBPrintingInterfaceClass);
  try {
    if (selection.byBusOrAddress()) {
      findByBusAddress(selection, interfaceClass);
    } else if (selection.location) {
      findByLocation(selection, interfaceClass);
    } else if (selection.serial) {
      findBySerial(selection, interfaceClass);
    } else if (selection.vendor && selection.product) {
      findByIdentity(*selection.vendor, *selection.product, interfaceClass);
    } else if (soleWhenUnnamed && !selection.vendor && findSole(selection, interfaceClass)) {
    } else {
      throw Failure(ExitCode::usage,
                    "say which interface to use: --vendor and --product (or -d VID:PID), --serial, --location "
                    "or -s BUS:DEVNUM (`ostrel-usb list` shows them)");
    }
  } catch (...) {
    ReleaseUsbInterface(ownInterface_);
    ReleaseDeviceList(deviceList_);
    throw;
  }
  describeFound();
  TOOL_TRACE("using the %s", description_.c_str());
}

FoundInterface::~FoundInterface() {
  ReleaseUsbInterface(ownInterface_);
  ReleaseDeviceList(deviceList_);
}

void FoundInterface::findByIdentity(std::uint16_t vendor, std::uint16_t product, std::uint8_t interfaceClass) {
  // Made without an identity so that the search below is the one whose result we look at.
  ownInterface_ = CreateUsbInterface(0, 0, 0);
  if (!UsbInterfaceFindInterface(ownInterface_, vendor, product, interfaceClass)) {
    throw Failure(ExitCode::nothingFound, "no interface of class " + describeClass(interfaceClass) +
                                              " on a USB device " + formatUsbIds(vendor, product) + " is attached");
  }
  handle_ = ownInterface_;
}

void FoundInterface::findBySerial(const Selection &selection, std::uint8_t interfaceClass) {
  // The device list narrows the devices to the vendor (and product) when they are given.
  const std::uint16_t vendor = selection.vendor.value_or(0);
  const std::uint16_t product = selection.vendor ? selection.product.value_or(0) : 0;
  deviceList_ = CreateUsbDeviceList(vendor, product, 0);
  const CfOwned<CFStringRef> serial = makeString(*selection.serial);
  UsbInterfaceHandle found = nullptr;
  UsbDeviceListGetInterfaceHandleWithSerialNumber(deviceList_, &found, serial.get(), interfaceClass);
  if (found == nullptr) {
    const std::string identity = identityText(selection);
    throw Failure(ExitCode::nothingFound, "no attached USB device " + (identity.empty() ? "" : identity + " ") +
                                              "with serial number \"" + *selection.serial +
                                              "\" has an interface of class " + describeClass(interfaceClass));
  }
  handle_ = found;
}

bool FoundInterface::standAtLocation(const Selection &selection, std::uint32_t location, std::uint8_t interfaceClass) {
  if (ownInterface_ == nullptr) ownInterface_ = CreateUsbInterface(0, 0, 0);
  IOUSBInterfaceInterface190 **current = nullptr;
  UsbInterfaceGetInterfaceHandleWithLocationID(ownInterface_, &current, location);
  // The library stops at the first interface there; a device's interfaces follow one another in
  // the registry, so step on while the location stays the same.
  const Selection wanted = interfaceWanted(selection, interfaceClass);
  while (current != nullptr) {
    const DeviceFacts facts = factsOf(ownInterface_);
    if (facts.location != location) break;
    if (selects(wanted, facts)) {
      handle_ = ownInterface_;
      return true;
    }
    current = ownInterface_->GetNextInterface();
  }
  return false;
}

void FoundInterface::findByLocation(const Selection &selection, std::uint8_t interfaceClass) {
  const std::uint32_t location = *selection.location;
  if (standAtLocation(selection, location, interfaceClass)) return;
  throw Failure(ExitCode::nothingFound, "no interface of class " + describeClass(interfaceClass) + " at USB location " +
                                            formatLocationId(location) + " is attached");
}

void FoundInterface::findByBusAddress(const Selection &selection, std::uint8_t interfaceClass) {
  // The registry says where each device is numbered; the library finds interfaces by location,
  // where the rest of the selection picks the interface.
  Selection numbered;
  numbered.busNumber = selection.busNumber;
  numbered.deviceAddress = selection.deviceAddress;
  for (const IoOwned &device : deviceServices()) {
    if (!selects(numbered, registryFacts(device.get()))) continue;
    const auto location = locationOf(device.get());
    if (location && standAtLocation(selection, *location, interfaceClass)) return;
  }
  std::string where = selection.busNumber ? "on bus " + std::to_string(*selection.busNumber) : "";
  if (selection.deviceAddress)
    where += std::string(where.empty() ? "" : " ") + "with device number " + std::to_string(*selection.deviceAddress);
  throw Failure(ExitCode::nothingFound, "no USB device " + where + " with an interface of class " +
                                            describeClass(interfaceClass) + " is attached");
}

bool FoundInterface::findSole(const Selection &selection, std::uint8_t interfaceClass) {
  std::vector<std::uint32_t> locations;
  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &iterator) ==
      kIOReturnSuccess) {
    const IoOwned interfaces(iterator);
    Selection ofClass;
    ofClass.interfaceClass = interfaceClass;
    while (io_service_t next = IOIteratorNext(interfaces.get())) {
      const IoOwned interface(next);
      if (!selects(ofClass, registryFacts(interface.get()))) continue;
      const auto location = locationOf(interface.get());
      if (location && std::find(locations.begin(), locations.end(), *location) == locations.end())
        locations.push_back(*location);
    }
  }
  TOOL_TRACE("%zu devices have an interface of class %u", locations.size(), static_cast<unsigned>(interfaceClass));
  if (locations.size() > 1) {
    throw Failure(ExitCode::usage,
                  std::to_string(locations.size()) + " devices have an interface of class " +
                      describeClass(interfaceClass) +
                      ": say which to use with --serial, --location, -s BUS:DEVNUM or -d VID:PID",
                  std::nullopt, "`ostrel-usb list --class " + std::to_string(interfaceClass) + "` shows them");
  }
  return locations.size() == 1 && standAtLocation(selection, locations.front(), interfaceClass);
}

void FoundInterface::describeFound() {
  UsbInterfaceGetVendorId(handle_, &vendor_);
  UsbInterfaceGetProductId(handle_, &product_);
  UsbInterfaceGetDeviceClass(handle_, &interfaceClass_);
  UsbInterfaceGetLocationID(handle_, &location_);
  description_ = "interface of class " + describeClass(interfaceClass_) + " of " + formatUsbIds(vendor_, product_) +
                 " at location " + formatLocationId(location_);
}

Json FoundInterface::identityJson() const {
  return usbIdsJson(vendor_, product_).extend(locationJson(location_)).set("interfaceClass", interfaceClass_);
}

}  // namespace ostrel::tool
