// `status`: the printer's port status byte and its three bits in words.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "InterfaceFinder.h"
#include "PrinterDeviceId.h"
#include "Status.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

struct PortStatusOptions {
  Selection selection;
  bool json = false;
};

ExitCode runPortStatus(const PortStatusOptions &options) {
  // Must live until the description has been used and the request is done, since it owns the
  // handle.
  const FoundInterface found(options.selection);
  // Zeroed so that the trace line has a defined byte to print even if a failed request stores
  // nothing.
  UsbPrinterPortStatus portStatus{};
  const IOReturn status = UsbPrinterGetPortStatus(found.handle(), &portStatus);
  // Traced before the check, so a failed request leaves its status in the log too.
  TOOL_TRACE("port status request: status 0x%08x, byte 0x%02x", static_cast<unsigned>(status), portStatus.raw);
  if (status != kIOReturnSuccess)
    throw statusFailure("reading the port status of the " + found.description() + " failed", status);
  // dump(2) indents by two spaces and ends without a newline, so one is added.
  const std::string out = options.json ? portStatusJson(portStatus).dump(2) + "\n" : portStatusText(portStatus);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return ExitCode::success;
}

}  // namespace

void addPortStatusCommand(CLI::App &app, CommandAction &action) {
  auto options = std::make_shared<PortStatusOptions>();
  CLI::App *command = app.add_subcommand("status", "Show a printer's port status: paper, selected, error");
  command->footer(
      "Sends the printer class's GET_PORT_STATUS request and shows the byte and its three bits.\n"
      "Examples:\n"
      "  ostrel-usb --sample status --vendor 3a5c --product 0101\n"
      "  ostrel-usb status --serial OST0001 --json");
  addSelectionOptions(*command, options->selection, "Interface class to use (default 7, printer)");
  // Refuses --product alone during parsing. --vendor alone gets through, and without a serial
  // number or location it ends in FoundInterface's usage Failure.
  command->get_option("--product")->needs(command->get_option("--vendor"));
  command->add_flag("--json", options->json, "Print the status as JSON");
  // The lambdas share ownership of the options, which are read only when the action runs, after
  // this function has returned.
  command->callback([options, &action] { action = [options] { return runPortStatus(*options); }; });
}

}  // namespace ostrel::tool
