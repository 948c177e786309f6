#include "cf/String.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "cf/Range.h"
#include "cf/Utf8.h"
#include "diagnostics/Diagnostics.h"

namespace {

using ostrel::cf::as;
using ostrel::cf::kStringTypeId;
using ostrel::cf::Lifetime;

// Gives nullptr for NULL or an object of another type, which is why callers test the result before
// use.
__CFString *string(CFTypeRef cf) { return as<__CFString>(cf, kStringTypeId); }

// Interned constants are shared by every user of the same literal; changing one would change
// them all, so the mutating calls leave them alone.
__CFString *mutableString(CFTypeRef cf) {
  __CFString *s = string(cf);
  return s == nullptr || s->immortal() ? nullptr : s;
}

// No value means a NULL pointer, malformed text or an encoding other than these two; an empty C
// string still decodes, to zero units.
std::optional<std::u16string> decode(const char *cStr, CFStringEncoding encoding) {
  if (cStr == nullptr) return std::nullopt;
  const std::string_view text(cStr);
  if (encoding == kCFStringEncodingUTF8) return ostrel::cf::decodeUtf8(text);
  if (encoding == kCFStringEncodingASCII) return ostrel::cf::decodeAscii(text);
  return std::nullopt;
}

CFMutableStringRef newString(std::u16string units) {
  try {
    return new __CFString(std::move(units), Lifetime::Counted);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

__CFString::__CFString(std::u16string text, Lifetime lifetime)
    : Object(kStringTypeId, lifetime), units(std::move(text)) {}

// The cast is unchecked, so other must already be known to be a string. Nothing is normalised:
// U+00E9 differs from "e" followed by U+0301.
bool __CFString::equals(const Object &other) const { return units == static_cast<const __CFString &>(other).units; }

std::string __CFString::describe() const { return ostrel::cf::encodeUtf8Replacing(units); }

namespace ostrel::cf {

CFStringRef createStringFromUtf8(std::string_view text) { return newString(decodeUtf8(text).value_or(u"\uFFFD")); }

// The view borrows the string's storage: it must not be used after the string is changed or freed.
std::u16string_view unitsOf(CFStringRef s) {
  const __CFString *found = string(s);
  return found == nullptr ? std::u16string_view() : std::u16string_view(found->units);
}

}  // namespace ostrel::cf

extern "C" {

CFTypeID CFStringGetTypeID(void) { return kStringTypeId; }

// maxLength is not enforced: the string grows as needed, as with 0.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength) {
  if (ostrel::platform::diag::fault("CFStringCreateMutable") != kIOReturnSuccess) return nullptr;
  if (maxLength < 0) return nullptr;
  return newString({});
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding) {
  std::optional<std::u16string> units = decode(cStr, encoding);
  return units ? newString(std::move(*units)) : nullptr;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars) {
  // NULL with a count of zero is accepted and makes an empty string.
  if (numChars < 0 || (chars == nullptr && numChars > 0)) return nullptr;
  std::u16string units(static_cast<std::size_t>(numChars), u'\0');
  if (numChars > 0) std::memcpy(units.data(), chars, static_cast<std::size_t>(numChars) * sizeof(UniChar));
  return newString(std::move(units));
}

CFIndex CFStringGetLength(CFStringRef theString) {
  const __CFString *s = string(theString);
  return s == nullptr ? 0 : static_cast<CFIndex>(s->units.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
  const __CFString *s = string(theString);
  // The 0 returned here is also what a real U+0000 unit gives, so a caller that must tell them
  // apart checks the length.
  if (s == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= s->units.size()) return 0;
  return s->units[static_cast<std::size_t>(idx)];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer) {
  const __CFString *s = string(theString);
  if (s == nullptr || buffer == nullptr || !ostrel::cf::rangeWithin(range, s->units.size())) return;
  if (range.length > 0) {
    std::memcpy(buffer, s->units.data() + range.location, static_cast<std::size_t>(range.length) * sizeof(UniChar));
  }
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const __CFString *s = string(theString);
  if (s == nullptr || buffer == nullptr || bufferSize <= 0) return false;
  std::optional<std::string> text;
  if (encoding == kCFStringEncodingUTF8)
    text = ostrel::cf::encodeUtf8(s->units);
  else if (encoding == kCFStringEncodingASCII)
    text = ostrel::cf::encodeAscii(s->units);
  if (!text || text->size() >= static_cast<std::size_t>(bufferSize)) return false;
  const std::string &bytes = *text;
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  return true;
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars, CFIndex numChars) {
  __CFString *s = mutableString(theString);
  if (s == nullptr || chars == nullptr || numChars <= 0) return;
  // Units go in exactly as given: a lone surrogate stays what it is.
  s->units.append(reinterpret_cast<const char16_t *>(chars), static_cast<std::size_t>(numChars));
}

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr, CFStringEncoding encoding) {
  __CFString *s = mutableString(theString);
  if (s == nullptr) return;
  // Text that does not decode leaves the string as it was, without appending the part before the
  // error.
  if (std::optional<std::u16string> units = decode(cStr, encoding)) s->units += *units;
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
  __CFString *s = mutableString(theString);
  if (s == nullptr || !ostrel::cf::rangeWithin(range, s->units.size())) return;
  s->units.erase(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags) {
  // The flags are ignored, and NULL compares equal to an empty string. Order follows code units,
  // not code points: U+10000 starts with unit 0xD800 and so sorts before U+E000.
  const int order = ostrel::cf::unitsOf(theString1).compare(ostrel::cf::unitsOf(theString2));
  return order < 0 ? kCFCompareLessThan : order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

}  // extern "C"
