// The printer interfaces (class 7) attached now, each with what names it: the device's identity,
// location and serial number from the registry, its strings, and the IEEE 1284 device ID with the
// make and model read from it. Discovery lists them; a job picks the one its URI names.
#ifndef OSTREL_BACKEND_ATTACHEDPRINTERS_H
#define OSTREL_BACKEND_ATTACHEDPRINTERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceUri.h"

namespace ostrel::backend {

struct AttachedPrinter {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint32_t location = 0;
  std::uint8_t interfaceNumber = 0;
  std::uint8_t interfaceProtocol = 0;  // 1 unidirectional, 2 bidirectional, 3 IEEE 1284.4
  std::string serial;                  // empty: none
  std::string manufacturer;            // USB strings; empty: none
  std::string productName;
  std::string deviceId;  // empty: the printer answered none
  std::string make;      // from the device ID, else the USB strings, else "Unknown"
  std::string model;
  std::string deviceNode;  // /dev/bus/usb/BBB/DDD on real hardware; empty on the simulated bus
};

// With deviceIds, each printer is asked for its device ID (without opening its interface).
std::vector<AttachedPrinter> attachedPrinters(bool deviceIds);

// The URI that names the printer among those attached: by its serial number when it has one that
// no other attached printer has, else by its location.
PrinterAddress addressOf(const AttachedPrinter &printer, const std::vector<AttachedPrinter> &all);

// Whether the printer is the one the address names.
bool isNamedBy(const AttachedPrinter &printer, const PrinterAddress &address);

}  // namespace ostrel::backend

#endif
