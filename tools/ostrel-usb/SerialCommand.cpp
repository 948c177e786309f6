// `serial`: the serial number of each attached device with a given vendor and product ID, one a
// line, read with the library's device list and string request.
#include <cstdio>
#include <memory>
#include <string>

#include "CfObjects.h"
#include "Commands.h"
#include "Failure.h"
#include "Numbers.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

struct SerialOptions {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

ExitCode runSerial(const SerialOptions &options) {
  const std::string identity = formatUsbId(options.vendor) + ":" + formatUsbId(options.product);
  const std::unique_ptr<OstrelUsbDeviceList, decltype(&ReleaseDeviceList)> list(
      CreateUsbDeviceList(options.vendor, options.product, 0), &ReleaseDeviceList);
  UInt16 count = 0;
  UsbDeviceListGetNumberOfDevicesFound(list.get(), &count);
  TOOL_TRACE("%u devices %s", count, identity.c_str());
  if (count == 0) throw Failure(ExitCode::nothingFound, "no USB device " + identity + " is attached");
  unsigned withoutSerial = 0;
  for (SInt16 index = 0; index < static_cast<SInt16>(count); ++index) {
    UsbConfigurationHandle device = nullptr;
    UsbDeviceListGetUsbDeviceConfiguration(list.get(), &device, index);
    const CfOwned<CFMutableStringRef> serial = makeMutableString();
    UsbConfigurationGetSerialNumber(device, serial.get());
    const std::string text = utf8Of(serial.get());
    if (text.empty()) {
      ++withoutSerial;
    } else {
      std::printf("%s\n", text.c_str());
    }
  }
  if (withoutSerial == count) {
    throw Failure(ExitCode::nothingFound, "the USB device " + identity + " has no serial number");
  }
  return ExitCode::success;
}

}  // namespace

void addSerialCommand(CLI::App &app, CommandAction &action) {
  auto options = std::make_shared<SerialOptions>();
  CLI::App *command = app.add_subcommand("serial", "Print the serial number of each device with a vendor and product");
  command->footer(
      "One serial number a line, in the order `list` shows the devices; devices without one are left out.\n"
      "Example:\n"
      "  ostrel-usb --sample serial --vendor 3a5c --product 0101");
  command
      ->add_option_function<std::string>(
          "--vendor", [options](const std::string &text) { options->vendor = parseUsbId(text).value_or(0); },
          "Vendor ID in hex, e.g. 3a5c")
      ->check(usbIdValidator())
      ->type_name("HEX")
      ->required();
  command
      ->add_option_function<std::string>(
          "--product", [options](const std::string &text) { options->product = parseUsbId(text).value_or(0); },
          "Product ID in hex, e.g. 0101")
      ->check(usbIdValidator())
      ->type_name("HEX")
      ->required();
  command->callback([options, &action] { action = [options] { return runSerial(*options); }; });
}

}  // namespace ostrel::tool
