#include "bus/LibusbStart.h"

#include "bus/EmptyBus.h"

namespace ostrel::platform {

MadeBus startLibusbBus(const std::string &, const BusSettings &settings) {
  MadeBus made;
  made.bus = makeLibusbBus(&made.status, settings.giveKernelDriversBack);
  if (made.bus) return made;
  made.bus = std::make_shared<EmptyBus>();
  made.message = libusbInThisBuild() ? "libusb could not start" : "this build has no libusb";
  return made;
}

}  // namespace ostrel::platform
