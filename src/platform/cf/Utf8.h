// Conversions between UTF-8 and the UTF-16 code units that strings hold.
#ifndef OSTREL_PLATFORM_CF_UTF8_H
#define OSTREL_PLATFORM_CF_UTF8_H

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::cf {

// Strict decoding: overlong forms, encoded surrogates, values past U+10FFFF and truncated
// sequences make the whole text invalid.
std::optional<std::u16string> decodeUtf8(std::string_view text);
// Fails on an unpaired surrogate, which has no UTF-8 form.
std::optional<std::string> encodeUtf8(std::u16string_view units);
// For text meant for people: an unpaired surrogate becomes U+FFFD.
std::string encodeUtf8Replacing(std::u16string_view units);
// ASCII both ways: only units and bytes up to 0x7F.
std::optional<std::u16string> decodeAscii(std::string_view text);
std::optional<std::string> encodeAscii(std::u16string_view units);

}  // namespace ostrel::cf

#endif
