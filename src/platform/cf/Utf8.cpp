/*
 * Converts between UTF-8 or ASCII bytes and UTF-16 units. Decoding parses and checks each byte
 * sequence, then appends one unit or a surrogate pair; encoding walks the units as code points,
 * and its two UTF-8 forms differ only in how they treat an unpaired surrogate. The functions share
 * no state, and a strict conversion that fails returns nullopt, not a partial result.
 */
#include "cf/Utf8.h"

namespace ostrel::cf {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf16(std::u16string &units, char32_t code) {
  if (code < 0x10000) {
    units.push_back(static_cast<char16_t>(code));
  } else {
    // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
    // 0xDE00.
    code -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// Doesn't reject surrogates: callers must filter or replace them first, or the output is not valid
// UTF-8.
void appendUtf8(std::string &text, char32_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Walks the units as code points; an unpaired surrogate is handed over as itself.
template <typename Visit>
void forEachCodePoint(std::u16string_view units, Visit visit) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      visit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00), false);
      // The low half is already consumed. After a high surrogate without a partner only that unit
      // is passed over, so the next one is still examined by itself.
      ++i;
    } else {
      visit(char32_t(unit), isHighSurrogate(unit) || isLowSurrogate(unit));
    }
  }
}

}  // namespace

std::optional<std::u16string> decodeUtf8(std::string_view text) {
  std::u16string units;
  // Enough for any input: no sequence yields more units than it has bytes (four bytes give two).
  units.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
    std::size_t trailing;
    char32_t code;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
      trailing = 1, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      trailing = 2, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      trailing = 3, code = lead & 0x07, smallest = 0x10000;
    } else {
      // A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up. Leads 0xF5 to 0xF7 get
      // past this and fail the range check below.
      return std::nullopt;
    }
    // Needs the lead and all trailing bytes: with two bytes left and trailing = 2, the sequence is
    // cut short. This keeps the reads below in bounds.
    if (text.size() - i <= trailing) return std::nullopt;
    for (std::size_t k = 1; k <= trailing; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is refused as overlong.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    appendUtf16(units, code);
    i += trailing + 1;
  }
  return units;
}

std::optional<std::string> encodeUtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  bool encodable = true;
  forEachCodePoint(units, [&](char32_t code, bool unpaired) {
    // The walk can't be stopped early, so it runs to the end and the text is discarded afterwards.
    if (unpaired)
      encodable = false;
    else
      appendUtf8(text, code);
  });
  if (!encodable) return std::nullopt;
  return text;
}

std::string encodeUtf8Replacing(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  forEachCodePoint(units,
                   [&](char32_t code, bool unpaired) { appendUtf8(text, unpaired ? kReplacementCharacter : code); });
  return text;
}

std::optional<std::u16string> decodeAscii(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and slip past the comparison
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x7F) return std::nullopt;
    units.push_back(byte);
  }
  return units;
}

std::optional<std::string> encodeAscii(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (char16_t unit : units) {
    if (unit > 0x7F) return std::nullopt;
    text.push_back(static_cast<char>(unit));
  }
  return text;
}

}  // namespace ostrel::cf
