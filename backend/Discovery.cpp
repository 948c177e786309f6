/*
 * Chooses the bus, reads the quirks, lists the attached printers with their device IDs and prints
 * one line for each that is not blacklisted. If the bus cannot be had, it logs why and fails
 * without printing a line; an empty list still counts as success.
 */
#include "Discovery.h"

#include <cups/backend.h>

#include <cstdio>
#include <string>

#include "AttachedPrinters.h"
#include "BusChoice.h"
#include "DeviceUri.h"
#include "LogLines.h"
#include "Quirks.h"

namespace ostrel::backend {
namespace {

// Gives, for example, "Ostrel Desk Printer (USB, serial number A1, interface 1)".
std::string infoOf(const AttachedPrinter &printer, const PrinterAddress &address) {
  std::string info = printer.make + " " + printer.model + " (USB";
  if (address.serial) {
    info += ", serial number " + *address.serial;
  } else {
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", static_cast<unsigned>(printer.location));
    info += std::string(", location ") + location;
  }
  if (printer.interfaceNumber != 0) info += ", interface " + std::to_string(printer.interfaceNumber);
  return info + ")";
}

}  // namespace

int runDiscovery() {
  std::string error;
  if (!chooseBus(&error)) {
    logError(error);
    return CUPS_BACKEND_FAILED;
  }
  QuirkTable quirks;
  quirks.readPaths(quirkPaths(), logWarning);
  const std::vector<AttachedPrinter> printers = attachedPrinters(true);
  for (const AttachedPrinter &printer : printers) {
    if (quirks.quirksOf(printer.vendor, printer.product).blacklist) continue;
    // The full list is passed, blacklisted printers included, so a serial number shared with one
    // of those still leads to a URI by location.
    const PrinterAddress address = addressOf(printer, printers);
    const std::string uri = formatUri(address);
    const std::string makeAndModel = printer.make + " " + printer.model;
    cupsBackendReport("direct", uri.c_str(), makeAndModel.c_str(), infoOf(printer, address).c_str(),
                      printer.deviceId.c_str(), "");
  }
  // The report lines go to stdout, which is buffered when it is a pipe.
  std::fflush(stdout);
  return CUPS_BACKEND_OK;
}

}  // namespace ostrel::backend
