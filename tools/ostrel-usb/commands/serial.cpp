// `serial`: the serial number of each attached device with a given vendor and product ID, one a
// line, read with the library's device list and string request.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "ListedDevices.h"
#include "Numbers.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Output.h"
#include "RegistryEntries.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "TextEscape.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// A device that does not answer (its request timed out) is not taken for one without a serial
// number: the serial number is the one the system shows without asking it, when it shows one.
std::string serialOfSilentDevice(UsbConfigurationHandle device, const InterfaceClasses &classes,
                                 const std::string &identity) {
  UInt32 location = 0;
  UsbConfigurationGetLocationID(device, &location);
  const IoOwned service = deviceServiceOf(*device, classes);
  const std::string shown = service ? stringProperty(service.get(), "USB Serial Number") : std::string();
  note("the USB device " + identity + " at location " + formatLocationId(location) + " does not answer: " +
       (shown.empty() ? "the system shows no serial number for it" : "its serial number is the one the system shows"));
  return shown;
}

// Only its vendor and product: both options are required.
ExitCode runSerial(const Selection &selection) {
  const std::uint16_t vendor = selection.vendor.value_or(0);
  const std::uint16_t product = selection.product.value_or(0);
  const std::string identity = formatUsbIds(vendor, product);
  const ListedDevices listed(vendor, product);
  TOOL_TRACE("%u devices %s", listed.count(), identity.c_str());
  if (listed.count() == 0) throw Failure(ExitCode::nothingFound, "no USB device " + identity + " is attached");
  const InterfaceClasses classes;
  unsigned withoutSerial = 0;
  unsigned silent = 0;
  std::string text;
  Json serials = Json::array();
  listed.visit([&](UsbConfigurationHandle device) {
    IOReturn status = kIOReturnSuccess;
    std::string serial = serialNumberOf(device, &status);
    if (status == kIOUSBTransactionTimeout) {
      ++silent;
      serial = serialOfSilentDevice(device, classes, identity);
    }
    if (serial.empty()) {
      ++withoutSerial;
    } else {
      text += escapeControlCharacters(serial) + "\n";
      serials.push(serial);
    }
    return true;
  });
  if (withoutSerial == listed.count()) {
    if (silent > 0) throw statusFailure("the USB device " + identity + " did not answer", kIOUSBTransactionTimeout);
    throw Failure(ExitCode::nothingFound, "the USB device " + identity + " has no serial number");
  }
  if (jsonOutput()) {
    printResult(usbIdsJson(vendor, product).set("serialNumbers", serials));
  } else {
    printResult(text);
  }
  return ExitCode::success;
}

}  // namespace

void declareSerialCommand(Command &command) {
  auto selection = std::make_shared<Selection>();
  command.footer(
      "One serial number a line, in the order `list` shows the devices; devices without one are left out.\n"
      "Example:\n"
      "  ostrel-usb --sample serial -d 3a5c:0101");
  addRequiredIdOptions(command, *selection, "to read");
  command.action([selection] { return runSerial(*selection); });
}

}  // namespace ostrel::tool
