#include "DeviceIdParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

namespace ostrel::printer {
namespace {

constexpr std::size_t kLengthBytes = 2;

// Keys that name the same thing. IEEE 1284 gives the long and the short names; the serial number
// has been seen under all three.
const std::array<std::initializer_list<std::string_view>, 6> kSameKeys{{
    {"MFG", "MANUFACTURER"},
    {"MDL", "MODEL"},
    {"CMD", "COMMAND SET"},
    {"CLS", "CLASS"},
    {"DES", "DESCRIPTION"},
    {"SN", "SERN", "SERIALNUMBER"},
}};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Where the ID's text ends in the bytes after the length, and what the length field said of it.
struct TextExtent {
  std::size_t length = 0;
  std::uint32_t quirks = 0;
};

// A length field counts its own two bytes. It agrees with an answer when it counts the bytes
// received, or the text up to its NUL (the rest padding). When it falls short of the text at a
// ';', what follows it is not part of the ID. Anything else is a length the printer got wrong.
TextExtent extentOf(const std::uint8_t *answer, std::size_t received) {
  const std::uint8_t *body = answer + kLengthBytes;
  const std::size_t bodyLength = received - kLengthBytes;
  const std::size_t nul = static_cast<std::size_t>(std::find(body, body + bodyLength, 0) - body);
  const std::uint32_t padded = nul < bodyLength ? kUsbPrinterDeviceIdPadded : 0;
  const std::size_t bigEndian = (std::size_t{answer[0]} << 8) | answer[1];
  const std::size_t littleEndian = (std::size_t{answer[1]} << 8) | answer[0];

  for (const auto &[declared, swapped] : {std::pair{bigEndian, 0u}, std::pair{littleEndian, 1u}}) {
    const std::uint32_t order = swapped != 0 ? kUsbPrinterDeviceIdLengthSwapped : 0;
    if (declared == received || declared == nul + kLengthBytes) return {nul, order | padded};
  }
  // Bytes past a length that ends at a ';' are not the printer's ID (stale bytes of its buffer).
  for (const auto &[declared, swapped] : {std::pair{bigEndian, 0u}, std::pair{littleEndian, 1u}}) {
    const std::uint32_t order = swapped != 0 ? kUsbPrinterDeviceIdLengthSwapped : 0;
    if (declared > kLengthBytes && declared - kLengthBytes < nul && body[declared - kLengthBytes - 1] == ';')
      return {declared - kLengthBytes, order | kUsbPrinterDeviceIdPadded};
  }
  // Otherwise the field is wrong (one that counts the text but not itself, say): the text is
  // taken as it came.
  return {nul, kUsbPrinterDeviceIdLengthMismatch | padded};
}

std::vector<std::pair<std::string, std::string>> pairsOf(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view pair = text.substr(start, end - start);
    const std::size_t colon = pair.find(':');
    std::string key = trimmed(pair.substr(0, colon));
    std::string value = colon == std::string_view::npos ? std::string() : trimmed(pair.substr(colon + 1));
    if (!key.empty() || !value.empty()) fields.emplace_back(std::move(key), std::move(value));
    start = end + 1;
  }
  return fields;
}

}  // namespace

ParsedDeviceId parseDeviceId(const std::uint8_t *answer, std::size_t length) {
  ParsedDeviceId parsed;
  if (answer != nullptr) parsed.answer.assign(answer, answer + length);
  if (answer == nullptr || length < kLengthBytes) {
    parsed.quirks = kUsbPrinterDeviceIdNoLength;
    return parsed;
  }
  const TextExtent extent = extentOf(answer, length);
  parsed.quirks = extent.quirks;
  parsed.text.assign(reinterpret_cast<const char *>(answer + kLengthBytes), extent.length);
  const std::string ending = trimmed(parsed.text);
  if (!ending.empty() && ending.back() != ';') parsed.quirks |= kUsbPrinterDeviceIdNoFinalSemicolon;
  parsed.fields = pairsOf(parsed.text);
  return parsed;
}

const std::string *valueOf(const ParsedDeviceId &deviceId, std::string_view key) {
  for (const auto &[name, value] : deviceId.fields)
    if (sameKey(name, key)) return &value;
  for (const auto &names : kSameKeys) {
    if (std::none_of(names.begin(), names.end(), [&](std::string_view name) { return sameKey(name, key); })) continue;
    for (const auto &field : deviceId.fields) {
      if (std::any_of(names.begin(), names.end(), [&](std::string_view other) { return sameKey(field.first, other); }))
        return &field.second;
    }
  }
  return nullptr;
}

std::size_t lengthBeyond(const std::uint8_t *answer, std::size_t received) {
  if (received < kLengthBytes) return 0;
  const std::size_t bigEndian = (std::size_t{answer[0]} << 8) | answer[1];
  const std::size_t littleEndian = (std::size_t{answer[1]} << 8) | answer[0];
  // Either reading may be the one that counts what came: then nothing more is to come.
  if (bigEndian == received || littleEndian == received) return 0;
  if (bigEndian > received) return bigEndian;
  return littleEndian > received ? littleEndian : 0;
}

}  // namespace ostrel::printer
