// Finds the one interface a command works on: by identity (vendor, product, class), by the
// device's serial number, by its location ID, or by its bus and device number, through the
// library's C functions; when the selection names no device, on the one attached device with an
// interface of the class (SoleDevice.h).
#ifndef OSTREL_USB_TOOL_INTERFACEFINDER_H
#define OSTREL_USB_TOOL_INTERFACEFINDER_H

#include <string>

#include "DeviceSelection.h"
#include "Json.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

class FoundInterface {
 public:
  // Throws a nothing-found Failure when no attached interface matches, and a usage Failure when
  // the selection names no device and several have an interface of the class.
  explicit FoundInterface(const Selection &selection);
  ~FoundInterface();
  FoundInterface(const FoundInterface &) = delete;
  FoundInterface &operator=(const FoundInterface &) = delete;

  UsbInterfaceHandle handle() const { return handle_; }
  // "interface of class 7 (printer) of 0x3a5c:0x0101 at location 0x14100000"
  const std::string &description() const { return description_; }
  // {"vendorId", "vendorIdHex", "productId", "productIdHex", "locationId", "locationIdHex",
  //  "interfaceClass"}: the interface in a command's JSON result.
  Json identityJson() const;
  // Why the open interface has no pipe of a direction although its descriptor lists endpoints,
  // for the message that says it has none: ": it has 2 endpoints (`ostrel-usb list -v` shows
  // them), but the library opens a vendor-specific interface other than number 0 without pipes".
  // Empty when that is not why.
  std::string whyNoPipes() const;

 private:
  void findByIdentity(std::uint16_t vendor, std::uint16_t product, std::uint8_t interfaceClass);
  void findBySerial(const Selection &selection, std::uint8_t interfaceClass);
  void findByLocation(const Selection &selection, std::uint8_t interfaceClass);
  void findByBusAddress(const Selection &selection, std::uint8_t interfaceClass);
  void findSole(const Selection &selection, std::uint8_t interfaceClass);
  // Stands at the interface of that class at the location; false when there is none.
  bool standAtLocation(const Selection &selection, std::uint32_t location, std::uint8_t interfaceClass);
  void describeFound();

  UsbInterfaceHandle ownInterface_ = nullptr;  // made here, released here
  UsbDeviceListHandle deviceList_ = nullptr;   // made here; owns the handle it hands out
  UsbInterfaceHandle handle_ = nullptr;
  std::string description_;
  UInt16 vendor_ = 0;
  UInt16 product_ = 0;
  UInt8 interfaceClass_ = 0;
  UInt32 location_ = 0;
};

}  // namespace ostrel::tool

#endif
