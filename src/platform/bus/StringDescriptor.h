// USB string descriptors made from text: what a simulated device answers, and what the libusb
// bus answers from the strings the kernel already read when the device itself cannot be asked.
#ifndef OSTREL_PLATFORM_BUS_STRINGDESCRIPTOR_H
#define OSTREL_PLATFORM_BUS_STRINGDESCRIPTOR_H

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::platform {

// A string descriptor holding `text` (UTF-8) as UTF-16LE code units, cut to the 126 units that
// fit in a one-byte bLength. A malformed UTF-8 sequence becomes U+FFFD, so that no text makes the
// descriptor unreadable.
std::vector<std::uint8_t> stringDescriptor(const std::string &text);

}  // namespace ostrel::platform

#endif
