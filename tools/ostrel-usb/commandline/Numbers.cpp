/*
 * Turns command-line text into USB IDs, classes, addresses and durations, and writes such numbers
 * back as text. The integer parsers all go through parseDigits, which reads digits of one base up
 * to a length limit; a digit limit or a range check then makes the 64-bit result fit before it is
 * narrowed. Text that does not parse gives an empty optional rather than an exception, so the
 * option code can run the same function first as a check and then to convert. No state is kept
 * between calls.
 */
#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {
namespace {

// A sign, a space or any other character that is no digit of the base refuses the whole text.
// Leading zeros count toward maxDigits, so "0007" fails a limit of three. The limit also keeps the
// sum from overflowing: callers here allow at most ten decimal or eight hex digits.
std::optional<std::uint64_t> parseDigits(std::string digits, int base, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // In base 16, "1f" gives 1, then 1 * 16 + 15 = 31.
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

bool hasHexPrefix(const std::string &text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The prefix does not count toward maxDigits, and "0x" alone leaves no digits and is refused.
std::optional<std::uint64_t> parseHex(const std::string &text, std::size_t maxDigits) {
  return parseDigits(hasHexPrefix(text) ? text.substr(2) : text, 16, maxDigits);
}

}  // namespace

std::optional<std::uint16_t> parseUsbId(const std::string &text) {
  const auto value = parseHex(text, 4);
  if (!value) return std::nullopt;
  // Four hex digits reach at most 0xffff, so the cast loses nothing.
  return static_cast<std::uint16_t>(*value);
}

// Ten digits can exceed 32 bits (9999999999), so a caller with a narrower target must check the
// range before it casts.
std::optional<std::uint64_t> parseWholeNumber(const std::string &text) { return parseDigits(text, 10, 10); }

std::optional<UsbIdPair> parseUsbIdPair(const std::string &text) {
  // The split is at the first colon; a second one lands in the product text, where it is no digit
  // and fails.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    const auto vendor = parseUsbId(text);
    if (!vendor) return std::nullopt;
    return UsbIdPair{vendor, std::nullopt};
  }
  const std::string vendorText = text.substr(0, colon);
  const std::string productText = text.substr(colon + 1);
  UsbIdPair pair;
  // The assignment inside the condition stores the half and tests it at once. An empty half is
  // skipped and stays unset, so "3a5c:" gives a vendor only.
  if (!vendorText.empty() && !(pair.vendor = parseUsbId(vendorText))) return std::nullopt;
  if (!productText.empty() && !(pair.product = parseUsbId(productText))) return std::nullopt;
  // Reached with neither half set for ":" alone.
  if (!pair.vendor && !pair.product) return std::nullopt;
  return pair;
}

std::optional<BusAddress> parseBusAddress(const std::string &text) {
  const std::size_t colon = text.find(':');
  // Without a colon the whole text is the device address, so "7" and ":7" mean the same.
  const std::string busText = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string addressText = colon == std::string::npos ? text : text.substr(colon + 1);
  BusAddress where;
  if (!busText.empty()) {
    const auto bus = parseDigits(busText, 10, 3);
    // Three digits allow up to 999, so the range must be tested before narrowing: 300 would become
    // 44 in eight bits.
    if (!bus || *bus < 1 || *bus > 255) return std::nullopt;
    where.bus = static_cast<std::uint8_t>(*bus);
  }
  if (!addressText.empty()) {
    const auto address = parseDigits(addressText, 10, 3);
    if (!address || *address < 1 || *address > 127) return std::nullopt;
    where.address = static_cast<std::uint8_t>(*address);
  }
  if (!where.bus && !where.address) return std::nullopt;
  return where;
}

std::optional<std::uint8_t> parseUsbClass(const std::string &text) {
  // Without 0x the text is decimal, so "ff" is refused and "10" is ten, unlike in parseUsbId.
  const auto value = hasHexPrefix(text) ? parseDigits(text.substr(2), 16, 2) : parseDigits(text, 10, 3);
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint32_t> parseLocationId(const std::string &text) {
  const auto value = parseHex(text, 8);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<double> parseSeconds(const std::string &text) {
  double value = 0;
  const char *end = text.data() + text.size();
  // from_chars ignores the locale and skips no leading space. It stops at the first character it
  // cannot use, so comparing stop with end is what refuses "2s".
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc() || stop != end) return std::nullopt;
  // A comparison with NaN is always false, so test finiteness first or NaN would pass any range.
  if (!std::isfinite(value) || value < 0 || value > kMostSeconds) return std::nullopt;
  return value;
}

std::string formatUsbId(std::uint16_t id) {
  // Two characters of prefix, four digits and the terminator take 7 of the 8 bytes.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
  return text;
}

std::string formatLocationId(std::uint32_t location) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(location));
  return text;
}

// The result can be typed back: parseUsbIdPair accepts the 0x prefix on both halves.
std::string formatUsbIds(std::uint16_t vendor, std::uint16_t product) {
  return formatUsbId(vendor) + ":" + formatUsbId(product);
}

// The names are string literals, so the pointer stays valid and nobody frees it.
const char *className(std::uint8_t usbClass) {
  switch (usbClass) {
    case kUSBCompositeClass:
      return "defined per interface";
    case kUSBAudioInterfaceClass:
      return "audio";
    case kUSBCommunicationControlInterfaceClass:
      return "communications";
    case kUSBHIDInterfaceClass:
      return "human interface device";
    case 0x05:
      return "physical";
    case kUSBImageInterfaceClass:
      return "image";
    case kUSBPrintingInterfaceClass:
      return "printer";
    case kUSBMassStorageInterfaceClass:
      return "mass storage";
    case kUSBHubClass:
      return "hub";
    case kUSBCommunicationDataInterfaceClass:
      return "communications data";
    case 0x0B:
      return "smart card";
    case kUSBVideoInterfaceClass:
      return "video";
    case 0x0F:
      return "personal healthcare";
    case 0xDC:
      return "diagnostic";
    case 0xE0:
      return "wireless controller";
    case kUSBMiscellaneousClass:
      return "miscellaneous";
    case kUSBApplicationSpecificInterfaceClass:
      return "application-specific";
    case kUSBVendorSpecificClass:
      return "vendor-specific";
    default:
      return "unknown class";
  }
}

// to_string promotes the byte to int, so class 7 is written as the digit 7, not as a character.
std::string describeClass(std::uint8_t usbClass) { return std::to_string(usbClass) + " (" + className(usbClass) + ")"; }

}  // namespace ostrel::tool
