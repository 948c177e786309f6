#include "InterfaceFinder.h"

#include <algorithm>
#include <vector>

#include "CfObjects.h"
#include "Failure.h"
#include "Numbers.h"
#include "RegistryEntries.h"
#include "SelectedEntries.h"
#include "SoleDevice.h"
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

FoundInterface::FoundInterface(const Selection &selection) {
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
    } else {
      findSole(selection, interfaceClass);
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

void FoundInterface::findSole(const Selection &selection, std::uint8_t interfaceClass) {
  const std::uint32_t location = soleDeviceLocation(selection, interfaceClass);
  if (standAtLocation(selection, location, interfaceClass)) return;
  throw Failure(ExitCode::nothingFound, "the USB device at location " + formatLocationId(location) +
                                            " has left, or the library finds no interface of class " +
                                            describeClass(interfaceClass) + " on it");
}

void FoundInterface::describeFound() {
  UsbInterfaceGetVendorId(handle_, &vendor_);
  UsbInterfaceGetProductId(handle_, &product_);
  UsbInterfaceGetDeviceClass(handle_, &interfaceClass_);
  UsbInterfaceGetLocationID(handle_, &location_);
  description_ = "interface of class " + describeClass(interfaceClass_) + " of " + formatUsbIds(vendor_, product_) +
                 " at location " + formatLocationId(location_);
}

std::string FoundInterface::whyNoPipes() const {
  IOUSBInterfaceInterface190 **client = handle_->GetDeviceInterface();
  UInt8 number = 0;
  UInt8 endpoints = 0;
  if (client == nullptr || (*client)->GetInterfaceNumber(client, &number) != kIOReturnSuccess ||
      (*client)->GetNumEndpoints(client, &endpoints) != kIOReturnSuccess)
    return {};
  // The library gives the data pipes of a vendor-specific device to its interface 0 alone.
  if (interfaceClass_ != kUSBVendorSpecificInterfaceClass || number == 0 || endpoints == 0) return {};
  return ": interface " + std::to_string(number) + " has " + std::to_string(endpoints) +
         (endpoints == 1 ? " endpoint" : " endpoints") +
         " (`ostrel-usb list -v` shows them), but the library opens a vendor-specific interface other than number 0 "
         "without pipes";
}

Json FoundInterface::identityJson() const {
  return usbIdsJson(vendor_, product_).extend(locationJson(location_)).set("interfaceClass", interfaceClass_);
}

}  // namespace ostrel::tool
