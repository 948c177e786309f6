// `reset`: restart the controller of a device with the vendor request that holds its processor
// in reset and lets it run again. Only the class offers it (DownloadToDevice).
#include <cstdio>
#include <memory>
#include <string>

#include "CfObjects.h"
#include "Commands.h"
#include "Failure.h"
#include "DeviceService.h"
#include "Numbers.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Status.h"
#include "TraceLog.h"

namespace ostrel::tool {
namespace {

// The vendor and product in the selection must be set before runReset() is called, since they are
// dereferenced there without a test; addResetCommand() makes them required.
struct ResetOptions {
  Selection selection;
  int retries = 2;
};

// Gives 0 when the device has no service or the service has no location, so such a device does not
// match a --location other than 0.
std::uint32_t deviceLocation(OstrelUsbConfiguration &device) {
  const IoOwned service = deviceServiceOf(device, InterfaceClasses());
  return service ? locationOf(service.get()).value_or(0) : 0;
}

// The string starts out empty, so when the call puts nothing into it the result is an empty text,
// which does not match a serial number that was given.
std::string serialOf(OstrelUsbConfiguration &device) {
  const CfOwned<CFMutableStringRef> serial = makeMutableString();
  device.GetDeviceSerialNumberString(serial.get());
  return utf8Of(serial.get());
}

// Steps a device object of its own over the devices until one matches. The object owns the
// device it stands at, which matters: a failed reset makes the object give the device up, and a
// device list's cursor would then give it up a second time.
bool standAtSelectedDevice(OstrelUsbConfiguration &device, const Selection &selection) {
  while (device.GetNextDevice() != nullptr) {
    if (device.GetDeviceVendor() != *selection.vendor || device.GetDeviceProduct() != *selection.product) continue;
    if (selection.location && deviceLocation(device) != *selection.location) continue;
    if (selection.serial && serialOf(device) != *selection.serial) continue;
    return true;
  }
  return false;
}

ExitCode runReset(const ResetOptions &options) {
  const Selection &selection = options.selection;
  if (!selection.vendor || !selection.product) {
    throw Failure(ExitCode::usage,
                  "say which device to reset: --vendor and --product (and --serial or "
                  "--location when several are attached)");
  }
  const std::string identity = formatUsbIds(*selection.vendor, *selection.product);
  OstrelUsbConfiguration device(0, 0);
  if (!standAtSelectedDevice(device, selection)) {
    throw Failure(
        ExitCode::nothingFound,
        "no USB device " + identity + (selection.serial ? " with serial number \"" + *selection.serial + "\"" : "") +
            (selection.location ? " at location " + formatLocationId(*selection.location) : "") + " is attached");
  }
  const std::string description = "USB device " + identity + " at location " + formatLocationId(deviceLocation(device));
  TOOL_TRACE("resetting the controller of the %s", description.c_str());
  const IOReturn opened = device.WaitForDeviceToOpen(static_cast<SInt16>(options.retries));
  if (opened != kIOReturnSuccess) throw statusFailure("cannot open the " + description, opened);
  const IOReturn status = device.DownloadToDevice();
  device.Close();
  TOOL_TRACE("reset status 0x%08x", static_cast<unsigned>(status));
  if (status != kIOReturnSuccess)
    throw statusFailure("resetting the controller of the " + description + " failed", status);
  std::printf("Reset the controller of the %s.\n", description.c_str());
  return ExitCode::success;
}

}  // namespace

void addResetCommand(CLI::App &app, CommandAction &action) {
  auto options = std::make_shared<ResetOptions>();
  CLI::App *command = app.add_subcommand("reset", "Restart the USB controller of a device");
  command->footer(
      "Sends the vendor request 0xA0 that holds the controller's processor in reset, then lets it run.\n"
      "Example:\n"
      "  ostrel-usb --sample reset --vendor 3a5c --product 0101");
  addRequiredIdOptions(*command, options->selection);
  addSerialOption(*command, options->selection, "Serial number, when several such devices are attached");
  addLocationOption(*command, options->selection, "Location ID in hex, when several such devices are attached");
  addRetriesOption(*command, options->retries);
  command->callback([options, &action] { action = [options] { return runReset(*options); }; });
}

}  // namespace ostrel::tool
