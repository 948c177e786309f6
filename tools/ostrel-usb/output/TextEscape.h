// Strings from devices in the tool's text output. A device may send anything as its product or
// serial number string: NULs, escape sequences, line ends. Written as they are, they make `grep`
// take the output for binary, move the terminal's cursor, or forge lines; so text output writes
// every control character as a visible escape. (JSON output escapes them its own way.)
#ifndef OSTREL_USB_TOOL_TEXTESCAPE_H
#define OSTREL_USB_TOOL_TEXTESCAPE_H

#include <string>

namespace ostrel::tool {

// The UTF-8 text with each control character escaped: U+0000 to U+001F and U+007F as \xNN,
// U+0080 to U+009F as \u00NN. Everything else, other non-ASCII characters included, stays.
std::string escapeControlCharacters(const std::string &utf8);

}  // namespace ostrel::tool

#endif
