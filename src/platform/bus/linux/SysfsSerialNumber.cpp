/*
 * Builds the kernel's device name from a port path and reads the first line of an attribute file
 * under it; an empty name ends the lookup before a file is opened.
 */
#include "SysfsSerialNumber.h"

#include <fstream>

namespace ostrel::platform::linuxusb {

std::string sysfsDeviceName(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
  if (portPath.empty()) return {};
  std::string name = std::to_string(busNumber) + "-" + std::to_string(portPath[0]);
  // The first port follows a dash, later ones a dot: bus 1 with ports 1, 4 and 2 gives 1-1.4.2.
  for (std::size_t level = 1; level < portPath.size(); ++level) {
    name += '.';
    name += std::to_string(portPath[level]);
  }
  return name;
}

std::string sysfsString(std::uint8_t busNumber, std::span<const std::uint8_t> portPath, const std::string &attribute) {
  const std::string name = sysfsDeviceName(busNumber, portPath);
  if (name.empty()) return {};
  std::ifstream file("/sys/bus/usb/devices/" + name + "/" + attribute);
  std::string text;
  if (!file || !std::getline(file, text)) return {};
  return text;
}

std::string sysfsSerialNumber(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
  return sysfsString(busNumber, portPath, "serial");
}

}  // namespace ostrel::platform::linuxusb
