#include "bus/LibusbStart.h"

#include "bus/EmptyBus.h"
#include "bus/linux/DeviceNodePath.h"

namespace ostrel::platform {

MadeBus startLibusbBus(const std::string &, const BusSettings &settings) {
  MadeBus made;
  made.bus = makeLibusbBus(&made.status, settings.giveKernelDriversBack);
  // Without device nodes the machine has no USB to reach, whatever libusb made of that: it may
  // start and find nothing, or not start at all.
  if (!linuxusb::usbDeviceNodesPresent()) {
    made.reach = kOstrelBusNoUsbOnThisMachine;
    made.whyNotReached = std::string("there is no ") + linuxusb::kUsbDeviceNodes +
                         ": no USB controller, or a container or virtual machine without the host's USB devices";
  }
  if (made.bus) return made;
  made.bus = std::make_shared<EmptyBus>();
  made.message = libusbInThisBuild() ? "libusb could not start" : "this build has no libusb";
  if (made.reach == kOstrelBusReachesDevices) {
    made.reach = libusbInThisBuild() ? kOstrelBusLibusbDidNotStart : kOstrelBusWithoutLibusb;
    made.whyNotReached = made.message;
  }
  return made;
}

}  // namespace ostrel::platform
