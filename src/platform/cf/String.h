// Strings: sequences of UTF-16 code units, compared unit by unit.
#ifndef OSTREL_PLATFORM_CF_STRING_H
#define OSTREL_PLATFORM_CF_STRING_H

#include <string>
#include <string_view>

#include "cf/Object.h"

struct __CFString final : ostrel::cf::Object {
  __CFString(std::u16string text, ostrel::cf::Lifetime lifetime);

  bool equals(const Object &other) const override;
  std::string describe() const override;

  std::u16string units;
};

namespace ostrel::cf {

// A new string for the platform's own use (descriptions); NULL only when memory runs out.
CFStringRef createStringFromUtf8(std::string_view text);
// The interned, immortal string with these units: equal text always gives the same object.
CFStringRef internString(std::u16string_view units);
// The units of a string, empty for NULL or another type.
std::u16string_view unitsOf(CFStringRef string);

}  // namespace ostrel::cf

#endif
