// The alternate settings and endpoints a configuration descriptor lists, as the registry hands
// it over: every interface in every alternate setting, not only the one the bus presents.
#ifndef OSTREL_USB_TOOL_CONFIGURATIONDESCRIPTOR_H
#define OSTREL_USB_TOOL_CONFIGURATIONDESCRIPTOR_H

#include <cstdint>
#include <vector>

#include "Hex.h"

namespace ostrel::tool {

struct EndpointDescription {
  std::uint8_t address = 0;         // bit 7: IN
  std::uint8_t transferType = 0;    // kUSBControl, kUSBIsoc, kUSBBulk, kUSBInterrupt
  std::uint16_t maxPacketSize = 0;  // bits 0 to 10 of wMaxPacketSize
  std::uint8_t interval = 0;
};

struct AlternateDescription {
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::uint8_t stringIndex = 0;  // iInterface
  std::vector<EndpointDescription> endpoints;
};

// The interface descriptors in the order the configuration lists them, each with the endpoint
// descriptors that follow it. Other descriptors (class-specific ones) are passed over; the walk
// ends at a descriptor that is shorter than 2 bytes or runs past the end, keeping what came before.
std::vector<AlternateDescription> alternatesIn(const Bytes &configuration);

// The string indices the configuration names (iConfiguration, then each alternate's iInterface),
// 0 included where one names none.
std::vector<std::uint8_t> stringIndicesIn(const Bytes &configuration);

}  // namespace ostrel::tool

#endif
