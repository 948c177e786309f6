/*
 * Fills a DeviceInfo with what libusb and sysfs tell about a device. addSystemDetails sets the bus
 * number and address first, because the node path and the sysfs name are built from them; given a
 * configuration, it then stores that configuration's bytes and looks up a driver for each
 * interface already in info. configurationBytes writes the parsed descriptors back into one block
 * through the append helpers and fills in the total length last.
 */
#include "SystemDetails.h"

#include <algorithm>

#include "bus/linux/DeviceNodePath.h"
#include "bus/linux/SysfsInterfaceDriver.h"
#include "bus/linux/SysfsSerialNumber.h"

namespace ostrel::platform::libusbbus {
namespace {

std::uint8_t speedOf(libusb_device *device) {
  switch (libusb_get_device_speed(device)) {
    case LIBUSB_SPEED_LOW:
      return kUSBDeviceSpeedLow;
    case LIBUSB_SPEED_FULL:
      return kUSBDeviceSpeedFull;
    case LIBUSB_SPEED_HIGH:
      return kUSBDeviceSpeedHigh;
    case LIBUSB_SPEED_SUPER:
      return kUSBDeviceSpeedSuper;
    case LIBUSB_SPEED_SUPER_PLUS:
      return kUSBDeviceSpeedSuperPlus;
    default:
      return kUSBDeviceSpeedUnknown;
  }
}

// Low byte first, as USB descriptors store 16-bit fields: 512 (0x0200) becomes 00 02.
void appendLe16(std::vector<std::uint8_t> &bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendExtra(std::vector<std::uint8_t> &bytes, const unsigned char *extra, int length) {
  // A null pointer or a length of 0 means there is nothing to add.
  if (extra != nullptr && length > 0) bytes.insert(bytes.end(), extra, extra + length);
}

void appendEndpoint(std::vector<std::uint8_t> &bytes, const libusb_endpoint_descriptor &endpoint) {
  // Audio endpoints are 9 bytes long, with two fields more.
  const bool audio = endpoint.bLength >= 9;
  // The length written is 9 or 7 even if the parsed bLength was larger, so it matches the bytes
  // appended here and a reader can step from it to the next descriptor.
  bytes.insert(bytes.end(), {static_cast<std::uint8_t>(audio ? 9 : 7), LIBUSB_DT_ENDPOINT, endpoint.bEndpointAddress,
                             endpoint.bmAttributes});
  appendLe16(bytes, endpoint.wMaxPacketSize);
  bytes.push_back(endpoint.bInterval);
  if (audio) bytes.insert(bytes.end(), {endpoint.bRefresh, endpoint.bSynchAddress});
  appendExtra(bytes, endpoint.extra, endpoint.extra_length);
}

}  // namespace

std::vector<std::uint8_t> configurationBytes(const libusb_config_descriptor &config) {
  // The zeros at offsets 2 and 3 hold the place of the total length, which is known only after
  // everything else is appended.
  std::vector<std::uint8_t> bytes{9,
                                  LIBUSB_DT_CONFIG,
                                  0,
                                  0,
                                  config.bNumInterfaces,
                                  config.bConfigurationValue,
                                  config.iConfiguration,
                                  config.bmAttributes,
                                  config.MaxPower};
  appendExtra(bytes, config.extra, config.extra_length);
  for (int i = 0; i < config.bNumInterfaces && config.interface != nullptr; ++i) {
    const libusb_interface &interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting && interface.altsetting != nullptr; ++a) {
      const libusb_interface_descriptor &alternate = interface.altsetting[a];
      // As the bus presents the interface: no endpoints when libusb kept none to read.
      const int endpoints = alternate.endpoint != nullptr ? alternate.bNumEndpoints : 0;
      bytes.insert(bytes.end(), {9, LIBUSB_DT_INTERFACE, alternate.bInterfaceNumber, alternate.bAlternateSetting,
                                 static_cast<std::uint8_t>(endpoints), alternate.bInterfaceClass,
                                 alternate.bInterfaceSubClass, alternate.bInterfaceProtocol, alternate.iInterface});
      appendExtra(bytes, alternate.extra, alternate.extra_length);
      for (int e = 0; e < endpoints; ++e) appendEndpoint(bytes, alternate.endpoint[e]);
    }
  }
  // The field has 16 bits, so a larger size is written as 0xFFFF. One interface with one setting,
  // two 7-byte endpoints and no extras makes 9 + 9 + 7 + 7 = 32, stored as 20 00.
  const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
  bytes[2] = static_cast<std::uint8_t>(total & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(total >> 8);
  return bytes;
}

void addSystemDetails(libusb_device *device, std::span<const std::uint8_t> portPath,
                      const libusb_config_descriptor *config, DeviceInfo &info) {
  info.busNumber = libusb_get_bus_number(device);
  info.deviceAddress = libusb_get_device_address(device);
  info.speed = speedOf(device);
  if (info.busNumber != 0 && info.deviceAddress != 0)
    info.nodePath = linuxusb::deviceNodePath(info.busNumber, info.deviceAddress);

  // The sysfs path of an interface contains the configuration value, so without a configuration no
  // driver can be looked up either.
  if (config == nullptr) return;
  info.configurationDescriptor = configurationBytes(*config);
  // An empty port path gives an empty name, for which sysfsInterfaceDriver returns an empty driver
  // without reading sysfs.
  const std::string name = linuxusb::sysfsDeviceName(info.busNumber, portPath);
  for (InterfaceInfo &interface : info.interfaces)
    interface.kernelDriver = linuxusb::sysfsInterfaceDriver(name, config->bConfigurationValue, interface.number);
}

}  // namespace ostrel::platform::libusbbus
