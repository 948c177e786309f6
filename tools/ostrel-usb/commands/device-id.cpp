// `device-id`: the printer's IEEE 1284 device ID, as it sent it and read into its pairs.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "InterfaceFinder.h"
#include "Output.h"
#include "PrinterDeviceId.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// Finds the selected interface, requests its device ID and prints it as JSON or as text. A failed
// request is thrown as a Failure that names the interface, so nothing is printed in that case.
ExitCode runDeviceId(const Selection &selection) {
  const FoundInterface found(selection);
  UsbPrinterDeviceIdHandle raw = nullptr;
  const IOReturn status = UsbPrinterGetDeviceId(found.handle(), &raw);
  TOOL_TRACE("device ID request: status 0x%08x", static_cast<unsigned>(status));
  if (status != kIOReturnSuccess)
    throw statusFailure("reading the device ID of the " + found.description() + " failed", status);
  // Takes ownership of the handle, so that it is released on both return paths below.
  const OwnedDeviceId deviceId(raw);
  if (jsonOutput()) {
    printResult(deviceIdJson(deviceId.get()));
    return ExitCode::success;
  }
  printResult(deviceIdText(deviceId.get()));
  // Reached for text output only; with JSON the function has already returned, so these notes are
  // not written.
  for (const std::string &quirk : quirkNotes(deviceId.get())) note("note: " + quirk);
  return ExitCode::success;
}

}  // namespace

void declareDeviceIdCommand(Command &command) {
  // Shared with the action: the parser fills the Selection after this function has returned, and
  // the captured pointer keeps it alive until the action runs.
  auto selection = std::make_shared<Selection>();
  command.footer(
      "Sends the printer class's GET_DEVICE_ID request. Prints the ID as the printer sent it, then one\n"
      "line per field; notes on stderr say what the printer got wrong (a length the wrong way round, ...).\n"
      "Examples:\n"
      "  ostrel-usb --sample device-id -d 3a5c:0101\n"
      "  ostrel-usb device-id --serial OST0001 --json");
  addInterfaceSelection(command, *selection);
  command.action([selection] { return runDeviceId(*selection); });
}

}  // namespace ostrel::tool
