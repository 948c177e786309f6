// Builds without libusb (OSTREL_LIBUSB=OFF) have no bus for real devices.
#include "bus/LibusbStart.h"

namespace ostrel::platform {

std::shared_ptr<Bus> makeLibusbBus(IOReturn *status, bool /*giveKernelDriversBack*/) {
  if (status) *status = kIOReturnUnsupported;
  return nullptr;
}

bool libusbInThisBuild() { return false; }

}  // namespace ostrel::platform
