// The standard test printer: the one description the simulator's tests, the library's tests, the
// bus contract and the emulated printer of the libusb tests start from. Header-only, so that every
// test program can use it whatever it links (the platform's sources, or the shared libraries).
#ifndef OSTREL_TEST_TESTPRINTER_H
#define OSTREL_TEST_TESTPRINTER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test {

// Its identity and where the simulator attaches it.
constexpr std::uint16_t kVendor = 0x3A5C;
constexpr std::uint16_t kProduct = 0x0101;
constexpr std::uint32_t kLocation = 0x14100000;
// The endpoints of its printer interface, in descriptor order: pipe 1, pipe 2, and (on the
// printer with a status endpoint) pipe 3.
constexpr std::uint8_t kOut = 0x01;       // bulk OUT
constexpr std::uint8_t kIn = 0x82;        // bulk IN
constexpr std::uint8_t kStatusIn = 0x83;  // interrupt IN
constexpr std::uint16_t kPacketSize = 64;

// Interface 0 of the printer class, bidirectional (7/1/2), with bulk OUT 0x01 and bulk IN 0x82 of
// 64 bytes; serial "OST0001", product "Ostrel Desk Printer", manufacturer "Ostrel".
inline sim::Device testPrinter(std::uint16_t productId = kProduct, std::uint32_t locationId = kLocation) {
  sim::Device device;
  device.vendorId = kVendor;
  device.productId = productId;
  device.locationId = locationId;
  device.manufacturer = "Ostrel";
  device.product = "Ostrel Desk Printer";
  device.serialNumber = "OST0001";
  sim::Interface printing;
  printing.number = 0;
  printing.interfaceClass = kUSBPrintingInterfaceClass;
  printing.interfaceSubClass = kUSBPrintingSubClass;
  printing.interfaceProtocol = kUSBPrintingProtocolBidirectional;
  printing.endpoints = {{kOut, kUSBBulk, kPacketSize, 0}, {kIn, kUSBBulk, kPacketSize, 0}};
  device.interfaces = {printing};
  return device;
}

// The same printer with a status endpoint after the two bulk ones: interrupt IN 0x83 of 8 bytes,
// polled every 10 ms.
inline sim::Device testPrinterWithStatusEndpoint(std::uint16_t productId = kProduct,
                                                 std::uint32_t locationId = kLocation) {
  sim::Device device = testPrinter(productId, locationId);
  device.interfaces[0].endpoints.push_back({kStatusIn, kUSBInterrupt, 8, 10});
  return device;
}

// One alternate setting of interface 0.
inline sim::Interface alternateOf(std::uint8_t setting, std::uint8_t interfaceClass, std::uint8_t subClass,
                                  std::uint8_t protocol, std::vector<sim::Endpoint> endpoints) {
  sim::Interface interface;
  interface.alternateSetting = setting;
  interface.interfaceClass = interfaceClass;
  interface.interfaceSubClass = subClass;
  interface.interfaceProtocol = protocol;
  interface.endpoints = std::move(endpoints);
  return interface;
}

// The alternates of a USB-to-parallel cable's interface 0: unidirectional alternate 0 (bulk OUT
// only), bidirectional alternate 1 (bulk OUT and IN), and a vendor's alternate 2 with a status
// endpoint as well (interrupt IN 0x83 of 4 bytes).
inline std::vector<sim::Interface> parallelCableAlternates() {
  const sim::Endpoint out{kOut, kUSBBulk, kPacketSize, 0};
  const sim::Endpoint in{kIn, kUSBBulk, kPacketSize, 0};
  const sim::Endpoint status{kStatusIn, kUSBInterrupt, 4, 1};
  return {
      alternateOf(0, kUSBPrintingInterfaceClass, kUSBPrintingSubClass, kUSBPrintingProtocolUnidirectional, {out}),
      alternateOf(1, kUSBPrintingInterfaceClass, kUSBPrintingSubClass, kUSBPrintingProtocolBidirectional, {out, in}),
      alternateOf(2, kUSBVendorSpecificInterfaceClass, 0, 0xFF, {out, in, status})};
}

}  // namespace ostrel::test

#endif
