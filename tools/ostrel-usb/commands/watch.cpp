// `watch`: report each arrival of a device with a given vendor and product ID, through the
// library's arrival monitor and the run loop, and each departure, through the registry's
// terminated notification.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CfObjects.h"
#include "Commands.h"
#include "DepartureWatch.h"
#include "Failure.h"
#include "ListedDevices.h"
#include "Numbers.h"
#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Output.h"
#include "RegistryEntries.h"
#include "RunLoopWait.h"
#include "SelectionOptions.h"
#include "TextEscape.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

struct WatchOptions {
  Selection selection;
  double seconds = 0;
  unsigned maxArrivals = 0;
  unsigned maxDepartures = 0;
};

struct WatchSession {
  unsigned maxArrivals = 0;
  unsigned maxDepartures = 0;
  unsigned arrivals = 0;  // devices attached while watching, not those there at the start
  unsigned departures = 0;
  bool stop = false;
  // The watch ends when every count asked for is reached.
  bool done() const {
    if (maxArrivals == 0 && maxDepartures == 0) return false;
    return arrivals >= maxArrivals && departures >= maxDepartures;
  }
};

// The monitor's first call comes from inside UsbMonitorMonitorDevice with a NULL refCon; it
// still has to drain the iterator (that arms the notification) and report what is there.
WatchSession *gWatchSession = nullptr;

// A bus may know the serial number only by asking the device; then ask it through the library,
// with a device object placed at this very service (never at one found by its location, which
// another device may share).
std::string serialThroughLibrary(io_service_t service) {
  const std::unique_ptr<OstrelUsbConfiguration> device = deviceObjectAt(service);
  return device ? serialNumberOf(device.get()) : std::string();
}

// {"event": "arrived", "vendorId": ..., "vendorIdHex": ..., "productId": ..., "productIdHex": ...}
Json eventJson(const char *event, std::uint16_t vendor, std::uint16_t product) {
  return Json::object().set("event", event).extend(usbIdsJson(vendor, product));
}

void report(const char *what, io_service_t service) {
  const auto vendor = static_cast<std::uint16_t>(numberProperty(service, kUSBVendorID).value_or(0));
  const auto product = static_cast<std::uint16_t>(numberProperty(service, kUSBProductID).value_or(0));
  const auto location = numberProperty(service, "locationID");
  std::string serial = stringProperty(service, "USB Serial Number");
  if (serial.empty()) serial = serialThroughLibrary(service);
  std::string line = std::string(what) + ": USB device " + formatUsbIds(vendor, product);
  if (location) line += " at location " + formatLocationId(static_cast<std::uint32_t>(*location));
  if (!serial.empty()) line += ", serial number " + escapeControlCharacters(serial);
  TOOL_TRACE("%s", line.c_str());
  if (jsonOutput()) {
    Json event = eventJson(what, vendor, product);
    event.extend(locationJson(location ? std::optional<std::uint32_t>(*location) : std::nullopt));
    event.set("serialNumber", serial);
    printResult(event);
  } else {
    printResult(line + "\n");
  }
}

extern "C" void devicesMatched(void *refCon, io_iterator_t iterator) {
  const bool initial = refCon == nullptr;
  WatchSession *session = initial ? gWatchSession : static_cast<WatchSession *>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    report(initial ? "present" : "arrived", service);
    IOObjectRelease(service);
    if (!initial && session != nullptr) ++session->arrivals;
  }
  if (session != nullptr && session->done()) {
    session->stop = true;
    CFRunLoopStop(CFRunLoopGetCurrent());
  }
}

void deviceLeft(WatchSession &session, io_service_t service) {
  report("left", service);
  ++session.departures;
  if (session.done()) {
    session.stop = true;
    CFRunLoopStop(CFRunLoopGetCurrent());
  }
}

ExitCode runWatch(const WatchOptions &options) {
  const std::uint16_t vendor = *options.selection.vendor;
  const std::uint16_t product = *options.selection.product;
  WatchSession session;
  session.maxArrivals = options.maxArrivals;
  session.maxDepartures = options.maxDepartures;
  gWatchSession = &session;
  const InterruptCatcher interrupts;
  // Armed before the arrivals, so that no device reported present can leave unreported.
  const DepartureWatch departures(vendor, product, [&session](io_service_t service) { deviceLeft(session, service); });
  if (!departures.armed()) {
    gWatchSession = nullptr;
    throw Failure(ExitCode::otherError, "cannot watch for departures of USB device " + formatUsbIds(vendor, product) +
                                            ": the system refused the notification");
  }
  if (!UsbMonitorMonitorDevice(vendor, product, devicesMatched, &session)) {
    UsbMonitorDestroyNotification();
    gWatchSession = nullptr;
    throw Failure(ExitCode::otherError, "cannot watch for arrivals of USB device " + formatUsbIds(vendor, product) +
                                            ": the system refused the notification");
  }
  // Only now is it true: the monitor's first call has drained the iterator, which armed the
  // notification, so every device plugged in from here on is an arrival. A device that came
  // between the registry's snapshot and that drain was in the iterator, reported as present.
  // Scripts (and the tests) act on this line, so it must not come earlier.
  TOOL_TRACE("watching for 0x%04x:0x%04x", vendor, product);
  note("watching for USB device " + formatUsbIds(vendor, product) + (options.seconds > 0 ? "" : " (Ctrl-C ends)"));
  if (jsonOutput()) printResult(eventJson("watching", vendor, product));
  const std::optional<double> duration = options.seconds > 0 ? std::optional<double>(options.seconds) : std::nullopt;
  const WaitEnd end = runRunLoop(duration, [&session] { return session.stop; });
  if (end == WaitEnd::interrupted) TOOL_TRACE("ended by %s", interruptingSignal());
  if (end == WaitEnd::outputLost) TOOL_TRACE("standard output lost: stopping");
  UsbMonitorDestroyNotification();
  gWatchSession = nullptr;
  note(std::to_string(session.arrivals) + (session.arrivals == 1 ? " arrival" : " arrivals"));
  note(std::to_string(session.departures) + (session.departures == 1 ? " departure" : " departures"));
  if (jsonOutput())
    printResult(
        Json::object().set("event", "end").set("arrivals", session.arrivals).set("departures", session.departures));
  return ExitCode::success;
}

}  // namespace

void declareWatchCommand(Command &command) {
  auto options = std::make_shared<WatchOptions>();
  command.footer(
      "Devices already attached are shown as \"present\", later ones as \"arrived\", and those that\n"
      "are unplugged as \"left\".\n"
      "Examples:\n"
      "  ostrel-usb watch --vendor 3a5c --product 0101\n"
      "  ostrel-usb --sample watch -d 3a5c:0101 --seconds 1");
  addRequiredIdOptions(command, options->selection, "to watch for");
  addSecondsOption(command, options->seconds, "How long to watch; 0 watches until Ctrl-C");
  addUnsigned(command, "--arrivals", options->maxArrivals, 0, 1000000, "N",
              "Stop after this many arrivals (0: no limit)");
  addUnsigned(command, "--departures", options->maxDepartures, 0, 1000000, "N",
              "Stop after this many departures (0: no limit); with --arrivals, once both are reached");
  command.action([options] { return runWatch(*options); });
}

}  // namespace ostrel::tool
