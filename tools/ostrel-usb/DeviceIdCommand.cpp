// `device-id`: the printer's IEEE 1284 device ID, as it sent it and read into its pairs.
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

struct DeviceIdOptions {
  Selection selection;
  bool json = false;
};

// Finds the interface, asks it for the ID and prints either JSON or text. Failures leave as
// exceptions, so each return here is a success.
ExitCode runDeviceId(const DeviceIdOptions &options) {
  const FoundInterface found(options.selection);
  UsbPrinterDeviceIdHandle raw = nullptr;
  const IOReturn status = UsbPrinterGetDeviceId(found.handle(), &raw);
  TOOL_TRACE("device ID request: status 0x%08x", static_cast<unsigned>(status));
  if (status != kIOReturnSuccess) throw statusFailure("reading the device ID of the " + found.description() + " failed", status);
  // Takes ownership only once the status is good, and before anything is printed, so both return
  // paths release the ID.
  const OwnedDeviceId deviceId(raw);
  if (options.json) {
    // A device may send bytes that are not valid UTF-8. With the replace handler they come out as
    // U+FFFD, where the default handler would make dump throw.
    const std::string out =
        deviceIdJson(deviceId.get()).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return ExitCode::success;
  }
  const std::string out = deviceIdText(deviceId.get());
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The notes go to stderr, so stdout carries the ID alone even when piped. The JSON path has
  // returned by now and prints none.
  for (const std::string &note : quirkNotes(deviceId.get())) std::fprintf(stderr, "ostrel-usb: note: %s\n", note.c_str());
  return ExitCode::success;
}

}  // namespace

// The parser writes into the options after this function has returned, so they are shared with the
// callback and then with the action. The action itself is held by reference and must outlive the
// parsing.
void addDeviceIdCommand(CLI::App &app, CommandAction &action) {
  auto options = std::make_shared<DeviceIdOptions>();
  CLI::App *command = app.add_subcommand("device-id", "Show a printer's IEEE 1284 device ID and its fields");
  command->footer(
      "Sends the printer class's GET_DEVICE_ID request. Prints the ID as the printer sent it, then one\n"
      "line per field; notes on stderr say what the printer got wrong (a length the wrong way round, ...).\n"
      "Examples:\n"
      "  ostrel-usb --sample device-id --vendor 3a5c --product 0101\n"
      "  ostrel-usb device-id --serial OST0001 --json");
  addSelectionOptions(*command, options->selection, "Interface class to use (default 7, printer)");
  command->get_option("--product")->needs(command->get_option("--vendor"));
  command->add_flag("--json", options->json, "Print the ID, its fields and its bytes as JSON");
  command->callback([options, &action] { action = [options] { return runDeviceId(*options); }; });
}

}  // namespace ostrel::tool
