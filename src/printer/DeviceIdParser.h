// Reading an answer to GET_DEVICE_ID: where the ID's text is, given a length field that real
// printers do not always fill in as the standard has it, and the key and value pairs of the text.
// Internal to the library.
#ifndef OSTREL_PRINTER_DEVICEIDPARSER_H
#define OSTREL_PRINTER_DEVICEIDPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::printer {

struct ParsedDeviceId {
  std::vector<std::uint8_t> answer;  // as received
  std::string text;                  // the ID, without its length and what followed it
  std::uint32_t quirks = 0;          // kUsbPrinterDeviceId... bits
  std::vector<std::pair<std::string, std::string>> fields;
};

ParsedDeviceId parseDeviceId(const std::uint8_t *answer, std::size_t length);

// The value of a key (case does not count; IEEE 1284's short and long names find each other);
// nullptr when there is none.
const std::string *valueOf(const ParsedDeviceId &deviceId, std::string_view key);

// The length a full answer says it has beyond the bytes received, for asking again: the length
// field read big-endian when that is more, else read the other way round when that is; 0 when
// neither says there is more.
std::size_t lengthBeyond(const std::uint8_t *answer, std::size_t received);

}  // namespace ostrel::printer

#endif
