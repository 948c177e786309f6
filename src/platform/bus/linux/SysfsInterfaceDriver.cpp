/*
 * Takes the driver's name from the target of the interface's sysfs link.
 */
#include "SysfsInterfaceDriver.h"

#include <unistd.h>

#include <array>

namespace ostrel::platform::linuxusb {

std::string sysfsInterfaceDriver(const std::string &deviceName, std::uint8_t configurationValue,
                                 std::uint8_t interfaceNumber) {
  if (deviceName.empty()) return {};
  const std::string link = "/sys/bus/usb/devices/" + deviceName + ":" + std::to_string(configurationValue) + "." +
                           std::to_string(interfaceNumber) + "/driver";
  std::array<char, 256> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return {};
  // readlink adds no terminating zero, so the returned length marks the end.
  const std::string path(target.data(), static_cast<std::size_t>(length));
  // With no slash, npos + 1 wraps to 0 and the whole target is the name.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace ostrel::platform::linuxusb
