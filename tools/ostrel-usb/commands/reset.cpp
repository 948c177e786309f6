// `reset`: restart the controller of a device with the vendor request that holds its processor
// in reset and lets it run again. Only the class offers it (DownloadToDevice).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CfObjects.h"
#include "Commands.h"
#include "Failure.h"
#include "ListedDevices.h"
#include "Numbers.h"
#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Output.h"
#include "RegistryEntries.h"
#include "SelectedEntries.h"
#include "SelectionOptions.h"
#include "SoleDevice.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

struct ResetOptions {
  Selection selection;
  int retries = 2;
};

std::uint32_t deviceLocation(OstrelUsbConfiguration &device) {
  const IoOwned service = deviceServiceOf(device, InterfaceClasses());
  return service ? locationOf(service.get()).value_or(0) : 0;
}

// The device the object stands at, as the selection sees it: its identity and serial number
// asked of the device itself, where it is and how it is numbered from its registry entry, which
// is looked for only when the selection names those.
DeviceFacts factsOf(OstrelUsbConfiguration &device, const Selection &selection, const InterfaceClasses &classes) {
  DeviceFacts facts;
  if (selection.location || selection.byBusOrAddress()) {
    const IoOwned service = deviceServiceOf(device, classes);
    if (service) facts = registryFacts(service.get());
  }
  facts.vendor = device.GetDeviceVendor();
  facts.product = device.GetDeviceProduct();
  facts.serialNumber = [&device] { return std::optional<std::string>(serialNumberOf(&device)); };
  return facts;
}

// Steps a device object of its own over the devices until one matches. The object owns the
// device it stands at, which matters: a failed reset makes the object give the device up, and a
// device list's cursor would then give it up a second time.
bool standAtSelectedDevice(OstrelUsbConfiguration &device, const Selection &selection) {
  const InterfaceClasses classes;
  while (device.GetNextDevice() != nullptr) {
    if (selects(selection, factsOf(device, selection, classes))) return true;
  }
  return false;
}

// The device the selection names, or the one device with an interface of the class when it names
// none; the class picks that device and is no filter of its own.
Selection deviceWanted(const Selection &selection) {
  Selection wanted = selection;
  if (!namesADevice(wanted))
    wanted.location = soleDeviceLocation(wanted, wanted.interfaceClass.value_or(kUSBPrintingInterfaceClass));
  wanted.interfaceClass.reset();
  return wanted;
}

ExitCode runReset(const ResetOptions &options) {
  const Selection selection = deviceWanted(options.selection);
  OstrelUsbConfiguration device(0, 0);
  if (!standAtSelectedDevice(device, selection))
    throw Failure(ExitCode::nothingFound, "no USB device " + describeSelection(selection) + " is attached");
  const std::uint16_t vendor = device.GetDeviceVendor();
  const std::uint16_t product = device.GetDeviceProduct();
  const std::uint32_t location = deviceLocation(device);
  const std::string description =
      "USB device " + formatUsbIds(vendor, product) + " at location " + formatLocationId(location);
  TOOL_TRACE("resetting the controller of the %s", description.c_str());
  const IOReturn opened = device.WaitForDeviceToOpen(static_cast<SInt16>(options.retries));
  if (opened != kIOReturnSuccess) throw statusFailure("cannot open the " + description, opened);
  const IOReturn status = device.DownloadToDevice();
  device.Close();
  TOOL_TRACE("reset status 0x%08x", static_cast<unsigned>(status));
  if (status != kIOReturnSuccess)
    throw statusFailure("resetting the controller of the " + description + " failed", status);
  if (jsonOutput()) {
    printResult(Json::object().set("reset", true).extend(usbIdsJson(vendor, product)).extend(locationJson(location)));
  } else {
    printResult("Reset the controller of the " + description + ".\n");
  }
  return ExitCode::success;
}

}  // namespace

void declareResetCommand(Command &command) {
  auto options = std::make_shared<ResetOptions>();
  command.footer(
      "Sends the vendor request 0xA0 that holds the controller's processor in reset, then lets it run.\n"
      "Examples:\n"
      "  ostrel-usb --sample reset --vendor 3a5c --product 0101\n"
      "  ostrel-usb reset --serial OST0001");
  addDeviceSelection(command, options->selection,
                     "With no device named, the one device with an interface of this class (default 7, printer)");
  addRetriesOption(command, options->retries);
  command.action([options] { return runReset(*options); });
}

}  // namespace ostrel::tool
