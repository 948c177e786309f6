// `doctor`: for each printer, or each device the selection keeps, why it can or cannot be reached
// and what to do: the machine's USB, the user and the lp group, the udev rule, the device node's
// owner, group and mode against the user, each interface's kernel driver or the program that
// claimed it (an IPP-over-USB daemon among them) and which processes hold the node, and whether
// the printer answers its device ID. It changes nothing: it claims no interface and detaches no
// driver; it opens the node only to learn whether the user may.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "DeviceAnswers.h"
#include "DeviceLine.h"
#include "Diagnosis.h"
#include "Failure.h"
#include "Inventory.h"
#include "InventoryJson.h"
#include "Output.h"
#include "PrinterDeviceId.h"
#include "SelectionOptions.h"
#include "ToolTrace.h"
#include "UdevRule.h"
#include "UsbAvailability.h"

namespace ostrel::tool {
namespace {

// Gathers facts about each selected device, turns them into findings, prints them and returns an
// exit code. runDoctor leads: it collects the system facts, checks that USB can be reached, and
// only then takes the inventory. Each device passes through factsOf and printerFindings into an
// Examined. report shows the results as text or JSON, and runs before the exit code is chosen, so
// a problem that was found does not cut the output short.
struct Examined {
  DeviceEntry device;
  PrinterFacts facts;
  std::vector<Finding> findings;
};

// The devices to examine: those the selection keeps, every printer when it gives nothing.
Selection examinedDevices(const Selection &selection) {
  Selection filter = selection;
  const bool givesNothing = !filter.vendor && !filter.product && !filter.interfaceClass && !filter.serial &&
                            !filter.location && !filter.byBusOrAddress();
  // The class is filled in only when no criterion at all was given. A selection by serial number
  // alone, for example, is not narrowed to printers.
  if (givesNothing) filter.interfaceClass = kUSBPrintingInterfaceClass;
  return filter;
}

// The alternates of all interfaces are in one list for the device, hence the match on the
// interface number. An IPP-over-USB alternate is found here even when the interface's own entry
// shows another protocol.
bool hasIppAlternate(const DeviceEntry &device, std::uint8_t interface) {
  for (const AlternateDescription &alternate : device.alternates)
    if (alternate.interfaceNumber == interface && alternate.interfaceClass == kUSBPrintingInterfaceClass &&
        alternate.interfaceProtocol == kUSBPrintingProtocolIPPOverUSB)
      return true;
  return false;
}

// Gathers what printerFindings judges: the device node and its holders, then one InterfaceFacts
// per interface. printerClass decides which interfaces count as the printer's.
PrinterFacts factsOf(const DeviceEntry &device, std::uint8_t printerClass) {
  PrinterFacts facts;
  // A device without a node path keeps facts.node empty, which nodeJson later checks before it
  // reads the node.
  if (!device.node.empty()) {
    facts.node = examineDeviceNode(device.node);
    facts.holders = processesHolding(device.node);
  }
  // Asked as list -v asks: without claiming the interface, so a print job is not disturbed.
  const DeviceAnswers answers =
      device.service ? readDeviceAnswers(device.service->get(), PortStatus::leftUnasked) : DeviceAnswers{};
  for (const InterfaceEntry &entry : device.interfaces) {
    InterfaceFacts interface;
    interface.number = entry.number;
    interface.interfaceClass = entry.interfaceClass;
    interface.subClass = entry.interfaceSubClass;
    interface.protocol = entry.interfaceProtocol;
    interface.kernelDriver = entry.kernelDriver;
    interface.ippOverUsbAlternate = hasIppAlternate(device, entry.number);
    // Follows the class that was selected, while the device ID answers below are taken for the
    // printing class only. With class 255 selected, an interface of that class counts as the
    // printer but gets no device ID facts.
    interface.printer = entry.interfaceClass == printerClass;
    for (const InterfaceAnswers &answer : answers.interfaces) {
      // Answers are matched by number and class; an interface without a matching one is not marked
      // as asked, which keeps "not asked" apart from "asked and failed".
      if (answer.number != entry.number || answer.interfaceClass != kUSBPrintingInterfaceClass) continue;
      interface.deviceIdAsked = true;
      interface.deviceIdStatus = answer.deviceIdStatus;
      // The status above is recorded even when no answer came, so a failed request still leaves
      // its reason.
      if (answer.deviceIdAnswer) {
        const OwnedDeviceId deviceId(CreateUsbPrinterDeviceId(answer.deviceIdAnswer->data(),
                                                              static_cast<UInt32>(answer.deviceIdAnswer->size())));
        interface.deviceId = UsbPrinterDeviceIdGetString(deviceId.get());
      }
    }
    facts.interfaces.push_back(interface);
  }
  return facts;
}

// The indent goes before both lines of a finding, so the same function serves the overall findings
// (no indent) and those listed under a device (two spaces).
std::string findingLines(const std::vector<Finding> &findings, const std::string &indent) {
  std::string out;
  for (const Finding &found : findings) {
    out += indent + verdictName(found.verdict) + ": " + found.message + "\n";
    if (!found.hint.empty()) out += indent + "  to do: " + found.hint + "\n";
  }
  return out;
}

Json findingsJson(const std::vector<Finding> &findings) {
  Json list = Json::array();
  for (const Finding &found : findings) {
    // A finding without a hint still gets the "hint" key, with an empty Json value instead of an
    // empty string, so the objects all have the same keys.
    list.push(Json::object()
                  .set("check", found.check)
                  .set("verdict", verdictName(found.verdict))
                  .set("message", found.message)
                  .set("hint", found.hint.empty() ? Json() : Json(found.hint)));
  }
  return list;
}

Json userJson(const UserIdentity &user) {
  Json groups = Json::array();
  for (const GroupName &group : user.groups) groups.push(Json::object().set("gid", group.id).set("name", group.name));
  return Json::object().set("uid", user.uid).set("name", user.name).set("groups", groups);
}

Json nodeJson(const PrinterFacts &facts) {
  if (!facts.node) return Json();
  const DeviceNodeFacts &node = *facts.node;
  Json holders = Json::array();
  for (const NodeHolder &holder : facts.holders)
    holders.push(Json::object().set("pid", holder.pid).set("command", holder.command));
  // "readWrite" reports the result of the trial open, so it can be false even when the mode alone
  // seems to allow access.
  return Json::object()
      .set("path", node.path)
      .set("owner", node.owner)
      .set("ownerName", node.ownerName)
      .set("group", node.group)
      .set("groupName", node.groupName)
      .set("mode", permissionText(node.permissions))
      .set("readWrite", node.openError == 0)
      .set("heldOpenBy", holders);
}

void report(const SystemFacts &system, const std::vector<Finding> &overall, const std::vector<Examined> &examined) {
  if (jsonOutput()) {
    std::vector<DeviceEntry> devices;
    // Copied in the order of examined; the callback below relies on that order.
    for (const Examined &one : examined) devices.push_back(one.device);
    Json document =
        Json::object()
            .set("user", userJson(system.user))
            .set("udevRule", Json::object()
                                 .set("name", kUdevRuleName)
                                 .set("installedIn", system.udevRuleFolder ? Json(*system.udevRuleFolder) : Json()))
            .set("findings", findingsJson(overall));
    // Counts the callback's calls to pair each device with its Examined. This holds only while
    // inventoryJson calls back once per device and in order; at() throws if there are more calls
    // than devices.
    std::size_t at = 0;
    Json inventory = inventoryJson(devices, [&](const DeviceEntry &) {
      const Examined &one = examined.at(at++);
      return Json::object()
          .set("reachable", firstProblem(one.findings) == nullptr)
          .set("deviceNode", nodeJson(one.facts))
          .set("findings", findingsJson(one.findings));
    });
    document.extend(inventory);
    printResult(document);
    return;
  }
  std::string out = findingLines(overall, "");
  for (const Examined &one : examined) {
    // No line break is added between the two parts, so deviceLine has to end its own line.
    out += "\n" + deviceLine(one.device) + findingLines(one.findings, "  ");
    // Only this device's findings count here; a problem among the overall findings does not change
    // the line.
    out += firstProblem(one.findings) == nullptr ? "  => can be reached\n" : "  => cannot be reached\n";
  }
  printResult(out);
}

ExitCode runDoctor(const Selection &selection) {
  SystemFacts system{currentUser(), groupNamed("lp"), installedUdevRule()};
  std::vector<Finding> overall = systemFindings(system);
  std::vector<Examined> examined;
  // The Failure is turned into a finding instead of being thrown, so the user and udev findings
  // are still reported when USB cannot be reached.
  if (std::optional<Failure> unreachable = unreachableUsb(kIOReturnSuccess)) {
    // Put in front of the system findings, so that the report starts with USB and the exit code
    // follows from it first.
    overall.insert(overall.begin(), Finding{"usb", Finding::Verdict::problem, unreachable->what(), unreachable->hint(),
                                            ExitCode::otherError});
  } else {
    overall.insert(overall.begin(), Finding{"usb", Finding::Verdict::ok, "the bus reaches its USB devices", {}});
    const Selection filter = examinedDevices(selection);
    for (DeviceEntry &device : takeInventory(filter)) {
      // The entry is moved out of the inventory here, so the calls below must read one.device;
      // device no longer holds the data.
      Examined one{std::move(device), {}, {}};
      // Without a selected class, as with a serial number alone, the printing class decides which
      // interfaces are the printer's.
      one.facts = factsOf(one.device, filter.interfaceClass.value_or(kUSBPrintingInterfaceClass));
      one.findings = printerFindings(system, one.facts);
      examined.push_back(std::move(one));
    }
    // Checked only where USB was reached, so a machine without USB is not also told that no device
    // is attached.
    if (examined.empty()) {
      const std::string wanted = describeSelection(filter);
      overall.push_back(Finding{"devices", Finding::Verdict::problem,
                                "no USB device " + wanted + " is attached (USB itself is reached)",
                                "check that it is plugged in and switched on; `ostrel-usb list` shows what is attached",
                                ExitCode::nothingFound});
    }
  }
  TOOL_TRACE("examined %zu devices", examined.size());
  report(system, overall, examined);
  // Overall problems come before those of devices. After that the order of examination decides:
  // with the first device fine, the second busy and the third denied, the result is 4, not 5.
  if (const Finding *problem = firstProblem(overall)) return problem->exitCode;
  for (const Examined &one : examined)
    if (const Finding *problem = firstProblem(one.findings)) return problem->exitCode;
  return ExitCode::success;
}

}  // namespace

void declareDoctorCommand(Command &command) {
  // The action's copy of the pointer keeps the Selection alive after this function returns; the
  // options write into the same object that runDoctor later reads.
  auto selection = std::make_shared<Selection>();
  command.footer(
      "Says, for each printer (each device the selection keeps), why it can or cannot be reached and what\n"
      "to do. Changes nothing: it claims no interface and detaches no kernel driver. Exits with 0 when\n"
      "every device examined can be reached, else with the code of the first problem (1 no USB, 3 none\n"
      "attached, 4 busy, 5 permission denied).\n"
      "Examples:\n"
      "  ostrel-usb doctor\n"
      "  ostrel-usb doctor --serial OST0001 --json");
  addSelectionOptions(command, *selection,
                      "Only devices with an interface (or a device class) of this class; without a selection, 7");
  // A product ID has a meaning only within its vendor's numbering. This line comes after
  // addSelectionOptions because that call declares --product.
  command.option("--product").needs("--vendor");
  // Goes with runDoctor, which handles unreachable USB itself and reports it as a finding.
  command.reportsUnreachableUsb();
  command.action([selection] { return runDoctor(*selection); });
}

}  // namespace ostrel::tool
