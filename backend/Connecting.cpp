/*
 * Loops until the addressed printer is open, the job is cancelled, the time is up or permission is
 * refused. Each pass lists the attached printers afresh, picks the one the address names, lets the
 * caller's hook look at it and tries to open it. A failure that may pass leads to a logged reason
 * and a short wait; one that waiting cannot cure ends the loop at once.
 */
#include "Connecting.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BusChoice.h"
#include "EventWait.h"
#include "LogLines.h"

namespace ostrel::backend {
namespace {

// How often the attached printers are looked through again while the job waits for its own.
constexpr std::chrono::milliseconds kLookAgain{250};

std::string nameOf(const PrinterAddress &address) {
  std::string name = address.make + " " + address.model;
  if (address.serial) name += " (serial number " + *address.serial + ")";
  if (address.location) {
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", static_cast<unsigned>(*address.location));
    name += std::string(" (at USB location ") + location + ")";
  }
  return name;
}

// Device IDs are not asked for, since isNamedBy needs only registry values. The search goes on
// after the first match just to notice a second one; the first is what is returned.
std::optional<AttachedPrinter> findNamed(const PrinterAddress &address) {
  std::optional<AttachedPrinter> found;
  for (AttachedPrinter &printer : attachedPrinters(false)) {
    if (!isNamedBy(printer, address)) continue;
    if (found) {
      logWarning("two attached printers have the serial number " + address.serial.value_or("") +
                 "; printing to the first; add the queue again with the URI that lpinfo -v shows now to name one");
      break;
    }
    found = std::move(printer);
  }
  return found;
}

// The user the backend runs as (the print server's unprivileged user), for messages about
// permissions. Not $USER: the print server sets it to the job's owner.
std::string userName() {
  const passwd *user = ::getpwuid(::getuid());
  return user != nullptr && user->pw_name != nullptr ? user->pw_name : "the backend's user";
}

std::string permissionAdvice(const AttachedPrinter &printer) {
  const std::string node = printer.deviceNode.empty() ? "the printer's device node" : printer.deviceNode;
  return "cannot open the printer: permission denied to " + userName() + " (uid " + std::to_string(::getuid()) +
         ") on " + node +
         "; printer nodes must be readable and writable by the group lp (Debian's udev rules, or the rule "
         "70-ostrel-usb-printers.rules of the ostrel-usb package, give them that)";
}

}  // namespace

std::chrono::seconds printerWaitBound() {
  // The whole text must be a number: "10s" stops at the s and an empty value has no digits, so
  // both fall back to 600. "0" is accepted and means a single attempt, as the bound is looked at
  // only after one.
  if (const char *given = std::getenv("OSTREL_USB_WAIT_SECONDS")) {
    char *end = nullptr;
    const long seconds = std::strtol(given, &end, 10);
    if (end != given && *end == '\0' && seconds >= 0) return std::chrono::seconds(seconds);
    logWarning(std::string("OSTREL_USB_WAIT_SECONDS=\"") + given + "\" is no number of seconds; waiting 600 s");
  }
  return std::chrono::seconds(600);
}

ConnectResult connect(const PrinterAddress &address, const CancelSignal &cancel, StatePolling &absence,
                      const BeforeOpening &found) {
  // Fixed once on a clock that does not jump with the time of day, so all reasons for waiting
  // share the one bound.
  const auto giveUp = std::chrono::steady_clock::now() + printerWaitBound();
  std::string waitingFor;  // the reason told last, so that each is told once
  auto waitBecause = [&](const std::string &reason) {
    if (waitingFor != reason) {
      logInfo("waiting for the printer " + nameOf(address) + ": " + reason);
      waitingFor = reason;
    }
    absence.report("offline-report", true);
  };
  for (;;) {
    // Tested at the top of each pass, so a signal that ends the wait below is seen before another
    // attempt to open.
    if (CancelSignal::received()) return {ConnectOutcome::cancelled, std::nullopt};
    if (std::optional<AttachedPrinter> printer = findNamed(address)) {
      // After true, the printer just found belongs to the former bus and must not be opened. This
      // path skips both the wait and the time bound, so the hook has to return false once it has
      // nothing left to change.
      if (found && found(*printer)) continue;
      auto connection = std::make_unique<PrinterConnection>(*printer);
      const IOReturn status = connection->found() ? connection->open() : kIOReturnNoDevice;
      if (status == kIOReturnSuccess) {
        absence.report("offline-report", false);
        return {ConnectOutcome::connected, Connected{std::move(*printer), std::move(connection)}};
      }
      if (status == kIOReturnNotPrivileged) {
        logError(permissionAdvice(*printer));
        return {ConnectOutcome::refused, std::nullopt};
      }
      // A printer that vanished between the listing and the opening gives kIOReturnNoDevice and no
      // reason here; if it stays away, the next pass says that it is not connected.
      if (status == kIOReturnExclusiveAccess) {
        waitBecause("another program holds it");
      } else if (status != kIOReturnNoDevice) {
        waitBecause("it cannot be opened (" + statusText(status) + ")");
      }
    } else {
      waitBecause("it is not connected to " + busDescription());
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      logError("the printer " + nameOf(address) + " did not become free within " +
               std::to_string(printerWaitBound().count()) + " s; the job will be tried again later");
      return {ConnectOutcome::gaveUp, std::nullopt};
    }
    // Poll ignores the two negative descriptors, so the wait ends on the wake descriptor or after
    // 250 ms, which makes about 2400 looks in 600 s.
    waitForEvents(-1, -1, cancel.wakeFd(), kLookAgain);
  }
}

}  // namespace ostrel::backend
