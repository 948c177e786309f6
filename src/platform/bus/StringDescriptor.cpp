/*
 * Converts UTF-8 text to UTF-16 and wraps it as a USB string descriptor: a length byte, a type
 * byte, then the units, low byte first. The whole text is decoded before stringDescriptor cuts it
 * to size.
 */
#include "bus/StringDescriptor.h"

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform {
namespace {

// After the two header bytes 253 remain, which hold 126 whole units, so the largest bLength is
// 254.
constexpr std::size_t kMaxStringUnits = (255 - 2) / 2;

std::uint8_t lowByte(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t highByte(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

std::u16string utf16(const std::string &text) {
  std::u16string units;
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned lead = byteAt(i);
    unsigned length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t codePoint = 0xFFFD;
    if (length == 0 || i + length > text.size()) {
      length = 1;
    } else {
      // Keeps the payload bits of the lead byte: for length 3 the mask is 0x0F, so 0xE2 gives 0x2.
      codePoint = length == 1 ? lead : lead & (0x7F >> length);
      for (unsigned k = 1; k < length; ++k) {
        unsigned next = byteAt(i + k);
        if ((next & 0xC0) != 0x80) {
          codePoint = 0xFFFD;
          // Skips only the bytes before the offending one, which is then decoded afresh as a lead
          // byte.
          length = k;
          break;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
      }
    }
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
    if (codePoint >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
      codePoint -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(codePoint));
    }
    i += length;
  }
  return units;
}

}  // namespace

std::vector<std::uint8_t> stringDescriptor(const std::string &text) {
  std::u16string units = utf16(text);
  if (units.size() > kMaxStringUnits) units.resize(kMaxStringUnits);
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(2 + 2 * units.size()), kUSBStringDesc};
  for (char16_t unit : units) {
    bytes.push_back(lowByte(unit));
    bytes.push_back(highByte(unit));
  }
  return bytes;
}

}  // namespace ostrel::platform
