// Pieces shared by the descriptions of the different types.
#ifndef OSTREL_PLATFORM_CF_DESCRIPTION_H
#define OSTREL_PLATFORM_CF_DESCRIPTION_H

#include <cstddef>
#include <string>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::cf {

// "0x7f12ab40", the form every description uses for an address.
std::string pointerText(const void *pointer);
// "<CFArray 0x7f12ab40>", the head of a container's description.
std::string objectHeader(const char *typeName, const void *pointer);
// Lowercase hex digits of the bytes, two a byte, no separator.
std::string hexBytes(const UInt8 *bytes, std::size_t count);
// The description of any object in UTF-8 ("(null)" for NULL).
std::string describe(CFTypeRef cf);
// Each line after the first indented by one tab, so that a nested description stays readable.
std::string indentFollowingLines(const std::string &text);

}  // namespace ostrel::cf

#endif
