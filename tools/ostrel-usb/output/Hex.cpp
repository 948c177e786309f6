/*
 * Converts typed hex into bytes, and bytes into a dump, text or spaced hex. parseHexBytes cuts its
 * input at separators and hands each group to appendGroup, which appends the group's bytes or
 * throws a usage Failure. In the other direction formatBytes chooses between hexDump and asText,
 * asking looksLikeText when the format is automatic. looksLikeText and asText accept the same
 * bytes through the same helpers, so what looks like text comes out of asText without escapes; a
 * change to one needs the same change in the other.
 */
#include "Hex.h"

#include <cctype>
#include <cstdio>

#include "Failure.h"

namespace ostrel::tool {
namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }

void appendGroup(const std::string &group, Bytes &bytes) {
  std::string digits = group;
  // The prefix goes before the digits are counted, so "0x1b" is judged as two digits; the size
  // test leaves a lone "0" as a digit.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty()) throw Failure(ExitCode::usage, "bad hex bytes: \"" + group + "\" has no digits after 0x");
  // The whole group is checked before a byte is appended, so the conversions below never meet -1
  // and a bad group adds nothing.
  for (char c : digits) {
    if (hexDigitValue(c) < 0) {
      throw Failure(ExitCode::usage, "bad hex bytes: \"" + group + "\" holds '" + std::string(1, c) +
                                         "', which is not a hex digit (0-9, a-f)");
    }
  }
  // A lone digit is a byte of its own: "a" gives 0x0a.
  if (digits.size() == 1) {
    bytes.push_back(static_cast<std::uint8_t>(hexDigitValue(digits[0])));
    return;
  }
  // With three or more digits an odd count leaves the pairing unclear, so it is refused; for "1b4"
  // the message suggests "01 b4".
  if (digits.size() % 2 != 0) {
    throw Failure(ExitCode::usage, "bad hex bytes: \"" + group +
                                       "\" has an odd number of digits; write two digits per byte, e.g. 0" +
                                       digits.substr(0, 1) + " " + digits.substr(1, 2));
  }
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(hexDigitValue(digits[i]) * 16 + hexDigitValue(digits[i + 1])));
  }
}

bool isPrintableAscii(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// The length of a well-formed UTF-8 sequence of two to four bytes starting at i, or 0.
std::size_t utf8SequenceLength(const Bytes &bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the bytes counts as malformed; this test also keeps the
  // loop below inside the vector.
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    // Continuation bytes have the form 10xxxxxx: C3 A9 passes as a sequence of two, C3 41 gives 0.
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

Bytes parseHexBytes(const std::string &text) {
  Bytes bytes;
  std::string group;
  for (char c : text) {
    if (isSeparator(c)) {
      // Separators in a row leave the group empty, so "1b, 40" gives two bytes and text made only
      // of separators gives none.
      if (!group.empty()) appendGroup(group, bytes);
      group.clear();
    } else {
      group += c;
    }
  }
  // The last group has no separator after it to trigger the append in the loop.
  if (!group.empty()) appendGroup(group, bytes);
  return bytes;
}

std::string hexDump(const Bytes &bytes, std::size_t firstOffset) {
  std::string out;
  char cell[16];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(cell, sizeof cell, "%08zx ", firstOffset + line);
    out += cell;
    std::string printable;
    for (std::size_t k = 0; k < 16; ++k) {
      if (k == 8) out += ' ';
      if (line + k < bytes.size()) {
        const std::uint8_t byte = bytes[line + k];
        std::snprintf(cell, sizeof cell, " %02x", byte);
        out += cell;
        printable += isPrintableAscii(byte) ? static_cast<char>(byte) : '.';
      } else {
        // Three blanks match the width of " %02x", so the text column of a short last line stays
        // aligned with the lines above.
        out += "   ";
      }
    }
    out += "  |" + printable + "|\n";
  }
  return out;
}

bool looksLikeText(const Bytes &bytes) {
  if (bytes.empty()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    if (isPrintableAscii(byte) || byte == '\t' || byte == '\r' || byte == '\n') continue;
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    // The loop adds one more, so a three-byte sequence at index 4 continues at index 7.
    i += length - 1;
  }
  return true;
}

std::string asText(const Bytes &bytes) {
  std::string out;
  char escape[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    if (isPrintableAscii(byte) || byte == '\t' || byte == '\r' || byte == '\n') {
      out += static_cast<char>(byte);
    } else if (const std::size_t length = utf8SequenceLength(bytes, i); length > 0) {
      out.append(reinterpret_cast<const char *>(&bytes[i]), length);
      i += length - 1;
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

std::string formatBytes(const Bytes &bytes, ByteFormat format, std::size_t firstOffset) {
  // Returning early also keeps text.back() below from being called on an empty string.
  if (bytes.empty()) return {};
  if (format == ByteFormat::automatic) format = looksLikeText(bytes) ? ByteFormat::text : ByteFormat::hex;
  if (format == ByteFormat::hex) return hexDump(bytes, firstOffset);
  std::string text = asText(bytes);
  if (text.back() != '\n') text += '\n';
  return text;
}

std::string hexString(const Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

}  // namespace ostrel::tool
