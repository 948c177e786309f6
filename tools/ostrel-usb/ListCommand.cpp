// `list`: the attached USB devices and their interfaces.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "DeviceInventory.h"
#include "Failure.h"
#include "JsonOutput.h"
#include "Numbers.h"
#include "TextEscape.h"
#include "TraceLog.h"
#include "VerboseListing.h"

namespace ostrel::tool {
namespace {

// json and verbose are not both true after parsing, since --verbose excludes --json.
struct ListOptions {
  Selection filter;
  bool json = false;
  bool verbose = false;
};

// The text comes from the device, so its control characters are escaped before they can act on the
// terminal.
std::string orNone(const std::string &text) { return text.empty() ? "(none)" : escapeControlCharacters(text); }

std::string humanListing(const std::vector<DeviceEntry> &devices) {
  std::string out;
  for (const DeviceEntry &device : devices) {
    out += "USB device " + formatUsbIds(device.vendor, device.product) + " at location " +
           formatLocationId(device.location) + "\n";
    out += "  manufacturer:  " + orNone(device.manufacturer) + "\n";
    out += "  product:       " + orNone(device.productName) + "\n";
    out += "  serial number: " + orNone(device.serial) + "\n";
    out += "  device class:  " + describeClass(device.deviceClass) + "\n";
    for (const InterfaceEntry &interface : device.interfaces) {
      out += "  interface " + std::to_string(interface.number) + ":   class " +
             describeClass(interface.interfaceClass) + "\n";
    }
  }
  // The count closes the listing even when it is empty: "0 devices", "1 device", "2 devices".
  out += std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") + "\n";
  return out;
}

// `list -v`: what each device answers, as `record` captures it.
ExitCode runVerboseList(const ListOptions &options) {
  // Set by verboseListing. The exit code depends on this count and not on whether the text is
  // empty.
  unsigned devices = 0;
  const std::string out = verboseListing(options.filter, &devices);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (devices == 0) {
    std::fprintf(stderr, "ostrel-usb: no USB device matches\n");
    return ExitCode::nothingFound;
  }
  return ExitCode::success;
}

ExitCode runList(const ListOptions &options) {
  // The verbose listing gathers its own data, so it branches off before the inventory is taken.
  if (options.verbose) return runVerboseList(options);
  const std::vector<DeviceEntry> devices = takeInventory(options.filter);
  TOOL_TRACE("listing %zu devices", devices.size());
  // JSON always goes out, empty or not, so that a script can read it either way.
  const std::string out = options.json ? inventoryJson(devices) : humanListing(devices);
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The note goes to stderr, so with --json stdout still holds just the document while the exit
  // code reports that nothing matched.
  if (devices.empty()) {
    std::fprintf(stderr, "ostrel-usb: no USB device matches\n");
    return ExitCode::nothingFound;
  }
  return ExitCode::success;
}

}  // namespace

void addListCommand(CLI::App &app, CommandAction &action) {
  // Parsing writes into these options and the action reads them after this function has returned,
  // so the lambdas below hold copies of the shared_ptr to keep them alive.
  auto options = std::make_shared<ListOptions>();
  CLI::App *command = app.add_subcommand("list", "List USB devices and their interfaces");
  command->footer(
      "Exits with 3 when no device matches.\n"
      "Examples:\n"
      "  ostrel-usb --sample list\n"
      "  ostrel-usb list --vendor 3a5c --class 7 --json");
  addSelectionOptions(*command, options->filter,
                      "Only devices with an interface (or a device class) of this class, e.g. 7 for printers");
  // A product ID has meaning only beside its vendor's, so --product alone is refused during
  // parsing. get_option throws for an unknown name, so this must follow addSelectionOptions.
  command->get_option("--product")->needs(command->get_option("--vendor"));
  auto *json = command->add_flag("--json", options->json, "Print the list as JSON");
  command
      ->add_flag("-v,--verbose", options->verbose,
                 "Also show what each device answers: descriptors, strings in every language, printer device IDs "
                 "and port status (what `record` captures)")
      ->excludes(json);
  // Parsing only stores the work in action, and the list is made when the action is called. action
  // is held by reference and must outlive the parse.
  command->callback([options, &action] { action = [options] { return runList(*options); }; });
}

}  // namespace ostrel::tool
