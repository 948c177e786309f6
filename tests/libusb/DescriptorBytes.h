// The descriptors an emulated device sends, made from the simulator's description of it, and the
// interfaces a configuration descriptor lists. Header-only: every program that emulates a printer
// compiles the emulation's sources itself.
#ifndef OSTREL_TEST_LIBUSB_DESCRIPTORBYTES_H
#define OSTREL_TEST_LIBUSB_DESCRIPTORBYTES_H

#include <cstdint>
#include <set>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;

inline void appendLe16(Bytes &bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The device descriptor the device answers: the one its description gives, or one made of its
// fields, with string indices 1 to 3 for the manufacturer, product and serial number it has.
inline Bytes deviceDescriptorOf(const sim::Device &device) {
  if (!device.deviceDescriptor.empty()) return device.deviceDescriptor;
  Bytes d{kUSBDeviceDescLength, kUSBDeviceDesc};
  appendLe16(d, device.usbVersion);
  d.insert(d.end(), {device.deviceClass, device.deviceSubClass, device.deviceProtocol, device.maxPacketSize0});
  appendLe16(d, device.vendorId);
  appendLe16(d, device.productId);
  appendLe16(d, device.releaseNumber);
  d.push_back(device.manufacturer.empty() ? 0 : 1);
  d.push_back(device.product.empty() ? 0 : 2);
  d.push_back(device.serialNumber.empty() ? 0 : 3);
  d.push_back(1);  // bNumConfigurations
  return d;
}

// The configuration descriptor the device answers: the one its description gives (sent as given,
// also where it runs past its wTotalLength), or one listing its interfaces, every alternate and
// their endpoints, self-powered and drawing 2 mA.
inline Bytes configurationDescriptorOf(const sim::Device &device) {
  if (!device.configurationDescriptor.empty()) return device.configurationDescriptor;
  std::set<std::uint8_t> numbers;
  for (const sim::Interface &interface : device.interfaces) numbers.insert(interface.number);
  Bytes c{kUSBConfDescLength, kUSBConfDesc, 0, 0, static_cast<std::uint8_t>(numbers.size()), 1, 0, 0xC0, 1};
  for (const sim::Interface &interface : device.interfaces) {
    c.insert(c.end(), {kUSBInterfaceDescLength, kUSBInterfaceDesc, interface.number, interface.alternateSetting,
                       static_cast<std::uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                       interface.interfaceSubClass, interface.interfaceProtocol, 0});
    for (const sim::Endpoint &endpoint : interface.endpoints) {
      c.insert(c.end(), {kUSBEndpointDescLength, kUSBEndpointDesc, endpoint.address, endpoint.transferType});
      appendLe16(c, endpoint.maxPacketSize);
      c.push_back(endpoint.interval);
    }
  }
  c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
  c[3] = static_cast<std::uint8_t>(c.size() >> 8);
  return c;
}

// The alternate settings a configuration descriptor lists with their endpoints, in its order, as
// far as it can be read: a descriptor that claims fewer than two bytes ends the walk, and a field
// past the end reads 0.
inline std::vector<sim::Interface> interfacesListedIn(const Bytes &configuration) {
  const auto byteAt = [&](std::size_t at) -> std::uint8_t { return at < configuration.size() ? configuration[at] : 0; };
  std::vector<sim::Interface> listed;
  for (std::size_t at = 0; at + 3 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
    const std::uint8_t type = configuration[at + 1];
    if (type == kUSBInterfaceDesc && at + 4 <= configuration.size()) {
      sim::Interface interface;
      interface.number = byteAt(at + 2);
      interface.alternateSetting = byteAt(at + 3);
      interface.interfaceClass = byteAt(at + 5);
      interface.interfaceSubClass = byteAt(at + 6);
      interface.interfaceProtocol = byteAt(at + 7);
      listed.push_back(interface);
    } else if (type == kUSBEndpointDesc && !listed.empty()) {
      const auto packetSize = static_cast<std::uint16_t>(byteAt(at + 4) | (byteAt(at + 5) << 8));
      listed.back().endpoints.push_back(
          {byteAt(at + 2), static_cast<std::uint8_t>(byteAt(at + 3) & 3), packetSize, byteAt(at + 6)});
    }
  }
  return listed;
}

}  // namespace ostrel::test

#endif
