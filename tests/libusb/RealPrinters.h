// Printers emulated from the descriptors real ones send, as people posted them (`lsusb -v`, the
// kernel's device list) in public bug reports and forums. Each description names its source and
// says which values the posting did not show and were filled in.
#ifndef OSTREL_TEST_LIBUSB_REALPRINTERS_H
#define OSTREL_TEST_LIBUSB_REALPRINTERS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "EmulatedPrinter.h"

namespace ostrel::test {

// The descriptors of one device, written field by field as a dump lists them. The configuration's
// bNumInterfaces and wTotalLength are counted from what follows it, and checked against the
// dump's wTotalLength when one is given (a slip in the transcription throws).
class DescriptorDump {
 public:
  DescriptorDump &device(std::uint16_t bcdUSB, std::uint8_t deviceClass, std::uint8_t maxPacketSize0,
                         std::uint16_t vendor, std::uint16_t product, std::uint16_t bcdDevice,
                         std::uint8_t iManufacturer, std::uint8_t iProduct, std::uint8_t iSerial);
  DescriptorDump &configuration(std::uint8_t iConfiguration, std::uint8_t bmAttributes, std::uint8_t maxPower2mA,
                                std::uint16_t dumpedTotalLength = 0);
  DescriptorDump &interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t interfaceClass,
                            std::uint8_t subClass, std::uint8_t protocol);
  DescriptorDump &endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                           std::uint8_t interval = 0);
  Bytes bytes() const;

 private:
  Bytes device_;
  Bytes configuration_;
  std::vector<Bytes> parts_;  // interface descriptors and endpoint descriptors, in order
  std::uint16_t dumpedTotalLength_ = 0;
};

struct RealPrinter {
  const char *name;  // for test names
  PrinterDescription description;
  std::uint8_t printerInterface;  // the interface a driver talks to
  std::uint8_t interfaceClass;    // its class
  std::uint8_t presentedAlternate;
  std::vector<std::uint8_t> endpoints;  // of that alternate, in descriptor order
  std::uint8_t outEndpoint;
  std::uint8_t inEndpoint;
};

inline void PrintTo(const RealPrinter &printer, std::ostream *out) { *out << printer.name; }

// A USB-to-parallel cable with its bidirectional mode in alternate 1 (Prolific PL2305).
RealPrinter parallelCable();
// The same cable's descriptors with only its bidirectional alternate left, numbered 2: an
// interface that has no alternate 0.
RealPrinter parallelCableWithOnlyAlternateTwo();
// Another USB-to-parallel cable (Belkin F5U002), behind a router's hub, with no strings at all.
RealPrinter parallelCableBehindAHub();
// An inkjet multifunction printer whose printer interface is its second, with IPP-over-USB
// alternates beside it (Epson ET-2826).
RealPrinter inkjetMultifunction();
// A colour laser multifunction printer with IPP-over-USB alternates (Canon MF745C/746C).
RealPrinter laserMultifunction();
// A receipt printer of vendor-specific device class with one printer interface (EOM-POS).
RealPrinter receiptPrinter();
// A printer-class device whose configuration lacks the attribute bit that must be set (Roland
// SRM-20).
RealPrinter oddAttributesPrinter();
// A label printer (Zebra ZD220).
RealPrinter labelPrinter();

// Every one of them (the variant with only alternate 2 included).
std::vector<RealPrinter> realPrinters();

}  // namespace ostrel::test

#endif
