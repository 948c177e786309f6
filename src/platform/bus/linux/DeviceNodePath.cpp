#include "DeviceNodePath.h"

#include <cstdio>

namespace ostrel::platform::linuxusb {

std::string deviceNodePath(std::uint8_t busNumber, std::uint8_t deviceAddress) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(busNumber),
                static_cast<unsigned>(deviceAddress));
  return path;
}

}  // namespace ostrel::platform::linuxusb
