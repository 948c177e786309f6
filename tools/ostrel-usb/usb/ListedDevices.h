// The walk over the library's device list that `list` and `serial` make.
#ifndef OSTREL_USB_TOOL_LISTEDDEVICES_H
#define OSTREL_USB_TOOL_LISTEDDEVICES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// The library's device list for a vendor and product (0 takes any). The handle it hands out is
// the list's one cursor, which each step moves on: use a device before the next step.
class ListedDevices {
 public:
  ListedDevices(std::uint16_t vendor, std::uint16_t product);

  // The devices the list's signed 16-bit index reaches: at most 32,768.
  unsigned count() const { return count_; }
  // In registry order, while each(device) returns true.
  void visit(const std::function<bool(UsbConfigurationHandle)> &each) const;

 private:
  std::unique_ptr<OstrelUsbDeviceList, decltype(&ReleaseDeviceList)> list_;
  unsigned count_ = 0;
};

// The device's serial number string; empty when it has none or did not answer. `status`, when
// given, receives the status of the device's last request (kIOUSBTransactionTimeout: it did not
// answer).
std::string serialNumberOf(UsbConfigurationHandle device, IOReturn *status = nullptr);

}  // namespace ostrel::tool

#endif
