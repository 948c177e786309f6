// `watch`: report the devices the selection keeps that are there, that arrive and that leave.
// Arrivals of one vendor and product come through the library's arrival monitor and the run
// loop; a watch the monitor cannot make (a class, a vendor alone, every device) and every
// departure come through the registry's own notifications.
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
#include "RegistryWatch.h"
#include "RunLoopWait.h"
#include "SelectedEntries.h"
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

// A device as the watch knows it while it is attached: no two attached devices share one.
using DeviceKey = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>;

struct WatchSession {
  const Selection *selection = nullptr;
  unsigned maxArrivals = 0;
  unsigned maxDepartures = 0;
  unsigned arrivals = 0;  // devices attached while watching, not those there at the start
  unsigned departures = 0;
  bool stop = false;
  bool arming = false;          // the devices handed over now are those there already
  std::set<DeviceKey> watched;  // reported present or arrived, not yet gone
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

std::string serialOf(io_service_t service) {
  std::string serial = stringProperty(service, "USB Serial Number");
  return serial.empty() ? serialThroughLibrary(service) : serial;
}

DeviceKey keyOf(io_service_t service) {
  return {static_cast<std::uint16_t>(numberProperty(service, kUSBVendorID).value_or(0)),
          static_cast<std::uint16_t>(numberProperty(service, kUSBProductID).value_or(0)),
          locationOf(service).value_or(0)};
}

// {"event": "arrived", "vendorId": ..., "vendorIdHex": ..., "productId": ..., "productIdHex": ...}
Json eventJson(const char *event, std::uint16_t vendor, std::uint16_t product) {
  return Json::object().set("event", event).extend(usbIdsJson(vendor, product));
}

void report(const char *what, io_service_t service) {
  const auto [vendor, product, location] = keyOf(service);
  const bool located = locationOf(service).has_value();
  const std::string serial = serialOf(service);
  std::string line = std::string(what) + ": USB device " + formatUsbIds(vendor, product);
  if (located) line += " at location " + formatLocationId(location);
  if (!serial.empty()) line += ", serial number " + escapeControlCharacters(serial);
  TOOL_TRACE("%s", line.c_str());
  if (jsonOutput()) {
    Json event = eventJson(what, vendor, product);
    event.extend(locationJson(located ? std::optional<std::uint32_t>(location) : std::nullopt));
    event.set("serialNumber", serial);
    printResult(event);
  } else {
    printResult(line + "\n");
  }
}

void stopWhenDone(WatchSession &session) {
  if (!session.done()) return;
  session.stop = true;
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// A device there or arriving: reported when the selection keeps it.
void deviceCame(WatchSession &session, io_service_t service, bool present) {
  DeviceFacts facts = registryFacts(service);
  facts.serialNumber = [service] { return std::optional<std::string>(serialOf(service)); };
  if (!selects(*session.selection, facts)) return;
  report(present ? "present" : "arrived", service);
  session.watched.insert(keyOf(service));
  if (!present) ++session.arrivals;
}

// A device that leaves: reported when it was reported there or arriving (a device that has left
// may no longer tell all the selection asks, such as its interfaces).
void deviceLeft(WatchSession &session, io_service_t service) {
  if (session.watched.erase(keyOf(service)) == 0) return;
  report("left", service);
  ++session.departures;
  stopWhenDone(session);
}

extern "C" void devicesMatched(void *refCon, io_iterator_t iterator) {
  const bool initial = refCon == nullptr;
  WatchSession *session = initial ? gWatchSession : static_cast<WatchSession *>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    if (session != nullptr) deviceCame(*session, service, initial);
    IOObjectRelease(service);
  }
  if (session != nullptr) stopWhenDone(*session);
}

// The arrivals: through the library's monitor when the selection gives the one vendor and product
// it takes, else through the registry. Either way the devices there already are reported first.
class ArrivalWatch {
 public:
  explicit ArrivalWatch(WatchSession &session) {
    const Selection &selection = *session.selection;
    if (selection.vendor && selection.product) {
      gWatchSession = &session;
      armed_ = UsbMonitorMonitorDevice(*selection.vendor, *selection.product, devicesMatched, &session) != 0;
      return;
    }
    session.arming = true;
    registry_.emplace(RegistryWatch::Event::arrival, selection.vendor, selection.product,
                      [&session](io_service_t service) {
                        deviceCame(session, service, session.arming);
                        stopWhenDone(session);
                      });
    session.arming = false;
    armed_ = registry_->armed();
  }
  ~ArrivalWatch() {
    // The monitor's notification, also a half-installed one.
    if (registry_ == std::nullopt) UsbMonitorDestroyNotification();
    gWatchSession = nullptr;
  }
  ArrivalWatch(const ArrivalWatch &) = delete;
  ArrivalWatch &operator=(const ArrivalWatch &) = delete;

  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
  std::optional<RegistryWatch> registry_;
};

std::string watchedWords(const Selection &selection) {
  const std::string words = describeSelection(selection);
  const bool one = selection.vendor && selection.product;
  return std::string(one ? "USB device" : "USB devices") + (words.empty() ? "" : " " + words);
}

ExitCode runWatch(const WatchOptions &options) {
  const Selection &selection = options.selection;
  WatchSession session;
  session.selection = &selection;
  session.maxArrivals = options.maxArrivals;
  session.maxDepartures = options.maxDepartures;
  const std::string watched = watchedWords(selection);
  const InterruptCatcher interrupts;
  // Armed before the arrivals, so that no device reported present can leave unreported.
  const RegistryWatch departures(RegistryWatch::Event::departure, selection.vendor, selection.product,
                                 [&session](io_service_t service) { deviceLeft(session, service); });
  if (!departures.armed()) {
    throw Failure(ExitCode::otherError,
                  "cannot watch for departures of " + watched + ": the system refused the notification");
  }
  const ArrivalWatch arrivals(session);
  if (!arrivals.armed()) {
    throw Failure(ExitCode::otherError,
                  "cannot watch for arrivals of " + watched + ": the system refused the notification");
  }
  // Only now is it true: the first drain of the arrivals' iterator armed the notification, so
  // every device plugged in from here on is an arrival. A device that came between the
  // registry's snapshot and that drain was in the iterator, reported as present. Scripts (and the
  // tests) act on this line, so it must not come earlier.
  TOOL_TRACE("watching for %s", watched.c_str());
  note("watching for " + watched + (options.seconds > 0 ? "" : " (Ctrl-C ends)"));
  if (jsonOutput()) {
    Json event = Json::object().set("event", "watching");
    if (selection.vendor && selection.product) event.extend(usbIdsJson(*selection.vendor, *selection.product));
    printResult(event);
  }
  const std::optional<double> duration = options.seconds > 0 ? std::optional<double>(options.seconds) : std::nullopt;
  const WaitEnd end = runRunLoop(duration, [&session] { return session.stop; });
  if (end == WaitEnd::interrupted) TOOL_TRACE("ended by %s", interruptingSignal());
  if (end == WaitEnd::outputLost) TOOL_TRACE("standard output lost: stopping");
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
      "are unplugged as \"left\". Without a selection, every USB device.\n"
      "Examples:\n"
      "  ostrel-usb watch --vendor 3a5c --product 0101\n"
      "  ostrel-usb watch --class 7                 (every printer)\n"
      "  ostrel-usb --sample watch -d 3a5c:0101 --seconds 1");
  addSelectionOptions(command, options->selection,
                      "Only devices with an interface (or a device class) of this class, e.g. 7 for printers");
  command.option("--product").needs("--vendor");
  addSecondsOption(command, options->seconds, "How long to watch; 0 watches until Ctrl-C");
  addUnsigned(command, "--arrivals", options->maxArrivals, 0, 1000000, "N",
              "Stop after this many arrivals (0: no limit)");
  addUnsigned(command, "--departures", options->maxDepartures, 0, 1000000, "N",
              "Stop after this many departures (0: no limit); with --arrivals, once both are reached");
  command.action([options] { return runWatch(*options); });
}

}  // namespace ostrel::tool
