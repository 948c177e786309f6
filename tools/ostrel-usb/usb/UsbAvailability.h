// Whether this system has USB devices to reach at all, told in a person's words when it does not.
#ifndef OSTREL_USB_TOOL_USBAVAILABILITY_H
#define OSTREL_USB_TOOL_USBAVAILABILITY_H

#include <string>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {

// The directory of the system's USB device nodes.
constexpr const char *kUsbDeviceNodes = "/dev/bus/usb";

// Throws a Failure (exit code 1, "cannot reach the USB devices of this system") when there is
// no directory of USB device nodes: a container without the host's devices, a virtual machine
// without a USB controller.
void requireUsbDeviceNodes();

// The Failure for a libusb that did not start, with the status it gave.
[[noreturn]] void failUsbUnavailable(IOReturn status);

}  // namespace ostrel::tool

#endif
