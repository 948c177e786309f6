// How libusb's outcomes read as the registry's statuses. Every libusb result of this bus goes
// through these two functions, so that one table decides what a caller sees.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBERRORS_H
#define OSTREL_PLATFORM_BUS_LIBUSB_LIBUSBERRORS_H

#include <libusb.h>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform::libusbbus {

// A libusb return value: 0 or a positive count is success, a negative one a libusb_error.
IOReturn statusForResult(int libusbResult);
// The status of a finished asynchronous transfer.
IOReturn statusForTransfer(libusb_transfer_status status);

}  // namespace ostrel::platform::libusbbus

#endif
