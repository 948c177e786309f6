/*
 * Cuts a configuration's bytes into whole descriptors, then reads the alternates and their
 * endpoints from those pieces. A walk that stops early notes the reason and keeps the descriptors
 * before it, so the second step still works on them.
 */
#include "DescriptorWalk.h"

namespace ostrel::tool {
namespace {

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;

}  // namespace

WalkedConfiguration walkConfiguration(const Bytes &configuration) {
  WalkedConfiguration walked;
  for (std::size_t offset = 0; offset < configuration.size();) {
    const std::size_t length = configuration[offset];
    // Passing this test also means the type byte at offset + 1 exists. In 12 bytes, a descriptor
    // at byte 9 with length 9 would end at 18, so the problem says it runs past the end.
    if (length < 2 || offset + length > configuration.size()) {
      walked.problem = "the descriptor at byte " + std::to_string(offset) + " has a length of " + std::to_string(length) +
                       ", which " + (length < 2 ? "is below 2" : "runs past the end");
      break;
    }
    walked.descriptors.push_back(
        {offset, configuration[offset + 1],
         Bytes(configuration.begin() + static_cast<std::ptrdiff_t>(offset),
               configuration.begin() + static_cast<std::ptrdiff_t>(offset + length))});
    offset += length;
  }
  return walked;
}

std::vector<AlternateDescription> alternatesOf(const WalkedConfiguration &walked) {
  std::vector<AlternateDescription> alternates;
  for (const Descriptor &descriptor : walked.descriptors) {
    const Bytes &d = descriptor.bytes;
    // The size equals the descriptor's own length byte, so this test covers the fixed indices
    // below.
    if (descriptor.type == kInterfaceDescriptor && d.size() >= 9) {
      alternates.push_back({d[2], d[3], d[5], d[6], d[7], d[8], {}});
    } else if (descriptor.type == kEndpointDescriptor && d.size() >= 7 && !alternates.empty()) {
      alternates.back().endpoints.push_back(
          {d[2], d[3], static_cast<std::uint16_t>((d[4] | (d[5] << 8)) & 0x7FF), d[6]});
    }
  }
  return alternates;
}

const char *transferTypeName(std::uint8_t attributes) {
  // Only the low two bits hold the type: 0x0D gives 1, isochronous.
  switch (attributes & 0x03) {
    case 0: return "control";
    case 1: return "isochronous";
    case 2: return "bulk";
    default: return "interrupt";
  }
}

}  // namespace ostrel::tool
