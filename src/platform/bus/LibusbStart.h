// Starting the bus of real devices. A build may leave libusb out (OSTREL_LIBUSB=OFF): the libusb
// bus defines makeLibusbBus and libusbInThisBuild when it is built in, bus/NoLibusbBus.cpp when
// it is not, as a build of libusb links exactly one OS backend.
#ifndef OSTREL_PLATFORM_BUS_LIBUSBSTART_H
#define OSTREL_PLATFORM_BUS_LIBUSBSTART_H

#include <memory>
#include <string>

#include "bus/Bus.h"
#include "bus/BusTable.h"

namespace ostrel::platform {

// A bus over libusb's default context, or nullptr with *status set (kIOReturnUnsupported in a
// build without libusb). With giveKernelDriversBack false, a kernel driver detached to claim an
// interface stays detached after the release (BusSettings).
std::shared_ptr<Bus> makeLibusbBus(IOReturn *status, bool giveKernelDriversBack = true);
// Whether this build has the libusb bus.
bool libusbInThisBuild();

// The table's maker of the libusb bus: the bus, or, when libusb could not start, the empty bus
// with libusb's status, so that callers simply find nothing.
MadeBus startLibusbBus(const std::string &argument, const BusSettings &settings);

}  // namespace ostrel::platform

#endif
