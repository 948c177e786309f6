// Finds the one interface a command works on: by identity (vendor, product, class), by the
// device's serial number, or by its location ID, through the library's C functions.
#ifndef OSTREL_USB_TOOL_INTERFACEFINDER_H
#define OSTREL_USB_TOOL_INTERFACEFINDER_H

#include <string>

#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// The interface class used when --class is not given.
constexpr std::uint8_t kPrinterClass = 7;

class FoundInterface {
 public:
  // Throws a usage Failure when the selection names no interface, and a nothing-found Failure
  // when no attached interface matches.
  explicit FoundInterface(const Selection &selection);
  ~FoundInterface();
  FoundInterface(const FoundInterface &) = delete;
  FoundInterface &operator=(const FoundInterface &) = delete;

  UsbInterfaceHandle handle() const { return handle_; }
  // "interface of class 7 (printer) of 0x3a5c:0x0101 at location 0x14100000"
  const std::string &description() const { return description_; }

 private:
  void findByIdentity(std::uint16_t vendor, std::uint16_t product, std::uint8_t interfaceClass);
  void findBySerial(const Selection &selection, std::uint8_t interfaceClass);
  void findByLocation(const Selection &selection, std::uint8_t interfaceClass);
  void describeFound();

  UsbInterfaceHandle ownInterface_ = nullptr;  // made here, released here
  UsbDeviceListHandle deviceList_ = nullptr;   // made here; owns the handle it hands out
  UsbInterfaceHandle handle_ = nullptr;
  std::string description_;
};

}  // namespace ostrel::tool

#endif
