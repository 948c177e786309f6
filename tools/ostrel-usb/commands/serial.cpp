// `serial`: the serial number of each attached device the selection keeps (every device when it
// names none), one a line, read with the library's device list and string request.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "Inventory.h"
#include "InventoryJson.h"
#include "Numbers.h"
#include "Output.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "TextEscape.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

ExitCode runSerial(const Selection &selection) {
  const std::vector<DeviceEntry> devices = takeInventory(selection);
  const std::string wanted = describeSelection(selection);
  const std::string device = "USB device" + (wanted.empty() ? "" : " " + wanted);
  TOOL_TRACE("%zu devices %s", devices.size(), wanted.c_str());
  if (devices.empty()) throw Failure(ExitCode::nothingFound, "no " + device + " is attached");
  std::string text;
  Json serials = Json::array();
  bool silent = false;
  for (const DeviceEntry &entry : devices) {
    // A device that does not answer is not taken for one without a serial number: its serial
    // number is the one the system shows without asking it, when it shows one.
    if (!entry.answering) {
      silent = true;
      note("the USB device " + formatUsbIds(entry.vendor, entry.product) + " at location " +
           formatLocationId(entry.location) + " does not answer: " +
           (entry.serial.empty() ? "the system shows no serial number for it"
                                 : "its serial number is the one the system shows"));
    }
    if (entry.serial.empty()) continue;
    text += escapeControlCharacters(entry.serial) + "\n";
    serials.push(entry.serial);
  }
  if (text.empty()) {
    if (silent) throw statusFailure("the " + device + " did not answer", kIOUSBTransactionTimeout);
    throw Failure(ExitCode::nothingFound, devices.size() == 1 ? "the " + device + " has no serial number"
                                                              : "no " + device + " has a serial number");
  }
  if (jsonOutput()) {
    Json result =
        selection.vendor && selection.product ? usbIdsJson(*selection.vendor, *selection.product) : Json::object();
    printResult(result.set("serialNumbers", serials));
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
      "Examples:\n"
      "  ostrel-usb --sample serial -d 3a5c:0101\n"
      "  ostrel-usb serial --class 7      (every printer's)");
  addSelectionOptions(command, *selection,
                      "Only devices with an interface (or a device class) of this class, e.g. 7 for printers");
  command.option("--product").needs("--vendor");
  command.action([selection] { return runSerial(*selection); });
}

}  // namespace ostrel::tool
