// Bytes as a person types them (hex) and as the tool shows them (hex dump or text).
#ifndef OSTREL_USB_TOOL_HEX_H
#define OSTREL_USB_TOOL_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::tool {

using Bytes = std::vector<std::uint8_t>;

// Parses "1b 40", "1b40", "0x1b,0x40", "1B:40" and mixtures: separators are spaces, commas and
// colons; each group is an optional 0x followed by one hex digit or an even number of them.
// Throws a usage Failure that names the offending group.
Bytes parseHexBytes(const std::string &text);

// Classic dump lines: offset, 16 bytes in hex, the printable ones as text.
//   00000000  52 45 41 44 59                                    |READY|
std::string hexDump(const Bytes &bytes, std::size_t firstOffset = 0);

// True when the bytes read as text: printable ASCII, tab, CR and LF (and UTF-8 sequences).
bool looksLikeText(const Bytes &bytes);

// The bytes as text, with any byte that is not printable written as \xNN.
std::string asText(const Bytes &bytes);

// "52 45 41 44 59": the bytes in hex, pairs separated by spaces, as JSON results carry them.
std::string hexString(const Bytes &bytes);

enum class ByteFormat { automatic, hex, text };

// The bytes in the chosen format; automatic picks text when looksLikeText, else a hex dump.
// The result ends with a newline, unless there are no bytes (then it is empty).
std::string formatBytes(const Bytes &bytes, ByteFormat format, std::size_t firstOffset = 0);

}  // namespace ostrel::tool

#endif
