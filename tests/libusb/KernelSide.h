// What only the kernel's side of an emulated device says beside the device's own description
// (sim::Device): where the kernel numbers it and whether it configured it. The description's
// locationId and deviceAddress are not read by the emulation; the libusb bus works the location out
// from the port path, as it does for any device.
#ifndef OSTREL_TEST_LIBUSB_KERNELSIDE_H
#define OSTREL_TEST_LIBUSB_KERNELSIDE_H

#include <cstdint>
#include <string>

namespace ostrel::test {

struct KernelSide {
  std::uint8_t busNumber = 1;
  std::uint8_t deviceAddress = 2;
  // The sysfs name gives the port path: "1-2" is port 2 of bus 1's root hub, "1-1.4" port 4 of
  // the hub at port 1. A parent hub must be added first (addHub).
  std::string sysName = "1-2";
  // False for a device the kernel left unconfigured: it has no active configuration, so no
  // interfaces.
  bool configured = true;

  // Where a location ID puts a device: the bus in its top 8 bits, then one hub port a nibble
  // (a location of that form: ports 1 to 15, at least one of them).
  static KernelSide at(std::uint32_t locationId, std::uint8_t deviceAddress) {
    KernelSide side;
    side.busNumber = static_cast<std::uint8_t>(locationId >> 24);
    side.deviceAddress = deviceAddress;
    side.sysName = std::to_string(side.busNumber);
    char separator = '-';
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned port = (locationId >> shift) & 0xF;
      if (port == 0) break;
      side.sysName += separator + std::to_string(port);
      separator = '.';
    }
    return side;
  }
};

}  // namespace ostrel::test

#endif
