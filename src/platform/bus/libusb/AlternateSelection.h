// Selecting, at the claim, the alternate setting an interface is presented in: an earlier program
// may have left it in another one, whose endpoints are not those the bus reports.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_ALTERNATESELECTION_H
#define OSTREL_PLATFORM_BUS_LIBUSB_ALTERNATESELECTION_H

#include <libusb.h>

#include "bus/Bus.h"

namespace ostrel::platform::libusbbus {

// Selects the interface's presented alternate on the claimed interface. An interface that lists
// one alternate is in it already and gets no request: some printers stall a SET_INTERFACE they
// did not need, as the kernel knows.
IOReturn selectPresentedAlternate(libusb_device_handle *handle, const InterfaceInfo &interface);

}  // namespace ostrel::platform::libusbbus

#endif
