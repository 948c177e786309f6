// `status`: the printer's port status byte and its three bits in words.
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

ExitCode runPortStatus(const Selection &selection) {
  const FoundInterface found(selection);
  UsbPrinterPortStatus portStatus{};
  const IOReturn status = UsbPrinterGetPortStatus(found.handle(), &portStatus);
  TOOL_TRACE("port status request: status 0x%08x, byte 0x%02x", static_cast<unsigned>(status), portStatus.raw);
  if (status != kIOReturnSuccess)
    throw statusFailure("reading the port status of the " + found.description() + " failed", status);
  if (jsonOutput()) {
    printResult(portStatusJson(portStatus));
  } else {
    printResult(portStatusText(portStatus));
  }
  return ExitCode::success;
}

}  // namespace

void declarePortStatusCommand(Command &command) {
  auto selection = std::make_shared<Selection>();
  command.footer(
      "Sends the printer class's GET_PORT_STATUS request and shows the byte and its three bits.\n"
      "Examples:\n"
      "  ostrel-usb --sample status -d 3a5c:0101\n"
      "  ostrel-usb status --serial OST0001 --json");
  addInterfaceSelection(command, *selection);
  command.action([selection] { return runPortStatus(*selection); });
}

}  // namespace ostrel::tool
