// The command-line tool's parsers of what a person types: hex bytes, USB IDs, classes and
// location IDs, and its rendering of bytes back as text or a hex dump. Each parser is checked
// against a plain restatement of the rule it documents, and what it accepts must survive being
// written back out and read again.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Failure.h"
#include "FuzzTarget.h"
#include "Hex.h"
#include "Numbers.h"

namespace {

using ostrel::fuzz::require;
using namespace ostrel::tool;

bool hasHexPrefix(const std::string &text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool allDigits(const std::string &digits, int base) {
  for (char c : digits) {
    const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                  : std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) return false;
  }
  return true;
}

// "one to maxDigits digits of the base", read with the C library.
std::optional<unsigned long> expectedNumber(const std::string &digits, int base, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits || !allDigits(digits, base)) return std::nullopt;
  return std::strtoul(digits.c_str(), nullptr, base);
}

std::string withoutHexPrefix(const std::string &text) { return hasHexPrefix(text) ? text.substr(2) : text; }

void checkNumbers(const std::string &text) {
  const auto usbId = parseUsbId(text);
  const auto expectedId = expectedNumber(withoutHexPrefix(text), 16, 4);
  require(usbId.has_value() == expectedId.has_value(), "a USB ID is one to four hex digits");
  if (usbId) {
    require(*usbId == *expectedId, "a USB ID has the value of its digits");
    require(parseUsbId(formatUsbId(*usbId)) == usbId, "a USB ID reads back as written");
  }

  const auto usbClass = parseUsbClass(text);
  auto expectedClass = hasHexPrefix(text) ? expectedNumber(text.substr(2), 16, 2) : expectedNumber(text, 10, 3);
  if (expectedClass && *expectedClass > 255) expectedClass.reset();
  require(usbClass.has_value() == expectedClass.has_value(), "a class is 0 to 255, decimal or 0x hex");
  if (usbClass) {
    require(*usbClass == *expectedClass, "a class has the value of its digits");
    require(parseUsbClass(std::to_string(*usbClass)) == usbClass, "a class reads back as written");
    require(!describeClass(*usbClass).empty(), "every class has a description");
  }

  const auto location = parseLocationId(text);
  const auto expectedLocation = expectedNumber(withoutHexPrefix(text), 16, 8);
  require(location.has_value() == expectedLocation.has_value(), "a location ID is one to eight hex digits");
  if (location) {
    require(*location == *expectedLocation, "a location ID has the value of its digits");
    require(parseLocationId(formatLocationId(*location)) == location, "a location ID reads back as written");
  }
}

void checkRendering(const Bytes &bytes) {
  for (ByteFormat format : {ByteFormat::automatic, ByteFormat::hex, ByteFormat::text}) {
    const std::string shown = formatBytes(bytes, format);
    require(shown.empty() == bytes.empty(), "only no bytes show as nothing");
    require(shown.empty() || shown.back() == '\n', "shown bytes end with a line end");
  }
  // Text never passes a control character other than tab, CR and LF to the terminal.
  for (char c : asText(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 || c == '\t' || c == '\r' || c == '\n', "text escapes control characters");
    require(byte != 0x7F, "text escapes DEL");
  }
  std::size_t lines = 0;
  for (char c : hexDump(bytes)) lines += c == '\n' ? 1 : 0;
  require(lines == (bytes.size() + 15) / 16, "a hex dump has one line per 16 bytes");
}

void checkHex(const std::string &text) {
  Bytes bytes;
  try {
    bytes = parseHexBytes(text);
  } catch (const Failure &failure) {
    require(failure.code() == ExitCode::usage, "bad hex is a usage error");
    return;
  }
  std::string canonical;
  char pair[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x ", byte);
    canonical += pair;
  }
  require(parseHexBytes(canonical) == bytes, "parsed bytes read back from their canonical hex");
  checkRendering(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  checkHex(text);
  checkNumbers(text);
  checkRendering(Bytes(data, data + size));
  return 0;
}
