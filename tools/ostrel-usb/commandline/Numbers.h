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
// A vendor and product as lsusb's -d takes them: "3a5c:0101", "3a5c:", ":0101" or "3a5c"; at
// least one of the two.
struct UsbIdPair {
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
};
std::optional<UsbIdPair> parseUsbIdPair(const std::string &text);
// A bus number and device address as lsusb's -s takes them, in decimal: "1:7", "001:007", "1:"
// (the bus), ":7" or "7" (the address); a bus from 1 to 255, an address from 1 to 127.
struct BusAddress {
  std::optional<std::uint8_t> bus;
  std::optional<std::uint8_t> address;
};
std::optional<BusAddress> parseBusAddress(const std::string &text);
// "0x14100000", "14100000": hexadecimal, one to eight digits.
std::optional<std::uint32_t> parseLocationId(const std::string &text);
// "2", "0.5", "1e2": a decimal number of seconds from 0 to a day. NaN, infinities and negative
// numbers are refused: none of them is a time to wait.
constexpr double kMostSeconds = 86400;
std::optional<double> parseSeconds(const std::string &text);

// "0", "2000": decimal digits only, at most 10 of them.
std::optional<std::uint64_t> parseWholeNumber(const std::string &text);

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
