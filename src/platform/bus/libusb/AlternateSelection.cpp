/*
 * Asks libusb to select the presented alternate when the interface lists more than one, and
 * returns the outcome as an IOReturn.
 */
#include "AlternateSelection.h"

#include "LibusbErrors.h"

namespace ostrel::platform::libusbbus {

IOReturn selectPresentedAlternate(libusb_device_handle *handle, const InterfaceInfo &interface) {
  if (interface.alternateCount <= 1) return kIOReturnSuccess;
  return statusForResult(libusb_set_interface_alt_setting(handle, interface.number, interface.alternateSetting));
}

}  // namespace ostrel::platform::libusbbus
