/*
 * Formats the path of a device's node and tests for the directory that holds the nodes.
 */
#include "DeviceNodePath.h"

#include <sys/stat.h>

#include <cstdio>

namespace ostrel::platform::linuxusb {

std::string deviceNodePath(std::uint8_t busNumber, std::uint8_t deviceAddress) {
  char path[32];
  // An 8-bit number has at most three digits, so the path is 20 characters long and fits.
  std::snprintf(path, sizeof path, "%s/%03u/%03u", kUsbDeviceNodes, static_cast<unsigned>(busNumber),
                static_cast<unsigned>(deviceAddress));
  return path;
}

bool usbDeviceNodesPresent() {
  struct stat nodes {};
  return stat(kUsbDeviceNodes, &nodes) == 0 && S_ISDIR(nodes.st_mode);
}

}  // namespace ostrel::platform::linuxusb
