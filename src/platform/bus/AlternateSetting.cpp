#include "bus/AlternateSetting.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ostrel::platform {
namespace {

// Best first.
constexpr std::array<std::uint8_t, 3> kPrinterProtocols{
    kUSBPrintingProtocolBidirectional, kUSBPrintingProtocolUnidirectional, kUSBPrintingProtocolIEEE1284_4};

bool hasBulk(const InterfaceInfo &alternate, bool in) {
  return std::any_of(alternate.endpoints.begin(), alternate.endpoints.end(), [in](const EndpointInfo &endpoint) {
    // Bit 7 of the address is the direction: 0x81 is IN, 0x02 is OUT.
    return endpoint.transferType == kUSBBulk && ((endpoint.address & 0x80) != 0) == in;
  });
}

bool servesPrinterProtocol(const InterfaceInfo &alternate, std::uint8_t protocol) {
  if (alternate.interfaceClass != kUSBPrintingInterfaceClass || alternate.interfaceSubClass != kUSBPrintingSubClass ||
      alternate.interfaceProtocol != protocol) {
    return false;
  }
  return hasBulk(alternate, false) && (protocol == kUSBPrintingProtocolUnidirectional || hasBulk(alternate, true));
}

}  // namespace

std::size_t presentedAlternate(std::span<const InterfaceInfo> alternates) {
  for (const std::uint8_t protocol : kPrinterProtocols) {
    // Of two alternates with the same protocol the printer driver keeps the later one.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < alternates.size(); ++i)
      if (servesPrinterProtocol(alternates[i], protocol)) found = i;
    if (found) return *found;
  }
  for (std::size_t i = 0; i < alternates.size(); ++i)
    if (alternates[i].alternateSetting == 0) return i;
  return 0;
}

std::optional<InterfaceInfo> presentedInterface(std::span<const InterfaceInfo> alternates) {
  // presentedAlternate returns 0 for an empty list too, so this test must precede the indexing.
  if (alternates.empty()) return std::nullopt;
  InterfaceInfo presented = alternates[presentedAlternate(alternates)];
  // Capped because the field is one byte: 256 would wrap to 0 and read as no choice of alternates.
  presented.alternateCount = static_cast<std::uint8_t>(std::min<std::size_t>(alternates.size(), 255));
  return presented;
}

}  // namespace ostrel::platform
