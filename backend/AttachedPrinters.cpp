/*
 * Walks the USB interfaces in the I/O registry, keeps those of the printing class and gives each a
 * make and model. The registry supplies the numbers and USB strings first; then, if asked, the
 * device ID supplies the names, and the strings stand in where it left them empty. The finished
 * list also serves the two address functions, which settle how a URI names a printer and whether a
 * given address means it.
 */
#include "AttachedPrinters.h"

#include <algorithm>
#include <memory>

#include "CfObjects.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "PrinterConnection.h"
#include "RegistryEntries.h"

namespace ostrel::backend {
namespace {

using tool::IoOwned;
using tool::numberProperty;
using tool::stringProperty;

// A value of the device ID under either of its names (MFG or MANUFACTURER, MDL or MODEL).
std::string idValue(UsbPrinterDeviceIdHandle id, const char *shortKey, const char *longKey) {
  // An empty value under the short name counts as missing, so the long name is still tried.
  for (const char *key : {shortKey, longKey}) {
    const char *value = UsbPrinterDeviceIdGetValue(id, key);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The make and model from the device ID, else from the USB strings; a model that repeats the
// make at its start ("Ostrel Desk Printer" of "Ostrel") keeps only the rest.
void nameFromStrings(AttachedPrinter &printer) {
  if (printer.make.empty()) printer.make = printer.manufacturer;
  if (printer.model.empty()) printer.model = printer.productName;
  // The space in the comparison keeps the make "Ostrel" from cutting into a model such as "Ostrela
  // 5". "Unknown" is filled in only after this, so it is never stripped as a make, and a model
  // that the cut leaves empty gets it too.
  if (!printer.make.empty() && printer.model.rfind(printer.make + " ", 0) == 0)
    printer.model = printer.model.substr(printer.make.size() + 1);
  if (printer.make.empty()) printer.make = "Unknown";
  if (printer.model.empty()) printer.model = "Unknown";
}

// On each early return the names stay empty, which is what makes nameFromStrings fall back to the
// USB strings.
void askDeviceId(AttachedPrinter &printer) {
  PrinterConnection connection(printer);
  if (!connection.found()) return;
  UsbPrinterDeviceIdHandle id = nullptr;
  if (UsbPrinterGetDeviceId(connection.handle(), &id) != kIOReturnSuccess || id == nullptr) return;
  printer.deviceId = UsbPrinterDeviceIdGetString(id);
  printer.make = idValue(id, "MFG", "MANUFACTURER");
  printer.model = idValue(id, "MDL", "MODEL");
  ReleaseUsbPrinterDeviceId(id);
}

std::optional<AttachedPrinter> printerOf(io_service_t interface) {
  // A missing property compares unequal to the class, so such an interface is passed over too.
  if (numberProperty(interface, "bInterfaceClass") != kUSBPrintingInterfaceClass) return std::nullopt;
  io_registry_entry_t parent = 0;
  if (IORegistryEntryGetParentEntry(interface, kIOServicePlane, &parent) != kIOReturnSuccess) return std::nullopt;
  const IoOwned device(parent);
  AttachedPrinter printer;
  printer.vendor = static_cast<std::uint16_t>(numberProperty(device.get(), kUSBVendorID).value_or(0));
  printer.product = static_cast<std::uint16_t>(numberProperty(device.get(), kUSBProductID).value_or(0));
  printer.location = static_cast<std::uint32_t>(numberProperty(device.get(), "locationID").value_or(0));
  printer.interfaceNumber = static_cast<std::uint8_t>(numberProperty(interface, "bInterfaceNumber").value_or(0));
  printer.interfaceProtocol = static_cast<std::uint8_t>(numberProperty(interface, "bInterfaceProtocol").value_or(0));
  printer.serial = stringProperty(device.get(), "USB Serial Number");
  printer.manufacturer = stringProperty(device.get(), "USB Vendor Name");
  printer.productName = stringProperty(device.get(), "USB Product Name");
  printer.deviceNode = stringProperty(device.get(), kUSBDevicePropertyNode);
  return printer;
}

}  // namespace

std::vector<AttachedPrinter> attachedPrinters(bool deviceIds) {
  std::vector<AttachedPrinter> printers;
  io_iterator_t iterator = 0;
  // The call consumes the matching dictionary, so it is not released here.
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &iterator) !=
      kIOReturnSuccess)
    return printers;
  const IoOwned interfaces(iterator);
  while (io_service_t next = IOIteratorNext(interfaces.get())) {
    const IoOwned interface(next);
    if (auto printer = printerOf(interface.get())) printers.push_back(std::move(*printer));
  }
  for (AttachedPrinter &printer : printers) {
    if (deviceIds) askDeviceId(printer);
    nameFromStrings(printer);
  }
  return printers;
}

PrinterAddress addressOf(const AttachedPrinter &printer, const std::vector<AttachedPrinter> &all) {
  PrinterAddress address;
  address.make = printer.make;
  address.model = printer.model;
  address.interfaceNumber = printer.interfaceNumber;
  // The count includes the printer itself, so more than 1 means that another one has the serial
  // number. Interfaces 0 and 1 of one device with serial A1 differ in number, so each counts 1 and
  // keeps its serial.
  const bool shared = std::count_if(all.begin(), all.end(), [&](const AttachedPrinter &other) {
                        return other.serial == printer.serial && other.interfaceNumber == printer.interfaceNumber;
                      }) > 1;
  if (printer.serial.empty() || shared) {
    address.location = printer.location;
  } else {
    address.serial = printer.serial;
  }
  return address;
}

// Make and model are not compared: a list made without device IDs has them from the USB strings,
// while the URI may have taken them from the device ID.
bool isNamedBy(const AttachedPrinter &printer, const PrinterAddress &address) {
  if (printer.interfaceNumber != address.interfaceNumber) return false;
  if (address.serial) return printer.serial == *address.serial;
  return address.location == printer.location;
}

}  // namespace ostrel::backend
