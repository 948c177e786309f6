/*
 * Builds the one-line summary of a device from its inventory entry: bus and address, IDs, names,
 * serial number, then location. Names and serial number pass through escapeControlCharacters
 * before they join the line.
 */
#include "DeviceLine.h"

#include <cstdio>
#include <optional>

#include "Numbers.h"
#include "TextEscape.h"

namespace ostrel::tool {
namespace {

// A missing number becomes three dashes, so the column keeps its width; 7 gives "007", and 255,
// the largest value, still fits.
std::string threeDigits(const std::optional<std::uint8_t> &number) {
  if (!number) return "---";
  char text[8];
  std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(*number));
  return text;
}

std::string hexPair(std::uint16_t vendor, std::uint16_t product) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor), static_cast<unsigned>(product));
  return text;
}

}  // namespace

std::string deviceLine(const DeviceEntry &device) {
  std::string names = escapeControlCharacters(device.manufacturer);
  // The space goes in only after a manufacturer, so a product name alone does not follow a double
  // blank.
  if (!device.productName.empty()) names += (names.empty() ? "" : " ") + escapeControlCharacters(device.productName);
  std::string line = "Bus " + threeDigits(device.busNumber) + " Device " + threeDigits(device.deviceAddress) + ": ID " +
                     hexPair(device.vendor, device.product) + " " + (names.empty() ? "(no name)" : names);
  if (!device.serial.empty()) line += ", serial " + escapeControlCharacters(device.serial);
  line += ", location " + formatLocationId(device.location);
  if (!device.answering) line += " (not answering: strings as the system shows them)";
  return line + "\n";
}

}  // namespace ostrel::tool
