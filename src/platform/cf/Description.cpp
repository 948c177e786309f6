/*
 * Builds the text that describes objects, for callers that want a string and for printing to
 * stderr. The object's own describe method supplies the content, while the helpers here give it a
 * shared header, hex and indentation format.
 */
#include "cf/Description.h"

#include <cinttypes>
#include <cstdio>

#include "cf/Object.h"
#include "cf/String.h"

namespace ostrel::cf {

std::string pointerText(const void *pointer) {
  // Room for "0x", two hex digits per pointer byte and the terminating zero: 19 characters with
  // 8-byte pointers.
  char text[2 + 2 * sizeof(void *) + 1];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
  return text;
}

std::string objectHeader(const char *typeName, const void *pointer) {
  return std::string("<") + typeName + " " + pointerText(pointer) + ">";
}

std::string hexBytes(const UInt8 *bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // High half first, so byte 0x3A becomes "3a".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string describe(CFTypeRef cf) { return cf == nullptr ? std::string("(null)") : object(cf)->describe(); }

std::string indentFollowingLines(const std::string &text) {
  std::string indented;
  indented.reserve(text.size());
  for (char c : text) {
    indented.push_back(c);
    // The first line gets no tab because the caller puts its own prefix before it: "a\nb" becomes
    // "a\n\tb".
    if (c == '\n') indented.push_back('\t');
  }
  return indented;
}

}  // namespace ostrel::cf

extern "C" {

// The caller must release the string. Null gives null here, whereas CFShow prints "(null)".
CFStringRef CFCopyDescription(CFTypeRef cf) {
  if (cf == nullptr) return nullptr;
  return ostrel::cf::createStringFromUtf8(ostrel::cf::describe(cf));
}

void CFShow(CFTypeRef obj) {
  const std::string text = ostrel::cf::describe(obj);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // extern "C"
