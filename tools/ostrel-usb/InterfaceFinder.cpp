/*
 * Turns a Selection into one interface handle. The constructor runs one of three searches, and
 * each either sets handle_ or throws a Failure. handle_ owns nothing: it is ownInterface_ itself
 * or a handle lent by deviceList_, so a caller may use it only while the FoundInterface lives.
 * After the search, describeFound reads the interface's identity back through handle_ for use in
 * messages.
 */
#include "InterfaceFinder.h"

#include "CfObjects.h"
#include "Failure.h"
#include "Numbers.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

// Gives "0x3a5c:0x0101" for both IDs, "0x3a5c" for a vendor alone, and an empty string for
// neither, which findBySerial tests for.
std::string identityText(const Selection &selection) {
  std::string text;
  if (selection.vendor) text += formatUsbId(*selection.vendor);
  if (selection.product) text += ":" + formatUsbId(*selection.product);
  return text;
}

}  // namespace

FoundInterface::FoundInterface(const Selection &selection) {
  const std::uint8_t interfaceClass = selection.interfaceClass.value_or(kPrinterClass);
  try {
    // The order decides when several are given: a location goes before a serial number, and a
    // serial number before the IDs. The first two searches still use the vendor as a filter, while
    // findByIdentity needs vendor and product together.
    if (selection.location) {
      findByLocation(selection, interfaceClass);
    } else if (selection.serial) {
      findBySerial(selection, interfaceClass);
    } else if (selection.vendor && selection.product) {
      findByIdentity(*selection.vendor, *selection.product, interfaceClass);
    } else {
      throw Failure(ExitCode::usage,
                    "say which interface to use: --vendor and --product, --serial, or --location "
                    "(`ostrel-usb list` shows them)");
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so whatever a search had
    // made by then is released here before the Failure travels on.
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
  // The search moves ownInterface_ itself to the match, so handle_ is a second name for it and
  // must not be released on its own.
  handle_ = ownInterface_;
}

void FoundInterface::findBySerial(const Selection &selection, std::uint8_t interfaceClass) {
  // The device list narrows the devices to the vendor (and product) when they are given.
  const std::uint16_t vendor = selection.vendor.value_or(0);
  // A product narrows the list only beside a vendor: 0x0101 without one goes in as 0, the value
  // for an ID not given.
  const std::uint16_t product = selection.vendor ? selection.product.value_or(0) : 0;
  deviceList_ = CreateUsbDeviceList(vendor, product, 0);
  const CfOwned<CFStringRef> serial = makeString(*selection.serial);
  // Starts as nullptr because a handle still null after the call is how a miss is recognised.
  UsbInterfaceHandle found = nullptr;
  UsbDeviceListGetInterfaceHandleWithSerialNumber(deviceList_, &found, serial.get(), interfaceClass);
  if (found == nullptr) {
    const std::string identity = identityText(selection);
    // The space comes with the identity, so without IDs the message reads "no attached USB device
    // with serial number ..." with single spaces.
    throw Failure(ExitCode::nothingFound, "no attached USB device " + (identity.empty() ? "" : identity + " ") +
                                              "with serial number \"" + *selection.serial +
                                              "\" has an interface of class " + describeClass(interfaceClass));
  }
  handle_ = found;
}

void FoundInterface::findByLocation(const Selection &selection, std::uint8_t interfaceClass) {
  ownInterface_ = CreateUsbInterface(0, 0, 0);
  const std::uint32_t location = *selection.location;
  IOUSBInterfaceInterface190 **current = nullptr;
  UsbInterfaceGetInterfaceHandleWithLocationID(ownInterface_, &current, location);
  // The library stops at the first interface there; a device's interfaces follow one another in
  // the registry, so step on while the location stays the same.
  while (current != nullptr) {
    UInt32 currentLocation = 0;
    // A step can lead on to the next device. Its location differs, which ends the search in the
    // Failure below instead of taking another device's interface.
    if (UsbInterfaceGetLocationID(ownInterface_, &currentLocation) != location) break;
    UInt8 currentClass = 0;
    UInt16 vendor = 0;
    UInt16 product = 0;
    // The getters return the value they also store, so each can be compared directly. For a device
    // whose interface 0 is class 3 and interface 1 is class 7, a search for 7 fails here on the
    // first pass, steps on and matches on the second.
    const bool matches =
        UsbInterfaceGetDeviceClass(ownInterface_, &currentClass) == interfaceClass &&
        (!selection.vendor || UsbInterfaceGetVendorId(ownInterface_, &vendor) == *selection.vendor) &&
        (!selection.product || UsbInterfaceGetProductId(ownInterface_, &product) == *selection.product);
    if (matches) {
      handle_ = ownInterface_;
      return;
    }
    current = ownInterface_->GetNextInterface();
  }
  throw Failure(ExitCode::nothingFound, "no interface of class " + describeClass(interfaceClass) + " at USB location " +
                                            formatLocationId(location) + " is attached");
}

// Needs handle_ set. It asks the interface and not the selection, because a selection by serial
// number or location may hold no vendor, product or class.
void FoundInterface::describeFound() {
  UInt16 vendor = 0;
  UInt16 product = 0;
  UInt8 interfaceClass = 0;
  UInt32 location = 0;
  UsbInterfaceGetVendorId(handle_, &vendor);
  UsbInterfaceGetProductId(handle_, &product);
  UsbInterfaceGetDeviceClass(handle_, &interfaceClass);
  UsbInterfaceGetLocationID(handle_, &location);
  description_ = "interface of class " + describeClass(interfaceClass) + " of " + formatUsbIds(vendor, product) +
                 " at location " + formatLocationId(location);
}

}  // namespace ostrel::tool
