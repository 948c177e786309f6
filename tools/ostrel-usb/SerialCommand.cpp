// `serial`: the serial number of each attached device with a given vendor and product ID, one a
// line, read with the library's device list and string request.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "DeviceInventory.h"
#include "Failure.h"
#include "Numbers.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "TextEscape.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

// Only its vendor and product: both options are required.
ExitCode runSerial(const Selection &selection) {
  const std::uint16_t vendor = selection.vendor.value_or(0);
  const std::uint16_t product = selection.product.value_or(0);
  const std::string identity = formatUsbIds(vendor, product);
  const ListedDevices listed(vendor, product);
  TOOL_TRACE("%u devices %s", listed.count(), identity.c_str());
  if (listed.count() == 0) throw Failure(ExitCode::nothingFound, "no USB device " + identity + " is attached");
  unsigned withoutSerial = 0;
  listed.visit([&withoutSerial](UsbConfigurationHandle device) {
    const std::string text = serialNumberOf(device);
    if (text.empty()) {
      ++withoutSerial;
    } else {
      std::printf("%s\n", escapeControlCharacters(text).c_str());
    }
    return true;
  });
  if (withoutSerial == listed.count()) {
    throw Failure(ExitCode::nothingFound, "the USB device " + identity + " has no serial number");
  }
  return ExitCode::success;
}

}  // namespace

void addSerialCommand(CLI::App &app, CommandAction &action) {
  auto selection = std::make_shared<Selection>();
  CLI::App *command = app.add_subcommand("serial", "Print the serial number of each device with a vendor and product");
  command->footer(
      "One serial number a line, in the order `list` shows the devices; devices without one are left out.\n"
      "Example:\n"
      "  ostrel-usb --sample serial --vendor 3a5c --product 0101");
  addRequiredIdOptions(*command, *selection);
  command->callback([selection, &action] { action = [selection] { return runSerial(*selection); }; });
}

}  // namespace ostrel::tool
