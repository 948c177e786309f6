// Numbers on the command line: USB IDs and location IDs in hex (as lsusb and the system's USB
// tools show them), classes in decimal or hex, durations in seconds.
#ifndef OSTREL_USB_TOOL_NUMBERS_H
#define OSTREL_USB_TOOL_NUMBERS_H

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::tool {

// "3a5c", "0x3A5C": hexadecimal, one to four digits. "0101" is 0x0101, never octal.
std::optional<std::uint16_t> parseUsbId(const std::string &text);
// "7", "255", "0xff": decimal, or hexadecimal with 0x; 0 to 255.
std::optional<std::uint8_t> parseUsbClass(const std::string &text);
// "0x14100000", "14100000": hexadecimal, one to eight digits.
std::optional<std::uint32_t> parseLocationId(const std::string &text);
// "2", "0.5", "1e2": a decimal number of seconds from 0 to a day. NaN, infinities and negative
// numbers are refused: none of them is a time to wait.
constexpr double kMostSeconds = 86400;
std::optional<double> parseSeconds(const std::string &text);

// "0x3a5c", "0x0101": how the tool writes IDs back.
std::string formatUsbId(std::uint16_t id);
std::string formatLocationId(std::uint32_t location);
// "0x3a5c:0x0101": a device's vendor and product, as messages name the device.
std::string formatUsbIds(std::uint16_t vendor, std::uint16_t product);
// "7 (printer)", "255 (vendor-specific)"
std::string describeClass(std::uint8_t usbClass);
const char *className(std::uint8_t usbClass);

}  // namespace ostrel::tool

#endif
