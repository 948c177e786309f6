#include "RealPrinters.h"

#include <set>
#include <stdexcept>

namespace ostrel::test {
namespace {

constexpr std::uint8_t kBulk = kUSBBulk;
constexpr std::uint8_t kInterrupt = kUSBInterrupt;

}  // namespace

DescriptorDump &DescriptorDump::device(std::uint16_t bcdUSB, std::uint8_t deviceClass, std::uint8_t maxPacketSize0,
                                       std::uint16_t vendor, std::uint16_t product, std::uint16_t bcdDevice,
                                       std::uint8_t iManufacturer, std::uint8_t iProduct, std::uint8_t iSerial) {
  device_ = {18, 1};
  appendLe16(device_, bcdUSB);
  device_.insert(device_.end(), {deviceClass, 0, 0, maxPacketSize0});
  appendLe16(device_, vendor);
  appendLe16(device_, product);
  appendLe16(device_, bcdDevice);
  device_.insert(device_.end(), {iManufacturer, iProduct, iSerial, 1});
  return *this;
}

DescriptorDump &DescriptorDump::configuration(std::uint8_t iConfiguration, std::uint8_t bmAttributes,
                                              std::uint8_t maxPower2mA, std::uint16_t dumpedTotalLength) {
  configuration_ = {9, 2, 0, 0, 0, 1, iConfiguration, bmAttributes, maxPower2mA};
  dumpedTotalLength_ = dumpedTotalLength;
  return *this;
}

DescriptorDump &DescriptorDump::interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t interfaceClass,
                                          std::uint8_t subClass, std::uint8_t protocol) {
  parts_.push_back({9, 4, number, alternate, 0, interfaceClass, subClass, protocol, 0});
  return *this;
}

DescriptorDump &DescriptorDump::endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                                         std::uint8_t interval) {
  Bytes e{7, 5, address, attributes};
  appendLe16(e, maxPacketSize);
  e.push_back(interval);
  parts_.push_back(e);
  // bNumEndpoints of the interface descriptor before it.
  for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
    if ((*part)[1] == 4) {
      ++(*part)[4];
      break;
    }
  }
  return *this;
}

Bytes DescriptorDump::bytes() const {
  Bytes configuration = configuration_;
  std::set<std::uint8_t> interfaces;
  for (const Bytes &part : parts_) {
    if (part[1] == 4) interfaces.insert(part[2]);
    configuration.insert(configuration.end(), part.begin(), part.end());
  }
  configuration[2] = static_cast<std::uint8_t>(configuration.size() & 0xFF);
  configuration[3] = static_cast<std::uint8_t>(configuration.size() >> 8);
  configuration[4] = static_cast<std::uint8_t>(interfaces.size());
  if (dumpedTotalLength_ != 0 && configuration.size() != dumpedTotalLength_)
    throw std::logic_error("the descriptors add up to " + std::to_string(configuration.size()) +
                           " bytes, the dump says " + std::to_string(dumpedTotalLength_));
  Bytes all = device_;
  all.insert(all.end(), configuration.begin(), configuration.end());
  return all;
}

// Prolific PL2305 USB-to-parallel cable, `lsusb -v -d 067b:2305` as posted in
// https://github.com/raspberrypi/linux/issues/957 (a receipt printer behind it) and
// https://github.com/python-escpos/python-escpos/issues/214, whose kernel log shows the printer
// driver taking "if 0 alt 1 proto 2". Alternate 0 is unidirectional with only the OUT endpoint,
// alternate 1 bidirectional, alternate 2 vendor-specific with an interrupt endpoint. Full speed.
RealPrinter parallelCable() {
  PrinterDescription d;
  d.vendorId = 0x067B;
  d.productId = 0x2305;
  d.manufacturer = "Prolific Technology Inc.";
  d.product = "IEEE-1284 Controller";
  d.serialNumber = "";
  d.speed = "12";
  d.descriptors = DescriptorDump()
                      .device(0x0100, 0, 8, 0x067B, 0x2305, 0x0202, 1, 2, 0)
                      .configuration(0, 0xA0, 50, 78)
                      .interface(0, 0, 7, 1, 1)
                      .endpoint(0x01, kBulk, 64)
                      .interface(0, 1, 7, 1, 2)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .interface(0, 2, 255, 0, 255)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .endpoint(0x83, kInterrupt, 4, 1)
                      .bytes();
  return {"ParallelCable", d, 0, 7, 1, {0x01, 0x82}, 0x01, 0x82};
}

// The PL2305's descriptors above with only its bidirectional alternate, numbered 2. No posted dump
// showed such a cable; it is the case of an interface without alternate 0, made from a real one.
RealPrinter parallelCableWithOnlyAlternateTwo() {
  RealPrinter cable = parallelCable();
  cable.name = "ParallelCableWithOnlyAlternateTwo";
  cable.description.productId = 0x2306;  // told apart from the cable it is made from
  cable.description.descriptors = DescriptorDump()
                                      .device(0x0100, 0, 8, 0x067B, 0x2306, 0x0202, 1, 2, 0)
                                      .configuration(0, 0xA0, 50)
                                      .interface(0, 2, 7, 1, 2)
                                      .endpoint(0x01, kBulk, 64)
                                      .endpoint(0x82, kBulk, 64)
                                      .bytes();
  cable.presentedAlternate = 2;
  return cable;
}

// Belkin F5U002 USB-to-parallel cable with a laser printer behind it, plugged into a router's
// hub (sysfs 1-1.1), from the kernel's device list in
// https://github.com/ericpaulbishop/gargoyle/issues/587: no string descriptors at all, 98 mA,
// the same three alternates as the PL2305. The posting ends after the first endpoint of
// alternate 2; its other two are the PL2305's. Full speed.
RealPrinter parallelCableBehindAHub() {
  PrinterDescription d;
  d.vendorId = 0x050D;
  d.productId = 0x0002;
  d.deviceAddress = 6;
  d.sysName = "1-1.1";
  d.manufacturer = "";
  d.product = "";
  d.serialNumber = "";
  d.speed = "12";
  d.descriptors = DescriptorDump()
                      .device(0x0100, 0, 8, 0x050D, 0x0002, 0x0104, 0, 0, 0)
                      .configuration(0, 0x80, 49)
                      .interface(0, 0, 7, 1, 1)
                      .endpoint(0x01, kBulk, 64)
                      .interface(0, 1, 7, 1, 2)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .interface(0, 2, 255, 0, 255)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .endpoint(0x83, kInterrupt, 4, 1)
                      .bytes();
  return {"ParallelCableBehindAHub", d, 0, 7, 1, {0x01, 0x82}, 0x01, 0x82};
}

// Epson ET-2826 inkjet multifunction printer, from the interface table of `lsusb -v -d 04b8:1186`
// in https://github.com/RxNaison/Epson-Waste-Reset/issues/16: a scanner interface first, the
// printer as interface 1 (bidirectional in alternate 0, IPP-over-USB in alternate 1, sharing
// their endpoints), a utility interface, and three vendor-specific interfaces with an
// IPP-over-USB alternate 1 each. The table gives classes and endpoint addresses; packet sizes are
// those high speed requires of bulk endpoints (512), the interrupt endpoint's is ours, and the
// device's own fields and strings are ours too (the table shows interface strings only).
RealPrinter inkjetMultifunction() {
  PrinterDescription d;
  d.vendorId = 0x04B8;
  d.productId = 0x1186;
  d.deviceAddress = 4;
  d.sysName = "1-4";
  d.manufacturer = "EPSON";
  d.product = "ET-2820 Series";
  d.serialNumber = "X8HT000123";
  DescriptorDump dump;
  dump.device(0x0200, 0, 64, 0x04B8, 0x1186, 0x0100, 1, 2, 3)
      .configuration(0, 0xC0, 1)
      .interface(0, 0, 255, 255, 255)
      .endpoint(0x01, kBulk, 512)
      .endpoint(0x82, kBulk, 512)
      .endpoint(0x83, kInterrupt, 64, 4)
      .interface(1, 0, 7, 1, 2)
      .endpoint(0x04, kBulk, 512)
      .endpoint(0x85, kBulk, 512)
      .interface(1, 1, 7, 1, 4)
      .endpoint(0x04, kBulk, 512)
      .endpoint(0x85, kBulk, 512)
      .interface(2, 0, 255, 170, 1)
      .endpoint(0x08, kBulk, 512)
      .endpoint(0x89, kBulk, 512);
  const std::uint8_t ipp[][2] = {{0x0A, 0x8B}, {0x0C, 0x8D}, {0x0E, 0x8F}};
  for (std::uint8_t i = 0; i < 3; ++i) {
    dump.interface(static_cast<std::uint8_t>(3 + i), 0, 255, 1, 0)
        .endpoint(ipp[i][0], kBulk, 512)
        .endpoint(ipp[i][1], kBulk, 512)
        .interface(static_cast<std::uint8_t>(3 + i), 1, 7, 1, 4)
        .endpoint(ipp[i][0], kBulk, 512)
        .endpoint(ipp[i][1], kBulk, 512);
  }
  d.descriptors = dump.bytes();
  return {"InkjetMultifunction", d, 1, 7, 0, {0x04, 0x85}, 0x04, 0x85};
}

// Canon MF745C/746C colour laser multifunction printer, `lsusb -v` and the interface table in
// https://github.com/OpenPrinting/ipp-usb/issues/26: interface 0 vendor-specific in alternate 0
// (three endpoints) and IPP-over-USB in alternate 1, interface 1 bidirectional in alternate 0 and
// IPP-over-USB in alternate 1, interface 2 bidirectional; 131 bytes of configuration, which leaves
// two endpoints to each printer alternate. The posting shows the first endpoint (0x03, bulk OUT);
// the other endpoint addresses are ours, the packet sizes those of high-speed bulk endpoints.
RealPrinter laserMultifunction() {
  PrinterDescription d;
  d.vendorId = 0x04A9;
  d.productId = 0x27FA;
  d.deviceAddress = 12;
  d.sysName = "1-5";
  d.manufacturer = "Canon";
  d.product = "MF745C/746C";
  d.serialNumber = "f4a997cf9d6c";
  d.descriptors = DescriptorDump()
                      .device(0x0210, 0, 64, 0x04A9, 0x27FA, 0x0000, 1, 2, 3)
                      .configuration(0, 0xC0, 1, 0x0083)
                      .interface(0, 0, 255, 0, 255)
                      .endpoint(0x03, kBulk, 512)
                      .endpoint(0x84, kBulk, 512)
                      .endpoint(0x85, kInterrupt, 16, 4)
                      .interface(0, 1, 7, 1, 4)
                      .endpoint(0x03, kBulk, 512)
                      .endpoint(0x84, kBulk, 512)
                      .interface(1, 0, 7, 1, 2)
                      .endpoint(0x01, kBulk, 512)
                      .endpoint(0x82, kBulk, 512)
                      .interface(1, 1, 7, 1, 4)
                      .endpoint(0x01, kBulk, 512)
                      .endpoint(0x82, kBulk, 512)
                      .interface(2, 0, 7, 1, 2)
                      .endpoint(0x06, kBulk, 512)
                      .endpoint(0x87, kBulk, 512)
                      .bytes();
  return {"LaserMultifunction", d, 1, 7, 0, {0x01, 0x82}, 0x01, 0x82};
}

// EOM-POS thermal receipt printer (ID 0485:7541, "Texas Instruments Generic Bulk Device"),
// `lsusb -v` on a Raspberry Pi in https://github.com/odoo/odoo/issues/18698: a device of
// vendor-specific class with one bidirectional printer interface of two endpoints (32 bytes of
// configuration), self-powered, 500 mA. The posting breaks off at the first endpoint's address:
// the two bulk endpoints (full speed, 64 bytes) are ours.
RealPrinter receiptPrinter() {
  PrinterDescription d;
  d.vendorId = 0x0485;
  d.productId = 0x7541;
  d.deviceAddress = 23;
  d.sysName = "1-3";
  d.manufacturer = "Texas Instruments";
  d.product = "Generic Bulk Device";
  d.serialNumber = "12345678";
  d.speed = "12";
  d.descriptors = DescriptorDump()
                      .device(0x0110, 255, 64, 0x0485, 0x7541, 0x0100, 1, 2, 3)
                      .configuration(5, 0xC0, 250, 32)
                      .interface(0, 0, 7, 1, 2)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .bytes();
  return {"ReceiptPrinter", d, 0, 7, 0, {0x01, 0x82}, 0x01, 0x82};
}

// Roland DG SRM-20, a milling machine that takes its jobs as a printer-class device, `sudo lsusb
// -v -d 0b75:039f` in https://seinzumtode.hatenadiary.jp/entry/20150610/1433925575: its
// configuration's attributes are 0x40, without the bit 7 that must be set ("Missing must-be-set
// bit!"), and its serial number is the one letter "A". The posting cuts off in the IN endpoint,
// whose packet size (64) is ours. Full speed.
RealPrinter oddAttributesPrinter() {
  PrinterDescription d;
  d.vendorId = 0x0B75;
  d.productId = 0x039F;
  d.busNumber = 2;
  d.deviceAddress = 2;
  d.sysName = "2-1";
  d.manufacturer = "Roland DG";
  d.product = "SRM-20";
  d.serialNumber = "A";
  d.speed = "12";
  d.descriptors = DescriptorDump()
                      .device(0x0110, 0, 64, 0x0B75, 0x039F, 0x0000, 1, 2, 3)
                      .configuration(0, 0x40, 1, 32)
                      .interface(0, 0, 7, 1, 2)
                      .endpoint(0x01, kBulk, 64)
                      .endpoint(0x82, kBulk, 64)
                      .bytes();
  return {"OddAttributesPrinter", d, 0, 7, 0, {0x01, 0x82}, 0x01, 0x82};
}

// Zebra ZD220 label printer, from the kernel log in https://github.com/apple/cups/issues/5889:
// high speed, bcdDevice 1.00, its three strings, and the printer driver binding "if 0 alt 0 proto
// 2". The log shows no endpoints: the bulk pair (512 bytes) is ours. The serial number is as
// posted, with the poster's x's.
RealPrinter labelPrinter() {
  PrinterDescription d;
  d.vendorId = 0x0A5F;
  d.productId = 0x0164;
  d.busNumber = 2;
  d.deviceAddress = 3;
  d.sysName = "2-2";
  d.manufacturer = "Zebra Technologies";
  d.product = "ZTC ZD220-203dpi ZPL";
  d.serialNumber = "D4J193xxxxx";
  d.descriptors = DescriptorDump()
                      .device(0x0200, 0, 64, 0x0A5F, 0x0164, 0x0100, 1, 2, 3)
                      .configuration(0, 0xC0, 1)
                      .interface(0, 0, 7, 1, 2)
                      .endpoint(0x01, kBulk, 512)
                      .endpoint(0x81, kBulk, 512)
                      .bytes();
  return {"LabelPrinter", d, 0, 7, 0, {0x01, 0x81}, 0x01, 0x81};
}

std::vector<RealPrinter> realPrinters() {
  return {parallelCable(),           parallelCableWithOnlyAlternateTwo(),
          parallelCableBehindAHub(), inkjetMultifunction(),
          laserMultifunction(),      receiptPrinter(),
          oddAttributesPrinter(),    labelPrinter()};
}

}  // namespace ostrel::test
