// The descriptors of a configuration, one after another as the device sent them, and the
// interfaces and endpoints they describe. The walk stops at a descriptor whose length is below 2
// or runs past the end, as the simulator's reading of a recorded configuration refuses one.
#ifndef OSTREL_USB_TOOL_DESCRIPTORWALK_H
#define OSTREL_USB_TOOL_DESCRIPTORWALK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Hex.h"

namespace ostrel::tool {

struct Descriptor {
  std::size_t offset = 0;
  std::uint8_t type = 0;
  Bytes bytes;  // the whole descriptor, bLength bytes
};

struct WalkedConfiguration {
  std::vector<Descriptor> descriptors;
  // Why the walk stopped before the end, or empty.
  std::string problem;
};

WalkedConfiguration walkConfiguration(const Bytes &configuration);

struct EndpointDescription {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint16_t maxPacketSize = 0;  // the size proper (bits 0 to 10)
  std::uint8_t interval = 0;
};

struct AlternateDescription {
  std::uint8_t number = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::uint8_t stringIndex = 0;
  std::vector<EndpointDescription> endpoints;
};

// Each interface descriptor (every alternate) with the endpoint descriptors that follow it.
std::vector<AlternateDescription> alternatesOf(const WalkedConfiguration &walked);

// "bulk", "interrupt", "control", "isochronous"
const char *transferTypeName(std::uint8_t attributes);

}  // namespace ostrel::tool

#endif
