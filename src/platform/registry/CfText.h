// Small bridges between CoreFoundation strings and the registry's own text.
#ifndef OSTREL_PLATFORM_REGISTRY_CFTEXT_H
#define OSTREL_PLATFORM_REGISTRY_CFTEXT_H

#include <string>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::platform::registry {

// The interned string for a key known at compile time but not spelt as a literal here.
inline CFStringRef constantString(const char *text) { return __CFStringMakeConstantString(text); }

// The string's text in UTF-8 ("" for NULL or text that cannot be encoded).
inline std::string toStdString(CFStringRef string) {
  if (string == nullptr) return {};
  const CFIndex units = CFStringGetLength(string);
  std::string text(static_cast<std::size_t>(units) * 3 + 1, '\0');
  if (!CFStringGetCString(string, text.data(), static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8)) return {};
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace ostrel::platform::registry

#endif
