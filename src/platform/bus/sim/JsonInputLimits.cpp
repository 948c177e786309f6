#include "bus/sim/JsonInputLimits.h"

#include <cstdio>

namespace ostrel::sim::detail {
namespace {

bool continuesUtf8Sequence(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> nestingTooDeep(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (inString) {
      if (escaped) {
        // The byte after a backslash is passed over whatever it is, so an escaped quote does not
        // end the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) {
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": nested deeper than " +
               std::to_string(maxDepth) + " arrays and objects";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, as the unsigned count would wrap round.
      --depth;
    }
  }
  return std::nullopt;
}

std::string shortened(std::string_view text) {
  std::size_t keep = text.size();
  bool cut = false;
  if (keep > kMaxQuotedLength) {
    // 37 bytes and the dots make 40. text[keep] is the first byte dropped; while it continues a
    // character, the cut moves back to that character's start.
    keep = kMaxQuotedLength - 3;
    while (keep > 0 && continuesUtf8Sequence(text[keep])) --keep;
    cut = true;
  }
  std::string out;
  for (char c : text.substr(0, keep)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

std::string quotedValue(std::string_view text) { return "\"" + shortened(text) + "\""; }

std::string withShortQuotes(const std::string &message) {
  // The parser quotes one value: what it last read ("...; last read: '<token>'", perhaps followed
  // by "; expected <what>") or the number it could not store ("... parsing '<token>'"). The
  // value may hold quotes, and "; expected " too, itself: it ends at the last quote before an
  // expected part of the parser's own, which is short, or else at the message's last quote.
  const std::string lastRead = "last read: '";
  std::size_t open = message.find(lastRead);
  open = open != std::string::npos ? open + lastRead.size() - 1 : message.find('\'');
  if (open == std::string::npos) return message;
  std::size_t close = message.rfind("'; expected ");
  if (close == std::string::npos || close <= open || message.size() - close > kMaxExpectedPart)
    close = message.rfind('\'');
  if (close <= open) return message.substr(0, open + 1) + shortened(std::string_view(message).substr(open + 1));
  std::string tail = message.substr(close);
  // Whatever is left is the parser's own words; a message that is still long is cut all the same.
  if (tail.size() > kMaxExpectedPart) tail = shortened(tail);
  return message.substr(0, open + 1) + shortened(std::string_view(message).substr(open + 1, close - open - 1)) + tail;
}

}  // namespace ostrel::sim::detail
