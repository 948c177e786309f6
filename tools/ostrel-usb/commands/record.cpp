// `record`: write a simulator description of a real device, so that a driver can be developed and
// tested against the file without the hardware.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Counted.h"
#include "DeviceAnswers.h"
#include "ExchangeRecorder.h"
#include "Failure.h"
#include "InterfaceFinder.h"
#include "Numbers.h"
#include "Options.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "Output.h"
#include "ReplacedFile.h"
#include "SelectedEntries.h"
#include "SelectionOptions.h"
#include "SimulatorDescription.h"
#include "SoleDevice.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

struct RecordOptions {
  Selection selection;
  std::string output;
  std::vector<BytesToSend> exchanges;  // one request each --exchange, in hex
  unsigned timeoutMs = 2000;
  int retries = 2;
};

IoOwned theOneDevice(const Selection &selection) {
  // Here --class picks the interface for the exchanges, not the device; with no device named, it
  // picks the one device that has such an interface.
  Selection device = selection;
  device.interfaceClass.reset();
  if (!namesADevice(selection))
    device.location = soleDeviceLocation(selection, selection.interfaceClass.value_or(kUSBPrintingInterfaceClass));
  std::vector<IoOwned> entries = selectedDeviceEntries(device);
  const std::string words = describeSelection(device);
  if (entries.empty()) throw Failure(ExitCode::nothingFound, "no USB device " + words + " is attached");
  if (entries.size() > 1) {
    std::vector<Candidate> candidates;
    for (const IoOwned &entry : entries) {
      const DeviceFacts facts = registryFacts(entry.get());
      candidates.push_back({facts.vendor.value_or(0), facts.product.value_or(0), facts.serialNumber().value_or("")});
    }
    throw Failure(ExitCode::usage, std::to_string(entries.size()) + " USB devices " + words +
                                       " are attached: say which with " + optionsThatTellApart(candidates));
  }
  return std::move(entries.front());
}

// The answers to the requests, from the device's first interface of the class.
std::optional<RecordedExchanges> exchangesWith(io_service_t device, const RecordOptions &options) {
  if (options.exchanges.empty()) return std::nullopt;
  std::vector<Bytes> requests;
  for (const BytesToSend &exchange : options.exchanges) requests.push_back(exchange.bytes());
  const std::uint8_t wanted = options.selection.interfaceClass.value_or(kUSBPrintingInterfaceClass);
  io_iterator_t children = 0;
  if (IORegistryEntryGetChildIterator(device, kIOServicePlane, &children) != kIOReturnSuccess)
    throw Failure(ExitCode::nothingFound, "the device has left");
  OstrelUsbInterface interface(0, 0, 0);
  for (IOUSBInterfaceInterface190 **current = interface.Initialize(children); current != nullptr;
       current = interface.GetNextInterface()) {
    if (interface.GetDeviceClass() != wanted) continue;
    const std::string description = "interface of class " + describeClass(wanted);
    return recordExchanges(interface, description, requests, options.timeoutMs, options.retries);
  }
  throw Failure(ExitCode::nothingFound, "the device has no interface of class " + describeClass(wanted) +
                                            " to make the exchanges with (choose one with --class)");
}

void writeOut(const std::string &path, const std::string &text) {
  if (path == "-") {
    printResult(text);
    return;
  }
  replaceFile(path, text);
}

// A device that left on the way gave only part of what it is: a description of that part would
// pass for the device.
void requireStillThere(const DeviceAnswers &details) {
  if (!details.left) return;
  throw Failure(ExitCode::nothingFound, "the USB device at location " + formatLocationId(details.location) +
                                            " left while it was being recorded: nothing was written");
}

// A device whose descriptors no host could read as they are makes a description the simulator
// refuses: say so now, with the simulator's reason, rather than when a colleague loads it.
void requireLoadable(const std::string &description) {
  std::string problem;
  if (sim::SimulatedBus::fromJsonText(description, &problem) != nullptr) return;
  throw Failure(ExitCode::otherError, "the description was written, but the simulator cannot load it: " + problem,
                std::nullopt, "the device's descriptors hold what the simulator does not take; edit the file by hand");
}

// What the description holds, for the person and, when it went to a file, for a script.
void reportRecorded(const DeviceAnswers &details, const std::optional<RecordedExchanges> &exchanges,
                    const std::string &output) {
  unsigned printers = 0;
  for (const InterfaceAnswers &interface : details.interfaces) printers += interface.deviceIdAnswer ? 1 : 0;
  const std::size_t exchanged = exchanges ? exchanges->exchanges.size() : 0;
  note("recorded the USB device at location " + formatLocationId(details.location) +
       (output == "-" ? "" : " into " + output) + ": " + counted(details.interfaces.size(), "interface", "interfaces") +
       ", " + counted(details.strings.size(), "string", "strings") + " in " +
       counted(details.languages.size(), "language", "languages") + ", " +
       counted(printers, "device ID", "device IDs") + ", " + counted(exchanged, "exchange", "exchanges"));
  // On standard output the description is the result; written to a file, a script is told what it holds.
  if (!jsonOutput() || output == "-") return;
  printResult(Json::object()
                  .set("file", output)
                  .set("locationId", details.location)
                  .set("locationIdHex", hex32(details.location))
                  .set("interfaces", details.interfaces.size())
                  .set("strings", details.strings.size())
                  .set("languages", details.languages.size())
                  .set("deviceIds", printers)
                  .set("exchanges", exchanged));
}

ExitCode runRecord(const RecordOptions &options) {
  const IoOwned device = theOneDevice(options.selection);
  const DeviceAnswers details = readDeviceAnswers(device.get(), PortStatus::asked);
  requireStillThere(details);
  const std::optional<RecordedExchanges> exchanges = exchangesWith(device.get(), options);
  // A file is for people to read and edit; on standard output --json=compact is honoured.
  const JsonStyle style = options.output == "-" && outputSettings().json ? *outputSettings().json : JsonStyle::indented;
  const std::string text = jsonText(simulatorDescription(details, exchanges), style);
  writeOut(options.output, text);
  requireLoadable(text);
  reportRecorded(details, exchanges, options.output);
  TOOL_TRACE("recorded the device at location 0x%08x", details.location);
  return ExitCode::success;
}

}  // namespace

void declareRecordCommand(Command &command) {
  auto options = std::make_shared<RecordOptions>();
  command.footer(
      "Reads the device's descriptors, its strings in every language it lists, and the device ID and port\n"
      "status of its printer interfaces; with --exchange, writes each request to the printer and keeps the\n"
      "packets it answers. `ostrel-usb --sim FILE ...` then behaves as the device did.\n"
      "Examples:\n"
      "  ostrel-usb record -d 04f9:0042 -o printer.json\n"
      "  ostrel-usb record --serial E72367H3N375454 --exchange 1b 40 --exchange 1b 69 53 0a -o printer.json\n"
      "  ostrel-usb --sim printer.json list -v");
  addDeviceSelection(command, options->selection,
                     "Interface class for the exchanges (default 7, printer); with no device named, the one device "
                     "that has one; the whole device is recorded");
  command
      .value("-o,--output", "The file to write the description to (- for standard output)",
             [options](const std::string &path) { options->output = path; })
      .typeName("FILE")
      .required();
  command
      .valueGroups("--exchange",
                   "Send these bytes (hex, as exchange takes them) to the printer and record its answer; one "
                   "--exchange for each request",
                   [options](const std::vector<std::string> &words) {
                     options->exchanges.push_back(BytesToSend{words, std::nullopt});
                   })
      .typeName("HEX");
  // Bad bytes stop the run before any device is looked for.
  command.afterParse([options] {
    for (const BytesToSend &exchange : options->exchanges)
      if (exchange.bytes().empty()) throw Failure(ExitCode::usage, "an --exchange needs the bytes to send, in hex");
  });
  addUnsigned(command, "--timeout", options->timeoutMs, 1, 600000, "MS",
              "How long to wait for each packet of an answer, in milliseconds");
  addRetriesOption(command, options->retries);
  command.action([options] { return runRecord(*options); });
}

}  // namespace ostrel::tool
