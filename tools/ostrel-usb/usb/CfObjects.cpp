/*
 * Creates CoreFoundation objects under an owner that releases them, and copies their contents out
 * into the tool's own bytes and UTF-8 strings. Each maker passes its new object through one check,
 * so a caller gets a usable object or a Failure, never null.
 */
#include "CfObjects.h"

#include <vector>

#include "Failure.h"

namespace ostrel::tool {
namespace {

// Takes over the reference that a Create call returns. A null result throws before there is
// anything to release.
template <typename Ref>
CfOwned<Ref> checked(Ref object, const char *what) {
  if (object == nullptr) throw Failure(ExitCode::otherError, std::string("could not create ") + what);
  return CfOwned<Ref>(object);
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string &out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

CfOwned<CFDataRef> makeData(const Bytes &bytes) {
  return checked(CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())),
                 "a data object for the bytes to send");
}

CfOwned<CFMutableDataRef> makeMutableData() {
  return checked(CFDataCreateMutable(kCFAllocatorDefault, 0), "a data object for the answer");
}

CfOwned<CFMutableStringRef> makeMutableString() {
  return checked(CFStringCreateMutable(kCFAllocatorDefault, 0), "a string");
}

// The text is read as a C string, so it ends at the first zero byte.
CfOwned<CFStringRef> makeString(const std::string &utf8) {
  return checked(CFStringCreateWithCString(kCFAllocatorDefault, utf8.c_str(), kCFStringEncodingUTF8),
                 "a string (is it valid UTF-8?)");
}

Bytes bytesOf(CFDataRef data) {
  const CFIndex length = CFDataGetLength(data);
  if (length <= 0) return {};
  const UInt8 *start = CFDataGetBytePtr(data);
  return Bytes(start, start + length);
}

std::string utf8Of(CFStringRef string) {
  const CFIndex length = CFStringGetLength(string);
  if (length <= 0) return {};
  std::vector<UniChar> units(static_cast<std::size_t>(length));
  CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // A high surrogate followed by a low one makes a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. The extra step of i passes over the second unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace ostrel::tool
