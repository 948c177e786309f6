#include "TextEscape.h"

#include <cstdio>

namespace ostrel::tool {

std::string escapeControlCharacters(const std::string &utf8) {
  std::string out;
  out.reserve(utf8.size());
  char escape[8];
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
      out += escape;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

}  // namespace ostrel::tool
