// The reading of a printer's answer to GET_DEVICE_ID (CreateUsbPrinterDeviceId) on arbitrary
// bytes. Whatever the length field says, the ID's text is a stretch of the bytes after it with no
// NUL, every pair is trimmed and holds no ';', the key of each pair finds a value, and the answer
// is kept as it came.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace {

using ostrel::fuzz::require;

bool trimmed(const char *text) {
  const std::size_t length = std::strlen(text);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return length == 0 || (!blank(text[0]) && !blank(text[length - 1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UsbPrinterDeviceIdHandle id = CreateUsbPrinterDeviceId(data, static_cast<UInt32>(size));
  require(id != nullptr, "an answer always makes an object");

  UInt32 length = 0;
  const UInt8 *answer = UsbPrinterDeviceIdGetAnswer(id, &length);
  require(length == size && (size == 0 || std::memcmp(answer, data, size) == 0), "the answer is kept as it came");

  const std::string text = UsbPrinterDeviceIdGetString(id);
  const UInt32 quirks = UsbPrinterDeviceIdGetQuirks(id);
  if (size < 2) {
    require(text.empty() && (quirks & kUsbPrinterDeviceIdNoLength) != 0, "no length field, no text");
  } else {
    require(text.size() <= size - 2, "the text is no longer than what follows the length");
    require(std::memcmp(text.data(), data + 2, text.size()) == 0, "the text is the bytes after the length");
    require(text.find('\0') == std::string::npos, "the text ends at its first NUL");
  }

  const UInt32 fields = UsbPrinterDeviceIdGetFieldCount(id);
  const auto pieces = static_cast<UInt32>(std::count(text.begin(), text.end(), ';')) + 1;
  require(fields <= pieces, "no more pairs than the text has pieces between ';'");
  for (UInt32 i = 0; i < fields; ++i) {
    const char *key = UsbPrinterDeviceIdGetKey(id, i);
    const char *value = UsbPrinterDeviceIdGetValueAtIndex(id, i);
    require(key != nullptr && value != nullptr, "every pair has a key and a value");
    require(std::strchr(key, ';') == nullptr && std::strchr(value, ';') == nullptr, "pairs are split at ';'");
    require(std::strchr(key, ':') == nullptr, "a key ends at the first ':'");
    require(trimmed(key) && trimmed(value), "keys and values are trimmed");
    require(UsbPrinterDeviceIdGetValue(id, key) != nullptr, "every key finds a value");
  }
  require(UsbPrinterDeviceIdGetKey(id, fields) == nullptr, "no pair past the count");
  ReleaseUsbPrinterDeviceId(id);
  return 0;
}
