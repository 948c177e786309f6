// Builds without libusb (OSTREL_LIBUSB=OFF) have no bus for real devices.
#include "bus/Bus.h"

namespace ostrel::platform {

std::shared_ptr<Bus> makeLibusbBus(IOReturn *status) {
  *status = kIOReturnUnsupported;
  return nullptr;
}

}  // namespace ostrel::platform
