// A request on a device's default pipe, as both user clients send it once they have checked
// that the caller may send it.
#ifndef OSTREL_PLATFORM_REGISTRY_DEFAULTPIPE_H
#define OSTREL_PLATFORM_REGISTRY_DEFAULTPIPE_H

#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "bus/Bus.h"

namespace ostrel::platform::registry {

// Sends the request with the bound the real platform gives the default pipe. A request without
// a data stage may come without a buffer. wLenDone receives the bytes of the data stage moved:
// never more than wLength, 0 on failure.
IOReturn sendOnDefaultPipe(Bus &bus, DeviceId device, IOUSBDevRequest &request);

}  // namespace ostrel::platform::registry

#endif
