// Answers a description gives in words and a device sends in bytes: the printer's device ID with
// its length in front, and a string descriptor of a text.
#include <algorithm>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/StringDescriptor.h"

namespace ostrel::sim {

namespace {

// The length field counts itself: two bytes of it and at most 65533 of text.
constexpr std::size_t kMostDeviceIdText = 0xFFFF - 2;

}  // namespace

Packet deviceIdAnswer(const std::string &deviceId) {
  const std::size_t textLength = std::min(deviceId.size(), kMostDeviceIdText);
  const std::size_t total = textLength + 2;
  Packet answer;
  answer.reserve(total);
  answer.push_back(static_cast<std::uint8_t>(total >> 8));
  answer.push_back(static_cast<std::uint8_t>(total & 0xFF));
  answer.insert(answer.end(), deviceId.begin(), deviceId.begin() + static_cast<std::ptrdiff_t>(textLength));
  return answer;
}

Packet stringDescriptorBytes(const std::string &text) { return platform::stringDescriptor(text); }

}  // namespace ostrel::sim
