// `list`: the attached USB devices, one line each as lsusb writes them, and with -v their speed,
// node, interfaces, alternate settings and endpoints, then what each device answers itself: its
// strings in every language, its printers' device IDs and port status.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "DeviceLine.h"
#include "Failure.h"
#include "Inventory.h"
#include "InventoryJson.h"
#include "Numbers.h"
#include "Output.h"
#include "SelectionOptions.h"
#include "TextEscape.h"
#include "ToolTrace.h"
#include "UsbWords.h"
#include "VerboseListing.h"

namespace ostrel::tool {
namespace {

std::string endpointLine(const EndpointDescription &endpoint) {
  std::string direction = directionName(endpoint.address);
  for (char &c : direction) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string line = "      endpoint " + hex8(endpoint.address) + " " + direction + " " +
                     transferTypeName(endpoint.transferType) + ", " + std::to_string(endpoint.maxPacketSize) +
                     "-byte packets";
  if (endpoint.transferType == kUSBInterrupt || endpoint.transferType == kUSBIsoc)
    line += ", interval " + std::to_string(endpoint.interval);
  return line + "\n";
}

std::string interfaceLines(const InterfaceEntry &interface, const std::vector<AlternateDescription> &alternates) {
  std::string out =
      "  interface " + std::to_string(interface.number) + ": " +
      (interface.kernelDriver.empty() ? "no kernel driver"
                                      : "kernel driver " + escapeControlCharacters(interface.kernelDriver)) +
      "\n";
  bool listed = false;
  for (const AlternateDescription &alternate : alternates) {
    if (alternate.interfaceNumber != interface.number) continue;
    listed = true;
    out += "    alternate " + std::to_string(alternate.alternateSetting) + ": " +
           describeInterface(alternate.interfaceClass, alternate.interfaceSubClass, alternate.interfaceProtocol) +
           (alternate.alternateSetting == interface.alternateSetting ? " (selected on open)" : "") + "\n";
    for (const EndpointDescription &endpoint : alternate.endpoints) out += endpointLine(endpoint);
  }
  // Without the configuration's descriptor, what the registry presents.
  if (!listed) {
    out += "    alternate " + std::to_string(interface.alternateSetting) + ": " +
           describeInterface(interface.interfaceClass, interface.interfaceSubClass, interface.interfaceProtocol) +
           " (selected on open)\n";
  }
  return out;
}

std::string detailLines(const DeviceEntry &device) {
  std::string out = "  speed:        " + (device.speed ? describeSpeed(*device.speed) : std::string("unknown"));
  if (device.usbVersion) out += ", USB " + usbVersionText(*device.usbVersion);
  out += "\n  device class: " + describeClass(device.deviceClass) + "\n";
  out += "  node:         " + (device.node.empty() ? std::string("none (no device node on this bus)") : device.node) +
         "\n";
  if (!device.configured && device.interfaces.empty()) out += "  no active configuration, so no interfaces\n";
  for (const InterfaceEntry &interface : device.interfaces) out += interfaceLines(interface, device.alternates);
  return out;
}

// Asked only for -v, and only what can be asked without opening an interface: listing must not
// take a printer from its kernel driver or from a print job. A device without a registry entry
// answers nothing.
DeviceAnswers answersOf(const DeviceEntry &device) {
  if (device.service) return readDeviceAnswers(device.service->get(), PortStatus::leftUnasked, device.answering);
  DeviceAnswers none;
  none.deviceDescriptorStatus = none.configurationStatus = none.languagesStatus = kIOReturnNoDevice;
  return none;
}

ExitCode runList(const Selection &filter) {
  const std::vector<DeviceEntry> devices = takeInventory(filter);
  TOOL_TRACE("listing %zu devices", devices.size());
  // JSON always goes out, empty or not, so that a script can read it either way.
  if (jsonOutput()) {
    if (verbose()) {
      printResult(inventoryJson(devices, [](const DeviceEntry &device) {
        return Json::object().set("answers", answersJson(answersOf(device)));
      }));
    } else {
      printResult(inventoryJson(devices));
    }
  } else {
    std::string out;
    for (const DeviceEntry &device : devices) {
      // With details, a blank line between devices, as lsusb -v keeps them apart.
      if (verbose() && !out.empty()) out += "\n";
      out += deviceLine(device) + (verbose() ? detailLines(device) + answerLines(answersOf(device)) : "");
    }
    printResult(out);
  }
  if (devices.empty()) throw Failure(ExitCode::nothingFound, "no USB device matches");
  return ExitCode::success;
}

}  // namespace

void declareListCommand(Command &command) {
  auto filter = std::make_shared<Selection>();
  command.footer(
      "Exits with 3 when no device matches.\n"
      "Examples:\n"
      "  ostrel-usb --sample list\n"
      "  ostrel-usb list -v -d 3a5c:\n"
      "  ostrel-usb list -s 1:7 --json");
  addSelectionOptions(command, *filter,
                      "Only devices with an interface (or a device class) of this class, e.g. 7 for printers");
  command.option("--product").needs("--vendor");
  command.action([filter] { return runList(*filter); });
}

}  // namespace ostrel::tool
