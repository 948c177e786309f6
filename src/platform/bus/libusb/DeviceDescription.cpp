/*
 * Turns what libusb has already parsed into the bus's own DeviceInfo. describeDevice() drives it:
 * the device descriptor is written back into bytes, the bus number and port path yield the
 * location ID and locate the sysfs strings, and the active configuration passes through
 * describeConfiguration(), which reduces each interface to one alternate setting. The location IDs
 * are the only state kept between calls, and the caller owns them.
 */
#include "DeviceDescription.h"

#include <algorithm>
#include <array>
#include <span>

#include "SystemDetails.h"
#include "bus/AlternateSetting.h"
#include "bus/linux/SysfsSerialNumber.h"

namespace ostrel::platform::libusbbus {

namespace {

// The deepest port path USB allows: a root port and six hubs.
constexpr std::size_t kMaxPortPathDepth = 7;

// Low byte first, as DeviceInfo's accessors read it back: 0x3A5C at offset 8 gives bytes[8] = 0x5C
// and bytes[9] = 0x3A, and vendorId() joins them to 0x3A5C again.
void putLe16(std::array<std::uint8_t, kUSBDeviceDescLength> &bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// libusb holds the 16-bit fields in the host's byte order, so the 18 bytes are written field by
// field; copying the struct would give the wrong order on a big-endian host.
std::array<std::uint8_t, kUSBDeviceDescLength> deviceDescriptorBytes(const libusb_device_descriptor &d) {
  std::array<std::uint8_t, kUSBDeviceDescLength> bytes{};
  bytes[0] = d.bLength;
  bytes[1] = d.bDescriptorType;
  putLe16(bytes, 2, d.bcdUSB);
  bytes[4] = d.bDeviceClass;
  bytes[5] = d.bDeviceSubClass;
  bytes[6] = d.bDeviceProtocol;
  bytes[7] = d.bMaxPacketSize0;
  putLe16(bytes, 8, d.idVendor);
  putLe16(bytes, 10, d.idProduct);
  putLe16(bytes, 12, d.bcdDevice);
  bytes[14] = d.iManufacturer;
  bytes[15] = d.iProduct;
  bytes[16] = d.iSerialNumber;
  bytes[17] = d.bNumConfigurations;
  return bytes;
}

// A count and the array it counts, as libusb hands them over: empty when the array is missing.
template <typename T, typename Count>
std::span<const T> counted(const T *array, Count count) {
  // The count is tested while it may still be signed: a negative one cast to size_t would become a
  // huge length.
  if (array == nullptr || count <= 0) return {};
  return {array, static_cast<std::size_t>(count)};
}

InterfaceInfo describeInterface(const libusb_interface_descriptor &alternate) {
  InterfaceInfo interface;
  interface.number = alternate.bInterfaceNumber;
  interface.alternateSetting = alternate.bAlternateSetting;
  interface.interfaceClass = alternate.bInterfaceClass;
  interface.interfaceSubClass = alternate.bInterfaceSubClass;
  interface.interfaceProtocol = alternate.bInterfaceProtocol;
  for (const libusb_endpoint_descriptor &endpoint : counted(alternate.endpoint, alternate.bNumEndpoints)) {
    // The low two bits of bmAttributes are the transfer type; an isochronous endpoint's higher
    // bits say more, so 0x0D is stored as 1. Appending keeps descriptor order, on which the pipe
    // references depend.
    interface.endpoints.push_back(EndpointInfo{endpoint.bEndpointAddress,
                                               static_cast<std::uint8_t>(endpoint.bmAttributes & 0x03),
                                               endpoint.wMaxPacketSize, endpoint.bInterval});
  }
  return interface;
}

}  // namespace

std::vector<InterfaceInfo> describeConfiguration(const libusb_config_descriptor &config) {
  std::vector<InterfaceInfo> interfaces;
  for (const libusb_interface &interface : counted(config.interface, config.bNumInterfaces)) {
    std::vector<InterfaceInfo> alternates;
    for (const libusb_interface_descriptor &alternate : counted(interface.altsetting, interface.num_altsetting)) {
      alternates.push_back(describeInterface(alternate));
    }
    if (auto presented = presentedInterface(alternates)) interfaces.push_back(std::move(*presented));
  }
  // Descriptors may list interfaces in another order, such as 2, 0, 1.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const InterfaceInfo &a, const InterfaceInfo &b) { return a.number < b.number; });
  return interfaces;
}

DeviceInfo describeDevice(libusb_device *device, linuxusb::LocationIds &locations) {
  DeviceInfo info;
  // Zeroed, so that after a failed read the three string indexes are 0 and no sysfs string is
  // looked up.
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS)
    info.deviceDescriptor = deviceDescriptorBytes(descriptor);

  std::array<std::uint8_t, kMaxPortPathDepth> ports{};
  const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
  // A negative depth is an error and 0 means no port, as for a root hub; both give an empty path.
  // A device on port 2 of a hub on root port 1 gives depth 2 and the path {1, 2}.
  const std::span<const std::uint8_t> portPath(ports.data(),
                                               depth > 0 ? std::min(static_cast<std::size_t>(depth), ports.size()) : 0);
  const std::uint8_t bus = libusb_get_bus_number(device);
  info.locationId = locations.assign(bus, portPath);
  // A device without a string (index 0) has no such file either.
  if (descriptor.iSerialNumber != 0) info.serialNumber = linuxusb::sysfsSerialNumber(bus, portPath);
  if (descriptor.iManufacturer != 0) info.manufacturer = linuxusb::sysfsString(bus, portPath, "manufacturer");
  if (descriptor.iProduct != 0) info.product = linuxusb::sysfsString(bus, portPath, "product");

  // An unconfigured device has no active configuration, and so no interfaces; nor has one whose
  // configuration libusb could not parse at all.
  libusb_config_descriptor *config = nullptr;
  // Set back to null on failure, because the steps below decide by this pointer alone whether
  // there is a configuration to read and free.
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) config = nullptr;
  if (config != nullptr) info.interfaces = describeConfiguration(*config);
  // Called even with a null config, and before the free, since it is handed the descriptor itself.
  addSystemDetails(device, portPath, config, info);
  if (config != nullptr) libusb_free_config_descriptor(config);
  return info;
}

}  // namespace ostrel::platform::libusbbus
