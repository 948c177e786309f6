// Ownership of CoreFoundation objects the tool creates, and conversions between them and the
// tool's bytes and strings.
#ifndef OSTREL_USB_TOOL_CFOBJECTS_H
#define OSTREL_USB_TOOL_CFOBJECTS_H

#include <memory>
#include <string>
#include <type_traits>

#include "Hex.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::tool {

struct CfReleaser {
  void operator()(const void *object) const {
    if (object != nullptr) CFRelease(object);
  }
};

// CfOwned<CFMutableDataRef> owns one reference and releases it when it goes.
template <typename Ref>
using CfOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CfReleaser>;

CfOwned<CFDataRef> makeData(const Bytes &bytes);
CfOwned<CFMutableDataRef> makeMutableData();
CfOwned<CFMutableStringRef> makeMutableString();
CfOwned<CFStringRef> makeString(const std::string &utf8);

Bytes bytesOf(CFDataRef data);
// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8Of(CFStringRef string);

}  // namespace ostrel::tool

#endif
