/*
 * Converts between a printer's address and its device URI. Formatting escapes the free text and
 * writes either the serial number or the location. Parsing splits path from query before it
 * decodes anything, so an escaped separator stays part of its value, and checks each query pair as
 * it is taken. The inner functions report trouble by throwing UriError, which parseUri catches and
 * turns into a null result with a message.
 */
#include "DeviceUri.h"

#include <cctype>
#include <cstdio>
#include <set>

namespace ostrel::backend {
namespace {

bool unreserved(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(const std::string &text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2 and fails at i = 0, while "%41" has size 3 and
    // gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A whole number in the base given, of at most `maxValue`; none for anything else.
std::optional<std::uint64_t> numberIn(const std::string &text, int base, std::uint64_t maxValue) {
  // Ten digits at most keep the sum far from overflow, since even 16 to the 10th is only 2 to the
  // 40th. The range is then checked once at the end: "256" is read whole and refused against 255.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hexValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  if (value > maxValue) return std::nullopt;
  return value;
}

// Thrown and caught within this file only; callers of parseUri see its message.
struct UriError {
  std::string message;
};

void takeQueryPair(const std::string &pair, PrinterAddress &address, std::set<std::string> &seen) {
  const auto equals = pair.find('=');
  // Without an equals sign the whole pair is the key and the value stays null, which is refused
  // below. The key itself is not decoded, so it must be written plainly.
  const std::string key = pair.substr(0, equals);
  const std::optional<std::string> value =
      equals == std::string::npos ? std::nullopt : percentDecoded(pair.substr(equals + 1));
  if (key != "serial" && key != "location" && key != "interface")
    throw UriError{"unknown query key \"" + key + "\" (this backend knows serial, location and interface)"};
  if (!seen.insert(key).second) throw UriError{"the query key \"" + key + "\" is given twice"};
  if (!value || value->empty()) throw UriError{"the query key \"" + key + "\" has no value"};
  if (key == "serial") {
    address.serial = *value;
  } else if (key == "location") {
    // The 0x prefix is required: "14100000" is refused rather than read as decimal, and "0x" alone
    // is too short.
    const bool hex = value->size() > 2 && (*value)[0] == '0' && ((*value)[1] == 'x' || (*value)[1] == 'X');
    const auto number = hex ? numberIn(value->substr(2), 16, 0xFFFFFFFF) : std::nullopt;
    if (!number) throw UriError{"the location \"" + *value + "\" is no USB location ID such as 0x14100000"};
    address.location = static_cast<std::uint32_t>(*number);
  } else {
    const auto number = numberIn(*value, 10, 255);
    if (!number) throw UriError{"the interface \"" + *value + "\" is no interface number from 0 to 255"};
    address.interfaceNumber = static_cast<std::uint8_t>(*number);
  }
}

PrinterAddress parsed(const std::string &uri) {
  const std::string prefix = std::string(kUriScheme) + "://";
  if (uri.compare(0, prefix.size(), prefix) != 0) throw UriError{"the device URI does not start with " + prefix};
  const std::string rest = uri.substr(prefix.size());
  const auto query = rest.find('?');
  const std::string path = rest.substr(0, query);
  const auto slash = path.find('/');
  if (slash == std::string::npos) throw UriError{"the device URI names no model (" + prefix + "MAKE/MODEL?serial=...)"};
  PrinterAddress address;
  // Only the first slash separates make from model. Later ones stay in the model, though formatUri
  // writes them as %2F.
  const auto make = percentDecoded(path.substr(0, slash));
  const auto model = percentDecoded(path.substr(slash + 1));
  if (!make || !model) throw UriError{"the device URI has a % that is not followed by two hex digits"};
  if (make->empty() || model->empty()) throw UriError{"the device URI has an empty make or model"};
  address.make = *make;
  address.model = *model;
  std::set<std::string> seen;
  if (query != std::string::npos) {
    const std::string pairs = rest.substr(query + 1);
    // The bound includes the end of the text, so the empty pair after a trailing & is still
    // examined and refused as an unknown key: in "serial=A&" the second round starts at 9, which
    // is the size.
    for (std::size_t start = 0; start <= pairs.size();) {
      const auto end = pairs.find('&', start);
      takeQueryPair(pairs.substr(start, end - start), address, seen);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Equal means both or neither was given; just one of them may name the printer.
  if (address.serial.has_value() == address.location.has_value())
    throw UriError{"the device URI needs either ?serial= or ?location= (ostrelusb://MAKE/MODEL?serial=...)"};
  return address;
}

}  // namespace

std::string percentEncoded(const std::string &text) {
  std::string encoded;
  for (char c : text) {
    // The casts to unsigned char matter for bytes above 0x7F: a signed value is not valid for
    // isalnum and would print as more than two digits. Byte 0xE9 becomes %E9, which with its
    // terminator fills the four characters.
    if (unreserved(static_cast<unsigned char>(c))) {
      encoded += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      encoded += escape;
    }
  }
  return encoded;
}

std::string formatUri(const PrinterAddress &address) {
  std::string uri =
      std::string(kUriScheme) + "://" + percentEncoded(address.make) + "/" + percentEncoded(address.model);
  if (address.serial) {
    uri += "?serial=" + percentEncoded(*address.serial);
  } else {
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", static_cast<unsigned>(address.location.value_or(0)));
    uri += std::string("?location=") + location;
  }
  // Interface 0 is left out because it is what parsing assumes when the key is missing.
  if (address.interfaceNumber != 0) uri += "&interface=" + std::to_string(address.interfaceNumber);
  return uri;
}

std::optional<PrinterAddress> parseUri(const std::string &uri, std::string *error) {
  try {
    return parsed(uri);
  } catch (const UriError &failure) {
    if (error != nullptr) *error = failure.message;
  }
  return std::nullopt;
}

}  // namespace ostrel::backend
