#include "ConfigurationDescriptor.h"

namespace ostrel::tool {
namespace {

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;

}  // namespace

std::vector<AlternateDescription> alternatesIn(const Bytes &configuration) {
  std::vector<AlternateDescription> alternates;
  std::size_t at = 0;
  while (at + 2 <= configuration.size()) {
    const std::size_t length = configuration[at];
    if (length < 2 || at + length > configuration.size()) break;
    const std::uint8_t type = configuration[at + 1];
    const std::uint8_t *d = &configuration[at];
    if (type == kInterfaceDescriptor && length >= 9) {
      alternates.push_back({d[2], d[3], d[5], d[6], d[7], d[8], {}});
    } else if (type == kEndpointDescriptor && length >= 7 && !alternates.empty()) {
      const auto packetSize = static_cast<std::uint16_t>((d[4] | (d[5] << 8)) & 0x07FF);
      alternates.back().endpoints.push_back({d[2], static_cast<std::uint8_t>(d[3] & 0x03), packetSize, d[6]});
    }
    at += length;
  }
  return alternates;
}

std::vector<std::uint8_t> stringIndicesIn(const Bytes &configuration) {
  std::vector<std::uint8_t> indices;
  if (configuration.size() >= 7) indices.push_back(configuration[6]);
  for (const AlternateDescription &alternate : alternatesIn(configuration)) indices.push_back(alternate.stringIndex);
  return indices;
}

}  // namespace ostrel::tool
