/*
 * Declares the options that pick a USB device or interface, and gathers what they give in one
 * Selection. The three public functions build on each other: the plain options, then the rule that
 * a product needs its vendor, then the help for choosing an interface. A single value is checked
 * before it is taken, while rules across options run as afterParse checks, so the order in which a
 * person writes the options does not matter. Takers and checks refer to the Selection, which must
 * outlive the parse.
 */
#include "SelectionOptions.h"

#include "Failure.h"
#include "Numbers.h"
#include "Options.h"

namespace ostrel::tool {
namespace {

Failure usage(const std::string &message) { return Failure(ExitCode::usage, message); }

// Takes the vendor (and, after a colon, the product) of --vendor or -d.
void takePair(Selection &selection, const UsbIdPair &pair) {
  // Only the halves that were given are written, so ":0101" leaves the vendor as it was.
  if (pair.vendor) selection.vendor = pair.vendor;
  if (pair.product) {
    selection.product = pair.product;
    // --product writes the same field, so this records that the product came from a pair.
    selection.productInPair = true;
  }
}

void addIdOptions(Command &command, Selection &selection) {
  command
      .value("-d", "Vendor and product ID as lsusb takes them: VID:PID, VID: or :PID, in hex, e.g. 3a5c:0101",
             [&selection](const std::string &text) { takePair(selection, *parseUsbIdPair(text)); })
      .check(deviceFilterCheck())
      .typeName("[VID]:[PID]");
  command
      .value("--vendor", "Vendor ID in hex, e.g. 3a5c, or vendor and product, e.g. 3a5c:0101",
             [&selection](const std::string &text) {
               // The dereference relies on usbIdPairCheck, which has passed by the time the taker
               // runs.
               UsbIdPair pair = *parseUsbIdPair(text);
               takePair(selection, pair);
             })
      .check(usbIdPairCheck())
      .typeName("HEX[:HEX]");
  command
      .value("--product", "Product ID in hex, e.g. 0101",
             [&selection](const std::string &text) {
               selection.product = parseUsbId(text);
               selection.productOption = true;
             })
      .check(usbIdCheck())
      .typeName("HEX");
  // Without the two marks, the later of two products would silently replace the earlier. "--vendor
  // 3a5c:0101 --product 0101" is refused even though both agree.
  command.afterParse([&selection] {
    if (selection.productOption && selection.productInPair) {
      throw usage("the product ID is given twice: once after the colon of --vendor or -d, once with --product");
    }
  });
}

void addClassOption(Command &command, Selection &selection, const std::string &help) {
  command
      .value("--class", help, [&selection](const std::string &text) { selection.interfaceClass = parseUsbClass(text); })
      .check(usbClassCheck())
      .typeName("CLASS");
}

void addSerialOption(Command &command, Selection &selection, const std::string &help) {
  // There is no check, as a serial number may be any text.
  command.value("--serial", help, [&selection](const std::string &text) { selection.serial = text; }).typeName("TEXT");
}

void addLocationOption(Command &command, Selection &selection, const std::string &help) {
  command
      .value("--location", help, [&selection](const std::string &text) { selection.location = parseLocationId(text); })
      .check(locationCheck())
      .typeName("HEX");
}

void addBusAddressOption(Command &command, Selection &selection, const std::string &help) {
  command
      .value("-s", help,
             [&selection](const std::string &text) {
               const BusAddress where = *parseBusAddress(text);
               // Both fields are assigned, set or not: "20:" gives bus 20 and an empty address,
               // "7" an empty bus and address 7.
               selection.busNumber = where.bus;
               selection.deviceAddress = where.address;
             })
      .check(busAddressCheck())
      .typeName("[[BUS]:][DEVNUM]");
}

}  // namespace

// Adds no rule about the vendor, so a command that calls this directly accepts a product alone,
// such as "-d :0101".
void addSelectionOptions(Command &command, Selection &selection, const std::string &classHelp) {
  addIdOptions(command, selection);
  addClassOption(command, selection, classHelp);
  addSerialOption(command, selection, "Serial number string of the device, e.g. OST0001");
  addLocationOption(command, selection, "USB location ID in hex, as `list` shows it, e.g. 0x14100000");
  addBusAddressOption(command, selection, "Bus and device number in decimal, as `list` shows them, e.g. 20:1");
}

void addDeviceSelection(Command &command, Selection &selection, const std::string &classHelp) {
  addSelectionOptions(command, selection, classHelp);
  // The vendor may come from --vendor or -d, so this can be judged only after parsing. It refuses
  // "-d :0101", which deviceFilterCheck lets through.
  command.afterParse([&selection] {
    if (selection.product && !selection.vendor)
      throw usage("a product ID needs its vendor ID: --vendor HEX or -d VID:PID");
  });
}

// Class 7 is only described in the help; nothing is stored in interfaceClass unless --class is
// given.
void addInterfaceSelection(Command &command, Selection &selection) {
  addDeviceSelection(command, selection,
                     "Interface class to use (default 7, printer); with no device named, the one device that has one");
}

}  // namespace ostrel::tool
