// The sample printer that the command-line tool and the README demo use when no file is given.
// docs/simulator.md shows the same device as JSON; a test keeps the two the same.
#include "bus/sim/BusScript.h"

namespace ostrel::sim {
namespace detail {

BusScript samplePrinterScript() {
  DeviceScript printer;
  Device &device = printer.device;
  device.vendorId = 0x3A5C;
  device.productId = 0x0101;
  device.releaseNumber = 0x0100;
  device.locationId = 0x14100000;
  device.manufacturer = "Ostrel";
  device.product = "Ostrel Desk Printer";
  device.serialNumber = "OST0001";

  Interface printing;
  printing.number = 0;
  printing.interfaceClass = kUSBPrintingInterfaceClass;
  printing.interfaceSubClass = kUSBPrintingSubClass;
  printing.interfaceProtocol = kUSBPrintingProtocolBidirectional;
  printing.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
  printing.deviceIdAnswer =
      deviceIdAnswer("MFG:Ostrel;MDL:Desk Printer;CMD:PCL;CLS:PRINTER;DES:Ostrel Desk Printer;SN:OST0001;");
  printing.portStatus = 0x18;  // selected, no error, paper loaded

  Interface vendor;
  vendor.number = 1;
  vendor.interfaceClass = kUSBVendorSpecificInterfaceClass;
  vendor.interfaceSubClass = 0;
  vendor.interfaceProtocol = 0;
  vendor.endpoints = {{0x03, kUSBBulk, 64, 0}, {0x84, kUSBBulk, 64, 0}};
  device.interfaces = {printing, vendor};

  ResponderScript answers;
  answers.outEndpoint = 0x01;
  answers.inEndpoint = 0x82;
  answers.rules = {
      {textPacket("ID?"), {textPacket("MFG:Ostrel;MDL:Desk Printer;CMD:PCL;")}},
      {textPacket("STATUS?"), {textPacket("READY")}},
  };
  answers.otherwise = Otherwise::Echo;
  printer.responders = {answers};

  BusScript script;
  script.devices = {printer};
  return script;
}

}  // namespace detail

std::shared_ptr<SimulatedBus> SimulatedBus::samplePrinter() { return detail::makeBus(detail::samplePrinterScript()); }

}  // namespace ostrel::sim
